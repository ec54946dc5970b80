// Lossy decoding of hand-assembled ZRI streams: dequantisation scales, grids,
// block stores, colour conversion, prediction and its faults, writers,
// progress reports and the interpolated copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kolmo/kolmo_int_transforms.h"
#include "kolmo/zri_lossy_kernels.h"
#include "system/s_system.h"
#include "zri_lossy_stream.h"

namespace mgl_image_decoder_lossy_test {

using namespace Kolmo;
using namespace zri_test;

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

class RecordingDecoder : public MGLImageDecoder {
 public:
  std::vector<ZRIBlockRect> rects;
  int32_t OnDecodedBlock(const ZRIBlockRect& rect) override {
    rects.push_back(rect);
    return 0;
  }
};

// Clears the SSE2 feature bit for a scope.
struct PlainKernels {
  uint64_t saved = MSystem::g_cpuFeatures;
  PlainKernels() { MSystem::g_cpuFeatures &= ~MSystem::CPU_FEATURE_SSE2; }
  ~PlainKernels() { MSystem::g_cpuFeatures = saved; }
};

TEST(ZRILossyTables, ExponentScales) {
  // Code 3 is divisor 4: coefficient 10 dequantises to 40 times the scale.
  const struct {
    int8_t e;
    int16_t entry;
    uint32_t rs;
    int16_t value;
  } cases[] = {{-1, 12, 2, 30}, {0, 4, 0, 40}, {1, 12, 1, 60}, {2, 8, 0, 80}, {-4, 4, 2, 10}, {-3, 12, 3, 15},
               {33, 0, 1, 0},   {-128, 4, 15, 0}};
  for (const auto& c : cases) {
    uint8_t codes[64];
    std::fill(codes, codes + 64, 3);
    int16_t entries[64];
    zriBuildDequantTable(entries, codes, c.e);
    EXPECT_EQ(entries[5], c.entry) << int(c.e);
    EXPECT_EQ(zriDequantShift(c.e).rs, c.rs) << int(c.e);
    const uint8_t symbol = 10;
    int16_t tables[128];
    std::fill(tables, tables + 128, entries[0]);
    const uint8_t which[1] = {0};
    const uint32_t rs[2] = {zriDequantShift(c.e).rs, 0};
    int16_t out[64];
    std::vector<uint8_t> symbols(64, 0);
    symbols[0] = symbol;
    zriDequantizeMacroblock(symbols.data(), 1, tables, which, rs, out);
    EXPECT_EQ(out[0], c.value) << int(c.e);
  }
  // The 16-bit product keeps its low bits: 127 x 768 << 1 wraps.
  uint8_t codes[64];
  std::fill(codes, codes + 64, 255);
  int16_t entries[64];
  zriBuildDequantTable(entries, codes, 3);  // 768 << 1
  EXPECT_EQ(entries[0], 1536);
  EXPECT_EQ(zriLossyBlockTable(kZRISamplingFull, 4), 1u);
  EXPECT_EQ(zriLossyBlockTable(kZRISamplingFull, 12), 0u);
  EXPECT_EQ(zriLossyBlockTable(kZRISamplingHalfChroma, 5), 1u);
  EXPECT_EQ(zriLossyBlockTable(kZRISamplingHalfChroma, 6), 0u);
}

TEST(ZRILossyKernels, RasterTablesEqualTheZigzagTablesPlaced) {
  // Every exponent (shifts past 16, tripled and not) over codes that reach
  // 255, in both forms.
  uint8_t codes[64], raster[64];
  for (uint32_t i = 0; i < 64; ++i) codes[i] = static_cast<uint8_t>(i == 0 ? 255 : i * 37 + 11);
  for (uint32_t i = 0; i < 64; ++i) raster[kZRIZigzag[i]] = codes[i];
  for (int e = -128; e <= 127; ++e) {
    int16_t zigzag[64], expected[64];
    zriBuildDequantTable(zigzag, codes, static_cast<int8_t>(e));
    for (uint32_t i = 0; i < 64; ++i) expected[kZRIZigzag[i]] = zigzag[i];
    for (bool plain : {false, true}) {
      int16_t built[64];
      std::fill(built, built + 64, int16_t{-7});
      {
        PlainKernels scope;
        if (!plain) MSystem::g_cpuFeatures = scope.saved;
        zriBuildRasterDequantTable(built, raster, static_cast<int8_t>(e));
      }
      ASSERT_TRUE(std::equal(built, built + 64, expected)) << "exponent " << e << " plain " << plain;
    }
  }
}

TEST(ZRILossyKernels, PlainAndSSE2GiveEqualBytes) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
  for (int round = 0; round < 20; ++round) {
    // Dequantisation with wrapping products and every shift, dense and
    // sparse symbols, the macroblock sizes of every layout.
    const uint32_t blockCounts[4] = {16, 6, 12, 1};
    for (uint32_t blocks : blockCounts) {
      std::vector<uint8_t> symbols(blocks * 64);
      for (auto& s : symbols) s = next();
      if (round % 2)
        for (auto& s : symbols)
          if (next() < 230) s = 0;
      int16_t tables[128];
      for (auto& t : tables) t = static_cast<int16_t>(next() * 257);
      uint8_t which[16];
      for (auto& w : which) w = next() & 1;
      const uint32_t rs[2] = {next() & 15u, next() & 15u};
      std::vector<int16_t> a(blocks * 64, 99), b(blocks * 64, -99);
      zriDequantizeMacroblock(symbols.data(), blocks, tables, which, rs, a.data());
      {
        PlainKernels plain;
        zriDequantizeMacroblock(symbols.data(), blocks, tables, which, rs, b.data());
      }
      ASSERT_EQ(a, b) << blocks;
    }
    std::vector<uint8_t> symbols(16 * 64);
    for (auto& s : symbols) s = next();
    int16_t tables[128];
    for (auto& t : tables) t = static_cast<int16_t>(next() * 257);
    uint8_t which[16];
    for (auto& w : which) w = next() & 1;
    const uint32_t rs[2] = {next() & 15u, next() & 15u};
    std::vector<int16_t> a(16 * 64);
    zriDequantizeMacroblock(symbols.data(), 16, tables, which, rs, a.data());
    // Stores, signed, unsigned and doubled.
    for (int mode = 0; mode < 3; ++mode) {
      std::vector<uint8_t> x(16 * 32, 0), y(16 * 32, 0);
      zriStoreBlock(a.data(), x.data(), 32, mode == 1);
      if (mode == 2) zriStoreBlockDoubled(a.data() + 64, x.data() + 8, x.data() + 16, 32);
      {
        PlainKernels plain;
        zriStoreBlock(a.data(), y.data(), 32, mode == 1);
        if (mode == 2) zriStoreBlockDoubled(a.data() + 64, y.data() + 8, y.data() + 16, 32);
      }
      ASSERT_EQ(x, y);
    }
    // Conversion of key and difference lines.
    for (bool difference : {false, true}) {
      std::vector<uint8_t> work(2 * 64), out1(2 * 64), out2;
      for (auto& w : work) w = next();
      for (auto& o : out1) o = next();
      out2 = out1;
      zriConvertLines(work.data(), out1.data(), 64, 2, 2, 4, difference);
      {
        PlainKernels plain;
        zriConvertLines(work.data(), out2.data(), 64, 2, 2, 4, difference);
      }
      ASSERT_EQ(out1, out2);
    }
    // Half-pixel prediction and averages.
    for (uint32_t bpp : {1u, 4u}) {
      std::vector<uint8_t> src(17 * 17 * 4);
      for (auto& s : src) s = next();
      for (uint32_t mode = 0; mode < 4; ++mode) {
        std::vector<uint8_t> p1(16 * 64), p2(16 * 64);
        zriPredictSquare(p1.data(), 64, src.data(), 17 * bpp, mode, bpp);
        zriAverageSquare(p1.data(), 64, src.data(), 17 * bpp, bpp);
        {
          PlainKernels plain;
          zriPredictSquare(p2.data(), 64, src.data(), 17 * bpp, mode, bpp);
          zriAverageSquare(p2.data(), 64, src.data(), 17 * bpp, bpp);
        }
        ASSERT_EQ(p1, p2) << mode << " " << bpp;
      }
    }
    // Row writers into 32 bits: widths with and without a tail of pixels.
    for (uint32_t format : {MirelGL::formatRGB, MirelGL::formatBGR, MirelGL::formatARGB, 0x4000003u}) {
      const uint32_t w = 5 + round % 6, h = 3;
      std::vector<uint8_t> work(16 * 4 * h);
      for (auto& v : work) v = next();
      std::vector<uint8_t> o1(w * 4 * h + 3, 7), o2 = o1;
      const ZRIStoreFunc writer = zriGetStoreFunc(format, 32, 4);
      ASSERT_NE(writer, nullptr);
      writer(o1.data(), w * 4, work.data(), 64, w, h);
      {
        PlainKernels plain;
        zriGetStoreFunc(format, 32, 4)(o2.data(), w * 4, work.data(), 64, w, h);
      }
      ASSERT_EQ(o1, o2) << format;
      const bool swap = (format & 0xFFFF) == 3, alpha = (format & 0x04000000) != 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* q = &work[64 * y + 4 * x];
          const uint8_t* p = &o1[(w * y + x) * 4];
          ASSERT_EQ(p[0], swap ? q[2] : q[0]);
          ASSERT_EQ(p[1], q[1]);
          ASSERT_EQ(p[2], swap ? q[0] : q[2]);
          ASSERT_EQ(p[3], alpha ? q[3] : 255);
        }
      ASSERT_EQ(o1.back(), 7);  // nothing past the rows
    }
  }
}

