// The mesh-editor item: its defaults, class records and casts, the
// property rows and what marks the editor for rebuilding, the binary forms
// of the editor and the instances (sizes and refusals), the collision alpha
// threshold and the notice of an item that is not frozen.
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_test {

using namespace editor_item_test;
using Build = S3DMeshEditor::BuildOptions;

// Each test gets its own item, made after the base SetUp and gone before the base TearDown, so
// what the item allocates and frees lies between the two. Tests that make further items must
// delete them themselves.
class MeshEditorItemTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new Item;
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    HeapBalancedTest::TearDown();
  }
  // The own editor's change flag after an update cleared it.
  bool MarkedAfter(void (*change)(Item*)) {
    // Update builds with the current options and clears the change flag, so a flag found set
    // afterwards comes from the change alone. The change stays on the item: calls within one test
    // build on each other, and setting 5 twice in a row marks the first time and not the second.
    item->GetEditorObject().Update(item->Options());
    EXPECT_FALSE(item->GetEditor()->IsModified());
    change(item);
    return item->GetEditor()->IsModified();
  }
  Item* item = nullptr;
};

TEST_F(MeshEditorItemTest, AFreshItemHasTheDefaultsAndOneIdentityInstance) {
  EXPECT_STREQ(item->GetClassName(), "MirelGL::S3DMeshEditorSerializer");
  // Two keys and the row count tie the prop constants to the property table. A row added or moved
  // without its constant shows up here.
  EXPECT_EQ(std::u16string(item->GetPropertyKey(Item::propMeshEditor)), u"mesh_editor");
  EXPECT_EQ(std::u16string(item->GetPropertyKey(Item::propBakeInstanceToMesh)), u"bake_instance_to_mesh");
  EXPECT_EQ(item->GetPropertyCount(), 49u);
  EXPECT_EQ(std::u16string(item->GetString(Item::propPrimitiveType)), u"triangle");
  EXPECT_EQ(std::u16string(item->GetString(Item::propEdgeMethod)), u"all_smooth");
  EXPECT_EQ(std::u16string(item->GetString(Item::propDivMethod)), u"bezier");
  EXPECT_TRUE(item->GetBoolean(Item::propEdgeByAngle));
  EXPECT_DOUBLE_EQ(item->GetScalar(Item::propEdgeAngle), 30.0);
  const uint32_t ones[] = {Item::propDivHorz, Item::propDivVert, Item::propColliderClasses, Item::propColDivHorz,
                           Item::propColDivVert};
  for (uint32_t index : ones) EXPECT_EQ(item->GetInteger(index), 1) << index;
  // The default threshold equals the alpha of the default instance, 255, so an untouched item
  // still collides: the comparison admits equal values.
  EXPECT_EQ(item->GetInteger(Item::propCollisionAlpha), 255);
  const uint32_t offs[] = {Item::propDivAhead, Item::propEnableCollider, Item::propEnableColliderAll,
                           Item::propFreezeMesh, Item::propEnableBone, Item::propSortInstance};
  for (uint32_t index : offs) EXPECT_FALSE(item->GetBoolean(index)) << index;
  for (uint32_t part = 0; part < Item::kParts; ++part) {
    // Compared by address: the parts of a new item share one default material and do not hold
    // copies of it.
    EXPECT_EQ(item->GetMaterialAt(part), &g_defaultMaterials[0]) << part;
    // The mask picks out a single bit, so other control flags may change without failing this
    // line.
    EXPECT_EQ(item->GetPartBuffer(part).GetBufferControlFlags() & 2u, 2u) << part;
  }
  // The one instance is neutral: an identity matrix, a multiplier of all ones and an adder of
  // zero. Geometry therefore shows up unmoved and in its own colours before anyone adds an
  // instance.
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 1u);
  S4DFloatMatrix m;
  S3DColor color{};
  ASSERT_TRUE(item->GetInstancing().GetInstance(0, m, color));
  EXPECT_EQ(color.rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(color.rgbAdd, 0u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
  EXPECT_NE(item->GetString(Item::propInstancing), nullptr);
  EXPECT_EQ(item->GetItemFlags() & S3DScene::Item::itemUpdateFrame, S3DScene::Item::itemUpdateFrame);
  EXPECT_EQ(item->GetLayerMask() & 0xCu, 0xCu);
  EXPECT_EQ(std::u16string(item->GetGroupCaption(1)), u"メッシュ");
  // A group index without a caption answers null, not an empty text, so callers have to test the
  // pointer.
  EXPECT_EQ(item->GetGroupCaption(2), nullptr);
}

TEST_F(MeshEditorItemTest, EachInterfaceIsHandedOutByItsOwnPart) {
  // The item has several bases, and the address of a base part can differ from that of the whole
  // object. The way to ZSLObject is therefore spelled out, here through the scene item and further
  // down through the serializer.
  ZSLObject* root = static_cast<S3DScene::Item*>(item);
  // Each row pairs a runtime class with the address of the part that must answer for it. The
  // addresses are kept as untyped pointers so that the comparison adjusts nothing: a cast that
  // returns another part of the same item fails. The bridge answers for the mesh editor interface
  // as well as for itself.
  const struct {
    const ZSLRuntimeClass* rc;
    const void* part;
  } parts[] = {
      {&S3DMeshEditorBridge::m_RuntimeClass, static_cast<S3DMeshEditorBridge*>(item)},
      {&S3DMeshEditorInterface::m_RuntimeClass, static_cast<S3DMeshEditorBridge*>(item)},
      {&S3DParticleRenderTarget::m_RuntimeClass, static_cast<S3DParticleRenderTarget*>(item)},
      {&S3DInstancingItemInterface::m_RuntimeClass, static_cast<S3DInstancingItemInterface*>(item)},
      {&Item::m_RuntimeClass, static_cast<S3DScene::Item*>(item)},
      {&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass,
       static_cast<S3DSceneComposer::ItemCommonSerializer*>(item)},
  };
  for (const auto& p : parts) {
    EXPECT_TRUE(root->IsKindOf(p.rc)) << p.rc->m_pszClassName;
    EXPECT_EQ(static_cast<const void*>(root->DynamicCast(p.rc)), p.part) << p.rc->m_pszClassName;
  }
  // The item holds an editor but is not one, so asking it for the editor class gives null.
  EXPECT_EQ(root->DynamicCast(&S3DMeshEditor::m_RuntimeClass), nullptr);
  // FromObject finds the whole item from a pointer to one of its parts and passes null through.
  EXPECT_EQ(Item::FromObject(static_cast<S3DParticleRenderTarget*>(item)), item);
  EXPECT_EQ(Item::FromObject(nullptr), nullptr);
  // The end point of its own bridge, over the own editor.
  EXPECT_TRUE(item->IsBridgeEnabled());
  // Both accessors reach the same object, so tests can build through GetEditorObject and read
  // through GetEditor.
  EXPECT_EQ(item->GetEditor(), static_cast<S3DMeshEditor*>(&item->GetEditorObject()));
  EXPECT_EQ(item->GetOwnerObject(), static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(item)));
  EXPECT_EQ(item->GetMaterial(0), &g_defaultMaterials[0]);
  // An index past the materials gives null and does not fall back to the default material.
  EXPECT_EQ(item->GetMaterial(4), nullptr);
  EXPECT_EQ(item->UpdateMesh(), 0);  // no scene
  // Made by its keyword through the mesh rows.
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = GetMeshKeywordRows(&count);
  bool found = false;
  for (uint32_t i = 0; i < count; ++i)
    if (std::u16string(rows[i].registration.keyword) == u"mesh_editor") {
      found = rows[i].registration.runtimeClass == &Item::m_RuntimeClass;
      // The factory returns a new object that belongs to the caller. It is deleted through the
      // scene item base like the others; if the factory gave null, FromObject would give null too
      // and the delete would do nothing.
      ZSLObject* made = rows[i].registration.runtimeClass->m_pfnCreateObject();
      EXPECT_NE(Item::FromObject(made), nullptr);
      delete static_cast<S3DScene::Item*>(Item::FromObject(made));
    }
  EXPECT_TRUE(found);
}

