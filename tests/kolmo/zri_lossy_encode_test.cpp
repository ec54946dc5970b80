// Lossy ZRI encoding: quantisation tables and macroblock quantisation,
// gathering (edge repetition, lapped means, 4:1:1 means), rate control and
// the stream the encoder writes, parsed back with the coders.
#include "kolmo/zri_lossy_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/kolmo_transform_helpers.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/zri_lossless_encode.h"
#include "kolmo/zri_lossy_tables.h"
#include "simd/kolmo_forward_transform.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_streams.h"
#include "zsl/zsl_processor.h"

namespace zri_lossy_encode_test {

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

class LossyEncode : public ::testing::Test {
 protected:
  // Runs before each test body, so the transform tables are ready before a State or GreyBlock is
  // built inside that body.
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// Channel counts 1 and 4 give grey and ARGB; any other count falls through to 24-bit RGB. Fields
// not set here stay zero through the empty braces. The blocking degree is 3 because
// RefusalsAndFailures shows Initialize turning down 4.
ZRIImageInfo LossyHeader(int32_t w, int32_t h, uint32_t channels, uint32_t transformation, uint32_t sampling) {
  ZRIImageInfo i{};
  i.version = kZRIPresetVersion;
  i.transformation = transformation;
  i.architecture = kZRIArchitectureGamma;
  i.formatType = channels == 1 ? MirelGL::formatGray : (channels == 4 ? MirelGL::formatARGB : MirelGL::formatRGB);
  i.width = w;
  i.height = h;
  i.bitsPerPixel = channels == 1 ? 8 : (channels == 4 ? 32 : 24);
  i.samplingFlags = sampling;
  i.blockingDegree = 3;
  return i;
}

// Drives the encode state directly, without an MGLImageEncoder. Construction follows the order the
// state needs: the header check fills the layout, Setup takes it, and BeginImage sets the frame's
// flags before the first Gather. The checks are EXPECT since ASSERT returns from its function,
// which a constructor does not allow.
struct State {
  ZRILossyEncodeState s;
  ZRILossyLoader loader = nullptr;
  explicit State(const ZRIImageInfo& header, uint32_t flags = 0) {
    ZRIImageLayout layout{};
    EXPECT_EQ(zriCheckImageHeader(header, &layout), 0);
    EXPECT_EQ(s.Setup(header, layout), 0);
    uint32_t planes = 0;
    loader = zriGetSampleLoader(header.bitsPerPixel, (header.formatType & kZRIFormatAlphaFlag) != 0, &planes);
    s.BeginImage(flags);
  }
  // The line pitch is width times bytes per pixel, so the pixel vector must be packed with no
  // padding between lines. mx and my count macroblocks, not pixels.
  void Gather(const std::vector<uint8_t>& pixels, uint32_t mx, uint32_t my) {
    const uint32_t bpp = s.header.bitsPerPixel / 8;
    s.GatherMacroBlock(pixels.data(), s.header.width * bpp, bpp, s.header.width, s.header.height, loader, mx, my);
  }
};

TEST_F(LossyEncode, QuantizationTableDivisorsAndLimits) {
  ZRILossyEncodeState s;
  s.transformation = kZRITransformDCT;
  IMAGE_ENCODE_PARAMETER p;
  s.MakeQuantizationTables(p, 1.0f);
  // Entry 0: low scale 0.5 with weight 1 -> divisor 2; chroma 0.3 -> 3.
  EXPECT_EQ(s.tables[0].code[0], 1);
  // The code is the divisor less one and the multiplier is 1 / divisor, so code 1 goes with 0.5.
  EXPECT_FLOAT_EQ(s.tables[0].multiplier[0], 0.5f);
  // 1 / 0.3 = 3.33 rounds to divisor 3, stored as 2.
  EXPECT_EQ(s.tables[1].code[0], 2);
  // Entry 8 (a = 1, b = 0, s = 1): o = 0.5 - 0.25 x (1/6)^0.7, weight 1.
  EXPECT_EQ(s.tables[0].code[8], int(std::lround(1.0 / (0.5 - 0.25 * std::pow(1.0 / 6.0, 0.7)))) - 1);
  // Entry 63 (s = 14): o = 0.25, weight 0.5 -> 8.
  EXPECT_EQ(s.tables[0].code[63], 7);
  // Tiny scales would give huge divisors and a scale of 0 would give an infinite one; both must
  // end at 256. A scale of 1000 would give divisors that round to 0; those must end at 1.
  const struct {
    float scale;
    int lowest;
    int highest;
  } cases[] = {{1e-6f, 256, 256}, {0.0f, 256, 256}, {1000.0f, 1, 1}, {1.0f, 1, 256}, {0.01f, 1, 256}};
  for (const auto& c : cases) {
    s.MakeQuantizationTables(p, c.scale);
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 64; ++k) {
        // Storing the divisor less one fits the whole range 1 to 256 into codes 0 to 255.
        const int divisor = s.tables[g].code[k] + 1;
        EXPECT_GE(divisor, c.lowest) << c.scale << " " << k;
        EXPECT_LE(divisor, c.highest) << c.scale << " " << k;
        // The multiplier must be the reciprocal of the divisor after rounding and limiting, not of
        // the exact scale, or it would disagree with the code that goes into the stream.
        EXPECT_FLOAT_EQ(s.tables[g].multiplier[k], 1.0f / float(divisor));
      }
  }
  // The lapped transform sharpens lines 1 to 4: raster 8 (even column,
  // x1.4) is zigzag 2, raster 9 (odd, x1.75) is zigzag 4.
  s.MakeQuantizationTables(p, 1.0f);
  // A copy, not a reference: the next call of MakeQuantizationTables overwrites s.tables.
  const ZRIQuantizationTable dct = s.tables[0];
  s.transformation = kZRITransformLOT;
  s.MakeQuantizationTables(p, 1.0f);
  // The expected value starts from the DCT divisor that is already rounded, so this check and the
  // next are tied to the default parameter scales.
  EXPECT_EQ(s.tables[0].code[2], std::lround(1.0f / (dct.multiplier[2] * 1.4f)) - 1);
  EXPECT_EQ(s.tables[0].code[4], std::lround(1.0f / (dct.multiplier[4] * 1.75f)) - 1);
  // The first and last entries lie outside the sharpened lines, so both transformations must agree
  // on them.
  EXPECT_EQ(s.tables[0].code[0], dct.code[0]);
  EXPECT_EQ(s.tables[0].code[63], dct.code[63]);
}

// The scale halves with every second exponent, and an odd exponent takes two thirds of the scale
// of the even one below it. For example -3 follows -4, whose scale is 4, and 4 x 2/3 = 8/3.
TEST_F(LossyEncode, ExponentScales) {
  const struct {
    int e;
    float scale;
  } cases[] = {{0, 1.0f}, {1, 1.0f / 1.5f}, {2, 0.5f}, {-1, 4.0f / 3.0f}, {-3, 8.0f / 3.0f}, {-4, 4.0f}, {4, 0.25f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(zriExponentScale(c.e), c.scale) << c.e;
}

// One grey DCT macroblock quantised from hand-set coefficients.
struct GreyBlock {
  ZRILossyEncodeState s;
  IMAGE_ENCODE_PARAMETER p;
  // A default member initialiser cannot use the plain parenthesis form, and braces would make a
  // two-element list, hence the spelled-out constructor call.
  std::vector<float> c = std::vector<float>(4 * 64, 0.0f);
  int8_t out[4 * 64];
  // One exponent for each of the two quantisation tables. The second is written even though a grey
  // macroblock has no chroma blocks.
  int8_t e[2];
  GreyBlock() {
    ZRIImageLayout layout{};
    const ZRIImageInfo h = LossyHeader(16, 16, 1, kZRITransformDCT, kZRISamplingFull);
    zriCheckImageHeader(h, &layout);
    s.Setup(h, layout);
    s.BeginImage(0);
    p.lumaLowScale = p.lumaMiddleScale = p.lumaHighScale = 1.0f;  // every divisor 1 (weights aside)
    s.MakeQuantizationTables(p, 1.0f);
  }
  // The flags describe this macroblock alone: 0 is intra, kZRILossyDifference is a residual. The
  // frame's own kind is set by BeginImage. Input is in raster order, output in zigzag order.
  void Run(uint32_t flags = 0) { s.QuantizeMacroBlock(c.data(), out, e, p, flags); }
};

TEST_F(LossyEncode, QuantizeRaisesTheExponentForLargeCoefficients) {
  // The exponent is the lowest one that brings the largest value into the signed byte range. For
  // 400, exponent 3 (scale 1/3) still gives 133, so it goes to 4 (scale 1/4) and 100. For -3000,
  // exponent 8 gives -187.5 and exponent 9 (scale 1/24) gives -125.
  const struct {
    float dc;
    int exponent;
    int value;
  } cases[] = {{100.0f, 0, 100}, {150.0f, 1, 100}, {1000.0f, 6, 125}, {400.0f, 4, 100}, {-3000.0f, 9, -125}};
  for (const auto& c : cases) {
    // A new block for each case, so that no coefficients are carried over from the case before.
    GreyBlock b;
    for (int l = 0; l < 4; ++l) b.c[l * 64] = c.dc;
    b.Run();
    EXPECT_EQ(b.e[0], c.exponent) << c.dc;
    EXPECT_EQ(b.e[1], 0);
    EXPECT_EQ(b.out[0], c.value) << c.dc;
    // Equal DCs: blocks 1 to 3 carry a difference of 0.
    for (int l = 1; l < 4; ++l) EXPECT_EQ(b.out[l * 64], 0);
  }
}

TEST_F(LossyEncode, QuantizeDCDifferencesWrapAndLimitsCut) {
  GreyBlock b;
  b.p.lumaCoefficientLimit = 10;
  // No value exceeds 127, so the exponent stays 0 and the expected numbers below are the plain
  // differences.
  const float dcs[4] = {100, -100, 40, 127};
  for (int l = 0; l < 4; ++l) {
    b.c[l * 64] = dcs[l];
    // With every AC set, a zero from entry 10 on can only come from the coefficient limit.
    for (int k = 1; k < 64; ++k) b.c[l * 64 + k] = 2.0f;  // raster: every AC
  }
  b.Run();
  EXPECT_EQ(b.out[0], 100);
  // -200 does not fit a signed byte and wraps to 56. Adding it back with the same wrap restores
  // the value: 100 + 56 = 156, which is -100 as a signed byte.
  EXPECT_EQ(b.out[64], int8_t(uint8_t(-100 - 100)));
  EXPECT_EQ(b.out[128], 40 - 100);
  // Block 3 is also coded against block 0, not against its neighbour: 127 - 100 = 27, where block
  // 2 as the base would give 87.
  EXPECT_EQ(b.out[192], 27);
  for (int l = 0; l < 4; ++l)
    for (int k = 1; k < 64; ++k) {
      // Weights: entry k = 8a + b has weight (a^2 + b^2) / s^2 <= 1.
      if (k >= 10) { EXPECT_EQ(b.out[l * 64 + k], 0) << l << " " << k; }
    }
  EXPECT_EQ(b.out[1], 2);  // entry 1: a = 0, b = 1, weight 1
}

TEST_F(LossyEncode, IntraMacroblockOfADifferenceFrameGetsMinusThree) {
  GreyBlock b;
  // The frame is a difference frame while Run(0) below marks the macroblock as intra; only this
  // pairing starts from exponent -3.
  b.s.BeginImage(kZRILossyDifference);
  b.c[0] = 3.0f;
  b.Run(0);
  EXPECT_EQ(b.e[0], -3);
  EXPECT_EQ(b.e[1], -3);
  EXPECT_EQ(b.out[0], 8);  // 3 x 8/3
  // Step 4 still raises it: 60 x 8/3 = 160 -> exponent -2 (scale 2).
  b.c[0] = 60.0f;
  b.Run(0);
  EXPECT_EQ(b.e[0], -2);
  EXPECT_EQ(b.out[0], 120);
  // The same coefficients as a residual macroblock start from exponent 0, so 60 stays 60. This
  // also needs the quantiser to leave its input untouched, since c is not filled again.
  b.Run(kZRILossyDifference);
  EXPECT_EQ(b.e[0], 0);
  EXPECT_EQ(b.out[0], 60);
}

TEST_F(LossyEncode, LowPassZeroesSmallEarlyCoefficients) {
  GreyBlock b;
  b.p.lumaLowPass = 3;
  // Large DC, coefficients 1..7 (zigzag) of 1.0: a DC-dominated block
  // lowers L to 2, so the threshold is 1.2 and up.
  for (int l = 0; l < 4; ++l) {
    // 100 is below the level that raises the exponent, so the coefficients of 1.0 meet the
    // threshold at their full size.
    b.c[l * 64] = 100.0f;
    for (int k = 1; k < 8; ++k) b.c[l * 64 + kZRIZigzag[k]] = 1.0f;
  }
  b.p.lumaLowScale = 1.0f;
  b.s.MakeQuantizationTables(b.p, 1.0f);
  b.Run();
  // Entries 3 to 7 would come out as nonzero values without the low pass, because 1.0 is below the
  // threshold of 1.2 but not below the rounding point.
  for (int k = 3; k < 8; ++k) EXPECT_EQ(b.out[k], 0) << k;
  // Entries 1 and 2 have weight 1 and stay.
  EXPECT_EQ(b.out[1], 1);
}

TEST_F(LossyEncode, FlatColourKeepsOnlyDC) {
  // (The lapped transform starts from zero neighbours, so its first blocks
  // are not flat in the transformed domain.)
  for (uint32_t sampling : {kZRISamplingFull, kZRISamplingHalfChroma})
    for (uint32_t transformation : {kZRITransformDCT}) {
      const ZRIImageInfo h = LossyHeader(32, 32, 3, transformation, sampling);
      State st(h);
      std::vector<uint8_t> pixels(32 * 32 * 3);
      for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 40;
        pixels[i + 1] = 150;
        pixels[i + 2] = 220;
      }
      IMAGE_ENCODE_PARAMETER p;
      st.s.MakeQuantizationTables(p, 1.0f);
      // Gather fills work with samples, TransformMacroBlock replaces them in place with
      // coefficients, and the quantiser then reads work. Swapping any two steps would quantise the
      // wrong contents.
      st.Gather(pixels, 0, 0);
      st.s.TransformMacroBlock(0);
      // Room for 16 blocks. Three channels use 12 at full chroma resolution (3 x 4) and 6 at half
      // (4 + 1 + 1).
      int8_t out[16 * 64];
      int8_t e[2];
      st.s.QuantizeMacroBlock(st.s.work.data(), out, e, p, 0);
      // Guards against an encoder that outputs nothing but zeros, which would pass the AC check
      // below.
      bool someDC = false;
      for (uint32_t l = 0; l < st.s.blocks; ++l) {
        someDC |= out[l * 64] != 0;
        for (int k = 1; k < 64; ++k) ASSERT_EQ(out[l * 64 + k], 0) << sampling << " " << transformation << " " << l;
      }
      EXPECT_TRUE(someDC);
    }
}

// The macroblock transform is the shared 8 x 8 DCT times 0.25 to the bit,
// under either processor flag word (its two forms round differently).
TEST_F(LossyEncode, TransformIsTheSharedDCTQuarteredUnderEitherFlagWord) {
  const uint32_t saved = g_qlnProcessorFlags;
  // Both values must give the bits of kolmoFloatDCT8x8 under the same flag word. The two runs are
  // not compared with each other, as the DCT forms may differ in their last bits.
  for (uint32_t flags : {0u, QLN_PROCESSOR_SSE}) {
    g_qlnProcessorFlags = flags;
    State st(LossyHeader(32, 32, 4, kZRITransformDCT, kZRISamplingFull));
    // A fixed seed repeats the same samples on every run. The shift keeps the converted number
    // from being negative, so values run from 0 to just below 300, with fractions in steps of
    // 1/256.
    uint32_t seed = 11;
    for (float& v : st.s.work) {
      seed = seed * 1664525u + 1013904223u;
      v = float(int32_t(seed >> 8) % 300) + float(seed & 255) / 256.0f;
    }
    // Copied before TransformMacroBlock runs, since that works in place. Only the blocks this
    // sampling uses are compared.
    std::vector<float> expected(st.s.work.begin(), st.s.work.begin() + st.s.blocks * 64);
    for (uint32_t l = 0; l < st.s.blocks; ++l) {
      kolmoFloatDCT8x8(&expected[l * 64]);
      for (int i = 0; i < 64; ++i) expected[l * 64 + i] *= 0.25f;
    }
    st.s.TransformMacroBlock(0);
    // Comparing bytes is stricter than ==, which would accept -0 for +0.
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(std::memcmp(&st.s.work[i], &expected[i], sizeof(float)), 0) << flags << " " << i;
  }
  g_qlnProcessorFlags = saved;
}

// The encoder's lane-parallel colour transform is the shared one to the bit.
TEST_F(LossyEncode, ColourTransformLanesMatchTheSharedTransform) {
  std::vector<float> x(300), y(300), z(300);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = float(i % 256);
    // Every other value is shifted down by 128, so the inputs include negative numbers, and the
    // next line adds quarter fractions; whole positive samples alone would hide some rounding
    // differences.
    y[i] = float((i * 7) % 256) - (i % 2 ? 128.0f : 0.0f);
    z[i] = float((i * 13) % 256) + 0.25f * float(i % 4);
  }
  std::vector<float> ex = x, ey = y, ez = z;
  // The conversion overwrites its three arrays, which is why each run below begins from new copies
  // of x, y and z.
  kolmoConvertBGRToYUV(ex.data(), ey.data(), ez.data(), int32_t(x.size()));
  for (bool simd : {false, true}) {
    std::vector<float> gx = x, gy = y, gz = z;
    kolmoConvertBGRToYUVLanes(gx.data(), gy.data(), gz.data(), int32_t(x.size()), simd);
    EXPECT_EQ(std::memcmp(gx.data(), ex.data(), x.size() * 4), 0);
    EXPECT_EQ(std::memcmp(gy.data(), ey.data(), x.size() * 4), 0);
    EXPECT_EQ(std::memcmp(gz.data(), ez.data(), x.size() * 4), 0);
  }
}

TEST_F(LossyEncode, GatheringRepeatsTheLastColumnAndLine) {
  const ZRIImageInfo h = LossyHeader(20, 19, 1, kZRITransformDCT, kZRISamplingFull);
  State st(h);
  std::vector<uint8_t> pixels(20 * 19);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 20; ++x) pixels[y * 20 + x] = uint8_t(x + 20 * y);
  st.Gather(pixels, 1, 1);  // pixels 16..19 x 16..18
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(st.s.work[y * 8 + x], float(uint8_t(16 + std::min(x, 3) + 20 * (16 + std::min(y, 2))))) << x << "," << y;
  // The other three blocks lie outside: zero.
  for (int i = 64; i < 256; ++i) EXPECT_EQ(st.s.work[i], 0.0f) << i;
  // Difference frames gather signed samples.
  State sd(h, kZRILossyDifference);
  // 0xFE is 254 as an unsigned sample and -2 as a signed one, so the expected value shows which
  // way the bytes were read.
  std::vector<uint8_t> residual(20 * 19, 0xFE);
  sd.Gather(residual, 0, 0);
  EXPECT_EQ(sd.s.work[0], -2.0f);
}

