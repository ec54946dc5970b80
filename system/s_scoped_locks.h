// Scoped guards, one per kind of lock the engine takes. Each guard takes
// one level as it is made and gives back exactly what it took as it ends
// (or at Unlock), and knows whether it holds (Holds()):
//
//   SSectionHold       an SCriticalSection, e.g. MSystem::g_csmutexGlobal
//   SMutexHold         an SMutex or SSharableMutex (a sprite's or a
//                      player's sync mutex)
//   SSystemHold        the process-wide sharable mutex g_mutexGlobal: the
//                      tree and scene lock that frames, updates and the
//                      script layers take
//   SObjectLockHold<T> an object's own Lock(timeout)/Unlock() pair, where
//                      Lock answers 0 when taken (a scene, space or item)
//   SSyncLockHold<T>   an object's LockSync(timeout)/UnlockSync() pair (a
//                      sprite's sync lock)
//   ZSLSectionHold,    the old layer's ZSLCriticalSection and an object's
//   ZSLLockHold<T>     own void Lock()/Unlock() pair, with ZSLLockRelease
//                      for a wait without the lock (zsl/zsl_scoped_locks.h,
//                      included here: the zsl layer cannot include this file)
//
// Rules that hold for all of them:
//  - a null lock (the system layer not started, an object without its
//    lock) is accepted: the guard holds nothing and gives back nothing;
//  - a wait that fails or times out leaves the guard not holding, and its
//    end then releases nothing: a level another thread holds is never
//    given back on its behalf;
//  - the locks are recursive per thread, so guards nest on one lock;
//  - g_mutexGlobal is read once, when the guard is made;
//  - guards are neither copied nor moved: one guard, one scope.
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_scoped_locks.h"

namespace MSystem {

// Asks a guard to take its lock only when that needs no wait.
struct STryOnly {};
inline constexpr STryOnly kTryOnly{};

class SSectionHold {
 public:
  explicit SSectionHold(SCriticalSection* section) : m_pSection(section) { Relock(); }
  explicit SSectionHold(SCriticalSection& section) : SSectionHold(&section) {}
  SSectionHold(SCriticalSection* section, STryOnly) : m_pSection(section), m_bHeld(section && section->TryLock()) {}
  ~SSectionHold() { Unlock(); }
  SSectionHold(const SSectionHold&) = delete;
  SSectionHold& operator=(const SSectionHold&) = delete;

  bool Holds() const { return m_bHeld; }
  // Gives the level back before the scope ends; later calls do nothing.
  void Unlock() {
    if (m_bHeld) m_pSection->Unlock();
    m_bHeld = false;
  }
  // Takes the level again (waiting) after Unlock or a failed try, as
  // around a wait for another thread that needs the section; nothing
  // while held or for a null section.
  void Relock() {
    if (!m_pSection || m_bHeld) return;
    m_pSection->Lock();
    m_bHeld = true;
  }

 private:
  SCriticalSection* m_pSection;
  bool m_bHeld = false;
};

class SMutexHold {
 public:
  // timeoutMs as for SSynchronism::Wait: -1 waits without limit, 0 only
  // probes.
  explicit SMutexHold(SMutex* mutex, int64_t timeoutMs = -1)
      : m_pMutex(mutex && mutex->Wait(timeoutMs) == 0 ? mutex : nullptr) {}
  ~SMutexHold() { Unlock(); }
  SMutexHold(const SMutexHold&) = delete;
  SMutexHold& operator=(const SMutexHold&) = delete;

  bool Holds() const { return m_pMutex != nullptr; }
  void Unlock() {
    if (m_pMutex) m_pMutex->Release();
    m_pMutex = nullptr;
  }

 private:
  SMutex* m_pMutex;
};

class SSystemHold : public SMutexHold {
 public:
  explicit SSystemHold(int64_t timeoutMs = -1) : SMutexHold(g_mutexGlobal, timeoutMs) {}
};

template <class T>
class SObjectLockHold {
 public:
  explicit SObjectLockHold(T* object, int64_t timeoutMs = -1)
      : m_pObject(object && object->Lock(timeoutMs) == 0 ? object : nullptr) {}
  ~SObjectLockHold() { Unlock(); }
  SObjectLockHold(const SObjectLockHold&) = delete;
  SObjectLockHold& operator=(const SObjectLockHold&) = delete;

  bool Holds() const { return m_pObject != nullptr; }
  void Unlock() {
    if (m_pObject) m_pObject->Unlock();
    m_pObject = nullptr;
  }

 private:
  T* m_pObject;
};

template <class T>
class SSyncLockHold {
 public:
  explicit SSyncLockHold(T* object, int64_t timeoutMs = -1)
      : m_pObject(object && object->LockSync(timeoutMs) == 0 ? object : nullptr) {}
  ~SSyncLockHold() { Unlock(); }
  SSyncLockHold(const SSyncLockHold&) = delete;
  SSyncLockHold& operator=(const SSyncLockHold&) = delete;

  bool Holds() const { return m_pObject != nullptr; }
  void Unlock() {
    if (m_pObject) m_pObject->UnlockSync();
    m_pObject = nullptr;
  }

 private:
  T* m_pObject;
};

}  // namespace MSystem
