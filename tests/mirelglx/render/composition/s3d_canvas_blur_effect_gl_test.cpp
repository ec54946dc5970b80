// The canvas blur effect on the OpenGL direct renderer over Mesa's software
// rasteriser: the colour addition lands in place and saturates (a fill of
// alpha 0 on premultiplied pixels), and a biaxial pass through the device's
// own Gaussian program spreads a bright pixel both ways.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_canvas_blur_effect_gl_test {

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

// Blurring an even grey gives the same grey, whatever the values: values
// that are no numbers, infinite or far out of range neither black the
// image out nor fill it with what lies outside it.
TEST_F(CanvasBlurGl, HostileValuesBlurAnEvenGreyIntoTheSameGrey) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char16_t* type;
    double gauss, dx, dy, unit, power, cx;
  } cases[] = {
      {u"biaxial", nan, 1, 0, 1, 0.25, 0},  {u"biaxial", inf, 1, 0, 1, 0.25, 0}, {u"biaxial", -4, 1, 0, 1, 0.25, 0},
      {u"biaxial", 1e300, 1, 0, 1, 0.25, 0}, {u"biaxial", 4, 1, 0, nan, 0.25, 0}, {u"biaxial", 4, 1, 0, inf, 0.25, 0},
      {u"vector", 4, nan, 0, 1, 0.25, 0},   {u"vector", 4, inf, inf, 1, 0.25, 0}, {u"vector", 4, 1e300, 1e300, 1, 0.25, 0},
      {u"vector", 4, 1, 0, 0, 0.25, 0},     {u"radial", 4, 0, 0, 0, 0.25, 8},    {u"radial", 4, 0, 0, 1, nan, 8},
      {u"radial", 4, 0, 0, 1, 0.25, nan},   {u"radial", nan, 0, 0, nan, inf, inf},
  };
  for (const Case& k : cases) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<MGLSmartImage> grey(NewImage(kSize, kSize, 0xFF808080u)), work(NewImage(kSize, kSize));
      ASSERT_TRUE(grey && work);
      S3DOpenGLDirectlyRenderer renderer;
      Blur blur;
      blur.SetString(Blur::propBlurType, k.type);
      blur.SetScalar(Blur::propGauss, k.gauss);
      const double dir[2] = {k.dx, k.dy};
      blur.SetVectorX(Blur::propDirection, dir, sizeof dir);
      blur.SetScalar(Blur::propUnit, k.unit);
      blur.SetScalar(Blur::propPower, k.power);
      blur.SetVector(Blur::propCenter, S3DVector{k.cx, k.cx, 0});
      blur.SetVector(Blur::propColorMul, S3DVector{255, 255, 254});  // effective whatever the blur
      MGLImageObject* result = blur.ApplyEffect(&renderer, work.get(), grey.get());
      ASSERT_NE(result, nullptr);
      const std::vector<uint32_t> px = PixelsOf(renderer, result);
      ASSERT_EQ(px.size(), size_t(kSize * kSize));
      int off = 0;
      for (uint32_t p : px) off += !DirectRendererTest::Near(p, 0xFF80807Fu, 3);
      EXPECT_EQ(off, 0) << std::string(k.type, k.type + 3) << " g " << k.gauss << " d " << k.dx << "," << k.dy
                        << " u " << k.unit << " p " << k.power << " c " << k.cx << " first " << std::hex << px[0];
    });
  }
}

// Images of one pixel across: every blur type keeps an even grey there
// too (the taps past the edge read the edge), and the own image follows
// the size.
TEST_F(CanvasBlurGl, OnePixelImagesBlurIntoTheSameGrey) {
  struct Case {
    int32_t w, h;
    const char16_t* type;
  } cases[] = {{1, 1, u"biaxial"}, {1, 16, u"biaxial"}, {16, 1, u"vector"}, {1, 1, u"radial"}, {1, 1, u"vector"}};
  for (const Case& k : cases) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<MGLSmartImage> grey(NewImage(k.w, k.h, 0xFF808080u)), work(NewImage(k.w, k.h));
      ASSERT_TRUE(grey && work);
      S3DOpenGLDirectlyRenderer renderer;
      Blur blur;
      blur.SetString(Blur::propBlurType, k.type);
      blur.SetVector(Blur::propColorMul, S3DVector{255, 255, 254});
      MGLImageObject* result = blur.ApplyEffect(&renderer, work.get(), grey.get());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->GetImageSize().w, k.w);
      EXPECT_EQ(result->GetImageSize().h, k.h);
      renderer.Finish();
      ASSERT_EQ(renderer.AttachTargetImage(result, nullptr, nullptr), 0);
      const std::vector<uint32_t> px = ReadBack(k.w, k.h);
      renderer.DetachTargetImage();
      ASSERT_EQ(px.size(), size_t(k.w) * k.h);
      for (uint32_t p : px)
        EXPECT_TRUE(DirectRendererTest::Near(p, 0xFF80807Fu, 3)) << k.w << " x " << k.h << " " << std::hex << p;
    });
  }
}

}  // namespace
