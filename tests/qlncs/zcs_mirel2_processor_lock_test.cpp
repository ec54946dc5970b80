// The processor-wide stop-the-world lock: nesting, the mask bit, and a
// running context that must leave before the lock is held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mirelgl/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "system/s_system.h"

namespace {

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

}  // namespace
