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

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "zsl/qln_cosine_tables.h"

namespace {

// Float kernels that prepare 8 x 8 blocks: colour conversion, byte widening, pixel splitting,
// halving, the forward DCT, scaling and rounding to signed bytes, and interleaving of the finished
// blocks. The public functions do not call one another and keep no state beyond cached processor
// checks and constant byte masks, so the caller decides the order. Most have a scalar and a vector
// form that group their float operations alike. Where a count need not fill the lanes, the vector
// loop takes whole groups and a scalar loop the rest. The DCT uses SSE throughout, and its flag
// picks the order of arithmetic instead.
struct Constants {
  // t8 and two serve both orders of arithmetic; t4, the two cosines and half are read in the plain
  // order alone, m in the SSE order alone.
  __m128 t8[4];
  __m128 t4[2];
  __m128 cosQuarter;
  __m128 twoCosQuarter;
  __m128 half;
  __m128 two;
  __m128 m[4][4];
};

// Copies each table entry into all four lanes, so that one multiplication acts on four lines at
// once. Blocks calls this once for a whole run of blocks.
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

// Float sums round at each addition, so the grouping in either branch decides the last bits of the
// result; regrouping terms would change the output. In the plain order w = 1, 1, 1, 1 gives a = b
// = 2 and c = d = 0, hence y = 2, 0, 0, 0.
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

// All of x is folded into w before y is written. In the plain order eight samples of 1 fold to
// w0..w3 = 2 and w4..w7 = 0, so y0 = 4 and the other outputs are 0.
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
  // Each step subtracts the already corrected predecessor, so odd[0] must be doubled first and the
  // loop must run upward.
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
  // Each turn takes four lines and writes one half of all eight output rows. The first turn
  // therefore overwrites places the second still has to read if in and out are the same array;
  // Blocks passes a separate work array for this reason.
  for (int lines = 0; lines < 8; lines += 4) {
    __m128 x[8];
    for (int column = 0; column < 8; column += 4) {
      __m128 r0 = _mm_loadu_ps(in + 8 * (lines + 0) + column);
      __m128 r1 = _mm_loadu_ps(in + 8 * (lines + 1) + column);
      __m128 r2 = _mm_loadu_ps(in + 8 * (lines + 2) + column);
      __m128 r3 = _mm_loadu_ps(in + 8 * (lines + 3) + column);
      // After the transpose x[n] holds sample n of the four lines, one line per lane, which is the
      // form Transform8 needs.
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

// Works in place, with work holding the result between the passes. Each pass stores its result
// transposed, so the second one both transforms the other direction and restores the orientation.
// Only the second applies scale, which therefore counts once: in the plain order a block of ones
// ends as 16 x scale at index 0 and 0 elsewhere.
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

namespace {

// Adding and removing 1.5 x 2^23 leaves no fraction bits in a float of
// magnitude up to 2^22: the nearest integer, ties to even.
constexpr float kRoundingShift = 12582912.0f;

int8_t RoundToByte(float v) {
  const float limited = v < -256.0f ? -256.0f : (256.0f < v ? 256.0f : v);  // NaN passes as is
  // The two steps must stay separate: under compiler options that reassociate float arithmetic
  // they would cancel, and the cast below would truncate instead of round.
  const float rounded = (limited + kRoundingShift) - kRoundingShift;
  if (!(rounded >= -128.0f)) return -128;
  return rounded > 127.0f ? 127 : static_cast<int8_t>(rounded);
}

}  // namespace

// The passed-in largest is the starting maximum, so the result of one block can be handed to the
// next. A NaN product leaves the maximum as it was in both forms.
float kolmoLargestScaledCoefficient(const float* z, const float* m, float s, float largest, bool simd) {
  int k = 0;
  if (simd) {
    const __m128 scale = _mm_set1_ps(s);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 top = _mm_set1_ps(largest);
    for (; k < 64; k += 4) {
      const __m128 v = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(z + k), _mm_loadu_ps(m + k)), scale), magnitude);
      top = _mm_max_ps(v, top);  // a NaN in v keeps top
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, top);
    // Every lane started from the passed-in maximum, so it is already included whichever lane
    // wins. k is now 64 and the scalar loop below does not run.
    largest = lanes[0];
    for (int i = 1; i < 4; ++i) largest = largest < lanes[i] ? lanes[i] : largest;
  }
  for (; k < 64; ++k) {
    const float v = std::fabs(z[k] * m[k] * s);
    largest = largest < v ? v : largest;
  }
  return largest;
}

