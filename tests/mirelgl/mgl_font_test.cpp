// Font style records, the remap and stock tables, the facade and the
// window-system font on IPAexGothic, checked against FreeType and HarfBuzz.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "platform/font_face.h"
#include "platform/font_map.h"

namespace mgl_font_test {

using MirelGL::MGLFont;
using MirelGL::MGLFontMetrics;
using MirelGL::MGLFontObject;
using MirelGL::MGLFontStyle;
using MirelGL::MGLWindowsFont;

// The remap and stock tables are static members of MGLFont and outlive a single test. Releasing
// them before and after each test keeps aliases and registered fonts from reaching the next one; a
// test that needs the default aliases has to set them up itself.
class FontTablesFixture : public ::testing::Test {
 protected:
  void SetUp() override { MGLFont::ReleaseFontTables(); }
  void TearDown() override { MGLFont::ReleaseFontTables(); }
};

TEST(FontStyleTest, StreamFormHoldsStylesAndSizeAndNoFace) {
  MGLFontStyle style{MGLFontStyle::styleBold | MGLFontStyle::styleNoSmooth, -20, u"Default"};
  uint8_t bytes[MGLFontStyle::kStreamSize];
  style.WriteFontStyle(bytes);
  // Both numbers are little-endian: the first four bytes read 0x00010002, the two style bits
  // together, and EC FF FF FF is -20. The last four bytes stand where the face would be and are
  // written as zero.
  const uint8_t expected[] = {0x02, 0x00, 0x01, 0x00, 0xEC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), std::vector<uint8_t>(expected, expected + 12));
  // Starts with a face set, so the null checked below shows that reading clears strFace rather
  // than leaving the old pointer.
  MGLFontStyle back{0, 0, u"x"};
  back.ReadFontStyle(bytes);
  EXPECT_EQ(back.nStyles, style.nStyles);
  EXPECT_EQ(back.nSize, -20);
  EXPECT_EQ(back.strFace, nullptr);
}

TEST_F(FontTablesFixture, LogFontResolvesTheFaceAndCutsOnCharacterBoundaries) {
  MGLFont::InitializeDefaultFonts();
  platform::LogFont log;
  // A positive size passes into height unchanged, and the alias is resolved before the face is
  // stored.
  ToLogFont(MGLFontStyle{MGLFontStyle::styleBold | MGLFontStyle::styleItalic, 18, u"Default"}, &log);
  EXPECT_EQ(log.height, 18);
  EXPECT_EQ(log.weight, 700);
  EXPECT_TRUE(log.italic);
  EXPECT_EQ(log.face, "ＭＳ Ｐゴシック");
  // The same log is used again, so weight 700 and the earlier face must be overwritten; a null
  // face becomes an empty name.
  ToLogFont(MGLFontStyle{0, 10, nullptr}, &log);
  EXPECT_EQ(log.weight, 0);
  EXPECT_EQ(log.face, "");

  // 40 bytes of double-byte characters, and one shifted by a single byte.
  const std::u16string kana(20, u'あ');
  // The face holds at most 31 bytes. Each kana takes two, so 31 would split the sixteenth
  // character and the cut falls back to 15 whole ones, 30 bytes. With a one-byte letter in front,
  // 1 + 15 * 2 fills all 31.
  ToLogFont(MGLFontStyle{0, 10, kana.c_str()}, &log);
  EXPECT_EQ(log.face.size(), 30u);
  const std::u16string shifted = u"a" + kana;
  ToLogFont(MGLFontStyle{0, 10, shifted.c_str()}, &log);
  EXPECT_EQ(log.face.size(), 31u);
  const std::u16string latin(40, u'x');
  ToLogFont(MGLFontStyle{0, 10, latin.c_str()}, &log);
  EXPECT_EQ(log.face, std::string(31, 'x'));
}

