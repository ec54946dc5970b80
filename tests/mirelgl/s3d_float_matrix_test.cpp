// The single-precision value types: where each operation works in single
// and where in double precision, what singular matrices and zero vectors
// give, the padding float of each row, signed zeros and NaN comparisons.
#include "common/mirelgl/s3d_float_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {
namespace s3d_float_matrix_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bit for bit, so that -0 differs from 0.
void ExpectSameBits(const S3DFloatVector& a, const S3DFloatVector& b) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a.x << " " << a.y << " " << a.z << " against " << b.x << " " << b.y
                                               << " " << b.z;
}

void ExpectRows(const S3DFloatMatrix& m, const float (&rows)[3][4]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], rows[i][j]) << "element " << i << j;
}

TEST(S3DFloatMatrixMath, ConversionInverseAndPadding) {
  ExpectRows(S3DFloatMatrix(S3DMatrix(1, 2, 3)), {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}});
  // Narrowed; values beyond the float range become infinite.
  const S3DFloatMatrix narrowed(S3DMatrix(0.1, 1e300, 0, 0, 1, 0, -1e300, 0, 1));
  EXPECT_EQ(narrowed.m[0][0], 0.1f);
  EXPECT_EQ(narrowed.m[0][1], std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrowed.m[2][0], -std::numeric_limits<float>::infinity());

  // Two equal rows: nine zeros, and the destination's padding untouched.
  S3DFloatMatrix singular(1, 2, 3, 1, 2, 3, 4, 5, 7);
  S3DFloatMatrix r;
  for (auto& row : r.m) row[3] = 7.0f;
  r.SetInverse(singular);
  ExpectRows(r, {{0, 0, 0, 7}, {0, 0, 0, 7}, {0, 0, 0, 7}});
  ExpectRows(singular.Inverse(), {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});

  // diag(1e-20, ...) is singular in single precision, not in double.
  ExpectRows(S3DFloatMatrix(1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f).Inverse(),
             {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  const S3DMatrix inverse = S3DMatrix(1e-20, 1e-20, 1e-20).Inverse();
  EXPECT_NEAR(inverse.m[0][0], 1e20, 1e5);
  EXPECT_NEAR(inverse.m[2][2], 1e20, 1e5);

  ExpectRows(S3DFloatMatrix(2, 4, 8, 0, 1, 0, 0, 0, 1).Inverse(), {{0.5f, -2, -4, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
  const S3DFloatMatrix nan(kNaN, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_TRUE(std::isnan(nan.Inverse().m[1][1]));
  // The inverse into the argument itself reads it whole first.
  S3DFloatMatrix self(2, 0, 0, 0, 4, 0, 0, 0, 8);
  ExpectRows(self.SetInverse(self), {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.125f, 0}});
}

TEST(S3DFloatMatrixMath, ProductsAndTransforms) {
  S3DFloatMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  for (auto& row : a.m) row[3] = 5.0f;
  const S3DFloatMatrix square = a;
  a *= square;
  ExpectRows(a, {{30, 36, 42, 5}, {66, 81, 96, 5}, {102, 126, 150, 5}});
  S3DFloatMatrix self(1, 2, 3, 4, 5, 6, 7, 8, 9);
  self *= self;
  ExpectRows(self, {{30, 36, 42, 0}, {66, 81, 96, 0}, {102, 126, 150, 0}});

  const S3DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ExpectSameBits(m * S3DFloatVector{1, 0, -1}, {-2, -2, -2});
  S3DFloatVector v{1, 0, -1};
  EXPECT_EQ(&m.Transform(v), &v);
  ExpectSameBits(v, {-2, -2, -2});
}

TEST(S3DFloatMatrixMath, AxisRotationsInDoubleNarrowed) {
  S3DFloatMatrix x;
  x.RotateOnX(1, 0);
  ExpectRows(x, {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}});
  S3DFloatMatrix y;
  y.RotateOnY(1, 0);
  ExpectRows(y, {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}});

  // Each product formed in double from the widened floats, then narrowed.
  std::mt19937_64 random(213);
  std::uniform_real_distribution<float> any(-100.0f, 100.0f);
  for (int i = 0; i < 200; ++i) {
    S3DFloatMatrix m(any(random), any(random), any(random), any(random), any(random), any(random), any(random),
                     any(random), any(random));
    const double angle = any(random);
    const double s = std::sin(angle), c = std::cos(angle);
    S3DFloatMatrix turned = m;
    turned.RotateOnX(s, c);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(turned.m[r][0], m.m[r][0]);
      EXPECT_EQ(turned.m[r][1], static_cast<float>(double(m.m[r][1]) * c - double(m.m[r][2]) * s));
      EXPECT_EQ(turned.m[r][2], static_cast<float>(double(m.m[r][1]) * s + double(m.m[r][2]) * c));
    }
    turned = m;
    turned.RotateOnY(s, c);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(turned.m[r][0], static_cast<float>(double(m.m[r][0]) * c - double(m.m[r][2]) * s));
      EXPECT_EQ(turned.m[r][1], m.m[r][1]);
      EXPECT_EQ(turned.m[r][2], static_cast<float>(double(m.m[r][0]) * s + double(m.m[r][2]) * c));
    }
  }
}

