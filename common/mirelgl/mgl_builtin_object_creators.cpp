// The built-in class table of the object factory: the class names in
// ascending order of their UTF-16 units (a name before every longer name it
// begins). Only the names are fixed here; each row's creator is stored by
// its class's static registrar, wherever that class is built, so this
// library names no class of a higher one. The order is checked at compile
// time: the factory's binary search depends on it.
#include <iterator>
#include <utility>

#include "common/mirelgl/mgl_object.h"

namespace MirelGL {

namespace {

// A new class needs its name inserted at its sorted place here and kBuiltinObjectCreators raised
// by one, or one of the asserts below stops the build. Sorting goes by raw character code, not by
// dictionary: ':' (0x3A) comes before the capitals, so MGLSprite::Buffer precedes MGLSpriteAction,
// and capitals come before small letters, so S3DLODModelShaderController precedes
// S3DLensFlareSerializer. Digits sort below all of these, which puts S3DRsrc3DTextureBuilderProc
// before S3DRsrcImageBumpNormalProc.
constexpr const char16_t* kBuiltinClassNames[] = {
    u"DravinGL::DGLEpicCoreProcessor",
    u"DravinGL::DGLGraphicsLayer",
    u"DravinGL::DGLGraphicsLayer::LayerMoveAction",
    u"DravinGL::DGLGraphicsProcessor",
    u"DravinGL::DGLKernel",
    u"DravinGL::DGLSoundProcessor",
    u"DravinGL::DGLStdMessageProcessor",
    u"DravinGL::DGLVariablesProcessor",
    u"MirelGL::MGLObject",
    u"MirelGL::MGLResourceManager",
    u"MirelGL::MGLSkinManager",
    u"MirelGL::MGLSprite",
    u"MirelGL::MGLSprite::Action",
    u"MirelGL::MGLSprite::Buffer",
    u"MirelGL::MGLSprite::Imager",
    u"MirelGL::MGLSpriteAction",
    u"MirelGL::MGLSpriteAnimator",
    u"MirelGL::MGLSpriteButton",
    u"MirelGL::MGLSpriteCameraAction",
    u"MirelGL::MGLSpriteDepthDrawer",
    u"MirelGL::MGLSpriteDrawer",
    u"MirelGL::MGLSpriteEdit",
    u"MirelGL::MGLSpriteEditColumn",
    u"MirelGL::MGLSpriteFilter",
    u"MirelGL::MGLSpriteFilterBlendAlpha",
    u"MirelGL::MGLSpriteFilterMeshWarp",
    u"MirelGL::MGLSpriteFilterMeshWarp::Effector",
    u"MirelGL::MGLSpriteFilterShadingOff",
    u"MirelGL::MGLSpriteFilterTone",
    u"MirelGL::MGLSpriteFilterTransparencyDrawer",
    u"MirelGL::MGLSpriteFormFramed",
    u"MirelGL::MGLSpriteFormed",
    u"MirelGL::MGLSpriteFrame",
    u"MirelGL::MGLSpriteKeyListener",
    u"MirelGL::MGLSpriteMenuList",
    u"MirelGL::MGLSpriteMeshHighlight",
    u"MirelGL::MGLSpriteMessage",
    u"MirelGL::MGLSpriteMouseListener",
    u"MirelGL::MGLSpriteMouseScroller",
    u"MirelGL::MGLSpriteMouseScrollerListener",
    u"MirelGL::MGLSpriteMouseStateListener",
    u"MirelGL::MGLSpriteMovie",
    u"MirelGL::MGLSpriteMultiView",
    u"MirelGL::MGLSpriteMultiView::SecondaryBuffer",
    u"MirelGL::MGLSpriteProgressBar",
    u"MirelGL::MGLSpriteRectangle",
    u"MirelGL::MGLSpriteRectangle::MGLRectDrawer",
    u"MirelGL::MGLSpriteScrollBar",
    u"MirelGL::MGLSpriteText",
    u"MirelGL::MGLSpriteTimer",
    u"MirelGL::MGLSpriteWaveHighlight",
    u"MirelGL::MGLSpriteWaveHighlight::Effector",
    u"MirelGL::MGLSpriteWaveHighlight::WaveEffector",
    u"MirelGL::MGLSpriteWindowKeyInterface",
    u"MirelGL::MGLSpriteWindowMouseInterface",
    u"MirelGL::MGLSpriteWindowPaintInterface",
    u"MirelGL::MGLVirtualInput",
    u"MirelGL::MGLVirtualInput::PollingTimer",
    u"MirelGL::MGLWindowSprite",
    u"MirelGL::S3DArrayMeshController",
    u"MirelGL::S3DBakedMeshController",
    u"MirelGL::S3DBatteryItemSerializer",
    u"MirelGL::S3DBillboardSerializer",
    u"MirelGL::S3DBonePhysMaterialSerializer",
    u"MirelGL::S3DBoneSerializer",
    u"MirelGL::S3DBooleanMeshController",
    u"MirelGL::S3DBulletDrawController",
    u"MirelGL::S3DBulletItemSerializer",
    u"MirelGL::S3DBulletParticleController",
    u"MirelGL::S3DBulletRenderController",
    u"MirelGL::S3DBulletSoundController",
    u"MirelGL::S3DBulletSubCompositionController",
    u"MirelGL::S3DCameraHMDPosition",
    u"MirelGL::S3DCameraOffsetController",
    u"MirelGL::S3DCameraRelationController",
    u"MirelGL::S3DCameraRelativeController",
    u"MirelGL::S3DCameraRelativeSpace",
    u"MirelGL::S3DCameraWiggleController",
    u"MirelGL::S3DCanvasAudioTrackController",
    u"MirelGL::S3DCanvasBasicFormController",
    u"MirelGL::S3DCanvasBillboardController",
    u"MirelGL::S3DCanvasBlurEffectController",
    u"MirelGL::S3DCanvasCompositionTrackController",
    u"MirelGL::S3DCanvasImageController",
    u"MirelGL::S3DCanvasMovieTrackController",
    u"MirelGL::S3DCanvasSerializer",
    u"MirelGL::S3DCanvasTextController",
    u"MirelGL::S3DCascadePlaneMeshController",
    u"MirelGL::S3DCompositionPlayerController",
    u"MirelGL::S3DCubeEnvironmentMapSerializer",
    u"MirelGL::S3DCurtainEffectSerializer",
    u"MirelGL::S3DCyclicInstanceController",
    u"MirelGL::S3DCyclicMatrixController",
    u"MirelGL::S3DDelayLightSerializer",
    u"MirelGL::S3DDepthOfFieldEffectSerializer",
    u"MirelGL::S3DDisplacementMeshController",
    u"MirelGL::S3DDynamicCamera",
    u"MirelGL::S3DDynamicModelItem::PoseAnimator",
    u"MirelGL::S3DDynamicModelSerializer",
    u"MirelGL::S3DDynamicModelSerializer::IKBoneTrack",
    u"MirelGL::S3DDynamicModelSerializer::PoseTrack",
    u"MirelGL::S3DGlowEffectSerializer",
    u"MirelGL::S3DIndirectMeshBuilderSerializer",
    u"MirelGL::S3DInertialPoseController",
    u"MirelGL::S3DInstanceEntryController",
    u"MirelGL::S3DInstanceRotationController",
    u"MirelGL::S3DLODModelInstanceController",
    u"MirelGL::S3DLODModelShaderController",
    u"MirelGL::S3DLensFlareSerializer",
    u"MirelGL::S3DMarkerItemSerializer",
    u"MirelGL::S3DMeshBezierPathController",
    u"MirelGL::S3DMeshBufferItemSerializer",
    u"MirelGL::S3DMirrorMeshController",
    u"MirelGL::S3DModelPartialRenderController",
    u"MirelGL::S3DModelPoseAnimator",
    u"MirelGL::S3DModelRefMeshController",
    u"MirelGL::S3DMorphMeshController",
    u"MirelGL::S3DMultiInstanceSerializer",
    u"MirelGL::S3DMultiModelSerializer",
    u"MirelGL::S3DNormalMeshController",
    u"MirelGL::S3DOPhysicsInstancingController",
    u"MirelGL::S3DParticleSerializer",
    u"MirelGL::S3DParticleShootSerializer",
    u"MirelGL::S3DPolyhedronMeshController",
    u"MirelGL::S3DQuickVisibleFlagController",
    u"MirelGL::S3DResourceAtlasTextureProc",
    u"MirelGL::S3DResourceCompositionBakerProc",
    u"MirelGL::S3DRsrc3DTextureBuilderProc",
    u"MirelGL::S3DRsrcImageBumpNormalProc",
    u"MirelGL::S3DRsrcImagePerlinProc",
    u"MirelGL::S3DRsrcImageRepeaterProc",
    u"MirelGL::S3DSSGlobalIlluminationSerializer",
    u"MirelGL::S3DScene::AngleBezier",
    u"MirelGL::S3DScene::Animation",
    u"MirelGL::S3DScene::BillboardItem",
    u"MirelGL::S3DScene::Camera",
    u"MirelGL::S3DScene::ColorBezier",
    u"MirelGL::S3DScene::Item",
    u"MirelGL::S3DScene::LayeredParamBezier",
    u"MirelGL::S3DScene::Light",
    u"MirelGL::S3DScene::ModelItem",
    u"MirelGL::S3DScene::MoveBezier",
    u"MirelGL::S3DScene::PhysicsSceneItem",
    u"MirelGL::S3DScene::RotationBezier",
    u"MirelGL::S3DScene::SoundItem",
    u"MirelGL::S3DScene::Space",
    u"MirelGL::S3DScene::TransparencyBezier",
    u"MirelGL::S3DScene::ZoomBezier",
    u"MirelGL::S3DSceneComposer::CameraSerializer",
    u"MirelGL::S3DSceneComposer::ColliderController",
    u"MirelGL::S3DSceneComposer::LightSerializer",
    u"MirelGL::S3DSceneComposer::ModelSerializer",
    u"MirelGL::S3DSceneScriptInstance",
    u"MirelGL::S3DShadowDepthFuncController",
    u"MirelGL::S3DSimpleMeshReductionController",
    u"MirelGL::S3DSimpleWaterShaderController",
    u"MirelGL::S3DSoundItemSerializer",
    u"MirelGL::S3DSpaceReferenceController",
    u"MirelGL::S3DStandardMeshController",
    u"MirelGL::S3DStandardShaderController",
    u"MirelGL::S3DStringBillboardSerializer",
    u"MirelGL::S3DSubCompInstanceSerializer",
    u"MirelGL::S3DSubCompositionSerializer",
    u"MirelGL::S3DThunderMeshController",
    u"MirelGL::S3DTreeMeshBuilderController",
    u"MirelGL::S3DUserShaderController",
    u"MirelGL::S3DVRControllerModelSerializer",
    u"MirelGL::S3DVRHandController",
    u"MirelGL::S3DVRItemSetSpace",
    u"MirelGL::UI::MGLJoyStick",
    u"MirelGL::UI::MGLPostureSensor",
    u"MirelGL::UI::MGLVibrator",
};

// Strict less-than over two zero-terminated names, constexpr so that the assert below can evaluate
// it. Both pointers must lead to a terminator, since no length is passed. Equal names give false,
// and that is what lets the ascending check reject duplicates as well as swapped rows.
constexpr bool IsBefore(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    // The first differing unit decides, and the terminator takes part as a value of 0. For
    // MGLSprite against MGLSpriteAction, the units after the shared part are 0 and 'A' (0x41), so
    // the shorter name counts as before the longer one.
    if (*a != *b) return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b);
    // Reached with equal units, so a zero here ends both names at once. Without this test two
    // equal names would send the loop past their terminators, which is an error in a constant
    // expression.
    if (*a == 0) return false;
  }
}