// A positive height is kept as the size, while a negative one is an em height in pixels turned
// into points at 96 to 72. The added 36 is half the divisor and rounds: 12 gives (36 + 1152) / 72
// = 16. Bold starts at weight 700, so 699 stays plain.
TEST(FontStyleTest, FromLogFontTurnsEmHeightsIntoPoints) {
  struct Case {
    int32_t height, weight;
    bool italic;
    int32_t size;
    uint32_t styles;
  } const cases[] = {
      {16, 400, false, 16, 0},
      {-16, 700, false, 21, MGLFontStyle::styleBold},  // (36 + 96 * 16) / 72
      {-12, 699, true, 16, MGLFontStyle::styleItalic},
      {0, 900, true, 0, MGLFontStyle::styleBold | MGLFontStyle::styleItalic},
  };
  for (const Case& c : cases) {
    platform::LogFont log;
    log.height = c.height;
    log.weight = c.weight;
    log.italic = c.italic;
    log.face = "ＭＳ ゴシック";
    MGLFontStyle style;
    std::u16string face;
    MirelGL::FromLogFont(log, &style, &face);
    EXPECT_EQ(style.nSize, c.size) << c.height;
    EXPECT_EQ(style.nStyles, c.styles) << c.height;
    EXPECT_EQ(face, u"ＭＳ ゴシック");
    // strFace points into the caller's string and owns nothing, so face must outlive the style and
    // stay unchanged while the style is in use.
    EXPECT_EQ(style.strFace, face.c_str());
  }
}

// Resolving follows aliases until a name has none, so A goes through B to C, and an unknown name
// comes back as given. A cycle has no such end; the test asks only that the walk stops on one of
// its names, leaving open which.
TEST_F(FontTablesFixture, RemapChainsResolveAndCyclesEnd) {
  MGLFont::SetFontRemap(u"A", u"B");
  MGLFont::SetFontRemap(u"B", u"C");
  EXPECT_EQ(MGLFont::ResolveFontRemap(u"A"), u"C");
  EXPECT_EQ(MGLFont::ResolveFontRemap(u"Z"), u"Z");
  EXPECT_EQ(MGLFont::ResolveFontRemap(u"a"), u"a");  // case-sensitive
  MGLFont::SetFontRemap(u"C", u"A");                 // a cycle
  const std::u16string end = MGLFont::ResolveFontRemap(u"A");
  EXPECT_TRUE(end == u"A" || end == u"B" || end == u"C");
  MGLFont::SetFontRemap(u"Self", u"Self");
  EXPECT_EQ(MGLFont::ResolveFontRemap(u"Self"), u"Self");
}

// Counts StockFont destructions, both of registered fonts and of the instances made from them, so
// it is read before any instance exists.
int g_deleted = 0;

// A registered font whose instances report fixed metrics.
class StockFont : public MGLFontObject {
  ZSL_DECLARE_CLASS(StockFont, MGLFontObject)
 public:
  // A font put into the stock keeps size 0; only the instances made from it carry a real size.
  explicit StockFont(int size = 0) : m_size(size) {}
  ~StockFont() override { ++g_deleted; }
  // Makes a new object for each request and leaves the registered one as it is, so one stock entry
  // can serve many sizes.
  MGLFontObject* CreateFontInstance(const MGLFontStyle& style) override { return new StockFont(style.nSize); }
  int CreateFont(const MGLFontStyle&) override { return 0; }
  // Reports the size as the advance, which lets a test tell an instance from the registered font.
  // The other metrics are left as the caller had them.
  int GetMetrics(uint8_t*, size_t, MGLFontMetrics* m, char16_t) override {
    m->nAdvance = m_size;
    return 0;
  }

 private:
  int m_size;
};
ZSL_IMPLEMENT_NAMED_CLASS(StockFont, "StockFont")

