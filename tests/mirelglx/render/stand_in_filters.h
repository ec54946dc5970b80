// Stand-ins for a device's named filters: programs that run nothing and
// note the parameters they are given. A processor renderer ignores them, so
// a pass drawn through one is a plain scaled copy.
#pragma once
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "system/s_string.h"

namespace scene_test {

class PlainShader : public MirelGL::S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_text; }
  const MSystem::SString& GetErrorSource() override { return m_text; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 0; }

 private:
  // Both error getters return a reference to this string, so the reference is good for as long as
  // the shader lives.
  MSystem::SString m_text;
};

class FakeBlur : public PlainShader, public MirelGL::S3DGaussianBlurShaderInterface {
 public:
  // The blur interface is a second base with an address of its own, so the cast goes through that
  // base before it becomes an object pointer. Other classes are left to the PlainShader side.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &MirelGL::S3DGaussianBlurShaderInterface::m_RuntimeClass)
      return static_cast<MirelGL::S3DGaussianBlurShaderInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(MirelGL::S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(MirelGL::S3DRenderContext*) override {}
  void SetDeviation(double d) override { deviation = d; }
  // Directions pile up in call order and are not cleared here, whereas deviation and gain keep the
  // last value set.
  void SetSamplingDirection(double x, double y) override { steps.push_back({x, y}); }
  void SetWeightGain(double g) override { gain = g; }
  double deviation = 0, gain = 0;
  std::vector<std::pair<double, double>> steps;
};

class FakeBlender : public PlainShader, public MirelGL::S3DDepthBlenderShaderInterface {
 public:
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &MirelGL::S3DDepthBlenderShaderInterface::m_RuntimeClass)
      return static_cast<MirelGL::S3DDepthBlenderShaderInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(MirelGL::S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(MirelGL::S3DRenderContext*) override {}
  // Keeps the bare pointer and takes no reference, so the image has to outlive any use of depth.
  void SetDepthTexture(MirelGL::MGLImageObject* image) override { depth = image; }
  void SetFocusDepth(double d) override { focus = d; }
  void SetFocusRange(double n, double f) override { range = {n, f}; }
  // Counts the calls and drops both values.
  void SetPerspectiveTerms(double, double) override { ++terms; }
  MirelGL::MGLImageObject* depth = nullptr;
  double focus = 0;
  std::pair<double, double> range;
  int terms = 0;
};

}  // namespace scene_test
