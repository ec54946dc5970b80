// Guarded changes of the process-wide settings object,
// SEnvironmentInterface::m_pDefault, which every machine of the process
// shares (several may load their settings on several threads at once).
//
// The rules that always hold:
//  - the pointer is written only here, under one section, so a machine's
//    "take the default when there is none" and its "give it up when it is
//    mine" are each one step that another thread's change cannot split;
//  - an environment that gives the default up waits for every holder
//    (SEnvironmentDefaultHold) that is using it to finish;
//  - the section is recursive: a holder may call these functions.
#pragma once

#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_scoped_locks.h"

namespace MSystem {

class SEnvironmentDefault {
 public:
  // The default as it is now (it may change at once after the call).
  static SEnvironmentInterface* Get();
  // Makes the environment the default.
  static void Set(SEnvironmentInterface* environment);
  // Makes the environment the default when there is none; whether it is
  // the default afterwards.
  static bool Claim(SEnvironmentInterface* environment);
  // Clears the default when it is this environment; whether it was.
  static bool Release(SEnvironmentInterface* environment);
  // The section every change takes.
  static SCriticalSection& Section();
};

// Holds the default for a scope: it neither changes nor goes while held.
class SEnvironmentDefaultHold {
 public:
  SEnvironmentDefaultHold() : m_hold(SEnvironmentDefault::Section()) {}
  SEnvironmentInterface* Get() const { return SEnvironmentDefault::Get(); }

 private:
  SSectionHold m_hold;
};

}  // namespace MSystem