TEST(S3DFloatMatrixMath, RotateOnVectorTurnsZTowardTheDirection) {
  S3DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const S3DFloatMatrix before = m;
  m.RotateOnVector({0, 0, 0});
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
  ExpectSameBits(S3DFloatMatrix().RotateOnVector({1, 0, 0}) * S3DFloatVector{0, 0, 1}, {1, 0, 0});
  ExpectSameBits(S3DFloatMatrix().RotateOnVector({0, -2, 0}) * S3DFloatVector{0, 0, 1}, {0, -1, 0});
  std::mt19937_64 random(2130);
  std::uniform_real_distribution<float> any(-10.0f, 10.0f);
  for (int i = 0; i < 200; ++i) {
    const S3DFloatVector v{any(random), any(random), any(random)};
    const S3DFloatVector z = S3DFloatMatrix().RotateOnVector(v) * S3DFloatVector{0, 0, 1};
    const double length = v.Length();
    EXPECT_NEAR(z.x, v.x / length, 1e-6);
    EXPECT_NEAR(z.y, v.y / length, 1e-6);
    EXPECT_NEAR(z.z, v.z / length, 1e-6);
  }
}

// The steps in the precision they are stated in: p and the sum under l in
// single precision, the roots in double narrowed, the sines and cosines
// single-precision quotients. Bit for bit against those steps.
TEST(S3DFloatMatrixMath, RotateOnVectorStepsInTheirPrecision) {
  std::mt19937_64 random(21302);
  std::uniform_real_distribution<float> any(-10.0f, 10.0f);
  for (int i = 0; i < 200; ++i) {
    const S3DFloatVector v{any(random), any(random), any(random)};
    const float p = v.x * v.x + v.z * v.z;
    const float h = static_cast<float>(std::sqrt(static_cast<double>(p)));
    const float l = static_cast<float>(std::sqrt(static_cast<double>(v.y * v.y + p)));
    const float sy = v.x / h, cy = v.z / h, sx = v.y / l, cx = h / l;
    // On a matrix other than the identity, where the quotients' rounding
    // shows in the products.
    const S3DFloatMatrix start(0.3f, -1.7f, 2.9f, 4.1f, 0.7f, -0.2f, 1.3f, 5.3f, -3.1f);
    const S3DFloatMatrix expected = S3DFloatMatrix(start).RotateOnY(sy, cy).RotateOnX(sx, cx);
    const S3DFloatMatrix turned = S3DFloatMatrix(start).RotateOnVector(v);
    EXPECT_EQ(std::memcmp(&turned, &expected, sizeof turned), 0) << v.x << " " << v.y << " " << v.z;
  }
}

// Components beyond about 1.8e19 overflow the single-precision squares: the
// turn is still that of the direction at unit scale, up to the largest
// floats, and the thresholds stay on the true lengths.
TEST(S3DFloatMatrixMath, RotateOnVectorBeyondTheFloatRangeOfTheSquares) {
  const S3DFloatVector directions[] = {{1, 0, 0}, {0, -1, 0}, {0.6f, 0, -0.8f}, {2, -1, 5}, {-1, 1, 1}};
  for (const S3DFloatVector& unit : directions) {
    S3DFloatMatrix expected(1, 2, 3, 4, 5, 6, 7, 8, 9);
    expected.RotateOnVector(unit);
    for (float k : {2e19f, 1e30f, 3e38f}) {
      SCOPED_TRACE(testing::Message() << unit.x << " " << unit.y << " " << unit.z << " times " << k);
      const double length = unit.Length();
      const S3DFloatVector v{static_cast<float>(unit.x / length * k), static_cast<float>(unit.y / length * k),
                             static_cast<float>(unit.z / length * k)};
      S3DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
      m.RotateOnVector(v);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], expected.m[i][j], 1e-5) << "element " << i << j;
    }
  }
  // h = 1 turns on Y, h = 1e-11 does not, however long the vector.
  const S3DFloatMatrix yx = S3DFloatMatrix().RotateOnY(1, 0).RotateOnX(1, 0);
  const S3DFloatMatrix x = S3DFloatMatrix().RotateOnX(1, 0);
  const S3DFloatMatrix turnedYX = S3DFloatMatrix().RotateOnVector({1, 1e30f, 0});
  const S3DFloatMatrix turnedX = S3DFloatMatrix().RotateOnVector({1e-11f, 1e30f, 0});
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(turnedYX.m[i][j], yx.m[i][j], 1e-6) << "element " << i << j;
      EXPECT_NEAR(turnedX.m[i][j], x.m[i][j], 1e-6) << "element " << i << j;
    }
  }
  // An infinite component still gives no number.
  EXPECT_TRUE(std::isnan(S3DFloatMatrix().RotateOnVector({std::numeric_limits<float>::infinity(), 0, 1}).m[0][0]));
}

