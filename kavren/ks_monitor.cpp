// The object monitor: a re-entrant lock per object with a wait set. All
// owner and list work happens under the global lock, never waiting while
// holding it; each waiter waits on an event of its own.
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "system/s_critical_section.h"
#include "system/s_synchronism.h"

namespace Kavren {

using MSystem::SCriticalSection;

namespace {

// Unlinks the node (under the global lock) and signals it.
void Wake(KSObject::Monitor* node) {
  node->next = nullptr;
  node->SetSignal();
}

}  // namespace

void KSObject::AddWaiter(Monitor* node) {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  node->next = m_pWaiters;
  m_pWaiters = node;
}

void KSObject::RemoveWaiter(Monitor* node) {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (Monitor** link = &m_pWaiters; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      Wake(node);
      return;
    }
  }
}

void KSObject::NotifyOne() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (Monitor** link = &m_pWaiters; *link; link = &(*link)->next) {
    if ((*link)->kind == 1) {
      Monitor* node = *link;
      *link = node->next;
      Wake(node);
      return;
    }
  }
}

void KSObject::WakeWaiters(int32_t kind) {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  Monitor** link = &m_pWaiters;
  while (*link) {
    Monitor* node = *link;
    if (node->kind == kind) {
      *link = node->next;
      Wake(node);
    } else {
      link = &node->next;
    }
  }
}

// Waits on the node: through the context when there is one, so that a
// stopped context ends the wait (2).
static int32_t WaitOnNode(KSObject::Monitor& node, KSContext* context, int64_t timeoutMs) {
  if (context) return context->WaitFor(&node, timeoutMs);
  return node.Wait(timeoutMs);
}

int32_t KSObject::Lock(LockOwnerRecord* record, KSContext* key) {
  for (;;) {
    Monitor node;
    {
      SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      if (!m_pLockOwner) {
        record->key = key;
        record->count = 1;
        m_pLockOwner = record;
        return 0;
      }
      if (m_pLockOwner->key == key) {
        ++m_pLockOwner->count;
        return 0;
      }
      if (node.Create(0) != 0) return 1;
      node.kind = 0;
      node.next = m_pWaiters;
      m_pWaiters = &node;
    }
    const int32_t result = WaitOnNode(node, key, -1);
    if (result != 0) {
      RemoveWaiter(&node);
      return result == 4 ? 4 : (result == 2 ? 2 : 1);
    }
    RemoveWaiter(&node);
  }
}

bool KSObject::Unlock(KSContext* key) {
  {
    SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (!m_pLockOwner || m_pLockOwner->key != key) return false;
    if (--m_pLockOwner->count > 0) return false;
    m_pLockOwner = nullptr;
  }
  WakeWaiters(0);
  return true;
}

int32_t KSObject::Wait(KSContext* context, int64_t timeoutMs) {
  LockOwnerRecord* saved = nullptr;
  Monitor node;
  {
    SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (!m_pLockOwner || m_pLockOwner->key != context) {
      if (context) context->ThrowException(u"オブジェクトモニタを所有していません", u"IllegalMonitorStateException");
      return 1;
    }
    if (timeoutMs < 0) {
      if (context) context->ThrowException(u"タイムアウト時間が負数です", u"IllegalArgumentException");
      return 1;
    }
    if (node.Create(0) != 0) return 1;
    saved = m_pLockOwner;
    m_pLockOwner = nullptr;
    // The lock is free for others while this context waits.
    Monitor** link = &m_pWaiters;
    while (*link) {
      Monitor* other = *link;
      if (other->kind == 0) {
        *link = other->next;
        Wake(other);
      } else {
        link = &other->next;
      }
    }
    node.kind = 1;
    node.next = m_pWaiters;
    m_pWaiters = &node;
  }
  const int32_t result = WaitOnNode(node, context, timeoutMs == 0 ? -1 : timeoutMs);
  RemoveWaiter(&node);
  // Re-entering waits on the plain event: a stopped context must not spin
  // here, and it still takes the lock back before it returns.
  for (;;) {
    Monitor entry;
    {
      SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      if (!m_pLockOwner) {
        m_pLockOwner = saved;
        break;
      }
      if (entry.Create(0) != 0) continue;
      entry.kind = 0;
      entry.next = m_pWaiters;
      m_pWaiters = &entry;
    }
    entry.Wait(-1);
    RemoveWaiter(&entry);
  }
  return result;
}

int32_t KSObject::GetLockCount(KSContext* key) {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_pLockOwner && m_pLockOwner->key == key ? m_pLockOwner->count : 0;
}

int32_t KSObject::CountWaitersForTest(int32_t kind) {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  int32_t n = 0;
  for (Monitor* node = m_pWaiters; node; node = node->next) n += node->kind == kind ? 1 : 0;
  return n;
}

}  // namespace Kavren