TEST_F(FontTablesFixture, StockRegistersReplacesAndServesTheFacade) {
  // Registering "Pix" again deletes the font it replaces, hence one deletion and two entries. The
  // stock is sorted by name, so "Alpha" is at index 0 although it came second, and an index equal
  // to the count gives null.
  g_deleted = 0;
  MGLFont::RegisterBitmapFont(u"Pix", new StockFont);
  MGLFont::RegisterBitmapFont(u"Alpha", new StockFont);
  MGLFont::RegisterBitmapFont(u"Pix", new StockFont);
  EXPECT_EQ(g_deleted, 1);
  ASSERT_EQ(MGLFont::GetBitmapFontCount(), 2u);
  EXPECT_EQ(MGLFont::m_pFontStock->GetTagAt(0), MSystem::SString(u"Alpha"));
  EXPECT_EQ(MGLFont::GetBitmapFontAt(2), nullptr);
  EXPECT_NE(MGLFont::FindBitmapFont(u"Pix"), nullptr);
  EXPECT_EQ(MGLFont::FindBitmapFont(u"pix"), nullptr);

  // A registered face is taken as it stands, before any remap.
  MGLFont::SetFontRemap(u"Pix", u"Elsewhere");
  MGLFont font;
  // The advance of 7 below proves that the facade asked the stock font for an instance of this
  // size, since the registered object itself would report 0.
  ASSERT_EQ(font.CreateFont(MGLFontStyle{0, 7, u"Pix"}), 0);
  MGLFontMetrics m;
  ASSERT_EQ(font.GetMetrics(nullptr, 0, &m, u'a'), 0);
  EXPECT_EQ(m.nAdvance, 7);
  // The facade answers for its implementation's class as well as its own, and DynamicCast hands
  // out the implementation, not the facade.
  EXPECT_TRUE(font.IsKindOf(&StockFont::m_RuntimeClass));
  EXPECT_EQ(font.DynamicCast(&StockFont::m_RuntimeClass), font.GetImplementation());
  EXPECT_TRUE(font.IsKindOf(&MGLFont::m_RuntimeClass));

  // Creating again on the same facade swaps the implementation: a face not in the stock falls to
  // the window-system font, and the old class no longer matches.
  ASSERT_EQ(font.CreateFont(MGLFontStyle{0, 16, u"Nowhere"}), 0);
  EXPECT_TRUE(font.IsKindOf(&MGLWindowsFont::m_RuntimeClass));
  EXPECT_FALSE(font.IsKindOf(&StockFont::m_RuntimeClass));
  // Until CreateFont has succeeded there is no implementation to ask, so metrics fail with 1.
  MGLFont empty;
  EXPECT_EQ(empty.GetMetrics(nullptr, 0, &m, u'a'), 1);
}

TEST_F(FontTablesFixture, FacesListedAndSelected) {
  MGLFont::InitializeDefaultFonts();
  MGLFont::RegisterBitmapFont(u"PixelFace", new StockFont);
  std::vector<std::u16string> faces;
  // The list joins three sources: installed faces, alias names from the remap table and names in
  // the stock.
  MGLFont::EnumFontFaces(&faces);
  auto has = [&](const std::u16string& f) { return std::find(faces.begin(), faces.end(), f) != faces.end(); };
  EXPECT_TRUE(has(u"IPAexGothic"));
  EXPECT_TRUE(has(u"ＭＳ Ｐゴシック"));
  EXPECT_TRUE(has(u"Default"));
  EXPECT_TRUE(has(u"PixelFace"));

  // The list is split at semicolons and the first available name wins. When none is available the
  // last one is returned even so, which is why "A;" gives the empty name after its semicolon.
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } const cases[] = {
      {u"NoSuchFace;Default", u"Default"},
      {u"NoSuch1;NoSuch2", u"NoSuch2"},
      {u"IPAexGothic;Default", u"IPAexGothic"},
      {u"Nope;PixelFace;Default", u"PixelFace"},
      {u"NoSuchFace", u"NoSuchFace"},
      {u"A;", u""},
  };
  // The message shows three characters of the input; for "A;" the third is the terminator, so the
  // range stays inside the literal.
  for (const Case& c : cases) EXPECT_EQ(MGLFont::SelectAvailableFace(c.in), c.out) << std::string(c.in, c.in + 3);
}

// The window-system font ------------------------------------------------

struct Glyph {
  MGLFontMetrics m;
  std::vector<uint8_t> bits;
};

