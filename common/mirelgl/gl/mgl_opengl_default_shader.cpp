/*
 * Turns option switches and context capabilities into the "#version" and "#define" text that
 * configures the shared GLSL pieces, then compiles, links or loads the three default programs.
 * CreateShader runs PreparePrefix, which settles the limits and writes their lines, then
 * CompileKind, which puts the prefix before each stage's pieces; if that fails, it retries with
 * fewer bones and no morphing. The limit members must match the lines written, because the
 * binary's attributes are taken from them. Once linked or loaded, the locations are looked up, and
 * the matrix setters upload through them only while the program is current.
 */
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace gl = platform::gl;
using namespace default_glsl;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLDefaultShader, "MirelGL::MGLOpenGLDefaultShader")

const char* const MGLOpenGLDefaultShader::kAttributeNames[kAttributeCount] = {
    "a_vVertexPosition",      "a_vVertexNormal",         "a_vVertexMappingX",         "a_vVertexMappingY",
    "a_vTextureCoord",        "a_vVertexMulColor",       "a_vVertexAddColor",         "a_vMorphPosition",
    "a_vMorphNormal",         "a_vMorphMappingX",        "a_vMorphMappingY",          "a_vMorphTextureCoord",
    "a_vMorphMulColor",       "a_vMorphAddColor",        "a_vVertexBoneWeight0",      "a_vVertexBoneWeight4",
    "a_vVertexBoneWeight8",   "a_vVertexBoneWeight12",   "a_matInstancingModelView0", "a_matInstancingModelView1",
    "a_matInstancingModelView2", "a_vInstancingMulColor", "a_vInstancingAddColor",
};

// Names and positions come from one list macro. Constants such as u_mat4ModelView index
// m_uniformLocations, which LookUpLocations fills in this order, so entries are to be added to the
// list and not here.
#define MGL_DEFAULT_UNIFORM_NAME(name) #name,
const char* const MGLOpenGLDefaultShader::kUniformNames[kUniformCount] = {
    MGL_DEFAULT_SHADER_UNIFORMS(MGL_DEFAULT_UNIFORM_NAME)};
#undef MGL_DEFAULT_UNIFORM_NAME

namespace {

// Pieces per stage and kind (the prefix record comes first).
constexpr Piece kPhongVertex[] = {phongSwitch, vertexHeader, commonBlock, vertexBlock, phongVertexMain};
// The geometry stage is compiled only when PreparePrefix has set m_linkGeometry.
constexpr Piece kPhongGeometry[] = {geometryStage};
constexpr Piece kPhongFragment[] = {phongSwitch,  fragmentHeader, commonBlock, textureBlock,
                                    lightingBlock, shadowBlock,    effectBlock, phongFragmentMain};
// The effect block comes before the vertex block, so the gouraud vertex
// stage lights its vertices.
constexpr Piece kGouraudVertex[] = {vertexHeader, commonBlock, lightingBlock, effectBlock, vertexBlock,
                                    gouraudVertexMain};
// The gouraud kind has no phongSwitch piece in either stage, and no effect block here because its
// vertex stage carries it.
constexpr Piece kGouraudFragment[] = {fragmentHeader, commonBlock, textureBlock, lightingBlock, shadowBlock,
                                      gouraudFragmentMain};
constexpr Piece kNonShadingVertex[] = {vertexHeader, commonBlock, vertexBlock, gouraudVertexMain};
constexpr Piece kNonShadingFragment[] = {fragmentHeader, commonBlock, textureBlock, gouraudFragmentMain};

// The retry ladder: bone counts, each with morphing off.
constexpr uint32_t kLadder[] = {8, 4, 0};

// Writes N + 1 pieces, the prefix at index 0, so out needs room for one more than the list. The
// longest lists are phong fragment with 9 and gouraud vertex with 7, against arrays of 10 and 8 in
// CompileKind. Each record is cleared first, so only the text is set.
template <size_t N>
uint32_t FillPieces(MGLOpenGLShaderProgram::SourcePiece* out, const char* prefix, const Piece (&pieces)[N]) {
  out[0] = {};
  out[0].text = prefix;
  for (size_t i = 0; i < N; ++i) {
    out[i + 1] = {};
    out[i + 1].text = kPieces[pieces[i]];
  }
  return static_cast<uint32_t>(N + 1);
}

// Puts a NUL behind the text without counting it: the next append starts at the old length and
// overwrites it, so this has to be the last step after each change.
void Terminate(MSystem::SArray<char>& text) {
  const uint32_t n = text.GetLength();
  text.Add('\0');
  text.SetLength(n);
}

}  // namespace