// Subdivision factors: stored as min(v, 8), negative values kept for
// saving and used as 0; the same value marks nothing.
TEST_F(MeshEditorItemTest, SubdivisionFactorsAreHeldWhereUsedAndOnlyChangesMark) {
  // Stored and used values part ways below zero: 20 is stored and used as 8, while -1 is stored as
  // -1 and used as 0. The used value is unsigned, so a plain conversion of -1 would ask for
  // 4294967295 columns.
  const struct {
    int32_t value, stored;
    uint32_t used;
  } cases[] = {{20, 8, 8}, {8, 8, 8}, {3, 3, 3}, {0, 0, 0}, {-1, -1, 0}, {-2147483647 - 1, -2147483647 - 1, 0}};
  for (const auto& c : cases) {
    item->SetInteger(Item::propDivHorz, c.value);
    item->SetInteger(Item::propColDivVert, c.value);
    EXPECT_EQ(item->GetInteger(Item::propDivHorz), c.stored) << c.value;
    EXPECT_EQ(item->GetInteger(Item::propColDivVert), c.stored) << c.value;
    // The drawing factor is checked as the build receives it, in the options; the collider factor
    // goes through UseFactor, which applies the same lower bound.
    EXPECT_EQ(item->Options().m_divColumns, c.used) << c.value;
    EXPECT_EQ(Item::UseFactor(item->GetInteger(Item::propColDivVert)), c.used) << c.value;
  }
  item->SetInteger(Item::propDivVert, 4);
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetInteger(Item::propDivVert, 4); }));
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetInteger(Item::propDivVert, 5); }));
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetInteger(Item::propDivVert, 5); }));
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetInteger(Item::propColDivHorz, 2); }));
  // The alpha threshold is compared when instances are collected for collision, not built into the
  // mesh, so changing it from 255 to 7 needs no rebuild.
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetInteger(Item::propCollisionAlpha, 7); }));
}

