// The custom programs: feature prefixes from chosen context facts (golden
// texts), the piece lists per base shader, refusals, and on llvmpipe the
// build of phong, gouraud and non-shading descriptions with user sources,
// the binary cache round trip and the kind tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_blur_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"

namespace mgl_opengl_custom_shader_test {

using namespace MirelGL;
using Facts = MGLOpenGLCustomShader::ContextFacts;
using Description = S3DRenderDevice::ProgramDescription;
using Piece = S3DRenderDevice::SourceText;

// Baseline for the cases: GL 4.5 with the listed capabilities on. multiVariantDraw is not set here
// and keeps its default, so a test that depends on it must set it itself. Cases copy this record
// and change single facts.
Facts ModernFacts() {
  Facts f;
  f.versionMajor = 4;
  f.versionMinor = 5;
  f.maxDrawBuffers = 8;
  f.maxVertexAttributes = 16;
  f.geometryShader = f.computeShader = f.cubeMap = true;
  f.multitexture = f.bufferObjects = f.shaderPrograms = f.instancing = true;
  return f;
}

// Geometry and compute support follow the version, from 3.2 and 4.3 on. FactsAt(3, 3) therefore
// has geometry but no compute, and FactsAt(3, 1) has neither. The remaining facts stay on even for
// 1.5, so a difference seen there comes from the version alone.
Facts FactsAt(uint32_t major, uint32_t minor, int32_t drawBuffers = 8) {
  Facts f = ModernFacts();
  f.versionMajor = major;
  f.versionMinor = minor;
  f.maxDrawBuffers = drawBuffers;
  f.geometryShader = major > 3 || (major == 3 && minor >= 2);
  f.computeShader = major > 4 || (major == 4 && minor >= 3);
  return f;
}

// An effect-like record: non-shading, bone and light limits 0.
Description Plain(uint32_t flags = 0x600, int32_t base = 0) {
  // Version 0 leaves the choice of the GLSL version to the assembly, and VersionChoice relies on
  // that. Zero render targets does not mean none: the golden text still declares two on a modern
  // context.
  Description d;
  d.version = 0;
  d.baseShader = base;
  d.featureFlags = flags;
  d.renderTargets = 0;
  d.boneLimit = 0;
  d.lightLimit = 0;
  d.shadowMapLimit = 0;
  return d;
}

// Holds copies rather than the program's pointers, because Assemble may destroy its own program
// before the caller reads the text.
struct Prefixes {
  std::string vertex, fragment;
};

// The prefixes of an assembly on an unattached program.
Prefixes Assemble(const Description& d, const Facts& f, MGLOpenGLCustomShader* into = nullptr) {
  // Owns the program when the caller passes none. A caller that wants to read limits, pieces or
  // flags after the assembly passes its own program instead, since this one is gone on return.
  std::unique_ptr<MGLOpenGLCustomShader> own;
  if (!into) {
    own.reset(new MGLOpenGLCustomShader(nullptr));
    into = own.get();
  }
  // An EXPECT rather than an ASSERT, because gtest's fatal assertions need a function that returns
  // void.
  EXPECT_TRUE(into->PrepareProgram(d, f));
  return {into->GetVertexPrefix(), into->GetFragmentPrefix()};
}

// The std::string is built while the local byte array is still alive, so a text that points into
// that array is copied in time. A null text becomes an empty string, which keeps the result usable
// in a failure message.
std::string Log(MGLOpenGLShaderProgram* program) {
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* text = program->GetLog().ToMultiByte(bytes);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Counts plain substrings, overlapping ones included, since each search resumes one character
// after the last hit: "aa" occurs twice in "aaa". A shortened name such as "INSTANCING" therefore
// matches every macro that contains it, which the absent lists use on purpose.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Programs in this suite get a null context, so the tests cover the assembled text and the state
// set with it; nothing is compiled.
class CustomPrefixTest : public HeapBalancedTest {};

TEST_F(CustomPrefixTest, EffectRecordGoldenText) {
  // Both stages and all three contexts share these feature lines, so the cases differ just in what
  // stands before them and in the output declaration after them. Whole strings are compared, which
  // pins the order of the lines and the \r\n endings too.
  const std::string lines =
      "#define _DISABLE_LUMINOUS_TEXTURE 1\r\n#define _DISABLE_NORMAL_TEXTURE 1\r\n"
      "#define _DISABLE_UV_AXIS_ATTRIBUTE 1\r\n#define _DISABLE_ALPHA_MAPPING 1\r\n"
      "#define _DISABLE_HEIGHT_TEXTURE 1\r\n#define _DISABLE_SPECULAR_TEXTURE 1\r\n"
      "#define _DISABLE_LIGHTMAP_AO_TEXTURE 1\r\n#define _DISABLE_BONE_OVER_0 1\r\n"
      "#define _DISABLE_SHADING 1\r\n#define _DISABLE_SHADOWMAPPING 1\r\n#define _LIMIT_SHADOWMAP_COUNT 0\r\n";
  struct Case {
    Facts facts;
    std::string vertex, fragment;
  } cases[] = {
      // 140 wanted, two targets declared from 130 on.
      {ModernFacts(),
       "#version 140\r\n#define _GLSL_VERSION_130_LATER_ 1\r\n#define _MULTIPLE_RENDER_TARGET 2\r\n" + lines,
       "#version 140\r\n#define _GLSL_VERSION_130_LATER_ 1\r\n#define _MULTIPLE_RENDER_TARGET 2\r\n" + lines +
           "out  vec4 fr_FragData[2] ;\r\n"},
      // GL 2.0: the minimum of 140 and 110, no 1.30 lines.
      {FactsAt(2, 0), "#version 110\r\n" + lines, "#version 110\r\n" + lines},
      // GLSL 1.00 and lower: the version line and the feature lines only.
      {FactsAt(1, 5), "#version 100\r\n" + lines, "#version 100\r\n" + lines},
  };
  for (const Case& c : cases) {
    MGLOpenGLCustomShader program(nullptr);
    const Prefixes p = Assemble(Plain(), c.facts, &program);
    EXPECT_EQ(p.vertex, c.vertex) << c.facts.versionMajor << "." << c.facts.versionMinor;
    EXPECT_EQ(p.fragment, c.fragment) << c.facts.versionMajor << "." << c.facts.versionMinor;
    // The bone limit of 0 is taken literally with these flags, matching the _DISABLE_BONE_OVER_0
    // line. ShadingAndLimitLines has rows with other flags where a limit of 0 still yields 16.
    EXPECT_EQ(program.GetMaxBone(), 0u);
    EXPECT_EQ(program.GetShadowMapCount(), 0u);
  }
}

// The version line is the lower of what the description wants and what the context's GLSL offers.
// With flags 0x300600 a geometry stage wants 150, which 4.5 grants, while GL 3.1 cuts it to 140.
// Flags 0x600 want 140, so GL 3.3 still gives 140 and GL 2.1 gives 120.
TEST_F(CustomPrefixTest, VersionChoice) {
  struct Case {
    const char* what;
    Description d;
    Facts f;
    const char* line;
  } cases[] = {
      {"no multi-shaped drawing, plain: version 0 everywhere", Plain(0x100600, 2), ModernFacts(), "#version 100\r\n"},
      {"the same on GL 2.1", Plain(0x100600, 2), FactsAt(2, 1), "#version 100\r\n"},
      {"multiple targets want 130", Plain(0x900600), ModernFacts(), "#version 130\r\n"},
      {"computed depth wants 130", Plain(0x2100600), ModernFacts(), "#version 130\r\n"},
      {"a geometry stage wants 150", Plain(0x300600), ModernFacts(), "#version 150\r\n"},
      {"phong with the standard geometry wants 150", Plain(0x100700, 4), ModernFacts(), "#version 150\r\n"},
      {"phong without it stays at 0", Plain(0x500700, 4), ModernFacts(), "#version 100\r\n"},
      {"GL 3.3", Plain(0x600), FactsAt(3, 3), "#version 140\r\n"},
      {"GL 3.1 gives 140", Plain(0x300600), FactsAt(3, 1), "#version 140\r\n"},
      {"GL 2.1 gives 120", Plain(0x600), FactsAt(2, 1), "#version 120\r\n"},
  };
  for (const Case& c : cases) {
    const Prefixes p = Assemble(c.d, c.f);
    // Compares just the start of the prefix, over the length of the expected line, so changes to
    // the feature lines do not disturb this test.
    EXPECT_EQ(p.vertex.substr(0, std::strlen(c.line)), c.line) << c.what;
  }
  // A description's own version wins below the supported one.
  Description own = Plain(0x600);
  // An explicit version replaces the derived one but is still capped: 330 stays 330 on GL 4.5 and
  // becomes 130 on GL 3.0. The 14 below is the length of "#version 330\r\n", nine characters,
  // three digits and the line end.
  own.version = 330;
  EXPECT_EQ(Assemble(own, ModernFacts()).vertex.substr(0, 14), "#version 330\r\n");
  EXPECT_EQ(Assemble(own, FactsAt(3, 0)).vertex.substr(0, 14), "#version 130\r\n");
}

// The declared count is at least two and at most the number of draw buffers: 1 asked with 2
// buffers gives 2, 6 asked with 4 gives 4, and 6 with 8 gives 6. A single draw buffer leaves no
// room for two, so no target lines appear at all.
TEST_F(CustomPrefixTest, RenderTargetsAndOutputs) {
  struct Case {
    Facts f;
    int32_t targets;
    const char* line;  // null: no target lines at all
    const char* output;
  } cases[] = {
      // One target asked, two draw buffers: two declared, from 130 on.
      {FactsAt(2, 1, 2), 1, nullptr, nullptr},
      {FactsAt(3, 0, 2), 1, "#define _MULTIPLE_RENDER_TARGET 2\r\n", "out  vec4 fr_FragData[2] ;\r\n"},
      {FactsAt(3, 0, 1), 1, nullptr, nullptr},
      {FactsAt(4, 5, 4), 6, "#define _MULTIPLE_RENDER_TARGET 4\r\n", "out  vec4 fr_FragData[4] ;\r\n"},
      {FactsAt(4, 5, 8), 6, "#define _MULTIPLE_RENDER_TARGET 6\r\n", "out  vec4 fr_FragData[6] ;\r\n"},
  };
  for (const Case& c : cases) {
    Description d = Plain(0x600);
    d.renderTargets = c.targets;
    const Prefixes p = Assemble(d, c.f);
    const std::string at = std::to_string(c.f.versionMajor) + "." + std::to_string(c.f.versionMinor);
    if (!c.line) {
      // Searches for the bare names without a count, so a declaration with an unexpected number of
      // targets is caught as well.
      EXPECT_EQ(Count(p.fragment, "_MULTIPLE_RENDER_TARGET"), 0u) << at;
      EXPECT_EQ(Count(p.fragment, "fr_FragData"), 0u) << at;
      continue;
    }
    EXPECT_EQ(Count(p.vertex, c.line), 1u) << at;
    EXPECT_EQ(Count(p.fragment, c.line), 1u) << at;
    EXPECT_EQ(Count(p.vertex, "fr_FragData"), 0u) << at << ": the output is the fragment stage's";
    // The output declaration has to be the last line of the fragment prefix, so it is compared
    // with the tail and not merely searched for.
    EXPECT_EQ(p.fragment.substr(p.fragment.size() - std::strlen(c.output)), c.output) << at;
  }
}

TEST_F(CustomPrefixTest, PhongGeometryLinkingLines) {
  // Normal texture on: the UV-axis line comes only with the geometry link,
  // once, in the vertex (and geometry) prefix.
  Description d = Plain(0x1703, 4);
  // Passed into Assemble because the geometry pieces are read from it afterwards.
  MGLOpenGLCustomShader program(nullptr);
  const Prefixes p = Assemble(d, ModernFacts(), &program);
  EXPECT_EQ(Count(p.vertex, "_DISABLE_UV_AXIS_ATTRIBUTE"), 1u);
  EXPECT_EQ(Count(p.fragment, "_DISABLE_UV_AXIS_ATTRIBUTE"), 0u);
  EXPECT_EQ(Count(p.vertex, "#define _LINK_GEOMETRY_SHADER 1\r\n"), 1u);
  EXPECT_EQ(Count(p.fragment, "_LINK_GEOMETRY_SHADER"), 0u);
  uint32_t n = 0;
  const Piece* geometry = program.GetGeometryPieces(&n);
  // Fatal on mismatch, since the next line reads element 0. The two pieces are the prefix and the
  // geometry stage text.
  ASSERT_EQ(n, 2u);
  // Compares characters, because p.vertex is a copy with another address. The geometry stage has
  // no prefix of its own and must begin with exactly the vertex stage's.
  EXPECT_STREQ(geometry[0].text, p.vertex.c_str());
  // Normal texture off: the line stays the single one of the texture lines.
  const Prefixes off = Assemble(Plain(0x1701, 4), ModernFacts());
  // The geometry link and the missing normal texture both call for this macro, and the vertex
  // prefix must still define it once. The fragment prefix has it here through the texture lines,
  // not through the link.
  EXPECT_EQ(Count(off.vertex, "_DISABLE_UV_AXIS_ATTRIBUTE"), 1u);
  EXPECT_EQ(Count(off.fragment, "_DISABLE_UV_AXIS_ATTRIBUTE"), 1u);
  // Without geometry shaders nothing is linked.
  Facts old = ModernFacts();
  // Missing geometry support is no refusal: Assemble still expects the preparation to succeed, and
  // the program simply comes out unlinked.
  old.geometryShader = false;
  MGLOpenGLCustomShader unlinked(nullptr);
  const Prefixes q = Assemble(d, old, &unlinked);
  EXPECT_EQ(Count(q.vertex, "_DISABLE_UV_AXIS_ATTRIBUTE"), 0u);
  EXPECT_FALSE(unlinked.IsGeometryLinked());
}

// Limits are not always used as given. A shadow limit of 20 comes out as 12 and a bone limit of 6
// as 8, while 3 stays 3. Where the flags do not apply a limit, its value is ignored: flags 0x1100
// with a shadow limit of 3 still give 12 and write no count line.
TEST_F(CustomPrefixTest, ShadingAndLimitLines) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t shadowLimit;
    int32_t boneLimit;
    // Each present text must occur exactly once in the vertex prefix. A text that spans two lines,
    // as in the texture array row, also fixes their order and that they are adjacent. The absent
    // texts are fragments that must not occur anywhere in it.
    std::vector<std::string> present, absent;
    uint32_t shadowCount, boneCount;
  } cases[] = {
      {"a limit above 12 keeps 12", 0x1900, 20, 16, {"#define _LIMIT_SHADOWMAP_COUNT 12\r\n"}, {"_DISABLE_SHADOWMAPPING"}, 12, 16},
      {"a limit of 0", 0x1900, 0, 16, {"#define _DISABLE_SHADOWMAPPING 1\r\n", "#define _LIMIT_SHADOWMAP_COUNT 0\r\n"}, {}, 0, 16},
      {"a lower limit", 0x1900, 3, 16, {"#define _LIMIT_SHADOWMAP_COUNT 3\r\n"}, {}, 3, 16},
      {"no limit flag: no count line", 0x1100, 3, 16, {}, {"_LIMIT_SHADOWMAP_COUNT", "_DISABLE_SHADOWMAPPING"}, 12, 16},
      {"bone limit 6", 0x1300, 0, 6, {"#define _DISABLE_BONE_OVER_8 1\r\n"}, {"_DISABLE_BONE_OVER_4"}, 12, 8},
      {"environment without its kinds", 0x1100, 0, 0,
       {"#define _DISABLE_REFRACTION_MAPPING 1\r\n", "#define _DISABLE_ENVIRONMENT_CUBMAP 1\r\n",
        "#define _DISABLE_ENVIRONMENT_SPHERE 1\r\n", "#define _DISABLE_ENVIRONMENT_VIEWPORT 1\r\n"},
       {"_DISABLE_ENVIRONMENT_MAPPING"}, 12, 16},
      {"no environment", 0x100, 0, 0, {"#define _DISABLE_ENVIRONMENT_MAPPING 1\r\n"}, {"CUBMAP"}, 12, 16},
      {"shading with compute shaders", 0x100, 0, 0, {"#define _PREPARED_SHADOW_DEPTH_BUFFER 1\r\n"}, {"_DISABLE_SHADING"}, 12, 16},
      {"texture arrays", 0x4000100, 0, 0,
       {"#extension GL_EXT_texture_array : enable\r\n",
        "#define _ENABLE_MATERIAL_TEXTURE_3D 1\r\n#define _ENABLE_MATERIAL_TEXTURE_ARRAY 1\r\n"}, {}, 12, 16},
      {"3D textures", 0x20100, 0, 0, {"#define _ENABLE_MATERIAL_TEXTURE_3D 1\r\n"}, {"ARRAY"}, 12, 16},
  };
  for (const Case& c : cases) {
    // Base shader 4 is used throughout because the shading-less bases always write
    // _DISABLE_SHADING, which would hide the effect of the shading flag.
    Description d = Plain(c.flags, 4);
    d.shadowMapLimit = c.shadowLimit;
    d.boneLimit = c.boneLimit;
    MGLOpenGLCustomShader program(nullptr);
    const Prefixes p = Assemble(d, ModernFacts(), &program);
    for (const std::string& line : c.present) EXPECT_EQ(Count(p.vertex, line), 1u) << c.what << ": " << line;
    for (const std::string& part : c.absent) EXPECT_EQ(Count(p.vertex, part), 0u) << c.what << ": " << part;
    EXPECT_EQ(program.GetShadowMapCount(), c.shadowCount) << c.what;
    EXPECT_EQ(program.GetMaxBone(), c.boneCount) << c.what;
  }
  // Sub-shader lines come only with a lighting source.
  Description lit = Plain(0x100, 4);
  // All six names below are expected from 0x77, which has six bits set. The flags stay the same in
  // both assemblies, so the lighting text alone decides whether the lines appear.
  lit.subShaderFlags = 0x77;
  EXPECT_EQ(Count(Assemble(lit, ModernFacts()).vertex, "_USER_SUB_"), 0u);
  lit.lighting.text = "void f() {}\n";
  const std::string with = Assemble(lit, ModernFacts()).vertex;
  for (const char* name : {"_USER_SUB_LIGHTING", "_USER_SUB_SHADING", "_USER_SUB_FOGGING", "_USER_SUB_DIFFUSION",
                           "_USER_SUB_EMISSION", "_USER_SUB_NORMAL"})
    EXPECT_EQ(Count(with, name), 1u) << name;
  // The cube-map line also when the context has no cube maps.
  Facts noCube = ModernFacts();
  // Flags 0x5100 ask for the cube-map kind, unlike 0x1100 in the table. Both assemblies below use
  // the same flags, so the context fact alone adds or removes the disabling line.
  noCube.cubeMap = false;
  EXPECT_EQ(Count(Assemble(Plain(0x5100, 4), noCube).vertex, "_DISABLE_ENVIRONMENT_CUBMAP"), 1u);
  EXPECT_EQ(Count(Assemble(Plain(0x5100, 4), ModernFacts()).vertex, "_DISABLE_ENVIRONMENT_CUBMAP"), 0u);
}

