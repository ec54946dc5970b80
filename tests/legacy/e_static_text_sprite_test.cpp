// The static text: its text image and row view, scrolling, the drawing
// order of shadow, border and text, face lists, the style element and hits.
#include <cstring>

#include "legacy/widget/e_static_text_sprite.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "platform/font_map.h"
#include "tests/legacy/widget_test_support.h"

namespace e_static_text_sprite_test {

class StaticTextTest : public WidgetTest {};

// Reads from the complete text image, so the coordinates do not depend on the scroll position.
uint32_t TextPixel(const EStaticTextSprite& s, int32_t x, int32_t y) {
  return PixelAt(s.GetTextImage().GetInfo(), x, y);
}

// Opaque and within 1 of rgb in each channel (the draw engine's
// premultiplied coverage truncates 255 to 254).
bool NearColour(uint32_t pixel, uint32_t rgb) {
  // The alpha must match exactly; the tolerance is for colour only. Against 0xFF0000, the pixel
  // 0xFFFE0000 passes and 0xFFFD0000 does not.
  if ((pixel >> 24) != 0xFF) return false;
  for (int c = 0; c < 3; ++c) {
    // Signed values, because an unsigned difference would wrap to a huge number when a is the
    // smaller one.
    const int a = int((pixel >> (8 * c)) & 0xFF), b = int((rgb >> (8 * c)) & 0xFF);
    if (a - b > 1 || b - a > 1) return false;
  }
  return true;
}

TEST_F(StaticTextTest, TenLinesInAThreeLineBoxScrollByRows) {
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  // The view of 48 rows shows three lines of 16, while the text image holds all ten.
  ASSERT_EQ(s.SetTextStyle(&style, 100, 48), ZSL_SUCCESS);
  // The last line's glyph ends at row 145 + 15 (cells 16, baseline at the
  // cell's last row): 161 rows in all.
  EXPECT_EQ(s.GetTextImage().GetWidth(), 100);
  EXPECT_EQ(s.GetTextImage().GetHeight(), 161);
  EXPECT_EQ(s.GetRange(), 161 - 48);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetHeight(), 48);
  // The sprite's own image is a window into the text image's buffer, not a copy, so scrolling
  // shows up as a moved pixel pointer.
  EXPECT_EQ(s.GetInfo()->pixels, s.GetTextImage().GetInfo()->pixels);
  // Asks for 118 and is held at the range of 113. The window then shows rows 113 to 160, the last
  // row of the image.
  s.SetPosition(s.GetRange() + 5);
  EXPECT_EQ(s.GetPosition(), 113);
  EXPECT_EQ(s.GetHeight(), 48);
  EXPECT_EQ(s.GetInfo()->pixels, s.GetTextImage().GetInfo()->pixels + 113 * s.GetTextImage().GetInfo()->pitch);
  s.SetPosition(0);
  EXPECT_EQ(s.GetInfo()->pixels, s.GetTextImage().GetInfo()->pixels);
  EXPECT_EQ(std::u16string(s.GetText()), u"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
}

TEST_F(StaticTextTest, EmptyTextGivesTheViewSizeAndChangeTextNeedsAStyle) {
  EStaticTextSprite s;
  // The return value is a message and not a status code: without a stored style there is nothing
  // to lay the text out with.
  EXPECT_STREQ(reinterpret_cast<const char*>(s.ChangeText(u"x")), zgl_widget_messages::kStaticTextNotCreated);
  ZGL_TEXT_STYLE style = FixedTextStyle(u"");
  // No glyph gives the image a size here, so it takes the size of the view and stays fully clear.
  ASSERT_EQ(s.SetTextStyle(&style, 30, 20), ZSL_SUCCESS);
  EXPECT_EQ(s.GetTextImage().GetWidth(), 30);
  EXPECT_EQ(s.GetTextImage().GetHeight(), 20);
  EXPECT_EQ(s.GetRange(), 0);
  EXPECT_EQ(TextPixel(s, 5, 5), 0u);
  s.SetText(u"abc");
  EXPECT_EQ(std::u16string(s.GetText()), u"abc");
  // The glyphs are 8 wide, so column 20 lies in the "c" at 16..23. The text was drawn with the
  // style stored earlier.
  EXPECT_NE(TextPixel(s, 20, 5) >> 24, 0u);
}

TEST_F(StaticTextTest, ShadowBorderAndTextAreDrawnInThatOrder) {
  // "a" covers x 0..7, y 1..16. The colour of chosen pixels.
  struct Case {
    // A shadow offset of 3, 3 puts the glyph's shadow at x 3..10 and y 4..19. So 4, 8 lies in both
    // text and shadow, and 9, 18 in the shadow alone.
    int32_t shadowTransparency, shadowX, shadowY;
    bool border;
    int32_t x, y;
    uint32_t rgb;  // 0: nothing drawn there
  } cases[] = {
      {0, 3, 3, false, 4, 8, 0x0000FF},    // text over the shadow
      {0, 3, 3, false, 9, 18, 0xFF0000},   // shadow alone
      {256, 3, 3, false, 9, 18, 0},        // no shadow at 256
      {256, 0, 0, true, 8, 5, 0x00FF00},   // border at +1
      {256, 0, 0, true, 3, 17, 0x00FF00},  // border at +1 down
      {256, 0, 0, true, 9, 5, 0},
      {0, 1, 0, true, 8, 5, 0x00FF00},     // the border lies over the shadow
      {0, 1, 0, true, 4, 5, 0x0000FF},     // the text over both
  };
  for (const Case& c : cases) {
    EStaticTextSprite s;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"a");
    style.layout = ZGL_RECT(0, 0, 63, 63);
    style.textColour = 0x0000FF;
    style.shadowColour = 0xFF0000;
    // Transparency runs from 0, fully drawn, to 256, not drawn at all.
    style.shadowTransparency = c.shadowTransparency;
    style.shadowX = c.shadowX;
    style.shadowY = c.shadowY;
    style.flags = c.border ? ZGL_TEXT_BORDER : 0;
    style.borderColour = 0x00FF00;
    style.borderTransparency = 0;
    ASSERT_EQ(s.SetTextStyle(&style, 32, 32), ZSL_SUCCESS);
    const uint32_t p = TextPixel(s, c.x, c.y);
    // Drawn pixels are compared by colour with the small tolerance. Where nothing should be drawn,
    // a zero alpha is enough.
    if (c.rgb) {
      EXPECT_TRUE(NearColour(p, c.rgb)) << std::hex << p << " at " << std::dec << c.x << "," << c.y;
    } else {
      EXPECT_EQ(p >> 24, 0u) << c.x << "," << c.y;
    }
  }
}

