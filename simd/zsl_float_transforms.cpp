// Float butterfly transforms and float kernels.
//
// Forward, degree D, n = 2^D, h = n / 2, T = zslCosineTables[D - 1]:
//   sums and differences x[i] +- x[n-1-i]; the sums give the even outputs by
//   the degree D-1 transform; the differences, weighted by T, give the odd
//   outputs by the degree D-1 transform followed by the correction
//   o[0] = 2 o[0], o[k] = 2 o[k] - o[k-1].
// Inverse: the even inputs by the degree D-1 inverse (e), the odd inputs
//   weighted by T by the degree D-1 forward and the same correction (z), then
//   x[k] = e[k] + z[k], x[n-1-k] = e[k] - z[k], done in place from both ends.
// The base case is 4 points. The SSE form uses 4-wide butterflies and the
// 4 x 4 matrices for the base case; its results differ only in rounding.
// From 32 points the SSE form runs as iterative passes with the same
// operations (zsl_float_butterfly_passes.h), 8 wide where AVX is present.
#include "simd/zsl_float_transforms.h"

#include <emmintrin.h>

#include <algorithm>

#include "simd/zsl_float_butterfly_passes.h"
#include "zsl/qln_cosine_tables.h"
#include "zsl/zsl_processor.h"

namespace {

// Reads the flags word afresh on each call, so clearing the SSE bit at run time sends later calls
// to the plain forms.
bool UseSse() { return (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0; }

// Works in place and must run upwards: each step subtracts the neighbour that has already been
// corrected. Raw values 1, 2, 3 become 2, then 2*2-2 = 2, then 2*3-2 = 4.
void CorrectOdd(float* o, int32_t step, int32_t h) {
  o[0] = 2.0f * o[0];
  for (int32_t k = 1; k < h; ++k) o[k * step] = 2.0f * o[k * step] - o[(k - 1) * step];
}

// All four inputs are read before the first store. Nothing is normalised: four ones give y[0] = 2
// and zeros elsewhere, and Inverse4Plain turns that into four twos.
void Forward4Plain(float* y, int32_t step, const float* x) {
  const float* t = zslCosineTables[1];
  const float a = x[0] + x[3], b = x[1] + x[2], c = x[1] - x[2], d = x[0] - x[3];
  const float y1 = d * t[0] + c * t[1];
  y[0] = (a + b) * 0.5f;
  y[2 * step] = (a - b) * float(zslCosPiQuarter);
  y[step] = y1;
  // The odd correction folded into the 2-point case. The doubling cancels the 0.5 of the first
  // output, so y1 is a bare sum, and y1 is then subtracted from the doubled second output.
  y[3 * step] = float(zslTwoCosPiQuarter) * (d * t[0] - c * t[1]) - y1;
}

void Inverse4Plain(float* x, const float* X, int32_t step) {
  const float* t = zslCosineTables[1];
  const float x0 = X[0], x1 = X[step], x2 = X[2 * step], x3 = X[3 * step];
  const float a = x0 + x2 * float(zslCosPiQuarter), b = x0 - x2 * float(zslCosPiQuarter);
  const float s = x1 * t[0] + x3 * t[1];
  // Same folded correction as in Forward4Plain: s is the corrected first value of the odd half, e
  // the second.
  const float e = float(zslTwoCosPiQuarter) * (x1 * t[0] - x3 * t[1]) - s;
  x[0] = a + s;
  x[1] = b + e;
  x[2] = b - e;
  x[3] = a - s;
}

// y[j] = sum over i of v[i] m[i][j].
__m128 MatrixProduct(__m128 v, const float (*m)[4]) {
  // The lanes go through memory so that each can be broadcast and multiplied by its whole matrix
  // row. The rows are loaded unaligned, so the tables need no 16-byte alignment.
  alignas(16) float in[4];
  _mm_store_ps(in, v);
  __m128 r = _mm_mul_ps(_mm_set1_ps(in[0]), _mm_loadu_ps(m[0]));
  for (int i = 1; i < 4; ++i) r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(in[i]), _mm_loadu_ps(m[i])));
  return r;
}

