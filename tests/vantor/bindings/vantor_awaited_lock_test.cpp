// The awaited lock on an engine lock held by a second thread: a time-out
// of 0 tries once, none waits until the lock is free, a finite one ends
// under an unlimited budget, a finished wait answers at once, and a
// receiver that does not resolve leaves the context as it was. The
// time-out's own measure is checked with its start moved back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "system/s_synchronism.h"
#include "tests/vantor/bindings/binding_test_engine.h"
#include "vantor/bindings/vantor_awaited_lock.h"

namespace BindingTest {
namespace vantor_awaited_lock_test {

class Lockable : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Lockable, MSystem::SObject)
 public:
  Lockable() { mutex.Create(); }
  MSystem::SSharableMutex mutex;
};
ZSL_IMPLEMENT_NAMED_CLASS(Lockable, "Test::Lockable")

std::atomic<int32_t> g_attempts{0};

int32_t LockFor(Lockable& lockable, int64_t waitMs) {
  g_attempts++;
  return lockable.mutex.Wait(waitMs);
}

void Quillon4_Lockable_lock(LContext& context) { Binding::BeginAwaitedLock<Lockable>(context, &LockFor); }

// Keeps the mutex on a thread of its own until Release (or the safety
// limit, so a fault fails instead of hanging).
class HeldElsewhere {
 public:
  explicit HeldElsewhere(MSystem::SSharableMutex& mutex)
      : m_thread([this, &mutex] {
          m_taken = mutex.Wait(0) == 0;
          m_stage = 1;
          for (int waited = 0; m_stage != 2 && waited < 3000; waited++) platform::Sleep(1);
          if (m_taken) mutex.Release();
        }) {
    while (m_stage == 0) platform::Sleep(1);
  }
  ~HeldElsewhere() { Release(); }
  void Release() {
    m_stage = 2;
    if (m_thread.joinable()) m_thread.join();
  }
  bool Taken() const { return m_taken; }

 private:
  std::atomic<int> m_stage{0};
  std::atomic<bool> m_taken{false};
  std::thread m_thread;
};

class BindingAwaitedLock : public BindingFixture {
 protected:
  void SetUp() override {
    BindingFixture::SetUp();
    g_attempts = 0;
    m_lockable = new Lockable;
    m_receiver = Over(Class(u"Lockable"), m_lockable);
  }
  void TearDown() override {
    m_context->m_fnWait = nullptr;
    m_context->m_state = LContext::stateFinished;
    if (m_lockable) {
      while (m_lockable->mutex.GetLockCount() > 0) m_lockable->mutex.Release();
      delete m_lockable;
    }
    BindingFixture::TearDown();
  }
  // lock(timeoutMs) called: the context must be waiting with a condition.
  void Lock(int64_t timeoutMs) {
    Call(Quillon4_Lockable_lock, {Word(m_receiver), Word(timeoutMs)});
    ASSERT_EQ(m_context->m_state, LContext::stateWaiting);
    ASSERT_TRUE(m_context->m_fnWait);
    EXPECT_FALSE(m_context->rval.AsBoolean());
  }
  bool Condition(int64_t budget) { return m_context->m_fnWait(budget); }

  Lockable* m_lockable = nullptr;
  LNativeObj* m_receiver = nullptr;
};

TEST_F(BindingAwaitedLock, ATimeOutOfZeroTriesOnce) {
  HeldElsewhere holder(m_lockable->mutex);
  ASSERT_TRUE(holder.Taken());
  Lock(0);
  EXPECT_TRUE(Condition(100));
  EXPECT_EQ(g_attempts, 1);
  EXPECT_FALSE(m_context->rval.AsBoolean());
  // Asked again it answers at once.
  EXPECT_TRUE(Condition(100));
  EXPECT_EQ(g_attempts, 1);
}

TEST_F(BindingAwaitedLock, NoTimeOutWaitsUntilTheLockIsFree) {
  HeldElsewhere holder(m_lockable->mutex);
  Lock(-1);
  EXPECT_FALSE(Condition(5));
  EXPECT_FALSE(Condition(5));
  EXPECT_FALSE(m_context->rval.AsBoolean());
  holder.Release();
  bool done = false;
  for (int i = 0; i < 50 && !done; i++) done = Condition(100);
  EXPECT_TRUE(done);
  EXPECT_TRUE(m_context->rval.AsBoolean());
  EXPECT_EQ(m_context->rval.m_type.m_code, typeBoolean);
  // The lock stays with the thread that drove the condition.
  EXPECT_EQ(m_lockable->mutex.GetLockCount(), 1);
  const int32_t attempts = g_attempts;
  EXPECT_TRUE(Condition(100));
  EXPECT_EQ(g_attempts, attempts);
}

TEST_F(BindingAwaitedLock, AFiniteTimeOutEndsUnderAnUnlimitedBudget) {
  HeldElsewhere holder(m_lockable->mutex);
  Lock(30);
  const int64_t start = int64_t(platform::TickCount64());
  bool done = false;
  for (int i = 0; i < 1000 && !done; i++) done = Condition(-1);
  const int64_t took = int64_t(platform::TickCount64()) - start;
  EXPECT_TRUE(done);
  // Still held elsewhere: the call yields false, and no wait ran on.
  EXPECT_FALSE(m_context->rval.AsBoolean());
  EXPECT_LT(took, 2000);
}

