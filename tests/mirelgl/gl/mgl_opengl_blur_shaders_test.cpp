// The blur and depth effect programs: Gaussian weights, the setters' stored
// forms, the apply operations (uniform table and render context), kind
// tests, the factory's names, and on llvmpipe full-screen quads into a float
// target: a bright texel blurred, the radial blur's steps, the depth
// blender's coverage, and a blur restored from the binary cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"
#include "uniform_recording_context.h"

namespace mgl_opengl_blur_shaders_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Value = S3DShaderUniformValue;
using Description = S3DRenderDevice::ProgramDescription;

// A missing uniform or a sampler gives an empty vector, so a comparison fails with a readable
// message instead of reading through null. The data size is in bytes, four to a float.
std::vector<float> Floats(const S3DShaderUniformValue* value) {
  if (!value || value->GetType() == Value::typeSampler) return {};
  const auto* f = static_cast<const float*>(value->GetData());
  return std::vector<float>(f, f + value->GetDataSize() / 4);
}

// Calls the function the shaders' setters are checked against. The GaussianWeights test pins its
// numbers, and the other tests can then use it as the reference.
std::vector<float> Weights(double sigma, double gain) {
  float w[9];
  MGLOpenGLEffectUniforms::GaussianWeights(sigma, gain, w);
  return std::vector<float>(w, w + 9);
}

// The shaders in these tests get a null context and are not linked, so their setters can only
// store values. That is what lets the parameters be tested without a device.
class EffectParameterTest : public HeapBalancedTest {};

