// The collision set: entries of solids, primitives and nested sets, the
// state stack, primitive marks, class masks, clearing, entry transforms
// and the primitive buffers of the set.
#include "common/mirelgl/render3d/s3d_collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "support/heap_balance.h"

namespace s3d_collision_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;

// w is 1, so the value stands for a position; the triangle, line and point calls below take their
// vertices in this form.
S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }

// A fresh set for each test. It is created after the base SetUp and deleted before the base
// TearDown, so its whole lifetime falls inside the bracket of the base fixture. Sets and buffers
// that a test allocates itself are deleted in the body of that test.
class CollisionSetTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    set = new S3DCollision;
  }
  void TearDown() override {
    delete set;
    HeapBalancedTest::TearDown();
  }
  // Copies the result into a std::vector so that EXPECT_EQ can compare whole lists, order
  // included. The defaults exclude no class and include all 64 bits.
  std::vector<Entry*> Collect(uint64_t exclude = 0, uint64_t include = ~uint64_t{0}) {
    MSystem::SArray<Entry*> out;
    set->CollectEntriesByClass(out, exclude, include);
    return std::vector<Entry*>(out.GetData(), out.GetData() + out.GetLength());
  }
  S3DCollision* set = nullptr;
};

TEST_F(CollisionSetTest, NewSetStampsUserClassZeroOnly) {
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{1, 2, 3}, 0.5f, 9), 0);
  Entry* e = set->GetColliderEntry(0);
  ASSERT_NE(e, nullptr);
  // 0x400000 is bit 22. User class n sits at bit 22 + n, with the scene classes below it, so this
  // mask is user class 0 and no scene class. The two getters further down report the same state as
  // 1 and 0.
  EXPECT_EQ(e->maskClasses, 0x400000u);
  EXPECT_EQ(e->type, S3DCollision::typeSphere);
  EXPECT_EQ(e->nUserValue, 9);
  EXPECT_EQ(e->fpLocalRadius, 0.5f);
  S3DColliderHitInfo fresh;
  EXPECT_FALSE(fresh.IsIgnoredEntry(e));
  S3DColliderHitInfo sceneOnly;
  // With scene bits alone in the include mask, the entry's single bit 22 finds no match and the
  // entry is ignored.
  sceneOnly.maskInclude = kSceneClassMask;
  EXPECT_TRUE(sceneOnly.IsIgnoredEntry(e));
  EXPECT_EQ(Collect(), std::vector<Entry*>{e});
  EXPECT_TRUE(Collect(0, kSceneClassMask).empty());
  // The include mask still matches here, so this shows that one excluded class is enough to drop
  // an entry.
  EXPECT_TRUE(Collect(0x400000u).empty());
  EXPECT_EQ(set->GetUserClassesMask(), 1u);
  EXPECT_EQ(set->GetSceneClassesMask(), 0u);
  EXPECT_TRUE(set->IsKindOf(&S3DCollider::m_RuntimeClass));
  EXPECT_TRUE(set->IsKindOf(&S3DRenderBuffer::m_RuntimeClass));
  // The cast picks the way to ZSLObject through the render buffer interface. From there zsl_cast
  // has to reach the collider base of the same object, and its result must equal what static_cast
  // gives.
  ZSLObject* object = static_cast<S3DRenderBufferInterface*>(set);
  EXPECT_EQ(zsl_cast<S3DCollider>(object), static_cast<S3DCollider*>(set));
  EXPECT_EQ(object->DynamicCast(&S3DCollision::m_RuntimeClass), object);
}

