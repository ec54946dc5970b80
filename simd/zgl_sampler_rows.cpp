#include "simd/zgl_sampler_rows.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <climits>
#include <cstring>

namespace {

// --- the plain form: the sampler's own arithmetic ------------------------

int32_t FixedPoint(float value) {
  double scaled = static_cast<double>(value) * 256.0;
  if (!(scaled >= -2147483648.0)) scaled = scaled < 0.0 ? -2147483648.0 : 0.0;  // NaN too
  if (scaled > 2147483647.0) scaled = 2147483647.0;
  constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: rounds to nearest, halves to even
  return static_cast<int32_t>((scaled + kRound) - kRound);
}

int32_t ClampTo(int32_t value, int32_t largest) { return value < 0 ? 0 : value > largest ? largest : value; }

uint32_t Load32(const uint8_t* p) {
  uint32_t c;
  std::memcpy(&c, p, 4);
  return c;
}

uint32_t ScaleChannels(uint32_t c, uint32_t w) {
  return (((c & 0x00FF00FFu) * w >> 8) & 0x00FF00FFu) | (((c >> 8) & 0x00FF00FFu) * w & 0xFF00FF00u);
}

uint32_t AddChannels(uint32_t a, uint32_t b) {
  const uint32_t low = (a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu);
  const uint32_t sum = low ^ ((a ^ b) & 0x80808080u);
  const uint32_t carry = ((a & b) | ((a | b) & ~sum)) & 0x80808080u;
  return sum | (carry >> 7) * 0xFFu;
}

// The rows and weight of one coordinate.
struct Axis {
  int32_t i0, i1, f;
};

Axis Place(float p, int32_t largest) {
  const int32_t fixed = FixedPoint(p);
  const int32_t i = fixed >> 8;  // at most 2^23 - 1: i + 1 cannot overflow
  return Axis{ClampTo(i, largest), ClampTo(i + 1, largest), fixed & 255};
}

uint32_t PlainSample(const ZGLSamplerImage& image, const Axis& x, const Axis& y) {
  const uint8_t* row0 = image.pixels + y.i0 * image.pitchLine;
  const uint8_t* row1 = image.pixels + y.i1 * image.pitchLine;
  const uint32_t wx = static_cast<uint32_t>(x.f), wy = static_cast<uint32_t>(y.f);
  const uint32_t top = AddChannels(ScaleChannels(Load32(row0 + 4 * int64_t{x.i0}), 256 - wx),
                                   ScaleChannels(Load32(row0 + 4 * int64_t{x.i1}), wx));
  const uint32_t bottom = AddChannels(ScaleChannels(Load32(row1 + 4 * int64_t{x.i0}), 256 - wx),
                                      ScaleChannels(Load32(row1 + 4 * int64_t{x.i1}), wx));
  return AddChannels(ScaleChannels(top, 256 - wy), ScaleChannels(bottom, wy));
}

// --- four coordinates at once (SSE2) -------------------------------------

// U for four positions: the float product is exact (a power of two), the
// conversion rounds halves to even in the default mode; a product at or
// above 2^31 converts to 0x80000000, which the compare turns into
// 0x7FFFFFFF; NaN becomes 0. The same U as FixedPoint for every float.
inline __m128i FixedFour(__m128 p) {
  const __m128 scaled = _mm_mul_ps(p, _mm_set1_ps(256.0f));
  __m128i fixed = _mm_cvtps_epi32(scaled);
  fixed = _mm_xor_si128(fixed, _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f))));
  return _mm_and_si128(fixed, _mm_castps_si128(_mm_cmpord_ps(scaled, scaled)));
}

inline __m128i ClampFour(__m128i value, __m128i largest) {
  value = _mm_andnot_si128(_mm_srai_epi32(value, 31), value);
  const __m128i over = _mm_cmpgt_epi32(value, largest);
  return _mm_or_si128(_mm_and_si128(over, largest), _mm_andnot_si128(over, value));
}