// scaled receives the products before limiting and rounding, out the rounded bytes. Both forms
// multiply z by m first and then by s, and treat ties, limits and NaN alike.
void kolmoQuantizeCoefficients(const float* z, const float* m, float s, float* scaled, int8_t* out, bool simd) {
  if (!simd) {
    for (int k = 0; k < 64; ++k) {
      scaled[k] = z[k] * m[k] * s;
      out[k] = RoundToByte(scaled[k]);
    }
    return;
  }
  const __m128 scale = _mm_set1_ps(s);
  const __m128 low = _mm_set1_ps(-256.0f), high = _mm_set1_ps(256.0f);
  const __m128 shift = _mm_set1_ps(kRoundingShift);
  const __m128 least = _mm_set1_ps(-128.0f), most = _mm_set1_ps(127.0f);
  for (int k = 0; k < 64; k += 16) {
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
      const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(z + k + 4 * i), _mm_loadu_ps(m + k + 4 * i)), scale);
      _mm_storeu_ps(scaled + k + 4 * i, v);
      // min(high, v) and max(low, .) keep a NaN, as the plain limits do;
      // max(., -128) then turns it into -128.
      const __m128 limited = _mm_max_ps(low, _mm_min_ps(high, v));
      const __m128 rounded = _mm_sub_ps(_mm_add_ps(limited, shift), shift);
      // The values are already whole and within -128..127, so the truncating conversion loses
      // nothing and the saturating packs below merely narrow them.
      words[i] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(rounded, least), most));
    }
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(words[0], words[1]), _mm_packs_epi32(words[2], words[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
}

namespace {

// The colour transform's weights, as kolmoConvertBGRToYUV writes them.
constexpr double kY[3] = {0.125, 0.58333333, 0.29166667};
// For equal b, g and r the weights cancel to 0, while those of kY add up to 1: a grey of 100 gives
// Y = 100 and U = 0, and V = 0 but for the rounding of the written digits. The g and r weights are
// stored positive; their signs are in the expressions that use them.
constexpr double kU[3] = {0.5, 0.33333333, 0.16666667};   // b - g - r
constexpr double kV[3] = {-0.083333333, 0.38888889, 0.47222222};  // b - g + r

// Converts in place from index from up to, not including, count. All three inputs are read before
// the first store, since x, y and z turn from b, g, r into Y, U, V. The sums are doubles and are
// rounded to float at the store.
void ConvertPlain(float* x, float* y, float* z, int32_t from, int32_t count) {
  for (int32_t i = from; i < count; ++i) {
    const double b = x[i];
    const double g = y[i];
    const double r = z[i];
    x[i] = static_cast<float>(kY[0] * b + kY[1] * g + kY[2] * r);
    y[i] = static_cast<float>(kU[0] * b - kU[1] * g - kU[2] * r);
    z[i] = static_cast<float>(kV[0] * b - kV[1] * g + kV[2] * r);
  }
}

// The attribute allows AVX instructions in this function alone, so it may run only after HasAvx
// has returned true. It returns the index where the scalar loop must continue: 8 for a count of
// 10. The terms are grouped as in ConvertPlain, so that a pixel's value does not hinge on which
// loop reached it.
__attribute__((target("avx"))) int32_t ConvertAVX(float* x, float* y, float* z, int32_t count) {
  const __m256d y0 = _mm256_set1_pd(kY[0]), y1 = _mm256_set1_pd(kY[1]), y2 = _mm256_set1_pd(kY[2]);
  const __m256d u0 = _mm256_set1_pd(kU[0]), u1 = _mm256_set1_pd(kU[1]), u2 = _mm256_set1_pd(kU[2]);
  const __m256d v0 = _mm256_set1_pd(kV[0]), v1 = _mm256_set1_pd(kV[1]), v2 = _mm256_set1_pd(kV[2]);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
    const __m256d g = _mm256_cvtps_pd(_mm_loadu_ps(y + i));
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(z + i));
    const __m256d l = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(y0, b), _mm256_mul_pd(y1, g)), _mm256_mul_pd(y2, r));
    const __m256d u = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(u0, b), _mm256_mul_pd(u1, g)), _mm256_mul_pd(u2, r));
    const __m256d v = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(v0, b), _mm256_mul_pd(v1, g)), _mm256_mul_pd(v2, r));
    _mm_storeu_ps(x + i, _mm256_cvtpd_ps(l));
    _mm_storeu_ps(y + i, _mm256_cvtpd_ps(u));
    _mm_storeu_ps(z + i, _mm256_cvtpd_ps(v));
  }
  return i;
}