// One push saves thickness, class mask and user data together, so one pop has to bring all three
// back.
TEST_F(CollisionSetTest, PopRestoresThicknessMaskAndUserData) {
  MSystem::SStackBuffer owner;
  set->SetCurrentThickness(0.25f);
  set->PushTransformation();
  set->SetCurrentThickness(2.0f);
  set->SetSceneClassesMask(0x5);
  set->SetUserClassesMask(0x80000001u);
  set->AttachMeshUserData(&owner);
  // Scene mask 5 gives bits 0 and 2; user bits 0 and 31 move to bits 22 and 53. The value is
  // widened before the shift because in 32 bits the upper user bit would be lost.
  EXPECT_EQ(set->GetClassMask(), 0x5 | (uint64_t{0x80000001u} << 22));
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 0), 0);
  EXPECT_EQ(set->PopTransformation(), 0);
  EXPECT_EQ(set->GetCurrentThickness(), 0.25f);
  EXPECT_EQ(set->GetClassMask(), S3DCollision::kInitialClassMask);
  EXPECT_EQ(set->GetMeshUserData(), nullptr);
  // The entry kept what was current when it was made.
  const Entry* e = set->GetColliderEntry(0);
  EXPECT_EQ(e->fpThickness, 2.0f);
  // Sphere radius 1 plus the current thickness 2.
  EXPECT_EQ(e->fpLocalRadius, 3.0f);
  EXPECT_EQ(e->pOwner, &owner);
  EXPECT_EQ(e->maskClasses, 0x5 | (uint64_t{0x80000001u} << 22));
  EXPECT_EQ(set->PopTransformation(), 1) << "nothing left to pop";
  // Reset empties the stack and restores the initial state.
  set->PushTransformation();
  // Two levels are on the stack, so a reset that dropped just one would let the last pop of this
  // test succeed.
  set->PushTransformation();
  set->SetCurrentThickness(4.0f);
  set->AttachMeshUserData(&owner);
  set->SetSceneClassesMask(1);
  EXPECT_EQ(set->ResetTransformation(), 0);
  // Not the 0.25 that was current before the two pushes: the reset goes to the initial state, not
  // to the oldest saved one.
  EXPECT_EQ(set->GetCurrentThickness(), 0.0f);
  EXPECT_EQ(set->GetMeshUserData(), nullptr);
  EXPECT_EQ(set->GetClassMask(), S3DCollision::kInitialClassMask);
  EXPECT_EQ(set->PopTransformation(), 1);
}

