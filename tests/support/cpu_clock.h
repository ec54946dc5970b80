// Bounds on work in tests: the processor time the calling thread (or the
// whole process, for work handed to worker threads) has spent, which other
// programs on a loaded machine do not inflate as they do the wall clock.
// A bound on it is a guard against a blow-up (quadratic work, a loop that
// never ends), set ten times or more above what the work takes.
#pragma once
#include <cstdint>

#include "platform/cpu_time.h"

namespace test_support {

inline double ThreadCpuSeconds() { return static_cast<double>(platform::ThreadCpuTimeNs()) / 1e9; }
inline uint64_t ThreadCpuMs() { return platform::ThreadCpuTimeNs() / 1000000u; }
inline double ProcessCpuSeconds() { return static_cast<double>(platform::ProcessCpuTimeNs()) / 1e9; }
inline uint64_t ProcessCpuMs() { return platform::ProcessCpuTimeNs() / 1000000u; }

}  // namespace test_support
