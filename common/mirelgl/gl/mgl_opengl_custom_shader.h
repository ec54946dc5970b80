// MGLOpenGLCustomShader: a GLSL rendering program made from a program
// description on top of the default shader's GLSL library. The description
// picks a base shader (4 phong, 2 gouraud, others without shading), the
// texture features, the limits and optional stage sources; the build turns
// that into a feature prefix ("#version" line and "#define" lines) and
// three ordered piece lists (vertex, geometry, fragment) for the program
// compiler.
//
// The prefix and the lists depend only on the description and a record of
// context facts, so they can be assembled (PrepareProgram) without GL. The
// prefix lines are ASCII: the same bytes in the ANSI code page.
//
// Every effect program is one of these with a fixed description; effect
// classes put their parameter interface directly behind this part.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

class MGLOpenGLCustomShader : public MGLOpenGLDefaultShader {
  ZSL_DECLARE_CLASS(MGLOpenGLCustomShader, MGLOpenGLDefaultShader)
 public:
  using ProgramDescription = S3DRenderDevice::ProgramDescription;

  // What the build reads of the context and the entry-point loader.
  struct ContextFacts {
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    int32_t maxDrawBuffers = 0;
    int32_t maxVertexAttributes = 0;
    bool geometryShader = false;
    bool computeShader = false;
    bool cubeMap = false;
    bool multiVariantDraw = false;
    // Loader flags.
    bool multitexture = false;
    bool bufferObjects = false;
    bool shaderPrograms = false;
    bool instancing = false;
  };
  static ContextFacts FactsOf(const MGLOpenGLContext* context);
  // The GLSL version a GL version supports (0 below 2.0).
  static uint32_t SupportedGLSLVersion(uint32_t major, uint32_t minor);

  // Piece lists of one build; at most 8 vertex, 2 geometry and 11
  // fragment pieces.
  static constexpr uint32_t kMaxVertexPieces = 8;
  static constexpr uint32_t kMaxGeometryPieces = 2;
  static constexpr uint32_t kMaxFragmentPieces = 11;

  explicit MGLOpenGLCustomShader(MGLOpenGLContext* context);
  ~MGLOpenGLCustomShader() override;

  // 0 success, -1 when this cannot be a GLSL rendering program here (no
  // multitexture, buffer-object or GLSL entry points, or not a "shader"
  // description in GLSL), else the compiler's result. Off the context's
  // thread the first form goes through the context's compile job; the
  // second (chosen facts) answers 1 there after assembling.
  int32_t BuildProgram(const ProgramDescription* description, S3DShaderBuildListener* listener);
  int32_t BuildProgram(const ProgramDescription* description, const ContextFacts& facts,
                       S3DShaderBuildListener* listener);
  // Resets the limits and assembles prefixes and piece lists; false (nothing
  // changed) where BuildProgram answers -1. The lists point into the
  // description's sources: they stay valid while it does.
  bool PrepareProgram(const ProgramDescription& description, const ContextFacts& facts);

  // The base load, then the limits from the record's options; the
  // after-link steps. The base's error unchanged.
  int32_t LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) override;
  // After a successful build or load; nothing here.
  virtual void OnProgramLinked() {}

  // ---- Readings of the last assembly ----
  uint32_t GetUsedGLSLVersion() const { return m_usedVersion; }
  bool IsGeometryLinked() const { return m_geometryCount != 0; }
  const SourcePiece* GetVertexPieces(uint32_t* count) const {
    *count = m_vertexCount;
    return m_vertexPieces;
  }
  const SourcePiece* GetGeometryPieces(uint32_t* count) const {
    *count = m_geometryCount;
    return m_geometryPieces;
  }
  const SourcePiece* GetFragmentPieces(uint32_t* count) const {
    *count = m_fragmentCount;
    return m_fragmentPieces;
  }
  bool IsExtendedAttribute() const { return m_vertexTexture; }

 protected:
  // The after-link steps: the library's lookups, then OnProgramLinked.
  void FinishLinkedProgram();

 private:
  uint32_t m_usedVersion = 0;
  uint32_t m_vertexCount = 0;
  uint32_t m_geometryCount = 0;
  uint32_t m_fragmentCount = 0;
  SourcePiece m_vertexPieces[kMaxVertexPieces];
  SourcePiece m_geometryPieces[kMaxGeometryPieces];
  SourcePiece m_fragmentPieces[kMaxFragmentPieces];
};

// The helpers of custom programs (the library's text 11), a piece placed in
// every custom fragment stage after the texture block.
extern const char* const kCustomShaderHelpers;

}  // namespace MirelGL
