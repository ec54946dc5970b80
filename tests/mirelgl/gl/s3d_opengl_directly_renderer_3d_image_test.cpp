// Images drawn by the OpenGL direct renderer between Begin3DRenderer and
// End3DRenderer: a 2D draw inside a 3D pass lands on the same pixels as
// outside it, whatever projection screen the 3D pass has, whether the
// context has default programs or draws on the fixed-function pipeline,
// and through an attached custom program; the 3D primitives drawn after it
// keep the 3D projection.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_opengl_directly_renderer_3d_image_test {

using namespace MirelGL;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;

// Every pixel its own colour: a shift, a flip or a lost row shows.
void FillPattern(MGLSmartImage* image) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x)
      reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine)[x] =
          0xFF000000u | uint32_t(x * 7 + 3) << 16 | uint32_t(y * 7 + 3) << 8 | uint32_t((x + y) & 1) * 0xFF;
  image->UnlockBuffer(MGLImageObject::lockWrite);
}

std::vector<uint32_t> Words(MGLSmartImage* image) {
  MGLImageInfo info;
  auto* p = static_cast<const uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  std::vector<uint32_t> out;
  for (int32_t y = 0; p && y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x) out.push_back(reinterpret_cast<const uint32_t*>(p + int64_t(y) * info.pitchLine)[x]);
  if (p) image->UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

// The effect programs made by name while a test runs.
class DirectlyRenderer3DImageTest : public test_support::GlDeviceTest {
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

TEST_F(DirectlyRenderer3DImageTest, APlainCopyInsideA3DPassLandsPixelForPixel) {
  struct Case {
    int32_t size;
    bool in3D;         // false: the same copy outside a 3D pass
    bool programs;     // the context's default programs in place
    float screen[3];   // the 3D pass's projection screen; distance 0 is parallel
    bool blur = false;  // through the blur program, too narrow to spread
    MGLImageRect clip = {0, 0, 0, 0};  // empty: the whole image
  };
  const Case cases[] = {
      {33, false, true, {320, 240, 512}}, {32, true, true, {320, 240, 512}},   {33, true, true, {320, 240, 512}},
      {33, true, false, {320, 240, 512}}, {32, true, false, {16, 16, 32}},     {33, true, true, {16.5f, 16.5f, 33}},
      {32, true, true, {16, 16, 0}},      {33, true, true, {320, 240, 512}, true},
      {32, true, true, {16, 16, 32}, true},  {32, false, true, {16, 16, 32}, false, {5, 3, 20, 22}},
      {32, true, false, {16, 16, 32}, false, {5, 3, 20, 22}}, {33, true, true, {16, 16, 32}, true, {5, 3, 20, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "3D " << c.in3D << " size " << c.size << " programs " << c.programs << " distance "
                                    << c.screen[2] << " blur " << c.blur << " clip " << c.clip.w);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<DirectRendererTest::WithoutDefaultPrograms> fixed;
      if (!c.programs) fixed = std::make_unique<DirectRendererTest::WithoutDefaultPrograms>();
      std::unique_ptr<MGLSmartImage> source(NewImage(c.size, c.size));
      std::unique_ptr<MGLSmartImage> target(NewImage(c.size, c.size));
      ASSERT_TRUE(source && target);
      FillPattern(source.get());
      // The clip rectangle's pixels land from the target's origin; the
      // rest stays cleared.
      const bool clipped = c.clip.w > 0;
      const std::vector<uint32_t> pattern = Words(source.get());
      std::vector<uint32_t> want(pattern.size(), 0);
      for (int32_t y = 0; y < c.size; ++y) {
        for (int32_t x = 0; x < c.size; ++x) {
          if (!clipped) {
            want[size_t(y * c.size + x)] = pattern[size_t(y * c.size + x)];
          } else if (x < c.clip.w && y < c.clip.h) {
            want[size_t(y * c.size + x)] = pattern[size_t((y + c.clip.y) * c.size + x + c.clip.x)];
          }
        }
      }
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      renderer.SetProjectionScreen(c.screen, 1.0, 1.0);
      renderer.FillClearTarget(0, 0);
      S3DCustomShader* blur = nullptr;
      if (c.blur) {
        blur = renderer.GetRenderDevice(0)->GetStandardShader(u"GAUSSIAN_BLUR_1X9");
        ASSERT_TRUE(blur && blur->IsKindOf(&MGLOpenGLGaussianBlurShader::m_RuntimeClass));
        // Every weight but the centre's underflows: the program copies.
        static_cast<MGLOpenGLGaussianBlurShader*>(blur)->SetDeviation(0.01);
        renderer.AttachCustomShader(blur);
      }
      if (c.in3D) {
        ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
      }
      EXPECT_EQ(renderer.DrawImage(MGLPaintParam(), source.get(), clipped ? &c.clip : nullptr), 0);
      if (c.in3D) renderer.End3DRenderer(0);
      renderer.AttachCustomShader(nullptr);
      renderer.Finish();
      const std::vector<uint32_t> got = ReadBack(c.size, c.size);
      int wrong = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i] && ++wrong <= 4)
          ADD_FAILURE() << "pixel (" << i % size_t(c.size) << ", " << i / size_t(c.size) << ") " << std::hex
                        << got[i] << " want " << want[i];
      }
      EXPECT_EQ(wrong, 0);
      renderer.DetachTargetImage();
    });
  }
}

