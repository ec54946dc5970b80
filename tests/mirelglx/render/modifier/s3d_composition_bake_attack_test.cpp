// Hostile inputs to the composition bake and the instance bake: names that
// collide past the counter's tries, instance transforms that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_model_import.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "zsl/zsl_heap.h"
#include "mirelglx/render/modifier/bake_fixtures.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_composition_bake_attack_test {

using editor_item_test::AddGrid;
using Composition = S3DSceneComposer::Composition;
using Item = S3DMeshEditorSerializer;
using Patch = S3DMeshEditor::Patch;

class BakeAttackTest : public editor_item_test::CompositionBakeTest {
 protected:
  Item* AddItem(const char16_t* name) {
    Item* item = new Item;
    composition->AddItemChildOf(composition, item, name);
    item->UpdateItemTransform();
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 0, 0)->SetName(MSystem::SString(u"p"));
    return item;
  }
};

// Every counted name already taken by other textures of the model (a bake
// into a model that holds them): the new texture takes a free name and
// replaces none of them.
TEST_F(BakeAttackTest, ATextureWhoseCountedNamesAreAllTakenReplacesNone) {
  MGLImage* images[2] = {new MGLImage, new MGLImage};
  for (MGLImage* image : images) ASSERT_EQ(image->CreateImage(2, 2, 0x4000001, 32, 0), 0);
  S3DTextureLibrary& textures = model->GetTextureLibrary();
  S3DMaterial wood;
  wood.SetTexture(images[0], 0, 0, 1.0f, 0.0f, nullptr);
  Item* item = AddItem(u"board");
  item->SetString(Item::propMaterial0, u"wood");
  item->SetMaterialAt(0, &wood);
  const struct {
    int taken;
    const char16_t* expected;
  } cases[] = {{900, u"wood.900"}, {1000, u"wood.1000"}};
  for (const auto& c : cases) {
    const int taken = c.taken;
    SCOPED_TRACE(taken);
    textures.RemoveAllTextures();
    model->GetMaterialLibrary().RemoveAllMaterials();
    MSystem::SString name;
    for (int i = 0; i < taken; ++i) {
      name.Format(u"wood.%03d", i);
      textures.AddTextureAs(name.GetString(), images[1]);
    }
    ASSERT_EQ(BakeComposition(*model, *composition, *composition, BakeOptions()), kBakeDone);
    ASSERT_EQ(textures.GetTextureCount(), taken + 1);
    for (int i = 0; i < taken; ++i) {
      name.Format(u"wood.%03d", i);
      ASSERT_EQ(textures.GetTextureAs(name.GetString(), true), images[1]) << i;
    }
    S3DMaterial* copied = model->GetMaterialLibrary().GetMaterialAs(u"wood", true);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::u16string(copied->GetTextureIdentity(0).GetString()), c.expected);
    EXPECT_EQ(textures.GetTextureAs(c.expected, true), images[0]);
  }
  delete model;
  model = nullptr;
  item->SetMaterialAt(0, nullptr);
  wood.SetTexture(nullptr, 0, 0, 1.0f, 0.0f, nullptr);
  for (MGLImage* image : images) delete image;
}

// A chain of a thousand bone spaces (each the only child of the one
// before): the weight map, the bake and the import of the baked model end
// without running out of stack.
TEST_F(BakeAttackTest, AThousandDeepBoneChain) {
  constexpr int kDepth = 1000;
  S3DSceneComposer::SpaceSerializer* owner = composition;
  S3DBoneSerializer* first = nullptr;
  for (int i = 0; i < kDepth; ++i) {
    auto* bone = new S3DBoneSerializer;
    MSystem::SString name;
    name.Format(u"b%d", i);
    composition->AddItemChildOf(owner, bone, name.GetString());
    bone->SetVector(0, S3DVector{0.001, 0, 0});
    bone->UpdateItemTransform();
    if (!first) first = bone;
    owner = bone;
  }
  Item* item = AddItem(u"skin");
  item->SetString(Item::propBoneRef, composition->GetItemName(first));
  item->SetBoolean(Item::propBoneAutoMap, true);
  EXPECT_GT(item->GetEditorObject().GetWeightLayerCount(), 0u);
  ASSERT_EQ(BakeComposition(*model, *composition, *composition, BakeOptions()), kBakeDone);
  EXPECT_GE(model->GetBoneCount(), uint32_t(kDepth));
  editor_item_test::LogComposer otherComposer;
  S3DSceneComposer::CompositionInfo otherInfo;
  auto* imported = new Composition(&otherComposer, &otherInfo, nullptr, 0);
  ImportModel(*imported, *imported, *model, 0);
  delete imported;
}

