// The render state of the default phong program on llvmpipe, read back
// with glGetUniform* and glGet*: the initial uniforms, effect colour and
// transparency, lights and their slots, fog, the outline pass, material
// uniforms, the material cache counted through wrapped entry points, cull,
// depth and blend by flags and overrides, and the material texture slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "zsl/zsl_heap.h"

namespace mgl_opengl_default_shader_state_test {

using namespace MirelGL;
namespace gl = platform::gl;

// Counts every uniform write and state call while it lives.
struct CallCounter {
  // The counter and the saved pointers are static because the wrappers below must convert to plain
  // function pointers and so can capture nothing. This also limits use to one living counter: a
  // second one made inside the first would save the wrappers as the real entry points, and each
  // wrapper would then call itself without end.
  static inline int calls = 0;
  static inline decltype(MirelGL::glUniform1i) u1i;
  static inline decltype(MirelGL::glUniform1f) u1f;
  static inline decltype(MirelGL::glUniform3f) u3f;
  static inline decltype(MirelGL::glUniform1fv) u1fv;
  static inline decltype(MirelGL::glUniform2fv) u2fv;
  static inline decltype(MirelGL::glUniform1iv) u1iv;
  static inline decltype(MirelGL::glEnable) enable;
  static inline decltype(MirelGL::glDisable) disable;
  static inline decltype(MirelGL::glCullFace) cull;
  static inline decltype(MirelGL::glDepthMask) mask;
  static inline decltype(MirelGL::glDepthFunc) func;
  static inline decltype(MirelGL::glBlendFunc) blend;
  static inline decltype(MirelGL::glBindTexture) bind;
  // Starts the count at 0, then for each entry point keeps the current pointer and puts a wrapper
  // in its place. The wrapper adds one and forwards the same arguments, so GL still sees the calls
  // and the state stays real while it is counted.
  CallCounter() {
    calls = 0;
    // The comma operator runs left to right, so the real pointer is saved before it is
    // overwritten. The other way round, the wrapper would be saved and would call itself.
    u1i = MirelGL::glUniform1i, MirelGL::glUniform1i = [](gl::GLint l, gl::GLint v) { ++calls, u1i(l, v); };
    u1f = MirelGL::glUniform1f, MirelGL::glUniform1f = [](gl::GLint l, gl::GLfloat v) { ++calls, u1f(l, v); };
    u3f = MirelGL::glUniform3f;
    MirelGL::glUniform3f = [](gl::GLint l, gl::GLfloat a, gl::GLfloat b, gl::GLfloat c) { ++calls, u3f(l, a, b, c); };
    u1fv = MirelGL::glUniform1fv;
    MirelGL::glUniform1fv = [](gl::GLint l, gl::GLsizei n, const gl::GLfloat* v) { ++calls, u1fv(l, n, v); };
    u2fv = MirelGL::glUniform2fv;
    MirelGL::glUniform2fv = [](gl::GLint l, gl::GLsizei n, const gl::GLfloat* v) { ++calls, u2fv(l, n, v); };
    u1iv = MirelGL::glUniform1iv;
    MirelGL::glUniform1iv = [](gl::GLint l, gl::GLsizei n, const gl::GLint* v) { ++calls, u1iv(l, n, v); };
    enable = MirelGL::glEnable, MirelGL::glEnable = [](gl::GLenum c) { ++calls, enable(c); };
    disable = MirelGL::glDisable, MirelGL::glDisable = [](gl::GLenum c) { ++calls, disable(c); };
    cull = MirelGL::glCullFace, MirelGL::glCullFace = [](gl::GLenum m) { ++calls, cull(m); };
    mask = MirelGL::glDepthMask, MirelGL::glDepthMask = [](gl::GLboolean m) { ++calls, mask(m); };
    func = MirelGL::glDepthFunc, MirelGL::glDepthFunc = [](gl::GLenum f) { ++calls, func(f); };
    blend = MirelGL::glBlendFunc, MirelGL::glBlendFunc = [](gl::GLenum s, gl::GLenum d) { ++calls, blend(s, d); };
    bind = MirelGL::glBindTexture, MirelGL::glBindTexture = [](gl::GLenum t, gl::GLuint x) { ++calls, bind(t, x); };
  }
  // Puts the saved pointers back at the end of the scope, also when a failed ASSERT leaves it
  // early. The count itself is not touched here, only by the next constructor.
  ~CallCounter() {
    MirelGL::glUniform1i = u1i, MirelGL::glUniform1f = u1f, MirelGL::glUniform3f = u3f;
    MirelGL::glUniform1fv = u1fv, MirelGL::glUniform2fv = u2fv, MirelGL::glUniform1iv = u1iv;
    MirelGL::glEnable = enable, MirelGL::glDisable = disable, MirelGL::glCullFace = cull;
    MirelGL::glDepthMask = mask, MirelGL::glDepthFunc = func, MirelGL::glBlendFunc = blend;
    MirelGL::glBindTexture = bind;
  }
};

// The default direction (0, 0, 2) is not of unit length, so a unit vector read back from the
// program shows that the shader normalised it. The brightness 0.75 and the position (1, 2, 3) are
// the same for each light, and the tests compare against that brightness.
S3DLightEntry Light(uint32_t kind, uint32_t rgb, float x = 0, float y = 0, float z = 2) {
  S3DLightEntry e;
  e.typeLight = kind;
  e.rgbColor = rgb;
  e.fpBrightness = 0.75f;
  e.vecDirection = {x, y, z, 0};
  e.vecPosition = {1, 2, 3, 1};
  return e;
}

class DefaultShaderStateTest : public test_support::GlDeviceTest {
 protected:
  // The options are globals that take part in building programs, so they go back to their defaults
  // before the device is set up and before Begin builds anything.
  void SetUp() override {
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    // The program is taken out of use and destroyed while the device still exists, so this has to
    // come before the base class's TearDown. A test that has already reset m_shader itself passes
    // through here without harm, since resetting an empty pointer does nothing.
    OnDevice([&] {
      if (m_shader) m_context->UseProgram(nullptr);
      m_shader.reset();
    });
    GlDeviceTest::TearDown();
    // Tests here change global options such as g_limitBone and g_disableEnvMapping without putting
    // them back themselves. This reset keeps such a change from reaching the next test.
    ResetOpenGLOptions();
  }
  // Builds the phong program and begins rendering with it.
  void Begin(bool instancing = false) {
    // Calling Begin again replaces the program: the new shader object is constructed first and the
    // old one is destroyed by the assignment. The ASSERTs below return only from Begin, not from
    // the test that called it, so a test goes on after a failed build.
    m_shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    // The argument can only narrow what the context offers. Asking for instancing where the
    // context has none still gives a program without it, so callers that need it check
    // IsInstancing afterwards.
    caps.instancing = instancing && caps.instancing;
    caps.multiVariantDraw = caps.geometryShader = false;
    ASSERT_EQ(m_shader->CreateShader(2, caps, nullptr), 0);
    ASSERT_EQ(m_shader->BeginRendering(), 0);
  }
  // Reads a float uniform by name and keeps its first n values. GL writes the whole uniform
  // whatever n is, up to 16 floats for a 4 x 4 matrix, so the buffer has 16 places from the start
  // and is cut only after the read. A name that is not active in the program fails the test and
  // returns -99 values, which match nothing expected.
  std::vector<float> F(const std::string& name, int n = 1) {
    std::vector<float> v(16, -99.0f);
    const gl::GLint l = glGetUniformLocation(m_shader->GetProgram(), name.c_str());
    EXPECT_GE(l, 0) << name;
    if (l >= 0) glGetUniformfv(m_shader->GetProgram(), l, v.data());
    v.resize(size_t(n));
    return v;
  }
  // The counterpart of F for one integer. Bool and sampler uniforms are read this way too: a bool
  // gives 0 or 1 and a sampler its texture unit. As in F, -99 stands for a name that was not
  // found.
  int I(const std::string& name) {
    gl::GLint v = -99;
    const gl::GLint l = glGetUniformLocation(m_shader->GetProgram(), name.c_str());
    EXPECT_GE(l, 0) << name;
    if (l >= 0) glGetUniformiv(m_shader->GetProgram(), l, &v);
    return v;
  }
  // The length of the wanted list decides how many components are read and compared, so a vector
  // can be checked in full or by its leading part. It must not exceed the 16 values that F holds.
  void ExpectF(const std::string& name, std::vector<float> want, float tolerance = 1e-6f) {
    const std::vector<float> got = F(name, int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << name << "[" << i << "]";
  }

  std::unique_ptr<MGLOpenGLDefaultShader> m_shader;
};


// BeginRendering writes every initial value over whatever stood before,
// and a shader without a program answers 1.
TEST_F(DefaultShaderStateTest, BeginRenderingWritesEveryInitialValue) {
  OnDevice([&] {
    // This object has been constructed, but CreateShader has not been called on it, so it has no
    // program to use. BeginRendering has to report that by returning 1.
    MGLOpenGLDefaultShader empty(m_context);
    EXPECT_EQ(empty.BeginRendering(), 1);
    Begin();
    // Disturb every value, then begin again.
    for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kUniformCount; ++i) {
      const int32_t l = m_shader->GetUniformLocation(i);
      const std::string name = MGLOpenGLDefaultShader::kUniformNames[i];
      // Skips uniforms the linker removed, whose location is negative, then samplers, and then
      // matrices, recognised by "mat" straight after the "u_" prefix. None of the three calls
      // below fits a matrix, and a sampler set to 7 would point at another texture unit.
      if (l < 0 || name.find("sampler") != std::string::npos || name.find("mat") == 2) continue;
      // The uniform's type is not known here, so each form is tried. GL takes the one that fits,
      // for example glUniform3f for a three-component vector, and answers the ones that do not fit
      // with an error while leaving the value as it was.
      glUniform1i(l, 7);
      glUniform1f(l, 7.0f);
      glUniform3f(l, 7, 7, 7);
    }
    // glGetError hands out one recorded error at a time, so it is called until none is left. The
    // mismatched writes above have raised errors on purpose, and these must not be taken for
    // errors of the calls that follow.
    while (glGetError() != gl::NO_ERROR) {
    }
    const S3DColor red{0x00FF0000, 0x00000080};
    // Changes the effect colour through the shader itself as well, so that its remembered colour
    // also differs from the initial one. Transparency 100 would leave an alpha of 156 / 256, and
    // the table below asks for 1 again after BeginRendering.
    m_shader->SetEffectColor(&red, 100);
    ASSERT_EQ(m_shader->BeginRendering(), 0);
    // The expected float values. The matrices in the table are identities, so these rows hold
    // whether a matrix is read by rows or by columns.
    struct Value {
      const char* name;
      std::vector<float> v;
    } floats[] = {
        {"u_fpBorderOffset", {0}},          {"u_fpMorphApplication", {0}},
        {"u_vEffectMulColor", {1, 1, 1}},   {"u_vEffectAddColor", {0, 0, 0}},
        {"u_fpEffectAlpha", {1}},           {"u_vLightAmbientColor", {0, 0, 0}},
        {"u_vLightAmbientColorMul", {1, 1, 1}},
        {"u_vMaterialMulColor", {1, 1, 1}}, {"u_vMaterialAddColor", {0, 0, 0}},
        {"u_vMaterialMulShade", {0, 0, 0}}, {"u_vMaterialAddShade", {0, 0, 0}},
        {"u_vMaterialSpecularColor", {1, 1, 1}},
        {"u_fMaterialAmbient", {0}},        {"u_fMaterialDiffusion", {1}},
        {"u_fMaterialBackDiffusion", {0}},  {"u_fMaterialSpecular", {0}},
        {"u_fMaterialSpecularPow", {1}},    {"u_fMaterialAlpha", {1}},
        {"u_fMaterialDeepness", {0}},       {"u_fMaterialDeepnessPow", {1}},
        {"u_fMaterialReflection", {0}},     {"u_fMaterialEmission", {0}},
        {"u_vMaterialBackLightMul", {0, 0, 0}}, {"u_vMaterialBackLightAdd", {0, 0, 0}},
        {"u_cosShadeCoefficient[0]", {1}},  {"u_cosShadeCoefficient[1]", {0}},
        {"u_fpToonShadeThreshold", {0.5f}}, {"u_fpToonShadeBrightness", {0.5f}},
        {"u_fMaterialRimLight", {0}},       {"u_fMaterialRimDeepness", {0.1f}},
        {"u_vMaterialRimColor", {1, 1, 1}}, {"u_fpLuminousTexture", {0}},
        {"u_fpRefractionRatio", {0}},       {"u_fpRefractionParam", {1}},
        {"u_fpNormalTexture", {0}},         {"u_fpAlphaCoefficient", {1}},
        {"u_fpAlphaBase", {0}},             {"u_fpInverseNormal", {1}},
        {"u_mat3EnvironmentMapping", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"u_mat4ModelView", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"u_mat4ICameraView", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"u_mat3BoneRotation[0]", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"u_vBoneTranslate[0]", {0, 0, 0}},
    };
    // Uniforms the build's switches leave out of the program are skipped.
    const auto active = [&](const char* name) { return glGetUniformLocation(m_shader->GetProgram(), name) >= 0; };
    // Inactive names are passed over in silence, so the passes are counted. Without the lower
    // bound after the loop, a program whose uniforms were mostly missing would satisfy this test
    // with hardly any comparison made.
    int checked = 0;
    for (const Value& v : floats)
      if (active(v.name)) ExpectF(v.name, v.v), ++checked;
    EXPECT_GT(checked, 30);
    // Integer and bool uniforms. Arrays are probed at their first and last element, 0 and 7 for
    // the lights and 0 and 11 for the shadow maps, so an initialisation that stops short of the
    // end is noticed. For a shadow map the off value is -1, because 0 is a valid light slot.
    struct IntValue {
      const char* name;
      int v;
    } ints[] = {{"u_nBoneCount", 0},          {"u_countLight", 0},           {"u_typeLighting[0]", 0},
                {"u_typeLighting[7]", 0},     {"u_bEnableFog", 0},           {"u_iEnableShadowmap[0]", -1},
                {"u_iEnableShadowmap[11]", -1}, {"u_bMaterialShading", 0},   {"u_bMaterialToon", 0},
                {"u_iMaterialTriming", 0},    {"u_bMaterialNoFogEffect", 0}, {"u_bMaterialVertexAlpha", 0},
                {"u_bMaterialDoubleSide", 0}, {"u_bMaterialTexture", 0},     {"u_typeEnvironmentMapping", 0},
                {"u_typeEnvironmentRefraction", 0}, {"u_bMaterialAlphaTexture", 0},
                {"u_bMaterialSpecularTexture", 0}};
    for (const IntValue& v : ints)
      if (active(v.name)) { EXPECT_EQ(I(v.name), v.v) << v.name; }
    // BeginRendering also has to make the program current, and it leaves no texture recorded on
    // unit 0, the unit of the material texture.
    gl::GLint current = 0;
    glGetIntegerv(gl::CURRENT_PROGRAM, &current);
    EXPECT_EQ(uint32_t(current), m_shader->GetProgram());
    EXPECT_FALSE(m_context->GetTextureUnitBinding(0, nullptr));
  });
}

// Effect colours and transparency, and the cache behind them.
TEST_F(DefaultShaderStateTest, EffectColourAndTransparency) {
  OnDevice([&] {
    Begin();
    // The alpha is (256 - t) / 256: 128 gives 0.5, 255 gives 1 / 256 and 1 gives 255 / 256. Values
    // outside 0 to 256 are not extrapolated: 1000 and also -5 give 0, so a negative transparency
    // draws invisible, not opaque.
    struct Case {
      int32_t t;
      float alpha;
    } cases[] = {{256, 0}, {0, 1}, {128, 0.5f}, {255, 1 / 256.0f}, {1, 255 / 256.0f}, {1000, 0}, {-5, 0}};
    for (const Case& c : cases) {
      m_shader->SetEffectColor(nullptr, c.t);
      ExpectF("u_fpEffectAlpha", {c.alpha});
    }
    // Each colour byte becomes a fraction of 255, red first: 0x804020 gives 128, 64 and 32 over
    // 255. The top byte 0xFF of the first word does not show in the three-component multiplier.
    const S3DColor pair{0xFF804020, 0x00FFFFFF};
    m_shader->SetEffectColor(&pair, 0);
    ExpectF("u_vEffectMulColor", {128 / 255.0f, 64 / 255.0f, 32 / 255.0f});
    ExpectF("u_vEffectAddColor", {1, 1, 1});
    {
      // The counter lives only in this block, around a call with the same colour and transparency
      // as the one before. The shader must recognise them by itself and reach GL with nothing.
      CallCounter counter;
      m_shader->SetEffectColor(&pair, 0);
      EXPECT_EQ(CallCounter::calls, 0) << "unchanged colours write nothing";
    }
    // A null colour stands for the neutral pair, multiply by 1 and add 0. It is no request to keep
    // the colour set before.
    m_shader->SetEffectColor(nullptr, 0);
    ExpectF("u_vEffectMulColor", {1, 1, 1});
    ExpectF("u_vEffectAddColor", {0, 0, 0});
  });
}

// Lights: slots for the first eight vector, point and spot entries, the
// rest -1; ambient sum and multiplier; fog volumes after the lights.
TEST_F(DefaultShaderStateTest, LightsFillEightSlots) {
  OnDevice([&] {
    Begin();
    std::vector<S3DLightEntry> ten;
    // Light i has red i + 1 and direction (0, 0, i + 1), so each slot can be told from the others.
    // Slot 7 must therefore read red 8 / 255, and its direction (0, 0, 8) comes back normalised as
    // (0, 0, 1).
    for (int i = 0; i < 10; ++i) ten.push_back(Light(2, 0x00010000u * uint32_t(i + 1), 0, 0, float(i + 1)));
    m_shader->SetLights(ten.data(), 10);
    EXPECT_EQ(I("u_countLight"), 8);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(m_shader->GetLightSlotOf(i), i < 8 ? int32_t(i) : -1) << i;
    // Index 10 lies just past the list of ten. The lookup answers -1 for it, the same as for a
    // light that found no slot.
    EXPECT_EQ(m_shader->GetLightSlotOf(10), -1);
    ExpectF("u_vLightDirection[7]", {0, 0, 1});
    ExpectF("u_vLightColor[7]", {8 / 255.0f, 0, 0});
    EXPECT_EQ(I("u_typeLighting[7]"), 2);
    EXPECT_EQ(I("u_iEnableShadowmap[3]"), -1);

    // Ambient entries, a multiplier, a spot, an unknown kind and a fog volume.
    const S3DLightEntry mixed[] = {Light(1, 0x00400000), Light(8, 0x000000FF, 0, 1, 0), Light(1, 0x00200010),
                                   Light(9, 0x00FF8000), Light(6, 0x0000FF00, 3, 0, 4), Light(5, 0x00FFFFFF)};
    // Kind 1 adds up to the ambient colour: red 0x40 + 0x20 = 96 and blue 0x10 = 16, without the
    // brightness 0.75. Kind 9 is the multiplier. Kind 6 takes slot 0, its direction (3, 0, 4)
    // divided by its length 5. Kind 5 leaves no trace in the values checked here.
    m_shader->SetLights(mixed, 6);
    EXPECT_EQ(I("u_countLight"), 1);
    ExpectF("u_vLightAmbientColor", {96 / 255.0f, 0, 16 / 255.0f});
    ExpectF("u_vLightAmbientColorMul", {1, 128 / 255.0f, 0});
    EXPECT_EQ(I("u_typeLighting[0]"), 6);
    ExpectF("u_vLightDirection[0]", {0.6f, 0, 0.8f});
    ExpectF("u_fpLightBrightness[0]", {0.75f});
    // The fog volume is stored right behind the counted lights, at index 1, while u_countLight
    // stays 1. It is reached by its place after the lights, and GetLightSlotOf gives -1 for its
    // entry, so it cannot be taken for a light that casts shadows.
    EXPECT_EQ(I("u_typeLighting[1]"), 8) << "the fog volume after the lights";
    ExpectF("u_vLightColor[1]", {0, 0, 1});
    EXPECT_EQ(m_shader->GetLightSlotOf(1), -1);
    EXPECT_EQ(m_shader->GetLightSlotOf(4), 0);

    // Fog.
    m_shader->SetFog(2.0f, 6.0f, 0x00FF0080);
    m_shader->EnableFog(true);
    ExpectF("u_rgbFogColor", {1, 0, 128 / 255.0f});
    ExpectF("u_zFogNear", {2});
    ExpectF("u_zFogDistance", {0.25f});
    EXPECT_EQ(I("u_bEnableFog"), 1);
    m_shader->SetFog(3.0f, 3.0f, 0);
    ExpectF("u_zFogDistance", {0});  // an empty range gives no gradient
  });
}

// Material uniforms from the attribute, one case per rule.
TEST_F(DefaultShaderStateTest, MaterialUniforms) {
  OnDevice([&] {
    Begin();
    // One attribute edit and the one uniform it should change. A wrap threshold of 0.5 gives 2 and
    // both 1 and 3 give 1, so values above 1 act as 1. The second coefficient is 1 with the flag
    // and 0 without. Specular size 64 gives the power 256 / 64 = 4, and size 0, which cannot be
    // divided by, gives 256.
    struct Case {
      const char* what;
      // A lambda without captures converts to this pointer type, which lets each row carry its own
      // edit. It is applied on top of the defaults set in the loop, a phong material with full
      // diffusion.
      void (*edit)(S3DSurfaceAttribute&);
      const char* uniform;
      // The colour uniforms hold the base minus the shade and may be negative: 0x102030 less
      // 0x204010 gives -16, -32 and 32 over 255. Ambient takes the emission in, (64 + 64) / 256 =
      // 0.5. An emissive target reads 1 although its emission is only 3, and back diffusion stays
      // 0 unless its extra flag is set.
      std::vector<float> want;
    } cases[] = {
        {"wrap 0.5", [](S3DSurfaceAttribute& a) { a.nExFlags = shadingExVarietyShade, a.cosShadeThreshold = 0.5f; },
         "u_cosShadeCoefficient", {2, 1}},
        {"wrap 1", [](S3DSurfaceAttribute& a) { a.nExFlags = shadingExVarietyShade, a.cosShadeThreshold = 1.0f; },
         "u_cosShadeCoefficient", {1, 1}},
        {"wrap 3", [](S3DSurfaceAttribute& a) { a.nExFlags = shadingExVarietyShade, a.cosShadeThreshold = 3.0f; },
         "u_cosShadeCoefficient", {1, 1}},
        {"no wrap", [](S3DSurfaceAttribute&) {}, "u_cosShadeCoefficient", {1, 0}},
        {"power 0", [](S3DSurfaceAttribute& a) { a.nSpecularSize = 0; }, "u_fMaterialSpecularPow", {256}},
        {"power 64", [](S3DSurfaceAttribute& a) { a.nSpecularSize = 64; }, "u_fMaterialSpecularPow", {4}},
        {"transparency", [](S3DSurfaceAttribute& a) { a.nTransparency = 64; }, "u_fMaterialAlpha", {0.75f}},
        {"colour below shade",
         [](S3DSurfaceAttribute& a) { a.colorBase = {0x00102030, 0x00000000}, a.colorShade = {0x00204010, 0x00000001}; },
         "u_vMaterialMulColor", {-16 / 255.0f, -32 / 255.0f, 32 / 255.0f}},
        {"add below shade", [](S3DSurfaceAttribute& a) { a.colorShade = {0, 0x00000001}; }, "u_vMaterialAddColor",
         {0, 0, -1 / 255.0f}},
        {"ambient with emission", [](S3DSurfaceAttribute& a) { a.nAmbient = 64, a.nEmission = 64; },
         "u_fMaterialAmbient", {0.5f}},
        {"emission", [](S3DSurfaceAttribute& a) { a.nEmission = 128; }, "u_fMaterialEmission", {0.5f}},
        {"emissive target",
         [](S3DSurfaceAttribute& a) { a.flagsShading |= shadingEmisiveTarget, a.nEmission = 3; },
         "u_fMaterialEmission", {1}},
        {"back diffusion off", [](S3DSurfaceAttribute& a) { a.nBackDiffusion = 128; }, "u_fMaterialBackDiffusion", {0}},
        {"back diffusion",
         [](S3DSurfaceAttribute& a) { a.nBackDiffusion = 128, a.nExFlags = shadingExBackDiffusion; },
         "u_fMaterialBackDiffusion", {0.5f}},
        {"specular colour",
         [](S3DSurfaceAttribute& a) { a.rgbSpecularColor = 0x00FF0000, a.nExFlags = shadingExSpecularColor; },
         "u_vMaterialSpecularColor", {1, 0, 0}},
        {"back light half",
         [](S3DSurfaceAttribute& a) {
           // The strength scales the colour: red 255 / 255 times 0.5 gives 0.5.
           a.nExFlags = shadingExBackLight, a.fpBackLight = 0.5f, a.colorBackLight = {0x00FF0000, 0x000000FF};
         },
         "u_vMaterialBackLightMul", {0.5f, 0, 0}},
        {"back light over one",
         [](S3DSurfaceAttribute& a) {
           // A strength of 9 is held at 1, so the blue addend stays 1 and does not become 9.
           a.nExFlags = shadingExBackLight, a.fpBackLight = 9.0f, a.colorBackLight = {0x00FF0000, 0x000000FF};
         },
         "u_vMaterialBackLightAdd", {0, 0, 1}},
        {"rim", [](S3DSurfaceAttribute& a) { a.nExFlags = shadingExRimLight, a.fpRimLight = 0.25f; },
         "u_fMaterialRimLight", {0.25f}},
    };
    for (const Case& c : cases) {
      // A fresh attribute for each row keeps the edits of one case out of the next.
      S3DSurfaceAttribute attr;
      attr.flagsShading = shadingMethodPhong;
      attr.nDiffusion = 256;
      c.edit(attr);
      S3DMaterial material(attr);
      m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
      // This uniform is an array of single floats. Each element has its own location and a read
      // returns just that element, so the two values are fetched by their indexed names and not in
      // one call.
      if (std::string(c.uniform) == "u_cosShadeCoefficient") {
        ExpectF("u_cosShadeCoefficient[0]", {c.want[0]}, 1e-5f);
        ExpectF("u_cosShadeCoefficient[1]", {c.want[1]}, 1e-5f);
      } else {
        ExpectF(c.uniform, c.want, 1e-5f);
      }
      // Takes the material out of use before it goes out of scope at the end of the loop body. The
      // next row then starts from no material instead of a remembered one.
      m_shader->SetMaterial(nullptr, false, 0, 0, 0, 0);
    }
    // Switches from the effective flags: masks take bits away, forced add.
    S3DSurfaceAttribute attr;
    // The trimming flag alone reads as 1 and together with bit 0x800 as 2. The toon method counts
    // as shading too, so both switches are on for it.
    attr.flagsShading = shadingMethodToon | shadingTextureTriming | 0x800 | shadingNoFogEffect;
    S3DMaterial material(attr);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(I("u_bMaterialShading"), 1);
    EXPECT_EQ(I("u_bMaterialToon"), 1);
    EXPECT_EQ(I("u_iMaterialTriming"), 2);
    EXPECT_EQ(I("u_bMaterialNoFogEffect"), 1);
    // The third argument takes bits away from the material's flags and the fifth adds some.
    // Without the low byte there is no shading method, so shading and toon both go off. Without
    // 0x800 the trimming drops from 2 to 1, and vertex alpha appears although the material does
    // not ask for it.
    m_shader->SetMaterial(&material, false, 0xFF | 0x800, 0, shadingVertexAlpha, 0);
    EXPECT_EQ(I("u_bMaterialShading"), 0);
    EXPECT_EQ(I("u_bMaterialToon"), 0);
    EXPECT_EQ(I("u_iMaterialTriming"), 1);
    EXPECT_EQ(I("u_bMaterialVertexAlpha"), 1);
    m_shader->SetForceToon(true);
    m_shader->SetCullModeOverride(0);
    // The mask 0xFF removes the toon method as it did above, where the switch read 0. A 1 here can
    // therefore come only from the force.
    m_shader->SetMaterial(&material, false, 0xFF, 0, 0, 0);
    EXPECT_EQ(I("u_bMaterialToon"), 1) << "forced toon";
    // Shadows off for one material, back for the next.
    S3DSurfaceAttribute noShadow;
    noShadow.flagsShading = shadingNoDropShadow;
    S3DMaterial dark(noShadow);
    m_shader->SetMaterial(&dark, false, 0, 0, 0, 0);
    EXPECT_EQ(I("u_iEnableShadowmap[0]"), -1);
  });
}

// The material cache: the same attribute and flags make no GL call, a
// changed override or other flags call again.
TEST_F(DefaultShaderStateTest, RepeatedMaterialMakesNoCall) {
  OnDevice([&] {
    Begin();
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong | shadingSingleSidePlane;
    S3DMaterial material(attr);
    // The frame counters may already hold switches from before, so the test compares differences
    // against this starting value.
    const uint32_t switches = m_context->FrameCounters().materialSwitches;
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(m_context->FrameCounters().materialSwitches, switches + 1);
    {
      // The count runs on through the whole block. The later checks therefore compare with a value
      // noted just before, after or forced, and not with 0.
      CallCounter counter;
      m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
      EXPECT_EQ(CallCounter::calls, 0);
      m_shader->SetDepthModeOverride(2);
      m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
      EXPECT_GT(CallCounter::calls, 0) << "an override forgets the cache";
      const int after = CallCounter::calls;
      m_shader->SetMaterial(&material, false, 0, 0, 0x200, 0);
      EXPECT_GT(CallCounter::calls, after) << "other forced flags";
      const int forced = CallCounter::calls;
      m_shader->SetMaterial(&material, false, 0, 0, 0x200, 0);
      EXPECT_EQ(CallCounter::calls, forced);
      m_shader->InvalidateState();
      m_shader->SetMaterial(&material, false, 0, 0, 0x200, 0);
      EXPECT_GT(CallCounter::calls, forced) << "InvalidateState forgets the cache";
    }
    // Of the six SetMaterial calls so far, four were applied: the first, the one after the depth
    // override, the one with flag 0x200 and the one after InvalidateState. The two plain repeats
    // do not count as switches.
    EXPECT_EQ(m_context->FrameCounters().materialSwitches, switches + 4);
    // A material edited in place is applied again with its new values.
    attr.nDiffusion = 64;
    material.SetSurfaceAttribute(attr);
    m_shader->SetMaterial(&material, false, 0, 0, 0x200, 0);
    ExpectF("u_fMaterialDiffusion", {0.25f});
  });
}

// Cull, depth and blend state by material flags and by each override.
TEST_F(DefaultShaderStateTest, CullDepthAndBlendByFlagsAndOverrides) {
  OnDevice([&] {
    Begin();
    // glGetBooleanv answers for enabled capabilities as well as for the depth write mask, so one
    // helper serves all three kinds of check below.
    const auto on = [](gl::GLenum cap) {
      gl::GLboolean b = 0;
      glGetBooleanv(cap, &b);
      return b != 0;
    };
    const auto integer = [](gl::GLenum name) {
      gl::GLint v = 0;
      glGetIntegerv(name, &v);
      return v;
    };
    struct Case {
      // Bit 0x10000 turns culling on, 0x20000 turns the depth test off, and 0x40000 keeps the test
      // but stops depth writes. Bit 0x8 of the second word goes with blend mode 0 in place of the
      // default 2, as long as no blend override is given.
      uint32_t flags, flags2;
      // With back set, the culled side changes from the back faces to the front ones, so the same
      // material shows its other side. With depthWrite false the depth test stays on and only the
      // writing stops.
      bool back, depthWrite;
      // An override of 0 leaves the choice to the flags, and any other value here wins over them.
      // For culling, 1 culls back faces, 2 front faces and 3 none. For depth, 1 tests and writes,
      // 2 only tests, 3 passes greater depths without writing and 4 is off. A blend override is
      // the mode itself.
      int32_t cullOverride, depthOverride, blendOverride;
      // From here on the row holds expected results. A face or depth function of 0 belongs to rows
      // with culling or the depth test off, where that value is not compared.
      bool cull;
      gl::GLenum face;
      bool depthTest;
      gl::GLenum depthFunc;
      bool mask;
      int32_t depthMode, blend;
    } cases[] = {
        {0, 0, false, true, 0, 0, 0, false, 0, true, gl::LEQUAL, true, MGLOpenGLContext::kDepthTestWrite, 2},
        {0x10000, 0, false, true, 0, 0, 0, true, gl::BACK, true, gl::LEQUAL, true, 0, 2},
        {0x10000, 0, true, true, 0, 0, 0, true, gl::FRONT, true, gl::LEQUAL, true, 0, 2},
        {0x20000, 0, false, true, 0, 0, 0, false, 0, false, 0, false, MGLOpenGLContext::kDepthOff, 2},
        {0x40000, 0x8, false, true, 0, 0, 0, false, 0, true, gl::LEQUAL, false, MGLOpenGLContext::kDepthTestNoWrite, 0},
        {0, 0, false, false, 0, 0, 0, false, 0, true, gl::LEQUAL, false, MGLOpenGLContext::kDepthTestNoWrite, 2},
        {0, 0, false, true, 1, 0, 0, true, gl::BACK, true, gl::LEQUAL, true, 0, 2},
        {0x10000, 0, false, true, 2, 0, 0, true, gl::FRONT, true, gl::LEQUAL, true, 0, 2},
        {0x10000, 0, false, true, 3, 0, 0, false, 0, true, gl::LEQUAL, true, 0, 2},
        {0x20000, 0, false, true, 0, 1, 0, false, 0, true, gl::LEQUAL, true, MGLOpenGLContext::kDepthTestWrite, 2},
        {0, 0, false, true, 0, 2, 0, false, 0, true, gl::LEQUAL, false, MGLOpenGLContext::kDepthTestNoWrite, 2},
        {0, 0, false, true, 0, 3, 0, false, 0, true, gl::GREATER, false, MGLOpenGLContext::kDepthGreaterNoWrite, 2},
        {0, 0, false, true, 0, 4, 0, false, 0, false, 0, false, MGLOpenGLContext::kDepthOff, 2},
        {0, 0x8, false, true, 0, 0, 3, false, 0, true, gl::LEQUAL, true, 0, 3},
        {0, 0, false, true, 0, 0, 1, false, 0, true, gl::LEQUAL, true, 0, 1},
    };
    int row = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(row++);
      S3DSurfaceAttribute attr;
      // The flags are 64 bits wide, with flags2 in the upper half. The value has to be widened
      // before the shift, since shifting a 32-bit value by 32 is undefined.
      attr.flagsShading = c.flags | (uint64_t{c.flags2} << 32);
      S3DMaterial material(attr);
      // The four settings take effect with the SetMaterial that follows them, so they come first.
      // Each row sets all of them, also the neutral ones, so that nothing is left over from the
      // row before.
      m_shader->SetDepthWrite(c.depthWrite);
      m_shader->SetCullModeOverride(c.cullOverride);
      m_shader->SetDepthModeOverride(c.depthOverride);
      m_shader->SetBlendModeOverride(c.blendOverride);
      m_shader->SetMaterial(&material, c.back, 0, 0, 0, 0);
      EXPECT_EQ(on(gl::CULL_FACE), c.cull);
      // Double-sided is the exact opposite of culling: as soon as both sides can be seen, the
      // program must know it in order to light the back.
      EXPECT_EQ(I("u_bMaterialDoubleSide"), c.cull ? 0 : 1);
      if (c.cull) { EXPECT_EQ(integer(gl::CULL_FACE_MODE), gl::GLint(c.face)); }
      // The context keeps its own record of culling, depth and blend state beside GL's. Both are
      // checked in each row, because a record that drifts from GL would make later state changes
      // wrongly look unnecessary.
      EXPECT_EQ(m_context->m_bCullingDisabled, !c.cull);
      EXPECT_EQ(on(gl::DEPTH_TEST), c.depthTest);
      if (c.depthTest) { EXPECT_EQ(integer(gl::DEPTH_FUNC), gl::GLint(c.depthFunc)); }
      EXPECT_EQ(on(gl::DEPTH_WRITEMASK), c.mask);
      EXPECT_EQ(m_context->m_depthMode, c.depthMode);
      // Blending stays enabled in each of these rows, also for mode 0, so the modes are told apart
      // by the context's record.
      EXPECT_TRUE(on(gl::BLEND));
      EXPECT_EQ(m_context->GetBlendMode(), c.blend);
    }
  });
}

