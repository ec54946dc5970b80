// ZCSMirel2Processor's process-wide locks, events and counters, shared by
// every virtual machine of the process and made once by the graphics
// library's first start.
//
// The four objects are null before InitializeGlobals and after the graphics
// library's last close, which deletes them itself; InitializeGlobals holds
// one system-layer reference that the close gives back.
//
// Stop-the-world lock. A context counts itself in countRuningContext and
// then tests maskGlobalInterrupt; a locker sets the mask bit and then reads
// the count. Both sides are sequentially consistent, so either the context
// sees the bit and leaves, or the locker sees the context and waits for it.
// The lock is free when countAssertLocked is 0 and the bit is clear; wanted
// while the bit is set and contexts still run; held while countAssertLocked
// is above 0. Lockers do not exclude each other: each raises the count, and
// the last release, with no other locker still waiting, clears the bit and
// wakes the parked contexts.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_synchronism.h"

namespace ZCSMirel2Processor {

// The status bit that the mask ORs into every context's test.
constexpr uint32_t STATUS_GLOBAL_INTERRUPT = 0x10000000;

extern MSystem::SCriticalSection* mutexGlobalAtomic;  // around each atomic system call
extern MSystem::SCriticalSection* mutexQuickLock;     // the machine's quick lock
extern MSystem::SSignalEvent* signalLeave;            // manual reset: a context left the loop
extern MSystem::SSignalEvent* signalUnlocked;         // manual reset: the world lock was released

extern std::atomic<uint32_t> countRuningContext;   // contexts inside the interpreter loop
extern std::atomic<uint32_t> countAssertLocked;    // nesting of the world lock
extern std::atomic<uint32_t> maskGlobalInterrupt;  // ORed into every context's status test
// Raised by every release that clears the mask bit, before it clears it. A
// context reads it before preparing a run (outside the count) and again once
// counted in with the bit clear: a change means a lock was held meanwhile and
// what the preparation read (a code block's bitmap) may be gone.
extern std::atomic<uint64_t> countWorldReleases;

// Takes a system-layer reference and creates the four objects (events
// unsignalled); objects already there are kept.
void InitializeGlobals();
// Deletes the four objects and sets them to null; the reference stays.
void DeleteGlobals();

// Takes one level of the world lock; returns when no context runs VM code.
// Without the events (before start-up) it polls every 10 ms instead.
void LockAllContexts();
// Gives back one level; the last one, with no locker waiting, clears the
// mask bit and wakes the parked contexts. Every release goes through here:
// the bit is cleared only in step with the lockers being granted.
void UnlockAllContexts();

// Holds one level of the world lock for a scope.
class AutoLockAllContexts {
 public:
  AutoLockAllContexts() { LockAllContexts(); }
  ~AutoLockAllContexts() { UnlockAllContexts(); }
  AutoLockAllContexts(const AutoLockAllContexts&) = delete;
  AutoLockAllContexts& operator=(const AutoLockAllContexts&) = delete;
};

}  // namespace ZCSMirel2Processor
