// The module cache: keys, loading, the idle list and module handles.
#include "common/dravin/dgl_module_manager.h"

#include <thread>

#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_url_opener.h"

namespace DravinGL {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(DGLModuleManager, "DravinGL::DGLModuleManager")

namespace {
constexpr const char16_t* kModuleExtension = u".xmldgl";

// A name whose file name has no extension and does not end with '.'.
bool TakesModuleExtension(const SString& fileName, const char16_t* name) {
  const int32_t dot = [&] {
    int32_t last = -1;
    for (int32_t at = fileName.Find(u'.'); at >= 0; at = fileName.Find(u'.', static_cast<uint32_t>(at) + 1)) last = at;
    return last;
  }();
  const bool hasExtension = dot >= 0 && static_cast<uint32_t>(dot) + 1 < fileName.GetTextLength();
  const SString whole(name);
  return !hasExtension && whole.GetCharFromEnd(0) != u'.';
}
}  // namespace

SString DGLModuleManager::ModuleKeyOf(const char16_t* name) {
  const SString whole(name ? name : u"");
  SString key(whole.GetFileNamePointer(u'/'));
  key.MakeLower();
  if (TakesModuleExtension(key, whole.GetString())) key += kModuleExtension;
  return key;
}

bool DGLModuleManager::IsAcceptableSavedName(const char16_t* name) {
  if (!name || !*name || *name == u'\\' || *name == u'/') return false;
  const char16_t* step = name;
  for (const char16_t* p = name;; ++p) {
    if (*p == u':') return false;
    if (*p == 0 || *p == u'\\' || *p == u'/') {
      if (p - step == 2 && step[0] == u'.' && step[1] == u'.') return false;
      if (*p == 0) return true;
      step = p + 1;
    }
  }
}

DGLModuleManager::~DGLModuleManager() {
  WaitForCallers();
  RemoveAllModules();
}

void DGLModuleManager::WaitForCallers() {
  DetachAllReferences();
  while (m_nCallers.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

int32_t DGLModuleManager::TableIndexOf(const DGLModule* module) const {
  for (uint32_t i = 0; i < m_table.GetLength(); ++i)
    if (m_table.GetValueAt(i) == module) return static_cast<int32_t>(i);
  return -1;
}

void DGLModuleManager::RemoveFromIdle(const DGLModule* module) {
  const int32_t i = m_idle.IndexOf(module);
  if (i >= 0) m_idle.RemoveAt(static_cast<uint32_t>(i));
}

DGLModule* DGLModuleManager::TakeOwnModule(const char16_t* key) {
  DGLModule* module = m_table.Find(key);
  if (!module) return nullptr;
  RemoveFromIdle(module);
  module->AddUse();
  return module;
}

DGLModule* DGLModuleManager::FindModule(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return TakeOwnModule(ModuleKeyOf(name).GetString());
}

DGLModule* DGLModuleManager::LoadModule(const char16_t* name) {
  if (DGLModule* module = FindModule(name)) return module;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const SString key = ModuleKeyOf(name);
  // Another thread may have loaded it since the look-up above.
  if (DGLModule* module = TakeOwnModule(key.GetString())) return module;

  SString path(name ? name : u"");
  MSystem::SFileInterface* file = OpenModuleFile(path.GetString());
  if (!file) {
    if (TakesModuleExtension(SString(path.GetFileNamePointer(u'/')), path.GetString())) path += kModuleExtension;
    file = OpenModuleFile(path.GetString());
  }
  if (!file) return nullptr;
  auto* module = new DGLModule;
  if (!module || module->LoadFromFile(file, key.GetString()) != 0) {
    delete module;
    delete file;
    return nullptr;
  }
  module->SetManager(this);
  m_table.Insert(key.GetString(), module);
  delete file;
  return module;
}

DGLModule* DGLModuleManager::LoadModuleFrom(MSystem::SFileInterface* file, const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const SString key = ModuleKeyOf(name);
  auto* module = new DGLModule;
  if (!module || module->LoadFromFile(file, key.GetString()) != 0) {
    delete module;
    return nullptr;
  }
  module->SetManager(this);
  const int32_t at = m_table.FindIndex(key.GetString());
  if (at < 0) {
    m_table.Insert(key.GetString(), module);
    return module;
  }
  DGLModule* old = m_table.GetValueAt(static_cast<uint32_t>(at));
  RemoveFromIdle(old);
  m_table.GetData()[at]->m_pValue = module;
  // A module that threads or handles still use stays alive until its last
  // release; one without uses goes now.
  if (old->GetUseCount() > 0)
    m_retired.Add(old);
  else
    delete old;
  return module;
}

// A module of this manager with more than one use gives one back without
// the lock (a slow load holding it does not stop other threads leaving
// their modules). The last use goes under the lock: a module this manager
// does not hold is neither touched nor counted down (its holder's count
// stays right), and a module with no use left is not counted below 0 (a
// release too many would otherwise leave an idle module at -1, and the next
// taker's use at 0, so that the idle list deleted it under its user).
int32_t DGLModuleManager::ReleaseModule(DGLModule* module) {
  if (!module) return 1;
  if (module->GetManager() == this && module->TryReleaseOneOfSeveralUses()) return 0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const int32_t at = TableIndexOf(module);
  const int32_t retired = at < 0 ? m_retired.IndexOf(module) : -1;
  if (at < 0 && retired < 0) return 1;
  int32_t after = 0;
  if (!module->TryReleaseUse(after)) return 1;
  if (after > 0) return 0;
  if (retired >= 0) {
    m_retired.RemoveAt(static_cast<uint32_t>(retired));
    delete module;
    return 0;
  }
  if (m_idle.IndexOf(module) >= 0) return 0;
  if (m_idle.GetLength() >= kIdleLimit) {
    DGLModule* oldest = m_idle[m_idle.GetLength() - 1];
    m_idle.RemoveAt(m_idle.GetLength() - 1);
    const int32_t oldestAt = TableIndexOf(oldest);
    if (oldestAt >= 0 && oldest->GetUseCount() <= 0) m_table.RemoveAt(static_cast<uint32_t>(oldestAt));
  }
  m_idle.InsertAt(0, module);
  return 0;
}

MSystem::SFileInterface* DGLModuleManager::OpenModuleFile(const char16_t* name) {
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault)
    if (MSystem::SFileInterface* file = settings->OpenFile(name, kOpenFlags)) return file;
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(name, kOpenFlags)) return file;
  return MSystem::SFile::NewOpen(name, kOpenFlags);
}

void DGLModuleManager::RemoveAllModules() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_idle.Clear();
  m_idle.FreeStorage();
  m_table.RemoveAll();
  for (uint32_t i = 0; i < m_retired.GetLength(); ++i) delete m_retired[i];
  m_retired.Clear();
  m_retired.FreeStorage();
}

