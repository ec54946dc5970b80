// Waitable objects of the system layer, over platform/waitable.h.
//
// Every wait answers 0 (acquired or signalled), 4 (time-out) or 1 (no
// handle, or the wait failed). A mutex found abandoned by a thread that
// ended while holding it is acquired: the waiter owns it, so it counts as
// a success (OnAcquired, 0). Time-outs are milliseconds; -1 (any negative
// value) and values from 0x7FFFFFFF on wait without limit.
//
// SSharableMutex: entry 0 of its table is the thread that holds the
// underlying mutex, entries 1.. are threads taking part in that holder's
// lock (sharers), whose waits return at once. The table is read and changed
// only under MSystem::g_csmutexGlobal, and no blocking wait happens while
// that lock is held (only zero-time probes come before it is taken).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/waitable.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SSynchronismInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(SSynchronismInterface, ZSLObject)
 public:
  virtual int32_t Wait(int64_t timeoutMs) = 0;
};

class SSynchronism : public SSynchronismInterface {
  ZSL_DECLARE_CLASS(SSynchronism, SSynchronismInterface)
 public:
  SSynchronism() = default;
  SSynchronism(const SSynchronism&) = delete;
  SSynchronism& operator=(const SSynchronism&) = delete;
  ~SSynchronism() override;

  int32_t Wait(int64_t timeoutMs) override;
  virtual void OnAcquired() {}
  // Before OnAcquired, when the wait took a mutex whose owner thread ended
  // holding it: that owner's records are stale.
  virtual void OnAbandoned() {}
  virtual void Close();
  virtual int32_t GetValue() const { return m_nValue; }
  // The class's signalling operation (SetSignal of an event, Release of a
  // semaphore or mutex); what SEventSignalNotifier calls.
  virtual int32_t Signal() { return 0; }

  platform::Handle GetHandle() const { return m_hHandle; }

 protected:
  // True when the wait result means the object was taken (an abandoned
  // mutex included, after OnAbandoned).
  bool Taken(platform::WaitResult result);

  platform::Handle m_hHandle = platform::kNoHandle;
  int32_t m_nValue = 0;
};

class SSignalEvent : public SSynchronism {
  ZSL_DECLARE_CLASS(SSignalEvent, SSynchronism)
 public:
  // Manual reset; value = the initial state. Returns 0, or 1 on failure.
  int32_t Create(int32_t initialState);
  int32_t GetValue() const override;
  virtual int32_t SetSignal();
  virtual int32_t ResetSignal();
  int32_t Signal() override { return SetSignal(); }
  // A new event on the default ZSL heap, created; null when out of memory.
  static SSignalEvent* NewSignalEvent(int32_t initialState);
};

class SSemaphore : public SSynchronism {
  ZSL_DECLARE_CLASS(SSemaphore, SSynchronism)
 public:
  static constexpr int32_t kMaximumCount = 0x7FFFFFFF;
  // The count may rise to kMaximumCount, whatever it starts at.
  int32_t Create(int32_t initialCount);
  // Returns the count after the release; -1, changing nothing, when the
  // system refuses it (no handle, or already at the maximum).
  virtual int32_t Release();
  int32_t Signal() override { return Release(); }
  static SSemaphore* NewSemaphore(int32_t initialCount);
};

class SMutex : public SSynchronism {
  ZSL_DECLARE_CLASS(SMutex, SSynchronism)
 public:
  int32_t Create();
  void OnAcquired() override;
  void OnAbandoned() override;
  // Returns 0, or 1 when the caller did not hold the mutex.
  virtual int32_t Release();
  int32_t Signal() override { return Release(); }

  // Levels the calling thread holds; 0 unless it is the recorded owner and
  // really holds the mutex.
  int32_t GetLockCount();
  // Drops every level the calling thread holds and returns how many.
  int32_t UnlockAll();
  // Takes n levels back; 1 as soon as a wait fails, else 0.
  int32_t Relock(int32_t n);

  // Forms for callers that pass their source position (ignored).
  int32_t Lock(int64_t timeoutMs, const char* /*file*/, int /*line*/) { return Wait(timeoutMs); }
  int32_t Unlock(const char* /*file*/, int /*line*/) {
    Release();
    return 0;
  }
  // An empty mutex (no handle until Create) on the default ZSL heap.
  static SMutex* NewMutex();

  uint32_t GetOwner() const { return m_owner.load(std::memory_order_relaxed); }

 protected:
  // A zero-time wait that the calling thread holds the mutex; its extra
  // level must be released by the caller.
  bool ProbeHeld();

  std::atomic<uint32_t> m_owner{0};
  std::atomic<int32_t> m_nLockCount{0};
};

class SSharableMutex : public SMutex {
  ZSL_DECLARE_CLASS(SSharableMutex, SMutex)
 public:
  static constexpr int kMaxEntries = 64;

  int32_t Wait(int64_t timeoutMs) override;
  void OnAcquired() override;
  void OnAbandoned() override;
  int32_t Release() override;

  // Lets the calling thread take part in the lock another thread holds.
  // 0, or 1 when the table is full or the probe failed.
  int32_t Share();
  // 0, or 1 when the calling thread has no entry.
  int32_t Unshare();
  int32_t GetLockCount();
  int32_t UnlockAllShared();

  int32_t GetEntryCount() const { return m_nEntries; }

 private:
  struct Entry {
    uint32_t thread;
    int32_t count;
  };
  int FindEntry(uint32_t thread) const;
  // Lowers the entry's count, removing it at 0 (later entries move down).
  void LowerEntry(int index);

  Entry m_entries[kMaxEntries] = {};
  int32_t m_nEntries = 0;
};

// The process-wide sharable mutex; set by the system layer's start-up.
extern SSharableMutex* g_mutexGlobal;

int32_t LockSystem(int64_t timeoutMs);
int32_t UnlockSystem();
int32_t UnlockAllSystem();
int32_t RelockSystem(int32_t n);

}  // namespace MSystem
