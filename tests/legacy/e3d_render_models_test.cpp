// Models of a joint tree handed to the polygon renderer: prepared at once
// or queued and prepared by the render threads, the drawing is the same;
// the skip mask leaves out primitives whose surface meets it.
#include "legacy/e3d/e3d_render_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legacy/e3d/e3d_polygon_model.h"
#include "tests/support/heap_balance.h"

namespace e3d_render_models_test {

constexpr int32_t kSide = 128;

class E3DRenderModelsTest : public HeapBalancedTest {
 protected:
  // The models' own blocks outlive TearDown: they count before the test.
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      surfaces[i].color = 0x00304050u + 0x00402010u * i;
      surfaces[i].farDepth = 1e30f;
      surfaces[i].flags = i == 2 ? 0x40u : 0u;
      // Apart on the screen: the queue's order never decides a pixel.
      const float s = 0.8f, x = -4.0f + 2.2f * i, y = i == 3 ? 2.5f : 0.0f;
      const E3D_FLOAT_VECTOR p[3] = {{x - s, y - s, 0, 0}, {x + s, y - s * 0.5f, 0.5f, 0}, {x, y + s, -0.5f, 0}};
      ASSERT_NE(models[i].AddTriangleList(&surfaces[i], 1, 0, p, nullptr, nullptr, nullptr), nullptr);
    }
    const E3D_FLOAT_VECTOR g[3] = {{-1, -7, 0, 0}, {1, -7, 0, 0}, {0, -5, 0, 0}};
    ASSERT_NE(grandModel.AddTriangleList(&surfaces[3], 1, 0, g, nullptr, nullptr, nullptr), nullptr);
    HeapBalancedTest::SetUp();
  }
  // A root at z 12 with models 0 and 1, a child below it with models 3
  // and 2, a grandchild without a parent pointer (placed under the view
  // point) with a model of its own.
  std::vector<uint32_t> Draw(int32_t mode, bool queue, bool workers, uint32_t mask, uint32_t* drawn) {
    std::vector<uint32_t> pixels(kSide * kSide, 0x00101010), depths(kSide * kSide, 0x7F000000);
    ZGL_IMAGE_INFO target{}, depth{};
    for (auto [i, p] : {std::pair{&target, pixels.data()}, std::pair{&depth, depths.data()}}) {
      i->size = ZGL_IMAGE_INFO_PLAIN;
      i->pixels = reinterpret_cast<uint8_t*>(p);
      i->width = i->height = kSide;
      i->bitsPerPixel = 32;
      i->pitch = kSide * 4;
      i->imageBytes = kSide * kSide * 4;
    }
    const float projection[3] = {kSide / 2, kSide / 2, 100};
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, mode), 0);
    E3DModelJoint root(&models[0]);
    root.localPosition = {0, 0, 12};  // the child's models land beside the root's
    root.models.Add(&models[1]);
    auto* child = new E3DModelJoint(&models[3]);
    child->localPosition = {0, -3, 0};
    child->models.Add(&models[2]);
    child->parent = &root;
    root.children.Add(child);
    auto* grandchild = new E3DModelJoint(&grandModel);
    grandchild->localPosition = {0, 0, 14};
    child->children.Add(grandchild);
    if (queue) {
      EXPECT_EQ(r.BeginAddModels(workers, 0), 0);
    }
    EXPECT_EQ(E3DAddModel(&r, &root, nullptr, 0, true, mask), 0);
    r.PrepareRender();
    *drawn = r.CurrentList(E3DRenderPolygon::kListDraw).count;
    EXPECT_EQ(r.Render(nullptr, false, 4), 0);
    r.ClearPolygons();
    pixels.insert(pixels.end(), depths.begin(), depths.end());
    return pixels;
  }
  E3D_SURFACE_ATTRIBUTE surfaces[4]{};
  E3DPolygonModel models[4];
  E3DPolygonModel grandModel;
};

TEST_F(E3DRenderModelsTest, QueuedPartsDrawAsPartsPreparedAtOnce) {
  uint32_t drawn = 0;
  const std::vector<uint32_t> expected = Draw(1, false, false, 0, &drawn);
  EXPECT_EQ(drawn, 5u);
  int painted = 0;
  for (int i = 0; i < kSide * kSide; ++i) painted += expected[i] != 0x00101010u;
  EXPECT_GT(painted, 300);  // the triangles were drawn
  struct Case {
    int32_t mode;
    bool queue, workers;
  };
  for (const Case& c : {Case{1, true, true}, Case{3, true, true}, Case{2, true, true}, Case{3, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.mode << c.queue << c.workers);
    uint32_t n = 0;
    const std::vector<uint32_t> got = Draw(c.mode, c.queue, c.workers, 0, &n);
    int diff = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i] && diff < 3 && i < kSide * kSide)
        ADD_FAILURE() << (i % kSide) << "," << (i / kSide) << std::hex << " " << got[i] << " " << expected[i];
      diff += got[i] != expected[i];
    }
    EXPECT_EQ(diff, 0);
    EXPECT_EQ(n, 5u);
  }
}

TEST_F(E3DRenderModelsTest, TheSkipMaskLeavesOutSurfacesThatMeetIt) {
  for (const bool workers : {false, true}) {
    uint32_t drawn = 0;
    Draw(3, true, workers, 0x40, &drawn);
    EXPECT_EQ(drawn, 4u);
    Draw(3, true, workers, 0x80, &drawn);
    EXPECT_EQ(drawn, 5u);
  }
}

}  // namespace

