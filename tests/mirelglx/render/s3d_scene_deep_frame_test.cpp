// The scene's own frame step and frame preparation down a very deep chain
// of spaces, with and without workers: run on a small stack, any walk that
// nests one call per level overflows.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "scene_test_support.h"
#include "support/small_stack.h"

namespace s3d_scene_deep_frame_test {

using namespace MirelGL;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

// Sums the milliseconds it is given, so the total shows both a missed step and a repeated one: 5 +
// 7 must give 12.
class StepCountingItem : public Item {
 public:
  void OnTimer(S3DScene*, uint32_t ms) override { steps += ms; }
  uint32_t steps = 0;
};

TEST(SceneDeepFrame, AChainThreeHundredThousandDeepIsSteppedAndPrepared) {
  constexpr int kDepth = 300000;
  for (const int32_t workers : {0, 3}) {
    const uint32_t blocks = scene_test::HeapBlocksWithoutStockThreads();
    {
      S3DScene scene;
      scene.SetWorkerLimit(workers);
      std::vector<Space*> chain;
      chain.reserve(kDepth);
      for (int i = 0; i < kDepth; ++i) chain.push_back(new Space);
      // Linked from the deepest pair upwards: the space that receives a child has no parent yet,
      // so no link is made below an already long chain of ancestors.
      for (int i = kDepth - 1; i > 0; --i) ASSERT_TRUE(chain[i - 1]->AddSpace(chain[i]));
      S3DScene::Camera camera;
      S3DScene::Light light;
      StepCountingItem bottom;
      bottom.SetItemFlags(Item::itemRender | Item::itemTimer);
      chain.back()->AddItem(&camera);
      chain.back()->AddItem(&light);
      chain.back()->AddItem(&bottom);
      // Attaching and detaching the chain run on the small stack too, so their walks are held to
      // the same limit as the frame steps.
      test_support::RunOnSmallStack([&] {
        scene.AddSpace(chain.front());
        scene.OnTimer(5);
        scene.OnTimer(7);
        EXPECT_EQ(scene.PrepareToRender(nullptr, 0), 0);
        EXPECT_EQ(scene.GetFirstCamera(), &camera);
        EXPECT_EQ(scene.GetLightCount(), 1u);
        // The light sits in the last space, so its layer bit must have travelled up all the levels
        // to reach the first.
        EXPECT_NE(chain.front()->GetEffectiveLayerMask() & (uint32_t{1} << S3DScene::phaseLight), 0u);
        scene.EndRender();
        scene.RemoveSpace(chain.front());
      });
      EXPECT_EQ(bottom.steps, 12u) << workers << " workers";
      // The three items are locals, so they are taken out before the spaces that hold them are
      // deleted.
      chain.back()->ClearItems();
      for (Space* s : chain) delete s;
    }
    EXPECT_EQ(scene_test::HeapBlocksWithoutStockThreads(), blocks) << workers << " workers";
  }
}

}  // namespace
