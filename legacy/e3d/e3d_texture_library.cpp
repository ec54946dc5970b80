#include "legacy/e3d/e3d_texture_library.h"

namespace {

// Calls visit on this library and those after it along the chain until
// visit answers true (then true). A chain that loops back on itself ends
// once the loop has been walked: a second pointer steps every other time
// and the walker meets it only inside a loop, after every library of the
// chain has been visited at least once.
template <class Library, class Visit>
bool WalkChain(const Library* first, Visit visit) {
  const Library* slow = first;
  bool stepSlow = false;
  for (const Library* library = first; library; library = library->next) {
    if (visit(library)) return true;
    if (stepSlow) slow = slow->next;
    stepSlow = !stepSlow;
    if (library->next == slow) return false;
  }
  return false;
}

}  // namespace

ZGL_IMAGE_INFO* E3DTextureLibrary::FindTexture(const char16_t* name) const {
  const EWideString key(name);
  ZGL_IMAGE_INFO* found = nullptr;
  WalkChain(this, [&](const E3DTextureLibrary* library) {
    int32_t at = library->FindFirst(key);
    if (at < 0) return false;
    const ZGLImage* image = library->GetElementAt(static_cast<uint32_t>(at))->m_pObject;
    if (image && image->GetInfo()) found = image->GetInfo();
    return found != nullptr;
  });
  return found;
}

int32_t E3DTextureLibrary::GetTextureName(EWideString& name, const ZGL_IMAGE_INFO* record) const {
  if (!record) return 1;
  const bool found = WalkChain(this, [&](const E3DTextureLibrary* library) {
    for (uint32_t i = 0; i < library->GetCount(); ++i) {
      const Element* element = library->GetElementAt(i);
      if (element->m_pObject && element->m_pObject->GetInfo() == record) {
        name = element->GetTag();
        return true;
      }
    }
    return false;
  });
  return found ? 0 : 1;
}

void E3DTextureLibrary::SetTexture(const char16_t* name, ZGLImage* image) {
  const EWideString key(name);
  int32_t at = FindFirst(key);
  if (at < 0) {
    InsertAfterEqual(key, image);
    return;
  }
  Element* element = GetElementAt(static_cast<uint32_t>(at));
  if (element->m_pObject != image) delete element->m_pObject;
  element->m_pObject = image;
}

void E3DTextureLibrary::InsertTexture(const char16_t* name, ZGLImage* image) {
  InsertAfterEqual(EWideString(name), image);
}

E3D_SURFACE_ATTRIBUTE* E3DSurfaceLibrary::FindSurface(const char16_t* name) const {
  const EWideString key(name);
  E3D_SURFACE_ATTRIBUTE* found = nullptr;
  WalkChain(this, [&](const E3DSurfaceLibrary* library) {
    int32_t at = library->FindFirst(key);
    if (at >= 0) found = library->GetElementAt(static_cast<uint32_t>(at))->m_pObject;
    return at >= 0;
  });
  return found;
}

int32_t E3DSurfaceLibrary::GetSurfaceName(EWideString& name, const E3D_SURFACE_ATTRIBUTE* attribute) const {
  const bool found = WalkChain(this, [&](const E3DSurfaceLibrary* library) {
    for (uint32_t i = 0; i < library->GetCount(); ++i) {
      const Element* element = library->GetElementAt(i);
      if (element->m_pObject == attribute) {
        name = element->GetTag();
        return true;
      }
    }
    return false;
  });
  return found ? 0 : 1;
}

void E3DSurfaceLibrary::InsertSurface(const char16_t* name, E3DSurfaceBlock* attribute) {
  InsertAfterEqual(EWideString(name), attribute);
}
