// The dynamic model item's pose update and the input it gives the bone
// physics: motion, sway, inertia and the collision target.
#include <cmath>

#include "common/mirelgl/model/s3d_dynamic_model_item.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "system/s_scoped_locks.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinStepTime = 0.1;

// One sway term; none where the period gives no phase (0 or NaN).
double SwayTerm(double phase, double period, double amplitude) {
  const double s = std::sin(phase / period) * amplitude;
  return std::isfinite(s) ? s : 0.0;
}

using ItemLock = MSystem::SObjectLockHold<S3DScene::Item>;

}  // namespace

uint32_t S3DDynamicModelItem::IntervalMs(double seconds) {
  const double s = seconds > 0.001 ? seconds : 0.001;  // NaN counts as the least
  const double ms = std::round(s * 1000.0);
  return ms >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ms);
}

bool S3DDynamicModelItem::HasPhysics(S3DModelBuffer* model) { return model && model->HasPhysicsBones(); }

void S3DDynamicModelItem::UpdatePose(S3DModelBuffer* model) {
  if (!model) return;
  // The item's lock before the model's, on every path.
  ItemLock lock(this);
  ZSLLockHold<S3DModelBuffer> modelLock(model);
  model->ResetBoneTree();
  S3DModelBoneSpace& placement = model->GetPlacementSpace();
  placement.SetLocalMatrix(S3DMatrix());
  placement.SetLocalPosition(S3DVector{});
  placement.SetBoneOffset(S3DVector{});
  model->GetRootBone().ResetPhysicsRate();
  ApplyAnimators(model);
  if (HasPhysics(model)) {
    if (m_fResetRequest) {
      m_fResetRequest = false;
      StepPhysics(model);
      UpdateGlobalTransform();
      const uint32_t count = m_nWarmUpCount < kMaxPhysicsSteps ? m_nWarmUpCount : kMaxPhysicsSteps;
      for (uint32_t i = 0; i < count; ++i) {
        m_nPhysicsTime = IntervalMs(m_fpWarmUpInterval);
        StepPhysics(model);
      }
    } else {
      StepPhysics(model);
    }
  }
  m_nPhysicsTime = 0;
}

void S3DDynamicModelItem::UpdateGlobalTransform() {
  S3DModelBuffer* model = GetModelBuffer();
  if (!model) return;
  ItemLock lock(this);
  GetGlobalTransform(m_motion.matrix, m_motion.offset);
  m_motion.previousMatrix = m_motion.matrix;
  m_motion.previousOffset = m_motion.offset;
  ZSLLockHold<S3DModelBuffer> modelLock(model);
  model->GetRootBone().ResetPhysicsState();
}

void S3DDynamicModelItem::RunPhysicsSteps(double interval, uint32_t count) {
  S3DModelBuffer* model = GetModelBuffer();
  if (!model) return;
  ItemLock lock(this);
  ZSLLockHold<S3DModelBuffer> modelLock(model);
  const uint32_t n = count < kMaxPhysicsSteps ? count : kMaxPhysicsSteps;
  for (uint32_t i = 0; i < n; ++i) {
    m_nPhysicsTime = IntervalMs(interval);
    StepPhysics(model);
  }
}

void S3DDynamicModelItem::ResetPhysics(double interval, uint32_t count) {
  ItemLock lock(this);
  m_nPhysicsTime = 0;
  m_fResetRequest = true;
  m_fpWarmUpInterval = interval;
  m_nWarmUpCount = count;
}

void S3DDynamicModelItem::StepPhysics(S3DModelBuffer* model) {
  if (!model) return;
  ItemLock lock(this);
  S3DBoneCollisionContext target;
  bool hasTarget = false;
  // 1. The model's own collision markers, in the bones' space.
  if (!(m_physics.flags & physicsSceneCollision)) {
    uint32_t added = 0;
    FillPhysicsCollision(model, kPhysicsCollisionClasses, &added);
    if (added) {
      target.collider = &m_physicsCollision;
      target.classMask = 0xFFFFFFFFu;
      hasTarget = true;
    }
  }
  // 2. Motion snapshot: the item's transform with the model's placement.
  m_motion.previousMatrix = m_motion.matrix;
  m_motion.previousOffset = m_motion.offset;
  GetGlobalTransform(m_motion.matrix, m_motion.offset);
  const S3DModelBoneSpace& placement = model->GetPlacementSpace();
  m_motion.offset = m_motion.offset + m_motion.matrix * (placement.GetLocalPosition() + placement.GetBoneOffset());
  m_motion.matrix = m_motion.matrix * placement.GetLocalMatrix();
  // 3. The scene as the target.
  if (m_physics.flags & physicsSceneCollision) {
    if (S3DScene::Space* parent = GetParentSpace())
      if (S3DScene* scene = parent->GetScene()) {
        target.collider = scene;
        target.classMask = kPhysicsCollisionClasses;
        target.A = m_motion.matrix;
        target.B = m_motion.matrix.Inverse();
        target.t = m_motion.offset;
        hasTarget = true;
      }
  }
  // 4. R0, and the rotation dropped when it is to be ignored.
  const S3DMatrix r0 = m_motion.matrix;
  if (m_physics.flags & physicsIgnoreRotation) m_motion.matrix = S3DMatrix();
  // 5. Motion.
  m_motion.offset = m_motion.offset * m_physics.positionScale;
  S3DVector d = m_motion.offset - m_motion.previousOffset;
  const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  m_fpTravelled += distance;
  // 6. Step time.
  const double dt = m_nPhysicsTime * 0.001;
  const double step = dt > kMinStepTime ? dt : kMinStepTime;
  // 7. Sway: the motion deflected sideways as the distance grows.
  if (m_physics.flags & physicsSway) {
    S3DMatrix r;
    r.RotateOnVector(d);
    const double phase = m_fpTravelled * 2.0 * kPi;
    const double s1 = SwayTerm(phase, m_physics.swayPeriod1, m_physics.swayAmplitude1);
    const double s2 = SwayTerm(phase, m_physics.swayPeriod2, m_physics.swayAmplitude2);
    d = r * S3DVector{s1 * distance, s2 * distance, distance};
  }
  // 8. Inertia: the movement reversed, in the model's coordinates.
  S3DBonePhysicsEnvironment motion = m_motion;
  if (m_nPhysicsTime != 0) motion.wind = r0.Inverse() * (d * (-m_physics.inertia / step));
  // 9. The bones.
  ZSLLockHold<S3DModelBuffer> modelLock(model);
  model->GetRootBone().UpdatePhysicsTree(motion, hasTarget ? &target : nullptr, step);
  model->InvalidateBoneMatrices();
  modelLock.Unlock();
  m_lastStep.motion = motion;
  m_lastStep.target = target;
  m_lastStep.hasTarget = hasTarget;
  m_lastStep.stepTime = step;
  ++m_lastStep.steps;
}

}  // namespace MirelGL
