// The screen-space lighting programs: stored defaults, the setters (light
// record, texture lists with short or null arrays, shade colour), apply
// orders, and on llvmpipe the uploads read back and draws over small
// synthetic G-buffers: a spot light's cone, a point light's attenuation,
// SSGI without samples and over a flat plane, and the composer's AO shade.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_lighting_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "effect_draw_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"
#include "uniform_recording_context.h"

namespace mgl_opengl_lighting_shaders_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Value = S3DShaderUniformValue;
using Description = S3DRenderDevice::ProgramDescription;
using DelayLight = MGLOpenGLDelayLightShader;
using Sampler = MGLOpenGLSSGISamplingShader;
using Composer = MGLOpenGLSSGIComposerShader;

// The caller answers for there being n floats at data. The copies are compared bit for bit where
// EXPECT_EQ is used, so those tests write their expected values with the same arithmetic as the
// setters.
std::vector<float> Floats(const void* data, int n) {
  const auto* f = static_cast<const float*>(data);
  return std::vector<float>(f, f + n);
}

// Single floats of a program's stored values.
template <class P>
std::vector<float> Values(const P& p, std::initializer_list<uint32_t> indices) {
  // Meant for single-float uniforms. Integer ones, such as the light type and the sampling counts,
  // are read through an int32_t pointer instead, as their bits would make no sense as a float.
  std::vector<float> out;
  for (uint32_t i : indices) out.push_back(*static_cast<const float*>(p.GetValue(i)));
  return out;
}

// A sampler's stored value is a slot that holds the image pointer, so value points at a pointer
// and is dereferenced once to get the image.
MGLImageObject* Image(const void* value) { return *static_cast<MGLImageObject* const*>(value); }

// vecPosition is not set here. The spot light test counts on the entry's own starting position
// being the eye, and the tests that need another one write it themselves.
S3DLightEntry Light(uint32_t type, uint32_t rgb, float x, float y, float z, float angle, float gradation) {
  S3DLightEntry e;
  e.typeLight = type;
  e.rgbColor = rgb;
  e.fpBrightness = 1;
  e.fpAttenuationPower = 0;
  e.vecDirection.x = x;
  e.vecDirection.y = y;
  e.vecDirection.z = z;
  e.fpAngle = angle;
  e.fpGradation = gradation;
  return e;
}

using RecordingContext = test_support::UniformRecordingContext;

class LightingParameterTest : public HeapBalancedTest {};

