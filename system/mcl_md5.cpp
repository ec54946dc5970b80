/*
 * Computes an MD5 digest by running 64-byte blocks through four rounds of sixteen steps over a
 * four-word state. Update hands full blocks to Transform and keeps the remainder in m_buffer;
 * Flush appends the marker, zeros and bit length and runs the closing one or two blocks. Finish
 * then copies the state to m_digest. GetDigestHex reads the live state, while GetDigestText reads
 * the stored copy and shows zeros until Finish has run.
 */
#include "system/mcl_md5.h"

#include <cstring>

namespace MirelCL {

// A record without a virtual table: the root queries are plain members.
ZSLRuntimeClass MD5Context::m_RuntimeClass = {"MirelCL::MD5Context", nullptr, nullptr};

namespace {

// Per-step shift amounts and the sine-derived constants of the four rounds.
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// s must be 1 to 31, since shifting a 32-bit value by 32 is undefined; kShift stays within 4 to
// 23.
inline uint32_t Rotate(uint32_t x, uint32_t s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

void MD5Context::Reset() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_buffered = 0;
  m_length = 0;
  std::memset(m_buffer, 0, sizeof(m_buffer));
  std::memset(m_digest, 0, sizeof(m_digest));
}

namespace {

// The four rounds' mixing functions and message word orders.
template <int Round>
inline uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) {
  // Rounds 0 and 1 are bitwise selects: b picks between c and d in the first, d picks between b
  // and c in the second.
  if constexpr (Round == 0) return (b & c) | (~b & d);
  if constexpr (Round == 1) return (d & b) | (~d & c);
  if constexpr (Round == 2) return b ^ c ^ d;
  return c ^ (b | ~d);
}

template <int Round>
constexpr int WordOf(int i) {
  // i is the step number within the whole block, 0 to 63, and the mask drops multiples of 16: step
  // 17 in round 1 gives 86 & 15, word 6.
  if constexpr (Round == 0) return i & 15;
  if constexpr (Round == 1) return (5 * i + 1) & 15;
  if constexpr (Round == 2) return (3 * i + 5) & 15;
  return (7 * i) & 15;
}

template <int Round>
inline uint32_t Step(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* x, int i) {
  return b + Rotate(a + Mix<Round>(b, c, d) + kSine[i] + x[WordOf<Round>(i)], kShift[i]);
}

// Sixteen steps, four at a time with the words' roles turned by hand, so
// that the compiler keeps the state in registers (one branch-free block).
template <int Round>
inline void RoundOf(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
#pragma GCC unroll 4
  for (int i = 16 * Round; i < 16 * Round + 16; i += 4) {
    // A step overwrites one word and the next step reads the new value, so the order a, d, c, b is
    // fixed. After four steps the names fit their roles again.
    a = Step<Round>(a, b, c, d, x, i);
    d = Step<Round>(d, a, b, c, x, i + 1);
    c = Step<Round>(c, d, a, b, x, i + 2);
    b = Step<Round>(b, c, d, a, x, i + 3);
  }
}

}  // namespace

void MD5Context::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Building the words from single bytes gives little-endian order on any host and puts no
    // alignment demand on block.
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  RoundOf<0>(a, b, c, d, x);
  RoundOf<1>(a, b, c, d, x);
  RoundOf<2>(a, b, c, d, x);
  RoundOf<3>(a, b, c, d, x);
  // Adding the state from before the rounds chains this block to the earlier ones.
  m_state[0] += a, m_state[1] += b, m_state[2] += c, m_state[3] += d;
  // The message words may be secret (a password); leave no copy behind.
  volatile uint32_t* wipe = x;
  // volatile keeps these stores from being dropped as writes to an array that is not read again.
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

void MD5Context::Update(const void* bytes, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  m_length += n;
  while (n) {
    // Whole blocks straight from the input when nothing is pending.
    if (m_buffered == 0 && n >= kBlockBytes) {
      Transform(p);
      p += kBlockBytes, n -= kBlockBytes;
      continue;
    }
    // With 60 bytes pending and 100 more given, 4 complete the buffer, 64 are hashed straight from
    // the input and 32 wait in m_buffer.
    uint32_t take = kBlockBytes - m_buffered;
    if (take > n) take = n;
    std::memcpy(m_buffer + m_buffered, p, take);
    m_buffered += take, p += take, n -= take;
    if (m_buffered == kBlockBytes) {
      Transform(m_buffer);
      m_buffered = 0;
    }
  }
}

void MD5Context::Flush() {
  // The padding goes into the block buffer itself; pending and the length
  // stay, so a second Flush pads again.
  std::memset(m_buffer + m_buffered, 0, kBlockBytes - m_buffered);
  // The marker has room because Update leaves at most 63 bytes pending.
  m_buffer[m_buffered] = 0x80;
  // Marker and length need 9 bytes. With 55 pending they just fit; with 56 the padding spills into
  // a second block, whose last 8 bytes are written below.
  if (m_buffered > 55) {
    Transform(m_buffer);
    std::memset(m_buffer, 0, 56);
  }
  const uint64_t bits = m_length << 3;
  for (int i = 0; i < 8; ++i) m_buffer[56 + i] = uint8_t(bits >> (8 * i));
  Transform(m_buffer);
}

void MD5Context::GetDigest(uint8_t dest[kDigestBytes]) const {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) dest[4 * i + k] = uint8_t(m_state[i] >> (8 * k));
  }
}

void MD5Context::GetDigestHex(MSystem::SString& text) const {
  uint8_t digest[kDigestBytes];
  GetDigest(digest);
  WriteDigestText(digest, text);
}

void MD5Context::Finish() {
  Flush();
  GetDigest(m_digest);
  // Clears leftover message bytes; m_buffered and m_length keep their values until Reset.
  std::memset(m_buffer, 0, sizeof(m_buffer));
}

void MD5Context::WriteDigestText(const uint8_t digest[kDigestBytes], MSystem::SString& text) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  char16_t digits[2 * kDigestBytes];
  for (uint32_t i = 0; i < kDigestBytes; ++i) {
    digits[2 * i] = kHex[digest[i] >> 4];
    digits[2 * i + 1] = kHex[digest[i] & 15];
  }
  // digits has no terminator, so the length is passed along.
  text.SetString(digits, int32_t(2 * kDigestBytes));
}

MSystem::SString MD5Context::GetDigestText() const {
  MSystem::SString text;
  WriteDigestText(m_digest, text);
  return text;
}

void MD5Context::Compute(const void* bytes, uint32_t n, uint8_t digest[kDigestBytes]) {
  MD5Context md5;
  md5.Update(bytes, n);
  md5.Finish();
  std::memcpy(digest, md5.GetDigest(), kDigestBytes);
}

}  // namespace MirelCL
