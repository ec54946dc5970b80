#include "system/s_synchronism.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "system/s_state_mutex.h"
#include "system_lock_support.h"

namespace s_synchronism_test {

using MSystem::SEventSignalNotifier;
using MSystem::SMutex;
using MSystem::SReadWriteMutex;
using MSystem::SSemaphore;
using MSystem::SSharableMutex;
using MSystem::SSignalEvent;
using MSystem::SSynchronism;

TEST(SSignalEvent, WaitResultsAndLiveValue) {
  SSynchronism none;
  EXPECT_EQ(none.Wait(0), 1);
  SSignalEvent event;
  EXPECT_EQ(event.Wait(0), 1);
  ASSERT_EQ(event.Create(0), 0);
  EXPECT_EQ(event.Wait(0), 4);
  EXPECT_EQ(event.GetValue(), 0);
  event.SetSignal();
  EXPECT_EQ(event.GetValue(), 1);
  EXPECT_EQ(event.Wait(0), 0);
  EXPECT_EQ(event.Wait(0), 0);  // manual reset
  event.ResetSignal();
  EXPECT_EQ(event.GetValue(), 0);
  EXPECT_STREQ(event.GetClassName(), "MSystem::SSignalEvent");
}

TEST(SSignalEvent, UnlimitedWaitCatchesEarlyAndLateSignals) {
  for (uint32_t delay : {5u, 50u}) {
    SSignalEvent event;
    event.Create(0);
    std::thread setter([&] {
      platform::Sleep(delay);
      event.SetSignal();
    });
    EXPECT_EQ(event.Wait(-1), 0) << delay;
    setter.join();
  }
  SSignalEvent event;
  event.Create(0);
  EXPECT_EQ(event.Wait(20), 4);
}

TEST(SSemaphore, StartingAtZeroRisesAndIsTaken) {
  SSemaphore semaphore;
  ASSERT_EQ(semaphore.Create(0), 0);
  EXPECT_EQ(semaphore.GetValue(), 0);
  EXPECT_EQ(semaphore.Wait(0), 4);
  EXPECT_EQ(semaphore.Release(), 1);
  EXPECT_EQ(semaphore.Release(), 2);
  EXPECT_EQ(semaphore.GetValue(), 2);
  EXPECT_EQ(semaphore.Wait(0), 0);
  EXPECT_EQ(semaphore.Wait(0), 0);
  EXPECT_EQ(semaphore.Wait(0), 4);
  SSemaphore empty;
  EXPECT_EQ(empty.Release(), -1);
  EXPECT_EQ(empty.Wait(0), 1);
  SSemaphore* made = SSemaphore::NewSemaphore(3);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetValue(), 3);
  EXPECT_EQ(made->Release(), 4);
  delete made;
}

TEST(SMutex, CountsLevelsAndFreesOnTheLastRelease) {
  SMutex mutex;
  EXPECT_EQ(mutex.Wait(0), 1);
  ASSERT_EQ(mutex.Create(), 0);
  EXPECT_EQ(mutex.GetValue(), 1);
  EXPECT_EQ(mutex.Wait(-1), 0);
  EXPECT_EQ(mutex.Wait(0), 0);
  EXPECT_EQ(mutex.GetLockCount(), 2);
  mutex.Release();
  EXPECT_EQ(mutex.GetValue(), 0);
  int otherResult = -1;
  std::thread([&] { otherResult = mutex.Wait(0); }).join();
  EXPECT_EQ(otherResult, 4);
  mutex.Release();
  EXPECT_EQ(mutex.GetValue(), 1);
  EXPECT_EQ(mutex.GetLockCount(), 0);
  // A release by a thread that holds nothing fails and changes nothing.
  EXPECT_EQ(mutex.Release(), 1);
  EXPECT_EQ(mutex.GetValue(), 1);
}

TEST(SMutex, UnlockAllAndRelock) {
  SMutex mutex;
  mutex.Create();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mutex.Wait(0), 0);
  int otherCount = -1;
  std::thread([&] { otherCount = mutex.UnlockAll(); }).join();
  EXPECT_EQ(otherCount, 0);
  EXPECT_EQ(mutex.UnlockAll(), 3);
  int otherResult = -1;
  std::thread([&] {
    otherResult = mutex.Wait(0);
    mutex.Release();
  }).join();
  EXPECT_EQ(otherResult, 0);
  EXPECT_EQ(mutex.Relock(3), 0);
  EXPECT_EQ(mutex.GetLockCount(), 3);
  EXPECT_EQ(mutex.UnlockAll(), 3);
}