namespace {
// Gives each program object a number of its own. Relaxed order is enough, because only uniqueness
// counts and no other data is published through it.
std::atomic<uint64_t> g_nextShaderSerial{1};
}  // namespace

MGLOpenGLDefaultShader::MGLOpenGLDefaultShader(MGLOpenGLContext* context)
    : MGLOpenGLShaderProgram(context), m_serial(g_nextShaderSerial.fetch_add(1, std::memory_order_relaxed)) {
  // -1 is GL's answer for a name the program lacks, so before a build each location reads as
  // absent. The empty prefixes are terminated as well, which makes GetData() a valid C string from
  // the start.
  for (int32_t& location : m_attributes) location = -1;
  for (int32_t& location : m_uniformLocations) location = -1;
  for (int32_t& light : m_shadowLights) light = -1;
  Terminate(m_prefixV);
  Terminate(m_prefixF);
}

MGLOpenGLDefaultShader::~MGLOpenGLDefaultShader() = default;

MGLOpenGLDefaultShader::Capabilities MGLOpenGLDefaultShader::CapabilitiesOf(const MGLOpenGLContext* context) {
  Capabilities caps;
  caps.multitexture = g_glHasMultitexture;
  caps.bufferObjects = g_glHasBufferObjects;
  caps.shaderPrograms = g_glHasShaderPrograms;
  caps.instancing = g_glHasInstancing;
  // Without a context only the four loader flags are filled in.
  if (!context) return caps;
  caps.multiVariantDraw = context->m_bMultiVariantDraw;
  caps.geometryShader = context->m_bGeometryShader;
  caps.multipleRenderTargets = context->m_bMultipleRenderTargets;
  caps.floatTexture = context->m_bFloatTexture;
  caps.computeShader = context->m_bComputeShader;
  caps.cubeMap = context->m_bCubeMap;
  caps.versionMajor = context->GetVersionMajor();
  caps.maxDrawBuffers = context->m_maxDrawBuffers;
  caps.maxVertexAttributes = context->m_maxVertexAttributes;
  return caps;
}

// ---- Text ----

void MGLOpenGLDefaultShader::AppendText(MSystem::SArray<char>& text, const char* s) {
  // Copies the characters without the NUL, so the text is no C string until Terminate has run. s
  // must not be null.
  const uint32_t n = static_cast<uint32_t>(std::strlen(s));
  const uint32_t at = text.GetLength();
  text.SetLength(at + n);
  std::memcpy(text.GetData() + at, s, n);
}

// The name _DISABLE_MORPHING, for example, becomes the line "#define _DISABLE_MORPHING 1" with a
// CR LF end.
void MGLOpenGLDefaultShader::AppendSwitch(MSystem::SArray<char>& text, const char* name) {
  AppendText(text, "#define ");
  AppendText(text, name);
  AppendText(text, " 1\r\n");
}

// Puts the prefixes together from three separate texts, because the version is settled late, in
// steps 7, 9 and 11, while GLSL wants "#version" ahead of the defines. It starts from length 0, so
// the retry ladder can call it again after changing m_switches. Pointers taken from the old
// prefixes are no longer good afterwards.
void MGLOpenGLDefaultShader::RebuildPrefixes() {
  m_prefixV.SetLength(0);
  for (MSystem::SArray<char>* text : {&m_versionLine, &m_switches}) {
    const uint32_t at = m_prefixV.GetLength();
    m_prefixV.SetLength(at + text->GetLength());
    if (text->GetLength()) std::memcpy(m_prefixV.GetData() + at, text->GetData(), text->GetLength());
  }
  // Non-shading programs switch the lighting off last.
  if (m_kind == kindNonShading) AppendSwitch(m_prefixV, "_DISABLE_SHADING");
  // The fragment prefix is the finished vertex prefix plus the output declaration, so both stages
  // see the same switches.
  m_prefixF = m_prefixV;
  const uint32_t at = m_prefixF.GetLength();
  m_prefixF.SetLength(at + m_fragmentOnly.GetLength());
  if (m_fragmentOnly.GetLength()) std::memcpy(m_prefixF.GetData() + at, m_fragmentOnly.GetData(), m_fragmentOnly.GetLength());
  Terminate(m_prefixV);
  Terminate(m_prefixF);
}

