#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_bitmap_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_letterer.h"
#include "system/s_chunk_file.h"
#include "platform/debug_output.h"
#include "system/s_memory_file.h"
#include "system/s_environment.h"
#include "system/s_smart_buffer.h"
#include <cstdio>


namespace mgl_bitmap_font_test {
using MirelGL::MGLBitmapFontLoader;
using MirelGL::MGLFontMetrics;
using MirelGL::MGLFontObject;
using MirelGL::MGLFontStyle;

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
std::string Record(const char* id8, const std::string& body) {
  std::string s(id8, 8);
  uint64_t n = body.size();
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(n >> (8 * i)));
  return s + body;
}
std::string FileHeader() {
  MSystem::SChunkFile::Header header;
  header.Initialize(1, "bitmap font");
  return std::string(reinterpret_cast<const char*>(header.bytes), sizeof(header.bytes));
}

struct Glyph {
  int32_t advance, x, y;
  uint32_t w, h;
  uint8_t fill;  // every pixel, or a ramp when 0
};

std::string GlyphRecord(const Glyph& g) {
  std::string s;
  Put32(s, g.advance);
  Put32(s, g.x);
  Put32(s, g.y);
  Put32(s, g.w);
  Put32(s, g.h);
  for (uint32_t i = 0; i < g.w * g.h; ++i) s.push_back(static_cast<char>(g.fill ? g.fill : i + 1));
  return s;
}

// A size entry: nominal size, ascent = size - 2, descent 2, height size.
std::string EntryBody(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& index, uint32_t count = UINT32_MAX,
                      uint32_t bits = 8) {
  std::string s;
  Put32(s, size);
  Put32(s, 0);
  const int32_t m[10] = {7, static_cast<int32_t>(size) - 2, 2, 1, 0, static_cast<int32_t>(size), 0, 0, 0, 0};
  for (int32_t v : m) Put32(s, static_cast<uint32_t>(v));
  Put32(s, 0);
  Put32(s, bits);
  Put32(s, count == UINT32_MAX ? static_cast<uint32_t>(index.size()) : count);
  for (auto& [code, offset] : index) {
    Put32(s, code);
    Put32(s, offset);
  }
  return s;
}

// Keeps the bytes alive for the loader, which owns the file.
struct FontFile {
  explicit FontFile(std::string b) : bytes(std::move(b)) {}
  MSystem::SFileInterface* Open() {
    auto* f = new MSystem::SMemoryReferenceFile;
    f->AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return f;
  }
  std::string bytes;
};

// Two entries (16 and 24 px), glyph 'A' in both, 'B' whose bitmap crosses
// the first 64 KiB boundary, and a record at offset 65520 whose header would.
FontFile StandardFont() {
  std::string area = GlyphRecord({10, 1, -12, 3, 2, 0});          // 'A' 16 px at 0
  uint32_t a24 = static_cast<uint32_t>(area.size());
  area += GlyphRecord({15, 0, 0, 4, 4, 255});                      // 'A' 24 px
  area.resize(65516, '\0');
  area += GlyphRecord({8, 0, 0, 10, 10, 0});                       // 'B' at 65516
  uint32_t crossing = 65536 + 65520;
  area.resize(crossing, '\0');
  area += GlyphRecord({1, 0, 0, 1, 1, 9});
  std::string file = FileHeader();
  file += Record("other   ", "xyz");
  file += Record("fontentr", EntryBody(16, {{'A', 0}, {'B', 65516}, {'C', crossing}, {'D', 0x7FFFFFF0}}));
  file += Record("fontentr", EntryBody(24, {{'A' | 0x300000, a24}}));
  file += Record("fontgrph", area);
  file += Record("fontentr", EntryBody(32, {{'A', 0}}));  // after the glyph area: never read
  return FontFile(file);
}

MGLFontStyle Style(int32_t size) {
  MGLFontStyle s;
  s.nSize = size;
  s.strFace = u"Bitmap";
  return s;
}