TEST_F(StaticTextTest, AlignmentsPlaceTheText) {
  // Box 10..49 wide; "ab" is 16 wide.
  struct Case {
    int32_t align;
    // The box has 50 - 10 = 40 columns, which leaves 24 spare. Right gives 50 - 16 = 34 and centre
    // 10 + 12 = 22. The last alignment starts after a quarter of the spare columns, at 10 + 6 =
    // 16.
    int32_t firstX;
  } cases[] = {{ZGL_ALIGN_LEFT, 10}, {ZGL_ALIGN_RIGHT, 34}, {ZGL_ALIGN_CENTER, 22}, {ZGL_ALIGN_ACCORDANCE, 16}};
  for (const Case& c : cases) {
    ERealFontImage* layout = new ERealFontImage;
    ZGL_TEXT_STYLE style = FixedTextStyle(u"ab");
    style.align = c.align;
    style.layout = ZGL_RECT(10, 0, 49, 15);
    int32_t extent[2];
    EXPECT_EQ(LayoutStyledText(layout, &style, extent), 0);
    ASSERT_EQ(layout->GetGlyphCount(), 2);
    EXPECT_EQ(Glyphs(*layout)[0].x, c.firstX) << c.align;
    EXPECT_EQ(extent[1], 17);
    // Left alignment leaves the bottom limit at 32767, and the others take the bottom of the
    // layout box, 15.
    EXPECT_EQ(layout->m_nBottom, c.align == ZGL_ALIGN_LEFT ? 32767 : 15);
    delete layout;
  }
}

