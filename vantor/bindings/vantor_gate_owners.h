// Whose call gate a handed-out engine object's calls take when it is not
// its own: the gate of the object that keeps it (a player's for its
// streams, a composition's for its layers), which frees or changes it
// under that gate.
//
// An entry is a reference to its object that removes itself (and goes)
// when the object dies, so a table holds live objects only and a later
// object at a dead one's address has no owner. The tables are guarded by
// the engine's global lock, the one a dying object's references are
// cleared under; nothing else is taken under it here.
#pragma once
#include <cstddef>
#include <map>
#include <memory>

#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_scoped_locks.h"

namespace Vantor::Binding {

class GateOwners {
 public:
  // object's calls take owner's gate from now on while object lives; key
  // is object's own call-gate key. Nothing for a null object or owner.
  void Note(MSystem::SObject* object, const void* key, const void* owner) {
    if (!object || !key || !owner) return;
    MSystem::SSectionHold guard(MSystem::g_csmutexGlobal);
    std::unique_ptr<Entry>& entry = m_entries[key];
    if (entry && entry->GetTarget() == object) {
      entry->m_owner = owner;
      return;
    }
    entry = std::make_unique<Entry>(*this, object, key, owner);
  }
  // The gate key a call on the object keyed key takes: its owner's, else
  // its own.
  const void* OwnerOf(const void* key) const {
    MSystem::SSectionHold guard(MSystem::g_csmutexGlobal);
    auto found = m_entries.find(key);
    return found != m_entries.end() && found->second->GetTarget() ? found->second->m_owner : key;
  }
  // For tests: the objects with an entry.
  size_t Count() const {
    MSystem::SSectionHold guard(MSystem::g_csmutexGlobal);
    return m_entries.size();
  }

 private:
  class Entry : public MSystem::SSyncReference {
   public:
    Entry(GateOwners& table, MSystem::SObject* object, const void* key, const void* owner)
        : MSystem::SSyncReference(object), m_table(table), m_key(key), m_owner(owner) {}
    // The object died: the entry leaves its table and is deleted, last.
    void OnTargetDeleted() override {
      std::unique_ptr<Entry> self;
      MSystem::SSectionHold guard(MSystem::g_csmutexGlobal);
      auto found = m_table.m_entries.find(m_key);
      if (found == m_table.m_entries.end() || found->second.get() != this) return;
      self = std::move(found->second);
      m_table.m_entries.erase(found);
    }
    GateOwners& m_table;
    const void* const m_key;
    const void* m_owner;
  };

  std::map<const void*, std::unique_ptr<Entry>> m_entries;
};

}  // namespace Vantor::Binding
