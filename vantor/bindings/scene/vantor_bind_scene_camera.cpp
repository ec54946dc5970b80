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
// - Every method runs under the scene call lock (the generated opening's),
//   so a getter never sees a vector a scene's step writes half way; a
//   setter's vector passes the engine's gate first: a NaN, infinity or
//   coordinate past the scene's limit raises IllegalArgumentException and
//   changes nothing.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"

#include "openings/quillon4_SceneCamera.h"

namespace Vantor::Binding::SceneCameraBody {

using MirelGL::S3DVector;

static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");

namespace {

void GetVector(LContext& context, const Self& camera, S3DVector (Self::*get)() const) {
  const S3DVector value = (camera.*get)();
  ReturnCopy(context, &value, int64_t(sizeof value));
}

void SetVector(LContext& context, Self& camera, const uint8_t* data, void (Self::*set)(const S3DVector&)) {
  S3DVector value;
  std::memcpy(&value, data, sizeof value);
  WriteReals(context, &value, 3, [&] { (camera.*set)(value); });
}

}  // namespace

void getCameraPosition(LContext& context, Self& camera) { GetVector(context, camera, &Self::GetCameraPosition); }
void setCameraPosition(LContext& context, Self& camera, uint8_t* data) {
  SetVector(context, camera, data, &Self::SetCameraPosition);
}
void getCameraTarget(LContext& context, Self& camera) { GetVector(context, camera, &Self::GetCameraTarget); }
void setCameraTarget(LContext& context, Self& camera, uint8_t* data) {
  SetVector(context, camera, data, &Self::SetCameraTarget);
}
void getCameraTop(LContext& context, Self& camera) { GetVector(context, camera, &Self::GetCameraTop); }
void setCameraTop(LContext& context, Self& camera, uint8_t* data) { SetVector(context, camera, data, &Self::SetCameraTop); }

}  // namespace Vantor::Binding::SceneCameraBody

namespace Vantor::Binding {

void Quillon4_SceneCamera_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<MirelGL::S3DSceneComposer::CameraSerializer>(arguments);
}

}  // namespace Vantor::Binding
