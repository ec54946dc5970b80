// The composition bake of mesh-editor items: placement of the vertices,
// mesh names, hidden patches and slots, the default material, the rigid
// bone binding, and the modifiers applied as in the item's own chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_mirror_mesh_controller.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace {

using editor_item_test::AddGrid;
using Composition = S3DSceneComposer::Composition;
using Item = S3DMeshEditorSerializer;
using Patch = S3DMeshEditor::Patch;

class BakeMeshesTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new Composition(&composer, &info, nullptr, 0);
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    delete composition;
    HeapBalancedTest::TearDown();
  }
  // An item with one instance at the identity.
  Item* AddItem(S3DSceneComposer::SpaceSerializer* owner, const char16_t* name, const S3DVector& at = S3DVector()) {
    Item* item = new Item;
    composition->AddItemChildOf(owner, item, name);
    item->SetVector(0, at);
    item->UpdateItemTransform();
    return item;
  }
  Patch* Grid(Item* item, const char16_t* name, int32_t slot = 0, uint32_t flags = 0) {
    Patch* p = AddGrid(item->GetEditorObject(), 2, 2, 0.0f, slot, flags);
    p->SetName(MSystem::SString(name));
    return p;
  }
  int32_t Bake() { return BakeComposition(*model, *composition, *composition, options); }
  std::vector<std::u16string> MeshNames() {
    std::vector<std::u16string> out;
    const auto& groups = model->GetMeshGroups();
    for (uint32_t i = 0; i < groups.GetLength(); ++i) out.push_back(groups.GetTagAt(i).GetString());
    return out;
  }

  editor_item_test::LogComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  S3DModelBuffer* model = nullptr;
  BakeOptions options;
};

TEST_F(BakeMeshesTest, MeshesAreNamedAfterTheItemPathAndTheirPatches) {
  Grid(AddItem(composition, u""), u"p");
  Grid(AddItem(composition, u""), u"q");
  Item* hand = AddItem(composition, u"hand@skin");
  Grid(hand, u"a");
  Grid(hand, u"b");
  Grid(hand, u"hidden", 0, Patch::PATCH_HIDDEN);
  Grid(hand, u"far", 4);
  ASSERT_EQ(Bake(), kBakeDone);
  EXPECT_EQ(MeshNames(), (std::vector<std::u16string>{u"hand.a@skin", u"hand.b@skin", u"mesh", u"mesh1"}));
  EXPECT_EQ(model->GetMeshCount(), 4u);
  // Parts without a material share one model material.
  EXPECT_EQ(model->GetMaterialLibrary().GetMaterialCount(), 1);
  EXPECT_NE(model->GetMaterialLibrary().GetMaterialAs(u"@default_material", true), nullptr);
}

TEST_F(BakeMeshesTest, VerticesArePlacedByTheItemAndTheRoot) {
  Grid(AddItem(composition, u"plate", S3DVector(1, 0, 0)), u"p");
  options.m_vOffset = S3DVector(0, 0, 5);
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  ASSERT_EQ(model->GetMeshCount(), 1u);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->countVertex, 4u);
  std::vector<std::vector<float>> got;
  for (uint32_t v = 0; v < 4; ++v) {
    const S4DFloatVector* p = model->GetPosition(uint32_t(record->iFirstPosition) + v);
    got.push_back({p->x, p->y, p->z});
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<float>>{{1, 0, 5}, {1, 1, 5}, {2, 0, 5}, {2, 1, 5}}));
  const S3DModelBuffer::MeshGroup* group = model->GetMeshGroupAs(u"plate");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->centre[0], 1.5);
  EXPECT_EQ(group->centre[1], 0.5);
  EXPECT_EQ(group->centre[2], 5.0);
}

TEST_F(BakeMeshesTest, AnUnskinnedItemIsBoundWhollyToItsEnclosingBone) {
  auto* arm = new S3DBoneSerializer;
  composition->AddItemChildOf(composition, arm, u"arm");
  arm->SetVector(0, S3DVector(0, 3, 0));
  arm->UpdateItemTransform();
  Grid(AddItem(arm, u"sleeve"), u"p");
  ASSERT_EQ(Bake(), kBakeDone);
  S3DModelBoneSpace* bone = model->GetBoneAs(u"arm");
  ASSERT_NE(bone, nullptr);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  for (uint32_t v = 0; v < record->countVertex; ++v)
    EXPECT_EQ(bone->GetWeight(uint32_t(record->iFirstPosition) + v), 1.0f) << v;
  uint32_t count = 0;
  const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
  ASSERT_EQ(count, 1u);
  (void)bindings;

  S3DModelBuffer bare;
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(BakeComposition(bare, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(bare.GetMeshCount(), 1u);
  EXPECT_EQ(bare.GetBoneCount(), 0u);
}

TEST_F(BakeMeshesTest, ADisabledModifierIsNotBaked) {
  for (bool enabled : {true, false}) {
    S3DModelBuffer baked;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    Item* item = new Item;
    c->AddItemChildOf(c, item, u"half");
    Patch* p = AddGrid(item->GetEditorObject(), 2, 2, 1.0f);
    p->SetName(MSystem::SString(u"p"));
    auto* mirror = new S3DMirrorMeshController;
    ASSERT_GE(item->AddController(mirror), 0);
    mirror->SetControllerEnabled(enabled);
    ASSERT_EQ(BakeComposition(baked, *c, *c, options), kBakeDone);
    EXPECT_EQ(baked.GetMeshCount(), enabled ? 2u : 1u) << enabled;
    delete c;
  }
}

}  // namespace
}  // namespace MirelGL
