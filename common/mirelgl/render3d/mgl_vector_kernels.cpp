/*
 * Adds weighted arrays of floats, vectors and packed colours into a destination, transforms
 * vectors by bone matrices and finds bounds. Vector kernels with a weight per element pass a small
 * function to AddScaledVectors2 or AddScaledVectors4, which gives the weight or skips the element.
 * Colour kernels first turn the float weight into an integer with mglColorBlendFactor, then blend
 * in BlendColor or BlendColorsSse. The matrix kernels share TransformSse and TransformPlain, and
 * the bounds compare floats through integer keys. No state is kept between calls, and the adding
 * kernels build on whatever the destination holds, so the caller must set its starting values
 * first.
 */
#include "common/mirelgl/render3d/mgl_vector_kernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>

#include "system/s_system.h"

namespace MirelGL {

namespace {

bool UseSse() { return (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE) != 0; }

// Keeps bytes 0 and 2 of a word; bytes 1 and 3 are shifted down by 8 before masking. The emptied
// byte above each channel is the room that products and sums grow into.
constexpr uint32_t kPairMask = 0x00FF00FF;

// Two channels per word: the lanes at bits 0-15 and 16-31 each hold one
// channel sum of up to 510; bit 8 of a lane marks a sum above 255.
uint32_t SaturatePairs(uint32_t sum) {
  // Each marked lane yields a 1 at its lowest bit, and times 0xFF that fills just its own eight
  // bits. A sum of 300 (0x12C) has bit 8 set, so the OR gives 0x1FF and the mask leaves 255; a sum
  // of 200 passes unchanged.
  const uint32_t over = (sum & 0x01000100u) >> 8;
  return (sum | over * 0xFFu) & kPairMask;
}

// k must not exceed 256: then the largest product, 255 x 256 = 65280, still fits its 16-bit lane
// and cannot spill into the neighbouring channel. With s = 200, k = 128 and d = 180 a channel gets
// 200 x 128 >> 8 = 100, sums to 280 and is held at 255.
uint32_t BlendColor(uint32_t d, uint32_t s, uint32_t k) {
  const uint32_t lo = (((s & kPairMask) * k) >> 8) & kPairMask;
  const uint32_t hi = ((((s >> 8) & kPairMask) * k) >> 8) & kPairMask;
  return SaturatePairs(lo + (d & kPairMask)) | (SaturatePairs(hi + ((d >> 8) & kPairMask)) << 8);
}

// Four packed colours at once with the same arithmetic in 16-bit lanes:
// a channel times k (at most 255 x 256) fits a lane, the sum with the
// destination channel at most 510.
__m128i BlendColorsSse(__m128i d, __m128i s, __m128i k) {
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kPairMask));
  const __m128i limit = _mm_set1_epi16(255);
  const __m128i sLo = _mm_and_si128(s, mask);
  const __m128i sHi = _mm_and_si128(_mm_srli_epi32(s, 8), mask);
  const __m128i dLo = _mm_and_si128(d, mask);
  const __m128i dHi = _mm_and_si128(_mm_srli_epi32(d, 8), mask);
  // The shift has to be the logical one: products from 32768 up have the top bit set and would
  // turn negative under an arithmetic shift. After it the sums are at most 510, so the signed
  // minimum is enough to saturate.
  const __m128i lo = _mm_min_epi16(_mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sLo, k), 8), dLo), limit);
  const __m128i hi = _mm_min_epi16(_mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sHi, k), 8), dHi), limit);
  return _mm_or_si128(lo, _mm_slli_epi16(hi, 8));
}

// count is 64-bit: a run of colour pairs holds twice as many words as the
// caller's 32-bit count.
void BlendColorRun(uint32_t* dst, const uint32_t* src, uint32_t k, size_t count) {
  size_t i = 0;
  if (UseSse()) {
    const __m128i kv = _mm_set1_epi16(static_cast<int16_t>(k));
    // Written as count - i because i never passes count, so the unsigned difference cannot wrap,
    // whereas i + 4 could near the top of the range.
    for (; count - i >= 4; i += 4) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), BlendColorsSse(d, s, kv));
    }
  }
  // Finishes the one to three words left by the blocks of four, or does the whole run without SSE.
  for (; i < count; ++i) dst[i] = BlendColor(dst[i], src[i], k);
}