TEST(SMutex, AbandonedMutexIsAcquiredByTheNextWait) {
  SMutex mutex;
  mutex.Create();
  std::thread([&] { ASSERT_EQ(mutex.Wait(0), 0); }).join();
  EXPECT_EQ(mutex.Wait(100), 0);
  EXPECT_EQ(mutex.GetOwner(), platform::CurrentThreadId32());
  EXPECT_EQ(mutex.Release(), 0);
  EXPECT_EQ(mutex.GetValue(), 1);
}

class SharableMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGlobalLock();
    mutex.Create();
  }
  SSharableMutex mutex;
};

// Runs fn on a thread while the holder thread keeps the mutex.
template <class Fn>
void WhileHeldElsewhere(SSharableMutex& mutex, Fn fn) {
  std::atomic<int> stage{0};
  std::thread holder([&] {
    EXPECT_EQ(mutex.Wait(0), 0);
    stage = 1;
    while (stage != 2) platform::Sleep(1);
    mutex.Release();
  });
  while (stage != 1) platform::Sleep(1);
  fn();
  stage = 2;
  holder.join();
}

TEST_F(SharableMutexTest, SharerEntersTheHoldersLock) {
  WhileHeldElsewhere(mutex, [&] {
    EXPECT_EQ(mutex.Wait(0), 4);
    EXPECT_EQ(mutex.Unshare(), 1);
    EXPECT_EQ(mutex.Share(), 0);
    EXPECT_EQ(mutex.Wait(0), 0);
    EXPECT_EQ(mutex.GetLockCount(), 2);
    EXPECT_EQ(mutex.Unshare(), 0);
    EXPECT_EQ(mutex.Unshare(), 0);
    EXPECT_EQ(mutex.Wait(0), 4);
  });
  EXPECT_EQ(mutex.GetEntryCount(), 0);
  EXPECT_EQ(mutex.Wait(0), 0);
  EXPECT_EQ(mutex.GetLockCount(), 1);
  mutex.Release();
}