// Asks twice, as callers of GetMetrics do: a null buffer yields the box size, then a buffer of
// exactly that size receives one byte per pixel. The 0xCD fill is neither 0 nor 255, so a byte
// left unwritten shows up in an unsmoothed glyph. EXPECT is used because ASSERT cannot return from
// a function with a value.
Glyph Render(MGLFontObject& font, char16_t code) {
  Glyph g;
  EXPECT_EQ(font.GetMetrics(nullptr, 0, &g.m, code), 0);
  g.bits.assign(size_t(g.m.wGlyph) * size_t(g.m.hGlyph), 0xCD);
  MGLFontMetrics again;
  EXPECT_EQ(font.GetMetrics(g.bits.data(), g.bits.size(), &again, code), 0);
  EXPECT_EQ(again.wGlyph, g.m.wGlyph);
  EXPECT_EQ(again.hGlyph, g.m.hGlyph);
  return g;
}

class WindowsFontFixture : public FontTablesFixture {
 protected:
  void SetUp() override {
    // The base class empties the tables, so it has to run first; the other way round it would wipe
    // the default aliases just set.
    FontTablesFixture::SetUp();
    MGLFont::InitializeDefaultFonts();
  }
};

TEST_F(WindowsFontFixture, CellHeightIsAscentPlusDescent) {
  for (int size : {9, 12, 16, 24, 33, 48}) {
    MGLWindowsFont font;
    ASSERT_EQ(font.CreateFont(MGLFontStyle{0, size, u"Default"}), 0);
    MGLFontMetrics m;
    ASSERT_EQ(font.GetMetrics(nullptr, 0, &m, u'A'), 0);
    // A positive size asks for the cell height, ascent plus descent, not the em height. Rounding
    // may put the sum one pixel off, but nHeight must equal the sum exactly.
    EXPECT_NEAR(m.nAscent + m.nDescent, size, 1) << size;
    EXPECT_EQ(m.nHeight, m.nAscent + m.nDescent);
    EXPECT_GE(m.nLeading, 0);
    EXPECT_EQ(m.nAttributes, 0);
  }
}

TEST_F(WindowsFontFixture, SpaceIsAnEmptyBoxThatAdvances) {
  MGLWindowsFont font;
  ASSERT_EQ(font.CreateFont(MGLFontStyle{0, 20, u"Default"}), 0);
  MGLFontMetrics m;
  ASSERT_EQ(font.GetMetrics(nullptr, 0, &m, u' '), 0);
  EXPECT_GT(m.nAdvance, 0);
  // Tested as a product because one zero side is enough to make the box empty.
  EXPECT_EQ(m.wGlyph * m.hGlyph, 0);
  EXPECT_EQ(m.xGlyph, 0);
  EXPECT_EQ(m.yGlyph, 0);
}

TEST_F(WindowsFontFixture, CoverageUsesOnlyTheLevelsOrTwoValues) {
  // There are 65 entries because coverage is counted from 0 to 64. The top is reached early: entry
  // 63 is already 255.
  std::set<uint8_t> table(MGLWindowsFont::LevelTable(), MGLWindowsFont::LevelTable() + 65);
  EXPECT_EQ(MGLWindowsFont::LevelTable()[62], 250);
  EXPECT_EQ(MGLWindowsFont::LevelTable()[63], 255);
  EXPECT_EQ(MGLWindowsFont::LevelTable()[1], 4);
  for (uint32_t styles : {0u, uint32_t(MGLFontStyle::styleNoSmooth)}) {
    MGLWindowsFont font;
    ASSERT_EQ(font.CreateFont(MGLFontStyle{styles, 22, u"Default"}), 0);
    for (char16_t c : std::u16string(u"Agあ漢")) {
      Glyph g = Render(font, c);
      // An empty glyph would let the loop below pass without checking a single pixel.
      ASSERT_GT(g.bits.size(), 0u);
      for (uint8_t v : g.bits) {
        if (styles) {
          ASSERT_TRUE(v == 0 || v == 255) << int(v);
        } else {
          ASSERT_TRUE(table.count(v)) << int(v);
        }
      }
    }
  }
}

