// Motion-search measures; contracts in kolmo_motion_kernels.h.
//
// The SIMD sums of absolute differences use PSADBW on whole lines (48 or
// 64 bytes); bytes that do not count are cleared in both areas, so they add
// nothing. The early stop looks at the running sum every kCheckLines lines.
// The difference sums widen bytes to 16-bit differences: per line position
// at most 16 lines of 255 are summed, which 16 bits hold, and the squares
// are summed in 32 bits (at most 16 x 16 x 3 x 255^2 < 2^31).
#include "simd/kolmo_motion_kernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// All areas with a SIMD form are 16 pixels wide, so a line is 48 bytes (bpp 3) or 64 bytes (bpp
// 4), a whole number of 16-byte registers. Prediction and packed buffers use this width as their
// line pitch too.
constexpr int kEdge = 16;
constexpr int kCheckLines = 4;

// Returns the exact sum only when it is below `bound`. Once the running sum reaches the bound the
// partial sum comes back, which tells the caller no more than "not better". This form tests after
// each line and the SIMD forms after every fourth, so the partial values of the forms can differ
// while the verdict against the bound is the same.
int64_t SadPlain(const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB, int w, int h, int bpp,
                 int bytes, int64_t bound) {
  int64_t sum = 0;
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a + j * pitchA;
    const uint8_t* pb = b + j * pitchB;
    int32_t line = 0;
    // Both pointers step by whole pixels while only the first `bytes` bytes are compared, so a
    // fourth byte left out of the measure is passed over here rather than masked.
    for (int i = 0; i < w; ++i, pa += bpp, pb += bpp)
      for (int k = 0; k < bytes; ++k) line += std::abs(int32_t{pa[k]} - int32_t{pb[k]});
    sum += line;
    if (sum >= bound) return sum;
  }
  return sum;
}

// As a little-endian 32-bit value a 4-byte pixel has its fourth byte on top, so 0x00FFFFFF clears
// just that one. With bpp 3 the pixels straddle the 32-bit lanes and all their bytes count, hence
// the mask of ones.
__m128i FourthByteMask(int bpp, int bytes) {
  return bpp == 4 && bytes == 3 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
}

// PSADBW leaves one sum in each 64-bit half of the register; this adds the two halves.
int64_t Total(__m128i sum) { return _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)); }

// `packed` must be laid out as kolmoPackArea16 leaves it: lines back to back, bytes that do not
// count already zero. That is why only `b` is masked here. The aligned loads also require `packed`
// to start on a 16-byte boundary; each line length is a multiple of 16, so the later lines then
// stay aligned.
int64_t Sad16SSE2(const uint8_t* packed, const uint8_t* b, ptrdiff_t pitch, int bpp, int bytes, int64_t bound) {
  const int lineBytes = kEdge * bpp;
  const __m128i mask = FourthByteMask(bpp, bytes);
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < kEdge; ++j) {
    const uint8_t* pa = packed + j * lineBytes;
    const uint8_t* pb = b + j * pitch;
    for (int i = 0; i < lineBytes; i += 16) {
      const __m128i va = _mm_load_si128(reinterpret_cast<const __m128i*>(pa + i));
      const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)), mask);
      sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    }
    if (j % kCheckLines == kCheckLines - 1 && Total(sum) >= bound) return Total(sum);
  }
  return Total(sum);
}

