// Ear clipping: refused and merged corners, which ear comes first, concave
// polygons, blocked ears, appending to what the output holds, and random
// simple polygons checked against their shoelace area and winding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/mgl_polygon_triangulation.h"
#include "support/heap_balance.h"

namespace mgl_polygon_triangulation_test {

using namespace MirelGL;

class PolygonTriangulationTest : public HeapBalancedTest {
 protected:
  uint32_t Run(const std::vector<S4DFloatVector>& p) {
    return TriangulatePolygon(out, ring, p.data(), static_cast<uint32_t>(p.size()));
  }
  std::vector<uint32_t> Indices() const { return {out.GetData(), out.GetData() + out.GetLength()}; }
  MSystem::SArray<uint32_t> out;
  MSystem::SArray<int32_t> ring;
};

std::vector<S4DFloatVector> Plane(std::initializer_list<std::pair<float, float>> xy) {
  std::vector<S4DFloatVector> p;
  for (auto [x, y] : xy) p.push_back({x, y, 0, 0});
  return p;
}

// Signed area in the xy plane of the triangles (a, b, c) of the indices.
double TriangleArea(const std::vector<S4DFloatVector>& p, const uint32_t* t) {
  const S4DFloatVector &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
  return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y));
}

double Shoelace(const std::vector<S4DFloatVector>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const S4DFloatVector &a = p[i], &b = p[(i + 1) % p.size()];
    s += double(a.x) * b.y - double(b.x) * a.y;
  }
  return 0.5 * s;
}

