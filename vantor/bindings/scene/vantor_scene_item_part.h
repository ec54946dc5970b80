// The receiver of a binding whose engine class has two object bases (a
// scene item part and a composition serializer part): resolved through the
// scene item part, which the class's cast answers with, then narrowed to
// the serializer. A part of another kind is no receiver.
#pragma once
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

template <class Part, class T>
struct ThisPart {
  Resolved<Part> resolved;
  T* object = nullptr;
  explicit operator bool() const { return object != nullptr; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
};

// NullPointerException when there is no such receiver.
template <class Part, class T>
ThisPart<Part, T> ResolveThisPart(LContext& context, LNativeArguments& arguments) {
  ThisPart<Part, T> self{ResolveThis<Part>(arguments)};
  if (!self.resolved) return self;
  self.object = dynamic_cast<T*>(self.resolved.object);
  if (!self.object) ThrowNull(context);
  return self;
}

// The plain "<init>" for such a class: a new T held through its Part.
template <class Part, class T>
void ConstructThisPart(LNativeArguments& arguments) {
  T* object = new T;
  auto* holder = object ? new MSystem::SSmartObject(static_cast<Part*>(object)) : nullptr;
  if (!holder) delete object;
  AttachThis(arguments, holder);
}

}  // namespace Vantor::Binding