// Converting key-frame lines straight into 4-byte pixels gives the bytes of
// the conversion into the output buffer followed by the writer, for widths
// inside one group, at its edge and across several, with either alpha, in
// both kernel forms; bytes past the width stay as they were.
TEST(ZRILossyKernels, ConversionIntoBGRAEqualsConvertThenWrite) {
  const struct {
    uint32_t width, lines, format;
  } cases[] = {{1, 1, 1}, {7, 3, 1}, {8, 16, 1}, {9, 5, 0x04000001}, {16, 2, 0x04000001},
               {37, 16, 1}, {64, 7, 0x04000001}, {63, 16, 1}};
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  for (const auto& c : cases) {
    const ZRIStoreFunc writer = zriGetStoreFunc(c.format, 32, 4);
    const uint32_t alpha = zriBGRAWriterAlpha(writer);
    ASSERT_NE(alpha, 0u) << c.format;
    const uint32_t groups = (c.width + 7) / 8;
    const size_t pitch = size_t{groups} * 32 + 16;
    std::vector<uint8_t> work(pitch * c.lines);
    for (auto& w : work) w = next();
    const ptrdiff_t destinationPitch = static_cast<ptrdiff_t>(4 * c.width + 12);
    std::vector<uint8_t> start(static_cast<size_t>(destinationPitch) * c.lines);
    for (auto& b : start) b = next();
    for (bool plain : {false, true}) {
      std::vector<uint8_t> output(pitch * c.lines), expected = start, fused = start;
      {
        PlainKernels scope;
        if (!plain) MSystem::g_cpuFeatures = scope.saved;
        zriConvertLines(work.data(), output.data(), pitch, c.lines, groups, 4, false);
        writer(expected.data(), destinationPitch, output.data(), pitch, c.width, c.lines);
        zriConvertLinesToBGRA(work.data(), pitch, fused.data(), destinationPitch, c.width, c.lines, alpha);
      }
      ASSERT_EQ(fused, expected) << c.width << "x" << c.lines << " plain " << plain;
    }
  }
  EXPECT_EQ(zriBGRAWriterAlpha(zriGetStoreFunc(3, 32, 4)), 0u);  // R, G, B order
  EXPECT_EQ(zriBGRAWriterAlpha(zriGetStoreFunc(1, 24, 4)), 0u);
  EXPECT_EQ(zriBGRAWriterAlpha(zriGetPreviousStoreFunc(1, 32, 4)), 0u);  // fourth byte left alone
}