// Instancing has two sources in this table: multi-variant drawing, which also brings the extended
// attributes, and instanced drawing from the loader, which does not. Flags 0x100620 switch the
// first off although the context supports it, and without loader support the second disappears
// too.
TEST_F(CustomPrefixTest, InstancingAndExtendedAttributes) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool multiVariant, loaderInstancing;
    int32_t attributes;
    bool instancing, extended;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"multi-variant drawing", 0x620, true, true, 16, true, true,
       {"#define _ENABLE_EXTEND_ATTR_ 1\r\n", "_ENABLE_VT_INSTANCING"}, {"_DISABLE_LIGHTMAP_AO_TEXTURE"}},
      {"without AO, elements asked", 0x1000600, true, true, 16, true, true, {"#define _ENABLE_EXTEND_ATTR_ 1\r\n"}, {}},
      {"multi-shaped drawing off", 0x100620, true, true, 16, false, false, {}, {"_ENABLE_EXTEND_ATTR_", "INSTANCING"}},
      {"instanced drawing from the loader", 0x80600, false, true, 16, true, false, {"#define _ENABLE_INSTANCING 1\r\n"}, {}},
      {"the loader without instancing", 0x80600, false, false, 16, false, false, {}, {"INSTANCING"}},
      {"few attributes: morphing off", 0x600, false, true, 8, false, false, {"#define _DISABLE_MORPHING 1\r\n"}, {}},
  };
  for (const Case& c : cases) {
    Facts f = ModernFacts();
    // Set in every row, because ModernFacts leaves this fact at its default.
    f.multiVariantDraw = c.multiVariant;
    f.instancing = c.loaderInstancing;
    f.maxVertexAttributes = c.attributes;
    MGLOpenGLCustomShader program(nullptr);
    const Prefixes p = Assemble(Plain(c.flags), f, &program);
    EXPECT_EQ(program.IsInstancing(), c.instancing) << c.what;
    EXPECT_EQ(program.IsExtendedAttribute(), c.extended) << c.what;
    // AO and element requests can both call for the extended attributes, so this guards against a
    // second definition.
    EXPECT_LE(Count(p.vertex, "_ENABLE_EXTEND_ATTR_"), 1u) << c.what;
    for (const std::string& line : c.present) EXPECT_EQ(Count(p.vertex, line), 1u) << c.what << ": " << line;
    for (const std::string& part : c.absent) EXPECT_EQ(Count(p.vertex, part), 0u) << c.what << ": " << part;
  }
}

