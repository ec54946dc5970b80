// The composition bake of mesh-editor items: placement of the vertices,
// mesh names, hidden patches and slots, the default material, the rigid
// bone binding, and the modifiers applied as in the item's own chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_mirror_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"
#include "mirelglx/render/modifier/bake_fixtures.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_composition_bake_meshes_test {

using editor_item_test::AddGrid;
using Composition = S3DSceneComposer::Composition;
using Item = S3DMeshEditorSerializer;
using Patch = S3DMeshEditor::Patch;

// Fixture for the tests below. The inherited composition is baked into the inherited model. Tests
// that need a fresh state build a second composition or model of their own and reuse the inherited
// composer and info.
class BakeMeshesTest : public editor_item_test::CompositionBakeTest {
 protected:
  // An item with one instance at the identity.
  Item* AddItem(S3DSceneComposer::SpaceSerializer* owner, const char16_t* name, const S3DVector& at = S3DVector()) {
    // The item joins the composition before its position is set, and the transform is updated
    // last, so that it takes in the new position.
    Item* item = new Item;
    composition->AddItemChildOf(owner, item, name);
    item->SetVector(0, at);
    item->UpdateItemTransform();
    return item;
  }
  // Adds a named patch of 2 x 2 points spanning 0 to 1 in x and y at z = 0. The name matters
  // because the bake builds mesh names from it, and the slot decides which patches may be merged.
  Patch* Grid(Item* item, const char16_t* name, int32_t slot = 0, uint32_t flags = 0) {
    Patch* p = AddGrid(item->GetEditorObject(), 2, 2, 0.0f, slot, flags);
    p->SetName(MSystem::SString(name));
    return p;
  }
  // The composition is passed twice, so the whole of it is baked. Flags and offset are read from
  // options, so a test sets those first.
  int32_t Bake() { return BakeComposition(*model, *composition, *composition, options); }
  // Returns the names in the order the model's groups hold them, which need not be the order in
  // which the items were added.
  std::vector<std::u16string> MeshNames() {
    std::vector<std::u16string> out;
    const auto& groups = model->GetMeshGroups();
    for (uint32_t i = 0; i < groups.GetLength(); ++i) out.push_back(groups.GetTagAt(i).GetString());
    return out;
  }

  // Default options unless a test changes them. A test that bakes several times sets m_flags again
  // before the bake that needs other flags.
  BakeOptions options;
};

// Two items without a name fall back on "mesh" and are told apart by a number. An item with
// several patches adds the patch name to its own, in front of the "@" part: "hand@skin" with patch
// "a" gives "hand.a@skin". The hidden patch and the one on slot 4 make no mesh, so six patches
// give four.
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

// The item's position and the root offset add up: a grid point (0, 1, 0) moves by (1, 0, 0) and
// then by (0, 0, 5) to (1, 1, 5).
TEST_F(BakeMeshesTest, VerticesArePlacedByTheItemAndTheRoot) {
  Grid(AddItem(composition, u"plate", S3DVector{1, 0, 0}), u"p");
  options.m_vOffset = S3DVector{0, 0, 5};
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  ASSERT_EQ(model->GetMeshCount(), 1u);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->countVertex, 4u);
  // Positions of a model lie in one shared array, so a vertex of this mesh is found by adding the
  // record's first position to its own number.
  std::vector<std::vector<float>> got;
  for (uint32_t v = 0; v < 4; ++v) {
    const S4DFloatVector* p = model->GetPosition(uint32_t(record->iFirstPosition) + v);
    got.push_back({p->x, p->y, p->z});
  }
  // Sorting leaves the order in which the bake writes the vertices out of the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<float>>{{1, 0, 5}, {1, 1, 5}, {2, 0, 5}, {2, 1, 5}}));
  const S3DModelBuffer::MeshGroup* group = model->GetMeshGroupAs(u"plate");
  ASSERT_NE(group, nullptr);
  // The centre is the middle of the placed vertices, not of the patch: x runs from 1 to 2, y from
  // 0 to 1, and z is 5 throughout.
  EXPECT_EQ(group->centre[0], 1.5);
  EXPECT_EQ(group->centre[1], 0.5);
  EXPECT_EQ(group->centre[2], 5.0);
}