TEST(ZRILossyKernels, PredictionModesRoundUp) {
  // Source values: pixel (x, y) = x + 3y in a one-byte image.
  std::vector<uint8_t> src(17 * 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x) src[17 * y + x] = static_cast<uint8_t>(x + 3 * y);
  std::vector<uint8_t> d(16 * 16);
  const int expect[4] = {0, 1, 2, 3};  // (x + 3y) + {0, 1, 2, 3} at (0, 0) after rounding up
  // Mode 1: (0 + 1 + 1) / 2 = 1; mode 2: (0 + 3 + 1) / 2 = 2; mode 3: avg(2, avg(1, 4) = 3) = 3.
  for (uint32_t mode = 0; mode < 4; ++mode) {
    zriPredictSquare(d.data(), 16, src.data(), 17, mode, 1);
    EXPECT_EQ(d[0], expect[mode]) << mode;
  }
}

TEST(ZRILossyDecoder, MacroblockGrids) {
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(17, 17, 3, kZRITransformDCT)), 0);
  EXPECT_EQ(d.Layout().blocksPerRow, 2u);
  EXPECT_EQ(d.Layout().blockRows, 2u);
  ASSERT_EQ(d.Initialize(LossyHeader(17, -17, 3, kZRITransformLOT)), 0);
  EXPECT_EQ(d.Layout().blocksPerRow, 3u);
  EXPECT_EQ(d.Layout().blockRows, 3u);
}

