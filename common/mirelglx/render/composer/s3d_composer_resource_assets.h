// MirelGL::S3DSceneComposer::ResourceAssets: the composer's asset store, a
// name-sorted table of owned resource containers.
//
// So far the table, its look-ups and the replacement of a container's
// object stand here; the typed getters, imports, the embedded libraries and
// the notifications' effects join this body as the store is built. The
// notifications are virtual and do nothing in the base.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "system/s_str_sort_object_array.h"

namespace MirelGL {

class S3DSceneComposer::ResourceAssets : public MSystem::SObject {
  ZSL_DECLARE_CLASS(ResourceAssets, MSystem::SObject)
 public:
  ResourceAssets() = default;
  ResourceAssets(const ResourceAssets&) = delete;
  ResourceAssets& operator=(const ResourceAssets&) = delete;
  ~ResourceAssets() override;

  // Takes container (replacing, and deleting, an entry of that name) and
  // tells OnResourceAdded; false for a null name or container (deleted).
  bool AddResource(const char16_t* name, ResourceContainer* container);
  ResourceContainer* FindResource(const char16_t* name) const;
  uint32_t GetResourceCount() const { return m_entries.GetLength(); }
  const MSystem::SString& GetResourceNameAt(uint32_t i) const { return m_entries.GetTagAt(i); }
  ResourceContainer* GetResourceAt(uint32_t i) const { return m_entries.GetValueAt(i); }
  // The name of an own entry holding container, or null.
  const MSystem::SString* FindNameOfContainer(const ResourceContainer* container) const;

  // 1 when no own entry holds container (nothing changes, object is not
  // taken); else OnResourceRemoved(name, old object), a new holder owning
  // object, OnResourceAdded(name, object), 0.
  virtual int32_t ReplaceResourceObject(ResourceContainer* container, ZSLObject* object);

  // Points container at a new holder owning object (null: no holder); the
  // old holder dies with its last reference.
  static void ReplaceHeldObject(ResourceContainer& container, ZSLObject* object);

 protected:
  virtual void OnResourceAdded(const char16_t* name, ZSLObject* object);
  virtual void OnResourceRemoved(const char16_t* name, ZSLObject* object);

 private:
  MSystem::SStrSortObjectArray<ResourceContainer> m_entries;
};

}  // namespace MirelGL
