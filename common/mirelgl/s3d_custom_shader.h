// MirelGL::S3DShaderUniformValue (one typed uniform value with change
// detection), the name-sorted uniform table and the abstract custom shader
// with its typed setters.
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"

namespace MirelGL {

class MGLImageObject;
struct S3DFloatMatrix;
struct S4DFloatMatrix;

class S3DShaderUniformValue {
 public:
  enum UniformType : int32_t {
    typeInt = 0,
    typeFloat = 1,
    typeVec2 = 2,
    typeVec3 = 3,
    typeVec4 = 4,
    typeMat2 = 5,
    typeMat3 = 6,
    typeMat4 = 7,
    typeSampler = 8,
    typeImageRead = 9,
    typeImageWrite = 10,
    typeImageReadWrite = 11,
  };
  static constexpr uint32_t kInlineBytes = 64;
  // Counts and sizes come from documents and scripts: larger values are
  // refused rather than allocated.
  static constexpr uint64_t kMaxDataBytes = 1u << 20;

  // {type, one 4-byte value}
  struct Keyed {
    int32_t type;
    uint32_t value;
  };

  S3DShaderUniformValue() = default;
  S3DShaderUniformValue(const S3DShaderUniformValue& source);
  S3DShaderUniformValue& operator=(const S3DShaderUniformValue&) = delete;
  virtual ~S3DShaderUniformValue();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Bytes of one element, 0 for an unknown type; texture types hold a
  // pointer each.
  static uint32_t ElementSize(int32_t type);
  static bool IsTextureType(int32_t type) { return type >= typeSampler && type <= typeImageReadWrite; }

  // Zero-filled storage for count elements; false (record unchanged) for
  // an unknown type, a count below 1 or more than 1 MiB of data.
  bool Reset(int32_t type, int32_t count);
  // True when the bytes changed (then the modified flag is set); false when
  // equal or refused.
  bool SetValue(int32_t type, const void* data, int32_t count);
  // Never reallocates; texture-type values accept texture-type data only.
  bool SetValueInPlace(int32_t type, const void* data, int32_t count);

  bool SetInt(const int32_t* v, int32_t count) { return SetValue(typeInt, v, count); }
  bool SetFloat(const float* v, int32_t count) { return SetValue(typeFloat, v, count); }
  bool SetVec2(const float* v, int32_t count) { return SetValue(typeVec2, v, count); }
  bool SetVec3(const float* v, int32_t count) { return SetValue(typeVec3, v, count); }
  bool SetVec4(const float* v, int32_t count) { return SetValue(typeVec4, v, count); }
  bool SetMat4(const S4DFloatMatrix* v, int32_t count) { return SetValue(typeMat4, v, count); }
  bool SetImage(MGLImageObject* image) { return SetValue(typeSampler, &image, 1); }
  bool SetKeyed(const Keyed& keyed);
  // Three rows of four floats per matrix, packed to nine.
  bool SetMat3(const S3DFloatMatrix* v, int32_t count);

  int32_t GetType() const { return m_type; }
  int32_t GetCount() const { return m_count; }
  const void* GetData() const { return m_pData; }
  uint64_t GetDataSize() const { return uint64_t{ElementSize(m_type)} * static_cast<uint32_t>(m_count); }
  bool IsOnHeap() const { return m_heap != 0; }
  // An object kept referred to beside the value (a texture's image, or the
  // holder that owns it) for as long as the value holds it: a counted
  // holder keeps its image alive until the value is replaced or deleted.
  // Copies of the value keep it too.
  void SetKeeper(MSystem::SObject* keeper) {
    if (keeper)
      m_keeper.SetReference(keeper);
    else
      m_keeper.ReleaseReference();
  }
  MSystem::SObject* GetKeeper() const { return m_keeper.GetTarget(); }
  bool IsModified() const { return m_modified != 0; }
  void SetModified(bool modified) { m_modified = modified ? 1 : 0; }

  // Packs count engine 3x3 matrices into 9 floats each (out holds 9 * count).
  static void PackMat3(float* out, const S3DFloatMatrix* v, int32_t count);

 private:
  bool CompareAndCopy(const void* data, uint64_t bytes);
  void FreeHeap();

