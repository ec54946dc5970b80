// The single-precision 3D values: the edge tables of vectors, quaternions,
// the packed 3 x 3 matrix and the 4 x 4 additions, and their products
// against glm in float on random operands. glm keeps matrices column by
// column (g[column][row]); ours are row by row.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MirelGL {
namespace s3d_single_precision_maths_test {

// Double, because GetRodriguesRotation's angle is compared as a double. The axis components beside
// it are compared as floats.
constexpr double kPi = 3.14159265358979323846;

// The distance of two floats in units in the last place (same sign
// assumed; 0 and -0 are 0 apart).
int64_t UlpDistance(float a, float b) {
  if (a == b) return 0;
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // The bits of a negative float grow as its value falls, so they are mirrored to make the
  // integers rise with the floats. The bits of -1.0f become -0x3F800000, the exact negative of
  // those of 1.0f, and -0 becomes 0. INT32_MIN - ia cannot overflow, since ia is negative here.
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  // One operand is widened before the subtraction: a large positive float and a large negative one
  // are further apart than 32 bits can hold.
  return std::llabs(static_cast<int64_t>(ia) - ib);
}

// With the default eps of 0 each element must match exactly, though 0 and -0 still agree. A NaN
// element fails for any eps, because its difference compares false.
void ExpectPacked(const S3DPackedFloatMatrix& m, const float (&e)[3][3], float eps = 0.0f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], e[i][j], eps) << "element " << i << j;
}

TEST(SinglePrecisionVector, LengthNormalizeAndProducts) {
  // The 3-4-5 triangle gives a whole length, so the length can be compared exactly. The normalised
  // components must be the floats nearest to 0.6 and 0.8.
  S3DFloatVector v{3, 4, 0};
  EXPECT_EQ(v.Length(), 5.0);
  v.Normalize();
  EXPECT_EQ(v, (S3DFloatVector{0.6f, 0.8f, 0.0f}));
  S3DFloatVector zero{0, 0, 0};
  // A zero vector has no direction and must stay zero instead of turning into NaN through 0 / 0.
  // The comparison reads Normalize's return value.
  EXPECT_EQ(zero.Normalize(), (S3DFloatVector{0, 0, 0}));
  // x cross y is +z, which fixes the operand order: swapped operands would give -z.
  EXPECT_EQ((S3DFloatVector{1, 0, 0}.ExteriorProduct({0, 1, 0})), (S3DFloatVector{0, 0, 1}));
  EXPECT_EQ((S3DFloatVector{1, 2, 3}.InnerProduct({4, 5, 6})), 32.0f);
  S3DFloatVector a{1, 2, 3};
  (a += {1, 1, 1}) -= {0.5f, 0.5f, 0.5f};
  // The chained operators must act on a itself: 1 + 1 - 0.5 = 1.5. Doubling and then dividing by 4
  // halves that to 0.75. All these values are exact in binary, so no tolerance is needed.
  EXPECT_EQ(a, (S3DFloatVector{1.5f, 2.5f, 3.5f}));
  a *= 2;
  a /= 4;
  EXPECT_EQ(a, (S3DFloatVector{0.75f, 1.25f, 1.75f}));
  EXPECT_EQ((a - S3DFloatVector{0.75f, 0.25f, 0.75f}), (S3DFloatVector{0, 1, 1}));
}

TEST(SinglePrecisionVector, EqualityIsIeee) {
  const float nan = std::nanf("");
  // Comparing an object with itself catches an equality that tests addresses or raw bytes, since
  // either would call a NaN equal to itself. The 0 and -0 case below catches a byte comparison
  // from the other side.
  const S3DFloatVector n{nan, 0, 0};
  EXPECT_FALSE(n == n);
  EXPECT_TRUE((S3DFloatVector{0, 0, 0} == S3DFloatVector{-0.0f, 0, 0}));
  S3DPackedFloatMatrix m(1, 1, 1);
  // The NaN sits off the diagonal here and in the last row of the 4 x 4 below, so an equality that
  // skips some elements would show.
  m.m[1][2] = nan;
  EXPECT_FALSE(m == m);
  S4DFloatMatrix f;
  f.m[3][0] = nan;
  EXPECT_FALSE(f == f);
  const S3DFloatQuaternion q(0, nan, 0, 0);
  EXPECT_FALSE(q == q);
}

