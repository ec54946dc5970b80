// Helpers of the script render tests: a custom shader with no program.
#pragma once
#include "common/mirelgl/s3d_custom_shader.h"

namespace render3d_test {

// A shader that only stands in the device's table.
class TableShader : public MirelGL::S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_text; }
  const MSystem::SString& GetErrorSource() override { return m_text; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }

 private:
  MSystem::SString m_text;
};

}  // namespace render3d_test
