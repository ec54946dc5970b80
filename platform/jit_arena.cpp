// The arena of compiled code.
//
// Layout: [base, base + kJitArenaBytes) is reserved PROT_NONE once. Below
// `top` every page belongs either to a committed run or to a free run; the
// free runs are kept in `freeRuns` (offset -> bytes), coalesced, and are
// taken first fit before `top` moves up. A committed run's size is known to
// its owner only: release names it again, and the arena checks that the
// range lies below `top` and meets no free run (a double release or a seal
// of given-back pages is refused).
#include "platform/jit_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

namespace platform {

namespace {

struct Arena {
  std::mutex lock;
  uint8_t* base = nullptr;
  bool tried = false;
  size_t top = 0;
  std::map<size_t, size_t> freeRuns;
};

Arena& TheArena() {
  static Arena arena;
  return arena;
}

std::atomic<int> g_failJitCommits{0};
std::atomic<size_t> g_jitCommitted{0};

size_t RoundToPages(size_t bytes) {
  const size_t page = JitPageSize();
  return (bytes + page - 1) & ~(page - 1);
}

bool FailThisCommit() {
  int pending = g_failJitCommits.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failJitCommits.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

// Under the lock.
uint8_t* Reserve(Arena& a) {
  if (!a.tried) {
    a.tried = true;
    void* p = mmap(nullptr, kJitArenaBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) a.base = static_cast<uint8_t*>(p);
  }
  return a.base;
}

// Under the lock: puts [offset, offset + bytes) on the free list, joined
// with its neighbours.
void AddFreeRun(Arena& a, size_t offset, size_t bytes) {
  auto next = a.freeRuns.lower_bound(offset);
  if (next != a.freeRuns.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      bytes += prev->second;
      a.freeRuns.erase(prev);
    }
  }
  if (next != a.freeRuns.end() && offset + bytes == next->first) {
    bytes += next->second;
    a.freeRuns.erase(next);
  }
  // A free run that reaches the top lowers it instead.
  if (offset + bytes == a.top)
    a.top = offset;
  else
    a.freeRuns[offset] = bytes;
}

// Under the lock: true when [address, address + bytes) lies below the top
// and meets no free run, so that it is committed. A run given back twice
// would otherwise be on the free list twice and go to two owners.
bool InsideUsed(const Arena& a, const void* address, size_t bytes) {
  if (!a.base || !address) return false;
  const uint8_t* p = static_cast<const uint8_t*>(address);
  if (p < a.base) return false;
  const size_t offset = static_cast<size_t>(p - a.base);
  if (offset % JitPageSize() != 0 || bytes > a.top || offset > a.top - bytes) return false;
  auto next = a.freeRuns.lower_bound(offset);
  if (next != a.freeRuns.end() && next->first < offset + bytes) return false;
  if (next != a.freeRuns.begin() && std::prev(next)->first + std::prev(next)->second > offset) return false;
  return true;
}

}  // namespace

uint8_t* JitArenaBase() {
  Arena& a = TheArena();
  std::lock_guard<std::mutex> hold(a.lock);
  return Reserve(a);
}

size_t JitPageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void* CommitJitPages(size_t bytes, size_t* committed) {
  if (bytes == 0 || bytes > kJitArenaBytes || FailThisCommit()) return nullptr;
  const size_t size = RoundToPages(bytes);
  Arena& a = TheArena();
  std::lock_guard<std::mutex> hold(a.lock);
  if (!Reserve(a)) return nullptr;
  size_t offset = kJitArenaBytes;
  for (auto it = a.freeRuns.begin(); it != a.freeRuns.end(); ++it) {
    if (it->second < size) continue;
    offset = it->first;
    const size_t rest = it->second - size;
    a.freeRuns.erase(it);
    if (rest) a.freeRuns[offset + size] = rest;
    break;
  }
  bool fromTop = false;
  if (offset == kJitArenaBytes) {
    if (kJitArenaBytes - a.top < size) return nullptr;
    offset = a.top;
    a.top += size;
    fromTop = true;
  }
  uint8_t* p = a.base + offset;
  if (mprotect(p, size, PROT_READ | PROT_WRITE) != 0) {
    if (fromTop)
      a.top -= size;
    else
      AddFreeRun(a, offset, size);
    return nullptr;
  }
  g_jitCommitted.fetch_add(size);
  if (committed) *committed = size;
  return p;
}

bool SealJitPages(void* address, size_t bytes) {
  Arena& a = TheArena();
  if (bytes > kJitArenaBytes) return false;
  std::lock_guard<std::mutex> hold(a.lock);
  const size_t size = RoundToPages(bytes);
  if (size == 0 || !InsideUsed(a, address, size)) return false;
  return mprotect(address, size, PROT_READ | PROT_EXEC) == 0;
}

void ReleaseJitPages(void* address, size_t bytes) {
  Arena& a = TheArena();
  if (bytes > kJitArenaBytes) return;
  std::lock_guard<std::mutex> hold(a.lock);
  const size_t size = RoundToPages(bytes);
  if (size == 0 || !InsideUsed(a, address, size)) return;
  // No access first, then the pages go: a stale jump into the run faults
  // instead of running old code.
  mprotect(address, size, PROT_NONE);
  madvise(address, size, MADV_DONTNEED);
  AddFreeRun(a, static_cast<size_t>(static_cast<uint8_t*>(address) - a.base), size);
  g_jitCommitted.fetch_sub(size);
}

size_t JitCommittedBytes() { return g_jitCommitted.load(); }

void FailNextJitCommits(int count) { g_failJitCommits.store(count); }

}  // namespace platform
