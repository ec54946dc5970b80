// The image effectors: what they draw, on which context, with which
// filters; seen through recording contexts and stand-in filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"
#include "scene_test_support.h"
#include "stand_in_filters.h"

namespace s3d_scene_effectors_test {

using namespace MirelGL;

// One recorded DrawImage call. The affine and the rectangle are held by value because the caller's
// may be gone when the test looks.
struct Draw {
  std::string on;
  MGLImageObject* image;
  uint32_t flags;
  int32_t transparency;
  MGLAffine affine;
  MGLImageRect rect;
};

// Logs draws under its name into a list shared with other contexts, which keeps the order across
// contexts visible. Fills go to a list of its own.
class EffectContext : public S3DRenderContext {
 public:
  EffectContext(std::string name, std::vector<Draw>* draws) : m_name(std::move(name)), m_draws(draws) {}
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect) override {
    m_draws->push_back(Draw{m_name, image, param.nFlags, param.nTransparency,
                            param.pAffine ? *param.pAffine : MGLAffine(), rect ? *rect : MGLImageRect()});
    return 0;
  }
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double, uint64_t) override {
    // The colour is stored as int32_t to fit beside the coordinates, so expected colours need the
    // same cast.
    fills.push_back({x, y, w, h, int32_t(argb)});
    return 0;
  }
  int32_t GetRenderingCapacity(void* record) override {
    // Only the feature word is written; the rest of the caller's record stays as it was.
    static_cast<uint32_t*>(record)[S3DScene::kCapacityFeatureWord] = capacityFlags;
    return 0;
  }
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
  S3DRenderDevice* device = nullptr;
  uint32_t capacityFlags = 0x200;
  std::vector<std::vector<int32_t>> fills;

 private:
  std::string m_name;
  std::vector<Draw>* m_draws;
};

// Makes recording contexts; counts them.
struct EffectDevice : S3DRenderDevice {
  std::vector<Draw>* draws = nullptr;
  int made = 0;
  S3DRenderContextInterface* NewRenderer() override {
    // Counting here lets a test tell a cached context from a newly made one. The new context
    // belongs to the caller.
    ++made;
    return new EffectContext("work", draws);
  }
};

using scene_test::FakeBlender;
using scene_test::FakeBlur;

class SceneEffectors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the first draw, since each context made by the device takes this pointer
    // at its creation.
    device.draws = &draws;
    main.device = &device;
    ASSERT_EQ(target.CreateImage(64, 32, formatARGB, 32, 0), 0);
    ASSERT_EQ(glow.CreateImage(64, 32, formatARGB, 32, 0), 0);
    blur = new FakeBlur;
    // The device takes over the filter; the fixture keeps a bare pointer for looking at its steps,
    // which is not to be used once the filter is removed.
    ASSERT_EQ(device.RegisterCustomShader(u"GAUSSIAN_BLUR_1X9", blur), 0);
  }
  std::vector<Draw> draws;
  EffectDevice device;
  EffectContext main{"main", &draws};
  MGLImage target, glow;
  FakeBlur* blur = nullptr;
};

TEST_F(SceneEffectors, GlowMasksNameTheirSourceButNeverTheMainTarget) {
  S3DScene::EmissiveGlowEffector effector;
  struct Case {
    int32_t source;
    uint32_t mask;
  };
  // The mask is bit number source: 1 gives 2 and 3 gives 8. Source 0 gives no bit, and neither do
  // -1 and 40, which a shift of a 32-bit value could not take.
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{3, 8}, Case{-1, 0}, Case{40, 0}}) {
    effector.SetSource(c.source);
    EXPECT_EQ(effector.GetDrawLayerMask(), c.mask) << c.source;
  }
  S3DScene::CurtainEffector curtain;
  EXPECT_EQ(curtain.GetSource(), 0);
  EXPECT_EQ(curtain.GetDrawLayerMask(), 0u);
  EXPECT_EQ(S3DScene::DepthOfFieldEffector().GetDrawLayerMask(), 0u);
}

TEST_F(SceneEffectors, TheGlowBlursItsSourceAtTheSamplingScaleAndComposesAtItsAlpha) {
  struct Case {
    float scale;
    int32_t sw, sh;
  };
  // A scale at or below 0 (or NaN) is used as 1; above 4 as 4.
  for (const Case c : {Case{2.0f, 32, 16}, Case{0.0f, 64, 32}, Case{-3.0f, 64, 32}, Case{10.0f, 16, 8},
                       Case{std::nanf(""), 64, 32}}) {
    // Each case must see its own three draws only.
    draws.clear();
    S3DScene::EmissiveGlowEffector effector;
    effector.SetSamplingScale(c.scale);
    MGLImageObject* targets[2] = {&target, &glow};
    // No source is set, so this also shows that the default is 1: the first draw has to take glow,
    // the second target.
    effector.DrawLayer(0, &main, targets, 2, 0);
    ASSERT_EQ(draws.size(), 3u) << c.scale;
    EXPECT_EQ(draws[0].on, "work");
    EXPECT_EQ(draws[0].image, &glow);
    EXPECT_EQ(draws[0].flags, 16u);
    // The first pass shrinks the width only. At scale 2 the factor is 32 / 64 = 0.5 and the result
    // is 32 by 32; the second pass then halves the height to 16.
    EXPECT_FLOAT_EQ(draws[0].affine.a11, float(c.sw) / 64.0f);
    // Each pass draws the whole of what the one before wrote.
    EXPECT_EQ(draws[0].rect, MGLImageRect(0, 0, 64, 32));
    EXPECT_EQ(draws[1].image, &effector.GetWorkImage(0));
    EXPECT_EQ(draws[1].rect, MGLImageRect(0, 0, c.sw, 32));
    EXPECT_FLOAT_EQ(draws[1].affine.a22, float(c.sh) / 32.0f);
    const Draw& last = draws[2];
    EXPECT_EQ(last.on, "main");
    EXPECT_EQ(last.image, &effector.GetWorkImage(1));
    EXPECT_EQ(last.flags, 0x80000010u);
    EXPECT_EQ(last.transparency, 192);
    EXPECT_EQ(last.rect, MGLImageRect(0, 0, c.sw, c.sh));
    // The last draw stretches the small image back over the target, 64 / 32 = 2 at scale 2.
    EXPECT_FLOAT_EQ(last.affine.a11, 64.0f / float(c.sw));
  }
  // Without the capacity flag a source of 1 or more draws nothing.
  draws.clear();
  main.capacityFlags = 0;
  S3DScene::EmissiveGlowEffector effector;
  MGLImageObject* targets[2] = {&target, &glow};
  effector.DrawLayer(0, &main, targets, 2, 0);
  EXPECT_TRUE(draws.empty());
  // The source past the targets, or no blur filter: nothing either.
  main.capacityFlags = 0x200;
  // One target only, so source 1 lies just past the end.
  effector.DrawLayer(0, &main, targets, 1, 0);
  device.RemoveCustomShader(u"GAUSSIAN_BLUR_1X9");
  effector.DrawLayer(0, &main, targets, 2, 0);
  EXPECT_TRUE(draws.empty());
}

