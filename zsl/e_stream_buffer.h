// EStreamBuffer, the old layer's first-in first-out byte queue: written at
// its end, read from its front, held in a chain of chunks so that neither
// side copies the whole content.
//
// Layout and rules:
//   m_pFirst ... m_pLast  chunks linked through m_pNext toward the end; both
//                         null when there is none
//   m_nLength             bytes committed and not yet read: the sum of the
//                         chunks' m_nDataLength
// - A chunk's unread bytes are m_pData[m_nReadOffset .. + m_nDataLength);
//   m_nReadOffset + m_nDataLength <= m_nCapacity.
// - Chunk records come from the C allocator, zero-filled; their data blocks
//   from the default ZSL heap, always a multiple of 4,096 bytes. Unread bytes
//   move to the front of their block only when room is made for a write.
// - Writes go to the last chunk when it has room, else to a new chunk; reads
//   free chunks as they empty.
// - When memory cannot be had (after the heap's own retry question) the
//   process ends with a message.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

class EStreamBuffer : public ZSLObject {
  ZSL_DECLARE_CLASS(EStreamBuffer, ZSLObject)

 public:
  // A contiguous piece of buffered data.
  struct BUFFER {
    uint8_t* pBuffer;
    uint32_t nLength;
  };

  class EChunk {
   public:
    // Room for n bytes behind the unread data, moving that data to the
    // front of the block or into a larger block; returns the write position.
    uint8_t* GetWritePointer(uint32_t n);
    // Counts n written bytes, at most up to the end of the block.
    uint32_t Commit(uint32_t n);
    // Drops up to n unread bytes from the front; returns how many.
    uint32_t Consume(uint32_t n);
    BUFFER ReadPiece(uint32_t n) const;
    uint32_t GetFreeRoom() const { return m_nCapacity - m_nDataLength; }

    EChunk* m_pNext;
    uint8_t* m_pData;
    uint32_t m_nReadOffset;
    uint32_t m_nDataLength;
    uint32_t m_nCapacity;
  };

  // The block size of file transfers.
  static constexpr uint32_t kFileBlock = 8192;

  EStreamBuffer() = default;
  EStreamBuffer(const void* bytes, uint32_t n);
  explicit EStreamBuffer(const BUFFER& buffer);
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;
  ~EStreamBuffer() override;

  uint32_t GetLength() const { return m_nLength; }
  // Appends n bytes; returns n.
  uint32_t Write(const void* bytes, uint32_t n);
  // Room for n bytes at the end; they count once Flush commits them.
  uint8_t* PutBuffer(uint32_t n);
  void Flush(uint32_t n);
  // Copies up to n bytes from the front and consumes them; returns how many.
  uint32_t Read(void* bytes, uint32_t n);
  // The first n bytes in one piece, not consumed (n 0 or more than
  // buffered: all); {null, 0} when empty.
  BUFFER GetBuffer(uint32_t n = 0);
  // Consumes up to n bytes from the front.
  void SkipBuffer(uint32_t n);
  // n contiguous bytes from offset into the unread data, or null when they
  // are not all buffered.
  uint8_t* GetPointer(uint32_t offset, uint32_t n);
  // Removes up to n bytes from the end.
  void UnwriteBytes(uint32_t n);
  void Clear();

  // Appends the rest of a file (anything with Read(buffer, bytes) returning
  // the bytes read), 8 KiB at a time until a short read.
  template <class File>
  ZSLResult ReadFromFile(File* file) {
    if (!file) return ZSL_INVALID_PARAMETER;
    for (;;) {
      uint32_t got = file->Read(PutBuffer(kFileBlock), kFileBlock);
      Flush(got);
      if (got < kFileBlock) return ZSL_SUCCESS;
    }
  }
  // Writes the whole content to a file (Write(buffer, bytes) returning the
  // bytes written); ZSL_FAILURE on a short write, what was not written
  // staying buffered.
  template <class File>
  ZSLResult WriteToFile(File* file) {
    if (!file) return ZSL_INVALID_PARAMETER;
    while (m_nLength > 0) {
      BUFFER piece = GetBuffer(kFileBlock);
      uint32_t written = file->Write(piece.pBuffer, piece.nLength);
      SkipBuffer(written < piece.nLength ? written : piece.nLength);
      if (written < piece.nLength) return ZSL_FAILURE;
    }
    return ZSL_SUCCESS;
  }

  // Inspection: the first chunk of the chain.
  const EChunk* GetFirstChunk() const { return m_pFirst; }

 protected:
  EChunk* AppendChunk();
  void FreeChunk(EChunk* chunk);

  EChunk* m_pFirst = nullptr;
  EChunk* m_pLast = nullptr;
  uint32_t m_nLength = 0;
};
