// The recorded render buffer: recording, snapshots, sort keys, flushing,
// primitive buffers and batching, mesh queries, updates, bounds, merging.
#include "common/mirelgl/render3d/s3d_render_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_primitive_batch.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "support/heap_balance.h"

namespace s3d_render_buffer_test {

using namespace MirelGL;
using Entry = S3DRenderBuffer::RenderEntry;

// Lays the points out in rows of seven: x is i % 7 and y the integer quotient i / 7, so point 8 is
// (1, 1, z). All share one z, which gives an entry made from them a centre at exactly that depth.
std::vector<S4DFloatVector> Points(uint32_t n, float z) {
  std::vector<S4DFloatVector> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = S4DFloatVector{float(i % 7), float(i / 7), z, 1};
  return p;
}

class RenderBufferTest : public HeapBalancedTest {
 protected:
  // The buffer is created after the base SetUp and deleted before the base TearDown, so its whole
  // life lies between the two. Keep that nesting when adding members that allocate.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    rb = new S3DRenderBuffer;
  }
  void TearDown() override {
    delete rb;
    HeapBalancedTest::TearDown();
  }
  Entry* At(int32_t i) { return rb->GetEntryAt(i); }
  // Passes no index array, so the index and vertex counts are both 3 * triangles. The result is
  // the add's own code, 0 when the entry was recorded. The positions die on return, so callers
  // look only at the entry's fields.
  int32_t AddTriangles(uint32_t triangles, float z, S3DMaterial* m = nullptr) {
    const auto p = Points(3 * triangles, z);
    return rb->AddIndexedPrimitive(m, 0, primitiveTriangle, 3 * triangles, 3 * triangles, p.data(), nullptr, nullptr,
                                   nullptr, nullptr);
  }
  S3DRenderBuffer* rb = nullptr;
};

TEST_F(RenderBufferTest, TransparencyIsCappedAndComposed) {
  const S3DMatrix identity;
  // 256 stands for full transparency, so 300 is cut down to it.
  rb->SetMatrixTransformation(identity, S3DVector{}, nullptr, 300);
  EXPECT_EQ(rb->GetCurrentTransparency(), 256u);
  rb->SetMatrixTransformation(identity, S3DVector{}, nullptr, 128);
  // What shows through combines by multiplying the remaining opacities: (256 - 128) * (256 - 128)
  // / 256 = 64 is left, hence a transparency of 256 - 64 = 192.
  rb->AppendMatrixTransformation(identity, S3DVector{}, nullptr, 128);
  EXPECT_EQ(rb->GetCurrentTransparency(), 192u);

  // The appended transformation applies first: offset = N p + offset.
  rb->SetMatrixTransformation(S3DMatrix(2, 2, 2), S3DVector{1, 0, 0});
  // With the outer scale of 2 and offset of 1, the appended offset is scaled first: 2 * 1 + 1 = 3.
  // Applied the other way round it would give 2 * (1 + 1) = 4. The identity leaves the scale at 2.
  rb->AppendMatrixTransformation(identity, S3DVector{1, 0, 0});
  S3DMatrix m;
  S3DVector o;
  S3DColor c;
  int32_t t = 0;
  rb->GetMatrixTransformation(m, o, c, t);
  EXPECT_EQ(o.x, 3.0);
  EXPECT_EQ(m.m[0][0], 2.0);
}

TEST_F(RenderBufferTest, StackPopsAndResetsRestoreTheContext) {
  // On an empty stack a pop reports 1, while a reset has nothing to unwind and still succeeds with
  // 0.
  EXPECT_EQ(rb->PopTransformation(), 1);
  EXPECT_EQ(rb->ResetTransformation(), 0);
  rb->SetShadingFlag(0x4);
  // Three nested levels, each with its own flag, let the single reset below prove that it unwinds
  // the whole stack: the flag must return to 0x4, set before the first push, and not to 0x10 or
  // 0x20.
  for (uint64_t flags : {0x10u, 0x20u, 0x40u}) {
    EXPECT_EQ(rb->PushTransformation(), 0);
    rb->SetShadingFlag(flags);
  }
  EXPECT_NE(rb->HasPushedTransformation(), nullptr);
  EXPECT_EQ(rb->ResetTransformation(), 0);
  EXPECT_EQ(rb->GetShadingFlag(), 0x4u);
  S3DFloatMatrix fm;
  S3DFloatVector fo;
  // Only shading flags were set in this test, so there is no transformation to report.
  EXPECT_FALSE(rb->GetCurrentFloatTransformation(fm, fo));
  // A pop restores the state saved when its node was pushed over.
  rb->PushTransformation();
  rb->SetShadingFlag(0x8);
  rb->PushTransformation();
  rb->SetShadingFlag(0x2);
  // The flag went 0x4, push, 0x8, push, 0x2. One pop must give 0x8, not the outermost 0x4. The
  // other node stays pushed, so deleting the buffer has to cope with a stack that is not empty.
  EXPECT_EQ(rb->PopTransformation(), 0);
  EXPECT_EQ(rb->GetShadingFlag(), 0x8u);
}

TEST_F(RenderBufferTest, CustomShadersGetIndicesByPointer) {
  MSystem::SObject a, b;
  std::vector<uint32_t> seen;
  // Attaching a again must find its old index instead of taking a third one, so the sequence is 4,
  // 5, 4. Indices below 4 are left to the shaders chosen by the shading flags.
  for (MSystem::SObject* s : {&a, &b, &a}) {
    rb->AttachCustomShader(s);
    seen.push_back(rb->GetShaderIndex());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 5, 4}));
  rb->SetShadingFlag(0xC);
  // Detaching the custom shader hands the choice back to the shading flags: 0xC gives index 3, and
  // 0x8 without 0x4 gives 0.
  rb->AttachCustomShader(nullptr);
  EXPECT_EQ(rb->GetShaderIndex(), 3u);
  rb->SetShadingFlag(0x8);
  EXPECT_EQ(rb->GetShaderIndex(), 0u);
}