TEST_F(SharableMutexTest, TableRefusesThe64thSharer) {
  WhileHeldElsewhere(mutex, [&] {
    std::vector<int> results(64, -1);
    std::atomic<int> done{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> sharers;
    // Each sharer stays until all have asked, so the table only fills.
    for (int i = 0; i < 64; ++i) {
      sharers.emplace_back([&, i] {
        results[i] = mutex.Share();
        ++done;
        while (!leave) platform::Sleep(1);
        if (results[i] == 0) mutex.Unshare();
      });
    }
    while (done != 64) platform::Sleep(1);
    EXPECT_EQ(mutex.GetEntryCount(), 64);
    leave = true;
    for (auto& t : sharers) t.join();
    int refused = 0;
    for (int r : results) refused += r == 1;
    EXPECT_EQ(refused, 1);
  });
}

TEST_F(SharableMutexTest, UnlockAllSharedKeepsTheLockWhileSharersTakePart) {
  ASSERT_EQ(mutex.Wait(0), 0);
  ASSERT_EQ(mutex.Wait(0), 0);
  std::atomic<int> stage{0};
  std::thread sharer([&] {
    EXPECT_EQ(mutex.Share(), 0);
    stage = 1;
    while (stage != 2) platform::Sleep(1);
    mutex.Unshare();
  });
  while (stage != 1) platform::Sleep(1);
  EXPECT_EQ(mutex.UnlockAllShared(), 0);
  EXPECT_EQ(mutex.GetLockCount(), 2);
  stage = 2;
  sharer.join();
  EXPECT_EQ(mutex.UnlockAllShared(), 2);
  EXPECT_EQ(mutex.GetEntryCount(), 0);
  int otherResult = -1;
  std::thread([&] {
    otherResult = mutex.Wait(0);
    mutex.Release();
  }).join();
  EXPECT_EQ(otherResult, 0);
  EXPECT_EQ(mutex.Relock(2), 0);
  EXPECT_EQ(mutex.GetLockCount(), 2);
  mutex.Release();
  mutex.Release();
  EXPECT_EQ(mutex.GetValue(), 1);
}

TEST_F(SharableMutexTest, AbandonedMutexIsTakenByWaitAndShare) {
  std::thread([&] { ASSERT_EQ(mutex.Wait(0), 0); }).join();
  // The ended holder's entry becomes the new holder's, so its release
  // frees the mutex.
  EXPECT_EQ(mutex.Share(), 0);
  EXPECT_EQ(mutex.GetOwner(), platform::CurrentThreadId32());
  EXPECT_EQ(mutex.GetLockCount(), 1);
  mutex.Release();
  EXPECT_EQ(mutex.GetEntryCount(), 0);
  EXPECT_EQ(mutex.GetValue(), 1);
  std::thread([&] { ASSERT_EQ(mutex.Wait(0), 0); }).join();
  EXPECT_EQ(mutex.Wait(100), 0);
  EXPECT_EQ(mutex.GetLockCount(), 1);
  mutex.Release();
  int otherResult = -1;
  std::thread([&] {
    otherResult = mutex.Wait(0);
    mutex.Release();
  }).join();
  EXPECT_EQ(otherResult, 0);
}

TEST_F(SharableMutexTest, SystemHelpersUseTheGlobalMutex) {
  MSystem::SSharableMutex* saved = MSystem::g_mutexGlobal;
  MSystem::g_mutexGlobal = &mutex;
  EXPECT_EQ(MSystem::LockSystem(0), 0);
  EXPECT_EQ(MSystem::LockSystem(-1), 0);
  EXPECT_EQ(MSystem::UnlockAllSystem(), 2);
  EXPECT_EQ(MSystem::RelockSystem(1), 0);
  EXPECT_EQ(MSystem::UnlockSystem(), 0);
  EXPECT_EQ(mutex.GetValue(), 1);
  MSystem::g_mutexGlobal = saved;
}

TEST(SReadWriteMutex, ReadersShareWritersWait) {
  SReadWriteMutex rw;
  std::atomic<int> stage{0};
  std::thread reader([&] {
    EXPECT_EQ(rw.LockRead(0), 0);
    stage = 1;
    while (stage != 2) platform::Sleep(1);
    rw.Unlock();
  });
  while (stage != 1) platform::Sleep(1);
  EXPECT_EQ(rw.LockRead(0), 0);
  EXPECT_EQ(rw.GetHolderCount(), 2);
  std::atomic<int> writeResult{-1};
  std::thread writer([&] {
    writeResult = rw.LockWrite(-1);
    rw.Unlock();
  });
  platform::Sleep(30);
  EXPECT_EQ(writeResult, -1);
  rw.Unlock();
  stage = 2;
  reader.join();
  writer.join();
  EXPECT_EQ(writeResult, 0);
  EXPECT_EQ(rw.GetHolderCount(), 0);
}

TEST(SReadWriteMutex, WriterCannotSwitchToReadAndUnlockStopsAtZero) {
  SReadWriteMutex rw;
  EXPECT_EQ(rw.Wait(0), 0);  // the write state on a new mutex
  EXPECT_EQ(rw.Wait(0), 0);  // the holder thread re-enters
  EXPECT_EQ(rw.LockRead(-1), 4);
  int other = -1;
  std::thread([&] { other = rw.LockWrite(10); }).join();
  EXPECT_EQ(other, 4);
  rw.Unlock();
  rw.Unlock();
  rw.Unlock();
  EXPECT_EQ(rw.GetHolderCount(), 0);
  EXPECT_EQ(rw.LockRead(0), 0);
  rw.Unlock();
}

TEST(SEventSignalNotifier, SignalsEachAddedObjectOnce) {
  SEventSignalNotifier notifier;
  SSignalEvent event;
  event.Create(0);
  SSemaphore semaphore;
  semaphore.Create(0);
  notifier.AddEvent(&event);
  notifier.AddEvent(&event);
  notifier.AddEvent(nullptr);
  notifier.AddEvent(&semaphore);
  EXPECT_EQ(notifier.GetCount(), 3u);
  notifier.NotifyAll();
  EXPECT_EQ(notifier.GetCount(), 0u);
  EXPECT_EQ(event.GetValue(), 1);
  EXPECT_EQ(semaphore.GetValue(), 1);
  notifier.AddEvent(&semaphore);
  notifier.RemoveEvent(&semaphore);
  notifier.NotifyAll();
  EXPECT_EQ(semaphore.GetValue(), 1);
}

}  // namespace
