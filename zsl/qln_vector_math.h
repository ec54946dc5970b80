// Single-precision vector and 3x3 matrix arithmetic through a process-wide
// routine table.
//
// Records:
//   ZSLVector  16 bytes: x, y, z, w. Routines on one vector read and write x,
//              y and z only; routines over arrays step 16 bytes and write 0
//              into the w of every vector they produce.
//   ZSLMatrix  48 bytes: three rows of four floats, row-major; the fourth
//              float of a row takes no part in the arithmetic.
//
// The table has 27 slots in a fixed order. It starts out holding the plain
// forms (x87 extended precision, each result rounded to float when stored),
// so it works before start-up; qlnInitVectorMath points every slot at the
// SSE form (single precision) when the processor flags word has
// QLN_PROCESSOR_SSE. Callers go through the table (the inline functions
// below), so a change of processor type switches every caller at once.
//
// Both forms leave a vector whose squared length is not above 2^-126
// unchanged when normalising, so a zero vector never turns into NaNs. No
// routine needs aligned records. In-place use (same record for an input and
// the output) is allowed everywhere; arrays either coincide or do not
// overlap.
#pragma once
#include <cstdint>

struct ZSLVector {
  float x, y, z, w;
};

struct ZSLMatrix {
  float m[3][4];
};

static_assert(sizeof(ZSLVector) == 16, "vector record");
static_assert(sizeof(ZSLMatrix) == 48, "matrix record");

struct QLNVectorMathTable {
  void (*pfnVectorNegate)(ZSLVector* v);                                     // 0
  void (*pfnVectorAdd)(ZSLVector* a, const ZSLVector* b);                    // 1
  void (*pfnVectorSubtract)(ZSLVector* a, const ZSLVector* b);               // 2
  void (*pfnVectorScale)(ZSLVector* a, float s);                             // 3
  void (*pfnVectorDivide)(ZSLVector* a, float s);                            // 4
  void (*pfnVectorLength)(float* out, const ZSLVector* v);                   // 5
  void (*pfnVectorCross)(ZSLVector* a, const ZSLVector* b);                  // 6
  void (*pfnVectorDot)(float* out, const ZSLVector* a, const ZSLVector* b);  // 7
  void (*pfnVectorNormalize)(ZSLVector* v);                                  // 8
  void (*pfnMatrixNegate)(ZSLMatrix* m);                                     // 9
  void (*pfnMatrixAdd)(ZSLMatrix* a, const ZSLMatrix* b);                    // 10
  void (*pfnMatrixSubtract)(ZSLMatrix* a, const ZSLMatrix* b);               // 11
  void (*pfnMatrixScale)(ZSLMatrix* m, float s);                             // 12
  void (*pfnMatrixDeterminant)(float* out, const ZSLMatrix* m);              // 13
  void (*pfnMatrixInverse)(ZSLMatrix* dst, const ZSLMatrix* src);            // 14
  ZSLMatrix* (*pfnMatrixRotateOnX)(ZSLMatrix* m, float sine, float cosine);  // 15
  ZSLMatrix* (*pfnMatrixRotateOnY)(ZSLMatrix* m, float sine, float cosine);  // 16
  ZSLMatrix* (*pfnMatrixRotateOnZ)(ZSLMatrix* m, float sine, float cosine);  // 17
  void (*pfnMatrixRotateToVector)(ZSLMatrix* m, const ZSLVector* v);         // 18
  void (*pfnMatrixRotateFromVector)(ZSLMatrix* m, const ZSLVector* v);       // 19
  void (*pfnMatrixScaleColumns)(ZSLMatrix* m, const ZSLVector* v);           // 20
  void (*pfnMatrixPreMultiply)(const ZSLMatrix* a, ZSLMatrix* b);            // 21
  void (*pfnMatrixMultiply)(ZSLMatrix* a, const ZSLMatrix* b);               // 22
  void (*pfnMatrixTransformVector)(const ZSLMatrix* m, ZSLVector* v);        // 23
  void (*pfnMatrixTransformVectors)(const ZSLMatrix* m, ZSLVector* out, const ZSLVector* in,
                                    const ZSLVector* t, uint32_t count);     // 24
  void (*pfnVectorMinimum)(ZSLVector* out, const ZSLVector* vectors, uint32_t count);  // 25
  void (*pfnVectorMaximum)(ZSLVector* out, const ZSLVector* vectors, uint32_t count);  // 26
};

constexpr int QLN_VECTOR_MATH_SLOTS = 27;
static_assert(sizeof(QLNVectorMathTable) == QLN_VECTOR_MATH_SLOTS * sizeof(void*), "one pointer per slot");

// The live table, and the two complete sets of forms it is filled from
// (slots 0 and 9 have one form, found in both sets).
extern QLNVectorMathTable qlnVectorMathTable;
extern const QLNVectorMathTable qlnVectorMathPlain;
extern const QLNVectorMathTable qlnVectorMathSse;

extern "C" void qlnInitVectorMath();

