// The object monitor with real threads: re-entry, waking order, time-outs,
// refusals, and a stopped context that gives up waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "system/s_date_time.h"
#include "system/s_system.h"

namespace ks_monitor_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::PendingMessage;

// Each test starts with an unowned object of its own. Ownership is told by context, not by thread,
// so a second thread locks with another KSContext built on the same vm.
class MonitorTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    object = new KSDynamicObject(nullptr, kKindDynamicObject);
  }
  void TearDown() override {
    // The release goes through ctx, so it has to come before the base class takes its fixture
    // down.
    ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  // Waits until the object's list holds n nodes of the kind.
  void WaitForWaiters(int kind, int n) {
    // Polls up to 4000 times with a sleep of one millisecond, so a thread that never queues fails
    // the test after some seconds instead of hanging it. Kind 0 counts threads blocked in Lock,
    // kind 1 those inside Wait. A failed assertion here leaves this helper but not the test that
    // called it.
    for (int i = 0; i < 4000 && CountWaiters(kind) < n; ++i) MSystem::SleepMilliSec(1);
    ASSERT_EQ(CountWaiters(kind), n);
  }
  int CountWaiters(int kind) { return object->CountWaitersForTest(kind); }

  KSObject* object = nullptr;
};

TEST_F(MonitorTest, NestedLocksKeepOwnershipUntilTheLastUnlock) {
  KSContext other(vm, nullptr);
  // Every nested Lock gets a record of its own, and both stay on the stack until the matching
  // unlocks are done.
  KSObject::LockOwnerRecord mine, again;
  ASSERT_EQ(object->Lock(&mine, ctx), 0);
  ASSERT_EQ(object->Lock(&again, ctx), 0);
  EXPECT_EQ(object->GetLockCount(ctx), 2);
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    KSObject::LockOwnerRecord record;
    EXPECT_EQ(object->Lock(&record, &other), 0);
    entered = true;
    object->Unlock(&other);
  });
  // The unlocks below prove something only once the other thread is really queued for the lock.
  WaitForWaiters(0, 1);
  // The count falls from 2 to 1, so the object stays owned; Unlock answers true for the call that
  // frees it.
  EXPECT_FALSE(object->Unlock(ctx));
  EXPECT_FALSE(object->Unlock(&other));  // not the owner: nothing changes
  // Gives the waiter time to get in wrongly. A correct monitor passes however the threads are
  // scheduled.
  MSystem::SleepMilliSec(20);
  EXPECT_FALSE(entered);
  EXPECT_TRUE(object->Unlock(ctx));
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(object->GetLockCount(ctx), 0);
}

TEST_F(MonitorTest, WaitFreesTheObjectAndRestoresTheNesting) {
  KSContext other(vm, nullptr);
  KSObject::LockOwnerRecord a, b;
  ASSERT_EQ(object->Lock(&a, ctx), 0);
  ASSERT_EQ(object->Lock(&b, ctx), 0);
  std::thread notifier([&] {
    // The notice must not come before ctx is on the wait list: the wait below has no time limit,
    // and an early notice would find nobody to wake.
    WaitForWaiters(1, 1);
    KSObject::LockOwnerRecord record;
    EXPECT_EQ(object->Lock(&record, &other), 0);  // free while the owner waits
    object->NotifyOne();
    object->Unlock(&other);
  });
  // A time of 0 waits without limit, and the answer 0 means woken by a notice. Both nesting levels
  // are given up meanwhile, or the notifier could not take the lock.
  EXPECT_EQ(object->Wait(ctx, 0), 0);
  notifier.join();
  // Wait took the lock back with its old depth, so it again takes two unlocks to free the object.
  EXPECT_EQ(object->GetLockCount(ctx), 2);
  object->Unlock(ctx);
  EXPECT_TRUE(object->Unlock(ctx));
}

TEST_F(MonitorTest, ATimedWaitEndsAfterItsTime) {
  KSObject::LockOwnerRecord record;
  ASSERT_EQ(object->Lock(&record, ctx), 0);
  MSystem::SStopWatch watch;
  // The answer 4 marks a wait that ran out of time, as opposed to 0 for a notified one.
  EXPECT_EQ(object->Wait(ctx, 100), 4);
  const int64_t ms = watch.GetTime();
  EXPECT_GE(ms, 50);
  EXPECT_LE(ms, 5000);  // ended by its time, however loaded the machine
  // A timed-out wait also owns the object again before it returns, so the caller unlocks as usual.
  EXPECT_EQ(object->GetLockCount(ctx), 1);
  EXPECT_TRUE(object->Unlock(ctx));
}

TEST_F(MonitorTest, WaitRefusesWithoutOwnershipOrWithANegativeTime) {
  EXPECT_EQ(object->Wait(ctx, 0), 1);
  EXPECT_EQ(PendingMessage(ctx), u"オブジェクトモニタを所有していません");
  // The specific type shows through CastToTypeName, while GetTypeName gives the general name.
  EXPECT_EQ(std::u16string(ctx->GetPendingException()->GetTypeName()), u"Exception");
  EXPECT_NE(ctx->GetPendingException()->CastToTypeName(u"IllegalMonitorStateException"), nullptr);
  ctx->ClearException();
  KSObject::LockOwnerRecord record;
  ASSERT_EQ(object->Lock(&record, ctx), 0);
  // Ownership is in order this time, so the refusal comes from the negative time alone. It leaves
  // the lock with its owner, as the count of 1 below shows.
  EXPECT_EQ(object->Wait(ctx, -1), 1);
  EXPECT_NE(ctx->GetPendingException()->CastToTypeName(u"IllegalArgumentException"), nullptr);
  ctx->ClearException();
  EXPECT_EQ(object->GetLockCount(ctx), 1);
  EXPECT_TRUE(object->Unlock(ctx));
  object->NotifyOne();  // nobody waits: nothing happens
  object->WakeWaiters(1);
}

