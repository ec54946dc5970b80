// Faults of the running program: the hardware exceptions a thread raises
// (bad memory access, arithmetic faults, bad instructions, breakpoints and
// single steps), handed to one process-wide filter with the thread's
// registers, which may let the thread go on (with changed registers) or
// leave the fault to what was there before: the system's default action
// (the process ends) or an earlier handler such as a sanitizer's.
//
// The filter runs inside the fault, on the faulting thread, on a stack of
// its own; it may have interrupted anything, a heap or a lock included. It
// must therefore only use the functions marked signal-safe below (and its
// own fixed buffers): no allocation, no locks, no dialogs, no stdio.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The engine's exception codes.
enum FaultCode : uint32_t {
  FAULT_ACCESS_VIOLATION = 0xC0000005,
  FAULT_DATATYPE_MISALIGNMENT = 0x80000002,
  FAULT_BREAKPOINT = 0x80000003,
  FAULT_SINGLE_STEP = 0x80000004,
  FAULT_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
  FAULT_FLT_DENORMAL_OPERAND = 0xC000008D,
  FAULT_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  FAULT_FLT_INEXACT_RESULT = 0xC000008F,
  FAULT_FLT_INVALID_OPERATION = 0xC0000090,
  FAULT_FLT_OVERFLOW = 0xC0000091,
  FAULT_FLT_STACK_CHECK = 0xC0000092,
  FAULT_FLT_UNDERFLOW = 0xC0000093,
  FAULT_INT_DIVIDE_BY_ZERO = 0xC0000094,
  FAULT_INT_OVERFLOW = 0xC0000095,
  FAULT_PRIV_INSTRUCTION = 0xC0000096,
  FAULT_IN_PAGE_ERROR = 0xC0000006,
  FAULT_ILLEGAL_INSTRUCTION = 0xC000001D,
  FAULT_STACK_OVERFLOW = 0xC00000FD,
};

struct FaultRecord {
  uint32_t code;
  // The faulting instruction; for a breakpoint, its 0xCC byte.
  uint64_t address;
  // The memory address touched, for memory faults; else 0.
  uint64_t dataAddress;
};

// x86-64 registers of the faulting thread. The filter may change them;
// rip, rflags and the general registers take effect when it lets the
// thread go on.
struct FaultContext {
  uint64_t rip, rflags;
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint16_t cs, ds, es, fs, gs, ss;
};

enum FaultDecision : int {
  FAULT_CONTINUE_EXECUTION = -1,  // resume at the (possibly changed) context
  FAULT_CONTINUE_SEARCH = 0,      // leave the fault to what was there before
};

using FaultFilter = int (*)(FaultRecord* record, FaultContext* context);

// Makes the filter the process's filter (null: none, every fault is left
// as before), and gives the calling thread the stack the filter runs on.
// Every thread that wants its faults filtered calls it once; a thread
// without its own fault stack cannot survive a stack overflow. Not
// signal-safe.
void InstallFaultFilter(FaultFilter filter);

// Runs routine(context). A fault inside it, or one of the fault signals
// raised there, ends the routine at once and gives false (also inside a
// filter); else true. Locks and
// memory that the routine held when it faulted stay as they were.
bool RunFaultGuarded(void (*routine)(void* context), void* context);

// ---- Signal-safe services ----

// Copies as much of [address, address + size) as can be read, stopping at
// the first unreadable byte; returns the bytes copied.
size_t ReadMemorySafely(uint64_t address, void* buffer, size_t size);

// Writes a text (UTF-8) to the standard error stream.
void WriteErrorSafely(const char* text, size_t length);

// Crash-log files: crash-<process ID>-<n>.log in the folder that
// PrepareCrashLogFolder chose, n counting from 1. Creates the file (and
// missing folders), writes the path (UTF-8) into path, and returns a file
// descriptor, or -1 (path empty) when no file can be made.
int CreateCrashLogFile(char* path, size_t capacity);
bool WriteCrashLog(int file, const void* data, size_t size);
void CloseCrashLog(int file);

// Chooses the crash-log folder: $XDG_STATE_HOME/quillon, or
// ~/.local/state/quillon when XDG_STATE_HOME is unset or not absolute.
// Not signal-safe; InstallFaultFilter calls it.
void PrepareCrashLogFolder();

}  // namespace platform
