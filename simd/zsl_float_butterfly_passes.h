// Iterative SIMD form of the float butterfly transforms, for 2^5 points and
// up (2^6 for the 8-wide form). Entry points are declared at the end; the
// kernels are templates over the vector width, compiled once per width
// (zsl_float_butterfly_sse.cpp, zsl_float_butterfly_avx.cpp).
//
// Every float operation is the one the recursive SSE form does, on the same
// operands in the same order (no fused multiply-add), so the results are the
// same to the last bit; only the schedule changes:
//   1. Split passes, breadth first, two levels per pass: a block of m floats
//      becomes m/2 sums and m/2 differences weighted by the block's table,
//      down to blocks of 8 (ping-pong between source and scratch).
//   2. The last split (8 -> 4 + 4) and the 4-point matrix product, on W
//      blocks at once (lanes = blocks). Output k of the block whose path is
//      b (a 1 per difference branch, top level first) ends at
//      y[k * 2^L + reverse(b)], L the block's depth; so the base outputs
//      fill a 4 x n/4 matrix, one column per block.
//   3. The odd-output corrections o[k] = 2 o[k] - o[k - 1], deepest level
//      first. At depth L they run down columns 2^L .. 2^(L+1) - 1 of y seen
//      as rows of 2^(L+1): one chain per column, so W chains per vector.
//      The two deepest levels run in step 2 on the products in registers;
//      the three shallowest run together in one sweep over y that keeps
//      each chain's last value in a register (a shallower level may rewrite
//      that value in memory before the chain reads it). The sweep is bound
//      by the latency of its chains, so two transforms may share it.
// The inverse goes level by level: each level spreads its inputs, the level
// below inverts the even ones, a forward transform (with one more chain in
// its sweep) the weighted odd ones, and the two halves combine.
#pragma once
#include <cstdint>

// The recursive SSE inverse (zsl_float_transforms.cpp), which serves the
// levels below 2^6 points.
void zslFloatInverseButterflyRecursionSSE(float* destination, const float* source, int32_t step, float* work,
                                          int32_t degree);

// This header is included by translation units built for different
// instruction sets: its kernels must keep internal linkage.
#ifdef ZSL_FLOAT_BUTTERFLY_KERNELS
#include <immintrin.h>

#include "zsl/qln_cosine_tables.h"

namespace {

struct Lanes4 {
  using V = __m128;
  static constexpr int32_t kWidth = 4;
  static V Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V Set(float f) { return _mm_set1_ps(f); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Reverse(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
  // Four floats from p[0] + offset (for wider vectors, the next four from p[4] + offset).
  static V LoadGroups(const float* const* p, int32_t offset) { return _mm_loadu_ps(p[0] + offset); }
  // a, b: 2W consecutive floats; even and odd ones.
  static void Deinterleave(V a, V b, V* even, V* odd) {
    *even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    *odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static V UnpackLo(V a, V b) { return _mm_unpacklo_ps(a, b); }
  static V UnpackHi(V a, V b) { return _mm_unpackhi_ps(a, b); }
  static V Low2(V a, V b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static V High2(V a, V b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
};

#ifdef ZSL_FLOAT_BUTTERFLY_WIDE
struct Lanes8 {
  using V = __m256;
  static constexpr int32_t kWidth = 8;
  static V Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V Set(float f) { return _mm256_set1_ps(f); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Reverse(V v) {
    const V swapped = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_permute_ps(swapped, _MM_SHUFFLE(0, 1, 2, 3));
  }
  static V LoadGroups(const float* const* p, int32_t offset) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[0] + offset)), _mm_loadu_ps(p[4] + offset), 1);
  }
  static void Deinterleave(V a, V b, V* even, V* odd) {
    const V low = _mm256_permute2f128_ps(a, b, 0x20), high = _mm256_permute2f128_ps(a, b, 0x31);
    *even = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    *odd = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static V UnpackLo(V a, V b) { return _mm256_unpacklo_ps(a, b); }
  static V UnpackHi(V a, V b) { return _mm256_unpackhi_ps(a, b); }
  static V Low2(V a, V b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)); }
  static V High2(V a, V b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)); }
};
#endif

// Bit reversal of up to 9 bits (blocks of 8 in 4096 points).
struct ReversalTable {
  uint16_t value[512];
  constexpr ReversalTable() : value() {
    for (int32_t v = 0; v < 512; ++v) {
      int32_t r = 0;
      for (int32_t b = 0; b < 9; ++b) r |= ((v >> b) & 1) << (8 - b);
      value[v] = static_cast<uint16_t>(r);
    }
  }
};
constexpr ReversalTable kReversal;

