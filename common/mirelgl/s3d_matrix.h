// S3DMatrix: the 3D layer's double-precision 3 x 3 matrix.
//
// Layout: nine doubles row by row, m[i][j] is row i, column j; nothing else
// is stored. Vectors are columns (v' = M v). A *= B sets A = A B, so B acts
// on a vector first, and every operation that turns a matrix in place
// post-multiplies it. The X rotation turns +Y toward -Z for a positive
// sine, the opposite sense of the Y and Z rotations.
#pragma once

#include "common/mirelgl/s3d_vector.h"

namespace MirelGL {

struct S3DFloatMatrix;

struct S3DMatrix {
  double m[3][3];

  // The identity.
  S3DMatrix() { SetIdentity(); }
  // diag(v.x, v.y, v.z).
  explicit S3DMatrix(const S3DVector& v) : S3DMatrix(v.x, v.y, v.z) {}
  // diag(d0, d1, d2).
  S3DMatrix(double d0, double d1, double d2);
  // The nine elements in row order.
  S3DMatrix(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
            double m22);

  // The nine used floats widened, row by row.
  explicit S3DMatrix(const S3DFloatMatrix& m);

  S3DMatrix& SetIdentity();
  // diag(v.x, v.y, v.z), every other element 0.
  S3DMatrix& SetDiagonal(const S3DVector& v);

  S3DMatrix operator+(const S3DMatrix& a) const;
  S3DMatrix& operator+=(const S3DMatrix& a);
  S3DMatrix& operator-=(const S3DMatrix& a);
  S3DMatrix operator*(double k) const;
  // Every element times or divided by k (a division, not a reciprocal
  // product, so the results are those of element / k).
  S3DMatrix& operator*=(double k);
  S3DMatrix& operator/=(double k);
  // Every element with its sign bit flipped: 0 becomes -0.
  S3DMatrix operator-() const;
  // this = this a, row by row; a is read whole first, so it may be this.
  S3DMatrix& operator*=(const S3DMatrix& a);
  // this a, into a new matrix; a may be this.
  S3DMatrix operator*(const S3DMatrix& a) const;
  // M v.
  S3DVector operator*(const S3DVector& v) const;
  // v = M v in place.
  S3DVector& Transform(S3DVector& v) const;

  double Determinant() const;
  // this = inverse of a by cofactors; a singular matrix (reciprocal of the
  // determinant infinite) gives nine zeros, a NaN determinant NaN
  // elements. a is read whole first, so it may be this.
  S3DMatrix& SetInverse(const S3DMatrix& a);
  S3DMatrix Inverse() const;
  // this = adjugate(a) (1 / det(a)) with no test of the factor: a singular
  // a gives infinities or NaNs. a may be this.
  S3DMatrix& SetInverseUnchecked(const S3DMatrix& a);
  // a = this a (the argument receives the product); a may be this.
  S3DMatrix& ApplyTo(S3DMatrix& a) const;
  S3DMatrix Transposed() const;

  // M = M diag(v).
  S3DMatrix& MagnifyByVector(const S3DVector& v);
  // M = M R with the rotation of sine s and cosine c, taken as given.
  S3DMatrix& RotateOnX(double s, double c);
  S3DMatrix& RotateOnY(double s, double c);
  S3DMatrix& RotateOnZ(double s, double c);
  // M = M R where R (on the identity) carries (0, 0, 1) onto v / |v|: the Y
  // turn, then the X turn, each skipped when its length is not above 1e-10.
  S3DMatrix& RotateOnVector(const S3DVector& v);
  // M = M R where R (on the identity) carries v onto (0, 0, |v|); partial
  // rotations whose length is not above 1e-10 are skipped.
  S3DMatrix& RotateVectorOntoZ(const S3DVector& v);
  // The same turn, by the name the sprite code uses: the identity turned
  // toward a camera direction.
  S3DMatrix& RotateToDirection(const S3DVector& v) { return RotateVectorOntoZ(v); }
  // this = the rotation that carries the direction of u onto that of w,
  // about u x w. A cross product not longer than 1e-8 counts as parallel:
  // opposite directions give a half turn about an axis perpendicular to u,
  // the same direction (or a zero vector) the identity.
  S3DMatrix& SetVectorRotation(const S3DVector& u, const S3DVector& w);
  // this = L^-1 Rz L, L turning v onto +Z: the rotation about v by the angle
  // of sine s and cosine c (a zero v gives the Z rotation alone).
  S3DMatrix& SetAxisRotation(const S3DVector& v, double s, double c);
  // this = L^-1 diag(1, 1, k) L: the component along v is multiplied by k.
  // When |v| is not above 1e-8 the matrix is left exactly as it was.
  S3DMatrix& SetAxisMagnification(const S3DVector& v, double k);
  // The camera aiming from eye at target, the up vector's screen projection
  // turned onto screen up (-y); camera = this * eye. (With the render
  // context, which shares the aiming rotations.)
  S3DMatrix& SetCameraAngle(S3DVector& camera, const S3DVector& target, const S3DVector& eye, const S3DVector& up);
};

}  // namespace MirelGL
