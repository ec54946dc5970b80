// Colour reduction: palettes of both methods (hand-derived where the rule
// allows, golden with a fixed tick elsewhere, and the error of the reduced
// picture against libimagequant's on the same one), transparency rules, the
// refused and degenerate targets, progress stops. Both heaps end each test
// as they began.
#include "legacy/image/zgl_color_decreaser.h"

#include <gtest/gtest.h>
#include <libimagequant.h>

#include <algorithm>
#include <vector>

#include "simd/zgl_image_buffer.h"
#include "support/heap_balance.h"
#include "zsl/qln_library.h"

namespace zgl_color_decreaser_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

class ZGLColorDecreaserTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    for (ZGL_IMAGE_INFO* i : m_images) zglDeleteImageBuffer(i);
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  ZGL_IMAGE_INFO* Make(uint32_t format, int32_t w, int32_t h, uint32_t bits) {
    ZGL_IMAGE_INFO* i = zglCreateImageBuffer(format, w, h, bits, 0);
    EXPECT_NE(i, nullptr);
    m_images.push_back(i);
    return i;
  }
  // A 32-bit source from 0xAARRGGBB words, row by row.
  ZGL_IMAGE_INFO* Source(int32_t w, int32_t h, const std::vector<uint32_t>& px, bool alpha) {
    ZGL_IMAGE_INFO* s = Make(alpha ? 1 | ZGL_IMAGE_ALPHA : 1, w, h, 32);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) zglSetPixel(s, x, y, px[static_cast<size_t>(y * w + x)]);
    return s;
  }
  ZGL_IMAGE_INFO* Destination(int32_t w, int32_t h, uint32_t bits) { return Make(ZGL_IMAGE_PALETTED | 1, w, h, bits); }
  std::vector<ZGL_IMAGE_INFO*> m_images;
  uint32_t m_imageBlocks = 0;
};

std::vector<uint32_t> Indexes(const ZGL_IMAGE_INFO* p) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x) out.push_back(zglGetPixel(p, x, y));
  return out;
}
std::vector<uint32_t> Palette(const ZGL_IMAGE_INFO* p) {
  return std::vector<uint32_t>(p->palette, p->palette + p->paletteCount);
}

uint32_t FixedTick() { return 12345; }

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
// The fixed entries as B, G, R, A words.
const std::vector<uint32_t> kFixed = {0xFF000000, 0xFF0000FF, 0xFFFF0000, 0xFFFF00FF,
                                      0xFF00FF00, 0xFF00FFFF, 0xFFFFFF00, 0xFFFFFFFF};

TEST_F(ZGLColorDecreaserTest, FourPureColoursKeepTheirExactEntriesInEitherMethod) {
  // Cells sort by count, equal counts in cell order: blue, green, red,
  // white; each pixel maps to the last entry of its exact colour.
  struct Case {
    uint32_t flags;
    uint32_t colors;
    uint32_t bits;
  } cases[] = {
      {0, 16, 4},          // merging, 16 colours
      {0, 7, 4},           // 7 is below 8: the destination's 16
      {ZGLColorDecreaser::flagDiffuse, 0, 4},
      {ZGLColorDecreaser::flagMethodGreedy, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, kWhite}, false);
    ZGL_IMAGE_INFO* p = Destination(2, 2, c.bits);
    ZGLColorDecreaser d;
    d.SetTickSource(FixedTick);
    ASSERT_EQ(d.DecreaseColor(p, s, c.flags, c.colors, 1.0, 0), 0u);
    std::vector<uint32_t> palette = Palette(p);
    ASSERT_EQ(palette.size(), 12u);
    EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + 8), kFixed);
    if ((c.flags & ZGLColorDecreaser::flagMethodMask) == 0) {
      EXPECT_EQ(std::vector<uint32_t>(palette.begin() + 8, palette.end()),
                (std::vector<uint32_t>{kBlue, kGreen, kRed, kWhite}));
      EXPECT_EQ(Indexes(p), (std::vector<uint32_t>{10, 9, 8, 11}));
    } else {
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(palette[Indexes(p)[i]], (std::vector<uint32_t>{kRed, kGreen, kBlue, kWhite}[i]));
    }
  }
}