// A second bake into the same model keeps the first one's mesh and names
// its own apart; a name outside the BMP with a character whose Shift-JIS
// trail byte is 0x5C ("表") is kept whole, and the model imports twice into
// one composition.
TEST_F(BakeAttackTest, ASecondBakeIntoOneModelKeepsTheFirst) {
  const std::u16string name = u"board\U0001F600\u8868";
  AddItem(name.c_str());
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(BakeComposition(*model, *composition, *composition, BakeOptions()), kBakeDone) << run;
  const auto& groups = model->GetMeshGroups();
  ASSERT_EQ(groups.GetLength(), 2u);
  EXPECT_EQ(model->GetMeshCount(), 2u);
  EXPECT_EQ(std::u16string(groups.GetTagAt(0).GetString()), name);
  EXPECT_EQ(std::u16string(groups.GetTagAt(1).GetString()), name + u".p.1");
  EXPECT_EQ(groups.GetValueAt(0)->iFirstMesh, 0);
  EXPECT_EQ(groups.GetValueAt(1)->iFirstMesh, 1);
  editor_item_test::LogComposer otherComposer;
  S3DSceneComposer::CompositionInfo otherInfo;
  auto* imported = new Composition(&otherComposer, &otherInfo, nullptr, 0);
  ImportModel(*imported, *imported, *model, 0);
  ImportModel(*imported, *imported, *model, 0);
  EXPECT_NE(dynamic_cast<Item*>(imported->FindItemByPath(name.c_str())), nullptr);
  delete imported;
}

// Points at NaN or at an infinity and bones of zero length: every weight
// the automatic map writes is finite and the weights of a point sum to 1
// or are all 0.
TEST_F(BakeAttackTest, AutoMapOfPointsWithoutAPlaceAndBonesWithoutLength) {
  auto* root = new S3DBoneSerializer;
  composition->AddItemChildOf(composition, root, u"root");
  root->SetVector(S3DBoneSerializer::propHandle, S3DVector{0, 0, 0});
  root->UpdateItemTransform();
  auto* tip = new S3DBoneSerializer;
  composition->AddItemChildOf(root, tip, u"tip");
  tip->SetVector(0, S3DVector{1, 0, 0});
  tip->SetVector(S3DBoneSerializer::propHandle, S3DVector{0, 0, 0});
  tip->UpdateItemTransform();
  Item* item = new Item;
  composition->AddItemChildOf(composition, item, u"skin");
  Patch* patch = item->GetEditorObject().CreatePatch();
  const float nan = std::nanf(""), inf = INFINITY;
  const float points[][3] = {{nan, 0, 0}, {inf, 0, 0}, {-inf, inf, 0}, {0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0, nan, inf}};
  patch->SetSize(uint32_t(std::size(points)), 1);
  for (uint32_t i = 0; i < std::size(points); ++i) patch->SetPosition(i, points[i]);
  item->GetEditorObject().AddPatch(patch);
  item->SetString(Item::propBoneRef, u"root");
  item->SetBoolean(Item::propBoneAutoMap, true);
  const S3DMeshEditor& e = item->GetEditorObject();
  ASSERT_EQ(e.GetWeightLayerCount(), 2u);
  for (uint32_t j = 0; j < std::size(points); ++j) {
    float sum = 0.0f;
    for (uint32_t l = 0; l < e.GetWeightLayerCount(); ++l) {
      const float w = e.GetPatchAt(0)->GetWeight(j, l);
      EXPECT_TRUE(std::isfinite(w)) << j << l;
      sum += w;
    }
    if (sum != 0.0f) {
      EXPECT_NEAR(sum, 1.0f, 1e-6) << j;
    }
  }
  EXPECT_FLOAT_EQ(e.GetPatchAt(0)->GetWeight(3, 0), 1.0f);  // on the root
  EXPECT_FLOAT_EQ(e.GetPatchAt(0)->GetWeight(4, 1), 1.0f);  // on the tip
}

class BakeInstancesAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    held = new editor_item_test::ItemInComposition;
    S3DItemInstancingSerializer& in = held->item->GetInstancing();
    while (in.GetInstanceCount()) in.RemoveInstance(0, held->item);  // a new item holds one
    patch = AddGrid(held->item->GetEditorObject(), 2, 2);
    patch->SetName(MSystem::SString(u"p"));
  }
  void TearDown() override {
    delete held;
    HeapBalancedTest::TearDown();
  }
  void AddInstance(const S4DFloatMatrix& m) {
    S3DItemInstancingSerializer& in = held->item->GetInstancing();
    in.InsertInstance(in.GetInstanceCount(), m, S3DColor{0xFFFFFFFFu, 0u}, held->item);
  }
  static S4DFloatMatrix Moved(float x) {
    S4DFloatMatrix m;
    m.m[0][3] = x;
    return m;
  }
  static S4DFloatMatrix With(float v, int r, int c) {
    S4DFloatMatrix m;
    m.m[r][c] = v;
    return m;
  }
  editor_item_test::ItemInComposition* held = nullptr;
  Patch* patch = nullptr;
};

