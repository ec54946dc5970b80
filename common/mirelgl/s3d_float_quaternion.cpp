#include "common/mirelgl/s3d_float_quaternion.h"

namespace MirelGL {

S3DFloatQuaternion S3DFloatQuaternion::operator*(const S3DFloatQuaternion& b) const {
  S3DFloatQuaternion r;
  r.q0 = q0 * b.q0 - q1 * b.q1 - q2 * b.q2 - q3 * b.q3;
  r.q1 = q0 * b.q1 + q1 * b.q0 + q2 * b.q3 - q3 * b.q2;
  r.q2 = q0 * b.q2 - q1 * b.q3 + q2 * b.q0 + q3 * b.q1;
  r.q3 = q0 * b.q3 + q1 * b.q2 - q2 * b.q1 + q3 * b.q0;
  return r;
}

S3DFloatMatrix& S3DFloatQuaternion::GetMatrix(S3DFloatMatrix& out) const {
  const float w = q0, x = q1, y = q2, z = q3;
  out = S3DFloatMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
  return out;
}

}  // namespace MirelGL