__attribute__((target("avx2"))) inline int64_t Total256(__m256i sum) {
  return Total(_mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}

// Built for AVX2 whatever the rest of the file is compiled for, so it may run only on a processor
// that has it; kolmoMotionForm hands out the AVX2 form on that condition. It tests the bound after
// the same lines as Sad16SSE2, so the two return equal values even when they stop early.
__attribute__((target("avx2"))) int64_t Sad16AVX2(const uint8_t* packed, const uint8_t* b, ptrdiff_t pitch, int bpp,
                                                  int bytes, int64_t bound) {
  const __m256i mask = _mm256_set1_epi32(bpp == 4 && bytes == 3 ? 0x00FFFFFF : -1);
  __m256i sum = _mm256_setzero_si256();
  if (bpp == 4) {
    for (int j = 0; j < kEdge; ++j) {
      const uint8_t* pa = packed + j * 64;
      const uint8_t* pb = b + j * pitch;
      const __m256i b0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb)), mask);
      const __m256i b1 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + 32)), mask);
      // Aligned 32-byte loads: with bpp 4 `packed` has to start on a 32-byte boundary, twice what
      // the SSE2 form asks for. The 64-byte lines keep that alignment from line to line.
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_load_si256(reinterpret_cast<const __m256i*>(pa)), b0));
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_load_si256(reinterpret_cast<const __m256i*>(pa + 32)), b1));
      if (j % kCheckLines == kCheckLines - 1 && Total256(sum) >= bound) return Total256(sum);
    }
    return Total256(sum);
  }
  // 48-byte lines: 32 + 16 bytes.
  __m128i rest = _mm_setzero_si128();
  for (int j = 0; j < kEdge; ++j) {
    const uint8_t* pa = packed + j * 48;
    const uint8_t* pb = b + j * pitch;
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 32));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa)), b0));
    rest = _mm_add_epi64(rest, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(pa + 32)), b1));
    if (j % kCheckLines == kCheckLines - 1) {
      const int64_t t = Total256(sum) + Total(rest);
      if (t >= bound) return t;
    }
  }
  return Total256(sum) + Total(rest);
}

// Unlike Sad16SSE2 neither area has been packed, so both are loaded unaligned with their own pitch
// and both are masked. There is no bound: the result is the full sum.
int64_t SadAreaSSE2(const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB, int bpp, int bytes) {
  const int lineBytes = kEdge * bpp;
  const __m128i mask = FourthByteMask(bpp, bytes);
  __m128i sum = _mm_setzero_si128();
  for (int j = 0; j < kEdge; ++j) {
    const uint8_t* pa = a + j * pitchA;
    const uint8_t* pb = b + j * pitchB;
    for (int i = 0; i < lineBytes; i += 16) {
      const __m128i va = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i)), mask);
      const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i)), mask);
      sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    }
  }
  return Total(sum);
}

// With `b` null the differences are taken against zero, which gives the plain sums and squares of
// area `a`. Only the first three bytes of a pixel enter either result, also with bpp 4.
KolmoDifferenceSums DifferenceSumsPlain(const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB, int w,
                                        int h, int bpp) {
  KolmoDifferenceSums r{{0, 0, 0}, 0};
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a + j * pitchA;
    const uint8_t* pb = b != nullptr ? b + j * pitchB : nullptr;
    for (int i = 0; i < w; ++i, pa += bpp)
      for (int k = 0; k < 3; ++k) {
        const int64_t d = int32_t{pa[k]} - (pb != nullptr ? int32_t{pb[i * bpp + k]} : 0);
        r.sum[k] += d;
        r.squares += d * d;
      }
  }
  return r;
}

// 16 pixels a line: 16-bit differences summed per line position, squares
// (fourth bytes cleared) through PMADDWD.
template <int Bpp>
KolmoDifferenceSums DifferenceSums16SSE2(const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB,
                                         int h) {
  constexpr int kLineBytes = kEdge * Bpp;
  // One register of eight 16-bit sums for every 8 bytes of the line: 6 with 3-byte pixels, 8 with
  // 4-byte pixels.
  constexpr int kRegisters = kLineBytes / 8;
  const __m128i zero = _mm_setzero_si128();
  // With 4-byte pixels each 64-bit half holds one pixel's four differences, and the mask clears
  // the top one. With 3-byte pixels there is nothing to clear.
  const __m128i keep = Bpp == 4 ? _mm_set1_epi64x(0x0000FFFFFFFFFFFF) : _mm_set1_epi32(-1);
  __m128i position[kRegisters];
  for (int r = 0; r < kRegisters; ++r) position[r] = zero;
  __m128i squares = zero;
  for (int j = 0; j < h; ++j) {
    const uint8_t* pa = a + j * pitchA;
    const uint8_t* pb = b != nullptr ? b + j * pitchB : nullptr;
    // Steps by two because each 16-byte load widens into two registers, the low and the high 8
    // bytes.
    for (int r = 0; r < kRegisters; r += 2) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 8 * r));
      const __m128i vb = pb != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 8 * r)) : zero;
      const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
      // The unmasked differences are added here, fourth bytes included; those lanes are left out
      // when the positions are sorted by channel after the loop. The squares cannot be separated
      // later, as PMADDWD adds neighbouring lanes, so they need the mask beforehand.
      position[r] = _mm_add_epi16(position[r], lo);
      position[r + 1] = _mm_add_epi16(position[r + 1], hi);
      const __m128i mlo = _mm_and_si128(lo, keep);
      const __m128i mhi = _mm_and_si128(hi, keep);
      squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(mlo, mlo), _mm_madd_epi16(mhi, mhi)));
    }
  }
  alignas(16) int16_t lanes[kLineBytes];
  for (int r = 0; r < kRegisters; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8 * r), position[r]);
  KolmoDifferenceSums s{{0, 0, 0}, 0};
  for (int i = 0; i < kLineBytes; ++i) {
    // Lane i holds byte i of the line, so i % Bpp is its place within the pixel; place 3 exists
    // only with 4-byte pixels and is dropped.
    const int k = i % Bpp;
    if (k < 3) s.sum[k] += lanes[i];
  }
  alignas(16) int32_t q[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(q), squares);
  s.squares = int64_t{q[0]} + q[1] + q[2] + q[3];
  return s;
}

