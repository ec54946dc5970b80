// Timed animations of a space: a parameter t from 0 to 1 over a duration
// (optional segments of unequal length, repeats, ping-pong) handed to
// Apply, which writes a Bezier curve's value at t into a local transform:
// the chosen item's, or the running space's when none is chosen.
//
// Curves hold 3n + 1 control points for n segments of equal parameter
// length (mglFindBezierSegment's rule). Float curves sum single-precision
// terms in single precision; double curves are double throughout. A curve
// of fewer than four points gives its zero value.
//
// Saved forms name the target item through the load run's object-saving
// mapper, followed by the format constant 152 (never used as an offset in
// memory); counts read back are capped by the bytes left in the stream.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

class S3DScene::Animation : public S3DScene::Timer {
  ZSL_DECLARE_CLASS(Animation, Timer)
 public:
  // The saved form's target offset: the local transform inside an item.
  static constexpr int32_t kTargetOffset = 152;

  ~Animation() override;
  bool OnTimer(S3DScene* scene, Space* space, uint32_t elapsedMs) override;
  bool Finish(S3DScene* scene, Space* space) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  virtual void Apply(S3DScene* scene, LocalTransform* target, double t);

  void SetDuration(uint32_t ms);
  void SetSegments(const uint32_t* durations, uint32_t count);
  // count -1 repeats for ever; mode 1 runs out and back in each pass.
  void SetRepeat(int32_t count, int32_t mode);
  // The item whose local transform Apply writes (null: the running space's).
  void SetTarget(Item* item);
  Item* GetTargetItem() const { return m_pTargetItem; }
  LocalTransform* GetTarget() const { return m_pTarget; }
  uint32_t GetDuration() const { return m_nDuration; }
  uint32_t GetTime() const { return m_nTime; }
  int32_t GetRepeat() const { return m_nRepeat; }
  int32_t GetMode() const { return m_nMode; }
  uint32_t GetSegmentCount() const { return m_segments.GetLength(); }

 protected:
  LocalTransform* TargetFor(Space* space) const;
  double EndParameter() const { return m_nMode == 0 ? 1.0 : 0.0; }

  LocalTransform* m_pTarget = nullptr;
  Item* m_pTargetItem = nullptr;
  MSystem::SArray<uint32_t> m_segments;
  uint32_t m_nDuration = 0;
  uint32_t m_nTime = 0;
  int32_t m_nMode = 0;
  int32_t m_nRepeat = 1;
};

// Three single-precision values: angles, scales, colour channels.
struct S3DSceneFloat3 {
  float v[3] = {0.0f, 0.0f, 0.0f};
};

class S3DScene::RotationBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(RotationBezier, Animation)
 public:
  ~RotationBezier() override;
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetRotation(const S3DMatrix& from, const S3DMatrix& to, double w1, double w2);
  void SetRotationTo(const S3DMatrix& from, const S3DFloatMatrix& to, double w1, double w2);
  MSystem::SArray<S3DQuaternion>& GetPoints() { return m_points; }

 private:
  MSystem::SArray<S3DQuaternion> m_points;
};

class S3DScene::AngleBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(AngleBezier, Animation)
 public:
  AngleBezier();
  ~AngleBezier() override;
  // Rz(az) Rx(ax) Ry(ay) base, angles in degrees.
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetAngles(const S3DMatrix& base, float ax, float ay, float az, double w1, double w2);
  MSystem::SArray<S3DSceneFloat3>& GetPoints() { return m_points; }

 private:
  S3DMatrix m_base;
  MSystem::SArray<S3DSceneFloat3> m_points;
};

class S3DScene::ZoomBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(ZoomBezier, Animation)
 public:
  ZoomBezier();
  ~ZoomBezier() override;
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetScale(const S3DMatrix& base, const S3DSceneFloat3& from, const S3DSceneFloat3& to, double w1,
                double w2);
  MSystem::SArray<S3DSceneFloat3>& GetPoints() { return m_points; }

 private:
  S3DMatrix m_base;
  MSystem::SArray<S3DSceneFloat3> m_points;
};

class S3DScene::MoveBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(MoveBezier, Animation)
 public:
  ~MoveBezier() override;
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetMove(const LocalTransform& from, double x, double y, double z, double w1, double w2);
  void SetMoveTo(const LocalTransform& from, const S3DVector& to, double w1, double w2);
  MSystem::SArray<S3DVector>& GetPoints() { return m_points; }

 private:
  MSystem::SArray<S3DVector> m_points;
};

class S3DScene::TransparencyBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(TransparencyBezier, Animation)
 public:
  ~TransparencyBezier() override;
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetTransparency(const LocalTransform& from, double value, double w1, double w2);
  void SetOpacity(const LocalTransform& from, double opacity, double w1, double w2);
  MSystem::SArray<double>& GetPoints() { return m_points; }

 private:
  MSystem::SArray<double> m_points;
};

class S3DScene::ColorBezier : public S3DScene::Animation {
  ZSL_DECLARE_CLASS(ColorBezier, Animation)
 public:
  ~ColorBezier() override;
  void Apply(S3DScene* scene, LocalTransform* target, double t) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetColor(const LocalTransform& from, const S3DColor& to, double w1, double w2);
  MSystem::SArray<S3DSceneFloat3>& GetColorPoints() { return m_color; }
  MSystem::SArray<S3DSceneFloat3>& GetAddendPoints() { return m_addend; }

 private:
  MSystem::SArray<S3DSceneFloat3> m_color;
  MSystem::SArray<S3DSceneFloat3> m_addend;
};

// Animates the layer parameter of the space that runs it.
class S3DScene::LayeredParamBezier : public S3DScene::Timer {
  ZSL_DECLARE_CLASS(LayeredParamBezier, Timer)
 public:
  ~LayeredParamBezier() override;
  bool OnTimer(S3DScene* scene, Space* space, uint32_t elapsedMs) override;
  bool Finish(S3DScene* scene, Space* space) override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void SetDuration(uint32_t ms) { m_nDuration = ms; }
  void SetParameter(Space* space, double value, double w1, double w2);
  void SetParameter8(Space* space, uint8_t value, double w1, double w2);
  void SetParameterInverse(Space* space, double value, double w1, double w2);
  MSystem::SArray<double>& GetPoints() { return m_points; }
  uint32_t GetTime() const { return m_nTime; }

 private:
  uint32_t m_nDuration = 0;
  uint32_t m_nTime = 0;
  MSystem::SArray<double> m_points;
};

}  // namespace MirelGL
