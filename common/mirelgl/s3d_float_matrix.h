// S3DFloatMatrix: a single-precision 3 x 3 matrix kept as three rows of four
// floats, so that a row loads as one four-float vector.
//
// Layout: m[i][0..2] are the elements of row i; m[i][3] is padding. The
// constructors set the padding to 0 and no operation writes it afterwards;
// only the SIMD form of the batch transforms reads m[2][3] (see
// TransformVectors). Vectors are columns (v' = M v) and products post-multiply.
// Element arithmetic is single precision; where an operation takes doubles
// (sines, cosines) its products are formed in double and narrowed.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MirelGL {

struct S3DFloatMatrix {
  float m[3][4];

  // The identity.
  S3DFloatMatrix();
  // The nine elements in row order.
  S3DFloatMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                 float m22);
  // Twelve zeros, then the nine doubles of m narrowed in row order.
  explicit S3DFloatMatrix(const S3DMatrix& m);

  // Writes the nine elements; the padding is left alone.
  void SetIdentity();
  // The nine doubles of a narrowed in row order; the padding is left alone.
  S3DFloatMatrix& SetMatrix(const S3DMatrix& a);

  // this = this * a in single precision, row by row: each row of this is
  // read whole before it is replaced. a may be this.
  S3DFloatMatrix& operator*=(const S3DFloatMatrix& a);
  // Copy of this, then *= a.
  S3DFloatMatrix operator*(const S3DFloatMatrix& a) const;

  // Rows cleared (padding included), then m00 = v.x, m11 = v.y, m22 = v.z.
  S3DFloatMatrix& SetDiagonal(const S3DFloatVector& v);
  // True when any of the nine used elements differs (NaN always differs);
  // the padding is not compared.
  bool Differs(const S3DFloatMatrix& a) const;
  bool operator!=(const S3DFloatMatrix& a) const { return Differs(a); }

  // this = inverse of a by cofactors in single precision; the reciprocal of
  // the determinant is taken in double and narrowed, and when it does not
  // fit a float (a singular matrix) the nine elements become 0. a NaN
  // determinant gives NaN elements. The padding is left alone; a may be
  // this.
  S3DFloatMatrix& SetInverse(const S3DFloatMatrix& a);
  // Twelve zeros, then SetInverse of this.
  S3DFloatMatrix Inverse() const;

  // v = M v in place; returns v.
  S3DFloatVector& Transform(S3DFloatVector& v) const;
  S3DFloatVector operator*(const S3DFloatVector& v) const;

  // Column j (m0j, m1j, m2j).
  S3DFloatVector GetColumn(int j) const { return {m[0][j], m[1][j], m[2][j]}; }
  // Determinant of the nine elements in single precision, summed as
  // (m01 (m12 m20 - m10 m22) + m00 (m11 m22 - m21 m12)) + m02 (m21 m10 - m11 m20).
  float Determinant() const;

  // Batch transforms of four-float vertex arrays (dst and src do not
  // overlap). The plain form writes x, y, z = M src.xyz + offset and leaves
  // each w alone; the SIMD form (chosen per call by the SSE feature bit)
  // gives the same x, y, z and writes w as m[2][3] x + m[2][3] y +
  // m[2][3] z, the fourth lane of its transposed columns.
  void TransformVectors(S4DFloatVector* dst, const S4DFloatVector* src, uint32_t n,
                        const S3DFloatVector& offset) const;
  // dst[i].xyz += weights[i] (M src[i].xyz + offset); elements whose
  // weight is 0 are skipped (a NaN weight is not).
  void AddTransformedVectors(S4DFloatVector* dst, const S4DFloatVector* src, const float* weights, uint32_t n,
                             const S3DFloatVector& offset) const;

  // M = M R for the X and Y rotations of S3DMatrix (the X turn carries +Y
  // toward -Z); s and c are used as given.
  S3DFloatMatrix& RotateOnX(double s, double c);
  S3DFloatMatrix& RotateOnY(double s, double c);
  // M = M Rz for the Z turn of sine s and cosine c: in every row column 0
  // becomes c0 c + c1 s and column 1 becomes c1 c - c0 s (in double,
  // narrowed).
  S3DFloatMatrix& RotateOnZ(double s, double c);
  // M = M L where L (on the identity) carries v onto +Z: the X turn of sine
  // -y / l and cosine h / l, then the Y turn of sine -x / h and cosine
  // z / h (h = |(x, z)|, l = |v|), each skipped when its length is not
  // above 1e-10. Lengths come from float squares; squares past the float
  // range are taken in double.
  S3DFloatMatrix& AlignAxisToVector(const S3DFloatVector& v);
  // Column j times the vector's component j.
  S3DFloatMatrix& ScaleColumns(const S3DFloatVector& v);
  // M = M R where R (on the identity) turns +Z toward v: the Y turn, then
  // the X turn, each skipped when its length is not above 1e-10.
  S3DFloatMatrix& RotateOnVector(const S3DFloatVector& v);

  // this = L^-1 Rz L with L turning axis onto +Z (the X turn, then the Y
  // turn on the identity, each skipped when its length is not above 1e-10):
  // the right-handed rotation about axis by the angle of sine s and cosine
  // c, v cos t + (k x v) sin t + k (k . v)(1 - cos t) for the unit k. A zero
  // axis gives the Z rotation alone.
  S3DFloatMatrix& SetAxisRotation(double s, double c, const S3DFloatVector& axis);
  // this = the rotation that turns the direction of a onto that of b: about
  // a x b by the angle between them when |a x b| > 1e-8; for parallel
  // directions the identity when a . b is not negative, else a half turn
  // about an axis across a.
  S3DFloatMatrix& SetRotationBetween(const S3DFloatVector& a, const S3DFloatVector& b);
  // this = this * SetRotationBetween(from, to), except that for parallel
  // directions that are not opposite (|from x to| <= 1e-8, from . to >= 0)
  // this becomes the identity.
  S3DFloatMatrix& RotateFromTo(const S3DFloatVector& from, const S3DFloatVector& to);
};

}  // namespace MirelGL
