#include "system/s_array.h"
#include "system/s_array_work.h"

#include "platform/process.h"
#include "system/s_block_pool.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_memory.h"

namespace MSystem {

namespace {

[[noreturn]] void OutOfMemory() { platform::FatalExit("MSystem::SArray: 配列のメモリを確保できません。", 3); }

// Storage of exactly capacity elements, the old content kept; null (the
// old storage untouched) when the memory cannot be had. Inside a block pool
// scope small storage is carved from the pool; a pooled block cannot grow
// in place, so it is copied out.
void* TryResize(void* items, uint64_t oldCapacity, uint64_t capacity, size_t size) {
  uint64_t bytes = capacity * size;
  if (items && SBlockPool::IsPooled(items)) {
    uint64_t old = oldCapacity * size;
    void* block = SBlockPool::AllocateStorage(bytes);
    if (!block) block = zsl_stub_malloc(bytes);
    if (!block) return nullptr;
    zslMoveMemory(block, items, old < bytes ? old : bytes);
    SBlockPool::Free(items);
    return block;
  }
  void* block = items ? zsl_stub_relloc(items, bytes) : SBlockPool::AllocateStorage(bytes);
  if (!block && !items) block = zsl_stub_malloc(bytes);
  return block;
}

void* Resize(void* items, uint64_t oldCapacity, uint64_t capacity, size_t size) {
  void* block = TryResize(items, oldCapacity, capacity, size);
  if (!block) OutOfMemory();
  return block;
}

void FreeBlock(void* items) {
  if (SBlockPool::IsPooled(items))
    SBlockPool::Free(items);
  else
    zsl_stub_free(items);
}

char* At(void* items, uint32_t i, size_t size) { return static_cast<char*>(items) + size_t{i} * size; }

}  // namespace

uint32_t SArrayStorage::GrownCapacity(uint32_t c, uint32_t n) {
  uint64_t grown = (uint64_t{c} + c / 2 + 7) & ~uint64_t{7};
  if (grown < n) grown = (uint64_t{n} + 7) & ~uint64_t{7};
  return grown > UINT32_MAX ? n : static_cast<uint32_t>(grown);
}

void SArrayStorage::StorageCopyConstruct(const SArrayStorage& source, size_t size) {
  if (source.m_nLength == 0) return;
  m_pItems = Resize(nullptr, 0, source.m_nCapacity, size);
  m_nCapacity = source.m_nCapacity;
  zslMoveMemory(m_pItems, source.m_pItems, size_t{source.m_nLength} * size);
  m_nLength = source.m_nLength;
}

void SArrayStorage::StorageAssign(const SArrayStorage& source, size_t size) {
  if (&source == this) return;
  if (source.m_nLength == 0) {
    StorageFree();
    return;
  }
  if (m_nCapacity < source.m_nCapacity) {
    m_pItems = Resize(m_pItems, m_nCapacity, source.m_nCapacity, size);
    m_nCapacity = source.m_nCapacity;
  }
  zslMoveMemory(m_pItems, source.m_pItems, size_t{source.m_nLength} * size);
  m_nLength = source.m_nLength;
}

void SArrayStorage::StorageSetLength(uint32_t n, size_t size) {
  if (n > m_nCapacity) {
    uint32_t capacity = GrownCapacity(m_nCapacity, n);
    m_pItems = Resize(m_pItems, m_nCapacity, capacity, size);
    m_nCapacity = capacity;
  }
  if (n > m_nLength) zslFillMemory(At(m_pItems, m_nLength, size), 0, size_t{n - m_nLength} * size);
  m_nLength = n;
}

void SArrayStorage::StorageReserve(uint32_t n, size_t size) {
  if (m_nCapacity >= n) return;
  m_pItems = Resize(m_pItems, m_nCapacity, n, size);
  m_nCapacity = n;
}

bool SArrayStorage::StorageTryReserve(uint32_t n, size_t size) {
  if (m_nCapacity >= n) return true;
  void* block = TryResize(m_pItems, m_nCapacity, n, size);
  if (!block) return false;
  m_pItems = block;
  m_nCapacity = n;
  return true;
}

void SArrayStorage::StorageFree() {
  if (m_pItems) FreeBlock(m_pItems);
  m_pItems = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
}

uint32_t SArrayStorage::StorageInsert(uint32_t i, size_t size) {
  StorageInsertSpace(i, 1, size);
  return i < m_nLength ? i : m_nLength - 1;
}

namespace {
thread_local uint64_t t_elementsMoved = 0;
}  // namespace

uint64_t ArrayElementsMovedForTests() { return t_elementsMoved; }

void SArrayStorage::StorageInsertSpace(uint32_t i, uint32_t n, size_t size) {
  if (i > m_nLength) i = m_nLength;
  if (n == 0) return;
  if (uint64_t{m_nLength} + n > UINT32_MAX) OutOfMemory();
  uint32_t tail = m_nLength - i;
  StorageSetLength(m_nLength + n, size);
  zslMoveMemory(At(m_pItems, i + n, size), At(m_pItems, i, size), size_t{tail} * size);
  t_elementsMoved += tail;
  zslFillMemory(At(m_pItems, i, size), 0, size_t{n} * size);
}

void SArrayStorage::StorageRemoveBetween(uint32_t i, uint32_t n, size_t size) {
  if (i >= m_nLength) return;
  if (n > m_nLength - i) n = m_nLength - i;
  uint32_t tail = m_nLength - i - n;
  zslMoveMemory(At(m_pItems, i, size), At(m_pItems, i + n, size), size_t{tail} * size);
  m_nLength -= n;
}

void SArrayStorage::StorageTakeFrom(SArrayStorage& source) {
  m_pItems = source.m_pItems;
  m_nLength = source.m_nLength;
  m_nCapacity = source.m_nCapacity;
  source.m_pItems = nullptr;
  source.m_nLength = 0;
  source.m_nCapacity = 0;
}

void DeleteObjectSlots(void** slots, uint32_t from, uint32_t to, SObjectDeleter destroy) {
  for (uint32_t i = from; i < to; ++i) {
    void* object = slots[i];
    slots[i] = nullptr;  // a destructor that looks back at the array sees no dangling slot
    if (object) destroy(object);
  }
}

}  // namespace MSystem