TEST(S3DFloatVectorMath, SignsQuotientsAndLengths) {
  ExpectSameBits(-S3DFloatVector{0, 1, -2}, {-0.0f, -1, 2});
  EXPECT_TRUE(std::signbit((-S3DFloatVector{0, 0, 0}).x));
  EXPECT_FALSE(std::signbit((-S3DFloatVector{-0.0f, 0, 0}).x));

  // The quotient in double, narrowed once.
  const S3DFloatVector v{1, 2, 1e-30f};
  ExpectSameBits(v / 3.0, {static_cast<float>(1.0 / 3.0), static_cast<float>(2.0 / 3.0),
                           static_cast<float>(double(1e-30f) / 3.0)});
  ExpectSameBits(v / 1e-300, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity()});
  ExpectSameBits(v / 1e300, {0, 0, 0});
  // 1e-40 is no normal float: a single-precision divisor would differ.
  ExpectSameBits(S3DFloatVector{1e-39f, 0, 0} / 1e-40, {static_cast<float>(double(1e-39f) / 1e-40), 0, 0});

  EXPECT_EQ(S3DFloatVector({1, 2, 3}).InnerProduct({4, -5, 6}), 12.0f);
  ExpectSameBits(S3DFloatVector{1, 2, 3} + S3DFloatVector{0.5f, -2, 1}, {1.5f, 0, 4});
  EXPECT_EQ(S3DFloatVector({3, 0, 4}).Length(), 5.0);

  S3DFloatVector out{9, 9, 9};
  ExpectSameBits(S3DFloatVector{3, 0, 4}.Normalized(out), {0.6f, 0, 0.8f});
  ExpectSameBits(S3DFloatVector{0, 0, 0}.Normalized(out), {0, 0, 0});
  ExpectSameBits(S3DFloatVector{-0.0f, 0, 0}.Normalized(out), {-0.0f, 0, 0});
  S3DFloatVector self{0, -5, 0};
  ExpectSameBits(self.Normalized(self), {0, -1, 0});
  S3DFloatVector n{0, 0, 2};
  ExpectSameBits(n.Normalize(), {0, 0, 1});
  S3DFloatVector zero;
  ExpectSameBits(zero.Normalize(), {0, 0, 0});
  // A NaN length is not above 0: the vector stays as it is.
  S3DFloatVector nan{kNaN, 1, 0};
  nan.Normalize();
  EXPECT_TRUE(std::isnan(nan.x));
  EXPECT_EQ(nan.y, 1.0f);
}

TEST(S3DFloatVectorMath, LengthsBeyondTheFloatRangeOfTheirSquares) {
  // Squares that overflow or underflow a float: still a unit vector and a
  // length, not zeros, infinities or the vector unchanged.
  struct Case {
    S3DFloatVector v, unit;
    double length;
  } cases[] = {
      {{1e20f, 0, 0}, {1, 0, 0}, 1e20f},
      {{0, -3e25f, 4e25f}, {0, -0.6f, 0.8f}, 5e25},
      {{3e-30f, 0, -4e-30f}, {0.6f, 0, -0.8f}, 5e-30},
      {{0, 1e-40f, 0}, {0, 1, 0}, 1e-40f},
      {{3e38f, 3e38f, 3e38f}, {0.57735026f, 0.57735026f, 0.57735026f}, 3e38f * std::sqrt(3.0)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.v.Length() / c.length, 1.0, 1e-7) << c.v.x << " " << c.v.y << " " << c.v.z;
    S3DFloatVector out;
    c.v.Normalized(out);
    EXPECT_NEAR(out.x, c.unit.x, 1e-7);
    EXPECT_NEAR(out.y, c.unit.y, 1e-7);
    EXPECT_NEAR(out.z, c.unit.z, 1e-7);
  }
  // Infinite components: the sum and the length are infinite.
  S3DFloatVector out;
  S3DFloatVector{std::numeric_limits<float>::infinity(), 1, 0}.Normalized(out);
  EXPECT_TRUE(std::isnan(out.x));
  EXPECT_EQ(out.y, 0.0f);
}

