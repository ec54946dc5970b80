// Plain forms of the vector-math routines and the routine table.
//
// Plain forms compute in x87 extended precision (long double) and round each
// result to float only when it is stored; every result is computed from the
// inputs' old values before anything is written, so in-place use is safe.
#include "zsl/qln_vector_math.h"

#include <cmath>
#include <cstring>

#include "zsl/qln_vector_math_forms.h"
#include "zsl/zsl_processor.h"

namespace {

using X = long double;

// Copying the bytes reads the pattern without breaking the aliasing rules, as a pointer cast
// would.
inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Toggling the sign bit alone turns 0.0 into -0.0, which 0 - f would not do.
inline float Flip(float f) { return FromBits(Bits(f) ^ 0x80000000u); }

// A float's bit pattern as a signed integer that orders like the value, with
// -0.0 below +0.0.
inline int32_t OrderKey(float f) {
  uint32_t u = Bits(f);
  // Negative floats grow in pattern as they fall in value, so their lower 31 bits are inverted.
  // -1.0 (0xBF800000) becomes 0xC07FFFFF and -2.0 (0xC0000000) becomes 0xBFFFFFFF, which is lower
  // as a signed integer; -0.0 becomes -1, just under the 0 of +0.0.
  if (u & 0x80000000u) u ^= 0x7FFFFFFFu;
  return static_cast<int32_t>(u);
}

// Widening one factor of each product carries the products and the sum in long double, so squares
// beyond float range, such as 1e30 * 1e30, do not overflow on the way to a square root.
inline X Dot3(const float* a, const float* b) {
  return static_cast<X>(a[0]) * b[0] + static_cast<X>(a[1]) * b[1] + static_cast<X>(a[2]) * b[2];
}

inline const float* Xyz(const ZSLVector* v) { return &v->x; }

void PlainVectorAdd(ZSLVector* a, const ZSLVector* b) {
  a->x = static_cast<float>(static_cast<X>(a->x) + b->x);
  a->y = static_cast<float>(static_cast<X>(a->y) + b->y);
  a->z = static_cast<float>(static_cast<X>(a->z) + b->z);
}

void PlainVectorSubtract(ZSLVector* a, const ZSLVector* b) {
  a->x = static_cast<float>(static_cast<X>(a->x) - b->x);
  a->y = static_cast<float>(static_cast<X>(a->y) - b->y);
  a->z = static_cast<float>(static_cast<X>(a->z) - b->z);
}

void PlainVectorScale(ZSLVector* a, float s) {
  a->x = static_cast<float>(static_cast<X>(a->x) * s);
  a->y = static_cast<float>(static_cast<X>(a->y) * s);
  a->z = static_cast<float>(static_cast<X>(a->z) * s);
}

// Each component gets its own division instead of a product with a rounded 1/s. A zero s gives
// infinities, or NaN where the component is zero too.
void PlainVectorDivide(ZSLVector* a, float s) {
  a->x = static_cast<float>(static_cast<X>(a->x) / s);
  a->y = static_cast<float>(static_cast<X>(a->y) / s);
  a->z = static_cast<float>(static_cast<X>(a->z) / s);
}

void PlainVectorLength(float* out, const ZSLVector* v) { *out = static_cast<float>(sqrtl(Dot3(Xyz(v), Xyz(v)))); }

void PlainVectorCross(ZSLVector* a, const ZSLVector* b) {
  X x = static_cast<X>(a->y) * b->z - static_cast<X>(a->z) * b->y;
  X y = static_cast<X>(a->z) * b->x - static_cast<X>(a->x) * b->z;
  X z = static_cast<X>(a->x) * b->y - static_cast<X>(a->y) * b->x;
  a->x = static_cast<float>(x);
  a->y = static_cast<float>(y);
  a->z = static_cast<float>(z);
}

void PlainVectorDot(float* out, const ZSLVector* a, const ZSLVector* b) {
  *out = static_cast<float>(Dot3(Xyz(a), Xyz(b)));
}

void PlainVectorNormalize(ZSLVector* v) {
  // The test below needs the float pattern, so the sum is rounded first. A sum of squares is not
  // negative, so comparing patterns as integers orders the values. For (3, 0, 4), q is 25 and f is
  // 0.2, giving (0.6, 0, 0.8).
  float q = static_cast<float>(Dot3(Xyz(v), Xyz(v)));
  if (Bits(q) <= 0x00800000u) return;  // not above 2^-126: too short to have a direction
  X f = 1.0L / sqrtl(static_cast<X>(q));
  v->x = static_cast<float>(v->x * f);
  v->y = static_cast<float>(v->y * f);
  v->z = static_cast<float>(v->z * f);
}

void PlainMatrixAdd(ZSLMatrix* a, const ZSLMatrix* b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a->m[i][j] = static_cast<float>(static_cast<X>(a->m[i][j]) + b->m[i][j]);
}

void PlainMatrixSubtract(ZSLMatrix* a, const ZSLMatrix* b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a->m[i][j] = static_cast<float>(static_cast<X>(a->m[i][j]) - b->m[i][j]);
}

void PlainMatrixScale(ZSLMatrix* m, float s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m->m[i][j] = static_cast<float>(static_cast<X>(m->m[i][j]) * s);
}

// Cofactor (i, j) of a 3x3 matrix: the signed minor, by cyclic indexes.
inline X Cofactor(const ZSLMatrix* m, int i, int j) {
  // Cyclic indexes bring the alternating sign with them: (0, 1) gives m[1][2] * m[2][0] - m[1][0]
  // * m[2][2], already the negated minor.
  int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
  return static_cast<X>(m->m[i1][j1]) * m->m[i2][j2] - static_cast<X>(m->m[i1][j2]) * m->m[i2][j1];
}

inline X Determinant(const ZSLMatrix* m) {
  // Expands along row 0; a diagonal matrix of 2, 3, 4 gives 2 * 12 = 24.
  return m->m[0][0] * Cofactor(m, 0, 0) + m->m[0][1] * Cofactor(m, 0, 1) + m->m[0][2] * Cofactor(m, 0, 2);
}

void PlainMatrixDeterminant(float* out, const ZSLMatrix* m) { *out = static_cast<float>(Determinant(m)); }

void PlainMatrixInverse(ZSLMatrix* dst, const ZSLMatrix* src) {
  X det = Determinant(src);
  X r[3][3];
  // The swapped indexes (j, i) transpose the cofactors into the adjugate. The quotients wait in r
  // because dst may be src, whose elements are needed until the last cofactor is done. With the
  // diagonal 2, 3, 4, r[0][0] is 12 / 24 = 0.5.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = Cofactor(src, j, i) / det;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dst->m[i][j] = static_cast<float>(r[i][j]);
}

// Rotates columns p and q of every row: (mp, mq) = (mp c - mq s, mp s + mq c).
inline void RotateColumns(ZSLMatrix* m, int p, int q, float s, float c) {
  for (int i = 0; i < 3; ++i) {
    // Both old values are needed for both results, so they are read before either column is
    // written.
    X a = m->m[i][p], b = m->m[i][q];
    m->m[i][p] = static_cast<float>(a * c - b * s);
    m->m[i][q] = static_cast<float>(a * s + b * c);
  }
}

ZSLMatrix* PlainMatrixRotateOnX(ZSLMatrix* m, float s, float c) {
  RotateColumns(m, 1, 2, s, c);
  return m;
}

ZSLMatrix* PlainMatrixRotateOnY(ZSLMatrix* m, float s, float c) {
  RotateColumns(m, 0, 2, s, c);
  return m;
}

ZSLMatrix* PlainMatrixRotateOnZ(ZSLMatrix* m, float s, float c) {
  // The sine has the opposite sign to RotateColumns: with s = 1 and c = 0, a row (1, 0, 0) becomes
  // (0, -1, 0), where RotateColumns on columns 0 and 1 would give (0, 1, 0).
  for (int i = 0; i < 3; ++i) {
    X a = m->m[i][0], b = m->m[i][1];
    m->m[i][0] = static_cast<float>(a * c + b * s);
    m->m[i][1] = static_cast<float>(b * c - a * s);
  }
  return m;
}

// A length is used as a divisor only when above 2^-126.
inline bool UsableLength(float length) { return Bits(length) >= 0x00800001u; }

// The turns multiply m from the right, so for a vector the later Y turn acts first: it brings v to
// (0, y, f), and the X turn then brings that to (0, 0, e). Starting from the identity with v = (3,
// 0, 4), e and f are 5, the Y turn uses sine -0.6 and cosine 0.8, and m v is (0, 0, 5).
void PlainMatrixRotateToVector(ZSLMatrix* m, const ZSLVector* v) {
  X x = v->x, y = v->y, z = v->z;
  X e = sqrtl(x * x + y * y + z * z), f = sqrtl(x * x + z * z);
  // The lengths are tested as floats but divided in extended precision. A vector along y has f = 0
  // and gets the X turn alone; a zero vector leaves m unchanged.
  float ef = static_cast<float>(e), ff = static_cast<float>(f);
  if (UsableLength(ef)) PlainMatrixRotateOnX(m, static_cast<float>(-y / e), static_cast<float>(f / e));
  if (UsableLength(ff)) PlainMatrixRotateOnY(m, static_cast<float>(-x / f), static_cast<float>(z / f));
}

// Undoes PlainMatrixRotateToVector up to rounding: the same turns in reverse order with negated
// sines. Both routines must keep the same length tests, or one would apply a turn the other
// skipped.
void PlainMatrixRotateFromVector(ZSLMatrix* m, const ZSLVector* v) {
  X x = v->x, y = v->y, z = v->z;
  X e = sqrtl(x * x + y * y + z * z), f = sqrtl(x * x + z * z);
  float ef = static_cast<float>(e), ff = static_cast<float>(f);
  if (UsableLength(ff)) PlainMatrixRotateOnY(m, static_cast<float>(x / f), static_cast<float>(z / f));
  if (UsableLength(ef)) PlainMatrixRotateOnX(m, static_cast<float>(y / e), static_cast<float>(f / e));
}

void PlainMatrixScaleColumns(ZSLMatrix* m, const ZSLVector* v) {
  for (int i = 0; i < 3; ++i) {
    m->m[i][0] = static_cast<float>(static_cast<X>(m->m[i][0]) * v->x);
    m->m[i][1] = static_cast<float>(static_cast<X>(m->m[i][1]) * v->y);
    m->m[i][2] = static_cast<float>(static_cast<X>(m->m[i][2]) * v->z);
  }
}

void PlainMatrixMultiply(ZSLMatrix* a, const ZSLMatrix* b) {
  // The whole product is held back because row i of a feeds all three columns of its result, and b
  // may be the same record as a.
  X r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = static_cast<X>(a->m[i][0]) * b->m[0][j] + static_cast<X>(a->m[i][1]) * b->m[1][j] +
                static_cast<X>(a->m[i][2]) * b->m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a->m[i][j] = static_cast<float>(r[i][j]);
}

void PlainMatrixPreMultiply(const ZSLMatrix* a, ZSLMatrix* b) {
  // b is both right operand and destination, so its old value is saved before a is copied over it.
  // The copy also brings a's fourth floats into b, and the multiply leaves them there.
  ZSLMatrix old = *b;
  *b = *a;
  PlainMatrixMultiply(b, &old);
}

void PlainMatrixTransformVector(const ZSLMatrix* m, ZSLVector* v) {
  float in[3] = {v->x, v->y, v->z};
  X r0 = Dot3(m->m[0], in), r1 = Dot3(m->m[1], in), r2 = Dot3(m->m[2], in);
  v->x = static_cast<float>(r0);
  v->y = static_cast<float>(r1);
  v->z = static_cast<float>(r2);
}

void PlainMatrixTransformVectors(const ZSLMatrix* m, ZSLVector* out, const ZSLVector* in, const ZSLVector* t,
                                 uint32_t count) {
  // The translation is read once before the loop, and a null t becomes zeros, so the loop needs no
  // test.
  X tx = t ? t->x : 0.0f, ty = t ? t->y : 0.0f, tz = t ? t->z : 0.0f;
  for (uint32_t k = 0; k < count; ++k) {
    // Copying the input first lets out and in be the same array.
    float v[3] = {in[k].x, in[k].y, in[k].z};
    // Adding the translation before the conversion to float means one rounding per component, not
    // two.
    X r0 = Dot3(m->m[0], v) + tx, r1 = Dot3(m->m[1], v) + ty, r2 = Dot3(m->m[2], v) + tz;
    out[k].x = static_cast<float>(r0);
    out[k].y = static_cast<float>(r1);
    out[k].z = static_cast<float>(r2);
    out[k].w = 0.0f;
  }
}

template <bool kMinimum>
void PlainVectorExtreme(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  // With no vectors there is no first element to seed from, so this must come before the read of
  // vectors[0].
  if (count == 0) return;
  float r[3] = {vectors[0].x, vectors[0].y, vectors[0].z};
  for (uint32_t k = 1; k < count; ++k) {
    const float* v = Xyz(&vectors[k]);
    for (int c = 0; c < 3; ++c) {
      // Comparing keys instead of floats gives zeros and NaNs a fixed order: the maximum of -0.0
      // and 0.0 is 0.0 whichever comes first, and a NaN with a clear sign bit ranks above
      // infinity.
      bool take = kMinimum ? OrderKey(v[c]) < OrderKey(r[c]) : OrderKey(v[c]) > OrderKey(r[c]);
      if (take) r[c] = v[c];
    }
  }
  // Written only after the scan, so out may be one of the input vectors.
  out->x = r[0];
  out->y = r[1];
  out->z = r[2];
  out->w = 0.0f;
}

void PlainVectorMinimum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  PlainVectorExtreme<true>(out, vectors, count);
}

