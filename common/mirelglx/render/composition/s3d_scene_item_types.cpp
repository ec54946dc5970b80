// The keyword rows of the scene item types. Each type adds its row when it
// is built.
#include "common/mirelglx/render/composition/s3d_scene_item_types.h"

#include <iterator>

#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_render_controller.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_tracks.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_billboard.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "common/mirelglx/render/composition/instancing/s3d_instancing_controllers.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/composition/instancing/s3d_physics_instancing.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_subcomp_instance.h"
#include "common/mirelglx/render/composition/items/s3d_vr_items.h"

namespace MirelGL {

namespace {

using Kind = S3DCompositionManager::KeywordKind;

// Ties each keyword of a scene description to the runtime class that stands for it and enters
// these pairs into a composition manager. The table is the single source for both functions below:
// one hands it out as it is, the other walks it and picks the manager's register call by the row's
// kind. The plug-in hooks are installed before any row is registered. A new type needs only its
// header and a row here, with the kind deciding which registry its keyword joins. Rows hold the
// address of a class's static runtime record, so registering creates no item or controller.
const S3DCompositionKeywordRow kRows[] = {
    // Items.
    {Kind::item, {u"bullet", &S3DBulletItemSerializer::m_RuntimeClass}},
    {Kind::item, {u"battery", &S3DBatteryItemSerializer::m_RuntimeClass}},
    {Kind::item, {u"multi_instance", &S3DMultiInstanceSerializer::m_RuntimeClass}},
    {Kind::item, {u"sub_composition", &S3DSubCompositionSerializer::m_RuntimeClass}},
    {Kind::item, {u"subcomp_instance", &S3DSubCompInstanceSerializer::m_RuntimeClass}},
    {Kind::item, {u"canvas", &S3DCanvasSerializer::m_RuntimeClass}},
    {Kind::item, {u"particle_emitter", &S3DParticleSerializer::m_RuntimeClass}},
    {Kind::item, {u"particle_shooter", &S3DParticleShootSerializer::m_RuntimeClass}},
    {Kind::item, {u"vr_controller_model", &S3DVRControllerModelSerializer::m_RuntimeClass}},
    // Controllers.
    {Kind::controller, {u"bullet_drawer", &S3DBulletDrawController::m_RuntimeClass}},
    {Kind::controller, {u"beam_renderer", &S3DBulletRenderController::m_RuntimeClass}},
    {Kind::controller, {u"bullet_particle", &S3DBulletParticleController::m_RuntimeClass}},
    {Kind::controller, {u"bullet_sound", &S3DBulletSoundController::m_RuntimeClass}},
    {Kind::controller, {u"bullet_subcomp", &S3DBulletSubCompositionController::m_RuntimeClass}},
    {Kind::controller, {u"standard_shader", &S3DStandardShaderController::m_RuntimeClass}},
    {Kind::controller, {u"user_shader", &S3DUserShaderController::m_RuntimeClass}},
    {Kind::controller, {u"wave8_shader", &S3DSimpleWaterShaderController::m_RuntimeClass}},
    {Kind::controller, {u"instance_entry", &S3DInstanceEntryController::m_RuntimeClass}},
    {Kind::controller, {u"depth_func", &S3DShadowDepthFuncController::m_RuntimeClass}},
    {Kind::controller, {u"instance_rotator", &S3DInstanceRotationController::m_RuntimeClass}},
    {Kind::controller, {u"physics_instance", &S3DOPhysicsInstancingController::m_RuntimeClass}},
    {Kind::controller, {u"canvas_image", &S3DCanvasImageController::m_RuntimeClass}},
    {Kind::controller, {u"canvas_text", &S3DCanvasTextController::m_RuntimeClass}},
    {Kind::controller, {u"canvas_form", &S3DCanvasBasicFormController::m_RuntimeClass}},
    {Kind::controller, {u"audio_track", &S3DCanvasAudioTrackController::m_RuntimeClass}},
    {Kind::controller, {u"movie_track", &S3DCanvasMovieTrackController::m_RuntimeClass}},
    {Kind::controller, {u"comp_track", &S3DCanvasCompositionTrackController::m_RuntimeClass}},
    {Kind::controller, {u"canvas_blur_effector", &S3DCanvasBlurEffectController::m_RuntimeClass}},
    {Kind::controller, {u"canvas_billboard", &S3DCanvasBillboardController::m_RuntimeClass}},
    {Kind::controller, {u"camera_hmd_position", &S3DCameraHMDPosition::m_RuntimeClass}},
};

}  // namespace

// Gives out the static table itself, so the rows stay valid for the life of the program and the
// caller frees nothing. A null count is allowed, but the array has no end marker, so a caller that
// wants to walk it needs the count: 30 at present, 9 items and 21 controllers.
const S3DCompositionKeywordRow* GetSceneItemTypeRows(uint32_t* count) {
  if (count) *count = static_cast<uint32_t>(std::size(kRows));
  return kRows;
}

// Expects to run before scenes that use these keywords are read. The hooks are set through a
// static call and so serve every manager, while the rows go only to the manager passed in; each
// further manager needs its own call.
void RegisterSceneItemTypes(S3DCompositionManager& manager) {
  InstallScenePluginHooks();  // the manager's own plug-in is made through them
  // Rows are registered in table order, items before controllers.
  for (const S3DCompositionKeywordRow& row : kRows) {
    // The kind is all that separates the registries: "canvas" goes to RegisterItemClass,
    // "canvas_text" to RegisterControllerClass. A row with the wrong kind would still compile, but
    // its keyword would be entered among the wrong classes. There is no default case, so a row of
    // a kind not named here would be passed over silently.
    switch (row.kind) {
      case Kind::item: manager.RegisterItemClass(row.registration); break;
      case Kind::controller: manager.RegisterControllerClass(row.registration); break;
      // No row in the table has this kind at present; the case lets a procedure be added as a row
      // alone.
      case Kind::procedure: manager.RegisterProcedureClass(row.registration); break;
    }
  }
}

}  // namespace MirelGL
