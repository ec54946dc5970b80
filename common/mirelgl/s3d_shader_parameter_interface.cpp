/*
 * Carries compute dispatches to the render device's thread and builds the weights of a 5x5 depth
 * filter. An effect's parameters are gathered into a local table under its lock, then go through
 * DispatchRecord, which runs the program's Dispatch synchronously and passes its result back. The
 * Gaussian helper ends in the program's own SetFilterKernel.
 */
#include "common/mirelgl/s3d_shader_parameter_interface.h"

#include <cmath>

#include "common/mirelgl/s3d_custom_shader.h"

namespace MirelGL {

MGL_IMPLEMENT_INTERFACE(S3DShaderParameterInterface, "MirelGL::S3DShaderParameterInterface")
MGL_IMPLEMENT_INTERFACE(S3DComputeShaderInterface, "MirelGL::S3DComputeShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DDrawWithDepthShaderInterface, "MirelGL::S3DDrawWithDepthShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DGaussianBlurShaderInterface, "MirelGL::S3DGaussianBlurShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DGaussianRadialBlurShaderInterface, "MirelGL::S3DGaussianRadialBlurShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DDepthBlenderShaderInterface, "MirelGL::S3DDepthBlenderShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DComputeShaderParameterInterface, "MirelGL::S3DComputeShaderParameterInterface")
MGL_IMPLEMENT_INTERFACE(S3DShadowmapDepthFilter5x5Interface, "MirelGL::S3DShadowmapDepthFilter5x5Interface")
MGL_IMPLEMENT_INTERFACE(S3DSimpleWaterShaderInterface, "MirelGL::S3DSimpleWaterShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DDelayLightShaderInterface, "MirelGL::S3DDelayLightShaderInterface")
MGL_IMPLEMENT_INTERFACE(S3DSSGISamplerInterface, "MirelGL::S3DSSGISamplerInterface")
MGL_IMPLEMENT_INTERFACE(S3DSSGIComposerInterface, "MirelGL::S3DSSGIComposerInterface")

int32_t S3DComputeShaderParameterInterface::DispatchEffect(S3DRenderDevice* device, uint32_t barrierFlags) {
  // A sideways cast: the two interfaces are unrelated, so it succeeds only when the object's class
  // inherits both.
  auto* compute = dynamic_cast<S3DComputeShaderInterface*>(this);
  if (!compute) return 1;
  S3DShaderUniformTable table;
  S3DDispatchSize groups;
  {
    // Parameters and group counts are read under one lock so they match. It is released before the
    // dispatch, because waiting for the render thread while holding it could deadlock if Dispatch
    // takes the same lock.
    MSystem::SCriticalSection::AutoLock lock(&m_csParameter);
    ApplyToUniformTable(table);
    groups = GetDispatchSize();
  }
  S3DDispatchRecord record;
  record.groupsX = groups.x;
  record.groupsY = groups.y;
  record.groupsZ = groups.z;
  // Only the pointer travels in the record; the local table stays valid because the dispatch below
  // is synchronous.
  record.uniforms = &table;
  record.barrierFlags = barrierFlags;
  return compute->DispatchRecord(device, record);
}

int32_t S3DComputeShaderInterface::DispatchGroups(S3DRenderDevice* device, uint32_t x, uint32_t y, uint32_t z,
                                                  const S3DShaderUniformTable* uniforms, uint32_t barrierFlags) {
  S3DDispatchRecord record;
  record.groupsX = x;
  record.groupsY = y;
  record.groupsZ = z;
  record.uniforms = uniforms;
  record.barrierFlags = barrierFlags;
  return DispatchRecord(device, record);
}

int32_t S3DComputeShaderInterface::DispatchRecord(S3DRenderDevice* device, const S3DDispatchRecord& record) {
  if (!device) return 1;
  ExecuterProc procedure(this, device, record);
  // A non-zero code means Dispatch's result is not used; otherwise the result starts as 1 until
  // Run stores one.
  const int32_t code = device->Procedure(&procedure, S3DRenderDevice::procedureSync);
  return code != 0 ? code : procedure.GetResult();
}

void S3DShadowmapDepthFilter5x5Interface::MakeGaussianKernel(double sigma, float kernel[25]) {
  const float variance = static_cast<float>(sigma) * static_cast<float>(sigma);
  float w[3];
  for (int i = 0; i < 3; ++i) {
    // Distances are 1, 3 and 5. With sigma 2 the weights are about 0.882, 0.325 and 0.044, and
    // after division by the total 1.620 about 0.545, 0.200 and 0.027.
    const double d = 2.0 * i + 1.0;
    w[i] = static_cast<float>(std::exp(-0.5 * d * d / variance));
  }
  const float total = w[0] + 2 * w[1] + 2 * w[2];
  if (total > 0 && std::isfinite(total)) {
    for (float& v : w) v /= total;
  } else {
    // A zero, negative-zero or NaN deviation: the identity kernel, with no
    // NaN weights left beside it.
    w[0] = 1;
    if (!std::isfinite(w[1])) w[1] = 0;
    if (!std::isfinite(w[2])) w[2] = 0;
  }
  const float row[5] = {w[2], w[1], w[0], w[1], w[2]};
  float sum = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) sum += kernel[5 * r + c] = row[r] * row[c];
  // The sum is already close to 1; this removes the float rounding left by the products.
  for (int k = 0; k < 25; ++k) kernel[k] /= sum;
}

void S3DShadowmapDepthFilter5x5Interface::SetGaussianFilter(double sigma) {
  float kernel[25];
  MakeGaussianKernel(sigma, kernel);
  // The array dies with this call, so an implementation must copy the 25 weights.
  SetFilterKernel(kernel);
}

}  // namespace MirelGL
