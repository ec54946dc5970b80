#include "common/mirelgl/s3d_matrix.h"

#include <cmath>

namespace MirelGL {

namespace {
constexpr double kDirectionEpsilon = 1e-10;  // partial rotations of a direction
constexpr double kParallelEpsilon = 1e-8;    // raw cross product of SetVectorRotation
constexpr double kAxisEpsilon = 1e-8;        // direction of SetAxisMagnification

bool IsFinite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The lengths of the direction turns, h = |(x, z)| and l = |v|, with the
// components their ratios are taken from, and whether each turn is made.
struct DirectionLengths {
  double x, y, z, h, l;
  bool turnY, turnX;
};

DirectionLengths LengthsOf(const S3DVector& v) {
  const double p = v.x * v.x + v.z * v.z;
  DirectionLengths d{v.x, v.y, v.z, std::sqrt(p), std::sqrt(v.y * v.y + p), false, false};
  if (std::isinf(d.l) && IsFinite(v)) {
    // Squares beyond the double range: the lengths without squaring, and
    // the ratios from a quarter of the vector when even its length is
    // beyond the range. The turns are those of the direction either way.
    d.h = std::hypot(d.x, d.z);
    d.l = std::hypot(d.y, d.h);
    d.turnY = d.h > kDirectionEpsilon;
    d.turnX = d.l > kDirectionEpsilon;
    if (std::isinf(d.l)) {
      d.x *= 0.25;
      d.y *= 0.25;
      d.z *= 0.25;
      d.h = std::hypot(d.x, d.z);
      d.l = std::hypot(d.y, d.h);
    }
    return d;
  }
  d.turnY = d.h > kDirectionEpsilon;
  d.turnX = d.l > kDirectionEpsilon;
  return d;
}

// u . w < 0 for the parallel case of SetVectorRotation. A product that
// underflows to 0 (vectors shorter than about 1e-154) is taken on the unit
// vectors, so that short opposite vectors stay opposite.
bool IsOpposite(const S3DVector& u, const S3DVector& w) {
  const double dot = u.InnerProduct(w);
  if (dot != 0.0) return dot < 0.0;
  S3DVector a, b;
  return u.GetNormalized(a).InnerProduct(w.GetNormalized(b)) < 0.0;
}

}  // namespace

S3DMatrix::S3DMatrix(double d0, double d1, double d2)
    : m{{d0, 0.0, 0.0}, {0.0, d1, 0.0}, {0.0, 0.0, d2}} {}

S3DMatrix::S3DMatrix(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                     double m22)
    : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}

S3DMatrix& S3DMatrix::SetIdentity() {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0 : 0.0;
  return *this;
}

S3DMatrix S3DMatrix::operator+(const S3DMatrix& a) const {
  S3DMatrix r = *this;
  r += a;
  return r;
}

S3DMatrix& S3DMatrix::operator+=(const S3DMatrix& a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] += a.m[i][j];
  return *this;
}

S3DMatrix& S3DMatrix::operator-=(const S3DMatrix& a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] -= a.m[i][j];
  return *this;
}

S3DMatrix S3DMatrix::operator*(double k) const {
  S3DMatrix r = *this;
  for (auto& row : r.m)
    for (double& e : row) e *= k;
  return r;
}

S3DMatrix& S3DMatrix::operator*=(const S3DMatrix& a) {
  // a in locals: the compiler need not reload it after each store, and a
  // may be this.
  const double b00 = a.m[0][0], b01 = a.m[0][1], b02 = a.m[0][2];
  const double b10 = a.m[1][0], b11 = a.m[1][1], b12 = a.m[1][2];
  const double b20 = a.m[2][0], b21 = a.m[2][1], b22 = a.m[2][2];
  for (auto& row : m) {
    const double r0 = row[0], r1 = row[1], r2 = row[2];
    row[0] = r0 * b00 + r1 * b10 + r2 * b20;
    row[1] = r0 * b01 + r1 * b11 + r2 * b21;
    row[2] = r0 * b02 + r1 * b12 + r2 * b22;
  }
  return *this;
}

