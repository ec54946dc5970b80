#include "common/qlncs/qlncs_thread_object.h"

#include <cstring>
#include <string>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_native_rows.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "platform/clock.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "system/s_thread.h"
#include "zsl/zsl_result.h"

namespace ZCSMirel2 {

using namespace ZCSMirel2Processor;

namespace {

constexpr uint32_t kStillRunning = 5;
constexpr int64_t kAbortStepMs = 1000;
constexpr int64_t kSuspendWaitMs = 10000;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kRegisterBytes = 256 * 8;
constexpr uint32_t kRecordWords = 10;

constexpr char16_t kStackOverflow[] = u"スタックオーバーフローが発生しました";

// Function indices of a procedure object.
constexpr uint32_t kFunctionBody = 0;
constexpr uint32_t kFunctionFirst = 1;
constexpr uint32_t kFunctionLast = 2;

}  // namespace

ZSLRuntimeClass ThreadObject::m_RuntimeClass = {"ZCSMirel2::ThreadObject", &BufferObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ThreadObject::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ThreadObject::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool ThreadObject::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || Buffer::m_RuntimeClass.IsDerivedFrom(rc) ||
         ContextShell::m_RuntimeClass.IsDerivedFrom(rc) ||
         MSystem::SSynchronismInterface::m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SProcedure::IsProcedureRecord(rc);
}

ZSLObject* ThreadObject::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Object*>(this));
  if (Buffer::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Buffer*>(this));
  if (ContextShell::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ContextShell*>(this));
  if (MSystem::SSynchronismInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MSystem::SSynchronismInterface*>(this));
  if (MSystem::SProcedure::IsProcedureRecord(rc)) return AsObjectPointer();
  return nullptr;
}

ThreadObject::ThreadObject() {
  // Initialize keeps ip's offset; a thread never run writes it when saved.
  m_ip.offset = 0;
  // A context with no machine that still translates nothing safely.
  Initialize(MakeAddress(0, kStackTop));
  m_signalSuspended.Create(0);
}

ThreadObject::~ThreadObject() {
  Terminate();
  m_signalSuspended.Close();
  SetErrorMessage(nullptr);
}

ThreadObject* ThreadObject::FromOwner(void* owner) {
  if (!owner) return nullptr;
  Object* object = static_cast<Object*>(owner);
  return object->IsKindOf(&m_RuntimeClass) ? static_cast<ThreadObject*>(object) : nullptr;
}

ThreadObject* ThreadObject::FromContext(Context* context) { return context ? FromOwner(context->m_pOwner) : nullptr; }

void ThreadObject::ReportToMachine(const char16_t* text) {
  if (m_pMachine) m_pMachine->ReportException(this, text);
}

// --- lifetime in a machine ---

void ThreadObject::Attach(VirtualMachine* machine) {
  if (m_handle == 0 && machine) machine->RegisterObject(this, kKindContext);
  Initialize(MakeAddress(m_handle, kStackTop));
  m_pMachine = machine;
  m_pOwner = static_cast<Object*>(this);
  if (machine) machine->OnContextStarted(this);
}

void ThreadObject::Terminate() {
  {
    // An ended thread is parked no more: nothing is left to let go.
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_parked = false;
  }
  if (m_pThread) {
    zslTrace("aborting thread #%08X...\n", m_handle);
    for (;;) {
      m_flagAbort = true;
      {
        MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
        m_runState = RUN_STATE_IDLE;
      }
      OrStatus(STATUS_STATE_CHANGE);
      if (m_pThread->Wait(kAbortStepMs) != 4) break;
    }
    zslTrace("aborted thread #%08X\n", m_handle);
    MSystem::SThread* ended;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_lockThread);
      ended = m_pThread;
      m_pThread = nullptr;
    }
    // Threads still waiting on it see its end at once.
    while (m_countWaiters.load()) platform::Sleep(1);
    delete ended;
    m_flagAbort = false;
  }
  if (m_pMachine) {
    m_pMachine->OnContextEnded(this);
    m_pMachine = nullptr;
    m_pOwner = nullptr;
  }
}

namespace {
// The thread object whose system thread is the calling thread.
thread_local const ThreadObject* t_runningThread = nullptr;
}  // namespace

