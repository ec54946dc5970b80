// Shared pieces of the physics scene tests: a still physics object (no
// actor behind it) and an actor that records what the jobs offer it.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_physics_scene.h"

namespace physics_test {

using MirelGL::S3DFloatQuaternion;
using MirelGL::S3DFloatVector;
using MirelGL::S3DPhysicsScene;
using MirelGL::S3DVector;

class StillObject : public S3DPhysicsScene::Object {
 public:
  S3DPhysicsScene::Actor* GetPhysicsActor() override { return nullptr; }
  ZSLObject* GetOwnerObject() override { return nullptr; }
  S3DVector GetPosition() override { return {}; }
  void SetPosition(const S3DVector&) override {}
  S3DFloatQuaternion GetOrientation() override { return S3DFloatQuaternion(1, 0, 0, 0); }
  void SetOrientation(const S3DFloatQuaternion&) override {}
};

// Counts the collisions and target questions; optionally handles the
// collisions itself (no response) or answers the target questions.
class RecordingActor : public S3DPhysicsScene::Actor {
 public:
  bool OnCollision(S3DPhysicsScene::Object* object, const S3DVector& point, const S3DFloatVector& normal,
                   float dt) override {
    ++collisions;
    lastObject = object;
    lastPoint = point;
    lastNormal = normal;
    lastDt = dt;
    return handle;
  }
  bool IsCollisionTarget(MirelGL::S3DColliderHitInfo& info, S3DPhysicsScene::Object* object,
                         const S3DFloatVector* point, const S3DFloatVector* normal,
                         MirelGL::S3DCollision::MeshCollision* entry, int32_t index) override {
    ++targetQuestions;
    if (targets == Targets::refuse) return false;
    if (targets == Targets::accept) return true;
    return Actor::IsCollisionTarget(info, object, point, normal, entry, index);
  }
  std::atomic<int> collisions{0};
  std::atomic<int> targetQuestions{0};
  S3DPhysicsScene::Object* lastObject = nullptr;
  S3DVector lastPoint;
  S3DFloatVector lastNormal;
  float lastDt = 0.0f;
  bool handle = false;
  enum class Targets { base, refuse, accept } targets = Targets::base;
};

}  // namespace physics_test