__m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The recursion's 8-point case in registers (same operations): one split,
// two 4-point products, the odd outputs corrected.
void Forward8Sse(float* y, int32_t step, const float* x) {
  // Reversing the upper four lines x[7], x[6], x[5], x[4] up with x[0] to x[3], the mirrored pairs
  // of the split.
  const __m128 lo = _mm_loadu_ps(x), hi = Reverse(_mm_loadu_ps(x + 4));
  const __m128 s = _mm_add_ps(lo, hi), d = _mm_mul_ps(_mm_sub_ps(lo, hi), _mm_loadu_ps(zslCosineTables[2]));
  alignas(16) float e[4], o[4];
  // The forward direction multiplies by the table named Inverse, and the inverse direction by the
  // one named Forward. MatrixProduct takes its vector as a row, so keep this pairing when touching
  // either side.
  _mm_store_ps(e, MatrixProduct(s, zslDCT4InverseMatrix));
  _mm_store_ps(o, MatrixProduct(d, zslDCT4InverseMatrix));
  float c = 0.0f;
  for (int32_t k = 0; k < 4; ++k) {
    // c carries the previous corrected odd output, which does the work of CorrectOdd while even
    // and odd results are interleaved into y.
    c = k == 0 ? 2.0f * o[0] : 2.0f * o[k] - c;
    y[2 * k * step] = e[k];
    y[(2 * k + 1) * step] = c;
  }
}

void Inverse8Sse(float* x, const float* X, int32_t step) {
  const __m128 even = _mm_setr_ps(X[0], X[2 * step], X[4 * step], X[6 * step]);
  const __m128 odd = _mm_setr_ps(X[step], X[3 * step], X[5 * step], X[7 * step]);
  const __m128 e = MatrixProduct(even, zslDCT4ForwardMatrix);
  alignas(16) float z[4];
  // The odd half of an inverse is itself a forward transform, hence the other matrix from the one
  // used for the even half.
  _mm_store_ps(z, MatrixProduct(_mm_mul_ps(odd, _mm_loadu_ps(zslCosineTables[2])), zslDCT4InverseMatrix));
  z[0] = 2.0f * z[0];
  for (int32_t k = 1; k < 4; ++k) z[k] = 2.0f * z[k] - z[k - 1];
  const __m128 zc = _mm_load_ps(z);
  _mm_storeu_ps(x, _mm_add_ps(e, zc));
  // The differences belong to the upper half in mirrored order: e[0] - z[0] goes to x[7] and e[3]
  // - z[3] to x[4].
  _mm_storeu_ps(x + 4, Reverse(_mm_sub_ps(e, zc)));
}

// Destroys x, which serves as scratch for the half-length calls. x and work each need 2^degree
// floats, and y must overlap neither, since outputs are stored while both are still in use. The
// degree must be at least 2, or the recursion misses its base case.
template <bool Sse>
void Forward(float* y, int32_t step, float* x, float* work, int32_t degree) {
  if (Sse && degree == 3) {
    Forward8Sse(y, step, x);
    return;
  }
  if (degree == 2) {
    if constexpr (Sse) {
      alignas(16) float out[4];
      _mm_store_ps(out, MatrixProduct(_mm_loadu_ps(x), zslDCT4InverseMatrix));
      for (int j = 0; j < 4; ++j) y[j * step] = out[j];
    } else {
      Forward4Plain(y, step, x);
    }
    return;
  }
  const int32_t n = 1 << degree, h = n / 2;
  const float* t = zslCosineTables[degree - 1];
  if constexpr (Sse) {
    // Degrees 2 and 3 have returned by now, so h is a multiple of 4 and no remainder loop is
    // needed. With n = 16 and i = 4 the upper load takes x[8..11], and reversing it pairs x[4]
    // with x[11].
    for (int32_t i = 0; i < h; i += 4) {
      const __m128 lo = _mm_loadu_ps(x + i), hi = Reverse(_mm_loadu_ps(x + n - 4 - i));
      _mm_storeu_ps(work + i, _mm_add_ps(lo, hi));
      _mm_storeu_ps(work + h + i, _mm_mul_ps(_mm_sub_ps(lo, hi), _mm_loadu_ps(t + i)));
    }
  } else {
    for (int32_t i = 0; i < h; ++i) {
      work[i] = x[i] + x[n - 1 - i];
      work[h + i] = (x[i] - x[n - 1 - i]) * t[i];
    }
  }
  // The buffers swap roles. The sums in the lower half of work are now the source, and x, fully
  // consumed by the split, is the scratch.
  Forward<Sse>(y, 2 * step, work, x, degree - 1);
  // Must come second: its scratch is the lower half of work, which held the sums until the call
  // above had used them. The differences in the upper half stay untouched by both calls until they
  // are read here.
  Forward<Sse>(y + step, 2 * step, work + h, work, degree - 1);
  CorrectOdd(y + step, 2 * step, h);
}