bool ThreadObject::IsHeldByARun() const { return IsInRun() && (!m_pThread || t_runningThread == this); }

void ThreadObject::AbortRun() {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_runState = RUN_STATE_IDLE;
  }
  OrStatus(STATUS_STATE_CHANGE);
}

int32_t ThreadObject::Wait(int64_t timeoutMs) {
  // A thread cannot end while it waits for itself: without a limit it would
  // hang, and every Terminate or shut-down waiting for it as well.
  if (t_runningThread == this) return 4;
  MSystem::SThread* thread;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_lockThread);
    thread = m_pThread;
    if (!thread) return 1;
    ++m_countWaiters;
  }
  const int32_t code = thread->Wait(timeoutMs);
  --m_countWaiters;
  return code;
}

bool ThreadObject::IsRunning() { return m_phase != 0 && m_pThread && m_pThread->IsRunning(); }

// --- calls ---

const char16_t* ThreadObject::CallFunction(uint64_t entry, const uint64_t* arguments, uint32_t count) {
  if (const char16_t* text = ContextShell::CallFunction(entry, arguments, count)) return text;
  // A function that slept or was suspended goes on until it returns (or the
  // thread is aborted, which sets the run state to 0).
  while (m_runState != RUN_STATE_IDLE) {
    if (const char16_t* text = Execute()) {
      ReportToMachine(text);
      return text;
    }
    if (m_runState == RUN_STATE_IDLE) {
      FreeStack(count);
      return nullptr;
    }
  }
  return nullptr;
}

const char16_t* ThreadObject::ShellCallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments,
                                               uint32_t count) {
  uint64_t entry;
  if (!TranslateVirtualEntry(object, index, &entry)) return nullptr;
  return ContextShell::CallFunction(entry, arguments, count);
}

const char16_t* ThreadObject::CallVirtual(uint64_t object, uint32_t index, const uint64_t* arguments,
                                          uint32_t count) {
  // The shell's lookup; its call of CallFunction reaches this class's.
  return ContextShell::CallVirtual(object, index, arguments, count);
}

const char16_t* ThreadObject::ContinueCall() {
  for (;;) {
    if (m_runState == RUN_STATE_IDLE) return EndFrameCall();
    if (m_runState == RUN_STATE_SLEEPING) return nullptr;
    if (const char16_t* text = Execute()) {
      ReportToMachine(text);
      m_addrProcedure = 0;
      return text;
    }
  }
}

const char16_t* ThreadObject::EndFrameCall() {
  if (m_countPushed) FreeStack(m_countPushed);
  m_countPushed = 0;
  const char16_t* text = CallProcedure(kFunctionLast);
  m_addrProcedure = 0;
  return text;
}

bool ThreadObject::StartSystemThread() {
  auto* thread = new MSystem::SThread;
  if (!thread) return false;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_lockThread);
    m_pThread = thread;
  }
  return thread->BeginThread(static_cast<MSystem::SProcedure*>(this)) == 0;
}

uint32_t ThreadObject::BeginThread(Context* caller, uint64_t procedure) {
  // The calling context is this thread's own: aborting and re-initialising
  // it would pull the running call out from under itself.
  if (caller == static_cast<Context*>(this)) {
    caller->m_registers[REG_ACC] = 1;
    return 0;
  }
  // Another thread is beginning this one: fails as a begin that could not
  // start.
  if (m_beginning.exchange(true)) {
    caller->m_registers[REG_ACC] = 1;
    return 0;
  }
  Terminate();
  {
    AutoLockAllContexts world;
    Attach(caller->m_pMachine);
  }
  m_addrProcedure = procedure;
  m_phase = 0;
  const uint32_t code = StartSystemThread() ? 0 : 1;
  m_beginning = false;
  caller->m_registers[REG_ACC] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
  return 0;
}