TEST(SinglePrecisionVector, FourFloatsDivideLaneByLane) {
  S4DFloatVector v{1, 2, 3, 4};
  v /= 4;
  EXPECT_EQ(v, (S4DFloatVector{0.25f, 0.5f, 0.75f, 1.0f}));
  // A division, not a product with the reciprocal: 1 / 3 * 3 is not 1 in
  // every lane, 3 / 3 is.
  S4DFloatVector w{3, 6, 9, 12};
  w /= 3;
  EXPECT_EQ(w, (S4DFloatVector{1, 2, 3, 4}));
  (w += {1, 1, 1, 1}) -= {0, 0, 0, 5};
  // Traced from {1, 2, 3, 4}: adding ones gives {2, 3, 4, 5}, the subtraction clears the last lane
  // to {2, 3, 4, 0}, and doubling gives {4, 6, 8, 0}.
  w *= 2;
  EXPECT_EQ(w, (S4DFloatVector{4, 6, 8, 0}));
}

TEST(SinglePrecisionQuaternion, ProductNormAndNormalize) {
  // q0 is the scalar part, so these are the units i and j. Their product changes sign with the
  // order, which pins down the multiplication convention.
  const S3DFloatQuaternion i(0, 1, 0, 0), j(0, 0, 1, 0);
  EXPECT_EQ(i * j, S3DFloatQuaternion(0, 0, 0, 1));
  EXPECT_EQ(j * i, S3DFloatQuaternion(0, 0, 0, -1));
  S3DFloatQuaternion self(1, 2, 3, 4);
  // Taken before the in-place product, because self no longer holds its old value afterwards.
  const S3DFloatQuaternion square = self * self;
  self *= self;  // both operands read before the store
  EXPECT_EQ(self, square);
  EXPECT_EQ(S3DFloatQuaternion(1, 2, 3, 4).InnerProduct(S3DFloatQuaternion(5, 6, 7, 8)), 70.0f);
  EXPECT_EQ(S3DFloatQuaternion(3, 4, 0, 0).Norm(), 5.0f);
  // A norm of 2 is scaled to 1, while 1e-11 and zero are too short to normalise and must come back
  // unchanged. The tiny value passes through the same narrowing in both columns, so exact equality
  // holds.
  struct Case {
    S3DFloatQuaternion in, out;
  } cases[] = {
      {{0, 0, 0, 2}, {0, 0, 0, 1}},
      {{1e-11, 0, 0, 0}, {1e-11, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    c.in.Normalize();
    EXPECT_EQ(c.in, c.out) << c.out.q0 << " " << c.out.q3;
  }
}

TEST(SinglePrecisionQuaternion, RodriguesRotation) {
  const float h = static_cast<float>(std::sqrt(0.5));
  // The angle is twice the arccosine of the scalar part: h = cos 45° gives a quarter turn, 0 gives
  // a half turn. With no rotation there is no axis, and x is expected. A scalar part of 2 also
  // counts as no rotation.
  struct Case {
    S3DFloatQuaternion q;
    S3DFloatVector axis;
    double angle;
  } cases[] = {
      {{1, 0, 0, 0}, {1, 0, 0}, 0.0},
      {{2, 0, 0, 0}, {1, 0, 0}, 0.0},
      {{0, 0, 0, 1}, {0, 0, 1}, kPi},
      {{h, 0, 0, h}, {0, 0, 1}, kPi / 2},
  };
  for (const auto& c : cases) {
    // Filled with 9s so that an axis the call leaves unwritten fails the checks.
    S3DFloatVector axis{9, 9, 9};
    EXPECT_NEAR(c.q.GetRodriguesRotation(axis), c.angle, 1e-6);
    EXPECT_NEAR(axis.x, c.axis.x, 1e-6f);
    EXPECT_NEAR(axis.y, c.axis.y, 1e-6f);
    EXPECT_NEAR(axis.z, c.axis.z, 1e-6f);
  }
  S3DFloatVector axis;
  // The low side is not treated like the high one: a scalar part of 2 above gives angle 0, but -2
  // must give NaN in both the angle and the axis.
  EXPECT_TRUE(std::isnan(S3DFloatQuaternion(-2, 0, 0, 1).GetRodriguesRotation(axis)));
  EXPECT_TRUE(axis.IsNaN());
}

TEST(SinglePrecisionQuaternion, MatrixKeepsTheFourthFloatOfEachRow) {
  // GetMatrix does not normalise, so the matrix grows with the squared norm: a scalar part of 2
  // gives 4 on the diagonal.
  struct Case {
    S3DFloatQuaternion q;
    float d[3];
  } cases[] = {{{1, 0, 0, 0}, {1, 1, 1}}, {{0, 0, 0, 1}, {-1, -1, 1}}, {{2, 0, 0, 0}, {4, 4, 4}}};
  for (const auto& c : cases) {
    S3DFloatMatrix out;
    // Markers in the padding float of each row. GetMatrix must write the three matrix elements of
    // a row and leave these alone, so the check below expects 7, 8 and 9 back.
    out.m[0][3] = 7;
    out.m[1][3] = 8;
    out.m[2][3] = 9;
    c.q.GetMatrix(out);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_EQ(out.m[i][j], i == j ? c.d[i] : 0.0f);
      EXPECT_EQ(out.m[i][3], 7.0f + static_cast<float>(i));
    }
  }
}

TEST(SinglePrecisionQuaternion, FromMatrixSignCases) {
  const float h = static_cast<float>(std::sqrt(0.5));
  // In the half turns q0 is 0, so the antisymmetric part of the matrix vanishes and cannot supply
  // signs. For (0, 0, h, -h), element [1][2] is 2 * h * -h = -1, which shows that q2 and q3 differ
  // in sign. The expected values make the first non-zero component positive.
  struct Case {
    S3DPackedFloatMatrix m;
    S3DFloatQuaternion q;
  } cases[] = {
      {{1, 1, 1}, {1, 0, 0, 0}},
      {{-1, -1, 1}, {0, 0, 0, 1}},
      {{1, -1, -1}, {0, 1, 0, 0}},
      {{-1, 1, -1}, {0, 0, 1, 0}},
      // Half turns about (0, 1, -1)/√2 and (1, -1, 0)/√2: the signs from
      // the symmetric part.
      {{-1, 0, 0, 0, 0, -1, 0, -1, 0}, {0, 0, h, -h}},
      {{0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, h, -h, 0}},
  };
  for (const auto& c : cases) {
    S3DFloatQuaternion q;
    q.SetMatrix(c.m);
    EXPECT_NEAR(q.q0, c.q.q0, 1e-6f);
    EXPECT_NEAR(q.q1, c.q.q1, 1e-6f);
    EXPECT_NEAR(q.q2, c.q.q2, 1e-6f);
    EXPECT_NEAR(q.q3, c.q.q3, 1e-6f);
  }
  // A round trip through the matrix gives a unit quaternion with q0 > 0
  // back. Each component comes from the root of a float sum near 1, so a
  // small one carries an error near the root of the float epsilon.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> any(-1, 1);
  for (int n = 0; n < 50; ++n) {
    // q and -q give the same matrix, so q0 is kept at 0.1 or more before normalising. Without
    // that, the component-wise comparison could meet the opposite sign.
    S3DFloatQuaternion q(std::fabs(any(random)) + 0.1f, any(random), any(random), any(random));
    q.Normalize();
    S3DFloatMatrix padded;
    q.GetMatrix(padded);
    S3DPackedFloatMatrix packed;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) packed.m[i][j] = padded.m[i][j];
    S3DFloatQuaternion back;
    back.SetMatrix(packed);
    // The root of FLT_EPSILON is about 3.5e-4, so 1e-3 leaves room for the error described above.
    EXPECT_NEAR(back.q0, q.q0, 1e-3f);
    EXPECT_NEAR(back.q1, q.q1, 1e-3f);
    EXPECT_NEAR(back.q2, q.q2, 1e-3f);
    EXPECT_NEAR(back.q3, q.q3, 1e-3f);
  }
}

