// The local shader of spaces and model items: a shader pointer and a
// sorted table of owned uniform values.
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

namespace {

// No data stands for zeros of that shape.
void Store(S3DShaderUniformValue& value, int32_t type, const void* data, int32_t count) {
  if (data)
    value.SetValue(type, data, count);
  else
    value.Reset(type, count);
}

}  // namespace

ZSLRuntimeClass S3DScene::LocalShader::m_RuntimeClass = {"S3DScene::LocalShader", nullptr, nullptr};

S3DScene::LocalShader::LocalShader(const LocalShader& other) : m_pCustomShader(other.m_pCustomShader) {
  for (uint32_t i = 0; i < other.m_uniforms.GetLength(); ++i) {
    const S3DShaderUniformValue* source = other.m_uniforms.GetValueAt(i);
    if (!source) continue;
    auto* copy = new S3DShaderUniformValue(*source);
    if (copy) m_uniforms.SetAs(other.m_uniforms.GetTagAt(i).GetString(), copy);
  }
}

S3DScene::LocalShader::~LocalShader() = default;

S3DShaderUniformValue* S3DScene::LocalShader::FindParameter(const char16_t* name) {
  return name ? m_uniforms.FindValue(name) : nullptr;
}

bool S3DScene::LocalShader::SetParameter(const char16_t* name, int32_t type, const void* data, int32_t count) {
  if (!name) return false;
  if (S3DShaderUniformValue* value = m_uniforms.FindValue(name)) {
    Store(*value, type, data, count);
    return value->GetType() == type && value->GetCount() == count;
  }
  // A refused value is not stored: the table never holds an empty entry.
  auto* value = new S3DShaderUniformValue;
  if (!value) return false;
  Store(*value, type, data, count);
  if (value->GetType() != type || value->GetCount() != count || !value->GetData()) {
    delete value;
    return false;
  }
  m_uniforms.SetAs(name, value);
  return true;
}

}  // namespace MirelGL
