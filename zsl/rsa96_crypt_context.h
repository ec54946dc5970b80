// RSA with a 96-bit modulus over 11-byte blocks: obfuscation, not security.
// A 96-bit modulus is factored in seconds and nothing authenticates the
// data; the cipher is kept only for streams stored or exchanged in its
// format. Use it for nothing new.
//
// Fields (UInt192 each, a new context all zero):
//   M1  block mask, 96 bits: XORed onto every cipher block.
//   M2  key mask, 96 bits: XORed onto the modulus when it is handed over.
//   E   public exponent: (XOR of the key text's UTF-16 units) | 0x10001,
//       raised by 2 to a prime; 65,537 for an empty text.
//   D   private exponent (receiving side): E^-1 mod (p - 1)(q - 1).
//   N   modulus p * q of two distinct 48-bit primes with bit 47 set, so
//       2^94 <= N < 2^96 and every 88-bit plain block is below N.
// Block: m = 11 bytes little-endian; c = (m^E mod N) XOR M1, 12 bytes
// little-endian. The masks come from the CRC-32 of the key text's UTF-8
// bytes through the chain in mgl_cipher_constants.h.
#pragma once
#include <cstdint>

#include "zsl/uint192.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

class RSA96CryptContext {
 public:
  static constexpr int kPlainBytes = 11;
  static constexpr int kCipherBytes = 12;

  // Derives M1, M2 and E from a NUL-terminated text (null is empty); D and N
  // are left as they are.
  void SetKey(const char16_t* text);
  void SetKey(const char16_t* text, uint32_t length);
  // Receiving side: draws a key pair, sets D and N; returns N XOR M2. Without
  // an exponent (no SetKey yet), or when no draw finds a pair, it returns 0
  // and leaves D and N as they are.
  UInt192 GenerateKeyPair();
  // True when E can make a key pair (odd and at least 3): after SetKey.
  bool HasExponent() const;
  // Sending side: N = masked XOR M2 (low 96 bits).
  void SetPublicKey(const UInt192& masked);

  void EncryptBlock(const uint8_t* plain, uint8_t* cipher) const;
  void DecryptBlock(const uint8_t* cipher, uint8_t* plain) const;

  const UInt192& GetBlockMask() const { return m_blockMask; }
  const UInt192& GetKeyMask() const { return m_keyMask; }
  const UInt192& GetPublicExponent() const { return m_publicExponent; }
  const UInt192& GetPrivateExponent() const { return m_privateExponent; }
  const UInt192& GetModulus() const { return m_modulus; }

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  RSA96CryptContext* DynamicCast(const ZSLRuntimeClass* rc);

 private:
  UInt192 m_blockMask;        // M1
  UInt192 m_keyMask;          // M2
  UInt192 m_publicExponent;   // E
  UInt192 m_privateExponent;  // D
  UInt192 m_modulus;          // N
};

}  // namespace Kolmo