TEST(BitmapFontTest, LoadsEntriesAndReadsGlyphs) {
  FontFile font = StandardFont();
  MGLBitmapFontLoader loader;
  ASSERT_EQ(loader.LoadFont(font.Open()), 0);
  EXPECT_EQ(loader.GetEntryCount(), 2u);
  ASSERT_EQ(loader.CreateFont(Style(16)), 0);
  MGLFontMetrics m;
  uint8_t buf[128] = {};
  ASSERT_EQ(loader.GetMetrics(buf, sizeof(buf), &m, u'A'), 0);
  EXPECT_EQ(m.nAttributes, 7);
  EXPECT_EQ(m.nAscent, 14);
  EXPECT_EQ(m.nAdvance, 10);
  EXPECT_EQ(m.xGlyph, 1);
  EXPECT_EQ(m.yGlyph, -12);
  EXPECT_EQ(m.wGlyph, 3);
  EXPECT_EQ(m.hGlyph, 2);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0}));
  // A short buffer gets what fits.
  uint8_t two[2] = {};
  ASSERT_EQ(loader.GetMetrics(two, 2, &m, u'A'), 0);
  EXPECT_EQ(two[1], 2);
  // The bitmap of 'B' runs over the 64 KiB boundary.
  ASSERT_EQ(loader.GetMetrics(buf, sizeof(buf), &m, u'B'), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i + 1)) << i;
  // Missing code, a header across a block, a record outside the area.
  EXPECT_EQ(loader.GetMetrics(nullptr, 0, &m, u'Z'), 1);
  EXPECT_EQ(loader.GetMetrics(nullptr, 0, &m, u'C'), 1);
  EXPECT_EQ(loader.GetMetrics(nullptr, 0, &m, u'D'), 1);
  // The code table is indexed by the low 20 bits.
  ASSERT_EQ(loader.CreateFont(Style(24)), 0);
  ASSERT_EQ(loader.GetMetrics(nullptr, 0, &m, u'A'), 0);
  EXPECT_EQ(m.nAdvance, 15);
}

TEST(BitmapFontTest, ReferenceFontPicksNearestEntryAndScales) {
  FontFile font = StandardFont();
  auto* loader = new MGLBitmapFontLoader;
  ASSERT_EQ(loader->LoadFont(font.Open()), 0);
  // 20 is nearer to 24 (0.167 against 0.25): 'A' of 24 px scaled down.
  std::unique_ptr<MGLFontObject> f20(loader->CreateFontInstance(Style(20)));
  MGLFontMetrics m;
  ASSERT_EQ(f20->GetMetrics(nullptr, 0, &m, u'A'), 0);
  // f = 20 * 256 / 24 = 213.
  EXPECT_EQ(m.nAdvance, (213 * 15 + 128) >> 8);
  EXPECT_EQ(m.nAscent, (213 * 22 + 128) >> 8);
  EXPECT_EQ(m.wGlyph, (213 * 4 + 255) >> 8);
  // 18 is nearer to 16 (0.125 against 0.25): scaled up from 16 px.
  std::unique_ptr<MGLFontObject> f18(loader->CreateFontInstance(Style(18)));
  ASSERT_EQ(f18->GetMetrics(nullptr, 0, &m, u'A'), 0);
  EXPECT_EQ(m.nAdvance, (288 * 10 + 128) >> 8);
  EXPECT_EQ(m.xGlyph, 1);                                       // (288 * 1) >> 8
  EXPECT_EQ(m.wGlyph, ((288 * 4 + 255) >> 8) - 1);
  EXPECT_EQ(m.yGlyph, (288 * -12) >> 8);

  // Doubling a solid 4 x 4 glyph: half-pixel steps, the last column and row
  // blend with the zero outside.
  std::unique_ptr<MGLFontObject> f48(loader->CreateFontInstance(Style(48)));
  uint8_t out[64];
  ASSERT_EQ(f48->GetMetrics(out, 63, &m, u'A'), 1);  // too small for 8 x 8
  ASSERT_EQ(f48->GetMetrics(out, sizeof(out), &m, u'A'), 0);
  ASSERT_EQ(m.wGlyph, 8);
  ASSERT_EQ(m.hGlyph, 8);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[6 * 8 + 6], 255);
  EXPECT_EQ(out[7], 127);
  EXPECT_EQ(out[7 * 8 + 7], 63);

  // Once the loader is gone the instances fail.
  delete loader;
  EXPECT_EQ(f20->GetMetrics(nullptr, 0, &m, u'A'), 1);
  EXPECT_EQ(f20->CreateFont(Style(16)), 1);
}

