// zslMoveMemory against memmove and zslFillMemory against memset, 16 B to
// 16 MiB, non-overlapping buffers; the small sizes also with an unaligned
// destination. Compare the two in the same run (ratio of bytes per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zsl/zsl_memory.h"
#include "zsl/zsl_processor.h"

namespace {

// Times the library's move and fill against the C library's, with one template per operation whose
// bool parameter selects the side. Both sides run the same loop over freshly made buffers, and
// processor detection is done before the loop. The sizes and destination offsets come from one
// shared list, so results can be paired row by row.
struct Buffers {
  std::vector<unsigned char> src, dst;
  // The 64 spare bytes leave room for the destination offset: with offset 3 the last byte written
  // is at n + 2. Filling both vectors also touches their memory before timing starts.
  explicit Buffers(size_t n) : src(n + 64, 1), dst(n + 64, 2) {}
};

void Detect() {
  // The comma expression turns the call into an initialiser, so detection runs once per process
  // however many benchmarks ask for it.
  static bool detected = (qlnDetectProcessor(0), true);
  (void)detected;
}

template <bool kZsl>
void Move(benchmark::State& state) {
  Detect();
  size_t n = static_cast<size_t>(state.range(0));
  size_t offset = static_cast<size_t>(state.range(1));
  Buffers b(n);
  unsigned char* d = b.dst.data() + offset;
  const unsigned char* s = b.src.data();
  for (auto _ : state) {
    // Hiding the pointers from the optimiser, together with the clobber after the call, keeps the
    // repeated identical copies from being merged or dropped.
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(s);
    if (kZsl) zslMoveMemory(d, s, n);
    else memmove(d, s, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

template <bool kZsl>
void Fill(benchmark::State& state) {
  Detect();
  size_t n = static_cast<size_t>(state.range(0));
  size_t offset = static_cast<size_t>(state.range(1));
  Buffers b(n);
  unsigned char* d = b.dst.data() + offset;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d);
    if (kZsl) zslFillMemory(d, 0x5A, n);
    else memset(d, 0x5A, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void Sizes(benchmark::internal::Benchmark* b) {
  // The second argument is the destination offset read through range(1); 0 leaves the pointer at
  // the start of the buffer.
  for (int64_t n : {16, 32, 64, 128, 255, 256, 1024, 4096, 65536, 1 << 20, 4 << 20, 16 << 20}) b->Args({n, 0});
  for (int64_t n : {16, 64, 255, 1024}) b->Args({n, 3});
}

void BM_ZslMove(benchmark::State& s) { Move<true>(s); }
void BM_Memmove(benchmark::State& s) { Move<false>(s); }
void BM_ZslFill(benchmark::State& s) { Fill<true>(s); }
void BM_Memset(benchmark::State& s) { Fill<false>(s); }

}  // namespace

BENCHMARK(BM_ZslMove)->Apply(Sizes);
BENCHMARK(BM_Memmove)->Apply(Sizes);
BENCHMARK(BM_ZslFill)->Apply(Sizes);
BENCHMARK(BM_Memset)->Apply(Sizes);

BENCHMARK_MAIN();
