// S3DSceneComposer::CameraSerializer (keyword "camera"): a scene camera and
// its item-common serializer in one object
// (s3d_composer_scene_item_serializer.h).
//
// Rules that hold throughout:
// - Eye (property 0), target (19) and top (20) go through the camera's own
//   operations; the field of view is the camera's, kept within (0, 170]
//   degrees by the camera itself.
// - The ear angle (25) is stored as its cosine and read back as the arc
//   cosine in degrees.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

class S3DSceneComposer::CameraSerializer : public S3DSceneComposer::SceneItemSerializer<S3DScene::Camera> {
  ZSL_DECLARE_CLASS(CameraSerializer, S3DScene::Camera)
 public:
  static constexpr uint32_t kPropertyCount = 8;  // 19 .. 26
  static const PROPERTY_DESCRIPTOR kCameraProperties[kPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kCameraChain;

  CameraSerializer();
  ~CameraSerializer() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetTypeName() override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

 protected:
  // A camera of a derived class with its own keyword and this class's
  // property table.
  explicit CameraSerializer(const char16_t* keyword);
};

}  // namespace MirelGL
