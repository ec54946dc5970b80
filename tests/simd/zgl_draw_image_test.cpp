/*
 * Draws small images into in-memory targets and compares single pixels with values worked out by
 * hand, by scalar formulas or by pixman. Most cases take the full route: attach a target to a
 * paint kernel, let PrepareDrawImage choose flags and routines from the request, then let
 * DrawImage run that choice. Others fill in the context's source, target and step fields
 * themselves and call one driver or sampler directly. The context is the state they share, so a
 * target has to be attached before a request is prepared, and a request prepared before it is
 * drawn.
 */
#include "simd/zgl_draw_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_draw_drivers.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_pixel_combiners.h"
#include "simd/zgl_span_list.h"

namespace zgl_draw_image_test {

// The fixture owns its images through m_images, so a test never deletes one itself. TearDown
// releases the context first, because the context may still be attached to one of those images.
class DrawImageTest : public FormsTest {
 protected:
  void SetUp() override {
    m_ctx = zglCreatePaintKernel();
    ASSERT_NE(m_ctx, nullptr);
  }
  void TearDown() override {
    m_ctx->Release(m_ctx);
    for (ZGL_IMAGE_INFO* image : m_images) zglDeleteImageBuffer(image);
  }
  ZGL_IMAGE_INFO* Image(int32_t width, int32_t height, uint32_t bits, uint32_t flags = 1) {
    ZGL_IMAGE_INFO* image = zglCreateImageBuffer(flags, width, height, bits, 0);
    EXPECT_NE(image, nullptr);
    m_images.push_back(image);
    return image;
  }
  // Fills the image before attaching it without a clip. A second call within one test moves the
  // context to the new target, while the earlier one stays alive until TearDown.
  ZGL_IMAGE_INFO* Target(int32_t width, int32_t height, uint32_t bits = 32, uint32_t flags = 1, uint32_t fill = 0) {
    ZGL_IMAGE_INFO* target = Image(width, height, bits, flags);
    zglFillImageBuffer(target, fill);
    EXPECT_EQ(m_ctx->AttachTarget(m_ctx, target, nullptr, nullptr), 0);
    return target;
  }
  // After a successful preparation the image is drawn exactly once and DrawImage must return 0,
  // which matters for blending tests, where a second draw would change the pixels. After a refused
  // preparation DrawImage runs twice and the two results only have to agree. The preparation code
  // is returned for the caller to check.
  int32_t Draw(const ZGL_DRAW_IMAGE_PARAM& p) {
    const int32_t r = m_ctx->PrepareDrawImage(m_ctx, &p);
    EXPECT_EQ(m_ctx->DrawImage(m_ctx), r == 0 ? 0 : m_ctx->DrawImage(m_ctx));
    return r;
  }
  static ZGL_DRAW_IMAGE_PARAM Param(const ZGL_IMAGE_INFO* source, uint32_t flags = 0, int32_t x = 0, int32_t y = 0) {
    ZGL_DRAW_IMAGE_PARAM p{};
    p.source = source;
    p.flags = flags;
    p.x = x;
    p.y = y;
    return p;
  }
  static uint32_t Px(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) { return zglGetPixel(image, x, y); }

