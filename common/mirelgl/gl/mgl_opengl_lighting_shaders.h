// The screen-space lighting programs over a multi-target scene pass (the
// G-buffer: 0 composed colour, 1 emission, 2 normal, 3 diffusion, 4
// ambient, 5 specular, and the depth image): a delayed light, the SSGI
// sampling pass (ambient occlusion and global illumination) and the SSGI
// composer that blends its result into the composed image.
//
// Each keeps its uniforms' indices (-1 until linked) and its parameters in
// the form they are uploaded in. A setter stores, then sets in the program;
// a refused set before linking is ignored, and linking sets every stored
// value. Images are held as raw pointers, as the program's table holds
// them. Texture lists: a position at or past the count, or any position of
// a null list, gives no image. Callers sharing a program hold the
// interface's parameter lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/render3d/s3d_image_link.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"

namespace MirelGL {

class MGLImageObject;

// {name, type code, element count} of a lighting program's uniform.
struct MGLLightingUniform {
  const char16_t* name;
  int32_t type;
  int32_t count;
};

class MGLOpenGLDelayLightShader : public MGLOpenGLCustomShader, public S3DDelayLightShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLDelayLightShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 16;
  static const MGLLightingUniform kUniforms[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLDelayLightShader(MGLOpenGLContext* context);
  ~MGLOpenGLDelayLightShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void ApplyCustomUniforms(bool force) override;
  // Type byte widened; colour bytes red, green, blue / 255; the direction
  // normalised when longer than 0 (zero when not finite); angle = angle +
  // gradation.
  void SetLight(const S3DLightEntry& light) override;
  void SetDiffusionAndSpecular(float diffusion, float specular) override;
  // Stores the scattering and 1 / unit (0 where that is not finite).
  void SetAirScattering(float scattering, float unit) override;
  // Null: nothing changes.
  void SetSamplePerspective(const float* m16) override;
  // Depth the depth image, normal position 2, specular position 5.
  void SetGBufferTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) override;

  // The stored value of uniform i (kUniforms order).
  const void* GetValue(uint32_t i) const;
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  void Upload(uint32_t i);
  // Images that went since they were set give their samplers null.
  void RefreshImages();
  int32_t m_indices[kUniformCount];
  S3DImageLink m_depth;
  S3DImageLink m_normal;
  S3DImageLink m_specularImage;
  float m_samplePers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_diffusion = 1.0f;
  float m_specular = 0.0f;
  float m_airScattering = 0.0f;
  float m_airRcpUnit = 0.0f;
  int32_t m_type = 0;
  float m_position[3] = {0, 0, 0};
  float m_direction[3] = {0, 1, 0};
  float m_color[3] = {1, 1, 1};
  float m_brightness = 1.0f;
  float m_attenuationPower = 1.0f;
  float m_angle = 1.0f;
  float m_gradation = 1.0f;
};

class MGLOpenGLSSGISamplingShader : public MGLOpenGLCustomShader, public S3DSSGISamplerInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLSSGISamplingShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 16;
  static const MGLLightingUniform kUniforms[kUniformCount];
  // The apply operations' order: "u_sampler3WayDepth" before
  // "u_sampler3WayEmission".
  static const uint32_t kApplyOrder[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLSSGISamplingShader(MGLOpenGLContext* context);
  ~MGLOpenGLSSGISamplingShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void ApplyCustomUniforms(bool force) override;
  void SetReach(float reach, float reachByZ) override;
  void SetAOSamplingCount(int32_t count) override;
  void SetGISamplingCount(int32_t count) override;
  void SetDiffusionLuminousness(float luminousness) override;
  void SetSamplePerspective(const float* m16) override;
  // Depth the depth image; normal 2, emission 1, diffusion 3, specular 5.
  void SetGBufferTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) override;
  void Enable3WayMapping(bool enable) override;
  void Set3WaySamplePerspective(const float* m16) override;
  // Composed 0, emission 1, depth the depth image.
  void Set3WayTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) override;

  const void* GetValue(uint32_t i) const;
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  void Upload(uint32_t i);
  // Images that went since they were set give their samplers null.
  void RefreshImages();
  int32_t m_indices[kUniformCount];
  S3DImageLink m_depth;
  S3DImageLink m_normal;
  S3DImageLink m_emission;
  S3DImageLink m_diffusionImage;
  S3DImageLink m_specularImage;
  float m_samplePers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_reachAO = 1.0f;
  float m_reachAOByZ = 1.0f;
  int32_t m_aoCount = 8;
  int32_t m_giCount = 8;
  float m_diffusionLuminousness = 0.0f;
  int32_t m_3WayMapping = 0;
  S3DImageLink m_threeWayComposed;
  S3DImageLink m_threeWayEmission;
  S3DImageLink m_threeWayDepth;
  float m_3WayPers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class MGLOpenGLSSGIComposerShader : public MGLOpenGLCustomShader, public S3DSSGIComposerInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLSSGIComposerShader, MGLOpenGLCustomShader)
 public:
  static constexpr uint32_t kUniformCount = 6;
  static const MGLLightingUniform kUniforms[kUniformCount];
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLSSGIComposerShader(MGLOpenGLContext* context);
  ~MGLOpenGLSSGIComposerShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void ApplyCustomUniforms(bool force) override;
  void SetSamplingScale(float x, float y) override;
  void SetBlend(float ao, float gi) override;
  // Bytes red (2), green (1), blue (0) x 0.003921569; alpha ignored.
  void SetAOShadeColor(uint32_t argb) override;
  // Composed position 0, ambient position 4.
  void SetTextures(MGLImageObject* const* images, int32_t count) override;

  const void* GetValue(uint32_t i) const;
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  void Upload(uint32_t i);
  // Images that went since they were set give their samplers null.
  void RefreshImages();
  int32_t m_indices[kUniformCount];
  S3DImageLink m_composed;
  S3DImageLink m_ambient;
  float m_samplingScale[2] = {1, 1};
  float m_blendAO = 0.5f;
  float m_blendGI = 1.0f;
  float m_aoShadeColor[3] = {1, 1, 1};
};

namespace effect_glsl {
extern const char* const kDelayLightText;
extern const char* const kSSGISamplingText;
extern const char* const kSSGIComposerText;
}  // namespace effect_glsl

}  // namespace MirelGL