TEST_F(RenderBufferTest, OptionalFeatures) {
  OptionalContextSet set;
  // The mask says which members of the set are taken over. With no bit set the call still
  // succeeds, but blendAdd is ignored and the state keeps its 0.
  set.nOptionMask = 0;
  set.blendOp = blendAdd;
  EXPECT_EQ(rb->SetOptionalFeature(featureContextSet, 0, &set, sizeof(set)), 0);
  EXPECT_EQ(rb->GetContextState().blendOp, 0);
  set.nOptionMask = optionBlendOp;
  EXPECT_EQ(rb->SetOptionalFeature(featureContextSet, 0, &set, sizeof(set)), 0);
  EXPECT_EQ(rb->GetContextState().blendOp, blendAdd);

  const float five = 5.0f;
  // One byte more than a float. Features 8 and 9 answer 0 for this size too, so the result code
  // alone does not tell whether a value was taken, and the state is checked after the loop.
  const uint8_t wide[5] = {};
  struct Case {
    int32_t feature;
    const void* p;
    uint32_t size;
    int32_t result;
  } cases[] = {
      {featureSRGB, nullptr, 0, 1},          {featureEnvMap, nullptr, 0, 1},
      {featureOffsetBorder, &five, 4, 3},    {featureContextSet, &set, sizeof(set) - 1, 3},
      {8, wide, 5, 0},                       {9, wide, 5, 0},
      {8, &five, 4, 0},                      {42, nullptr, 0, 1},
  };
  // A result of 1 marks a feature that is not handled, 3 a parameter block of the wrong size. The
  // order of the rows matters: the four-byte call for feature 8 comes after the five-byte one and
  // leaves pointSize at 5.
  for (const Case& c : cases) EXPECT_EQ(rb->SetOptionalFeature(c.feature, 0, c.p, c.size), c.result) << c.feature;
  EXPECT_EQ(rb->GetContextState().pointSize, 5.0f);
  EXPECT_EQ(rb->GetContextState().lineWidth, 1.0f);

  // This feature takes its value from the second argument and needs no pointer when set, but is
  // read back through a pointer to exactly four bytes. Asking for eight is refused with 3.
  EXPECT_EQ(rb->SetOptionalFeature(featureOrderPriority, 9, nullptr, 0), 0);
  uint32_t word = 0;
  EXPECT_EQ(rb->GetOptionalFeature(featureOrderPriority, 0, &word, 4), 0);
  EXPECT_EQ(word, 9u);
  EXPECT_EQ(rb->GetOptionalFeature(featureOrderPriority, 0, &word, 8), 3);
  OffsetBorderParam border;
  // The four-byte attempt in the table was refused, so the thickness still reads 1 and not 5.
  EXPECT_EQ(rb->GetOptionalFeature(featureOffsetBorder, 0, &border, sizeof(border)), 0);
  EXPECT_EQ(border.bThickness, 1.0f);
  EXPECT_EQ(rb->GetOptionalFeature(featureSRGB, 0, &word, 4), 1);
}

TEST_F(RenderBufferTest, EntriesUnderOneNodeShareTheirSnapshots) {
  rb->SetMatrixTransformation(S3DMatrix(), S3DVector{0, 0, 1});
  ASSERT_EQ(AddTriangles(1, 0), 0);
  ASSERT_EQ(AddTriangles(1, 0), 0);
  // Pointers are compared, not contents: the second entry must reuse the very record made for the
  // first, which keeps recording many entries under one state cheap.
  EXPECT_EQ(At(0)->pTransform, At(1)->pTransform);
  EXPECT_EQ(At(0)->pContext, At(1)->pContext);
  // Changing the transformation must produce a new transform record without touching the older
  // entries, which keep theirs. The context is recorded separately and is not affected.
  rb->SetMatrixTransformation(S3DMatrix(), S3DVector{0, 0, 2});
  ASSERT_EQ(AddTriangles(1, 0), 0);
  EXPECT_NE(At(2)->pTransform, At(1)->pTransform);
  EXPECT_EQ(At(2)->pContext, At(1)->pContext);  // equal state: the last record again

  // Uniforms are flattened in name order, empty ones left out.
  const float f[2] = {1, 2};
  // Set in reverse name order on purpose, so that finding alpha at index 0 proves the sorting. The
  // two-component uniform takes both floats, hence the 8 bytes compared below, while the single
  // float takes only the first.
  rb->SetCustomShaderUniform(u"zeta", uniformFloat, f, 1);
  rb->SetCustomShaderUniform(u"alpha", uniformVector2D, f, 1);
  ASSERT_EQ(AddTriangles(1, 0), 0);
  const S3DRenderBuffer::ContextRecord* record = At(3)->pContext;
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->countUniform, 2u);
  EXPECT_EQ(std::u16string(record->pUniforms[0].pName), u"alpha");
  EXPECT_EQ(std::memcmp(record->pUniforms[0].pData, f, 8), 0);
  EXPECT_EQ(std::u16string(record->pUniforms[1].pName), u"zeta");
  EXPECT_NE(record, At(2)->pContext);
}

