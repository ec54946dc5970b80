// The model's primitive records: what the add operations record and
// forward, shared pool ranges, refused indices, winding repair, updates and
// their match rules, primitive buffers, the rebuild of the device buffer
// and the morph targets.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_buffer_records_test {

using namespace MirelGL;
using ModelTest::DeviceMesh;
using ModelTest::Grid;
using ModelTest::ReadMesh;
using Record = S3DModelBuffer::PrimitiveRecord;

// Checks that a model keeps its own records and vertex pools in step with the device buffer it
// forwards to. Tests add or update meshes, then compare the record, the pools and, through a
// device reader, the mesh the device holds. Rebuild ties the two sides together: it recreates the
// device meshes from the records, so whatever a record misses would be lost there. The fixture
// gives each test a fresh model inside a heap balance check, which makes ownership part of what is
// tested.
class ModelRecordsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    // The model goes before the base class finishes, so that its memory is already returned when
    // the heap balance is judged.
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Reads mesh i back from the device buffer, independently of the model's record of it.
  DeviceMesh Device(int32_t i) { return ReadMesh(model->GetRenderVertexBuffer(), i); }
  S3DModelBuffer* model = nullptr;
};

TEST_F(ModelRecordsTest, PoolPointerSharesTheRangeAndOtherPointersAppend) {
  const auto p = Grid(6);
  const uint32_t tri[] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 6, p.data(), nullptr, nullptr, nullptr, tri), 0);
  ASSERT_EQ(model->GetPositionCount(), 6u);
  // The address lies inside the position pool, which is what makes the next calls reuse vertices 2
  // to 4 instead of copying them. It is fetched after the first add because a growing pool may
  // move.
  const S4DFloatVector* shared = model->GetPosition(2);
  const uint32_t one[] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, shared, nullptr, nullptr, nullptr, one), 0);
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, model->GetPosition(2), nullptr, nullptr, nullptr, one), 0);
  // Two more meshes were added, yet the pool still holds the 6 vertices of the first.
  EXPECT_EQ(model->GetPositionCount(), 6u);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->iFirstPosition, 2);
  EXPECT_EQ(model->GetPrimitiveRecord(2)->iFirstPosition, 2);
  // -1 marks a record that was given no normals.
  EXPECT_EQ(model->GetPrimitiveRecord(0)->iFirstNormal, -1);
  // The device mesh starts at the shared offset too: its vertex 0 is pool vertex 2.
  EXPECT_EQ(Device(1).positions[0], p[2]);
  EXPECT_EQ(model->IndexOfPosition(model->GetPosition(5)), 5);
  EXPECT_EQ(model->IndexOfPosition(nullptr), -1);
  EXPECT_EQ(model->IndexOfPosition(p.data()), -1);
  // An address 4 bytes into element 1 is within the pool but not at the start of an element, so it
  // has no index.
  EXPECT_EQ(model->IndexOfPosition(reinterpret_cast<const S4DFloatVector*>(
                reinterpret_cast<const char*>(model->GetPosition(1)) + 4)),
            -1);
  // With 6 positions the last valid index is 5; one past the end gives null rather than an
  // address.
  EXPECT_EQ(model->GetPosition(6), nullptr);
}

TEST_F(ModelRecordsTest, PoolsGrowByAPartOfThemselvesNotByEachMesh) {
  // Each appended mesh that grew the pool by its own vertices alone moved
  // the whole pool: many meshes took quadratic time.
  const auto p = Grid(64);
  std::vector<uint32_t> tri(63);
  for (uint32_t i = 0; i < 63; ++i) tri[i] = i;
  uint32_t moves = 0;
  const S4DFloatVector* first = nullptr;
  for (int k = 0; k < 400; ++k) {
    // The source arrays lie outside the pools, so each of the 400 calls appends 64 positions and
    // 64 normals. The 63 indices form 21 triangles.
    ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 21, 64, p.data(), p.data(), nullptr, nullptr, tri.data()), 0);
    // A changed address of element 0 means the pool was reallocated. The first allocation counts
    // as a move too, since the pointer starts as null.
    if (model->GetPosition(0) != first) ++moves;
    first = model->GetPosition(0);
  }
  EXPECT_EQ(model->GetPositionCount(), 400u * 64u);
  // Growing from 64 to 25600 vertices is a factor of 400. Steps of one half cover that in about 15
  // moves, whereas growth by one mesh at a time could need up to 400.
  EXPECT_LT(moves, 30u);
  // Index 25541 is the sixth vertex of the last mesh, so the appended data is still found at the
  // expected offset.
  EXPECT_EQ(model->GetPosition(399 * 64 + 5)->x, p[5].x);
}

