// The processor-wide stop-the-world lock: nesting, the mask bit, and a
// running context that must leave before the lock is held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "system/s_system.h"

namespace zcs_mirel2_processor_lock_test {

using namespace ZCSMirel2Processor;

bool MaskSet() { return (maskGlobalInterrupt.load() & STATUS_GLOBAL_INTERRUPT) != 0; }

class ProcessorLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(countAssertLocked.load(), 0u);
    ASSERT_EQ(countRuningContext.load(), 0u);
    ASSERT_FALSE(MaskSet());
  }
  void TearDown() override {
    while (countAssertLocked.load()) UnlockAllContexts();
  }
};

TEST_F(ProcessorLockTest, WithoutContextsLockReturnsAndBitStaysUntilRelease) {
  LockAllContexts();
  EXPECT_EQ(countAssertLocked.load(), 1u);
  EXPECT_TRUE(MaskSet());
  UnlockAllContexts();
  EXPECT_EQ(countAssertLocked.load(), 0u);
  EXPECT_FALSE(MaskSet());
}

TEST_F(ProcessorLockTest, NestedLocksNeedAsManyReleases) {
  LockAllContexts();
  LockAllContexts();
  EXPECT_EQ(countAssertLocked.load(), 2u);
  UnlockAllContexts();
  EXPECT_TRUE(MaskSet());
  EXPECT_EQ(countAssertLocked.load(), 1u);
  UnlockAllContexts();
  EXPECT_FALSE(MaskSet());
  // A release without a lock changes nothing.
  UnlockAllContexts();
  EXPECT_EQ(countAssertLocked.load(), 0u);
  EXPECT_FALSE(MaskSet());
}

TEST_F(ProcessorLockTest, OtherBitsOfTheMaskSurviveTheLock) {
  maskGlobalInterrupt.fetch_or(0x4);
  LockAllContexts();
  UnlockAllContexts();
  EXPECT_EQ(maskGlobalInterrupt.load(), 0x4u);
  maskGlobalInterrupt.fetch_and(~0x4u);
}

TEST_F(ProcessorLockTest, LockWaitsForARunningContextToLeave) {
  // A stand-in for a context in the interpreter loop: counted, it runs until
  // it sees the bit, then leaves and parks until the bit is gone.
  std::atomic<bool> left{false}, holding{false}, resumed{false};
  countRuningContext.fetch_add(1);
  std::thread context([&] {
    while (!MaskSet()) std::this_thread::yield();
    left = true;
    countRuningContext.fetch_sub(1);
    while (MaskSet()) std::this_thread::yield();
    resumed = true;
  });
  LockAllContexts();
  holding = true;
  EXPECT_TRUE(left.load());
  EXPECT_EQ(countRuningContext.load(), 0u);
  EXPECT_FALSE(resumed.load());
  UnlockAllContexts();
  context.join();
  EXPECT_TRUE(resumed.load());
}

TEST_F(ProcessorLockTest, LockersDoNotExcludeEachOther) {
  LockAllContexts();
  std::thread other([] {
    LockAllContexts();  // returns although this thread's lock is held
    UnlockAllContexts();
  });
  other.join();
  EXPECT_EQ(countAssertLocked.load(), 1u);
  EXPECT_TRUE(MaskSet());
  UnlockAllContexts();
}

TEST_F(ProcessorLockTest, AContextParksOnTheEventsUntilTheRelease) {
  InitializeGlobals();
  std::atomic<bool> resumed{false};
  countRuningContext.fetch_add(1);
  std::thread context([&] {
    while (!MaskSet()) std::this_thread::yield();
    countRuningContext.fetch_sub(1);
    signalLeave->SetSignal();
    signalUnlocked->Wait(-1);
    resumed = true;
  });
  LockAllContexts();
  EXPECT_EQ(countRuningContext.load(), 0u);
  platform::Sleep(20);
  EXPECT_FALSE(resumed.load());  // parked while the lock is held
  UnlockAllContexts();
  context.join();
  EXPECT_TRUE(resumed.load());
  DeleteGlobals();
  MSystem::Finalize();
}

TEST_F(ProcessorLockTest, EventsFollowTheLockWhenStarted) {
  InitializeGlobals();
  ASSERT_NE(signalUnlocked, nullptr);
  LockAllContexts();
  EXPECT_EQ(signalUnlocked->GetValue(), 0);
  UnlockAllContexts();
  EXPECT_NE(signalUnlocked->GetValue(), 0);
  DeleteGlobals();
  MSystem::Finalize();
}


