// The static registrars of this library: the object factory's creators of
// the classes made by name (one line per class, added when the class is
// built) and the node that hands every new composition manager this
// library's keyword rows. The anchor below is named undefined on every
// link that uses the library (its CMake file), so this file, and with it
// each class and the keyword rows, is in every program even when nothing
// names them. Everything here runs before main and is not changed
// afterwards.
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/items/s3d_billboard_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_lens_flare_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_string_billboard_serializer.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/effects/s3d_cube_environment_map.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composition/effects/s3d_delay_light_item.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/models/s3d_inertial_poser.h"
#include "common/mirelglx/render/composition/instancing/s3d_instancing_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_render_controller.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_partial_render_controller.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/instancing/s3d_physics_instancing.h"
#include "common/mirelglx/render/composition/models/s3d_pose_controllers.h"
#include "common/mirelglx/render/composition/s3d_scene_item_types.h"
#include "common/mirelglx/render/composition/camera/s3d_space_reference_controller.h"
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_subcomp_instance.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_tracks.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_billboard.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"
#include "common/mirelglx/render/composition/items/s3d_vr_items.h"

namespace MirelGL {

// Enters this library's classes into the object factory and its keyword rows into the composition
// managers' registrar list during static initialization. A class is entered either by a macro line
// or by an explicit MGLObject::RegisterClass call that pairs its runtime class with a creator
// function. The explicit calls hang on constant bools whose initializers run them in the order
// they stand. The creators hold no state: each makes a new object and returns the ZSLObject part
// reached through one named base. That base matters, because whoever receives the object sees only
// a ZSLObject pointer.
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
MGL_REGISTER_OBJECT_CREATOR(S3DBillboardSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DSoundItemSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DLensFlareSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DStringBillboardSerializer)

namespace {

// Stores the function without calling it, as it needs a manager for its argument. The node is a
// namespace-scope object, so it lives as long as the program and keeps its address; unlike the
// flag below it, it is not const.
S3DCompositionManager::KeywordRegistrar s_keywordRegistrar = {&S3DRegisterCompositionKeywords, nullptr};
// The bool exists for the sake of its initializer: the comma expression makes the call, drops any
// result and yields true. Deleting the seemingly idle flag would delete the registration with it.
// The attribute keeps the compiler from warning about a name that nothing reads.
[[maybe_unused]] const bool s_keywordsRegistered =
    (S3DCompositionManager::AddKeywordRegistrar(s_keywordRegistrar), true);

// The scene item types' rows, beside the composition classes' ones.
S3DCompositionManager::KeywordRegistrar s_sceneItemTypeRegistrar = {&RegisterSceneItemTypes, nullptr};
// Such flags are initialized from top to bottom within one source file, so this node is added
// after the composition classes' node and before the mesh node. Moving the definitions changes
// that order.
[[maybe_unused]] const bool s_sceneItemTypesRegistered =
    (S3DCompositionManager::AddKeywordRegistrar(s_sceneItemTypeRegistrar), true);

// The mesh items', mesh controllers' and modifiers' rows.
S3DCompositionManager::KeywordRegistrar s_meshKeywordRegistrar = {&RegisterMeshKeywords, nullptr};
// A node carries one function, so each further set of rows needs its own node and its own flag.
[[maybe_unused]] const bool s_meshKeywordsRegistered =
    (S3DCompositionManager::AddKeywordRegistrar(s_meshKeywordRegistrar), true);

}  // namespace

// The classes in this list have no creator function written out here. The two model serializers,
// the canvas and the VR items are absent from it because their creators, further down, name the
// base through which the object is returned.
MGL_REGISTER_OBJECT_CREATOR(S3DBulletItemSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DMeshBufferItemSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DMeshEditorSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DIndirectMeshBuilderSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DBonePhysMaterialSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DBoneSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DMarkerItemSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DBatteryItemSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DMultiInstanceSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DDynamicCamera)
MGL_REGISTER_OBJECT_CREATOR(S3DCameraRelativeSpace)
MGL_REGISTER_OBJECT_CREATOR(S3DSubCompositionSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DSubCompInstanceSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DParticleSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DParticleShootSerializer)

namespace {

// The dynamic model item: its item root stands for the object.
ZSLObject* CreateDynamicModelSerializer() { return static_cast<S3DDynamicModelItem*>(new S3DDynamicModelSerializer); }
// Passes the address of the creator above; no model is constructed at this point. The object comes
// into being when the creator is called.
[[maybe_unused]] const bool s_dynamicModelRegistered =
    (MGLObject::RegisterClass(S3DDynamicModelSerializer::m_RuntimeClass, &CreateDynamicModelSerializer), true);
// Null when the heap refuses the object.
ZSLObject* CreateMultiModelSerializer() {
  auto* made = new S3DMultiModelSerializer;  // the engine heap's new: null when refused
  // Names the same base as CreateDynamicModelSerializer, so both kinds of model reach the caller
  // as the same part. The caller has to test the result before using it.
  return made ? static_cast<S3DDynamicModelItem*>(made) : nullptr;
}
[[maybe_unused]] const bool s_multiModelSerializerRegistered =
    (MGLObject::RegisterClass(S3DMultiModelSerializer::m_RuntimeClass, &CreateMultiModelSerializer), true);

}  // namespace

namespace {

// Controllers are no graphics objects: the factory gets their creators
// directly.
ZSLObject* CreateBulletDrawController() { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletDrawController); }
// The class's own m_RuntimeClass holds a creator with the same cast through Controller. The two
// belong together: a change of base in one has to be made in the other.
[[maybe_unused]] const bool s_bulletDrawControllerRegistered =
    (MGLObject::RegisterClass(S3DBulletDrawController::m_RuntimeClass, &CreateBulletDrawController), true);
// The cast names Controller, and the return then converts to ZSLObject. If a class reaches
// ZSLObject by more than one path, the direct conversion is ambiguous and does not compile; the
// named step picks the path.
ZSLObject* CreateBulletRenderController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DBulletRenderController);
}
// Takes the address of the function above, which therefore has to be declared before this line.
// Keeping each creator ahead of its flag satisfies this for the pairs that follow as well.
[[maybe_unused]] const bool s_bulletRenderControllerRegistered =
    (MGLObject::RegisterClass(S3DBulletRenderController::m_RuntimeClass, &CreateBulletRenderController), true);