S3DMatrix S3DMatrix::operator*(const S3DMatrix& a) const {
  // Straight into the new matrix: neither operand is written, so a may be
  // this.
  const auto& b = a.m;
  return {m[0][0] * b[0][0] + m[0][1] * b[1][0] + m[0][2] * b[2][0],
          m[0][0] * b[0][1] + m[0][1] * b[1][1] + m[0][2] * b[2][1],
          m[0][0] * b[0][2] + m[0][1] * b[1][2] + m[0][2] * b[2][2],
          m[1][0] * b[0][0] + m[1][1] * b[1][0] + m[1][2] * b[2][0],
          m[1][0] * b[0][1] + m[1][1] * b[1][1] + m[1][2] * b[2][1],
          m[1][0] * b[0][2] + m[1][1] * b[1][2] + m[1][2] * b[2][2],
          m[2][0] * b[0][0] + m[2][1] * b[1][0] + m[2][2] * b[2][0],
          m[2][0] * b[0][1] + m[2][1] * b[1][1] + m[2][2] * b[2][1],
          m[2][0] * b[0][2] + m[2][1] * b[1][2] + m[2][2] * b[2][2]};
}

S3DVector S3DMatrix::operator*(const S3DVector& v) const {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

S3DVector& S3DMatrix::Transform(S3DVector& v) const {
  v = *this * v;
  return v;
}

double S3DMatrix::Determinant() const {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) + m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

namespace {

// The cofactor inverse with the reciprocal of the determinant passed
// through `keep`, which decides what a singular matrix gives.
// Elements whose cube leaves the double range (a determinant of inf or 0
// for an invertible matrix) are first scaled by a power of two, which the
// result takes back; matrices in the ordinary range are computed as they
// stand, so their results are unchanged.
constexpr double kScaleAbove = 1e100;
constexpr double kScaleBelow = 1e-100;

template <typename Keep>
void InverseByCofactors(S3DMatrix& r, const S3DMatrix& a, Keep keep) {
  double largest = 0;
  for (const auto& row : a.m)
    for (double e : row) largest = std::fmax(largest, std::fabs(e));
  int shift = 0;
  if (std::isfinite(largest) && largest > 0 && (largest > kScaleAbove || largest < kScaleBelow))
    shift = std::ilogb(largest);
  // The elements in locals first, so a may be r.
  const double a00 = std::ldexp(a.m[0][0], -shift), a01 = std::ldexp(a.m[0][1], -shift),
               a02 = std::ldexp(a.m[0][2], -shift);
  const double a10 = std::ldexp(a.m[1][0], -shift), a11 = std::ldexp(a.m[1][1], -shift),
               a12 = std::ldexp(a.m[1][2], -shift);
  const double a20 = std::ldexp(a.m[2][0], -shift), a21 = std::ldexp(a.m[2][1], -shift),
               a22 = std::ldexp(a.m[2][2], -shift);
  const double f = std::ldexp(
      keep(1.0 / (a00 * (a11 * a22 - a12 * a21) + a01 * (a12 * a20 - a10 * a22) + a02 * (a10 * a21 - a11 * a20))),
      -shift);
  r.m[0][0] = (a11 * a22 - a21 * a12) * f;
  r.m[0][1] = (a21 * a02 - a22 * a01) * f;
  r.m[0][2] = (a12 * a01 - a11 * a02) * f;
  r.m[1][0] = (a12 * a20 - a22 * a10) * f;
  r.m[1][1] = (a22 * a00 - a20 * a02) * f;
  r.m[1][2] = (a10 * a02 - a12 * a00) * f;
  r.m[2][0] = (a21 * a10 - a20 * a11) * f;
  r.m[2][1] = (a01 * a20 - a00 * a21) * f;
  r.m[2][2] = (a11 * a00 - a10 * a01) * f;
}

}  // namespace

S3DMatrix& S3DMatrix::SetInverse(const S3DMatrix& a) {
  InverseByCofactors(*this, a, [](double f) { return std::isinf(f) ? 0.0 : f; });
  return *this;
}

S3DMatrix& S3DMatrix::SetInverseUnchecked(const S3DMatrix& a) {
  InverseByCofactors(*this, a, [](double f) { return f; });
  return *this;
}

S3DMatrix& S3DMatrix::ApplyTo(S3DMatrix& a) const {
  a = *this * a;
  return a;
}

S3DMatrix& S3DMatrix::SetDiagonal(const S3DVector& v) {
  *this = S3DMatrix(v.x, v.y, v.z);
  return *this;
}

S3DMatrix& S3DMatrix::operator*=(double k) {
  for (auto& row : m)
    for (double& e : row) e *= k;
  return *this;
}

S3DMatrix& S3DMatrix::operator/=(double k) {
  for (auto& row : m)
    for (double& e : row) e /= k;
  return *this;
}

S3DMatrix S3DMatrix::operator-() const {
  S3DMatrix r = *this;
  for (auto& row : r.m)
    for (double& e : row) e = -e;  // IEEE negation flips the sign bit only
  return r;
}

S3DMatrix S3DMatrix::Inverse() const {
  S3DMatrix r(0.0, 0.0, 0.0);
  r.SetInverse(*this);
  return r;
}

S3DMatrix S3DMatrix::Transposed() const {
  return {m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]};
}