TEST_F(WindowsFontFixture, SmallBufferIsRefusedAndLeftAlone) {
  MGLWindowsFont font;
  ASSERT_EQ(font.CreateFont(MGLFontStyle{0, 24, u"Default"}), 0);
  MGLFontMetrics m, again;
  ASSERT_EQ(font.GetMetrics(nullptr, 0, &m, u'W'), 0);
  // One byte short of the box. The call must fail before writing anything, which the 0xAB fill
  // shows, yet still report the metrics so that the caller can learn the size needed.
  std::vector<uint8_t> small(size_t(m.wGlyph) * size_t(m.hGlyph) - 1, 0xAB);
  EXPECT_EQ(font.GetMetrics(small.data(), small.size(), &again, u'W'), 1);
  EXPECT_EQ(again.wGlyph, m.wGlyph);
  EXPECT_EQ(again.hGlyph, m.hGlyph);
  for (uint8_t v : small) ASSERT_EQ(v, 0xAB);
  MGLWindowsFont none;
  EXPECT_EQ(none.GetMetrics(nullptr, 0, &m, u'W'), 1);
}

// Double resolution draws at twice the size and halves the result. Heights and advances are
// divided by two, but the box must cover each touched pixel: its left edge rounds down and its
// right edge up. A doubled box at 3 of width 4 spans 3 to 7, which becomes 1 to 4, width 3. The
// shift also rounds a negative origin down, where division would go towards zero.
TEST_F(WindowsFontFixture, DoubleResolutionHalvesTheDoubledFont) {
  MGLWindowsFont twice, doubled;
  ASSERT_EQ(twice.CreateFont(MGLFontStyle{MGLFontStyle::styleDoubleResolution, 20, u"Default"}), 0);
  ASSERT_EQ(doubled.CreateFont(MGLFontStyle{0, 40, u"Default"}), 0);
  for (char16_t c : std::u16string(u"■Aあ")) {
    Glyph h = Render(twice, c);
    MGLFontMetrics d;
    ASSERT_EQ(doubled.GetMetrics(nullptr, 0, &d, c), 0);
    EXPECT_EQ(h.m.nAscent, d.nAscent / 2);
    EXPECT_EQ(h.m.nDescent, d.nDescent / 2);
    EXPECT_EQ(h.m.nHeight, d.nHeight / 2);
    EXPECT_EQ(h.m.nAdvance, d.nAdvance / 2);
    EXPECT_EQ(h.m.xGlyph, d.xGlyph >> 1);
    EXPECT_EQ(h.m.yGlyph, d.yGlyph >> 1);
    EXPECT_EQ(h.m.wGlyph, ((d.xGlyph + d.wGlyph + 1) >> 1) - (d.xGlyph >> 1));
    EXPECT_EQ(h.m.hGlyph, ((d.yGlyph + d.hGlyph + 1) >> 1) - (d.yGlyph >> 1));
  }
  // The inside of a filled square: four full levels sum to 256, kept as 255.
  Glyph square = Render(twice, u'■');
  const size_t middle = size_t(square.m.hGlyph / 2) * size_t(square.m.wGlyph) + size_t(square.m.wGlyph / 2);
  EXPECT_EQ(square.bits[middle], 255);
}

TEST(ReduceDoubleGlyphTest, BlocksAlignToTheEvenGrid) {
  // A 3 x 2 doubled glyph at odd origin x: a missing half column counts 0.
  const uint8_t src[] = {64, 64, 64, 64, 64, 64};
  uint8_t dst[4] = {};
  // Sources pair up by absolute position, not from the glyph's edge. At origin 1 the columns are
  // 1, 2 and 3: the first block holds only column 1, 2 * 64 = 128, and the second holds columns 2
  // and 3, 4 * 64 = 256, kept as 255.
  MGLWindowsFont::ReduceDoubleGlyph(src, 3, 2, 1, 0, dst, 2, 1);
  EXPECT_EQ(dst[0], 128);
  EXPECT_EQ(dst[1], 255);
  MGLWindowsFont::ReduceDoubleGlyph(src, 3, 2, 0, 0, dst, 2, 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 128);  // past the width counts 0
  // At origin y -1 the two source rows fall into different blocks, so each output row gets half: 2
  // * 64 = 128 in the first column.
  MGLWindowsFont::ReduceDoubleGlyph(src, 3, 2, 0, -1, dst, 2, 2);
  EXPECT_EQ(dst[0], 128);
  EXPECT_EQ(dst[2], 128);
}