// An 8-px entry asked at 64 px scales by 8: a 1024 x 1024 glyph would be
// 8,192 pixels a side. Scaled boxes above 4,096 a side are refused before
// anything is made for them; up to it they are served.
TEST(BitmapFontTest, ScaledGlyphsAboveTheCapAreRefused) {
  std::string area = GlyphRecord({8, 0, 0, 1024, 1024, 200});  // 'A'
  const uint32_t atCap = static_cast<uint32_t>(area.size());
  area += GlyphRecord({8, 0, 0, 512, 1, 200});  // 'B': 4,096 x 8 scaled
  const uint32_t overCap = static_cast<uint32_t>(area.size());
  area += GlyphRecord({8, 0, 0, 513, 1, 200});  // 'C': 4,104 x 8
  std::string file = FileHeader();
  file += Record("fontentr", EntryBody(8, {{'A', 0}, {'B', atCap}, {'C', overCap}}));
  file += Record("fontgrph", area);
  FontFile font(file);
  MGLBitmapFontLoader loader;
  ASSERT_EQ(loader.LoadFont(font.Open()), 0);
  std::unique_ptr<MGLFontObject> big(loader.CreateFontInstance(Style(64)));
  MGLFontMetrics m;
  m.wGlyph = m.hGlyph = -7;
  EXPECT_EQ(big->GetMetrics(nullptr, 0, &m, u'A'), 1);
  EXPECT_EQ(m.wGlyph, -7);  // nothing handed out
  EXPECT_EQ(big->GetMetrics(nullptr, 0, &m, u'C'), 1);
  ASSERT_EQ(big->GetMetrics(nullptr, 0, &m, u'B'), 0);
  EXPECT_EQ(m.wGlyph, 4096);
  EXPECT_EQ(m.hGlyph, 8);
  std::vector<uint8_t> coverage(size_t(4096) * 8);
  ASSERT_EQ(big->GetMetrics(coverage.data(), coverage.size(), &m, u'B'), 0);
  EXPECT_EQ(coverage[100], 200);
  // The unscaled entry still serves its own glyph.
  std::unique_ptr<MGLFontObject> own(loader.CreateFontInstance(Style(8)));
  ASSERT_EQ(own->GetMetrics(nullptr, 0, &m, u'A'), 0);
  EXPECT_EQ(m.wGlyph, 1024);

  // Drawing a refused glyph fails and makes no image.
  MirelGL::MGLImage image;
  EXPECT_NE(big->DrawCharacter(&image, &m, u'A', 0xFFFFFFFF), 0);
  MirelGL::MGLImageInfo info;
  EXPECT_NE(image.GetImageInfo(&info), 0);
  ASSERT_EQ(image.CreateImage(16, 16, MirelGL::formatARGB, 32, 0), 0);
  EXPECT_EQ(big->DrawString(&image, 0, 0, u"AC", 0xFFFFFFFF), 1);
  // The letterer leaves such a letter without a glyph.
  MirelGL::MGLLetterer letterer;
  MirelGL::MGLImage target;
  MirelGL::MGLPoint offset;
  int32_t advance = 0;
  letterer.RenderCharacter(&target, &offset, &advance, big.get(), MirelGL::MGLLetterer::Decoration(), u'A');
  EXPECT_NE(target.GetImageInfo(&info), 0);
}

// A size far above the nearest entry is drawn at the asked size, up to the
// glyph side cap (it had been drawn at 8 times the entry, silently); a
// glyph whose depth stores less than a byte a pixel (none at depth 0) is
// refused rather than cleared and scaled.
TEST(BitmapFontTest, ScaledToTheAskedSizeUpToTheCap) {
  std::string file = FileHeader();
  file += Record("fontentr", EntryBody(2, {{'A', 0}}));
  file += Record("fontgrph", GlyphRecord({2, 0, 0, 2, 2, 255}));
  FontFile font(file);
  MGLBitmapFontLoader loader;
  ASSERT_EQ(loader.LoadFont(font.Open()), 0);
  struct Case {
    int32_t size, side;
  } cases[] = {{4, 4}, {16, 16}, {17, 17}, {1000, 1000}, {4096, 4096}, {4097, -1}};
  for (const Case& c : cases) {
    std::unique_ptr<MGLFontObject> scaled(loader.CreateFontInstance(Style(c.size)));
    MGLFontMetrics m;
    if (c.side < 0) {
      EXPECT_EQ(scaled->GetMetrics(nullptr, 0, &m, u'A'), 1) << c.size;  // past the cap
      continue;
    }
    ASSERT_EQ(scaled->GetMetrics(nullptr, 0, &m, u'A'), 0) << c.size;
    EXPECT_EQ(m.wGlyph, c.side) << c.size;
    EXPECT_EQ(m.hGlyph, c.side) << c.size;
    EXPECT_EQ(m.nAdvance, c.side) << c.size;
  }
  // 'A': the header of a 1024 x 1024 box, and no more; 'Z': an empty box.
  std::string boxes = GlyphRecord({2, 0, 0, 0, 0, 1});
  boxes.resize(12);
  Put32(boxes, 1024);
  Put32(boxes, 1024);
  boxes += GlyphRecord({2, 0, 0, 0, 0, 1});
  for (uint32_t bits : {0u, 1u, 4u, 7u}) {
    std::string shallow = FileHeader();
    shallow += Record("fontentr", EntryBody(16, {{'A', 0}, {'Z', 20}}, UINT32_MAX, bits));
    shallow += Record("fontgrph", boxes);
    FontFile thin(shallow);
    MGLBitmapFontLoader reader;
    ASSERT_EQ(reader.LoadFont(thin.Open()), 0) << bits;
    ASSERT_EQ(reader.CreateFont(Style(16)), 0) << bits;
    std::unique_ptr<MGLFontObject> scaled(reader.CreateFontInstance(Style(20)));
    MGLFontMetrics m;
    EXPECT_EQ(reader.GetMetrics(nullptr, 0, &m, u'A'), 1) << bits;
    EXPECT_EQ(scaled->GetMetrics(nullptr, 0, &m, u'A'), 1) << bits;
    // An empty box has nothing to fill.
    EXPECT_EQ(reader.GetMetrics(nullptr, 0, &m, u'Z'), 0) << bits;
  }
}

