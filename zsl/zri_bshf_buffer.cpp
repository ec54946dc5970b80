/*
 * Shuffles the bits of 32-byte blocks with a permutation drawn afresh from the key for each block.
 * BeginBlock moves the key start on and clears the mask, then NextPosition runs once per bit, so
 * blocks must be taken in stream order after PrepareKey.
 */
#include "zsl/zri_bshf_buffer.h"

#include <cstring>

ZSL_IMPLEMENT_CLASS(ZRIBshfBuffer)

void ZRIBshfBuffer::PrepareKey(const char* key) {
  if (!key || !*key) key = ZRI_BSHF_DEFAULT_KEY;
  const uint32_t given = static_cast<uint32_t>(std::strlen(key));
  if (given >= ZRI_BSHF_KEY_MINIMUM) {
    m_key = key;
  } else {
    // The extension may hold zero bytes, so the length is set, not found.
    char* k = m_key.GetBuffer(ZRI_BSHF_KEY_MINIMUM);
    std::memcpy(k, key, given);
    k[given] = static_cast<char>(ZRI_BSHF_FILL_BYTE);
    const uint32_t c = given + 1;
    // Sums are kept modulo 256. Key "A" (0x41) has c = 2: 0x41 + 0xA5 gives 0xE6, then 0xA5 + 0xE6
    // gives 0x8B. A 31-byte key needs only the fill byte.
    for (uint32_t i = c; i < ZRI_BSHF_KEY_MINIMUM; ++i)
      k[i] = static_cast<char>(static_cast<uint8_t>(k[i % c]) + static_cast<uint8_t>(k[i - 1]));
    m_key.ReleaseBuffer(static_cast<int32_t>(ZRI_BSHF_KEY_MINIMUM));
  }
  m_nKeyStart = 0;
}

uint32_t ZRIBshfBuffer::BeginBlock() {
  const uint32_t s = m_nKeyStart;
  m_nKeyStart = s + 1 >= m_key.GetLength() ? 0 : s + 1;
  std::memset(m_output, 0, sizeof m_output);
  std::memset(m_taken, 0, sizeof m_taken);
  return s;
}

// Allows at most 256 calls per BeginBlock: with the mask full, the first loop would never end.
uint32_t ZRIBshfBuffer::NextPosition(uint32_t* s, uint32_t* a) {
  const uint8_t* key = reinterpret_cast<const uint8_t*>(m_key.GetString());
  const uint32_t length = m_key.GetLength();
  uint32_t p = (*a + key[*s]) & 0xFF;
  *s = *s + 1 >= length ? 0 : *s + 1;
  while (m_taken[p >> 3] == 0xFF) p = (p + 8) & 0xFF;
  while (m_taken[p >> 3] & (0x80 >> (p & 7))) p = (p & 7) == 7 ? (p + 9) & 0xFF : p + 1;
  m_taken[p >> 3] |= static_cast<uint8_t>(0x80 >> (p & 7));
  *a = p;
  return p;
}

void ZRIBshfBuffer::EncodeBlock() {
  if (m_key.IsEmpty()) PrepareKey(nullptr);
  uint32_t s = BeginBlock(), a = 0;
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t p = NextPosition(&s, &a);
    if (m_input[p >> 3] & (0x80 >> (p & 7))) m_output[n >> 3] |= static_cast<uint8_t>(0x80 >> (n & 7));
  }
}