TEST_F(LossyEncode, LappedGatheringFillsAbsentPositionsWithMeans) {
  // Half chroma resolution: full-resolution blocks from one block up and
  // left.
  const ZRIImageInfo h = LossyHeader(16, 16, 1, kZRITransformLOT, kZRISamplingHalfChroma);
  State st(h);
  std::vector<uint8_t> pixels(16 * 16);
  // The four blocks have well separated levels near 11, 51, 111 and 151, so a mean taken from the
  // wrong block shows. The (x + y) % 3 ripple keeps real samples apart from their block's mean.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = uint8_t((x < 8 ? 10 : 50) + (y < 8 ? 0 : 100) + (x + y) % 3);
  // The sum is at most 64 x 255 = 16320 and the division is by a power of two, so the float result
  // is exact.
  auto mean = [&](int bx, int by) {
    float s = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s += pixels[(by * 8 + y) * 16 + bx * 8 + x];
    return s / 64.0f;
  };
  // Macroblock (0, 0) codes positions 0, 1, 3 (absent: the mean of 4, the
  // image's top-left block) and 4.
  st.Gather(pixels, 0, 0);
  for (int i = 0; i < 64; ++i) {
    EXPECT_FLOAT_EQ(st.s.work[i], mean(0, 0));
    EXPECT_FLOAT_EQ(st.s.work[64 + i], mean(0, 0));
    EXPECT_FLOAT_EQ(st.s.work[128 + i], mean(0, 0));
  }
  // Positions 0, 1, 3 and 4 fill slots 0 to 3 of work in that order, so position 4 begins at 192.
  // It is in the image and keeps its real samples: 10 here, where its mean is about 11.
  EXPECT_EQ(st.s.work[192], pixels[0]);
  // Macroblock (1, 0): present 3 (block (1, 0)) and 6 (block (1, 1));
  // position 0 takes 3's mean (c + 3), 1 takes 6's (corner rule), 4 takes
  // 3's (r).
  st.Gather(pixels, 1, 0);
  EXPECT_FLOAT_EQ(st.s.work[0], mean(1, 0));
  EXPECT_FLOAT_EQ(st.s.work[64], mean(1, 1));
  EXPECT_EQ(st.s.work[128], pixels[8]);
  EXPECT_FLOAT_EQ(st.s.work[192], mean(1, 0));

  // Full resolution: the macroblock's own blocks; past the right edge
  // positions 4 and 5 take 3's mean (r), 7 and 8 take 6's.
  State full(LossyHeader(16, 16, 1, kZRITransformLOT, kZRISamplingFull));
  full.Gather(pixels, 0, 0);
  EXPECT_EQ(full.s.work[0], pixels[0]);
  EXPECT_EQ(full.s.work[64 + 1], pixels[9]);
  // This macroblock lies wholly to the right of the image, yet it is still gathered, because
  // lapped coding runs one macroblock past the edge. All four slots hold a mean.
  full.Gather(pixels, 1, 0);
  EXPECT_FLOAT_EQ(full.s.work[0], mean(1, 0));
  EXPECT_FLOAT_EQ(full.s.work[64], mean(1, 0));
  EXPECT_FLOAT_EQ(full.s.work[128], mean(1, 1));
  EXPECT_FLOAT_EQ(full.s.work[192], mean(1, 1));
}

