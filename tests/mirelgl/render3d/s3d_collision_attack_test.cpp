// Hostile use of the collision set, its tree and its triangle data: values
// that are not numbers or infinite, lying exclusion counts, transformations
// that are not conformal, cycles of nested sets, callbacks that build into
// the set being scanned and several threads building one set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "mirelgl/render3d/collision_mesh_test_support.h"
#include "support/heap_balance.h"

namespace s3d_collision_attack_test {

using namespace MirelGL;
using collision_test::Mesh;
using collision_test::P;
using Entry = S3DCollision::MeshCollision;
using Block = S3DCollision::TriangleBlock;
using Groups = S3DCollision::GroupSphereBlock;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sixteen unit triangles side by side along x (groups of four); triangle
// `bad` gets the value `poison` as a coordinate of its corner `corner`.
Mesh Row16(uint32_t bad, int corner, float poison) {
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> i;
  for (uint32_t t = 0; t < 16; ++t) {
    const float x = 2.0f * t;
    p.push_back(P(x, 0, 0));
    p.push_back(P(x + 1, 0, 0));
    p.push_back(P(x, 1, 0));
    for (uint32_t k = 0; k < 3; ++k) i.push_back(3 * t + k);
  }
  p[3 * bad + corner].y = poison;
  return Mesh(std::move(p), std::move(i));
}

using SphereScan = bool (*)(Entry*, const S3DFloatVector&, float, S3DColliderHitInfo&, uint32_t);
using RayScan = bool (*)(Entry*, const S3DFloatVector&, const S3DFloatVector&, float, S3DColliderHitInfo&);
struct Form {
  const char* name;
  SphereScan sphere;
  RayScan ray;
};
const Form kForms[] = {{"plain", S3DCollision::HitSphereTrianglesPlain, S3DCollision::CrossRayTrianglesPlain},
                       {"sse", S3DCollision::HitSphereTrianglesSSE, S3DCollision::CrossRayTrianglesSSE}};

// A corner that is not a finite number must not hide the sound triangles
// of its group from either scan.
TEST(CollisionAttack, NonFiniteCornerHidesNoOtherTriangle) {
  struct Case {
    uint32_t bad;
    int corner;
    float poison;
  };
  const Case cases[] = {{0, 0, kNaN}, {0, 1, kNaN}, {2, 2, kNaN}, {0, 0, kInf}, {2, 1, kInf}, {3, 0, -kInf}};
  for (const Case& c : cases) {
    Mesh mesh = Row16(c.bad, c.corner, c.poison);
    const uint32_t good = c.bad == 1 ? 0 : 1;  // same group of four
    const float x = 2.0f * good + 0.25f;
    for (const Form& f : kForms) {
      SCOPED_TRACE(testing::Message() << f.name << " bad " << c.bad << " corner " << c.corner << " " << c.poison);
      S3DColliderHitInfo info;
      ASSERT_TRUE(f.sphere(&mesh.entry, S3DFloatVector{x, 0.25f, 0.1f}, 0.2f, info, 0));
      EXPECT_EQ(info.iPrimitive, static_cast<int32_t>(good));
      S3DColliderHitInfo ray;
      ASSERT_TRUE(f.ray(&mesh.entry, S3DFloatVector{x, 0.25f, 1}, S3DFloatVector{x, 0.25f, -1}, 0.0f, ray));
      EXPECT_EQ(ray.iPrimitive, static_cast<int32_t>(good));
      EXPECT_FLOAT_EQ(ray.fpDistance, 1.0f);
      // The poisoned triangle itself hits nothing and has no normal.
      const Block& b = mesh.blocks[c.bad / 4];
      EXPECT_EQ(b.v[9][c.bad % 4], 0.0f);
      EXPECT_EQ(b.v[11][c.bad % 4], 0.0f);
    }
    for (const Groups& g : mesh.groups)
      for (int r = 0; r < 4; ++r)
        for (int l = 0; l < 4; ++l) EXPECT_TRUE(std::isfinite(g.v[r][l]));
  }
}

// An exclusion count with no list reads nothing.
TEST(CollisionAttack, ExclusionCountWithoutListReadsNothing) {
  Entry e{};
  e.maskClasses = S3DCollision::kInitialClassMask;
  S3DColliderHitInfo info;
  info.nExcludeEntries = 1000;
  info.ppExcludeEntries = nullptr;
  EXPECT_FALSE(info.IsIgnoredEntry(&e));
  Entry* list[] = {&e};
  info.ppExcludeEntries = list;
  info.nExcludeEntries = 1;
  EXPECT_TRUE(info.IsIgnoredEntry(&e));
}

// A point or radius that is not a number is inside nothing.
TEST(CollisionAttack, InsideTestRefusesValuesThatAreNotNumbers) {
  // Two facing planes z = 0 (normal +z) and z = -1 (normal -z).
  Mesh slab({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, -1), P(0, 1, -1), P(1, 0, -1)}, {0, 1, 2, 3, 4, 5});
  const double nan = std::nan("");
  EXPECT_TRUE(S3DCollision::IsInsideTriangles(&slab.entry, S3DVector{0.2, 0.2, -0.5}, 0.0));
  EXPECT_FALSE(S3DCollision::IsInsideTriangles(&slab.entry, S3DVector{0.2, 0.2, 0.5}, 0.0));
  EXPECT_FALSE(S3DCollision::IsInsideTriangles(&slab.entry, S3DVector{nan, 0.2, -0.5}, 0.0));
  EXPECT_FALSE(S3DCollision::IsInsideTriangles(&slab.entry, S3DVector{0.2, 0.2, nan}, 1.0));
  EXPECT_FALSE(S3DCollision::IsInsideTriangles(&slab.entry, S3DVector{0.2, 0.2, -0.5}, nan));
}