TEST_F(MeshEditorItemTest, PrimitiveTypesAndMethodsByKeyword) {
  // An unknown keyword and null both fall back to triangle, unlike the methods below, which keep
  // their old value. Line and edge share primitive 2 and differ only in the unique-edges flag;
  // triangle sets neither flag.
  const struct {
    const char16_t* text;
    const char16_t* read;
    uint32_t flags;  // primitive flags of the options
    uint32_t primitive;
  } cases[] = {{u"point", u"point", Build::BUILD_PRIMITIVE_SET, 0},
               {u"line", u"line", Build::BUILD_PRIMITIVE_SET, 2},
               {u"edge", u"edge", Build::BUILD_PRIMITIVE_SET | Build::BUILD_UNIQUE_EDGES, 2},
               {u"triangle", u"triangle", 0, 4},
               {u"quad", u"triangle", 0, 4},
               {nullptr, u"triangle", 0, 4}};
  for (const auto& c : cases) {
    // Each case starts from edge with a cleared flag. The edge row thus sets the value the item
    // already has and must still mark: the primitive type marks on every set here, whereas factors
    // and methods mark on a change.
    item->SetString(Item::propPrimitiveType, u"edge");
    item->GetEditorObject().Update(item->Options());
    item->SetString(Item::propPrimitiveType, c.text);
    EXPECT_TRUE(item->GetEditor()->IsModified());
    EXPECT_EQ(std::u16string(item->GetString(Item::propPrimitiveType)), c.read);
    EXPECT_EQ(item->Options().m_flags & (Build::BUILD_PRIMITIVE_SET | Build::BUILD_UNIQUE_EDGES), c.flags);
    EXPECT_EQ(item->Options().m_primitive, c.primitive);
    EXPECT_TRUE(item->IsColliderDirty());
  }
  // An unknown method keeps the value and marks nothing; a new one marks.
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetString(Item::propEdgeMethod, u"all_round"); }));
  EXPECT_EQ(std::u16string(item->GetString(Item::propEdgeMethod)), u"all_smooth");
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetString(Item::propEdgeMethod, u"all_smooth"); }));
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetString(Item::propEdgeMethod, u"all_flat"); }));
  // The edge method is stored as a number inside the flag word, so it is read through its mask;
  // all_flat gives 3.
  EXPECT_EQ(item->Options().m_flags & Build::BUILD_EDGE_METHOD_MASK, 3u);
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetString(Item::propDivMethod, u"lerp"); }));
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetString(Item::propDivMethod, u"cubic"); }));
  EXPECT_EQ(std::u16string(item->GetString(Item::propDivMethod)), u"lerp");
  // The angle marks only while edges split by angle.
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetScalar(Item::propEdgeAngle, 45.0); }));
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetScalar(Item::propEdgeAngle, 45.0); }));
  EXPECT_TRUE(MarkedAfter([](Item* i) { i->SetBoolean(Item::propEdgeByAngle, false); }));
  EXPECT_FALSE(MarkedAfter([](Item* i) { i->SetScalar(Item::propEdgeAngle, 60.0); }));
  // The angle set while splitting by angle was off is still stored, although it marked nothing.
  EXPECT_FLOAT_EQ(float(item->GetScalar(Item::propEdgeAngle)), 60.0f);
  MSystem::SObjectArray<MSystem::SString> names;
  ASSERT_TRUE(item->GetChoiceList(Item::propPrimitiveType, names));
  ASSERT_EQ(names.GetLength(), 4u);
  // The choices have their own order: edge comes second here, though it is the third row of the
  // table above.
  EXPECT_EQ(std::u16string(names.GetAt(1)->GetString()), u"edge");
}

