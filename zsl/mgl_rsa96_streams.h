// Stream filters over the RSA96 cipher (obfuscation, not security; see
// rsa96_crypt_context.h).
//
// MGLEncryptRSA96OutputStream  gathers 132 plain bytes (12 blocks of 11),
//   enciphers them into 144 bytes (12 blocks of 12) and writes those; Finish
//   completes the last partial block with 0xFF bytes and writes every block
//   held. A short write of the output is final: Write returns only the bytes
//   of the call that went out before the failed buffer, later calls take
//   nothing and Finish returns 1.
// MGLDecryptRSA96InputStream  reads up to 144 cipher bytes at a time,
//   deciphers every whole 12-byte block into 11 plain bytes and keeps a
//   partial block for the next read. The plain data ends with the writer's
//   0xFF fill bytes; the caller knows the length.
//
// Sender: construct, SetKey, SetPublicKey, Write, Finish. Receiver:
// construct, SetKey with the same text, GenerateKeyPair (its result goes to
// the sender), Read.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/rsa96_crypt_context.h"

namespace Kolmo {

class MGLEncryptRSA96OutputStream : public MSystem::SOutputStream, public RSA96CryptContext {
  ZSL_DECLARE_CLASS(MGLEncryptRSA96OutputStream, MSystem::SOutputStream)
 public:
  static constexpr uint32_t kBlocks = 12;
  static constexpr uint32_t kPlainBufferBytes = kBlocks * kPlainBytes;    // 132
  static constexpr uint32_t kCipherBufferBytes = kBlocks * kCipherBytes;  // 144

  explicit MGLEncryptRSA96OutputStream(MSystem::SOutputStream* output = nullptr) : m_output(output) {}
  void SetOutputStream(MSystem::SOutputStream* output) { m_output = output; }

  // The bytes taken: all, or fewer when a buffer could not be written (0
  // without an output stream).
  uint32_t Write(const void* data, uint32_t bytes) override;
  // Writes the held bytes; 0, or 1 when they (or an earlier buffer) could not
  // all be written.
  int32_t Finish();
  bool HasFailed() const { return m_failed; }

 private:
  // Enciphers the held blocks and writes them; false on a short write.
  bool Flush(uint32_t blocks);

  MSystem::SOutputStream* m_output;  // borrowed
  uint8_t m_plain[kPlainBufferBytes];
  uint8_t m_cipher[kCipherBufferBytes];
  uint32_t m_count = 0;
  bool m_failed = false;
};

class MGLDecryptRSA96InputStream : public MSystem::SInputStream, public RSA96CryptContext {
  ZSL_DECLARE_CLASS(MGLDecryptRSA96InputStream, MSystem::SInputStream)
 public:
  static constexpr uint32_t kBlocks = 12;
  static constexpr uint32_t kPlainBufferBytes = kBlocks * kPlainBytes;
  static constexpr uint32_t kCipherBufferBytes = kBlocks * kCipherBytes;

  explicit MGLDecryptRSA96InputStream(MSystem::SInputStream* input = nullptr) : m_input(input) {}
  void SetInputStream(MSystem::SInputStream* input) { m_input = input; }

  uint32_t Read(void* buffer, uint32_t bytes) override;

 private:
  MSystem::SInputStream* m_input;  // borrowed
  uint8_t m_cipher[kCipherBufferBytes];
  uint32_t m_held = 0;
  uint8_t m_plain[kPlainBufferBytes];
  uint32_t m_available = 0;
  uint32_t m_offset = 0;
  bool m_ended = false;
};

}  // namespace Kolmo