// One colour pair with its own weight.
void BlendPair(S3DColor& d, const S3DColor& s, uint32_t k, bool sse) {
  if (sse) {
    // Loads and stores just the 8 bytes of one pair, so the following pair is neither read nor
    // written; the upper half of the register is zero and is dropped.
    const __m128i dv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&d));
    const __m128i sv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&d), BlendColorsSse(dv, sv, _mm_set1_epi16(static_cast<int16_t>(k))));
    return;
  }
  d.rgbMul = BlendColor(d.rgbMul, s.rgbMul, k);
  d.rgbAdd = BlendColor(d.rgbAdd, s.rgbAdd, k);
}

// Order key of a float's bits: signed integer order matches float order,
// with -0 below +0. The mapping is its own inverse.
int32_t FloatKey(float f) {
  // For a negative float all bits but the sign are flipped, because a larger magnitude must give a
  // smaller integer. -2.0 (0xC0000000) becomes 0xBFFFFFFF and -1.0 (0xBF800000) becomes
  // 0xC07FFFFF, which is greater; -0 becomes -1, just below the 0 of +0. The sign bit survives,
  // which is why applying the mapping twice restores the input.
  int32_t b;
  __builtin_memcpy(&b, &f, 4);
  return b ^ ((b >> 31) & 0x7FFFFFFF);
}

float KeyFloat(int32_t key) {
  const int32_t b = key ^ ((key >> 31) & 0x7FFFFFFF);
  float f;
  __builtin_memcpy(&f, &b, 4);
  return f;
}

// FloatKey on four lanes; the arithmetic shift spreads each sign bit over its lane, so only
// negative lanes are flipped.
__m128i FloatKeys(__m128i b) { return _mm_xor_si128(b, _mm_and_si128(_mm_srai_epi32(b, 31), _mm_set1_epi32(0x7FFFFFFF))); }

// The matrix as columns {m0j, m1j, m2j, m[2][3]}.
void TransposeColumns(const S3DFloatMatrix& a, __m128 columns[3]) {
  for (int j = 0; j < 3; ++j) columns[j] = _mm_setr_ps(a.m[0][j], a.m[1][j], a.m[2][j], a.m[2][3]);
}

// Each coordinate is spread over a register and multiplied by its column. The additions run in the
// order x, y, z, offset, as in TransformPlain; another order could round differently and make the
// two forms disagree. The source's w plays no part.
__m128 TransformSse(const __m128 columns[3], __m128 offset, const S4DFloatVector& v) {
  const __m128 p = _mm_loadu_ps(&v.x);
  const __m128 x = _mm_shuffle_ps(p, p, 0x00);
  const __m128 y = _mm_shuffle_ps(p, p, 0x55);
  const __m128 z = _mm_shuffle_ps(p, p, 0xAA);
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(columns[0], x), _mm_mul_ps(columns[1], y)), _mm_mul_ps(columns[2], z)),
      offset);
}

S3DFloatVector TransformPlain(const S3DFloatMatrix& a, const S4DFloatVector& v, const S3DFloatVector& offset) {
  return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z + offset.x,
          a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z + offset.y,
          a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z + offset.z};
}

// weightOf(i, &k) either sets k and returns true, or returns false to leave dst[i] exactly as it
// is; k is not set in that case and must not be used.
template <typename Weight>
void AddScaledVectors2(S2DFloatVector* dst, const S2DFloatVector* src, uint32_t n, Weight weightOf) {
  const bool sse = UseSse();
  for (uint32_t i = 0; i < n; ++i) {
    float k;
    if (!weightOf(i, &k)) continue;
    if (sse) {
      // Only the low two lanes are loaded and stored, so a vector at the end of the array is
      // handled without touching memory behind it.
      __m128 d = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(dst + i));
      const __m128 s = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(src + i));
      d = _mm_add_ps(d, _mm_mul_ps(s, _mm_set1_ps(k)));
      _mm_storel_pi(reinterpret_cast<__m64*>(dst + i), d);
    } else {
      dst[i].x += k * src[i].x;
      dst[i].y += k * src[i].y;
    }
  }
}

