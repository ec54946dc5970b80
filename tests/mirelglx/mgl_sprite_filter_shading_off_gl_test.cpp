// The blur filter's device path on a real OpenGL device (Mesa's software
// rasteriser on the offscreen UI thread): the blur program spreads one
// white dot evenly in both directions, and the image's memory, read back
// from its texture, shows it.
//
// The device makes the program by name only once its makers are
// registered (the library's startup does it): without them the filter
// takes the processor path, which this test is not about. The image's
// memory is read back while the image is still the renderer's target (a
// read-back reads the bound frame buffer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>
#include "common/mirelgl/gl/mgl_gl_entry_points.h"

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mgl_sprite_filter_shading_off_gl_test {

using namespace MirelGL;

constexpr int32_t kSize = 33;
constexpr int32_t kCentre = 16;

uint32_t PixelAt(MGLSmartImage* image, int32_t x, int32_t y) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  const uint32_t v = p ? reinterpret_cast<const uint32_t*>(p + int64_t(y) * info.pitchLine)[x] : 0xDEADBEEFu;
  image->UnlockBuffer(MGLImageObject::lockRead);
  return v;
}

int Green(uint32_t c) { return int((c >> 8) & 0xFF); }

class ShadingOffGlTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    RegisterOpenGLProgramMakers();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
};

TEST_F(ShadingOffGlTest, BlursAWhiteDotSymmetrically) {
  // p0 16 is one separable pass pair of radius 8; p0 40 adds the wide
  // stage sampled every third pixel.
  for (int32_t p0 : {16, 40}) {
    SCOPED_TRACE(p0);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<MGLSmartImage> image(new MGLSmartImage);
      ASSERT_EQ(image->CreateImage(kSize, kSize, formatARGB, 32, 0), 0);
      MGLImageInfo info;
      auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
      ASSERT_NE(p, nullptr);
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine)[x] =
              x == kCentre && y == kCentre ? 0xFFFFFFFFu : 0xFF000000u;
      image->UnlockBuffer(MGLImageObject::lockWrite);

      S3DOpenGLDirectlyRenderer renderer;
      S3DRenderContext context(&renderer, false);
      ASSERT_NE(renderer.GetRenderDevice(0)->GetStandardShader(u"GAUSSIAN_BLUR_1X9"), nullptr) << "the device path";
      MGLSpriteFilterShadingOff filter;
      filter.SetFilterParameter(p0, 0);
      filter.ApplyFilter(&context, image.get());
      renderer.Finish();
      ASSERT_EQ(renderer.AttachTargetImage(image.get(), nullptr, nullptr), 0);
      std::vector<uint32_t> px(size_t(kSize) * kSize);
      MirelGL::glPixelStorei(platform::gl::PACK_ALIGNMENT, 1);
      MirelGL::glReadPixels(0, 0, kSize, kSize, platform::gl::BGRA, platform::gl::UNSIGNED_BYTE, px.data());
      // The frame buffer: the peak where the dot was, even around it.
      const auto at = [&](int32_t x, int32_t y) { return Green(px[size_t(y) * kSize + size_t(x)]); };
      for (int32_t d = 1; d <= 8; ++d) {
        EXPECT_LE(std::abs(at(kCentre + d, kCentre) - at(kCentre - d, kCentre)), 1) << "frame buffer, d " << d;
        EXPECT_LE(std::abs(at(kCentre, kCentre + d) - at(kCentre, kCentre - d)), 1) << "frame buffer, d " << d;
        EXPECT_LE(at(kCentre + d, kCentre), at(kCentre, kCentre)) << "frame buffer, d " << d;
      }
      // A read-back reads the bound frame buffer: the image is still the
      // renderer's target.
      ASSERT_EQ(image->ReloadFromBufferInterface(mglStoreKeyTexture), 0);
      renderer.DetachTargetImage();

      const int centre = Green(PixelAt(image.get(), kCentre, kCentre));
      EXPECT_GT(centre, 0) << "the dot is kept";
      EXPECT_LT(centre, 255) << "the dot is spread";
      int spread = 0;
      for (int32_t d = 1; d <= kCentre; ++d) {
        const int right = Green(PixelAt(image.get(), kCentre + d, kCentre));
        const int left = Green(PixelAt(image.get(), kCentre - d, kCentre));
        const int below = Green(PixelAt(image.get(), kCentre, kCentre + d));
        const int above = Green(PixelAt(image.get(), kCentre, kCentre - d));
        const int diagonal = Green(PixelAt(image.get(), kCentre + d, kCentre + d));
        const int opposite = Green(PixelAt(image.get(), kCentre - d, kCentre - d));
        EXPECT_LE(std::abs(right - left), 1) << "d " << d;
        EXPECT_LE(std::abs(below - above), 1) << "d " << d;
        EXPECT_LE(std::abs(right - below), 1) << "d " << d;
        EXPECT_LE(std::abs(diagonal - opposite), 1) << "d " << d;
        EXPECT_LE(right, centre) << "d " << d;
        if (right > 0) spread = d;
      }
      EXPECT_GE(spread, 1) << "neighbours of the dot lit";
    });
  }
}

