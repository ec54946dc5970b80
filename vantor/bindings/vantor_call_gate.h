// The call lock of one engine object for the Vantor bindings: the engine's
// own per-object call gate (MSystem::SObjectCallGate), the one the Kavren
// natives take too, so calls from the two script layers on one engine
// object take turns. Keyed by the engine object itself (KeyOf); Also takes
// a second object's gate with back-off; the gates are recursive per thread.
#pragma once
#include "system/s_object.h"
#include "system/s_object_call_gate.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using CallGate = MSystem::SObjectCallGate;

// Raised in place of a call whose gate was refused: waiting for it would
// never end (the object's call waits, through other threads, for this
// thread's outer call).
inline void ThrowWaitRing(LContext& context) {
  context.ThrowException(u"the object is held by a call that waits for this thread's call", u"Exception");
}

// The call gate of a resolved receiver, keyed by the engine object its
// reference stands for (so a script-made holder and a handed-out object
// for one engine object share it): a generated opening's "gate" lock.
class ObjectCallGate : public CallGate {
 public:
  template <class T>
  explicit ObjectCallGate(const Resolved<T>& self)
      : CallGate(self.reference ? KeyOf(self.reference->GetTarget()) : static_cast<const void*>(self.object)) {}
};

}  // namespace Vantor::Binding
