// Counts of the paths calls from native code and jumps back took, for
// tests that must see which path ran.
#pragma once
#include <cstdint>

namespace Vantor {

// Synchronous calls this thread made that took the idle-context path
// (begun and ended without the interrupt lock or a put-aside register set;
// a call still running after its first slice is counted too).
uint64_t IdleSyncCallsOnThisThread();

// The times this thread's instruction runs asked its table of prepared
// loops about a jump back's target.
uint64_t PreparedLoopLookupsOnThisThread();

}  // namespace Vantor
