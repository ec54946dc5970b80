// MirelGL::S3DSceneComposer: the members the item elements use so far
// (s3d_scene_composer.h).
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

S3DSceneComposer::S3DSceneComposer() = default;
S3DSceneComposer::~S3DSceneComposer() = default;

S3DSceneComposer::ItemSerializer* S3DSceneComposer::CreateItem(const char16_t*) { return nullptr; }
S3DSceneComposer::Controller* S3DSceneComposer::CreateController(const char16_t*) { return nullptr; }
void S3DSceneComposer::OutputError(const char16_t*, const char16_t*, int32_t, const char16_t*) {}

MSystem::SFileInterface* S3DSceneComposer::OpenAssetFile(const char16_t*) { return nullptr; }
S3DSceneComposer::ResourceAssets* S3DSceneComposer::GetAssets() { return nullptr; }

}  // namespace MirelGL