// The iterative passes, for the degrees they serve.
bool ForwardPasses(float* y, int32_t step, float* x, float* work, int32_t degree) {
  // Returning false means that nothing was touched, and the caller then runs the recursion. Degree
  // 5 (32 points) takes the 4-wide passes even where AVX is present; the 8-wide ones start at 64
  // points.
  if (degree >= 6 && zslFloatButterflyUsesAVX()) {
    zslFloatButterflyPassesAVX(y, step, x, work, degree);
  } else if (degree >= 5) {
    zslFloatButterflyPassesSSE(y, step, x, work, degree);
  } else {
    return false;
  }
  return true;
}

bool InversePasses(float* x, const float* X, int32_t step, float* work, int32_t degree) {
  // Both limits are one degree higher than in ForwardPasses, in step with the half-length forward
  // inside an inverse: degree 6 contains a forward of degree 5. An inverse of 32 points therefore
  // still recurses.
  if (degree >= 7 && zslFloatButterflyUsesAVX()) {
    zslFloatInverseButterflyPassesAVX(x, X, step, work, degree);
  } else if (degree >= 6) {
    zslFloatInverseButterflyPassesSSE(x, X, step, work, degree);
  } else {
    return false;
  }
  return true;
}

// X is left unchanged but must not overlap x, because its odd inputs are read after the lower half
// of x has been written. work needs 2^degree floats: the weighted odd inputs take the lower half
// and the inner forward's scratch the upper.
template <bool Sse>
void Inverse(float* x, const float* X, int32_t step, float* work, int32_t degree) {
  if (Sse && degree == 3) {
    Inverse8Sse(x, X, step);
    return;
  }
  if (degree == 2) {
    if constexpr (Sse) {
      const __m128 v = _mm_setr_ps(X[0], X[step], X[2 * step], X[3 * step]);
      _mm_storeu_ps(x, MatrixProduct(v, zslDCT4ForwardMatrix));
    } else {
      Inverse4Plain(x, X, step);
    }
    return;
  }
  const int32_t n = 1 << degree, h = n / 2;
  const float* t = zslCosineTables[degree - 1];
  Inverse<Sse>(x, X, 2 * step, work, degree - 1);
  // Has to wait for the even half above, which uses the same part of work as its scratch.
  for (int32_t k = 0; k < h; ++k) work[k] = X[(2 * k + 1) * step] * t[k];
  float* z = x + h;
  Forward<Sse>(z, 1, work, work + h, degree - 1);
  CorrectOdd(z, 1, h);
  // Handling k and its mirror m together makes the merge work in place, as the four values read
  // occupy exactly the four slots written. For n = 16 and k = 0, m is 7: x[0], x[7], x[8] and
  // x[15] are read, then overwritten.
  for (int32_t k = 0; k < h / 2; ++k) {
    const int32_t m = h - 1 - k;
    const float ek = x[k], em = x[m], zk = z[k], zm = z[m];
    x[k] = ek + zk;
    x[n - 1 - k] = ek - zk;
    x[m] = em + zm;
    x[n - 1 - m] = em - zm;
  }
}

// Float to int32 in the current rounding mode; out-of-range values give INT32_MIN.
int32_t Round(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// Rounds, clamps to 0..255 or -128..127.
uint8_t ToUInt8(float v) { return uint8_t(std::clamp(Round(std::clamp(v, -256.0f, 512.0f)), 0, 255)); }
// The float clamp comes first because a huge value would otherwise convert to INT32_MIN and end as
// -128. With it, 1e10 becomes 512 and then 127.
int8_t ToInt8(float v) { return int8_t(std::clamp(Round(std::clamp(v, -256.0f, 512.0f)), -128, 127)); }

// Eight floats to eight bytes with saturating packs; NaN gives 0 as in the plain form.
template <bool Signed>
__m128i PackEight(const float* s) {
  const __m128 lo = _mm_set1_ps(-256.0f), hi = _mm_set1_ps(512.0f);
  // The operand order matters: min and max return their second operand when one is NaN, so a NaN
  // reaches the conversion and becomes INT32_MIN. The packs then turn it into 0 unsigned or -128
  // signed.
  const __m128i a = _mm_cvtps_epi32(_mm_max_ps(lo, _mm_min_ps(hi, _mm_loadu_ps(s))));
  const __m128i b = _mm_cvtps_epi32(_mm_max_ps(lo, _mm_min_ps(hi, _mm_loadu_ps(s + 4))));
  // Clamped values from -256 to 512 fit 16 bits, so their real saturation happens in the byte pack
  // below. That pack yields the eight bytes twice, and StoreEight writes the low copy.
  const __m128i w = _mm_packs_epi32(a, b);
  return Signed ? _mm_packs_epi16(w, w) : _mm_packus_epi16(w, w);
}

// Rows of pixels are not read again soon: aligned groups go around the cache.
void StoreEight(void* d, __m128i v) {
  // Callers advance by 8 bytes, so the alignment of their first group decides the path for the
  // whole row. Streaming stores are weakly ordered, which is why the callers finish with a fence.
  if ((reinterpret_cast<uintptr_t>(d) & 7) == 0) {
    _mm_stream_si64(static_cast<long long*>(d), _mm_cvtsi128_si64(v));
  } else {
    _mm_storel_epi64(static_cast<__m128i*>(d), v);
  }
}

}  // namespace