TEST(SinglePrecisionQuaternion, FromMatrixCarriesNaN) {
  // A NaN off the diagonal reaches only the sign tests; it must still show.
  for (int k = 0; k < 9; ++k) {
    S3DPackedFloatMatrix m(1, 1, 1);
    // One NaN at a time walks through all nine elements of an identity: k = 5 is row 1, column 2.
    m.m[k / 3][k % 3] = std::nanf("");
    S3DFloatQuaternion q;
    q.SetMatrix(m);
    EXPECT_TRUE(std::isnan(q.q0)) << "element " << k;
  }
}

TEST(PackedMatrix, AxisRotationsMapTheAxes) {
  // The arguments are the sine and then the cosine, so (1, 0) is a quarter turn. Z takes x to y
  // and Y takes z to x, but X takes y to -z, the opposite sense to the other two. Code that
  // composes these turns depends on those signs.
  struct Case {
    void (S3DPackedFloatMatrix::*rotate)(double, double);
    S3DFloatVector in, out;
  } cases[] = {
      {&S3DPackedFloatMatrix::RotateOnZ, {1, 0, 0}, {0, 1, 0}},
      {&S3DPackedFloatMatrix::RotateOnX, {0, 1, 0}, {0, 0, -1}},
      {&S3DPackedFloatMatrix::RotateOnY, {0, 0, 1}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    S3DPackedFloatMatrix m(1, 1, 1);
    (m.*c.rotate)(1, 0);
    S3DFloatVector v = c.in;
    EXPECT_EQ(m.Transform(v), c.out);
  }
}

TEST(PackedMatrix, TurnsAndScalesAlongVectors) {
  S3DPackedFloatMatrix m(1, 1, 1);
  // The turn brings the given direction onto the z axis, as the product with that same direction
  // shows.
  m.RotateByAngleOn({1, 0, 0});
  S3DFloatVector x = m * S3DFloatVector{1, 0, 0};
  EXPECT_NEAR(x.x, 0, 1e-7f);
  EXPECT_NEAR(x.y, 0, 1e-7f);
  EXPECT_NEAR(x.z, 1, 1e-7f);
  S3DPackedFloatMatrix same(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // A zero direction names no turn, so the matrix must be left exactly as it was.
  same.RotateByAngleOn({0, 0, 0});
  EXPECT_EQ(same, S3DPackedFloatMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9));

  S3DPackedFloatMatrix g(5, 6, 7, 8, 9, 1, 2, 3, 4);
  // The old contents are replaced, not multiplied: nothing of 5, 6, 7 and the rest remains in the
  // expected result.
  g.MagnifyOnVectorOf({0, 0, 1}, 2);
  ExpectPacked(g, {{1, 0, 0}, {0, 1, 0}, {0, 0, 2}}, 1e-6f);
  S3DPackedFloatMatrix kept(5, 6, 7, 8, 9, 1, 2, 3, 4);
  // A direction this short counts as none, and here the matrix keeps its old values instead of
  // being replaced.
  kept.MagnifyOnVectorOf({1e-9f, 0, 0}, 2);
  EXPECT_EQ(kept, S3DPackedFloatMatrix(5, 6, 7, 8, 9, 1, 2, 3, 4));
  // Along a slanted axis: the axis is scaled, a vector across it is kept.
  S3DPackedFloatMatrix slant;
  slant.MagnifyOnVectorOf({1, 1, 0}, 3);
  // The axis (1, 1, 0) is not of unit length, yet the factor along it must be 3 and not 6, so the
  // direction has to be normalised inside.
  const S3DFloatVector along = slant * S3DFloatVector{1, 1, 0}, across = slant * S3DFloatVector{1, -1, 0};
  EXPECT_NEAR(along.x, 3, 1e-5f);
  EXPECT_NEAR(along.y, 3, 1e-5f);
  EXPECT_NEAR(across.x, 1, 1e-5f);
  EXPECT_NEAR(across.y, -1, 1e-5f);

  const double s = std::sin(0.3), c = std::cos(0.3);
  const float rz[3][3] = {{static_cast<float>(c), static_cast<float>(-s), 0},
                          {static_cast<float>(s), static_cast<float>(c), 0},
                          {0, 0, 1}};
  // A zero axis falls back to z, so both axes share one expected matrix. The starting diagonal of
  // 4s must vanish, as this call also replaces the contents.
  for (const S3DFloatVector& axis : {S3DFloatVector{0, 0, 1}, S3DFloatVector{0, 0, 0}}) {
    S3DPackedFloatMatrix r(4, 4, 4);
    r.RotateOnVectorOf(axis, s, c);
    ExpectPacked(r, rz, 1e-6f);
  }
}

TEST(PackedMatrix, InverseDeterminantColumnsAndTranspose) {
  // The determinant is -3 + 12 - 9 = 0. A singular matrix has the zero matrix as its inverse here,
  // which is what the default constructor of the packed type gives.
  EXPECT_EQ(S3DPackedFloatMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9).GetInverse(), S3DPackedFloatMatrix());
  EXPECT_EQ(S3DPackedFloatMatrix(2, 4, 8).GetInverse(), S3DPackedFloatMatrix(0.5f, 0.25f, 0.125f));
  EXPECT_EQ(S3DPackedFloatMatrix(1, 1, 1).Determinant(), 1.0f);
  // A determinant too small for its reciprocal counts as singular.
  EXPECT_EQ(S3DPackedFloatMatrix(1e-20f, 1e-20f, 1e-20f).GetInverse(), S3DPackedFloatMatrix());
  S3DPackedFloatMatrix nan(1, 1, 1);
  nan.m[0][1] = std::nanf("");
  const S3DPackedFloatMatrix inv = nan.GetInverse();
  // A NaN must spread to every element. Were it taken for a singular matrix, the result would be
  // zeros and the bad input would go unnoticed.
  for (const auto& row : inv.m)
    for (float e : row) EXPECT_TRUE(std::isnan(e));
  S3DPackedFloatMatrix col;
  col.SetColumn(1, {7, 8, 9});
  EXPECT_EQ(col, S3DPackedFloatMatrix(0, 7, 0, 0, 8, 0, 0, 9, 0));
  EXPECT_EQ(col.GetTransposed(), S3DPackedFloatMatrix(0, 0, 0, 7, 8, 9, 0, 0, 0));
  S3DPackedFloatMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  (a += S3DPackedFloatMatrix(1, 1, 1)) -= S3DPackedFloatMatrix(2, 2, 2);
  a *= 2;
  a /= 4;
  // On the diagonal, adding 1 and subtracting 2 takes 1, 5, 9 to 0, 4, 8. Then everything is
  // halved, so 8 ends as 4 and the untouched 7 as 3.5.
  EXPECT_EQ(a, S3DPackedFloatMatrix(0, 1, 1.5f, 2, 2, 3, 3.5f, 4, 4));
  S3DPackedFloatMatrix d(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // Each component scales one column, as a product with a diagonal matrix on the right would: the
  // middle column becomes 0 and the last changes sign.
  d.MagnifyByVector({1, 0, -1});
  EXPECT_EQ(d, S3DPackedFloatMatrix(1, 0, -3, 4, 0, -6, 7, 0, -9));
}

TEST(FourByFourAdditions, TranslateScaleTransposeAndSplit) {
  // Unlike the packed 3 x 3, this type starts as the identity, so the result is the bare
  // translation, held in the fourth column.
  S4DFloatMatrix t;
  t.Translate(1, 2, 3);
  EXPECT_EQ(t, S4DFloatMatrix(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1));
  const S4DFloatVector moved = t * S4DFloatVector{0, 0, 0, 1};
  EXPECT_EQ(moved, (S4DFloatVector{1, 2, 3, 1}));
  // A projective fourth row (a, b, c, d) moves m44 too: d + a + 2b + 3c.
  S4DFloatMatrix p;
  p.m[3][0] = 5;
  p.m[3][1] = 7;
  p.m[3][2] = 11;
  p.m[3][3] = 13;
  p.Translate(1, 2, 3);
  // The sum is 65. It shows that Translate multiplies from the right: from the left, the fourth
  // row would stay as it was and this element would remain 13.
  EXPECT_EQ(p.m[3][3], 13.0f + 5.0f + 14.0f + 33.0f);
  S4DFloatMatrix s;
  s.Scale(2, 3, 4);
  EXPECT_EQ(s, S4DFloatMatrix(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
  S4DFloatMatrix tr;
  tr.SetTransposed(t);
  EXPECT_EQ(tr, S4DFloatMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1));
  const S4DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const S3DFloatMatrix linear = m.GetLinearPart();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(linear.m[i][j], m.m[i][j]);
    EXPECT_EQ(linear.m[i][3], 0.0f);
  }
  EXPECT_EQ(m.GetTranslation(), (S3DFloatVector{4, 8, 12}));
  S4DFloatMatrix sum = m;
  (sum += m) -= S4DFloatMatrix();
  sum *= 0.5f;
  // Doubling, subtracting the identity and halving changes the diagonal alone: 6 becomes (12 - 1)
  // / 2 = 5.5, while 7 returns to 7.
  EXPECT_EQ(sum, S4DFloatMatrix(0.5f, 2, 3, 4, 5, 5.5f, 7, 8, 9, 10, 10.5f, 12, 13, 14, 15, 15.5f));
}

// A matrix given as its own operand (m *= m, m.SetInverse(m),
// m.SetTransposed(m)) gives what a copy of it gives.
TEST(MatrixAliasing, OwnOperandActsAsACopy) {
  const S3DPackedFloatMatrix p(2, 1, 0, 0, 3, 1, 1, 0, 4);
  // The lambdas capture nothing, so they convert to plain function pointers and one loop can run
  // every operation.
  struct PackedCase {
    const char* name;
    void (*apply)(S3DPackedFloatMatrix& target, const S3DPackedFloatMatrix& operand);
  } packed[] = {
      {"product", [](S3DPackedFloatMatrix& t, const S3DPackedFloatMatrix& a) { t *= a; }},
      {"inverse", [](S3DPackedFloatMatrix& t, const S3DPackedFloatMatrix& a) { t.SetInverse(a); }},
      {"transpose", [](S3DPackedFloatMatrix& t, const S3DPackedFloatMatrix& a) { t.SetTransposed(a); }},
  };
  for (const PackedCase& c : packed) {
    S3DPackedFloatMatrix expected = p;
    // The reference result needs an operand that is a separate object. In the second call target
    // and operand are one object, so an operation that stores elements while still reading the
    // operand gives a different matrix.
    const S3DPackedFloatMatrix copy = p;
    c.apply(expected, copy);
    S3DPackedFloatMatrix self = p;
    c.apply(self, self);
    EXPECT_EQ(self, expected) << c.name;
  }
  // The rows are linearly dependent, so the inverse case here runs on a singular matrix. The
  // in-place inverse of a regular one is checked in FourByFourInverseAgrees.
  const S4DFloatMatrix q(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  struct FourCase {
    const char* name;
    void (*apply)(S4DFloatMatrix& target, const S4DFloatMatrix& operand);
  } four[] = {
      {"product", [](S4DFloatMatrix& t, const S4DFloatMatrix& a) { t *= a; }},
      {"inverse", [](S4DFloatMatrix& t, const S4DFloatMatrix& a) { t.SetInverse(a); }},
      {"transpose", [](S4DFloatMatrix& t, const S4DFloatMatrix& a) { t.SetTransposed(a); }},
  };
  for (const FourCase& c : four) {
    S4DFloatMatrix expected = q;
    const S4DFloatMatrix copy = q;
    c.apply(expected, copy);
    S4DFloatMatrix self = q;
    c.apply(self, self);
    EXPECT_EQ(self, expected) << c.name;
  }
}

// Directions and quaternions whose float sum of squares overflows (about
// 1e19 and up) act as the unit ones of their direction, as their double
// forms do; they once collapsed the matrix or gave a zero quaternion.
TEST(FloatRangeEdges, HugeDirectionsActAsTheirUnitOnes) {
  const S3DFloatVector axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};
  for (const S3DFloatVector& unit : axes) {
    // 1e20 squared is 1e40, beyond the largest float of about 3.4e38, while the components
    // themselves still fit.
    const S3DFloatVector huge{unit.x * 1e20f, unit.y * 1e20f, unit.z * 1e20f};
    struct Case {
      const char* name;
      void (*apply)(S3DPackedFloatMatrix& m, const S3DFloatVector& v);
    } cases[] = {
        {"turn onto z", [](S3DPackedFloatMatrix& m, const S3DFloatVector& v) { m.RotateByAngleOn(v); }},
        {"scale along", [](S3DPackedFloatMatrix& m, const S3DFloatVector& v) { m.MagnifyOnVectorOf(v, 2.0f); }},
        {"turn about", [](S3DPackedFloatMatrix& m, const S3DFloatVector& v) { m.RotateOnVectorOf(v, 1.0, 0.0); }},
    };
    for (const Case& c : cases) {
      // Both start from the same matrix, which is not the identity, so an operation that wrongly
      // gives up on the huge direction and keeps the old contents is noticed.
      S3DPackedFloatMatrix expected(2, 3, 4), got(2, 3, 4);
      c.apply(expected, unit);
      c.apply(got, huge);
      EXPECT_EQ(got, expected) << c.name << " " << unit.x << unit.y << unit.z;
    }
  }
  // Both ends of the range are covered: 2^70 squared is 2^140, past the float limit of 2^128, and
  // 1e-30 squared underflows to 0. Norm must still return the exact length in each case, even
  // where Normalize then leaves the value alone.
  struct QuaternionCase {
    S3DFloatQuaternion q;
    float norm;
    S3DFloatQuaternion unit;
  } quaternions[] = {
      {S3DFloatQuaternion(1e20f, 0, 0, 0), 1e20f, S3DFloatQuaternion(1, 0, 0, 0)},
      {S3DFloatQuaternion(0, 0, 0, -0x1p70f), 0x1p70f, S3DFloatQuaternion(0, 0, 0, -1)},
      {S3DFloatQuaternion(0, 1e-30f, 0, 0), 1e-30f, S3DFloatQuaternion(0, 1e-30f, 0, 0)},  // below 1e-10: kept
  };
  for (const QuaternionCase& c : quaternions) {
    EXPECT_EQ(c.q.Norm(), c.norm);
    S3DFloatQuaternion n = c.q;
    n.Normalize();
    EXPECT_EQ(n, c.unit) << c.norm;
  }
}

TEST(DoubleMatrix, DiagonalConstructorGivesTheIdentity) {
  const S3DMatrix m(1.0, 1.0, 1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0 : 0.0);
}

// googletest builds a new fixture object for each test, so the generator restarts from the same
// seed and no test's operands depend on which others ran before it.
class FloatGlmOracle : public ::testing::Test {
 protected:
  float Any() { return std::uniform_real_distribution<float>(-2.0f, 2.0f)(m_random); }
  std::mt19937 m_random{2026};
};

TEST_F(FloatGlmOracle, ProductsAgreeWithinOneUlp) {
  for (int n = 0; n < 200; ++n) {
    S4DFloatMatrix a, b;
    glm::mat4 ga, gb;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // One draw goes to both matrices, with the indices swapped for glm, so the operands are
        // identical and a difference can come from the arithmetic alone.
        ga[j][i] = a.m[i][j] = Any();
        gb[j][i] = b.m[i][j] = Any();
      }
    const S4DFloatMatrix p = a * b;
    const glm::mat4 gp = ga * gb;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_LE(UlpDistance(p.m[i][j], gp[j][i]), 1) << i << j;

    S3DPackedFloatMatrix c, d;
    glm::mat3 gc, gd;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        gc[j][i] = c.m[i][j] = Any();
        gd[j][i] = d.m[i][j] = Any();
      }
    const S3DPackedFloatMatrix cd = c * d;
    const glm::mat3 gcd = gc * gd;
    const S3DFloatVector v{Any(), Any(), Any()};
    const S3DFloatVector cv = c * v;
    const glm::vec3 gcv = gc * glm::vec3(v.x, v.y, v.z);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_LE(UlpDistance(cd.m[i][j], gcd[j][i]), 1) << i << j;
      EXPECT_LE(UlpDistance(cv[i], gcv[i]), 1) << i;
    }
    // The inverse: the adjugate and the determinant in float, so a
    // tolerance scaled by the condition rather than ulps.
    if (std::fabs(c.Determinant()) > 0.1f) {
      // Nearly singular matrices are left out: the two libraries need not agree there, since
      // GetInverse may return zeros where glm divides by a tiny determinant.
      const S3DPackedFloatMatrix ci = c.GetInverse();
      const glm::mat3 gci = glm::inverse(gc);
      // The tolerance is absolute up to an element size of 1 and relative above it: an element of
      // 25 may differ by 2.5e-3.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(ci.m[i][j], gci[j][i], 1e-4f * std::fmax(1.0f, std::fabs(gci[j][i])));
    }

    // The order in which constructor arguments are evaluated is unspecified, so which draw lands
    // in which component can vary between compilers. That does no harm, because the glm copies are
    // made from the stored components.
    const S3DFloatQuaternion q(Any(), Any(), Any(), Any()), r(Any(), Any(), Any(), Any());
    const S3DFloatQuaternion qr = q * r;
    // This glm constructor takes w first, so q0 pairs with w and q1 to q3 with x, y, z.
    const glm::quat gq(q.q0, q.q1, q.q2, q.q3), gr(r.q0, r.q1, r.q2, r.q3);
    const glm::quat gqr = gq * gr;
    // glm sums the four terms in another order: a few ulps of the largest.
    const float scale = 16.0f;
    EXPECT_NEAR(qr.q0, gqr.w, 4 * FLT_EPSILON * scale);
    EXPECT_NEAR(qr.q1, gqr.x, 4 * FLT_EPSILON * scale);
    EXPECT_NEAR(qr.q2, gqr.y, 4 * FLT_EPSILON * scale);
    EXPECT_NEAR(qr.q3, gqr.z, 4 * FLT_EPSILON * scale);
  }
}

// The 4 x 4 inverse against glm's on random matrices made well
// conditioned (a dominant diagonal), and on the products' inverses of
// each other: a tolerance of a few float steps of the result.
TEST_F(FloatGlmOracle, FourByFourInverseAgrees) {
  for (int n = 0; n < 200; ++n) {
    S4DFloatMatrix a;
    glm::mat4 ga;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) ga[j][i] = a.m[i][j] = Any() + (i == j ? 6.0f : 0.0f);
    S4DFloatMatrix inverse;
    inverse.SetInverse(a);
    const glm::mat4 gi = glm::inverse(ga);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(inverse.m[i][j], gi[j][i], 1e-5f) << n << " " << i << j;
    S4DFloatMatrix self = a;
    // The in-place inverse is compared exactly with the separate one, not with a tolerance, since
    // both must run the same arithmetic on the same values.
    self.SetInverse(self);
    EXPECT_EQ(self, inverse) << n;
  }
}

}  // namespace
}  // namespace MirelGL