// Compares each row with the one above it. Because the order is transitive, neighbours are enough:
// if row 0 is before row 1 and row 1 before row 2, then row 0 is before row 2.
constexpr bool IsAscending() {
  // Starts at 1 because each step looks back to i - 1; from 0 the unsigned index would wrap.
  for (size_t i = 1; i < std::size(kBuiltinClassNames); ++i)
    if (!IsBefore(kBuiltinClassNames[i - 1], kBuiltinClassNames[i])) return false;
  return true;
}

// std::size counts the literals listed, while the constant fixes the size of the array built
// below. If the constant were smaller, the last names would be left out without a message; if it
// were larger, MakeRows would index past the end of the list.
static_assert(std::size(kBuiltinClassNames) == MGLObject::kBuiltinObjectCreators, "the table has 172 rows");
// One misplaced name can hide others too: a binary search that compares against it may turn into
// the wrong half and report a listed class as absent.
static_assert(IsAscending(), "the built-in class names must be strictly ascending");

// Builds the whole array in one expression from the indices 0 to N - 1, which are carried in the
// type of the unnamed argument. The argument itself holds no data; sizeof...(I) makes the array
// exactly as long as the index list.
template <size_t... I>
constexpr std::array<MGLObject::BuiltinObjectCreator, sizeof...(I)> MakeRows(std::index_sequence<I...>) {
  // The braces are, from the outside in, the std::array, the plain array inside it and one row per
  // index. The expansion keeps the order of I, so the rows stay sorted like the names: I = 0 gives
  // DravinGL::DGLEpicCoreProcessor with a null creator. A row keeps that null until a creator is
  // stored in it.
  return {{{kBuiltinClassNames[I], nullptr}...}};
}

}  // namespace

// constinit makes the compiler reject any initializer that would have to run at startup, so the
// rows are in place before the dynamic initializers of other source files. With a runtime
// initializer, a registrar that ran earlier could have its creator overwritten with null. The
// array is not const, because the creators are stored into it later.
constinit std::array<MGLObject::BuiltinObjectCreator, MGLObject::kBuiltinObjectCreators>
    MGLObject::s_builtinObjectCreators = MakeRows(std::make_index_sequence<MGLObject::kBuiltinObjectCreators>());

}  // namespace MirelGL
