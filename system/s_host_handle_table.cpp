/*
 * Turns objects into script handles and back. Register reuses the slot the address index names or
 * takes one from TakeSlot, then records address, weak reference and generation; Resolve decodes
 * the handle and checks it against that slot. Dead objects leave their slots occupied until a new
 * registration at the same address or a sweep retires them. Register, Resolve and GetLiveCount
 * take the global lock before the table's own.
 */
#include "system/s_host_handle_table.h"

#include <new>

#include "system/s_critical_section.h"

namespace MSystem {

namespace {

uint32_t NextGeneration(uint32_t generation) {
  return generation >= SHostHandleTable::kGenerationMask ? 1 : generation + 1;
}

// A smart object stands for the object it owns: a handle must never keep
// the holder (and so the object) alive.
SObject* RegisteredObjectOf(SObject* object) {
  // A holder that owns nothing yields null, for which Register answers 0.
  if (!object || !object->GetRuntimeClass()->IsDerivedFrom(&SSmartObject::m_RuntimeClass)) return object;
  ZSLObject* held = static_cast<SSmartObject*>(object)->GetObject();
  return held ? zsl_cast<SObject>(held) : nullptr;
}

}  // namespace

// The chunk count rounds up: a capacity of 5000 gives (5000 + 4095) >> 12 = 2 chunk pointers. The
// chunks themselves are allocated in TakeSlot. If this array can't be allocated, Register answers
// 0 from then on.
SHostHandleTable::SHostHandleTable(uint32_t capacity)
    : m_nCapacity(capacity == 0 || capacity > kCapacity ? kCapacity : capacity),
      m_chunks(new (std::nothrow) std::unique_ptr<Entry[]>[(m_nCapacity + kChunkSize - 1) >> kChunkBits]) {}

// The entries go here, not in the member destructors, so that their references unlink while the
// global lock is held.
SHostHandleTable::~SHostHandleTable() {
  SCriticalSection::AutoLock global(g_csmutexGlobal);
  m_chunks.reset();
}

SHostHandleTable& SHostHandleTable::Global() {
  // Never destroyed: objects that outlive static destruction still unlink
  // from live entries.
  static SHostHandleTable* table = new SHostHandleTable;
  return *table;
}

void SHostHandleTable::Push(SlotQueue& queue, uint32_t index) {
  EntryAt(index).nextFree = kNoSlot;
  if (queue.tail == kNoSlot)
    queue.head = index;
  else
    EntryAt(queue.tail).nextFree = index;
  queue.tail = index;
}

uint32_t SHostHandleTable::Pop(SlotQueue& queue) {
  const uint32_t index = queue.head;
  if (index == kNoSlot) return kNoSlot;
  queue.head = EntryAt(index).nextFree;
  // Without this, the next Push would link behind the popped slot and leave head empty, losing the
  // pushed slot.
  if (queue.head == kNoSlot) queue.tail = kNoSlot;
  return index;
}

uint32_t SHostHandleTable::TakeSlot() {
  // Oldest retired slot first, so one slot's generations turn slowly.
  if (m_free.head != kNoSlot) return Pop(m_free);
  if (m_nSlots < m_nCapacity) {
    std::unique_ptr<Entry[]>& chunk = m_chunks[m_nSlots >> kChunkBits];
    if (!chunk) chunk.reset(new (std::nothrow) Entry[kChunkSize]);
    if (chunk) {
      const uint32_t index = m_nSlots++;
      EntryAt(index).generation = 1;
      return index;
    }
  }
  // Reached when no retired slot waits and the table is at capacity or a new chunk was refused.
  SweepDeadSlots();
  if (m_free.head != kNoSlot) return Pop(m_free);
  // Every slot went through all its generations: they start again.
  return Pop(m_spent);
}

void SHostHandleTable::RetireSlot(uint32_t index) {
  Entry& entry = EntryAt(index);
  auto found = m_index.find(entry.key);
  if (found != m_index.end() && found->second == index) m_index.erase(found);
  entry.key = nullptr;
  entry.reference.ReleaseReference();
  // Read before the generation moves on, because 2047 wraps to 1 and would then look fresh.
  const bool spent = entry.generation >= kGenerationMask;
  entry.generation = NextGeneration(entry.generation);
  Push(spent ? m_spent : m_free, index);
}

uint32_t SHostHandleTable::SweepDeadSlots() {
  uint32_t retired = 0;
  for (uint32_t i = 0; i < m_nSlots; ++i) {
    Entry& entry = EntryAt(i);
    // A null key marks a slot already queued or not yet filled; retiring a queued one again would
    // corrupt its queue.
    if (entry.key && !entry.reference.GetTarget()) {
      RetireSlot(i);
      ++retired;
    }
  }
  return retired;
}

uint32_t SHostHandleTable::Register(SObject* object) {
  SCriticalSection::AutoLock global(g_csmutexGlobal);
  object = RegisteredObjectOf(object);
  if (!object || !m_chunks) return 0;
  platform::LockGuard<platform::ScopedRecursiveLock> lock(m_lock);
  auto found = m_index.find(object);
  if (found != m_index.end()) {
    Entry& entry = EntryAt(found->second);
    if (entry.reference.GetTarget() == object) return HandleOf(found->second, entry.generation);
    // The object at this address died; a new one lives there now.
    RetireSlot(found->second);
  }
  const uint32_t index = TakeSlot();
  if (index == kNoSlot) return 0;
  Entry& entry = EntryAt(index);
  try {
    m_index.emplace(object, index);
  } catch (const std::bad_alloc&) {
    // The key is still null here, so only the generation advances and the slot is queued again.
    RetireSlot(index);
    return 0;
  }
  entry.key = object;
  entry.reference.SetReference(object);
  return HandleOf(index, entry.generation);
}

ZSLObject* SHostHandleTable::Resolve(uint32_t handle, const ZSLRuntimeClass* rc) {
  if (handle == 0 || (handle >> 31) != 0 || !rc) return nullptr;
  const uint32_t index = handle & kIndexMask;
  // Handle 3145733 is 3 << 20 | 5, so it gives index 5 and generation 3.
  const uint32_t generation = handle >> kIndexBits & kGenerationMask;
  SCriticalSection::AutoLock global(g_csmutexGlobal);
  platform::LockGuard<platform::ScopedRecursiveLock> lock(m_lock);
  if (index >= m_nSlots) return nullptr;
  Entry& entry = EntryAt(index);
  SObject* object = entry.reference.GetTarget();
  // The target is null once the object died, so it no longer equals the key.
  if (entry.generation != generation || !entry.key || object != entry.key) return nullptr;
  return object->DynamicCast(rc);
}

uint32_t SHostHandleTable::GetLiveCount() {
  SCriticalSection::AutoLock global(g_csmutexGlobal);
  platform::LockGuard<platform::ScopedRecursiveLock> lock(m_lock);
  uint32_t live = 0;
  for (uint32_t i = 0; i < m_nSlots; ++i) {
    Entry& entry = EntryAt(i);
    if (entry.key && entry.reference.GetTarget()) ++live;
  }
  return live;
}

}  // namespace MSystem