// The outline pass: options or the material's own outline, through the
// colour source; off restores the main pass.
TEST_F(DefaultShaderStateTest, OutlinePass) {
  OnDevice([&] {
    Begin();
    m_shader->SetViewParameters(0, 0, 2.0f);
    m_shader->SetOutlineColor(0x00FF8000);
    m_shader->SetOutlineWidth(0.5f, 0.25f);
    // The offset is the first width divided by the view scale, times the pass's factor, plus the
    // second width: 0.5 / 2 * 4 + 0.25 = 1.25. It is written negative, together with inverted
    // normals. Multiplying by 0 and adding the outline colour gives one flat colour whatever the
    // material is.
    m_shader->SetOutlinePass(4.0f, true, nullptr, nullptr);
    ExpectF("u_vEffectMulColor", {0, 0, 0});
    ExpectF("u_vEffectAddColor", {1, 128 / 255.0f, 0});
    ExpectF("u_fpInverseNormal", {-1});
    ExpectF("u_fpBorderOffset", {-(0.5f / 2 * 4 + 0.25f)});
    S3DSurfaceAttribute attr;
    attr.nExFlags = shadingExBorderParam;
    attr.rgbBorderColor = 0x000000FF;
    attr.fpBorderThicknessA = 1.0f;
    attr.fpBorderThicknessB = 0.0f;
    S3DMaterial own(attr);
    const S3DColor half{0xFF7F7F7F, 0};
    // With its border flag set, the material's own colour and widths replace the shared ones: 1 /
    // 2 * 2 + 0 = 1. The effect colour still dims the outline, so blue 255 times 127 / 255 leaves
    // 127 / 255.
    m_shader->SetOutlinePass(2.0f, true, &half, &own);
    ExpectF("u_vEffectAddColor", {0, 0, 127 / 255.0f});
    ExpectF("u_fpBorderOffset", {-1.0f});
    m_shader->SetOutlinePass(2.0f, false, nullptr, nullptr);
    ExpectF("u_fpInverseNormal", {1});
    ExpectF("u_fpBorderOffset", {0});
    // The next effect colour is written again after the outline's.
    m_shader->SetEffectColor(nullptr, 0);
    ExpectF("u_vEffectMulColor", {1, 1, 1});
    ExpectF("u_vEffectAddColor", {0, 0, 0});
  });
}

