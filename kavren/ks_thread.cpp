#include "kavren/ks_thread.h"

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSThread, "Kavren::KSThread")

namespace {
constexpr int32_t kStopTries = 10000;
using AutoLock = MSystem::SCriticalSection::AutoLock;
}  // namespace

KSThread::KSThread(KSVirtualMachine* machine, KSObject* runnable, KSClass* cls)
    : KSObject(cls, kKindOther, 0),
      m_pMachine(static_cast<KSVirtualMachine*>(AddRef(machine))),
      m_pRunnable(AddRef(runnable)),
      m_procedure(this) {
  AddRef(cls);
}

KSThread::~KSThread() {
  // Waits for the platform thread when another thread drops the last
  // reference; the thread's own end deletes without waiting.
  delete m_pThread;
  ReleaseWithoutContext(m_pRunnable);
  ReleaseWithoutContext(m_pClass);
  ReleaseWithoutContext(m_pMachine);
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
  if (context) context->ClearAbort();
  // The context holds the thread as its owner: deleting it may delete the
  // thread and this procedure with it, so nothing follows.
  delete context;
}

}  // namespace Kavren
