#include "zsl/kolmo_bit_stream.h"

#include <cstring>


namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLDecodeBitStream, "Kolmo::MGLDecodeBitStream")
ZSL_IMPLEMENT_NAMED_CLASS(MGLEncodeBitStream, "Kolmo::MGLEncodeBitStream")

namespace {

// Buffer sizes are whole words; at least one word so that a refill can make
// progress. Out of memory leaves a stream that reads nothing and refuses
// every write.
uint32_t WholeWords(uint32_t size) {
  uint32_t rounded = (size + 3) & ~3u;
  if (rounded < size) rounded = 0xFFFFFFFCu;
  return rounded == 0 ? 4 : rounded;
}

inline void StoreBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

MGLDecodeBitStream::MGLDecodeBitStream(uint32_t bufferSize, const KolmoMemory& memory)
    : m_nBufferSize(WholeWords(bufferSize)), m_pMemory(&memory) {
  m_pBuffer = static_cast<uint8_t*>(m_pMemory->allocate(m_nBufferSize));
  if (!m_pBuffer) m_nBufferSize = 0;
  m_pRead = m_pBuffer;
}

MGLDecodeBitStream::~MGLDecodeBitStream() { m_pMemory->release(m_pBuffer); }

void MGLDecodeBitStream::AttachInputStream(MSystem::SInputStream* stream) {
  m_pInput = stream;
  m_nBitsLeft = 0;
  m_nBitBuffer = 0;
  m_nBytesLeft = 0;
  m_nPadBytes = 0;
  m_bPastEnd = false;
}

uint32_t MGLDecodeBitStream::LoadWord() {
  if (m_nBytesLeft == 0) {
    m_pRead = m_pBuffer;
    if (!m_pInput || m_nBufferSize == 0) return 1;
    // No bit is held here: any padding of the last read was consumed.
    if (m_nPadBytes) m_bPastEnd = true;
    m_nPadBytes = 0;
    uint32_t got = m_pInput->Read(m_pBuffer, m_nBufferSize);
    if (got > m_nBufferSize) got = m_nBufferSize;  // a stream that claims more than it was asked for
    if (got == 0) return 1;
    // A short read is padded with zero bytes to a whole word.
    const uint32_t whole = (got + 3) & ~3u;
    std::memset(m_pBuffer + got, 0, whole - got);
    m_nBytesLeft = whole;
    m_nPadBytes = whole - got;
  }
  AppendWord();
  return 0;
}

bool MGLDecodeBitStream::ReadBits(uint32_t n, uint32_t* value) {
  if (static_cast<uint32_t>(m_nBitsLeft) < n) Refill();
  if (n - 1 < 32 && static_cast<uint32_t>(m_nBitsLeft) >= n) {
    *value = static_cast<uint32_t>(m_nBitBuffer >> (64 - n));
    m_nBitBuffer <<= n;
    m_nBitsLeft -= static_cast<int32_t>(n);
    return true;
  }
  // Across the end of the byte buffer: the held bits first, then word by
  // word, reading the input only when no bit is held.
  uint32_t result = 0;
  while (n > 0) {
    if (m_nBitsLeft == 0 && LoadWord()) {
      *value = result;
      return false;
    }
    uint32_t k = n < static_cast<uint32_t>(m_nBitsLeft) ? n : static_cast<uint32_t>(m_nBitsLeft);
    if (k > 32) k = 32;
    const uint32_t bits = static_cast<uint32_t>(m_nBitBuffer >> (64 - k));
    result = k == 32 ? bits : (result << k) | bits;
    m_nBitBuffer <<= k;
    m_nBitsLeft -= static_cast<int32_t>(k);
    n -= k;
  }
  *value = result;
  return true;
}

uint32_t MGLDecodeBitStream::GetNBits(uint32_t n) {
  uint32_t value;
  ReadBits(n, &value);
  return value;
}

MGLEncodeBitStream::MGLEncodeBitStream(uint32_t bufferSize, const KolmoMemory& memory)
    : m_nBufferSize(WholeWords(bufferSize)), m_pMemory(&memory) {
  m_pBuffer = static_cast<uint8_t*>(m_pMemory->allocate(m_nBufferSize));
  if (!m_pBuffer) {
    m_nBufferSize = 0;
    m_bFailed = true;
  }
}

MGLEncodeBitStream::~MGLEncodeBitStream() { m_pMemory->release(m_pBuffer); }

uint32_t MGLEncodeBitStream::StoreWord(uint32_t word) {
  StoreBigEndian(m_pBuffer + m_nBytesUsed, word);
  m_nBytesUsed += 4;
  if (m_nBytesUsed < m_nBufferSize) return 0;
  const uint32_t written = m_pOutput ? m_pOutput->Write(m_pBuffer, m_nBytesUsed) : 0;
  if (written != m_nBytesUsed) {
    m_bFailed = true;  // the buffer stays full; nothing may be stored after it
    return 1;
  }
  m_nBytesUsed = 0;
  return 0;
}

uint32_t MGLEncodeBitStream::OutNBitsSlow(uint32_t value, uint32_t n) {
  while (n > 0) {
    if (m_nBitsUsed + static_cast<int32_t>(n) < 32) {
      m_nAccumulator = (m_nAccumulator << n) | (value >> (32 - n));
      m_nBitsUsed += static_cast<int32_t>(n);
      return 0;
    }
    // Fill the accumulator to 32 bits from the top of value.
    const uint32_t take = 32 - static_cast<uint32_t>(m_nBitsUsed);
    uint32_t word;
    if (take == 32) {
      word = value;
      value = 0;
    } else {
      word = (m_nAccumulator << take) | (value >> (32 - take));
      value <<= take;
    }
    n -= take;
    m_nBitsUsed = 0;
    m_nAccumulator = 0;
    if (StoreWord(word)) return 1;
  }
  return 0;
}

uint32_t MGLEncodeBitStream::Flush() {
  if (m_bFailed) return 1;
  if (m_nBitsUsed > 0) {
    const uint32_t word = m_nAccumulator << (32 - m_nBitsUsed);
    m_nBitsUsed = 0;
    m_nAccumulator = 0;
    // The word always fits: a full buffer is written as soon as it fills.
    StoreBigEndian(m_pBuffer + m_nBytesUsed, word);
    m_nBytesUsed += 4;
  }
  const uint32_t written = m_pOutput ? m_pOutput->Write(m_pBuffer, m_nBytesUsed) : 0;
  if (written != m_nBytesUsed) {
    m_bFailed = true;
    return 1;
  }
  m_nBytesUsed = 0;
  return 0;
}

}  // namespace Kolmo