namespace e3d_render_models_test {

// The embedded view point: models hang under it, lights turn and move with
// it, and a camera of nine doubles replaces its rotation until the next
// view point.
TEST_F(E3DRenderModelsTest, TheEmbeddedViewPointPlacesModelsAndLights) {
  std::vector<uint32_t> pixels(kSide * kSide);
  ZGL_IMAGE_INFO target{};
  target.size = ZGL_IMAGE_INFO_PLAIN;
  target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  target.width = target.height = kSide;
  target.bitsPerPixel = 32;
  target.pitch = kSide * 4;
  target.imageBytes = kSide * kSide * 4;
  const float projection[3] = {kSide / 2, kSide / 2, 100};
  E3DViewRenderPolygon r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
  const float eye[3] = {0, 0, -5}, ahead[3] = {0, 0, 10};
  ASSERT_EQ(r.SetViewPoint(eye, ahead), 0);
  E3DModelJoint root(&models[0]);
  root.localPosition = {0, 0, 12};
  ASSERT_EQ(r.AddModel(&root, nullptr, 0, false, 0), 0);
  EXPECT_EQ(r.AddModel(nullptr, nullptr, 0, false, 0), 3);
  for (uint32_t i = 0; i < models[0].vertexCount; ++i)
    EXPECT_FLOAT_EQ(models[0].transformedVertices[i].z, models[0].sourceVertices[i].z + 17.0f) << i;
  uint32_t count = 0;
  EXPECT_NE(r.GetModelList(&count), nullptr);
  EXPECT_EQ(count, 1u);

  const auto lightsAfter = [&r](float dx, float dy, float dz, float px, float py, float pz) {
    E3D_LIGHT_DESC lights[2]{};
    lights[0].type = E3D_LIGHT_DIRECTIONAL;
    lights[0].vector[0] = 1.0f;
    lights[1].type = 4;
    lights[1].vector[0] = 1.0f;
    lights[1].vector[1] = 2.0f;
    lights[1].vector[2] = 3.0f;
    r.SetLights(2, lights);
    const E3D_LIGHT_DESC* got = r.GetLights();
    const float want[2][3] = {{dx, dy, dz}, {px, py, pz}};
    for (int l = 0; l < 2; ++l)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[l].vector[c], want[l][c], 1e-5f) << l << "," << c;
  };
  lightsAfter(1, 0, 0, 1, 2, 8);
  // A quarter turn about y: x goes to -z; the eye's offset turns with it.
  const double camera[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  ASSERT_EQ(r.BeginRender(camera), 0);
  EXPECT_EQ(r.GetModelList(&count) ? count : 0u, 0u) << "a new frame";
  lightsAfter(0, 0, -1, 8, 2, -1);
  r.PrepareRender();
  lightsAfter(0, 0, -1, 8, 2, -1);
  // Refused cameras change nothing.
  double bad[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  bad[4] = std::nan("");
  EXPECT_EQ(r.BeginRender(bad), 1);
  EXPECT_EQ(r.BeginRender(nullptr), 1);
  lightsAfter(0, 0, -1, 8, 2, -1);
  ASSERT_EQ(r.SetViewPoint(eye, ahead), 0);
  lightsAfter(1, 0, 0, 1, 2, 8);
  r.ClearPolygons();
}

}  // namespace

namespace e3d_render_models_test {

// A joint chain far deeper than the call stack allows (the walk recursed
// once per joint and overflowed the stack): every joint's models are added
// in the same order, queued or at once.
TEST_F(E3DRenderModelsTest, AJointChainOfAnyDepthIsWalkedWithoutRecursion) {
  std::vector<uint32_t> pixels(kSide * kSide, 0x00101010);
  ZGL_IMAGE_INFO target{};
  target.size = ZGL_IMAGE_INFO_PLAIN;
  target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  target.width = target.height = kSide;
  target.bitsPerPixel = 32;
  target.pitch = kSide * 4;
  target.imageBytes = kSide * kSide * 4;
  const float projection[3] = {kSide / 2, kSide / 2, 100};
  constexpr uint32_t kDepth = 150000;
  E3DModelJoint root(&models[0]);
  root.localPosition = {0, 0, 12};
  E3DModelJoint* at = &root;
  for (uint32_t i = 1; i < kDepth; ++i) {
    auto* next = new E3DModelJoint();
    next->parent = at;
    at->children.Add(next);
    at = next;
  }
  at->models.Add(&models[1]);
  // A sibling after the chain comes after the chain's models.
  auto* sibling = new E3DModelJoint(&models[3]);
  sibling->parent = &root;
  root.children.Add(sibling);
  for (const bool queue : {false, true}) {
    SCOPED_TRACE(queue);
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 1), 0);
    if (queue) {
      EXPECT_EQ(r.BeginAddModels(false, 0), 0);
    }
    EXPECT_EQ(E3DAddModel(&r, &root, nullptr, 0, true, 0), 0);
    r.PrepareRender();
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 3u);
    EXPECT_EQ(r.Render(nullptr, false, 0), 0);
    r.ClearPolygons();
  }
  EXPECT_EQ(at->globalOffset[2], 12.0f) << "the last joint sits under the root";
}

}  // namespace
