#include "vantor/vantor_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_type.h"

namespace Vantor {

LPointerObj::LPointerObj(LClass* pointerClass, std::shared_ptr<LArrayBuffer> buffer, uint32_t offset)
    : LObject(pointerClass), m_buffer(std::move(buffer)), m_offset(offset) {
  if (!m_buffer) return;
  m_data = m_buffer->GetBuffer();
  m_size = m_buffer->GetBufferBytes();
  m_upper = m_size;
  Attach();
}

LPointerObj::LPointerObj(const LPointerObj& other)
    : LObject(other),
      m_buffer(other.m_buffer),
      m_data(other.m_data),
      m_size(other.m_size),
      m_offset(other.m_offset),
      m_lower(other.m_lower),
      m_upper(other.m_upper) {
  Attach();
}

LPointerObj& LPointerObj::operator=(const LPointerObj& other) {
  if (m_buffer != other.m_buffer) {
    Detach();
    m_buffer = other.m_buffer;
    Attach();
  }
  m_data = other.m_data;
  m_size = other.m_size;
  m_offset = other.m_offset;
  m_lower = other.m_lower;
  m_upper = other.m_upper;
  return *this;
}

LPointerObj::~LPointerObj() { Detach(); }

void LPointerObj::SetPointer(std::shared_ptr<LArrayBuffer> buffer, uint32_t offset, uint32_t range) {
  if (buffer != m_buffer) {
    Detach();
    m_buffer = std::move(buffer);
    Attach();
  }
  m_data = m_buffer ? m_buffer->GetBuffer() : nullptr;
  m_size = m_buffer ? m_buffer->GetBufferBytes() : 0;
  m_offset = m_lower = offset;
  m_upper = static_cast<uint32_t>(std::min<uint64_t>(m_size, uint64_t(offset) + range));
}

uint8_t* LPointerObj::GetPointer(int64_t displacement, int64_t bytes) const {
  if (!m_data || bytes < 0 || displacement < INT32_MIN || displacement > INT32_MAX || bytes > UINT32_MAX) return nullptr;
  const int64_t position = int64_t(m_offset) + displacement;
  if (position < int64_t(m_lower) || position + bytes > int64_t(m_upper)) return nullptr;
  return m_data + position;
}

namespace {

template <class T>
T Read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void Write(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The x86 truncation to 32 bits: outside the int range 0x80000000.
int32_t DoubleToInt32(double x) {
  const int64_t v = DoubleToInt64(x);
  return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : INT32_MIN;
}

// Rounded to single precision; beyond its range an infinity, as IEEE
// rounding gives (the plain conversion is undefined there).
float DoubleToFloat(double x) {
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (x >= kOverflow) return INFINITY;
  if (x <= -kOverflow) return -INFINITY;
  return static_cast<float>(x);
}

}  // namespace

namespace {

// Object codes are never moved through memory (ClassCastException in the
// current context); other codes outside 0-10 read and write nothing.
bool TypedAccessAllowed(int32_t code) {
  if (code >= typeBoolean && code <= typeDouble) return true;
  if (code > typeDouble && code <= 22) LContext::ThrowRuntimeErrorOnCurrent(7);
  return false;
}

}  // namespace

int64_t LPointerObj::LoadInteger(int64_t displacement, int32_t code) const {
  if (!TypedAccessAllowed(code)) return 0;
  const uint8_t* at = GetPointer(displacement, TypeCodeBytes(code));
  if (!at) {
    LContext::ThrowRuntimeErrorOnCurrent(5);
    return 0;
  }
  switch (code) {
    case typeBoolean: case typeUint8: return Read<uint8_t>(at);
    case typeInt8: return Read<int8_t>(at);
    case typeInt16: return Read<int16_t>(at);
    case typeUint16: return Read<uint16_t>(at);
    case typeInt32: return Read<int32_t>(at);
    case typeUint32: return Read<uint32_t>(at);
    case typeInt64: case typeUint64: return Read<int64_t>(at);
    case typeFloat: return DoubleToInt64(Read<float>(at));
    default: return DoubleToInt64(Read<double>(at));
  }
}

double LPointerObj::LoadDouble(int64_t displacement, int32_t code) const {
  if (!TypedAccessAllowed(code)) return 0.0;
  const uint8_t* at = GetPointer(displacement, TypeCodeBytes(code));
  if (!at) {
    LContext::ThrowRuntimeErrorOnCurrent(5);
    return 0.0;
  }
  switch (code) {
    case typeBoolean: case typeUint8: return Read<uint8_t>(at);
    case typeInt8: return Read<int8_t>(at);
    case typeInt16: return Read<int16_t>(at);
    case typeUint16: return Read<uint16_t>(at);
    case typeInt32: return Read<int32_t>(at);
    case typeUint32: return Read<uint32_t>(at);
    case typeInt64: return static_cast<double>(Read<int64_t>(at));
    case typeUint64: return static_cast<double>(Read<uint64_t>(at));
    case typeFloat: return Read<float>(at);
    default: return Read<double>(at);
  }
}

bool LPointerObj::StoreInteger(int64_t displacement, int32_t code, int64_t value) {
  if (!TypedAccessAllowed(code)) return false;
  uint8_t* at = GetPointer(displacement, TypeCodeBytes(code));
  if (!at) {
    LContext::ThrowRuntimeErrorOnCurrent(5);
    return false;
  }
  switch (code) {
    case typeBoolean: Write<uint8_t>(at, value != 0); break;
    case typeInt8: case typeUint8: Write<uint8_t>(at, static_cast<uint8_t>(value)); break;
    case typeInt16: case typeUint16: Write<uint16_t>(at, static_cast<uint16_t>(value)); break;
    case typeInt32: case typeUint32: Write<uint32_t>(at, static_cast<uint32_t>(value)); break;
    case typeInt64: case typeUint64: Write<int64_t>(at, value); break;
    case typeFloat: Write<float>(at, static_cast<float>(value)); break;
    default: Write<double>(at, static_cast<double>(value)); break;
  }
  return true;
}

bool LPointerObj::StoreDouble(int64_t displacement, int32_t code, double value) {
  if (!TypedAccessAllowed(code)) return false;
  uint8_t* at = GetPointer(displacement, TypeCodeBytes(code));
  if (!at) {
    LContext::ThrowRuntimeErrorOnCurrent(5);
    return false;
  }
  switch (code) {
    case typeBoolean: Write<uint8_t>(at, value != 0.0); break;
    case typeInt8: case typeUint8: Write<uint8_t>(at, static_cast<uint8_t>(DoubleToInt32(value))); break;
    case typeInt16: case typeUint16: Write<uint16_t>(at, static_cast<uint16_t>(DoubleToInt32(value))); break;
    case typeInt32: Write<int32_t>(at, DoubleToInt32(value)); break;
    case typeUint32: Write<uint32_t>(at, static_cast<uint32_t>(DoubleToInt64(value))); break;
    case typeInt64: Write<int64_t>(at, DoubleToInt64(value)); break;
    case typeUint64: Write<uint64_t>(at, DoubleToUInt64(value)); break;
    case typeFloat: Write<float>(at, DoubleToFloat(value)); break;
    default: Write<double>(at, value); break;
  }
  return true;
}

namespace {

// The class's pointed type when it is a primitive.
bool PrimitivePointee(const LClass* cls, int32_t& code) {
  for (; cls; cls = cls->m_superClass) {
    if (const auto* pointer = dynamic_cast<const LPointerClass*>(cls)) {
      code = pointer->m_elementType.m_code;
      return pointer->m_elementType.IsPrimitive();
    }
  }
  return false;
}

}  // namespace

LPointerObj* LPointerObj::GetBufferPointer() {
  LPtr<LObject>::AddRef(this);
  return this;
}

bool LPointerObj::AsInteger(int64_t& value) {
  int32_t code = 0;
  if (!PrimitivePointee(m_class, code) || !GetPointer(0, TypeCodeBytes(code))) return false;
  value = LoadInteger(0, code);
  return true;
}

bool LPointerObj::AsDouble(double& value) {
  int32_t code = 0;
  if (!PrimitivePointee(m_class, code) || !GetPointer(0, TypeCodeBytes(code))) return false;
  value = LoadDouble(0, code);
  return true;
}

bool LPointerObj::AsString(LString& text) { return AsExpression(text, 0, 0); }

bool LPointerObj::AsExpression(LString& text, int32_t, int32_t) {
  int32_t code = 0;
  const bool primitive = PrimitivePointee(m_class, code);
  if (!GetPointer(0, primitive ? TypeCodeBytes(code) : 0)) {
    text = std::u16string(u"null");
    return true;
  }
  if (!primitive) return false;
  if (code == typeBoolean) {
    text = std::u16string(LoadInteger(0, code) ? u"true" : u"false");
  } else if (code == typeFloat || code == typeDouble) {
    text.NumberOf(LoadDouble(0, code), 14, true);
  } else if (code == typeUint64) {
    FormatUnsignedForDisplay(text, uint64_t(LoadInteger(0, code)));
  } else {
    FormatIntegerForDisplay(text, LoadInteger(0, code));
  }
  return true;
}

LObject* LPointerObj::CastClass(LClass* target) {
  if (!dynamic_cast<LPointerClass*>(target)) return nullptr;
  auto* pointer = new LPointerObj(*this);
  if (pointer) pointer->m_class = target;
  return pointer;
}

LObject* LPointerObj::CloneObject() { return new LPointerObj(*this); }

LObject* LPointerObj::DuplicateObject() { return new LPointerObj(*this); }

void LPointerObj::RefreshPointer() {
  if (!m_buffer) return;
  m_data = m_buffer->GetBuffer();
  m_size = m_buffer->GetBufferBytes();
  if (m_upper > m_size) m_upper = m_size;
}

void LPointerObj::Attach() {
  if (!m_buffer) return;
  m_buffer->LockList();
  m_previous = nullptr;
  m_next = m_buffer->m_pFirstPointer;
  if (m_next) m_next->m_previous = this;
  m_buffer->m_pFirstPointer = this;
  m_buffer->UnlockList();
}

void LPointerObj::Detach() {
  if (!m_buffer) return;
  m_buffer->LockList();
  if (m_previous) m_previous->m_next = m_next;
  else m_buffer->m_pFirstPointer = m_next;
  if (m_next) m_next->m_previous = m_previous;
  m_previous = m_next = nullptr;
  m_buffer->UnlockList();
}

namespace {

// The sum over the hexadecimal digit characters c of -log(n_c / n).
double DigitMeasure(const std::u16string& text) {
  int counts[16] = {};
  int n = 0;
  for (char16_t c : text) {
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (digit >= 0) ++counts[digit], ++n;
  }
  if (n == 0) return 0.0;
  // Summed in an order set by the counts alone, so texts with the same
  // spread of digits measure exactly the same.
  std::vector<int> perCharacter;
  for (int count : counts) {
    for (int i = 0; i < count; ++i) perCharacter.push_back(count);
  }
  std::sort(perCharacter.begin(), perCharacter.end());
  double measure = 0.0;
  for (int count : perCharacter) measure -= std::log(double(count) / n);
  return measure;
}

std::u16string Hex(uint64_t value, size_t digits) {
  std::u16string text;
  do {
    text.insert(text.begin(), u"0123456789ABCDEF"[value & 15]);
    value >>= 4;
  } while (value);
  if (text.size() < digits) text.insert(0, digits - text.size(), u'0');
  return text;
}

}  // namespace

void FormatIntegerForDisplay(LString& text, int64_t value) {
  if (value > 0) {
    FormatUnsignedForDisplay(text, uint64_t(value));
    return;
  }
  text.IntegerOf(value, 0, 10);
}

void FormatUnsignedForDisplay(LString& text, uint64_t value) {
  std::u16string decimal;
  uint64_t rest = value;
  do {
    decimal.insert(decimal.begin(), char16_t(u'0' + rest % 10));
    rest /= 10;
  } while (rest);
  if (value > 0 && DigitMeasure(decimal) > DigitMeasure(Hex(value, decimal.size()))) {
    text = u"0x" + Hex(value, 0);
  } else {
    text = decimal;
  }
}

}  // namespace Vantor
