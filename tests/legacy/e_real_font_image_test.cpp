// The text layouter: box stop, line-start pull-backs, Latin word moves and
// hyphenation, the stall rule, line feeds, vertical writing, pitch,
// justified lines and both glyph sources; and the font object.
#include <cstring>
#include <string>

#include "legacy/widget/e_font_object.h"
#include "legacy/widget/zgl_text_style.h"
#include "tests/legacy/widget_test_support.h"

namespace e_real_font_image_test {

class RealFontImageTest : public WidgetTest {
 protected:
  // A layout on the fixed face in a box 0..right x 0..bottom.
  ERealFontImage* Layout(int32_t right, int32_t bottom, int32_t size = 0) {
    auto* layout = new ERealFontImage;
    layout->SetFontObject(FixedFont(size));
    layout->m_nRight = right;
    layout->m_nBottom = bottom;
    return layout;
  }
};

TEST_F(RealFontImageTest, StopsWhenTheBoxIsFull) {
  // 10 narrow cells a line, three lines start at y 0, 16 and 32: the third
  // lies past bottom 31.
  ERealFontImage* layout = Layout(79, 31);
  EXPECT_EQ(layout->PutText(u"0123456789012345678901234567890123456789"), 20);
  EXPECT_EQ(layout->GetGlyphCount(), 20);
  EXPECT_EQ(CountAbove(*layout, 16), 10);
  EXPECT_EQ(Glyphs(*layout)[10], (GlyphAt{0, 17, 8, 16}));
  EXPECT_EQ(layout->m_yPen, 32);
  EXPECT_EQ(layout->PutText(nullptr), 0);
  delete layout;
}

TEST_F(RealFontImageTest, ForbiddenLineStartsArePulledBackAtMostThree) {
  // Five wide cells a line (80 pixels); the first line's length.
  struct Case {
    const char16_t* text;
    int firstLine;
  } cases[] = {
      {u"あいうえお。か", 4},   // 。 may not start a line: お moves down with it
      {u"あいうえお」か", 4},
      {u"あいう。。。か", 2},   // three in a row: three moves
      {u"あい。。。。か", 5},   // four in a row: the break stays
      {u"。。。。。。か", 5},   // the break would reach the line start
      {u"あいうえおかき", 5},
  };
  for (const Case& c : cases) {
    ERealFontImage* layout = Layout(79, 479);
    EXPECT_EQ(layout->PutText(c.text), int32_t(std::u16string(c.text).size()));
    EXPECT_EQ(CountAbove(*layout, 16), c.firstLine) << std::string(c.text, c.text + 1).size();
    delete layout;
  }
}

TEST_F(RealFontImageTest, LineStartTableIsWideWhenAFontObjectIsAttached) {
  // Narrow mode: the GDI path compares code-page codes, a font object's
  // wide text wide units (it compared code-page codes: 。 was missed).
  ERealFontImage layout;
  EXPECT_FALSE(layout.IsWide());
  EXPECT_TRUE(layout.IsLineStartForbidden(0x8142));  // 。 in Shift-JIS
  EXPECT_FALSE(layout.IsLineStartForbidden(0x3002));
  EXPECT_TRUE(layout.IsLineStartForbidden(u','));
  layout.SetFontObject(FixedFont());
  EXPECT_TRUE(layout.IsLineStartForbidden(0x3002));
  EXPECT_TRUE(layout.IsLineStartForbidden(0x300D));  // 」
  EXPECT_FALSE(layout.IsLineStartForbidden(0x8142));
  EXPECT_EQ(std::u16string(kLineStartForbiddenChars).size(), 44u);
}

TEST_F(RealFontImageTest, FullWidthSpaceGetsNoGlyphWithAFontObject) {
  ERealFontImage* layout = Layout(639, 479);
  layout->PutText(u"あ　い");
  ASSERT_EQ(layout->GetGlyphCount(), 2);
  EXPECT_EQ(Glyphs(*layout)[1].x, 32);
  delete layout;
}

TEST_F(RealFontImageTest, LatinWordsMoveWholeOrAreHyphenated) {
  // Ten narrow cells a line. Glyphs of the first line and the x of the
  // second line's first glyph.
  struct Case {
    const char16_t* text;
    int firstLine;
    int32_t lastX;  // x of the first line's last glyph
  } cases[] = {
      // 12 letters, 7 before the overflow: "abcde" and a hyphen fit.
      {u"xx abcdefghijkl", 8, 64},
      // 5 letters: moves whole (wl 3 + wr 2 < 6).
      {u"xxxxxx abcde", 6, 40},
      // wl 2: moves whole.
      {u"xxxxxxx cat", 7, 48},
  };
  for (const Case& c : cases) {
    ERealFontImage* layout = Layout(79, 479);
    layout->PutText(c.text);
    std::vector<GlyphAt> g = Glyphs(*layout);
    EXPECT_EQ(CountAbove(*layout, 16), c.firstLine);
    ASSERT_GE(g.size(), size_t(c.firstLine) + 1);
    EXPECT_EQ(g[size_t(c.firstLine) - 1].x, c.lastX);
    EXPECT_EQ(g[size_t(c.firstLine)].x, 0);
    delete layout;
  }
}

TEST_F(RealFontImageTest, CharacterWiderThanTheBoxStallsOnceThenIsForced) {
  ERealFontImage* layout = Layout(7, 479);
  EXPECT_EQ(layout->PutText(u"あい"), 2);
  EXPECT_EQ(Glyphs(*layout), (std::vector<GlyphAt>{{0, 17, 16, 16}, {0, 49, 16, 16}}));
  delete layout;
}

TEST_F(RealFontImageTest, LineFeedEndsTheLineAndIndentStartsTheNext) {
  ERealFontImage* layout = Layout(639, 479);
  layout->m_nIndent = 5;
  layout->m_nLeft = 3;
  layout->m_xPen = 3;
  EXPECT_EQ(layout->PutText(u"a\nb"), 3);
  EXPECT_EQ(Glyphs(*layout), (std::vector<GlyphAt>{{3, 1, 8, 16}, {8, 17, 8, 16}}));
  EXPECT_EQ(layout->m_xPen, 16);
  delete layout;
}

TEST_F(RealFontImageTest, PitchFixesEveryAdvance) {
  ERealFontImage* layout = Layout(639, 479);
  layout->m_nPitch = 20;
  layout->PutText(u"aあb");
  std::vector<GlyphAt> g = Glyphs(*layout);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[1].x, 20);
  EXPECT_EQ(g[2].x, 40);
  EXPECT_EQ(layout->m_xPen, 60);
  delete layout;
}

