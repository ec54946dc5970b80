// Scene-composer plug-ins (see the header).
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"

#include <mutex>
#include <set>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "platform/shared_object.h"

namespace MirelGL {

// Carries calls between a composition manager and its plug-ins through tables of plain function
// pointers. A host-side instance obtains a table from a shared library or a linked object, has it
// create a handle, reads the entries and then passes begin, call and end through to it. The
// dynamic plug-in is host and plug-in at once: its own table leads to the Dynamic functions below,
// which turn a handle back into an object and call its virtual methods. Those functions share two
// process-wide sets, live handles and live tables, behind one mutex. Handles must be created
// before a run begins and destroyed before their plug-in's table goes away.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposerPluginInstance, "MirelGL::S3DSceneComposerPluginInstance")
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposerDynamicPlugin, "MirelGL::S3DSceneComposerDynamicPlugin")

namespace {

using Base = S3DSceneComposerPluginBase;
using Dynamic = S3DSceneComposerDynamicPlugin;

// The handle of the dynamic plug-in: the plug-in and its context.
struct DynamicHandle {
  Dynamic* plugin;
  intptr_t context;
};

// Every live handle a dynamic plug-in's create returned.
std::mutex& HandleLock() {
  // This one mutex guards both sets below. As function-local statics, the mutex and the sets are
  // built on first use, so a dynamic plug-in constructed during static initialization finds them
  // ready.
  static std::mutex lock;
  return lock;
}
std::set<const void*>& LiveHandles() {
  static std::set<const void*> handles;
  return handles;
}
// The tables of live dynamic plug-ins: only these have the seventh word.
std::set<const void*>& LiveTables() {
  static std::set<const void*> tables;
  return tables;
}

// Looks the address up before the cast result is used, so a stale or foreign pointer yields null
// without being read. The lock covers only the lookup: a handle must not be destroyed while
// another call is still using it.
DynamicHandle* CheckedHandle(void* handle) {
  return Dynamic::IsLiveHandle(handle) ? static_cast<DynamicHandle*>(handle) : nullptr;
}

extern "C" {

void* DynamicCreate(void* hostArgument, const S3DSCENE_PLUGIN_FUNCTIONS* table) {
  // Another table has no seventh word to read.
  Dynamic* plugin = nullptr;
  {
    std::lock_guard<std::mutex> hold(HandleLock());
    // The functions are the first member of Table, so a registered address is also the address of
    // the whole Table and the cast reaches the plugin word behind them.
    if (table && LiveTables().count(table)) plugin = reinterpret_cast<const Dynamic::Table*>(table)->plugin;
  }
  if (!plugin) return nullptr;
  // The virtual call runs outside the lock because std::mutex is not recursive: an override that
  // asks IsLiveHandle would otherwise block on its own thread.
  auto* handle = new DynamicHandle{plugin, plugin->CreatePluginContext(hostArgument)};
  std::lock_guard<std::mutex> hold(HandleLock());
  LiveHandles().insert(handle);
  return handle;
}

void DynamicDestroy(void* hostArgument, void* handle) {
  DynamicHandle* h = CheckedHandle(handle);
  if (!h) return;
  {
    std::lock_guard<std::mutex> hold(HandleLock());
    // The handle leaves the set before its context is destroyed, so a second destroy, even one
    // made from inside DestroyPluginContext, finds no live handle and returns.
    LiveHandles().erase(h);
  }
  h->plugin->DestroyPluginContext(hostArgument, h->context);
  delete h;
}

const S3DSCENE_PLUGIN_ENTRY* DynamicGetEntries(void* handle, uint32_t* count) {
  DynamicHandle* h = CheckedHandle(handle);
  if (!h) {
    if (count) *count = 0;
    return nullptr;
  }
  return h->plugin->GetPluginEntries(count);
}

intptr_t DynamicBegin(void* handle, intptr_t parameter) {
  DynamicHandle* h = CheckedHandle(handle);
  return h ? h->plugin->BeginContextRun(h->context, parameter) : 0;
}

void DynamicEnd(void* handle, intptr_t run) {
  if (DynamicHandle* h = CheckedHandle(handle)) h->plugin->EndContextRun(h->context, run);
}

void DynamicCall(void* handle, intptr_t run, intptr_t parameter) {
  if (DynamicHandle* h = CheckedHandle(handle)) h->plugin->CallContextRun(h->context, run, parameter);
}

void* DynamicEntryCreate(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  DynamicHandle* h = CheckedHandle(handle);
  // Both the handle and the entry must resolve. The entry is looked up in the array of the plug-in
  // behind the handle, so an entry of another plug-in creates nothing.
  Dynamic::Descriptor* d = h ? h->plugin->DescriptorOfEntry(entry) : nullptr;
  return d ? d->CreateObject(entry, parameter) : nullptr;
}

int32_t DynamicEntrySecond(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  DynamicHandle* h = CheckedHandle(handle);
  Dynamic::Descriptor* d = h ? h->plugin->DescriptorOfEntry(entry) : nullptr;
  return d ? d->RunOperation(entry, parameter) : 0;
}

// An entry stores pointers to extern "C" functions, and a static member function cannot have C
// linkage, so this wrapper and the next stand in for the base's defaults.
void* BaseDefaultCreate(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return Base::DefaultCreate(handle, entry, parameter);
}

int32_t BaseDefaultSecond(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return Base::DefaultSecond(handle, entry, parameter);
}

}  // extern "C"

}  // namespace