TEST_F(LossyEncode, HalfChromaBlocksAreTwoByTwoMeansOfTheConvertedPlanes) {
  const ZRIImageInfo h = LossyHeader(16, 16, 4, kZRITransformDCT, kZRISamplingHalfChroma);
  State st(h);
  std::vector<uint8_t> pixels(16 * 16 * 4);
  // 251 is prime, so the pattern does not repeat in step with the 64-byte lines.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 % 251);
  st.Gather(pixels, 0, 0);
  // Four luma blocks, one U, one V and four alpha blocks; alpha keeps its full resolution.
  ASSERT_EQ(st.s.blocks, 10u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float u = 0, v = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          // Bytes lie in the order blue, green, red, alpha, and each U or V sample covers two
          // pixels by two.
          const uint8_t* px = &pixels[((2 * y + j) * 16 + 2 * x + i) * 4];
          float b = px[0], g = px[1], r = px[2];
          // The conversion is in place: U comes back in the green variable and V in the red one.
          kolmoConvertBGRToYUV(&b, &g, &r, 1);
          u += g;
          v += r;
        }
      // The tolerance allows for float rounding when the four values are converted and added in
      // another order.
      EXPECT_NEAR(st.s.work[4 * 64 + y * 8 + x], u / 4, 1e-3);
      EXPECT_NEAR(st.s.work[5 * 64 + y * 8 + x], v / 4, 1e-3);
    }
  // Alpha blocks 6 to 9 keep the fourth byte.
  EXPECT_EQ(st.s.work[6 * 64 + 9], float(pixels[(1 * 16 + 1) * 4 + 3]));
  // Block 9 is the lower right alpha block, which begins at pixel (8, 8).
  EXPECT_EQ(st.s.work[9 * 64], float(pixels[(8 * 16 + 8) * 4 + 3]));
}

