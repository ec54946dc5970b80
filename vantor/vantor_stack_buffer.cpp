/*
 * Keeps capacity, word pointer and attached Pointers in step whenever the storage is resized;
 * reads outside the words in use yield zero instead of failing.
 */
#include "vantor/vantor_stack_buffer.h"

#include <cstring>

namespace Vantor {

LStackBuffer::LStackBuffer(uint32_t words) {
  if (words && words <= kMaxWords && SetBufferBytes(size_t(words) * 8)) {
    m_capacity = words;
    m_words = reinterpret_cast<LStackWord*>(data());
  }
}

bool LStackBuffer::Grow(uint32_t count) {
  if (count <= m_capacity) return true;
  if (count > kMaxWords) return false;
  // At capacity 256, a request for 1000 words doubles through 512 to 1024.
  uint64_t capacity = m_capacity < kMinGrowWords ? kMinGrowWords : m_capacity;
  while (capacity < count) capacity *= 2;
  if (capacity > kMaxWords) capacity = kMaxWords;
  if (!SetBufferBytes(size_t(capacity) * 8)) return false;
  m_capacity = uint32_t(capacity);
  // Resizing may move the bytes, so this is taken anew before the attached Pointers are refreshed.
  m_words = reinterpret_cast<LStackWord*>(data());
  RefreshPointers();
  return true;
}

LStackWord LStackBuffer::PopWord() {
  LStackWord word{};
  if (m_sp > 0) word = m_words[--m_sp];
  return word;
}

LStackWord LStackBuffer::WordAt(int32_t index) const {
  LStackWord word{};
  if (index >= 0 && index < m_sp) word = m_words[index];
  return word;
}

bool LStackBuffer::PushZeros(uint32_t count) {
  // Summed in 64 bits so a huge count cannot wrap past the limit check.
  const uint64_t needed = uint64_t(uint32_t(m_sp)) + count;
  if (needed > kMaxWords || !Grow(uint32_t(needed))) return false;
  std::memset(m_words + m_sp, 0, size_t(count) * 8);
  m_sp = int32_t(needed);
  return true;
}

}  // namespace Vantor
