// The intrusive counted pointer to script objects.
//
// T carries `std::atomic<int32_t> m_refCount` (1 when the object is made:
// the creator's reference) and a virtual `Dispose`. The last release runs
// Dispose, then the deleting destructor. Counts change atomically; the
// pointer variable itself is not atomic.
#pragma once
#include <atomic>
#include <cstdint>

namespace Vantor {

template <class T>
class LPtr {
 public:
  LPtr() = default;
  // Adopts one reference: the count is not changed.
  LPtr(T* object) : m_ptr(object) {}
  LPtr(const LPtr& other) : m_ptr(other.m_ptr) { AddRef(m_ptr); }
  ~LPtr() { Release(m_ptr); }

  // The new object is counted before the old one is released, so a pointer
  // assigned to itself keeps its object. The pointer holds the new object
  // before the old one is released: a finalizer run by that release that
  // reaches this pointer sees the new object, never the dying one.
  LPtr& operator=(const LPtr& other) {
    T* object = other.m_ptr;
    AddRef(object);
    T* old = m_ptr;
    m_ptr = object;
    Release(old);
    return *this;
  }
  // Adopts one reference of object, then releases the old one (also when
  // it is the same object: the reference handed over replaces the one held).
  LPtr& operator=(T* object) {
    T* old = m_ptr;
    m_ptr = object;
    Release(old);
    return *this;
  }

  void Reset() {
    T* object = m_ptr;
    m_ptr = nullptr;
    Release(object);
  }
  // Hands the reference to the caller.
  T* Detach() {
    T* object = m_ptr;
    m_ptr = nullptr;
    return object;
  }

  T* Ptr() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

  // The count operations without a pointer variable. AddRef returns the
  // count after the increment; Release the count after the decrement (0
  // when the object was destroyed). Both do nothing for null.
  static int32_t AddRef(T* object) {
    if (!object) return 0;
    return object->m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  static int32_t Release(T* object) {
    if (!object) return 0;
    int32_t count = object->m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      object->Dispose();
      // A finalizer that kept the object leaves one guard reference for
      // this release to give back; the object then lives on.
      if (object->m_refCount.load(std::memory_order_acquire) == 0 ||
          object->m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
    }
    return count;
  }

 private:
  T* m_ptr = nullptr;
};

}  // namespace Vantor