TEST_F(ModelRecordsTest, PoolPointerPastTheEndAppendsWithoutReadingPastThePool) {
  const auto p = Grid(4);
  // Without an index list the vertices are used in order; one triangle needs 3 of the 4 given.
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 4, p.data(), nullptr, nullptr, nullptr, nullptr), 0);
  // Three vertices claimed from index 2 of a pool of 4: only two are there.
  const uint32_t one[] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, model->GetPosition(2), nullptr, nullptr, nullptr, one), 0);
  const Record* record = model->GetPrimitiveRecord(1);
  // The claimed range 2 to 4 does not fit in a pool of 4, so it cannot be shared. The mesh gets a
  // new range starting at the old end, and the pool grows to 4 + 3 = 7.
  EXPECT_EQ(record->iFirstPosition, 4);
  ASSERT_EQ(model->GetPositionCount(), 7u);
  EXPECT_EQ(*model->GetPosition(4), p[2]);
  EXPECT_EQ(*model->GetPosition(5), p[3]);
  // The third claimed vertex has no source element and is filled with a default vector.
  EXPECT_EQ(*model->GetPosition(6), S4DFloatVector{});
  // The rebuilt device mesh reads the appended range.
  ASSERT_EQ(model->Rebuild(), 0);
  EXPECT_EQ(Device(1).positions[1], p[3]);
}

TEST_F(ModelRecordsTest, RecordedShapesAndCounts) {
  const auto p = Grid(12);
  std::vector<uint32_t> lines(10);
  for (uint32_t i = 0; i < 10; ++i) lines[i] = i;
  std::vector<S2DFloatVector> uv(12);
  std::vector<S3DColor> colour(12, S3DColor{0xFFFFFFFF, 0});
  // A strip of 4 triangles takes 4 + 2 = 6 vertices, so only the first 6 of the 12 supplied are
  // recorded.
  ASSERT_EQ(model->AddTriangleStrip(nullptr, 0, 4, p.data(), p.data(), uv.data(), colour.data()), 0);
  // The generic call takes an index count, not a primitive count: 10 indices make 5 lines. All 12
  // vertices are kept although the indices stop at 9.
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitiveLine, 10, 12, p.data(), nullptr, nullptr, nullptr,
                                       lines.data()),
            0);
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitivePoint, 5, 5, p.data(), nullptr, nullptr, nullptr, nullptr),
            0);
  struct Row {
    int32_t type;
    uint32_t primitives, vertices, indices, uvs;
  };
  // The index column is 0 where no list was passed; the record does not make one up.
  const Row rows[] = {{primitiveTriangleStrip, 4, 6, 0, 6}, {primitiveLine, 5, 12, 10, 0}, {primitivePoint, 5, 5, 0, 0}};
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const Record* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    EXPECT_EQ(r->typePrimitive, rows[i].type) << i;
    EXPECT_EQ(r->countPrimitive, rows[i].primitives) << i;
    EXPECT_EQ(r->countVertex, rows[i].vertices) << i;
    EXPECT_EQ(r->indices.GetLength(), rows[i].indices) << i;
    EXPECT_EQ(r->uvs.GetLength(), rows[i].uvs) << i;
    // The density and its flags have these values until SetSubMeshDensity changes them.
    EXPECT_EQ(r->fpDensity, 4.0f);
    EXPECT_EQ(r->nDensityFlags, 0xFFFFFFFFu);
  }
  EXPECT_EQ(model->GetMeshCount(), 3u);
  EXPECT_EQ(model->GetPrimitiveRecord(3), nullptr);
  // The record index is signed, and a negative one gives null just like one past the end.
  EXPECT_EQ(model->GetPrimitiveRecord(-1), nullptr);
}

