// Holds an object's own lock for a scope: the sounds and the output device
// each lock themselves with Lock and Unlock, and every early return must
// unlock.
#pragma once

class EWaveSound;
class EWaveOutDevice;

template <typename Lockable>
class ESoundLockHolder {
 public:
  explicit ESoundLockHolder(Lockable* object) : m_object(object) { m_object->Lock(); }
  ~ESoundLockHolder() { m_object->Unlock(); }
  ESoundLockHolder(const ESoundLockHolder&) = delete;
  ESoundLockHolder& operator=(const ESoundLockHolder&) = delete;

 private:
  Lockable* m_object;
};

using ESoundLock = ESoundLockHolder<EWaveSound>;
using EOutputLock = ESoundLockHolder<EWaveOutDevice>;
