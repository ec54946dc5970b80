// The system layer's recursive critical section, which records its owner
// thread and how deep the owner holds it, so that a thread can drop every
// level around a blocking call (UnlockAll) and take them back (Relock).
//
// MSystem::g_csmutexGlobal is the process-wide instance; it is null until
// the system layer starts, and AutoLock on a null section does nothing.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/lock.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SCriticalSection : public ZSLObject {
  ZSL_DECLARE_CLASS(SCriticalSection, ZSLObject)
 public:
  SCriticalSection() = default;
  SCriticalSection(const SCriticalSection&) = delete;
  SCriticalSection& operator=(const SCriticalSection&) = delete;

  void Lock() {
    uintptr_t self = platform::CurrentThreadTag();
    m_cs.Enter();
    m_owner.store(self, std::memory_order_relaxed);
    ++m_count;
  }
  // Takes the section only when that needs no wait.
  bool TryLock() {
    if (!m_cs.TryEnter()) return false;
    m_owner.store(platform::CurrentThreadTag(), std::memory_order_relaxed);
    ++m_count;
    return true;
  }
  // A thread that does not hold the section unlocks nothing: leaving a lock
  // held by another thread would break that thread's hold.
  void Unlock() {
    if (m_owner.load(std::memory_order_relaxed) != platform::CurrentThreadTag()) return;
    if (--m_count == 0) m_owner.store(0, std::memory_order_relaxed);
    m_cs.Leave();
  }
  // The calling thread's depth; 0 when another thread (or none) holds it.
  int GetLockCount() const {
    return m_owner.load(std::memory_order_relaxed) == platform::CurrentThreadTag() ? m_count : 0;
  }
  // Whether some thread holds the section at this moment.
  bool IsHeld() const { return m_owner.load(std::memory_order_acquire) != 0; }
  // Drops every level the calling thread holds and returns how many.
  int UnlockAll();
  void Relock(int count);

  // Holds a section for a scope; a null section is accepted and not locked.
  class AutoLock {
   public:
    explicit AutoLock(SCriticalSection* cs) : m_pcs(cs) {
      if (m_pcs) m_pcs->Lock();
    }
    ~AutoLock() {
      if (m_pcs) m_pcs->Unlock();
    }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

   private:
    SCriticalSection* m_pcs;
  };

 private:
  platform::ScopedRecursiveLock m_cs;
  std::atomic<uintptr_t> m_owner{0};  // thread tag of the holder, 0 when free
  int m_count = 0;                    // levels held by the owner
};

// The process-wide section; set by the system layer's start-up.
extern SCriticalSection* g_csmutexGlobal;

}  // namespace MSystem