TEST_F(LossyEncode, InterleavingAndIntraFlags) {
  const ZRIImageInfo h = LossyHeader(32, 16, 3, kZRITransformDCT, kZRISamplingHalfChroma);
  State st(h, kZRILossyDifference);
  int8_t blockwise[6 * 64];
  for (int l = 0; l < 6; ++l)
    for (int k = 0; k < 64; ++k) blockwise[l * 64 + k] = int8_t(l * 10 + k % 10);
  int8_t out[6 * 64];
  st.s.Interleave(blockwise, out);
  for (int l = 0; l < 6; ++l)
    for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k * 6 + l], blockwise[l * 64 + k]);
  // Motion data for 2 x 1 macroblocks, the first intra.
  st.s.motion.modes = {kZRIModeIntra, kZRIModeForward};
  // Four vector bytes for each of the two macroblocks.
  st.s.motion.vectors.assign(8, 0);
  st.s.motion.macroblocks = 2;
  // An intra macroblock inside a difference frame gets flags 0, the pairing that makes the
  // quantiser start from exponent -3.
  EXPECT_EQ(st.s.MacroBlockFlags(0), 0u);
  EXPECT_EQ(st.s.MacroBlockFlags(1), kZRILossyDifference);
  // In a key frame the motion data set above no longer counts, whatever its modes say.
  st.s.BeginImage(0);
  EXPECT_EQ(st.s.MacroBlockFlags(0), 0u);
  EXPECT_FALSE(st.s.CarriesMotion());
}

