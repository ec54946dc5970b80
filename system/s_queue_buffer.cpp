/*
 * Keeps bytes in a list of chunks, so that appending need not move what is queued and reading
 * starts at the first chunk. Fill and outside producers add bytes with PutBuffer then
 * CommitBuffer, and Write uses the same pair for what the last chunk cannot take. Bytes leave
 * through Read, or through PeekContiguous then ConsumeBuffer. m_nPendingWrite and m_nPendingRead
 * remember the open half of each pair until the closing call resets them. Nothing here takes a
 * lock, so threads sharing a queue must bring their own.
 */
#include "system/s_queue_buffer.h"

#include <cstdint>

#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SQueueBuffer, "MSystem::SQueueBuffer")

namespace {

// The capacity of a new chunk for a reservation of n bytes.
uint32_t NewChunkCapacity(uint32_t n) {
  // Small requests share a minimum-size chunk; larger ones go up to a multiple of 64, so 1500
  // becomes 1536. Within 63 of the 32-bit limit the rounding would wrap to a tiny number, so n is
  // used unrounded.
  if (n < SQueueBuffer::kMinChunk) return SQueueBuffer::kMinChunk;
  return n > UINT32_MAX - 63 ? n : (n + 63) & ~63u;
}

}  // namespace

SQueueBuffer::~SQueueBuffer() { Clear(); }

SFileInterface* SQueueBuffer::Duplicate() { return new SQueueBuffer; }

void SQueueBuffer::Clear() {
  m_chunks.RemoveAll();
  m_chunks.FreeStorage();
  m_nQueued = 0;
  m_nPendingRead = 0;
  m_nPendingWrite = 0;
}

uint32_t SQueueBuffer::GetChunkCapacity(uint32_t i) const {
  return i < m_chunks.GetLength() ? m_chunks[i]->bytes.GetCapacity() : 0;
}

// Cutting the array back to End() makes its length offset plus available again, which the next
// append relies on for its start.
void SQueueBuffer::DropReservation() {
  if (m_nPendingWrite == 0) return;
  m_nPendingWrite = 0;
  if (Chunk* last = Last()) last->bytes.SetLength(last->End());
}

unsigned char* SQueueBuffer::PutBuffer(uint32_t n) {
  DropReservation();
  if (n == 0) return nullptr;
  Chunk* last = Last();
  // The last chunk is extended only while no peek is pending, which leaves a peeked pointer into
  // it alone. With capacity 1024 and length 1000, a request for 24 bytes fits and one for 25
  // starts a new chunk.
  if (last && m_nPendingRead == 0 && last->bytes.GetCapacity() - last->bytes.GetLength() >= n) {
    uint32_t end = last->bytes.GetLength();
    last->bytes.SetLength(end + n);
    m_nPendingWrite = n;
    return last->bytes.GetData() + end;
  }
  Chunk* chunk = new Chunk;
  chunk->bytes.Reserve(NewChunkCapacity(n));
  chunk->bytes.SetLength(n);
  m_chunks.Add(chunk);
  m_nPendingWrite = n;
  return chunk->bytes.GetData();
}

void SQueueBuffer::CommitBuffer(uint32_t n) {
  Chunk* last = Last();
  uint32_t k = n < m_nPendingWrite ? n : m_nPendingWrite;
  m_nPendingWrite = 0;
  if (!last) return;
  // The reservation is what the array holds past the readable bytes.
  uint32_t reserved = last->bytes.GetLength() - last->End();
  if (k > reserved) k = reserved;
  if (k > UINT32_MAX - m_nQueued) k = UINT32_MAX - m_nQueued;
  last->available += static_cast<int32_t>(k);
  m_nQueued += k;
  // Reserving 100 bytes and committing 30 leaves 30 readable; the other 70 are cut off here.
  last->bytes.SetLength(last->End());
}

uint32_t SQueueBuffer::Write(const void* data, uint32_t bytes) {
  // An open reservation counts as filled in full and stays ahead of the new data, whereas Read
  // discards it.
  if (m_nPendingWrite) CommitBuffer(m_nPendingWrite);
  if (bytes > UINT32_MAX - m_nQueued) bytes = UINT32_MAX - m_nQueued;  // the count stays 32-bit
  const unsigned char* source = static_cast<const unsigned char*>(data);
  uint32_t rest = bytes;
  if (Chunk* last = Last()) {
    uint32_t spare = last->bytes.GetCapacity() - last->bytes.GetLength();
    uint32_t k = rest < spare ? rest : spare;
    if (k) {
      uint32_t end = last->bytes.GetLength();
      last->bytes.SetLength(end + k);
      zslMoveMemory(last->bytes.GetData() + end, source, k);
      last->available += static_cast<int32_t>(k);
      m_nQueued += k;
      source += k;
      rest -= k;
    }
  }
  // Bytes remain only when the last chunk is full or there is none. With 100 spare, a write of 300
  // puts the final 200 into a new chunk.
  if (rest) {
    unsigned char* space = PutBuffer(rest);
    zslMoveMemory(space, source, rest);
    CommitBuffer(rest);
  }
  return bytes;
}

