/*
 * Multiplies, inverts and rotates 3 x 3 float matrices in place, and builds scalings and turns
 * about a free direction out of those steps. The directional operations share one path: a rotation
 * taking the direction onto +z is made, its inverse replaces the matrix, a step along or about z
 * is multiplied on, and the rotation itself comes last. Since products post-multiply, that last
 * factor is the first to act on a vector. Methods that would overwrite elements of a matrix
 * argument they still need copy it first.
 */
#include "common/mirelgl/s3d_packed_float_matrix.h"

#include <cmath>

namespace MirelGL {

namespace {

constexpr double kTurnEpsilon = 1e-10;
// Above kTurnEpsilon, so a direction that passes this test also gets its X turn.
constexpr double kDirectionEpsilon = 1e-8;

// (float)(1 / d) in double; 0 where it leaves the float range.
float ReciprocalOrZero(float d) {
  // For d = 1e-39 the quotient 1e39 exceeds the largest float, about 3.4e38, so the result is 0
  // just as for d = 0.
  const float k = static_cast<float>(1.0 / static_cast<double>(d));
  return std::isinf(k) ? 0.0f : k;
}

// R(v) on the identity.
S3DPackedFloatMatrix TurnOntoZ(const S3DFloatVector& v) {
  // Starts from ones on the diagonal because the default constructor gives zeros, which the turns
  // would leave at zero.
  S3DPackedFloatMatrix r(1.0f, 1.0f, 1.0f);
  r.RotateByAngleOn(v);
  return r;
}

}  // namespace

S3DPackedFloatMatrix& S3DPackedFloatMatrix::operator+=(const S3DPackedFloatMatrix& a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] += a.m[i][j];
  return *this;
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::operator-=(const S3DPackedFloatMatrix& a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] -= a.m[i][j];
  return *this;
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::operator*=(float s) {
  for (auto& row : m)
    for (float& e : row) e *= s;
  return *this;
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::operator/=(float s) {
  for (auto& row : m)
    for (float& e : row) e /= s;
  return *this;
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::operator*=(const S3DPackedFloatMatrix& a) {
  // Copied first: a may be this, whose rows change as they are formed.
  const S3DPackedFloatMatrix b = a;
  for (auto& row : m) {
    // Each new element of the row needs all three old ones.
    const float r1 = row[0], r2 = row[1], r3 = row[2];
    for (int j = 0; j < 3; ++j) row[j] = r1 * b.m[0][j] + r2 * b.m[1][j] + r3 * b.m[2][j];
  }
  return *this;
}

S3DPackedFloatMatrix S3DPackedFloatMatrix::operator*(const S3DPackedFloatMatrix& a) const {
  S3DPackedFloatMatrix r = *this;
  return r *= a;
}

S3DFloatVector& S3DPackedFloatMatrix::Transform(S3DFloatVector& v) const {
  v = *this * v;
  return v;
}

bool S3DPackedFloatMatrix::operator==(const S3DPackedFloatMatrix& a) const {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(m[i][j] == a.m[i][j])) return false;
  return true;
}

void S3DPackedFloatMatrix::SetColumn(int index, const S3DFloatVector& v) {
  m[0][index] = v.x;
  m[1][index] = v.y;
  m[2][index] = v.z;
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::SetTransposed(const S3DPackedFloatMatrix& a) {
  const S3DPackedFloatMatrix source = a;  // a may be this
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = source.m[j][i];
  return *this;
}

S3DPackedFloatMatrix S3DPackedFloatMatrix::GetTransposed() const {
  S3DPackedFloatMatrix r;
  return r.SetTransposed(*this);
}

float S3DPackedFloatMatrix::Determinant() const {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) + m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

S3DPackedFloatMatrix& S3DPackedFloatMatrix::SetInverse(const S3DPackedFloatMatrix& a) {
  const S3DPackedFloatMatrix source = a;  // a may be this
  const auto& s = source.m;
  const float k = ReciprocalOrZero(source.Determinant());
  // Each element is a cofactor from the transposed position, its sign folded into the order of the
  // difference. For diag(2, 4, 8), k is 1/64 and this element is 32/64 = 0.5.
  m[0][0] = (s[1][1] * s[2][2] - s[1][2] * s[2][1]) * k;
  m[0][1] = (s[0][2] * s[2][1] - s[0][1] * s[2][2]) * k;
  m[0][2] = (s[0][1] * s[1][2] - s[0][2] * s[1][1]) * k;
  m[1][0] = (s[1][2] * s[2][0] - s[1][0] * s[2][2]) * k;
  m[1][1] = (s[0][0] * s[2][2] - s[0][2] * s[2][0]) * k;
  m[1][2] = (s[0][2] * s[1][0] - s[0][0] * s[1][2]) * k;
  m[2][0] = (s[1][0] * s[2][1] - s[1][1] * s[2][0]) * k;
  m[2][1] = (s[0][1] * s[2][0] - s[0][0] * s[2][1]) * k;
  m[2][2] = (s[0][0] * s[1][1] - s[0][1] * s[1][0]) * k;
  return *this;
}

S3DPackedFloatMatrix S3DPackedFloatMatrix::GetInverse() const {
  S3DPackedFloatMatrix r;
  return r.SetInverse(*this);
}

void S3DPackedFloatMatrix::MagnifyByVector(const S3DFloatVector& v) {
  for (auto& row : m) {
    row[0] *= v.x;
    row[1] *= v.y;
    row[2] *= v.z;
  }
}

// Only columns 1 and 2 change. On the identity, s = 1 and c = 0 make column 1 (0, 0, -1), so +y
// goes to -z.
void S3DPackedFloatMatrix::RotateOnX(double s, double c) {
  for (auto& row : m) {
    const double a = row[1], b = row[2];
    row[1] = static_cast<float>(a * c - b * s);
    row[2] = static_cast<float>(b * c + a * s);
  }
}

void S3DPackedFloatMatrix::RotateOnY(double s, double c) {
  for (auto& row : m) {
    const double a = row[0], b = row[2];
    row[0] = static_cast<float>(a * c - b * s);
    row[2] = static_cast<float>(b * c + a * s);
  }
}

// The signs are the reverse of the X and Y turns: with s = 1 and c = 0 on the identity, +x goes to
// +y.
void S3DPackedFloatMatrix::RotateOnZ(double s, double c) {
  for (auto& row : m) {
    const double a = row[0], b = row[1];
    row[0] = static_cast<float>(a * c + b * s);
    row[1] = static_cast<float>(b * c - a * s);
  }
}

float S3DPackedFloatMatrix::RootOfSquares(float a, float b, float c) {
  const float sum = a * a + b * b + c * c;
  const double wide =
      std::isinf(sum) ? static_cast<double>(a) * a + static_cast<double>(b) * b + static_cast<double>(c) * c : sum;
  return static_cast<float>(std::sqrt(wide));
}

void S3DPackedFloatMatrix::RotateByAngleOn(const S3DFloatVector& v) {
  const float l = RootOfSquares(v.x, v.z, 0.0f);
  // Adding y last repeats the partial sum of l, so l / h does not exceed 1.
  const float h = RootOfSquares(v.x, v.z, v.y);
  // The X turn is multiplied on first and so acts second. For v = (3, 12, 4), l = 5 and h = 13:
  // the Y turn gives (0, 12, 5), then the X turn (0, 0, 13).
  if (h > kTurnEpsilon) RotateOnX(-v.y / h, l / h);
  if (l > kTurnEpsilon) RotateOnY(-v.x / l, v.z / l);
}

void S3DPackedFloatMatrix::MagnifyOnVectorOf(const S3DFloatVector& v, float s) {
  // Written as a negated test so that a NaN length also returns here.
  if (!(v.Length() > kDirectionEpsilon)) return;
  const S3DPackedFloatMatrix r = TurnOntoZ(v);
  SetInverse(r);
  MagnifyByVector({1.0f, 1.0f, s});
  *this *= r;
}

void S3DPackedFloatMatrix::RotateOnVectorOf(const S3DFloatVector& v, double s, double c) {
  // No length test is needed: a zero v skips both turns, r stays the identity and the result is
  // the Z turn alone.
  const S3DPackedFloatMatrix r = TurnOntoZ(v);
  SetInverse(r);
  RotateOnZ(s, c);
  *this *= r;
}

}  // namespace MirelGL
