/*
 * Checks procedures and the wrapper that lets other threads wait for their end. No test deletes a
 * wrapper itself: that falls to whichever of EndProcedure, Release and a returning Wait comes
 * last, so the tests vary that order and count destructor runs. The counters live in the test's
 * own frame, because the objects that bump them are gone when they are read. Threads are joined
 * before the deletion counts are compared.
 */
#include "system/s_procedure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace s_procedure_test {

using MSystem::SException;
using MSystem::SProcedure;
using MSystem::SProcedureCaller;
using MSystem::SSyncProcedure;

// Counts its deletions (through a shared counter, as it is deleted by the
// wrapper when owned) and records the order of its calls.
struct Events {
  // A plain vector without a lock: it is read only in the test where the procedure runs on the
  // test's own thread.
  std::vector<std::string> calls;
  std::atomic<int> deleted{0};
};

class Recorded : public SProcedure {
 public:
  explicit Recorded(Events* events) : m_events(events) {}
  ~Recorded() override { ++m_events->deleted; }
  int32_t Run() override {
    m_events->calls.push_back("run");
    return 42;
  }
  void BeginProcedure() override { m_events->calls.push_back("begin"); }
  void EndProcedure() override { m_events->calls.push_back("end"); }

 private:
  // Borrowed, and used by the destructor too, so the Events must outlive this object.
  Events* m_events;
};

// A wrapper class whose deletions are counted.
class CountedSync : public SSyncProcedure {
 public:
  CountedSync(SProcedure* p, bool owns, std::atomic<int>* deletions) : SSyncProcedure(p, owns), m_deletions(deletions) {}
  ~CountedSync() override { ++*m_deletions; }

 private:
  std::atomic<int>* m_deletions;
};

// EndProcedure has to be the last use of p: when Release came earlier and no waiter remains, it
// deletes the wrapper before it returns.
void RunAll(SProcedure* p) {
  p->BeginProcedure();
  p->Run();
  p->EndProcedure();
}

TEST(SProcedureCaller, CallsTheFunctionAndAnswersForTheInterface) {
  SProcedureCaller caller([](intptr_t a) { return static_cast<int32_t>(a * 2); }, 21);
  EXPECT_EQ(caller.Run(), 42);
  EXPECT_STREQ(caller.GetClassName(), "SProcedureCaller");
  EXPECT_TRUE(caller.IsKindOf(&SProcedure::m_RuntimeClass));
  EXPECT_EQ(SProcedure::FromObject(&caller), static_cast<SProcedure*>(&caller));
  // Any record with the same class-name text casts too.
  ZSLRuntimeClass lookalike = {"MSystem::SProcedure", nullptr, nullptr};
  EXPECT_EQ(reinterpret_cast<SProcedure*>(caller.DynamicCast(&lookalike)), static_cast<SProcedure*>(&caller));
  ZSLRuntimeClass other = {"MSystem::SObject", nullptr, nullptr};
  EXPECT_EQ(caller.DynamicCast(&other), nullptr);
}

TEST(SSyncProcedure, ForwardsToTheWrappedProcedure) {
  Events events;
  Recorded inner(&events);
  std::atomic<int> deletions{0};
  auto* sync = new CountedSync(&inner, false, &deletions);
  EXPECT_STREQ(sync->GetClassName(), "SSyncProcedure");
  sync->BeginProcedure();
  EXPECT_EQ(sync->Run(), 42);
  sync->AbortProcedure(3);
  sync->EndProcedure();
  EXPECT_EQ(events.calls, (std::vector<std::string>{"begin", "run", "end"}));
  // The end has already come, so even a time-out of 0 succeeds; before the end the same call
  // answers 4.
  EXPECT_EQ(sync->Wait(0), 0);
  EXPECT_EQ(deletions, 0);
  sync->Release();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(events.deleted, 0);  // not owned
}

TEST(SSyncProcedure, ReleaseBeforeRunLetsEndProcedureDelete) {
  Events events;
  std::atomic<int> deletions{0};
  auto* sync = new CountedSync(new Recorded(&events), true, &deletions);
  EXPECT_EQ(sync->Wait(0), 4);
  EXPECT_EQ(sync->GetWaiterCount(), 0);  // a timed-out wait leaves no waiter
  // The procedure has not ended, so this only gives up the creator's claim; the runner below can
  // still use the wrapper.
  sync->Release();
  EXPECT_EQ(deletions, 0);
  std::thread(RunAll, sync).join();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(events.deleted, 1);
}