// Expected piece: 0 the stage prefix, 1..15 library texts, or a source.
enum : int { kVertexSource = -1, kFragmentSource = -2, kLightingSource = -3, kGeometrySource = -4, kEmpty = -5 };

// Each source is a named constant because ExpectList compares addresses. Tests have to pass these
// very pointers; an equal text stored elsewhere would not match.
const char* const kSrcVertex = "// vertex\n";
const char* const kSrcFragment = "// fragment\n";
const char* const kSrcLighting = "// lighting\n";
const char* const kSrcGeometry = "// geometry\n";

// Translates the numbers of the expected lists into library texts, for 1 to 15. Number 11 is a
// text kept outside kPieces and must be answered before the table is used, as its slot holds -1.
// Number 0 also holds -1: ExpectList handles it as the prefix and must not pass it on.
const char* LibraryText(int n) {
  using namespace default_glsl;
  // The position is the list number and the value an index into kPieces, so 13 leads to
  // geometryStage and 14 to gouraudVertexMain. Naming the entries keeps the expected lists valid
  // if the order inside kPieces changes.
  static const int kMap[16] = {-1,
                               phongSwitch,
                               vertexHeader,
                               commonBlock,
                               vertexBlock,
                               lightingBlock,
                               phongVertexMain,
                               fragmentHeader,
                               textureBlock,
                               shadowBlock,
                               effectBlock,
                               -1,
                               phongFragmentMain,
                               geometryStage,
                               gouraudVertexMain,
                               gouraudFragmentMain};
  if (n == 11) return kCustomShaderHelpers;
  return kPieces[kMap[n]];
}

