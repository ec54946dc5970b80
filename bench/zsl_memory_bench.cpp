// zslMoveMemory against memmove, 64 B to 16 MiB, non-overlapping buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zsl/zsl_memory.h"
#include "zsl/zsl_processor.h"

namespace {

struct Buffers {
  std::vector<unsigned char> src, dst;
  explicit Buffers(size_t n) : src(n + 64, 1), dst(n + 64, 2) {}
};

void BM_ZslMove(benchmark::State& state) {
  static bool detected = (qlnDetectProcessor(0), true);
  (void)detected;
  size_t n = static_cast<size_t>(state.range(0));
  Buffers b(n);
  for (auto _ : state) {
    zslMoveMemory(b.dst.data(), b.src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_Memmove(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  Buffers b(n);
  for (auto _ : state) {
    memmove(b.dst.data(), b.src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_ZslMove)->RangeMultiplier(4)->Range(64, 16 << 20);
BENCHMARK(BM_Memmove)->RangeMultiplier(4)->Range(64, 16 << 20);

BENCHMARK_MAIN();
