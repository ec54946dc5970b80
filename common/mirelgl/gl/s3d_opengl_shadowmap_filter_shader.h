// S3DOpenGLShadowmapDepthFilter5x5Shader: the compute program that filters
// a (possibly layered) shadow-map depth image with a 5x5 kernel into the
// first and second moments of the depth (a variance shadow map).
//
// It keeps its uniforms' indices (-1 until linked) and its parameters in
// the form they are uploaded in; a setter stores the value, then sets it in
// the program (a refused set before linking is ignored; the stored values
// reach the next DispatchEffect). Linking installs the Gaussian kernel of
// deviation 3. Callers sharing the filter hold the parameter lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/render3d/s3d_image_link.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"

namespace MirelGL {

class MGLImageObject;

class S3DOpenGLShadowmapDepthFilter5x5Shader : public MGLOpenGLComputeShader,
                                               public S3DShadowmapDepthFilter5x5Interface {
  ZSL_DECLARE_CLASS(S3DOpenGLShadowmapDepthFilter5x5Shader, MGLOpenGLComputeShader)
 public:
  // Indices in declaration order: output, input, width, height, layers,
  // kernel.
  static constexpr uint32_t kUniformCount = 6;
  static const char16_t* const kUniformNames[kUniformCount];
  // Compute, GLSL, version 420 (compiled as 4.30 core), local size 16 x 16 x 1.
  static void Describe(ProgramDescription* description);

  explicit S3DOpenGLShadowmapDepthFilter5x5Shader(MGLOpenGLContext* context);
  ~S3DOpenGLShadowmapDepthFilter5x5Shader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  // (w + lx - 1) / lx, (h + ly - 1) / ly and the frame count of the output
  // image; (0, 0, 0) without one.
  S3DDispatchSize GetDispatchSize() override;
  void SetInputImage(MGLImageObject* image) override;
  void SetOutputImage(MGLImageObject* image) override;
  // 25 floats, row by row (null: nothing changes).
  void SetFilterKernel(const float* kernel25) override;

  // The images as set, null once they went.
  MGLImageObject* GetInputImage() { return m_input.Get(); }
  MGLImageObject* GetOutputImage() { return m_output.Get(); }
  void ApplyCustomUniforms(bool force) override;
  const float* GetFilterKernel() const { return m_kernel; }
  // Indices in member order: input, output, width, height,
  // layers, kernel.
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  enum { kInput, kOutput, kWidth, kHeight, kLayers, kKernel };
  int32_t m_indices[kUniformCount] = {-1, -1, -1, -1, -1, -1};
  // Images that went since they were set give their uniforms null.
  void RefreshImages();
  S3DImageLink m_input;
  S3DImageLink m_output;
  float m_kernel[25];
};

namespace effect_glsl {
extern const char* const kShadowmapFilter5x5Text;
}  // namespace effect_glsl

}  // namespace MirelGL
