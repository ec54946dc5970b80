// The system layer's containers.
//
//   SArray<T>          growable array of plain values {items, length, capacity}
//   SPointerArray<T>   array of pointers to T, owning nothing
//   SObjectArray<T>    array of pointers to T, deleting the objects it holds
//
// Rules that always hold: length <= capacity; items is null exactly when the
// capacity is 0; the storage is one block of capacity * sizeof(T) bytes from
// the allocator hooks (zsl_stub_malloc/relloc/free) or, when it was made
// small inside an SBlockPool scope, from the block pool; never shrunk except by
// FreeStorage (or by assigning an empty array). Elements are moved with raw
// memory moves and new ones are zero bytes, so T must be trivially copyable.
// SetLength grows by the amortised rule (capacity * 1.5 + 7, rounded down to
// a multiple of 8, at least the request rounded up to 8); Reserve, copying
// and assignment allocate exactly what they need. A hook that cannot give
// memory ends the process (platform::FatalExit, code 3); only TryReserve
// answers false instead, for sizes that come from script or file data.
//
// The typed classes are thin wrappers over SArrayStorage, whose routines take
// the element size, so each instance adds almost no code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace MSystem {

class SArrayStorage {
 public:
  // The capacity SetLength chooses when n elements do not fit in capacity c.
  static uint32_t GrownCapacity(uint32_t c, uint32_t n);

 protected:
  SArrayStorage() = default;
  ~SArrayStorage() { StorageFree(); }
  SArrayStorage(const SArrayStorage&) = delete;
  SArrayStorage& operator=(const SArrayStorage&) = delete;

  void StorageCopyConstruct(const SArrayStorage& source, size_t size);
  void StorageAssign(const SArrayStorage& source, size_t size);
  void StorageSetLength(uint32_t n, size_t size);
  void StorageReserve(uint32_t n, size_t size);
  bool StorageTryReserve(uint32_t n, size_t size);
  void StorageFree();
  // Grows by one, moves [i, length) up and zeroes slot i; returns the
  // clamped i.
  uint32_t StorageInsert(uint32_t i, size_t size);
  void StorageInsertSpace(uint32_t i, uint32_t n, size_t size);
  void StorageRemoveBetween(uint32_t i, uint32_t n, size_t size);
  void StorageTakeFrom(SArrayStorage& source);

  void* m_pItems = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nCapacity = 0;
};

template <class T>
class SArray : public SArrayStorage {
  static_assert(std::is_trivially_copyable_v<T>, "SArray moves its elements as raw bytes");

 public:
  SArray() = default;
  SArray(const SArray& other) { StorageCopyConstruct(other, sizeof(T)); }
  SArray(SArray&& other) noexcept { StorageTakeFrom(other); }
  SArray& operator=(const SArray& other) {
    StorageAssign(other, sizeof(T));
    return *this;
  }
  SArray& operator=(SArray&& other) noexcept {
    if (this != &other) {
      StorageFree();
      StorageTakeFrom(other);
    }
    return *this;
  }

  void SetLength(uint32_t n) { StorageSetLength(n, sizeof(T)); }
  void Reserve(uint32_t n) { StorageReserve(n, sizeof(T)); }
  // Capacity for n elements; false (the array unchanged) when the memory
  // cannot be had.
  bool TryReserve(uint32_t n) { return StorageTryReserve(n, sizeof(T)); }
  T* GetBuffer(uint32_t n) {
    if (m_nLength < n) SetLength(n);
    return GetData();
  }
  void Clear() { m_nLength = 0; }
  void FreeStorage() { StorageFree(); }

  T GetAt(uint32_t i) const { return i < m_nLength ? GetData()[i] : T(); }
  uint32_t Add(const T& value) {
    T copy = value;  // the value may lie in the storage that grows
    SetLength(m_nLength + 1);
    GetData()[m_nLength - 1] = copy;
    return m_nLength - 1;
  }
  uint32_t Insert(uint32_t i, const T& value) {
    T copy = value;
    i = StorageInsert(i, sizeof(T));
    GetData()[i] = copy;
    return i;
  }
  void InsertSpace(uint32_t i, uint32_t n) { StorageInsertSpace(i, n, sizeof(T)); }
  void RemoveAt(uint32_t i) { StorageRemoveBetween(i, 1, sizeof(T)); }
  void RemoveBetween(uint32_t i, uint32_t n) { StorageRemoveBetween(i, n, sizeof(T)); }