// ---- Switch logic ----

void MGLOpenGLDefaultShader::LimitBonePalette(MSystem::SArray<char>& text, uint32_t limit) {
  // In this mode the palette is fixed at 4 whatever the limit is, and no line is written for it.
  if (m_vertexTexture) {
    m_maxBone = 4;
    return;
  }
  struct Step {
    uint32_t upTo;
    uint32_t palette;
    const char* name;
  };
  // The limit is rounded up to the next step. 6 passes the first two steps and stops at 8, so the
  // palette becomes 8; 13 or more passes all of them and changes nothing.
  static constexpr Step kSteps[] = {{0, 0, "_DISABLE_BONE_OVER_0"},
                                    {4, 4, "_DISABLE_BONE_OVER_4"},
                                    {8, 8, "_DISABLE_BONE_OVER_8"},
                                    {12, 12, "_DISABLE_BONE_OVER_12"}};
  for (const Step& step : kSteps) {
    if (limit > step.upTo) continue;
    // A step only narrows. If the palette is already as small, neither the line nor the member
    // changes, which keeps a second call from writing a wider switch after a narrower one.
    if (m_maxBone > step.palette) {
      AppendSwitch(text, step.name);
      m_maxBone = step.palette;
    }
    return;
  }
}

// Drops features until the program's attributes fit into those the context offers, writing a line
// for each cut. It reads m_maxBone, m_instancing, m_morphing and m_vertexTexture, so these must be
// settled before the call, and it leaves them as the program will really use them.
void MGLOpenGLDefaultShader::FitVertexAttributes(MSystem::SArray<char>& text, int32_t attributes) {
  const int32_t a = attributes;
  if (m_vertexTexture) {
    // This mode goes without morphing in either case; it needs at least 10 attributes.
    m_morphing = false;
    if (a >= 10) {
      m_instancing = true;
      AppendSwitch(text, "_ENABLE_INSTANCING");
      AppendSwitch(text, "_ENABLE_VT_INSTANCING");
    } else {
      // With fewer than 10 the mode itself is given up, and bones and instancing go with it.
      // Callers that test m_vertexTexture afterwards see the plain form.
      m_instancing = false;
      m_vertexTexture = false;
      if (m_maxBone > 0) {
        AppendSwitch(text, "_DISABLE_BONE_OVER_0");
        m_maxBone = 0;
      }
      AppendSwitch(text, "_DISABLE_MORPHING");
    }
    return;
  }
  // One attribute carries four bone weights, rounded up: 16 bones take 4, 4 take 1, 0 take none.
  // With everything on, the need is 5 + 4 + 5 + 5 = 19.
  const int32_t bones = static_cast<int32_t>((m_maxBone + 3) / 4);
  int32_t need = 5 + bones + (m_instancing ? 5 : 0) + (m_morphing ? 5 : 0);
  if (a >= need) {
    if (m_instancing) AppendSwitch(text, "_ENABLE_INSTANCING");
    return;
  }
  bool fitted = false;
  if (m_morphing) {
    // Morphing is the first to go. With 16 attributes and everything on, the need falls from 19 to
    // 14, which fits, so all 16 bones and instancing stay.
    m_morphing = false;
    AppendSwitch(text, "_DISABLE_MORPHING");
    need -= 5;
    fitted = a >= need;
  }
  if (!fitted) {
    // Below 10 attributes instancing is given up ahead of the bones; from 10 on the bones are cut
    // instead.
    if (a < 10 && m_instancing) {
      m_instancing = false;
      need -= 5;
    } else {
      // Takes the bones out of the count to see how many the remaining attributes can carry. With
      // 12 attributes and instancing the need is 14 after morphing has gone; without bones it is
      // 10, so k is 4 * (12 - 10) = 8, the palette becomes 8 and the need ends at 12.
      need -= bones;
      // 64-bit: a driver may report any attribute count, negative ones too.
      const int64_t k = 4 * (static_cast<int64_t>(a) - need);
      if (k <= 0) {
        if (m_maxBone > 0) {
          AppendSwitch(text, "_DISABLE_BONE_OVER_0");
          m_maxBone = 0;
        }
      } else if (k <= 4) {
        if (m_maxBone > 4) AppendSwitch(text, "_DISABLE_BONE_OVER_4"), m_maxBone = 4;
      } else if (k <= 8) {
        if (m_maxBone > 8) AppendSwitch(text, "_DISABLE_BONE_OVER_8"), m_maxBone = 8;
      } else if (k <= 12) {
        if (m_maxBone > 12) AppendSwitch(text, "_DISABLE_BONE_OVER_12"), m_maxBone = 12;
      }
      // Counts the bones again with the palette as it stands after the cut, for the last check
      // below.
      need += static_cast<int32_t>((m_maxBone + 3) / 4);
    }
  }
  // The instancing line is written only once the final count fits, so the define and the member
  // say the same.
  if (a < need) {
    m_instancing = false;
  } else if (m_instancing) {
    AppendSwitch(text, "_ENABLE_INSTANCING");
  }
}