// The sleeve has no weight layers of its own, so the bone it hangs under takes every vertex with
// weight 1.
TEST_F(BakeMeshesTest, AnUnskinnedItemIsBoundWhollyToItsEnclosingBone) {
  auto* arm = new S3DBoneSerializer;
  composition->AddItemChildOf(composition, arm, u"arm");
  arm->SetVector(0, S3DVector{0, 3, 0});
  arm->UpdateItemTransform();
  Grid(AddItem(arm, u"sleeve"), u"p");
  ASSERT_EQ(Bake(), kBakeDone);
  S3DModelBoneSpace* bone = model->GetBoneAs(u"arm");
  ASSERT_NE(bone, nullptr);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  // Bone weights are looked up by position in the whole model, not by vertex number within the
  // mesh, hence the added first position.
  for (uint32_t v = 0; v < record->countVertex; ++v)
    EXPECT_EQ(bone->GetWeight(uint32_t(record->iFirstPosition) + v), 1.0f) << v;
  uint32_t count = 0;
  const S3DBoneMeshBinding* bindings = bone->GetBindings(count);
  ASSERT_EQ(count, 1u);
  (void)bindings;

  // The same composition goes into a second, empty model: without bones the mesh must still be
  // there, and the enclosing bone must leave no trace.
  S3DModelBuffer bare;
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(BakeComposition(bare, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(bare.GetMeshCount(), 1u);
  EXPECT_EQ(bare.GetBoneCount(), 0u);
}

// The mirrored half is baked as a mesh of its own, so the enabled mirror gives two meshes and the
// disabled one leaves just the patch.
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

// "hand@skin" and "foot@skin" share the id "skin" after the "@", so they become one mesh that
// carries the id as its name.
TEST_F(BakeMeshesTest, MeshesSharingAnIdBecomeOneNamedByIt) {
  struct Case {
    bool taken;
    std::vector<std::u16string> names;
  };
  // In the second case a plain item is already called "skin". It keeps that name and its own mesh,
  // and the merged mesh moves on to "skin.1".
  const Case cases[] = {
      {false, {u"skin"}},
      {true, {u"skin", u"skin.1"}},
  };
  for (const Case& c : cases) {
    S3DModelBuffer baked;
    Composition* comp = new Composition(&composer, &info, nullptr, 0);
    auto add = [&](const char16_t* name) {
      Item* item = new Item;
      comp->AddItemChildOf(comp, item, name);
      AddGrid(item->GetEditorObject(), 2, 2)->SetName(MSystem::SString(u"p"));
    };
    add(u"hand@skin");
    add(u"foot@skin");
    if (c.taken) add(u"skin");
    options.m_flags = bakeMergeByMeshId | bakeWithoutBone;
    ASSERT_EQ(BakeComposition(baked, *comp, *comp, options), kBakeDone);
    std::vector<std::u16string> names;
    const auto& groups = baked.GetMeshGroups();
    for (uint32_t i = 0; i < groups.GetLength(); ++i) names.push_back(groups.GetTagAt(i).GetString());
    EXPECT_EQ(names, c.names) << c.taken;
    EXPECT_EQ(baked.GetMeshCount(), c.taken ? 2u : 1u);
    const S3DModelBuffer::MeshGroup* merged = baked.GetMeshGroupAs(c.taken ? u"skin.1" : u"skin");
    ASSERT_NE(merged, nullptr);
    // The group leads to its primitive record through iFirstMesh. Two grids of 4 points give 8
    // vertices, which shows that the geometry was joined and not just one of the two kept.
    EXPECT_EQ(baked.GetPrimitiveRecord(int32_t(merged->iFirstMesh))->countVertex, 8u);
    delete comp;
  }
}

// The same id rule applied to materials: "a@skin" and "b@skin" merge, while the material plainly
// named "skin" stays separate. Three materials therefore end as two, and the second name needs a
// counter.
TEST_F(BakeMeshesTest, MaterialsSharingAnIdBecomeOne) {
  S3DMaterial a, b, plain;
  Item* left = AddItem(composition, u"left");
  Item* right = AddItem(composition, u"right");
  Item* other = AddItem(composition, u"other");
  Grid(left, u"p");
  Grid(right, u"p");
  Grid(other, u"p");
  // A slot needs both halves: the string gives the name, and with it the id to merge by, and
  // SetMaterialAt gives the material itself.
  left->SetString(Item::propMaterial0, u"a@skin");
  left->SetMaterialAt(0, &a);
  right->SetString(Item::propMaterial0, u"b@skin");
  right->SetMaterialAt(0, &b);
  other->SetString(Item::propMaterial0, u"skin");
  other->SetMaterialAt(0, &plain);
  options.m_flags = bakeMergeByMaterialId | bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  S3DMaterialLibrary& library = model->GetMaterialLibrary();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < library.GetMaterialCount(); ++i) names.push_back(library.GetMaterialIdentityAt(i));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"skin", u"skin.1"}));
  // Both meshes of the merged pair now use the one material.
  EXPECT_EQ(model->GetPrimitiveRecord(0)->pMaterial, model->GetPrimitiveRecord(1)->pMaterial);
  // The materials are locals that end with this test body, so the model has to go before they do.
  // Clearing the pointer keeps the fixture from reaching a deleted model.
  delete model;  // before the sources
  model = nullptr;
}