// Strengths through the program: the weakest, one pass pair, the first
// two-stage value and the largest script values keep the image whole
// (no channel lost to a non-number, the dot's row and column mirror each
// other), and never brighten the dot; a product of 0 or below leaves the
// image as it was.
TEST_F(ShadingOffGlTest, StrengthsFromTheWeakestToTheLargestKeepTheImageWhole) {
  struct Case {
    int32_t p0, strength;
    bool unchanged;
  };
  const Case cases[] = {{1, 1, false},       {16, 256, false}, {17, 256, false},        {40, 256, false},
                        {INT32_MAX, 256, false}, {INT32_MAX, INT32_MAX, false}, {-32, 256, true}, {INT32_MIN, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p0 " << c.p0 << " strength " << c.strength);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<MGLSmartImage> image(new MGLSmartImage);
      ASSERT_EQ(image->CreateImage(kSize, kSize, formatARGB, 32, 0), 0);
      MGLImageInfo info;
      auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
      ASSERT_NE(p, nullptr);
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine)[x] =
              x == kCentre && y == kCentre ? 0xFFFFFFFFu : 0xFF000000u;
      image->UnlockBuffer(MGLImageObject::lockWrite);
      S3DOpenGLDirectlyRenderer renderer;
      S3DRenderContext context(&renderer, false);
      MGLSpriteFilterShadingOff filter;
      filter.SetStrengthFactor(c.strength);
      filter.SetFilterParameter(c.p0, 0);
      filter.ApplyFilter(&context, image.get());
      renderer.Finish();
      ASSERT_EQ(renderer.AttachTargetImage(image.get(), nullptr, nullptr), 0);
      ASSERT_EQ(image->ReloadFromBufferInterface(mglStoreKeyTexture), 0);
      renderer.DetachTargetImage();
      if (c.unchanged) {
        for (int32_t y = 0; y < kSize; ++y)
          for (int32_t x = 0; x < kSize; ++x)
            ASSERT_EQ(PixelAt(image.get(), x, y), x == kCentre && y == kCentre ? 0xFFFFFFFFu : 0xFF000000u)
                << "(" << x << ", " << y << ")";
        return;
      }
      const int centre = Green(PixelAt(image.get(), kCentre, kCentre));
      for (int32_t d = 1; d <= kCentre; ++d) {
        const int right = Green(PixelAt(image.get(), kCentre + d, kCentre));
        const int left = Green(PixelAt(image.get(), kCentre - d, kCentre));
        const int below = Green(PixelAt(image.get(), kCentre, kCentre + d));
        EXPECT_LE(std::abs(right - left), 1) << "d " << d;
        EXPECT_LE(std::abs(right - below), 1) << "d " << d;
        EXPECT_LE(right, centre) << "d " << d;
      }
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) {
          const uint32_t v = PixelAt(image.get(), x, y);
          ASSERT_EQ(v >> 24, 0xFFu) << "opaque at (" << x << ", " << y << ")";
          ASSERT_EQ(Green(v), int(v & 0xFF)) << "grey at (" << x << ", " << y << ")";
        }
    });
  }
}

}  // namespace
