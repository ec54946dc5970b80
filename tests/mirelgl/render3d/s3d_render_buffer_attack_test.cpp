// Hostile use of the recorded render buffer: stale primitive buffers,
// batch entries that outgrow their side arrays, stale slot contents,
// callers on other threads, owned materials across a merge, deep stacks,
// NaN positions and a forwarder over itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_primitive_batch.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "support/heap_balance.h"

namespace s3d_render_buffer_attack_test {

using namespace MirelGL;
using PrimitiveBuffer = S3DVertexBufferInterface::PrimitiveBuffer;
using MeshInfo = S3DVertexBufferInterface::MeshInfo;

class RenderBufferAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    rb = new S3DRenderBuffer;
  }
  void TearDown() override {
    delete rb;
    HeapBalancedTest::TearDown();
  }
  // One quad (4 vertices, 6 indices) through a primitive buffer; positions
  // at height z. Returns AddPrimitiveBuffer's result.
  int32_t AddQuad(float z, PrimitiveBuffer* kept = nullptr) {
    PrimitiveBuffer b;
    if (rb->AllocatePrimitiveBuffer(b, primitiveTriangle, 6, 4) != 0) {
      rb->FreePrimitiveBuffer(b);
      return -1;
    }
    for (uint32_t i = 0; i < 4; ++i) b.pvVertex[i] = S4DFloatVector{float(i & 1), float(i >> 1), z, 1};
    const uint32_t idx[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(b.pIndexedList, idx, sizeof(idx));
    if (kept) *kept = b;
    return rb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, b, 6, 4);
  }
  // A frame that raises the batching slot's demand, then ClearBuffer: the
  // next frame's quads come from the slot.
  void PrimeSlot() {
    rb->SetBufferControlFlags(bufferAutoMerge);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(AddQuad(0.0f), 0);
    rb->ClearBuffer();
    ASSERT_GE(rb->GetBatchSlot(2).capacityVertex, 256u);
  }
  S3DRenderBuffer* rb = nullptr;
};

// A primitive buffer given back again after it was added (or by a thread
// that never held it) must not roll the scratch memory back under entries
// that live there.
TEST_F(RenderBufferAttackTest, StaleFreeOfAnAddedBufferKeepsTheEntries) {
  for (const bool holdLock : {true, false}) {
    SCOPED_TRACE(holdLock);
    rb->ClearBuffer();
    PrimitiveBuffer added;
    ASSERT_EQ(AddQuad(7.0f, &added), 0);
    PrimitiveBuffer stale = added;
    if (holdLock) rb->Lock();
    EXPECT_EQ(rb->IsLockedByCurrentThread(), holdLock);
    rb->FreePrimitiveBuffer(stale);
    EXPECT_FALSE(rb->IsLockedByCurrentThread());
    // Carved afterwards: must not land on the quad's arrays or entry.
    std::vector<S4DFloatVector> p(30, S4DFloatVector{-5, -5, -5, 1});
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 30, 30, p.data(), nullptr, nullptr, nullptr,
                                      nullptr),
              0);
    ASSERT_EQ(rb->GetMeshCount(), 2u);
    MeshInfo info{};
    S4DFloatVector v[4];
    info.pvVertex = v;
    ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 4), 0);
    EXPECT_EQ(info.countVertex, 4u);
    EXPECT_EQ(info.countPrimitive, 2u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].z, 7.0f) << i;
  }
  // Given back right away, the buffer still returns its memory.
  const void* before = nullptr;
  {
    PrimitiveBuffer b;
    ASSERT_EQ(rb->AllocatePrimitiveBuffer(b, primitiveTriangle, 6, 4), 0);
    before = b.pvVertex;
    rb->FreePrimitiveBuffer(b);
  }
  PrimitiveBuffer again;
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(again, primitiveTriangle, 6, 4), 0);
  EXPECT_EQ(again.pvVertex, before);
  rb->FreePrimitiveBuffer(again);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());
}

