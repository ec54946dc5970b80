/*
 * Passes jobs from posting threads to worker loops through a linked list, and decides when the
 * queue counts as idle, blocked or quitting. A loop registers, takes a job, runs it outside the
 * lock and then finishes it; the running count rises as the job leaves the list and falls at the
 * end, so a job in hand still counts as work. Abort notifies running procedures and wakes the
 * loops, which then run the exit procedures and unregister. Only Reset makes the loops usable
 * again after that.
 */
#include "system/s_procedure_queue.h"

#include <new>

#include "system/s_scoped_locks.h"
#include "system/s_thread.h"

namespace MSystem {

ZSLRuntimeClass SProcedureQueue::m_RuntimeClass = {"MSystem::SProcedureQueue", nullptr, nullptr};

using AutoLock = SCriticalSection::AutoLock;

SProcedureQueue::SProcedureQueue() {
  m_evStarted.Create(0);
  m_evJob.Create(0);
  // Idle and no-workers start signalled because both already hold; the destructor of a queue that
  // never had a worker would otherwise wait for ever.
  m_evIdle.Create(1);
  m_evNoWorkers.Create(1);
}

SProcedureQueue::~SProcedureQueue() {
  Abort(1);
  // Worker loops still use the records, events and lock: wait for all of
  // them to end, without limit.
  m_evNoWorkers.Wait(-1);
  { const SSectionHold drained(m_cs); }  // and for the last to leave the lock
  m_exitProcedures.FreeStorage();
  m_evStarted.Close();
  m_evJob.Close();
  m_evIdle.Close();
  m_evNoWorkers.Close();
  for (uint32_t i = 0; i < m_workers.GetLength(); ++i) delete m_workers.GetData()[i];
  m_workers.FreeStorage();
  // Queued jobs go without running: owned procedures are not deleted and
  // done events are not set.
  while (m_pFirst) {
    Job* job = m_pFirst;
    m_pFirst = job->pNext;
    delete job;
  }
}

void SProcedureQueue::Unlink(Job* job) {
  if (job->pPrev) job->pPrev->pNext = job->pNext;
  else m_pFirst = job->pNext;
  if (job->pNext) job->pNext->pPrev = job->pPrev;
  else m_pLast = job->pPrev;
}

SProcedureQueue::JobHandle SProcedureQueue::Post(SProcedure* procedure, SSynchronism* doneEvent, bool owns,
                                                 bool barrier) {
  Job* job = new (std::nothrow) Job{nullptr, nullptr, procedure, doneEvent, owns, barrier};
  if (!job) return nullptr;
  AutoLock lock(&m_cs);
  if (!m_pFirst) m_evIdle.ResetSignal();
  job->pPrev = m_pLast;
  if (m_pLast) m_pLast->pNext = job;
  else m_pFirst = job;
  m_pLast = job;
  // While a barrier job is out the event stays unset; FinishJob sets it for the jobs posted
  // meanwhile.
  if (!m_bBlocked) m_evJob.SetSignal();
  return &job->pProcedure;
}

bool SProcedureQueue::Cancel(JobHandle handle, SProcedure** procedure) {
  AutoLock lock(&m_cs);
  for (Job* job = m_pLast; job; job = job->pPrev) {
    if (&job->pProcedure == handle) {
      // The procedure stays alive, even an owned one: it goes back to the
      // caller, who gave it.
      if (procedure) *procedure = job->pProcedure;
      Unlink(job);
      delete job;
      // The last queued job gone and none running: the queue is idle.
      if (!m_pFirst && m_nRunning <= 0) m_evIdle.SetSignal();
      return true;
    }
  }
  return false;
}

void SProcedureQueue::MarkLastAsBarrier() {
  AutoLock lock(&m_cs);
  if (m_pLast) m_pLast->bBarrier = true;
}

SProcedureQueue::Job SProcedureQueue::TakeJob() {
  AutoLock lock(&m_cs);
  Job taken{nullptr, nullptr, nullptr, nullptr, false, false};
  if (m_bBlocked || !m_pFirst) {
    // Woken for a job that is gone (cancelled): wait again, not spin.
    if (!m_bQuit) m_evJob.ResetSignal();
    return taken;
  }
  Job* job = m_pFirst;
  taken.pProcedure = job->pProcedure;
  taken.pDone = job->pDone;
  taken.bOwns = job->bOwns;
  taken.bBarrier = job->bBarrier;
  Unlink(job);
  delete job;
  // Blocking starts under the same lock that takes the job, so no later job can slip past the
  // barrier. Jobs taken earlier may still be running beside it.
  m_bBlocked = taken.bBarrier;
  if (taken.pProcedure || taken.pDone) ++m_nRunning;
  // When quitting, the event stays set so that the waiting loops wake and see the flag.
  if (!m_bQuit && (m_bBlocked || !m_pFirst)) m_evJob.ResetSignal();
  return taken;
}

void SProcedureQueue::RunJob(Worker* worker, Job* job) {
  if (SProcedure* procedure = job->pProcedure) {
    {
      AutoLock lock(&m_cs);
      // A procedure that now runs as a job leaves the exit list, so that entry does not run it
      // again when a loop ends.
      for (uint32_t i = 0; i < m_exitProcedures.GetLength(); ++i) {
        if (m_exitProcedures.GetData()[i] == procedure) {
          m_exitProcedures.RemoveAt(i);
          break;
        }
      }
    }
    procedure->BeginProcedure();
    {
      AutoLock lock(&m_cs);
      // Publishing the job and testing bAbort under one lock leaves no gap: an Abort during
      // BeginProcedure has left its code for this point, and a later one finds pCurrent.
      worker->pCurrent = job;
      // A job taken after Abort is asked to stop right away.
      if (worker->bAbort) procedure->AbortProcedure(worker->nAbortCode);
    }
    procedure->Run();
    {
      AutoLock lock(&m_cs);
      // Cleared before EndProcedure, which may delete the procedure, as SSyncProcedure can; Abort
      // must not reach it any more.
      worker->pCurrent = nullptr;
    }
    procedure->EndProcedure();
  }
  if (job->pDone) job->pDone->Signal();
  // An owned procedure must therefore not delete itself in EndProcedure. The done event is already
  // set, so its waiter cannot count on the procedure still existing.
  if (job->bOwns) delete job->pProcedure;
}

void SProcedureQueue::FinishJob(const Job& job) {
  AutoLock lock(&m_cs);
  // With two jobs running and none queued, the first to finish leaves the count at 1 and the
  // second signals idle at 0. When quitting, jobs left in the list do not hold idle back.
  if (--m_nRunning <= 0 && (m_bQuit || !m_pFirst)) m_evIdle.SetSignal();
  if (job.bBarrier) {
    m_bBlocked = false;
    if (m_pFirst) m_evJob.SetSignal();
  }
}

SProcedureQueue::Worker* SProcedureQueue::Register() {
  Worker* worker = new Worker{this, nullptr, 0, false};
  AutoLock lock(&m_cs);
  m_workers.Add(worker);
  // Idle means nothing queued and nothing running: a loop that starts with
  // nothing to do leaves the queue idle, or a wait for idle would never end.
  if (m_pFirst || m_nRunning > 0) m_evIdle.ResetSignal();
  m_evStarted.SetSignal();
  m_evNoWorkers.ResetSignal();
  return worker;
}

void SProcedureQueue::Unregister(Worker* worker) {
  AutoLock lock(&m_cs);
  for (uint32_t i = 0; i < m_workers.GetLength(); ++i) {
    if (m_workers.GetData()[i] == worker) {
      m_workers.RemoveAt(i);
      break;
    }
  }
  delete worker;
  if (m_workers.GetLength() == 0) m_evNoWorkers.SetSignal();
}

bool SProcedureQueue::IsQuitting() {
  AutoLock lock(&m_cs);
  return m_bQuit;
}

bool SProcedureQueue::IsEmpty() {
  AutoLock lock(&m_cs);
  return m_pFirst == nullptr;
}

void SProcedureQueue::RunWorker() {
  Worker* worker = Register();
  while (!IsQuitting()) {
    Job job = TakeJob();
    while (!IsQuitting() && !job.pProcedure && !job.pDone) {
      if (m_evJob.Wait(-1) != 0) break;
      job = TakeJob();
    }
    if (job.pProcedure || job.pDone) {
      RunJob(worker, &job);
      FinishJob(job);
    }
  }
  for (;;) {
    SProcedure* exit = nullptr;
    {
      AutoLock lock(&m_cs);
      if (m_exitProcedures.GetLength() == 0) break;
      exit = m_exitProcedures.GetData()[0];
      m_exitProcedures.RemoveAt(0);
    }
    exit->BeginProcedure();
    exit->Run();
    exit->EndProcedure();
  }
  Unregister(worker);
}

int32_t SProcedureQueue::ProcessPending() {
  Worker* worker = Register();
  int32_t count = 0;
  // The quit flag is not tested, so jobs left after Abort are run here. The loop also ends while a
  // barrier job runs on another thread, even with jobs still queued.
  for (Job job = TakeJob(); job.pProcedure || job.pDone; job = TakeJob()) {
    RunJob(worker, &job);
    FinishJob(job);
    ++count;
  }
  Unregister(worker);
  return count;
}

int32_t SProcedureQueue::RunWorkerAndPending() {
  RunWorker();
  return ProcessPending();
}

void SProcedureQueue::StockEntry(void* queue) { static_cast<SProcedureQueue*>(queue)->RunWorker(); }

int32_t SProcedureQueue::RunAndWait() {
  {
    AutoLock lock(&m_cs);
    m_evStarted.ResetSignal();
    // No worker could start: waiting for one would never end.
    if (!SThread::RunOnStockThread(&StockEntry, this)) return 1;
  }
  return m_evStarted.Wait(-1);
}

void SProcedureQueue::Abort(int32_t code) {
  AutoLock lock(&m_cs);
  for (uint32_t i = 0; i < m_workers.GetLength(); ++i) {
    Worker* worker = m_workers.GetData()[i];
    // Called with the lock held, so AbortProcedure must not wait for another thread that needs
    // this lock.
    if (worker->pCurrent && worker->pCurrent->pProcedure) worker->pCurrent->pProcedure->AbortProcedure(code);
    worker->nAbortCode = code;
    worker->bAbort = true;
  }
  m_nAbortCode = code;
  m_bQuit = true;
  m_evJob.SetSignal();
}

// Must not be called from a worker loop or with the lock held: the loops have to take the lock and
// unregister before the wait can end. Unlike the destructor, this deletes the owned procedures of
// queued jobs; their done events stay unset.
void SProcedureQueue::Reset() {
  Abort(1);
  m_evNoWorkers.Wait(-1);
  AutoLock lock(&m_cs);
  while (m_pFirst) {
    Job* job = m_pFirst;
    m_pFirst = job->pNext;
    if (job->bOwns) delete job->pProcedure;
    delete job;
  }
  m_pLast = nullptr;
  m_evStarted.ResetSignal();
  m_evJob.ResetSignal();
  m_evIdle.SetSignal();
  m_evNoWorkers.SetSignal();
  m_nRunning = 0;
  m_bQuit = false;
  m_bBlocked = false;
}

int32_t SProcedureQueue::AddExitProcedure(SProcedure* procedure) {
  if (!procedure) return 1;
  AutoLock lock(&m_cs);
  for (uint32_t i = 0; i < m_exitProcedures.GetLength(); ++i) {
    if (m_exitProcedures.GetData()[i] == procedure) return 1;
  }
  m_exitProcedures.Add(procedure);
  return 0;
}

// A result of 1 can also mean that a loop has already taken the procedure out and may be running
// it now.
int32_t SProcedureQueue::RemoveExitProcedure(SProcedure* procedure) {
  if (!procedure) return 1;
  AutoLock lock(&m_cs);
  for (uint32_t i = 0; i < m_exitProcedures.GetLength(); ++i) {
    if (m_exitProcedures.GetData()[i] == procedure) {
      m_exitProcedures.RemoveAt(i);
      return 0;
    }
  }
  return 1;
}

}  // namespace MSystem
