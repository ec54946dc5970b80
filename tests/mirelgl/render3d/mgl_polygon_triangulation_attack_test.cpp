// Hostile polygons for ear clipping: too many corners, shapes whose clipping
// would run for minutes, and degenerate, crossing and NaN corners.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/mirelgl/render3d/mgl_polygon_triangulation.h"
#include "support/heap_balance.h"

namespace mgl_polygon_triangulation_attack_test {

using namespace MirelGL;

// A comb: every tooth's ear test walks the whole ring, so the work grows
// with the square of the corner count.
std::vector<S4DFloatVector> Comb(uint32_t teeth) {
  // Two corners for each tooth and three to close the base give 2 * teeth + 3 corners, so
  // Comb(500) has 1003.
  std::vector<S4DFloatVector> p;
  for (uint32_t i = 0; i < teeth; ++i) {
    p.push_back({float(i), 0, 0, 0});
    p.push_back({float(i) + 0.5f, 10, 0, 0});
  }
  p.push_back({float(teeth), 0, 0, 0});
  p.push_back({float(teeth), -1, 0, 0});
  p.push_back({0, -1, 0, 0});
  return p;
}

// TriangulatePolygon appends to out and returns the length out then has, or 0 when it refuses the
// polygon. Tests that look at one polygon alone therefore empty out first.
class PolygonTriangulationAttackTest : public HeapBalancedTest {
 protected:
  uint32_t Run(const std::vector<S4DFloatVector>& p) {
    return TriangulatePolygon(out, ring, p.data(), static_cast<uint32_t>(p.size()));
  }
  MSystem::SArray<uint32_t> out;
  MSystem::SArray<int32_t> ring;
};

TEST_F(PolygonTriangulationAttackTest, OversizedOrTooCostlyPolygonsAreRefusedWhole) {
  struct Case {
    const char* name;
    std::vector<S4DFloatVector> points;
  } cases[] = {
      {"more corners than the limit", Comb(kMaxPolygonCorners / 2)},
      {"a comb whose clipping runs past the work budget", Comb(5000)},
  };
  // Half the limit in teeth already yields more corners than the limit, because of the three that
  // close the base.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.SetLength(0);
    // The marker shows that a refusal leaves earlier output as it was, with no partial triangles
    // behind it. The result is 0 even though out still holds one index.
    out.Add(77);
    EXPECT_EQ(Run(c.points), 0u);
    ASSERT_EQ(out.GetLength(), 1u);
    EXPECT_EQ(out[0], 77u);
  }
  // A smaller comb of the same shape is still cut whole.
  out.SetLength(0);
  const auto comb = Comb(500);
  // A simple polygon of n corners is cut into n - 2 triangles: 1003 corners give 1001 triangles
  // and 3003 indices.
  EXPECT_EQ(Run(comb), 3 * (comb.size() - 2));
}

// These shapes have no single right answer, so the test asks only that the call returns, with
// whole triangles, no more of them than a simple polygon would give, and indices that name
// existing corners.
TEST_F(PolygonTriangulationAttackTest, DegenerateCornersEndWithIndicesInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<S4DFloatVector> points;
  } cases[] = {
      {"bow tie", {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}},
      {"collinear run", {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {3, 1, 0, 0}, {0, 1, 0, 0}}},
      {"all on a line", {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}},
      {"duplicates apart", {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}},
      {"one NaN corner", {{0, 0, 0, 0}, {1, 0, 0, 0}, {nan, 1, 0, 0}, {0, 1, 0, 0}, {-1, 0.5f, 0, 0}}},
      {"all NaN", {{nan, nan, nan, 0}, {nan, nan, nan, 0}, {nan, nan, nan, 0}, {nan, nan, nan, 0}}},
      {"infinite corner", {{0, 0, 0, 0}, {inf, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}}},
      {"every corner at one place", std::vector<S4DFloatVector>(50, S4DFloatVector{2, 2, 2, 0})},
      {"star crossing itself", {{0, 3, 0, 0}, {2, -3, 0, 0}, {-3, 1, 0, 0}, {3, 1, 0, 0}, {-2, -3, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.SetLength(0);
    const uint32_t got = Run(c.points);
    EXPECT_EQ(got % 3, 0u);
    // An upper bound, since merged corners leave fewer triangles: the bow tie may give at most 6
    // indices. Each case has at least 4 corners, so the unsigned subtraction can't wrap.
    EXPECT_LE(got, 3 * (c.points.size() - 2));
    for (uint32_t i = 0; i < out.GetLength(); ++i) EXPECT_LT(out[i], c.points.size());
  }
}

TEST_F(PolygonTriangulationAttackTest, AppendingManyPolygonsToOneArrayMovesItRarely) {
  // The faces of a mesh, one call each into the same output.
  const std::vector<S4DFloatVector> square = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
  uint32_t moves = 0;
  for (uint32_t face = 1; face <= 5000; ++face) {
    // A changed data pointer means the array was moved. The 5000 faces add 30000 indices, so
    // growing by a fixed small step would move it far more often than the bound allows; growth in
    // proportion to the length stays below it.
    const uint32_t* before = out.GetData();
    // The result is the running length, 18 after the third face, because out is not emptied
    // between calls.
    ASSERT_EQ(Run(square), 6 * face);
    if (out.GetData() != before) ++moves;
  }
  EXPECT_LT(moves, 40u);
}

}  // namespace
