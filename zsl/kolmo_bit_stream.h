// The bit streams under the Kolmo coders.
//
// Coded data is a sequence of 32-bit words stored big-endian; within a word
// bits are consumed and produced from the most significant bit down, so a
// coded stream is always a whole number of 4-byte words. A short final read
// is padded with zero bytes to a whole word.
//
// MGLDecodeBitStream
//   bitBuffer   up to two words, unread bits left-aligned (next bit = 63);
//               the bits below the unread ones are 0;
//   bitsLeft    unread bits in bitBuffer, 0..64;
//   buffer      byte buffer of bufferSize bytes (a multiple of 4), filled by
//               the input stream's Read; bytesLeft unread bytes from readPtr
//               (always a multiple of 4).
//   The input stream is read only when a bit is asked for and none is held,
//   as with a one-word buffer; Refill tops the bit buffer up from the bytes
//   already read and never reads the input.
//   padBytes    zero bytes the last short read added (0..3); they are the
//               last padBytes of the unread bytes and bits until consumed.
//   pastEnd     a padding bit was consumed before the input was read again.
//
// MGLEncodeBitStream
//   accumulator pending bits, right-aligned (oldest bit highest), bitsUsed
//               0..31 of them;
//   buffer      whole words waiting for the output stream, bytesUsed bytes
//               (a multiple of 4, at most bufferSize).
//   A short write is final: the stream is marked failed, nothing is written
//   or stored after it, and every later OutNBits and Flush returns 1.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/kolmo_memory.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

class MGLDecodeBitStream : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLDecodeBitStream, ZSLObject)
 public:
  explicit MGLDecodeBitStream(uint32_t bufferSize, const KolmoMemory& memory = g_kolmoStubMemory);
  ~MGLDecodeBitStream() override;
  MGLDecodeBitStream(const MGLDecodeBitStream&) = delete;
  MGLDecodeBitStream& operator=(const MGLDecodeBitStream&) = delete;

  // Starts reading a new stream; everything buffered is discarded.
  void AttachInputStream(MSystem::SInputStream* stream);

  // 0 when at least one bit is available, 1 when the input is exhausted.
  uint32_t PrefetchBuffer() {
    if (m_nBitsLeft != 0) return 0;
    return LoadWord();
  }
  // 0 for a 0 bit, -1 for a 1 bit, 1 when no data is left.
  int32_t GetABit() {
    if (m_nBitsLeft == 0 && LoadWord()) return 1;
    const int32_t bit = -static_cast<int32_t>(m_nBitBuffer >> 63);
    m_nBitBuffer <<= 1;
    --m_nBitsLeft;
    return bit;
  }
  // The next n (1..32) bits, first bit most significant. When the data ends
  // the bits gathered so far are returned as they stand.
  uint32_t GetNBits(uint32_t n);
  // As GetNBits, but tells whether all n bits were there.
  bool ReadBits(uint32_t n, uint32_t* value);
  // True once a bit of the zero padding after the data was consumed: the
  // reader took more bits than the data holds, though every read succeeded.
  bool ReadPastEnd() const {
    return m_bPastEnd || uint64_t(m_nBitsLeft) + 8 * uint64_t(m_nBytesLeft) < 8 * uint64_t(m_nPadBytes);
  }

  // The buffered bits, for the coders' table look-ups: the first 32 (or
  // all 64) unread bits left-aligned, and the number of unread bits held.
  uint32_t PeekBuffer() const { return static_cast<uint32_t>(m_nBitBuffer >> 32); }
  uint64_t PeekWindow() const { return m_nBitBuffer; }
  int32_t BitsLeft() const { return m_nBitsLeft; }
  void SkipBits(int32_t n) {  // n <= BitsLeft()
    m_nBitBuffer = n >= 64 ? 0 : m_nBitBuffer << n;
    m_nBitsLeft -= n;
  }
  // Moves whole words from the byte buffer into the bit buffer while they
  // fit, so that more than 32 bits are held unless the byte buffer is empty.
  void Refill() {
    while (m_nBitsLeft <= 32 && m_nBytesLeft != 0) AppendWord();
  }

 private:
  // Appends the next buffered word below the unread bits (bitsLeft <= 32,
  // bytesLeft >= 4).
  void AppendWord() {
    const uint8_t* p = m_pRead;
    const uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    m_nBitBuffer |= uint64_t{word} << (32 - m_nBitsLeft);
    m_pRead += 4;
    m_nBytesLeft -= 4;
    m_nBitsLeft += 32;
  }
  // Appends the next word, reading the input when the byte buffer is empty;
  // 1 when no data is left.
  uint32_t LoadWord();

  int32_t m_nBitsLeft = 0;
  uint64_t m_nBitBuffer = 0;
  uint32_t m_nBufferSize;
  uint32_t m_nBytesLeft = 0;
  uint32_t m_nPadBytes = 0;
  bool m_bPastEnd = false;
  uint8_t* m_pBuffer;
  const uint8_t* m_pRead;
  MSystem::SInputStream* m_pInput = nullptr;
  const KolmoMemory* m_pMemory;
};

class MGLEncodeBitStream : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLEncodeBitStream, ZSLObject)
 public:
  explicit MGLEncodeBitStream(uint32_t bufferSize, const KolmoMemory& memory = g_kolmoStubMemory);
  ~MGLEncodeBitStream() override;  // does not flush
  MGLEncodeBitStream(const MGLEncodeBitStream&) = delete;
  MGLEncodeBitStream& operator=(const MGLEncodeBitStream&) = delete;

  void AttachOutputStream(MSystem::SOutputStream* stream) { m_pOutput = stream; }

  // Appends the n (0..32) most significant bits of value. 0 on success, 1
  // when a write fell short (now or before).
  uint32_t OutNBits(uint32_t value, uint32_t n) {
    if (m_bFailed) return 1;
    if (m_nBitsUsed + static_cast<int32_t>(n) < 32) {
      if (n != 0) {
        m_nAccumulator = (m_nAccumulator << n) | (value >> (32 - n));
        m_nBitsUsed += static_cast<int32_t>(n);
      }
      return 0;
    }
    return OutNBitsSlow(value, n);
  }
  // Pads the held bits to a whole word and writes every buffered byte (a
  // write of 0 bytes when nothing is held). 0 on success, 1 on a short write.
  uint32_t Flush();

  bool HasFailed() const { return m_bFailed; }

 private:
  uint32_t OutNBitsSlow(uint32_t value, uint32_t n);
  // Stores the full accumulator as a word, writing the buffer when full.
  uint32_t StoreWord(uint32_t word);

  int32_t m_nBitsUsed = 0;
  uint32_t m_nAccumulator = 0;
  uint32_t m_nBufferSize;
  uint32_t m_nBytesUsed = 0;
  uint8_t* m_pBuffer;
  MSystem::SOutputStream* m_pOutput = nullptr;
  bool m_bFailed = false;
  const KolmoMemory* m_pMemory;
};

}  // namespace Kolmo
