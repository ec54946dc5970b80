// Array objects: ordered lists of counted object references (null allowed).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "vantor/vantor_script_object.h"

namespace Vantor {

class LArrayObj : public LObject {
 public:
  explicit LArrayObj(LClass* arrayClass) : LObject(arrayClass) {}
  // The same element references, each counted again; the flag starts free.
  LArrayObj(const LArrayObj& other);
  ~LArrayObj() override { RemoveAll(); }

  int64_t GetElementCount() override;
  // The element with a reference added; null outside the list.
  LObject* GetElementAt(int64_t index) override;
  // Takes over object's reference and returns the previous element for the
  // caller to release; the list grows with nulls up to the index. At or
  // beyond the maximum length nothing is stored, object is released and
  // null returned.
  LObject* SetElementAt(int64_t index, LObject* object) override;
  // Releases the element and moves the following ones down.
  void RemoveAt(int64_t index);
  void RemoveAll();

  // The spin flag over the elements (1 held, 0 free).
  void LockElements() {
    while (m_elementLock.exchange(1, std::memory_order_acquire) == 1) {
    }
  }
  void UnlockElements() { m_elementLock.store(0, std::memory_order_release); }

  std::vector<LObject*> m_elements;
  uint32_t m_maxLength = 0xFFFFFFFF;
  std::atomic<int32_t> m_elementLock{0};
};

}  // namespace Vantor
