// The standard model saver under models its reader must still take back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"

namespace MirelGL {
namespace s3d_std_model_saver_attack_test {

// Codec state is cleared before the base SetUp and again before the base TearDown. What Start and
// the test body set up thus falls between the two base calls and does not spill into the next
// test.
class StdModelSaverAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
};

const S4DFloatVector kTriangle[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};

// A list given without indices draws its vertices in order: the file reads
// back whole, the mesh included.
TEST_F(StdModelSaverAttackTest, AListWithoutIndicesReadsBack) {
  S3DModelBuffer model;
  auto* m = new S3DMaterial;
  ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"m", m), 0);
  // These indices spell out the order that a list without indices implies, so the first and third
  // meshes describe the same triangle in two ways.
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 0);
  // The general entry point with another primitive type and again no indices, so the missing list
  // is not tested on triangles alone.
  ASSERT_EQ(model.AddIndexedPrimitive(m, 0, 2, 2, 3, kTriangle, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, index), 0);
  test_support::MemoryFile out;
  S3DStdModelSaver saver;
  ASSERT_EQ(saver.WriteModel(&out, &model), 0);
  test_support::MemoryFile in(out.Contents());
  S3DModelBuffer back;
  S3DStdModelLoader loader;
  ASSERT_EQ(loader.ReadModel(&back, &in), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 3u);
  // The three meshes use the material held in the library, so none is left out of the file and
  // record i read back pairs with record i of the source.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.GetPrimitiveRecord(i)->typePrimitive, model.GetPrimitiveRecord(i)->typePrimitive);
    EXPECT_EQ(back.GetPrimitiveRecord(i)->countPrimitive, model.GetPrimitiveRecord(i)->countPrimitive);
  }
}

// Bone names shared with physics material names and effective bones: the
// written string indices still lead every bone to its parent.
TEST_F(StdModelSaverAttackTest, BoneNamesSharedWithOtherStrings) {
  S3DModelBuffer model;
  // Makes a bone, registers it under its name, sets its owner and only then hangs it below the
  // parent. The test keeps the raw pointer for later calls and does not delete it.
  const auto bone = [&](const char16_t* name, S3DScene::Space* parent) {
    auto* b = new S3DModelBoneSpace;
    model.AddBoneAs(name, b);
    b->SetOwnerModel(&model);
    if (parent) parent->AddSpace(b);
    return b;
  };
  S3DModelBoneSpace* c = bone(u"c", &model.GetRootBone());
  S3DModelBoneSpace* a = bone(u"a", c);
  // "c" is already the name of this bone's parent, so one text now serves as a bone name and as a
  // physics material name.
  a->SetPhysicsMaterialName(u"c");
  // The effective bone "b" is named here before a bone of that name exists; it is made on the next
  // line.
  a->AddEffectiveBone(u"b", 0.5);
  S3DModelBoneSpace* b = bone(u"b", c);
  b->SetPhysicsMaterialName(u"a");
  // This character lies outside the basic plane and takes two UTF-16 units, so string lengths must
  // count units. The model now uses four distinct texts for four bone names, three physics
  // material names and one effective bone.
  bone(u"\U0001F600", b)->SetPhysicsMaterialName(u"\U0001F600");
  model.UpdateBoneNames();
  model.FinishBones();
  test_support::MemoryFile out;
  S3DStdModelSaver saver;
  ASSERT_EQ(saver.WriteModel(&out, &model), 0);
  test_support::MemoryFile in(out.Contents());
  S3DModelBuffer back;
  S3DStdModelLoader loader;
  ASSERT_EQ(loader.ReadModel(&back, &in), 0);
  ASSERT_EQ(back.GetBoneCount(), 4u);
  // Each failure gives a text of its own, and none equals a one-letter bone name, so a missing
  // bone or a wrong parent cannot pass the checks below.
  const auto parentName = [&](const char16_t* name) -> std::u16string {
    S3DModelBoneSpace* bone = back.GetBoneAs(name);
    if (!bone) return u"(missing)";
    S3DModelBoneSpace* parent = bone->GetParentBone();
    if (!parent) return u"";
    const MSystem::SStrSortElement* identity = back.GetBoneIdentityOf(parent);
    return identity ? std::u16string(identity->m_strTag.GetString()) : u"(root)";
  };
  EXPECT_TRUE(parentName(u"a") == u"c");
  EXPECT_TRUE(parentName(u"b") == u"c");
  EXPECT_TRUE(parentName(u"\U0001F600") == u"b");
  EXPECT_TRUE(back.GetBoneAs(u"a")->GetPhysicsMaterialName() == u"c");
}

