// What a frame leaves in the pixels of a target, drawn by the software
// renderer: the back-colour clear, the curtain's fill, the glow's
// composite, model items, billboards and the depth of field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"
#include "common/mirelglx/render/s3d_scene_billboard_item.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "stand_in_filters.h"

namespace s3d_scene_pixels_test {

using namespace MirelGL;

std::vector<uint32_t> Words(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

TEST(ScenePixels, TheBackColourClearsTheWholeTarget) {
  MGLImage target, depth;
  ASSERT_EQ(target.CreateImage(16, 8, formatARGB, 32, 0), 0);
  ASSERT_EQ(depth.CreateImage(16, 8, formatARGB, 32, 0), 0);
  S3DScene scene;
  S3DScene::Camera camera;
  scene.GetRootSpace().AddItem(&camera);
  auto renderer = std::make_unique<S3DSoftwareRenderer>();
  scene.SetRenderContexts(renderer.get(), nullptr, nullptr);
  scene.SetTargetImages(&target, &depth, 0, nullptr, nullptr);
  scene.SetBackColor(0xFF204080u, true);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  for (uint32_t v : Words(&target)) ASSERT_EQ(v, 0xFF204080u);
  // Without the back colour only the depth is cleared: the colour stays.
  scene.SetBackColor(0xFF000000u, false);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  for (uint32_t v : Words(&target)) ASSERT_EQ(v, 0xFF204080u);
}

TEST(ScenePixels, TheCurtainAtHalfStrengthFillsTheTargetWithItsBlendedColour) {
  MGLImage target;
  ASSERT_EQ(target.CreateImage(16, 8, formatARGB, 32, 0), 0);
  S3DSoftwareRenderer renderer;
  ASSERT_EQ(renderer.AttachTargetImage(&target, nullptr, nullptr), 0);
  renderer.FillClearTarget(0xFF000000u, 1);
  S3DScene::CurtainEffector curtain;
  curtain.SetCurtainStrength(128);
  // Curtain alpha 0xFF: after the blend's inversion the fill is opaque.
  curtain.SetCurtainColor(0xFFFFFFFFu);
  const uint32_t fill = curtain.GetFillColor();
  EXPECT_EQ(fill, mglBlendColor(0x7F7F7F7Fu, 0));
  MGLImageObject* targets[1] = {&target};
  curtain.DrawLayer(0, &renderer, targets, 1, 0);
  renderer.Finish();
  renderer.DetachTargetImage();
  const std::vector<uint32_t> pixels = Words(&target);
  for (uint32_t v : pixels) {
    // Each colour channel half way between black and the fill's.
    for (int shift = 0; shift < 24; shift += 8) ASSERT_NEAR(int((v >> shift) & 0xFF), 0x7F, 2) << std::hex << v;
  }
}

// The glow composite through the software renderer and a software device
// whose blur is a stand-in (processor drawing runs no program, so each
// blur pass is a plain scaled copy): the layer's own image added at the
// effect alpha, whatever the sampling scale, and nothing of the frame the
// effector drew before (its work images only grow, and hold that frame's
// red where this frame's passes leave them alone). The software renderers
// write no further draw buffers (no bit 0x200 in their capacity's feature
// word), so the glow of a source past the main target draws nothing;
// without a blur on the device nothing draws at all.
TEST(ScenePixels, TheGlowAddsItsLayerAtItsAlphaAndNeedsAFurtherDrawBufferForOtherSources) {
  constexpr uint32_t kLayer = 0xFF404040u, kEmission = 0xFFC0C0C0u, kBefore = 0xFFFF0000u;
  struct Case {
    bool blur;
    int32_t source;
    float alpha, scale;
    uint32_t expected;
  };
  const Case cases[] = {
      {true, 0, 0.25f, 2.0f, 0xFF505050u},  // 0x40 + 0x40 / 4
      {true, 0, 0.25f, 1.0f, 0xFF505050u},
      {true, 0, 0.5f, 4.0f, 0xFF606060u},   // 0x40 + 0x40 / 2
      {true, 1, 0.25f, 2.0f, kLayer},
      {false, 0, 0.25f, 2.0f, kLayer},
  };
  const auto fill = [](S3DSoftwareRenderer& renderer, MGLImage& image, uint32_t colour) {
    ASSERT_EQ(image.CreateImage(32, 16, formatARGB, 32, 0), 0);
    ASSERT_EQ(renderer.AttachTargetImage(&image, nullptr, nullptr), 0);
    renderer.FillClearTarget(colour, clearTargetColor);
    renderer.Finish();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "blur " << c.blur << " source " << c.source << " alpha " << c.alpha
                                    << " scale " << c.scale);
    MGLSoftwareRenderDevice device;
    if (c.blur) {
      ASSERT_EQ(device.RegisterCustomShader(u"GAUSSIAN_BLUR_1X9", new scene_test::FakeBlur), 0);
    }
    S3DSoftwareRenderer renderer;
    ASSERT_EQ(renderer.GetRenderDevice(0), &device);
    MGLImage before, layer, emission;
    fill(renderer, before, kBefore);
    fill(renderer, emission, kEmission);
    fill(renderer, layer, kLayer);
    uint32_t capacity[S3DScene::kCapacityWords] = {};
    ASSERT_EQ(renderer.GetRenderingCapacity(capacity), 0);
    EXPECT_EQ(capacity[S3DScene::kCapacityFeatureWord] & S3DScene::EmissiveGlowEffector::kCapacityGlowFlag, 0u);
    {
      S3DScene::EmissiveGlowEffector glow;
      // The frame before: a red layer at full size.
      MGLImageObject* previous[1] = {&before};
      glow.SetSamplingScale(1.0f);
      glow.SetSource(0);
      ASSERT_EQ(renderer.AttachTargetImage(&before, nullptr, nullptr), 0);
      glow.DrawLayer(0, &renderer, previous, 1, 0);
      renderer.Finish();
      glow.SetSource(c.source);
      glow.SetEffectAlpha(c.alpha);
      glow.SetSamplingScale(c.scale);
      MGLImageObject* targets[2] = {&layer, &emission};
      ASSERT_EQ(renderer.AttachTargetImage(&layer, nullptr, nullptr), 0);
      glow.DrawLayer(0, &renderer, targets, 2, 0);
      renderer.Finish();
    }
    renderer.DetachTargetImage();
    const std::vector<uint32_t> px = Words(&layer);
    const auto channel = [](uint32_t v, int shift) { return int((v >> shift) & 0xFF); };
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const uint32_t v = px[size_t(y * 32 + x)];
        // Grey everywhere, between the layer and the glowing layer; within
        // 3 of the glowing layer away from the edges the blur stretches.
        const bool inside = x > 4 && x < 30 && y > 4 && y < 14;
        for (int shift = 0; shift < 24; shift += 8) {
          ASSERT_EQ(channel(v, shift), channel(v, 0)) << std::hex << v << " at " << std::dec << x << "," << y;
          ASSERT_GE(channel(v, shift), channel(kLayer, shift) - 1) << std::hex << v << " at " << std::dec << x
                                                                    << "," << y;
          ASSERT_LE(channel(v, shift), channel(c.expected, shift) + 3) << std::hex << v << " at " << std::dec << x
                                                                        << "," << y;
          if (inside) {
            ASSERT_NEAR(channel(v, shift), channel(c.expected, shift), 3)
                << std::hex << v << " at " << std::dec << x << "," << y;
          }
        }
      }
  }
}

