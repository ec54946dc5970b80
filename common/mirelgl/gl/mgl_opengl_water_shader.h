// MGLOpenGLSimpleWaterShader: a phong surface moved and bent by four waves,
// four bump waves and a far cascade, written to the G-buffer.
//
// It keeps its uniforms' indices (-1 until linked) and the parameters in
// the form they are uploaded in (per-component vectors: wave k is the k-th
// component of each). A setter stores, then sets in the program; a refused
// set before linking is ignored, and linking sets every stored value.
// Callers sharing the program hold the parameter lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"

namespace MirelGL {

// The water record, 51 floats in this order.
struct S3DSimpleWaterShaderInterface::WaterParameter {
  struct Wave {
    float amplitude;
    float frequency;
    float time;
    float directionX;
    float directionY;
  };
  Wave waves[4];
  Wave bumpWaves[4];
  float waterAxisX[3];
  float waterAxisY[3];
  float amplitude;
  float normalAmplitude;
  float cascadeFarZ;
  float cascadePhase1;
  float cascadeAmplitude1;
};
static_assert(sizeof(S3DSimpleWaterShaderInterface::WaterParameter) == 51 * sizeof(float));

class MGLOpenGLSimpleWaterShader : public MGLOpenGLCustomShader, public S3DSimpleWaterShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLSimpleWaterShader, MGLOpenGLCustomShader)
 public:
  // {name, type, count} in declaration order.
  struct UniformEntry {
    const char16_t* name;
    int32_t type;
    int32_t count;
  };
  static constexpr uint32_t kUniformCount = 15;
  static const UniformEntry kUniforms[kUniformCount];
  // The factory's words ("SIMPLE_WATER": from the context's switches and
  // limits) with the vertex and fragment texts.
  static void Describe(ProgramDescription* description);

  explicit MGLOpenGLSimpleWaterShader(MGLOpenGLContext* context);
  ~MGLOpenGLSimpleWaterShader() override;

  void OnProgramLinked() override;
  void ApplyToUniformTable(S3DShaderUniformTable& table) override;
  void ApplyToRenderBuffer(S3DRenderContext* context) override;
  void SetWaves(const WaterParameter& waves) override;
  // A null array leaves its four times as they are.
  void SetWaveTimes(const float* times4, const float* bumpTimes4) override;

  // The stored value of uniform i (kUniforms order).
  const float* GetValue(uint32_t i) const { return i < kUniformCount ? Values()[i] : nullptr; }
  const int32_t* GetUniformIndices() const { return m_indices; }

 private:
  enum {
    kAmplitude, kNormalAmp, kWaveAmplitude, kBumpAmplitude, kWaveFrequency, kBumpFrequency, kWaveTime, kBumpTime,
    kWaveDirection, kBumpDirection, kAxisX, kAxisY, kCascadeFarZ, kCascadePhase1, kCascadeAmplitude1,
  };
  struct ValueTable {
    const float* v[kUniformCount];
    const float* operator[](uint32_t i) const { return v[i]; }
  };
  ValueTable Values() const;
  void Upload(uint32_t i);

  int32_t m_indices[kUniformCount];
  float m_amplitude = 1.0f;
  float m_normalAmp = 1.0f;
  float m_waveAmplitude[4] = {0, 0, 0, 0};
  float m_bumpAmplitude[4] = {0, 0, 0, 0};
  float m_waveFrequency[4] = {1, 1, 1, 1};
  float m_bumpFrequency[4] = {1, 1, 1, 1};
  float m_waveTime[4] = {0, 0, 0, 0};
  float m_bumpTime[4] = {0, 0, 0, 0};
  float m_waveDirection[8] = {};
  float m_bumpDirection[8] = {};
  float m_axisX[3] = {1, 0, 0};
  float m_axisY[3] = {0, 0, 1};
  float m_cascadeFarZ = 300.0f;
  float m_cascadePhase1 = 0.05f;
  float m_cascadeAmplitude1 = 0.5f;
};

namespace effect_glsl {
extern const char* const kWaterVertexText;
extern const char* const kWaterFragmentText;
}  // namespace effect_glsl

}  // namespace MirelGL
