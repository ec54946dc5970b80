// The receiver form of the sprite classes that are reached through their
// sprite part (a class with a second ZSLObject base, such as the window
// sprite, which the reference's plain cast cannot name): the receiver
// resolves as a sprite, then as the class through its FromSprite.
#pragma once
#include <utility>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

struct ReceiveSprite {
  // NullPointerException (and nothing else) for a receiver that is no
  // sprite or a sprite of another class; the result keeps the reference
  // share for the call.
  template <class T>
  static Resolved<T> Open(LNativeArguments& arguments) {
    Resolved<MirelGL::MGLSprite> sprite = ResolveThis<MirelGL::MGLSprite>(arguments);
    Resolved<T> resolved;
    if (!sprite) return resolved;
    resolved.object = T::FromSprite(sprite.object);
    if (!resolved.object) {
      ThrowNull(*arguments.m_context);
      return resolved;
    }
    resolved.reference = std::move(sprite.reference);
    return resolved;
  }
};

}  // namespace Vantor::Binding