class CollisionAttackSet : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    set = new S3DCollision;
  }
  void TearDown() override {
    delete set;
    HeapBalancedTest::TearDown();
  }
  bool RootFinite() const {
    const S3DCollision::SphereNode* r = set->GetTreeRoot();
    return r && std::isfinite(r->vCenter.x) && std::isfinite(r->vCenter.y) && std::isfinite(r->vCenter.z) &&
           std::isfinite(r->fpRadius);
  }
  uint32_t InTree() {
    MSystem::SArray<Entry*> out;
    set->CollectEntriesByClass(out, 0, ~uint64_t{0});
    return out.GetLength();
  }
  S3DCollision* set = nullptr;
};

// A collider whose bounding sphere is whatever the test says.
class FixedCollider : public S3DCollider {
 public:
  S3DVector centre;
  double radius = 1.0;
  bool GetBoundingSphere(S3DVector& c, double& r) override {
    c = centre;
    r = radius;
    return true;
  }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
};

// Solids and colliders whose sphere is not finite are refused and leave
// the tree of the sound entries valid.
TEST_F(CollisionAttackSet, NonFiniteSolidsAreRefusedAndKeepTheTree) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{float(i), 0, 0}, 0.5f, i), 0);
  FixedCollider nanSphere;
  nanSphere.centre.y = std::nan("");
  FixedCollider infRadius;
  infRadius.radius = HUGE_VAL;
  FixedCollider sound;
  S4DFloatMatrix nanMatrix;
  nanMatrix.m[0][3] = kNaN;
  S4DFloatMatrix infMatrix;
  infMatrix.m[1][1] = kInf;
  const S3DFloatVector one{1, 1, 1};
  struct Case {
    const char* what;
    int32_t result;
  };
  const Case cases[] = {
      {"sphere centre NaN", set->AddSolidSphere(S3DFloatVector{kNaN, 0, 0}, 1.0f, 0)},
      {"sphere centre infinite", set->AddSolidSphere(S3DFloatVector{0, -kInf, 0}, 1.0f, 0)},
      {"sphere radius infinite", set->AddSolidSphere(S3DFloatVector{}, kInf, 0)},
      {"cube centre NaN", set->AddSolidCube(S3DFloatVector{0, 0, kNaN}, one, 0)},
      {"cube half extent infinite", set->AddSolidCube(S3DFloatVector{}, S3DFloatVector{1, kInf, 1}, 0)},
      {"collider sphere NaN", set->AddColliderObject(&nanSphere, nullptr, 0)},
      {"collider radius infinite", set->AddColliderObject(&infRadius, nullptr, 0)},
      {"matrix with NaN", set->AddColliderObject(&sound, &nanMatrix, 0)},
      {"matrix with infinity", set->AddColliderObject(&sound, &infMatrix, 0)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.result, 1) << k.what;
  EXPECT_EQ(set->GetEntryCount(), 8u);
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  // Under a transformation that is not finite a solid is refused as well.
  set->PushTransformation();
  S3DMatrix broken;
  broken.m[2][0] = std::nan("");
  set->AppendMatrixTransformation(broken, S3DVector{});
  EXPECT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 0), 1);
  EXPECT_EQ(set->AddSolidCube(S3DFloatVector{}, one, 0), 1);
  EXPECT_EQ(set->AddColliderObject(&sound, nullptr, 0), 1);
  set->PopTransformation();
  EXPECT_EQ(set->GetEntryCount(), 8u);
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  EXPECT_EQ(set->AddColliderObject(&sound, nullptr, 0), 0);
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
}

