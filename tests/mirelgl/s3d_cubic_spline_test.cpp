// The cubic spline: natural and windowed builds against hand-worked
// segments, a dense solve and GSL's natural spline, evaluation at and
// beyond the points, growth, the curves of two and three components, and
// the 4 x 4 inverse.
#include "common/mirelgl/s3d_cubic_spline.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_cubic_spline_test {

// Builds curves from small worked tables and seeded random points, then reads them back as stored
// coefficients through GetSegment and as values through Evaluate or EvaluateSegment. The builders
// take the values first and the positions second. A segment's value at t is ((a u + b) u + c) u +
// d with u = t - x0, so d is the value at its own point and 2 b the second derivative there. From
// three points on there are as many segments as points, and the last is a constant tail holding
// the final value.
class CubicSplineTest : public HeapBalancedTest {};

// The want list must hold five numbers in the order a, b, c, d, x0. On a null segment the ASSERT
// leaves only this helper, so the calling test goes on to its next check.
void ExpectSegment(const S3DCubicSpline& s, uint32_t i, std::vector<double> want) {
  const S3DCubicSpline::Segment* g = s.GetSegment(i);
  ASSERT_NE(g, nullptr) << i;
  const double got[5] = {g->a, g->b, g->c, g->d, g->x0};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[size_t(k)], 1e-12) << i << " " << k;
}

TEST_F(CubicSplineTest, TwoPointsGiveOneStraightSegmentExtrapolated) {
  S3DCubicSpline s;
  const double x[] = {1.0, 3.0}, y[] = {2.0, 6.0};
  s.BuildNatural(y, x, 2);
  ASSERT_EQ(s.GetCount(), 1u);
  // The slope is (6 - 2) / (3 - 1) = 2, from the value 2 at x0 = 1. At 5 that gives 2 * 4 + 2 =
  // 10, and at 0 it gives 2 * -1 + 2 = 0.
  ExpectSegment(s, 0, {0, 0, 2, 2, 1});
  EXPECT_DOUBLE_EQ(s.Evaluate(5.0), 10.0);
  EXPECT_DOUBLE_EQ(s.Evaluate(0.0), 0.0);
  EXPECT_EQ(s.GetSegment(1), nullptr);
  S3DCubicSpline empty;
  EXPECT_EQ(empty.Evaluate(1.0), 0.0);
  EXPECT_EQ(empty.EvaluateSegment(1.0, 3), 0.0);
  EXPECT_EQ(empty.GetLastSegment(), nullptr);
}

TEST_F(CubicSplineTest, ThreePointsGiveTheWorkedSegmentsAndTail) {
  S3DCubicSpline s;
  const double x[] = {0, 1, 2}, y[] = {0, 1, 0};
  s.BuildNatural(y, x, 3);
  ASSERT_EQ(s.GetCount(), 3u);
  // The end second derivatives are 0 and the middle one, M, solves 2 (1 + 1) M = 6 (-1 - 1), so M
  // = -3. From it a = M / 6 = -0.5 and c = 1 - M / 6 = 1.5 here, and b = M / 2 = -1.5 in the next
  // segment.
  ExpectSegment(s, 0, {-0.5, 0, 1.5, 0, 0});
  ExpectSegment(s, 1, {0.5, -1.5, 0, 1, 1});
  ExpectSegment(s, 2, {0, 0, 0, 0, 2});
  EXPECT_DOUBLE_EQ(s.Evaluate(1.0), 1.0);
  EXPECT_DOUBLE_EQ(s.Evaluate(7.0), 0.0);           // the tail
  EXPECT_DOUBLE_EQ(s.Evaluate(-1.0), -1.5 + 0.5);   // the first segment extrapolated
  EXPECT_DOUBLE_EQ(s.EvaluateSegment(0.5, 9), 0.0);  // past the count: the last d
}

