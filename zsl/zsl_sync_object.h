// The old layer's synchronisation objects: waitable objects behind a handle
// (events and mutexes) and a recursive critical section, reporting
// ZSLResult codes.
//
// Waits give ZSL_SUCCESS when the object was signalled, ZSL_TIMEOUT on a
// time-out and ZSL_FAILURE otherwise (no handle, a failed wait, or a mutex
// that its owner thread abandoned by ending while holding it). An object
// owns its handle from creation or Attach until Close, a new creation or
// its destruction.
#pragma once
#include <cstdint>

#include "platform/lock.h"
#include "platform/waitable.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

// Milliseconds without limit.
constexpr uint32_t ZSL_INFINITE = 0xFFFFFFFFu;

class ZSLSyncObject : public ZSLObject {
  ZSL_DECLARE_CLASS(ZSLSyncObject, ZSLObject)
 public:
  ZSLSyncObject() = default;
  ~ZSLSyncObject() override;
  ZSLSyncObject(const ZSLSyncObject&) = delete;
  ZSLSyncObject& operator=(const ZSLSyncObject&) = delete;

  virtual void Close();
  // Closes the current handle and takes the given one.
  void Attach(platform::Handle handle);
  ZSLResult Wait(uint32_t milliseconds);

  platform::Handle GetHandle() const { return m_hHandle; }

 protected:
  platform::Handle m_hHandle = platform::kNoHandle;
};

class ZSLEventObject : public ZSLSyncObject {
  ZSL_DECLARE_CLASS(ZSLEventObject, ZSLSyncObject)
 public:
  // A manual-reset event; it is always unnamed, whatever name is given.
  ZSLResult CreateManualEvent(int initialState, const char* name = nullptr, void* securityAttributes = nullptr);
  // An auto-reset event; a name shares it with every creation of that name
  // in this process. Security attributes mean nothing here.
  ZSLResult Create(int initialState, const char* name = nullptr, void* securityAttributes = nullptr);
  ZSLResult Set();
  ZSLResult Reset();
};

class ZSLMutexObject : public ZSLSyncObject {
  ZSL_DECLARE_CLASS(ZSLMutexObject, ZSLSyncObject)
 public:
  // ZSL_PENDING (5) when a mutex of that name already existed (in any
  // process of the user); the object then holds a handle to it.
  ZSLResult Create(int initialOwner, const char* name = nullptr, void* securityAttributes = nullptr);
  ZSLResult Release();
};

class ZSLCriticalSection : public ZSLObject {
  ZSL_DECLARE_CLASS(ZSLCriticalSection, ZSLObject)
 public:
  ZSLCriticalSection() = default;
  ZSLCriticalSection(const ZSLCriticalSection&) = delete;
  ZSLCriticalSection& operator=(const ZSLCriticalSection&) = delete;

  // Recursive for the owning thread.
  void Lock() { m_cs.Enter(); }
  void Unlock() { m_cs.Leave(); }

 private:
  platform::ScopedRecursiveLock m_cs;
};
