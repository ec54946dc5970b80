// The mesh collision object: building, refreshing and releasing its one
// triangle entry, its queries, and nesting it into a set.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "support/heap_balance.h"

namespace s3d_collision_mesh_object_test {

using namespace MirelGL;
using V = S3DFloatVector;
using MeshObject = S3DCollision::MeshObject;

S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }

const S4DFloatVector kQuad[] = {P(-1, -1, 0), P(1, -1, 0), P(-1, 1, 0), P(1, 1, 0)};
// Both triangles wind counter-clockwise seen from +z and share the diagonal x + y = 0.
const uint32_t kQuadIndex[] = {0, 1, 2, 1, 3, 2};

class MeshObjectTest : public HeapBalancedTest {};

// The box is 3 by 4, so its centre is (1.5, 2) and its half diagonal 2.5; the sphere adds a
// thousandth, giving 2.5025.
TEST_F(MeshObjectTest, OneTriangleSphereIsItsBoxEnlarged) {
  auto* mesh = new MeshObject;
  const S4DFloatVector v[] = {P(0, 0, 0), P(3, 0, 0), P(0, 4, 0)};
  const uint32_t index[] = {0, 1, 2};
  ASSERT_EQ(mesh->Create(1, 3, v, index), 0);
  S3DVector centre;
  double radius = 0;
  EXPECT_TRUE(mesh->GetBoundingSphere(centre, radius));
  EXPECT_EQ(centre.x, 1.5);
  EXPECT_EQ(centre.y, 2.0);
  EXPECT_NEAR(radius, 1.001 * 2.5, 1e-6);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh->pTriangleBlocks) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh->pGroupSpheres) % 16, 0u);
  EXPECT_TRUE(mesh->IsKindOf(&S3DCollider::m_RuntimeClass));
  delete mesh;
}

TEST_F(MeshObjectTest, QueriesUpdateAndRelease) {
  auto* mesh = new MeshObject;
  ASSERT_EQ(mesh->Create(2, 4, kQuad, kQuadIndex), 0);
  S3DColliderHitInfo touch, contact, cross;
  EXPECT_TRUE(mesh->IsTouchingSphere(S3DVector{0, 0, 0.1}, 0.2f, touch));
  ASSERT_TRUE(mesh->IsHitAgainstSphere(S3DVector{0.5, 0.5, 0.1}, 0.2f, contact));
  // The mesh object is itself the entry, so a hit points back at it through its MeshCollision
  // part.
  EXPECT_EQ(contact.pHitEntry, static_cast<S3DCollision::MeshCollision*>(mesh));
  EXPECT_NE(contact.pTriangleBlock, nullptr);
  // The point (0.5, -0.5) lies on the shared diagonal, so both triangles are met at distance 3 and
  // the first one is expected.
  ASSERT_TRUE(mesh->IsSegmentCrossing(S3DVector{0.5, -0.5, 3}, S3DVector{0.5, -0.5, -3}, 0, cross));
  EXPECT_NEAR(cross.fpDistance, 3, 1e-6);
  EXPECT_EQ(cross.iPrimitive, 0);
  EXPECT_EQ(cross.nUserValue, -1);  // no identifiers
  EXPECT_EQ(cross.vReflection.z, 0.0f);  // no reflection

  // Another triangle count: refused, nothing moves.
  const S4DFloatVector raised[] = {P(-1, -1, 2), P(1, -1, 2), P(-1, 1, 2), P(1, 1, 2)};
  EXPECT_EQ(mesh->UpdateVertices(1, 4, raised, kQuadIndex), 1);
  S3DColliderHitInfo still;
  ASSERT_TRUE(mesh->IsSegmentCrossing(S3DVector{0.5, -0.5, 3}, S3DVector{0.5, -0.5, -3}, 0, still));
  // Still 3: had the raised vertices been taken, the distance would be 1.
  EXPECT_NEAR(still.fpDistance, 3, 1e-6);
  // The same count: the mesh moves and its sphere with it.
  EXPECT_EQ(mesh->UpdateVertices(2, 4, raised, kQuadIndex), 0);
  S3DColliderHitInfo moved;
  ASSERT_TRUE(mesh->IsSegmentCrossing(S3DVector{0.5, -0.5, 3}, S3DVector{0.5, -0.5, -3}, 0, moved));
  EXPECT_NEAR(moved.fpDistance, 1, 1e-6);
  S3DVector centre;
  double radius;
  mesh->GetBoundingSphere(centre, radius);
  EXPECT_EQ(centre.z, 2.0);

  // The queries below aim at z = 2, where the mesh last stood, so they would hit if anything were
  // left of it.
  mesh->Release();
  S3DColliderHitInfo a, b, c;
  EXPECT_FALSE(mesh->IsHitAgainstSphere(S3DVector{0.5, 0.5, 2}, 0.2f, a));
  EXPECT_FALSE(mesh->IsSegmentCrossing(S3DVector{0.5, -0.5, 3}, S3DVector{0.5, -0.5, -3}, 0, b));
  EXPECT_FALSE(mesh->IsTouchingSphere(S3DVector{0.5, 0.5, 2}, 0.2f, c));
  EXPECT_EQ(mesh->count, 0u);
  // With no entry left there is nothing to refresh, so even the count that worked before is
  // refused.
  EXPECT_EQ(mesh->UpdateVertices(2, 4, raised, kQuadIndex), 1);
  // Made again after a release, and refused without data.
  EXPECT_EQ(mesh->Create(2, 4, kQuad, kQuadIndex), 0);
  // A refused Create does not keep the mesh built just before: the count drops from 2 to 0.
  EXPECT_EQ(mesh->Create(2, 4, nullptr, kQuadIndex), 1);
  EXPECT_EQ(mesh->count, 0u);
  delete mesh;
}

