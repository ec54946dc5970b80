/*
 * Exercises the ZSL heap through its public calls: block sizes, merging, growth, reallocation,
 * failure handling, dumps, thread caches and the default heap. Most tests get their heaps from the
 * fixture's Make, and the fixture destroys them afterwards. Shortage of memory is staged with
 * platform::FailNextCommits, which makes the given number of commits fail. Results are read from
 * zslHeapGetStatistics, from captured debug text and from zslVerifyHeapChain, which returns 0 for
 * a sound heap. The thread cache tests first let a second thread use the heap, because that is
 * what turns the caches on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/virtual_memory.h"
#include "support/debug_capture.h"
#include "support/utf8.h"
#include "zsl/zsl_heap.h"

namespace zsl_heap_test {

// Rounds up to whole pages of 4096 bytes: 32896 becomes 36864, and 4096 stays 4096. The sum is 32
// bits wide, so n must not exceed 0xFFFFF000.
uint32_t RoundUp4096(uint32_t n) { return (n + 4095) & ~4095u; }

// Owns the heaps of one test and undoes the process-wide settings. A heap obtained from Make must
// not be destroyed by the test itself, because TearDown destroys every entry of m_heaps.
class HeapTest : public ::testing::Test {
 protected:
  // The no-memory hook and the global flag word outlive a test, so they are put back here; a flag
  // such as ZSL_HEAP_ZERO_FILL left set would change the heaps of later tests. The message box
  // handler is not reset here: a test that installs one has to remove it.
  void TearDown() override {
    for (ZSLHeapHandle h : m_heaps) zslHeapDestroy(h);
    zslHeapHookNoMemory(nullptr);
    zslHeapSetGlobalFlag(0);
  }
  // Since new heaps go to the front of the list, a parent has to be made before its child. Zero
  // for the sizes selects the heap's own defaults.
  ZSLHeapHandle Make(uint32_t initial = 0, uint32_t growth = 0, uint32_t flags = 0, ZSLHeapHandle parent = nullptr) {
    ZSLHeapHandle h = zslHeapCreate(initial, growth, flags, parent);
    EXPECT_NE(h, nullptr);
    // The tests leave blocks in their heaps: tear-down destroys them whole.
    zslHeapReleasesWhole(h);
    m_heaps.insert(m_heaps.begin(), h);  // children first on teardown
    return h;
  }
  std::vector<ZSLHeapHandle> m_heaps;
};


// Two granularities show here. Lengths are multiples of eight with a minimum of 8, so 0 gives 8
// and 13 gives 16, while addresses are multiples of 16. A 24-byte block therefore has 8 bytes of
// slack before the next header.
TEST_F(HeapTest, BlockSizesAreRequestsRoundedUpToEight) {
  ZSLHeapHandle h = Make();
  const struct {
    size_t request;
    int32_t length;
  } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {13, 16}, {24, 24}, {100, 104}, {4000, 4000}};
  for (const auto& c : cases) {
    void* p = zslHeapAllocate(h, c.request, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(zslHeapGetLength(h, p), c.length) << c.request;
  }
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, GetLengthRejectsWhatIsNotABlockInUse) {
  ZSLHeapHandle h = Make();
  char* p = static_cast<char*>(zslHeapAllocate(h, 64, 0));
  EXPECT_EQ(zslHeapGetLength(h, nullptr), -1);
  EXPECT_EQ(zslHeapGetLength(h, p + 1), -1);
  // p + 16 is aligned like a real block but lies inside the payload, so alignment alone cannot be
  // what tells blocks from other addresses.
  EXPECT_EQ(zslHeapGetLength(h, p + 16), -1);
  zslHeapFree(h, p, 0);
  EXPECT_EQ(zslHeapGetLength(h, p), -1);
}

// A request is rounded up to a multiple of 16, which adds at most 15 bytes, and a remainder of 16
// has room for a header only and is left with the block: 15 + 16 = 31. Here 90 becomes 96, the
// hole holds 112, the remainder is 16, and so the whole 112 is handed out.
TEST_F(HeapTest, BlockTakenWholeMayBeUpTo31BytesLonger) {
  ZSLHeapHandle h = Make(4096, 0, ZSL_HEAP_NO_MESSAGE);
  // Fill the only segment (growth fails) so that only a freed block can
  // serve what follows.
  platform::FailNextCommits(1000000);
  std::vector<void*> blocks;
  while (void* p = zslHeapAllocate(h, 112, 0)) blocks.push_back(p);
  // Uses up the pieces too small for 112 bytes. Without this loop the request for 90 could be
  // served from such a remainder instead of from the victim.
  while (zslHeapAllocate(h, 8, 0)) {
  }
  platform::FailNextCommits(0);
  ASSERT_GT(blocks.size(), 4u);
  // A block from the middle keeps used neighbours on both sides, so freeing it leaves a hole of
  // exactly its own size.
  void* victim = blocks[2];
  zslHeapFree(h, victim, 0);
  void* again = zslHeapAllocate(h, 90, 0);
  EXPECT_EQ(again, victim);
  EXPECT_EQ(zslHeapGetLength(h, again), 112);
  EXPECT_LE(zslHeapGetLength(h, again) - 90, 31);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, LargeRequestsGetDedicatedSegmentsReleasedOnFree) {
  ZSLHeapHandle h = Make();
  void* below = zslHeapAllocate(h, 0x7FF8, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).dedicatedSegments, 0u);
  void* big = zslHeapAllocate(h, 0x8000, 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(zslHeapGetStatistics(h).dedicatedSegments, 1u);
  // A dedicated segment is whole pages, and its single block gets nearly all of them. For 0x8000:
  // 32768 + 128 = 32896, rounded up to 36864, less 117 is 36747, cut to a multiple of 16 gives
  // 36736. The request of 100003 is first rounded to 100008 and ends at 102272.
  EXPECT_EQ(zslHeapGetLength(h, big), static_cast<int32_t>(((RoundUp4096(0x8000 + 128) - 88 - 29) & ~15u)));
  void* odd = zslHeapAllocate(h, 100000 + 3, 0);
  EXPECT_EQ(zslHeapGetLength(h, odd), static_cast<int32_t>(((RoundUp4096(100008 + 128) - 88 - 29) & ~15u)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  zslHeapFree(h, big, 0);
  zslHeapFree(h, odd, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).dedicatedSegments, 0u);
  zslHeapFree(h, below, 0);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

// A request of 0x20000 from a heap without a parent would get a dedicated segment; in a child heap
// it adds an ordinary one. That segment is sized by the request: 131072 + 176 = 131248, rounded up
// to 135168, far below the growth size of 1 MiB. With the head's 65536 the total is 200704.
TEST_F(HeapTest, ChildHeapGrowsByTheRequestNotItsGrowthSize) {
  ZSLHeapHandle parent = Make();
  ZSLHeapHandle child = Make(0, 0x100000, 0, parent);
  void* p = zslHeapAllocate(child, 0x20000, 0);
  ASSERT_NE(p, nullptr);
  ZSLHeapStatistics st = zslHeapGetStatistics(child);
  EXPECT_EQ(st.dedicatedSegments, 0u);
  EXPECT_EQ(st.segments, 2u);
  EXPECT_EQ(st.bytes, 0x10000u + RoundUp4096(0x20000 + 8 + 168));
  // The child's segments are blocks of the parent.
  EXPECT_EQ(zslHeapGetStatistics(parent).usedBlocks, 2u);
  zslHeapFree(child, p, 0);
  EXPECT_EQ(zslVerifyHeapChain(child), 0u);
  EXPECT_EQ(zslVerifyHeapChain(parent), 0u);
}

// The heaps are made directly and not through Make, since the order of the destroy calls is the
// subject. Between the two calls the parent's handle stays valid only because the child's segments
// lie in it; after the second call neither handle may be used.
TEST_F(HeapTest, ParentOutlivesItsDestroyCallWhileAChildHoldsSegments) {
  ZSLHeapHandle parent = zslHeapCreate(0, 0, 0, nullptr);
  ZSLHeapHandle child = zslHeapCreate(0, 0, 0, parent);
  zslHeapReleasesWhole(child);
  zslHeapDestroy(parent);  // the child's head still holds a reference
  void* p = zslHeapAllocate(child, 5000, ZSL_HEAP_ZERO_FILL);
  ASSERT_NE(p, nullptr);
  memset(p, 1, 5000);
  EXPECT_EQ(zslVerifyHeapChain(parent), 0u);
  zslHeapDestroy(child);  // releases the child and, with it, the parent
}

TEST_F(HeapTest, NeighbouringFreeBlocksMerge) {
  ZSLHeapHandle h = Make();
  const uint64_t freshFreeBytes = zslHeapGetStatistics(h).freeBytes;
  // Blocks are carved from the upper end of the free space downwards, so a is the highest and d
  // the lowest, next to the sentinel. The count of free blocks goes 1, then 2 with b, stays 2 with
  // a and with d, and returns to 1 when c closes the gap.
  void* a = zslHeapAllocate(h, 100, 0);
  void* b = zslHeapAllocate(h, 100, 0);
  void* c = zslHeapAllocate(h, 100, 0);
  void* d = zslHeapAllocate(h, 100, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).freeBlocks, 1u);  // the sentinel
  zslHeapFree(h, b, 0);
  zslHeapFree(h, a, 0);  // a lies above b: they merge
  EXPECT_EQ(zslHeapGetStatistics(h).freeBlocks, 2u);
  zslHeapFree(h, d, 0);  // d borders the sentinel: absorbed
  EXPECT_EQ(zslHeapGetStatistics(h).freeBlocks, 2u);
  zslHeapFree(h, c, 0);  // joins everything into the sentinel
  ZSLHeapStatistics st = zslHeapGetStatistics(h);
  EXPECT_EQ(st.freeBlocks, 1u);
  EXPECT_EQ(st.usedBlocks, 0u);
  // Equality with the value of the unused heap shows that the headers of the merged blocks became
  // free space again as well.
  EXPECT_EQ(st.freeBytes, freshFreeBytes);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, OnlyOneWhollyFreeSegmentIsKept) {
  ZSLHeapHandle h = Make(4096, 8192);
  // Blocks grouped by the segment that served them: the head, then each new
  // segment (new segments are linked right behind the head).
  std::vector<std::vector<void*>> bySegment(1);
  while (bySegment.size() < 4) {
    uint32_t before = zslHeapGetStatistics(h).segments;
    void* p = zslHeapAllocate(h, 1000, 0);
    ASSERT_NE(p, nullptr);
    // Nothing is freed during the filling, so a new segment appears just when no older one has
    // room for another 1000 bytes. The block that raised the count is thus the first of a new
    // group, and the loop ends with one block in the fourth.
    if (zslHeapGetStatistics(h).segments != before) bySegment.emplace_back();
    bySegment.back().push_back(p);
  }
  ASSERT_EQ(zslHeapGetStatistics(h).segments, 4u);
  for (void* p : bySegment[1]) zslHeapFree(h, p, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).segments, 4u);
  EXPECT_EQ(zslHeapGetStatistics(h).whollyFreeSegments, 1u);
  // Emptying a second segment while one empty segment is already kept makes the heap release one
  // of the two: segments drop from 4 to 3 and one wholly free segment remains.
  for (void* p : bySegment[2]) zslHeapFree(h, p, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).segments, 3u);
  EXPECT_EQ(zslHeapGetStatistics(h).whollyFreeSegments, 1u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  // The kept segment serves again.
  void* p = zslHeapAllocate(h, 1000, 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(zslHeapGetStatistics(h).segments, 3u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

// When a merges into b, which lies below it, the joined block starts at b's header, and a's old
// header becomes bytes inside free space. Freeing a again finds that leftover header. The free
// block count equals the earlier one, as a only enlarged b.
TEST_F(HeapTest, FreeingTwiceChangesNothingAndIsReported) {
  ZSLHeapHandle h = Make();
  void* a = zslHeapAllocate(h, 64, 0);
  void* b = zslHeapAllocate(h, 64, 0);
  void* c = zslHeapAllocate(h, 64, 0);
  zslHeapFree(h, b, 0);
  ZSLHeapStatistics before = zslHeapGetStatistics(h);
  DebugCapture capture;
  zslHeapFree(h, b, 0);  // still carries the free bit
  zslHeapFree(h, a, 0);  // merges into b: a's header is absorbed
  zslHeapFree(h, a, 0);  // absorbed header: noticed, not merged again
  EXPECT_NE(capture.Text().find("not in use"), std::string::npos);
  EXPECT_EQ(zslHeapGetStatistics(h).freeBlocks, before.freeBlocks);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  zslHeapFree(h, c, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).usedBlocks, 0u);
}

TEST_F(HeapTest, FreeIgnoresBlocksOfAnotherHeap) {
  ZSLHeapHandle h1 = Make();
  ZSLHeapHandle h2 = Make();
  void* p = zslHeapAllocate(h1, 40, 0);
  zslHeapFree(h2, p, 0);
  EXPECT_EQ(zslHeapGetLength(h1, p), 40);
  // Reallocating through the wrong heap returns null and leaves the block alone, so the owning
  // heap can still free it afterwards.
  EXPECT_EQ(zslHeapReallocate(h2, p, 80, 0), nullptr);
  zslHeapFree(h1, p, 0);
}

TEST_F(HeapTest, ReallocateNullAllocates) {
  ZSLHeapHandle h = Make();
  void* p = zslHeapReallocate(h, nullptr, 40, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(zslHeapGetLength(h, p), 40);
}

TEST_F(HeapTest, ReallocateGrowsInPlaceIntoAFreeNeighbour) {
  ZSLHeapHandle h = Make();
  void* a = zslHeapAllocate(h, 200, 0);  // top of the segment
  void* b = zslHeapAllocate(h, 64, 0);   // below a
  void* guard = zslHeapAllocate(h, 8, 0);
  (void)guard;
  zslHeapFree(h, a, 0);
  memset(b, 0x5A, 64);
  // Only the bytes beyond the old length may be cleared: 0 to 63 keep 0x5A and 64 to 119 must read
  // zero, although they come from the freed neighbour.
  void* grown = zslHeapReallocate(h, b, 120, ZSL_HEAP_ZERO_FILL);
  EXPECT_EQ(grown, b);
  EXPECT_GE(zslHeapGetLength(h, grown), 120);
  const unsigned char* bytes = static_cast<unsigned char*>(grown);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0x5A);
  for (int i = 64; i < 120; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Absorbing the whole neighbour.
  void* whole = zslHeapReallocate(h, grown, 260, 0);
  EXPECT_EQ(whole, b);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, ReallocateShrinksAndMovesKeepingTheData) {
  ZSLHeapHandle h = Make();
  std::vector<unsigned char> pattern(3000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7);
  void* a = zslHeapAllocate(h, 3000, 0);
  memcpy(a, pattern.data(), 3000);
  void* blocker = zslHeapAllocate(h, 16, 0);
  (void)blocker;
  // Growing with a used neighbour moves.
  void* moved = zslHeapReallocate(h, a, 6000, 0);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  EXPECT_EQ(memcmp(moved, pattern.data(), 3000), 0);
  EXPECT_EQ(zslHeapGetLength(h, a), -1);
  // Shrinking the segment's last block to a small size moves it too.
  void* last = zslHeapAllocate(h, 0x9000, 0);  // a dedicated block
  memcpy(last, pattern.data(), 100);
  // The 0x9000 block has a dedicated segment, which holds no other block. Moving the 100 bytes
  // into an ordinary segment lets the dedicated one go, as the statistics check below confirms.
  void* small = zslHeapReallocate(h, last, 100, 0);
  EXPECT_NE(small, last);
  EXPECT_EQ(memcmp(small, pattern.data(), 100), 0);
  EXPECT_EQ(zslHeapGetStatistics(h).dedicatedSegments, 0u);
  // Same rounded size: the same pointer.
  EXPECT_EQ(zslHeapReallocate(h, small, 97, 0), small);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

// Two causes of failure are tried: a size the heap cannot serve at all, and a size it could serve
// if the commit were not refused. In both cases null comes back while the old block stays in use,
// so a caller must keep the old pointer until it has seen the result.
TEST_F(HeapTest, ReallocateFailureKeepsTheOldBlock) {
  ZSLHeapHandle h = Make(0, 0, ZSL_HEAP_NO_MESSAGE);
  void* p = zslHeapAllocate(h, 32, 0);
  memset(p, 0x77, 32);
  EXPECT_EQ(zslHeapReallocate(h, p, size_t{0x7FFFFFFF}, 0), nullptr);
  EXPECT_EQ(zslHeapGetLength(h, p), 32);
  EXPECT_EQ(static_cast<unsigned char*>(p)[31], 0x77);
  platform::FailNextCommits(1);
  EXPECT_EQ(zslHeapReallocate(h, p, 0x20000, 0), nullptr);
  EXPECT_EQ(zslHeapGetLength(h, p), 32);
}

TEST_F(HeapTest, ZeroFillComesFromTheHeapTheCallOrTheGlobalWord) {
  ZSLHeapHandle h = Make(0, 0, ZSL_HEAP_ZERO_FILL);
  ZSLHeapHandle plain = Make();
  for (int round = 0; round < 3; ++round) {
    unsigned char* a = static_cast<unsigned char*>(zslHeapAllocate(h, 256, 0));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(a[i], 0);
    memset(a, 0xFF, 256);
    zslHeapFree(h, a, 0);
  }
  unsigned char* dirty = static_cast<unsigned char*>(zslHeapAllocate(plain, 256, 0));
  memset(dirty, 0xFF, 256);
  zslHeapFree(plain, dirty, 0);
  unsigned char* b = static_cast<unsigned char*>(zslHeapAllocate(plain, 256, ZSL_HEAP_ZERO_FILL));
  // Getting the same address back matters: this memory was filled with 0xFF just before it was
  // freed, so the zeros below come from the fill and not from fresh pages.
  EXPECT_EQ(b, dirty);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[i], 0);
  memset(b, 0xFF, 256);
  zslHeapFree(plain, b, 0);
  zslHeapSetGlobalFlag(ZSL_HEAP_ZERO_FILL);
  unsigned char* c = static_cast<unsigned char*>(zslHeapAllocate(plain, 256, 0));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c[i], 0);
}

TEST_F(HeapTest, NoMemoryHookDecidesBetweenRetryAndFailure) {
  // The hook takes only the attempt number and has no context pointer, so the lambda cannot
  // capture; static vectors are reachable without it. They keep their contents between runs, hence
  // the clear. There must be an answer for each call, since the attempt count indexes the list.
  static std::vector<int32_t> attempts;
  static std::vector<int32_t> answers;
  attempts.clear();
  answers = {6, 6, 1};
  zslHeapHookNoMemory([](int32_t attempt) {
    attempts.push_back(attempt);
    return answers[attempts.size() - 1];
  });
  EXPECT_EQ(zslHeapCreate(0x7FFFF000, 0, 0, nullptr), nullptr);
  EXPECT_EQ(attempts, (std::vector<int32_t>{0, 1, 2}));

  // A transient failure that a retry overcomes.
  attempts.clear();
  // Two commits fail, the answers 0 and 0 ask for a retry each time, and the third commit
  // succeeds, so the final 1 is never read. In the part above, 6 also meant retry and 1 meant give
  // up.
  answers = {0, 0, 1};
  platform::FailNextCommits(2);
  ZSLHeapHandle h = zslHeapCreate(0, 0, 0, nullptr);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(attempts, (std::vector<int32_t>{0, 1}));
  zslHeapDestroy(h);
}

TEST_F(HeapTest, WithoutAHookTheUserIsAskedUnlessFlagFourSaysNo) {
  struct Asked {
    int count = 0;
    std::string text, caption;
    uint32_t type = 0;
  } asked;
  platform::SetMessageBoxHandler(
      [](void*, const char* text, const char* caption, uint32_t type, void* ctx) {
        auto* a = static_cast<Asked*>(ctx);
        a->text = text;
        a->caption = caption;
        a->type = type;
        // Yes to the first question, No to later ones. With two failing commits the create call
        // fails, asks, retries, fails again, asks again and then returns null, which makes two
        // questions.
        return ++a->count == 1 ? static_cast<int>(platform::IDYES) : static_cast<int>(platform::IDNO);
      },
      &asked);
  platform::FailNextCommits(2);
  EXPECT_EQ(zslHeapCreate(0, 0, 0, nullptr), nullptr);  // Yes, then No
  EXPECT_EQ(asked.count, 2);
  EXPECT_EQ(asked.caption, "◆ ZSL メモリアロケーション ◆");
  EXPECT_EQ(asked.text,
            "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
            "メモリ確保を再実行しますか？");
  // The low four bits of a message box type select the buttons; the mask leaves icon and other
  // style bits out of the comparison.
  EXPECT_EQ(asked.type & 0x0F, platform::MB_YESNO);

  asked.count = 0;
  platform::FailNextCommits(1);
  EXPECT_EQ(zslHeapCreate(0, 0, ZSL_HEAP_NO_MESSAGE, nullptr), nullptr);
  zslHeapSetGlobalFlag(ZSL_HEAP_NO_MESSAGE);
  platform::FailNextCommits(1);
  EXPECT_EQ(zslHeapCreate(0, 0, 0, nullptr), nullptr);
  // The handler holds the address of the local variable asked, so it has to be removed before this
  // test returns.
  platform::SetMessageBoxHandler(nullptr, nullptr);
  platform::FailNextCommits(0);
  EXPECT_EQ(asked.count, 0);
}

TEST_F(HeapTest, AllocationFailsCleanlyWhenNoSegmentCanBeHad) {
  ZSLHeapHandle h = Make(0, 0, ZSL_HEAP_NO_MESSAGE);
  EXPECT_EQ(zslHeapAllocate(h, size_t{ZSL_HEAP_MAX_PAYLOAD} + 1, 0), nullptr);
  platform::FailNextCommits(1);
  EXPECT_EQ(zslHeapAllocate(h, 0x10000, 0), nullptr);  // dedicated
  // The single failure is consumed by the first growth attempt, which ends the loop below. Later
  // growth works again, and the last allocation depends on that.
  platform::FailNextCommits(1);
  std::vector<void*> fill;
  void* p;
  while ((p = zslHeapAllocate(h, 4000, 0)) != nullptr) fill.push_back(p);  // growth fails
  EXPECT_FALSE(fill.empty());
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  // The lock was released: the heap still works.
  EXPECT_NE(zslHeapAllocate(h, 4000, 0), nullptr);
}

TEST_F(HeapTest, DumpReportsBlocksInUseInTheDebuggerFormat) {
  ZSLHeapHandle h = Make();
  char* p = static_cast<char*>(zslHeapAllocate(h, 16, 0));
  memcpy(p, "ABCDEFGHIJKLMNOP", 16);
  void* q = zslHeapAllocate(h, 40, 0);
  memset(q, 0, 40);
  DebugCapture capture;
  // A limit of 1 lists only q, the block allocated last, although p is in use too. Of its 40 bytes
  // the line shows just the first 16.
  zslHeapDump(h, 1);
  char expected[256];
  snprintf(expected, sizeof(expected),
           "block %08llXH (40 bytes) : 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(q)));
  EXPECT_EQ(capture.Text(), U8(u8"ZSL の解放されていないメモリブロックがあります\n") + expected);
  capture.Clear();
  zslHeapDump(h, 100);
  EXPECT_NE(capture.Text().find("(16 bytes) : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50\n"), std::string::npos);
  capture.Clear();
  zslHeapFree(h, p, 0);
  zslHeapFree(h, q, 0);
  // With no block in use even the heading is absent, so an empty capture is the sign of a clean
  // heap.
  zslHeapDump(h, 100);
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(HeapTest, VerifyChainFindsABrokenLink) {
  ZSLHeapHandle h = Make(4096, 8192);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(zslHeapAllocate(h, 1000, 0));
  for (int i = 0; i < 40; i += 3) zslHeapFree(h, blocks[i], 0);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  // Break the second segment's back link (the second field of its header).
  ZSLHeapHandle* link = reinterpret_cast<ZSLHeapHandle*>(h);  // next at offset 0
  // The heap handle is also the address of the head segment's header, whose first two pointers are
  // the next and the previous segment. The test writes through this layout, so it has to follow
  // any change to the header.
  ZSLHeapHandle second = link[0];
  ASSERT_NE(second, nullptr);
  ZSLHeapHandle* secondLinks = reinterpret_cast<ZSLHeapHandle*>(second);
  ZSLHeapHandle saved = secondLinks[1];
  secondLinks[1] = second;
  DebugCapture capture;
  EXPECT_EQ(zslVerifyHeapChain(h), 1u);
  EXPECT_NE(capture.Text().find("zslVerifyHeapChain"), std::string::npos);
  // The link must be restored before the test ends, because TearDown still has to destroy this
  // heap through its chain of segments.
  secondLinks[1] = saved;
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, AFittingFreeBlockIsFoundAmongScatteredHoles) {
  // Several full segments (growth then fails) with holes of known sizes
  // scattered over them, guards keeping them apart. Every request is served
  // inside a hole that can hold it, and a request fails only when no hole
  // can.
  ZSLHeapHandle h = Make(0x10000, 0x10000, ZSL_HEAP_NO_MESSAGE);
  const uint32_t kHoleSizes[] = {8, 24, 40, 72, 136, 264, 520, 600, 632, 1000, 1500, 3000, 7000};
  std::vector<void*> candidates;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t size : kHoleSizes) {
      candidates.push_back(zslHeapAllocate(h, size, 0));
      ASSERT_NE(zslHeapAllocate(h, 8, 0), nullptr);  // guard
      // Four blocks of 4000 take 4 x 4016 = 16064 bytes after each hole, about a quarter of a 64
      // KiB segment, which spreads the holes over many segments.
      for (int i = 0; i < 4; ++i) ASSERT_NE(zslHeapAllocate(h, 4000, 0), nullptr);
    }
  }
  platform::FailNextCommits(1000000);
  while (zslHeapAllocate(h, 8, 0)) {
  }
  const uint32_t segments = zslHeapGetStatistics(h).segments;
  ASSERT_GT(segments, 3u);

  // A model of one free block, kept beside the heap: the address of its header and the payload
  // bytes behind it.
  struct Hole {
    uintptr_t header;
    uint32_t capacity;
  };
  std::vector<Hole> holes;
  for (void* p : candidates) {
    // The header lies 16 bytes before the payload, and the usable capacity is the length rounded
    // up to 16: a block of length 600 leaves a hole of 608. Length and address have to be read
    // before the free, after which zslHeapGetLength would return -1.
    holes.push_back({reinterpret_cast<uintptr_t>(p) - 16, (static_cast<uint32_t>(zslHeapGetLength(h, p)) + 15) & ~15u});
    zslHeapFree(h, p, 0);
  }
  ASSERT_EQ(zslVerifyHeapChain(h), 0u);

  std::mt19937 rng(7);
  int failures = 0;
  while (!holes.empty() && failures < 40) {
    uint32_t request = 1 + rng() % 7000;
    uint32_t span = (request + 15) & ~15u;
    auto* p = static_cast<char*>(zslHeapAllocate(h, request, 0));
    if (!p) {
      ++failures;
      // A failed request is right only if each remaining hole is smaller than the rounded request;
      // otherwise the search has missed a block that fits.
      for (const Hole& hole : holes) ASSERT_LT(hole.capacity, span) << "request " << request;
      continue;
    }
    uintptr_t header = reinterpret_cast<uintptr_t>(p) - 16;
    int32_t length = zslHeapGetLength(h, p);
    ASSERT_GE(length, static_cast<int32_t>(request));
    ASSERT_LE(length, static_cast<int32_t>(span + 16));
    auto hole = std::find_if(holes.begin(), holes.end(), [&](const Hole& x) {
      return header >= x.header && header + 16 + span <= x.header + 16 + x.capacity;
    });
    ASSERT_NE(hole, holes.end()) << "request " << request << " served outside every hole";
    if (header == hole->header) {
      holes.erase(hole);  // taken whole
    } else {
      // The lower part stays free under its old header, so only the capacity changes. A hole of
      // 1008 serving 600 (span 608) puts the new header 400 bytes above the old one and keeps 400
      // - 16 = 384.
      ASSERT_EQ(header + 16 + span, hole->header + 16 + hole->capacity);  // carved from the upper end
      hole->capacity = static_cast<uint32_t>(header - hole->header - 16);
    }
    // Writes the full request so that a block overlapping a neighbour's header would show in the
    // verification that follows.
    memset(p, 0x3C, request);
    ASSERT_EQ(zslVerifyHeapChain(h), 0u);
  }
  platform::FailNextCommits(0);
  EXPECT_EQ(zslHeapGetStatistics(h).segments, segments);
}

TEST_F(HeapTest, RandomOperationsKeepEveryBlockAndTheHeapSound) {
  // One thread, many segments, holes and dedicated blocks; the heap is
  // verified as it goes and the blocks keep their contents.
  ZSLHeapHandle parent = Make();
  const struct {
    const char* name;
    uint32_t initial, growth, flags;
    ZSLHeapHandle parent;
  } configs[] = {
      {"default", 0, 0, 0, nullptr},
      {"small segments", 4096, 8192, 0, nullptr},
      {"no lock, zero fill", 0, 0x4000, ZSL_HEAP_NO_LOCK | ZSL_HEAP_ZERO_FILL, nullptr},
      {"child", 0, 0, 0, parent},
  };
  for (const auto& config : configs) {
    SCOPED_TRACE(config.name);
    ZSLHeapHandle h = Make(config.initial, config.growth, config.flags, config.parent);
    // The seed is the same for each configuration and no draw depends on an address, so all four
    // heaps go through the same sequence of operations. A failing step can be repeated.
    std::mt19937 rng(99);
    struct Live {
      unsigned char* p;
      size_t size;
      unsigned char tag;
    };
    std::vector<Live> live;
    auto intact = [](const Live& l) {
      for (size_t k = 0; k < l.size; ++k)
        if (l.p[k] != l.tag) return false;
      return true;
    };
    for (int step = 0; step < 6000; ++step) {
      // Out of ten draws five allocate, two reallocate and three free, so the set of live blocks
      // tends to grow over the 6000 steps.
      unsigned op = rng() % 10;
      if (op < 5 || live.empty()) {
        size_t size = rng() % 16 == 0 ? 2000 + rng() % 30000 : 1 + rng() % 300;
        auto* p = static_cast<unsigned char*>(zslHeapAllocate(h, size, 0));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ASSERT_GE(zslHeapGetLength(h, p), static_cast<int32_t>(size));
        if (config.flags & ZSL_HEAP_ZERO_FILL) {
          ASSERT_TRUE(intact({p, size, 0}));
        }
        // The lowest bit is set so that a tag is never 0. A recycled block would otherwise be able
        // to look zero-filled without having been cleared.
        unsigned char tag = static_cast<unsigned char>(rng() | 1);
        memset(p, tag, size);
        live.push_back({p, size, tag});
      } else {
        size_t i = rng() % live.size();
        Live& l = live[i];
        ASSERT_TRUE(intact(l)) << "step " << step;
        if (op < 7) {
          size_t size = 1 + rng() % 4000;
          auto* p = static_cast<unsigned char*>(zslHeapReallocate(h, l.p, size, 0));
          ASSERT_NE(p, nullptr);
          // The bytes gained by growing have no defined content here, so they get the tag too; the
          // check in a later step covers the whole new size.
          if (size > l.size) memset(p + l.size, l.tag, size - l.size);
          l.p = p;
          l.size = size;
        } else {
          zslHeapFree(h, l.p, 0);
          // The last entry takes the place of the freed one. l refers to that very slot, so its
          // pointer has to be freed before this line.
          live[i] = live.back();
          live.pop_back();
        }
      }
      if (step % 250 == 0) {
        ASSERT_EQ(zslVerifyHeapChain(h), 0u) << "step " << step;
      }
    }
    for (const Live& l : live) {
      ASSERT_TRUE(intact(l));
      zslHeapFree(h, l.p, 0);
    }
    ZSLHeapStatistics st = zslHeapGetStatistics(h);
    EXPECT_EQ(st.usedBlocks, 0u);
    EXPECT_EQ(st.dedicatedSegments, 0u);
    EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  }
}

TEST_F(HeapTest, ConcurrentAllocateReallocateFreeKeepsEveryBlockIntact) {
  ZSLHeapHandle h = Make();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Problems inside the workers are counted and judged after the join, so a worker goes on with
  // its remaining steps. Each thread touches its own blocks only; the heap and this counter are
  // what they share.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      struct Live {
        unsigned char* p;
        size_t size;
        unsigned char tag;
      };
      std::vector<Live> live;
      for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
          // A quarter of the sizes run from 1024 to 41023, past the 0x8000 limit, so the threads
          // also create and release dedicated segments at the same time.
          size_t size = (rng() % 4 == 0) ? 1024 + rng() % 40000 : 1 + rng() % 256;
          auto* p = static_cast<unsigned char*>(zslHeapAllocate(h, size, 0));
          if (!p) {
            ++failures;
            continue;
          }
          unsigned char tag = static_cast<unsigned char>(rng());
          memset(p, tag, size);
          live.push_back({p, size, tag});
        } else {
          size_t i = rng() % live.size();
          Live& l = live[i];
          for (size_t k = 0; k < l.size; ++k)
            if (l.p[k] != l.tag) {
              ++failures;
              break;
            }
          if (op < 7) {
            size_t size = 1 + rng() % 3000;
            auto* p = static_cast<unsigned char*>(zslHeapReallocate(h, l.p, size, 0));
            if (!p) {
              ++failures;
              // A failed reallocation leaves the old block in use, so the entry stays as it is and
              // is freed later.
              continue;
            }
            if (size > l.size) memset(p + l.size, l.tag, size - l.size);
            l.p = p;
            l.size = size;
          } else {
            zslHeapFree(h, l.p, 0);
            live[i] = live.back();
            live.pop_back();
          }
        }
      }
      for (Live& l : live) zslHeapFree(h, l.p, 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  EXPECT_EQ(zslHeapGetStatistics(h).usedBlocks, 0u);
}


// Uses h from this thread and a second one, which turns its thread caches
// on.
void ShareWithAnotherThread(ZSLHeapHandle h) {
  zslHeapFree(h, zslHeapAllocate(h, 8, 0), 0);
  std::thread([h] { zslHeapFree(h, zslHeapAllocate(h, 8, 0), 0); }).join();
}

// Steps a test thread and the main thread take in turn.
void WaitFor(const std::atomic<int>& stage, int value) {
  while (stage.load() < value) std::this_thread::yield();
}


TEST_F(HeapTest, ACachedBlockIsNeitherInUseNorFree) {
  ZSLHeapHandle h = Make();
  // Until a second thread has used the heap there is no caching, and the free of p below would
  // merge it at once and leave cachedBlocks at 0.
  ShareWithAnotherThread(h);
  auto* p = static_cast<char*>(zslHeapAllocate(h, 40, 0));
  void* q = zslHeapAllocate(h, 24, 0);
  memset(q, 0, 24);
  const ZSLHeapStatistics before = zslHeapGetStatistics(h);
  zslHeapFree(h, p, 0);  // into this thread's cache
  ZSLHeapStatistics st = zslHeapGetStatistics(h);
  EXPECT_EQ(st.cachedBlocks, 1u);
  EXPECT_EQ(st.usedBlocks, before.usedBlocks - 1);
  EXPECT_EQ(st.freeBlocks, before.freeBlocks);  // not merged with anything
  EXPECT_EQ(zslHeapGetLength(h, p), -1);
  EXPECT_EQ(zslHeapReallocate(h, p, 80, 0), nullptr);
  {
    DebugCapture capture;
    zslHeapDump(h, 100);  // only q is in use
    char expected[128];
    snprintf(expected, sizeof(expected), "block %08llXH (24 bytes) :",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(q)));
    EXPECT_NE(capture.Text().find(expected), std::string::npos);
    EXPECT_EQ(capture.Text().find("(40 bytes)"), std::string::npos);
    capture.Clear();
    zslHeapFree(h, p, 0);  // a second free is noticed and changes nothing
    EXPECT_NE(capture.Text().find("not in use"), std::string::npos);
  }
  EXPECT_EQ(zslHeapGetStatistics(h).cachedBlocks, 1u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  // The cache serves the next request of that size, with its own length
  // and the zero fill asked for.
  auto* again = static_cast<unsigned char*>(zslHeapAllocate(h, 33, ZSL_HEAP_ZERO_FILL));
  EXPECT_EQ(again, reinterpret_cast<unsigned char*>(p));
  EXPECT_EQ(zslHeapGetLength(h, again), 40);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(again[i], 0);
  EXPECT_EQ(zslHeapGetStatistics(h).cachedBlocks, 0u);
  // Large blocks bypass the cache and still merge at once.
  void* big = zslHeapAllocate(h, 2000, 0);
  zslHeapFree(h, big, 0);
  EXPECT_EQ(zslHeapGetStatistics(h).cachedBlocks, 0u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST_F(HeapTest, AThreadGivesItsCachedBlocksBackWhenItEnds) {
  ZSLHeapHandle h = Make(4096, 8192);
  ShareWithAnotherThread(h);
  const ZSLHeapStatistics fresh = zslHeapGetStatistics(h);
  std::thread([h] {
    std::vector<void*> blocks;
    for (int i = 0; i < 3000; ++i) blocks.push_back(zslHeapAllocate(h, 1 + i % 250, 0));
    for (void* p : blocks) zslHeapFree(h, p, 0);
    // Read inside the thread, while its cache still exists; the counts after the join show what
    // its end changed. Cached blocks already count as not in use.
    ZSLHeapStatistics st = zslHeapGetStatistics(h);
    EXPECT_GT(st.cachedBlocks, 0u);
    EXPECT_EQ(st.usedBlocks, 0u);
  }).join();
  ZSLHeapStatistics st = zslHeapGetStatistics(h);
  EXPECT_EQ(st.cachedBlocks, 0u);
  EXPECT_EQ(st.usedBlocks, 0u);
  EXPECT_LE(st.whollyFreeSegments, 1u);
  EXPECT_EQ(st.freeBlocks, st.segments);  // everything merged back into the sentinels
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
  // Once given back, the memory serves this thread as before.
  EXPECT_EQ(st.freeBytes - fresh.freeBytes, (st.segments - fresh.segments) * (8192u - 96));
}

TEST_F(HeapTest, DestroyingAHeapLeavesNoThreadHoldingItsBlocks) {
  // A thread holds cached blocks of a heap that another thread destroys,
  // then goes on with a heap made after it (often at the same address) and
  // ends. Done with a heap of its own and with the default heap replaced.
  for (bool replaceDefault : {false, true}) {
    SCOPED_TRACE(replaceDefault ? "default heap" : "own heap");
    ZSLHeapHandle h = zslHeapCreate(0, 0, 0, nullptr);
    ZSLHeapHandle previousDefault = replaceDefault ? zslExchangeGlobalHeap(h) : nullptr;
    // For the default heap the worker passes null and so reaches h indirectly. Statistics are
    // still read through h, which is the same heap at that time.
    ZSLHeapHandle used = replaceDefault ? nullptr : h;
    ShareWithAnotherThread(h);
    std::atomic<int> stage{0};
    std::atomic<ZSLHeapHandle> next{nullptr};
    std::thread worker([&] {
      std::vector<void*> blocks;
      for (int i = 0; i < 200; ++i) blocks.push_back(zslHeapAllocate(used, 8 + i % 200, 0));
      for (void* p : blocks) zslHeapFree(used, p, 0);
      EXPECT_GT(zslHeapGetStatistics(h).cachedBlocks, 0u);
      // Stage 1 says that the worker's cache holds blocks of h. Only then may the main thread
      // destroy h, and the worker must not use it after this point.
      stage = 1;
      WaitFor(stage, 2);
      ZSLHeapHandle h2 = next.load();
      for (int round = 0; round < 3; ++round) {
        blocks.clear();
        for (int i = 0; i < 200; ++i) {
          auto* p = static_cast<char*>(zslHeapAllocate(h2, 8 + i % 200, 0));
          memset(p, 0x5E, 8 + i % 200);
          blocks.push_back(p);
        }
        for (void* p : blocks) zslHeapFree(h2, p, 0);
      }
    });
    WaitFor(stage, 1);
    if (replaceDefault) {
      // The earlier default heap has to be back in place before h is destroyed, or calls with a
      // null handle would reach a heap that no longer exists.
      EXPECT_EQ(zslExchangeGlobalHeap(previousDefault), h);
    }
    zslHeapDestroy(h);
    ZSLHeapHandle h2 = zslHeapCreate(0, 0, 0, nullptr);
    ShareWithAnotherThread(h2);
    // The handle is stored before the stage changes, so the worker, which loads it after seeing
    // stage 2, cannot read null.
    next = h2;
    stage = 2;
    worker.join();
    ZSLHeapStatistics st = zslHeapGetStatistics(h2);
    EXPECT_EQ(st.usedBlocks, 0u);
    EXPECT_EQ(st.cachedBlocks, 0u);
    EXPECT_EQ(zslVerifyHeapChain(h2), 0u);
    zslHeapDestroy(h2);
  }
}

TEST_F(HeapTest, BlocksFreedByAnotherThreadKeepTheirContents) {
  // One thread allocates, another checks and frees: the freeing thread's
  // cache fills with blocks it did not allocate and gives them back.
  ZSLHeapHandle h = Make();
  constexpr int kBlocks = 20000;
  std::vector<unsigned char*> blocks(kBlocks);
  std::atomic<int> made{0};
  std::atomic<int> failures{0};
  std::thread consumer([&] {
    std::vector<void*> own;
    for (int i = 0; i < kBlocks; ++i) {
      // made is raised only after the block's pointer and bytes are written. Waiting for i + 1 on
      // this atomic makes both visible to this thread without a lock.
      WaitFor(made, i + 1);
      size_t size = 1 + i % 200;
      for (size_t k = 0; k < size; ++k)
        if (blocks[i][k] != static_cast<unsigned char>(i)) ++failures;
      zslHeapFree(h, blocks[i], 0);
      // Every third step allocates while other blocks are still waiting to be checked. If the heap
      // handed out memory that is in use, the 0x11 fill would spoil a waiting block and raise
      // failures.
      if (i % 3 == 0) own.push_back(memset(zslHeapAllocate(h, size, 0), 0x11, size));
    }
    for (void* p : own) zslHeapFree(h, p, 0);
  });
  for (int i = 0; i < kBlocks; ++i) {
    size_t size = 1 + i % 200;
    blocks[i] = static_cast<unsigned char*>(zslHeapAllocate(h, size, 0));
    memset(blocks[i], i, size);
    made = i + 1;
  }
  consumer.join();
  EXPECT_EQ(failures.load(), 0);
  ZSLHeapStatistics st = zslHeapGetStatistics(h);
  EXPECT_EQ(st.usedBlocks, 0u);
  EXPECT_EQ(zslVerifyHeapChain(h), 0u);
}

TEST(DefaultHeap, NullMeansTheDefaultHeapCreatedOnDemand) {
  ZSLHeapHandle def = zslGetGlobalHeap();
  ASSERT_NE(def, nullptr);
  void* p = zslHeapAllocate(nullptr, 24, 0);
  EXPECT_EQ(zslHeapGetLength(def, p), 24);
  zslHeapFree(nullptr, p, 0);
  EXPECT_EQ(zslHeapGetLength(def, p), -1);
  // Swapping the default heap out and back.
  ZSLHeapHandle other = zslHeapCreate(0, 0, 0, nullptr);
  EXPECT_EQ(zslExchangeGlobalHeap(other), def);
  EXPECT_EQ(zslGetGlobalHeap(), other);
  // The original heap must be the default again before other is destroyed, since later calls with
  // a null handle go to whichever heap is installed.
  EXPECT_EQ(zslExchangeGlobalHeap(def), other);
  zslHeapDestroy(other);
}

#if defined(__SANITIZE_ADDRESS__)
// Two 24-byte blocks lie 48 bytes apart: a 16-byte header, 24 bytes of payload and 8 of slack. The
// write hits the first slack byte, and volatile keeps the compiler from dropping it. The statement
// runs in a child process, so the heap it leaves does not exist in this one.
TEST(HeapSanitizerDeathTest, OverflowIntoTheNextHeaderIsCaught) {
  EXPECT_DEATH(
      {
        ZSLHeapHandle h = zslHeapCreate(0, 0, 0, nullptr);
        char* a = static_cast<char*>(zslHeapAllocate(h, 24, 0));
        zslHeapAllocate(h, 24, 0);
        volatile char* v = a;
        v[24] = 1;  // the slack behind a 24-byte payload
      },
      "AddressSanitizer");
}
#endif

}  // namespace zsl_heap_test
