// The composition manager's base: the composer cache's hooks.
#include "common/mirelglx/render/composer/s3d_composition_manager.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DCompositionManager, "MirelGL::S3DCompositionManager")

S3DCompositionManager::~S3DCompositionManager() = default;

S3DSceneComposer* S3DCompositionManager::LoadImportedComposer(const char16_t*, MSystem::SFileInterface*) {
  return nullptr;
}

int32_t S3DCompositionManager::ReleaseImportedComposer(S3DSceneComposer*) { return 1; }

}  // namespace MirelGL