// The material texture: bound on unit 0 with its scale and base when the
// flag asks for it, off without the flag; leaving the material unbinds it.
TEST_F(DefaultShaderStateTest, MaterialTextureSlot) {
  OnDevice([&] {
    Begin();
    auto* image = new MGLSmartImage;
    ASSERT_EQ(image->CreateImage(64, 32, formatARGB, 32, 0), 0);
    const MGLImageRect part(16, 8, 16, 8);
    // A reference to a part of the image that starts at (16, 8). It shares the image's texture, so
    // the coordinates have to be moved by that start, which the base uniform checks below.
    MGLImageObject* view = image->NewReference(&part, 0, 0);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong | shadingTextureMapping | shadingTextureSmoothing;
    S3DMaterial material(attr);
    material.SetTexture(view, 0, textureMain, 1.0f, 0.0f, u"");
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    gl::GLint bound = 0, filter = 0;
    glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
    MGLImageRect rect;
    auto* record = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, view, &rect);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(I("u_bMaterialTexture"), 1);
    EXPECT_EQ(I("u_samplerMaterialTexture"), 0);
    // The size is taken from the texture record instead of the image's 64 x 32, so the check
    // follows whatever size the texture has. For a texture of exactly 64 x 32 the base would be 16
    // / 64 and 8 / 32, both 0.25.
    const float w = float(record->imageInfo.width), h = float(record->imageInfo.height);
    ExpectF("u_vMaterialTextureScale", {1 / w, 1 / h});
    ExpectF("u_vMaterialTextureBase", {16 / w, 8 / h});
    EXPECT_EQ(uint32_t(bound), record->texture);
    // The query is fetched by its GL name and cast to its signature. It reads the texture bound to
    // the active unit, so it depends on unit 0 being active after SetMaterial.
    const auto getTexParameteriv = reinterpret_cast<void (*)(gl::GLenum, gl::GLenum, gl::GLint*)>(
        gl::GetProcAddress("glGetTexParameteriv"));
    getTexParameteriv(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, gl::GLint(gl::LINEAR));
    EXPECT_TRUE(m_context->GetTextureUnitBinding(0, nullptr));
    // Normalised coordinates scale by 1.
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0x100);
    ExpectF("u_vMaterialTextureScale", {1, 1});
    // The flag masked away: the slot is off and unbound.
    m_shader->SetMaterial(&material, false, shadingTextureMapping, 0, 0, 0);
    EXPECT_EQ(I("u_bMaterialTexture"), 0);
    EXPECT_FALSE(m_context->GetTextureUnitBinding(0, nullptr));
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    EXPECT_EQ(I("u_bMaterialTexture"), 1);
    // Releases the slot although the material's flags still ask for a texture. It has to come
    // before the images are deleted, so that the shader keeps no binding to them.
    m_shader->ReleaseState();
    EXPECT_EQ(I("u_bMaterialTexture"), 0);
    // The view refers to the image, so it goes first.
    delete view;
    delete image;
  });
  // Gives the context time to finish its queued procedures before TearDown takes the device away.
  // It is called outside the OnDevice block, and 0 means that nothing was left.
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Shadow maps: slots from the light list, two distinct images on units 1
// and 4 with one layer per map, a third image and unslotted lights off;
// the light view follows the given view.
TEST_F(DefaultShaderStateTest, ShadowMapsOnTwoImages) {
  OnDevice([&] {
    Begin();
    std::vector<S3DLightEntry> lights;
    // Ten equal lights, of which the first eight have slots. Lights 8 and 9 are there for maps
    // that name a light without one.
    for (int i = 0; i < 10; ++i) lights.push_back(Light(2, 0x00FFFFFF));
    m_shader->SetLights(lights.data(), 10);
    std::vector<std::unique_ptr<MGLSmartImage>> images;
    for (int i = 0; i < 3; ++i) {
      images.push_back(std::make_unique<MGLSmartImage>());
      // The widths are 16, 32 and 64, so the images differ. The projection check further down
      // relies on the first one being 16 x 16.
      ASSERT_EQ(images.back()->CreateImage(16 << i, 16, formatARGB, 32, 0), 0);
    }
    S3DShadowDescriptor d;
    d.vAxisX = {1, 0, 0, 0};
    d.vAxisY = {0, 1, 0, 0};
    d.vRay = {0, 0, 1, 0};
    d.vLight = {1, 2, 3, 0};
    d.fpFixErrorGap = 0.25f;
    d.fpVarErrorGap = 0.5f;
    d.zPersScale = 2.0f;
    d.zPersNear = 1.0f;
    d.zPersFar = 3.0f;
    const S3DShadowDescriptor ds[12] = {d, d, d, d, d, d, d, d, d, d, d, d};
    S4DFloatMatrix views[12];
    for (S4DFloatMatrix& v : views) v.SetIdentity();
    // Only the first view is moved. The x translation of 5 can be recognised again in the light
    // view of map 0.
    views[0].m[0][3] = 5.0f;

    struct Case {
      // Which light each map belongs to, and which image holds it. Both lists run in step with the
      // descriptors and the views.
      std::vector<int32_t> lights;
      std::vector<int> image;  // index into images
      // A map's enable value is its light's slot, or -1. In the last row light 9 has no slot, so
      // map 0 is off and its image claims no unit. Image 0 then comes first and takes unit 1,
      // image 1 takes unit 4, and map 3 shares unit 1 as layer 1. Layers count per image, from 0.
      std::vector<int> enable, unit, layer;
    } cases[] = {
        {{0, 1, 2}, {0, 1, 2}, {0, 1, -1}, {1, 4, -1}, {0, 0, -1}},
        {{0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 2, 3}, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {{9, 1, 5, 0}, {1, 0, 1, 0}, {-1, 1, 5, 0}, {-1, 1, 4, 1}, {-1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
      std::vector<MGLImageObject*> list;
      for (int i : c.image) list.push_back(images[size_t(i)].get());
      // The count covers all the lists passed along. The descriptor and view arrays are longer
      // than needed, and only their first entries belong to the maps given.
      m_shader->SetShadowMaps(uint32_t(c.lights.size()), c.lights.data(), ds, list.data(), views);
      for (size_t i = 0; i < c.lights.size(); ++i) {
        const std::string k = "[" + std::to_string(i) + "]";
        EXPECT_EQ(I("u_iEnableShadowmap" + k), c.enable[i]) << i;
        EXPECT_EQ(m_shader->GetShadowMapLights()[i], c.enable[i]) << i;
        // A map that is off has no unit or layer to compare, which is why the table gives -1 for
        // both.
        if (c.enable[i] < 0) continue;
        EXPECT_EQ(I("u_samplerShadowmap" + k), c.unit[i]) << i;
        EXPECT_EQ(I("u_iShadowmapDepthLayer" + k), c.layer[i]) << i;
        ExpectF("u_fpShadowmapFixErrorGap" + k, {0.75f});
        ExpectF("u_fpShadowmapVarErrorGap" + k, {0.5f});
      }
      // The entry just past the given maps must be off, so that the program does not go on
      // sampling a map from an earlier, longer list.
      EXPECT_EQ(I("u_iEnableShadowmap[" + std::to_string(c.lights.size()) + "]"), -1);
    }
    // Ten lights, the last two unslotted: a map naming the ninth is off.
    const int32_t ninth[1] = {8};
    MGLImageObject* one[1] = {images[0].get()};
    m_shader->SetShadowMaps(1, ninth, ds, one, views);
    EXPECT_EQ(I("u_iEnableShadowmap[0]"), -1);

    // Projection and light view of map 0 (orthographic, 16 x 16 map).
    const int32_t first[1] = {0};
    m_shader->SetShadowMaps(1, first, ds, one, views);
    const std::vector<float> p = F("u_mat4PerspectiveShadowmap[0]", 16);
    // Read back column by column (GL's order): x scale, y scale, depth.
    EXPECT_NEAR(p[0], 2.0f / 8, 1e-6);
    EXPECT_NEAR(p[5], -2.0f / 8, 1e-6);
    EXPECT_NEAR(p[10], 2.0f, 1e-6);
    EXPECT_NEAR(p[14], -3.0f, 1e-6);
    EXPECT_NEAR(p[15], 1.0f, 1e-6);
    // The light stands at (1, 2, 3) and its axes are the unit axes, so its view is a plain shift
    // by (-1, -2, -3). Joined with the given view's x shift of 5 this gives 4, -2 and -3, found at
    // 12 to 14 in column order.
    const std::vector<float> m = F("u_mat4ModelViewShadowmap[0]", 16);
    EXPECT_NEAR(m[12], 5.0f - 1.0f, 1e-6) << "light view x translation after the view's";
    EXPECT_NEAR(m[13], -2.0f, 1e-6);
    EXPECT_NEAR(m[14], -3.0f, 1e-6);
    // A material without drop shadows turns every map off, the next one
    // brings them back.
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingNoDropShadow;
    S3DMaterial dark(attr);
    m_shader->SetMaterial(&dark, false, 0, 0, 0, 0);
    EXPECT_EQ(I("u_iEnableShadowmap[0]"), -1);
    attr.flagsShading = 0;
    S3DMaterial lit(attr);
    m_shader->SetMaterial(&lit, false, 0, 0, 0, 0);
    EXPECT_EQ(I("u_iEnableShadowmap[0]"), 0);
    // No maps: units 1 and 4 are left.
    m_shader->SetShadowMaps(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(m_context->GetTextureUnitBinding(1, nullptr));
    EXPECT_FALSE(m_context->GetTextureUnitBinding(4, nullptr));
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Texture slots after the material texture take the units from the
// program's texture count on (2, 3, 5 ... around the reserved 0, 1 and 4);
// a slot whose unit is beyond the context's units stays off.
TEST_F(DefaultShaderStateTest, TextureSlotsTakeTheFreeUnits) {
  // Has to be set before Begin, because the option takes effect when the program is built.
  // TearDown puts the default back.
  g_disableEnvMapping = false;
  OnDevice([&] {
    Begin();
    std::vector<std::unique_ptr<MGLSmartImage>> images;
    for (int i = 0; i < 5; ++i) {
      images.push_back(std::make_unique<MGLSmartImage>());
      ASSERT_EQ(images.back()->CreateImage(8, 8, formatARGB, 32, 0), 0);
    }
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong | shadingTextureMapping | shadingGEnvironmentMapping |
                        shadingLuminousTexture | shadingAlphaTexture | shadingNormalTexture;
    S3DMaterial material(attr);
    material.SetTexture(images[0].get(), 0, textureMain, 1.0f, 0.0f, u"");
    material.SetTexture(images[1].get(), 1, textureLuminous, 0.5f, 0.0f, u"");
    // The two numbers become the texture's coefficient and base: 0.75 and 0.125 are read back from
    // the alpha uniforms below.
    material.SetTexture(images[2].get(), 2, textureAlpha, 0.75f, 0.125f, u"");
    material.SetTexture(images[3].get(), 3, textureNormal, 1.0f, 0.0f, u"");
    const S3DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The map is handed over as kind 1 and reported as 2, and 2 is also what the program's type
    // uniform reads once a material uses the map.
    m_shader->SetEnvironmentMap(images[4].get(), 1, m);
    EXPECT_EQ(m_shader->GetEnvironmentKind(), 2);
    // F M F with F = diag(1, -1, 1): the middle row and column change sign.
    const S3DFloatMatrix& e = m_shader->GetEnvironmentMatrix();
    EXPECT_FLOAT_EQ(e.m[0][1], -2);
    EXPECT_FLOAT_EQ(e.m[1][0], -4);
    EXPECT_FLOAT_EQ(e.m[1][1], 5);
    EXPECT_FLOAT_EQ(e.m[2][2], 9);
    EXPECT_FLOAT_EQ(e.m[1][2], -6);

    struct Case {
      // With 32 units the used slots take 0, 2, 3, 5 and 6, passing over 4, which belongs to the
      // second shadow image. With 4 units only 0 to 3 exist, so the slots that would get 5 and 6
      // stay at -1 and the first free index moves back from 4 to 2.
      int32_t units;
      int32_t want[MGLOpenGLDefaultShader::kTextureSlots];
      uint32_t firstFree;  // the texture index after the last bound slot
    } cases[] = {
        {32, {0, 2, -1, -1, 3, 5, 6, -1, -1, -1}, 4},
        {4, {0, 2, -1, -1, 3, -1, -1, -1, -1, -1}, 2},
    };
    // The limit is lowered only in the context's record and not in GL. The same program can thus
    // be tried with few units, as long as the true number is restored after the loop.
    const int32_t saved = m_context->m_maxTextureImageUnits;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.units);
      m_context->m_maxTextureImageUnits = c.units;
      // The material and its flags are the same in both rounds, so the material cache would skip
      // the second one and keep the old units. Leaving the material first makes the next call
      // assign the slots anew.
      m_shader->SetMaterial(nullptr, false, 0, 0, 0, 0);
      m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
      for (uint32_t s = 0; s < MGLOpenGLDefaultShader::kTextureSlots; ++s)
        EXPECT_EQ(m_shader->GetSlotUnit(s), c.want[s]) << "slot " << s;
      EXPECT_EQ(m_shader->GetFirstFreeTextureIndex(), m_shader->GetTextureCount() + c.firstFree);
      // The program's switch must follow the slot. If it stayed on for a slot without a unit, the
      // program would sample whatever its sampler points at.
      EXPECT_EQ(I("u_bMaterialAlphaTexture"), c.want[MGLOpenGLDefaultShader::slotAlpha] >= 0 ? 1 : 0);
      if (c.want[MGLOpenGLDefaultShader::slotAlpha] >= 0) {
        EXPECT_EQ(I("u_samplerAlphaMapping"), 5);
        ExpectF("u_fpAlphaCoefficient", {0.75f});
        ExpectF("u_fpAlphaBase", {0.125f});
      }
      EXPECT_EQ(I("u_typeEnvironmentMapping"), 2);
      EXPECT_EQ(I("u_samplerEnvironmentMapping"), 2);
      EXPECT_TRUE(m_context->GetTextureUnitBinding(2, nullptr));
    }
    m_context->m_maxTextureImageUnits = saved;
    // Leaving the material unbinds every slot.
    m_shader->SetMaterial(nullptr, false, 0, 0, 0, 0);
    for (uint32_t s = 0; s < MGLOpenGLDefaultShader::kTextureSlots; ++s) EXPECT_EQ(m_shader->GetSlotUnit(s), -1);
    for (uint32_t unit : {0u, 2u, 3u, 5u, 6u}) EXPECT_FALSE(m_context->GetTextureUnitBinding(unit, nullptr)) << unit;
    EXPECT_EQ(I("u_typeEnvironmentMapping"), 0);
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// 16-bit copies of index lists: the low 16 bits, space in blocks of 256
// with new space cleared.
TEST(DefaultShaderStreams, IndicesTo16AndDefaultColours) {
  // No context is given, so this test reaches the shader's stream helpers without any GL device.
  MGLOpenGLDefaultShader shader(nullptr);
  struct Case {
    // The values exceed 16 bits so that the cut can be seen: 0x12345 becomes 0x2345, and
    // 0xFFFFFFFF becomes 0xFFFF. Lengths 255 and 257 lie on either side of one block of 256, and
    // the second needs two blocks.
    std::vector<uint32_t> in;
  } cases[] = {{{}}, {{0x12345u}}, {std::vector<uint32_t>(255, 0xFFFFFFFFu)}, {std::vector<uint32_t>(257, 0x10007u)}};
  for (const Case& c : cases) {
    // The result lies in storage that the shader owns and uses again for the next conversion, so
    // it has to be read before the next call.
    const uint16_t* out = shader.ConvertIndicesTo16(c.in.data(), uint32_t(c.in.size()));
    // Nothing is claimed about the pointer for an empty list: at this first call the shader may
    // not have any storage yet.
    if (c.in.empty()) continue;
    ASSERT_NE(out, nullptr);
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(out[i], uint16_t(c.in[i] & 0xFFFF)) << i;
  }
  // Grown to 512 by the last case: what lies past the indices is 0.
  const uint16_t* out = shader.ConvertIndicesTo16(nullptr, 0);
  // Converting no indices adds nothing and hands back the existing storage, which gives a look at
  // what lies behind the 257 indices of the last case.
  ASSERT_NE(out, nullptr);
  for (size_t i = 257; i < 512; ++i) ASSERT_EQ(out[i], 0) << i;
  // A null list with a count above 0 cannot be converted, and the answer is null instead of old
  // contents.
  EXPECT_EQ(shader.ConvertIndicesTo16(nullptr, 3), nullptr);

  // The 300 colours again exceed one block of 256, so the fill after growing is covered too. White
  // with nothing added leaves the material's own colours unchanged.
  const S3DColor* colors = shader.GetDefaultVertexColors(300);
  ASSERT_NE(colors, nullptr);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(colors[i], (S3DColor{0xFFFFFFFFu, 0})) << i;
}

// The level-of-detail entry: fixed levels, the automatic quotient, and the
// base level for a zero or non-finite quotient.
TEST(DefaultShaderStreams, LevelOfDetailChoice) {
  // A level counts as present when its pointer is not null. The choice does not need real indices,
  // so one dummy address serves for all of them.
  const int dummy = 0;
  const MGLOpenGLDefaultShader::LevelOfDetail all[5] = {
      {&dummy, 9}, {&dummy, 6}, {&dummy, 5}, {&dummy, 4}, {&dummy, 3}};
  // The last two levels are missing. A choice that lands on one of them goes down to the nearest
  // present one: fixed level 2 means entry 3, which is empty, so entry 2 is taken.
  const MGLOpenGLDefaultShader::LevelOfDetail gaps[5] = {
      {&dummy, 9}, {&dummy, 6}, {&dummy, 5}, {nullptr, 0}, {nullptr, 0}};
  S4DFloatMatrix camera;
  camera.SetIdentity();
  struct Case {
    const MGLOpenGLDefaultShader::LevelOfDetail* levels;
    // From 0 up this is a fixed level and gives the entry one higher, 4 at most, so 9 also ends at
    // 4. At -1 the depth decides: with the last two factors at 1, z 27 over distance 10 is 2.7 and
    // gives entry 2. A negative quotient gives the base entry 0, and 1e30 gives the last one.
    int32_t fixed;
    float distance, z, w3, scale;
    int32_t entry;
  } cases[] = {
      {all, 2, 1, 0, 1, 1, 3},   {gaps, 2, 1, 0, 1, 1, 2},    {all, 9, 1, 0, 1, 1, 4},
      {all, 0, 1, 0, 1, 1, 1},   {all, -1, 10, 27, 1, 1, 2},  {gaps, -1, 10, 47, 1, 1, 2},
      {all, -1, 10, 5, 1, 1, 0}, {all, -1, 10, -30, 1, 1, 0}, {all, -1, 10, 1e30f, 1, 1, 4},
      {all, -1, 0, 30, 1, 1, 0}, {all, -1, 10, 30, 0, 1, 0},  {all, -1, 10, 30, 1, 0, 0},
      {all, -1, 10, NAN, 1, 1, 0}, {all, -1, INFINITY, 30, 1, 1, 0}, {all, -1, 1e-30f, 1e30f, 1e-30f, 1e-30f, 4},
  };
  int row = -1;
  for (const Case& c : cases) {
    ++row;
    S4DFloatMatrix combined;
    combined.SetIdentity();
    combined.m[2][3] = c.z;
    S4DFloatMatrix cam = camera;
    // Changes only the camera's last element, on a copy, so each row starts again from the
    // identity. A 0 here makes the quotient unusable and must lead to the base entry.
    cam.m[3][3] = c.w3;
    EXPECT_EQ(MGLOpenGLDefaultShader::SelectLevelOfDetail(c.levels, c.fixed, c.distance, combined, cam, c.scale),
              c.entry)
        << "row " << row;
  }
}

// Client-array draws: white colours and the positions as coordinates when
// none are given, face normals of triangle lists, 16-bit indices without
// 32-bit index support, and 3 without positions.
TEST_F(DefaultShaderStateTest, ClientArrayStreams) {
  struct Pointer {
    int size, stride;
    bool normalized;
    const void* data;
  };
  // Static, because the replaced entry points are lambdas without captures. Such a record outlives
  // the test body, so it is cleared before use.
  static std::map<uint32_t, Pointer> pointers;
  static gl::GLenum drawType = 0;
  pointers.clear();
  OnDevice([&] {
    // llvmpipe's first draw of a program loses small blocks of its compiled
    // code, which the leak checker cannot trace back.
    platform::LibraryStartupLeaks mesaDraw;
    Begin();
    const auto real = MirelGL::glVertexAttribPointer;
    // Notes what would have been specified for each location and does not pass it on. The test can
    // then look at the addresses the shader chose.
    MirelGL::glVertexAttribPointer = [](gl::GLuint index, gl::GLint size, gl::GLenum, gl::GLboolean normalized,
                                        gl::GLsizei stride, const void* data) {
      pointers[index] = {size, stride, normalized != 0, data};
    };
    const auto realElements = MirelGL::glDrawElements;
    // Only the index type is kept and nothing is drawn. The instanced entry point below is
    // replaced as well, so the type is recorded whichever of the two the program uses.
    MirelGL::glDrawElements = [](gl::GLenum, gl::GLsizei, gl::GLenum type, const void*) { drawType = type; };
    const auto realInstanced = MirelGL::glDrawElementsInstanced;
    MirelGL::glDrawElementsInstanced = [](gl::GLenum, gl::GLsizei, gl::GLenum type, const void*, gl::GLsizei) {
      drawType = type;
    };
    const S4DFloatVector tri[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    // The counts are 0 indices and 3 vertices, so the vertices are taken in order. Without
    // positions there is nothing to draw, and the call must say so with 3.
    EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 0, 3, nullptr, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    // Goes from the name to the attribute's index and from there to its location in this program.
    // Locations are chosen when the program is built, so they are looked up each time and not
    // written down.
    const auto at = [&](const char* name) {
      return uint32_t(m_shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf(name))));
    };
    EXPECT_EQ(pointers[at("a_vTextureCoord")].data, tri) << "positions as coordinates";
    // A position is four floats, 16 bytes. Using positions as coordinates therefore means stepping
    // by whole positions, not by the 8 bytes of a coordinate pair.
    EXPECT_EQ(pointers[at("a_vTextureCoord")].stride, 16);
    const Pointer mul = pointers[at("a_vVertexMulColor")];
    // One S3DColor is two 32-bit words, the multiplier and the addend, hence the stride of 8 and
    // the addend 4 bytes further on. Normalising turns a byte of 255 into 1.0.
    EXPECT_TRUE(mul.normalized);
    EXPECT_EQ(mul.stride, 8);
    const auto* colors = static_cast<const S3DColor*>(mul.data);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colors[i], (S3DColor{0xFFFFFFFFu, 0})) << i;
    EXPECT_EQ(pointers[at("a_vVertexAddColor")].data, reinterpret_cast<const uint8_t*>(colors) + 4);
    const auto* normals = static_cast<const S4DFloatVector*>(pointers[at("a_vVertexNormal")].data);
    ASSERT_NE(normals, nullptr);
    // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), so each of the three
    // vertices gets z = 1.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(normals[i].z, 1.0f) << "face normal";
    EXPECT_EQ(m_shader->GetEnabledAttributes(), 0u) << "streams off after the draw";

    // Indices above 16 bits over as many vertices.
    std::vector<S4DFloatVector> many(0x10003, S4DFloatVector{0, 0, 0, 1});
    // The triangle sits at the very end, at vertices 0x10000 to 0x10002, whose numbers do not fit
    // into 16 bits.
    for (int i = 0; i < 3; ++i) many[0x10000 + i] = tri[i];
    const uint32_t indices[3] = {0x10000u, 0x10001u, 0x10002u};
    const bool saved = m_context->m_bElementIndexUint;
    // Switches the context's record of 32-bit index support off and then on for the same draw.
    // Just the index type given to GL is compared, since the draw itself is replaced.
    m_context->m_bElementIndexUint = false;
    m_shader->DrawPrimitiveArrays(0, 4, 3, 0x10003, many.data(), nullptr, nullptr, nullptr, indices);
    EXPECT_EQ(drawType, gl::UNSIGNED_SHORT);
    m_context->m_bElementIndexUint = true;
    m_shader->DrawPrimitiveArrays(0, 4, 3, 0x10003, many.data(), nullptr, nullptr, nullptr, indices);
    EXPECT_EQ(drawType, gl::UNSIGNED_INT);
    m_context->m_bElementIndexUint = saved;
    // The entry points are shared by the whole process, so the real ones have to be back before
    // anything else draws, the destruction of this shader included.
    MirelGL::glVertexAttribPointer = real;
    MirelGL::glDrawElements = realElements;
    MirelGL::glDrawElementsInstanced = realInstanced;
  });
}

// A render buffer's mesh drawn from its GL copy gives the pixels of the same
// mesh drawn from client arrays, interleaved and planar; the outline pass
// comes before the main pass with its border offset and inverted normals,
// the back-face pass before the front one.
TEST_F(DefaultShaderStateTest, RenderBufferMeshesDrawLikeClientArrays) {
  static std::vector<std::pair<float, float>> draws;  // border offset, inverse normal
  // The draw replacement cannot capture the fixture, so it reaches the program through this static
  // pointer.
  static MGLOpenGLDefaultShader* current = nullptr;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    Begin();
    current = m_shader.get();
    constexpr int kSide = 8;
    gl::GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(gl::RENDERBUFFER, rb);
    glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, kSide, kSide);
    // The framebuffer has a colour attachment only. Without a depth buffer the depth test lets
    // everything through, so what is drawn later covers what came before.
    glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, rb);
    glViewport(0, 0, kSide, kSide);
    const S3DLightEntry light = Light(2, 0x00FFFFFF, 0.3f, -0.2f, 1.0f);
    m_shader->SetLights(&light, 1);
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    attr.colorBase = {0, 0x00CC9966};
    attr.nDiffusion = 256;
    attr.nSpecular = 128;
    attr.nSpecularSize = 64;
    S3DMaterial material(attr);
    const S4DFloatVector quad[4] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
    const S4DFloatVector normals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const S3DColor colors[4] = {{0xFFFFFFFF, 0}, {0xFF808080, 0x00200000}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0x00000040}};
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    // Returns the picture and clears the target for the next draw, so each picture holds only what
    // was drawn since the last call.
    const auto read = [&] {
      std::vector<uint8_t> px(kSide * kSide * 4);
      glReadPixels(0, 0, kSide, kSide, gl::RGBA, gl::UNSIGNED_BYTE, px.data());
      glClearColor(0, 0, 0, 0);
      glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
      return px;
    };
    // New renderbuffer storage has undefined contents. This call throws them away and leaves a
    // cleared target.
    read();
    m_shader->SetEffectColor(nullptr, 0);
    m_shader->SetMaterial(&material, false, 0, 0, 0, 0);
    // The reference picture comes from client arrays with the material set by hand. The render
    // buffer below gets the same material and the same streams and must match it byte for byte.
    ASSERT_EQ(m_shader->DrawPrimitiveArrays(0, 4, 6, 4, quad, normals, &uv[0].x, colors, indices), 0);
    const std::vector<uint8_t> expected = read();
    // Two blank pictures would be equal as well, so the reference must hold something.
    EXPECT_NE(expected, std::vector<uint8_t>(expected.size(), 0)) << "something was drawn";
    S4DFloatMatrix identity;
    identity.SetIdentity();
    for (const bool interleaved : {true, false}) {
      SCOPED_TRACE(interleaved);
      S3DRenderBuffer buffer;
      // Turns off interleaving for the planar round, before a mesh is added and so before the GL
      // copy gets its layout.
      if (!interleaved) buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
      ASSERT_EQ(buffer.AddIndexedPrimitive(&material, 0, 4, 6, 4, quad, normals, uv, colors, indices), 0);
      const uint32_t skipped = m_shader->GetSkippedBatches();
      ASSERT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      // A batch that is passed over is counted, and DrawRenderBuffer may still return 0. The
      // unchanged count shows that the mesh really went through.
      EXPECT_EQ(m_shader->GetSkippedBatches(), skipped);
      EXPECT_EQ(read(), expected);

      // Outline and back-face passes in their order.
      const auto real = MirelGL::glDrawElements;
      // Reads the two uniforms from the program at the moment of each draw, which is the only time
      // the pass's values are in place: the next pass overwrites them. Nothing is drawn while this
      // stands in.
      MirelGL::glDrawElements = [](gl::GLenum, gl::GLsizei, gl::GLenum, const void*) {
        float offset = 0, inverse = 0;
        glGetUniformfv(current->GetProgram(), glGetUniformLocation(current->GetProgram(), "u_fpBorderOffset"), &offset);
        glGetUniformfv(current->GetProgram(), glGetUniformLocation(current->GetProgram(), "u_fpInverseNormal"), &inverse);
        draws.emplace_back(offset, inverse);
      };
      draws.clear();
      m_shader->SetOutlineAll(true);
      m_shader->SetOutlineWidth(0.5f, 0.25f);
      m_shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1);
      m_shader->SetOutlineAll(false);
      ASSERT_EQ(draws.size(), 2u);
      // With a scale of 1 and a factor of 0 for this view, the first width adds nothing and the
      // offset is just the second width, -0.25. The main pass after it must be back at offset 0
      // and normal sign 1.
      EXPECT_FLOAT_EQ(draws[0].first, -(0.5f / 1.0f * 0.0f + 0.25f));
      EXPECT_EQ(draws[0].second, -1.0f);
      EXPECT_EQ(draws[1], std::make_pair(0.0f, 1.0f));
      S3DSurfaceAttribute back = attr;
      back.colorBase = {0, 0x000000FF};
      S3DMaterial twoSided(attr);
      twoSided.SetBackSurfaceAttribute(back);
      // Giving the material a back attribute is not enough: the two passes come with this switch.
      // Outlines were turned off above, so both recorded draws belong to this material's two
      // sides.
      twoSided.EnableBackSurfaceAttribute(true);
      S3DRenderBuffer other;
      ASSERT_EQ(other.AddIndexedPrimitive(&twoSided, 0, 4, 6, 4, quad, normals, uv, colors, indices), 0);
      draws.clear();
      m_shader->DrawRenderBuffer(identity, nullptr, 0, &other, 0, -1);
      ASSERT_EQ(draws.size(), 2u);
      EXPECT_EQ(draws[0].second, -1.0f) << "back faces first, normals inverted";
      EXPECT_EQ(draws[1].second, 1.0f);
      MirelGL::glDrawElements = real;
      // The meshes and materials of this round end with the loop body, so the shader lets go of
      // its state before they do.
      m_shader->ReleaseState();
      read();
    }
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Morph targets of a render buffer's mesh: two active targets blend on the
// GPU with the second weight (swapped when the second is the base mesh, one
// target for both at weight 0); three are left to the processor, which
// has nothing to morph with targets poked in past the buffer's own morph
// state: skipped and counted.
TEST_F(DefaultShaderStateTest, MorphTargetsOnTheGpuOrSkipped) {
  static std::map<uint32_t, uint64_t> offsets;
  static std::vector<float> weights;
  static MGLOpenGLDefaultShader* current = nullptr;
  constexpr uint32_t n = 4;
  const S4DFloatVector quad[n] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const S4DFloatVector normals[n] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const S3DColor colors[n] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  // Both targets lie one after the other in a single array of n vertices each, so target t starts
  // at t * n. They are copies of the mesh, because the test compares buffer offsets and weights
  // and not pixels.
  std::vector<S4DFloatVector> targets(quad, quad + n);
  targets.insert(targets.end(), quad, quad + n);
  std::vector<S4DFloatVector> targetNormals(normals, normals + n);
  targetNormals.insert(targetNormals.end(), normals, normals + n);
  // Morph blocks in the vertex buffer rather than a vertex texture.
  struct NoMultiVariant {
    // Saved and restored through an object, so that the global option returns to its value also
    // when an ASSERT ends the test early.
    bool saved = g_enableMultiVariantDraw;
    NoMultiVariant() { g_enableMultiVariantDraw = false; }
    ~NoMultiVariant() { g_enableMultiVariantDraw = saved; }
  } noMultiVariant;
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, n, quad, normals, nullptr, colors, indices), 0);
  S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(0);
  ASSERT_NE(e, nullptr);
  // The entry is pointed straight at this test's own arrays, which must stay in place as long as
  // the buffer is drawn. The target count has to be set before the GL copy is made below, because
  // the copy keeps space for the targets when it is laid out.
  e->countMorphTarget = 2;
  e->pvTargetVertex = targets.data();
  e->pvTargetNormal = targetNormals.data();
  int32_t applied[3] = {};
  float appliedWeights[3] = {};
  e->pApplicationTarget = applied;
  e->pApplicationWeight = appliedWeights;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  // The expected places are measured from these two offsets: the start of the target blocks and
  // the start of the mesh's own vertices. A morph offset of 0 would mean that no target space was
  // kept.
  const uint64_t morph = vb->GetSlot(0)->morphOffset, plain = vb->GetSlot(0)->vertexOffset;
  ASSERT_NE(morph, 0u);
  struct Case {
    std::vector<int32_t> targets;
    std::vector<float> weights;
    // The base goes to the normal streams and the other shape to the morph streams, with only the
    // second shape's weight passed on. For targets 1 and -1 with 0.3 and 0.7 the mesh itself
    // becomes the base, so the pair is swapped and the weight is 0.3. At weight 0 both streams get
    // the same target.
    int base, blend;  // -1 the mesh's own arrays
    float weight;
    bool drawn;
  } cases[] = {
      {{0, 1}, {0.5f, 0.25f}, 0, 1, 0.25f, true},  {{-1, 1}, {0.6f, 0.4f}, -1, 1, 0.4f, true},
      {{1, -1}, {0.3f, 0.7f}, -1, 1, 0.3f, true},  {{0, 1}, {0.2f, 0.0f}, 0, 0, 0.0f, true},
      {{1}, {0.9f}, 1, 1, 0.0f, true},             {{0, 1, 0}, {0.2f, 0.3f, 0.5f}, 0, 0, 0, false},
  };
  OnDevice([&] {
    Begin();
    current = m_shader.get();
    const auto realPointer = MirelGL::glVertexAttribPointer;
    // With a buffer bound, the pointer argument is a byte offset into it, so it is kept as a
    // number. The call is not passed on.
    MirelGL::glVertexAttribPointer = [](gl::GLuint index, gl::GLint, gl::GLenum, gl::GLboolean, gl::GLsizei,
                                        const void* data) { offsets[index] = reinterpret_cast<uintptr_t>(data); };
    const auto realDraw = MirelGL::glDrawElements;
    MirelGL::glDrawElements = [](gl::GLenum, gl::GLsizei, gl::GLenum, const void*) {
      float w = -1;
      glGetUniformfv(current->GetProgram(), glGetUniformLocation(current->GetProgram(), "u_fpMorphApplication"), &w);
      weights.push_back(w);
    };
    const auto at = [&](const char* name) {
      return uint32_t(m_shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf(name))));
    };
    S4DFloatMatrix identity;
    identity.SetIdentity();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.targets.size() * 10 + size_t(c.base + 1));
      e->countApplication = uint32_t(c.targets.size());
      // The entry already points at these two arrays, so rewriting them is enough to change the
      // application for the next draw.
      for (size_t k = 0; k < c.targets.size(); ++k) applied[k] = c.targets[k], appliedWeights[k] = c.weights[k];
      // The offsets stay from case to case: a mesh's vertex array keeps
      // its streams while the targets stay the same.
      weights.clear();
      const uint32_t skipped = m_shader->GetSkippedBatches();
      ASSERT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      // Leaving a mesh out is no error of the draw: the call still returns 0, no draw is made and
      // the skip count goes up by one.
      if (!c.drawn) {
        EXPECT_TRUE(weights.empty());
        EXPECT_EQ(m_shader->GetSkippedBatches(), skipped + 1);
        continue;
      }
      EXPECT_EQ(m_shader->GetSkippedBatches(), skipped);
      ASSERT_EQ(weights.size(), 1u);
      EXPECT_FLOAT_EQ(weights[0], c.weight);
      // One target takes 80 bytes per vertex. With four vertices, target 1 starts 320 bytes after
      // the first block, and a negative target means the mesh's own vertices.
      const auto place = [&](int t) { return t < 0 ? plain : morph + 80ull * n * uint64_t(t); };
      EXPECT_EQ(offsets[at("a_vVertexPosition")], place(c.base));
      EXPECT_EQ(offsets[at("a_vMorphPosition")], place(c.blend));
      // Within a block the normals follow the positions, which take 16 bytes for each of the n
      // vertices: 64 bytes here.
      EXPECT_EQ(offsets[at("a_vMorphNormal")], place(c.blend) + (c.blend < 0 ? 16ull * n : 16ull * n));
    }
    MirelGL::glVertexAttribPointer = realPointer;
    MirelGL::glDrawElements = realDraw;
    m_shader->ReleaseState();
  });
}

