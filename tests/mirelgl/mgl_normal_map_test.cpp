#include "common/mirelgl/mgl_normal_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelgl/mgl_image.h"
#include "tests/mirelgl/image_test_support.h"

namespace mgl_normal_map_test {

using namespace MirelGL;

// An ARGB image whose grey level at (x, y) is level(x, y) in every channel.
template <class Level>
void MakeGreyImage(MGLImage& image, int32_t w, int32_t h, Level level) {
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = uint32_t(level(x, y)) & 0xFF;
      const uint32_t argb = 0xFF000000u | (v << 16) | (v << 8) | v;
      ASSERT_EQ(image.SetPixelARGB(x, y, &argb), 0);
    }
}

uint32_t PixelAt(MGLImage& image, int32_t x, int32_t y) {
  uint32_t argb = 0;
  EXPECT_EQ(image.GetPixelARGB(&argb, x, y), 0);
  return argb;
}

// Single pixels, checked by hand in double precision (no case lies near a
// rounding tie): {c, left, up, factor, pixel}.
TEST(NormalPixel, SlopesGiveTheNormalsBytes) {
  struct Case {
    int32_t c, left, up;
    float factor;
    uint32_t pixel;
  } const cases[] = {
      {128, 128, 128, 1.0f, 0xFF8080FFu},  // flat
      {255, 0, 255, 1.0f, 0xFF2680DAu},    // rising to the right: x negative
      {0, 255, 0, 1.0f, 0xFFDA80DAu},      // falling to the right
      {255, 0, 0, 1.0f, 0xFF3737CAu},      // both ways
      {100, 100, 0, 0.5f, 0xFF8068FDu},    // rising downwards: y negative
      {1, 0, 0, 1.0f, 0xFF8080FFu},        // 127 x n = -0.496 rounds to 0
      {2, 0, 0, 1.0f, 0xFF7F7FFFu},        // -0.992 rounds to -1
      {10, 0, 0, 5.0f, 0xFF6868FAu},
      {200, 0, 0, 5.0f, 0xFF282897u},
      {200, 0, 0, 0.0f, 0xFF8080FFu},      // no height: flat
  };
  for (const Case& c : cases)
    EXPECT_EQ(mglNormalPixelFromHeights(c.c, c.left, c.up, c.factor), c.pixel)
        << c.c << " " << c.left << " " << c.up << " " << c.factor;
}

TEST(NormalPixel, FactorsThatAreNoNumbersGiveValidBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An infinite slope has an infinite length: the quotients are NaN, which
  // counts as 0 (byte 128), never an undefined conversion.
  EXPECT_EQ(mglNormalPixelFromHeights(255, 0, 0, inf), 0xFF808080u);
  EXPECT_EQ(mglNormalPixelFromHeights(255, 0, 0, nan), 0xFF808080u);
  EXPECT_EQ(mglNormalPixelFromHeights(0, 0, 0, nan), 0xFF808080u);  // 0 x NaN
  EXPECT_EQ(mglNormalPixelFromHeights(255, 0, 0, 1e30f), 0xFF808080u);  // squares overflow
}

class NormalMap : public image_test::ImageMemoryTest {};

TEST_F(NormalMap, FlatImagesOfAnyLevelAndFactorArePointingOut) {
  for (const int32_t level : {0, 128, 255})
    for (const float factor : {0.0f, 1.0f, 5.0f}) {
      MGLImage src, dst;
      MakeGreyImage(src, 5, 3, [&](int32_t, int32_t) { return level; });
      ASSERT_EQ(mglMakeNormalMapFromHeight(&dst, &src, factor), 0);
      MGLImageInfo info;
      ASSERT_EQ(dst.GetImageInfo(&info), 0);
      EXPECT_EQ(info.format, formatARGB);
      EXPECT_EQ(info.depth, 32u);
      EXPECT_EQ(info.width, 5);
      EXPECT_EQ(info.height, 3);
      EXPECT_EQ(dst.GetFrameCount(), 1u);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(dst, x, y), 0xFF8080FFu) << level << " " << x << "," << y;
    }
}

TEST_F(NormalMap, ABrightColumnTiltsItsEdgesAndWrapsAround) {
  // Column 3 bright on a dark 8 x 4 image; the last column is bright too,
  // so column 0 (compared with it) falls.
  MGLImage src, dst;
  MakeGreyImage(src, 8, 4, [](int32_t x, int32_t) { return x == 3 || x == 7 ? 200 : 20; });
  ASSERT_EQ(mglMakeNormalMapFromHeight(&dst, &src, 1.0f), 0);
  for (int32_t y = 0; y < 4; ++y) {
    const auto red = [&](int32_t x) { return (PixelAt(dst, x, y) >> 16) & 0xFF; };
    EXPECT_LT(red(3), 128u);
    EXPECT_GT(red(4), 128u);
    EXPECT_EQ(red(2), 128u);
    EXPECT_LT(red(7), 128u);
    EXPECT_GT(red(0), 128u);  // its left neighbour is column 7
    EXPECT_EQ(red(0), red(4));
    EXPECT_EQ(PixelAt(dst, 3, y), mglNormalPixelFromHeights(200, 20, 200, 1.0f));
    EXPECT_EQ((PixelAt(dst, 3, y) >> 8) & 0xFF, 128u);  // no slope along the column
  }
}

