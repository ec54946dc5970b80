#include "zsl/e_ptr_array.h"

#include <cstring>

#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(EPtrArray)

EPtrArray::~EPtrArray() { FreeBuffer(); }

bool EPtrArray::AllocBuffer(uint32_t n) {
  if (n > ZSL_HEAP_MAX_PAYLOAD / sizeof(void*)) return false;
  void* block = zslHeapReallocate(nullptr, m_ppItems, size_t{n} * sizeof(void*), 0);
  if (!block && n) return false;
  m_ppItems = static_cast<void**>(block);
  m_nCapacity = n;
  return true;
}

void EPtrArray::FreeBuffer() {
  zslHeapFree(nullptr, m_ppItems, 0);
  m_ppItems = nullptr;
  m_nCapacity = 0;
}

bool EPtrArray::SetSize(uint32_t n, uint32_t step) {
  if (step) m_nGrowBy = step;
  else step = m_nGrowBy ? m_nGrowBy : (m_nCount / 2 ? m_nCount / 2 : 1);
  if (!m_ppItems || m_nCapacity < n) {
    uint64_t capacity = uint64_t{n} + step - n % step;
    if (capacity > UINT32_MAX || !AllocBuffer(static_cast<uint32_t>(capacity))) return false;
  }
  for (uint32_t i = m_nCount; i < n; ++i) m_ppItems[i] = nullptr;
  m_nCount = n;
  return true;
}

bool EPtrArray::SetAt(uint32_t index, void* p) {
  if (index >= m_nCount && (index == UINT32_MAX || !SetSize(index + 1))) return false;
  m_ppItems[index] = p;
  return true;
}

int32_t EPtrArray::Add(void* p) {
  uint32_t index = m_nCount;
  if (index >= INT32_MAX || !SetSize(index + 1)) return -1;
  m_ppItems[index] = p;
  return static_cast<int32_t>(index);
}

bool EPtrArray::InsertAt(uint32_t index, void* p) {
  uint32_t count = m_nCount;
  uint32_t size = (index > count ? index : count);
  if (size == UINT32_MAX || !SetSize(size + 1)) return false;
  if (index < count) memmove(m_ppItems + index + 1, m_ppItems + index, (count - index) * sizeof(void*));
  m_ppItems[index] = p;
  return true;
}

void EPtrArray::RemoveBetween(uint32_t index, uint32_t n) {
  if (index >= m_nCount) return;
  if (n > m_nCount - index) n = m_nCount - index;
  memmove(m_ppItems + index, m_ppItems + index + n, (m_nCount - index - n) * sizeof(void*));
  m_nCount -= n;
}

int32_t EPtrArray::Find(const void* p) const {
  for (uint32_t i = 0; i < m_nCount; ++i)
    if (m_ppItems[i] == p) return static_cast<int32_t>(i);
  return -1;
}

void EPtrArray::Swap(uint32_t i, uint32_t j) {
  if (i < m_nCount && j < m_nCount) std::swap(m_ppItems[i], m_ppItems[j]);
}
