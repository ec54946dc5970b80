// MGLOpenGLDefaultShader: the built-in shading program of the OpenGL
// device. One class builds three kinds (0 non-shading, 1 gouraud, 2 phong)
// from the GLSL library of mgl_opengl_default_shader_glsl.cpp, adapted at
// build time to the context's capabilities and the process-wide switches
// of mgl_opengl_options.h.
//
// Source assembly: every stage starts with a generated prefix, the version
// line followed by the switch text ("#define NAME 1\r\n" lines, in a fixed
// order); the fragment stage's prefix adds the fragment-only lines (the
// declaration of the render target array). The library pieces follow in
// the kind's order (kVertexPieces... in the .cpp).
//
// The options (max_light, max_bone, shadow-map count, morphing, instancing)
// are fixed once the program is built or loaded; the 23 attribute and 123
// uniform locations are looked up after either. GL work runs on the
// context's device thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLOpenGLDefaultShader : public MGLOpenGLShaderProgram {
  ZSL_DECLARE_CLASS(MGLOpenGLDefaultShader, MGLOpenGLShaderProgram)
 public:
  enum Kind : int32_t { kindNonShading = 0, kindGouraud = 1, kindPhong = 2 };
  static constexpr uint32_t kAttributeCount = 23;
  static constexpr uint32_t kUniformCount = 123;

  // What the build reads from the context (a test may fill its own).
  struct Capabilities {
    bool multitexture = false;   // entry-point sets
    bool bufferObjects = false;
    bool shaderPrograms = false;
    bool instancing = false;     // instanced-draw entry points
    bool multiVariantDraw = false;
    bool geometryShader = false;
    bool multipleRenderTargets = false;
    bool floatTexture = false;
    bool computeShader = false;
    bool cubeMap = false;
    uint32_t versionMajor = 0;
    int32_t maxDrawBuffers = 0;
    int32_t maxVertexAttributes = 0;
  };
  // The feature descriptor GetDefaultShaderFeatures fills.
  struct Features {
    uint32_t flags;
    int32_t boneLimit;
    int32_t lightLimit;
    int32_t shadowMapLimit;
  };

  explicit MGLOpenGLDefaultShader(MGLOpenGLContext* context);
  ~MGLOpenGLDefaultShader() override;

  static Capabilities CapabilitiesOf(const MGLOpenGLContext* context);

  // 0 success, -1 without the multitexture, buffer-object or GLSL entry
  // points (nothing changed), else the code of the last compile attempt.
  int32_t CreateShader(int32_t flags, S3DShaderBuildListener* listener);
  int32_t CreateShader(int32_t flags, const Capabilities& caps, S3DShaderBuildListener* listener);
  // The state and prefixes CreateShader starts its first attempt with;
  // false (nothing changed) without the entry-point sets.
  bool PreparePrefix(int32_t flags, const Capabilities& caps);

  // Appends at most one bone switch for the limit and lowers max_bone.
  void LimitBonePalette(MSystem::SArray<char>& text, uint32_t limit);
  // Fits morphing, instancing and the bone palette into the attribute count.
  void FitVertexAttributes(MSystem::SArray<char>& text, int32_t attributes);
  void LookUpLocations();

  int32_t GetProgramBinary(S3DShaderBinary* binary) override;
  int32_t LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) override;
  void DeclareUniform(const char16_t* name, int32_t type, int32_t count) override {
    MGLOpenGLShaderProgram::DeclareUniform(name, type, count);
  }
  void InvalidateState() override { MGLOpenGLShaderProgram::InvalidateState(); }
  void Unbind() override { MGLOpenGLShaderProgram::Unbind(); }
  void ApplyCustomUniforms(bool force) override { MGLOpenGLShaderProgram::ApplyCustomUniforms(force); }
  void ReleaseState() override {}
  // The transforms go to their uniforms when the program is current.
  void SetPerspectiveView(const S4DFloatMatrix& matrix) override;
  void SetViewParameters(float a, float b, float viewScale) override;
  void SetModelView(const S4DFloatMatrix& matrix, bool invert) override;
  // 0, 1 -> 2, 3; 2..31 -> i + 3; above 0. Units 0, 1 and 4 are the
  // material texture's and the two shadow-map textures'.
  uint32_t GetTextureUnit(uint32_t index) override;
  virtual void SetCameraView(const S4DFloatMatrix& matrix);

  // The feature descriptor of the default programs from the switches.
  static void GetDefaultShaderFeatures(Features* features);

  // Appends "#define NAME 1\r\n".
  static void AppendSwitch(MSystem::SArray<char>& text, const char* name);
  static void AppendText(MSystem::SArray<char>& text, const char* s);

  // ---- Readings ----
  int32_t GetMaxLight() const { return m_maxLight; }
  uint32_t GetMaxBone() const { return m_maxBone; }
  uint32_t GetShadowMapCount() const { return m_shadowMapCount; }
  bool IsMorphing() const { return m_morphing; }
  bool IsInstancing() const { return m_instancing; }
  bool IsVertexTextureMode() const { return m_vertexTexture; }
  bool IsShadowDepthPrepared() const { return m_preparedShadowDepth; }
  // NUL-terminated prefixes of the last attempt.
  const char* GetVertexPrefix() const { return m_prefixV.GetData(); }
  const char* GetFragmentPrefix() const { return m_prefixF.GetData(); }
  int32_t GetAttributeLocation(uint32_t i) const { return i < kAttributeCount ? m_attributes[i] : -1; }
  int32_t GetUniformLocation(uint32_t i) const { return i < kUniformCount ? m_uniformLocations[i] : -1; }
  // Index of a name in the lookup orders, -1 when not there.
  static int32_t AttributeIndexOf(const char* name);
  static int32_t UniformIndexOf(const char* name);
  static const char* const kAttributeNames[kAttributeCount];
  static const char* const kUniformNames[kUniformCount];

 protected:
  void RebuildPrefixes();
  int32_t CompileKind(S3DShaderBuildListener* listener);

  int32_t m_kind = kindNonShading;
  int32_t m_maxLight = 8;
  uint32_t m_maxBone = 16;
  uint32_t m_shadowMapCount = 12;
  bool m_morphing = true;
  bool m_instancing = false;
  bool m_vertexTexture = false;
  bool m_preparedShadowDepth = false;
  bool m_linkGeometry = false;
  uint32_t m_versionLevel = 0;
  MSystem::SArray<char> m_versionLine;
  MSystem::SArray<char> m_switches;
  MSystem::SArray<char> m_fragmentOnly;
  MSystem::SArray<char> m_prefixV;
  MSystem::SArray<char> m_prefixF;
  int32_t m_attributes[kAttributeCount];
  int32_t m_uniformLocations[kUniformCount];
};

// The GLSL library: one plain text piece per role.
namespace default_glsl {
enum Piece : uint32_t {
  phongSwitch,
  vertexHeader,
  fragmentHeader,
  commonBlock,
  vertexBlock,
  textureBlock,
  lightingBlock,
  shadowBlock,
  effectBlock,
  phongVertexMain,
  gouraudVertexMain,
  phongFragmentMain,
  gouraudFragmentMain,
  geometryStage,
  pieceCount
};
extern const char* const kPieces[pieceCount];
}  // namespace default_glsl

}  // namespace MirelGL
