// Bezier curves of doubles and points, their one-segment builders, and the
// single-precision key paths of form-item animations.
#include "common/mirelglx/sprite/mgl_bezier.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace MirelGL {
namespace mgl_bezier_test {

// The point tests name T at the call, as in Curve<S2DVector>, because a nested brace list such as
// {0, 10} has no type from which T could be deduced.
template <class T>
MSystem::SArray<T> Curve(std::initializer_list<T> values) {
  MSystem::SArray<T> a;
  for (const T& v : values) a.Add(v);
  return a;
}

TEST(Bezier, EvaluatesTheSegmentHoldingT) {
  struct Case {
    std::vector<double> values;
    double t;
    double expected;
  } cases[] = {
      {{0, 1, 2, 3}, 0.5, 1.5},
      {{0, 0, 10, 10}, 0.5, 5.0},
      {{0, 1, 2, 3, 4, 5, 6}, 0.5, 3.0},  // end of the first segment
      {{0, 1, 2, 3, 4, 5, 6}, 0.75, 4.5},
      {{0, 1, 2, 3, 4, 5, 6}, 0.0, 0.0},
      {{0, 1, 2, 3, 4, 5, 6}, 1.0, 6.0},
      {{0, 1, 2, 3, 4, 5, 6}, 1.5, 9.0},    // extrapolates the last segment
      {{0, 1, 2, 3, 4, 5, 6}, -0.5, -3.0},  // and the first
      {{0, 1, 2, 3, 4, 5, 6, 7}, 0.5, 3.0}, // a stray value is ignored
      {{0, 1, 2}, 0.5, 0.0},
      {{}, 0.5, 0.0},
  };
  // Seven values make two segments that share the value 3, so t is scaled by 2: 0.75 becomes 1.5,
  // which is segment 1 at 0.5, halfway from 3 to 6, hence 4.5. Outside 0 to 1 the end segment
  // keeps its slope: 1.5 becomes segment 1 at 2.0 and gives 9. Fewer than four values hold no
  // segment and give 0.
  for (const Case& c : cases) {
    MSystem::SArray<double> curve;
    for (double v : c.values) curve.Add(v);
    EXPECT_DOUBLE_EQ(mglEvaluateBezier(curve, c.t), c.expected) << c.values.size() << " values, t " << c.t;
  }
}

TEST(Bezier, PointCurvesEvaluatePerCoordinate) {
  auto c2 = Curve<S2DVector>({{0, 10}, {1, 10}, {2, 20}, {3, 20}});
  S2DVector p = mglEvaluateBezier2D(c2, 0.5);
  // At 0.5 the four values weigh 1, 3, 3 and 1 eighths, so y is (10 + 30 + 60 + 20) / 8 = 15.
  EXPECT_DOUBLE_EQ(p.x, 1.5);
  EXPECT_DOUBLE_EQ(p.y, 15.0);
  auto c3 = Curve<S3DVector>({{0, 0, 6}, {1, 0, 5}, {2, 10, 4}, {3, 10, 3}, {4, 0, 2}, {5, 0, 1}, {6, 0, 0}});
  S3DVector q = mglEvaluateBezier3D(c3, 0.75);
  EXPECT_DOUBLE_EQ(q.x, 4.5);
  EXPECT_DOUBLE_EQ(q.z, 1.5);
  // Three points are one short of a segment, so the result is the zero vector.
  auto short3 = Curve<S3DVector>({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  q = mglEvaluateBezier3D(short3, 0.5);
  EXPECT_EQ(q.x + q.y + q.z, 0.0);
  EXPECT_EQ(mglEvaluateBezier2D(MSystem::SArray<S2DVector>(), 0.3).x, 0.0);
}

TEST(Bezier, BuildersPlaceTheControlValuesByTheFactors) {
  // Filled beforehand with seven values: the builder must replace the contents, not add to them,
  // for the length to come out as 4.
  MSystem::SArray<double> c = Curve<double>({9, 9, 9, 9, 9, 9, 9});
  // Each inner value lies a third of the distance, times its factor, from its own end: 0 + 90 *
  // 1.0 / 3 = 30 and 90 - 90 * 0.5 / 3 = 75.
  mglMakeBezier(&c, 0.0, 90.0, 1.0, 0.5);
  ASSERT_EQ(c.GetLength(), 4u);
  EXPECT_EQ(std::vector<double>(c.GetData(), c.GetData() + 4), (std::vector<double>{0, 30, 75, 90}));
  MSystem::SArray<S2DVector> c2;
  // Factor 0 puts the first inner point on the start. Factor 1 puts the second a third of the way
  // back from the end: (30 - 10, 0 + 10).
  mglMakeBezier2D(&c2, {0, 30}, {30, 0}, 0.0, 1.0);
  ASSERT_EQ(c2.GetLength(), 4u);
  EXPECT_DOUBLE_EQ(c2[1].x, 0.0);
  EXPECT_DOUBLE_EQ(c2[1].y, 30.0);
  EXPECT_DOUBLE_EQ(c2[2].x, 20.0);
  EXPECT_DOUBLE_EQ(c2[2].y, 10.0);
  MSystem::SArray<S3DVector> c3;
  mglMakeBezier3D(&c3, {0, 0, 0}, {3, 6, 9}, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(c3[1].z, 3.0);
  EXPECT_DOUBLE_EQ(c3[2].y, 4.0);
  // Factors 1 and 1: constant speed, the value moves linearly.
  EXPECT_DOUBLE_EQ(mglEvaluateBezier3D(c3, 0.25).z, 2.25);
}

TEST(KeyPath, StartAndAppendWithEaseFactors) {
  MGLKeyPath path;
  path.Start(0.0f, 90.0f, 1.0f, 1.0f);
  EXPECT_EQ(std::vector<float>(path.GetData(), path.GetData() + path.GetLength()),
            (std::vector<float>{0, 30, 60, 90}));
  MGLKeyPath tail;
  tail.Start(-5.0f, 10.0f, 1.0f, 1.0f);
  // Appending adds three values, since the last value, 10, also starts the new segment. The check
  // therefore reads from index 3: ease-in 0 keeps the next value at 10, and ease-out 1 gives 40 -
  // 30 / 3 = 30.
  tail.Append(40.0f, 0.0f, 1.0f);
  EXPECT_EQ(std::vector<float>(tail.GetData() + 3, tail.GetData() + 7), (std::vector<float>{10, 10, 30, 40}));
  path.Start(1.0f, 2.0f, 0.0f, 0.0f);  // a new start drops the segments before
  EXPECT_EQ(path.GetLength(), 4u);
  EXPECT_EQ(path[1], 1.0f);
  EXPECT_EQ(path[2], 2.0f);

  MGLKeyPath2D path2;
  path2.Start({0, 0}, {90, 30}, 1.0, 0.0);
  // The new segment runs from {90, 30} back to {0, 0}. Its inner points are 90 - 90 * 0.5 / 3 = 75
  // in x at index 4 and 0 + 30 / 3 = 10 in y at index 5.
  path2.Append({0, 0}, 0.5, 1.0);
  ASSERT_EQ(path2.GetLength(), 7u);
  EXPECT_EQ(path2[1].x, 30.0f);
  EXPECT_EQ(path2[1].y, 10.0f);
  EXPECT_EQ(path2[2].x, 90.0f);  // ease-out 0: on the end value
  EXPECT_EQ(path2[4].x, 75.0f);
  EXPECT_EQ(path2[5].y, 0.0f + 10.0f);
}

TEST(KeyPath, FindSegmentSplitsThePathEqually) {
  MGLKeyPath two;
  two.Start(0, 1, 1, 1);
  two.Append(2, 1, 1);
  MGLKeyPath one;
  one.Start(0, 1, 1, 1);
  struct Case {
    const MGLKeyPath* path;
    float t, segment, local;
  } cases[] = {
      {&two, 0.5f, 0, 1.0f},  {&two, 0.75f, 1, 0.5f}, {&two, 0.0f, 0, 0.0f},
      {&two, 1.5f, 1, 2.0f},  {&one, 0.3f, 0, 0.3f},  {&one, 7.0f, 0, 7.0f},
  };
  for (const Case& c : cases) {
    // FindSegment overwrites its argument with the position inside the segment, so it gets a copy
    // and c.t stays intact for the failure message. With two segments, 0.5 scales to 1.0 and
    // counts as the end of segment 0, not the start of segment 1.
    float t = c.t;
    EXPECT_EQ(c.path->FindSegment(&t), c.segment) << c.t;
    EXPECT_FLOAT_EQ(t, c.local) << c.t;
  }
  // With no segment to choose, the index is 0 and t is left as it was.
  MGLKeyPath empty;
  float t = 0.8f;
  EXPECT_EQ(empty.FindSegment(&t), 0);
  EXPECT_EQ(t, 0.8f);

  MGLKeyPath2D two2;
  two2.Start({0, 0}, {1, 1}, 1, 1);
  two2.Append({2, 2}, 1, 1);
  double d = 0.75;
  EXPECT_EQ(two2.FindSegment(&d), 1);
  EXPECT_DOUBLE_EQ(d, 0.5);
  d = 0.5;
  EXPECT_EQ(two2.FindSegment(&d), 0);
  EXPECT_DOUBLE_EQ(d, 1.0);
}

TEST(KeyPath, EvaluateASegmentAndPastTheEnd) {
  MGLKeyPath path;
  path.Start(0, 90, 1, 1);
  // Both factors 0 give the values 90, 90, 0, 0, so the fall follows 90 * (1 - (3t² - 2t³)); at
  // 0.25 that is 75.9375, where constant speed would give 67.5.
  path.Append(0, 0, 0);
  EXPECT_FLOAT_EQ(path.Evaluate(0, 0.5f), 45.0f);
  EXPECT_FLOAT_EQ(path.Evaluate(1, 0.0f), 90.0f);
  EXPECT_FLOAT_EQ(path.Evaluate(1, 0.5f), 45.0f);  // eased both ends, symmetric
  EXPECT_FLOAT_EQ(path.Evaluate(1, 0.25f), 90.0f * (1 - (3 * 0.0625f - 2 * 0.015625f)));
  // The path has segments 0 and 1 only; an index outside them gives 0 instead of extrapolating.
  EXPECT_EQ(path.Evaluate(2, 0.5f), 0.0f);
  EXPECT_EQ(path.Evaluate(-1, 0.5f), 0.0f);
  EXPECT_EQ(MGLKeyPath().Evaluate(0, 0.5f), 0.0f);

  MGLKeyPath2D path2;
  path2.Start({0, 100}, {90, 10}, 1, 1);
  S2DFloatVector v = path2.Evaluate(0, 1.0 / 3.0);
  EXPECT_FLOAT_EQ(v.x, 30.0f);
  EXPECT_FLOAT_EQ(v.y, 70.0f);
  v = path2.Evaluate(1, 0.5);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, 0.0f);
}

}  // namespace
}  // namespace MirelGL