// Refused input returns 1 and must leave the set as it was: no entry, no tree node and no pushed
// state.
TEST_F(CollisionSetTest, BadSolidsMakeNoEntry) {
  const S3DFloatVector c{0, 0, 0};
  struct Case {
    const char* what;
    int32_t result;
  };
  // The calls run while this array is initialised, in the order written, so all attempts are over
  // before the first check. NaN has cases of its own because it compares false with everything: a
  // plain "radius <= 0" test would let it through.
  const Case cases[] = {
      {"radius 0", set->AddSolidSphere(c, 0.0f, 0)},
      {"negative radius", set->AddSolidSphere(c, -1.0f, 0)},
      {"radius NaN", set->AddSolidSphere(c, NAN, 0)},
      {"half extent below 1e-8", set->AddSolidCube(c, S3DFloatVector{1, 5e-9f, 1}, 0)},
      {"negative tiny half extent", set->AddSolidCube(c, S3DFloatVector{1, 1, -1e-9f}, 0)},
      {"NaN half extent", set->AddSolidCube(c, S3DFloatVector{NAN, 1, 1}, 0)},
      {"tube radius 0", set->AddSolidTubeList(&c, 1, 0.0f)},
      {"null collider", set->AddColliderObject(nullptr, nullptr, 0)},
      {"the set into itself", set->AddColliderObject(set, nullptr, 0)},
      {"descriptor of kind 3", set->AddSolid(S3DCollision::SolidDescriptor{3, nullptr, &c, 1.0f, &c}, 0)},
      {"collider descriptor without collider", set->AddSolid(S3DCollision::SolidDescriptor{0, nullptr, &c, 1, &c}, 0)},
      {"the set as its own vertex buffer", set->AddVertexBuffer(nullptr, 0, set)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.result, 1) << k.what;
  EXPECT_EQ(set->GetEntryCount(), 0u);
  EXPECT_EQ(set->GetTreeRoot(), nullptr);
  EXPECT_EQ(set->PopTransformation(), 1) << "a refused cube pushes nothing";
}

// The first descriptor field picks the kind: 0 is a collider, 1 a sphere, 2 a cube. The cube takes
// its size from the half extents and is given radius 0 here; the sphere takes its radius and
// accepts null half extents.
TEST_F(CollisionSetTest, SolidsAndDescriptors) {
  const S3DFloatVector c{1, 2, 3};
  const S3DFloatVector half{2, 2, 2};
  set->SetCurrentThickness(0.5f);
  ASSERT_EQ(set->AddSolid(S3DCollision::SolidDescriptor{2, nullptr, &c, 0, &half}, 4), 0);
  ASSERT_EQ(set->AddSolid(S3DCollision::SolidDescriptor{1, nullptr, &c, 1.5f, nullptr}, 5), 0);
  const Entry* cube = set->GetColliderEntry(0);
  EXPECT_EQ(cube->type, S3DCollision::typeCube);
  EXPECT_EQ(cube->nUserValue, 4);
  // The cube's centre becomes the position of the entry and its half extents the diagonal of the
  // matrix. The sphere below keeps its centre in vLocalCenter instead.
  EXPECT_EQ(cube->vPosition.x, 1.0);
  EXPECT_EQ(cube->vPosition.z, 3.0);
  EXPECT_EQ(cube->matRotation.m[1][1], 2.0f);
  // fpScale is the inverse of the matrix scale: half extent 2 gives 0.5.
  EXPECT_FLOAT_EQ(cube->fpScale, 0.5f);
  EXPECT_TRUE(cube->fConformal);
  // In its own space the cube has half extent 1, so a corner lies sqrt 3, about 1.732, from the
  // centre. The factor 1.001 makes that 1.734, and the bound comes to about 2.734.
  EXPECT_FLOAT_EQ(cube->fpLocalRadius, std::sqrt(3.0f) * 1.001f + 1.0f);
  // The cube's transformation was pushed and popped around it.
  EXPECT_EQ(set->PopTransformation(), 1);
  const Entry* sphere = set->GetColliderEntry(1);
  EXPECT_EQ(sphere->type, S3DCollision::typeSphere);
  // Radius 1.5 plus thickness 0.5.
  EXPECT_EQ(sphere->fpLocalRadius, 2.0f);
  EXPECT_EQ(sphere->vLocalCenter.y, 2.0f);
  EXPECT_EQ(set->GetCurrentThickness(), 0.5f);
  EXPECT_TRUE(set->ValidateTree());
}

// A tube is a line strip whose entry thickness is the tube radius. The radius therefore has to be
// in force while the strip is recorded, and the caller's own thickness has to be back when the
// call returns.
TEST_F(CollisionSetTest, TubeListKeepsTheThicknessBeforeIt) {
  std::vector<S3DFloatVector> points;
  for (int i = 0; i < 40; ++i) points.push_back(S3DFloatVector{float(i), 0, 0});
  set->SetCurrentThickness(0.125f);
  // 3 points on the stack, 40 on the heap.
  for (const uint32_t n : {3u, 40u}) {
    ASSERT_EQ(set->AddSolidTubeList(points.data(), n, 0.75f), 0) << n;
    EXPECT_EQ(set->GetCurrentThickness(), 0.125f) << n;
  }
  ASSERT_EQ(set->GetEntryCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const Entry* e = set->GetColliderEntry(i);
    EXPECT_EQ(e->type, S3DCollision::typeLineStrip);
    EXPECT_EQ(e->fpThickness, 0.75f);
    // The tube call takes no material, so the recorded primitive points at the first default one.
    EXPECT_EQ(e->pPrimitive->pMaterial, &g_defaultMaterials[0]);
    EXPECT_EQ(e->pPrimitive->pvNormal, nullptr);
  }
  EXPECT_EQ(set->GetColliderEntry(1)->pPrimitive->countVertex, 40u);
  // The last of the 40 points, which shows that the longer list was recorded to its end.
  EXPECT_EQ(set->GetColliderEntry(1)->pPrimitive->pvVertex[39].x, 39.0f);
  EXPECT_EQ(set->GetPrimitiveEntry(1), set->GetColliderEntry(1));
}

// Each accepted call records one primitive and makes one entry. No solids are mixed in here, so
// primitive number and entry index agree. The list and strip calls take their size in triangles,
// AddIndexedPrimitive takes it in indices, and Entry::count is in triangles, points or segments.
TEST_F(CollisionSetTest, PrimitivesMakeEntriesWithMarks) {
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0), P(2, 1, 0), P(2, 0, 0)};
  const uint32_t idx[] = {0, 1, 2, 1, 3, 2};
  ASSERT_EQ(set->AddIndexedTriangleList(nullptr, 0, 2, 6, v, nullptr, nullptr, nullptr, idx), 0);
  ASSERT_EQ(set->AddTriangleStrip(nullptr, 0, 4, v, nullptr, nullptr, nullptr), 0);
  // Six indices with a null index list: the vertices are used in order, as (0, 1, 2) and (3, 4,
  // 5).
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 6, v, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitivePoint, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveLine, 4, 4, v, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveLineStrip, 4, 4, v, nullptr, nullptr, nullptr, nullptr), 0);
  // Refused by the render buffer: no mark.
  const uint32_t bad[] = {0, 1, 9};
  // Index 9 is out of range for six vertices, whose indices end at 5. The call fails with 3 and
  // the entry count below stays at 6.
  EXPECT_EQ(set->AddIndexedTriangleList(nullptr, 0, 1, 6, v, nullptr, nullptr, nullptr, bad), 3);
  ASSERT_EQ(set->GetEntryCount(), 6u);
  struct Expect {
    int32_t type;
    uint32_t count;
  };
  // The last three come from 3 points, 4 indices taken in pairs (2 lines) and 4 indices joined in
  // a row (3 segments).
  const Expect expect[] = {{S3DCollision::typeTriangles, 2}, {S3DCollision::typeTriangles, 4},
                           {S3DCollision::typeTriangles, 2}, {S3DCollision::typePointList, 3},
                           {S3DCollision::typeLineList, 2},  {S3DCollision::typeLineStrip, 3}};
  for (uint32_t i = 0; i < 6; ++i) {
    const Entry* e = set->GetColliderEntry(i);
    EXPECT_EQ(e->type, expect[i].type) << i;
    EXPECT_EQ(e->count, expect[i].count) << i;
    EXPECT_EQ(e->nPrimitive, int32_t(i)) << i;
    EXPECT_EQ(set->GetPrimitiveEntry(int32_t(i)), e) << i;
    EXPECT_EQ(e->nUserValue, 0);
    const bool triangles = expect[i].type == S3DCollision::typeTriangles;
    // Triangle blocks and group spheres exist for triangle entries; points and lines must leave
    // both pointers null.
    EXPECT_EQ(e->pTriangleBlocks != nullptr, triangles) << i;
    EXPECT_EQ(e->pGroupSpheres != nullptr, triangles) << i;
  }
  // One past the last primitive and a negative number both give null.
  EXPECT_EQ(set->GetPrimitiveEntry(6), nullptr);
  EXPECT_EQ(set->GetPrimitiveEntry(-1), nullptr);
  // The strip's triangles follow the strip's alternating winding.
  const Entry* strip = set->GetColliderEntry(1);
  // Triangle k is (k, k + 1, k + 2) for even k and (k, k + 2, k + 1) for odd k. Without the swap,
  // every second triangle would face the other way.
  const uint32_t want[] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(strip->pTriangleIndex[i], want[i]) << i;
  EXPECT_EQ(strip->pPrimitive->pIndex, nullptr) << "the recorded strip keeps no index list";
  // The unindexed list takes its vertices three by three.
  const Entry* list = set->GetColliderEntry(2);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(list->pTriangleIndex[i], i);
  // Triangle 1 of the indexed list is (1, 3, 2), stored rotated or not, in
  // the block with its normal.
  const S3DCollision::TriangleBlock& b = set->GetColliderEntry(0)->pTriangleBlocks[0];
  // The first index picks the component and the second the triangle, so this is the z of the
  // second triangle's normal. The edges from vertex 1 are (0, 1, 0) and (-1, 1, 0), whose cross
  // product is (0, 0, 1). Starting the triangle at another corner gives the same normal.
  EXPECT_FLOAT_EQ(b.v[11][1], 1.0f);
  EXPECT_TRUE(set->ValidateTree());
}