// A batch entry given its own extended attributes or its own sub-index list
// cannot grow past them: the next part starts a new entry.
TEST_F(RenderBufferAttackTest, BatchEntryWithOwnSideArraysDoesNotGrowPastThem) {
  enum Side { kExtend, kSubList };
  for (const Side side : {kExtend, kSubList}) {
    SCOPED_TRACE(side);
    PrimeSlot();
    ASSERT_EQ(AddQuad(1.0f), 0);
    ASSERT_EQ(rb->GetMeshCount(), 1u);
    if (side == kExtend) {
      const uint32_t words[4] = {11, 12, 13, 14};
      ASSERT_EQ(rb->SetExtendVertexAttribute(0, 1, 4, words), 0);
    } else {
      const uint32_t sub[3] = {0, 1, 2};
      ASSERT_EQ(rb->UpdateSubIndexedTriangleList(0, 0, 0, 1, sub), 0);
    }
    ASSERT_EQ(AddQuad(2.0f), 0);
    // Whatever the entry reports must be readable in full.
    uint32_t extended[64] = {};
    uint32_t list[64] = {};
    MeshInfo info{};
    info.pExtendAttribute = extended;
    info.pSubIndexedList[0] = list;
    info.countSubIndex[0] = 64;
    S4DFloatVector v[64];
    info.pvVertex = v;
    ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 64), 0);
    EXPECT_EQ(info.countVertex, 4u);
    if (side == kExtend) {
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(extended[i], 11 + i);
    } else {
      EXPECT_EQ(info.countSubIndex[0], 3u);
    }
    EXPECT_EQ(rb->GetMeshCount(), 2u);
    rb->ClearBuffer();
  }
}

// The slot's arrays are reused frame after frame: what the last frame wrote
// into normals, texture coordinates and colours must not show through in a
// buffer handed out later (scratch buffers come zeroed as well).
TEST_F(RenderBufferAttackTest, SlotBufferComesZeroedInTheNextFrame) {
  PrimeSlot();
  PrimitiveBuffer b;
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(b, primitiveTriangle, 6, 4), 0);
  const S4DFloatVector* slotStart = rb->GetBatchSlot(2).positions.GetData();
  ASSERT_EQ(b.pvVertex, slotStart);
  for (uint32_t i = 0; i < 4; ++i) {
    b.pvVertex[i] = S4DFloatVector{float(i), 0, 0, 1};
    b.pvNormal[i] = S4DFloatVector{9, 9, 9, 9};
    b.pvUVMap[i] = S2DFloatVector{7, 7};
    b.pColor[i] = S3DColor{0x12345678, 0x9ABCDEF0};
  }
  const uint32_t idx[6] = {0, 1, 2, 1, 3, 2};
  std::memcpy(b.pIndexedList, idx, sizeof(idx));
  ASSERT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, b, 6, 4), 0);
  rb->ClearBuffer();

  PrimitiveBuffer next;
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(next, primitiveTriangle, 6, 4), 0);
  ASSERT_EQ(next.pvVertex, rb->GetBatchSlot(2).positions.GetData());
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(next.pvNormal[i].x, 0.0f) << i;
    EXPECT_EQ(next.pvNormal[i].w, 0.0f) << i;
    EXPECT_EQ(next.pvUVMap[i].x, 0.0f) << i;
    EXPECT_EQ(next.pColor[i].rgbMul, 0u) << i;
    EXPECT_EQ(next.pColor[i].rgbAdd, 0u) << i;
  }
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(next.pIndexedList[i], 0u) << i;
  rb->FreePrimitiveBuffer(next);
}

// A batch part recorded after the transformation stack was reset is
// carried into the frame of the entry it joins, as one under another node.
TEST_F(RenderBufferAttackTest, BatchPartWithoutNodeIsCarriedIntoTheEntryFrame) {
  PrimeSlot();
  rb->SetMatrixTransformation(S3DMatrix(), S3DVector{10, 0, 0});
  ASSERT_EQ(AddQuad(0.0f), 0);
  ASSERT_EQ(rb->ResetTransformation(), 0);
  ASSERT_EQ(AddQuad(0.0f), 0);
  ASSERT_EQ(rb->GetMeshCount(), 1u);
  MeshInfo info{};
  S4DFloatVector v[8];
  info.pvVertex = v;
  ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 8), 0);
  ASSERT_EQ(info.countVertex, 8u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, float(i & 1)) << i;
    EXPECT_EQ(v[4 + i].x, float(i & 1) - 10.0f) << i;  // 10 + x' = x
  }
}