TEST_F(ModelRecordsTest, WhatTheDeviceRefusesMakesNoRecord) {
  const auto p = Grid(3);
  // With 3 vertices the valid indices are 0 to 2, so the 3 is the first value out of range.
  const uint32_t bad[] = {0, 1, 3};
  const uint32_t good[] = {0, 1, 2};
  struct Row {
    const char* what;
    int32_t type;
    uint32_t countIndex;
    const S4DFloatVector* positions;
    const uint32_t* indices;
  };
  // In the last row 4 indices without a list would stand for vertices 0 to 3, one more than the 3
  // supplied.
  const Row rows[] = {{"index past the vertices", primitiveTriangle, 3, p.data(), bad},
                      {"no positions", primitiveTriangle, 3, nullptr, good},
                      {"type 6", 6, 3, p.data(), good},
                      {"type -1", -1, 3, p.data(), good},
                      {"more indices than vertices, no list", primitiveLine, 4, p.data(), nullptr}};
  for (const Row& row : rows) {
    EXPECT_EQ(model->AddIndexedPrimitive(nullptr, 0, row.type, row.countIndex, 3, row.positions, nullptr, nullptr,
                                         nullptr, row.indices),
              3)
        << row.what;
  }
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, bad), 3);
  // A triangle that claims no vertices is an error, unlike the request below that asks for no
  // primitives and no vertices.
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 0, p.data(), nullptr, nullptr, nullptr, nullptr), 3);
  // No vertices: nothing recorded anywhere, success.
  EXPECT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitivePoint, 0, 0, p.data(), nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 0u);
  EXPECT_EQ(model->GetMeshCount(), 0u);
  // The pool is checked as well, because positions appended before a refusal would stay behind
  // without a record.
  EXPECT_EQ(model->GetPositionCount(), 0u);

  // Updates with an index past the vertices change nothing and are refused.
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, good), 0);
  // The counts match the record, so the bad index is the sole reason for the refusal.
  EXPECT_EQ(model->UpdateIndexedTriangleList(0, 0, 1, 3, nullptr, nullptr, nullptr, nullptr, bad), 3);
  EXPECT_EQ(model->UpdateIndexedPrimitiveList(0, 0, 3, 3, nullptr, nullptr, nullptr, nullptr, bad), 3);
  EXPECT_EQ(model->UpdateSubIndexedTriangleList(0, 1, 0, 1, bad), 3);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->indices[2], 2u);
  // A refused sub-list must not leave a count behind that its indices do not back up.
  EXPECT_EQ(model->GetPrimitiveRecord(0)->countSubList[1], 0u);
  EXPECT_EQ(Device(0).indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(ModelRecordsTest, WindingRepairTurnsTrianglesThatOpposeTheirNormals) {
  // Counter-clockwise seen from +z: face normal +z.
  const std::vector<S4DFloatVector> p = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  // These normals point along -z, against the face normals of both triangles.
  const std::vector<S4DFloatVector> down(4, S4DFloatVector{0, 0, -1, 0});
  const uint32_t tris[] = {0, 1, 2, 1, 3, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, S3DModelBuffer::renderFixWinding, 2, 4, p.data(), down.data(),
                                          nullptr, nullptr, tris),
            0);
  // Each triangle is turned by swapping its second and third index. For 0, 1, 2 the edges (1, 0,
  // 0) and (0, 1, 0) give +z, which opposes the normal, so it becomes 0, 2, 1; likewise 1, 3, 2
  // becomes 1, 2, 3.
  const std::vector<uint32_t> turned = {0, 2, 1, 1, 2, 3};
  const Record* r = model->GetPrimitiveRecord(0);
  EXPECT_EQ(std::vector<uint32_t>(r->indices.GetData(), r->indices.GetData() + 6), turned);
  // The device must receive the repaired order too, or a later rebuild would change the mesh.
  EXPECT_EQ(Device(0).indices, turned);
  // Agreeing normals, no flag or no normals: left as given.
  const std::vector<S4DFloatVector> up(4, S4DFloatVector{0, 0, 1, 0});
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, S3DModelBuffer::renderFixWinding, 2, 4, p.data(), up.data(),
                                          nullptr, nullptr, tris),
            0);
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), down.data(), nullptr, nullptr, tris), 0);
  // The flag is set here, but without normals there is nothing to compare the winding with.
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, S3DModelBuffer::renderFixWinding, primitiveTriangle, 6, 4, p.data(),
                                       nullptr, nullptr, nullptr, tris),
            0);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(Device(i).indices, std::vector<uint32_t>(tris, tris + 6)) << i;
}