  PaintKernelTable* m_ctx = nullptr;
  std::vector<ZGL_IMAGE_INFO*> m_images;
};

TEST_P(DrawImageTest, DirectPathPlacesAndRoundsPosition) {
  ZGL_IMAGE_INFO* source = Image(2, 2, 32);
  zglSetPixel(source, 0, 0, 0x112233);
  ZGL_IMAGE_INFO* target = Target(8, 8);
  // The matrix is off identity by about one part in a million. The draw must still take the direct
  // path, which the cleared ZGL_DRAW_TRANSFORMED bit shows.
  const float nearIdentity[4] = {1.0f + 1e-6f, 1e-6f, -1e-6f, 1.0f};
  ZGL_DRAW_IMAGE_PARAM p = Param(source, 0, 3, 4);
  p.transform = nearIdentity;
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(m_ctx->drawFlags & ZGL_DRAW_TRANSFORMED, 0u);
  EXPECT_EQ(Px(target, 3, 4), 0x00112233u);  // the rectangle copy moves bytes as they are
  // A 16.16 position: 1.5 rounds up to 2, 2.25 down to 2; a fraction goes
  // through the transformed path only with 0x10 and without 0x20.
  zglFillImageBuffer(target, 0);
  p = Param(source, ZGL_DRAW_FIXED_POSITION, 0x18000, 0x24000);
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(Px(target, 2, 2), 0x00112233u);
  // The flags accumulate in p: the first preparation sees the fractional position with smoothing,
  // the second sees both smoothing flags, and ZGL_DRAW_NO_SMOOTH wins. Only drawFlags is
  // inspected, so nothing is drawn here.
  p.flags |= ZGL_DRAW_SMOOTH;
  ASSERT_EQ(m_ctx->PrepareDrawImage(m_ctx, &p), 0);
  EXPECT_NE(m_ctx->drawFlags & ZGL_DRAW_TRANSFORMED, 0u);
  p.flags |= ZGL_DRAW_NO_SMOOTH;
  ASSERT_EQ(m_ctx->PrepareDrawImage(m_ctx, &p), 0);
  EXPECT_EQ(m_ctx->drawFlags & ZGL_DRAW_TRANSFORMED, 0u);
}

TEST_P(DrawImageTest, RejectedAndInvisibleRequests) {
  ZGL_IMAGE_INFO* source = Image(4, 4, 32);
  zglFillImageBuffer(source, 0xFFFFFFFF);
  ZGL_IMAGE_INFO* target = Target(8, 8, 32, 1, 0x01020304);
  // The determinant is 1 * 4 - 2 * 2 = 0, so the matrix has no inverse. The request is accepted
  // with 0 but must draw nothing.
  const float singular[4] = {1, 2, 2, 4};
  ZGL_DRAW_IMAGE_PARAM p = Param(source);
  p.transform = singular;
  EXPECT_EQ(Draw(p), 0);
  p = Param(source);
  // A transparency of 256 is likewise accepted and leaves the target alone.
  p.transparency = 256;
  EXPECT_EQ(Draw(p), 0);
  const float two[4] = {0, 0, 5, 5};
  p = Param(source, ZGL_DRAW_POLYGON);
  // Two points enclose no area. Preparation answers 3 and the DrawImage that follows must answer
  // -1.
  p.pointCount = 2;
  p.points = two;
  EXPECT_EQ(m_ctx->PrepareDrawImage(m_ctx, &p), 3);
  EXPECT_EQ(m_ctx->DrawImage(m_ctx), -1);
  // One sweep covers the three requests above: a pixel touched by any of them would no longer hold
  // the fill value.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(Px(target, x, y), 0x01020304u);
  // Modes 7 and 11-15, and any mode on a 24-bit target, are refused.
  for (uint32_t mode : {7u, 11u, 15u, 16u}) EXPECT_EQ(m_ctx->PrepareDrawImage(m_ctx, &(p = Param(source, mode << 24))), 1);
  EXPECT_EQ(m_ctx->PrepareDrawImage(m_ctx, &(p = Param(source, 2u << 24))), 0);
  // Attaching a 24-bit target is the only change between the accepted request above and the
  // refused one below.
  Target(8, 8, 24);
  EXPECT_EQ(m_ctx->PrepareDrawImage(m_ctx, &(p = Param(source, 2u << 24))), 1);
}

TEST_P(DrawImageTest, AlphaRules) {
  ZGL_IMAGE_INFO* alpha = Image(1, 1, 32, 1 | ZGL_IMAGE_ALPHA);
  // The colour is already multiplied by its alpha. Over opaque black it passes through as 402010,
  // and the alpha becomes 0x80 plus the remaining 0x7F, which is 0xFF.
  zglSetPixel(alpha, 0, 0, 0x80402010);
  ZGL_IMAGE_INFO* target = Target(2, 1, 32, 1, 0xFF000000);
  zglSetPixel(target, 1, 0, 0xFF808080);
  ASSERT_EQ(Draw(Param(alpha)), 0);
  EXPECT_EQ(Px(target, 0, 0), 0xFF402010u);  // blended without 0x1
  ZGL_IMAGE_INFO* opaque = Image(1, 1, 32);
  // An alpha byte of zero on an image without ZGL_IMAGE_ALPHA must not count as transparency.
  // Blending it as premultiplied would add the colours and give C0A090 over the 808080 background.
  zglSetPixel(opaque, 0, 0, 0x00402010);
  ASSERT_EQ(Draw(Param(opaque, ZGL_DRAW_ALPHA, 1, 0)), 0);
  EXPECT_EQ(Px(target, 1, 0), 0x00402010u);  // copied, not added
}

TEST_P(DrawImageTest, PaletteBlendMixesHalfAndKeepsAlpha) {
  ZGL_IMAGE_INFO* source = Image(2, 1, 8);
  source->palette[1] = 0x00C8C8C8;
  zglSetPixel(source, 0, 0, 1);
  zglSetPixel(source, 1, 0, 1);
  ZGL_IMAGE_INFO* target = Target(2, 1, 32, 1, 0x40646464);
  ZGL_DRAW_IMAGE_PARAM p = Param(source);
  // 128 is half of 256, so each colour byte is (200 + 100) / 2 = 150, or 0x96. The target's alpha
  // 0x40 stays as it was, although the palette entry has 0 there.
  p.transparency = 128;
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(Px(target, 0, 0), 0x40969696u);
  EXPECT_EQ(Px(target, 1, 0), 0x40969696u);
}

TEST_P(DrawImageTest, KeyPixelsLeaveTarget) {
  ZGL_IMAGE_INFO* source = Image(2, 1, 8, 1 | ZGL_IMAGE_KEYED);
  // The key is compared with the stored palette index, not with a colour: the pixel with index 5
  // is skipped and the one with index 1 is drawn.
  source->key = 5;
  source->palette[1] = 0x00102030;
  zglSetPixel(source, 0, 0, 5);
  zglSetPixel(source, 1, 0, 1);
  ZGL_IMAGE_INFO* target = Target(4, 2, 32, 1, 0x11111111);
  ASSERT_EQ(Draw(Param(source)), 0);
  EXPECT_EQ(Px(target, 0, 0), 0x11111111u);
  EXPECT_EQ(Px(target, 1, 0), 0x00102030u);  // the keyed expansion copies the entry whole
  // Through the general path (operation 1, which is empty) and the
  // transformed one.
  ASSERT_EQ(Draw(Param(source, 1u << 16, 0, 1)), 0);
  EXPECT_EQ(Px(target, 0, 1), 0x11111111u);
  // This path writes opaque alpha, unlike the direct expansion above, which left the entry's zero
  // alpha in place.
  EXPECT_EQ(Px(target, 1, 1), 0xFF102030u);
  zglFillImageBuffer(target, 0x11111111);
  // Doubling the width makes each source column cover two target columns: the keyed one falls on
  // columns 0 and 1, the drawn one on 2 and 3.
  const float scale[4] = {2, 0, 0, 1};
  ZGL_DRAW_IMAGE_PARAM p = Param(source);
  p.transform = scale;
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(Px(target, 0, 0), 0x11111111u);
  EXPECT_EQ(Px(target, 1, 0), 0x11111111u);
  EXPECT_EQ(Px(target, 2, 0), 0xFF102030u);
  EXPECT_EQ(Px(target, 3, 0), 0xFF102030u);
}

TEST_P(DrawImageTest, TransformedDrawRepeatsEdgePixels) {
  ZGL_IMAGE_INFO* source = Image(2, 2, 32);
  zglSetPixel(source, 0, 0, 0x000001);
  zglSetPixel(source, 1, 0, 0x000002);
  zglSetPixel(source, 0, 1, 0x000003);
  zglSetPixel(source, 1, 1, 0x000004);
  ZGL_IMAGE_INFO* target = Target(8, 8);
  // A polygon over the whole target with the source placed at (3, 3).
  const float points[8] = {0, 0, 8, 0, 8, 8, 0, 8};
  // The source itself covers only columns and rows 3 and 4. Target pixel (7, 0) maps to source (4,
  // -3), which clamps to (1, 0) and so reads 2; (0, 7) maps to (-3, 4), clamps to (0, 1) and reads
  // 3.
  ZGL_DRAW_IMAGE_PARAM p = Param(source, ZGL_DRAW_POLYGON, 3, 3);
  p.pointCount = 4;
  p.points = points;
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(Px(target, 0, 0), 0xFF000001u);
  EXPECT_EQ(Px(target, 7, 0), 0xFF000002u);
  EXPECT_EQ(Px(target, 0, 7), 0xFF000003u);
  EXPECT_EQ(Px(target, 7, 7), 0xFF000004u);
  EXPECT_EQ(Px(target, 4, 3), 0xFF000002u);
}

TEST_P(DrawImageTest, CoverageMaskInColour) {
  ZGL_IMAGE_INFO* mask = Image(3, 1, 8);
  zglSetPixel(mask, 0, 0, 0);
  zglSetPixel(mask, 1, 0, 255);
  zglSetPixel(mask, 2, 0, 128);
  for (bool blend : {false, true}) {
    for (uint32_t bits : {24u, 32u}) {
      ZGL_IMAGE_INFO* target = Target(3, 1, bits, 1, 0x00808080);
      ZGL_DRAW_IMAGE_PARAM p = Param(mask, ZGL_DRAW_COVERAGE | (blend ? ZGL_DRAW_ALPHA : 0));
      // Pure red over grey separates the two modes. Red ends near 0xFF either way, since 0x80 +
      // 0xFF saturates, but blue drops to about 0 when blended and stays at 0x80 when red is
      // merely added.
      p.colour0 = p.colour1 = 0x00FF0000;
      ASSERT_EQ(Draw(p), 0);
      EXPECT_EQ(Px(target, 0, 0) & 0xFFFFFF, 0x808080u) << bits << blend;
      // Full coverage lays the colour down (forms round it to 0xFE or 0xFF);
      // without blending it adds to the target.
      const uint32_t got = Px(target, 1, 0);
      EXPECT_GE((got >> 16) & 0xFF, 0xFEu) << bits << blend;
      EXPECT_LE(got & 0xFF, blend ? 1u : 0x80u) << bits << blend;
      EXPECT_GE(got & 0xFF, blend ? 0u : 0x80u) << bits << blend;
    }
  }
}

TEST_P(DrawImageTest, BlendModesThroughPrepare) {
  ZGL_IMAGE_INFO* source = Image(1, 1, 32);
  zglSetPixel(source, 0, 0, 0x00FFFFFF);
  ZGL_IMAGE_INFO* target = Target(1, 1, 32, 1, 0x40123456);
  // Each draw works on the result of the one before. Multiplying by white leaves 123456 in place,
  // so the lighten draw below starts from the same colour, and both must keep the alpha of 0x40.
  ASSERT_EQ(Draw(Param(source, 2u << 24)), 0);  // multiply by white
  EXPECT_EQ(Px(target, 0, 0), 0x40123456u);
  ASSERT_EQ(Draw(Param(source, 4u << 24)), 0);  // lighten with white
  EXPECT_EQ(Px(target, 0, 0), 0x40FFFFFFu);
  // Cross-fade at transparency 128 gives half of each.
  zglFillImageBuffer(target, 0x00000000);
  ZGL_DRAW_IMAGE_PARAM p = Param(source, 8u << 24);
  // Half of 255 rounds down to 127, or 0x7F. The alpha byte gets the same value, so the source
  // counts as opaque here although it stores alpha 0.
  p.transparency = 128;
  ASSERT_EQ(Draw(p), 0);
  EXPECT_EQ(Px(target, 0, 0), 0x7F7F7F7Fu);
}

TEST_P(DrawImageTest, WideSourceRotatedReadsPredictedPixels) {
  // A signed 32-bit 16.16 coordinate ends just below 32768, so a source 40,000 pixels wide has
  // columns that only wider arithmetic can address.
  constexpr int32_t kWidth = 40000, kHeight = 12;
  ZGL_IMAGE_INFO* source = Image(kWidth, kHeight, 32);
  // Each pixel encodes its own position, with the column in the low 20 bits and the row above
  // them. A wrong read therefore shows which source pixel was taken.
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) zglSetPixel(source, x, y, static_cast<uint32_t>(x) | uint32_t(y) << 20);
  ZGL_IMAGE_INFO* target = Target(64, 64);
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const float m[4] = {static_cast<float>(c), static_cast<float>(s), static_cast<float>(-s), static_cast<float>(c)};
  // Source column 39,990 lands near the middle of the target.
  const int32_t px = static_cast<int32_t>(32 - 39990 * c), py = static_cast<int32_t>(32 - 39990 * s);
  // The image origin lies far outside the target, at about (-34600, -19963), so that only the far
  // right end of the strip crosses the 64 by 64 area.
  ZGL_DRAW_IMAGE_PARAM p = Param(source, 0, px, py);
  p.transform = m;
  ASSERT_EQ(Draw(p), 0);
  // A scalar reference: the inverse steps and the start position in 64 bits.
  const double d = double{m[0]} * m[3] - double{m[1]} * m[2];
  const int64_t dudx = std::llround(m[3] * 65536.0 / d), dvdx = std::llround(-m[1] * 65536.0 / d);
  const int64_t dudy = std::llround(-m[2] * 65536.0 / d), dvdy = std::llround(m[0] * 65536.0 / d);
  const int64_t p0x = int64_t{px} * 65536, p0y = int64_t{py} * 65536;
  int drawn = 0;
  for (int32_t y = 0; y < 64; ++y) {
    const int64_t dy = int64_t{y} * 65536 - p0y;
    // A product of two 16.16 numbers carries 32 fraction bits, so each one is shifted down by 16.
    // The two are shifted before the subtraction, since shifting their difference could change the
    // last bit.
    const int64_t rowU = ((dy * dudy) >> 16) - ((p0x * dudx) >> 16), rowV = ((dy * dvdy) >> 16) - ((p0x * dvdx) >> 16);
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t got = Px(target, x, y);
      // Drawn pixels carry alpha 0xFF, so zero can only mean that the rotated strip did not cover
      // this pixel.
      if (got == 0) continue;
      ++drawn;
      const int64_t u = std::clamp<int64_t>((rowU + x * dudx) >> 16, 0, kWidth - 1);
      const int64_t v = std::clamp<int64_t>((rowV + x * dvdx) >> 16, 0, kHeight - 1);
      ASSERT_EQ(got, 0xFF000000u | static_cast<uint32_t>(u) | uint32_t(v) << 20) << x << "," << y;
      // Confirms that the pixels compared really come from beyond the signed 16-bit column range.
      ASSERT_GT(u, 32768);
    }
  }
  // Without a minimum count the loop would also pass if nothing had been drawn.
  EXPECT_GT(drawn, 300);
}

