// The custom program's build: the feature prefix from description and
// context facts, then the library pieces per base shader.
//
// Prefix P: version line, the version-dependent lines, texture, extended-
// attribute, bone, shading, material-texture and attribute-budget lines in
// that order. The fragment prefix is P followed by the fragment-output
// declaration O; geometry linking later adds lines to P that only the
// vertex (and geometry) prefix sees, except for the shading-less bases,
// whose fragment prefix is taken again after them.
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"

#include <cstdio>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using namespace default_glsl;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLCustomShader, "MirelGL::MGLOpenGLCustomShader")

namespace {

using Description = S3DRenderDevice::ProgramDescription;
using Text = MSystem::SArray<char>;

// Feature bits of the description read here.
enum : uint32_t {
  kLuminous = 0x1,
  kNormal = 0x2,
  kAlpha = 0x4,
  kHeight = 0x8,
  kSpecular = 0x10,
  kGlobalAO = 0x20,
  kBaseShader = 0x100,
  kBoneLimit = 0x200,
  kShadowMapLimit = 0x800,
  kEnvironment = 0x1000,
  kRefraction = 0x2000,
  kCubeMap = 0x4000,
  kSphereMap = 0x8000,
  kViewportMap = 0x10000,
  k3D = 0x20000,
  kInstanced = 0x80000,
  kNoMultiShaped = 0x100000,
  kGeometryStage = 0x200000,
  kNoStdGeometry = 0x400000,
  kMultiTarget = 0x800000,
  kExAttrElements = 0x1000000,
  kComputeDepth = 0x2000000,
  kArray = 0x4000000,
};

constexpr int32_t kBasePhong = 4;
constexpr int32_t kBaseGouraud = 2;

// Library texts by the numbers the piece lists use; null for none.
const char* Library(int n) {
  // pieceCount marks the numbers without an entry here, 0 and 11. PrepareProgram picks pieces by
  // bare number, so the order of these sixteen entries must not change: 5 is lightingBlock, 13 is
  // geometryStage, and a moved entry would change the text of each list that uses its number.
  static const Piece kByNumber[16] = {pieceCount,      phongSwitch,    vertexHeader,      commonBlock,
                                      vertexBlock,     lightingBlock,  phongVertexMain,   fragmentHeader,
                                      textureBlock,    shadowBlock,    effectBlock,       pieceCount,
                                      phongFragmentMain, geometryStage, gouraudVertexMain, gouraudFragmentMain};
  // 11 is answered before the table is read, since its text is kCustomShaderHelpers and not one of
  // kPieces.
  if (n == 11) return kCustomShaderHelpers;
  return n > 0 && n < 16 && kByNumber[n] != pieceCount ? kPieces[kByNumber[n]] : nullptr;
}

void Append(Text& text, const char* s) { MGLOpenGLDefaultShader::AppendText(text, s); }
void Switch(Text& text, const char* name) { MGLOpenGLDefaultShader::AppendSwitch(text, name); }

// Writes a, then b if it has any length, then a NUL that is taken out of the length again.
// GetData() then works as a C string for the piece lists, while GetLength() still counts text
// only. Whatever out held is replaced, so a pointer taken from it earlier must not be used
// afterwards.
void Terminated(Text& out, const Text& a, const Text* b) {
  out = a;
  if (b && b->GetLength()) {
    const uint32_t at = out.GetLength();
    out.SetLength(at + b->GetLength());
    std::memcpy(out.GetData() + at, b->GetData(), b->GetLength());
  }
  const uint32_t n = out.GetLength();
  out.Add('\0');
  out.SetLength(n);
}

// Not a GLSL rendering program here.
bool Refuses(const Description& d, const MGLOpenGLCustomShader::ContextFacts& facts) {
  // Covers the missing entry points first, then the description: only programType 0 with language
  // 1 passes. PrepareProgram and BuildProgram both ask here, so they refuse the same input.
  if (!facts.multitexture || !facts.bufferObjects || !facts.shaderPrograms) return true;
  return d.programType != 0 || d.language != 1;
}

// A source counts as given in either form, plain or compressed; a piece list takes the whole
// record, so the form does not matter to the callers.
bool Given(const S3DRenderDevice::SourceText& source) { return source.text || source.compressed; }

// Builds a piece list; "sh" parts are added only with shading.
class PieceList {
 public:
  PieceList(MGLOpenGLShaderProgram::SourcePiece* pieces, uint32_t capacity) : m_pieces(pieces), m_capacity(capacity) {}
  void Text(const char* text) {
    MGLOpenGLShaderProgram::SourcePiece piece;
    piece.text = text;
    Add(piece);
  }
  // A piece past the capacity is dropped without a report, so the kMax constants must cover the
  // longest list. For gouraud vertex that is the prefix, 2, 3, 5, the lighting source, 10, 4 and
  // the main piece, 8 in all; for phong fragment it is 11. Adding a piece to either list means
  // raising its constant.
  void Add(const MGLOpenGLShaderProgram::SourcePiece& piece) {
    if (m_count < m_capacity) m_pieces[m_count++] = piece;
  }
  void Library(int n) { Text(::MirelGL::Library(n)); }
  uint32_t Count() const { return m_count; }