const char16_t* ThreadObject::BeginFrameThread(Context* caller, uint64_t procedure, uint32_t stackSize) {
  if (caller == static_cast<Context*>(this)) return u"invalid this pointer at Thread::BeginFrameThread";
  // Sizes whose rounding would wrap, or beyond the stack's range, change
  // nothing.
  if (stackSize > kMaxStack) return kStackOverflow;
  const uint32_t size = (stackSize + 15) & ~uint32_t{15};
  Terminate();
  {
    AutoLockAllContexts world;
    bool grown = true;
    if (m_length < size) {
      MSystem::SCriticalSection::AutoLock lock(m_pMachine ? &m_pMachine->GetLock() : nullptr);
      grown = (size <= m_capacity || SetCapacity(size) == 0);
      if (grown) {
        m_length = size;
        m_base = kStackTop - size;
      }
    }
    Attach(caller->m_pMachine);
    if (!grown) return kStackOverflow;
  }
  m_addrProcedure = procedure;
  m_phase = 0;
  caller->m_registers[REG_ACC] = kStillRunning;
  if (const char16_t* text = CallProcedure(kFunctionFirst)) {
    m_addrProcedure = 0;
    return text;
  }
  m_countPushed = 1;
  if (m_runState == RUN_STATE_IDLE) m_countPushed = 0;
  if (const char16_t* text = ShellCallVirtual(m_addrProcedure, kFunctionBody, &m_addrProcedure, 1)) {
    // The shell's call reported it already.
    m_addrProcedure = 0;
    return text;
  }
  if (m_runState != RUN_STATE_SLEEPING) {
    if (const char16_t* text = ContinueCall()) return text;
    caller->m_registers[REG_ACC] = 0;
    if (m_runState != RUN_STATE_SLEEPING) return nullptr;
  }
  caller->m_registers[REG_ACC] = kStillRunning;
  return nullptr;
}

const char16_t* ThreadObject::ContinueFrameThread(Context* caller) {
  // A thread with a system thread is run by that thread alone: running its
  // context here as well would race with it.
  if (m_addrProcedure == 0 || m_pThread) return nullptr;
  caller->m_registers[REG_ACC] = kStillRunning;
  if (const char16_t* text = Execute()) {
    ReportToMachine(text);
    m_addrProcedure = 0;
    return text;
  }
  if (m_runState != RUN_STATE_SLEEPING) {
    if (const char16_t* text = ContinueCall()) return text;
    caller->m_registers[REG_ACC] = 0;
    if (m_runState != RUN_STATE_SLEEPING) return nullptr;
  }
  caller->m_registers[REG_ACC] = kStillRunning;
  return nullptr;
}

namespace {

// The UTF-16 text at a VM address, read up to its terminator or the end of
// its block, whichever comes first; empty when the address does not
// translate for 2 bytes.
std::u16string ReadVMText(Context* context, uint64_t address) {
  std::u16string text;
  VirtualMachine* machine = context ? context->m_pMachine : nullptr;
  if (!machine) return text;
  MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
  BufferInfo info{};
  if (!machine->GetMemoryBlock(&info, SegmentOf(address)) || !info.host) return text;
  const uint32_t d = OffsetOf(address) - info.base;
  if (static_cast<int32_t>(d) < 0 || d > info.length || info.length - d < 2) return text;
  const uint8_t* at = info.host + d;
  const uint32_t units = (info.length - d) / 2;
  for (uint32_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, at + 2 * i, 2);
    if (!c) break;
    text.push_back(c);
  }
  return text;
}

// The text a native hands back must outlive the native's return.
thread_local std::u16string t_thrownText;

}  // namespace

const char16_t* ThreadObject::ThrowException(Context* caller, uint64_t text) {
  (void)caller;
  t_thrownText = ReadVMText(this, text);
  return RaiseException(t_thrownText.c_str());
}

uint64_t ThreadObject::SetStorage(const char16_t* name, uint64_t value) {
  if (uint64_t* slot = m_tableStorage.FindValue(name)) {
    const uint64_t old = *slot;
    *slot = value;
    return old;
  }
  m_tableStorage.SetAt(name, value);
  return 0;
}

// --- the system thread ---

int32_t ThreadObject::RunThread() {
  t_runningThread = this;
  if (m_phase != 0) {
    // A thread restored where it was saved: finish the interrupted call.
    const char16_t* text = Execute();
    if (text) ReportToMachine(text);
    if (text && m_phase == 1) {
      m_phase = 0;
      return 0;
    }
    if (m_runState == RUN_STATE_IDLE) m_registers[REG_SP] += 8;
  }
  switch (m_phase) {
    case 0:
      m_phase = 1;
      if (CallProcedure(kFunctionFirst)) {
        m_phase = 0;
        return 0;
      }
      if (m_flagAbort) break;
      [[fallthrough]];
    case 1:
      m_phase = 2;
      CallProcedure(kFunctionBody);
      if (m_flagAbort) break;
      [[fallthrough]];
    case 2:
      m_phase = 3;
      CallProcedure(kFunctionLast);
      break;
    default:
      break;
  }
  m_phase = 0;
  return 0;
}

