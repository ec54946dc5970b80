// The 8-wide (AVX) build of the iterative butterfly passes; called only
// when the processor has AVX. Nothing here may have external linkage but
// the two entry points (their code would not run on older processors).
#include <cstdint>
#include <immintrin.h>

#include "zsl/qln_cosine_tables.h"

// GCC takes the target for the rest of the file; clang needs it applied to
// each function, and only after the system headers above.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif
#define ZSL_FLOAT_BUTTERFLY_KERNELS
#define ZSL_FLOAT_BUTTERFLY_WIDE
#include "simd/zsl_float_butterfly_passes.h"

void zslFloatButterflyPassesAVX(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  ForwardEntry<Lanes8>(destination, step, source, work, degree);
}

void zslFloatInverseButterflyPassesAVX(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree) {
  InverseLevels<Lanes8, 1>(&destination, &source, step, &work, degree);
}

void zslFloatButterflyPairPassesAVX(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree) {
  ForwardPasses<Lanes8, false, 2>(destination, source, work, degree);
}

void zslFloatInverseButterflyPairPassesAVX(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree) {
  InverseLevels<Lanes8, 2>(destination, source, 1, work, degree);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