TEST_F(LightingParameterTest, DefaultsDescriptionsAndApplyOrder) {
  // Without a context the program is never built, and the setters and GetValue work on the stored
  // values alone. No device is needed for this group of tests.
  DelayLight light(nullptr);
  EXPECT_EQ(Floats(light.GetValue(3), 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  const struct {
    uint32_t i;
    std::vector<float> want;
  } lightDefaults[] = {{4, {1}}, {5, {0}}, {6, {0}}, {7, {0}}, {9, {0, 0, 0}}, {10, {0, 1, 0}}, {11, {1, 1, 1}},
                       {12, {1}}, {13, {1}}, {14, {1}}, {15, {1}}};
  // The length of want decides how many floats are read, 1 for a scalar and 3 for a vector. Index
  // 8 is missing from the table because it is an integer and is checked on its own.
  for (const auto& c : lightDefaults) EXPECT_EQ(Floats(light.GetValue(c.i), int(c.want.size())), c.want) << c.i;
  EXPECT_EQ(*static_cast<const int32_t*>(light.GetValue(8)), 0);
  Sampler sampler(nullptr);
  EXPECT_EQ(Values(sampler, {6, 7}), (std::vector<float>{1, 1}));
  EXPECT_EQ(*static_cast<const int32_t*>(sampler.GetValue(8)), 8);
  EXPECT_EQ(*static_cast<const int32_t*>(sampler.GetValue(9)), 8);
  EXPECT_EQ(*static_cast<const int32_t*>(sampler.GetValue(11)), 0);
  Composer composer(nullptr);
  EXPECT_EQ(Floats(composer.GetValue(2), 2), (std::vector<float>{1, 1}));
  EXPECT_EQ(Values(composer, {3, 4}), (std::vector<float>{0.5f, 1}));
  EXPECT_EQ(Floats(composer.GetValue(5), 3), (std::vector<float>{1, 1, 1}));

  struct Case {
    const char* what;
    S3DShaderParameterInterface* program;
    void (*describe)(Description*);
    uint32_t flags;
    int32_t targets;
    // The names in the order they must reach the render buffer. For the sampler this differs from
    // the order of the stored values: there the 3-way emission is 13 and the 3-way depth 14, but
    // depth is applied first.
    std::vector<std::u16string> order;
  } cases[] = {
      {"delay light", &light, &DelayLight::Describe, 0x800E00, 2,
       {u"u_samplerDepth", u"u_samplerNormal", u"u_samplerSpecular", u"u_mat4SamplePers", u"u_fpDiffusion",
        u"u_fpSpecular", u"u_fpAirScattering", u"u_fpAirRcpUnit", u"u_typeDLighting", u"u_vDLPosition",
        u"u_vDLDirection", u"u_vDLColor", u"u_fpDLBrightness", u"u_fpDLAttenuationPower", u"u_fpDLAngle",
        u"u_fpDLGradation"}},
      {"ssgi sampler: 3-way depth before emission", &sampler, &Sampler::Describe, 0xE00, 0,
       {u"u_samplerDepth", u"u_samplerNormal", u"u_samplerEmission", u"u_samplerDiffusion", u"u_samplerSpecular",
        u"u_mat4SamplePers", u"u_fpReachAO", u"u_fpReachAObyZ", u"u_nAOSamplingCount", u"u_nGISamplingCount",
        u"u_fpDiffusionLuminousness", u"u_bWith3WayMapping", u"u_sampler3WayComposed", u"u_sampler3WayDepth",
        u"u_sampler3WayEmission", u"u_mat4Sample3WayPers"}},
      {"ssgi composer", &composer, &Composer::Describe, 0x800E00, 2,
       {u"u_samplerComposed", u"u_samplerAmbient", u"u_vSamplingScale", u"u_fpBlendAO", u"u_fpBlendGI",
        u"u_rgbAOShadeColor"}},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    c.program->ApplyToRenderBuffer(&context);
    // A null render buffer must be tolerated. As the order is compared after this call, it also
    // must not add a second set of names.
    c.program->ApplyToRenderBuffer(nullptr);
    EXPECT_EQ(context.Names(), c.order) << c.what;
    S3DShaderUniformTable table;
    c.program->ApplyToUniformTable(table);
    // The length matching and each name being found together mean that the table holds exactly the
    // expected uniforms, with no extra record.
    ASSERT_EQ(table.GetLength(), c.order.size()) << c.what;
    for (const std::u16string& name : c.order) EXPECT_NE(table.FindValue(name.c_str()), nullptr) << c.what;
    Description d;
    c.describe(&d);
    EXPECT_EQ(d.featureFlags, c.flags) << c.what;
    EXPECT_EQ(d.renderTargets, c.targets) << c.what;
    EXPECT_EQ(d.baseShader, 0) << c.what;
    // These programs bring a fragment piece and leave the vertex text null.
    EXPECT_EQ(d.vertex.text, nullptr) << c.what;
    EXPECT_NE(d.fragment.text, nullptr) << c.what;
  }
  const struct {
    const ZSLObject* object;
    const ZSLRuntimeClass* kind;
  } kinds[] = {{&light, &S3DDelayLightShaderInterface::m_RuntimeClass},
               {&sampler, &S3DSSGISamplerInterface::m_RuntimeClass},
               {&composer, &S3DSSGIComposerInterface::m_RuntimeClass}};
  for (const auto& k : kinds) {
    EXPECT_TRUE(k.object->IsKindOf(k.kind)) << k.kind->m_pszClassName;
    EXPECT_TRUE(k.object->IsKindOf(&S3DShaderParameterInterface::m_RuntimeClass));
    EXPECT_TRUE(k.object->IsKindOf(&MGLOpenGLCustomShader::m_RuntimeClass));
  }
  // The interface is one of several bases and need not start where the object does. The cast has
  // to return the address of that base, which is why raw addresses are compared.
  EXPECT_EQ(light.DynamicCast(&S3DDelayLightShaderInterface::m_RuntimeClass),
            reinterpret_cast<ZSLObject*>(static_cast<S3DDelayLightShaderInterface*>(&light)));
}

TEST_F(LightingParameterTest, SetLight) {
  struct Case {
    const char* what;
    S3DLightEntry entry;
    // The type after SetLight, with the higher bits dropped: 0x1204 is stored as 4.
    int32_t type;
    // The colour is red, green and blue from bits 16, 8 and 0, each divided by 255. The direction
    // is scaled to length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A zero direction
    // has no length to divide by and must stay zero.
    std::vector<float> color, direction;
    // The stored angle is the sum of the entry's angle and gradation, 30 + 10 = 40 or 0.5 + 0.25 =
    // 0.75, while the gradation is stored as it came.
    float angle, gradation;
  } cases[] = {
      {"zero direction stays", Light(6, 0x00FF8040, 0, 0, 0, 30, 10), 6, {1, 128 / 255.0f, 64 / 255.0f}, {0, 0, 0}, 40,
       10},
      {"normalised", Light(0x1204, 0x00102030, 0, 3, 4, 0.5f, 0.25f), 4, {16 / 255.0f, 32 / 255.0f, 48 / 255.0f},
       {0, 0.6f, 0.8f}, 0.75f, 0.25f},
      {"alpha byte ignored", Light(2, 0xFF000000, -2, 0, 0, 0, 0), 2, {0, 0, 0}, {-1, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    DelayLight light(nullptr);
    S3DLightEntry e = c.entry;
    e.vecPosition.x = 1.5f;
    e.vecPosition.y = -2;
    e.vecPosition.z = 3;
    e.fpBrightness = 0.75f;
    e.fpAttenuationPower = 2;
    light.SetLight(e);
    EXPECT_EQ(*static_cast<const int32_t*>(light.GetValue(8)), c.type) << c.what;
    EXPECT_EQ(Floats(light.GetValue(11), 3), c.color) << c.what;
    const std::vector<float> dir = Floats(light.GetValue(10), 3);
    // Normalising rounds, so the direction gets a small tolerance; the other values are compared
    // exactly.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dir[k], c.direction[k], 1e-7) << c.what << k;
    EXPECT_EQ(Floats(light.GetValue(9), 3), (std::vector<float>{1.5f, -2, 3})) << c.what;
    EXPECT_EQ(Values(light, {12, 13}), (std::vector<float>{0.75f, 2})) << c.what;
    EXPECT_EQ(Values(light, {14, 15}), (std::vector<float>{c.angle, c.gradation})) << c.what;
  }
  DelayLight light(nullptr);
  // The second argument is stored as its reciprocal, 1 / 2 = 0.5, the first unchanged.
  light.SetAirScattering(0.3f, 2);
  EXPECT_EQ(Values(light, {6, 7}), (std::vector<float>{0.3f, 0.5f}));
  light.SetDiffusionAndSpecular(0.25f, 4);
  EXPECT_EQ(Values(light, {4, 5}), (std::vector<float>{0.25f, 4}));
  Composer composer(nullptr);
  // The top byte 0xFF is ignored. This setter scales by the constant 0.003921569 and not by a
  // division by 255 as SetLight does; the two can differ in the last bit, and the comparison is
  // exact.
  composer.SetAOShadeColor(0xFF804020u);
  EXPECT_EQ(Floats(composer.GetValue(5), 3),
            (std::vector<float>{128 * 0.003921569f, 64 * 0.003921569f, 32 * 0.003921569f}));
  composer.SetBlend(0.75f, 0.25f);
  composer.SetSamplingScale(0.5f, 2);
  EXPECT_EQ(Floats(composer.GetValue(2), 2), (std::vector<float>{0.5f, 2}));
  EXPECT_EQ(Values(composer, {3, 4}), (std::vector<float>{0.75f, 0.25f}));
}

TEST_F(LightingParameterTest, TextureListsShortAndNull) {
  MGLSmartImage images[6];
  MGLImageObject* list[6];
  for (int i = 0; i < 6; ++i) list[i] = &images[i];
  MGLSmartImage depth;
  // Sampler: depth 0, normal 1 (position 2), emission 2 (1), diffusion 3
  // (3), specular 4 (5).
  struct Case {
    // The count limits what may be read even though the list has six entries. With 3, positions 0
    // to 2 are taken, so diffusion (3) and specular (5) are null. A count of 0 or below and a null
    // list both give null for each listed image.
    MGLImageObject* const* images;
    int32_t count;
    std::vector<MGLImageObject*> sampler;  // depth, normal, emission, diffusion, specular
  } cases[] = {
      {list, 3, {&depth, list[2], list[1], nullptr, nullptr}},
      {list, 6, {&depth, list[2], list[1], list[3], list[5]}},
      {list, 0, {&depth, nullptr, nullptr, nullptr, nullptr}},
      {nullptr, 6, {&depth, nullptr, nullptr, nullptr, nullptr}},
      {list, -4, {&depth, nullptr, nullptr, nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    Sampler sampler(nullptr);
    // The depth image is a parameter of its own and is set whatever the list and count are.
    sampler.SetGBufferTextures(c.images, c.count, &depth);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Image(sampler.GetValue(i)), c.sampler[i]) << c.count << " " << i;
    DelayLight light(nullptr);
    light.SetGBufferTextures(c.images, c.count, &depth);
    EXPECT_EQ(Image(light.GetValue(0)), &depth);
    EXPECT_EQ(Image(light.GetValue(1)), c.sampler[1]) << c.count;
    // The delay light takes its normal and specular images from the same list positions as the
    // sampler, 2 and 5.
    EXPECT_EQ(Image(light.GetValue(2)), c.sampler[4]) << c.count;
    Composer composer(nullptr);
    composer.SetTextures(c.images, c.count);
    // The composer uses positions 0 and 4, so with a count of 3 it gets the first image and a null
    // second one.
    EXPECT_EQ(Image(composer.GetValue(0)), c.images && c.count > 0 ? c.images[0] : nullptr) << c.count;
    EXPECT_EQ(Image(composer.GetValue(1)), c.images && c.count > 4 ? c.images[4] : nullptr) << c.count;
    // The 3-way list: composed 0, emission 1; none past the count.
    sampler.Set3WayTextures(c.images, c.count, &depth);
    EXPECT_EQ(Image(sampler.GetValue(12)), c.images && c.count > 0 ? c.images[0] : nullptr) << c.count;
    EXPECT_EQ(Image(sampler.GetValue(13)), c.images && c.count > 1 ? c.images[1] : nullptr) << c.count;
    EXPECT_EQ(Image(sampler.GetValue(14)), &depth);
  }
}

// An image deleted while a lighting program holds it is never handed on:
// the program's samplers, its uniform table and its stored values read
// null from then on, and images that live stay as they were set.
TEST_F(LightingParameterTest, ImagesDeletedWhileSetAreNotUsed) {
  const auto sampled = [](S3DShaderUniformTable& table, const char16_t* name) -> MGLImageObject* {
    const S3DShaderUniformValue* v = table.FindValue(name);
    // A missing record reads as a pointer no image has.
    if (!v || !v->GetData()) return reinterpret_cast<MGLImageObject*>(1);
    return *static_cast<MGLImageObject* const*>(v->GetData());
  };
  // Declared outside the loop, so it lives through both rounds: the one image that must still be
  // handed on after the others are gone.
  MGLSmartImage kept;
  MGLImageObject* list[6] = {};
  for (int round = 0; round < 2; ++round) {
    for (auto*& image : list) image = new MGLSmartImage;
    auto* depth = new MGLSmartImage;
    // Fresh programs and images in each round: the form under test has to be the first to meet the
    // dead images, not one running after another apply has already dealt with them.
    DelayLight light(nullptr);
    Sampler sampler(nullptr);
    Composer composer(nullptr);
    light.SetGBufferTextures(list, 6, depth);
    sampler.SetGBufferTextures(list, 6, depth);
    sampler.Set3WayTextures(list, 6, &kept);
    composer.SetTextures(list, 6);
    {
      // While the images live they must be passed on; otherwise the null checks below would also
      // pass for a program that stored nothing. The table ends with this block, before the images
      // are deleted.
      S3DShaderUniformTable table;
      light.ApplyToUniformTable(table);
      EXPECT_EQ(sampled(table, u"u_samplerNormal"), list[2]);
    }
    // The programs are not told about the deletion: no setter is called between it and the applies
    // below.
    for (auto*& image : list) {
      delete image;
      image = nullptr;
    }
    delete depth;
    S3DShaderUniformTable lightTable, samplerTable, composerTable;
    // Once through the table, once through the render buffer forms.
    if (round == 0) {
      light.ApplyToUniformTable(lightTable);
      sampler.ApplyToUniformTable(samplerTable);
      composer.ApplyToUniformTable(composerTable);
      for (const char16_t* name : {u"u_samplerDepth", u"u_samplerNormal", u"u_samplerSpecular"})
        EXPECT_EQ(sampled(lightTable, name), nullptr) << "light";
      for (const char16_t* name : {u"u_samplerDepth", u"u_samplerNormal", u"u_samplerEmission", u"u_samplerDiffusion",
                                   u"u_samplerSpecular", u"u_sampler3WayComposed", u"u_sampler3WayEmission"})
        EXPECT_EQ(sampled(samplerTable, name), nullptr) << "sampler";
      // Dropping dead images must not touch a live one set in the same call.
      EXPECT_EQ(sampled(samplerTable, u"u_sampler3WayDepth"), &kept);
      for (const char16_t* name : {u"u_samplerComposed", u"u_samplerAmbient"})
        EXPECT_EQ(sampled(composerTable, name), nullptr) << "composer";
    } else {
      // The recorded names are not looked at. What matters is that the apply runs over the dead
      // images and leaves null in the stored values read below.
      RecordingContext context;
      light.ApplyToRenderBuffer(&context);
      sampler.ApplyToRenderBuffer(&context);
      composer.ApplyToRenderBuffer(&context);
    }
    // Both rounds end with the stored values, so neither way of applying may leave a dangling
    // pointer behind in them.
    for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(Image(light.GetValue(i)), nullptr) << i;
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 12u, 13u}) EXPECT_EQ(Image(sampler.GetValue(i)), nullptr) << i;
    EXPECT_EQ(Image(sampler.GetValue(14)), &kept);
    for (uint32_t i : {0u, 1u}) EXPECT_EQ(Image(composer.GetValue(i)), nullptr) << i;
  }
}

// ---- On llvmpipe ----

class LightingDrawTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    // Takes back the registration made by the factory test, even if that test stops at a failed
    // ASSERT. The tests that registered nothing pass through here as well.
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  template <class Effect>
  Effect* Build() {
    // The caller owns the returned effect and deletes it inside OnDevice, because it holds GL
    // objects by then.
    auto* effect = new Effect(m_context);
    Description d;
    Effect::Describe(&d);
    // Starts at a failing value, so a build that never ran cannot pass for a success.
    int32_t result = 1;
    OnDevice([&] {
      MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
      // Switched off whatever the device reports, so the program under test does not depend on
      // that capability.
      facts.multiVariantDraw = false;
      // Lives as long as the lambda, so it covers the program build and nothing after it.
      platform::LibraryStartupLeaks mesaCompile;
      result = effect->BuildProgram(&d, facts, nullptr);
    });
    EXPECT_EQ(result, 0);
    return effect;
  }
  // One colour over a w x h texture.
  static test_support::EffectTexture Flat(const char* sampler, int w, int h, std::vector<float> c) {
    test_support::EffectTexture t{sampler, w, h, {}};
    // Each texel is four floats, so c must have four entries for the texture to get its w * h * 4
    // values.
    for (int i = 0; i < w * h; ++i) t.texels.insert(t.texels.end(), c.begin(), c.end());
    return t;
  }
  // A G-buffer of w x h at depth 0.75 (view z 0.5 through the identity
  // sample matrix) with normals towards the eye.
  static test_support::EffectDraw GBuffer(int w, int h, int targets, std::vector<float> material) {
    test_support::EffectDraw draw;
    draw.w = w;
    draw.h = h;
    draw.targets = targets;
    // Texture coordinates from 0 to 1 here. The composer's draw further down uses texels instead
    // and sets a scale to match.
    draw.vertices = test_support::FullQuad(1, 1);
    draw.textures.push_back(Flat("u_samplerMaterialTexture", w, h, material));
    // A depth of 0.75 becomes 2 * 0.75 - 1 = 0.5, the view z on which the expected values of the
    // light tests are built.
    draw.textures.push_back(Flat("u_samplerDepth", w, h, {0.75f, 0, 0, 1}));
    draw.textures.push_back(Flat("u_samplerNormal", w, h, {0.5f, 0.5f, 0, 1}));
    draw.textures.push_back(Flat("u_samplerSpecular", w, h, {0, 0, 1, 1}));
    return draw;
  }
  std::vector<std::vector<float>> Draw(MGLOpenGLCustomShader& s, const test_support::EffectDraw& draw) {
    std::vector<std::vector<float>> out;
    // out is filled through a reference and returned right away, which relies on OnDevice coming
    // back after the work is done.
    OnDevice([&] { out = test_support::DrawEffect(m_context, s, draw); });
    return out;
  }
  template <class P>
  std::vector<float> Uniform(P* p, uint32_t i, int n) {
    // i is the program's own uniform number. GetUniformIndices turns it into the index under which
    // the linked program keeps the uniform.
    const auto* v = p->GetUniform(p->GetUniformIndices()[i]);
    EXPECT_NE(v, nullptr) << i;
    // A missing uniform gives an empty vector, so the caller's comparison fails and no null
    // pointer is read.
    return v ? Floats(v->GetData(), n) : std::vector<float>();
  }
};

TEST_F(LightingDrawTest, UploadsReadBack) {
  auto* light = Build<DelayLight>();
  // Each uniform of the light program must have been found after linking; a negative index would
  // mean that its value has nowhere to go.
  for (uint32_t i = 0; i < DelayLight::kUniformCount; ++i) EXPECT_GE(light->GetUniformIndices()[i], 0) << i;
  EXPECT_EQ(Uniform(light, 10, 3), (std::vector<float>{0, 1, 0})) << "linking sets the stored values";
  struct Case {
    float x, y, z;
    std::vector<float> want;
  } cases[] = {{0, 0, 0, {0, 0, 0}}, {0, 3, 4, {0, 0.6f, 0.8f}}};
  for (const Case& c : cases) {
    // No apply call stands between the setter and the reads, so on a linked program the setter
    // itself has to pass the new values on.
    light->SetLight(Light(6, 0x00FF0000, c.x, c.y, c.z, 30, 10));
    const std::vector<float> dir = Uniform(light, 10, 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dir[k], c.want[k], 1e-7) << k;
    EXPECT_EQ(Uniform(light, 14, 1), std::vector<float>{40});
    EXPECT_EQ(Uniform(light, 15, 1), std::vector<float>{10});
    EXPECT_EQ(Uniform(light, 11, 3), (std::vector<float>{1, 0, 0}));
  }
  light->SetAirScattering(0.25f, 2);
  // The reciprocal of 2 arrives in the program, as it does in the stored values.
  EXPECT_EQ(Uniform(light, 7, 1), std::vector<float>{0.5f});
  auto* sampler = Build<Sampler>();
  sampler->SetAOSamplingCount(3);
  // The sampling count is an integer uniform, so it is read without the float helper.
  EXPECT_EQ(*static_cast<const int32_t*>(sampler->GetUniform(sampler->GetUniformIndices()[8])->GetData()), 3);
  auto* composer = Build<Composer>();
  composer->SetAOShadeColor(0x00FF0000);
  EXPECT_EQ(Uniform(composer, 5, 3), (std::vector<float>{255 * 0.003921569f, 0, 0}));
  OnDevice([&] {
    delete light;
    delete sampler;
    delete composer;
  });
}

// The spot's view position P = (2s - 1, 2t - 1, 0.5) seen from a light at
// the eye along +z: cos = 0.5 / |P|. Outside the cone (below 0.8) nothing
// is written; inside (from 0.9) the diffusion term |N.L| x colour x
// diffusion.
TEST_F(LightingDrawTest, SpotLightConeAndPointAttenuation) {
  auto* light = Build<DelayLight>();
  // SetLight stores 0.7 + 0.1 = 0.8 as the angle and 0.1 as the gradation, so the light fades in
  // between a cosine of 0.8 and one of 0.9.
  light->SetLight(Light(6, 0x00FF8040, 0, 0, 1, 0.7f, 0.1f));
  const int w = 8;
  const std::vector<std::vector<float>> out = Draw(*light, GBuffer(w, w, 2, {0.5f, 0.5f, 0.5f, 1}));
  const float colour[3] = {1, 128 / 255.0f, 64 / 255.0f};
  int outside = 0, inside = 0;
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) {
      // Positions are taken at texel centres. At x = y = 3 both are 2 * 3.5 / 8 - 1 = -0.125, and
      // the cosine is 0.5 / sqrt(0.28125) = 0.943, inside the cone. At x = 2, y = 3 it is 0.784,
      // outside. Just the four middle texels are fully lit.
      const float px = 2 * (x + 0.5f) / w - 1, py = 2 * (y + 0.5f) / w - 1;
      const float c = 0.5f / std::sqrt(px * px + py * py + 0.25f);
      const float* got = &out[0][size_t(y * w + x) * 4];
      // The limits keep 0.01 away from 0.8 and 0.9, so rounding on the edge of the cone cannot
      // decide a case; texels in between are not checked.
      if (c < 0.79f) {
        ++outside;
        // A value of -1 marks a texel the program did not write, which no lit result could be
        // mistaken for.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], -1.0f) << "discarded at " << x << ", " << y;
      } else if (c >= 0.91f) {
        ++inside;
        // 0.5 is the grey material. The normal lies along z, so N.L is 0.5 / |P|, the same cosine
        // c as for the cone. At x = y = 3 red is 0.5 * 1 * 0.943 = 0.471.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], 0.5f * colour[k] * c, 2 / 255.0) << x << ", " << y;
        EXPECT_EQ(got[3], 0.0f);
      }
    }
  // These counts make sure that both branches were really taken; without them an empty loop would
  // pass.
  EXPECT_GT(outside, 10);
  EXPECT_GE(inside, 4);
  // A point light 2 away with attenuation power 2: brightness 0.25.
  S3DLightEntry point = Light(4, 0x00FFFFFF, 0, 0, 1, 0, 0);
  // The surface is at z = 0.5, so a light at z = -1.5 is 2 away, and with power 2 the brightness
  // is 1 / (2 * 2) = 0.25.
  point.vecPosition.z = -1.5f;
  point.fpAttenuationPower = 2;
  light->SetLight(point);
  // With a single texel its centre is the middle of the view: P is (0, 0, 0.5), the light shines
  // straight at it, and N.L is 1. What remains is the attenuation alone.
  const std::vector<std::vector<float>> lit = Draw(*light, GBuffer(1, 1, 2, {1, 1, 1, 1}));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lit[0][k], 0.25f, 2 / 255.0) << k;
    EXPECT_NEAR(lit[1][k], 0.25f, 2 / 255.0) << "emission " << k;
  }
  OnDevice([&] { delete light; });
}

