// Scene-composer plug-ins: the plain-function interface a plug-in library
// exports, the base class a plug-in is built on, the host side of one
// plug-in (a loaded library or a linked plug-in object) and the dynamic
// plug-in whose entries come from descriptors added at run time.
//
// Rules that hold throughout (x86-64 form of the interface):
// - Every table and entry function is an extern "C" function in the default
//   System V convention; pointers are 8 bytes, the run value is intptr_t
//   and the second function's result int32_t.
// - S3DSCENE_PLUGIN_FUNCTIONS is six function pointers (the dynamic
//   plug-in's own table has the plug-in object as a seventh word);
//   S3DSCENE_PLUGIN_ENTRY is {int32 kind, 4 bytes padding, name, keyword,
//   create, second}, 40 bytes.
// - Libraries are never unloaded; the module handle is only forgotten.
// - The dynamic plug-in's functions act only on handles its own create
//   returned (a handle not in its set is never dereferenced) and on entry
//   pointers that lie on an entry boundary inside its entry array; its
//   create reads the seventh word only of a live dynamic plug-in's table.
// - Nothing here takes a lock: one thread uses an instance at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DCompositionManager;

struct S3DSCENE_PLUGIN_ENTRY;
struct S3DSCENE_PLUGIN_FUNCTIONS;

extern "C" {
using S3DScenePluginCreateFunction = void* (*)(void* hostArgument, const S3DSCENE_PLUGIN_FUNCTIONS* table);
using S3DScenePluginDestroyFunction = void (*)(void* hostArgument, void* handle);
using S3DScenePluginEntriesFunction = const S3DSCENE_PLUGIN_ENTRY* (*)(void* handle, uint32_t* count);
using S3DScenePluginBeginFunction = intptr_t (*)(void* handle, intptr_t parameter);
using S3DScenePluginEndFunction = void (*)(void* handle, intptr_t run);
using S3DScenePluginCallFunction = void (*)(void* handle, intptr_t run, intptr_t parameter);
using S3DScenePluginEntryCreateFunction = void* (*)(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry,
                                                    intptr_t parameter);
using S3DScenePluginEntrySecondFunction = int32_t (*)(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry,
                                                      intptr_t parameter);
// The export "s3dscene_GetPluginEntry" (or its decorated form).
using S3DScenePluginEntryPoint = const S3DSCENE_PLUGIN_FUNCTIONS* (*)();
}

struct S3DSCENE_PLUGIN_FUNCTIONS {
  S3DScenePluginCreateFunction create;
  S3DScenePluginDestroyFunction destroy;
  S3DScenePluginEntriesFunction getEntries;
  S3DScenePluginBeginFunction begin;
  S3DScenePluginEndFunction end;
  S3DScenePluginCallFunction call;
};
static_assert(sizeof(S3DSCENE_PLUGIN_FUNCTIONS) == 6 * sizeof(void*), "six function pointers");

struct S3DSCENE_PLUGIN_ENTRY {
  enum : int32_t { kindItem = 1, kindController = 2, kindProcedure = 3 };
  int32_t kind;
  uint32_t padding;
  const char16_t* name;
  const char16_t* keyword;
  S3DScenePluginEntryCreateFunction create;
  S3DScenePluginEntrySecondFunction second;
};
static_assert(offsetof(S3DSCENE_PLUGIN_ENTRY, kind) == 0 && offsetof(S3DSCENE_PLUGIN_ENTRY, name) == 8 &&
                  offsetof(S3DSCENE_PLUGIN_ENTRY, keyword) == 16 && offsetof(S3DSCENE_PLUGIN_ENTRY, create) == 24 &&
                  offsetof(S3DSCENE_PLUGIN_ENTRY, second) == 32 && sizeof(S3DSCENE_PLUGIN_ENTRY) == 40,
              "the entry layout of plug-in libraries");

// The base of a plug-in class. Its handle (what its create returns) must be
// the base-class object itself for the default entry functions to work.
class S3DSceneComposerPluginBase {
 public:
  // Copies the entries; null entry functions become the defaults.
  S3DSceneComposerPluginBase(const S3DSCENE_PLUGIN_ENTRY* entries, uint32_t count);
  S3DSceneComposerPluginBase(const S3DSceneComposerPluginBase&) = delete;
  S3DSceneComposerPluginBase& operator=(const S3DSceneComposerPluginBase&) = delete;
  virtual ~S3DSceneComposerPluginBase();

  virtual const S3DSCENE_PLUGIN_FUNCTIONS* GetFunctionTable() = 0;
  virtual void SetHost(S3DCompositionManager* host) { m_pHost = host; }
  virtual void ResetHost(void*) { m_pHost = nullptr; }
  virtual const S3DSCENE_PLUGIN_ENTRY* GetEntries(uint32_t* count);
  virtual intptr_t BeginRun(intptr_t) { return 0; }
  virtual void EndRun(intptr_t) {}
  virtual void CallRun(intptr_t, intptr_t) {}
  // By the entry's kind, the host's creator by the entry's keyword.
  virtual void* CreateEntryObject(const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter);
  virtual int32_t RunEntryOperation(const S3DSCENE_PLUGIN_ENTRY*, intptr_t) { return 0; }
  S3DCompositionManager* GetHost() const { return m_pHost; }

  // Table functions for plug-ins built on the base (the handle is the
  // base-class object; null gives no entries, 0, nothing).
  static const S3DSCENE_PLUGIN_ENTRY* ForwardGetEntries(void* handle, uint32_t* count);
  static intptr_t ForwardBegin(void* handle, intptr_t parameter);
  static void ForwardEnd(void* handle, intptr_t run);
  static void ForwardCall(void* handle, intptr_t run, intptr_t parameter);
  static void* DefaultCreate(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter);
  static int32_t DefaultSecond(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter);

