// S4DFloatMatrix and S4DMatrix: 4 x 4 matrices of floats and of doubles,
// the bind matrices of bones and the matrix frames of poses.
//
// Layout: sixteen values row by row, m[i][j] is row i, column j; the
// translation is column 3 of rows 0 to 2. Vectors are columns and
// A *= B sets A = A B, as for S3DMatrix. The float matrix's arithmetic is
// single precision except the reciprocal of the determinant (double,
// narrowed).
#pragma once

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MirelGL {

struct S4DFloatMatrix {
  float m[4][4];

  // The identity.
  S4DFloatMatrix();
  // The sixteen elements in row order.
  S4DFloatMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                 float m21, float m22, float m23, float m30, float m31, float m32, float m33);

  // Rows 0-2 the 3 x 3 part narrowed to float with v as column 3; row 3 is
  // (0, 0, 0, 1).
  S4DFloatMatrix(const S3DMatrix& linear, const S3DVector& v);

  void SetIdentity();
  // All zero, then m00, m11, m22, m33.
  S4DFloatMatrix& SetDiagonal(float d0, float d1, float d2, float d3);
  // Every element in row order.
  S4DFloatMatrix& Set(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                      float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33);

  // M v with the four inputs read first (v may alias the result).
  S4DFloatVector operator*(const S4DFloatVector& v) const;
  // Copy of this, then *= a.
  S4DFloatMatrix operator*(const S4DFloatMatrix& a) const;

  // this = this a, row by row: each row of this is read whole before it is
  // replaced. a may be this.
  S4DFloatMatrix& operator*=(const S4DFloatMatrix& a);

  // this = inverse of a by cofactors in single precision; the reciprocal of
  // the determinant is taken in double and narrowed, and when it does not
  // fit a float (a singular matrix, or a determinant so small that the
  // reciprocal overflows) the sixteen elements become 0. A NaN determinant
  // gives NaN elements. a may be this.
  S4DFloatMatrix& SetInverse(const S4DFloatMatrix& a);

  // True when any element differs; a NaN element always differs.
  bool operator!=(const S4DFloatMatrix& a) const;
  // All sixteen equal (a NaN never is, 0 equals -0).
  bool operator==(const S4DFloatMatrix& a) const { return !(*this != a); }

  S4DFloatMatrix& operator+=(const S4DFloatMatrix& a);
  S4DFloatMatrix& operator-=(const S4DFloatMatrix& a);
  S4DFloatMatrix& operator*=(float s);
  // this = the transpose of a; a may be this.
  S4DFloatMatrix& SetTransposed(const S4DFloatMatrix& a);
  // this = this diag(x, y, z, 1): the factors rounded to float, then the
  // first three columns of all four rows scaled.
  S4DFloatMatrix& Scale(double x, double y, double z);
  // this = this T(x, y, z): in all four rows (the fourth too, so a
  // projective row moves m44) m_i4 += (float)(m_i1 x + m_i2 y + m_i3 z),
  // the sum taken in double.
  S4DFloatMatrix& Translate(double x, double y, double z);
  // The upper-left 3 x 3 block exactly, each row's fourth float 0.
  S3DFloatMatrix GetLinearPart() const;
  // (m14, m24, m34).
  S3DFloatVector GetTranslation() const { return {m[0][3], m[1][3], m[2][3]}; }

  // With f = 1 / m33 in single precision: linear = the nine elements mij
  // (i, j < 3) times f (the fourth float of each row left alone),
  // translation = (m03, m13, m23) times f. m33 is not checked: 0 gives
  // infinite or NaN parts.
  void SplitTransform(S3DFloatMatrix& linear, S3DFloatVector& translation) const;
  // The same products in single precision, each widened to double.
  void SplitTransform(S3DMatrix& linear, S3DVector& translation) const;
};

// The same form in doubles, a plain record: the identity by default.
struct S4DMatrix {
  double m[4][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};

  S4DMatrix() = default;
  // Rows 0-2 the 3 x 3 part with v as column 3; row 3 is (0, 0, 0, 1).
  S4DMatrix(const S3DMatrix& linear, const S3DVector& v);

  // this = this a in double precision; a may be this.
  S4DMatrix& operator*=(const S4DMatrix& a);
  S4DMatrix operator*(const S4DMatrix& a) const;

  // SplitTransform of S4DFloatMatrix in double precision.
  void SplitTransform(S3DMatrix& linear, S3DVector& translation) const;
};

}  // namespace MirelGL
