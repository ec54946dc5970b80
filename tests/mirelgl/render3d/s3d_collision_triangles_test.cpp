// Triangle data of collision entries: building, group sizes, the sphere
// scan, the ray scan, the inside test, and the SSE and plain forms giving
// the same candidates and hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "mirelgl/render3d/collision_mesh_test_support.h"
#include "system/s_system.h"

namespace s3d_collision_triangles_test {

using namespace MirelGL;
using collision_test::Mesh;
using collision_test::P;
using Entry = S3DCollision::MeshCollision;
using Block = S3DCollision::TriangleBlock;
using Groups = S3DCollision::GroupSphereBlock;

// The unit right triangle in the z = 0 plane, counter-clockwise seen from
// +z (normal +z).
Mesh UnitTriangle() { return Mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}, {0, 1, 2}); }

using SphereScan = bool (*)(Entry*, const S3DFloatVector&, float, S3DColliderHitInfo&, uint32_t);
using RayScan = bool (*)(Entry*, const S3DFloatVector&, const S3DFloatVector&, float, S3DColliderHitInfo&);

struct Form {
  const char* name;
  SphereScan sphere;
  RayScan ray;
};
const Form kForms[] = {{"plain", S3DCollision::HitSphereTrianglesPlain, S3DCollision::CrossRayTrianglesPlain},
                       {"sse", S3DCollision::HitSphereTrianglesSSE, S3DCollision::CrossRayTrianglesSSE}};

TEST(CollisionTriangles, GroupSizeFollowsTheTriangleCount) {
  struct Case {
    uint32_t count;
    uint32_t groupSize;
  };
  const Case cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 2}, {16, 4}, {63, 4}, {64, 8}, {1024, 32}, {4096, 64}};
  for (const Case& c : cases) {
    const int32_t shift = mglCollisionGroupShift(c.count);
    EXPECT_EQ(1u << (shift + 2), c.groupSize) << c.count;
    const uint32_t groupCount = (c.count + c.groupSize - 1) / c.groupSize;
    EXPECT_EQ(mglCollisionGroupBlockCount(c.count, shift), (groupCount + 3) / 4) << c.count;
  }
  EXPECT_EQ(mglCollisionGroupShift(0), 0) << "no triangles: shift 0";
  EXPECT_EQ(mglCollisionGroupBlockCount(0, 0), 0u);
  EXPECT_EQ(mglCollisionTriangleBlockCount(0), 0u);
  EXPECT_EQ(mglCollisionTriangleBlockCount(5), 2u);
}

