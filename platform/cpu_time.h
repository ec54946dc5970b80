// CPU time: what a thread or the whole process has spent on a processor,
// in nanoseconds from an arbitrary start. Unlike the clock of clock.h it
// does not advance while the thread waits or other programs run, so a
// bound on it holds on a loaded machine.
#pragma once
#include <cstdint>

namespace platform {

uint64_t ThreadCpuTimeNs();
uint64_t ProcessCpuTimeNs();

// The processor clock of the calling thread, readable from any thread
// while that thread lives (a watchdog bounding another thread's work).
struct ThreadCpuClock {
  int64_t id = -1;
};
ThreadCpuClock CurrentThreadCpuClock();
// 0 for a clock that is not (or no longer) readable.
uint64_t ThreadCpuTimeNs(ThreadCpuClock clock);

}  // namespace platform
