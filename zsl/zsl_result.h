// Result codes of the old layer and its trace.
//
// A ZSLResult is a small code, or (0x10000 and above) the address of a
// NUL-terminated message text, so an operation can return its own message.
#pragma once
#include <cstdint>

using ZSLResult = uintptr_t;

constexpr ZSLResult ZSL_SUCCESS = 0;
constexpr ZSLResult ZSL_FAILURE = 1;
constexpr ZSLResult ZSL_ABORTED = 2;
constexpr ZSLResult ZSL_INVALID_PARAMETER = 3;
constexpr ZSLResult ZSL_TIMEOUT = 4;
constexpr ZSLResult ZSL_PENDING = 5;
constexpr ZSLResult ZSL_CONTINUING = 6;
constexpr ZSLResult ZSL_NOT_SUPPORTED = 0xFFFFFFFF;
constexpr ZSLResult ZSL_FIRST_MESSAGE_ADDRESS = 0x10000;

// A message text as a result.
inline ZSLResult ZSLResultFromMessage(const char* message) { return reinterpret_cast<ZSLResult>(message); }

extern "C" {
// The message of a result (Shift-JIS).
const char* zslGetResultMessage(ZSLResult code);
// printf-style; at most 4,095 characters. Goes to the trace file when one is
// set (each line ended with CR LF and flushed), else to the debug output.
void zslTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the current trace file and, with a name, creates the new one; null
// only closes. When the file cannot be created, tracing goes to the debug
// output.
void zslSetTraceFile(const char* fileName);
// Takes a printf-style message and its arguments and does nothing with
// them: the hook where debug builds of callers report lock time-outs.
void zslDebugTraceHook(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes a printf-style diagnostic and does nothing with it: where readers
// report what they skipped.
void zslNullTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
