// zslHeapAllocate / zslHeapFree against glibc malloc / free.
//
// Small/Large: each iteration allocates a batch of blocks of random sizes in
// the range and frees them in random order, so free lists and merging take
// part, not just a pop and a push.
// Fragmented: N small blocks (8..48 bytes) stay live, every third is freed
// and then allocated again; only the last phase is timed. The holes left
// behind are scattered over many segments, which is where a search that
// walks lists or segments one by one turns quadratic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/heap_workload.h"
#include "zsl/zsl_heap.h"

namespace {

using bench_heap::kBatch;
using bench_heap::Workload;

ZSLHeapHandle SharedHeap() {
  static ZSLHeapHandle heap = zslHeapCreate(0, 0, 0, nullptr);
  return heap;
}

template <bool kZsl>
void Run(benchmark::State& state, size_t lo, size_t hi) {
  Workload w(lo, hi, 17 + state.thread_index());
  std::vector<void*> blocks(kBatch);
  ZSLHeapHandle heap = SharedHeap();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = kZsl ? zslHeapAllocate(heap, w.sizes[i], 0) : malloc(w.sizes[i]);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    for (int i = 0; i < kBatch; ++i) {
      void* p = blocks[w.order[i]];
      if (kZsl) zslHeapFree(heap, p, 0);
      else free(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ZslSmall(benchmark::State& s) { Run<true>(s, 8, 256); }
void BM_MallocSmall(benchmark::State& s) { Run<false>(s, 8, 256); }
void BM_ZslLarge(benchmark::State& s) { Run<true>(s, 1024, 65536); }
void BM_MallocLarge(benchmark::State& s) { Run<false>(s, 1024, 65536); }

template <bool kZsl>
void Fragmented(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(29);
  std::vector<size_t> sizes(n);
  for (size_t& size : sizes) size = 8 + rng() % 41;
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    state.PauseTiming();
    ZSLHeapHandle heap = kZsl ? zslHeapCreate(0, 0, 0, nullptr) : nullptr;
    auto allocate = [&](size_t size) { return kZsl ? zslHeapAllocate(heap, size, 0) : malloc(size); };
    auto release = [&](void* p) {
      if (kZsl) zslHeapFree(heap, p, 0);
      else free(p);
    };
    for (int i = 0; i < n; ++i) blocks[i] = allocate(sizes[i]);
    for (int i = 0; i < n; i += 3) release(blocks[i]);
    state.ResumeTiming();
    for (int i = 0; i < n; i += 3) {
      blocks[i] = allocate(sizes[(i + 1) % n]);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    state.PauseTiming();
    if (kZsl) {
      zslHeapDestroy(heap);
    } else {
      for (void* p : blocks) free(p);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ((n + 2) / 3));
}

void BM_ZslFragmented(benchmark::State& s) { Fragmented<true>(s); }
void BM_MallocFragmented(benchmark::State& s) { Fragmented<false>(s); }

}  // namespace

BENCHMARK(BM_ZslFragmented)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocFragmented)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZslSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ZslLarge)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocLarge)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
