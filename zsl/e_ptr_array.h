// EPtrArray, the old layer's growable array of pointer slots, and the thin
// templates over it: EPtrObjArray<T> (typed, owns nothing), EObjArray<T>
// (owns and deletes its elements), ENumArray<T> (numbers or handles) and
// ETagSortArray<Tag, T> / EWStrTagArray<T> (owned objects kept sorted by a
// tag, found by binary search).
//
// Layout and rules of an EPtrArray:
//   m_ppItems     one block of m_nCapacity pointer-sized slots on the default
//                 ZSL heap, or null
//   m_nCount      slots in use; always <= m_nCapacity
//   m_nGrowth     slots added at a time; 0 = automatic (half the count, at
//                 least 1)
// - Growing to n slots allocates the smallest multiple of the step above n:
//   n + step - n % step. Removing never shrinks the block.
// - Slots are pointer-sized, so ENumArray keeps values of up to 64 bits.
// - When the heap cannot supply the block (after its own retry question) the
//   process ends with a message; no slot is ever written through null.
// - An ETagSortArray is ascending by tag (ETagOrder<Tag>::Compare). SetAt
//   keeps each tag at most once; InsertAfterEqual admits equal tags, each
//   after those already there, and FindFirst then gives the lowest of them.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "zsl/e_string.h"
#include "zsl/zsl_object.h"

class EPtrArray : public ZSLObject {
  ZSL_DECLARE_CLASS(EPtrArray, ZSLObject)

 public:
  EPtrArray() = default;
  // A copy of count elements of source from first (count -1: to its end;
  // the range is clipped). The growth step comes along.
  EPtrArray(const EPtrArray& source, int32_t first = 0, int32_t count = -1);
  EPtrArray& operator=(const EPtrArray&) = delete;
  ~EPtrArray() override;

  uint32_t GetCount() const { return m_nCount; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  uint32_t GetGrowthStep() const { return m_nGrowth; }
  void* GetAt(uint32_t index) const { return index < m_nCount ? m_ppItems[index] : nullptr; }
  // Grows the array to index + 1 first when needed (new slots are null).
  void SetAt(uint32_t index, void* p);
  // Returns the new element's index.
  int32_t Add(void* p);
  void InsertAt(uint32_t index, void* p);
  void InsertArray(uint32_t index, const EPtrArray& source, int32_t first = 0, int32_t count = -1);
  // Inserts all of source at index and empties source, deleting nothing.
  void MoveFrom(uint32_t index, EPtrArray& source);
  // Drops n slots from index (clipped); deletes nothing, keeps the block.
  void RemoveBetween(uint32_t index, uint32_t n);
  void RemoveAt(uint32_t index) { RemoveBetween(index, 1); }
  void RemoveAll() { RemoveBetween(0, m_nCount); }
  int32_t Find(const void* p) const;
  // Exchanges two slots; indexes at or past the count are ignored.
  void Swap(uint32_t i, uint32_t j);
  // Sets the count to n; a non-zero step becomes the growth step.
  void SetSize(uint32_t n, uint32_t step = 0);

  // Reallocates the block to n slots (a count above n is cut to n).
  virtual void AllocBuffer(uint32_t n);
  // Frees the block; an array without block holds no elements.
  virtual void FreeBuffer();

  // An element block on the default ZSL heap; ends the process when the
  // heap has none.
  static void* AllocateElement(size_t size);
  static void FreeElement(void* p);

 protected:
  void OpenGap(uint32_t index, uint32_t n);

  void** m_ppItems = nullptr;
  uint32_t m_nCount = 0;
  uint32_t m_nCapacity = 0;
  uint32_t m_nGrowth = 0;
};

template <class T>
class EPtrObjArray : public EPtrArray {
 public:
  EPtrObjArray() = default;
  EPtrObjArray(const EPtrObjArray& source, int32_t first = 0, int32_t count = -1) : EPtrArray(source, first, count) {}

