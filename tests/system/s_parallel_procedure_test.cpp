#include "system/s_parallel_procedure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/forked_child.h"
#include "platform/process.h"
#include "system/s_system.h"
#include "system/s_system_steps.h"
#include "support/child_test.h"
#include "support/scoped_env.h"
#include "tests/system/stock_support.h"
#include "system/s_thread.h"

namespace s_parallel_procedure_test {

using MSystem::SParallelProcedure;

template <class F>
bool WaitUntil(F condition, uint64_t timeoutMs = 30000) {
  const uint64_t start = platform::TickCount64();
  while (!condition()) {
    if (platform::TickCount64() - start > timeoutMs) return false;
    platform::Sleep(1);
  }
  return true;
}

// Stock threads working on any Counter at once, and their peak.
std::atomic<int> g_active{0};
std::atomic<int> g_peak{0};

struct Context {
  int index;
  int piece;
  int runs;
};

// Hands out pieces 0..count-1 and counts how often each runs; tracks how
// many stock threads work at once.
class Counter : public SParallelProcedure {
 public:
  explicit Counter(int pieces, int spinMicroseconds = 0)
      : m_runs(pieces), m_pieces(pieces), m_spin(spinMicroseconds) {}
  bool PrepareProcedure(void* context) override {
    EXPECT_GT(m_cs_check++, -1);  // runs under the lock: no concurrent Prepare
    EXPECT_EQ(m_inPrepare.exchange(true), false);
    auto* c = static_cast<Context*>(context);
    bool more = m_next < m_pieces;
    if (more) c->piece = m_next++;
    m_inPrepare = false;
    return more;
  }
  void RunProcedure(void* context) override {
    auto* c = static_cast<Context*>(context);
    ++c->runs;
    if (c->index != 0) {
      int now = ++g_active;
      int peak = g_peak.load();
      while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
      }
    }
    if (m_spin) {
      const int64_t start = platform::PerformanceCounter();
      const int64_t ticks = platform::PerformanceFrequency() * m_spin / 1000000;
      while (platform::PerformanceCounter() - start < ticks) {
      }
    }
    ++m_runs[c->piece];
    if (c->index != 0) --g_active;
  }
  void Reset() { m_next = 0; }

  std::vector<std::atomic<int>> m_runs;

 private:
  int m_pieces;
  int m_spin;
  int m_next = 0;
  int m_cs_check = 0;
  std::atomic<bool> m_inPrepare{false};
};

struct Contexts {
  explicit Contexts(int n) : records(n), pointers(n) {
    for (int i = 0; i < n; ++i) {
      records[i] = {i, -1, 0};
      pointers[i] = &records[i];
    }
  }
  std::vector<Context> records;
  std::vector<void*> pointers;
};

int32_t ExpectedIdle() {
  const int32_t processors = static_cast<int32_t>(MSystem::GetProcessorCount());
  return processors > 1 ? processors - 1 : 0;
}

class ParallelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MSystem::Initialize(); }
  static void TearDownTestSuite() { FinalizeAfterStockWorkersPark(); }
};

constexpr char kOneProcessorChild[] = "QUILLON_ONE_PROCESSOR_CHILD";

// Run only in a fresh copy of this program: the processor count is read
// once per process and the stock threads of earlier tests would be copied
// into a forked child without their threads.
TEST(ParallelChildTest, OneProcessorRunsEverythingOnCaller) {
  if (!std::getenv(kOneProcessorChild)) GTEST_SKIP() << "runs in the child program only";
  ASSERT_TRUE(platform::RestrictAffinity(1));
  MSystem::Initialize();
  ASSERT_EQ(MSystem::GetProcessorCount(), 1u);
  Counter counter(200);
  Contexts contexts(8);
  counter.Execute(contexts.pointers.data(), 8);
  for (auto& r : counter.m_runs) EXPECT_EQ(r.load(), 1);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(contexts.records[i].runs, 0) << "context " << i;
  EXPECT_EQ(MSystem::SThread::m_countRunningStockThread, 0);
  EXPECT_EQ(contexts.records[0].runs, 200);
  MSystem::Finalize();
}

TEST_F(ParallelTest, OneProcessorRunsEverythingOnCaller) {
  if (std::getenv(kOneProcessorChild)) GTEST_SKIP();
  ScopedEnv child(kOneProcessorChild, "1");
  const std::string command =
      "\"" + platform::ModuleFileName() + "\" --gtest_filter=ParallelChildTest.OneProcessorRunsEverythingOnCaller";
  test_support::ExpectChildPasses(command);
}

