// S3DDynamicCamera (s3d_dynamic_camera.h).
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"

#include <cmath>

namespace MirelGL {

// Keeps a base view, set by the camera setters, apart from the live view. Each frame the live view
// is reset to the base and then handed to the camera controllers in list order, each working on
// what the one before left. MoveCamera is the shared arithmetic for turning and shifting a view,
// and MoveView applies it to the live one.
ZSLRuntimeClass S3DDynamicCamera::m_RuntimeClass = {
    "MirelGL::S3DDynamicCamera", &S3DSceneComposer::CameraSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Camera*>(new S3DDynamicCamera); }};
const ZSLRuntimeClass* S3DDynamicCamera::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DDynamicCamera::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DDynamicCamera::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* S3DDynamicCamera::DynamicCast(const ZSLRuntimeClass* rc) {
  // The class has two base chains, and the pointer returned belongs to the one that matched, so
  // callers must cast back through that same base. The camera chain wins for a class found in
  // both.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Camera*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DDynamicCamera::CameraController, "MirelGL::S3DDynamicCamera::CameraController")
S3DDynamicCamera::CameraController::~CameraController() = default;

namespace {

// Below this a direction has no length to aim along.
constexpr double kZeroLength = 1e-12;

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

S3DMatrix ViewRotation(const S3DVector& target, const S3DVector& eye, const S3DVector& top) {
  S3DMatrix v;
  S3DVector unused;
  v.SetCameraAngle(unused, target, eye, top);
  return v;
}

// Up is negative y here.
const S3DVector kLevelTop{0.0, -1.0, 0.0};

}  // namespace

S3DDynamicCamera::S3DDynamicCamera() : CameraSerializer(u"dynamic_camera") {
  S3DScene::Camera::SetItemFlags(S3DScene::Camera::GetItemFlags() | 0xC);
}

S3DDynamicCamera::~S3DDynamicCamera() = default;

void S3DDynamicCamera::SetCameraPosition(const S3DVector& position) {
  m_vBaseEye = position;
  if (S3DScene::LocalTransform* record = GetItemTransformForWrite()) record->position = position;
}

void S3DDynamicCamera::SetCameraTarget(const S3DVector& target) {
  m_vBaseTarget = target;
  // The live copy is set too, so a read before the next frame already sees the new target.
  m_vTarget = target;
}

void S3DDynamicCamera::SetCameraTop(const S3DVector& top) {
  m_vBaseTop = top;
  m_vTop = top;
}

void S3DDynamicCamera::OnUpdateFrame(S3DScene* scene) {
  // Starting from the base keeps controller effects from adding up: a shift of 1 per frame stays
  // 1.
  SetLiveView(m_vBaseEye, m_vBaseTarget, m_vBaseTop);
  // Under a walk of the list: a controller added or removed by one of them
  // (itself included) waits for the next dispatch instead of being freed
  // while it runs or shifting the others past the loop.
  ProcessPendingControllers();
  ForEachController(true, [&](S3DSceneComposer::Controller* controller) {
    if (auto* camera = zsl_cast<CameraController>(controller)) camera->ApplyToCamera(scene, this);
  });
}

void S3DDynamicCamera::MoveCamera(S3DVector& eye, S3DVector& target, S3DVector& top, const S3DMatrix& rotation,
                                  const S3DVector& offset, uint32_t levelRotation, uint32_t levelTranslation) {
  const bool levelTurn = (levelRotation & 0xFF) != 0;
  const bool levelShift = (levelTranslation & 0xFF) != 0;
  const S3DVector e = eye;
  S3DVector t = target;
  S3DVector u = top;
  // Written as a negated comparison so that NaN lengths are refused as well.
  if (!((t - e).Length() > kZeroLength) || !(u.Length() > kZeroLength)) return;
  const S3DMatrix v = ViewRotation(t, e, u);
  S3DMatrix f;
  f.SetInverse(v);
  // Carries the rotation from camera axes to scene axes; an identity rotation leaves c the
  // identity, giving a pure shift.
  S3DMatrix c = f * rotation * v;
  S3DMatrix g = f;
  if (levelTurn || levelShift) {
    // The target brought to eye height: eye (0, 5, 0) and target (3, 1, 4) give (3, 5, 4). Looking
    // straight up or down makes h equal e, and the view stays unchanged.
    const S3DVector h{t.x, e.y, t.z};
    if (!((h - e).Length() > kZeroLength)) return;
    const S3DMatrix v2 = ViewRotation(h, e, kLevelTop);
    S3DMatrix f2;
    f2.SetInverse(v2);
    if (levelTurn) {
      c = f2 * rotation * v2;
      // The tilt is dropped from the result, not just from the turning axes.
      t = h;
      u = kLevelTop;
    }
    if (levelShift) g = f2;
  }
  const S3DVector newEye = e + g * offset;
  // The target is rebuilt from the new eye, so it moves with the offset.
  const S3DVector newTarget = c * (t - e) + newEye;
  const S3DVector newTop = c * u;
  if (!Finite(newEye) || !Finite(newTarget) || !Finite(newTop)) return;
  eye = newEye;
  target = newTarget;
  top = newTop;
}

void S3DDynamicCamera::MoveView(const S3DMatrix& rotation, const S3DVector& offset, uint32_t levelRotation,
                                uint32_t levelTranslation) {
  S3DVector e = GetLiveEye(), t = GetLiveTarget(), u = GetLiveTop();
  MoveCamera(e, t, u, rotation, offset, levelRotation, levelTranslation);
  SetLiveView(e, t, u);
}

void S3DDynamicCamera::ConvertCameraRotation(S3DMatrix& rotation, S3DMatrix& frame, const S3DVector& eye,
                                             const S3DVector& target, const S3DVector& top, uint32_t level) {
  const S3DMatrix v = ViewRotation(target, eye, top);
  S3DMatrix f;
  f.SetInverse(v);
  // The rotation is replaced in place, so a second call would convert it twice. Only frame depends
  // on level; the rotation uses the tilted view either way.
  rotation = f * rotation * v;
  frame = f;
  if (level & 0xFF) {
    const S3DMatrix v2 = ViewRotation(S3DVector{target.x, eye.y, target.z}, eye, kLevelTop);
    frame.SetInverse(v2);
  }
}

}  // namespace MirelGL
