#include "common/qlncs/qlncs_heap_buffer.h"

#include <cstring>

#include "common/qlncs/zcs_mirel2_native_rows.h"
#include "system/s_stream.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(HeapBuffer, "ZCSMirel2::HeapBuffer")

namespace {
constexpr uint32_t kAlign = 8;
constexpr uint32_t kMinimumHeap = 32;
// size rounded up to the alignment (at least one unit); 0 when it does not
// fit in 32 bits.
uint32_t RoundBlock(uint32_t size) {
  uint64_t n = (uint64_t{size} + kAlign - 1) & ~uint64_t{kAlign - 1};
  if (n == 0) n = kAlign;
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}
}  // namespace

HeapBuffer::~HeapBuffer() { HeapBuffer::Free(); }

uint32_t HeapBuffer::Allocate(uint32_t size, uint32_t base) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Free();
  uint32_t n = RoundBlock(size < kMinimumHeap ? kMinimumHeap : size);
  if (n == 0 || Buffer::Allocate(n, base)) return 1;
  m_arrayBlock.Add(BLOCK{0, n, 0});
  if (m_arrayBlock.GetLength() != 1) {
    Buffer::Free();
    return 1;
  }
  return 0;
}

void HeapBuffer::Free() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  m_arrayBlock.FreeStorage();
  m_nUsed = 0;
  Buffer::Free();
}

int32_t HeapBuffer::FindBlock(uint32_t offset) const {
  uint32_t lo = 0, hi = m_arrayBlock.GetLength();
  while (lo < hi) {
    uint32_t mid = (lo + hi) >> 1;
    uint32_t at = m_arrayBlock[mid].offset;
    if (at == offset) return static_cast<int32_t>(mid);
    if (at < offset) lo = mid + 1;
    else hi = mid;
  }
  return -1;
}

bool HeapBuffer::SplitBlock(uint32_t i, uint32_t size) {
  BLOCK& block = m_arrayBlock[i];
  if (block.size == size) return true;
  const uint32_t restOffset = block.offset + size, restSize = block.size - size;
  if (i + 1 < m_arrayBlock.GetLength() && !m_arrayBlock[i + 1].used) {
    m_arrayBlock[i + 1].offset = restOffset;
    m_arrayBlock[i + 1].size += restSize;
  } else {
    const uint32_t length = m_arrayBlock.GetLength();
    m_arrayBlock.Insert(i + 1, BLOCK{restOffset, restSize, 0});
    if (m_arrayBlock.GetLength() != length + 1) return false;
  }
  m_arrayBlock[i].size = size;
  return true;
}

void HeapBuffer::ReleaseBlock(uint32_t i) {
  m_arrayBlock[i].used = 0;
  --m_nUsed;
  if (i + 1 < m_arrayBlock.GetLength() && !m_arrayBlock[i + 1].used) {
    m_arrayBlock[i].size += m_arrayBlock[i + 1].size;
    m_arrayBlock.RemoveAt(i + 1);
  }
  if (i > 0 && !m_arrayBlock[i - 1].used) {
    m_arrayBlock[i - 1].size += m_arrayBlock[i].size;
    m_arrayBlock.RemoveAt(i);
  }
}

bool HeapBuffer::Alloc(uint32_t& offset, uint32_t size) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint32_t n = RoundBlock(size);
  if (n == 0) return false;
  for (uint32_t i = 0; i < m_arrayBlock.GetLength(); ++i) {
    if (m_arrayBlock[i].used || m_arrayBlock[i].size < n) continue;
    if (!SplitBlock(i, n)) return false;
    m_arrayBlock[i].used = 1;
    ++m_nUsed;
    offset = m_arrayBlock[i].offset;
    // A block handed to a program holds zeros, not what a freed one left.
    std::memset(m_pBuffer + offset, 0, n);
    return true;
  }
  return false;
}

bool HeapBuffer::Realloc(uint32_t& offset, uint32_t size) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t found = FindBlock(offset);
  const uint32_t n = RoundBlock(size);
  if (found < 0 || n == 0 || !m_arrayBlock[found].used) return false;
  const uint32_t i = static_cast<uint32_t>(found);
  const uint32_t old = m_arrayBlock[i].size;
  if (n <= old) return SplitBlock(i, n);
  // Grow into a free neighbour behind the block.
  if (i + 1 < m_arrayBlock.GetLength() && !m_arrayBlock[i + 1].used && old + uint64_t{m_arrayBlock[i + 1].size} >= n) {
    m_arrayBlock[i].size += m_arrayBlock[i + 1].size;
    m_arrayBlock.RemoveAt(i + 1);
    std::memset(m_pBuffer + offset + old, 0, n - old);
    return SplitBlock(i, n);
  }
  // Move inside the heap.
  uint32_t moved;
  if (!Alloc(moved, size)) return false;
  std::memmove(m_pBuffer + moved, m_pBuffer + offset, old);
  ReleaseBlock(static_cast<uint32_t>(FindBlock(offset)));
  offset = moved;
  return true;
}

