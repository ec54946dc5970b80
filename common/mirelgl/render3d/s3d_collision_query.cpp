// The queries of S3DCollision. Until the tree walks that answer them are
// built, a set reports no contact and leaves the record as a failed query
// does (no hit entry, no triangle block, the distance bound unchanged).
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"

namespace MirelGL {

bool S3DCollision::IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo& info) {
  info.pHitEntry = nullptr;
  info.pTriangleBlock = nullptr;
  return false;
}

bool S3DCollision::IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo& info) {
  info.pHitEntry = nullptr;
  info.pTriangleBlock = nullptr;
  return false;
}

bool S3DCollision::IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) { return false; }

}  // namespace MirelGL
