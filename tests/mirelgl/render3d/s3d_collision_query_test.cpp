// Queries of the collision set: the three tree walks, the tests of each
// entry kind, nested sets, the contact collector and cursor, and queries
// from several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "support/heap_balance.h"

namespace s3d_collision_query_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;
using V = S3DFloatVector;

// Mesh vertices are four-component positions, so w is fixed at 1 here.
S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }
S3DVector D(double x, double y, double z) { return S3DVector{x, y, z}; }

// Counts its calls through pCallbackContext, which must point to an int that outlives the query.
// The return value 1 turns the candidate down, so a contact or crossing query using this callback
// ends without a hit.
int32_t RejectAll(S3DColliderHitInfo* info, const V*, const V*, Entry*, int32_t) {
  ++*static_cast<int*>(info->pCallbackContext);
  return 1;
}

// Owns every set a test uses. Tests hold plain pointers and must not delete them; deletion happens
// in TearDown, before the base class runs its own.
class CollisionQueryTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // Created after the base SetUp and deleted before the base TearDown, so the lifetime of the
    // set lies wholly inside that of the base fixture.
    set = new S3DCollision;
  }
  void TearDown() override {
    // The main set goes first, then the extra ones in creation order. An inner set made before the
    // outer set that holds it is therefore also deleted before it.
    delete set;
    for (S3DCollision* s : extra) delete s;
    HeapBalancedTest::TearDown();
  }
  // The vector stores pointers, so a set returned earlier stays valid when later calls make the
  // vector grow.
  S3DCollision* NewSet() {
    extra.push_back(new S3DCollision);
    return extra.back();
  }
  // Triangle z = 0 spanning (-2, -2)..(2, 2) corners, facing +z.
  void AddFloor(S3DCollision* s, float z = 0.0f) {
    // The two triangles share the edge x + y = 0: triangle 0 covers x + y < 0 and triangle 1
    // covers x + y > 0. Both index triples run counter-clockwise seen from +z; swapping two
    // indices of one would turn its normal to -z.
    const S4DFloatVector v[] = {P(-2, -2, z), P(2, -2, z), P(-2, 2, z), P(2, 2, z)};
    const uint32_t index[] = {0, 1, 2, 1, 3, 2};
    // A failed ASSERT leaves this helper but not the calling test, which would go on with the
    // floor absent.
    ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 4, v, nullptr, nullptr, nullptr, index), 0);
  }
  S3DCollision* set = nullptr;
  std::vector<S3DCollision*> extra;
};

// ---- the three queries on each kind ----

TEST_F(CollisionQueryTest, EmptySetAndFullyExcludedSetHitNothing) {
  S3DColliderHitInfo info;
  EXPECT_FALSE(set->IsTouchingSphere(D(0, 0, 0), 1, info));
  EXPECT_FALSE(set->IsHitAgainstSphere(D(0, 0, 0), 1, info));
  EXPECT_FALSE(set->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -5), 0, info));
  AddFloor(set);
  // The sphere spans z = 0..2 and the cube z = -2..0, so both meet the floor plane at the origin.
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 1}, 1, 1), 0);
  ASSERT_EQ(set->AddSolidCube(V{0, 0, -1}, V{1, 1, 1}, 2), 0);
  // The entries are added without naming a class. The cases expect them to be found by an open
  // mask, to lie outside the scene classes, and to vanish when bit 0x400000 is excluded.
  struct Case {
    const char* name;
    uint64_t include, exclude;
    bool hit;
  } cases[] = {
      {"default record", ~uint64_t{0}, 0, true},
      {"include scene classes only", kSceneClassMask, 0, false},
      {"exclude user class 0", ~uint64_t{0}, 0x400000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo a, b, x;
    a.maskInclude = b.maskInclude = x.maskInclude = c.include;
    a.maskExclude = b.maskExclude = x.maskExclude = c.exclude;
    // The probe at z = 0.5 with radius 0.1 reaches just the solid sphere, whose centre is 0.5
    // away; the floor and the cube top are 0.5 below. The segment at x = y = 0.5 passes through
    // all three entries, since it runs 0.71 from the sphere's axis.
    EXPECT_EQ(set->IsTouchingSphere(D(0, 0, 0.5), 0.1f, a), c.hit);
    EXPECT_EQ(set->IsHitAgainstSphere(D(0, 0, 0.5), 0.1f, b), c.hit);
    EXPECT_EQ(set->IsSegmentCrossing(D(0.5, 0.5, 5), D(0.5, 0.5, -5), 0, x), c.hit);
    if (!c.hit) {
      // Excluded entries must leave no trace: no entry pointer, and the distance still at its
      // initial bound.
      EXPECT_EQ(a.pHitEntry, nullptr);
      EXPECT_EQ(x.fpDistance, 1e30f);
    }
  }
}