// Many morph targets on one mesh: each target's mesh list is written with
// the mesh once, and quickly.
TEST_F(StdModelSaverAttackTest, ManyMorphTargetsOnOneMesh) {
  S3DModelBuffer model;
  auto* m = new S3DMaterial;
  ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"m", m), 0);
  const uint32_t index[3] = {0, 1, 2};
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, nullptr, nullptr, nullptr, index), 0);
  // Large enough for repeated searches to show: scanning a list of 10000 names once per target
  // could take 100 million comparisons.
  const int n = 10000;
  std::vector<std::pair<std::u16string, S3DModelBuffer::MorphTarget*>> targets;
  for (int i = 0; i < n; ++i) {
    const std::string name = std::to_string(i);
    // Decimal digits are ASCII, so widening char by char gives correct UTF-16.
    const std::u16string wide(name.begin(), name.end());
    auto* target = new S3DModelBuffer::MorphTarget;
    target->countVertex = 3;
    targets.emplace_back(wide, target);
  }
  // This is text order, not number order: "10" comes before "2". The model is then given the names
  // in ascending order.
  std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, target] : targets) {
    model.AddMorphTargetAs(name.c_str(), target);
    model.GetPrimitiveRecord(0)->morphTargetNames.Add(new MSystem::SString(name.c_str()));
  }
  model.GetPrimitiveRecord(0)->morphTargetNames.Add(new MSystem::SString(u"7"));  // named twice
  test_support::MemoryFile out;
  S3DStdModelSaver saver;
  ASSERT_EQ(saver.WriteModel(&out, &model), 0);
  test_support::MemoryFile in(out.Contents());
  S3DModelBuffer back;
  S3DStdModelLoader loader;
  ASSERT_EQ(loader.ReadModel(&back, &in), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 1u);
  EXPECT_EQ(back.GetMorphTargets().GetLength(), static_cast<uint32_t>(n));
  // The source record holds 10001 names because "7" was added twice. A target's mesh list has the
  // mesh once, so 10000 names come back.
  EXPECT_EQ(back.GetPrimitiveRecord(0)->morphTargetNames.GetLength(), static_cast<uint32_t>(n));
}

// A model with a little of every section.
void FillModel(S3DModelBuffer& model) {
  // The model is filled through a reference because gtest's ASSERT macros need a function that
  // returns void.
  auto* m = new S3DMaterial;
  ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"m", m), 0);
  const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  const uint32_t index[3] = {0, 1, 2};
  // This mesh takes positions 0 to 2 of the vertex pool and the strip after it takes 3 to 5, which
  // is why the weight array below has six entries.
  ASSERT_EQ(model.AddIndexedTriangleList(m, 0, 1, 3, kTriangle, n, nullptr, nullptr, index), 0);
  ASSERT_EQ(model.AddTriangleStrip(m, 0, 1, kTriangle, n, nullptr, nullptr), 0);
  auto* group = new S3DModelBuffer::MeshGroup;
  group->countMesh = 2;
  model.AddMeshGroupAs(u"g", group);
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 3;
  // One delta per vertex, matching countVertex. The normals and weights of the target stay unset.
  target->positionDeltas.SetLength(3);
  model.AddMorphTargetAs(u"t", target);
  model.GetPrimitiveRecord(1)->morphTargetNames.Add(new MSystem::SString(u"t"));
  auto* bone = new S3DModelBoneSpace;
  model.AddBoneAs(u"b", bone);
  bone->SetOwnerModel(&model);
  model.GetRootBone().AddSpace(bone);
  // Both meshes have vertices with a weight above zero: 1 and 0.5 in the first, 0.25 and 1 in the
  // strip.
  const float w[6] = {1, 0.5f, 0, 0.25f, 0, 1};
  bone->SetWeightMap(&model, 0, 0, 6, w);
  bone->AddEffectiveBone(u"b", 1.0);
  model.AddPhysicsMaterialAs(u"p", new S3DModelBuffer::PhysicsMaterial);
  model.GetMetaInfo().SetTag(u"meta_info");
  model.GetMetaInfo().SetAttrString(u"author", u"\U0001F600");
  model.UpdateBoneNames();
  model.FinishBones();
}

// Every write cut short fails the save with 1 and leaks nothing.
TEST_F(StdModelSaverAttackTest, AWriteCutAtAnyLengthFails) {
  S3DModelBuffer model;
  FillModel(model);
  // One saver serves the full write and all the cut ones, so a failed save must not leave state
  // that changes the result of the next.
  S3DStdModelSaver saver;
  test_support::MemoryFile whole;
  ASSERT_EQ(saver.WriteModel(&whole, &model), 0);
  const uint64_t length = whole.Contents().size();
  // The loop stops one byte short of the full length, because a file with room for the whole model
  // would succeed, as the write above did.
  for (uint64_t capacity = 0; capacity < length; ++capacity) {
    test_support::MemoryFile file;
    file.capacity = capacity;
    EXPECT_EQ(saver.WriteModel(&file, &model), 1) << capacity;
  }
}

}  // namespace
}  // namespace MirelGL