// Works through numbered steps whose order matters: the kind decides the features, the features
// the version, and the attribute fit may still switch off the mode that step 11 tests. It returns
// false before changing anything if an entry point group is missing.
bool MGLOpenGLDefaultShader::PreparePrefix(int32_t flags, const Capabilities& caps) {
  // 1.
  if (!caps.multitexture || !caps.bufferObjects || !caps.shaderPrograms) return false;
  // 2.
  m_kind = (flags & 2) ? kindPhong : (flags & 1) ? kindGouraud : kindNonShading;
  // Starts from the full set and only takes away, so an object prepared before carries nothing
  // over from its last limits.
  m_instancing = caps.instancing;
  m_maxLight = 8;
  m_maxBone = 16;
  m_shadowMapCount = 12;
  m_morphing = true;
  m_vertexTexture = caps.multiVariantDraw;
  m_preparedShadowDepth = false;
  m_linkGeometry = false;
  // One light and no shadow maps without shading; step 5 then writes the lines that switch shadow
  // mapping off.
  if (m_kind == kindNonShading) {
    m_maxLight = 1;
    m_shadowMapCount = 0;
  }
  // 3.
  m_versionLine.SetLength(0);
  // The number behind m_versionLine, 0 for none. The later steps compare it and replace the line
  // only with a higher version.
  m_versionLevel = 0;
  m_switches.SetLength(0);
  m_fragmentOnly.SetLength(0);
  MSystem::SArray<char>& text = m_switches;
  // 4.
  if (m_vertexTexture)
    m_maxBone = 4;
  else
    LimitBonePalette(text, g_limitBone < 0 ? 0u : static_cast<uint32_t>(g_limitBone));
  // 5.
  const uint32_t shadowLimit = g_limitShadowmap < 0 ? 0u : static_cast<uint32_t>(g_limitShadowmap);
  // The option can only lower the count, and a negative one counts as 0. With an option of 4 it is
  // 12 to 4 for the shading kinds, while non-shading stays at 0.
  if (m_shadowMapCount > shadowLimit) m_shadowMapCount = shadowLimit;
  if (m_shadowMapCount == 0) AppendSwitch(text, "_DISABLE_SHADOWMAPPING");
  char line[96];
  std::snprintf(line, sizeof line, "#define _LIMIT_SHADOWMAP_COUNT %u\r\n", m_shadowMapCount);
  AppendText(text, line);
  // The member is set along with the switch, so that code outside the shader text can tell which
  // form was compiled.
  if (caps.floatTexture && caps.computeShader) {
    AppendSwitch(text, "_PREPARED_SHADOW_DEPTH_BUFFER");
    m_preparedShadowDepth = true;
  }
  // 6.
  const bool phong = m_kind == kindPhong;
  // Only phong uses normal, height and specular textures, so the other kinds switch them off
  // whatever the options say.
  const bool noNormal = !phong || g_disableNormalMapping;
  const bool noHeight = !phong || g_disableHeightMapping;
  if (noNormal) AppendSwitch(text, "_DISABLE_NORMAL_TEXTURE");
  if (noHeight) AppendSwitch(text, "_DISABLE_HEIGHT_TEXTURE");
  if (!phong || g_disableSpecularMapping) AppendSwitch(text, "_DISABLE_SPECULAR_TEXTURE");
  if (g_disableGlobalAOLightmap) AppendSwitch(text, "_DISABLE_LIGHTMAP_AO_TEXTURE");
  // 7.
  if (noNormal && noHeight) {
    // The axis attribute only serves normal and height textures, so it goes when both are off.
    AppendSwitch(text, "_DISABLE_UV_AXIS_ATTRIBUTE");
  } else if (caps.geometryShader && phong) {
    // Geometry shaders are part of GLSL from 1.50 on, hence this version. The attribute is
    // switched off here as well, and the extra stage is linked in.
    m_versionLine.SetLength(0);
    AppendText(m_versionLine, "#version 150 core\r\n");
    m_versionLevel = 150;
    AppendSwitch(text, "_GLSL_VERSION_130_LATER_");
    AppendSwitch(text, "_DISABLE_UV_AXIS_ATTRIBUTE");
    AppendSwitch(text, "_LINK_GEOMETRY_SHADER");
    m_linkGeometry = true;
  }
  // 8.
  if (g_disableEnvMapping) {
    AppendSwitch(text, "_DISABLE_ENVIRONMENT_MAPPING");
  } else {
    // A missing cube map capability counts like the disabled option.
    if (g_disableEnvCubeMapping || !caps.cubeMap) AppendSwitch(text, "_DISABLE_ENVIRONMENT_CUBMAP");
    if (g_disableEnvSphereMapping) AppendSwitch(text, "_DISABLE_ENVIRONMENT_SPHERE");
    if (g_disableEnvViewportMapping) AppendSwitch(text, "_DISABLE_ENVIRONMENT_VIEWPORT");
    if (g_disableEnvRefraction) AppendSwitch(text, "_DISABLE_REFRACTION_MAPPING");
  }
  // 9.
  if (caps.multipleRenderTargets && caps.versionMajor >= 3) {
    // A 150 line from step 7 stays, and the switch for 130 and later is not written a second time.
    if (m_versionLevel < 130) {
      m_versionLine.SetLength(0);
      AppendText(m_versionLine, "#version 130\r\n");
      m_versionLevel = 130;
      AppendSwitch(text, "_GLSL_VERSION_130_LATER_");
    }
    // At most 6 targets: 8 draw buffers give 6 and 4 give 4, while 1 gives neither the define nor
    // the output array.
    const int32_t n = caps.maxDrawBuffers < 6 ? caps.maxDrawBuffers : 6;
    if (n >= 2) {
      std::snprintf(line, sizeof line, "#define _MULTIPLE_RENDER_TARGET %d\r\n", n);
      AppendText(text, line);
      std::snprintf(line, sizeof line, "out %s vec4 fr_FragData[%d] ;\r\n", "", n);
      AppendText(m_fragmentOnly, line);
    }
  }
  // 10.
  FitVertexAttributes(text, caps.maxVertexAttributes);
  // 11.
  if (m_vertexTexture) {
    // From level 0 this adds the switch for 130 and later; from 130 only the version line is
    // replaced, since step 9 has written the switch; 150 stays as it is.
    if (m_versionLevel < 140) {
      if (m_versionLevel < 130) AppendSwitch(text, "_GLSL_VERSION_130_LATER_");
      m_versionLine.SetLength(0);
      AppendText(m_versionLine, "#version 140\r\n");
      m_versionLevel = 140;
    }
    AppendSwitch(text, "_ENABLE_EXTEND_ATTR_");
  }
  // 12.
  RebuildPrefixes();
  return true;
}

