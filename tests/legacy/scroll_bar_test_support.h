// The scroll bar style of the scroll bar tests.
#pragma once
#include <cstring>

#include "kolmo/zgl_image.h"
#include "legacy/widget/zgl_widget_styles.h"

// A vertical bar 16 x 260: push arrows of 16 x 20 (`arrow`) at both ends,
// the down one at y 240, and `thumb` for every state with its origin at y 20.
inline ZGL_SCROLL_BAR_STYLE ArrowedBarStyle(ZGLImage& arrow, ZGLImage& thumb) {
  ZGL_SCROLL_BAR_STYLE style;
  std::memset(&style, 0, sizeof style);
  style.width = 16;
  style.height = 260;
  for (ZGL_BUTTON_STYLE* b : {&style.up, &style.down}) {
    b->type = ZGL_BUTTON_PUSH;
    b->images[0] = arrow.GetInfo();
    b->width = 16;
    b->height = 20;
  }
  style.downY = 240;
  style.barOffsetY = 20;
  for (auto& bar : style.bars) bar = thumb.GetInfo();
  return style;
}
