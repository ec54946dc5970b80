// S3DScene::Camera: the item a scene is seen and heard through.
//
// The eye is the item's local position; target and top are in the item's
// space (its parent's frame). The field of view is kept within (0, 170]
// degrees wherever it is set or read, so the focal length stays finite.
// The ear cosine is the cosine of the audible angle (-1: all round).
//
// Viewer map: entries {key, block of two ViewTransforms} sorted by key as
// an unsigned 32-bit value, at most one entry per key; the map owns its
// blocks (engine heap) and frees them with the camera. It is not saved.
//
// Saved form (476 bytes, little-endian): the item part (128), target (24),
// top (24), camera flags (4), field of view (8), the default view pair
// (2 x 112), left ear (24), right ear (24), ear cosine (8), back volume (8).
// Reading takes the whole record first: a short record or a draw layer
// outside 0..21 gives 1 with nothing changed.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DScene::Camera : public S3DScene::Item {
  ZSL_DECLARE_CLASS(Camera, Item)
 public:
  static constexpr uint32_t cameraUseFov = 0x1;
  static constexpr uint32_t cameraOwnViewPair = 0x2;
  static constexpr double kMaxFov = 170.0;
  // The smallest field of view kept (degrees): anything below it (or not a
  // number) becomes this, so the focal length stays finite.
  static constexpr double kMinFov = 1e-3;
  static constexpr uint32_t kSavedBytes = 476;

  Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  ~Camera() override;

  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  virtual S3DVector GetCameraPosition() const { return m_local.position; }
  // Unlike SetLocalPosition, leaves the local transform's set flags alone.
  virtual void SetCameraPosition(const S3DVector& position) { m_local.position = position; }
  virtual S3DVector GetCameraTarget() const { return m_vTarget; }
  virtual void SetCameraTarget(const S3DVector& target) { m_vTarget = target; }
  virtual S3DVector GetCameraTop() const { return m_vTop; }
  virtual void SetCameraTop(const S3DVector& top) { m_vTop = top; }

  uint32_t GetCameraFlags() const { return m_nCameraFlags; }
  void SetCameraFlags(uint32_t flags) { m_nCameraFlags = flags; }
  double GetFov() const { return ClampFov(m_fpFov); }
  void SetFov(double degrees) { m_fpFov = ClampFov(degrees); }
  static double ClampFov(double degrees);
  const S3DVector& GetLeftEar() const { return m_vLeftEar; }
  const S3DVector& GetRightEar() const { return m_vRightEar; }
  void SetEars(const S3DVector& left, const S3DVector& right) {
    m_vLeftEar = left;
    m_vRightEar = right;
  }
  double GetEarCosine() const { return m_fpEarCosine; }
  void SetEarCosine(double cosine) { m_fpEarCosine = cosine; }
  // Degrees, stored as the cosine and read back as its arc cosine.
  void SetEarAngle(double degrees);
  double GetEarAngle() const;
  double GetBackVolume() const { return m_fpBackVolume; }
  void SetBackVolume(double volume) { m_fpBackVolume = volume; }
  ViewTransform* GetDefaultViewPair() { return m_views; }

  // The global view: rotation from the eye towards the target with top
  // upright; returns the global eye.
  S3DVector GetViewTransform(S3DMatrix& rotation);
  // Width x 0.5 / tan(fov / 2) with flag bit 0; false (focal untouched)
  // without it.
  bool GetFocalLength(int32_t viewportWidth, float& focal) const;
  // The pair of key, else the default pair with flag bit 1, else null.
  ViewTransform* FindViewPair(uint32_t key);
  // Copies the pair in (a new entry at its sorted place when key is new).
  void SetViewPair(uint32_t key, const ViewTransform pair[2]);
  void RemoveViewPair(uint32_t key);
  uint32_t GetViewPairCount() const { return m_viewPairs.GetLength(); }

 protected:
  struct ViewPairBlock {
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
    ViewTransform eyes[2];
  };
  struct ViewPairEntry {
    uint32_t key;
    ViewPairBlock* block;
  };
  // The index of key, or where it would go (found false).
  uint32_t FindViewPairIndex(uint32_t key, bool& found) const;

  uint32_t m_nCameraFlags = 0;
  S3DVector m_vTarget{0.0, 0.0, 1.0};
  S3DVector m_vTop{0.0, -1.0, 0.0};
  double m_fpFov = 90.0;
  ViewTransform m_views[2];
  S3DVector m_vLeftEar{-1.0, 0.0, 1.0};
  S3DVector m_vRightEar{1.0, 0.0, 1.0};
  double m_fpEarCosine = -1.0;
  double m_fpBackVolume = 0.0;
  MSystem::SArray<ViewPairEntry> m_viewPairs;
};

}  // namespace MirelGL