// An 8 px font asked at 512 px: letters 64 times as high, solid inside.
// Each glyph is resampled once per view; a string repeating it, drawn
// again, copies the kept glyph (the work is counted in pixels made).
TEST(BitmapFontTest, EightPixelsAskedAtFiveHundredTwelve) {
  std::string area = GlyphRecord({8, 0, -7, 6, 7, 255});  // 'H': 6 x 7 solid
  const uint32_t other = static_cast<uint32_t>(area.size());
  area += GlyphRecord({8, 0, -7, 4, 7, 255});  // 'I'
  std::string file = FileHeader();
  file += Record("fontentr", EntryBody(8, {{'H', 0}, {'I', other}}));
  file += Record("fontgrph", area);
  FontFile font(file);
  MGLBitmapFontLoader loader;
  ASSERT_EQ(loader.LoadFont(font.Open()), 0);
  std::unique_ptr<MGLFontObject> big(loader.CreateFontInstance(Style(512)));
  auto* view = dynamic_cast<MGLBitmapFontLoader::MGLReferenceFont*>(big.get());
  ASSERT_NE(view, nullptr);
  MGLFontMetrics m;
  ASSERT_EQ(big->GetMetrics(nullptr, 0, &m, u'H'), 0);
  EXPECT_EQ(m.hGlyph, 7 * 64);
  EXPECT_EQ(m.wGlyph, 6 * 64);
  EXPECT_EQ(m.yGlyph, -7 * 64);
  EXPECT_EQ(m.nAdvance, 8 * 64);
  EXPECT_EQ(m.nHeight, 512);
  EXPECT_EQ(m.nAscent, 6 * 64);
  const size_t glyph = size_t(6 * 64) * (7 * 64);
  std::vector<uint8_t> coverage(glyph);
  ASSERT_EQ(big->GetMetrics(coverage.data(), coverage.size(), &m, u'H'), 0);
  // Solid but for the last source column's and row's blend with the
  // zero outside.
  EXPECT_EQ(coverage[0], 255);
  EXPECT_EQ(coverage[size_t(300) * 384 + 300], 255);
  EXPECT_LT(coverage[glyph - 1], 255);
  EXPECT_EQ(view->GetScaledPixelCount(), glyph);
  const std::vector<uint8_t> first = coverage;
  for (int i = 0; i < 20; ++i) {
    std::fill(coverage.begin(), coverage.end(), 0);
    ASSERT_EQ(big->GetMetrics(coverage.data(), coverage.size(), &m, u'H'), 0);
  }
  EXPECT_EQ(coverage, first);
  EXPECT_EQ(view->GetScaledPixelCount(), glyph);
  // Another letter is made once; a string of both adds nothing.
  std::vector<uint8_t> narrow(size_t(4 * 64) * (7 * 64));
  ASSERT_EQ(big->GetMetrics(narrow.data(), narrow.size(), &m, u'I'), 0);
  const uint64_t both = glyph + narrow.size();
  EXPECT_EQ(view->GetScaledPixelCount(), both);
  MirelGL::MGLImage image;
  ASSERT_EQ(image.CreateImage(4096, 512, MirelGL::formatARGB, 32, 0), 0);
  EXPECT_EQ(big->DrawString(&image, 0, 480, u"HIHIHIH", 0xFFFFFFFF), 0);  // baseline at 480
  EXPECT_EQ(view->GetScaledPixelCount(), both);
  // The drawn letters stand 448 px high, from 32 down to the baseline.
  MirelGL::MGLImageInfo info;
  const auto* pixels = static_cast<const uint8_t*>(image.LockBuffer(&info, MirelGL::MGLImageObject::lockRead, nullptr));
  ASSERT_NE(pixels, nullptr);
  int32_t top = -1, bottom = -1;
  for (int32_t y = 0; y < info.height; ++y) {
    const uint8_t* p = pixels + int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * 100;
    if (p[3] != 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  image.UnlockBuffer(MirelGL::MGLImageObject::lockRead);
  EXPECT_EQ(top, 32);
  EXPECT_EQ(bottom, 479);
}

TEST(BitmapFontTest, RejectsBadFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    size_t entries;
  } cases[] = {
      {"glyph area before the entry", FileHeader() + Record("fontgrph", "") + Record("fontentr", EntryBody(16, {})), 0, 0},
      {"no glyph area", FileHeader() + Record("fontentr", EntryBody(16, {{'A', 0}})), 1, 0},
      {"index longer than the record",
       FileHeader() + Record("fontentr", EntryBody(16, {{'A', 0}}, 0x20000000)) + Record("fontgrph", ""), 1, 0},
      {"short entry header", FileHeader() + Record("fontentr", "abc") + Record("fontgrph", ""), 1, 0},
      {"not a container", std::string(80, 'x'), 1, 0},
  };
  for (auto& c : cases) {
    FontFile font(c.bytes);
    MGLBitmapFontLoader loader;
    EXPECT_EQ(loader.LoadFont(font.Open()), c.result) << c.name;
    EXPECT_EQ(loader.GetEntryCount(), c.entries) << c.name;
    EXPECT_EQ(loader.CreateFont(Style(16)), 1) << c.name;
  }
  // A glyph wider than 1,024 pixels is refused.
  FontFile wide(FileHeader() + Record("fontentr", EntryBody(16, {{'W', 0}})) +
                Record("fontgrph", GlyphRecord({1, 0, 0, 2000, 0, 1})));
  MGLBitmapFontLoader loader;
  ASSERT_EQ(loader.LoadFont(wide.Open()), 0);
  ASSERT_EQ(loader.CreateFont(Style(16)), 0);
  MGLFontMetrics m;
  EXPECT_EQ(loader.GetMetrics(nullptr, 0, &m, u'W'), 1);
}

TEST(BitmapFontTest, BlockCache) {
  MGLBitmapFontLoader loader;
  struct {
    uint32_t bytes, capacity;
  } sizes[] = {{100000, 2}, {1048576, 16}, {0x20000, 2}, {4u << 20, 64}};
  for (auto s : sizes) {
    loader.SetCacheSize(s.bytes);
    EXPECT_EQ(loader.GetCacheSize(), s.capacity << 16) << s.bytes;
  }
  FontFile font = StandardFont();
  ASSERT_EQ(loader.LoadFont(font.Open()), 0);
  loader.SetCacheSize(0);
  auto* b0 = loader.LockBlock(0);
  auto* b1 = loader.LockBlock(0x10000);
  EXPECT_EQ(loader.GetCachedBlockCount(), 2u);
  // Both pinned: a third block is allocated beyond the capacity.
  auto* b2 = loader.GetBlock(0x20000);
  EXPECT_EQ(loader.GetCachedBlockCount(), 3u);
  EXPECT_NE(b2, b0);
  EXPECT_NE(b2, b1);
  // The area ends inside block 2: the rest reads as zeros.
  EXPECT_EQ(b1->data[65520], 1);
  EXPECT_EQ(b2->data[4], 9);
  EXPECT_EQ(b2->data[5], 0);
  EXPECT_EQ(b2->data[65535], 0);
  // Unpinned, the least recently used block is reused.
  loader.UnlockBlock(b0);
  auto* b3 = loader.GetBlock(0x30000);
  EXPECT_EQ(b3, b0);
  EXPECT_EQ(b3->index, 3u);
  EXPECT_EQ(loader.GetCachedBlockCount(), 3u);
  EXPECT_EQ(loader.GetBlock(0x10005), b1);
  loader.UnlockBlock(b1);
}

}  // namespace

