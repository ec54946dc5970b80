// Stream filters over the simple 32-bit cipher (obfuscation, not security;
// see mgl_simple_crypt32.h).
//
// MGLEncrypt32OutputStream  enciphers whole 32-byte blocks to the output as
//   they fill; Finish writes the last partial block as ceil(count / 4) words.
//   A short write of the output is final: Write returns only the bytes of the
//   call that went out before the failed block, later calls take nothing and
//   Finish returns 1, so a full disk never passes for a complete entry.
// MGLDecrypt32InputStream  reads the input 512 bytes at a time and deciphers
//   whole blocks into a 544-byte buffer (16 blocks plus one carried partial
//   block); at the end of the input a partial block is padded to whole words,
//   so the plain data comes back padded to a multiple of 4 bytes and the
//   caller cuts it to the length it knows.
//
// The caller sets the key (InitKey) and the multiplier (GenerateMultiplier
// when writing, SetMultiplier when reading) before the first byte passes.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/mgl_simple_crypt32.h"

namespace Kolmo {

class MGLEncrypt32OutputStream : public MSystem::SOutputStream, public MGLSimpleCrypt32Context {
  ZSL_DECLARE_CLASS(MGLEncrypt32OutputStream, MSystem::SOutputStream)
 public:
  explicit MGLEncrypt32OutputStream(MSystem::SOutputStream* output = nullptr) : m_output(output) {}
  void SetOutputStream(MSystem::SOutputStream* output) { m_output = output; }

  // The bytes taken: all of them, or fewer when a block could not be written
  // (0 without an output stream).
  uint32_t Write(const void* data, uint32_t bytes) override;
  // Writes the held bytes; 0, or 1 when they (or an earlier block) could not
  // all be written.
  int32_t Finish();
  bool HasFailed() const { return m_failed; }

 private:
  MSystem::SOutputStream* m_output;  // borrowed
  bool m_failed = false;
};

class MGLDecrypt32InputStream : public MSystem::SInputStream, public MGLSimpleCrypt32Context {
  ZSL_DECLARE_CLASS(MGLDecrypt32InputStream, MSystem::SInputStream)
 public:
  static constexpr uint32_t kReadBytes = 512;
  static constexpr uint32_t kBufferBytes = kReadBytes + kBlockBytes;

  explicit MGLDecrypt32InputStream(MSystem::SInputStream* input = nullptr) : m_input(input) {}
  void SetInputStream(MSystem::SInputStream* input) { m_input = input; }

  uint32_t Read(void* buffer, uint32_t bytes) override;

 private:
  MSystem::SInputStream* m_input;  // borrowed
  uint8_t m_plain[kBufferBytes];
  uint32_t m_fill = 0;
  uint32_t m_position = 0;
  bool m_ended = false;
};

}  // namespace Kolmo