// A primitive with a vertex that is not a number keeps its entry (the
// numbering stays) and leaves the tree of the others valid and finite.
TEST_F(CollisionAttackSet, NonFiniteVerticesKeepTheTreeFinite) {
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{5, 0, 0}, 1.0f, 0), 0);
  for (float poison : {kNaN, kInf, -kInf}) {
    const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, poison, 0), P(2, 0, 0), P(3, 0, 0), P(2, 1, 0)};
    const uint32_t idx[] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 6, v, nullptr, nullptr,
                                       nullptr, idx),
              0);
  }
  EXPECT_EQ(set->GetEntryCount(), 4u);
  EXPECT_EQ(InTree(), 4u) << "the sound triangles stay reachable";
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  for (int32_t n = 0; n < 3; ++n) {
    const Entry* e = set->GetPrimitiveEntry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 2u);
    EXPECT_TRUE(std::isfinite(e->fpLocalRadius));
    EXPECT_GE(e->fpLocalRadius, 1.5f) << "encloses the sound triangle at x 2 to 3";
  }
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{-5, 0, 0}, 1.0f, 0), 0);
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  set->RebuildTree();
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  // Moving a primitive's vertices to values that are not numbers keeps
  // the tree finite as well.
  const S4DFloatVector moved[] = {P(kNaN, 0, 0), P(1, kInf, 0), P(0, 1, 0), P(7, 0, 0), P(8, 0, 0), P(7, 1, 0)};
  ASSERT_EQ(set->UpdateIndexedPrimitiveList(0, 0, 6, 6, moved, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(set->ValidateTree());
  EXPECT_TRUE(RootFinite());
  S3DColliderHitInfo info;
  Entry* e = set->GetPrimitiveEntry(0);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(S3DCollision::HitSphereTriangles(e, S3DFloatVector{7.25f, 0.25f, 0.1f}, 0.2f, info, 0));
  EXPECT_EQ(info.iPrimitive, 1);
}

// A transformation that squashes along a tilted axis: the node sphere must
// still hold the transformed solid, and the tree must validate.
TEST_F(CollisionAttackSet, ShearedTransformationSphereEnclosesTheSolid) {
  // Rows summing to (0, 0, 0.01): M (1, 1, 1) is short, M itself is not.
  S3DMatrix m;
  const double rows[3][3] = {{1, -1, 0}, {0, 1, -1}, {1, 0, -0.99}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = rows[i][j];
  set->PushTransformation();
  set->AppendMatrixTransformation(m, S3DVector{});
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 0), 0);
  ASSERT_EQ(set->AddSolidCube(S3DFloatVector{}, S3DFloatVector{1, 1, 1}, 1), 0);
  set->PopTransformation();
  EXPECT_TRUE(set->ValidateTree());
  for (uint32_t i = 0; i < set->GetEntryCount(); ++i) {
    const Entry* e = set->GetColliderEntry(i);
    S3DVector c;
    double r = 0;
    e->GetSetSphere(c, r);
    // Points of the local unit sphere, taken to set space.
    for (int axis = 0; axis < 3; ++axis)
      for (double sign : {-1.0, 1.0}) {
        S3DVector p{m.m[0][axis] * sign, m.m[1][axis] * sign, m.m[2][axis] * sign};
        EXPECT_LE((p - c).Length(), r * 1.0001) << "entry " << i << " axis " << axis;
      }
    const S3DCollision::SphereNode* n = e->pLeafNode;
    ASSERT_NE(n, nullptr);
    EXPECT_LE((n->vCenter - c).Length() + r, n->fpRadius * 1.001);
  }
}

