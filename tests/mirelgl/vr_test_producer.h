// A scripted headset producer for tests: the device layer does nothing and
// the poses, eye views, device poses and controller models are set
// directly, each under the lock as a headset thread writes them. Numbers
// outside the arrays are ignored, as the producer's own setters do.
#pragma once
#include "common/mirelgl/mgl_vr_view_producer.h"

namespace MirelGL {

class TestVRProducer : public MGLVRViewProducer {
 public:
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override { return nullptr; }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsActive() override { return true; }
  int32_t OpenHeadset() override { return 0; }
  void CloseHeadset() override {}
  int32_t UpdateHeadset() override { return 0; }
  using MGLVRViewProducer::GetControllerState;
  int32_t GetControllerState(CONTROLLER_STATE* state, int32_t controller) override {
    const CONTROLLER_STATE* kept = GetControllerState(controller);
    if (!state || !kept) return 1;
    *state = *kept;
    return 0;
  }

  // Under the lock, as a headset thread writes them.
  void SetControllerPose(int32_t i, const S3DVRPose& pose) {
    if (i < 0 || i >= kControllers) return;
    Lock();
    m_poseController[i] = pose;
    Unlock();
  }
  void SetViewPose(const S3DVRPose& pose) {
    Lock();
    m_poseView = pose;
    Unlock();
  }
  void SetEyePoseOf(int32_t i, const S3DVRPose& pose) {
    if (i < 0 || i >= kEyes) return;
    Lock();
    m_poseEye[i] = pose;
    Unlock();
  }

  void SetEyeView(int32_t i, const EyeTransform& transform, MGLSize size, const EyeProjection& projection) {
    if (i < 0 || i >= kEyes) return;
    Lock();
    m_transformEye[i] = transform;
    m_sizeEye[i] = size;
    m_projectionEye[i] = projection;
    Unlock();
  }
  void SetDevicePoseOf(int32_t i, const S3DVRPose& pose) {
    if (i < 0 || i >= kDevices) return;
    Lock();
    m_poseDevice[i] = pose;
    Unlock();
  }
  void SetControllerModel(int32_t i, const ControllerModelState& state) {
    if (i < 0 || i >= kControllers) return;
    Lock();
    m_modelController[i] = state;
    Unlock();
  }
  void SetFloorOrigin(bool floor) {
    Lock();
    m_bFloorOrigin = floor;
    Unlock();
  }

  const S3DVRPose& View() const { return m_poseView; }
  const S3DVRPose& Eye(int32_t i) const { return m_poseEye[i]; }
  const S3DVRPose& Controller(int32_t i) const { return m_poseController[i]; }
  const S3DVRPose& Head() const { return m_poseHead; }
  const EyeParam& Param(int32_t i) const { return m_paramEye[i]; }
};

}  // namespace MirelGL