// A 4 x 4 picture of mixed colours for the golden runs; with alpha, the
// colours are premultiplied by a varying alpha.
std::vector<uint32_t> Mixed(bool alpha = false) {
  std::vector<uint32_t> px;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t a = alpha ? (i * 73 + 60) & 0xFF : 255;
    auto ch = [&](uint32_t v) { return (v & 0xFF) * a / 255; };
    px.push_back(a << 24 | ch(i * 53 + 17) << 16 | ch(i * 91 + 40) << 8 | ch(i * 29 + 200));
  }
  return px;
}

TEST_F(ZGLColorDecreaserTest, GoldenPalettesAndIndexesOfBothMethodsWithAFixedTick) {
  struct Case {
    uint32_t flags;
    bool alpha;
    std::vector<uint32_t> extra;  // entries after the fixed 8
    std::vector<uint32_t> indexes;
  } cases[] = {
      {0,
       false,
       {0xFF1128C8, 0xFF1AEF59, 0xFF2C7D7B, 0xFF23B6EA},
       {8, 10, 9, 2, 10, 9, 10, 10, 3, 3, 11, 0, 10, 6, 2, 10}},
      {ZGLColorDecreaser::flagMethodGreedy | ZGLColorDecreaser::flagDiffuse,
       false,
       {0xFFB900B0, 0xFF1AEF59, 0xFFF7225E, 0xFF1128C8},
       {11, 11, 6, 10, 6, 9, 11, 9, 8, 10, 5, 0, 10, 6, 10, 11}},
      // The dithered edge: 11 colours chosen, index 11 transparent.
      {ZGLColorDecreaser::flagTransparent | ZGLColorDecreaser::flagDiffuse,
       true,
       {0x3C1126C8, 0xA919EF57, 0x832A7D7B},
       {11, 11, 9, 11, 11, 9, 10, 11, 11, 3, 11, 11, 11, 6, 11, 11}},
      // An RGBA palette chosen greedily (no transparent black there).
      {ZGLColorDecreaser::flagMethodGreedy | ZGLColorDecreaser::flagDiffuse,
       true,
       {0x170F0502, 0x16030F14, 0xF1B7BC3D, 0x3C04092F},
       {11, 9, 10, 8, 9, 10, 9, 9, 11, 3, 9, 8, 9, 10, 8, 9}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ZGL_IMAGE_INFO* s = Source(4, 4, Mixed(c.alpha), c.alpha);
    ZGL_IMAGE_INFO* p = Destination(4, 4, 8);
    ZGLColorDecreaser d;
    d.SetTickSource(FixedTick);
    ASSERT_EQ(d.DecreaseColor(p, s, c.flags, 12, 1.0, 0), 0u);
    std::vector<uint32_t> palette = Palette(p);
    EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + 8), kFixed);
    ASSERT_EQ(palette.size(), 12u);
    const bool keyed = (c.flags & ZGLColorDecreaser::flagTransparent) != 0;
    EXPECT_EQ(std::vector<uint32_t>(palette.begin() + 8, palette.end() - (keyed ? 1 : 0)), c.extra);
    if (keyed) {
      EXPECT_EQ(p->key, 11u);
    }
    EXPECT_EQ(Indexes(p), c.indexes);
  }
}

