// The sorted array set's sort + unique of 100k selection points with many
// equal keys, against std::stable_sort + std::unique on the same records
// (the floor: any order of equals would do there). Both copy the input
// first, so the copy cancels out of the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"

namespace {

using SelectPoint = MirelGL::S3DMeshEditorTypes::SelectPoint;
using Patch = MirelGL::S3DMeshEditorTypes::Patch;

constexpr uint32_t kRecords = 100000;

// 8 patches x 1000 points: about 12 records per key.
const std::vector<SelectPoint>& Records() {
  static const std::vector<SelectPoint> records = [] {
    std::mt19937 random(232);
    std::vector<SelectPoint> out;
    for (uint32_t i = 0; i < kRecords; ++i)
      out.emplace_back(reinterpret_cast<Patch*>(uintptr_t{0x10000} * (1 + random() % 8)), random() % 1000, float(i));
    return out;
  }();
  return records;
}

void BM_ArraySetSortUnique(benchmark::State& state) {
  const std::vector<SelectPoint>& records = Records();
  MSystem::SArraySet<SelectPoint> set;
  for (auto _ : state) {
    set.SetLength(kRecords);
    std::copy(records.begin(), records.end(), set.GetData());
    set.Sort();
    set.Unique();
    benchmark::DoNotOptimize(set.GetData());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_ArraySetSortUnique)->Unit(benchmark::kMillisecond);

void BM_StdStableSortUnique(benchmark::State& state) {
  const std::vector<SelectPoint>& records = Records();
  std::vector<SelectPoint> v;
  for (auto _ : state) {
    v = records;
    std::stable_sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_StdStableSortUnique)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