TEST_F(CollisionQueryTest, SegmentStartingInsideSolids) {
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0}, 2, 7), 0);
  ASSERT_EQ(set->AddSolidCube(V{10, 0, 0}, V{1, 2, 3}, 8), 0);
  // A start inside a solid counts as a hit at distance 0. The sphere's normal points from the
  // centre to the start, with +x where that direction has no length. The box uses its dominant
  // axis: start (10.2, -1.6, 1) is offset by (0.2, -1.6, 1), or 0.2, 0.8 and 0.33 of the half
  // sizes, which gives -y.
  struct Case {
    const char* name;
    S3DVector start, end;
    V normal;
    int32_t user;
  } cases[] = {
      {"sphere centre", D(0, 0, 0), D(0, 0, 5), V{1, 0, 0}, 7},
      {"inside sphere", D(0, 0.5, 0), D(0, 0, 5), V{0, 1, 0}, 7},
      {"box, x dominant", D(10.8, 0.5, 0.5), D(10, 0, 9), V{1, 0, 0}, 8},
      {"box, y dominant", D(10.2, -1.6, 1), D(10, 0, 9), V{0, -1, 0}, 8},
      {"box, z dominant", D(10.2, 1, 2.8), D(10, 0, 9), V{0, 0, 1}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo info;
    ASSERT_TRUE(set->IsSegmentCrossing(c.start, c.end, 0, info));
    EXPECT_EQ(info.fpDistance, 0.0f);
    // With distance 0 the hit point is the start itself, not a point on the surface.
    EXPECT_NEAR(info.ptHit.x, c.start.x, 1e-5);
    EXPECT_NEAR(info.ptHit.y, c.start.y, 1e-5);
    EXPECT_NEAR(info.ptHit.z, c.start.z, 1e-5);
    EXPECT_NEAR(info.vNormal.x, c.normal.x, 1e-5);
    EXPECT_NEAR(info.vNormal.y, c.normal.y, 1e-5);
    EXPECT_NEAR(info.vNormal.z, c.normal.z, 1e-5);
    EXPECT_EQ(info.nUserValue, c.user);
  }
}

