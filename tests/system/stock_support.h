// Shut-down of the system layer between test suites: waits for every stock
// worker to park first, with a longer limit than Finalize's own wait, so a
// slow job on a loaded machine never meets a retiring layer.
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
