/*
 * Derives ticks and the performance counter from one monotonic nanosecond reading, so setting the
 * wall clock does not move them; UnixTimeMilliseconds reads the real-time clock instead.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<uint32_t> g_timerResolution{0};

uint64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

uint64_t TickCount64() { return MonotonicNanoseconds() / 1000000u; }
// Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }
int64_t PerformanceCounter() { return static_cast<int64_t>(MonotonicNanoseconds()); }
// Must match the counter's unit, nanoseconds.
int64_t PerformanceFrequency() { return 1000000000; }

int64_t UnixTimeMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Sleep(uint32_t milliseconds) {
  timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes rather than
  // restarts.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void RequestTimerResolution(uint32_t milliseconds) { g_timerResolution.store(milliseconds); }
uint32_t RequestedTimerResolution() { return g_timerResolution.load(); }

}  // namespace platform
