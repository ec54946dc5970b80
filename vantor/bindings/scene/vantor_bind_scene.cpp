// Scene: the run-time settings of a live scene (projection, parallax
// values and view pair, shading, background colour, visible distances,
// global fog), its root space's members, the main camera, the renderer's
// stage and phase, and an update request.
//
// Invariants:
// - `this` is any S3DScene, the scene part of a scene sprite included; the
//   scene's virtual operations (projection, parallax, main camera, update
//   request, lock) reach the sprite's own versions.
// - Every Pointer a method takes is checked before anything is written or
//   read; a null or short one raises NullPointerException.
// - Values are stored as given: no range, order or meaning is checked.
// - Booleans are the low eight bits of the argument's low 32; the shading
//   method, stage and phase come back zero-extended.
// - Every method holds the scene's own lock and the scene call lock
//   (MirelGL::S3DSceneOwnCallHold, the generated opening's "ownscene"):
//   the receiver is resolved under the scene call lock, and the own lock is
//   only tried there, never waited for (a busy one lets the call lock go
//   and the round starts again): a scene sprite's own lock is its sync
//   lock, which its frame holds while the members it deletes take the scene
//   lock, and which its setters take inside the call. The Kavren scene
//   takes the same hold by the same name.
// - The fog buffer's bytes 4..7 are never read nor written.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

#include "openings/quillon4_Scene.h"

namespace Vantor::Binding::SceneBody {

using MirelGL::S3DScene;
using Projection = S3DScene::ScreenProjection;
using View = S3DScene::ViewTransform;

static_assert(sizeof(Projection) == 28, "the projection crosses as seven floats");
static_assert(sizeof(View) == 112, "a view record crosses as 112 bytes");

namespace {

constexpr size_t kFogStart = 8;
constexpr size_t kFogEnd = 16;

// The root-space operation on the argument, any script object (no
// generated read takes one).
void ChangeRoot(LContext& context, Self& scene, LNativeArguments& arguments,
                bool (*change)(S3DScene::Space&, const TreeChild&)) {
  TreeChild child;
  if (ReadTreeChild(context, arguments, child)) change(scene.GetRootSpace(), child);
}

}  // namespace

void getProjection(LContext& context, Self& scene) {
  Projection projection;
  scene.GetProjection(projection);
  ReturnCopy(context, &projection, int64_t(sizeof projection));
}

void setProjection(LContext&, Self& scene, uint8_t* data) {
  Projection projection;
  std::memcpy(&projection, data, sizeof projection);
  scene.SetProjection(projection);
}

void setParallax(LContext&, Self& scene, double x, double y, double z) { scene.SetParallax(x, y, z); }

bool getParallax(LContext&, Self& scene, uint8_t* x, uint8_t* y, uint8_t* z) {
  double values[3];
  const bool inForce = scene.GetParallax(values[0], values[1], values[2]);
  std::memcpy(x, &values[0], 8);
  std::memcpy(y, &values[1], 8);
  std::memcpy(z, &values[2], 8);
  return inForce;
}

void setParallaxParam(LContext&, Self& scene, uint8_t* first, uint8_t* second) {
  View views[2];
  std::memcpy(&views[0], first, sizeof(View));
  std::memcpy(&views[1], second, sizeof(View));
  scene.SetViewTransforms(views[0], views[1]);
}

bool getParallaxParam(LContext&, Self& scene, uint8_t* first, uint8_t* second) {
  const View* views = scene.GetViewTransforms();
  std::memcpy(first, &views[0], sizeof(View));
  std::memcpy(second, &views[1], sizeof(View));
  return scene.UsesViewTransforms();
}

int64_t getShadingMethod(LContext&, Self& scene) { return uint32_t(scene.GetShadingMethod()); }

void setShadingMethod(LContext&, Self& scene, int32_t method) { scene.SetShadingMethod(method); }

bool getBackColor(LContext&, Self& scene, uint8_t* out) {
  uint32_t color = 0;
  const bool enabled = scene.GetBackColor(color);
  std::memcpy(out, &color, 4);
  return enabled;
}

void setBackColor(LContext&, Self& scene, uint8_t* data, bool enable) {
  uint32_t color;
  std::memcpy(&color, data, 4);
  scene.SetBackColor(color, enable);
}

double getVisibleNearDistance(LContext&, Self& scene) { return scene.GetVisibleNearDistance(); }

double getVisibleFarDistance(LContext&, Self& scene) { return scene.GetVisibleFarDistance(); }

void setVisibleDistance(LContext&, Self& scene, double nearDistance, double farDistance) {
  scene.SetVisibleDistance(nearDistance, farDistance);
}

// The fog buffer's bytes 4..7 are never read nor written.
bool getGlobalFog(LContext&, Self& scene, uint8_t* out) {
  S3DScene::FogRecord fog;
  const bool enabled = scene.GetGlobalFog(fog);
  std::memcpy(out, &fog.color, 4);
  std::memcpy(out + kFogStart, &fog.start, 8);
  std::memcpy(out + kFogEnd, &fog.end, 8);
  return enabled;
}

void setGlobalFog(LContext&, Self& scene, uint8_t* data, bool enable) {
  S3DScene::FogRecord fog;
  std::memcpy(&fog.color, data, 4);
  std::memcpy(&fog.start, data + kFogStart, 8);
  std::memcpy(&fog.end, data + kFogEnd, 8);
  scene.SetGlobalFog(fog, enable);
}

void enableGlobalFog(LContext&, Self& scene, bool enable) { scene.EnableGlobalFog(enable); }

void addSceneItem(LContext& context, Self& scene, LNativeArguments& arguments) {
  ChangeRoot(context, scene, arguments, AddTreeChild);
}

void detachSceneItem(LContext& context, Self& scene, LNativeArguments& arguments) {
  ChangeRoot(context, scene, arguments, RemoveTreeChild);
}

// Anything that is no scene camera (null included) clears the main camera
// (any object is taken: no generated read does).
void setMainCamera(LContext&, Self& scene, LNativeArguments& arguments) {
  Resolved<S3DScene::Camera> camera = ResolveArg<S3DScene::Camera>(arguments);
  scene.SetMainCamera(camera.object);
}

// Composer cameras only, by the camera's own type name; not owned. Read
// and wrapped under the scene's lock (the one SetMainCamera takes), so a
// camera that a frame deletes under it is handed out alive or not at all.
void getMainCamera(LContext& context, Self& scene) {
  auto* camera = dynamic_cast<MirelGL::S3DSceneComposer::CameraSerializer*>(scene.GetMainCamera());
  if (camera)
    ReturnEngineObject(context, camera->GetTypeName(), static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(camera));
  else
    ReturnNull(context);
}

int64_t getCurrentRenderingStage(LContext&, Self& scene) { return uint32_t(scene.GetCurrentStage()); }

int64_t getCurrentRenderingPhase(LContext&, Self& scene) { return uint32_t(scene.GetCurrentPhase()); }

void postSceneUpdate(LContext&, Self& scene) { scene.PostSceneUpdate(); }

}  // namespace Vantor::Binding::SceneBody
