/*
 * Checks a lock that one thread may take several times and that reports only the caller's own
 * levels, a trace function with a bounded line, and a lookup of program symbols by name. The lock
 * cases join their helper threads before reading what those threads wrote, so plain locals can
 * carry the results. The lookup needs the C-linkage constant defined between the two namespace
 * blocks, since it searches for that unmangled name.
 */
#include "system/s_critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/program_export.h"
#include "system/s_trace.h"
#include "support/debug_capture.h"

namespace s_critical_section_test {

using MSystem::SCriticalSection;

TEST(SCriticalSection, CountsLevelsOfItsOwnerOnly) {
  SCriticalSection cs;
  EXPECT_EQ(cs.GetLockCount(), 0);
  cs.Lock();
  cs.Lock();
  EXPECT_EQ(cs.GetLockCount(), 2);
  // Starts at a value that is no level count, so the 0 expected below must come from the other
  // thread's call.
  int seenByOther = -1;
  std::thread([&] { seenByOther = cs.GetLockCount(); }).join();
  EXPECT_EQ(seenByOther, 0);
  cs.Unlock();
  EXPECT_EQ(cs.GetLockCount(), 1);
  cs.Unlock();
  EXPECT_EQ(cs.GetLockCount(), 0);
  EXPECT_STREQ(cs.GetClassName(), "MSystem::SCriticalSection");
}

TEST(SCriticalSection, UnlockAllDropsEveryLevelAndRelockRestoresThem) {
  SCriticalSection cs;
  // Takes a free lock three levels deep in one call, with no Lock before it.
  cs.Relock(3);
  EXPECT_EQ(cs.UnlockAll(), 3);
  EXPECT_EQ(cs.GetLockCount(), 0);
  // Another thread can take it now.
  bool taken = false;
  std::thread([&] {
    cs.Lock();
    taken = true;
    cs.Unlock();
  }).join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(cs.UnlockAll(), 0);
  cs.Relock(3);
  EXPECT_EQ(cs.GetLockCount(), 3);
  EXPECT_EQ(cs.UnlockAll(), 3);
}

TEST(SCriticalSection, UnlockByAThreadThatDoesNotHoldItChangesNothing) {
  SCriticalSection cs;
  cs.Lock();
  std::thread([&] { cs.Unlock(); }).join();
  EXPECT_EQ(cs.GetLockCount(), 1);
  cs.Unlock();
  EXPECT_EQ(cs.GetLockCount(), 0);
}

TEST(SCriticalSection, AutoLockExcludesOtherThreadsAndAcceptsNull) {
  { SCriticalSection::AutoLock none(nullptr); }
  SCriticalSection cs;
  // Deliberately not atomic: only the lock keeps the 3 * 20000 = 60000 increments from being lost.
  long counter = 0;
  std::atomic<bool> go{false};
  auto work = [&] {
    while (!go.load()) {
    }
    for (int i = 0; i < 20000; ++i) {
      SCriticalSection::AutoLock hold(&cs);
      // A nested hold by the same thread, which would block forever if the lock did not count
      // levels.
      SCriticalSection::AutoLock again(&cs);
      counter = counter + 1;
    }
  };
  std::thread a(work), b(work), c(work);
  go = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
  EXPECT_EQ(cs.GetLockCount(), 0);
}

TEST(Trace, FormatsIntoOneLineCutAt4095Bytes) {
  DebugCapture capture;
  MSystem::Trace("value %d of %s\n", 7, "x");
  EXPECT_EQ(capture.Text(), "value 7 of x\n");
  capture.Clear();
  std::string longText(5000, 'a');
  MSystem::Trace("%s", longText.c_str());
  EXPECT_EQ(capture.Text(), std::string(4095, 'a'));
}


}  // namespace s_critical_section_test

extern "C" {
// Exported by the test program for the lookup below.
extern const int quillon_export_probe;
// A namespace-scope const has internal linkage in C++ unless first declared extern, as it is
// above.
const int quillon_export_probe = 42;
}

namespace s_critical_section_test {


TEST(FindProgramExport, FindsOnlyTheProgramsOwnSymbols) {
  EXPECT_EQ(platform::FindProgramExport("quillon_export_probe"), &quillon_export_probe);
  EXPECT_EQ(platform::FindProgramExport("getpid"), nullptr);  // the C library's
  EXPECT_EQ(platform::FindProgramExport("quillon_no_such_symbol"), nullptr);
  EXPECT_EQ(platform::FindProgramExport(nullptr), nullptr);
}

}  // namespace s_critical_section_test