void HeapBuffer::Free(uint32_t offset) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t i = FindBlock(offset);
  if (i >= 0 && m_arrayBlock[i].used) ReleaseBlock(static_cast<uint32_t>(i));
}

uint32_t HeapBuffer::GetBlockSize(uint32_t offset) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t i = FindBlock(offset);
  return i >= 0 && m_arrayBlock[i].used ? m_arrayBlock[i].size : 0;
}

bool HeapBuffer::IsEmpty() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_nUsed == 0;
}

// --- state ---

namespace {
void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

uint32_t HeapBuffer::WriteState(MSystem::SOutputStream& writer) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (Buffer::WriteState(writer) != 0) return 1;
  uint8_t count[4];
  PutWord(count, m_arrayBlock.GetLength());
  if (writer.Write(count, 4) != 4) return 1;
  for (uint32_t i = 0; i < m_arrayBlock.GetLength(); ++i) {
    uint8_t record[kBlockRecordBytes];
    PutWord(record, m_arrayBlock[i].offset);
    PutWord(record + 4, m_arrayBlock[i].size);
    PutWord(record + 8, m_arrayBlock[i].used);
    if (writer.Write(record, kBlockRecordBytes) != kBlockRecordBytes) return 1;
  }
  return 0;
}

uint32_t HeapBuffer::ReadState(MSystem::SInputStream& reader) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Free();
  // The bytes come through the Buffer form, whose Allocate is this
  // class's: the table made there is replaced by the one read below.
  // Blocks are handed out at their offsets from base 0: no other base.
  bool ok = Buffer::ReadState(reader) == 0 && m_base == 0;
  m_arrayBlock.Clear();
  m_nUsed = 0;
  uint8_t word[4];
  ok = ok && reader.Read(word, 4) == 4;
  const uint32_t count = ok ? GetWord(word) : 0;
  // Every block holds at least kAlign bytes: no more blocks than that fit.
  ok = ok && count <= m_length / kAlign;
  uint64_t next = 0;
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint8_t record[kBlockRecordBytes];
    if (reader.Read(record, kBlockRecordBytes) != kBlockRecordBytes) {
      ok = false;
      break;
    }
    const BLOCK block{GetWord(record), GetWord(record + 4), GetWord(record + 8)};
    // Blocks follow each other without gaps, aligned, each at least one
    // unit; the flag is 0 or 1.
    if (block.offset != next || block.size == 0 || block.size % kAlign != 0 || block.used > 1 ||
        next + block.size > m_length) {
      ok = false;
      break;
    }
    m_arrayBlock.Add(block);
    m_nUsed += block.used;
    next += block.size;
  }
  if (ok && next == m_length && m_length % kAlign == 0 && count > 0) return 0;
  Free();
  return 1;
}

// --- HeapBufferObject ---

ZSLRuntimeClass HeapBufferObject::m_RuntimeClass = {"ZCSMirel2::HeapBufferObject", &Object::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* HeapBufferObject::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* HeapBufferObject::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool HeapBufferObject::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || HeapBuffer::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* HeapBufferObject::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));
  if (HeapBuffer::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<HeapBuffer*>(this));
  return nullptr;
}

BufferInfo* HeapBufferObject::GetBufferInfo(BufferInfo* info) {
  info->base = GetBase();
  info->length = GetLength();
  info->reserved = 0;
  info->host = GetBuffer();
  return info;
}

}  // namespace ZCSMirel2

extern "C" {
ZCSMirel2::Object* zcs_new_object_MSystem_HeapBuffer(ZCSMirel2Processor::Context*, uint32_t) {
  return new ZCSMirel2::HeapBufferObject;
}
}

namespace ZCSMirel2 {
namespace {
constexpr NewObjectRow kHeapBufferRows[] = {
    {u"MSystem_HeapBuffer", &zcs_new_object_MSystem_HeapBuffer},
};
ZCS_ADD_NEW_OBJECT_ROWS(kHeapBufferRows)
}  // namespace
}  // namespace ZCSMirel2