TEST_F(CollisionQueryTest, SegmentCrossingsOfSpheresBoxesAndMeshes) {
  // The three entries stand far apart, so each segment can meet just one of them and the expected
  // distance belongs to that kind.
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0}, 1, 1), 0);
  ASSERT_EQ(set->AddSolidCube(V{10, 0, 0}, V{1, 1, 1}, 2), 0);
  AddFloor(set, -20);
  // Distances are lengths from the start: 5 - 1 = 4 for the sphere. The slanted box segment falls
  // from y = 5 to y = 1 while x goes from 6 to 10, which is 4 * sqrt(2) = 5.656854. The mesh is
  // hit from both sides and reports the same +z normal each time, so the normal is not turned
  // towards the start.
  struct Case {
    const char* name;
    S3DVector start, end;
    bool hit;
    float distance;
    V normal;
  } cases[] = {
      {"sphere from +x", D(5, 0, 0), D(-5, 0, 0), true, 4, V{1, 0, 0}},
      {"sphere grazed outside", D(5, 1.5, 0), D(-5, 1.5, 0), false, 0, V{}},
      {"sphere behind the start", D(5, 0, 0), D(8, 0, 0), false, 0, V{}},
      {"sphere beyond the end", D(5, 0, 0), D(2, 0, 0), false, 0, V{}},
      {"box top face", D(10, 0.5, 5), D(10, 0.5, -5), true, 4, V{0, 0, 1}},
      // Crosses the plane x = 9 at y = 3 (outside the face), then enters
      // through the face y = 1.
      {"box plane outside the face", D(6, 5, 0), D(11, 0, 0), true, 5.656854f, V{0, 1, 0}},
      {"mesh from above", D(0.5, 0.5, -10), D(0.5, 0.5, -30), true, 10, V{0, 0, 1}},
      {"mesh from below", D(0.5, 0.5, -30), D(0.5, 0.5, -10), true, 10, V{0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo info;
    ASSERT_EQ(set->IsSegmentCrossing(c.start, c.end, 0, info), c.hit);
    if (!c.hit) {
      EXPECT_EQ(info.fpDistance, 1e30f);  // a miss keeps the bound
      continue;
    }
    EXPECT_NEAR(info.fpDistance, c.distance, 1e-4);
    EXPECT_NEAR(info.vNormal.x, c.normal.x, 1e-5);
    EXPECT_NEAR(info.vNormal.y, c.normal.y, 1e-5);
    EXPECT_NEAR(info.vNormal.z, c.normal.z, 1e-5);
    // u is the unit direction, so start + u * fpDistance holds only if the distance is a length
    // and not a fraction of the segment.
    const S3DVector u = (c.end - c.start) * (1.0 / (c.end - c.start).Length());
    const S3DVector expected = c.start + u * info.fpDistance;
    EXPECT_NEAR(info.ptHit.x, expected.x, 1e-4);
    EXPECT_NEAR(info.ptHit.y, expected.y, 1e-4);
    EXPECT_NEAR(info.ptHit.z, expected.z, 1e-4);
    // Reflection of the direction about the normal.
    const float k = 2.0f * (info.vNormal.x * u.x + info.vNormal.y * u.y + info.vNormal.z * u.z);
    // The reflection is u - 2(n.u)n. For the sphere hit from +x, u = (-1, 0, 0) and n = (1, 0, 0)
    // give k = -2 and a reflection of (1, 0, 0), straight back.
    EXPECT_NEAR(info.vReflection.x, u.x - k * info.vNormal.x, 1e-5);
    EXPECT_NEAR(info.vReflection.z, u.z - k * info.vNormal.z, 1e-5);
  }
}

TEST_F(CollisionQueryTest, SphereContactsOfEachKind) {
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0}, 1, 1), 0);
  ASSERT_EQ(set->AddSolidCube(V{10, 0, 0}, V{1, 1, 1}, 2), 0);
  // Two points in one entry, so that the reported primitive index can differ from 0.
  const S4DFloatVector points[] = {P(20, 0, 0), P(22, 0, 0)};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitivePoint, 2, 2, points, nullptr, nullptr, nullptr, nullptr), 0);
  const V tube[] = {V{30, 0, 0}, V{30, 4, 0}};
  ASSERT_EQ(set->AddSolidTubeList(tube, 2, 0.5f), 0);
  // Spheres and boxes report a point on their surface; points and tubes report the nearest point
  // of the core moved along the normal by the whole reach. For the second point the centre is 0.5
  // away, the normal is (0, 0.6, 0.8) and the hit is 0.6 times that, (0, 0.36, 0.48). For the tube
  // the reach is 0.5 + 0.6 = 1.1, giving x = 31.1; a centre 1.2 past the end misses.
  struct Case {
    const char* name;
    S3DVector centre;
    float radius;
    bool hit;
    V point, normal;
    int32_t index;
  } cases[] = {
      {"sphere", D(0, 1.5, 0), 0.6f, true, V{0, 1, 0}, V{0, 1, 0}, 0},
      {"sphere, out of reach", D(0, 1.7, 0), 0.6f, false, V{}, V{}, 0},
      {"box, y dominant", D(10.2, 1.3, 0.1), 0.5f, true, V{10.2f, 1, 0.1f}, V{0, 1, 0}, 0},
      {"box, z on ties", D(10.5, 0.5, -0.5), 0.5f, true, V{10.5f, 0.5f, -1}, V{0, 0, -1}, 0},
      // Point normal from the point towards the centre.
      {"second point", D(22, 0.3, 0.4), 0.6f, true, V{22, 0.36f, 0.48f}, V{0, 0.6f, 0.8f}, 1},
      {"tube side", D(31, 2, 0), 0.6f, true, V{31.1f, 2, 0}, V{1, 0, 0}, 0},
      {"tube end", D(30, 5, 0), 0.6f, true, V{30, 5.1f, 0}, V{0, 1, 0}, 0},
      {"beyond the tube end", D(30, 5.2, 0), 0.6f, false, V{}, V{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate records keep one query from feeding the other. The two must agree on whether there
    // is a hit and on which entry it is.
    S3DColliderHitInfo info, touch;
    ASSERT_EQ(set->IsHitAgainstSphere(c.centre, c.radius, info), c.hit);
    EXPECT_EQ(set->IsTouchingSphere(c.centre, c.radius, touch), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(info.ptHit.x, c.point.x, 1e-4);
    EXPECT_NEAR(info.ptHit.y, c.point.y, 1e-4);
    EXPECT_NEAR(info.ptHit.z, c.point.z, 1e-4);
    EXPECT_NEAR(info.vNormal.x, c.normal.x, 1e-5);
    EXPECT_NEAR(info.vNormal.y, c.normal.y, 1e-5);
    EXPECT_NEAR(info.vNormal.z, c.normal.z, 1e-5);
    EXPECT_EQ(info.iPrimitive, c.index);
    // None of these kinds is a triangle mesh, so there is no block to report.
    EXPECT_EQ(info.pTriangleBlock, nullptr);
    EXPECT_EQ(touch.pHitEntry, info.pHitEntry);
  }
}

// Thickness widens tubes, strips, points and (when touching) nested
// colliders, never meshes or boxes.
TEST_F(CollisionQueryTest, ThicknessWidensOnlyLinesPointsAndTouchedColliders) {
  // One unit sphere serves as the nested collider; it has no thickness set on it, so any widening
  // must come from the entry that holds it.
  S3DCollision* inner = NewSet();
  ASSERT_EQ(inner->AddSolidSphere(V{0, 0, 0}, 1, 0), 0);
  struct Case {
    const char* name;
    int kind;
    bool touch, contact, cross;
  } cases[] = {
      {"line list", 0, true, true, true},   {"line strip", 1, true, true, true}, {"points", 2, true, true, true},
      {"nested set", 3, true, false, false}, {"mesh", 4, false, false, false}, {"box", 5, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DCollision* s = NewSet();
    // Set before the entry is added, so that it is in force when the entry is made.
    s->SetCurrentThickness(0.5f);
    const S4DFloatVector line[] = {P(-1, 0, 0), P(1, 0, 0)};
    const S4DFloatVector point[] = {P(0, 0, 0)};
    switch (c.kind) {
      case 0:
        ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitiveLine, 2, 2, line, nullptr, nullptr, nullptr, nullptr), 0);
        break;
      case 1:
        ASSERT_EQ(
            s->AddIndexedPrimitive(nullptr, 0, primitiveLineStrip, 2, 2, line, nullptr, nullptr, nullptr, nullptr), 0);
        break;
      case 2:
        ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitivePoint, 1, 1, point, nullptr, nullptr, nullptr, nullptr),
                  0);
        break;
      case 3:
        ASSERT_EQ(s->AddColliderObject(inner, nullptr, 0), 0);
        break;
      case 4: {
        const S4DFloatVector v[] = {P(-1, -1, 0), P(1, -1, 0), P(0, 1, 0)};
        ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr),
                  0);
        break;
      }
      case 5:
        ASSERT_EQ(s->AddSolidCube(V{0, 0, 0}, V{1, 1, 1}, 0), 0);
        break;
    }
    // Base reach: 0 for lines, points and the mesh, 1 for the sphere and box.
    const double base = c.kind == 3 || c.kind == 5 ? 1.0 : 0.0;
    // The gap of 0.3 is more than the probe radius 0.1 but less than 0.1 + 0.5, so a hit here can
    // come from the thickness alone.
    const double z = base + 0.3;  // inside the thickness only
    S3DColliderHitInfo a, b, x;
    EXPECT_EQ(s->IsTouchingSphere(D(0, 0, z), 0.1f, a), c.touch);
    EXPECT_EQ(s->IsHitAgainstSphere(D(0, 0, z), 0.1f, b), c.contact);
    // The segment runs 0.4 above the bare shape and 0.1 to the side, 0.41 from the lines and the
    // point and so within 0.5. It is parallel to the lines and therefore enters through their end,
    // not their side.
    EXPECT_EQ(s->IsSegmentCrossing(D(-5, 0.1, z + 0.1), D(5, 0.1, z + 0.1), 0, x), c.cross);
    // Far outside the thickness nothing is ever hit.
    S3DColliderHitInfo far;
    // A gap of 0.7 exceeds the widened reach of 0.1 + 0.5 = 0.6.
    EXPECT_FALSE(s->IsTouchingSphere(D(0, 0, base + 0.7), 0.1f, far));
  }
}

