// The deferred light pass on the OpenGL direct renderer over Mesa's
// software rasteriser, with the device's own "DELAY_LIGHT" program: one
// draw through it at the fade's transparency, and the renderer's draw
// buffers and custom shader given back afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelglx/render/composition/effects/s3d_delay_light_item.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_delay_light_gl_test {

using namespace MirelGL;

constexpr int32_t kSide = 16;

// The direct renderer, noting each draw with the shader it ran with.
class NotingRenderer : public S3DOpenGLDirectlyRenderer {
 public:
  // Plain pointers, kept for identity checks; the record owns nothing, so the images and the
  // shader must outlive it.
  struct Draw {
    MGLImageObject* image;
    int32_t transparency;
    MSystem::SObject* shader;
  };
  // The record is made before the real draw is forwarded, and the base's result goes back
  // unchanged, so the pass runs as it would on the plain renderer.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect) override {
    // The shader has to be read here: once DrawLayer returns, GetCustomShader gives the restored
    // shader and no longer the one that drew.
    draws.push_back(Draw{image, param.nTransparency, GetCustomShader()});
    return S3DOpenGLDirectlyRenderer::DrawImage(param, image, rect);
  }
  std::vector<Draw> draws;
};

class DelayLightGl : public test_support::GlDeviceTest {
 protected:
  // The program makers are registered before the base fixture's set-up and withdrawn after its
  // tear-down, so they are in place for as long as that fixture is active.
  void SetUp() override {
    RegisterOpenGLProgramMakers();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
};

TEST_F(DelayLightGl, OneDrawThroughTheFilterAtTheFadeAndTheRendererRestored) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    MGLOpenGLContext* gl = MGLOpenGLContext::FindCurrent();
    ASSERT_NE(gl, nullptr);
    S3DCustomShader* filter = gl->GetStandardShader(u"DELAY_LIGHT");
    ASSERT_NE(filter, nullptr);
    // The smart images own the six frame pictures, while images holds the bare pointers in the
    // array form that DrawLayer takes.
    std::unique_ptr<MGLSmartImage> frame[6];
    MGLImageObject* images[6];
    for (int i = 0; i < 6; ++i) {
      frame[i].reset(DirectRendererTest::NewImage(kSide, kSide, 0xFF202020u));
      ASSERT_TRUE(frame[i]);
      images[i] = frame[i].get();
    }
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kSide, kSide, 0xFF000000u));
    // A second target that is attached before the pass, so that a pass which forgot to put the
    // draw buffers back would show up in the list read afterwards.
    std::unique_ptr<MGLSmartImage> earlier(DirectRendererTest::NewImage(kSide, kSide, 0xFF000000u));
    ASSERT_TRUE(target && earlier);

    S3DScene scene;
    S3DScene::Camera camera;
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    scene.GetRootSpace().AddItem(&camera);
    S3DDelayLightSerializer light;
    // The fade runs over the last 100 units before a distance of 10000, so 9950 gives (10000 -
    // 9950) / 100 = 0.5.
    light.SetVector(0, S3DVector{0, 0, 9950});  // fade 0.5
    light.SetScalar(30, 0.75);
    scene.GetRootSpace().AddItem(&light);
    // The fade read on the next line is worked out for this camera, so both items must be in the
    // scene before this call.
    ASSERT_EQ(scene.PrepareToRender(&camera, 1), 0);
    ASSERT_DOUBLE_EQ(light.GetDistanceFade(), 0.5);

    NotingRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    MGLImageObject* before[1] = {earlier.get()};
    renderer.AttachMultiTargetImages(before, 1);
    MSystem::SObject* previous = renderer.GetCustomShader();
    light.GetEffector()->DrawLayer(reinterpret_cast<intptr_t>(&scene), &renderer, images, 6, 0);
    ASSERT_EQ(renderer.draws.size(), 1u);
    EXPECT_EQ(renderer.draws[0].image, images[3]);
    // Transparency runs from 0 for opaque to 256 for invisible, so the 0.5 fade gives 256 * (1 -
    // 0.5) = 128.
    EXPECT_EQ(renderer.draws[0].transparency, 128);
    EXPECT_EQ(renderer.draws[0].shader, static_cast<MSystem::SObject*>(filter));
    uint32_t n = 0;
    MGLImageObject* const* list = renderer.GetMultiTargetImages(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0], earlier.get());
    EXPECT_EQ(renderer.GetCustomShader(), previous);
    renderer.DetachTargetImage();
    scene.EndRender();
    // The scene was given the addresses of locals, and light and camera are destroyed before it;
    // emptying the list here means it holds no pointer to a dead item.
    scene.GetRootSpace().ClearItems();
  });
}