TEST_F(ModelRecordsTest, UpdatesChangeMatchingRecordsAndAlwaysForward) {
  const auto p = Grid(6);
  const auto q = Grid(6, 9.0f);
  const uint32_t tris[] = {0, 1, 2, 3, 4, 5};
  const uint32_t other[] = {5, 4, 3, 2, 1, 0};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 6, p.data(), p.data(), nullptr, nullptr, tris), 0);
  // Committing all 6 entries raises both watermarks to 6, so a later update can be seen to lower
  // them.
  model->CommitPositions(0, 6);
  model->CommitNormals(0, 6);
  ASSERT_EQ(model->GetPositionWatermark(), 6u);

  // A different triangle count: the record keeps its data, the device is told.
  const uint32_t one[] = {2, 1, 0};
  // The record has 2 triangles and the update names 1, so pool, indices and watermark stay as they
  // were. The device still takes the new positions and count, and the two sides now differ.
  EXPECT_EQ(model->UpdateIndexedTriangleList(0, 0, 1, 6, q.data(), nullptr, nullptr, nullptr, one), 0);
  const Record* r = model->GetPrimitiveRecord(0);
  EXPECT_EQ(r->countPrimitive, 2u);
  EXPECT_EQ(r->indices.GetLength(), 6u);
  EXPECT_EQ(*model->GetPosition(0), p[0]);
  EXPECT_EQ(model->GetPositionWatermark(), 6u);
  EXPECT_EQ(Device(0).primitives, 1u);
  EXPECT_EQ(Device(0).positions[0], q[0]);

  // Matching counts: pool overwritten from the record's first position, watermark lowered.
  EXPECT_EQ(model->UpdateIndexedTriangleList(0, 0, 2, 6, q.data(), nullptr, nullptr, nullptr, other), 0);
  EXPECT_EQ(*model->GetPosition(5), q[5]);
  // No normals were passed, so the old ones remain and their watermark stays at 6. The two pools
  // are tracked separately.
  EXPECT_EQ(*model->GetNormal(5), p[5]);
  // The watermark falls to the record's first position, 0, since everything from there on has
  // changed.
  EXPECT_EQ(model->GetPositionWatermark(), 0u);
  EXPECT_EQ(model->GetNormalWatermark(), 6u);
  EXPECT_EQ(r->indices[0], 5u);

  // Strips replace their coordinates; a mismatched strip update leaves them.
  std::vector<S2DFloatVector> uv1(6, S2DFloatVector{1, 1}), uv2(6, S2DFloatVector{2, 2});
  ASSERT_EQ(model->AddTriangleStrip(nullptr, 0, 4, p.data(), nullptr, uv1.data(), nullptr), 0);
  // The strip was added with 4 triangles; 3 does not match, so its stored coordinates keep the
  // value 1.
  model->UpdateTriangleStrip(1, 0, 3, nullptr, nullptr, uv2.data(), nullptr);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->uvs[5].x, 1.0f);
  EXPECT_EQ(model->UpdateTriangleStrip(1, 0, 4, nullptr, nullptr, uv2.data(), nullptr), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->uvs[5].x, 2.0f);
  // A mesh index out of range is still forwarded (and the device answers).
  EXPECT_EQ(model->UpdateTriangleStrip(7, 0, 4, nullptr, nullptr, uv2.data(), nullptr),
            model->GetRenderVertexBuffer()->UpdateTriangleStrip(7, 0, 4, nullptr, nullptr, uv2.data(), nullptr));

  // Lines: index count = 2 x primitives.
  const uint32_t lines[] = {0, 1, 2, 3};
  const uint32_t lines2[] = {3, 2, 1, 0};
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitiveLine, 4, 4, p.data(), nullptr, nullptr, nullptr, lines), 0);
  EXPECT_EQ(model->UpdateIndexedPrimitiveList(2, 0, 4, 4, nullptr, nullptr, nullptr, nullptr, lines2), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(2)->indices[0], 3u);
  // Two indices make 1 line while the record has 2. The call succeeds on the device, but the
  // stored list keeps its first index of 3.
  EXPECT_EQ(model->UpdateIndexedPrimitiveList(2, 0, 2, 4, nullptr, nullptr, nullptr, nullptr, lines), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(2)->indices[0], 3u);
}

