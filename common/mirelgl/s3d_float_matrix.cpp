/*
 * Builds, inverts and combines single-precision 3 x 3 matrices, with rotations as the main use.
 * The axis turns multiply on the right, so the turn made last in the code is the first to act on a
 * vector, and the composite rotations rely on that order. AlignAxisToVector gives the frame in
 * which SetAxisRotation and the half-turn case of SetRotationBetween work, and SetInverse leads
 * back out of it. RotateFromTo then multiplies such a rotation onto an existing matrix.
 */
#include "common/mirelgl/s3d_float_matrix.h"

#include <cmath>

namespace MirelGL {

S3DFloatMatrix::S3DFloatMatrix()
    : m{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}} {}

S3DFloatMatrix::S3DFloatMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                               float m21, float m22)
    : m{{m00, m01, m02, 0.0f}, {m10, m11, m12, 0.0f}, {m20, m21, m22, 0.0f}} {}

// The empty initialiser zeroes the padding, which the loops do not reach.
S3DFloatMatrix::S3DFloatMatrix(const S3DMatrix& a) : m{} {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(a.m[i][j]);
  }
}

S3DFloatMatrix& S3DFloatMatrix::SetMatrix(const S3DMatrix& a) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(a.m[i][j]);
  }
  return *this;
}

void S3DFloatMatrix::SetIdentity() {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = (i == j) ? 1.0f : 0.0f;
  }
}

S3DFloatMatrix& S3DFloatMatrix::operator*=(const S3DFloatMatrix& a) {
  // Copied first so that a *= a reads the original throughout.
  float b[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) b[i][j] = a.m[i][j];
  }
  for (int i = 0; i < 3; ++i) {
    // The old row is held in locals because writing m[i][0] would otherwise change the sums for
    // columns 1 and 2.
    const float r0 = m[i][0], r1 = m[i][1], r2 = m[i][2];
    for (int j = 0; j < 3; ++j) m[i][j] = r0 * b[0][j] + r1 * b[1][j] + r2 * b[2][j];
  }
  return *this;
}

S3DFloatMatrix& S3DFloatMatrix::SetInverse(const S3DFloatMatrix& a) {
  // All nine elements are read before the first write, which is what lets a be this.
  const float a00 = a.m[0][0], a01 = a.m[0][1], a02 = a.m[0][2];
  const float a10 = a.m[1][0], a11 = a.m[1][1], a12 = a.m[1][2];
  const float a20 = a.m[2][0], a21 = a.m[2][1], a22 = a.m[2][2];
  const float det = a00 * (a11 * a22 - a12 * a21) + a01 * (a12 * a20 - a10 * a22) + a02 * (a10 * a21 - a11 * a20);
  // For the diagonal 2, 4, 5 the determinant is 40 and f is 0.025, so m[0][0] becomes 20 * 0.025 =
  // 0.5. A zero determinant makes f infinite; replacing it with 0 keeps infinities and NaNs out of
  // the result for finite cofactors.
  float f = static_cast<float>(1.0 / static_cast<double>(det));
  if (std::isinf(f)) f = 0.0f;
  m[0][0] = (a11 * a22 - a12 * a21) * f;
  m[0][1] = (a21 * a02 - a22 * a01) * f;
  m[0][2] = (a01 * a12 - a11 * a02) * f;
  m[1][0] = (a12 * a20 - a22 * a10) * f;
  m[1][1] = (a22 * a00 - a20 * a02) * f;
  m[1][2] = (a10 * a02 - a12 * a00) * f;
  m[2][0] = (a10 * a21 - a20 * a11) * f;
  m[2][1] = (a01 * a20 - a00 * a21) * f;
  m[2][2] = (a00 * a11 - a01 * a10) * f;
  return *this;
}

float S3DFloatMatrix::Determinant() const {
  return (m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) + m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])) +
         m[0][2] * (m[2][1] * m[1][0] - m[1][1] * m[2][0]);
}

S3DFloatMatrix S3DFloatMatrix::Inverse() const {
  S3DFloatMatrix r(0, 0, 0, 0, 0, 0, 0, 0, 0);
  r.SetInverse(*this);
  return r;
}

S3DFloatVector& S3DFloatMatrix::Transform(S3DFloatVector& v) const {
  // The product is finished in a temporary before v is assigned, so all three sums use the old v.
  v = *this * v;
  return v;
}

