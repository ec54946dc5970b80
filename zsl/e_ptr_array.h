// The old layer's pointer arrays.
//
// EPtrArray is one growable array of pointer slots on the default ZSL heap:
//   m_ppItems    the slots, or null
//   m_nCount     slots in use
//   m_nCapacity  slots allocated
//   m_nGrowBy    slots added at a time; 0 = half the count (at least 1)
// Rules: count <= capacity; slots past the count are not read. Reading an
// index at or past the count gives null; setting one grows the array to
// index + 1 with null slots between. Removal never shrinks the block.
//
// The templates add types and ownership, not fields:
//   EPtrObjArray<T>      typed pointers, owns nothing
//   EObjArray<T>         owns its elements and deletes them (the last first)
//   ETagSortArray<Tag,T> owned {tag, object} elements in ascending tag order,
//                        found by bisection; each element owns its object
// When the heap cannot supply a larger block the array keeps its old one:
// Add returns -1 and SetAt / InsertAt / SetSize return false.
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_object.h"

class EPtrArray : public ZSLObject {
  ZSL_DECLARE_CLASS(EPtrArray, ZSLObject)

 public:
  EPtrArray() = default;
  ~EPtrArray() override;
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;

  uint32_t GetCount() const { return m_nCount; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  void* GetAt(uint32_t index) const { return index < m_nCount ? m_ppItems[index] : nullptr; }
  bool SetAt(uint32_t index, void* p);
  // The new element's index, or -1.
  int32_t Add(void* p);
  bool InsertAt(uint32_t index, void* p);
  // Removes up to n slots from index on; nothing is deleted.
  void RemoveBetween(uint32_t index, uint32_t n);
  void RemoveAt(uint32_t index) { RemoveBetween(index, 1); }
  void RemoveAll() { RemoveBetween(0, m_nCount); }
  int32_t Find(const void* p) const;
  void Swap(uint32_t i, uint32_t j);
  // Sets the count to n (new slots null), growing the block to the next
  // multiple of the step above n; a non-zero step is kept as the growth step.
  bool SetSize(uint32_t n, uint32_t step = 0);

  virtual bool AllocBuffer(uint32_t n);
  virtual void FreeBuffer();

 protected:
  void** m_ppItems = nullptr;
  uint32_t m_nCount = 0;
  uint32_t m_nCapacity = 0;
  uint32_t m_nGrowBy = 0;
};

template <class T>
class EPtrObjArray : public EPtrArray {
 public:
  T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  T* operator[](uint32_t index) const { return GetAt(index); }
  bool SetAt(uint32_t index, T* p) { return EPtrArray::SetAt(index, p); }
  int32_t Add(T* p) { return EPtrArray::Add(p); }
  bool InsertAt(uint32_t index, T* p) { return EPtrArray::InsertAt(index, p); }
  int32_t Find(const T* p) const { return EPtrArray::Find(p); }
};

template <class T>
class EObjArray : public EPtrObjArray<T> {
 public:
  ~EObjArray() override { RemoveAll(); }

  // Deletes every element, the last first (re-reading the count, since a
  // destructor may change the array), and frees the slots.
  void RemoveAll() {
    while (this->m_nCount > 0) {
      uint32_t last = this->m_nCount - 1;
      T* p = this->GetAt(last);
      this->m_ppItems[last] = nullptr;
      delete p;
      if (this->m_nCount > last) this->m_nCount = last;
    }
    this->FreeBuffer();
  }
  void RemoveAt(uint32_t index) {
    if (index >= this->m_nCount) return;
    T* p = this->GetAt(index);
    this->m_ppItems[index] = nullptr;
    delete p;
    this->RemoveBetween(index, 1);
  }
};

// How tags order: numbers by value, classes by their CompareTag.
template <class Tag>
inline int ETagCompare(const Tag& a, const Tag& b) {
  if constexpr (std::is_arithmetic_v<Tag>) {
    return a < b ? -1 : (b < a ? 1 : 0);
  } else {
    return a.CompareTag(b);
  }
}

// One element of an ETagSortArray: a tag and the object it owns.
template <class Tag, class T>
struct ETaggedElement {
  Tag m_tag;
  T* m_pObject;

