// MSystem::SStrSortObjectArray<T>: an owning array of {tag, value} elements
// kept in ascending tag order and searched by bisection.
//
// Tags compare unit by unit as unsigned 16-bit values, a prefix before the
// longer text; a tag without storage is the empty key. A null key equals only
// an empty tag and sorts before every other. Elements and their tags live on
// the default ZSL heap (elements through SBlockPool); values are deleted
// with T's own delete.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_block_pool.h"
#include "system/s_string.h"

namespace MSystem {

struct SStrSortElement {
  SString m_strTag;
  void* m_pValue;

  // Pooled while a block pool scope is open (a reader filling a tree).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept { SBlockPool::Free(block); }
};

// The untyped part; `destroy` deletes one non-null value.
class SStrSortArrayCore : public SArray<SStrSortElement*> {
 public:
  SStrSortArrayCore() = default;
  SStrSortArrayCore(const SStrSortArrayCore&) = delete;  // the elements have one owner
  SStrSortArrayCore& operator=(const SStrSortArrayCore&) = delete;
  // The index of the element whose tag equals key, or -1; *insertAt (when
  // not null) receives where a new element with this key goes.
  int32_t FindIndex(const char16_t* key, uint32_t* insertAt = nullptr) const;
  void RemoveBetween(uint32_t i, uint32_t n, SObjectDeleter destroy);

 protected:
  uint32_t SetValue(const char16_t* key, void* value, SObjectDeleter destroy);
  uint32_t InsertValue(const char16_t* key, void* value);

 private:
  // A new element at index at, which keeps the order.
  uint32_t InsertAt(uint32_t at, const char16_t* key, void* value);
};

template <class T>
class SStrSortObjectArray : public SStrSortArrayCore {
 public:
  SStrSortObjectArray() = default;
  SStrSortObjectArray(const SStrSortObjectArray&) = delete;
  SStrSortObjectArray& operator=(const SStrSortObjectArray&) = delete;
  ~SStrSortObjectArray() {
    RemoveAll();
    FreeStorage();
  }

  T* Find(const char16_t* key) const {
    int32_t i = FindIndex(key);
    return i < 0 ? nullptr : static_cast<T*>(GetData()[i]->m_pValue);
  }
  // Replaces the value of an equal tag (deleting the old one) or inserts a
  // new element; returns its index.
  uint32_t SetAt(const char16_t* key, T* value) { return SetValue(key, value, &Destroy); }
  uint32_t SetAs(const char16_t* key, T* value) { return SetValue(key, value, &Destroy); }
  // Always a new element, before an equal one.
  uint32_t Insert(const char16_t* key, T* value) { return InsertValue(key, value); }
  void RemoveBetween(uint32_t i, uint32_t n) { SStrSortArrayCore::RemoveBetween(i, n, &Destroy); }
  void RemoveAt(uint32_t i) { RemoveBetween(i, 1); }
  void RemoveAll() { RemoveBetween(0, GetLength()); }

  const SString& GetTagAt(uint32_t i) const { return GetData()[i]->m_strTag; }
  T* GetValueAt(uint32_t i) const { return static_cast<T*>(GetData()[i]->m_pValue); }

 private:
  static void Destroy(void* value) { delete static_cast<T*>(value); }
};

}  // namespace MSystem