uint32_t ThreadObject::WaitWhileSuspended() {
  m_signalSuspended.SetSignal();
  while (m_runState == RUN_STATE_SUSPENDED) platform::Sleep(kPollMs);
  m_signalSuspended.ResetSignal();
  return 0;
}

// --- saving ---

uint32_t ThreadObject::Suspend(VirtualMachine*, Context*) {
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  // Already parked (a reference to this thread passed it on, or Suspend
  // came twice): the state to go back to is the one taken then.
  if (m_parked) return 0;
  if (m_phase != 0 && m_runState == RUN_STATE_RUNNING && m_pThread && !m_pThread->IsCurrentThread()) {
    // Exchanged here, under the same lock, so no other change slips between.
    m_stateSaved = m_runState.exchange(RUN_STATE_SUSPENDED);
    m_parked = true;
    lock.Unlock();
    OrStatus(STATUS_STATE_CHANGE);
    if (m_signalSuspended.Wait(kSuspendWaitMs) != 0) zslTrace("failed to suspend Mirel2VM thread.\n");
    return 0;
  }
  lock.Unlock();
  m_stateSaved = m_runState;
  return 0;
}

bool ThreadObject::TakeParked() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  const bool parked = m_parked;
  m_parked = false;
  if (!parked) m_stateSaved = m_runState;
  return parked;
}

uint32_t ThreadObject::SaveState(MSystem::SOutputStream& writer, VirtualMachine*, Context*) {
  // A thread not parked by Suspend keeps running as it is: its run state is
  // written as it stands and left alone.
  const bool parked = TakeParked();
  uint32_t result = 0;
  if (WriteState(writer) != 0) result = 1;
  if (!result && writer.Write(m_registers, kRegisterBytes) != kRegisterBytes) result = 1;
  if (!result) {
    const uint32_t record[kRecordWords] = {m_ip.offset,
                                           m_ip.segment,
                                           // The state-change request is no state: the
                                           // release after a save sets it on an idle thread.
                                           GetStatus() & ~STATUS_STATE_CHANGE,
                                           m_numberSystemCall,
                                           m_reserved,
                                           m_stateSaved,
                                           static_cast<uint32_t>(m_addrProcedure),
                                           static_cast<uint32_t>(m_addrProcedure >> 32),
                                           m_phase,
                                           0};
    if (writer.Write(record, sizeof record) != sizeof record) result = 1;
  }
  if (!result) {
    const uint32_t count = m_tableStorage.GetLength();
    if (writer.Write(&count, 4) != 4) result = 1;
    for (uint32_t i = 0; !result && i < count; ++i) {
      if (writer.WriteString(m_tableStorage.GetKeyAt(i)) != 0 || writer.Write(&m_tableStorage.GetValueAt(i), 8) != 8)
        result = 1;
    }
  }
  if (parked) SetRunState(m_stateSaved);
  return result;
}

uint32_t ThreadObject::LoadState(MSystem::SInputStream& reader, VirtualMachine*, Context*) {
  Terminate();
  Initialize(MakeAddress(m_handle, kStackTop));
  if (ReadState(reader) != 0) return 1;
  // A stack ends at the top of its segment and never passes the largest
  // size: growth and the pushes without the machine's lock rely on both.
  // An empty one (never grown) holds nothing wherever its base is.
  if (m_length != 0 && (uint64_t{m_base} + m_length != kStackTop || m_length > kMaxStack)) return 1;
  uint64_t registers[256];
  if (reader.Read(registers, kRegisterBytes) != kRegisterBytes) return 1;
  uint32_t record[kRecordWords];
  if (reader.Read(record, sizeof record) != sizeof record) return 1;
  std::memcpy(m_registers, registers, kRegisterBytes);
  m_ip.offset = record[0];
  m_ip.segment = record[1];
  SetStatus(record[2] & ~ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT);
  m_numberSystemCall = record[3];
  m_reserved = record[4];
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_runState = record[5];
  }
  m_addrProcedure = uint64_t{record[7]} << 32 | record[6];
  m_phase = record[8];
  uint32_t count;
  if (reader.Read(&count, 4) != 4) return 1;
  m_tableStorage.RemoveAt(0, m_tableStorage.GetLength());
  // Entries arrive one by one, so a forged count ends with the data; a
  // cut entry fails the load.
  for (uint32_t i = 0; i < count; ++i) {
    MSystem::SString name;
    uint64_t value = 0;
    if (reader.ReadString(name) != 0 || reader.Read(&value, 8) != 8) return 1;
    m_tableStorage.SetAt(name.GetString(), value);
  }
  return 0;
}