TEST_F(CollisionQueryTest, CallbackRejectingEverythingLeavesNoHit) {
  AddFloor(set);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 3}, 1, 0), 0);
  ASSERT_EQ(set->AddSolidCube(V{0, 0, -3}, V{1, 1, 1}, 0), 0);
  const V tube[] = {V{5, 0, 0}, V{5, 0, 4}};
  ASSERT_EQ(set->AddSolidTubeList(tube, 2, 0.5f), 0);
  // One probe for each entry, in the order floor, sphere, box, tube. The first segment passes
  // through the sphere, the floor and the box in turn, so several candidates have to be turned
  // down in one query.
  const struct {
    S3DVector centre, start, end;
  } probes[] = {
      {D(0.5, 0.5, 0.2), D(0.5, 0.5, 9), D(0.5, 0.5, -9)},
      {D(0, 0, 3), D(0, 3, 3), D(0, -3, 3)},
      {D(0, 0, -3), D(0, 3, -3), D(0, -3, -3)},
      {D(5, 0, 2), D(8, 0, 2), D(2, 0, 2)},
  };
  for (const auto& p : probes) {
    // Restarted for each probe, so that every kind has to reach the callback by itself.
    int calls = 0;
    S3DColliderHitInfo touch, contact, cross;
    for (S3DColliderHitInfo* i : {&touch, &contact, &cross}) {
      i->pfnCallback = &RejectAll;
      i->pCallbackContext = &calls;
    }
    // The touch query answers yes without asking the callback; only the contact and crossing
    // queries let it decide.
    EXPECT_TRUE(set->IsTouchingSphere(p.centre, 0.3f, touch));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(set->IsHitAgainstSphere(p.centre, 0.3f, contact));
    // Shows that a contact was found and then turned down, as opposed to never having been found.
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(set->IsSegmentCrossing(p.start, p.end, 0, cross));
    // A rejected crossing must not shorten the bound, or it would hide farther candidates behind
    // it.
    EXPECT_EQ(cross.fpDistance, 1e30f);
  }
}