TEST_F(ParallelTest, EveryPieceRunsOnceWhateverTheContextCount) {
  for (int n : {1, 2, 3, 4, 8, 32, 40}) {
    Counter counter(4096);
    Contexts contexts(n);
    counter.Execute(contexts.pointers.data(), static_cast<uint32_t>(n));
    int total = 0;
    for (auto& r : counter.m_runs) ASSERT_EQ(r.load(), 1) << n;
    for (int i = 0; i < n; ++i) total += contexts.records[i].runs;
    EXPECT_EQ(total, 4096);
    for (int i = 32; i < n; ++i) EXPECT_EQ(contexts.records[i].runs, 0) << "context " << i;
    // Run again on the same object: it is reusable.
    counter.Reset();
    for (auto& r : counter.m_runs) r = 0;
    counter.Execute(contexts.pointers.data(), static_cast<uint32_t>(n));
    for (auto& r : counter.m_runs) ASSERT_EQ(r.load(), 1) << n;
  }
  EXPECT_TRUE(WaitUntil([] { return SParallelProcedure::GetIdleProcessors() == ExpectedIdle(); }));
}

TEST_F(ParallelTest, ConcurrentExecutesShareIdleProcessors) {
  g_peak = 0;
  Counter a(400, 200), b(400, 200);
  Contexts ca(32), cb(32);
  struct Args {
    Counter* counter;
    Contexts* contexts;
    std::atomic<bool> done{false};
  } args{&b, &cb};
  ASSERT_NE(MSystem::SThread::RunOnStockThread(
                [](void* p) {
                  auto* x = static_cast<Args*>(p);
                  x->counter->Execute(x->contexts->pointers.data(), 32);
                  x->done = true;
                },
                &args),
            nullptr);
  a.Execute(ca.pointers.data(), 32);
  ASSERT_TRUE(WaitUntil([&] { return args.done.load(); }));
  for (auto& r : a.m_runs) ASSERT_EQ(r.load(), 1);
  for (auto& r : b.m_runs) ASSERT_EQ(r.load(), 1);
  // Together no more stock jobs than processors - 1 (the calling threads
  // are not counted).
  EXPECT_LE(g_peak.load(), ExpectedIdle());
  EXPECT_TRUE(WaitUntil([] { return SParallelProcedure::GetIdleProcessors() == ExpectedIdle(); }));
}

class NoWork : public SParallelProcedure {
 public:
  bool PrepareProcedure(void*) override {
    ++prepares;
    return false;
  }
  void RunProcedure(void*) override { ++runs; }
  std::atomic<int> prepares{0};
  std::atomic<int> runs{0};
};

TEST_F(ParallelTest, NoWorkEndsAfterStartedWorkers) {
  NoWork none;
  Contexts contexts(8);
  none.Execute(contexts.pointers.data(), 8);
  EXPECT_EQ(none.runs.load(), 0);
  EXPECT_GE(none.prepares.load(), 1);
  EXPECT_LE(none.prepares.load(), 8);
  none.Execute(contexts.pointers.data(), 0);
  EXPECT_TRUE(WaitUntil([] { return SParallelProcedure::GetIdleProcessors() == ExpectedIdle(); }));
}


// A program that runs a parallel loop and exits without MSystem::Finalize:
// the stock threads, parking after their last piece, outlive the static
// destruction of the process, which must stay clean.
TEST_F(ParallelTest, ExitWithoutFinalizeAfterALoopIsClean) {
  // A forked child has none of the parent's threads: parked workers would
  // never take its pieces. CTest runs each test in a process of its own.
  if (MSystem::SThread::CountStockWorkers() != 0) GTEST_SKIP() << "stock workers exist already";
  // Threads an earlier test of this process stopped may still be ending
  // (their thread-local records are freed last): the child would copy
  // those records without their threads and report them leaked.
  if (!WaitUntil([] { return platform::ProcessThreadCount() == 1; }, 10000))
    GTEST_SKIP() << "other threads still run in this process";
  platform::ForkedChild child([] {
    for (int round = 0; round < 20; ++round) {
      Counter counter(64);
      Contexts contexts(8);
      counter.Execute(contexts.pointers.data(), 8);
    }
    // The default internet session is held only from an engine heap, which
    // the leak check does not read: closed here so that it reports only
    // what this test is about.
    MSystem::DeleteDefaultInternetSession();
    std::exit(0);
    return 0;
  });
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(30000), 0);
}

}  // namespace s_parallel_procedure_test
