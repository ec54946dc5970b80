#include "legacy/e3d/e3d_texture_library.h"

ZGL_IMAGE_INFO* E3DTextureLibrary::FindTexture(const char16_t* name) const {
  const EWideString key(name);
  for (const E3DTextureLibrary* library = this; library; library = library->next) {
    int32_t at = library->FindFirst(key);
    if (at < 0) continue;
    const ZGLImage* image = library->GetElementAt(static_cast<uint32_t>(at))->m_pObject;
    if (image && image->GetInfo()) return image->GetInfo();
  }
  return nullptr;
}

int32_t E3DTextureLibrary::GetTextureName(EWideString& name, const ZGL_IMAGE_INFO* record) const {
  if (!record) return 1;
  for (const E3DTextureLibrary* library = this; library; library = library->next) {
    for (uint32_t i = 0; i < library->GetCount(); ++i) {
      const Element* element = library->GetElementAt(i);
      if (element->m_pObject && element->m_pObject->GetInfo() == record) {
        name = element->GetTag();
        return 0;
      }
    }
  }
  return 1;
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
  for (const E3DSurfaceLibrary* library = this; library; library = library->next) {
    int32_t at = library->FindFirst(key);
    if (at >= 0) return library->GetElementAt(static_cast<uint32_t>(at))->m_pObject;
  }
  return nullptr;
}

int32_t E3DSurfaceLibrary::GetSurfaceName(EWideString& name, const E3D_SURFACE_ATTRIBUTE* attribute) const {
  for (const E3DSurfaceLibrary* library = this; library; library = library->next) {
    for (uint32_t i = 0; i < library->GetCount(); ++i) {
      const Element* element = library->GetElementAt(i);
      if (element->m_pObject == attribute) {
        name = element->GetTag();
        return 0;
      }
    }
  }
  return 1;
}

void E3DSurfaceLibrary::InsertSurface(const char16_t* name, E3DSurfaceBlock* attribute) {
  InsertAfterEqual(EWideString(name), attribute);
}
