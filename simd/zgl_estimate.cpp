/*
 * Computes both estimates with ordinary IEEE division and square root, then cuts the result down
 * to 12 fraction bits. Each input passes through a denormal flush, the arithmetic, a second flush
 * and the mask, in that order. The scalar and four-lane forms must keep the same steps, since
 * their results have to agree bit for bit.
 */
#include "simd/zgl_estimate.h"

#include <cstring>

namespace {

// For example 1/3 is 0x3eaaaaab and becomes 0x3eaaa800. Infinities pass unchanged, and a quiet NaN
// keeps its quiet bit.
constexpr uint32_t kKeepMask = 0xfffff800u;  // clears the low 11 significand bits
constexpr uint32_t kExponent = 0x7f800000u;
constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kDefaultNaN = 0xffc00000u;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float Float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// A denormal becomes a zero of its sign.
uint32_t FlushDenormal(uint32_t u) { return (u & kExponent) == 0 ? (u & kSign) : u; }

}  // namespace

float zglRcpEstimate(float x) {
  const float in = Float(FlushDenormal(Bits(x)));
  // The result can be denormal although the input is normal: 2^127 gives 2^-127, which becomes
  // zero.
  const uint32_t r = FlushDenormal(Bits(1.0f / in));
  return Float(r & kKeepMask);
}

float zglRsqrtEstimate(float x) {
  const uint32_t u = FlushDenormal(Bits(x));
  // Negative zero must get past this test, as its result is negative infinity.
  if ((u & kSign) && (u & ~kSign)) {
    // Negative and non-zero: the default NaN, unless the input is a NaN.
    if ((u & ~kSign) <= kExponent) return Float(kDefaultNaN);
  }
  const float in = Float(u);
  const uint32_t r = FlushDenormal(Bits(1.0f / __builtin_sqrtf(in)));
  return Float(r & kKeepMask);
}

namespace {

__m128i FlushDenormalPs(__m128i u) {
  const __m128i exp = _mm_and_si128(u, _mm_set1_epi32(static_cast<int>(kExponent)));
  const __m128i isDen = _mm_cmpeq_epi32(exp, _mm_setzero_si128());
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32(static_cast<int>(kSign)));
  // SSE2 has no blend instruction, so the masks choose per lane: the bare sign where the exponent
  // is zero, else the input.
  return _mm_or_si128(_mm_and_si128(isDen, sign), _mm_andnot_si128(isDen, u));
}

}  // namespace

__m128 zglRcpEstimatePs(__m128 x) {
  const __m128 in = _mm_castsi128_ps(FlushDenormalPs(_mm_castps_si128(x)));
  const __m128i r = FlushDenormalPs(_mm_castps_si128(_mm_div_ps(_mm_set1_ps(1.0f), in)));
  return _mm_castsi128_ps(_mm_and_si128(r, _mm_set1_epi32(static_cast<int>(kKeepMask))));
}

__m128 zglRsqrtEstimatePs(__m128 x) {
  const __m128i u = FlushDenormalPs(_mm_castps_si128(x));
  const __m128 in = _mm_castsi128_ps(u);
  __m128i r = FlushDenormalPs(_mm_castps_si128(_mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(in))));
  r = _mm_and_si128(r, _mm_set1_epi32(static_cast<int>(kKeepMask)));
  // Negative non-zero, non-NaN inputs give the default NaN.
  const __m128i mag = _mm_andnot_si128(_mm_set1_epi32(static_cast<int>(kSign)), u);
  const __m128i negative = _mm_cmplt_epi32(u, _mm_setzero_si128());
  const __m128i nonZero = _mm_cmpgt_epi32(mag, _mm_setzero_si128());
  // The magnitude has no sign bit, so a signed compare is valid; adding 1 lets negative infinity
  // count as bad.
  const __m128i notNaN = _mm_cmplt_epi32(mag, _mm_set1_epi32(static_cast<int>(kExponent + 1)));
  const __m128i bad = _mm_and_si128(_mm_and_si128(negative, nonZero), notNaN);
  r = _mm_or_si128(_mm_and_si128(bad, _mm_set1_epi32(static_cast<int>(kDefaultNaN))), _mm_andnot_si128(bad, r));
  return _mm_castsi128_ps(r);
}
