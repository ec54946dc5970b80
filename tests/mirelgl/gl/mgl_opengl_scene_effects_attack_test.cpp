// Hostile values through the scene effect programs' setters: light
// directions whose squared length leaves the float range, units of air
// scattering that are zero or not finite, mosaic cells that are zero,
// infinite, NaN or below a pixel, water records whose axes span no plane and
// AO reaches of 0 or below, spot lights of hard edges (drawn on llvmpipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_lighting_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_surface_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "effect_draw_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"

namespace mgl_opengl_scene_effects_attack_test {

using namespace MirelGL;
using test_support::EffectDraw;
using test_support::EffectTexture;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class SceneEffectSetterAttackTest : public HeapBalancedTest {};

// The stored direction is a unit vector for any finite, non-zero input
// (the squared length used to overflow to infinity, giving a zero
// direction, or underflow to 0, leaving it unnormalised), and zero when a
// component is not finite.
TEST_F(SceneEffectSetterAttackTest, LightDirectionAtFloatEdges) {
  struct Case {
    const char* what;
    float x, y, z;
    float ex, ey, ez;
  } cases[] = {
      {"huge", 3e30f, 0, -4e30f, 0.6f, 0, -0.8f},
      {"largest float", std::numeric_limits<float>::max(), 0, 0, 1, 0, 0},
      {"tiny", 0, 3e-30f, 4e-30f, 0, 0.6f, 0.8f},
      {"denormal", 0, 0, -1e-44f, 0, 0, -1},
      {"infinite", kInf, 0, 0, 0, 0, 0},
      {"NaN", kNaN, 1, 0, 0, 0, 0},
      {"zero", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MGLOpenGLDelayLightShader light(nullptr);
    S3DLightEntry e;
    e.typeLight = 6;
    e.vecDirection.x = c.x;
    e.vecDirection.y = c.y;
    e.vecDirection.z = c.z;
    light.SetLight(e);
    const auto* d = static_cast<const float*>(light.GetValue(10));
    EXPECT_NEAR(d[0], c.ex, 1e-6) << c.what;
    EXPECT_NEAR(d[1], c.ey, 1e-6) << c.what;
    EXPECT_NEAR(d[2], c.ez, 1e-6) << c.what;
  }
}

// A unit of 0, NaN or infinity scatters nothing at distance: the stored
// reciprocal is 0, never infinity or NaN (which made every glow pixel NaN).
TEST_F(SceneEffectSetterAttackTest, AirScatteringUnitWithoutReciprocal) {
  struct Case {
    float unit, rcp;
  } cases[] = {{0, 0}, {-0.0f, 0}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {4, 0.25f}, {-2, -0.5f}, {1e-45f, 0}};
  for (const Case& c : cases) {
    MGLOpenGLDelayLightShader light(nullptr);
    light.SetAirScattering(0.5f, c.unit);
    EXPECT_EQ(*static_cast<const float*>(light.GetValue(6)), 0.5f) << c.unit;
    EXPECT_EQ(*static_cast<const float*>(light.GetValue(7)), c.rcp) << c.unit;
  }
}

class SceneEffectDrawAttackTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
};

// A cell that is zero, NaN, infinite or below any pixel leaves that axis as
// it is (it divided by zero: NaN or black pixels); a usable cell on the
// other axis still snaps.
TEST_F(SceneEffectDrawAttackTest, MosaicDegenerateCells) {
  auto* mosaic = new MGLOpenGLSimpleMosaicShader(m_context);
  S3DRenderDevice::ProgramDescription d;
  MGLOpenGLSimpleMosaicShader::Describe(&d);
  int32_t code = 1;
  OnDevice([&] {
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
    facts.multiVariantDraw = false;
    platform::LibraryStartupLeaks mesaCompile;
    code = mosaic->BuildProgram(&d, facts, nullptr);
  });
  ASSERT_EQ(code, 0);
  const int w = 8, h = 8;
  EffectDraw draw;
  draw.w = w;
  draw.h = h;
  draw.vertices = test_support::FullQuad(1, 1);
  EffectTexture t{"u_samplerViewportMapping", w, h, {}};
  // Green is constant over rows 0-2 and 3-6, so a sample on a cell's edge
  // (rows 3 and 4 meet at 0.5) reads the same from either side.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.texels.insert(t.texels.end(), {float(x), float((y + 1) / 4), 0.5f, 1});
  draw.textures.push_back(t);
  struct Case {
    const char* what;
    double cw, ch;
    bool snapY;
  } cases[] = {
      {"zero", 0, 0, false},      {"NaN", std::nan(""), std::nan(""), false}, {"infinite", HUGE_VAL, -HUGE_VAL, false},
      {"tiny", 1e-40, 1e-40, false}, {"zero width, cells of half the height", 0, 0.5, true},
  };
  for (const Case& c : cases) {
    mosaic->SetMosaicSize(c.cw, c.ch);
    std::vector<float> out;
    OnDevice([&] { out = test_support::DrawEffect(m_context, *mosaic, draw)[0]; });
    ASSERT_EQ(out.size(), size_t(w) * h * 4) << c.what;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float* p = &out[(size_t(y) * w + x) * 4];
        EXPECT_EQ(p[0], float(x)) << c.what << " x " << x << " y " << y;
        EXPECT_EQ(p[1], c.snapY ? float(y < 4 ? 0 : 1) : float((y + 1) / 4)) << c.what << " x " << x << " y " << y;
      }
  }
  OnDevice([&] { delete mosaic; });
}

