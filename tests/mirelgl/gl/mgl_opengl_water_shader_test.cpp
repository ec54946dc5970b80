// The water program: its stored parameters and their transposed uploads,
// the description from the context's switches, and on llvmpipe the uniform
// read-back, a plane lifted along its normal by a wave and a plane without
// waves keeping its normal (not NaN) in the G-buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "effect_draw_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"
#include "uniform_recording_context.h"

namespace mgl_opengl_water_shader_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Value = S3DShaderUniformValue;
using Water = MGLOpenGLSimpleWaterShader;
using Description = S3DRenderDevice::ProgramDescription;

// Copies a uniform's bytes out as floats. A missing value gives an empty vector, so the comparison
// fails with a message instead of dereferencing null.
std::vector<float> Floats(const S3DShaderUniformValue* value) {
  if (!value) return {};
  const auto* f = static_cast<const float*>(value->GetData());
  return std::vector<float>(f, f + value->GetDataSize() / 4);
}

// Every field a different number: wave k's field f is 10 k + f (+ 100 for
// the bump waves), the tail 200 on.
Water::WaterParameter Numbered() {
  Water::WaterParameter p;
  // The record is treated as 51 consecutive floats: two groups of four waves with five fields make
  // 40, and 11 more follow. A changed layout would shift the numbers expected by the tests. As an
  // example, waves[2] gets 21 to 25 and bumpWaves[2] gets 121 to 125.
  auto* f = reinterpret_cast<float*>(&p);
  for (int i = 0; i < 51; ++i) f[i] = 0;
  for (int k = 0; k < 4; ++k) {
    Water::WaterParameter::Wave* w[2] = {&p.waves[k], &p.bumpWaves[k]};
    for (int b = 0; b < 2; ++b) {
      const float base = float(100 * b + 10 * k);
      *w[b] = {base + 1, base + 2, base + 3, base + 4, base + 5};
    }
  }
  for (int i = 40; i < 51; ++i) f[i] = float(200 + i);
  return p;
}

using RecordingContext = test_support::UniformRecordingContext;

// Runs without a device. The option globals changed by a case are put back after each test, so the
// order of the tests does not matter.
class WaterParameterTest : public HeapBalancedTest {
 protected:
  void TearDown() override {
    ResetOpenGLOptions();
    HeapBalancedTest::TearDown();
  }
};

TEST_F(WaterParameterTest, DefaultsAndTransposedWaves) {
  // A null context is enough here, because the parameters are stored in the object and need no
  // linked program.
  Water water(nullptr);
  // One entry per uniform, in the order of kUniforms; the later tests use the same positions as
  // indices.
  const std::vector<std::vector<float>> defaults = {
      {1}, {1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0},
      std::vector<float>(8, 0), std::vector<float>(8, 0), {1, 0, 0}, {0, 0, 1}, {300}, {0.05f}, {0.5f}};
  S3DShaderUniformTable table;
  water.ApplyToUniformTable(table);
  ASSERT_EQ(table.GetLength(), Water::kUniformCount);
  for (uint32_t i = 0; i < Water::kUniformCount; ++i) {
    EXPECT_EQ(Floats(table.FindValue(Water::kUniforms[i].name)), defaults[i]) << i;
    // Before a program is linked no uniform has a place, which is what -1 records.
    EXPECT_EQ(water.GetUniformIndices()[i], -1);
  }
  // Wave k's fields land in component k of each vector.
  water.SetWaves(Numbered());
  // Entries come in pairs, the waves first and the bump waves second. The first three fields are
  // gathered across the four waves, so entry 2 is 1, 11, 21, 31. The last two fields stay side by
  // side for each wave, so entry 8 is 4, 5, 14, 15 and so on.
  const std::vector<std::vector<float>> want = {
      {246},
      {247},
      {1, 11, 21, 31},
      {101, 111, 121, 131},
      {2, 12, 22, 32},
      {102, 112, 122, 132},
      {3, 13, 23, 33},
      {103, 113, 123, 133},
      {4, 5, 14, 15, 24, 25, 34, 35},
      {104, 105, 114, 115, 124, 125, 134, 135},
      {240, 241, 242},
      {243, 244, 245},
      {248},
      {249},
      {250},
  };
  RecordingContext context;
  water.ApplyToRenderBuffer(&context);
  // A null target is ignored; the count below would not be kUniformCount if this call had recorded
  // anything.
  water.ApplyToRenderBuffer(nullptr);
  ASSERT_EQ(context.entries.size(), Water::kUniformCount);
  for (uint32_t i = 0; i < Water::kUniformCount; ++i) {
    EXPECT_TRUE(context.entries[i].name == Water::kUniforms[i].name) << i;
    EXPECT_EQ(context.entries[i].floats, want[i]) << i;
  }
  // Times: a null array leaves its four.
  const float times[4] = {7, 8, 9, 10};
  // Times are the third wave field, stored at index 6 for the waves and 7 for the bump waves.
  // Passing null for one group updates the other alone.
  water.SetWaveTimes(times, nullptr);
  EXPECT_EQ(std::vector<float>(water.GetValue(6), water.GetValue(6) + 4), (std::vector<float>{7, 8, 9, 10}));
  EXPECT_EQ(std::vector<float>(water.GetValue(7), water.GetValue(7) + 4), want[7]);
  water.SetWaveTimes(nullptr, times);
  EXPECT_EQ(std::vector<float>(water.GetValue(7), water.GetValue(7) + 4), (std::vector<float>{7, 8, 9, 10}));
  // The first index past the end gives null rather than a pointer beyond the table.
  EXPECT_EQ(water.GetValue(Water::kUniformCount), nullptr);
}