TEST_F(RealFontImageTest, VerticalLinesRunDownAndMoveLeftWithTurnedGlyphs) {
  ERealFontImage* layout = Layout(99, 99);
  layout->m_bVertical = true;
  layout->m_xPen = 84;
  // 'a' is 8 wide and 16 tall upright: turned it is 16 x 8.
  layout->PutText(u"aあ\nb");
  EXPECT_EQ(Glyphs(*layout), (std::vector<GlyphAt>{{84, 0, 16, 8}, {84, 8, 16, 16}, {68, 0, 16, 8}}));
  delete layout;
}

namespace {

// The header of a glyph bitmap of w x h at `bitCount` bits a pixel.
BITMAPINFOHEADER GlyphHeader(int32_t w, int32_t h, uint16_t bitCount) {
  BITMAPINFOHEADER header{};
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = bitCount;
  return header;
}

}  // namespace

TEST_F(RealFontImageTest, RotateGlyphTurnsClockwise) {
  ERealFontImage layout;
  // A 3 x 2 image: rows "1 2 3" and "4 5 6".
  const uint8_t bits[] = {1, 2, 3, 0, 4, 5, 6, 0};
  const BITMAPINFOHEADER h = GlyphHeader(3, 2, 8);
  EImageSprite* g = layout.CreateGlyphImage(&h, bits);
  ASSERT_NE(g, nullptr);
  g = layout.RotateGlyph(g);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->GetWidth(), 2);
  ASSERT_EQ(g->GetHeight(), 3);
  const ZGL_IMAGE_INFO* im = g->GetInfo();
  auto at = [&](int x, int y) { return im->pixels[y * im->pitch + x]; };
  // Clockwise: the bottom row becomes the left column.
  EXPECT_EQ(at(0, 0), 4);
  EXPECT_EQ(at(1, 0), 1);
  EXPECT_EQ(at(0, 2), 6);
  EXPECT_EQ(at(1, 2), 3);
  delete g;
}

