/*
 * Runs the block steps of a decoder one at a time on a hand-filled KolmoDecoderState:
 * dequantising, the inverse DCT and lapped transform, storing samples into a strip, and lossless
 * restoring. Data meets in the state: the dequantiser fills coefficients, the lapped step reads
 * them with its left and upper states, and the store steps pack them and move stripWrite on.
 * Results are held against worked numbers, a formula recomputed in wide integers, or the output of
 * the plain form. Flag bits 2 and 8, in layoutFlags or as an argument, choose the vector forms,
 * and 0 chooses the plain one. Random input comes from fixed seeds, so a failure repeats.
 */
#include "simd/kolmo_block_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

#include "tests/simd/processor_forms.h"

namespace kolmo_block_kernels_test {

// The scan is the identity, so coefficient k lands at position k unless a test replaces it. The
// two quantiser tables differ on purpose: table 0 rises from 0 to 252 and table 1 falls from 255
// to 192, so using the wrong table for a block changes the result. Strip and lossless pointers are
// left for the caller to set.
std::unique_ptr<KolmoDecoderState> NewState(int blocks, uint32_t format, int channels, uint32_t layoutFlags) {
  auto d = std::make_unique<KolmoDecoderState>();
  d->blockCount = blocks;
  d->formatCode = format;
  d->channelCount = channels;
  d->layoutFlags = layoutFlags;
  for (int k = 0; k < 64; ++k) d->scan[k] = k;
  for (int i = 0; i < 64; ++i) {
    d->baseQuantizers[0][i] = uint8_t(i * 4);
    d->baseQuantizers[1][i] = uint8_t(255 - i);
  }
  return d;
}

// The coefficient bytes are all zero, so only the step table is under test. With v = base + 1, an
// even q scales 8v by a power of two and an odd q adds half again: q = 0 gives 8v and q = 1 gives
// 12v. Low bits drop out for small q: at q = -5, v = 5 gives 5 + 2 = 7. Steps keep 16 bits: at q =
// 12, v = 129 gives 66048, stored as 512.
TEST(Dequantize, StepsFromQuantiserByte) {
  const struct {
    int8_t q;
    uint32_t (*step)(uint32_t v);
  } cases[] = {{0, [](uint32_t v) { return v * 8; }},
               {1, [](uint32_t v) { return v * 12; }},
               {-8, [](uint32_t v) { return v >> 1; }},
               {-5, [](uint32_t v) { return v + (v >> 1); }},
               {12, [](uint32_t v) { return (v << 9) & 0xFFFF; }}};
  for (const auto& c : cases) {
    auto d = NewState(12, KOLMO_FORMAT_FULL_CHROMA, 3, 0);
    std::vector<uint8_t> bytes(64 * 12, 0);
    const int8_t q[2] = {c.q, c.q};
    DequantizeMacroBlock(*d, bytes.data(), q);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(d->dequantizers[0][i], c.step(d->baseQuantizers[0][i] + 1u)) << int(c.q) << " " << i;
      ASSERT_EQ(d->dequantizers[1][i], c.step(d->baseQuantizers[1][i] + 1u)) << int(c.q) << " " << i;
    }
  }
}

// Bytes are interleaved by block: coefficient k of block b is at k * 12 + b. The reversed scan
// separates the two index spaces: the quantiser table is indexed by k, before the scan, while the
// result lands at 63 - k. So k = 5 is looked for at 58, k = 3 at 60 and the DC at 63.
TEST(Dequantize, InterleavedScanDcPredictionAndSaturation) {
  auto d = NewState(12, KOLMO_FORMAT_FULL_CHROMA, 3, 0);
  for (int k = 0; k < 64; ++k) d->scan[k] = 63 - k;
  for (int i = 0; i < 64; ++i) d->baseQuantizers[0][i] = d->baseQuantizers[1][i] = 0;
  d->baseQuantizers[0][5] = 255;  // step 256 x 8 at q = 0 for coefficient 5
  std::vector<uint8_t> bytes(64 * 12, 0);
  // All steps but that of luma coefficient 5 are 8, and the final shift by 3 cancels them, so the
  // DC results are plain sums of bytes. Block 5 holds 6 and adds the 5 of block 4, giving 11.
  for (int b = 0; b < 12; ++b) bytes[b] = uint8_t(b + 1);          // DC bytes
  bytes[5 * 12 + 1] = uint8_t(int8_t(-128));                       // -128 x 2048 >> 3 = -32768
  bytes[5 * 12 + 2] = 16;                                          // 16 x 2048 >> 3 = 4096
  bytes[3 * 12 + 4] = uint8_t(int8_t(-3));                         // chroma: -3 x 8 >> 3
  const int8_t q[2] = {0, 0};
  DequantizeMacroBlock(*d, bytes.data(), q);
  // DC: blocks 1..3 add block 0's, 5..7 add block 4's, 9..11 add block 8's; times 8 >> 3.
  const int dcWant[12] = {1, 3, 4, 5, 5, 11, 12, 13, 9, 19, 20, 21};
  for (int b = 0; b < 12; ++b) EXPECT_EQ(d->coefficients[b][63], dcWant[b]) << b;
  EXPECT_EQ(d->coefficients[1][58], -32768);
  EXPECT_EQ(d->coefficients[2][58], 4096);
  EXPECT_EQ(d->coefficients[4][60], -3);
  // 32768 saturates to 32767.
  bytes[5 * 12 + 3] = 127;
  d->baseQuantizers[0][5] = 255;
  // At q = 0 the largest byte would give 127 x 2048 >> 3 = 32512, which still fits in 16 bits, so
  // reaching the upper limit with this table entry takes q = 1.
  const int8_t q2[2] = {1, 0};  // step 256 x 12 = 3072: 127 x 3072 >> 3 = 48768
  DequantizeMacroBlock(*d, bytes.data(), q2);
  EXPECT_EQ(d->coefficients[3][58], 32767);
}