// Calls through the table.
// x, y, z change sign (sign bits flipped).
inline void zslVectorNegate(ZSLVector* v) { qlnVectorMathTable.pfnVectorNegate(v); }
inline void zslVectorAdd(ZSLVector* a, const ZSLVector* b) { qlnVectorMathTable.pfnVectorAdd(a, b); }
inline void zslVectorSubtract(ZSLVector* a, const ZSLVector* b) { qlnVectorMathTable.pfnVectorSubtract(a, b); }
inline void zslVectorScale(ZSLVector* a, float s) { qlnVectorMathTable.pfnVectorScale(a, s); }
// No test for a zero divisor.
inline void zslVectorDivide(ZSLVector* a, float s) { qlnVectorMathTable.pfnVectorDivide(a, s); }
inline void zslVectorLength(float* out, const ZSLVector* v) { qlnVectorMathTable.pfnVectorLength(out, v); }
// a = a x b.
inline void zslVectorCross(ZSLVector* a, const ZSLVector* b) { qlnVectorMathTable.pfnVectorCross(a, b); }
inline void zslVectorDot(float* out, const ZSLVector* a, const ZSLVector* b) { qlnVectorMathTable.pfnVectorDot(out, a, b); }
inline void zslVectorNormalize(ZSLVector* v) { qlnVectorMathTable.pfnVectorNormalize(v); }
// All 12 floats change sign, the fourth of each row included.
inline void zslMatrixNegate(ZSLMatrix* m) { qlnVectorMathTable.pfnMatrixNegate(m); }
inline void zslMatrixAdd(ZSLMatrix* a, const ZSLMatrix* b) { qlnVectorMathTable.pfnMatrixAdd(a, b); }
inline void zslMatrixSubtract(ZSLMatrix* a, const ZSLMatrix* b) { qlnVectorMathTable.pfnMatrixSubtract(a, b); }
inline void zslMatrixScale(ZSLMatrix* m, float s) { qlnVectorMathTable.pfnMatrixScale(m, s); }
inline void zslMatrixDeterminant(float* out, const ZSLMatrix* m) { qlnVectorMathTable.pfnMatrixDeterminant(out, m); }
// Cofactors divided by the determinant; no test for a singular matrix.
inline void zslMatrixInverse(ZSLMatrix* dst, const ZSLMatrix* src) { qlnVectorMathTable.pfnMatrixInverse(dst, src); }
// Every row: (m1, m2) = (m1 c - m2 s, m1 s + m2 c).
inline ZSLMatrix* zslMatrixRotateOnX(ZSLMatrix* m, float sine, float cosine) {
  return qlnVectorMathTable.pfnMatrixRotateOnX(m, sine, cosine);
}
// Every row: (m0, m2) = (m0 c - m2 s, m0 s + m2 c).
inline ZSLMatrix* zslMatrixRotateOnY(ZSLMatrix* m, float sine, float cosine) {
  return qlnVectorMathTable.pfnMatrixRotateOnY(m, sine, cosine);
}
// Every row: (m0, m1) = (m0 c + m1 s, m1 c - m0 s).
inline ZSLMatrix* zslMatrixRotateOnZ(ZSLMatrix* m, float sine, float cosine) {
  return qlnVectorMathTable.pfnMatrixRotateOnZ(m, sine, cosine);
}
// Turns m so that v's direction maps onto the z axis (and back).
inline void zslMatrixRotateToVector(ZSLMatrix* m, const ZSLVector* v) { qlnVectorMathTable.pfnMatrixRotateToVector(m, v); }
inline void zslMatrixRotateFromVector(ZSLMatrix* m, const ZSLVector* v) {
  qlnVectorMathTable.pfnMatrixRotateFromVector(m, v);
}
// Column 0 times x, column 1 times y, column 2 times z.
inline void zslMatrixScaleColumns(ZSLMatrix* m, const ZSLVector* v) { qlnVectorMathTable.pfnMatrixScaleColumns(m, v); }
// b = a x b; a is unchanged.
inline void zslMatrixPreMultiply(const ZSLMatrix* a, ZSLMatrix* b) { qlnVectorMathTable.pfnMatrixPreMultiply(a, b); }
// a = a x b.
inline void zslMatrixMultiply(ZSLMatrix* a, const ZSLMatrix* b) { qlnVectorMathTable.pfnMatrixMultiply(a, b); }
// v = m v.
inline void zslMatrixTransformVector(const ZSLMatrix* m, ZSLVector* v) { qlnVectorMathTable.pfnMatrixTransformVector(m, v); }
// out[k] = m in[k] + t (t null: no translation), out[k].w = 0, k < count.
inline void zslMatrixTransformVectors(const ZSLMatrix* m, ZSLVector* out, const ZSLVector* in, const ZSLVector* t,
                                      uint32_t count) {
  qlnVectorMathTable.pfnMatrixTransformVectors(m, out, in, t, count);
}
// Component-wise minimum and maximum of x, y, z over count vectors, out.w =
// 0; out is left alone when count is 0.
inline void zslVectorMinimum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  qlnVectorMathTable.pfnVectorMinimum(out, vectors, count);
}
inline void zslVectorMaximum(ZSLVector* out, const ZSLVector* vectors, uint32_t count) {
  qlnVectorMathTable.pfnVectorMaximum(out, vectors, count);
}
