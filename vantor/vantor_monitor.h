// Object monitors: the owner record a holder provides, the waiting entries
// linked into an object's list, and the record of one script wait, carried
// out by polls from the waiting context's own run so that no interpreter
// structure is blocked between them.
//
// Every entry is woken through its own condition, and only after its
// signalled flag was set: waiters take the flag, never the end of a
// condition wait, as the sign that they were woken.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"

namespace Vantor {

struct LMonitorOwner {
  LContext* holder = nullptr;
  int32_t count = 0;
};

class LWaitingEntry : public Object {
 public:
  enum Kind : int32_t { kindLock = 0, kindNotification = 1 };
  explicit LWaitingEntry(int32_t kind) : m_kind(kind) {}

  int32_t m_kind;
  LWaitingEntry* m_next = nullptr;
  // The object whose list holds the entry; null when it is in none.
  LObject* m_object = nullptr;
  std::condition_variable m_condition;
  bool m_signalled = false;
};

// One script wait on an object's monitor: first for a notification (or the
// time-out), then for the monitor, which it takes back with the owner
// record and count the waiter had. The record holds s_mutex only while it
// is made, polled or destroyed.
class LAwaitingNotification : public LTimeoutRemaining {
 public:
  // Gives the monitor of object up on behalf of context and links the
  // notification entry. Null after raising IllegalMonitorStateException
  // when context does not hold the monitor (or without memory).
  static std::shared_ptr<LAwaitingNotification> Make(LObject* object, LContext* context, int64_t timeoutMs);
  // Removes the entry still linked, then lets the object go.
  ~LAwaitingNotification() override;

  // One poll, waiting at most limit milliseconds (negative: no limit);
  // true once the wait is over and the monitor is held again.
  bool Poll(int64_t limit);

  LPtr<LObject> m_object;
  LMonitorOwner* m_savedOwner = nullptr;
  bool m_waitingForNotification = true;
  bool m_notified = false;
  LWaitingEntry m_notificationEntry{LWaitingEntry::kindNotification};
  LWaitingEntry m_lockEntry{LWaitingEntry::kindLock};

 private:
  LAwaitingNotification(LObject* object, LMonitorOwner* owner, int64_t timeoutMs);
};

// Unlinks the context's pending lock entry from the list it is in and
// frees it; a dying context calls it so that no list keeps freed entries.
void DropPendingWaitEntry(LContext* context);

}  // namespace Vantor
