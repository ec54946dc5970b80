// The camera controllers of a dynamic camera (S3DDynamicCamera): the
// wiggle ("camera_wiggle"), the offset ("camera_offset") and the relation
// to a camera-relative space ("camera_passive_relation").
//
// Rules that hold throughout:
// - Each acts once per frame on the live view, in the camera's controller
//   order, through ApplyToCamera.
// - The wiggle turns the direction by dy degrees about d x u and by dx
//   degrees about the top u, the eye fixed. When |dx| and |dy| are both at
//   or below 0.001 degrees, or the direction, the top or their cross
//   product has no length (a view along its top axis), the view is left
//   exactly as it was; so is it when the turn would give no finite view.
// - A wiggle record lives while its elapsed time is below its duration:
//   one with a duration of 0 or below (or NaN) goes at the next step.
// - The steady phases stay within [0, 2 pi) (negative frequencies give
//   (-2 pi, 0]); a phase that would not be finite restarts at 0. A record
//   whose swing is not finite adds nothing.
// - The relation resolves its path when it is set and again at
//   notification bit 0x2.
// - Noise draws come from the sequence s <- s x 251 + 9685387 (32-bit),
//   read as signed times 2^-31.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DCameraRelativeSpace;

class S3DCameraWiggleController : public S3DDynamicCamera::CameraController {
  ZSL_DECLARE_CLASS(S3DCameraWiggleController, S3DDynamicCamera::CameraController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 4;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  static constexpr uint8_t wigglePerView = 0x1;
  static constexpr uint8_t wiggleNoiseY = 0x2;
  static constexpr uint8_t wiggleNoiseX = 0x4;
  // One-off wiggle.
  struct Wiggle {
    uint8_t flags = 0;
    float amplitudeX = 0.0f;  // degrees
    float amplitudeY = 0.0f;
    float frequencyX = 0.0f;  // hertz
    float frequencyY = 0.0f;
    double duration = 0.0;  // seconds
    float phaseX = 0.0f;    // radians
    float phaseY = 0.0f;
    double elapsed = 0.0;  // seconds
  };

  S3DCameraWiggleController();
  ~S3DCameraWiggleController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) override;

  // Under the process-wide lock.
  void AddWiggle(const Wiggle& record);
  void ClearWiggles();

  uint32_t GetWiggleCount() const { return m_wiggles.GetLength(); }
  const Wiggle* GetWiggle(uint32_t index) const;
  uint32_t GetSeed() const { return m_nSeed; }
  void SetSeed(uint32_t seed) { m_nSeed = seed; }
  double GetPhaseX() const { return m_fpPhase[0]; }
  double GetPhaseY() const { return m_fpPhase[1]; }

 private:
  // The next noise value in [-1, 1).
  float Noise();

  struct WiggleRecord : Wiggle {
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
  };
  MSystem::SArray<WiggleRecord*> m_wiggles;
  uint32_t m_nSeed = 1;
  double m_fpAmplitude[2] = {0.0, 0.0};  // horizontal, vertical (degrees)
  double m_fpFrequency[2] = {10.0, 10.0};
  double m_fpPhase[2] = {0.0, 0.0};
};

class S3DCameraOffsetController : public S3DDynamicCamera::CameraController {
  ZSL_DECLARE_CLASS(S3DCameraOffsetController, S3DDynamicCamera::CameraController)
 public:
  static constexpr int32_t offsetLevelled = 0x1;

  S3DCameraOffsetController();
  ~S3DCameraOffsetController() override;

  void ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) override;

  void SetFlags(int32_t value) { m_nFlags = value; }
  int32_t GetFlags() const { return m_nFlags; }
  void SetOffset(const S3DVector& offset) { m_vOffset = offset; }
  void SetRotation(const S3DMatrix& rotation) { m_rotation = rotation; }
  // The eye MoveCamera gives for the camera's base view with the stored
  // rotation and the stored (or the given) offset.
  void GetOffsetEye(S3DVector& out, S3DScene::Camera* camera);
  void GetOffsetEye(S3DVector& out, S3DScene::Camera* camera, const S3DVector& offset);
  // The offset in the camera frame that moves the base eye to point.
  void GetOffsetFor(S3DVector& out, S3DScene::Camera* camera, const S3DVector& point);

 private:
  int32_t m_nFlags = 0;
  S3DMatrix m_rotation;
  S3DVector m_vOffset{0.0, 0.0, 0.0};
};

class S3DCameraRelationController : public S3DDynamicCamera::CameraController {
  ZSL_DECLARE_CLASS(S3DCameraRelationController, S3DDynamicCamera::CameraController)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  S3DCameraRelationController();
  ~S3DCameraRelationController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  // Notification bit 0x2 resolves the path again (a space read after the
  // camera, or replaced by another of the same name).
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) override;

  S3DCameraRelativeSpace* GetLinkedSpace() const;
  // Links the space directly and empties the path (a space that links
  // itself, not one named in a document).
  void SetLinkedSpace(S3DCameraRelativeSpace* space);

 private:
  MSystem::SSyncReference m_linked;
  MSystem::SString m_strPath;
  int32_t m_nPropertyIndex = 0;
};

}  // namespace MirelGL