TEST_F(StaticTextTest, FaceListsResolveToTheFirstInstalledFace) {
  struct Case {
    const char* faces;
    const char* result;
  } cases[] = {
      {"NoSuchFace;ＭＳ Ｐゴシック;Other", "ＭＳ Ｐゴシック"},
      {"NoSuchFaceA;NoSuchFaceB", "NoSuchFaceB"},
      {"NoSuchFaceA", "NoSuchFaceA"},
      {";NoSuchFaceB", ";NoSuchFaceB"},
  };
  for (const Case& c : cases) {
    EString faces(c.faces);
    // Replaces the list in place by a single name. If no face is installed the last one is kept,
    // and a list that begins with a separator comes back unchanged when its name is not installed.
    ResolveFontFace(&faces);
    EXPECT_EQ(Bytes(faces), c.result) << c.faces;
  }
  EXPECT_STREQ(platform::MapWindowsFontFace("ＭＳ Ｐゴシック").family, "IPAexGothic");
}

TEST_F(StaticTextTest, StyleElementChangesTheStoredStyleAndRendersAgain) {
  EStaticTextSprite s;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"abc");
  ASSERT_EQ(s.SetTextStyle(&style, 64, 32), ZSL_SUCCESS);
  EDescription command;
  ASSERT_EQ(ParseDescription(command,
                             "<command><style><arrange align=\"right\" line_height=\"20\"/>"
                             "<font bold=\"true\" italic=\"maybe\"/><text color=\"255\" transparency=\"8\"/>"
                             "<shadow x=\"2\" color=\"65280\" transparency=\"0\"/></style>"
                             "<basic_flag focus=\"true\"/></command>"),
            ZSL_SUCCESS);
  // Passes on the style element alone. The flag element beside it is child 1 and is not read here.
  s.ReadInterfaceDescription(command.GetChildAt(0));
  const ZGL_TEXT_STYLE& now = s.GetTextStyle();
  EXPECT_EQ(now.align, ZGL_ALIGN_RIGHT);
  EXPECT_EQ(now.lineHeight, 20);
  // The element does not mention the indent, the face name or the vertical shadow offset, so these
  // keep their stored values.
  EXPECT_EQ(now.indent, 0);
  EXPECT_EQ(now.font.lfWeight, 700);
  // The word "maybe" is not a valid truth value and leaves italic off.
  EXPECT_EQ(now.font.lfItalic, 0);
  EXPECT_STREQ(now.font.lfFaceName, "Fixed");
  EXPECT_EQ(now.textColour, 255);
  EXPECT_EQ(now.textTransparency, 8);
  EXPECT_EQ(now.shadowX, 2);
  EXPECT_EQ(now.shadowY, 0);
  EXPECT_EQ(now.shadowTransparency, 0);
  EXPECT_EQ(std::u16string(s.GetText()), u"abc");
  // Right aligned in 0..639: the text ends at the box's right edge.
  EXPECT_EQ(s.GetTextImage().GetWidth(), 640);
  // The text is 24 wide and so fills columns 616 to 639. The shadow colour 65280 is pure green and
  // adds nothing to the blue byte tested here.
  EXPECT_GT(TextPixel(s, 639, 5) & 0xFF, 0xE0u);  // blue at transparency 8
  EXPECT_EQ(TextPixel(s, 610, 5) >> 24, 0u);
}

TEST_F(StaticTextTest, NeverHitSoClicksFallThrough) {
  ESpriteInterface root;
  auto* below = new ESpriteInterface;
  ASSERT_NE(below->CreateImage(kRgb, 50, 50, 32, 0), nullptr);
  auto* text = new EStaticTextSprite;
  ZGL_TEXT_STYLE style = FixedTextStyle(u"abc");
  ASSERT_EQ(text->SetTextStyle(&style, 50, 50), ZSL_SUCCESS);
  root.AddSprite(10, below);
  // Priority 0 puts the text in front of the sprite with 10, so a hit test meets the text first.
  root.AddSprite(0, text);
  below->Show(true);
  text->Show(true);
  // The point lies inside the "a" cell, so even a place covered by text lets the click through to
  // the sprite below.
  EXPECT_FALSE(text->HitTest(3, 5));
  EXPECT_EQ(root.FindChildAt(3, 5, nullptr, false), below);
  // Frees both heap sprites, which the root has owned since they were added.
  root.DeleteAllSprites();
}

}  // namespace
