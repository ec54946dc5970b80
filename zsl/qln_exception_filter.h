// The unhandled-exception filter: the process's last word on a fault.
//
// A fault is let run again after 10 ms; only the tenth identical fault in a
// row (same instruction address, code and thread) is a real one. For that
// one the filter writes a crash log (header, registers, code, stack and data
// dumps, then the application's own section through the crash-log hook) to
// crash-<process ID>-<n>.log in $XDG_STATE_HOME/quillon (default
// ~/.local/state/quillon), tells on stderr what happened and where the log
// is, and leaves the fault to the system, which ends the process.
// Breakpoints are stepped over and single steps cleared, so both are
// harmless.
//
// The filter runs inside the fault, where the thread may hold a heap or any
// other lock: it writes with signal-safe calls only, from fixed buffers,
// and shows no dialog.
#pragma once
#include <cstdint>

#include "platform/fault.h"

class ZSLFileObject;

struct QLN_EXCEPTION_POINTERS {
  platform::FaultRecord* ExceptionRecord;
  platform::FaultContext* ContextRecord;
};

constexpr int32_t QLN_EXCEPTION_CONTINUE_EXECUTION = -1;
constexpr int32_t QLN_EXCEPTION_CONTINUE_SEARCH = 0;

// Receives the open crash log and may append to it with Write. It runs
// inside the fault: it must not allocate, lock or show anything. A fault
// inside it ends it, and the log goes on.
typedef void (*QLNCrashLogHook)(ZSLFileObject* file);

extern "C" {
// Non-zero low byte enables the filter (the default); while disabled it
// declines every fault.
void qlnEnableUnhandledExceptionFilter(int enable);
// QLN_EXCEPTION_CONTINUE_EXECUTION to resume at the (possibly changed)
// context, QLN_EXCEPTION_CONTINUE_SEARCH to leave the fault to the system.
int32_t qlnUnhandledExceptionFilter(QLN_EXCEPTION_POINTERS* pointers);
void qlnSetCrashLogHook(QLNCrashLogHook hook);
QLNCrashLogHook qlnGetCrashLogHook();
// Writes a hex dump of [base + first, base + end) to the file in lines of
// 16 bytes: the address (or, at offset 0, the label right-aligned in the
// same 17 columns), " : ", the bytes as "%02X ", four spaces, the bytes as
// text with control bytes as '.', " \r\n"; then "\r\n\r\n". The dump
// ends early at memory that cannot be read.
void zslDumpMemory(ZSLFileObject* file, const void* base, const char* label, int32_t first, int32_t end);
}

// Makes qlnUnhandledExceptionFilter the process's fault filter and prepares
// the calling thread to run it (each thread's first library registration
// calls it). Also fixes the crash-log folder from the environment.
void qlnInstallUnhandledExceptionFilter();

// The exception's name as the report gives it (Shift-JIS).
const char* qlnGetExceptionName(uint32_t code);

// The path (UTF-8) of the last crash log this process wrote; empty when
// none.
const char* qlnGetLastCrashLogPath();
