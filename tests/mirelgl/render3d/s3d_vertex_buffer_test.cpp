// The vertex buffer proxy: its inner buffer, the slots it keeps for itself
// (added buffers, temporary objects, clearing), replacing the inner buffer,
// the variant sub-object, and a proxy whose inner buffer could not be made.
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_vertex_buffer.h"
#include "support/heap_balance.h"

namespace s3d_vertex_buffer_test {

using namespace MirelGL;

// An object whose deletion is seen.
class Counted : public MSystem::SObject {
 public:
  explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
  ~Counted() override { --*m_alive; }

 private:
  int* m_alive;
};

// A render vertex buffer that records which slot reached it, on which
// sub-object, and answers the variant slots with its own values.
class RecordingInner : public S3DRenderVertexBuffer {
 public:
  explicit RecordingInner(int* alive = nullptr, const int* watched = nullptr, int* watchedAtDeath = nullptr)
      : m_alive(alive), m_watched(watched), m_watchedAtDeath(watchedAtDeath) {
    if (m_alive) ++*m_alive;
  }
  ~RecordingInner() override {
    if (m_alive) --*m_alive;
    if (m_watched && m_watchedAtDeath) *m_watchedAtDeath = *m_watched;
  }

  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb, int32_t iFirst,
                          int32_t iEnd, int32_t nInstancing, const S4DFloatMatrix* pMatrixInstance,
                          const S3DColor* pColorInstance) override {
    added.push_back(vb);
    return vb ? S3DRenderVertexBuffer::AddVertexBuffer(material, nFlags, vb, iFirst, iEnd, nInstancing,
                                                       pMatrixInstance, pColorInstance)
              : 3;
  }
  int32_t SetBoneMatrix(int32_t, uint32_t, const S3DFloatMatrix*, const S3DFloatVector*) override {
    return Seen("SetBoneMatrix", 11);
  }
  uint32_t GetBoneMatrix(int32_t, uint32_t, S3DFloatMatrix*, S3DFloatVector*) override {
    return static_cast<uint32_t>(Seen("GetBoneMatrix", 12));
  }
  int32_t SetMorphingApplication(int32_t, const int32_t*, const float*, uint32_t) override {
    return Seen("SetMorphingApplication", 13);
  }
  int32_t GetMorphingApplication(int32_t, int32_t*, float*, int32_t) override {
    return Seen("GetMorphingApplication", 14);
  }
  int32_t EnableToRenderMesh(int32_t, int32_t, bool) override { return Seen("EnableToRenderMesh", 15); }
  bool IsEnabledToRenderMesh(int32_t) override { return Seen("IsEnabledToRenderMesh", 1) != 0; }
  int32_t SetMaterialToRenderMesh(int32_t, S3DMaterial*) override { return Seen("SetMaterialToRenderMesh", 17); }
  S3DMaterial* GetMaterialToRenderMesh(int32_t) override {
    Seen("GetMaterialToRenderMesh", 0);
    return reinterpret_cast<S3DMaterial*>(&m_marker);
  }

  S3DVertexVariantBuffer* Variant() { return this; }

  std::vector<S3DVertexBufferInterface*> added;
  std::string lastSlot;
  const S3DVertexVariantBuffer* lastSelf = nullptr;
  int m_marker = 0;

 private:
  int32_t Seen(const char* slot, int32_t result) {
    lastSlot = slot;
    lastSelf = this;
    return result;
  }
  int* m_alive;
  const int* m_watched;
  int* m_watchedAtDeath;
};

S3DVertexVariantBuffer* VariantOf(S3DVertexBuffer* vb) {
  return static_cast<S3DVertexVariantBuffer*>(vb->DynamicCast(&S3DVertexVariantBuffer::m_RuntimeClass));
}

class VertexBufferProxyTest : public HeapBalancedTest {};

TEST_F(VertexBufferProxyTest, DefaultBufferOwnsTheRenderVertexBufferItMade) {
  auto* vb = new S3DVertexBuffer;
  S3DVertexBufferInterface* inner = vb->GetRenderVertexBuffer();
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, static_cast<S3DVertexBufferInterface*>(vb));
  EXPECT_TRUE(inner->IsKindOf(&S3DRenderVertexBuffer::m_RuntimeClass));
  EXPECT_TRUE(vb->IsKindOf(&S3DVertexBuffer::m_RuntimeClass));
  EXPECT_TRUE(vb->IsKindOf(&S3DVertexVariantBuffer::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(static_cast<S3DRenderBufferInterface*>(vb)),
            static_cast<S3DVertexBufferInterface*>(vb));
  EXPECT_EQ(VariantOf(vb), static_cast<S3DVertexVariantBuffer*>(vb));
  EXPECT_EQ(vb->GetTemporaryObjectCount(), 0u);
  delete vb;  // the inner buffer goes with it (the heap balances)
}

