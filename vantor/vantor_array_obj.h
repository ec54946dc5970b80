// Array objects: ordered lists of counted object references (null allowed).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantor/vantor_script_object.h"

namespace Vantor {

class LArrayObj : public LObject {
 public:
  explicit LArrayObj(LClass* arrayClass) : LObject(arrayClass) {}
  // The same element references, each counted again; the flag starts free.
  LArrayObj(const LArrayObj& other);
  ~LArrayObj() override { RemoveAll(); }

  // A new array of the same class and maximum length whose elements are
  // clones of the non-null elements (an element met again inside its own
  // clone becomes that clone; beyond 256 nested clones the elements are
  // shared); null when memory runs out.
  LObject* CloneObject() override;
  // The same element references, each counted again.
  LObject* DuplicateObject() override;
  int64_t GetElementCount() override;
  // The element with a reference added; null outside the list.
  LObject* GetElementAt(int64_t index) override;
  // Takes over object's reference and returns the previous element for the
  // caller to release; the list grows with nulls up to the index. At or
  // beyond the maximum length nothing is stored, object is released and
  // null returned.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // Releases the element and moves the following ones down.
  virtual void RemoveAt(int64_t index);
  virtual void RemoveAll();

  // The spin flag over the elements (1 held, 0 free).
  void LockElements() {
    while (m_elementLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockElements() { m_elementLock.store(0, std::memory_order_release); }

  // Replaces every non-null element of a private copy by its clone.
  static void CloneElementsOf(LArrayObj& copy, LArrayObj& source);

  std::vector<LObject*> m_elements;
  uint32_t m_maxLength = 0xFFFFFFFF;

 protected:
  // The class and maximum length of other, no elements (a map copies them
  // with its names under both flags).
  struct WithoutElements {};
  LArrayObj(const LArrayObj& other, WithoutElements) : LObject(other), m_maxLength(other.m_maxLength) {}

 public:
  std::atomic<int32_t> m_elementLock{0};
};

// An array whose elements may also have names (unique; each maps to an
// index below the count). The name flag is always taken before the element
// flag.
class LMapObj : public LArrayObj {
 public:
  explicit LMapObj(LClass* mapClass) : LArrayObj(mapClass) {}
  LMapObj(const LMapObj& other);
  ~LMapObj() override = default;

  // A copy of the names with the elements cloned as an array's are.
  LObject* CloneObject() override;
  // The names and the same element references.
  LObject* DuplicateObject() override;

  LObject* GetElementAs(const std::u16string& name) override;
  int64_t FindElementAs(const std::u16string& name) override;
  // The first name in name order with that index.
  bool GetElementNameAt(LString& name, int64_t index) override;
  // Only at an existing index: a map does not grow by index. Beyond the
  // count the object is released and null returned.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // Stores under an existing name, or appends a new named element (then
  // null is returned).
  LObject* SetElementAs(const std::u16string& name, LObject* object) override;
  // Removes the element; the names after it are renumbered, its own erased.
  void RemoveAt(int64_t index) override;
  void RemoveAll() override;
  void RemoveAs(const std::u16string& name);

  void LockNames() {
    while (m_nameLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockNames() { m_nameLock.store(0, std::memory_order_release); }

  std::map<std::u16string, uint32_t> m_names;
  std::atomic<int32_t> m_nameLock{0};
};

}  // namespace Vantor