// ---- plug-in base

S3DSceneComposerPluginBase::S3DSceneComposerPluginBase(const S3DSCENE_PLUGIN_ENTRY* entries, uint32_t count) {
  if (!entries) count = 0;
  m_entries.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Only the struct is copied: name and keyword still point at the caller's text, which must
    // outlive this plug-in.
    S3DSCENE_PLUGIN_ENTRY e = entries[i];
    if (!e.create) e.create = &BaseDefaultCreate;
    if (!e.second) e.second = &BaseDefaultSecond;
    m_entries[i] = e;
  }
}

S3DSceneComposerPluginBase::~S3DSceneComposerPluginBase() = default;

const S3DSCENE_PLUGIN_ENTRY* S3DSceneComposerPluginBase::GetEntries(uint32_t* count) {
  if (count) *count = m_entries.GetLength();
  return m_entries.GetData();
}

// Needs SetHost first; without a host the answer is null. With kind 2 and keyword "canvas_text",
// for example, the host's CreateController is asked for "canvas_text". The result is an untyped
// pointer, so the caller must tell from entry->kind what it received.
void* S3DSceneComposerPluginBase::CreateEntryObject(const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t) {
  if (!entry || !m_pHost) return nullptr;
  switch (entry->kind) {
    case S3DSCENE_PLUGIN_ENTRY::kindItem: return m_pHost->CreateItem(entry->keyword);
    case S3DSCENE_PLUGIN_ENTRY::kindController: return m_pHost->CreateController(entry->keyword);
    case S3DSCENE_PLUGIN_ENTRY::kindProcedure: return m_pHost->CreateResourceProcedure(entry->keyword);
    default: return nullptr;
  }
}

const S3DSCENE_PLUGIN_ENTRY* Base::ForwardGetEntries(void* handle, uint32_t* count) {
  if (!handle) {
    if (count) *count = 0;
    return nullptr;
  }
  // A cast from void* adjusts no address. A plug-in class with several bases must therefore
  // convert its pointer to this base before giving it out as the handle.
  return static_cast<Base*>(handle)->GetEntries(count);
}
intptr_t Base::ForwardBegin(void* handle, intptr_t parameter) {
  return handle ? static_cast<Base*>(handle)->BeginRun(parameter) : 0;
}
void Base::ForwardEnd(void* handle, intptr_t run) {
  if (handle) static_cast<Base*>(handle)->EndRun(run);
}
void Base::ForwardCall(void* handle, intptr_t run, intptr_t parameter) {
  if (handle) static_cast<Base*>(handle)->CallRun(run, parameter);
}
void* Base::DefaultCreate(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return handle ? static_cast<Base*>(handle)->CreateEntryObject(entry, parameter) : nullptr;
}
int32_t Base::DefaultSecond(void* handle, const S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return handle ? static_cast<Base*>(handle)->RunEntryOperation(entry, parameter) : 0;
}

