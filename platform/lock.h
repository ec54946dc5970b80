// A recursive lock (the stand-in for a Win32 critical section).
//
// Taking a free lock is one compare-and-swap; a contended lock spins briefly
// and then sleeps in the kernel. The state is plain data so that a lock can
// live inside memory the engine manages itself (a heap's head segment): it
// must be initialised with Init before use and torn down with Destroy.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

// An address unique to the calling thread, for owner checks.
uintptr_t CurrentThreadTag();

class RecursiveLock {
 public:
  void Init() {
    m_state.store(0, std::memory_order_relaxed);
    m_owner.store(0, std::memory_order_relaxed);
    m_count = 0;
  }
  void Destroy() {}

  void Enter() {
    uintptr_t self = CurrentThreadTag();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_count;
      return;
    }
    uint32_t expected = 0;
    if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      EnterContended();
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
  }

  bool TryEnter() {
    uintptr_t self = CurrentThreadTag();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_count;
      return true;
    }
    uint32_t expected = 0;
    if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
    return true;
  }

  void Leave() {
    if (--m_count > 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    if (m_state.exchange(0, std::memory_order_release) == 2) WakeOne();
  }

  // True when the calling thread holds the lock.
  bool IsHeldByCurrentThread() const { return m_owner.load(std::memory_order_relaxed) == CurrentThreadTag(); }

 private:
  void EnterContended();
  void WakeOne();

  std::atomic<uint32_t> m_state;  // 0 free, 1 held, 2 held with sleepers
  uint32_t m_count;
  std::atomic<uintptr_t> m_owner;
};

// A RecursiveLock that initialises itself; for statics and members.
class ScopedRecursiveLock {
 public:
  ScopedRecursiveLock() { m_lock.Init(); }
  ~ScopedRecursiveLock() { m_lock.Destroy(); }
  ScopedRecursiveLock(const ScopedRecursiveLock&) = delete;
  ScopedRecursiveLock& operator=(const ScopedRecursiveLock&) = delete;
  void Enter() { m_lock.Enter(); }
  void Leave() { m_lock.Leave(); }
  bool TryEnter() { return m_lock.TryEnter(); }

 private:
  RecursiveLock m_lock;
};

// Holds a lock for the lifetime of a scope.
template <class Lock>
class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : m_lock(lock) { m_lock.Enter(); }
  ~LockGuard() { m_lock.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& m_lock;
};

}  // namespace platform
