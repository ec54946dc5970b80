// MirelGL::S3DSceneComposer::DGLSubManager: the module manager of a scene
// composer's resource store.
//
// Module files open relative to the composition first (the composer's
// asset file opening), then as any manager opens them. Look-ups and
// releases fall back to linked managers in list order; a linked
// sub-manager looks up and releases through its own links in turn. The list may change
// while another thread walks it with the lock released: every walk keeps a
// cursor (the index of the next entry) in the list of live cursors, and a
// removal moves the cursors behind the removed entry back by one, so no
// entry is skipped or visited twice. The lock is never held while a linked
// manager is called. Links may form cycles: a manager whose walk is already
// running on the thread is passed over.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_module_manager.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

class S3DSceneComposer::DGLSubManager : public DravinGL::DGLModuleManager {
  ZSL_DECLARE_CLASS(DGLSubManager, DravinGL::DGLModuleManager)
 public:
  DGLSubManager() = default;
  ~DGLSubManager() override;

  DravinGL::DGLModule* FindModule(const char16_t* name) override;
  int32_t ReleaseModule(DravinGL::DGLModule* module) override;
  MSystem::SFileInterface* OpenModuleFile(const char16_t* name) override;

  void SetComposer(S3DSceneComposer* composer) { m_pComposer = composer; }
  // The composer set, else the one of the store the manager belongs to.
  S3DSceneComposer* GetComposer() const;
  void SetAssets(ResourceAssets* assets) { m_pAssets = assets; }

  // The manager holding module: this one, else the linked one (through
  // linked sub-managers too) that releases it; null when none holds it.
  DravinGL::DGLModuleManager* FindHolder(const DravinGL::DGLModule* module);

  void AddLinkedManager(MSystem::SObject* object);
  void RemoveLinkedManager(DravinGL::DGLModuleManager* manager);
  uint32_t GetLinkedManagerCount();

  // Sets the resource store's hooks, so that every store makes one of
  // these as its module manager (called at the layer's start-up).
  static void InstallStoreHooks();

 private:
  struct Cursor {
    uint32_t next;
  };
  // Walks the linked managers: visit answers true to stop; the lock is
  // released around each call.
  template <class Visit>
  void WalkLinked(Visit visit);

  S3DSceneComposer* m_pComposer = nullptr;
  ResourceAssets* m_pAssets = nullptr;
  MSystem::SObjectArray<MSystem::SSyncReference> m_linked;
  MSystem::SPointerArray<Cursor> m_cursors;
};

}  // namespace MirelGL
