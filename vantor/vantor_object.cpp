/*
 * Backs the class-level new and delete with malloc and a shared atomic count of live blocks, and
 * measures time-outs in ticks of the performance counter.
 */
#include "vantor/vantor_object.h"

#include <atomic>
#include <cstdlib>

#include "platform/clock.h"

namespace Vantor {

namespace {

constinit std::atomic<int64_t> s_liveBlocks{0};

void* Allocate(size_t size) {
  // malloc(0) may return null, which callers would take for a failed allocation.
  void* block = std::malloc(size ? size : 1);
  // Failed requests are not counted, which matches Free ignoring null and keeps the count
  // balanced.
  if (block) s_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Free(void* block) {
  if (!block) return;
  s_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* Object::operator new(size_t size) noexcept { return Allocate(size); }
void* Object::operator new(size_t, void* address) noexcept { return address; }
void* Object::operator new(size_t size, const char*, int) noexcept { return Allocate(size); }
void Object::operator delete(void* address) noexcept { Free(address); }
void Object::operator delete(void* address, const char*, int) noexcept { Free(address); }

int64_t Object::LiveBlocks() { return s_liveBlocks.load(std::memory_order_relaxed); }

// The performance counter counts nanoseconds.
int64_t Ticks100ns() { return platform::PerformanceCounter() / 100; }

LTimeoutRemaining::LTimeoutRemaining(int64_t timeout) : m_start(Ticks100ns()), m_timeout(timeout) {}

int64_t LTimeoutRemaining::GetRemaining(int64_t limit) const {
  if (m_timeout < 0) return limit;
  // 10000 ticks make a millisecond. With a time-out of 50 and 30 elapsed, 20 remain: limit 5 gives
  // 5, limit -1 gives 20.
  int64_t elapsed = (Ticks100ns() - m_start) / 10000;
  if (elapsed > m_timeout) elapsed = m_timeout;
  int64_t remaining = m_timeout - elapsed;
  // An unlimited budget must not outlast the time-out.
  return limit < 0 || remaining < limit ? remaining : limit;
}

}  // namespace Vantor
