#include "kavren/natives/ks_engine_memory_views.h"

#include <atomic>
#include <new>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"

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
  ViewRecord(KSArrayBuffer* b, KSNativeObject* o, uint32_t t) : reference(this), buffer(b), owner(o), tag(t) {}
  ViewReference reference;
  KSArrayBuffer* buffer;  // counted
  KSNativeObject* owner;  // not counted: names the wrapper only
  uint32_t tag;
};

// Every registered record; changed under the global section only.
std::vector<ViewRecord*>& Records() {
  static std::vector<ViewRecord*>* records = new std::vector<ViewRecord*>;
  return *records;
}
// The record count read without the lock, so that wrappers that made no
// view pass the release notice at no cost.
std::atomic<uint32_t> g_nRecords{0};

struct GlobalLock {
  MSystem::SCriticalSection::AutoLock lock{MSystem::g_csmutexGlobal};
};

// Takes the record out of the list (the caller holds the lock).
bool Unlist(ViewRecord* record) {
  std::vector<ViewRecord*>& records = Records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i] != record) continue;
    records[i] = records.back();
    records.pop_back();
    g_nRecords.store(static_cast<uint32_t>(records.size()), std::memory_order_release);
    return true;
  }
  return false;
}

// Detaches the memory, then drops the record and its buffer reference.
void Revoke(ViewRecord* record) {
  record->buffer->DetachMemory();
  KSObject::ReleaseWithoutContext(record->buffer);
  delete record;
}

void RevokeRecord(ViewRecord* record) {
  GlobalLock lock;
  if (Unlist(record)) Revoke(record);
}

template <class Match>
uint32_t RevokeMatching(Match match) {
  if (g_nRecords.load(std::memory_order_acquire) == 0) return 0;
  GlobalLock lock;
  std::vector<ViewRecord*> taken;
  std::vector<ViewRecord*>& records = Records();
  for (size_t i = 0; i < records.size();) {
    if (match(*records[i])) {
      taken.push_back(records[i]);
      records[i] = records.back();
      records.pop_back();
    } else {
      ++i;
    }
  }
  g_nRecords.store(static_cast<uint32_t>(records.size()), std::memory_order_release);
  for (ViewRecord* record : taken) Revoke(record);
  return static_cast<uint32_t>(taken.size());
}

void OnWrapperReleased(KSNativeObject* wrapper) { KSEngineMemoryViews::RevokeViewsOfOwner(wrapper); }

}  // namespace

void KSEngineMemoryViews::Install() { KSNativeObject::SetReleaseNotice(OnWrapperReleased); }

bool KSEngineMemoryViews::AddView(SObject* engine, KSNativeObject* owner, KSArrayBuffer* buffer, uint32_t tag) {
  if (!engine || !buffer) return false;
  // The wrapper's release must reach the record even in a host that made
  // views before installing the classes.
  Install();
  GlobalLock lock;
  auto* record = new (std::nothrow) ViewRecord(buffer, owner, tag);
  if (!record) return false;
  try {
    Records().push_back(record);
  } catch (const std::bad_alloc&) {
    delete record;
    return false;
  }
  KSObject::AddRef(buffer);
  record->reference.SetReference(engine);
  g_nRecords.store(static_cast<uint32_t>(Records().size()), std::memory_order_release);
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
  return RevokeMatching([engine](const ViewRecord& r) { return r.reference.GetTarget() == engine; });
}

uint32_t KSEngineMemoryViews::RevokeViewsOf(SObject* engine, uint32_t tag) {
  return RevokeMatching([engine, tag](const ViewRecord& r) { return r.reference.GetTarget() == engine && r.tag == tag; });
}

uint32_t KSEngineMemoryViews::RevokeViewsOfOwner(KSNativeObject* owner) {
  if (!owner) return 0;
  return RevokeMatching([owner](const ViewRecord& r) { return r.owner == owner; });
}

uint32_t KSEngineMemoryViews::GetViewCount() { return g_nRecords.load(std::memory_order_acquire); }

}  // namespace Kavren