TEST_F(MeshEditorItemTest, TheEditorBlockAnswersItsHeaderItsWholeAndNothingElse) {
  AddGrid(item->GetEditorObject(), 3, 2);
  // A null buffer with size 0 asks for the size of the whole block. The same size with a real
  // buffer is refused further down.
  const uint32_t total = item->GetVectorX(nullptr, 0, Item::propMeshEditor);
  ASSERT_GT(total, 16u);
  uint32_t header[4] = {};
  EXPECT_EQ(item->GetVectorX(header, 16, Item::propMeshEditor), 16u);
  EXPECT_EQ(header[0], 0x210u);
  EXPECT_EQ(header[1], 0u);
  // The third word counts the bytes after the 16-byte header.
  EXPECT_EQ(header[2], total - 16);
  EXPECT_EQ(header[3], 0u);
  // The spare 8 bytes keep the request for total + 1 inside the buffer even if the item were to
  // write that much.
  std::vector<unsigned char> block(total + 8);
  for (uint32_t size : {0u, 15u, 17u, total - 1, total + 1})
    EXPECT_EQ(item->GetVectorX(block.data(), size, Item::propMeshEditor), 0u) << size;
  ASSERT_EQ(item->GetVectorX(block.data(), total, Item::propMeshEditor), total);
  // Into a new item, and a refused block leaves that one's editor alone.
  auto* other = new Item;
  EXPECT_EQ(other->SetVectorX(Item::propMeshEditor, block.data(), total), total);
  ASSERT_EQ(other->GetEditor()->GetPatchCount(), 1u);
  EXPECT_EQ(other->GetEditor()->GetPatchAt(0)->GetPointCount(), 6u);
  std::vector<unsigned char> bad(block.begin(), block.begin() + total);
  // Byte 0 is the low byte of the format word on a little-endian machine, so 0x210 becomes 0x211
  // while the rest of the block stays valid.
  bad[0] = 0x11;  // an unknown format
  EXPECT_EQ(other->SetVectorX(Item::propMeshEditor, bad.data(), total), 0u);
  // Twelve bytes are too few even for the header.
  EXPECT_EQ(other->SetVectorX(Item::propMeshEditor, block.data(), 12), 0u);
  EXPECT_EQ(other->SetVectorX(Item::propMeshEditor, nullptr, total), 0u);
  ASSERT_EQ(other->GetEditor()->GetPatchCount(), 1u);
  EXPECT_EQ(other->GetEditor()->GetPatchAt(0)->GetPointCount(), 6u);
  // The text form carries the same editor.
  const std::u16string text = item->GetString(Item::propMeshEditor);
  auto* third = new Item;
  third->SetString(Item::propMeshEditor, text.c_str());
  EXPECT_EQ(third->GetEditor()->GetPatchCount(), 1u);
  delete static_cast<S3DScene::Item*>(other);
  delete static_cast<S3DScene::Item*>(third);
}

