#include "common/mirelgl/zcs_mirel2_processor.h"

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

namespace {

constexpr int64_t kLeaveWaitMs = 10;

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
  ResetUnlocked();
  maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
  while (countRuningContext.load() != 0) {
    WaitForLeave();
    // Another locker's last release may have cleared the bit meanwhile.
    ResetUnlocked();
    maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
  }
  countAssertLocked.fetch_add(1);
}

void UnlockAllContexts() {
  // An unmatched release leaves the count at 0 rather than wrapping it.
  uint32_t count = countAssertLocked.load();
  do {
    if (count == 0) return;
  } while (!countAssertLocked.compare_exchange_weak(count, count - 1));
  if (count != 1) return;
  maskGlobalInterrupt.fetch_and(~STATUS_GLOBAL_INTERRUPT);
  if (MSystem::SSignalEvent* e = signalUnlocked) e->SetSignal();
}

}  // namespace ZCSMirel2Processor
