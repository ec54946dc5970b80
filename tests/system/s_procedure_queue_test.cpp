#include "system/s_procedure_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "system/s_system.h"
#include "tests/system/stock_support.h"
#include "system/s_thread.h"

namespace s_procedure_queue_test {

using MSystem::SProcedure;
using MSystem::SProcedureQueue;
using MSystem::SSignalEvent;

template <class F>
bool WaitUntil(F condition, uint64_t timeoutMs = 30000) {
  const uint64_t start = platform::TickCount64();
  while (!condition()) {
    if (platform::TickCount64() - start > timeoutMs) return false;
    platform::Sleep(1);
  }
  return true;
}

class QueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MSystem::Initialize(); }
  static void TearDownTestSuite() { FinalizeAfterStockWorkersPark(); }
};

// Appends its letter to a shared log; optionally holds until released, and
// records AbortProcedure calls.
class Step : public SProcedure {
 public:
  Step(std::string* log, std::mutex* m, char letter) : m_log(log), m_m(m), m_letter(letter) {}
  int32_t Run() override {
    started = true;
    while (hold.load() && !aborted.load()) platform::Sleep(1);
    std::lock_guard<std::mutex> lock(*m_m);
    *m_log += m_letter;
    return 0;
  }
  void AbortProcedure(int32_t code) override {
    abortCode = code;
    ++aborts;
    aborted = true;
  }
  std::atomic<bool> hold{false};
  std::atomic<bool> started{false};
  std::atomic<bool> aborted{false};
  std::atomic<int> aborts{0};
  std::atomic<int32_t> abortCode{0};

 private:
  std::string* m_log;
  std::mutex* m_m;
  char m_letter;
};

struct Log {
  std::string text;
  std::mutex m;
  std::string Get() {
    std::lock_guard<std::mutex> lock(m);
    return text;
  }
};

TEST_F(QueueTest, ProcessPendingRunsInOrder) {
  Log log;
  SProcedureQueue q;
  EXPECT_EQ(q.ProcessPending(), 0);
  Step a(&log.text, &log.m, 'A'), b(&log.text, &log.m, 'B'), c(&log.text, &log.m, 'C');
  SSignalEvent done;
  done.Create(0);
  q.Post(&a);
  q.Post(&b);
  q.Post(nullptr, &done);
  q.Post(&c);
  EXPECT_FALSE(q.IsEmpty());
  EXPECT_EQ(q.ProcessPending(), 4);
  EXPECT_EQ(log.Get(), "ABC");
  EXPECT_EQ(done.GetValue(), 1);
  EXPECT_EQ(q.WaitForIdle(0), 0);
  EXPECT_TRUE(q.IsEmpty());
}

TEST_F(QueueTest, CancelAndOwnedJobs) {
  Log log;
  SProcedureQueue q;
  Step a(&log.text, &log.m, 'A');
  auto* owned = new Step(&log.text, &log.m, 'O');
  auto handle = q.Post(&a);
  auto ownedHandle = q.Post(owned, nullptr, true);
  EXPECT_EQ(*ownedHandle, owned);
  EXPECT_TRUE(q.Cancel(handle));
  EXPECT_FALSE(q.Cancel(handle));
  // A cancelled owned job gives its procedure back alive, unrun, and its
  // done event stays unset.
  auto* cancelled = new Step(&log.text, &log.m, 'C');
  SSignalEvent done;
  done.Create(0);
  auto cancelledHandle = q.Post(cancelled, &done, true);
  SProcedure* back = nullptr;
  EXPECT_TRUE(q.Cancel(cancelledHandle, &back));
  EXPECT_EQ(back, cancelled);
  EXPECT_FALSE(cancelled->started.load());
  EXPECT_EQ(done.GetValue(), 0);
  EXPECT_EQ(q.ProcessPending(), 1);  // deletes the owned procedure it ran
  EXPECT_EQ(log.Get(), "O");
  EXPECT_EQ(done.GetValue(), 0);
  delete cancelled;  // the caller's, once
}

// A worker loop or a pending pass that starts with nothing queued leaves
// the queue idle: a wait for idle returns at once instead of never.
TEST_F(QueueTest, ALoopStartingWithNothingQueuedLeavesTheQueueIdle) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker);
    Log log;
    SProcedureQueue q;
    if (worker) ASSERT_EQ(q.RunAndWait(), 0);
    else EXPECT_EQ(q.ProcessPending(), 0);
    EXPECT_EQ(q.WaitForIdle(0), 0);
    // Work still clears and sets it as before.
    Step a(&log.text, &log.m, 'A');
    a.hold = worker;
    q.Post(&a);
    if (worker) {
      ASSERT_TRUE(WaitUntil([&] { return a.started.load(); }));
      EXPECT_EQ(q.WaitForIdle(0), 4);
      // A second loop starting while A runs does not make the queue idle.
      ASSERT_EQ(q.RunAndWait(), 0);
      EXPECT_EQ(q.WaitForIdle(0), 4);
      a.hold = false;
      EXPECT_EQ(q.WaitForIdle(30000), 0);
    } else {
      EXPECT_EQ(q.WaitForIdle(0), 4);
      EXPECT_EQ(q.ProcessPending(), 1);
      EXPECT_EQ(q.WaitForIdle(0), 0);
    }
    EXPECT_EQ(log.Get(), "A");
  }
}