TEST(S2DFloatVectorMath, DifferenceAndNaNAwareInequality) {
  S2DFloatVector a(3, 4);
  a -= S2DFloatVector(1, 6);
  EXPECT_EQ(a.x, 2.0f);
  EXPECT_EQ(a.y, -2.0f);
  const S2DFloatVector nan(1, kNaN);
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(S2DFloatVector(1, 2) != S2DFloatVector(1, 2));
  EXPECT_TRUE(S2DFloatVector(1, 2) != S2DFloatVector(1, 3));
  EXPECT_TRUE(S2DFloatVector(0, 2) != S2DFloatVector(1, 2));
  // -0 and 0 are the same value.
  EXPECT_FALSE(S2DFloatVector(-0.0f, 0) != S2DFloatVector(0, 0));
}

// Zeros of either sign: a negative cofactor times a zero factor gives -0.
bool AllZero(const S4DFloatMatrix& m) {
  for (const auto& row : m.m)
    for (float e : row)
      if (e != 0.0f) return false;
  return true;
}

TEST(S4DFloatMatrixMath, InverseSingularCases) {
  const S4DFloatMatrix cases[] = {
      S4DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      S4DFloatMatrix(1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 9, 2, 0, 1, 1),
      S4DFloatMatrix(1, 2, 3, 4, 5, 6, 7, 9, 2, 0, 1, 1, 5, 6, 7, 9),
      // det 1e-40 in single precision: its reciprocal overflows a float.
      S4DFloatMatrix(1e-10f, 0, 0, 0, 0, 1e-10f, 0, 0, 0, 0, 1e-10f, 0, 0, 0, 0, 1e-10f),
  };
  for (const S4DFloatMatrix& c : cases) {
    S4DFloatMatrix r;
    EXPECT_TRUE(AllZero(r.SetInverse(c)));
  }
  S4DFloatMatrix nan;
  nan.m[3][0] = kNaN;
  S4DFloatMatrix r;
  EXPECT_TRUE(std::isnan(r.SetInverse(nan).m[0][0]));
}

TEST(S4DFloatMatrixMath, InverseAndProducts) {
  const S4DFloatMatrix diagonal(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 16);
  S4DFloatMatrix r;
  EXPECT_FALSE(r.SetInverse(diagonal) !=
               S4DFloatMatrix(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 0.0625f));
  // A translation (column 3) inverts to the opposite one.
  const S4DFloatMatrix move(1, 0, 0, 3, 0, 1, 0, -4, 0, 0, 1, 5, 0, 0, 0, 1);
  EXPECT_FALSE(r.SetInverse(move) != S4DFloatMatrix(1, 0, 0, -3, 0, 1, 0, 4, 0, 0, 1, -5, 0, 0, 0, 1));
  S4DFloatMatrix self = move;
  EXPECT_FALSE(self.SetInverse(self) != r);

  // this = this a: a acts first (scale, then move).
  S4DFloatMatrix product = move;
  product *= S4DFloatMatrix(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1);
  EXPECT_FALSE(product != S4DFloatMatrix(2, 0, 0, 3, 0, 4, 0, -4, 0, 0, 8, 5, 0, 0, 0, 1));
  S4DFloatMatrix square(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  square *= square;
  EXPECT_FALSE(square != S4DFloatMatrix(90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542,
                                        600));

  S4DFloatMatrix nan;
  nan.m[2][1] = kNaN;
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(S4DFloatMatrix() != S4DFloatMatrix());
  S4DFloatMatrix other;
  other.m[3][2] = 1;
  EXPECT_TRUE(S4DFloatMatrix() != other);

  const S4DMatrix identity;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(identity.m[i][j], i == j ? 1.0 : 0.0);
}

// ---- Products, diagonals and the 3 x 3 + vector forms of the 4 x 4 matrices ----

TEST(S4DMatrixOps, ProductsAndTransformOfAVector) {
  const S4DFloatMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const S4DFloatMatrix b(2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1);
  const S4DFloatMatrix p = a * b;
  // Row 0 of a times b: (2, 6, 12, 1 + 4 + 9 + 4).
  EXPECT_EQ(p.m[0][0], 2.0f);
  EXPECT_EQ(p.m[0][1], 6.0f);
  EXPECT_EQ(p.m[0][2], 12.0f);
  EXPECT_EQ(p.m[0][3], 18.0f);
  EXPECT_EQ(a.m[0][3], 4.0f) << "the product leaves its operands";
  const S4DFloatVector v = b * S4DFloatVector{1, 1, 1, 1};
  EXPECT_EQ(v, (S4DFloatVector{3, 5, 7, 1}));

  S4DFloatMatrix d;
  d.SetDiagonal(1, 2, 3, 4);
  EXPECT_EQ((d * S4DFloatVector{1, 1, 1, 1}), (S4DFloatVector{1, 2, 3, 4}));
  EXPECT_EQ(d.m[0][1], 0.0f);
  d.Set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_FALSE(d != a);

  S4DMatrix da, db;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      da.m[i][j] = a.m[i][j];
      db.m[i][j] = b.m[i][j];
    }
  }
  const S4DMatrix dp = da * db;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(dp.m[i][j], p.m[i][j]);
  }
  da *= da;
  EXPECT_EQ(da.m[0][0], 90.0);
}

