// Time: a monotonic millisecond tick, a performance counter and sleeping.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; wraps after 49.7 days like
// GetTickCount / timeGetTime.
uint32_t TickCount();
uint64_t TickCount64();

// High-resolution counter and its ticks per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

void Sleep(uint32_t milliseconds);

// The real-time clock in milliseconds since 1970-01-01 00:00 UTC.
int64_t UnixTimeMilliseconds();

// Requests a timer resolution in milliseconds (timeBeginPeriod). The Linux
// scheduler has no such setting; the call only records the request.
void RequestTimerResolution(uint32_t milliseconds);
uint32_t RequestedTimerResolution();

}  // namespace platform
