#include "system/s_object_call_gate.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "system/s_object.h"

namespace MSystem {

struct SObjectCallGate::Entry {
  std::recursive_mutex lock;
  int32_t users = 0;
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

SObjectCallGate::Entry* Enter(const void* object) {
  std::lock_guard<std::mutex> guard(TableLock());
  std::unique_ptr<SObjectCallGate::Entry>& entry = Table()[object];
  if (!entry) entry = std::make_unique<SObjectCallGate::Entry>();
  entry->users++;
  return entry.get();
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
    m_held[i].entry->lock.unlock();
    Leave(m_held[i].key, m_held[i].entry);
  }
  m_held.clear();
}

void SObjectCallGate::Also(const void* object) {
  if (!object || Holds(object)) return;
  Entry* entry = Enter(object);
  m_held.push_back({object, entry});
  if (entry->lock.try_lock()) return;
  if (m_held.size() == 1) {
    entry->lock.lock();
    return;
  }
  g_backOffs.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = 0; i + 1 < m_held.size(); ++i) m_held[i].entry->lock.unlock();
  LockAll(m_held.size() - 1);
}

void SObjectCallGate::LockAll(size_t first) {
  for (;;) {
    m_held[first].entry->lock.lock();
    size_t busy = first;
    for (size_t i = 0; i < m_held.size() && busy == first; ++i) {
      if (i == first || m_held[i].entry->lock.try_lock()) continue;
      // Give back what this round took and wait for the busy one first.
      for (size_t j = 0; j < i; ++j)
        if (j != first) m_held[j].entry->lock.unlock();
      m_held[first].entry->lock.unlock();
      busy = i;
    }
    if (busy == first) return;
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

}  // namespace MSystem
