// The 4-wide (SSE) build of the iterative butterfly passes, and the choice
// of the 8-wide build.
#define ZSL_FLOAT_BUTTERFLY_KERNELS
#include "simd/zsl_float_butterfly_passes.h"

#include <atomic>

namespace {

// Read once: AVX is present or not for the life of the process.
bool ProcessorHasAvx() {
  static const bool has = [] {
    __builtin_cpu_init();  // the answer may be needed before libgcc's own start-up ran
    return __builtin_cpu_supports("avx") != 0;
  }();
  return has;
}

std::atomic<bool> s_allowAvx{true};

}  // namespace

void zslFloatButterflyPassesSSE(float* destination, int32_t step, float* source, float* work, int32_t degree) {
  ForwardEntry<Lanes4>(destination, step, source, work, degree);
}

void zslFloatInverseButterflyPassesSSE(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree) {
  InverseLevels<Lanes4, 1>(&destination, &source, step, &work, degree);
}

bool zslFloatButterflyUsesAVX() { return ProcessorHasAvx() && s_allowAvx.load(std::memory_order_relaxed); }

void zslFloatButterflyAllowAVX(bool allow) { s_allowAvx.store(allow, std::memory_order_relaxed); }

void zslFloatButterflyPairPassesSSE(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree) {
  ForwardPasses<Lanes4, false, 2>(destination, source, work, degree);
}

void zslFloatInverseButterflyPairPassesSSE(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree) {
  InverseLevels<Lanes4, 2>(destination, source, 1, work, degree);
}
