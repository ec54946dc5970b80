// The default shading programs: the generated prefixes for capability sets,
// the attribute fit and bone limits, builds of every kind on llvmpipe with
// their locations, the retry ladder, texture units, the feature descriptor
// and program binaries with their options.
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_default_shader_test {

using MirelGL::MGLOpenGLDefaultShader;
using Caps = MGLOpenGLDefaultShader::Capabilities;

// Exposes the build state the switch logic works on.
class OpenShader : public MGLOpenGLDefaultShader {
 public:
  using MGLOpenGLDefaultShader::MGLOpenGLDefaultShader;
  // Writes the four members directly, without PreparePrefix, so FitVertexAttributes and
  // LimitBonePalette can be run alone from whatever starting state a table row names.
  void SetState(bool morphing, bool instancing, bool vertexTexture, uint32_t maxBone) {
    m_morphing = morphing;
    m_instancing = instancing;
    m_vertexTexture = vertexTexture;
    m_maxBone = maxBone;
  }
};

// Fails the first `failures` compiles, then compiles for real.
class FailingShader : public MGLOpenGLDefaultShader {
 public:
  // `failures` counts compile attempts, not shaders: CreateShader may call CompileProgram several
  // times, and each call uses up one failure until none are left.
  FailingShader(MirelGL::MGLOpenGLContext* context, int failures)
      : MGLOpenGLDefaultShader(context), m_failures(failures) {}
  int32_t CompileProgram(const SourcePiece* vertex, uint32_t vertexCount, const SourcePiece* geometry,
                         uint32_t geometryCount, const SourcePiece* fragment, uint32_t fragmentCount,
                         MirelGL::S3DShaderBuildListener* listener) override {
    // The first vertex piece is the generated prefix. It is copied into a std::string before the
    // outcome is decided, so failed attempts are recorded too and the test can compare every rung.
    prefixes.emplace_back(vertex[0].text);
    // The test uses the old value and then decrements. With 2 failures, calls one and two return 1
    // without touching GL, and the third sees 0 and compiles.
    if (m_failures-- > 0) return 1;
    return MGLOpenGLDefaultShader::CompileProgram(vertex, vertexCount, geometry, geometryCount, fragment,
                                                  fragmentCount, listener);
  }
  // One entry per attempt, in call order; its size is the number of attempts made.
  std::vector<std::string> prefixes;

 private:
  int m_failures;
};

// The smallest set PreparePrefix accepts: the three entry-point groups are present. It does not
// set multipleRenderTargets, which is why prefixes built from it alone carry no version line.
Caps BaseCaps() {
  Caps caps;
  caps.multitexture = caps.bufferObjects = caps.shaderPrograms = true;
  caps.cubeMap = true;
  caps.versionMajor = 2;
  caps.maxDrawBuffers = 1;
  caps.maxVertexAttributes = 16;
  return caps;
}

// Adds render targets to the base set. `drawBuffers` is what the device offers, not what the
// shader uses: 8 still gives six targets.
Caps Gl33(int32_t drawBuffers = 8) {
  Caps caps = BaseCaps();
  caps.versionMajor = 3;
  caps.multipleRenderTargets = true;
  caps.maxDrawBuffers = drawBuffers;
  return caps;
}

// The byte array is held in a local because the string is built from its raw pointer. Passing the
// length means no terminator is needed.
std::string Utf8(const MSystem::SString& s) {
  MSystem::SArray<unsigned char> bytes = s.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// A plain substring search, so a partial name such as `_DISABLE_BONE_OVER_` matches whatever limit
// follows it.
bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }
// Gives the whole generated line with its CRLF. Searching for it cannot confuse a switch with a
// longer one that starts with the same name.
std::string Def(const char* name) { return std::string("#define ") + name + " 1\r\n"; }

// Needs no GL device: the shaders here get a null context, and only the text and the switch state
// are examined.
class DefaultShaderPrefixTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // The options are globals that tests overwrite, for example g_limitBone. Resetting on both
    // sides keeps a test from depending on which one ran before it.
    MirelGL::ResetOpenGLOptions();
  }
  void TearDown() override {
    MirelGL::ResetOpenGLOptions();
    HeapBalancedTest::TearDown();
  }
};