// A whole set is nested as a collider entry, not copied: one entry per matrix, with the instance
// number as user value.
TEST_F(CollisionSetTest, NestedSetPerInstanceMatrix) {
  auto* inner = new S3DCollision;
  ASSERT_EQ(inner->AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  S4DFloatMatrix matrices[3];
  for (int i = 0; i < 3; ++i) {
    matrices[i].m[0][3] = float(10 * i);
    matrices[i].m[3][3] = 2.0f;  // divides the whole matrix
  }
  EXPECT_EQ(set->AddVertexBuffer(nullptr, 0, inner, 0, -1, 3, matrices), 0);
  ASSERT_EQ(set->GetEntryCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const Entry* e = set->GetColliderEntry(i);
    EXPECT_EQ(e->type, S3DCollision::typeCollider);
    EXPECT_EQ(e->nUserValue, int32_t(i));
    EXPECT_EQ(e->pCollider, static_cast<S3DCollider*>(inner));
    // Dividing by m[3][3] = 2 turns the offsets 0, 10, 20 into 0, 5, 10 and the unit diagonal into
    // 0.5, whose inverse is the scale 2 checked below.
    EXPECT_EQ(e->vPosition.x, 5.0 * i);
    EXPECT_EQ(e->matRotation.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(e->fpScale, 2.0f);
    // The radius 1 of the inner set, enlarged by the factor 1.001. It is in the inner set's own
    // units, so the 0.5 of the matrix does not enter.
    EXPECT_FLOAT_EQ(e->fpLocalRadius, 1.001f);
  }
  // Without matrices: one entry with user value 0, under the current
  // transformation.
  S3DMatrix turn;
  // A quarter turn about z, taking (x, y) to (-y, x). The inverse of a rotation is its transpose,
  // so element [1][0] is 1 in the matrix and -1 in the inverse.
  turn.m[0][0] = turn.m[1][1] = 0;
  turn.m[0][1] = -1;
  turn.m[1][0] = 1;
  set->SetMatrixTransformation(turn, S3DVector{0, 0, 7});
  EXPECT_EQ(set->AddVertexBuffer(nullptr, 0, inner, 0, -1, 0, nullptr), 0);
  const Entry* plain = set->GetColliderEntry(3);
  EXPECT_EQ(plain->nUserValue, 0);
  EXPECT_EQ(plain->vPosition.z, 7.0);
  EXPECT_EQ(plain->matRotation.m[0][1], -1.0f);
  EXPECT_EQ(plain->matInverse.m[1][0], -1.0f);
  EXPECT_TRUE(plain->fConformal);
  // With both a current transformation and a matrix: R t_M + t, R M.
  S4DFloatMatrix shifted;
  shifted.m[0][3] = 1;
  // The instance matrix applies first and the current transformation after it: (1, 0, 0) turns
  // into (0, 1, 0), and adding (0, 0, 7) gives (0, 1, 7). The other order would give (1, 0, 7).
  EXPECT_EQ(set->AddColliderObject(inner, &shifted, 8), 0);
  const Entry* both = set->GetColliderEntry(4);
  EXPECT_EQ(both->vPosition.x, 0.0);
  EXPECT_EQ(both->vPosition.y, 1.0);
  EXPECT_EQ(both->vPosition.z, 7.0);
  EXPECT_TRUE(set->ValidateTree());
  delete inner;
}

// A plain render buffer is not a collider, so its primitives are recorded one after another and
// each gets an entry and a number in this set.
TEST_F(CollisionSetTest, RenderBufferIsReplayedIntoTheSet) {
  auto* buffer = new S3DRenderBuffer;
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  ASSERT_EQ(buffer->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(buffer->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(set->AddVertexBuffer(nullptr, 0, buffer, 0, -1), 0);
  ASSERT_EQ(set->GetEntryCount(), 2u);
  EXPECT_EQ(set->GetColliderEntry(0)->type, S3DCollision::typeTriangles);
  EXPECT_EQ(set->GetPrimitiveEntry(1), set->GetColliderEntry(1));
  // Part of another set is replayed too, not nested.
  auto* other = new S3DCollision;
  ASSERT_EQ(other->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(other->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  // The range runs from primitive 1 up to but not including 2, so one entry is added. With the
  // full range, 0 to -1, a set is nested as a single collider entry.
  EXPECT_EQ(set->AddVertexBuffer(nullptr, 0, other, 1, 2), 0);
  ASSERT_EQ(set->GetEntryCount(), 3u);
  EXPECT_EQ(set->GetColliderEntry(2)->type, S3DCollision::typeTriangles);
  delete other;
  delete buffer;
}

// Clearing drops the entries, the tree, the primitive marks and the attached user data, while the
// class mask and the thickness stay in force for what is added next.
TEST_F(CollisionSetTest, ClearKeepsMaskAndThickness) {
  MSystem::SStackBuffer owner;
  set->SetCurrentThickness(1.5f);
  set->SetSceneClassesMask(3);
  set->AttachMeshUserData(&owner);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 0), 0);
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  ASSERT_EQ(set->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  set->ClearBuffer();
  EXPECT_EQ(set->GetEntryCount(), 0u);
  EXPECT_EQ(set->GetTreeRoot(), nullptr);
  EXPECT_EQ(set->GetPrimitiveEntry(0), nullptr);
  EXPECT_EQ(set->GetMeshCount(), 0u);
  EXPECT_EQ(set->GetCurrentThickness(), 1.5f);
  EXPECT_EQ(set->GetSceneClassesMask(), 3u);
  EXPECT_EQ(set->GetMeshUserData(), nullptr);
  S3DVector c;
  double r = 1;
  // An empty set has no bounding sphere, and the call reports that through its result.
  EXPECT_FALSE(set->GetBoundingSphere(c, r));
  // Building again after the clear.
  ASSERT_EQ(set->AddIndexedTriangleList(nullptr, 0, 1, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  // Numbering starts again at 0, so a mark left over from before the clear would show up here.
  EXPECT_EQ(set->GetPrimitiveEntry(0), set->GetColliderEntry(0));
  EXPECT_EQ(set->GetColliderEntry(0)->nPrimitive, 0);
  EXPECT_TRUE(set->GetBoundingSphere(c, r));
}

// fpScale is 1 over the cube root of the absolute determinant. Conformal means that the axes are
// scaled alike, within a tolerance, and a mirrored axis does not spoil it.
TEST_F(CollisionSetTest, EntryTransformScaleAndConformity) {
  struct Case {
    double m[3];
    float scale;
    bool conformal;
  };
  // For (1, 2, 4) the determinant is 8 and its cube root 2, which gives 0.5, but the axes differ.
  // For (-3, 3, 3) it is -27, which gives 1/3. In the last case one axis is off by 0.5 percent,
  // which still counts as conformal.
  const Case cases[] = {{{1, 1, 1}, 1.0f, true}, {{2, 2, 2}, 0.5f, true}, {{1, 2, 4}, 0.5f, false},
                        {{-3, 3, 3}, 1.0f / 3, true}, {{1, 1, 1.005}, 0.998338f, true}};
  for (const Case& c : cases) {
    S3DMatrix m;
    for (int i = 0; i < 3; ++i) m.m[i][i] = c.m[i];
    // Starts from zeros, so the values checked below can come from nowhere but SetEntryTransform.
    Entry e{};
    S3DVector t{1, 2, 3};
    S3DCollision::SetEntryTransform(&e, &m, &t);
    EXPECT_NEAR(e.fpScale, c.scale, 1e-5) << c.m[0] << c.m[1] << c.m[2];
    EXPECT_EQ(e.fConformal, c.conformal) << c.m[0] << c.m[1] << c.m[2];
    EXPECT_EQ(e.vPosition.y, 2.0);
  }
  Entry none{};
  // A null matrix and a null offset stand for the identity.
  S3DCollision::SetEntryTransform(&none, nullptr, nullptr);
  EXPECT_EQ(none.fpScale, 1.0f);
  EXPECT_TRUE(none.fConformal);
  EXPECT_FALSE(none.matInverse.Differs(S3DFloatMatrix()));
}

// The caller allocates, fills the arrays and hands them back to be recorded. The set must not stay
// locked between these calls, whether the allocation worked or not.
TEST_F(CollisionSetTest, PrimitiveBuffersComeFromTheHeapWithoutHoldingTheLock) {
  S3DVertexBufferInterface::PrimitiveBuffer buffer;
  // The third argument counts indices: 0x20000000 of 4 bytes each make 2^31 bytes, one more than a
  // signed 32-bit size can hold.
  EXPECT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 0x20000000u, 3), 1) << "index block above 2 GiB";
  EXPECT_EQ(buffer.pvVertex, nullptr);
  // The positions alone, at four floats each, take 1 GiB here; the limit applies to the whole
  // vertex block.
  EXPECT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 0x04000000u), 1) << "vertex block above 2 GiB";
  EXPECT_FALSE(set->IsLockedByCurrentThread());
  ASSERT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 3), 0);
  EXPECT_FALSE(set->IsLockedByCurrentThread());
  buffer.pvVertex[0] = P(0, 0, 0);
  buffer.pvVertex[1] = P(1, 0, 0);
  buffer.pvVertex[2] = P(0, 1, 0);
  for (uint32_t i = 0; i < 3; ++i) buffer.pIndexedList[i] = i;
  EXPECT_EQ(set->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, buffer, 3, 3), 0);
  EXPECT_EQ(buffer.pvVertex, nullptr) << "freed after recording";
  EXPECT_EQ(set->GetEntryCount(), 1u);
  EXPECT_EQ(set->GetPrimitiveEntry(0)->count, 1u);
  // With no indices there is no index list, yet the vertices are allocated. This buffer is not
  // recorded, so it has to be freed explicitly.
  ASSERT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 0, 5), 0);
  EXPECT_EQ(buffer.pIndexedList, nullptr);
  EXPECT_EQ(set->FreePrimitiveBuffer(buffer), 0);
}