  ETaggedElement(const Tag& tag, T* object) : m_tag(tag), m_pObject(object) {}
  ~ETaggedElement() { delete m_pObject; }
  ETaggedElement(const ETaggedElement&) = delete;
  ETaggedElement& operator=(const ETaggedElement&) = delete;

  // Elements live on the default ZSL heap; out of memory gives null.
  static void* operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
  static void operator delete(void* p) noexcept { zslHeapFree(nullptr, p, 0); }
};

template <class Tag, class T>
class ETagSortArray : public EObjArray<ETaggedElement<Tag, T>> {
 public:
  using Element = ETaggedElement<Tag, T>;

  const Tag* GetTagAt(uint32_t index) const {
    Element* e = this->EPtrObjArray<Element>::GetAt(index);
    return e ? &e->m_tag : nullptr;
  }
  T* GetObjectAt(uint32_t index) const {
    Element* e = this->EPtrObjArray<Element>::GetAt(index);
    return e ? e->m_pObject : nullptr;
  }
  // The object of the element whose tag equals tag (its index to *index),
  // or null.
  T* GetAt(const Tag& tag, uint32_t* index = nullptr) const {
    uint32_t at;
    if (!Search(tag, &at)) return nullptr;
    if (index) *index = at;
    return GetObjectAt(at);
  }
  // Stores object under tag: an element with an equal tag gets the object
  // (its old one deleted), otherwise a new element is inserted in order.
  // The element's index, or -1 (the object is then deleted).
  int32_t SetAt(const Tag& tag, T* object) {
    uint32_t at;
    if (Search(tag, &at)) {
      Element* e = this->EPtrObjArray<Element>::GetAt(at);
      if (e->m_pObject != object) delete e->m_pObject;
      e->m_pObject = object;
      return static_cast<int32_t>(at);
    }
    return InsertElement(at, tag, object);
  }
  // Appends when the tag sorts at or after the last one, else inserts at
  // its place; equal tags are kept side by side. The index, or -1.
  int32_t AddSorted(const Tag& tag, T* object) {
    uint32_t n = this->m_nCount;
    if (n == 0 || ETagCompare(tag, *GetTagAt(n - 1)) >= 0) return InsertElement(n, tag, object);
    uint32_t at;
    Search(tag, &at);
    return InsertElement(at, tag, object);
  }
  bool RemoveAt(const Tag& tag) {
    uint32_t at;
    if (!Search(tag, &at)) return false;
    EObjArray<Element>::RemoveAt(at);
    return true;
  }

  // Bisection: true with the index of an equal tag, else false with the
  // index where the tag would be inserted.
  bool Search(const Tag& tag, uint32_t* index) const {
    int64_t low = 0, high = static_cast<int64_t>(this->m_nCount) - 1;
    while (low <= high) {
      int64_t middle = (low + high) >> 1;
      int c = ETagCompare(*GetTagAt(static_cast<uint32_t>(middle)), tag);
      if (c > 0) {
        high = middle - 1;
      } else if (c < 0) {
        low = middle + 1;
      } else {
        *index = static_cast<uint32_t>(middle);
        return true;
      }
    }
    *index = static_cast<uint32_t>(low);
    return false;
  }

 private:
  int32_t InsertElement(uint32_t at, const Tag& tag, T* object) {
    Element* e = new Element(tag, object);
    if (!e) {
      delete object;
      return -1;
    }
    if (!this->EPtrObjArray<Element>::InsertAt(at, e)) {
      delete e;
      return -1;
    }
    return static_cast<int32_t>(at);
  }
};