TEST_F(CubicSplineTest, LocalCurvesPassThroughEveryPoint) {
  for (uint32_t n : {4u, 6u, 7u, 12u}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), y(n);
    for (uint32_t i = 0; i < n; ++i) {
      // The steps repeat as 0.85, 0.85, 0.55: increasing but uneven, so code that assumed equal
      // spacing would show.
      x[i] = i * 0.75 + (i % 3) * 0.1;
      y[i] = std::sin(double(i)) * 3.0;
    }
    S3DCubicSpline s;
    s.BuildLocal(y.data(), x.data(), n);
    ASSERT_EQ(s.GetCount(), n);
    // Exact equality is fair here: at its own point a segment has u = 0, which leaves d alone with
    // no rounding. The left neighbour reaches the same point through its whole cubic and needs a
    // tolerance.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(s.Evaluate(x[i]), y[i]) << i;
    // Continuous at the inner points from the left too.
    for (uint32_t i = 1; i + 1 < n; ++i) EXPECT_NEAR(s.EvaluateSegment(x[i], i - 1), y[i], 1e-9) << i;
    EXPECT_EQ(s.Evaluate(x[n - 1] + 5.0), y[n - 1]);
  }
}

TEST_F(CubicSplineTest, SeventhPointWindowsMatchTheirOwnNaturalSplines) {
  const double x[] = {0, 1, 2.5, 3, 4, 6, 7}, y[] = {1, -2, 0.5, 4, 3, -1, 2};
  S3DCubicSpline local, first, last;
  local.BuildLocal(y, x, 7);
  first.BuildNatural(y, x, 6);
  // Dropping the first point shifts the numbering: segment j of this spline starts at point j + 1
  // of the full table.
  last.BuildNatural(y + 1, x + 1, 6);
  // Segments 0 to 2 from the window at 0, 3 to 5 and the tail from the
  // window at 1 (each inner segment from the window two points before it).
  for (uint32_t k = 0; k < 3; ++k) ExpectSegment(local, k, {first.GetSegment(k)->a, first.GetSegment(k)->b,
                                                            first.GetSegment(k)->c, first.GetSegment(k)->d,
                                                            first.GetSegment(k)->x0});
  for (uint32_t k = 3; k < 7; ++k) {
    // Hence k - 1: local segment 3 is compared with this window's segment 2, and the tail, 6, with
    // its tail, 5.
    const auto* w = last.GetSegment(k - 1);
    ExpectSegment(local, k, {w->a, w->b, w->c, w->d, w->x0});
  }
  EXPECT_EQ(local.Evaluate(x[5]), y[5]);
}

TEST_F(CubicSplineTest, NaturalSplineOfManyPointsEqualsADenseSolve) {
  const uint32_t n = 200;
  std::vector<double> x(n), y(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Neighbouring positions differ by at least 1 - 0.6 = 0.4, so they stay strictly increasing
    // and no slope below divides by zero.
    x[i] = i + 0.3 * std::sin(i * 1.7);
    y[i] = std::cos(i * 0.37) * 5.0 + i * 0.01;
  }
  S3DCubicSpline s;
  s.BuildNatural(y.data(), x.data(), n);
  ASSERT_EQ(s.GetCount(), n);
  // Dense Gaussian elimination with partial pivoting.
  const uint32_t k = n - 2;
  // The unknowns are the second derivatives at the n - 2 inner points; the two end ones are zero
  // and have no column. The extra column k holds the right-hand side, so row swaps and
  // eliminations carry it along.
  std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
  for (uint32_t r = 0; r < k; ++r) {
    const uint32_t i = r + 1;
    // Row r belongs to point r + 1. The first and last rows lack one neighbour term, because it
    // would multiply an end derivative that is zero.
    if (r > 0) a[r][r - 1] = x[i] - x[i - 1];
    a[r][r] = 2.0 * (x[i + 1] - x[i - 1]);
    if (r + 1 < k) a[r][r + 1] = x[i + 1] - x[i];
    a[r][k] = 6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]));
  }
  for (uint32_t c = 0; c < k; ++c) {
    uint32_t p = c;
    for (uint32_t r = c + 1; r < k; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    // Rows above the pivot are cleared as well as those below, so the matrix ends up diagonal and
    // each unknown is one division, with no back substitution.
    for (uint32_t r = 0; r < k; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      // The factor is taken before the loop because its first pass, j = c, overwrites a[r][c].
      const double f = a[r][c] / a[c][c];
      for (uint32_t j = c; j <= k; ++j) a[r][j] -= f * a[c][j];
    }
  }
  // Unknown r sits at point r + 1, hence the shifted segment, and b is half the second derivative,
  // hence the factor 2.
  for (uint32_t r = 0; r < k; ++r) EXPECT_NEAR(s.GetSegment(r + 1)->b * 2.0, a[r][k] / a[r][r], 1e-9) << r;
  EXPECT_NEAR(s.GetSegment(0)->b, 0.0, 1e-15);
}

