// Hostile inputs to the composition bake and the instance bake: names that
// collide past the counter's tries, instance transforms that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace {

using editor_item_test::AddGrid;
using Composition = S3DSceneComposer::Composition;
using Item = S3DMeshEditorSerializer;

class BakeAttackTest : public HeapBalancedTest {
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
  Item* AddItem(const char16_t* name) {
    Item* item = new Item;
    composition->AddItemChildOf(composition, item, name);
    item->UpdateItemTransform();
    AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 0, 0)->SetName(MSystem::SString(u"p"));
    return item;
  }

  editor_item_test::LogComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  S3DModelBuffer* model = nullptr;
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

}  // namespace
}  // namespace MirelGL
