// Item sprites drawn by a scene sprite on Mesa's software rasteriser
// through the OpenGL direct renderer on the offscreen device thread: a
// plane where the item stands, an overlay at the view's centre, and the
// largest texture the device takes bounding the eye buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mglx3d_scene_sprite_gl_test {

using namespace MirelGL;

constexpr int32_t kWidth = 32, kHeight = 16;
constexpr uint32_t kBack = 0xFF102030u;
constexpr uint32_t kRed = 0xFFFF0000u;

struct Box {
  int32_t x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
  int32_t count = 0;
};

// The box of the pixels of one colour (the renderer's frame buffer reads
// back top row first).
Box BoxOf(const std::vector<uint32_t>& picture, uint32_t colour) {
  Box box;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      if ((picture[size_t(y * kWidth + x)] | 0xFF000000u) != colour) continue;
      ++box.count;
      box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
    }
  return box;
}

class SceneSpriteGl : public test_support::GlDeviceTest {
 protected:
  // One frame of a scene sprite holding one item sprite with a 4 x 4 red
  // image, the camera at the origin looking down z (a point at depth 512
  // lands on pixel (16 + x, 8 + y)).
  std::vector<uint32_t> Frame(const std::function<void(S3DSceneItemSprite&)>& place) {
    std::vector<uint32_t> picture;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      MGLSmartImage* target = DirectRendererTest::NewImage(kWidth, kHeight, 0xFF000000u);
      MGLSmartImage* image = DirectRendererTest::NewImage(4, 4, kRed);
      ASSERT_NE(target, nullptr);
      ASSERT_NE(image, nullptr);
      {
        S3DSceneSprite scene;
        S3DScreenProjection projection;
        projection.x = kWidth / 2;
        projection.y = kHeight / 2;
        projection.focal = 512;
        scene.SetProjection(projection);
        S3DScene::Camera camera;
        camera.SetCameraPosition(S3DVector{0, 0, 0});
        camera.SetCameraTarget(S3DVector{0, 0, 1});
        camera.SetCameraTop(S3DVector{0, -1, 0});
        scene.SetMainCamera(&camera);
        S3DOpenGLDirectlyRenderer renderer;
        scene.SetRenderContexts(&renderer, nullptr, nullptr);
        scene.SetBackColor(kBack, true);
        S3DSceneItemSprite* sprite = new S3DSceneItemSprite;
        sprite->AttachImage(image, nullptr);
        place(*sprite);
        scene.GetRootSpace().AddItem(sprite);
        ASSERT_EQ(renderer.AttachTargetImage(target, nullptr, nullptr), 0);
        ASSERT_EQ(scene.PrepareFrame(&camera, 0, 0), 0);
        EXPECT_EQ(scene.GetRegistryLength(), 1u);
        EXPECT_EQ(scene.Render(&renderer, -1), 0);
        scene.EndRender();
        MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetFrameBuffer());
        picture = DirectRendererTest::ReadBack(kWidth, kHeight);
        renderer.DetachTargetImage();
        delete sprite;
        scene.SetRenderContexts(nullptr, nullptr, nullptr);
      }
      delete image;
      delete target;
    });
    return picture;
  }
};