TEST_F(CollisionQueryTest, RayAlongATubeBeyondItsEndHitsNothing) {
  const V tube[] = {V{0, 0, 0}, V{0, 0, 4}};
  ASSERT_EQ(set->AddSolidTubeList(tube, 2, 0.5f), 0);
  // A ray parallel to the axis has no crossing with the side to solve for, so the ends must
  // decide. Towards B the tube ends at z = 4 + 0.5, which is 3.5 from the start at z = 8. In the
  // two cases leading away, the tube lies on the ray's line but behind its start. At z = 5 the ray
  // passes 1 from B, outside the radius 0.5.
  struct Case {
    const char* name;
    S3DVector start, end;
    bool hit;
    float distance;
  } cases[] = {
      {"along the line beyond B, away", D(0, 0, 6), D(0, 0, 20), false, 0},
      {"along the line beyond A, away", D(0, 0, -2), D(0, 0, -20), false, 0},
      {"along the line towards B", D(0, 0, 8), D(0, 0, 3), true, 3.5f},
      {"across the middle", D(5, 0, 2), D(-5, 0, 2), true, 4.5f},
      {"across beyond B", D(5, 0, 5), D(-5, 0, 5), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo info;
    ASSERT_EQ(set->IsSegmentCrossing(c.start, c.end, 0, info), c.hit);
    if (c.hit) {
      EXPECT_NEAR(info.fpDistance, c.distance, 1e-4);
    }
  }
}

// ---- nested sets ----

TEST_F(CollisionQueryTest, NestedSetAnswersInTheOuterSpace) {
  S3DCollision* inner = NewSet();
  AddFloor(inner);
  ASSERT_EQ(inner->AddSolidSphere(V{0, 0, 5}, 1, 4), 0);
  // Quarter turn about x (inner +z becomes outer +y), scaled by 2, moved.
  S4DFloatMatrix m;
  // The matrix is indexed [row][column] with the translation in column 3, and the elements not set
  // here keep their identity values. Inner (x, y, z) becomes outer (2x + 100, 2z, -2y).
  m.m[0][0] = 2;
  m.m[1][1] = 0;
  m.m[1][2] = 2;
  m.m[2][1] = -2;
  m.m[2][2] = 0;
  m.m[0][3] = 100;
  ASSERT_EQ(set->AddColliderObject(inner, &m, 9), 0);
  S3DColliderHitInfo info;
  // Straight down the outer y axis onto the inner floor (outer plane y = 0).
  ASSERT_TRUE(set->IsSegmentCrossing(D(101, -3, 1), D(101, 3, 1), 0, info));
  // Measured in outer units: the way from y = -3 to the plane is 3 outside, though just 1.5 in the
  // scaled inner space.
  EXPECT_NEAR(info.fpDistance, 3, 1e-4);
  EXPECT_NEAR(info.ptHit.x, 101, 1e-4);
  EXPECT_NEAR(info.ptHit.y, 0, 1e-4);
  EXPECT_NEAR(info.ptHit.z, 1, 1e-4);
  EXPECT_NEAR(info.vNormal.x, 0, 1e-5);
  EXPECT_NEAR(info.vNormal.y, 1, 1e-5);
  EXPECT_NEAR(info.vNormal.z, 0, 1e-5);
  // The user value comes from the nested entry of the outer set, not from the inner shape. The
  // contact below reports 9 as well, although the inner sphere carries 4.
  EXPECT_EQ(info.nUserValue, 9);
  // pHitEntry names the entry of the queried set and pHitSubEntry the shape inside the nested set;
  // the parent chain is null once the query has returned.
  EXPECT_EQ(info.pHitEntry, set->GetColliderEntry(0));
  EXPECT_EQ(info.pHitSubEntry, inner->GetColliderEntry(0));
  EXPECT_EQ(info.pParentChain, nullptr);
  // The sphere at inner z = 5 sits at outer y = 10 with radius 2.
  S3DColliderHitInfo contact;
  // The sphere's top is at y = 10 + 2 = 12, and the probe reaches down to 11.5.
  ASSERT_TRUE(set->IsHitAgainstSphere(D(100, 12.5, 0), 1, contact));
  EXPECT_NEAR(contact.ptHit.y, 12, 1e-4);
  EXPECT_NEAR(contact.vNormal.y, 1, 1e-5);
  EXPECT_EQ(contact.nUserValue, 9);
  // Meshes are bounded by the distance alone; with the segment's length as
  // the bound a segment ending before the floor misses it.
  S3DColliderHitInfo shortOne;
  // On entry fpDistance is the farthest distance accepted. The floor lies 3 from the start, beyond
  // the bound of 2, and the miss leaves that bound as it was.
  shortOne.fpDistance = 2;
  EXPECT_FALSE(set->IsSegmentCrossing(D(101, -3, 1), D(101, -1, 1), 0, shortOne));
  EXPECT_EQ(shortOne.fpDistance, 2.0f);
  // A nested sphere beyond the segment's end is not crossed (as at the top).
  S3DColliderHitInfo beyond;
  // At z = 0.5 the sphere's surface is at y = 10 + sqrt(4 - 0.25) = 11.94. This segment stops at
  // 14, short of it; the next one goes on to 11 and crosses.
  EXPECT_FALSE(set->IsSegmentCrossing(D(100, 20, 0.5), D(100, 14, 0.5), 0, beyond));
  S3DColliderHitInfo reaching;
  ASSERT_TRUE(set->IsSegmentCrossing(D(100, 20, 0.5), D(100, 11, 0.5), 0, reaching));
  EXPECT_EQ(reaching.nUserValue, 9);
  EXPECT_NEAR(reaching.ptHit.y, 10 + std::sqrt(4 - 0.25), 1e-4);
}

// Under a stretch the normal stays perpendicular to the stretched surface.
TEST_F(CollisionQueryTest, StretchedNestedSetKeepsNormalsPerpendicular) {
  S3DCollision* inner = NewSet();
  const S4DFloatVector v[] = {P(-2, -2, 2), P(2, -2, -2), P(-2, 2, 2)};  // plane x + z = 0
  ASSERT_EQ(inner->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
  S4DFloatMatrix m;
  // Stretching x by 4 turns the plane x + z = 0 into x / 4 + z = 0, whose normal is along (0.25,
  // 0, 1). Moving the inner normal (1, 0, 1) like a direction would give (4, 0, 1), which is not
  // perpendicular to the surface.
  m.m[0][0] = 4;
  ASSERT_EQ(set->AddColliderObject(inner, &m, 0), 0);
  // An uneven scale does not preserve angles, so the entry must not be treated as conformal.
  ASSERT_FALSE(set->GetColliderEntry(0)->fConformal);
  S3DColliderHitInfo info;
  ASSERT_TRUE(set->IsSegmentCrossing(D(0.5, -1, 5), D(0.5, -1, -5), 0, info));
  // At x = 0.5 the stretched plane is at z = -0.125, hence 5 + 0.125.
  EXPECT_NEAR(info.fpDistance, 5.125, 1e-4);
  const float k = 1.0f / std::sqrt(1.0f / 16 + 1);
  EXPECT_NEAR(info.vNormal.x, 0.25f * k, 1e-5);
  EXPECT_NEAR(info.vNormal.y, 0, 1e-5);
  EXPECT_NEAR(info.vNormal.z, k, 1e-5);
  // The result has unit length whatever the scale: a factor of 3 along z leaves (0, 0, 1), not 3
  // or 1/3.
  const V n = mglTransformNormal(V{0, 0, 1}, S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 3));
  EXPECT_NEAR(n.z, 1, 1e-6);
}

TEST_F(CollisionQueryTest, SingularNestedEntryIsSkipped) {
  S3DCollision* inner = NewSet();
  ASSERT_EQ(inner->AddSolidSphere(V{0, 0, 0}, 1, 0), 0);
  S4DFloatMatrix zero;
  // Clearing the diagonal of an identity matrix leaves a zero linear part. It has no inverse, so a
  // query cannot be carried into the inner space.
  zero.m[0][0] = zero.m[1][1] = zero.m[2][2] = 0;
  // Two behaviours are accepted: the set refuses the entry, which ends the test here, or takes it
  // and passes over it in queries.
  if (set->AddColliderObject(inner, &zero, 1) != 0) GTEST_SKIP() << "a singular entry is refused";
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, -5}, 1, 2), 0);
  S3DColliderHitInfo info;
  // The good sphere lies behind the singular entry on the segment. It must still be found, with no
  // infinity or NaN from the zero determinant reaching the distance.
  ASSERT_TRUE(set->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -10), 0, info));
  EXPECT_EQ(info.nUserValue, 2);
  EXPECT_TRUE(std::isfinite(info.fpDistance));
}

TEST_F(CollisionQueryTest, NestingDeeperThanTheLimitIsNotSearched) {
  // The depth counts how many sets are wrapped round the sphere's own set. A chain of exactly
  // kMaxNesting is still searched to the bottom; one three levels longer reports a miss.
  struct Case {
    uint32_t depth;
    bool hit;
  } cases[] = {{1, true}, {S3DCollision::kMaxNesting, true}, {S3DCollision::kMaxNesting + 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    S3DCollision* s = NewSet();
    ASSERT_EQ(s->AddSolidSphere(V{0, 0, 0}, 1, 0), 0);
    // Each pass puts the current set into a new one with no matrix, so the sphere stays at the
    // origin at every depth.
    for (uint32_t i = 0; i < c.depth; ++i) {
      S3DCollision* outer = NewSet();
      ASSERT_EQ(outer->AddColliderObject(s, nullptr, 0), 0);
      s = outer;
    }
    S3DColliderHitInfo a, b, x;
    EXPECT_EQ(s->IsTouchingSphere(D(0, 0, 0.5), 0.1f, a), c.hit);
    EXPECT_EQ(s->IsHitAgainstSphere(D(0, 0, 0.5), 0.1f, b), c.hit);
    EXPECT_EQ(s->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -5), 0, x), c.hit);
    // The parent chain must be null after the query even when the search was cut off by the limit.
    EXPECT_EQ(x.pParentChain, nullptr);
  }
}