TEST_F(CubicSplineTest, FourByFourInverseAndSingularZeros) {
  SMatrix4x4 a, inv;
  const double v[4][4] = {{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {0.5, 0, 1, 5}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a.m[i][j] = v[i][j];
  inv.Invert(a);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double p = 0.0;
      for (int k = 0; k < 4; ++k) p += a.m[i][k] * inv.m[k][j];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-12);
    }
  SMatrix4x4 singular = a;
  // Row 3 becomes twice row 0, (4, 2, 0, 0), which makes the determinant zero.
  for (int j = 0; j < 4; ++j) singular.m[3][j] = singular.m[0][j] * 2.0;
  // inv still holds the inverse found above, so the zeros show that a singular argument overwrites
  // the old contents.
  inv.Invert(singular);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(inv.m[i][j], 0.0);
  // Repeated positions: a degenerate window gives finite, straight parts.
  const double x[] = {0, 1, 1, 2, 3, 4, 5}, y[] = {0, 1, 2, 3, 4, 5, 6};
  S3DCubicSpline s;
  s.BuildLocal(y, x, 7);
  // Steps of 0.25 are exact in binary, so the samples land on the repeated position 1 itself as
  // well as before the first point and past the last.
  for (double t = -1.0; t < 6.0; t += 0.25) EXPECT_TRUE(std::isfinite(s.Evaluate(t))) << t;
}

TEST_F(CubicSplineTest, SegmentsGrowZeroFilled) {
  S3DCubicSpline s;
  EXPECT_EQ(s.AddSegment(1, 2, 3, 4, 5), 0u);
  // Setting index 4 in a curve of one segment raises the count to 5; segments 1 to 3 are filled in
  // on the way.
  s.SetSegment(4, 0, 0, 1, 0, 10);
  ASSERT_EQ(s.GetCount(), 5u);
  ExpectSegment(s, 2, {0, 0, 0, 0, 0});
  EXPECT_EQ(s.GetLastSegment()->x0, 10.0);
  s.SetCount(2);
  EXPECT_EQ(s.GetCount(), 2u);
}

TEST_F(CubicSplineTest, GrowthFollowsTheArrayRuleAndReserveIsExact) {
  S3DCubicSpline s;
  s.SetSegment(8, 1, 1, 1, 1, 1);
  EXPECT_EQ(s.GetCount(), 9u);
  EXPECT_EQ(s.GetCapacity(), 16u);
  for (uint32_t i = 0; i < 8; ++i) ExpectSegment(s, i, {0, 0, 0, 0, 0});
  // This one lands at index 9 and makes the count 10, which is why the zero check below starts at
  // 10.
  s.AddSegment(0, 0, 0, 0, 0);
  // 17 is one more than the 16 segments held, so the storage has to grow.
  s.SetCount(17);
  EXPECT_EQ(s.GetCapacity(), 24u);
  for (uint32_t i = 10; i < 17; ++i) ExpectSegment(s, i, {0, 0, 0, 0, 0});
  // Shortening keeps the storage; growing again zero-fills what was cut.
  s.SetCount(2);
  EXPECT_EQ(s.GetCapacity(), 24u);
  // Segment 8 was set to ones at the start, so reading zeros there shows that regrowth clears old
  // contents even when the storage is kept.
  s.SetCount(9);
  ExpectSegment(s, 8, {0, 0, 0, 0, 0});
  // Reserve: exactly the request when larger, nothing when not; then the
  // rule again from there.
  s.Reserve(40);
  EXPECT_EQ(s.GetCapacity(), 40u);
  EXPECT_EQ(s.GetCount(), 9u);
  s.Reserve(10);
  EXPECT_EQ(s.GetCapacity(), 40u);
  // One segment above the reserved 40 gives 64, not 41: the exact size lasts only until the next
  // growth.
  s.SetCount(41);
  EXPECT_EQ(s.GetCapacity(), 64u);
  // The unchecked access is the checked one's segment.
  s.SegmentAt(40).d = 7.0;
  EXPECT_EQ(&s.SegmentAt(40), s.GetSegment(40));
  EXPECT_EQ(s.GetLastSegment()->d, 7.0);
}

