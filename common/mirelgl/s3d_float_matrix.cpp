#include "common/mirelgl/s3d_float_matrix.h"

#include <cmath>

namespace MirelGL {

S3DFloatMatrix::S3DFloatMatrix()
    : m{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}} {}

S3DFloatMatrix::S3DFloatMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                               float m21, float m22)
    : m{{m00, m01, m02, 0.0f}, {m10, m11, m12, 0.0f}, {m20, m21, m22, 0.0f}} {}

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
    const float r0 = m[i][0], r1 = m[i][1], r2 = m[i][2];
    for (int j = 0; j < 3; ++j) m[i][j] = r0 * b[0][j] + r1 * b[1][j] + r2 * b[2][j];
  }
  return *this;
}

S3DFloatMatrix& S3DFloatMatrix::SetInverse(const S3DFloatMatrix& a) {
  const float a00 = a.m[0][0], a01 = a.m[0][1], a02 = a.m[0][2];
  const float a10 = a.m[1][0], a11 = a.m[1][1], a12 = a.m[1][2];
  const float a20 = a.m[2][0], a21 = a.m[2][1], a22 = a.m[2][2];
  const float det = a00 * (a11 * a22 - a12 * a21) + a01 * (a12 * a20 - a10 * a22) + a02 * (a10 * a21 - a11 * a20);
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

}  // namespace MirelGL