  T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  T* operator[](uint32_t index) const { return GetAt(index); }
  void SetAt(uint32_t index, T* p) { EPtrArray::SetAt(index, p); }
  int32_t Add(T* p) { return EPtrArray::Add(p); }
  void InsertAt(uint32_t index, T* p) { EPtrArray::InsertAt(index, p); }
  int32_t Find(const T* p) const { return EPtrArray::Find(p); }
};

template <class T>
class EObjArray : public EPtrObjArray<T> {
 public:
  EObjArray() = default;
  EObjArray(const EObjArray&) = delete;
  ~EObjArray() override { RemoveAll(); }

  // Deletes the elements from the last to the first. The count is read
  // again after each deletion, since a destructor may change the array.
  void RemoveAll() {
    for (uint32_t i = this->m_nCount; i > 0;) {
      --i;
      delete static_cast<T*>(this->m_ppItems[i]);
      if (i > this->m_nCount) i = this->m_nCount;
    }
    this->m_nCount = 0;
    this->FreeBuffer();
  }
  void RemoveAt(uint32_t index) {
    if (index >= this->m_nCount) return;
    delete static_cast<T*>(this->m_ppItems[index]);
    this->RemoveBetween(index, 1);
  }
};

template <class T>
class ENumArray : public EPtrArray {
  static_assert(sizeof(T) <= sizeof(void*) && std::is_trivially_copyable_v<T>, "a value must fit a slot");

 public:
  ENumArray() = default;
  ENumArray(const ENumArray& source, int32_t first = 0, int32_t count = -1) : EPtrArray(source, first, count) {}

  T GetAt(uint32_t index) const { return FromSlot(EPtrArray::GetAt(index)); }
  T operator[](uint32_t index) const { return GetAt(index); }
  void SetAt(uint32_t index, T value) { EPtrArray::SetAt(index, ToSlot(value)); }
  int32_t Add(T value) { return EPtrArray::Add(ToSlot(value)); }
  void InsertAt(uint32_t index, T value) { EPtrArray::InsertAt(index, ToSlot(value)); }
  int32_t Find(T value) const { return EPtrArray::Find(ToSlot(value)); }

 private:
  static void* ToSlot(T value) {
    uintptr_t slot = 0;
    memcpy(&slot, &value, sizeof(T));
    return reinterpret_cast<void*>(slot);
  }
  static T FromSlot(void* p) {
    uintptr_t slot = reinterpret_cast<uintptr_t>(p);
    T value;
    memcpy(&value, &slot, sizeof(T));
    return value;
  }
};

// The order of tags: numbers, characters and pointers by value; classes by
// their member Compare (EWideString: unsigned units, a proper prefix first).
// A tag class without Compare specialises this.
template <class Tag>
struct ETagOrder {
  static int Compare(const Tag& a, const Tag& b) {
    if constexpr (std::is_class_v<Tag>) {
      return a.Compare(b);
    } else {
      return a < b ? -1 : b < a ? 1 : 0;
    }
  }
};

// The tag of a tagged element when it cannot be a base class.
template <class Tag>
struct ETagValue {
  explicit ETagValue(const Tag& tag) : m_tag(tag) {}
  Tag m_tag;
};

// An element of an ETagSortArray: it is its tag (derives from a tag class)
// and owns one object.
template <class Tag, class T>
class ETaggedElement : public std::conditional_t<std::is_class_v<Tag>, Tag, ETagValue<Tag>> {
  using TagBase = std::conditional_t<std::is_class_v<Tag>, Tag, ETagValue<Tag>>;

 public:
  ETaggedElement(const Tag& tag, T* object) : TagBase(tag), m_pObject(object) {}
  // Takes the tag over instead of copying it (the tag must own its text).
  ETaggedElement(Tag&& tag, T* object) : TagBase(std::move(tag)), m_pObject(object) {}
  ETaggedElement(const ETaggedElement&) = delete;
  ETaggedElement& operator=(const ETaggedElement&) = delete;
  ~ETaggedElement() { delete m_pObject; }

