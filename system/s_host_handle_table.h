// Host handles: the only numbers by which scripts name engine objects.
//
// A handle is a 32-bit value: the slot index in bits 0-19, the slot's
// generation (1 to 2047, never 0) in bits 20-30, bit 31 clear, so every
// handle is non-zero and positive as a script int. Rules that always hold:
//  - a slot holds an SSyncReference to its object, so the object's deletion
//    empties it; an empty slot resolves to nothing;
//  - a live object registered twice gets the same handle (the slot is found
//    by the object's address, and kept only while it still refers to it);
//  - a slot is handed out again only with its next generation, so a stale
//    handle never resolves to the slot's next object; a slot whose last
//    generation (2047) was used is spent: it comes back (with generation 1)
//    only when no other slot is free or new, so a stale handle repeats
//    only after every slot of the table went through all its generations;
//  - at most kCapacity slots are in use; past that, slots whose objects died
//    are swept, and when none are, Register answers 0 ("none").
// Lock order: MSystem::g_csmutexGlobal, then the table's own lock; nothing
// takes the global lock while holding the table's, so the reference links
// change and the targets are read in one consistent state.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/lock.h"
#include "system/s_object.h"

namespace MSystem {

class SHostHandleTable {
 public:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationBits = 11;
  static constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
  static constexpr uint32_t kCapacity = 1u << kIndexBits;

  // A table of at most capacity slots (clipped to kCapacity).
  explicit SHostHandleTable(uint32_t capacity = kCapacity);
  ~SHostHandleTable();
  SHostHandleTable(const SHostHandleTable&) = delete;
  SHostHandleTable& operator=(const SHostHandleTable&) = delete;

  // The process-wide table that every script binding uses.
  static SHostHandleTable& Global();

  // The object's handle (the one it has when registered and alive); 0 for
  // null, or when the table is full of live objects.
  uint32_t Register(SObject* object);
  // The object of the handle seen as the class of rc, or null: for 0, a
  // forged or stale handle, a dead object, or one of another class.
  ZSLObject* Resolve(uint32_t handle, const ZSLRuntimeClass* rc);
  template <class T>
  T* Resolve(uint32_t handle) {
    return static_cast<T*>(Resolve(handle, &T::m_RuntimeClass));
  }
  // Slots in use whose object still lives.
  uint32_t GetLiveCount();

 private:
  struct Entry {
    SSyncReference reference;
    const SObject* key = nullptr;  // the address registered, for the index
    uint32_t generation = 0;       // 0 while the slot was never handed out
    uint32_t nextFree = 0;
  };
  static constexpr uint32_t kChunkBits = 12;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  Entry& EntryAt(uint32_t index) { return m_chunks[index >> kChunkBits][index & (kChunkSize - 1)]; }
  static uint32_t HandleOf(uint32_t index, uint32_t generation) { return generation << kIndexBits | index; }
  // Slots waiting for reuse, oldest first, linked through nextFree.
  struct SlotQueue {
    uint32_t head = kNoSlot;
    uint32_t tail = kNoSlot;
  };
  void Push(SlotQueue& queue, uint32_t index);
  uint32_t Pop(SlotQueue& queue);
  // A free slot (with its next generation set), or kNoSlot: a retired one,
  // else a new one, else a spent one.
  uint32_t TakeSlot();
  // Empties the slot, forgets its address and queues it for reuse (with
  // the spent ones when its generations ran out).
  void RetireSlot(uint32_t index);
  // Retires every slot whose object died; the count retired.
  uint32_t SweepDeadSlots();

  platform::ScopedRecursiveLock m_lock;
  const uint32_t m_nCapacity;
  std::unique_ptr<std::unique_ptr<Entry[]>[]> m_chunks;
  uint32_t m_nSlots = 0;  // slots ever handed out: 0 .. m_nSlots - 1
  SlotQueue m_free;
  SlotQueue m_spent;
  std::unordered_map<const SObject*, uint32_t> m_index;
};

}  // namespace MSystem