void ExpectList(const Piece* pieces, uint32_t n, const std::vector<int>& want, const char* prefix, const char* what) {
  // The assertion leaves this helper before the loop can read past either list, but the calling
  // test goes on with its next check.
  ASSERT_EQ(n, want.size()) << what;
  for (uint32_t i = 0; i < n; ++i) {
    const int w = want[i];
    const char* expected = w == 0                ? prefix
                           : w == kVertexSource   ? kSrcVertex
                           : w == kFragmentSource ? kSrcFragment
                           : w == kLightingSource ? kSrcLighting
                           : w == kGeometrySource ? kSrcGeometry
                           : w == kEmpty          ? nullptr
                                                  : LibraryText(w);
    // Compares pointers, not characters: the program must hand out the library texts, its own
    // prefix and the caller's sources themselves, not copies. For kEmpty the slot exists and its
    // text is null.
    EXPECT_EQ(pieces[i].text, expected) << what << ": piece " << i << " should be " << w;
  }
}

// A source takes the place of the library's main, so the phong vertex list ends in kVertexSource
// instead of 5 and 6 when unshaded. A lighting source goes into the phong fragment stage after
// piece 9, but into the gouraud vertex stage after piece 5. Unshaded programs leave it out even
// when one is given.
TEST_F(CustomPrefixTest, StageListsPerBaseShader) {
  struct Case {
    const char* what;
    int32_t base;
    uint32_t flags;
    bool vertex, fragment, lighting, geometry;
    // Expected pieces of the vertex, geometry and fragment stages, in the order they are joined.
    // An empty g means that no geometry stage is linked, which the last check of the loop uses as
    // well.
    std::vector<int> v, g, f;
  } cases[] = {
      {"phong, shaded, standard geometry", 4, 0x100, false, false, false, false, {0, 1, 2, 3, 4, 5, 6}, {0, 13},
       {0, 1, 7, 3, 8, 5, 9, 10, 11, 12}},
      {"phong, shaded, lighting source", 4, 0x400100, false, false, true, false, {0, 1, 2, 3, 4, 5, 6}, {},
       {0, 1, 7, 3, 8, 5, 9, kLightingSource, 10, 11, 12}},
      {"phong unshaded with sources", 4, 0x400000, true, true, true, false, {0, 1, 2, 3, 4, kVertexSource}, {},
       {0, 1, 7, 3, 8, 11, kFragmentSource}},
      {"phong with its own geometry", 4, 0x200100, false, false, false, true, {0, 1, 2, 3, 4, 5, 6},
       {0, kGeometrySource}, {0, 1, 7, 3, 8, 5, 9, 10, 11, 12}},
      {"gouraud, shaded, lighting source", 2, 0x100, false, false, true, false,
       {0, 2, 3, 5, kLightingSource, 10, 4, 14}, {}, {0, 7, 3, 8, 11, 5, 9, 15}},
      {"gouraud with sources", 2, 0x100, true, true, false, false, {0, 2, 3, 5, 10, 4, kVertexSource}, {},
       {0, 7, 3, 8, 11, kEmpty, kEmpty, kFragmentSource}},
      {"gouraud unshaded", 2, 0, false, false, true, false, {0, 2, 3, 4, 14}, {}, {0, 7, 3, 8, 11, 5, 9, 15}},
      {"non-shading", 0, 0x600, false, false, false, false, {0, 2, 3, 4, 14}, {}, {0, 7, 3, 8, 11, 5, 9, 15}},
      {"non-shading with sources and geometry", 0, 0x200600, true, true, false, true, {0, 2, 3, 4, kVertexSource},
       {0, kGeometrySource}, {0, 7, 3, 8, 11, kFragmentSource}},
      {"nothing, shaded", 1, 0x100, false, true, false, false, {0, 2, 3, 4, 14}, {}, {0, 7, 3, 8, 11, kFragmentSource}},
  };
  for (const Case& c : cases) {
    Description d = Plain(c.flags, c.base);
    if (c.vertex) d.vertex.text = kSrcVertex;
    if (c.fragment) d.fragment.text = kSrcFragment;
    if (c.lighting) d.lighting.text = kSrcLighting;
    if (c.geometry) d.geometry.text = kSrcGeometry;
    MGLOpenGLCustomShader program(nullptr);
    // Stops the test on failure, because the piece lists of a program that was not prepared say
    // nothing.
    ASSERT_TRUE(program.PrepareProgram(d, ModernFacts())) << c.what;
    uint32_t n = 0;
    const Piece* v = program.GetVertexPieces(&n);
    ExpectList(v, n, c.v, program.GetVertexPrefix(), c.what);
    const Piece* g = program.GetGeometryPieces(&n);
    // The geometry list is checked against the vertex prefix, since the two stages share it. For
    // rows with an empty g the call must set n to 0, as n still holds the vertex count from
    // before.
    ExpectList(g, n, c.g, program.GetVertexPrefix(), c.what);
    const Piece* f = program.GetFragmentPieces(&n);
    ExpectList(f, n, c.f, program.GetFragmentPrefix(), c.what);
    const std::string vp = program.GetVertexPrefix(), fp = program.GetFragmentPrefix();
    // Every shading-less base disables shading once, shaded or not.
    if (c.base != 4 && c.base != 2) {
      // The last table row is the telling one: base 1 with the shading flag set still gets exactly
      // one disabling line per stage.
      EXPECT_EQ(Count(vp, "#define _DISABLE_SHADING 1\r\n"), 1u) << c.what;
      EXPECT_EQ(Count(fp, "#define _DISABLE_SHADING 1\r\n"), 1u) << c.what;
    }
    EXPECT_EQ(Count(vp, "_LINK_GEOMETRY_SHADER"), c.g.empty() ? 0u : 1u) << c.what;
  }
}