TEST_F(LossyEncode, RateScaleBounds) {
  IMAGE_ENCODE_PARAMETER p;
  // Above the maximum the scale is (max / size)^0.8, about 0.72 for 12000. Below the minimum it is
  // (min / size)^0.85, about 1.8 for 3000. A result of 0 means the size is within the range and
  // nothing is redone; the scale is limited to 0.125 to 32.
  p.maxCodedSize = 8000;
  p.minCodedSize = 6000;
  EXPECT_FLOAT_EQ(ZRILossyEncodeState::RateScale(p, 12000), float(std::pow(8000.0 / 12000.0, 0.8)));
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 7000), 0.0f);
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 8000), 0.0f);
  EXPECT_FLOAT_EQ(ZRILossyEncodeState::RateScale(p, 3000), float(std::pow(2.0, 0.85)));
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 1), 32.0f);
  // A size of 0 cannot be divided by and must give the upper limit.
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 0), 32.0f);
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 100000000), 0.125f);
  p.maxCodedSize = 6000;
  // With equal bounds there is no range to aim for, so even 12000 asks for no change.
  EXPECT_EQ(ZRILossyEncodeState::RateScale(p, 12000), 0.0f);
}

// ---- the encoder's stream ----

class CountingEncoder : public MGLImageEncoder {
 public:
  int calls = 0;
  int32_t stopAt = -1;
  // The old count is compared, so stopAt = 2 ends the third call and leaves calls at 3. The
  // default of -1 matches no count.
  int32_t OnEncodedBlock(uint32_t, uint32_t) override { return calls++ == stopAt ? 7 : 0; }
};

