#include "kavren/ks_thread.h"

#include "kavren/ks_callback_gate.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSThread, "Kavren::KSThread")

// The record answers for the procedure interface as well (as the system
// layer's own procedure objects do).
ZSLRuntimeClass KSThread::RunnableProcedure::m_RuntimeClass = {"Kavren::KSThread::RunnableProcedure",
                                                               &ZSLObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* KSThread::RunnableProcedure::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSThread::RunnableProcedure::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool KSThread::RunnableProcedure::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SProcedure::IsProcedureRecord(rc);
}
ZSLObject* KSThread::RunnableProcedure::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return MSystem::SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}
std::atomic<int32_t> KSThread::RunnableProcedure::s_nLive{0};

namespace {
constexpr int32_t kStopTries = 10000;
using AutoLock = MSystem::SCriticalSection::AutoLock;
}  // namespace

KSThread::KSThread(KSVirtualMachine* machine, KSObject* runnable, KSClass* cls)
    : KSObject(cls, kKindOther, 0),
      m_pMachine(static_cast<KSVirtualMachine*>(AddRef(machine))),
      m_pRunnable(AddRef(runnable)),
      m_pCountedClass(static_cast<KSClass*>(AddRef(cls))),
      m_procedure(this) {}

KSThread::~KSThread() {
  // Waits for the platform thread when another thread drops the last
  // reference; the thread's own end deletes without waiting.
  delete m_pThread;
  ReleaseWithoutContext(m_pRunnable);
  ReleaseWithoutContext(m_pCountedClass);
  ReleaseWithoutContext(m_pMachine);
}

KSObject* KSThread::TakeTarget() {
  AutoLock lock(MSystem::g_csmutexGlobal);
  return AddRef(m_pRunnable);
}

void KSThread::SetTarget(KSContext* context, KSObject* target) {
  AddRef(target);
  KSObject* old;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    old = m_pRunnable;
    m_pRunnable = target;
  }
  ReleaseValue(context, old);
}

KSObject* KSThread::Duplicate(KSContext*) {
  KSObject* target = TakeTarget();
  auto* copy = new KSThread(m_pMachine, target, m_pClass);
  ReleaseWithoutContext(target);
  return copy;
}

namespace {
// The script thread whose work runs on this platform thread, if any.
thread_local KSThread* t_pCurrentThread = nullptr;
}  // namespace

KSThread* KSThread::GetCurrent() { return t_pCurrentThread; }

bool KSThread::IsRunning() {
  // Under the lock that Start holds while it begins the platform thread:
  // another thread may be stopping this one meanwhile.
  AutoLock lock(MSystem::g_csmutexGlobal);
  return m_pThread && m_pThread->IsRunning();
}

int32_t KSThread::WaitForEnd(int64_t timeoutMs) { return m_pThread ? m_pThread->SSynchronism::Wait(timeoutMs) : 0; }

int32_t KSThread::WaitForEnd(KSContext* waiter, int64_t timeoutMs) {
  // Start never replaces the record of a thread started once, and the
  // caller holds this object: the record stays while it is waited for.
  MSystem::SThread* thread;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    thread = m_pThread;
  }
  if (!thread) return 1;
  return waiter ? waiter->WaitFor(thread, timeoutMs) : thread->SSynchronism::Wait(timeoutMs);
}

int32_t KSThread::StartOnce(Work work, void* argument) {
  if (m_bStartedOnce.exchange(true)) return 1;
  return Start(work, argument);
}

int32_t KSThread::Start(Work work, void* argument) {
  if (IsRunning()) return 1;
  delete m_pThread;  // the record of an earlier run
  m_pThread = nullptr;
  auto* context = new KSContext(m_pMachine, this);
  if (!context) return 1;
  m_pfnWork = work;
  m_pArgument = argument;
  auto* platformThread = new MSystem::SThread;
  bool started = false;
  if (platformThread) {
    // Linked, and begun, under the lock: a stop or reset right after this
    // start finds the thread in the list (and aborts its context) even
    // before the new thread has run a line, and never sees it half made.
    AutoLock lock(MSystem::g_csmutexGlobal);
    m_pContext = context;
    m_pThread = platformThread;
    if (m_pMachine) m_pMachine->AddThread(this);
    started = m_pThread->BeginThread(&m_procedure) == 0;
    if (!started) {
      if (m_pMachine) m_pMachine->RemoveThread(this);
      m_pContext = nullptr;
      m_pThread = nullptr;
    }
  }
  if (!started) {
    delete platformThread;
    delete context;  // the caller's own reference keeps this thread
    return 1;
  }
  return 0;
}

