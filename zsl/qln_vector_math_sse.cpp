// SSE forms of the vector-math routines.
//
// They compute in single precision, so results may differ from the plain
// forms in the last bits. A single vector is loaded and stored as x, y, z
// only (w is never read or written, so a 12-byte record is safe too); the
// routines over arrays read whole 16-byte vectors. Matrix rows are read
// whole and the fourth float of each row is written back unchanged.
#include <xmmintrin.h>

#include <cstring>

#include "zsl/qln_vector_math.h"
#include "zsl/qln_vector_math_forms.h"

namespace {

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline __m128 XyzMask() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }

// Lanes of `mask` from r, the others from old.
inline __m128 Select(__m128 mask, __m128 r, __m128 old) {
  return _mm_or_ps(_mm_and_ps(mask, r), _mm_andnot_ps(mask, old));
}

// (x, y, z, 0) from 12 bytes.
inline __m128 LoadXyz(const ZSLVector* v) {
  __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&v->x));
  return _mm_movelh_ps(xy, _mm_load_ss(&v->z));
}

inline void StoreXyz(ZSLVector* v, __m128 r) {
  _mm_storel_pi(reinterpret_cast<__m64*>(&v->x), r);
  _mm_store_ss(&v->z, _mm_movehl_ps(r, r));
}

inline __m128 Row(const ZSLMatrix* m, int i) { return _mm_loadu_ps(m->m[i]); }

// Stores lanes 0-2 of r into row i and keeps the row's fourth float.
inline void StoreRow(ZSLMatrix* m, int i, __m128 r) { _mm_storeu_ps(m->m[i], Select(XyzMask(), r, Row(m, i))); }

template <int kLane>
inline __m128 Splat(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(kLane, kLane, kLane, kLane));
}

// (p.x + p.y) + p.z in lane 0.
inline __m128 Sum3(__m128 p) { return _mm_add_ss(_mm_add_ss(p, Splat<1>(p)), Splat<2>(p)); }

inline __m128 Cross(__m128 a, __m128 b) {
  __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  __m128 bZxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  return _mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx));
}

void SseVectorAdd(ZSLVector* a, const ZSLVector* b) { StoreXyz(a, _mm_add_ps(LoadXyz(a), LoadXyz(b))); }

void SseVectorSubtract(ZSLVector* a, const ZSLVector* b) { StoreXyz(a, _mm_sub_ps(LoadXyz(a), LoadXyz(b))); }

void SseVectorScale(ZSLVector* a, float s) { StoreXyz(a, _mm_mul_ps(LoadXyz(a), _mm_set1_ps(s))); }

void SseVectorDivide(ZSLVector* a, float s) { StoreXyz(a, _mm_div_ps(LoadXyz(a), _mm_set1_ps(s))); }

void SseVectorLength(float* out, const ZSLVector* v) {
  __m128 p = LoadXyz(v);
  _mm_store_ss(out, _mm_sqrt_ss(Sum3(_mm_mul_ps(p, p))));
}

void SseVectorCross(ZSLVector* a, const ZSLVector* b) { StoreXyz(a, Cross(LoadXyz(a), LoadXyz(b))); }

void SseVectorDot(float* out, const ZSLVector* a, const ZSLVector* b) {
  _mm_store_ss(out, Sum3(_mm_mul_ps(LoadXyz(a), LoadXyz(b))));
}

void SseVectorNormalize(ZSLVector* v) {
  __m128 p = LoadXyz(v);
  __m128 q = Sum3(_mm_mul_ps(p, p));
  // Same test as the plain form: a vector too short to have a direction
  // (a zero vector above all) stays as it is instead of becoming NaNs.
  if (Bits(_mm_cvtss_f32(q)) <= 0x00800000u) return;
  __m128 length = _mm_sqrt_ss(q);
  StoreXyz(v, _mm_div_ps(p, Splat<0>(length)));
}

void SseMatrixAdd(ZSLMatrix* a, const ZSLMatrix* b) {
  for (int i = 0; i < 3; ++i) StoreRow(a, i, _mm_add_ps(Row(a, i), Row(b, i)));
}

void SseMatrixSubtract(ZSLMatrix* a, const ZSLMatrix* b) {
  for (int i = 0; i < 3; ++i) StoreRow(a, i, _mm_sub_ps(Row(a, i), Row(b, i)));
}

void SseMatrixScale(ZSLMatrix* m, float s) {
  __m128 f = _mm_set1_ps(s);
  for (int i = 0; i < 3; ++i) StoreRow(m, i, _mm_mul_ps(Row(m, i), f));
}

