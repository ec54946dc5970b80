// The dynamic model item serializer: its model copy and reload rule,
// marker collision, transparency, visibility beside a variant-draw
// target, the pose order of a frame, the restart step and weak poses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composition/pose_fixture.h"

namespace MirelGL {
namespace s3d_dynamic_model_serializer_test {

using pose_fixture::PosedModel;
using pose_fixture::RecordingAnimator;
using pose_fixture::RecordingPose;
using Item = S3DScene::Item;

// A string cannot be built from null, so null gets a text of its own and a missing name shows as a
// readable mismatch instead of a crash.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// Property numbers are the interface between the item and its callers, so a few keys, types, flags
// and captions are pinned across the table; a shift by one entry would show here.
TEST_F(PosedModel, NewItemHasItsTablesAndTimerFlag) {
  Item* item = static_cast<Item*>(m_item.get());
  EXPECT_TRUE(item->GetItemFlags() & 0x4);
  EXPECT_EQ(Str(m_item->GetTypeName()), u"Quillon4.SceneDynamicModel");
  EXPECT_EQ(Str(m_item->GetPropertyKey(19)), u"model");
  EXPECT_EQ(Str(m_item->GetPropertyKey(24)), u"pose");
  EXPECT_EQ(Str(m_item->GetPropertyKey(29)), u"border_thickness_b");
  EXPECT_EQ(m_item->GetPropertyType(24), typePose);
  // The flags are compared as a whole, so an extra bit fails as well as a missing one.
  EXPECT_EQ(m_item->GetPropertyFlags(26), 0x2001u);
  EXPECT_EQ(Str(m_item->GetGroupCaption(2)), u"輪郭描画設定");
  EXPECT_FALSE(m_item->IsPropertyEnabled(9));
  EXPECT_TRUE(m_item->IsPropertyEnabled(25));
  // A new item reads its collision kind as a name, not as null.
  EXPECT_EQ(Str(m_item->GetString(22)), u"nothing");
}

TEST_F(PosedModel, TheSameModelNameLoadsOnce) {
  m_item->SetString(19, u"body");
  ASSERT_NE(Copy(), nullptr);
  EXPECT_NE(Copy(), m_model);  // a private copy
  // The count goes up when a copy is made, so it tells a real reload from a name that was merely
  // set again.
  EXPECT_EQ(m_item->GetModelLoadCount(), 1u);
  // The pointer is kept because the count alone would not show a copy that had been replaced.
  S3DModelBuffer* first = Copy();
  m_item->SetString(19, u"body");
  // The notice makes the item look its resource up again. Finding the same one must keep the copy,
  // along with anything done to it since.
  m_item->Notify(nullptr, 0x1);  // the resource is still the same
  EXPECT_EQ(m_item->GetModelLoadCount(), 1u);
  EXPECT_EQ(Copy(), first);
  // A name that finds nothing drops the model and does not count as a load. The next load of the
  // earlier name therefore starts afresh and brings the count from 1 to 2.
  m_item->SetString(19, u"missing");
  EXPECT_EQ(m_item->GetModel(), nullptr);
  m_item->SetString(19, u"body");
  EXPECT_EQ(m_item->GetModelLoadCount(), 2u);
  m_item->SetString(19, u"");
  EXPECT_EQ(m_item->GetModel(), nullptr);
}

// The mask is the bit at the index: index 4 gives 0x10 and index 3 gives 0x8. Index -1 stands for
// no collision and has the mask 0, so it must not be used as a shift.
TEST_F(PosedModel, MarkerCollisionByKindName) {
  struct Case {
    const char16_t* text;
    int32_t index;
    uint32_t mask;
    const char16_t* name;
  } cases[] = {
      {u"position", 0, 0x1, u"position"}, {u"effector", 4, 0x10, u"effector"},
      {u"nothing", -1, 0, u"nothing"},    {u"collider", 3, 0x8, u"collider"},
      {u"bogus", -1, 0, u"nothing"},      {nullptr, -1, 0, u"nothing"},
  };
  for (const Case& c : cases) {
    // The unknown name follows a valid one, so it must clear the earlier choice of 3 rather than
    // leave it in place. A null text is treated the same way.
    m_item->SetString(22, c.text);
    EXPECT_EQ(m_item->GetMarkerCollisionIndex(), c.index) << c.index;
    EXPECT_EQ(m_item->GetMarkerCollision(), c.mask);
    // The name is read back from the index, not from the text that was set, so an unknown text
    // reads as nothing.
    EXPECT_EQ(Str(m_item->GetString(22)), Str(c.name));
  }
}

TEST_F(PosedModel, TransparencyIsHeldToTheItemsRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int32_t stored;
  } cases[] = {{1.0, 256}, {-0.5, 0}, {0.5, 128}, {3.0, 256}, {0.0, 0}, {nan, 0}};
  for (const Case& c : cases) {
    m_item->SetScalar(3, c.value);
    EXPECT_EQ(static_cast<Item*>(m_item.get())->GetLocalTransform().transparency, c.stored) << c.value;
    // The getter answers from the stored integer, so a value of 3.0 reads back as 1.0. Dividing by
    // 256 is exact in a double, which allows the plain comparison.
    EXPECT_EQ(m_item->GetScalar(3), c.stored / 256.0);
  }
}

// The wish to be visible and the drawn flag are two separate states. The flag follows the wish as
// long as no target path is set, and is off while one is.
TEST_F(PosedModel, VisibleLeavesTheItemUndrawnWhileAVariantTargetIsSet) {
  Item* item = static_cast<Item*>(m_item.get());
  m_item->SetBoolean(6, true);
  EXPECT_TRUE(item->GetItemFlags() & 0x1);
  // Setting the path is enough to turn the drawn flag off, even though no item of that name is
  // found here.
  m_item->SetString(25, u"crowd");
  EXPECT_FALSE(item->GetItemFlags() & 0x1);
  EXPECT_TRUE(item->GetLayerMask() & 0x4);  // the variant phase
  // Asking for visibility again must not bring the flag back, or the item would be drawn by itself
  // as well as through its target.
  m_item->SetBoolean(6, true);
  EXPECT_FALSE(item->GetItemFlags() & 0x1);
  // The property answers the wish, so a caller still reads true while the drawn flag is off.
  EXPECT_TRUE(m_item->GetBoolean(6));
  EXPECT_EQ(m_item->Notify(nullptr, 0x2) & 0x2, 0x2u);  // the path finds nothing
  m_item->SetString(25, u"");
  // The remembered wish brings the flag back without another call to set visibility.
  EXPECT_TRUE(item->GetItemFlags() & 0x1);
  EXPECT_FALSE(item->GetLayerMask() & 0x4);
  m_item->SetBoolean(6, false);
  EXPECT_FALSE(item->GetItemFlags() & 0x1);
  // A model does not change the drawn flag.
  m_item->SetString(19, u"body");
  EXPECT_FALSE(item->GetItemFlags() & 0x1);
}

TEST_F(PosedModel, APoseFrameRunsOwnPoseThenControllersThenAnimatorsByPriority) {
  std::vector<std::string> log;
  m_item->SetString(19, u"body");
  m_item->SetString(24, u"pa");
  auto* first = new RecordingPose(&log, "c1");
  auto* off = new RecordingPose(&log, "off");
  auto* second = new RecordingPose(&log, "c2");
  // The disabled controller is added between the two others, so skipping it must not end the
  // chain.
  off->SetDisabledForTest(true);
  m_item->AddController(first);
  m_item->AddController(off);
  m_item->AddController(second);
  // Animators are added as 9, 1, 5 and must run as 1, 5, 9: a lower number runs earlier.
  // Controllers, in contrast, keep the order in which they were added.
  m_item->AddAnimator(new RecordingAnimator(&log, "late", 9));
  m_item->AddAnimator(new RecordingAnimator(&log, "early", 1));
  m_item->AddAnimator(new RecordingAnimator(&log, "middle", 5));
  // Attaching to a model can write to the log too, so it is emptied to leave just the entries of
  // the pose frame.
  log.clear();
  m_item->ApplyPoses(Copy());
  EXPECT_EQ(log, (std::vector<std::string>{"c1+own", "c2+own", "early", "middle", "late"}));
  EXPECT_EQ(X(u"a"), 4.0);
  // The item's own pose step is the same.
  ResetBones();
  log.clear();
  m_item->ApplyAnimators(Copy());
  EXPECT_EQ(log, (std::vector<std::string>{"c1+own", "c2+own", "early", "middle", "late"}));
}

TEST_F(PosedModel, AModelChangeTellsThePoseControllers) {
  std::vector<std::string> log;
  m_item->AddController(new RecordingPose(&log, "c"));
  m_item->SetString(19, u"body");
  m_item->SetString(19, u"");
  // The log must hold exactly these two entries, so adding a controller to an item that has no
  // model yet tells it nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"c:attach", "c:detach"}));
}

TEST_F(PosedModel, OwnPoseBlendsTheSecondPoseByTheMix) {
  m_item->SetString(19, u"body");
  // The text holds a pose and a number, a second pose and a number, and last the mix, here one
  // half.
  m_item->SetString(24, u"pa,0.000,pb,0.000,0.500");
  m_item->ApplyPoses(Copy());
  EXPECT_DOUBLE_EQ(X(u"a"), 4.0);
  EXPECT_DOUBLE_EQ(X(u"b"), 4.0);
  // The numbers are written with three decimals, so this text comes back unchanged.
  EXPECT_EQ(Str(m_item->GetString(24)), u"pa,0.000,pb,0.000,0.500");
  S3DPoseBlendValue v;
  m_item->GetPose(v, 24);
  // The stored value holds the pose's id, not its name, which is why a pose taken out of the
  // library leaves a dead value behind.
  EXPECT_EQ(v.pose1, PoseId(u"pa"));
  // With a second pose id of 0 and zeros for the numbers, the text shrinks to the first pose's
  // name.
  m_item->SetPose(24, S3DPoseBlendValue{PoseId(u"pb"), 0, 0.0, 0.0, 0.0});
  EXPECT_EQ(Str(m_item->GetString(24)), u"pb");
}

TEST_F(PosedModel, APoseRemovedByAReloadAppliesNothingUntilItsNameIsReadAgain) {
  m_item->SetString(19, u"body");
  m_item->SetString(24, u"pa");
  // The library of the copy loses the pose: the value's id is dead.
  Copy()->GetPoseLibrary().RemovePoseAs(u"pa");
  ResetBones();
  m_item->ApplyPoses(Copy());
  // The bones were put back before this frame, so 0 means that the dead id was passed over, not
  // that an earlier result was kept.
  EXPECT_EQ(X(u"a"), 0.0);
  // A new pose of that name is found by the reload's reading of the text.
  auto* pose = new S3DModelPose;
  pose->SetMetaInfo({0, 1000, 30 * 65536});
  auto* joint = new JointPose;
  // The new offset of 2 differs from the 4 that the old pose gives, so the final check can tell
  // which of them was applied.
  joint->offset = S3DVector{2.0, 0.0, 0.0};
  pose->SetJointPoseAs(u"a", joint);
  Copy()->GetPoseLibrary().AddPoseAs(u"pa", pose);
  // The new pose has the old name, but the item holds the old id until the text is read again. The
  // resource is unchanged, so this notice keeps the copy whose library was just altered.
  m_item->Notify(nullptr, 0x1);
  m_item->ApplyPoses(Copy());
  EXPECT_EQ(X(u"a"), 2.0);
}

TEST_F(PosedModel, RestartSetsTheBonePhysicsStepLength) {
  // A frame with 0 as its second argument must not ask for a reset, which shows that the 3 in the
  // next call is what does.
  m_item->OnUpdateFrame(0.0, 0);
  EXPECT_FALSE(m_item->IsPhysicsResetRequested());
  m_item->OnUpdateFrame(0.0, 3);
  EXPECT_TRUE(m_item->IsPhysicsResetRequested());
  // The step is compared exactly: it is a set constant of about a sixtieth of a second, not a
  // value measured from the frame.
  EXPECT_EQ(m_item->GetWarmUpInterval(), 0.016667);
  EXPECT_EQ(m_item->GetPhysicsTime(), 0u);
}

TEST_F(PosedModel, BorderSettingsLiveInTheRenderMode) {
  m_item->SetBoolean(26, true);
  m_item->SetVector(27, S3DVector{255.0, 128.0, 0.0});
  m_item->SetScalar(28, 1.5);
  m_item->SetScalar(29, 0.25);
  // Cleared first, so the bits checked below come from GetRenderMode.
  S3DScene::ModelItem::RenderMode mode{};
  EXPECT_TRUE(m_item->GetRenderMode(mode));
  // The colour sits in the low 24 bits with x highest: 255, 128 and 0 give 0xFF8000. The top byte
  // is masked off because it is not part of the colour.
  EXPECT_EQ(static_cast<uint32_t>(mode.mode) & 0xFFFFFFu, 0xFF8000u);
  S3DVector c;
  m_item->GetVector(c, 27);
  EXPECT_EQ(c.x, 255.0);
  EXPECT_EQ(c.y, 128.0);
  EXPECT_EQ(m_item->GetScalar(28), 1.5);
  EXPECT_EQ(m_item->GetScalar(29), 0.25);
  m_item->SetInteger(21, 0x24);
  EXPECT_EQ(m_item->GetInteger(21), 0x24);
}

TEST(DynamicModelClass, MadeByClassName) {
  // Taken before the inner block, whose end destroys the locals, so that the final comparison sees
  // what is really left over.
  const uint32_t before = composer_test::HeapBlocks();
  {
    ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DDynamicModelSerializer");
    ASSERT_NE(made, nullptr);
    // The name lookup returns a plain ZSLObject, so a checked cast is needed to reach the concrete
    // item, through which it is then freed.
    auto* item = dynamic_cast<S3DDynamicModelSerializer*>(made);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(made->IsKindOf(&S3DDynamicModelItem::m_RuntimeClass));
    EXPECT_TRUE(made->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
    delete item;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_dynamic_model_serializer_test {

// A manager makes the item and each pose and render controller by its
// keyword, as a composition document names them.
TEST(DynamicModelClass, ManagersCreateTheItemAndItsControllersByKeyword) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    // The manager lives inside the block because its own memory must be gone before the heap is
    // counted again.
    S3DCompositionManager manager;
    S3DSceneComposer::ItemSerializer* item = manager.CreateItem(u"dynamic_model");
    ASSERT_NE(item, nullptr);
    EXPECT_NE(dynamic_cast<S3DDynamicModelSerializer*>(item), nullptr);
    EXPECT_EQ(Str(item->GetTypeName()), u"Quillon4.SceneDynamicModel");
    struct Row {
      const char16_t* keyword;
      const char* className;
    } rows[] = {
        {u"pose_track", "MirelGL::S3DDynamicModelSerializer::PoseTrack"},
        {u"bone_ik", "MirelGL::S3DDynamicModelSerializer::IKBoneTrack"},
        {u"inertial_poser", "MirelGL::S3DInertialPoseController"},
        {u"partial_renderer", "MirelGL::S3DModelPartialRenderController"},
    };
    for (const Row& r : rows) {
      S3DSceneComposer::Controller* made = manager.CreateController(r.keyword);
      ASSERT_NE(made, nullptr) << r.className;
      // The keyword read back must equal the one used for creation, so that a controller can be
      // named again by what it reports.
      EXPECT_EQ(Str(made->GetKeyword()), Str(r.keyword));
      EXPECT_STREQ(made->GetClassName(), r.className);
      item->AddController(made);  // the item frees it
    }
    delete dynamic_cast<S3DDynamicModelSerializer*>(item);
  }
  // No controller is deleted by the test, so equal counts show that deleting the item freed all
  // that were added to it.
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
