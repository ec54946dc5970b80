/*
 * Grants a lock by comparing requested states, and separately signals a list of objects once. Lock
 * and Unlock change the holder count and m_evFree together under m_cs, so the event tells refused
 * threads when a new try is worthwhile. SEventSignalNotifier guards its list with a section of its
 * own.
 */
#include "system/s_state_mutex.h"

#include "platform/thread.h"
#include "system/s_scoped_locks.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SStateMutex, "MSystem::SStateMutex")
ZSL_IMPLEMENT_NAMED_CLASS(SReadWriteMutex, "MSystem::SReadWriteMutex")
ZSL_IMPLEMENT_NAMED_CLASS(SEventSignalNotifier, "MSystem::SEventSignalNotifier")

SStateMutex::SStateMutex() { m_evFree.Create(1); }

int32_t SStateMutex::Lock(int32_t stateA, int32_t stateB, int64_t timeoutMs) {
  uint32_t self = platform::CurrentThreadId32();
  for (;;) {
    SSectionHold lock(m_cs);
    bool sameState = m_nStateA == stateA && m_nStateB == stateB;
    if (m_nHolders == 0 || sameState) {
      // While a reader holds (0, 1), a second reader joins and the count is 2; a writer asking for
      // (1, 0) waits for both to unlock. m_holderThread names just the thread granted last.
      if (m_nHolders == 0 || stateB == 1 || self == m_holderThread) {
        if (m_nHolders++ == 0) m_evFree.ResetSignal();
        m_nStateA = stateA;
        m_nStateB = stateB;
        m_holderThread = self;
        return 0;
      }
    } else if (self == m_holderThread) {
      // A thread may not change the state it holds.
      return 4;
    }
    // Unlock needs m_cs to signal the event, so waiting with it held would block the release.
    lock.Unlock();
    if (timeoutMs == 0) return 4;
    int32_t r = m_evFree.Wait(timeoutMs);
    if (r != 0) return r;
    bool forever = timeoutMs < 0 || timeoutMs >= 0x7FFFFFFF;
    if (!forever) timeoutMs = 0;  // one more try, without waiting
  }
}

int32_t SStateMutex::Wait(int64_t timeoutMs) { return Lock(m_nStateA, m_nStateB, timeoutMs); }

void SStateMutex::Unlock() {
  SCriticalSection::AutoLock lock(&m_cs);
  // An extra Unlock at count 0 is clamped instead of leaving the count negative.
  if (m_nHolders-- <= 1) {
    m_nHolders = 0;
    m_evFree.SetSignal();
  }
}

SReadWriteMutex::SReadWriteMutex() {
  // Lock overwrites this state on the first grant; until then it makes Wait ask for the write
  // state.
  m_nStateA = 1;
  m_nStateB = 0;
}

void SEventSignalNotifier::AddEvent(SSynchronism* object) {
  if (!object) return;
  SCriticalSection::AutoLock lock(&m_cs);
  m_events.Add(object);
}

void SEventSignalNotifier::RemoveEvent(SSynchronism* object) {
  SCriticalSection::AutoLock lock(&m_cs);
  int32_t i = m_events.IndexOf(object);
  if (i >= 0) m_events.RemoveAt(static_cast<uint32_t>(i));
}

void SEventSignalNotifier::ClearEvents() {
  SCriticalSection::AutoLock lock(&m_cs);
  m_events.Clear();
}

void SEventSignalNotifier::NotifyAll() {
  if (m_events.GetLength() == 0) return;
  SCriticalSection::AutoLock lock(&m_cs);
  // Signal runs with m_cs held, so an object another thread adds meanwhile waits for the next
  // round.
  for (uint32_t i = 0; i < m_events.GetLength(); ++i)
    if (SSynchronism* object = m_events[i]) object->Signal();
  m_events.Clear();
}

}  // namespace MSystem
