#include "kavren/natives/ks_engine_memory_views.h"

#include <atomic>
#include <new>
#include <unordered_map>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace Kavren {

namespace {

using MSystem::SObject;

struct ViewRecord;
void RevokeRecord(ViewRecord* record);

// Follows the engine object; its deletion revokes the record's view.
class ViewReference : public MSystem::SSyncReference {
 public:
  explicit ViewReference(ViewRecord* record) : m_pRecord(record) {}
  void OnTargetDeleted() override { RevokeRecord(m_pRecord); }

 private:
  ViewRecord* m_pRecord;
};

struct ViewRecord {
  ViewRecord(KSArrayBuffer* b, SObject* e, KSNativeObject* o, uint32_t t)
      : reference(this), buffer(b), engine(e), owner(o), tag(t) {}
  ViewReference reference;
  KSArrayBuffer* buffer;  // counted
  SObject* engine;        // the reference's target: listed by it until revoked
  KSNativeObject* owner;  // not counted: names the wrapper only
  uint32_t tag;
  bool listed = false;
  size_t at[3] = {};  // the places in the engine's, the buffer's and the wrapper's list
};

// The registered records, found by engine object, by wrapper and by
// buffer, so that each end and each copy costs what it touches, not what
// every other binding keeps: a wrapper without views passes its release
// at one look-up. Changed under the global section only.
template <class Key>
using RecordsBy = std::unordered_map<Key, std::vector<ViewRecord*>>;
struct Index {
  RecordsBy<SObject*> byEngine;
  RecordsBy<KSNativeObject*> byOwner;
  RecordsBy<KSArrayBuffer*> byBuffer;
};
Index& Records() {
  static Index* index = new Index;
  return *index;
}
// The record count read without the lock, so that wrappers that made no
// view pass the release notice at no cost.
std::atomic<uint32_t> g_nRecords{0};

// Each record knows its place in each of its lists, so that it leaves a
// list at once (the last record of the list takes its place).
enum : size_t { kByEngine, kByBuffer, kByOwner };

template <size_t Which, class Key>
void Forget(RecordsBy<Key>& records, Key key, ViewRecord* record) {
  auto found = records.find(key);
  if (found == records.end()) return;
  std::vector<ViewRecord*>& list = found->second;
  const size_t at = record->at[Which];
  if (at >= list.size() || list[at] != record) return;
  list[at] = list.back();
  list[at]->at[Which] = at;
  list.pop_back();
  if (list.empty()) records.erase(found);
}

template <size_t Which, class Key>
bool Add(RecordsBy<Key>& records, Key key, ViewRecord* record) {
  try {
    std::vector<ViewRecord*>& list = records[key];
    record->at[Which] = list.size();
    list.push_back(record);
    return true;
  } catch (const std::bad_alloc&) {
    auto found = records.find(key);
    if (found != records.end() && found->second.empty()) records.erase(found);
    return false;
  }
}

// Lists the record under each of its keys; false (nothing listed) when
// the memory for that is refused.
bool List(ViewRecord* record) {
  Index& index = Records();
  if (!Add<kByEngine>(index.byEngine, record->engine, record)) return false;
  if (!Add<kByBuffer>(index.byBuffer, record->buffer, record)) {
    Forget<kByEngine>(index.byEngine, record->engine, record);
    return false;
  }
  if (record->owner && !Add<kByOwner>(index.byOwner, record->owner, record)) {
    Forget<kByEngine>(index.byEngine, record->engine, record);
    Forget<kByBuffer>(index.byBuffer, record->buffer, record);
    return false;
  }
  record->listed = true;
  g_nRecords.fetch_add(1, std::memory_order_release);
  return true;
}

// Takes the record out of the lists (the caller holds the lock); false
// when it was not listed (revoked already).
bool Unlist(ViewRecord* record) {
  if (!record->listed) return false;
  Index& index = Records();
  Forget<kByEngine>(index.byEngine, record->engine, record);
  Forget<kByBuffer>(index.byBuffer, record->buffer, record);
  if (record->owner) Forget<kByOwner>(index.byOwner, record->owner, record);
  record->listed = false;
  g_nRecords.fetch_sub(1, std::memory_order_release);
  return true;
}

// Detaches the memory, then drops the record and its buffer reference.
void Revoke(ViewRecord* record) {
  record->buffer->DetachMemory();
  KSObject::ReleaseWithoutContext(record->buffer);
  delete record;
}

void RevokeRecord(ViewRecord* record) {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  if (Unlist(record)) Revoke(record);
}

// Revokes the records of one list that match (a copy of the list is
// walked: revoking changes it).
template <class Key, class Match>
uint32_t RevokeListed(RecordsBy<Key>& records, Key key, Match match) {
  if (g_nRecords.load(std::memory_order_acquire) == 0) return 0;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  auto found = records.find(key);
  if (found == records.end()) return 0;
  std::vector<ViewRecord*> taken;
  for (ViewRecord* record : found->second)
    if (match(*record)) taken.push_back(record);
  for (ViewRecord* record : taken) Unlist(record);
  for (ViewRecord* record : taken) Revoke(record);
  return static_cast<uint32_t>(taken.size());
}

std::atomic<KSEngineMemoryViews::ReleaseHook> g_releaseHooks[4];

void OnWrapperReleased(KSNativeObject* wrapper) {
  for (auto& hook : g_releaseHooks)
    if (KSEngineMemoryViews::ReleaseHook h = hook.load(std::memory_order_acquire)) h(wrapper);
  KSEngineMemoryViews::RevokeViewsOfOwner(wrapper);
}

// A copy sharing a view's memory (a duplicated buffer: a member of a
// copied object, an array copied by value) becomes a view of the same
// engine object, wrapper and tag; a buffer that is no view stays as it is.
bool OnAttachedCopy(KSArrayBuffer* original, KSArrayBuffer* copy) {
  if (g_nRecords.load(std::memory_order_acquire) == 0) return true;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  RecordsBy<KSArrayBuffer*>& byBuffer = Records().byBuffer;
  auto found = byBuffer.find(original);
  if (found == byBuffer.end()) return true;
  const ViewRecord* view = found->second.front();
  return KSEngineMemoryViews::AddView(view->engine, view->owner, copy, view->tag);
}

}  // namespace

