// Shared faces and the process-wide glyph cache: faces of the same file,
// size and style share rendered glyphs; any other setting gets its own; a
// bounded cache evicts without ever serving the wrong pixels.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/font_face.h"

namespace platform_font_face_test {

using platform::CachedFaceGlyph;
using platform::FaceGlyph;
using platform::FontFace;

// Japanese face names are narrow literals, Shift-JIS in this build.
constexpr const char* kProportional = "MS PGothic";
constexpr const char* kFixed = "MS Gothic";

class FontFaceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearFontFaceCaches();
    platform::SetGlyphCacheLimit(platform::kDefaultGlyphCacheBytes);
  }
  void TearDown() override {
    platform::SetGlyphCacheLimit(platform::kDefaultGlyphCacheBytes);
    platform::ClearFontFaceCaches();
  }
};

struct Settings {
  const char* face;
  int height;
  bool bold;
  bool italic;
  bool grey;
};

// The character rendered straight from FreeType, bypassing the cache.
CachedFaceGlyph Fresh(const Settings& s, char32_t c) {
  std::unique_ptr<FontFace> face = FontFace::Open(s.face, s.height, s.bold, s.italic);
  CachedFaceGlyph g;
  if (!face) return g;
  g.have = face->Glyph(c, s.grey, &g.glyph, &g.advance);
  if (!g.have) g.glyph = FaceGlyph();
  return g;
}

void ExpectSame(const CachedFaceGlyph& a, const CachedFaceGlyph& b, const std::string& what) {
  EXPECT_EQ(a.have, b.have) << what;
  EXPECT_EQ(a.advance, b.advance) << what;
  EXPECT_EQ(a.glyph.originX, b.glyph.originX) << what;
  EXPECT_EQ(a.glyph.originY, b.glyph.originY) << what;
  EXPECT_EQ(a.glyph.width, b.glyph.width) << what;
  EXPECT_EQ(a.glyph.height, b.glyph.height) << what;
  EXPECT_EQ(a.glyph.stride, b.glyph.stride) << what;
  EXPECT_TRUE(a.glyph.bits == b.glyph.bits) << what;
}

TEST_F(FontFaceCacheTest, EqualFacesShareOneRenderedGlyph) {
  std::unique_ptr<FontFace> a = FontFace::Open(kProportional, -16, false, false);
  std::unique_ptr<FontFace> b = FontFace::Open(kProportional, -16, false, false);
  ASSERT_TRUE(a && b);
  auto first = a->CachedGlyph(U'あ', true);
  const size_t count = platform::GetGlyphCacheCount();
  auto second = b->CachedGlyph(U'あ', true);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(platform::GetGlyphCacheCount(), count);
  ExpectSame(*first, Fresh({kProportional, -16, false, false, true}, U'あ'), "shared");
  // A face reopened after every user went still finds its glyphs.
  a.reset();
  b.reset();
  std::unique_ptr<FontFace> c = FontFace::Open(kProportional, -16, false, false);
  EXPECT_EQ(c->CachedGlyph(U'あ', true).get(), first.get());
}

TEST_F(FontFaceCacheTest, EverySettingKeepsItsOwnGlyphs) {
  const Settings variants[] = {
      {kProportional, -16, false, false, true}, {kProportional, -16, true, false, true},
      {kProportional, -16, false, true, true},  {kProportional, -16, true, true, true},
      {kProportional, -16, false, false, false}, {kProportional, -17, false, false, true},
      {kProportional, 16, false, false, true},  {kFixed, -16, false, false, true},
  };
  const std::u32string text = U"Aiあ漢W ";
  std::vector<std::unique_ptr<FontFace>> faces;
  for (const Settings& s : variants) {
    faces.push_back(FontFace::Open(s.face, s.height, s.bold, s.italic));
    ASSERT_TRUE(faces.back());
  }
  // Warm the cache with every variant first, so that a key shared by two
  // variants would serve one of them the other's pixels.
  for (size_t i = 0; i < faces.size(); ++i)
    for (char32_t c : text) faces[i]->CachedGlyph(c, variants[i].grey);
  for (size_t i = 0; i < faces.size(); ++i)
    for (char32_t c : text)
      ExpectSame(*faces[i]->CachedGlyph(c, variants[i].grey), Fresh(variants[i], c),
                 "variant " + std::to_string(i) + " char " + std::to_string(uint32_t(c)));
  // The variants do render differently (else the test above proves little).
  EXPECT_NE(faces[0]->CachedGlyph(U'W', true)->glyph.bits, faces[1]->CachedGlyph(U'W', true)->glyph.bits);
  EXPECT_NE(faces[0]->CachedGlyph(U'W', true)->glyph.bits, faces[2]->CachedGlyph(U'W', true)->glyph.bits);
}