int32_t Reverse(int32_t v, int32_t bits) { return kReversal.value[v] >> (9 - bits); }

// One level: each block of m floats (m / 2 >= width) into sums and weighted differences.
template <class L>
void SplitPass(float* out, const float* in, int32_t n, int32_t degreeOfBlock) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const int32_t m = 1 << degreeOfBlock, h = m / 2;
  const float* t = zslCosineTables[degreeOfBlock - 1];
  for (int32_t b = 0; b < n; b += m) {
    const float* x = in + b;
    float* o = out + b;
    for (int32_t i = 0; i < h; i += W) {
      const V lo = L::Load(x + i), hi = L::Reverse(L::Load(x + m - W - i));
      L::Store(o + i, L::Add(lo, hi));
      L::Store(o + h + i, L::Mul(L::Sub(lo, hi), L::Load(t + i)));
    }
  }
}

// Two levels in one pass (m / 4 >= width): the block of m splits into s and
// d, each of which splits again; the four quarters go to the block's place
// in out, in the order s-sums, s-differences, d-sums, d-differences.
template <class L>
void SplitPairPass(float* out, const float* in, int32_t n, int32_t degreeOfBlock) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const int32_t m = 1 << degreeOfBlock, h = m / 2, q = m / 4;
  const float* t1 = zslCosineTables[degreeOfBlock - 1];
  const float* t2 = zslCosineTables[degreeOfBlock - 2];
  for (int32_t b = 0; b < n; b += m) {
    const float* x = in + b;
    float* o = out + b;
    for (int32_t i = 0; i < q; i += W) {
      // Inputs i.. pair with m-1-i..; inputs h-W-i.. with h+i.. reversed.
      const V a = L::Load(x + i), rb = L::Reverse(L::Load(x + m - W - i));
      const V c = L::Load(x + h - W - i), rd = L::Reverse(L::Load(x + h + i));
      const V sa = L::Add(a, rb), da = L::Mul(L::Sub(a, rb), L::Load(t1 + i));
      const V sc = L::Add(c, rd), dc = L::Mul(L::Sub(c, rd), L::Load(t1 + h - W - i));
      // s[i..] pairs with s[h-1-i..], which is sc reversed; likewise d.
      const V rsc = L::Reverse(sc), rdc = L::Reverse(dc), w = L::Load(t2 + i);
      L::Store(o + i, L::Add(sa, rsc));
      L::Store(o + q + i, L::Mul(L::Sub(sa, rsc), w));
      L::Store(o + h + i, L::Add(da, rdc));
      L::Store(o + h + q + i, L::Mul(L::Sub(da, rdc), w));
    }
  }
}

// The 4 x 4 matrix and the last split's weights, as vectors.
template <class L>
struct BaseConstants {
  typename L::V m[4][4], t[4];
  BaseConstants() {
    for (int32_t i = 0; i < 4; ++i) {
      for (int32_t j = 0; j < 4; ++j) m[i][j] = L::Set(zslDCT4InverseMatrix[i][j]);
      t[i] = L::Set(zslCosineTables[2][i]);
    }
  }
};

// The 4-point outputs of the lanes' blocks: out[j] = ((in0 m0j + in1 m1j) + in2 m2j) + in3 m3j.
template <class L>
inline __attribute__((always_inline)) void MatrixProduct(const typename L::V* in, const BaseConstants<L>& k,
                                                         typename L::V* out) {
#pragma GCC unroll 4
  for (int32_t j = 0; j < 4; ++j) {
    out[j] = L::Mul(in[0], k.m[0][j]);
#pragma GCC unroll 4
    for (int32_t i = 1; i < 4; ++i) out[j] = L::Add(out[j], L::Mul(in[i], k.m[i][j]));
  }
}

// Rows r0..r3 (lanes = the four floats of one block, per group of 4 lanes)
// into columns (lanes = blocks).
template <class L>
inline __attribute__((always_inline)) void Transpose(typename L::V* r) {
  using V = typename L::V;
  const V t0 = L::UnpackLo(r[0], r[1]), t1 = L::UnpackLo(r[2], r[3]);
  const V t2 = L::UnpackHi(r[0], r[1]), t3 = L::UnpackHi(r[2], r[3]);
  r[0] = L::Low2(t0, t1);
  r[1] = L::High2(t0, t1);
  r[2] = L::Low2(t2, t3);
  r[3] = L::High2(t2, t3);
}