// The records live on the stack and point into m_prefixV and m_prefixF, so the prefixes must be
// rebuilt before this call and left alone during it.
int32_t MGLOpenGLDefaultShader::CompileKind(S3DShaderBuildListener* listener) {
  SourcePiece vertex[8];
  SourcePiece geometry[3];
  SourcePiece fragment[10];
  uint32_t nv = 0, ng = 0, nf = 0;
  const char* v = m_prefixV.GetData();
  const char* f = m_prefixF.GetData();
  switch (m_kind) {
    case kindPhong:
      nv = FillPieces(vertex, v, kPhongVertex);
      // The geometry stage takes the vertex prefix, without the fragment output declaration.
      if (m_linkGeometry) ng = FillPieces(geometry, v, kPhongGeometry);
      nf = FillPieces(fragment, f, kPhongFragment);
      break;
    case kindGouraud:
      nv = FillPieces(vertex, v, kGouraudVertex);
      nf = FillPieces(fragment, f, kGouraudFragment);
      break;
    default:
      nv = FillPieces(vertex, v, kNonShadingVertex);
      nf = FillPieces(fragment, f, kNonShadingFragment);
      break;
  }
  return CompileProgram(vertex, nv, ng ? geometry : nullptr, ng, fragment, nf, listener);
}