// Nesting that closes a cycle through several sets is refused: every
// query would descend without end.
TEST_F(CollisionAttackSet, CyclesThroughSeveralSetsAreRefused) {
  std::vector<S3DCollision*> chain;
  for (int i = 0; i < 3000; ++i) chain.push_back(new S3DCollision);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    ASSERT_EQ(chain[i + 1]->AddSolidSphere(S3DFloatVector{float(i), 0, 0}, 1.0f, 0), 0);
    ASSERT_EQ(chain[i]->AddColliderObject(chain[i + 1], nullptr, 0), 0);
  }
  // chain[0] holds chain[1] holds ... holds the last.
  EXPECT_EQ(chain.back()->AddColliderObject(chain[0], nullptr, 0), 1);
  EXPECT_EQ(chain[5]->AddColliderObject(chain[2], nullptr, 0), 1);
  EXPECT_EQ(chain[1]->AddVertexBuffer(nullptr, 0, chain[0]), 1);
  const S4DFloatMatrix three[3];
  EXPECT_EQ(chain[7]->AddVertexBuffer(nullptr, 0, chain[3], 0, -1, 3, three), 1);
  EXPECT_EQ(chain.back()->GetEntryCount(), 1u);
  EXPECT_EQ(chain[5]->GetEntryCount(), 2u);
  // Nesting along the chain's direction, or twice the same, is fine.
  EXPECT_EQ(chain[0]->AddColliderObject(chain[5], nullptr, 0), 0);
  EXPECT_EQ(chain[0]->AddColliderObject(chain[5], nullptr, 1), 0);
  EXPECT_EQ(set->AddColliderObject(chain[0], nullptr, 0), 0);
  EXPECT_EQ(set->AddColliderObject(chain[0], nullptr, 0), 0);
  // A set whose entries were cleared may take its former holder.
  chain[2]->ClearBuffer();
  EXPECT_EQ(chain[5]->AddColliderObject(chain[2], nullptr, 0), 0);
  for (S3DCollision* s : chain) delete s;
}

// A scan callback that builds into the set whose entry is being scanned:
// the scanned triangles stay where they are and the scan ends soundly.
struct Builder {
  S3DCollision* set;
  int calls = 0;
};

int32_t BuildingCallback(S3DColliderHitInfo* info, const S3DFloatVector*, const S3DFloatVector*, Entry*,
                         int32_t index) {
  auto* b = static_cast<Builder*>(info->pCallbackContext);
  ++b->calls;
  for (int i = 0; i < 20; ++i) b->set->AddSolidSphere(S3DFloatVector{float(i), 5, 5}, 1.0f, i);
  const S4DFloatVector v[] = {P(0, 0, 9), P(1, 0, 9), P(0, 1, 9)};
  b->set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr,
                              nullptr);
  return index < 2 ? 1 : 0;
}

TEST_F(CollisionAttackSet, CallbackBuildingIntoTheScannedSet) {
  std::vector<S4DFloatVector> v;
  for (int t = 0; t < 8; ++t) {
    v.push_back(P(0, 0, -float(t) * 0.01f));
    v.push_back(P(1, 0, -float(t) * 0.01f));
    v.push_back(P(0, 1, -float(t) * 0.01f));
  }
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 24, 24, v.data(), nullptr,
                                     nullptr, nullptr, nullptr),
            0);
  Entry* e = set->GetPrimitiveEntry(0);
  ASSERT_NE(e, nullptr);
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.name);
    Builder b{set};
    S3DColliderHitInfo info;
    info.pfnCallback = BuildingCallback;
    info.pCallbackContext = &b;
    ASSERT_TRUE(f.sphere(e, S3DFloatVector{0.2f, 0.2f, 0.05f}, 0.5f, info, 0));
    EXPECT_EQ(info.iPrimitive, 2);
    EXPECT_EQ(b.calls, 3);
    Builder r{set};
    S3DColliderHitInfo ray;
    ray.pfnCallback = BuildingCallback;
    ray.pCallbackContext = &r;
    ASSERT_TRUE(f.ray(e, S3DFloatVector{0.2f, 0.2f, 1}, S3DFloatVector{0.2f, 0.2f, -1}, 0.0f, ray));
    EXPECT_EQ(ray.iPrimitive, 2) << "the nearest accepted";
  }
  EXPECT_TRUE(set->ValidateTree());
}

