// The allocation pattern shared by the heap benchmarks: a batch of block
// sizes drawn from a range and the order in which the blocks are freed.
#pragma once
#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace bench_heap {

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

}  // namespace bench_heap
