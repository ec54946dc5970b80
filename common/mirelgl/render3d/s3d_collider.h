// S3DCollider: the interface of everything collision queries can hit (the
// collision set, the mesh collision object, the live scene). Positions
// passed in are in the collider's own space; results go to the hit record
// (s3d_collider_hit_info.h).
//
// Class word (64 bits, kept in entries and, twice, in the hit record):
//   bits 0-21   scene classes (scene class n = bit n)
//   bits 22-53  user classes (user class n = bit 22 + n)
//   bits 54-63  carried along, never tested by name
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_vector.h"
#include "system/s_object.h"

namespace MirelGL {

struct S3DColliderHitInfo;

// Class-word layout.
constexpr uint64_t kSceneClassMask = 0x3FFFFFu;
constexpr int kUserClassShift = 22;
constexpr uint64_t kUserClassMask = uint64_t{0xFFFFFFFFu} << kUserClassShift;

class S3DCollider : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DCollider, MSystem::SObject)
 public:
  // The sphere enclosing everything the collider can hit; false when there
  // is nothing to hit.
  virtual bool GetBoundingSphere(S3DVector& centre, double& radius) = 0;
  // True as soon as one object touches the sphere (no contact point, no
  // callback).
  virtual bool IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) = 0;
  // True at the first contact the callback accepts.
  virtual bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) = 0;
  // The nearest crossing of the swept segment no farther than fpDistance.
  virtual bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                                 S3DColliderHitInfo& info) = 0;
};

}  // namespace MirelGL