TEST_F(CustomPrefixTest, RefusalsChangeNothing) {
  MGLOpenGLCustomShader program(nullptr);
  // A copy of the text, so that a prefix changed in place is noticed; keeping the pointer would
  // compare the buffer with itself.
  const std::string before = program.GetVertexPrefix();
  struct Case {
    const char* what;
    Description d;
    Facts f;
  } cases[] = {
      {"compute", Plain(), ModernFacts()}, {"not glsl", Plain(), ModernFacts()},
      {"no multitexture", Plain(), ModernFacts()}, {"no buffer objects", Plain(), ModernFacts()},
      {"no shader programs", Plain(), ModernFacts()},
  };
  // Each row starts from input that would be accepted and breaks one thing, so a refusal can be
  // traced to a single cause.
  cases[0].d.programType = 1;
  cases[1].d.language = 0;
  cases[2].f.multitexture = false;
  cases[3].f.bufferObjects = false;
  cases[4].f.shaderPrograms = false;
  // One program serves all rows, so state left behind by a refused call would also show up in the
  // rows after it.
  for (const Case& c : cases) {
    EXPECT_FALSE(program.PrepareProgram(c.d, c.f)) << c.what;
    // Refusal has to come before the context is needed, since this program has none. The result -1
    // differs from the 1 that another test expects when facts are given off the context's thread.
    EXPECT_EQ(program.BuildProgram(&c.d, c.f, nullptr), -1) << c.what;
    EXPECT_EQ(program.GetVertexPrefix(), before) << c.what;
    EXPECT_EQ(program.GetProgram(), 0u) << c.what;
  }
  EXPECT_EQ(program.BuildProgram(nullptr, ModernFacts(), nullptr), -1);
}

