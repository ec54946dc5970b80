// The operations the model file readers finish a model with: the weight
// table of a bone with its mesh matrices, binding the bones to the meshes
// (FinishBones) and handing the morph meshes to the device
// (ApplyMorphMeshes), seen through the device's deformed arrays, and the
// growth of the shared pools as a reader adds mesh after mesh.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_reader_entries_test {

using namespace MirelGL;
using ModelTest::Grid;

class ReaderEntriesTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A triangle list of n vertices on new pool entries; its index.
  int32_t AddMesh(uint32_t n, float z = 0.0f) {
    const std::vector<S4DFloatVector> p = Grid(n, z);
    const std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    const uint32_t tri[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
    return static_cast<int32_t>(model->GetPrimitiveRecordCount() - 1);
  }
  S3DModelBoneSpace* AddRootBone(const char16_t* name) {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(name, bone);
    model->GetRootBone().AddSpace(bone);
    return bone;
  }
  // The device's positions of a mesh, with the given deformation flags.
  std::vector<S4DFloatVector> Positions(int32_t mesh, uint32_t flags) {
    S3DVertexBufferInterface::MeshInfo probe{};
    EXPECT_EQ(model->GetRenderVertexBuffer()->GetMeshInfoAt(probe, mesh, 0), 0);
    std::vector<S4DFloatVector> out(probe.countVertex);
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = out.data();
    EXPECT_EQ(model->GetRenderVertexBuffer()->GetMeshInfoAt(info, mesh, probe.countVertex, 0, flags), 0);
    return out;
  }
  static S4DFloatMatrix Translation(float x) {
    S4DFloatMatrix m;
    m.m[0][3] = x;
    return m;
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(ReaderEntriesTest, WeightTableEmptiesTheMeshMatricesUntilTheyAreGivenAgain) {
  AddMesh(4);  // vertices 0 .. 3
  AddMesh(4);  // vertices 4 .. 7
  S3DModelBoneSpace* bone = AddRootBone(u"b");
  bone->SetMeshMatrices(1, Translation(5.0f), S4DFloatMatrix());
  const float weights[8] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f};
  // SetWeightMap binds every mesh holding a weight; the table binds none.
  bone->SetWeightTable(model, 0, 0, 8, weights);
  uint32_t count = 99;
  bone->GetBindings(count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bone->GetOwnerModel(), model);
  EXPECT_EQ(bone->GetWeightBase(), 0u);
  EXPECT_EQ(bone->GetWeightLength(), 8u);
  EXPECT_EQ(bone->GetWeight(5), 0.5f);
  // Only the meshes given matrices are bound, with those matrices.
  bone->SetMeshMatrices(1, Translation(2.0f), S4DFloatMatrix());
  ASSERT_EQ(model->FinishBones(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 0u);
  ASSERT_EQ(model->GetPrimitiveRecord(1)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->boneBindings[0].pBone, bone);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->boneBindings[0].matrixA.m[0][3], 2.0f);
  // A second table replaces the first: the old weights and bindings go.
  const float other[2] = {0.25f, 0.25f};
  bone->SetWeightTable(model, 0, 0, 2, other);
  bone->GetBindings(count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bone->GetWeight(5), 0.0f);
  EXPECT_EQ(bone->GetWeight(1), 0.25f);
  // The map still spans the whole of mesh 0, so the bone can bind to it.
  EXPECT_EQ(bone->GetWeightLength(), 4u);
  bone->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());
  ASSERT_EQ(model->FinishBones(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->boneBindings.GetLength(), 0u);
  // A null model only clears.
  bone->SetWeightTable(nullptr, 0, 0, 2, other);
  EXPECT_EQ(bone->GetWeightLength(), 0u);
  EXPECT_EQ(bone->GetOwnerModel(), nullptr);
}

TEST_F(ReaderEntriesTest, FinishBonesSkinsTheMeshesByTheWeights) {
  const int32_t mesh = AddMesh(4);
  S3DModelBoneSpace* bone = AddRootBone(u"b");
  const float weights[4] = {1.0f, 0.5f, 0.0f, 0.25f};
  bone->SetWeightTable(model, 0, 0, 4, weights);
  bone->SetMeshMatrices(mesh, S4DFloatMatrix(), S4DFloatMatrix());
  bone->SetLocalPosition(S3DVector{0.0, 0.0, 4.0});
  ASSERT_EQ(model->FinishBones(), 0);
  const std::vector<S4DFloatVector> skinned = Positions(mesh, 0x2);
  ASSERT_EQ(skinned.size(), 4u);
  // Each vertex moves by its weight times the bone's offset.
  const float expected[4] = {4.0f, 2.0f, 0.0f, 1.0f};
  for (uint32_t v = 0; v < 4; ++v) EXPECT_NEAR(skinned[v].z, expected[v], 1e-6f) << v;
  // Without the flag the device keeps the input positions.
  EXPECT_EQ(Positions(mesh, 0)[0].z, 0.0f);
  // A bone whose table was emptied leaves the mesh unskinned.
  bone->SetWeightTable(model, 0, 0, 0, nullptr);
  ASSERT_EQ(model->FinishBones(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(mesh)->boneBindings.GetLength(), 0u);
  EXPECT_EQ(Positions(mesh, 0x2)[0].z, 0.0f);
}

TEST_F(ReaderEntriesTest, ApplyMorphMeshesHandsTheListedTargetsAndWeightsToTheDevice) {
  const int32_t mesh = AddMesh(3);
  const int32_t plain = AddMesh(3);
  S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(mesh);
  record->morphTargetNames.Add(new MSystem::SString(u"missing"));
  record->morphTargetNames.Add(new MSystem::SString(u"lift"));
  auto* lift = new S3DModelBuffer::MorphTarget;
  lift->countVertex = 3;
  const std::vector<S4DFloatVector> up = Grid(3, 2.0f);
  lift->positionDeltas.SetLength(3);
  for (uint32_t v = 0; v < 3; ++v) lift->positionDeltas[v] = up[v];
  lift->weights.SetLength(3);
  lift->weights[0] = 1.0f;
  lift->weights[1] = 0.5f;
  lift->weights[2] = 0.0f;
  model->AddMorphTargetAs(u"lift", lift);
  model->ApplyMorphMeshes();
  // Target 1 ("lift") at full application, masked by its vertex weights.
  const int32_t targets[] = {1};
  const float application[] = {1.0f};
  ASSERT_EQ(model->SetMorphingApplication(mesh, targets, application, 1), 0);
  const std::vector<S4DFloatVector> morphed = Positions(mesh, 0x1);
  EXPECT_NEAR(morphed[0].z, 2.0f, 1e-6f);
  EXPECT_NEAR(morphed[1].z, 1.0f, 1e-6f);
  EXPECT_NEAR(morphed[2].z, 0.0f, 1e-6f);
  // A mesh without names gets no morph targets.
  EXPECT_NE(model->SetMorphingApplication(plain, targets, application, 1), 0);
}

TEST_F(ReaderEntriesTest, SharedPoolsGrowByHalfAgainAsMeshesAreAdded) {
  // Reserving only each mesh's vertices moved the whole pool for every
  // mesh: reading a model took time quadratic in its meshes.
  uint32_t moves = 0;
  const S4DFloatVector* at = nullptr;
  for (uint32_t m = 0; m < 2000; ++m) {
    AddMesh(8, float(m));
    if (model->GetPosition(0) != at) ++moves;
    at = model->GetPosition(0);
  }
  EXPECT_LT(moves, 40u);
  ASSERT_EQ(model->GetPositionCount(), 16000u);
  ASSERT_EQ(model->GetNormalCount(), 16000u);
  // Every mesh still reads its own vertices.
  EXPECT_EQ(Positions(1999, 0)[7].z, 1999.0f);
  EXPECT_EQ(model->GetPosition(8 * 1234 + 3)->z, 1234.0f);
}

}  // namespace
