// The parent and referenced-library bodies the material, texture and pose
// library bindings share, for a library class L whose script class is at
// the path given. The generated openings resolve `this` as an L and read
// the arguments (a required library is declared nonnull there, so a
// missing one raises NullPointerException before the body). An index
// outside the reference list (a negative one too: indices compare
// unsigned) reads null and detaches nothing.
#pragma once

#include <cstdint>

#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding::LibraryLinks {

template <class L>
bool InsideReferences(int32_t index, const L& library) {
  return uint32_t(index) < uint32_t(library.GetReferenceLibraryCount());
}

// A missing parent clears it.
template <class L>
void SetParent(L& library, L* parent) {
  library.SetParentLibrary(parent);
}

template <class L>
void GetParent(LContext& context, L& library, const char16_t* path) {
  ReturnEngineObject(context, path, library.GetParentLibrary());
}

template <class L>
int64_t AddReference(L& library, L& other) {
  return library.AddReferenceLibrary(&other);
}

template <class L>
int64_t GetReferenceCount(L& library) {
  return library.GetReferenceLibraryCount();
}

template <class L>
void GetReferenceAt(LContext& context, L& library, int32_t index, const char16_t* path) {
  ReturnEngineObject(context, path, InsideReferences(index, library) ? library.GetReferenceLibraryAt(index) : nullptr);
}

template <class L>
void DetachReferenceAt(L& library, int32_t index) {
  if (InsideReferences(index, library)) library.DetachReferenceLibraryAt(index);
}

template <class L>
void DetachReferenceOf(L& library, L& other) {
  library.DetachReferenceLibraryOf(&other);
}

}  // namespace Vantor::Binding::LibraryLinks
