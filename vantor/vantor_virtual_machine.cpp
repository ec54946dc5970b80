#include "vantor/vantor_virtual_machine.h"

#include <atomic>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace Vantor {

constinit std::atomic<LVirtualMachine*> LVirtualMachine::s_pCurrent{nullptr};

LVirtualMachine::LVirtualMachine() : LObject(nullptr) {
  m_moduleProducer.AddProducer(std::make_shared<LPluginModuleProducer>(u""));
  m_moduleProducer.AddProducer(std::make_shared<LPluginModuleProducer>(u"plugins"));
}

namespace {
std::atomic<LVirtualMachine::ReleaseDeferral> g_releaseDeferral{nullptr};
}  // namespace

void LVirtualMachine::SetReleaseDeferral(ReleaseDeferral deferral) {
  g_releaseDeferral.store(deferral, std::memory_order_release);
}

bool LVirtualMachine::ReleaseMayProceed(LVirtualMachine* machine) {
  const ReleaseDeferral deferral = g_releaseDeferral.load(std::memory_order_acquire);
  return !deferral || deferral(machine);
}

LVirtualMachine::~LVirtualMachine() {
  LVirtualMachine* self = this;
  s_pCurrent.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  Release();
}

LObject* LVirtualMachine::CloneObject() { return new LVirtualMachine(); }

LObject* LVirtualMachine::DuplicateObject() { return new LVirtualMachine(); }

LVirtualMachine* LVirtualMachine::GetCurrent() {
  if (LVirtualMachine* current = s_pCurrent.load(std::memory_order_relaxed)) return current;
  const LThreadState& state = CurrentThreadState();
  if (state.compiler) return state.compiler->m_vm;
  if (state.context) return state.context->m_pVM;
  return nullptr;
}

void LVirtualMachine::AddThread(LThreadObj* thread) {
  if (!thread) return;
  std::lock_guard<std::mutex> lock(m_threadListMutex);
  LPtr<LObject>::AddRef(thread);
  thread->m_prevThread = nullptr;
  thread->m_nextThread = m_firstThread;
  if (m_firstThread) m_firstThread->m_prevThread = thread;
  m_firstThread = thread;
}

void LVirtualMachine::RemoveThread(LThreadObj* thread) {
  if (!thread) return;
  {
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    // Only a listed thread is unlinked (and its reference dropped).
    LThreadObj* listed = m_firstThread;
    while (listed && listed != thread) listed = listed->m_nextThread;
    if (!listed) return;
    if (thread->m_prevThread)
      thread->m_prevThread->m_nextThread = thread->m_nextThread;
    else
      m_firstThread = thread->m_nextThread;
    if (thread->m_nextThread) thread->m_nextThread->m_prevThread = thread->m_prevThread;
    thread->m_prevThread = nullptr;
    thread->m_nextThread = nullptr;
  }
  LPtr<LObject>::Release(thread);
}

void LVirtualMachine::GetThreads(std::vector<LThreadObj*>& threads) {
  std::lock_guard<std::mutex> lock(m_threadListMutex);
  for (LThreadObj* thread = m_firstThread; thread; thread = thread->m_nextThread) {
    LPtr<LObject>::AddRef(thread);
    threads.push_back(thread);
  }
}