void DGLModuleManager::PurgeIdleModules() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_idle.GetLength(); ++i) {
    const int32_t at = TableIndexOf(m_idle[i]);
    if (at >= 0) m_table.RemoveAt(static_cast<uint32_t>(at));
  }
  m_idle.Clear();
}

bool DGLModuleManager::HasModule(const DGLModule* module) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return module && (TableIndexOf(module) >= 0 || m_retired.IndexOf(module) >= 0);
}

uint32_t DGLModuleManager::GetModuleCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_table.GetLength();
}

uint32_t DGLModuleManager::GetIdleCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_idle.GetLength();
}

// --- handles

ZSLRuntimeClass DGLModulePtr::m_RuntimeClass = {"DravinGL::DGLModulePtr", &MSystem::SSyncReference::m_RuntimeClass,
                                                nullptr};
const ZSLRuntimeClass* DGLModulePtr::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* DGLModulePtr::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Type questions beyond the handle's own classes go to the module.
bool DGLModulePtr::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || TargetIsKindOf(rc);
}
ZSLObject* DGLModulePtr::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? this : TargetDynamicCast(rc);
}

DGLModulePtr::DGLModulePtr(DGLModule* module, DGLModuleManager* manager) : m_manager(manager) {
  SetReference(module);
}

// One handle may be copied and released by two threads at once. Its use is
// claimed (read and cleared) and copied only under the global lock that
// guards every reference, so it is given back once, and a copy adds its use
// while the source still holds one.
DGLModulePtr::DGLModulePtr(const DGLModulePtr& other) : SSyncReference() {
  MSystem::SCriticalSection::AutoLock hold(MSystem::g_csmutexGlobal);
  SetReference(other.GetTarget());
  m_manager = other.m_manager;
  if (DGLModule* module = GetModule()) module->AddUse();
}

DGLModulePtr& DGLModulePtr::operator=(const DGLModulePtr& other) {
  if (this == &other) return *this;
  Release();
  MSystem::SCriticalSection::AutoLock hold(MSystem::g_csmutexGlobal);
  SSyncReference::operator=(other);
  m_manager = other.m_manager;
  if (DGLModule* module = GetModule()) module->AddUse();
  return *this;
}

DGLModulePtr::~DGLModulePtr() { Release(); }

DGLModule* DGLModulePtr::GetModule() const { return static_cast<DGLModule*>(GetTarget()); }

void DGLModulePtr::Release() {
  DGLModule* module = nullptr;
  DGLModuleManager* manager = nullptr;
  {
    MSystem::SCriticalSection::AutoLock hold(MSystem::g_csmutexGlobal);
    module = GetModule();
    manager = m_manager.Get();
    if (module && manager) manager->EnterCaller();
    ReleaseReference();
    m_manager.ReleaseReference();
  }
  if (!module || !manager) return;
  manager->ReleaseModule(module);
  manager->LeaveCaller();
}

}  // namespace DravinGL