TEST_F(ZGLColorDecreaserTest, GreedyMethodStopsWhenEveryCellIsTaken) {
  // Two colours and room for 12: both become entries, then nothing is left.
  ZGL_IMAGE_INFO* s = Source(2, 2, {0xFF0A141E, 0xFF0A141E, 0xFF0A141E, 0xFFC86432}, false);
  ZGL_IMAGE_INFO* p = Destination(2, 2, 8);
  ZGLColorDecreaser d;
  ASSERT_EQ(d.DecreaseColor(p, s, ZGLColorDecreaser::flagMethodGreedy, 12, 0.0, 0), 0u);
  std::vector<uint32_t> palette = Palette(p);
  ASSERT_EQ(palette.size(), 10u);
  // Exponent 0 weighs both cells alike: the farther colour comes first.
  // Summed over the fixed entries the dark one is (about 4,534 against
  // 4,008: green differences weigh 9 times).
  EXPECT_EQ(palette[8], 0xFF0A141Eu);
  EXPECT_EQ(palette[9], 0xFFC86432u);
  EXPECT_EQ(Indexes(p), (std::vector<uint32_t>{8, 8, 8, 9}));
}

TEST_F(ZGLColorDecreaserTest, TargetsTheMethodsCannotReachAreRefusedOrEndWithTheFixedEntries) {
  // Greedy onto a 1-bit destination: its 2 entries cannot hold the 8 fixed ones.
  {
    ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, kWhite}, false);
    ZGL_IMAGE_INFO* p = Destination(2, 2, 1);
    ZGLColorDecreaser d;
    EXPECT_EQ(d.DecreaseColor(p, s, ZGLColorDecreaser::flagMethodGreedy, 0, 1.0, 0), 1u);
  }
  // Merging 9 colours with the transparent-black entry leaves t = 0 while
  // coloured cells remain: it ends with the 9 fixed entries.
  {
    ZGL_IMAGE_INFO* s = Source(2, 2, {0x80102030, 0xFF405060, 0x10708090, 0xFFA0B0C0}, true);
    ZGL_IMAGE_INFO* p = Destination(2, 2, 8);
    ZGLColorDecreaser d;
    ASSERT_EQ(d.DecreaseColor(p, s, 0, 9, 1.0, 0), 0u);
    EXPECT_EQ(p->paletteCount, 9u);
    EXPECT_EQ(p->palette[8], 0u);
    EXPECT_NE(p->formatFlags & ZGL_IMAGE_ALPHA, 0u);
  }
  // Invalid records.
  {
    ZGL_IMAGE_INFO* s24 = Make(1, 2, 2, 24);
    ZGL_IMAGE_INFO* s16 = Make(1, 2, 2, 16);
    ZGL_IMAGE_INFO* p8 = Destination(2, 2, 8);
    ZGL_IMAGE_INFO* deep = Make(1, 2, 2, 16);
    ZGLColorDecreaser d;
    EXPECT_EQ(d.DecreaseColor(nullptr, s24, 0, 0, 1.0, 0), 1u);
    EXPECT_EQ(d.DecreaseColor(p8, nullptr, 0, 0, 1.0, 0), 1u);
    EXPECT_EQ(d.DecreaseColor(deep, s24, 0, 0, 1.0, 0), 1u);
    EXPECT_EQ(d.DecreaseColor(p8, s16, 0, 0, 1.0, 0), 1u);
    EXPECT_EQ(d.DecreaseColor(p8, s24, 0, 0, 1.0, 0), 0u);
  }
}