TEST_P(DrawImageTest, DuplicateReproducesEveryDepth) {
  for (uint32_t bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    for (bool bottomUp : {false, true}) {
      // Thirteen columns end partway through a byte at 1 and 4 bits per pixel, so the tail of each
      // row is exercised too.
      ZGL_IMAGE_INFO* source = Image(13, 5, bits, bits <= 8 ? 1 | ZGL_IMAGE_PALETTED : 1);
      if (bottomUp) zglFlipImageRows(source);
      // Shifting a 32-bit one by 32 is undefined, so that depth gets its mask separately. For 4
      // bits the mask is 0xF.
      const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x) zglSetPixel(source, x, y, (static_cast<uint32_t>(x * 7 + y * 31) * 2654435761u) & mask);
      // Set just before duplicating, so the copy can show this colour only if the palette is
      // copied along with the pixels.
      if (source->palette) source->palette[1] = 0x00ABCDEF;
      ZGL_IMAGE_INFO* copy = zglDuplicateImageBuffer(source, 0);
      ASSERT_NE(copy, nullptr);
      m_images.push_back(copy);
      // A negative pitch marks rows stored bottom up, and the duplicate must keep that order.
      EXPECT_EQ(copy->pitch < 0, bottomUp);
      if (source->palette) {
        EXPECT_EQ(copy->palette[1], 0x00ABCDEFu);
      }
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(Px(copy, x, y), Px(source, x, y)) << bits << " " << x << "," << y;
    }
  }
}

