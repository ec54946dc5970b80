#include "common/mirelgl/s3d_quaternion.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/s3d_float_quaternion.h"

namespace MirelGL {

namespace {
constexpr double kNormEpsilon = 1e-10;
constexpr double kSameRotation = 0.9999999999;  // squared dot product of Slerp

// -v when flip is set, else v: the sign bit flipped without a branch, since
// the signs of a random rotation's parts cannot be predicted.
double NegatedWhen(double v, bool flip) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ (uint64_t{flip} << 63));
}

// The norm of a quaternion whose squares overflow: the components scaled
// by the largest, so that a finite quaternion keeps its norm. Out of line,
// off the common path.
[[gnu::noinline, gnu::cold]] double ScaledNorm(double q0, double q1, double q2, double q3) {
  const double a0 = std::fabs(q0), a1 = std::fabs(q1), a2 = std::fabs(q2), a3 = std::fabs(q3);
  const double top = std::fmax(std::fmax(a0, a1), std::fmax(a2, a3));
  if (std::isinf(top)) return top;
  const double s0 = a0 / top, s1 = a1 / top, s2 = a2 / top, s3 = a3 / top;
  return top * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3);
}
}  // namespace

S3DQuaternion::S3DQuaternion(const S3DFloatQuaternion& q) : q0(q.q0), q1(q.q1), q2(q.q2), q3(q.q3) {}

S3DQuaternion S3DQuaternion::operator*(const S3DQuaternion& b) const {
  return {q0 * b.q0 - q1 * b.q1 - q2 * b.q2 - q3 * b.q3, q0 * b.q1 + q1 * b.q0 + q2 * b.q3 - q3 * b.q2,
          q0 * b.q2 - q1 * b.q3 + q2 * b.q0 + q3 * b.q1, q0 * b.q3 + q1 * b.q2 - q2 * b.q1 + q3 * b.q0};
}

double S3DQuaternion::Norm() const {
  const double sum = q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3;
  if (!std::isinf(sum)) [[likely]]
    return std::sqrt(sum);
  return ScaledNorm(q0, q1, q2, q3);
}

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
  // Components in locals: out is written while they are read.
  const double w = q0, x = q1, y = q2, z = q3;
  auto& m = out.m;
  m[0][0] = w * w + x * x - y * y - z * z;
  m[0][1] = 2.0 * (x * y - w * z);
  m[0][2] = 2.0 * (w * y + x * z);
  m[1][0] = 2.0 * (w * z + x * y);
  m[1][1] = w * w - x * x + y * y - z * z;
  m[1][2] = 2.0 * (y * z - w * x);
  m[2][0] = 2.0 * (x * z - w * y);
  m[2][1] = 2.0 * (w * x + y * z);
  m[2][2] = w * w - x * x - y * y + z * z;
  return out;
}

S3DQuaternion& S3DQuaternion::SetMatrix(const S3DMatrix& r) {
  const auto& m = r.m;
  // A negative square counts as 0 (NaN stays NaN).
  const auto root = [](double v) { return std::sqrt(v < 0.0 ? 0.0 : v); };
  double w = root((m[0][0] + m[1][1] + m[2][2] + 1.0) * 0.25);
  double x = root((m[0][0] - m[1][1] - m[2][2] + 1.0) * 0.25);
  double y = root((m[1][1] - m[0][0] - m[2][2] + 1.0) * 0.25);
  double z = root((m[2][2] - m[0][0] - m[1][1] + 1.0) * 0.25);
  if (w >= kNormEpsilon) {
    // The general case: the signs of the vector part from the skew part.
    const double dx = m[2][1] - m[1][2], dy = m[0][2] - m[2][0], dz = m[1][0] - m[0][1];
    x = NegatedWhen(x, dx < 0.0);
    y = NegatedWhen(y, dy < 0.0);
    z = NegatedWhen(z, dz < 0.0);
    // A NaN off the diagonal reaches only these sign tests, which would
    // take it for a positive sign: it goes into w instead (w is above 0,
    // so adding 0 keeps it). A NaN on the diagonal is in all four roots.
    const double skew = (dx + dy) + dz;
    w += skew - skew;
  } else {
    // The half turns read only some elements: a NaN in any makes w NaN
    // (its 0 below gives way to the NaN).
    const double all =
        ((m[0][0] + m[0][1]) + (m[0][2] + m[1][0])) + ((m[1][1] + m[1][2]) + (m[2][0] + m[2][1])) + m[2][2];
    if (x < kNormEpsilon) {
      // A half turn about an axis in the YZ plane.
      w = 0.0;
      x = 0.0;
      z = NegatedWhen(z, m[2][1] + m[1][2] < 0.0);
    } else {
      // A half turn with an x part: q1 keeps its sign, the others follow it.
      w = 0.0;
      y = NegatedWhen(y, m[0][1] + m[1][0] < 0.0);
      z = NegatedWhen(z, m[0][2] + m[2][0] < 0.0);
    }
    w += all - all;
  }
  q0 = w;
  q1 = x;
  q2 = y;
  q3 = z;
  return Normalize();
}

S3DQuaternion& S3DQuaternion::Blend(const S3DQuaternion& a, const S3DQuaternion& b, double t) {
  double wa = 1.0 - t;
  if (a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3 < 0.0) wa = -wa;
  *this = {a.q0 * wa + b.q0 * t, a.q1 * wa + b.q1 * t, a.q2 * wa + b.q2 * t, a.q3 * wa + b.q3 * t};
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
