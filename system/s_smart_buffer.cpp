/*
 * Stores file contents in fixed-size blocks reached through m_blocks. Read and Write are ReadAt
 * and WriteAt at m_nPosition, which they then advance; ReadFrom and WriteTo transfer between a
 * stream and offset 0 and leave m_nPosition alone. Reading code looks blocks up with GetBlock and
 * must cope with a gap, while writing code uses GetWritableBlock, which fills it. m_nLength alone
 * decides where the data ends, whatever blocks exist.
 */
#include "system/s_smart_buffer.h"

#include "zsl/zsl_memory.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SSmartBuffer, "MSystem::SSmartBuffer")

SSmartBuffer::~SSmartBuffer() { Clear(); }

void SSmartBuffer::Clear() {
  m_blocks.RemoveAll();
  m_blocks.FreeStorage();
  m_nPosition = 0;
  m_nLength = 0;
}

void SSmartBuffer::CopyFrom(const SSmartBuffer& other) {
  // Without this test a self-copy would empty the very array it is about to read.
  if (&other == this) return;
  m_blocks.RemoveAll();
  uint32_t count = other.m_blocks.GetLength();
  m_blocks.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    const SSyncReference* source = other.m_blocks[i];
    // Each slot gets its own reference object to the same holder, so either buffer can drop its
    // slot without touching the other's.
    if (source && source->GetTarget()) m_blocks.SetAt(i, new SSyncReference(*source));
  }
  m_nPosition = other.m_nPosition;
  m_nLength = other.m_nLength;
}

SByteBuffer* SSmartBuffer::GetBlock(uint32_t index) const {
  if (index >= m_blocks.GetLength()) return nullptr;
  SSyncReference* reference = m_blocks[index];
  if (!reference) return nullptr;
  ZSLObject* object = reference->DynamicCast(&SByteBuffer::m_RuntimeClass);
  // GetWritableBlock stores the block through its SFileOpener base, so the way back takes the same
  // route.
  return object ? static_cast<SByteBuffer*>(static_cast<SFileOpener*>(object)) : nullptr;
}

SByteBuffer* SSmartBuffer::GetWritableBlock(uint32_t index) {
  if (SByteBuffer* block = GetBlock(index)) return block;
  SByteBuffer* block = new SByteBuffer;
  // Callers copy up to the block's end without checking its size, so the full length must be set
  // here.
  block->SetLength(kBlockSize);
  SSmartObject* holder = new SSmartObject(static_cast<SFileOpener*>(block));
  m_blocks.SetAt(index, new SSyncReference(holder));  // attached under g_csmutexGlobal
  return block;
}

SFileInterface* SSmartBuffer::Duplicate() { return new SSmartBuffer(*this); }

uint64_t SSmartBuffer::Seek(int64_t distance, int32_t method) {
  int64_t base = method == 1 ? m_nPosition : method == 2 ? m_nLength : 0;
  int64_t target;
  // base is at least 0, so the sum can overflow only upwards, and it then ends at the 32-bit limit
  // below. In a plain case, position 100 with method 1 and distance -150 gives -50, which becomes
  // 0.
  if (__builtin_add_overflow(base, distance, &target)) target = distance < 0 ? 0 : INT64_MAX;
  if (target < 0) target = 0;
  if (target > UINT32_MAX) target = UINT32_MAX;  // positions are 32-bit
  m_nPosition = static_cast<uint32_t>(target);
  return m_nPosition;
}

int32_t SSmartBuffer::SetEndOfFile() {
  m_nLength = m_nPosition;
  return 0;
}

uint32_t SSmartBuffer::Read(void* buffer, uint32_t bytes) {
  uint32_t n = ReadAt(m_nPosition, buffer, bytes);
  m_nPosition += n;
  return n;
}

uint32_t SSmartBuffer::Write(const void* data, uint32_t bytes) {
  uint32_t n = WriteAt(m_nPosition, data, bytes);
  m_nPosition += n;
  return n;
}

uint32_t SSmartBuffer::ReadAt(uint32_t offset, void* out, uint32_t n) const {
  if (offset >= m_nLength) return 0;
  if (n > m_nLength - offset) n = m_nLength - offset;
  unsigned char* target = static_cast<unsigned char*>(out);
  // Offset 16,380 with n 10 takes two turns: 4 bytes from block 0 at 16,380, then 6 from block 1
  // at 0.
  for (uint32_t done = 0; done < n;) {
    uint32_t x = offset + done;
    uint32_t inBlock = x & kBlockMask;
    uint32_t k = kBlockSize - inBlock;
    if (k > n - done) k = n - done;
    if (const SByteBuffer* block = GetBlock(x >> kBlockShift))
      zslMoveMemory(target + done, block->GetData() + inBlock, k);
    else
      zslFillMemory(target + done, 0, k);
    done += k;
  }
  return n;
}

uint32_t SSmartBuffer::WriteAt(uint32_t offset, const void* data, uint32_t n) {
  // At offset 0xFFFFFFF0 a request for 32 bytes shrinks to 15, which keeps offset + n from
  // wrapping below.
  if (n > UINT32_MAX - offset) n = UINT32_MAX - offset;
  const unsigned char* source = static_cast<const unsigned char*>(data);
  for (uint32_t done = 0; done < n;) {
    uint32_t x = offset + done;
    uint32_t inBlock = x & kBlockMask;
    uint32_t k = kBlockSize - inBlock;
    if (k > n - done) k = n - done;
    zslMoveMemory(GetWritableBlock(x >> kBlockShift)->GetData() + inBlock, source + done, k);
    done += k;
  }
  if (offset + n > m_nLength) m_nLength = offset + n;
  return n;
}

int32_t SSmartBuffer::ReadFrom(SInputStream* stream, int32_t n) {
  if (!stream) return 0;
  uint32_t limit = n < 0 ? UINT32_MAX : static_cast<uint32_t>(n);
  if (limit > INT32_MAX) limit = INT32_MAX;  // the count is returned as int32
  uint32_t total = 0;
  while (total < limit) {
    uint32_t inBlock = total & kBlockMask;
    uint32_t k = kBlockSize - inBlock;
    if (k > limit - total) k = limit - total;
    SByteBuffer* block = GetWritableBlock(total >> kBlockShift);
    uint32_t got = stream->Read(block->GetData() + inBlock, k);
    // A stream that reports more than it was asked for must not push total past the limit.
    if (got > k) got = k;
    total += got;
    if (got == 0) break;
  }
  // The length is replaced, not extended: 100 bytes read into a 5,000-byte buffer leave a length
  // of 100.
  m_nLength = total;
  return static_cast<int32_t>(total);
}

int32_t SSmartBuffer::WriteTo(SOutputStream* stream, int32_t n) {
  if (!stream) return 0;
  uint32_t limit = n < 0 || static_cast<uint32_t>(n) > m_nLength ? m_nLength : static_cast<uint32_t>(n);
  if (limit > INT32_MAX) limit = INT32_MAX;
  uint32_t total = 0;
  while (total < limit) {
    const SByteBuffer* block = GetBlock(total >> kBlockShift);
    if (!block) break;
    uint32_t inBlock = total & kBlockMask;
    uint32_t k = kBlockSize - inBlock;
    if (k > limit - total) k = limit - total;
    uint32_t put = stream->Write(block->GetData() + inBlock, k);
    if (put > k) put = k;
    total += put;
    if (put == 0) break;
  }
  return static_cast<int32_t>(total);
}

}  // namespace MSystem
