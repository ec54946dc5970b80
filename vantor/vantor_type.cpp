#include "vantor/vantor_type.h"

#include <bit>
#include <cstring>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_pointer.h"

namespace Vantor {

namespace {

constexpr int32_t kCodeBytes[23] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
bool IsFloatCode(int32_t code) { return code == typeFloat || code == typeDouble; }

constexpr const char16_t* kCanonicalNames[11] = {u"boolean", u"byte",  u"uint8", u"short", u"uint16", u"int",
                                                 u"uint",    u"long", u"ulong", u"float", u"double"};

}  // namespace

int32_t TypeCodeOfWord(const std::u16string& word) {
  static constexpr struct {
    const char16_t* word;
    int32_t code;
  } kWords[19] = {{u"boolean", 0}, {u"byte", 1},  {u"ubyte", 2},   {u"short", 3},  {u"ushort", 4},
                  {u"int", 5},     {u"uint", 6},  {u"long", 7},    {u"ulong", 8},  {u"float", 9},
                  {u"double", 10}, {u"uint8", 2}, {u"int8", 1},    {u"int16", 3},  {u"uint16", 4},
                  {u"int32", 5},   {u"uint32", 6}, {u"int64", 7},  {u"uint64", 8}};
  for (const auto& row : kWords) {
    if (word == row.word) return row.code;
  }
  return typeObject;
}

void LType::GetTypeName(LString& name) const {
  std::u16string base;
  uint32_t modifiers = m_modifiers;
  if (m_alias && !m_alias->empty()) {
    base = *m_alias;
    modifiers &= ~m_alias->m_modifiers;
  } else if (IsPrimitive()) {
    name = std::u16string(IsConst() ? u"const " : u"") + kCanonicalNames[m_code];
    return;
  } else {
    // Class objects print their full dotted names; without one the type
    // names no class.
    name = (m_modifiers & modifierConst) ? u"const void" : u"void";
    return;
  }
  std::u16string text = (modifiers & modifierFetchAddr) ? u"fetch_addr " : u"";
  if (IsPointer()) {
    text += base;
    if (modifiers & modifierConst) text += u"const";
  } else {
    if (modifiers & modifierConst) text += u"const ";
    text += base;
  }
  name = text;
}

int32_t LType::GetConversion(const LType& target) const {
  const LType& s = *this;
  const LType& t = target;
  if (s.m_code == t.m_code && s.m_class == t.m_class && s.m_modifiers == t.m_modifiers) return 1;
  const bool sInteger = IsIntegerCode(s.m_code), tInteger = IsIntegerCode(t.m_code);
  const bool sFloat = IsFloatCode(s.m_code), tFloat = IsFloatCode(t.m_code);
  if (s.IsPrimitive() && t.IsPrimitive()) {
    const int32_t sBytes = TypeCodeBytes(s.m_code), tBytes = TypeCodeBytes(t.m_code);
    if (sInteger && tInteger) return sBytes <= tBytes ? 9 : 10;
    if (sInteger && tFloat) return sBytes < tBytes ? 9 : 10;
    if (sFloat && tInteger) return 10;
    if (sFloat && tFloat) return sBytes > tBytes ? 10 : 9;
    if (s.m_code == typeBoolean) return t.m_code == typeBoolean || tInteger ? 9 : 0;
    return 0;
  }
  if (s.IsPrimitive()) {
    // A pointer's pointed type is known from its pointer class only.
    if (t.IsPointer()) return 0;
    if (sInteger || s.m_code == typeBoolean) return t.IsIntegerObject() ? 7 : t.IsStringObject() ? 11 : 0;
    return t.IsDoubleObject() ? 7 : t.IsStringObject() ? 11 : 0;
  }
  if (s.IsPlainObject()) return t.IsPrimitive() ? 0 : 1;
  if (t.IsPrimitive()) {
    const bool sText = s.IsStringObject() || s.IsStringBufObject();
    if (tInteger) return s.IsIntegerObject() ? 8 : sText ? 13 : 0;
    if (tFloat) return s.IsDoubleObject() ? 8 : sText ? 13 : 0;
    return 10;
  }
  // Both object-like: the rest of the rules compare class objects.
  return 0;
}

int32_t TypeCodeBytes(int32_t code) { return code >= 0 && code < 23 ? kCodeBytes[code] : 0; }

int32_t LType::GetAlignBytes() const { return TypeCodeBytes(m_code); }

int64_t LType::GetDataBytes() const { return TypeCodeBytes(m_code); }

LValue::LValue(LObject* object) : m_type(object ? object->m_class : nullptr), m_object(object) {
  m_slot = reinterpret_cast<uintptr_t>(object);
}

LValue::LValue(const LType& type, LObject* object) : m_type(type), m_object(object) {
  m_slot = reinterpret_cast<uintptr_t>(object);
}

bool LValue::AsBoolean() const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0;
  if (IsIntegerCode(code)) return m_slot != 0;
  if (IsFloatCode(code)) return std::bit_cast<double>(m_slot) != 0.0;  // NaN is true
  LObject* object = m_object.Ptr();
  if (!object) return false;
  if (dynamic_cast<LPointerObj*>(object) || dynamic_cast<LIntegerObj*>(object)) {
    int64_t value = 0;
    return object->AsInteger(value) && value != 0;
  }
  return true;
}

int64_t LValue::AsInteger() const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0;
  if (IsIntegerCode(code)) return static_cast<int64_t>(m_slot);
  if (IsFloatCode(code)) return DoubleToInt64(std::bit_cast<double>(m_slot));
  int64_t value = 0;
  if (m_object && m_object->AsInteger(value)) return value;
  return 0;
}

double LValue::AsDouble(double defaultValue) const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0 ? 1.0 : 0.0;
  if (IsIntegerCode(code)) return static_cast<double>(static_cast<int64_t>(m_slot));
  if (IsFloatCode(code)) return std::bit_cast<double>(m_slot);
  double value = 0.0;
  if (m_object && m_object->AsDouble(value)) return value;
  return defaultValue;
}

void LValue::AsString(LString& text) const {
  const int32_t code = m_type.m_code;
  if (IsFloatCode(code)) {
    text.NumberOf(std::bit_cast<double>(m_slot), 0, false);
  } else if (code >= typeBoolean && code <= typeUint64) {
    text.IntegerOf(AsInteger(), 0, 10);
  } else if (!m_object || !m_object->AsString(text)) {
    text = std::u16string();
  }
}

}  // namespace Vantor