// A negative version gives 100, while 0 means a derived one, here 150. INT32_MAX is cut to the 450
// of the context. A shadow limit of -1 counts as no limit and gives 12, where 0 would disable
// shadow mapping.
TEST_F(CustomPrefixTest, ExtremeWordsStayBounded) {
  struct Case {
    const char* what;
    int32_t version, targets, bones, shadows;
    int32_t drawBuffers, attributes;
    const char* line;
    uint32_t shadowCount;
  } cases[] = {
      {"negative version", -5, 1, 16, 1, 8, 16, "#version 100\r\n", 1},
      {"huge version", INT32_MAX, 1, 16, 1, 8, 16, "#version 450\r\n", 1},
      {"huge targets", 0, INT32_MAX, 16, 1, 8, 16, "#version 150\r\n", 1},
      {"negative targets", 0, INT32_MIN, 16, 1, 8, 16, "#version 150\r\n", 1},
      {"negative limits", 0, 1, -1, -1, 8, 16, "#version 150\r\n", 12},
      {"no draw buffers, no attributes", 0, 4, 16, 2, 0, -7, "#version 150\r\n", 2},
      {"huge counts from the driver", 0, 4, 16, 2, INT32_MAX, INT32_MAX, "#version 150\r\n", 2},
  };
  for (const Case& c : cases) {
    Description d = Plain(0xB00, 4);
    d.version = c.version;
    d.renderTargets = c.targets;
    d.boneLimit = c.bones;
    d.shadowMapLimit = c.shadows;
    Facts f = ModernFacts();
    f.maxDrawBuffers = c.drawBuffers;
    f.maxVertexAttributes = c.attributes;
    MGLOpenGLCustomShader program(nullptr);
    const Prefixes p = Assemble(d, f, &program);
    EXPECT_EQ(p.vertex.substr(0, std::strlen(c.line)), c.line) << c.what;
    EXPECT_EQ(program.GetShadowMapCount(), c.shadowCount) << c.what;
    // The comparison is unsigned, so a bone limit of -1 that passed through unchanged would appear
    // as a huge number and fail here.
    EXPECT_LE(program.GetMaxBone(), 16u) << c.what;
    EXPECT_LE(Count(p.fragment, "fr_FragData"), 1u) << c.what;
    const size_t at = p.fragment.find("fr_FragData[");
    if (at != std::string::npos) {
      // "fr_FragData[" has 12 characters, so the number starts at at + 12 and the parse stops at
      // the closing bracket. With 0 draw buffers a positive count fails, so that row effectively
      // demands that no output array is declared.
      EXPECT_LE(std::stoll(p.fragment.substr(at + 12)), int64_t{c.drawBuffers}) << c.what;
    }
  }
}

// Walks the whole chain of runtime classes from the custom program to the root object. Each must
// be recognised as a kind of it, and the cast must give back the object's own address.
TEST_F(CustomPrefixTest, KindTests) {
  MGLOpenGLCustomShader custom(nullptr);
  EXPECT_STREQ(custom.GetClassName(), "MirelGL::MGLOpenGLCustomShader");
  for (const ZSLRuntimeClass* rc :
       {&MGLOpenGLCustomShader::m_RuntimeClass, &MGLOpenGLDefaultShader::m_RuntimeClass,
        &MGLOpenGLShaderProgram::m_RuntimeClass, &S3DCustomShader::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
        &ZSLObject::m_RuntimeClass}) {
    EXPECT_TRUE(custom.IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(custom.DynamicCast(rc), static_cast<ZSLObject*>(&custom)) << rc->m_pszClassName;
  }
  // The opposite direction: a base program must not pass as a custom one, and the cast reports
  // that with null.
  MGLOpenGLDefaultShader plain(nullptr);
  EXPECT_FALSE(plain.IsKindOf(&MGLOpenGLCustomShader::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<MGLOpenGLCustomShader>(&plain), nullptr);
}

// ---- On llvmpipe ----

constexpr const char* kUserVertex = R"GLSL(
void main() {
  gl_Position = utilDefaultVertex();
  utilDefaultVertexGouraud();
}
)GLSL";

// Calls library helpers so that a missing one breaks the build. The luminous and normal samples
// are multiplied by 0.0, which leaves finite colours unchanged while the calls still have to
// compile.
constexpr const char* kUserFragment = R"GLSL(
void main() {
  vec3 emission;
  vec4 c = utilCustomShader(emission);
  c.rgb += utilTextureLuminous(vec2(0.0)).rgb * 0.0 + utilTextureNormal(vec2(0.0)) * 0.0;
  c.a *= utilTextureAlpha(vec2(0.0));
  write_frag2(c, vec4(emission, c.a));
}
)GLSL";

// Holds a function and no main, because this text is placed between library pieces and the stage's
// own main comes later; a second one would not compile.
constexpr const char* kUserLighting = R"GLSL(
vec3 userTint(vec3 c) { return c * 0.5; }
)GLSL";

// Passes each triangle on; the vertex stage's outputs are renamed for it.
constexpr const char* kUserGeometry = R"GLSL(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 g_vPosition[];
in vec3 g_vNormal[];
in vec2 g_vTextureCoord[];
in vec4 g_vVertexMulColor[];
in vec4 g_vVertexAddColor[];
out vec4 v_vPosition;
out vec3 v_vNormal;
out vec2 v_vTextureCoord;
out vec4 v_vVertexMulColor;
out vec4 v_vVertexAddColor;
#ifdef _ENABLE_EXTEND_ATTR_
in vec4 g_vExAttrElement0[];
out vec4 v_vExAttrElement0;
#endif
void main() {
  for (int k = 0; k < 3; ++k) {
    gl_Position = gl_in[k].gl_Position;
    v_vPosition = g_vPosition[k];
    v_vNormal = g_vNormal[k];
    v_vTextureCoord = g_vTextureCoord[k];
    v_vVertexMulColor = g_vVertexMulColor[k];
    v_vVertexAddColor = g_vVertexAddColor[k];
#ifdef _ENABLE_EXTEND_ATTR_
    v_vExAttrElement0 = g_vExAttrElement0[k];
#endif
    EmitVertex();
  }
  EndPrimitive();
}
)GLSL";