// An instance whose matrix holds a NaN or an infinity has no place: it makes
// no copy, and as the first instance it leaves the patches where they are
// (transforming them in place would turn the item's own points into NaN for
// good). A singular matrix is a place (every point on one spot).
TEST_F(BakeInstancesAttackTest, InstancesWithoutAFiniteMatrixAreLeftOut) {
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* what;
    std::vector<S4DFloatMatrix> instances;
    std::vector<std::u16string> names;
    float firstX;  // x of the first patch's point 1 after the bake
  } cases[] = {
      {"nan second", {Moved(10), With(nan, 1, 2)}, {u"p"}, 11.0f},
      {"inf first", {With(inf, 0, 3), Moved(5)}, {u"p", u"p1"}, 1.0f},
      {"nan first", {With(nan, 2, 2)}, {u"p"}, 1.0f},
      {"-inf third", {Moved(1), Moved(2), With(-inf, 0, 0)}, {u"p", u"p1"}, 2.0f},
      {"singular", {Moved(3), With(0.0f, 0, 0)}, {u"p", u"p1"}, 4.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (const S4DFloatMatrix& m : c.instances) AddInstance(m);
    held->item->SetBoolean(Item::propBakeInstanceToMesh, true);
    S3DMeshEditor& e = held->item->GetEditorObject();
    ASSERT_EQ(e.GetPatchCount(), c.names.size());
    for (uint32_t k = 0; k < e.GetPatchCount(); ++k) {
      Patch* p = e.GetPatchAt(k);
      EXPECT_EQ(std::u16string(p->GetName().GetString()), c.names[k]);
      for (uint32_t i = 0; i < p->GetPointCount(); ++i)
        for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isfinite(p->GetPosition(i)[r])) << k << i << r;
    }
    EXPECT_FLOAT_EQ(e.GetPatchAt(0)->GetPosition(1)[0], c.firstX);
    EXPECT_EQ(held->item->GetInstancing().GetInstanceCount(), 1u);
  }
}

// Ten thousand instances: ten thousand patches, in one pass over the
// instances, with the heap back to its count afterwards.
TEST_F(BakeInstancesAttackTest, TenThousandInstances) {
  constexpr uint32_t kCount = 10000;
  for (uint32_t i = 0; i < kCount; ++i) AddInstance(Moved(float(i)));
  held->item->SetBoolean(Item::propBakeInstanceToMesh, true);
  S3DMeshEditor& e = held->item->GetEditorObject();
  ASSERT_EQ(e.GetPatchCount(), kCount);
  EXPECT_EQ(std::u16string(e.GetPatchAt(kCount - 1)->GetName().GetString()), u"p9999");
  EXPECT_FLOAT_EQ(e.GetPatchAt(kCount - 1)->GetPosition(1)[0], 1.0f + float(kCount - 1));
  EXPECT_EQ(held->item->GetInstancing().GetInstanceCount(), 1u);
}

// The points a bake makes are counted before the model is touched: a
// subdivision or instances past 2^24 points together answer the length
// cap's error with one log line and no mesh; a modifier found past it
// during the walk likewise. Within the budget the bake is done.
TEST(BakePointsBudgetTest, SubdivisionsInstancesAndModifiersPastTheBudgetBakeNothing) {
  const struct {
    const char* what;
    uint32_t patches, side, div, instances;
    int arrayCount;
    int32_t result;
  } cases[] = {
      {"two 366 x 366 patches at 8 x 8", 2, 366, 8, 1, 0, kBakeMissing},
      {"6,000 instances of a 64 x 64 patch", 1, 64, 0, 6000, 0, kBakeMissing},
      {"an array of 256 on 256 x 256", 1, 256, 0, 1, 256, kBakeMissing},
      {"three instances of a 16 x 16 patch at 2 x 2", 1, 16, 2, 3, 0, kBakeDone},
  };
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      editor_item_test::ItemInComposition held;
      Item* item = held.item;
      for (uint32_t k = 0; k < c.patches; ++k) AddGrid(item->GetEditorObject(), c.side, c.side, float(k * c.side));
      item->SetInteger(Item::propDivHorz, int32_t(c.div));
      item->SetInteger(Item::propDivVert, int32_t(c.div));
      S3DItemInstancingSerializer& in = item->GetInstancing();
      for (uint32_t i = in.GetInstanceCount(); i < c.instances; ++i) {
        S4DFloatMatrix m;
        m.m[0][3] = float(i);
        in.InsertInstance(in.GetInstanceCount(), m, S3DColor{0xFFFFFFFFu, 0u}, item);
      }
      if (c.arrayCount) {
        auto* array = new S3DArrayMeshController;
        array->SetInteger(3, c.arrayCount);
        array->SetBoolean(4, true);
        array->SetBoolean(11, false);
        ASSERT_GE(item->AddController(array), 0);
      }
      S3DModelBuffer model;
      ASSERT_EQ(BakeComposition(model, *held.composition, *held.composition, BakeOptions()), c.result);
      if (c.result == kBakeDone) {
        EXPECT_EQ(model.GetMeshCount(), c.instances);
        EXPECT_TRUE(held.composer.lines.empty());
      } else {
        EXPECT_EQ(model.GetMeshCount(), 0u);
        EXPECT_EQ(held.composer.lines.size(), 1u);
      }
    }
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
  }
}

}  // namespace
}  // namespace MirelGL
