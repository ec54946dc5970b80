// Segments and rays through edges and corners shared by neighbouring
// triangles: a closed surface has no cracks, in the SSE and the plain form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "mirelgl/render3d/collision_mesh_test_support.h"
#include "system/s_system.h"

namespace s3d_collision_triangles_attack_test {

using namespace MirelGL;
using collision_test::Mesh;
using collision_test::P;
using Entry = S3DCollision::MeshCollision;
using RayScan = bool (*)(Entry*, const S3DFloatVector&, const S3DFloatVector&, float, S3DColliderHitInfo&);

struct Form {
  const char* name;
  RayScan ray;
};
// Both scans are called by pointer, not chosen through MSystem::g_cpuFeatures, so one run covers
// both.
const Form kForms[] = {{"plain", S3DCollision::CrossRayTrianglesPlain}, {"sse", S3DCollision::CrossRayTrianglesSSE}};

// The quad (-1,-1)..(5,5) in z = 0, split along its diagonal.
Mesh Quad() { return Mesh({P(-1, -1, 0), P(5, -1, 0), P(5, 5, 0), P(-1, 5, 0)}, {0, 1, 2, 0, 2, 3}); }

// Twelve triangles around an off-centre hub in z = 0.25.
Mesh Fan() {
  std::vector<S4DFloatVector> p{P(0.3f, 0.7f, 0.25f)};
  std::vector<uint32_t> i;
  const int n = 12;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * 3.14159265358979 * k / n;
    // The rim is an ellipse with half axes 2.5 and 1.7: k = 0 gives (2.8, 0.7) and k = 3 gives
    // (0.3, 2.4). Rounding to float happens only here, after the sum.
    p.push_back(P(float(0.3 + 2.5 * std::cos(a)), float(0.7 + 1.7 * std::sin(a)), 0.25f));
    // The modulo closes the ring: k = 11 gives corners 0, 12, 1, so the spoke to corner 1 is
    // shared as well.
    i.insert(i.end(), {0u, uint32_t(1 + k), uint32_t(1 + (k + 1) % n)});
  }
  return Mesh(p, i);
}