// The phong stages read texture axes too.
constexpr const char* kUserPhongGeometry = R"GLSL(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 g_vPosition[];
in vec3 g_vNormal[];
in vec2 g_vTextureCoord[];
in vec4 g_vVertexMulColor[];
in vec4 g_vVertexAddColor[];
out vec4 v_vPosition;
out vec3 v_vNormal;
out vec3 v_vTextureAxisX;
out vec3 v_vTextureAxisY;
out vec2 v_vTextureCoord;
out vec4 v_vVertexMulColor;
out vec4 v_vVertexAddColor;
#ifdef _ENABLE_EXTEND_ATTR_
in vec4 g_vExAttrElement0[];
out vec4 v_vExAttrElement0;
#endif
void main() {
  for (int k = 0; k < 3; ++k) {
    gl_Position = gl_in[k].gl_Position;
    v_vPosition = g_vPosition[k];
    v_vNormal = g_vNormal[k];
    v_vTextureAxisX = vec3(1.0, 0.0, 0.0);
    v_vTextureAxisY = vec3(0.0, 1.0, 0.0);
    v_vTextureCoord = g_vTextureCoord[k];
    v_vVertexMulColor = g_vVertexMulColor[k];
    v_vVertexAddColor = g_vVertexAddColor[k];
#ifdef _ENABLE_EXTEND_ATTR_
    v_vExAttrElement0 = g_vExAttrElement0[k];
#endif
    EmitVertex();
  }
  EndPrimitive();
}
)GLSL";

class CustomProgramGlTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // Options are reset before the device starts and again after it has ended, so no test sees
    // what another has set.
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
  }
  void TearDown() override {
    // Runs for every test, registered or not, so a test that stops halfway leaves no makers behind
    // for the next one.
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
};

TEST_F(CustomProgramGlTest, DescriptionsBuildAndLink) {
  struct Case {
    const char* what;
    Description d;
  };
  // Cases hold their description by value, so the records below can be changed and pushed again.
  // Each phong or gouraud variant builds on the previous one and keeps the sources already set.
  std::vector<Case> cases;
  Description effect;
  MGLOpenGLGaussianBlurShader::Describe(&effect);
  cases.push_back({"gaussian blur", effect});
  MGLOpenGLGaussianRadialBlurShader::Describe(&effect);
  cases.push_back({"radial blur", effect});
  MGLOpenGLDepthBlenderShader::Describe(&effect);
  cases.push_back({"depth blender", effect});
  MGLOpenGLDrawWithDepthShader::Describe(&effect);
  cases.push_back({"draw with depth", effect});
  Description phong = Plain(0x1901 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20, 4);
  phong.shadowMapLimit = 4;
  phong.boneLimit = 8;
  cases.push_back({"phong, library stages", phong});
  phong.vertex.text = kUserVertex;
  phong.fragment.text = kUserFragment;
  phong.lighting.text = kUserLighting;
  cases.push_back({"phong with user stages", phong});
  // A copy, so it also carries the user's vertex, fragment and lighting sources. Flag 0x200000
  // goes together with the geometry text, as in the stage list test.
  Description phongGeometry = phong;
  phongGeometry.featureFlags |= 0x200000;
  phongGeometry.geometry.text = kUserPhongGeometry;
  cases.push_back({"phong with its own geometry stage", phongGeometry});
  Description gouraud = Plain(0x1100, 2);
  gouraud.lighting.text = kUserLighting;
  cases.push_back({"gouraud, library stages", gouraud});
  gouraud.fragment.text = kUserFragment;
  cases.push_back({"gouraud with a fragment source", gouraud});
  Description plain = Plain(0x600, 0);
  plain.fragment.text = kUserFragment;
  cases.push_back({"non-shading with a fragment source", plain});
  Description geometry = Plain(0x200600, 0);
  geometry.geometry.text = kUserGeometry;
  cases.push_back({"non-shading with a geometry source", geometry});
  // Sources that do not compile: the compiler's error, nothing linked.
  static const uint8_t kGarbage[8] = {0xFF, 0x00, 0x13, 0x37, 0xFF, 0xFF, 0x01, 0x02};
  // This source goes through the assembly without trouble and fails only in the GLSL compiler,
  // unlike the descriptions refused in RefusalsChangeNothing.
  Description broken = Plain(0x600, 0);
  broken.fragment.text = "void main() { this is not GLSL }\n";
  Description compressed = Plain(0x600, 0);
  compressed.fragment.compressed = kGarbage;
  compressed.fragment.compressedLength = sizeof kGarbage;
  for (const Description* d : {&broken, &compressed}) {
    auto* program = new MGLOpenGLCustomShader(m_context);
    {
      // The inner block ends this guard right after the compile, so it does not cover the checks
      // and the deletion that follow.
      platform::LibraryStartupLeaks mesaCompile;
      EXPECT_NE(m_context->CompileCustomShader(program, d, nullptr), 0);
    }
    EXPECT_EQ(program->GetAttributeLocation(0), -1) << "the after-link steps did not run";
    // Programs are deleted on the device thread, because deleting GL objects needs the context to
    // be current. The raw pointer allows that; an owner in this scope would delete on the test's
    // thread.
    OnDevice([&] { delete program; });
  }
  for (const Case& c : cases) {
    auto* program = new MGLOpenGLCustomShader(m_context);
    // Starts as a failure value, so the checks below cannot pass without a real result.
    int32_t result = 1;
    {
      platform::LibraryStartupLeaks mesaCompile;
      result = m_context->CompileCustomShader(program, &c.d, nullptr);
    }
    EXPECT_EQ(result, 0) << c.what << "\n" << Log(program);
    // The lookups are checked just after a successful build; otherwise one compile error would be
    // reported three times.
    if (result == 0) {
      EXPECT_NE(program->GetProgram(), 0u) << c.what;
      EXPECT_GE(program->GetAttributeLocation(0), 0) << c.what << ": the library's lookups ran";
    }
    OnDevice([&] { delete program; });
  }
}

