// The global lock that synchronised references and the sharable mutex use,
// for tests that run without the system layer's start-up.
#pragma once
#include "system/s_critical_section.h"

inline void EnsureGlobalLock() {
  // Never destroyed: the library server's exit-time destruction may lock it.
  static auto* lock = new MSystem::SCriticalSection;
  if (!MSystem::g_csmutexGlobal) MSystem::g_csmutexGlobal = lock;
}
