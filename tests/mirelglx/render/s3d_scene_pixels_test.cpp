// What a frame leaves in the pixels of a target, drawn by the software
// renderer: the back-colour clear and the curtain's fill.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"

namespace {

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

}  // namespace