// Compares the complete text, so a change in the order of the switches fails here as well as a
// missing one.
TEST_F(DefaultShaderPrefixTest, NonShadingPrefixByteForByte) {
  MGLOpenGLDefaultShader shader(nullptr);
  ASSERT_TRUE(shader.PreparePrefix(0, BaseCaps()));
  // Kind 0 also turns shadow maps off, hence a count of 0 here, while the phong prefix in the next
  // test carries 6.
  const std::string expected = Def("_DISABLE_BONE_OVER_12") + Def("_DISABLE_SHADOWMAPPING") +
                               "#define _LIMIT_SHADOWMAP_COUNT 0\r\n" + Def("_DISABLE_NORMAL_TEXTURE") +
                               Def("_DISABLE_HEIGHT_TEXTURE") + Def("_DISABLE_SPECULAR_TEXTURE") +
                               Def("_DISABLE_LIGHTMAP_AO_TEXTURE") + Def("_DISABLE_UV_AXIS_ATTRIBUTE") +
                               Def("_DISABLE_ENVIRONMENT_MAPPING") + Def("_DISABLE_SHADING");
  EXPECT_EQ(shader.GetVertexPrefix(), expected);
  // Both stages get the same text because there is no multiple-target output. With targets, the
  // fragment prefix gains an `out` declaration.
  EXPECT_EQ(shader.GetFragmentPrefix(), expected);
  EXPECT_EQ(shader.GetMaxLight(), 1);
  EXPECT_EQ(shader.GetShadowMapCount(), 0u);
  // The bone count agrees with the `_DISABLE_BONE_OVER_12` line; the reset options limit the
  // palette to 12.
  EXPECT_EQ(shader.GetMaxBone(), 12u);
}

TEST_F(DefaultShaderPrefixTest, VersionLinesAndRenderTargets) {
  // GL 3.3, 8 draw buffers, no multi-variant draw: GLSL 1.30, six targets.
  {
    MGLOpenGLDefaultShader shader(nullptr);
    // The version line has to be the first text in the prefix, since GLSL accepts only comments
    // and white space before `#version`.
    ASSERT_TRUE(shader.PreparePrefix(2, Gl33()));
    const std::string v = shader.GetVertexPrefix(), f = shader.GetFragmentPrefix();
    const std::string expected = std::string("#version 130\r\n") + Def("_DISABLE_BONE_OVER_12") +
                                 "#define _LIMIT_SHADOWMAP_COUNT 6\r\n" + Def("_DISABLE_NORMAL_TEXTURE") +
                                 Def("_DISABLE_HEIGHT_TEXTURE") + Def("_DISABLE_SPECULAR_TEXTURE") +
                                 Def("_DISABLE_LIGHTMAP_AO_TEXTURE") + Def("_DISABLE_UV_AXIS_ATTRIBUTE") +
                                 Def("_DISABLE_ENVIRONMENT_MAPPING") + Def("_GLSL_VERSION_130_LATER_") +
                                 "#define _MULTIPLE_RENDER_TARGET 6\r\n";
    EXPECT_EQ(v, expected);
    // Only the fragment stage declares the output array. Its size is the target count, so 8 draw
    // buffers are cut to 6 here.
    EXPECT_EQ(f, expected + "out  vec4 fr_FragData[6] ;\r\n");
    EXPECT_EQ(shader.GetShadowMapCount(), 6u);
  }
  // Geometry shaders with normal mapping on: GLSL 1.50 core and the stage.
  {
    // The option stays off for the rest of this test, so the loop further down also runs with
    // normal mapping enabled. What differs there is that its capabilities do not ask for geometry
    // shaders.
    MirelGL::g_disableNormalMapping = false;
    Caps caps = Gl33();
    caps.geometryShader = true;
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, caps));
    const std::string v = shader.GetVertexPrefix();
    // Calling rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(v.rfind("#version 150 core\r\n", 0), 0u) << v;
    EXPECT_TRUE(Has(v, Def("_LINK_GEOMETRY_SHADER")));
    EXPECT_FALSE(Has(v, Def("_DISABLE_NORMAL_TEXTURE")));
    EXPECT_FALSE(Has(v, "#version 130"));
    // Gouraud never takes the geometry stage.
    MGLOpenGLDefaultShader gouraud(nullptr);
    // The same capabilities and options as the phong shader above, so the kind alone explains the
    // different version line.
    ASSERT_TRUE(gouraud.PreparePrefix(1, caps));
    EXPECT_EQ(std::string(gouraud.GetVertexPrefix()).rfind("#version 130\r\n", 0), 0u);
  }
  // Two draw buffers give two targets; one gives none, still GLSL 1.30.
  for (int32_t buffers : {2, 1}) {
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, Gl33(buffers)));
    const std::string f = shader.GetFragmentPrefix();
    // Comparing with `buffers == 2` checks both directions: the block must be there for two
    // buffers and must be missing for one.
    EXPECT_EQ(Has(f, "#define _MULTIPLE_RENDER_TARGET 2\r\nout  vec4 fr_FragData[2] ;\r\n"), buffers == 2) << f;
    EXPECT_EQ(Has(f, "fr_FragData"), buffers == 2);
    EXPECT_EQ(f.rfind("#version 130\r\n", 0), 0u);
  }
}