TEST_F(WindowsFontFixture, GlyphAEqualsFreeTypeQuantisedAlike) {
  std::string path;
  int index = 0;
  ASSERT_TRUE(platform::FindFontFile("IPAexGothic", &path, &index));
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, path.c_str(), index, &face), 0);
  // FreeType takes sizes in 64ths of a point, and at 72 dpi a point is a pixel, so this is an em
  // of 30 pixels, the same as size -30 below.
  ASSERT_EQ(FT_Set_Char_Size(face, 0, 30 * 64, 72, 72), 0);
  ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP), 0);
  // A reference into the face's glyph slot: loading another glyph or freeing the face would
  // invalidate it, so the face is released only after the comparison.
  const FT_Bitmap& b = face->glyph->bitmap;

  MGLWindowsFont font;
  ASSERT_EQ(font.CreateFont(MGLFontStyle{0, -30, u"Default"}), 0);  // em height 30
  Glyph g = Render(font, u'A');
  EXPECT_EQ(g.m.wGlyph, int(b.width));
  EXPECT_EQ(g.m.hGlyph, int(b.rows));
  EXPECT_EQ(g.m.xGlyph, face->glyph->bitmap_left);
  // FreeType measures bitmap_top upwards from the baseline, while yGlyph runs down from the top of
  // the cell; the ascent converts one to the other.
  EXPECT_EQ(g.m.yGlyph, g.m.nAscent - face->glyph->bitmap_top);
  const uint8_t* levels = MGLWindowsFont::LevelTable();
  // The size test keeps the loop from reading past g.bits when the EXPECTs above have failed.
  // Coverage 0 to 255 is rounded to a level from 0 to 64: 128 gives (8192 + 127) / 255 = 32.
  // Source rows are stepped by pitch, as they may be padded.
  for (unsigned y = 0; y < b.rows && g.bits.size() == size_t(b.width) * b.rows; ++y)
    for (unsigned x = 0; x < b.width; ++x)
      ASSERT_EQ(g.bits[y * b.width + x], levels[(b.buffer[int(y) * b.pitch + int(x)] * 64 + 127) / 255]) << x << "," << y;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// Font objects draw on one glyph cache across objects: equal settings share