// The product lands exactly one past the largest 16-bit value, where a wrapped store would turn
// 32768 into -32768. The mirrored byte reaches -32768 itself, which is in range and has to come
// through unchanged.
TEST(Dequantize, ProductOf32768IsStoredAs32767) {
  auto d = NewState(12, KOLMO_FORMAT_FULL_CHROMA, 3, 0);
  d->baseQuantizers[0][1] = 255;  // v = 256; q = 2: step 4096
  std::vector<uint8_t> bytes(64 * 12, 0);
  bytes[1 * 12 + 0] = 64;         // 64 x 4096 >> 3 = 32768
  bytes[1 * 12 + 1] = 192;        // -64: -32768 stays
  const int8_t q[2] = {2, 2};
  DequantizeMacroBlock(*d, bytes.data(), q);
  EXPECT_EQ(d->coefficients[0][1], 32767);
  EXPECT_EQ(d->coefficients[1][1], -32768);
}

// The 6-block vector form multiplies by a step without the factor 8 and does all its shifting
// after the product, while the plain form rounds its step first. The two agree as long as the
// plain step is exact and fits in 16 bits.
TEST(Dequantize, SixBlockFormMeetsPlainExceptWhereStated) {
  for (int q = -12; q <= 14; ++q) {
    auto plain = NewState(6, KOLMO_FORMAT_HALF_CHROMA, 3, 0);
    auto simd = NewState(6, KOLMO_FORMAT_HALF_CHROMA, 3, 0x08);
    std::vector<uint8_t> bytes(64 * 6);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 77 + 3);
    const int8_t qs[2] = {int8_t(q), int8_t(q)};
    DequantizeMacroBlock(*plain, bytes.data(), qs);
    DequantizeMacroBlock(*simd, bytes.data(), qs);
    // The 6-block form against its own formula.
    const int k = q >> 1, shift = std::max(-k, 0) + (q & 1);
    bool same = true;
    for (int b = 0; b < 6; ++b) {
      const int t = b == 4 || b == 5 ? 1 : 0;
      for (int c = 0; c < 64; ++c) {
        const uint16_t step = uint16_t(((simd->baseQuantizers[t][c] + 1u) << std::max(k, 0)) * ((q & 1) ? 3 : 1));
        // The DC is left out of the formula check because prediction from other blocks is added to
        // it; it still takes part in the comparison with the plain form below.
        const int32_t coef = c == 0 ? 0 : int8_t(bytes[c * 6 + b]);
        if (c != 0) {
          ASSERT_EQ(simd->coefficients[b][c], std::clamp((coef * int32_t(step)) >> shift, -32768, 32767))
              << q << " " << b << " " << c;
        }
        same = same && simd->coefficients[b][c] == plain->coefficients[b][c];
      }
    }
    // At q = -5 and from -7 down the plain step loses low bits before the product. From q = 10 up
    // it can pass 16 bits: v = 256 gives 256 x 256 = 65536, which is stored as 0. At q = -6 the
    // step is exactly v, so the forms still agree there.
    const bool expectDiffer = q == -5 || q <= -7 || q >= 10;
    if (!expectDiffer) {
      EXPECT_TRUE(same) << q;
    }
  }
}

// The vector dequantiser (flag 2 or 8) gives the plain values for every
// block count but 6 (whose form of its own is checked above): every
// quantiser byte, random coefficient bytes with -128 and 127, any scan.
TEST(Dequantize, VectorFormMatchesPlainForEveryQuantiser) {
  uint32_t s = 41;
  for (int blocks : {4, 10, 12, 16}) {
    for (int q = -128; q < 128; q += 3) {
      const uint32_t format = blocks == 10 ? KOLMO_FORMAT_HALF_CHROMA : KOLMO_FORMAT_FULL_CHROMA;
      auto plain = NewState(blocks, format, blocks >= 10 ? 4 : 3, 0);
      std::vector<uint8_t> bytes(64 * size_t(blocks));
      for (uint8_t& v : bytes) v = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
      bytes[5] = 0x80;
      bytes[64 + 3] = 0x7F;
      // 29 is odd, so k * 29 + 7 modulo 64 reaches each of the 64 positions once. The scan has to
      // stay a permutation, or some coefficients would be written twice and others not at all.
      for (int k = 0; k < 64; ++k) plain->scan[k] = (k * 29 + 7) & 63;
      for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i) plain->baseQuantizers[t][i] = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
      // The second quantiser mirrors the first and stays within int8_t: -128 pairs with 127. Luma
      // and chroma therefore run with different steps in the same call.
      const int8_t quantizers[2] = {int8_t(q), int8_t(-q - 1)};
      for (uint32_t flags : {0x02u, 0x08u}) {
        // The copy takes over the tables, the scan and the block count, so the two states differ
        // in the form flag and the comparison is about the arithmetic alone.
        auto vector = std::make_unique<KolmoDecoderState>(*plain);
        vector->layoutFlags = flags;
        DequantizeMacroBlock(*plain, bytes.data(), quantizers);
        DequantizeMacroBlock(*vector, bytes.data(), quantizers);
        for (int b = 0; b < blocks; ++b)
          ASSERT_EQ(0, std::memcmp(plain->coefficients[b], vector->coefficients[b], 128))
              << blocks << " q " << q << " block " << b;
      }
    }
  }
}

class InverseDCT : public FormsTest {};

// With only the DC set, the transform has to return a flat block of a quarter of it: k = 10 puts
// in 80 and expects 20 at all 64 positions, within 1 for rounding. The fast flag drops high
// frequencies, which are zero here, so it may not change the answer.
TEST_P(InverseDCT, DcOnlyGivesQuarterEverywhere) {
  for (int k : {1, 10, -37, 500}) {
    for (uint32_t flags : {0u, KOLMO_DECODE_FAST}) {
      int16_t block[64] = {};
      block[0] = int16_t(8 * k);
      zglInverseDCT8x8(block, flags, g_qlnProcessorFlags);
      for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i], 2 * k, 1) << k << " " << i;
    }
  }
}

