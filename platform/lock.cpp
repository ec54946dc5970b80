#include "platform/lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform {

namespace {
thread_local char t_threadTag;

void FutexWait(std::atomic<uint32_t>* word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
}  // namespace

uintptr_t CurrentThreadTag() { return reinterpret_cast<uintptr_t>(&t_threadTag); }

void RecursiveLock::EnterContended() {
  // Spin a little: heap operations hold the lock for a short time.
  for (int i = 0; i < 4000; ++i) {
    __builtin_ia32_pause();
    uint32_t expected = 0;
    if (m_state.load(std::memory_order_relaxed) == 0 &&
        m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
  // Then sleep, marking the lock as having sleepers.
  while (m_state.exchange(2, std::memory_order_acquire) != 0) FutexWait(&m_state, 2);
}

void RecursiveLock::WakeOne() { FutexWake(&m_state, 1); }

}  // namespace platform
