/*
 * Reads the CPU-time clock of the process, the calling thread or another thread as nanoseconds,
 * giving 0 when the read fails.
 */
#include "platform/cpu_time.h"

#include <pthread.h>
#include <time.h>

namespace platform {

namespace {
uint64_t Nanoseconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

uint64_t ThreadCpuTimeNs() { return Nanoseconds(CLOCK_THREAD_CPUTIME_ID); }
uint64_t ProcessCpuTimeNs() { return Nanoseconds(CLOCK_PROCESS_CPUTIME_ID); }

ThreadCpuClock CurrentThreadCpuClock() {
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return {};
  return {static_cast<int64_t>(id)};
}

uint64_t ThreadCpuTimeNs(ThreadCpuClock clock) {
  // An id of -1 marks a clock that CurrentThreadCpuClock could not get, so it is not passed on.
  return clock.id == -1 ? 0 : Nanoseconds(static_cast<clockid_t>(clock.id));
}

}  // namespace platform
