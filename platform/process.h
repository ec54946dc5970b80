// The running process.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Shows the message (Shift-JIS) as a debug line and on stderr, then ends the
// process at once with the exit code. For conditions the engine cannot
// continue from. With QUILLON_FATAL_ABORT=1 in the environment it aborts
// instead, so a fuzzer or debugger stops where it happened.
[[noreturn]] void FatalExit(const char* ansiMessage, int exitCode);

uint32_t CurrentProcessId();

// Raises the whole process's scheduling priority a little (high) or puts it
// back to normal, best effort: an unprivileged process may not raise it, and
// that is no failure. False only when the system refused for another reason.
bool SetProcessHighPriority(bool high);

// The path of the running executable in the engine's form (Shift-JIS).
// When the real path has characters without a Shift-JIS form, a path that
// still opens the executable is given instead.
std::string ModuleFileName();
// The real path of the running executable in UTF-8, whatever characters it
// holds; for finding files beside the program ("/proc/self/exe" when the
// path cannot be read).
std::string ModuleFileNameUtf8();
uint64_t CurrentThreadId();

// Raises the limit of open files to the most the process may have (the
// soft limit to the hard one), for a program that holds many folders open.
// The limit afterwards.
uint64_t RaiseOpenFileLimit();
// The limit of open files in force (UINT64_MAX when there is none).
uint64_t OpenFileLimit();

// The most memory the process has held resident so far, in bytes (0 when
// the system cannot tell).
uint64_t PeakResidentBytes();

}  // namespace platform
