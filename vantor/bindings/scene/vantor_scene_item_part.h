// The receiver of a binding whose engine class is a composition item with
// two object bases (a scene item part and a composition serializer part):
// resolved through its composition item part, as the item bindings resolve
// every item, then narrowed. An item of another kind is no receiver.
#pragma once
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

template <class T>
struct ThisItem {
  Resolved<MirelGL::S3DSceneComposer::ItemSerializer> resolved;
  T* object = nullptr;
  explicit operator bool() const { return object != nullptr; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
};

// NullPointerException when there is no such receiver.
template <class T>
ThisItem<T> ResolveThisItem(LContext& context, LNativeArguments& arguments) {
  ThisItem<T> self{ResolveThis<MirelGL::S3DSceneComposer::ItemSerializer>(arguments)};
  if (!self.resolved) return self;
  self.object = dynamic_cast<T*>(self.resolved.object);
  if (!self.object) ThrowNull(context);
  return self;
}

// The receiver kind of the generated openings for such a class.
struct ReceiveItem {
  template <class T>
  static ThisItem<T> Open(LNativeArguments& arguments) {
    return ResolveThisItem<T>(*arguments.m_context, arguments);
  }
};

// The plain "<init>" for such a class: a new T held through its
// composition item part.
template <class T>
void ConstructThisItem(LNativeArguments& arguments) {
  T* object = new T;
  auto* holder =
      object ? new MSystem::SSmartObject(static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(object)) : nullptr;
  if (!holder) delete object;
  AttachThis(arguments, holder);
}

}  // namespace Vantor::Binding