// All four lanes are scaled and added, w included, unlike the plain matrix kernels below, which
// write x, y and z.
template <typename Weight>
void AddScaledVectors4(S4DFloatVector* dst, const S4DFloatVector* src, uint32_t n, Weight weightOf) {
  const bool sse = UseSse();
  for (uint32_t i = 0; i < n; ++i) {
    float k;
    if (!weightOf(i, &k)) continue;
    if (sse) {
      const __m128 d = _mm_loadu_ps(&dst[i].x);
      _mm_storeu_ps(&dst[i].x, _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(&src[i].x), _mm_set1_ps(k))));
    } else {
      dst[i].x += k * src[i].x;
      dst[i].y += k * src[i].y;
      dst[i].z += k * src[i].z;
      dst[i].w += k * src[i].w;
    }
  }
}

}  // namespace

int32_t mglColorBlendFactor(float w) {
  const float t = w * 256.0f;
  if (!(t >= 0.0f)) return 0;  // negative or NaN
  // Besides the rounding, this catches very large and infinite values before the conversion to an
  // integer, which could not represent them.
  if (t >= 255.5f) return 256;  // rounds to 256 or lies above
  // Ties go to the even number in the default rounding mode: w = 0.5 gives 128, while w = 1/512
  // gives t = 0.5 and so 0, a blend that changes nothing.
  return static_cast<int32_t>(std::nearbyint(t));
}

void mglAddWeightedFloats(float* dst, const float* src, float w, uint32_t n) {
  uint32_t i = 0;
  if (UseSse()) {
    const __m128 wv = _mm_set1_ps(w);
    // With n = 7 one block of four is done here and three floats are left for the plain loop.
    for (; n - i >= 4; i += 4)
      _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_mul_ps(_mm_loadu_ps(src + i), wv)));
  }
  for (; i < n; ++i) dst[i] += w * src[i];
}

void mglAddWeightedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, float w, uint32_t n) {
  uint32_t i = 0;
  if (UseSse()) {
    const __m128 wv = _mm_set1_ps(w);
    // One register holds two neighbouring vectors, which relies on S2DFloatVector being two floats
    // without padding; an odd last vector goes to the loop below.
    for (; n - i >= 2; i += 2) {
      float* d = &dst[i].x;
      _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), _mm_mul_ps(_mm_loadu_ps(&src[i].x), wv)));
    }
  }
  for (; i < n; ++i) {
    dst[i].x += w * src[i].x;
    dst[i].y += w * src[i].y;
  }
}

void mglAddWeightedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, float w, uint32_t n) {
  // The weight is the same for every element and none is skipped, even when w is 0.
  AddScaledVectors4(dst, src, n, [w](uint32_t, float* k) {
    *k = w;
    return true;
  });
}

void mglAddMaskedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, float w, const float* m, uint32_t n) {
  AddScaledVectors2(dst, src, n, [w, m](uint32_t i, float* k) {
    // Skipping is more than a saving: 0 times an infinite or NaN source would put NaN into dst.
    // Only the mask is tested, so a w of 0 still goes through the addition.
    if (m[i] == 0.0f) return false;
    *k = m[i] * w;
    return true;
  });
}

void mglAddMaskedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, float w, const float* m, uint32_t n) {
  AddScaledVectors4(dst, src, n, [w, m](uint32_t i, float* k) {
    if (m[i] == 0.0f) return false;
    *k = m[i] * w;
    return true;
  });
}

void mglAddInverseMaskedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, const float* m, uint32_t n) {
  AddScaledVectors2(dst, src, n, [m](uint32_t i, float* k) {
    // A mask of 1 leaves no share for src. A mask of 0.25 adds 0.75 of it, and a mask above 1
    // gives a negative weight, which subtracts.
    if (m[i] == 1.0f) return false;
    *k = 1.0f - m[i];
    return true;
  });
}

void mglAddInverseMaskedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, const float* m, uint32_t n) {
  AddScaledVectors4(dst, src, n, [m](uint32_t i, float* k) {
    if (m[i] == 1.0f) return false;
    *k = 1.0f - m[i];
    return true;
  });
}

void mglAddWeightedColors(uint32_t* dst, const uint32_t* src, float w, uint32_t n) {
  BlendColorRun(dst, src, static_cast<uint32_t>(mglColorBlendFactor(w)), n);
}

void mglAddWeightedColorPairs(S3DColor* dst, const S3DColor* src, float w, uint32_t n) {
  // A pair is two packed colours with nothing between them.
  static_assert(sizeof(S3DColor) == 8, "colour pairs are two packed words");
  BlendColorRun(reinterpret_cast<uint32_t*>(dst), reinterpret_cast<const uint32_t*>(src), static_cast<uint32_t>(mglColorBlendFactor(w)), size_t(n) * 2);
}

void mglAddMaskedColorPairs(S3DColor* dst, const S3DColor* src, float w, const float* m, uint32_t n) {
  const bool sse = UseSse();
  for (uint32_t i = 0; i < n; ++i) {
    if (m[i] == 0.0f) continue;
    // The product is rounded to a blend weight for each pair: m = 0.5 and w = 0.5 give k = 64, so
    // a source channel of 200 adds 50. Products above 1 are held at 256.
    BlendPair(dst[i], src[i], static_cast<uint32_t>(mglColorBlendFactor(m[i] * w)), sse);
  }
}

void mglAddInverseMaskedColorPairs(S3DColor* dst, const S3DColor* src, const float* m, uint32_t n) {
  const bool sse = UseSse();
  for (uint32_t i = 0; i < n; ++i) {
    if (m[i] == 1.0f) continue;
    // A mask above 1 gives a negative weight and thus k = 0, so the colours stay as they are,
    // whereas the inverse-masked vector kernels subtract.
    BlendPair(dst[i], src[i], static_cast<uint32_t>(mglColorBlendFactor(1.0f - m[i])), sse);
  }
}

void S3DFloatMatrix::TransformVectors(S4DFloatVector* dst, const S4DFloatVector* src, uint32_t n,
                                      const S3DFloatVector& offset) const {
  if (UseSse()) {
    __m128 columns[3];
    // The columns depend only on the matrix, so they are built once for the whole batch.
    TransposeColumns(*this, columns);
    const __m128 o = _mm_setr_ps(offset.x, offset.y, offset.z, 0.0f);
    for (uint32_t i = 0; i < n; ++i) _mm_storeu_ps(&dst[i].x, TransformSse(columns, o, src[i]));
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const S3DFloatVector t = TransformPlain(*this, src[i], offset);
    dst[i].x = t.x;
    dst[i].y = t.y;
    dst[i].z = t.z;
  }
}

void S3DFloatMatrix::AddTransformedVectors(S4DFloatVector* dst, const S4DFloatVector* src, const float* weights,
                                           uint32_t n, const S3DFloatVector& offset) const {
  if (UseSse()) {
    __m128 columns[3];
    TransposeColumns(*this, columns);
    const __m128 o = _mm_setr_ps(offset.x, offset.y, offset.z, 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
      if (weights[i] == 0.0f) continue;
      // The weight scales the transformed vector with its offset already added, so bone
      // translations are blended in the same proportion as rotations.
      const __m128 t = _mm_mul_ps(TransformSse(columns, o, src[i]), _mm_set1_ps(weights[i]));
      _mm_storeu_ps(&dst[i].x, _mm_add_ps(_mm_loadu_ps(&dst[i].x), t));
    }
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const float k = weights[i];
    if (k == 0.0f) continue;
    const S3DFloatVector t = TransformPlain(*this, src[i], offset);
    dst[i].x += t.x * k;
    dst[i].y += t.y * k;
    dst[i].z += t.z * k;
  }
}

