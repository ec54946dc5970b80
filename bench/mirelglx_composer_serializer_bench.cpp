// One composition step over a flat tree: 2,000 items under one space, each
// with three sequenced properties (position, transparency, colour; 8 keys
// each), 200 controllers spread over them; a step applies the tree's
// parameters at the next frame and runs the space's timer, which steps
// every item's serializer and its controllers. No library peer: the budget
// is below 1 ms a step.
#include <benchmark/benchmark.h>

#include <memory>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"

using namespace MirelGL;

namespace {

constexpr int kItems = 2000;
constexpr int kControllers = 200;
constexpr int kKeys = 8;
constexpr int kKeyStep = 30;

class BenchItem : public S3DSceneComposer::ItemBasicSerializer {
 public:
  BenchItem() : ItemBasicSerializer(u"item", &ItemCommonSerializer::kItemChain) {
    S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
  }
};

class CountingController : public S3DSceneComposer::Controller {
 public:
  CountingController() : Controller(u"count") { m_nFlags = ctrlRenderEvent; }
  void OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t elapsed) override { total += elapsed; }
  uint64_t total = 0;
};

void Sequence(S3DSceneComposer::ItemSerializer& item, uint32_t index, int seed) {
  S3DSceneComposer::Sequencer* s = item.GetOrCreateParameter(index);
  for (int k = 0; k < kKeys; ++k) {
    S3DKeyFrame key;
    key.frame = k * kKeyStep;
    s->InsertKeyFrame(static_cast<uint32_t>(k), key);
    const double v = ((seed * 31 + k * 17) % 100) / 100.0;
    s->SetVector(static_cast<uint32_t>(k), S3DVector{v * 10.0, v * 5.0, v * 255.0});
    s->SetScalar(static_cast<uint32_t>(k), v);
  }
  s->UpdateAllFrameValues();
}

struct Tree {
  S3DSceneComposer::SpaceSerializer root;
  Tree() {
    for (int i = 0; i < kItems; ++i) {
      auto* item = new BenchItem;
      root.AddItemChildOf(&root, item, nullptr);
      Sequence(*item, 0, i);  // position
      Sequence(*item, 3, i);  // transparency
      Sequence(*item, 4, i);  // colour
      if (i % (kItems / kControllers) == 0) item->AddController(new CountingController);
    }
  }
};

void BM_CompositionStep(benchmark::State& state) {
  auto tree = std::make_unique<Tree>();
  double frame = 0.0;
  for (auto _ : state) {
    tree->root.ApplyTreeParameters(frame, 0);
    tree->root.S3DScene::Space::OnTimer(nullptr, 16);
    tree->root.S3DSceneComposer::ItemSerializer::OnTimer(nullptr, 16);
    frame += 1.0;
    if (frame > kKeys * kKeyStep) frame = 0.0;
  }
}
BENCHMARK(BM_CompositionStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