  T* GetData() { return static_cast<T*>(m_pItems); }
  const T* GetData() const { return static_cast<const T*>(m_pItems); }
  uint32_t GetLength() const { return m_nLength; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  bool IsNull() const { return m_pItems == nullptr; }
  T& operator[](uint32_t i) { return GetData()[i]; }
  const T& operator[](uint32_t i) const { return GetData()[i]; }
};

template <class T>
class SPointerArray : public SArray<T*> {
 public:
  T* GetAt(uint32_t i) const { return SArray<T*>::GetAt(i); }
  uint32_t Add(T* p) { return SArray<T*>::Add(p); }
  uint32_t InsertAt(uint32_t i, T* p) { return SArray<T*>::Insert(i, p); }
  // The first slot holding p, or -1 (all bits set).
  int32_t IndexOf(const T* p) const {
    for (uint32_t i = 0; i < this->m_nLength; ++i)
      if (this->GetData()[i] == p) return static_cast<int32_t>(i);
    return -1;
  }
};

// Routines of the owning arrays on untyped slots; `destroy` deletes one
// non-null object.
using SObjectDeleter = void (*)(void* object);
void DeleteObjectSlots(void** slots, uint32_t from, uint32_t to, SObjectDeleter destroy);

// Owns the objects its slots point at (slots may be null). Deleting goes
// through T's own delete, so each class frees itself on the heap it came
// from. Not copyable: two owners would delete the same objects.
template <class T>
class SObjectArray : public SPointerArray<T> {
  using Base = SArray<T*>;

 public:
  SObjectArray() = default;
  SObjectArray(const SObjectArray&) = delete;
  SObjectArray& operator=(const SObjectArray&) = delete;
  ~SObjectArray() {
    RemoveAll();
    this->StorageFree();
  }

  void RemoveBetween(uint32_t i, uint32_t n) {
    if (i >= this->m_nLength) return;
    uint32_t count = n < this->m_nLength - i ? n : this->m_nLength - i;
    DeleteObjectSlots(Slots(), i, i + count, &Destroy);
    Base::RemoveBetween(i, count);
  }
  void RemoveAt(uint32_t i) { RemoveBetween(i, 1); }
  void RemoveAll() { RemoveBetween(0, this->m_nLength); }
  void SetLength(uint32_t n) {
    if (n < this->m_nLength) {
      DeleteObjectSlots(Slots(), n, this->m_nLength, &Destroy);
      this->m_nLength = n;
    } else {
      Base::SetLength(n);
    }
  }
  // A smaller length deletes the objects past it; a larger one adds nulls.
  void Resize(uint32_t n) { SetLength(n); }
  // Ascending order, null slots staying where they are; defined for the
  // classes that have an order (SString: s_string_array.cpp).
  void Sort();
  void SetAt(uint32_t i, T* p) {
    if (i >= this->m_nLength) Base::SetLength(i + 1);
    T*& slot = this->GetData()[i];
    if (slot && slot != p) Destroy(slot);
    slot = p;
  }
  // A deep copy of other: each slot gets a new copy of the other's object.
  void Copy(const SObjectArray& other) {
    if (&other == this) return;
    SetLength(other.GetLength());
    for (uint32_t i = 0; i < other.GetLength(); ++i) {
      const T* source = other.GetData()[i];
      SetAt(i, source ? new T(*source) : nullptr);
    }
  }
  // Inserts copies of other's objects at i, i + 1, ... (i clamped).
  void InsertFrom(uint32_t i, const SObjectArray& other) {
    if (i > this->m_nLength) i = this->m_nLength;
    const SArray<T*> sources(other);  // other may be this array
    for (uint32_t k = 0; k < sources.GetLength(); ++k) {
      const T* source = sources[k];
      this->InsertAt(i + k, source ? new T(*source) : nullptr);
    }
  }

 private:
  static void Destroy(void* object) { delete static_cast<T*>(object); }
  void** Slots() { return reinterpret_cast<void**>(this->GetData()); }
};

}  // namespace MSystem
