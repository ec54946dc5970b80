#include "vantor/vantor_pointer.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
  LString decimal;
  decimal.IntegerOf(value, 0, 10);
  if (value > 0 && DigitMeasure(decimal) > DigitMeasure(Hex(uint64_t(value), decimal.size()))) {
    text = u"0x" + Hex(uint64_t(value), 0);
  } else {
    text = decimal;
  }
}

}  // namespace Vantor
