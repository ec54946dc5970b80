// Number, Integer and Boolean values: their fields, construction, reset,
// copies, conversions and text; the operators join with the value classes.
//
// KSNumber (kind 0) holds a 32-bit integer (integer mode) or a double;
// KSBoolean (kind 2) is a Number in integer mode holding 0 or 1; KSInteger
// (kind 1) holds a 64-bit value cut to one of eight integer types.
#pragma once
#include <cstdint>

#include "kavren/ks_object.h"

namespace Kavren {

// Integer type indexes.
enum : int32_t {
  kIntegerBit = 0,
  kIntegerInt8 = 1,
  kIntegerUint8 = 2,
  kIntegerInt16 = 3,
  kIntegerUint16 = 4,
  kIntegerInt32 = 5,
  kIntegerUint32 = 6,
  kIntegerInt64 = 7,
  kIntegerTypeCount = 8,
};

// (v AND mask) OR -(v AND sign bit): sign-extends signed rows, keeps the
// low bits of unsigned ones. An index outside the table is taken as 7.
int64_t CutToIntegerType(int64_t value, int32_t type);

class KSNumber : public KSObject {
  ZSL_DECLARE_CLASS(KSNumber, KSObject)
 public:
  KSNumber(KSClass* cls, int32_t value, int32_t kind = kKindNumber) : KSObject(cls, kind, 0), m_bIntegerMode(1), m_nValue(value) {}
  KSNumber(KSClass* cls, double value) : KSObject(cls, kKindNumber, 0), m_bIntegerMode(0), m_dValue(value) {}

  void SetInt32(int32_t value) {
    m_bIntegerMode = 1;
    m_nValue = value;
  }
  void SetDoubleValue(double value) {
    m_bIntegerMode = 0;
    m_dValue = value;
  }
  bool IsIntegerMode() const { return m_bIntegerMode != 0; }

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsInteger() override;
  bool IsNumber() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  int32_t SetInteger(int64_t value) override;
  int32_t SetDouble(double value) override;
  int32_t SetString(const char16_t* text) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpUnaryPlus(KSContext* context) override;
  KSObject* OpNegate(KSContext* context) override;
  KSObject* OpBitNot(KSContext* context) override;
  KSObject* OpIncrement(KSContext* context) override;
  KSObject* OpDecrement(KSContext* context) override;
  KSObject* OpMultiply(KSContext* context, KSObject* operand) override;
  KSObject* OpDivide(KSContext* context, KSObject* operand) override;
  KSObject* OpModulo(KSContext* context, KSObject* operand) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftLeft(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRight(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRightUnsigned(KSContext* context, KSObject* operand) override;
  KSObject* OpBitAnd(KSContext* context, KSObject* operand) override;
  KSObject* OpBitOr(KSContext* context, KSObject* operand) override;
  KSObject* OpBitXor(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

 protected:
  uint8_t m_bIntegerMode;
  int32_t m_nValue = 0;
  double m_dValue = 0.0;
};

class KSBoolean : public KSNumber {
  ZSL_DECLARE_CLASS(KSBoolean, KSNumber)
 public:
  KSBoolean(KSClass* cls, uint8_t truth) : KSNumber(cls, truth ? 1 : 0, kKindBoolean) {}

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  // The Number's body, kept as 0 or 1 in integer mode whatever it holds.
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;
};

class KSInteger : public KSObject {
  ZSL_DECLARE_CLASS(KSInteger, KSObject)
 public:
  KSInteger(KSClass* cls, int64_t value, int32_t type);

  void SetValue(int64_t value) { m_nValue = CutToIntegerType(value, m_nType); }
  void SetTypeIndex(int32_t type);
  // Both at once, as SetTypeIndex then SetValue give them: one cut, none
  // for the 64-bit row most results have.
  void SetTypedValue(int64_t value, int32_t type) {
    if (type == kIntegerInt64) {
      m_nType = type;
      m_nValue = value;
      return;
    }
    m_nType = type >= 0 && type < kIntegerTypeCount ? type : kIntegerInt64;
    m_nValue = CutToIntegerType(value, m_nType);
  }
  int32_t GetTypeIndex() const { return m_nType; }
  // Whether the type's row has a sign bit (the 64-bit row has none).
  bool IsSignedType() const;
  int32_t GetBitCount() const;
  int64_t GetValue() const { return m_nValue; }

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsInteger() override;
  bool IsNumber() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  int32_t SetInteger(int64_t value) override;
  int32_t SetDouble(double value) override;
  int32_t SetString(const char16_t* text) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpUnaryPlus(KSContext* context) override;
  KSObject* OpNegate(KSContext* context) override;
  KSObject* OpBitNot(KSContext* context) override;
  KSObject* OpIncrement(KSContext* context) override;
  KSObject* OpDecrement(KSContext* context) override;
  KSObject* OpMultiply(KSContext* context, KSObject* operand) override;
  KSObject* OpDivide(KSContext* context, KSObject* operand) override;
  KSObject* OpModulo(KSContext* context, KSObject* operand) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftLeft(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRight(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRightUnsigned(KSContext* context, KSObject* operand) override;
  KSObject* OpBitAnd(KSContext* context, KSObject* operand) override;
  KSObject* OpBitOr(KSContext* context, KSObject* operand) override;
  KSObject* OpBitXor(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

 private:
  int64_t m_nValue;
  int32_t m_nType;
};

// The double rounded to the nearest integer in the current rounding mode;
// a NaN or a value outside the 64-bit range gives the minimum value.
int64_t RoundToInt64(double value);

}  // namespace Kavren
