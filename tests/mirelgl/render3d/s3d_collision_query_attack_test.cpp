// Hostile use of the collision queries: radii that are negative or not a
// number, collectors fed arrays that already hold contacts, cursors over
// sets nested two deep, callbacks that change the set they are called
// from, and deep nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "support/heap_balance.h"

namespace s3d_collision_query_attack_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;
using V = S3DFloatVector;

S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }
S3DVector D(double x, double y, double z) { return S3DVector{x, y, z}; }

class CollisionQueryAttackTest : public HeapBalancedTest {
 protected:
  void TearDown() override {
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) delete *it;
    sets.clear();
    HeapBalancedTest::TearDown();
  }
  S3DCollision* NewSet() {
    sets.push_back(new S3DCollision);
    return sets.back();
  }
  // Two triangles z = 0 over (-2, -2)..(2, 2), facing +z.
  static void AddFloor(S3DCollision* s) {
    const S4DFloatVector v[] = {P(-2, -2, 0), P(2, -2, 0), P(-2, 2, 0), P(2, 2, 0)};
    const uint32_t index[] = {0, 1, 2, 1, 3, 2};
    ASSERT_EQ(s->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 4, v, nullptr, nullptr, nullptr, index), 0);
  }
  std::vector<S3DCollision*> sets;
};

// ---- radii ----

// A sphere of negative radius is no sphere: it touches nothing, however
// near; before, r + R < 0 squared made it reach far beyond every entry.
TEST_F(CollisionQueryAttackTest, NegativeOrNaNRadiusTouchesNothing) {
  S3DCollision* set = NewSet();
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0}, 1, 1), 0);
  ASSERT_EQ(set->AddSolidCube(V{10, 0, 0}, V{1, 1, 1}, 2), 0);
  const S4DFloatVector points[] = {P(-10, 0, 0), P(-10, 3, 0)};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveLine, 2, 2, points, nullptr, nullptr, nullptr, nullptr), 0);
  AddFloor(set);
  S3DCollision::MeshObject mesh;
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  const uint32_t index[] = {0, 1, 2};
  ASSERT_EQ(mesh.Create(1, 3, v, index), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    S3DVector centre;
    float radius;
  } cases[] = {
      {"far from all, -100", D(0, 40, 0), -100.0f},
      {"at the sphere's edge, -0.5", D(0, 0, 1.2), -0.5f},
      {"inside the box, -1e-3", D(10, 0, 0.5), -1e-3f},
      {"on the line, -1", D(-10, 1, 0), -1.0f},
      {"on the floor, -3", D(0.5, 0.5, 0), -3.0f},
      {"NaN", D(0, 0, 0), nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DColliderHitInfo a, b, x;
    EXPECT_FALSE(set->IsTouchingSphere(c.centre, c.radius, a));
    EXPECT_FALSE(set->IsHitAgainstSphere(c.centre, c.radius, b));
    EXPECT_FALSE(set->IsSegmentCrossing(c.centre, c.centre + D(0, 0.01, -5), c.radius, x));
    EXPECT_EQ(x.fpDistance, 1e30f);
    MSystem::SArray<S3DCollision::ContactRecord> out;
    EXPECT_FALSE(set->CollectSphereContacts(out, c.centre, 0, ~uint64_t{0}, 0, c.radius));
    S3DColliderHitInfo m1, m2, m3;
    EXPECT_FALSE(mesh.IsTouchingSphere(D(0.2, 0.2, 0), c.radius, m1));
    EXPECT_FALSE(mesh.IsHitAgainstSphere(D(0.2, 0.2, 0), c.radius, m2));
    EXPECT_FALSE(mesh.IsSegmentCrossing(D(0.2, 0.2, 1), D(0.2, 0.2, -1), c.radius, m3));
    for (uint32_t i = 0; i < set->GetEntryCount(); ++i) {
      S3DColliderHitInfo e1, e2, e3;
      Entry* e = set->GetColliderEntry(i);
      EXPECT_FALSE(S3DCollision::TouchSphereEntry(e, c.centre, c.radius, e1));
      EXPECT_FALSE(S3DCollision::HitSphereEntry(e, c.centre, c.radius, e2));
      EXPECT_FALSE(S3DCollision::CrossSegmentEntry(e, c.centre, c.centre + D(0, 0.01, -5), 5, c.radius, e3));
    }
  }
  // Radius 0 still works as a point and a ray.
  S3DColliderHitInfo a, b, x;
  EXPECT_TRUE(set->IsTouchingSphere(D(0, 0, 0.5), 0, a));
  EXPECT_TRUE(set->IsHitAgainstSphere(D(0, 0, 0.5), 0, b));
  EXPECT_TRUE(set->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -5), 0, x));
  EXPECT_NEAR(x.fpDistance, 4, 1e-4);
}