// ---- plug-in instance

S3DSceneComposerPluginInstance::~S3DSceneComposerPluginInstance() { UnloadPlugin(); }

// A failed load can leave partial state. The module is recorded before the exports are searched,
// so GetModule may be non-null after a result of 1. A result of 0 means a table was obtained; the
// handle can still be null if the plug-in's create gave none.
int32_t S3DSceneComposerPluginInstance::LoadPluginLibrary(const char16_t* path, void* hostArgument) {
  UnloadPlugin();
  const MSystem::SString wide(path ? path : u"");
  MSystem::SArray<unsigned char> ansi;
  wide.ToMultiByte(ansi);
  // The converted bytes are read as a C string from here on, so they need a terminator.
  ansi.Add(0);
  // A name the code page cannot hold loads nothing: its characters would
  // become '?', which names another file here (not a file name on the
  // platform whose behaviour this follows).
  const char* bytes = reinterpret_cast<const char*>(ansi.GetData());
  if (MSystem::SString(bytes) != wide) return 1;
  void* module = platform::LoadSharedObject(bytes);
  if (!module) return 1;
  m_pModule = module;
  void* entry = platform::FindSharedObjectSymbol(module, kDecoratedEntryName);
  if (!entry) entry = platform::FindSharedObjectSymbol(module, kEntryName);
  if (!entry) return 1;
  const S3DSCENE_PLUGIN_FUNCTIONS* table = reinterpret_cast<S3DScenePluginEntryPoint>(entry)();
  m_pTable = table;
  if (!table) return 1;
  CreatePluginHandle(hostArgument);
  FetchEntries();
  return 0;
}

// A plug-in that gives no entry array has no entries, whatever count it
// wrote.
void S3DSceneComposerPluginInstance::FetchEntries() {
  m_nEntryCount = 0;
  // The handle is passed even when it is null, so a plug-in's getEntries has to cope with that;
  // ForwardGetEntries and DynamicGetEntries answer with no entries.
  m_pEntries = m_pTable && m_pTable->getEntries ? m_pTable->getEntries(m_pHandle, &m_nEntryCount) : nullptr;
  if (!m_pEntries) m_nEntryCount = 0;
}

// Swaps in a linked plug-in object. The old handle is destroyed through the old table, so this
// must happen before m_pTable is replaced. A null plugin detaches: table, handle and entries all
// become null and the result is still 0.
int32_t S3DSceneComposerPluginInstance::AttachPlugin(S3DSceneComposerPluginBase* plugin, void* hostArgument) {
  if (m_pHandle) {
    m_pModule = nullptr;
    if (m_pTable && m_pTable->destroy) m_pTable->destroy(m_pHostArgument, m_pHandle);
    m_pHandle = nullptr;
  }
  m_pTable = plugin ? plugin->GetFunctionTable() : nullptr;
  CreatePluginHandle(hostArgument);
  FetchEntries();
  return 0;
}

// Overwrites m_pHandle without destroying an earlier handle, so callers release that one first.
// The host argument is kept because destroy must receive the same value later.
void S3DSceneComposerPluginInstance::CreatePluginHandle(void* hostArgument) {
  m_pHostArgument = hostArgument;
  m_pHandle = m_pTable && m_pTable->create ? m_pTable->create(hostArgument, m_pTable) : nullptr;
}

// A repeated call finds a null handle and destroys nothing, which lets both a derived destructor
// and the base destructor call it.
int32_t S3DSceneComposerPluginInstance::UnloadPlugin() {
  m_pModule = nullptr;  // libraries stay in the process
  if (m_pHandle) {
    if (m_pTable && m_pTable->destroy) m_pTable->destroy(m_pHostArgument, m_pHandle);
    m_pHandle = nullptr;
  }
  return 0;
}