TEST_F(MeshEditorItemTest, InstanceBlocksNeedTheirFormat) {
  const uint32_t total = item->GetVectorX(nullptr, 0, Item::propInstancing);
  // One instance takes 92 bytes: 16 of header, 4 of count and a record of 72. The size word in the
  // header leaves out the header itself and so reads 76.
  ASSERT_EQ(total, 72u + 20u);
  std::vector<unsigned char> block(total);
  ASSERT_EQ(item->GetVectorX(block.data(), total, Item::propInstancing), total);
  uint32_t header[4];
  std::memcpy(header, block.data(), 16);
  EXPECT_EQ(header[0], 0x100u);
  EXPECT_EQ(header[2], 72u + 4u);
  // Two instances, then the same bytes under format 0x101.
  std::vector<unsigned char> two(16 + 4 + 2 * 72);
  std::memcpy(two.data(), block.data(), total);
  std::memcpy(two.data() + total, block.data() + 20, 72);
  const uint32_t words[2] = {2u * 72u + 4u, 2u};
  std::memcpy(two.data() + 8, &words[0], 4);
  std::memcpy(two.data() + 16, &words[1], 4);
  std::vector<unsigned char> wrong = two;
  const uint32_t format = 0x101;
  std::memcpy(wrong.data(), &format, 4);
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, wrong.data(), uint32_t(wrong.size())), 0u);
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 1u);
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, two.data(), uint32_t(two.size()) - 1), 0u);
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 1u);
  // A count the records do not bear out, and a header alone.
  std::vector<unsigned char> lying = two;
  const uint32_t three = 3;
  std::memcpy(lying.data() + 16, &three, 4);
  // Three records would need 220 bytes after the header, but the size word and the buffer give
  // 148.
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, lying.data(), uint32_t(lying.size())), 0u);
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, two.data(), 16), 0u);
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, nullptr, uint32_t(two.size())), 0u);
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 1u);
  // The unaltered block is accepted at last, which shows that the refusals above came from the one
  // thing changed in each. Its instances replace the old one; appending would give three.
  EXPECT_EQ(item->SetVectorX(Item::propInstancing, two.data(), uint32_t(two.size())), uint32_t(two.size()));
  EXPECT_EQ(item->GetInstancing().GetInstanceCount(), 2u);
}

