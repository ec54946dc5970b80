// StandardVM: the module table, the machine's own contexts (primary, system
// and pooled), host calls, function lookups, file access for programs, the
// sizes new contexts take, reset and shut-down.
//
// Locks: the processor-wide lock is taken before the machine's lock around
// every change of arrays that running contexts read (attaching and
// detaching modules, making contexts). MSystem::g_mutexGlobal serialises
// the system context; MSystem::g_csmutexGlobal guards the pool.
#include <cstring>
#include <string_view>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/clock.h"
#include "system/s_environment.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "zsl/zsl_result.h"

namespace ZCSMirel2 {

namespace {
// By the object's own class: a reference to a thread answers IsKindOf for
// it, and would be taken for one.
bool IsOwnThread(const Object* object) {
  return object->GetRuntimeClass()->IsDerivedFrom(&ThreadObject::m_RuntimeClass);
}
}  // namespace

using ZCSMirel2Processor::AutoLockAllContexts;
using ZCSMirel2Processor::Context;

namespace {

constexpr uint32_t kDefaultStackSize = 4096;
constexpr uint32_t kDefaultHeapBlockSize = 61440;
constexpr uint32_t kWaitSignalled = 0;
constexpr uint32_t kWaitTimedOut = 4;
constexpr uint32_t kWaitStopped = 2;
constexpr int64_t kMaxStepMs = 10;
constexpr uint32_t kFlagWrite = 4;

constexpr char16_t kNoContext[] = u"実行コンテキストを作成できません";
constexpr char16_t kNoSlot[] = u"モジュールを登録できません";

uint32_t CodeSegment(const ExecutableModule* module) {
  return (kSegmentCode << 24) | (static_cast<uint32_t>(module->m_indexModule) & 0xFFFFFF);
}

void StoreImage(MSystem::SArray<Object*>& images, uint32_t slot, Object* image) {
  if (images.GetLength() <= slot) images.SetLength(slot + 1);
  images[slot] = image;
}

// Names the file itself knows without any opener.
bool IsStandardStream(const char16_t* name) {
  if (!name || !name[0]) return true;
  const std::u16string_view text(name);
  return text == u"<stdout>" || text == u"<stdin>";
}

void ClearImage(MSystem::SArray<Object*>& images, uint32_t slot) {
  if (slot < images.GetLength()) images[slot] = nullptr;
}

}  // namespace

// --- the module table ---

int32_t StandardVM::InsertModule(ExecutableModule* module) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i)
    if (!m_arrayModule[i]) {
      m_arrayModule[i] = module;
      return static_cast<int32_t>(i);
    }
  return static_cast<int32_t>(m_arrayModule.Add(module));
}

int32_t StandardVM::SetModuleAt(int32_t slot, ExecutableModule* module) {
  if (slot < 0 || static_cast<uint32_t>(slot) > ObjectHeap::kIndexMask) return -1;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  if (m_arrayModule.GetLength() <= static_cast<uint32_t>(slot)) m_arrayModule.SetLength(slot + 1);
  m_arrayModule[slot] = module;
  return slot;
}

int32_t StandardVM::IndexOfModule(const ExecutableModule* module) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i)
    if (m_arrayModule[i] == module) return static_cast<int32_t>(i);
  return -1;
}

void StandardVM::RemoveModule(const ExecutableModule* module) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i)
    if (m_arrayModule[i] == module) {
      m_arrayModule[i] = nullptr;
      return;
    }
}

void StandardVM::ClearModuleAt(int32_t slot) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  if (slot >= 0 && static_cast<uint32_t>(slot) < m_arrayModule.GetLength()) m_arrayModule[slot] = nullptr;
}

ExecutableModule* StandardVM::GetModuleAt(int32_t slot) const {
  return slot < 0 ? nullptr : m_arrayModule.GetAt(static_cast<uint32_t>(slot));
}