TEST_F(CustomProgramGlTest, BuildFromAnotherThreadGoesThroughTheContext) {
  Description d;
  MGLOpenGLGaussianBlurShader::Describe(&d);
  auto* posted = new MGLOpenGLCustomShader(m_context);
  {
    platform::LibraryStartupLeaks mesaCompile;
    // The overload without facts may be called from the test's thread and returns the finished
    // result, so the program can be checked right away.
    EXPECT_EQ(posted->BuildProgram(&d, nullptr), 0) << Log(posted);
  }
  EXPECT_NE(posted->GetProgram(), 0u);
  // Chosen facts off the context's thread: assembled, not compiled.
  auto* refused = new MGLOpenGLCustomShader(m_context);
  // Returns 1, not the -1 of a refused description: the input is fine, but there is no current
  // context here to compile with.
  EXPECT_EQ(refused->BuildProgram(&d, ModernFacts(), nullptr), 1);
  EXPECT_EQ(refused->GetProgram(), 0u);
  OnDevice([&] {
    delete posted;
    delete refused;
  });
}

TEST_F(CustomProgramGlTest, ContextMakesCustomAndComputeShaders) {
  // CreateCustomShader depends on this registration; once it is withdrawn at the end of the test,
  // the same call returns null.
  RegisterOpenGLProgramMakers();
  std::unique_ptr<S3DCustomShader> custom(m_context->CreateCustomShader(0));
  std::unique_ptr<S3DCustomShader> compute(m_context->CreateCustomShader(1));
  EXPECT_NE(zsl_cast<MGLOpenGLCustomShader>(custom.get()), nullptr);
  EXPECT_NE(zsl_cast<MGLOpenGLComputeShader>(compute.get()), nullptr);
  // A compute description handed to a custom program, and the reverse.
  Description d = Plain();
  d.programType = 1;
  // The kind of program and the description's programType must agree. Through the context a
  // mismatch gives 1, whereas BuildProgram called directly with a compute description gives -1.
  EXPECT_EQ(m_context->CompileCustomShader(custom.get(), &d, nullptr), 1);
  d.programType = 0;
  EXPECT_EQ(m_context->CompileCustomShader(compute.get(), &d, nullptr), 1);
  OnDevice([&] {
    // Emptied here because the unique_ptrs would otherwise delete the programs on the test's
    // thread at the end of the scope.
    custom.reset();
    compute.reset();
  });
  RegisterOpenGLProgramMakers(false);
  EXPECT_EQ(m_context->CreateCustomShader(0), nullptr);
}

TEST_F(CustomProgramGlTest, BinaryRestoresLimits) {
  bool binaries = false;
  // The flag is read on the device thread and used on the next line, so this relies on OnDevice
  // returning only after the lambda has run.
  OnDevice([&] { binaries = m_context->m_bProgramBinary; });
  if (!binaries) GTEST_SKIP() << "no program binaries";
  Description d = Plain(0x1B01, 4);
  d.boneLimit = 4;
  d.shadowMapLimit = 5;
  auto* built = new MGLOpenGLCustomShader(m_context);
  ASSERT_EQ(m_context->CompileCustomShader(built, &d, nullptr), 0) << Log(built);
  S3DShaderBinary binary;
  ASSERT_EQ(m_context->StoreCustomShaderBinary(&binary, built), 0);
  // The fallback of -1 cannot equal a real limit, so a missing attribute fails the comparison
  // instead of passing unnoticed.
  EXPECT_EQ(binary.GetIntegerAttribute(u"max_bone", -1), int64_t{built->GetMaxBone()});
  EXPECT_EQ(binary.GetIntegerAttribute(u"shadowmapping", -1), 5);
  auto* loaded = new MGLOpenGLCustomShader(m_context);
  EXPECT_EQ(m_context->LoadCustomShader(loaded, &binary, nullptr), 0);
  // These values describe the assembled sources, which a program loaded from a binary does not
  // have, so they must come back from the stored attributes.
  EXPECT_EQ(loaded->GetMaxBone(), built->GetMaxBone());
  EXPECT_EQ(loaded->GetShadowMapCount(), 5u);
  EXPECT_EQ(loaded->GetMaxLight(), built->GetMaxLight());
  EXPECT_EQ(loaded->IsMorphing(), built->IsMorphing());
  EXPECT_EQ(loaded->IsInstancing(), built->IsInstancing());
  // Compares whether each uniform was found, not its number, so the test does not depend on both
  // programs using equal locations.
  for (uint32_t i = 0; i < MGLOpenGLDefaultShader::kUniformCount; ++i)
    EXPECT_EQ(loaded->GetUniformLocation(i) >= 0, built->GetUniformLocation(i) >= 0) << i;
  // A record without "morphing" and "instancing" turns both on.
  S3DShaderBinary bare;
  // Takes over the program data but not the attributes; max_bone is then the one attribute set.
  // The values checked below are therefore the loader's defaults: 8 lights and 12 shadow maps,
  // although the stored program was built for 5.
  bare.header = binary.header;
  bare.data = binary.data;
  bare.SetIntegerAttribute(u"max_bone", 4);
  auto* defaults = new MGLOpenGLCustomShader(m_context);
  EXPECT_EQ(m_context->LoadCustomShader(defaults, &bare, nullptr), 0);
  EXPECT_TRUE(defaults->IsMorphing());
  EXPECT_TRUE(defaults->IsInstancing());
  EXPECT_EQ(defaults->GetMaxLight(), 8);
  EXPECT_EQ(defaults->GetShadowMapCount(), 12u);
  OnDevice([&] {
    delete built;
    delete loaded;
    delete defaults;
  });
}

}  // namespace