 private:
  MSystem::SArray<S3DSCENE_PLUGIN_ENTRY> m_entries;
  S3DCompositionManager* m_pHost = nullptr;
};

// The host side of one plug-in.
class S3DSceneComposerPluginInstance : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DSceneComposerPluginInstance, ZSLObject)
 public:
  // The two exports looked up, in this order.
  static constexpr const char* kDecoratedEntryName = "_s3dscene_GetPluginEntry@0";
  static constexpr const char* kEntryName = "s3dscene_GetPluginEntry";

  S3DSceneComposerPluginInstance() = default;
  S3DSceneComposerPluginInstance(const S3DSceneComposerPluginInstance&) = delete;
  S3DSceneComposerPluginInstance& operator=(const S3DSceneComposerPluginInstance&) = delete;
  ~S3DSceneComposerPluginInstance() override;

  // 0 on success, 1 when nothing loads, no entry is exported or the table
  // is null (a library without the export stays loaded).
  int32_t LoadPluginLibrary(const char16_t* path, void* hostArgument);
  int32_t AttachPlugin(S3DSceneComposerPluginBase* plugin, void* hostArgument);
  void CreatePluginHandle(void* hostArgument);
  int32_t UnloadPlugin();
  const S3DSCENE_PLUGIN_ENTRY* GetPluginEntries(uint32_t* count) const;
  void BeginPluginRun(intptr_t parameter);
  void EndPluginRun();
  void CallPluginRun(intptr_t parameter);
  void* GetHandle() const { return m_pHandle; }
  intptr_t GetRunValue() const { return m_nRunValue; }
  void* GetModule() const { return m_pModule; }
  const S3DSCENE_PLUGIN_FUNCTIONS* GetTable() const { return m_pTable; }

 protected:
  // entries = get entries(handle, &count); no array gives count 0.
  void FetchEntries();

  void* m_pModule = nullptr;
  void* m_pHostArgument = nullptr;
  const S3DSCENE_PLUGIN_FUNCTIONS* m_pTable = nullptr;
  void* m_pHandle = nullptr;
  intptr_t m_nRunValue = 0;
  const S3DSCENE_PLUGIN_ENTRY* m_pEntries = nullptr;
  uint32_t m_nEntryCount = 0;
};

// A plug-in built into the engine, its entries made from descriptors.
class S3DSceneComposerDynamicPlugin : public S3DSceneComposerPluginInstance {
  ZSL_DECLARE_CLASS(S3DSceneComposerDynamicPlugin, S3DSceneComposerPluginInstance)
 public:
  class Descriptor {
   public:
    Descriptor(int32_t kind, const char16_t* name, const char16_t* keyword);
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    virtual ~Descriptor();
    virtual void* CreateObject(const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) = 0;
    virtual int32_t RunOperation(const S3DSCENE_PLUGIN_ENTRY*, intptr_t) { return 0; }
    int32_t GetKind() const { return m_nKind; }
    const MSystem::SString& GetName() const { return m_strName; }
    const MSystem::SString& GetKeyword() const { return m_strKeyword; }

   private:
    friend class S3DSceneComposerDynamicPlugin;
    S3DSceneComposerDynamicPlugin* m_pOwner = nullptr;  // the plug-in that owns it
    int32_t m_nKind;
    MSystem::SString m_strName;
    MSystem::SString m_strKeyword;
  };
  // The own table: the six functions, then the plug-in object.
  struct Table {
    S3DSCENE_PLUGIN_FUNCTIONS functions;
    S3DSceneComposerDynamicPlugin* plugin;
  };

  S3DSceneComposerDynamicPlugin();
  ~S3DSceneComposerDynamicPlugin() override;

  // True when the plug-in holds the descriptor afterwards: a descriptor it
  // holds already is not added again, and one another plug-in owns is
  // refused (false; each is deleted by its one owner).
  bool AddDescriptor(Descriptor* descriptor);
  uint32_t GetDescriptorCount() const { return m_descriptors.GetLength(); }
  // The descriptor an entry pointer names, or null for a pointer that is
  // not on an entry of this plug-in's array.
  Descriptor* DescriptorOfEntry(const S3DSCENE_PLUGIN_ENTRY* entry) const;
  // Whether a handle is one a dynamic plug-in's create returned and that
  // has not been destroyed.
  static bool IsLiveHandle(const void* handle);

  virtual intptr_t CreatePluginContext(void*) { return 0; }
  virtual void DestroyPluginContext(void*, intptr_t) {}
  virtual intptr_t BeginContextRun(intptr_t, intptr_t) { return 0; }
  virtual void EndContextRun(intptr_t, intptr_t) {}
  virtual void CallContextRun(intptr_t, intptr_t, intptr_t) {}

 private:
  MSystem::SObjectArray<Descriptor> m_descriptors;
  MSystem::SArray<S3DSCENE_PLUGIN_ENTRY> m_entries;
  Table m_table;
};

// Sets this layer's plug-in hooks into the composition manager (the
// manager's own plug-in, its descriptors and its runs): make gives a
// dynamic plug-in whose handle is made with the manager as host argument;
// addDescriptor takes a S3DSceneComposerDynamicPlugin::Descriptor* (it
// becomes the plug-in's on 0; null answers 1 and stays the caller's);
// start, event and end are the plug-in's begin, call and end runs, for
// plug-ins with a handle only. Called by RegisterSceneItemTypes.
void InstallScenePluginHooks();

}  // namespace MirelGL