// The table follows w[i] = w[0] * exp(-2 * i * (i + 1) / sigma^2). For sigma 2 the ratios to the
// centre are e^-1 = 0.368 for w[1] and e^-3 = 0.0498 for w[2], so 0.543365 gives 0.199893 and
// 0.027053.
TEST_F(EffectParameterTest, GaussianWeights) {
  struct Case {
    double sigma;
    std::vector<float> want;
  } cases[] = {
      {1, {0.964652f, 0.017668f, 0.000006f, 0, 0, 0, 0, 0, 0}},
      {2, {0.543365f, 0.199893f, 0.027053f, 0.001347f, 0.000025f, 0, 0, 0, 0}},
      {4, {0.239672f, 0.186657f, 0.113213f, 0.053478f, 0.019673f, 0.005637f, 0.001258f, 0.000219f, 0.000030f}},
  };
  for (const Case& c : cases) {
    const std::vector<float> w = Weights(c.sigma, 1.0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(w[i], c.want[i], 1e-6) << "sigma " << c.sigma << " w" << i;
  }
  // 17 taps summing to the gain.
  for (double gain : {1.0, 0.25, 3.0}) {
    const std::vector<float> w = Weights(2.5, gain);
    // The centre is sampled once and each of the other eight weights on both sides, hence the
    // factor 2. The tolerance grows with the gain because the error does too.
    double total = w[0];
    for (int i = 1; i < 9; ++i) total += 2.0 * w[i];
    EXPECT_NEAR(total, gain, 1e-5 * gain) << gain;
  }
  // Every weight underflowing leaves the centre alone.
  for (double sigma : {0.0, 1e-30}) {
    const std::vector<float> w = Weights(sigma, 5.0);
    // The result is exactly 1 although the gain passed is 5, so the gain is not applied in this
    // case. Sigma 0 must come out finite as well, with no division result reaching the shader.
    EXPECT_EQ(w[0], 1.0f) << sigma;
    for (int i = 1; i < 9; ++i) EXPECT_EQ(w[i], 0.0f) << sigma << " w" << i;
  }
}

TEST_F(EffectParameterTest, DefaultsAndStoredForms) {
  MGLOpenGLGaussianBlurShader blur(nullptr);
  EXPECT_EQ(blur.GetDeviation(), 1.0);
  EXPECT_EQ(blur.GetWeightGain(), 1.0);
  EXPECT_EQ(blur.GetSamplingDirection()[0], 1.0f);
  EXPECT_EQ(blur.GetSamplingDirection()[1], 0.0f);
  // Minus one means that the uniform has no place in a program yet. The indices are only filled
  // once the shader is linked or loaded.
  for (int32_t i : {0, 1}) EXPECT_EQ(blur.GetUniformIndices()[i], -1);
  blur.SetSamplingDirection(0.25, -2);
  EXPECT_EQ(blur.GetSamplingDirection()[0], 0.25f);
  EXPECT_EQ(blur.GetSamplingDirection()[1], -2.0f);

  MGLOpenGLGaussianRadialBlurShader radial(nullptr);
  EXPECT_EQ(radial.GetSamplingUnit(), 1.0f);
  EXPECT_EQ(radial.GetBlurScale(), 1.0f);
  EXPECT_EQ(radial.GetBlurPower(), 0.0f);
  // The scale is stored as its reciprocal, so 2 reads back as 0.5, while the power is stored as
  // given.
  radial.SetBlurScaleAndPower(2, 0.5);
  EXPECT_EQ(radial.GetBlurScale(), 0.5f);
  EXPECT_EQ(radial.GetBlurPower(), 0.5f);
  radial.SetRadialCenter(3, 4);
  EXPECT_EQ(radial.GetRadialCenter()[1], 4.0f);
  radial.SetSamplingUnit(0.5);
  EXPECT_EQ(radial.GetSamplingUnit(), 0.5f);

  MGLOpenGLDepthBlenderShader blender(nullptr);
  EXPECT_EQ(blender.GetFocusDepth(), 1.0f);
  EXPECT_EQ(blender.GetFocusNearRange(), 10.0f);
  EXPECT_EQ(blender.GetFocusFarRange(), 0.01f);
  EXPECT_EQ(blender.GetPerspectiveM22(), 1.0f);
  // Ranges are stored as reciprocals: 0.1 becomes 10 and 100 becomes 0.01, which are also the
  // defaults. The call with 4 and 8 comes first so that the second call has something to change;
  // otherwise the checks would pass on untouched defaults.
  blender.SetFocusRange(4, 8);
  blender.SetFocusRange(0.1, 100);
  EXPECT_EQ(blender.GetFocusNearRange(), 10.0f);
  EXPECT_EQ(blender.GetFocusFarRange(), 0.01f);
  blender.SetPerspectiveTerms(-1.5, 3);
  EXPECT_EQ(blender.GetPerspectiveM22(), -1.5f);
  EXPECT_EQ(blender.GetPerspectiveM23(), 3.0f);
  blender.SetFocusDepth(7);
  EXPECT_EQ(blender.GetFocusDepth(), 7.0f);

  MGLOpenGLDrawWithDepthShader draw(nullptr);
  EXPECT_EQ(draw.GetSamplePerspective()[0], 1.0f);
  EXPECT_EQ(draw.GetSamplePerspective()[1], 0.0f);
  EXPECT_EQ(draw.GetSamplePerspective()[15], 1.0f);
  // Sixteen different values show that the matrix is taken over element by element. The null that
  // follows must leave it as it was, so element 7 still reads 7.
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = float(i);
  draw.SetSamplePerspective(m);
  draw.SetSamplePerspective(nullptr);
  EXPECT_EQ(draw.GetSamplePerspective()[7], 7.0f);
}

TEST_F(EffectParameterTest, DepthTextureScale) {
  MGLOpenGLDepthBlenderShader blender(nullptr);
  auto* image = new MGLSmartImage;
  ASSERT_EQ(image->CreateImage(8, 4, formatARGB, 32, 0), 0);
  blender.SetDepthTexture(image);
  EXPECT_EQ(blender.GetDepthImage(), image);
  // The scale is one over the image size: 1/8 across and 1/4 down.
  EXPECT_EQ(blender.GetDepthTextureScale()[0], 0.125f);
  EXPECT_EQ(blender.GetDepthTextureScale()[1], 0.25f);
  // An image whose size reads as 0 (no buffer) keeps the stored scale
  // rather than uploading infinities; so does null.
  auto* empty = new MGLSmartImage;
  // The image pointer is replaced even when the scale is not, so the last round leaves blender
  // with a null image and the scale of the 8 x 4 one.
  for (MGLImageObject* bad : {static_cast<MGLImageObject*>(empty), static_cast<MGLImageObject*>(nullptr)}) {
    blender.SetDepthTexture(bad);
    EXPECT_EQ(blender.GetDepthImage(), bad);
    EXPECT_EQ(blender.GetDepthTextureScale()[0], 0.125f);
    EXPECT_EQ(blender.GetDepthTextureScale()[1], 0.25f);
  }
  MGLOpenGLDrawWithDepthShader draw(nullptr);
  draw.SetDepthTexture(image);
  EXPECT_EQ(draw.GetDepthImage(), image);
  // The shaders do not own the image. draw still holds its address here and is destroyed later, so
  // a shader's destructor must not touch the image.
  delete image;
  delete empty;
}

TEST_F(EffectParameterTest, WeightGain) {
  MGLOpenGLGaussianBlurShader blur(nullptr);
  blur.SetDeviation(2);
  const std::vector<float> two(blur.GetWeights(), blur.GetWeights() + 9);
  EXPECT_EQ(two, Weights(2, 1));
  // Setting the gain it already has must leave the weights bit for bit the same.
  blur.SetWeightGain(1.0);
  EXPECT_EQ(std::vector<float>(blur.GetWeights(), blur.GetWeights() + 9), two);
  blur.SetWeightGain(0.5);
  EXPECT_EQ(blur.GetWeightGain(), 0.5);
  // A new gain recomputes the weights from the stored deviation of 2, so deviation and gain can be
  // set one after the other without losing either.
  EXPECT_EQ(std::vector<float>(blur.GetWeights(), blur.GetWeights() + 9), Weights(2, 0.5));
  MGLOpenGLGaussianRadialBlurShader radial(nullptr);
  radial.SetDeviation(4);
  radial.SetWeightGain(2);
  EXPECT_EQ(std::vector<float>(radial.GetWeights(), radial.GetWeights() + 9), Weights(4, 2));
}

using RecordingContext = test_support::UniformRecordingContext;

TEST_F(EffectParameterTest, ApplyOperations) {
  // A fresh blur: deviation-1 weights and direction (1, 0).
  MGLOpenGLGaussianBlurShader blur(nullptr);
  S3DShaderUniformTable table;
  blur.ApplyToUniformTable(table);
  EXPECT_EQ(table.GetLength(), 2u);
  EXPECT_EQ(Floats(table.FindValue(u"u_fpGaussianWeight")), Weights(1, 1));
  // The count is in elements of the uniform array, nine floats, and not in bytes.
  EXPECT_EQ(table.FindValue(u"u_fpGaussianWeight")->GetCount(), 9);
  EXPECT_EQ(Floats(table.FindValue(u"u_vSamplingDirection")), (std::vector<float>{1, 0}));
  // Existing entries are written over.
  blur.SetSamplingDirection(0, 1);
  blur.ApplyToUniformTable(table);
  // The length stays 2 on the second apply: an entry is found by its name and rewritten, not added
  // again.
  EXPECT_EQ(table.GetLength(), 2u);
  EXPECT_EQ(Floats(table.FindValue(u"u_vSamplingDirection")), (std::vector<float>{0, 1}));

  struct Case {
    const char* what;
    S3DShaderParameterInterface* effect;
    std::vector<std::u16string> order;
  };
  MGLOpenGLGaussianRadialBlurShader radial(nullptr);
  MGLOpenGLDepthBlenderShader blender(nullptr);
  MGLOpenGLDrawWithDepthShader draw(nullptr);
  const Case cases[] = {
      {"blur", &blur, {u"u_fpGaussianWeight", u"u_vSamplingDirection"}},
      {"radial blur: no sampling unit",
       &radial,
       {u"u_fpGaussianWeight", u"u_vRadialCenter", u"u_fpBlurScale", u"u_fpBlurPower"}},
      {"depth blender",
       &blender,
       {u"u_samplerDepth", u"u_vDepthTextureScale", u"u_fpFocusDepth", u"u_fpFocusNearRange", u"u_fpFocusFarRange",
        u"u_fpPersM22", u"u_fpPersM23"}},
      {"draw with depth", &draw, {u"u_samplerDepth", u"u_mat4SamplePers"}},
  };
  // The order of the uploads is checked on the render context, which records them one by one. For
  // the table only the number of entries is compared, as it is read by name. A null context must
  // be accepted and do nothing.
  for (const Case& c : cases) {
    RecordingContext context;
    c.effect->ApplyToRenderBuffer(&context);
    ASSERT_EQ(context.entries.size(), c.order.size()) << c.what;
    for (size_t i = 0; i < c.order.size(); ++i) EXPECT_TRUE(context.entries[i].name == c.order[i]) << c.what << " " << i;
    S3DShaderUniformTable t;
    c.effect->ApplyToUniformTable(t);
    EXPECT_EQ(t.GetLength(), c.order.size()) << c.what;
    c.effect->ApplyToRenderBuffer(nullptr);
  }
  RecordingContext context;
  // The upload carries the stored reciprocals, so a near range of 0.5 arrives as 2 and a far range
  // of 4 as 0.25. Indices 3 and 4 come from the order listed above.
  blender.SetFocusRange(0.5, 4);
  blender.ApplyToRenderBuffer(&context);
  EXPECT_EQ(context.entries[3].floats, std::vector<float>{2.0f});
  EXPECT_EQ(context.entries[4].floats, std::vector<float>{0.25f});
  // A sampler is sent even when no depth texture was set, with a null image, so the number and
  // order of the entries do not depend on it.
  EXPECT_EQ(context.entries[0].type, Value::typeSampler);
  EXPECT_EQ(context.entries[0].pointer, nullptr);
}

// Each effect inherits from the custom shader and from a parameter interface, so one object has
// parts at two addresses. DynamicCast takes a runtime class and has to return the address of the
// matching part; a wrong offset would make calls through the interface use the wrong table.
TEST_F(EffectParameterTest, KindsAndCasts) {
  MGLOpenGLGaussianBlurShader blur(nullptr);
  MGLOpenGLGaussianRadialBlurShader radial(nullptr);
  MGLOpenGLDepthBlenderShader blender(nullptr);
  MGLOpenGLDrawWithDepthShader draw(nullptr);
  struct Case {
    MGLOpenGLCustomShader* object;
    const ZSLRuntimeClass* own;
    const ZSLRuntimeClass* interfaceClass;
    void* interfacePart;
    S3DShaderParameterInterface* parameters;
    const char* name;
  } cases[] = {
      {&blur, &MGLOpenGLGaussianBlurShader::m_RuntimeClass, &S3DGaussianBlurShaderInterface::m_RuntimeClass,
       static_cast<S3DGaussianBlurShaderInterface*>(&blur), &blur, "MirelGL::MGLOpenGLGaussianBlurShader"},
      {&radial, &MGLOpenGLGaussianRadialBlurShader::m_RuntimeClass,
       &S3DGaussianRadialBlurShaderInterface::m_RuntimeClass,
       static_cast<S3DGaussianRadialBlurShaderInterface*>(&radial), &radial,
       "MirelGL::MGLOpenGLGaussianRadialBlurShader"},
      {&blender, &MGLOpenGLDepthBlenderShader::m_RuntimeClass, &S3DDepthBlenderShaderInterface::m_RuntimeClass,
       static_cast<S3DDepthBlenderShaderInterface*>(&blender), &blender, "MirelGL::MGLOpenGLDepthBlenderShader"},
      {&draw, &MGLOpenGLDrawWithDepthShader::m_RuntimeClass, &S3DDrawWithDepthShaderInterface::m_RuntimeClass,
       static_cast<S3DDrawWithDepthShaderInterface*>(&draw), &draw, "MirelGL::MGLOpenGLDrawWithDepthShader"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.object->GetClassName(), c.name);
    for (const ZSLRuntimeClass* rc : std::initializer_list<const ZSLRuntimeClass*>{
             c.own, &MGLOpenGLCustomShader::m_RuntimeClass, &MGLOpenGLDefaultShader::m_RuntimeClass,
          &MGLOpenGLShaderProgram::m_RuntimeClass, &S3DCustomShader::m_RuntimeClass, &ZSLObject::m_RuntimeClass}) {
      EXPECT_TRUE(c.object->IsKindOf(rc)) << c.name << " " << rc->m_pszClassName;
      // Every class on the custom-shader side shares the object's first address, so casts among
      // them must not move the pointer.
      EXPECT_EQ(c.object->DynamicCast(rc), static_cast<ZSLObject*>(c.object)) << c.name << " " << rc->m_pszClassName;
    }
    EXPECT_TRUE(c.object->IsKindOf(c.interfaceClass)) << c.name;
    EXPECT_TRUE(c.object->IsKindOf(&S3DShaderParameterInterface::m_RuntimeClass)) << c.name;
    // The interface part lies behind the whole custom-shader part.
    EXPECT_EQ(static_cast<void*>(c.object->DynamicCast(c.interfaceClass)), c.interfacePart) << c.name;
    EXPECT_EQ(static_cast<void*>(c.object->DynamicCast(&S3DShaderParameterInterface::m_RuntimeClass)),
              static_cast<void*>(c.parameters))
        << c.name;
    EXPECT_GE(reinterpret_cast<char*>(c.interfacePart),
              reinterpret_cast<char*>(static_cast<MGLOpenGLCustomShader*>(c.object)) + sizeof(MGLOpenGLCustomShader))
        << c.name;
    // An interface the effect does not implement gives null, which callers can test instead of
    // asking IsKindOf first.
    EXPECT_EQ(c.object->DynamicCast(&S3DComputeShaderInterface::m_RuntimeClass), nullptr) << c.name;
  }
  EXPECT_FALSE(blur.IsKindOf(&S3DDepthBlenderShaderInterface::m_RuntimeClass));
  EXPECT_EQ(blur.DynamicCast(&MGLOpenGLDepthBlenderShader::m_RuntimeClass), nullptr);
}

TEST_F(EffectParameterTest, Descriptions) {
  struct Case {
    void (*describe)(Description*);
    const char* text;
    uint32_t flags;
  } cases[] = {
      {&MGLOpenGLGaussianBlurShader::Describe, effect_glsl::kGaussianBlurText, 0x600},
      {&MGLOpenGLGaussianRadialBlurShader::Describe, effect_glsl::kGaussianRadialBlurText, 0x600},
      {&MGLOpenGLDepthBlenderShader::Describe, effect_glsl::kDepthBlenderText, 0x600},
      {&MGLOpenGLDrawWithDepthShader::Describe, effect_glsl::kDrawWithDepthText, 0x2000600},
  };
  // The describers only fill in the structure, so no device is needed. Both text checks compare
  // addresses and not contents: the fragment text must be the shared constant itself, and the
  // vertex text must be null because an effect brings only a fragment part. DrawWithDepth differs
  // from the others by the extra flag 0x2000000.
  for (const Case& c : cases) {
    Description d;
    c.describe(&d);
    EXPECT_EQ(d.programType, 0);
    EXPECT_EQ(d.language, 1);
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.baseShader, 0);
    EXPECT_EQ(d.featureFlags, c.flags);
    EXPECT_EQ(d.boneLimit, 0);
    EXPECT_EQ(d.fragment.text, c.text);
    EXPECT_EQ(d.vertex.text, nullptr);
  }
}

