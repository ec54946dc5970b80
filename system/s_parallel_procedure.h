// MSystem::SParallelProcedure: the engine's parallel loop. A derived class
// hands out pieces of work (PrepareProcedure, always called with the
// procedure's lock held) and processes one (RunProcedure, without it).
// Execute runs it on the calling thread (context 0) and on stock threads
// (contexts 1..31), one per idle processor, until no piece is left.
//
// Idle processors are one process-wide counter (processor count - 1,
// the count read once per process), so concurrent loops together never
// occupy more threads than the machine has processors. A stock thread
// counts against it from its start to the end of its worker job.
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SParallelProcedure {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  static constexpr uint32_t kMaxContexts = 32;

  SParallelProcedure();
  SParallelProcedure(const SParallelProcedure&) = delete;
  SParallelProcedure& operator=(const SParallelProcedure&) = delete;
  virtual ~SParallelProcedure();

  // Reserves the next piece in the context; false when none is left.
  virtual bool PrepareProcedure(void* context) = 0;
  virtual void RunProcedure(void* context) = 0;

  // Returns once no piece is left and every stock thread has finished.
  void Execute(void* const* contexts, uint32_t count);

  // The process-wide idle-processor counter (for tests and diagnostics).
  static int32_t GetIdleProcessors();

 private:
  struct WorkerRecord {
    SParallelProcedure* pProcedure;
    void* pContext;
  };
  static void WorkerJob(void* record);
  void WorkerFinished();

  SCriticalSection m_cs;
  volatile int32_t m_nRunning = 0;
  SSignalEvent m_evIdle;
};

}  // namespace MSystem
