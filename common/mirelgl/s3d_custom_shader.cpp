/*
 * Keeps typed shader uniform values as raw bytes, gathers them by name in a table and hands them
 * to a shader by uniform index. Setting a value goes through Reset when its type or count changes,
 * then through CompareAndCopy, which writes and raises m_modified when the bytes differ.
 * ApplyUniformTable turns each name into an index with FindUniform and passes the stored bytes to
 * SetUniform. 3 x 3 matrices are first packed into nine consecutive floats.
 */
#include "common/mirelgl/s3d_custom_shader.h"

#include <cstring>

#include "common/mirelgl/s3d_float_matrix.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DCustomShader, "MirelGL::S3DCustomShader")

namespace {

// Equal bytes? Four at a time, then the rest.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
  uint64_t i = 0;
  for (; n - i >= 4; i += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return false;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Being noexcept, this makes a new expression yield null on failure instead of constructing, which
// the null tests after new in the table rely on.
void* S3DShaderUniformValue::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DShaderUniformValue::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

uint32_t S3DShaderUniformValue::ElementSize(int32_t type) {
  // Indexed by type, so the order must match the type constants, with typeImageReadWrite last.
  // Size 0 marks an unknown type, which Reset refuses.
  static constexpr uint32_t kSizes[] = {4, 4, 8, 12, 16, 16, 36, 64, 8, 8, 8, 8};
  return type >= 0 && type <= typeImageReadWrite ? kSizes[type] : 0;
}

S3DShaderUniformValue::S3DShaderUniformValue(const S3DShaderUniformValue& source) {
  if (source.m_pData && source.m_count > 0 && Reset(source.m_type, source.m_count))
    SetValue(source.m_type, source.m_pData, source.m_count);
  SetKeeper(source.GetKeeper());
}

S3DShaderUniformValue::~S3DShaderUniformValue() { FreeHeap(); }

void S3DShaderUniformValue::FreeHeap() {
  if (m_heap) zslHeapFree(nullptr, m_pData, 0);
  m_heap = 0;
  m_pData = nullptr;
}

bool S3DShaderUniformValue::Reset(int32_t type, int32_t count) {
  const uint32_t element = ElementSize(type);
  if (!element || count <= 0) return false;
  const uint64_t bytes = uint64_t{element} * static_cast<uint32_t>(count);
  if (bytes > kMaxDataBytes) return false;
  // FreeHeap clears m_pData, so the pointer is set after it. Small values return to inline storage
  // even if they had a heap block.
  if (bytes <= kInlineBytes) {
    FreeHeap();
    m_pData = m_inline;
  } else if (!m_heap || GetDataSize() < bytes) {
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // previous value intact.
    void* block = zslHeapAllocate(nullptr, bytes, 0);
    if (!block) return false;
    FreeHeap();
    m_pData = block;
    m_heap = 1;
  }
  std::memset(m_pData, 0, bytes);
  m_type = type;
  m_count = count;
  m_modified = 1;
  return true;
}

bool S3DShaderUniformValue::CompareAndCopy(const void* data, uint64_t bytes) {
  if (!bytes || !data || !m_pData) return false;
  // The comparison is bitwise: 0.0 and -0.0 count as different, while a NaN with the same bits
  // counts as unchanged.
  if (SameBytes(static_cast<const uint8_t*>(m_pData), static_cast<const uint8_t*>(data), bytes)) return false;
  std::memmove(m_pData, data, bytes);
  m_modified = 1;
  return true;
}

bool S3DShaderUniformValue::SetValue(int32_t type, const void* data, int32_t count) {
  if (type != m_type || count != m_count || !m_pData) {
    if (!Reset(type, count)) return false;
  }
  // False means refused or unchanged. After a Reset the comparison is against zeros, so all-zero
  // data returns false although Reset has already set m_modified.
  return CompareAndCopy(data, GetDataSize());
}

bool S3DShaderUniformValue::SetValueInPlace(int32_t type, const void* data, int32_t count) {
  if (type != m_type) {
    // An int or float in a sampler would later be taken as an image pointer.
    if (!IsTextureType(type) || !IsTextureType(m_type)) return false;
  }
  if (count <= 0) return false;
  const uint64_t given = uint64_t{ElementSize(type)} * static_cast<uint32_t>(count);
  const uint64_t own = GetDataSize();
  // Type and count stay as they are and the copy is cut to the shorter side: three 16-byte
  // elements offered to a value holding two copy 32 of the 48 bytes.
  return CompareAndCopy(data, given < own ? given : own);
}

bool S3DShaderUniformValue::SetKeyed(const Keyed& keyed) {
  // A texture-type reference does not fit four bytes.
  if (IsTextureType(keyed.type)) return false;
  return SetValue(keyed.type, &keyed.value, 1);
}

void S3DShaderUniformValue::PackMat3(float* out, const S3DFloatMatrix* v, int32_t count) {
  // Keeps the upper-left 3 x 3 of each matrix without padding; element (2, 1) of matrix 1 lands at
  // 9 + 6 + 1 = 16.
  for (int32_t k = 0; k < count; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[9 * static_cast<int64_t>(k) + 3 * r + c] = v[k].m[r][c];
}

bool S3DShaderUniformValue::SetMat3(const S3DFloatMatrix* v, int32_t count) {
  // The size is checked in 64 bits before allocating; 36 is nine 4-byte floats.
  if (!v || count <= 0 || uint64_t{36} * static_cast<uint32_t>(count) > kMaxDataBytes) return false;
  float* packed = static_cast<float*>(zslHeapAllocate(nullptr, size_t{36} * static_cast<uint32_t>(count), 0));
  if (!packed) return false;
  PackMat3(packed, v, count);
  const bool changed = SetValue(typeMat3, packed, count);
  zslHeapFree(nullptr, packed, 0);
  return changed;
}

bool S3DShaderUniformTable::SetUniform(const char16_t* name, int32_t type, const void* data, int32_t count) {
  S3DShaderUniformValue* value = Find(name);
  if (!value) {
    // A refused value is not inserted.
    if (!S3DShaderUniformValue::ElementSize(type) || count <= 0) return false;
    value = new S3DShaderUniformValue;
    if (!value) return false;
    SetAs(name, value);
  }
  value->SetKeeper(nullptr);
  return value->SetValue(type, data, count);
}

bool S3DShaderUniformTable::SetUniformMat3(const char16_t* name, const S3DFloatMatrix* v, int32_t count) {
  S3DShaderUniformValue* value = Find(name);
  if (!value) {
    if (!v || count <= 0) return false;
    value = new S3DShaderUniformValue;
    if (!value) return false;
    SetAs(name, value);
  }
  return value->SetMat3(v, count);
}

bool S3DShaderUniformTable::SetUniformKeyed(const char16_t* name, const S3DShaderUniformValue::Keyed& keyed) {
  // Tested before SetUniform, so a refused type neither creates an entry nor touches an existing
  // one.
  if (S3DShaderUniformValue::IsTextureType(keyed.type)) return false;
  return SetUniform(name, keyed.type, &keyed.value, 1);
}

S3DCustomShader::~S3DCustomShader() = default;

int32_t S3DCustomShader::SetUniformMat3(int32_t index, const S3DFloatMatrix* v, int32_t count) {
  if (!v || count <= 0 || uint64_t{36} * static_cast<uint32_t>(count) > S3DShaderUniformValue::kMaxDataBytes) return 1;
  float* packed = static_cast<float*>(zslHeapAllocate(nullptr, size_t{36} * static_cast<uint32_t>(count), 0));
  if (!packed) return 1;
  S3DShaderUniformValue::PackMat3(packed, v, count);
  const int32_t code = SetUniform(index, S3DShaderUniformValue::typeMat3, packed, count);
  // The packed copy ends here, so SetUniform must have finished with the data when it returns.
  zslHeapFree(nullptr, packed, 0);
  return code;
}

void S3DCustomShader::DeclareUniforms(const S3DUniformDeclaration* records, int32_t count) {
  if (!records) return;
  for (int32_t i = 0; i < count; ++i) DeclareUniform(records[i].name, records[i].type, records[i].count);
}

// A failing entry does not stop the rest, and the last nonzero code wins: an unknown name (3)
// followed by an entry refused with 1 returns 1, and later successes do not reset it.
int32_t S3DCustomShader::ApplyUniformTable(const S3DShaderUniformTable& table) {
  int32_t result = 0;
  for (uint32_t i = 0; i < table.GetLength(); ++i) {
    const S3DShaderUniformValue* value = table.GetValueAt(i);
    const int32_t index = FindUniform(table.GetTagAt(i).GetString());
    if (index < 0) {
      result = 3;
      continue;
    }
    if (!value) continue;
    const int32_t code = SetUniform(index, value->GetType(), value->GetData(), value->GetCount());
    if (code) result = code;
  }
  return result;
}

}  // namespace MirelGL
