// The scene's camera item and the view-transform record.
#include "common/mirelglx/render/s3d_scene_camera.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "system/s_file_interface.h"

namespace MirelGL {

namespace {

// Turns the camera's parent-relative eye, target and top into a view, and its field of view into a
// focal length, and keeps pairs of eye transforms by key. Keyed pairs live in heap blocks owned by
// a list sorted by key; finding, setting and removing share one binary search, and a missing key
// can fall back on the camera's built-in pair. The saved form is one fixed-size block of bytes
// that holds the built-in pair but not the keyed ones.
constexpr double kPi = 3.141592653589793;

static_assert(sizeof(S3DScene::ViewTransform) == 112, "a view transform is saved as it lies in memory");
static_assert(std::is_standard_layout_v<S3DScene::ViewTransform>, "copied as bytes");

// Byte offsets of the camera's own fields in its saved form.
enum : uint32_t {
  // Each offset is the one before plus that field's size: target 128, top 152, flags 176, field of
  // view 180, and so on to 476. Some doubles are not 8-byte aligned, hence the byte copies.
  offTarget = S3DScene::Item::kSavedBytes,
  offTop = offTarget + 24,
  offFlags = offTop + 24,
  offFov = offFlags + 4,
  offViews = offFov + 8,
  offLeftEar = offViews + 224,
  offRightEar = offLeftEar + 24,
  offEarCosine = offRightEar + 24,
  offBackVolume = offEarCosine + 8,
  offEnd = offBackVolume + 8,
};
static_assert(offEnd == S3DScene::Camera::kSavedBytes, "476 bytes");

}  // namespace

void S3DScene::ViewTransform::SetParallaxEye(double offset, double distance, double parameter) {
  position = S3DVector{offset, 0.0, 0.0};
  matrix.SetIdentity();
  // The direction runs from (offset, 0, 0) to (0, 0, distance), so eyes with opposite offsets aim
  // at one point: offset 3 and distance 4 give (-3, 0, 4).
  matrix.RotateOnVector(S3DVector{-offset, 0.0, distance});
  offsets[0] = float(parameter);
  offsets[1] = offsets[2] = offsets[3] = 0.0f;
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Camera, "MirelGL::S3DScene::Camera")

S3DScene::Camera::Camera() { m_nDrawLayer = phaseCamera; }

// The list holds plain pointers, so the blocks must be deleted before its storage is freed.
S3DScene::Camera::~Camera() {
  for (uint32_t i = 0; i < m_viewPairs.GetLength(); ++i) delete m_viewPairs[i].block;
  m_viewPairs.FreeStorage();
}

// NaN would fail both comparisons and come back unchanged, so it is tested for by itself and
// becomes kMinFov.
double S3DScene::Camera::ClampFov(double degrees) {
  // Not only 0: a tiny angle's tangent makes the focal length overflow.
  if (std::isnan(degrees) || degrees < kMinFov) return kMinFov;
  return degrees > kMaxFov ? kMaxFov : degrees;
}

// Only the cosine is kept, so sign and full turns are lost: -60 and 300 both store 0.5, and
// GetEarAngle returns 60.
void S3DScene::Camera::SetEarAngle(double degrees) { m_fpEarCosine = std::cos(degrees * kPi / 180.0); }

double S3DScene::Camera::GetEarAngle() const {
  // ReadData takes the cosine as saved, and acos gives NaN outside -1..1.
  const double c = m_fpEarCosine < -1.0 ? -1.0 : m_fpEarCosine > 1.0 ? 1.0 : m_fpEarCosine;
  return std::acos(c) * 180.0 / kPi;
}

S3DVector S3DScene::Camera::GetViewTransform(S3DMatrix& rotation) {
  S3DMatrix m;
  S3DVector o;
  GetParentTransform(m, o);
  const S3DVector eye = m * m_local.position + o;
  const S3DVector target = m * m_vTarget + o;
  // A direction, not a point, so the parent's offset o is left out.
  const S3DVector top = m * m_vTop;
  S3DVector camera;
  rotation.SetCameraAngle(camera, target, eye, top);
  return eye;
}

bool S3DScene::Camera::GetFocalLength(int32_t viewportWidth, float& focal) const {
  if (!(m_nCameraFlags & cameraUseFov)) return false;
  // Half the width over the tangent of half the angle: width 800 at 90 degrees gives 400.
  focal = float(viewportWidth * 0.5 / std::tan(GetFov() * kPi / 360.0));
  return true;
}

// Needs ascending, unique keys. On a miss the result is where the key belongs: 30 among 10, 20, 40
// gives 2, so inserting there keeps the order.
uint32_t S3DScene::Camera::FindViewPairIndex(uint32_t key, bool& found) const {
  uint32_t lo = 0, hi = m_viewPairs.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t k = m_viewPairs[mid].key;
    if (k == key) {
      found = true;
      return mid;
    }
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  found = false;
  return lo;
}

// A keyed result points into its block, so it survives inserts and a new SetViewPair for that key,
// but not RemoveViewPair.
S3DScene::ViewTransform* S3DScene::Camera::FindViewPair(uint32_t key) {
  bool found;
  const uint32_t i = FindViewPairIndex(key, found);
  if (found) return m_viewPairs[i].block->eyes;
  return (m_nCameraFlags & cameraOwnViewPair) ? m_views : nullptr;
}

void S3DScene::Camera::SetViewPair(uint32_t key, const ViewTransform pair[2]) {
  bool found;
  const uint32_t i = FindViewPairIndex(key, found);
  ViewPairBlock* block;
  if (found) {
    block = m_viewPairs[i].block;
  } else {
    block = new ViewPairBlock;
    if (!block) return;
    const uint32_t before = m_viewPairs.GetLength();
    m_viewPairs.Insert(i, ViewPairEntry{key, block});
    // An unchanged length means the insert failed, leaving the new block without an owner.
    if (m_viewPairs.GetLength() != before + 1) {
      delete block;
      return;
    }
  }
  block->eyes[0] = pair[0];
  block->eyes[1] = pair[1];
}

void S3DScene::Camera::RemoveViewPair(uint32_t key) {
  bool found;
  const uint32_t i = FindViewPairIndex(key, found);
  if (!found) return;
  // The entry holds the list's only pointer to the block, so the block goes first.
  delete m_viewPairs[i].block;
  m_viewPairs.RemoveAt(i);
}

ZSLResult S3DScene::Camera::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  uint8_t bytes[kSavedBytes];
  PutSavedPart(bytes);
  std::memcpy(bytes + offTarget, &m_vTarget, 24);
  std::memcpy(bytes + offTop, &m_vTop, 24);
  std::memcpy(bytes + offFlags, &m_nCameraFlags, 4);
  std::memcpy(bytes + offFov, &m_fpFov, 8);
  std::memcpy(bytes + offViews, m_views, 224);
  std::memcpy(bytes + offLeftEar, &m_vLeftEar, 24);
  std::memcpy(bytes + offRightEar, &m_vRightEar, 24);
  std::memcpy(bytes + offEarCosine, &m_fpEarCosine, 8);
  std::memcpy(bytes + offBackVolume, &m_fpBackVolume, 8);
  return file->Write(bytes, kSavedBytes) == kSavedBytes ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult S3DScene::Camera::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  uint8_t bytes[kSavedBytes];
  if (file->Read(bytes, kSavedBytes) != kSavedBytes) return ZSL_FAILURE;
  // Stands before the copies below, so a refused item part leaves the camera's own fields
  // unchanged.
  if (!TakeSavedPart(bytes)) return ZSL_FAILURE;
  std::memcpy(&m_vTarget, bytes + offTarget, 24);
  std::memcpy(&m_vTop, bytes + offTop, 24);
  std::memcpy(&m_nCameraFlags, bytes + offFlags, 4);
  double fov;
  std::memcpy(&fov, bytes + offFov, 8);
  // Clamped because a file may hold an angle that GetFocalLength could not divide by.
  m_fpFov = ClampFov(fov);
  std::memcpy(m_views, bytes + offViews, 224);
  std::memcpy(&m_vLeftEar, bytes + offLeftEar, 24);
  std::memcpy(&m_vRightEar, bytes + offRightEar, 24);
  std::memcpy(&m_fpEarCosine, bytes + offEarCosine, 8);
  std::memcpy(&m_fpBackVolume, bytes + offBackVolume, 8);
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
