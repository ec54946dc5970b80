// The receiver of a binding whose engine class is a composition space (a
// space serializer, a composition): resolved through its scene space part,
// as spaces and compositions are handed to scripts, then narrowed by the
// language's cast. A space of another kind (a scene's root, a model's bone
// space) is no receiver.
#pragma once
#include <utility>

#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

struct ReceiveSpace {
  // NullPointerException (and nothing else) for a receiver that is no
  // space or a space of another class; the result keeps the reference
  // share for the call.
  template <class T>
  static Resolved<T> Open(LNativeArguments& arguments) {
    Resolved<MirelGL::S3DScene::Space> space = ResolveThis<MirelGL::S3DScene::Space>(arguments);
    Resolved<T> resolved;
    if (!space) return resolved;
    resolved.object = dynamic_cast<T*>(space.object);
    if (!resolved.object) {
      ThrowNull(*arguments.m_context);
      return resolved;
    }
    resolved.reference = std::move(space.reference);
    return resolved;
  }
};

}  // namespace Vantor::Binding