// floor((a + b) / 2) per byte: PAVGB rounds up, so the odd sums lose one.
inline __m128i FloorAverage(__m128i a, __m128i b) {
  // The lowest bit of a ^ b is set exactly when a + b is odd. For 3 and 4, PAVGB gives 4, the xor
  // is 7, its low bit 1, and the result is 3. For equal bytes nothing is taken off and the byte
  // comes back unchanged.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void AverageBytesPlain(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
}

// hx and hy, each 0 or 1, select a half-pixel step to the right and down. With hx the source must
// be readable one pixel past the width, with hy one line past the height. Output lines are 16
// pixels apart whatever `w` is, which is the layout the residual functions read.
void PredictAreaPlain(uint8_t* out, const uint8_t* source, ptrdiff_t pitch, int w, int h, int bpp, int hx, int hy) {
  const int n = w * bpp;
  const int r = hx * bpp;
  for (int j = 0; j < h; ++j) {
    const uint8_t* l0 = source + j * pitch;
    const uint8_t* l1 = l0 + hy * pitch;
    uint8_t* o = out + j * kEdge * bpp;
    if (hx == 0 && hy == 0) {
      std::memcpy(o, l0, size_t(n));
    } else if (hy == 0) {
      for (int i = 0; i < n; ++i) o[i] = static_cast<uint8_t>((l0[i] + l0[i + r]) >> 1);
    } else {
      // Rounds down after every averaging, horizontally first, so this is not a quarter of the sum
      // of four: 0 and 1 above 1 and 2 give 0 and 1, then 0, although the sum 4 divided by 4 is 1.
      // With hx = 0 the inner averages return the byte itself and only the vertical one acts.
      for (int i = 0; i < n; ++i)
        o[i] = static_cast<uint8_t>((((l0[i] + l0[i + r]) >> 1) + ((l1[i] + l1[i + r]) >> 1)) >> 1);
    }
  }
}

// Full 16-pixel lines (48 or 64 bytes, whole registers).
void PredictArea16SSE2(uint8_t* out, const uint8_t* source, ptrdiff_t pitch, int h, int bpp, int hx, int hy) {
  const int n = kEdge * bpp;
  const int r = hx * bpp;
  for (int j = 0; j < h; ++j) {
    const uint8_t* l0 = source + j * pitch;
    const uint8_t* l1 = l0 + hy * pitch;
    uint8_t* o = out + j * n;
    for (int i = 0; i < n; i += 16) {
      // With hx = 0 both loads are the same bytes and the average returns them unchanged, so
      // whole-pixel and half-pixel positions need no separate branches. With hx = 1 the last load
      // ends one pixel past the line, as in the plain form.
      __m128i v = FloorAverage(Load(l0 + i), Load(l0 + i + r));
      if (hy != 0) v = FloorAverage(v, FloorAverage(Load(l1 + i), Load(l1 + i + r)));
      Store(o + i, v);
    }
  }
}

