// MGLVRViewProducer: the abstract base of producers that drive a
// head-mounted display. A secondary view producer (two eye views) that also
// keeps the tracked poses of the head, the eyes and two hand controllers,
// and answers the controller poses relative to the head. A headset-specific
// producer derives from it and fills the poses; the library has none.
//
// Rules that always hold:
// - every pose and controller record is read and written under m_lock, a
//   recursive section; a derived producer's headset thread writes them
//   between Lock and Unlock;
// - m_poseHead holds the inverse of the head's orientation (SetHeadPose
//   inverts once, every controller query uses it as it is);
// - controller and eye numbers from callers are checked: only 0 and 1 reach
//   the two-entry arrays, only 0 to kDevices - 1 the device poses;
// - the eye values, device poses, tracking origin and model scale are read
//   and written under m_lock too.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/s3d_vr_pose.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class S3DModelBuffer;

class MGLVRViewProducer : public MGLSecondaryViewProducer {
  ZSL_DECLARE_CLASS(MGLVRViewProducer, MGLSecondaryViewProducer)
 public:
  enum : int32_t { controllerPrimary = 0, controllerSecondary = 1, kControllers = 2, kEyes = 2, kDevices = 16 };

  // The input state of one hand controller, in order; zero at first. The
  // virtual input reads the button set as two 32-bit words (bits 0-31 and
  // 32-63) and the first axis pair as the stick.
  struct CONTROLLER_STATE {
    enum : uint32_t {
      flagButtonsValid = 0x1,  // flags: the button bits are valid
      flagFirstAxisValid = 0x1,  // axisFlags: axes[0] is valid
    };
    struct Axis {
      float x;
      float y;
    };
    uint32_t flags;
    uint32_t axisFlags;
    uint64_t buttons;
    uint64_t secondButtons;
    Axis axes[8];

    uint32_t ButtonWord1() const { return static_cast<uint32_t>(buttons); }
    uint32_t ButtonWord2() const { return static_cast<uint32_t>(buttons >> 32); }
    void SetButtonWords(uint32_t word1, uint32_t word2) { buttons = (uint64_t{word2} << 32) | word1; }
  };

  // Per-eye parameters kept for the headset producer.
  struct EyeParam {
    uint32_t words[5];
    float factor;
  };

  // What the scene and the hand-controller items read of one controller,
  // beside the button state above.
  struct ControllerModelState {
    enum : int32_t { kindRenderModel = 1 };  // kind: has a render model
    enum : uint32_t { flagTracked = 0x1 };
    int32_t kind = 0;
    uint32_t flags = 0;
    S3DModelBuffer* renderModel = nullptr;  // not owned by the caller
    S3DVRPose pose;
    S3DVRPose aimingPose;  // the aiming frame relative to the device
  };

  // One eye's view: three rows of four (the 3x3 matrix, then the position
  // in the fourth column), the eye image size, and the projection.
  struct EyeTransform {
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  };
  struct EyeProjection {
    float centreX = 0.0f;
    float centreY = 0.0f;
    float screenDistance = 0.0f;
    float pixelAspect = 1.0f;
  };

  MGLVRViewProducer();
  ~MGLVRViewProducer() override;

  bool IsStereoView() override { return true; }
  bool ReplacesMainView() override { return m_active.load(std::memory_order_relaxed); }

  // The headset device layer of the derived producer.
  virtual int32_t OpenHeadset() = 0;
  virtual void CloseHeadset() = 0;
  virtual int32_t UpdateHeadset() = 0;
  // Fills the state of controller 0 or 1; 0 on success.
  virtual int32_t GetControllerState(CONTROLLER_STATE* state, int32_t controller) = 0;
  virtual void SetFactor(double factor) { m_rFactor = factor; }
  // Stores the head pose: its orientation inverted, its position as it is;
  // the flags are not copied. The pose as given (flags included) is kept
  // beside it for GetHeadPose.
  virtual void SetHeadPose(const S3DVRPose& pose);
  // The head pose last given to SetHeadPose, as given (its own
  // orientation and validity flags), under the lock.
  S3DVRPose GetHeadPose();
  // Not used; both answer -1.
  virtual int32_t UnusedOperation2(intptr_t, intptr_t) { return -1; }
  virtual int32_t UnusedOperation1(intptr_t) { return -1; }

  void SetActive(bool active) { m_active.store(active, std::memory_order_relaxed); }
  double GetFactor() const { return m_rFactor; }
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  // The pose of controller i relative to the head: flags of the controller,
  // orientation head⁻¹ · controller, position head⁻¹ · (controller − head).
  // Any other number gives a new pose. Returns pose.
  S3DVRPose& GetControllerPose(S3DVRPose& pose, int32_t controller);
  // The pose of eye i in the scene: orientation view · eye, position
  // view · eye + view position; the flags of pose stay as they were. Any
  // other number gives a new pose. Returns pose.
  S3DVRPose& GetEyePose(S3DVRPose& pose, int32_t eye);

  // The address of controller state n (0 or 1), read under Lock(); null for
  // any other number.
  CONTROLLER_STATE* GetControllerState(int32_t n) {
    return n == controllerPrimary || n == controllerSecondary ? &m_stateController[n] : nullptr;
  }
  // Takes the lock itself; other numbers are ignored.
  void SetController(int32_t controller, const CONTROLLER_STATE& record);

  // Controller 0 or 1's model state, copied under the lock: 0, or 1 for
  // another number or a null record (untouched then).
  virtual int32_t GetControllerState(int32_t controller, ControllerModelState* state);
  // The pose of tracked device 0 to kDevices - 1 relative to the tracking
  // origin, under the lock; a new (invalid) pose for any other number.
  virtual S3DVRPose GetDevicePose(int32_t device);
  // Eye 0 or 1's values under the lock; false (out untouched) otherwise.
  bool GetEyeTransform(int32_t eye, EyeTransform* out);
  bool GetEyeImageSize(int32_t eye, MGLSize* out);
  bool GetEyeProjection(int32_t eye, EyeProjection* out);
  bool IsFloorOrigin();
  // Later device and eye poses are relative to it (the backend's to apply).
  virtual void SetTrackingOrigin(const S3DVRPose& pose);
  S3DVRPose GetTrackingOrigin();
  // Scales the controller render models; a scale that is not finite and
  // positive is ignored.
  virtual void SetModelScale(double scale);
  double GetModelScale();

 protected:
  std::atomic<bool> m_active{false};
  double m_rFactor = 1.0;
  MSystem::SCriticalSection m_lock;
  S3DVRPose m_poseView;
  S3DVRPose m_poseEye[kEyes];
  S3DVRPose m_poseController[kControllers];
  S3DVRPose m_poseHead;
  S3DVRPose m_poseHeadTracked;  // as given to SetHeadPose
  CONTROLLER_STATE m_stateController[kControllers] = {};
  EyeParam m_paramEye[kEyes] = {{{0, 0, 0, 0, 0}, 1.0f}, {{0, 0, 0, 0, 0}, 1.0f}};
  ControllerModelState m_modelController[kControllers];
  S3DVRPose m_poseDevice[kDevices];
  EyeTransform m_transformEye[kEyes];
  MGLSize m_sizeEye[kEyes];
  EyeProjection m_projectionEye[kEyes];
  S3DVRPose m_poseTrackingOrigin;
  bool m_bFloorOrigin = false;
  double m_rModelScale = 1.0;
};

}  // namespace MirelGL