TEST_F(ModelRecordsTest, SubListsAttributesDensityAndMorphingAreKept) {
  const auto p = Grid(4);
  const uint32_t tris[] = {0, 1, 2, 1, 3, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), nullptr, nullptr, nullptr, tris), 0);
  const uint32_t sub[] = {1, 3, 2};
  // Sub-list 2 of mesh 0 gets one triangle; the main index list is a separate array.
  EXPECT_EQ(model->UpdateSubIndexedTriangleList(0, 2, 0, 1, sub), 0);
  EXPECT_EQ(model->UpdateSubIndexedTriangleList(0, 4, 0, 1, sub), model->GetRenderVertexBuffer()->UpdateSubIndexedTriangleList(0, 4, 0, 1, sub));
  // Fewer vertices than the record has: the record takes what is given
  // (the device refuses a count other than its own).
  const uint32_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The result is not checked because the device turns down 3 vertices for a mesh of 4. The record
  // still stores 2 words for each of the 3 vertices given.
  model->SetExtendVertexAttribute(0, 2, 3, words);
  EXPECT_EQ(model->SetSubMeshDensity(0, 2.5f, 7), 0);
  const int32_t targets[] = {0};
  const float weights[] = {0.5f};
  model->SetMorphingApplication(0, targets, weights, 1);
  const Record* r = model->GetPrimitiveRecord(0);
  EXPECT_EQ(r->countSubList[2], 1u);
  ASSERT_EQ(r->subIndices[2].GetLength(), 3u);
  EXPECT_EQ(r->subIndices[2][1], 3u);
  EXPECT_EQ(r->countExtendAttribute, 2u);
  ASSERT_EQ(r->extendAttributes.GetLength(), 8u);  // 2 x the record's 4 vertices
  EXPECT_EQ(r->extendAttributes[5], 6u);
  // The array is sized for 4 vertices, so words 6 and 7, which belong to the vertex left out, are
  // zero until the full update below.
  EXPECT_EQ(r->extendAttributes[6], 0u);
  EXPECT_EQ(model->SetExtendVertexAttribute(0, 2, 4, words), 0);
  EXPECT_EQ(r->extendAttributes[7], 8u);
  EXPECT_EQ(r->fpDensity, 2.5f);
  EXPECT_EQ(r->nDensityFlags, 7u);
  ASSERT_EQ(r->morphingTargets.GetLength(), 1u);
  EXPECT_EQ(r->morphingWeights[0], 0.5f);
  // A count of 0 clears the application, and null arrays are accepted with it.
  model->SetMorphingApplication(0, nullptr, nullptr, 0);
  EXPECT_EQ(r->morphingTargets.GetLength(), 0u);
}

