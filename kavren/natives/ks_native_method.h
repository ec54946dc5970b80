// One opening for every native method of a wrapper class: the method's
// table row names the receiver it checks, the lock it holds and the body
// it calls, so each class shows its rule in one place:
//   {u"getName", u"String", u"", KSMethod<LayerThis, KSNoLock, GetName>, 0}
// The opening takes the lock (before the receiver is looked up, so a lock
// that guards the receiver's engine object covers the look-up too), checks
// `this` (a failed check answers the receiver's refusal), reads the
// arguments and calls the body with a receiver that is never null. Only
// plain function templates and small structs: cheap to instantiate.
#pragma once
#include <cstdint>

#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

// The native signature, for constructors, static functions and members
// whose opening is their own.
#define KS_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)

// ---------------------------------------------------------------------------
// Receivers: a Type, Check(context, self) giving the engine object of
// `this` (null after raising the class's text), and Refused(context), what
// the method answers then (no value for every class but a few that answer
// false without raising).

// A wrapper of T, failing with the class's wrapper texts.
template <class T, const KSWrapperReceiver& Text>
struct KSWrapperThis {
  using Type = T;
  static T* Check(KSContext* context, KSObject* self) { return CheckWrapperThisAs<T>(context, self, Text); }
  static KSObject* Refused(KSContext*) { return nullptr; }
};

// A receiver found by the class's own function (a cast through another
// interface, a text of its own).
template <class T, T* (*Find)(KSContext*, KSObject*)>
struct KSThisBy {
  using Type = T;
  static T* Check(KSContext* context, KSObject* self) { return Find(context, self); }
  static KSObject* Refused(KSContext*) { return nullptr; }
};

// ---------------------------------------------------------------------------
// Lock policies: made from the call's `this` before the receiver check and
// held until the body returns.

// No lock of the method's own: the engine object locks itself, or the
// class's calls are run one at a time by the dispatcher (serialised
// classes, see ks_native_classes.cpp).
struct KSNoLock {
  KSNoLock(KSContext*, KSObject*) {}
};

// ---------------------------------------------------------------------------
// The opening

template <class Receiver>
using KSMethodBody = KSObject* (*)(KSContext*, KSObject*, typename Receiver::Type*, KSContext::SArgList&);

template <class Receiver, class Lock, KSMethodBody<Receiver> Body>
KSObject* KSMethod(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  Lock lock(context, self);
  typename Receiver::Type* receiver = Receiver::Check(context, self);
  if (!receiver) return Receiver::Refused(context);
  KSContext::SArgList args(arguments, static_cast<uint32_t>(count));
  return Body(context, self, receiver, args);
}

// The body of a method opened by KSMethod: `context`, `self`, the checked
// receiver as `var` (never null) and `args`.
#define KS_METHOD_BODY(Name, Receiver, var)                                                    \
  KSObject* Name([[maybe_unused]] KSContext* context, [[maybe_unused]] KSObject* self,          \
                 [[maybe_unused]] typename Receiver::Type* var, [[maybe_unused]] KSContext::SArgList& args)

}  // namespace Kavren
