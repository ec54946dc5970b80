// The object a synchronized block keeps on the stack's owned-reference
// chain: it holds the monitor of its object for its context, so leaving the
// block by any way (its end, a return, an exception) gives the monitor up.
#pragma once
#include <cstdint>

#include "vantor/vantor_monitor.h"

namespace Vantor {

class LSyncLockerObj : public LObject {
 public:
  // Takes over the reference to object and tries its monitor for context;
  // when another context holds it, context's pending entry waits there.
  LSyncLockerObj(LClass* objectClass, LObject* object, LContext* context);
  // Unlocks the monitor when acquired, else drops the pending entry; then
  // lets the object go.
  ~LSyncLockerObj() override;
  LSyncLockerObj(const LSyncLockerObj&) = delete;

  // Takes the monitor, waiting at most timeoutMs (0: not at all, negative:
  // until free); true once held.
  bool TryAcquire(int64_t timeoutMs);
  bool IsAcquired() const { return m_acquired; }

  LMonitorOwner m_owner;
  LPtr<LObject> m_object;
  LContext* m_context;
  bool m_acquired = false;
};

}  // namespace Vantor