TEST(ZRILossyDecoder, GreyKeyFrameInto8Bits) {
  // 16 x 16 grey, table code 3 (x 4), exponent 0: DC symbol s gives 4s.
  LossyStream s;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  s.macroblocks.push_back(DCMacroblock({100, 50, 25, 120}));
  MGLImageDecoder d;
  d.SetProcessorCount(1);
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(256, 7);
  ASSERT_EQ(Decode(d, s.Build(), Image(16, 16, 2, 8), px), 0);
  const uint8_t want[4] = {Clamp(DCSample(400)), Clamp(DCSample(200)), Clamp(DCSample(100)), Clamp(DCSample(480))};
  EXPECT_EQ(want[0], 100);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(px[16 * y + x], want[(y / 8) * 2 + x / 8]) << x << "," << y;
}

TEST(ZRILossyDecoder, ColourKeyFrameBothSamplings) {
  // One macroblock; channel 0 DC 100 (x 4 = 400), chroma DCs 10 and -8 with
  // table 1 code 1 (x 2).
  for (uint32_t sampling : {kZRISamplingFull, kZRISamplingHalfChroma}) {
    LossyStream s;
    s.sampling = sampling;
    s.channels = 3;
    std::fill(s.tables.begin(), s.tables.begin() + 64, 3);
    std::fill(s.tables.begin() + 64, s.tables.end(), 1);
    if (sampling == kZRISamplingFull)
      s.macroblocks.push_back(DCMacroblock({100, 100, 100, 100, 10, 10, 10, 10, -8, -8, -8, -8}));
    else
      s.macroblocks.push_back(DCMacroblock({100, 100, 100, 100, 10, -8}));
    MGLImageDecoder d;
    ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 3, kZRITransformDCT, sampling)), 0);
    for (uint32_t format : {1u, 3u}) {
      std::vector<uint8_t> px(16 * 16 * 4, 0);
      ASSERT_EQ(Decode(d, s.Build(), Image(16, 16, format, 32), px), 0);
      const int32_t y = DCSample(400), u = DCSample(20), v = DCSample(-16);
      const uint8_t b = Clamp(y + ((7 * u) >> 2)), g = Clamp(y - ((3 * u + 6 * v) >> 3)), r = Clamp(y + ((3 * v) >> 1));
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(px[4 * i], format == 3 ? r : b) << i;
        ASSERT_EQ(px[4 * i + 1], g);
        ASSERT_EQ(px[4 * i + 2], format == 3 ? b : r);
        ASSERT_EQ(px[4 * i + 3], 255);  // no alpha flag
      }
    }
  }
}

