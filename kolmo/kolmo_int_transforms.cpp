// Integer inverse DCT and lapped transform; arithmetic in
// kolmo_int_transforms.h.
#include "kolmo/kolmo_int_transforms.h"

#include <emmintrin.h>

#include <cmath>

#include "simd/kolmo_sse2_transpose.h"
#include "system/s_system.h"

namespace {

struct IDCTMatrix {
  int16_t b[8][8];  // b[i][k]
  IDCTMatrix() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 8; ++i) {
      b[i][0] = 16385;
      for (int k = 1; k < 8; ++k) {
        long v = std::lround(16384.0 * std::cos(pi * (2 * i + 1) * k / 16.0));
        if (v == 9102 || v == 6270 || v == 3196) ++v;
        b[i][k] = static_cast<int16_t>(v);
      }
    }
  }
};

const IDCTMatrix& Matrix() {
  static const IDCTMatrix m;
  return m;
}

// The forward matrix a[k][i] = round(16384 c'k cos(pi (2i + 1) k / 16)),
// c'0 = 1/2, c'k = 1; kept as b[k][i] so both directions share the kernels.
struct FDCTMatrix {
  int16_t b[8][8];
  FDCTMatrix() {
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 8; ++k)
      for (int i = 0; i < 8; ++i)
        b[k][i] = static_cast<int16_t>(std::lround((k == 0 ? 8192.0 : 16384.0) * std::cos(pi * (2 * i + 1) * k / 16.0)));
  }
};

const FDCTMatrix& ForwardMatrix() {
  static const FDCTMatrix m;
  return m;
}

// Rotation pairs {c, s}, in the order the inverse applies them.
constexpr int16_t kRotations[3][2] = {{3965, 15897}, {7552, 14540}, {11118, 12034}};
// Element pairs they rotate: (5, 7), (3, 5), (1, 3).
constexpr int kRotationFirst[3] = {5, 3, 1};

inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Sum of eight products, wrapping in 32 bits as the packed multiply-add does.
inline int32_t Dot8(const int16_t* b, const int16_t* x, int stride) {
  uint32_t acc = 0;
  for (int k = 0; k < 8; ++k) acc += static_cast<uint32_t>(int32_t{b[k]} * int32_t{x[k * stride]});
  return static_cast<int32_t>(acc);
}

// Undoes one direction of the lapping on eight lines of a block: element j
// of line l is at base[l * lineStep + j * elementStep]; the record has the
// same addressing.
void UnlapPlain(int16_t* block, int16_t* record, int lineStep, int elementStep) {
  for (int l = 0; l < 8; ++l) {
    int16_t* x = block + l * lineStep;
    for (int r = 0; r < 3; ++r) {
      int16_t& a = x[kRotationFirst[r] * elementStep];
      int16_t& b = x[(kRotationFirst[r] + 2) * elementStep];
      const int32_t c = kRotations[r][0], s = kRotations[r][1];
      const int32_t na = (a * c + b * s) >> 14;
      const int32_t nb = (b * c - a * s) >> 14;
      a = Saturate16(na);
      b = Saturate16(nb);
    }
    int16_t* rec = record + l * lineStep;
    for (int j = 0; j < 4; ++j) {
      const int e = 2 * j * elementStep, o = (2 * j + 1) * elementStep;
      const int16_t s = Saturate16(int32_t{x[e]} + x[o]);
      const int16_t d = Saturate16(int32_t{x[e]} - x[o]);
      const int32_t kept = rec[e];
      x[e] = static_cast<int16_t>((kept + d) >> 1);
      x[o] = static_cast<int16_t>((kept - d) >> 1);
      rec[e] = s;
      rec[o] = d;
    }
  }
}

// SSE2 helpers.

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i PairConstant(int16_t lo, int16_t hi) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// floor((a + b) / 2) and floor((a - b) / 2) of 16-bit lanes, exactly.
inline __m128i HalfSum(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi16(1);
  return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                       _mm_and_si128(_mm_and_si128(a, b), one));
}
inline __m128i HalfDifference(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi16(1);
  return _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                       _mm_and_si128(_mm_andnot_si128(a, b), one));
}

// The column direction of UnlapPlain on eight row vectors.
void UnlapRowsSSE2(__m128i x[8], __m128i rec[8]) {
  for (int r = 0; r < 3; ++r) {
    const int f = kRotationFirst[r];
    const __m128i forA = PairConstant(kRotations[r][0], kRotations[r][1]);
    const __m128i forB = PairConstant(static_cast<int16_t>(-kRotations[r][1]), kRotations[r][0]);
    const __m128i lo = _mm_unpacklo_epi16(x[f], x[f + 2]);
    const __m128i hi = _mm_unpackhi_epi16(x[f], x[f + 2]);
    x[f] = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, forA), 14), _mm_srai_epi32(_mm_madd_epi16(hi, forA), 14));
    x[f + 2] =
        _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, forB), 14), _mm_srai_epi32(_mm_madd_epi16(hi, forB), 14));
  }
  for (int j = 0; j < 4; ++j) {
    const __m128i s = _mm_adds_epi16(x[2 * j], x[2 * j + 1]);
    const __m128i d = _mm_subs_epi16(x[2 * j], x[2 * j + 1]);
    x[2 * j] = HalfSum(rec[2 * j], d);
    x[2 * j + 1] = HalfDifference(rec[2 * j], d);
    rec[2 * j] = s;
    rec[2 * j + 1] = d;
  }
}

}  // namespace

