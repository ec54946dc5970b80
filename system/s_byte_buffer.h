// MSystem::SByteBuffer: an in-memory file over one growable byte array held
// in the object. The array base's length is the file length; its owner sets
// it directly (SetLength zero-fills new bytes) before writing, since Write
// never extends the buffer. Invariant: 0 <= position <= length after every
// Seek, Read, Write and SetEndOfFile.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"

namespace MSystem {

class SQueueBuffer;

class SByteBuffer : public SFileInterface, public SArray<unsigned char> {
  ZSL_DECLARE_CLASS(SByteBuffer, SFileInterface)
 public:
  using Bytes = SArray<unsigned char>;

  SByteBuffer() = default;
  SByteBuffer(const SByteBuffer& other);
  SByteBuffer& operator=(const SByteBuffer&) = delete;
  ~SByteBuffer() override;

  SFileInterface* Duplicate() override;
  bool IsSeekable() override { return true; }
  uint64_t GetLength() override { return Bytes::GetLength(); }
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override { return m_nPosition; }
  int32_t SetEndOfFile() override;

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  // Fills the buffer from a file: n < 0 asks its length; with no length
  // the file is read to its end. Returns the bytes read; the position stays.
  int32_t ReadFromFile(SFileInterface* file, int32_t n = -1);
  // Up to n bytes (n < 0: to the end) of a stream; the length becomes the
  // count read, which is returned.
  int32_t ReadFrom(SInputStream* stream, int32_t n = -1);
  // The same up to the end or a byte 0x1A (dropped with what follows it).
  int32_t ReadTextFrom(SInputStream* stream);
  uint32_t ReadAt(uint32_t offset, void* out, uint32_t n) const;
  uint32_t WriteAt(uint32_t offset, const void* data, uint32_t n);

 private:
  // Makes the queue's bytes this buffer's contents, emptying the queue.
  uint32_t Keep(SQueueBuffer& queue);

  uint32_t m_nPosition = 0;
};

}  // namespace MSystem