// Overwrites `current` with half its difference from the prediction, stored as a signed byte, and
// returns the largest jump of the unhalved difference from one pixel to the next in the same
// channel. Bytes from `channels` on are halved as well but do not count towards the jump.
int32_t FormResidualPlain(uint8_t* current, ptrdiff_t pitch, const uint8_t* prediction, int w, int h, int bpp,
                          int channels) {
  // Kept across lines: the first pixel of a line is compared with the last one of the line before,
  // and the very first pixel with zero. The SIMD form has to follow the same chain to return the
  // same value.
  int32_t previous[4] = {0, 0, 0, 0};
  int32_t change = 0;
  for (int j = 0; j < h; ++j) {
    uint8_t* c = current + j * pitch;
    const uint8_t* p = prediction + j * kEdge * bpp;
    for (int i = 0; i < w * bpp; i += bpp) {
      for (int k = 0; k < bpp; ++k) {
        const int32_t d = int32_t{c[i + k]} - int32_t{p[i + k]};
        if (k < channels) {
          change = std::max(change, std::abs(d - previous[k]));
          previous[k] = d;
        }
        // d lies in -255 ... 255 and the division rounds toward zero, so the result lies in -127
        // ... 127 and always fits a signed byte; -3 becomes -1.
        c[i + k] = static_cast<uint8_t>(static_cast<int8_t>(d / 2));
      }
    }
  }
  return change;
}

// Full 16-pixel lines: the line's 16-bit differences go to a buffer behind
// the previous pixel's, so each is compared with the one bpp entries back.
int32_t FormResidual16SSE2(uint8_t* current, ptrdiff_t pitch, const uint8_t* prediction, int h, int bpp,
                           int channels) {
  const int n = kEdge * bpp;
  const __m128i zero = _mm_setzero_si128();
  const __m128i counted = bpp == 4 && channels == 3 ? _mm_set1_epi64x(0x0000FFFFFFFFFFFF) : _mm_set1_epi32(-1);
  // Entries 0 to 7 are room for the previous pixel, of which the last bpp are used; the line's up
  // to 64 differences start at entry 8, which keeps them 16-byte aligned. The zeros make the very
  // first pixel compare with zero.
  alignas(16) int16_t d[8 + 64] = {};
  __m128i largest = zero;
  for (int j = 0; j < h; ++j) {
    uint8_t* c = current + j * pitch;
    const uint8_t* p = prediction + j * n;
    for (int i = 0; i < n; i += 16) {
      const __m128i vc = Load(c + i);
      const __m128i vp = Load(p + i);
      const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(vc, zero), _mm_unpacklo_epi8(vp, zero));
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(vc, zero), _mm_unpackhi_epi8(vp, zero));
      // The full differences must be saved before the halved ones replace the pixels, because the
      // jumps are measured on the unhalved values and `current` no longer holds them afterwards.
      _mm_store_si128(reinterpret_cast<__m128i*>(d + 8 + i), lo);
      _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 + i), hi);
      // Halved toward zero: add 1 to negative values before the shift.
      const __m128i hlo = _mm_srai_epi16(_mm_sub_epi16(lo, _mm_srai_epi16(lo, 15)), 1);
      const __m128i hhi = _mm_srai_epi16(_mm_sub_epi16(hi, _mm_srai_epi16(hi, 15)), 1);
      // The halved values are within -127 ... 127, so the saturating pack changes none of them.
      Store(c + i, _mm_packs_epi16(hlo, hhi));
    }
    for (int i = 0; i < n; i += 8) {
      // Runs only once the whole line is in the buffer. The second load starts bpp entries earlier
      // and so pairs each difference with the same channel of the pixel to its left. A jump is at
      // most 510 in size, well within 16 bits.
      const __m128i jump = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d + 8 + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 + i - bpp)));
      const __m128i magnitude = _mm_max_epi16(jump, _mm_sub_epi16(zero, jump));
      largest = _mm_max_epi16(largest, _mm_and_si128(magnitude, counted));
    }
    // Carries the line's last pixel to just in front of entry 8, where the next line's first pixel
    // finds it as its left neighbour.
    std::memcpy(d + 8 - bpp, d + 8 + n - bpp, size_t(bpp) * sizeof(int16_t));
  }
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
  int32_t change = 0;
  for (int16_t v : lanes) change = std::max<int32_t>(change, v);
  return change;
}