// Several threads build one set while another nests batch builds: every
// entry ends up in a valid tree.
TEST_F(CollisionAttackSet, ThreadsBuildingOneSet) {
  constexpr int kPer = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPer; ++i) {
        const S3DFloatVector c{float(t * 50 + i % 17), float(i % 5), float(i / 17)};
        if (i % 3 == 0) {
          set->AddSolidCube(c, S3DFloatVector{0.5f, 0.5f, 0.5f}, i);
        } else if (i % 3 == 1) {
          set->AddSolidSphere(c, 0.5f, i);
        } else {
          const S3DFloatVector pts[] = {c, S3DFloatVector{c.x + 1, c.y, c.z}, S3DFloatVector{c.x, c.y + 1, c.z}};
          set->AddSolidTubeList(pts, 3, 0.25f);
        }
      }
    });
  threads.emplace_back([this] {
    for (int i = 0; i < 100; ++i) {
      set->BeginBatchBuild();
      set->BeginBatchBuild();
      set->AddSolidSphere(S3DFloatVector{-10, float(i), 0}, 1.0f, i);
      set->EndBatchBuild();
      set->EndBatchBuild();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(set->GetBatchDepth(), 0);
  EXPECT_EQ(set->GetEntryCount(), 3u * kPer + 100u);
  EXPECT_EQ(InTree(), set->GetEntryCount());
  EXPECT_TRUE(set->ValidateTree());
}

// Error paths and large tube lists give back every heap block (checked by
// the fixture), also after clearing and rebuilding.
TEST_F(CollisionAttackSet, ErrorPathsKeepTheHeapBalanced) {
  std::vector<S3DFloatVector> pts;
  for (int i = 0; i < 1000; ++i) pts.push_back(S3DFloatVector{float(i), float(i % 7), 0});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(set->AddSolidTubeList(pts.data(), 1000, 0.5f), 0);
    EXPECT_EQ(set->AddSolidTubeList(pts.data(), 1000, 0.0f), 1);
    EXPECT_EQ(set->AddSolidTubeList(nullptr, 1000, 0.5f), 3);
    EXPECT_NE(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, nullptr, nullptr,
                                       nullptr, nullptr, nullptr),
              0);
    const uint32_t bad[] = {0, 1, 7};
    const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
    EXPECT_NE(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr,
                                       nullptr, bad),
              0);
    EXPECT_NE(set->UpdateIndexedPrimitiveList(99, 0, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(set->UpdateIndexedPrimitiveList(-1, 0, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
    S3DRenderBuffer::PrimitiveBuffer buffer;
    EXPECT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 0xFFFFFFFFu, 3), 1);
    EXPECT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 0xFFFFFFFFu), 1);
    EXPECT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, (1u << 31) / 48 + 1), 1);
    ASSERT_EQ(set->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 6, 4), 0);
    const uint32_t lying[] = {0, 1, 2, 0, 2, 40};
    for (int i = 0; i < 4; ++i) buffer.pvVertex[i] = P(float(i & 1), float(i >> 1), 0);
    for (int i = 0; i < 6; ++i) buffer.pIndexedList[i] = lying[i];
    EXPECT_NE(set->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, buffer, 6, 4), 0);
    EXPECT_TRUE(set->ValidateTree());
    set->ClearBuffer();
    EXPECT_EQ(set->GetEntryCount(), 0u);
  }
}

}  // namespace

namespace s3d_collision_attack_test {

using namespace MirelGL;

class CollisionAttackMarks : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    set = new S3DCollision;
  }
  void TearDown() override {
    delete set;
    HeapBalancedTest::TearDown();
  }
  S3DCollision* set = nullptr;
};

