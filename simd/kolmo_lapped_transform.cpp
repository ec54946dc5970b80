// Inverse lapped transform of the old-layer image decoder: odd-frequency
// rotations and overlap butterflies with the block above and to the left,
// then the 8 x 8 inverse transform with two more bits of shift.
//
// Rotation pairs (cos, sin) in units of 2^-15: R1 = (24068, 22236),
// R2 = (29080, 15103), R3 = (31794, 7931). The SIMD form (flag 2 or 8) uses
// (22237, 24069), (15103, 29081), (7931, 31795) in the sums and 22237 in the
// R1 difference, saturates its 16-bit pre-scalings, intermediate sums and
// butterflies; its horizontal butterflies saturate only with flag 8.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/kolmo_block_kernels.h"
#include "simd/kolmo_sse2_transpose.h"
#include "simd/zsl_float_transforms.h"

namespace {

// The plain form: products and sums in 32 bits, results wrapped to 16.
int16_t Wrap(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

// The three rotations on the odd entries x[1], x[3], x[5], x[7] (stride apart).
void Rotate(int16_t* x, int stride, int scale, int s1, int s2, int s3) {
  const int64_t x1 = int64_t(x[stride]) * scale, x3 = int64_t(x[3 * stride]) * scale;
  const int64_t x5 = x[5 * stride], x7 = x[7 * stride];
  const int64_t u1 = (7931 * x5 + 31794 * x7) >> s1;
  const int64_t n7 = (7931 * x7 - 31794 * x5) >> s2;
  const int64_t u2 = (15103 * x3 + 29080 * u1) >> 15;
  const int64_t n5 = (15103 * u1 - 29080 * x3) >> s3;
  const int64_t n1 = (22236 * x1 + 24068 * u2) >> s3;
  const int64_t n3 = (22236 * u2 - 24068 * x1) >> s3;
  x[stride] = Wrap(n1);
  x[3 * stride] = Wrap(n3);
  x[5 * stride] = Wrap(n5);
  x[7 * stride] = Wrap(n7);
}

// The SIMD form in 16-bit lanes, eight columns (or, transposed, eight rows)
// at once: each rotation is a multiply-add of two 16-bit values into 32 bits
// (exact: no sum reaches 2^31), shifted and packed with saturation.
namespace lanes {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// sat((a x ka + b x kb) >> shift) per lane.
inline __m128i MulAdd(__m128i a, __m128i b, int16_t ka, int16_t kb, int shift) {
  const __m128i k = _mm_set1_epi32(int32_t(uint32_t(uint16_t(ka)) | uint32_t(uint16_t(kb)) << 16));
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), count);
  const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), count);
  return _mm_packs_epi32(lo, hi);
}

// x saturated times 16 (four saturating doublings give the same).
inline __m128i Times16(__m128i x) {
  for (int i = 0; i < 4; ++i) x = _mm_adds_epi16(x, x);
  return x;
}

// The three rotations on rows 1, 3, 5 and 7 of x (eight lanes each).
void Rotate(__m128i x[8], bool prescale, int s1, int s2, int s3) {
  const __m128i x1 = prescale ? Times16(x[1]) : x[1], x3 = prescale ? Times16(x[3]) : x[3];
  const __m128i u1 = MulAdd(x[5], x[7], 7931, 31795, s1);
  const __m128i n7 = MulAdd(x[7], x[5], 7931, -31794, s2);
  const __m128i u2 = MulAdd(x3, u1, 15103, 29081, 15);
  const __m128i n5 = MulAdd(u1, x3, 15103, -29080, s3);
  const __m128i n1 = MulAdd(x1, u2, 22237, 24069, s3);
  const __m128i n3 = MulAdd(u2, x1, 22237, -24068, s3);
  x[1] = n1;
  x[3] = n3;
  x[5] = n5;
  x[7] = n7;
}

// (a + b) >> 1 per lane in 32 bits (never outside 16 bits).
inline __m128i HalfSum(__m128i a, __m128i b, bool subtract) {
  const __m128i a0 = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16), a1 = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
  const __m128i b0 = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16), b1 = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
  const __m128i lo = subtract ? _mm_sub_epi32(a0, b0) : _mm_add_epi32(a0, b0);
  const __m128i hi = subtract ? _mm_sub_epi32(a1, b1) : _mm_add_epi32(a1, b1);
  return _mm_packs_epi32(_mm_srai_epi32(lo, 1), _mm_srai_epi32(hi, 1));
}

