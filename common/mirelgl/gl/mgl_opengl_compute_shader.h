// MGLOpenGLComputeShader: a GLSL 4.30 compute program with its work-group
// size, stored with the program binary, and the dispatch side of the
// compute interface (second base). Dispatch runs on the device thread under
// the program's lock, so parameter changes made under that lock never
// interleave with it.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"

namespace MirelGL {

class MGLOpenGLComputeShader : public MGLOpenGLShaderProgram, public S3DComputeShaderInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLComputeShader, MGLOpenGLShaderProgram)
 public:
  using ProgramDescription = S3DRenderDevice::ProgramDescription;

  // The five barrier flags of a dispatch record and their GL bits.
  static constexpr uint32_t kBarrierCount = 5;
  static const uint32_t kBarrierBits[kBarrierCount][2];
  static uint32_t BarrierBitsOf(uint32_t flags);

  explicit MGLOpenGLComputeShader(MGLOpenGLContext* context);
  ~MGLOpenGLComputeShader() override;

  // 0, -1 without compute shaders or for a description that is not a GLSL
  // compute one, else the compiler's result.
  int32_t BuildProgram(const ProgramDescription* description, S3DShaderBuildListener* listener);
  // The base's save (its error unchanged), then the local sizes.
  int32_t GetProgramBinary(S3DShaderBinary* binary) override;
  // The base's load, then the local sizes present in the record.
  int32_t LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) override;
  // After a build or load: the subclass's uniform lookup; nothing here.
  virtual void OnProgramLinked() {}
  void OnLinked() override { OnProgramLinked(); }

  S3DDispatchSize GetLocalSize() override;
  // 0, 1 on a GL error at the dispatch (also unlinked, or off the
  // context's thread), -1 without compute support.
  int32_t Dispatch(S3DRenderDevice* device, const S3DDispatchRecord& record) override;

  // The rendering hooks do nothing.
  void SetPerspectiveView(const S4DFloatMatrix&) override {}
  void SetViewParameters(float, float, float) override {}
  void SetModelView(const S4DFloatMatrix&, bool) override {}
};

}  // namespace MirelGL