MirelGL::MGLImageInfo InfoOf(const ZRIImageInfo& h) {
  MirelGL::MGLImageInfo i;
  i.format = h.formatType;
  i.depth = h.bitsPerPixel;
  i.width = h.width;
  // A header's height may be negative, while the image description takes its magnitude.
  i.height = h.height < 0 ? -h.height : h.height;
  i.pitchPixel = int32_t(h.bitsPerPixel / 8);
  i.pitchLine = i.width * i.pitchPixel;
  return i;
}

// Without a result pointer a failure is a test failure; with one, the caller judges the value. The
// bytes are taken while the bit stream is still open, so EncodeImage itself must have flushed it.
std::vector<uint8_t> Encode(MGLImageEncoder& e, const ZRIImageInfo& h, const std::vector<uint8_t>& pixels,
                            uint32_t flags = 0, int32_t* result = nullptr) {
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  const int32_t r = e.EncodeImage(InfoOf(h), pixels.data(), &bits, flags);
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  return out.data_;
}

// Values stay between 68 and 194, so the conversion to a byte does not wrap. The phase depends on
// k, which makes the channels differ and gives chroma something to code.
std::vector<uint8_t> Texture(int w, int h, int bpp) {
  std::vector<uint8_t> p(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k)
        p[(size_t(y) * w + x) * bpp + k] = uint8_t(128 + 60 * std::sin(x * 0.3 + k) * std::cos(y * 0.2 - k) + (x * y) % 7);
  return p;
}