// Each call makes a new object, and nothing here keeps a pointer to it, so the caller is the one
// left holding it.
ZSLObject* CreateBulletParticleController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DBulletParticleController);
}
// The class is identified by its static runtime class object and not by a text, so there is no
// name string here to keep in step when the class is renamed.
[[maybe_unused]] const bool s_bulletParticleControllerRegistered =
    (MGLObject::RegisterClass(S3DBulletParticleController::m_RuntimeClass, &CreateBulletParticleController), true);
ZSLObject* CreateBulletSoundController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DBulletSoundController);
}
[[maybe_unused]] const bool s_bulletSoundControllerRegistered =
    (MGLObject::RegisterClass(S3DBulletSoundController::m_RuntimeClass, &CreateBulletSoundController), true);
ZSLObject* CreateBulletSubCompositionController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DBulletSubCompositionController);
}
// The closing true stands outside the RegisterClass call: it is the value of the comma expression,
// not a third argument.
[[maybe_unused]] const bool s_bulletSubCompositionControllerRegistered =
    (MGLObject::RegisterClass(S3DBulletSubCompositionController::m_RuntimeClass,
                              &CreateBulletSubCompositionController),
     true);
// Its flag stands further down, after those of the pose classes. The creator depends on no state,
// so the distance between the two has no effect.
ZSLObject* CreatePartialRenderController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DModelPartialRenderController);
}
// PoseTrack is nested in the dynamic model's class but is a controller, so its cast goes through
// Controller while the model itself is returned through S3DDynamicModelItem.
ZSLObject* CreatePoseTrack() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DDynamicModelSerializer::PoseTrack);
}
// The same runtime class also has the keyword row pose_track. The two entries serve different
// lookups: the row goes to a composition manager, this one to the object factory.
[[maybe_unused]] const bool s_poseTrackRegistered =
    (MGLObject::RegisterClass(S3DDynamicModelSerializer::PoseTrack::m_RuntimeClass, &CreatePoseTrack), true);
