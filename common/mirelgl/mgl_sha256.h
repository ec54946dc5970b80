// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104), for the machine's
// identification text. Digests are the standard big-endian 32 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MirelGL {

class MGLSha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;

  MGLSha256() { Reset(); }
  void Reset();
  void Update(const void* data, size_t length);
  // The digest of everything given since the last reset; resets.
  void Final(uint8_t digest[kDigestSize]);

  static void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]);
  static void Hmac(const void* key, size_t keyLength, const void* message, size_t messageLength,
                   uint8_t mac[kDigestSize]);

 private:
  void Compress(const uint8_t block[kBlockSize]);

  uint32_t m_state[8];
  uint8_t m_buffer[kBlockSize];
  size_t m_buffered;
  uint64_t m_length;  // bytes
};

}  // namespace MirelGL