TEST_F(ModelRecordsTest, PrimitiveBuffersAreOneBlockAndGoThroughTheRecords) {
  S3DVertexBufferInterface::PrimitiveBuffer buffer;
  ASSERT_EQ(model->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 4), 0);
  const auto* base = reinterpret_cast<const char*>(buffer.pvVertex);
  // The arrays follow one another without gaps for 4 vertices: positions take 4 x 16 = 64 bytes,
  // normals another 64, coordinates 4 x 8 = 32 and colours 32, so the indices start at 192.
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.pvNormal) - base, 64);
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.pvUVMap) - base, 128);
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.pColor) - base, 160);
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.pIndexedList) - base, 192);
  for (uint32_t i = 0; i < 4; ++i) buffer.pvVertex[i] = S4DFloatVector{float(i), 0, 0, 1};
  buffer.pIndexedList[0] = 0;
  buffer.pIndexedList[1] = 1;
  buffer.pIndexedList[2] = 3;
  EXPECT_EQ(model->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, buffer, 3, 4), 0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 1u);
  // A null material is recorded as the model's default material on this route.
  EXPECT_EQ(model->GetPrimitiveRecord(0)->pMaterial, model->GetDefaultMaterial());
  EXPECT_EQ(model->GetPrimitiveRecord(0)->indices[2], 3u);
  EXPECT_EQ(model->GetPosition(3)->x, 3.0f);

  // Counts above what was handed out, a foreign block, a freed block.
  ASSERT_EQ(model->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 4), 0);
  // The block was handed out for 4 vertices; accepting 5 would read from one array into the next.
  EXPECT_EQ(model->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, buffer, 3, 5), 3);
  EXPECT_EQ(buffer.pvVertex, nullptr);  // freed all the same
  S4DFloatVector foreign[4];
  S3DVertexBufferInterface::PrimitiveBuffer stranger;
  stranger.pvVertex = foreign;
  // This block lies on the stack and did not come from the model, so it must be refused and must
  // not be freed.
  EXPECT_EQ(model->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, stranger, 0, 4), 3);
  EXPECT_EQ(model->FreePrimitiveBuffer(stranger), 1);
  ASSERT_EQ(model->AllocatePrimitiveBuffer(buffer, primitivePoint, 0, 2), 0);
  EXPECT_EQ(buffer.pIndexedList, nullptr);
  // The copy keeps the block's address after the original has been cleared. The second free must
  // recognise that the block is no longer handed out instead of releasing it twice.
  S3DVertexBufferInterface::PrimitiveBuffer again = buffer;
  EXPECT_EQ(model->FreePrimitiveBuffer(buffer), 0);
  EXPECT_EQ(model->FreePrimitiveBuffer(again), 1);
  // At 48 bytes per vertex these counts need far more than 32 bits can express. The size must not
  // wrap round to a small allocation that appears to succeed.
  EXPECT_EQ(model->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 0xFFFFFFFFu, 0xFFFFFFFFu), 1);
  // None of the refused buffers left a record; the one counted here is from the first add.
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 1u);
  // A block left handed out is freed with the model (the heap check sees it).
  ASSERT_EQ(model->AllocatePrimitiveBuffer(buffer, primitiveTriangle, 3, 3), 0);
}