ZSLObject* CreateIKBoneTrack() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DDynamicModelSerializer::IKBoneTrack);
}
// The keyword row of this class is bone_ik. Keyword and class name are independent of each other,
// so neither can be worked out from the other.
[[maybe_unused]] const bool s_ikBoneTrackRegistered =
    (MGLObject::RegisterClass(S3DDynamicModelSerializer::IKBoneTrack::m_RuntimeClass, &CreateIKBoneTrack), true);
ZSLObject* CreateInertialPoseController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DInertialPoseController);
}
// When a pair like this is copied for a new class, both arguments have to change. All creators
// have the same signature, so the compiler accepts a runtime class paired with another class's
// creator.
[[maybe_unused]] const bool s_inertialPoseControllerRegistered =
    (MGLObject::RegisterClass(S3DInertialPoseController::m_RuntimeClass, &CreateInertialPoseController), true);
[[maybe_unused]] const bool s_partialRenderControllerRegistered =
    (MGLObject::RegisterClass(S3DModelPartialRenderController::m_RuntimeClass, &CreatePartialRenderController), true);
// The instancing controllers.
ZSLObject* CreateInstanceEntryController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DInstanceEntryController);
}
// The creators and flags of this group do not stand in the same order: the flags run shadow depth,
// instance entry, physics, rotation. Match them by name, not by position.
ZSLObject* CreateInstanceRotationController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DInstanceRotationController);
}
ZSLObject* CreateShadowDepthFuncController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DShadowDepthFuncController);
}
[[maybe_unused]] const bool s_shadowDepthFuncControllerRegistered =
    (MGLObject::RegisterClass(S3DShadowDepthFuncController::m_RuntimeClass, &CreateShadowDepthFuncController), true);
[[maybe_unused]] const bool s_instanceEntryControllerRegistered =
    (MGLObject::RegisterClass(S3DInstanceEntryController::m_RuntimeClass, &CreateInstanceEntryController), true);
ZSLObject* CreatePhysicsInstancingController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DOPhysicsInstancingController);
}
[[maybe_unused]] const bool s_physicsInstancingControllerRegistered =
    (MGLObject::RegisterClass(S3DOPhysicsInstancingController::m_RuntimeClass, &CreatePhysicsInstancingController),
     true);
[[maybe_unused]] const bool s_instanceRotationControllerRegistered =
    (MGLObject::RegisterClass(S3DInstanceRotationController::m_RuntimeClass, &CreateInstanceRotationController), true);
// The LOD multi-renderer.
ZSLObject* CreateLODModelInstanceController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DLODModelInstanceController);
}
[[maybe_unused]] const bool s_lodModelInstanceControllerRegistered =
    (MGLObject::RegisterClass(S3DLODModelInstanceController::m_RuntimeClass, &CreateLODModelInstanceController), true);
ZSLObject* CreateLODModelShaderController() {
  return static_cast<S3DSceneComposer::Controller*>(new S3DLODModelShaderController);
}
// Both LOD controllers also have keyword rows, lod_instance_renderer and lod_user_shader. Removing
// one of these classes means taking out its row, its creator and its flag together.
[[maybe_unused]] const bool s_lodModelShaderControllerRegistered =
    (MGLObject::RegisterClass(S3DLODModelShaderController::m_RuntimeClass, &CreateLODModelShaderController), true);