// ---- On llvmpipe ----

class EffectDrawTest : public test_support::GlDeviceTest {
 protected:
  // The options are global and are put back to their defaults before the device starts, so a test
  // run earlier cannot change how this context is set up.
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  // The order matters. The context is stopped before its owner lets go of it, and the global
  // library pointer is cleared before m_cache is emptied, since that pointer may refer to this
  // member and would outlive it. The base is called by name as SoftwareGlTest, so a TearDown
  // declared by GlDeviceTest would not run.
  void TearDown() override {
    RegisterOpenGLProgramMakers(false);
    m_context->Stop();
    m_owned.reset();
    // The cached binaries live in the engine heap too.
    S3DShaderBinaryLibrary::SetGlobal(nullptr);
    m_cache.Clear();
    SoftwareGlTest::TearDown();
    ResetOpenGLOptions();
  }
  S3DShaderBinaryLibrary m_cache;

  // Builds on the device thread without multi-variant drawing, so the
  // vertex stage reads plain attributes.
  template <class Effect>
  Effect* Build(const std::function<void(Effect&)>& before = {}) {
    // The caller owns the effect and hands it to Delete. The before hook runs while there is no
    // program yet, so values set there are only stored and have to reach the program through
    // linking.
    auto* effect = new Effect(m_context);
    if (before) before(*effect);
    Description d;
    Effect::Describe(&d);
    // Starts at a failing value, so a build that never ran on the device thread is not taken for a
    // success.
    int32_t result = 1;
    OnDevice([&] {
      MGLOpenGLCustomShader::ContextFacts facts = MGLOpenGLCustomShader::FactsOf(m_context);
      facts.multiVariantDraw = false;
      platform::LibraryStartupLeaks mesaCompile;
      result = effect->BuildProgram(&d, facts, nullptr);
    });
    EXPECT_EQ(result, 0);
    return effect;
  }