TEST(ZRILossyDecoder, AlphaIsUnsignedInLappedHalfChromaKeyFrames) {
  // 4:1:1 with alpha, lapped: 8 x 8 image, 2 x 2 macroblocks. A block of DC
  // only lands one macroblock late; DC 50 x 16 = 800 gives samples of 200,
  // which a signed store would cut to 127.
  LossyStream s;
  s.sampling = kZRISamplingHalfChroma;
  s.channels = 4;
  s.dcDifferences = false;
  std::fill(s.tables.begin(), s.tables.end(), 15);
  for (int m = 0; m < 4; ++m) s.macroblocks.push_back(DCMacroblock({50, 50, 50, 50, 0, 0, 50, 50, 50, 50}));
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(8, 8, 4, kZRITransformLOT, kZRISamplingHalfChroma)), 0);
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  ASSERT_EQ(Decode(d, s.Build(), Image(8, 8, 0x04000001, 32), px), 0);
  ASSERT_EQ(DCSample(800), 200);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(px[4 * i + 3], 200) << i;
    ASSERT_EQ(px[4 * i + 1], 200) << i;  // grey: no chroma
  }
}

TEST(ZRILossyDecoder, LappedProgressLagsOneRow) {
  LossyStream s;
  s.dcDifferences = false;
  for (int m = 0; m < 9; ++m) s.macroblocks.push_back(DCMacroblock({0, 0, 0, 0}));
  RecordingDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(20, 20, 1, kZRITransformLOT)), 0);
  std::vector<uint8_t> px(20 * 20, 1);
  ASSERT_EQ(Decode(d, s.Build(), Image(20, 20, 2, 8), px), 0);
  ASSERT_EQ(d.rects.size(), 2u);  // rows 1 and 2 of three report rows 0 and 1
  EXPECT_EQ(d.rects[0].x, 0);
  EXPECT_EQ(d.rects[0].y, 0);
  EXPECT_EQ(d.rects[0].width, 20);
  EXPECT_EQ(d.rects[0].height, 16);
  EXPECT_EQ(d.rects[1].y, 16);
  EXPECT_EQ(d.rects[1].height, 4);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), 400);
}