// ---- against a brute-force ray test ----

bool BruteRay(const std::vector<S4DFloatVector>& v, const std::vector<uint32_t>& idx, const S3DVector& o,
              const S3DVector& d, double limit, double& best, int& bestTri) {
  // Nearest crossing of a ray with an indexed mesh, found by trying each triangle. d must have
  // unit length for best to be a distance. On a miss best stays at limit and bestTri at -1.
  best = limit;
  bestTri = -1;
  for (size_t t = 0; t < idx.size() / 3; ++t) {
    const S4DFloatVector &a = v[idx[3 * t]], &b = v[idx[3 * t + 1]], &c = v[idx[3 * t + 2]];
    const S3DVector e1 = D(b.x - a.x, b.y - a.y, b.z - a.z), e2 = D(c.x - a.x, c.y - a.y, c.z - a.z);
    // p is d x e2, and det is its product with e1. The sign of det is not tested, so triangles
    // count from both sides, as in the set's own query.
    const S3DVector p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const double det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    // Skips rays parallel to the triangle and triangles without area, which occur here because
    // random indices can repeat a vertex. The divisions below need a nonzero det.
    if (std::fabs(det) < 1e-12) continue;
    const S3DVector s = o - D(a.x, a.y, a.z);
    // u and w are the weights of corners b and c. The crossing is inside when both are at least 0
    // and their sum is at most 1.
    const double u = (s.x * p.x + s.y * p.y + s.z * p.z) / det;
    const S3DVector q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const double w = (d.x * q.x + d.y * q.y + d.z * q.z) / det;
    const double t0 = (e2.x * q.x + e2.y * q.y + e2.z * q.z) / det;
    // With >= the first of two equally distant triangles is kept.
    if (u < 0 || w < 0 || u + w > 1 || t0 < 0 || t0 >= best) continue;
    best = t0;
    bestTri = static_cast<int>(t);
  }
  return bestTri >= 0;
}

TEST_F(CollisionQueryTest, RaysAgreeWithABruteForceTestOnRandomMeshes) {
  std::mt19937 rng(171);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<S4DFloatVector> v(300);
  // Heights are squeezed to -3..3, so rays between z = 15 and z = -15 start and end clear of the
  // mesh.
  for (auto& p : v) p = P(u(rng), u(rng), u(rng) * 0.3f);
  // 600 indices make 200 triangles over 300 shared vertices.
  std::vector<uint32_t> idx(600);
  std::uniform_int_distribution<uint32_t> pick(0, 299);
  for (auto& i : idx) i = pick(rng);
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 600, 300, v.data(), nullptr, nullptr, nullptr,
                                     idx.data()),
            0);
  int hits = 0, disagreements = 0;
  for (int q = 0; q < 400; ++q) {
    const S3DVector o = D(u(rng), u(rng), 15), e = D(u(rng), u(rng), -15);
    const double length = (e - o).Length();
    const S3DVector d = (e - o) * (1.0 / length);
    double best;
    int tri;
    // Passing the segment's length as the limit makes the reference stop at the segment's end, as
    // the set's query does.
    const bool expected = BruteRay(v, idx, o, d, length, best, tri);
    S3DColliderHitInfo info;
    const bool got = set->IsSegmentCrossing(o, e, 0, info);
    // Rays grazing an edge may go either way in single precision.
    if (got != expected) {
      ++disagreements;
      continue;
    }
    if (!got) continue;
    ++hits;
    EXPECT_NEAR(info.fpDistance, best, 1e-4 * best + 1e-4);
    // When the distances differ, the two tests may have found different triangles, so comparing
    // the indices would merely report the same failure again.
    if (std::fabs(info.fpDistance - best) > 1e-4 * best + 1e-4) continue;
    EXPECT_EQ(info.iPrimitive, tri);
    EXPECT_EQ(info.nPrimitive, 0);
  }
  EXPECT_LE(disagreements, 2);
  // Guards against a run in which almost every ray misses and the comparisons above are hardly
  // made.
  EXPECT_GT(hits, 50);
}

// ---- contact collector and cursor ----