// The software renderer, noting the mesh ranges of the models it is handed.
class CountingSoftwareRenderer : public S3DSoftwareRenderer {
 public:
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t flags, S3DVertexBufferInterface* vb, int32_t first,
                          int32_t end, int32_t instancing, const S4DFloatMatrix* matrices,
                          const S3DColor* colors) override {
    // The renderer hands each mesh to itself again: only the outer calls.
    if (depth++ == 0) {
      ranges.emplace_back(first, end);
      modes.push_back(GetRenderMode());
    }
    const int32_t result =
        S3DSoftwareRenderer::AddVertexBuffer(material, flags, vb, first, end, instancing, matrices, colors);
    --depth;
    return result;
  }
  int depth = 0;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  std::vector<RenderMode> modes;  // the render mode at each outer call
};

// A frame of 32 x 16 pixels looking down z from the origin; a point at
// depth 512 lands on pixel (16 + x, 8 + y).
class SceneModelPixels : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 32, kHeight = 16;
  static constexpr uint32_t kBack = 0xFF102030u;
  void SetUp() override {
    ASSERT_EQ(target.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
    ASSERT_EQ(depth.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
    S3DScreenProjection projection;
    projection.x = kWidth / 2;
    projection.y = kHeight / 2;
    projection.focal = 512;
    scene.SetProjection(projection);
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.GetRootSpace().AddItem(&camera);
    scene.GetRootSpace().AddItem(&item);
    scene.SetRenderContexts(&renderer, nullptr, nullptr);
    scene.SetTargetImages(&target, &depth, 0, nullptr, nullptr);
    scene.SetBackColor(kBack, true);
    materials.reserve(6);
  }
  void TearDown() override {
    scene.GetRootSpace().RemoveItem(&item);
    scene.GetRootSpace().RemoveItem(&camera);
    item.SetModel(nullptr);
  }
  // Six quads side by side, mesh i over x = 4i - 12 .. 4i - 8, y -4..4;
  // meshes 2 and 3 lack bit 0 of their material's first flag word.
  void AddColumns() {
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
    item.SetModel(static_cast<S3DRenderBufferInterface*>(&model));
  }
  // Which of the six columns show anything but the back colour (sampled
  // at each column's middle on the centre row; unlit, a quad draws black).
  std::vector<bool> Columns() {
    const std::vector<uint32_t> px = Words(&target);
    std::vector<bool> out;
    for (int i = 0; i < 6; ++i) out.push_back(px[size_t(kHeight / 2 * kWidth + 4 * i + 6)] != kBack);
    return out;
  }
  MGLImage target, depth;
  S3DScene scene;
  S3DScene::Camera camera;
  S3DScene::ModelItem item;
  CountingSoftwareRenderer renderer;
  S3DVertexBuffer model;
  std::vector<S3DMaterial> materials;
};

TEST_F(SceneModelPixels, AModelItemAppearsInItsLayerOnly) {
  AddColumns();
  struct Case {
    int32_t layer;
    uint32_t layerMask;
    bool drawn;
  };
  // Layers 6..14 are the frame's main phases; 2 and 21 are never drawn as
  // items, unless the layer mask names a drawn phase.
  const Case cases[] = {{9, 0, true}, {12, 0, true}, {2, 0, false}, {21, 0, false}, {21, 1u << 9, true}};
  for (const Case& c : cases) {
    item.SetDrawLayer(c.layer);
    item.SetLayerMask(c.layerMask);
    renderer.ranges.clear();
    ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
    EXPECT_EQ(Columns(), std::vector<bool>(6, c.drawn)) << "layer " << c.layer;
    EXPECT_EQ(renderer.ranges.size(), c.drawn ? 1u : 0u) << "layer " << c.layer;
  }
}

TEST_F(SceneModelPixels, AMeshMaskDrawsTheAcceptedColumnsInTwoCalls) {
  AddColumns();
  item.SetMeshMask(1, 0);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  EXPECT_EQ(Columns(), (std::vector<bool>{true, true, false, false, true, true}));
  EXPECT_EQ(renderer.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {4, 6}}));
}