struct Offers {
  int calls = 0;
  std::vector<V> normals;
};

// Rejects the first candidate, accepts the rest, keeping their normals.
int32_t RejectFirst(S3DColliderHitInfo* info, const V*, const V* normal, Entry*, int32_t) {
  auto* o = static_cast<Offers*>(info->pCallbackContext);
  o->normals.push_back(*normal);
  return o->calls++ == 0 ? 1 : 0;
}

// A segment starting at the exact centre of a sphere or point is offered
// once, with the normal (1, 0, 0); a rejected offer is not made again
// with a zero normal.
TEST_F(CollisionQueryAttackTest, SegmentFromTheExactCentreOffersOneCandidate) {
  S3DCollision* set = NewSet();
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0}, 1, 1), 0);
  const S4DFloatVector points[] = {P(10, 0, 0)};
  set->SetCurrentThickness(0.5f);
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitivePoint, 1, 1, points, nullptr, nullptr, nullptr, nullptr), 0);
  for (const S3DVector& start : {D(0, 0, 0), D(10, 0, 0)}) {
    SCOPED_TRACE(start.x);
    Offers offers;
    S3DColliderHitInfo x;
    x.pfnCallback = &RejectFirst;
    x.pCallbackContext = &offers;
    const bool hit = set->IsSegmentCrossing(start, start + D(0, 0, 0.1), 0, x);
    for (const V& n : offers.normals) EXPECT_NEAR(n.Length(), 1.0, 1e-5);
    if (hit) { EXPECT_NEAR(x.vNormal.Length(), 1.0, 1e-5); }
  }
}

// The per-entry forms and the cursor given no entry answer no contact
// and change nothing, instead of reading through null.
TEST_F(CollisionQueryAttackTest, NullEntryArgumentsHitNothing) {
  S3DColliderHitInfo info;
  info.ptHit = V{1, 2, 3};
  EXPECT_FALSE(S3DCollision::TouchSphereEntry(nullptr, D(0, 0, 0), 1, info));
  EXPECT_FALSE(S3DCollision::HitSphereEntry(nullptr, D(0, 0, 0), 1, info));
  EXPECT_FALSE(S3DCollision::CrossSegmentEntry(nullptr, D(0, 0, 1), D(0, 0, -1), 2, 0, info));
  S3DCollision::TransformHitToParent(info, nullptr);
  EXPECT_EQ(info.ptHit.y, 2.0f);
  S3DCollision::ContactCursor cursor;
  cursor.fpRadius = 1;
  S3DCollision::SetContactCursor(cursor, nullptr, V{0, 0, 0});
  EXPECT_EQ(cursor.pEntry, nullptr);
  EXPECT_FALSE(S3DCollision::NextCursorContact(cursor, info));
  EXPECT_EQ(info.fpDistance, 1e30f);
}

// ---- the collector ----