TEST_F(ZGLColorDecreaserTest, ASecondReductionIntoTheSameDestinationIsAFreshOne) {
  // The key and alpha flags of an earlier reduction stayed on the
  // destination: the next one skipped the old key as if reserved and
  // marked the palette keyed and RGBA at once.
  ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, 0x8000FF00, kBlue, 0x00000000}, true);
  struct Run {
    uint32_t flags;
  } runs[] = {{ZGLColorDecreaser::flagTransparent}, {0}, {ZGLColorDecreaser::flagTransparent}};
  ZGL_IMAGE_INFO* reused = Destination(2, 2, 4);
  ZGLColorDecreaser d;
  d.SetTickSource(FixedTick);
  for (const Run& r : runs) {
    SCOPED_TRACE(r.flags);
    ZGL_IMAGE_INFO* fresh = Destination(2, 2, 4);
    ZGLColorDecreaser e;
    e.SetTickSource(FixedTick);
    ASSERT_EQ(e.DecreaseColor(fresh, s, r.flags, 16, 1.0, 0), 0u);
    ASSERT_EQ(d.DecreaseColor(reused, s, r.flags, 16, 1.0, 0), 0u);
    EXPECT_EQ(reused->formatFlags, fresh->formatFlags);
    std::vector<uint32_t> a = Palette(reused), b = Palette(fresh);
    if (fresh->formatFlags & ZGL_IMAGE_KEYED) {
      // The reserved entry's colour is whatever the table held.
      EXPECT_EQ(reused->key, fresh->key);
      ASSERT_LT(fresh->key, b.size());
      ASSERT_EQ(a.size(), b.size());
      a[fresh->key] = b[fresh->key] = 0;
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(Indexes(reused), Indexes(fresh));
  }
}

TEST_F(ZGLColorDecreaserTest, RefusedReductionsLeaveTheDestinationAsItWas) {
  // A source record with a negative side threw from a vector size; a
  // refused target used to have its flags changed on the way out.
  ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, 0x00000000}, true);
  ZGL_IMAGE_INFO negative = *s;
  negative.width = -5;
  ZGL_IMAGE_INFO* p = Destination(2, 2, 1);
  const uint32_t flags = p->formatFlags, key = p->key, count = p->paletteCount;
  ZGLColorDecreaser d;
  EXPECT_EQ(d.DecreaseColor(p, &negative, ZGLColorDecreaser::flagTransparent, 0, 1.0, 0), 1u);
  EXPECT_EQ(d.DecreaseColor(p, s, ZGLColorDecreaser::flagMethodGreedy, 0, 1.0, 0), 1u);
  EXPECT_EQ(p->formatFlags, flags);
  EXPECT_EQ(p->key, key);
  EXPECT_EQ(p->paletteCount, count);
  // No pixels at all: nothing to map, the fixed entries chosen.
  ZGL_IMAGE_INFO empty = *s;
  empty.width = 0;
  ZGL_IMAGE_INFO* q = Destination(2, 2, 8);
  EXPECT_EQ(d.DecreaseColor(q, &empty, 0, 0, 1.0, 0), 0u);
}

TEST_F(ZGLColorDecreaserTest, OnOffTransparencyReservesTheIndexAfterTheChosenEntries) {
  ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, 0x00000000}, true);
  ZGL_IMAGE_INFO* p = Destination(2, 2, 8);
  ZGLColorDecreaser d;
  d.SetTickSource(FixedTick);
  ASSERT_EQ(d.DecreaseColor(p, s, ZGLColorDecreaser::flagTransparent, 0, 1.0, 0), 0u);
  // Cells: black (the clear pixel), blue, green, red after the fixed 8.
  EXPECT_EQ(p->key, 12u);
  EXPECT_EQ(p->paletteCount, 13u);
  EXPECT_NE(p->formatFlags & ZGL_IMAGE_KEYED, 0u);
  EXPECT_EQ(p->formatFlags & ZGL_IMAGE_ALPHA, 0u);
  EXPECT_EQ(Indexes(p), (std::vector<uint32_t>{11, 10, 9, 12}));
}

TEST_F(ZGLColorDecreaserTest, AlphaWithoutOnOffTransparencyGivesAnRgbaPalette) {
  ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, 0x05000000}, true);
  ZGL_IMAGE_INFO* p = Destination(2, 2, 8);
  ZGLColorDecreaser d;
  ASSERT_EQ(d.DecreaseColor(p, s, 0, 0, 1.0, 0), 0u);
  EXPECT_NE(p->formatFlags & ZGL_IMAGE_ALPHA, 0u);
  EXPECT_EQ(p->palette[8], 0u);
  // Alpha below 16 is nearest in four channels: the transparent black.
  EXPECT_EQ(Indexes(p)[3], 8u);
  EXPECT_EQ(p->palette[Indexes(p)[0]], kRed);
}

