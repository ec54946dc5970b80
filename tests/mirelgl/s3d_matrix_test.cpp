// The double-precision vector, matrix and quaternion values: rotation
// between two directions with its parallel and opposite fall-backs, the
// cofactor inverse, and quaternion-matrix round trips.
#include "common/mirelgl/s3d_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "common/mirelgl/s3d_quaternion.h"

namespace MirelGL {
namespace s3d_matrix_test {

void ExpectNear(const S3DVector& a, const S3DVector& b, double eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void ExpectNear(const S3DMatrix& a, const S3DMatrix& b, double eps) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << "element " << i << j;
}

TEST(S3DVectorMath, NormalizeProductsAndZero) {
  S3DVector zero;
  zero.Normalize();
  EXPECT_EQ(zero.x, 0.0);
  S3DVector out{9, 9, 9};
  EXPECT_EQ(zero.GetNormalized(out).Length(), 0.0);
  S3DVector v{3, 0, 4};
  v.Normalize();
  ExpectNear(v, {0.6, 0, 0.8}, 1e-15);
  S3DVector c;
  S3DVector{1, 0, 0}.ExteriorProduct(c, {0, 1, 0});
  ExpectNear(c, {0, 0, 1}, 0);
  ExpectNear(S3DVector{1, 2, 3} - S3DVector{1, 1, 1} + S3DVector{0, 0, 1} * 2.0, {0, 1, 4}, 0);
}

// Squares that overflow or underflow the double range: the length is still
// the vector's, and normalising still gives a unit vector, for components
// near both ends of the range (subnormal ones included).
TEST(S3DVectorMath, LengthsAtTheEndsOfTheRange) {
  const double scales[] = {1e-320, 1e-310, 1e-200, 1e-160, 1e155, 1e200, 1e300, 1e308};
  for (double k : scales) {
    SCOPED_TRACE(testing::Message() << "scale " << k);
    const S3DVector v{3 * (k / 5), 0, -4 * (k / 5)};
    const double length = std::hypot(v.x, v.z);
    EXPECT_NEAR(v.Length() / length, 1.0, 1e-15);
    S3DVector n = v, out{9, 9, 9};
    n.Normalize();
    v.GetNormalized(out);
    // Subnormal components carry few digits of their ratio.
    const double eps = k < 1e-300 ? 1e-2 : 1e-15;
    ExpectNear(n, {v.x / length, 0, v.z / length}, eps);
    ExpectNear(out, n, 0);
    EXPECT_NEAR(n.Length(), 1.0, eps);
  }
  // Components at the largest double: the length overflows, the direction
  // does not.
  const double top = std::numeric_limits<double>::max();
  S3DVector largest{top, -top, 0};
  ExpectNear(largest.Normalize(), {std::sqrt(0.5), -std::sqrt(0.5), 0}, 1e-15);
  ExpectNear(S3DMatrix().RotateOnVector({top, 0, top}) * S3DVector{0, 0, 1}, {std::sqrt(0.5), 0, std::sqrt(0.5)},
             1e-15);
  ExpectNear(S3DMatrix().SetVectorRotation({top, top, 0}, {0, 0, top}) * S3DVector{1, 1, 0},
             {0, 0, std::sqrt(2.0)}, 1e-15);
  // Infinite and NaN components still give infinite and NaN lengths.
  EXPECT_EQ(S3DVector({INFINITY, 1e300, 0}).Length(), INFINITY);
  EXPECT_TRUE(std::isnan(S3DVector({NAN, 1e300, 0}).Length()));
  // The quaternion's norm, and its normalising, likewise.
  S3DQuaternion huge(3e200, 0, 0, -4e200);
  EXPECT_NEAR(huge.Norm() / 5e200, 1.0, 1e-15);
  huge.Normalize();
  EXPECT_NEAR(huge.q0, 0.6, 1e-15);
  EXPECT_NEAR(huge.q3, -0.8, 1e-15);
  EXPECT_EQ(S3DQuaternion(INFINITY, 1, 0, 0).Norm(), INFINITY);
  S3DQuaternion r;
  r.Slerp({1e200, 0, 0, 0}, {0, 0, 0, 1e200}, 0.5);
  EXPECT_NEAR(r.q0, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(r.q3, std::sqrt(0.5), 1e-15);
}

TEST(S3DMatrixMath, AxisRotationsAndColumnConvention) {
  struct Case {
    void (*turn)(S3DMatrix&);
    S3DVector from, to;
  } cases[] = {
      {[](S3DMatrix& m) { m.RotateOnX(1, 0); }, {0, 1, 0}, {0, 0, -1}},
      {[](S3DMatrix& m) { m.RotateOnY(1, 0); }, {0, 0, 1}, {1, 0, 0}},
      {[](S3DMatrix& m) { m.RotateOnZ(1, 0); }, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    S3DMatrix m;
    c.turn(m);
    ExpectNear(m * c.from, c.to, 0);
  }
  // M *= B: B acts first.
  S3DMatrix a(2, 1, 1), b(1, 1, 1);
  b.RotateOnZ(1, 0);
  a *= b;
  ExpectNear(a * S3DVector{1, 0, 0}, {0, 1, 0}, 0);
  S3DMatrix sq(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ExpectNear(sq * sq, S3DMatrix(30, 36, 42, 66, 81, 96, 102, 126, 150), 0);
}

TEST(S3DMatrixMath, InverseByCofactors) {
  ExpectNear(S3DMatrix(2, 4, 8).Inverse(), S3DMatrix(0.5, 0.25, 0.125), 0);
  ExpectNear(S3DMatrix(1, 2, 3, 1, 2, 3, 0, 1, 5).Inverse(), S3DMatrix(0, 0, 0), 0);
  S3DMatrix r;
  r.RotateOnX(std::sin(0.3), std::cos(0.3)).RotateOnY(std::sin(1.1), std::cos(1.1));
  ExpectNear(r.Inverse(), r.Transposed(), 1e-15);
  // A determinant of 1e-310 is not 0, but its reciprocal overflows: zeros.
  ExpectNear(S3DMatrix(1e-100, 1e-100, 1e-110).Inverse(), S3DMatrix(0, 0, 0), 0);
  EXPECT_TRUE(std::isnan(S3DMatrix(NAN, 1, 1).Inverse().m[1][1]));
  // Into the argument itself, and the in-place product with itself.
  S3DMatrix self(2, 4, 8);
  ExpectNear(self.SetInverse(self), S3DMatrix(0.5, 0.25, 0.125), 0);
  S3DMatrix turned = r;
  ExpectNear(turned.SetInverse(turned), r.Transposed(), 1e-15);
  S3DMatrix square(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ExpectNear(square *= square, S3DMatrix(30, 36, 42, 66, 81, 96, 102, 126, 150), 0);
}

TEST(S3DMatrixMath, VectorRotationGeneralParallelAndOpposite) {
  const S3DVector v{1, -2, 0.5};
  S3DMatrix m(5, 5, 5);
  ExpectNear(m.SetVectorRotation(v, v * 2.0), S3DMatrix(), 0);

  m.SetVectorRotation(v, v * -1.0);
  EXPECT_NEAR(m.Determinant(), 1.0, 1e-12);
  ExpectNear(m * v, v * -1.0, 1e-12);
  ExpectNear(m * m.Transposed(), S3DMatrix(), 1e-12);

  const S3DVector pairs[][2] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 3}, {1, 1, -1}}, {{2, -1, 5}, {-4, 0.5, 1}},
                                {{0, -1, 0}, {0, 0, 1}}, {{0, 1, 0}, {1e-3, -1, 0}}};
  for (const auto& p : pairs) {
    m.SetVectorRotation(p[0], p[1]);
    S3DVector a, b;
    p[0].GetNormalized(a);
    p[1].GetNormalized(b);
    ExpectNear(m * a, b, 1e-12);
    EXPECT_NEAR(m.Determinant(), 1.0, 1e-12);
  }

  // Short vectors: the raw cross product decides, so they count as parallel.
  const S3DVector u{1e-5, 0, 0}, w{0, 1e-5, 0};
  ExpectNear(m.SetVectorRotation(u, w), S3DMatrix(), 0);
  // The zero vector: the identity.
  ExpectNear(m.SetVectorRotation({0, 0, 0}, {0, -1, 0}), S3DMatrix(), 0);
}

TEST(S3DMatrixMath, RotateOnVectorTurnsZTowardTheDirection) {
  S3DMatrix m;
  ExpectNear(m.RotateOnVector({0, 0, 5}), S3DMatrix(), 0);
  ExpectNear(m.RotateOnVector({0, 0, 0}), S3DMatrix(), 0);
  ExpectNear(S3DMatrix().RotateOnVector({0, -1, 0}) * S3DVector{0, 0, 1}, {0, -1, 0}, 0);
  ExpectNear(S3DMatrix().RotateOnVector({3, 0, 0}) * S3DVector{0, 0, 1}, {1, 0, 0}, 0);
  std::mt19937_64 random(211);
  std::uniform_real_distribution<double> any(-10.0, 10.0);
  for (int i = 0; i < 200; ++i) {
    const S3DVector v{any(random), any(random), any(random)};
    S3DMatrix r;
    r.RotateOnVector(v);
    ExpectNear(r * S3DVector{0, 0, 1}, v * (1.0 / v.Length()), 1e-12);
    EXPECT_NEAR(r.Determinant(), 1.0, 1e-12);
    // The opposite turn: RotateVectorOntoZ carries v back onto +Z.
    ExpectNear(S3DMatrix().RotateVectorOntoZ(v) * v, {0, 0, v.Length()}, 1e-12);
  }
  // Post-multiplied: the new turn acts on a vector first.
  S3DMatrix scaled(2, 2, 2);
  ExpectNear(scaled.RotateOnVector({0, -1, 0}) * S3DVector{0, 0, 1}, {0, -2, 0}, 0);
}

// Opposite vectors too short for the direction turns (not above 1e-10), or
// whose inner product underflows: still a half turn carrying u onto -u.
TEST(S3DMatrixMath, ShortOppositeVectorsTurnHalfWay) {
  const S3DVector directions[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {2, -1, 5}, {-1, 3, 1}};
  for (const S3DVector& d : directions) {
    for (double k : {1.5e-10, 1e-11, 1e-100, 1e-160, 1e-200, 1e-300}) {
      SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z << " times " << k);
      const S3DVector unit = d * (1.0 / d.Length());
      const S3DVector u = unit * k;
      S3DMatrix m(5, 5, 5);
      m.SetVectorRotation(u, u * -2.0);
      ExpectNear(m * unit, unit * -1.0, 1e-15);
      EXPECT_NEAR(m.Determinant(), 1.0, 1e-15);
      ExpectNear(m * m.Transposed(), S3DMatrix(), 1e-15);
      // The same direction stays the identity.
      ExpectNear(m.SetVectorRotation(u, u * 2.0), S3DMatrix(), 0);
    }
  }
  // Short perpendicular vectors (cross product not above 1e-8) are neither.
  S3DMatrix m(5, 5, 5);
  ExpectNear(m.SetVectorRotation({1e-200, 0, 0}, {0, 1e-200, 0}), S3DMatrix(), 0);
}

// Directions whose squares overflow the double range still turn the
// matrix as their unit vectors do, in every operation built on the two
// direction turns; the result equals that of the same direction at unit
// scale. Up to the largest doubles, where even the length overflows.
TEST(S3DMatrixMath, DirectionsBeyondTheRangeOfTheirSquares) {
  const S3DVector directions[] = {{1, 0, 0}, {0, -1, 0}, {0.6, 0, -0.8}, {2, -1, 5}, {-1, 1, 1}};
  const double scales[] = {1e155, 1e200, 1e300, 1e308};
  const double s = std::sin(0.4), c = std::cos(0.4);
  for (const S3DVector& unit : directions) {
    S3DMatrix onVector, ontoZ, axisRotation, axisMagnification, vectorRotation, opposite;
    onVector.RotateOnVector(unit);
    ontoZ.RotateVectorOntoZ(unit);
    axisRotation.SetAxisRotation(unit, s, c);
    axisMagnification.SetAxisMagnification(unit, 3);
    vectorRotation.SetVectorRotation(unit, {0, 0, 1});
    opposite.SetVectorRotation(unit, unit * -1.0);
    for (double k : scales) {
      SCOPED_TRACE(testing::Message() << unit.x << " " << unit.y << " " << unit.z << " times " << k);
      const S3DVector v = unit * (k / unit.Length());
      ExpectNear(S3DMatrix().RotateOnVector(v), onVector, 1e-15);
      ExpectNear(S3DMatrix().RotateVectorOntoZ(v), ontoZ, 1e-15);
      ExpectNear(S3DMatrix().SetAxisRotation(v, s, c), axisRotation, 1e-15);
      ExpectNear(S3DMatrix().SetAxisMagnification(v, 3), axisMagnification, 1e-15);
      ExpectNear(S3DMatrix().SetVectorRotation(v, {0, 0, k}), vectorRotation, 1e-15);
      ExpectNear(S3DMatrix().SetVectorRotation(v, {0, 0, 1}), vectorRotation, 1e-15);
      ExpectNear(S3DMatrix().SetVectorRotation(v, v * -1.0), opposite, 1e-15);
      ExpectNear(S3DMatrix().SetVectorRotation(v, v), S3DMatrix(), 0);
    }
  }
  // The thresholds stay on the true lengths: h = 1 turns on Y, h = 1e-11
  // does not, however long the vector.
  ExpectNear(S3DMatrix().RotateOnVector({1, 1e300, 0}), S3DMatrix().RotateOnY(1, 0).RotateOnX(1, 0), 1e-15);
  ExpectNear(S3DMatrix().RotateOnVector({1e-11, 1e300, 0}), S3DMatrix().RotateOnX(1, 0), 1e-15);
  // An infinite component still gives no number.
  EXPECT_TRUE(std::isnan(S3DMatrix().RotateOnVector({INFINITY, 0, 1}).m[0][0]));
}

TEST(S3DMatrixMath, AxisRotationIsAboutTheAxis) {
  const double s = std::sin(0.7), c = std::cos(0.7);
  S3DMatrix m(7, 7, 7);
  S3DMatrix z;
  z.RotateOnZ(s, c);
  ExpectNear(m.SetAxisRotation({0, 0, 0}, s, c), z, 0);
  ExpectNear(m.SetAxisRotation({0, 0, 2}, s, c), z, 1e-15);
  // Right-handed about the axis: about +X, +Y turns toward +Z.
  m.SetAxisRotation({4, 0, 0}, 1, 0);
  ExpectNear(m * S3DVector{0, 1, 0}, {0, 0, 1}, 1e-15);
  std::mt19937_64 random(2112);
  std::uniform_real_distribution<double> any(-3.0, 3.0);
  for (int i = 0; i < 100; ++i) {
    const S3DVector axis{any(random), any(random), any(random)};
    const double angle = any(random);
    m.SetAxisRotation(axis, std::sin(angle), std::cos(angle));
    ExpectNear(m * axis, axis, 1e-12);
    EXPECT_NEAR(m.Determinant(), 1.0, 1e-12);
    // The angle between a perpendicular vector and its image.
    S3DVector p, q;
    axis.ExteriorProduct(p, {1, 2, 3});
    p.Normalize();
    q = m * p;
    S3DVector sine;
    p.ExteriorProduct(sine, q);
    EXPECT_NEAR(p.InnerProduct(q), std::cos(angle), 1e-12);
    EXPECT_NEAR(sine.InnerProduct(axis) / axis.Length(), std::sin(angle), 1e-12);
  }
}

TEST(S3DMatrixMath, AxisMagnificationAlongTheDirection) {
  const S3DMatrix start(1, 2, 3, 4, 5, 6, 7, 8, 10);
  S3DMatrix m = start;
  ExpectNear(m.SetAxisMagnification({1e-9, 0, 0}, 3), start, 0);
  ExpectNear(m.SetAxisMagnification({0, 0, 0}, 3), start, 0);
  ExpectNear(m.SetAxisMagnification({0, 0, 1}, 3), S3DMatrix(1, 1, 3), 0);
  ExpectNear(m.SetAxisMagnification({2, 0, 0}, 0.5), S3DMatrix(0.5, 1, 1), 1e-15);
  const S3DVector v{1, -2, 2};
  m.SetAxisMagnification(v, 4);
  ExpectNear(m * v, v * 4.0, 1e-12);
  ExpectNear(m * S3DVector{2, 1, 0}, {2, 1, 0}, 1e-12);
  ExpectNear(m * S3DVector{0, 1, 1}, {0, 1, 1}, 1e-12);
  EXPECT_NEAR(m.Determinant(), 4.0, 1e-12);
}

TEST(S3DQuaternionMath, SetMatrixOfIdentityDiagonalsAndHalfTurns) {
  const double h = std::sqrt(0.5), t = 1.0 / std::sqrt(3.0);
  struct Case {
    S3DMatrix m;
    S3DQuaternion q;
  } cases[] = {
      {S3DMatrix(), {1, 0, 0, 0}},
      {S3DMatrix(1, -1, -1), {0, 1, 0, 0}},
      {S3DMatrix(-1, -1, 1), {0, 0, 0, 1}},
      {S3DMatrix(-1, 1, -1), {0, 0, 1, 0}},
      {S3DMatrix(0, 1, 0, 1, 0, 0, 0, 0, -1), {0, h, h, 0}},
      {S3DMatrix(0, -1, 0, -1, 0, 0, 0, 0, -1), {0, h, -h, 0}},
      {S3DMatrix(0, 0, -1, 0, -1, 0, -1, 0, 0), {0, h, 0, -h}},
      {S3DMatrix(-1.0 / 3, -2.0 / 3, 2.0 / 3, -2.0 / 3, -1.0 / 3, -2.0 / 3, 2.0 / 3, -2.0 / 3, -1.0 / 3),
       {0, t, -t, t}},
  };
  for (const Case& c : cases) {
    S3DQuaternion q;
    q.SetMatrix(c.m);
    EXPECT_NEAR(q.q0, c.q.q0, 1e-12);
    EXPECT_NEAR(q.q1, c.q.q1, 1e-12);
    EXPECT_NEAR(q.q2, c.q.q2, 1e-12);
    EXPECT_NEAR(q.q3, c.q.q3, 1e-12);
    S3DMatrix back;
    ExpectNear(q.GetMatrix(back), c.m, 1e-12);
  }
}

TEST(S3DQuaternionMath, GetMatrixAfterSetMatrixIsTheRotation) {
  for (int i = 0; i < 50; ++i) {
    S3DMatrix r;
    r.RotateOnX(std::sin(i * 0.37), std::cos(i * 0.37))
        .RotateOnY(std::sin(i * 1.13), std::cos(i * 1.13))
        .RotateOnZ(std::sin(i * 2.71), std::cos(i * 2.71));
    S3DQuaternion q;
    q.SetMatrix(r);
    EXPECT_GE(q.q0, 0.0);
    S3DMatrix back;
    ExpectNear(q.GetMatrix(back), r, 1e-12);
  }
  S3DMatrix four;
  ExpectNear(S3DQuaternion(2, 0, 0, 0).GetMatrix(four), S3DMatrix(4, 4, 4), 0);
  S3DQuaternion tiny(1e-11, 0, 0, 0);
  EXPECT_EQ(tiny.Normalize().q0, 1e-11);
  S3DQuaternion q(0, 0, 3, 4);
  q.Normalize();
  EXPECT_NEAR(q.q2, 0.6, 1e-15);
  EXPECT_NEAR(q.q3, 0.8, 1e-15);
  const S3DQuaternion k = S3DQuaternion(0, 1, 0, 0) * S3DQuaternion(0, 0, 1, 0);
  EXPECT_EQ(k.q3, 1.0);
}

// A NaN in any of the nine elements reaches the quaternion (its scalar part
// at least), in each of the three sign cases (general, half turns in the YZ
// plane, with an x part): neither a NaN sign test nor an element the case
// never reads lets a finite quaternion through.
TEST(S3DQuaternionMath, SetMatrixPassesNaNOn) {
  const S3DMatrix rotations[] = {S3DMatrix().RotateOnX(std::sin(0.5), std::cos(0.5)).RotateOnZ(0.6, 0.8),
                                 S3DMatrix(-1, 0, 0, 0, 0, 1, 0, 1, 0), S3DMatrix(0, 1, 0, 1, 0, 0, 0, 0, -1)};
  for (const S3DMatrix& r : rotations) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        S3DMatrix m = r;
        m.m[i][j] = NAN;
        S3DQuaternion q;
        q.SetMatrix(m);
        EXPECT_TRUE(std::isnan(q.q0))
            << "element " << i << j << ": " << q.q0 << " " << q.q1 << " " << q.q2 << " " << q.q3;
      }
    }
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_matrix_test {

// The old layer's small operations: a rotation times a scale has the
// scale's determinant and the two inverses agree on it.
TEST(S3DMatrixHelpers, DeterminantAndInversesOfRotationTimesScale) {
  S3DMatrix m;
  m.RotateOnVector({1, 2, 3}).MagnifyByVector({2, 4, 8});
  EXPECT_NEAR(m.Determinant(), 64.0, 1e-12);
  S3DMatrix checked, unchecked;
  checked.SetInverse(m);
  unchecked.SetInverseUnchecked(m);
  ExpectNear(unchecked, checked, 0);
  ExpectNear(m * unchecked, S3DMatrix(), 1e-12);
  ExpectNear(S3DMatrix().SetInverseUnchecked(S3DMatrix(2, 4, 8)), S3DMatrix(0.5, 0.25, 0.125), 0);
  // a may be this.
  S3DMatrix self = m;
  ExpectNear(self.SetInverseUnchecked(self), checked, 0);
}

TEST(S3DMatrixHelpers, SingularInverseKeepsItsInfinitiesWhileSetInverseGivesZeros) {
  const S3DMatrix zeroRow(1, 2, 3, 0, 0, 0, 4, 5, 6);
  S3DMatrix unchecked;
  unchecked.SetInverseUnchecked(zeroRow);
  int nonFinite = 0;
  for (auto& row : unchecked.m)
    for (double e : row) nonFinite += std::isfinite(e) ? 0 : 1;
  EXPECT_GT(nonFinite, 0);
  ExpectNear(S3DMatrix().SetInverse(zeroRow), S3DMatrix(0, 0, 0), 0);
}

// Invertible matrices whose determinant lies beyond the double range (huge
// or tiny elements) still invert: both inverses are finite and give the
// identity. Singular ones keep their rules above.
TEST(S3DMatrixHelpers, HugeAndTinyMatricesInvert) {
  const S3DMatrix base(2, 1, 0, -1, 3, 1, 0.5, 0, 4);
  for (double k : {1e200, 1e-200, 1e120, 1e-120, 1e300, 1e-300}) {
    const S3DMatrix cases[] = {S3DMatrix(k, k, k), S3DMatrix(k, 2 * k, 0.5 * k), [&] {
                                 S3DMatrix m = base;
                                 m *= k;
                                 return m;
                               }()};
    for (const S3DMatrix& m : cases) {
      S3DMatrix checked, unchecked;
      checked.SetInverse(m);
      unchecked.SetInverseUnchecked(m);
      ExpectNear(m * checked, S3DMatrix(), 1e-12);
      ExpectNear(m * unchecked, S3DMatrix(), 1e-12);
      ExpectNear(unchecked, checked, 0);
    }
  }
  // Still singular.
  ExpectNear(S3DMatrix().SetInverse(S3DMatrix(1e200, 0, 1e200)), S3DMatrix(0, 0, 0), 0);
}

TEST(S3DMatrixHelpers, RotateOnVectorThenBackIsIdentity) {
  const S3DVector vectors[] = {{1, 2, 3}, {0, 1, 0}, {0, -1, 0}, {-3, 0.5, -2}, {1e-5, 0, 0}, {0, 0, -1}};
  for (const S3DVector& v : vectors) {
    S3DMatrix m(1, 2, 3, 0, 1, 4, 5, 6, 0);
    const S3DMatrix start = m;
    m.RotateOnVector(v).RotateVectorOntoZ(v);
    ExpectNear(m, start, 1e-12);
  }
  // A zero vector leaves the matrix as it was; (0, 0, 1) leaves the
  // identity; (1, 0, 0) is the Y turn (1, 0).
  S3DMatrix m(1, 2, 3, 0, 1, 4, 5, 6, 0);
  const S3DMatrix start = m;
  ExpectNear(m.RotateOnVector({0, 0, 0}), start, 0);
  ExpectNear(m.RotateVectorOntoZ({0, 0, 0}), start, 0);
  ExpectNear(S3DMatrix().RotateOnVector({0, 0, 1}), S3DMatrix(), 0);
  ExpectNear(S3DMatrix().RotateOnVector({1, 0, 0}), S3DMatrix().RotateOnY(1, 0), 0);
}

TEST(S3DMatrixHelpers, ScalarsNegationDiagonalAndApplyTo) {
  const S3DMatrix a(1, -2, 3, 4, 0, -6, 7, 8, 9);
  S3DMatrix t = a;
  t *= 3.0;
  ExpectNear(t, S3DMatrix(3, -6, 9, 12, 0, -18, 21, 24, 27), 0);
  t /= 3.0;
  ExpectNear(t, a, 0);
  t = S3DMatrix(1, 1, 1);
  t /= 10.0;
  EXPECT_EQ(t.m[0][0], 1.0 / 10.0);  // a division, not a product by 0.1

  const S3DMatrix n = -a;
  ExpectNear(n, S3DMatrix(-1, 2, -3, -4, 0, 6, -7, -8, -9), 0);
  EXPECT_TRUE(std::signbit(n.m[1][1])) << "-(0) is -0";
  EXPECT_FALSE(std::signbit((-n).m[1][1]));
  const S3DMatrix zero(0, 0, 0);
  for (auto& row : (-zero).m)
    for (double e : row) EXPECT_TRUE(std::signbit(e));

  S3DMatrix d(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ExpectNear(d.SetDiagonal({2, -1, 5}), S3DMatrix(2, -1, 5), 0);

  // ApplyTo writes this b into b and leaves this alone; b may be this.
  const S3DMatrix r = S3DMatrix().RotateOnZ(0.6, 0.8);
  S3DMatrix b = a;
  r.ApplyTo(b);
  ExpectNear(b, r * a, 0);
  S3DMatrix s = r;
  s.ApplyTo(s);
  ExpectNear(s, r * r, 0);
}

}  // namespace
}  // namespace MirelGL
