// The LOD split of 100,000 instances per frame (near ones kept for the
// item, far ones copied out and scaled for the LOD model, the band both
// ways) against the same split written with Eigen: the squared distances
// of all positions as one vectorised expression, then std::partition of
// the indices by the near limit and the far copies. Items are instances,
// so the rates compare directly. After the first frame ours allocates
// nothing (the heap's block count is checked). OursController runs the
// same split through the LOD controller's multi-renderer slot (the batch
// record read as runs and rewritten to the near lists; no LOD model, so
// the far list is built and not drawn).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_split.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace {

using namespace MirelGL;

constexpr int kInstances = 100000;

struct Field {
  std::vector<S4DFloatMatrix> transforms;
  std::vector<S3DColor> records;
  Field() {
    MSystem::Initialize();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-200.0f, 200.0f);
    for (int i = 0; i < kInstances; ++i) {
      S4DFloatMatrix t;
      t.m[0][3] = u(rng);
      t.m[1][3] = u(rng) * 0.1f;
      t.m[2][3] = u(rng);
      transforms.push_back(t);
      records.push_back(S3DColor{0xFFFFFFFFu, static_cast<uint32_t>(i)});
    }
  }
};

Field& TheField() {
  static Field field;
  return field;
}

void OursSplit(benchmark::State& state) {
  Field& f = TheField();
  S3DLODInstanceSplit split;
  S3DLODInstanceSplit::Settings s;
  s.band = 10.0;
  s.scale = S3DVector{1.0, 2.0, 1.0};
  S3DLODInstanceSplit::Input in;
  in.count = kInstances;
  in.transforms = f.transforms.data();
  in.records = f.records.data();
  split.Split(s, in);  // the first frame grows the lists
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (auto _ : state) {
    split.Split(s, in);
    benchmark::DoNotOptimize(split.GetLodTransforms());
  }
  if (zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks != blocks) state.SkipWithError("allocated after frame 1");
  state.counters["near"] = split.GetNearCount();
  state.counters["lod"] = split.GetLodCount();
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void OursController(benchmark::State& state) {
  Field& f = TheField();
  S3DLODModelInstanceController lod;
  lod.SetScalar(S3DLODModelInstanceController::propBand, 10.0);
  lod.SetVector(S3DLODModelInstanceController::propScale, S3DVector{1.0, 2.0, 1.0});
  S3DItemInstancingSerializer::Batch batches[1];
  S3DItemInstancingSerializer::RenderBatch record{};
  const S3DVector camera{0.0, 0.0, 0.0};
  auto frame = [&] {
    batches[0] = {0, kInstances};
    record = S3DItemInstancingSerializer::RenderBatch{nullptr, 0, 0, 0, -1, kInstances, f.transforms.data(),
                                                      f.records.data(), nullptr, 0, 1, 1, batches};
    return lod.SplitBatches(nullptr, camera, nullptr, &record);
  };
  frame();  // the first frame grows the lists
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame());
    benchmark::DoNotOptimize(record.matrices);
  }
  if (zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks != blocks) state.SkipWithError("allocated after frame 1");
  state.counters["near"] = record.count;
  state.counters["lod"] = lod.GetSplit().GetLodCount();
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void EigenSplit(benchmark::State& state) {
  Field& f = TheField();
  Eigen::Matrix3Xf positions(3, kInstances);
  for (int i = 0; i < kInstances; ++i)
    positions.col(i) << f.transforms[i].m[0][3], f.transforms[i].m[1][3], f.transforms[i].m[2][3];
  const Eigen::Vector3f camera(0.0f, 0.0f, 0.0f);
  const float nearLimit = 100.0f * 100.0f, farLimit = 110.0f * 110.0f;
  const Eigen::Vector3f scale(1.0f, 2.0f, 1.0f);
  Eigen::VectorXf d2(kInstances);
  std::vector<int> order(kInstances);
  std::vector<S4DFloatMatrix> nearT, lodT;
  std::vector<S3DColor> nearR, lodR;
  nearT.reserve(kInstances), lodT.reserve(kInstances), nearR.reserve(kInstances), lodR.reserve(kInstances);
  for (auto _ : state) {
    d2 = (positions.colwise() - camera).colwise().squaredNorm().transpose();
    std::iota(order.begin(), order.end(), 0);
    const auto mid = std::partition(order.begin(), order.end(), [&](int i) { return d2[i] <= nearLimit; });
    nearT.clear(), nearR.clear(), lodT.clear(), lodR.clear();
    for (auto it = order.begin(); it != mid; ++it) {
      nearT.push_back(f.transforms[*it]);
      nearR.push_back(f.records[*it]);
    }
    for (auto it = mid; it != order.end(); ++it) {
      S4DFloatMatrix t = f.transforms[*it];
      for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 4; ++r) t.m[r][c] *= scale[c];
      }
      lodT.push_back(t);
      lodR.push_back(f.records[*it]);
      if (d2[*it] < farLimit) {
        nearT.push_back(f.transforms[*it]);
        nearR.push_back(f.records[*it]);
      }
    }
    benchmark::DoNotOptimize(lodT.data());
    benchmark::DoNotOptimize(nearT.data());
  }
  state.counters["near"] = static_cast<double>(nearT.size());
  state.counters["lod"] = static_cast<double>(lodT.size());
  state.SetItemsProcessed(state.iterations() * kInstances);
}

}  // namespace

BENCHMARK(OursSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(OursController)->Unit(benchmark::kMillisecond);
BENCHMARK(EigenSplit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
