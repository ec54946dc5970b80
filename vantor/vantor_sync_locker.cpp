/*
 * Ties a monitor to an object's lifetime: construction tries the lock once, TryAcquire can wait
 * for it later, and destruction undoes whichever state was reached.
 */
#include "vantor/vantor_sync_locker.h"

#include "vantor/vantor_context.h"

namespace Vantor {

LSyncLockerObj::LSyncLockerObj(LClass* objectClass, LObject* object, LContext* context)
    : LObject(objectClass), m_object(object), m_context(context) {
  if (object) m_acquired = object->TryLock(m_owner, context);
}

LSyncLockerObj::~LSyncLockerObj() {
  if (LObject* object = m_object.Ptr()) {
    if (m_acquired) {
      object->Unlock(m_context);
    } else if (m_context) {
      std::lock_guard<std::mutex> lock(s_mutex);
      auto* entry = static_cast<LWaitingEntry*>(m_context->m_pWaitNode.get());
      if (entry && entry->m_object == object) {
        // Unlinked before the reset, which may free the entry that the raw pointer still names.
        object->RemoveEntry(entry);
        m_context->m_pWaitNode.reset();
      }
    }
  }
  m_object.Reset();
}

bool LSyncLockerObj::TryAcquire(int64_t timeoutMs) {
  // A repeated call must not lock again, since the destructor unlocks only once.
  if (m_acquired) return true;
  if (!m_object) return false;
  m_acquired = m_object->Lock(m_owner, m_context, timeoutMs);
  return m_acquired;
}

}  // namespace Vantor