// Cancelling what is queued leaves the queue idle when nothing else is
// queued or running: a wait for idle returns at once, with a worker or
// without, and a worker started afterwards runs only what is left.
TEST_F(QueueTest, CancellingEveryQueuedJobLeavesTheQueueIdle) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker);
    Log log;
    SProcedureQueue q;
    Step a(&log.text, &log.m, 'A'), b(&log.text, &log.m, 'B');
    if (worker) {
      // A held job keeps the worker busy while the others are queued.
      ASSERT_EQ(q.RunAndWait(), 0);
      a.hold = true;
      q.Post(&a);
      ASSERT_TRUE(WaitUntil([&] { return a.started.load(); }));
    }
    auto first = q.Post(&b);
    auto* owned = new Step(&log.text, &log.m, 'O');
    auto second = q.Post(owned, nullptr, true);
    EXPECT_EQ(q.WaitForIdle(0), 4);
    SProcedure* back = nullptr;
    EXPECT_TRUE(q.Cancel(second, &back));
    EXPECT_EQ(back, owned);
    delete owned;
    EXPECT_TRUE(q.Cancel(first));
    EXPECT_FALSE(q.Cancel(first));
    EXPECT_TRUE(q.IsEmpty());
    if (worker) {
      EXPECT_EQ(q.WaitForIdle(0), 4);  // A still runs
      a.hold = false;
      EXPECT_EQ(q.WaitForIdle(30000), 0);
      EXPECT_EQ(log.Get(), "A");
    } else {
      EXPECT_EQ(q.WaitForIdle(0), 0);
      EXPECT_EQ(q.ProcessPending(), 0);
      EXPECT_EQ(log.Get(), "");
    }
  }
}

// A job cancelled before the waiting worker could take it does not leave
// the worker woken for nothing over and over: the process stays (nearly)
// without processor time while the queue is empty, and the next job runs.
TEST_F(QueueTest, WorkerWokenForACancelledJobWaitsAgain) {
  Log log;
  SProcedureQueue q;
  ASSERT_EQ(q.RunAndWait(), 0);
  Step b(&log.text, &log.m, 'B'), c(&log.text, &log.m, 'C');
  platform::Sleep(20);  // the worker is waiting for a job
  q.Lock();
  auto handle = q.Post(&b);
  EXPECT_TRUE(q.Cancel(handle));
  q.Unlock();
  platform::Sleep(20);
  const std::clock_t before = std::clock();
  platform::Sleep(300);
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_LT(cpuMs, 100.0);
  q.Post(&c);
  EXPECT_TRUE(WaitUntil([&] { return log.Get() == "C"; }));
  EXPECT_EQ(q.WaitForIdle(30000), 0);
}

TEST_F(QueueTest, WorkerRunsJobsAndDoneEventComesAfterEarlierJobs) {
  Log log;
  SProcedureQueue q;
  ASSERT_EQ(q.RunAndWait(), 0);
  Step a(&log.text, &log.m, 'A'), b(&log.text, &log.m, 'B'), c(&log.text, &log.m, 'C');
  SSignalEvent done;
  done.Create(0);
  a.hold = true;
  auto handleA = q.Post(&a);
  q.Post(&b);
  q.Post(&c);
  q.Post(nullptr, &done);
  ASSERT_TRUE(WaitUntil([&] { return a.started.load(); }));
  EXPECT_FALSE(q.Cancel(handleA));  // already taken
  EXPECT_EQ(done.GetValue(), 0);
  a.hold = false;
  ASSERT_EQ(done.Wait(30000), 0);
  EXPECT_EQ(log.Get(), "ABC");
  EXPECT_EQ(q.WaitForIdle(30000), 0);
}

