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
// - The fog buffer's bytes 4..7 are never read nor written.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "system/s_scoped_locks.h"
#include "vantor/bindings/scene/vantor_scene_tree_child.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using MirelGL::S3DScene;
using Projection = S3DScene::ScreenProjection;
using View = S3DScene::ViewTransform;

static_assert(sizeof(Projection) == 28, "the projection crosses as seven floats");
static_assert(sizeof(View) == 112, "a view record crosses as 112 bytes");

namespace {

constexpr int64_t kFogBytes = 24;
constexpr size_t kFogStart = 8;
constexpr size_t kFogEnd = 16;

Resolved<S3DScene> ResolveScene(LNativeArguments& arguments) { return ResolveThis<S3DScene>(arguments); }

bool ReadBoolean(LNativeArguments& arguments) { return uint8_t(arguments.NextInt32()) != 0; }

// count Pointers of bytes bytes each, all checked before any is used.
template <size_t N>
bool NextPointers(LContext& context, LNativeArguments& arguments, int64_t bytes, uint8_t* (&out)[N]) {
  bool all = true;
  for (uint8_t*& pointer : out) {
    pointer = arguments.NextPointer(bytes);
    all = all && pointer;
  }
  if (!all) ThrowNull(context);
  return all;
}

// The receiver and its one checked Pointer of bytes bytes.
template <class F>
void WithBuffer(LContext& context, int64_t bytes, F&& use) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  uint8_t* buffer[1];
  if (NextPointers(context, arguments, bytes, buffer)) use(*scene, buffer[0], arguments);
}

// The root-space operation on the argument.
void ChangeRoot(LContext& context, bool (*change)(S3DScene::Space&, const TreeChild&)) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  TreeChild child;
  if (!scene || !ReadTreeChild(context, arguments, child)) return;
  // The scene's own lock first (a scene sprite's may be its own), as the
  // frame takes it before members take the scene lock.
  MSystem::SObjectLockHold<S3DScene> lock(scene.object);
  change(scene->GetRootSpace(), child);
}

}  // namespace

void Quillon4_Scene_getProjection(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  Projection projection;
  scene->GetProjection(projection);
  ReturnCopy(context, &projection, int64_t(sizeof projection));
}

void Quillon4_Scene_setProjection(LContext& context) {
  WithBuffer(context, int64_t(sizeof(Projection)), [](S3DScene& scene, const uint8_t* data, LNativeArguments&) {
    Projection projection;
    std::memcpy(&projection, data, sizeof projection);
    scene.SetProjection(projection);
  });
}

void Quillon4_Scene_setParallax(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  const double x = arguments.NextDouble();
  const double y = arguments.NextDouble();
  const double z = arguments.NextDouble();
  scene->SetParallax(x, y, z);
}

void Quillon4_Scene_getParallax(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  uint8_t* out[3];
  if (!scene || !NextPointers(context, arguments, 8, out)) return;
  double values[3];
  const bool inForce = scene->GetParallax(values[0], values[1], values[2]);
  for (size_t i = 0; i < 3; i++) std::memcpy(out[i], &values[i], 8);
  ReturnBoolean(context, inForce);
}

void Quillon4_Scene_setParallaxParam(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  uint8_t* in[2];
  if (!scene || !NextPointers(context, arguments, int64_t(sizeof(View)), in)) return;
  View views[2];
  for (size_t i = 0; i < 2; i++) std::memcpy(&views[i], in[i], sizeof(View));
  scene->SetViewTransforms(views[0], views[1]);
}

void Quillon4_Scene_getParallaxParam(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  uint8_t* out[2];
  if (!scene || !NextPointers(context, arguments, int64_t(sizeof(View)), out)) return;
  const View* views = scene->GetViewTransforms();
  for (size_t i = 0; i < 2; i++) std::memcpy(out[i], &views[i], sizeof(View));
  ReturnBoolean(context, scene->UsesViewTransforms());
}

void Quillon4_Scene_getShadingMethod(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) ReturnInteger(context, uint32_t(scene->GetShadingMethod()));
}

