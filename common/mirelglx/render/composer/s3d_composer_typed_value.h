// S3DSceneComposer::TypedValue: one property value in its byte form, tagged
// with its type code, so it can be copied without knowing its kind.
//
// Invariant: the first three members are the typed value record
// {type, data, length}. Bytes lie in the 128-byte inline buffer whenever the
// length is at most 128 (data null when empty) and in a heap block
// (zsl_stub_relloc / zsl_stub_free) only when it is above 128; every change
// keeps this rule, and clearing or destruction frees the block.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/s_string.h"

namespace Kavren {
class KSContext;
class KSObject;
}  // namespace Kavren

namespace MirelGL {

class S3DSceneComposer::TypedValue {
 public:
  static constexpr uint32_t kInlineBytes = 128;

  TypedValue() = default;
  TypedValue(const TypedValue& other) { Assign(other.m_pData, other.m_nLength, other.m_nType); }
  TypedValue(const S3DMatrix& m, int32_t type) { Assign(&m, sizeof m, type); }
  TypedValue(const S3DVector& v, int32_t type) { Assign(&v, sizeof v, type); }
  // Stored as its rotation matrix (not normalised).
  TypedValue(const S3DQuaternion& q, int32_t type);
  // A packed colour 0x00RRGGBB, stored as the vector of its byte values.
  static TypedValue FromColor(uint32_t color, int32_t type);
  TypedValue(uint8_t value, int32_t type) { Assign(&value, 1, type); }
  TypedValue(int32_t value, int32_t type) { Assign(&value, 4, type); }
  TypedValue(uint32_t value, int32_t type) { Assign(&value, 4, type); }
  TypedValue(double value, int32_t type) { Assign(&value, 8, type); }
  TypedValue(int64_t value, int32_t type) { Assign(&value, 8, type); }
  // With its terminator; a null text gives one zero unit.
  TypedValue(const char16_t* text, int32_t type) { AssignText(text, type); }
  explicit TypedValue(const S3DPoseBlendValue& pose) { Assign(&pose, sizeof pose, typePose); }
  TypedValue(const S4DMatrix& m, int32_t type) { Assign(&m, sizeof m, type); }
  TypedValue(const void* bytes, uint32_t length, int32_t type) { Assign(bytes, length, type); }
  // The element of a script value (FromScript).
  TypedValue(Kavren::KSObject* object, int64_t index, int32_t wanted, Kavren::KSContext* context = nullptr) {
    FromScript(object, index, wanted, context);
  }
  TypedValue& operator=(const TypedValue& other);
  ~TypedValue() { Clear(); }

  // Replaces the value; false (holder cleared) when memory fails.
  bool Assign(const void* bytes, uint32_t length, int32_t type);
  bool AssignText(const char16_t* text, int32_t type);
  // Room for length bytes (contents undefined), or null when memory fails.
  void* Reserve(uint32_t length, int32_t type);
  void Clear();
  bool IsEmpty() const { return m_nType == typeInvalid || !m_pData || m_nLength == 0; }

  int32_t GetType() const { return m_nType; }
  const void* GetData() const { return m_pData; }
  uint32_t GetLength() const { return m_nLength; }
  bool IsInline() const { return m_pData == m_inline; }
  const S3DTypedValueRecord& GetRecord() const { return *reinterpret_cast<const S3DTypedValueRecord*>(this); }

  // Typed views: the value when it is long enough, else a neutral one.
  S3DMatrix AsMatrix() const;
  S3DVector AsVector() const;
  double AsDouble() const;
  int32_t AsInteger() const;
  bool AsBoolean() const;
  const char16_t* AsText() const;  // null unless the bytes end with a zero unit
  S3DPoseBlendValue AsPose() const;

  void ToText(MSystem::SString& out) const;
  // Parses by the current type; false (value unchanged) on failure.
  bool FromText(const char16_t* text);

  // Script values (s3d_composer_typed_value_script.cpp): the element at the
  // index of a Kavren value (an array's element; a reference is followed).
  // Structures are converted by their class's name, their bytes read from
  // the element's position when the structure has them all; plain values
  // by the wanted code or by what they are. No element: cleared, true. The
  // context, when given, is the one the element is read through.
  bool FromScript(Kavren::KSObject* object, int64_t index, int32_t wanted, Kavren::KSContext* context = nullptr);
  // Writes the value into the element at the index: a structure of a name
  // that fits the type code, or a plain value in place. Without an element
  // true exactly when the holder is empty.
  bool ToScript(Kavren::KSObject* object, int64_t index, Kavren::KSContext* context = nullptr);

 private:
  // The record's layout: {type, data, length} first.
  int32_t m_nType = typeInvalid;
  void* m_pData = nullptr;
  uint32_t m_nLength = 0;
  alignas(8) uint8_t m_inline[kInlineBytes] = {};

  void* HeapBlock() const { return m_pData && m_pData != m_inline ? m_pData : nullptr; }
};

}  // namespace MirelGL