TEST_F(LossyEncode, StreamParsesBackWithTheCoders) {
  const ZRIImageInfo h = LossyHeader(40, 24, 3, kZRITransformDCT, kZRISamplingHalfChroma);
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(h), 0);
  const std::vector<uint8_t> stream = Encode(e, h, Texture(40, 24, 3));
  const ZRILossyEncodeState& s = *e.LossyState();
  ASSERT_EQ(s.across * s.down, 3u * 2u);

  MemoryInput in(stream);
  MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  // The reads below must keep the order of writing: header word, one zero bit, Huffman-coded
  // tables, gamma-coded exponents, then coefficients.
  EXPECT_EQ(bits.GetNBits(32), kZRILossyHeaderWord | kZRILossyHeaderDCT);
  EXPECT_EQ(bits.GetABit(), 0);
  MGLHuffmanDecodeContext d(&bits);
  ASSERT_EQ(d.PrepareToDecode(0), 0u);
  AdaptiveHuffmanTree tree;
  // One adaptive tree serves all 128 table codes. Resetting it between the two tables would put it
  // out of step with the encoder.
  tree.Reset();
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 64; ++k) ASSERT_EQ(d.GetHuffmanCode(&tree), s.tables[g].code[k]) << g << " " << k;
  // The qualified name picks the gamma context's own preparation, because the stream changes from
  // Huffman to gamma codes at this point.
  d.MGLGammaDecodeContext::PrepareToDecode();
  // Two exponents for each of the 3 x 2 macroblocks.
  std::vector<int8_t> exponents(12);
  ASSERT_EQ(d.DecodeGammaCodes(exponents.data(), 12), 12u);
  EXPECT_EQ(exponents, std::vector<int8_t>(s.exponents.begin(), s.exponents.begin() + 12));
  std::vector<uint8_t> coefficients(6 * 6 * 64);
  ASSERT_EQ(d.DecodeSymbols(coefficients.data(), uint32_t(coefficients.size())), coefficients.size());
  for (size_t i = 0; i < coefficients.size(); ++i) ASSERT_EQ(int8_t(coefficients[i]), s.quantized[i]) << i;
}

TEST_F(LossyEncode, HeaderWordFlags) {
  // Comparing rows gives the bits: 0x100 for the DCT, 0x40000 for parameter flag 1, 0x10000 for
  // motion data and 0x20000 for a next frame given to the analysis. A difference frame sets the
  // DCT bit even when the header asks for the lapped transform.
  const struct {
    uint32_t transformation;
    uint32_t parameterFlags;
    uint32_t encodeFlags;
    bool analyse;
    bool next;
    uint32_t word;
  } cases[] = {
      {kZRITransformDCT, 0, 0, false, false, 0x28000108},
      {kZRITransformDCT, 1, 0, false, false, 0x28040108},
      {kZRITransformLOT, 0, 0, false, false, 0x28000008},
      {kZRITransformLOT, 0, kZRIEncodeDifference, false, false, 0x28000108},
      {kZRITransformLOT, 0, kZRIEncodeDifference, true, false, 0x28010108},
      {kZRITransformDCT, 0, kZRIEncodeDifference, true, true, 0x28030108},
      {kZRITransformDCT, 0, 0, true, false, 0x28000108},  // a key frame carries no motion data
  };
  for (const auto& c : cases) {
    const ZRIImageInfo h = LossyHeader(32, 32, 3, c.transformation, kZRISamplingHalfChroma);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(h), 0);
    IMAGE_ENCODE_PARAMETER p;
    p.flags = c.parameterFlags;
    e.SetEncodeParameter(p);
    std::vector<uint8_t> pixels = Texture(32, 32, 3);
    if (c.analyse) {
      std::vector<uint8_t> previous = pixels;
      MirelGL::MGLImageBuffer cur, prev;
      cur.info = prev.info = InfoOf(h);
      cur.pixels = pixels.data();
      prev.pixels = previous.data();
      int32_t change = 0;
      // The analysis leaves its motion data in the encoder's state, where the next EncodeImage
      // picks it up, so it must come before Encode.
      ASSERT_EQ(e.AnalyzeDifferentialFrame(&cur, &prev, &change, c.next ? &prev : nullptr), 0);
      EXPECT_TRUE(e.LossyState()->motion.Present());
    }
    const std::vector<uint8_t> stream = Encode(e, h, pixels, c.encodeFlags);
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(uint32_t(stream[0]) << 24 | stream[1] << 16 | stream[2] << 8 | stream[3], c.word);
    // The motion data was consumed.
    EXPECT_FALSE(e.LossyState()->motion.Present());
  }
}

TEST_F(LossyEncode, LappedCodesOneMoreMacroblockEachWay) {
  // For 17 x 17 pixels the DCT needs 2 x 2 macroblocks and the lapped transform 3 x 3. Even 8 x 8
  // pixels, which fit in one macroblock, take 2 x 2 when lapped.
  const struct {
    int w, h;
    uint32_t transformation;
    int calls;
  } cases[] = {{8, 8, kZRITransformLOT, 4}, {17, 17, kZRITransformLOT, 9}, {17, 17, kZRITransformDCT, 4},
               {16, 16, kZRITransformDCT, 1}};
  for (const auto& c : cases) {
    const ZRIImageInfo h = LossyHeader(c.w, c.h, 1, c.transformation, kZRISamplingFull);
    CountingEncoder e;
    ASSERT_EQ(e.Initialize(h), 0);
    Encode(e, h, Texture(c.w, c.h, 1));
    EXPECT_EQ(e.calls, c.calls) << c.w << " " << c.transformation;
  }
  // A difference frame of a lapped header codes with the DCT's count.
  const ZRIImageInfo h = LossyHeader(17, 17, 1, kZRITransformLOT, kZRISamplingFull);
  CountingEncoder e;
  ASSERT_EQ(e.Initialize(h), 0);
  Encode(e, h, Texture(17, 17, 1), kZRIEncodeDifference);
  EXPECT_EQ(e.calls, 4);
}