int32_t StandardVM::AddModule(ExecutableModule* module) {
  // A bound module would be relocated twice and sit in two slots.
  if (!module || module->m_indexModule >= 0) return -1;
  const int32_t slot = InsertModule(module);
  const int32_t at = AttachModuleAt(slot, module);
  if (at < 0) {
    // Another thread bound it meanwhile: the slot reserved here would name
    // the module after its detach.
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    if (static_cast<uint32_t>(slot) < m_arrayModule.GetLength() && m_arrayModule[slot] == module &&
        module->m_indexModule != slot)
      m_arrayModule[slot] = nullptr;
  }
  return at;
}

int32_t StandardVM::AttachModuleAt(int32_t slot, ExecutableModule* module) {
  if (!module || slot < 0 || static_cast<uint32_t>(slot) > ObjectHeap::kIndexMask) return -1;
  // Running contexts read the image arrays and handles without a lock.
  AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  // Relocating a bound module again would map its numbers twice.
  if (module->m_indexModule >= 0) return -1;
  const uint32_t at = static_cast<uint32_t>(slot);
  module->Relocate(at, m_importClass.arrayName, m_importNaked.arrayName);
  m_importClass.arrayFunction.SetLength(m_importClass.arrayName.GetLength());
  m_importNaked.arrayFunction.SetLength(m_importNaked.arrayName.GetLength());
  module->LinkReferences(m_arrayModule);
  StoreImage(m_arrayCodeImage, at, &module->m_imageCode);
  StoreImage(m_arrayGlobalImage, at, &module->m_imageGlobal);
  StoreImage(m_arrayConstImage, at, &module->m_imageConst);
  StoreImage(m_arraySharedImage, at, &module->m_imageShared);
  module->m_imageCode.m_handle = (kSegmentCode << 24) | at;
  module->m_imageGlobal.m_handle = (kSegmentGlobal << 24) | at;
  module->m_imageConst.m_handle = (kSegmentConst << 24) | at;
  module->m_imageShared.m_handle = (kSegmentShared << 24) | at;
  module->m_indexModule = slot;
  OnModuleLoaded(at, module);
  return slot;
}

void StandardVM::DetachModule(ExecutableModule* module) {
  AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
    if (m_arrayModule[i] != module) continue;
    OnModuleUnloaded(i, module);
    m_arrayModule[i] = nullptr;
    ClearImage(m_arrayCodeImage, i);
    ClearImage(m_arrayGlobalImage, i);
    ClearImage(m_arrayConstImage, i);
    ClearImage(m_arraySharedImage, i);
    module->m_imageCode.m_handle = 0;
    module->m_imageGlobal.m_handle = 0;
    module->m_imageConst.m_handle = 0;
    module->m_imageShared.m_handle = 0;
    module->m_indexModule = -1;
    return;
  }
}

const char16_t* StandardVM::InitializeModule(ThreadObject* context, ExecutableModule* module, int32_t slot) {
  if (!module) return nullptr;
  if (module->m_indexModule >= 0) return kNoSlot;
  const int32_t at = slot < 0 ? AddModule(module) : AttachModuleAt(SetModuleAt(slot, module), module);
  // A slot beyond a handle's reach binds nothing: no initialiser may run.
  if (at < 0) return kNoSlot;
  if (!context) return kNoContext;
  for (uint32_t i = 0; i < module->m_arrayInitFunction.GetLength(); ++i) {
    const uint64_t entry = MakeAddress(CodeSegment(module), module->m_arrayInitFunction[i]);
    if (const char16_t* text = context->CallFunction(entry, nullptr, 0)) return text;
  }
  return nullptr;
}

const char16_t* StandardVM::LoadModule(ExecutableModule* module, int32_t slot) {
  ThreadObject* context = LockSystemContext();
  if (!context) return kNoContext;
  const char16_t* text = InitializeModule(context, module, slot);
  UnlockSystemContext(context);
  return text;
}

const char16_t* StandardVM::LoadRunTimeModule(ExecutableModule* module, int32_t slot) {
  if (const char16_t* text = LoadModule(module, slot)) return text;
  CompileRunTimeModule(module);
  return nullptr;
}