// Bones of a render buffer's mesh: a palette within max_bone skins on the
// GPU (weight groups from the mesh's weight block, the palette uploaded);
// with max_bone lowered below the palette the processor skins the mesh.
TEST_F(DefaultShaderStateTest, BonesOnTheGpuWithinMaxBone) {
  struct NoMultiVariant {
    bool saved = g_enableMultiVariantDraw;
    NoMultiVariant() { g_enableMultiVariantDraw = false; }
    ~NoMultiVariant() { g_enableMultiVariantDraw = saved; }
  } noMultiVariant;
  static std::map<uint32_t, uint64_t> offsets;
  static std::vector<int> boneCounts;
  static MGLOpenGLDefaultShader* current = nullptr;
  constexpr uint32_t n = 4, bones = 6;
  const S4DFloatVector quad[n] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const S4DFloatVector normals[n] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const S3DColor colors[n] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  // One row per bone with one weight per vertex. Six rows of 1 / 6 add up to 1 at each vertex.
  std::vector<std::vector<float>> weights(bones, std::vector<float>(n, 1.0f / bones));
  std::vector<float*> rows;
  for (auto& w : weights) rows.push_back(w.data());
  std::vector<S3DFloatMatrix> palette(bones, S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
  // A quarter turn, so that its transpose differs from it. An identity would not show in which
  // order the matrix is uploaded.
  palette[2] = S3DFloatMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1);
  std::vector<S3DFloatVector> moves(bones, S3DFloatVector{0, 0, 0});
  moves[3] = S3DFloatVector{0.25f, 0.5f, 0.75f};
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, n, quad, normals, nullptr, colors, indices), 0);
  S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(0);
  ASSERT_NE(e, nullptr);
  // As with morph targets, the counts and rows have to be in the entry before the GL copy is made,
  // since the space for the weights is set aside then. The vectors behind these pointers must
  // outlive the draws.
  e->countBone = e->countWeightMap = bones;
  e->ppWeightRows = rows.data();
  e->pBoneMatrix = palette.data();
  e->pBoneOffset = moves.data();
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  const uint64_t weightBase = vb->GetSlot(0)->boneWeightOffset;
  ASSERT_NE(weightBase, 0u);
  for (const int32_t limit : {12, 4}) {
    SCOPED_TRACE(limit);
    // The limit is taken into account when the program is built, so it is set before Begin, and
    // the shader is built anew for each value. A limit of 12 has room for the six bones, and 4 has
    // not.
    g_limitBone = limit;
    OnDevice([&] {
      Begin();
      current = m_shader.get();
      const auto realPointer = MirelGL::glVertexAttribPointer;
      MirelGL::glVertexAttribPointer = [](gl::GLuint index, gl::GLint, gl::GLenum, gl::GLboolean, gl::GLsizei,
                                          const void* data) { offsets[index] = reinterpret_cast<uintptr_t>(data); };
      const auto realDraw = MirelGL::glDrawElements;
      MirelGL::glDrawElements = [](gl::GLenum, gl::GLsizei, gl::GLenum, const void*) {
        int count = -1;
        glGetUniformiv(current->GetProgram(), glGetUniformLocation(current->GetProgram(), "u_nBoneCount"), &count);
        boneCounts.push_back(count);
      };
      offsets.clear();
      boneCounts.clear();
      S4DFloatMatrix identity;
      identity.SetIdentity();
      const uint32_t skipped = m_shader->GetSkippedBatches();
      ASSERT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
      MirelGL::glVertexAttribPointer = realPointer;
      MirelGL::glDrawElements = realDraw;
      if (limit == 4) { EXPECT_LT(m_shader->GetMaxBone(), bones) << "the limit lowers max_bone"; }
      // Asks the program and not the limit: a context with little uniform space may allow fewer
      // than six bones even at limit 12, and then the processor's path is the right one there too.
      if (m_shader->GetMaxBone() < bones) {
        // Skinned on the processor: drawn without a GPU palette.
        EXPECT_EQ(boneCounts, std::vector<int>{0});
        EXPECT_EQ(m_shader->GetSkippedBatches(), skipped);
      } else {
        EXPECT_EQ(m_shader->GetSkippedBatches(), skipped);
        EXPECT_EQ(boneCounts, std::vector<int>{int(bones)});
        const auto at = [&](const char* name) {
          return uint32_t(m_shader->GetAttributeLocation(uint32_t(MGLOpenGLDefaultShader::AttributeIndexOf(name))));
        };
        // The weights are packed in groups of four floats per vertex, and each group is an
        // attribute. Bones 0 to 3 are in the first group. The second, for bones 4 and 5, starts
        // after 16 bytes for each of the n vertices, here 64 bytes on.
        EXPECT_EQ(offsets[at("a_vVertexBoneWeight0")], weightBase);
        EXPECT_EQ(offsets[at("a_vVertexBoneWeight4")], weightBase + 16ull * n);
        // The rows (0, -1, 0) and (1, 0, 0) come back column by column as 0, 1, 0 and then -1, 0,
        // 0.
        ExpectF("u_mat3BoneRotation[2]", {0, 1, 0, -1, 0, 0, 0, 0, 1});
        ExpectF("u_vBoneTranslate[3]", {0.25f, 0.5f, 0.75f});
      }
      m_shader->ReleaseState();
      m_context->UseProgram(nullptr);
      // The program goes here and not in TearDown, because the next limit needs one built with
      // that limit.
      m_shader.reset();
    });
  }
}

