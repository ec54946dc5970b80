// What a frame leaves in the pixels of a target drawn by the OpenGL direct
// renderer over Mesa's software rasteriser: the back-colour clear, a model
// item drawn in its layer's pass only, billboards at their positions and a
// depth of field that draws nothing without its blender.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/s3d_scene_billboard_item.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_scene_gl_pixels_test {

using namespace MirelGL;

constexpr int32_t kWidth = 32, kHeight = 16;
constexpr uint32_t kBack = 0xFF102030u;

class SceneGlPixels : public test_support::GlDeviceTest {
 protected:
  // What a case puts into the scene: it adds its items, calls draw (which
  // renders one frame and reads the picture back) and takes its items out.
  using Populate = std::function<void(S3DScene& scene, S3DOpenGLDirectlyRenderer& renderer,
                                      const std::function<void()>& draw)>;
  // A frame of the scene on the device thread into a 32 x 16 target, the
  // camera at the origin looking down z (a point at depth 512 lands on
  // pixel (16 + x, 8 + y)); the picture read back. On the fixed-function
  // pipeline unless programs.
  std::vector<uint32_t> Frame(bool backColour, const Populate& populate, bool programs = false) {
    std::vector<uint32_t> picture;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      std::optional<DirectRendererTest::WithoutDefaultPrograms> fixedFunction;
      if (!programs) fixedFunction.emplace();
      MGLSmartImage* target = DirectRendererTest::NewImage(kWidth, kHeight, 0xFF000000u);
      ASSERT_NE(target, nullptr);
      std::unique_ptr<MGLSmartImage> depthImage;
      if (m_withDepth) {
        depthImage.reset(new MGLSmartImage);
        ASSERT_EQ(depthImage->CreateImage(kWidth, kHeight, formatDepth, 32, 0), 0);
      }
      MGLImageObject* depth = depthImage.get();
      {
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
        S3DOpenGLDirectlyRenderer renderer;
        scene.SetRenderContexts(&renderer, nullptr, nullptr);
        scene.SetBackColor(kBack, backColour);
        populate(scene, renderer, [&] {
          // Drawn into the renderer's own frame buffer, which is read back.
          ASSERT_EQ(renderer.AttachTargetImage(target, depth, nullptr), 0);
          ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
          EXPECT_EQ(scene.Render(&renderer, -1), 0);
          scene.EndRender();
          MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&renderer.GetFrameBuffer());
          picture = DirectRendererTest::ReadBack(kWidth, kHeight);
          renderer.DetachTargetImage();
        });
        scene.GetRootSpace().RemoveItem(&camera);
        scene.SetRenderContexts(nullptr, nullptr, nullptr);
      }
      depthImage.reset();
      delete target;
    });
    return picture;
  }
  // A model item of six 4 x 8 columns (mesh i over x = 4i - 12 .. 4i - 8;
  // meshes 2 and 3 lack bit 0 of their first flag word) drawn in layer
  // `layer` with a mesh mask.
  // around: what else the case adds around the frame (null: nothing).
  std::vector<uint32_t> ModelFrame(int32_t layer, bool backColour, uint32_t meshMask,
                                   const Populate& around = nullptr) {
    return Frame(backColour, [&](S3DScene& scene, S3DOpenGLDirectlyRenderer& renderer,
                                 const std::function<void()>& draw) {
      std::vector<S3DMaterial> materials;
      materials.reserve(6);
      S3DVertexBuffer model;
      for (int i = 0; i < 6; ++i) {
        S3DSurfaceAttribute a;
        a.flagsShading = (i == 2 || i == 3) ? 0x2 : 0x3;
        a.colorBase = S3DColor{0x00FFFFFFu, 0x00C06040u};
        materials.emplace_back(a);
        const float x0 = float(4 * i - 12), x1 = x0 + 4;
        const S4DFloatVector p[4] = {{x0, -4, 512, 1}, {x1, -4, 512, 1}, {x0, 4, 512, 1}, {x1, 4, 512, 1}};
        const uint32_t index[6] = {0, 1, 2, 1, 3, 2};
        ASSERT_EQ(model.AddIndexedTriangleList(&materials.back(), 0, 2, 4, p, nullptr, nullptr, nullptr, index), 0);
      }
      S3DScene::ModelItem item;
      item.SetModel(static_cast<S3DRenderBufferInterface*>(&model));
      item.SetDrawLayer(layer);
      item.SetMeshMask(meshMask, 0);
      scene.GetRootSpace().AddItem(&item);
      if (around) {
        around(scene, renderer, draw);
      } else {
        draw();
      }
      scene.GetRootSpace().RemoveItem(&item);
      item.SetModel(nullptr);
    });
  }
  // Whether a frame's target draws with a depth image.
  bool m_withDepth = false;
  // Whether each column's middle on the centre row differs from the back
  // colour (rows read back bottom first: the centre row is the same).
  static std::vector<bool> Columns(const std::vector<uint32_t>& px) {
    std::vector<bool> out;
    for (int i = 0; i < 6; ++i) out.push_back(px.at(size_t(kHeight / 2 * kWidth + 4 * i + 6)) != kBack);
    return out;
  }
};