// The number of correction depths that BasePass does itself (below).
int32_t BaseCorrections(int32_t degree) { return (degree - 3 >= 3) + (degree - 4 >= 3); }

// The last split of every block of 8 and the 4-point products of both
// halves, written as columns of y (rows of n / 4). The two deepest
// correction depths (when not among the sweep's three) run on the products
// before they are stored: at depth D-3 the difference half's column is one
// chain down the 4 rows; at depth D-4, for the columns from n / 16, the chain
// alternates between the sum and the difference half of each row.
template <class L>
void BasePass(float* y, const float* in, int32_t degree) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const int32_t n = 1 << degree, rowLength = n / 4, blocks = n / 8, bits = degree - 3;
  const int32_t corrections = BaseCorrections(degree);
  const BaseConstants<L> k;
  const V two = L::Set(2.0f);
  // Column c + l is block reverse(c) + reverse(l): c has no bits below the width.
  int32_t offset[W];
#pragma GCC unroll 8
  for (int32_t l = 0; l < W; ++l) offset[l] = 8 * Reverse(l, bits);
  for (int32_t c = 0; c < blocks; c += W) {
    const float* base = in + 8 * Reverse(c, bits);
    // Lane l is column c + l; a wider vector takes lanes 4.. from offset[4]...
    const float* lo[W];
#pragma GCC unroll 8
    for (int32_t l = 0; l < W; ++l) lo[l] = base + offset[l];
    V a[4], b[4];
#pragma GCC unroll 4
    for (int32_t r = 0; r < 4; ++r) {
      a[r] = L::LoadGroups(lo + r, 0);
      b[r] = L::LoadGroups(lo + r, 4);
    }
    Transpose<L>(a);
    Transpose<L>(b);
    V s[4], d[4];
#pragma GCC unroll 4
    for (int32_t i = 0; i < 4; ++i) {
      s[i] = L::Add(a[i], b[3 - i]);
      d[i] = L::Mul(L::Sub(a[i], b[3 - i]), k.t[i]);
    }
    V sums[4], differences[4];
    MatrixProduct<L>(s, k, sums);
    MatrixProduct<L>(d, k, differences);
    if (corrections >= 1) {
      V last = L::Set(0.0f);
#pragma GCC unroll 4
      for (int32_t j = 0; j < 4; ++j) last = differences[j] = L::Sub(L::Mul(two, differences[j]), last);
    }
    if (corrections >= 2 && c >= blocks / 2) {
      V last = L::Set(0.0f);
#pragma GCC unroll 4
      for (int32_t j = 0; j < 4; ++j) {
        last = sums[j] = L::Sub(L::Mul(two, sums[j]), last);
        last = differences[j] = L::Sub(L::Mul(two, differences[j]), last);
      }
    }
#pragma GCC unroll 4
    for (int32_t j = 0; j < 4; ++j) {
      L::Store(y + j * rowLength + c, sums[j]);
      L::Store(y + j * rowLength + blocks + c, differences[j]);
    }
  }
}

// The corrections of depth `level` (2^level >= width): columns 2^level ..
// 2^(level+1) - 1 of rows of 2^(level+1), each row from the one above (the
// first from 0). G vectors of columns at a time, their chains in registers.
template <class L, int32_t G>
void CorrectColumns(float* y, int32_t n, int32_t half) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const V two = L::Set(2.0f);
  for (int32_t c = 0; c < half; c += G * W) {
    V last[G];
    for (int32_t g = 0; g < G; ++g) last[g] = L::Set(0.0f);
    for (float* row = y + half + c; row < y + n; row += 2 * half) {
      for (int32_t g = 0; g < G; ++g) {
        last[g] = L::Sub(L::Mul(two, L::Load(row + g * W)), last[g]);
        L::Store(row + g * W, last[g]);
      }
    }
  }
}

template <class L>
void CorrectionPass(float* y, int32_t n, int32_t level) {
  const int32_t half = 1 << level, vectors = half / L::kWidth;
  if (vectors >= 4) {
    CorrectColumns<L, 4>(y, n, half);
  } else if (vectors == 2) {
    CorrectColumns<L, 2>(y, n, half);
  } else {
    CorrectColumns<L, 1>(y, n, half);
  }
}