uint32_t StandardVM::CompileRunTimeModule(ExecutableModule* module) {
  if (!module) return 1;
  if (Context::IsInInterpreterLoop()) {
    zslTrace("JIT compiling refused inside the interpreter loop\n");
    return 1;
  }
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  if (!environment) return module->CompileNativeCode(0, 0xFFFFFFFF000000FFull);
  if (!environment->IsEnabledMirel2JITCompiler()) return 1;
  return module->CompileNativeCode(environment->IsEnabledMirel2JITBoundary() ? 0 : 1,
                                   environment->GetJITProcessorFeatures());
}

const char16_t* StandardVM::FinalizeModule(ThreadObject* context, ExecutableModule* module) {
  if (!module) return nullptr;
  if (!context) return kNoContext;
  for (uint32_t i = 0; i < module->m_arrayFinalFunction.GetLength(); ++i) {
    const uint64_t entry = MakeAddress(CodeSegment(module), module->m_arrayFinalFunction[i]);
    if (const char16_t* text = context->CallFunction(entry, nullptr, 0)) return text;
  }
  DetachModule(module);
  return nullptr;
}

const char16_t* StandardVM::UnloadModule(ExecutableModule* module) {
  ThreadObject* context = LockSystemContext();
  if (!context) return kNoContext;
  const char16_t* text = FinalizeModule(context, module);
  UnlockSystemContext(context);
  return text;
}

// --- the machine's contexts ---

ThreadObject* StandardVM::MakeContext() {
  ThreadObject* context = NewThreadObject();
  if (!context) return nullptr;
  AutoLockAllContexts world;
  context->Attach(this);
  if (!context->m_handle) {
    // The heap refused it: not attached, not owned by anyone.
    delete context;
    return nullptr;
  }
  return context;
}

ThreadObject* StandardVM::GetPrimaryThread() {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  if (!m_pPrimaryThread) m_pPrimaryThread = MakeContext();
  return m_pPrimaryThread;
}

ThreadObject* StandardVM::LockSystemContext() {
  if (MSystem::g_mutexGlobal) MSystem::g_mutexGlobal->Wait(-1);
  ThreadObject* context;
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    if (!m_pSystemThread) m_pSystemThread = MakeContext();
    context = m_pSystemThread;
  }
  if (!context && MSystem::g_mutexGlobal) MSystem::g_mutexGlobal->Release();
  return context;
}

void StandardVM::UnlockSystemContext(ThreadObject* context) {
  if (context && MSystem::g_mutexGlobal) MSystem::g_mutexGlobal->Release();
}

ThreadObject* StandardVM::AcquireContext() {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    const uint32_t n = m_arrayFreeThread.GetLength();
    if (n) {
      ThreadObject* context = m_arrayFreeThread[n - 1];
      m_arrayFreeThread.SetLength(n - 1);
      return context;
    }
  }
  return MakeContext();
}

void StandardVM::ReleaseContext(ThreadObject* context) {
  if (!context) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_arrayFreeThread.Add(context);
}

// --- host calls ---

uint64_t StandardVM::CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count) {
  ThreadObject* context = LockSystemContext();
  if (!context) {
    zslTrace("no context to call %08X:%08X\n", SegmentOf(entry), OffsetOf(entry));
    return 0;
  }
  // The context has reported an exception of the call already.
  const char16_t* text = context->CallFunction(entry, arguments, count);
  const uint64_t result = text ? 0 : context->m_registers[ZCSMirel2Processor::REG_ACC];
  UnlockSystemContext(context);
  return result;
}

uint64_t StandardVM::CallFunctionPooled(uint64_t entry, const uint64_t* arguments, uint32_t count) {
  ++m_countPooledCalls;
  ThreadObject* context = AcquireContext();
  if (!context) {
    --m_countPooledCalls;
    zslTrace("no context to call %08X:%08X\n", SegmentOf(entry), OffsetOf(entry));
    return 0;
  }
  const char16_t* text = context->CallFunction(entry, arguments, count);
  const uint64_t result = text ? 0 : context->m_registers[ZCSMirel2Processor::REG_ACC];
  ReleaseContext(context);
  --m_countPooledCalls;
  return result;
}

