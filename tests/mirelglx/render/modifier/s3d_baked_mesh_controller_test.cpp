// The baked mesh modifier: its records, the copy it puts in place of the
// working mesh, the item's chain starting at the last enabled one, and
// edits through its interface reaching "mesh_editor".
#include "common/mirelglx/render/modifier/s3d_baked_mesh_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_baked_mesh_controller_test {

using namespace modifier_test;

// Each test must leave as many used heap blocks as it found. Objects local to the test body are
// gone by the time TearDown counts, so a leaked patch, controller or working mesh fails the test
// that made it.
class BakedMeshControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_before = UsedBlocks(); }
  void TearDown() override { EXPECT_EQ(UsedBlocks(), m_before); }
  uint64_t m_before = 0;
};

TEST_F(BakedMeshControllerTest, RecordsAndTheInterfacePart) {
  auto* baked = new S3DBakedMeshController;
  S3DSceneComposer::Controller* root = baked;
  EXPECT_STREQ(root->GetClassName(), "MirelGL::S3DBakedMeshController");
  EXPECT_TRUE(root->IsKindOf(&S3DMeshModifierController::m_RuntimeClass));
  EXPECT_TRUE(root->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
  EXPECT_TRUE(root->IsKindOf(&S3DMeshEditorInterface::m_RuntimeClass));
  EXPECT_FALSE(root->IsKindOf(&S3DMeshEditorBridge::m_RuntimeClass));
  // The controller reaches ZSLObject by more than one base, so the cast through the interface
  // picks which one. DynamicCast has to return that same part, not merely the address of the
  // controller.
  ZSLObject* part = static_cast<S3DMeshEditorInterface*>(baked);
  EXPECT_EQ(root->DynamicCast(&S3DMeshEditorInterface::m_RuntimeClass), part);
  EXPECT_EQ(root->DynamicCast(&S3DMeshModifierController::m_RuntimeClass), static_cast<ZSLObject*>(root));
  // The way back: from the interface part alone the modifier is found again.
  EXPECT_EQ(S3DMeshModifierOf(part), static_cast<S3DMeshModifierController*>(baked));
  EXPECT_EQ(static_cast<S3DMeshEditorInterface*>(baked)->GetEditor(), &baked->GetBaked());
  EXPECT_EQ(std::u16string(root->GetPropertyKey(0)), u"mesh_editor");
  EXPECT_EQ(root->GetPropertyType(0), 12);
  delete root;
}

TEST_F(BakedMeshControllerTest, TheWorkingMeshBecomesTheBakedOne) {
  S3DBakedMeshController baked;
  Editor work, source;
  // The working mesh starts with a layer and a patch, so the zero counts below show that an empty
  // baked mesh clears both.
  work.InsertWeightLayer(0, u"w");
  AddFlatGrid(work, u"w", 3, 3);
  AddFlatGrid(source, u"s", 2, 2);
  // Empty: no patches, no layers.
  EXPECT_EQ(baked.ApplyToMesh(&work, &source), &work);
  EXPECT_EQ(work.GetPatchCount(), 0u);
  EXPECT_EQ(work.GetWeightLayerCount(), 0u);
  // Emptying counts as a change too: both marks must be set although nothing was added.
  EXPECT_TRUE(work.IsModified() && work.IsDataDirty());
  Editor& mesh = baked.GetBaked();
  mesh.InsertWeightLayer(0, u"b");
  Editor::WeightLayerInfo info;
  info.m_flags = 1;
  mesh.SetWeightLayerInfo(0, info);
  Patch* a = AddFlatGrid(mesh, u"a", 2, 2, 5.0f);
  Patch* b = AddFlatGrid(mesh, u"b", 2, 2, 6.0f);
  const PatchPoint pair[2] = {PatchPoint(a, 1), PatchPoint(b, 0)};
  mesh.GetSeams().AddSeam(0, pair, 2);
  baked.ApplyToMesh(&work, &source);
  ASSERT_EQ(work.GetPatchCount(), 2u);
  // The patches are copies, so the working mesh can be changed or destroyed without touching the
  // baked one.
  EXPECT_NE(work.GetPatchAt(0), a);
  EXPECT_EQ(Name(work.GetPatchAt(1)), u"b");
  EXPECT_EQ(std::u16string(work.GetWeightLayerName(0)), u"b");
  EXPECT_EQ(work.GetWeightLayerInfo(0)->m_flags, 1u);
  ASSERT_EQ(work.GetSeams().GetLength(), 1u);
  // A seam names its patches by pointer, so the copied seam must point at the copied patches. An
  // entry still naming a patch of the baked mesh would also fail EditorInvariants, which looks
  // each one up in the editor.
  EXPECT_EQ(work.GetSeams().GetAt(0)->Entries()[0].pPatch, work.GetPatchAt(0));
  EXPECT_TRUE(EditorInvariants(work));
  EXPECT_EQ(mesh.GetPatchCount(), 2u);
}

TEST_F(BakedMeshControllerTest, TwoBakedModifiersShowOnlyTheLaterFollowedByWhatComesAfter) {
  auto* item = new S3DMeshEditorSerializer;
  AddFlatGrid(item->GetEditorObject(), u"own", 2, 2);
  auto* first = new S3DBakedMeshController;
  auto* mirror = new S3DMirrorMeshController;
  auto* later = new S3DBakedMeshController;
  auto* array = new S3DArrayMeshController;
  AddFlatGrid(first->GetBaked(), u"first", 2, 2, 1.0f);
  AddFlatGrid(later->GetBaked(), u"later", 2, 2, 2.0f);
  // A count of 1 with the original kept doubles the patches that reach the array.
  array->SetInteger(3, 1);
  for (S3DSceneComposer::Controller* c : std::initializer_list<S3DSceneComposer::Controller*>{first, mirror, later, array})
    item->AddController(c);
  item->ProcessPendingControllers();
  // With the later one enabled, the first and the mirror leave no trace: one patch, doubled by the
  // array, gives 2. With it disabled, the first gives 1 patch, the mirror makes it 2 and the array
  // 4.
  for (bool laterEnabled : {true, false}) {
    later->SetControllerEnabled(laterEnabled);
    S3DMeshEditor* work = item->GetEditor();
    S3DMeshEditor* holder = nullptr;
    // The chain redirects work to the mesh it built and hands its ownership back in holder. The
    // names are therefore read before holder is deleted, and the item's own editor still shows
    // "own".
    EXPECT_TRUE(item->RunControllerChain(nullptr, work, holder));
    ASSERT_NE(holder, nullptr);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < work->GetPatchCount(); ++i) names.push_back(Name(work->GetPatchAt(i)));
    if (laterEnabled)
      EXPECT_EQ(names, (std::vector<std::u16string>{u"later", u"later.1"}));
    else  // the first baked one starts, then the mirror and the array
      EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"first_mirror", u"first.1", u"first_mirror.1"}));
    EXPECT_EQ(Name(item->GetEditor()->GetPatchAt(0)), u"own");
    delete holder;
  }
  // The item owns the four controllers added to it, so this one delete frees them as well.
  delete static_cast<S3DScene::Item*>(item);
}

