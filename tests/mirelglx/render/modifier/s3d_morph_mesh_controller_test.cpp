// The morph modifier: its records, the target's property forms, the blend
// with the mask, the mask raised by vertex updates (and stale selections
// dropped), linked moves followed by the target.
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_morph_mesh_controller_test {

using namespace modifier_test;

// Fixture for the morph tests that doubles as a leak check: the block count is taken before the
// body and compared after it. A test's locals are destroyed before TearDown runs, so stack editors
// and modifiers need no care, while anything made with new must be deleted, directly or by its
// owner, before the body ends. The tests drive the modifier through its properties, through
// ApplyToMesh on a work and a source editor, and through vertex notices that change the mask or
// the points of its target.
class MorphMeshControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_before = UsedBlocks(); }
  void TearDown() override { EXPECT_EQ(UsedBlocks(), m_before); }
  uint64_t m_before = 0;
};

TEST_F(MorphMeshControllerTest, RecordsAndCasts) {
  auto* morph = new S3DMorphMeshController;
  S3DSceneComposer::Controller* root = morph;
  EXPECT_STREQ(root->GetClassName(), "MirelGL::S3DMorphMeshController");
  // These classes lie on the controller side of the object, so a cast to any of them must give the
  // address of root's own ZSLObject.
  const ZSLRuntimeClass* own[] = {&S3DMorphMeshController::m_RuntimeClass,
                                  &S3DMeshModifierController::m_RuntimeClass,
                                  &S3DSceneComposer::Controller::m_RuntimeClass,
                                  &S3DSceneComposer::ParameterProperty::m_RuntimeClass,
                                  &S3DSceneComposer::Parameter::m_RuntimeClass,
                                  &MSystem::SObject::m_RuntimeClass,
                                  &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : own) {
    EXPECT_TRUE(root->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(root->DynamicCast(rc), static_cast<ZSLObject*>(root)) << rc->m_pszClassName;
  }
  // The bridge is another base of the modifier. Casts to its classes must give the pointer reached
  // through the bridge, even when they start from root.
  ZSLObject* bridgePart = static_cast<S3DMeshEditorBridge*>(morph);
  for (const ZSLRuntimeClass* rc : {&S3DMeshEditorBridge::m_RuntimeClass, &S3DMeshEditorInterface::m_RuntimeClass}) {
    EXPECT_TRUE(root->IsKindOf(rc));
    EXPECT_EQ(root->DynamicCast(rc), bridgePart);
    EXPECT_EQ(bridgePart->DynamicCast(rc), bridgePart);
  }
  EXPECT_EQ(S3DMeshModifierOf(bridgePart), static_cast<S3DMeshModifierController*>(morph));
  EXPECT_EQ(S3DMorphMeshController::FromObject(bridgePart), morph);
  // The modifier holds an editor as its target but is not one itself, so this cast must fail.
  EXPECT_EQ(root->DynamicCast(&S3DMeshEditor::m_RuntimeClass), nullptr);
  EXPECT_EQ(morph->GetTarget().GetEditor(), &morph->GetTarget());
  EXPECT_EQ(static_cast<S3DMeshEditorBridge*>(morph)->GetEditor(), &morph->GetTarget());
  EXPECT_TRUE(morph->IsBridgeEnabled());
  // Property 2 is the switch behind IsBridgeEnabled, and it starts on.
  morph->SetBoolean(2, false);
  EXPECT_FALSE(morph->IsBridgeEnabled());
  EXPECT_EQ(std::u16string(morph->GetGroupCaption(0)), u"モーフィング");
  EXPECT_EQ(morph->GetScalar(1), 0.0);
  // Without an owner: identity, no material, nothing rebuilt.
  S3DMatrix m(2, 2, 2);
  // Starts away from zero so that the 0.0 read below shows the call wrote it.
  S3DVector p{1, 1, 1};
  morph->GetGlobalTransform(m, p);
  EXPECT_EQ(m.m[0][0], 1.0);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(morph->GetMaterial(0), nullptr);
  EXPECT_EQ(morph->UpdateMesh(), 0);
  EXPECT_EQ(morph->GetOwnerObject(), nullptr);
  delete root;
}

TEST_F(MorphMeshControllerTest, TheTargetsTextAndBlockForms) {
  S3DMorphMeshController a, b;
  AddFlatGrid(a.GetTarget(), u"t", 2, 2, 7.0f);
  a.GetTarget().SetModified();
  // The header alone, the size, the whole block; other sizes nothing.
  const uint32_t whole = a.GetVectorX(nullptr, 0, 0);
  ASSERT_GT(whole, 16u);
  uint32_t header[4] = {};
  EXPECT_EQ(a.GetVectorX(header, 16, 0), 16u);
  EXPECT_EQ(header[0], 528u);
  // The third word counts the bytes that follow the 16-byte header.
  EXPECT_EQ(header[2], whole - 16);
  std::vector<unsigned char> block(whole);
  // One byte short of the whole block gives 0 rather than a cut-off block.
  EXPECT_EQ(a.GetVectorX(block.data(), whole - 1, 0), 0u);
  EXPECT_EQ(a.GetVectorX(block.data(), whole, 0), whole);
  EXPECT_EQ(b.SetVectorX(0, block.data(), whole), whole);
  ASSERT_EQ(b.GetTarget().GetPatchCount(), 1u);
  // Point 3 is the second column of the second line, one unit right of the grid's x = 7.
  EXPECT_EQ(b.GetTarget().GetPatchAt(0)->GetPosition(3)[0], 8.0f);
  // A refused block takes nothing and keeps the target.
  std::vector<unsigned char> bad(block);
  // On a little-endian machine this turns the first word from 528 (0x210) into 529 (0x211), which
  // is enough for a refusal.
  bad[0] = 0x11;
  EXPECT_EQ(b.SetVectorX(0, bad.data(), whole), 0u);
  EXPECT_EQ(b.GetTarget().GetPatchCount(), 1u);
  // Text: an edit of the target shows in the next read.
  const std::u16string text = a.GetString(0);
  S3DMorphMeshController c;
  c.SetString(0, text.c_str());
  ASSERT_EQ(c.GetTarget().GetPatchCount(), 1u);
  const float moved[3] = {1, 2, 3};
  c.GetTarget().GetPatchAt(0)->SetPosition(0, moved);
  // The point was written straight into the patch, so the editor is told of the change before its
  // text is read again.
  c.GetTarget().SetModified();
  S3DMorphMeshController d;
  d.SetString(0, c.GetString(0));
  EXPECT_EQ(Vec(d.GetTarget().GetPatchAt(0)->GetPosition(0)), (std::vector<float>{1, 2, 3}));
}

// Work and source: a 2 x 2 grid at x = c; the target the same grid moved
// by (10, 0, 0) with uv + 1, and (when masked) layer 0 weights {0, 0.5, 1, 1}.
struct Scene {
  Editor work, source;
  S3DMorphMeshController morph;
  explicit Scene(bool masked) {
    AddFlatGrid(work, u"p", 2, 2);
    AddFlatGrid(source, u"p", 2, 2);
    Editor& target = morph.GetTarget();
    if (masked) target.InsertWeightLayer(0, u"mask");
    Patch* t = AddFlatGrid(target, u"p", 2, 2, 10.0f);
    const float weights[4] = {0.0f, 0.5f, 1.0f, 1.0f};
    for (uint32_t p = 0; p < 4; ++p) {
      const float uv[2] = {t->GetUV(p)[0] + 1.0f, t->GetUV(p)[1] + 1.0f};
      t->SetUV(p, uv);
      if (masked) t->SetWeight(p, 0, weights[p]);
    }
    // Leaves work unmodified, so a later IsModified tells whether ApplyToMesh wrote to it.
    work.Update(Editor::BuildOptions{});
  }
};

TEST_F(MorphMeshControllerTest, TheBlendWithAndWithoutTheMask) {
  // The share is the blend times the mask weight, or the blend alone without a mask. Negative
  // blends are not held at 0: -1 at weight 0.5 gives -0.5, which moves the point 5 units away from
  // the target.
  const struct {
    bool masked;
    double blend;
    float f[4];  // the share of the target's move each point takes
  } rows[] = {
      {false, 1.0, {1, 1, 1, 1}},    {false, 0.25, {0.25f, 0.25f, 0.25f, 0.25f}}, {true, 1.0, {0, 0.5f, 1, 1}},
      {true, -1.0, {0, -0.5f, -1, -1}}, {false, 0.000009, {0, 0, 0, 0}},           {false, -0.000009, {0, 0, 0, 0}},
      {false, 0.0, {0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    Scene s(row.masked);
    s.morph.SetScalar(1, row.blend);
    EXPECT_EQ(s.morph.ApplyToMesh(&s.work, &s.source), &s.work);
    // Blends nearer to 0 than 0.00001, of either sign, count as none: the mesh must not even be
    // marked modified.
    const bool none = std::fabs(row.blend) < 0.00001;
    EXPECT_EQ(s.work.IsModified(), !none) << row.blend;
    Patch* w = s.work.GetPatchAt(0);
    for (uint32_t p = 0; p < 4; ++p) {
      // Point 1 at blend 0.25 without a mask goes from x = 1 to 1 + 10 * 0.25 = 3.5.
      const float x = s.source.GetPatchAt(0)->GetPosition(p)[0];
      EXPECT_FLOAT_EQ(w->GetPosition(p)[0], x + 10.0f * row.f[p]) << row.masked << " " << row.blend << " " << p;
      EXPECT_FLOAT_EQ(w->GetUV(p)[0], s.source.GetPatchAt(0)->GetUV(p)[0] + row.f[p]) << p;
    }
  }
}

TEST_F(MorphMeshControllerTest, PatchesOfOtherSizesAreLeftAlone) {
  Scene s(false);
  AddFlatGrid(s.work, u"q", 2, 2);
  AddFlatGrid(s.source, u"q", 2, 2);
  AddFlatGrid(s.morph.GetTarget(), u"q", 3, 2, 5.0f);  // differs
  AddFlatGrid(s.work, u"r", 2, 1);
  // Here the sizes agree in all three editors; the flag on the source patch alone keeps the work
  // patch from moving.
  AddFlatGrid(s.source, u"r", 2, 1, 0, 0, Patch::PATCH_NO_COLLIDER);
  AddFlatGrid(s.morph.GetTarget(), u"r", 2, 1, 5.0f);
  s.morph.SetScalar(1, 1.0);
  s.morph.ApplyToMesh(&s.work, &s.source);
  EXPECT_EQ(s.work.GetPatchAt(0)->GetPosition(0)[0], 10.0f);
  EXPECT_EQ(s.work.GetPatchAt(1)->GetPosition(0)[0], 0.0f);
  EXPECT_EQ(s.work.GetPatchAt(2)->GetPosition(0)[0], 0.0f);
}

TEST_F(MorphMeshControllerTest, VertexUpdatesRaiseTheMaskAndStaleSelectionsWriteNothing) {
  Scene s(true);
  Editor& target = s.morph.GetTarget();
  Patch* t = target.GetPatchAt(0);
  // Never added to the target, so the test deletes it itself. It has a weight layer and a point 3,
  // so a stray write there would show in the check below.
  Patch* foreign = new Patch;
  foreign->SetSize(8, 8);
  foreign->InsertWeightLayers(0, 1);
  Editor::SelectSet set;
  set.Add(Editor::SelectPoint(t, 0, 0.75f));   // 0 -> 0.75
  set.Add(Editor::SelectPoint(t, 2, 0.25f));   // 1 stays
  set.Add(Editor::SelectPoint(t, 4, 1.0f));    // past the patch's points
  set.Add(Editor::SelectPoint(t, 0xFFFFFFFFu, 1.0f));
  set.Add(Editor::SelectPoint(foreign, 3, 1.0f));  // a patch the target lacks
  set.Add(Editor::SelectPoint(nullptr, 0, 1.0f));
  set.Sort();
  // The mask takes the larger of its old weight and the entry's: 0 against 0.75 gives 0.75, 1
  // against 0.25 stays 1.
  static_cast<S3DMeshEditorBridge&>(s.morph).NotifyUpdateVertex(set);
  EXPECT_EQ(t->GetWeight(0, 0), 0.75f);
  EXPECT_EQ(t->GetWeight(1, 0), 0.5f);
  EXPECT_EQ(t->GetWeight(2, 0), 1.0f);
  // Four points in one layer make four weights; entries 4 and 0xFFFFFFFF must not have grown the
  // array.
  EXPECT_EQ(t->Weights().GetLength(), 4u) << "no write past the points";
  EXPECT_EQ(foreign->GetWeight(3, 0), 0.0f);
  EXPECT_TRUE(EditorInvariants(target));
  delete foreign;
}

TEST_F(MorphMeshControllerTest, LinkedMovesAreFollowedExceptWhereTheMaskHolds) {
  // The sender's points moved to x + 100; entries of weight w.
  const struct {
    uint32_t point;
    float w;
    float share;  // of the way from the target's point to the sender's
  } rows[] = {{0, 1.0f, 1.0f},  // mask 0
              {1, 1.0f, 0.5f},  // mask 0.5
              {2, 1.0f, 0.0f},  // mask 1: held
              {3, 0.0f, 0.0f}};
  Scene s(true);
  Editor sender;
  Patch* a = AddFlatGrid(sender, u"p", 2, 2, 100.0f);
  Patch* t = s.morph.GetTarget().GetPatchAt(0);
  std::vector<float> before;
  // Kept aside because the notice moves the target's points in place.
  for (uint32_t p = 0; p < 4; ++p) before.push_back(t->GetPosition(p)[0]);
  Editor::SelectSet set;
  // These entries name their patch by index, so the same entry can be looked up in both the sender
  // and the target.
  for (const auto& row : rows) set.Add(Editor::SelectPoint(Editor::IndexAsPatch(0), row.point, row.w));
  set.Add(Editor::SelectPoint(Editor::IndexAsPatch(0), 9, 1.0f));  // past both patches
  set.Add(Editor::SelectPoint(Editor::IndexAsPatch(5), 0, 1.0f));  // no such patch
  // Cleared so that the IsModified check below can only be met by the notice.
  s.morph.GetTarget().ClearModified();
  s.morph.ApplyNotifyUpdateVertex(set, &sender);
  for (const auto& row : rows) {
    // The share is the entry's weight times one minus the mask. Point 1 starts at 11, the sender's
    // is at 101, and half the way gives 11 + 90 * 0.5 = 56.
    const float x = a->GetPosition(row.point)[0], own = before[row.point];
    EXPECT_NEAR(t->GetPosition(row.point)[0], own + (x - own) * row.share, 1e-4) << row.point;
  }
  EXPECT_TRUE(s.morph.GetTarget().IsModified());
  EXPECT_TRUE(EditorInvariants(s.morph.GetTarget()));
}

TEST_F(MorphMeshControllerTest, AVertexMoveOnTheItemReachesTheTargetThroughTheBridge) {
  auto* item = new S3DMeshEditorSerializer;
  auto* morph = new S3DMorphMeshController;
  // The item takes over the morph: only the item is deleted at the end, and the block count
  // requires both to be gone.
  item->AddController(morph);
  item->ProcessPendingControllers();
  Patch* own = AddFlatGrid(item->GetEditorObject(), u"p", 2, 2);
  Patch* t = AddFlatGrid(morph->GetTarget(), u"p", 2, 2, 10.0f);
  EXPECT_EQ(morph->GetOwnerObject(), static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ParameterProperty*>(item)));
  // Off must come first. The same move is sent twice, and once the target has followed to -5 the
  // off case could no longer find it at 11.
  for (bool sync : {false, true}) {
    morph->SetBoolean(2, sync);
    const float to[3] = {-5, 0, 0};
    own->SetPosition(1, to);
    Editor::SelectSet set;
    set.Add(Editor::SelectPoint(own, 1, 1.0f));
    static_cast<S3DMeshEditorBridge*>(item)->NotifyUpdateVertex(set);
    EXPECT_EQ(t->GetPosition(1)[0], sync ? -5.0f : 11.0f) << sync;
  }
  delete static_cast<S3DScene::Item*>(item);
}

}  // namespace
}  // namespace MirelGL
