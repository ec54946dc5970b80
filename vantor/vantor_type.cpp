#include "vantor/vantor_type.h"

#include <bit>
#include <cstring>

#include "vantor/vantor_numeric.h"

namespace Vantor {

namespace {

constexpr int32_t kCodeBytes[23] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
bool IsFloatCode(int32_t code) { return code == typeFloat || code == typeDouble; }

}  // namespace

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
  return static_cast<bool>(m_object);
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