int32_t ConvertSSE2(float* x, float* y, float* z, int32_t count) {
  const __m128d y0 = _mm_set1_pd(kY[0]), y1 = _mm_set1_pd(kY[1]), y2 = _mm_set1_pd(kY[2]);
  const __m128d u0 = _mm_set1_pd(kU[0]), u1 = _mm_set1_pd(kU[1]), u2 = _mm_set1_pd(kU[2]);
  const __m128d v0 = _mm_set1_pd(kV[0]), v1 = _mm_set1_pd(kV[1]), v2 = _mm_set1_pd(kV[2]);
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    // Loads exactly two floats as one 64-bit unit. A full 16-byte load would read past the arrays
    // when only two elements are left.
    const __m128d b = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + i))));
    const __m128d g = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(y + i))));
    const __m128d r = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + i))));
    const __m128d l = _mm_add_pd(_mm_add_pd(_mm_mul_pd(y0, b), _mm_mul_pd(y1, g)), _mm_mul_pd(y2, r));
    const __m128d u = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(u0, b), _mm_mul_pd(u1, g)), _mm_mul_pd(u2, r));
    const __m128d v = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(v0, b), _mm_mul_pd(v1, g)), _mm_mul_pd(v2, r));
    _mm_store_sd(reinterpret_cast<double*>(x + i), _mm_castps_pd(_mm_cvtpd_ps(l)));
    _mm_store_sd(reinterpret_cast<double*>(y + i), _mm_castps_pd(_mm_cvtpd_ps(u)));
    _mm_store_sd(reinterpret_cast<double*>(z + i), _mm_castps_pd(_mm_cvtpd_ps(v)));
  }
  return i;
}

// The processor is asked once, at the first call; later calls read the stored answer.
bool HasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

}  // namespace

// done stays 0 without simd, so ConvertPlain then covers the whole range; otherwise it finishes
// the 0 to 3 pixels left over. A count of 0 touches nothing.
void kolmoConvertBGRToYUVLanes(float* x, float* y, float* z, int32_t count, bool simd) {
  int32_t done = 0;
  if (simd) done = HasAvx() ? ConvertAVX(x, y, z, count) : ConvertSSE2(x, y, z, count);
  ConvertPlain(x, y, z, done, count);
}

void kolmoBytesToFloats(float* out, const uint8_t* in, int32_t count, bool signedBytes, bool simd) {
  int32_t i = 0;
  if (simd) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      // Bytes to 16 bits (signed: into the high byte, then shifted down),
      // then to 32 bits the same way.
      const __m128i lo = signedBytes ? _mm_srai_epi16(_mm_unpacklo_epi8(zero, v), 8) : _mm_unpacklo_epi8(v, zero);
      const __m128i hi = signedBytes ? _mm_srai_epi16(_mm_unpackhi_epi8(zero, v), 8) : _mm_unpackhi_epi8(v, zero);
      const __m128i w[2] = {lo, hi};
      for (int j = 0; j < 2; ++j) {
        // This sign extension suits unsigned input too, since those words are at most 255 and so
        // never negative. The byte 0xFE arrives here as 0xFFFE and gives -2 when signed, or as
        // 0x00FE and gives 254 when not.
        const __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(zero, w[j]), 16);
        const __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(zero, w[j]), 16);
        _mm_storeu_ps(out + i + 8 * j, _mm_cvtepi32_ps(a));
        _mm_storeu_ps(out + i + 8 * j + 4, _mm_cvtepi32_ps(b));
      }
    }
  }
  for (; i < count; ++i) out[i] = signedBytes ? float(int8_t(in[i])) : float(in[i]);
}