// The inner buffer only ever receives inner buffers: a proxy added is
// replaced by its inner buffer, a plain buffer passes as it is, and a proxy
// without one arrives as null (refused by the inner buffer).
TEST_F(VertexBufferProxyTest, AddVertexBufferHandsOverInnerBuffers) {
  auto* inner = new RecordingInner;
  S3DVertexBuffer receiver(inner, true);
  S3DVertexBuffer added;
  auto* plain = new S3DRenderVertexBuffer;
  S3DVertexBuffer empty(nullptr, false);
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(added.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);

  struct Case {
    S3DVertexBufferInterface* given;
    S3DVertexBufferInterface* expected;
    int32_t result;
  } cases[] = {
      {&added, added.GetRenderVertexBuffer(), 0},
      {plain, plain, 0},
      {&empty, nullptr, 3},
      {nullptr, nullptr, 3},
  };
  for (const Case& c : cases) {
    inner->added.clear();
    EXPECT_EQ(receiver.AddVertexBuffer(nullptr, 0, c.given), c.result);
    ASSERT_EQ(inner->added.size(), 1u);
    EXPECT_EQ(inner->added[0], c.expected);
  }
  receiver.ClearBuffer();
  delete plain;
}

TEST_F(VertexBufferProxyTest, TemporaryObjectsStayUntilClearOrDestruction) {
  int alive = 0;
  auto* inner = new RecordingInner;
  auto* vb = new S3DVertexBuffer(inner, true);
  for (int i = 0; i < 3; ++i) vb->AddTemporaryObject(new Counted(&alive));
  EXPECT_EQ(alive, 3);
  EXPECT_EQ(vb->GetTemporaryObjectCount(), 3u);
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(vb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  vb->ClearBuffer();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(vb->GetTemporaryObjectCount(), 0u);
  EXPECT_EQ(inner->GetMeshCount(), 0u);  // forwarded first

  // Destruction deletes the inner buffer first, while the objects it may
  // refer to are still there, then the objects.
  int innerAlive = 0, tempsAtInnerDeath = -1;
  auto* watching = new RecordingInner(&innerAlive, &alive, &tempsAtInnerDeath);
  auto* other = new S3DVertexBuffer(watching, true);
  other->AddTemporaryObject(new Counted(&alive));
  other->AddTemporaryObject(new Counted(&alive));
  delete other;
  EXPECT_EQ(tempsAtInnerDeath, 2);
  EXPECT_EQ(innerAlive, 0);
  EXPECT_EQ(alive, 0);
  delete vb;
}

// Neither the proxy nor its inner buffer (through either sub-object) is
// taken: clearing would delete the buffer it runs in or the one under it.
TEST_F(VertexBufferProxyTest, TemporaryObjectsRefuseTheBufferAndItsInner) {
  S3DVertexBuffer vb;
  S3DVertexBufferInterface* inner = vb.GetRenderVertexBuffer();
  ZSLObject* refused[] = {
      static_cast<S3DRenderBufferInterface*>(&vb), static_cast<S3DVertexVariantBuffer*>(&vb),
      static_cast<S3DRenderBufferInterface*>(inner), static_cast<S3DVertexVariantBuffer*>(inner), nullptr};
  for (ZSLObject* object : refused) vb.AddTemporaryObject(object);
  EXPECT_EQ(vb.GetTemporaryObjectCount(), 0u);
  vb.ClearBuffer();
  EXPECT_EQ(vb.GetRenderVertexBuffer(), inner);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
}

TEST_F(VertexBufferProxyTest, ReplacingTheInnerBufferDeletesOnlyAnOwnedOne) {
  struct Case {
    bool firstOwned, secondOwned;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstOwned) + std::to_string(c.secondOwned));
    int firstAlive = 0, secondAlive = 0;
    auto* first = new RecordingInner(&firstAlive);
    auto* second = new RecordingInner(&secondAlive);
    auto* vb = new S3DVertexBuffer(first, c.firstOwned);
    EXPECT_EQ(vb->SetRenderVertexBuffer(second, c.secondOwned), 0);
    EXPECT_EQ(vb->GetRenderVertexBuffer(), second);
    EXPECT_EQ(firstAlive, c.firstOwned ? 0 : 1);
    delete vb;
    EXPECT_EQ(secondAlive, c.secondOwned ? 0 : 1);
    if (!c.firstOwned) delete first;
    if (!c.secondOwned) delete second;
  }
}