TEST_F(ModelRecordsTest, RebuildReproducesEveryMeshInOrder) {
  const auto p = Grid(8);
  const auto n = Grid(8, 1.0f);
  const uint32_t tris[] = {0, 1, 2, 2, 1, 3};
  const uint32_t lines[] = {0, 7, 7, 6};
  std::vector<S2DFloatVector> uv(8, S2DFloatVector{0.5f, 0.25f});
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 4, p.data(), n.data(), uv.data(), nullptr, tris), 0);
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitiveLine, 4, 8, p.data(), nullptr, nullptr, nullptr, lines), 0);
  // Two strip triangles use 4 vertices, here elements 2 to 5 of the caller's array. That array is
  // outside the pool, so they are appended rather than shared.
  ASSERT_EQ(model->AddTriangleStrip(nullptr, 0, 2, p.data() + 2, n.data(), nullptr, nullptr), 0);
  const uint32_t sub[] = {2, 1, 0};
  ASSERT_EQ(model->UpdateSubIndexedTriangleList(0, 1, 0, 1, sub), 0);
  // The device meshes are copied out before the rebuild, since afterwards the device holds new
  // ones to compare with.
  std::vector<DeviceMesh> before;
  for (int32_t i = 0; i < 3; ++i) before.push_back(Device(i));
  ASSERT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->GetMeshCount(), 3u);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Device(i), before[i]) << i;
  S3DVertexBufferInterface::MeshInfo info{};
  uint32_t copied[3] = {};
  info.pSubIndexedList[1] = copied;
  // This count goes in as the room available in the copy array and comes back as the number of
  // sub-list indices.
  info.countSubIndex[1] = 3;
  std::vector<S4DFloatVector> positions(4);
  info.pvVertex = positions.data();
  ASSERT_EQ(model->GetRenderVertexBuffer()->GetMeshInfoAt(info, 0, 4), 0);
  EXPECT_EQ(info.countSubIndex[1], 3u);
  EXPECT_EQ(copied[0], 2u);
  // Rebuilding again gives the same meshes, not twice as many.
  ASSERT_EQ(model->Rebuild(), 0);
  // The rebuild has to empty the device buffer before it adds the meshes from the records.
  EXPECT_EQ(model->GetMeshCount(), 3u);
}

TEST_F(ModelRecordsTest, MorphTargetsGoToTheDeviceOnRebuild) {
  const auto p = Grid(3);
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitivePoint, 3, 3, p.data(), nullptr, nullptr, nullptr, nullptr),
            0);
  Record* r = model->GetPrimitiveRecord(0);
  // The model has no target of this name. The rebuild must still succeed, and the gap must not
  // shift the numbers of the names after it.
  r->morphTargetNames.Add(new MSystem::SString(u"absent"));
  r->morphTargetNames.Add(new MSystem::SString(u"smile"));
  auto* smile = new S3DModelBuffer::MorphTarget;
  smile->countVertex = 3;
  smile->positionDeltas.SetLength(3);
  smile->positionDeltas[1] = S4DFloatVector{0, 0, 2, 0};
  // The model takes over the target, which is not deleted here; the same goes for the strings
  // added to the record.
  model->AddMorphTargetAs(u"smile", smile);
  EXPECT_EQ(model->GetMorphTargetAs(u"smile"), smile);
  EXPECT_EQ(r->FindMorphTargetName(u"smile"), 1);
  // Names are compared with case, and a null name finds nothing here.
  EXPECT_EQ(r->FindMorphTargetName(u"Smile"), -1);
  EXPECT_EQ(r->FindMorphTargetName(nullptr), -1);
  // A target number is a position in the record's list of names, so 1 means "smile".
  const int32_t targets[] = {1};
  const float weights[] = {1.0f};
  model->SetMorphingApplication(0, targets, weights, 1);
  ASSERT_EQ(model->Rebuild(), 0);
  // The application is emptied by the rebuild; setting it again morphs the device mesh.
  EXPECT_EQ(r->morphingTargets.GetLength(), 0u);
  model->SetMorphingApplication(0, targets, weights, 1);
  S3DVertexBufferInterface::MeshInfo info{};
  std::vector<S4DFloatVector> out(3);
  info.pvVertex = out.data();
  ASSERT_EQ(model->GetRenderVertexBuffer()->GetMeshInfoAt(info, 0, 3, 0, 1), 0);
  // Weight 1 adds the full delta of 2 to vertex 1, while vertex 0 has a zero delta and stays at 0.
  EXPECT_EQ(out[1].z, 2.0f);
  EXPECT_EQ(out[0].z, 0.0f);
}