// Depths 2, 1 and 0 in one sweep over rows of 8 (a chain starts from 0:
// 2 o - 0 is 2 o exactly, signed zeros included). With `Whole`, a further
// chain over every output (the inverse's correction of its odd half) runs
// behind them. The chains wait on each other's latency: K transforms are
// swept together so that their chains overlap.
template <bool Whole, int32_t K>
void ShallowCorrections(float* const* y, int32_t n) {
  float c2[K][4] = {}, c1[K][2] = {}, c0[K] = {}, all[K] = {};
  for (int32_t r = 0; r < n; r += 8) {
#pragma GCC unroll 2
    for (int32_t t = 0; t < K; ++t) {
      float* p = y[t] + r;
      // Depth 2: columns 4..7 of the row of 8.
      for (int32_t j = 0; j < 4; ++j) c2[t][j] = 2.0f * p[4 + j] - c2[t][j];
      // Depth 1: columns 2, 3 of the rows 0..3 and 4..7.
      const float a2 = 2.0f * p[2] - c1[t][0], a3 = 2.0f * p[3] - c1[t][1];
      c1[t][0] = 2.0f * c2[t][2] - a2;
      c1[t][1] = 2.0f * c2[t][3] - a3;
      // Depth 0: the odd columns.
      const float o1 = 2.0f * p[1] - c0[t];
      const float o3 = 2.0f * a3 - o1;
      const float o5 = 2.0f * c2[t][1] - o3;
      c0[t] = 2.0f * c1[t][1] - o5;
      // Stored one by one: gathered in an array, they would be read back
      // through memory in the chain below.
      const float v4 = c2[t][0], v6 = c1[t][0], v7 = c0[t];
      if constexpr (Whole) {
        float w = all[t];
        p[0] = w = 2.0f * p[0] - w;
        p[1] = w = 2.0f * o1 - w;
        p[2] = w = 2.0f * a2 - w;
        p[3] = w = 2.0f * o3 - w;
        p[4] = w = 2.0f * v4 - w;
        p[5] = w = 2.0f * o5 - w;
        p[6] = w = 2.0f * v6 - w;
        p[7] = w = 2.0f * v7 - w;
        all[t] = w;
      } else {
        p[1] = o1;
        p[2] = a2;
        p[3] = o3;
        p[4] = v4;
        p[5] = o5;
        p[6] = v6;
        p[7] = v7;
      }
    }
  }
}

// Forward transforms of 2^degree points into y[t] (contiguous); x[t] is
// overwritten, work[t] holds 2^degree floats.
template <class L, bool Whole, int32_t K>
void ForwardPasses(float* const* y, float* const* x, float* const* work, int32_t degree) {
  const int32_t n = 1 << degree;
  for (int32_t t = 0; t < K; ++t) {
    float* in = x[t];
    float* out = work[t];
    int32_t d = degree;
    // Blocks of 2^d down to blocks of 8: two levels a pass, one if a single level is left.
    while (d > 3) {
      if (d - 3 >= 2) {
        SplitPairPass<L>(out, in, n, d);
        d -= 2;
      } else {
        SplitPass<L>(out, in, n, d);
        d -= 1;
      }
      float* swap = in;
      in = out;
      out = swap;
    }
    BasePass<L>(y[t], in, degree);
    for (int32_t level = degree - 3 - BaseCorrections(degree); level >= 3; --level) CorrectionPass<L>(y[t], n, level);
  }
  ShallowCorrections<Whole, K>(y, n);
}

template <class L, bool Whole>
void ForwardPasses(float* y, float* x, float* work, int32_t degree) {
  ForwardPasses<L, Whole, 1>(&y, &x, &work, degree);
}

template <class L>
void ForwardEntry(float* y, int32_t step, float* x, float* work, int32_t degree) {
  if (step == 1) {
    ForwardPasses<L, false>(y, x, work, degree);
    return;
  }
  // The split passes end in x or in work (by the number of passes); the
  // other one holds the outputs before they are spread by step.
  const int32_t n = 1 << degree;
  int32_t passes = 0;
  for (int32_t d = degree; d > 3; d -= (d - 3 >= 2) ? 2 : 1) ++passes;
  float* spare = (passes & 1) ? x : work;
  ForwardPasses<L, false>(spare, x, work, degree);
  for (int32_t k = 0; k < n; ++k) y[int64_t(k) * step] = spare[k];
}

