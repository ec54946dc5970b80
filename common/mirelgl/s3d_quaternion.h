// S3DQuaternion: the 3D layer's double-precision rotation value.
//
// Layout: q0 (the scalar part), then q1, q2, q3 (the vector part along x,
// y, z). A unit quaternion is a rotation; q and -q are the same one. Its
// matrix follows the column-vector convention of S3DMatrix, and the
// product composes as matrices do: the matrix of a b is M(a) M(b).
#pragma once

#include "common/mirelgl/s3d_matrix.h"

namespace MirelGL {

struct S3DFloatQuaternion;

struct S3DQuaternion {
  double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;

  S3DQuaternion() = default;
  S3DQuaternion(double a0, double a1, double a2, double a3) : q0(a0), q1(a1), q2(a2), q3(a3) {}
  // Each value widened.
  explicit S3DQuaternion(const S3DFloatQuaternion& q);
  // Zero, then SetMatrix (r).
  explicit S3DQuaternion(const S3DMatrix& r) { SetMatrix(r); }

  S3DQuaternion operator+(const S3DQuaternion& b) const { return {q0 + b.q0, q1 + b.q1, q2 + b.q2, q3 + b.q3}; }
  S3DQuaternion operator-(const S3DQuaternion& b) const { return {q0 - b.q0, q1 - b.q1, q2 - b.q2, q3 - b.q3}; }
  S3DQuaternion& operator+=(const S3DQuaternion& b) {
    q0 += b.q0;
    q1 += b.q1;
    q2 += b.q2;
    q3 += b.q3;
    return *this;
  }
  S3DQuaternion operator*(double k) const { return {q0 * k, q1 * k, q2 * k, q3 * k}; }

  // The Hamilton product, scalar first.
  S3DQuaternion operator*(const S3DQuaternion& b) const;
  S3DQuaternion& operator*=(const S3DQuaternion& b) { return *this = *this * b; }

  double Norm() const;
  // Scaled to norm 1 when the norm is at least 1e-10; else unchanged.
  S3DQuaternion& Normalize();
  // The rotation matrix, not normalised: a norm n gives n^2 times a
  // rotation.
  S3DMatrix& GetMatrix(S3DMatrix& out) const;
  // From a rotation matrix; q0 is never negative. A matrix that is not a
  // rotation still gives a quaternion (negative squares count as 0); a NaN
  // element gives a NaN q0 (and no normalising).
  S3DQuaternion& SetMatrix(const S3DMatrix& r);
  // this = the spherical interpolation from a to b at t along the shorter
  // arc, normalised. When a and b are (nearly) the same rotation (d^2 at
  // least 0.9999999999 for their dot product d) this is a exactly. a or b
  // may be this.
  S3DQuaternion& Slerp(const S3DQuaternion& a, const S3DQuaternion& b, double t);
  // this = w a + t b with w = 1 - t, negated when a . b < 0 (the shorter
  // way: q and -q blend to -q, never to 0), divided by its norm when that
  // is at least 1e-10. a or b may be this.
  S3DQuaternion& Blend(const S3DQuaternion& a, const S3DQuaternion& b, double t);
};

}  // namespace MirelGL