// A primitive that records nothing (no vertices) has no entry: a later
// solid's entry is not reported as its entry, and the numbers of the
// primitives after it still find their own.
TEST_F(CollisionAttackMarks, EmptyPrimitiveHasNoEntry) {
  const S3DFloatVector pts[] = {S3DFloatVector{0, 0, 0}, S3DFloatVector{1, 0, 0}};
  ASSERT_EQ(set->AddSolidTubeList(pts, 0, 1.0f), 0);
  const S4DFloatVector none[1] = {};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 0, 0, none, nullptr, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(set->AddSolidSphere(S3DFloatVector{}, 1.0f, 7), 0);
  EXPECT_EQ(set->GetPrimitiveEntry(0), nullptr);
  EXPECT_EQ(set->GetPrimitiveEntry(1), nullptr);
  ASSERT_EQ(set->AddSolidTubeList(pts, 2, 0.5f), 0);
  S3DCollision::MeshCollision* tube = set->GetPrimitiveEntry(2);
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->type, S3DCollision::typeLineStrip);
  EXPECT_EQ(tube->nPrimitive, 2);
  EXPECT_EQ(set->GetPrimitiveEntry(3), nullptr);
}


// Two threads nesting two sets into each other at the same time: at most
// one of the two may succeed, never both (a cycle).
TEST_F(CollisionAttackMarks, CrossNestingFromTwoThreadsMakesNoCycle) {
  constexpr int kRounds = 300;
  std::vector<S3DCollision*> a, b;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(new S3DCollision);
    b.push_back(new S3DCollision);
    a.back()->AddSolidSphere(S3DFloatVector{}, 1.0f, 0);
    b.back()->AddSolidSphere(S3DFloatVector{}, 1.0f, 0);
  }
  std::vector<int32_t> ra(kRounds), rb(kRounds);
  std::thread first([&] {
    for (int i = 0; i < kRounds; ++i) ra[i] = a[i]->AddColliderObject(b[i], nullptr, 0);
  });
  std::thread second([&] {
    for (int i = 0; i < kRounds; ++i) rb[i] = b[i]->AddColliderObject(a[i], nullptr, 0);
  });
  first.join();
  second.join();
  for (int i = 0; i < kRounds; ++i) EXPECT_NE(ra[i] == 0 && rb[i] == 0, true) << "round " << i;
  for (int i = 0; i < kRounds; ++i) {
    delete a[i];
    delete b[i];
  }
}
// A device vertex buffer replays itself by reference; handed to a set it
// must give its triangles, not hand itself back without end. Buffers that
// reference each other (or themselves) are refused, not followed down the
// stack.
class ReplayAttack : public HeapBalancedTest {};

TEST_F(ReplayAttack, BuffersThatHandThemselvesBackAreReplayedOnceOrRefused) {
  const S4DFloatVector v[] = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  {
    S3DRenderVertexBuffer device;
    ASSERT_EQ(device.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
    S3DCollision set;
    EXPECT_EQ(set.AddVertexBuffer(nullptr, 0, &device), 0);
    ASSERT_GE(set.GetEntryCount(), 1u);
    S3DColliderHitInfo info;
    EXPECT_TRUE(set.IsTouchingSphere(S3DVector{0.25, 0.25, 0.1}, 0.2f, info));
  }
  {
    // a -> b -> a, and c -> c, each after a triangle of its own.
    S3DRenderBuffer a, b, c;
    for (S3DRenderBuffer* rb : {&a, &b, &c})
      ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, v, nullptr, nullptr, nullptr, nullptr), 0);
    // Ranges past the end: whatever the buffer holds when it is replayed.
    ASSERT_EQ(a.AddVertexBuffer(nullptr, 0, &b, 0, 100), 0);
    ASSERT_EQ(b.AddVertexBuffer(nullptr, 0, &a, 0, 100), 0);
    ASSERT_EQ(c.AddVertexBuffer(nullptr, 0, &c, 0, 100), 0);
    for (S3DRenderBuffer* rb : {&a, &c}) {
      S3DCollision set;
      EXPECT_NE(set.AddVertexBuffer(nullptr, 0, rb), 0);  // the cycle is reported
      EXPECT_GE(set.GetEntryCount(), 1u);                 // what lies before it is kept
    }
  }
}

}  // namespace
