// Small single-precision helpers the modifiers share: 4x4 matrices as rows
// of four floats applied to column vectors, three-vectors as float[3].
#pragma once
#include <cmath>
#include <cstdint>

namespace MirelGL::ModifierMath {

// Gives the modifiers a matrix product, a matrix inverse and a vector normalisation on plain float
// arrays, with no shared state. Row i, column j is element 4 * i + j, and in a * b the matrix b
// acts first on a column vector. Both matrix functions finish their result in a local array before
// writing out, so out may be one of the inputs. Input without a proper answer is not reported:
// Invert4 then gives zeros and Normalize3 leaves the vector alone, so callers must allow for both.
inline void Multiply4(float out[16], const float a[16], const float b[16]) {
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = s;
    }
  for (int i = 0; i < 16; ++i) out[i] = r[i];
}

// The inverse by cofactors; all zeros when the determinant is 0 (or not a
// finite number), as the modifiers ask for a matrix that has none.
inline void Invert4(float out[16], const float m[16]) {
  // Holds the cofactors already transposed: those of row 0 of m go to column 0 (elements 0, 4, 8,
  // 12), those of row 1 to column 1, and so on.
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands along row 0, reusing the cofactors in column 0. For a diagonal of 2, 2, 2, 1, inv[0]
  // is 4 and det is 8, so out[0] becomes 4 / 8 = 0.5.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Compares with exactly 0, without a tolerance, so a nearly singular matrix is still inverted
  // and can give very large elements. NaN is not equal to 0, which is why isfinite is needed too.
  if (det == 0.0f || !std::isfinite(det)) {
    for (int i = 0; i < 16; ++i) out[i] = 0.0f;
    return;
  }
  const float r = 1.0f / det;
  for (int i = 0; i < 16; ++i) out[i] = inv[i] * r;
}

// Normalised in place; a zero (or non-finite length) vector stays as it is.
inline void Normalize3(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Very large components overflow when squared (1e20 gives infinity in a float), and dividing by
  // that would flatten the vector to zero. An ordinary (3, 0, 4) becomes (0.6, 0, 0.8).
  if (len > 0.0f && std::isfinite(len)) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

}  // namespace MirelGL::ModifierMath