TEST(InverseDCTForms, FixedPointMatchesFloatAndReference) {
  qlnInitializeLibrary();
  for (int seed = 0; seed < 20; ++seed) {
    int16_t in[64];
    uint32_t s = 99 + seed;
    for (int i = 0; i < 64; ++i) {
      s = s * 1664525u + 1013904223u;
      // The first row stays below 2000 and the rest below 300, all non-negative. A quarter of the
      // sum is then at most (8 x 1999 + 56 x 299) / 4 = 8184, so no output saturates and the
      // unclamped reference can be compared directly.
      in[i] = int16_t(int32_t(s >> 20) % (i < 8 ? 2000 : 300));
    }
    int16_t fixed[64], flt[64];
    std::memcpy(fixed, in, sizeof in);
    std::memcpy(flt, in, sizeof in);
    zglInverseDCT8x8(fixed, 0, 0x08);
    zglInverseDCT8x8(flt, 0, 0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // The reference is the direct double sum, with rows of the input as vertical frequencies.
        // Index 0 gets no factor of 1 / sqrt(2), so the transform under test expects coefficients
        // that already contain that scaling.
        double want = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u)
            want += in[v * 8 + u] * std::cos(M_PI * (2 * y + 1) * v / 16) * std::cos(M_PI * (2 * x + 1) * u / 16);
        want *= 0.25;
        ASSERT_NEAR(flt[y * 8 + x], want, 1.0) << seed;
        ASSERT_NEAR(fixed[y * 8 + x], flt[y * 8 + x], 3) << seed << " " << y << " " << x;
      }
    }
  }
  qlnCloseLibrary();
}

// The fixed-point form by its formula, in 64-bit sums here: two transposing
// passes with the table M (column 0 = 16385), shifts 14 and 16 (16 and 17
// for the lapped transform's scaled form), each result saturated; with the
// fast flag only the 4 x 4 low frequencies. Blocks up to full scale, where
// 32-bit sums would overflow, included.
TEST(InverseDCTForms, FixedPointFollowsItsFormulaExactly) {
  int64_t m[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      m[i][j] = j == 0 ? 16385 : std::lround(16384.0 * std::cos(M_PI * (2 * i + 1) * j / 16.0));
  // Each pass transforms row r of its input and writes it as column r of its output, so the second
  // pass both handles the other direction and restores the orientation. The limit used cuts rows
  // as well as columns. A lone DC of 80 becomes 80 after the shift by 14 and 20 after the shift by
  // 16.
  auto pass = [&](const int16_t* in, int16_t* out, int shift, int used) {
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 8; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < used; ++j) sum += m[i][j] * (r < used ? in[r * 8 + j] : 0);
        out[i * 8 + r] = int16_t(std::clamp<int64_t>(sum >> shift, -32768, 32767));
      }
  };
  uint32_t s = 7;
  for (int seed = 0; seed < 400; ++seed) {
    // The four ranges cycle through full scale, heavy but lower values, ordinary values and small
    // ones, so saturation in either pass and the rounding of small sums both get exercised.
    const int32_t range = seed % 4 == 0 ? 32768 : seed % 4 == 1 ? 24000 : seed % 4 == 2 ? 2000 : 64;
    int16_t in[64];
    for (int i = 0; i < 64; ++i) {
      s = s * 1664525u + 1013904223u;
      in[i] = int16_t(std::clamp<int32_t>(int32_t(s >> 8) % range * ((s & 1) ? 1 : -1), -32768, 32767));
    }
    // The random draw reaches at most 32767 in magnitude, so a coefficient of -32768 enters only
    // through this fill.
    if (seed == 0) std::fill(in, in + 64, int16_t(-32768));
    if (seed == 1) std::fill(in, in + 64, int16_t(32767));
    for (uint32_t fast : {0u, KOLMO_DECODE_FAST}) {
      for (int extra : {0, 2}) {
        for (uint32_t flags : {0x02u, 0x08u}) {
          int16_t want[64], t[64], got[64];
          pass(in, t, 14 + extra, fast ? 4 : 8);
          // The second pass uses all eight columns even with the fast flag, since the first pass
          // has already spread the four low frequencies over all eight positions. Cutting it to
          // four would lose part of the signal.
          pass(t, want, 16 + extra / 2, 8);
          std::memcpy(got, in, sizeof in);
          zglInverseTransform8x8Scaled(got, fast, flags, extra);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(got[i], want[i]) << seed << " fast " << fast << " extra " << extra << " at " << i;
        }
      }
    }
  }
}

INSTANTIATE_FORMS(InverseDCT);

// The parameter is the layoutFlags value: it decides both the byte order inside the strip and
// whether half-resolution chroma is interpolated.
class StoreBlocks : public ::testing::TestWithParam<uint32_t> {};

