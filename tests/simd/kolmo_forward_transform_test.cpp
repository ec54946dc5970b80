// The encoder's lane-parallel forward DCT against the float butterfly
// transform it stands for, in both operation orders, to the bit.
#include "simd/kolmo_forward_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

#include "simd/zsl_float_transforms.h"
#include "zsl/qln_cosine_tables.h"

namespace kolmo_forward_transform_test {

// Rows through the butterfly transform into work (transposed), then work's
// rows back into the block, then the scale: the shared DCT's steps.
void Reference(float* block, float scale, bool sseOrder) {
  float work[64];
  float scratch[64];
  auto transform = sseOrder ? zslFloatButterflyTransformSSE : zslFloatButterflyTransformPlain;
  // The source is read along a row and the output starts at work + y with a stride of 8, so each
  // pass writes row y as column y. Running the same step twice transposes twice, and the
  // coefficients end up in the block's original orientation.
  for (int y = 0; y < 8; ++y) transform(work + y, 8, block + 8 * y, scratch, 3);
  for (int y = 0; y < 8; ++y) transform(block + y, 8, work + 8 * y, scratch, 3);
  // The scale comes last, as one multiplication per coefficient. The scales used below, 0.25 and
  // 1, are powers of two, so short of underflow this step adds no rounding and any differing bit
  // comes from the butterflies.
  for (int i = 0; i < 64; ++i) block[i] *= scale;
}

TEST(KolmoForwardTransform, BlocksMatchTheButterflyTransformToTheBit) {
  qlnInitCosineTables();
  std::mt19937 random(5);
  std::uniform_real_distribution<float> samples(-128.0f, 255.0f);
  std::uniform_real_distribution<float> wide(-1.0e6f, 1.0e6f);
  constexpr uint32_t kBlocks = 40;
  std::vector<float> input(64 * kBlocks);
  for (uint32_t b = 0; b < kBlocks; ++b)
    for (int i = 0; i < 64; ++i) {
      float& v = input[64 * b + i];
      // Blocks 0 to 2 are set patterns, 3 to 9 whole numbers, 10 to 19 fractional samples and 20
      // to 39 values up to a million in size. In block 2 a row has eight samples, so i % 2 depends
      // on the column alone: the stripes are vertical and nothing changes down a column.
      if (b == 0) v = 0.0f;                          // all zero
      else if (b == 1) v = 200.0f;                   // flat
      else if (b == 2) v = (i % 2) ? 255.0f : 0.0f;  // highest frequency
      else if (b < 10) v = float(int(samples(random)));  // byte samples
      else if (b < 20) v = samples(random);
      else v = wide(random);
    }
  for (bool sseOrder : {false, true})
    for (float scale : {0.25f, 1.0f}) {
      // Both sides transform in place, so each combination of order and scale starts from a fresh
      // copy of the input.
      std::vector<float> expected = input;
      for (uint32_t b = 0; b < kBlocks; ++b) Reference(&expected[64 * b], scale, sseOrder);
      std::vector<float> got = input;
      kolmoForwardDCT8x8Blocks(got.data(), kBlocks, scale, sseOrder);
      // Comparing bytes is stricter than ==, which would accept -0 for +0. The flat index splits
      // into block i / 64 and coefficient i % 64, so a failure names its place.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
            << "order " << sseOrder << " block " << i / 64 << " coefficient " << i % 64 << ": " << got[i]
            << " != " << expected[i];
    }
  // The two orders differ in rounding only: a flat block gives only a DC.
  std::vector<float> flat(64, 100.0f);
  // Rounding may leave tiny remainders in the 63 other coefficients, hence a tolerance here
  // instead of the bit comparison above. The DC value itself is not checked at this point.
  kolmoForwardDCT8x8Blocks(flat.data(), 1, 1.0f, false);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(flat[i], 0.0f, 1e-3f) << i;
}

// Bit patterns equal (NaN results included).
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(KolmoForwardTransform, QuantisingMatchesThePlainFormOnEveryKindOfValue) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> values(-400.0f, 400.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ties (x.5 round to even), the limits and beyond, and non-numbers.
  const float special[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 126.5f, 127.5f, -127.5f, -128.5f, -129.0f, 300.0f,
                           -300.0f, 1e30f, -1e30f, inf, -inf, nan, -0.0f, 0.49999997f};
  for (int round = 0; round < 50; ++round) {
    float z[64], m[64];
    for (int k = 0; k < 64; ++k) {
      // Round 0 walks the 19 special values over 64 places. As 19 is odd, a value moves to another
      // lane on each pass: the first one lands at 0, 19, 38 and 57, which are lanes 0, 3, 2 and 1
      // of four. Later rounds use random values.
      z[k] = round == 0 ? special[k % (sizeof special / sizeof *special)] : values(random);
      m[k] = round == 0 ? 1.0f : 1.0f / float(1 + random() % 256);
    }
    // Round 0 keeps both factors at 1 so that ties such as 126.5 reach the rounding unchanged.
    // Later rounds go from 0.5625 to 3.5625, so z, m and s can multiply to about 400 * 1 * 3.5625
    // = 1425, far outside int8_t.
    const float s = round == 0 ? 1.0f : 0.5f + float(round) / 16.0f;
    float plainScaled[64], simdScaled[64];
    int8_t plainOut[64], simdOut[64];
    kolmoQuantizeCoefficients(z, m, s, plainScaled, plainOut, false);
    kolmoQuantizeCoefficients(z, m, s, simdScaled, simdOut, true);
    for (int k = 0; k < 64; ++k) {
      ASSERT_TRUE(SameBits(plainScaled[k], simdScaled[k])) << k;
      ASSERT_EQ(plainOut[k], simdOut[k]) << round << " " << k << " " << plainScaled[k];
      const float v = plainScaled[k];
      // The order matters: clamping precedes the cast because converting a float outside int8_t's
      // range is undefined, and NaN needs its own branch because clamp would hand it through. In
      // the default rounding mode 126.5 gives 126, while 127.5 rounds to 128 and is clamped to
      // 127.
      const int8_t expected = std::isnan(v) ? -128 : int8_t(std::clamp(std::nearbyint(v), -128.0f, 127.0f));
      ASSERT_EQ(plainOut[k], expected) << v;
    }
    for (float start : {0.0f, 50.0f})
      ASSERT_TRUE(SameBits(kolmoLargestScaledCoefficient(z, m, s, start, false),
                           kolmoLargestScaledCoefficient(z, m, s, start, true)))
          << round;
  }
}

TEST(KolmoForwardTransform, ColourTransformAndByteConversionMatchThePlainForms) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> values(-300.0f, 300.0f);
  for (int32_t count : {128, 576, 7, 1}) {
    std::vector<float> x(count), y(count), z(count);
    for (int32_t i = 0; i < count; ++i) {
      // Two of three values are whole numbers and the third keeps its fraction, so exact and
      // inexact arithmetic are mixed within one vector.
      x[i] = i % 3 ? float(int(values(random))) : values(random);
      y[i] = values(random);
      z[i] = float(random() % 256);
    }
    // The conversion overwrites its three arrays, so the plain form gets copies taken before
    // either call.
    std::vector<float> px = x, py = y, pz = z;
    kolmoConvertBGRToYUVLanes(px.data(), py.data(), pz.data(), count, false);
    kolmoConvertBGRToYUVLanes(x.data(), y.data(), z.data(), count, true);
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(SameBits(x[i], px[i])) << i;
      ASSERT_TRUE(SameBits(y[i], py[i])) << i;
      ASSERT_TRUE(SameBits(z[i], pz[i])) << i;
    }
  }
  std::vector<uint8_t> bytes(67);
  // The 67 bytes are 64 and a tail of three. The values set afterwards sit at the sign boundary:
  // 0x80 reads as 128 or -128, 0x7F as 127 either way, and 0xFF as 255 or -1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i == 5 ? 0 : 1));
  bytes[3] = 0x80;
  bytes[4] = 0x7F;
  bytes[6] = 0xFF;
  for (bool signedBytes : {false, true}) {
    std::vector<float> plain(bytes.size()), fast(bytes.size());
    kolmoBytesToFloats(plain.data(), bytes.data(), int32_t(bytes.size()), signedBytes, false);
    kolmoBytesToFloats(fast.data(), bytes.data(), int32_t(bytes.size()), signedBytes, true);
    EXPECT_EQ(plain, fast);
    for (size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(plain[i], signedBytes ? float(int8_t(bytes[i])) : float(bytes[i]));
  }
}

