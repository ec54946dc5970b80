/*
 * Hands out copies of the tracked state that a derived producer fills, and combines poses on
 * request. Controller poses are brought into the head's frame with the inverse orientation that
 * SetHeadPose stores, so they follow the head only as far as that call is kept up to date; eye
 * poses are carried into the scene by m_poseView. The methods take m_lock themselves, and since it
 * is recursive they can also be called between Lock and Unlock on the same thread.
 */
#include "common/mirelgl/mgl_vr_view_producer.h"

#include <cmath>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVRViewProducer, "MirelGL::MGLVRViewProducer")

MGLVRViewProducer::MGLVRViewProducer() = default;

MGLVRViewProducer::~MGLVRViewProducer() = default;

void MGLVRViewProducer::SetHeadPose(const S3DVRPose& pose) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_poseHead.orientation.SetInverse(pose.orientation);
  for (int r = 0; r < 3; ++r) m_poseHead.position[r] = pose.position[r];
  m_poseHeadTracked = pose;
}

S3DVRPose MGLVRViewProducer::GetHeadPose() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_poseHeadTracked;
}

S3DVRPose& MGLVRViewProducer::GetControllerPose(S3DVRPose& pose, int32_t controller) {
  // Built aside and copied out, so the result may be one of the poses read.
  S3DVRPose result;
  if (controller >= 0 && controller < kControllers) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    const S3DVRPose& device = m_poseController[controller];
    const S3DFloatMatrix& headInverse = m_poseHead.orientation;
    result.flags = device.flags;
    result.orientation = headInverse;
    result.orientation *= device.orientation;
    // The offset is taken before rotating, since the stored head position is not inverted. With
    // head (1, 1, 0), controller (2, 3, 0) and inverse rows (0, -1, 0), (1, 0, 0), (0, 0, 1), d is
    // (1, 2, 0) and the result (-2, 1, 0).
    float d[3];
    for (int r = 0; r < 3; ++r) d[r] = device.position[r] - m_poseHead.position[r];
    for (int r = 0; r < 3; ++r) {
      result.position[r] = headInverse.m[r][0] * d[0] + headInverse.m[r][1] * d[1] + headInverse.m[r][2] * d[2];
    }
  }
  pose = result;
  return pose;
}

S3DVRPose& MGLVRViewProducer::GetEyePose(S3DVRPose& pose, int32_t eye) {
  if (eye < 0 || eye >= kEyes) {
    pose.Initialize();
    return pose;
  }
  S3DVRPose result;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    const S3DVRPose& e = m_poseEye[eye];
    const S3DFloatMatrix& view = m_poseView.orientation;
    // Rotates first and adds the view position last: an unrotated view at (10, 0, 0) puts an eye
    // at (0.5, 0, 0) to (10.5, 0, 0).
    for (int r = 0; r < 3; ++r) {
      result.position[r] = view.m[r][0] * e.position[0] + view.m[r][1] * e.position[1] +
                           view.m[r][2] * e.position[2] + m_poseView.position[r];
    }
    result.orientation = view;
    result.orientation *= e.orientation;
    result.flags = pose.flags;
    // Copied while the lock is still held, in case pose is itself one of the members it guards.
    pose = result;
  }
  return pose;
}

void MGLVRViewProducer::SetController(int32_t controller, const CONTROLLER_STATE& record) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (CONTROLLER_STATE* state = GetControllerState(controller)) *state = record;
}

}  // namespace MirelGL

namespace MirelGL {

namespace {
bool IsPair(int32_t i) { return i == 0 || i == 1; }
}  // namespace

// The copy carries the renderModel pointer, not the model behind it.
int32_t MGLVRViewProducer::GetControllerState(int32_t controller, ControllerModelState* state) {
  if (!state || !IsPair(controller)) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  *state = m_modelController[controller];
  return 0;
}

S3DVRPose MGLVRViewProducer::GetDevicePose(int32_t device) {
  if (device < 0 || device >= kDevices) return S3DVRPose();
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The returned copy is made before the lock is released at the end of the scope.
  return m_poseDevice[device];
}

bool MGLVRViewProducer::GetEyeTransform(int32_t eye, EyeTransform* out) {
  if (!out || !IsPair(eye)) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  *out = m_transformEye[eye];
  return true;
}

bool MGLVRViewProducer::GetEyeImageSize(int32_t eye, MGLSize* out) {
  if (!out || !IsPair(eye)) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  *out = m_sizeEye[eye];
  return true;
}

bool MGLVRViewProducer::GetEyeProjection(int32_t eye, EyeProjection* out) {
  if (!out || !IsPair(eye)) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  *out = m_projectionEye[eye];
  return true;
}

bool MGLVRViewProducer::IsFloorOrigin() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_bFloorOrigin;
}

void MGLVRViewProducer::SetTrackingOrigin(const S3DVRPose& pose) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Only stored: device and eye poses already held are not recomputed.
  m_poseTrackingOrigin = pose;
}

S3DVRPose MGLVRViewProducer::GetTrackingOrigin() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_poseTrackingOrigin;
}

// The test is written as a negated comparison because NaN > 0.0 is false, so NaN is refused along
// with zero and negative values; isfinite then refuses infinity.
void MGLVRViewProducer::SetModelScale(double scale) {
  // A scale that is not a finite positive number would collapse, mirror or
  // poison every model drawn with it; the scale in force stays.
  if (!(scale > 0.0) || !std::isfinite(scale)) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  m_rModelScale = scale;
}

double MGLVRViewProducer::GetModelScale() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_rModelScale;
}

}  // namespace MirelGL