 private:
  MGLOpenGLShaderProgram::SourcePiece* m_pieces;
  uint32_t m_capacity;
  uint32_t m_count = 0;
};

}  // namespace

MGLOpenGLCustomShader::MGLOpenGLCustomShader(MGLOpenGLContext* context) : MGLOpenGLDefaultShader(context) {}

MGLOpenGLCustomShader::~MGLOpenGLCustomShader() = default;

// The loader flags are globals and are read even with no context. The rest then stays at 0 or
// false, so a null context gives a record with no draw buffers, no vertex attributes and no
// geometry stage.
MGLOpenGLCustomShader::ContextFacts MGLOpenGLCustomShader::FactsOf(const MGLOpenGLContext* context) {
  ContextFacts facts;
  facts.multitexture = g_glHasMultitexture;
  facts.bufferObjects = g_glHasBufferObjects;
  facts.shaderPrograms = g_glHasShaderPrograms;
  facts.instancing = g_glHasInstancing;
  if (!context) return facts;
  facts.versionMajor = context->GetVersionMajor();
  facts.versionMinor = context->GetVersionMinor();
  facts.maxDrawBuffers = context->m_maxDrawBuffers;
  facts.maxVertexAttributes = context->m_maxVertexAttributes;
  facts.geometryShader = context->m_bGeometryShader;
  facts.computeShader = context->m_bComputeShader;
  facts.cubeMap = context->m_bCubeMap;
  facts.multiVariantDraw = context->m_bMultiVariantDraw;
  return facts;
}

uint32_t MGLOpenGLCustomShader::SupportedGLSLVersion(uint32_t major, uint32_t minor) {
  return MGLOpenGLContext::GLSLVersionOf(major, minor);
}

