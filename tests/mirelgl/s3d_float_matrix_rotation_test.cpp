// Single-precision rotations about a direction and between two directions,
// checked against Rodrigues' formula in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/s3d_float_matrix.h"

namespace MirelGL {
namespace s3d_float_matrix_rotation_test {

// Applies single-precision matrices to vectors and compares the images with references worked in
// double by the small helpers below. Matrices act on columns, m * v, so a factor multiplied on the
// right acts first. Rotations by an angle take its sine and cosine, in that order, not the angle.
// The later tests also check the in-place calls against explicit products, and the rotation
// between two directions against one assembled from AlignAxisToVector, Inverse and RotateOnZ.
constexpr double kPi = 3.14159265358979323846;

// Double precision keeps the error of the reference far below the tolerances, so a failure points
// at the float result.
struct D3 {
  double x, y, z;
};

D3 Of(const S3DFloatVector& v) { return {v.x, v.y, v.z}; }
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The argument must not be zero: 0 / 0 gives NaN, and a NaN fails every EXPECT_NEAR.
D3 Unit(const D3& a) {
  const double l = std::sqrt(Dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}

// v cos t + (k x v) sin t + k (k . v)(1 - cos t) for the unit k.
D3 Rodrigues(const D3& axis, double t, const D3& v) {
  // The axis is scaled to unit length here, so callers may pass any length but zero. A quarter
  // turn about (0, 0, 1) takes (1, 0, 0) to k x v = (0, 1, 0).
  const D3 k = Unit(axis), kv = Cross(k, v);
  const double c = std::cos(t), s = std::sin(t), kd = Dot(k, v) * (1 - c);
  return {v.x * c + kv.x * s + k.x * kd, v.y * c + kv.y * s + k.y * kd, v.z * c + kv.z * s + k.z * kd};
}

// The default tolerance is about seventeen times the float epsilon of 1.2e-7, which suits
// components of size 1; longer vectors need a wider one.
void ExpectNear(const S3DFloatVector& got, const D3& want, double tolerance = 2e-6) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// A proper rotation: orthonormal rows and determinant +1.
void ExpectRotation(const S3DFloatMatrix& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The floats are widened before multiplying, so the check adds no single-precision rounding
      // of its own.
      const double d = double(m.m[i][0]) * m.m[j][0] + double(m.m[i][1]) * m.m[j][1] + double(m.m[i][2]) * m.m[j][2];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 2e-6) << "rows " << i << j;
    }
  // Orthonormal rows alone would also accept a mirror image, whose determinant is -1.
  EXPECT_NEAR(m.Determinant(), 1.0f, 4e-6f);
}

// A matrix is fixed by what it does to these three vectors, so checking them checks all nine
// elements.
const S3DFloatVector kBasis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(FloatMatrixRotationTest, AxisRotationIsRightHandedAboutAnyAxis) {
  // The lengths differ on purpose, since only the direction may matter. A negative axis must turn
  // the other way, and the last one lies almost, but not exactly, on y.
  const S3DFloatVector axes[] = {{0, 0, 1},  {0, 0, -2}, {1, 0, 0},       {0, 1, 0},
                                 {0, -3, 0}, {1, 2, 3},  {-1, 0.5f, -2}, {1e-6f, 1, 0}};
  const double angles[] = {0.0, 0.3, -1.2, kPi / 2, kPi, 2.5};
  for (const S3DFloatVector& axis : axes) {
    for (double t : angles) {
      SCOPED_TRACE(testing::Message() << "axis " << axis.x << " " << axis.y << " " << axis.z << " angle " << t);
      S3DFloatMatrix m;
      m.SetAxisRotation(std::sin(t), std::cos(t), axis);
      ExpectRotation(m);
      for (const S3DFloatVector& v : kBasis) ExpectNear(m * v, Rodrigues(Of(axis), t, Of(v)));
    }
  }
}

TEST(FloatMatrixRotationTest, ZeroAxisGivesTheZRotation) {
  S3DFloatMatrix m;
  m.SetAxisRotation(std::sin(0.7), std::cos(0.7), S3DFloatVector{});
  for (const S3DFloatVector& v : kBasis) ExpectNear(m * v, Rodrigues({0, 0, 1}, 0.7, Of(v)));
}

TEST(FloatMatrixRotationTest, RotationBetweenTurnsOneDirectionOntoTheOther) {
  struct Case {
    S3DFloatVector a, b;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}},   {{1, 0, 0}, {0, 1, 0}},     {{1, 2, 3}, {-2, 0.5f, 1}},
      {{0, 5, 0}, {0, 0, -1}},  {{3, 0, 4}, {3, 0.01f, 4}}, {{1, 1, 1}, {-1, -1, 0.9f}},
      {{0, -1, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << " " << c.a.y << " " << c.a.z << " onto " << c.b.x << " " << c.b.y
                                    << " " << c.b.z);
    S3DFloatMatrix m;
    m.SetRotationBetween(c.a, c.b);
    ExpectRotation(m);
    // The two directions differ in length, and a rotation keeps lengths, so the unit start is
    // compared with the unit target. Normalize works in place, hence the copy of the const member.
    ExpectNear(m * S3DFloatVector(c.a).Normalize(), Unit(Of(c.b)));
    // The axis a x b stays where it is.
    const D3 axis = Unit(Cross(Of(c.a), Of(c.b)));
    // Carrying a onto b still leaves a free spin about b. Requiring the axis to stay fixed rules
    // that out and leaves one rotation. It needs a and b not parallel, or the cross product has no
    // direction.
    ExpectNear(m * S3DFloatVector{float(axis.x), float(axis.y), float(axis.z)}, axis);
  }
}