INSTANTIATE_FORMS(DrawImageTest);

// Drivers and readers called on a context set up by hand.
class DriverTest : public FormsTest {
 protected:
  void SetUp() override {
    m_ctx = zglCreatePaintKernel();
    m_target = zglCreateImageBuffer(1, 32, 2, 32, 0);
    ASSERT_EQ(m_ctx->AttachTarget(m_ctx, m_target, nullptr, nullptr), 0);
  }
  void TearDown() override {
    m_ctx->Release(m_ctx);
    zglDeleteImageBuffer(m_target);
  }
  PaintKernelTable* m_ctx = nullptr;
  ZGL_IMAGE_INFO* m_target = nullptr;
};

TEST_P(DriverTest, BilinearHalfPixel) {
  // Halfway between black and white the weight is 0x8000 >> 1 = 0x4000 in 15 bits, and (2 * 255 *
  // 0x4000) >> 16 = 127, the 0x7F expected below.
  uint32_t pixels[2] = {0xFF000000, 0xFFFFFFFF};
  const uint8_t* rows[1] = {reinterpret_cast<uint8_t*>(pixels)};
  m_ctx->sourceView = ZGL_IMAGE_INFO{ZGL_IMAGE_INFO_PLAIN, 1, 0, reinterpret_cast<uint8_t*>(pixels), nullptr, 0, 2, 1, 32, 8, 8, 0};
  m_ctx->sourceRowTable = rows;
  m_ctx->sourceSteps[0] = m_ctx->sourceSteps[1] = 0;
  for (ZGLSourceReader reader : {zglSampleBilinear32MMX, zglSampleBilinear32SSE}) {
    m_ctx->sourceU = 0x8000;
    m_ctx->sourceV = 0;
    reader(m_ctx, nullptr, 1);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(m_ctx->rowBuffer)[0], 0xFF7F7F7Fu);
  }
}