TEST_F(RenderBufferTest, CountsOfStripsAndIndexedLists) {
  const auto p = Points(5, 0);
  // A strip of 3 triangles needs 3 + 2 = 5 vertices. It has no index array, yet countIndex is 5,
  // so code reading an entry must test pIndex for null rather than rely on the count.
  ASSERT_EQ(rb->AddTriangleStrip(nullptr, 0, 3, p.data(), nullptr, nullptr, nullptr), 0);
  const Entry* strip = At(0);
  EXPECT_EQ(strip->typePrimitive, 5);
  EXPECT_EQ(strip->countIndex, 5u);
  EXPECT_EQ(strip->countVertex, 5u);
  EXPECT_EQ(strip->pIndex, nullptr);
  EXPECT_EQ(strip->countPrimitive, 3u);
  // Two triangles sharing the edge 1-2, six indices in all. The highest index, 3, just fits the
  // four vertices.
  const uint32_t index[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(rb->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), nullptr, nullptr, nullptr, index), 0);
  EXPECT_EQ(At(1)->countIndex, 6u);
  EXPECT_EQ(At(1)->countPrimitive, 2u);
  // Aligned SSE loads need 16-byte addresses, so the entry's vertex array must start on such a
  // boundary whatever the alignment of the caller's array.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(At(1)->pvVertex) % 16, 0u);
  // No vertices: nothing recorded.
  EXPECT_EQ(rb->AddIndexedPrimitive(nullptr, 0, 4, 0, 0, p.data(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rb->GetMeshCount(), 2u);
}

TEST_F(RenderBufferTest, SortKeysOrderDepthAndState) {
  ASSERT_EQ(AddTriangles(1, 2.0f), 0);
  ASSERT_EQ(AddTriangles(1, 1.0f), 0);
  ASSERT_EQ(AddTriangles(1, -1.0f), 0);
  // The key is 0x7FFFFFFF minus the bits of the centre's z as a float. For 2.0 that is 0x7FFFFFFF
  // - 0x40000000 = 0x3FFFFFFF, for 1.0 it is 0x7FFFFFFF - 0x3F800000 = 0x407FFFFF. A larger z thus
  // gives a smaller key and sorts first, and a negative z sorts after the positive ones.
  EXPECT_EQ(At(0)->nDepthKey, 0x3FFFFFFFu);
  EXPECT_EQ(At(1)->nDepthKey, 0x407FFFFFu);
  EXPECT_GT(At(2)->SortKey(), At(1)->SortKey());

  S3DSurfaceAttribute noZ;
  noZ.flagsShading = 0x20000;
  S3DMaterial plain, overlay(noZ);
  rb->ClearBuffer();
  rb->EnableSortOnFlush(true);
  // Recorded first but expected last: at the same depth of 1 the flagged material goes behind the
  // plain one. The plain entry at depth 5 is recorded last and must come out first.
  ASSERT_EQ(AddTriangles(1, 1.0f, &overlay), 0);
  ASSERT_EQ(AddTriangles(1, 1.0f, &plain), 0);
  ASSERT_EQ(AddTriangles(1, 5.0f, &plain), 0);
  // Sorting changes which entry an index refers to, so entries have to be fetched again with At
  // after a flush. The flush also fences every entry it publishes.
  rb->Flush();
  EXPECT_EQ(At(0)->pMaterial, &plain);
  EXPECT_EQ(At(0)->vCenter.z, 5.0f);
  EXPECT_EQ(At(2)->pMaterial, &overlay);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(At(i)->nFlags & renderFenceOrder);
  EXPECT_EQ(rb->GetPublishedCount(), 3u);

  // A single new entry is marked but not sorted.
  ASSERT_EQ(AddTriangles(1, 0.0f), 0);
  rb->Flush();
  EXPECT_TRUE(At(3)->nFlags & renderFenceOrder);
}

TEST_F(RenderBufferTest, ManyEqualKeysFlushInRecordingOrder) {
  rb->EnableSortOnFlush(true);
  const auto p = Points(1, 3.0f);
  // The entries are identical and share one key, so only a stable sort is bound to keep their
  // order.
  for (int i = 0; i < 100000; ++i)
    ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitivePoint, 1, 1, p.data(), nullptr, nullptr, nullptr, nullptr),
              0);
  std::vector<Entry*> before(100000);
  // Since the contents are all equal, the entry pointers are the only thing that can reveal a
  // swap. They are taken before the flush for that reason.
  for (int i = 0; i < 100000; ++i) before[i] = At(i);
  rb->Flush();
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(At(i), before[i]) << i;
}

TEST_F(RenderBufferTest, VertexBufferEntriesMergeTheirMeshSpheres) {
  auto* source = new S3DRenderBuffer;
  const S4DFloatVector small[2] = {{-1, -1, -1, 1}, {1, 1, 1, 1}};
  const S4DFloatVector large[2] = {{-3, -3, -3, 1}, {3, 3, 3, 1}};
  source->AddIndexedPrimitive(nullptr, 0, primitiveLine, 2, 2, small, nullptr, nullptr, nullptr, nullptr);
  source->AddIndexedPrimitive(nullptr, 0, primitiveLine, 2, 2, large, nullptr, nullptr, nullptr, nullptr);
  // An end of -1 means up to the source's last mesh, and is stored as the resolved end, 2.
  ASSERT_EQ(rb->AddVertexBuffer(nullptr, 0, source, 0, -1), 0);
  const Entry* e = At(0);
  EXPECT_EQ(e->typePrimitive, -1);
  EXPECT_EQ(e->iEndMesh, 2);
  EXPECT_FLOAT_EQ(e->vCenter.x, 0.0f);
  // Both meshes are centred on the origin, so the merged sphere is simply the larger one. Its
  // radius is the distance to the corner (3, 3, 3), sqrt(9 + 9 + 9), about 5.196.
  EXPECT_FLOAT_EQ(e->fpRadius, static_cast<float>(std::sqrt(27.0)));
  EXPECT_EQ(rb->AddVertexBuffer(nullptr, 0, nullptr), 3);
  EXPECT_EQ(rb->GetMeshCount(), 1u);
  // The entry refers to the source, so it is dropped before the source is deleted.
  rb->ClearBuffer();
  delete source;
}