TEST(KolmoForwardTransform, SplitPixelsPutsEachByteInItsPlane) {
  // The line sits at the end of its buffer: nothing past it may be read
  // (AddressSanitizer watches the heap block's end).
  for (uint32_t bpp : {3u, 4u})
    for (uint32_t planes = 1; planes <= bpp; ++planes) {
      std::vector<uint8_t> line(8 * bpp);
      // The multiplier 29 is odd, so the at most 32 bytes all differ, and none of them equals the
      // filler 0xEE. A byte put in the wrong place, or one never written, therefore shows up.
      for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 29 + 7);
      std::vector<uint8_t> out(4 * 64, 0xEE);
      // A skip returns from the test body, so on such a machine the two refusals at the end are
      // not checked either.
      if (!kolmoSplitPixels8(out.data(), 64, line.data(), bpp, planes)) GTEST_SKIP() << "no SSSE3";
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t x = 0; x < 64; ++x)
          ASSERT_EQ(out[c * 64 + x], c < planes && x < 8 ? line[x * bpp + c] : 0xEE) << bpp << " " << c << " " << x;
    }
  uint8_t out[64];
  // Sixteen bytes are fewer than the 24 that eight three-byte pixels take, so the call asking for
  // four planes out of three bytes has to be refused before the line is read.
  const uint8_t line[16] = {};
  EXPECT_FALSE(kolmoSplitPixels8(out, 8, line, 2, 2));
  EXPECT_FALSE(kolmoSplitPixels8(out, 8, line, 3, 4));
}