// Level of detail in render-buffer draws: a fixed selector draws sub-index
// list level + 1 (or the nearest lower present one), the automatic choice
// with a zero density draws the base indices.
TEST_F(DefaultShaderStateTest, LevelOfDetailPicksTheSubIndexList) {
  static std::vector<std::pair<uint64_t, int>> draws;  // index offset, count
  constexpr uint32_t n = 4;
  const S4DFloatVector quad[n] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const S4DFloatVector normals[n] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
  const S3DColor colors[n] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  uint32_t lists[4][6] = {{0, 1, 2, 2, 1, 3}, {0, 1, 2}, {1, 2, 3}, {0, 2, 3}};
  S3DRenderBuffer buffer;
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, n, quad, normals, nullptr, colors, indices), 0);
  S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(0);
  ASSERT_NE(e, nullptr);
  const uint32_t counts[4] = {6, 3, 3, 3};
  // The lists are attached before the GL copy is made, so that the copy has an offset for each of
  // them.
  for (int k = 0; k < 4; ++k) e->pSubIndex[k] = lists[k], e->countSubIndex[k] = counts[k];
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  struct Case {
    // Here the numbers are those of the sub-index lists, one less than the entry chosen in
    // SelectLevelOfDetail. Selector 7 ends at the last list. Density 0.1 gives 0.5 / 0.1 = 5, held
    // at entry 4, which is list 3, and density 0.2 gives 2.5, entry 2, list 1. Density 0 gives no
    // usable quotient and so the base indices.
    int32_t selector;
    float density;
    bool dropList2;
    int list;  // -1 base
  } cases[] = {{2, 0, false, 2}, {2, 0, true, 1}, {0, 0, false, 0}, {7, 0, false, 3}, {-1, 0, false, -1},
               {-1, 0.1f, false, 3}, {-1, 0.2f, false, 1}};
  OnDevice([&] {
    Begin();
    const auto realDraw = MirelGL::glDrawElements;
    MirelGL::glDrawElements = [](gl::GLenum, gl::GLsizei count, gl::GLenum, const void* offset) {
      draws.emplace_back(reinterpret_cast<uintptr_t>(offset), count);
    };
    S4DFloatMatrix view;
    view.SetIdentity();
    view.m[2][3] = 0.5f;  // the mesh 0.5 deep: with density d the level is 0.5 / d
    m_shader->SetViewParameters(0, 0, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.selector * 100 + int(c.density * 10));
      e->nSubMeshSelector = c.selector;
      e->fpSubMeshDensity = c.density;
      // Takes list 2 away from the entry, or gives it back, after the GL copy was laid out. The
      // draw has to look at the entry as it is now and go down to list 1, although the copy still
      // has an offset for list 2.
      e->pSubIndex[2] = c.dropList2 ? nullptr : lists[2];
      draws.clear();
      ASSERT_EQ(m_shader->DrawRenderBuffer(view, nullptr, 0, &buffer, 0, -1), 0);
      ASSERT_EQ(draws.size(), 1u);
      if (c.list < 0) {
        // List 0 has six indices like the base list, so the count alone would not tell them apart.
        // The offset does.
        EXPECT_EQ(draws[0], std::make_pair(slot->indexOffset, 6));
      } else {
        EXPECT_EQ(draws[0].first, slot->subIndexOffset[c.list]);
        EXPECT_EQ(draws[0].second, int(counts[c.list]));
      }
    }
    MirelGL::glDrawElements = realDraw;
    m_shader->ReleaseState();
  });
}