TEST_F(ZGLColorDecreaserTest, AlphaThresholdDecidesInteriorPixelsAndBordersStayTransparent) {
  for (uint32_t interior : {127u, 128u}) {
    SCOPED_TRACE(interior);
    std::vector<uint32_t> px(25, 0x64646464);  // alpha 100, grey 100 premultiplied
    px[12] = interior << 24 | interior << 16 | interior << 8 | interior;
    ZGL_IMAGE_INFO* s = Source(5, 5, px, true);
    ZGL_IMAGE_INFO* p = Destination(5, 5, 8);
    ZGLColorDecreaser d;
    ASSERT_EQ(d.DecreaseColor(p, s, ZGLColorDecreaser::flagTransparent | ZGLColorDecreaser::flagThreshold, 0, 1.0,
                              128),
              0u);
    const std::vector<uint32_t> idx = Indexes(p);
    for (int i : {0, 1, 4, 5, 20, 24}) EXPECT_EQ(idx[static_cast<size_t>(i)], p->key) << i;
    if (interior == 127) {
      EXPECT_EQ(idx[12], p->key);
    } else {
      EXPECT_NE(idx[12], p->key);
      EXPECT_EQ(p->palette[idx[12]] & 0xFFFFFF, 0xFFFFFFu);  // un-premultiplied: white
    }
  }
}

class StopAt : public ZGLColorDecreaser {
 public:
  explicit StopAt(uint32_t phase) : m_phase(phase) {}
  int32_t OnProgress(uint32_t phase, uint32_t, uint32_t) override {
    seen.push_back(phase);
    return phase == m_phase ? 5 : 0;
  }
  std::vector<uint32_t> seen;

 private:
  uint32_t m_phase;
};

TEST_F(ZGLColorDecreaserTest, ProgressAnswerStopsThePhaseAndIsTheResult) {
  for (uint32_t phase : {0u, 1u, 2u, 9u}) {
    SCOPED_TRACE(phase);
    ZGL_IMAGE_INFO* s = Source(4, 4, Mixed(), false);
    ZGL_IMAGE_INFO* p = Destination(4, 4, 8);
    StopAt d(phase);
    EXPECT_EQ(d.DecreaseColor(p, s, 0, 12, 1.0, 0), phase == 9 ? 0u : 5u);
    EXPECT_EQ(d.seen.back(), phase == 9 ? 2u : phase);
    EXPECT_EQ(d.seen.front(), 0u);
  }
}

}  // namespace

namespace zgl_color_decreaser_test {

TEST_F(ZGLColorDecreaserTest, MakePaletteChoosesWithoutMapping) {
  ZGL_IMAGE_INFO* s = Source(2, 2, {kRed, kGreen, kBlue, kWhite}, false);
  ZGLColorDecreaser d;
  uint32_t palette[16] = {};
  uint32_t count = 16;
  EXPECT_EQ(d.MakePalette(palette, &count, 0, 1.0), 1u);  // no images stored yet
  d.SetImages(nullptr, s);
  ASSERT_EQ(d.MakePalette(palette, &count, 0, 1.0), 0u);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(std::vector<uint32_t>(palette + 8, palette + 12), (std::vector<uint32_t>{kBlue, kGreen, kRed, kWhite}));
  // The first cell with the largest count: red.
  d.SetImages(nullptr, Source(2, 2, {kRed, kRed, kRed, 0xFF808080}, false));
  count = 8;
  ASSERT_EQ(d.MakePalette(palette, &count, 0, 1.0), 0u);
  EXPECT_EQ(d.FindLargestCell(), int32_t((255 >> 4) << 9));
}

}  // namespace

