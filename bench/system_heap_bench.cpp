// The allocator hooks on the paged heap against glibc malloc / free.
//
// Each iteration allocates a batch of blocks of random sizes in the range
// (8-256 bytes or 1-64 KiB) through zsl_stub_malloc and frees them in random
// order through zsl_stub_free, so free lists and merging take part, not just
// a pop and a push. The malloc runs call glibc directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/heap_workload.h"
#include "system/s_heap_memory.h"
#include "system/zsl_stub.h"

namespace {

using bench_heap::kBatch;
using bench_heap::Workload;

template <bool kHooks>
void Run(benchmark::State& state, size_t lo, size_t hi) {
  static const bool started = [] {
    MSystem::InitializeStdHeap();
    return true;
  }();
  (void)started;
  Workload w(lo, hi, 17 + state.thread_index());
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[i] = kHooks ? zsl_stub_malloc(w.sizes[i]) : malloc(w.sizes[i]);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    for (int i = 0; i < kBatch; ++i) {
      void* p = blocks[w.order[i]];
      if (kHooks) zsl_stub_free(p);
      else free(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_HooksSmall(benchmark::State& s) { Run<true>(s, 8, 256); }
void BM_MallocSmall(benchmark::State& s) { Run<false>(s, 8, 256); }
void BM_HooksLarge(benchmark::State& s) { Run<true>(s, 1024, 65536); }
void BM_MallocLarge(benchmark::State& s) { Run<false>(s, 1024, 65536); }

}  // namespace

BENCHMARK(BM_HooksSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocSmall)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_HooksLarge)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocLarge)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
