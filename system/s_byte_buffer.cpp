/*
 * Presents a byte array as a file with a current position. Read and Write go through ReadAt and
 * WriteAt, which stop at the array's length, so writing replaces bytes but doesn't extend the
 * array. The ReadFrom methods replace the contents and set a new length; input of unknown size is
 * gathered in a queue first and then copied over by Keep.
 */
#include "system/s_byte_buffer.h"

#include "system/s_queue_buffer.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SByteBuffer, "MSystem::SByteBuffer")

SByteBuffer::SByteBuffer(const SByteBuffer& other)
    : SFileInterface(other), Bytes(other), m_nPosition(other.m_nPosition) {}

SByteBuffer::~SByteBuffer() { FreeStorage(); }

SFileInterface* SByteBuffer::Duplicate() { return new SByteBuffer(*this); }

// The target is held between 0 and the length. With length 100 and position 40, a relative -50
// gives 0, and 5 past the end gives 100; a sum that overflows is clamped the same way.
uint64_t SByteBuffer::Seek(int64_t distance, int32_t method) {
  int64_t base = method == 1 ? m_nPosition : method == 2 ? Bytes::GetLength() : 0;
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) target = distance < 0 ? 0 : INT64_MAX;
  if (target < 0) target = 0;
  if (target > static_cast<int64_t>(Bytes::GetLength())) target = Bytes::GetLength();
  m_nPosition = static_cast<uint32_t>(target);
  return m_nPosition;
}

int32_t SByteBuffer::SetEndOfFile() {
  SetLength(m_nPosition);
  return 0;
}

uint32_t SByteBuffer::Read(void* buffer, uint32_t bytes) {
  uint32_t n = ReadAt(m_nPosition, buffer, bytes);
  m_nPosition += n;
  return n;
}

uint32_t SByteBuffer::Write(const void* data, uint32_t bytes) {
  uint32_t n = WriteAt(m_nPosition, data, bytes);
  m_nPosition += n;
  return n;
}

uint32_t SByteBuffer::ReadAt(uint32_t offset, void* out, uint32_t n) const {
  uint32_t length = Bytes::GetLength();
  if (offset >= length) return 0;
  // Compared with the remainder, as offset + n could wrap; the test above keeps the subtraction
  // from going below zero. Length 100, offset 90 and n 20 give 10.
  if (n > length - offset) n = length - offset;
  zslMoveMemory(out, GetData() + offset, n);
  return n;
}

uint32_t SByteBuffer::WriteAt(uint32_t offset, const void* data, uint32_t n) {
  uint32_t length = Bytes::GetLength();
  if (offset >= length) return 0;
  if (n > length - offset) n = length - offset;
  zslMoveMemory(GetData() + offset, data, n);
  return n;
}

// The position is kept, not rewound, and moves only when it lies past the new end.
uint32_t SByteBuffer::Keep(SQueueBuffer& queue) {
  uint32_t total = queue.GetQueuedBytes();
  SetLength(total);
  if (total) queue.Read(GetData(), total);
  if (m_nPosition > total) m_nPosition = total;
  return total;
}

int32_t SByteBuffer::ReadFromFile(SFileInterface* file, int32_t n) {
  if (!file) return 0;
  int64_t want = n;
  if (n < 0) {
    uint64_t length = file->GetLength();
    // Capped because the count is returned as an int32_t.
    want = length > INT32_MAX ? INT32_MAX : static_cast<int64_t>(length);
  }
  // A request of 0, or a file reporting no length, is read through the queue instead.
  if (want < 1) {
    SQueueBuffer queue;
    queue.ReadFrom(file);
    return static_cast<int32_t>(Keep(queue));
  }
  SetLength(static_cast<uint32_t>(want));
  if (m_nPosition > want) m_nPosition = static_cast<uint32_t>(want);
  // The array keeps the requested length even if fewer bytes arrive; the result tells how many
  // were read.
  return static_cast<int32_t>(static_cast<SInputStream*>(file)->Read(GetData(), static_cast<uint32_t>(want)));
}

int32_t SByteBuffer::ReadFrom(SInputStream* stream, int32_t n) {
  if (!stream) return 0;
  SQueueBuffer queue;
  queue.ReadFrom(stream, n);
  return static_cast<int32_t>(Keep(queue));
}

int32_t SByteBuffer::ReadTextFrom(SInputStream* stream) {
  if (!stream) return 0;
  SQueueBuffer queue;
  queue.ReadTextFrom(stream);
  return static_cast<int32_t>(Keep(queue));
}

}  // namespace MSystem
