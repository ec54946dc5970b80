// Bezier path helpers of the sequencers, checked against a reference that
// evaluates a segment by repeated linear interpolation (de Casteljau's
// construction, written independently of the helpers' formulas).
#include <gtest/gtest.h>

#include <random>

#include "common/mirelglx/render/s3d_bezier_path.h"
#include "common/mirelglx/sprite/mgl_bezier.h"
#include "tests/mirelglx/render/scene_test_support.h"

namespace s3d_bezier_path_test {

using namespace MirelGL;
using scene_test::ExpectNear;

// Compares the path helpers with points computed another way, or with coordinates worked out by
// hand. A path of n segments holds 3n + 1 points, neighbours sharing an end point. ReferencePath
// picks the segment for t, rescales t to it and passes its four points to Reference, which shrinks
// them with Lerp; the split tests measure the halves against these two. The random curves come
// from fixed seeds, so a given build draws the same ones on each run.
S3DVector Lerp(const S3DVector& a, const S3DVector& b, double u) {
  return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
}

// The point at u of the cubic segment starting at p[0].
S3DVector Reference(const S3DVector* p, double u) {
  // Works on a copy because the loop overwrites the points; p must have four readable entries.
  S3DVector q[4] = {p[0], p[1], p[2], p[3]};
  // Each pass leaves one point fewer. Going upwards in k lets it run in place: q[k + 1] still
  // holds its value from the previous pass when q[k] is replaced. For x values 0, 1, 3, 4 at u =
  // 0.5 the passes give 0.5, 2, 3.5, then 1.25, 2.75, then 2.
  for (int level = 3; level > 0; --level)
    for (int k = 0; k < level; ++k) q[k] = Lerp(q[k], q[k + 1], u);
  return q[0];
}

// The point of the whole path at t by the segment rule: equal parts, a
// boundary belongs to the earlier segment.
S3DVector ReferencePath(const S3DBezierPath& path, double t) {
  // Needs at least four points: one to three give n = 0 and a division by zero below, and an empty
  // path wraps the unsigned subtraction. Points past the last whole segment are ignored, so 12
  // points still make 3 segments.
  const uint32_t n = (path.GetLength() - 1) / 3;
  uint32_t i = 0;
  while (i + 1 < n && t > double(i + 1) / n) ++i;
  // With n = 3 and t = 0.5 the search stops at i = 1, the segment begins at point 3 and u is (0.5
  // - 1/3) * 3 = 0.5.
  return Reference(path.GetData() + 3 * i, (t - double(i) / n) * n);
}

S3DBezierPath MakePath(std::initializer_list<S3DVector> points) {
  S3DBezierPath path;
  for (const S3DVector& p : points) path.Add(p);
  return path;
}

S3DBezierPath RandomPath(std::mt19937& random, uint32_t segments) {
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  S3DBezierPath path;
  for (uint32_t k = 0; k < 3 * segments + 1; ++k) path.Add({value(random), value(random), value(random)});
  return path;
}

TEST(BezierSegmentSearch, EqualPartsAndBoundariesGoToTheEarlierSegment) {
  struct Case {
    // A number of points, not of segments: 4, 7, 10 and 13 make 1, 2, 3 and 4 segments, and the
    // surplus in 11 and 12 adds none.
    uint32_t count;
    // t = 0.875 over 4 segments is 3.5 segment lengths, so segment 3 and u = 0.5. A t outside 0..1
    // is not clamped: it stays in the first or last segment and u leaves the range, as in -0.25 *
    // 3 = -0.75.
    double t, segment, u;
  } const cases[] = {
      {4, 0.5, 0, 0.5},       {4, 1.0, 0, 1.0},      {4, 1.5, 0, 1.5},        {7, 0.5, 0, 1.0},
      {7, 0.75, 1, 0.5},      {10, 1.0 / 3, 0, 1.0}, {10, 0.5, 1, 0.5},       {10, 1.0, 2, 1.0},
      {10, -0.25, 0, -0.75},  {11, 0.5, 1, 0.5},     {13, 0.875, 3, 0.5},     {12, 2.0 / 3, 1, 1.0},
  };
  for (const Case& c : cases) {
    // No case expects -9, so a search that failed to write its output would show.
    double u = -9;
    EXPECT_EQ(mglFindBezierSegment(c.count, c.t, &u), c.segment) << c.count << " " << c.t;
    EXPECT_NEAR(u, c.u, 1e-12) << c.count << " " << c.t;
  }
  // The double curve's evaluation follows the same rule.
  MSystem::SArray<double> curve;
  for (double v : {0.0, 1.0, 2.0, 3.0, 10.0, 20.0, 30.0}) curve.Add(v);
  double u;
  // Seven values make two segments that meet at 3.0. Evaluating at 0.5 gives 3.0 from either side,
  // so this check is the one that tells which segment was chosen.
  EXPECT_EQ(mglFindBezierSegment(curve, 0.5, &u), 0u);
  EXPECT_DOUBLE_EQ(mglEvaluateBezier(curve, 0.5), 3.0);
}

TEST(BezierPathSplit, OneSegmentSplitsAtItsMidpointAndBothHalvesFollowTheCurve) {
  const S3DBezierPath src = MakePath({{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2}});
  S3DBezierPath left, right;
  SplitBezierPath(src, 0.5, left, right);
  ASSERT_EQ(left.GetLength(), 4u);
  ASSERT_EQ(right.GetLength(), 4u);
  // For these points the middle is (2, 1.5, 0.625); both halves store it, as the last point of one
  // and the first of the other.
  const S3DVector middle = Reference(src.GetData(), 0.5);
  ExpectNear(left.GetData()[3], middle);
  ExpectNear(right.GetData()[0], middle);
  ExpectNear(left.GetData()[0], src.GetData()[0]);
  ExpectNear(right.GetData()[3], src.GetData()[3]);
  for (double s = 0.0; s <= 1.0; s += 0.125) {
    ExpectNear(Reference(left.GetData(), s), Reference(src.GetData(), s * 0.5));
    ExpectNear(Reference(right.GetData(), s), Reference(src.GetData(), 0.5 + s * 0.5));
  }
}

TEST(BezierPathSplit, ThreeSegmentsSplitInTheFoundSegment) {
  std::mt19937 random(7);
  const S3DBezierPath src = RandomPath(random, 3);
  struct Case {
    double t;
    // A split in segment i of n gives 3i + 4 points on the left and 3(n - i) + 1 on the right. t =
    // 0.5 falls in segment 1 of 3, hence 7 and 7; 0.9 falls in segment 2, hence 10 and 4.
    uint32_t leftLength, rightLength;
  } const cases[] = {{0.5, 7, 7}, {1.0 / 3, 4, 10}, {0.9, 10, 4}};
  for (const Case& c : cases) {
    S3DBezierPath left, right;
    SplitBezierPath(src, c.t, left, right);
    ASSERT_EQ(left.GetLength(), c.leftLength) << c.t;
    ASSERT_EQ(right.GetLength(), c.rightLength) << c.t;
    const S3DVector at = ReferencePath(src, c.t);
    ExpectNear(left.GetData()[left.GetLength() - 1], at, 1e-9);
    ExpectNear(right.GetData()[0], at, 1e-9);
  }
  // At 1/3 the first segment is split at u = 1: its end is the boundary,
  // the left handles are the segment's own and the right part starts with
  // a zero-length piece.
  S3DBezierPath left, right;
  SplitBezierPath(src, 1.0 / 3, left, right);
  for (int k = 0; k < 4; ++k) ExpectNear(left.GetData()[k], src.GetData()[k], 1e-9);
  for (int k = 0; k < 3; ++k) ExpectNear(right.GetData()[k], src.GetData()[3], 1e-9);
  // The indices agree because the right part has as many points as the source: the collapsed piece
  // fills 0 to 2 and the source's points 3 to 9 keep their places.
  for (uint32_t k = 3; k < right.GetLength(); ++k) ExpectNear(right.GetData()[k], src.GetData()[k]);
}

TEST(BezierPathSplit, RandomCurvesMatchTheReference) {
  std::mt19937 random(2026);
  std::uniform_real_distribution<double> parameter(0.0, 1.0);
  for (int round = 0; round < 200; ++round) {
    const uint32_t segments = 1 + round % 5;
    const S3DBezierPath src = RandomPath(random, segments);
    const double t = parameter(random);
    S3DBezierPath left, right;
    SplitBezierPath(src, t, left, right);
    ASSERT_GE(left.GetLength(), 4u);
    ASSERT_GE(right.GetLength(), 4u);
    // The split point lies on the path; the two halves together retrace
    // the split segment.
    const S3DVector at = ReferencePath(src, t);
    ExpectNear(left.GetData()[left.GetLength() - 1], at, 1e-9);
    ExpectNear(right.GetData()[0], at, 1e-9);
    double u;
    const uint32_t i = mglFindBezierSegment(src.GetLength(), t, &u);
    // Whole segments before the split are copied to the left part, so the cut piece starts at 3 *
    // i there but at 0 in the right part. With u = 0.25 the left piece covers 0..0.25 of the
    // segment and the right one 0.25..1.
    const S3DVector* segment = src.GetData() + 3 * i;
    for (double s = 0.0; s <= 1.0; s += 0.25) {
      ExpectNear(Reference(left.GetData() + 3 * i, s), Reference(segment, s * u), 1e-9);
      ExpectNear(Reference(right.GetData(), s), Reference(segment, u + s * (1.0 - u)), 1e-9);
    }
    // EvaluateBezierSegment does no segment search: it takes t as the parameter of the first four
    // points, however long the path is.
    ExpectNear(EvaluateBezierSegment(src, t), Reference(src.GetData(), t), 1e-9);
  }
}

TEST(BezierPathSplit, ShortPathsChangeNothing) {
  const S3DBezierPath src = MakePath({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // The left path starts with a point of its own, so a split that cleared its outputs before
  // checking the length would be noticed.
  S3DBezierPath left = MakePath({{9, 9, 9}}), right;
  SplitBezierPath(src, 0.5, left, right);
  EXPECT_EQ(left.GetLength(), 1u);
  EXPECT_EQ(right.GetLength(), 0u);
  ExpectNear(EvaluateBezierSegment(src, 0.5), S3DVector{0, 0, 0});
  ExpectNear(EvaluateBezierSegment(S3DBezierPath(), 0.5), S3DVector{0, 0, 0});
}

TEST(BezierPathBuild, HandlesFollowTheChordFactorsAndWeights) {
  const S3DVector p0{0, 0, 0}, p1{4, 4, 0}, p2{8, 0, 4};
  S3DBezierPath path;
  BuildBezierPath(path, p0, p1, p2, 0, 0, 0, 0);
  ASSERT_EQ(path.GetLength(), 7u);
  // Zero factors: every handle sits on its own end point.
  const S3DVector straight[7] = {p0, p0, p1, p1, p1, p2, p2};
  for (int k = 0; k < 7; ++k) ExpectNear(path.GetData()[k], straight[k]);

  BuildBezierPath(path, p0, p1, p2, 1.5, 1.0, 2.0, 0.75);
  const S3DVector c = p2 - p0;  // (8, 0, 4)
  // Handle 2 lies a quarter of the chord before p1 and handle 4 half a chord after it. All three
  // are on one line parallel to the chord, so the curve passes p1 without a corner.
  ExpectNear(path.GetData()[2], S3DVector{4 - 2, 4, -1});
  ExpectNear(path.GetData()[4], S3DVector{4 + 4, 4, 2});
  // p0 + (p1 - c/2 - p0) * 1.0, p2 + (p1 + c - p2) * 0.5
  ExpectNear(path.GetData()[1], S3DVector{0, 4, -2});
  // p1 + c - p2 is (4, 4, 0), so this handle is (10, 2, 4).
  ExpectNear(path.GetData()[5], p2 + (p1 + c - p2) * 0.5);
  ExpectNear(path.GetData()[3], p1);

  // The points may come from the path itself.
  BuildBezierPath(path, path.GetData()[6], path.GetData()[3], path.GetData()[0], 0, 0, 0, 0);
  // The ends have changed places. A build that wrote point 0 before it had read its last argument
  // would put p2 at both ends.
  ExpectNear(path.GetData()[0], p2);
  ExpectNear(path.GetData()[6], p0);
}

TEST(BezierPathAppend, ExtendsAlongTheLastHandleAndNeedsTwoPoints) {
  S3DBezierPath path = MakePath({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}});
  AppendBezierPoint(path, {6, 4, 0}, 2.0, 1.5);
  ASSERT_EQ(path.GetLength(), 7u);
  // d = (1, 0, 0): L + 2d, then p + (L + 1.5 d - p) * 1.0 = L + 1.5 d.
  ExpectNear(path.GetData()[4], S3DVector{5, 1, 0});
  ExpectNear(path.GetData()[5], S3DVector{4.5, 1, 0});
  ExpectNear(path.GetData()[6], S3DVector{6, 4, 0});

  // With fewer than two points there is no last handle to take a direction from, so nothing is
  // appended.
  for (uint32_t length : {0u, 1u}) {
    S3DBezierPath shortPath;
    for (uint32_t k = 0; k < length; ++k) shortPath.Add({1, 2, 3});
    AppendBezierPoint(shortPath, {6, 4, 0}, 1.0, 1.0);
    EXPECT_EQ(shortPath.GetLength(), length);
  }
}

TEST(BezierPathArrays, InsertsClampTheIndexAndZeroTheNewValues) {
  S3DBezierPath path = MakePath({{1, 1, 1}, {2, 2, 2}});
  InsertBezierPoint(path, 1, {5, 5, 5});
  // Index 99 is past the end of the three points, so the new point goes last.
  InsertBezierPoint(path, 99, {7, 7, 7});
  ASSERT_EQ(path.GetLength(), 4u);
  const double xs[4] = {1, 5, 2, 7};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(path.GetData()[k].x, xs[k]);

  MSystem::SArray<double> values;
  values.Add(1.0);
  values.Add(2.0);
  InsertZeroValues(values, 1, 3);
  InsertZeroValues(values, 50, 1);
  const double expected[6] = {1, 0, 0, 0, 2, 0};
  ASSERT_EQ(values.GetLength(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(values.GetData()[k], expected[k]);
}


// A path split in place into either half gives what a split of a copy gives.
TEST(BezierPathSplit, SplittingInPlaceEqualsSplittingACopy) {
  S3DBezierPath path;
  for (int k = 0; k < 10; ++k) path.Add(S3DVector{double(k), double(k * k), double(-k)});
  for (double t : {0.2, 0.5, 0.9}) {
    S3DBezierPath left, right;
    SplitBezierPath(path, t, left, right);
    for (bool intoLeft : {true, false}) {
      // The in-place split works on a copy, which keeps the source path unchanged for the next
      // round.
      S3DBezierPath same = path, other;
      if (intoLeft)
        SplitBezierPath(same, t, same, other);
      else
        SplitBezierPath(same, t, other, same);
      const S3DBezierPath& l = intoLeft ? same : other;
      const S3DBezierPath& r = intoLeft ? other : same;
      ASSERT_EQ(l.GetLength(), left.GetLength()) << t;
      ASSERT_EQ(r.GetLength(), right.GetLength()) << t;
      // A tolerance of 0.0 asks for equal values: working in place may not change the arithmetic,
      // only where the result is stored.
      for (uint32_t k = 0; k < l.GetLength(); ++k) ExpectNear(l.GetData()[k], left.GetData()[k], 0.0);
      for (uint32_t k = 0; k < r.GetLength(); ++k) ExpectNear(r.GetData()[k], right.GetData()[k], 0.0);
    }
  }
}

}  // namespace