  int32_t m_type = 0;
  int32_t m_count = 0;
  void* m_pData = nullptr;
  alignas(16) uint8_t m_inline[kInlineBytes] = {};
  uint8_t m_heap = 0;
  uint8_t m_modified = 0;
  MSystem::SSyncReference m_keeper;
};

// {name, owned value}, sorted by name.
class S3DShaderUniformTable : public MSystem::SStrSortObjectArray<S3DShaderUniformValue> {
 public:
  S3DShaderUniformValue* FindValue(const char16_t* name) const { return Find(name); }
  // Replaces (and deletes) the value of an equal name or inserts; the index.
  uint32_t SetValueAs(const char16_t* name, S3DShaderUniformValue* value) { return SetAs(name, value); }
  // Finds or inserts the value, then SetValue; false when unchanged,
  // refused or out of memory. A value set again lets its keeper go.
  bool SetUniform(const char16_t* name, int32_t type, const void* data, int32_t count);
  bool SetUniformInt(const char16_t* name, int32_t v) { return SetUniform(name, S3DShaderUniformValue::typeInt, &v, 1); }
  bool SetUniformFloat(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(name, S3DShaderUniformValue::typeFloat, v, count);
  }
  bool SetUniformVec2(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(name, S3DShaderUniformValue::typeVec2, v, count);
  }
  bool SetUniformVec3(const char16_t* name, const float* v) { return SetUniform(name, S3DShaderUniformValue::typeVec3, v, 1); }
  bool SetUniformVec4(const char16_t* name, const float* v) { return SetUniform(name, S3DShaderUniformValue::typeVec4, v, 1); }
  bool SetUniformMat3(const char16_t* name, const S3DFloatMatrix* v, int32_t count);
  bool SetUniformMat4(const char16_t* name, const S4DFloatMatrix* v) {
    return SetUniform(name, S3DShaderUniformValue::typeMat4, v, 1);
  }
  bool SetUniformImage(const char16_t* name, MGLImageObject* image) {
    return SetUniform(name, S3DShaderUniformValue::typeSampler, &image, 1);
  }
  bool SetUniformKeyed(const char16_t* name, const S3DShaderUniformValue::Keyed& keyed);
};

// One {name, type, count} of a uniform declaration list.
struct S3DUniformDeclaration {
  const char16_t* name;
  int32_t type;
  int32_t count;
};

class S3DCustomShader : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DCustomShader, MSystem::SObject)
 public:
  S3DCustomShader() = default;
  ~S3DCustomShader() override;

  virtual void ReleaseProgram() = 0;
  virtual const MSystem::SString& GetErrorLog() = 0;
  virtual const MSystem::SString& GetErrorSource() = 0;
  virtual void DeclareUniform(const char16_t* name, int32_t type, int32_t count) = 0;
  virtual int32_t FindUniform(const char16_t* name) = 0;
  virtual int32_t SetUniform(int32_t index, int32_t type, const void* data, int32_t count) = 0;

  // By index.
  int32_t SetUniformInt(int32_t index, int32_t v) { return SetUniform(index, S3DShaderUniformValue::typeInt, &v, 1); }
  int32_t SetUniformFloat(int32_t index, const float* v, int32_t count) {
    return SetUniform(index, S3DShaderUniformValue::typeFloat, v, count);
  }
  int32_t SetUniformVec2(int32_t index, const float* v, int32_t count) {
    return SetUniform(index, S3DShaderUniformValue::typeVec2, v, count);
  }
  int32_t SetUniformVec3(int32_t index, const float* v) { return SetUniform(index, S3DShaderUniformValue::typeVec3, v, 1); }
  int32_t SetUniformVec4(int32_t index, const float* v) { return SetUniform(index, S3DShaderUniformValue::typeVec4, v, 1); }
  int32_t SetUniformMat3(int32_t index, const S3DFloatMatrix* v, int32_t count);
  int32_t SetUniformMat4(int32_t index, const S4DFloatMatrix* v) {
    return SetUniform(index, S3DShaderUniformValue::typeMat4, v, 1);
  }
  int32_t SetUniformImage(int32_t index, MGLImageObject* image) {
    return SetUniform(index, S3DShaderUniformValue::typeSampler, &image, 1);
  }
  int32_t SetUniformImages(int32_t index, MGLImageObject* const* images, int32_t count) {
    return SetUniform(index, S3DShaderUniformValue::typeSampler, images, count);
  }
  int32_t SetUniformKeyed(int32_t index, const S3DShaderUniformValue::Keyed& keyed) {
    return SetUniform(index, keyed.type, &keyed.value, 1);
  }

  // By name: the index FindUniform gives, negative included.
  int32_t SetUniformInt(const char16_t* name, const int32_t* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeInt, v, count);
  }
  int32_t SetUniformFloat(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeFloat, v, count);
  }
  int32_t SetUniformVec2(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeVec2, v, count);
  }
  int32_t SetUniformVec3(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeVec3, v, count);
  }
  int32_t SetUniformVec4(const char16_t* name, const float* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeVec4, v, count);
  }
  int32_t SetUniformMat3(const char16_t* name, const S3DFloatMatrix* v, int32_t count) {
    return SetUniformMat3(FindUniform(name), v, count);
  }
  int32_t SetUniformMat4(const char16_t* name, const S4DFloatMatrix* v, int32_t count) {
    return SetUniform(FindUniform(name), S3DShaderUniformValue::typeMat4, v, count);
  }
  int32_t SetUniformImage(const char16_t* name, MGLImageObject* image) { return SetUniformImage(FindUniform(name), image); }
  int32_t SetUniformImages(const char16_t* name, MGLImageObject* const* images, int32_t count) {
    return SetUniformImages(FindUniform(name), images, count);
  }
  int32_t SetUniformKeyed(const char16_t* name, const S3DShaderUniformValue::Keyed& keyed) {
    return SetUniformKeyed(FindUniform(name), keyed);
  }
  int32_t SetUniformValue(const char16_t* name, int32_t type, const void* data, int32_t count) {
    return SetUniform(FindUniform(name), type, data, count);
  }

  void DeclareUniforms(const S3DUniformDeclaration* records, int32_t count);
  // 0 when every uniform was found and accepted, else the last code met
  // (3 for a name the program does not have).
  int32_t ApplyUniformTable(const S3DShaderUniformTable& table);

  MSystem::SCriticalSection& GetLock() { return m_cs; }

 protected:
  MSystem::SCriticalSection m_cs;
};

}  // namespace MirelGL
