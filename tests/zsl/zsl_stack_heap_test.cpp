/*
 * Checks a heap that hands out blocks one after another from chunks and takes them back together,
 * by leaving to a mark or freeing everything. A request for zero bytes returns the current top
 * without moving it, so the tests use it both to set a mark and to read the position. Chunk data
 * starts 32 bytes after the chunk's beginning.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "zsl/zsl_stack_heap.h"

namespace zsl_stack_heap_test {
uintptr_t Addr(void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(ZslStackHeap, BlocksAreSixteenByteAlignedAndContiguous) {
  ZSLStackHeapHandle h = zslStackHeapCreate(0, 0, 0);
  ASSERT_NE(h, nullptr);
  void* a = zslStackHeapAllocate(h, 1);
  void* b = zslStackHeapAllocate(h, 1);
  EXPECT_EQ(Addr(a) % 16, 0u);
  EXPECT_EQ(Addr(b) - Addr(a), 16u);
  void* c = zslStackHeapAllocate(h, 17);
  void* d = zslStackHeapAllocate(h, 0);
  EXPECT_EQ(Addr(c) - Addr(b), 16u);
  // The 17 bytes round up to 32, and the empty block sits right behind them.
  EXPECT_EQ(Addr(d) - Addr(c), 32u);
  zslStackHeapDestroy(h);
}

TEST(ZslStackHeap, MarkAndLeaveReturnToTheMark) {
  ZSLStackHeapHandle h = zslStackHeapCreate(4096, 0, 0);
  zslStackHeapAllocate(h, 40);
  void* mark = zslStackHeapAllocate(h, 0);
  zslStackHeapAllocate(h, 100);
  zslStackHeapAllocate(h, 300);
  zslStackHeapLeave(h, mark);
  EXPECT_EQ(zslStackHeapAllocate(h, 8), mark);
  // Unaligned and out-of-range pointers are ignored.
  void* top = zslStackHeapAllocate(h, 0);
  // The first pointer is in range but not a multiple of 16; the second is aligned but lies above
  // the top.
  zslStackHeapLeave(h, static_cast<char*>(mark) + 1);
  zslStackHeapLeave(h, static_cast<char*>(top) + 64);
  EXPECT_EQ(zslStackHeapAllocate(h, 0), top);
  zslStackHeapDestroy(h);
}

TEST(ZslStackHeap, LargeRequestGetsItsOwnChunkAndServesTheNextSmallOne) {
  ZSLStackHeapHandle h = zslStackHeapCreate(4096, 8192, 0);
  void* first = zslStackHeapAllocate(h, 16);
  void* big = zslStackHeapAllocate(h, 20000);
  // A chunk of roundup4096(20000 + 32) = 20480 bytes: data at +32.
  EXPECT_EQ(Addr(big) % 4096, 32u);
  // The big chunk has 20480 - 32 - 20000 = 448 bytes left, enough for this block.
  void* small = zslStackHeapAllocate(h, 16);
  EXPECT_EQ(Addr(small), Addr(big) + 20000 + 0);  // 20000 is a multiple of 16
  // A leave with a pointer from the earlier chunk changes nothing.
  zslStackHeapLeave(h, first);
  EXPECT_EQ(Addr(zslStackHeapAllocate(h, 0)), Addr(small) + 16);
  zslStackHeapDestroy(h);
}

TEST(ZslStackHeap, OverflowIntoANewChunkSkipsTheRestOfTheOldOne) {
  ZSLStackHeapHandle h = zslStackHeapCreate(4096, 0, 0);
  void* a = zslStackHeapAllocate(h, 4000);
  void* b = zslStackHeapAllocate(h, 100);  // 4064 - 4000 = 64 bytes left: new chunk
  EXPECT_NE(Addr(b), Addr(a) + 4000);
  EXPECT_EQ(Addr(b) % 4096, 32u);
  zslStackHeapDestroy(h);
}

TEST(ZslStackHeap, FreeKeepsTheFirstChunkAndStartsOver) {
  ZSLStackHeapHandle h = zslStackHeapCreate(0, 0, 0);
  void* start = zslStackHeapAllocate(h, 0);
  // The handle is the address of the first chunk, so that chunk must survive a free for the handle
  // to stay valid.
  EXPECT_EQ(Addr(start), Addr(h) + 32);
  for (int i = 0; i < 10; ++i) zslStackHeapAllocate(h, 50000);
  zslStackHeapFree(h);
  EXPECT_EQ(zslStackHeapAllocate(h, 24), start);
  zslStackHeapDestroy(h);
  zslStackHeapDestroy(nullptr);
}

TEST(ZslStackHeapDeathTest, CommitFailureEndsTheProcessWithAMessage) {
  // A request for 1 TiB is expected to fail. The heap then ends the process with code 3 instead of
  // returning null, so the statement runs in a child process.
  EXPECT_EXIT(
      {
        ZSLStackHeapHandle h = zslStackHeapCreate(4096, 0, 0);
        zslStackHeapAllocate(h, size_t{1} << 40);
      },
      ::testing::ExitedWithCode(3), "zslStackHeapAllocate");
}

}  // namespace zsl_stack_heap_test
