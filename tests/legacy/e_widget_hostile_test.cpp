// The widgets under hostile use: extreme sizes, positions and ranges,
// rectangles that overflow, clocks that jump, repeated loads, and a
// control deleted from inside its own notification. Each case holds
// without a fault and leaves the heaps as it found them.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_font_object.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/e_progress_bar_sprite.h"
#include "legacy/widget/e_scroll_bar_sprite.h"
#include "legacy/widget/e_static_text_sprite.h"
#include "tests/legacy/widget_test_support.h"

namespace {

class WidgetHostileTest : public WidgetTest {};

// ---- Static text ------------------------------------------------------------

TEST_F(WidgetHostileTest, StaticTextScrollPositionsAtTheIntLimits) {
  // View heights 0 and 1 with positions far below and past the range.
  for (int32_t view : {0, 1, 48}) {
    EStaticTextSprite s;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    ASSERT_EQ(s.SetTextStyle(&style, 100, view), ZSL_SUCCESS) << view;
    const int32_t range = s.GetRange();
    for (int32_t p : {INT_MIN, INT_MIN + 1, -1000, -1, range + 1, INT_MAX}) {
      s.SetPosition(p);
      EXPECT_LE(s.GetPosition(), range) << view << " " << p;
      if (const ZGL_IMAGE_INFO* shown = s.GetInfo()) {
        EXPECT_LE(shown->height, s.GetTextImage().GetHeight());
      }
    }
    s.SetPosition(0);
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

TEST_F(WidgetHostileTest, StaticTextViewSizesAtTheIntLimits) {
  const struct {
    int32_t width, height;
  } sizes[] = {{INT_MIN, INT_MIN}, {-1, -1}, {0, 0}, {100, INT_MIN}, {INT_MIN, 100}};
  for (const auto& size : sizes) {
    EStaticTextSprite s;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"ab\ncd");
    const ZSLResult r = s.SetTextStyle(&style, size.width, size.height);
    if (r == ZSL_SUCCESS) {
      EXPECT_GE(s.GetRange(), 0) << size.width << " " << size.height;
      EXPECT_GT(s.GetTextImage().GetHeight(), 0);
    }
  }
}

TEST_F(WidgetHostileTest, LayoutRectanglesAndSpacingAtTheIntLimits) {
  const ZGL_RECT boxes[] = {ZGL_RECT(INT_MIN, INT_MIN, INT_MAX, INT_MAX), ZGL_RECT(INT_MAX, INT_MAX, INT_MIN, INT_MIN),
                            ZGL_RECT(0, 0, -1, -1), ZGL_RECT(0, 0, 0, 0), ZGL_RECT(INT_MAX - 4, 0, INT_MAX, 10)};
  const int32_t spacings[] = {0, -16, INT_MAX, INT_MIN};
  for (int32_t align = ZGL_ALIGN_LEFT; align <= ZGL_ALIGN_ACCORDANCE; ++align) {
    for (const ZGL_RECT& box : boxes) {
      for (int32_t spacing : spacings) {
        ERealFontImage layout;
        ZGL_TEXT_STYLE style = FixedTextStyle(u"ab\ncdef ghijklmnop\u3002");
        style.align = align;
        style.layout = box;
        style.lineHeight = spacing;
        style.indent = spacing;
        style.pitch = spacing;
        int32_t extent[2] = {-1, -1};
        EXPECT_EQ(LayoutStyledText(&layout, &style, extent), 0);
        EXPECT_GE(extent[0], 0);
        EXPECT_GE(extent[1], 0);
      }
    }
  }
}

TEST_F(WidgetHostileTest, ThousandsOfLinesStopAtTheUnboundedBottom) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"x\n";
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(text.c_str());
  style.layout = ZGL_RECT(0, 0, 15, 47);
  ASSERT_EQ(s.SetTextStyle(&style, 16, 48), ZSL_SUCCESS);
  // Lines of 16 run down to the left-aligned bottom of 32767.
  EXPECT_LE(s.GetTextImage().GetHeight(), 32767 + 16);
  EXPECT_GT(s.GetRange(), 32000);
}

// ---- Glyph layout -----------------------------------------------------------

TEST_F(WidgetHostileTest, JustifiedTextInTinyAndHugeBoxes) {
  for (int32_t width : {INT_MIN, -1, 0, 1, INT_MAX}) {
    for (int32_t x : {INT_MIN, 0, INT_MAX}) {
      ERealFontImage layout;
      layout.SetFontObject(FixedFont());
      EXPECT_EQ(layout.PutTextJustified(u"abc\u3042", x, 0, width), 0);
      EXPECT_EQ(layout.GetGlyphCount(), 4) << width << " " << x;
    }
  }
}

TEST_F(WidgetHostileTest, SurrogatePairsAreLaidOutInBothDirections) {
  for (bool vertical : {false, true}) {
    ERealFontImage layout;
    layout.SetFontObject(FixedFont());
    layout.m_bVertical = vertical;
    layout.m_xPen = vertical ? 639 : 0;
    // Pairs, a lone lead at the end, a lone trail at the start.
    const char16_t text[] = u"\xDC00" u"a\xD83D\xDE00" u"b\xD840\xDC0B\xD83D";
    EXPECT_EQ(layout.PutText(text), int32_t(std::char_traits<char16_t>::length(text)));
  }
}

TEST_F(WidgetHostileTest, GdiFontsOfAbsurdSizesLayOutEveryWay) {
  // The face's em is bounded (4096 pixels), so the huge sizes stay cheap
  // enough for one character each.
  for (int32_t height : {0, 1, -1, INT_MIN}) {
    const bool huge = height == INT_MIN;
    EFontObject font(height, INT_MIN, 0, 0, INT_MAX, 1, 0, 0, 1, 0, 0, 0, 0, "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");
    HFONT handle = font.CreateFont();
    if (!handle) continue;  // no face installed: nothing to lay out
    for (int way = 0; way < 3; ++way) {
      ERealFontImage layout;
      layout.m_hFont = handle;
      layout.m_bVertical = way == 1;
      layout.m_xPen = way == 1 ? 639 : 0;
      if (way == 2) {
        EXPECT_EQ(layout.PutTextJustified(huge ? u"A" : u"A\x3042", 0, 0, INT_MAX), 0);
      } else {
        EXPECT_GE(layout.PutText(huge ? u"\x3002" : u"A\x3002\xD83D\xDE00"), 0);
      }
    }
  }
}

TEST_F(WidgetHostileTest, FaceNamesWithCutDoubleByteCharactersAndWideFaces) {
  // A record whose face ends in a lead byte without its trail, or fills
  // all 32 bytes without a terminator.
  LOGFONTA record;
  std::memset(&record, 0, sizeof record);
  std::memset(record.lfFaceName, 'a', 30);
  record.lfFaceName[30] = char(0x82);
  EFontObject lead(&record);
  EXPECT_LE(std::strlen(lead.GetFaceName()), 31u);
  lead.CreateFont();
  std::memset(record.lfFaceName, 0x82, sizeof record.lfFaceName);
  EFontObject full(&record);
  EXPECT_LE(std::strlen(full.GetFaceName()), 31u);
  full.CreateFont();
  // Faces outside the basic plane through the static text's face list.
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"ab");
  ASSERT_EQ(s.SetTextStyle(&style, 40, 20), ZSL_SUCCESS);
  for (const char16_t* faces : {u"\xD83D\xDE00;Fixed", u"\xD83D;\xDE00", u"\xD840\xDC0B", u";;", u";",
                                u"\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8"
                                u"\x30D5\x30A9\x30F3\x30C8\x30D5\x30A9\x30F3\x30C8;x"}) {
    s.SetFontName(faces);
    EXPECT_LE(std::strlen(s.GetTextStyle().font.lfFaceName), 31u);
    EXPECT_EQ(std::u16string(s.GetText()), u"ab");
  }
}

// ---- Skin archives ----------------------------------------------------------

}  // namespace
