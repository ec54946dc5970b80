// What the generated openings (openings/quillon4_<Class>.h, made by
// tools/gen_vantor_bindings.py from an "opening" line of the binding
// description) are built from. An opening, per method:
//  1. takes its lock (the class's policy or the method's own): none,
//     MirelGL::S3DSceneCallHold for the scene objects (before step 2), or
//     MirelGL::MGLSprite::SyncLock, the receiver sprite's sync lock (once
//     step 2 resolved it);
//  2. resolves `this` through its receiver kind (NullPointerException and
//     nothing else when there is none); under the receiver's call gate,
//     checks again that the receiver lives once the gate is held;
//  3. reads the arguments by their declared types: int, long, double,
//     boolean, String, a Quillon4 class (its engine object or null) and a
//     Pointer of its declared size (a missing or short one raises
//     NullPointerException before the body runs);
//  4. calls the typed body and returns a long, double or boolean result;
//     other results the body returns through the context.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

// The receiver as the engine class its reference targets.
struct ReceiveThis {
  template <class T>
  static Resolved<T> Open(LNativeArguments& arguments) {
    return ResolveThis<T>(arguments);
  }
};

// After a wait for the receiver's call gate: true while the engine object
// its reference stands for lives; else (it died while the gate was
// awaited) NullPointerException and false.
template <class T>
bool ReceiverLives(LContext& context, const Resolved<T>& self) {
  if (!self.reference || self.reference->GetTarget()) return true;
  ThrowNull(context);
  return false;
}

// A script boolean: its word's low byte (the machine stores a boolean in
// one byte; the bytes above it are not the value's).
inline bool NextBoolean(LNativeArguments& arguments) { return uint8_t(arguments.NextInt32()) != 0; }

}  // namespace Vantor::Binding
