// The parent and referenced-library calls the material, texture and pose
// library bindings share, for a library class L whose script class is at
// the path given. Every call resolves `this` as an L first and does nothing
// more without one. An index outside the reference list (a negative one
// too: indices compare unsigned) reads null and detaches nothing; a missing
// required argument throws NullPointerException and changes nothing.
#pragma once

#include <cstdint>

#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding::LibraryLinks {

// Runs call(arguments, library) when `this` is an L.
template <class L, class Call>
void WithThis(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto library = ResolveThis<L>(arguments);
  if (library) call(arguments, *library);
}

// A required argument of class T: NullPointerException when missing.
template <class T>
Resolved<T> Required(LContext& context, LNativeArguments& arguments) {
  Resolved<T> resolved = ResolveArg<T>(arguments);
  if (!resolved) ThrowNull(context);
  return resolved;
}

template <class L>
bool InsideReferences(int32_t index, const L& library) {
  return uint32_t(index) < uint32_t(library.GetReferenceLibraryCount());
}

// A missing parent clears it.
template <class L>
void SetParent(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments& arguments, L& library) {
    auto parent = ResolveArg<L>(arguments);
    library.SetParentLibrary(parent.object);
  });
}

template <class L>
void GetParent(LContext& context, const char16_t* path) {
  WithThis<L>(context, [&](LNativeArguments&, L& library) { ReturnEngineObject(context, path, library.GetParentLibrary()); });
}

template <class L>
void AddReference(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments& arguments, L& library) {
    auto other = Required<L>(context, arguments);
    if (other) ReturnInteger(context, library.AddReferenceLibrary(other.object));
  });
}

template <class L>
void GetReferenceCount(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments&, L& library) { ReturnInteger(context, library.GetReferenceLibraryCount()); });
}

template <class L>
void GetReferenceAt(LContext& context, const char16_t* path) {
  WithThis<L>(context, [&](LNativeArguments& arguments, L& library) {
    const int32_t index = arguments.NextInt32();
    ReturnEngineObject(context, path, InsideReferences(index, library) ? library.GetReferenceLibraryAt(index) : nullptr);
  });
}

template <class L>
void DetachReferenceAt(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments& arguments, L& library) {
    const int32_t index = arguments.NextInt32();
    if (InsideReferences(index, library)) library.DetachReferenceLibraryAt(index);
  });
}

template <class L>
void DetachReferenceOf(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments& arguments, L& library) {
    auto other = Required<L>(context, arguments);
    if (other) library.DetachReferenceLibraryOf(other.object);
  });
}

template <class L>
void DetachAllReferences(LContext& context) {
  WithThis<L>(context, [&](LNativeArguments&, L& library) { library.DetachAllReferenceLibraries(); });
}

}  // namespace Vantor::Binding::LibraryLinks
