/*
 * Runs plain threads, frame threads that advance one step per request, per-thread named objects
 * and the pool of stock workers that park between jobs. Procedure objects note what they saw on
 * their thread, and the tests read it after Wait or poll it through atomics. The fixture keeps the
 * layer up for its whole suite, so parked workers pass from one test to the next and the pool
 * tests empty the pool before counting. The leak check runs two probe tests in child processes and
 * reads their output.
 */
#include "system/s_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/atomic.h"
#include "platform/clock.h"
#include "system/s_system.h"
#include "tests/system/stock_support.h"
#include "tests/support/debug_capture.h"
#include "support/child_run.h"
#include "zsl/zsl_heap.h"

namespace s_thread_test {

using MSystem::SProcedure;
using MSystem::SThread;

// Polls the condition until it holds or the (generous) time-out passes.
template <class F>
bool WaitUntil(F condition, uint64_t timeoutMs = 30000) {
  const uint64_t start = platform::TickCount64();
  // The condition is tried before the clock is read, so one that already holds succeeds even with
  // a time-out of 0.
  while (!condition()) {
    if (platform::TickCount64() - start > timeoutMs) return false;
    platform::Sleep(1);
  }
  return true;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Resumes one character after the start of a match, so overlapping ones count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MSystem::Initialize(); }
  static void TearDownTestSuite() { FinalizeAfterStockWorkersPark(); }
};

class Recorder : public SProcedure {
 public:
  int32_t Run() override {
    self = SThread::GetCurrentThread();
    proc = SThread::GetCurrentThreadProc();
    // Tests the pointer first, so a thread that cannot find its object records false instead of
    // crashing.
    current = self.load() && self.load()->IsCurrentThread();
    done = true;
    return 0;
  }
  std::atomic<SThread*> self{nullptr};
  std::atomic<SProcedure*> proc{nullptr};
  std::atomic<bool> current{false};
  std::atomic<bool> done{false};
};

TEST_F(ThreadTest, PlainThreadFindsItselfAndBeginsOnce) {
  // The test's own thread was not started through SThread, so it has no object.
  EXPECT_EQ(SThread::GetCurrentThread(), nullptr);
  Recorder r;
  SThread t;
  EXPECT_EQ(t.GetValue(), 0);
  EXPECT_FALSE(t.IsRunning());
  ASSERT_EQ(t.BeginThread(&r), 0);
  // A thread object begins once; the second call is refused with 1 while the first run goes on
  // unharmed.
  EXPECT_EQ(t.BeginThread(&r), 1);
  EXPECT_EQ(t.Wait(-1), 0);
  EXPECT_EQ(r.self.load(), &t);
  EXPECT_EQ(r.proc.load(), &r);
  EXPECT_TRUE(r.current.load());
  EXPECT_FALSE(t.IsCurrentThread());
  // Run returned 0, so this 1 is not its result.
  EXPECT_EQ(t.GetValue(), 1);
  EXPECT_FALSE(t.IsRunning());
}

class StorageUser : public SProcedure {
 public:
  int32_t Run() override {
    missing = SThread::GetLocalStorageAs(u"none");
    first = SThread::SetLocalStorageAs(u"b", &one);
    SThread::SetLocalStorageAs(u"a", &two);
    // Names that sort before "b" or share a letter with it must not disturb its entry.
    SThread::SetLocalStorageAs(u"ab", &two);
    second = SThread::SetLocalStorageAs(u"b", &two);
    found = SThread::GetLocalStorageAs(u"b");
    // A null name is the same key as the empty one, which the next lookup relies on.
    SThread::SetLocalStorageAs(nullptr, &one);
    empty = SThread::GetLocalStorageAs(u"");
    return 0;  // the table is freed at the thread's end, the objects are not
  }
  ZSLObject one, two;
  // Each of these pointers starts at a value other than the expected one, so a Run that did not
  // execute fails the checks.
  ZSLObject* missing = &one;
  ZSLObject* first = &one;
  ZSLObject* second = nullptr;
  ZSLObject* found = nullptr;
  ZSLObject* empty = nullptr;
};