// Kinds outside the table and hostile but keepable values draw once each
// on the GL renderer and leave its state as it was.
TEST_F(DelayLightGl, HostileLightsDrawOnceAndLeaveTheRendererAsItWas) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    MGLOpenGLContext* gl = MGLOpenGLContext::FindCurrent();
    ASSERT_NE(gl, nullptr);
    ASSERT_NE(gl->GetStandardShader(u"DELAY_LIGHT"), nullptr);  // made as the application does
    std::unique_ptr<MGLSmartImage> frame[6];
    MGLImageObject* images[6];
    for (int i = 0; i < 6; ++i) {
      frame[i].reset(DirectRendererTest::NewImage(kSide, kSide, 0xFF808080u));
      ASSERT_TRUE(frame[i]);
      images[i] = frame[i].get();
    }
    std::unique_ptr<MGLSmartImage> target(DirectRendererTest::NewImage(kSide, kSide, 0xFF000000u));
    ASSERT_TRUE(target);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The fields feed the light's properties: kind 21, brightness 30, attenuation 32, angle 33,
    // gradation 34 and direction 31.
    struct Case {
      int32_t kind;
      double brightness, attenuation, angle, gradation;
      S3DVector direction;
    };
    // The rows strain the change from double to float: 3e38 still fits in a float, 1e300 does not,
    // 1e-300 becomes zero and 1e-30 stays above it. The NaN and all-zero directions cannot be
    // normalised to a usable vector.
    const Case cases[] = {
        {0, 1.0, 1.0, 30, 40, S3DVector{0, 0, 1}},
        {99, 1e30, 1e30, 30, 40, S3DVector{0, 0, 1}},
        {-1, 1.0, -1e30, 1e300, -1e300, S3DVector{nan, nan, nan}},
        {6, 3e38, 0.0, 0.0, 0.0, S3DVector{0, 0, 0}},
        {6, 1.0, 1.0, 180, 1e-300, S3DVector{1e300, -1e300, 0}},
        {4, 1.0, 1e-30, 30, 40, S3DVector{0, 1, 0}},
    };
    // Scene, light and renderer are built anew for each row, so no value carries over; the frame
    // images and the target are shared.
    for (const Case& c : cases) {
      S3DScene scene;
      S3DScene::Camera camera;
      camera.SetCameraTarget(S3DVector{0, 0, 1});
      scene.GetRootSpace().AddItem(&camera);
      S3DDelayLightSerializer light;
      // At a distance of 10 the light is far inside the fade band, so it is neither skipped nor
      // dimmed and a draw is expected for every row.
      light.SetVector(0, S3DVector{0, 0, 10});
      // Set as a number, because values such as 99 and -1 have no kind name to pass as a string.
      light.SetInteger(21, c.kind);
      light.SetScalar(30, c.brightness);
      light.SetScalar(32, c.attenuation);
      light.SetScalar(33, c.angle);
      light.SetScalar(34, c.gradation);
      light.SetVector(31, c.direction);
      scene.GetRootSpace().AddItem(&light);
      ASSERT_EQ(scene.PrepareToRender(&camera, 1), 0);
      NotingRenderer renderer;
      ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
      MSystem::SObject* previous = renderer.GetCustomShader();
      light.GetEffector()->DrawLayer(reinterpret_cast<intptr_t>(&scene), &renderer, images, 6, 0);
      // The pointer difference is the row's index in the failure message; it works because c is a
      // reference into cases and not a copy.
      EXPECT_EQ(renderer.draws.size(), 1u) << (&c - cases);
      EXPECT_EQ(renderer.GetCustomShader(), previous) << (&c - cases);
      // Starting from 7 proves that the call writes the count itself: no multiple targets were
      // attached here, so it must come back as 0.
      uint32_t n = 7;
      renderer.GetMultiTargetImages(&n);
      EXPECT_EQ(n, 0u) << (&c - cases);
      renderer.DetachTargetImage();
      scene.EndRender();
      scene.GetRootSpace().ClearItems();
    }
  });
}

}  // namespace