TEST(CollisionTriangles, LongestEdgeBecomesBCAndWindingStays) {
  // Source corners with the longest edge in each of the three places.
  struct Case {
    S4DFloatVector p0, p1, p2;
    int32_t rotation;
  };
  const Case cases[] = {
      {P(2, 1, 0), P(0, 0, 0), P(4, 0, 0), 0},   // P1 P2 longest
      {P(0, 0, 0), P(2, -1, 0), P(4, 0, 0), 1},  // P0 P2 longest
      {P(0, 0, 0), P(4, 0, 0), P(2, 1, 0), 2},   // P0 P1 longest
  };
  for (const Case& c : cases) {
    Mesh m({c.p0, c.p1, c.p2}, {0, 1, 2});
    const int32_t rotation = m.blocks[0].Rotation(0);
    const float ab = m.Row(0, 12), ac = m.Row(0, 13), bc = m.Row(0, 14);
    EXPECT_GE(bc, ab);
    EXPECT_GE(bc, ac);
    EXPECT_EQ(rotation, c.rotation);
    // The table gives the source position of stored A, B, C.
    static const int kOrder[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    const S4DFloatVector src[3] = {c.p0, c.p1, c.p2};
    for (int k = 0; k < 3; ++k) {
      const S4DFloatVector& s = src[kOrder[rotation][k]];
      EXPECT_EQ(m.Corner(0, k).x, s.x);
      EXPECT_EQ(m.Corner(0, k).y, s.y);
    }
    // Counter-clockwise seen from +z in every rotation.
    EXPECT_FLOAT_EQ(m.Normal(0).z, 1.0f);
    // Angles at B and C next to the longest edge are acute.
    EXPECT_GT(m.Row(0, 15), 0.0f);
    EXPECT_GT(m.Row(0, 17), 0.0f);
    EXPECT_FLOAT_EQ(m.Row(0, 15) * m.Row(0, 15) + m.Row(0, 16) * m.Row(0, 16), 1.0f);
  }
}

TEST(CollisionTriangles, DegenerateAndOutOfRangeTrianglesHitNothing) {
  // Triangle 0: two equal corners; triangle 1: an index past the vertices
  // (the vector holds exactly three, so a read past it shows under ASan).
  Mesh m({P(0, 0, 0), P(0, 0, 0), P(1, 0, 0)}, {0, 1, 2, 0, 1, 3});
  for (uint32_t t = 0; t < 2; ++t) {
    EXPECT_EQ(m.Normal(t).x, 0.0f) << t;
    EXPECT_EQ(m.Normal(t).y, 0.0f) << t;
    EXPECT_EQ(m.Normal(t).z, 0.0f) << t;
    EXPECT_EQ(m.Row(t, 15), 1.0f);
    EXPECT_EQ(m.Row(t, 16), 0.0f);
    EXPECT_EQ(m.Row(t, 17), 1.0f);
    EXPECT_EQ(m.Row(t, 18), 0.0f);
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(m.Corner(1, k).x, 0.0f) << "out of range: corners at the origin";
  for (const Form& f : kForms) {
    for (const S3DFloatVector& c : {S3DFloatVector{0, 0, 0}, S3DFloatVector{0.5f, 0, 0}, S3DFloatVector{0, 0, 0.1f}}) {
      S3DColliderHitInfo info;
      EXPECT_FALSE(f.sphere(&m.entry, c, 1.0f, info, 0)) << f.name;
      EXPECT_EQ(info.pHitEntry, nullptr);
    }
    S3DColliderHitInfo info;
    EXPECT_FALSE(f.ray(&m.entry, S3DFloatVector{0.2f, 0, -1}, S3DFloatVector{0.2f, 0, 1}, 0.5f, info)) << f.name;
    EXPECT_EQ(info.fpDistance, 1e30f);
  }
}

TEST(CollisionTriangles, SphereScanContactsAndEdgeTolerance) {
  Mesh m = UnitTriangle();
  // Distance of a centre beyond the hypotenuse x + y = 1, in the plane
  // z = 0.2 (sphere radius 1).
  const float s = static_cast<float>(1.0 / std::sqrt(2.0));
  struct Case {
    const char* what;
    S3DFloatVector centre;
    float radius;
    bool hit;
  };
  const Case cases[] = {
      {"above the middle", {0.25f, 0.25f, 0.5f}, 1.0f, true},
      {"below the middle (either side)", {0.25f, 0.25f, -0.5f}, 1.0f, true},
      {"too far from the plane", {0.25f, 0.25f, 1.5f}, 1.0f, false},
      {"just beyond the edge, within 0.1 r", {0.5f + 0.05f * s, 0.5f + 0.05f * s, 0.2f}, 1.0f, true},
      {"beyond the edge by 0.3 r", {0.5f + 0.3f * s, 0.5f + 0.3f * s, 0.2f}, 1.0f, false},
      {"touching the edge from outside in the plane", {0.5f + 0.5f * s, 0.5f + 0.5f * s, 0.0f}, 0.6f, false},
      {"beyond the corner", {-0.3f, -0.3f, 0.1f}, 1.0f, false},
  };
  for (const Form& f : kForms)
    for (const Case& c : cases) {
      S3DColliderHitInfo info;
      const bool hit = f.sphere(&m.entry, c.centre, c.radius, info, 0);
      EXPECT_EQ(hit, c.hit) << f.name << ": " << c.what;
      if (!hit) continue;
      EXPECT_EQ(info.iPrimitive, 0);
      EXPECT_EQ(info.pHitEntry, &m.entry);
      EXPECT_EQ(info.pHitSubEntry, &m.entry);
      EXPECT_EQ(info.pTriangleBlock, &m.blocks[0]);
      EXPECT_EQ(info.ptHit.z, 0.0f) << "the point lies on the plane";
      EXPECT_EQ(info.ptLocalHit.x, c.centre.x);
      EXPECT_EQ(info.vNormal.z, 1.0f) << "normal as stored, whichever side";
    }
}

// Candidates seen, with the answer taken from a table by index.
struct Script {
  std::vector<int32_t> answers;  // by triangle index; default 0
  std::vector<int32_t> seen;
};

int32_t ScriptCallback(S3DColliderHitInfo* info, const S3DFloatVector*, const S3DFloatVector*, Entry*,
                       int32_t index) {
  auto* s = static_cast<Script*>(info->pCallbackContext);
  s->seen.push_back(index);
  return static_cast<size_t>(index) < s->answers.size() ? s->answers[index] : 0;
}

// Four copies of the unit triangle in the planes z = 0, 1, 2, 3.
Mesh Stack() {
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> i;
  for (uint32_t k = 0; k < 4; ++k) {
    p.push_back(P(0, 0, float(k)));
    p.push_back(P(1, 0, float(k)));
    p.push_back(P(0, 1, float(k)));
    i.insert(i.end(), {3 * k, 3 * k + 1, 3 * k + 2});
  }
  return Mesh(p, i);
}

TEST(CollisionTriangles, CallbackAnswersSkipOrEndTheScans) {
  Mesh m = Stack();
  for (const Form& f : kForms) {
    {
      // Sphere scan: 1 skips the first contact, the next is taken.
      Script script{{1, 0, 0, 0}, {}};
      S3DColliderHitInfo info;
      info.pfnCallback = ScriptCallback;
      info.pCallbackContext = &script;
      EXPECT_TRUE(f.sphere(&m.entry, S3DFloatVector{0.2f, 0.2f, 0.5f}, 0.8f, info, 0)) << f.name;
      EXPECT_EQ(info.iPrimitive, 1);
      EXPECT_EQ(script.seen, (std::vector<int32_t>{0, 1}));
    }
    {
      // 2 ends the sphere scan with no hit.
      Script script{{2, 0, 0, 0}, {}};
      S3DColliderHitInfo info;
      info.pfnCallback = ScriptCallback;
      info.pCallbackContext = &script;
      EXPECT_FALSE(f.sphere(&m.entry, S3DFloatVector{0.2f, 0.2f, 0.5f}, 0.8f, info, 0)) << f.name;
      EXPECT_EQ(script.seen, (std::vector<int32_t>{0}));
      EXPECT_EQ(info.pHitEntry, nullptr);
    }
    {
      // A first index skips the triangles below it.
      S3DColliderHitInfo info;
      EXPECT_TRUE(f.sphere(&m.entry, S3DFloatVector{0.2f, 0.2f, 0.5f}, 0.8f, info, 1)) << f.name;
      EXPECT_EQ(info.iPrimitive, 1);
    }
    {
      // Ray from the top down: nearest wins; a 1 on it leaves the next.
      Script script{{0, 0, 0, 1}, {}};
      S3DColliderHitInfo info;
      info.pfnCallback = ScriptCallback;
      info.pCallbackContext = &script;
      EXPECT_TRUE(f.ray(&m.entry, S3DFloatVector{0.2f, 0.2f, 3.5f}, S3DFloatVector{0.2f, 0.2f, -1}, 0, info));
      EXPECT_EQ(info.iPrimitive, 2) << f.name;
      EXPECT_FLOAT_EQ(info.fpDistance, 1.5f);
    }
    {
      // 2 ends the ray scan but keeps what was accepted before it.
      // From the top down every later index is nearer, so each asks.
      Script script{{0, 0, 2, 0}, {}};
      S3DColliderHitInfo info;
      info.pfnCallback = ScriptCallback;
      info.pCallbackContext = &script;
      EXPECT_TRUE(f.ray(&m.entry, S3DFloatVector{0.2f, 0.2f, 3.5f}, S3DFloatVector{0.2f, 0.2f, -1}, 0, info));
      EXPECT_EQ(info.iPrimitive, 1) << f.name;
      EXPECT_FLOAT_EQ(info.fpDistance, 2.5f);
      EXPECT_EQ(script.seen, (std::vector<int32_t>{0, 1, 2}));
      // From below the first crossing is the nearest: farther ones are not
      // even offered.
      Script below{{0, 0, 0, 0}, {}};
      S3DColliderHitInfo up;
      up.pfnCallback = ScriptCallback;
      up.pCallbackContext = &below;
      EXPECT_TRUE(f.ray(&m.entry, S3DFloatVector{0.2f, 0.2f, -0.5f}, S3DFloatVector{0.2f, 0.2f, 4}, 0, up));
      EXPECT_EQ(up.iPrimitive, 0);
      EXPECT_EQ(below.seen, (std::vector<int32_t>{0}));
    }
  }
}

TEST(CollisionTriangles, RayHitsFromBehindAndPrefersTheLowerIndexOnTies) {
  Mesh single = UnitTriangle();
  // The same triangle twice at indices 1 and 3, an unrelated one at 0 and 2.
  Mesh twins({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(5, 5, 5), P(6, 5, 5), P(5, 6, 5)}, {3, 4, 5, 0, 1, 2, 3, 5, 4, 0, 1, 2});
  for (const Form& f : kForms) {
    S3DColliderHitInfo info;
    EXPECT_TRUE(f.ray(&single.entry, S3DFloatVector{0.25f, 0.25f, -1}, S3DFloatVector{0.25f, 0.25f, 1}, 0, info));
    EXPECT_EQ(info.vNormal.z, 1.0f) << f.name << ": the winding's normal, not the side's";
    EXPECT_EQ(info.fpDistance, 1.0f);
    EXPECT_EQ(info.ptHit.z, 0.0f);
    EXPECT_EQ(info.iPrimitive, 0);

    S3DColliderHitInfo tie;
    EXPECT_TRUE(f.ray(&twins.entry, S3DFloatVector{0.25f, 0.25f, 1}, S3DFloatVector{0.25f, 0.25f, -1}, 0, tie));
    EXPECT_EQ(tie.iPrimitive, 1) << f.name;

    // Bounded by fpDistance, not by the segment; parallel rays cross nothing.
    S3DColliderHitInfo bounded;
    bounded.fpDistance = 0.5f;
    EXPECT_FALSE(f.ray(&single.entry, S3DFloatVector{0.25f, 0.25f, -1}, S3DFloatVector{0.25f, 0.25f, 1}, 0, bounded));
    EXPECT_EQ(bounded.fpDistance, 0.5f);
    S3DColliderHitInfo parallel;
    EXPECT_FALSE(f.ray(&single.entry, S3DFloatVector{-1, 0.25f, 0}, S3DFloatVector{2, 0.25f, 0}, 0, parallel));
    // A ray passing beside the triangle is caught within its radius.
    S3DColliderHitInfo wide;
    EXPECT_TRUE(f.ray(&single.entry, S3DFloatVector{-0.1f, 0.5f, -1}, S3DFloatVector{-0.1f, 0.5f, 1}, 0.2f, wide));
    S3DColliderHitInfo narrow;
    EXPECT_FALSE(f.ray(&single.entry, S3DFloatVector{-0.1f, 0.5f, -1}, S3DFloatVector{-0.1f, 0.5f, 1}, 0, narrow));
  }
}

TEST(CollisionTriangles, InsideTestUsesEveryPlane) {
  // A tetrahedron with outward normals.
  Mesh tet({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
  struct Case {
    S3DVector p;
    double radius;
    bool inside;
  };
  const Case cases[] = {{{0.1, 0.1, 0.1}, 0, true},     {{2, 2, 2}, 0, false},    {{-0.05, 0.1, 0.1}, 0.1, true},
                        {{-0.05, 0.1, 0.1}, 0.01, false}, {{0.3, 0.3, 0.3}, 0, true}, {{0.4, 0.4, 0.4}, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(S3DCollision::IsInsideTriangles(&tet.entry, c.p, c.radius), c.inside) << c.p.x << " " << c.p.y;
  Entry empty{};
  EXPECT_TRUE(S3DCollision::IsInsideTriangles(&empty, S3DVector{9, 9, 9}, 0));
}

TEST(CollisionTriangles, GroupSpheresEncloseTheirTriangles) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<S4DFloatVector> p(300);
  for (auto& v : p) v = P(u(random), u(random), u(random));
  std::vector<uint32_t> idx(3 * 257);
  for (auto& i : idx) i = random() % 300;
  Mesh m(p, idx);
  const uint32_t size = 1u << (m.entry.nGroupShift + 2);
  for (uint32_t t = 0; t < m.entry.count; ++t) {
    const uint32_t g = t / size;
    const Groups& gb = m.groups[g / 4];
    for (int k = 0; k < 3; ++k) {
      const S3DFloatVector c = m.Corner(t, k);
      const float dx = c.x - gb.v[0][g % 4], dy = c.y - gb.v[1][g % 4], dz = c.z - gb.v[2][g % 4];
      EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), gb.v[3][g % 4]) << t;
    }
  }
}

// Every candidate a scan offers, with its point, in order.
struct Trace {
  std::vector<int32_t> index;
  std::vector<float> values;
  uint32_t salt = 0;
};

int32_t TraceCallback(S3DColliderHitInfo* info, const S3DFloatVector* point, const S3DFloatVector*, Entry*,
                      int32_t index) {
  auto* t = static_cast<Trace*>(info->pCallbackContext);
  t->index.push_back(index);
  t->values.insert(t->values.end(), {point->x, point->y, point->z});
  const uint32_t h = (static_cast<uint32_t>(index) * 2654435761u) ^ t->salt;
  return (h >> 7) % 5 == 0 ? 1 : ((h >> 9) % 23 == 0 ? 2 : 0);
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(CollisionTriangles, SSEAndPlainFormsAgreeOnRandomQueries) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> u(-4, 4);
  int hits = 0;
  for (int meshNo = 0; meshNo < 20; ++meshNo) {
    const uint32_t vertices = 20 + random() % 80;
    const uint32_t triangles = 1 + random() % 150;
    std::vector<S4DFloatVector> p(vertices);
    for (auto& v : p) v = P(u(random), u(random), u(random));
    std::vector<uint32_t> idx(3 * triangles);
    // A few indices point past the vertices or repeat a corner.
    for (auto& i : idx) i = random() % 40 == 0 ? vertices + random() % 3 : random() % vertices;
    Mesh m(p, idx);
    for (int q = 0; q < 500; ++q) {
      const S3DFloatVector c{u(random), u(random), u(random)};
      const S3DFloatVector e{u(random), u(random), u(random)};
      const float radius = (random() % 4 == 0) ? 0.0f : std::fabs(u(random)) * 0.3f;
      const uint32_t first = random() % 8 == 0 ? random() % triangles : 0;
      const bool withCallback = random() % 2 == 0;
      Trace traces[2];
      S3DColliderHitInfo sphere[2], ray[2];
      bool sphereHit[2], rayHit[2];
      for (int k = 0; k < 2; ++k) {
        traces[k].salt = static_cast<uint32_t>(q);
        for (S3DColliderHitInfo* info : {&sphere[k], &ray[k]}) {
          if (withCallback) {
            info->pfnCallback = TraceCallback;
            info->pCallbackContext = &traces[k];
          }
        }
        if (q % 3 == 0) ray[k].fpDistance = 3.0f;
        sphereHit[k] = kForms[k].sphere(&m.entry, c, radius + 0.05f, sphere[k], first);
        rayHit[k] = kForms[k].ray(&m.entry, c, e, radius, ray[k]);
      }
      ASSERT_EQ(sphereHit[0], sphereHit[1]) << meshNo << " " << q;
      ASSERT_EQ(rayHit[0], rayHit[1]) << meshNo << " " << q;
      ASSERT_EQ(traces[0].index, traces[1].index) << meshNo << " " << q;
      ASSERT_EQ(traces[0].values, traces[1].values) << meshNo << " " << q;
      for (const auto* pair : {sphere, ray}) {
        EXPECT_EQ(pair[0].iPrimitive, pair[1].iPrimitive);
        EXPECT_EQ(pair[0].pTriangleBlock, pair[1].pTriangleBlock);
        EXPECT_EQ(Bits(pair[0].fpDistance), Bits(pair[1].fpDistance));
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(Bits(pair[0].ptHit[i]), Bits(pair[1].ptHit[i]));
          EXPECT_EQ(Bits(pair[0].vNormal[i]), Bits(pair[1].vNormal[i]));
        }
      }
      hits += sphereHit[0] + rayHit[0];
    }
  }
  EXPECT_GT(hits, 1000) << "the queries must meet triangles to compare anything";
}

// Rays through the box tree meet the candidates and hits of the scan over
// every group, on meshes big enough for several tree levels: a terrain
// whose triangles run in rows, slivers and needles among them, and a
// shuffled soup whose blocks' boxes overlap.
TEST(CollisionTriangles, BoxTreeRaysMatchTheFullScan) {
  std::mt19937 random(777);
  std::uniform_real_distribution<float> u(-1, 1);
  struct Case {
    const char* name;
    bool shuffled;
    int slivers;  // one triangle in this many is a sliver (0: none)
  } cases[] = {{"terrain", false, 0}, {"terrain with slivers", false, 7}, {"shuffled soup", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = 40;
    std::vector<S4DFloatVector> p;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x) p.push_back(P(x * 0.5f - 10, y * 0.5f - 10, std::sin(x * 0.4f) * std::cos(y * 0.3f)));
    std::vector<uint32_t> idx;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const uint32_t a = y * (n + 1) + x;
        idx.insert(idx.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
        if (c.slivers && random() % c.slivers == 0) idx.insert(idx.end(), {a, a + 1, a + 2 <= p.size() - 1 ? a + 2 : a});
      }
    if (c.shuffled) {
      std::vector<uint32_t> order(idx.size() / 3);
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      std::vector<uint32_t> mixed;
      for (uint32_t t : order) mixed.insert(mixed.end(), {idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]});
      idx = mixed;
    }
    Mesh m(p, idx);
    ASSERT_GT(MirelGL::mglCollisionBoxBlockCount(m.entry.count), 100u);
    Entry scan = m.entry;
    scan.pBoxBlocks = nullptr;  // the scan over every group
    int hits = 0;
    for (int q = 0; q < 600; ++q) {
      const S3DFloatVector a{u(random) * 11, u(random) * 11, 1.5f + u(random)};
      const S3DFloatVector d{u(random), u(random), -std::fabs(u(random)) - 0.1f};
      const float length = q % 5 == 0 ? 40.0f : 4.0f;
      const S3DFloatVector e{a.x + d.x * length, a.y + d.y * length, a.z + d.z * length};
      const float radius = q % 3 == 0 ? 0.0f : std::fabs(u(random)) * 0.2f;
      Trace traces[2];
      S3DColliderHitInfo ray[2];
      bool hit[2];
      Entry* entries[2] = {&m.entry, &scan};
      for (int k = 0; k < 2; ++k) {
        traces[k].salt = static_cast<uint32_t>(q);
        if (q % 2) {
          ray[k].pfnCallback = TraceCallback;
          ray[k].pCallbackContext = &traces[k];
        }
        if (q % 7 == 0) ray[k].fpDistance = 2.0f;
        hit[k] = S3DCollision::CrossRayTrianglesSSE(entries[k], a, e, radius, ray[k]);
      }
      ASSERT_EQ(hit[0], hit[1]) << q;
      ASSERT_EQ(traces[0].index, traces[1].index) << q;
      ASSERT_EQ(traces[0].values, traces[1].values) << q;
      EXPECT_EQ(ray[0].iPrimitive, ray[1].iPrimitive) << q;
      EXPECT_EQ(Bits(ray[0].fpDistance), Bits(ray[1].fpDistance)) << q;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(ray[0].ptHit[i]), Bits(ray[1].ptHit[i])) << q;
      hits += hit[0];
    }
    EXPECT_GT(hits, 200) << "the rays must meet triangles to compare anything";
  }
}