TEST(ZRILossyDecoder, DCTProgressPerRowAndStop) {
  LossyStream s;
  for (int m = 0; m < 2; ++m) s.macroblocks.push_back(DCMacroblock({0, 0, 0, 0}));
  RecordingDecoder d;
  d.SetProcessorCount(1);
  ASSERT_EQ(d.Initialize(LossyHeader(10, 20, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(10 * 20, 1);
  ASSERT_EQ(Decode(d, s.Build(), Image(10, 20, 2, 8), px), 0);
  ASSERT_EQ(d.rects.size(), 2u);
  EXPECT_EQ(d.rects[1].y, 16);
  EXPECT_EQ(d.rects[1].height, 4);
}

TEST(ZRILossyDecoder, RefusedStreams) {
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(256, 0);
  LossyStream good;
  good.macroblocks.push_back(DCMacroblock({1, 0, 0, 0}));
  EXPECT_EQ(Decode(d, good.Build(), Image(16, 16, 2, 8), px), 0);
  LossyStream bit = good;
  bit.firstBit = 1;
  EXPECT_EQ(Decode(d, bit.Build(), Image(16, 16, 2, 8), px), 1);
  LossyStream cut = good;
  cut.cutCoefficients = 10;
  std::vector<uint8_t> bytes = cut.Build();
  bytes.resize(bytes.size() > 4 ? bytes.size() - 4 : 0);
  EXPECT_EQ(Decode(d, bytes, Image(16, 16, 2, 8), px), 1);
  std::vector<uint8_t> wrong = good.Build();
  wrong[0] = 41;
  EXPECT_EQ(Decode(d, wrong, Image(16, 16, 2, 8), px), 1);
  // No writer: one channel into 24 or 32 bits, or 16 bits.
  for (uint32_t depth : {16u, 24u, 32u}) {
    std::vector<uint8_t> big(16 * 16 * 4, 0);
    EXPECT_EQ(Decode(d, good.Build(), Image(16, 16, 1, depth), big), 1) << depth;
  }
}

TEST(ZRILossyDecoder, LargerDestinationIsClippedToTheHeader) {
  LossyStream s;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  s.macroblocks.push_back(DCMacroblock({100, 100, 100, 100}));
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(40 * 40, 9);
  ASSERT_EQ(Decode(d, s.Build(), Image(40, 40, 2, 8), px), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(px[40 * y + x], (x < 16 && y < 16) ? 100 : 9) << x << "," << y;
}

// A grey difference frame of one macroblock column: residual DC r per
// macroblock (x 4, then doubled by the conversion).
LossyStream GreyDifference(const std::vector<int8_t>& residuals) {
  LossyStream s;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  for (int8_t r : residuals) s.macroblocks.push_back(DCMacroblock({r, r, r, r}));
  return s;
}

TEST(ZRILossyDecoder, DifferenceWithoutMotionPredictsInPlace) {
  // 16 x 32 grey: residual DC 25 -> 4 x 25 = 100 -> sample 25, doubled 50.
  MGLImageDecoder d;
  d.SetProcessorCount(1);
  ASSERT_EQ(d.Initialize(LossyHeader(16, 32, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(16 * 32);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 97);
  const std::vector<uint8_t> before = px;
  ASSERT_EQ(Decode(d, GreyDifference({25, 0}).Build(), Image(16, 32, 2, 8), px, kZRIDecodeDifference), 0);
  const int32_t add = 2 * DCSample(100);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], i < 256 ? Clamp(before[i] + add) : before[i]) << i;
}

TEST(ZRILossyDecoder, PartialMacroblocksPredictWithinTheImage) {
  // 20 x 20 grey: the right and lower macroblocks' 16 x 16 squares pass the
  // image; reads repeat its edges, so zero residuals keep every pixel.
  LossyStream s = GreyDifference({0, 0, 0, 0});
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(20, 20, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(20 * 20);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 5);
  const std::vector<uint8_t> before = px;
  ASSERT_EQ(Decode(d, s.Build(), Image(20, 20, 2, 8), px, kZRIDecodeDifference), 0);
  EXPECT_EQ(px, before);
}

TEST(ZRILossyDecoder, ForwardReferenceIsTheDestinationBeforeTheFrame) {
  // Macroblock 1 copies from 16 lines up (vector y = -32 half pixels), which
  // macroblock 0 rewrites in the same frame: the old lines are read.
  LossyStream s = GreyDifference({25, 0});
  s.streamFlags = 1;
  s.modes = {1, 1};
  s.vectors = {0, 0, 0, 0, 0, -32, 0, 0};  // second row: difference from the first
  MGLImageDecoder d;
  d.SetProcessorCount(1);
  ASSERT_EQ(d.Initialize(LossyHeader(16, 32, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(16 * 32);
  std::fill(px.begin(), px.begin() + 256, 10);
  std::fill(px.begin() + 256, px.end(), 20);
  ASSERT_EQ(Decode(d, s.Build(), Image(16, 32, 2, 8), px, kZRIDecodeDifference), 0);
  EXPECT_EQ(px[0], 10 + 2 * DCSample(100));
  EXPECT_EQ(px[256], 10);
  EXPECT_EQ(px[511], 10);
}

TEST(ZRILossyDecoder, VectorsAreDifferencesAndFallBackKeepingHalfPixelMode) {
  // 32 x 16 grey, two macroblocks. Reference pixel (x, y) = 4x + y.
  // Macroblock 0: vector x = -1 (a half pixel left) falls back to (0, 0)
  // with mode 1. Macroblock 1: sent +3, restored -1 + 3 = 2 half pixels:
  // one pixel right, which passes the right edge, so it falls back too,
  // with mode 0.
  LossyStream s = GreyDifference({0, 0});
  s.streamFlags = 1;
  s.modes = {1, 1};
  s.vectors = {-1, 0, 0, 0, 3, 0, 0, 0};
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(32, 16, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> px(32 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) px[32 * y + x] = static_cast<uint8_t>(4 * x + y);
  const std::vector<uint8_t> ref = px;
  ASSERT_EQ(Decode(d, s.Build(), Image(32, 16, 2, 8), px, kZRIDecodeDifference), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const int at = 32 * y + x;
      const int want = x < 16 ? (ref[at] + ref[at + 1] + 1) / 2 : ref[at];
      ASSERT_EQ(px[at], want) << x << "," << y;
    }
}

TEST(ZRILossyDecoder, HalfPixelReadsStopAtTheReferenceEdge) {
  // 16 x 16 colour from a separate forward reference exactly 16 x 16: the
  // mode 3 half-pixel step needs column and line 16, which repeat 15.
  LossyStream s;
  s.channels = 3;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  s.macroblocks.push_back(DCMacroblock(std::vector<int8_t>(12, 0)));
  s.streamFlags = 1;
  s.modes = {1};
  s.vectors = {1, 1, 0, 0};
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 3, kZRITransformDCT)), 0);
  std::vector<uint8_t> ref(16 * 16 * 4);
  for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>(i * 7);
  const MirelGL::MGLImageInfo info = Image(16, 16, 1, 32);
  d.SetReferenceImages(&info, ref.data(), nullptr, nullptr);
  std::vector<uint8_t> px(16 * 16 * 4, 0);
  ASSERT_EQ(Decode(d, s.Build(), Image(16, 16, 1, 32), px, kZRIDecodeDifference), 0);
  auto at = [&](int x, int y, int k) { return int{ref[4 * (16 * std::min(y, 15) + std::min(x, 15)) + k]}; };
  auto avg = [](int a, int b) { return (a + b + 1) / 2; };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k) {
        const int want = avg(avg(at(x, y, k), at(x, y + 1, k)), avg(at(x + 1, y, k), at(x + 1, y + 1, k)));
        ASSERT_EQ(px[4 * (16 * y + x) + k], want) << x << "," << y << "," << k;
      }
}

TEST(ZRILossyDecoder, BackwardModesWithAndWithoutBackwardReference) {
  // Two 16 x 16 macroblocks side by side, modes 2 and 255; forward
  // reference all 100, backward all 41.
  LossyStream s = GreyDifference({0, 0});
  s.streamFlags = 1;
  s.modes = {2, 255};
  s.vectors = std::vector<int8_t>(8, 0);
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(32, 16, 1, kZRITransformDCT)), 0);
  std::vector<uint8_t> fwd(32 * 16, 100), bwd(32 * 16, 41);
  const MirelGL::MGLImageInfo info = Image(32, 16, 2, 8);
  std::vector<uint8_t> px(32 * 16, 0);
  d.SetReferenceImages(&info, fwd.data(), nullptr, nullptr);
  ASSERT_EQ(Decode(d, s.Build(), info, px, kZRIDecodeDifference), 0);
  EXPECT_EQ(px[0], 100);  // forward only
  EXPECT_EQ(px[16], 0);   // nothing to predict from
  d.SetReferenceImages(&info, fwd.data(), &info, bwd.data());
  ASSERT_EQ(Decode(d, s.Build(), info, px, kZRIDecodeDifference), 0);
  EXPECT_EQ(px[0], 71);  // (100 + 41 + 1) / 2
  EXPECT_EQ(px[16], 41);
}

TEST(ZRILossyDecoder, ThreeByteReferences) {
  // A colour difference frame into 24 bits, residual DC 25 on channel 0
  // only: every byte gains twice DCSample(100). The destination itself, or
  // a separate 24-bit reference, predicts; a 16-bit reference is refused.
  LossyStream s;
  s.channels = 3;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  s.macroblocks.push_back(DCMacroblock({25, 25, 25, 25, 0, 0, 0, 0, 0, 0, 0, 0}));
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 3, kZRITransformDCT)), 0);
  const MirelGL::MGLImageInfo info = Image(16, 16, 1, 24);
  std::vector<uint8_t> ref(16 * 16 * 3);
  for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>(i % 200);
  const int32_t add = 2 * DCSample(100);
  std::vector<uint8_t> px = ref;
  ASSERT_EQ(Decode(d, s.Build(), info, px, kZRIDecodeDifference), 0);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], Clamp(ref[i] + add)) << i;
  std::vector<uint8_t> other(px.size(), 0);
  d.SetReferenceImages(&info, ref.data(), nullptr, nullptr);
  ASSERT_EQ(Decode(d, s.Build(), info, other, kZRIDecodeDifference), 0);
  EXPECT_EQ(other, px);
  const MirelGL::MGLImageInfo wrong = Image(16, 16, 1, 16);
  d.SetReferenceImages(&wrong, ref.data(), nullptr, nullptr);
  EXPECT_EQ(Decode(d, s.Build(), info, other, kZRIDecodeDifference), 1);
}