TEST_F(RenderBufferTest, PlainAndSSEBoxesAgree) {
  // The fixed seed makes a mismatch repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (uint32_t n : {1u, 2u, 5u, 64u, 1000u}) {
    std::vector<S4DFloatVector> v(n);
    // The fourth component is random as well, because the box has only three and a vector version
    // working on four lanes must not let w leak into the result.
    for (auto& p : v) p = S4DFloatVector{value(random), value(random), value(random), value(random)};
    // The two zeros compare equal but differ in the sign bit, so a minimum or maximum may keep
    // either, depending on operand order. With n = 2 they are the only x values, and the byte
    // comparison below demands that both versions keep the same one.
    v[0].x = -0.0f;
    if (n > 1) v[1].x = 0.0f;
    S3DFloatVector a0, a1, b0, b1;
    S3DRenderBuffer::CalcBoxPlain(a0, a1, v.data(), n);
    S3DRenderBuffer::CalcBoxSSE(b0, b1, v.data(), n);
    EXPECT_EQ(std::memcmp(&a0, &b0, sizeof(a0)), 0) << n;
    EXPECT_EQ(std::memcmp(&a1, &b1, sizeof(a1)), 0) << n;
  }
}

TEST_F(RenderBufferTest, BadInputIsRefusedWithNothingRecorded) {
  const auto p = Points(3, 0);
  // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
  const uint32_t beyond[3] = {0, 1, 3};
  struct Case {
    const char* name;
    int32_t type;
    const S4DFloatVector* positions;
    const uint32_t* indices;
  } cases[] = {
      {"index beyond the vertices", 4, p.data(), beyond},
      {"no positions", 4, nullptr, nullptr},
      {"type 6", 6, p.data(), nullptr},
      {"type -1", -1, p.data(), nullptr},
  };
  // Type -1 marks an entry that refers to a vertex buffer, so it is refused here, where arrays are
  // passed.
  for (const Case& c : cases)
    EXPECT_EQ(rb->AddIndexedPrimitive(nullptr, 0, c.type, 3, 3, c.positions, nullptr, nullptr, nullptr, c.indices), 3)
        << c.name;
  EXPECT_EQ(rb->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, beyond), 3);
  EXPECT_EQ(rb->GetMeshCount(), 0u);

  // An oversize primitive buffer: 1 and null pointers, the lock held until
  // the add (3) releases it.
  S3DVertexBufferInterface::PrimitiveBuffer buffer;
  EXPECT_EQ(rb->AllocatePrimitiveBuffer(buffer, 4, 3, 0x7FFFFFFF), 1);
  EXPECT_EQ(buffer.pvVertex, nullptr);
  EXPECT_TRUE(rb->IsLockedByCurrentThread());
  EXPECT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, 4, buffer, 3, 0x7FFFFFFF), 3);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());

  // Indices beyond the vertex count of a primitive buffer.
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(buffer, 4, 3, 3), 0);
  // Three positions of 16 bytes and three indices of 4 bytes, exactly the room that was asked for.
  std::memcpy(buffer.pvVertex, p.data(), 48);
  std::memcpy(buffer.pIndexedList, beyond, 12);
  EXPECT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, 4, buffer, 3, 3), 3);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());
  // More vertices than were allocated.
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(buffer, 4, 3, 3), 0);
  // The arrays are not filled in this time: the vertex count of 300 against an allocation of 3 is
  // what the add has to notice.
  EXPECT_EQ(rb->AddPrimitiveBuffer(nullptr, 0, 4, buffer, 3, 300), 3);
  EXPECT_EQ(rb->GetMeshCount(), 0u);
}

// ---- mesh data ----

// Fills an allocated primitive buffer with a quad of two triangles.
int32_t AddQuad(S3DRenderBuffer* rb, float x) {
  S3DVertexBufferInterface::PrimitiveBuffer b;
  // Allocating enters the buffer's lock even when it fails, so this path must still call
  // FreePrimitiveBuffer to leave it. On success AddPrimitiveBuffer leaves it instead. Every
  // allocation therefore needs exactly one of the two calls.
  if (rb->AllocatePrimitiveBuffer(b, 4, 6, 4) != 0) {
    rb->FreePrimitiveBuffer(b);
    return 1;
  }
  const S4DFloatVector p[4] = {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x, 1, 0, 1}, {x + 1, 1, 0, 1}};
  const uint32_t index[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(b.pvVertex, p, sizeof(p));
  std::memcpy(b.pIndexedList, index, sizeof(index));
  return rb->AddPrimitiveBuffer(nullptr, 0, 4, b, 6, 4);
}