void Quillon4_Scene_setShadingMethod(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) scene->SetShadingMethod(arguments.NextInt32());
}

void Quillon4_Scene_getBackColor(LContext& context) {
  WithBuffer(context, 4, [&context](S3DScene& scene, uint8_t* out, LNativeArguments&) {
    uint32_t color = 0;
    const bool enabled = scene.GetBackColor(color);
    std::memcpy(out, &color, 4);
    ReturnBoolean(context, enabled);
  });
}

void Quillon4_Scene_setBackColor(LContext& context) {
  WithBuffer(context, 4, [](S3DScene& scene, const uint8_t* data, LNativeArguments& arguments) {
    uint32_t color;
    std::memcpy(&color, data, 4);
    scene.SetBackColor(color, ReadBoolean(arguments));
  });
}

void Quillon4_Scene_getVisibleNearDistance(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) ReturnDouble(context, scene->GetVisibleNearDistance());
}

void Quillon4_Scene_getVisibleFarDistance(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) ReturnDouble(context, scene->GetVisibleFarDistance());
}

void Quillon4_Scene_setVisibleDistance(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  const double nearDistance = arguments.NextDouble();
  const double farDistance = arguments.NextDouble();
  scene->SetVisibleDistance(nearDistance, farDistance);
}

void Quillon4_Scene_getGlobalFog(LContext& context) {
  WithBuffer(context, kFogBytes, [&context](S3DScene& scene, uint8_t* out, LNativeArguments&) {
    S3DScene::FogRecord fog;
    const bool enabled = scene.GetGlobalFog(fog);
    std::memcpy(out, &fog.color, 4);
    std::memcpy(out + kFogStart, &fog.start, 8);
    std::memcpy(out + kFogEnd, &fog.end, 8);
    ReturnBoolean(context, enabled);
  });
}

void Quillon4_Scene_setGlobalFog(LContext& context) {
  WithBuffer(context, kFogBytes, [](S3DScene& scene, const uint8_t* data, LNativeArguments& arguments) {
    S3DScene::FogRecord fog;
    std::memcpy(&fog.color, data, 4);
    std::memcpy(&fog.start, data + kFogStart, 8);
    std::memcpy(&fog.end, data + kFogEnd, 8);
    scene.SetGlobalFog(fog, ReadBoolean(arguments));
  });
}

void Quillon4_Scene_enableGlobalFog(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) scene->EnableGlobalFog(ReadBoolean(arguments));
}

void Quillon4_Scene_addSceneItem(LContext& context) { ChangeRoot(context, AddTreeChild); }

void Quillon4_Scene_detachSceneItem(LContext& context) { ChangeRoot(context, RemoveTreeChild); }

// Anything that is no scene camera (null included) clears the main camera.
void Quillon4_Scene_setMainCamera(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  Resolved<S3DScene::Camera> camera = ResolveArg<S3DScene::Camera>(arguments);
  scene->SetMainCamera(camera.object);
}

// Composer cameras only, by the camera's own type name; not owned. Read
// and wrapped under the scene's lock (the one SetMainCamera takes), so a
// camera that a frame deletes under it is handed out alive or not at all.
void Quillon4_Scene_getMainCamera(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (!scene) return;
  MSystem::SObjectLockHold<S3DScene> lock(scene.object);
  auto* camera = dynamic_cast<MirelGL::S3DSceneComposer::CameraSerializer*>(scene->GetMainCamera());
  if (camera)
    ReturnEngineObject(context, camera->GetTypeName(), static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(camera));
  else
    ReturnNull(context);
}

void Quillon4_Scene_getCurrentRenderingStage(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) ReturnInteger(context, uint32_t(scene->GetCurrentStage()));
}

void Quillon4_Scene_getCurrentRenderingPhase(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) ReturnInteger(context, uint32_t(scene->GetCurrentPhase()));
}

void Quillon4_Scene_postSceneUpdate(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DScene> scene = ResolveScene(arguments);
  if (scene) scene->PostSceneUpdate();
}

}  // namespace Vantor::Binding
