// The global lock that synchronised references and the sharable mutex use,
// for tests that run without the system layer's start-up.
#pragma once
#include "system/s_critical_section.h"

inline void EnsureGlobalLock() {
  static MSystem::SCriticalSection lock;
  if (!MSystem::g_csmutexGlobal) MSystem::g_csmutexGlobal = &lock;
}