TEST_F(SceneGlPixels, TheBackColourClearsAndAModelItemAppearsInItsLayerOnly) {
  struct Case {
    int32_t layer;
    uint32_t meshMask;
    std::vector<bool> columns;
  };
  const std::vector<bool> all(6, true), none(6, false);
  const Case cases[] = {
      {9, 0, all},
      {2, 0, none},
      {21, 0, none},
      {9, 1, {true, true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> px = ModelFrame(c.layer, true, c.meshMask);
    ASSERT_EQ(px.size(), size_t(kWidth * kHeight));
    EXPECT_EQ(Columns(px), c.columns) << "layer " << c.layer << " mask " << c.meshMask;
    // Away from the columns the back colour everywhere.
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        if (y < 3 || y > 12 || x < 3 || x > 28) {
          ASSERT_EQ(px[size_t(y * kWidth + x)], kBack) << x << "," << y;
        }
  }
}

// Two 4 x 4 white billboards centred on x = -8 and x = 8 at depth 512
// cover pixels 6..9 and 22..25 of rows 6..9 (the rows are the same read
// bottom first), on the fixed-function pipeline and with the programs.
TEST_F(SceneGlPixels, BillboardQuadsCoverTheirPositions) {
  for (bool programs : {false, true}) {
    const std::vector<uint32_t> px = Frame(
        true,
        [&](S3DScene& scene, S3DOpenGLDirectlyRenderer& renderer, const std::function<void()>& draw) {
          MGLSmartImage* image = DirectRendererTest::NewImage(4, 4, 0xFFFFFFFFu);
          ASSERT_NE(image, nullptr);
          {
            S3DScene::BillboardItem billboards;
            const S3DScene::BillboardItem::Parameters parameters{image, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.0f};
            const S4DFloatVector positions[2] = {{-8, 0, 512, 1}, {8, 0, 512, 1}};
            billboards.SetBillboards(parameters, 0, 0, 2, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
            scene.GetRootSpace().AddItem(&billboards);
            // The owner hands the image to the device before the frame.
            billboards.OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
            draw();
            scene.GetRootSpace().RemoveItem(&billboards);
          }
          delete image;
        },
        programs);
    ASSERT_EQ(px.size(), size_t(kWidth * kHeight)) << "programs " << programs;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool inside = y >= 7 && y <= 8 && ((x >= 7 && x <= 8) || (x >= 23 && x <= 24));
        const bool outside = y < 5 || y > 10 || x < 5 || x > 26 || (x > 11 && x < 20);
        const bool covered = px[size_t(y * kWidth + x)] != kBack;
        if (inside) {
          EXPECT_TRUE(covered) << x << "," << y << " programs " << programs;
        }
        if (outside) {
          EXPECT_FALSE(covered) << x << "," << y << " programs " << programs;
        }
      }
  }
}

// The device makes its named filters (once asked for by name) while its
// makers are registered.
class SceneGlFilterPixels : public SceneGlPixels {
 protected:
  void SetUp() override {
    RegisterOpenGLProgramMakers();
    SceneGlPixels::SetUp();
  }
  void TearDown() override {
    SceneGlPixels::TearDown();
    RegisterOpenGLProgramMakers(false);
  }
};

// The depth of field on the frame's layered pass with a depth image
// attached: it asks the device for its blur and its "DEPTH_BLENDER" by name,
// so the frame goes through it whether or not the blender was made before
// (a device with no blender at all draws nothing: the software scene's
// pixel test).
TEST_F(SceneGlFilterPixels, TheDepthOfFieldMakesItsFiltersByName) {
  m_withDepth = true;
  const std::vector<uint32_t> plain = ModelFrame(9, true, 0);
  struct Case {
    bool blender;
    bool drawn;
  };
  for (const Case c : {Case{false, true}, Case{true, true}}) {
    bool made = false;
    const std::vector<uint32_t> px =
        ModelFrame(9, true, 0, [&](S3DScene& scene, S3DOpenGLDirectlyRenderer&, const std::function<void()>& draw) {
          MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
          if (c.blender) {
            ASSERT_NE(context->GetStandardShader(u"GAUSSIAN_BLUR_1X9"), nullptr);
            ASSERT_NE(context->GetStandardShader(u"DEPTH_BLENDER"), nullptr);
          }
          std::unique_ptr<MGLSmartImage> work(DirectRendererTest::NewImage(kWidth, kHeight, 0xFF000000u));
          std::unique_ptr<MGLSmartImage> workDepth(new MGLSmartImage);
          ASSERT_EQ(workDepth->CreateImage(kWidth, kHeight, formatDepth, 32, 0), 0);
          scene.SetLayerBuffers(nullptr, nullptr, work.get(), workDepth.get());
          S3DScene::DepthOfFieldEffector effector;
          effector.SetDrawLayer(S3DScene::phaseStaticItem1 + 1);
          scene.AddEffector(&effector);
          draw();
          made = effector.GetCachedContext() != nullptr;
          scene.RemoveEffector(&effector);
          scene.SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
        });
    EXPECT_EQ(made, c.drawn) << "blender " << c.blender;
    if (!c.drawn) {
      EXPECT_EQ(px, plain);
    }
    EXPECT_EQ(Columns(px), std::vector<bool>(6, true)) << "blender " << c.blender;
  }
}

// One shadow-casting light, three frames on the OpenGL direct renderer:
// the scene makes the device's shadow-map filter by name, so every frame
// keeps the light's shadow (before, the pass only looked the filter up,
// found none the device had not been asked for, and every frame dropped the
// shadow).
TEST_F(SceneGlFilterPixels, AShadowCastingLightKeepsItsShadowEveryFrame) {
  std::vector<uint32_t> kept;
  bool filterMade = false;
  // With the device's default programs: they give the shadow-map capacity.
  Frame(true, [&](S3DScene& scene, S3DOpenGLDirectlyRenderer& renderer, const std::function<void()>& draw) {
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    S3DScene::Light light;
    S3DLightEntry entry;
    entry.typeLight = lightTypeVector | lightShadowMapping;
    entry.fpBrightness = 1.0f;
    entry.rgbColor = 0x00FFFFFF;
    entry.vecDirection = {0, 0, 1, 0};
    light.SetLightEntry(entry);
    S3DScene::ShadowMapBuffer::Parameters parameters;
    parameters.width = 64;
    parameters.height = 64;
    light.SetShadowParameters(parameters);
    scene.GetRootSpace().AddItem(&light);
    // The shadow maps a frame may draw come from the device's second
    // default program.
    for (int32_t program : {0, 1})
      if (!context->GetDefaultProgram(uint32_t(program) * 2)) context->MakeDefaultProgram(program);
    uint32_t capacity[S3DOpenGLDirectlyRenderer::kCapacityWords] = {};
    ASSERT_EQ(renderer.GetRenderingCapacity(capacity), 0);
    ASSERT_GT(capacity[8], 0u);
    for (int frame = 0; frame < 3; ++frame) {
      draw();
      kept.push_back(scene.GetShadowLights().GetLength());
    }
    filterMade = context->GetCustomShaderAs(u"SHADOWMAP_FILTER_5X5") != nullptr;
    scene.GetRootSpace().RemoveItem(&light);
    for (MGLImage* image : {&light.GetColorImage(), &light.GetDepthImage(), &light.GetFilterImage()})
      context->ReleaseImage(image, 0);
  }, true);
  EXPECT_EQ(kept, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_TRUE(filterMade);
}

}  // namespace