// The cyclic, path mesh and thunder mesh controllers, the same way.
template <class T>
ZSLObject* CreateController() {
  // Replaces a handwritten creator for controllers that need no special treatment. T must have a
  // default constructor and derive from Controller, or the line does not compile. Each T gives a
  // separate function, so its address can be passed to RegisterClass just like that of a plain
  // creator.
  return static_cast<S3DSceneComposer::Controller*>(new T);
}
// One flag covers several classes: the comma operator runs the calls from left to right, and the
// last operand gives the value. The flag is true once the calls have been made and says nothing
// about what they returned. A further class goes in before the closing true, with its type named
// twice: once for the runtime class and once for the template argument.
[[maybe_unused]] const bool s_controllersRegistered =
    (MGLObject::RegisterClass(S3DCyclicInstanceController::m_RuntimeClass,
                              &CreateController<S3DCyclicInstanceController>),
     MGLObject::RegisterClass(S3DCyclicMatrixController::m_RuntimeClass, &CreateController<S3DCyclicMatrixController>),
     MGLObject::RegisterClass(S3DMeshBezierPathController::m_RuntimeClass,
                              &CreateController<S3DMeshBezierPathController>),
     MGLObject::RegisterClass(S3DThunderMeshController::m_RuntimeClass, &CreateController<S3DThunderMeshController>),
     true);

// The mesh generators, the same way.
[[maybe_unused]] const bool s_meshGeneratorsRegistered =
    (MGLObject::RegisterClass(S3DStandardMeshController::m_RuntimeClass, &CreateController<S3DStandardMeshController>),
     MGLObject::RegisterClass(S3DCascadePlaneMeshController::m_RuntimeClass,
                              &CreateController<S3DCascadePlaneMeshController>),
     MGLObject::RegisterClass(S3DPolyhedronMeshController::m_RuntimeClass,
                              &CreateController<S3DPolyhedronMeshController>),
     MGLObject::RegisterClass(S3DTreeMeshBuilderController::m_RuntimeClass,
                              &CreateController<S3DTreeMeshBuilderController>),
     MGLObject::RegisterClass(S3DModelRefMeshController::m_RuntimeClass,
                              &CreateController<S3DModelRefMeshController>),
     true);

// The mesh modifiers, the same way.
[[maybe_unused]] const bool s_meshModifiersRegistered =
    (MGLObject::RegisterClass(S3DMirrorMeshController::m_RuntimeClass, &CreateController<S3DMirrorMeshController>),
     MGLObject::RegisterClass(S3DArrayMeshController::m_RuntimeClass, &CreateController<S3DArrayMeshController>),
     MGLObject::RegisterClass(S3DNormalMeshController::m_RuntimeClass, &CreateController<S3DNormalMeshController>),
     MGLObject::RegisterClass(S3DDisplacementMeshController::m_RuntimeClass,
                              &CreateController<S3DDisplacementMeshController>),
     MGLObject::RegisterClass(S3DMorphMeshController::m_RuntimeClass, &CreateController<S3DMorphMeshController>),
     MGLObject::RegisterClass(S3DBakedMeshController::m_RuntimeClass, &CreateController<S3DBakedMeshController>),
     MGLObject::RegisterClass(S3DSimpleMeshReductionController::m_RuntimeClass,
                              &CreateController<S3DSimpleMeshReductionController>),
     MGLObject::RegisterClass(S3DBooleanMeshController::m_RuntimeClass, &CreateController<S3DBooleanMeshController>),
     true);

// The shader controllers, the same way.
[[maybe_unused]] const bool s_shaderControllersRegistered =
    (MGLObject::RegisterClass(S3DStandardShaderController::m_RuntimeClass,
                              &CreateController<S3DStandardShaderController>),
     MGLObject::RegisterClass(S3DUserShaderController::m_RuntimeClass, &CreateController<S3DUserShaderController>),
     MGLObject::RegisterClass(S3DSimpleWaterShaderController::m_RuntimeClass,
                              &CreateController<S3DSimpleWaterShaderController>),
     true);

// The canvas item: its sprite root stands for the object; null when the
// heap refuses it.
ZSLObject* CreateCanvasSerializer() {
  auto* made = new S3DCanvasSerializer;
  // The object is returned through MGLSpriteFormed. CreateController cannot be used for this,
  // since its cast is fixed to Controller, which is why the canvas has a creator of its own.
  return made ? static_cast<MGLSpriteFormed*>(made) : nullptr;
}
[[maybe_unused]] const bool s_canvasRegistered =
    (MGLObject::RegisterClass(S3DCanvasSerializer::m_RuntimeClass, &CreateCanvasSerializer), true);

