// The global lock that synchronised references and the sharable mutex use,
// for tests that run without the system layer's start-up.
#pragma once
#include "system/s_critical_section.h"

// Never destroyed: the library server's exit-time destruction may lock it.
// Made by the test environment's set-up, before the first test.
inline MSystem::SCriticalSection* TestGlobalLock() {
  static auto* lock = new MSystem::SCriticalSection;
  return lock;
}

inline void EnsureGlobalLock() {
  if (!MSystem::g_csmutexGlobal) MSystem::g_csmutexGlobal = TestGlobalLock();
}