namespace zgl_color_decreaser_test {

// A 96 x 64 picture: smooth gradients, a flat field and fine noise.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> px;
  uint32_t x0 = 7;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      x0 = x0 * 1103515245u + 12345u;
      const uint32_t noise = (x0 >> 28) & 7;
      uint32_t r = uint32_t(x * 255 / 95), g = uint32_t(y * 255 / 63), b = uint32_t((x + y) * 255 / 158);
      if (x > 60 && y > 40) r = 200, g = 40, b = 90;
      r = std::min(255u, r + noise), g = std::min(255u, g + noise), b = std::min(255u, b + noise);
      px.push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
  return px;
}

// Mean squared error per colour byte between two pictures of 0xRRGGBB words.
double MeanSquaredError(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
      sum += d * d;
    }
  return sum / (3.0 * double(a.size()));
}

// libimagequant's picture of the same colours, dithered or not.
std::vector<uint32_t> ImageQuantPicture(const std::vector<uint32_t>& px, int32_t w, int32_t h, int colors,
                                        bool dither) {
  std::vector<uint8_t> rgba;
  for (uint32_t v : px) rgba.insert(rgba.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255});
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, colors);
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
  liq_result* result = nullptr;
  std::vector<uint32_t> out;
  if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
    liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
    std::vector<uint8_t> indexes(px.size());
    liq_write_remapped_image(result, image, indexes.data(), indexes.size());
    const liq_palette* palette = liq_get_palette(result);
    for (uint8_t i : indexes) {
      const liq_color& c = palette->entries[i];
      out.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    }
    liq_result_destroy(result);
  }
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  return out;
}

// The palettes and indexes both methods choose, dithered or not, give the
// picture back with an error of the order libimagequant's palette has on
// the same picture and number of colours: a palette or a mapping gone
// wrong shows as an error many times larger, whatever the goldens hold.
TEST_F(ZGLColorDecreaserTest, PalettesComeNearLibimagequantsErrorOnTheSamePicture) {
  const std::vector<uint32_t> px = Picture();
  const struct {
    const char* name;
    uint32_t flags, colors, bits;
    double factor;  // our error at most this times libimagequant's
  } cases[] = {
      // Eight of the entries are the fixed colours, which libimagequant is
      // free to choose: with 16 colours that is half the palette.
      {"merging, 256", 0, 256, 8, 2.5},
      {"merging, 16", 0, 16, 4, 8},
      {"merging, 16, diffused", ZGLColorDecreaser::flagDiffuse, 16, 4, 8},
      {"greedy, 256", ZGLColorDecreaser::flagMethodGreedy, 256, 8, 4},
      {"greedy, 16, diffused", ZGLColorDecreaser::flagMethodGreedy | ZGLColorDecreaser::flagDiffuse, 16, 4, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZGL_IMAGE_INFO* s = Source(96, 64, px, false);
    ZGL_IMAGE_INFO* p = Destination(96, 64, c.bits);
    ZGLColorDecreaser d;
    d.SetTickSource(FixedTick);
    ASSERT_EQ(d.DecreaseColor(p, s, c.flags, c.colors, 1.0, 0), 0u);
    std::vector<uint32_t> ours;
    for (uint32_t i : Indexes(p)) {
      ASSERT_LT(i, p->paletteCount);
      ours.push_back(p->palette[i] & 0xFFFFFF);
    }
    const std::vector<uint32_t> theirs =
        ImageQuantPicture(px, 96, 64, int(c.colors), (c.flags & ZGLColorDecreaser::flagDiffuse) != 0);
    ASSERT_EQ(theirs.size(), px.size());
    const double e = MeanSquaredError(px, ours), q = MeanSquaredError(px, theirs);
    EXPECT_LE(e, c.factor * q) << "ours " << e << ", libimagequant's " << q;
  }
}

}  // namespace
