// Shut-down of the system layer between test suites: every stock worker
// must have parked first, as Finalize retires only parked ones and a worker
// still finishing a job would park on a lock that is gone.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "system/s_system.h"
#include "system/s_thread.h"

inline bool AllStockWorkersParked() {
  MSystem::EnterGlobalCriticalSection();
  const bool parked = MSystem::SThread::m_countStockedThread == MSystem::SThread::CountStockWorkers();
  MSystem::LeaveGlobalCriticalSection();
  return parked;
}

inline void FinalizeAfterStockWorkersPark() {
  const uint64_t start = platform::TickCount64();
  while (!AllStockWorkersParked() && platform::TickCount64() - start < 60000) platform::Sleep(1);
  MSystem::Finalize();
}