// Merging goes by item and slot: patches a and b lie on slot 0 and are joined, while c on slot 1
// stays apart and keeps its patch name.
TEST_F(BakeMeshesTest, MeshesOfOneItemAndSlotAreMergedAndTakeTheirTitle) {
  Item* body = AddItem(composition, u"body");
  Grid(body, u"a");
  Grid(body, u"b");
  Grid(body, u"c", 1);
  options.m_flags = bakeMergeMesh | bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  // body.a and body.b are one mesh; the title "body" is taken by none.
  EXPECT_EQ(MeshNames(), (std::vector<std::u16string>{u"body", u"body.c"}));
  EXPECT_EQ(model->GetMeshCount(), 2u);
}

// The textures are set with no name, so the bake makes names from the material's name and a
// counter of three digits: "wood.000" for the first and "wood.001" for the second.
TEST_F(BakeMeshesTest, UnnamedTexturesAreNamedAfterTheirMaterial) {
  MGLImage* images[2] = {new MGLImage, new MGLImage};
  for (MGLImage* image : images) ASSERT_EQ(image->CreateImage(2, 2, 0x4000001, 32, 0), 0);
  S3DMaterial wood;
  wood.SetTexture(images[0], 0, 0, 1.0f, 0.0f, nullptr);
  wood.SetTexture(images[1], 1, 0, 1.0f, 0.0f, nullptr);
  Item* item = AddItem(composition, u"board");
  Grid(item, u"p");
  item->SetString(Item::propMaterial0, u"wood");
  item->SetMaterialAt(0, &wood);
  ASSERT_EQ(Bake(), kBakeDone);
  S3DTextureLibrary& textures = model->GetTextureLibrary();
  ASSERT_EQ(textures.GetTextureCount(), 2);
  // The library must hold the very images of the source material. The material is different: the
  // model gets a copy, checked below by its address.
  EXPECT_EQ(textures.GetTextureAs(u"wood.000", true), images[0]);
  EXPECT_EQ(textures.GetTextureAs(u"wood.001", true), images[1]);
  S3DMaterial* copied = model->GetMaterialLibrary().GetMaterialAs(u"wood", true);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, &wood);
  // The copy has to refer to its texture by the new library name, otherwise the name and the image
  // would not be linked in the model.
  EXPECT_EQ(std::u16string(copied->GetTextureIdentity(1).GetString()), u"wood.001");
  // Order matters here. The model points at the images and goes first, then the textures are taken
  // out of wood, which outlives the images, and the images are deleted last.
  delete model;
  model = nullptr;
  wood.SetTexture(nullptr, 0, 0, 1.0f, 0.0f, nullptr);
  wood.SetTexture(nullptr, 1, 0, 1.0f, 0.0f, nullptr);
  for (MGLImage* image : images) delete image;
}