// An update in place has to rebuild the triangle data and then refit the tree from the leaf of the
// mesh to the root. The spheres at -50 and 50 give the mesh neighbours in the tree.
TEST_F(CollisionSetTest, UpdateRebuildsTrianglesAndRefits) {
  std::vector<S4DFloatVector> v;
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < 20; ++i) {
    v.push_back(P(float(i), 0, 0));
    v.push_back(P(float(i), 1, 0));
  }
  // 19 triangles along a band of 20 vertex pairs, 57 indices in all.
  for (uint32_t i = 0; i + 1 < 20; ++i) idx.insert(idx.end(), {2 * i, 2 * i + 2, 2 * i + 1});
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{-50, 0, 0}, 1.0f, 0), 0);
  ASSERT_EQ(set->AddIndexedTriangleList(nullptr, 0, 19, 40, v.data(), nullptr, nullptr, nullptr, idx.data()), 0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{50, 0, 0}, 1.0f, 0), 0);
  Entry* mesh = set->GetPrimitiveEntry(0);
  ASSERT_NE(mesh, nullptr);
  const int32_t shift = mesh->nGroupShift;
  // Move everything far up; the triangle count shrinks to 10.
  for (auto& p : v) p.y += 200.0f;
  // The update counts indices where the add call counted triangles: 30 indices are 10 triangles.
  ASSERT_EQ(set->UpdateIndexedPrimitiveList(0, 0, 30, 40, v.data(), nullptr, nullptr, nullptr, idx.data()), 0);
  EXPECT_EQ(mesh->count, 10u);
  // The grouping chosen when the entry was made stays, although the count fell from 19 to 10.
  EXPECT_EQ(mesh->nGroupShift, shift);
  // Row 1, column 0 is a y coordinate of the first triangle; after the move every y is 200 or 201.
  EXPECT_EQ(mesh->pTriangleBlocks[0].v[1][0] >= 200.0f, true) << "triangles rebuilt from the new positions";
  EXPECT_TRUE(set->ValidateTree());
  // Walks from the leaf to the root. All 40 vertices must be enclosed, including those the 10
  // remaining triangles do not use; the factor 1.001 leaves room for rounding.
  for (const S3DCollision::SphereNode* node = mesh->pLeafNode; node; node = node->pParent)
    for (uint32_t i = 0; i < 40; ++i) {
      const S3DVector p{v[i].x, v[i].y, v[i].z};
      EXPECT_LE((p - node->vCenter).Length(), node->fpRadius * 1.001) << i;
    }
  // A growing update up to the recorded size, and a refused one past it.
  ASSERT_EQ(set->UpdateIndexedPrimitiveList(0, 0, 57, 40, v.data(), nullptr, nullptr, nullptr, idx.data()), 0);
  EXPECT_EQ(mesh->count, 19u);
  // 60 indices exceed the 57 recorded. The update is refused as a whole and the count stays at 19.
  EXPECT_NE(set->UpdateIndexedPrimitiveList(0, 0, 60, 40, v.data(), nullptr, nullptr, nullptr, idx.data()), 0);
  EXPECT_EQ(mesh->count, 19u);
}

}  // namespace