TEST_P(DriverTest, SpanStartsAfterLeftFraction) {
  // Pixel i holds the number i. With a step of 0x10000, one source pixel per target pixel, and a
  // start of zero, a target pixel shows the column it was read from.
  std::vector<uint32_t> pixels(32);
  for (uint32_t i = 0; i < 32; ++i) pixels[i] = 0xFF000000 | i;
  const uint8_t* rows[1] = {reinterpret_cast<uint8_t*>(pixels.data())};
  m_ctx->sourceView = ZGL_IMAGE_INFO{ZGL_IMAGE_INFO_PLAIN, 1, 0, reinterpret_cast<uint8_t*>(pixels.data()), nullptr, 0, 32, 1, 32, 128, 128, 0};
  m_ctx->sourceRowTable = rows;
  m_ctx->targetView = *m_target;
  m_ctx->sourceSteps[0] = 0x10000;
  m_ctx->sourceSteps[1] = m_ctx->sourceSteps[2] = m_ctx->sourceSteps[3] = 0;
  m_ctx->rowU = m_ctx->rowV = 0;
  // These three pointers form the pipeline that zglDrawSpans runs: read a source row, apply the
  // operation, combine with the target. The context stores them untyped, so each must be a
  // function of the kind its field expects.
  m_ctx->sourceReader = reinterpret_cast<void*>(zglSampleNearest32);
  m_ctx->blendOperation = reinterpret_cast<void*>(zglBlendNone);
  m_ctx->pixelCombiner = reinterpret_cast<void*>(zglCombine32Copy);
  for (uint32_t fraction : {0u, 1u}) {
    zglFillImageBuffer(m_target, 0);
    m_ctx->spanList->firstY = m_ctx->spanList->lastY = 0;
    SpanRecord& r = zglSpanRecords(m_ctx->spanList)[0];
    r = SpanRecord{};
    r.xLeft = 10;
    // Any non-zero left fraction means the edge lies to the right of the start of pixel 10, so
    // drawing begins at pixel 11. With fraction 0 pixel 10 belongs to the span.
    r.xLeftFraction = fraction;
    r.xRight = 12;
    zglDrawSpans(m_ctx);
    EXPECT_EQ(zglGetPixel(m_target, 10, 0), fraction ? 0u : 0xFF00000Au);
    EXPECT_EQ(zglGetPixel(m_target, 11, 0), 0xFF00000Bu);
    EXPECT_EQ(zglGetPixel(m_target, 13, 0), 0u);
  }
}

TEST_P(DriverTest, ZeroCoverageLeavesEveryMaskDriversTarget) {
  uint8_t mask[4] = {0, 200, 0, 0};
  m_ctx->sourceView = ZGL_IMAGE_INFO{ZGL_IMAGE_INFO_PLAIN, 1, 0, mask, nullptr, 0, 4, 1, 8, 4, 4, 0};
  // The table is indexed by coverage. Entry 0 gets a distinct grey so that a driver which looks it
  // up, instead of skipping the pixel, would disturb the target and fail the checks below.
  for (uint32_t& e : m_ctx->colourTable) e = 0xFFFFFFFF;
  m_ctx->colourTable[0] = 0x80808080;  // never used: coverage 0 skips
  for (auto driver : {zglDrawMaskAdd, zglDrawMaskAddMMX, zglDrawMaskBlendAlpha}) {
    zglFillImageBuffer(m_target, 0x12345678);
    m_ctx->targetView = *m_target;
    driver(m_ctx);
    EXPECT_EQ(zglGetPixel(m_target, 0, 0), 0x12345678u);
    EXPECT_EQ(zglGetPixel(m_target, 2, 0), 0x12345678u);
    EXPECT_EQ(zglGetPixel(m_target, 1, 0) & 0xFFFFFF, 0xFFFFFFu);
  }
  // zglDrawMaskBlend is run on a 24-bit target, so it gets an image of its own, which the test
  // deletes because the fixture only owns m_target.
  ZGL_IMAGE_INFO* t24 = zglCreateImageBuffer(1, 4, 1, 24, 0);
  zglFillImageBuffer(t24, 0x345678);
  m_ctx->targetView = *t24;
  zglDrawMaskBlend(m_ctx);
  EXPECT_EQ(zglGetPixel(t24, 0, 0), 0x345678u);
  EXPECT_EQ(zglGetPixel(t24, 1, 0), 0xFFFFFFu);
  zglDeleteImageBuffer(t24);
}

