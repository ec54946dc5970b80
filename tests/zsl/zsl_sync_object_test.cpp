/*
 * Checks events, mutexes and critical sections. Event and mutex objects own a platform handle,
 * which is closed when they create another or are closed themselves; the critical section is a
 * separate class with Lock and Unlock. Mutexes and critical sections belong to a thread, so a
 * second thread has to show that others are kept out. Most waits use a timeout of zero, which
 * reads the state without blocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/waitable.h"
#include "zsl/zsl_sync_object.h"

namespace zsl_sync_object_test {
// Gives names such as "zsl-event-4711-1", so test processes running side by side do not open each
// other's objects.
std::string UniqueName(const char* base) {
  static int serial = 0;  // unique within this process; the process ID across processes
  return std::string(base) + "-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(++serial);
}

TEST(ZslSyncObject, EverythingFailsWithoutAHandle) {
  ZSLEventObject e;
  ZSLMutexObject m;
  EXPECT_EQ(e.Wait(0), ZSL_FAILURE);
  EXPECT_EQ(e.Wait(ZSL_INFINITE), ZSL_FAILURE);  // at once
  EXPECT_EQ(e.Set(), ZSL_FAILURE);
  EXPECT_EQ(e.Reset(), ZSL_FAILURE);
  EXPECT_EQ(m.Release(), ZSL_FAILURE);
  e.Close();  // harmless
}

TEST(ZslSyncObject, ClassRecords) {
  ZSLEventObject e;
  ZSLMutexObject m;
  ZSLCriticalSection cs;
  struct Case {
    ZSLObject* object;
    const char* name;
    const ZSLRuntimeClass* kindOf;
    const ZSLRuntimeClass* notKindOf;
  } cases[] = {
      {&e, "ZSLEventObject", &ZSLSyncObject::m_RuntimeClass, &ZSLMutexObject::m_RuntimeClass},
      {&m, "ZSLMutexObject", &ZSLSyncObject::m_RuntimeClass, &ZSLEventObject::m_RuntimeClass},
      {&cs, "ZSLCriticalSection", &ZSLObject::m_RuntimeClass, &ZSLSyncObject::m_RuntimeClass},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.object->GetClassName(), c.name);
    EXPECT_TRUE(c.object->IsKindOf(c.kindOf)) << c.name;
    EXPECT_TRUE(c.object->IsKindOf(&ZSLObject::m_RuntimeClass));
    EXPECT_FALSE(c.object->IsKindOf(c.notKindOf)) << c.name;
    EXPECT_EQ(c.object->DynamicCast(c.notKindOf), nullptr);
  }
  EXPECT_STREQ(ZSLSyncObject::m_RuntimeClass.m_pszClassName, "ZSLSyncObject");
}

TEST(ZslSyncObject, EventsWaitWithZeroAndInfiniteTimeouts) {
  struct Case {
    bool manual;
    // A manual event stays set after a wait, so the second wait succeeds too. An auto-reset event
    // is used up by the first wait.
    ZSLResult secondWait;
  } cases[] = {{true, ZSL_SUCCESS}, {false, ZSL_TIMEOUT}};
  for (const Case& c : cases) {
    ZSLEventObject e;
    ASSERT_EQ(c.manual ? e.CreateManualEvent(0) : e.Create(0), ZSL_SUCCESS);
    EXPECT_EQ(e.Wait(0), ZSL_TIMEOUT);
    std::thread t([&] {
      platform::Sleep(10);
      e.Set();
    });
    EXPECT_EQ(e.Wait(ZSL_INFINITE), ZSL_SUCCESS);
    t.join();
    EXPECT_EQ(e.Wait(0), c.secondWait) << c.manual;
    EXPECT_EQ(e.Reset(), ZSL_SUCCESS);
    EXPECT_EQ(e.Wait(0), ZSL_TIMEOUT);
  }
  // Only the low byte of the initial state counts.
  ZSLEventObject e;
  // 0x100 has a low byte of 0 and starts unset, although the whole value is not zero; 0x101 starts
  // set.
  e.CreateManualEvent(0x100);
  EXPECT_EQ(e.Wait(0), ZSL_TIMEOUT);
  e.CreateManualEvent(0x101);
  EXPECT_EQ(e.Wait(0), ZSL_SUCCESS);
}

TEST(ZslSyncObject, CreatingAgainClosesTheOldHandle) {
  ZSLEventObject e;
  e.CreateManualEvent(1);
  platform::Handle old = e.GetHandle();
  e.Create(1);
  EXPECT_NE(e.GetHandle(), old);
  // The raw value was kept to show that the second Create closed the old handle rather than
  // leaking it.
  EXPECT_EQ(platform::WaitForOne(old, 0), platform::WAIT_FAILED);
  platform::Handle fresh = platform::CreateEvent(true, true);
  // Attach passes ownership to the object, so the Close below also ends the fresh handle.
  e.Attach(fresh);
  EXPECT_EQ(e.Wait(0), ZSL_SUCCESS);
  e.Close();
  EXPECT_EQ(e.GetHandle(), platform::kNoHandle);
  EXPECT_EQ(platform::WaitForOne(fresh, 0), platform::WAIT_FAILED);
}

TEST(ZslSyncObject, EventNamesShareOnlyAutoResetEvents) {
  std::string name = UniqueName("zsl-event");
  ZSLEventObject a, b;
  a.CreateManualEvent(0, name.c_str());
  b.CreateManualEvent(0, name.c_str());
  a.Set();
  EXPECT_EQ(b.Wait(0), ZSL_TIMEOUT);  // the name was not used

  ZSLEventObject c, d;
  // Both objects open one event here, so a Set through c satisfies a wait through d.
  ASSERT_EQ(c.Create(0, name.c_str()), ZSL_SUCCESS);
  ASSERT_EQ(d.Create(0, name.c_str()), ZSL_SUCCESS);
  c.Set();
  EXPECT_EQ(d.Wait(0), ZSL_SUCCESS);
  EXPECT_EQ(c.Wait(0), ZSL_TIMEOUT);  // the one wait took it
}

TEST(ZslSyncObject, NamedMutexCreatedTwiceGivesPending) {
  std::string name = UniqueName("zsl-mutex");
  ZSLMutexObject first, second;
  EXPECT_EQ(first.Create(1, name.c_str()), ZSL_SUCCESS);
  // Pending reports that the mutex already existed, yet the object still gets a usable handle.
  EXPECT_EQ(second.Create(0, name.c_str()), ZSL_PENDING);
  ASSERT_NE(second.GetHandle(), platform::kNoHandle);
  // Both handles reach the one mutex that this thread holds.
  std::thread([&] { EXPECT_EQ(second.Wait(0), ZSL_TIMEOUT); }).join();
  // Ownership belongs to the thread, not the handle: the level taken by first.Create is released
  // through second, leaving nothing for first to release.
  EXPECT_EQ(second.Release(), ZSL_SUCCESS);
  EXPECT_EQ(first.Release(), ZSL_FAILURE);  // released already
  ZSLMutexObject unnamed;
  EXPECT_EQ(unnamed.Create(0, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(unnamed.Create(0, ""), ZSL_SUCCESS);
}

TEST(ZslSyncObject, MutexAbandonedByAnEndingThreadFailsTheNextWaitOnce) {
  ZSLMutexObject m;
  ASSERT_EQ(m.Create(0), ZSL_SUCCESS);
  // The thread ends while it owns the mutex, which abandons it.
  std::thread([&] { EXPECT_EQ(m.Wait(0), ZSL_SUCCESS); }).join();
  EXPECT_EQ(m.Wait(ZSL_INFINITE), ZSL_FAILURE);
  // The failed wait still made this thread the owner.
  std::thread([&] { EXPECT_EQ(m.Wait(0), ZSL_TIMEOUT); }).join();
  // This release is needed although the wait reported failure. After it the mutex works normally
  // again, and the next wait succeeds.
  EXPECT_EQ(m.Release(), ZSL_SUCCESS);
  EXPECT_EQ(m.Wait(0), ZSL_SUCCESS);
  EXPECT_EQ(m.Release(), ZSL_SUCCESS);
  EXPECT_EQ(m.Release(), ZSL_FAILURE);
}

TEST(ZslSyncObject, CriticalSectionIsRecursiveAndExclusive) {
  ZSLCriticalSection cs;
  // Atomic because it is read while the other thread runs; counter is plain and relies on the
  // critical section and the join.
  std::atomic<int> inside{0};
  int counter = 0;
  cs.Lock();
  cs.Lock();
  std::thread t([&] {
    cs.Lock();
    inside = 1;
    ++counter;
    cs.Unlock();
  });
  // Gives the thread time to reach its Lock. A slow thread cannot fail the check, as inside stays
  // 0 while any level is held.
  platform::Sleep(20);
  EXPECT_EQ(inside.load(), 0);
  cs.Unlock();
  platform::Sleep(10);
  EXPECT_EQ(inside.load(), 0);  // one level still held
  ++counter;
  cs.Unlock();
  t.join();
  EXPECT_EQ(inside.load(), 1);
  EXPECT_EQ(counter, 2);
}

}  // namespace zsl_sync_object_test