// Another thread that adds its own arrays without allocating, reads mesh
// data or sets densities while this one records: every call still runs
// under the lock, so no entry is lost and nothing reads freed storage.
TEST_F(RenderBufferAttackTest, CallersOnOtherThreadsDoNotLoseEntries) {
  constexpr uint32_t kEach = 1500;
  static S4DFloatVector own[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  std::thread adder([this] {
    for (uint32_t i = 0; i < kEach; ++i) {
      PrimitiveBuffer b;
      b.pvVertex = own;
      EXPECT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, b, 0, 3), 0);
      EXPECT_FALSE(rb->IsLockedByCurrentThread());
    }
  });
  std::thread reader([this] {
    for (uint32_t i = 0; i < kEach; ++i) {
      const uint32_t n = rb->GetMeshCount();
      if (n) rb->SetSubMeshDensity(static_cast<int32_t>(n - 1), 2.0f, 1);
      S3DFloatVector mn, mx;
      rb->GetCircumscribedParallelepiped(mn, mx);
      EXPECT_LE(mn.x, mx.x);
    }
  });
  const S4DFloatVector p[3] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};
  for (uint32_t i = 0; i < kEach; ++i)
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  adder.join();
  reader.join();
  EXPECT_EQ(rb->GetMeshCount(), 2 * kEach);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());
}

// ClearBuffer called by the thread that holds a primitive buffer (between
// AllocatePrimitiveBuffer and AddPrimitiveBuffer) leaves that buffer valid:
// the slot arrays under it are not regrown, the scratch memory under it is
// not released, and the add afterwards records what was written.
TEST_F(RenderBufferAttackTest, ClearWhileHoldingAPrimitiveBufferKeepsItValid) {
  enum From { kSlot, kScratch };
  for (const From from : {kScratch, kSlot}) {
    SCOPED_TRACE(from);
    constexpr uint32_t kBig = 6000;  // above half a scratch block: a block of its own
    if (from == kSlot) PrimeSlot();
    PrimitiveBuffer held;
    ASSERT_EQ(rb->AllocatePrimitiveBuffer(held, primitiveTriangle, 6, from == kSlot ? 4 : kBig), 0);
    if (from == kSlot) {
      ASSERT_EQ(held.pvVertex, rb->GetBatchSlot(2).positions.GetData());
      // A large part recorded meanwhile raises the slot's demand, so the
      // clear would regrow the arrays under the held buffer.
      PrimitiveBuffer other;
      ASSERT_EQ(rb->AllocatePrimitiveBuffer(other, primitiveTriangle, 3, 3000), 0);
      const uint32_t idx[3] = {0, 1, 2};
      std::memcpy(other.pIndexedList, idx, sizeof(idx));
      ASSERT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, other, 3, 3000), 0);
    }
    rb->ClearBuffer();
    EXPECT_EQ(rb->GetMeshCount(), 0u);
    for (uint32_t i = 0; i < 4; ++i) held.pvVertex[i] = S4DFloatVector{float(i), 1, 3.5f, 1};
    const uint32_t idx[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(held.pIndexedList, idx, sizeof(idx));
    ASSERT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, held, 6, 4), 0);
    EXPECT_FALSE(rb->IsLockedByCurrentThread());
    ASSERT_EQ(rb->GetMeshCount(), 1u);
    MeshInfo info{};
    S4DFloatVector v[4];
    info.pvVertex = v;
    ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 4), 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].x, float(i));
    // Later parts of the frame do not land on it.
    if (from == kSlot) {
      ASSERT_EQ(AddQuad(9.0f), 0);
      ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 4), 0);
      for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].z, 3.5f);
    }
    rb->ClearBuffer();
  }
}

