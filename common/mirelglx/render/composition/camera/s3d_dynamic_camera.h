// S3DDynamicCamera ("dynamic_camera"): a composition camera whose view is
// rebuilt every frame from a base view and a chain of camera controllers.
//
// Rules that hold throughout:
// - The base eye, target and top are what the composition and scripts set
//   (GetCameraPosition and friends answer them); the live view (the item
//   position, the camera's own target and top) is the base view after the
//   controllers, valid from the frame's OnUpdateFrame on.
// - Controllers run in the serializer's list order; a disabled one
//   (controller flag 0x100) is skipped.
// - MoveCamera never writes a view with a zero-length direction into NaN:
//   a view whose direction or top has no length, or whose levelled
//   direction has none when levelling is asked, comes back unchanged, and
//   so does any result that is not finite.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"

namespace MirelGL {

class S3DDynamicCamera : public S3DSceneComposer::CameraSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::CameraSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  class CameraController;

  S3DDynamicCamera();
  ~S3DDynamicCamera() override;

  // Base view.
  S3DVector GetCameraPosition() const override { return m_vBaseEye; }
  void SetCameraPosition(const S3DVector& position) override;
  S3DVector GetCameraTarget() const override { return m_vBaseTarget; }
  void SetCameraTarget(const S3DVector& target) override;
  S3DVector GetCameraTop() const override { return m_vBaseTop; }
  void SetCameraTop(const S3DVector& top) override;

  // The base view into the live one, then the controllers.
  using S3DSceneComposer::CameraSerializer::OnUpdateFrame;
  void OnUpdateFrame(S3DScene* scene) override;

  // Live view.
  S3DVector GetLiveEye() const { return m_local.position; }
  S3DVector GetLiveTarget() const { return m_vTarget; }
  S3DVector GetLiveTop() const { return m_vTop; }
  void SetLiveView(const S3DVector& eye, const S3DVector& target, const S3DVector& top) {
    m_local.position = eye;
    m_vTarget = target;
    m_vTop = top;
  }

  // Turns and shifts a view by a rotation and an offset given in the
  // camera's own frame; levelRotation levels the view first,
  // levelTranslation gives the offset in the levelled frame. Only the low
  // byte of each flag counts.
  static void MoveCamera(S3DVector& eye, S3DVector& target, S3DVector& top, const S3DMatrix& rotation,
                         const S3DVector& offset, uint32_t levelRotation, uint32_t levelTranslation);
  // MoveCamera on the live view.
  void MoveView(const S3DMatrix& rotation, const S3DVector& offset, uint32_t levelRotation, uint32_t levelTranslation);
  // rotation = F rotation V (V the view's camera rotation, F its inverse);
  // frame = F, or with level the inverse of the levelled view rotation.
  static void ConvertCameraRotation(S3DMatrix& rotation, S3DMatrix& frame, const S3DVector& eye,
                                    const S3DVector& target, const S3DVector& top, uint32_t level);

 private:
  S3DVector m_vBaseEye{0.0, 0.0, 0.0};
  S3DVector m_vBaseTarget{0.0, 0.0, 1.0};
  S3DVector m_vBaseTop{0.0, -1.0, 0.0};
};

// The base of the controllers that move a dynamic camera's live view once
// per frame; registered nowhere.
class S3DDynamicCamera::CameraController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(CameraController, S3DSceneComposer::Controller)
 public:
  explicit CameraController(const char16_t* keyword) : Controller(keyword) {}
  ~CameraController() override;
  virtual void ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) = 0;
};

}  // namespace MirelGL