TEST_F(WaterParameterTest, KindsAndDescriptionFromTheSwitches) {
  Water water(nullptr);
  for (const ZSLRuntimeClass* rc : {&Water::m_RuntimeClass, &MGLOpenGLCustomShader::m_RuntimeClass,
                                    &S3DSimpleWaterShaderInterface::m_RuntimeClass,
                                    &S3DShaderParameterInterface::m_RuntimeClass})
    EXPECT_TRUE(water.IsKindOf(rc)) << rc->m_pszClassName;
  // The interface is a separate base, so its address can differ from the object's. The static_cast
  // applies that adjustment first, and the reinterpret_cast then only changes the type.
  // Reinterpreting &water directly would expect the wrong address.
  EXPECT_EQ(water.DynamicCast(&S3DSimpleWaterShaderInterface::m_RuntimeClass),
            reinterpret_cast<ZSLObject*>(static_cast<S3DSimpleWaterShaderInterface*>(&water)));
  EXPECT_EQ(water.DynamicCast(&MGLOpenGLCustomShader::m_RuntimeClass), static_cast<ZSLObject*>(&water));

  // The two masks name bits that must be set and bits that must be clear, and the full value is
  // compared with SimpleWaterFeatures() as well. Between the first two cases bit 0x400 goes and
  // bit 0x2 comes; in the third both are clear.
  struct Case {
    const char* what;
    void (*set)();
    uint32_t present, absent;
    int32_t lights;
  } cases[] = {
      {"defaults: normal maps off, light limit 2", [] {}, 0xC12F01, 0x2, 2},
      {"normal maps on, light limit 8", [] { g_disableNormalMapping = false; g_limitLight = 8; }, 0xC12B03, 0x400, 8},
      {"light limit 12", [] { g_limitLight = 12; }, 0xC12B01, 0x402, 12},
  };
  for (const Case& c : cases) {
    // Each case sets only what differs from the defaults, so a limit left over from the case
    // before would spoil it.
    ResetOpenGLOptions();
    c.set();
    Description d;
    Water::Describe(&d);
    EXPECT_EQ(d.featureFlags & c.present, c.present) << c.what;
    EXPECT_EQ(d.featureFlags & c.absent, 0u) << c.what;
    EXPECT_EQ(d.featureFlags, SimpleWaterFeatures()) << c.what;
    EXPECT_EQ(d.baseShader, 4) << c.what;
    EXPECT_EQ(d.renderTargets, 4) << c.what;
    EXPECT_EQ(d.boneLimit, 0) << c.what;
    EXPECT_EQ(d.lightLimit, c.lights) << c.what;
    EXPECT_EQ(d.shadowMapLimit, g_limitShadowmap) << c.what;
    EXPECT_EQ(d.vertex.text, effect_glsl::kWaterVertexText);
    EXPECT_EQ(d.fragment.text, effect_glsl::kWaterFragmentText);
  }
}

// Builds the water program on a real context and draws with it. Options are reset before the
// device is set up and again after it is torn down, so no test inherits another's switches.
class WaterDrawTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    // Withdraws the makers that the factory test registers; this runs after every test of the
    // fixture, whether or not it registered them.
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  // Returns a linked program owned by the caller, who has to delete it on the device thread.
  Water* Build() {
    auto* water = new Water(m_context);
    Description d;
    Water::Describe(&d);
    // Starts at 1 because success is 0: if the block never ran, the check below would fail.
    int32_t result = 1;
    OnDevice([&] {
      MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
      facts.multiVariantDraw = false;
      platform::LibraryStartupLeaks mesaCompile;
      result = water->BuildProgram(&d, facts, nullptr);
    });
    EXPECT_EQ(result, 0);
    return water;
  }
  // A full quad facing up (normal (0, 1, 0)) into four 16 x 16 targets, a
  // white material texture.
  std::vector<std::vector<float>> Draw(Water& water) {
    test_support::EffectDraw draw;
    draw.w = draw.h = 16;
    draw.targets = 4;
    draw.vertices = test_support::FullQuad(1, 1);
    // The normals point up the screen instead of towards the viewer, so a lift along the normal
    // moves the quad's edge and can be seen in which rows are covered.
    for (auto& v : draw.vertices) {
      v.normal[0] = 0;
      v.normal[1] = 1;
      v.normal[2] = 0;
    }
    draw.textures.push_back({"u_samplerMaterialTexture", 1, 1, {1, 1, 1, 1}});
    std::vector<std::vector<float>> out;
    OnDevice([&] { out = test_support::DrawEffect(m_context, water, draw); });
    return out;
  }
};