TEST_F(CollisionQueryTest, CollectorModesAndCursor) {
  ZSLObject* ownerA = static_cast<S3DRenderBufferInterface*>(set);  // any object serves as an owner
  // The owner is attached before the two floors are added and cleared before the points, so the
  // entries fall into two groups: owned and ownerless.
  set->AttachMeshUserData(ownerA);
  AddFloor(set);
  AddFloor(set, 0.1f);
  set->AttachMeshUserData(nullptr);
  const S4DFloatVector points[] = {P(0, 0, 0.2f), P(0.1f, 0, 0.2f)};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitivePoint, 2, 2, points, nullptr, nullptr, nullptr, nullptr), 0);
  // The counts fit three ways of merging: 4 contacts for two floors and two points, 3 for one per
  // entry, 2 for one per owner with the ownerless points as a group of their own.
  struct Case {
    int32_t mode;
    uint32_t count;
  } cases[] = {{0, 4}, {1, 3}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MSystem::SArray<S3DCollision::ContactRecord> out;
    // The centre is 0.1 from the lower floor, on the upper one, and 0.1 and 0.14 from the points,
    // so everything lies within the radius 0.5.
    EXPECT_TRUE(set->CollectSphereContacts(out, D(0, 0, 0.1), c.mode, ~uint64_t{0}, 0, 0.5f));
    EXPECT_EQ(out.GetLength(), c.count);
    for (uint32_t i = 0; i < out.GetLength(); ++i) EXPECT_NE(out[i].pEntry, nullptr);
  }
  MSystem::SArray<S3DCollision::ContactRecord> none;
  // Neither an excluded class nor a centre out of reach may add a record, so the array is still
  // empty after both calls.
  EXPECT_FALSE(set->CollectSphereContacts(none, D(0, 0, 0.1), 0, ~uint64_t{0}, 0x400000u, 0.5f));
  EXPECT_FALSE(set->CollectSphereContacts(none, D(0, 0, 9), 0, ~uint64_t{0}, 0, 0.5f));
  EXPECT_EQ(none.GetLength(), 0u);

  // The cursor over the point entry gives both points, one by one.
  Entry* pointEntry = set->GetColliderEntry(2);
  // Entries are numbered in the order they were added: floors 0 and 1, then the points.
  ASSERT_EQ(pointEntry->type, S3DCollision::typePointList);
  S3DCollision::ContactCursor cursor;
  // The radius is a field the caller fills; SetContactCursor is given just the entry and the
  // centre.
  cursor.fpRadius = 0.5f;
  S3DCollision::SetContactCursor(cursor, pointEntry, V{0, 0, 0.1f});
  std::vector<int32_t> seen;
  S3DColliderHitInfo info;
  while (S3DCollision::NextCursorContact(cursor, info)) seen.push_back(info.iPrimitive);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
}

TEST_F(CollisionQueryTest, CursorDescendsIntoANestedSet) {
  S3DCollision* inner = NewSet();
  const S4DFloatVector points[] = {P(0, 0, 0), P(0.2f, 0, 0), P(0.4f, 0, 0)};
  ASSERT_EQ(inner->AddIndexedPrimitive(nullptr, 0, primitivePoint, 3, 3, points, nullptr, nullptr, nullptr, nullptr),
            0);
  S4DFloatMatrix m;
  m.m[1][3] = 10;
  ASSERT_EQ(set->AddColliderObject(inner, &m, 0), 0);
  S3DCollision::ContactCursor cursor;
  cursor.fpRadius = 1;
  // The centre is given in the outer set's space. Inside it becomes (0.2, 0, 0.3), which is 0.36,
  // 0.3 and 0.36 from the three points, all within the radius 1.
  S3DCollision::SetContactCursor(cursor, set->GetColliderEntry(0), V{0.2f, 10, 0.3f});
  std::vector<int32_t> seen;
  S3DColliderHitInfo info;
  while (S3DCollision::NextCursorContact(cursor, info)) {
    seen.push_back(info.iPrimitive);
    EXPECT_NEAR(info.ptHit.y, 10, 1e-4);  // mapped back into the set's space
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(CollisionQueryTest, CollectedContactsOfANestedSetAreInTheOuterSpace) {
  S3DCollision* inner = NewSet();
  AddFloor(inner);
  S4DFloatMatrix m;
  m.m[0][3] = 50;
  ASSERT_EQ(set->AddColliderObject(inner, &m, 3), 0);
  MSystem::SArray<S3DCollision::ContactRecord> out;
  // Inside the nested set the centre is (0.5, 0.5, 0.2), clearly over triangle 1 and away from the
  // shared edge, so one contact is expected.
  ASSERT_TRUE(set->CollectSphereContacts(out, D(50.5, 0.5, 0.2), 0, ~uint64_t{0}, 0, 0.5f));
  ASSERT_EQ(out.GetLength(), 1u);
  EXPECT_EQ(out[0].pEntry, set->GetColliderEntry(0));  // the outermost entry
  EXPECT_NEAR(out[0].ptHit.x, 50.5, 1e-4);
  EXPECT_NEAR(out[0].ptHit.z, 0, 1e-4);
  EXPECT_NEAR(out[0].vNormal.z, 1, 1e-6);

  // A filled record from a cursor: local and mapped values, the block of
  // the triangle.
  Entry* floor = inner->GetColliderEntry(0);
  S3DCollision::ContactCursor cursor;
  // No radius is set, because this cursor is never advanced; it merely supplies the mapping from
  // the nested space.
  S3DCollision::SetContactCursor(cursor, set->GetColliderEntry(0), V{50, 0, 0});
  S3DColliderHitInfo info;
  S3DCollision::FillHitFromCursor(cursor, info, V{1, 2, 3}, V{0, 0, 1}, floor, 1);
  // The local point is stored as given, while ptHit has the entry's shift of 50 along x added: 1 +
  // 50 = 51.
  EXPECT_EQ(info.ptLocalHit.x, 1.0f);
  EXPECT_EQ(info.ptHit.x, 51.0f);
  EXPECT_EQ(info.iPrimitive, 1);
  // Here pHitEntry is the entry handed in, the inner floor, unlike a finished query, which names
  // the outer set's entry.
  EXPECT_EQ(info.pHitEntry, floor);
  EXPECT_EQ(info.pHitSubEntry, floor);
  EXPECT_EQ(info.pTriangleBlock, &floor->pTriangleBlocks[0]);
}

// ---- threads ----

TEST_F(CollisionQueryTest, EightThreadsGetTheResultsOfOne) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<S4DFloatVector> v(200);
  for (auto& p : v) p = P(u(rng), u(rng), u(rng));
  // Everything is added and the batch closed before any thread starts, so the threads do nothing
  // but query the shared set.
  set->BeginBatchBuild();
  // Without an index list the vertices are taken in stored order. 198 is the largest multiple of 3
  // within 200, giving 66 triangles.
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 198, 200, v.data(), nullptr, nullptr, nullptr,
                                     nullptr),
            0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(set->AddSolidSphere(V{u(rng), u(rng), u(rng)}, 1, i), 0);
  set->EndBatchBuild();
  // One layout for both queries: distance holds fpDistance for a crossing but the x of the hit
  // point for a sphere contact.
  struct Result {
    bool hit;
    float distance;
    int32_t user, index;
  };
  std::vector<S3DVector> starts(300), ends(300);
  for (size_t i = 0; i < starts.size(); ++i) {
    starts[i] = D(u(rng), u(rng), u(rng));
    ends[i] = D(u(rng), u(rng), u(rng));
  }
  // Reads the shared set and the segments and writes only to out, so runs may overlap as long as
  // each has its own vector.
  const auto run = [&](std::vector<Result>& out) {
    out.clear();
    for (size_t i = 0; i < starts.size(); ++i) {
      S3DColliderHitInfo a, b;
      const bool crossed = set->IsSegmentCrossing(starts[i], ends[i], 0.1f, a);
      out.push_back({crossed, a.fpDistance, a.nUserValue, a.iPrimitive});
      const bool touched = set->IsHitAgainstSphere(starts[i], 1.5f, b);
      out.push_back({touched, b.ptHit.x, b.nUserValue, b.iPrimitive});
    }
  };
  std::vector<Result> one;
  run(one);
  // Sized before the threads start and not resized afterwards, so the references they hold to its
  // elements stay valid.
  std::vector<std::vector<Result>> many(8);
  std::vector<std::thread> threads;
  for (auto& r : many) threads.emplace_back([&run, &r] { run(r); });
  // Every thread must have finished before its results are read.
  for (auto& t : threads) t.join();
  for (const auto& r : many) {
    ASSERT_EQ(r.size(), one.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].hit, one[i].hit);
      // Compared without a tolerance: the same queries on the same set must give identical values
      // in every thread.
      EXPECT_EQ(r[i].distance, one[i].distance);
      EXPECT_EQ(r[i].user, one[i].user);
      EXPECT_EQ(r[i].index, one[i].index);
    }
  }
}

}  // namespace

