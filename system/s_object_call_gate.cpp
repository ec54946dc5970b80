#include "system/s_object_call_gate.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "system/s_object.h"

namespace MSystem {

namespace {

// What one thread waits for, read by other threads' ring checks.
struct GateThread {
  SObjectCallGate::Entry* awaiting = nullptr;
};
thread_local GateThread t_gateThread;

}  // namespace

// owner and depth change under the table lock, so a ring check sees each
// thread's holds and waits as they stand.
struct SObjectCallGate::Entry {
  std::recursive_mutex lock;
  int32_t users = 0;
  GateThread* owner = nullptr;
  int32_t depth = 0;
};

namespace {

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const void*, std::unique_ptr<SObjectCallGate::Entry>>& Table() {
  static std::unordered_map<const void*, std::unique_ptr<SObjectCallGate::Entry>> table;
  return table;
}
std::atomic<uint64_t> g_backOffs{0};
std::atomic<uint64_t> g_refusals{0};

// The longest ring looked for: more threads than any engine runs.
constexpr int kRingSteps = 4096;

// Under the table lock.
void MarkHeld(SObjectCallGate::Entry* entry) {
  if (entry->depth++ == 0) entry->owner = &t_gateThread;
}

// Under the table lock: whether this thread's wait for entry closes a ring
// of waits (each thread waiting for a gate the next one holds).
bool ClosesRing(SObjectCallGate::Entry* entry) {
  const GateThread* thread = entry->owner;
  for (int step = 0; thread && step < kRingSteps; ++step) {
    if (thread == &t_gateThread) return true;
    if (!thread->awaiting) return false;
    thread = thread->awaiting->owner;
  }
  return false;
}

// Counts a user of object's gate and takes the gate when it is free (or
// this thread's already); the entry is given through entry either way.
bool EnterAndTryTake(const void* object, SObjectCallGate::Entry** entry) {
  std::lock_guard<std::mutex> guard(TableLock());
  std::unique_ptr<SObjectCallGate::Entry>& made = Table()[object];
  if (!made) made = std::make_unique<SObjectCallGate::Entry>();
  made->users++;
  *entry = made.get();
  if (!made->lock.try_lock()) return false;
  MarkHeld(made.get());
  return true;
}

bool TryTake(SObjectCallGate::Entry* entry) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (!entry->lock.try_lock()) return false;
  MarkHeld(entry);
  return true;
}

// Waits for entry, unless the wait would never end.
bool Take(SObjectCallGate::Entry* entry) {
  {
    std::lock_guard<std::mutex> guard(TableLock());
    if (entry->lock.try_lock()) {
      MarkHeld(entry);
      return true;
    }
    if (ClosesRing(entry)) {
      g_refusals.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // Published before the wait, so the last thread to close a ring is the
    // one that sees it.
    t_gateThread.awaiting = entry;
  }
  entry->lock.lock();
  std::lock_guard<std::mutex> guard(TableLock());
  t_gateThread.awaiting = nullptr;
  MarkHeld(entry);
  return true;
}

void Unlock(SObjectCallGate::Entry* entry) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (--entry->depth == 0) entry->owner = nullptr;
  entry->lock.unlock();
}

void Leave(const void* object, SObjectCallGate::Entry* entry) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (--entry->users == 0) Table().erase(object);
}

}  // namespace

const void* SObjectCallGate::KeyOf(SObject* target) {
  if (!target) return nullptr;
  if (auto* holder = zsl_cast<SSmartObject>(target))
    if (const ZSLObject* held = holder->GetObject()) return held;
  return static_cast<const ZSLObject*>(target);
}

void SObjectCallGate::Release() {
  for (size_t i = m_held.size(); i-- > 0;) {
    Unlock(m_held[i].entry);
    Leave(m_held[i].key, m_held[i].entry);
  }
  m_held.clear();
}

void SObjectCallGate::Refuse() {
  // The last held entry is the one refused: counted, not locked.
  Leave(m_held.back().key, m_held.back().entry);
  m_held.pop_back();
  Release();
  m_refused = true;
}

void SObjectCallGate::Also(const void* object) {
  if (m_refused || !object || Holds(object)) return;
  Entry* entry = nullptr;
  const bool taken = EnterAndTryTake(object, &entry);
  m_held.push_back({object, entry});
  if (taken) return;
  if (m_held.size() == 1) {
    if (!Take(entry)) Refuse();
    return;
  }
  g_backOffs.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = 0; i + 1 < m_held.size(); ++i) Unlock(m_held[i].entry);
  if (!LockAll(m_held.size() - 1)) {
    // Nothing of this gate is locked now: the busy one was refused, the
    // others were given back.
    for (const Held& held : m_held) Leave(held.key, held.entry);
    m_held.clear();
    m_refused = true;
  }
}

bool SObjectCallGate::LockAll(size_t first) {
  for (;;) {
    if (!Take(m_held[first].entry)) return false;
    size_t busy = first;
    for (size_t i = 0; i < m_held.size() && busy == first; ++i) {
      if (i == first || TryTake(m_held[i].entry)) continue;
      // Give back what this round took and wait for the busy one first.
      for (size_t j = 0; j < i; ++j)
        if (j != first) Unlock(m_held[j].entry);
      Unlock(m_held[first].entry);
      busy = i;
    }
    if (busy == first) return true;
    g_backOffs.fetch_add(1, std::memory_order_relaxed);
    first = busy;
  }
}

bool SObjectCallGate::Holds(const void* object) const {
  for (const Held& held : m_held)
    if (held.key == object) return true;
  return false;
}

int32_t SObjectCallGate::CallsOn(const void* object) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto found = Table().find(object);
  return found == Table().end() ? 0 : found->second->users;
}

uint32_t SObjectCallGate::ObjectsInUse() {
  std::lock_guard<std::mutex> guard(TableLock());
  return static_cast<uint32_t>(Table().size());
}

uint64_t SObjectCallGate::BackOffCount() { return g_backOffs.load(std::memory_order_relaxed); }
uint64_t SObjectCallGate::RefusalCount() { return g_refusals.load(std::memory_order_relaxed); }

}  // namespace MSystem
