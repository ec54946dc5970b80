// zslHeapAllocate / zslHeapFree against glibc malloc / free.
//
// Each iteration allocates a batch of blocks of random sizes in the range and
// frees them in random order, so free lists and merging take part, not just
// a pop and a push.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "zsl/zsl_heap.h"

namespace {

constexpr int kBatch = 256;

struct Workload {
  std::vector<size_t> sizes;
  std::vector<int> order;
  Workload(size_t lo, size_t hi, unsigned seed) : sizes(kBatch), order(kBatch) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kBatch; ++i) {
      sizes[i] = lo + rng() % (hi - lo + 1);
      order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
  }
};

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

}  // namespace

BENCHMARK(BM_ZslSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ZslLarge)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocLarge)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
