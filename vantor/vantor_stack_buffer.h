// The word stack of an execution context. Its bytes are an array buffer's,
// so Pointer objects can point into the stack; they are bounded by the
// words in use (8 x sp), and fall out of range when frames are popped.
//
// Words are 8 bytes. The stack grows to at most 2^24 words; a growth past
// that, or one the allocator refuses, fails and changes nothing.
#pragma once
#include <bit>
#include <cstdint>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LObject;

union LStackWord {
  int64_t integer;
  uint64_t bits;
  double number;
  LObject* object;
  void* codeBuffer;
  uint8_t* address;
};
static_assert(sizeof(LStackWord) == 8, "stack words are 8 bytes");

// The highest type code a frame slot instruction takes.
constexpr int32_t kLastSlotTypeCode = 22;

// A frame slot's storage form of a primitive of code to the stack form
// (narrow integers extended, a float widened to a double). Inline: every
// slot read of the interpreter runs it.
inline uint64_t SlotLoad(int32_t code, uint64_t slot) {
  switch (code) {
    case typeBoolean:
    case typeUint8:
      return uint8_t(slot);
    case typeInt8:
      return uint64_t(int64_t(int8_t(uint8_t(slot))));
    case typeInt16:
      return uint64_t(int64_t(int16_t(uint16_t(slot))));
    case typeUint16:
      return uint16_t(slot);
    case typeInt32:
      return uint64_t(int64_t(int32_t(uint32_t(slot))));
    case typeUint32:
      return uint32_t(slot);
    case typeFloat:
      return std::bit_cast<uint64_t>(double(std::bit_cast<float>(uint32_t(slot))));
    default:
      return slot;
  }
}

// The other way: a stack value to a frame slot's storage form.
inline uint64_t SlotForm(int32_t code, uint64_t value) {
  if (code == typeFloat) return std::bit_cast<uint32_t>(float(std::bit_cast<double>(value)));
  return value;
}

class LStackBuffer : public LArrayBufStorage {
 public:
  static constexpr uint32_t kMinGrowWords = 256;
  static constexpr uint32_t kMaxWords = 1u << 24;

  // words zero words; an empty stack when they cannot be had.
  explicit LStackBuffer(uint32_t words = 0);
  LStackBuffer(const LStackBuffer&) = delete;
  LStackBuffer& operator=(const LStackBuffer&) = delete;

  // The bytes of the words in use.
  uint32_t GetBufferBytes() override { return m_sp > 0 ? uint32_t(m_sp) * 8u : 0u; }

  // Room for count words: the capacity raised to at least 256 and doubled
  // until it holds them, new words zero, attached Pointers refreshed.
  // False, nothing changed, past 2^24 words or without memory.
  bool Grow(uint32_t count);

  // Stack operations; the caller holds the execution lock.
  bool PushWord(LStackWord word) {
    if (uint32_t(m_sp) >= m_capacity && !Grow(uint32_t(m_sp) + 1)) return false;
    m_words[m_sp++] = word;
    return true;
  }
  // The top word, removed; zero when the stack is empty.
  LStackWord PopWord();
  // The word at index (zero outside the words in use).
  LStackWord WordAt(int32_t index) const;
  // st(n): the word n places below the top.
  LStackWord StackAt(int32_t n) const { return WordAt(m_sp - 1 - n); }
  bool PushZeros(uint32_t count);
  // Lowers sp by count, to 0 when count exceeds it.
  void PopWords(uint32_t count) { m_sp = count >= uint32_t(m_sp) ? 0 : m_sp - int32_t(count); }

  uint32_t m_capacity = 0;
  LStackWord* m_words = nullptr;
  int32_t m_sp = 0;
  int32_t m_ap = 0;
  int32_t m_fp = 0;
  int32_t m_lp = 0;
  int32_t m_tp = -1;
  int32_t m_chain = -1;
};

}  // namespace Vantor