void SseMatrixDeterminant(float* out, const ZSLMatrix* m) {
  __m128 c = Cross(Row(m, 1), Row(m, 2));
  _mm_store_ss(out, Sum3(_mm_mul_ps(Row(m, 0), c)));
}

void SseMatrixInverse(ZSLMatrix* dst, const ZSLMatrix* src) {
  __m128 r0 = Row(src, 0), r1 = Row(src, 1), r2 = Row(src, 2);
  // The cofactors of row i, as a vector, are the cross product of the other
  // two rows; they form column i of the adjugate.
  __m128 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1);
  __m128 det = Splat<0>(Sum3(_mm_mul_ps(r0, c0)));
  __m128 c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  StoreRow(dst, 0, _mm_div_ps(c0, det));
  StoreRow(dst, 1, _mm_div_ps(c1, det));
  StoreRow(dst, 2, _mm_div_ps(c2, det));
}

// Each row r becomes r * cosines + swapped(r) * sines in the lanes of mask,
// where swapped exchanges the two rotated columns.
template <int kShuffle>
inline void RotateRows(ZSLMatrix* m, __m128 mask, __m128 cosines, __m128 sines) {
  for (int i = 0; i < 3; ++i) {
    __m128 r = Row(m, i);
    __m128 swapped = _mm_shuffle_ps(r, r, kShuffle);
    __m128 rotated = _mm_add_ps(_mm_mul_ps(r, cosines), _mm_mul_ps(swapped, sines));
    _mm_storeu_ps(m->m[i], Select(mask, rotated, r));
  }
}

ZSLMatrix* SseMatrixRotateOnX(ZSLMatrix* m, float s, float c) {
  RotateRows<_MM_SHUFFLE(3, 1, 2, 0)>(m, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, 0)), _mm_set_ps(0, c, c, 0),
                                      _mm_set_ps(0, s, -s, 0));
  return m;
}

ZSLMatrix* SseMatrixRotateOnY(ZSLMatrix* m, float s, float c) {
  RotateRows<_MM_SHUFFLE(3, 0, 1, 2)>(m, _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1)), _mm_set_ps(0, c, 0, c),
                                      _mm_set_ps(0, s, 0, -s));
  return m;
}

ZSLMatrix* SseMatrixRotateOnZ(ZSLMatrix* m, float s, float c) {
  RotateRows<_MM_SHUFFLE(3, 2, 0, 1)>(m, _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1)), _mm_set_ps(0, 0, c, c),
                                      _mm_set_ps(0, 0, -s, s));
  return m;
}

// e = |v| and f = |(x, z)| in lane 0, single precision.
inline void Lengths(const ZSLVector* v, __m128* e, __m128* f) {
  __m128 p = LoadXyz(v);
  __m128 sq = _mm_mul_ps(p, p);
  *e = _mm_sqrt_ss(Sum3(sq));
  *f = _mm_sqrt_ss(_mm_add_ss(sq, Splat<2>(sq)));
}

inline bool UsableLength(__m128 length) { return Bits(_mm_cvtss_f32(length)) >= 0x00800001u; }

inline float Quotient(float a, __m128 b) { return _mm_cvtss_f32(_mm_div_ss(_mm_set_ss(a), b)); }

void SseMatrixRotateToVector(ZSLMatrix* m, const ZSLVector* v) {
  __m128 e, f;
  Lengths(v, &e, &f);
  if (UsableLength(e)) SseMatrixRotateOnX(m, Quotient(-v->y, e), _mm_cvtss_f32(_mm_div_ss(f, e)));
  if (UsableLength(f)) SseMatrixRotateOnY(m, Quotient(-v->x, f), Quotient(v->z, f));
}

void SseMatrixRotateFromVector(ZSLMatrix* m, const ZSLVector* v) {
  __m128 e, f;
  Lengths(v, &e, &f);
  if (UsableLength(f)) SseMatrixRotateOnY(m, Quotient(v->x, f), Quotient(v->z, f));
  if (UsableLength(e)) SseMatrixRotateOnX(m, Quotient(v->y, e), _mm_cvtss_f32(_mm_div_ss(f, e)));
}

void SseMatrixScaleColumns(ZSLMatrix* m, const ZSLVector* v) {
  __m128 s = LoadXyz(v);
  for (int i = 0; i < 3; ++i) StoreRow(m, i, _mm_mul_ps(Row(m, i), s));
}