TEST_F(RenderBufferTest, BatchingSlotsPackAFrameIntoOneEntry) {
  rb->SetBufferControlFlags(bufferAutoMerge);
  ASSERT_EQ(AddQuad(rb, 0), 0);
  ASSERT_EQ(AddQuad(rb, 2), 0);
  // The first frame only measures the demand: the quads stay separate while the slot adds up 4 + 4
  // vertices and 6 + 6 indices.
  EXPECT_EQ(rb->GetMeshCount(), 2u);
  EXPECT_EQ(rb->GetBatchSlot(2).capacityVertex, 8u);
  EXPECT_EQ(rb->GetBatchSlot(2).capacityIndex, 12u);
  // Clearing turns the measured demand into room for the next frame, growing 8 vertices to 256 and
  // 12 indices to 1024. Packing starts only after this, which is why the same two quads are added
  // again.
  rb->ClearBuffer();
  EXPECT_EQ(rb->GetBatchSlot(2).capacityVertex, 256u);
  EXPECT_EQ(rb->GetBatchSlot(2).capacityIndex, 1024u);

  ASSERT_EQ(AddQuad(rb, 0), 0);
  ASSERT_EQ(AddQuad(rb, 2), 0);
  ASSERT_EQ(rb->GetMeshCount(), 1u);
  const Entry* e = At(0);
  EXPECT_EQ(e->countVertex, 8u);
  EXPECT_EQ(e->countIndex, 12u);
  EXPECT_EQ(e->countPrimitive, 4u);
  // The second quad's vertices follow the first one's four, so its indices are raised by 4: 0 1 2
  // 2 1 3 becomes 4 5 6 6 5 7.
  EXPECT_EQ(std::vector<uint32_t>(e->pIndex + 6, e->pIndex + 12), (std::vector<uint32_t>{4, 5, 6, 6, 5, 7}));
  EXPECT_EQ(e->vBoxMax.x, 3.0f);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());

  // A scoped buffer that is not added is freed (and the lock left).
  {
    S3DPrimitiveBufferScope scope(rb, 4, 6, 4);
    EXPECT_EQ(scope.GetAllocateResult(), 0);
  }
  EXPECT_FALSE(rb->IsLockedByCurrentThread());
  ASSERT_EQ(AddQuad(rb, 4), 0);
  // The abandoned scope must not leave a gap or close the batch: the next quad still joins the
  // same entry, 8 + 4 = 12 vertices.
  EXPECT_EQ(At(0)->countVertex, 12u);
}

TEST_F(RenderBufferTest, FreeingAFreshScratchBufferGivesItBack) {
  S3DVertexBufferInterface::PrimitiveBuffer a, b;
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(a, 4, 6, 4), 0);
  EXPECT_EQ(rb->FreePrimitiveBuffer(a), 0);
  ASSERT_EQ(rb->AllocatePrimitiveBuffer(b, 4, 6, 4), 0);
  // Only the addresses are compared. This relies on FreePrimitiveBuffer leaving the old pointers
  // in a, and they must not be dereferenced any more.
  EXPECT_EQ(b.pvVertex, a.pvVertex);
  EXPECT_EQ(b.pIndexedList, a.pIndexedList);
  rb->FreePrimitiveBuffer(b);
  EXPECT_FALSE(rb->IsLockedByCurrentThread());
}

TEST_F(RenderBufferTest, UpdatesKeepTheEntrysArrays) {
  const auto p = Points(12, 0);
  ASSERT_EQ(rb->AddTriangleStrip(nullptr, 0, 10, p.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rb->UpdateTriangleStrip(0, 0, 10, p.data(), nullptr, nullptr, nullptr), 0);
  const S3DColor colors[12] = {};
  // The strip was recorded without colours, so the entry has no array to receive them, and an
  // update does not add one.
  EXPECT_EQ(rb->UpdateTriangleStrip(0, 0, 10, p.data(), nullptr, nullptr, colors), 1);
  // Eleven triangles need 13 vertices, but the entry and the array p both hold 12. The size must
  // be refused before anything is read.
  EXPECT_EQ(rb->UpdateTriangleStrip(0, 0, 11, p.data(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rb->UpdateTriangleStrip(1, 0, 10, p.data(), nullptr, nullptr, nullptr), 1);

  // A shrinking index update sets the primitive count from the indices.
  const uint32_t six[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(rb->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), nullptr, nullptr, nullptr, six), 0);
  // Null positions leave the vertices alone and replace just the indices. One triangle means three
  // indices, and 3 / 3 = 1 primitive remains.
  EXPECT_EQ(rb->UpdateIndexedTriangleList(1, 0, 1, 4, nullptr, nullptr, nullptr, nullptr, six), 0);
  EXPECT_EQ(At(1)->countPrimitive, 1u);
  const uint32_t beyond[3] = {0, 1, 4};
  EXPECT_EQ(rb->UpdateIndexedTriangleList(1, 0, 1, 4, nullptr, nullptr, nullptr, nullptr, beyond), 3);
  // Nine indices do not fit the six recorded. The array passed also has only six, so the refusal
  // has to come before the copy.
  EXPECT_EQ(rb->UpdateIndexedTriangleList(1, 0, 3, 4, nullptr, nullptr, nullptr, nullptr, six), 1);
  std::vector<uint32_t> copied(6, 77);
  S3DVertexBufferInterface::MeshInfo info{};
  info.pIndexedList = copied.data();
  ASSERT_EQ(rb->GetMeshInfoAt(info, 1, 4), 0);
  // The 77s show that three indices were written and no more. Reading 0, 1, 2 also shows that the
  // refused list 0, 1, 4 left the entry unchanged.
  EXPECT_EQ(copied, (std::vector<uint32_t>{0, 1, 2, 77, 77, 77}));
}

TEST_F(RenderBufferTest, MeshInfoCopiesWithinTheCallersRoom) {
  const auto p = Points(4, 1);
  const uint32_t six[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(rb->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), nullptr, nullptr, nullptr, six), 0);
  const uint32_t three[3] = {3, 2, 1};
  ASSERT_EQ(rb->UpdateSubIndexedTriangleList(0, 1, 0, 1, three), 0);
  // Replaces the list just set for level 1 with the second triangle, 2 1 3. The level keeps three
  // indices.
  EXPECT_EQ(rb->UpdateSubIndexedTriangleList(0, 1, 0, 1, six + 3), 0);
  const uint32_t beyond[3] = {0, 1, 9};
  EXPECT_EQ(rb->UpdateSubIndexedTriangleList(0, 2, 0, 1, beyond), 3);

  S4DFloatVector positions[4];
  positions[0].x = 42;
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = positions;
  ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 0), 0);
  EXPECT_EQ(info.countVertex, 4u);
  EXPECT_EQ(positions[0].x, 42.0f);  // count 0: the header only
  // The entry has four vertices, so 5 in the last argument is out of range and gives 3. An entry
  // number past the end gives 1 instead.
  EXPECT_EQ(rb->GetMeshInfoAt(info, 0, 4, 5), 3);
  EXPECT_EQ(rb->GetMeshInfoAt(info, 1, 4), 1);

  uint32_t sub0[6], sub1[2] = {55, 55}, sub2[6];
  info.pSubIndexedList[0] = sub0;
  info.pSubIndexedList[1] = sub1;
  info.pSubIndexedList[2] = sub2;
  info.countSubIndex[0] = 6;
  // On input countSubIndex is the caller's room, on output the length of the list. When the room
  // is too small nothing is copied, the pointer is set to null and the needed count of 3 is
  // reported, so the caller can tell it from a full copy.
  info.countSubIndex[1] = 2;  // below the list's 3
  info.countSubIndex[2] = 6;
  ASSERT_EQ(rb->GetMeshInfoAt(info, 0, 4), 0);
  EXPECT_EQ(info.pSubIndexedList[0], sub0);
  EXPECT_EQ(std::vector<uint32_t>(sub0, sub0 + 6), std::vector<uint32_t>(six, six + 6));
  EXPECT_EQ(info.pSubIndexedList[1], nullptr);
  EXPECT_EQ(sub1[0], 55u);
  EXPECT_EQ(info.countSubIndex[0], 6u);
  EXPECT_EQ(info.countSubIndex[1], 3u);
  EXPECT_EQ(info.countSubIndex[2], 6u);
  EXPECT_EQ(positions[3].x, p[3].x);
  EXPECT_EQ(info.pvNormal, nullptr);
}

