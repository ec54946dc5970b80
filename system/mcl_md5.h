// MD5 message digest (RFC 1321).
//
// State: four 32-bit words A..D; a 64-byte block buffer holding
// m_buffered (0..63) bytes; m_length, the total bytes fed (the padding
// writes it in bits as a 64-bit little-endian value). The digest is the four
// state words in little-endian order once Flush (or Finish) has run; before
// it they are the chaining state. Flush pads in place and keeps pending and
// length, so a second Flush pads again; Finish is Flush plus a stored copy.
#pragma once
#include <cstdint>

#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelCL {

class MD5Context {
 public:
  static constexpr uint32_t kDigestBytes = 16;
  static constexpr uint32_t kBlockBytes = 64;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  MD5Context* DynamicCast(const ZSLRuntimeClass* rc) { return rc == &m_RuntimeClass ? this : nullptr; }

  MD5Context() { Reset(); }
  void Reset();
  void Initialize() { Reset(); }
  void Update(const void* bytes, uint32_t n);
  // Pads the pending bytes and the length into the state (the digest).
  void Flush();
  // The state words, little-endian, A first (the digest after Flush).
  void GetDigest(uint8_t dest[kDigestBytes]) const;
  // The state as 32 upper-case hexadecimal digits.
  void GetDigestHex(MSystem::SString& text) const;
  // Pads, runs the last blocks and stores the digest; feed nothing after it
  // without a Reset.
  void Finish();
  const uint8_t* GetDigest() const { return m_digest; }
  // The digest as 32 upper-case hexadecimal digits.
  MSystem::SString GetDigestText() const;
  static void WriteDigestText(const uint8_t digest[kDigestBytes], MSystem::SString& text);

  // One-shot digest of a byte string.
  static void Compute(const void* bytes, uint32_t n, uint8_t digest[kDigestBytes]);

 private:
  void Transform(const uint8_t* block);

  uint32_t m_state[4];
  uint8_t m_buffer[kBlockBytes];
  uint32_t m_buffered;
  uint64_t m_length;
  uint8_t m_digest[kDigestBytes];
};

}  // namespace MirelCL
