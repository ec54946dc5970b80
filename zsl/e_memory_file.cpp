/*
 * Keeps a file's contents in one block of memory, whose length, position and capacity the methods
 * share under the object's lock. Create and Attach each close whatever was open and then set the
 * open flags, which decide from there on whether the block is owned. Write and Seek ask Grow for
 * room, which only an owned block can gain.
 */
#include "zsl/e_memory_file.h"

#include <cstring>

#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(EMemoryFile)

EMemoryFile::EMemoryFile() = default;

EMemoryFile::~EMemoryFile() { Close(); }

ZSLResult EMemoryFile::Create(uint32_t capacity) {
  ZSLFileLock lock(this);
  // Close has to run before the fields are replaced, because the old flags tell it whether to free
  // the old block. It takes the same lock again, so the lock must nest.
  Close();
  m_pBuffer = static_cast<uint8_t*>(zslHeapAllocate(nullptr, capacity, 0));
  m_nCapacity = m_pBuffer ? capacity : 0;
  m_nLength = m_nPosition = 0;
  m_nOpenFlags = modeCreate | modeRead | modeWrite;
  return ZSL_SUCCESS;
}

ZSLResult EMemoryFile::Attach(void* buffer, uint32_t length) {
  ZSLFileLock lock(this);
  Close();
  m_pBuffer = static_cast<uint8_t*>(buffer);
  m_nLength = m_nCapacity = buffer ? length : 0;
  m_nPosition = 0;
  m_nOpenFlags = modeRead;
  return ZSL_SUCCESS;
}

void EMemoryFile::Close() {
  ZSLFileLock lock(this);
  if (m_nOpenFlags & modeWrite) zslHeapFree(nullptr, m_pBuffer, 0);
  m_pBuffer = nullptr;
  m_nLength = m_nPosition = m_nCapacity = 0;
  m_nOpenFlags = 0;
}

// With a full block of 4096 bytes, writing 100 more gives 2048 + 4196 + 100 = 6344, rounded up to
// 8192.
bool EMemoryFile::Grow(uint64_t end, uint32_t bytes) {
  if (end <= m_nCapacity) return true;
  if (!(m_nOpenFlags & modeWrite)) return false;
  // Growth keeps half the old capacity and the size of this write in hand.
  uint64_t capacity = (m_nCapacity / 2 + end + bytes + 4095) & ~uint64_t{4095};
  // Near the heap's limit the spare room is given up and just the needed size is tried.
  if (capacity > ZSL_HEAP_MAX_PAYLOAD) capacity = end;
  if (capacity > ZSL_HEAP_MAX_PAYLOAD) return false;
  void* grown = zslHeapReallocate(nullptr, m_pBuffer, static_cast<size_t>(capacity), 0);
  if (!grown) return false;
  // The pointer changes only on success, since Write and Seek go on using the old block after a
  // failure.
  m_pBuffer = static_cast<uint8_t*>(grown);
  m_nCapacity = static_cast<uint32_t>(capacity);
  return true;
}

uint32_t EMemoryFile::Read(void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  if (m_nPosition >= m_nLength) return 0;
  uint32_t n = bytes < m_nLength - m_nPosition ? bytes : m_nLength - m_nPosition;
  memcpy(buffer, m_pBuffer + m_nPosition, n);
  m_nPosition += n;
  return n;
}

uint32_t EMemoryFile::Write(const void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  if (!m_pBuffer && !(m_nOpenFlags & modeWrite)) return 0;
  // Summed in 64 bits, so a position near the 32-bit limit cannot wrap to a small end that Grow
  // would accept.
  uint64_t end = uint64_t{m_nPosition} + bytes;
  if (!Grow(end, bytes)) {
    // A caller's buffer (or a heap out of memory) takes what fits.
    if (m_nPosition >= m_nCapacity) return 0;
    bytes = m_nCapacity - m_nPosition;
    end = m_nCapacity;
  }
  if (bytes) memcpy(m_pBuffer + m_nPosition, buffer, bytes);
  m_nPosition = static_cast<uint32_t>(end);
  if (m_nPosition > m_nLength) m_nLength = m_nPosition;
  return bytes;
}

uint32_t EMemoryFile::GetLength() {
  ZSLFileLock lock(this);
  return m_nLength;
}

uint32_t EMemoryFile::Seek(int32_t distance, int32_t origin) {
  ZSLFileLock lock(this);
  int64_t target;
  switch (origin) {
    case seekStart: target = distance; break;
    case seekCurrent: target = int64_t{m_nPosition} + distance; break;
    case seekEnd: target = int64_t{m_nLength} + distance; break;
    default: return m_nPosition;
  }
  if (target < 0) target = 0;
  if (target > UINT32_MAX) target = UINT32_MAX;
  if (target > m_nLength && (m_nOpenFlags & modeWrite)) {
    // An owned buffer grows to the new length, the gap reading as zeros.
    if (Grow(static_cast<uint64_t>(target), 0)) {
      // Grow does not clear what it adds, and an earlier SetEndOfFile may have left old bytes past
      // the length. With length 10, seeking to 15 clears bytes 10 to 14.
      memset(m_pBuffer + m_nLength, 0, static_cast<size_t>(target - m_nLength));
      m_nLength = static_cast<uint32_t>(target);
    } else {
      target = m_nLength;
    }
  }
  // Without modeWrite the position may pass the end; the length stays.
  m_nPosition = static_cast<uint32_t>(target);
  return m_nPosition;
}

uint32_t EMemoryFile::GetPosition() {
  ZSLFileLock lock(this);
  return m_nPosition;
}

ZSLResult EMemoryFile::SetEndOfFile() {
  ZSLFileLock lock(this);
  m_nLength = m_nPosition;
  return ZSL_SUCCESS;
}

ZSLFileObject* EMemoryFile::Duplicate() {
  ZSLFileLock lock(this);
  EMemoryFile* copy = new EMemoryFile;
  if (!copy) return nullptr;
  // The copy owns its block even when this file borrows one.
  copy->Create(m_nLength);
  if (m_nLength) copy->Write(m_pBuffer, m_nLength);
  copy->Seek(0, seekStart);
  return copy;
}
