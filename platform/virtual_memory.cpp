#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_failCommits{0};
std::atomic<size_t> g_committed{0};
}

void* CommitMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  int pending = g_failCommits.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failCommits.compare_exchange_weak(pending, pending - 1)) return nullptr;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  g_committed.fetch_add(bytes, std::memory_order_relaxed);
  return p;
}

void ReleaseMemory(void* address, size_t bytes) {
  if (address && munmap(address, bytes) == 0) g_committed.fetch_sub(bytes, std::memory_order_relaxed);
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t CommittedMemoryBytes() { return g_committed.load(std::memory_order_relaxed); }

void FailNextCommits(int count) { g_failCommits.store(count); }

}  // namespace platform