// Blocks come in fours, one per quadrant of the 16 x 16 macroblock: 0 to 3 luma, 4 to 7 the first
// chroma and 12 to 15 alpha. The ramp b * 100 - 300 + i drives them below, across and above their
// limits, since luma and alpha clamp to 0..255 and chroma to -128..127.
TEST_P(StoreBlocks, FullChromaLayoutAndClamps) {
  const uint32_t flags = GetParam();
  auto d = NewState(16, KOLMO_FORMAT_FULL_CHROMA, 4, flags);
  for (int b = 0; b < 16; ++b)
    for (int i = 0; i < 64; ++i) d->coefficients[b][i] = int16_t(b * 100 - 300 + i);
  // Room for two macroblocks, because the last store below moves on to the second one.
  std::vector<uint8_t> strip(2 * KOLMO_MACROBLOCK_BYTES, 0xEE);
  d->strip = d->stripWrite = strip.data();
  StoreMacroBlock(*d, 0, 0, 0);
  EXPECT_EQ(d->stripWrite, strip.data() + KOLMO_MACROBLOCK_BYTES);
  const bool grouped = (flags & 0x0A) != 0;
  // A row is 64 bytes in both layouts. Plain rows keep the four channels of a pixel together,
  // while grouped rows hold four pixels of one channel, then four of the next. Pixel 6, channel 1
  // is at 6 x 4 + 1 = 25 in the plain row and at 16 + 4 + 2 = 22 in the grouped one.
  auto at = [&](int x, int y, int c) {
    return strip[y * 64 + (grouped ? (x / 4) * 16 + c * 4 + x % 4 : x * 4 + c)];
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // For x = 9, y = 2 this gives sample 17 of quadrant 1: luma is 100 - 300 + 17 = -183 and
      // clamps to 0, chroma block 5 gives 217 and clamps to 127, and alpha block 13 gives 1017 and
      // clamps to 255.
      const int i = (y % 8) * 8 + x % 8, sub = (y / 8) * 2 + x / 8;
      const int luma = (sub) * 100 - 300 + i, cb = (4 + sub) * 100 - 300 + i, alpha = (12 + sub) * 100 - 300 + i;
      ASSERT_EQ(at(x, y, 0), std::clamp(luma, 0, 255));
      ASSERT_EQ(int8_t(at(x, y, 1)), std::clamp(cb, -128, 127));
      ASSERT_EQ(at(x, y, 3), std::clamp(alpha, 0, 255));
    }
  }
  // Difference frames clamp luma signed; lapped-transform macroblocks lag one.
  d->transformKind = KOLMO_TRANSFORM_LOT;
  // With the lapped transform, indices 0 and 3 leave stripWrite where it was, and 1 and 1 move it
  // by one macroblock. Code that counts finished macroblocks by stripWrite depends on this.
  StoreMacroBlock(*d, 0, 3, KOLMO_DECODE_DIFFERENCE);
  EXPECT_EQ(d->stripWrite, strip.data() + KOLMO_MACROBLOCK_BYTES);
  StoreMacroBlock(*d, 1, 1, KOLMO_DECODE_DIFFERENCE);
  EXPECT_EQ(d->stripWrite, strip.data() + 2 * KOLMO_MACROBLOCK_BYTES);
  // The first luma value is -300. As a difference it clamps to -128, where an ordinary frame would
  // store 0. Pixel 0 of channel 0 is the first byte in both layouts.
  EXPECT_EQ(int8_t(strip[KOLMO_MACROBLOCK_BYTES + (grouped ? 0 : 0)]), -128);
}