// Gathering the meshes of a render buffer while another thread grows its
// batch entry: the two mesh queries of one mesh see the same counts, so the
// index copy fits the array sized from the first.
TEST_F(RenderBufferAttackTest, GatherWhileAnotherThreadBatchesStaysInItsArrays) {
  PrimeSlot();
  // A demand of about 4000 quads, so the slot takes a long run of them.
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(AddQuad(0.0f), 0);
  rb->ClearBuffer();
  std::atomic<bool> done{false};
  std::thread recorder([this, &done] {
    for (int round = 0; round < 3 && !done; ++round) {
      for (int i = 0; i < 3000 && !done; ++i) EXPECT_EQ(AddQuad(1.0f), 0);
      rb->ClearBuffer();
    }
  });
  for (int i = 0; i < 300; ++i) {
    S3DPrimitiveBatch batch;
    const int32_t r = mglGatherMeshes(batch, rb);
    EXPECT_TRUE(r == 0 || r == 1) << r;
    if (batch.m_countVertex) { EXPECT_EQ(batch.m_countIndex % 6, 0u); }
    std::this_thread::yield();
  }
  done = true;
  recorder.join();
}

// Two buffers recording references to each other on two threads: neither
// holds its own lock while it asks the other for its meshes.
TEST_F(RenderBufferAttackTest, MutualVertexBufferReferencesOnTwoThreadsDoNotDeadlock) {
  auto* other = new S3DRenderBuffer;
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(other->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  constexpr int kEach = 3000;
  std::thread there([this, other] {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(other->AddVertexBuffer(nullptr, 0, rb, 0, 1), 0);
  });
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(rb->AddVertexBuffer(nullptr, 0, other, 0, 1), 0);
  there.join();
  EXPECT_EQ(rb->GetMeshCount(), 1u + kEach);
  EXPECT_EQ(other->GetMeshCount(), 1u + kEach);
  delete other;
}

// A material the buffer owns (a temporary object) stays alive while the
// merged mesh refers to it.
class CountedMaterial : public S3DMaterial {
 public:
  explicit CountedMaterial(int* alive) : m_alive(alive) { ++*m_alive; }
  ~CountedMaterial() override { --*m_alive; }

 private:
  int* m_alive;
};

TEST_F(RenderBufferAttackTest, MergeKeepsOwnedMaterialsOfTheMergedMesh) {
  int alive = 0;
  auto* material = new CountedMaterial(&alive);
  rb->AddTemporaryObject(material);
  const S4DFloatVector p[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  const uint32_t idx[6] = {0, 1, 2, 1, 3, 2};
  ASSERT_EQ(rb->AddIndexedPrimitive(material, 0, primitiveTriangle, 6, 4, p, nullptr, nullptr, nullptr, idx), 0);
  ASSERT_EQ(rb->AddIndexedPrimitive(material, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, idx), 0);
  ASSERT_EQ(rb->MergeEntries(), 0);
  ASSERT_EQ(rb->GetMeshCount(), 1u);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(rb->GetMaterialToRenderMesh(0), material);
  rb->ClearBuffer();  // the owned objects go with the entries
  EXPECT_EQ(alive, 0);
}

// The same through the forwarder's MergeMeshes over a render buffer.
TEST_F(RenderBufferAttackTest, MergeMeshesKeepsOwnedMaterials) {
  int alive = 0;
  auto* vb = new S3DVertexBuffer(new S3DRenderBuffer, true);
  auto* material = new CountedMaterial(&alive);
  vb->AddTemporaryObject(material);
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const uint32_t idx[3] = {0, 1, 2};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(vb->AddIndexedPrimitive(material, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, idx), 0);
  ASSERT_EQ(vb->MergeMeshes(), 0);
  ASSERT_EQ(vb->GetMeshCount(), 1u);
  EXPECT_EQ(alive, 1);
  delete vb;
  EXPECT_EQ(alive, 0);
}

// A buffer handed to itself (directly or through its forwarder) as a
// temporary object is not taken: ClearBuffer would delete the buffer it
// runs in.
TEST_F(RenderBufferAttackTest, BufferDoesNotOwnItself) {
  rb->AddTemporaryObject(static_cast<S3DRenderBufferInterface*>(rb));
  rb->AddTemporaryObject(static_cast<S3DVertexVariantBuffer*>(rb));
  rb->ClearBuffer();
  EXPECT_EQ(rb->GetMeshCount(), 0u);
  auto* target = new S3DRenderBuffer;
  auto* vb = new S3DVertexBuffer(target, true);
  vb->AddTemporaryObject(static_cast<S3DRenderBufferInterface*>(target));
  vb->ClearBuffer();
  EXPECT_EQ(vb->GetMeshCount(), 0u);
  delete vb;
}

// A lying unit size does not make the first small entry carve and zero a
// block of gigabytes; entries larger than the unit still record.
TEST_F(RenderBufferAttackTest, HugeUnitSizeIsBounded) {
  rb->SetBufferUnitSize(0xFFFFFFFFu);
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_LE(rb->GetScratch().GetTotalSize(), uint64_t{64} << 20);
  rb->SetBufferUnitSize(1u << 20);
  rb->ClearBuffer();
  std::vector<S4DFloatVector> many(100000, S4DFloatVector{1, 2, 3, 1});
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitivePoint, 100000, 100000, many.data(), nullptr, nullptr,
                                    nullptr, nullptr),
            0);
  EXPECT_EQ(rb->GetEntryAt(0)->countVertex, 100000u);
}

