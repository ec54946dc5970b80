#include "common/qlncs/zcs_mirel2_processor.h"

#include <mutex>

#include "platform/clock.h"
#include "system/s_system.h"

namespace ZCSMirel2Processor {

MSystem::SCriticalSection* mutexGlobalAtomic = nullptr;
MSystem::SCriticalSection* mutexQuickLock = nullptr;
MSystem::SSignalEvent* signalLeave = nullptr;
MSystem::SSignalEvent* signalUnlocked = nullptr;

std::atomic<uint32_t> countRuningContext{0};
std::atomic<uint32_t> countAssertLocked{0};
std::atomic<uint32_t> maskGlobalInterrupt{0};
std::atomic<uint64_t> countWorldReleases{0};

namespace {

constexpr int64_t kLeaveWaitMs = 10;

// Lockers still waiting for the contexts to leave. The bit is set, and a
// locker is granted the lock, only under g_lockersMutex; a release clears
// the bit under it only when the count falls to 0 and nobody waits. So a
// release never takes the bit from a locker that has just been granted it.
std::mutex g_lockersMutex;
uint32_t g_waiting = 0;

void ResetUnlocked() {
  if (MSystem::SSignalEvent* e = signalUnlocked) e->ResetSignal();
}

// One round of waiting for a context to leave the loop.
void WaitForLeave() {
  MSystem::SSignalEvent* leave = signalLeave;
  if (!leave) {
    platform::Sleep(kLeaveWaitMs);
    return;
  }
  if (leave->Wait(kLeaveWaitMs) == 0) leave->ResetSignal();
}

}  // namespace

void InitializeGlobals() {
  MSystem::Initialize();
  if (!mutexGlobalAtomic) mutexGlobalAtomic = new MSystem::SCriticalSection;
  if (!mutexQuickLock) mutexQuickLock = new MSystem::SCriticalSection;
  if (!signalLeave) signalLeave = MSystem::SSignalEvent::NewSignalEvent(0);
  if (!signalUnlocked) signalUnlocked = MSystem::SSignalEvent::NewSignalEvent(0);
}

void DeleteGlobals() {
  delete mutexGlobalAtomic;
  delete mutexQuickLock;
  delete signalLeave;
  delete signalUnlocked;
  mutexGlobalAtomic = nullptr;
  mutexQuickLock = nullptr;
  signalLeave = nullptr;
  signalUnlocked = nullptr;
}

void LockAllContexts() {
  {
    std::lock_guard<std::mutex> guard(g_lockersMutex);
    ++g_waiting;
    ResetUnlocked();
    maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
  }
  for (;;) {
    if (countRuningContext.load() == 0) {
      std::lock_guard<std::mutex> guard(g_lockersMutex);
      // The bit again before the last look at the count: a release may have
      // cleared it, and a context counted in since then must see it.
      maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
      if (countRuningContext.load() == 0) {
        countAssertLocked.fetch_add(1);
        --g_waiting;
        return;
      }
    }
    WaitForLeave();
    // Another locker's last release may have cleared the bit meanwhile.
    std::lock_guard<std::mutex> guard(g_lockersMutex);
    ResetUnlocked();
    maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
  }
}

void UnlockAllContexts() {
  std::lock_guard<std::mutex> guard(g_lockersMutex);
  // An unmatched release leaves the count at 0 rather than wrapping it.
  uint32_t count = countAssertLocked.load();
  do {
    if (count == 0) return;
  } while (!countAssertLocked.compare_exchange_weak(count, count - 1));
  // A locker still waiting for the contexts keeps the bit.
  if (count != 1 || g_waiting != 0) return;
  countWorldReleases.fetch_add(1);
  maskGlobalInterrupt.fetch_and(~STATUS_GLOBAL_INTERRUPT);
  if (MSystem::SSignalEvent* e = signalUnlocked) e->SetSignal();
}

}  // namespace ZCSMirel2Processor