bool HasAvx2() {
  // The processor is asked once, on the first call, and the answer is kept.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

// Only AVX2 is probed: the file uses 64-bit x86 intrinsics, and every x86-64 processor has SSE2.
KolmoMotionForm kolmoMotionForm(bool simd) {
  if (!simd) return KolmoMotionForm::Plain;
  return HasAvx2() ? KolmoMotionForm::AVX2 : KolmoMotionForm::SSE2;
}

// Copies a 16 x 16 area into consecutive lines of 16 x bpp bytes and zeroes the byte that does not
// count, so that one area compared with many others is masked just once. `packed` needs 256 x bpp
// bytes, aligned as the chosen form of kolmoSad16x16 loads it.
void kolmoPackArea16(uint8_t* packed, const uint8_t* area, ptrdiff_t pitch, int bpp, int bytes) {
  const int lineBytes = kEdge * bpp;
  for (int j = 0; j < kEdge; ++j) {
    uint8_t* line = packed + j * lineBytes;
    std::memcpy(line, area + j * pitch, size_t(lineBytes));
    // Zeroes a single byte per pixel, which covers bpp 4 with 3 counted bytes; with bytes equal to
    // bpp nothing is cleared.
    if (bytes < bpp)
      for (int i = bytes; i < lineBytes; i += bpp) line[i] = 0;
  }
}

// Measures a packed area against an area in a frame. A result below `bound` is the exact sum; any
// other result says only that the bound was reached.
int64_t kolmoSad16x16(KolmoMotionForm form, const uint8_t* packed, const uint8_t* b, ptrdiff_t pitch, int bpp,
                      int bytes, int64_t bound) {
  switch (form) {
    case KolmoMotionForm::AVX2: return Sad16AVX2(packed, b, pitch, bpp, bytes, bound);
    case KolmoMotionForm::SSE2: return Sad16SSE2(packed, b, pitch, bpp, bytes, bound);
    case KolmoMotionForm::Plain: break;
  }
  return SadPlain(packed, kEdge * bpp, b, pitch, kEdge, kEdge, bpp, bytes, bound);
}

int64_t kolmoSadArea(KolmoMotionForm form, const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b, ptrdiff_t pitchB,
                     int w, int h, int bpp, int bytes) {
  // The AVX2 form shares the SSE2 code here. Any size other than 16 x 16 goes to the plain form,
  // with a bound no sum can reach, so the result is always complete.
  if (form != KolmoMotionForm::Plain && w == kEdge && h == kEdge) return SadAreaSSE2(a, pitchA, b, pitchB, bpp, bytes);
  return SadPlain(a, pitchA, b, pitchB, w, h, bpp, bytes, INT64_MAX);
}

KolmoDifferenceSums kolmoDifferenceSums(KolmoMotionForm form, const uint8_t* a, ptrdiff_t pitchA, const uint8_t* b,
                                        ptrdiff_t pitchB, int w, int h, int bpp) {
  // The height limit belongs to the 16-bit position sums: 16 lines reach at most 16 x 255 = 4080
  // in either direction. Taller or narrower areas are summed by the plain form.
  if (form != KolmoMotionForm::Plain && w == kEdge && h <= kEdge)
    return bpp == 4 ? DifferenceSums16SSE2<4>(a, pitchA, b, pitchB, h) : DifferenceSums16SSE2<3>(a, pitchA, b, pitchB, h);
  return DifferenceSumsPlain(a, pitchA, b, pitchB, w, h, bpp);
}

void kolmoAverageBytes(KolmoMotionForm form, uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  if (form != KolmoMotionForm::Plain)
    for (; i + 16 <= n; i += 16) Store(out + i, FloorAverage(Load(a + i), Load(b + i)));
  // Finishes the fewer than 16 bytes left over, or all n bytes in the plain form, where i is still
  // 0.
  AverageBytesPlain(out + i, a + i, b + i, n - i);
}

void kolmoPredictArea(KolmoMotionForm form, uint8_t* out, const uint8_t* source, ptrdiff_t pitch, int w, int h,
                      int bpp, int hx, int hy) {
  // Only the width decides: lines are handled one by one, so any height works in the SIMD form.
  if (form != KolmoMotionForm::Plain && w == kEdge) return PredictArea16SSE2(out, source, pitch, h, bpp, hx, hy);
  PredictAreaPlain(out, source, pitch, w, h, bpp, hx, hy);
}

int32_t kolmoFormResidual(KolmoMotionForm form, uint8_t* current, ptrdiff_t pitch, const uint8_t* prediction, int w,
                          int h, int bpp, int channels) {
  // The SIMD form always covers whole 16-pixel lines, so a narrower area must take the plain form
  // or pixels beside it would be overwritten.
  if (form != KolmoMotionForm::Plain && w == kEdge) return FormResidual16SSE2(current, pitch, prediction, h, bpp, channels);
  return FormResidualPlain(current, pitch, prediction, w, h, bpp, channels);
}

// Number of int32 entries that kolmoOddAreaSums writes: four for each 16 x 16 area whose left and
// top are odd and which lies inside the frame. Width 20 gives (20 - 15) / 2 = 2 positions, x = 1
// and x = 3, the latter ending at pixel 18. Below 17 pixels either way no such area exists and the
// size is 0.
size_t kolmoOddAreaSumsSize(int width, int height) {
  if (width < kEdge + 1 || height < kEdge + 1) return 0;
  return size_t((width - 15) / 2) * size_t((height - 15) / 2) * 4;
}

// Vertical sums of 16 lines per byte of the line (16-bit: at most 16 x 255),
// slid two lines at a time down the odd positions; each odd line's sums
// then slid two pixels at a time across.
KolmoAreaSums kolmoOddAreaSums(int32_t* table, const uint8_t* frame, ptrdiff_t pitch, int width, int height, int bpp,
                               int bytes) {
  KolmoAreaSums s;
  // Same limit as in kolmoOddAreaSumsSize; a frame this small leaves `table` untouched.
  if (width < kEdge + 1 || height < kEdge + 1) return s;
  s.columns = (width - 15) / 2;
  s.rows = (height - 15) / 2;
  s.table = table;
  const size_t lineBytes = size_t(width) * bpp;
  // Four spare entries because `pixel` loads four sums at a time, and with 3-byte pixels the load
  // for a line's last pixel runs one entry past the end.
  std::vector<uint16_t> column(lineBytes + 4, 0);
  auto addLine = [&](int y, int sign) {
    const uint8_t* line = frame + y * pitch;
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= lineBytes; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
      __m128i* c = reinterpret_cast<__m128i*>(column.data() + i);
      const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
      const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1);
      _mm_storeu_si128(c, sign > 0 ? _mm_add_epi16(c0, lo) : _mm_sub_epi16(c0, lo));
      _mm_storeu_si128(c + 1, sign > 0 ? _mm_add_epi16(c1, hi) : _mm_sub_epi16(c1, hi));
    }
    for (; i < lineBytes; ++i) column[i] = uint16_t(sign > 0 ? column[i] + line[i] : column[i] - line[i]);
  };
  for (int y = 1; y <= kEdge; ++y) addLine(y, 1);
  // A pixel's column sums as four int32 lanes (bpp 3: the fourth lane is
  // the next pixel's first byte, cleared below).
  const __m128i zero = _mm_setzero_si128();
  auto pixel = [&](int x) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column.data() + size_t(x) * bpp));
    return _mm_unpacklo_epi16(v, zero);
  };
  const __m128i keep = _mm_setr_epi32(-1, -1, -1, bytes == 4 ? -1 : 0);
  for (int r = 0; r < s.rows; ++r) {
    const int y = 2 * r + 1;
    if (r > 0) {
      addLine(y + kEdge - 2, 1);
      addLine(y + kEdge - 1, 1);
      addLine(y - 2, -1);
      addLine(y - 1, -1);
    }
    __m128i sum = zero;
    // The first area of a row is summed in full, pixels 1 to 16; the following ones are derived
    // from it, so it is rebuilt for each row from the moved column sums.
    for (int x = 1; x <= kEdge; ++x) sum = _mm_add_epi32(sum, pixel(x));
    int32_t* out = table + size_t(r) * s.columns * 4;
    for (int c = 0; c < s.columns; ++c) {
      const int x = 2 * c + 1;
      // The same slide across: pixels x + 14 and x + 15 enter, x - 2 and x - 1 leave.
      if (c > 0)
        sum = _mm_sub_epi32(_mm_add_epi32(sum, _mm_add_epi32(pixel(x + kEdge - 2), pixel(x + kEdge - 1))),
                            _mm_add_epi32(pixel(x - 2), pixel(x - 1)));
      // The mask is applied to the stored copy only. The running sum keeps its fourth lane, which
      // is added and subtracted consistently and so does not disturb the other three.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c), _mm_and_si128(sum, keep));
    }
  }
  return s;
}

