/*
 * Checks the byte-table and image filters by working out the expected bytes independently with
 * plain integer formulas. The table tests cover the three kinds of tone table, their level limits
 * and the error return. The image tests fill buffers with seeded noise, run a filter and compare
 * pixel by pixel, under each processor form where the test is a TEST_P. Enlarging and shrinking
 * give different bytes in the SSE form, so their expectations depend on Sse(), while the other
 * filters have one expected result for both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_tone.h"

namespace zgl_tone_test {

// The 0xEE filling shows whether a call wrote the table at all, which the test of a refused kind
// relies on.
std::vector<uint8_t> Table(int32_t level, int32_t kind, int32_t* result = nullptr) {
  std::vector<uint8_t> t(256, 0xEE);
  int32_t r = zglMakeToneTable(t.data(), level, kind);
  if (result) *result = r;
  return t;
}

// A buffer filled with reproducible noise; deleted by the holder.
struct Image {
  // Owned by the Image, which deletes it once in its destructor. Equal sizes, depth, flags and
  // seed give equal noise, and tests use that to get two identical pictures.
  ZGL_IMAGE_INFO* info;
  Image(int32_t w, int32_t h, uint32_t depth, uint32_t flags = 1, uint32_t seed = 1) {
    info = zglCreateImageBuffer(flags, w, h, depth, 0);
    std::mt19937 random(seed);
    for (int32_t i = 0; i < info->imageBytes; ++i) info->pixels[i] = static_cast<uint8_t>(random());
  }
  ~Image() { zglDeleteImageBuffer(info); }
  const uint8_t* Pixel(int32_t x, int32_t y) const { return info->pixels + y * info->pitch + x * info->bitsPerPixel / 8; }
};


TEST(ToneTable, KindsAtTheirLimits) {
  // Levels beyond 256 either way act like the limit, so 300 gives the entry of 256. Kind 2 adds
  // the level and saturates: 250 + 10 gives 255 and 5 - 10 gives 0.
  struct Case {
    int32_t level, kind, index, entry;
  } cases[] = {
      {1, 0, 255, 254},    {1, 0, 0, 0},        {256, 0, 0, 255},    {256, 0, 255, 255}, {300, 0, 0, 255},
      {-128, 0, 255, 127}, {-256, 0, 255, 0},   {-999, 0, 200, 0},   {64, 0, 0, 63},     {0, 1, 0, 127},
      {0, 1, 255, 127},    {-256, 1, 77, 77},   {256, 1, 0, 255},    {256, 1, 200, 55},  {999, 1, 10, 245},
      {-300, 2, 255, 0},   {300, 2, 0, 255},    {10, 2, 250, 255},   {-10, 2, 5, 0},     {-10, 2, 50, 40},
  };
  for (const Case& c : cases) {
    int32_t result = -1;
    EXPECT_EQ(Table(c.level, c.kind, &result)[c.index], c.entry) << c.level << " kind " << c.kind;
    EXPECT_EQ(result, 0);
  }
  // Identity: level 0 of any kind but 1, kind 1 at -256.
  for (auto [level, kind] : {std::pair{0, 0}, {0, 2}, {0, 5}, {-256, 1}}) {
    std::vector<uint8_t> t = Table(level, kind);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i) << level << " kind " << kind;
  }
  std::vector<uint8_t> inverted = Table(256, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(inverted[i], 255 - i);
  int32_t result = 0;
  // Kind 5 is refused here with 1 and the table stays unwritten, yet the loop above accepts it at
  // level 0, where it yields the identity.
  std::vector<uint8_t> untouched = Table(5, 5, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(untouched[0], 0xEE);
}

TEST(ToneTable, AccumulatorRuleForEveryLevel) {
  for (int32_t level = -256; level <= 256; ++level) {
    std::vector<uint8_t> lift = Table(level, 0), ramp = Table(level, 1);
    for (int i = 0; i < 256; ++i) {
      int expected = level > 0 ? ((level - 1) * 256 + i * (256 - level)) >> 8 : level < 0 ? (i * (256 + level)) >> 8 : i;
      ASSERT_EQ(lift[i], expected) << level << " " << i;
      // The sum is unsigned so that a negative total wraps. At level 255 and i = 255 it is 254 x
      // 256 - 255 x 255 = -1, whose second byte makes the expected entry 255, not 0.
      uint32_t a = static_cast<uint32_t>((level >> 1) + 128 - (level >= 0)) * 256 + static_cast<uint32_t>(-level) * i;
      ASSERT_EQ(ramp[i], (a >> 8) & 0xFF) << level << " " << i;
    }
  }
}

class ToneFilterTest : public FormsTest {};

TEST_P(ToneFilterTest, ApplyTablesPerChannelInPlaceAndAcross) {
  uint8_t t[4][256];
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint8_t>(i * (c + 3) + c);
  for (uint32_t depth : {8u, 24u, 32u}) {
    // Both src and copy use the default seed and so start equal. That lets src serve as the record
    // of what copy held before it was filtered in place.
    Image src(5, 3, depth), dst(5, 3, depth, 1, 9), copy(5, 3, depth);
    ASSERT_EQ(zglApplyToneTables(dst.info, src.info, t[0], t[1], t[2], depth == 32 ? t[3] : nullptr), 0);
    ASSERT_EQ(zglApplyToneTables(copy.info, copy.info, t[0], t[1], t[2], depth == 32 ? t[3] : nullptr), 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (uint32_t c = 0; c < depth / 8; ++c) {
          ASSERT_EQ(dst.Pixel(x, y)[c], t[c][src.Pixel(x, y)[c]]) << depth;
          ASSERT_EQ(copy.Pixel(x, y)[c], t[c][src.Pixel(x, y)[c]]) << depth;
        }
  }
  Image a(5, 3, 32), b(5, 4, 32), c16(5, 3, 16), c24(5, 3, 24);
  EXPECT_EQ(zglApplyToneTables(b.info, a.info, t[0], t[1], t[2], t[3]), 1);
  EXPECT_EQ(zglApplyToneTables(c16.info, c16.info, t[0], t[1], t[2], t[3]), 1);
  EXPECT_EQ(zglApplyToneTables(c24.info, a.info, t[0], t[1], t[2], t[3]), 1);  // narrower destination
  EXPECT_EQ(zglApplyToneTables(a.info, a.info, t[0], t[1], t[2], nullptr), 1);
}

TEST_P(ToneFilterTest, ApplyLevelsUsesKindZeroTables) {
  Image src(4, 2, 24), dst(4, 2, 24);
  ASSERT_EQ(zglApplyToneLevels(dst.info, src.info, 0, 100, -100, 999), 0);
  std::vector<uint8_t> t1 = Table(100, 0), t2 = Table(-100, 0);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(dst.Pixel(x, 1)[0], src.Pixel(x, 1)[0]);
    EXPECT_EQ(dst.Pixel(x, 1)[1], t1[src.Pixel(x, 1)[1]]);
    EXPECT_EQ(dst.Pixel(x, 1)[2], t2[src.Pixel(x, 1)[2]]);
  }
}

TEST_P(ToneFilterTest, GreyImageKeepsTheAlphaByte) {
  // A different seed gives dst alpha bytes of its own; with equal noise, a filter that copied the
  // source alpha would go unnoticed.
  Image src(3, 2, 32), dst(3, 2, 32, 1, 7);
  std::vector<uint8_t> alpha;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) alpha.push_back(dst.Pixel(x, y)[3]);
  ASSERT_EQ(zglMakeGreyImage(dst.info, src.info), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* s = src.Pixel(x, y);
      // The weights 3, 2 and 1 add up to 6, and 10922 / 65536 is just under 1/6. Without the added
      // half, white would come to 254.98 and be cut to 254.
      const uint8_t grey = static_cast<uint8_t>(((3 * s[1] + 2 * s[2] + s[0]) * 10922 + 32768) >> 16);
      EXPECT_EQ(dst.Pixel(x, y)[0], grey);
      EXPECT_EQ(dst.Pixel(x, y)[2], grey);
      EXPECT_EQ(dst.Pixel(x, y)[3], alpha[y * 3 + x]);
    }
  Image white(1, 1, 24);
  std::memset(white.info->pixels, 255, 3);
  ASSERT_EQ(zglMakeGreyImage(white.info, white.info), 0);
  EXPECT_EQ(white.Pixel(0, 0)[1], 255);  // (6 x 255 x 10922 + 32768) >> 16
  Image grey16(3, 2, 16), grey24(3, 2, 24);
  EXPECT_EQ(zglMakeGreyImage(grey16.info, grey16.info), 1);
  EXPECT_EQ(zglMakeGreyImage(grey24.info, src.info), 1);
}


// The 2x enlargement by its formula: SIMD forms interpolate 32-bit images.
uint8_t EnlargeExpected(const Image& src, int32_t dw, int32_t dh, bool sse, int32_t x, int32_t y, int c) {
  const int32_t bytes = src.info->bitsPerPixel / 8;
  const bool interp = sse && bytes == 4;
  auto even = [&](int32_t row, int32_t col) -> int {
    const int32_t pairs = dw >> 1;
    const int32_t s = col / 2;
    if (col == dw - 1 && (dw & 1)) return src.Pixel(pairs, row)[c];
    // Only whole groups of four source pixels are blended. For dw = 19 there are 9 pairs, so
    // columns 0 to 15 use the blend, 16 and 17 copy source column 8, and 18 copies column 9.
    // Source column 0 has no left neighbour and is averaged with itself.
    if (interp && s < (pairs & ~3) && col % 2 == 0) {
      int a = src.Pixel(std::max(s - 1, 0), row)[c], b = src.Pixel(s, row)[c];
      return (a + b + 1) >> 1;
    }
    return src.Pixel(s, row)[c];
  };
  if (y % 2 == 0) return static_cast<uint8_t>(even(y / 2, x));
  // An odd row is the rounded average of the rows above and below it. The last row has nothing
  // below, and columns past the last multiple of eight repeat the row above.
  if (y + 1 < dh && interp && x < (dw & ~7)) return static_cast<uint8_t>((even(y / 2, x) + even(y / 2 + 1, x) + 1) >> 1);
  return static_cast<uint8_t>(even(y / 2, x));
}


TEST_P(ToneFilterTest, EnlargeFollowsItsFormsFormula) {
  for (uint32_t depth : {8u, 24u, 32u})
    for (auto [dw, dh] : {std::pair{2, 2}, {19, 7}, {24, 8}, {9, 1}, {1, 1}}) {
      Image src((dw + 1) / 2, (dh + 1) / 2, depth, 1, dw * 31 + dh), dst(dw, dh, depth, 1, 3);
      ASSERT_EQ(zglEnlargeImage2x(dst.info, src.info), 0);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          for (uint32_t c = 0; c < depth / 8; ++c)
            ASSERT_EQ(dst.Pixel(x, y)[c], EnlargeExpected(src, dw, dh, Sse(), x, y, c))
                << depth << " " << dw << "x" << dh << " at " << x << "," << y;
    }
  Image one(1, 1, 32), four(2, 2, 32);
  ASSERT_EQ(zglEnlargeImage2x(four.info, one.info), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(four.Pixel(i % 2, i / 2), one.Pixel(0, 0), 4), 0);
  Image wrong(3, 2, 32), other(2, 2, 24);
  EXPECT_EQ(zglEnlargeImage2x(four.info, wrong.info), 3);
  EXPECT_EQ(zglEnlargeImage2x(four.info, other.info), 3);
}

TEST_P(ToneFilterTest, ShrinkAveragesOrCopiesTheTopLeftPixel) {
  for (uint32_t flags : {1u, 0x2005u})
    for (uint32_t depth : {16u, 32u}) {
      Image src(9, 5, depth, flags), dst(4, 2, depth, flags, 4);  // odd width: the last column is ignored
      ASSERT_EQ(zglShrinkImageHalf(dst.info, src.info), 0);
      const bool average = Sse() && depth == 32 && flags != 0x2005;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
          for (uint32_t c = 0; c < depth / 8; ++c) {
            int expected = src.Pixel(2 * x, 2 * y)[c];
            // The average is cut, not rounded: 1, 1, 1 and 0 give 0.
            if (average)
              expected = (src.Pixel(2 * x, 2 * y)[c] + src.Pixel(2 * x + 1, 2 * y)[c] +
                          src.Pixel(2 * x, 2 * y + 1)[c] + src.Pixel(2 * x + 1, 2 * y + 1)[c]) >> 2;
            ASSERT_EQ(dst.Pixel(x, y)[c], expected) << flags << " " << depth;
          }
    }
  Image src(8, 8, 32), dst(3, 4, 32);
  EXPECT_EQ(zglShrinkImageHalf(dst.info, src.info), 3);
}

INSTANTIATE_FORMS(ToneFilterTest);

}  // namespace zgl_tone_test