TEST_F(RenderBufferTest, BoundsOfAUnitCube) {
  S3DFloatVector c;
  S3DFloatVector mn, mx;
  EXPECT_FALSE(rb->GetCircumscribedParallelepiped(mn, mx));
  const S4DFloatVector corners[2] = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, primitiveLine, 2, 2, corners, nullptr, nullptr, nullptr, nullptr), 0);
  // The centre is the middle of the box, 0.5 on each axis. The value expected back is the full
  // diagonal from corner to corner, sqrt(1 + 1 + 1).
  const double r = rb->GetCircumscribedSphere(c);
  EXPECT_FLOAT_EQ(c.x, 0.5f);
  EXPECT_FLOAT_EQ(c.z, 0.5f);
  EXPECT_NEAR(r, std::sqrt(3.0), 1e-6);
  EXPECT_TRUE(rb->GetCircumscribedParallelepiped(mn, mx));
  EXPECT_EQ(mx.y, 1.0f);
}

TEST_F(RenderBufferTest, MergeEntriesJoinsMeshesOfOneMaterial) {
  S3DMaterial m1, m2;
  const auto p = Points(4, 0);
  const uint32_t i3[3] = {0, 1, 2};
  const uint32_t i4[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(rb->AddIndexedTriangleList(&m1, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, i3), 0);
  ASSERT_EQ(rb->AddIndexedTriangleList(&m2, 0, 2, 4, p.data(), nullptr, nullptr, nullptr, i4), 0);
  // With different materials nothing can be joined: the result is 1 and both entries stay as they
  // were. Giving the second mesh the first one's material is all it takes for the next call to
  // succeed.
  EXPECT_EQ(rb->MergeEntries(), 1);
  EXPECT_EQ(rb->GetMeshCount(), 2u);
  rb->SetMaterialToRenderMesh(1, &m1);
  ASSERT_EQ(rb->MergeEntries(), 0);
  ASSERT_EQ(rb->GetMeshCount(), 1u);
  EXPECT_EQ(At(0)->countVertex, 7u);
  // The second mesh starts after three vertices, so 0 1 2 2 1 3 becomes 3 4 5 5 4 6.
  EXPECT_EQ(std::vector<uint32_t>(At(0)->pIndex + 3, At(0)->pIndex + 9), (std::vector<uint32_t>{3, 4, 5, 5, 4, 6}));

  // The same through any vertex buffer's mesh queries.
  S3DPrimitiveBatch batch;
  ASSERT_EQ(mglGatherMeshes(batch, rb), 0);
  EXPECT_EQ(batch.m_countVertex, 7u);
  EXPECT_EQ(batch.m_countIndex, 9u);
}

TEST_F(RenderBufferTest, BatchAppendsFillMissingAttributes) {
  S3DPrimitiveBatch batch;
  const auto p = Points(3, 0);
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  ASSERT_EQ(batch.Append(nullptr, 4, 0, 3, 0, p.data(), n, nullptr, nullptr, nullptr, nullptr), 0);
  // The first append brought normals, this one has none. The batch pads with zero vectors so that
  // its arrays stay parallel, giving 6 normals with real ones at 0 to 2. Missing indices are
  // counted up from the vertices already there, so the last is 5.
  ASSERT_EQ(batch.Append(nullptr, 4, 0, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(batch.m_normals.GetLength(), 6u);
  EXPECT_EQ(batch.m_normals[2].z, 1.0f);
  EXPECT_EQ(batch.m_normals[4].z, 0.0f);
  EXPECT_EQ(batch.m_indices[5], 5u);
  // A strip cannot be strung onto a list of triangles, and an append without positions has nothing
  // to add. Both return 1.
  EXPECT_EQ(batch.Append(nullptr, 5, 0, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(batch.Append(nullptr, 4, 0, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

  // A transformation's colour and transparency reach the new colours.
  S3DRenderBuffer::TransformRecord t{};
  t.matrix = S3DMatrix();
  t.offset = S3DVector{10, 0, 0};
  t.color = S3DColor{0x00FFFFFF, 0};
  t.transparency = 128;
  S3DPrimitiveBatch lit;
  ASSERT_EQ(lit.Append(nullptr, 4, 0, 3, 0, p.data(), nullptr, nullptr, nullptr, nullptr, nullptr, &t), 0);
  EXPECT_EQ(lit.m_positions[0].x, 10.0f);
  ASSERT_EQ(lit.m_colors.GetLength(), 3u);
  // No colours were passed, yet the transparency has to be kept, so the batch creates them. The
  // opacity is 255 * (256 - 128) / 256 = 127.5, cut to 0x7F in the top byte.
  EXPECT_EQ(lit.m_colors[0].rgbMul >> 24, 0x7Fu);
  batch.Free();
  lit.Free();
}

TEST_F(RenderBufferTest, AutomaticNormalsAndTextureAxes) {
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const S2DFloatVector uv[3] = {{0, 0}, {1, 0}, {0, 1}};
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, renderAutoNormal | renderAutoTexAxis | renderAutoColor, 4, 3, 3, p,
                                    nullptr, uv, nullptr, index),
            0);
  const Entry* e = At(0);
  ASSERT_NE(e->pvNormal, nullptr);
  // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1). Since u grows along x and
  // v along y, the texture axes come out as the x and y unit vectors.
  EXPECT_EQ(e->pvNormal[1].z, 1.0f);
  ASSERT_NE(e->pvTexAxisU, nullptr);
  EXPECT_EQ(e->pvTexAxisU[2].x, 1.0f);
  EXPECT_EQ(e->pvTexAxisV[2].y, 1.0f);
  ASSERT_NE(e->pColor, nullptr);
  EXPECT_EQ(e->pColor[0].rgbMul, 0xFFFFFFFFu);
  // The generated colours are now part of the entry, so the request flag is taken off it.
  EXPECT_FALSE(e->nFlags & renderAutoColor);
}

TEST_F(RenderBufferTest, ReadersSeeWholeEntriesWhileAnotherThreadRecords) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // The lock is held from reading the count to the last entry. Released in between, the writer
      // could clear the buffer and leave the remaining indices without entries.
      rb->Lock();
      const uint32_t n = rb->GetMeshCount();
      S3DFloatVector mn, mx;
      rb->GetCircumscribedParallelepiped(mn, mx);
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(rb->GetEntryAt(static_cast<int32_t>(i))->countVertex, 3u);
      rb->Unlock();
    }
  });
  for (int frame = 0; frame < 50; ++frame) {
    for (int k = 0; k < 20; ++k) ASSERT_EQ(AddTriangles(1, float(k)), 0);
    rb->Flush();
    rb->ClearBuffer();
  }
  // The reader loops until it sees this flag, so it must be set before the join.
  done = true;
  reader.join();
}

TEST_F(RenderBufferTest, TemporaryObjectsAndNodesAreFreed) {
  // The buffer takes the object over, so the test does not delete it.
  rb->AddTemporaryObject(new MSystem::SObject);
  rb->PushTransformation();
  const int32_t v = 1;
  rb->SetCustomShaderUniform(u"u", uniformInt, &v, 1);
  rb->PushTransformation();  // deep copy of the uniform map
  ASSERT_EQ(AddTriangles(1, 0), 0);
  // Clearing drops the entries and leaves the transformation stack alone, so the pop below still
  // has a node to take. The other pushed node, with its own uniform map, is left for the buffer's
  // destruction.
  rb->ClearBuffer();
  rb->PopTransformation();
  rb->ResetCustomShaderUniform();
}

}  // namespace