TEST_F(WaterDrawTest, UploadsAndSurface) {
  Water* water = Build();
  // Every index has left its initial -1, so linking found a place for each uniform in the table.
  for (uint32_t i = 0; i < Water::kUniformCount; ++i) EXPECT_GE(water->GetUniformIndices()[i], 0) << i;
  // Linking set the stored defaults.
  EXPECT_EQ(Floats(water->GetUniform(water->GetUniformIndices()[4])), (std::vector<float>{1, 1, 1, 1}));
  // Starts from numbered fields and then overwrites the waves and the whole tail, leaving wave 2's
  // amplitude as the only nonzero wave field.
  Water::WaterParameter p = Numbered();
  for (auto& w : p.waves) w = {0, 0, 0, 0, 0};
  for (auto& w : p.bumpWaves) w = {0, 0, 0, 0, 0};
  p.waves[2].amplitude = 3;
  const float x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  std::copy(x, x + 3, p.waterAxisX);
  std::copy(z, z + 3, p.waterAxisY);
  p.amplitude = 1;
  p.normalAmplitude = 1;
  p.cascadeFarZ = 300;
  p.cascadePhase1 = 0.05f;
  p.cascadeAmplitude1 = 0.5f;
  // On a linked program the new values reach the uniforms at once, without a draw. Wave 2 lands in
  // component 2, giving 0, 0, 3, 0.
  water->SetWaves(p);
  EXPECT_EQ(Floats(water->GetUniform(water->GetUniformIndices()[2])), (std::vector<float>{0, 0, 3, 0}));
  EXPECT_EQ(Floats(water->GetUniform(water->GetUniformIndices()[0])), std::vector<float>{1});

  // No waves at all: the plane keeps its place and its normal ((0, 1, 0)
  // encoded as (0.5, 1, 0.5)) and is not NaN.
  p.waves[2].amplitude = 0;
  water->SetWaves(p);
  std::vector<std::vector<float>> flat = Draw(*water);
  for (int i = 0; i < 16 * 16; ++i) {
    EXPECT_EQ(flat[0][size_t(i) * 4 + 3], 1.0f) << i;
    EXPECT_NEAR(flat[2][size_t(i) * 4 + 0], 0.5f, 1e-6) << i;
    EXPECT_NEAR(flat[2][size_t(i) * 4 + 1], 1.0f, 1e-6) << i;
    EXPECT_NEAR(flat[2][size_t(i) * 4 + 2], 0.5f, 1e-6) << i;
  }
  // Wave 0 of amplitude 0.5 at phase pi/2 everywhere (frequency 0) lifts
  // the plane by 0.5 along its normal: the lowest quarter stays clear.
  p.waves[0] = {0.5f, 0, 1.5707964f, 1, 0};
  water->SetWaves(p);
  std::vector<std::vector<float>> lifted = Draw(*water);
  for (int y = 0; y < 16; ++y) {
    // One column is enough, since the lift is the same everywhere. Alpha is 1 where the plane was
    // drawn and -1 where the clear value remains.
    const float a = lifted[0][size_t(y * 16 + 8) * 4 + 3];
    EXPECT_EQ(a, y < 4 ? -1.0f : 1.0f) << "row " << y;
  }
  // Deleting the program makes GL calls, which need the context's own thread.
  OnDevice([&] { delete water; });
}

TEST_F(WaterDrawTest, FactoryMakesTheWater) {
  RegisterOpenGLProgramMakers();
  S3DCustomShader* shader = nullptr;
  {
    platform::LibraryStartupLeaks mesaCompile;
    shader = m_context->GetStandardShader(u"SIMPLE_WATER");
  }
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(shader->IsKindOf(&Water::m_RuntimeClass));
  // Index 14 is the last of the 15 uniforms; a place for it shows that the factory also linked the
  // program and did not merely create the object.
  EXPECT_GE(static_cast<Water*>(shader)->GetUniformIndices()[14], 0);
}

}  // namespace