uint32_t ThreadObject::Resume(VirtualMachine* machine, Context*) {
  m_pMachine = machine;
  m_pOwner = static_cast<Object*>(this);
  // Loading ended the system thread. One still here belongs to a thread
  // that was not loaded: it goes on (let go if it is parked), and a second
  // system thread on the same context would race with it.
  if (m_pThread) {
    if (TakeParked()) SetRunState(m_stateSaved);
    return 0;
  }
  if (m_phase != 0) StartSystemThread();
  return 0;
}

// --- stack growth ---

const char16_t* ThreadObject::PushValues(const uint64_t* values, uint32_t count) {
  const uint64_t sp = m_registers[REG_SP];
  const uint32_t low = OffsetOf(sp);
  const uint64_t bytes = uint64_t{count} * 8;
  if (count && m_pBuffer && m_handle && SegmentOf(sp) == m_handle && low >= m_base &&
      low - m_base <= m_length && bytes <= low - m_base) {
    const uint32_t at = low - static_cast<uint32_t>(bytes);
    std::memcpy(m_pBuffer + (at - m_base), values, static_cast<size_t>(bytes));
    m_registers[REG_SP] = (sp & 0xFFFFFFFF00000000) | at;
    return nullptr;
  }
  return ContextShell::PushValues(values, count);
}

uint32_t ThreadObject::OnStackExtension(uint32_t flags) {
  ClearStatus(STATUS_STACK_EXTENSION);
  flags &= ~STATUS_STACK_EXTENSION;
  const uint64_t sp = m_registers[REG_SP];
  const uint32_t low = OffsetOf(sp);
  // Above the block, or in another block: no growth of this one can help,
  // and the push would ask again for ever.
  if (low > kStackTop || SegmentOf(sp) != m_handle) {
    OrStatus(STATUS_STACK_OVERFLOW);
    return flags | STATUS_STACK_OVERFLOW;
  }
  bool grown = false;
  {
    AutoLockAllContexts world;
    MSystem::SCriticalSection::AutoLock lock(m_pMachine ? &m_pMachine->GetLock() : nullptr);
    uint64_t e = uint64_t{m_length} * 2;
    const uint32_t configured = m_pMachine ? m_pMachine->GetStackSize() : 0;
    if (e < configured) e = configured;
    // A stack size of 0 would never double to anything.
    if (e < kMinStackStart) e = kMinStackStart;
    const uint64_t target = kStackTop - (low & ~uint32_t{0xFFF});
    while (e < target) e *= 2;
    if (e > kMaxStack) e = kMaxStack;
    const uint32_t old = m_length;
    if (e > old && e >= target) {
      const uint32_t size = static_cast<uint32_t>(e);
      if (size <= m_capacity || SetCapacity(size) == 0) {
        // The used top keeps its offsets: the old bytes move to the end.
        if (old) std::memmove(m_pBuffer + (size - old), m_pBuffer, old);
        // The new part below holds zeros, not host bytes nor the moved
        // stack's old copy.
        std::memset(m_pBuffer, 0, size - old);
        m_length = size;
        m_base = kStackTop - size;
        grown = true;
      }
    }
  }
  if (!grown) {
    OrStatus(STATUS_STACK_OVERFLOW);
    return flags | STATUS_STACK_OVERFLOW;
  }
  // The stack record refers to the old memory.
  FlushAddressCache();
  m_refill(this, &m_stack, low, SegmentOf(sp));
  return flags;
}