// Columns (or rows) and weights of four positions, stored for the gathers.
struct alignas(16) Places {
  int32_t i0[4], i1[4], f[4];
};

inline void PlaceFour(Places& out, const float* p, __m128i largest) {
  const __m128i fixed = FixedFour(_mm_loadu_ps(p));
  const __m128i i = _mm_srai_epi32(fixed, 8);
  _mm_store_si128(reinterpret_cast<__m128i*>(out.i0), ClampFour(i, largest));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.i1), ClampFour(_mm_add_epi32(i, _mm_set1_epi32(1)), largest));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.f), _mm_and_si128(fixed, _mm_set1_epi32(255)));
}

// Sixteen-bit weights (256 - f) four times, then f four times, for every
// weight f: one load a point.
struct alignas(16) WeightTable {
  int16_t lanes[256][8] = {};
  constexpr WeightTable() {
    for (int f = 0; f < 256; ++f)
      for (int k = 0; k < 4; ++k) {
        lanes[f][k] = static_cast<int16_t>(256 - f);
        lanes[f][k + 4] = static_cast<int16_t>(f);
      }
  }
};
constexpr WeightTable kWeights;

inline __m128i Weights(int32_t f) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights.lanes[f])); }

// The two texels of a row in the low eight bytes, left first: one load
// when they are neighbours, the one texel twice at the right edge (where
// the next column may lie outside the image).
inline __m128i Texels(const uint8_t* row, int32_t x0, int32_t x1) {
  const uint8_t* p = row + 4 * int64_t{x0};
  if (x1 != x0) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(Load32(p))), 0);
}

// The same in sixteen-bit channels.
inline __m128i Pair(const uint8_t* row, int32_t x0, int32_t x1) {
  return _mm_unpacklo_epi8(Texels(row, x0, x1), _mm_setzero_si128());
}

// The blend of a [left, right] pair by [256 - f, f] weights: the low four
// lanes hold the unsaturated channel sums.
inline __m128i Blend(__m128i pair, __m128i weights) {
  const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(pair, weights), 8);
  return _mm_add_epi16(scaled, _mm_srli_si128(scaled, 8));
}

inline uint32_t SampleSSE2(const uint8_t* row0, const uint8_t* row1, int32_t x0, int32_t x1, __m128i wx,
                           __m128i wy) {
  const __m128i top = Blend(Pair(row0, x0, x1), wx);
  const __m128i bottom = Blend(Pair(row1, x0, x1), wx);
  const __m128i rows = _mm_min_epi16(_mm_unpacklo_epi64(top, bottom), _mm_set1_epi16(255));
  const __m128i sum = Blend(rows, wy);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}

template <bool kRow>
void SSE2Form(const ZGLSamplerImage& image, const float* u, const float* v, uint32_t* out, size_t count) {
  const __m128i xMax = _mm_set1_epi32(image.xMax), yMax = _mm_set1_epi32(image.yMax);
  Axis row{};
  __m128i wyRow = _mm_setzero_si128();
  const uint8_t *rowTop = nullptr, *rowBottom = nullptr;
  if (kRow) {
    row = Place(*v, image.yMax);
    wyRow = Weights(row.f);
    rowTop = image.pixels + row.i0 * image.pitchLine;
    rowBottom = image.pixels + row.i1 * image.pitchLine;
  }
  size_t i = 0;
  Places xs, ys;
  for (; i + 4 <= count; i += 4) {
    PlaceFour(xs, u + i, xMax);
    if (!kRow) PlaceFour(ys, v + i, yMax);
    for (int k = 0; k < 4; ++k) {
      const __m128i wx = Weights(xs.f[k]);
      if (kRow) {
        out[i + k] = SampleSSE2(rowTop, rowBottom, xs.i0[k], xs.i1[k], wx, wyRow);
      } else {
        const uint8_t* top = image.pixels + ys.i0[k] * image.pitchLine;
        const uint8_t* bottom = image.pixels + ys.i1[k] * image.pitchLine;
        out[i + k] = SampleSSE2(top, bottom, xs.i0[k], xs.i1[k], wx, Weights(ys.f[k]));
      }
    }
  }
  for (; i < count; ++i) out[i] = PlainSample(image, Place(u[i], image.xMax), kRow ? row : Place(v[i], image.yMax));
}

