// The depth drawer on a real OpenGL device (Mesa's software rasteriser on
// the offscreen UI thread): a sprite without a buffer depth image draws the
// same pixels as the plain drawer, whether the device has the depth
// program (its makers registered) or not, and the program is found only in
// the first case.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_depth_drawer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mgl_sprite_depth_drawer_gl_test {

using namespace MirelGL;

constexpr int32_t kSize = 8;

class DepthDrawerGlTest : public test_support::GlDeviceTest {};

// Draws a 4 x 4 half-transparent pattern at (2, 3) over grey with the
// drawer and reads the frame buffer back.
std::vector<uint32_t> DrawnPixels(MGLSpriteDrawer* drawer, S3DOpenGLDirectlyRenderer& renderer,
                                  S3DRenderContext& context) {
  std::unique_ptr<MGLSmartImage> source(new MGLSmartImage);
  std::unique_ptr<MGLSmartImage> target(new MGLSmartImage);
  EXPECT_EQ(source->CreateImage(4, 4, formatARGB, 32, 0), 0);
  EXPECT_EQ(target->CreateImage(kSize, kSize, formatARGB, 32, 0), 0);
  std::vector<uint32_t> pattern(16), grey(size_t(kSize) * kSize, 0xFF404040u);
  for (uint32_t i = 0; i < 16; ++i) pattern[i] = 0x80000000u | (i * 0x0F0B07u);
  EXPECT_EQ(source->FillImage(pattern.data(), nullptr), 0);
  EXPECT_EQ(target->FillImage(grey.data(), nullptr), 0);
  std::vector<uint32_t> px(size_t(kSize) * kSize, 0xDEADBEEFu);
  if (context.AttachTargetImage(target.get(), nullptr, nullptr) != 0) {
    ADD_FAILURE() << "target refused";
    return px;
  }
  context.Begin3DRenderer(0);
  MGLPaintParam param;
  param.ptPaint = MGLPoint(2, 3);
  drawer->Draw(&context, param, source.get());
  context.End3DRenderer(0);
  renderer.Finish();
  MirelGL::glPixelStorei(platform::gl::PACK_ALIGNMENT, 1);
  MirelGL::glReadPixels(0, 0, kSize, kSize, platform::gl::BGRA, platform::gl::UNSIGNED_BYTE, px.data());
  context.DetachTargetImage();
  return px;
}

TEST_F(DepthDrawerGlTest, WithoutDepthThePixelsAreThePlainDrawersWithOrWithoutTheProgram) {
  // Without the makers first: a program once made stays with the device.
  for (bool makers : {false, true}) {
    SCOPED_TRACE(makers ? "with the program" : "without the program");
    RegisterOpenGLProgramMakers(makers);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      S3DOpenGLDirectlyRenderer renderer;
      S3DRenderContext context(&renderer, false);
      MGLSpriteDrawer plain;
      const std::vector<uint32_t> expected = DrawnPixels(&plain, renderer, context);
      EXPECT_NE(expected, std::vector<uint32_t>(size_t(kSize) * kSize, 0xFF404040u)) << "something was drawn";
      // No buffer, then a buffer without a depth image.
      for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffer without depth" : "no buffer");
        MGLSprite sprite;
        if (buffered) {
          ASSERT_EQ(sprite.CreateBuffer(8, 8, formatARGB, 32, 0, false, false, 1), 0);
        }
        sprite.SetDepthDrawer();
        auto* drawer = zsl_cast<MGLSpriteDepthDrawer>(sprite.GetDrawer());
        ASSERT_NE(drawer, nullptr);
        EXPECT_EQ(DrawnPixels(drawer, renderer, context), expected);
        EXPECT_EQ(drawer->GetCachedDevice(), renderer.GetRenderDevice(0));
        EXPECT_EQ(drawer->GetShaderInterface() != nullptr, makers);
        EXPECT_EQ(renderer.GetCustomShader(), nullptr);
      }
    });
  }
  RegisterOpenGLProgramMakers(false);
}

}  // namespace