uint64_t StandardVM::FindVirtualEntry(uint64_t object, uint32_t index) {
  const void* self = TranslateAddress(OffsetOf(object), SegmentOf(object), 8);
  if (!self) {
    zslTrace("invalid object %08X:%08X to call virtual #%d\n", SegmentOf(object), OffsetOf(object), index);
    return 0;
  }
  uint64_t table;
  std::memcpy(&table, self, 8);
  const uint64_t at = table + 8 * uint64_t{index};
  const void* slot = TranslateAddress(OffsetOf(at), SegmentOf(at), 8);
  if (!slot) {
    zslTrace("invalid index %08X:%08X to call virtual #%d\n", SegmentOf(object), OffsetOf(object), index);
    return 0;
  }
  uint64_t entry;
  std::memcpy(&entry, slot, 8);
  return entry;
}

uint64_t StandardVM::CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments, uint32_t count) {
  const uint64_t entry = FindVirtualEntry(object, index);
  return entry ? CallFunction(entry, arguments, count) : 0;
}

uint64_t StandardVM::CallVirtualPooled(uint64_t object, uint32_t index, const uint64_t* arguments,
                                       uint32_t count) {
  const uint64_t entry = FindVirtualEntry(object, index);
  return entry ? CallFunctionPooled(entry, arguments, count) : 0;
}

uint32_t StandardVM::WaitForContext(Context* context, MSystem::SSynchronismInterface* wait, int64_t timeoutMs) {
  const uint64_t start = MSystem::GetMillisecondTicks();
  while (context->m_runState == ZCSMirel2Processor::RUN_STATE_RUNNING) {
    if (timeoutMs == -1) {
      if (wait) {
        if (wait->Wait(kMaxStepMs) == 0) return kWaitSignalled;
      } else {
        platform::Sleep(kMaxStepMs);
      }
      continue;
    }
    int64_t step = static_cast<int64_t>(MSystem::GetMillisecondTicks() - start);
    if (step < 1) step = 1;
    if (step > kMaxStepMs) step = kMaxStepMs;
    if (wait) {
      if (wait->Wait(step) == 0) return kWaitSignalled;
    } else {
      platform::Sleep(static_cast<uint32_t>(step));
    }
    if (MSystem::GetMillisecondTicks() - start >= static_cast<uint64_t>(timeoutMs)) return kWaitTimedOut;
  }
  return kWaitStopped;
}

uint32_t StandardVM::ClearInterrupt(Context* context, uint32_t flags) {
  if (context) context->ClearStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
  return VirtualMachine::ClearInterrupt(context, flags);
}

// --- lookups ---

uint64_t StandardVM::FindFunction(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
    ExecutableModule* module = m_arrayModule[i];
    if (!module) continue;
    if (const ExecutableModule::FUNCTION_INFO* info = module->m_tableFunction.FindValue(name))
      return MakeAddress(CodeSegment(module), info->offsetCode);
  }
  return 0;
}

uint32_t StandardVM::FindFunctionInfo(FUNCTION_LOCATION& result, uint32_t offset, uint32_t codeSegment) {
  MSystem::SCriticalSection::AutoLock lock(&GetLock());
  for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
    ExecutableModule* module = m_arrayModule[i];
    if (!module || module->m_imageCode.m_handle != codeSegment) continue;
    const ExecutableModule::FUNCTION_INFO* info = nullptr;
    result.module = module;
    result.name = module->FindFunctionByOffset(offset, &info);
    result.function = info;
    return result.name ? 0 : 1;
  }
  return 1;
}

// --- sizes ---

uint32_t StandardVM::GetStackSize() {
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    if (const ExecutableModule* module = m_arrayModule.GetAt(0))
      if (module->m_header.sizeStack) return module->m_header.sizeStack;
  }
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  return environment ? environment->GetInitialStackSize() : kDefaultStackSize;
}

uint32_t StandardVM::GetHeapBlockSize() {
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    if (const ExecutableModule* module = m_arrayModule.GetAt(0))
      if (module->m_header.sizeHeapBlock) return module->m_header.sizeHeapBlock;
  }
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  return environment ? environment->GetHeapSize() : kDefaultHeapBlockSize;
}

// --- files ---