TEST_F(SceneModelPixels, BillboardQuadsCoverTheirPositions) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
  {
    MGLImageBuffer rec;
    MGLImageBufferLock lock(&image, rec, MGLImageObject::lockReadWrite);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const uint32_t white = 0xFFFFFFFFu;
        std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &white, 4);
      }
  }
  S3DScene::BillboardItem billboards;
  // 4 x 4 quads centred on x = -8 and x = 8 at depth 512: pixels 6..9 and
  // 22..25 of rows 6..9.
  const S3DScene::BillboardItem::Parameters parameters{&image, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  const S4DFloatVector positions[2] = {{-8, 0, 512, 1}, {8, 0, 512, 1}};
  billboards.SetBillboards(parameters, 0, 0, 2, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  scene.GetRootSpace().AddItem(&billboards);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  scene.GetRootSpace().RemoveItem(&billboards);
  const std::vector<uint32_t> px = Words(&target);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool inside = y >= 7 && y <= 8 && ((x >= 7 && x <= 8) || (x >= 23 && x <= 24));
      const bool outside = y < 5 || y > 10 || x < 5 || x > 26 || (x > 11 && x < 20);
      const bool covered = px[size_t(y * kWidth + x)] != kBack;
      if (inside) {
        EXPECT_TRUE(covered) << x << "," << y;
      }
      if (outside) {
        EXPECT_FALSE(covered) << x << "," << y;
      }
    }
}

