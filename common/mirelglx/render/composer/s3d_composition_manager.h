// MirelGL::S3DCompositionManager: the factory and shared context of the
// composers of an application.
//
// Only the composer cache's two operations that import entries use stand
// here so far; the keyword registries, the script machines and the
// plug-ins join this body when the manager is built. The base caches
// nothing: it gives no composer and finds none to release.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_file_interface.h"

namespace MirelGL {

class S3DCompositionManager : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DCompositionManager, MSystem::SObject)
 public:
  S3DCompositionManager() = default;
  S3DCompositionManager(const S3DCompositionManager&) = delete;
  S3DCompositionManager& operator=(const S3DCompositionManager&) = delete;
  ~S3DCompositionManager() override;

  // The cached composer of the document at path, with one use more for the
  // caller; file, when given, is the document already opened (the caller
  // keeps it). Null when it cannot be loaded.
  virtual S3DSceneComposer* LoadImportedComposer(const char16_t* path, MSystem::SFileInterface* file);
  // Gives one use back; 0 when the composer was in the cache, else 1.
  virtual int32_t ReleaseImportedComposer(S3DSceneComposer* composer);
};

}  // namespace MirelGL