// Held: pushed 100 000 deep, popped past empty, reset and destroyed with
// the stack in place; the heap balances.
TEST_F(RenderBufferAttackTest, DeepTransformationStackHolds) {
  constexpr int kDepth = 100000;
  rb->SetShadingFlag(0x4);
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(rb->PushTransformation(), 0);
  rb->SetShadingFlag(0x10);
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(rb->PopTransformation(), 0);
  EXPECT_EQ(rb->GetShadingFlag(), 0x4u);
  EXPECT_EQ(rb->PopTransformation(), 1);
  EXPECT_EQ(rb->PopTransformation(), 1);
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(rb->PushTransformation(), 0);
  rb->SetShadingFlag(0x20);
  EXPECT_EQ(rb->ResetTransformation(), 0);
  EXPECT_EQ(rb->GetShadingFlag(), 0x4u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rb->PushTransformation(), 0);
  rb->ClearBuffer();
}

// Held: NaN and infinite positions record, give the same box in both
// forms, merge into a sphere and sort without trouble.
TEST_F(RenderBufferAttackTest, NonFinitePositionsRecordAndSort) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const S4DFloatVector p[5] = {{nan, 0, 0, 1}, {inf, -inf, nan, 1}, {0, 1, -inf, 1}, {1, nan, 2, 1}, {-0.0f, 0, 0, 1}};
  const S2DFloatVector uv[5] = {{nan, 0}, {1, inf}, {0, 1}, {0, 0}, {1, 1}};
  const uint32_t idx[9] = {0, 1, 2, 2, 3, 4, 4, 0, 1};
  rb->EnableSortOnFlush(true);
  for (uint32_t flags : {0u, uint32_t(renderAutoNormal | renderAutoTexAxis)}) {
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, flags, primitiveTriangle, 9, 5, p, nullptr, uv, nullptr, idx), 0);
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, flags, primitiveTriangleStrip, 5, 5, p, nullptr, uv, nullptr, nullptr),
              0);
  }
  S3DFloatVector a, b, c, d;
  S3DRenderBuffer::CalcBoxPlain(a, b, p, 5);
  S3DRenderBuffer::CalcBoxSSE(c, d, p, 5);
  EXPECT_EQ(std::memcmp(&a, &c, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(&b, &d, sizeof(b)), 0);
  S3DRenderBuffer other;
  ASSERT_EQ(other.AddVertexBuffer(nullptr, 0, rb), 0);
  EXPECT_EQ(rb->Flush(), 0);
  S3DFloatVector centre;
  rb->GetCircumscribedSphere(centre);
  EXPECT_EQ(rb->GetMeshCount(), 4u);
}

// A forwarder over itself would forward every slot to itself for ever; it
// acts as one without a target.
TEST(VertexBufferAttackTest, ForwarderOverItselfHasNoTarget) {
  alignas(S3DVertexBuffer) unsigned char storage[sizeof(S3DVertexBuffer)];
  auto* self = reinterpret_cast<S3DVertexBuffer*>(storage);
  auto* vb = new (storage) S3DVertexBuffer(self, false);
  EXPECT_EQ(vb->GetRenderVertexBuffer(), nullptr);
  EXPECT_EQ(vb->GetMeshCount(), 0u);
  EXPECT_EQ(vb->PushTransformation(), 1);
  vb->~S3DVertexBuffer();
}

}  // namespace