// Each chroma sample covers 2 x 2 pixels. It is interpolated only when flag 8 is set and the fast
// flag is not; otherwise it is repeated. Flag 2 alone therefore gives grouped bytes with repeated
// chroma.
TEST_P(StoreBlocks, HalfChromaUpsampling) {
  const uint32_t flags = GetParam();
  for (uint32_t decode : {0u, KOLMO_DECODE_FAST}) {
    auto d = NewState(6, KOLMO_FORMAT_HALF_CHROMA, 3, flags);
    for (int i = 0; i < 64; ++i) {
      d->coefficients[4][i] = int16_t((i % 8) * 10 + 10 + (i / 8));  // rows 10, 20, ... plus the row index
      d->coefficients[5][i] = -5;
    }
    std::vector<uint8_t> strip(KOLMO_MACROBLOCK_BYTES, 0);
    d->strip = d->stripWrite = strip.data();
    StoreMacroBlockHalfChroma(*d, 0, 0, decode);
    const bool grouped = (flags & 0x0A) != 0;
    auto cb = [&](int x, int y) { return int8_t(strip[y * 64 + (grouped ? (x / 4) * 16 + 4 + x % 4 : x * 4 + 1)]); };
    const bool interpolating = (flags & 0x08) && decode == 0;
    if (interpolating) {
      EXPECT_EQ(cb(0, 0), 10);
      EXPECT_EQ(cb(1, 0), 10);
      EXPECT_EQ(cb(2, 0), 20);
      // Pixel 3 lies between samples 0 and 1, so it is (10 + 20 + 1) >> 1 = 15. The repeating
      // branch below expects sample 1 itself, 20.
      EXPECT_EQ(cb(3, 0), 15);
      EXPECT_EQ(cb(3, 1), 16);  // rows 0 and 1 (15 and 16 after widening) averaged up
      EXPECT_EQ(cb(0, 15), 17);  // the last row repeats row 7
    } else {
      EXPECT_EQ(cb(0, 0), 10);
      EXPECT_EQ(cb(1, 0), 10);
      EXPECT_EQ(cb(2, 0), 20);
      EXPECT_EQ(cb(3, 0), 20);
      EXPECT_EQ(cb(3, 1), 20);
    }
    // The constant second chroma plane survives either way: rounding up gives (-5 - 5 + 1) >> 1 =
    // -5, because the shift of a negative sum floors.
    EXPECT_EQ(int8_t(strip[grouped ? 8 : 2]), -5);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoreBlocks, ::testing::Values(0u, 0x02u, 0x0Au));

// Holds one 4 x 4 block of three planes, 48 samples, with all the buffers that
// RestoreLosslessBlock works on. The state keeps raw pointers into these vectors, so a test may
// change elements but must not make block, decoded, left or the scans reallocate. The vector upper
// is passed anew in Run.
struct Lossless {
  int b = 4, channels = 3;
  std::vector<uint8_t> block, decoded, left, upper;
  std::vector<int32_t> scans[4];
  std::unique_ptr<KolmoDecoderState> d = std::make_unique<KolmoDecoderState>();
  Lossless() {
    const int total = b * b * channels;
    block.assign(total, 0);
    decoded.resize(total);
    for (int i = 0; i < total; ++i) decoded[i] = uint8_t(i * 7 + 1);
    left.assign(b * channels, 0);
    upper.assign(b * channels, 0);
    for (int t = 0; t < 4; ++t) {
      scans[t].resize(total);
      // Table 0 keeps the decoded order and the other three reverse it, so a test can tell from
      // the block whether the scan bits of the operation code were followed.
      for (int i = 0; i < total; ++i) scans[t][i] = t == 0 ? i : total - 1 - i;
      d->scanOrders[t] = scans[t].data();
    }
    d->losslessBlockSize = b;
    d->samplesPerPlane = b * b;
    d->samplesPerBlock = total;
    d->blockBuffer = block.data();
    d->decodedSamples = decoded.data();
    // The carries hold one byte per row of each plane on the left and one per column of each plane
    // above, 12 of each here.
    d->leftCarry = left.data();
  }
  void Run(uint32_t op) { RestoreLosslessBlock(*d, op, b * channels, upper.data()); }
};

// Code 0x10 selects a reversed scan and no colour or prediction step. The left carry is still
// refreshed with the last sample of each row, while the upper carry stays as it was; it changes
// only when vertical prediction runs, as the test with 0xC0 shows.
TEST(LosslessRestore, CodeZeroOnlyArrangesAndSetsCarries) {
  Lossless l;
  l.upper.assign(12, 9);
  l.Run(0x10);
  const int total = 48;
  for (int i = 0; i < total; ++i) EXPECT_EQ(l.block[total - 1 - i], l.decoded[i]);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(l.left[r], l.block[r * 4 + 3]);
  EXPECT_EQ(l.upper, std::vector<uint8_t>(12, 9));
}

// Bits 2 and 3 of the code name the source plane plus one, with 0 for no operation, and bits 0 and
// 1 choose which of the other two planes receive it. Code 6 adds plane 0 to plane 2 and code 13
// adds plane 2 to plane 0. A source is never a target within one code, so the order of the pairs
// does not matter.
TEST(LosslessRestore, AllColourOperations) {
  // Effects as (target, source) pairs.
  const std::vector<std::pair<int, int>> effects[16] = {
      {}, {}, {}, {}, {}, {{1, 0}}, {{2, 0}}, {{1, 0}, {2, 0}}, {}, {{0, 1}}, {{2, 1}}, {{0, 1}, {2, 1}},
      {}, {{0, 2}}, {{1, 2}}, {{0, 2}, {1, 2}}};
  for (uint32_t op = 0; op < 16; ++op) {
    Lossless l;
    l.Run(op);
    std::vector<uint8_t> want(l.decoded);
    for (auto [t, s] : effects[op])
      for (int i = 0; i < 16; ++i) want[t * 16 + i] = uint8_t(want[t * 16 + i] + want[s * 16 + i]);
    // Additions wrap at 8 bits, and scan table 0 keeps the decoded order, so want can be built
    // straight from decoded.
    EXPECT_EQ(l.block, want) << op;
  }
}

// The order of the two predictions shows in the result because of the carries. Row 0 decodes to 1,
// 8, 15, 22; running sums from the left carry 0 give 1, 9, 24, 46, and adding the upper carry 100
// to 103 gives 101, 110, 126, 149. Adding the upper carry first would make the second sample 210
// instead of 110.
TEST(LosslessRestore, HorizontalAndVerticalPrediction) {
  Lossless l;
  for (int r = 0; r < 12; ++r) l.left[r] = uint8_t(r);
  for (int i = 0; i < 12; ++i) l.upper[i] = uint8_t(100 + i);
  l.Run(0xC0);
  std::vector<uint8_t> want(l.decoded);
  for (int r = 0; r < 12; ++r) {
    uint8_t sum = uint8_t(r);
    for (int x = 0; x < 4; ++x) want[r * 4 + x] = sum = uint8_t(sum + want[r * 4 + x]);
  }
  std::vector<uint8_t> lastRows(12);
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t above = y == 0 ? uint8_t(100 + p * 4 + x) : want[p * 16 + (y - 1) * 4 + x];
        want[p * 16 + y * 4 + x] = uint8_t(want[p * 16 + y * 4 + x] + above);
      }
    // The upper carry for the block below is the last row after both predictions, not the last
    // decoded row.
    for (int x = 0; x < 4; ++x) lastRows[p * 4 + x] = want[p * 16 + 12 + x];
  }
  EXPECT_EQ(l.block, want);
  EXPECT_EQ(l.upper, lastRows);
}

}  // namespace

namespace kolmo_block_kernels_test {

TEST(LappedTransform, ZeroStatesAndZeroBlockStayZero) {
  for (uint32_t flags : {0u, 0x02u, 0x0Au}) {
    int16_t block[64] = {}, left[64] = {}, upper[64] = {};
    zglInverseLOT8x8(block, left, upper, 0, flags);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i] | left[i] | upper[i], 0) << flags;
  }
}

// The pair of rows 2 and 3 leaves a = 4 x 10 + 0 and b = 4 x 10 - 0 in the state, hence 40 in
// both. The indices skipped in the loop, 19 and 27, are those two entries.
TEST(LappedTransform, VerticalStateCarriesEvenRows) {
  // Even rows only: no rotation touches them; the upper state takes a = b = 4 X[r].
  int16_t block[64] = {}, left[64] = {}, upper[64] = {};
  block[2 * 8 + 3] = 10;
  zglInverseLOT8x8(block, left, upper, 0, 0);
  EXPECT_EQ(upper[2 * 8 + 3], 40);
  EXPECT_EQ(upper[3 * 8 + 3], 40);
  for (int i = 0; i < 64; ++i)
    if (i != 19 && i != 27) {
      EXPECT_EQ(upper[i], 0) << i;
    }
}

