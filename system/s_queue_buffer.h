// MSystem::SQueueBuffer: a first-in first-out queue of byte chunks, seen as
// a file that is written at the back and read from the front.
//
// Chunk c holds the readable bytes [c.offset, c.offset + c.available) of its
// array. Rules that always hold:
//  - queued bytes = the sum of every chunk's available;
//  - every chunk's array length is offset + available, except the last
//    chunk's while a reservation is open (pending write > 0), whose array
//    ends pending write bytes later;
//  - pending read <= the first chunk's available.
//
// Zero-copy protocol: PutBuffer reserves space at the back and CommitBuffer
// counts what the producer filled; PeekContiguous shows the first n bytes
// in one piece and ConsumeBuffer drops what the consumer used. A reserved
// pointer stays valid until the next CommitBuffer, Write, Read or Clear, or
// a PeekContiguous asking for more than the first chunk holds: such a peek
// reshapes the chunks and ends an open reservation (nothing of it is
// committed), so a producer commits before a consumer peeks.
// A peeked pointer stays valid until the next operation other than PutBuffer
// and CommitBuffer.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"

namespace MSystem {

class SQueueBuffer : public SFileInterface {
  ZSL_DECLARE_CLASS(SQueueBuffer, SFileInterface)
 public:
  // Chunks are at least this large; stream input comes in pieces of it.
  static constexpr uint32_t kMinChunk = 1024;

  SQueueBuffer() = default;
  SQueueBuffer(const SQueueBuffer&) = delete;
  SQueueBuffer& operator=(const SQueueBuffer&) = delete;
  ~SQueueBuffer() override;

  SFileInterface* Duplicate() override;  // a new, empty queue
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return m_nQueued; }
  uint64_t Seek(int64_t, int32_t) override { return 0; }
  uint64_t GetPosition() override { return 0; }
  int32_t SetEndOfFile() override { return 1; }

  // Consumes up to bytes from the front; ends both pending sizes.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  // Appends every byte; returns bytes.
  uint32_t Write(const void* data, uint32_t bytes) override;

  void Clear();
  uint32_t GetQueuedBytes() const { return m_nQueued; }

  // Reserves n bytes at the back (null for 0); they count after CommitBuffer.
  unsigned char* PutBuffer(uint32_t n);
  // Counts min(n, pending write) bytes of the reservation, drops the rest.
  void CommitBuffer(uint32_t n);
  // The first n queued bytes in one piece (n lowered to what is queued;
  // null and 0 when the queue is empty). Nothing is consumed.
  unsigned char* PeekContiguous(uint32_t& n);
  // Consumes min(n, pending read) bytes (the whole pending read for n < 0).
  void ConsumeBuffer(int32_t n);

  // Appends up to n bytes (n < 0: until a read gives 0) from the stream in
  // pieces of at most kMinChunk bytes; returns the bytes appended.
  int32_t ReadFrom(SInputStream* stream, int32_t n = -1);
  // The same until the end of the stream or a byte 0x1A, which is dropped
  // with the rest of its piece.
  int32_t ReadTextFrom(SInputStream* stream);

  // Chunk count and the capacity of chunk i, for tests and diagnostics.
  uint32_t GetChunkCount() const { return m_chunks.GetLength(); }
  uint32_t GetChunkCapacity(uint32_t i) const;

 private:
  struct Chunk {
    SArray<unsigned char> bytes;
    uint32_t offset = 0;
    int32_t available = 0;
    uint32_t End() const { return offset + static_cast<uint32_t>(available); }
  };

  Chunk* First() const { return m_chunks.GetLength() ? m_chunks[0] : nullptr; }
  Chunk* Last() const { return m_chunks.GetLength() ? m_chunks[m_chunks.GetLength() - 1] : nullptr; }
  // Ends an open reservation without counting any of it.
  void DropReservation();
  int32_t Fill(SInputStream* stream, int64_t limit, bool text);

  SObjectArray<Chunk> m_chunks;
  uint32_t m_nQueued = 0;
  uint32_t m_nPendingRead = 0;
  uint32_t m_nPendingWrite = 0;
};

}  // namespace MSystem
