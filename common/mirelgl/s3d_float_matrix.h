// S3DFloatMatrix: a single-precision 3 x 3 matrix kept as three rows of four
// floats, so that a row loads as one four-float vector.
//
// Layout: m[i][0..2] are the elements of row i; m[i][3] is padding. The
// constructors set the padding to 0 and no operation reads or writes it
// afterwards. Vectors are columns (v' = M v) and products post-multiply.
#pragma once

namespace MirelGL {

struct S3DFloatMatrix {
  float m[3][4];

  // The identity.
  S3DFloatMatrix();
  // The nine elements in row order.
  S3DFloatMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                 float m22);

  // Writes the nine elements; the padding is left alone.
  void SetIdentity();

  // this = this * a in single precision, row by row: each row of this is
  // read whole before it is replaced. a may be this.
  S3DFloatMatrix& operator*=(const S3DFloatMatrix& a);

  // this = inverse of a by cofactors in single precision; the reciprocal of
  // the determinant is taken in double and narrowed, and when it does not
  // fit a float (a singular matrix) the nine elements become 0. a NaN
  // determinant gives NaN elements. The padding is left alone; a may be
  // this.
  S3DFloatMatrix& SetInverse(const S3DFloatMatrix& a);
};

}  // namespace MirelGL