// The canvas controllers, the same way.
[[maybe_unused]] const bool s_canvasControllersRegistered =
    (MGLObject::RegisterClass(S3DCanvasImageController::m_RuntimeClass, &CreateController<S3DCanvasImageController>),
     MGLObject::RegisterClass(S3DCanvasTextController::m_RuntimeClass, &CreateController<S3DCanvasTextController>),
     MGLObject::RegisterClass(S3DCanvasBasicFormController::m_RuntimeClass,
                              &CreateController<S3DCanvasBasicFormController>),
     MGLObject::RegisterClass(S3DCanvasAudioTrackController::m_RuntimeClass,
                              &CreateController<S3DCanvasAudioTrackController>),
     MGLObject::RegisterClass(S3DCanvasMovieTrackController::m_RuntimeClass,
                              &CreateController<S3DCanvasMovieTrackController>),
     MGLObject::RegisterClass(S3DCanvasCompositionTrackController::m_RuntimeClass,
                              &CreateController<S3DCanvasCompositionTrackController>),
     MGLObject::RegisterClass(S3DCanvasBlurEffectController::m_RuntimeClass,
                              &CreateController<S3DCanvasBlurEffectController>),
     MGLObject::RegisterClass(S3DCanvasBillboardController::m_RuntimeClass,
                              &CreateController<S3DCanvasBillboardController>),
     true);

// The camera controllers and the space referencer, the same way.
[[maybe_unused]] const bool s_cameraControllersRegistered =
    (MGLObject::RegisterClass(S3DCameraRelativeController::m_RuntimeClass,
                              &CreateController<S3DCameraRelativeController>),
     MGLObject::RegisterClass(S3DCameraWiggleController::m_RuntimeClass, &CreateController<S3DCameraWiggleController>),
     MGLObject::RegisterClass(S3DCameraOffsetController::m_RuntimeClass, &CreateController<S3DCameraOffsetController>),
     MGLObject::RegisterClass(S3DCameraRelationController::m_RuntimeClass,
                              &CreateController<S3DCameraRelationController>),
     MGLObject::RegisterClass(S3DSpaceReferenceController::m_RuntimeClass,
                              &CreateController<S3DSpaceReferenceController>),
     true);

// The VR items: the model item by its item root, the space by its space
// root, the two controllers as the others.
ZSLObject* CreateVRControllerModel() {
  auto* made = new S3DVRControllerModelSerializer;  // null when the heap refuses it
  // The named base decides which part of the object the caller receives. Code that turns the
  // ZSLObject pointer back with a plain cast has to go through the same base; DynamicCast leaves
  // that choice to the object.
  return made ? static_cast<S3DScene::ModelItem*>(made) : nullptr;
}
ZSLObject* CreateVRItemSetSpace() {
  auto* made = new S3DVRItemSetSpace;
  // Differs from the model's creator in the base alone: a space is handed out as S3DScene::Space.
  // Swapping the two bases would fail to compile or select another part of the object.
  return made ? static_cast<S3DScene::Space*>(made) : nullptr;
}
// Mixes both kinds of creator. The model and the space each need their own base and a null answer,
// so they use the functions above, while S3DCameraHMDPosition and S3DVRHandController are
// controllers and use the template.
[[maybe_unused]] const bool s_vrItemsRegistered =
    (MGLObject::RegisterClass(S3DVRControllerModelSerializer::m_RuntimeClass, &CreateVRControllerModel),
     MGLObject::RegisterClass(S3DVRItemSetSpace::m_RuntimeClass, &CreateVRItemSetSpace),
     MGLObject::RegisterClass(S3DCameraHMDPosition::m_RuntimeClass, &CreateController<S3DCameraHMDPosition>),
     MGLObject::RegisterClass(S3DVRHandController::m_RuntimeClass, &CreateController<S3DVRHandController>),
     true);

}  // namespace

}  // namespace MirelGL

// The body is empty because the symbol itself is what counts: a linker takes a member of a static
// library when it resolves an undefined name, and the static initializers above come along with
// it. It stands outside the namespace with C linkage so that the name is not mangled and the build
// file can spell it. Renaming it here means renaming it there.
extern "C" void mglxCompositionObjectRegistrars() {}