// glyphs, any setting that changes the pixels keeps its own, and the cache
// never changes what a font gives.
TEST_F(WindowsFontFixture, FontObjectsShareGlyphsOnlyWithEqualSettings) {
  // Chosen to collide if a setting were left out of the cache key: -16 doubled is drawn at the
  // size of plain -32, 16 and -16 differ only in cell against em height, and the last entry
  // differs only in face.
  const MGLFontStyle styles[] = {
      {0, -16, u"Default"},
      {MGLFontStyle::styleBold, -16, u"Default"},
      {MGLFontStyle::styleItalic, -16, u"Default"},
      {MGLFontStyle::styleNoSmooth, -16, u"Default"},
      {MGLFontStyle::styleDoubleResolution, -16, u"Default"},
      {MGLFontStyle::styleDoubleResolution, -32, u"Default"},
      {0, -32, u"Default"},
      {0, 16, u"Default"},
      {0, -16, u"FixedDefault"},
  };
  const std::u16string text = u"AWgあ漢 ";
  // References with the cache off: every glyph straight from FreeType.
  platform::ClearFontFaceCaches();
  // With no room in the cache the references cannot depend on the sharing under test. The limit
  // applies to all fonts, so it is set back before the comparison passes.
  platform::SetGlyphCacheLimit(0);
  std::vector<std::vector<Glyph>> expected;
  for (const MGLFontStyle& style : styles) {
    MGLWindowsFont font;
    ASSERT_EQ(font.CreateFont(style), 0);
    expected.emplace_back();
    for (char16_t c : text) expected.back().push_back(Render(font, c));
  }
  platform::SetGlyphCacheLimit(platform::kDefaultGlyphCacheBytes);
  // Interleaved, so that a key shared by two settings serves the wrong one.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t s = 0; s < std::size(styles); ++s) {
      // A fresh object in each round keeps nothing from the last, so what the second pass reuses
      // can only come from the shared cache.
      MGLWindowsFont font;
      ASSERT_EQ(font.CreateFont(styles[s]), 0);
      for (size_t i = 0; i < text.size(); ++i) {
        const Glyph g = Render(font, text[i]);
        const Glyph& e = expected[s][i];
        EXPECT_EQ(std::memcmp(&g.m, &e.m, sizeof g.m), 0) << s << " " << i;
        EXPECT_EQ(g.bits, e.bits) << s << " " << i;
      }
    }
  // A second object of equal settings renders nothing new.
  MGLWindowsFont first, second;
  ASSERT_EQ(first.CreateFont(MGLFontStyle{MGLFontStyle::styleBold, 21, u"Default"}), 0);
  ASSERT_EQ(second.CreateFont(MGLFontStyle{MGLFontStyle::styleBold, 21, u"Default"}), 0);
  const Glyph a = Render(first, u'猫');
  // Size 21 and this character are new to the test, so the first font has to render the glyph. A
  // count that stays the same after the second font shows that it found the entry instead of
  // adding its own.
  const size_t count = platform::GetGlyphCacheCount();
  const Glyph b = Render(second, u'猫');
  EXPECT_EQ(platform::GetGlyphCacheCount(), count);
  EXPECT_EQ(a.bits, b.bits);
  platform::ClearFontFaceCaches();
}

TEST_F(WindowsFontFixture, AdvancesEqualHarfBuzz) {
  std::string path;
  int index = 0;
  ASSERT_TRUE(platform::FindFontFile("IPAexGothic", &path, &index));
  const std::u16string text = u"AWgiあカ漢";
  // Passed to the font as a negative size, because hb-shape's font size is also an em size.
  for (int em : {16, 32}) {
    std::string unicodes;  // code points, since narrow texts here are Shift-JIS
    for (char16_t c : text) {
      char hex[16];
      // Every character of the text lies in the basic plane, so one char16_t is one code point.
      // The result is a list such as U+0041,U+0057.
      snprintf(hex, sizeof hex, "%sU+%04X", unicodes.empty() ? "" : ",", unsigned(c));
      unicodes += hex;
    }
    // Kerning and ligatures are switched off so that each character keeps its own glyph and its
    // unadjusted advance, which is what GetMetrics reports for a lone character.
    const std::string command = "hb-shape --font-size=" + std::to_string(em) +
                                " --features=-kern,-liga --no-glyph-names --no-clusters --unicodes=" + unicodes + " '" +
                                path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) out += chunk;
    // The tool is optional: a failing command or empty output skips the test instead of failing
    // it.
    if (pclose(pipe) != 0 || out.empty()) GTEST_SKIP() << "hb-shape is not installed";
    std::vector<int> advances;
    // Each glyph is printed as its number, a plus sign and its advance, so [34+10|56+8] yields 10
    // and 8; stoi stops at the separator.
    for (size_t at = out.find('+'); at != std::string::npos; at = out.find('+', at + 1))
      advances.push_back(std::stoi(out.substr(at + 1)));
    ASSERT_EQ(advances.size(), text.size()) << out;
    MGLWindowsFont font;
    ASSERT_EQ(font.CreateFont(MGLFontStyle{0, -em, u"Default"}), 0);
    for (size_t i = 0; i < text.size(); ++i) {
      MGLFontMetrics m;
      ASSERT_EQ(font.GetMetrics(nullptr, 0, &m, text[i]), 0);
      EXPECT_EQ(m.nAdvance, advances[i]) << em << " " << i;
    }
  }
}

}  // namespace

