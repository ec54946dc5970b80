/*
 * Computes SHA-256 incrementally and builds HMAC on top of it. Update gathers input in a 64-byte
 * buffer and hands each full block to Compress, which folds it into the eight state words. Final
 * pads through Update as well, writes the state out and resets, so one object can hash several
 * messages in turn.
 */
#include "common/mirelgl/mgl_sha256.h"

#include <cstring>

namespace MirelGL {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void MGLSha256::Reset() {
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(m_state, kInitial, sizeof m_state);
  m_buffered = 0;
  m_length = 0;
}

void MGLSha256::Compress(const uint8_t block[kBlockSize]) {
  uint32_t w[64];
  // Bytes are assembled by shifts, most significant first, so the result does not depend on the
  // machine's byte order.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           block[4 * i + 3];
  // Each new word depends on earlier ones only; w[16] reads words 0, 1, 9 and 14.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The working variables are added to the old state, not stored over it, which chains each block
  // to those before it.
  m_state[0] += a, m_state[1] += b, m_state[2] += c, m_state[3] += d;
  m_state[4] += e, m_state[5] += f, m_state[6] += g, m_state[7] += h;
}

void MGLSha256::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m_length += length;
  while (length) {
    // With 60 bytes buffered and 10 given, the first pass takes 4 and compresses, the second
    // leaves 6 buffered. The buffer is therefore never full between calls.
    size_t take = kBlockSize - m_buffered;
    if (take > length) take = length;
    memcpy(m_buffer + m_buffered, p, take);
    m_buffered += take;
    p += take;
    length -= take;
    if (m_buffered == kBlockSize) {
      Compress(m_buffer);
      m_buffered = 0;
    }
  }
}

void MGLSha256::Final(uint8_t digest[kDigestSize]) {
  // Taken before padding, because the Update calls below also add to m_length.
  uint64_t bits = m_length * 8;
  static const uint8_t kPad = 0x80;
  static const uint8_t kZeros[kBlockSize] = {};
  Update(&kPad, 1);
  // Zeros run up to offset 56 of a block, leaving 8 bytes for the length. After a 3-byte message 4
  // bytes are buffered and 52 zeros follow; after 60 bytes 61 are buffered, so 59 zeros finish
  // this block and fill 56 bytes of the next. At most 63 are needed, within kZeros.
  Update(kZeros, (m_buffered <= 56 ? 56 : 120) - m_buffered);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes complete the block, so the last Compress has run before the state is read.
  Update(tail, 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
  Reset();
}

void MGLSha256::Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
  MGLSha256 sha;
  sha.Update(data, length);
  sha.Final(digest);
}

void MGLSha256::Hmac(const void* key, size_t keyLength, const void* message, size_t messageLength,
                     uint8_t mac[kDigestSize]) {
  uint8_t block[kBlockSize] = {};
  // A key over 64 bytes is replaced by its 32-byte digest; a shorter one keeps the zeros after it.
  // An empty key skips the copy, so its pointer is not read.
  if (keyLength > kBlockSize)
    Digest(key, keyLength, block);
  else if (keyLength)
    memcpy(block, key, keyLength);
  uint8_t pad[kBlockSize], inner[kDigestSize];
  MGLSha256 sha;
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
  sha.Update(pad, kBlockSize);
  sha.Update(message, messageLength);
  sha.Final(inner);
  // Final has reset sha, so the outer hash starts afresh here.
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
  sha.Update(pad, kBlockSize);
  sha.Update(inner, kDigestSize);
  sha.Final(mac);
}

}  // namespace MirelGL
