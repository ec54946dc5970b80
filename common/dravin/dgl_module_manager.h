// DravinGL::DGLModuleManager: the cache of loaded scenario modules, and
// DravinGL::DGLModulePtr, a handle that holds one use of a module.
//
// A module is kept under its key: the file-name part of the requested name
// (after the last '\\' or '/'), ASCII letters lower-cased, with ".xmldgl"
// added when that part has no extension and the name does not end with
// '.', so "Scenes\\Script" and "script.xmldgl" are one module. Rules that
// always hold (under the lock):
//  - the table holds at most one module per key;
//  - the idle list holds modules of the table whose use count is 0, each
//    once, the most recently released first, at most kIdleLimit of them;
//  - a module replaced by LoadModuleFrom while it still has uses leaves
//    the table for the retired list, and its last release deletes it.
// Use counts go up atomically outside the lock (copied handles); a release
// of one of several uses of a module the manager took comes down without
// it, the last use under it; releases give back only uses of modules the
// manager holds and never count below 0.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/dravin/dgl_module.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"

namespace MSystem {
class SFileInterface;
}

namespace DravinGL {

class DGLModuleManager : public MSystem::SObject {
  ZSL_DECLARE_CLASS(DGLModuleManager, MSystem::SObject)
 public:
  static constexpr uint32_t kIdleLimit = 64;
  // Open flags of module files: read, share read.
  static constexpr uint32_t kOpenFlags = 0x12;

  DGLModuleManager() = default;
  ~DGLModuleManager() override;
  DGLModuleManager(const DGLModuleManager&) = delete;
  DGLModuleManager& operator=(const DGLModuleManager&) = delete;

  // The module of name, cached or loaded; the caller holds one use. Null
  // when no file opens or it is no valid module.
  virtual DGLModule* LoadModule(const char16_t* name);
  // A module read from an open file (kept and closed by the caller) under
  // the key of name, replacing a module of that key; one use for the caller.
  virtual DGLModule* LoadModuleFrom(MSystem::SFileInterface* file, const char16_t* name);
  // The cached module of name with one use added, or null.
  virtual DGLModule* FindModule(const char16_t* name);
  // Gives one use back; 0, or 1 (nothing changed) when this manager does
  // not hold the module or the module has no use left.
  virtual int32_t ReleaseModule(DGLModule* module);
  // A module file opened for reading (the caller deletes it), or null: the
  // settings object, the global URL opener, then the plain file.
  virtual MSystem::SFileInterface* OpenModuleFile(const char16_t* name);

  void RemoveAllModules();
  void PurgeIdleModules();
  // Whether this manager holds the module (in its table, or retired and
  // still in use).
  bool HasModule(const DGLModule* module);

  uint32_t GetModuleCount();
  uint32_t GetIdleCount();

  // A caller that found this manager through a reference (a sub-manager's
  // walk over its links, a handle giving its use back) counts itself in,
  // under the global lock that guards every reference, while it calls the
  // manager; the manager's destruction waits for it to leave.
  void EnterCaller() { m_nCallers.fetch_add(1, std::memory_order_acq_rel); }
  void LeaveCaller() { m_nCallers.fetch_sub(1, std::memory_order_acq_rel); }

  // The key of a requested name (see the top of the file).
  static MSystem::SString ModuleKeyOf(const char16_t* name);
  // Whether a module name read from saved state may be loaded: not empty,
  // no ':' (URL schemes and drive letters), not starting with a separator
  // and no ".." folder step.
  static bool IsAcceptableSavedName(const char16_t* name);

 protected:
  // First thing of every destructor: clears every reference to the manager,
  // so no walk or handle finds it any more, then waits until the callers
  // that found it have left it.
  void WaitForCallers();

  MSystem::SCriticalSection m_lock;

 private:
  // Under the lock: the table's module of key with one use added.
  DGLModule* TakeOwnModule(const char16_t* key);
  int32_t TableIndexOf(const DGLModule* module) const;
  void RemoveFromIdle(const DGLModule* module);

  MSystem::SStrSortObjectArray<DGLModule> m_table;
  MSystem::SPointerArray<DGLModule> m_idle;
  MSystem::SPointerArray<DGLModule> m_retired;
  std::atomic<int32_t> m_nCallers{0};
};

class DGLModulePtr : public MSystem::SSyncReference {
  ZSL_DECLARE_CLASS(DGLModulePtr, MSystem::SSyncReference)
 public:
  DGLModulePtr() = default;
  // Takes over one use the caller already holds.
  DGLModulePtr(DGLModule* module, DGLModuleManager* manager);
  DGLModulePtr(const DGLModulePtr& other);
  DGLModulePtr& operator=(const DGLModulePtr& other);
  ~DGLModulePtr() override;

  // Gives the use back to the manager now and refers to nothing.
  void Release();
  DGLModule* GetModule() const;
  DGLModuleManager* GetManager() const { return m_manager.Get(); }

 private:
  MSystem::SSmartReference<DGLModuleManager> m_manager;
};

}  // namespace DravinGL