int32_t MGLOpenGLDefaultShader::CreateShader(int32_t flags, S3DShaderBuildListener* listener) {
  return CreateShader(flags, CapabilitiesOf(GetContext()), listener);
}

int32_t MGLOpenGLDefaultShader::CreateShader(int32_t flags, const Capabilities& caps,
                                             S3DShaderBuildListener* listener) {
  // Nothing has been compiled at this point, so -1 means that the context cannot run these
  // programs, not that a compile failed.
  if (!PreparePrefix(flags, caps)) return -1;
  // 13.
  int32_t result = CompileKind(listener);
  if (result != 0) {
    // 14: fewer bones, no morphing.
    const MSystem::SArray<char> saved = m_switches;
    // Each rung starts again from the saved switches, so its lines do not pile up on those of the
    // rung before.
    for (uint32_t bones : kLadder) {
      m_switches = saved;
      // Only a rung below the current palette adds a line: with a palette of 4, the rung for 8
      // changes no bone switch, while the rung for 0 does.
      if (bones < m_maxBone) {
        char line[64];
        std::snprintf(line, sizeof line, "#define _DISABLE_BONE_OVER_%u 1\r\n", bones);
        AppendText(m_switches, line);
      }
      if (m_morphing) AppendSwitch(m_switches, "_DISABLE_MORPHING");
      RebuildPrefixes();
      // The failed attempt's GL objects are released before the next compile creates new ones.
      ReleaseObjects();
      result = CompileKind(listener);
      if (result == 0) {
        // The members change only on success, to match the text that was compiled. m_morphing must
        // stay set until then, since each rung tests it to decide on its line.
        if (bones < m_maxBone) m_maxBone = bones;
        m_morphing = false;
        break;
      }
    }
    if (result != 0) return result;
  }
  // 15.
  const uint32_t boneLimit = g_limitBone < 0 ? 0u : static_cast<uint32_t>(g_limitBone);
  // The switches only know steps of four, so the member is cut to the exact option here: with
  // g_limitBone at 6 the program is compiled for 8, but m_maxBone ends at 6.
  if (m_maxBone > boneLimit) m_maxBone = boneLimit;
  LookUpLocations();
  return 0;
}

// Runs after each successful link or load, because locations belong to one linked program. Without
// a program every entry becomes -1.
void MGLOpenGLDefaultShader::LookUpLocations() {
  const uint32_t program = GetProgram();
  for (uint32_t i = 0; i < kAttributeCount; ++i)
    m_attributes[i] = program ? glGetAttribLocation(program, kAttributeNames[i]) : -1;
  // A program may lack a uniform its variant does not use; one that no
  // piece names is a fault of the list, never written by any program.
  static const std::array<bool, kUniformCount> named = [] {
    // Filled once for the whole process, on the first lookup: searching every piece for every
    // uniform is too much work to repeat for each program.
    std::array<bool, kUniformCount> a{};
    for (uint32_t i = 0; i < kUniformCount; ++i) a[i] = IsPieceUniform(kUniformNames[i]);
    return a;
  }();
  for (uint32_t i = 0; i < kUniformCount; ++i) {
    m_uniformLocations[i] = program ? glGetUniformLocation(program, kUniformNames[i]) : -1;
    if (program && m_uniformLocations[i] < 0 && !named[i])
      MSystem::Trace("uniform %s is named by no default shader piece.\n", kUniformNames[i]);
  }
}

// Finds name as a whole identifier, so "u_mat4ModelView" does not match inside
// "u_mat4ModelViewForNormal", where a letter follows. The search then goes on one character
// further. It is a plain text search, so a name that stands only in a GLSL comment counts too.
// Null or empty input gives false.
bool MGLOpenGLDefaultShader::NamesIdentifier(const char* text, const char* name) {
  if (!text || !name || !*name) return false;
  const size_t n = std::strlen(name);
  const auto identifier = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (const char* at = std::strstr(text, name); at; at = std::strstr(at + 1, name))
    if ((at == text || !identifier(at[-1])) && !identifier(at[n])) return true;
  return false;
}

