// The blur and depth effect programs: custom programs with a fixed
// description and a parameter interface behind the custom-shader part.
//
// Each keeps its uniforms' indices in the program's table (-1 until the
// program is linked) and its parameters in the form they are uploaded in.
// A setter stores the value, then sets it in the program; a refused set
// (not linked yet, type mismatch) is ignored. Linking sets every stored
// value in the new program (the blurs' weights computed again). The operations take no lock: callers
// sharing a program hold the interface's parameter lock.
//
// Texture coordinates are in texels of the material image (directions,
// centres and sampling units too): the library maps them with the
// material texture's scale and base.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLImageObject;

// {name, type code, element count} of an effect's uniform table.
struct MGLEffectUniform {
  const char16_t* name;
  int32_t type;
  int32_t count;
};

// The effects' helpers over a custom program.
class MGLOpenGLEffectUniforms {
 public:
  // Declares the table's uniforms in order, then finds each index.
  static void DeclareAndFind(MGLOpenGLCustomShader* program, const MGLEffectUniform* table, uint32_t count,
                             int32_t* indices);
  // The nine Gaussian weights of deviation sigma summing to gain over 17
  // taps (w0 once, the others twice).
  static void GaussianWeights(double sigma, double gain, float weights[9]);
  // The description of an effect: "shader", "glsl", version 0, base 0,
  // flags 0x600, the fragment text given.
  static void Describe(S3DRenderDevice::ProgramDescription* description, const char* fragment);
};

class MGLOpenGLGaussianBlurShader : public MGLOpenGLCustomShader, public S3DGaussianBlurShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLGaussianBlurShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 2;
  static const MGLEffectUniform kUniforms[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLGaussianBlurShader(MGLOpenGLContext* context);
  ~MGLOpenGLGaussianBlurShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void SetDeviation(double deviation) override;
  void SetSamplingDirection(double x, double y) override;
  void SetWeightGain(double gain) override;

  double GetDeviation() const { return m_deviation; }
  double GetWeightGain() const { return m_weightGain; }
  const float* GetSamplingDirection() const { return m_direction; }
  const float* GetWeights() const { return m_weights; }
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  int32_t m_indices[kUniformCount] = {-1, -1};
  double m_deviation = 1.0;
  double m_weightGain = 1.0;
  float m_direction[2] = {1.0f, 0.0f};
  float m_weights[9] = {};
};

class MGLOpenGLGaussianRadialBlurShader : public MGLOpenGLCustomShader, public S3DGaussianRadialBlurShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLGaussianRadialBlurShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 5;
  static const MGLEffectUniform kUniforms[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLGaussianRadialBlurShader(MGLOpenGLContext* context);
  ~MGLOpenGLGaussianRadialBlurShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void SetDeviation(double deviation) override;
  void SetRadialCenter(double x, double y) override;
  void SetWeightGain(double gain) override;
  void SetSamplingUnit(double unit) override;
  // Uploads 1 / scale and the power.
  void SetBlurScaleAndPower(double scale, double power) override;

  double GetDeviation() const { return m_deviation; }
  double GetWeightGain() const { return m_weightGain; }
  const float* GetRadialCenter() const { return m_center; }
  float GetSamplingUnit() const { return m_samplingUnit; }
  float GetBlurScale() const { return m_blurScale; }
  float GetBlurPower() const { return m_blurPower; }
  const float* GetWeights() const { return m_weights; }
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  int32_t m_indices[kUniformCount] = {-1, -1, -1, -1, -1};
  double m_deviation = 1.0;
  double m_weightGain = 1.0;
  float m_center[2] = {0.0f, 0.0f};
  float m_samplingUnit = 1.0f;
  float m_blurScale = 1.0f;
  float m_blurPower = 0.0f;
  float m_weights[9] = {};
};

class MGLOpenGLDepthBlenderShader : public MGLOpenGLCustomShader, public S3DDepthBlenderShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLDepthBlenderShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 7;
  static const MGLEffectUniform kUniforms[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLDepthBlenderShader(MGLOpenGLContext* context);
  ~MGLOpenGLDepthBlenderShader() override;

  void OnProgramLinked() override;
  // Drops a set image that died before the uniforms go up.
  void ApplyCustomUniforms(bool force) override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  // Uploads the image and (1 / width, 1 / height); an image whose size
  // reads as empty keeps the stored scale.
  void SetDepthTexture(MGLImageObject* image) override;
  void SetFocusDepth(double depth) override;
  // Stores and uploads 1 / near and 1 / far.
  void SetFocusRange(double nearRange, double farRange) override;
  void SetPerspectiveTerms(double m22, double m23) override;

  // Null once the image died.
  MGLImageObject* GetDepthImage() const;
  const float* GetDepthTextureScale() const { return m_depthScale; }
  float GetFocusDepth() const { return m_focusDepth; }
  float GetFocusNearRange() const { return m_focusNear; }
  float GetFocusFarRange() const { return m_focusFar; }
  float GetPerspectiveM22() const { return m_m22; }
  float GetPerspectiveM23() const { return m_m23; }
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  int32_t m_indices[kUniformCount] = {-1, -1, -1, -1, -1, -1, -1};
  // The image as uploaded, refreshed from the link before each use: an
  // image deleted while set is never handed on.
  MGLImageObject* m_pDepthImage = nullptr;
  MSystem::SSyncReference m_depthImageLink;
  float m_depthScale[2] = {1.0f, 1.0f};
  float m_focusDepth = 1.0f;
  float m_focusNear = 10.0f;
  float m_focusFar = 0.01f;
  float m_m22 = 1.0f;
  float m_m23 = 1.0f;
};

class MGLOpenGLDrawWithDepthShader : public MGLOpenGLCustomShader, public S3DDrawWithDepthShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLDrawWithDepthShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 2;
  static const MGLEffectUniform kUniforms[kUniformCount];
  // Carries the compute-depth flag: the text writes the depth it computes.
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLDrawWithDepthShader(MGLOpenGLContext* context);
  ~MGLOpenGLDrawWithDepthShader() override;

  void OnProgramLinked() override;
  // Drops a set image that died before the uniforms go up.
  void ApplyCustomUniforms(bool force) override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void SetDepthTexture(MGLImageObject* image) override;
  // 16 floats as given (null: nothing changes).
  void SetSamplePerspective(const float* m16) override;

  // Null once the image died.
  MGLImageObject* GetDepthImage() const;
  const float* GetSamplePerspective() const { return m_samplePers; }
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  int32_t m_indices[kUniformCount] = {-1, -1};
  // The image as uploaded, refreshed from the link before each use: an
  // image deleted while set is never handed on.
  MGLImageObject* m_pDepthImage = nullptr;
  MSystem::SSyncReference m_depthImageLink;
  float m_samplePers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The effects' fragment texts.
namespace effect_glsl {
extern const char* const kGaussianBlurText;
extern const char* const kGaussianRadialBlurText;
extern const char* const kDepthBlenderText;
extern const char* const kDrawWithDepthText;
}  // namespace effect_glsl

}  // namespace MirelGL
