// Hostile surfaces and lights for the software lighting: integer fields at
// their 32-bit ends, many strong lights, fog ranges that are empty, NaN or
// infinite. Every result stays a pair of 0x00RRGGBB words and saturates
// the way a moderate excess does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/mirelgl/render3d/s3d_rendering_shader.h"
#include "rendering_shader_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_rendering_shader_attack_test {

using namespace ShaderTest;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One vertex at (0, 0, z) facing the eye.
S3DColor Shade(S3DRenderingShader& shader, const S3DSurfaceAttribute& surface, float z = 10.0f) {
  const S4DFloatVector normal{0.0f, 0.0f, -1.0f, 0.0f};
  const S4DFloatVector position{0.0f, 0.0f, z, 1.0f};
  S3DColor pair{0xDEADBEEF, 0xDEADBEEF};
  shader.ShadeVertices(&pair, surface, &normal, &position, nullptr, 1);
  return pair;
}

using S3DRenderingShaderAttackTest = HeapBalancedTest;

// Surface integers at their ends, alone and with lights that add to them:
// sums that pass 32 bits saturate instead of wrapping to darkness.
TEST_F(S3DRenderingShaderAttackTest, SurfaceIntegersAtTheirEndsSaturate) {
  // Two full vector lights shining from the eye onto the surface.
  const std::vector<S3DLightEntry> twoLights = {Light(lightTypeVector, 0x00FFFFFF, 1.0f, {}, {0, 0, 1}),
                                                Light(lightTypeVector, 0x00FFFFFF, 1.0f, {}, {0, 0, 1})};
  const std::vector<S3DLightEntry> ambient = {Light(lightTypeAmbient, 0x00FFFFFF, 1.0f)};
  struct Case {
    const char* what;
    void (*edit)(S3DSurfaceAttribute&);
    const std::vector<S3DLightEntry>* lights;
    S3DColor expected;
  };
  const Case cases[] = {
      {"largest ambient plus an ambient light", [](S3DSurfaceAttribute& s) { s.nAmbient = kMax; }, &ambient,
       {0x00FFFFFF, 0}},
      {"largest diffusion under two lights", [](S3DSurfaceAttribute& s) { s.nDiffusion = kMax; }, &twoLights,
       {0x00FFFFFF, 0}},
      {"largest specular under two lights",
       [](S3DSurfaceAttribute& s) {
         s.nDiffusion = 0;
         s.nSpecular = kMax;
       },
       &twoLights, {0, 0x00FFFFFF}},
      {"smallest ambient, no light", [](S3DSurfaceAttribute& s) { s.nAmbient = kMin; }, &ambient, {0, 0}},
      // Below 0 is as opaque as 0.
      {"smallest transparency",
       [](S3DSurfaceAttribute& s) {
         s.nAmbient = 256;
         s.colorBase.rgbAdd = 0x00404040;
         s.nTransparency = kMin;
       },
       &ambient, {0x00FFFFFF, 0x007F7F7F}},
      {"transparency -1",
       [](S3DSurfaceAttribute& s) {
         s.nAmbient = 256;
         s.colorBase.rgbAdd = 0x00404040;
         s.nTransparency = -1;
       },
       &ambient, {0x00FFFFFF, 0x007F7F7F}},
      // Above 256 is as invisible as 256: the multiplier white, nothing added.
      {"largest transparency",
       [](S3DSurfaceAttribute& s) {
         s.nAmbient = 256;
         s.colorBase.rgbAdd = 0x00404040;
         s.nTransparency = kMax;
       },
       &ambient, {0x00FFFFFF, 0}},
      {"smallest deepness",
       [](S3DSurfaceAttribute& s) {
         s.nAmbient = 256;
         s.colorBase.rgbAdd = 0x00404040;
         s.nDeepness = kMin;
       },
       &ambient, {0x00FFFFFF, 0x007F7F7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3DRenderingShader shader;
    ASSERT_EQ(shader.SetLights(c.lights->data(), uint32_t(c.lights->size())), 0);
    S3DSurfaceAttribute s = Surface();
    c.edit(s);
    const S3DColor pair = Shade(shader, s);
    EXPECT_EQ(pair.rgbMul, c.expected.rgbMul);
    EXPECT_EQ(pair.rgbAdd, c.expected.rgbAdd);
  }
}

// Lights with NaN and infinite numbers light nothing or saturate; no
// channel leaves its byte.
TEST_F(S3DRenderingShaderAttackTest, NonFiniteLightsStayInRange) {
  const float odd[] = {kNaN, kInf, -kInf, 0.0f, -1.0f, 3.0e38f};
  for (float x : odd) {
    SCOPED_TRACE(x);
    std::vector<S3DLightEntry> lights;
    for (uint32_t type : {lightTypeVector, lightTypePoint, lightTypeSpot, lightTypeFog}) {
      S3DLightEntry e = Light(type, 0x00FFFFFF, x, {}, {x, 0, x});
      e.vecPosition = {x, x, x, 1};
      e.fpAttenuationPower = x;
      e.fpAngle = x;
      e.fpGradation = x;
      lights.push_back(e);
    }
    S3DRenderingShader shader;
    ASSERT_EQ(shader.SetLights(lights.data(), uint32_t(lights.size())), 0);
    shader.SetFog(0x00808080, x, x);
    shader.EnableFog(true);
    S3DSurfaceAttribute s = Surface();
    s.nSpecular = 256;
    for (float z : {kNaN, kInf, 0.0f, 10.0f}) {
      const S3DColor pair = Shade(shader, s, z);
      EXPECT_EQ(pair.rgbMul & 0xFF000000u, 0u);
      EXPECT_EQ(pair.rgbAdd & 0xFF000000u, 0u);
    }
  }
}

// Global fog ranges that are empty, reversed or not numbers.
TEST_F(S3DRenderingShaderAttackTest, GlobalFogAtDegenerateRanges) {
  struct Case {
    double zNear, zFar;
    float z;
    bool fogged;  // wholly the fog colour, else untouched
  };
  const Case cases[] = {
      {10, 10, 15, true},           // near = far: past near is all fog
      {10, 10, 10, false},          // at near: none
      {10, 5, 15, false},           // reversed: a negative amount, none
      {10, INFINITY, 1e30f, false}, // endless range: none
      {NAN, 20, 15, false},
      {10, NAN, 15, false},
      {-INFINITY, 20, 15, false},   // the amount is not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zNear << " " << c.zFar << " " << c.z);
    S3DRenderingShader shader;
    shader.SetFog(0x00102030, c.zNear, c.zFar);
    shader.EnableFog(true);
    S3DSurfaceAttribute s = Surface();
    s.nAmbient = 256;
    const S3DColor pair = Shade(shader, s, c.z);
    EXPECT_EQ(pair.rgbMul, c.fogged ? 0u : 0x00FFFFFFu);
    EXPECT_EQ(pair.rgbAdd, c.fogged ? 0x00102030u : 0u);
  }
}

}  // namespace
}  // namespace MirelGL
