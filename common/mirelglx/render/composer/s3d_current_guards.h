// Scope guards of the two per-thread values of the scene layer: the
// current composition manager and the current scene composer (one pair
// of thread_local values in the process, kept by the manager's and the
// composer's sources). A guard saves the thread's value, stores its own,
// and writes the saved one back when it ends, also when an exception
// leaves the scope; guards nest.
#pragma once

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

class CurrentManagerGuard {
 public:
  explicit CurrentManagerGuard(S3DCompositionManager* manager)
      : m_saved(S3DCompositionManager::ExchangeCurrentManager(manager)) {}
  ~CurrentManagerGuard() { S3DCompositionManager::ExchangeCurrentManager(m_saved); }
  CurrentManagerGuard(const CurrentManagerGuard&) = delete;
  CurrentManagerGuard& operator=(const CurrentManagerGuard&) = delete;

 private:
  S3DCompositionManager* m_saved;
};

class CurrentComposerGuard {
 public:
  explicit CurrentComposerGuard(S3DSceneComposer* composer)
      : m_saved(S3DSceneComposer::ExchangeCurrentComposer(composer)) {}
  ~CurrentComposerGuard() { S3DSceneComposer::ExchangeCurrentComposer(m_saved); }
  CurrentComposerGuard(const CurrentComposerGuard&) = delete;
  CurrentComposerGuard& operator=(const CurrentComposerGuard&) = delete;

 private:
  S3DSceneComposer* m_saved;
};

}  // namespace MirelGL