  // A w x h quad over the whole float target whose texture coordinates run
  // over the material texels (RGBA floats, row 0 first); the target read
  // back as RGBA floats. extra runs with the program current.
  std::vector<float> Draw(MGLOpenGLCustomShader& s, int w, int h, const std::vector<float>& texels,
                          const std::function<void()>& extra = {}, std::vector<float>* depthOut = nullptr) {
    // Filled with -1, which no test expects, so a read that did not happen cannot pass as black.
    std::vector<float> out(size_t(w) * h * 4, -1.0f);
    OnDevice([&] {
      // Two steps lead from a name to a location: the name gives the default shader's fixed index,
      // and the program maps that index to its own location. GL ignores uniform calls for location
      // -1, so a uniform that resolves to -1 does no harm.
      const auto U = [&](const char* name) {
        return s.GetUniformLocation(MGLOpenGLDefaultShader::UniformIndexOf(name));
      };
      gl::GLuint fbo = 0, target = 0, material = 0, vbo = 0;
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(gl::FRAMEBUFFER, fbo);
      glGenTextures(1, &target);
      glBindTexture(gl::TEXTURE_2D, target);
      // A float target keeps results unrounded and unclamped, so small weights and the -1 of the
      // clear survive the read.
      glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, w, h, 0, gl::RGBA, gl::FLOAT, nullptr);
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
      glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, target, 0);
      gl::GLuint depthTexture = 0;
      if (depthOut) {
        // Every fragment's depth is written as it comes.
        glGenTextures(1, &depthTexture);
        glBindTexture(gl::TEXTURE_2D, depthTexture);
        glTexImage2D(gl::TEXTURE_2D, 0, gl::DEPTH_COMPONENT32F, w, h, 0, gl::DEPTH_COMPONENT, gl::FLOAT, nullptr);
        glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
        glFramebufferTexture2D(gl::FRAMEBUFFER, gl::DEPTH_ATTACHMENT, gl::TEXTURE_2D, depthTexture, 0);
      }
      EXPECT_EQ(glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
      glViewport(0, 0, w, h);
      glDisable(gl::BLEND);
      glDisable(gl::CULL_FACE);
      if (depthOut) {
        // GL writes depth only while the depth test is on, so the test is enabled with a function
        // that always passes instead of being switched off.
        glEnable(gl::DEPTH_TEST);
        glDepthFunc(gl::ALWAYS);
        glDepthMask(gl::TRUE);
        glClearDepth(1.0);
      } else {
        glDisable(gl::DEPTH_TEST);
      }
      // A pixel the quad did not cover stays at -1 and fails the comparison, where a black clear
      // could look like a correct zero.
      glClearColor(-1, -1, -1, -1);
      glClear(gl::COLOR_BUFFER_BIT | (depthOut ? gl::DEPTH_BUFFER_BIT : 0));
      glActiveTexture(gl::TEXTURE0);
      glGenTextures(1, &material);
      glBindTexture(gl::TEXTURE_2D, material);
      glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA32F, w, h, 0, gl::RGBA, gl::FLOAT, texels.data());
      // The texture has one level only. With GL's default mipmap filter it would be incomplete and
      // sample as black. Nearest filtering also keeps neighbouring texels from mixing into the
      // expected values.
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::NEAREST);
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, gl::NEAREST);
      // Taps beyond the edge repeat the edge texel. The one-row blur along y depends on this.
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, gl::CLAMP_TO_EDGE);
      glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, gl::CLAMP_TO_EDGE);
      // Current: the effect's own uniforms are uploaded.
      m_context->UseProgram(&s);
      // Identity matrices make the corner positions clip coordinates as they stand, and they read
      // the same whether or not they are transposed.
      const float id4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      const float id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (const char* m : {"u_mat4PerspectiveView", "u_mat4ModelView"}) glUniformMatrix4fv(U(m), 1, gl::FALSE, id4);
      glUniformMatrix3fv(U("u_mat3ModelViewForNormal"), 1, gl::FALSE, id3);
      glUniform1f(U("u_fpInverseNormal"), 1);
      glUniform3f(U("u_vEffectMulColor"), 1, 1, 1);
      glUniform3f(U("u_vEffectAddColor"), 0, 0, 0);
      glUniform1f(U("u_fpEffectAlpha"), 1);
      glUniform3f(U("u_vMaterialMulColor"), 1, 1, 1);
      glUniform1i(U("u_bMaterialTexture"), 1);
      glUniform1i(U("u_samplerMaterialTexture"), 0);
      // The texture coordinates are given in texels, and this scale brings them to the range 0 to
      // 1.
      glUniform2f(U("u_vMaterialTextureScale"), 1.0f / float(w), 1.0f / float(h));
      glUniform2f(U("u_vMaterialTextureBase"), 0, 0);
      glUniform1i(U("u_nBoneCount"), 0);
      // Runs after the defaults are set and with the program current, so it can override any of
      // them.
      if (extra) extra();
      const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      std::vector<float> data;
      std::vector<std::pair<int32_t, size_t>> arrays;
      const auto add = [&](const char* name, int kind) {
        const int32_t loc = s.GetAttributeLocation(MGLOpenGLDefaultShader::AttributeIndexOf(name));
        // An attribute the program does not use has no location and needs no data. A location that
        // is already filled keeps its first data, which lets the closing loop over all names
        // supply zeros to the remaining ones only.
        if (loc < 0) return;
        for (auto& a : arrays)
          if (a.first == loc) return;
        // The offset counts floats: each array is four corners of four floats, so the second one
        // starts at 16, which is byte 64.
        arrays.emplace_back(loc, data.size());
        for (const auto& c : corners) {
          std::vector<float> v = {0, 0, 0, 0};
          if (kind == 1) v = {c[0], c[1], 0.5f, 1};
          // Corner -1 maps to 0 and corner 1 to w. Pixel 16 of 32 has its centre at 16.5 texels,
          // the middle of texel 16, so each pixel reads exactly its own texel.
          if (kind == 2) v = {(c[0] + 1) * 0.5f * float(w), (c[1] + 1) * 0.5f * float(h), 0, 0};
          if (kind == 3) v = {1, 1, 1, 1};
          if (kind == 4) v = {0, 0, -1, 0};
          data.insert(data.end(), v.begin(), v.end());
        }
      };
      add("a_vVertexPosition", 1);
      // The morph arrays repeat the base arrays, so a blend between the two gives the same quad.
      add("a_vMorphPosition", 1);
      add("a_vTextureCoord", 2);
      add("a_vMorphTextureCoord", 2);
      add("a_vVertexMulColor", 3);
      add("a_vMorphMulColor", 3);
      add("a_vVertexNormal", 4);
      add("a_vMorphNormal", 4);
      for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kAttributeCount; ++i)
        add(MGLOpenGLDefaultShader::kAttributeNames[i], 0);
      glGenBuffers(1, &vbo);
      glBindBuffer(gl::ARRAY_BUFFER, vbo);
      glBufferData(gl::ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                   gl::STATIC_DRAW);
      for (auto [loc, offset] : arrays) {
        glEnableVertexAttribArray(static_cast<gl::GLuint>(loc));
        glVertexAttribPointer(static_cast<gl::GLuint>(loc), 4, gl::FLOAT, gl::FALSE, 16,
                              reinterpret_cast<const void*>(offset * sizeof(float)));
      }
      {
        platform::LibraryStartupLeaks mesaDraw;
        glDrawArrays(gl::TRIANGLE_STRIP, 0, 4);
        glFinish();
      }
      // GL holds an error until it is read, so this one check can also report a failure of the
      // direct calls above.
      EXPECT_EQ(glGetError(), 0u);
      glBindTexture(gl::TEXTURE_2D, target);
      // Row 0 of the result is the bottom row of the target, where the quad also places texel row
      // 0, so out and texels share one index.
      glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::FLOAT, out.data());
      if (depthOut) {
        depthOut->assign(size_t(w) * h, -1.0f);
        glBindTexture(gl::TEXTURE_2D, depthTexture);
        glGetTexImage(gl::TEXTURE_2D, 0, gl::DEPTH_COMPONENT, gl::FLOAT, depthOut->data());
        glDisable(gl::DEPTH_TEST);
      }
      for (auto [loc, offset] : arrays) glDisableVertexAttribArray(static_cast<gl::GLuint>(loc));
      glBindBuffer(gl::ARRAY_BUFFER, 0);
      glDeleteBuffers(1, &vbo);
      // The program is released before the lambda ends because the caller may delete the effect
      // next. The other bindings are reset as well, since the context goes on to serve the next
      // draw.
      m_context->UseProgram(nullptr);
      glBindTexture(gl::TEXTURE_2D, 0);
      glDeleteTextures(1, &material);
      glDeleteTextures(1, &target);
      if (depthTexture) glDeleteTextures(1, &depthTexture);
      glBindFramebuffer(gl::FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
    });
    return out;
  }

  // One bright texel at x of a row of w texels.
  static std::vector<float> Spike(int w, int x) {
    std::vector<float> t(size_t(w) * 4, 0.0f);
    for (int c = 0; c < 4; ++c) t[size_t(x) * 4 + c] = 1.0f;
    return t;
  }

  // Deleting an effect that has a program involves the GL context, so the destructor runs on the
  // device thread.
  void Delete(MGLOpenGLCustomShader* s) {
    OnDevice([&] { delete s; });
  }
};

