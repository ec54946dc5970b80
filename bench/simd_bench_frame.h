// Shared by the kernel benchmarks: the full-HD frame they draw and the
// scope that runs a benchmark with the SSE and MMX bits set (range 1) or
// cleared (0).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

namespace bench_simd {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

struct FormScope {
  uint32_t saved;
  explicit FormScope(const benchmark::State& state) {
    qlnInitializeLibrary();
    saved = qlnGetEnabledProcessorType();
    if (state.range(0) == 0) qlnDisableProcessorType(0xFFFFFFFFu);
  }
  ~FormScope() {
    qlnEnableProcessorType(saved);
    qlnCloseLibrary();
  }
};

}  // namespace bench_simd