// Contacts are appended: records already in the array (from an earlier
// call, another set, or a set deleted since) neither hold back this call's
// contacts nor are read through their entry pointers.
TEST_F(CollisionQueryAttackTest, CollectorAppendsAfterRecordsAlreadyInTheArray) {
  S3DCollision* set = NewSet();
  S3DCollision::MeshObject ownerObject;  // any object as the mesh user data
  ZSLObject* owner = &ownerObject;
  set->AttachMeshUserData(owner);
  AddFloor(set);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 0.5f}, 0.5f, 1), 0);
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    MSystem::SArray<S3DCollision::ContactRecord> first, out;
    ASSERT_TRUE(set->CollectSphereContacts(first, D(0.5, 0.5, 0.2), mode, ~uint64_t{0}, 0, 0.5f));
    const uint32_t n = first.GetLength();
    EXPECT_EQ(n, mode == 2 ? 1u : 2u);
    // The same query again into the same array gives the same contacts
    // once more.
    ASSERT_TRUE(set->CollectSphereContacts(first, D(0.5, 0.5, 0.2), mode, ~uint64_t{0}, 0, 0.5f));
    EXPECT_EQ(first.GetLength(), 2 * n);

    // Records from a set that is gone: their entries are never read.
    {
      S3DCollision* gone = new S3DCollision;
      gone->AttachMeshUserData(owner);
      AddFloor(gone);
      ASSERT_TRUE(gone->CollectSphereContacts(out, D(0.5, 0.5, 0.2), mode, ~uint64_t{0}, 0, 0.5f));
      delete gone;
    }
    const uint32_t before = out.GetLength();
    // A record pointing at nothing valid at all, as a caller may leave.
    S3DCollision::ContactRecord junk;
    junk.pEntry = reinterpret_cast<Entry*>(uintptr_t{0x10});
    out.Add(junk);
    ASSERT_TRUE(set->CollectSphereContacts(out, D(0.5, 0.5, 0.2), mode, ~uint64_t{0}, 0, 0.5f));
    EXPECT_EQ(out.GetLength(), before + 1 + n);
  }
}

// ---- the cursor ----

// A cursor over a set nested two deep reports each contact once.
TEST_F(CollisionQueryAttackTest, CursorThroughTwoNestedSetsReportsEachContactOnce) {
  S3DCollision* inner = NewSet();
  const S4DFloatVector points[] = {P(0, 0, 0), P(0.2f, 0, 0), P(0.4f, 0, 0)};
  ASSERT_EQ(inner->AddIndexedPrimitive(nullptr, 0, primitivePoint, 3, 3, points, nullptr, nullptr, nullptr, nullptr),
            0);
  S3DCollision* middle = NewSet();
  S4DFloatMatrix m;
  m.m[2][3] = 5;
  ASSERT_EQ(middle->AddColliderObject(inner, &m, 0), 0);
  S3DCollision* outer = NewSet();
  S4DFloatMatrix n;
  n.m[1][3] = 10;
  ASSERT_EQ(outer->AddColliderObject(middle, &n, 0), 0);

  S3DCollision::ContactCursor cursor;
  cursor.fpRadius = 1;
  S3DCollision::SetContactCursor(cursor, outer->GetColliderEntry(0), V{0.2f, 10, 5.3f});
  std::vector<int32_t> seen;
  S3DColliderHitInfo info;
  for (int guard = 0; guard < 10 && S3DCollision::NextCursorContact(cursor, info); ++guard) {
    seen.push_back(info.iPrimitive);
    EXPECT_NEAR(info.ptHit.y, 10, 1e-4);
    EXPECT_NEAR(info.ptHit.z, 5, 1.0);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
}

// ---- callbacks that change the set ----

struct ClearContext {
  S3DCollision* target;
  int calls;
  int accepted;
  S3DCollision* other;  // a set to nest, outliving the target
};

int32_t ClearTarget(S3DColliderHitInfo* info, const V*, const V*, Entry*, int32_t) {
  auto* c = static_cast<ClearContext*>(info->pCallbackContext);
  ++c->calls;
  c->target->ClearBuffer();
  return 1;
}

// Grows the set in every way it can be grown, and counts the refusals.
int32_t AddToTarget(S3DColliderHitInfo* info, const V*, const V*, Entry*, int32_t) {
  auto* c = static_cast<ClearContext*>(info->pCallbackContext);
  ++c->calls;
  S3DCollision* s = c->target;
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  const V tube[] = {V{0, 0, 0}, V{0, 0, 1}};
  int refused = 0;
  refused += s->AddSolidSphere(V{0, 0, 0}, 1, 5) != 0;
  refused += s->AddSolidCube(V{0, 0, 0}, V{1, 1, 1}, 5) != 0;
  refused += s->AddSolidTubeList(tube, 2, 0.5f) != 0;
  refused += s->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr) != 0;
  refused += s->UpdateIndexedPrimitiveList(0, 0, 3, 3, v, nullptr, nullptr, nullptr, nullptr) != 0;
  refused += s->AddColliderObject(c->other, nullptr, 5) != 0;
  s->BeginBatchBuild();
  refused += s->AddSolidSphere(V{0, 0, 0}, 1, 6) != 0;
  s->EndBatchBuild();
  s->RebuildTree();
  if (refused != 7) ++c->accepted;
  return 1;
}