TEST_F(ProcessorLockTest, AHolderKeepsTheBitWhileAnotherLockerReleases) {
  // Two lockers taking and giving back the lock in turn: whenever one of
  // them holds it, the bit must be set, even while the other's last
  // release runs.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> lost{0};
  auto locker = [&] {
    for (int round = 0; round < 100000 && !stop.load(); ++round) {
      LockAllContexts();
      for (int look = 0; look < 4; ++look)
        if (!MaskSet()) lost.fetch_add(1);
      UnlockAllContexts();
      if (lost.load()) stop = true;
    }
  };
  std::thread first(locker), second(locker);
  first.join();
  second.join();
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(countAssertLocked.load(), 0u);
  EXPECT_FALSE(MaskSet());
}


TEST_F(ProcessorLockTest, NoContextRunsWhileEitherOfTwoNestingLockersHoldsTheLock) {
  InitializeGlobals();
  std::atomic<bool> stop{false};
  std::atomic<int> holders{0};
  std::atomic<uint32_t> violations{0}, runs{0}, started{0};
  // Stand-ins for contexts: counted in, they test the mask; with the bit
  // set they leave and park, else they run one step.
  auto context = [&] {
    started.fetch_add(1);
    while (!stop.load()) {
      countRuningContext.fetch_add(1);
      if (MaskSet()) {
        countRuningContext.fetch_sub(1);
        signalLeave->SetSignal();
        while (MaskSet() && !stop.load()) std::this_thread::yield();
        continue;
      }
      if (holders.load() != 0) violations.fetch_add(1);
      runs.fetch_add(1);
      countRuningContext.fetch_sub(1);
    }
  };
  auto locker = [&] {
    for (int round = 0; round < 1500; ++round) {
      LockAllContexts();
      if (round % 3 == 0) LockAllContexts();  // nested
      holders.fetch_add(1);
      std::this_thread::yield();
      holders.fetch_sub(1);
      if (round % 3 == 0) UnlockAllContexts();
      UnlockAllContexts();
    }
  };
  std::thread c1(context), c2(context);
  // On a loaded machine the lockers could finish before a context is ever
  // scheduled: start them once both contexts loop, and once the lock is
  // free again give the contexts time to show that they run.
  while (started.load() < 2) std::this_thread::yield();
  std::thread l1(locker), l2(locker);
  l1.join();
  l2.join();
  for (int wait = 0; wait < 5000 && runs.load() == 0; ++wait) platform::Sleep(1);
  stop = true;
  c1.join();
  c2.join();
  EXPECT_EQ(violations.load(), 0u);
  EXPECT_GT(runs.load(), 0u);
  EXPECT_EQ(countAssertLocked.load(), 0u);
  EXPECT_EQ(countRuningContext.load(), 0u);
  EXPECT_FALSE(MaskSet());
  DeleteGlobals();
  MSystem::Finalize();
}


TEST_F(ProcessorLockTest, ALockerWaitingForAContextKeepsTheBitThroughAHoldersRelease) {
  LockAllContexts();
  countRuningContext.fetch_add(1);  // a context counted in, not yet at its test
  std::atomic<bool> granted{false}, release{false};
  std::thread waiter([&] {
    LockAllContexts();
    granted = true;
    while (!release.load()) std::this_thread::yield();
    UnlockAllContexts();
  });
  platform::Sleep(20);
  EXPECT_FALSE(granted.load());
  UnlockAllContexts();  // the holder's release: the waiter still wants the lock
  EXPECT_TRUE(MaskSet());
  EXPECT_EQ(countAssertLocked.load(), 0u);
  platform::Sleep(15);
  EXPECT_TRUE(MaskSet());
  EXPECT_FALSE(granted.load());
  countRuningContext.fetch_sub(1);  // the context leaves
  while (!granted.load()) std::this_thread::yield();
  EXPECT_TRUE(MaskSet());
  EXPECT_EQ(countAssertLocked.load(), 1u);
  release = true;
  waiter.join();
  EXPECT_FALSE(MaskSet());
  EXPECT_EQ(countAssertLocked.load(), 0u);
}

}  // namespace