namespace {

bool HasSsse3() {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3;
}

// Byte-gather masks: entry i picks source byte mask[i] (0x80: zero).
struct SplitMasks {
  alignas(16) int8_t low[4][16];   // from bytes 0..15
  alignas(16) int8_t high[4][16];  // from the second load
  // Each of the 8 wanted bytes is found in exactly one of the two loads and the other mask yields
  // zero there, so an OR joins them. With 3 bytes a pixel and offset 8, channel 1 of pixel 5 is
  // byte 16, taken from place 8 of the second load. Channel 3 would then point into the next
  // pixel; the check planes <= bytesPerPixel keeps that row unused.
  SplitMasks(uint32_t bpp, uint32_t secondOffset) {
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t x = 0; x < 16; ++x) {
        low[c][x] = high[c][x] = int8_t(0x80);
        if (x >= 8) continue;
        const uint32_t at = x * bpp + c;
        if (at < 16) low[c][x] = int8_t(at);
        else high[c][x] = int8_t(at - secondOffset);
      }
  }
};

// Reads 24 bytes of line at 3 bytes a pixel and 32 at 4, just the eight pixels, and writes 8 bytes
// per plane, planeStride apart. It needs SSSE3, which kolmoSplitPixels8 checks first.
__attribute__((target("ssse3"))) void Split8(uint8_t* out, uint32_t planeStride, const uint8_t* line,
                                             uint32_t bpp, uint32_t planes) {
  // 3 bytes a pixel: loads of bytes 0..15 and 8..23; 4: 0..15 and 16..31.
  static const SplitMasks kMasks3(3, 8);
  static const SplitMasks kMasks4(4, 16);
  const SplitMasks& masks = bpp == 3 ? kMasks3 : kMasks4;
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  // At 3 bytes a pixel the second load starts at 8 rather than 16, so that it ends with the eighth
  // pixel at byte 23.
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + (bpp == 3 ? 8 : 16)));
  for (uint32_t c = 0; c < planes; ++c) {
    const __m128i a = _mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.low[c])));
    const __m128i b = _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.high[c])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c * planeStride), _mm_or_si128(a, b));
  }
}

}  // namespace

// On false nothing has been written and the caller has to split the pixels itself. With 4 bytes a
// pixel and planes = 3 the fourth byte is skipped.
bool kolmoSplitPixels8(uint8_t* out, uint32_t planeStride, const uint8_t* line, uint32_t bytesPerPixel,
                       uint32_t planes) {
  if (!HasSsse3() || (bytesPerPixel != 3 && bytesPerPixel != 4) || planes > bytesPerPixel || planes < 1) return false;
  Split8(out, planeStride, line, bytesPerPixel, planes);
  return true;
}

// Sums magnitudes over positions 1..27 into low and 28..63 into high; position 0 is in neither. At
// most four blocks are handled per call. Four floats are written to each output whatever count is,
// and block 0 is read even for a count of 0.
void kolmoZigzagMagnitudeSums(const float* blocks, uint32_t count, float* low, float* high) {
  // Lanes past count read block 0 again; their sums are dropped.
  const float* b[4];
  for (uint32_t i = 0; i < 4; ++i) b[i] = blocks + 64 * (i < count ? i : 0);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 s1 = _mm_setzero_ps();
  __m128 s2 = _mm_setzero_ps();
  for (int k = 1; k <= 27; ++k) s1 = _mm_add_ps(s1, _mm_and_ps(_mm_setr_ps(b[0][k], b[1][k], b[2][k], b[3][k]), magnitude));
  for (int k = 28; k < 64; ++k) s2 = _mm_add_ps(s2, _mm_and_ps(_mm_setr_ps(b[0][k], b[1][k], b[2][k], b[3][k]), magnitude));
  _mm_storeu_ps(low, s1);
  _mm_storeu_ps(high, s2);
}