unsigned char* SQueueBuffer::PeekContiguous(uint32_t& n) {
  Chunk* first = First();
  if (!first || m_nQueued == 0) {
    n = 0;
    m_nPendingRead = 0;
    return nullptr;
  }
  // Chunks are merged only when the first is too short. With chunks of 10, 20 and 30 bytes and n =
  // 25, the second is taken whole, the first then holds 30 and the third stays.
  if (static_cast<uint32_t>(first->available) < n) {
    // Merging moves and removes chunks under a reservation: end it first.
    DropReservation();
    // Sliding the readable bytes to the front reclaims the consumed space, so a capacity of n is
    // enough for n bytes.
    if (first->offset) {
      zslMoveMemory(first->bytes.GetData(), first->bytes.GetData() + first->offset, first->available);
      first->bytes.SetLength(first->available);
      first->offset = 0;
    }
    if (n > m_nQueued) n = m_nQueued;
    first->bytes.Reserve(n);
    while (static_cast<uint32_t>(first->available) < n && m_chunks.GetLength() > 1) {
      Chunk* next = m_chunks[1];
      uint32_t end = first->bytes.GetLength();
      first->bytes.SetLength(end + next->available);
      zslMoveMemory(first->bytes.GetData() + end, next->bytes.GetData() + next->offset, next->available);
      first->available += next->available;
      m_chunks.RemoveAt(1);
    }
  }
  m_nPendingRead = n;
  return first->bytes.GetData() + first->offset;
}

void SQueueBuffer::ConsumeBuffer(int32_t n) {
  uint32_t k = n < 0 || static_cast<uint32_t>(n) > m_nPendingRead ? m_nPendingRead : static_cast<uint32_t>(n);
  m_nPendingRead = 0;
  Chunk* first = First();
  if (!first || k == 0) return;
  if (k > static_cast<uint32_t>(first->available)) k = first->available;
  // Both change by the same amount, so End() stays put and a reservation behind it is not
  // disturbed.
  first->offset += k;
  first->available -= static_cast<int32_t>(k);
  m_nQueued -= k;
  // An emptied chunk goes, unless it carries the open reservation.
  if (first->available == 0 && !(m_nPendingWrite && m_chunks.GetLength() == 1)) m_chunks.RemoveAt(0);
}

uint32_t SQueueBuffer::Read(void* buffer, uint32_t bytes) {
  DropReservation();
  m_nPendingRead = 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  uint32_t emptied = 0;  // removed together: one move of the chunk array
  // Reading 15 bytes from chunks of 10 and 20 empties the first, takes 5 from the second and
  // removes one chunk.
  while (done < bytes && emptied < m_chunks.GetLength()) {
    Chunk* first = m_chunks[emptied];
    uint32_t k = bytes - done;
    if (k > static_cast<uint32_t>(first->available)) k = first->available;
    zslMoveMemory(out + done, first->bytes.GetData() + first->offset, k);
    first->offset += k;
    first->available -= static_cast<int32_t>(k);
    m_nQueued -= k;
    done += k;
    if (first->available == 0) ++emptied;
  }
  m_chunks.RemoveBetween(0, emptied);
  return done;
}

int32_t SQueueBuffer::Fill(SInputStream* stream, int64_t limit, bool text) {
  if (!stream) return 0;
  int64_t total = 0;
  for (;;) {
    int64_t room = INT32_MAX - total;  // the count is returned as int32
    if (limit >= 0 && limit - total < room) room = limit - total;
    if (room > UINT32_MAX - m_nQueued) room = UINT32_MAX - m_nQueued;
    if (room <= 0) break;
    uint32_t piece = room < kMinChunk ? static_cast<uint32_t>(room) : kMinChunk;
    // A stream that trickles fills the last chunk up before a new one starts.
    Chunk* last = Last();
    uint32_t spare = last ? last->bytes.GetCapacity() - last->End() : 0;
    // Asking for just the spare bytes lets PutBuffer extend the last chunk; a full piece would not
    // fit there.
    if (spare && spare < piece && m_nPendingRead == 0) piece = spare;
    unsigned char* space = PutBuffer(piece);
    uint32_t got = stream->Read(space, piece);
    if (got > piece) got = piece;
    if (text) {
      for (uint32_t i = 0; i < got; ++i) {
        // The bytes before the mark are kept. The rest of the piece has already left the stream,
        // so a later read continues after it.
        if (space[i] == 0x1A) {
          CommitBuffer(i);
          return static_cast<int32_t>(total + i);
        }
      }
    }
    // Committing comes before the test for the end, so a read of 0 bytes also closes its
    // reservation.
    CommitBuffer(got);
    total += got;
    if (got == 0) break;
  }
  return static_cast<int32_t>(total);
}

int32_t SQueueBuffer::ReadFrom(SInputStream* stream, int32_t n) { return Fill(stream, n, false); }

int32_t SQueueBuffer::ReadTextFrom(SInputStream* stream) { return Fill(stream, -1, true); }

}  // namespace MSystem
