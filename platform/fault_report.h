// Reports of processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) and guarded
// calls that survive them.
#pragma once

namespace platform {

// Installs, once per process, handlers for the four fault signals. A fault
// outside a guarded call writes one line to stderr ("quillon: unhandled
// SIGSEGV at <address> in thread <id>") and is then handed to the action
// that was in place before (the system's default ends the process).
void InstallFaultReporter();

// Runs fn(context) on the calling thread. A fault signal raised there while
// fn runs abandons fn at once and makes the result false; true when fn
// returns. Installs the reporter when needed. Whatever fn held at the fault
// (locks, memory) stays as it was.
bool RunFaultGuarded(void (*fn)(void* context), void* context);

}  // namespace platform
