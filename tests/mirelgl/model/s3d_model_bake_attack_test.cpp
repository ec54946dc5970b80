// Hostile use of the baking jobs: ray counts that would run for hours,
// listeners that stop or empty the model, surfaces of numbers that are not
// finite, with the engine heaps balanced after every run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"
#include "tests/mirelgl/model/bake_test_support.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_model_bake_attack_test {

using namespace BakeTest;

const S3DColor kBefore{0x12345678u, 0x01020304u};
constexpr uint32_t kBackground = 0x11223344u;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class BakeAttackTest : public BakeTest::BakeModelTest {
 protected:
  // A triangle with colours; corner 0's position and normal as given.
  int32_t Triangle(S4DFloatVector p0 = {1, 2, 3, 1}, S4DFloatVector n0 = {0, 0, 1, 0}) {
    const S4DFloatVector p[3] = {p0, {2, 2, 3, 1}, {1, 3, 3, 1}};
    const S4DFloatVector n[3] = {n0, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const S2DFloatVector uv[3] = {{0, 0}, {4, 0}, {0, 4}};
    const S3DColor c[3] = {kBefore, kBefore, kBefore};
    const uint32_t index[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p, n, uv, c, index), 0);
    return int32_t(model->GetPrimitiveRecordCount()) - 1;
  }
  std::vector<S3DColor> Colours(int32_t mesh) {
    std::vector<S3DColor> out(3, S3DColor{0xDEADBEEF, 0xDEADBEEF});
    S3DVertexBufferInterface::MeshInfo info{};
    info.pColor = out.data();
    EXPECT_EQ(model->GetMeshInfoAt(info, mesh, 3), 0);
    return out;
  }
  S3DGlobalIlluminationParameter Param(int32_t mesh, uint32_t rays) {
    S3DGlobalIlluminationParameter p;
    p.pVertexBuffer = model;
    p.iMesh = mesh;
    p.nRaysPerVertex = rays;
    p.rgbOcclusion = 0x00336699u;
    p.fpRayLength = 2.0f;
    p.fpOffset = 0.5f;
    return p;
  }
};

// A listener that answers false on its first call.
class StopAtOnce : public RecordingListener {
 public:
  StopAtOnce() { answer = false; }
};

// Billions of rays a vertex: the listener is still asked every few
// milliseconds and stops the bake, on one thread and on four.
TEST_F(BakeAttackTest, HugeRayCountsStillReachTheListener) {
  const int32_t mesh = Triangle();
  for (const uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    FixedBake hook(threads, 3);
    PlaneCollider collider;
    collider.planeZ = 1000.0;  // out of reach: every ray misses
    StopAtOnce stop;
    EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 0xFFFFFFFFu), &collider, &stop), 1);
    ASSERT_EQ(stop.Count(), 1u);
    EXPECT_LE(stop.calls[0].first, 3u);
    EXPECT_EQ(stop.calls[0].second, 3u);
    for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour, kBefore);
  }
}

// A listener that empties the model it bakes: the end of the bake finds no
// mesh to update and says so, nothing is touched after the clearing.
class ClearingListener : public S3DBakeProgressListener {
 public:
  ClearingListener(S3DModelBuffer* m, bool go) : model(m), answer(go) {}
  bool OnBakeProgress(uint64_t done, uint64_t total) override {
    if (done < total && !cleared) {
      model->Clear();
      cleared = true;
    }
    return answer;
  }
  S3DModelBuffer* model;
  bool answer;
  bool cleared = false;
};

TEST_F(BakeAttackTest, ListenerClearingTheModel) {
  FixedBake hook(1, 3);
  for (const bool go : {false, true}) {
    SCOPED_TRACE(go);
    const int32_t mesh = Triangle();
    PlaneCollider collider;
    collider.everywhere = true;
    collider.sleepMs = 12;
    ClearingListener listener(model, go);
    EXPECT_NE(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 1), &collider, &listener), 0);
    EXPECT_TRUE(listener.cleared);
    EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  }
  // The projection reads the mesh texel by texel: once it is gone the
  // remaining texels keep their colour.
  for (const bool go : {false, true}) {
    SCOPED_TRACE(go);
    const int32_t mesh = Triangle();
    PlaneCollider collider;
    collider.everywhere = true;
    collider.sleepMs = 12;
    MGLImage target;
    TextureToolsTest::MakeImage(target, 4, 4, 0x4000001, 32, [](int32_t, int32_t) { return kBackground; });
    S3DTextureProjectionParameter p;
    p.pTarget = &target;
    p.iMesh = mesh;
    p.fpDepth = p.fpHeight = 1.0f;
    ClearingListener listener(model, go);
    EXPECT_EQ(model->ProjectMeshTexture(p, &collider, &listener), go ? 0 : 1);
    EXPECT_TRUE(listener.cleared);
    EXPECT_LE(collider.Count(), 2u);
  }
}

