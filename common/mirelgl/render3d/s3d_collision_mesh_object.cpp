// S3DCollision::MeshObject: one triangle mesh as a collider of its own.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

// Holds one triangle mesh in a single heap block and answers sphere and segment queries on it by
// handing itself, as a collision entry, to the static triangle scans. Create sizes and carves the
// block, then has the triangle blocks filled from the caller's arrays and the box tree built from
// those blocks. UpdateVertices reruns both builds in place, and both end by recomputing the local
// sphere. Queries that may call back mark the object for their duration, and the calls that change
// it check that mark first.
ZSL_IMPLEMENT_NAMED_CLASS(S3DCollision::MeshObject, "MirelGL::S3DCollision::MeshObject")

namespace {

S3DFloatMatrix Cleared() {
  return S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Rounds to single precision but stays in doubles: 0.1 becomes about 0.1000000015. The touch test
// thus sees the same centre as the hit test, which goes through ToFloat.
S3DVector Narrowed(const S3DVector& v) {
  return S3DVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

// MeshCollision has no initialisers of its own, so its fields are set here. The matrices stay zero
// until Create makes them identity.
S3DCollision::MeshObject::MeshObject() {
  type = typeTriangles;
  vPosition = S3DVector{};
  matRotation = Cleared();
  matInverse = Cleared();
  fpScale = 1.0f;
  fConformal = true;
  vLocalCenter = S3DFloatVector{};
  fpLocalRadius = 0.0f;
  fpThickness = 0.0f;
  pLeafNode = nullptr;
  nGroupShift = 0;
  pGroupSpheres = nullptr;
  pTriangleBlocks = nullptr;
  pBoxBlocks = nullptr;
  pCollider = nullptr;
  nUserValue = 0;
  nPrimitive = 0;
  pPrimitive = nullptr;
  count = 0;
  pTriangleIndex = nullptr;
  pOwner = nullptr;
  maskClasses = kInitialClassMask;
}

S3DCollision::MeshObject::~MeshObject() { FreeBlock(); }

void S3DCollision::MeshObject::Release() {
  if (IsQueriedOnThisThread(this)) return;
  FreeBlock();
}

// Has no query check, unlike Release, so the destructor frees the block in every case. The three
// array pointers point into the block and must be cleared with it; count 0 marks the object empty.
void S3DCollision::MeshObject::FreeBlock() {
  if (m_pBlock) zslHeapFree(nullptr, m_pBlock, 0);
  m_pBlock = nullptr;
  pGroupSpheres = nullptr;
  pTriangleBlocks = nullptr;
  pBoxBlocks = nullptr;
  count = 0;
}

int32_t S3DCollision::MeshObject::Create(uint32_t countTriangle, uint32_t countVertex, const S4DFloatVector* positions,
                                         const uint32_t* indices) {
  // Must come before Release, which does nothing during a query: the old block would then stay and
  // its pointer be overwritten below.
  if (IsQueriedOnThisThread(this)) return 1;
  Release();
  type = typeTriangles;
  vPosition = S3DVector{};
  matInverse.SetIdentity();
  matRotation.SetIdentity();
  pLeafNode = nullptr;
  pCollider = nullptr;
  pPrimitive = nullptr;
  pOwner = nullptr;
  nPrimitive = 0;
  // FreeBlock leaves the sphere alone, so it is zeroed here for the early returns below.
  vLocalCenter = S3DFloatVector{};
  fpLocalRadius = 0.0f;
  nGroupShift = mglCollisionGroupShift(countTriangle);
  if (countTriangle && (!positions || !indices)) return 1;
  const uint64_t groups = mglCollisionGroupBlockCount(countTriangle, nGroupShift);
  const uint64_t blocks = mglCollisionTriangleBlockCount(countTriangle);
  const uint64_t boxes = mglCollisionBoxBlockCount(countTriangle);
  // The extra 16 bytes leave room for rounding the start up to a 16-byte boundary, which moves it
  // by at most 15.
  const uint64_t size =
      groups * sizeof(GroupSphereBlock) + blocks * sizeof(TriangleBlock) + boxes * sizeof(BoxBlock) + 16;
  if (countTriangle) {
    if (size > SIZE_MAX) return 1;
    m_pBlock = zslHeapAllocate(nullptr, static_cast<size_t>(size), 0);
    if (!m_pBlock) return 1;
    // An address ending in hex 8 moves up by 8, one ending in 0 stays. The struct sizes are
    // multiples of 16, so the arrays that follow are aligned too. m_pBlock keeps the unrounded
    // address, the one to free.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(m_pBlock) + 15) & ~uintptr_t{15};
    pGroupSpheres = reinterpret_cast<GroupSphereBlock*>(aligned);
    pTriangleBlocks = reinterpret_cast<TriangleBlock*>(aligned + groups * sizeof(GroupSphereBlock));
    pBoxBlocks = reinterpret_cast<BoxBlock*>(aligned + groups * sizeof(GroupSphereBlock) + blocks * sizeof(TriangleBlock));
    count = countTriangle;
    mglBuildCollisionTriangles(pGroupSpheres, pTriangleBlocks, nGroupShift, count, positions, countVertex, indices);
    mglBuildCollisionBoxes(pBoxBlocks, pTriangleBlocks, count);
  }
  SetLocalSphere(countVertex, positions);
  return 0;
}

int32_t S3DCollision::MeshObject::UpdateVertices(uint32_t countTriangle, uint32_t countVertex,
                                                 const S4DFloatVector* positions, const uint32_t* indices) {
  // An equal count means the group shift and array sizes from Create still fit, so nothing is
  // reallocated.
  if (countTriangle != count || IsQueriedOnThisThread(this)) return 1;
  if (count && (!positions || !indices)) return 1;
  if (count) {
    mglBuildCollisionTriangles(pGroupSpheres, pTriangleBlocks, nGroupShift, count, positions, countVertex, indices);
    mglBuildCollisionBoxes(pBoxBlocks, pTriangleBlocks, count);
  }
  SetLocalSphere(countVertex, positions);
  return 0;
}

// The box of the vertex positions (finite ones; none: zero), enlarged by
// 0.1 % for the radius.
void S3DCollision::MeshObject::SetLocalSphere(uint32_t countVertex, const S4DFloatVector* positions) {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (uint32_t i = 0; positions && i < countVertex; ++i) {
    const float p[3] = {positions[i].x, positions[i].y, positions[i].z};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (int k = 0; k < 3; ++k) {
      // The first finite vertex starts the box; starting from the zeros would always pull the
      // origin in.
      lo[k] = any ? std::min(lo[k], p[k]) : p[k];
      hi[k] = any ? std::max(hi[k], p[k]) : p[k];
    }
    any = true;
  }
  vLocalCenter = S3DFloatVector{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
  // Half the box diagonal plus the margin: corners (0, 0, 0) and (2, 4, 4) give a diagonal of 6
  // and a radius of 3.003.
  fpLocalRadius =
      static_cast<float>(S3DFloatVector{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}.Length()) * 0.5005f;
}

bool S3DCollision::MeshObject::GetBoundingSphere(S3DVector& centre, double& radius) {
  centre = S3DVector{vLocalCenter.x, vLocalCenter.y, vLocalCenter.z};
  radius = fpLocalRadius;
  return true;
}

bool S3DCollision::MeshObject::IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo&) {
  // The comparison also turns away a NaN radius. The hit info is not filled.
  return radius >= 0.0f && count && pTriangleBlocks && IsInsideTriangles(this, Narrowed(centre), radius);
}

bool S3DCollision::MeshObject::IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  // Lives until the scan returns, so a callback made from it finds the object marked.
  const QueryScope scope(this);
  return radius >= 0.0f && HitSphereTriangles(this, ToFloat(centre), radius, info, 0);
}

bool S3DCollision::MeshObject::IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                                                 S3DColliderHitInfo& info) {
  const QueryScope scope(this);
  return radius >= 0.0f && CrossRayTriangles(this, ToFloat(start), ToFloat(end), radius, info);
}

}  // namespace MirelGL
