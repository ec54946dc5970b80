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

namespace MSystem {
class SInputStream;
class SOutputStream;
}  // namespace MSystem

namespace ZCSMirel2 {

class ObjectHeap : public MSystem::SObjectArray<Object> {
 public:
  explicit ObjectHeap(uint32_t kind) : m_kind(kind) {}
  ObjectHeap(const ObjectHeap&) = delete;
  ObjectHeap& operator=(const ObjectHeap&) = delete;

  // Stores the object at a free index, writes its handle and returns the
  // index (an object the heap already holds keeps its index). At three
  // quarters full the array doubles (16 when empty) and the search restarts
  // at the live count; the search runs from the hint to the end, then from
  // 0; with nothing free the array grows by one.
  uint32_t Add(Object* object);
  // Stores the object at index: nothing changes when it is already there
  // or at another index of this heap;
  // an index held by another object adds it at a free index instead.
  // Returns the index used.
  uint32_t SetAt(uint32_t index, Object* object);
  // Takes the object out of index (null for a free or missing index); the
  // caller owns it.
  Object* TakeAt(uint32_t index);
  // Closes every object, then deletes them all and empties the heap.
  void CloseAll(VirtualMachine* machine, ZCSMirel2Processor::Context* context);

  // --- state passes; each answers true when any object failed.
  // Gives every object's class a number (GetImportIndex), then suspends it.
  bool SuspendObjects(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  // The section: header size 12, live count, hint, array length, then per
  // index kFreeEntry or the class number and the object's state. Every
  // object is written even after a failure; an object whose class has no
  // number is written as a free index (and fails the save).
  bool SaveObjects(MSystem::SOutputStream& writer, VirtualMachine* machine, ZCSMirel2Processor::Context* context,
                   bool all);
  // Closes every object, then reads the section back: objects made by
  // class number with the handle of their index. The array grows as the
  // entries arrive, so a forged length allocates no more than the stream
  // holds. A short read, an unknown class or an object's failed load ends
  // the reading: what was read so far stays registered.
  bool LoadObjects(MSystem::SInputStream& reader, VirtualMachine* machine, ZCSMirel2Processor::Context* context,
                   bool all);
  // CloseAll that takes the objects out under the processor-wide lock and
  // the machine's, and closes and deletes them after both.
  void CloseAllLocked(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  bool RestoreObjectLinks(VirtualMachine* machine, ZCSMirel2Processor::Context* context);
  bool ResumeObjects(VirtualMachine* machine, ZCSMirel2Processor::Context* context);

  uint32_t GetKind() const { return m_kind; }
  uint32_t GetLiveCount() const { return m_countLive; }
  uint32_t GetHint() const { return m_indexHint; }

  static constexpr uint32_t kIndexMask = 0xFFFFFF;
  // Saved section: the header's own size, the class number of a free index.
  static constexpr uint32_t kStateHeaderSize = 12;
  static constexpr uint32_t kFreeEntry = 0xFFFFFFFF;

 private:
  void Store(uint32_t index, Object* object);
  // True, with its index, when the object's handle names a slot of this
  // heap that holds it.
  bool Holds(const Object* object, uint32_t& index) const;

  uint32_t m_countLive = 0;
  uint32_t m_indexHint = 0;
  const uint32_t m_kind;
};

}  // namespace ZCSMirel2