// --- two points a step (AVX2) --------------------------------------------

__attribute__((target("avx2"))) inline __m256i Pair2(const uint8_t* rowA, const uint8_t* rowB, const int32_t* x0,
                                                     const int32_t* x1) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Texels(rowA, x0[0], x1[0]), Texels(rowB, x0[1], x1[1])));
}

__attribute__((target("avx2"))) inline __m256i Blend2(__m256i pair, __m256i weights) {
  const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(pair, weights), 8);
  return _mm256_add_epi16(scaled, _mm256_srli_si256(scaled, 8));
}

__attribute__((target("avx2"))) inline __m256i Weights2(int32_t f0, int32_t f1) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Weights(f0)), Weights(f1), 1);
}

// Eight positions at once, as PlaceFour.
struct alignas(32) Places8 {
  int32_t i0[8], i1[8], f[8];
};

__attribute__((target("avx2"))) inline void PlaceEight(Places8& out, const float* p, __m256i largest) {
  const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(p), _mm256_set1_ps(256.0f));
  __m256i fixed = _mm256_cvtps_epi32(scaled);
  fixed = _mm256_xor_si256(fixed, _mm256_castps_si256(_mm256_cmp_ps(scaled, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ)));
  fixed = _mm256_and_si256(fixed, _mm256_castps_si256(_mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q)));
  const __m256i i = _mm256_srai_epi32(fixed, 8), zero = _mm256_setzero_si256();
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.i0), _mm256_min_epi32(_mm256_max_epi32(i, zero), largest));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.i1),
                     _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(1)), zero), largest));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out.f), _mm256_and_si256(fixed, _mm256_set1_epi32(255)));
}

template <bool kRow>
__attribute__((target("avx2"))) void AVX2Form(const ZGLSamplerImage& image, const float* u, const float* v,
                                              uint32_t* out, size_t count) {
  const __m256i xMax = _mm256_set1_epi32(image.xMax), yMax = _mm256_set1_epi32(image.yMax);
  Axis row{};
  __m256i wyRow = _mm256_setzero_si256();
  const uint8_t *rowTop = nullptr, *rowBottom = nullptr;
  if (kRow) {
    row = Place(*v, image.yMax);
    wyRow = Weights2(row.f, row.f);
    rowTop = image.pixels + row.i0 * image.pitchLine;
    rowBottom = image.pixels + row.i1 * image.pitchLine;
  }
  const __m256i most = _mm256_set1_epi16(255);
  size_t i = 0;
  Places8 xs, ys;
  for (; i + 8 <= count; i += 8) {
    PlaceEight(xs, u + i, xMax);
    if (!kRow) PlaceEight(ys, v + i, yMax);
    for (int k = 0; k < 8; k += 2) {
      const __m256i wx = Weights2(xs.f[k], xs.f[k + 1]);
      const uint8_t *top0 = rowTop, *top1 = rowTop, *bottom0 = rowBottom, *bottom1 = rowBottom;
      __m256i wy = wyRow;
      if (!kRow) {
        top0 = image.pixels + ys.i0[k] * image.pitchLine;
        top1 = image.pixels + ys.i0[k + 1] * image.pitchLine;
        bottom0 = image.pixels + ys.i1[k] * image.pitchLine;
        bottom1 = image.pixels + ys.i1[k + 1] * image.pitchLine;
        wy = Weights2(ys.f[k], ys.f[k + 1]);
      }
      const __m256i top = Blend2(Pair2(top0, top1, xs.i0 + k, xs.i1 + k), wx);
      const __m256i bottom = Blend2(Pair2(bottom0, bottom1, xs.i0 + k, xs.i1 + k), wx);
      const __m256i rows = _mm256_min_epi16(_mm256_unpacklo_epi64(top, bottom), most);
      const __m256i sum = Blend2(rows, wy);
      const __m256i packed = _mm256_packus_epi16(sum, sum);
      out[i + k] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)));
      out[i + k + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
    }
  }
  for (; i < count; ++i) out[i] = PlainSample(image, Place(u[i], image.xMax), kRow ? row : Place(v[i], image.yMax));
}

