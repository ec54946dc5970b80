// The simple 32-bit stream cipher of the Kolmo family: obfuscation, not
// security. It is kept only to read and write data stored in its format; use
// it for nothing new. Every 32-byte block is enciphered alone with the same
// key words and multiplier, so equal blocks give equal ciphertext, a known
// plaintext gives the key away, and nothing authenticates the data.
//
// State:
//   data block   32 bytes being filled or processed, eight little-endian
//                32-bit words; count = bytes held (0..32).
//   key block    eight words derived from the key text (InitKey).
//   key check    the standard CRC-32 of the key text's UTF-8 bytes (each
//                UTF-16 unit encoded on its own).
//   multiplier   odd. The writer holds the inverse (mod 2^32) of the
//                reader's; the stored mask is the reader's multiplier XOR
//                the key check.
//
// Words: encipher w' = (w XOR k) * m, decipher w = (w' * m) XOR k, where k is
// the key word of the same index and all arithmetic is modulo 2^32. A partial
// last block is padded with zero bytes to whole words and stored with those
// words only.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace Kolmo {

class MGLSimpleCrypt32Context {
 public:
  static constexpr uint32_t kBlockBytes = 32;

  // Derives the key block and key check from a NUL-terminated text (null is
  // empty); clears count; the multiplier is left as it is.
  void InitKey(const char16_t* text);
  void InitKey(const char16_t* text, uint32_t length);
  // Picks a fresh encipher multiplier; returns the mask to store.
  uint32_t GenerateMultiplier();
  // The decipher side: multiplier = masked XOR key check.
  void SetMultiplier(uint32_t masked) { m_multiplier = masked ^ m_keyCheck; }
  void CopyKey(const MGLSimpleCrypt32Context& other);

  // Copies min(n, 32 - count) bytes after the held ones; returns that count.
  uint32_t AppendData(const void* bytes, uint32_t n);
  void PadBlock();
  // Transform the first (count + 3) / 4 words; count becomes 0; return count
  // rounded up to a multiple of 4.
  uint32_t EncryptBlock();
  uint32_t DecryptBlock();
  // Copies the whole data block out; returns 32.
  uint32_t FetchBlock(void* destination) const;
  void ResetBlock() { m_count = 0; }
  bool IsBlockFull() const { return m_count >= kBlockBytes; }

  uint8_t* GetBlock() { return m_data; }
  uint32_t GetCount() const { return m_count; }
  uint32_t GetKeyCheck() const { return m_keyCheck; }
  uint32_t GetMultiplier() const { return m_multiplier; }
  uint32_t GetKeyWord(int i) const { return m_key[i]; }

  // The inverse of an odd value modulo 2^32 (extended Euclidean algorithm);
  // 0 for an even value, which has none.
  static uint32_t InverseModulo2To32(uint32_t value);

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  MGLSimpleCrypt32Context* DynamicCast(const ZSLRuntimeClass* rc);

 private:
  uint32_t Words() const { return (m_count + 3) / 4; }

  uint8_t m_data[kBlockBytes] = {};
  uint32_t m_key[8] = {};
  uint32_t m_keyCheck = 0;
  uint32_t m_multiplier = 1;
  uint32_t m_count = 0;
};

}  // namespace Kolmo
