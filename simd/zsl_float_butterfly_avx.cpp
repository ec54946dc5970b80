// The 8-wide (AVX) build of the iterative butterfly passes; called only
// when the processor has AVX. Nothing here may have external linkage but
// the two entry points (their code would not run on older processors).
#pragma GCC target("avx")
#define ZSL_FLOAT_BUTTERFLY_KERNELS
#define ZSL_FLOAT_BUTTERFLY_WIDE
#include "simd/zsl_float_butterfly_passes.h"

void zslFloatButterflyPassesAVX(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  ForwardEntry<Lanes8>(destination, step, source, work, degree);
}

void zslFloatInverseButterflyPassesAVX(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree) {
  InverseLevels<Lanes8>(destination, source, step, work, degree);
}