TEST_F(LightingDrawTest, SSGIAndComposer) {
  auto* sampler = Build<Sampler>();
  // No AO samples: ao 0 (the totals are raised to 0.001).
  sampler->SetAOSamplingCount(0);
  // With no GI samples either, the three colour channels must be 0, as checked below next to the
  // alpha that carries the ao.
  sampler->SetGISamplingCount(0);
  const int w = 4;
  test_support::EffectDraw draw = GBuffer(w, w, 1, {0.5f, 0.5f, 0.5f, 1});
  draw.textures.push_back(Flat("u_samplerEmission", w, w, {0, 0, 0, 1}));
  draw.textures.push_back(Flat("u_samplerDiffusion", w, w, {0.5f, 0.5f, 0.5f, 1}));
  // Kept for the end of the test, where it becomes the composer's input.
  const std::vector<float> none = Draw(*sampler, draw)[0];
  for (int i = 0; i < w * w; ++i) {
    EXPECT_EQ(none[size_t(i) * 4 + 3], 0.0f) << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(none[size_t(i) * 4 + k], 0.0f) << i;
  }
  // A flat plane facing the eye occludes nothing: ao 1.
  sampler->SetAOSamplingCount(8);
  const std::vector<float> open = Draw(*sampler, draw)[0];
  for (int i = 0; i < w * w; ++i) EXPECT_NEAR(open[size_t(i) * 4 + 3], 1.0f, 1e-5) << i;
  // Huge counts stop at the program's limit (the draw ends); negative ones
  // take no sample.
  const struct {
    // Both counts get the same value. 0x7FFFFFFF would run practically without end if the loop
    // were not limited; on a flat plane the limited number of samples still gives ao 1. -5 behaves
    // like 0 and gives ao 0.
    int32_t count;
    float ao;
  } counts[] = {{0x7FFFFFFF, 1.0f}, {-5, 0.0f}};
  for (const auto& c : counts) {
    sampler->SetAOSamplingCount(c.count);
    sampler->SetGISamplingCount(c.count);
    const std::vector<float> out = Draw(*sampler, draw)[0];
    for (int i = 0; i < w * w; ++i) EXPECT_NEAR(out[size_t(i) * 4 + 3], c.ao, 1e-5) << c.count << " " << i;
  }

  // The composer turns ao 0 into the whole AO shade colour.
  auto* composer = Build<Composer>();
  // Full weight for both parts, so an ao of 0 is not softened by the blend.
  composer->SetBlend(1, 1);
  composer->SetAOShadeColor(0x00FF8000);
  test_support::EffectDraw compose;
  compose.w = compose.h = w;
  compose.targets = 2;
  // The quad's coordinates run from 0 to 4 texels; the scale of 1 / 4 set before the draw brings
  // them to the range 0 to 1.
  compose.vertices = test_support::FullQuad(float(w), float(w));
  // The sampler's result without samples: colour 0 and alpha 0. This chains the two programs as
  // they are meant to be used, with the ao passed in the alpha channel.
  compose.textures.push_back({"u_samplerMaterialTexture", w, w, none});
  compose.textures.push_back(Flat("u_samplerComposed", w, w, {0, 0, 0, 1}));
  compose.textures.push_back(Flat("u_samplerAmbient", w, w, {0, 0, 0, 1}));
  // Called on the spot, so that out can be const although it is filled inside OnDevice.
  const std::vector<std::vector<float>> out = [&] {
    std::vector<std::vector<float>> o;
    OnDevice([&] {
      // Coordinates in texels: the library maps them with the scale.
      o = test_support::DrawEffect(m_context, *composer, compose, [&] {
        glUniform2f(composer->GetUniformLocation(MGLOpenGLDefaultShader::UniformIndexOf("u_vMaterialTextureScale")),
                    1.0f / float(w), 1.0f / float(w));
      });
    });
    return o;
  }();
  for (int i = 0; i < w * w; ++i) {
    // The composed and ambient images are black, so what comes out is the shade colour 0x00FF8000
    // alone: red 1, green 128 * 0.003921569 = 0.502, blue 0, with alpha set to 1.
    EXPECT_NEAR(out[0][size_t(i) * 4 + 0], 1.0f, 1e-6) << i;
    EXPECT_NEAR(out[0][size_t(i) * 4 + 1], 128 * 0.003921569f, 1e-6) << i;
    EXPECT_NEAR(out[0][size_t(i) * 4 + 2], 0.0f, 1e-6) << i;
    EXPECT_EQ(out[0][size_t(i) * 4 + 3], 1.0f) << i;
  }
  // The programs' GL objects are released where the context is current, as in the other draw
  // tests.
  OnDevice([&] {
    delete sampler;
    delete composer;
  });
}

TEST_F(LightingDrawTest, FactoryMakesTheLightingPrograms) {
  // The names below can be resolved once the makers are registered; the fixture's TearDown takes
  // the registration back.
  RegisterOpenGLProgramMakers();
  const struct {
    const char16_t* name;
    const ZSLRuntimeClass* kind;
  } cases[] = {{u"DELAY_LIGHT", &DelayLight::m_RuntimeClass},
               {u"DEFAULT_SSGI_SAMPPLER", &Sampler::m_RuntimeClass},
               {u"DEFAULT_SSGI_COMPOSER", &Composer::m_RuntimeClass}};
  for (const auto& c : cases) {
    S3DCustomShader* shader = nullptr;
    {
      platform::LibraryStartupLeaks mesaCompile;
      // Asked for from the test thread and not through OnDevice. The shader is not deleted here,
      // unlike what Build returns.
      shader = m_context->GetStandardShader(c.name);
    }
    // Stops before IsKindOf would be called on null when a name is not known to the factory.
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->IsKindOf(c.kind));
  }
}

}  // namespace
