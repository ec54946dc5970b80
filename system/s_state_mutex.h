// A lock that admits several holders of one shareable state, and the
// notifier that signals a list of waitable objects at once.
//
// SStateMutex records a state (A, B): while holders exist, others may join
// only when they ask for the same state and B is 1 (a shared state), or
// when they are the holder thread itself. The free event is signalled while
// the holder count is 0. Its fields change only inside its own critical
// section; waits on the free event happen outside it.
// SReadWriteMutex: read = (0, 1), write = (1, 0).
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_synchronism.h"

namespace MSystem {

class SStateMutex : public SSynchronismInterface {
  ZSL_DECLARE_CLASS(SStateMutex, SSynchronismInterface)
 public:
  SStateMutex();
  SStateMutex(const SStateMutex&) = delete;
  SStateMutex& operator=(const SStateMutex&) = delete;

  // 0 granted, 4 refused or timed out, else the failure of the event wait.
  int32_t Lock(int32_t stateA, int32_t stateB, int64_t timeoutMs);
  // Lock with the state recorded last.
  int32_t Wait(int64_t timeoutMs) override;
  void Unlock();

  int32_t GetHolderCount() const { return m_nHolders; }

 protected:
  int32_t m_nStateA = 0;
  int32_t m_nStateB = 0;
  int32_t m_nHolders = 0;
  uint32_t m_holderThread = 0;
  SSignalEvent m_evFree;
  SCriticalSection m_cs;
};

class SReadWriteMutex : public SStateMutex {
  ZSL_DECLARE_CLASS(SReadWriteMutex, SStateMutex)
 public:
  SReadWriteMutex();
  int32_t LockRead(int64_t timeoutMs) { return Lock(0, 1, timeoutMs); }
  int32_t LockWrite(int64_t timeoutMs) { return Lock(1, 0, timeoutMs); }
};

// Each added object is signalled once, by the next NotifyAll. The objects
// are not owned.
class SEventSignalNotifier : public ZSLObject {
  ZSL_DECLARE_CLASS(SEventSignalNotifier, ZSLObject)
 public:
  SEventSignalNotifier() = default;
  SEventSignalNotifier(const SEventSignalNotifier&) = delete;
  SEventSignalNotifier& operator=(const SEventSignalNotifier&) = delete;

  void AddEvent(SSynchronism* object);
  void RemoveEvent(SSynchronism* object);
  void ClearEvents();
  void NotifyAll();

  uint32_t GetCount() const { return m_events.GetLength(); }

 private:
  SCriticalSection m_cs;
  SPointerArray<SSynchronism> m_events;
};

}  // namespace MSystem