namespace {

// Transposes 16 x 16 bytes: r[l] byte k becomes c[k] byte l.
void Transpose16(const __m128i* r, __m128i* c) {
  // Four rounds of interleaving units of 1, 2, 4 and 8 bytes. t[0] holds bytes 0..7 of rows 0 and
  // 1, u[0] bytes 0..3 of rows 0..3, v[0] bytes 0..1 of rows 0..7, and c[0] byte 0 of all 16 rows.
  __m128i t[16], u[16], v[16];
  for (int i = 0; i < 8; ++i) {
    t[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    t[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 4; ++j) {
      u[h * 8 + j] = _mm_unpacklo_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
      u[h * 8 + j + 4] = _mm_unpackhi_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
    }
  for (int b = 0; b < 16; b += 4)
    for (int m = 0; m < 2; ++m) {
      v[b + m] = _mm_unpacklo_epi32(u[b + 2 * m], u[b + 2 * m + 1]);
      v[b + m + 2] = _mm_unpackhi_epi32(u[b + 2 * m], u[b + 2 * m + 1]);
    }
  for (int b = 0; b < 16; b += 4) {
    c[b] = _mm_unpacklo_epi64(v[b], v[b + 1]);
    c[b + 1] = _mm_unpackhi_epi64(v[b], v[b + 1]);
    c[b + 2] = _mm_unpacklo_epi64(v[b + 2], v[b + 3]);
    c[b + 3] = _mm_unpackhi_epi64(v[b + 2], v[b + 3]);
  }
}

}  // namespace

// Turns block after block into coefficient after coefficient: byte k of block l goes to k * blocks
// + l, the order DequantizeMacroBlock reads. out takes 64 x blocks bytes. More than 16 blocks
// would not fit the 16 registers and go through the scalar loop.
void kolmoInterleaveBlocks(int8_t* out, const int8_t* blockwise, uint32_t blocks, bool simd) {
  if (!simd || blocks == 0 || blocks > 16) {
    for (uint32_t k = 0; k < 64; ++k)
      for (uint32_t l = 0; l < blocks; ++l) out[k * blocks + l] = blockwise[l * 64 + k];
    return;
  }
  __m128i rows[16];
  __m128i columns[16];
  // Unused rows are zeroed once, so the surplus bytes of each column are defined; the loop below
  // reloads only the first blocks rows.
  for (uint32_t l = blocks; l < 16; ++l) rows[l] = _mm_setzero_si128();
  for (uint32_t k0 = 0; k0 < 64; k0 += 16) {
    for (uint32_t l = 0; l < blocks; ++l)
      rows[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blockwise + l * 64 + k0));
    Transpose16(rows, columns);
    // Whole registers, each overlapping the next one's place; the last ones,
    // which would reach past the macroblock, go through a copy.
    for (uint32_t k = 0; k < 16; ++k) {
      int8_t* at = out + (k0 + k) * blocks;
      // A store writes 16 bytes though only blocks of them belong to this coefficient, so k must
      // ascend for the next store to replace the surplus. With 12 blocks the output has 768 bytes:
      // k = 62 ends at 760 and is stored whole, k = 63 would end at 772 and is copied as 12 bytes.
      if ((k0 + k) * blocks + 16 <= 64 * blocks) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), columns[k]);
      } else {
        alignas(16) int8_t last[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), columns[k]);
        std::memcpy(at, last, blocks);
      }
    }
  }
}

void kolmoHalfResolutionBlock(float* target, const float* const quadrants[4], bool simd) {
  for (int y = 0; y < 8; ++y)
    for (int half = 0; half < 2; ++half) {
      const float* block = quadrants[(y / 4) * 2 + half];
      const float* line0 = block + ((2 * y) % 8) * 8;
      const float* line1 = line0 + 8;
      float* out = target + y * 8 + 4 * half;
      if (simd) {
        const __m128 a0 = _mm_loadu_ps(line0), a1 = _mm_loadu_ps(line0 + 4);
        const __m128 b0 = _mm_loadu_ps(line1), b1 = _mm_loadu_ps(line1 + 4);
        // Separates samples 0, 2, 4, 6 from 1, 3, 5, 7, so each lane holds one horizontal pair.
        // The sum below adds them in the scalar loop's order, so that both forms round alike.
        const __m128 e0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 o0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 e1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 o1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(e0, o0), e1), o1);
        _mm_storeu_ps(out, _mm_div_ps(sum, _mm_set1_ps(4.0f)));
        continue;
      }
      for (int x = 0; x < 4; ++x)
        out[x] = (line0[2 * x] + line0[2 * x + 1] + line1[2 * x] + line1[2 * x + 1]) / 4.0f;
    }
}
