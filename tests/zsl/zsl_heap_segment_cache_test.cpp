// Segments released by the heap go to the platform's cache of address
// ranges and may come back as new segments at the same address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/virtual_memory.h"
#include "zsl/zsl_heap.h"

namespace zsl_heap_segment_cache_test {

bool AllBytesAre(const unsigned char* p, size_t n, unsigned char value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

// A field of /proc/self/status or smaps_rollup in bytes; -1 when absent.
long long ProcBytes(const char* file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size(), field) == 0) return std::stoll(line.substr(field.size())) * 1024;
  }
  return -1;
}


TEST(HeapSegmentCache, ARangeMappedAgainGivesZeroedBlocksAndNoStaleHeaders) {
  // With a 16 MiB cache at most 8 MiB stay untouched: small dedicated
  // segments stay as they are, a large one has its pages given back lazily
  // at once.
  size_t previous = platform::SetMemoryCacheLimit(size_t{16} << 20);
  ZSLHeapHandle h = zslHeapCreate(0, 0, 0, nullptr);
  ASSERT_NE(h, nullptr);
  for (size_t size : {size_t{0x8000}, size_t{100000}, size_t{12} << 20}) {
    auto* a = static_cast<unsigned char*>(zslHeapAllocate(h, size, 0));
    ASSERT_NE(a, nullptr);
    memset(a, 0xAB, size);
    zslHeapFree(h, a, 0);
    auto* b = static_cast<unsigned char*>(zslHeapAllocate(h, size, ZSL_HEAP_ZERO_FILL));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, a) << "the range came back from the cache";
    EXPECT_TRUE(AllBytesAre(b, size, 0)) << size;
    zslHeapFree(h, b, 0);
  }
  zslHeapDestroy(h);

  // A whole heap destroyed with blocks in use, and a zero-filling heap made
  // on its range: its blocks are zero, and the old heap's pointers are not
  // taken for blocks of the new one.
  ZSLHeapHandle old = zslHeapCreate(0x20000, 0, 0, nullptr);
  void* stale[64];
  for (void*& p : stale) {
    p = zslHeapAllocate(old, 1000, 0);
    memset(p, 0xCD, 1000);
  }
  zslHeapReleasesWhole(old);
  zslHeapDestroy(old);
  ZSLHeapHandle fresh = zslHeapCreate(0x20000, 0, ZSL_HEAP_ZERO_FILL, nullptr);
  zslHeapReleasesWhole(fresh);
  ASSERT_EQ(fresh, old) << "the range came back from the cache";
  // Blocks of the head segment, carved over the old heap's blocks.
  unsigned char* blocks[4];
  const size_t kBlock = 0x7000;
  for (unsigned char*& b : blocks) {
    b = static_cast<unsigned char*>(zslHeapAllocate(fresh, kBlock, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(AllBytesAre(b, kBlock, 0));
  }
  int covered = 0;
  for (void* p : stale) {
    for (unsigned char* b : blocks) {
      if (p > static_cast<void*>(b) && p < static_cast<void*>(b + kBlock)) {
        ++covered;
        EXPECT_EQ(zslHeapGetLength(fresh, p), -1);
        zslHeapFree(fresh, p, 0);  // ignored
      }
    }
  }
  EXPECT_GT(covered, 32);
  for (unsigned char* b : blocks) EXPECT_EQ(zslHeapGetLength(fresh, b), static_cast<int32_t>(kBlock));
  EXPECT_EQ(zslVerifyHeapChain(fresh), 0u);
  zslHeapDestroy(fresh);
  platform::SetMemoryCacheLimit(previous);
}

// Memory pressure in small: far more memory passes through the heap than the
// cache may hold. The process keeps no more than the cache's limit, and what
// the cache holds beyond its few most recent megabytes is lazily free, so
// that the kernel can take it whenever it needs it.
TEST(HeapSegmentCache, ReturnedMemoryStaysBoundedAndReclaimable) {
  const size_t limit = size_t{16} << 20;
  size_t previous = platform::SetMemoryCacheLimit(limit);
  platform::TrimMemoryCache();
  const long long rssBefore = ProcBytes("/proc/self/status", "VmRSS:");
  const size_t committedBefore = platform::CommittedMemoryBytes();
  ZSLHeapHandle h = zslHeapCreate(0, 0, 0, nullptr);
  size_t passed = 0;
  for (int i = 0; i < 96; ++i) {
    // Sizes that differ, so that ranges are rarely taken again.
    size_t size = (size_t{1} << 20) + static_cast<size_t>(i % 24) * 40960;
    auto* p = static_cast<unsigned char*>(zslHeapAllocate(h, size, 0));
    ASSERT_NE(p, nullptr);
    memset(p, i, size);
    zslHeapFree(h, p, 0);
    passed += size;
  }
  zslHeapDestroy(h);
  platform::MemoryCacheState state = platform::GetMemoryCacheState();
  const long long rssAfter = ProcBytes("/proc/self/status", "VmRSS:");
  EXPECT_GT(passed, 6 * limit);
  EXPECT_LE(state.bytes, limit);
  EXPECT_GT(state.ranges, 0u);
  EXPECT_GE(state.lazyBytes + limit / 2 + (size_t{2} << 20), state.bytes) << "only half the cache stays untouched";
  EXPECT_EQ(platform::CommittedMemoryBytes(), committedBefore);
  if (rssBefore > 0 && rssAfter > 0) {
    // The cache's limit and the sanitizer's shadow of what it held.
    EXPECT_LT(rssAfter - rssBefore, static_cast<long long>(limit + limit / 8 + (size_t{8} << 20)));
  }
  const long long lazy = ProcBytes("/proc/self/smaps_rollup", "LazyFree:");
  if (lazy >= 0) {
    EXPECT_GE(static_cast<size_t>(lazy), state.lazyBytes / 2) << "the kernel sees the pages as lazily free";
  }

  // Nothing cached once the limit is 0.
  platform::SetMemoryCacheLimit(0);
  EXPECT_EQ(platform::GetMemoryCacheState().bytes, 0u);
  platform::SetMemoryCacheLimit(previous);
}

}  // namespace zsl_heap_segment_cache_test