// Sums each channel of an area packed by kolmoPackArea16, in the layout of one entry of
// kolmoOddAreaSums: four int32, zero for channels that do not count. `packed` must be 16-byte
// aligned.
void kolmoPackedAreaSums(int32_t* sums, const uint8_t* packed, int bpp, int bytes) {
  // 16-bit sums per position of a 16-byte register over the 16 lines
  // (at most 4 x 16 x 255 with 4 registers a line folded together at
  // bpp 4), then folded per byte of the pixel.
  const __m128i zero = _mm_setzero_si128();
  alignas(16) int16_t lanes[48];
  // 16 pixels of bpp bytes make bpp registers of 16 bytes.
  const int registers = bpp;  // 16-byte registers a line
  __m128i acc[4][2];
  for (int r = 0; r < 4; ++r) acc[r][0] = acc[r][1] = zero;
  for (int j = 0; j < kEdge; ++j)
    for (int r = 0; r < registers; ++r) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(packed + (j * registers + r) * 16));
      acc[r][0] = _mm_add_epi16(acc[r][0], _mm_unpacklo_epi8(v, zero));
      acc[r][1] = _mm_add_epi16(acc[r][1], _mm_unpackhi_epi8(v, zero));
    }
  for (int k = 0; k < 4; ++k) sums[k] = 0;
  if (bpp == 4) {
    // Every register holds whole pixels: fold the four together first.
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(acc[0][0], acc[1][0]), _mm_add_epi16(acc[2][0], acc[3][0]));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(acc[0][1], acc[1][1]), _mm_add_epi16(acc[2][1], acc[3][1]));
    // Lanes 0 to 3 and 4 to 7 each hold one pixel's channels. After this last fold a lane is the
    // sum of 8 pixels over 16 lines, at most 8 x 16 x 255 = 32640, still below the signed 16-bit
    // limit; the two lanes of a channel are added in 32 bits.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi16(lo, hi));
    for (int i = 0; i < 8; ++i)
      if (i % 4 < bytes) sums[i % 4] += uint16_t(lanes[i]);
    return;
  }
  for (int r = 0; r < 3; ++r) {
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 16 * r), acc[r][0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 16 * r + 8), acc[r][1]);
  }
  // A 16-byte register does not hold a whole number of 3-byte pixels, so the registers cannot be
  // folded together. All 48 positions are kept apart instead and sorted by i % 3; sums[3] stays 0.
  for (int i = 0; i < 48; ++i) sums[i % 3] += lanes[i];
}