TEST_F(EffectDrawTest, BlurOfOneBrightTexelGivesTheWeights) {
  auto* blur = Build<MGLOpenGLGaussianBlurShader>([](MGLOpenGLGaussianBlurShader& b) {
    // Before linking: stored only; linking uploads these weights.
    b.SetDeviation(2);
  });
  // The index is used in the next line, so the test stops here if linking did not find the
  // uniform.
  ASSERT_NE(blur->GetUniformIndices()[0], -1);
  EXPECT_EQ(Floats(blur->GetUniform(blur->GetUniformIndices()[0])), Weights(2, 1));
  // The default direction reaches the program too (it held 0: no blur).
  EXPECT_EQ(Floats(blur->GetUniform(blur->GetUniformIndices()[1])), (std::vector<float>{1, 0}));
  // The bright texel has 16 texels to its left and 15 to its right, more than the reach of 8, so
  // no tap that matters is clamped.
  const int w = 32, at = 16;
  const std::vector<float> weights = Weights(2, 1);
  const std::vector<float> out = Draw(*blur, w, 1, Spike(w, at));
  for (int x = 0; x < w; ++x) {
    // A pixel d texels away sees the bright texel through tap d: x = 18 gives weight 2, or
    // 0.027053, and from d = 9 on nothing.
    const int d = std::abs(x - at);
    const float want = d < 9 ? weights[size_t(d)] : 0.0f;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[size_t(x) * 4 + c], want, 1.0 / 255) << "x " << x << " c " << c;
  }
  // Along y the row sees only the centre weight.
  blur->SetSamplingDirection(0, 1);
  // The image is one row high, so all 17 taps of a pixel read its own texel. The bright one keeps
  // the full sum of 1 and its neighbour stays 0.
  const std::vector<float> vertical = Draw(*blur, w, 1, Spike(w, at));
  EXPECT_NEAR(vertical[size_t(at) * 4], 1.0f, 1.0 / 255) << "every tap clamps to the one row: the weights' sum";
  EXPECT_NEAR(vertical[size_t(at + 1) * 4], 0.0f, 1.0 / 255);
  // A new gain uploads weights of the stored deviation at once.
  blur->SetSamplingDirection(1, 0);
  // The shader is linked now, so the setter has to update the program too, not just the stored
  // value. The centre falls from 0.543365 to about 0.2717.
  blur->SetWeightGain(0.5);
  const std::vector<float> half = Draw(*blur, w, 1, Spike(w, at));
  EXPECT_NEAR(half[size_t(at) * 4], weights[0] * 0.5f, 1.0 / 255);
  EXPECT_NEAR(half[size_t(at + 2) * 4], weights[2] * 0.5f, 1.0 / 255);
  Delete(blur);
}