// Inputs are kept to -512..511 for the block and -128..127 for the states, so saturating and
// wrapping butterflies have to give equal results.
TEST(LappedTransform, PlainAndSimdFormsAgreeClosely) {
  qlnInitializeLibrary();
  uint32_t s = 7;
  for (int trial = 0; trial < 10; ++trial) {
    int16_t block[2][64], left[2][64], upper[2][64];
    for (int i = 0; i < 64; ++i) {
      s = s * 1664525u + 1013904223u;
      block[0][i] = int16_t(int32_t(s >> 22) - 512);
      left[0][i] = int16_t(int32_t(s >> 24) - 128);
      upper[0][i] = int16_t(int32_t((s >> 8) & 0xFF) - 128);
    }
    std::memcpy(block[1], block[0], 128);
    std::memcpy(left[1], left[0], 128);
    std::memcpy(upper[1], upper[0], 128);
    zglInverseLOT8x8(block[0], left[0], upper[0], 0, 0x0A);
    zglInverseLOT8x8(block[1], left[1], upper[1], 0, 0x02);
    for (int i = 0; i < 64; ++i) {
      // Flag 2 alone keeps the plain (wrapping) horizontal butterflies; no overflow here.
      ASSERT_EQ(block[0][i], block[1][i]);
      ASSERT_EQ(left[0][i], left[1][i]);
    }
  }
  qlnCloseLibrary();
}

// The SIMD form's overlap steps by their formula, in 64-bit integers here:
// sums (22237, 24069), (15103, 29081), (7931, 31795), differences with
// 22237 and the plain coefficients; x 16 and x 4 pre-scalings, u1, u2,
// results and vertical butterflies saturated to 16 bits; the horizontal
// butterflies saturated with flag 8 and wrapped with flag 2 alone. The
// inverse transform after them is checked on its own above.
int16_t SatOrWrap(int64_t v, bool saturate) {
  // Out of range, the two modes part: 40000 becomes 32767 when saturated and -25536 when wrapped.
  return saturate ? int16_t(std::clamp<int64_t>(v, -32768, 32767)) : int16_t(uint16_t(uint64_t(v)));
}
// Rotates the four odd entries of a column (stride 8) or row (stride 1) in place, so all inputs
// are read before the first write. u1 feeds u2 and n5, and u2 feeds n1 and n3, so saturation of u1
// spreads into three of the four results.
void RotateFormula(int16_t* x, int stride, int scale, int s1, int s2, int s3) {
  auto sat = [](int64_t v) { return int64_t(SatOrWrap(v, true)); };
  const int64_t x1 = sat(int64_t(x[stride]) * scale), x3 = sat(int64_t(x[3 * stride]) * scale);
  const int64_t x5 = x[5 * stride], x7 = x[7 * stride];
  const int64_t u1 = sat((7931 * x5 + 31795 * x7) >> s1), n7 = (7931 * x7 - 31794 * x5) >> s2;
  const int64_t u2 = sat((15103 * x3 + 29081 * u1) >> 15), n5 = (15103 * u1 - 29080 * x3) >> s3;
  const int64_t n1 = (22237 * x1 + 24069 * u2) >> s3, n3 = (22237 * u2 - 24068 * x1) >> s3;
  x[stride] = SatOrWrap(n1, true);
  x[3 * stride] = SatOrWrap(n3, true);
  x[5 * stride] = SatOrWrap(n5, true);
  x[7 * stride] = SatOrWrap(n7, true);
}
void OverlapFormula(int16_t* block, int16_t* left, int16_t* upper, bool saturateRows) {
  // The pre-scaling by 16 with shifts of 17 leaves a net factor of 4, the same as the x 4 on the
  // even rows below. Entries 5 and 7 are not pre-scaled, so their shifts are 4 smaller, 11 for 15
  // and 13 for 17. A lone 100 in row 1 becomes 22237 x 1600 >> 17 = 271.
  for (int c = 0; c < 8; ++c) RotateFormula(block + c, 8, 16, 11, 13, 17);
  for (int r = 0; r < 8; r += 2)
    for (int c = 0; c < 8; ++c) {
      const int64_t x4 = SatOrWrap(4 * int64_t(block[r * 8 + c]), true), x1 = block[(r + 1) * 8 + c];
      const int16_t a = SatOrWrap(x4 + x1, true), b = SatOrWrap(x4 - x1, true);
      // The old state must be read before a replaces it. Only the even rows of the state are read
      // back; the odd rows receive b, which still has to match because the tests compare the whole
      // state.
      const int64_t old = upper[r * 8 + c];
      upper[r * 8 + c] = a;
      upper[(r + 1) * 8 + c] = b;
      block[r * 8 + c] = SatOrWrap(old + b, true);
      block[(r + 1) * 8 + c] = SatOrWrap(old - b, true);
    }
  // The row rotation works on the output of the vertical butterflies, so it cannot move above
  // them: the upper state has to hold values from before any horizontal step.
  for (int r = 0; r < 8; ++r) RotateFormula(block + r * 8, 1, 1, 15, 15, 15);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; c += 2) {
      int16_t* x = block + r * 8 + c;
      int16_t* l = left + r * 8 + c;
      const int16_t a = SatOrWrap(int64_t(x[0]) + x[1], saturateRows),
                    b = SatOrWrap(int64_t(x[0]) - x[1], saturateRows);
      const int64_t old = l[0];
      l[0] = a;
      l[1] = b;
      // The halved sum or difference of two 16-bit values always fits: the extremes are 65535 >> 1
      // = 32767 and -65535 >> 1 = -32768. The saturation mode therefore matters only for a and b
      // above.
      x[0] = SatOrWrap((old + b) >> 1, saturateRows);
      x[1] = SatOrWrap((old - b) >> 1, saturateRows);
    }
}

