// The enciphered file of the simple 32-bit cipher (obfuscation, not
// security; see mgl_simple_crypt32.h): a random-access reader, a writer and
// an opener that deciphers every file it opens.
//
// Layout, little-endian:
//   0   4  "scpd" (not checked on reading)
//   4   4  masked multiplier: the decipher multiplier XOR the key check
//   8   8  plain length in bytes
//   16  8  zero
//   24  -  the plain data in 32-byte blocks, each enciphered alone; the last
//          block is padded with zeros to whole 4-byte words and stored with
//          those words only, so the data is the plain length rounded up to 4.
// The header's plain length is what a reader believes; a file that holds
// less data ends the reads early. A wrong key cannot be detected: the data
// deciphers to other bytes.
//
// MGLDecrypt32File reads the underlying file in 4,096-byte pieces at
// multiples of 256 and keeps one deciphered block. MGLEncrypt32FileWriter
// queues enciphered blocks and writes them in pieces of 65,536 bytes; Close
// writes the rest and then rewrites the header with the final length. A
// short write is final: Write returns what it took before, later writes
// take nothing, and Close reports 1.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"
#include "system/s_queue_buffer.h"
#include "system/s_url_opener.h"
#include "zsl/mgl_simple_crypt32.h"

namespace Kolmo {

class MGLDecrypt32File : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(MGLDecrypt32File, MSystem::SFileInterface)
 public:
  static constexpr uint32_t kHeaderBytes = 24;
  static constexpr uint32_t kRawBytes = 4096;
  static constexpr uint32_t kRawAlign = 256;

  MGLDecrypt32File();
  MGLDecrypt32File(const MGLDecrypt32File&) = delete;
  MGLDecrypt32File& operator=(const MGLDecrypt32File&) = delete;
  ~MGLDecrypt32File() override;

  // Reads the header from the file's current position; 1 when fewer than
  // 24 bytes came (the file is then released: deleted when owned).
  int32_t Open(MSystem::SFileInterface* file, bool owned, const char16_t* key);
  void Close();

  // A new reader over a duplicate of the underlying file, at position 0.
  MSystem::SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override;
  // Clamped to 0 .. the plain length.
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return m_nPosition; }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }

 private:
  // Makes the block at the position the deciphered one; false at the end of
  // the data or when the file yields too little.
  bool LoadBlock();
  bool FillRaw();

  MSystem::SFileInterface* m_pFile = nullptr;
  bool m_bOwned = false;
  uint8_t m_header[kHeaderBytes] = {};
  uint64_t m_nDataStart = 0;
  MGLSimpleCrypt32Context m_context;
  uint64_t m_nPosition = 0;
  uint8_t* m_pRaw = nullptr;  // kRawBytes from zsl_stub_malloc
  uint64_t m_nRawPosition = 0;
  uint32_t m_nRawFill = 0;
  uint8_t m_block[MGLSimpleCrypt32Context::kBlockBytes] = {};
  uint64_t m_nBlockPosition = 0;
  uint32_t m_nBlockValid = 0;
};

class MGLEncrypt32FileWriter : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(MGLEncrypt32FileWriter, MSystem::SFileInterface)
 public:
  static constexpr uint32_t kFlushBytes = 65536;

  MGLEncrypt32FileWriter() = default;
  MGLEncrypt32FileWriter(const MGLEncrypt32FileWriter&) = delete;
  MGLEncrypt32FileWriter& operator=(const MGLEncrypt32FileWriter&) = delete;
  ~MGLEncrypt32FileWriter() override;

  // Writes the header at the file's current position with a fresh
  // multiplier; 1 when it cannot be written (the file is then released).
  int32_t Open(MSystem::SFileInterface* file, bool owned, const char16_t* key);
  // Writes the last block and the queue, rewrites the header; 0, or 1 when
  // some of the data could not be written.
  int32_t Close();

  MSystem::SFileInterface* Duplicate() override;  // a new, unopened writer
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return PlainLength(); }
  uint64_t Seek(int64_t, int32_t) override { return PlainLength(); }
  uint64_t GetPosition() override { return PlainLength(); }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* data, uint32_t bytes) override;

 private:
  uint64_t PlainLength() const;
  // Writes queued bytes from the front while more than keep are queued;
  // false on a short write.
  bool Flush(uint32_t keep);
  void Release();

  MSystem::SFileInterface* m_pFile = nullptr;
  bool m_bOwned = false;
  bool m_bFailed = false;
  MSystem::SQueueBuffer m_queue;
  MGLSimpleCrypt32Context m_context;
  uint64_t m_nHeaderPosition = 0;
  uint8_t m_header[MGLDecrypt32File::kHeaderBytes] = {};
};

// Opens through SOffsetFileOpener and deciphers with the stored key.
class MGLDecrypt32FileOpener : public MSystem::SOffsetFileOpener {
  ZSL_DECLARE_CLASS(MGLDecrypt32FileOpener, MSystem::SOffsetFileOpener)
 public:
  MGLDecrypt32FileOpener(const char16_t* basePath, char16_t separator, MSystem::SFileOpener* inner, bool ownsInner,
                         const char16_t* key);
  ~MGLDecrypt32FileOpener() override;

  // A deciphering file over the opened file (owned), or null.
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;

 private:
  char16_t* m_pszKey = nullptr;  // zsl_stub_malloc
};

}  // namespace Kolmo
