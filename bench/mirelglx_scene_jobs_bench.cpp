// The scene's timer step over one root, 256 child spaces of 64 items each
// (each item's step a fixed ~2 us of work), at worker limits 0, 1, 3 and 7,
// against oneTBB's task_group running the same per-space functions on the
// same number of threads; and the cost of a posted empty job.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr int kSpaces = 256;
constexpr int kItems = 64;

// About 2 us of dependent arithmetic on the item's own state.
uint64_t Work(uint64_t h) {
  for (int k = 0; k < 600; ++k) h = h * 6364136223846793005ull + 1442695040888963407ull;
  return h;
}

class WorkItem : public S3DScene::Item {
 public:
  WorkItem() { SetItemFlags(itemRender | itemTimer); }
  void OnTimer(S3DScene*, uint32_t elapsedMs) override { m_state = Work(m_state + elapsedMs); }
  uint64_t m_state = 1;
};

struct Tree {
  S3DScene scene;
  std::vector<S3DScene::Space*> spaces;
  std::vector<WorkItem*> items;
  Tree() {
    for (int s = 0; s < kSpaces; ++s) {
      auto* space = new S3DScene::Space;
      scene.AddSpace(space);
      spaces.push_back(space);
      for (int i = 0; i < kItems; ++i) {
        auto* item = new WorkItem;
        space->AddItem(item);
        items.push_back(item);
      }
    }
  }
  ~Tree() {
    for (WorkItem* item : items) delete item;
    for (S3DScene::Space* space : spaces) delete space;
  }
};

void BM_SceneTimerStep(benchmark::State& state) {
  Tree tree;
  tree.scene.SetWorkerLimit(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) tree.scene.OnTimer(1);
  state.counters["workers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SceneTimerStep)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same per-space functions through a task group with limit + 1 threads
// (the scene's updating thread takes part as well).
void BM_TbbTaskGroup(benchmark::State& state) {
  Tree tree;
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0) + 1));
  for (auto _ : state) {
    tbb::task_group group;
    for (S3DScene::Space* space : tree.spaces) group.run([space, &tree] { space->OnTimer(&tree.scene, 1); });
    group.wait();
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TbbTaskGroup)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 empty spaces posted inside one update section.
void BM_EmptyPosts(benchmark::State& state) {
  S3DScene scene;
  scene.SetWorkerLimit(static_cast<int32_t>(state.range(0)));
  S3DScene::Space empty;
  constexpr int kPosts = 100000;
  for (auto _ : state) {
    scene.BeginUpdate();
    for (int k = 0; k < kPosts; ++k) scene.PostSpaceTimer(&empty, 1);
    scene.EndUpdate();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_EmptyPosts)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