TEST(KolmoForwardTransform, MagnitudeSumsAddInIndexOrderPerBlock) {
  std::mt19937 random(21);
  std::uniform_real_distribution<float> wide(-3.0e4f, 3.0e4f);
  std::vector<float> blocks(64 * 4);
  // Large and tiny values mixed: a different order would round differently.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = (i % 3 == 0) ? wide(random) * 1e-4f : wide(random);
  for (uint32_t count = 1; count <= 4; ++count) {
    float low[4], high[4];
    kolmoZigzagMagnitudeSums(blocks.data(), count, low, high);
    for (uint32_t b = 0; b < count; ++b) {
      // Index 0 belongs to neither sum; 1 to 27 go into the low one and 28 to 63 into the high
      // one. Float addition is not associative, so a lane form can work on several blocks side by
      // side but cannot split one block's sum into partial sums and still match these bits.
      float m1 = 0.0f, m2 = 0.0f;
      for (int k = 1; k <= 27; ++k) m1 += std::fabs(blocks[64 * b + k]);
      for (int k = 28; k < 64; ++k) m2 += std::fabs(blocks[64 * b + k]);
      EXPECT_TRUE(SameBits(low[b], m1)) << count << " " << b;
      EXPECT_TRUE(SameBits(high[b], m2)) << count << " " << b;
    }
  }
}

TEST(KolmoForwardTransform, InterleavingWritesTheCodedOrderAndNothingPastIt) {
  for (uint32_t blocks = 1; blocks <= 16; ++blocks) {
    std::vector<int8_t> blockwise(64 * blocks);
    for (size_t i = 0; i < blockwise.size(); ++i) blockwise[i] = int8_t(i * 7 + blocks);
    for (bool simd : {false, true}) {
      // Exactly the macroblock's bytes: AddressSanitizer reports a write past them.
      std::vector<int8_t> out(64 * blocks);
      kolmoInterleaveBlocks(out.data(), blockwise.data(), blocks, simd);
      // All blocks' values for one coefficient lie together. With 6 blocks, coefficient 1 of block
      // 2 goes to out[1 * 6 + 2] = out[8] and comes from blockwise[2 * 64 + 1] = blockwise[129].
      for (uint32_t k = 0; k < 64; ++k)
        for (uint32_t l = 0; l < blocks; ++l)
          ASSERT_EQ(out[k * blocks + l], blockwise[l * 64 + k]) << blocks << " " << simd << " " << k << " " << l;
    }
  }
}

TEST(KolmoForwardTransform, HalfResolutionBlockAveragesTwoByTwoSamples) {
  std::mt19937 random(33);
  std::uniform_real_distribution<float> values(-200.0f, 300.0f);
  std::vector<float> quadrantSamples(4 * 64);
  for (float& v : quadrantSamples) v = values(random);
  const float* quadrants[4] = {&quadrantSamples[0], &quadrantSamples[64], &quadrantSamples[128],
                               &quadrantSamples[192]};
  // Sample (x, y) of the 16 x 16 area.
  auto at = [&](int x, int y) { return quadrants[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8]; };
  float plain[64], fast[64];
  kolmoHalfResolutionBlock(plain, quadrants, false);
  kolmoHalfResolutionBlock(fast, quadrants, true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float expected = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4.0f;
      ASSERT_TRUE(SameBits(plain[y * 8 + x], expected)) << x << "," << y;
      ASSERT_TRUE(SameBits(fast[y * 8 + x], expected)) << x << "," << y;
    }
}

}  // namespace