// A degree outside 2 to 12 returns without writing anything. The contents of source are lost in
// the transform; step is the distance between outputs, in floats.
void zslFloatButterflyTransformPlain(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  if (degree >= 2 && degree <= 12) Forward<false>(destination, step, source, work, degree);
}
void zslFloatButterflyTransformSSE(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  if (degree < 2 || degree > 12) return;
  // The passes get the first try; the recursion covers the small degrees they decline.
  if (!ForwardPasses(destination, step, source, work, degree)) Forward<true>(destination, step, source, work, degree);
}
void zslFloatInverseButterflyTransformPlain(float* destination, const float* source, int32_t step, float* work,
                                            int32_t degree) {
  if (degree >= 2 && degree <= 12) Inverse<false>(destination, source, step, work, degree);
}
void zslFloatInverseButterflyTransformSSE(float* destination, const float* source, int32_t step, float* work,
                                          int32_t degree) {
  if (degree < 2 || degree > 12) return;
  if (!InversePasses(destination, source, step, work, degree)) Inverse<true>(destination, source, step, work, degree);
}

// Bypasses InversePasses, so the recursion runs whatever the degree. There is no range check here:
// the caller must pass a degree of at least 2.
void zslFloatInverseButterflyRecursionSSE(float* destination, const float* source, int32_t step, float* work,
                                          int32_t degree) {
  Inverse<true>(destination, source, step, work, degree);
}

// Two independent transforms of equal degree, both with output step 1. The single-transform
// fallback serves small degrees and the plain form, and does nothing for a degree out of range.
void zslFloatButterflyTransformPair(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree) {
  if (UseSse() && degree >= 6 && degree <= 12 && zslFloatButterflyUsesAVX()) {
    zslFloatButterflyPairPassesAVX(destination, source, work, degree);
  } else if (UseSse() && degree >= 5 && degree <= 12) {
    zslFloatButterflyPairPassesSSE(destination, source, work, degree);
  } else {
    for (int t = 0; t < 2; ++t) zslFloatButterflyTransform(destination[t], 1, source[t], work[t], degree);
  }
}

void zslFloatInverseButterflyTransformPair(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree) {
  // The 8-wide form needs the SSE bit as well as the SSE2 bit tested by zslFloatButterflyUsesAVX;
  // clearing the SSE bit alone selects the plain form.
  if (UseSse() && degree >= 7 && degree <= 12 && zslFloatButterflyUsesAVX()) {
    zslFloatInverseButterflyPairPassesAVX(destination, source, work, degree);
  } else if (UseSse() && degree >= 6 && degree <= 12) {
    zslFloatInverseButterflyPairPassesSSE(destination, source, work, degree);
  } else {
    for (int t = 0; t < 2; ++t) zslFloatInverseButterflyTransform(destination[t], source[t], 1, work[t], degree);
  }
}