TEST(S4DMatrixOps, FromLinearAndTranslationAndItsInverse) {
  S3DMatrix r;
  r.RotateOnZ(std::sin(0.7), std::cos(0.7));
  r.RotateOnX(std::sin(-1.1), std::cos(-1.1));
  const S3DVector t{3.5, -2.0, 10.0};
  const S4DFloatMatrix m(r, t);
  const S4DMatrix md(r, t);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(m.m[i][j], static_cast<float>(r.m[i][j]));
      EXPECT_EQ(md.m[i][j], r.m[i][j]);
    }
  }
  EXPECT_EQ(m.m[1][3], -2.0f);
  EXPECT_EQ(md.m[2][3], 10.0);
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_EQ(md.m[3][0], 0.0);
  S4DFloatMatrix inv;
  inv.SetInverse(m);
  const S4DFloatMatrix id = m * inv;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << j;
  }
}

TEST(S3DFloatMatrixOps, ProductDiagonalDiffersAndVectorSigns) {
  const S3DFloatMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  S3DFloatMatrix d;
  d.SetDiagonal({2, 3, 4});
  EXPECT_EQ(d.m[0][3], 0.0f);
  EXPECT_EQ(d.m[0][1], 0.0f);
  const S3DFloatMatrix p = a * d;
  EXPECT_EQ(p.m[0][0], 2.0f);
  EXPECT_EQ(p.m[0][1], 6.0f);
  EXPECT_EQ(p.m[2][2], 36.0f);
  EXPECT_FALSE(a.Differs(S3DFloatMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9)));
  S3DFloatMatrix padded = a;
  padded.m[1][3] = 99.0f;
  EXPECT_FALSE(a != padded) << "the padding is not compared";
  padded.m[2][2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(padded.Differs(padded)) << "NaN differs from itself";

  const S3DVector v{1.0, -2.0, 0.0};
  const S3DVector n = -v;
  EXPECT_EQ(n.x, -1.0);
  EXPECT_EQ(n.y, 2.0);
  EXPECT_TRUE(std::signbit(n.z));
  const S3DVector s = v * 2.5;
  EXPECT_EQ(s.y, -5.0);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_float_matrix_test {

// SetMatrix narrows the nine doubles and never writes the padding floats.
TEST(S3DFloatMatrixMath, SetMatrixNarrowsAndKeepsPadding) {
  S3DFloatMatrix f;
  for (auto& row : f.m) row[3] = 7.0f;
  const S3DMatrix d(1.0 / 3.0, 2, 3, 4, 5, 6, 7, 8, 1e300);
  f.SetMatrix(d);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(f.m[i][j], static_cast<float>(d.m[i][j])) << i << j;
    EXPECT_EQ(f.m[i][3], 7.0f);
  }
  EXPECT_TRUE(std::isinf(f.m[2][2]));
  // And back: the double matrix of the floats is the widened floats.
  const S3DMatrix back(f);
  EXPECT_EQ(back.m[0][0], static_cast<double>(static_cast<float>(1.0 / 3.0)));
}

}  // namespace
}  // namespace MirelGL