const S3DSCENE_PLUGIN_ENTRY* S3DSceneComposerPluginInstance::GetPluginEntries(uint32_t* count) const {
  if (count) *count = m_nEntryCount;
  return m_pEntries;
}

void S3DSceneComposerPluginInstance::BeginPluginRun(intptr_t parameter) {
  // An instance remembers one run value, which later calls and the end pass back. A second begin
  // before the end replaces it.
  if (m_pHandle && m_pTable && m_pTable->begin) m_nRunValue = m_pTable->begin(m_pHandle, parameter);
}

void S3DSceneComposerPluginInstance::EndPluginRun() {
  if (!m_pHandle) return;
  if (m_pTable && m_pTable->end) m_pTable->end(m_pHandle, m_nRunValue);
  m_nRunValue = 0;
}

void S3DSceneComposerPluginInstance::CallPluginRun(intptr_t parameter) {
  if (m_pHandle && m_pTable && m_pTable->call) m_pTable->call(m_pHandle, m_nRunValue, parameter);
}

// ---- dynamic plug-in

S3DSceneComposerDynamicPlugin::Descriptor::Descriptor(int32_t kind, const char16_t* name, const char16_t* keyword)
    : m_nKind(kind), m_strName(name ? name : u""), m_strKeyword(keyword ? keyword : u"") {}

S3DSceneComposerDynamicPlugin::Descriptor::~Descriptor() = default;

S3DSceneComposerDynamicPlugin::S3DSceneComposerDynamicPlugin() {
  m_table.functions = S3DSCENE_PLUGIN_FUNCTIONS{&DynamicCreate, &DynamicDestroy, &DynamicGetEntries,
                                                &DynamicBegin,  &DynamicEnd,     &DynamicCall};
  // This word lets DynamicCreate find the object from the table pointer alone. It is set before
  // the table is registered as live.
  m_table.plugin = this;
  m_pTable = &m_table.functions;
  std::lock_guard<std::mutex> hold(HandleLock());
  LiveTables().insert(&m_table.functions);
}

S3DSceneComposerDynamicPlugin::~S3DSceneComposerDynamicPlugin() {
  // Must come first. It destroys the plug-in's own handle with the host argument it was created
  // with, while m_table still exists; the base destructor runs after that member is gone. The
  // sweep below passes null as host argument instead.
  UnloadPlugin();
  // Handles others made through this plug-in's table go with it: kept, they
  // would lead the table's functions to a deleted plug-in.
  std::vector<DynamicHandle*> orphans;
  {
    std::lock_guard<std::mutex> hold(HandleLock());
    LiveTables().erase(&m_table.functions);
    for (auto it = LiveHandles().begin(); it != LiveHandles().end();) {
      auto* h = static_cast<DynamicHandle*>(const_cast<void*>(*it));
      if (h->plugin == this) {
        orphans.push_back(h);
        it = LiveHandles().erase(it);
      } else {
        ++it;
      }
    }
  }
  // The contexts are destroyed after the lock is released, since DestroyPluginContext is virtual
  // and may come back to IsLiveHandle.
  for (DynamicHandle* h : orphans) {
    DestroyPluginContext(nullptr, h->context);
    delete h;
  }
  // The entries borrow their name and keyword text from the descriptors, so the published pointer
  // and count are cleared along with them.
  m_descriptors.RemoveAll();
  m_pEntries = nullptr;
  m_nEntryCount = 0;
}

bool S3DSceneComposerDynamicPlugin::IsLiveHandle(const void* handle) {
  if (!handle) return false;
  std::lock_guard<std::mutex> hold(HandleLock());
  return LiveHandles().count(handle) != 0;
}