  const Tag& GetTag() const {
    if constexpr (std::is_class_v<Tag>) {
      return *this;
    } else {
      return this->m_tag;
    }
  }
  T* GetObject() const { return m_pObject; }

  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }

  T* m_pObject;
};

template <class Tag, class T>
class ETagSortArray : public EObjArray<ETaggedElement<Tag, T>> {
 public:
  typedef ETaggedElement<Tag, T> Element;

  ETagSortArray() = default;
  ETagSortArray(const ETagSortArray&) = delete;

  // The object stored under tag (its index in *index), or null.
  T* GetAt(const Tag& tag, int32_t* index = nullptr) const {
    int32_t at = Search(tag);
    if (index) *index = at;
    return at >= 0 ? GetElementAt(static_cast<uint32_t>(at))->m_pObject : nullptr;
  }
  // Stores object under tag, taking ownership; an object already stored
  // under that tag is deleted. Returns the element's index.
  int32_t SetAt(const Tag& tag, T* object) {
    int32_t insertAt = 0;
    int32_t at = Search(tag, &insertAt);
    if (at >= 0) {
      Element* element = GetElementAt(static_cast<uint32_t>(at));
      delete element->m_pObject;
      element->m_pObject = object;
      return at;
    }
    this->InsertAt(static_cast<uint32_t>(insertAt), new Element(tag, object));
    return insertAt;
  }
  // Deletes the element with tag, and its object.
  void RemoveAt(const Tag& tag) {
    int32_t at = Search(tag);
    if (at >= 0) EObjArray<Element>::RemoveAt(static_cast<uint32_t>(at));
  }
  Element* GetElementAt(uint32_t index) const { return EPtrObjArray<Element>::GetAt(index); }

  // Inserts a new element after every element with an equal tag, taking
  // ownership of object. Returns the element's index.
  int32_t InsertAfterEqual(const Tag& tag, T* object) {
    uint32_t at = UpperBound(tag);
    this->InsertAt(at, new Element(tag, object));
    return static_cast<int32_t>(at);
  }
  // The lowest index of an element with tag, or -1.
  int32_t FindFirst(const Tag& tag) const {
    uint32_t at = LowerBound(tag);
    if (at < this->m_nCount && ETagOrder<Tag>::Compare(GetElementAt(at)->GetTag(), tag) == 0)
      return static_cast<int32_t>(at);
    return -1;
  }

 private:
  // The first index whose tag is not before tag / is after tag.
  uint32_t LowerBound(const Tag& tag) const { return Bound(tag, false); }
  uint32_t UpperBound(const Tag& tag) const { return Bound(tag, true); }
  uint32_t Bound(const Tag& tag, bool afterEqual) const {
    uint32_t low = 0;
    uint32_t high = this->m_nCount;
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      int order = ETagOrder<Tag>::Compare(GetElementAt(middle)->GetTag(), tag);
      if (order < 0 || (afterEqual && order == 0)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // Binary search: the index of an equal tag, or -1 with *insertAt the
  // index that keeps the order.
  int32_t Search(const Tag& tag, int32_t* insertAt = nullptr) const {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(this->m_nCount) - 1;
    while (low <= high) {
      int64_t middle = (low + high) >> 1;
      int order = ETagOrder<Tag>::Compare(static_cast<Element*>(this->m_ppItems[middle])->GetTag(), tag);
      if (order > 0) {
        high = middle - 1;
      } else if (order < 0) {
        low = middle + 1;
      } else {
        return static_cast<int32_t>(middle);
      }
    }
    if (insertAt) *insertAt = static_cast<int32_t>(low);
    return -1;
  }
};

template <class T>
class EWStrTagArray : public ETagSortArray<EWideString, T> {
 public:
  EWStrTagArray() = default;
};