TEST_F(NormalMap, ABrightRowTiltsGreenAndRowZeroComparesWithTheLastRow) {
  MGLImage src, dst;
  MakeGreyImage(src, 3, 6, [](int32_t, int32_t y) { return y == 5 ? 250 : 10; });
  ASSERT_EQ(mglMakeNormalMapFromHeight(&dst, &src, 2.0f), 0);
  for (int32_t x = 0; x < 3; ++x) {
    EXPECT_EQ(PixelAt(dst, x, 5), mglNormalPixelFromHeights(250, 250, 10, 2.0f));
    EXPECT_EQ(PixelAt(dst, x, 0), mglNormalPixelFromHeights(10, 10, 250, 2.0f));
    EXPECT_GT((PixelAt(dst, x, 0) >> 8) & 0xFF, 128u);
    EXPECT_EQ(PixelAt(dst, x, 2), 0xFF8080FFu);
  }
}

TEST_F(NormalMap, TheSelectedFrameIsReadThroughTheGreyConversion) {
  // An 8-bit grey source and an ARGB source of equal levels give one map;
  // of a two-frame source only the selected frame counts.
  const auto level = [](int32_t x, int32_t y) { return (x * 37 + y * 91) & 0xFF; };
  MGLImage argb, grey, mapArgb, mapGrey;
  MakeGreyImage(argb, 7, 5, level);
  ASSERT_EQ(grey.CreateImage(7, 5, formatGray, 8, 0), 0);
  ASSERT_EQ(grey.ConvertImage(&argb, 0, 0, nullptr), 0);
  ASSERT_EQ(mglMakeNormalMapFromHeight(&mapArgb, &argb, 1.5f), 0);
  ASSERT_EQ(mglMakeNormalMapFromHeight(&mapGrey, &grey, 1.5f), 0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const int32_t c = level(x, y), l = level((x + 6) % 7, y), u = level(x, (y + 4) % 5);
      EXPECT_EQ(PixelAt(mapArgb, x, y), mglNormalPixelFromHeights(c, l, u, 1.5f)) << x << "," << y;
      EXPECT_EQ(PixelAt(mapGrey, x, y), PixelAt(mapArgb, x, y));
    }

  MGLImage frames, map;
  ASSERT_EQ(frames.CreateImage(4, 4, formatARGB, 32, 0, 2, 100), 0);
  ASSERT_EQ(frames.SelectFrame(1, 0), 0);
  const uint32_t bright = 0xFFFFFFFFu;
  ASSERT_EQ(frames.SetPixelARGB(2, 2, &bright), 0);
  ASSERT_EQ(mglMakeNormalMapFromHeight(&map, &frames, 1.0f), 0);
  EXPECT_EQ(map.GetFrameCount(), 1u);
  EXPECT_NE(PixelAt(map, 2, 2), 0xFF8080FFu);
  ASSERT_EQ(frames.SelectFrame(0, 0), 0);
  ASSERT_EQ(mglMakeNormalMapFromHeight(&map, &frames, 1.0f), 0);
  EXPECT_EQ(PixelAt(map, 2, 2), 0xFF8080FFu);
}

TEST_F(NormalMap, MissingImagesArePlainErrors) {
  MGLImage empty, dst, src;
  MakeGreyImage(src, 2, 2, [](int32_t, int32_t) { return 9; });
  EXPECT_EQ(mglMakeNormalMapFromHeight(nullptr, &src, 1.0f), 3);
  EXPECT_EQ(mglMakeNormalMapFromHeight(&dst, nullptr, 1.0f), 3);
  EXPECT_EQ(mglMakeNormalMapFromHeight(&dst, &empty, 1.0f), 3);
  EXPECT_EQ(mglMakeNormalMapFromHeight(&src, &src, 1.0f), 3);
  EXPECT_EQ(dst.GetFrameCount(), 0u);
  // One pixel: it is its own left and upper neighbour.
  MGLImage one, map;
  MakeGreyImage(one, 1, 1, [](int32_t, int32_t) { return 77; });
  ASSERT_EQ(mglMakeNormalMapFromHeight(&map, &one, 3.0f), 0);
  EXPECT_EQ(PixelAt(map, 0, 0), 0xFF8080FFu);
}

}  // namespace