// The text grows in p and is copied into m_prefixV and m_prefixF at fixed points, so the place of
// a line in this method decides which stages see it. The refusal comes before the first write to a
// member, which keeps the last assembly whole when false is returned.
bool MGLOpenGLCustomShader::PrepareProgram(const ProgramDescription& d, const ContextFacts& facts) {
  // 1.
  if (Refuses(d, facts)) return false;
  const uint32_t flags = d.featureFlags;
  const bool shading = (flags & kBaseShader) != 0;
  // The kind follows the base shader number alone, while shading follows the kBaseShader bit. The
  // two are independent: a phong base without that bit keeps kindPhong but leaves out the
  // lighting, shadow and effect pieces.
  m_kind = d.baseShader == kBasePhong ? kindPhong : d.baseShader == kBaseGouraud ? kindGouraud : kindNonShading;
  // 2. The extended-attribute flag is the library's vertex-texture mode.
  m_maxLight = 8;
  m_maxBone = 16;
  m_shadowMapCount = 12;
  m_morphing = true;
  m_instancing = false;
  m_vertexTexture = false;
  m_preparedShadowDepth = false;
  m_linkGeometry = false;
  if (facts.multiVariantDraw && !(flags & kNoMultiShaped)) m_instancing = m_vertexTexture = true;
  // 3, 4.
  const int64_t supported = SupportedGLSLVersion(facts.versionMajor, facts.versionMinor);
  // Signed 64-bit, so that a negative version in the description stays negative in the comparison
  // below and ends as 0, not as a huge unsigned number that would select the supported version.
  int64_t required = d.version;
  if (required == 0) {
    if (flags & kGeometryStage) {
      required = 150;
    } else {
      // A description without a version gets the lowest one its features ask for: 140 unless
      // kNoMultiShaped is set, else 130 for several targets or computed depth, else 0, which leads
      // to the "#version 100" line.
      required = !(flags & kNoMultiShaped) ? 140 : (flags & (kMultiTarget | kComputeDepth)) ? 130 : 0;
      // Phong overrides that choice, because its standard geometry stage is linked only from 150
      // on.
      if (d.baseShader == kBasePhong && !(flags & kNoStdGeometry)) required = 150;
    }
  }
  // The context caps the request. With 150 required and 130 supported the program is built as 130,
  // and the geometry stage drops out further down.
  const int64_t version = required < supported ? required : supported;
  m_usedVersion = version < 0 ? 0u : static_cast<uint32_t>(version);
  // 5.
  Text p, o;
  char line[96];
  // m_usedVersion may be 0 here although the line says 100. None of the version-dependent lines
  // below are written on this path, the array extension included.
  if (version <= 100) {
    Append(p, "#version 100\r\n");
  } else {
    // The smaller of wanted and possible targets, raised to 2 where the context has two draw
    // buffers. A description with 0 targets on a context with 8 gives 0, then 2; on a context with
    // 1 it gives 1, and no multiple-target line follows.
    int32_t targets = d.renderTargets < facts.maxDrawBuffers ? d.renderTargets : facts.maxDrawBuffers;
    if (version >= 120 && targets < 2) targets = facts.maxDrawBuffers < 2 ? facts.maxDrawBuffers : 2;
    std::snprintf(line, sizeof line, "#version %u\r\n", m_usedVersion);
    Append(p, line);
    if (flags & kArray) Append(p, "#extension GL_EXT_texture_array : enable\r\n");
    if (version >= 130) {
      Switch(p, "_GLSL_VERSION_130_LATER_");
      if (targets >= 2) {
        std::snprintf(line, sizeof line, "#define _MULTIPLE_RENDER_TARGET %d\r\n", targets);
        Append(p, line);
        std::snprintf(line, sizeof line, "out %s vec4 fr_FragData[%d] ;\r\n", "", targets);
        // Goes to o, not p, so that the output array is declared in the fragment prefix only.
        Append(o, line);
      }
      if (flags & kComputeDepth) Switch(p, "_ENABLE_COMPUTE_DEPTH_");
    }
  }
  // 6.
  bool uvAxisLine = false;
  if (!(flags & kLuminous)) Switch(p, "_DISABLE_LUMINOUS_TEXTURE");
  if (!(flags & kNormal)) {
    Switch(p, "_DISABLE_NORMAL_TEXTURE");
    Switch(p, "_DISABLE_UV_AXIS_ATTRIBUTE");
    // Remembered so that the phong branch, which also switches the axis attribute off for its
    // geometry stage, does not write the same line twice.
    uvAxisLine = true;
  }
  if (!(flags & kAlpha)) Switch(p, "_DISABLE_ALPHA_MAPPING");
  if (!(flags & kHeight)) Switch(p, "_DISABLE_HEIGHT_TEXTURE");
  if (!(flags & kSpecular)) Switch(p, "_DISABLE_SPECULAR_TEXTURE");
  // 7. The extended-attribute line at most once.
  bool extendLine = false;
  if (!(flags & kGlobalAO)) {
    Switch(p, "_DISABLE_LIGHTMAP_AO_TEXTURE");
  } else if (m_vertexTexture) {
    Switch(p, "_ENABLE_EXTEND_ATTR_");
    extendLine = true;
  }
  if (m_vertexTexture && (flags & kExAttrElements) && !extendLine) Switch(p, "_ENABLE_EXTEND_ATTR_");
  // 8. A negative limit reads as a large unsigned one: nothing lowered.
  if (flags & kBoneLimit) LimitBonePalette(p, static_cast<uint32_t>(d.boneLimit));
  // 9.
  bool shadingLine = false;
  // Without shading the shadow count goes to 0 together with its lines, so the member and the text
  // agree. The environment, shadow limit and sub-shader choices are not looked at.
  if (!shading) {
    Switch(p, "_DISABLE_SHADING");
    Switch(p, "_DISABLE_SHADOWMAPPING");
    Append(p, "#define _LIMIT_SHADOWMAP_COUNT 0\r\n");
    m_shadowMapCount = 0;
    shadingLine = true;
  } else {
    if (!(flags & kEnvironment)) {
      Switch(p, "_DISABLE_ENVIRONMENT_MAPPING");
    } else {
      if (!(flags & kRefraction)) Switch(p, "_DISABLE_REFRACTION_MAPPING");
      // The cube map stays on only if the description asks for it and the context can do it.
      if (!(flags & kCubeMap) || !facts.cubeMap) Switch(p, "_DISABLE_ENVIRONMENT_CUBMAP");
      if (!(flags & kSphereMap)) Switch(p, "_DISABLE_ENVIRONMENT_SPHERE");
      if (!(flags & kViewportMap)) Switch(p, "_DISABLE_ENVIRONMENT_VIEWPORT");
    }
    if (flags & kShadowMapLimit) {
      const uint32_t limit = static_cast<uint32_t>(d.shadowMapLimit);
      // A limit can only lower the count of 12: 4 gives 4, 20 leaves 12, and a negative limit
      // reads as a large unsigned one and leaves 12 too. Without the flag no count line is written
      // at all.
      if (limit == 0) {
        Switch(p, "_DISABLE_SHADOWMAPPING");
        m_shadowMapCount = 0;
      } else if (limit < m_shadowMapCount) {
        m_shadowMapCount = limit;
      }
      std::snprintf(line, sizeof line, "#define _LIMIT_SHADOWMAP_COUNT %u\r\n", m_shadowMapCount);
      Append(p, line);
    }
    if (facts.computeShader) {
      Switch(p, "_PREPARED_SHADOW_DEPTH_BUFFER");
      m_preparedShadowDepth = true;
    }
    // The sub-shader switches are written only with a lighting source, the text expected to supply
    // those parts. A subShaderFlags of 0x5, for example, switches on the lighting and fogging
    // names.
    if (Given(d.lighting)) {
      static constexpr struct {
        uint32_t bit;
        const char* name;
      } kSubShaders[] = {{0x1, "_USER_SUB_LIGHTING"},  {0x2, "_USER_SUB_SHADING"},   {0x4, "_USER_SUB_FOGGING"},
                         {0x10, "_USER_SUB_DIFFUSION"}, {0x20, "_USER_SUB_EMISSION"}, {0x40, "_USER_SUB_NORMAL"}};
      for (const auto& sub : kSubShaders)
        if (d.subShaderFlags & sub.bit) Switch(p, sub.name);
    }
  }
  // 10.
  if (flags & kArray) {
    // An array needs both lines, and it wins when the description sets both kArray and k3D.
    Switch(p, "_ENABLE_MATERIAL_TEXTURE_3D");
    Switch(p, "_ENABLE_MATERIAL_TEXTURE_ARRAY");
  } else if (flags & k3D) {
    Switch(p, "_ENABLE_MATERIAL_TEXTURE_3D");
  }
  // 11, 12.
  if (flags & kInstanced) m_instancing = facts.instancing;
  // Has to come after the bone limit and the instancing choice, since it counts attributes from
  // both. It may lower m_maxBone and clear m_morphing, m_instancing or m_vertexTexture, and it
  // adds the matching lines before the prefixes are taken.
  FitVertexAttributes(p, facts.maxVertexAttributes);
  // 13.
  Terminated(m_prefixV, p, nullptr);
  // The fragment prefix is fixed here for phong and gouraud; what is added to p later reaches
  // their vertex and geometry stages only.
  Terminated(m_prefixF, p, &o);

  // 14.
  const bool geometryCan = facts.geometryShader && version >= 150;
  // The description's own geometry source is used only if the context has the stage and the chosen
  // version reached 150; otherwise it is passed over silently and the build goes on without it.
  const bool userGeometry = geometryCan && (flags & kGeometryStage);
  PieceList vertex(m_vertexPieces, kMaxVertexPieces);
  PieceList geometry(m_geometryPieces, kMaxGeometryPieces);
  PieceList fragment(m_fragmentPieces, kMaxFragmentPieces);
  auto shaded = [shading](PieceList& list, int n) {
    if (shading) list.Library(n);
  };
  if (d.baseShader == kBasePhong) {
    if (geometryCan && !(flags & kNoStdGeometry)) {
      if (!uvAxisLine) Switch(p, "_DISABLE_UV_AXIS_ATTRIBUTE");
      Switch(p, "_LINK_GEOMETRY_SHADER");
      // The prefix must be taken again before GetData() is called for the lists: the copy can move
      // the buffer, and the lists keep bare pointers into it.
      Terminated(m_prefixV, p, nullptr);
      m_linkGeometry = true;
      geometry.Text(m_prefixV.GetData());
      geometry.Library(13);
    }
    vertex.Text(m_prefixV.GetData());
    for (int n : {1, 2, 3, 4}) vertex.Library(n);
    shaded(vertex, 5);
    // A given source replaces the library's main piece as a whole; the blocks before it stay, so
    // it can use their declarations.
    if (Given(d.vertex)) vertex.Add(d.vertex); else vertex.Library(6);
    fragment.Text(m_prefixF.GetData());
    for (int n : {1, 7, 3, 8}) fragment.Library(n);
    shaded(fragment, 5);
    shaded(fragment, 9);
    // The lighting source stands before the effect block, 10, so that the effect block can call
    // what it defines. Gouraud keeps the same order, but in its vertex stage, where it does its
    // lighting.
    if (shading && Given(d.lighting)) fragment.Add(d.lighting);
    shaded(fragment, 10);
    fragment.Library(11);
    if (Given(d.fragment)) fragment.Add(d.fragment); else fragment.Library(12);
  } else {
    if (userGeometry) {
      Switch(p, "_LINK_GEOMETRY_SHADER");
      Terminated(m_prefixV, p, nullptr);
      m_linkGeometry = true;
    }
    if (d.baseShader == kBaseGouraud) {
      vertex.Text(m_prefixV.GetData());
      for (int n : {2, 3}) vertex.Library(n);
      shaded(vertex, 5);
      if (shading && Given(d.lighting)) vertex.Add(d.lighting);
      shaded(vertex, 10);
      vertex.Library(4);
      if (Given(d.vertex)) vertex.Add(d.vertex); else vertex.Library(14);
      fragment.Text(m_prefixF.GetData());
      for (int n : {7, 3, 8, 11}) fragment.Library(n);
      if (Given(d.fragment)) {
        // Two empty pieces take the places of the lighting and shadow blocks, so the given main
        // stands at index 7 of the list, just where the library's own main, 15, would be.
        fragment.Add({});
        fragment.Add({});
        fragment.Add(d.fragment);
      } else {
        for (int n : {5, 9, 15}) fragment.Library(n);
      }
    } else {
      // This base has no shading whatever the kBaseShader bit says. If the bit was set, the switch
      // is still missing, so it is added and both prefixes are taken again. The fragment prefix
      // then also holds a geometry link line added above.
      if (shading && !shadingLine) {
        Switch(p, "_DISABLE_SHADING");
        Terminated(m_prefixV, p, nullptr);
        Terminated(m_prefixF, p, &o);
      }
      vertex.Text(m_prefixV.GetData());
      for (int n : {2, 3, 4}) vertex.Library(n);
      if (Given(d.vertex)) vertex.Add(d.vertex); else vertex.Library(14);
      fragment.Text(m_prefixF.GetData());
      for (int n : {7, 3, 8, 11}) fragment.Library(n);
      if (Given(d.fragment)) {
        fragment.Add(d.fragment);
      } else {
        for (int n : {5, 9, 15}) fragment.Library(n);
      }
    }
  }
  if (userGeometry) {
    // Starts the list over on the same array, so a given geometry source replaces the standard
    // phong stage collected before.
    geometry = PieceList(m_geometryPieces, kMaxGeometryPieces);
    geometry.Text(m_prefixV.GetData());
    geometry.Add(d.geometry);
  }
  m_vertexCount = vertex.Count();
  m_geometryCount = geometry.Count();
  m_fragmentCount = fragment.Count();
  return true;
}