void PlainVectorMaximum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  PlainVectorExtreme<false>(out, vectors, count);
}

// Entries are matched to slots by position. Neighbours such as add and subtract, or minimum and
// maximum, share a type, so swapping them would still compile and call the wrong routine.
constexpr QLNVectorMathTable kPlainForms = {
    zslVectorNegateAnyForm,
    PlainVectorAdd,
    PlainVectorSubtract,
    PlainVectorScale,
    PlainVectorDivide,
    PlainVectorLength,
    PlainVectorCross,
    PlainVectorDot,
    PlainVectorNormalize,
    zslMatrixNegateAnyForm,
    PlainMatrixAdd,
    PlainMatrixSubtract,
    PlainMatrixScale,
    PlainMatrixDeterminant,
    PlainMatrixInverse,
    PlainMatrixRotateOnX,
    PlainMatrixRotateOnY,
    PlainMatrixRotateOnZ,
    PlainMatrixRotateToVector,
    PlainMatrixRotateFromVector,
    PlainMatrixScaleColumns,
    PlainMatrixPreMultiply,
    PlainMatrixMultiply,
    PlainMatrixTransformVector,
    PlainMatrixTransformVectors,
    PlainVectorMinimum,
    PlainVectorMaximum,
};

}  // namespace

// Sign flips are exact, so one routine serves both forms.
void zslVectorNegateAnyForm(ZSLVector* v) {
  v->x = Flip(v->x);
  v->y = Flip(v->y);
  v->z = Flip(v->z);
}

void zslMatrixNegateAnyForm(ZSLMatrix* m) {
  for (auto& row : m->m)
    for (float& f : row) f = Flip(f);
}

// A const object at namespace scope is normally private to its source file; the extern declaration
// in the header makes this one visible to others.
const QLNVectorMathTable qlnVectorMathPlain = kPlainForms;

// Usable before start-up: constant-initialised with the plain forms.
constinit QLNVectorMathTable qlnVectorMathTable = kPlainForms;

// Nothing watches the flags word, so the table follows a change only when this runs afterwards, as
// it does in start-up, qlnEnableProcessorType and qlnDisableProcessorType.
void qlnInitVectorMath() {
  qlnVectorMathTable = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) ? qlnVectorMathSse : qlnVectorMathPlain;
}