bool MGLOpenGLDefaultShader::IsPieceUniform(const char* name) {
  for (const char* piece : kPieces)
    if (NamesIdentifier(piece, name)) return true;
  return false;
}

int32_t MGLOpenGLDefaultShader::AttributeIndexOf(const char* name) {
  // The null test sits in the loop condition, so a null name falls through to -1.
  for (uint32_t i = 0; name && i < kAttributeCount; ++i)
    if (std::strcmp(kAttributeNames[i], name) == 0) return static_cast<int32_t>(i);
  return -1;
}

int32_t MGLOpenGLDefaultShader::UniformIndexOf(const char* name) {
  for (uint32_t i = 0; name && i < kUniformCount; ++i)
    if (std::strcmp(kUniformNames[i], name) == 0) return static_cast<int32_t>(i);
  return -1;
}

// ---- Binaries ----

int32_t MGLOpenGLDefaultShader::GetProgramBinary(S3DShaderBinary* binary) {
  const int32_t result = MGLOpenGLShaderProgram::GetProgramBinary(binary);
  if (result != 0 || !binary) return result;
  // Stores the limits the program was compiled with, since the binary itself does not tell them;
  // LoadProgramBinary reads the same five names back.
  binary->SetIntegerAttribute(u"max_light", m_maxLight);
  binary->SetIntegerAttribute(u"max_bone", m_maxBone);
  binary->SetIntegerAttribute(u"shadowmapping", m_shadowMapCount);
  binary->SetIntegerAttribute(u"morphing", m_morphing ? 1 : 0);
  binary->SetIntegerAttribute(u"instancing", m_instancing ? 1 : 0);
  return 0;
}

int32_t MGLOpenGLDefaultShader::LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) {
  const int32_t result = MGLOpenGLShaderProgram::LoadProgramBinary(binary, listener);
  if (result != 0) return result;
  // Brings a stored number into unsigned range before it is narrowed: -5 becomes 0 and 70000
  // becomes 65535, which the checks below then cut to 16 or 12. A missing attribute takes the
  // default given in its call.
  const auto clampUnsigned = [](int64_t v) { return v < 0 ? 0u : v > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(v); };
  const int64_t light = binary->GetIntegerAttribute(u"max_light", 8);
  m_maxLight = light < 0 ? 0 : light > 8 ? 8 : static_cast<int32_t>(light);
  m_maxBone = clampUnsigned(binary->GetIntegerAttribute(u"max_bone", 16));
  if (m_maxBone > 16) m_maxBone = 16;
  m_shadowMapCount = clampUnsigned(binary->GetIntegerAttribute(u"shadowmapping", 12));
  if (m_shadowMapCount > 12) m_shadowMapCount = 12;
  m_morphing = binary->GetIntegerAttribute(u"morphing", 1) != 0;
  m_instancing = binary->GetIntegerAttribute(u"instancing", 1) != 0;
  LookUpLocations();
  return 0;
}

// ---- Transforms and texture units ----

namespace {

// Sends the upper left 3x3 part, row by row, with the transpose flag set, because GL expects
// columns otherwise. An absent uniform is skipped.
void UploadNormalMatrix(int32_t location, const S4DFloatMatrix& m) {
  if (location < 0) return;
  const float n[9] = {m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1],
                      m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]};
  glUniformMatrix3fv(location, 1, gl::TRUE, n);
}
}  // namespace

// The matrix is kept in any case, but uploaded only while this program is current, because
// glUniform calls act on the current program and would otherwise write into another one.
void MGLOpenGLDefaultShader::SetPerspectiveView(const S4DFloatMatrix& matrix) {
  m_perspective = matrix;
  MGLOpenGLContext* context = GetContext();
  if (!GetProgram() || !context || context->GetCurrentProgram() != this) return;
  if (m_uniformLocations[u_mat4PerspectiveView] >= 0)
    UploadMatrix(m_uniformLocations[u_mat4PerspectiveView], &matrix.m[0][0]);
  MGLOpenGLContext::CheckGLCall(MGL_UNIFORM_LABEL(glUniformMatrix4fv, u_mat4PerspectiveView));
}

