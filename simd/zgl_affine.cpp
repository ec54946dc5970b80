/*
 * Builds 2D affine maps from angles and scales or from a pair of triangles, applies them to point
 * arrays, and computes cosine and sine pairs. All but zglMakeAffineMatrix ask HasSse on each call
 * and take a single-precision or a long double path. Both builders write the matrix layout
 * zglTransformPoints reads, but zglMakeAffineMatrix keeps its translation in integers, so that
 * needs converting to float first.
 */
#include "simd/zgl_affine.h"

#include <xmmintrin.h>

#include <cmath>

#include "zsl/zsl_processor.h"

namespace {

bool HasSse() { return g_qlnProcessorFlags & QLN_PROCESSOR_SSE; }

constexpr float kDegree = 0.0174533f;  // pi / 180 as the kernels hold it
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;

// Reciprocal factorials 1/0! .. 1/15!, lane k of row r holding degree 4r + k.
alignas(16) constexpr float kSeries[4][4] = {
    {1.0f, 1.0f, 0.5f, 1.0f / 6},
    {1.0f / 24, 1.0f / 120, 1.0f / 720, 1.0f / 5040},
    {1.0f / 40320, 1.0f / 362880, 1.0f / 3628800, 1.0f / 39916800},
    {1.0f / 479001600, 1.0f / 6227020800.0f, 1.0f / 87178291200.0f, 1.0f / 1307674368000.0f},
};

// Brings the angle into about -pi..pi, then sums sixteen Taylor terms, four degrees at a time. For
// x = 7, turns is 1.114, n is 1 and the series runs on 0.7168.
float* SinCosSse(float* out, float x) {
  if (x < -kPi || x > kPi) {
    const float turns = x / kTwoPi;
    if (std::fabs(turns) < 2147483648.0f) {
      const int n = _mm_cvtss_si32(_mm_set_ss(turns));  // nearest, ties to even
      x = x - static_cast<float>(n) * kTwoPi;
    }
    // Past 2^31 turns n fits no integer, and from about 2^23 turns the
    // rounded product can leave more than a half turn: the series would grow
    // without bound. Such angles take the exact remainder.
    if (x < -kPi || x > kPi) x = std::remainder(x, kTwoPi);
  }
  const float x2 = x * x;
  __m128 powers = _mm_setr_ps(1.0f, x, x2, x2 * x);
  const __m128 x4 = _mm_set1_ps(x2 * x2);
  __m128 sum = _mm_mul_ps(powers, _mm_load_ps(kSeries[0]));
  for (int r = 1; r < 4; ++r) {
    powers = _mm_mul_ps(powers, x4);
    sum = _mm_add_ps(sum, _mm_mul_ps(powers, _mm_load_ps(kSeries[r])));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  // Lane 0 has gathered degrees 0, 4, 8, 12 and lane 2 degrees 2, 6, 10, 14. Their signs alternate
  // in the cosine, so one subtraction finishes it; lanes 1 and 3 do the same for the sine.
  out[0] = lanes[0] - lanes[2];
  out[1] = lanes[1] - lanes[3];
  return out;
}

}  // namespace

int32_t zglMakeAffineMatrix(float* matrix, int32_t* translation, const int32_t* centre, float scaleX, float scaleY,
                            float angle, float axisAngle, uint32_t flags) {
  long double a = angle, b = static_cast<long double>(angle) + axisAngle;
  if (!(flags & ZGL_AFFINE_RADIANS)) {
    a *= kDegree;
    b *= kDegree;
  }
  const long double m0 = cosl(a) * scaleX, m1 = sinl(a) * scaleX;
  const long double m2 = cosl(b) * scaleY, m3 = sinl(b) * scaleY;
  matrix[0] = static_cast<float>(m0);
  matrix[1] = static_cast<float>(m1);
  matrix[2] = static_cast<float>(m2);
  matrix[3] = static_cast<float>(m3);
  // Solves m centre + t' = t: the translation passed in is where the centre must land. Scales 2,
  // angle 0, axis angle 90 degrees, centre (10, 20) and translation (100, 100) give (80, 60).
  // Without a centre the translation is not touched.
  if (centre) {
    const long double tx = translation[0] - (m0 * centre[0] + m2 * centre[1]);
    const long double ty = translation[1] - (m1 * centre[0] + m3 * centre[1]);
    translation[0] = static_cast<int32_t>(llrintl(tx));
    translation[1] = static_cast<int32_t>(llrintl(ty));
  }
  return 0;
}

float* zglSinCos(float* out, float angle) {
  if (HasSse()) return SinCosSse(out, angle);
  const long double x = angle;
  out[0] = static_cast<float>(cosl(x));
  out[1] = static_cast<float>(sinl(x));
  return out;
}

int32_t zglAffineFromTriangles(float* matrix, float* translation, const float* t, const float* s) {
  if (HasSse()) {
    // Cramer's rule on the edges leaving vertex 0; det is twice the signed source area. Source
    // (0,0) (1,0) (0,1) with target (5,5) (7,5) (5,8) gives matrix (2, 0, 0, 3) and translation
    // (5, 5).
    const float a = s[2] - s[0], b = s[5] - s[1], c = s[3] - s[1], d = s[4] - s[0];
    const float det = a * b - c * d;
    if (std::fabs(det) < 1.0f / 65536) return 1;
    const float g = t[4] - t[0], h = t[5] - t[1], l = t[2] - t[0], m = t[3] - t[1];
    const __m128 numerators = _mm_sub_ps(_mm_mul_ps(_mm_setr_ps(l, b, g, h), _mm_setr_ps(b, m, a, a)),
                                         _mm_mul_ps(_mm_setr_ps(g, c, l, m), _mm_setr_ps(c, h, d, d)));
    alignas(16) float r[4];
    _mm_store_ps(r, _mm_div_ps(numerators, _mm_set1_ps(det)));
    for (int i = 0; i < 4; ++i) matrix[i] = r[i];
    // Makes source vertex 0 land on target vertex 0. Both triangles are read again after matrix is
    // written, so matrix must not overlap them.
    translation[0] = t[0] - (r[0] * s[0] + r[2] * s[1]);
    translation[1] = t[1] - (r[1] * s[0] + r[3] * s[1]);
    return 0;
  }
  using L = long double;
  const L a = L{s[2]} - s[0], b = L{s[5]} - s[1], c = L{s[3]} - s[1], d = L{s[4]} - s[0];
  const L det = a * b - c * d;
  if (fabsl(det) < 1.0L / 65536) return 1;
  const L g = L{t[4]} - t[0], h = L{t[5]} - t[1], l = L{t[2]} - t[0], m = L{t[3]} - t[1];
  const L m0 = (l * b - g * c) / det, m1 = (b * m - c * h) / det;
  const L m2 = (g * a - l * d) / det, m3 = (h * a - m * d) / det;
  matrix[0] = static_cast<float>(m0);
  matrix[1] = static_cast<float>(m1);
  matrix[2] = static_cast<float>(m2);
  matrix[3] = static_cast<float>(m3);
  translation[0] = static_cast<float>(t[0] - (m0 * s[0] + m2 * s[1]));
  translation[1] = static_cast<float>(t[1] - (m1 * s[0] + m3 * s[1]));
  return 0;
}

int32_t zglTransformPoints(const float* m, const float* t, float* out, const float* in, int32_t count) {
  int32_t i = 0;
  if (HasSse()) {
    const __m128 cx = _mm_setr_ps(m[0], m[1], m[0], m[1]), cy = _mm_setr_ps(m[2], m[3], m[2], m[3]);
    const __m128 tt = _mm_setr_ps(t[0], t[1], t[0], t[1]);
    for (; i + 2 <= count; i += 2) {
      // The shuffles give (x0, x0, x1, x1) and (y0, y0, y1, y1), so one step yields two points.
      // Loading comes before storing, so out may be the same array as in.
      const __m128 p = _mm_loadu_ps(in + 2 * i);
      const __m128 xs = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 ys = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1));
      _mm_storeu_ps(out + 2 * i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, cx), _mm_mul_ps(ys, cy)), tt));
    }
    for (; i < count; ++i) {
      const float x = in[2 * i], y = in[2 * i + 1];
      out[2 * i] = m[0] * x + m[2] * y + t[0];
      out[2 * i + 1] = m[1] * x + m[3] * y + t[1];
    }
    return 0;
  }
  for (; i < count; ++i) {
    const long double x = in[2 * i], y = in[2 * i + 1];
    out[2 * i] = static_cast<float>(m[0] * x + m[2] * y + t[0]);
    out[2 * i + 1] = static_cast<float>(m[1] * x + m[3] * y + t[1]);
  }
  return 0;
}