INSTANTIATE_FORMS(DriverTest);

}  // namespace

namespace zgl_draw_image_test {

// The 32-bit samplers against their formulas over rotated, scaled walks that
// run off every edge: nearest takes the clamped pixel (u >> 16, v >> 16);
// bilinear interpolates with 15-bit weights in saturating 16-bit steps.
int32_t Clamp16(int32_t x) { return std::clamp(x, -32768, 32767); }
// Doubling the difference makes up for a 15-bit weight under a shift by 16. The shift rounds down,
// so from 255 to 0 at 0x4000 the step is -127.5, taken as -128, and the result is 127.
int32_t Lerp(int32_t a, int32_t b, int32_t f) { return Clamp16(a + ((Clamp16(2 * (b - a)) * f) >> 16)); }

class SamplerFormulas : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open for the fixture's life: a start-up after the context and the
    // target were made would replace the image heap that holds them.
    qlnInitializeLibrary();
    m_ctx = zglCreatePaintKernel();
    m_target = zglCreateImageBuffer(1, 301, 1, 32, 0);
    ASSERT_EQ(m_ctx->AttachTarget(m_ctx, m_target, nullptr, nullptr), 0);
    uint32_t seed = 1;
    for (uint32_t& p : m_pixels) p = seed = seed * 1664525u + 1013904223u;
    // The row table points into m_pixels, so that vector must keep its size for the life of the
    // fixture.
    for (int32_t y = 0; y < kH; ++y) m_rows[y] = reinterpret_cast<uint8_t*>(m_pixels.data() + kW * y);
    m_ctx->sourceView = ZGL_IMAGE_INFO{
        ZGL_IMAGE_INFO_PLAIN, 1, 0, reinterpret_cast<uint8_t*>(m_pixels.data()), nullptr, 0, kW, kH, 32, kW * 4,
        kW * 4 * kH,          0};
    m_ctx->sourceRowTable = m_rows.data();
  }
  // The library closes last, because the context and the target live in its image heap.
  void TearDown() override {
    m_ctx->Release(m_ctx);
    zglDeleteImageBuffer(m_target);
    qlnCloseLibrary();
  }
  // Clamps in 64 bits, since the longer walks reach coordinates far beyond 32 bits.
  uint32_t At(int64_t x, int64_t y) const {
    x = std::clamp<int64_t>(x, 0, kW - 1);
    y = std::clamp<int64_t>(y, 0, kH - 1);
    return m_pixels[y * kW + x];
  }
  uint32_t Nearest(int64_t u, int64_t v) const { return At(u >> 16, v >> 16) | 0xFF000000; }
  // The shift rounds down for negative positions as well: u = -300000 gives column -5 with
  // fraction 27680. Each neighbour is clamped on its own, so beyond an edge both columns are the
  // same pixel and the weight no longer matters.
  uint32_t Bilinear(int64_t u, int64_t v) const {
    const int64_t x = u >> 16, y = v >> 16;
    const int32_t fx = static_cast<int32_t>((u & 0xFFFF) >> 1), fy = static_cast<int32_t>((v & 0xFFFF) >> 1);
    uint32_t r = 0;
    for (int c = 0; c < 4; ++c) {
      auto ch = [c](uint32_t p) { return static_cast<int32_t>((p >> (8 * c)) & 0xFF); };
      const int32_t top = Lerp(ch(At(x, y)), ch(At(x + 1, y)), fx),
                    bottom = Lerp(ch(At(x, y + 1)), ch(At(x + 1, y + 1)), fx);
      r |= static_cast<uint32_t>(std::clamp(Lerp(top, bottom, fy), 0, 255)) << (8 * c);
    }
    return r | 0xFF000000;
  }
  // The counts sit around multiples of 4, 8 and 16, so whole vector groups and their leftovers are
  // both covered, and 301 is the full target width. A failed ASSERT leaves only this function, and
  // the caller goes on to its next reader.
  template <typename Formula>
  void Check(ZGLSourceReader reader, Formula formula, int64_t du, int64_t dv, int64_t u0, int64_t v0) {
    for (int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 301}) {
      m_ctx->sourceSteps[0] = du;
      m_ctx->sourceSteps[1] = dv;
      m_ctx->sourceU = u0;
      m_ctx->sourceV = v0;
      uint32_t* row = reinterpret_cast<uint32_t*>(m_ctx->rowBuffer);
      // The filler beyond the row acts as a sentinel: row[n] must still hold it after n pixels
      // were asked for, also when n is 0.
      std::fill(row, row + 305, 0xA5A5A5A5u);
      reader(m_ctx, nullptr, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(row[i], formula(u0 + i * du, v0 + i * dv)) << n << " pixel " << i << " from " << u0 << "," << v0;
      ASSERT_EQ(row[n], 0xA5A5A5A5u) << "wrote past " << n;
      // A reader must leave the position n steps further on, computed without wrapping, so that a
      // following call could continue the row.
      EXPECT_EQ(m_ctx->sourceU, u0 + n * du);
      EXPECT_EQ(m_ctx->sourceV, v0 + n * dv);
    }
  }
  static constexpr int32_t kW = 37, kH = 23;
  std::vector<uint32_t> m_pixels = std::vector<uint32_t>(kW * kH);
  std::vector<const uint8_t*> m_rows = std::vector<const uint8_t*>(kH);
  PaintKernelTable* m_ctx = nullptr;
  ZGL_IMAGE_INFO* m_target = nullptr;
};