// Two texel pairs of a row: [left, right] of points k and k + 1, at byte
// offsets at[0] and at[1].
inline __m128 Pairs(const uint8_t* line, const int32_t* at) {
  const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + at[0])));
  return _mm_castpd_ps(_mm_loadh_pd(low, reinterpret_cast<const double*>(line + at[1])));
}

// The blended row of four points in sixteen-bit channels. No sum of a
// blend exceeds 255 (each term is at most the channel times a weight of
// the two that add up to 256, over 256), so none needs saturating.
__attribute__((target("avx2"))) inline __m256i BlendRow(const uint8_t* line, const int32_t* at, __m128i fixRight,
                                                        __m128i fixLeft, __m256i wl, __m256i wr) {
  const __m128 a = Pairs(line, at), b = Pairs(line, at + 2);
  __m128i left = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i right = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i mendedRight = _mm_blendv_epi8(right, left, fixRight);
  left = _mm_blendv_epi8(left, right, fixLeft);
  const __m256i l = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(left), wl), 8);
  const __m256i r = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(mendedRight), wr), 8);
  return _mm256_add_epi16(l, r);
}

// One row, four points a blend with the left texels of the four in one
// register and the right ones in another: each texel pair is one 8-byte
// load at column min(x0, xMax - 1), so it never reads past the row, and
// the pairs that should be one texel twice are mended by blends (x0 = x1 =
// 0 left of the image: right := left; x0 = xMax: left := right). Images
// one column wide, or too wide for 32-bit byte offsets, take AVX2Form.
__attribute__((target("avx2"))) void AVX2Row(const ZGLSamplerImage& image, const float* u, float v, uint32_t* out,
                                             size_t count) {
  if (image.xMax < 1 || image.xMax > (INT32_MAX >> 2) - 1) {
    AVX2Form<true>(image, u, &v, out, count);
    return;
  }
  const Axis row = Place(v, image.yMax);
  const uint8_t* top = image.pixels + row.i0 * image.pitchLine;
  const uint8_t* bottom = image.pixels + row.i1 * image.pitchLine;
  const __m256i wyTop = _mm256_set1_epi16(static_cast<int16_t>(256 - row.f));
  const __m256i wyBottom = _mm256_set1_epi16(static_cast<int16_t>(row.f));
  const __m256i xMax = _mm256_set1_epi32(image.xMax), loadMax = _mm256_set1_epi32(image.xMax - 1);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const __m256i full = _mm256_set1_epi16(256);
  alignas(32) int32_t offset[8];
  // The last points of a row that leave fewer than eight go through the
  // same steps from copies (every position is safe to place).
  alignas(32) float tailU[8];
  alignas(32) uint32_t tailOut[8];
  for (size_t i = 0; i < count; i += 8) {
    const size_t n = count - i < 8 ? count - i : 8;
    const float* from = u + i;
    uint32_t* to = out + i;
    if (n < 8) {
      for (size_t k = 0; k < 8; ++k) tailU[k] = u[i + (k < n ? k : n - 1)];
      from = tailU;
      to = tailOut;
    }
    const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(from), _mm256_set1_ps(256.0f));
    __m256i fixed = _mm256_cvtps_epi32(scaled);
    fixed =
        _mm256_xor_si256(fixed, _mm256_castps_si256(_mm256_cmp_ps(scaled, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ)));
    fixed = _mm256_and_si256(fixed, _mm256_castps_si256(_mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q)));
    const __m256i column = _mm256_srai_epi32(fixed, 8);
    const __m256i x0 = _mm256_min_epi32(_mm256_max_epi32(column, zero), xMax);
    const __m256i x1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(column, one), zero), xMax);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offset), _mm256_slli_epi32(_mm256_min_epi32(x0, loadMax), 2));
    const __m256i atEnd = _mm256_cmpeq_epi32(x0, xMax);
    const __m256i leftEdge = _mm256_andnot_si256(atEnd, _mm256_cmpeq_epi32(x1, x0));
    const __m256i f = _mm256_and_si256(fixed, _mm256_set1_epi32(255));
    for (int h = 0; h < 8; h += 4) {
      const __m128i f4 = h ? _mm256_extracti128_si256(f, 1) : _mm256_castsi256_si128(f);
      const __m128i fixRight = h ? _mm256_extracti128_si256(leftEdge, 1) : _mm256_castsi256_si128(leftEdge);
      const __m128i fixLeft = h ? _mm256_extracti128_si256(atEnd, 1) : _mm256_castsi256_si128(atEnd);
      // [f0 x4, f1 x4 | f2 x4, f3 x4] in sixteen bits, and 256 less it.
      const __m128i twice = _mm_unpacklo_epi16(_mm_packs_epi32(f4, f4), _mm_packs_epi32(f4, f4));
      __m256i wr = _mm256_cvtepu16_epi32(twice);
      wr = _mm256_or_si256(wr, _mm256_slli_epi32(wr, 16));
      const __m256i wl = _mm256_sub_epi16(full, wr);
      const __m256i t = BlendRow(top, offset + h, fixRight, fixLeft, wl, wr);
      const __m256i b = BlendRow(bottom, offset + h, fixRight, fixLeft, wl, wr);
      const __m256i sum = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(t, wyTop), 8),
                                           _mm256_srli_epi16(_mm256_mullo_epi16(b, wyBottom), 8));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), _MM_SHUFFLE(2, 0, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + h), _mm256_castsi256_si128(packed));
    }
    if (n < 8)
      for (size_t k = 0; k < n; ++k) out[i + k] = tailOut[k];
  }
}

