// The model reference controller: placement of positions and normals,
// copied or defaulted texture coordinates and colours, lookups through the
// composer's assets, and model meshes whose ranges or indices pass the
// model's arrays.
#include "common/mirelglx/render/mesh/s3d_model_ref_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "mesh_capture.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_model_ref_mesh_test {

using mesh_test::CapturedMesh;
using ModelRef = S3DModelRefMeshController;

// A composition with one item holding the controller, and a model asset
// "m.mdl" of meshes added by the test.
class ModelRefTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composer = new composer_test::TestComposer;
    composition = new S3DSceneComposer::Composition(composer, &info, nullptr, 0);
    item = new composer_test::TestItem;
    composition->AddItemChildOf(composition, item, u"holder");
    controller = new ModelRef;
    ASSERT_GE(item->AddController(controller), 0);
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    if (model) delete model;
    delete composition;
    delete composer;
    HeapBalancedTest::TearDown();
  }
  // The model goes to the composer's store (which owns it from then on).
  void Publish() {
    ASSERT_EQ(composer->GetAssets().AddResource(u"m.mdl", model->DynamicCast(&S3DModelBuffer::m_RuntimeClass), u"model", nullptr, nullptr, nullptr), 0);
    model = nullptr;
  }
  S3DModelBuffer* Model() { return composer->GetAssets().GetModel(u"m.mdl"); }
  // A mesh of n vertices (positions x = 1 + i, normals +x) and indices.
  void AddMesh(uint32_t n, std::vector<uint32_t> indices) {
    std::vector<S4DFloatVector> p(n), nm(n, S4DFloatVector{1.0f, 0.0f, 0.0f, 0.0f});
    for (uint32_t i = 0; i < n; ++i) p[i] = S4DFloatVector{1.0f + i, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, uint32_t(indices.size() / 3), n, p.data(), nm.data(),
                                            nullptr, nullptr, indices.data()),
              0);
  }
  void AddGroup(const char16_t* name, uint32_t first, uint32_t count) {
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = first;
    group->countMesh = count;
    model->AddMeshGroupAs(name, group);
  }
  std::vector<std::vector<CapturedMesh>> Generate(uint32_t buffers = 2) {
    return mesh_test::Generate(*controller, buffers);
  }

  S3DSceneComposer::CompositionInfo info;
  composer_test::TestComposer* composer = nullptr;
  S3DSceneComposer::Composition* composition = nullptr;
  composer_test::TestItem* item = nullptr;
  ModelRef* controller = nullptr;
  S3DModelBuffer* model = nullptr;
};

TEST_F(ModelRefTest, PositionsAreScaledThenTurnedAndNormalsOnlyTurned) {
  AddMesh(3, {0, 1, 2});
  AddGroup(u"body", 0, 1);
  Publish();
  controller->SetString(0, u"m.mdl");
  controller->SetString(1, u"body");
  ASSERT_EQ(controller->GetMeshGroup(), Model()->GetMeshGroupAs(u"body"));
  S3DMatrix turn;  // a quarter turn about y: x goes to -z
  turn.m[0][0] = 0, turn.m[0][2] = 1, turn.m[2][0] = -1, turn.m[2][2] = 0;
  controller->SetMatrix(3, turn);
  controller->SetVector(4, S3DVector{2.0, 1.0, 1.0});
  controller->SetVector(5, S3DVector{0.5, 0.25, 0.0});  // the offset alone
  const auto out = Generate();
  ASSERT_EQ(out[0].size(), 1u);
  const CapturedMesh& m = out[0][0];
  ASSERT_EQ(m.VertexCount(), 3u);
  EXPECT_EQ(m.positions[0].x, 0.5f);
  EXPECT_EQ(m.positions[0].y, 0.25f);
  EXPECT_EQ(m.positions[0].z, -2.0f);  // R (2, 0, 0) + offset
  EXPECT_EQ(m.normals[0].x, 0.0f);
  EXPECT_EQ(m.normals[0].z, -1.0f);    // R (1, 0, 0), length 1
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2}));
  // No texture coordinates or colours in the model: zeros and opaque white.
  EXPECT_EQ(m.uvs[2].x, 0.0f);
  EXPECT_EQ(m.colors[1].rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(m.colors[1].rgbAdd, 0u);
  S3DMatrix back;
  controller->GetMatrix(back, 3);
  EXPECT_EQ(back.m[2][0], -1.0);
  S3DMatrix other;
  EXPECT_EQ(controller->GetMatrix(other, 2).m[0][0], 1.0);
}

TEST_F(ModelRefTest, TextureCoordinatesAndColoursAreCopiedOnlyWhenThereAreEnough) {
  AddMesh(3, {0, 1, 2});
  AddMesh(3, {0, 1, 2});
  AddGroup(u"g", 0, 2);
  S3DModelBuffer::PrimitiveRecord* full = model->GetPrimitiveRecord(0);
  S3DModelBuffer::PrimitiveRecord* shortOne = model->GetPrimitiveRecord(1);
  for (uint32_t i = 0; i < 3; ++i) {
    full->uvs.Add(S2DFloatVector{0.25f * i, 0.5f});
    full->colors.Add(S3DColor{0x80102030u, 0x01020304u});
  }
  shortOne->uvs.Add(S2DFloatVector{0.75f, 0.75f});  // one of three
  shortOne->colors.Add(S3DColor{0x11111111u, 0});
  Publish();
  controller->SetString(0, u"m.mdl");
  controller->SetString(1, u"g");
  const auto out = Generate();
  ASSERT_EQ(out[0].size(), 2u);
  EXPECT_EQ(out[0][0].uvs[2].x, 0.5f);
  EXPECT_EQ(out[0][0].colors[1].rgbMul, 0x80102030u);
  EXPECT_EQ(out[0][0].colors[1].rgbAdd, 0x01020304u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[0][1].uvs[i].x, 0.0f) << i;  // not a partial copy
    EXPECT_EQ(out[0][1].colors[i].rgbMul, 0xFFFFFFFFu) << i;
  }
}

