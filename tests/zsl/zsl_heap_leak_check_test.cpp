// The leak check that the shared test main runs over the engine's heaps.
// Each probe below runs only in a child of this program, where its leak
// (or its declaration) shows in the child's result.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/child_run.h"
#include "support/heap_leak_check.h"
#include "system/s_heap_memory.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_stack_heap.h"

namespace zsl_heap_leak_check_test {

// Set by a probe: the environment's tear-down then allocates a block that
// nothing frees, outside any test.
std::atomic<bool> g_leakAtTearDown{false};

// googletest runs the TearDown of a global environment after the last test has finished, so a
// block allocated there belongs to no test and can only be noticed by a check made at the end of
// the run.
class TearDownLeak : public ::testing::Environment {
 public:
  void TearDown() override {
    // The null handle stands for the default heap. No other probe asks for 72 bytes, so "(72
    // bytes)" in the child's output can only mean this block.
    if (g_leakAtTearDown) zslHeapAllocate(nullptr, 72, 0);
  }
};

// The call must happen during static initialisation, before the tests run. googletest takes
// ownership of the object and deletes it, so nothing here may delete it; the constant exists to
// give the call a place at namespace scope.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TearDownLeak);

TEST(HeapLeakProbe, LeavesBlocks) {
  QUILLON_PROBE_ONLY();
  for (int i = 0; i < 3; ++i) zslHeapAllocate(nullptr, 40, 0);
}

TEST(HeapLeakProbe, FreesWhatItAllocates) {
  QUILLON_PROBE_ONLY();
  void* blocks[3];
  for (void*& b : blocks) b = zslHeapAllocate(nullptr, 40, 0);
  for (void* b : blocks) zslHeapFree(nullptr, b, 0);
}

TEST(HeapLeakProbe, KeepsBlocksOnPurpose) {
  QUILLON_PROBE_ONLY();
  QUILLON_TEST_KEEPS_HEAP_BLOCKS("the probe of the declaration");
  zslHeapAllocate(nullptr, 40, 0);
  zslHeapAllocate(nullptr, 48, 0);
}

// The heap is destroyed without a preceding zslHeapReleasesWhole, the call that other tests make
// when they mean to drop a heap with blocks in it. Adding it here would defeat the report that the
// parent test looks for.
TEST(HeapLeakProbe, DestroysAHeapInUse) {
  QUILLON_PROBE_ONLY();
  ZSLHeapHandle heap = zslHeapCreate(0, 0, 0, nullptr);
  zslHeapAllocate(heap, 24, 0);
  zslHeapDestroy(heap);
}

TEST(HeapLeakProbe, DestroysAnUnlockedHeapInUse) {
  QUILLON_PROBE_ONLY();
  ZSLHeapHandle heap = zslHeapCreate(0, 0, ZSL_HEAP_NO_LOCK, nullptr);
  zslHeapAllocate(heap, 24, 0);
  zslHeapAllocate(heap, 24, 0);
  zslHeapDestroy(heap);
}

TEST(HeapLeakProbe, LeavesAHeap) {
  QUILLON_PROBE_ONLY();
  ZSLHeapHandle heap = zslHeapCreate(0, 0, 0, nullptr);
  zslHeapAllocate(heap, 24, 0);
}

// The request of 100 bytes appears in the report as 104, the next multiple of eight, which is why
// the parent test searches for "1 x block (104 bytes)".
TEST(HeapLeakProbe, DestroysAPagedHeapInUse) {
  QUILLON_PROBE_ONLY();
  MSystem::SHeapMemory* heap = MSystem::SHeapMemory::Create();
  ASSERT_NE(heap, nullptr);
  heap->Allocate(100, 0);
  MSystem::SHeapMemory::Destroy(heap);
}

TEST(HeapLeakProbe, LeavesAStackHeap) {
  QUILLON_PROBE_ONLY();
  ZSLStackHeapHandle heap = zslStackHeapCreate(0, 0, 0);
  zslStackHeapAllocate(heap, 64);
}

// The body itself allocates nothing and therefore passes. It only arms the flag that TearDownLeak
// reads once the tests are over.
TEST(HeapLeakProbe, LeaksAtTearDown) {
  QUILLON_PROBE_ONLY();
  g_leakAtTearDown = true;
}

using test_support::RunTestsInChild;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The child's result is judged by its exit status together with its text. The searched strings
// stop before the heap's address, which differs from run to run.
TEST(HeapLeakCheck, ATestThatLeavesBlocksFailsWithTheirDump) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.LeavesBlocks");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Has(run.output, "HeapLeakProbe.LeavesBlocks left 3 more block(s) in use in ZSL heap "))
      << run.output;
  EXPECT_TRUE(Has(run.output, "(the default heap)")) << run.output;
  EXPECT_TRUE(Has(run.output, "3 x block (40 bytes)")) << run.output;
  EXPECT_TRUE(Has(run.output, " (40 bytes) : ")) << run.output;  // the heap dump's lines
  // Reported once: the run's end does not report the same blocks again.
  EXPECT_FALSE(Has(run.output, "at the end of the run")) << run.output;
}