TEST_F(SceneModelPixels, TheItemsRenderFlagsAndRenderModeReachTheDraw) {
  AddColumns();
  // The words skip the materials whose shading flags meet them: bit 0 is
  // on every column but 2 and 3, bit 1 on all.
  struct Case {
    uint32_t flagsA;
    std::vector<bool> columns;
  };
  const Case cases[] = {{0, std::vector<bool>(6, true)},
                        {1, {false, false, true, true, false, false}},
                        {2, std::vector<bool>(6, false)}};
  for (const Case& c : cases) {
    item.SetRenderFlags(c.flagsA, 0);
    ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
    EXPECT_EQ(Columns(), c.columns) << "flags " << c.flagsA;
  }
  item.SetRenderFlags(0, 0);
  // The mode is the context's while the item draws, and only then.
  renderer.modes.clear();
  item.SetRenderMode({7, 0.5f, 2.0f}, true);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  ASSERT_EQ(renderer.modes.size(), 1u);
  EXPECT_EQ(renderer.modes[0].mode, 7);
  EXPECT_EQ(renderer.modes[0].p1, 0.5f);
  EXPECT_EQ(renderer.modes[0].p2, 2.0f);
  EXPECT_EQ(renderer.GetRenderMode().mode, 0);
  // Disabled, the context keeps its own.
  renderer.modes.clear();
  item.EnableRenderMode(false);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  ASSERT_EQ(renderer.modes.size(), 1u);
  EXPECT_EQ(renderer.modes[0].mode, 0);
}

TEST_F(SceneModelPixels, TheDepthOfFieldDrawsNothingWithoutTheDepthBlender) {
  AddColumns();
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  const std::vector<uint32_t> plain = Words(&target);
  // The software renderer's device registers no filters: the layered pass
  // runs and the effector leaves the picture as it was.
  MGLImage work, workDepth;
  ASSERT_EQ(work.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
  ASSERT_EQ(workDepth.CreateImage(kWidth, kHeight, formatARGB, 32, 0), 0);
  scene.SetLayerBuffers(nullptr, nullptr, &work, &workDepth);
  S3DScene::DepthOfFieldEffector effector;
  effector.SetDrawLayer(S3DScene::phaseStaticItem1 + 1);
  scene.AddEffector(&effector);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  scene.RemoveEffector(&effector);
  EXPECT_EQ(Words(&target), plain);
  EXPECT_EQ(Columns(), std::vector<bool>(6, true));
  // A device with a blur, the layer's depth image at hand: still nothing
  // without the blender, not even the blur; with one the frame goes
  // through it with the scene's depth image.
  MGLSoftwareRenderDevice device;
  ASSERT_EQ(renderer.GetRenderDevice(0), &device);
  auto* blur = new scene_test::FakeBlur;
  ASSERT_EQ(device.RegisterCustomShader(u"GAUSSIAN_BLUR_1X9", blur), 0);
  S3DScene::DepthOfFieldEffector again;
  again.SetDrawLayer(S3DScene::phaseStaticItem1 + 1);
  scene.AddEffector(&again);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  EXPECT_EQ(Words(&target), plain);
  EXPECT_TRUE(blur->steps.empty());
  EXPECT_EQ(again.GetCachedContext(), nullptr);
  auto* blender = new scene_test::FakeBlender;
  ASSERT_EQ(device.RegisterCustomShader(u"DEPTH_BLENDER", blender), 0);
  ASSERT_EQ(scene.RenderScene(&camera, nullptr), 0);
  EXPECT_EQ(blender->depth, &depth);
  EXPECT_EQ(blur->steps.size(), 2u);
  EXPECT_NE(again.GetCachedContext(), nullptr);
  scene.RemoveEffector(&again);
  scene.SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