// Water axes that are zero or parallel span no plane: the surface is still
// drawn where it lies with its own normal (the wave coordinate was NaN, so
// every vertex, and with it the whole surface, vanished).
TEST_F(SceneEffectDrawAttackTest, WaterAxesSpanningNoPlane) {
  using Water = MGLOpenGLSimpleWaterShader;
  auto* water = new Water(m_context);
  S3DRenderDevice::ProgramDescription d;
  Water::Describe(&d);
  int32_t code = 1;
  OnDevice([&] {
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
    facts.multiVariantDraw = false;
    platform::LibraryStartupLeaks mesaCompile;
    code = water->BuildProgram(&d, facts, nullptr);
  });
  ASSERT_EQ(code, 0);
  EffectDraw draw;
  draw.w = draw.h = 8;
  draw.targets = 4;
  draw.vertices = test_support::FullQuad(1, 1);
  for (auto& v : draw.vertices) {
    v.normal[0] = 0;
    v.normal[1] = 1;
    v.normal[2] = 0;
  }
  draw.textures.push_back({"u_samplerMaterialTexture", 1, 1, {1, 1, 1, 1}});
  struct Case {
    const char* what;
    float x[3], y[3];
  } cases[] = {
      {"both zero", {0, 0, 0}, {0, 0, 0}},
      {"parallel", {1, 0, 0}, {2, 0, 0}},
      {"one zero", {0, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Water::WaterParameter p{};
    std::copy(c.x, c.x + 3, p.waterAxisX);
    std::copy(c.y, c.y + 3, p.waterAxisY);
    p.amplitude = 1;
    p.normalAmplitude = 1;
    p.cascadeFarZ = 300;
    p.cascadePhase1 = 0.05f;
    p.cascadeAmplitude1 = 0.5f;
    water->SetWaves(p);
    std::vector<std::vector<float>> out;
    OnDevice([&] { out = test_support::DrawEffect(m_context, *water, draw); });
    ASSERT_EQ(out.size(), 4u) << c.what;
    for (int i = 0; i < 8 * 8; ++i) {
      EXPECT_EQ(out[0][size_t(i) * 4 + 3], 1.0f) << c.what << " " << i;
      for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(out[2][size_t(i) * 4 + k])) << c.what << " " << i;
    }
  }
  OnDevice([&] { delete water; });
}

// An AO reach of 0 or below: the occlusion of a sample behind the surface
// stays a fraction of its weight (it divided by the reach: infinite or NaN
// AO on any step of the depth).
TEST_F(SceneEffectDrawAttackTest, SSGIReachZeroOrNegative) {
  using Sampler = MGLOpenGLSSGISamplingShader;
  auto* sampler = new Sampler(m_context);
  S3DRenderDevice::ProgramDescription d;
  Sampler::Describe(&d);
  int32_t code = 1;
  OnDevice([&] {
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
    facts.multiVariantDraw = false;
    platform::LibraryStartupLeaks mesaCompile;
    code = sampler->BuildProgram(&d, facts, nullptr);
  });
  ASSERT_EQ(code, 0);
  const int w = 8;
  EffectDraw draw;
  draw.w = draw.h = w;
  draw.vertices = test_support::FullQuad(1, 1);
  // Steps of depth every other column, normals towards the eye.
  auto flat = [&](const char* name, std::vector<float> c) {
    EffectTexture t{name, w, w, {}};
    for (int i = 0; i < w * w; ++i) t.texels.insert(t.texels.end(), c.begin(), c.end());
    return t;
  };
  EffectTexture depth{"u_samplerDepth", w, w, {}};
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) depth.texels.insert(depth.texels.end(), {x % 2 ? 0.6f : 0.9f, 0, 0, 1});
  draw.textures.push_back(flat("u_samplerMaterialTexture", {0.5f, 0.5f, 0.5f, 1}));
  draw.textures.push_back(depth);
  draw.textures.push_back(flat("u_samplerNormal", {0.5f, 0.5f, 0, 1}));
  draw.textures.push_back(flat("u_samplerSpecular", {0, 0, 1, 1}));
  draw.textures.push_back(flat("u_samplerEmission", {0, 0, 0, 1}));
  draw.textures.push_back(flat("u_samplerDiffusion", {0.5f, 0.5f, 0.5f, 1}));
  sampler->SetAOSamplingCount(32);
  sampler->SetGISamplingCount(0);
  for (float reach : {0.0f, -0.0f, -1.0f, -1e30f}) {
    sampler->SetReach(reach, 1);
    std::vector<float> out;
    OnDevice([&] { out = test_support::DrawEffect(m_context, *sampler, draw)[0]; });
    ASSERT_EQ(out.size(), size_t(w) * w * 4) << reach;
    for (int i = 0; i < w * w; ++i) {
      const float ao = out[size_t(i) * 4 + 3];
      EXPECT_TRUE(ao >= 0.0f && ao <= 1.0f) << "reach " << reach << " pixel " << i << " ao " << ao;
    }
  }
  OnDevice([&] { delete sampler; });
}

