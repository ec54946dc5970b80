// The screen-space illumination passes on the OpenGL direct renderer over
// Mesa's software rasteriser, with the device's own sampler and composer:
// the panorama drawn through the device's renderer, panorama sizes changed
// between frames, and the frame renderer given back as it was.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_ssgi_item_gl_test {

using namespace MirelGL;

// The six frame images, the target and the work image all share this side length.
constexpr int32_t kSide = 16;

// Counts the image draws that arrive at the frame renderer and passes them on unchanged, so the
// real drawing still takes place.
class CountingRenderer : public S3DOpenGLDirectlyRenderer {
 public:
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect) override {
    ++draws;
    return S3DOpenGLDirectlyRenderer::DrawImage(param, image, rect);
  }
  int draws = 0;
};

// The program makers are registered before the device is set up and removed only after it is torn
// down, so they are there for as long as the context may ask for a standard shader.
class IlluminationGl : public test_support::GlDeviceTest {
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

TEST_F(IlluminationGl, PassesAndPanoramasOfChangingSizesLeaveTheRendererAsItWas) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    MGLOpenGLContext* gl = MGLOpenGLContext::FindCurrent();
    ASSERT_NE(gl, nullptr);
    // Made as the application does.
    ASSERT_NE(gl->GetStandardShader(u"DEFAULT_SSGI_SAMPPLER"), nullptr);
    ASSERT_NE(gl->GetStandardShader(u"DEFAULT_SSGI_COMPOSER"), nullptr);
    std::unique_ptr<MGLSmartImage> frame[6];
    MGLImageObject* images[6];
    // The smart pointers keep the images alive; the plain array only borrows them for DrawLayer.
    for (int i = 0; i < 6; ++i) {
      frame[i].reset(DirectRendererTest::NewImage(kSide, kSide, 0xFF404040u));
      ASSERT_TRUE(frame[i]);
      images[i] = frame[i].get();
    }
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kSide, kSide, 0xFF000000u));
    std::unique_ptr<MGLSmartImage> work(DirectRendererTest::NewImage(kSide, kSide, 0xFF000000u));
    ASSERT_TRUE(target && work);

    S3DScene scene;
    // The camera and the item live on the stack and are destroyed before the scene, so the root
    // space has to let go of them at the end.
    S3DScene::Camera camera;
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    scene.GetRootSpace().AddItem(&camera);
    MGLImageObject* list[1] = {work.get()};
    scene.SetMultiTargetImages(list, 1, nullptr);
    S3DSSGlobalIlluminationSerializer item;
    item.SetBoolean(30, true);
    item.SetInteger(25, 2);
    scene.GetRootSpace().AddItem(&item);
    ASSERT_EQ(scene.PrepareToRender(&camera, 1), 0);

    CountingRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    MSystem::SObject* previous = renderer.GetCustomShader();
    // Every turn changes the size, and the 0 in the middle must still give one composition draw.
    for (int32_t size : {4, 0, 2}) {
      item.SetInteger(31, size);
      item.RenderPanorama(&scene);  // through the device's renderer after the first pass
      // Reset after the panorama, so that only the draws of DrawLayer are counted.
      renderer.draws = 0;
      item.GetEffector()->DrawLayer(reinterpret_cast<intptr_t>(&scene), &renderer, images, 6, 0);
      EXPECT_EQ(renderer.draws, 1) << size;  // the composition
      EXPECT_NE(item.GetCachedContext(), nullptr) << size;
      EXPECT_EQ(renderer.GetCustomShader(), previous) << size;
      // Starts at 7 so that the 0 expected below must have been written by the call.
      uint32_t n = 7;
      renderer.GetMultiTargetImages(&n);
      EXPECT_EQ(n, 0u) << size;
    }
    // Detached while the target image still exists.
    renderer.DetachTargetImage();
    scene.EndRender();
    // Takes out the camera and the item before their destructors run.
    scene.GetRootSpace().ClearItems();
  });
}

}  // namespace
