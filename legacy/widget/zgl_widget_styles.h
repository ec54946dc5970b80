// The style records of the old widgets, filled by the form resource
// manager's style readers and consumed by the widgets' create operations.
// Field order as the widgets have always taken them; image pointers refer to
// the manager's animations or to view records in storage the creator keeps
// until the create operation has returned.
#pragma once
#include <cstdint>

#include "legacy/widget/zgl_gdi_font.h"
#include "legacy/widget/zgl_text_style.h"
#include "zsl/zgl_image_info.h"

// Parts of a frame, in this order.
constexpr int ZGL_FRAME_PART_COUNT = 9;
struct ZGL_FRAME_STYLE {
  ZGL_IMAGE_INFO* parts[ZGL_FRAME_PART_COUNT];  // upper_left ... under_right
};

struct ZGL_PROGRESS_BAR_STYLE {
  int32_t horizontal;  // 1 horizontal, 0 vertical
  int32_t width, height;
  int32_t barX, barY;
  ZGL_IMAGE_INFO* frameLeft;
  ZGL_IMAGE_INFO* frameRight;
  ZGL_IMAGE_INFO* frameWay;
  ZGL_IMAGE_INFO* barLeft;
  ZGL_IMAGE_INFO* barRight;
  ZGL_IMAGE_INFO* barWay;
};

// Button types.
constexpr int32_t ZGL_BUTTON_IMAGE = 0;
constexpr int32_t ZGL_BUTTON_PUSH = 2;
constexpr int32_t ZGL_BUTTON_CHECK = 3;
constexpr int32_t ZGL_BUTTON_RADIO = 4;
constexpr int32_t ZGL_BUTTON_NONE = 5;  // a scroll bar without that button
constexpr int32_t ZGL_BUTTON_RECT_HIT = 1;
// Button states: normal, focus, pushed, pushed_focus, disabled,
// push_disabled, active_pushed.
constexpr int ZGL_BUTTON_STATE_COUNT = 7;

struct ZGL_BUTTON_STYLE {
  int32_t type;
  int32_t flags;
  ZGL_IMAGE_INFO* images[ZGL_BUTTON_STATE_COUNT];
  ZGL_IMAGE_INFO* mask;
  int32_t width, height;
  ZGL_TEXT_STYLE texts[ZGL_BUTTON_STATE_COUNT];
};

// Scroll bar states: normal, focus, tracking, disabled.
constexpr int ZGL_SCROLL_STATE_COUNT = 4;
struct ZGL_SCROLL_BAR_STYLE {
  int32_t horizontal;  // 0 vertical, 1 horizontal
  int32_t width, height;
  int32_t upX, upY;
  ZGL_BUTTON_STYLE up;
  int32_t downX, downY;
  ZGL_BUTTON_STYLE down;
  int32_t barOffsetX, barOffsetY;
  int32_t trackLeft, trackTop, trackRight, trackBottom;
  int32_t trackLength;
  ZGL_IMAGE_INFO* columns[ZGL_SCROLL_STATE_COUNT];
  ZGL_IMAGE_INFO* bars[ZGL_SCROLL_STATE_COUNT];
  ZGL_IMAGE_INFO* progress[ZGL_SCROLL_STATE_COUNT];
};

struct ZGL_EDIT_STYLE {
  int32_t multiline;
  int32_t width, height;
  ZGL_IMAGE_INFO* leftImage;
  ZGL_IMAGE_INFO* rightImage;
  ZGL_IMAGE_INFO* textWayImage;
  int32_t editTop, editBottom;
  int32_t caretWidth, caretHeight, caretInterval;
  LOGFONTA font;
  int32_t textColour, selectedTextColour, caretColour;
  bool separateImeFont;
  LOGFONTA imeFont;
};

constexpr int ZGL_LIST_STATE_COUNT = 4;
struct ZGL_LIST_VIEW_STYLE {
  int32_t multipleSelection;
  int32_t width, height;
  int32_t lineHeight;
  struct Item {
    ZGL_TEXT_STYLE text;
    int32_t backColour;
  } items[ZGL_LIST_STATE_COUNT];
};

// Combo list parts.
constexpr int32_t ZGL_COMBO_EDIT = 1, ZGL_COMBO_DROP_BUTTON = 2, ZGL_COMBO_LIST_FRAME = 4, ZGL_COMBO_LIST_VIEW = 8,
                  ZGL_COMBO_LIST_SCROLL = 0x10;
struct ZGL_COMBO_LIST_STYLE {
  int32_t type;  // 0 combolist, 1 dropdown, 2 other
  int32_t parts;
  int32_t width, height;
  ZGL_EDIT_STYLE edit;
  ZGL_BUTTON_STYLE dropButton;
  ZGL_FRAME_STYLE listFrame;
  ZGL_LIST_VIEW_STYLE listView;
  ZGL_SCROLL_BAR_STYLE listScroll;
};

// View-record storage the readers take.
constexpr int ZGL_FRAME_VIEWS = 9, ZGL_PROGRESS_VIEWS = 6, ZGL_BUTTON_VIEWS = 8, ZGL_SCROLL_VIEWS = 28,
              ZGL_EDIT_VIEWS = 3, ZGL_COMBO_PART_VIEWS = 32;
