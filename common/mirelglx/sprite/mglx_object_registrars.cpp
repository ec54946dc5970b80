// The static registrars of this library's classes that can be created by
// name. The anchor below is named undefined on every link that uses the
// library (its CMake file), so this file, and with it each class, is in
// every program even when nothing names the class. A class that can be
// made by name gets its line here when it is built.
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_animation.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "common/mirelglx/render/s3d_scene_billboard_item.h"
#include "common/mirelglx/render/s3d_scene_sound_item.h"
#include "common/mirelglx/sprite/mgl_joystick.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_animator.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_sprite_button_listeners.h"
#include "common/mirelglx/sprite/mgl_sprite_depth_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_frame.h"
#include "common/mirelglx/sprite/mgl_sprite_highlight.h"
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "common/mirelglx/sprite/mgl_sprite_progress_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_formed_framed.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelglx/sprite/mglx_sprite_scroller.h"
#include "common/mirelglx/sprite/mglx_sprite_list_menu.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "common/mirelglx/sprite/mglx_sprite_edit_column.h"
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"

// Ties the library's sprite, scene and joystick classes, and one hook between classes, to static
// initialization, so the work happens when the program loads and not when a function is called.
// The empty C function only gives the linker one unmangled symbol to ask for; asking for it brings
// in this whole object and the static objects in it. Dynamic initialization within one translation
// unit runs in order of definition, so the hook near the end is set after the registrars above it.
// Across translation units the order is not fixed, so static constructors elsewhere must not count
// on these entries being present.
extern "C" void mglxObjectRegistrars() {}

namespace MirelGL {

// Each line needs the complete type, which is why the headers above are included although little
// else here uses them. Nested classes are registered under their qualified spelling, such as
// MGLSprite::Buffer, so renaming or moving a nested class means changing its line here as well. A
// class whose line is dropped still compiles and links, and the loss shows only when something
// asks for it by name at run time.
MGL_REGISTER_OBJECT_CREATOR(MGLResourceManager)
MGL_REGISTER_OBJECT_CREATOR(MGLSkinManager)
MGL_REGISTER_OBJECT_CREATOR(MGLSprite)
MGL_REGISTER_OBJECT_CREATOR(MGLSprite::Imager)
MGL_REGISTER_OBJECT_CREATOR(MGLSprite::Buffer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteAnimator)
MGL_REGISTER_OBJECT_CREATOR(MGLSprite::Action)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteAction)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteButton)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteCameraAction)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteDepthDrawer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteDrawer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteEdit)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteEditColumn)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilter)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFrame)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMovie)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMultiView)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMultiView::SecondaryBuffer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteKeyListener)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMouseListener)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMouseStateListener)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteProgressBar)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteScrollBar)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMouseScroller)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMouseScrollerListener)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMenuList)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteText)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMessage)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteSmartTextView)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFormed)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFormFramed)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterBlendAlpha)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterTone)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterTransparencyDrawer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterMeshWarp)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterMeshWarp::Effector)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteFilterShadingOff)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteMeshHighlight)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWaveHighlight)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWaveHighlight::Effector)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWaveHighlight::WaveEffector)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteRectangle)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteRectangle::MGLRectDrawer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteTimer)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWindowKeyInterface)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWindowMouseInterface)
MGL_REGISTER_OBJECT_CREATOR(MGLSpriteWindowPaintInterface)
MGL_REGISTER_OBJECT_CREATOR(MGLWindowSprite)
MGL_REGISTER_OBJECT_CREATOR(UI::MGLJoyStick)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::Space)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::Item)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::PhysicsSceneItem)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::Camera)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::Light)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::SoundItem)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::BillboardItem)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::Animation)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::RotationBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::AngleBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::ZoomBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::MoveBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::TransparencyBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::ColorBezier)
MGL_REGISTER_OBJECT_CREATOR(S3DScene::LayeredParamBezier)

namespace {

// The button listeners find their targets through the formed sprite.
MGLSkinManager* QueryFormedHost(MGLSprite* sprite, bool* isFormed) {
  // The cast goes by the runtime class, so a class derived from MGLSpriteFormed counts as formed
  // too, while a plain MGLSprite gives null here and is reported as not formed.
  auto* formed = zsl_cast<MGLSpriteFormed>(sprite);
  // The flag is optional. It separates two cases that the return value alone cannot: a sprite that
  // is not formed, and a formed sprite whose GetSkinManager gives null.
  if (isFormed) *isFormed = formed != nullptr;
  // A sprite that is not formed yields null instead of failing, so a caller can go on to another
  // sprite. The manager is handed out as a plain pointer, and nothing here passes on ownership.
  return formed ? formed->GetSkinManager() : nullptr;
}

// SetFormedHost is called for its effect only; the comma operator then yields true, which gives
// the constant a value and makes the call part of its initialization. Because the function is
// handed over at run time, the code that calls it needs no reference to MGLSpriteFormed. The
// constant itself is not read in this file.
const bool g_formedHostSet = (SetFormedHost(QueryFormedHost), true);

}  // namespace

}  // namespace MirelGL
