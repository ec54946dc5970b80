// Helpers of the vector and matrix records for callers that work in double
// precision. Each rounds its values to single precision and goes through
// the vector-math routine table, one indirect call and no feature test.
#pragma once
#include "zsl/qln_vector_math.h"

// Sets x, y and z of v to the values rounded to single precision.
inline ZSLVector* zslSetVector(ZSLVector* v, double x, double y, double z) {
  v->x = static_cast<float>(x);
  v->y = static_cast<float>(y);
  v->z = static_cast<float>(z);
  return v;
}

// a - b as a new vector; a is unchanged.
inline ZSLVector zslVectorDifference(const ZSLVector& a, const ZSLVector& b) {
  ZSLVector result = a;
  zslVectorSubtract(&result, &b);
  return result;
}

// Rotates every row of m in the plane of its first two columns:
// (x, y) becomes (x c + y s, y c - x s).
inline ZSLMatrix* zslMatrixRotateRows(ZSLMatrix* m, double sine, double cosine) {
  return zslMatrixRotateOnZ(m, static_cast<float>(sine), static_cast<float>(cosine));
}