// Time-outs at the edges of int and long, under a small budget, with the
// lock held elsewhere: each attempt waits no longer than the budget (no
// length is cut to 32 bits, none reads as negative), and the wait goes on.
TEST_F(BindingAwaitedLock, HugeTimeOutsWaitByTheBudget) {
  HeldElsewhere holder(m_lockable->mutex);
  for (const int64_t timeoutMs :
       {int64_t(INT32_MAX), int64_t(INT32_MAX) + 1, (int64_t(1) << 32) + 5, int64_t(INT64_MAX)}) {
    SCOPED_TRACE(timeoutMs);
    m_context->m_fnWait = nullptr;
    m_context->m_state = LContext::stateFinished;
    Lock(timeoutMs);
    const int64_t start = int64_t(platform::TickCount64());
    EXPECT_FALSE(Condition(5));
    EXPECT_FALSE(Condition(5));
    EXPECT_LT(int64_t(platform::TickCount64()) - start, 2000);
    EXPECT_FALSE(m_context->rval.AsBoolean());
  }
}

// The engine deletes the lock object while the script waits for it: the
// next call of the condition ends the wait with false and never touches
// the dead object.
TEST_F(BindingAwaitedLock, AnObjectThatDiesMidWaitEndsTheWait) {
  {
    HeldElsewhere holder(m_lockable->mutex);
    Lock(-1);
    EXPECT_FALSE(Condition(5));
  }
  const int32_t attempts = g_attempts;
  delete m_lockable;
  m_lockable = nullptr;
  EXPECT_TRUE(Condition(5));
  EXPECT_FALSE(m_context->rval.AsBoolean());
  EXPECT_EQ(g_attempts, attempts);
  EXPECT_TRUE(Condition(5));
}

TEST_F(BindingAwaitedLock, AFreeLockIsTakenAtTheFirstCall) {
  Lock(5000);
  EXPECT_TRUE(Condition(100));
  EXPECT_TRUE(m_context->rval.AsBoolean());
  EXPECT_EQ(g_attempts, 1);
}

TEST_F(BindingAwaitedLock, AnUnresolvableReceiverRaisesAndDoesNotWait) {
  auto* dead = new Lockable;
  LNativeObj* overDead = Over(m_sharedClass, dead);
  delete dead;
  for (LObject* receiver : {static_cast<LObject*>(overDead), String(u"no lock")}) {
    m_context->rval = LValue(typeInt64, 5);
    Call(Quillon4_Lockable_lock, {Word(receiver), Word(int64_t(100))});
    EXPECT_TRUE(RaisedNull());
    ClearException();
    EXPECT_NE(m_context->m_state, LContext::stateWaiting);
    EXPECT_FALSE(m_context->m_fnWait);
    EXPECT_EQ(m_context->rval.m_slot, 5u);
  }
  EXPECT_EQ(g_attempts, 0);
}

TEST(BindingTimeout, MeasuresItsLengthFromItsStart) {
  // The start moved back by the time that has passed.
  auto at = [](int64_t lengthMs, int64_t passedTicks) {
    LTimeoutRemaining timeout(lengthMs);
    timeout.m_start -= passedTicks;
    return timeout;
  };
  constexpr int64_t kTicksPerMs = 10000;
  EXPECT_FALSE(at(5000, 4999 * kTicksPerMs + 1000).IsTimedOut());
  EXPECT_TRUE(at(5000, 5000 * kTicksPerMs).IsTimedOut());
  EXPECT_FALSE(at(-1, 1000000 * kTicksPerMs).IsTimedOut());
  EXPECT_TRUE(at(0, 0).IsTimedOut());
  const struct {
    int64_t passedMs, limit, remaining;
  } left[] = {
      {1000, 100, 100},  // more than the limit left
      {4950, 100, 50},   // less
      {6000, 100, 0},    // past the end
      {1000, -1, 4000},  // an unlimited budget is bounded by the time left
      {1000, 0, 0},
  };
  for (const auto& l : left) {
    const int64_t remaining = at(5000, l.passedMs * kTicksPerMs).GetRemaining(l.limit);
    // A millisecond may pass between the start and the reading.
    EXPECT_LE(remaining, l.remaining) << l.passedMs << " / " << l.limit;
    EXPECT_GE(remaining, l.remaining - 1) << l.passedMs << " / " << l.limit;
  }
  // Without a time-out the limit is the answer, whatever it is.
  EXPECT_EQ(at(-1, 0).GetRemaining(100), 100);
  EXPECT_EQ(at(-1, 0).GetRemaining(-1), -1);
  // Finished: nothing left, timed out, finished.
  LTimeoutRemaining finished(5000);
  EXPECT_FALSE(finished.IsFinished());
  finished.SetFinished();
  EXPECT_TRUE(finished.IsFinished());
  EXPECT_EQ(finished.GetRemaining(100), 0);
  EXPECT_TRUE(finished.IsTimedOut());
}

}  // namespace
}  // namespace BindingTest
