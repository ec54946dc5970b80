#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ResourceAssets, "MirelGL::S3DSceneComposer::ResourceAssets")

using Assets = S3DSceneComposer::ResourceAssets;
using Container = S3DSceneComposer::ResourceContainer;

Assets::~ResourceAssets() = default;

bool Assets::AddResource(const char16_t* name, ResourceContainer* container) {
  if (!name || !container) {
    delete container;
    return false;
  }
  m_entries.SetAt(name, container);
  OnResourceAdded(name, container->GetObject());
  return true;
}

Container* Assets::FindResource(const char16_t* name) const { return name ? m_entries.Find(name) : nullptr; }

const MSystem::SString* Assets::FindNameOfContainer(const ResourceContainer* container) const {
  if (!container) return nullptr;
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (m_entries.GetValueAt(i) == container) return &m_entries.GetTagAt(i);
  return nullptr;
}

void Assets::ReplaceHeldObject(ResourceContainer& container, ZSLObject* object) {
  container.SetReference(object ? new MSystem::SSmartObject(object) : nullptr);
}

int32_t Assets::ReplaceResourceObject(ResourceContainer* container, ZSLObject* object) {
  const MSystem::SString* found = FindNameOfContainer(container);
  if (!found) return 1;
  const MSystem::SString name(*found);  // the notifications may rename
  OnResourceRemoved(name.GetString(), container->GetObject());
  ReplaceHeldObject(*container, object);
  OnResourceAdded(name.GetString(), object);
  return 0;
}

void Assets::OnResourceAdded(const char16_t*, ZSLObject*) {}
void Assets::OnResourceRemoved(const char16_t*, ZSLObject*) {}

}  // namespace MirelGL
