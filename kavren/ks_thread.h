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
// lock, so Stop may abort it from another thread.
#pragma once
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
  // Nothing when not running; else up to 10,000 times: abort the context
  // and wait 1 ms for the end.
  void Stop();
  bool IsRunning();
  // The script thread whose work is running on the calling thread, or null.
  static KSThread* GetCurrent();
  // Waits for the end; the SSynchronism results.
  int32_t WaitForEnd(int64_t timeoutMs);

  KSVirtualMachine* GetMachine() const { return m_pMachine; }
  KSObject* GetRunnable() const { return m_pRunnable; }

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
  KSContext* m_pContext = nullptr;
  Work m_pfnWork = nullptr;
  void* m_pArgument = nullptr;
  Procedure m_procedure;
  MSystem::SThread* m_pThread = nullptr;
};

}  // namespace Kavren
