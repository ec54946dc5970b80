// The mosaic, wire-frame and stereo programs: custom programs with a fixed
// description. The mosaic keeps its one parameter as members of its own;
// the wire frames and the stereo programs keep none (the interleave
// program declares its two switches for callers to set).
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"

namespace MirelGL {

class S3DRenderContext;
class S3DShaderUniformTable;

// The picture rendered so far (the viewport map), sampled at the fragment's
// screen position snapped down to whole mosaic cells.
class MGLOpenGLSimpleMosaicShader : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLSimpleMosaicShader, MGLOpenGLCustomShader)
 public:
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLSimpleMosaicShader(MGLOpenGLContext* context);
  ~MGLOpenGLSimpleMosaicShader() override;

  // Declares and finds "u_vMosaicSize" and sets the stored size in it.
  void OnProgramLinked() override;
  virtual void ApplyToUniformTable(S3DShaderUniformTable& table);
  virtual void ApplyToRenderBuffer(S3DRenderContext* context);
  // Cell size in screen units (0 to 1 over the viewport).
  virtual void SetMosaicSize(double width, double height);

  const float* GetMosaicSize() const { return m_mosaicSize; }
  int32_t GetMosaicSizeIndex() const { return m_index; }

 private:
  int32_t m_index = -1;
  float m_mosaicSize[2] = {0.05f, 0.05f};
};

// Triangles drawn as their outlines: a geometry stage turns each into a
// line strip 0, 1, 2, 0 (below GLSL 1.50 the triangles are drawn as they
// are).
class MGLOpenGLSimpleTriangle2LineShader : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLSimpleTriangle2LineShader, MGLOpenGLCustomShader)
 public:
  static void Describe(ProgramDescription* description);
  explicit MGLOpenGLSimpleTriangle2LineShader(MGLOpenGLContext* context);
  ~MGLOpenGLSimpleTriangle2LineShader() override;
};

// The same outlines of the mesh laid out in its texture space.
class MGLOpenGLSimpleTriangle2UVLineShader : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLSimpleTriangle2UVLineShader, MGLOpenGLCustomShader)
 public:
  static void Describe(ProgramDescription* description);
  explicit MGLOpenGLSimpleTriangle2UVLineShader(MGLOpenGLContext* context);
  ~MGLOpenGLSimpleTriangle2UVLineShader() override;
};

// Red-cyan anaglyph: the left image is the luminous texture, the right the
// material texture.
class MGLOpenGLAnaglyphShader : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLAnaglyphShader, MGLOpenGLCustomShader)
 public:
  static void Describe(ProgramDescription* description);
  explicit MGLOpenGLAnaglyphShader(MGLOpenGLContext* context);
  ~MGLOpenGLAnaglyphShader() override;
  void OnProgramLinked() override {}
  virtual void ApplyToUniformTable(S3DShaderUniformTable&) {}
  virtual void ApplyToRenderBuffer(S3DRenderContext*) {}
};

// Line-interleaved stereo: even rows (columns with "u_bVertical") from the
// left image, odd ones from the right, swapped with "u_bOddLine".
class MGLOpenGLInterleaveShader : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(MGLOpenGLInterleaveShader, MGLOpenGLCustomShader)
 public:
  static void Describe(ProgramDescription* description);
  explicit MGLOpenGLInterleaveShader(MGLOpenGLContext* context);
  ~MGLOpenGLInterleaveShader() override;
  // Declares "u_bVertical" and "u_bOddLine" (int); no index is kept.
  void OnProgramLinked() override;
  virtual void ApplyToUniformTable(S3DShaderUniformTable&) {}
  virtual void ApplyToRenderBuffer(S3DRenderContext*) {}
};

namespace effect_glsl {
extern const char* const kMosaicText;
extern const char* const kTriangle2LineGeometryText;
extern const char* const kLineFragmentText;
extern const char* const kUVLineVertexText;
extern const char* const kAnaglyphText;
extern const char* const kInterleaveText;
}  // namespace effect_glsl

}  // namespace MirelGL