TEST_F(QueueTest, BarrierBlocksSecondWorker) {
  Log log;
  SProcedureQueue q;
  ASSERT_EQ(q.RunAndWait(), 0);
  ASSERT_EQ(q.RunAndWait(), 0);
  Step barrier(&log.text, &log.m, 'X'), next(&log.text, &log.m, 'Y');
  barrier.hold = true;
  q.Post(&barrier, nullptr, false, true);
  ASSERT_TRUE(WaitUntil([&] { return barrier.started.load(); }));
  q.Post(&next);
  // The other worker is free, but the barrier holds it back.
  platform::Sleep(20);
  EXPECT_FALSE(next.started.load());
  EXPECT_FALSE(q.IsEmpty());
  barrier.hold = false;
  ASSERT_TRUE(WaitUntil([&] { return log.Get() == "XY"; }));

  // MarkLastAsBarrier works on a queued job the same way.
  Step b2(&log.text, &log.m, 'P'), after(&log.text, &log.m, 'Q');
  b2.hold = true;
  q.Lock();
  q.Post(&b2);
  q.MarkLastAsBarrier();
  q.Post(&after);
  q.Unlock();
  ASSERT_TRUE(WaitUntil([&] { return b2.started.load(); }));
  platform::Sleep(20);
  EXPECT_FALSE(after.started.load());
  b2.hold = false;
  ASSERT_TRUE(WaitUntil([&] { return log.Get() == "XYPQ"; }));
}

TEST_F(QueueTest, AbortStopsRunningJobAndRunsExitProceduresOnce) {
  Log log;
  SProcedureQueue q;
  ASSERT_EQ(q.RunAndWait(), 0);
  ASSERT_EQ(q.RunAndWait(), 0);
  Step exit1(&log.text, &log.m, '1'), exit2(&log.text, &log.m, '2');
  EXPECT_EQ(q.AddExitProcedure(&exit1), 0);
  EXPECT_EQ(q.AddExitProcedure(&exit1), 1);
  EXPECT_EQ(q.AddExitProcedure(nullptr), 1);
  EXPECT_EQ(q.AddExitProcedure(&exit2), 0);
  Step running(&log.text, &log.m, 'R');
  running.hold = true;
  q.Post(&running);
  ASSERT_TRUE(WaitUntil([&] { return running.started.load(); }));
  q.Abort(7);
  EXPECT_TRUE(q.IsQuitting());
  EXPECT_EQ(running.aborts.load(), 1);
  EXPECT_EQ(running.abortCode.load(), 7);
  ASSERT_EQ(q.WaitForNoWorkers(30000), 0);
  const std::string text = log.Get();
  EXPECT_EQ(std::count(text.begin(), text.end(), '1'), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '2'), 1);
  EXPECT_NE(text.find('R'), std::string::npos);
  EXPECT_EQ(q.RemoveExitProcedure(&exit1), 1);
}

// A job taken by a loop that was registered at the abort hears of it right
// after BeginProcedure.
TEST_F(QueueTest, JobTakenAfterAbortIsAborted) {
  Log log;
  SProcedureQueue q;
  Step first(&log.text, &log.m, 'H'), late(&log.text, &log.m, 'L');
  first.hold = true;
  q.Post(&first);
  q.Post(&late);
  std::atomic<int32_t> count{-1};
  struct Args {
    SProcedureQueue* q;
    std::atomic<int32_t>* count;
  } args{&q, &count};
  ASSERT_NE(MSystem::SThread::RunOnStockThread(
                [](void* p) {
                  auto* a = static_cast<Args*>(p);
                  a->count->store(a->q->ProcessPending());
                },
                &args),
            nullptr);
  ASSERT_TRUE(WaitUntil([&] { return first.started.load(); }));
  q.Abort(7);
  ASSERT_TRUE(WaitUntil([&] { return count.load() == 2; }));
  EXPECT_EQ(first.abortCode.load(), 7);
  EXPECT_EQ(late.abortCode.load(), 7);
  EXPECT_EQ(late.aborts.load(), 1);
  EXPECT_EQ(log.Get(), "HL");
}

TEST_F(QueueTest, ResetThenRunAndWait) {
  Log log;
  SProcedureQueue q;
  ASSERT_EQ(q.RunAndWait(), 0);
  q.Abort(3);
  ASSERT_EQ(q.WaitForNoWorkers(30000), 0);
  Step stale(&log.text, &log.m, 'S');
  q.Post(&stale);
  q.Reset();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.IsQuitting());
  ASSERT_EQ(q.RunAndWait(), 0);
  Step fresh(&log.text, &log.m, 'F');
  SSignalEvent done;
  done.Create(0);
  q.Post(&fresh, &done);
  ASSERT_EQ(done.Wait(30000), 0);
  EXPECT_EQ(log.Get(), "F");
}

TEST_F(QueueTest, DestroyingQueueWithSlowJobIsClean) {
  Log log;
  Step slow(&log.text, &log.m, 'S');
  slow.hold = true;  // released only by the abort of the destructor
  {
    SProcedureQueue q;
    ASSERT_EQ(q.RunAndWait(), 0);
    q.Post(&slow);
    ASSERT_TRUE(WaitUntil([&] { return slow.started.load(); }));
  }
  EXPECT_EQ(log.Get(), "S");
  EXPECT_EQ(slow.abortCode.load(), 1);
}

}  // namespace
