// S3DPackedFloatMatrix: a single-precision 3 x 3 matrix of nine floats with
// no gaps between its rows, the record layout of the scripts' "Matrix3D".
//
// Layout: m[i][j] is row i, column j, rows one after another (36 bytes);
// vectors are columns (v' = M v) and products post-multiply (this = this m).
// Arithmetic is single precision, rounded after every operation and summed
// left to right; the steps that take doubles (sines, cosines, square roots,
// reciprocals) are evaluated in double and rounded to float once. Unlike
// S3DFloatMatrix (rows of four floats) this layout is not padded, so the
// two are not interchangeable.
#pragma once

#include "common/mirelgl/s3d_float_vector.h"

namespace MirelGL {

struct S3DPackedFloatMatrix {
  float m[3][3];

  // All nine elements 0.
  S3DPackedFloatMatrix() : m{} {}
  // The nine elements in row order.
  S3DPackedFloatMatrix(float m11, float m12, float m13, float m21, float m22, float m23, float m31, float m32,
                       float m33)
      : m{{m11, m12, m13}, {m21, m22, m23}, {m31, m32, m33}} {}
  // diag(a, b, c).
  S3DPackedFloatMatrix(float a, float b, float c) : m{{a, 0.0f, 0.0f}, {0.0f, b, 0.0f}, {0.0f, 0.0f, c}} {}
  // diag(v.x, v.y, v.z).
  explicit S3DPackedFloatMatrix(const S3DFloatVector& v) : S3DPackedFloatMatrix(v.x, v.y, v.z) {}

  S3DPackedFloatMatrix& operator+=(const S3DPackedFloatMatrix& a);
  S3DPackedFloatMatrix& operator-=(const S3DPackedFloatMatrix& a);
  S3DPackedFloatMatrix& operator*=(float s);
  // A division per element, not a product with 1 / s.
  S3DPackedFloatMatrix& operator/=(float s);
  // this = this a, row by row; a may be this.
  S3DPackedFloatMatrix& operator*=(const S3DPackedFloatMatrix& a);
  // this a; a may be this matrix itself.
  S3DPackedFloatMatrix operator*(const S3DPackedFloatMatrix& a) const;
  // Inline: batches of vectors go through it one at a time.
  S3DFloatVector operator*(const S3DFloatVector& v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  // v = M v from v's old components; returns v.
  S3DFloatVector& Transform(S3DFloatVector& v) const;
  // All nine equal (a NaN never is, 0 equals -0).
  bool operator==(const S3DPackedFloatMatrix& a) const;

  // Column index (0, 1 or 2) becomes v.
  void SetColumn(int index, const S3DFloatVector& v);
  // this = the transpose of a; a may be this.
  S3DPackedFloatMatrix& SetTransposed(const S3DPackedFloatMatrix& a);
  S3DPackedFloatMatrix GetTransposed() const;
  float Determinant() const;
  // this = the inverse of a by its adjugate times k = (float)(1 / det) taken
  // in double; an infinite k (det 0 or too small) is 0, so a singular a
  // gives the zero matrix and a NaN determinant NaN elements. a may be this.
  S3DPackedFloatMatrix& SetInverse(const S3DPackedFloatMatrix& a);
  S3DPackedFloatMatrix GetInverse() const;

  // this = this diag(v).
  void MagnifyByVector(const S3DFloatVector& v);
  // this = this Rx, Ry, Rz of the given sine and cosine, each pair of new
  // elements of a row evaluated in double from the row's old floats. Rx
  // takes the sine with the sign opposite to Ry and Rz:
  // Rx = [[1, 0, 0], [0, c, s], [0, -s, c]], Ry = [[c, 0, s], [0, 1, 0],
  // [-s, 0, c]], Rz = [[c, -s, 0], [s, c, 0], [0, 0, 1]].
  void RotateOnX(double s, double c);
  void RotateOnY(double s, double c);
  void RotateOnZ(double s, double c);
  // this = this R(v), R(v) turning v onto +z: the X turn by the height
  // (skipped when the length is not above 1e-10), then the Y turn in the
  // xz plane (skipped when that length is not above 1e-10).
  void RotateByAngleOn(const S3DFloatVector& v);
  // this = R(v)^-1 diag(1, 1, s) R(v), whatever this held: the scaling by s
  // along v. A v not longer than 1e-8 leaves this unchanged.
  void MagnifyOnVectorOf(const S3DFloatVector& v, float s);
  // this = R(v)^-1 Rz(s, c) R(v), whatever this held: the turn about v.
  void RotateOnVectorOf(const S3DFloatVector& v, double s, double c);

  // (float)sqrt(a^2 + b^2 + c^2), the lengths the turns take: the squares
  // summed in single precision in that order, the root in double. A sum
  // that overflows a float (parts beyond about 1e19) is formed in double
  // instead, so a huge direction keeps its length rather than turning the
  // quotients by it into zeros or NaNs.
  static float RootOfSquares(float a, float b, float c);
};

static_assert(sizeof(S3DPackedFloatMatrix) == 36, "the script record of a 3 x 3 matrix holds nine floats");

}  // namespace MirelGL