namespace s3d_render_buffer_test {

using namespace MirelGL;

class CountingDeviceBuffer : public S3DVertexDeviceBufferInterface {
 public:
  explicit CountingDeviceBuffer(int* flushes) : S3DVertexDeviceBufferInterface(7), m_flushes(flushes) {}
  void OnFlush(S3DVertexBufferInterface* vb) override {
    // The count lives with the caller because the vertex buffer owns this object and deletes it.
    // The caller's integer must outlive it. The base handler still runs, so counting does not
    // replace the normal flush.
    ++*m_flushes;
    S3DVertexDeviceBufferInterface::OnFlush(vb);
  }

 private:
  int* m_flushes;
};

class VertexBufferTest : public HeapBalancedTest {};

TEST_F(VertexBufferTest, ForwardsEverySlotToItsTarget) {
  auto* target = new S3DRenderBuffer;
  auto* vb = new S3DVertexBuffer(target, true);
  EXPECT_EQ(vb->GetRenderVertexBuffer(), target);
  EXPECT_TRUE(zsl_cast<S3DVertexBufferInterface>(static_cast<S3DRenderBufferInterface*>(vb)) == vb);
  const S4DFloatVector p[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  const uint32_t i3[3] = {0, 1, 2};
  const uint32_t i6[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(vb->AddIndexedTriangleList(nullptr, 0, 1, 3, p, nullptr, nullptr, nullptr, i3), 0);
  ASSERT_EQ(vb->AddIndexedTriangleList(nullptr, 0, 2, 4, p, nullptr, nullptr, nullptr, i6), 0);
  EXPECT_EQ(vb->GetMeshCount(), 2u);
  // One triangle plus two.
  EXPECT_EQ(vb->CountOfTotalPolygons(), 3u);

  int flushes = 0;
  vb->AttachDeviceBuffer(new CountingDeviceBuffer(&flushes));
  EXPECT_NE(vb->FindDeviceBuffer(7), nullptr);
  vb->Flush();
  EXPECT_EQ(flushes, 1);

  // Both meshes have a null material, so they count as alike and join: 3 + 4 vertices and 1 + 2
  // triangles.
  ASSERT_EQ(vb->MergeMeshes(), 0);
  ASSERT_EQ(vb->GetMeshCount(), 1u);
  S3DVertexBufferInterface::MeshInfo info{};
  ASSERT_EQ(vb->GetMeshInfoAt(info, 0, 0), 0);
  EXPECT_EQ(info.countVertex, 7u);
  EXPECT_EQ(info.countPrimitive, 3u);
  delete vb;  // deletes the target, its device buffers and entries
}

TEST_F(VertexBufferTest, WithoutATargetAnswersAsEmpty) {
  S3DVertexBuffer vb(nullptr, true);
  const S4DFloatVector p[3] = {};
  // With nowhere to record, an add reports 1 rather than failing on the null target.
  EXPECT_EQ(vb.AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(vb.GetMeshCount(), 0u);
  EXPECT_EQ(vb.GetRenderVertexBuffer(), nullptr);
  vb.AddTemporaryObject(new MSystem::SObject);  // kept until the buffer goes
  vb.AttachDeviceBuffer(new S3DVertexDeviceBufferInterface);
}

}  // namespace

namespace s3d_render_buffer_test {

using namespace MirelGL;

// Refuses every other entry, as a derived collision set may.
class PickyBuffer : public S3DRenderBuffer {
 public:
  bool AddEntryData(RenderEntry* entry, const S4DFloatVector* v, const S4DFloatVector* n, const S2DFloatVector* uv,
                    const S3DColor* c) override {
    // The base runs first, so by the time the entry is refused its data has already been stored
    // and the caller must undo that. Because of the short circuit only entries the base accepted
    // are counted: the first is refused, the second kept.
    const bool base = S3DRenderBuffer::AddEntryData(entry, v, n, uv, c);
    return base && (++m_calls % 2 == 0);
  }
  int m_calls = 0;
};

class RefusedEntryTest : public HeapBalancedTest {};

TEST_F(RefusedEntryTest, ARefusedEntryLeavesTheSnapshotsUsable) {
  auto* rb = new PickyBuffer;
  rb->SetMatrixTransformation(S3DMatrix(), S3DVector{1, 2, 3});
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  EXPECT_EQ(rb->AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rb->GetMeshCount(), 0u);
  EXPECT_EQ(rb->AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(rb->GetMeshCount(), 1u);
  // The refused entry was the first to use this transformation. The kept one must still get a
  // valid record with the offset set above, not one discarded together with the refusal.
  const S3DRenderBuffer::TransformRecord* t = rb->GetEntryAt(0)->pTransform;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->offset.z, 3.0);
  EXPECT_EQ(rb->GetEntryAt(0)->pvVertex[1].x, 1.0f);

  // A mesh range far beyond the source's meshes is bounded by its count.
  auto* source = new S3DRenderBuffer;
  source->AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(rb->AddVertexBuffer(nullptr, 0, source, 0, 0x7FFFFFFF), 0);
  rb->ClearBuffer();
  delete source;
  delete rb;
}

}  // namespace

namespace s3d_render_buffer_test {

using namespace MirelGL;

// Takes entries into play and gives them back as a consuming playback does.
class PlayedBuffer : public S3DRenderBuffer {
 public:
  void BeginPlay() {
    Lock();
    // The count and the signal change together under the lock. Only the first entry into play
    // clears the idle signal, so nested calls leave it cleared.
    if (m_nInPlay++ == 0) m_idle.ResetSignal();
    Unlock();
  }
  void EndPlay() {
    Lock();
    // Only the last one out signals idle: after two BeginPlay calls the first EndPlay brings the
    // count to 1 and wakes nobody.
    if (--m_nInPlay <= 0) m_idle.SetSignal();
    Unlock();
  }
};

class ClearWhilePlayingTest : public HeapBalancedTest {};

TEST_F(ClearWhilePlayingTest, ClearBufferWaitsForEntriesInPlay) {
  auto* rb = new PlayedBuffer;
  const S4DFloatVector p[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(rb->AddIndexedPrimitive(nullptr, 0, 4, 3, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
  // Must come before the thread starts, otherwise the clear could run through before anything is
  // in play.
  rb->BeginPlay();
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    rb->ClearBuffer();
    cleared = true;
  });
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 200; ++k) std::this_thread::yield();
    // Taking the lock here also proves that the waiting ClearBuffer does not hold it. If it did,
    // this thread would block and never reach the EndPlay that ends the wait.
    rb->Lock();
    EXPECT_EQ(rb->GetMeshCount(), 1u);
    rb->Unlock();
  }
  EXPECT_FALSE(cleared.load());
  // Setting the idle signal lets the clearer go on. The join then guarantees that the clear has
  // finished before the count is read without the lock and the buffer is deleted.
  rb->EndPlay();
  clearer.join();
  EXPECT_EQ(rb->GetMeshCount(), 0u);
  delete rb;
}

}  // namespace