namespace mgl_bitmap_font_test {

void CollectTrace(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

TEST(BitmapFontTest, RegistersFromEnvironmentElement) {
  std::string trace;
  platform::SetDebugOutputSink(CollectTrace, &trace);
  std::string path = ::testing::TempDir() + "bitmap_font_test.fnt";
  FontFile font = StandardFont();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(font.bytes.data(), 1, font.bytes.size(), f);
  std::fclose(f);
  std::u16string wpath(path.begin(), path.end());

  EDescription element;
  element.SetString(u"name", u"TestBitmap");
  element.SetString(u"path", wpath.c_str());
  element.SetInteger(u"cache_kb", 100);
  ASSERT_EQ(MGLBitmapFontLoader::RegisterFromElement(element), 0);
  EXPECT_NE(trace.find("register bitmap font TestBitmap : '" + path + "'\n"), std::string::npos) << trace;
  auto* loader = dynamic_cast<MGLBitmapFontLoader*>(MirelGL::MGLFont::FindBitmapFont(u"TestBitmap"));
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetCacheSize(), 2u << 16);
  // Drawing through the facade reaches the loader.
  MirelGL::MGLFont facade;
  MGLFontStyle style = Style(16);
  style.strFace = u"TestBitmap";
  ASSERT_EQ(facade.CreateFont(style), 0);
  MGLFontMetrics m;
  EXPECT_EQ(facade.GetMetrics(nullptr, 0, &m, u'A'), 0);
  EXPECT_EQ(m.nAdvance, 10);

  element.SetString(u"path", u"/nonexistent/none.fnt");
  EXPECT_EQ(MGLBitmapFontLoader::RegisterFromElement(element), 1);
  EXPECT_NE(trace.find("failed to open bitmap font '/nonexistent/none.fnt'\n"), std::string::npos);
  std::string bad = ::testing::TempDir() + "bitmap_font_bad.fnt";
  f = std::fopen(bad.c_str(), "wb");
  std::fputs("not a font file at all", f);
  std::fclose(f);
  std::u16string wbad(bad.begin(), bad.end());
  element.SetString(u"path", wbad.c_str());
  EXPECT_EQ(MGLBitmapFontLoader::RegisterFromElement(element), 1);
  EXPECT_NE(trace.find("failed to load bitmap font '" + bad + "'\n"), std::string::npos);
  platform::SetDebugOutputSink(nullptr, nullptr);
  MirelGL::MGLFont::ClearFontStock();
  MirelGL::MGLFont::ReleaseFontTables();  // drops the registration
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

TEST(BitmapFontTest, EnvironmentFontsElementRemapsAndRegisters) {
  MirelGL::MGLFont::ReleaseFontTables();
  std::string path = ::testing::TempDir() + "bitmap_font_env.fnt";
  FontFile font = StandardFont();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(font.bytes.data(), 1, font.bytes.size(), f);
  std::fclose(f);

  // Incomplete children change nothing; a later filter replaces an earlier.
  const std::string text = "<script><fonts><filter in=\"Head\" out=\"First\"/><filter in=\"Tail\"/>"
                           "<filter in=\"Head\" out=\"Body\"/><file path=\"" + path + "\"/>"
                           "<file name=\"EnvBitmap\" path=\"" + path + "\" cache_kb=\"0x200\"/>"
                           "<other name=\"Other\" path=\"" + path + "\"/></fonts></script>";
  MSystem::SEnvironment env;
  MSystem::SSmartBuffer file;
  file.Write(text.data(), static_cast<uint32_t>(text.size()));
  file.Seek(0, 0);
  EXPECT_EQ(env.ReadEnvironmentFile(&file, env.GetEnvironmentDocument().GetErrorReceiver()), 0);
  EXPECT_TRUE(MirelGL::MGLFont::ResolveFontRemap(u"Head") == u"Body");
  EXPECT_TRUE(MirelGL::MGLFont::ResolveFontRemap(u"Tail") == u"Tail");
  EXPECT_EQ(MirelGL::MGLFont::GetBitmapFontCount(), 1u);
  auto* loader = dynamic_cast<MGLBitmapFontLoader*>(MirelGL::MGLFont::FindBitmapFont(u"EnvBitmap"));
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetCacheSize(), 8u << 16);
  MirelGL::MGLFont::ReleaseFontTables();
  std::remove(path.c_str());
}

}  // namespace
