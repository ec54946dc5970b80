/*
 * Broadcasts events from a server to the notifications registered with it. They form a doubly
 * linked list, with the links in the notifications themselves, guarded by g_csmutexGlobal. Each
 * broadcast drops that lock around the callback, so a callback may add or remove notifications,
 * and holds the next entry through a reference instead of a bare pointer. A server handles an
 * event it receives itself by passing it to its own dependents, so servers can be chained.
 */
#include "system/s_dependent_notification.h"

#include "system/s_scoped_locks.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SDependentNotification, "MSystem::SDependentNotification")
ZSL_IMPLEMENT_NAMED_CLASS(SDependentNotificationServer, "MSystem::SDependentNotificationServer")

constinit SDependentNotificationServer g_dnsLibServ;

namespace {
SDependentNotification* AsNotification(SObject* object) {
  return zsl_cast<SDependentNotification>(object);
}
}  // namespace

SDependentNotification::~SDependentNotification() {
  if (auto* server = zsl_cast<SDependentNotificationServer>(m_refServer.GetTarget())) {
    server->RemoveNotification(this);
  } else {
    // Without a server to ask, the neighbours must still be joined, or they would keep links to a
    // destroyed object.
    SCriticalSection::AutoLock lock(g_csmutexGlobal);
    if (m_pPrev) m_pPrev->m_pNext = m_pNext;
    if (m_pNext) m_pNext->m_pPrev = m_pPrev;
    m_pPrev = m_pNext = nullptr;
  }
}

void SDependentNotification::OnNotify(SDependentNotificationServer*, int32_t) {}
void SDependentNotification::OnSignal(SDependentNotificationServer*) {}
void SDependentNotification::OnServerClose(SDependentNotificationServer*) {}

void SDependentNotificationServer::AddNotification(SDependentNotification* notification) {
  SObject* current = notification->m_refServer.GetTarget();
  if (current == this) return;
  // A notification has one pair of links, so it leaves its former server's list before joining
  // this one.
  if (auto* other = zsl_cast<SDependentNotificationServer>(current)) other->RemoveNotification(notification);
  notification->m_refServer.SetReference(this);
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  // New entries go to the front, so broadcasts reach the latest first.
  notification->m_pPrev = nullptr;
  notification->m_pNext = m_pFirst;
  if (m_pFirst) m_pFirst->m_pPrev = notification;
  m_pFirst = notification;
}

void SDependentNotificationServer::RemoveNotification(SDependentNotification* notification) {
  if (notification->m_refServer.GetTarget() != this) return;
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  if (m_pFirst == notification) m_pFirst = notification->m_pNext;
  if (notification->m_pPrev) notification->m_pPrev->m_pNext = notification->m_pNext;
  if (notification->m_pNext) notification->m_pNext->m_pPrev = notification->m_pPrev;
  notification->m_pPrev = notification->m_pNext = nullptr;
}

template <class Call>
void SDependentNotificationServer::Walk(Call call) {
  // The global lock may not exist yet (g_dnsLibServ before start-up).
  SSectionHold lock(g_csmutexGlobal);
  SDependentNotification* p = m_pFirst;
  while (p) {
    // Taken before the call because removing p in its callback clears its links, after which
    // p->m_pNext would end the walk early.
    SSmartReference<SDependentNotification> next(p->m_pNext);
    lock.Unlock();
    call(p);
    lock.Relock();
    p = AsNotification(next.GetTarget());
  }
}

void SDependentNotificationServer::NotifyDependents(int32_t argument) {
  Walk([&](SDependentNotification* p) { p->OnNotify(this, argument); });
}

void SDependentNotificationServer::SignalDependents() {
  Walk([&](SDependentNotification* p) { p->OnSignal(this); });
}

void SDependentNotificationServer::CloseDependents() {
  // The global lock may not exist yet (g_dnsLibServ before start-up).
  SSectionHold lock(g_csmutexGlobal);
  SDependentNotification* p = m_pFirst;
  while (p) {
    SSmartReference<SDependentNotification> self(p);
    SSmartReference<SDependentNotification> next(p->m_pNext);
    lock.Unlock();
    p->OnServerClose(this);
    lock.Relock();
    if (SDependentNotification* alive = AsNotification(self.GetTarget())) {
      // Read again because the list may have changed during the callback, and before
      // RemoveNotification, which clears the links. If p is gone, the successor noted earlier is
      // used.
      next = alive->m_pNext;
      // Takes the global lock again while this thread holds it, so the lock has to be re-entrant.
      RemoveNotification(alive);
    }
    p = AsNotification(next.GetTarget());
  }
}

void SDependentNotificationServer::OnNotify(SDependentNotificationServer*, int32_t argument) {
  NotifyDependents(argument);
}
void SDependentNotificationServer::OnSignal(SDependentNotificationServer*) { SignalDependents(); }
void SDependentNotificationServer::OnServerClose(SDependentNotificationServer*) { CloseDependents(); }

}  // namespace MSystem