TEST_F(MonitorTest, NotifyWakesTheNewestWaiterFirst) {
  constexpr int kWaiters = 3;
  std::vector<KSContext*> contexts;
  for (int i = 0; i < kWaiters; ++i) contexts.push_back(new KSContext(vm, nullptr));
  std::mutex orderLock;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    // The index is captured by value because the loop variable moves on while the thread is still
    // running.
    threads.emplace_back([&, i] {
      KSObject::LockOwnerRecord record;
      ASSERT_EQ(object->Lock(&record, contexts[i]), 0);
      EXPECT_EQ(object->Wait(contexts[i], 0), 0);
      EXPECT_EQ(object->GetLockCount(contexts[i]), 1);
      {
        std::lock_guard<std::mutex> hold(orderLock);
        order.push_back(i);
      }
      object->Unlock(contexts[i]);
    });
    // The next thread starts once this one is on the wait list, which fixes the queueing order as
    // 0, 1, 2.
    WaitForWaiters(1, i + 1);
  }
  object->NotifyOne();
  WaitForWaiters(1, 2);
  for (int i = 0; i < 2000 && order.size() < 1; ++i) MSystem::SleepMilliSec(1);
  object->NotifyOne();
  WaitForWaiters(1, 1);
  for (int i = 0; i < 2000 && order.size() < 2; ++i) MSystem::SleepMilliSec(1);
  // One waiter is left by now, thread 0, and this call has to free it or the joins below would not
  // return.
  object->WakeWaiters(1);
  for (std::thread& t : threads) t.join();
  // Queued as 0, 1, 2 and woken from the newest end, the threads record 2, then 1, then 0.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  // The threads use these contexts up to their last Unlock, so they are deleted after the joins.
  for (KSContext* c : contexts) delete c;
}

TEST_F(MonitorTest, ATimedOutWaiterLeavesTheOthersQueued) {
  KSContext other(vm, nullptr);
  std::atomic<int> result{-1};
  std::thread patient([&] {
    KSObject::LockOwnerRecord record;
    ASSERT_EQ(object->Lock(&record, &other), 0);
    result = object->Wait(&other, 0);
    object->Unlock(&other);
  });
  WaitForWaiters(1, 1);
  KSObject::LockOwnerRecord record;
  // This succeeds at once because the patient thread gave the lock up when it began to wait.
  ASSERT_EQ(object->Lock(&record, ctx), 0);
  EXPECT_EQ(object->Wait(ctx, 30), 4);
  // The timed-out node of ctx is gone from the list and the node of the other thread is still
  // there.
  EXPECT_EQ(CountWaiters(1), 1);
  object->NotifyOne();
  // The notified thread must take the lock again before its Wait returns, so this unlock has to
  // precede the join.
  object->Unlock(ctx);
  patient.join();
  EXPECT_EQ(result, 0);
}

TEST_F(MonitorTest, AStoppedContextGivesUpWaitingForTheLock) {
  KSContext other(vm, nullptr);
  KSObject::LockOwnerRecord record;
  ASSERT_EQ(object->Lock(&record, ctx), 0);
  std::atomic<int> result{-1};
  std::thread blocked([&] {
    KSObject::LockOwnerRecord mine;
    result = object->Lock(&mine, &other);
  });
  // Stopping the context before it is queued would not test the blocked case.
  WaitForWaiters(0, 1);
  other.Abort();
  blocked.join();
  // Lock answers 2 when its context is stopped, and the caller then owns nothing and has nothing
  // to unlock.
  EXPECT_EQ(result, 2);
  // The node has to be off the list by now, since its record lived on the stack of the finished
  // thread.
  EXPECT_EQ(CountWaiters(0), 0);
  EXPECT_EQ(object->GetLockCount(&other), 0);
  EXPECT_TRUE(object->Unlock(ctx));
}

// A synchronized method waits while another thread holds the object, and
// gives null when its context is stopped meanwhile.
TEST_F(MonitorTest, ASynchronizedCallOfAStoppedContextReturnsNull) {
  auto* script = new KSScript;
  KSSourceParser parser(u"class C { synchronized int m() { return 1; } } return new C();");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  KSCodeStream stream(script, 0, -1);
  KSObject* instance = ctx->RunCode(stream, nullptr);
  ASSERT_NE(instance, nullptr) << std::string(PendingMessage(ctx).begin(), PendingMessage(ctx).end());
  // An uncontended call first shows that the method works, so the null further down comes from the
  // stop.
  KSObject* called = ctx->CallMethod(instance, u"m", nullptr, 0, 0, nullptr);
  EXPECT_EQ(kavren_test::ObjectText(called), u"1");
  ctx->ReleaseObject(called);

  KSObject::LockOwnerRecord record;
  ASSERT_EQ(instance->Lock(&record, ctx), 0);
  KSContext other(vm, nullptr);
  std::atomic<bool> done{false};
  KSObject* result = nullptr;
  std::thread caller([&] {
    result = other.CallMethod(instance, u"m", nullptr, 0, 0, nullptr);
    done = true;
  });
  // WaitForWaiters looks at the fixture's object, so the same polling is spelled out here for the
  // instance.
  for (int i = 0; i < 4000 && instance->CountWaitersForTest(0) < 1; ++i) MSystem::SleepMilliSec(1);
  EXPECT_FALSE(done);
  other.Abort();
  // The result is a plain pointer written by the other thread; the join makes it fit to read here.
  caller.join();
  EXPECT_EQ(result, nullptr);
  EXPECT_TRUE(instance->Unlock(ctx));
  ctx->ReleaseObject(instance);
  script->Release();
}

}  // namespace
