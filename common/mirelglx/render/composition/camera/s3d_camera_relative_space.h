// S3DCameraRelativeSpace ("rel_camera_space"): a composition space whose
// frame is a camera's frame, rebuilt every timer step; and
// S3DCameraRelativeController ("rel_camera_controller"): moves its item with
// the scene's main camera on chosen axes, in steps of a move unit offset by
// a base position.
//
// Rules that hold throughout:
// - The space's scene transform is (R L, R P + R T) with (M, T) the
//   camera's view, R = inverse(M) (zero for a singular M), L and P the
//   space's own local matrix and position inside the camera frame. Without
//   a camera (none named, or it died), or when the camera's frame gives a
//   transform that is not finite, the last transform stays.
// - A camera resolved by name (property 30, notification bit 0x2) keeps
//   "modified camera space" as stored; only SetReferenceCamera changes it.
// - The controller snaps a followed axis k to floor(c_k / m_k) m_k + base_k
//   (c the camera's scene position); a unit component whose size is not
//   above 1e-7 (1e-8 among them) counts as zero: base_k + c_k. An axis
//   whose value comes out not finite (an infinite unit, a value past the
//   range, a camera nowhere) keeps the item's own.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DCameraRelativeSpace : public S3DSceneComposer::SpaceSerializer {
  ZSL_DECLARE_CLASS(S3DCameraRelativeSpace, S3DSceneComposer::SpaceSerializer)
 public:
  static constexpr uint32_t kReferenceCameraIndex = 30;
  static constexpr uint32_t kModifiedIndex = 31;
  static const PROPERTY_DESCRIPTOR kProperties[2];
  static const PROPERTY_DESCRIPTOR_LIST kChain;

  S3DCameraRelativeSpace();
  ~S3DCameraRelativeSpace() override;

  // Own placement inside the camera frame (set flags untouched).
  using S3DSceneComposer::SpaceSerializer::GetLocalMatrix;
  using S3DSceneComposer::SpaceSerializer::GetLocalPosition;
  void GetLocalMatrix(S3DMatrix& matrix) const override { matrix = m_localMatrix; }
  void SetLocalMatrix(const S3DMatrix& matrix) override { m_localMatrix = matrix; }
  void GetLocalPosition(S3DVector& position) const override { position = m_vLocalPosition; }
  void SetLocalPosition(const S3DVector& position) override { m_vLocalPosition = position; }

  using S3DSceneComposer::SpaceSerializer::OnTimer;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;

  virtual void SetReferenceCamera(S3DScene::Camera* camera, const char16_t* name, uint32_t modified);
  virtual void UpdateFromCamera();
  // The camera's live view with modified camera space, else its base view.
  virtual void GetReferenceView(S3DMatrix& matrix, S3DVector& position, S3DScene::Camera* camera);

  // The composer's placement edits ("position", "rotation", "zoom") go to
  // the own placement, not to the scene transform rebuilt each step.
  void SetItemPosition(const S3DVector& position) override;
  void SetScaleFromMatrix(const S3DMatrix& m) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;

  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  uint32_t Notify(void* context, uint32_t flags) override;

  S3DScene::Camera* GetReferenceCamera() const { return m_camera.Get(); }
  // The space an object (either part of it) is, or null.
  static S3DCameraRelativeSpace* FromObject(ZSLObject* object) {
    ZSLObject* cast = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
    return cast ? static_cast<S3DCameraRelativeSpace*>(static_cast<S3DScene::Space*>(cast)) : nullptr;
  }
  bool IsModifiedCameraSpace() const { return m_bModified; }

 private:
  // The camera at a path of the owner composition, or null.
  S3DScene::Camera* FindCamera(const char16_t* path);

  MSystem::SSmartReference<S3DScene::Camera> m_camera;
  MSystem::SString m_strCameraName;
  S3DMatrix m_localMatrix;
  S3DVector m_vLocalPosition{0.0, 0.0, 0.0};
  bool m_bModified = false;
};

class S3DCameraRelativeController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DCameraRelativeController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 5;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DCameraRelativeController();
  ~S3DCameraRelativeController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;

 private:
  S3DVector m_vBase{0.0, 0.0, 0.0};
  S3DVector m_vUnit{1.0, 1.0, 1.0};
  bool m_bFollow[3] = {true, true, true};
};

}  // namespace MirelGL