// Steps 1 to 4 of the SIMD form; saturate: the horizontal butterflies
// saturate (flag 8) or wrap (flag 2 alone).
void Overlap(int16_t* block, int16_t* left, int16_t* upper, bool saturate) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load(block + r * 8);
  Rotate(x, true, 11, 13, 17);
  for (int r = 0; r < 8; r += 2) {
    const __m128i x4 = _mm_adds_epi16(_mm_adds_epi16(x[r], x[r]), _mm_adds_epi16(x[r], x[r]));
    const __m128i a = _mm_adds_epi16(x4, x[r + 1]), b = _mm_subs_epi16(x4, x[r + 1]);
    const __m128i old = Load(upper + r * 8);
    Store(upper + r * 8, a);
    Store(upper + (r + 1) * 8, b);
    x[r] = _mm_adds_epi16(old, b);
    x[r + 1] = _mm_subs_epi16(old, b);
  }
  // Rows as lanes: the horizontal steps work on columns of the transpose.
  Kolmo::TransposeWords8x8(x);
  Rotate(x, false, 15, 15, 15);
  __m128i l[8];
  for (int c = 0; c < 8; ++c) l[c] = Load(left + c * 8);
  Kolmo::TransposeWords8x8(l);
  for (int c = 0; c < 8; c += 2) {
    const __m128i a = saturate ? _mm_adds_epi16(x[c], x[c + 1]) : _mm_add_epi16(x[c], x[c + 1]);
    const __m128i b = saturate ? _mm_subs_epi16(x[c], x[c + 1]) : _mm_sub_epi16(x[c], x[c + 1]);
    const __m128i old = l[c];
    l[c] = a;
    l[c + 1] = b;
    x[c] = HalfSum(old, b, false);
    x[c + 1] = HalfSum(old, b, true);
  }
  Kolmo::TransposeWords8x8(l);
  for (int c = 0; c < 8; ++c) Store(left + c * 8, l[c]);
  Kolmo::TransposeWords8x8(x);
  for (int r = 0; r < 8; ++r) Store(block + r * 8, x[r]);
}

}  // namespace lanes

}  // namespace

void zglInverseLOT8x8(int16_t* block, int16_t* left, int16_t* upper, uint32_t decodeFlags, uint32_t processorFlags) {
  if (processorFlags & (0x02 | 0x08)) {
    lanes::Overlap(block, left, upper, (processorFlags & 0x08) != 0);
    zglInverseTransform8x8Scaled(block, decodeFlags, processorFlags, 2);
    return;
  }
  for (int c = 0; c < 8; ++c) Rotate(block + c, 8, 16, 11, 13, 17);
  for (int r = 0; r < 8; r += 2) {
    for (int c = 0; c < 8; ++c) {
      const int32_t x4 = 4 * block[r * 8 + c], x1 = block[(r + 1) * 8 + c];
      const int16_t a = Wrap(x4 + x1), b = Wrap(x4 - x1);
      const int32_t old = upper[r * 8 + c];
      upper[r * 8 + c] = a;
      upper[(r + 1) * 8 + c] = b;
      block[r * 8 + c] = Wrap(old + b);
      block[(r + 1) * 8 + c] = Wrap(old - b);
    }
  }
  for (int r = 0; r < 8; ++r) Rotate(block + r * 8, 1, 1, 15, 15, 15);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; c += 2) {
      int16_t* x = block + r * 8 + c;
      int16_t* l = left + r * 8 + c;
      const int16_t a = Wrap(int32_t(x[0]) + x[1]), b = Wrap(int32_t(x[0]) - x[1]);
      const int32_t old = l[0];
      l[0] = a;
      l[1] = b;
      x[0] = Wrap((old + b) >> 1);
      x[1] = Wrap((old - b) >> 1);
    }
  }
  zglInverseTransform8x8Scaled(block, decodeFlags, processorFlags, 2);
}

void InverseLOTBlocks(KolmoDecoderState& d, int16_t* upperStates) {
  const int blocks = std::clamp(d.blockCount, 0, KOLMO_MAX_BLOCKS);
  int f = 0, g = 0, next = 0;
  auto group = [&] {
    for (int i = 0; i < 4 && next < blocks; ++i, ++next)
      zglInverseLOT8x8(d.coefficients[next], d.leftStates + (f + i / 2) * 64, upperStates + (g + i % 2) * 64,
                       d.decodeFlags, d.layoutFlags);
    f += 2;
    g += 2;
  };
  group();
  if (d.channelCount >= 3) {
    if (d.formatCode == KOLMO_FORMAT_FULL_CHROMA) {
      group();
      group();
    } else if (d.formatCode == KOLMO_FORMAT_HALF_CHROMA) {
      for (int c = 0; c < 2 && next < blocks; ++c, ++next, ++f, ++g)
        zglInverseLOT8x8(d.coefficients[next], d.leftStates + f * 64, upperStates + g * 64, d.decodeFlags,
                         d.layoutFlags);
    } else {
      return;  // other layouts stay untransformed
    }
    if (d.channelCount == 4) group();
  }
}