// For each entry of four sums, out[i] is the total of the four absolute differences from `sums`.
// When both sides are channel sums of areas over the same bytes, this never exceeds the areas' sum
// of absolute differences, since differences of opposite sign cancel within a sum.
void kolmoAreaSumsDistances(KolmoMotionForm form, const int32_t* sums, const int32_t* entries, int count,
                            int32_t* out) {
  int i = 0;
  if (form != KolmoMotionForm::Plain) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    auto magnitude = [&](int at) {
      const __m128i d = _mm_sub_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 4 * at)));
      // The shift gives -1 for a negative lane and 0 otherwise; xor and subtraction then negate
      // just the negative lanes. For d = -5 the xor gives 4, and 4 - (-1) = 5.
      const __m128i sign = _mm_srai_epi32(d, 31);
      return _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
    };
    for (; i + 4 <= count; i += 4) {
      // Four entries' lanes summed across: transpose-add.
      const __m128i m0 = magnitude(i), m1 = magnitude(i + 1), m2 = magnitude(i + 2), m3 = magnitude(i + 3);
      // s01 holds lanes 0 + 2 of m0 and m1 in its low half and lanes 1 + 3 in its high half; s23
      // does the same for m2 and m3. Joining low halves with low and high with high, then adding,
      // leaves one complete total per entry, in order.
      const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
      const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(m2, m3), _mm_unpackhi_epi32(m2, m3));
      const __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), total);
    }
  }
  // Takes the last one to three entries after the groups of four, or all of them in the plain
  // form.
  for (; i < count; ++i) {
    int32_t d = 0;
    for (int k = 0; k < 4; ++k) d += std::abs(sums[k] - entries[4 * i + k]);
    out[i] = d;
  }
}