// A new inner buffer whose chain leads back to the proxy, or passes through
// the owned inner buffer it would delete, is refused with nothing changed;
// the current one given again only changes its ownership.
TEST_F(VertexBufferProxyTest, ReplacingRefusesChainsThatLoopOrLoseTheirEnd) {
  int innerAlive = 0;
  auto* inner = new RecordingInner(&innerAlive);
  auto* a = new S3DVertexBuffer(inner, true);
  auto* overA = new S3DVertexBuffer(a, false);
  auto* overInner = new S3DVertexBuffer(inner, false);
  EXPECT_EQ(a->SetRenderVertexBuffer(a, false), 3);
  EXPECT_EQ(a->SetRenderVertexBuffer(overA, false), 3);
  EXPECT_EQ(a->SetRenderVertexBuffer(overInner, false), 3);
  EXPECT_EQ(a->GetRenderVertexBuffer(), inner);
  EXPECT_EQ(innerAlive, 1);
  // Slots still reach the inner buffer (no loop was made).
  EXPECT_EQ(overA->GetMeshCount(), 0u);

  EXPECT_EQ(a->SetRenderVertexBuffer(inner, false), 0);  // ownership given up
  delete overInner;
  delete overA;
  delete a;
  EXPECT_EQ(innerAlive, 1);
  delete inner;
}

