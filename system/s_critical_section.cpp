/*
 * Drops all of a thread's recursive levels and takes them back; the count is read first because
 * Unlock lowers it.
 */
#include "system/s_critical_section.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SCriticalSection, "MSystem::SCriticalSection")

SCriticalSection* g_csmutexGlobal = nullptr;

int SCriticalSection::UnlockAll() {
  int count = GetLockCount();
  for (int i = 0; i < count; ++i) Unlock();
  return count;
}

void SCriticalSection::Relock(int count) {
  for (int i = 0; i < count; ++i) Lock();
}

}  // namespace MSystem