// The own instance's alpha against the threshold, compared as signed
// integers; generated instances follow the own ones' indices.
TEST_F(MeshEditorItemTest, CollisionAdmitsInstancesByTheSignedAlphaTest) {
  // A collider patch in part 0, a plain one in part 1: "enable_collider"
  // takes the first, "enable_collider_all" both.
  AddGrid(item->GetEditorObject(), 2, 2, 0.0f, 0, Patch::PATCH_COLLIDER);
  AddGrid(item->GetEditorObject(), 2, 2, 5.0f, 1);
  item->SetBoolean(Item::propEnableColliderAll, true);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  // The frame update has built the collision meshes and cleared the dirty flag, so the flag seen
  // after the switches below comes from them.
  ASSERT_FALSE(item->IsColliderDirty());
  EXPECT_NE(item->GetPartCollisionContent(1), 0u);
  item->SetBoolean(Item::propEnableColliderAll, false);
  item->SetBoolean(Item::propEnableCollider, true);
  EXPECT_TRUE(item->IsColliderDirty());
  // Built directly, without a frame. Part 1 had content from the earlier build and must lose it,
  // as its patch is not marked as a collider.
  item->BuildCollision(item->GetEditorObject());
  ASSERT_NE(item->GetPartCollisionContent(0), 0u);
  EXPECT_EQ(item->GetPartCollisionContent(1), 0u);
  // Instance 0 has alpha 255 (the default), 1 has 200; generated 100.
  S4DFloatMatrix m;
  m.SetIdentity();
  // The top byte of the multiplier is the alpha: 0xC8 is 200 here, and 0x64 in the generated
  // colour is 100.
  item->GetInstancing().InsertInstance(1, m, S3DColor{0xC8FFFFFFu, 0}, item);
  const S3DColor generated{0x64FFFFFFu, 0};
  item->AddInstances(&m, &generated, 1, nullptr);
  // An instance is admitted when its alpha is at least the threshold: 200 lets in alpha 255 and
  // 200, 201 only 255, and 256 none. At -5 all three pass; compared as unsigned, -5 would become
  // 4294967291 and shut them all out.
  const struct {
    int32_t threshold;
    std::vector<int32_t> users;
  } cases[] = {{255, {0}}, {256, {}}, {201, {0}}, {200, {0, 1}}, {101, {0, 1}}, {100, {0, 1, 2}},
               {0, {0, 1, 2}}, {-5, {0, 1, 2}}, {-2147483647 - 1, {0, 1, 2}}, {1000, {}}};
  for (const auto& c : cases) {
    item->SetInteger(Item::propCollisionAlpha, c.threshold);
    S3DCollision scene;
    item->OnItemRenderCollision(nullptr, &scene);
    std::vector<int32_t> users;
    // The user value of an entry is the instance index. The generated instance comes after the two
    // own ones and reports 2.
    for (uint32_t i = 0; i < scene.GetEntryCount(); ++i) users.push_back(scene.GetColliderEntry(i)->nUserValue);
    EXPECT_EQ(users, c.users) << c.threshold;
  }
  // The part's mesh carries the layer bits below 22 and the classes above.
  item->SetInteger(Item::propColliderClasses, 0x7FF);
  item->BuildCollision(item->GetEditorObject());
  const uint64_t mask = item->GetPartCollision(0).GetClassMask();
  EXPECT_EQ(mask >> 22, 0x7FFu);
  // The expected low part is the layer mask joined with the bit of the draw layer. The & 31 keeps
  // the shift within 32 bits, and the final mask cuts off what would run into the class bits from
  // 22 up.
  EXPECT_EQ(mask & ((1u << 22) - 1), (item->GetLayerMask() | (1u << (item->GetDrawLayer() & 31))) & ((1u << 22) - 1));
  // Both switches off: nothing is added.
  item->SetBoolean(Item::propEnableCollider, false);
  S3DCollision scene;
  item->OnItemRenderCollision(nullptr, &scene);
  EXPECT_EQ(scene.GetEntryCount(), 0u);
}

// These tests make their items inside a composition or on their own, so the fixture holds none.
class MeshEditorItemNoticeTest : public HeapBalancedTest {};

TEST_F(MeshEditorItemNoticeTest, InitializeItemWritesOneLineUnlessQuietOrFrozen) {
  const struct {
    bool quiet, frozen;
    size_t lines;
  } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
  for (const auto& c : cases) {
    // A new composition and composer for each case, so the line count starts from nothing.
    ItemInComposition held(u"body");
    held.composition->SetQuietInit(c.quiet);
    held.item->SetBoolean(Item::propFreezeMesh, c.frozen);
    // Neither another notice name nor a null name may write a line. Both are sent before the real
    // initialization, so a stray line would raise the count checked below.
    held.item->OnExtendNotify(u"StartItem", nullptr, 0, nullptr);
    held.item->OnExtendNotify(nullptr, nullptr, 0, nullptr);
    held.composition->InitializeItems(nullptr);
    // Stops the test on a wrong count, so that lines[0] is read only when a line is there.
    ASSERT_EQ(held.composer.lines.size(), c.lines) << c.quiet << c.frozen;
    if (c.lines) {
      EXPECT_EQ(held.composer.lines[0], u"'body' はメッシュ固定化されていません。\n");
    }
  }
  // Without a composition nothing is written (and nothing breaks).
  auto* loose = new Item;
  loose->OnExtendNotify(u"InitializeItem", nullptr, 0, nullptr);
  delete static_cast<S3DScene::Item*>(loose);
}

}  // namespace
}  // namespace MirelGL