TEST_F(EffectDrawTest, RadialBlurWithPowerZeroStepsBySamplingUnit) {
  auto* radial = Build<MGLOpenGLGaussianRadialBlurShader>();
  radial->SetDeviation(2);
  radial->SetRadialCenter(0, 0.5);
  radial->SetSamplingUnit(2);
  // With power 0 the distance from the centre has no influence on the step, which leaves the
  // sampling unit alone to set the spacing.
  radial->SetBlurScaleAndPower(1, 0);
  const int w = 32, at = 16;
  const std::vector<float> weights = Weights(2, 1);
  const std::vector<float> out = Draw(*radial, w, 1, Spike(w, at));
  for (int x = 0; x < w; ++x) {
    // With a step of 2, x = 20 is d = 4 and sees tap 2, weight 0.027053. At x = 17 the distance is
    // odd and no tap lands on the bright texel.
    const int d = std::abs(x - at);
    // Taps lie two texels apart whatever the distance from the centre.
    const float want = d % 2 == 0 && d / 2 < 9 ? weights[size_t(d / 2)] : 0.0f;
    EXPECT_NEAR(out[size_t(x) * 4], want, 1.0 / 255) << "x " << x;
  }
  Delete(radial);
}

TEST_F(EffectDrawTest, DepthBlenderCoverage) {
  auto* blender = Build<MGLOpenGLDepthBlenderShader>();
  // Depth bytes per column; view depth v = m23 / ((2z - 1) - m22).
  const uint8_t bytes[4] = {191, 143, 255, 159};
  const int w = 4, h = 4;
  auto* depth = new MGLSmartImage;
  ASSERT_EQ(depth->CreateImage(w, h, formatARGB, 32, 0), 0);
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(depth->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The depth value goes into bits 16 to 23 of the pixel, the red byte of an ARGB word. Rows
      // are found through the image's own pitch, which need not equal w * 4.
      const uint32_t word = 0xFF000000u | uint32_t(bytes[x]) << 16;
      std::memcpy(p + int64_t(y) * info.pitchLine + x * 4, &word, 4);
    }
  depth->UnlockBuffer(MGLImageObject::lockWrite);
  // The focus is the view depth of byte 191: 2 * 191 / 255 - 1 = 127 / 255, so v = 255 / 127 and
  // the coverage is 0. Byte 143 gives v = 8.23, beyond the far range, and is limited to 1. Byte
  // 255 gives v = 1, which is 1.008 near ranges in front and also limited to 1.
  const double m22 = 0, m23 = 1, focus = 255.0 / 127.0, nearRange = 1, farRange = 4;
  blender->SetDepthTexture(depth);
  blender->SetPerspectiveTerms(m22, m23);
  blender->SetFocusDepth(focus);
  blender->SetFocusRange(nearRange, farRange);
  std::vector<float> texels(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    texels[size_t(i) * 4 + 0] = 0.5f;
    texels[size_t(i) * 4 + 1] = 0.25f;
    texels[size_t(i) * 4 + 2] = 1.0f;
    texels[size_t(i) * 4 + 3] = 0.0f;  // the colour's alpha is not used
  }
  const std::vector<float> out = Draw(*blender, w, h, texels);
  for (int x = 0; x < w; ++x) {
    // Repeats the shader's sum on the CPU. Byte 159 is the case in between: v = 255 / 63 = 4.05,
    // which is 2.04 behind the focus, and over the far range of 4 this makes 0.51.
    const double z = bytes[x] / 255.0;
    const double v = m23 / ((2 * z - 1) - m22);
    double a = v - focus;
    a = a > 0 ? std::fabs(a / farRange) : std::fabs(a / nearRange);
    a = std::min(a, 1.0);
    for (int y = 0; y < h; ++y) {
      const float* px = &out[(size_t(y) * w + x) * 4];
      EXPECT_NEAR(px[3], a, 1.0 / 255) << "x " << x;
      // The colour comes out multiplied by the coverage: red 0.5 becomes 0.5 * a, and blue 1
      // becomes a itself. The alpha written is the coverage, although the texels carry 0.
      EXPECT_NEAR(px[0], 0.5 * a, 1.0 / 255) << "x " << x;
      EXPECT_NEAR(px[2], a, 1.0 / 255) << "x " << x;
    }
  }
  // Transparent at the focus, opaque a far range away, or a near range.
  EXPECT_NEAR(out[3], 0.0f, 1.0 / 255);
  EXPECT_NEAR(out[4 + 3], 1.0f, 1.0 / 255);
  EXPECT_NEAR(out[8 + 3], 1.0f, 1.0 / 255);
  // The blender goes first because it still holds the address of the depth image.
  OnDevice([&] {
    delete blender;
    delete depth;
  });
}