namespace mgl_font_test {

// A font whose every glyph is a 2 x 2 box of coverage {0, 127, 254, 255}
// at (1, 3), advancing 5; code 'x' fails.
class BoxFont : public MGLFontObject {
 public:
  int GetMetrics(uint8_t* buffer, size_t size, MGLFontMetrics* m, char16_t code) override {
    // Fails before touching the metrics, with a code distinct from the usual 1 so that the tests
    // can recognise it when it is passed on.
    if (code == u'x') return 7;
    *m = MGLFontMetrics();
    m->nAdvance = 5;
    m->xGlyph = 1;
    m->yGlyph = 3;
    m->wGlyph = m->hGlyph = 2;
    // Without a buffer of at least four bytes only the metrics are given, and the call still
    // succeeds. The levels run row by row: 0 and 127 above, 254 and 255 below.
    if (buffer && size >= 4) {
      const uint8_t levels[] = {0, 127, 254, 255};
      std::copy(levels, levels + 4, buffer);
    }
    return 0;
  }
};

uint32_t PixelAt(MirelGL::MGLImageObject& image, int x, int y) {
  MirelGL::MGLImageBuffer record;
  MirelGL::MGLImageBufferLock lock(&image, record, MirelGL::MGLImageObject::lockRead);
  // The value is copied out before the lock object is destroyed. Rows are stepped by the image's
  // own pitch, and four bytes per pixel are assumed.
  return *reinterpret_cast<const uint32_t*>(record.pixels + ptrdiff_t(y) * record.info.pitchLine + x * 4);
}

TEST(FontDrawingTest, CharacterIsTheColourScaledByCoverage) {
  BoxFont font;
  MirelGL::MGLImage image;
  MGLFontMetrics m;
  // The image starts empty and receives the glyph box alone, so (0, 0) is the box's corner and the
  // glyph's offset of (1, 3) plays no part.
  ASSERT_EQ(font.DrawCharacter(&image, &m, u'a', 0xFF804020), 0);
  EXPECT_EQ(PixelAt(image, 0, 0), 0x00000000u);        // (0 + 1) / 256 of each channel
  // Level 127 scales by 128 / 256, alpha included: FF becomes 7F, 80 becomes 40, 40 becomes 20 and
  // 20 becomes 10. Level 255 scales by 256 / 256 and leaves the colour whole.
  EXPECT_EQ(PixelAt(image, 1, 0), 0x7F402010u);
  EXPECT_EQ(PixelAt(image, 1, 1), 0xFF804020u);
  EXPECT_EQ(font.DrawCharacter(&image, &m, u'x', 0xFFFFFFFF), 7);
}

TEST(FontDrawingTest, StringBlendsGlyphsAlongThePen) {
  BoxFont font;
  MirelGL::MGLImage image;
  ASSERT_EQ(image.CreateImage(20, 8, 0x4000001, 32, 0), 0);
  // A failing character does not end the string: its code is returned, but the rest is drawn. The
  // pen starts at 2 and moves 5 for each 'a', so the second glyph starts at pen 7. The checked
  // pixels are the box's full-coverage corner, (4, 4) and (9, 4).
  EXPECT_EQ(font.DrawString(&image, 2, 0, u"axa", 0xFFFFFFFF), 7);
  EXPECT_EQ(PixelAt(image, 2 + 1 + 1, 3 + 1), 0xFFFFFFFFu);      // first glyph
  EXPECT_EQ(PixelAt(image, 2 + 5 + 1 + 1, 3 + 1), 0xFFFFFFFFu);  // 'x' left the pen alone
  // Had 'x' advanced the pen, the last glyph would have covered this pixel.
  EXPECT_EQ(PixelAt(image, 2 + 10 + 1 + 1, 3 + 1), 0u);
}

}  // namespace
