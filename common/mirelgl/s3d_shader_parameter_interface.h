// The parameter interfaces of effect and compute programs: typed setters
// that the programs implement, the hand-out of the current values into a
// uniform table or a render buffer, and the compute dispatch that runs on
// the render device's thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_interface_class.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

class MGLImageObject;
class S3DRenderContext;
class S3DShaderUniformTable;
struct S3DLightEntry;

class S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DShaderParameterInterface)

 public:
  virtual ~S3DShaderParameterInterface() = default;
  // Writes every current parameter into the table by name.
  virtual void ApplyToUniformTable(S3DShaderUniformTable& table) = 0;
  // Passes every current parameter to the context's custom-shader uniforms.
  virtual void ApplyToRenderBuffer(S3DRenderContext* context) = 0;

  MSystem::SCriticalSection& GetParameterLock() { return m_csParameter; }

 protected:
  MSystem::SCriticalSection m_csParameter;
};

struct S3DDispatchSize {
  uint32_t x = 1, y = 1, z = 1;
};

// What one dispatch runs with.
struct S3DDispatchRecord {
  uint32_t groupsX = 1, groupsY = 1, groupsZ = 1;
  const S3DShaderUniformTable* uniforms = nullptr;
  uint32_t barrierFlags = 0;
};

class S3DComputeShaderParameterInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DComputeShaderParameterInterface)

 public:
  virtual S3DDispatchSize GetDispatchSize() = 0;
  // The parameters and groups gathered under the lock, then dispatched
  // through the compute interface: its result, 1 when this object has none.
  virtual int32_t DispatchEffect(S3DRenderDevice* device, uint32_t barrierFlags);
};

class S3DComputeShaderInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DComputeShaderInterface)

 public:
  virtual ~S3DComputeShaderInterface() = default;
  virtual S3DDispatchSize GetLocalSize() = 0;
  // On the render thread: 0, 1 on a GL error, -1 without compute support.
  virtual int32_t Dispatch(S3DRenderDevice* device, const S3DDispatchRecord& record) = 0;
  virtual int32_t DispatchGroups(S3DRenderDevice* device, uint32_t x, uint32_t y, uint32_t z,
                                 const S3DShaderUniformTable* uniforms, uint32_t barrierFlags);
  // Runs Dispatch on the render thread and waits: the device's refusal
  // code, else Dispatch's result.
  virtual int32_t DispatchRecord(S3DRenderDevice* device, const S3DDispatchRecord& record);

  class ExecuterProc : public MSystem::SProcedure {
   public:
    ExecuterProc(S3DComputeShaderInterface* shader, S3DRenderDevice* device, const S3DDispatchRecord& record)
        : m_pShader(shader), m_pDevice(device), m_record(record) {}
    int32_t Run() override {
      m_result = m_pShader->Dispatch(m_pDevice, m_record);
      return 0;
    }
    int32_t GetResult() const { return m_result; }

   private:
    S3DComputeShaderInterface* m_pShader;
    S3DRenderDevice* m_pDevice;
    S3DDispatchRecord m_record;
    int32_t m_result = 1;
  };
};

// ---- Effect interfaces; their programs implement the setters. ----

class S3DDrawWithDepthShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DDrawWithDepthShaderInterface)

 public:
  virtual void SetDepthTexture(MGLImageObject* image) = 0;
  virtual void SetSamplePerspective(const float* m16) = 0;
};

class S3DGaussianBlurShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DGaussianBlurShaderInterface)

 public:
  virtual void SetDeviation(double deviation) = 0;
  virtual void SetSamplingDirection(double x, double y) = 0;
  virtual void SetWeightGain(double gain) = 0;
};

class S3DGaussianRadialBlurShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DGaussianRadialBlurShaderInterface)

 public:
  virtual void SetDeviation(double deviation) = 0;
  virtual void SetRadialCenter(double x, double y) = 0;
  virtual void SetWeightGain(double gain) = 0;
  virtual void SetSamplingUnit(double unit) = 0;
  virtual void SetBlurScaleAndPower(double scale, double power) = 0;
};

class S3DDepthBlenderShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DDepthBlenderShaderInterface)

 public:
  virtual void SetDepthTexture(MGLImageObject* image) = 0;
  virtual void SetFocusDepth(double depth) = 0;
  virtual void SetFocusRange(double nearRange, double farRange) = 0;
  virtual void SetPerspectiveTerms(double m22, double m23) = 0;
};

class S3DDelayLightShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DDelayLightShaderInterface)

 public:
  virtual void SetLight(const S3DLightEntry& light) = 0;
  virtual void SetDiffusionAndSpecular(float diffusion, float specular) = 0;
  virtual void SetAirScattering(float scattering, float unit) = 0;
  virtual void SetSamplePerspective(const float* m16) = 0;
  virtual void SetGBufferTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) = 0;
};

class S3DSSGISamplerInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DSSGISamplerInterface)

 public:
  virtual void SetReach(float a, float b) = 0;
  virtual void SetAOSamplingCount(int32_t count) = 0;
  virtual void SetGISamplingCount(int32_t count) = 0;
  virtual void SetDiffusionLuminousness(float luminousness) = 0;
  virtual void SetSamplePerspective(const float* m16) = 0;
  virtual void SetGBufferTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) = 0;
  virtual void Enable3WayMapping(bool enable) = 0;
  virtual void Set3WaySamplePerspective(const float* m16) = 0;
  virtual void Set3WayTextures(MGLImageObject* const* images, int32_t count, MGLImageObject* depth) = 0;
};

class S3DSSGIComposerInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DSSGIComposerInterface)

 public:
  virtual void SetSamplingScale(float x, float y) = 0;
  virtual void SetBlend(float ao, float gi) = 0;
  virtual void SetAOShadeColor(uint32_t argb) = 0;
  virtual void SetTextures(MGLImageObject* const* images, int32_t count) = 0;
};

class S3DSimpleWaterShaderInterface : public S3DShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DSimpleWaterShaderInterface)

 public:
  struct WaterParameter;  // defined with the water program
  virtual void SetWaves(const WaterParameter& waves) = 0;
  virtual void SetWaveTimes(const float* times4, const float* bumpTimes4) = 0;
};

class S3DShadowmapDepthFilter5x5Interface : public S3DComputeShaderParameterInterface {
  // Runtime-class record: the programs answer it in IsKindOf and DynamicCast.
  MGL_DECLARE_INTERFACE(S3DShadowmapDepthFilter5x5Interface)

 public:
  virtual void SetInputImage(MGLImageObject* image) = 0;
  virtual void SetOutputImage(MGLImageObject* image) = 0;
  virtual void SetFilterKernel(const float* kernel25) = 0;

  // A normalised 5x5 Gaussian of deviation sigma, handed to SetFilterKernel.
  void SetGaussianFilter(double sigma);
  static void MakeGaussianKernel(double sigma, float kernel[25]);
};

}  // namespace MirelGL