S3DFloatVector S3DFloatMatrix::operator*(const S3DFloatVector& v) const {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

S3DFloatMatrix& S3DFloatMatrix::RotateOnX(double s, double c) {
  for (auto& row : m) {
    // Both old values are saved first, since row[1] is overwritten before row[2] is computed.
    const double m1 = row[1], m2 = row[2];
    row[1] = static_cast<float>(m1 * c - m2 * s);
    row[2] = static_cast<float>(m1 * s + m2 * c);
  }
  return *this;
}

S3DFloatMatrix& S3DFloatMatrix::RotateOnY(double s, double c) {
  for (auto& row : m) {
    const double m0 = row[0], m2 = row[2];
    row[0] = static_cast<float>(m0 * c - m2 * s);
    row[2] = static_cast<float>(m0 * s + m2 * c);
  }
  return *this;
}

// For v = (3, 12, 4), h is 5 and l is 13: the Y turn has sine 0.6 and cosine 0.8, the X turn sine
// 12/13 and cosine 5/13. Acting on +Z, the X turn lifts it to (0, 12, 5) / 13 and the Y turn
// swings that to v / 13.
S3DFloatMatrix& S3DFloatMatrix::RotateOnVector(const S3DFloatVector& v) {
  constexpr double kDirectionEpsilon = 1e-10;
  const float p = v.x * v.x + v.z * v.z;
  const float h = static_cast<float>(std::sqrt(static_cast<double>(p)));
  const float l = static_cast<float>(std::sqrt(static_cast<double>(v.y * v.y + p)));
  // For v = (3e19, 0, 4e19) the float squares overflow, yet in double h is 5e19 and the sine is
  // 0.6 again. A vector with an infinite or NaN component stays on the float path.
  if (std::isinf(l) && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) {
    // Squares beyond the float range: lengths and quotients in double,
    // where the squares of floats always fit.
    const double x = v.x, y = v.y, z = v.z;
    const double hd = std::sqrt(x * x + z * z), ld = std::sqrt(y * y + (x * x + z * z));
    if (hd > kDirectionEpsilon) RotateOnY(x / hd, z / hd);
    if (ld > kDirectionEpsilon) RotateOnX(y / ld, hd / ld);
    return *this;
  }
  // The length test also prevents a division by zero: a v along the Y axis has h = 0 and gets the
  // X turn alone, and a zero v leaves the matrix as it was.
  if (h > kDirectionEpsilon) RotateOnY(v.x / h, v.z / h);
  if (l > kDirectionEpsilon) RotateOnX(v.y / l, h / l);
  return *this;
}

S3DFloatMatrix& S3DFloatMatrix::RotateOnZ(double s, double c) {
  for (auto& row : m) {
    const double m0 = row[0], m1 = row[1];
    row[0] = static_cast<float>(m0 * c + m1 * s);
    row[1] = static_cast<float>(m1 * c - m0 * s);
  }
  return *this;
}

// Undoes the turns of RotateOnVector with negated sines in the opposite order. For v = (3, 12, 4)
// the Y turn acts first and gives (0, 12, 5), then the X turn gives (0, 0, 13).
S3DFloatMatrix& S3DFloatMatrix::AlignAxisToVector(const S3DFloatVector& v) {
  constexpr double kDirectionEpsilon = 1e-10;
  double x = v.x, y = v.y, z = v.z;
  const float p = v.x * v.x + v.z * v.z;
  double h = static_cast<float>(std::sqrt(static_cast<double>(p)));
  double len = static_cast<float>(std::sqrt(static_cast<double>(v.y * v.y + p)));
  if (std::isinf(len) && std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
    // Squares beyond the float range: lengths in double.
    h = std::sqrt(x * x + z * z);
    len = std::sqrt(y * y + (x * x + z * z));
    if (len > kDirectionEpsilon) RotateOnX(-y / len, h / len);
    if (h > kDirectionEpsilon) RotateOnY(-x / h, z / h);
    return *this;
  }
  // Both lengths were already rounded to float above, so these casts lose nothing; they keep the
  // quotients in single precision.
  const float hf = static_cast<float>(h), lf = static_cast<float>(len);
  if (len > kDirectionEpsilon) RotateOnX(-v.y / lf, hf / lf);
  if (h > kDirectionEpsilon) RotateOnY(-v.x / hf, v.z / hf);
  return *this;
}

// Equals multiplying on the right by a diagonal matrix, so the scale acts on a vector before the
// existing matrix does.
S3DFloatMatrix& S3DFloatMatrix::ScaleColumns(const S3DFloatVector& v) {
  for (auto& row : m) {
    row[0] *= v.x;
    row[1] *= v.y;
    row[2] *= v.z;
  }
  return *this;
}

namespace {

// L on the identity: the matrix that turns v onto (0, 0, |v|).
S3DFloatMatrix TurnOntoZ(const S3DFloatVector& v) {
  S3DFloatMatrix l;
  return l.AlignAxisToVector(v);
}

}  // namespace

S3DFloatMatrix& S3DFloatMatrix::SetAxisRotation(double s, double c, const S3DFloatVector& axis) {
  // Read from right to left, the product takes axis onto +Z, turns about Z, and goes back. With
  // axis (1, 0, 0), s = 1 and c = 0, +Y ends on +Z.
  const S3DFloatMatrix l = TurnOntoZ(axis);
  SetInverse(l);
  RotateOnZ(s, c);
  return *this *= l;
}

S3DFloatMatrix& S3DFloatMatrix::SetRotationBetween(const S3DFloatVector& a, const S3DFloatVector& b) {
  constexpr double kParallelEpsilon = 1e-8;
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
  const double ln = std::sqrt(nx * nx + ny * ny + nz * nz);
  const double dot = ax * bx + ay * by + az * bz;
  // The product is not normalised, so the lengths of a and b count in this test. Passing it also
  // means neither length is zero, which the divisions below need. For a = (1, 0, 0) and b = (0, 2,
  // 0), ln is 2, the sine 1, the cosine 0 and the axis +Z.
  if (ln > kParallelEpsilon) {
    const double la = std::sqrt(ax * ax + ay * ay + az * az), lb = std::sqrt(bx * bx + by * by + bz * bz);
    // Sine and cosine of the angle from the unit vectors' products; the
    // axis as a unit vector, since a x b of long vectors leaves the float
    // range.
    const double sine = ln / (la * lb);
    const double cosine = dot / (la * lb);
    const S3DFloatVector n{static_cast<float>(nx / ln), static_cast<float>(ny / ln), static_cast<float>(nz / ln)};
    return SetAxisRotation(sine, cosine, n);
  }
  // Written as a negation so that a NaN product, like a zero vector, ends in the identity.
  if (!(dot < 0.0)) {
    SetIdentity();
    return *this;
  }
  // In the frame where a lies on +Z, the diagonal -1, 1, -1 is a half turn about Y that sends +Z
  // to -Z; going back through the inverse gives the direction of -a.
  const S3DFloatMatrix l = TurnOntoZ(a);
  SetInverse(l);
  *this *= S3DFloatMatrix(-1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f);
  return *this *= l;
}

S3DFloatMatrix& S3DFloatMatrix::RotateFromTo(const S3DFloatVector& from, const S3DFloatVector& to) {
  // The test SetRotationBetween makes for its identity case.
  const double ax = from.x, ay = from.y, az = from.z, bx = to.x, by = to.y, bz = to.z;
  const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
  // Opposite directions fail this test and go on to the half turn in SetRotationBetween.
  if (!(std::sqrt(nx * nx + ny * ny + nz * nz) > 1e-8) && !(ax * bx + ay * by + az * bz < 0.0)) {
    SetIdentity();
    return *this;
  }
  // A separate matrix is needed because SetRotationBetween overwrites the object it is called on.
  S3DFloatMatrix turn;
  turn.SetRotationBetween(from, to);
  return *this *= turn;
}

// Widening a float to double is exact, so narrowing the result again restores the same values.
S3DMatrix::S3DMatrix(const S3DFloatMatrix& f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = f.m[i][j];
}

S3DFloatMatrix S3DFloatMatrix::operator*(const S3DFloatMatrix& a) const {
  S3DFloatMatrix r = *this;
  r *= a;
  return r;
}

S3DFloatMatrix& S3DFloatMatrix::SetDiagonal(const S3DFloatVector& v) {
  for (auto& row : m) {
    for (float& e : row) e = 0.0f;
  }
  m[0][0] = v.x;
  m[1][1] = v.y;
  m[2][2] = v.z;
  return *this;
}

bool S3DFloatMatrix::Differs(const S3DFloatMatrix& a) const {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Compares exactly, without a tolerance; 0 and -0 count as equal.
      if (m[i][j] != a.m[i][j]) return true;
    }
  }
  return false;
}

}  // namespace MirelGL