void SseMatrixMultiply(ZSLMatrix* a, const ZSLMatrix* b) {
  __m128 b0 = Row(b, 0), b1 = Row(b, 1), b2 = Row(b, 2);
  __m128 r[3];
  for (int i = 0; i < 3; ++i) {
    __m128 ai = Row(a, i);
    r[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Splat<0>(ai), b0), _mm_mul_ps(Splat<1>(ai), b1)),
                      _mm_mul_ps(Splat<2>(ai), b2));
  }
  for (int i = 0; i < 3; ++i) StoreRow(a, i, r[i]);
}

void SseMatrixPreMultiply(const ZSLMatrix* a, ZSLMatrix* b) {
  ZSLMatrix old = *b;
  *b = *a;
  SseMatrixMultiply(b, &old);
}

// The matrix as columns (lane 3 of each is 0), for m v = c0 x + c1 y + c2 z.
struct Columns {
  __m128 c0, c1, c2;
  explicit Columns(const ZSLMatrix* m) {
    c0 = Row(m, 0);
    c1 = Row(m, 1);
    c2 = Row(m, 2);
    __m128 c3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  }
  __m128 Apply(__m128 v) const {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, Splat<0>(v)), _mm_mul_ps(c1, Splat<1>(v))), _mm_mul_ps(c2, Splat<2>(v)));
  }
};

void SseMatrixTransformVector(const ZSLMatrix* m, ZSLVector* v) { StoreXyz(v, Columns(m).Apply(LoadXyz(v))); }

void SseMatrixTransformVectors(const ZSLMatrix* m, ZSLVector* out, const ZSLVector* in, const ZSLVector* t,
                               uint32_t count) {
  const Columns cols(m);
  const __m128 translation = t ? LoadXyz(t) : _mm_setzero_ps();
  const __m128 mask = XyzMask();
  // Large aligned outputs bypass the cache: they are usually consumed
  // later by another pass, not read back at once.
  const bool stream = (reinterpret_cast<uintptr_t>(out) & 15) == 0 && count > 32;
  uint32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    __m128 v0 = _mm_loadu_ps(&in[k].x), v1 = _mm_loadu_ps(&in[k + 1].x);
    __m128 r0 = _mm_and_ps(_mm_add_ps(cols.Apply(v0), translation), mask);
    __m128 r1 = _mm_and_ps(_mm_add_ps(cols.Apply(v1), translation), mask);
    if (stream) {
      _mm_stream_ps(&out[k].x, r0);
      _mm_stream_ps(&out[k + 1].x, r1);
    } else {
      _mm_storeu_ps(&out[k].x, r0);
      _mm_storeu_ps(&out[k + 1].x, r1);
    }
  }
  if (k < count) {
    __m128 r = _mm_and_ps(_mm_add_ps(cols.Apply(_mm_loadu_ps(&in[k].x)), translation), mask);
    _mm_storeu_ps(&out[k].x, r);
  }
  if (stream) _mm_sfence();
}

void SseVectorMinimum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  if (count == 0) return;
  __m128 r = _mm_loadu_ps(&vectors[0].x);
  for (uint32_t k = 1; k < count; ++k) r = _mm_min_ps(r, _mm_loadu_ps(&vectors[k].x));
  _mm_storeu_ps(&out->x, _mm_and_ps(r, XyzMask()));
}

void SseVectorMaximum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  if (count == 0) return;
  __m128 r = _mm_loadu_ps(&vectors[0].x);
  for (uint32_t k = 1; k < count; ++k) r = _mm_max_ps(r, _mm_loadu_ps(&vectors[k].x));
  _mm_storeu_ps(&out->x, _mm_and_ps(r, XyzMask()));
}

}  // namespace

const QLNVectorMathTable qlnVectorMathSse = {
    zslVectorNegateAnyForm,
    SseVectorAdd,
    SseVectorSubtract,
    SseVectorScale,
    SseVectorDivide,
    SseVectorLength,
    SseVectorCross,
    SseVectorDot,
    SseVectorNormalize,
    zslMatrixNegateAnyForm,
    SseMatrixAdd,
    SseMatrixSubtract,
    SseMatrixScale,
    SseMatrixDeterminant,
    SseMatrixInverse,
    SseMatrixRotateOnX,
    SseMatrixRotateOnY,
    SseMatrixRotateOnZ,
    SseMatrixRotateToVector,
    SseMatrixRotateFromVector,
    SseMatrixScaleColumns,
    SseMatrixPreMultiply,
    SseMatrixMultiply,
    SseMatrixTransformVector,
    SseMatrixTransformVectors,
    SseVectorMinimum,
    SseVectorMaximum,
};