TEST_F(ThreadTest, LocalStorageReturnsPreviousObject) {
  StorageUser s;
  SThread t;
  ASSERT_EQ(t.BeginThread(&s), 0);
  // The fields are plain pointers, not atomics, so they may be read only after the thread has
  // ended.
  ASSERT_EQ(t.Wait(-1), 0);
  EXPECT_EQ(s.missing, nullptr);
  EXPECT_EQ(s.first, nullptr);
  EXPECT_EQ(s.second, &s.one);
  EXPECT_EQ(s.found, &s.two);
  EXPECT_EQ(s.empty, &s.one);
}

// Yields `frames` times, counting the steps it made.
class FrameProc : public SProcedure {
 public:
  explicit FrameProc(int frames) : m_frames(frames) {}
  int32_t Run() override {
    for (int i = 0; i < m_frames; ++i) {
      // Counted before yielding, so at the nth pause steps is n.
      ++steps;
      SThread::YieldFrame();
    }
    finished = true;
    return 0;
  }
  std::atomic<int> steps{0};
  std::atomic<bool> finished{false};

 private:
  int m_frames;
};

TEST_F(ThreadTest, FrameCycle) {
  FrameProc p(3);
  SThread t;
  ASSERT_EQ(t.BeginFrameThread(&p), SThread::kFrameGoing);
  // Beginning a frame thread does not run any of the procedure; the first step waits for
  // ContinueFrameThread.
  EXPECT_EQ(p.steps.load(), 0);
  EXPECT_EQ(t.BeginFrameThread(&p), 1);
  for (int frame = 1; frame <= 3; ++frame) {
    ASSERT_EQ(t.ContinueFrameThread(), SThread::kFrameGoing);
    ASSERT_EQ(t.WaitForFrame(), SThread::kFramePaused);
    EXPECT_EQ(p.steps.load(), frame);
  }
  // The third pause lies inside the last pass of the loop, so a fourth go is needed for Run to
  // return.
  ASSERT_EQ(t.ContinueFrameThread(), SThread::kFrameGoing);
  EXPECT_EQ(t.WaitForFrame(), 0);
  EXPECT_TRUE(p.finished.load());
  // Once ended, continuing and throwing are refused with 1, while waiting for a frame returns 0 at
  // once.
  EXPECT_EQ(t.ContinueFrameThread(), 1);
  EXPECT_EQ(t.WaitForFrame(), 0);
  EXPECT_EQ(t.ThrowException(u"late"), 1);
}

TEST_F(ThreadTest, ThrowExceptionEndsFrameThread) {
  DebugCapture capture;
  FrameProc p(5);
  SThread t;
  ASSERT_EQ(t.BeginFrameThread(&p), SThread::kFrameGoing);
  ASSERT_EQ(t.ContinueFrameThread(), SThread::kFrameGoing);
  ASSERT_EQ(t.WaitForFrame(), SThread::kFramePaused);
  // Raised while the procedure is paused in YieldFrame: steps stays at 1 and the line setting
  // finished is not reached.
  EXPECT_EQ(t.ThrowException(u"停止 stop"), 0);
  EXPECT_EQ(t.WaitForFrame(), 0);
  EXPECT_EQ(p.steps.load(), 1);
  EXPECT_FALSE(p.finished.load());
  ASSERT_EQ(t.Wait(-1), 0);
  // The u8 prefix fixes the bytes as UTF-8 whatever character set plain literals are compiled to.
  // The cast is needed where char8_t is a type of its own.
  EXPECT_NE(capture.Text().find(reinterpret_cast<const char*>(u8"処理されない例外がフレーム駆動スレッドで投げられました\n停止 stop\n")),
            std::string::npos)
      << capture.Text();
}

// Touches its thread object after a while: the object must still be there.
class LateToucher : public SProcedure {
 public:
  int32_t Run() override {
    const uint64_t start = platform::TickCount64();
    while (platform::TickCount64() - start < 30) platform::Sleep(1);
    seen = SThread::GetCurrentThread()->GetProcedure();
    return 0;
  }
  std::atomic<SProcedure*> seen{nullptr};
};

