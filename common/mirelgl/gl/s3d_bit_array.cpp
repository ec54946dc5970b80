/*
 * Implements a packed bit set whose operations handle whole bytes at once and trim the first and
 * last byte with masks. Unused bits of the last byte may hold stray ones after a fill or a
 * shortening, so code that reads that byte masks it first. Operations on two sets first work out
 * the range both cover, and the offset forms share one routine that realigns the source bytes.
 */
#include "common/mirelgl/gl/s3d_bit_array.h"

#include <cstring>

namespace MirelGL {

namespace {

// CountOnes looks a byte up in two halves: 0xB4 gives entry 11, which is 3, plus entry 4, which is
// 1, so 4 ones.
constexpr uint8_t kOnesInNibble[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The sum is taken in 64 bits because adding 7 to a count near the 32-bit limit would wrap to a
// tiny size.
uint32_t ByteCount(uint32_t bits) { return static_cast<uint32_t>((uint64_t{bits} + 7) / 8); }
// The bits at and after bit (i mod 8) of a byte, and those up to it.
uint8_t FromBit(uint32_t i) { return static_cast<uint8_t>(0xFF >> (i % 8)); }
// For i = 10, FromBit gives 0x3F and this gives 0xE0; their AND, 0x20, is bit 10 alone.
uint8_t UpToBit(uint32_t i) { return static_cast<uint8_t>(0xFF << (7 - i % 8)); }

// The shorter of two sets as {whole bytes, mask of the last byte}: the
// bytes 0 .. L - 1 whole, byte L under the mask. False for an empty one.
struct Overlap {
  uint32_t last;
  uint8_t mask;
};
// Counts of 10 and 20 give last = 1 and mask 0xC0, that is bits 8 and 9. The test for 0 comes
// first because bits - 1 would wrap.
bool OverlapOf(uint32_t a, uint32_t b, Overlap& out) {
  const uint32_t bits = a < b ? a : b;
  if (bits == 0) return false;
  out = {(bits - 1) / 8, UpToBit(bits - 1)};
  return true;
}

}  // namespace

void S3DBitArray::SetLength(uint32_t n) {
  // Bits past the old count in its last byte become members: cleared, so
  // that a grown set never shows what Fill or a shorter count left there.
  if (n > m_nBits && m_nBits % 8 != 0) m_bytes[m_nBits / 8] &= UpToBit(m_nBits - 1);
  // The clearing above needs the old count, so m_nBits changes last. Growing from 5 bits to 12
  // keeps 0xF8 of byte 0 and clears its low three bits.
  m_bytes.SetLength(ByteCount(n));
  m_nBits = n;
}

bool S3DBitArray::Test(uint32_t i) const { return i < m_nBits && (m_bytes[i / 8] & (0x80 >> (i % 8))) != 0; }

void S3DBitArray::Set(uint32_t i) {
  if (i < m_nBits) m_bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
}

void S3DBitArray::Fill(bool flag) {
  if (m_bytes.GetLength() != 0) std::memset(m_bytes.GetData(), flag ? 0xFF : 0, m_bytes.GetLength());
}

void S3DBitArray::SetRange(uint32_t first, uint32_t count, bool value) {
  if (count == 0 || first >= m_nBits) return;
  // A 64-bit end keeps a huge count from wrapping past 0, so it is clipped to the last bit
  // instead.
  const uint64_t end = uint64_t{first} + count;
  const uint32_t last = end < m_nBits ? static_cast<uint32_t>(end - 1) : m_nBits - 1;
  uint8_t* bytes = m_bytes.GetData();
  const uint32_t firstByte = first / 8, lastByte = last / 8;
  const auto apply = [value](uint8_t& b, uint8_t mask) { b = value ? (b | mask) : (b & ~mask); };
  // Within one byte both masks must apply together: first = 2 and count = 3 give 0x3F & 0xF8 =
  // 0x38, bits 2 to 4.
  if (firstByte == lastByte) {
    apply(bytes[firstByte], FromBit(first) & UpToBit(last));
    return;
  }
  apply(bytes[firstByte], FromBit(first));
  if (lastByte > firstByte + 1) std::memset(bytes + firstByte + 1, value ? 0xFF : 0, lastByte - firstByte - 1);
  apply(bytes[lastByte], UpToBit(last));
}

bool S3DBitArray::IsAllZero() const {
  const uint8_t* bytes = m_bytes.GetData();
  const uint32_t whole = m_nBits / 8;
  for (uint32_t k = 0; k < whole; ++k)
    if (bytes[k] != 0) return false;
  // With a multiple of 8 bits, bytes[whole] would lie past the storage, so the remainder is tested
  // before it is read.
  return m_nBits % 8 == 0 || (bytes[whole] & UpToBit(m_nBits - 1)) == 0;
}

bool S3DBitArray::IsAllOne() const {
  const uint8_t* bytes = m_bytes.GetData();
  const uint32_t whole = m_nBits / 8;
  for (uint32_t k = 0; k < whole; ++k)
    if (bytes[k] != 0xFF) return false;
  // For a count of 0 the subtraction wraps, but the mask then goes unused: the remainder test
  // below already decides the result.
  const uint8_t mask = UpToBit(m_nBits - 1);
  return m_nBits % 8 == 0 || (bytes[whole] & mask) == mask;
}

uint32_t S3DBitArray::CountOnes() const {
  const uint8_t* bytes = m_bytes.GetData();
  const uint32_t whole = m_nBits / 8;
  uint32_t ones = 0;
  for (uint32_t k = 0; k < whole; ++k) ones += kOnesInNibble[bytes[k] >> 4] + kOnesInNibble[bytes[k] & 15];
  if (m_nBits % 8 != 0) {
    const uint8_t b = bytes[whole] & UpToBit(m_nBits - 1);
    ones += kOnesInNibble[b >> 4] + kOnesInNibble[b & 15];
  }
  return ones;
}

bool S3DBitArray::Intersects(const S3DBitArray& other) const {
  Overlap o;
  if (!OverlapOf(m_nBits, other.m_nBits, o)) return false;
  const uint8_t *a = m_bytes.GetData(), *b = other.m_bytes.GetData();
  for (uint32_t k = 0; k < o.last; ++k)
    if (a[k] & b[k]) return true;
  return (a[o.last] & b[o.last] & o.mask) != 0;
}

void S3DBitArray::AndNot(const S3DBitArray& other) {
  Overlap o;
  if (!OverlapOf(m_nBits, other.m_nBits, o)) return;
  uint8_t* a = m_bytes.GetData();
  const uint8_t* b = other.m_bytes.GetData();
  for (uint32_t k = 0; k < o.last; ++k) a[k] &= ~b[k];
  // The mask is applied before the inversion, so bits outside the overlap become ones in the
  // operand and survive the AND.
  a[o.last] &= ~(b[o.last] & o.mask);
}

void S3DBitArray::Or(const S3DBitArray& other) {
  Overlap o;
  if (!OverlapOf(m_nBits, other.m_nBits, o)) return;
  uint8_t* a = m_bytes.GetData();
  const uint8_t* b = other.m_bytes.GetData();
  for (uint32_t k = 0; k < o.last; ++k) a[k] |= b[k];
  a[o.last] |= b[o.last] & o.mask;
}

void S3DBitArray::AndAt(uint32_t offset, const S3DBitArray& other) { CombineAt(offset, other, Combine::kAnd); }

void S3DBitArray::XorAt(uint32_t offset, const S3DBitArray& other) { CombineAt(offset, other, Combine::kXor); }

void S3DBitArray::CombineAt(uint32_t offset, const S3DBitArray& other, Combine how) {
  if (offset >= m_nBits || other.m_nBits == 0) return;
  // The loop writes bytes that it would read later as source when the offset is 8 or more, so
  // combining a set with itself reads from a copy.
  if (&other == this) {
    const S3DBitArray copy = other;
    CombineAt(offset, copy, how);
    return;
  }
  const uint32_t room = m_nBits - offset;
  const uint32_t n = other.m_nBits < room ? other.m_nBits : room;
  const uint32_t last = offset + n - 1;
  const uint32_t firstByte = offset / 8, lastByte = last / 8, shift = offset % 8;
  const uint8_t* source = other.m_bytes.GetData();
  const uint32_t sourceBytes = other.m_bytes.GetLength();
  uint8_t* bytes = m_bytes.GetData();
  // Other's bytes shifted right by the offset within a byte, the low bits
  // of each carried into the next.
  uint8_t carry = 0;
  for (uint32_t j = firstByte, k = 0; j <= lastByte; ++j, ++k) {
    // The target range can touch one byte more than the source has: 6 bits at offset 5 fill bits 5
    // to 10, in two bytes. The zero stands in for the absent byte while the carry supplies the
    // remaining bits.
    const uint8_t next = k < sourceBytes ? source[k] : 0;
    const uint8_t shifted = static_cast<uint8_t>((next >> shift) | (shift ? carry << (8 - shift) : 0));
    carry = next;
    uint8_t mask = 0xFF;
    if (j == firstByte) mask &= FromBit(offset);
    if (j == lastByte) mask &= UpToBit(last);
    // Bits outside the mask must stay, so AND sees ones there and XOR sees zeros.
    if (how == Combine::kAnd)
      bytes[j] &= shifted | static_cast<uint8_t>(~mask);
    else
      bytes[j] ^= shifted & mask;
  }
}

void S3DBitArray::Invert() {
  uint8_t* bytes = m_bytes.GetData();
  uint32_t whole = m_nBits / 8;
  // 64 bytes a step, then 8, then single bytes.
  while (whole >= 64) {
    uint64_t words[8];
    // Copying through local words avoids any alignment demand on the storage, and byte order has
    // no effect on a plain inversion.
    std::memcpy(words, bytes, sizeof words);
    for (uint64_t& w : words) w = ~w;
    std::memcpy(bytes, words, sizeof words);
    bytes += 64;
    whole -= 64;
  }
  while (whole >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    word = ~word;
    std::memcpy(bytes, &word, sizeof word);
    bytes += 8;
    whole -= 8;
  }
  for (; whole != 0; --whole) *bytes++ ^= 0xFF;
  // The loops have moved the pointer to the partial byte. A set of 603 bits has 75 whole bytes,
  // flipped as 64 + 8 + 3, and then mask 0xE0 flips its last 3 bits.
  if (m_nBits % 8 != 0) *bytes ^= UpToBit(m_nBits - 1);
}

}  // namespace MirelGL