TEST_F(SceneEffectors, TheCachedContextIsMadeAgainForAnotherDeviceAndDiesWithTheEffector) {
  const uint32_t before = scene_test::HeapBlocks();
  EffectDevice other;
  other.draws = &draws;
  ASSERT_EQ(other.RegisterCustomShader(u"GAUSSIAN_BLUR_1X9", new FakeBlur), 0);
  {
    S3DScene::EmissiveGlowEffector effector;
    MGLImageObject* targets[2] = {&target, &glow};
    effector.DrawLayer(0, &main, targets, 2, 0);
    // The second draw on the same device must reuse the context, so the count stays at 1.
    effector.DrawLayer(0, &main, targets, 2, 0);
    EXPECT_EQ(device.made, 1);
    main.device = &other;
    effector.DrawLayer(0, &main, targets, 2, 0);
    EXPECT_EQ(other.made, 1);
    EXPECT_NE(effector.GetCachedContext(), nullptr);
  }
  // This device outlives the effector, and its filter was made after the count was taken, so it
  // has to be released before the blocks are compared.
  other.RemoveAllCustomShaders();
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST_F(SceneEffectors, TheDepthOfFieldDrawsNothingWithoutTheDepthBlender) {
  S3DScene scene;
  S3DScene::DepthOfFieldEffector effector;
  MGLImageObject* targets[1] = {&target};
  // The first argument carries the scene's address as an integer.
  effector.DrawLayer(reinterpret_cast<intptr_t>(&scene), &main, targets, 1, 0);
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(device.made, 0);
  // The blur is registered, so its empty step list shows that the missing blender ends the call
  // before any work starts.
  EXPECT_TRUE(blur->steps.empty());
  // With the blender but outside a layer pass (no depth image): nothing.
  auto* blender = new FakeBlender;
  ASSERT_EQ(device.RegisterCustomShader(u"DEPTH_BLENDER", blender), 0);
  effector.DrawLayer(reinterpret_cast<intptr_t>(&scene), &main, targets, 1, 0);
  EXPECT_TRUE(draws.empty());
}

TEST_F(SceneEffectors, TheCurtainFillsPastTheTargetWithItsBlendedColour) {
  S3DScene::CurtainEffector curtain;
  EXPECT_EQ(curtain.GetCompositeTransparency(), 0);  // effect alpha 1.0
  struct Case {
    int32_t strength;
    uint32_t color, flash, fill;
  };
  for (const Case c : {Case{128, 0x00FFFFFF, 0, mglBlendColor(0x007F7F7F, 0)},
                       Case{300, 0x00FFFFFF, 0, mglBlendColor(0x00FFFFFF, 0)},
                       Case{-5, 0x00FFFFFF, 0, mglBlendColor(0, 0)},
                       Case{256, 0x80204060, 0x40102030, mglBlendColor(0x80204060, 0x40102030)}}) {
    // Strength runs from 0 to 256 and scales each channel: 255 * 128 / 256 = 127, or 0x7F. 300
    // counts as 256 and -5 as 0, while 256 leaves the colour whole before the flash colour is
    // blended in.
    curtain.SetCurtainStrength(c.strength);
    curtain.SetCurtainColor(c.color);
    curtain.SetFlashColor(c.flash);
    EXPECT_EQ(curtain.GetFillColor(), c.fill) << c.strength;
  }
  // The loop leaves its last case in the curtain, so the values are set anew before drawing.
  curtain.SetCurtainStrength(128);
  curtain.SetCurtainColor(0x00FFFFFF);
  curtain.SetFlashColor(0);
  MGLImageObject* targets[1] = {&target};
  curtain.DrawLayer(0, &main, targets, 1, 0);
  ASSERT_EQ(main.fills.size(), 1u);
  // The 64 by 32 target is overlapped by 10 pixels on each side: 64 + 20 = 84 and 32 + 20 = 52.
  // The fill is given full alpha.
  EXPECT_EQ(main.fills[0], (std::vector<int32_t>{-10, -10, 84, 52, int32_t(0xFF7F7F7Fu)}));
  // The blurred layer went first, opaque, without the high bit.
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back().on, "main");
  EXPECT_EQ(draws.back().flags, 16u);
  EXPECT_EQ(draws.back().transparency, 0);
}

}  // namespace