template <bool kRow>
void Run(ZGLSamplerForm form, const ZGLSamplerImage& image, const float* u, const float* v, uint32_t* out,
         size_t count) {
  switch (form) {
    case ZGLSamplerForm::AVX2:
      if (kRow)
        AVX2Row(image, u, *v, out, count);
      else
        AVX2Form<kRow>(image, u, v, out, count);
      return;
    case ZGLSamplerForm::SSE2: SSE2Form<kRow>(image, u, v, out, count); return;
    case ZGLSamplerForm::Plain: break;
  }
  const Axis row = kRow ? Place(*v, image.yMax) : Axis{};
  for (size_t i = 0; i < count; ++i)
    out[i] = PlainSample(image, Place(u[i], image.xMax), kRow ? row : Place(v[i], image.yMax));
}

}  // namespace

// Read once. SSE2 is the baseline of every x86-64 processor, so only the
// wider form depends on what this one offers.
ZGLSamplerForm zglSamplerForm() {
  static const ZGLSamplerForm form = [] {
    __builtin_cpu_init();  // the answer may be needed before libgcc's own start-up ran
    return __builtin_cpu_supports("avx2") ? ZGLSamplerForm::AVX2 : ZGLSamplerForm::SSE2;
  }();
  return form;
}

void zglSampleBilinearRow(ZGLSamplerForm form, const ZGLSamplerImage& image, const float* u, float v, uint32_t* out,
                          size_t count) {
  if (count) Run<true>(form, image, u, &v, out, count);
}

void zglSampleBilinearPoints(ZGLSamplerForm form, const ZGLSamplerImage& image, const float* u, const float* v,
                             uint32_t* out, size_t count) {
  if (count) Run<false>(form, image, u, v, out, count);
}
