// CameraSerializer (s3d_composer_camera_serializer.h).
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"

#include <cmath>

namespace MirelGL {

using CameraSerializer = S3DSceneComposer::CameraSerializer;

MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(S3DSceneComposer::CameraSerializer, S3DScene::Camera,
                                     "MirelGL::S3DSceneComposer::CameraSerializer")

const PROPERTY_DESCRIPTOR CameraSerializer::kCameraProperties[kPropertyCount] = {
    {u"camera_target", typePosition, 0x2, u"注視点", nullptr, 0, 0},
    {u"camera_top", typeDirection, 0x0, u"上基底", nullptr, 0, 0},
    {u"camera_hfov", typeScalar, 0x40, u"水平視野角", u"カメラ水平視野角[deg]", 0.0, 170.0},
    {u"force_camera_fov", typeBoolean, 0x1, u"視野角使用", nullptr, 0, 0},
    {u"camera_left_ear", typeDirection, 0x1001, u"左耳向き", nullptr, 0, 0},
    {u"camera_right_ear", typeDirection, 0x1001, u"右耳向き", nullptr, 0, 0},
    {u"camera_ear_angle", typeScalar, 0x1041, u"可聴角", u"可聴範囲角[deg]", 0.0, 180.0},
    {u"camera_back_volume", typeScalar, 0x1041, u"背後音量", u"範囲外音量", 0.0, 1.0},
};
const PROPERTY_DESCRIPTOR_LIST CameraSerializer::kCameraChain = {&ItemCommonSerializer::kItemChain, kPropertyCount,
                                                                 kCameraProperties};

namespace {

constexpr uint32_t kEyeIndex = 0;
constexpr uint32_t kTransparencyIndex = 3;
constexpr uint32_t kTargetIndex = 19;
constexpr uint32_t kTopIndex = 20;
constexpr uint32_t kFovIndex = 21;
constexpr uint32_t kForceFovIndex = 22;
constexpr uint32_t kLeftEarIndex = 23;
constexpr uint32_t kRightEarIndex = 24;
constexpr uint32_t kEarAngleIndex = 25;
constexpr uint32_t kBackVolumeIndex = 26;

}  // namespace

CameraSerializer::CameraSerializer() : SceneItemSerializer(u"camera", &kCameraChain) {}
CameraSerializer::CameraSerializer(const char16_t* keyword) : SceneItemSerializer(keyword, &kCameraChain) {}
CameraSerializer::~CameraSerializer() = default;

S3DVector& CameraSerializer::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case kEyeIndex: return out = GetCameraPosition();
    case kTargetIndex: return out = GetCameraTarget();
    case kTopIndex: return out = GetCameraTop();
    case kLeftEarIndex: return out = GetLeftEar();
    case kRightEarIndex: return out = GetRightEar();
    default: return ItemCommonSerializer::GetVector(out, index);
  }
}

void CameraSerializer::SetVector(uint32_t index, const S3DVector& value) {
  switch (index) {
    case kEyeIndex: return SetCameraPosition(value);
    case kTargetIndex: return SetCameraTarget(value);
    case kTopIndex: return SetCameraTop(value);
    case kLeftEarIndex: return SetEars(value, GetRightEar());
    case kRightEarIndex: return SetEars(GetLeftEar(), value);
    default: return ItemCommonSerializer::SetVector(index, value);
  }
}

double CameraSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case kTransparencyIndex: return ItemCommonSerializer::GetScalar(index);
    case kFovIndex: return GetFov();
    case kEarAngleIndex: return GetEarAngle();
    case kBackVolumeIndex: return GetBackVolume();
    default: return ItemCommonSerializer::GetScalar(index);
  }
}

void CameraSerializer::SetScalar(uint32_t index, double value) {
  // An ear angle or back volume not finite is refused (its cosine or the
  // sound's volume would be no number); the field of view clamps itself.
  if ((index == kEarAngleIndex || index == kBackVolumeIndex) && !std::isfinite(value)) return;
  switch (index) {
    case kFovIndex: return SetFov(value);
    case kEarAngleIndex: return SetEarAngle(value);
    case kBackVolumeIndex: return SetBackVolume(value);
    default: return ItemCommonSerializer::SetScalar(index, value);
  }
}

bool CameraSerializer::GetBoolean(uint32_t index) {
  if (index == kForceFovIndex) return (GetCameraFlags() & cameraUseFov) != 0;
  return ItemCommonSerializer::GetBoolean(index);
}

void CameraSerializer::SetBoolean(uint32_t index, bool value) {
  if (index != kForceFovIndex) return ItemCommonSerializer::SetBoolean(index, value);
  SetCameraFlags(value ? (GetCameraFlags() | cameraUseFov) : (GetCameraFlags() & ~cameraUseFov));
}

const char16_t* CameraSerializer::GetTypeName() { return u"Quillon4.SceneCamera"; }

// 0, 12 and 18 .. 26 are the camera's; the other common and item ones
// mean nothing for it.
bool CameraSerializer::IsPropertyEnabled(uint32_t index) { return index == 0 || index == 12 || index >= 18; }

const char16_t* CameraSerializer::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"カメラ設定";
  if (category == 1) return u"音声カメラ設定";
  return nullptr;
}

}  // namespace MirelGL
