// S3DFloatQuaternion: the single-precision form of S3DQuaternion, as model
// files and poses store rotations.
//
// Layout: q0 (the scalar part), then q1, q2, q3, as floats. The product and
// the matrix follow S3DQuaternion's conventions, in single precision.
#pragma once

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"

namespace MirelGL {

struct S3DFloatQuaternion {
  float q0 = 0.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;

  S3DFloatQuaternion() = default;
  // Each value narrowed to float.
  S3DFloatQuaternion(double a0, double a1, double a2, double a3)
      : q0(static_cast<float>(a0)), q1(static_cast<float>(a1)), q2(static_cast<float>(a2)),
        q3(static_cast<float>(a3)) {}
  explicit S3DFloatQuaternion(const S3DQuaternion& q) : S3DFloatQuaternion(q.q0, q.q1, q.q2, q.q3) {}

  // The Hamilton product, scalar first.
  S3DFloatQuaternion operator*(const S3DFloatQuaternion& b) const;
  S3DFloatQuaternion& operator*=(const S3DFloatQuaternion& b) { return *this = *this * b; }
  S3DFloatQuaternion operator*(float s) const { return {q0 * s, q1 * s, q2 * s, q3 * s}; }
  S3DFloatQuaternion& operator*=(float s) { return *this = *this * s; }
  S3DFloatQuaternion& operator+=(const S3DFloatQuaternion& b);
  S3DFloatQuaternion& operator-=(const S3DFloatQuaternion& b);

  float InnerProduct(const S3DFloatQuaternion& b) const { return q0 * b.q0 + q1 * b.q1 + q2 * b.q2 + q3 * b.q3; }
  // The square root in double of the float sum of squares, rounded to float;
  // a sum outside the normal float range is formed in double instead.
  float Norm() const;
  // Times (float)(1 / Norm) when Norm is at least 1e-10; else unchanged.
  void Normalize();
  // The axis into axis and the angle in radians as the return value, this
  // not normalised first: for q0 >= 1 (or an axis part too short to divide
  // by) the axis (1, 0, 0) and 0; q0 < -1 gives NaNs.
  double GetRodriguesRotation(S3DFloatVector& axis) const;
  // The rotation matrix, not normalised: the nine elements of out are
  // written, the fourth float of each row keeps what it held.
  S3DFloatMatrix& GetMatrix(S3DFloatMatrix& out) const;
  // The unit quaternion of a rotation matrix read as rows; q0 is never
  // negative. A NaN element gives NaN components (no trap).
  S3DFloatQuaternion& SetMatrix(const S3DPackedFloatMatrix& r);
  // The same from the nine elements of a matrix of four-float rows (the
  // padding is not read).
  S3DFloatQuaternion& SetMatrix(const S3DFloatMatrix& r);
  // this = w a + t b with w = 1 - t, negated when a . b < 0 (the shorter
  // way), then Normalize. a or b may be this.
  S3DFloatQuaternion& Blend(const S3DFloatQuaternion& a, const S3DFloatQuaternion& b, double t);

  // IEEE comparison per component: a NaN is never equal, 0 equals -0.
  bool operator==(const S3DFloatQuaternion&) const = default;
};

}  // namespace MirelGL