S3DMatrix& S3DMatrix::MagnifyByVector(const S3DVector& v) {
  for (auto& row : m) {
    row[0] *= v.x;
    row[1] *= v.y;
    row[2] *= v.z;
  }
  return *this;
}

S3DMatrix& S3DMatrix::RotateOnX(double s, double c) { return *this *= S3DMatrix(1, 0, 0, 0, c, s, 0, -s, c); }

S3DMatrix& S3DMatrix::RotateOnY(double s, double c) { return *this *= S3DMatrix(c, 0, s, 0, 1, 0, -s, 0, c); }

S3DMatrix& S3DMatrix::RotateOnZ(double s, double c) { return *this *= S3DMatrix(c, -s, 0, s, c, 0, 0, 0, 1); }

S3DMatrix& S3DMatrix::RotateOnVector(const S3DVector& v) {
  const DirectionLengths d = LengthsOf(v);
  if (d.turnY) RotateOnY(d.x / d.h, d.z / d.h);
  if (d.turnX) RotateOnX(d.y / d.l, d.h / d.l);
  return *this;
}

S3DMatrix& S3DMatrix::RotateVectorOntoZ(const S3DVector& v) {
  const DirectionLengths d = LengthsOf(v);
  if (d.turnX) RotateOnX(-d.y / d.l, d.h / d.l);
  if (d.turnY) RotateOnY(-d.x / d.h, d.z / d.h);
  return *this;
}

S3DMatrix& S3DMatrix::SetVectorRotation(const S3DVector& u, const S3DVector& w) {
  S3DVector n;
  u.ExteriorProduct(n, w);
  double length = n.Length();
  if (!std::isfinite(length) && IsFinite(u) && IsFinite(w)) {
    // The cross product overflowed: its direction from the unit vectors,
    // and any length of theirs is far above the threshold once multiplied
    // by |u| |w| (beyond the double range).
    S3DVector a, b;
    u.GetNormalized(a).ExteriorProduct(n, w.GetNormalized(b));
    length = n.Length() > 0.0 ? INFINITY : 0.0;
  }
  if (length > kParallelEpsilon) {
    n.Normalize();
    S3DVector a = u, b = w;
    a.Normalize();
    b.Normalize();
    S3DMatrix toZ;
    toZ.RotateVectorOntoZ(n);
    SetInverse(toZ);
    toZ.Transform(a);
    toZ.Transform(b);
    const double c = a.x * b.x + a.y * b.y;
    const double s = a.x * b.y - a.y * b.x;
    *this *= S3DMatrix(c, -s, 0, s, c, 0, 0, 0, 1);
    *this *= toZ;
  } else if (IsOpposite(u, w)) {
    // A u so short that a direction turn of T would be skipped for a part
    // of it that is not negligible turns by its unit vector: with T not
    // carrying u onto Z, the half turn would not carry u onto -u (with T
    // left the identity, a u along Y would stay where it was).
    S3DVector axis = u;
    const double h = std::hypot(u.x, u.z);
    if (!(axis.Length() > kDirectionEpsilon) || (h > 0.0 && !(h > kDirectionEpsilon))) axis.Normalize();
    S3DMatrix toZ;
    toZ.RotateVectorOntoZ(axis);
    SetInverse(toZ);
    *this *= S3DMatrix(-1.0, 1.0, -1.0);
    *this *= toZ;
  } else {
    SetIdentity();
  }
  return *this;
}

S3DMatrix& S3DMatrix::SetAxisRotation(const S3DVector& v, double s, double c) {
  S3DMatrix toZ;
  toZ.RotateVectorOntoZ(v);
  SetInverse(toZ);
  RotateOnZ(s, c);
  return *this *= toZ;
}

S3DMatrix& S3DMatrix::SetAxisMagnification(const S3DVector& v, double k) {
  if (!(v.Length() > kAxisEpsilon)) return *this;
  S3DMatrix toZ;
  toZ.RotateVectorOntoZ(v);
  SetInverse(toZ);
  MagnifyByVector({1.0, 1.0, k});
  return *this *= toZ;
}

}  // namespace MirelGL
