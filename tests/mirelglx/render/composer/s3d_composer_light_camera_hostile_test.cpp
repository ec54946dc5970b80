// Lights and cameras whose values lie: angles not a number, infinite or
// past their range, shadow images asked at the largest sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_light_camera_hostile_test {
using namespace MirelGL;
using namespace composer_test;
using LightSerializer = S3DSceneComposer::LightSerializer;
using CameraSerializer = S3DSceneComposer::CameraSerializer;

// Feeds spot lights, shadow settings and cameras with numbers no scene should hold and checks what
// comes out the other end. Each case builds a fresh serializer, sets numbered properties through
// the generic setters, then reads back either the stored property or the value derived from it,
// such as the cone cosine. The angle limits and the image size limits are therefore tested through
// the same calls an ordinary property change uses.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// An angle that is NaN or infinite falls back to 30, while a finite one is clamped to 0..180, so
// 1e30 gives 180 and not 30. A NaN gradation also becomes 30 and a negative one 0, but a huge
// gradation is kept.
TEST(ComposerHostileLight, SpotAnglesThatLieGiveAConeWithinRange) {
  const struct {
    double angle, gradation;
    double usedAngle, usedGradation;  // what the cone is made of
  } cases[] = {
      {NAN, 30.0, 30.0, 30.0},   {kInf, 30.0, 30.0, 30.0}, {-kInf, 30.0, 30.0, 30.0}, {1e30, 30.0, 180.0, 30.0},
      {-40.0, 30.0, 0.0, 30.0},  {400.0, 10.0, 180.0, 10.0}, {60.0, NAN, 60.0, 30.0},  {60.0, -20.0, 60.0, 0.0},
      {60.0, 1e30, 60.0, 1e30},
  };
  for (const auto& c : cases) {
    LightSerializer light;
    light.SetString(19, u"spot");
    light.SetScalar(24, c.angle);
    light.SetScalar(25, c.gradation);
    const float cone = light.GetLightEntry().fpAngle;
    const float falloff = light.GetLightEntry().fpGradation;
    ASSERT_TRUE(std::isfinite(cone) && std::isfinite(falloff)) << c.angle << " " << c.gradation;
    // The inner edge stops at 0, which is what keeps a huge gradation harmless: 60 and 1e30 give
    // inner 0 and a falloff of 1 - 0.5 = 0.5.
    const double inner = std::max(0.0, c.usedAngle - c.usedGradation);
    EXPECT_NEAR(cone, std::cos(c.usedAngle * kDegree), 1e-6) << c.angle;
    EXPECT_NEAR(falloff, std::cos(inner * kDegree) - std::cos(c.usedAngle * kDegree), 1e-6) << c.gradation;
    EXPECT_GE(falloff, 0.0f);
    EXPECT_TRUE(std::isfinite(light.GetScalar(24)) && std::isfinite(light.GetScalar(25)));
  }
}

// The width is cut to the fallback limit, the negative height is raised to 1, and the cascade
// count is held to 7, which makes 8 layers.
TEST(ComposerHostileLight, TheLargestShadowImagesAskedWithoutADeviceStayWithinTheFallback) {
  const uint32_t before = HeapBlocks();
  {
    LightSerializer light;
    light.SetInteger(27, INT32_MAX);
    light.SetInteger(28, INT32_MIN);
    light.SetInteger(38, INT32_MAX);
    light.PrepareShadowMaps(nullptr);
    EXPECT_EQ(light.GetColorImage().GetWidth(), LightSerializer::kLargestTextureWithoutDevice);
    EXPECT_EQ(light.GetColorImage().GetHeight(), 1);
    EXPECT_EQ(light.GetColorImage().GetFrameCount(), 8u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerHostileCamera, AnglesThatLieKeepTheCameraFinite) {
  // 170 is the largest field of view accepted, so 170 and 171 sit on either side of that limit.
  for (double v : {double(NAN), kInf, -kInf, 0.0, -5.0, 170.0, 171.0, 1e300}) {
    CameraSerializer camera;
    camera.SetScalar(21, v);
    const double fov = camera.GetScalar(21);
    EXPECT_TRUE(fov > 0.0 && fov <= 170.0) << v;
    camera.SetScalar(25, v);
    const double ear = camera.GetScalar(25);
    EXPECT_TRUE(ear >= 0.0 && ear <= 180.0) << v;
    EXPECT_TRUE(std::isfinite(camera.GetEarCosine())) << v;
    camera.SetScalar(26, v);
    // Property 26 is only required not to be NaN; an infinite value may be kept.
    EXPECT_FALSE(std::isnan(camera.GetScalar(26))) << v;
  }
}

}  // namespace
