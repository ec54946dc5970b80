// The quaternion's arithmetic and its spherical interpolation: the
// same-rotation short cut, the shorter arc and the end points.
#include "common/mirelgl/s3d_quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace MirelGL {
namespace {

void ExpectEqual(const S3DQuaternion& a, const S3DQuaternion& b, double eps) {
  EXPECT_NEAR(a.q0, b.q0, eps);
  EXPECT_NEAR(a.q1, b.q1, eps);
  EXPECT_NEAR(a.q2, b.q2, eps);
  EXPECT_NEAR(a.q3, b.q3, eps);
}

S3DQuaternion RandomUnit(std::mt19937_64& random) {
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  S3DQuaternion q(any(random), any(random), any(random), any(random));
  return q.Normalize();
}

TEST(S3DQuaternionArithmetic, ComponentWiseOperationsAndProducts) {
  const S3DQuaternion a(1, 2, 3, 4), b(0.5, -1, 2, -3);
  ExpectEqual(a + b, {1.5, 1, 5, 1}, 0);
  ExpectEqual(a - b, {0.5, 3, 1, 7}, 0);
  ExpectEqual(a * 2.0, {2, 4, 6, 8}, 0);
  S3DQuaternion sum = a;
  ExpectEqual(sum += b, {1.5, 1, 5, 1}, 0);
  ExpectEqual(S3DQuaternion(), {0, 0, 0, 0}, 0);

  ExpectEqual(S3DQuaternion(0, 1, 0, 0) * S3DQuaternion(0, 0, 1, 0), {0, 0, 0, 1}, 0);
  ExpectEqual(S3DQuaternion(0, 0, 1, 0) * S3DQuaternion(0, 1, 0, 0), {0, 0, 0, -1}, 0);
  // In place, every component from the old values; the argument may be this.
  S3DQuaternion p = a;
  ExpectEqual(p *= b, a * b, 0);
  S3DQuaternion square = a;
  ExpectEqual(square *= square, a * a, 0);
  // Products compose as the matrices do.
  std::mt19937_64 random(212);
  for (int i = 0; i < 50; ++i) {
    const S3DQuaternion x = RandomUnit(random), y = RandomUnit(random);
    S3DMatrix mx, my, mxy;
    (x * y).GetMatrix(mxy);
    const S3DMatrix product = x.GetMatrix(mx) * y.GetMatrix(my);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(mxy.m[r][c], product.m[r][c], 1e-12);
  }
}

TEST(S3DQuaternionSlerp, SameRotationGivesTheFirstExactly) {
  std::mt19937_64 random(2120);
  for (int i = 0; i < 20; ++i) {
    const S3DQuaternion a = RandomUnit(random);
    for (double t : {-1.0, 0.0, 0.3, 1.0, 2.5}) {
      S3DQuaternion r(9, 9, 9, 9);
      ExpectEqual(r.Slerp(a, a, t), a, 0);
      ExpectEqual(r.Slerp(a, a * -1.0, t), a, 0);
    }
  }
  // No normalising on that path: a quaternion of norm 2 stays as it is.
  S3DQuaternion r;
  ExpectEqual(r.Slerp({2, 0, 0, 0}, {2, 0, 0, 0}, 0.5), {2, 0, 0, 0}, 0);
  // Just above the threshold, still the short cut.
  const double c = std::cos(2e-6);
  ExpectEqual(r.Slerp({1, 0, 0, 0}, {c, 0, 0, std::sqrt(1 - c * c)}, 0.5), {1, 0, 0, 0}, 0);
}

TEST(S3DQuaternionSlerp, ArcEndPointsAndShorterWay) {
  const double h = std::sqrt(0.5);
  S3DQuaternion r;
  ExpectEqual(r.Slerp({1, 0, 0, 0}, {0, 0, 0, 1}, 0.5), {h, 0, 0, h}, 1e-15);
  ExpectEqual(r.Slerp({1, 0, 0, 0}, {0, 0, 0, 1}, 0.25), {std::cos(M_PI / 8), 0, 0, std::sin(M_PI / 8)}, 1e-15);
  // Extrapolation along the same arc.
  ExpectEqual(r.Slerp({1, 0, 0, 0}, {h, 0, 0, h}, 2.0), {0, 0, 0, 1}, 1e-15);
  // A negative dot product takes the shorter arc by flipping a: at t = 0 the
  // result is -a, at t = 1 it is b.
  const S3DQuaternion a(h, h, 0, 0), b(-h, 0, h, 0);
  ExpectEqual(r.Slerp(a, b, 0.0), a * -1.0, 1e-15);
  ExpectEqual(r.Slerp(a, b, 1.0), b, 1e-15);
  r.Slerp(a, b, 0.5);
  EXPECT_NEAR(r.Norm(), 1.0, 1e-15);
  // Half way on the shorter arc: as far from -a as from b.
  const double da = -(r.q0 * a.q0 + r.q1 * a.q1 + r.q2 * a.q2 + r.q3 * a.q3);
  const double db = r.q0 * b.q0 + r.q1 * b.q1 + r.q2 * b.q2 + r.q3 * b.q3;
  EXPECT_NEAR(da, db, 1e-15);
  EXPECT_GT(da, 0.8);
  // The inputs may be the output.
  S3DQuaternion x = a;
  ExpectEqual(x.Slerp(x, b, 1.0), b, 1e-15);
  S3DQuaternion y = b;
  ExpectEqual(y.Slerp(a, y, 0.0), a * -1.0, 1e-15);
  // NaN propagates.
  EXPECT_TRUE(std::isnan(r.Slerp({NAN, 0, 0, 0}, {1, 0, 0, 0}, 0.5).q0));
}

}  // namespace
}  // namespace MirelGL