TEST_F(ModelRecordsTest, RecordCopiesAreDeepAndFindBindings) {
  const auto p = Grid(3);
  const uint32_t tri[] = {0, 1, 2};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, tri), 0);
  Record* r = model->GetPrimitiveRecord(0);
  // The bone lives on the stack, so a binding can only refer to it and must not delete it.
  S3DModelBoneSpace bone;
  r->boneBindings.Add(S3DModelBuffer::BoneBinding{&bone, S4DFloatMatrix(), S4DFloatMatrix()});
  r->morphTargetNames.Add(new MSystem::SString(u""));
  EXPECT_EQ(r->FindBoneBinding(&bone), 0);
  EXPECT_EQ(r->FindBoneBinding(nullptr), -1);
  // A null name counts as the empty name, which this record has at position 0.
  EXPECT_EQ(r->FindMorphTargetName(nullptr), 0);
  Record copy(*r);
  // The original is changed after the copy is made; the copy keeping 0 shows that the index array
  // is not shared.
  r->indices[0] = 2;
  EXPECT_EQ(copy.indices[0], 0u);
  EXPECT_EQ(copy.FindBoneBinding(&bone), 0);
  // The strings are held by pointer, so the copy needs its own; sharing them would have both
  // records release the same string. The bone pointer, in contrast, stays the same in both.
  EXPECT_NE(copy.morphTargetNames[0], r->morphTargetNames[0]);
}

}  // namespace

namespace s3d_model_buffer_records_test {

using namespace MirelGL;

// Arrays handed in from inside a pool while that pool grows under the same
// call: normals, coordinates, colours and indices taken from the position
// pool are read before it moves.
TEST(ModelRecordsAliasTest, ArraysFromInsideAGrowingPoolAreReadBeforeItMoves) {
  auto* model = new S3DModelBuffer;
  const auto p = ModelTest::Grid(4);
  // The seed vectors have to make sense under several readings: as positions, as normals along +z
  // and, in the last element, as three zero indices.
  std::vector<S4DFloatVector> seed(4, S4DFloatVector{0, 0, 1, 0});
  seed[3] = S4DFloatVector{0, 0, 0, 0};  // read as indices 0, 0, 0
  ASSERT_EQ(model->AddIndexedPrimitive(nullptr, 0, primitivePoint, 4, 4, seed.data(), nullptr, nullptr, nullptr,
                                       nullptr),
            0);
  const S4DFloatVector* inside = model->GetPosition(0);
  // The views overlap within the 64 bytes of the pool: 4 coordinates of 8 bytes cover positions 0
  // and 1, 4 colours cover positions 1 and 2, and 3 indices use 12 bytes of position 3.
  const auto* uv = reinterpret_cast<const S2DFloatVector*>(model->GetPosition(0));
  const auto* colour = reinterpret_cast<const S3DColor*>(model->GetPosition(1));
  const auto* index = reinterpret_cast<const uint32_t*>(model->GetPosition(3));
  // New positions from elsewhere make the position pool grow (and move).
  std::vector<S4DFloatVector> many = ModelTest::Grid(4096);
  std::vector<uint32_t> tri(3, 0);
  (void)tri;
  // Appending the 4 outside positions can move the pool while the other four arguments still point
  // into its old storage. They have to be taken over before that storage is released.
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 4, many.data(), inside, uv, colour, index), 0);
  const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(1);
  ASSERT_NE(r->iFirstNormal, -1);
  // A z of 1 shows that the normal was read from the seed data and not from memory already given
  // up.
  EXPECT_EQ(model->GetNormal(static_cast<uint32_t>(r->iFirstNormal))->z, 1.0f);
  EXPECT_EQ(r->uvs.GetLength(), 4u);
  EXPECT_EQ(r->indices.GetLength(), 3u);
  EXPECT_EQ(r->indices[0], 0u);
  // The device copy is checked as well, because it is filled from the same arguments in the same
  // call.
  const ModelTest::DeviceMesh mesh = ModelTest::ReadMesh(model->GetRenderVertexBuffer(), 1);
  ASSERT_EQ(mesh.normals.size(), 4u);
  EXPECT_EQ(mesh.normals[2].z, 1.0f);
  // This test has no fixture to release the model.
  delete model;
}

}  // namespace