// Only keeps the values; nothing is uploaded here.
void MGLOpenGLDefaultShader::SetViewParameters(float a, float b, float viewScale) {
  m_viewParameters[0] = a;
  m_viewParameters[1] = b;
  m_viewParameters[2] = viewScale;
}

// Uploads the matrix and its 3x3 part for normals together, so positions and normals stay in step.
// invert is not kept like the matrix: it is written, as -1 or 1, only when this call gets as far
// as the upload.
void MGLOpenGLDefaultShader::SetModelView(const S4DFloatMatrix& matrix, bool invert) {
  m_modelView = matrix;
  MGLOpenGLContext* context = GetContext();
  if (!GetProgram() || !context || context->GetCurrentProgram() != this) return;
  if (m_uniformLocations[u_mat4ModelView] >= 0) UploadMatrix(m_uniformLocations[u_mat4ModelView], &matrix.m[0][0]);
  UploadNormalMatrix(m_uniformLocations[u_mat3ModelViewForNormal], matrix);
  MGLOpenGLContext::CheckGLCall(MGL_UNIFORM_LABEL(glUniformMatrix4fv, u_mat4ModelView));
  Write1f(u_fpInverseNormal, invert ? -1.0f : 1.0f);
}

void MGLOpenGLDefaultShader::SetCameraView(const S4DFloatMatrix& matrix) {
  m_camera = matrix;
  MGLOpenGLContext* context = GetContext();
  if (!GetProgram() || !context || context->GetCurrentProgram() != this) return;
  if (m_uniformLocations[u_mat4CameraView] >= 0) UploadMatrix(m_uniformLocations[u_mat4CameraView], &matrix.m[0][0]);
  UploadNormalMatrix(m_uniformLocations[u_mat3CameraViewForNormal], matrix);
  S4DFloatMatrix inverse;
  // The inverse is worked out only once an upload is certain; m_camera keeps the plain matrix.
  inverse.SetInverse(matrix);
  if (m_uniformLocations[u_mat4ICameraView] >= 0) UploadMatrix(m_uniformLocations[u_mat4ICameraView], &inverse.m[0][0]);
  UploadNormalMatrix(m_uniformLocations[u_mat3ICameraViewForNormal], inverse);
  MGLOpenGLContext::CheckGLCall(MGL_UNIFORM_LABEL(glUniformMatrix4fv, u_mat4CameraView));
}

// Units 0, 1 and 4 are left out: index 0 gives 2, 1 gives 3, 2 gives 5 and 31 gives 34. No valid
// index leads to 0, so 0 marks an index out of range.
uint32_t MGLOpenGLDefaultShader::GetTextureUnit(uint32_t index) {
  if (index <= 1) return index + 2;
  if (index <= 31) return index + 3;
  return 0;
}

// Reports the options as a feature word and raw limits, without asking what the context can do.
// With nothing disabled and a light limit of 8 or more, the flags come to 0x1FB3B; a light limit
// below 8 adds 0x400. A null pointer is ignored.
void MGLOpenGLDefaultShader::GetDefaultShaderFeatures(Features* features) {
  if (!features) return;
  struct Bit {
    const bool* disabled;
    uint32_t flag;
  };
  const Bit kBits[] = {{&g_disableEnvMapping, 0x1000},       {&g_disableEnvCubeMapping, 0x4000},
                       {&g_disableEnvSphereMapping, 0x8000}, {&g_disableEnvViewportMapping, 0x10000},
                       {&g_disableEnvRefraction, 0x2000},    {&g_disableNormalMapping, 0x2},
                       {&g_disableHeightMapping, 0x8},       {&g_disableSpecularMapping, 0x10},
                       {&g_disableGlobalAOLightmap, 0x20}};
  uint32_t flags = 0x0B01;
  for (const Bit& bit : kBits)
    if (!*bit.disabled) flags |= bit.flag;
  if (g_limitLight < 8) flags |= 0x400;
  features->flags = flags;
  // The limits are passed on as set, negative ones included; the clamping is done where they are
  // used, as in PreparePrefix.
  features->boneLimit = g_limitBone;
  features->lightLimit = g_limitLight;
  features->shadowMapLimit = g_limitShadowmap;
}

}  // namespace MirelGL