// A 5 x 5 grid of cells of side 0.7 from (-1.3, 2.1) in z = -3, each split
// along alternating diagonals.
Mesh Grid(std::vector<S3DFloatVector>& sharedVertices, float ox = 0.0f, float oy = 0.0f) {
  const int n = 5;
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> i;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      p.push_back(P(ox - 1.3f + 0.7f * x, oy + 2.1f + 0.7f * y, -3.0f));
      // Border corners are left out because triangles do not surround them. The 16 inner ones are
      // copied from the stored, rounded position, so a query aims at exactly the coordinates the
      // mesh holds.
      if (x > 0 && x < n && y > 0 && y < n) sharedVertices.push_back({p.back().x, p.back().y, p.back().z});
    }
  auto at = [&](int x, int y) { return uint32_t(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // An inner corner with x + y odd lies on four diagonals and is met by 8 triangles, the
      // others by 4. Both splits wind counter-clockwise, which SharedEdgePoints relies on.
      if ((x + y) % 2)
        i.insert(i.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
      else
        i.insert(i.end(), {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  return Mesh(p, i);
}

// Rounding can put the result slightly to either side of a slanted edge, which is where a crack
// would show. In these flat meshes z stays exact, as b.z - a.z is 0.
S3DFloatVector Lerp(const S4DFloatVector& a, const S4DFloatVector& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Every point on an edge two triangles share, at several fractions.
std::vector<S3DFloatVector> SharedEdgePoints(const Mesh& m) {
  std::vector<S3DFloatVector> out;
  const size_t count = m.indices.size() / 3;
  for (size_t s = 0; s < count; ++s)
    for (int e = 0; e < 3; ++e) {
      // Neighbours with the same winding run along their common edge in opposite directions, so
      // the search looks for b followed by a. In the quad, 2 to 0 in the first triangle matches 0
      // to 2 in the second. Starting t at s + 1 finds each pair once.
      const uint32_t a = m.indices[3 * s + e], b = m.indices[3 * s + (e + 1) % 3];
      for (size_t t = s + 1; t < count; ++t)
        for (int f = 0; f < 3; ++f)
          if (m.indices[3 * t + f] == b && m.indices[3 * t + (f + 1) % 3] == a)
            for (const float u : {0.001f, 0.1f, 1.0f / 3.0f, 0.5f, 0.7f, 0.999f})
              out.push_back(Lerp(m.positions[a], m.positions[b], u));
    }
  return out;
}

TEST(CollisionTrianglesAttack, SegmentsThroughSharedEdgesAndCornersAlwaysHit) {
  std::vector<S3DFloatVector> gridVertices, farVertices;
  // The far grid sits near x = 1000, y = -3000, where floats are about 0.00006 and 0.00024 apart,
  // so its points stray much further from the edges than those of the near grid.
  Mesh quad = Quad(), fan = Fan(), grid = Grid(gridVertices), far = Grid(farVertices, 1000.0f, -3000.0f);
  struct Case {
    const char* what;
    Mesh* mesh;
    std::vector<S3DFloatVector> points;
  };
  std::vector<S3DFloatVector> quadPoints{{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, 0}, {2, 2, 0}, {4.9f, 4.9f, 0}};
  for (const S3DFloatVector& q : SharedEdgePoints(quad)) quadPoints.push_back(q);
  Case cases[] = {
      {"quad diagonal", &quad, quadPoints},
      {"fan spokes", &fan, SharedEdgePoints(fan)},
      {"fan hub", &fan, {{0.3f, 0.7f, 0.25f}}},
      {"grid edges", &grid, SharedEdgePoints(grid)},
      {"grid corners", &grid, gridVertices},
      {"far grid edges", &far, SharedEdgePoints(far)},
      {"far grid corners", &far, farVertices},
  };
  for (const Form& f : kForms)
    for (Case& c : cases) {
      // An empty list would let the case pass without testing a single segment.
      ASSERT_FALSE(c.points.empty()) << c.what;
      for (const S3DFloatVector& q : c.points)
        for (const float dz : {1.0f, -1.0f, 7.5f, 3000.0f}) {
          S3DColliderHitInfo info;
          // The middle of the segment is q, and a negative dz swaps the ends, so the surface is
          // also met from behind. The radius passed is 0, so it cannot hide a crack.
          const S3DFloatVector above{q.x, q.y, q.z + dz}, below{q.x, q.y, q.z - dz};
          EXPECT_TRUE(f.ray(&c.mesh->entry, above, below, 0.0f, info))
              << f.name << ": " << c.what << " at " << q.x << ", " << q.y << " dz " << dz;
          // A slanted segment through the same point.
          S3DColliderHitInfo slant;
          // This needs its own hit info, because the ray scan accepts only crossings nearer than
          // fpDistance. With dz = 1 the straight hit leaves 1.0 there, and the slanted one lies at
          // about 1.06.
          EXPECT_TRUE(f.ray(&c.mesh->entry, S3DFloatVector{q.x - 0.3f, q.y + 0.2f, q.z + dz},
                            S3DFloatVector{q.x + 0.3f, q.y - 0.2f, q.z - dz}, 0.0f, slant))
              << f.name << ": " << c.what << " slanted at " << q.x << ", " << q.y;
        }
    }
}

// The counterpart of the test above: whatever tolerance closes the shared edges must not widen the
// outline by these amounts.
TEST(CollisionTrianglesAttack, SegmentsBesideTheOuterEdgesStillMiss) {
  Mesh quad = Quad();
  // Short segments a thousandth beside the quad, segments of 6000 a
  // twentieth beside it.
  for (const auto& [dz, e] : {std::pair<float, float>{1.0f, 0.001f}, std::pair<float, float>{3000.0f, 0.05f}}) {
    // One point lies beside each of the four sides, and two lie beyond the corners where the
    // diagonal ends.
    const S3DFloatVector outside[] = {{-1 - e, 2, 0}, {5 + e, 2, 0}, {2, -1 - e, 0},
                                      {2, 5 + e, 0},  {5 + e, 5 + e, 0}, {-1 - e, -1 - e, 0}};
    for (const Form& f : kForms)
      for (const S3DFloatVector& q : outside) {
        S3DColliderHitInfo info;
        EXPECT_FALSE(f.ray(&quad.entry, S3DFloatVector{q.x, q.y, dz}, S3DFloatVector{q.x, q.y, -dz}, 0.0f, info))
            << f.name << " at " << q.x << ", " << q.y << " dz " << dz;
      }
  }
}

// scan: the quad's diagonal, its corners and points near them.
TEST(CollisionTrianglesAttack, SetSegmentQueryHitsTheSharedDiagonal) {
  const uint64_t saved = MSystem::g_cpuFeatures;
  // Each pass changes only the SSE bit and keeps the others. The word is set before the set is
  // built, so adding the triangles and querying them run under the same setting.
  for (const uint64_t features : {saved | MSystem::CPU_FEATURE_SSE, saved & ~MSystem::CPU_FEATURE_SSE}) {
    MSystem::g_cpuFeatures = features;
    S3DCollision set;
    const S4DFloatVector v[] = {P(-1, -1, 0), P(5, -1, 0), P(5, 5, 0), P(-1, 5, 0)};
    const uint32_t index[] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(set.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 4, v, nullptr, nullptr, nullptr, index), 0);
    // Besides the diagonal, the list holds two of the quad's own corners, which must count as
    // hits, and points 0.006 or 0.01 inside the corners.
    const double points[][2] = {{0, 0},     {0.5, 0.5},     {1, 1},       {2, 2},         {-1, -1},
                                {5, 5},     {3.3, 3.3},     {1e-7, 1e-7}, {4.994, 4.994}, {-0.994, -0.994},
                                {4.99, -0.99}, {-0.99, 4.99}};
    for (const auto& q : points)
      for (const double z : {1.0, 100.0, 3000.0, 30000.0}) {
        S3DColliderHitInfo info;
        EXPECT_TRUE(set.IsSegmentCrossing(S3DVector{q[0], q[1], z}, S3DVector{q[0], q[1], -z}, 0, info))
            << q[0] << ", " << q[1] << " z " << z << ((features & MSystem::CPU_FEATURE_SSE) ? " sse" : " plain");
      }
  }
  MSystem::g_cpuFeatures = saved;
}

}  // namespace