// All four values are 16.16. The first walk starts at column -4.58, row 8.39 and after 301 pixels
// stands at column 36.76, row -11.45, so it crosses the left and top edges of the 37 by 23 image.
struct Walk {
  int64_t du, dv, u0, v0;
};
// Within 16.16 lanes, off every edge, and beyond them (the full-width path).
const Walk kWalks[] = {{9000, -4321, -300000, 550000},
                       {9000, -4321, 12345, 706172},
                       {-70000, 30000, 1500000, -90000},
                       {0x10000, 0, 0, 0},
                       {0, 0x8000, 0x18000, -0x30000},
                       {1 << 30, 3, -(int64_t{1} << 40), 5 << 16},
                       {-(int64_t{1} << 29), 1 << 29, 0x7FFF0000, -0x7FFF0000}};

TEST_F(SamplerFormulas, NearestFormsTakeTheClampedPixel) {
  ScopedForms forms(Forms::Sse);
  for (const Walk& w : kWalks)
    for (ZGLSourceReader reader : {zglSampleNearest32, zglSampleNearest32MMX})
      Check(
          reader, [this](int64_t u, int64_t v) { return Nearest(u, v); }, w.du, w.dv, w.u0, w.v0);
}

TEST_F(SamplerFormulas, BilinearFormsFollowTheFilter) {
  ScopedForms forms(Forms::Sse);
  for (const Walk& w : kWalks)
    for (ZGLSourceReader reader : {zglSampleBilinear32MMX, zglSampleBilinear32SSE})
      Check(
          reader, [this](int64_t u, int64_t v) { return Bilinear(u, v); }, w.du, w.dv, w.u0, w.v0);
}

}  // namespace

#include <pixman.h>

namespace zgl_draw_image_test {

// pixman as an oracle: premultiplied over agrees within 1 (pixman divides
// by 255 where the combiners shift by 8); the add mode agrees exactly on
// the colour bytes.
// A draw clipped to any rectangle writes exactly the pixels of the
// unclipped drawing inside it and nothing outside: turned and scaled
// images and polygons, smooth and nearest, at random positions.
TEST_P(DrawImageTest, ClippedDrawsMatchTheWholeDrawingInsideTheClip) {
  constexpr int32_t kW = 41, kH = 37;
  constexpr uint32_t kFill = 0xFF203040;
  uint32_t seed = 12345;
  // The low bits of such a generator repeat quickly, so they are dropped, which leaves 24 random
  // bits.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto unit = [&] { return static_cast<float>(next() % 100000) / 100000.0f; };
  ZGL_IMAGE_INFO* source = Image(11, 7, 32, 1 | ZGL_IMAGE_ALPHA);
  // next() returns 24 bits, so the alpha is exactly 0x80 for these pixels. With half-transparent
  // pixels, blending one twice would show as a difference.
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 11; ++x) zglSetPixel(source, x, y, next() | 0x80000000u);
  ZGL_IMAGE_INFO* whole = Image(kW, kH, 32);
  ZGL_IMAGE_INFO* part = Image(kW, kH, 32);
  int differing = 0;
  for (int scene = 0; scene < 60; ++scene) {
    const float angle = unit() * 6.2831853f, scale = 0.3f + 3.0f * unit();
    // The determinant is scale² * (cos² + k * sin²) with k from 0.5 to 1.5. It stays above zero,
    // so the shear never makes the matrix singular.
    const float m[4] = {scale * std::cos(angle), scale * std::sin(angle), -scale * std::sin(angle) * (0.5f + unit()),
                        scale * std::cos(angle)};
    ZGL_DRAW_IMAGE_PARAM p = Param(source, (scene & 1) ? ZGL_DRAW_SMOOTH : 0, static_cast<int32_t>(next() % 60) - 10,
                                   static_cast<int32_t>(next() % 60) - 10);
    // p only points at m and points, so both must outlive the last preparation of the scene,
    // including those for the clipped draws.
    p.transform = m;
    const float points[8] = {unit() * kW, unit() * kH * 0.3f, kW * (0.7f + 0.4f * unit()), unit() * kH,
                             unit() * kW, kH * (0.7f + 0.4f * unit()), -3.0f * unit(), kH * unit()};
    if (scene % 3 == 2) {
      p.flags |= ZGL_DRAW_POLYGON;
      p.pointCount = 4;
      p.points = points;
    }
    zglFillImageBuffer(whole, kFill);
    ASSERT_EQ(m_ctx->AttachTarget(m_ctx, whole, nullptr, nullptr), 0);
    // A scene that is refused has no reference drawing to compare with and is skipped.
    if (m_ctx->PrepareDrawImage(m_ctx, &p) != 0) continue;
    m_ctx->DrawImage(m_ctx);
    for (int rect = 0; rect < 40; ++rect) {
      const int32_t l = static_cast<int32_t>(next() % kW), t = static_cast<int32_t>(next() % kH);
      // The right and bottom edges are inclusive, as the inside test below shows. The largest
      // offset is kW - l - 1, so the clip ends at column 40 at most, and an offset of 0 gives a
      // clip one pixel wide.
      const ZGL_RECT clip(l, t, l + static_cast<int32_t>(next() % (kW - l)), t + static_cast<int32_t>(next() % (kH - t)));
      zglFillImageBuffer(part, kFill);
      ASSERT_EQ(m_ctx->AttachTarget(m_ctx, part, &clip, nullptr), 0);
      // A refused preparation is no failure in itself: the part then keeps its fill, and the
      // comparison decides whether that was right.
      if (m_ctx->PrepareDrawImage(m_ctx, &p) == 0) m_ctx->DrawImage(m_ctx);
      bool same = true;
      for (int32_t y = 0; y < kH && same; ++y)
        for (int32_t x = 0; x < kW && same; ++x) {
          const bool inside = x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
          const uint32_t want = inside ? Px(whole, x, y) : kFill;
          if (Px(part, x, y) != want) {
            same = false;
            ADD_FAILURE() << "scene " << scene << " clip " << clip.left << "," << clip.top << "-" << clip.right << ","
                          << clip.bottom << " pixel " << x << "," << y << std::hex << " " << Px(part, x, y) << " want "
                          << want;
          }
        }
      // Each clip reports only its first wrong pixel, and the test gives up at the sixth differing
      // clip to keep the output readable.
      if (!same && ++differing > 5) return;
    }
  }
}