TEST_F(MeshObjectTest, NestedUnderATransformAnswersInTheSetsSpace) {
  auto* mesh = new MeshObject;
  ASSERT_EQ(mesh->Create(2, 4, kQuad, kQuadIndex), 0);
  auto* set = new S3DCollision;
  S4DFloatMatrix m;  // scaled by 2 and moved up by 10
  // Only elements that differ from the default matrix are set. The translation is in the last
  // column, so a local z becomes 2z + 10 and the quad spans -2 to 2 at z = 10.
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 2;
  m.m[2][3] = 10;
  ASSERT_EQ(set->AddColliderObject(mesh, &m, 5), 0);
  S3DColliderHitInfo cross;
  // In the mesh's space this runs from (0.75, 0.75, 5) to (0.75, 0.75, -5) and hits after 5, which
  // must come back scaled to 10. Unscaled, the quad would be missed, as 1.5 is beyond its edge.
  ASSERT_TRUE(set->IsSegmentCrossing(S3DVector{1.5, 1.5, 20}, S3DVector{1.5, 1.5, 0}, 0, cross));
  EXPECT_NEAR(cross.fpDistance, 10, 1e-5);
  EXPECT_NEAR(cross.ptHit.z, 10, 1e-5);
  // The normal keeps unit length in spite of the scale.
  EXPECT_NEAR(cross.vNormal.z, 1, 1e-6);
  EXPECT_EQ(cross.nUserValue, 5);
  EXPECT_EQ(cross.pHitSubEntry, static_cast<S3DCollision::MeshCollision*>(mesh));
  S3DColliderHitInfo contact, touch;
  // The radius is scaled too: locally the sphere has radius 0.5 and its centre is 0.25 above the
  // quad.
  ASSERT_TRUE(set->IsHitAgainstSphere(S3DVector{1.5, 1.5, 10.5}, 1, contact));
  EXPECT_NEAR(contact.ptHit.z, 10, 1e-5);
  EXPECT_TRUE(set->IsTouchingSphere(S3DVector{1.5, 1.5, 10.5}, 1, touch));
  S3DColliderHitInfo outside;
  // Here x = 2.5 becomes 1.25 locally, past the edge at 1.
  EXPECT_FALSE(set->IsSegmentCrossing(S3DVector{2.5, 1.5, 20}, S3DVector{2.5, 1.5, 0}, 0, outside));
  // Deleting the set leaves the nested mesh to the caller. The set goes first, because its entry
  // refers to the mesh.
  delete set;
  delete mesh;
}

}  // namespace