TEST_F(ThreadTest, DestroyingRunningThreadWaitsForIt) {
  LateToucher p;
  auto* t = new SThread;
  ASSERT_EQ(t->BeginThread(&p), 0);
  // Has to block until Run returns; otherwise the worker, about 30 ms in, would ask a deleted
  // object for its procedure.
  delete t;
  EXPECT_EQ(p.seen.load(), &p);

  // A frame thread paused at a yield point is ended first.
  FrameProc f(1000000);
  auto* ft = new SThread;
  ASSERT_EQ(ft->BeginFrameThread(&f), SThread::kFrameGoing);
  ASSERT_EQ(ft->ContinueFrameThread(), SThread::kFrameGoing);
  delete ft;
  EXPECT_FALSE(f.finished.load());
}

class SelfDeleter : public SProcedure {
 public:
  int32_t Run() override {
    // Not before BeginThread has returned: it still writes the object.
    while (!go.load()) platform::Sleep(1);
    // Only the thread object goes; the procedure belongs to the test, so done can still be
    // written. Waiting here would be the thread waiting for itself, without end.
    delete SThread::GetCurrentThread();
    done = true;
    return 0;
  }
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
};

TEST_F(ThreadTest, ThreadDeletingItselfDoesNotWait) {
  SelfDeleter p;
  auto* t = new SThread;
  ASSERT_EQ(t->BeginThread(&p), 0);
  p.go = true;
  // Polls the procedure instead of calling Wait, because the worker deletes t.
  EXPECT_TRUE(WaitUntil([&] { return p.done.load(); }));
  platform::Sleep(5);  // lets the thread leave its start routine
}

// Takes the global lock for the read, since workers change the count as they park and leave.
int32_t Parked() {
  MSystem::EnterGlobalCriticalSection();
  int32_t n = SThread::m_countStockedThread;
  MSystem::LeaveGlobalCriticalSection();
  return n;
}

TEST_F(ThreadTest, StockJobsReuseParkedWorker) {
  // Workers parked by earlier tests are let go first, so the first job has to create one.
  SThread::ReleaseStockThreads();
  DebugCapture capture;
  std::atomic<int> runs{0};
  auto job = [](void* argument) { ++*static_cast<std::atomic<int>*>(argument); };
  ASSERT_NE(SThread::RunOnStockThread(job, &runs), nullptr);
  // Both parts are needed: the job raises runs before its worker parks, and a second job started
  // in between would find nobody parked and create another worker.
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1 && Parked() == 1; }));
  ASSERT_NE(SThread::RunOnStockThread(job, &runs), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 2 && Parked() == 1; }));
  EXPECT_EQ(CountOf(capture.Text(), "new StockThread\n"), 1u);
  SThread::ReleaseStockThreads();
  EXPECT_EQ(Parked(), 0);
  EXPECT_EQ(SThread::m_pStockThread, nullptr);
}

struct Gate {
  std::atomic<int> entered{0};
  std::atomic<bool> open{false};
};

TEST_F(ThreadTest, WorkerOverLimitRetires) {
  SThread::ReleaseStockThreads();
  const int32_t limit = SThread::StockLimit();
  DebugCapture capture;
  Gate gate;
  auto job = [](void* argument) {
    auto* g = static_cast<Gate*>(argument);
    ++g->entered;
    while (!g->open.load()) platform::Sleep(1);
  };
  // Starts one job more than the pool may park. The gate holds every job, so no worker is free for
  // reuse and limit + 1 are created.
  for (int32_t i = 0; i <= limit; ++i) ASSERT_NE(SThread::RunOnStockThread(job, &gate), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load() == limit + 1; }));
  EXPECT_EQ(CountOf(capture.Text(), "new StockThread\n"), static_cast<size_t>(limit + 1));
  gate.open = true;
  // The message, the parked count and the running count are separate pieces of state; seeing one
  // change does not show that the others have.
  ASSERT_TRUE(WaitUntil([&] {
    return capture.Text().find("delete StockThread\n") != std::string::npos && Parked() == limit &&
           platform::AtomicLoad(&SThread::m_countRunningStockThread) == 0;
  }));
  EXPECT_EQ(CountOf(capture.Text(), "delete StockThread\n"), 1u);
  SThread::ReleaseStockThreads();
}