TEST(FloatMatrixRotationTest, ParallelDirectionsGiveIdentityOrHalfTurn) {
  // A zero vector has no direction and is expected to count as equal to the other one.
  const S3DFloatVector same[][2] = {{{1, 2, 3}, {2, 4, 6}}, {{0, 1, 0}, {0, 3, 0}}, {{0, 0, 0}, {1, 0, 0}}};
  for (const auto& pair : same) {
    // Starting from twice the identity shows that the matrix is really written, not just left
    // alone.
    S3DFloatMatrix m(2, 0, 0, 0, 2, 0, 0, 0, 2);
    m.SetRotationBetween(pair[0], pair[1]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f);
  }
  // Opposite directions have a zero cross product, and a half turn about any perpendicular axis
  // would do. Only the image of the first vector is checked here, not which axis was taken.
  const S3DFloatVector opposite[][2] = {{{1, 2, 3}, {-1, -2, -3}}, {{0, 1, 0}, {0, -2, 0}}, {{0, 0, 1}, {0, 0, -1}}};
  for (const auto& pair : opposite) {
    SCOPED_TRACE(testing::Message() << pair[0].x << " " << pair[0].y << " " << pair[0].z);
    S3DFloatMatrix m;
    m.SetRotationBetween(pair[0], pair[1]);
    ExpectRotation(m);
    const D3 a = Unit(Of(pair[0]));
    ExpectNear(m * S3DFloatVector(pair[0]).Normalize(), {-a.x, -a.y, -a.z});
  }
}

// RotateFromTo post-multiplies by the rotation between, except that equal
// directions reset to the identity (opposite ones still post-multiply).
TEST(FloatMatrixRotationTest, RotateFromToPostMultipliesAndResetsForEqualDirections) {
  const S3DFloatMatrix start(0, -2, 0, 2, 0, 0, 0, 0, 2);  // a quarter turn about z, scaled by 2
  const S3DFloatVector pairs[][2] = {{{1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {-3, 1, 0.5f}}, {{0, 0, 1}, {0, 0, -4}}};
  for (const auto& pair : pairs) {
    S3DFloatMatrix turn;
    turn.SetRotationBetween(pair[0], pair[1]);
    // The turn stands on the right, so it acts on a vector before start does.
    const S3DFloatMatrix want = start * turn;
    S3DFloatMatrix got = start;
    got.RotateFromTo(pair[0], pair[1]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(got.m[i][j], want.m[i][j]);
  }
  // (1, 0, 0) onto (0, 1, 0) after the start: x goes to y, then to 2 (-x).
  S3DFloatMatrix quarter = start;
  quarter.RotateFromTo({1, 0, 0}, {0, 1, 0});
  ExpectNear(quarter * kBasis[0], {-2, 0, 0});
  const S3DFloatVector same[][2] = {{{1, 2, 3}, {2, 4, 6}}, {{0, 0, 0}, {1, 0, 0}}};
  for (const auto& pair : same) {
    S3DFloatMatrix m = start;
    // Multiplying by an identity turn would leave start as it was; the identity expected here
    // means that its scale and quarter turn are dropped.
    m.RotateFromTo(pair[0], pair[1]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f);
  }
}

TEST(FloatMatrixRotationTest, AThirdOfATurnAboutTheDiagonalPermutesTheAxes) {
  S3DFloatMatrix m;
  const double t = 2.0 * kPi / 3.0;
  // The expected images are whole axes and need no reference formula. Turning the wrong way would
  // send x to z instead of y.
  m.SetAxisRotation(std::sin(t), std::cos(t), S3DFloatVector{1, 1, 1});
  // x -> y -> z -> x.
  ExpectNear(m * kBasis[0], {0, 1, 0});
  ExpectNear(m * kBasis[1], {0, 0, 1});
  ExpectNear(m * kBasis[2], {1, 0, 0});
}

TEST(FloatMatrixRotationTest, AligningCarriesTheVectorOntoZAndComposesOnTheRight) {
  // The last two vectors are below the length limit used in the loop and must give the identity:
  // one is tiny, the other zero.
  const S3DFloatVector vectors[] = {{1, 2, 3}, {0, 1, 0}, {0, 0, -2}, {-3, 0.5f, 0}, {1e-12f, 0, 0}, {0, 0, 0}};
  for (const S3DFloatVector& v : vectors) {
    SCOPED_TRACE(testing::Message() << v.x << " " << v.y << " " << v.z);
    // A new matrix is the identity, so f ends up as the aligning frame alone.
    S3DFloatMatrix f;
    f.AlignAxisToVector(v);
    if (v.Length() > 1e-9) {
      ExpectRotation(f);
      // The frame carries v onto (0, 0, |v|).
      ExpectNear(f * v, {0, 0, v.Length()}, 4e-6);
    } else {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f.m[i][j], i == j ? 1.0f : 0.0f);
    }
    // In place on any matrix: the same as the product with the aligned identity.
    S3DFloatMatrix a(1, 2, 0, -1, 0.5f, 3, 0, 2, 1), b = a;
    // The starting matrix is no rotation, so multiplying by the frame on the wrong side would give
    // another result. The two routes round differently, hence a tolerance rather than equality.
    a.AlignAxisToVector(v);
    b *= f;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-5);
  }
}

