// ZCSMirel2::ObjectHeap: one of a machine's three tables of registered
// objects (kinds 7, 8, 9), owning its objects.
//
// Element i is the object whose handle is (kind << 24) | i, null when the
// index is free. Invariants: m_countLive is the number of non-null
// elements; every stored object's m_handle names its index; indices stay
// below 2^24, the width of a handle's index.
#pragma once
#include <cstdint>

#include "common/qlncs/zcs_mirel2_object.h"
#include "system/s_array.h"

namespace ZCSMirel2 {

class ObjectHeap : public MSystem::SObjectArray<Object> {
 public:
  explicit ObjectHeap(uint32_t kind) : m_kind(kind) {}
  ObjectHeap(const ObjectHeap&) = delete;
  ObjectHeap& operator=(const ObjectHeap&) = delete;

  // Stores the object at a free index, writes its handle and returns the
  // index. At three quarters full the array doubles (16 when empty) and the
  // search restarts at the live count; the search runs from the hint to the
  // end, then from 0; with nothing free the array grows by one.
  uint32_t Add(Object* object);
  // Stores the object at index: nothing changes when it is already there;
  // an index held by another object adds it at a free index instead.
  // Returns the index used.
  uint32_t SetAt(uint32_t index, Object* object);
  // Takes the object out of index (null for a free or missing index); the
  // caller owns it.
  Object* TakeAt(uint32_t index);
  // Closes every object, then deletes them all and empties the heap.
  void CloseAll(VirtualMachine* machine, ZCSMirel2Processor::Context* context);

  uint32_t GetKind() const { return m_kind; }
  uint32_t GetLiveCount() const { return m_countLive; }
  uint32_t GetHint() const { return m_indexHint; }

  static constexpr uint32_t kIndexMask = 0xFFFFFF;

 private:
  void Store(uint32_t index, Object* object);

  uint32_t m_countLive = 0;
  uint32_t m_indexHint = 0;
  const uint32_t m_kind;
};

}  // namespace ZCSMirel2