TEST(SSyncProcedure, WaiterSeesTheEndAndReleaseDeletesAfterwards) {
  Events events;
  std::atomic<int> deletions{0};
  auto* sync = new CountedSync(new Recorded(&events), true, &deletions);
  std::thread runner([&] {
    // The pause makes it likely that Wait blocks first, yet the expected result is 0 in either
    // order.
    platform::Sleep(10);
    RunAll(sync);
  });
  EXPECT_EQ(sync->Wait(-1), 0);
  runner.join();
  EXPECT_EQ(deletions, 0);
  sync->Release();
  EXPECT_EQ(deletions, 1);
}

TEST(SSyncProcedure, LastWaiterDeletesWhenReleasedMeanwhile) {
  // The runner ends the procedure while the waiter is still inside Wait,
  // the creator releases, and the waiter's return does the deletion.
  struct Slow : SProcedure {
    // Points outside the object because the wrapper owns this procedure, which is gone by the time
    // the test reads the flag.
    std::atomic<bool>* ended;
    int32_t Run() override { return 0; }
    void EndProcedure() override { *ended = true; }
  };
  std::atomic<bool> ended{false};
  auto* inner = new Slow;
  inner->ended = &ended;
  std::atomic<int> deletions{0};
  auto* sync = new CountedSync(inner, true, &deletions);
  std::atomic<int> waitResult{-1};
  std::thread waiter([&] { waitResult = sync->Wait(-1); });
  while (sync->GetWaiterCount() == 0) platform::Sleep(1);
  std::thread(RunAll, sync).join();
  EXPECT_TRUE(ended);
  waiter.join();
  EXPECT_EQ(waitResult, 0);
  EXPECT_EQ(deletions, 0);
  sync->Release();
  EXPECT_EQ(deletions, 1);
}

TEST(SSyncProcedure, OwnedProcedureIsDeletedBeforeWaitersWake) {
  Events events;
  std::atomic<int> deletions{0};
  auto* sync = new CountedSync(new Recorded(&events), true, &deletions);
  std::atomic<int> deletedWhenWoken{-1};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(sync->Wait(-1), 0);
      // Wait may have deleted the wrapper as it returned, so the lambda touches only events from
      // here on.
      deletedWhenWoken = events.deleted.load();
    });
  }
  while (sync->GetWaiterCount() < 4) platform::Sleep(1);
  sync->Release();  // before the end: the last party to go deletes
  std::thread(RunAll, sync).join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(deletedWhenWoken, 1);
  EXPECT_EQ(deletions, 1);
}

TEST(SSyncProcedure, EveryOrderOfEndReleaseAndWaitDeletesOnce) {
  for (int round = 0; round < 200; ++round) {
    Events events;
    std::atomic<int> deletions{0};
    bool owns = round % 2 == 0;
    auto* inner = new Recorded(&events);
    auto* sync = new CountedSync(inner, owns, &deletions);
    // The usual protocol, racing the runner: the creator waits (some rounds
    // with time-out 0) and then releases.
    std::thread runner(RunAll, sync);
    // Round 0 owns and polls, round 1 borrows and waits without limit, round 3 borrows and skips
    // the wait.
    if (round % 4 != 3) sync->Wait(round % 3 == 0 ? 0 : -1);
    sync->Release();
    // Either thread may do the deletion, so the counts are final only after the join.
    runner.join();
    EXPECT_EQ(deletions, 1) << round;
    EXPECT_EQ(events.deleted, owns ? 1 : 0);
    // A borrowed procedure is freed here, after the runner's last call into it and while events,
    // which its destructor updates, still exists.
    if (!owns) delete inner;
  }
}

TEST(SException, CodeAndMessage) {
  SException none;
  EXPECT_EQ(none.GetCode(), 0);
  EXPECT_EQ(none.GetMessage().GetLength(), 0u);
  // A null text gives an empty message, the same as the default constructor.
  SException fromNull(7, nullptr);
  EXPECT_EQ(fromNull.GetMessage().GetLength(), 0u);
  SException e(-5, u"stop");
  SException copy(e);
  EXPECT_EQ(copy.GetCode(), -5);
  EXPECT_EQ(std::u16string(copy.GetMessage().GetData(), copy.GetMessage().GetLength()), u"stop");
  EXPECT_STREQ(copy.GetClassName(), "MSystem::SException");
}

}  // namespace