ThreadObject* NewThreadObject() { return new ThreadObject; }

namespace {
const NewObjectRow kThreadRows[] = {{u"MSystem_Thread", &zcs_new_object_MSystem_Thread}};
ZCS_ADD_NEW_OBJECT_ROWS(kThreadRows)
}  // namespace

}  // namespace ZCSMirel2

// --- natives ---

using ZCSMirel2::ThreadObject;
using ZCSMirel2Processor::Context;
using ZCSMirel2Processor::REG_ACC;

namespace {

// The thread object at the address's handle, resolved under the machine's
// lock; null when there is none or it is another class.
ThreadObject* ResolveThread(Context* context, uint64_t address) {
  ZCSMirel2::VirtualMachine* machine = context ? context->m_pMachine : nullptr;
  if (!machine) return nullptr;
  ZCSMirel2::Object* object;
  {
    MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
    object = machine->GetObject(ZCSMirel2::SegmentOf(address));
  }
  // Its own class: a reference to a thread answers IsKindOf for it.
  if (!object || !object->GetRuntimeClass()->IsDerivedFrom(&ThreadObject::m_RuntimeClass)) return nullptr;
  return static_cast<ThreadObject*>(object);
}

}  // namespace

extern "C" {

ZCSMirel2::Object* zcs_new_object_MSystem_Thread(Context*, uint32_t) { return ZCSMirel2::NewThreadObject(); }

const char16_t* zcs_nakedcall_MSystem_Thread_IsRunning(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::IsRunning";
  context->m_registers[REG_ACC] = thread->IsRunning() ? ~uint64_t{0} : 0;
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_Wait(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::Wait";
  const int32_t code = thread->Wait(static_cast<int64_t>(arguments[1]));
  context->m_registers[REG_ACC] = static_cast<uint64_t>(static_cast<int64_t>(code));
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_BeginThread(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::BeginThread";
  thread->BeginThread(context, arguments[1]);
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_BeginFrameThread(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::BeginFrameThread";
  return thread->BeginFrameThread(context, arguments[1], static_cast<uint32_t>(arguments[2]));
}

const char16_t* zcs_nakedcall_MSystem_Thread_ContinueFrameThread(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::ContinueFrameThread";
  return thread->ContinueFrameThread(context);
}

const char16_t* zcs_nakedcall_MSystem_Thread_ThrowException(Context* context, uint64_t* arguments) {
  ThreadObject* thread = ResolveThread(context, arguments[0]);
  if (!thread) return u"invalid this pointer at Thread::ThrowException";
  return thread->ThrowException(context, arguments[1]);
}

const char16_t* zcs_nakedcall_MSystem_Thread_GetCurrentThread(Context* context, uint64_t*) {
  context->m_registers[REG_ACC] = 0;
  if (context->m_pOwner)
    context->m_registers[REG_ACC] =
        ZCSMirel2::MakeAddress(static_cast<ZCSMirel2::Object*>(context->m_pOwner)->m_handle, 0);
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_GetCurrentThreadProc(Context* context, uint64_t*) {
  context->m_registers[REG_ACC] = 0;
  if (ThreadObject* thread = ThreadObject::FromContext(context)) context->m_registers[REG_ACC] = thread->GetProcedure();
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_GetLocalStorageAs(Context* context, uint64_t* arguments) {
  context->m_registers[REG_ACC] = 0;
  if (ThreadObject* thread = ThreadObject::FromContext(context)) {
    const std::u16string name = ZCSMirel2::ReadVMText(context, arguments[0]);
    if (const uint64_t* value = thread->FindStorage(name.c_str())) context->m_registers[REG_ACC] = *value;
  }
  return nullptr;
}

const char16_t* zcs_nakedcall_MSystem_Thread_SetLocalStorageAs(Context* context, uint64_t* arguments) {
  context->m_registers[REG_ACC] = 0;
  if (ThreadObject* thread = ThreadObject::FromContext(context)) {
    const std::u16string name = ZCSMirel2::ReadVMText(context, arguments[0]);
    context->m_registers[REG_ACC] = thread->SetStorage(name.c_str(), arguments[1]);
  }
  return nullptr;
}

}  // extern "C"
