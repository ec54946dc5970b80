// SceneCamera: a composition camera's position, target and top direction
// as 24-byte vectors.
//
// Invariants:
// - `this` is any scene camera (the runtime-class cast to S3DScene::Camera),
//   wherever the script object got it; the constructor's holder keeps the
//   camera through its composition item part.
// - Getters hand out new Pointers over copies; setters copy 24 bytes from a
//   checked Pointer (null or short raises) and store them as they are: no
//   normalisation, no check of target against position.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Camera = MirelGL::S3DScene::Camera;
using MirelGL::S3DVector;

static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");

namespace {

void GetVector(LContext& context, S3DVector (Camera::*get)() const) {
  LNativeArguments arguments(context);
  Resolved<Camera> camera = ResolveThis<Camera>(arguments);
  if (!camera) return;
  const S3DVector value = (camera.object->*get)();
  ReturnCopy(context, &value, int64_t(sizeof value));
}

void SetVector(LContext& context, void (Camera::*set)(const S3DVector&)) {
  LNativeArguments arguments(context);
  Resolved<Camera> camera = ResolveThis<Camera>(arguments);
  if (!camera) return;
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  S3DVector value;
  std::memcpy(&value, data, sizeof value);
  (camera.object->*set)(value);
}

}  // namespace

void Quillon4_SceneCamera_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<MirelGL::S3DSceneComposer::CameraSerializer>(arguments);
}

void Quillon4_SceneCamera_getCameraPosition(LContext& context) { GetVector(context, &Camera::GetCameraPosition); }
void Quillon4_SceneCamera_setCameraPosition(LContext& context) { SetVector(context, &Camera::SetCameraPosition); }
void Quillon4_SceneCamera_getCameraTarget(LContext& context) { GetVector(context, &Camera::GetCameraTarget); }
void Quillon4_SceneCamera_setCameraTarget(LContext& context) { SetVector(context, &Camera::SetCameraTarget); }
void Quillon4_SceneCamera_getCameraTop(LContext& context) { GetVector(context, &Camera::GetCameraTop); }
void Quillon4_SceneCamera_setCameraTop(LContext& context) { SetVector(context, &Camera::SetCameraTop); }

}  // namespace Vantor::Binding