TEST_F(BakedMeshControllerTest, EditsThroughTheInterfaceShowInTheSavedForm) {
  S3DBakedMeshController baked;
  AddFlatGrid(baked.GetBaked(), u"a", 2, 2);
  // Taken before the edit, so the comparison below shows that the saved form follows the mesh and
  // is not kept from an earlier read.
  const std::u16string before = baked.GetString(0);
  S3DMeshEditorInterface* part = &baked;
  Patch* p = part->CreatePatch();
  p->SetSize(3, 1);
  p->SetName(MSystem::SString(u"added"));
  part->AddPatch(p);
  const std::u16string after = baked.GetString(0);
  EXPECT_NE(after, before);
  S3DBakedMeshController copy;
  copy.SetString(0, after.c_str());
  ASSERT_EQ(copy.GetBaked().GetPatchCount(), 2u);
  EXPECT_EQ(Name(copy.GetBaked().GetPatchAt(1)), u"added");
  // The block form carries the same.
  const uint32_t size = baked.GetVectorX(nullptr, 0, 0);
  // The call with a null buffer only returned the bytes needed. The second call must fill exactly
  // that many.
  std::vector<unsigned char> block(size);
  ASSERT_EQ(baked.GetVectorX(block.data(), size, 0), size);
  S3DBakedMeshController third;
  // The setter takes the property index first, the getter last. It returns the bytes it consumed,
  // here the whole block.
  EXPECT_EQ(third.SetVectorX(0, block.data(), size), size);
  EXPECT_EQ(third.GetBaked().GetPatchCount(), 2u);
}

}  // namespace
}  // namespace MirelGL