TEST_F(PolygonTriangulationTest, TooFewCornersLeaveTheOutputAlone) {
  out.Add(77);
  struct Case {
    const char* name;
    std::vector<S4DFloatVector> points;
  } cases[] = {
      {"no corners", {}},
      {"2 corners", Plane({{0, 0}, {1, 0}})},
      {"3 corners, two the same", Plane({{0, 0}, {1, 0}, {1, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.points), 0u);
    EXPECT_EQ(Indices(), std::vector<uint32_t>{77});
  }
  EXPECT_EQ(TriangulatePolygon(out, ring, nullptr, 5), 0u);
}

TEST_F(PolygonTriangulationTest, RepeatedClosingPointIsMerged) {
  const auto square = Plane({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  EXPECT_EQ(Run(square), 6u);
  const std::vector<uint32_t> got = Indices();
  double area = 0;
  for (size_t i = 0; i < got.size(); i += 3) {
    EXPECT_NE(got[i] == 0 || got[i + 1] == 0 || got[i + 2] == 0, true) << "corner 0 merged into corner 4";
    area += TriangleArea(square, &got[i]);
  }
  EXPECT_NEAR(area, 1.0, 1e-6);
}

TEST_F(PolygonTriangulationTest, ResultCountsWhatTheOutputHeld) {
  for (uint32_t k = 0; k < 5; ++k) out.Add(1000 + k);
  EXPECT_EQ(Run(Plane({{0, 0}, {1, 0}, {0, 1}})), 8u);
  const std::vector<uint32_t> got = Indices();
  EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 5), (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1004}));
  // The one triangle keeps the corners' counter-clockwise winding.
  EXPECT_GT(TriangleArea(Plane({{0, 0}, {1, 0}, {0, 1}}), &got[5]), 0);
}

TEST_F(PolygonTriangulationTest, ConvexPentagonStartsAtTheCornerFarthestFromTheCentroid) {
  // Corner 3 sticks out.
  const auto pentagon = Plane({{0, 0}, {2, 0}, {2.5f, 1.5f}, {1, 4}, {-0.5f, 1.5f}});
  EXPECT_EQ(Run(pentagon), 9u);
  const std::vector<uint32_t> got = Indices();
  EXPECT_EQ(got[0], 3u);
  EXPECT_EQ(got[1], 4u);  // (ear, next, previous)
  EXPECT_EQ(got[2], 2u);
  double area = 0;
  for (size_t i = 0; i < got.size(); i += 3) {
    const double a = TriangleArea(pentagon, &got[i]);
    EXPECT_GT(a, 0) << "triangle " << i / 3 << " keeps the counter-clockwise winding";
    area += a;
  }
  EXPECT_NEAR(area, Shoelace(pentagon), 1e-5);
}

TEST_F(PolygonTriangulationTest, LShapedHexagonLeavesTheNotchOpen) {
  // Both windings; the notch is the square (1, 1)-(2, 2).
  const auto ccw = Plane({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  auto cw = ccw;
  std::reverse(cw.begin(), cw.end());
  for (const std::vector<S4DFloatVector>* poly : {&ccw, static_cast<const std::vector<S4DFloatVector>*>(&cw)}) {
    out.Clear();
    EXPECT_EQ(Run(*poly), 12u);
    const std::vector<uint32_t> got = Indices();
    const double sign = Shoelace(*poly) > 0 ? 1 : -1;
    double area = 0;
    for (size_t i = 0; i < got.size(); i += 3) {
      const double a = TriangleArea(*poly, &got[i]);
      EXPECT_GT(a * sign, 0);
      area += a;
      // No triangle reaches into the notch: its centroid lies outside it.
      const float cx = ((*poly)[got[i]].x + (*poly)[got[i + 1]].x + (*poly)[got[i + 2]].x) / 3;
      const float cy = ((*poly)[got[i]].y + (*poly)[got[i + 1]].y + (*poly)[got[i + 2]].y) / 3;
      EXPECT_FALSE(cx > 1 && cy > 1) << "triangle " << i / 3;
    }
    EXPECT_NEAR(area, 3 * sign, 1e-5);
  }
}

TEST_F(PolygonTriangulationTest, CornerInsideOrOnTheEdgeOfAnEarBlocksIt) {
  // A crown: the ear at corner 0 (0, 0) has the edge (-1, 1)-(1, 1), on
  // which corner 3 sits at the blocking height.
  struct Case {
    const char* name;
    float y;
    bool blocked;
  } cases[] = {
      {"on the edge", 1, true},
      {"within the tolerance above it", 1.004f, true},
      {"strictly inside", 0.9f, true},
      {"clear above", 1.5f, false},
  };
  const float tolerance = 0.005f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crown = Plane({{0, 0}, {1, 1}, {1, 3}, {0, c.y}, {-1, 3}, {-1, 1}});
    const int32_t ring6[12] = {5, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 0};
    EXPECT_EQ(HasPointInEar(0, ring6, {0, 0, -1}, crown.data(), tolerance), c.blocked);
    // A corner near an end of the edge does not block.
  }
  const auto corner = Plane({{0, 0}, {1, 1}, {1, 3}, {-0.998f, 1.001f}, {-1, 3}, {-1, 1}});
  const int32_t ring6[12] = {5, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 0};
  EXPECT_FALSE(HasPointInEar(0, ring6, {0, 0, -1}, corner.data(), tolerance));
}

TEST_F(PolygonTriangulationTest, FindEarSkipsReflexAndBlockedCornersAndFallsBack) {
  const auto crown = Plane({{0, 0}, {1, 1}, {1, 3}, {0, 1}, {-1, 3}, {-1, 1}});
  const int32_t ring6[12] = {5, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 0};
  const S3DFloatVector n{0, 0, -1};  // counter-clockwise corners point to -z
  EXPECT_FALSE(IsConvexCorner(ring6, 3, n, crown.data()));
  EXPECT_TRUE(IsConvexCorner(ring6, 2, n, crown.data()));
  // From corner 0 with neighbours 5 and 1, corners 2, 3, 4 are tried: 2 is
  // an ear (nothing in (1, 1), (1, 3), (0, 1)).
  EXPECT_EQ(FindEar(0, 5, 1, ring6, n, crown.data(), 0.005f), 2);
  // A triangle has nothing to try: the fallback comes back.
  const int32_t ring3[6] = {2, 1, 0, 2, 1, 0};
  EXPECT_EQ(FindEar(0, 2, 1, ring3, n, crown.data(), 0.005f), 0);
}

TEST_F(PolygonTriangulationTest, MoreReflexThanConvexCornersKeepsTheWinding) {
  // A thick arc: 4 corners on the outer side, 24 reflex ones along the
  // inner side. The unit corner normals sum to the wrong side here.
  std::vector<S4DFloatVector> arc;
  for (int i = 0; i <= 3; ++i) {
    const double a = M_PI * i / 3;
    arc.push_back({float(3 * std::cos(a)), float(3 * std::sin(a)), 0, 0});
  }
  for (int i = 23; i >= 0; --i) {
    const double a = M_PI * (i + 0.5) / 24;
    arc.push_back({float(2 * std::cos(a)), float(2 * std::sin(a)), 0, 0});
  }
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
    auto poly = arc;
    if (reversed) std::reverse(poly.begin(), poly.end());
    out.Clear();
    EXPECT_EQ(Run(poly), 3u * (poly.size() - 2));
    const double want = Shoelace(poly);
    double area = 0;
    for (uint32_t i = 0; i < out.GetLength(); i += 3) {
      const double a = TriangleArea(poly, out.GetData() + i);
      EXPECT_GE(a * want, 0) << "triangle " << i / 3;
      area += a;
    }
    EXPECT_NEAR(area, want, 1e-4 * std::fabs(want));
  }
}

TEST_F(PolygonTriangulationTest, RandomSimplePolygonsKeepTheirAreaAndWinding) {
  std::mt19937 rng(175);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 1000; ++round) {
    // A polygon star-shaped about the origin (simple: no gap between two
    // angles reaches half a turn), in either winding, turned into a random
    // plane in space.
    const int n = 3 + static_cast<int>(unit(rng) * 30);
    std::vector<double> angles(n);
    for (int i = 0; i < n; ++i) angles[i] = (i + 0.5 * unit(rng)) * 2 * M_PI / n;
    const bool clockwise = unit(rng) < 0.5;
    if (clockwise) std::reverse(angles.begin(), angles.end());
    std::vector<std::pair<double, double>> flat(n);
    for (int i = 0; i < n; ++i) {
      const double r = 0.2 + 0.8 * unit(rng);
      flat[i] = {r * std::cos(angles[i]), r * std::sin(angles[i])};
    }
    const double yaw = unit(rng) * 2 * M_PI, pitch = unit(rng) * M_PI;
    const double u[3] = {std::cos(yaw), std::sin(yaw), 0};
    const double v[3] = {-std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), std::sin(pitch)};
    const double offset[3] = {unit(rng) * 10, unit(rng) * 10, unit(rng) * 10};
    std::vector<S4DFloatVector> p(n);
    std::vector<S4DFloatVector> inPlane(n);
    for (int i = 0; i < n; ++i) {
      const auto [a, b] = flat[i];
      p[i] = {float(offset[0] + a * u[0] + b * v[0]), float(offset[1] + a * u[1] + b * v[1]),
              float(offset[2] + a * u[2] + b * v[2]), 0};
    }
    // The plane coordinates of the points as stored.
    for (int i = 0; i < n; ++i) {
      const double d[3] = {p[i].x - offset[0], p[i].y - offset[1], p[i].z - offset[2]};
      inPlane[i] = {float(d[0] * u[0] + d[1] * u[1] + d[2] * u[2]), float(d[0] * v[0] + d[1] * v[1] + d[2] * v[2]),
                    0, 0};
    }
    out.Clear();
    const uint32_t length = Run(p);
    ASSERT_LE(length, 3u * (n - 2)) << "round " << round;
    ASSERT_EQ(length % 3, 0u);
    const double want = Shoelace(inPlane);
    double area = 0;
    for (uint32_t i = 0; i < length; i += 3) {
      const double a = TriangleArea(inPlane, out.GetData() + i);
      EXPECT_GE(a * want, 0) << "round " << round << " triangle " << i / 3;
      area += a;
    }
    ASSERT_NEAR(area, want, 1e-4 * std::fabs(want)) << "round " << round << ", " << n << " corners";
  }
}

}  // namespace