bool S3DSceneComposerDynamicPlugin::AddDescriptor(Descriptor* descriptor) {
  // A descriptor has one owner: a second addition, here or to another
  // plug-in, would delete it twice.
  if (!descriptor) return false;
  if (descriptor->m_pOwner) return descriptor->m_pOwner == this;
  descriptor->m_pOwner = this;
  // The two arrays grow together: entry i always belongs to descriptor i, and DescriptorOfEntry
  // relies on that.
  m_descriptors.Add(descriptor);
  m_entries.Add(S3DSCENE_PLUGIN_ENTRY{descriptor->GetKind(), 0, descriptor->GetName().GetString(),
                                      descriptor->GetKeyword().GetString(), &DynamicEntryCreate,
                                      &DynamicEntrySecond});
  // Adding can move the array, so the published pointer is taken again each time. Entry pointers
  // fetched before an addition should be fetched anew.
  m_pEntries = m_entries.GetData();
  m_nEntryCount = m_entries.GetLength();
  return true;
}

// The pointer is compared as an address: one before the array, past its
// end or between two entries names no descriptor.
S3DSceneComposerDynamicPlugin::Descriptor* S3DSceneComposerDynamicPlugin::DescriptorOfEntry(
    const S3DSCENE_PLUGIN_ENTRY* entry) const {
  const uintptr_t first = reinterpret_cast<uintptr_t>(m_entries.GetData());
  const uintptr_t at = reinterpret_cast<uintptr_t>(entry);
  if (!entry || !first || at < first) return nullptr;
  const uintptr_t offset = at - first;
  // Entries are 40 bytes: an offset of 80 gives index 2, while an offset of 60 leaves a remainder
  // of 20 and is refused.
  if (offset % sizeof(S3DSCENE_PLUGIN_ENTRY) != 0) return nullptr;
  const uintptr_t index = offset / sizeof(S3DSCENE_PLUGIN_ENTRY);
  if (index >= m_entries.GetLength() || index >= m_descriptors.GetLength()) return nullptr;
  return m_descriptors.GetAt(uint32_t(index));
}

// ---- the composition manager's hooks

namespace {

Dynamic* MakeManagerPlugin(S3DCompositionManager* manager) {
  auto* plugin = new Dynamic();
  // Without a handle the start hook would answer null. Entries need no fetch here, because
  // AddDescriptor publishes them itself.
  plugin->CreatePluginHandle(manager);
  return plugin;
}

void ReleaseManagerPlugin(Dynamic* plugin) { delete plugin; }

int32_t AddManagerDescriptor(Dynamic* plugin, const void* descriptor) {
  if (!plugin || !descriptor) return 1;
  // 1 leaves the descriptor with its owner: another manager's plug-in.
  return plugin->AddDescriptor(static_cast<Dynamic::Descriptor*>(const_cast<void*>(descriptor))) ? 0 : 1;
}

// The scene's start is the plug-in's begin run with the context block as
// parameter; the plug-in's handle marks it started.
void* StartManagerPlugin(Dynamic* plugin, const void* context) {
  if (!plugin || !plugin->GetHandle()) return nullptr;
  plugin->BeginPluginRun(reinterpret_cast<intptr_t>(context));
  // The handle serves as the scene's token: the event and end hooks ignore a token that differs
  // from the plug-in's current handle.
  return plugin->GetHandle();
}

void NotifyManagerPlugin(Dynamic* plugin, void* handle, int32_t code) {
  if (plugin && handle && handle == plugin->GetHandle()) plugin->CallPluginRun(code);
}

void EndManagerPlugin(Dynamic* plugin, void* handle) {
  if (plugin && handle && handle == plugin->GetHandle()) plugin->EndPluginRun();
}

const S3DCompositionManager::PluginHooks kManagerHooks = {&MakeManagerPlugin,   &ReleaseManagerPlugin,
                                                          &AddManagerDescriptor, &StartManagerPlugin,
                                                          &NotifyManagerPlugin,  &EndManagerPlugin};

}  // namespace

void InstallScenePluginHooks() { S3DCompositionManager::SetPluginHooks(&kManagerHooks); }

}  // namespace MirelGL
