#include "vantor/vantor_monitor.h"

#include "vantor/compiler/vantor_messages.h"
#include "vantor/vantor_context.h"

namespace Vantor {

constinit std::mutex LObject::s_mutex;

namespace {

using MonitorLock = std::unique_lock<std::mutex>;

// Condition waits take at most this many milliseconds at once, so a huge
// time-out never overflows the clock's arithmetic (the callers wait again
// or count it as a time-out that came early).
constexpr int64_t kLongestWaitMs = int64_t(1) << 31;

// Waits until entry is signalled: without limit for a negative ms, else
// at most ms. True when it was signalled.
bool WaitSignalled(MonitorLock& lock, LWaitingEntry& entry, int64_t ms) {
  if (ms < 0) {
    entry.m_condition.wait(lock, [&] { return entry.m_signalled; });
    return true;
  }
  if (ms > kLongestWaitMs) ms = kLongestWaitMs;
  return entry.m_condition.wait_for(lock, std::chrono::milliseconds(ms), [&] { return entry.m_signalled; });
}

LWaitingEntry* PendingEntry(LContext* holder) {
  return holder ? static_cast<LWaitingEntry*>(holder->m_pWaitNode.get()) : nullptr;
}

// Unlinks holder's pending entry from the list it is in and frees it.
void DropPendingEntry(LContext* holder) {
  LWaitingEntry* entry = PendingEntry(holder);
  if (!entry) return;
  if (entry->m_object) entry->m_object->RemoveEntry(entry);
  holder->m_pWaitNode.reset();
}

// Links entry into object's list again when a wake took it out: a waiter
// that finds the monitor taken once more must be reachable by the next
// release.
void Relink(LObject& object, LWaitingEntry& entry) {
  if (entry.m_object != &object) {
    if (entry.m_object) entry.m_object->RemoveEntry(&entry);
    object.LinkEntry(&entry);
  }
}

}  // namespace

void DropPendingWaitEntry(LContext* context) {
  if (!context || !context->m_pWaitNode) return;
  MonitorLock lock(LObject::s_mutex);
  DropPendingEntry(context);
}

void LObject::LinkEntry(LWaitingEntry* entry) {
  entry->m_signalled = false;
  entry->m_object = this;
  entry->m_next = m_waitingList;
  m_waitingList = entry;
}

void LObject::RemoveEntry(LWaitingEntry* entry) {
  if (!entry) return;
  for (LWaitingEntry** link = &m_waitingList; *link; link = &(*link)->m_next) {
    if (*link == entry) {
      *link = entry->m_next;
      entry->m_next = nullptr;
      entry->m_signalled = true;
      entry->m_condition.notify_all();
      break;
    }
  }
  if (entry->m_object == this) entry->m_object = nullptr;
}

void LObject::WakeAll(int32_t kind) {
  LWaitingEntry** link = &m_waitingList;
  while (*link) {
    LWaitingEntry* entry = *link;
    if (entry->m_kind != kind) {
      link = &entry->m_next;
      continue;
    }
    *link = entry->m_next;
    entry->m_next = nullptr;
    entry->m_object = nullptr;
    entry->m_signalled = true;
    entry->m_condition.notify_all();
  }
}

void LObject::WakeOne(int32_t kind) {
  for (LWaitingEntry** link = &m_waitingList; *link; link = &(*link)->m_next) {
    LWaitingEntry* entry = *link;
    if (entry->m_kind != kind) continue;
    *link = entry->m_next;
    entry->m_next = nullptr;
    entry->m_object = nullptr;
    entry->m_signalled = true;
    entry->m_condition.notify_all();
    return;
  }
}

bool LObject::TryLock(LMonitorOwner& owner, LContext* holder) {
  MonitorLock lock(s_mutex);
  if (!m_monitorOwner) {
    owner.holder = holder;
    owner.count = 1;
    m_monitorOwner = &owner;
    return true;
  }
  if (m_monitorOwner->holder == holder) {
    m_monitorOwner->count++;
    return true;
  }
  if (!holder) return false;
  DropPendingEntry(holder);
  auto* entry = new LWaitingEntry(LWaitingEntry::kindLock);
  if (!entry) return false;
  holder->m_pWaitNode.reset(entry);
  LinkEntry(entry);
  return false;
}

bool LObject::Lock(LMonitorOwner& owner, LContext* holder, int64_t timeoutMs) {
  MonitorLock lock(s_mutex);
  auto held = [&] { return m_monitorOwner && m_monitorOwner->holder != holder; };
  if (held() && timeoutMs != 0) {
    LWaitingEntry* entry = PendingEntry(holder);
    if (!entry && holder) {
      entry = new LWaitingEntry(LWaitingEntry::kindLock);
      if (entry) holder->m_pWaitNode.reset(entry);
    }
    if (entry) {
      do {
        Relink(*this, *entry);
        WaitSignalled(lock, *entry, timeoutMs);
      } while (timeoutMs < 0 && held());
    }
  }
  if (held()) return false;
  if (m_monitorOwner) {
    m_monitorOwner->count++;
  } else {
    owner.holder = holder;
    owner.count = 1;
    m_monitorOwner = &owner;
  }
  DropPendingEntry(holder);
  return true;
}

bool LObject::Unlock(LContext* holder) {
  MonitorLock lock(s_mutex);
  bool freed = false;
  if (m_monitorOwner && m_monitorOwner->holder == holder) {
    if (--m_monitorOwner->count <= 0) {
      m_monitorOwner = nullptr;
      WakeAll(LWaitingEntry::kindLock);
      freed = true;
    }
  }
  DropPendingEntry(holder);
  return freed;
}

bool LObject::Wait(LContext* holder, int64_t timeoutMs) {
  MonitorLock lock(s_mutex);
  if (!m_monitorOwner || m_monitorOwner->holder != holder) {
    lock.unlock();
    LContext::ThrowRuntimeErrorOnCurrent(msgMonitorNotOwned);  // IllegalMonitorStateException
    return false;
  }
  LMonitorOwner* saved = m_monitorOwner;
  m_monitorOwner = nullptr;
  WakeAll(LWaitingEntry::kindLock);
  LWaitingEntry notification(LWaitingEntry::kindNotification);
  LinkEntry(&notification);
  const bool notified = WaitSignalled(lock, notification, timeoutMs);
  RemoveEntry(&notification);
  LWaitingEntry entry(LWaitingEntry::kindLock);
  while (m_monitorOwner) {
    Relink(*this, entry);
    WaitSignalled(lock, entry, timeoutMs);
  }
  m_monitorOwner = saved;
  RemoveEntry(&entry);
  return notified;
}

// ---- script waits ----

LAwaitingNotification::LAwaitingNotification(LObject* object, LMonitorOwner* owner, int64_t timeoutMs)
    : LTimeoutRemaining(timeoutMs), m_savedOwner(owner) {
  LPtr<LObject>::AddRef(object);
  m_object = object;
}

std::shared_ptr<LAwaitingNotification> LAwaitingNotification::Make(LObject* object, LContext* context,
                                                                   int64_t timeoutMs) {
  if (!object) return nullptr;
  MonitorLock lock(LObject::s_mutex);
  LMonitorOwner* owner = object->m_monitorOwner;
  if (!owner || owner->holder != context) {
    lock.unlock();
    LContext::ThrowRuntimeErrorOnCurrent(msgMonitorNotOwned);  // IllegalMonitorStateException
    return nullptr;
  }
  std::shared_ptr<LAwaitingNotification> record(new LAwaitingNotification(object, owner, timeoutMs));
  if (!record) return nullptr;
  object->m_monitorOwner = nullptr;
  object->WakeAll(LWaitingEntry::kindLock);
  object->LinkEntry(&record->m_notificationEntry);
  return record;
}

LAwaitingNotification::~LAwaitingNotification() {
  {
    MonitorLock lock(LObject::s_mutex);
    LWaitingEntry& entry = m_waitingForNotification ? m_notificationEntry : m_lockEntry;
    if (entry.m_object) entry.m_object->RemoveEntry(&entry);
  }
  m_object.Reset();
}

bool LAwaitingNotification::Poll(int64_t limit) {
  if (m_done) return true;
  LObject* object = m_object.Ptr();
  MonitorLock lock(LObject::s_mutex);
  // A negative limit is no limit: the time-out alone bounds the wait.
  const int64_t remaining =
      limit < 0 ? (m_timeout < 0 ? -1 : GetRemaining(INT64_MAX)) : GetRemaining(limit);
  int64_t waitMs = limit;
  if (m_waitingForNotification) {
    m_notified = m_notificationEntry.m_signalled;
    bool timedOut = false;
    if (!m_notified) {
      waitMs = remaining;
      m_notified = WaitSignalled(lock, m_notificationEntry, remaining);
      timedOut = remaining == 0;
    }
    m_notificationEntry.m_signalled = false;
    if (m_notified || timedOut) {
      m_waitingForNotification = false;
      object->RemoveEntry(&m_notificationEntry);
      object->LinkEntry(&m_lockEntry);
    }
  }
  if (m_waitingForNotification) return false;
  if (object->m_monitorOwner) {
    Relink(*object, m_lockEntry);
    WaitSignalled(lock, m_lockEntry, waitMs);
  }
  if (object->m_monitorOwner) return false;
  object->m_monitorOwner = m_savedOwner;
  object->RemoveEntry(&m_lockEntry);
  m_done = true;
  m_timeout = 0;
  return true;
}

}  // namespace Vantor
