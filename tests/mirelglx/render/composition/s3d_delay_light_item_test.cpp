// The deferred light item: distance fade, editing by kind, spot cosines,
// the light total, and the pass seen through a recording context with a
// stand-in "DELAY_LIGHT" filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composition/effects/s3d_delay_light_item.h"
#include "mirelglx/render/composition/effect_item_test_support.h"
#include "mirelglx/render/composition/target_recording_context.h"
#include "mirelglx/render/stand_in_filters.h"

namespace s3d_delay_light_item_test {

using namespace MirelGL;
using effect_test::EffectSceneTest;
using Light = S3DDelayLightSerializer;

// Stands in for the real filter and keeps the last values the pass hands over, so the tests can
// read them without any graphics device.
class FakeDelayLight : public scene_test::PlainShader, public S3DDelayLightShaderInterface {
 public:
  // The filter is registered as a plain shader, and the light interface is reached by its runtime
  // class. The static_cast matters because the interface is a second base and may lie at another
  // address; other classes are left to PlainShader.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DDelayLightShaderInterface::m_RuntimeClass)
      return static_cast<S3DDelayLightShaderInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  void SetLight(const S3DLightEntry& l) override { light = l; }
  void SetDiffusionAndSpecular(float d, float s) override { reflection = {d, s}; }
  void SetAirScattering(float s, float u) override { scattering = {s, u}; }
  void SetSamplePerspective(const float*) override { ++perspectives; }
  // A null array is accepted and leaves first null; otherwise the first image is enough to tell
  // which array was passed.
  void SetGBufferTextures(MGLImageObject* const* images, int32_t count, MGLImageObject*) override {
    textures = count;
    first = images ? images[0] : nullptr;
  }
  S3DLightEntry light;
  std::pair<float, float> reflection, scattering;
  int perspectives = 0, textures = 0;
  MGLImageObject* first = nullptr;
};

using RecordingContext = effect_test::TargetRecordingContext;
using Draw = RecordingContext::Draw;

class DelayLightTest : public EffectSceneTest {
 protected:
  // The pass looks the filter up by name on the context's device, so the filter is registered and
  // the device is set on the context before any test draws. Brightness starts at 0.5, which later
  // expectations build on.
  void SetUp() override {
    EffectSceneTest::SetUp();
    filter = new FakeDelayLight;
    ASSERT_EQ(device.RegisterCustomShader(u"DELAY_LIGHT", filter), 0);
    context.device = &device;
    for (MGLImage& image : frame) ASSERT_EQ(image.CreateImage(8, 8, 0, 32, 0), 0);
    for (int i = 0; i < 6; ++i) images[i] = &frame[i];
    scene.GetRootSpace().AddItem(&light);
    light.SetScalar(30, 0.5);
  }
  S3DRenderDevice device;
  FakeDelayLight* filter = nullptr;
  RecordingContext context;
  // previousTarget gets no CreateImage, since the tests compare nothing but its address.
  MGLImage frame[6], previousTarget;
  MGLImageObject* images[6] = {};
  Light light;
};

TEST(DelayLightFade, FadeByDistanceAndAHardStepWithoutBand) {
  struct Case {
    double d, cutoff, fadeout, fade;
  };
  // With a cutoff of 10000 and a band of 100, 9950 gives 50 / 100 = 0.5, and from 9900 inwards the
  // fade is 1. A band of zero or less becomes a step: 1 just below the cutoff, 0 at it.
  const Case cases[] = {
      {10100, 10000, 100, 0.0}, {10000, 10000, 100, 0.0}, {9950, 10000, 100, 0.5}, {9900, 10000, 100, 1.0},
      {10, 10000, 100, 1.0},    {9999, 10000, 0, 1.0},    {10000, 10000, 0, 0.0},   {9999, 10000, -5, 1.0},
  };
  for (const Case& c : cases) {
    const double fade = Light::DistanceFade(c.d, c.cutoff, c.fadeout);
    // A zero band would give infinity or NaN if it were used as a divisor.
    EXPECT_TRUE(std::isfinite(fade)) << c.d << " " << c.fadeout;
    EXPECT_DOUBLE_EQ(fade, c.fade) << c.d << " " << c.fadeout;
  }
  struct Level {
    double fade;
    int32_t transparency;
  };
  // Follows 256 * (1 - fade): 0.001 gives 255.744 and must end at 255, so a barely visible light
  // is not rounded to fully invisible. A fade above 1 is held at 0, opaque.
  for (const Level l : {Level{1.0, 0}, Level{0.5, 128}, Level{0.001, 255}, Level{0.0, 256}, Level{2.0, 0}})
    EXPECT_EQ(Light::FadeTransparency(l.fade), l.transparency) << l.fade;
}

TEST_F(DelayLightTest, TheCameraDistanceSkipsOrFadesTheLight) {
  struct Case {
    double z;
    double fadeout;
    double fade;
    uint32_t listed;
  };
  // A light whose fade is 0 must be missing from the sorted effectors, not merely drawn invisible.
  // The cutoff is left at its default, and the last two rows show the hard step at 10000.
  const Case cases[] = {{10100, 100, 0.0, 0}, {9950, 100, 0.5, 1}, {9900, 100, 1.0, 1}, {50, 100, 1.0, 1},
                        {9999, 0, 1.0, 1},    {10000, 0, 0.0, 0}};
  for (const Case& c : cases) {
    light.SetVector(0, S3DVector{0, 0, c.z});
    light.SetScalar(24, c.fadeout);
    // The fade is worked out anew for each frame, so the position and band have to be set before
    // this call.
    Frame();
    EXPECT_DOUBLE_EQ(light.GetDistanceFade(), c.fade) << c.z;
    EXPECT_EQ(scene.GetSortedEffectors().GetLength(), c.listed) << c.z;
    scene.EndRender();
  }
}

TEST(DelayLightItem, KindsEnableTheirPropertiesAndSpotCosines) {
  Light light;
  EXPECT_EQ(light.GetInteger(20), 10);
  EXPECT_EQ(light.GetEffectorClass(), S3DCommonEffectorItemSerializer::classAbove);
  EXPECT_EQ(std::u16string(light.GetString(21)), u"point");
  // A point light shines in all directions, so direction, angle and gradation have no use and stay
  // disabled until the kind is spot.
  for (uint32_t index : {31u, 33u, 34u}) EXPECT_FALSE(light.IsPropertyEnabled(index)) << index;
  EXPECT_TRUE(light.IsPropertyEnabled(30));
  EXPECT_TRUE(light.IsPropertyEnabled(32));
  light.SetString(21, u"spot");
  EXPECT_EQ(light.GetInteger(21), 6);
  for (uint32_t index : {30u, 31u, 32u, 33u, 34u}) EXPECT_TRUE(light.IsPropertyEnabled(index)) << index;
  // An unknown kind name is ignored and the light stays a spot, number 6.
  light.SetString(21, u"laser");
  EXPECT_EQ(light.GetInteger(21), 6);
  for (uint32_t index : {1u, 5u, 7u, 11u, 17u}) EXPECT_FALSE(light.IsPropertyEnabled(index)) << index;
  EXPECT_TRUE(light.IsPropertyEnabled(0));
  light.SetScalar(33, 30.0);
  light.SetScalar(34, 40.0);
  EXPECT_FLOAT_EQ(light.GetLightEntry().fpAngle, float(std::cos(Light::kPi / 6)));
  // The gradation of 40 is wider than the angle of 30, so the inner edge stops at 0 degrees: cos 0
  // - cos 30 = 1 - 0.866 = 0.134.
  EXPECT_FLOAT_EQ(light.GetLightEntry().fpGradation, float(1.0 - 0.8660254037844387));
  light.SetScalar(34, 10.0);
  // Here the inner edge is 30 - 10 = 20 degrees, giving 0.9397 - 0.8660, about 0.074.
  EXPECT_FLOAT_EQ(light.GetLightEntry().fpGradation,
                  float(std::cos(20.0 * Light::kPi / 180) - std::cos(30.0 * Light::kPi / 180)));
  light.SetVector(29, S3DVector{255, 128, 0});
  // The components land as red, green and blue from the high byte down, 255, 128, 0 being FF, 80,
  // 00; the mask leaves the top byte out of the check.
  EXPECT_EQ(light.GetLightEntry().rgbColor & 0xFFFFFFu, 0xFF8000u);
  EXPECT_EQ(std::u16string(light.GetGroupCaption(1)), u"光源設定");
}

TEST_F(DelayLightTest, TheLightAddsItsBrightnessToTheTotalWhileDrawn) {
  light.SetVector(0, S3DVector{0, 0, 10});
  light.SetScalar(32, 0.0);  // no attenuation: the brightness itself
  Frame();
  EXPECT_DOUBLE_EQ(scene.GetLightTotal(), 0.5);
  scene.EndRender();
  light.SetScalar(30, 0.0);
  Frame();
  // The total starts again with each frame; had the first frame's 0.5 been carried over, this
  // would not be 0.
  EXPECT_DOUBLE_EQ(scene.GetLightTotal(), 0.0);
}

TEST_F(DelayLightTest, ThePassDrawsOnceThroughTheFilterAndRestoresTheContext) {
  light.SetVector(0, S3DVector{0, 0, 9950});
  Frame();
  ASSERT_DOUBLE_EQ(light.GetDistanceFade(), 0.5);
  MGLImageObject* before[1] = {&previousTarget};
  S4DFloatMatrix unused;
  (void)unused;
  struct Case {
    bool emission;
    uint32_t targets;
  };
  // Without emission the earlier targets must be detached for the draw; with it, frame image 1 is
  // the single extra target.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    context.draws.clear();
    light.SetBoolean(22, c.emission);
    context.AttachMultiTargetImages(before, 1);
    MSystem::SObject* previousShader = nullptr;
    context.AttachCustomShader(previousShader);
    // The scene travels as an integer, so it is first cast to S3DScene, making the number the
    // address of that part whatever the variable's own type.
    light.GetEffector()->DrawLayer(reinterpret_cast<intptr_t>(static_cast<S3DScene*>(&scene)), &context, images, 6, 0);
    ASSERT_EQ(context.draws.size(), 1u) << c.emission;
    const Draw& d = context.draws[0];
    EXPECT_EQ(d.image, images[3]);
    EXPECT_EQ(d.transparency, 128);
    EXPECT_EQ(d.shader, static_cast<MSystem::SObject*>(filter));
    ASSERT_EQ(d.targets.size(), c.targets);
    if (c.emission) {
      EXPECT_EQ(d.targets[0], images[1]);
    }
    // Restored.
    uint32_t n = 0;
    MGLImageObject* const* list = context.GetMultiTargetImages(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0], &previousTarget);
    EXPECT_EQ(context.GetCustomShader(), previousShader);
  }
  EXPECT_EQ(filter->textures, 6);
  EXPECT_EQ(filter->first, images[0]);
  // The test sets neither reflection nor scattering, so these two checks pin the light's defaults.
  EXPECT_FLOAT_EQ(filter->reflection.first, 1.0f);
  EXPECT_FLOAT_EQ(filter->scattering.second, 10.0f);
  // In view space, y negated: the light straight ahead is at depth 9950.
  EXPECT_FLOAT_EQ(filter->light.vecPosition.z, 9950.0f);
  // The 0.5 here is the brightness and not the fade: the fade reaches the picture through the
  // draw's transparency alone, otherwise it would dim the light twice.
  EXPECT_FLOAT_EQ(filter->light.fpBrightness, float(0.5 * scene.GetLightScale()));
  // Nothing with too few frame images, no brightness, or no filter.
  context.draws.clear();
  const intptr_t s = reinterpret_cast<intptr_t>(static_cast<S3DScene*>(&scene));
  // The pass draws frame image 3, so three images, 0 to 2, are too few.
  light.GetEffector()->DrawLayer(s, &context, images, 3, 0);
  light.SetScalar(30, 0.0);
  light.GetEffector()->DrawLayer(s, &context, images, 6, 0);
  // Brightness is put back so that the missing filter is the one reason left for the last call to
  // draw nothing.
  light.SetScalar(30, 0.5);
  device.RemoveCustomShader(u"DELAY_LIGHT");
  light.GetEffector()->DrawLayer(s, &context, images, 6, 0);
  EXPECT_TRUE(context.draws.empty());
  // 0x2C has bits 2, 3 and 5 set.
  EXPECT_EQ(light.GetEffector()->GetDrawLayerMask(), 0x2Cu);
}

}  // namespace