extern "C" {

void zslFloatButterflyTransform(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  if (UseSse()) {
    zslFloatButterflyTransformSSE(destination, step, source, work, degree);
  } else {
    zslFloatButterflyTransformPlain(destination, step, source, work, degree);
  }
}

void zslFloatInverseButterflyTransform(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree) {
  if (UseSse()) {
    zslFloatInverseButterflyTransformSSE(destination, source, step, work, degree);
  } else {
    zslFloatInverseButterflyTransformPlain(destination, source, step, work, degree);
  }
}

int32_t zslRoundFloatToInt(float value) { return Round(value); }

// Uses the current rounding mode, as Round does; NaN and out-of-range values give INT64_MIN.
int64_t zslRoundDoubleToInt64(double value) { return _mm_cvtsd_si64(_mm_set_sd(value)); }

void zslConvertFloatToInt16(int16_t* destination, int32_t step, const float* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Limits the value before conversion so that large positives saturate upwards: 1e10 becomes
    // 40000 and then 32767, not the INT32_MIN of an overflowing conversion.
    const int32_t r = Round(std::clamp(source[i], -40000.0f, 40000.0f));
    // The index is widened first, so i * step cannot overflow 32 bits.
    destination[int64_t(i) * step] = int16_t(std::clamp(r, -32768, 32767));
  }
}

void zslConvertUInt8ToFloat(float* destination, const uint8_t* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
      // Interleaving with zero bytes widens without sign: 200 stays 200. The next unpacks do the
      // same from 16 to 32 bits.
      const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i)), zero);
      _mm_storeu_ps(destination + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero)));
      _mm_storeu_ps(destination + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero)));
    }
  }
  for (; i < count; ++i) destination[i] = float(source[i]);
}

void zslConvertInt8ToFloat(float* destination, const int8_t* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    for (; i + 8 <= count; i += 8) {
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i));
      // Sign extension without a dedicated instruction: the byte is doubled into a word and
      // shifted back arithmetically. For -3, 0xFD becomes 0xFDFD and then 0xFFFD. The lines below
      // repeat this from 16 to 32 bits.
      const __m128i w = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
      _mm_storeu_ps(destination + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16)));
      _mm_storeu_ps(destination + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16)));
    }
  }
  for (; i < count; ++i) destination[i] = float(source[i]);
}

void zslConvertFloatToUInt8(uint8_t* destination, const float* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    for (; i + 8 <= count; i += 8) StoreEight(destination + i, PackEight<false>(source + i));
    // Orders the streamed bytes before any later store, so that another thread told the row is
    // ready does not see stale pixels.
    _mm_sfence();
  }
  for (; i < count; ++i) destination[i] = ToUInt8(source[i]);
}

void zslConvertFloatToInt8(int8_t* destination, const float* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    for (; i + 8 <= count; i += 8) StoreEight(destination + i, PackEight<true>(source + i));
    _mm_sfence();
  }
  for (; i < count; ++i) destination[i] = ToInt8(source[i]);
}

void zslScaleFloatArray(float* array, float scale, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    const __m128 s = _mm_set1_ps(scale);
    for (; i + 8 <= count; i += 8) {
      _mm_storeu_ps(array + i, _mm_mul_ps(_mm_loadu_ps(array + i), s));
      _mm_storeu_ps(array + i + 4, _mm_mul_ps(_mm_loadu_ps(array + i + 4), s));
    }
  }
  // Finishes the last count % 8 elements, or the whole array when the SSE bit is clear.
  for (; i < count; ++i) array[i] *= scale;
}

// The product replaces destination. Passing the same array twice is fine and squares it, since
// each group is loaded before it is stored.
void zslMultiplyFloatArray(float* destination, const float* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    for (; i + 8 <= count; i += 8) {
      _mm_storeu_ps(destination + i, _mm_mul_ps(_mm_loadu_ps(destination + i), _mm_loadu_ps(source + i)));
      _mm_storeu_ps(destination + i + 4,
                    _mm_mul_ps(_mm_loadu_ps(destination + i + 4), _mm_loadu_ps(source + i + 4)));
    }
  }
  for (; i < count; ++i) destination[i] *= source[i];
}

// Accumulates into destination with unaligned loads and stores, so neither array needs special
// alignment; a count of zero or less changes nothing.
void zslAddFloatArray(float* destination, const float* source, int32_t count) {
  int32_t i = 0;
  if (UseSse()) {
    for (; i + 8 <= count; i += 8) {
      _mm_storeu_ps(destination + i, _mm_add_ps(_mm_loadu_ps(destination + i), _mm_loadu_ps(source + i)));
      _mm_storeu_ps(destination + i + 4,
                    _mm_add_ps(_mm_loadu_ps(destination + i + 4), _mm_loadu_ps(source + i + 4)));
    }
  }
  for (; i < count; ++i) destination[i] += source[i];
}

}  // extern "C"