TEST_F(CubicSplineTest, CurvesOfTwoAndThreeComponentsAreTheirComponentCurves) {
  // Two points give the single straight segment, five fit in one window of six, and nine need
  // several windows.
  for (uint32_t n : {2u, 5u, 9u}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), p3(size_t{n} * 3), p2(size_t{n} * 2);
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = i * 1.25 - (i % 2) * 0.3;
      // Components are interleaved by point: component k of point i is at i * 3 + k, or i * 2 + k
      // for two components.
      for (uint32_t k = 0; k < 3; ++k) p3[i * 3 + k] = std::sin(i * (k + 1.0)) + k;
      for (uint32_t k = 0; k < 2; ++k) p2[i * 2 + k] = std::cos(i * (k + 0.5));
    }
    S3DCubicSpline3D c3;
    S3DCubicSpline2D c2;
    c3.Build(p3.data(), x.data(), n);
    c2.Build(p2.data(), x.data(), n);
    S3DCubicSpline one3[3], one2[2];
    std::vector<double> v(n);
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t i = 0; i < n; ++i) v[i] = p3[i * 3 + k];
      one3[k].BuildLocal(v.data(), x.data(), n);
    }
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t i = 0; i < n; ++i) v[i] = p2[i * 2 + k];
      one2[k].BuildLocal(v.data(), x.data(), n);
    }
    for (double t = x[0] - 1.0; t < x[n - 1] + 1.0; t += 0.37) {
      double got3[3], got2[2];
      c3.Evaluate(t, got3);
      c2.Evaluate(t, got2);
      for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(got3[k], one3[k].Evaluate(t)) << t;
      for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(got2[k], one2[k].Evaluate(t)) << t;
      // The last index is past the count, so a curve of several components must treat it just as a
      // single curve does.
      for (uint32_t index : {0u, n / 2, n + 3}) {
        c3.EvaluateSegment(t, index, got3);
        c2.EvaluateSegment(t, index, got2);
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(got3[k], one3[k].EvaluateSegment(t, index));
        for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(got2[k], one2[k].EvaluateSegment(t, index));
      }
    }
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(c3.GetCurve(k).GetCount(), one3[k].GetCount());
  }
}

// GSL's natural cubic spline ("cspline") as the oracle of BuildNatural.
TEST_F(CubicSplineTest, NaturalSplinesAgreeWithGslsCspline) {
  // GSL's default handler aborts the program on an error; with it off, gsl_spline_init returns a
  // status that the test can check.
  gsl_error_handler_t* previous = gsl_set_error_handler_off();
  std::mt19937 rng(259);
  std::uniform_int_distribution<uint32_t> size(3, 500);
  std::uniform_real_distribution<double> step(0.05, 1.5), value(-10.0, 10.0), unit(0.0, 1.0);
  std::vector<uint32_t> sizes = {3, 4, 5, 6, 7, 500};
  for (int i = 0; i < 40; ++i) sizes.push_back(size(rng));
  for (uint32_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), y(n);
    double at = value(rng), scale = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = at;
      // Every step is at least 0.05, which keeps the positions strictly increasing, as GSL
      // requires.
      at += step(rng);
      y[i] = value(rng);
      scale = std::max(scale, std::fabs(y[i]));
    }
    S3DCubicSpline s;
    s.BuildNatural(y.data(), x.data(), n);
    gsl_interp_accel* accel = gsl_interp_accel_alloc();
    gsl_spline* peer = gsl_spline_alloc(gsl_interp_cspline, n);
    ASSERT_EQ(gsl_spline_init(peer, x.data(), y.data(), n), GSL_SUCCESS);
    for (int k = 0; k < 1000; ++k) {
      // Samples stay between the first and last point because GSL does not evaluate outside them,
      // while Evaluate extrapolates.
      const double t = x[0] + unit(rng) * (x[n - 1] - x[0]);
      const double want = gsl_spline_eval(peer, t, accel);
      // The tolerance grows with the largest value in the table, or with the expected value where
      // the curve overshoots it: with values near 10 it is about 1e-11.
      ASSERT_NEAR(s.Evaluate(t), want, 1e-12 * std::max(scale, std::fabs(want))) << t;
    }
    gsl_spline_free(peer);
    gsl_interp_accel_free(accel);
  }
  gsl_set_error_handler(previous);
}

}  // namespace
}  // namespace MirelGL