namespace s3d_collision_query_test {

using namespace MirelGL;

// An indexed strip is hit where it is drawn: its triangles go through its
// index list with the strip's alternating winding, not through the stored
// order of its vertices; the surface at a hit comes from the drawn corners,
// and new indices move the triangles.
TEST_F(CollisionQueryTest, IndexedStripsAreHitAsTheyAreDrawn) {
  // Stored: C, F (far off), A, B, D. Drawn through {A, B, C, D}: the square
  // (0, 0)..(2, 2) as (A, B, C) and (B, D, C). In stored order it would be
  // (C, F, A) and a flat (F, B, A).
  const S4DFloatVector v[5] = {P(0, 2, 0), P(10, 0, 0), P(0, 0, 0), P(2, 0, 0), P(2, 2, 0)};
  // For the four drawn corners uv is half the position, so a hit at (1.8, 1.8) must give (0.9,
  // 0.9). The stray vertex F has (9, 9), which would show at once if it were blended in.
  const S2DFloatVector uv[5] = {{0, 1}, {9, 9}, {0, 0}, {1, 0}, {1, 1}};
  const uint32_t index[4] = {2, 3, 0, 4};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangleStrip, 4, 5, v, nullptr, uv, nullptr, index), 0);
  // The diagonal x + y = 2 parts the drawn triangles: (1.8, 1.8) lies in triangle 1 and (1.5, 0.2)
  // in triangle 0. At x = 5 the stored-order triangle reaches up to y = 1, so (5, 0.5) would be a
  // hit if the index list were ignored.
  struct Case {
    const char* name;
    double x, y;
    bool hit;
    int32_t triangle;
    float u, w;
  } cases[] = {
      {"upper half of the square", 1.8, 1.8, true, 1, 0.9f, 0.9f},
      {"lower half of the square", 1.5, 0.2, true, 0, 0.75f, 0.1f},
      {"inside the stored-order triangle only", 5, 0.5, false, 0, 0, 0},
      {"outside everything", 3, 3, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo info;
    ASSERT_EQ(set->IsSegmentCrossing(D(c.x, c.y, 5), D(c.x, c.y, -5), 0, info), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(info.fpDistance, 5, 1e-5);
    EXPECT_EQ(info.iPrimitive, c.triangle);
    // The corner weights are worked out first, then the texture coordinate at the hit point.
    ASSERT_EQ(info.CalcHitBarycentric(), 0);
    ASSERT_EQ(info.CalcHitTexCoord(), 0);
    EXPECT_NEAR(info.fpTexU, c.u, 1e-5);
    EXPECT_NEAR(info.fpTexV, c.w, 1e-5);
  }
  // Indices {D, C, B, A}: triangles (D, C, B) and (C, A, B): the upper
  // half is now triangle 0.
  const uint32_t turned[4] = {4, 0, 3, 2};
  // Vertices and uv stay the same and only the indices change, so the square keeps its shape while
  // its triangles are renumbered.
  ASSERT_EQ(set->UpdateIndexedPrimitiveList(0, 0, 4, 5, v, nullptr, uv, nullptr, turned), 0);
  S3DColliderHitInfo info;
  ASSERT_TRUE(set->IsSegmentCrossing(D(1.8, 1.8, 5), D(1.8, 1.8, -5), 0, info));
  EXPECT_EQ(info.iPrimitive, 0);
  ASSERT_EQ(info.CalcHitBarycentric(), 0);
  ASSERT_EQ(info.CalcHitTexCoord(), 0);
  // The texture coordinate is that of the first pass, since the same corners surround the point
  // whatever the triangle's number.
  EXPECT_NEAR(info.fpTexU, 0.9f, 1e-5);
  EXPECT_FALSE(set->IsSegmentCrossing(D(5, 0.5, 5), D(5, 0.5, -5), 0, info));
}

}  // namespace