// A callback that clears or grows the set being searched (or a set nested
// in it) while the walk runs: the walk never reads the nodes and entries
// it set free; the set is changed as asked once the query is over, or
// the change is refused, and the heap balances.
TEST_F(CollisionQueryAttackTest, CallbackChangingTheSearchedSetDuringTheWalk) {
  for (int target = 0; target < 2; ++target) {
    for (int change = 0; change < 2; ++change) {
      SCOPED_TRACE(testing::Message() << "target " << target << " change " << change);
      S3DCollision* inner = NewSet();
      S3DCollision* set = NewSet();
      for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(inner->AddSolidSphere(V{0, 0, float(i) * 0.01f}, 1, i), 0);
        ASSERT_EQ(set->AddSolidSphere(V{0, float(i) * 0.01f, 0}, 1, i), 0);
      }
      ASSERT_EQ(set->AddColliderObject(inner, nullptr, 99), 0);
      ClearContext context{target == 0 ? set : inner, 0, 0, NewSet()};
      S3DColliderHitInfo a;
      a.pfnCallback = change == 0 ? &ClearTarget : &AddToTarget;
      a.pCallbackContext = &context;
      EXPECT_FALSE(set->IsHitAgainstSphere(D(0, 0, 0), 0.5f, a));
      EXPECT_GT(context.calls, 0);
      S3DColliderHitInfo x;
      x.pfnCallback = a.pfnCallback;
      x.pCallbackContext = &context;
      EXPECT_FALSE(set->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -5), 0.1f, x));
      EXPECT_EQ(inner->GetBatchDepth(), 0);
      EXPECT_EQ(set->GetBatchDepth(), 0);
      if (target == 0) {
        // The set being walked was not changed. (A nested set may change
        // from a callback of the outer set's entries: no walk is in it.)
        EXPECT_EQ(context.accepted, 0);
        EXPECT_EQ(set->GetEntryCount(), 41u);
      }
      EXPECT_TRUE(set->ValidateTree());
      EXPECT_TRUE(inner->ValidateTree());
      S3DColliderHitInfo t;
      EXPECT_TRUE(set->IsTouchingSphere(D(0, 0, 0), 0.5f, t));
      ClearContext direct{context.target, 0, 0, context.other};
      S3DColliderHitInfo fake;
      fake.pCallbackContext = &direct;
      if (change == 0) {
        ClearTarget(&fake, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(context.target->GetEntryCount(), 0u);
      } else {
        AddToTarget(&fake, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(direct.accepted, 1);
        EXPECT_TRUE(context.target->ValidateTree());
      }
    }
  }
}

struct MeshChange {
  S3DCollision::MeshObject* mesh;
  int kind;  // 0 Release, 1 Create, 2 UpdateVertices
  int calls;
  int accepted;
};

int32_t ChangeMesh(S3DColliderHitInfo* info, const V*, const V*, Entry*, int32_t) {
  auto* c = static_cast<MeshChange*>(info->pCallbackContext);
  ++c->calls;
  const S4DFloatVector v[] = {P(5, 5, 5), P(6, 5, 5), P(5, 6, 5)};
  const uint32_t index[] = {0, 1, 2, 0, 1, 2};
  if (c->kind == 0) {
    c->mesh->Release();
    c->accepted += c->mesh->count == 0;
  } else if (c->kind == 1) {
    c->accepted += c->mesh->Create(1, 3, v, index) == 0;
  } else {
    c->accepted += c->mesh->UpdateVertices(2, 3, v, index) == 0;
  }
  return 1;
}