// Each of the three entry-point groups is required by itself. Without one, PreparePrefix returns
// false before it changes any state.
TEST_F(DefaultShaderPrefixTest, EntryPointsMissingChangesNothing) {
  for (int missing = 0; missing < 3; ++missing) {
    Caps caps = Gl33();
    (missing == 0 ? caps.multitexture : missing == 1 ? caps.bufferObjects : caps.shaderPrograms) = false;
    MGLOpenGLDefaultShader shader(nullptr);
    EXPECT_FALSE(shader.PreparePrefix(2, caps));
    // The prefix is an empty string and not null, which the std::string constructor relies on.
    EXPECT_EQ(std::string(shader.GetVertexPrefix()), "");
    // 16 is the bone count of a new shader. The option limit of 12 has not been applied, which
    // shows that nothing was changed.
    EXPECT_EQ(shader.GetMaxBone(), 16u);
    EXPECT_EQ(shader.CreateShader(2, caps, nullptr), -1);
  }
}

TEST_F(DefaultShaderPrefixTest, VertexTextureModeAndAttributeFit) {
  // Vertex-texture mode with ten or more attributes.
  {
    Caps caps = Gl33();
    // Multi-variant drawing selects vertex-texture mode, provided there are at least ten
    // attributes; the base set offers 16.
    caps.multiVariantDraw = true;
    caps.instancing = true;
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, caps));
    const std::string v = shader.GetVertexPrefix();
    EXPECT_EQ(v.rfind("#version 140\r\n", 0), 0u) << v;
    for (const char* name : {"_ENABLE_INSTANCING", "_ENABLE_VT_INSTANCING", "_ENABLE_EXTEND_ATTR_"})
      EXPECT_TRUE(Has(v, Def(name))) << name;
    // No bone line is written in this mode, although the count is fixed at 4.
    EXPECT_FALSE(Has(v, "_DISABLE_BONE_OVER_"));
    EXPECT_EQ(shader.GetMaxBone(), 4u);
    EXPECT_TRUE(shader.IsInstancing());
    EXPECT_FALSE(shader.IsMorphing());
    // Without a version from the targets the 1.30 switch comes first.
    Caps old = BaseCaps();
    old.multiVariantDraw = true;
    MGLOpenGLDefaultShader shader2(nullptr);
    ASSERT_TRUE(shader2.PreparePrefix(2, old));
    const std::string v2 = shader2.GetVertexPrefix();
    EXPECT_EQ(v2.rfind("#version 140\r\n", 0), 0u);
    // Compares positions in the text: the 1.30 switch must come before the extended attribute
    // switch, while the version line itself still comes first.
    EXPECT_LT(v2.find(Def("_GLSL_VERSION_130_LATER_")), v2.find(Def("_ENABLE_EXTEND_ATTR_")));
  }
  // Vertex-texture mode below ten attributes falls back to plain drawing.
  {
    Caps caps = Gl33();
    caps.multiVariantDraw = true;
    // Nine is one below the threshold. The fallback is stricter than the attribute fit alone: the
    // nine-attribute row of the table below keeps 16 bones, while here they drop to 0.
    caps.maxVertexAttributes = 9;
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, caps));
    const std::string v = shader.GetVertexPrefix();
    EXPECT_TRUE(Has(v, Def("_DISABLE_BONE_OVER_0")));
    EXPECT_TRUE(Has(v, Def("_DISABLE_MORPHING")));
    EXPECT_FALSE(Has(v, "#version 140"));
    EXPECT_FALSE(shader.IsVertexTextureMode());
    EXPECT_EQ(shader.GetMaxBone(), 0u);
  }
  // 16 attributes with everything: 19 needed, morphing goes, instancing stays.
  {
    // Lifts the option limit so that bones take all four slots. The count is then 5 basic + 4 bone
    // + 5 instancing + 5 morphing = 19; without morphing it is 14, which fits in 16.
    MirelGL::g_limitBone = 16;
    Caps caps = Gl33();
    caps.instancing = true;
    MGLOpenGLDefaultShader shader(nullptr);
    ASSERT_TRUE(shader.PreparePrefix(2, caps));
    const std::string v = shader.GetVertexPrefix();
    EXPECT_TRUE(Has(v, Def("_DISABLE_MORPHING")));
    EXPECT_TRUE(Has(v, Def("_ENABLE_INSTANCING")));
    EXPECT_FALSE(Has(v, "_DISABLE_BONE_OVER_"));
    EXPECT_FALSE(shader.IsMorphing());
    EXPECT_TRUE(shader.IsInstancing());
    EXPECT_EQ(shader.GetMaxBone(), 16u);
  }
  // The fit on its own, as a table.
  struct Case {
    // Each row gives the state before the fit, the exact text it should append and the state after
    // it. An attribute slot holds four bone weights, so 16 bones take four slots and 8 take two.
    int32_t attributes;
    bool morphing, instancing;
    uint32_t bone;
    std::string text;
    // Morphing is the first to go and instancing is kept where cutting bones makes room. With 11
    // attributes, 14 - 4 = 10 leaves one slot, so four weights remain.
    bool morphingAfter, instancingAfter;
    uint32_t boneAfter;
  } cases[] = {
      // 14 needed: instancing goes below 10, 9 > 8 turns it off, nothing added.
      {8, false, true, 16, "", false, false, 16},
      {19, true, true, 16, Def("_ENABLE_INSTANCING"), true, true, 16},
      {9, true, false, 16, Def("_DISABLE_MORPHING"), false, false, 16},
      // 10 attributes, no morphing: 5 + 4 + 5 = 14; no slot is left for
      // bones, and without them instancing fits.
      {10, false, true, 16, Def("_DISABLE_BONE_OVER_0") + Def("_ENABLE_INSTANCING"), false, true, 0},
      // 12: 14 - 4 = 10 without bones, two slots hold k = 8 weights.
      {12, false, true, 16, Def("_DISABLE_BONE_OVER_8") + Def("_ENABLE_INSTANCING"), false, true, 8},
      {11, false, true, 16, Def("_DISABLE_BONE_OVER_4") + Def("_ENABLE_INSTANCING"), false, true, 4},
      {13, false, true, 16, Def("_DISABLE_BONE_OVER_12") + Def("_ENABLE_INSTANCING"), false, true, 12},
  };
  for (const Case& c : cases) {
    // A new shader for each row, because the fit changes the flags and the bone count in place.
    OpenShader shader(nullptr);
    shader.SetState(c.morphing, c.instancing, false, c.bone);
    MSystem::SArray<char> text;
    shader.FitVertexAttributes(text, c.attributes);
    // An array that nothing was appended to can have a null data pointer, which must not reach the
    // string constructor.
    EXPECT_EQ(std::string(text.GetData() ? text.GetData() : "", text.GetLength()), c.text) << c.attributes;
    EXPECT_EQ(shader.IsMorphing(), c.morphingAfter) << c.attributes;
    EXPECT_EQ(shader.IsInstancing(), c.instancingAfter) << c.attributes;
    EXPECT_EQ(shader.GetMaxBone(), c.boneAfter) << c.attributes;
  }
}

