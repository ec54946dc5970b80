// S3DFloatQuaternion: the single-precision form of S3DQuaternion, as model
// files and poses store rotations.
//
// Layout: q0 (the scalar part), then q1, q2, q3, as floats. The product and
// the matrix follow S3DQuaternion's conventions, in single precision.
#pragma once

#include "common/mirelgl/s3d_float_matrix.h"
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
  // The rotation matrix, not normalised.
  S3DFloatMatrix& GetMatrix(S3DFloatMatrix& out) const;

  bool operator==(const S3DFloatQuaternion&) const = default;
};

}  // namespace MirelGL