TEST(HeapLeakCheck, ATestThatFreesWhatItAllocatesPasses) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.FreesWhatItAllocates");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(HeapLeakCheck, DeclaredBlocksPassTheTestAndTheRun) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.KeepsBlocksOnPurpose");
  EXPECT_EQ(run.status, 0) << run.output;
}

// One loop serves both probes although one leaves a single block and the other two: the last
// search starts at " x block", so the count in front of it is not compared.
TEST(HeapLeakCheck, AHeapDestroyedInUseFailsTheTestThatDestroyedIt) {
  for (const char* probe : {"DestroysAHeapInUse", "DestroysAnUnlockedHeapInUse"}) {
    auto run = RunTestsInChild("zsl_tests", std::string("HeapLeakProbe.") + probe);
    EXPECT_NE(run.status, 0) << probe;
    EXPECT_TRUE(Has(run.output, std::string("HeapLeakProbe.") + probe + ": ZSL heap ")) << run.output;
    EXPECT_TRUE(Has(run.output, "block(s) in use; they disappear with it")) << run.output;
    EXPECT_TRUE(Has(run.output, " x block (24 bytes)")) << run.output;
  }
}

TEST(HeapLeakCheck, APagedHeapDestroyedInUseFailsTheTest) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.DestroysAPagedHeapInUse");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Has(run.output, "the system layer's paged heap was destroyed with 1 block(s) in use")) << run.output;
  EXPECT_TRUE(Has(run.output, "1 x block (104 bytes)")) << run.output;
}

// The forgotten heap is reported through the one block it still holds, in the same words as blocks
// left in the default heap. Stack heaps differ: the next test expects them to be counted as heaps.
TEST(HeapLeakCheck, AHeapLeftAliveIsALeakOfItsBlocks) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.LeavesAHeap");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Has(run.output, "HeapLeakProbe.LeavesAHeap left 1 more block(s) in use in ZSL heap"))
      << run.output;
}

TEST(HeapLeakCheck, AStackHeapLeftAliveFailsTheTest) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.LeavesAStackHeap");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(Has(run.output, "HeapLeakProbe.LeavesAStackHeap left 1 more ZSL stack heap(s)")) << run.output;
}

TEST(HeapLeakCheck, BlocksLeftOutsideAnyTestFailTheRun) {
  auto run = RunTestsInChild("zsl_tests", "HeapLeakProbe.LeaksAtTearDown");
  EXPECT_NE(run.status, 0);
  // The child's only test must be shown as passed while the exit status is still not zero.
  // Together they prove that the failure comes from the check at the end of the run and not from
  // the probe.
  EXPECT_TRUE(Has(run.output, "[  PASSED  ] 1 test")) << run.output;
  EXPECT_TRUE(Has(run.output, "at the end of the run ZSL heap ")) << run.output;
  EXPECT_TRUE(Has(run.output, "(72 bytes)")) << run.output;
}

}  // namespace
