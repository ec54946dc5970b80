/*
 * Implements the arithmetic of the float and double 4 x 4 matrices: products, the inverse,
 * scaling, translation and the split into a 3 x 3 part and a translation. Vectors are columns, so
 * an operation that multiplies on the right works on each row separately, and most loops here run
 * row by row. The binary products copy the left operand and reuse the in-place ones. Operations
 * that read their argument after they begin to write take a copy first or build the result in
 * locals, so a matrix may be passed to its own method.
 */
#include "common/mirelgl/s4d_float_matrix.h"

#include <cmath>

namespace MirelGL {

S4DFloatMatrix::S4DFloatMatrix() { SetIdentity(); }

S4DFloatMatrix::S4DFloatMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                               float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                               float m32, float m33)
    : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

void S4DFloatMatrix::SetIdentity() {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
  }
}

S4DFloatMatrix& S4DFloatMatrix::operator*=(const S4DFloatMatrix& a) {
  // Copied first: a may be this, and rows of locals let the compiler keep
  // a whole row in registers.
  float b[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) b[i][j] = a.m[i][j];
  }
  // A result row depends only on the old values of that same row and on b, so the rows can be
  // replaced one after another. The four old values are held in r0 to r3 because row[0] is
  // overwritten while row[1] to row[3] still need it.
  for (auto& row : m) {
    const float r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
    for (int j = 0; j < 4; ++j) row[j] = r0 * b[0][j] + r1 * b[1][j] + r2 * b[2][j] + r3 * b[3][j];
  }
  return *this;
}

// Example: for a diagonal matrix of four 2s, s0 and c5 are 4 and the other minors are 0, so det =
// 16 and f = 0.0625. Element (0, 0) is then 2 * 4 * 0.0625 = 0.5.
S4DFloatMatrix& S4DFloatMatrix::SetInverse(const S4DFloatMatrix& source) {
  const auto& a = source.m;
  // The 2 x 2 minors of rows 0-1 (s) and rows 2-3 (c); every cofactor and
  // the determinant are sums of their products.
  const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // A determinant can be non-zero and still have no float reciprocal: 1e-39 gives 1e39, past the
  // float limit of about 3.4e38. Both this case and a zero determinant arrive below as an infinity
  // and are turned into the factor 0. A NaN is not infinite and passes through to the elements.
  float f = static_cast<float>(1.0 / static_cast<double>(det));
  if (std::isinf(f)) f = 0.0f;
  // The whole result is built in r before m is written, since a refers to the elements of source,
  // which may be this matrix.
  const float r[4][4] = {
      {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * f, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * f,
       (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * f, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * f},
      {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * f, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * f,
       (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * f, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * f},
      {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * f, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * f,
       (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * f, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * f},
      {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * f, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * f,
       (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * f, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * f},
  };
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = r[i][j];
  }
  return *this;
}

// Elements are compared as floats without a tolerance, and the first difference ends the search.
// The == in the header is the negation of this result, so both follow the same NaN and signed zero
// rules.
bool S4DFloatMatrix::operator!=(const S4DFloatMatrix& a) const {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (m[i][j] != a.m[i][j]) return true;
    }
  }
  return false;
}

S4DFloatMatrix& S4DFloatMatrix::operator+=(const S4DFloatMatrix& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] += a.m[i][j];
  return *this;
}

S4DFloatMatrix& S4DFloatMatrix::operator-=(const S4DFloatMatrix& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] -= a.m[i][j];
  return *this;
}

// Row 3 is scaled as well. For a matrix with a non-zero m[3][3], SplitTransform divides this
// common factor out again, apart from rounding.
S4DFloatMatrix& S4DFloatMatrix::operator*=(float s) {
  for (auto& row : m)
    for (float& e : row) e *= s;
  return *this;
}

S4DFloatMatrix& S4DFloatMatrix::SetTransposed(const S4DFloatMatrix& a) {
  const S4DFloatMatrix source = a;  // a may be this
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = source.m[j][i];
  return *this;
}

// Multiplying on the right scales columns, so the translation in column 3 stays as it is: the row
// (1, 0, 0, 5) scaled by x = 2 becomes (2, 0, 0, 5).
S4DFloatMatrix& S4DFloatMatrix::Scale(double x, double y, double z) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
  for (auto& row : m) {
    row[0] *= fx;
    row[1] *= fy;
    row[2] *= fz;
  }
  return *this;
}

// The offset is given in the matrix's source space, so it passes through the 3 x 3 part before it
// is added: the row (2, 0, 0, 5) with x = 3 gets t = 6 and ends as (2, 0, 0, 11).
S4DFloatMatrix& S4DFloatMatrix::Translate(double x, double y, double z) {
  for (auto& row : m) {
    // The three products are summed in double and rounded to float once; the addition to row[3] is
    // then a float addition with its own rounding.
    const float t = static_cast<float>(static_cast<double>(row[0]) * x + static_cast<double>(row[1]) * y +
                                       static_cast<double>(row[2]) * z);
    row[3] += t;
  }
  return *this;
}