TEST(LappedTransform, SimdFormFollowsItsFormulaExactly) {
  uint32_t s = 3;
  // Values are centred on zero: a range of 65536 covers exactly -32768 to 32767, and 300 gives
  // -150 to 149.
  auto next = [&](int32_t range) {
    return int16_t(int32_t((s = s * 1664525u + 1013904223u) >> 8) % range - range / 2);
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t range = trial % 3 == 0 ? 65536 : trial % 3 == 1 ? 4096 : 300;  // full scale saturates
    int16_t block[64], left[64], upper[64];
    for (int i = 0; i < 64; ++i) block[i] = next(range), left[i] = next(range), upper[i] = next(range);
    for (uint32_t flags : {0x02u, 0x0Au}) {
      int16_t b1[64], l1[64], u1[64], b2[64], l2[64], u2[64];
      std::memcpy(b1, block, 128);
      std::memcpy(l1, left, 128);
      std::memcpy(u1, upper, 128);
      std::memcpy(b2, block, 128);
      std::memcpy(l2, left, 128);
      std::memcpy(u2, upper, 128);
      OverlapFormula(b1, l1, u1, flags & 0x08);
      // The overlap formula stops before the inverse transform, so the library's own transform
      // completes it. The 2 selects the shifts 16 and 17 that the lapped form needs; with 0 the
      // results would be too large.
      zglInverseTransform8x8Scaled(b1, 0, flags, 2);
      zglInverseLOT8x8(b2, l2, u2, 0, flags);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(b1[i], b2[i]) << trial << " flags " << flags << " at " << i;
        ASSERT_EQ(l1[i], l2[i]) << trial << " left state " << i;
        ASSERT_EQ(u1[i], u2[i]) << trial << " upper state " << i;
      }
    }
  }
}

// Each block puts b + 1 into an even row with the odd row below it zero, so the state it used ends
// up holding 4 x (b + 1), whatever was there before. That marks which block wrote a state last.
TEST(LappedTransform, BlocksUseTheirStates) {
  auto d = NewState(10, KOLMO_FORMAT_HALF_CHROMA, 4, 0x0A);
  d->transformKind = KOLMO_TRANSFORM_LOT;
  std::vector<int16_t> left(8 * 64, 0), upper(8 * 64, 0);
  d->leftStates = left.data();
  for (int b = 0; b < 10; ++b) d->coefficients[b][2 * 8] = int16_t(b + 1);  // even row 2, column 0
  InverseLOTBlocks(*d, upper.data());
  // Luma block (r, c) uses upper c; chroma 4 and 5 use upper 2 and 3; alpha 6..9 use 4 + c.
  const int upperOf[10] = {0, 1, 0, 1, 2, 3, 4, 5, 4, 5};
  for (int b = 0; b < 10; ++b) {
    // The last block written to a state leaves 4 x its value there.
    int last = b;
    // Blocks that share a state overwrite each other in index order. Upper state 0 serves blocks 0
    // and 2 and ends with 4 x 3 = 12; state 4 serves 6 and 8 and ends with 36.
    for (int o = b + 1; o < 10; ++o)
      if (upperOf[o] == upperOf[b]) last = o;
    EXPECT_EQ(upper[upperOf[b] * 64 + 16], 4 * (last + 1)) << b;
  }
}

}  // namespace

namespace kolmo_block_kernels_test {

// The vector forms (flag 2 or 8) against the plain one: block packing with
// its clamps, and the lossless restore for every operation code at block
// sizes 8 and 16 (the vector steps) and 4 (plain in every form).
TEST(BlockKernelForms, PackingMatchesThePlainClamps) {
  uint32_t s = 3;
  for (uint32_t decode : {0u, KOLMO_DECODE_DIFFERENCE}) {
    for (uint32_t format : {KOLMO_FORMAT_FULL_CHROMA, KOLMO_FORMAT_HALF_CHROMA}) {
      const int blocks = format == KOLMO_FORMAT_FULL_CHROMA ? 16 : 10;
      auto plain = NewState(blocks, format, 4, 0), vector = NewState(blocks, format, 4, 0x08);
      for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < 64; ++i) {
          s = s * 1664525u + 1013904223u;
          const int16_t edge[] = {-32768, 32767, -129, -128, 127, 128, 255, 256, 0, -1};
          // About three values in eight are taken from the limits of the two clamps and of 16
          // bits. The others lie in -350..349 and cross the limits of both the signed and the
          // unsigned clamp.
          plain->coefficients[b][i] = vector->coefficients[b][i] =
              (s >> 28) < 6 ? edge[(s >> 8) % 10] : int16_t(int32_t(s >> 16) % 700 - 350);
        }
      std::vector<uint8_t> a(KOLMO_MACROBLOCK_BYTES), c(KOLMO_MACROBLOCK_BYTES);
      plain->strip = plain->stripWrite = a.data();
      vector->strip = vector->stripWrite = c.data();
      if (format == KOLMO_FORMAT_FULL_CHROMA) {
        StoreMacroBlock(*plain, 0, 0, decode);
        StoreMacroBlock(*vector, 0, 0, decode);
      } else {
        // The fast flag is needed for half-resolution chroma: without it flag 8 interpolates while
        // the plain form repeats samples, and the strips would differ for a reason other than
        // packing.
        StoreMacroBlockHalfChroma(*plain, 0, 0, decode | KOLMO_DECODE_FAST);
        StoreMacroBlockHalfChroma(*vector, 0, 0, decode | KOLMO_DECODE_FAST);
      }
      for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(0, std::memcmp(plain->packed[b], vector->packed[b], 64)) << "block " << b << " decode " << decode;
      // The strips hold the same samples, each in its own layout.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(a[y * 64 + x * 4 + k], c[y * 64 + (x / 4) * 16 + k * 4 + x % 4]) << x << "," << y << " " << k;
    }
  }
}

