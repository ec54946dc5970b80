// Shared fixture of the effect item tests: a scene with plain contexts and
// a camera at the origin looking along +z, and the engine heap's count.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "zsl/zsl_heap.h"

namespace effect_test {

using MirelGL::S3DScene;
using MirelGL::S3DVector;

inline uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Counts the redraw requests that reach the scene.
class CountingScene : public S3DScene {
 public:
  void PostSceneUpdate() override { ++updates; }
  int updates = 0;
};

class EffectSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.SetRenderContexts(&own, &layer, &copy);
    scene.SetTargetImages(&target, nullptr, 0, nullptr, nullptr);
    camera.SetCameraPosition(S3DVector{0, 0, 0});
    camera.SetCameraTarget(S3DVector{0, 0, 1});
    camera.SetCameraTop(S3DVector{0, -1, 0});
    scene.GetRootSpace().AddItem(&camera);
  }
  void TearDown() override { scene.GetRootSpace().ClearItems(); }
  // One frame's preparation (the item events) and its end.
  void Frame() {
    ASSERT_EQ(scene.PrepareToRender(&camera, 1), 0);
  }
  MirelGL::MGLImage target;
  MirelGL::S3DRenderContext own, layer, copy;
  CountingScene scene;
  S3DScene::Camera camera;
};

}  // namespace effect_test