TEST_F(RealFontImageTest, CreateGlyphImageExpandsOneBitRows) {
  ERealFontImage layout;
  const uint8_t bits[] = {0xA0, 0, 0, 0, 0x40, 0, 0, 0};
  const BITMAPINFOHEADER h = GlyphHeader(3, 2, 1);
  EImageSprite* g = layout.CreateGlyphImage(&h, bits);
  ASSERT_NE(g, nullptr);
  const ZGL_IMAGE_INFO* im = g->GetInfo();
  EXPECT_EQ(std::vector<uint8_t>(im->pixels, im->pixels + 3), (std::vector<uint8_t>{255, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(im->pixels + im->pitch, im->pixels + im->pitch + 3),
            (std::vector<uint8_t>{0, 255, 0}));
  delete g;
}

TEST_F(RealFontImageTest, JustifiedLineSpreadsOverTheWidth) {
  // Four cells of 10 (size 20) into 100: gap 15, the first at x + 7.
  ERealFontImage* layout = Layout(639, 479, 20);
  layout->m_nLineHeight = 20;
  EXPECT_EQ(layout->MeasureText(u"abcd"), 40);
  EXPECT_EQ(layout->PutTextJustified(u"abcd", 100, 50, 100), 0);
  std::vector<GlyphAt> g = Glyphs(*layout);
  ASSERT_EQ(g.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g[size_t(i)].x, 107 + 25 * i);
  EXPECT_EQ(g[3].x + g[3].w, 192);  // the line ends 8 short of the width's end
  EXPECT_EQ(g[0].y, 50 + 19 - 18);
  EXPECT_EQ(layout->m_xPen, 0);
  delete layout;
}

TEST_F(RealFontImageTest, GreyLevelsAndGlyphPlacement) {
  EXPECT_EQ(kGrayLevelTable[64], 255);
  EXPECT_EQ(kGrayLevelTable[63], 255);
  EXPECT_EQ(kGrayLevelTable[32], 129);
  EXPECT_EQ(kGrayLevelTable[0], 0);
  EXPECT_EQ(kGrayLevelTable[239], 255);
  EXPECT_EQ(kGrayLevelTable[240], 0);
  ERealFontImage* layout = Layout(639, 479);
  layout->m_nColour = 0x123456;
  layout->m_nTransparency = 64;
  layout->PutText(u"a");
  ZGL_SPRITE_PARAM p;
  layout->GetGlyph(0)->GetParameters(p);
  EXPECT_EQ(p.flags, 3u);
  EXPECT_EQ(p.colour1, 0x123456u);
  EXPECT_EQ(p.colour2, 0x123456u);
  EXPECT_EQ(p.transparency, 64);
  EXPECT_EQ(p.axisAngle, 90.0f);
  EXPECT_EQ(layout->GetGlyph(0)->GetFormatType() & 0xFFFFFF, 2u);
  layout->DeleteGlyphs();
  EXPECT_EQ(layout->GetGlyphCount(), 0);
  delete layout;
}

TEST_F(RealFontImageTest, GdiGlyphsComeFromTheMappedFace) {
  EFontObject font(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, "ＭＳ Ｐゴシック");
  HFONT handle = font.CreateFont();
  ASSERT_NE(handle, nullptr) << "no font installed for the mapped face";
  ERealFontImage* layout = new ERealFontImage;
  layout->m_hFont = handle;
  // Code-page codes in narrow mode: 4 characters, 4 glyphs.
  EXPECT_EQ(layout->PutText(u"あA。漢"), 4);
  ASSERT_EQ(layout->GetGlyphCount(), 4);
  int covered = 0;
  for (int i = 0; i < 4; ++i) {
    const ZGL_IMAGE_INFO* im = layout->GetGlyph(uint32_t(i))->GetInfo();
    ASSERT_NE(im, nullptr);
    for (int y = 0; y < im->height; ++y)
      for (int x = 0; x < im->width; ++x) covered += im->pixels[y * im->pitch + x] == 255 ? 1 : 0;
  }
  EXPECT_GT(covered, 20);
  // The glyphs sit on the baseline at the cell's last row.
  const int32_t w = layout->MeasureText(u"あ");
  EXPECT_GT(w, 10);
  EXPECT_LE(w, 17);
  layout->m_bSmooth = false;
  layout->DeleteGlyphs();
  EXPECT_EQ(layout->PutText(u"A"), 1);
  ASSERT_EQ(layout->GetGlyphCount(), 1);
  // 1-bit glyphs: only 0 and 255.
  const ZGL_IMAGE_INFO* mono = layout->GetGlyph(0)->GetInfo();
  for (int y = 0; y < mono->height; ++y)
    for (int x = 0; x < mono->width; ++x) {
      const uint8_t v = mono->pixels[y * mono->pitch + x];
      EXPECT_TRUE(v == 0 || v == 255);
    }
  // Justified through the ABC widths: two characters over 100 pixels.
  layout->DeleteGlyphs();
  layout->m_bSmooth = true;
  EXPECT_EQ(layout->PutTextJustified(u"あい", 0, 0, 100), 0);
  ASSERT_EQ(layout->GetGlyphCount(), 2);
  ZGL_SPRITE_PARAM a, b;
  layout->GetGlyph(0)->GetParameters(a);
  layout->GetGlyph(1)->GetParameters(b);
  EXPECT_GE(b.x - a.x, 50 - 2);
  EXPECT_LE(b.x - a.x, 50 + 2);
  delete layout;
}

TEST_F(RealFontImageTest, FontObjectFieldsAndFaceCut) {
  EFontObject none;
  EXPECT_EQ(none.GetCharSet(), DEFAULT_CHARSET);
  EXPECT_EQ(none.GetFaceName()[0], 0);
  int32_t width = -1;
  EXPECT_EQ(none.GetSize(&width), 0);
  EXPECT_EQ(width, 0);
  // 16 double-byte characters (32 bytes) keep 15 (30 bytes); 40 ASCII
  // letters keep 31.
  EFontObject font;
  font.SetFaceName("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰ");
  EXPECT_EQ(std::strlen(font.GetFaceName()), 30u);
  font.SetFaceName("abcdefghijabcdefghijabcdefghijabcdefghij");
  EXPECT_EQ(std::strlen(font.GetFaceName()), 31u);
  font.SetFaceName(nullptr);
  EXPECT_EQ(font.GetFaceName()[0], 0);
  font.SetSize(-12, 3);
  font.SetWeight(700);
  font.SetItalic(1);
  LOGFONTA record = font.GetLogFont();
  EFontObject copy(&record);
  EXPECT_EQ(copy.GetSize(&width), -12);
  EXPECT_EQ(width, 3);
  EXPECT_TRUE(copy.IsItalic());
  EXPECT_EQ(copy.GetHandle(), nullptr);
  // A handle gives its description back, precisions and quality 0.
  record.lfQuality = 5;
  std::strcpy(record.lfFaceName, "IPAexGothic");
  EFontObject made(&record);
  LOGFONTA back;
  ASSERT_EQ(LogFontFromHandle(&back, made.CreateFont()), 0);
  if (made.GetHandle()) {
    EXPECT_EQ(back.lfHeight, -12);
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_EQ(back.lfQuality, 0);
    EXPECT_STREQ(back.lfFaceName, "IPAexGothic");
  }
  EXPECT_EQ(LogFontFromHandle(&back, nullptr), 0);
  EXPECT_EQ(back.lfHeight, 16);
  EXPECT_EQ(back.lfFaceName[0], 0);
  platform::LogFont boundary = ToPlatformLogFont(record);
  EXPECT_EQ(boundary.height, -12);
  EXPECT_EQ(boundary.weight, 700);
  EXPECT_TRUE(boundary.italic);
}

}  // namespace