TEST_F(FontFaceCacheTest, BoundedCacheEvictsAndStaysRight) {
  const Settings s{kProportional, -24, false, false, true};
  std::unique_ptr<FontFace> face = FontFace::Open(s.face, s.height, s.bold, s.italic);
  ASSERT_TRUE(face);
  platform::SetGlyphCacheLimit(4096);
  std::u32string text;
  for (char32_t c = U'あ'; c < U'あ' + 40; ++c) text += c;
  for (int pass = 0; pass < 2; ++pass)
    for (char32_t c : text) {
      ExpectSame(*face->CachedGlyph(c, true), Fresh(s, c), "char " + std::to_string(uint32_t(c)));
      EXPECT_LE(platform::GetGlyphCacheBytes(), 4096u);
    }
  EXPECT_GT(platform::GetGlyphCacheCount(), 0u);
  EXPECT_LT(platform::GetGlyphCacheCount(), text.size());
  // Off: nothing kept, glyphs still right.
  platform::SetGlyphCacheLimit(0);
  EXPECT_EQ(platform::GetGlyphCacheCount(), 0u);
  EXPECT_EQ(platform::GetGlyphCacheBytes(), 0u);
  ExpectSame(*face->CachedGlyph(U'あ', true), Fresh(s, U'あ'), "uncached");
  EXPECT_EQ(platform::GetGlyphCacheCount(), 0u);
}

TEST_F(FontFaceCacheTest, FacesInUseOutliveTheIdleBound) {
  // More sizes than idle faces are kept, all held open: none may close.
  std::vector<std::unique_ptr<FontFace>> faces;
  for (int size = 8; size < 8 + int(platform::kMaxIdleFaces) + 8; ++size)
    faces.push_back(FontFace::Open(kProportional, -size, false, false));
  for (auto& f : faces) ASSERT_TRUE(f);
  // Dropping every other one lets the table close idle faces meanwhile.
  for (size_t i = 0; i < faces.size(); i += 2) faces[i].reset();
  for (int size = 40; size < 40 + int(platform::kMaxIdleFaces) + 4; ++size)
    FontFace::Open(kProportional, -size, false, false);
  for (size_t i = 1; i < faces.size(); i += 2) {
    auto g = faces[i]->CachedGlyph(U'M', true);
    EXPECT_TRUE(g->have);
    EXPECT_EQ(faces[i]->Metrics().height, FontFace::Open(kProportional, -int(8 + i), false, false)->Metrics().height);
  }
}

TEST_F(FontFaceCacheTest, ThreadsShareFacesAndGlyphs) {
  const Settings variants[] = {{kProportional, -16, false, false, true}, {kProportional, -16, true, false, true}};
  const std::u32string text = U"Quillon 吾輩は猫である";
  std::vector<std::vector<CachedFaceGlyph>> expected(2);
  for (int v = 0; v < 2; ++v)
    for (char32_t c : text) expected[size_t(v)].push_back(Fresh(variants[v], c));
  platform::SetGlyphCacheLimit(8192);  // small enough to evict while threads run
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const int v = (t + round) & 1;
        std::unique_ptr<FontFace> face =
            FontFace::Open(variants[v].face, variants[v].height, variants[v].bold, variants[v].italic);
        if (!face) {
          ++failures[size_t(t)];
          continue;
        }
        for (size_t i = 0; i < text.size(); ++i) {
          auto g = face->CachedGlyph(text[i], true);
          const CachedFaceGlyph& e = expected[size_t(v)][i];
          if (g->have != e.have || g->advance != e.advance || g->glyph.bits != e.glyph.bits) ++failures[size_t(t)];
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