MSystem::SFileInterface* StandardVM::OpenFile(const char16_t* name, uint32_t flags) {
  if (IsStandardStream(name)) {
    auto* file = new MSystem::SFile;
    if (!file) return nullptr;
    if (file->Open(name, flags) != 0) {
      delete file;
      return nullptr;
    }
    return file;
  }
  if (!(flags & kFlagWrite)) {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
      ExecutableModule* module = m_arrayModule[i];
      if (!module || !module->m_pFileOpener) continue;
      if (MSystem::SFileInterface* file = module->m_pFileOpener->OpenFile(name, flags)) return file;
    }
  }
  MSystem::SEnvironmentInterface* environment = GetEnvironment();
  if (!environment) return MSystem::OpenFile(name, flags);
  // An environment machine is its own environment: its own part directly,
  // not the override that comes back here.
  ZSLObject* own = DynamicCast(&MSystem::SEnvironment::m_RuntimeClass);
  if (own && own == static_cast<ZSLObject*>(environment))
    return static_cast<MSystem::SEnvironment*>(environment)->MSystem::SEnvironment::OpenFile(name, flags);
  return environment->OpenFile(name, flags);
}

bool StandardVM::CanOpenFile(const char16_t* name) {
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
      ExecutableModule* module = m_arrayModule[i];
      if (module && module->m_pFileOpener && module->m_pFileOpener->IsExistingFile(name)) return true;
    }
  }
  return VirtualMachine::CanOpenFile(name);
}

// --- reset and shut-down ---

void StandardVM::Reset() {
  ReleaseAllObjects();
  GetPrimaryThread();
  UnlockSystemContext(LockSystemContext());
}

void StandardVM::Shutdown() {
  // Pooled host calls under way run contexts that are about to be freed:
  // end their runs and wait until they have given their contexts back.
  while (m_countPooledCalls.load()) {
    {
      MSystem::SCriticalSection::AutoLock lock(&GetLock());
      ObjectHeap& heap = m_heapContext;
      for (uint32_t i = 0; i < heap.GetLength(); ++i) {
        Object* object = heap.GetAt(i);
        if (!object || !IsOwnThread(object)) continue;
        auto* thread = static_cast<ThreadObject*>(object);
        if (!thread->HasSystemThread() && thread->m_runState != ZCSMirel2Processor::RUN_STATE_IDLE) thread->AbortRun();
      }
    }
    platform::Sleep(1);
  }
  {
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    // The context heap too: a thread object started before it was
    // registered is attached there, and deleting it below under the locks
    // would wait for a thread that may be waiting for them.
    for (ObjectHeap* heap : {&m_heapObject, &m_heapSharedObject, &m_heapContext}) {
      for (uint32_t i = 0; i < heap->GetLength(); ++i) {
        Object* object = heap->GetAt(i);
        if (!object || !IsOwnThread(object)) continue;
        // Its thread may need the machine's lock to come to an end.
        GetLock().Unlock();
        static_cast<ThreadObject*>(object)->Terminate();
        GetLock().Lock();
      }
    }
    m_pSystemThread = nullptr;
    m_pPrimaryThread = nullptr;
    m_arrayFreeThread.Clear();
  }
  {
    MSystem::SSystemHold global;
    MSystem::SCriticalSection::AutoLock lock(&GetLock());
    ReleaseAllObjects();
    // The modules stay with their owners, but unbound: an image left in its
    // slot would still be reached through its segment after the owner has
    // freed it, and a module still marked bound could never be added again.
    for (uint32_t i = 0; i < m_arrayModule.GetLength(); ++i) {
      ExecutableModule* module = m_arrayModule[i];
      if (!module || module->m_indexModule != static_cast<int32_t>(i)) continue;
      module->m_imageCode.m_handle = 0;
      module->m_imageGlobal.m_handle = 0;
      module->m_imageConst.m_handle = 0;
      module->m_imageShared.m_handle = 0;
      module->m_indexModule = -1;
    }
    for (auto* images : {&m_arrayCodeImage, &m_arrayGlobalImage, &m_arrayConstImage, &m_arraySharedImage})
      for (uint32_t i = 0; i < images->GetLength(); ++i) (*images)[i] = nullptr;
    m_arrayModule.SetLength(0);
  }
}

}  // namespace ZCSMirel2
