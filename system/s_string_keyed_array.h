// MSystem::SStringKeyedArray<T>: a sorted array of pointers to elements
// {SString key; T value}, searched by bisection.
//
// Order: keys compare unit by unit as unsigned 16-bit values, a prefix
// before its extensions; a null key equals the empty key. Invariant: the
// keys are strictly ascending, so no two are equal. The array owns its
// elements (on the default ZSL heap): replacing a value, removing elements
// and destroying the array free them with their keys and values. T is
// copied with its copy constructor, so a value holding an array is copied
// element by element.
#pragma once
#include <cstdint>
#include <new>

#include "system/s_array.h"
#include "system/s_sorted_string_array.h"
#include "system/s_string.h"
#include "zsl/zsl_heap.h"

namespace MSystem {

template <class T>
class SStringKeyedArray : public SArray<void*> {
 public:
  struct Element {
    SString key;
    T value;
    Element(const char16_t* k, const T& v) : key(k ? k : u""), value(v) {}
    static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
    static void operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }
  };

  SStringKeyedArray() = default;
  SStringKeyedArray(const SStringKeyedArray&) = delete;
  SStringKeyedArray& operator=(const SStringKeyedArray&) = delete;
  ~SStringKeyedArray() {
    RemoveAt(0, GetLength());
    FreeStorage();
  }

  // The index of the element whose key equals key, or -1.
  int32_t Find(const char16_t* key) const {
    uint32_t at;
    return Search(key, at) ? static_cast<int32_t>(at) : -1;
  }
  T* FindValue(const char16_t* key) const {
    int32_t i = Find(key);
    return i < 0 ? nullptr : &ElementAt(static_cast<uint32_t>(i))->value;
  }
  // Replaces the value of an equal key (the old value freed) or inserts a
  // copy of key and value at the sorted place; returns the index. Out of
  // memory changes nothing and returns -1.
  int32_t SetAt(const char16_t* key, const T& value) {
    uint32_t at;
    Element* fresh = new Element(key, value);
    if (!fresh) return -1;
    if (Search(key, at)) {
      delete ElementAt(at);
    } else {
      Insert(at, nullptr);
    }
    GetData()[at] = fresh;
    return static_cast<int32_t>(at);
  }
  // Deletes count elements from index (count clamped to the end; an index
  // at or past the end does nothing) and closes the gap.
  void RemoveAt(uint32_t index, uint32_t count = 1) {
    if (index >= GetLength()) return;
    if (count > GetLength() - index) count = GetLength() - index;
    for (uint32_t i = index; i < index + count; ++i) delete ElementAt(i);
    RemoveBetween(index, count);
  }

  const SString& GetKeyAt(uint32_t i) const { return ElementAt(i)->key; }
  T& GetValueAt(uint32_t i) const { return ElementAt(i)->value; }

 private:
  Element* ElementAt(uint32_t i) const { return static_cast<Element*>(GetData()[i]); }
  // True with the index of the equal key, else false with where it goes.
  bool Search(const char16_t* key, uint32_t& at) const {
    uint32_t lo = 0, hi = GetLength();
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int32_t order = SSortedStringArray::CompareText(&ElementAt(mid)->key, key);
      if (order == 0) {
        at = mid;
        return true;
      }
      if (order < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    at = lo;
    return false;
  }
};

}  // namespace MSystem