void mglAddSkinnedVectors(S4DFloatVector* dst, const S3DFloatMatrix* bones, const S3DFloatVector* offsets,
                          const S4DFloatVector* src, const uint32_t* boneIndex, const float* m, uint32_t n) {
  const S3DFloatVector none;
  for (uint32_t i = 0; i < n; ++i) {
    const float k = m[i];
    if (k == 0.0f) continue;
    // The index is read only after the mask test, so the index of an element with mask 0 is never
    // used. Because the result is added, further calls with other indices and masks accumulate
    // several bone influences in the same dst.
    const uint32_t b = boneIndex[i];
    const S3DFloatVector t = TransformPlain(bones[b], src[i], offsets ? offsets[b] : none);
    dst[i].x += k * t.x;
    dst[i].y += k * t.y;
    dst[i].z += k * t.z;
  }
}

void mglAddBoneVectors(S4DFloatVector* dst, const S3DFloatMatrix& bone, const S3DFloatVector* offset,
                       const S4DFloatVector* src, const float* m, uint32_t n) {
  // A null offset means no translation; it is resolved once here, since the bone is the same for
  // all elements.
  const S3DFloatVector add = offset ? *offset : S3DFloatVector{};
  for (uint32_t i = 0; i < n; ++i) {
    const float k = m[i];
    if (k == 0.0f) continue;
    const S3DFloatVector t = TransformPlain(bone, src[i], add);
    dst[i].x += k * t.x;
    dst[i].y += k * t.y;
    dst[i].z += k * t.z;
  }
}

void mglCalcVectorBounds(S4DFloatVector* min, S4DFloatVector* max, const S4DFloatVector* vectors, uint32_t n) {
  // Must come first, since both forms below take their starting bounds from vectors[0].
  if (n == 0) {
    *min = S4DFloatVector();
    *max = S4DFloatVector();
    return;
  }
  if (UseSse()) {
    __m128i lo = FloatKeys(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vectors)));
    __m128i hi = lo;
    for (uint32_t i = 1; i < n; ++i) {
      const __m128i key = FloatKeys(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vectors + i)));
      // SSE2 has no minimum for signed 32-bit lanes, so the comparison yields a mask of all ones
      // or zeros per lane and the and/andnot/or picks key or the old bound.
      const __m128i below = _mm_cmpgt_epi32(lo, key);
      lo = _mm_or_si128(_mm_and_si128(below, key), _mm_andnot_si128(below, lo));
      const __m128i above = _mm_cmpgt_epi32(key, hi);
      hi = _mm_or_si128(_mm_and_si128(above, key), _mm_andnot_si128(above, hi));
    }
    // The key mapping is its own inverse.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(min), FloatKeys(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(max), FloatKeys(hi));
    return;
  }
  int32_t lo[4], hi[4];
  const float* first = &vectors[0].x;
  // Starting from the first element rather than from extreme constants keeps the result among the
  // input values, whatever they are.
  for (int j = 0; j < 4; ++j) lo[j] = hi[j] = FloatKey(first[j]);
  for (uint32_t i = 1; i < n; ++i) {
    const float* v = &vectors[i].x;
    for (int j = 0; j < 4; ++j) {
      const int32_t key = FloatKey(v[j]);
      if (key < lo[j]) lo[j] = key;
      if (key > hi[j]) hi[j] = key;
    }
  }
  *min = {KeyFloat(lo[0]), KeyFloat(lo[1]), KeyFloat(lo[2]), KeyFloat(lo[3])};
  *max = {KeyFloat(hi[0]), KeyFloat(hi[1]), KeyFloat(hi[2]), KeyFloat(hi[3])};
}

}  // namespace MirelGL
