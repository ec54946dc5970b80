// The static registrars of this library: the object factory's creators of
// the classes made by name (one line per class, added when the class is
// built) and the node that hands every new composition manager this
// library's keyword rows. The anchor below is named undefined on every
// link that uses the library (its CMake file), so this file, and with it
// each class and the keyword rows, is in every program even when nothing
// names them. Everything here runs before main and is not changed
// afterwards.
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composition/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/s3d_cube_environment_map.h"
#include "common/mirelglx/render/composition/s3d_delay_light_item.h"
#include "common/mirelglx/render/composition/s3d_effector_items.h"
#include "common/mirelglx/render/composition/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/s3d_ssgi_item.h"
#include "common/mirelglx/render/composition/s3d_texture3d_builder_proc.h"

namespace MirelGL {

MGLX_REGISTER_PROCEDURE_CREATOR(S3DResourceAtlasTextureProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DRsrc3DTextureBuilderProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DRsrcImagePerlinProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DRsrcImageRepeaterProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DRsrcImageNormalInverseProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DRsrcImageBumpNormalProc)
MGLX_REGISTER_PROCEDURE_CREATOR(S3DResourceCompositionBakerProc)
MGL_REGISTER_OBJECT_CREATOR(S3DCubeEnvironmentMapSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DDelayLightSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DSSGlobalIlluminationSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DGlowEffectSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DDepthOfFieldEffectSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DCurtainEffectSerializer)

namespace {

S3DCompositionManager::KeywordRegistrar s_keywordRegistrar = {&S3DRegisterCompositionKeywords, nullptr};
[[maybe_unused]] const bool s_keywordsRegistered =
    (S3DCompositionManager::AddKeywordRegistrar(s_keywordRegistrar), true);

}  // namespace

}  // namespace MirelGL

extern "C" void mglxCompositionObjectRegistrars() {}
