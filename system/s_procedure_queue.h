// MSystem::SProcedureQueue: a first-in, first-out queue of jobs (a procedure
// and/or an event to signal when done), run by worker loops on stock threads
// or by a thread calling ProcessPending.
//
// Every field except the four events is read and changed under m_cs.
// Events: started (a worker loop has registered), job (a job can be taken),
// idle (no taken job unfinished and the list empty, or quitting), no-workers
// (no worker registered). A barrier job, once taken, blocks every other job
// until it has finished. Abort asks running procedures to stop (called
// under the lock) and ends the worker loops; queued jobs stay until Reset.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SProcedureQueue {
 public:
  static ZSLRuntimeClass m_RuntimeClass;

  // A job's handle: the address of its procedure field.
  using JobHandle = SProcedure**;

  SProcedureQueue();
  SProcedureQueue(const SProcedureQueue&) = delete;
  SProcedureQueue& operator=(const SProcedureQueue&) = delete;
  // Aborts and waits for every worker loop to end before freeing anything.
  ~SProcedureQueue();

  JobHandle Post(SProcedure* procedure, SSynchronism* doneEvent = nullptr, bool owns = false,
                 bool barrier = false);
  // Takes a queued job out unrun: its done event is not set and its
  // procedure is not deleted, even when the queue owned it; *procedure
  // (when given) receives it. False when the job was already taken (or is
  // unknown).
  bool Cancel(JobHandle handle, SProcedure** procedure = nullptr);
  void MarkLastAsBarrier();

  // Starts a worker loop on a stock thread; returns once it has registered.
  int32_t RunAndWait();
  void RunWorker();
  int32_t ProcessPending();
  int32_t RunWorkerAndPending();

  void Abort(int32_t code);
  void Reset();
  bool IsEmpty();
  bool IsQuitting();
  int32_t WaitForIdle(int64_t timeoutMs) { return m_evIdle.Wait(timeoutMs); }
  int32_t WaitForNoWorkers(int64_t timeoutMs) { return m_evNoWorkers.Wait(timeoutMs); }

  int32_t AddExitProcedure(SProcedure* procedure);
  int32_t RemoveExitProcedure(SProcedure* procedure);

  void Lock() { m_cs.Lock(); }
  void Unlock() { m_cs.Unlock(); }

 private:
  struct Job {
    Job* pPrev;
    Job* pNext;
    SProcedure* pProcedure;
    SSynchronism* pDone;
    bool bOwns;
    bool bBarrier;
  };
  struct Worker {
    SProcedureQueue* pQueue;
    Job* pCurrent;
    int32_t nAbortCode;
    bool bAbort;
  };

  Job TakeJob();
  void RunJob(Worker* worker, Job* job);
  void FinishJob(const Job& job);
  Worker* Register();
  void Unregister(Worker* worker);
  void Unlink(Job* job);
  static void StockEntry(void* queue);

  SCriticalSection m_cs;
  Job* m_pFirst = nullptr;
  Job* m_pLast = nullptr;
  SArray<Worker*> m_workers;
  SSignalEvent m_evStarted;
  SSignalEvent m_evJob;
  SSignalEvent m_evIdle;
  SSignalEvent m_evNoWorkers;
  int32_t m_nRunning = 0;
  SArray<SProcedure*> m_exitProcedures;
  int32_t m_nAbortCode = 0;
  bool m_bQuit = false;
  bool m_bBlocked = false;
};

}  // namespace MSystem