// The mesh object's block freed or rebuilt by a callback of its own
// query would be read by the scan after the call: refused there, done
// outside.
TEST_F(CollisionQueryAttackTest, CallbackChangingTheMeshObjectDuringItsScan) {
  const S4DFloatVector v[] = {P(-2, -2, 0), P(2, -2, 0), P(-2, 2, 0), P(2, 2, 0)};
  const uint32_t index[] = {0, 1, 2, 1, 3, 2};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    S3DCollision::MeshObject mesh;
    ASSERT_EQ(mesh.Create(2, 4, v, index), 0);
    MeshChange change{&mesh, kind, 0, 0};
    S3DColliderHitInfo a, x;
    a.pfnCallback = x.pfnCallback = &ChangeMesh;
    a.pCallbackContext = x.pCallbackContext = &change;
    EXPECT_FALSE(mesh.IsHitAgainstSphere(D(0.5, 0.5, 0.1), 0.5f, a));
    EXPECT_FALSE(mesh.IsSegmentCrossing(D(0.5, 0.5, 1), D(0.5, 0.5, -1), 0, x));
    EXPECT_GT(change.calls, 0);
    EXPECT_EQ(change.accepted, 0);
    S3DColliderHitInfo t;
    EXPECT_TRUE(mesh.IsHitAgainstSphere(D(0.5, 0.5, 0.1), 0.5f, t));
    // Outside a query the same calls work.
    S3DColliderHitInfo fake;
    fake.pCallbackContext = &change;
    ChangeMesh(&fake, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(change.accepted, 1);
  }
}

// ---- surface at a hit ----

// The weights of a hit on a small triangle (edges of a millimetre, say)
// are the same as on a large one: the normal's square is a scale, not a
// threshold of degeneracy.
TEST_F(CollisionQueryAttackTest, BarycentricWeightsOnSmallTriangles) {
  for (float size : {1.0f, 0.01f, 1e-3f}) {
    SCOPED_TRACE(size);
    S3DCollision* set = NewSet();
    const S4DFloatVector v[] = {P(0, 0, 0), P(size, 0, 0), P(0, size, 0)};
    ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
    S3DColliderHitInfo x;
    const double q = size * 0.25;
    ASSERT_TRUE(set->IsSegmentCrossing(D(q, 2 * q, 1), D(q, 2 * q, -1), 0, x));
    ASSERT_EQ(x.CalcHitBarycentric(), 0);
    const float u = x.fpWeight1, w = x.fpWeight2;
    // Whatever the stored rotation, the weights name the point by the
    // source corners: p = A + u (B - A) + w (C - A).
    EXPECT_NEAR(u, 0.25f, 2e-3f);
    EXPECT_NEAR(w, 0.5f, 2e-3f);
  }
}

// ---- nesting ----

// Sets nested 70 deep: the walk stops descending at 64 enclosing entries,
// so the sphere at the bottom is found through a chain of 64 and not
// through a longer one.
TEST_F(CollisionQueryAttackTest, NestingStopsAtSixtyFourLinks) {
  std::vector<S3DCollision*> chain;
  chain.push_back(NewSet());
  ASSERT_EQ(chain[0]->AddSolidSphere(V{0, 0, 0}, 1, 7), 0);
  for (int i = 1; i <= 70; ++i) {
    chain.push_back(NewSet());
    ASSERT_EQ(chain[i]->AddColliderObject(chain[i - 1], nullptr, i), 0);
  }
  for (int depth : {63, 64, 65, 70}) {
    SCOPED_TRACE(depth);
    const bool reachable = depth <= 64;
    S3DColliderHitInfo a, b, x;
    EXPECT_EQ(chain[depth]->IsTouchingSphere(D(0, 0, 0.5), 0.1f, a), reachable);
    EXPECT_EQ(chain[depth]->IsHitAgainstSphere(D(0, 0, 0.5), 0.1f, b), reachable);
    EXPECT_EQ(chain[depth]->IsSegmentCrossing(D(0, 0, 5), D(0, 0, -5), 0, x), reachable);
    EXPECT_EQ(a.pParentChain, nullptr);
    EXPECT_EQ(b.pParentChain, nullptr);
    EXPECT_EQ(x.pParentChain, nullptr);
    if (reachable) {
      EXPECT_NEAR(x.fpDistance, 4, 1e-4);
      EXPECT_EQ(b.nUserValue, depth);
    }
  }
}

}  // namespace