// Hostile rays and meshes through the box tree, against the scan over
// every group: a flat grid of axis-aligned squares (its boxes are flat
// too) with rays lying in its plane, along its grid lines, straight down
// onto its corners and edges, starting inside the boxes; meshes with
// triangles of no area (a point, three points on a line) and a corner
// that is no number; a single triangle; coordinates near the float limit.
TEST(CollisionTriangles, BoxTreeMeetsTheScanOnFlatDegenerateAndHugeMeshes) {
  struct Case {
    const char* name;
    float scale;
    uint32_t cells;      // the grid is cells x cells squares
    bool degenerate;     // points, lines and a corner that is no number among them
    int leastHits;       // squares of coordinates near the float limits leave no hit, in both walks
  } cases[] = {{"flat grid", 1.0f, 24, false, 50},   {"flat grid with degenerates", 1.0f, 24, true, 50},
               {"one triangle", 1.0f, 0, false, 50}, {"large grid", 1e15f, 12, true, 50},
               {"huge grid", 1e36f, 12, true, 0},    {"tiny grid", 1e-30f, 12, false, 0}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> u(-1, 1);
    const float s = c.scale;
    std::vector<S4DFloatVector> p;
    std::vector<uint32_t> idx;
    const uint32_t n = c.cells;
    if (n == 0) {
      p = {P(0, 0, 0), P(s, 0, 0), P(0, s, 0)};
      idx = {0, 1, 2};
    } else {
      for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x) p.push_back(P(x * s, y * s, 0));
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
          const uint32_t a = y * (n + 1) + x;
          idx.insert(idx.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
          if (c.degenerate && (x + y) % 5 == 0) idx.insert(idx.end(), {a, a, a});             // a point
          if (c.degenerate && (x * 3 + y) % 7 == 0 && x + 2 <= n) idx.insert(idx.end(), {a, a + 1, a + 2});  // a line
        }
      if (c.degenerate) {
        p.push_back(P(nan, s, 0));
        idx.insert(idx.end(), {0, 1, static_cast<uint32_t>(p.size() - 1)});
      }
    }
    Mesh m(p, idx);
    Entry scan = m.entry;
    scan.pBoxBlocks = nullptr;
    const float extent = n ? n * s : s;
    int hits = 0;
    for (int q = 0; q < 1200; ++q) {
      // A grid corner or a point on a grid line, in units of the grid.
      const float gx = std::floor((u(random) * 0.5f + 0.5f) * (n ? n : 1)), gy = std::floor((u(random) * 0.5f + 0.5f) * (n ? n : 1));
      S3DFloatVector a, d;
      switch (q % 6) {
        case 0:  // in the plane, along x or y
          a = {gx * s, u(random) * extent, 0};
          d = q % 12 ? S3DFloatVector{1, 0, 0} : S3DFloatVector{0, -1, 0};
          a.y = q % 4 ? a.y : gy * s;
          break;
        case 1:  // just above the plane, parallel to it
          a = {u(random) * extent, u(random) * extent, 1e-6f * s};
          d = {u(random), u(random), 0};
          break;
        case 2:  // straight down onto a corner or an edge
          a = {gx * s, q % 4 ? gy * s : (gy + 0.5f) * s, s};
          d = {0, 0, -1};
          break;
        case 3:  // from inside the boxes, every way
          a = {(u(random) * 0.5f + 0.5f) * extent, (u(random) * 0.5f + 0.5f) * extent, u(random) * 1e-7f * s};
          d = {u(random), u(random), u(random)};
          break;
        case 4:  // along a diagonal of the squares, on the plane
          a = {gx * s, gy * s, 0};
          d = {1, 1, 0};
          break;
        default:  // anywhere
          a = {u(random) * extent * 2, u(random) * extent * 2, u(random) * extent};
          d = {u(random), u(random), u(random)};
      }
      const float length = (q % 3 + 1) * extent;
      const S3DFloatVector e{a.x + d.x * length, a.y + d.y * length, a.z + d.z * length};
      const float radius = q % 2 ? 0.0f : std::fabs(u(random)) * 0.3f * s;
      Trace traces[2];
      S3DColliderHitInfo ray[2];
      bool hit[2];
      Entry* entries[2] = {&m.entry, &scan};
      for (int k = 0; k < 2; ++k) {
        traces[k].salt = static_cast<uint32_t>(q);
        ray[k].pfnCallback = TraceCallback;
        ray[k].pCallbackContext = &traces[k];
        hit[k] = S3DCollision::CrossRayTrianglesSSE(entries[k], a, e, radius, ray[k]);
      }
      ASSERT_EQ(hit[0], hit[1]) << q;
      ASSERT_EQ(traces[0].index, traces[1].index) << q;
      ASSERT_EQ(traces[0].values.size(), traces[1].values.size()) << q;
      for (size_t i = 0; i < traces[0].values.size(); ++i) ASSERT_EQ(Bits(traces[0].values[i]), Bits(traces[1].values[i])) << q;
      EXPECT_EQ(ray[0].iPrimitive, ray[1].iPrimitive) << q;
      EXPECT_EQ(Bits(ray[0].fpDistance), Bits(ray[1].fpDistance)) << q;
      hits += hit[0];
    }
    EXPECT_GE(hits, c.leastHits) << "the rays must meet triangles to compare anything";
  }
}

TEST(CollisionTriangles, DispatchFollowsTheProcessorWord) {
  Mesh m = UnitTriangle();
  const uint64_t saved = MSystem::g_cpuFeatures;
  for (const uint64_t features : {saved | MSystem::CPU_FEATURE_SSE, saved & ~MSystem::CPU_FEATURE_SSE}) {
    MSystem::g_cpuFeatures = features;
    S3DColliderHitInfo info;
    EXPECT_TRUE(S3DCollision::HitSphereTriangles(&m.entry, S3DFloatVector{0.2f, 0.2f, 0.1f}, 0.5f, info, 0));
    S3DColliderHitInfo ray;
    EXPECT_TRUE(S3DCollision::CrossRayTriangles(&m.entry, S3DFloatVector{0.2f, 0.2f, 1}, S3DFloatVector{0.2f, 0.2f, -1},
                                                0, ray));
  }
  MSystem::g_cpuFeatures = saved;
}

}  // namespace