TEST_F(DefaultShaderPrefixTest, BonePaletteLimits) {
  struct Case {
    // The limit is rounded up to a multiple of four because weights come in slots of four: 5
    // becomes 8 and 13 becomes 16.
    uint32_t limit;
    // The limit can only lower the count. Starting from 8 with a limit of 12, the count stays 8
    // and no line is written.
    uint32_t start;
    // Null stands for "nothing appended", which is expected whenever the rounded limit is not
    // below the starting count.
    const char* line;
    uint32_t after;
  } cases[] = {
      {0, 16, "_DISABLE_BONE_OVER_0", 0}, {0, 0, nullptr, 0},        {1, 16, "_DISABLE_BONE_OVER_4", 4},
      {4, 4, nullptr, 4},                 {5, 16, "_DISABLE_BONE_OVER_8", 8}, {8, 16, "_DISABLE_BONE_OVER_8", 8},
      {9, 16, "_DISABLE_BONE_OVER_12", 12}, {12, 8, nullptr, 8},     {13, 16, nullptr, 16},
  };
  for (const Case& c : cases) {
    OpenShader shader(nullptr);
    shader.SetState(true, false, false, c.start);
    MSystem::SArray<char> text;
    shader.LimitBonePalette(text, c.limit);
    EXPECT_EQ(std::string(text.GetData() ? text.GetData() : "", text.GetLength()), c.line ? Def(c.line) : "")
        << c.limit;
    EXPECT_EQ(shader.GetMaxBone(), c.after) << c.limit;
  }
  OpenShader vt(nullptr);
  // Vertex-texture mode ignores the requested limit: even 0 gives a count of 4, and no text is
  // written.
  vt.SetState(false, true, true, 16);
  MSystem::SArray<char> text;
  vt.LimitBonePalette(text, 0);
  EXPECT_EQ(text.GetLength(), 0u);
  EXPECT_EQ(vt.GetMaxBone(), 4u);
}