TEST_F(EffectDrawTest, DrawWithDepthWritesTheDepthItSamples) {
  auto* draw = Build<MGLOpenGLDrawWithDepthShader>();
  const uint8_t bytes[4] = {0, 64, 200, 255};
  const int w = 4, h = 2;
  auto* depth = new MGLSmartImage;
  ASSERT_EQ(depth->CreateImage(w, h, formatARGB, 32, 0), 0);
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(depth->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The same layout as in the coverage test: the depth sits in the red byte of each pixel.
      const uint32_t word = 0xFF000000u | uint32_t(bytes[x]) << 16;
      std::memcpy(p + int64_t(y) * info.pitchLine + x * 4, &word, 4);
    }
  depth->UnlockBuffer(MGLImageObject::lockWrite);
  // Rows as given (the program transposes them): row 2 (0, 0, a, b), row 3
  // (0, 0, -1, 0), so a view depth v = -b / (z + a).
  const float a = -2.0f, b = -0.5f;
  // The values of a and b keep z + a below zero for every z from -1 to 1, so there is no division
  // by zero and the written depth stays inside 0 to 1.
  const float pers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, a, b, 0, 0, -1, 0};
  draw->SetDepthTexture(depth);
  draw->SetSamplePerspective(pers);
  std::vector<float> texels(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    texels[size_t(i) * 4 + 0] = 0.25f;
    texels[size_t(i) * 4 + 1] = 0.5f;
    texels[size_t(i) * 4 + 2] = 0.75f;
    texels[size_t(i) * 4 + 3] = 1.0f;
  }
  std::vector<float> written;
  const std::vector<float> out = Draw(*draw, w, h, texels, {}, &written);
  // The loop indexes written directly, so a wrong size has to end the test here.
  ASSERT_EQ(written.size(), size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Byte 0 gives z = -1 and v = 0.5 / -3 = -0.167, written as 0.417. Byte 255 gives z = 1 and
      // v = -0.5, written as 0.25.
      const double z = 2.0 * (bytes[x] / 255.0) - 1.0;
      const double v = -b / (z + a);
      // The projection is the identity: depth v / 2 + 1/2.
      EXPECT_NEAR(written[size_t(y) * w + x], v * 0.5 + 0.5, 1e-4) << "x " << x;
      const float* px = &out[(size_t(y) * w + x) * 4];
      // The colour passes through unchanged, alpha included: this effect alters only the depth.
      EXPECT_NEAR(px[0], 0.25f, 1.0 / 255) << "x " << x;
      EXPECT_NEAR(px[2], 0.75f, 1.0 / 255) << "x " << x;
      EXPECT_NEAR(px[3], 1.0f, 1.0 / 255) << "x " << x;
    }
  OnDevice([&] {
    delete draw;
    delete depth;
  });
}