namespace {

// out[o] = (sum_j m[o][j] in[j]) >> 14 over each row, saturated, then
// >> 16 over each column.
void Transform8x8Plain(const int16_t (*b)[8], int16_t* block) {
  int16_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i) t[8 * r + i] = Saturate16(Dot8(b[i], block + 8 * r, 1) >> 14);
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < 8; ++i) block[8 * i + c] = Saturate16(Dot8(b[i], t + c, 8) >> 16);
}

// A matrix's SSE2 constants, built once rather than on every block.
struct PackedMatrix {
  __m128i rowLo[4], rowHi[4];  // row pass: outputs 0..3 and 4..7 of pair p
  __m128i pair[8][4];          // column pass: output i, rows (2p, 2p + 1)
  explicit PackedMatrix(const int16_t (*b)[8]) {
    for (int p = 0; p < 4; ++p) {
      rowLo[p] = _mm_setr_epi16(b[0][2 * p], b[0][2 * p + 1], b[1][2 * p], b[1][2 * p + 1], b[2][2 * p],
                                b[2][2 * p + 1], b[3][2 * p], b[3][2 * p + 1]);
      rowHi[p] = _mm_setr_epi16(b[4][2 * p], b[4][2 * p + 1], b[5][2 * p], b[5][2 * p + 1], b[6][2 * p],
                                b[6][2 * p + 1], b[7][2 * p], b[7][2 * p + 1]);
    }
    for (int i = 0; i < 8; ++i) {
      for (int p = 0; p < 4; ++p) pair[i][p] = PairConstant(b[i][2 * p], b[i][2 * p + 1]);
    }
  }
};

const PackedMatrix& PackedInverse() {
  static const PackedMatrix m(Matrix().b);
  return m;
}
const PackedMatrix& PackedForward() {
  static const PackedMatrix m(ForwardMatrix().b);
  return m;
}

// The product over the first 2 x Pairs rows (the rest are zero), with
// columns 4..7 zero when Narrow. Constant counts keep the rows in registers.
template <int Pairs, bool Narrow>
void TransformRows(const PackedMatrix& m, const __m128i* in, int16_t* block) {
  // Row pass: the outputs i = 0..3 and 4..7 of a row as 32-bit lanes, summed
  // over the coefficient pairs (2p, 2p + 1).
  const __m128i* rowLo = m.rowLo;
  const __m128i* rowHi = m.rowHi;
  __m128i x[2 * Pairs];
  for (int r = 0; r < 2 * Pairs; ++r) {
    const __m128i row = in[r];
    const __m128i p0 = _mm_shuffle_epi32(row, 0x00), p1 = _mm_shuffle_epi32(row, 0x55);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(p0, rowLo[0]), _mm_madd_epi16(p1, rowLo[1]));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(p0, rowHi[0]), _mm_madd_epi16(p1, rowHi[1]));
    if constexpr (!Narrow) {
      const __m128i p2 = _mm_shuffle_epi32(row, 0xAA), p3 = _mm_shuffle_epi32(row, 0xFF);
      lo = _mm_add_epi32(lo, _mm_add_epi32(_mm_madd_epi16(p2, rowLo[2]), _mm_madd_epi16(p3, rowLo[3])));
      hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_madd_epi16(p2, rowHi[2]), _mm_madd_epi16(p3, rowHi[3])));
    }
    x[r] = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
  }
  // Column pass on all eight columns at once: rows (2p, 2p + 1) interleaved.
  __m128i pairLo[Pairs], pairHi[Pairs];
  for (int p = 0; p < Pairs; ++p) {
    pairLo[p] = _mm_unpacklo_epi16(x[2 * p], x[2 * p + 1]);
    pairHi[p] = _mm_unpackhi_epi16(x[2 * p], x[2 * p + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    __m128i lo = _mm_madd_epi16(pairLo[0], m.pair[i][0]), hi = _mm_madd_epi16(pairHi[0], m.pair[i][0]);
    for (int p = 1; p < Pairs; ++p) {
      const __m128i k = m.pair[i][p];
      lo = _mm_add_epi32(lo, _mm_madd_epi16(pairLo[p], k));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(pairHi[p], k));
    }
    Store(block + 8 * i, _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16)));
  }
}

