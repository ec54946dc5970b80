// E3DHeapTable: a table of plain records on the default ZSL heap, so the
// heap's block count shows whether the bone and cloth classes give back
// what they take.
//
// Rules: Resize keeps the first min(old, n) records and zero-fills the rest;
// when the heap cannot supply the block it answers false and the table is
// unchanged. A table of 0 records holds no block.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zsl/zsl_heap.h"

template <class T>
class E3DHeapTable {
  static_assert(std::is_trivially_copyable_v<T>, "plain records only");

 public:
  E3DHeapTable() = default;
  ~E3DHeapTable() { Free(); }
  E3DHeapTable(const E3DHeapTable&) = delete;
  E3DHeapTable& operator=(const E3DHeapTable&) = delete;

  bool Resize(uint32_t n) {
    if (n == m_count) return true;
    T* grown = nullptr;
    if (n) {
      const uint64_t bytes = uint64_t{n} * sizeof(T);
      if (bytes > ZSL_HEAP_MAX_PAYLOAD) return false;
      grown = static_cast<T*>(zslHeapAllocate(zslGetGlobalHeap(), static_cast<size_t>(bytes),
                                              ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE));
      if (!grown) return false;
      if (m_data) memcpy(grown, m_data, uint64_t{m_count < n ? m_count : n} * sizeof(T));
    }
    Free();
    m_data = grown;
    m_count = n;
    return true;
  }
  void Free() {
    if (m_data) zslHeapFree(zslGetGlobalHeap(), m_data, 0);
    m_data = nullptr;
    m_count = 0;
  }
  T* Data() const { return m_data; }
  uint32_t Count() const { return m_count; }
  T& operator[](uint32_t i) const { return m_data[i]; }

 private:
  T* m_data = nullptr;
  uint32_t m_count = 0;
};