TEST_F(SceneSpriteGl, ThePlaneStandsWhereTheItemIsAndTheOverlayAtTheCentre) {
  struct Case {
    const char* name;
    std::function<void(S3DSceneItemSprite&)> place;
    int32_t x0, y0;  // top left pixel of the image
    int32_t side;    // its pixels on the screen
  };
  const Case cases[] = {
      {"plane at the centre", [](S3DSceneItemSprite& s) { s.SetLocalPosition(S3DVector{0, 0, 512}); }, 16, 8, 3},
      {"plane moved", [](S3DSceneItemSprite& s) { s.SetLocalPosition(S3DVector{-8, -4, 512}); }, 8, 4, 3},
      // r = 16 / 512; with v = 1.25 and W = 1280 the scale is 1.
      {"overlay",
       [](S3DSceneItemSprite& s) {
         s.SetDisplayMode(S3DSceneItemSprite::displayScreen);
         s.SetViewScale(1.25);
         s.SetLocalPosition(S3DVector{100, 100, 512});
       },
       16, 8, 4},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> picture = Frame(c.place);
    ASSERT_EQ(picture.size(), size_t(kWidth * kHeight)) << c.name;
    const Box red = BoxOf(picture, kRed);
    // A plane spans the image's rectangle from pixel 0 to width - 1 (3
    // units for 4 pixels); the overlay draws the image's own 4 x 4.
    EXPECT_EQ(red.count, c.side * c.side) << c.name;
    EXPECT_EQ(red.x0, c.x0) << c.name;
    EXPECT_EQ(red.y0, c.y0) << c.name;
    EXPECT_EQ(red.x1, c.x0 + c.side - 1) << c.name;
    EXPECT_EQ(red.y1, c.y0 + c.side - 1) << c.name;
    // Everything else is the scene's back colour.
    EXPECT_EQ(BoxOf(picture, kBack).count + red.count, kWidth * kHeight) << c.name;
  }
  // A hidden item sprite leaves the back colour alone.
  const std::vector<uint32_t> hidden = Frame([](S3DSceneItemSprite& s) {
    s.SetLocalPosition(S3DVector{0, 0, 512});
    s.SetVisible(false);
  });
  EXPECT_EQ(BoxOf(hidden, kRed).count, 0);
}

TEST_F(SceneSpriteGl, PlacementsWithoutANumberDrawNothingAndAHugePlaneFillsTheView) {
  struct Case {
    const char* name;
    std::function<void(S3DSceneItemSprite&)> place;
    int32_t red;
  };
  const auto overlay = [](double scale, int32_t width) {
    return [scale, width](S3DSceneItemSprite& s) {
      s.SetDisplayMode(S3DSceneItemSprite::displayScreen);
      s.SetViewScale(scale);
      s.SetReferenceWidth(width);
    };
  };
  const Case cases[] = {
      {"overlay scale NaN", overlay(std::numeric_limits<double>::quiet_NaN(), 1280), 0},
      {"overlay scale infinite", overlay(std::numeric_limits<double>::infinity(), 1280), 0},
      {"overlay reference width 0", overlay(1.25, 0), 0},
      {"plane at NaN", [](S3DSceneItemSprite& s) { s.SetLocalPosition(S3DVector{0, 0, std::nan("")}); }, 0},
      {"plane 5000 times its size",
       [](S3DSceneItemSprite& s) {
         s.SetLocalMatrix(S3DMatrix(5000, 0, 0, 0, 5000, 0, 0, 0, 1));
         s.SetLocalPosition(S3DVector{-10000, -10000, 512});
       },
       kWidth * kHeight},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> picture = Frame(c.place);
    ASSERT_EQ(picture.size(), size_t(kWidth * kHeight)) << c.name;
    EXPECT_EQ(BoxOf(picture, kRed).count, c.red) << c.name;
    EXPECT_EQ(BoxOf(picture, kBack).count, kWidth * kHeight - c.red) << c.name;
  }
}

TEST_F(SceneSpriteGl, EyeBuffersStayWithinTheDevicesLargestTexture) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    S3DSceneSprite scene;
    S3DOpenGLDirectlyRenderer renderer;
    S3DRenderDevice* device = renderer.GetRenderDevice(0);
    ASSERT_NE(device, nullptr);
    S3DRenderDevice::DeviceFeatures features{};
    ASSERT_EQ(device->GetDeviceFeatures(&features), 0);
    scene.S3DScene::SetRenderDevice(device);
    EXPECT_EQ(scene.GetLargestTextureSide(), std::min(features.maxTextureSize, 16384));
    EXPECT_GT(scene.GetLargestTextureSide(), 0);
    scene.S3DScene::SetRenderDevice(nullptr);
  });
}

}  // namespace