void Transform8x8SSE2(const PackedMatrix& m, int16_t* block) {
  // Zero input rows give zero rows, and zero columns 4..7 add nothing to
  // the row pass: only the row pairs up to the last non-zero row are
  // summed, over the coefficient pairs that can be non-zero. The sums wrap
  // alike in any order, so the result is that of the full product.
  const __m128i zero = _mm_setzero_si128();
  __m128i in[8];
  __m128i any = zero;
  int rows = 0;
  for (int r = 0; r < 8; ++r) {
    in[r] = Load(block + 8 * r);
    any = _mm_or_si128(any, in[r]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(in[r], zero)) != 0xFFFF) rows = r + 1;
  }
  const bool narrow = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_unpackhi_epi64(any, any), zero)) == 0xFFFF;
  switch ((rows + 1) / 2) {
    case 0:
    case 1:
      return narrow ? TransformRows<1, true>(m, in, block) : TransformRows<1, false>(m, in, block);
    case 2:
      return narrow ? TransformRows<2, true>(m, in, block) : TransformRows<2, false>(m, in, block);
    case 3:
      return narrow ? TransformRows<3, true>(m, in, block) : TransformRows<3, false>(m, in, block);
    default:
      return narrow ? TransformRows<4, true>(m, in, block) : TransformRows<4, false>(m, in, block);
  }
}

}  // namespace

void kolmoInverseDCT8x8Int16Plain(int16_t* block) { Transform8x8Plain(Matrix().b, block); }
void kolmoInverseDCT8x8Int16SSE2(int16_t* block) { Transform8x8SSE2(PackedInverse(), block); }
void kolmoForwardDCT8x8Int16Plain(int16_t* block) { Transform8x8Plain(ForwardMatrix().b, block); }
void kolmoForwardDCT8x8Int16SSE2(int16_t* block) { Transform8x8SSE2(PackedForward(), block); }

void kolmoInverseLOT8x8Int16Plain(int16_t* block, int16_t* left, int16_t* upper) {
  UnlapPlain(block, upper, 1, 8);  // lines are columns, elements rows
  UnlapPlain(block, left, 8, 1);
  kolmoInverseDCT8x8Int16Plain(block);
}

void kolmoInverseLOT8x8Int16SSE2(int16_t* block, int16_t* left, int16_t* upper) {
  __m128i x[8], rec[8];
  for (int r = 0; r < 8; ++r) {
    x[r] = Load(block + 8 * r);
    rec[r] = Load(upper + 8 * r);
  }
  UnlapRowsSSE2(x, rec);
  for (int r = 0; r < 8; ++r) {
    Store(upper + 8 * r, rec[r]);
    rec[r] = Load(left + 8 * r);
  }
  Kolmo::TransposeWords8x8(x);
  Kolmo::TransposeWords8x8(rec);
  UnlapRowsSSE2(x, rec);
  Kolmo::TransposeWords8x8(x);
  Kolmo::TransposeWords8x8(rec);
  for (int r = 0; r < 8; ++r) {
    Store(block + 8 * r, x[r]);
    Store(left + 8 * r, rec[r]);
  }
  kolmoInverseDCT8x8Int16SSE2(block);
}

namespace {

// A block whose only coefficient is its DC comes out flat: every row but
// the first passes as zeros, and each pass reduces to one product by
// B[i][0], the same for every i. The value is what both passes give,
// saturation included; the dispatcher takes this path for both forms.
bool OnlyDC(const int16_t* block) {
  if (!(MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2)) {
    for (int i = 1; i < 64; ++i)
      if (block[i] != 0) return false;
    return true;
  }
  __m128i any = _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), Load(block));
  for (int r = 1; r < 8; ++r) any = _mm_or_si128(any, Load(block + 8 * r));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

void FillFromDC(int16_t* block) {
  const int16_t row = Saturate16((16385 * int32_t{block[0]}) >> 14);
  const int16_t v = Saturate16((16385 * int32_t{row}) >> 16);
  for (int i = 0; i < 64; ++i) block[i] = v;
}

}  // namespace

extern "C" {

void kolmoForwardDCT8x8Int16(int16_t* block) {
  if (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2)
    kolmoForwardDCT8x8Int16SSE2(block);
  else
    kolmoForwardDCT8x8Int16Plain(block);
}

void kolmoInverseDCT8x8Int16(int16_t* block) {
  if (OnlyDC(block)) return FillFromDC(block);
  if (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2)
    kolmoInverseDCT8x8Int16SSE2(block);
  else
    kolmoInverseDCT8x8Int16Plain(block);
}

void kolmoInverseLOT8x8Int16(int16_t* block, int16_t* left, int16_t* upper) {
  if (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2)
    kolmoInverseLOT8x8Int16SSE2(block, left, upper);
  else
    kolmoInverseLOT8x8Int16Plain(block, left, upper);
}

}  // extern "C"
