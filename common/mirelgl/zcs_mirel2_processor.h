// ZCSMirel2Processor's process-wide locks and events, shared by every
// virtual machine of the process and made once by the graphics library's
// first start.
//
// All four are null before InitializeGlobals and after the graphics
// library's last close, which deletes them itself; InitializeGlobals holds
// one system-layer reference that the close gives back.
#pragma once
#include "system/s_critical_section.h"
#include "system/s_synchronism.h"

class ZCSMirel2Processor {
 public:
  static MSystem::SCriticalSection* mutexGlobalAtomic;  // around each atomic system call
  static MSystem::SCriticalSection* mutexQuickLock;     // the machine's quick lock
  static MSystem::SSignalEvent* signalLeave;            // manual reset: a context left the loop
  static MSystem::SSignalEvent* signalUnlocked;         // manual reset: the world lock was released

  // Takes a system-layer reference and creates the four objects (events
  // unsignalled); objects already there are kept.
  static void InitializeGlobals();
  // Deletes the four objects and sets them to null; the reference stays.
  static void DeleteGlobals();
};