// Unlike SplitTransform, this does not divide by m[3][3], so the two agree only where that element
// is 1 or 0.
S3DFloatMatrix S4DFloatMatrix::GetLinearPart() const {
  // The constructor zeroes each row's fourth float.
  return S3DFloatMatrix(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}

// A zero m[3][3] is taken as 1 (no division by zero).
void S4DFloatMatrix::SplitTransform(S3DFloatMatrix& linear, S3DFloatVector& translation) const {
  // Removes the homogeneous scale: with m[3][3] = 2 and m[0][3] = 10, f is 0.5 and the
  // translation's x is 5. The first three elements of row 3 are not looked at, so a projective
  // part is dropped.
  const float f = m[3][3] != 0.0f ? 1.0f / m[3][3] : 1.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) linear.m[i][j] = m[i][j] * f;
  }
  translation = {m[0][3] * f, m[1][3] * f, m[2][3] * f};
}

void S4DFloatMatrix::SplitTransform(S3DMatrix& linear, S3DVector& translation) const {
  const float f = m[3][3] != 0.0f ? 1.0f / m[3][3] : 1.0f;
  for (int i = 0; i < 3; ++i) {
    // The product is formed in float and only then widened, so the doubles hold the same values as
    // the float overload and gain no precision.
    for (int j = 0; j < 3; ++j) linear.m[i][j] = static_cast<double>(m[i][j] * f);
  }
  translation = {static_cast<double>(m[0][3] * f), static_cast<double>(m[1][3] * f),
                 static_cast<double>(m[2][3] * f)};
}

void S4DMatrix::SplitTransform(S3DMatrix& linear, S3DVector& translation) const {
  // Same rule for a zero m[3][3] as in the float matrix, but here the reciprocal and the products
  // keep double precision.
  const double f = m[3][3] != 0.0 ? 1.0 / m[3][3] : 1.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) linear.m[i][j] = m[i][j] * f;
  }
  translation = {m[0][3] * f, m[1][3] * f, m[2][3] * f};
}

// Each element is rounded to the nearest float, so large coordinates lose their low digits:
// 16777217 is stored as 16777216.
S4DFloatMatrix::S4DFloatMatrix(const S3DMatrix& linear, const S3DVector& v)
    : m{{static_cast<float>(linear.m[0][0]), static_cast<float>(linear.m[0][1]), static_cast<float>(linear.m[0][2]),
         static_cast<float>(v.x)},
        {static_cast<float>(linear.m[1][0]), static_cast<float>(linear.m[1][1]), static_cast<float>(linear.m[1][2]),
         static_cast<float>(v.y)},
        {static_cast<float>(linear.m[2][0]), static_cast<float>(linear.m[2][1]), static_cast<float>(linear.m[2][2]),
         static_cast<float>(v.z)},
        {0.0f, 0.0f, 0.0f, 1.0f}} {}

S4DFloatMatrix& S4DFloatMatrix::SetDiagonal(float d0, float d1, float d2, float d3) {
  *this = S4DFloatMatrix(d0, 0, 0, 0, 0, d1, 0, 0, 0, 0, d2, 0, 0, 0, 0, d3);
  return *this;
}

S4DFloatMatrix& S4DFloatMatrix::Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                                    float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                                    float m32, float m33) {
  *this = S4DFloatMatrix(m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33);
  // The arguments arrive by value, so elements of this same matrix may be passed in any order.
  return *this;
}

S4DFloatVector S4DFloatMatrix::operator*(const S4DFloatVector& v) const {
  // With w = 1 the vector is moved by column 3, with w = 0 it is only turned and scaled. The
  // result's w comes from row 3 and is not divided out.
  const float x = v.x, y = v.y, z = v.z, w = v.w;
  return {m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3] * w, m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3] * w,
          m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3] * w, m[3][0] * x + m[3][1] * y + m[3][2] * z + m[3][3] * w};
}

S4DFloatMatrix S4DFloatMatrix::operator*(const S4DFloatMatrix& a) const {
  S4DFloatMatrix r = *this;
  r *= a;
  return r;
}

S4DMatrix::S4DMatrix(const S3DMatrix& linear, const S3DVector& v)
    : m{{linear.m[0][0], linear.m[0][1], linear.m[0][2], v.x},
        {linear.m[1][0], linear.m[1][1], linear.m[1][2], v.y},
        {linear.m[2][0], linear.m[2][1], linear.m[2][2], v.z},
        {0.0, 0.0, 0.0, 1.0}} {}

S4DMatrix& S4DMatrix::operator*=(const S4DMatrix& a) {
  double b[4][4];
  // a may be this matrix: without the copy, row 1 would be multiplied with a row 0 that had
  // already been replaced.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) b[i][j] = a.m[i][j];
  }
  for (auto& row : m) {
    const double r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
    for (int j = 0; j < 4; ++j) row[j] = r0 * b[0][j] + r1 * b[1][j] + r2 * b[2][j] + r3 * b[3][j];
  }
  return *this;
}

S4DMatrix S4DMatrix::operator*(const S4DMatrix& a) const {
  S4DMatrix r = *this;
  r *= a;
  return r;
}

}  // namespace MirelGL
