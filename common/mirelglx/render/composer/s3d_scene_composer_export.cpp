// The composer's archive export: the document and its asset files in one
// Kolmo archive. Until it is built an export writes nothing and fails.
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

int32_t S3DSceneComposer::ExportComposeArchive(const char16_t*) { return 1; }

}  // namespace MirelGL
