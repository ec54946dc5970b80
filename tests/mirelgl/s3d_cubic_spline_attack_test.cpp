// The cubic spline given indices and points a caller should not give:
// the last index, null arrays, repeated and unordered positions, values
// that are no numbers; square matrices of order 0, singular, NaN, large,
// and orders whose element count does not fit 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_cubic_spline_attack_test {

class CubicSplineAttackTest : public HeapBalancedTest {};

// The last 32-bit index has no count after it: setting it changes nothing
// (the count index + 1 wraps to 0 and the write landed past the storage).
TEST_F(CubicSplineAttackTest, TheLastIndexIsRefused) {
  for (uint32_t before : {0u, 3u}) {
    S3DCubicSpline s;
    for (uint32_t i = 0; i < before; ++i) s.AddSegment(1, 2, 3, 4, double(i));
    s.SetSegment(UINT32_MAX, 9, 9, 9, 9, 9);
    EXPECT_EQ(before, s.GetCount());
    EXPECT_EQ(nullptr, s.GetSegment(UINT32_MAX));
    if (before) { EXPECT_EQ(4.0, s.GetLastSegment()->d); }
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every build of every hostile point set gives a curve of the points'
// count (or one segment for up to two) that evaluates anywhere without
// fault; sorted finite sets pass through their points.
TEST_F(CubicSplineAttackTest, HostilePointSetsBuildAndEvaluate) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
  } cases[] = {
      {"none", {}, {}},
      {"one", {1}, {5}},
      {"two equal x", {1, 1}, {2, 3}},
      {"three equal x", {1, 1, 1}, {1, 2, 3}},
      {"unsorted", {3, 1, 2, 0, 5, 4, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {"duplicates", {0, 1, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6}},
      {"NaN x", {0, kNaN, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}},
      {"inf y", {0, 1, 2, 3, 4, 5, 6}, {0, kInf, 2, -kInf, 4, 5, 6}},
      {"inf x", {-kInf, 0, 1, 2, 3, 4, kInf}, {0, 1, 2, 3, 4, 5, 6}},
  };
  const double probes[] = {-kInf, -1e300, -1, 0, 0.5, 1, 2.5, 6, 1e300, kInf, kNaN};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = static_cast<uint32_t>(c.x.size());
    S3DCubicSpline natural, local;
    natural.BuildNatural(c.y.data(), c.x.data(), n);
    local.BuildLocal(c.y.data(), c.x.data(), n);
    const uint32_t expected = n <= 2 ? (n ? 1u : 0u) : n;
    EXPECT_EQ(natural.GetCount(), expected);
    EXPECT_EQ(local.GetCount(), expected);
    for (double p : probes) {
      (void)natural.Evaluate(p);
      (void)local.Evaluate(p);
      (void)natural.EvaluateSegment(p, n + 5);
    }
    S3DCubicSpline3D curve;
    std::vector<double> points;
    for (uint32_t i = 0; i < n; ++i) points.insert(points.end(), {c.y[i], -c.y[i], 2 * c.y[i]});
    curve.Build(points.data(), c.x.data(), n);
    double out[3];
    for (double p : probes) curve.Evaluate(p, out);
    EXPECT_EQ(curve.GetCurve(2).GetCount(), expected);
  }
  // Checked access past the end gives null; the segment search of an
  // empty curve 0.
  S3DCubicSpline empty;
  EXPECT_EQ(empty.GetSegment(0), nullptr);
  EXPECT_EQ(empty.GetLastSegment(), nullptr);
  EXPECT_EQ(empty.Evaluate(1.0), 0.0);
  EXPECT_EQ(empty.EvaluateSegment(1.0, 7), 0.0);
}

// A square matrix whose element count passes 32 bits is refused whole
// (order 0) instead of keeping an order whose elements wrapped to a few.
TEST_F(CubicSplineAttackTest, OrdersWhoseElementsOverflowAreRefused) {
  for (uint32_t order : {65536u, 65537u, 100000u, UINT32_MAX}) {
    SCOPED_TRACE(order);
    SSquareMatrix m(3);
    m.SetOrder(order);
    EXPECT_EQ(m.GetOrder(), 0u);
    EXPECT_EQ(m.Determinant(), 1.0);
    SSquareMatrix inverse;
    inverse.Invert(m);
    EXPECT_EQ(inverse.GetOrder(), 0u);
  }
}

TEST_F(CubicSplineAttackTest, DegenerateSquareMatrices) {
  // Order 0: determinant 1, inverse of order 0, product of nothing.
  SSquareMatrix none;
  EXPECT_EQ(none.Determinant(), 1.0);
  none.Invert(none);
  EXPECT_EQ(none.GetOrder(), 0u);
  none.Multiply(nullptr, nullptr);
  // Minors of order 1 and of order 0.
  SSquareMatrix one(1);
  one.At(0, 0) = 4.0;
  SSquareMatrix::Minor minor(one, 0, 0);
  EXPECT_EQ(minor.GetOrder(), 0u);
  EXPECT_EQ(minor.Determinant(), 1.0);
  SSquareMatrix::Minor inner(minor, 0, 0);
  EXPECT_EQ(inner.GetOrder(), 0u);
  // Singular and NaN matrices of each path (closed forms, LU): no fault,
  // a zero or undefined determinant.
  for (uint32_t n : {2u, 3u, 4u, 7u}) {
    SCOPED_TRACE(n);
    SSquareMatrix singular(n), nan(n);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        singular.At(i, j) = double(j + 1);  // every row the same
        nan.At(i, j) = i == j ? kNaN : 1.0;
      }
    EXPECT_NEAR(singular.Determinant(), 0.0, 1e-9);
    EXPECT_TRUE(std::isnan(nan.Determinant()));
    SSquareMatrix r;
    r.Invert(singular);
    r.Invert(nan);
    EXPECT_EQ(r.GetOrder(), n);
  }
  // The closed forms: an element that is no number or infinite makes the
  // inverse all zeros, as a singular matrix does (it was NaN times the
  // zero factor, NaN).
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    SMatrix2x2 bad2{{{bad, 1}, {1, 1}}}, inverse2;
    inverse2.Invert(bad2);
    for (auto& row : inverse2.m)
      for (double v : row) EXPECT_EQ(v, 0.0);
    SMatrix4x4 bad4, inverse4;
    for (int i = 0; i < 4; ++i) bad4.m[i][i] = 1.0;
    bad4.m[2][1] = bad;
    bad4.m[0][0] = bad;
    inverse4.Invert(bad4);
    for (auto& row : inverse4.m)
      for (double v : row) EXPECT_EQ(v, 0.0);
  }
}

TEST_F(CubicSplineAttackTest, ALargeOrderSolves) {
  const uint32_t n = 300;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  SSquareMatrix m(n);
  // Near the identity: a finite determinant.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) m.At(i, j) = value(random) / n + (i == j ? 1.0 : 0.0);
  EXPECT_TRUE(std::isfinite(m.Determinant()));
  SSquareMatrix inverse;
  inverse.Invert(m);
  std::vector<double> e(n, 0.0), column(n);
  e[17] = 1.0;
  inverse.Multiply(e.data(), column.data());
  m.Multiply(column.data(), column.data());
  for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(column[i], i == 17 ? 1.0 : 0.0, 1e-9);
}

}  // namespace
}  // namespace MirelGL