// Instances of an entry naming another render buffer's meshes: instancing
// compiled in draws them with one instanced call, forced off with one draw
// per instance, and both give the same pixels. Hostile lists (none, one
// NaN matrix, null matrices, a count past any GL buffer) draw what they
// can and never crash.
TEST_F(DefaultShaderStateTest, InstancesDrawTheSamePixelsWithOrWithoutInstancing) {
  if (!g_glHasInstancing) GTEST_SKIP() << "no instanced draws";
  static uint32_t instancedCalls = 0, plainCalls = 0;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    constexpr int kSide = 16;
    gl::GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(gl::RENDERBUFFER, rb);
    glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, kSide, kSide);
    glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, rb);
    glViewport(0, 0, kSide, kSide);
    const auto read = [&] {
      std::vector<uint8_t> px(kSide * kSide * 4);
      glReadPixels(0, 0, kSide, kSide, gl::RGBA, gl::UNSIGNED_BYTE, px.data());
      glClearColor(0, 0, 0, 0);
      glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
      return px;
    };
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    attr.colorBase = {0, 0x00CC9966};
    attr.nDiffusion = 256;
    S3DMaterial material(attr);
    // A small quad at the lower left, moved by each instance.
    const S4DFloatVector quad[4] = {{-1, -1, 0.5f, 1}, {-0.5f, -1, 0.5f, 1}, {-1, -0.5f, 0.5f, 1}, {-0.5f, -0.5f, 0.5f, 1}};
    const S4DFloatVector normals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const S3DColor colors[4] = {{0xFFFFFFFF, 0}, {0xFF808080, 0}, {0xFFFFFFFF, 0}, {0xFFC0C0C0, 0}};
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    const auto moved = [](float x, float y) {
      S4DFloatMatrix m;
      m.SetIdentity();
      m.m[0][3] = x, m.m[1][3] = y;
      return m;
    };
    const float nan = std::nanf("");
    S4DFloatMatrix poisoned = moved(0.5f, 0.5f);
    // Puts a NaN into the x scale and into the y shift of the middle instance. Its vertices have
    // no usable position, and the first and the last instance must still appear.
    poisoned.m[0][0] = poisoned.m[1][3] = nan;
    const S4DFloatMatrix three[3] = {moved(0, 0), moved(0.75f, 0.25f), moved(1.0f, 1.25f)};
    const S4DFloatMatrix withNaN[3] = {moved(0, 0), poisoned, moved(1.0f, 1.25f)};
    // Opaque tints: a translucent instance blends when drawn alone but not
    // inside one instanced call.
    const S3DColor tints[3] = {{0xFFFFFFFF, 0}, {0xFF4080FF, 0}, {0xFFFF8000, 0}};
    struct Case {
      const char* name;
      const S4DFloatMatrix* matrices;
      const S3DColor* colors;
      // A count of 0 means no instance list at all, so the meshes are drawn once. A count without
      // matrices is allowed and still draws that many copies.
      int32_t count;
      bool drawn;
    } cases[] = {
        {"three tinted", three, tints, 3, true},
        {"no colours", three, nullptr, 3, true},
        {"one NaN matrix", withNaN, tints, 3, true},
        {"null matrices", nullptr, tints, 2, true},
        {"none", nullptr, nullptr, 0, true},
    };
    S4DFloatMatrix identity;
    identity.SetIdentity();
    // The instanced pictures are kept by case name, and the second round compares with them. This
    // is why the loop takes instancing first.
    std::map<std::string, std::vector<uint8_t>> first;
    // The instance records, vertex arrays and GL copies go with their
    // shader and buffers: the engine heap ends where it began.
    const uint32_t usedBefore = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    for (const bool instancing : {true, false}) {
      Begin(instancing);
      // A program can be built without instancing although it was asked for, so the result is
      // checked. The skip leaves only this block, and TearDown destroys the shader.
      if (instancing && !m_shader->IsInstancing()) {
        m_context->UseProgram(nullptr);
        GTEST_SKIP() << "the program has no room for instancing";
      }
      EXPECT_EQ(m_shader->IsInstancing(), instancing);
      m_shader->SetEffectColor(nullptr, 0);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (instancing ? " instanced" : " one draw each"));
        S3DRenderBuffer meshes;
        ASSERT_EQ(meshes.AddIndexedPrimitive(&material, 0, 4, 6, 4, quad, normals, uv, colors, indices), 0);
        // The scene's entry refers to the meshes of another buffer. That buffer is declared first
        // and so outlives the scene.
        S3DRenderBuffer scene;
        ASSERT_EQ(scene.AddVertexBuffer(&material, 0, &meshes, 0, -1, c.count, c.matrices, c.colors), 0);
        const auto realInstanced = MirelGL::glDrawElementsInstanced;
        const auto realPlain = MirelGL::glDrawElements;
        // Unlike the replacements in the other tests, these pass the call on, since the pixels
        // matter here. They need the real pointers in statics because they capture nothing.
        static decltype(MirelGL::glDrawElementsInstanced) instancedNext;
        static decltype(MirelGL::glDrawElements) plainNext;
        instancedNext = realInstanced, plainNext = realPlain;
        instancedCalls = plainCalls = 0;
        MirelGL::glDrawElementsInstanced = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* p, gl::GLsizei k) {
          ++instancedCalls;
          instancedNext(m, n, t, p, k);
        };
        MirelGL::glDrawElements = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* p) {
          ++plainCalls;
          plainNext(m, n, t, p);
        };
        const uint32_t skipped = m_shader->GetSkippedBatches();
        const int32_t result = m_shader->DrawRenderBuffer(identity, nullptr, 0, &scene, 0, -1);
        // The real entry points go back before the result is checked, because a failing ASSERT
        // leaves the block at once.
        MirelGL::glDrawElementsInstanced = realInstanced;
        MirelGL::glDrawElements = realPlain;
        ASSERT_EQ(result, 0);
        EXPECT_EQ(m_shader->GetSkippedBatches(), skipped);
        EXPECT_EQ(m_shader->GetInstanceCount(), 0u) << "the list ends with its entry";
        // Without a list there is one draw. The instanced program makes it through the instanced
        // entry point too, which is why exactly one instanced call is expected for each case.
        const uint32_t copies = c.count ? uint32_t(c.count) : 1;
        if (instancing) {
          EXPECT_EQ(instancedCalls, 1u);
          EXPECT_EQ(plainCalls, 0u);
        } else {
          EXPECT_EQ(instancedCalls, 0u);
          EXPECT_EQ(plainCalls, copies);
        }
        const std::vector<uint8_t> px = read();
        EXPECT_NE(px, std::vector<uint8_t>(px.size(), 0)) << "something was drawn";
        if (instancing) {
          first[c.name] = px;
          continue;
        }
        const std::vector<uint8_t>& want = first[c.name];
        ASSERT_EQ(want.size(), px.size());
        // The two ways compute their positions and colours in different places, so a difference of
        // up to 2 in a byte is accepted. The place of the largest difference is kept for the
        // message, with four bytes to a pixel.
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < px.size(); ++i) {
          const int d = std::abs(int(px[i]) - int(want[i]));
          if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, 2) << "pixel " << at / 4 << " channel " << at % 4 << ": " << int(px[at]) << " instanced "
                            << int(want[at]);
      }
      // Counts whose records no GL buffer holds are not drawn, and the
      // effect colour and model view survive the per-instance draws.
      S3DRenderBuffer meshes;
      ASSERT_EQ(meshes.AddIndexedPrimitive(&material, 0, 4, 6, 4, quad, normals, uv, colors, indices), 0);
      // The first count is the smallest whose records, at 56 bytes each, go past 0x7FFFFFFF bytes:
      // 38347923 * 56 = 2147483688. For the second, the product would wrap in 32 bits, so a size
      // computed that narrowly would come out wrong. The batch must be skipped, with a blank
      // picture.
      for (const uint32_t huge : {0x7FFFFFFFu / 56 + 1, 0xFFFFFFFFu}) {
        m_shader->SetInstanceList(nullptr, nullptr, huge);
        const uint32_t skipped = m_shader->GetSkippedBatches();
        EXPECT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, &meshes, 0, -1), 0);
        EXPECT_EQ(m_shader->GetSkippedBatches(), skipped + 1) << huge;
        EXPECT_EQ(read(), std::vector<uint8_t>(kSide * kSide * 4, 0));
      }
      // The list belongs to the shader and not to the buffer, and it stays in force until it is
      // replaced. It is therefore emptied right after the draw.
      m_shader->SetInstanceList(three, tints, 3);
      S4DFloatMatrix view = moved(0.125f, 0);
      const S3DColor effect{0xFFFF8040u, 0x00102030u};
      EXPECT_EQ(m_shader->DrawRenderBuffer(view, &effect, 64, &meshes, 0, -1), 0);
      m_shader->SetInstanceList(nullptr, nullptr, 0);
      // Drawing the instances one by one overwrites the model view and the effect colour for each
      // of them. Afterwards both must again be those of the call: the shift 0.125, and the alpha
      // (256 - 64) / 256.
      ExpectF("u_mat4ModelView", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.125f, 0, 0, 1});
      ExpectF("u_fpEffectAlpha", {192.0f / 256.0f});
      ExpectF("u_vEffectMulColor", {1.0f, 128.0f / 255.0f, 64.0f / 255.0f}, 1e-5f);
      read();
      m_shader->ReleaseState();
      m_context->UseProgram(nullptr);
      // Destroyed inside the loop, so that the next round builds its own program and the heap
      // check after the loop finds the shader's memory returned.
      m_shader.reset();
    }
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, usedBefore);
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Each mesh keeps its streams in a vertex array: a second draw of the same
// buffer specifies no attribute pointer and gives the pixels of the first,
// and of a context without vertex arrays, which specifies them every time.
TEST_F(DefaultShaderStateTest, VertexArraysKeepTheMeshStreams) {
  static uint32_t pointerCalls = 0;
  static decltype(MirelGL::glVertexAttribPointer) pointerNext;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    // Needs both the context's flag and the loaded entry point. Only because the flag was true
    // here can it be set back to a plain true at the end.
    if (!m_context->m_bVertexArrayObject || !glGenVertexArrays) GTEST_SKIP() << "no vertex arrays";
    Begin();
    constexpr int kSide = 16;
    gl::GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(gl::RENDERBUFFER, rb);
    glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, kSide, kSide);
    glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, rb);
    glViewport(0, 0, kSide, kSide);
    const auto read = [&] {
      std::vector<uint8_t> px(kSide * kSide * 4);
      glReadPixels(0, 0, kSide, kSide, gl::RGBA, gl::UNSIGNED_BYTE, px.data());
      glClearColor(0, 0, 0, 0);
      glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
      return px;
    };
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodPhong;
    attr.colorBase = {0, 0x00CC9966};
    attr.nDiffusion = 256;
    S3DMaterial material(attr);
    const S4DFloatVector left[4] = {{-1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}, {-1, 0, 0.5f, 1}, {0, 0, 0.5f, 1}};
    const S4DFloatVector right[3] = {{0, 0, 0.5f, 1}, {1, 0, 0.5f, 1}, {0, 1, 0.5f, 1}};
    const S4DFloatVector normals[4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const S3DColor colors[4] = {{0xFFFFFFFF, 0}, {0xFF808080, 0}, {0xFFFFFFFF, 0x00200000}, {0xFFC0C0C0, 0}};
    const uint32_t quad[6] = {0, 1, 2, 2, 1, 3}, triangle[3] = {0, 1, 2};
    S3DRenderBuffer buffer;
    ASSERT_EQ(buffer.AddIndexedPrimitive(&material, 0, 4, 6, 4, left, normals, uv, colors, quad), 0);
    // The second mesh brings neither normals, coordinates nor colours, so the shader has to fill
    // these streams itself. They must survive in a vertex array just like the streams of the first
    // mesh.
    ASSERT_EQ(buffer.AddIndexedPrimitive(&material, 0, 4, 3, 3, right, nullptr, nullptr, nullptr, triangle), 0);
    S4DFloatMatrix identity;
    identity.SetIdentity();
    m_shader->SetEffectColor(nullptr, 0);
    pointerNext = MirelGL::glVertexAttribPointer;
    MirelGL::glVertexAttribPointer = [](gl::GLuint i, gl::GLint n, gl::GLenum t, gl::GLboolean b, gl::GLsizei s,
                                        const void* p) {
      ++pointerCalls;
      pointerNext(i, n, t, b, s, p);
    };
    std::vector<std::vector<uint8_t>> pictures;
    for (const bool arrays : {true, false}) {
      // Turning the flag off makes the shader work as in a context without vertex arrays, with the
      // same program and the same buffer.
      m_context->m_bVertexArrayObject = arrays;
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(arrays ? "vertex arrays" : "none") + " round " + std::to_string(round));
        pointerCalls = 0;
        ASSERT_EQ(m_shader->DrawRenderBuffer(identity, nullptr, 0, &buffer, 0, -1), 0);
        // Only the second round with vertex arrays can do without pointers: the first has to fill
        // the arrays, and without them both rounds specify everything again.
        if (arrays && round) EXPECT_EQ(pointerCalls, 0u);
        else EXPECT_GT(pointerCalls, 0u);
        pictures.push_back(read());
      }
    }
    MirelGL::glVertexAttribPointer = pointerNext;
    m_context->m_bVertexArrayObject = true;
    EXPECT_NE(pictures[0], std::vector<uint8_t>(pictures[0].size(), 0)) << "something was drawn";
    // All four pictures are compared with the first, byte for byte: two with vertex arrays and two
    // without.
    for (size_t k = 1; k < pictures.size(); ++k) EXPECT_EQ(pictures[k], pictures[0]) << k;
    m_shader->ReleaseState();
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// A mesh's vertex texture goes on the unit after the program's own
// textures, sampled nearest and clamped, with its rows as fractions of the
// height; releasing it unbinds the unit and turns both lookups off. An
// image without a texture binds nothing.
TEST_F(DefaultShaderStateTest, VertexTextureOnTheFirstFreeUnit) {
  OnDevice([&] {
    // Built by hand, because Begin turns off the multi-variant draws that this mode depends on.
    m_shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
    MGLOpenGLDefaultShader::Capabilities caps = MGLOpenGLDefaultShader::CapabilitiesOf(m_context);
    caps.multiVariantDraw = true;
    caps.geometryShader = false;
    ASSERT_EQ(m_shader->CreateShader(2, caps, nullptr), 0);
    // Asking for the capability does not guarantee the mode, so the finished program is asked
    // before the test relies on it.
    if (!m_shader->IsVertexTextureMode()) {
      m_shader.reset();
      GTEST_SKIP() << "no vertex-texture programs here";
    }
    ASSERT_EQ(m_shader->BeginRendering(), 0);
    // Only the counts are filled in, and all pointers stay null. SetVertexTexture works from the
    // counts and the layout, and the texture's contents play no part in this test.
    S3DRenderBuffer::RenderEntry entry{};
    entry.countVertex = 100;
    entry.countMorphTarget = 3;
    entry.countBone = 4;
    entry.nExtendAttributes = 5;
    MGLOpenGLVertexBuffer::MeshSlot slot;
    slot.mesh = &entry;
    slot.vertexTexture = true;
    // The four numbers are those of the entry above: vertices, extended words, targets and bones.
    // Entry and layout have to agree, since the uniforms below are computed from the layout.
    slot.layout = MGLOpenGLVertexBuffer::ComputeVertexTextureLayout(100, 5, 3, 4);
    const MGLOpenGLVertexBuffer::VertexTextureLayout& l = slot.layout;
    MGLSmartImage image;
    ASSERT_EQ(image.CreateImage(int32_t(l.width), int32_t(l.height), MGLOpenGLVertexBuffer::kVertexTextureFormat, 128,
                                MGLImageObject::bufferSampleNoSmooth),
              0);
    // The program's own textures take the indices below the texture count, so this is the first
    // index after them. GetTextureUnit turns the index into a unit.
    const uint32_t unit = m_shader->GetTextureUnit(m_shader->GetTextureCount());
    const float sx = 1.0f / float(l.width), sy = 1.0f / float(l.height);
    for (const bool instanced : {false, true}) {
      SCOPED_TRACE(instanced);
      ASSERT_TRUE(m_shader->SetVertexTexture(slot, &image, instanced));
      EXPECT_TRUE(m_context->GetTextureUnitBinding(unit, nullptr));
      EXPECT_EQ(I("u_samplerVertex"), int(unit));
      ExpectF("u_vVertexTextureScale", {sx, sy});
      EXPECT_EQ(I("u_bVertexMorphing"), 1);
      EXPECT_EQ(I("u_bVertexBoneInstance"), 1);
      ExpectF("u_yVertexMorphingFirst", {float(l.morphPositionRow) * sy});
      ExpectF("u_yNormalMorphingFirst", {float(l.morphNormalRow) * sy});
      ExpectF("u_yVertexMorphingStride", {float(l.rowsPerArray) * sy});
      // An instance moves on by two texels for its morph data and by one row for its bone
      // matrices. Without instancing both steps are 0, so each vertex reads the mesh's own
      // entries.
      ExpectF("u_xVertexMorphingInstanceStride", {instanced ? 2 * sx : 0});
      ExpectF("u_yVertexBoneWeight", {float(l.boneWeightRow) * sy});
      ExpectF("u_yVertexBoneIndex", {float(l.boneIndexRow) * sy});
      ExpectF("u_yVertexBoneMatrixStride", {instanced ? sy : 0});
      // The extended-attribute rows are read only by programs that use them.
      if (glGetUniformLocation(m_shader->GetProgram(), "u_xVertexExAttrStride") >= 0) {
        ExpectF("u_yVertexExAttrElements", {float(l.extendRow) * sy});
        ExpectF("u_xVertexExAttrStride", {float(l.extendTexels)});
      }
      gl::GLint active = -1, filter = -1, wrap = -1;
      // SetVertexTexture must leave unit 0 active after binding on another unit, since later binds
      // take that for granted. The test looks at the texture by making its unit active for a
      // moment and then goes back to unit 0.
      glGetIntegerv(gl::ACTIVE_TEXTURE, &active);
      EXPECT_EQ(active, gl::GLint(gl::TEXTURE0));
      glActiveTexture(gl::TEXTURE0 + unit);
      const auto getTexParameteriv = reinterpret_cast<void (*)(gl::GLenum, gl::GLenum, gl::GLint*)>(
          gl::GetProcAddress("glGetTexParameteriv"));
      getTexParameteriv(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, &filter);
      getTexParameteriv(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, &wrap);
      glActiveTexture(gl::TEXTURE0);
      EXPECT_EQ(filter, gl::GLint(gl::NEAREST));
      EXPECT_EQ(wrap, gl::GLint(gl::CLAMP_TO_EDGE));
      m_shader->ReleaseVertexTexture();
      EXPECT_FALSE(m_context->GetTextureUnitBinding(unit, nullptr));
      EXPECT_EQ(I("u_bVertexMorphing"), 0);
      EXPECT_EQ(I("u_bVertexBoneInstance"), 0);
    }
    // A mesh without morph targets, bones or extended words turns them off.
    S3DRenderBuffer::RenderEntry plain{};
    plain.countVertex = 100;
    // The slot still carries a layout with morph and bone rows. That both lookups go off must
    // therefore come from the entry's counts, which are 0 here.
    MGLOpenGLVertexBuffer::MeshSlot plainSlot = slot;
    plainSlot.mesh = &plain;
    ASSERT_TRUE(m_shader->SetVertexTexture(plainSlot, &image, false));
    EXPECT_EQ(I("u_bVertexMorphing"), 0);
    EXPECT_EQ(I("u_bVertexBoneInstance"), 0);
    m_shader->ReleaseVertexTexture();
    // No image: nothing bound, the unit's record cleared.
    EXPECT_FALSE(m_shader->SetVertexTexture(slot, nullptr, false));
    EXPECT_FALSE(m_context->GetTextureUnitBinding(unit, nullptr));
    m_shader->ReleaseState();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

}  // namespace mgl_opengl_default_shader_state_test