// A spot light without gradation has a hard edge: outside the cone nothing
// is written (0 over a gradation of 0 made those pixels NaN), inside the
// full light.
TEST_F(SceneEffectDrawAttackTest, SpotLightWithoutGradation) {
  auto* light = new MGLOpenGLDelayLightShader(m_context);
  S3DRenderDevice::ProgramDescription d;
  MGLOpenGLDelayLightShader::Describe(&d);
  int32_t code = 1;
  OnDevice([&] {
    MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
    facts.multiVariantDraw = false;
    platform::LibraryStartupLeaks mesaCompile;
    code = light->BuildProgram(&d, facts, nullptr);
  });
  ASSERT_EQ(code, 0);
  S3DLightEntry e;
  e.typeLight = 6;
  e.rgbColor = 0x00FFFFFF;
  e.fpBrightness = 1;
  e.fpAttenuationPower = 0;
  e.vecDirection.z = 1;
  e.fpAngle = 0.8f;
  e.fpGradation = 0;
  light->SetLight(e);
  // View z 0.5 everywhere (depth 0.75 through the identity), normals
  // towards the eye.
  const int w = 8;
  EffectDraw draw;
  draw.w = draw.h = w;
  draw.targets = 2;
  draw.vertices = test_support::FullQuad(1, 1);
  auto flat = [&](const char* name, std::vector<float> c) {
    EffectTexture t{name, w, w, {}};
    for (int i = 0; i < w * w; ++i) t.texels.insert(t.texels.end(), c.begin(), c.end());
    return t;
  };
  draw.textures.push_back(flat("u_samplerMaterialTexture", {0.5f, 0.5f, 0.5f, 1}));
  draw.textures.push_back(flat("u_samplerDepth", {0.75f, 0, 0, 1}));
  draw.textures.push_back(flat("u_samplerNormal", {0.5f, 0.5f, 0, 1}));
  draw.textures.push_back(flat("u_samplerSpecular", {0, 0, 1, 1}));
  std::vector<std::vector<float>> out;
  OnDevice([&] { out = test_support::DrawEffect(m_context, *light, draw); });
  ASSERT_EQ(out.size(), 2u);
  int outside = 0, inside = 0;
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) {
      const float px = 2 * (x + 0.5f) / w - 1, py = 2 * (y + 0.5f) / w - 1;
      const float c = 0.5f / std::sqrt(px * px + py * py + 0.25f);
      const float* got = &out[0][size_t(y * w + x) * 4];
      if (c < 0.79f) {
        ++outside;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], -1.0f) << "discarded at " << x << ", " << y;
      } else if (c > 0.81f) {
        ++inside;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], 0.5f * c, 2 / 255.0) << x << ", " << y;
      }
    }
  EXPECT_GT(outside, 10);
  EXPECT_GE(inside, 4);
  OnDevice([&] { delete light; });
}

}  // namespace
