// Forward 8 x 8 DCT in SSE lanes; the contract is in kolmo_forward_transform.h.
//
// With lanes holding four lines, eight vectors x0..x7 hold the lines'
// samples 0..7. The 8-point transform: w[i] = x[i] + x[7 - i] and w[4 + i]
// = (x[i] - x[7 - i]) t8[i]; the even outputs y0, y2, y4, y6 are the
// 4-point transform of w0..w3, the odd ones that of w4..w7 corrected by
// o0 = 2 o0, ok = 2 ok - o(k-1). The 4-point transform of the plain order:
// a = w0 + w3, b = w1 + w2, c = w1 - w2, d = w0 - w3; y0 = (a + b) / 2,
// y1 = d t4[0] + c t4[1], y2 = (a - b) cos(pi/4), y3 = 2 cos(pi/4)
// (d t4[0] - c t4[1]) - y1; of the SSE order: yj = ((w0 m0j + w1 m1j) +
// w2 m2j) + w3 m3j with the 4 x 4 inverse matrix.
#include "simd/kolmo_forward_transform.h"

#include <xmmintrin.h>

#include "zsl/qln_cosine_tables.h"

namespace {

struct Constants {
  __m128 t8[4];
  __m128 t4[2];
  __m128 cosQuarter;
  __m128 twoCosQuarter;
  __m128 half;
  __m128 two;
  __m128 m[4][4];
};

Constants Load() {
  Constants k;
  for (int i = 0; i < 4; ++i) k.t8[i] = _mm_set1_ps(zslCosineTables[2][i]);
  for (int i = 0; i < 2; ++i) k.t4[i] = _mm_set1_ps(zslCosineTables[1][i]);
  k.cosQuarter = _mm_set1_ps(float(zslCosPiQuarter));
  k.twoCosQuarter = _mm_set1_ps(float(zslTwoCosPiQuarter));
  k.half = _mm_set1_ps(0.5f);
  k.two = _mm_set1_ps(2.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) k.m[i][j] = _mm_set1_ps(zslDCT4InverseMatrix[i][j]);
  return k;
}

template <bool SseOrder>
inline void Transform4(const Constants& k, const __m128* w, __m128* y) {
  if constexpr (SseOrder) {
    for (int j = 0; j < 4; ++j) {
      __m128 r = _mm_mul_ps(w[0], k.m[0][j]);
      for (int i = 1; i < 4; ++i) r = _mm_add_ps(r, _mm_mul_ps(w[i], k.m[i][j]));
      y[j] = r;
    }
  } else {
    const __m128 a = _mm_add_ps(w[0], w[3]);
    const __m128 b = _mm_add_ps(w[1], w[2]);
    const __m128 c = _mm_sub_ps(w[1], w[2]);
    const __m128 d = _mm_sub_ps(w[0], w[3]);
    const __m128 y1 = _mm_add_ps(_mm_mul_ps(d, k.t4[0]), _mm_mul_ps(c, k.t4[1]));
    y[0] = _mm_mul_ps(_mm_add_ps(a, b), k.half);
    y[1] = y1;
    y[2] = _mm_mul_ps(_mm_sub_ps(a, b), k.cosQuarter);
    y[3] = _mm_sub_ps(_mm_mul_ps(k.twoCosQuarter, _mm_sub_ps(_mm_mul_ps(d, k.t4[0]), _mm_mul_ps(c, k.t4[1]))), y1);
  }
}

template <bool SseOrder>
inline void Transform8(const Constants& k, const __m128* x, __m128* y) {
  __m128 w[8];
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_add_ps(x[i], x[7 - i]);
    w[4 + i] = _mm_mul_ps(_mm_sub_ps(x[i], x[7 - i]), k.t8[i]);
  }
  __m128 even[4];
  __m128 odd[4];
  Transform4<SseOrder>(k, w, even);
  Transform4<SseOrder>(k, w + 4, odd);
  odd[0] = _mm_mul_ps(k.two, odd[0]);
  for (int i = 1; i < 4; ++i) odd[i] = _mm_sub_ps(_mm_mul_ps(k.two, odd[i]), odd[i - 1]);
  for (int i = 0; i < 4; ++i) {
    y[2 * i] = even[i];
    y[2 * i + 1] = odd[i];
  }
}

// Transforms the eight lines of `in` and stores output k of line r at
// out[8 k + r], times scale when Scaled.
template <bool SseOrder, bool Scaled>
inline void Pass(const Constants& k, const float* in, float* out, __m128 scale) {
  for (int lines = 0; lines < 8; lines += 4) {
    __m128 x[8];
    for (int column = 0; column < 8; column += 4) {
      __m128 r0 = _mm_loadu_ps(in + 8 * (lines + 0) + column);
      __m128 r1 = _mm_loadu_ps(in + 8 * (lines + 1) + column);
      __m128 r2 = _mm_loadu_ps(in + 8 * (lines + 2) + column);
      __m128 r3 = _mm_loadu_ps(in + 8 * (lines + 3) + column);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      x[column + 0] = r0;
      x[column + 1] = r1;
      x[column + 2] = r2;
      x[column + 3] = r3;
    }
    __m128 y[8];
    Transform8<SseOrder>(k, x, y);
    for (int i = 0; i < 8; ++i) _mm_storeu_ps(out + 8 * i + lines, Scaled ? _mm_mul_ps(y[i], scale) : y[i]);
  }
}

template <bool SseOrder>
void Blocks(float* blocks, uint32_t count, float scale) {
  const Constants k = Load();
  const __m128 s = _mm_set1_ps(scale);
  alignas(16) float work[64];
  for (uint32_t b = 0; b < count; ++b) {
    float* block = blocks + 64 * size_t{b};
    Pass<SseOrder, false>(k, block, work, s);
    Pass<SseOrder, true>(k, work, block, s);
  }
}

}  // namespace

void kolmoForwardDCT8x8Blocks(float* blocks, uint32_t count, float scale, bool sseOrder) {
  if (sseOrder) {
    Blocks<true>(blocks, count, scale);
  } else {
    Blocks<false>(blocks, count, scale);
  }
}