// A triangle drawn after an image in the same 3D pass covers the pixels
// it covers alone: the image draw's 2D projection does not stay.
TEST_F(DirectlyRenderer3DImageTest, A3DDrawAfterAnImageKeepsThe3DProjection) {
  constexpr int32_t kSize = 32;
  for (bool programs : {true, false}) {
    SCOPED_TRACE(programs);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::unique_ptr<DirectRendererTest::WithoutDefaultPrograms> fixed;
      if (!programs) fixed = std::make_unique<DirectRendererTest::WithoutDefaultPrograms>();
      std::unique_ptr<MGLSmartImage> dot(NewImage(4, 4, 0xFFFFFFFFu));
      std::unique_ptr<MGLSmartImage> target(NewImage(kSize, kSize));
      ASSERT_TRUE(dot && target);
      S3DSurfaceAttribute attribute;
      attribute.colorBase = S3DColor{0, 0x40C080};
      S3DMaterial material(attribute);
      // Screen (16, 16) at distance 32: the triangle spans (8, 8)-(24, 24).
      const S4DFloatVector triangle[3] = {{-8, -8, 32, 1}, {8, -8, 32, 1}, {0, 8, 32, 1}};
      const float screen[3] = {16, 16, 32};
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      renderer.SetProjectionScreen(screen, 1.0, 1.0);
      std::vector<uint32_t> alone;
      for (bool withImage : {false, true}) {
        renderer.FillClearTarget(0, 0);
        ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
        if (withImage) {
          EXPECT_EQ(renderer.DrawImage(MGLPaintParam(), dot.get(), nullptr), 0);
        }
        EXPECT_EQ(renderer.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, triangle, nullptr, nullptr,
                                               nullptr, nullptr),
                  0);
        renderer.End3DRenderer(0);
        renderer.Finish();
        const std::vector<uint32_t> px = ReadBack(kSize, kSize);
        if (!withImage) {
          alone = px;
          EXPECT_NE(px[size_t(14 * kSize + 16)] & 0xFFFFFFu, 0u) << "the triangle is drawn";
          continue;
        }
        EXPECT_EQ(px[0], 0xFFFFFFFFu) << "the image at the origin";
        int wrong = 0;
        for (int32_t y = 0; y < kSize; ++y)
          for (int32_t x = 0; x < kSize; ++x)
            if ((x >= 4 || y >= 4) && px[size_t(y * kSize + x)] != alone[size_t(y * kSize + x)]) ++wrong;
        EXPECT_EQ(wrong, 0);
      }
      renderer.DetachTargetImage();
    });
  }
}

}  // namespace
