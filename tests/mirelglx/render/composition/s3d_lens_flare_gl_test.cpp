// The lens flare item drawn by the scene's pass through the OpenGL direct
// renderer over Mesa's software rasteriser: a 4 x 4 white flare image with
// its source straight ahead lights exactly its upright square, scaled by
// the zoom and moved by the offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "mirelglx/render/composition/lens_flare_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "system/s_thread.h"

namespace s3d_lens_flare_gl_test {

using namespace MirelGL;

constexpr int32_t kWidth = 32, kHeight = 16;
constexpr uint32_t kBack = 0xFF000000u;

class LensFlareGl : public test_support::GlDeviceTest {
 protected:
  // Stock threads earlier tests left are given back before the count.
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    MSystem::SThread::ReleaseStockThreads();
    GlDeviceTest::TearDown();
  }
};

// The rows of the square below are placed alike from the top and from the
// bottom of the 16 rows, so the read-back's row order does not matter.
TEST_F(LensFlareGl, TheScenesPassLightsEachImagesSquareAtItsPlace) {
  const struct {
    double position, zoom, offsetX;
    int32_t left, top, side;
  } cases[] = {
      {1.0, 1.0, 0.0, 14, 6, 4},
      {0.0, 1.0, 0.0, 14, 6, 4},
      {1.0, 2.0, 0.0, 12, 4, 8},
      {1.0, 1.0, 1.0, 13, 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " offset " << c.offsetX << " position " << c.position);
    lens_flare_test::FlareDocument doc;
    S3DLensFlareSerializer* flare = doc.Flare();
    ASSERT_NE(flare, nullptr);
    flare->SetInteger(19, 1);
    flare->SetString(21, u"pic");
    flare->SetScalar(22, c.position);
    flare->SetScalar(23, c.zoom);
    const double offset[2] = {c.offsetX, 0.0};
    ASSERT_EQ(flare->SetVectorX(24, offset, 16), 16u);
    flare->SetLocalPosition(S3DVector{0, 0, 512});

    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kWidth, kHeight, kBack));
    ASSERT_TRUE(target);
    S3DScene scene;
    S3DScreenProjection projection;
    projection.x = kWidth / 2;
    projection.y = kHeight / 2;
    projection.focal = 512;
    scene.SetProjection(projection);
    S3DScene::Camera camera;
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.GetRootSpace().AddItem(&camera);
    ASSERT_TRUE(scene.AddSpace(doc.Composition()));
    std::vector<uint32_t> picture;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      S3DOpenGLDirectlyRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      ASSERT_EQ(scene.PrepareToRender(&camera, 0, 0), 0);
      EXPECT_EQ(scene.Render(&renderer, -1), 0);
      scene.EndRender();
      MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetFrameBuffer());
      picture = DirectRendererTest::ReadBack(kWidth, kHeight);
      renderer.DetachTargetImage();
    });
    scene.RemoveSpace(doc.Composition());
    scene.GetRootSpace().RemoveItem(&camera);
    ASSERT_EQ(picture.size(), size_t(kWidth) * size_t(kHeight));
    int32_t count = 0, left = kWidth, top = kHeight, right = 0, bottom = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t px = picture[size_t(y) * size_t(kWidth) + size_t(x)] | 0xFF000000u;
        if (px == kBack) continue;
        EXPECT_TRUE(DirectRendererTest::Near(px, 0xFFFFFFFFu, 2)) << x << "," << y << " " << std::hex << px;
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
    EXPECT_EQ(count, c.side * c.side);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(right, c.left + c.side);
    EXPECT_EQ(bottom, c.top + c.side);
  }
}

}  // namespace