TEST_F(DefaultShaderPrefixTest, TextureUnitsAndFeatureDescriptor) {
  MGLOpenGLDefaultShader shader(nullptr);
  // The sampled units do not follow one offset: indices 0 and 1 are shifted by 2, and those from 2
  // to 31 by 3, so unit 4 is passed over. Index 32 and beyond give 0.
  const std::pair<uint32_t, uint32_t> units[] = {{0, 2}, {1, 3}, {2, 5}, {3, 6}, {31, 34}, {32, 0}, {1000, 0}};
  for (auto [index, unit] : units) EXPECT_EQ(shader.GetTextureUnit(index), unit) << index;
  MGLOpenGLDefaultShader::Features features{};
  MGLOpenGLDefaultShader::GetDefaultShaderFeatures(&features);
  // Flags under the reset options. The part 0x0B01 is common to all three checks in this test; the
  // second operand is what the options change.
  EXPECT_EQ(features.flags, 0x0B01u | 0x400u);
  EXPECT_EQ(features.boneLimit, 12);
  EXPECT_EQ(features.lightLimit, 2);
  EXPECT_EQ(features.shadowMapLimit, 6);
  MirelGL::g_disableNormalMapping = false;
  // Two options change before the next call, and together they remove 0x400 and add 0x2. The
  // descriptor is worked out from the globals on each call and not cached.
  MirelGL::g_limitLight = 8;
  MGLOpenGLDefaultShader::GetDefaultShaderFeatures(&features);
  EXPECT_EQ(features.flags, 0x0B01u | 0x2u);
  MirelGL::g_disableEnvMapping = MirelGL::g_disableEnvCubeMapping = MirelGL::g_disableEnvSphereMapping = false;
  MirelGL::g_disableEnvViewportMapping = MirelGL::g_disableEnvRefraction = false;
  MirelGL::g_disableHeightMapping = MirelGL::g_disableSpecularMapping = MirelGL::g_disableGlobalAOLightmap = false;
  MGLOpenGLDefaultShader::GetDefaultShaderFeatures(&features);
  EXPECT_EQ(features.flags, 0x0B01u | 0x1000u | 0x4000u | 0x8000u | 0x10000u | 0x2000u | 0x2u | 0x8u | 0x10u | 0x20u);
  // A null output pointer is accepted; the test only needs the call to return.
  MGLOpenGLDefaultShader::GetDefaultShaderFeatures(nullptr);
}

// ---- Builds on llvmpipe ----

class DefaultShaderBuildTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // The options are put back before the device is created, so the device never starts with
    // switches left by another test. TearDown runs the two steps in the opposite order.
    MirelGL::ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    GlDeviceTest::TearDown();
    MirelGL::ResetOpenGLOptions();
  }
  // Starts from what the device really supports. The tests then switch single capabilities off or
  // on in their own copy.
  Caps DeviceCaps() { return MGLOpenGLDefaultShader::CapabilitiesOf(m_context); }
  // Clears nine global options and does not put them back, so a caller that goes on to another
  // case has to reset them first.
  static void EnableEveryMap() {
    using namespace MirelGL;
    g_disableEnvMapping = g_disableEnvCubeMapping = g_disableEnvSphereMapping = false;
    g_disableEnvViewportMapping = g_disableEnvRefraction = false;
    g_disableNormalMapping = g_disableHeightMapping = g_disableSpecularMapping = g_disableGlobalAOLightmap = false;
  }
};

// Looks the name up as an attribute first and as a uniform second. A name found in neither table
// counts as not located, so the names in the `absent` lists must be spelled exactly.
bool Located(const MGLOpenGLDefaultShader& s, const char* name) {
  const int32_t a = MGLOpenGLDefaultShader::AttributeIndexOf(name);
  if (a >= 0) return s.GetAttributeLocation(static_cast<uint32_t>(a)) >= 0;
  const int32_t u = MGLOpenGLDefaultShader::UniformIndexOf(name);
  return u >= 0 && s.GetUniformLocation(static_cast<uint32_t>(u)) >= 0;
}

