// Committed memory and the cache of returned ranges.
//
// The cache is a ring of {address, bytes} ordered by the time of return,
// oldest first, under one spin lock:
//   - ranges [0, lazyCount) have been given back lazily with MADV_FREE (or
//     MADV_DONTNEED where the kernel has no MADV_FREE); the newer ones are
//     untouched, so that memory freed and wanted again soon costs no system
//     call at all. The untouched ones hold at most half the limit,
//     and each cache operation first advises those returned more than
//     kHotMilliseconds ago;
//   - the ranges hold at most `limit` bytes and kMaxRanges entries: the
//     oldest go back to the system first;
//   - a range is advised only while it is in the cache and under the lock,
//     so a range handed out is never advised afterwards.
// A lookup takes the newest range of exactly the size asked for.

#include "platform/virtual_memory.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

std::atomic<int> g_failCommits{0};
std::atomic<size_t> g_committed{0};

constexpr size_t kMaxRanges = 4096;  // a power of two
constexpr uint64_t kHotMilliseconds = 1000;
constexpr size_t kDefaultLimit = size_t{256} << 20;
constexpr size_t kUnsetLimit = ~size_t{0};

struct Range {
  void* address;
  size_t bytes;
  uint64_t returned;  // milliseconds of the monotonic clock
};

struct RangeCache {
  std::atomic<uint32_t> lock{0};
  size_t first = 0;  // ring index of the oldest range
  size_t count = 0;
  size_t lazyCount = 0;
  size_t bytes = 0;
  size_t lazyBytes = 0;
  size_t limit = kUnsetLimit;
  Range ring[kMaxRanges];

  Range& At(size_t i) { return ring[(first + i) & (kMaxRanges - 1)]; }
};

RangeCache g_cache;

struct CacheLock {
  CacheLock() {
    while (g_cache.lock.exchange(1, std::memory_order_acquire)) sched_yield();
    // The default limit: an eighth of the physical memory, at most 256 MiB.
    if (g_cache.limit == kUnsetLimit) {
      long pages = sysconf(_SC_PHYS_PAGES);
      size_t physical = pages > 0 ? static_cast<size_t>(pages) * PageSize() : kDefaultLimit * 8;
      g_cache.limit = physical / 8 < kDefaultLimit ? physical / 8 : kDefaultLimit;
    }
  }
  ~CacheLock() { g_cache.lock.store(0, std::memory_order_release); }
};

bool FailThisCommit() {
  int pending = g_failCommits.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failCommits.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

size_t RoundToPages(size_t bytes) { return (bytes + PageSize() - 1) & ~(PageSize() - 1); }

void* MapFresh(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Gives the pages of a cached range back lazily.
void Advise(const Range& r) {
  if (madvise(r.address, r.bytes, MADV_FREE) != 0 && errno == EINVAL) madvise(r.address, r.bytes, MADV_DONTNEED);
}

uint64_t NowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Advises the oldest untouched ranges while they hold more than half the
// limit or have waited too long; the lock is held.
void AdviseOld(uint64_t now) {
  RangeCache& c = g_cache;
  while (c.lazyCount < c.count) {
    Range& r = c.At(c.lazyCount);
    if (c.bytes - c.lazyBytes <= c.limit / 2 && now - r.returned <= kHotMilliseconds) break;
    Advise(r);
    ++c.lazyCount;
    c.lazyBytes += r.bytes;
  }
}

// Removes the range at position i (0 the oldest); the lock is held.
Range TakeAt(size_t i) {
  RangeCache& c = g_cache;
  Range r = c.At(i);
  for (size_t j = i; j + 1 < c.count; ++j) c.At(j) = c.At(j + 1);
  --c.count;
  c.bytes -= r.bytes;
  if (i < c.lazyCount) {
    --c.lazyCount;
    c.lazyBytes -= r.bytes;
  }
  return r;
}

// Removes the oldest range; the lock is held.
Range TakeOldest() {
  RangeCache& c = g_cache;
  Range r = c.At(0);
  c.first = (c.first + 1) & (kMaxRanges - 1);
  --c.count;
  c.bytes -= r.bytes;
  if (c.lazyCount > 0) {
    --c.lazyCount;
    c.lazyBytes -= r.bytes;
  }
  return r;
}

// Unmaps cached ranges, oldest first, until `incoming` more bytes and one
// more range fit (or, with incoming 0, until the cache is within its limit).
void MakeRoom(size_t incoming, bool forRange) {
  for (;;) {
    Range evicted[32];
    size_t n = 0;
    {
      CacheLock lock;
      RangeCache& c = g_cache;
      while (n < 32 && c.count > 0 &&
             (c.bytes + incoming > c.limit || (forRange && c.count == kMaxRanges))) {
        evicted[n++] = TakeOldest();
      }
    }
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) munmap(evicted[i].address, evicted[i].bytes);
  }
}

}  // namespace

