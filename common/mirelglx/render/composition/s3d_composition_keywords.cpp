// The keyword rows of the composition classes. Each class adds its
// header and fills its row's class when it is built.
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"

#include <iterator>

#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/items/s3d_billboard_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_lens_flare_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_string_billboard_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/composition/controllers/s3d_composition_player_controller.h"
#include "common/mirelglx/render/composition/effects/s3d_cube_environment_map.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composition/effects/s3d_delay_light_item.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/models/s3d_inertial_poser.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_partial_render_controller.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/models/s3d_pose_controllers.h"
#include "common/mirelglx/render/composition/controllers/s3d_quick_visible_controller.h"
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "common/mirelglx/render/composition/camera/s3d_space_reference_controller.h"
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"

namespace MirelGL {

namespace {

using Kind = S3DCompositionManager::KeywordKind;

// Ties the keywords of procedures, items and controllers to their runtime classes and enters them
// into a composition manager. The rows form one constant table: S3DGetCompositionKeywordRows lends
// it out for reading, and S3DRegisterCompositionKeywords walks it from top to bottom, sending each
// row that has a class to the manager's table for its kind. A new class needs a header and a row
// here, while the functions stay as they are. The kind has to be chosen with care, since rows of
// all kinds have the same type and the compiler cannot notice a controller listed as an item.
const S3DCompositionKeywordRow kRows[] = {
    // Resource procedures.
    {Kind::procedure, {u"bump_normal", &S3DRsrcImageBumpNormalProc::m_RuntimeClass}},
    {Kind::procedure, {u"image_inverser", &S3DRsrcImageNormalInverseProc::m_RuntimeClass}},
    {Kind::procedure, {u"comp_baker", &S3DResourceCompositionBakerProc::m_RuntimeClass}},
    {Kind::procedure, {u"perlin_image", &S3DRsrcImagePerlinProc::m_RuntimeClass}},
    {Kind::procedure, {u"image_rep", &S3DRsrcImageRepeaterProc::m_RuntimeClass}},
    {Kind::procedure, {u"atlas_texture", &S3DResourceAtlasTextureProc::m_RuntimeClass}},
    {Kind::procedure, {u"texture3d_builder", &S3DRsrc3DTextureBuilderProc::m_RuntimeClass}},
    // Items.
    {Kind::item, {u"envmap_target", &S3DCubeEnvironmentMapSerializer::m_RuntimeClass}},
    {Kind::item, {u"delay_light", &S3DDelayLightSerializer::m_RuntimeClass}},
    {Kind::item, {u"ssgi_effect", &S3DSSGlobalIlluminationSerializer::m_RuntimeClass}},
    {Kind::item, {u"glow_effector", &S3DGlowEffectSerializer::m_RuntimeClass}},
    {Kind::item, {u"dof_effector", &S3DDepthOfFieldEffectSerializer::m_RuntimeClass}},
    {Kind::item, {u"shading_effector", &S3DCurtainEffectSerializer::m_RuntimeClass}},
    {Kind::item, {u"dynamic_model", &S3DDynamicModelSerializer::m_RuntimeClass}},
    {Kind::item, {u"multi_model", &S3DMultiModelSerializer::m_RuntimeClass}},
    {Kind::item, {u"dynamic_camera", &S3DDynamicCamera::m_RuntimeClass}},
    {Kind::item, {u"rel_camera_space", &S3DCameraRelativeSpace::m_RuntimeClass}},
    {Kind::item, {u"billboard", &S3DBillboardSerializer::m_RuntimeClass}},
    {Kind::item, {u"sound_item", &S3DSoundItemSerializer::m_RuntimeClass}},
    {Kind::item, {u"lens_flare", &S3DLensFlareSerializer::m_RuntimeClass}},
    {Kind::item, {u"string_billboard", &S3DStringBillboardSerializer::m_RuntimeClass}},
    // Controllers.
    {Kind::controller, {u"cyclic_instance", &S3DCyclicInstanceController::m_RuntimeClass}},
    {Kind::controller, {u"cyclic_matrix", &S3DCyclicMatrixController::m_RuntimeClass}},
    {Kind::controller, {u"path_mesh", &S3DMeshBezierPathController::m_RuntimeClass}},
    {Kind::controller, {u"thunder_mesh", &S3DThunderMeshController::m_RuntimeClass}},
    {Kind::controller, {u"pose_track", &S3DDynamicModelSerializer::PoseTrack::m_RuntimeClass}},
    {Kind::controller, {u"bone_ik", &S3DDynamicModelSerializer::IKBoneTrack::m_RuntimeClass}},
    {Kind::controller, {u"inertial_poser", &S3DInertialPoseController::m_RuntimeClass}},
    {Kind::controller, {u"partial_renderer", &S3DModelPartialRenderController::m_RuntimeClass}},
    {Kind::controller, {u"lod_instance_renderer", &S3DLODModelInstanceController::m_RuntimeClass}},
    {Kind::controller, {u"lod_user_shader", &S3DLODModelShaderController::m_RuntimeClass}},
    {Kind::controller, {u"rel_camera_controller", &S3DCameraRelativeController::m_RuntimeClass}},
    {Kind::controller, {u"camera_wiggle", &S3DCameraWiggleController::m_RuntimeClass}},
    {Kind::controller, {u"camera_offset", &S3DCameraOffsetController::m_RuntimeClass}},
    {Kind::controller, {u"camera_passive_relation", &S3DCameraRelationController::m_RuntimeClass}},
    {Kind::controller, {u"space_referencer", &S3DSpaceReferenceController::m_RuntimeClass}},
    {Kind::controller, {u"timeline_controller", &S3DCompositionPlayerController::m_RuntimeClass}},
    {Kind::controller, {u"quick_vis_flag", &S3DQuickVisibleFlagController::m_RuntimeClass}},
    {Kind::controller, {u"script_obj_instance", &S3DSceneScriptInstance::m_RuntimeClass}},
};

}  // namespace

// Lends out the static table itself, not a copy: the pointer stays valid for the whole program and
// must not be freed. The table has no closing null row, so a caller that walks it needs the count;
// passing null for count suits a caller that has no use for the length.
const S3DCompositionKeywordRow* S3DGetCompositionKeywordRows(uint32_t* count) {
  // The length is taken from the array's type, so it follows the table when rows are added or
  // removed.
  if (count) *count = static_cast<uint32_t>(std::size(kRows));
  return kRows;
}

// Works on the manager it is given and keeps nothing between calls, so it can fill several
// managers with the same rows. It matches the function pointer stored in the registrars file's
// keyword node, so a change of signature has to be made there too.
void S3DRegisterCompositionKeywords(S3DCompositionManager& manager) {
  for (const S3DCompositionKeywordRow& row : kRows) {
    // Skips a single row and goes on with those after it. S3DGetCompositionKeywordRows still
    // counts such a row, so the number listed can exceed the number registered: three rows, one of
    // them without a class, are listed as 3 and registered as 2.
    if (!row.registration.runtimeClass) continue;
    // The switch has no default, so a kind without a case here would be passed over silently. A
    // new kind of row needs its own case and a matching register call on the manager.
    switch (row.kind) {
      // The kind only chooses the table; what is passed on is the pair of keyword and class. The
      // row for billboard arrives here and goes to the item table, while the row for image_rep
      // takes the procedure case and the one for path_mesh the controller case.
      case Kind::item: manager.RegisterItemClass(row.registration); break;
      case Kind::controller: manager.RegisterControllerClass(row.registration); break;
      case Kind::procedure: manager.RegisterProcedureClass(row.registration); break;
    }
  }
}

}  // namespace MirelGL
