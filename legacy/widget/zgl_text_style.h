// ZGL_TEXT_STYLE, the old widgets' text style record, and the helpers that
// lay out and draw a styled text (shared by the static text, the button and
// the list view).
//
// Alignments: 0 left (runs down without limit), 1 top (vertical writing
// from the right edge), 2 right, 3 center, 4 accordance (one justified
// line). Transparencies run from 0 (opaque) to 256 (invisible); flags bit
// ZGL_TEXT_BORDER draws a border.
#pragma once
#include <cstdint>

#include "legacy/widget/e_real_font_image.h"
#include "legacy/widget/zgl_gdi_font.h"
#include "zsl/e_string.h"
#include "zsl/zgl_rect.h"

constexpr int32_t ZGL_ALIGN_LEFT = 0;
constexpr int32_t ZGL_ALIGN_TOP = 1;
constexpr int32_t ZGL_ALIGN_RIGHT = 2;
constexpr int32_t ZGL_ALIGN_CENTER = 3;
constexpr int32_t ZGL_ALIGN_ACCORDANCE = 4;
constexpr int32_t ZGL_TEXT_BORDER = 1;
constexpr int32_t ZGL_TRANSPARENCY_NONE = 256;

struct ZGL_TEXT_STYLE {
  int32_t align;
  const char16_t* text;  // set by the control, not by the style reader
  LOGFONTA font;
  ZGL_RECT layout;  // inclusive
  int32_t textColour;
  int32_t textTransparency;
  int32_t shadowColour;
  int32_t shadowTransparency;
  int32_t shadowX;
  int32_t shadowY;
  int32_t lineHeight;
  int32_t indent;
  int32_t flags;
  int32_t borderColour;
  int32_t borderTransparency;
  int32_t pitch;
};

// Sets the layout up for the style (its font replaced by one made from the
// style's LOGFONTA) and puts the text; extent (when given) receives the
// width and height the glyphs cover (0, 0 without glyphs). Returns 0.
int32_t LayoutStyledText(ERealFontImage* layout, const ZGL_TEXT_STYLE* style, int32_t extent[2]);
// Draws the layout's glyphs into the paint context's target: shadow (when
// its transparency is below 256), border (flags bit 1: five offsets), text.
int32_t DrawStyledText(PaintKernelTable* context, const ERealFontImage* layout, const ZGL_TEXT_STYLE* style);
// "a;b;c": the first face installed as a TrueType or CFF family, else the
// last (untested); a text without ';' after its first character stays.
EString* ResolveFontFace(EString* faces);
// The description of a GDI font (precisions and quality 0); without one
// only the height is set, to 16. Returns 0.
int32_t LogFontFromHandle(LOGFONTA* out, HFONT font);