// Corners and normals that are not finite, against a real collision set:
// the bake and the projection finish with finite colours.
TEST_F(BakeAttackTest, NonFiniteSurfacesAgainstACollisionSet) {
  S3DCollision* set = new S3DCollision;
  const S4DFloatVector wall[4] = {{-9, -9, 5, 1}, {9, -9, 5, 1}, {9, 9, 5, 1}, {-9, 9, 5, 1}};
  const S2DFloatVector wallUV[4] = {};
  const uint32_t wallIndex[6] = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 4, wall, nullptr, wallUV, nullptr, wallIndex),
            0);
  struct Case {
    const char* what;
    S4DFloatVector p0, n0;
  };
  const Case cases[] = {
      {"NaN position", {kNaN, 2, 3, 1}, {0, 0, 1, 0}},
      {"infinite position", {1, kInf, 3, 1}, {0, 0, 1, 0}},
      {"NaN normal", {1, 2, 3, 1}, {kNaN, 0, 1, 0}},
      {"zero normal", {1, 2, 3, 1}, {0, 0, 0, 0}},
      {"infinite normal", {1, 2, 3, 1}, {0, -kInf, 1, 0}},
  };
  for (const uint32_t threads : {1u, 3u})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " on " << threads);
      FixedBake hook(threads, 7);
      model->Clear();
      const int32_t mesh = Triangle(c.p0, c.n0);
      S3DGlobalIlluminationParameter p = Param(mesh, 64);
      p.fpRayLength = 10.0f;
      p.fpOffset = 0.01f;
      EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(p, set, nullptr), 0);
      const std::vector<S3DColor> colours = Colours(mesh);
      EXPECT_EQ(colours[1].rgbMul >> 24, 0xFFu);
      MGLImage target;
      TextureToolsTest::MakeImage(target, 5, 5, 0x4000001, 32, [](int32_t, int32_t) { return kBackground; });
      S3DTextureProjectionParameter q;
      q.pTarget = &target;
      q.iMesh = mesh;
      q.fpDepth = q.fpHeight = 3.0f;
      EXPECT_EQ(model->ProjectMeshTexture(q, set, nullptr), 0);
    }
  delete set;
}

// A listener that bakes again from inside its call, on the same mesh and
// on another: the inner bakes finish, the outer one too.
class NestingListener : public S3DBakeProgressListener {
 public:
  NestingListener(const S3DGlobalIlluminationParameter& p, S3DCollider* c) : param(p), collider(c) {}
  bool OnBakeProgress(uint64_t, uint64_t) override {
    if (depth.fetch_add(1) == 0) {
      inner = S3DModelBuffer::BakeGlobalIllumination(param, collider, nullptr);
      ++nested;
    }
    return true;
  }
  S3DGlobalIlluminationParameter param;
  S3DCollider* collider;
  std::atomic<int> depth{0};
  int nested = 0;
  int32_t inner = -1;
};

TEST_F(BakeAttackTest, ListenerBakingAgainFromInside) {
  const int32_t outerMesh = Triangle();
  const int32_t innerMesh = Triangle();
  for (const uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    FixedBake hook(threads, 3);
    PlaneCollider collider;
    collider.everywhere = true;
    collider.sleepMs = 6;
    NestingListener listener(Param(innerMesh, 4), &collider);
    EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(outerMesh, 4), &collider, &listener), 0);
    EXPECT_EQ(listener.nested, 1);
    EXPECT_EQ(listener.inner, 0);
    for (const int32_t mesh : {outerMesh, innerMesh})
      for (const S3DColor& colour : Colours(mesh)) EXPECT_EQ(colour.rgbMul, 0xFF336699u);
  }
}

// A listener that deletes the model it bakes and stops: nothing of the
// model is touched afterwards, on one thread and on four.
class DeletingListener : public S3DBakeProgressListener {
 public:
  explicit DeletingListener(S3DModelBuffer*& m) : model(m) {}
  bool OnBakeProgress(uint64_t, uint64_t) override {
    delete model;
    model = nullptr;
    return false;
  }
  S3DModelBuffer*& model;
};

TEST_F(BakeAttackTest, ListenerDeletingTheModelAndStopping) {
  for (const uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    FixedBake hook(threads, 3);
    if (!model) model = new S3DModelBuffer;
    const int32_t mesh = Triangle();
    PlaneCollider collider;
    collider.everywhere = true;
    collider.sleepMs = 12;
    DeletingListener listener(model);
    EXPECT_EQ(S3DModelBuffer::BakeGlobalIllumination(Param(mesh, 1), &collider, &listener), 1);
    EXPECT_EQ(model, nullptr);
  }
}

}  // namespace
}  // namespace MirelGL
