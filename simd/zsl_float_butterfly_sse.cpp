// The 4-wide (SSE) build of the iterative butterfly passes, and the choice
// of the 8-wide build.
#define ZSL_FLOAT_BUTTERFLY_KERNELS
#include "simd/zsl_float_butterfly_passes.h"
#include "zsl/zsl_processor.h"

namespace {

// Read once: whether this processor can run AVX at all. The flags word alone
// chooses the form; this only keeps it from naming one the processor lacks.
bool ProcessorHasAvx() {
  static const bool has = [] {
    __builtin_cpu_init();  // the answer may be needed before libgcc's own start-up ran
    return __builtin_cpu_supports("avx") != 0;
  }();
  return has;
}

}  // namespace

void zslFloatButterflyPassesSSE(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  ForwardEntry<Lanes4>(destination, step, source, work, degree);
}

void zslFloatInverseButterflyPassesSSE(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree) {
  InverseLevels<Lanes4, 1>(&destination, &source, step, &work, degree);
}

// The 8-wide form belongs to the SSE2 bit of the flags word: clearing it
// (qlnDisableProcessorType) leaves the 4-wide form of the SSE bit.
bool zslFloatButterflyUsesAVX() { return (g_qlnProcessorFlags & QLN_PROCESSOR_SSE2) && ProcessorHasAvx(); }

void zslFloatButterflyPairPassesSSE(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree) {
  ForwardPasses<Lanes4, false, 2>(destination, source, work, degree);
}

void zslFloatInverseButterflyPairPassesSSE(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree) {
  InverseLevels<Lanes4, 2>(destination, source, 1, work, degree);
}
