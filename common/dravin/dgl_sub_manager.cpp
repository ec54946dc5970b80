// The composer's module manager: composition-relative files, linked
// managers and the store's creation hooks.
#include "common/dravin/dgl_sub_manager.h"

#include "system/s_scoped_locks.h"

namespace MirelGL {

using DravinGL::DGLModule;
using DravinGL::DGLModuleManager;
using Sub = S3DSceneComposer::DGLSubManager;

ZSLRuntimeClass Sub::m_RuntimeClass = {"MirelGL::S3DSceneComposer::DGLSubManager",
                                       &DGLModuleManager::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* Sub::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Sub::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Sub::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* Sub::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

namespace {

// The sub-managers walking their linked managers on this thread, innermost
// first. Links may form a cycle (two managers linked to each other): a
// manager already walking on this thread is not asked again, so the walk
// ends instead of recursing without end.
struct WalkFrame {
  const DGLModuleManager* manager;
  const WalkFrame* outer;
};
thread_local const WalkFrame* t_walking = nullptr;

bool IsWalkingHere(const DGLModuleManager* manager) {
  for (const WalkFrame* frame = t_walking; frame; frame = frame->outer)
    if (frame->manager == manager) return true;
  return false;
}

class WalkScope {
 public:
  explicit WalkScope(const DGLModuleManager* manager) : m_frame{manager, t_walking} { t_walking = &m_frame; }
  ~WalkScope() { t_walking = m_frame.outer; }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  WalkFrame m_frame;
};

}  // namespace

Sub::~DGLSubManager() {
  WaitForCallers();
  RemoveAllModules();
  m_linked.RemoveAll();
}

S3DSceneComposer* Sub::GetComposer() const {
  return m_pComposer ? m_pComposer : m_pAssets ? m_pAssets->GetComposer() : nullptr;
}

template <class Visit>
void Sub::WalkLinked(Visit visit) {
  const WalkScope scope(this);
  Cursor cursor{0};
  MSystem::SSectionHold lock(m_lock);
  m_cursors.Add(&cursor);
  while (cursor.next < m_linked.GetLength()) {
    // Found and counted in under the global lock: a manager being deleted
    // has cleared its references under that lock first, and waits for the
    // walks counted in before.
    DGLModuleManager* target = nullptr;
    {
      MSystem::SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
      MSystem::SSyncReference* link = m_linked[cursor.next];
      MSystem::SObject* object = link ? link->GetTarget() : nullptr;
      target = object ? static_cast<DGLModuleManager*>(object->DynamicCast(&DGLModuleManager::m_RuntimeClass)) : nullptr;
      if (target && IsWalkingHere(target)) target = nullptr;
      if (target) target->EnterCaller();
    }
    ++cursor.next;
    if (!target) continue;
    const int held = m_lock.UnlockAll();
    const bool stop = visit(target);
    target->LeaveCaller();
    m_lock.Relock(held);
    if (stop) break;
  }
  m_cursors.RemoveAt(static_cast<uint32_t>(m_cursors.IndexOf(&cursor)));
}

DGLModule* Sub::FindModule(const char16_t* name) {
  if (DGLModule* module = DGLModuleManager::FindModule(name)) return module;
  DGLModule* found = nullptr;
  WalkLinked([&](DGLModuleManager* manager) { return (found = manager->FindModule(name)) != nullptr; });
  return found;
}

int32_t Sub::ReleaseModule(DGLModule* module) {
  // A module this manager took (in its table or retired: a live module it
  // took is in one of them) is its own to release, asked without the lock.
  if (module && module->GetManager() == this) return DGLModuleManager::ReleaseModule(module);
  int32_t result = 1;
  WalkLinked([&](DGLModuleManager* manager) {
    if (manager->HasModule(module)) {
      result = manager->ReleaseModule(module);
      return true;
    }
    // A linked sub-manager releases through its own links, as its look-ups
    // find through them; otherwise a use found two links away never came
    // back.
    if (!manager->IsKindOf(&m_RuntimeClass)) return false;
    result = manager->ReleaseModule(module);
    return result == 0;
  });
  return result;
}

DGLModuleManager* Sub::FindHolder(const DGLModule* module) {
  if (HasModule(module)) return this;
  DGLModuleManager* holder = nullptr;
  WalkLinked([&](DGLModuleManager* manager) {
    if (manager->HasModule(module))
      holder = manager;
    else if (manager->IsKindOf(&m_RuntimeClass))
      holder = static_cast<Sub*>(manager)->FindHolder(module);
    return holder != nullptr;
  });
  return holder;
}

MSystem::SFileInterface* Sub::OpenModuleFile(const char16_t* name) {
  if (S3DSceneComposer* composer = GetComposer())
    if (MSystem::SFileInterface* file = composer->OpenAssetFile(name)) return file;
  return DGLModuleManager::OpenModuleFile(name);
}

void Sub::AddLinkedManager(MSystem::SObject* object) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_linked.Add(new MSystem::SSyncReference(object));
}

void Sub::RemoveLinkedManager(DGLModuleManager* manager) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_linked.GetLength(); ++i) {
    MSystem::SObject* target = m_linked[i] ? m_linked[i]->GetTarget() : nullptr;
    if (!target || target->DynamicCast(&DGLModuleManager::m_RuntimeClass) != manager) continue;
    m_linked.RemoveAt(i);
    for (uint32_t k = 0; k < m_cursors.GetLength(); ++k)
      if (m_cursors[k]->next > i) --m_cursors[k]->next;
    return;
  }
}

uint32_t Sub::GetLinkedManagerCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_linked.GetLength();
}

namespace {

Sub* MakeStoreManager(S3DSceneComposer::ResourceAssets* store) {
  auto* manager = new Sub;
  if (manager) manager->SetAssets(store);
  return manager;
}
void ReleaseStoreManager(Sub* manager) { delete manager; }
// The store owns the handle it gets; the handle gives its use back to the
// manager that holds the module (a linked one when it was found there), so
// the use comes back even after that manager is unlinked.
ZSLObject* LoadStoreModule(Sub* manager, const char16_t* path) {
  DGLModule* module = manager->LoadModule(path);
  if (!module) return nullptr;
  DGLModuleManager* holder = manager->FindHolder(module);
  auto* handle = new DravinGL::DGLModulePtr(module, holder ? holder : manager);
  if (!handle) manager->ReleaseModule(module);
  return handle;
}
const S3DSceneComposer::ResourceAssets::SubManagerHooks kStoreHooks{&MakeStoreManager, &ReleaseStoreManager, &LoadStoreModule};

}  // namespace

void Sub::InstallStoreHooks() { ResourceAssets::SetSubManagerHooks(&kStoreHooks); }

}  // namespace MirelGL