// The proxy's variant sub-object passes each variant slot to the inner
// buffer's variant sub-object, with the inner buffer's answer.
TEST_F(VertexBufferProxyTest, VariantSlotsReachTheInnersVariant) {
  auto* inner = new RecordingInner;
  S3DVertexBuffer vb(inner, true);
  S3DVertexVariantBuffer* variant = VariantOf(&vb);
  ASSERT_NE(variant, nullptr);
  S3DFloatMatrix matrix;
  S3DFloatVector offset;
  int32_t target = 0;
  float weight = 0;
  struct Case {
    const char* slot;
    std::function<int64_t()> call;
    int64_t result;
  } cases[] = {
      {"SetBoneMatrix", [&] { return variant->SetBoneMatrix(0, 1, &matrix, &offset); }, 11},
      {"GetBoneMatrix", [&] { return variant->GetBoneMatrix(0, 1, &matrix, &offset); }, 12},
      {"SetMorphingApplication", [&] { return variant->SetMorphingApplication(0, &target, &weight, 1); }, 13},
      {"GetMorphingApplication", [&] { return variant->GetMorphingApplication(0, &target, &weight, 0); }, 14},
      {"EnableToRenderMesh", [&] { return variant->EnableToRenderMesh(0, -1, false); }, 15},
      {"IsEnabledToRenderMesh", [&] { return variant->IsEnabledToRenderMesh(0) ? 1 : 0; }, 1},
      {"SetMaterialToRenderMesh", [&] { return variant->SetMaterialToRenderMesh(0, nullptr); }, 17},
      {"GetMaterialToRenderMesh",
       [&] { return variant->GetMaterialToRenderMesh(0) == reinterpret_cast<S3DMaterial*>(&inner->m_marker); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    inner->lastSlot.clear();
    inner->lastSelf = nullptr;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(inner->lastSlot, c.slot);
    EXPECT_EQ(inner->lastSelf, inner->Variant());
  }
}

// The counters and the view test are the interface's, reaching the inner
// buffer through the forwarded mesh queries.
TEST_F(VertexBufferProxyTest, CountersAndViewTestGoThroughTheMeshQueries) {
  S3DVertexBuffer vb;
  const S4DFloatVector p[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  const uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(vb.AddIndexedTriangleList(nullptr, 0, 2, 4, p, nullptr, nullptr, nullptr, idx), 0);
  ASSERT_EQ(vb.AddIndexedTriangleList(nullptr, 0, 1, 3, p, nullptr, nullptr, nullptr, idx), 0);
  EXPECT_EQ(vb.CountOfTotalPolygons(), 3u);
  EXPECT_EQ(vb.CountOfTotalVertices(), 7u);
  EXPECT_FALSE(vb.IsModelIntoView(nullptr, 0.0, 0.0));
}

// Without an inner buffer every forwarded slot answers failure and nothing
// is dereferenced; what it is handed to own it still deletes.
TEST_F(VertexBufferProxyTest, WithoutAnInnerBufferEverySlotFails) {
  int alive = 0;
  S3DVertexBuffer vb(nullptr, true);
  const S4DFloatVector p[3] = {};
  const uint32_t idx[3] = {0, 1, 2};
  S3DFloatMatrix matrix;
  S3DFloatVector a, b;
  S3DVertexBufferInterface::PrimitiveBuffer prmbuf;
  S3DVertexBufferInterface::MeshInfo info{};
  S3DVertexBuffer other;
  struct Case {
    const char* slot;
    std::function<int64_t()> call;
    int64_t failure;
  } cases[] = {
      {"PushTransformation", [&] { return vb.PushTransformation(); }, 1},
      {"PopTransformation", [&] { return vb.PopTransformation(); }, 1},
      {"ResetTransformation", [&] { return vb.ResetTransformation(); }, 1},
      {"SetOptionalFeature", [&] { return vb.SetOptionalFeature(featureFaceCulling, 0, nullptr, 0); }, 1},
      {"AddIndexedTriangleList",
       [&] { return vb.AddIndexedTriangleList(nullptr, 0, 1, 3, p, nullptr, nullptr, nullptr, idx); }, 1},
      {"AddTriangleStrip", [&] { return vb.AddTriangleStrip(nullptr, 0, 1, p, nullptr, nullptr, nullptr); }, 1},
      {"AddVertexBuffer", [&] { return vb.AddVertexBuffer(nullptr, 0, &other); }, 1},
      {"Flush", [&] { return vb.Flush(); }, 1},
      {"AllocatePrimitiveBuffer",
       [&] { return vb.AllocatePrimitiveBuffer(prmbuf, primitiveTriangle, 3, 3) + (prmbuf.pvVertex ? 100 : 0); }, 1},
      {"AddPrimitiveBuffer", [&] { return vb.AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, prmbuf, 3, 3); }, 1},
      {"GetMeshCount", [&] { return vb.GetMeshCount(); }, 0},
      {"GetMeshInfoAt", [&] { return vb.GetMeshInfoAt(info, 0, 0); }, 1},
      {"SetBoneMatrix", [&] { return VariantOf(&vb)->SetBoneMatrix(0, 1, &matrix, nullptr); }, 1},
      {"GetMaterialToRenderMesh", [&] { return VariantOf(&vb)->GetMaterialToRenderMesh(0) != nullptr; }, 0},
      {"IsEnabledToRenderMesh", [&] { return VariantOf(&vb)->IsEnabledToRenderMesh(0); }, 0},
      {"CreateVariantBuffer", [&] { return vb.CreateVariantBuffer() != nullptr; }, 0},
      {"NewReferenceVariantBuffer", [&] { return vb.NewReferenceVariantBuffer() != nullptr; }, 0},
      {"RenderBufferTo", [&] { return vb.RenderBufferTo(&other, 0, 0, 0, -1, 0, nullptr, nullptr); }, 1},
      {"GetCircumscribedParallelepiped", [&] { return vb.GetCircumscribedParallelepiped(a, b); }, 0},
      {"CountOfTotalPolygons", [&] { return vb.CountOfTotalPolygons(); }, 0},
      {"IsModelIntoView", [&] { return vb.IsModelIntoView(nullptr, 0, 0); }, 0},
      {"FindDeviceBuffer", [&] { return vb.FindDeviceBuffer(0) != nullptr; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(c.call(), c.failure);
  }
  EXPECT_EQ(vb.GetRenderVertexBuffer(), nullptr);
  vb.AddTemporaryObject(new Counted(&alive));
  EXPECT_EQ(vb.GetTemporaryObjectCount(), 1u);
  vb.ClearBuffer();
  EXPECT_EQ(alive, 0);
  vb.AttachDeviceBuffer(new S3DVertexDeviceBufferInterface);  // deleted at once
}

}  // namespace
