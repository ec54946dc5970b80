#include "common/mirelgl/s3d_quaternion.h"

#include <cmath>

namespace MirelGL {

namespace {
constexpr double kNormEpsilon = 1e-10;
constexpr double kSameRotation = 0.9999999999;  // squared dot product of Slerp
}  // namespace

S3DQuaternion S3DQuaternion::operator*(const S3DQuaternion& b) const {
  return {q0 * b.q0 - q1 * b.q1 - q2 * b.q2 - q3 * b.q3, q0 * b.q1 + q1 * b.q0 + q2 * b.q3 - q3 * b.q2,
          q0 * b.q2 - q1 * b.q3 + q2 * b.q0 + q3 * b.q1, q0 * b.q3 + q1 * b.q2 - q2 * b.q1 + q3 * b.q0};
}

double S3DQuaternion::Norm() const { return std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3); }

S3DQuaternion& S3DQuaternion::Normalize() {
  const double n = Norm();
  if (n >= kNormEpsilon) {
    const double k = 1.0 / n;
    q0 *= k;
    q1 *= k;
    q2 *= k;
    q3 *= k;
  }
  return *this;
}

S3DMatrix& S3DQuaternion::GetMatrix(S3DMatrix& out) const {
  auto& m = out.m;
  m[0][0] = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
  m[0][1] = 2.0 * (q1 * q2 - q0 * q3);
  m[0][2] = 2.0 * (q0 * q2 + q1 * q3);
  m[1][0] = 2.0 * (q0 * q3 + q1 * q2);
  m[1][1] = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
  m[1][2] = 2.0 * (q2 * q3 - q0 * q1);
  m[2][0] = 2.0 * (q1 * q3 - q0 * q2);
  m[2][1] = 2.0 * (q0 * q1 + q2 * q3);
  m[2][2] = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
  return out;
}

S3DQuaternion& S3DQuaternion::SetMatrix(const S3DMatrix& r) {
  const auto& m = r.m;
  double q[4] = {(m[0][0] + m[1][1] + m[2][2] + 1.0) * 0.25, (m[0][0] - m[1][1] - m[2][2] + 1.0) * 0.25,
                 (m[1][1] - m[0][0] - m[2][2] + 1.0) * 0.25, (m[2][2] - m[0][0] - m[1][1] + 1.0) * 0.25};
  for (double& v : q) v = std::sqrt(v < 0.0 ? 0.0 : v);
  if (q[0] >= kNormEpsilon) {
    // The general case: the signs of the vector part from the skew part.
    if (m[2][1] - m[1][2] < 0.0) q[1] = -q[1];
    if (m[0][2] - m[2][0] < 0.0) q[2] = -q[2];
    if (m[1][0] - m[0][1] < 0.0) q[3] = -q[3];
  } else if (q[1] < kNormEpsilon) {
    // A half turn about an axis in the YZ plane.
    q[0] = 0.0;
    q[1] = 0.0;
    if (m[2][1] + m[1][2] < 0.0) q[3] = -q[3];
  } else {
    // A half turn with an x part: q1 keeps its sign, the others follow it.
    q[0] = 0.0;
    if (m[0][1] + m[1][0] < 0.0) q[2] = -q[2];
    if (m[0][2] + m[2][0] < 0.0) q[3] = -q[3];
  }
  q0 = q[0];
  q1 = q[1];
  q2 = q[2];
  q3 = q[3];
  return Normalize();
}

S3DQuaternion& S3DQuaternion::Slerp(const S3DQuaternion& a, const S3DQuaternion& b, double t) {
  double d = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3;
  if (d * d >= kSameRotation) {
    *this = a;
    return *this;
  }
  // The shorter arc: a's weight flips sign instead of b.
  double k = 1.0;
  if (d < 0.0) {
    k = -1.0;
    d = -d;
  }
  const double theta = std::acos(d);
  const double s = std::sin(theta);
  const double wa = k * std::sin((1.0 - t) * theta) / s;
  const double wb = std::sin(t * theta) / s;
  *this = a * wa + b * wb;
  return Normalize();
}

}  // namespace MirelGL