TEST(ZRILossyDecoder, InterpolatedCopy) {
  LossyStream s;
  s.channels = 3;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  s.macroblocks.push_back(DCMacroblock(std::vector<int8_t>(12, 0)));
  s.streamFlags = 1;  // motion data in a key frame is read and unused
  s.modes = {1};
  s.vectors = {0, 0, 0, 0};
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(16, 16, 3, kZRITransformDCT)), 0);
  std::vector<uint8_t> target(16 * 16 * 4, 77);
  const MirelGL::MGLImageInfo targetInfo = Image(16, 16, 3, 32);
  std::vector<uint8_t> px(16 * 16 * 4, 0);
  // Without flag 0x800 or stream bit 2 the target is forgotten.
  d.SetInterpolationTarget(&targetInfo, target.data());
  ASSERT_EQ(Decode(d, s.Build(), Image(16, 16, 1, 32), px), 0);
  EXPECT_EQ(target[0], 77);
  d.SetInterpolationTarget(&targetInfo, target.data());
  ASSERT_EQ(Decode(d, s.Build(), Image(16, 16, 1, 32), px, kZRIDecodeInterpolation), 0);
  // A flat image: every pixel equals the decoded one, R and B swapped for
  // the RGB-ordered target.
  EXPECT_EQ(target[0], px[2]);
  EXPECT_EQ(target[2], px[0]);
  EXPECT_EQ(target[4 * 255 + 1], px[1]);
}

TEST(ZRILossyDecoder, LappedFullSamplingCoversTheImage) {
  // Colour lapped, 20 x 20: 3 x 3 macroblocks. A flat image codes as the
  // same DC in every block; the lagging stores fill every pixel with it.
  LossyStream s;
  s.channels = 3;
  s.dcDifferences = false;
  std::fill(s.tables.begin(), s.tables.end(), 3);
  for (int m = 0; m < 9; ++m)
    s.macroblocks.push_back(DCMacroblock({100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0}));
  MGLImageDecoder d;
  ASSERT_EQ(d.Initialize(LossyHeader(20, 20, 3, kZRITransformLOT)), 0);
  std::vector<uint8_t> px(20 * 20 * 3, 3), again(20 * 20 * 3, 250);
  ASSERT_EQ(Decode(d, s.Build(), Image(20, 20, 1, 24), px), 0);
  ASSERT_EQ(Decode(d, s.Build(), Image(20, 20, 1, 24), again), 0);
  EXPECT_EQ(px, again);
  EXPECT_EQ(px, std::vector<uint8_t>(20 * 20 * 3, 100));
}

}  // namespace
