// Included by a fuzz target whose readers report every parse error or
// refused file as a debug output line: the lines go nowhere, since millions
// of them a run slow the fuzzing and bury its own report.
#pragma once
#include "platform/debug_output.h"

namespace fuzz_support {

inline const bool g_quietDebugOutput = [] {
  platform::SetDebugOutputSink([](const char*, void*) {}, nullptr);
  return true;
}();

}  // namespace fuzz_support
