// The scene-side calls of a space's phase event, collision pass and layer
// drawing, guarded by the space's effective layer mask, and the perspective
// matrix the scene keeps for the view being drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace s3d_scene_space_dispatch_test {

using namespace MirelGL;
using Space = S3DScene::Space;

class CallingSpace : public Space {
 public:
  std::vector<std::string> calls;
  void PrepareToRender(S3DScene*, int32_t layer) override { calls.push_back("prepare " + std::to_string(layer)); }
  void RenderCollision(S3DScene*, S3DCollision*, uint32_t mask) override {
    calls.push_back("collision " + std::to_string(mask));
  }
  void Render(S3DScene*, S3DRenderContextInterface*, uint32_t bits, int32_t layer, int32_t a, int32_t b) override {
    calls.push_back("render " + std::to_string(bits) + " " + std::to_string(layer) + " " + std::to_string(a) + " " +
                    std::to_string(b));
  }
};

TEST(SceneSpaceDispatch, TheSceneSideCallsGoOnlyWhereTheMaskHasTheLayer) {
  S3DScene scene;
  S3DCollision set;
  // A new scene's current phase is the last one, "end_frame" (21).
  ASSERT_EQ(scene.GetCurrentPhase(), S3DScene::phaseEndFrame);
  struct Case {
    uint32_t mask;
    std::vector<std::string> calls;
  } cases[] = {
      {0, {}},
      {1u << 9, {"prepare 9", "collision 1536"}},
      {1u << 21, {"render 0 21 4 5"}},
      {(1u << 9) | (1u << 21) | (1u << 10), {"prepare 9", "collision 1536", "render 0 21 4 5"}},
  };
  for (const Case& c : cases) {
    CallingSpace space;
    space.SetEffectiveLayerMask(c.mask);
    scene.PrepareSpaceLayer(&space, 9);
    scene.PrepareSpaceLayer(&space, 22);  // no such layer
    scene.PrepareSpaceLayer(&space, -1);
    scene.RenderSpaceCollision(&space, &set, (1u << 9) | (1u << 10));
    scene.RenderSpaceLayer(&space, nullptr, 4, 5);
    EXPECT_EQ(space.calls, c.calls) << c.mask;
  }
  scene.PrepareSpaceLayer(nullptr, 9);
  scene.RenderSpaceCollision(nullptr, &set, ~0u);
  scene.RenderSpaceLayer(nullptr, nullptr, 0, 0);
}

// A context whose perspective matrix is what the test says.
class PerspectiveContext : public S3DRenderContext {
 public:
  bool has = true;
  float scale = 2.0f;
  bool GetPerspectiveMatrix(S4DFloatMatrix& m) override {
    if (!has) return false;
    m = S4DFloatMatrix(scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0);
    return true;
  }
};

TEST(SceneSpaceDispatch, TheRenderKeepsThePerspectiveMatrix) {
  S3DScene scene;
  S3DScene::Camera camera;
  scene.GetRootSpace().AddItem(&camera);
  PerspectiveContext context;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scene.GetScenePerspectiveMatrix()->m[i][i], 0.0f);  // none yet
  for (const float scale : {2.0f, 3.0f}) {
    context.scale = scale;
    EXPECT_EQ(scene.RenderScene(&camera, &context), 0);
    EXPECT_EQ(scene.GetScenePerspectiveMatrix()->m[0][0], scale);
    EXPECT_EQ(scene.GetScenePerspectiveMatrix()->m[3][2], -1.0f);
  }
  // A context without one leaves the last one kept.
  context.has = false;
  EXPECT_EQ(scene.RenderScene(&camera, &context), 0);
  EXPECT_EQ(scene.GetScenePerspectiveMatrix()->m[0][0], 3.0f);
  scene.GetRootSpace().RemoveItem(&camera);
}

}  // namespace
