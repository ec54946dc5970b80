#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_failCommits{0};
}

void* CommitMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  int pending = g_failCommits.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failCommits.compare_exchange_weak(pending, pending - 1)) return nullptr;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseMemory(void* address, size_t bytes) {
  if (address) munmap(address, bytes);
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void FailNextCommits(int count) { g_failCommits.store(count); }

}  // namespace platform
