// KSThread (kind 15): a script thread on a virtual machine.
//
// It holds the machine, the runnable object and its class (each counted).
// While it runs it has its own KSContext, whose owner is the thread: the
// context keeps the thread alive until the work has ended, and it is made
// when the thread starts and deleted when it ends, so a thread that never
// runs (the machine's main thread object) holds no context and no cycle.
// Start links and counts the thread at the head of the machine's list
// before the platform thread begins (so that a stop at once finds it), and
// the thread procedure unlinks it when it ends (both under
// g_csmutexGlobal). The context pointer is set and cleared under the same
// lock, so Stop may abort it from another thread. The target changes
// under the same lock; readers take it with a reference (TakeTarget), so a
// target replaced or released while its run goes on stays whole.
// The thread's end releases the target (a target that refers back to its
// thread makes no cycle once the thread has run).
//
// RunnableProcedure runs a script object's "run" on an engine thread (a
// window's or a render device's) in a fresh context of the machine; it
// calls nothing once the machine was reset or stopped after it was made.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_object.h"
#include "system/s_procedure.h"
#include "system/s_thread.h"

namespace Kavren {

class KSVirtualMachine;

class KSThread : public KSObject {
  ZSL_DECLARE_CLASS(KSThread, KSObject)
 public:
  // The work a thread runs on its own context (the C++ procedure hook).
  using Work = void (*)(KSThread* thread, KSContext* context, void* argument);

  KSThread(KSVirtualMachine* machine, KSObject* runnable, KSClass* cls);
  ~KSThread() override;

  // 0 when started; 1 when already running or the thread cannot start.
  int32_t Start(Work work, void* argument);
  // Start for a script: a thread runs at most once (a second start, also
  // one after the end or from another thread at the same time, gives 1).
  int32_t StartOnce(Work work, void* argument);
  // Nothing when not running; else up to 10,000 times: abort the context
  // and wait 1 ms for the end.
  void Stop();
  bool IsRunning();
  // The script thread whose work is running on the calling thread, or null.
  static KSThread* GetCurrent();
  // Waits for the end; the SSynchronism results.
  int32_t WaitForEnd(int64_t timeoutMs);
  // The same for a script: through the waiter's WaitFor (slices that end
  // at a stop request of the waiter); 1 at once for a never-started thread.
  int32_t WaitForEnd(KSContext* waiter, int64_t timeoutMs);

  KSVirtualMachine* GetMachine() const { return m_pMachine; }
  // Borrowed: only for the thread's own work or a caller that keeps the
  // target otherwise; others use TakeTarget.
  KSObject* GetRunnable() const { return m_pRunnable; }
  // The target with one reference added for the caller, or null.
  KSObject* TakeTarget();
  // The new target gains a reference; the old one is released through the
  // given context (the caller's) or, without one, plainly.
  void SetTarget(KSContext* context, KSObject* target);
  // A new thread of the same machine, target and class; not started.
  KSObject* Duplicate(KSContext* context) override;

  class RunnableProcedure;

  // The machine's thread list links (changed under g_csmutexGlobal).
  KSThread* m_pPrevThread = nullptr;
  KSThread* m_pNextThread = nullptr;

 private:
  class Procedure : public MSystem::SProcedure {
   public:
    explicit Procedure(KSThread* thread) : m_pThread(thread) {}
    int32_t Run() override;
    void BeginProcedure() override;
    void EndProcedure() override;

   private:
    KSThread* m_pThread;
  };

  KSVirtualMachine* m_pMachine;
  KSObject* m_pRunnable;
  // The class reference taken at construction: a script subclass's
  // prototype changes m_pClass (SetClass) without counting.
  KSClass* m_pCountedClass;
  KSContext* m_pContext = nullptr;
  std::atomic<bool> m_bStartedOnce{false};
  Work m_pfnWork = nullptr;
  void* m_pArgument = nullptr;
  Procedure m_procedure;
  MSystem::SThread* m_pThread = nullptr;
};

// {machine, owner or null, target, delete-after-run}, each counted. Run
// calls the target's own class's "run" in a fresh context owned by the
// owner, through the machine's callback gate; exceptions are dropped with
// the context. A procedure made before a reset of its machine, or run
// while the machine is stopped (its main context aborted or gone), calls
// nothing. Whatever is still held is released when the procedure is
// deleted (a queue deleted before it ran deletes it unrun).
class KSThread::RunnableProcedure : public ZSLObject, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(RunnableProcedure, ZSLObject)
 public:
  RunnableProcedure(KSVirtualMachine* machine, KSObject* owner, KSObject* target, bool deleteAfterRun = true);
  ~RunnableProcedure() override;
  RunnableProcedure(const RunnableProcedure&) = delete;
  RunnableProcedure& operator=(const RunnableProcedure&) = delete;

  int32_t Run() override;
  void EndProcedure() override;
  // True once Run called the target's "run".
  bool HasCalled() const { return m_bCalled; }
  // Live procedures of the process (for tests of queues that drop them).
  static int32_t GetLiveCount() { return s_nLive.load(); }

 private:
  void ReleaseHeld(KSContext* context);

  KSVirtualMachine* m_pMachine;
  KSObject* m_pOwner;
  KSObject* m_pTarget;
  uint32_t m_nResetCount;
  bool m_bDeleteAfterRun;
  bool m_bCalled = false;
  static std::atomic<int32_t> s_nLive;
};

}  // namespace Kavren