void KSEngineMemoryViews::AddReleaseHook(ReleaseHook hook) {
  if (!hook) return;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  for (auto& slot : g_releaseHooks)
    if (slot.load(std::memory_order_relaxed) == hook) return;
  for (auto& slot : g_releaseHooks)
    if (!slot.load(std::memory_order_relaxed)) {
      slot.store(hook, std::memory_order_release);
      return;
    }
}

void KSEngineMemoryViews::Install() {
  KSNativeObject::SetReleaseNotice(OnWrapperReleased);
  SetAttachedCopyNotice(OnAttachedCopy);
}

bool KSEngineMemoryViews::AddView(SObject* engine, KSNativeObject* owner, KSArrayBuffer* buffer, uint32_t tag) {
  if (!engine || !buffer) return false;
  // The wrapper's release must reach the record even in a host that made
  // views before installing the classes.
  Install();
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  auto* record = new (std::nothrow) ViewRecord(buffer, engine, owner, tag);
  if (!record) return false;
  if (!List(record)) {
    delete record;
    return false;
  }
  KSObject::AddRef(buffer);
  record->reference.SetReference(engine);
  return true;
}

KSArrayBuffer* KSEngineMemoryViews::NewView(KSContext* context, SObject* engine, KSNativeObject* owner,
                                            uint8_t* address, uint32_t bytes, uint32_t tag) {
  if (!context || !engine || !address) return nullptr;
  KSClass* cls = context->GetBuiltinClass(kBuiltinArrayBuffer);
  auto* buffer = new KSArrayBuffer(cls);
  if (!buffer) return nullptr;
  buffer->AttachMemory(address, bytes);
  if (!AddView(engine, owner, buffer, tag)) {
    context->ReleaseObject(buffer);
    return nullptr;
  }
  return buffer;
}

uint32_t KSEngineMemoryViews::RevokeViewsOf(SObject* engine) {
  return RevokeListed(Records().byEngine, engine, [](const ViewRecord&) { return true; });
}

uint32_t KSEngineMemoryViews::RevokeViewsOf(SObject* engine, uint32_t tag) {
  return RevokeListed(Records().byEngine, engine, [tag](const ViewRecord& r) { return r.tag == tag; });
}

uint32_t KSEngineMemoryViews::RevokeViewsOfOwner(KSNativeObject* owner) {
  if (!owner) return 0;
  return RevokeListed(Records().byOwner, owner, [](const ViewRecord&) { return true; });
}

uint32_t KSEngineMemoryViews::GetViewCount() { return g_nRecords.load(std::memory_order_acquire); }

}  // namespace Kavren
