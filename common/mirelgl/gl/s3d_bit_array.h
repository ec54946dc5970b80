// S3DBitArray: a fixed number of bits in a byte array, the vertex and
// triangle sets of the mesh operations.
//
// Layout: bit i lives in byte i / 8 under the mask 0x80 >> (i mod 8), the
// first bit being the most significant bit of the first byte. The storage
// holds (count + 7) / 8 bytes; the unused low bits of the last byte are
// outside the set: no test or count reads them and no operation but Fill
// writes them. Bytes and bits that SetLength adds read 0.
//
// Operations with a second array work on the bits below both counts (or,
// at an offset, on the bits the other array covers); bits outside stay.
#pragma once
#include <cstdint>

#include "system/s_array.h"

namespace MirelGL {

class S3DBitArray {
 public:
  // The count becomes n; new bits are 0.
  void SetLength(uint32_t n);
  uint32_t GetLength() const { return m_nBits; }
  // The storage, (count + 7) / 8 bytes.
  const uint8_t* GetData() const { return m_bytes.GetData(); }
  uint32_t GetByteLength() const { return m_bytes.GetLength(); }

  // False at or beyond the count.
  bool Test(uint32_t i) const;
  // Sets bit i; nothing at or beyond the count.
  void Set(uint32_t i);
  // Every storage byte 0xFF (flag true) or 0.
  void Fill(bool flag);
  void Clear() { Fill(false); }
  // Sets or clears the bits first .. first + count - 1, clipped to the
  // count; an empty range or first at or beyond the count changes nothing.
  void SetRange(uint32_t first, uint32_t count, bool value);

  // Both true for a set of 0 bits.
  bool IsAllZero() const;
  bool IsAllOne() const;
  uint32_t CountOnes() const;

  // Some bit below both counts is 1 in both.
  bool Intersects(const S3DBitArray& other) const;
  // Clears the bits that are 1 in other, below both counts.
  void AndNot(const S3DBitArray& other);
  // Sets the bits that are 1 in other, below both counts.
  void Or(const S3DBitArray& other);
  // Bit offset + i becomes (bit AND other's bit i) or (bit XOR other's bit
  // i) for the bits of other that fall below this count; nothing when the
  // offset is at or beyond the count. other may be this.
  void AndAt(uint32_t offset, const S3DBitArray& other);
  void XorAt(uint32_t offset, const S3DBitArray& other);
  // Flips every bit of the set; the unused bits of the last byte stay.
  void Invert();

 private:
  enum class Combine { kAnd, kXor };
  void CombineAt(uint32_t offset, const S3DBitArray& other, Combine how);

  MSystem::SArray<uint8_t> m_bytes;
  uint32_t m_nBits = 0;
};

}  // namespace MirelGL
