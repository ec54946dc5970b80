// The canvas blur effect on the OpenGL direct renderer over Mesa's software
// rasteriser: the colour addition lands in place and saturates (a fill of
// alpha 0 on premultiplied pixels), and a biaxial pass through the device's
// own Gaussian program spreads a bright pixel both ways.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composition/s3d_canvas_blur_effect.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace {

using namespace MirelGL;
using Blur = S3DCanvasBlurEffectController;
using DirectRendererTest::Channel;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;

constexpr int32_t kSize = 16;

// The device's named programs come from the makers the library's start
// registers; the test registers them for itself.
class CanvasBlurGl : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    RegisterOpenGLProgramMakers();
  }
  void TearDown() override {
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
  }
};

// The pixels of an image, attached to the renderer for the read.
std::vector<uint32_t> PixelsOf(S3DOpenGLDirectlyRenderer& renderer, MGLImageObject* image) {
  renderer.Finish();
  if (renderer.AttachTargetImage(image, nullptr, nullptr) != 0) return {};
  std::vector<uint32_t> px = ReadBack(kSize, kSize);
  renderer.DetachTargetImage();
  return px;
}

TEST_F(CanvasBlurGl, TheAdditionSaturatesInPlace) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    std::unique_ptr<MGLSmartImage> source(NewImage(kSize, kSize, 0xFF102030u)), work(NewImage(kSize, kSize));
    ASSERT_TRUE(source && work);
    S3DOpenGLDirectlyRenderer renderer;
    Blur add;
    add.SetString(Blur::propBlurType, u"no");
    add.SetVector(Blur::propColorAdd, S3DVector{0x10, 0x20, 0xF0});
    EXPECT_EQ(add.ApplyEffect(&renderer, work.get(), source.get()), source.get()) << "no copy";
    const std::vector<uint32_t> px = PixelsOf(renderer, source.get());
    ASSERT_EQ(px.size(), size_t(kSize * kSize));
    for (size_t i : {size_t(0), size_t(kSize * kSize / 2 + 3), px.size() - 1})
      EXPECT_TRUE(DirectRendererTest::Near(px[i], 0xFF2040FFu, 1)) << std::hex << px[i];
  });
}

TEST_F(CanvasBlurGl, ABiaxialBlurSpreadsABrightPixelBothWays) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    std::unique_ptr<MGLSmartImage> dot(NewImage(kSize, kSize, 0xFF000000u)), work(NewImage(kSize, kSize));
    ASSERT_TRUE(dot && work);
    {
      MGLImageInfo info;
      auto* p = static_cast<uint8_t*>(dot->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
      ASSERT_NE(p, nullptr);
      reinterpret_cast<uint32_t*>(p + int64_t(8) * info.pitchLine)[8] = 0xFFFFFFFFu;
      dot->UnlockBuffer(MGLImageObject::lockWrite);
    }
    S3DOpenGLDirectlyRenderer renderer;
    ASSERT_NE(renderer.GetRenderDevice(0), nullptr);
    Blur blur;
    blur.SetScalar(Blur::propGauss, 1.5);
    MGLImageObject* result = blur.ApplyEffect(&renderer, work.get(), dot.get());
    // The vertical pass wrote the lent image, so the last one drew into the own.
    ASSERT_EQ(result, static_cast<MGLImageObject*>(&blur.GetOwnWorkImage()));
    const std::vector<uint32_t> px = PixelsOf(renderer, result);
    ASSERT_EQ(px.size(), size_t(kSize * kSize));
    auto green = [&](int x, int y) { return Channel(px[size_t(y) * kSize + x], 8); };
    const int centre = green(8, 8);
    EXPECT_GT(centre, 0);
    EXPECT_LT(centre, 255) << "spread out";
    for (int d : {-1, 1}) {
      EXPECT_GT(green(8 + d, 8), 0) << d;
      EXPECT_GT(green(8, 8 + d), 0) << d;
      EXPECT_LT(green(8 + d, 8), centre) << d;
      EXPECT_NEAR(green(8 + d, 8), green(8, 8 + d), 2) << "the same both ways";
      EXPECT_GT(green(8 + d, 8 + d), 0) << "diagonal: both passes";
    }
    EXPECT_EQ(green(0, 0), 0);
    EXPECT_EQ(green(15, 2), 0);
  });
}

}  // namespace
