/*
 * Queues bytes in a linked list of chunks: writes go to the last chunk and reads take from the
 * first. Within a chunk the unread bytes start at m_nReadOffset and run for m_nDataLength, and
 * m_nLength is the sum over the chunks. m_pFirst and m_pLast are either both null or both set.
 * PutBuffer hands out space that counts only after Flush, while GetBuffer and GetPointer rearrange
 * chunks so that a range lies in one piece. Pointers handed out can go stale once the queue is
 * changed.
 */
#include "zsl/e_stream_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EStreamBuffer)

namespace {

// Ends the process, so code after a failed allocation needs no error path.
[[noreturn]] void OutOfMemory() {
  platform::FatalExit("EStreamBuffer: バッファのメモリを確保できません。", 3);
}

// Must be a power of two, since the rounding in GetWritePointer uses it as a bit mask.
constexpr uint64_t kBlockUnit = 4096;

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

// ---------------------------------------------------------------------------
// Chunks

uint8_t* EStreamBuffer::EChunk::GetWritePointer(uint32_t n) {
  // The read offset is left out of the test because consumed space is reclaimed by moving the
  // unread bytes to the front. The sum is taken in 64 bits so that it cannot wrap.
  if (!m_pData || uint64_t{m_nCapacity} < uint64_t{m_nDataLength} + n) {
    // Rounds up to whole units: 100 unread bytes and n = 5000 give 5100, so a block of 8192.
    uint64_t size = (uint64_t{n} + m_nDataLength + kBlockUnit - 1) & ~(kBlockUnit - 1);
    if (size == 0) size = kBlockUnit;
    if (size > UINT32_MAX) OutOfMemory();
    uint8_t* block = static_cast<uint8_t*>(zslHeapAllocate(nullptr, size, 0));
    if (!block) OutOfMemory();
    if (m_nDataLength) memcpy(block, m_pData + m_nReadOffset, m_nDataLength);
    zslHeapFree(nullptr, m_pData, 0);
    m_pData = block;
    m_nCapacity = static_cast<uint32_t>(size);
  } else if (m_nReadOffset && m_nDataLength) {
    // Source and destination may overlap, hence memmove. Pointers into this chunk go stale even
    // though its block stays.
    memmove(m_pData, m_pData + m_nReadOffset, m_nDataLength);
  }
  m_nReadOffset = 0;
  return m_pData + m_nDataLength;
}

uint32_t EStreamBuffer::EChunk::Commit(uint32_t n) {
  // Counts only the space behind the unread bytes; GetWritePointer has set the offset to 0, so
  // that is all the free space.
  uint32_t room = m_nCapacity - m_nReadOffset - m_nDataLength;
  if (n > room) n = room;
  m_nDataLength += n;
  return n;
}

uint32_t EStreamBuffer::EChunk::Consume(uint32_t n) {
  uint32_t m = Smaller(n, m_nDataLength);
  m_nReadOffset += m;
  m_nDataLength -= m;
  return m;
}

// Returns a view into the chunk, not a copy, and consumes nothing.
EStreamBuffer::BUFFER EStreamBuffer::EChunk::ReadPiece(uint32_t n) const {
  return {m_pData ? m_pData + m_nReadOffset : nullptr, Smaller(n, m_nDataLength)};
}

// ---------------------------------------------------------------------------
// The queue

EStreamBuffer::EStreamBuffer(const void* bytes, uint32_t n) { Write(bytes, n); }

EStreamBuffer::EStreamBuffer(const BUFFER& buffer) { Write(buffer.pBuffer, buffer.nLength); }

EStreamBuffer::~EStreamBuffer() { Clear(); }

EStreamBuffer::EChunk* EStreamBuffer::AppendChunk() {
  // Zeroed memory is a valid empty chunk: no block, no bytes, no successor. No constructor runs,
  // so the fields must stay usable when all zero.
  EChunk* chunk = static_cast<EChunk*>(calloc(1, sizeof(EChunk)));
  if (!chunk) OutOfMemory();
  if (m_pLast) {
    m_pLast->m_pNext = chunk;
  } else {
    m_pFirst = chunk;
  }
  m_pLast = chunk;
  return chunk;
}

// The block and the chunk come from different allocators, and each goes back to its own.
void EStreamBuffer::FreeChunk(EChunk* chunk) {
  zslHeapFree(nullptr, chunk->m_pData, 0);
  free(chunk);
}

void EStreamBuffer::Clear() {
  for (EChunk* chunk = m_pFirst; chunk;) {
    EChunk* next = chunk->m_pNext;
    FreeChunk(chunk);
    chunk = next;
  }
  m_pFirst = m_pLast = nullptr;
  m_nLength = 0;
}

// The n bytes must be contiguous, so a last chunk with too little room is left as it is and a new
// one is added. Call Flush before reading: Read and SkipBuffer free a chunk without counted bytes,
// even if its space was just handed out.
uint8_t* EStreamBuffer::PutBuffer(uint32_t n) {
  EChunk* chunk = (m_pLast && m_pLast->GetFreeRoom() >= n) ? m_pLast : AppendChunk();
  return chunk->GetWritePointer(n);
}

void EStreamBuffer::Flush(uint32_t n) {
  // Only what fits the last chunk counts, so the byte count always matches
  // the chunks.
  if (m_pLast) m_nLength += m_pLast->Commit(n);
}

uint32_t EStreamBuffer::Write(const void* bytes, uint32_t n) {
  // Returning here means bytes may be null when n is 0.
  if (n == 0) return 0;
  memcpy(PutBuffer(n), bytes, n);
  Flush(n);
  return n;
}

uint32_t EStreamBuffer::Read(void* bytes, uint32_t n) {
  uint32_t copied = 0;
  while (copied < n && m_pFirst) {
    EChunk* chunk = m_pFirst;
    BUFFER piece = chunk->ReadPiece(n - copied);
    if (piece.nLength) memcpy(static_cast<uint8_t*>(bytes) + copied, piece.pBuffer, piece.nLength);
    copied += chunk->Consume(piece.nLength);
    m_nLength -= piece.nLength;
    // With chunks of 10 and 20 bytes, reading 15 empties and frees the first and leaves 15 in the
    // second.
    if (chunk->m_nDataLength == 0) {
      m_pFirst = chunk->m_pNext;
      if (!m_pFirst) m_pLast = nullptr;
      FreeChunk(chunk);
    }
  }
  return copied;
}

EStreamBuffer::BUFFER EStreamBuffer::GetBuffer(uint32_t n) {
  if (m_nLength == 0) return {nullptr, 0};
  // 0, or more than is buffered, means everything.
  if (n == 0 || n > m_nLength) n = m_nLength;
  if (m_pFirst->m_nDataLength >= n) return m_pFirst->ReadPiece(n);
  // Gather the first n bytes into a new chunk in front of the rest.
  EChunk* chunk = static_cast<EChunk*>(calloc(1, sizeof(EChunk)));
  if (!chunk) OutOfMemory();
  // The new chunk is not linked yet, so Read cannot take from it. Read lowers m_nLength by got,
  // which is added back below: with chunks of 10 and 20, n = 15 takes the total from 30 to 15 and
  // back to 30.
  uint32_t got = Read(chunk->GetWritePointer(n), n);
  chunk->Commit(got);
  chunk->m_pNext = m_pFirst;
  m_pFirst = chunk;
  // Read has emptied the queue, so the new chunk is also the last.
  if (!m_pLast) m_pLast = chunk;
  m_nLength += got;
  return chunk->ReadPiece(got);
}

void EStreamBuffer::SkipBuffer(uint32_t n) {
  // Emptied chunks go at once, so the next GetBuffer finds its bytes in
  // place instead of gathering them.
  while (n > 0 && m_pFirst) {
    EChunk* chunk = m_pFirst;
    uint32_t m = chunk->Consume(n);
    n -= m;
    m_nLength -= m;
    if (chunk->m_nDataLength == 0) {
      m_pFirst = chunk->m_pNext;
      if (!m_pFirst) m_pLast = nullptr;
      FreeChunk(chunk);
    }
  }
}

// offset counts from the first unread byte. With chunks of 10 and 20 bytes, offset 8 and n 6 give
// end 14, so 4 bytes move over and the chunks hold 14 and 16. m_nLength stays the same, as nothing
// leaves the queue.
uint8_t* EStreamBuffer::GetPointer(uint32_t offset, uint32_t n) {
  EChunk* chunk = m_pFirst;
  uint32_t before = 0;  // unread bytes in the chunks ahead of chunk
  while (chunk && offset >= chunk->m_nDataLength) {
    offset -= chunk->m_nDataLength;
    before += chunk->m_nDataLength;
    chunk = chunk->m_pNext;
  }
  uint64_t end = uint64_t{offset} + n;
  // A range that is not all buffered is refused before anything moves.
  if (!chunk || end > m_nLength - before) return nullptr;
  if (end > chunk->m_nDataLength) {
    // Pull the missing bytes out of the following chunks.
    uint32_t missing = static_cast<uint32_t>(end - chunk->m_nDataLength);
    uint8_t* to = chunk->GetWritePointer(missing);
    uint32_t moved = 0;
    while (moved < missing && chunk->m_pNext) {
      EChunk* next = chunk->m_pNext;
      BUFFER piece = next->ReadPiece(missing - moved);
      if (piece.nLength) memcpy(to + moved, piece.pBuffer, piece.nLength);
      moved += next->Consume(piece.nLength);
      if (next->m_nDataLength == 0) {
        chunk->m_pNext = next->m_pNext;
        if (m_pLast == next) m_pLast = chunk;
        FreeChunk(next);
      }
    }
    chunk->Commit(moved);
  }
  // Computed afresh because GetWritePointer may have replaced the block or moved its bytes.
  return chunk->m_pData + chunk->m_nReadOffset + offset;
}

// Takes back the newest unread bytes; those already read are out of reach, and an n beyond the
// total empties the queue.
void EStreamBuffer::UnwriteBytes(uint32_t n) {
  while (n > 0 && m_pLast) {
    EChunk* last = m_pLast;
    uint32_t m = Smaller(n, last->m_nDataLength);
    last->m_nDataLength -= m;
    m_nLength -= m;
    n -= m;
    if (last->m_nDataLength == 0) {
      EChunk* before = nullptr;
      // Chunks link forward only, so the new last one is found by walking from the front.
      for (EChunk* c = m_pFirst; c != last; c = c->m_pNext) before = c;
      if (before) {
        before->m_pNext = nullptr;
      } else {
        m_pFirst = nullptr;
      }
      m_pLast = before;
      FreeChunk(last);
    }
  }
}