void LVirtualMachine::TerminateAllThreads() {
  // A script thread calling this (from a native) cannot wait for its own
  // end nor run its own context from inside: it is skipped, and aborted
  // once the others are gone, so it ends when it runs on.
  // Nor can the thread whose procedure runs here while it drives a task
  // (the task is then the current one, the thread is not).
  LTaskObj* self = LTaskObj::GetCurrent();
  LThreadObj* procedure = LThreadObj::GetProcedureThread();
  if (procedure == self) procedure = nullptr;
  bool selfListed = false;
  bool procedureListed = false;
  // Every listed thread is told first, so one that keeps starting threads
  // stops too instead of outpacing the one-by-one ends below.
  std::vector<LThreadObj*> listed;
  GetThreads(listed);
  for (LThreadObj* thread : listed) {
    if (thread != self && thread != procedure) thread->m_context->PostInterrupt(LContext::interruptAbort, nullptr);
    LPtr<LObject>::Release(thread);
  }
  for (;;) {
    LThreadObj* thread;
    {
      std::lock_guard<std::mutex> lock(m_threadListMutex);
      thread = m_firstThread;
      while (thread && (thread == self || thread == procedure)) {
        (thread == self ? selfListed : procedureListed) = true;
        thread = thread->m_nextThread;
      }
      if (!thread) break;
      LPtr<LObject>::AddRef(thread);
    }
    if (!thread->IsFinished()) thread->Abort();
    thread->WaitUntilFinished(-1);
    LPtr<LObject>::Release(thread);
  }
  // A thread that left the list on its own may still be on its way out:
  // every procedure but the caller's own has ended before this returns.
  {
    std::unique_lock<std::mutex> lock(m_threadListMutex);
    auto* selfThread = dynamic_cast<LThreadObj*>(self);
    int32_t own = selfThread && selfThread->m_context->m_pVM == this ? 1 : 0;
    if (procedure && procedure->m_context->m_pVM == this) own++;
    m_threadProceduresEnded.wait(lock, [&] { return m_threadProcedures <= own; });
  }
  if (selfListed) self->m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  if (procedureListed) procedure->m_context->PostInterrupt(LContext::interruptAbort, nullptr);
}

void LVirtualMachine::OnThreadProcedureBegin() {
  std::lock_guard<std::mutex> lock(m_threadListMutex);
  ++m_threadProcedures;
}

void LVirtualMachine::OnThreadProcedureEnd() {
  {
    std::lock_guard<std::mutex> lock(m_threadListMutex);
    --m_threadProcedures;
  }
  m_threadProceduresEnded.notify_all();
}

LTaskObj* LVirtualMachine::NewTask() { return new LTaskObj(GetTaskClass()); }

LTaskObj* LVirtualMachine::NewTaskAs(const LType& resultType) {
  LClass* cls = GetTaskClassAs(resultType);
  return cls ? new LTaskObj(cls) : nullptr;
}

LThreadObj* LVirtualMachine::NewThread() { return new LThreadObj(GetThreadClass()); }

LThreadObj* LVirtualMachine::NewThreadAs(const LType& resultType) {
  LClass* cls = GetThreadClassAs(resultType);
  return cls ? new LThreadObj(cls) : nullptr;
}

void LVirtualMachine::InitializeFrom(LVirtualMachine* reference) {
  // Sharing with itself would mark its own classes as another's and never
  // release them.
  if (!reference || reference == this || !reference->m_globalNamespace) return;
  if (m_holdsBuiltInClasses || m_globalNamespace) Release();
  // 2. A copy of the reference's global namespace, marked shared.
  auto* global = new LNamespace(*reference->m_globalNamespace);
  if (!global) return;
  m_globalNamespace = global;
  m_sharedNamespace = true;
  // 3-4. The primary classes and the pointer classes, each counted.
  for (int32_t index = 0; index < builtInClassCount; index++) {
    m_builtInClasses[index] = reference->m_builtInClasses[index];
    LPtr<LClass>::AddRef(m_builtInClasses[index]);
  }
  LPtr<LClass>::AddRef(m_builtInClasses[builtInClass]);
  m_holdsBuiltInClasses = true;
  m_holdsPointerClasses = true;
  m_referenceReleased.store(false, std::memory_order_release);
  LinkTo(reference);
  // 5. Sources, include directories, the module producers and modules,
  // and the native tables (shared objects).
  m_sourceProducer = reference->m_sourceProducer;
  m_moduleProducer = reference->m_moduleProducer;
  m_nativeBindings = reference->m_nativeBindings;
  m_nativeFunctions = reference->m_nativeFunctions;
  // 6. The reference's own class.
  m_class = reference->m_class;
}

LNamespace* LVirtualMachine::GetGlobalNamespace() const {
  LNamespace* global = m_globalNamespace.Ptr();
  LPtr<LNamespace>::AddRef(global);
  return global;
}

void LVirtualMachine::SetGlobalNamespace(LNamespace* global) {
  LPtr<LNamespace>::AddRef(global);
  m_globalNamespace = global;
}

LVirtualMachine* MachineOf(const LClass* cls) {
  if (cls && cls->m_machine) return cls->m_machine;
  return LVirtualMachine::GetCurrent();
}

}  // namespace Vantor
