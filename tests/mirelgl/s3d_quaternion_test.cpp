// The quaternion's arithmetic and its spherical interpolation: the
// same-rotation short cut, the shorter arc and the end points.
#include "common/mirelgl/s3d_quaternion.h"

#include "common/mirelgl/s3d_float_quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace MirelGL {
namespace s3d_quaternion_test {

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

TEST(S3DQuaternionConversions, MatricesAndSinglePrecisionForms) {
  struct Case {
    S3DQuaternion q;
    S3DMatrix m;
  };
  // Not normalised: (0, 2, 0, 0) gives 4 diag(1, -1, -1).
  for (const Case& c : {Case{{1, 0, 0, 0}, S3DMatrix()}, Case{{0, 1, 0, 0}, S3DMatrix(1, -1, -1)},
                        Case{{0, 2, 0, 0}, S3DMatrix(4, -4, -4)},
                        Case{{0.5, 0.5, 0.5, 0.5}, S3DMatrix(0, 0, 1, 1, 0, 0, 0, 1, 0)}}) {
    S3DMatrix m;
    c.q.GetMatrix(m);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], c.m.m[i][j]) << i << j;
    // The single-precision quaternion gives the same matrix in floats.
    S3DFloatMatrix f;
    S3DFloatQuaternion(c.q).GetMatrix(f);
    const S3DMatrix widened(f);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(widened.m[i][j], c.m.m[i][j]) << i << j;
  }
  // From a matrix: zero, then SetMatrix.
  ExpectEqual(S3DQuaternion(S3DMatrix(1, -1, -1)), {0, 1, 0, 0}, 1e-15);
  ExpectEqual(S3DQuaternion(S3DMatrix(0, 0, 1, 1, 0, 0, 0, 1, 0)), {0.5, 0.5, 0.5, 0.5}, 1e-15);
  // Narrowed, then widened: the float values exactly.
  const S3DFloatQuaternion f(0.1, -2.0, 1e-50, 3e38);
  EXPECT_EQ(f.q0, 0.1f);
  EXPECT_EQ(f.q2, 0.0f);
  const S3DQuaternion back(f);
  EXPECT_EQ(back.q0, double(0.1f));
  EXPECT_EQ(back.q1, -2.0);
  EXPECT_EQ(back.q3, double(3e38f));
  // The single-precision product follows the double one.
  const S3DQuaternion a(1, 2, 3, 4), b(0.5, -1, 2, -3);
  const S3DQuaternion ab = a * b;
  const S3DFloatQuaternion fab = S3DFloatQuaternion(a) * S3DFloatQuaternion(b);
  EXPECT_EQ(S3DQuaternion(fab).q0, ab.q0);
  EXPECT_EQ(S3DQuaternion(fab).q1, ab.q1);
  EXPECT_EQ(S3DQuaternion(fab).q2, ab.q2);
  EXPECT_EQ(S3DQuaternion(fab).q3, ab.q3);
}

TEST(S3DQuaternionConversions, FloatMatrixWidensRowByRow) {
  const S3DFloatMatrix f(0.1f, 2, 3, 4, 5, 6, 7, 8, -1e-30f);
  const S3DMatrix m(f);
  EXPECT_EQ(m.m[0][0], double(0.1f));
  EXPECT_EQ(m.m[1][2], 6.0);
  EXPECT_EQ(m.m[2][1], 8.0);
  EXPECT_EQ(m.m[2][2], double(-1e-30f));
}

TEST(S3DQuaternionBlend, NormalisedBlendTakesTheShorterWay) {
  std::mt19937_64 random(3);
  const S3DQuaternion q = RandomUnit(random), r = RandomUnit(random);
  const S3DQuaternion minus = q * -1.0;
  S3DQuaternion out;
  // q and -q are one rotation: the blend is -q, not zero.
  ExpectEqual(out.Blend(q, minus, 0.5), minus, 1e-15);
  ExpectEqual(out.Blend(q, r, 0.0), q.q0 * r.q0 + q.q1 * r.q1 + q.q2 * r.q2 + q.q3 * r.q3 < 0 ? minus : q, 1e-15);
  ExpectEqual(out.Blend(q, r, 1.0), r, 1e-15);
  // Between the two: normalised w a + t b.
  const S3DQuaternion b(0.8, 0.6, 0, 0), a(1, 0, 0, 0);
  out.Blend(a, b, 0.25);
  S3DQuaternion want = a * 0.75 + b * 0.25;
  ExpectEqual(out, want.Normalize(), 1e-15);
  EXPECT_NEAR(out.Norm(), 1.0, 1e-15);
  // A blend shorter than 1e-10 is left as it is.
  const S3DQuaternion tiny(1e-11, 0, 0, 0), none(0, 0, 0, 0);
  out.Blend(tiny, none, 0.0);
  ExpectEqual(out, tiny, 0);
  // In place on an argument.
  S3DQuaternion self = a;
  self.Blend(self, b, 1.0);
  ExpectEqual(self, b, 1e-15);
}

TEST(S3DQuaternionBlend, FloatFormsBlendAndReadFourFloatRows) {
  const S3DFloatQuaternion q(0.5, 0.5, 0.5, 0.5), minus(-0.5, -0.5, -0.5, -0.5);
  S3DFloatQuaternion out;
  out.Blend(q, minus, 0.5);
  EXPECT_FLOAT_EQ(out.q0, -0.5f);
  EXPECT_FLOAT_EQ(out.q3, -0.5f);
  // From a four-float-row matrix: the same quaternion as from the packed
  // rows, the padding not read.
  std::mt19937_64 random(11);
  for (int round = 0; round < 20; ++round) {
    const S3DFloatQuaternion r(RandomUnit(random));
    S3DFloatMatrix m;
    r.GetMatrix(m);
    for (auto& row : m.m) row[3] = std::nanf("");
    S3DPackedFloatMatrix packed;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) packed.m[i][j] = m.m[i][j];
    S3DFloatQuaternion a, b;
    a.SetMatrix(m);
    b.SetMatrix(packed);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(std::isnan(a.q0));
    // The same rotation as r (q or -q).
    const float d = a.InnerProduct(r);
    EXPECT_NEAR(std::fabs(d), 1.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace MirelGL