// Half-resolution chroma with SSE and without the fast flag: even pixels and
// rows are samples, odd ones rounded-up averages of the signed samples to the
// left and above (pixel 1 repeats sample 0, row 15 repeats row 7).
TEST(BlockKernelForms, InterpolatedChromaFollowsItsFormula) {
  auto d = NewState(6, KOLMO_FORMAT_HALF_CHROMA, 3, 0x0A);
  uint32_t s = 11;
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i) d->coefficients[b][i] = int16_t(int32_t((s = s * 1664525u + 1013904223u) >> 24) - 128);
  // This pair tells signed from unsigned averaging: (-128 + 127 + 1) >> 1 = 0, whereas the same
  // bytes averaged as 128 and 127 would give 128, read back as -128.
  d->coefficients[4][0] = -128;
  d->coefficients[4][1] = 127;
  std::vector<uint8_t> strip(KOLMO_MACROBLOCK_BYTES, 0xEE);
  d->strip = d->stripWrite = strip.data();
  StoreMacroBlockHalfChroma(*d, 0, 0, 0);
  auto up = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int c = 0; c < 2; ++c) {
    const int16_t* q = d->coefficients[4 + c];
    auto wide = [&](int j, int x) {
      return x % 2 == 0 ? q[j * 8 + x / 2] : up(q[j * 8 + std::max(x / 2 - 1, 0)], q[j * 8 + x / 2]);
    };
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int j = y / 2;
        // Rows are widened first and then averaged, with rounding up at both steps. Samples 0 and
        // 1 above 0 and 0 give 1 and 0, then 1, where a single rounded average of all four would
        // give 0.
        const int want = y % 2 == 0 || j == 7 ? wide(j, x) : up(wide(j, x), wide(j + 1, x));
        ASSERT_EQ(int8_t(strip[y * 64 + (x / 4) * 16 + (c + 1) * 4 + x % 4]), want) << c << " " << x << "," << y;
      }
  }
}

TEST(BlockKernelForms, LosslessRestoreMatchesPlainForEveryOperation) {
  for (int b : {4, 8, 16}) {
    for (int channels : {3, 4}) {
      const int total = b * b * channels;
      std::vector<int32_t> scans[4];
      for (int t = 0; t < 4; ++t) {
        scans[t].resize(total);
        // Tables 2 and 3 step by 7. None of the block totals, from 48 to 1024, is divisible by 7,
        // so each table is still a permutation and fills the whole block.
        for (int i = 0; i < total; ++i) scans[t][i] = t == 0 ? i : t == 1 ? total - 1 - i : (i * 7 + t) % total;
      }
      uint32_t s = uint32_t(b * 10 + channels);
      for (uint32_t op = 0; op < 256; ++op) {
        std::vector<uint8_t> decoded(total), blockA(total), blockB(total), leftA(b * channels), leftB,
            upA(b * channels), upB;
        for (uint8_t& v : decoded) v = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        for (uint8_t& v : leftA) v = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        for (uint8_t& v : upA) v = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        leftB = leftA;
        upB = upA;
        KolmoDecoderState a, v;
        // The two states share the scans and the decoded samples, which are input only, but have
        // their own block and carries. The carries start out equal, since both are read by the
        // predictions and written back.
        for (KolmoDecoderState* d : {&a, &v}) {
          for (int t = 0; t < 4; ++t) d->scanOrders[t] = scans[t].data();
          d->losslessBlockSize = b;
          d->samplesPerPlane = b * b;
          d->samplesPerBlock = total;
          d->decodedSamples = decoded.data();
        }
        a.blockBuffer = blockA.data();
        a.leftCarry = leftA.data();
        v.blockBuffer = blockB.data();
        v.leftCarry = leftB.data();
        v.layoutFlags = 0x08;
        RestoreLosslessBlock(a, op, b * channels, upA.data());
        RestoreLosslessBlock(v, op, b * channels, upB.data());
        ASSERT_EQ(blockA, blockB) << "b " << b << " op " << op;
        ASSERT_EQ(leftA, leftB) << "b " << b << " op " << op;
        ASSERT_EQ(upA, upB) << "b " << b << " op " << op;
      }
    }
  }
}

}  // namespace

namespace kolmo_block_kernels_test {

// Blocks, states and coefficients at the ends of 16 bits (and every other
// pattern of them) through the transforms in every form and every decode
// flag: no overflow in the plain forms' arithmetic, whatever the values.
TEST(BlockKernelForms, ExtremeCoefficientsInEveryForm) {
  const int16_t ends[] = {-32768, 32767, 0, -1, 1, -32767, 16384, -16384};
  uint32_t s = 9;
  for (int trial = 0; trial < 96; ++trial) {
    int16_t block[64], left[64], upper[64];
    for (int i = 0; i < 64; ++i) {
      s = s * 1664525u + 1013904223u;
      const int pattern = trial % 4;
      // The patterns take turns at putting one operand at its limit: alternating extremes in the
      // block, then a left state of all -32768, then an upper state of all 32767, and in the
      // fourth trial a mixture everywhere.
      block[i] = pattern == 0 ? int16_t(i % 2 ? -32768 : 32767) : ends[(s >> 8) % std::size(ends)];
      left[i] = pattern == 1 ? int16_t(-32768) : ends[(s >> 12) % std::size(ends)];
      upper[i] = pattern == 2 ? int16_t(32767) : ends[(s >> 16) % std::size(ends)];
    }
    for (uint32_t processor : {0u, 0x02u, 0x0Au}) {
      for (uint32_t decode : {0u, KOLMO_DECODE_FAST}) {
        int16_t b[64], l[64], u[64];
        std::memcpy(b, block, 128);
        zglInverseDCT8x8(b, decode, processor);
        std::memcpy(b, block, 128);
        for (int shift : {0, 1, 2, 3}) {
          // The transforms work in place, so the block is loaded again before each call; otherwise
          // later calls would see transformed values instead of the extremes.
          std::memcpy(b, block, 128);
          zglInverseTransform8x8Scaled(b, decode, processor, shift);
        }
        std::memcpy(b, block, 128);
        std::memcpy(l, left, 128);
        std::memcpy(u, upper, 128);
        zglInverseLOT8x8(b, l, u, decode, processor);
      }
    }
  }
}

}  // namespace