void* CommitMemory(size_t bytes) {
  if (bytes == 0 || FailThisCommit()) return nullptr;
  void* p = MapFresh(bytes);
  if (p) g_committed.fetch_add(bytes, std::memory_order_relaxed);
  return p;
}

void ReleaseMemory(void* address, size_t bytes) {
  if (address && munmap(address, bytes) == 0) g_committed.fetch_sub(bytes, std::memory_order_relaxed);
}

void* AcquireMemory(size_t bytes) {
  if (bytes == 0 || FailThisCommit()) return nullptr;
  size_t rounded = RoundToPages(bytes);
  void* p = nullptr;
  uint64_t now = NowMilliseconds();
  {
    CacheLock lock;
    RangeCache& c = g_cache;
    AdviseOld(now);
    for (size_t i = c.count; i > 0; --i) {
      if (c.At(i - 1).bytes == rounded) {
        p = TakeAt(i - 1).address;
        break;
      }
    }
  }
  if (!p) p = MapFresh(rounded);
  if (p) g_committed.fetch_add(bytes, std::memory_order_relaxed);
  return p;
}

void ReturnMemory(void* address, size_t bytes) {
  if (!address || bytes == 0) return;
  g_committed.fetch_sub(bytes, std::memory_order_relaxed);
  size_t rounded = RoundToPages(bytes);
  bool fits;
  {
    CacheLock lock;
    fits = rounded <= g_cache.limit;
  }
  if (!fits) {
    munmap(address, rounded);
    return;
  }
  MakeRoom(rounded, true);
  uint64_t now = NowMilliseconds();
  {
    CacheLock lock;
    RangeCache& c = g_cache;
    if (c.bytes + rounded <= c.limit && c.count < kMaxRanges) {
      c.At(c.count++) = Range{address, rounded, now};
      c.bytes += rounded;
      AdviseOld(now);
      return;
    }
  }
  // Larger than the cache may hold, or another thread filled it meanwhile.
  munmap(address, rounded);
}

void* ReserveLazyMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, RoundToPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ForgetPages(void* address, size_t bytes) {
  if (address && bytes) Advise(Range{address, bytes, 0});
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool ProtectNoAccess(void* address, size_t bytes) { return mprotect(address, bytes, PROT_NONE) == 0; }

size_t CommittedMemoryBytes() { return g_committed.load(std::memory_order_relaxed); }

MemoryCacheState GetMemoryCacheState() {
  CacheLock lock;
  return MemoryCacheState{g_cache.count, g_cache.bytes, g_cache.lazyBytes, g_cache.limit};
}

size_t SetMemoryCacheLimit(size_t bytes) {
  size_t previous;
  {
    CacheLock lock;
    previous = g_cache.limit;
    g_cache.limit = bytes;
  }
  MakeRoom(0, false);
  return previous;
}

void TrimMemoryCache() {
  size_t limit = SetMemoryCacheLimit(0);
  SetMemoryCacheLimit(limit);
}

void FailNextCommits(int count) { g_failCommits.store(count); }

}  // namespace platform