// A stock job that is still busy with an engine block when its test ends:
// it frees the block a moment later, or leaves it.
struct LateJob {
  std::atomic<bool> holding{false};
  bool frees = true;
};

void RunLateJob(void* argument) {
  auto* job = static_cast<LateJob*>(argument);
  void* block = zslHeapAllocate(nullptr, 40, 0);
  // Set only after the allocation, so a test that sees it knows the block is in use.
  job->holding = true;
  // Long enough for the test body to end first, which leaves the block held when the leak check
  // begins.
  platform::Sleep(300);
  if (job->frees) zslHeapFree(nullptr, block, 0);
}

TEST_F(ThreadTest, ProbeEndsWhileAStockJobStillHoldsABlock) {
  QUILLON_PROBE_ONLY();
  // Static, because the worker reads it after the test body has returned.
  static LateJob job;
  ASSERT_NE(SThread::RunOnStockThread(&RunLateJob, &job), nullptr);
  ASSERT_TRUE(WaitUntil([] { return job.holding.load(); }));
}

TEST_F(ThreadTest, ProbeEndsWhileAStockJobLeavesABlock) {
  QUILLON_PROBE_ONLY();
  static LateJob job;
  // A plain bool, so it is written before the worker starts and not touched afterwards.
  job.frees = false;
  ASSERT_NE(SThread::RunOnStockThread(&RunLateJob, &job), nullptr);
  ASSERT_TRUE(WaitUntil([] { return job.holding.load(); }));
}

// The leak check reads the heaps once the stock workers have parked, so a
// job that frees its blocks on its way out is no leak of the test that
// started it, and one that keeps them still is.
TEST(StockLeakCheck, WaitsForStockJobsToEnd) {
  auto freed = test_support::RunTestsInChild("system_tests", "ThreadTest.ProbeEndsWhileAStockJobStillHoldsABlock");
  EXPECT_EQ(freed.status, 0) << freed.output;
  // The leak is deliberate, so it runs in a child: the child fails, and this test checks the
  // report.
  auto left = test_support::RunTestsInChild("system_tests", "ThreadTest.ProbeEndsWhileAStockJobLeavesABlock");
  EXPECT_NE(left.status, 0);
  EXPECT_NE(left.output.find("ThreadTest.ProbeEndsWhileAStockJobLeavesABlock left 1 more block(s) in use"),
            std::string::npos)
      << left.output;
  // 40 bytes is what RunLateJob allocates.
  EXPECT_NE(left.output.find("1 x block (40 bytes)"), std::string::npos) << left.output;
}

TEST_F(ThreadTest, MeasureThreadSwitching) {
  DebugCapture capture;
  EXPECT_GT(SThread::MeasureThreadSwitching(), 0.0);
  EXPECT_NE(capture.Text().find("per thread switching"), std::string::npos);
}



void SlowJob(void* argument) {
  // Sleeps before storing, so a Finalize that did not wait would return with the flag still false.
  platform::Sleep(200);
  static_cast<std::atomic<bool>*>(argument)->store(true);
}


// The last Finalize waits for a worker still running its job, so the worker
// never parks on a global lock that is already gone.
TEST(StockShutdown, FinalizeWaitsForAWorkerStillRunningItsJob) {
  // If the count were above 0, the Finalize below would not be the last one and would have no
  // reason to wait.
  if (MSystem::GetInitializeCount() != 0) GTEST_SKIP() << "the layer is held up elsewhere";
  MSystem::Initialize();
  // On the stack, so the worker must be done with it before the test returns.
  std::atomic<bool> done{false};
  ASSERT_NE(SThread::RunOnStockThread(&SlowJob, &done), nullptr);
  MSystem::Finalize();
  EXPECT_TRUE(done.load());
  // Not even a parked worker may remain once the layer is down.
  EXPECT_EQ(SThread::CountStockWorkers(), 0);
}

}  // namespace s_thread_test
