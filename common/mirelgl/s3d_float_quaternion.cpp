#include "common/mirelgl/s3d_float_quaternion.h"

#include <cmath>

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
  const float e[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (w * y + x * z)},
                         {2 * (w * z + x * y), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                         {2 * (x * z - w * y), 2 * (w * x + y * z), w * w - x * x - y * y + z * z}};
  // Only the nine elements: the fourth float of each row is the caller's.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = e[i][j];
  return out;
}

namespace {

constexpr double kNormEpsilon = 1e-10;
constexpr float kAxisEpsilon = 1e-8f;

// (float)sqrt(v / 4): the quarter in double, a negative value taken as 0
// (a NaN stays NaN).
float QuarterRoot(float v) {
  const double quarter = static_cast<double>(v) * 0.25;
  return static_cast<float>(std::sqrt(quarter < 0.0 ? 0.0 : quarter));
}

float NegatedWhen(float v, bool negate) { return negate ? -v : v; }

}  // namespace

S3DFloatQuaternion& S3DFloatQuaternion::operator+=(const S3DFloatQuaternion& b) {
  q0 += b.q0;
  q1 += b.q1;
  q2 += b.q2;
  q3 += b.q3;
  return *this;
}

S3DFloatQuaternion& S3DFloatQuaternion::operator-=(const S3DFloatQuaternion& b) {
  q0 -= b.q0;
  q1 -= b.q1;
  q2 -= b.q2;
  q3 -= b.q3;
  return *this;
}

float S3DFloatQuaternion::Norm() const {
  const float sum = q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3;
  if (std::isnormal(sum) || std::isnan(sum)) return static_cast<float>(std::sqrt(static_cast<double>(sum)));
  // Outside the normal float range (parts beyond about 1e19 or below about
  // 1e-19) the sum is formed in double, as S3DFloatVector::Length does.
  const double wide = static_cast<double>(q0) * q0 + static_cast<double>(q1) * q1 + static_cast<double>(q2) * q2 +
                      static_cast<double>(q3) * q3;
  return static_cast<float>(std::sqrt(wide));
}

void S3DFloatQuaternion::Normalize() {
  const float l = Norm();
  if (!(l >= kNormEpsilon)) return;
  *this *= static_cast<float>(1.0 / static_cast<double>(l));
}

double S3DFloatQuaternion::GetRodriguesRotation(S3DFloatVector& axis) const {
  float s = 0.0f;
  if (q0 < 1.0f) s = static_cast<float>(std::sqrt(1.0 - static_cast<double>(q0 * q0)));
  if (s < kAxisEpsilon) {
    axis = {1.0f, 0.0f, 0.0f};
    return 0.0;
  }
  // Also reached by a NaN s (q0 < -1 or a NaN q0): the axis and the angle
  // carry the NaN.
  const float k = static_cast<float>(1.0 / static_cast<double>(s));
  axis = {q1 * k, q2 * k, q3 * k};
  return 2.0 * std::atan2(static_cast<double>(s), static_cast<double>(q0));
}

namespace {

// The quaternion of the nine elements m[i][j] (i, j < 3) of a row-major
// matrix, whatever the stride of its rows.
template <typename Rows>
void QuaternionOfRows(S3DFloatQuaternion& q, const Rows& m) {
  float w = QuarterRoot(m[0][0] + m[1][1] + m[2][2] + 1.0f);
  float x = QuarterRoot(m[0][0] - m[1][1] - m[2][2] + 1.0f);
  float y = QuarterRoot(m[1][1] - m[0][0] - m[2][2] + 1.0f);
  float z = QuarterRoot(m[2][2] - m[0][0] - m[1][1] + 1.0f);
  // The sign tests take a NaN for a positive sign, so a NaN anywhere in the
  // matrix is carried into q0 explicitly, never lost.
  bool nan = false;
  for (const auto& row : m)
    for (int j = 0; j < 3; ++j) nan = nan || std::isnan(row[j]);
  if (w >= kNormEpsilon) {
    x = NegatedWhen(x, m[2][1] - m[1][2] < 0.0f);
    y = NegatedWhen(y, m[0][2] - m[2][0] < 0.0f);
    z = NegatedWhen(z, m[1][0] - m[0][1] < 0.0f);
  } else if (x < kNormEpsilon) {
    // A half turn about an axis in the yz plane.
    w = 0.0f;
    x = 0.0f;
    z = NegatedWhen(z, m[2][1] + m[1][2] < 0.0f);
  } else {
    // A half turn with an x part: q1 keeps its sign, the others follow.
    w = 0.0f;
    y = NegatedWhen(y, m[1][0] + m[0][1] < 0.0f);
    z = NegatedWhen(z, m[2][0] + m[0][2] < 0.0f);
  }
  q.q0 = nan ? std::nanf("") : w;
  q.q1 = x;
  q.q2 = y;
  q.q3 = z;
  q.Normalize();
}

}  // namespace

S3DFloatQuaternion& S3DFloatQuaternion::SetMatrix(const S3DPackedFloatMatrix& r) {
  QuaternionOfRows(*this, r.m);
  return *this;
}

S3DFloatQuaternion& S3DFloatQuaternion::SetMatrix(const S3DFloatMatrix& r) {
  QuaternionOfRows(*this, r.m);
  return *this;
}

S3DFloatQuaternion& S3DFloatQuaternion::Blend(const S3DFloatQuaternion& a, const S3DFloatQuaternion& b, double t) {
  float wa = static_cast<float>(1.0 - t);
  const float wb = static_cast<float>(t);
  if (a.InnerProduct(b) < 0.0f) wa = -wa;
  *this = {a.q0 * wa + b.q0 * wb, a.q1 * wa + b.q1 * wb, a.q2 * wa + b.q2 * wb, a.q3 * wa + b.q3 * wb};
  Normalize();
  return *this;
}

}  // namespace MirelGL