int32_t MGLOpenGLCustomShader::BuildProgram(const ProgramDescription* description, S3DShaderBuildListener* listener) {
  MGLOpenGLContext* context = GetContext();
  // GL work belongs to the context's thread: from elsewhere the context
  // posts the build there and waits.
  if (context && !context->IsOnRenderThread()) return context->CompileCustomShader(this, description, listener);
  return BuildProgram(description, FactsOf(context), listener);
}

int32_t MGLOpenGLCustomShader::BuildProgram(const ProgramDescription* description, const ContextFacts& facts,
                                            S3DShaderBuildListener* listener) {
  // Asked before the check for GL objects, so a refused description answers -1 even on a program
  // that is already built.
  if (!description || Refuses(*description, facts)) return -1;
  // A program holding GL objects (linked, loaded, failed, or being built
  // while its listener calls in) is never built again: the limits,
  // prefixes and piece lists keep describing the program in use.
  if (GetProgram() || GetVertexShader() || GetGeometryShader() || GetFragmentShader() || GetComputeShader())
    return 1;
  if (!PrepareProgram(*description, facts)) return -1;
  MGLOpenGLContext* context = GetContext();
  // The assembly is finished at this point, so prefixes, limits and piece lists can be read even
  // when 1 is returned for want of a context or on another thread.
  if (!context || !context->IsOnRenderThread()) return 1;
  // 15.
  const int32_t result =
      CompileProgram(m_vertexPieces, m_vertexCount, m_geometryCount ? m_geometryPieces : nullptr, m_geometryCount,
                     m_fragmentPieces, m_fragmentCount, listener);
  if (result != 0) return result;
  FinishLinkedProgram();
  return 0;
}

void MGLOpenGLCustomShader::FinishLinkedProgram() {
  // Locations come first, so that an OnProgramLinked override can already use them.
  LookUpLocations();
  OnProgramLinked();
}

int32_t MGLOpenGLCustomShader::LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) {
  // The default shader's load reads the limits with their defaults (8, 16,
  // 12, morphing and instancing on) and looks the library's names up.
  const int32_t result = MGLOpenGLDefaultShader::LoadProgramBinary(binary, listener);
  if (result != 0) return result;
  // Only the hook is called: the base load has looked the locations up itself, and
  // FinishLinkedProgram would do it twice.
  OnProgramLinked();
  return 0;
}

}  // namespace MirelGL