TEST_F(ModelRefTest, OutputIndexNamesAndNotifications) {
  AddMesh(3, {0, 1, 2});
  AddGroup(u"g", 0, 1);
  Publish();
  controller->SetString(0, u"m.mdl");
  controller->SetString(1, u"g");
  struct Case {
    int32_t out;
    uint32_t buffers;
    int filled;  // which buffer receives the mesh, -1 none
  };
  const Case cases[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, -1}, {-1, 2, -1}, {1, 1, -1}};
  for (const Case& k : cases) {
    controller->SetInteger(2, k.out);
    const auto out = Generate(k.buffers);
    for (uint32_t b = 0; b < k.buffers; ++b) EXPECT_EQ(out[b].size(), int(b) == k.filled ? 1u : 0u) << k.out;
  }
  controller->SetInteger(2, 0);
  controller->SetString(1, u"nothing");
  EXPECT_EQ(controller->GetMeshGroup(), nullptr);
  EXPECT_TRUE(Generate()[0].empty());
  controller->SetString(1, u"g");
  EXPECT_EQ(controller->Notify(nullptr, item, 1) & 1, 1u);
  EXPECT_NE(controller->GetMeshGroup(), nullptr);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(controller->GetChoiceList(0, names));
  ASSERT_EQ(names.GetLength(), 1u);
  EXPECT_EQ(std::u16string(names[0]->GetString()), u"m.mdl");
  EXPECT_TRUE(controller->GetChoiceList(1, names));
  ASSERT_EQ(names.GetLength(), 2u);
  EXPECT_EQ(std::u16string(names[1]->GetString()), u"g");
  EXPECT_FALSE(controller->GetChoiceList(2, names));
  // The asset removed: the next generation finds nothing (no old pointer).
  ASSERT_EQ(composer->GetAssets().RemoveResource(u"m.mdl"), 0);
  EXPECT_TRUE(Generate()[0].empty());
  EXPECT_EQ(controller->GetModel(), nullptr);
}

TEST_F(ModelRefTest, MeshesPastTheModelsArraysAreSkippedAndBadIndicesDropTheirTriangle) {
  AddMesh(3, {0, 1, 2});           // 0: sound
  AddMesh(3, {0, 1, 2});           // 1: range moved past the positions
  AddMesh(3, {0, 1, 2});           // 2: normals past their array
  AddMesh(4, {0, 1, 2, 0, 3, 1, 3, 2, 1});  // 3: one triangle gets index 9
  AddMesh(3, {0, 1, 2});           // 4: a count beyond any array
  AddGroup(u"g", 0, 9);            // past the meshes too
  const uint32_t positions = model->GetPositionCount();
  model->GetPrimitiveRecord(1)->iFirstPosition = int32_t(positions - 1);
  model->GetPrimitiveRecord(2)->iFirstNormal = int32_t(model->GetNormalCount() - 2);
  model->GetPrimitiveRecord(3)->indices[4] = 9;
  model->GetPrimitiveRecord(4)->countVertex = 0x7FFFFFFFu;
  Publish();
  controller->SetString(0, u"m.mdl");
  controller->SetString(1, u"g");
  const auto out = Generate();
  ASSERT_EQ(out[0].size(), 2u);
  EXPECT_EQ(out[0][0].positions[0].x, 1.0f);
  EXPECT_EQ(out[0][1].VertexCount(), 4u);
  EXPECT_EQ(out[0][1].indices, (std::vector<uint32_t>{0, 1, 2, 3, 2, 1}));
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_model_ref_mesh_test {

// A model file's group may claim up to 2^32 - 1 meshes from any first
// index: generation walks only the meshes the model has, at once (a walk
// over the claimed count took seconds, every frame).
TEST_F(ModelRefTest, GroupsClaimingMoreMeshesThanTheModelHasCostOnlyItsMeshes) {
  AddMesh(3, {0, 1, 2});
  AddMesh(3, {0, 1, 2});
  AddGroup(u"all", 0, 0xFFFFFFFFu);
  AddGroup(u"last", 1, 0xFFFFFFFFu);
  AddGroup(u"past", 0xFFFFFFF0u, 0xFFFFFFFFu);
  Publish();
  controller->SetString(0, u"m.mdl");
  struct Case {
    const char16_t* group;
    size_t meshes;
  };
  const Case cases[] = {{u"all", 2}, {u"last", 1}, {u"past", 0}};
  for (const Case& k : cases) {
    controller->SetString(1, k.group);
    const uint64_t start = test_support::ThreadCpuMs();
    EXPECT_EQ(Generate()[0].size(), k.meshes);
    EXPECT_LT(test_support::ThreadCpuMs() - start, 200u);  // not a walk of 2^32 meshes
  }
}

}  // namespace
}  // namespace MirelGL
