#include "common/mirelgl/zcs_mirel2_processor.h"

#include "system/s_system.h"

MSystem::SCriticalSection* ZCSMirel2Processor::mutexGlobalAtomic = nullptr;
MSystem::SCriticalSection* ZCSMirel2Processor::mutexQuickLock = nullptr;
MSystem::SSignalEvent* ZCSMirel2Processor::signalLeave = nullptr;
MSystem::SSignalEvent* ZCSMirel2Processor::signalUnlocked = nullptr;

void ZCSMirel2Processor::InitializeGlobals() {
  MSystem::Initialize();
  if (!mutexGlobalAtomic) mutexGlobalAtomic = new MSystem::SCriticalSection;
  if (!mutexQuickLock) mutexQuickLock = new MSystem::SCriticalSection;
  if (!signalLeave) signalLeave = MSystem::SSignalEvent::NewSignalEvent(0);
  if (!signalUnlocked) signalUnlocked = MSystem::SSignalEvent::NewSignalEvent(0);
}

void ZCSMirel2Processor::DeleteGlobals() {
  delete mutexGlobalAtomic;
  delete mutexQuickLock;
  delete signalLeave;
  delete signalUnlocked;
  mutexGlobalAtomic = nullptr;
  mutexQuickLock = nullptr;
  signalLeave = nullptr;
  signalUnlocked = nullptr;
}