void KSThread::Stop() {
  if (!IsRunning()) return;
  if (GetCurrent() == this || m_pThread->IsCurrentThread()) {
    // Stopped from its own work: it cannot wait for its own end.
    AutoLock lock(MSystem::g_csmutexGlobal);
    if (m_pContext) m_pContext->Abort();
    return;
  }
  for (int32_t i = 0; i < kStopTries; ++i) {
    {
      AutoLock lock(MSystem::g_csmutexGlobal);
      if (m_pContext) m_pContext->Abort();
    }
    if (WaitForEnd(1) == 0) break;
  }
}

// The thread was linked into the machine's list by Start.
void KSThread::Procedure::BeginProcedure() {}

int32_t KSThread::Procedure::Run() {
  KSThread* thread = m_pThread;
  t_pCurrentThread = thread;
  if (thread->m_pfnWork) thread->m_pfnWork(thread, thread->m_pContext, thread->m_pArgument);
  t_pCurrentThread = nullptr;
  return 0;
}

void KSThread::Procedure::EndProcedure() {
  KSThread* thread = m_pThread;
  if (thread->m_pMachine) thread->m_pMachine->RemoveThread(thread);
  KSContext* context;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    context = thread->m_pContext;
    thread->m_pContext = nullptr;
  }
  // The target goes with the run (through the context, still this
  // thread's), so a target that refers to its thread leaves no cycle.
  KSObject* target;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    target = thread->m_pRunnable;
    thread->m_pRunnable = nullptr;
  }
  if (context)
    context->ReleaseObject(target);
  else
    ReleaseWithoutContext(target);
  if (context) context->ClearAbort();
  // The context holds the thread as its owner: deleting it may delete the
  // thread and this procedure with it, so nothing follows.
  delete context;
}

// ---------------------------------------------------------------------------
// RunnableProcedure

namespace {

// The machine is stopped: reset (no main context) or its main context in
// the sticky abort.
bool MachineStopped(KSVirtualMachine* machine) {
  KSContext* main = machine->GetMainContext();
  return !main || main->GetControlState() == kStateAbort;
}

}  // namespace

KSThread::RunnableProcedure::RunnableProcedure(KSVirtualMachine* machine, KSObject* owner, KSObject* target,
                                               bool deleteAfterRun)
    : m_pMachine(static_cast<KSVirtualMachine*>(AddRef(machine))),
      m_pOwner(AddRef(owner)),
      m_pTarget(AddRef(target)),
      m_nResetCount(machine ? machine->GetResetCount() : 0),
      m_bDeleteAfterRun(deleteAfterRun) {
  s_nLive.fetch_add(1);
}

KSThread::RunnableProcedure::~RunnableProcedure() {
  ReleaseHeld(nullptr);
  ReleaseWithoutContext(m_pMachine);
  s_nLive.fetch_sub(1);
}

void KSThread::RunnableProcedure::ReleaseHeld(KSContext* context) {
  KSObject* target = m_pTarget;
  KSObject* owner = m_pOwner;
  m_pTarget = nullptr;
  m_pOwner = nullptr;
  if (context) {
    context->ReleaseObject(target);
    context->ReleaseObject(owner);
  } else {
    ReleaseWithoutContext(target);
    ReleaseWithoutContext(owner);
  }
}

int32_t KSThread::RunnableProcedure::Run() {
  KSVirtualMachine* machine = m_pMachine;
  if (!machine || !m_pTarget) return 0;
  // Through the gate: a reset waits for this run, and one begun refuses it.
  KSMachineCallback gate(machine);
  if (!gate.Entered() || machine->GetResetCount() != m_nResetCount || MachineStopped(machine)) {
    // Made for a machine state that is gone: its objects are let go
    // without running anything of theirs.
    ReleaseHeld(nullptr);
    return 0;
  }
  {
    KSContext context(machine, m_pOwner);
    if (KSObject* object = m_pTarget->GetObject()) {
      m_bCalled = true;
      context.ReleaseObject(context.CallMethodOfClass(object, object->GetClass(), u"run", nullptr, 0, 0, nullptr));
    }
    ReleaseHeld(&context);
    // A pending exception goes with the context.
  }
  return 0;
}

void KSThread::RunnableProcedure::EndProcedure() {
  if (m_bDeleteAfterRun) delete this;
}

}  // namespace Kavren
