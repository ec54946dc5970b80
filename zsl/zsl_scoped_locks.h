// Scoped guards for the old layer's locks: a ZSLCriticalSection, or an
// object's own void Lock()/Unlock() pair (a window, an input filter, a
// file object, a sound, an output device, a player). The system layer's
// locks have theirs in system/s_scoped_locks.h, which includes this one.
//
//   ZSLLockHold<T>     takes T's lock as it is made, gives back exactly the
//                      level it took as it ends (or at Unlock)
//   ZSLSectionHold     ZSLLockHold over a ZSLCriticalSection
//   ZSLLockRelease<T>  lets a hold's level go for a scope (a wait for
//                      another thread that needs the lock) and takes it
//                      back as the scope ends
//
// Rules: a null object is accepted and nothing is locked; Holds() says
// whether the guard holds; the locks are recursive per thread, so guards
// nest; guards are neither copied nor moved.
#pragma once

#include "zsl/zsl_sync_object.h"

template <class T>
class ZSLLockHold {
 public:
  explicit ZSLLockHold(T* object) : m_pObject(object) { Relock(); }
  explicit ZSLLockHold(T& object) : ZSLLockHold(&object) {}
  ~ZSLLockHold() { Unlock(); }
  ZSLLockHold(const ZSLLockHold&) = delete;
  ZSLLockHold& operator=(const ZSLLockHold&) = delete;

  bool Holds() const { return m_bHeld; }
  // Gives the level back before the scope ends; later calls do nothing.
  void Unlock() {
    if (m_bHeld) m_pObject->Unlock();
    m_bHeld = false;
  }
  // Takes the level again after Unlock; nothing while held or for null.
  void Relock() {
    if (!m_pObject || m_bHeld) return;
    m_pObject->Lock();
    m_bHeld = true;
  }

 private:
  T* m_pObject;
  bool m_bHeld = false;
};

using ZSLSectionHold = ZSLLockHold<ZSLCriticalSection>;

template <class T>
class ZSLLockRelease {
 public:
  explicit ZSLLockRelease(ZSLLockHold<T>& hold) : m_hold(hold), m_bTaken(hold.Holds()) { m_hold.Unlock(); }
  ~ZSLLockRelease() {
    if (m_bTaken) m_hold.Relock();
  }
  ZSLLockRelease(const ZSLLockRelease&) = delete;
  ZSLLockRelease& operator=(const ZSLLockRelease&) = delete;

 private:
  ZSLLockHold<T>& m_hold;
  bool m_bTaken;  // whether the hold held, so is to hold again
};

using ZSLSectionRelease = ZSLLockRelease<ZSLCriticalSection>;