TEST_F(EffectDrawTest, FactoryMakesTheEffectsByName) {
  // Null answers given before the makers exist must not be remembered, because the same names are
  // asked for again below and have to succeed.
  for (const char16_t* name : {u"GAUSSIAN_BLUR_1X9", u"DRAW_WITH_DEPTH"})
    EXPECT_EQ(m_context->GetStandardShader(name), nullptr) << "no maker yet";
  RegisterOpenGLProgramMakers();
  S3DShaderBinaryLibrary::SetGlobal(&m_cache);
  bool binaries = false;
  // The flag is read on the device thread, and the result is safe to use afterwards because
  // OnDevice has filled it by then.
  OnDevice([&] { binaries = m_context->m_bProgramBinary; });
  struct Case {
    const char16_t* name;
    const ZSLRuntimeClass* kind;
  } cases[] = {
      {u"GAUSSIAN_BLUR_1X9", &MGLOpenGLGaussianBlurShader::m_RuntimeClass},
      {u"GAUSSIAN_RADIAL_BLUR_X9", &MGLOpenGLGaussianRadialBlurShader::m_RuntimeClass},
      {u"DEPTH_BLENDER", &MGLOpenGLDepthBlenderShader::m_RuntimeClass},
      {u"DRAW_WITH_DEPTH", &MGLOpenGLDrawWithDepthShader::m_RuntimeClass},
  };
  for (const Case& c : cases) {
    S3DCustomShader* shader = nullptr;
    {
      platform::LibraryStartupLeaks mesaCompile;
      shader = m_context->GetStandardShader(c.name);
    }
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->IsKindOf(c.kind));
    // The second request returns the same object, so a program is not compiled again. The test
    // does not delete these shaders, since the context still hands them out.
    EXPECT_EQ(m_context->GetStandardShader(c.name), shader) << "registered once";
    auto* program = static_cast<MGLOpenGLCustomShader*>(shader);
    EXPECT_NE(program->GetProgram(), 0u);
    // One check serves all four: the two blurs have the weight array, and the two depth effects
    // have the depth sampler.
    EXPECT_TRUE(program->FindUniform(u"u_samplerDepth") >= 0 || program->FindUniform(u"u_fpGaussianWeight") >= 0);
    // The binary goes to the cache with the custom program's options.
    if (!binaries) continue;
    // The lock is held for as long as the found binary is in use, and not just during the search.
    m_cache.Lock();
    S3DShaderBinary* binary = m_cache.Find(c.name, 1);
    EXPECT_NE(binary, nullptr);
    if (binary) {
      // The default of -1 differs from both expected values, so an attribute that was not stored
      // fails the check.
      EXPECT_EQ(binary->GetIntegerAttribute(u"max_bone", -1), int64_t{program->GetMaxBone()});
      EXPECT_EQ(binary->GetIntegerAttribute(u"shadowmapping", -1), 0);
    }
    m_cache.Unlock();
  }
  // Draw with depth writes the depth it computes.
  auto* draw = static_cast<MGLOpenGLCustomShader*>(m_context->GetStandardShader(u"DRAW_WITH_DEPTH"));
  EXPECT_NE(std::string(draw->GetFragmentPrefix()).find("#define _ENABLE_COMPUTE_DEPTH_ 1\r\n"), std::string::npos);
}

TEST_F(EffectDrawTest, BlurFromTheBinaryCacheDrawsTheSame) {
  bool binaries = false;
  OnDevice([&] { binaries = m_context->m_bProgramBinary; });
  if (!binaries) GTEST_SKIP() << "no program binaries";
  auto* built = Build<MGLOpenGLGaussianBlurShader>();
  // The shader is already linked here, so this changes the stored deviation and the program
  // together, before the binary is taken.
  built->SetDeviation(1.5);
  S3DShaderBinary binary;
  ASSERT_EQ(m_context->StoreCustomShaderBinary(&binary, built), 0);
  // The second effect is never built from source. Its deviation is set while it has no program, so
  // loading the binary has to upload the weights as linking does.
  auto* loaded = new MGLOpenGLGaussianBlurShader(m_context);
  loaded->SetDeviation(1.5);
  ASSERT_EQ(m_context->LoadCustomShader(loaded, &binary, nullptr), 0);
  EXPECT_EQ(loaded->GetMaxBone(), built->GetMaxBone());
  EXPECT_EQ(loaded->GetUniformIndices()[0] >= 0, true);
  const std::vector<float> a = Draw(*built, 32, 1, Spike(32, 10));
  const std::vector<float> b = Draw(*loaded, 32, 1, Spike(32, 10));
  // Exact equality is wanted, since both run the same program on the same input. It would also
  // hold if both were wrong in the same way, so the next check ties the centre pixel to the
  // expected weight, about 0.742.
  EXPECT_EQ(a, b);
  EXPECT_NEAR(b[10 * 4], Weights(1.5, 1)[0], 1.0 / 255);
  Delete(built);
  Delete(loaded);
}

}  // namespace