TEST_P(DrawImageTest, AgreesWithPixman) {
  constexpr int32_t kW = 67, kH = 5;
  ZGL_IMAGE_INFO* source = Image(kW, kH, 32, 1 | ZGL_IMAGE_ALPHA);
  std::vector<uint32_t> src(kW * kH), dst(kW * kH);
  uint32_t seed = 9;
  for (int32_t i = 0; i < kW * kH; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t a = seed >> 24;
    uint32_t p = a << 24;
    // pixman's over operator expects premultiplied colours, so no channel may exceed alpha: 200 at
    // alpha 128 becomes 200 * 128 / 255 = 100.
    for (int c = 0; c < 3; ++c) p |= (((seed >> (8 * c)) & 0xFF) * a / 255) << (8 * c);
    src[i] = p;
    dst[i] = (seed * 2654435761u) | 0xFF000000;
    zglSetPixel(source, i % kW, i / kW, p);
  }
  for (uint32_t mode : {0u, 100u}) {
    ZGL_IMAGE_INFO* target = Target(kW, kH, 32, 1 | ZGL_IMAGE_ALPHA);
    for (int32_t i = 0; i < kW * kH; ++i) zglSetPixel(target, i % kW, i / kW, dst[i]);
    // pixman composites in place, so it works on a copy and dst stays intact for the next mode.
    // The pixman images only wrap the vectors' memory, and releasing them leaves the results
    // readable.
    std::vector<uint32_t> expect = dst;
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, expect.data(), kW * 4);
    pixman_image_composite32(mode ? PIXMAN_OP_ADD : PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    // Mode 0 of the table (add) is not reachable by the mode bits, which
    // choose the default combiners: subtract's preparation with add put in.
    ZGL_DRAW_IMAGE_PARAM p = Param(source, mode ? 1u << ZGL_DRAW_MODE_SHIFT : ZGL_DRAW_ALPHA);
    ASSERT_EQ(m_ctx->PrepareDrawImage(m_ctx, &p), 0);
    // The swap has to come after PrepareDrawImage, which chooses the combiner itself, and before
    // DrawImage, which uses it.
    if (mode)
      m_ctx->pixelCombiner = reinterpret_cast<void*>(
          GetParam() == Forms::Plain ? g_zglBlendRoutineTables.modes32Plain[0] : g_zglBlendRoutineTables.modes32MMX[0]);
    ASSERT_EQ(m_ctx->DrawImage(m_ctx), 0);
    for (int32_t i = 0; i < kW * kH; ++i) {
      const uint32_t got = Px(target, i % kW, i / kW);
      // Only over is compared in the alpha byte as well; add is compared in the three colour
      // bytes.
      for (int c = 0; c < (mode ? 3 : 4); ++c) {
        const int d = static_cast<int>((got >> (8 * c)) & 0xFF) - static_cast<int>((expect[i] >> (8 * c)) & 0xFF);
        ASSERT_LE(std::abs(d), mode ? 0 : 1) << "mode " << mode << " pixel " << i << std::hex << " " << got << " "
                                             << expect[i];
      }
    }
  }
}

}  // namespace