TEST_F(LossyEncode, RateControlRequantisesWithTheScaledTables) {
  const ZRIImageInfo h = LossyHeader(64, 64, 3, kZRITransformDCT, kZRISamplingHalfChroma);
  const std::vector<uint8_t> pixels = Texture(64, 64, 3);
  MGLImageEncoder plain;
  ASSERT_EQ(plain.Initialize(h), 0);
  const std::vector<uint8_t> free = Encode(plain, h, pixels);
  const ZRILossyEncodeState& ps = *plain.LossyState();
  // Estimated bits turned into bytes. The first pass of the encoders below uses the same tables as
  // this plain run, so this is also the size their rate control starts from.
  const uint64_t estimate =
      MGLGammaEncodeContext::EstimateGammaCodeBits(ps.quantized.data(), uint32_t(ps.quantized.size())) >> 3;

  for (int direction : {-1, 1}) {
    // Downwards, the estimate is twice the maximum and the scale is 0.5^0.8, about 0.57. Upwards,
    // it is half the minimum and the scale is 2^0.85, about 1.8.
    IMAGE_ENCODE_PARAMETER p;
    p.maxCodedSize = int32_t(direction < 0 ? estimate / 2 : estimate * 3);
    p.minCodedSize = int32_t(direction < 0 ? estimate / 4 : estimate * 2);
    MGLImageEncoder e;
    ASSERT_EQ(e.Initialize(h), 0);
    e.SetEncodeParameter(p);
    const std::vector<uint8_t> stream = Encode(e, h, pixels);
    const float scale = ZRILossyEncodeState::RateScale(p, estimate);
    ASSERT_NE(scale, 0.0f);
    ZRILossyEncodeState expected;
    // The transformation must be set before the tables are made, since the lapped one sharpens
    // some entries.
    expected.transformation = kZRITransformDCT;
    expected.MakeQuantizationTables(p, scale);
    const ZRILossyEncodeState& s = *e.LossyState();
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < 64; ++k) EXPECT_EQ(s.tables[g].code[k], expected.tables[g].code[k]);
    if (direction < 0) EXPECT_LT(stream.size(), free.size());
    else EXPECT_GT(stream.size(), free.size());
  }
  // Inside the range nothing is redone: the same stream.
  IMAGE_ENCODE_PARAMETER p;
  p.maxCodedSize = int32_t(estimate + 100);
  p.minCodedSize = int32_t(estimate > 100 ? estimate - 100 : 0);
  MGLImageEncoder e;
  ASSERT_EQ(e.Initialize(h), 0);
  e.SetEncodeParameter(p);
  EXPECT_EQ(Encode(e, h, pixels), free);
}

TEST_F(LossyEncode, RefusalsAndFailures) {
  MGLImageEncoder e;
  ZRIImageInfo h = LossyHeader(32, 32, 3, kZRITransformDCT, kZRISamplingHalfChroma);
  const struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which lets the table hold them.
    void (*change)(ZRIImageInfo*);
  } refused[] = {
      {"architecture -4", [](ZRIImageInfo* i) { i->architecture = kZRIArchitectureHuffman; }},
      {"blocking degree 4", [](ZRIImageInfo* i) { i->blockingDegree = 4; }},
      {"sampling 0x00040202", [](ZRIImageInfo* i) { i->samplingFlags = 0x00040202; }},
      {"transformation 2", [](ZRIImageInfo* i) { i->transformation = 2; }},
  };
  for (const auto& r : refused) {
    // Each case changes a new copy of the good header, so it is refused for that one field alone.
    ZRIImageInfo bad = h;
    r.change(&bad);
    EXPECT_EQ(e.Initialize(bad), 1) << r.name;
  }
  ASSERT_EQ(e.Initialize(h), 0);
  int32_t result = 0;
  // An image of another width; 8-bit pixels for a three-channel header.
  ZRIImageInfo other = h;
  other.width = 31;
  Encode(e, other, Texture(31, 32, 3), 0, &result);
  EXPECT_EQ(result, 1);
  // Only the depth changes; the format still names three channels, so the mismatch with the header
  // is in the bits per pixel.
  ZRIImageInfo grey = h;
  grey.bitsPerPixel = 8;
  Encode(e, grey, Texture(32, 32, 1), 0, &result);
  EXPECT_EQ(result, 1);
  // The callback's value ends the call.
  CountingEncoder c;
  c.stopAt = 2;
  ASSERT_EQ(c.Initialize(h), 0);
  Encode(c, h, Texture(32, 32, 3), 0, &result);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(c.calls, 3);
  // A short write is 1.
  MemoryOutput out(10);
  MGLEncodeBitStream bits(16);
  bits.AttachOutputStream(&out);
  const std::vector<uint8_t> pixels = Texture(32, 32, 3);
  EXPECT_EQ(e.EncodeImage(InfoOf(h), pixels.data(), &bits, 0), 1);
  // Analysis needs a lossy header.
  MGLImageEncoder lossless;
  MirelGL::MGLImageBuffer frame;
  int32_t change = 0;
  EXPECT_EQ(lossless.AnalyzeDifferentialFrame(&frame, &frame, &change), 1);
}

}  // namespace
