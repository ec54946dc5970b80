// A canvas of the default size over the default composition's screen,
// drawn by a scene sprite through the OpenGL direct renderer on Mesa's
// software rasteriser: in "view_2d" at the default 60 degrees every canvas
// pixel lands on one screen pixel, with and without the canvas's own frame
// buffer, and the canvas's transparent back shows the scene behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "system/s_thread.h"

namespace s3d_canvas_item_gl_test {

using namespace MirelGL;
using Canvas = S3DCanvasSerializer;

constexpr int32_t kWidth = Canvas::kDefaultWidth, kHeight = Canvas::kDefaultHeight;
constexpr int32_t kPatternWidth = 48, kPatternHeight = 24;
constexpr int32_t kPatternX = 616, kPatternY = 348;  // around the centre
constexpr uint32_t kBack = 0xFF102030u;

// Every pixel of the pattern differs from its four neighbours, so a shift or
// a stretch by one pixel anywhere shows.
uint32_t PatternAt(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t(x * 5) << 16 | uint32_t(y * 10) << 8 | (((x + y) & 1) ? 0xF0u : 0x30u);
}

MGLImage* NewPattern() {
  auto* image = new MGLImage;
  if (image->CreateImage(kPatternWidth, kPatternHeight, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  MGLImageBuffer buffer;
  MGLImageBufferLock lock(image, buffer, MGLImageObject::lockWrite);
  if (!lock.IsLocked()) return image;
  for (int32_t y = 0; y < kPatternHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(buffer.pixels + y * buffer.info.pitchLine);
    for (int32_t x = 0; x < kPatternWidth; ++x) row[x] = PatternAt(x, y);
  }
  return image;
}

class CanvasItemGl : public test_support::GlDeviceTest {
 protected:
  // Stock threads earlier tests left are given back before the count, as
  // those the frame starts are after it: neither is a block of the canvas's.
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    GlDeviceTest::SetUp();
  }
  // One frame of the default composition holding one canvas with the
  // pattern drawn by an image controller; the picture read back top row
  // first.
  std::vector<uint32_t> Frame(bool frameBuffer, bool deviceFirst) {
    std::vector<uint32_t> picture;
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kWidth, kHeight, 0xFF000000u));
    EXPECT_TRUE(target);
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    EXPECT_EQ(info.GetScreenSize().width, kWidth);
    MGLImage* pattern = NewPattern();
    if (!target || !pattern) {
      delete pattern;
      return picture;
    }
    composer.GetAssets().AddResource(u"pattern", pattern, u"image", u"", u"", nullptr);
    {
      S3DSceneSprite scene;
      scene.SetProjection(info.GetScreenProjection());
      S3DScene::Camera camera;
      camera.SetCameraPosition(S3DVector{0, 0, 0});
      camera.SetCameraTarget(S3DVector{0, 0, 1});
      camera.SetCameraTop(S3DVector{0, -1, 0});
      scene.SetMainCamera(&camera);
      scene.SetCurrentCamera(&camera);
      S3DOpenGLDirectlyRenderer* renderer = nullptr;
      OnDevice([&] { renderer = new S3DOpenGLDirectlyRenderer; });
      scene.SetRenderContexts(renderer, nullptr, nullptr);
      scene.SetBackColor(kBack, true);

      auto* c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
      c->SetBoundScene(&scene);
      auto* canvas = new Canvas;
      c->AddItemChildOf(c, canvas, u"canvas");
      canvas->SetBoolean(Canvas::kFrameBufferIndex, frameBuffer);
      canvas->SetString(Canvas::kCoordsModeIndex, u"view_2d");
      auto* image = new S3DCanvasImageController;
      canvas->AddController(image);
      image->SetString(S3DCanvasImageController::propImage, u"pattern");
      image->SetBoolean(S3DCanvasImageController::propSmoothing, false);
      image->SetVector(S3DCanvasBasicController::propPosition, S3DVector{kPatternX, kPatternY, 0.0});
      scene.GetRootSpace().AddSpace(c);
      // The scene hands its device to its items before the first frame
      // (before the canvas made its buffer) or after it.
      if (deviceFirst) scene.SetRenderDevice(m_context);
      // The first frame makes the buffer; the second paints and draws it.
      // Frames are prepared off the device's thread, as a window does (a
      // buffer painted during the preparation waits for that thread), and
      // drawn on it.
      for (int frame = 0; frame < 2; ++frame) {
        if (frame == 1 && !deviceFirst) scene.SetRenderDevice(m_context);
        EXPECT_EQ(scene.PrepareFrame(&camera, 0, 0), 0);
        OnDevice([&] {
          platform::LibraryStartupLeaks mesa;
          ASSERT_EQ(renderer->AttachTargetImage(target.get(), nullptr, nullptr), 0);
          EXPECT_EQ(scene.Render(renderer, -1), 0);
          scene.EndRender();
          if (frame == 1) {
            MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer->GetFrameBuffer());
            picture = DirectRendererTest::ReadBack(kWidth, kHeight);
          }
          renderer->DetachTargetImage();
        });
      }
      EXPECT_EQ(canvas->HasFrameBuffer(), frameBuffer);
      EXPECT_EQ(canvas->IsBuffered(), frameBuffer);
      scene.GetRootSpace().RemoveSpace(c);
      scene.SetCurrentCamera(nullptr);
      delete c;
      scene.SetRenderDevice(static_cast<S3DRenderDevice*>(nullptr));
      scene.SetRenderContexts(nullptr, nullptr, nullptr);
      OnDevice([&] { delete renderer; });
    }
    MSystem::SThread::ReleaseStockThreads();
    return picture;
  }
};

TEST_F(CanvasItemGl, EveryCanvasPixelLandsOnOneScreenPixel) {
  const struct {
    bool frameBuffer, deviceFirst;
  } cases[] = {{false, true}, {true, true}, {true, false}};
  for (const auto& k : cases) {
    const bool frameBuffer = k.frameBuffer;
    const std::vector<uint32_t> picture = Frame(k.frameBuffer, k.deviceFirst);
    ASSERT_EQ(picture.size(), size_t(kWidth) * size_t(kHeight)) << frameBuffer;
    int32_t wrong = 0, back = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t got = picture[size_t(y) * size_t(kWidth) + size_t(x)] | 0xFF000000u;
        const bool inside = x >= kPatternX && x < kPatternX + kPatternWidth && y >= kPatternY &&
                            y < kPatternY + kPatternHeight;
        const uint32_t want = inside ? PatternAt(x - kPatternX, y - kPatternY) : kBack;
        if (got == kBack) ++back;
        if (got != want && wrong++ < 8)
          ADD_FAILURE() << "buffer " << frameBuffer << " device first " << k.deviceFirst << " at " << x << "," << y << ": " << std::hex << got
                        << " for " << want;
      }
    EXPECT_EQ(wrong, 0) << frameBuffer;
    EXPECT_EQ(back, kWidth * kHeight - kPatternWidth * kPatternHeight) << frameBuffer;
  }
}

}  // namespace
