/*
 * Exercises image drawing from single pixels up to whole shapes: raw and ARGB pixel access,
 * copying and blending between images, colouring from grey, antialiased polygon and Bezier fills,
 * and tone tables. Results are read back through GetPixel and compared with values worked out by
 * hand or with the lower-level mgl functions. Calls return 0 on success; in these tests 3 answers
 * unusable arguments or images without a buffer in the copy and create calls, and 1 answers
 * requests that cannot be carried out, such as a pixel outside the image.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "image_test_support.h"


namespace mgl_image_draw_test {
using namespace MirelGL;
using namespace image_test;
using IO = MGLImageObject;
using P = S2DFloatVector;

class ImageDrawTest : public ImageMemoryTest {};

TEST_F(ImageDrawTest, PixelsInsideOnlyAndByDepth) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 3, formatARGB, 32, 0), 0);
  const uint32_t v = 0xA1B2C3D4;
  // Valid x runs from 0 to 3 and valid y from 0 to 2. The tests step just past each edge, then hit
  // the last pixel.
  EXPECT_EQ(image.SetPixel(4, 0, &v), 1);
  EXPECT_EQ(image.SetPixel(-1, 0, &v), 1);
  EXPECT_EQ(image.SetPixel(0, 3, &v), 1);
  EXPECT_EQ(image.SetPixel(3, 2, &v), 0);
  uint32_t out = 0;
  EXPECT_EQ(image.GetPixel(&out, 3, 2), 0);
  EXPECT_EQ(out, v);
  EXPECT_EQ(image.GetPixel(&out, 0, -1), 1);

  // A raw write keeps the low bits that fit the depth, with no colour conversion: 0xA1B2C3D4
  // becomes 0xD4 at 8 bits and 0xC3D4 at 16.
  const struct {
    uint32_t depth;
    uint32_t format;
    uint32_t stored;
  } cases[] = {{8, formatGray, 0xD4}, {16, formatRGB, 0xC3D4}, {24, formatRGB, 0xB2C3D4}, {32, formatRGB, v}};
  for (const auto& c : cases) {
    MGLImage img;
    ASSERT_EQ(img.CreateImage(3, 3, c.format, c.depth, 0), 0);
    EXPECT_EQ(img.SetPixel(1, 1, &v), 0);
    // GetPixel has to fill the whole 32-bit word, with zeros above the pixel's depth, or the
    // comparison would see leftovers from an earlier read.
    EXPECT_EQ(img.GetPixel(&out, 1, 1), 0);
    EXPECT_EQ(out, c.stored) << c.depth;
    // The right-hand neighbour must stay zero, which shows that the write did not spill past its
    // own bytes.
    EXPECT_EQ(img.GetPixel(&out, 2, 1), 0);
    EXPECT_EQ(out, 0u);
  }
  // A 4-bit image can be created, but its pixels are smaller than a byte and SetPixel refuses
  // them.
  MGLImage four;
  ASSERT_EQ(four.CreateImage(4, 4, formatGray, 4, 0), 0);
  EXPECT_EQ(four.SetPixel(0, 0, &v), 1);
}

TEST_F(ImageDrawTest, ARGBPixelsThroughTheFormat) {
  MGLImage grey;
  ASSERT_EQ(grey.CreateImage(2, 2, formatGray, 8, 0), 0);
  const uint32_t white = 0xFFFFFFFF;
  EXPECT_EQ(grey.SetPixelARGB(0, 0, &white), 0);
  uint32_t raw = 0, argb = 0;
  EXPECT_EQ(grey.GetPixel(&raw, 0, 0), 0);
  EXPECT_EQ(raw, 0xFFu);
  // Grey has no alpha of its own, so the ARGB read supplies full opacity.
  EXPECT_EQ(grey.GetPixelARGB(&argb, 0, 0), 0);
  EXPECT_EQ(argb, 0xFFFFFFFFu);

  MGLImage bgr;
  ASSERT_EQ(bgr.CreateImage(2, 2, formatBGR, 24, 0), 0);
  const uint32_t red = 0xFFFF0000;
  EXPECT_EQ(bgr.SetPixelARGB(1, 1, &red), 0);
  EXPECT_EQ(bgr.GetPixel(&raw, 1, 1), 0);
  EXPECT_EQ(raw, 0x0000FFu);  // red first in memory
  EXPECT_EQ(bgr.GetPixelARGB(&argb, 1, 1), 0);
  EXPECT_EQ(argb, red);

  MGLImage empty;
  EXPECT_EQ(empty.SetPixelARGB(0, 0, &red), 1);
  EXPECT_EQ(empty.GetPixelARGB(&argb, 0, 0), 1);
}

TEST_F(ImageDrawTest, LockAndCallUnlocksOnEveryPath) {
  MGLImage dst, src, empty;
  ASSERT_EQ(dst.CreateImage(8, 8, formatARGB, 32, 0), 0);
  ASSERT_EQ(src.CreateImage(4, 4, formatARGB, 32, 0), 0);
  const uint32_t c = 0xFF102030;
  EXPECT_EQ(src.FillImage(&c, nullptr), 0);
  EXPECT_EQ(dst.CopyImage(&empty, 0, 0, nullptr), 3);
  EXPECT_EQ(dst.CopyImage(nullptr, 0, 0, nullptr), 3);
  EXPECT_EQ(empty.CopyImage(&src, 0, 0, nullptr), 3);
  // The 4x4 source lands on x 2 to 5 and y 3 to 6, so (5, 6) is its last pixel and (6, 6) is just
  // outside.
  EXPECT_EQ(dst.CopyImage(&src, 2, 3, nullptr), 0);
  uint32_t out;
  dst.GetPixel(&out, 5, 6);
  EXPECT_EQ(out, c);
  dst.GetPixel(&out, 6, 6);
  EXPECT_EQ(out, 0u);
  // Nothing overlaps: the primitive's code passes through.
  EXPECT_EQ(dst.CopyImage(&src, 100, 0, nullptr), 1);
  // One image as source and destination.
  EXPECT_EQ(dst.BlendAddImage(&dst, 0, 0, nullptr), 0);
  // Counts are read after refused, non-overlapping, successful and self-to-self calls alike. Zero
  // means each lock taken on those paths was given back.
  auto* inner = dst.GetInnerImage();
  auto* srcInner = src.GetInnerImage();
  EXPECT_EQ(inner->GetLockCount(), 0);
  EXPECT_EQ(srcInner->GetLockCount(), 0);
  EXPECT_EQ(dst.MultiplyImageRGBAlpha(), 0);
  uint8_t invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);
  // Pixel (0, 0) lies outside the copied square and is still zero. Inverting red gives 255 - 0 =
  // 0xFF, and the channels with a null table keep their zeros.
  EXPECT_EQ(dst.ApplyToneFilter(invert, nullptr, nullptr, nullptr, nullptr), 0);
  dst.GetPixel(&out, 0, 0);
  EXPECT_EQ(out, 0x00FF0000u);  // the red table on byte 2
  EXPECT_EQ(inner->GetLockCount(), 0);
}

TEST_F(ImageDrawTest, BackgroundAndColourFromGrey) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(3, 1, formatARGB, 32, 0), 0);
  // Alpha 0, full and about half: the first must give the background, the second must stay as it
  // is, and the third must match mglBlendPixel.
  const uint32_t px[3] = {0, 0xFF112233, 0x80404040};
  for (int32_t x = 0; x < 3; ++x) image.SetPixel(x, 0, &px[x]);
  const uint32_t bg = 0xFF0000FF;
  EXPECT_EQ(image.BlendImageBackgroundColor(&bg), 0);
  uint32_t out;
  image.GetPixel(&out, 0, 0);
  EXPECT_EQ(out, bg);
  image.GetPixel(&out, 1, 0);
  EXPECT_EQ(out, 0xFF112233u);
  image.GetPixel(&out, 2, 0);
  EXPECT_EQ(out, mglBlendPixel(bg, px[2]));
  MGLImage grey;
  ASSERT_EQ(grey.CreateImage(2, 2, formatGray, 8, 0), 0);
  EXPECT_EQ(grey.BlendImageBackgroundColor(&bg), 1);

  // The grey level acts as coverage for the given colour. Level 0x80 scales both alpha and the
  // green byte to about 128, so the colour comes out multiplied by its alpha, and level 0 gives a
  // fully clear pixel.
  const uint32_t level = 0x80;
  grey.SetPixel(1, 0, &level);
  MGLImage colour;
  EXPECT_EQ(colour.CreateColorImageFromGrayscale(nullptr, &bg), 3);
  const uint32_t green = 0xFF00FF00;
  EXPECT_EQ(colour.CreateColorImageFromGrayscale(&grey, &green), 0);
  EXPECT_EQ(colour.GetImageSize(), MGLSize(2, 2));
  colour.GetPixel(&out, 0, 0);
  EXPECT_EQ(out, 0u);
  colour.GetPixel(&out, 1, 0);
  EXPECT_NEAR(double((out >> 8) & 0xFF), 128.0, 1.0);
  EXPECT_NEAR(double(out >> 24), 128.0, 1.0);
}

TEST_F(ImageDrawTest, FilledShapesCoverage) {
  MGLImage shape;
  // Starts with values the shape cannot produce, so the check below proves that the call wrote the
  // origin.
  MGLPoint origin(9, 9);
  const P triangle[3] = {{0, 0}, {4, 0}, {0, 4}};
  ASSERT_EQ(shape.CreateFilledPolygonShape(&origin, triangle, 3, 1), 0);
  EXPECT_EQ(origin, MGLPoint(0, 0));
  EXPECT_EQ(shape.GetImageSize(), MGLSize(5, 5));
  EXPECT_EQ(shape.GetImageFormat(), formatGray);
  uint32_t out;
  shape.GetPixel(&out, 4, 4);
  EXPECT_EQ(out, 0u);
  // Wholly inside (x + y <= 2): all 64 samples set.
  for (const MGLPoint& p : {MGLPoint(0, 0), MGLPoint(2, 0), MGLPoint(1, 1), MGLPoint(0, 2)}) {
    shape.GetPixel(&out, p.x, p.y);
    EXPECT_EQ(out, 255u) << p.x << "," << p.y;
  }
  // Cut by the diagonal: about half.
  shape.GetPixel(&out, 1, 2);
  EXPECT_GT(out, 64u);
  EXPECT_LT(out, 192u);
  shape.GetPixel(&out, 3, 3);
  EXPECT_EQ(out, 0u);

  // Grid 4: the origin snaps down to multiples of 4.
  const P moved[4] = {{5.5f, 6.5f}, {9.5f, 6.5f}, {9.5f, 9.5f}, {5.5f, 9.5f}};
  ASSERT_EQ(shape.CreateFilledPolygonShape(&origin, moved, 4, 4), 0);
  EXPECT_EQ(origin, MGLPoint(4, 4));
  EXPECT_EQ(shape.GetImageSize(), MGLSize(6, 6));  // rint(6.5), to even
  shape.GetPixel(&out, 3, 3);
  EXPECT_EQ(out, 255u);
  // Covers x from 5 to 6 in shape coordinates, and the left edge at 5.5 halves it: 255 / 2 is
  // about 128.
  shape.GetPixel(&out, 1, 3);
  EXPECT_NEAR(double(out), 128.0, 1.0);

  // A closed Bezier path: a disc of radius 8 covers about 201 pixels.
  const float r = 8.0f, k = 0.5523f * r, cx = 10, cy = 10;
  const P disc[13] = {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}, {cx - k, cy + r},
                      {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r},
                      {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}};
  ASSERT_EQ(shape.CreateFilledBezierShape(&origin, disc, 13, 1), 0);
  EXPECT_EQ(origin, MGLPoint(2, 2));
  // Adding up coverage as fractions of a pixel gives the area of the shape, whatever the
  // individual edge pixels hold.
  double sum = 0;
  const MGLSize size = shape.GetImageSize();
  for (int32_t y = 0; y < size.h; ++y)
    for (int32_t x = 0; x < size.w; ++x) {
      shape.GetPixel(&out, x, y);
      sum += out / 255.0;
    }
  EXPECT_NEAR(sum, 3.14159265 * r * r, 2.0);
}

TEST_F(ImageDrawTest, ShapeArgumentsFromScripts) {
  MGLImage shape;
  MGLPoint origin;
  const P two[2] = {{0, 0}, {1, 1}};
  const P tri[3] = {{0, 0}, {4, 0}, {0, 4}};
  const P nan[3] = {{0, 0}, {std::nanf(""), 0}, {0, 4}};
  const P huge[3] = {{0, 0}, {5000, 0}, {0, 4}};
  // A small triangle, but placed below -2147483648, the lowest 32-bit integer. Size checks alone
  // would not be enough to refuse it.
  const P far[3] = {{-3e9f, 0}, {-3e9f + 4, 0}, {-3e9f, 4}};
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, two, 2, 1), 3);
  // The grid is the step that the origin snaps to, so zero and negative steps are refused.
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, tri, 3, 0), 3);
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, tri, 3, -4), 3);
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, nan, 3, 1), 3);
  EXPECT_EQ(shape.CreateFilledBezierShape(&origin, huge, 3, 1), 3);  // 8 W past the side limit
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, far, 3, 1), 3);
  EXPECT_EQ(shape.CreateFilledPolygonShape(&origin, nullptr, 3, 1), 3);
}

TEST_F(ImageDrawTest, ToneMakersAndMissingPlatformParts) {
  uint8_t table[256], expected[256];
  MGLImageObject::MakeMultipleTone(table, 2.0f);
  // Doubling takes 100 to 200, while 200 would reach 400 and is held at 255.
  EXPECT_EQ(table[100], 200);
  EXPECT_EQ(table[200], 255);
  MGLImageObject::MakeMultipleTone(table, 1000.0f);  // capped at 65,536
  EXPECT_EQ(table[1], 255);
  MGLImageObject::MakeMultipleTone(table, -1.0f);
  EXPECT_EQ(table[255], 0);
  MGLImageObject::MakeBrightnessTone(table, 5.0f);  // capped at 256
  mglMakeBrightnessTone(expected, 256);
  EXPECT_EQ(std::memcmp(table, expected, 256), 0);
  // The float is scaled by 256 before it reaches the integer maker: 0.25 becomes 64, and the 5.0
  // above would be 1280 without the cap.
  MGLImageObject::MakeAdditionalTone(table, 0.25f);
  mglMakeAdditionalTone(expected, 64);
  EXPECT_EQ(std::memcmp(table, expected, 256), 0);
  // Converting NaN to an integer is undefined in C++, so it has to be caught first; it ends up as
  // 0.
  MGLImageObject::MakeGammaTone(table, std::nanf(""));
  mglMakeGammaTone(expected, 0);
  EXPECT_EQ(std::memcmp(table, expected, 256), 0);

  // The image itself is valid, so the 1 from each call below comes from the null target or handle.
  MGLImage image;
  ASSERT_EQ(image.CreateImage(2, 2, formatARGB, 32, 0), 0);
  EXPECT_EQ(image.PaintToDC(nullptr, 0, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(image.CreateImageFromIcon(nullptr, 0), 1);
  EXPECT_EQ(image.CreateImageFromCursor(nullptr, 0), 1);
  EXPECT_EQ(image.CreateImageFromBitmap(nullptr, 0), 1);
}

}  // namespace
