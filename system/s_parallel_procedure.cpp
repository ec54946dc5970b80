/*
 * Spreads one job over several threads: the calling thread works with the first context, stock
 * threads with the others. Each asks PrepareProcedure for work under m_cs and does it in
 * RunProcedure without that lock, until the answer is false. A process-wide count of idle
 * processors limits the extra threads, and Execute waits for its workers before it returns.
 */
#include "system/s_parallel_procedure.h"

#include "platform/atomic.h"
#include "system/s_system.h"
#include "system/s_thread.h"

namespace MSystem {

ZSLRuntimeClass SParallelProcedure::m_RuntimeClass = {"MSystem::SParallelProcedure", nullptr, nullptr};

namespace {

// Read once per process, under the global lock.
uint32_t s_processorCount = 0;
volatile int32_t s_idleProcessors = 0;

}  // namespace

SParallelProcedure::SParallelProcedure() { m_evIdle.Create(0); }

SParallelProcedure::~SParallelProcedure() { m_evIdle.Close(); }

int32_t SParallelProcedure::GetIdleProcessors() { return platform::AtomicLoad(&s_idleProcessors); }

void SParallelProcedure::WorkerFinished() {
  SCriticalSection::AutoLock lock(&m_cs);
  if (platform::InterlockedDecrement(&m_nRunning) == 0) m_evIdle.SetSignal();
}

void SParallelProcedure::WorkerJob(void* argument) {
  auto* record = static_cast<WorkerRecord*>(argument);
  SParallelProcedure* procedure = record->pProcedure;
  void* context = record->pContext;
  procedure->m_cs.Lock();
  while (procedure->PrepareProcedure(context)) {
    procedure->m_cs.Unlock();
    procedure->RunProcedure(context);
    procedure->m_cs.Lock();
  }
  procedure->m_cs.Unlock();
  procedure->WorkerFinished();
  // Touches only static data: once WorkerFinished has signalled, Execute may return and its
  // records are gone.
  platform::InterlockedIncrement(&s_idleProcessors);
}

void SParallelProcedure::Execute(void* const* contexts, uint32_t count) {
  EnterGlobalCriticalSection();
  if (s_processorCount == 0) {
    s_processorCount = GetProcessorCount();
    if (s_processorCount > 1) platform::InterlockedAdd(&s_idleProcessors, static_cast<int32_t>(s_processorCount - 1));
  }
  LeaveGlobalCriticalSection();

  const uint32_t n = count < kMaxContexts ? count : kMaxContexts;
  WorkerRecord records[kMaxContexts];
  m_evIdle.SetSignal();
  uint32_t next = 1;
  bool starting = true;
  for (;;) {
    while (starting && next < n) {
      // A negative result means no processor was free: the claim is undone (0 to -1 and back) and
      // tried again after the caller's next piece.
      if (platform::InterlockedDecrement(&s_idleProcessors) < 0) {
        platform::InterlockedIncrement(&s_idleProcessors);
        break;
      }
      records[next] = {this, contexts[next]};
      {
        SCriticalSection::AutoLock lock(&m_cs);
        // Counted before the thread starts, so a worker that ends at once finds itself in the
        // count.
        platform::InterlockedIncrement(&m_nRunning);
        m_evIdle.ResetSignal();
      }
      if (!SThread::RunOnStockThread(&WorkerJob, &records[next])) {
        platform::InterlockedIncrement(&s_idleProcessors);
        WorkerFinished();
        starting = false;
        break;
      }
      ++next;
    }
    if (n == 0) break;
    m_cs.Lock();
    if (!PrepareProcedure(contexts[0])) break;
    m_cs.Unlock();
    RunProcedure(contexts[0]);
  }
  // The loop ends with m_cs still held, except when n is 0.
  if (n != 0) m_cs.Unlock();
  m_evIdle.Wait(-1);
  SCriticalSection::AutoLock lock(&m_cs);
  m_evIdle.ResetSignal();
}

}  // namespace MSystem