// A slot that names a material without having one ends a strict bake with kBakeMissing. Without
// the flag the same item is baked with the default material. The second bake uses its own model,
// so nothing of the first can affect the counts.
TEST_F(BakeMeshesTest, StrictModeEndsOnAMissingMaterial) {
  Item* item = AddItem(composition, u"board");
  Grid(item, u"p");
  item->SetString(Item::propMaterial0, u"missing");  // a name, no material
  options.m_flags = bakeStrict;
  EXPECT_EQ(Bake(), kBakeMissing);
  S3DModelBuffer lenient;
  options.m_flags = 0;
  ASSERT_EQ(BakeComposition(lenient, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(lenient.GetMeshCount(), 1u);
  EXPECT_NE(lenient.GetMaterialLibrary().GetMaterialAs(u"@default_material", true), nullptr);
}

// The skin hangs under a plain space and takes its bones from weight layers named after them,
// unlike the sleeve above, which is bound by where it hangs.
TEST_F(BakeMeshesTest, ASkinnedItemBindsEachBoneLayerWithItsWeights) {
  auto* arm = new S3DBoneSerializer;
  composition->AddItemChildOf(composition, arm, u"arm");
  auto* leg = new S3DBoneSerializer;
  composition->AddItemChildOf(composition, leg, u"leg");
  auto* holder = new S3DSceneComposer::SpaceSerializer;
  composition->AddItemChildOf(composition, holder, u"holder");
  Item* skin = AddItem(holder, u"skin");
  Patch* p = Grid(skin, u"p");
  S3DMeshEditor& e = skin->GetEditorObject();
  const char16_t* layers[] = {u"arm", u"leg", u"paint"};
  for (uint32_t i = 0; i < 3; ++i) {
    e.InsertWeightLayer(i, layers[i]);
    // Just the first two layers are marked as bone layers. "paint" is an ordinary weight layer and
    // must not disturb the binding.
    if (i < 2) e.GetWeightLayerInfo(i)->m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
  }
  // The arm's weights rise from 0 at point 0 to 0.25 at point 3 and the leg takes the rest, 1 down
  // to 0.75, so each point sums to 1.
  for (uint32_t v = 0; v < 4; ++v) {
    p->SetWeight(v, 0, 0.25f * float(v) / 3.0f);
    p->SetWeight(v, 1, 1.0f - 0.25f * float(v) / 3.0f);
  }
  skin->SetBoolean(Item::propEnableBone, true);
  ASSERT_EQ(Bake(), kBakeDone);
  // A skinned item makes no bone of its space.
  EXPECT_EQ(model->GetBoneAs(u"holder"), nullptr);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  S3DModelBoneSpace* armBone = model->GetBoneAs(u"arm");
  S3DModelBoneSpace* legBone = model->GetBoneAs(u"leg");
  ASSERT_TRUE(armBone && legBone);
  // The checks do not rely on vertex order: the two weights must sum to 1 and the arm's must stay
  // within 0.25. Swapped layers would fail the second check, as the leg's weights start at 0.75.
  for (uint32_t v = 0; v < record->countVertex; ++v) {
    const uint32_t at = uint32_t(record->iFirstPosition) + v;
    const float a = armBone->GetWeight(at), l = legBone->GetWeight(at);
    EXPECT_NEAR(a + l, 1.0f, 1e-6) << v;
    EXPECT_LE(a, 0.25f + 1e-6) << v;
  }
  uint32_t count = 0;
  armBone->GetBindings(count);
  EXPECT_EQ(count, 1u);
}

// A morph target is recorded only if its points match the mesh: 2 x 2 gives 4 against 4, while 3 x
// 2 gives 6 against 4 and is dropped, with the mesh itself still baked.
TEST_F(BakeMeshesTest, MorphTargetsOfTheSameSizeAreRecordedUnderTheirName) {
  struct Case {
    uint32_t columns;  // of the target's patch
    bool recorded;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    S3DModelBuffer baked;
    Composition* comp = new Composition(&composer, &info, nullptr, 0);
    Item* item = new Item;
    comp->AddItemChildOf(comp, item, u"face");
    AddGrid(item->GetEditorObject(), 2, 2)->SetName(MSystem::SString(u"p"));
    auto* morph = new S3DMorphMeshController;
    ASSERT_GE(item->AddController(morph), 0);
    item->ProcessPendingControllers();
    // The controller's name becomes the name of the morph target in the model, by which it is
    // looked up below.
    morph->SetName(u"smile");
    Patch* t = AddGrid(morph->GetTarget(), c.columns, 2, 0.0f);
    // Point 0 is lifted from z = 0 to z = 2 and the model stores differences from the base mesh,
    // so one vertex must show a delta of 2 in z.
    const float up[3] = {0, 0, 2};
    t->SetPosition(0, up);
    options.m_flags = bakeWithoutBone;
    ASSERT_EQ(BakeComposition(baked, *comp, *comp, options), kBakeDone);
    ASSERT_EQ(baked.GetMeshCount(), 1u);
    const S3DModelBuffer::PrimitiveRecord* record = baked.GetPrimitiveRecord(0);
    S3DModelBuffer::MorphTarget* target = baked.GetMorphTargetAs(u"smile");
    EXPECT_EQ(target != nullptr, c.recorded) << c.columns;
    EXPECT_EQ(record->morphTargetNames.GetLength(), c.recorded ? 1u : 0u);
    if (target) {
      ASSERT_EQ(target->countVertex, 4u);
      bool raised = false;
      // It is enough that some vertex is raised, since the bake may place point 0 at another
      // vertex number.
      for (uint32_t v = 0; v < 4; ++v) raised = raised || target->positionDeltas[v].z == 2.0f;
      EXPECT_TRUE(raised);
    }
    delete comp;
  }
}

// Here the geometry comes as mesh data per slot, not as patches, so the meshes are told apart by
// slot number: "box.0" and "box.1".
TEST_F(BakeMeshesTest, AMeshBufferItemBakesEachFilledSlotAsOneMesh) {
  auto* box = new S3DMeshBufferItemSerializer;
  composition->AddItemChildOf(composition, box, u"box");
  box->SetVector(0, S3DVector{0, 0, 3});
  box->UpdateItemTransform();
  box->SetMaterialCount(2);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    S3DMeshData data;
    for (uint32_t k = 0; k < 2; ++k) {
      auto* m = new S3DMeshData::Mesh;
      m->m_primitiveType = 4;
      m->m_primitiveCount = 1;
      m->m_vertexCount = m->m_indexCount = 3;
      // Spreads the triangles along x: slot 0 starts them at 0 and 2, slot 1 at 10 and 12. Each is
      // 1 wide, so slot 1 reaches from 10 to 13.
      const float dx = float(10 * slot + 2 * k);
      const S4DFloatVector p[3] = {{dx, 0, 0, 0}, {dx + 1, 0, 0, 0}, {dx, 1, 0, 0}};
      for (uint32_t i = 0; i < 3; ++i) {
        m->m_positions.Add(p[i]);
        m->m_indices.Add(i);
      }
      data.AppendMesh(m);
    }
    // The item takes its mesh data as text, with a separate property for each slot.
    box->SetString(slot == 0 ? S3DMeshBufferItemSerializer::propMeshData : S3DMeshBufferItemSerializer::propMeshData1,
                   data.GetText());
  }
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  EXPECT_EQ(MeshNames(), (std::vector<std::u16string>{u"box.0", u"box.1"}));
  ASSERT_EQ(model->GetMeshCount(), 2u);
  const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
  EXPECT_EQ(record->countVertex, 6u);  // the slot's two meshes merged
  EXPECT_EQ(model->GetPosition(uint32_t(record->iFirstPosition))->z, 3.0f);
  EXPECT_EQ(model->GetMeshGroupAs(u"box.1")->centre[0], 11.5);  // x from 10 to 13
}

// The target is baked at the places of the crowd's instances, with the crowd's own position added
// to each.
TEST_F(BakeMeshesTest, AMultiInstanceItemBakesItsTargetOncePerInstance) {
  Item* body = AddItem(composition, u"body");
  Grid(body, u"p");
  body->SetBoolean(6, false);  // hidden itself: baked only through the crowd
  auto* crowd = new S3DMultiInstanceSerializer;
  composition->AddItemChildOf(composition, crowd, u"crowd");
  crowd->SetVector(0, S3DVector{0, 0, 1});
  crowd->UpdateItemTransform();
  crowd->SetTarget(body, u"body");
  // The instances the crowd starts with are removed first, so that the two inserted below are the
  // only ones and the mesh count is exact.
  S3DItemInstancingSerializer& instances = *crowd->GetInstancingSerializer();
  while (instances.GetInstanceCount()) instances.RemoveInstance(0, crowd);
  S4DFloatMatrix at;
  instances.InsertInstance(0, at, S3DColor{0xFFFFFFFFu, 0}, crowd);
  // Column 3 of row 0 is the move along x, so the second instance stands 10 further along.
  at.m[0][3] = 10.0f;
  instances.InsertInstance(1, at, S3DColor{0xFFFFFFFFu, 0}, crowd);
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(Bake(), kBakeDone);
  EXPECT_EQ(MeshNames(), (std::vector<std::u16string>{u"body", u"body.p.2"}));
  ASSERT_EQ(model->GetMeshCount(), 2u);
  // z = 1 comes from the crowd's position, since the body itself lies at 0. The second copy's
  // centre in x is the grid's middle 0.5 plus the instance's 10.
  EXPECT_EQ(model->GetMeshGroupAs(u"body")->centre[2], 1.0);
  EXPECT_EQ(model->GetMeshGroupAs(u"body.p.2")->centre[0], 10.5);
}

}  // namespace
}  // namespace MirelGL