TEST_F(DefaultShaderBuildTest, EveryKindAndModeCompilesAndLinks) {
  struct Case {
    // The label is more than a message: the loop searches it for "no instancing" and turns that
    // capability off, so rewording a label can change the case.
    const char* label;
    int32_t kind;
    bool everyMap;
    bool vertexTexture;
    bool plainGlsl;  // no render targets: no version line
    // Names that must have a location after linking. With the default limit of 12 bones, that
    // includes the weight array starting at 8 but not the one starting at 12.
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"non-shading", 0, false, false, false,
       {"a_vVertexPosition", "a_vVertexNormal", "a_vTextureCoord", "a_vVertexMulColor", "a_vVertexAddColor",
        "a_vVertexBoneWeight0", "a_vVertexBoneWeight8", "u_mat4PerspectiveView",
        "u_mat4ModelView", "u_bMaterialShading", "u_vMaterialMulColor", "u_vEffectMulColor"},
       {"a_vVertexMappingX", "a_vVertexBoneWeight12", "u_countLight", "u_vLightColor", "u_iEnableShadowmap",
        "u_samplerVertex", "u_fpNormalTexture"}},
      {"gouraud", 1, false, false, false,
       {"a_vVertexPosition", "a_vVertexNormal", "u_countLight", "u_vLightColor", "u_typeLighting",
        "u_iEnableShadowmap", "u_fMaterialSpecular", "u_rgbFogColor", "u_cosShadeCoefficient"},
       {"a_vVertexMappingX", "a_vVertexBoneWeight12", "u_fMaterialReflection", "u_fpNormalTexture"}},
      {"phong", 2, false, false, false,
       {"a_vVertexPosition", "a_matInstancingModelView0", "u_countLight", "u_vLightPosition", "u_fpLightGradation",
        "u_samplerShadowmap", "u_fMaterialRimLight", "u_vMaterialRimColor", "u_bMaterialToon",
        "u_fMaterialReflection", "u_samplerMaterialTexture"},
       {"a_vVertexMappingX", "a_vMorphPosition", "u_fpNormalTexture", "u_samplerEnvironmentCube",
        "u_samplerVertex"}},
      // Without instancing the morph attributes fit.
      {"phong, no instancing", 2, false, false, false,
       {"a_vMorphPosition", "a_vMorphNormal", "a_vMorphTextureCoord", "a_vMorphAddColor", "u_fpMorphApplication"},
       {"a_matInstancingModelView0", "a_vMorphMappingX"}},
      {"phong, every map", 2, true, false, false,
       {"u_fpNormalTexture", "u_samplerNormalTexture", "u_fpBumpHeight", "u_samplerHeightTexture",
        "u_bMaterialSpecularTexture", "u_samplerEnvironmentCube", "u_typeEnvironmentRefraction",
        "u_samplerViewportDepth"},
       {}},
      {"gouraud, every map", 1, true, false, false, {"u_countLight"}, {"u_fpNormalTexture"}},
      {"phong, vertex texture", 2, false, true, false,
       {"u_samplerVertex", "u_bVertexMorphing", "u_yVertexBoneWeight", "a_matInstancingModelView0",
        "a_vInstancingMulColor"},
       {"a_vMorphPosition", "a_vVertexBoneWeight0", "u_nBoneCount", "u_fpMorphApplication"}},
      {"non-shading, vertex texture", 0, false, true, false, {"u_samplerVertex"}, {"a_vVertexBoneWeight0"}},
      {"phong, GLSL 1.10", 2, false, false, true, {"u_countLight", "u_samplerShadowmap"}, {}},
      {"gouraud, GLSL 1.10", 1, false, false, true, {"u_countLight"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // EnableEveryMap from an earlier row would otherwise stay in force for this one.
    MirelGL::ResetOpenGLOptions();
    if (c.everyMap) EnableEveryMap();
    Caps caps = DeviceCaps();
    caps.multiVariantDraw = c.vertexTexture;
    // The vertex-texture rows expect the instancing matrices to be located, so the capability is
    // set whatever the device reports.
    if (c.vertexTexture) caps.instancing = true;
    // Instancing and morphing compete for slots: with 16 attributes, 5 + 3 + 5 + 5 = 18 is too
    // many, while 13 without instancing fits.
    if (std::strstr(c.label, "no instancing")) caps.instancing = false;
    if (c.plainGlsl) {
      // The geometry stage goes together with the targets, because it would bring its own version
      // line.
      caps.multipleRenderTargets = false;
      caps.geometryShader = false;
    }
    OnDevice([&] {
      auto shader = std::make_unique<MGLOpenGLDefaultShader>(m_context);
      const int32_t result = shader->CreateShader(c.kind, caps, nullptr);
      // An ASSERT inside this lambda returns from the lambda only, so the loop still goes on to
      // the next row. The log and the prefix are printed because the failing source is generated.
      ASSERT_EQ(result, 0) << Utf8(shader->GetLog()) << "\nprefix:\n" << shader->GetVertexPrefix();
      EXPECT_NE(shader->GetProgram(), 0u);
      for (const char* name : c.present) EXPECT_TRUE(Located(*shader, name)) << name;
      for (const char* name : c.absent) EXPECT_FALSE(Located(*shader, name)) << name;
      EXPECT_EQ(shader->IsVertexTextureMode(), c.vertexTexture);
      // Normal mapping with geometry shaders links the axis stage.
      EXPECT_EQ(shader->GetGeometryShader() != 0, c.kind == 2 && c.everyMap && caps.geometryShader);
      if (c.vertexTexture) { EXPECT_EQ(shader->GetMaxBone(), 4u); }
      shader->ReleaseObjects();
    });
  }
}

// Two numbers are kept apart. The source is built for the rounded 8 weights in two slots, while
// GetMaxBone reports the 6 asked for, so callers stay within the option.
TEST_F(DefaultShaderBuildTest, BoneLimitSixKeepsEightSlotsAndReportsSix) {
  MirelGL::g_limitBone = 6;
  Caps caps = DeviceCaps();
  caps.multiVariantDraw = false;
  OnDevice([&] {
    MGLOpenGLDefaultShader shader(m_context);
    ASSERT_EQ(shader.CreateShader(2, caps, nullptr), 0);
    EXPECT_TRUE(Has(shader.GetVertexPrefix(), Def("_DISABLE_BONE_OVER_8")));
    EXPECT_EQ(shader.GetMaxBone(), 6u);
    EXPECT_TRUE(Located(shader, "a_vVertexBoneWeight4"));
    EXPECT_FALSE(Located(shader, "a_vVertexBoneWeight8"));
    shader.ReleaseObjects();
  });
}

TEST_F(DefaultShaderBuildTest, RetryLadderDropsBonesAndMorphing) {
  Caps caps = DeviceCaps();
  // Vertex-texture mode fixes the bone count at 4, which would leave no ladder to observe.
  caps.multiVariantDraw = false;
  caps.instancing = false;  // morphing fits, so the ladder turns it off
  struct Case {
    // Number of attempts that fail before a real compile. The steps after the first attempt are 8,
    // 4 and 0 bones, each without morphing.
    int failures;
    int32_t result;
    uint32_t maxBone;
    bool morphing;
    const char* lastLine;
  } cases[] = {
      {0, 0, 12, true, nullptr},
      {1, 0, 8, false, "#define _DISABLE_BONE_OVER_8 1\r\n"},
      {2, 0, 4, false, "#define _DISABLE_BONE_OVER_4 1\r\n"},
      {3, 0, 0, false, "#define _DISABLE_BONE_OVER_0 1\r\n"},
      {4, 1, 12, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    OnDevice([&] {
      FailingShader shader(m_context, c.failures);
      ASSERT_EQ(shader.CreateShader(1, caps, nullptr), c.result);
      // One attempt more than the failures, up to four: the first and three retries. With 4
      // failures, all are used up and CreateShader returns the last error.
      const size_t attempts = static_cast<size_t>(c.failures < 4 ? c.failures + 1 : 4);
      ASSERT_EQ(shader.prefixes.size(), attempts);
      if (c.result == 0) {
        EXPECT_EQ(shader.GetMaxBone(), c.maxBone);
        EXPECT_EQ(shader.IsMorphing(), c.morphing);
        EXPECT_NE(shader.GetProgram(), 0u);
      }
      for (size_t i = 1; i < shader.prefixes.size(); ++i) {
        const std::string& p = shader.prefixes[i];
        // Each rung starts again from the first attempt's switches.
        EXPECT_EQ(p.rfind(shader.prefixes[0], 0), 0u);
        const std::string morph = Def("_DISABLE_MORPHING");
        ASSERT_GE(p.size(), morph.size());
        // Compares the tail, so the morphing switch must be the last line of each retry, after the
        // bone line.
        EXPECT_EQ(p.substr(p.size() - morph.size()), morph);
      }
      if (c.lastLine && c.result == 0) { EXPECT_TRUE(Has(shader.prefixes.back(), c.lastLine)); }
      shader.ReleaseObjects();
    });
  }
}

TEST_F(DefaultShaderBuildTest, BinaryCarriesOptionsAndRestoresLocations) {
  Caps caps = DeviceCaps();
  OnDevice([&] {
    // The skip returns from the lambda, and with it the rest of the test, since everything below
    // is inside the same lambda.
    if (!m_context->m_bProgramBinary) GTEST_SKIP() << "no program binaries";
    MGLOpenGLDefaultShader built(m_context);
    ASSERT_EQ(built.CreateShader(2, caps, nullptr), 0);
    MirelGL::S3DShaderBinary binary;
    ASSERT_EQ(built.GetProgramBinary(&binary), 0);
    // The options travel as integer attributes beside the program data, because the bone, light
    // and shadow counts cannot be read back from a linked GL program.
    const std::pair<const char16_t*, int64_t> options[] = {
        {u"max_light", 8}, {u"max_bone", built.GetMaxBone()}, {u"shadowmapping", 6},
        {u"morphing", built.IsMorphing() ? 1 : 0}, {u"instancing", built.IsInstancing() ? 1 : 0}};
    // The fallback -99 is none of the expected values, so a missing key fails instead of passing
    // as 0.
    for (auto [key, value] : options) EXPECT_EQ(binary.GetIntegerAttribute(key, -99), value);

    MGLOpenGLDefaultShader loaded(m_context);
    // `loaded` never ran CreateShader, so its state and its locations can come only from the
    // binary.
    ASSERT_EQ(loaded.LoadProgramBinary(&binary, nullptr), 0);
    EXPECT_EQ(loaded.GetMaxLight(), built.GetMaxLight());
    EXPECT_EQ(loaded.GetMaxBone(), built.GetMaxBone());
    EXPECT_EQ(loaded.GetShadowMapCount(), built.GetShadowMapCount());
    EXPECT_EQ(loaded.IsMorphing(), built.IsMorphing());
    EXPECT_EQ(loaded.IsInstancing(), built.IsInstancing());
    for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kAttributeCount; ++i)
      EXPECT_EQ(loaded.GetAttributeLocation(i), built.GetAttributeLocation(i)) << i;
    // Includes the uniforms that are not active: both sides must then report the same missing
    // location.
    for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kUniformCount; ++i)
      EXPECT_EQ(loaded.GetUniformLocation(i), built.GetUniformLocation(i)) << i;

    // "morphing" 0 loads with morphing off; absent options take defaults.
    binary.SetIntegerAttribute(u"morphing", 0);
    MGLOpenGLDefaultShader unmorphed(m_context);
    ASSERT_EQ(unmorphed.LoadProgramBinary(&binary, nullptr), 0);
    EXPECT_FALSE(unmorphed.IsMorphing());
    MirelGL::S3DShaderBinary bare;
    uint32_t keyLength = 0, dataLength = 0;
    const uint8_t* key = binary.GetKey(&keyLength);
    const uint8_t* data = binary.GetData(&dataLength);
    // SetKeyAndData takes no key length, so the length is checked before the bare pointer is
    // passed on.
    ASSERT_EQ(keyLength, 16u);
    bare.SetKeyAndData(key, data, dataLength);
    MGLOpenGLDefaultShader defaults(m_context);
    ASSERT_EQ(defaults.LoadProgramBinary(&bare, nullptr), 0);
    // Same key and data without any attributes. The defaults are wider than what this build used,
    // for example 12 shadow maps instead of 6.
    EXPECT_EQ(defaults.GetMaxLight(), 8);
    EXPECT_EQ(defaults.GetMaxBone(), 16u);
    EXPECT_EQ(defaults.GetShadowMapCount(), 12u);
    EXPECT_TRUE(defaults.IsMorphing());
    EXPECT_TRUE(defaults.IsInstancing());
    // A refused binary is returned unchanged and leaves no locations.
    MirelGL::S3DShaderBinary broken;
    std::vector<uint8_t> junk(64, 0x5A);
    // The key is a real one, so it is the data that makes the load fail.
    broken.SetKeyAndData(key, junk.data(), static_cast<uint32_t>(junk.size()));
    MGLOpenGLDefaultShader refused(m_context);
    EXPECT_NE(refused.LoadProgramBinary(&broken, nullptr), 0);
    // A caller that sets uniforms after a refused load then uses location -1, which GL ignores.
    EXPECT_EQ(refused.GetUniformLocation(0), -1);
    // All five are released while the lambda still runs on the device, including the one whose
    // load was refused.
    for (MGLOpenGLDefaultShader* s : {&built, &loaded, &unmorphed, &defaults, &refused}) s->ReleaseObjects();
  });
}

}  // namespace