// One level of the inverse: the even inputs to even[], the odd ones times
// the level's table to odd[].
template <class L>
void SplitInputs(float* even, float* odd, const float* input, int32_t step, int32_t degree) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const int32_t h = 1 << (degree - 1);
  const float* t = zslCosineTables[degree - 1];
  if (step == 1) {
    for (int32_t k = 0; k < h; k += W) {
      V e, o;
      L::Deinterleave(L::Load(input + 2 * k), L::Load(input + 2 * k + W), &e, &o);
      L::Store(even + k, e);
      L::Store(odd + k, L::Mul(o, L::Load(t + k)));
    }
    return;
  }
  for (int32_t k = 0; k < h; ++k) {
    even[k] = input[2 * k * int64_t{step}];
    odd[k] = input[(2 * k + 1) * int64_t{step}] * t[k];
  }
}

// x[0..h) holds the even inputs' inverse e and x[h..n) the odd part z:
// x[k] = e[k] + z[k], x[n-1-k] = e[k] - z[k], in place from both ends.
template <class L>
void Combine(float* x, int32_t degree) {
  using V = typename L::V;
  constexpr int32_t W = L::kWidth;
  const int32_t n = 1 << degree, h = n / 2;
  const float* z = x + h;
  for (int32_t i = 0; i < h / 2; i += W) {
    const V e1 = L::Load(x + i), e2 = L::Load(x + h - W - i);
    const V z1 = L::Load(z + i), z2 = L::Load(z + h - W - i);
    L::Store(x + i, L::Add(e1, z1));
    L::Store(x + h - W - i, L::Add(e2, z2));
    L::Store(x + n - W - i, L::Reverse(L::Sub(e1, z1)));
    L::Store(x + h + i, L::Reverse(L::Sub(e2, z2)));
  }
}

// The inverse level by level, from 2^6 points (2^7 at width 8) up:
// e = inverse of the even inputs (kept in x[h..n) until their own level
// spreads them), z = forward of the weighted odd inputs (kept in
// work[h..n), below which the lower levels work), corrected as a whole.
// K transforms at once (see ShallowCorrections).
template <class L, int32_t K>
void InverseLevels(float* const* x, const float* const* input, int32_t step, float* const* work, int32_t degree) {
  if (degree < 6) {
    for (int32_t t = 0; t < K; ++t) zslFloatInverseButterflyRecursionSSE(x[t], input[t], step, work[t], degree);
    return;
  }
  if (L::kWidth == 8 && degree < 7) {
    InverseLevels<Lanes4, K>(x, input, step, work, degree);
    return;
  }
  const int32_t h = 1 << (degree - 1);
  float* upper[K];
  float* odd[K];
  for (int32_t t = 0; t < K; ++t) {
    upper[t] = x[t] + h;
    odd[t] = work[t] + h;
    SplitInputs<L>(upper[t], odd[t], input[t], step, degree);
  }
  InverseLevels<L, K>(x, upper, 1, work, degree - 1);
  ForwardPasses<L, true, K>(upper, odd, work, degree - 1);
  for (int32_t t = 0; t < K; ++t) Combine<L>(x[t], degree);
}

}  // namespace
#endif  // ZSL_FLOAT_BUTTERFLY_KERNELS

// Forward transform of 2^degree points, degree 5..12 (6..12 for the AVX
// form), with the recursive SSE form's results.
void zslFloatButterflyPassesSSE(float* destination, int32_t step, float* source, float* work, int32_t degree);
void zslFloatButterflyPassesAVX(float* destination, int32_t step, float* source, float* work, int32_t degree);
// Inverse transform, degree 6..12 (7..12 for AVX); work holds n floats.
void zslFloatInverseButterflyPassesSSE(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree);
void zslFloatInverseButterflyPassesAVX(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree);
// Whether the AVX forms are used: the flags word has SSE2 and the processor
// has AVX.
bool zslFloatButterflyUsesAVX();
// Two transforms of one degree at once (step 1): forward from 2^5 points
// (2^6 with AVX), inverse from 2^6 (2^7 with AVX).
void zslFloatButterflyPairPassesSSE(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree);
void zslFloatButterflyPairPassesAVX(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree);
void zslFloatInverseButterflyPairPassesSSE(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree);
void zslFloatInverseButterflyPairPassesAVX(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree);