TEST(FloatMatrixRotationTest, ZTurnAndColumnScaleWorkColumnByColumn) {
  S3DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const double s = std::sin(0.4), c = std::cos(0.4);
  m.RotateOnZ(s, c);
  // The original values are kept apart because both new columns are made from both old ones. Row
  // 0, for example, becomes c + 2 s, about 1.70, in column 0 and 2 c - s, about 1.45, in column 1.
  const float rows[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int i = 0; i < 3; ++i) {
    // Exact equality holds only if the sum is formed in double and narrowed once at the end.
    EXPECT_EQ(m.m[i][0], static_cast<float>(rows[i][0] * c + rows[i][1] * s));
    EXPECT_EQ(m.m[i][1], static_cast<float>(rows[i][1] * c - rows[i][0] * s));
    EXPECT_EQ(m.m[i][2], rows[i][2]);
  }
  S3DFloatMatrix k(1, 2, 3, 4, 5, 6, 7, 8, 9);
  k.ScaleColumns({2, -1, 0.5f});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(k.m[i][0], rows[i][0] * 2);
    EXPECT_EQ(k.m[i][1], -rows[i][1]);
    EXPECT_EQ(k.m[i][2], rows[i][2] * 0.5f);
    // The fourth float of each row is padding and must stay as it was.
    EXPECT_EQ(k.m[i][3], 0.0f);
  }
}

TEST(FloatMatrixRotationTest, RotationBetweenIsTheFrameConjugateOfAZTurn) {
  // The rotation between two directions is F^-1 Z F with F aligned to a x b,
  // and the half turn F^-1 diag(-1, 1, -1) F with F aligned to a.
  const S3DFloatVector pairs[][2] = {{{1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {-2, 0.5f, 1}}, {{0, 0, 1}, {0, 0, -1}},
                                     {{1, 2, 3}, {-1, -2, -3}}, {{2, 2, 2}, {1, 1, 1}}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << p[0].x << " " << p[0].y << " " << p[0].z << " onto " << p[1].x << " "
                                    << p[1].y << " " << p[1].z);
    S3DFloatMatrix got;
    got.SetRotationBetween(p[0], p[1]);
    S3DFloatMatrix want;
    const S3DFloatVector c = p[0].ExteriorProduct(p[1]);
    // Without a usable cross product there is no axis to align to, so parallel pairs go to the
    // branch below. Pairs of equal direction enter neither branch, and want stays the identity.
    if (c.Length() > 1e-8) {
      S3DFloatVector a = p[0], b = p[1], n = c;
      a.Normalize();
      b.Normalize();
      n.Normalize();
      S3DFloatMatrix f;
      f.AlignAxisToVector(n);
      const S3DFloatMatrix inv = f.Inverse();
      // Once the axis lies on z, both unit vectors lie in the x-y plane. Their dot product is then
      // the cosine of the turn and the z part of their cross product the sine: for x onto y, 0 and
      // 1.
      const S3DFloatVector fa = f * a, fb = f * b;
      const double cosine = double(fa.x) * fb.x + double(fa.y) * fb.y;
      const double sine = double(fa.x) * fb.y - double(fa.y) * fb.x;
      want = inv;
      // RotateOnZ multiplies on the right, so the calls build inv, then inv Z, then inv Z f. A
      // vector is thus moved into the frame, turned and moved back.
      want.RotateOnZ(sine, cosine);
      want *= f;
    } else if (p[0].InnerProduct(p[1]) < 0) {
      S3DFloatMatrix f;
      f.AlignAxisToVector(p[0]);
      // The diagonal matrix is a half turn about the frame's y axis, and it sends z, where p[0]
      // lies, to -z. Comparing every element with it also settles which perpendicular axis is
      // used.
      want = f.Inverse() * S3DFloatMatrix(-1, 0, 0, 0, 1, 0, 0, 0, -1) * f;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.m[i][j], want.m[i][j], 1e-6) << i << j;
    S3DFloatVector from = p[0];
    ExpectNear(got * from.Normalize(), Unit(Of(p[1])), 1e-6);
  }
}

}  // namespace
}  // namespace MirelGL
