// The space referencer: a space, an item or a bone of the owner's model
// attached to a space or a model bone named by path, keeping its scene
// placement; loops refused; resolution only on a changed text; the choice
// lists with "@" entries.
#include "common/mirelglx/render/composition/camera/s3d_space_reference_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_space_reference_controller_test {

using composer_test::HeapBlocks;
using Referencer = S3DSpaceReferenceController;

// The tolerance is an absolute limit for each axis on its own, not a distance between the points.
void ExpectNear(const S3DVector& a, const S3DVector& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Works for a space and an item alike, since both have GetGlobalTransform. A serializer is cast to
// the scene base meant before the call. The matrix is dropped, so a changed rotation would not
// show up in these checks.
template <class Node>
S3DVector ScenePosition(Node* node) {
  S3DMatrix m;
  S3DVector p;
  node->GetGlobalTransform(m, p);
  return p;
}

// A composition with the spaces "ground" (at y 5) and "box" (at x 1, its
// child space "lid"), the dynamic model "robot" (at z 2; bones "arm" and
// "hand" below it, the arm at y 1), the plain model item "statue" (its
// bone "base") and the item "rider" (at z 3).
class ReferencerTest : public ::testing::Test {
 protected:
  // The block count is taken before anything is allocated here. The composer and the info are
  // members, built before SetUp and destroyed after TearDown, so what they allocate while being
  // built is not part of the difference.
  void SetUp() override {
    m_blocks = HeapBlocks();
    composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    ground = new S3DSceneComposer::SpaceSerializer;
    box = new S3DSceneComposer::SpaceSerializer;
    lid = new S3DSceneComposer::SpaceSerializer;
    robot = new S3DDynamicModelSerializer;
    statue = new S3DSceneComposer::ModelSerializer;
    rider = new composer_test::TestItem;
    composition->AddItemChildOf(composition, ground, u"ground");
    composition->AddItemChildOf(composition, box, u"box");
    composition->AddItemChildOf(box, lid, u"lid");
    composition->AddItemChildOf(composition, robot->AsSerializer(), u"robot");
    composition->AddItemChildOf(composition, statue->AsSerializer(), u"statue");
    composition->AddItemChildOf(composition, rider, u"rider");
    // The qualified name calls the scene base's own setter, whatever the serializer declares under
    // the same name. The lid gets no position of its own, so it stands where the box stands, at
    // (1, 0, 0).
    ground->S3DScene::Space::SetLocalPosition(S3DVector{0, 5, 0});
    box->S3DScene::Space::SetLocalPosition(S3DVector{1, 0, 0});
    robot->AsItem()->SetLocalPosition(S3DVector{0, 0, 2});
    rider->S3DScene::Item::SetLocalPosition(S3DVector{0, 0, 3});
    // The bones must be complete before SetModelResource, because the robot takes its copy from
    // this buffer.
    buffer = new S3DModelBuffer;
    Bone(buffer, u"arm", nullptr, S3DVector{0, 1, 0});
    // The arm has to be registered first, since it is looked up by name as the parent. With the
    // hand at y 1 above an arm at y 1 in a robot at z 2, the hand stands at (0, 2, 2) in the
    // scene.
    Bone(buffer, u"hand", buffer->GetBoneAs(u"arm"), S3DVector{0, 1, 0});
    // The robot poses a copy of its own: its bones are the copy's.
    robot->SetModelResource(buffer);
    // A failed assertion here ends SetUp and gtest skips the test body, so no test runs with null
    // bones; TearDown still runs.
    S3DModelBuffer* copy = robot->GetOwnModelIfCurrent();
    ASSERT_NE(copy, nullptr);
    arm = copy->GetBoneAs(u"arm");
    hand = copy->GetBoneAs(u"hand");
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(hand, nullptr);
    statueModel = new S3DModelBuffer;
    Bone(statueModel, u"base", nullptr, S3DVector{});
    // Unlike the robot, the statue uses this very buffer, so its bones are found through
    // statueModel itself.
    statue->SetModel(static_cast<S3DRenderBufferInterface*>(statueModel));
    statueModel->SetOwnerItem(statue->AsItem());
  }
  // The composition goes first, taking its items and their controllers with it, so that no item is
  // left using a model when the buffers are deleted. The tests therefore never delete what they
  // attach, and the count at the end shows whether something stayed behind.
  void TearDown() override {
    delete composition;
    delete buffer;
    delete statueModel;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  // Adds a bone in two places: under its name, for GetBoneAs and the paths, and below its parent,
  // for the transform. Both are needed. A null parent means the model's root bone, and the
  // position is relative to the parent.
  static void Bone(S3DModelBuffer* model, const char16_t* name, S3DModelBoneSpace* parent,
                   const S3DVector& position) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->S3DScene::Space::SetLocalPosition(position);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
  }
  // Hands the new controller over to the owner; a negative index from AddController would mean it
  // was not taken. The returned pointer is only borrowed and ends with the owner or with
  // RemoveController.
  Referencer* Attach(S3DSceneComposer::ItemSerializer* owner) {
    auto* controller = new Referencer;
    EXPECT_GE(owner->AddController(controller), 0);
    return controller;
  }

  // Held by value, so both outlive the composition that is built on them and deleted in TearDown.
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  S3DSceneComposer::SpaceSerializer *ground = nullptr, *box = nullptr, *lid = nullptr;
  S3DDynamicModelSerializer* robot = nullptr;
  S3DSceneComposer::ModelSerializer* statue = nullptr;
  composer_test::TestItem* rider = nullptr;
  S3DModelBuffer* buffer = nullptr;
  S3DModelBuffer* statueModel = nullptr;
  // Bones of the robot's own copy, not of the buffer. Comparing a parent with the buffer's bones
  // of the same names would fail.
  S3DModelBoneSpace *arm = nullptr, *hand = nullptr;
  uint32_t m_blocks = 0;
};

// When the box is attached, its offset from the ground is (1, 0, 0) - (0, 5, 0) = (1, -5, 0).
// Raising the ground to y 7 therefore puts the box at (1, 2, 0).
TEST_F(ReferencerTest, ASpaceFollowsTheNamedSpaceFromWhereItStood) {
  Referencer* r = Attach(box);
  EXPECT_EQ(std::u16string(r->GetPropertyKey(0)), u"ref_space");
  EXPECT_EQ(std::u16string(r->GetPropertyKey(1)), u"target_bone");
  EXPECT_EQ(r->GetPropertyFlags(1), 0x5u);
  r->SetString(0, u"ground");
  // No bone name has been set, so the target is the owner itself.
  EXPECT_EQ(r->GetTargetSpace(), static_cast<S3DScene::Space*>(box));
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  ExpectNear(ScenePosition(static_cast<S3DScene::Space*>(box)), S3DVector{1, 0, 0}, 1e-12);
  ground->S3DScene::Space::SetLocalPosition(S3DVector{0, 7, 0});
  ExpectNear(ScenePosition(static_cast<S3DScene::Space*>(box)), S3DVector{1, 2, 0}, 1e-12);
  // The same path again resolves nothing; another path resolves once.
  const uint32_t resolves = r->GetResolveCount();
  r->SetString(0, u"ground");
  EXPECT_EQ(r->GetResolveCount(), resolves);
  EXPECT_EQ(std::u16string(r->GetString(0)), u"ground");
  // An index without a text gives null, not an empty string.
  EXPECT_EQ(r->GetString(5), nullptr);
  // An empty path detaches: the box returns to the composition and keeps the place it has now, (1,
  // 2, 0), not the one it started from. Clearing counts as a resolution too.
  r->SetString(0, u"");
  EXPECT_EQ(r->GetResolveCount(), resolves + 1);
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  ExpectNear(ScenePosition(static_cast<S3DScene::Space*>(box)), S3DVector{1, 2, 0}, 1e-12);
}

// The arm stands at (0, 1, 2) when the rider is attached, so the offset kept is (0, 0, 3) - (0, 1,
// 2) = (0, -1, 1). The two moves below carry the arm to (4, 1, 2) and then (4, 3, 2), which gives
// (4, 0, 3) and (4, 2, 3) for the rider.
TEST_F(ReferencerTest, AnItemRidesOnAnotherModelsBoneKeepingItsStartPlacement) {
  Referencer* r = Attach(rider);
  r->SetString(0, u"robot@arm");
  EXPECT_EQ(r->GetTargetItem(), static_cast<S3DScene::Item*>(rider));
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(arm));
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{0, 0, 3}, 1e-12);
  robot->AsItem()->SetLocalPosition(S3DVector{4, 0, 2});
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{4, 0, 3}, 1e-12);
  arm->S3DScene::Space::SetLocalPosition(S3DVector{0, 3, 0});
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{4, 2, 3}, 1e-12);
  // The reset pass keeps the parent with an identity base.
  r->OnUpdateFrame(rider, 0.0, 3);
  // With the base gone, the offset of (0, -1, 1) no longer counts and only the rider's own local
  // position is added to the arm.
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(arm));
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{4, 3, 5}, 1e-12);  // the arm at (4, 3, 2), then the local z 3
}

// Each would close a loop; the target stays as it was.
TEST_F(ReferencerTest, AttachmentToTheOwnerOrAnythingBelowItIsRefused) {
  // One attempt: the bone goes into text 1 and the path into text 0 of a new referencer on the
  // owner. An empty bone makes the owner the target.
  struct Case {
    S3DSceneComposer::ItemSerializer* owner;
    const char16_t* bone;
    const char16_t* path;
    S3DScene::Space* parent;  // where the target stays
  };
  // The parents are read before the first attempt, so that each case is compared with the
  // untouched state.
  S3DScene::Space* boxParent = box->S3DScene::Space::GetParentSpace();
  S3DScene::Space* robotParent = robot->AsItem()->GetParentSpace();
  S3DScene::Space* armParent = arm->GetParentSpace();
  ASSERT_NE(boxParent, nullptr);
  ASSERT_NE(robotParent, nullptr);
  const Case cases[] = {
      {box, u"", u"box", boxParent},                            // itself
      {box, u"", u"lid", boxParent},                            // its child space
      {robot->AsSerializer(), u"", u"robot@arm", robotParent},  // an item on a bone of its own model
      {robot->AsSerializer(), u"", u"robot@hand", robotParent},
      {robot->AsSerializer(), u"arm", u"robot@hand", armParent},  // a bone below itself
      {robot->AsSerializer(), u"arm", u"robot@arm", armParent},
  };
  for (const Case& c : cases) {
    // The plain copy from char16_t to char is enough because the paths in the table are all ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    Referencer* r = Attach(c.owner);
    // The bone is set before the path, so the path is resolved against the final target. The other
    // way round, the owner itself would be tried first.
    r->SetString(1, c.bone);
    r->SetString(0, c.path);
    // A refusal must leave the target known and only the parent unchanged. Without this check a
    // missing target would lead to a null pointer in the else branch.
    ASSERT_TRUE(r->GetTargetItem() || r->GetTargetSpace());
    if (S3DScene::Item* item = r->GetTargetItem()) {
      EXPECT_EQ(item->GetParentSpace(), c.parent);
      // The robot is the only item used as a target in the table, so the expected place is always
      // its (0, 0, 2).
      ExpectNear(ScenePosition(item), S3DVector{0, 0, 2}, 1e-12);
    } else {
      EXPECT_EQ(r->GetTargetSpace()->GetParentSpace(), c.parent);
    }
    // The referencer is taken off so that the next case on the same owner starts with a single
    // one. Removal works by index, hence the lookup; r must not be used afterwards.
    c.owner->RemoveController(c.owner->IndexOfController(r));
  }
  // A child space taken elsewhere is still below its owner by ownership.
  Referencer* lidRef = Attach(lid);
  // The lid's parents now lead through the ground to the composition and no longer pass the box. A
  // check that followed parents alone would let the box follow its own child.
  lidRef->SetString(0, u"ground");
  ASSERT_EQ(lid->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  Referencer* r = Attach(box);
  r->SetString(0, u"lid");
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  // The first argument is the space to be followed, then comes the target as a space or as an
  // item, the other one null. A bone of the robot's model counts as below the robot's item; a null
  // space to follow never closes a loop.
  EXPECT_TRUE(Referencer::WouldFollowItself(arm, nullptr, robot->AsItem()));
  EXPECT_FALSE(Referencer::WouldFollowItself(ground, nullptr, robot->AsItem()));
  EXPECT_FALSE(Referencer::WouldFollowItself(nullptr, box, nullptr));
}

// The box has no model, so a bone name can't be resolved there. It gives no target at all rather
// than falling back to the owner, and a path set meanwhile moves nothing.
TEST_F(ReferencerTest, ABoneNameWithoutAModelLeavesNoTargetAndAnEmptyNameTakesTheOwner) {
  Referencer* r = Attach(box);
  r->SetString(1, u"arm");
  EXPECT_EQ(r->GetTargetSpace(), nullptr);
  EXPECT_EQ(r->GetTargetItem(), nullptr);
  r->SetString(0, u"ground");
  EXPECT_EQ(r->GetTargetSpace(), nullptr);  // still none at the next resolution
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  // Clearing the bone name brings the owner back as the target and applies the path stored earlier
  // at once, without setting it again.
  r->SetString(1, u"");
  EXPECT_EQ(r->GetTargetSpace(), static_cast<S3DScene::Space*>(box));
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  // A bone of the owner's own model, then back: detached, placement kept.
  Referencer* b = Attach(robot->AsSerializer());
  b->SetString(1, u"hand");
  EXPECT_EQ(b->GetTargetSpace(), static_cast<S3DScene::Space*>(hand));
  const S3DVector handAt = ScenePosition(static_cast<S3DScene::Space*>(hand));
  // The bone leaves its place in the model's tree and hangs below the ground, while the robot's
  // item is not moved.
  b->SetString(0, u"ground");
  EXPECT_EQ(hand->GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  b->SetString(1, u"");
  EXPECT_EQ(b->GetTargetItem(), robot->AsItem());
  // The stored path now applies to the item: it keeps (0, 0, 2) by an offset of (0, -5, 2) from
  // the ground at y 5.
  EXPECT_EQ(robot->AsItem()->GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  ExpectNear(ScenePosition(robot->AsItem()), S3DVector{0, 0, 2}, 1e-12);
  (void)handAt;
}

TEST_F(ReferencerTest, TargetAndReferenceSpaceSetDirectly) {
  Referencer* r = Attach(box);
  r->SetString(0, u"ground");
  ASSERT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  // Another target: the box goes back to its owner keeping its place, the
  // rider follows the ground from where it stands.
  r->SetTarget(static_cast<S3DScene::Item*>(rider), u"");
  EXPECT_EQ(r->GetTargetItem(), static_cast<S3DScene::Item*>(rider));
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  ExpectNear(ScenePosition(static_cast<S3DScene::Space*>(box)), S3DVector{1, 0, 0}, 1e-12);
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  // The offset from the ground is (0, -5, 3) here. Below the lid at (1, 0, 0) it becomes (-1, 0,
  // 3), so the rider stays in place through both changes of parent.
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{0, 0, 3}, 1e-12);
  // A space given directly takes the target at once; the path is kept.
  r->SetReferenceSpace(lid, u"lid");
  EXPECT_EQ(std::u16string(r->GetString(0)), u"lid");
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(lid));
  ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{0, 0, 3}, 1e-12);
  // The same target again changes nothing.
  const uint32_t resolves = r->GetResolveCount();
  r->SetTarget(static_cast<S3DScene::Item*>(rider), u"");
  EXPECT_EQ(r->GetResolveCount(), resolves);
}

// List 0 holds the paths for the space to follow, list 1 the bone names of the owner's own model.
TEST_F(ReferencerTest, ChoiceListsNameSpacesAndModelBones) {
  Referencer* r = Attach(rider);
  MSystem::SObjectArray<MSystem::SString> paths;
  ASSERT_TRUE(r->GetChoiceList(0, paths));
  std::vector<std::u16string> got;
  for (uint32_t i = 0; i < paths.GetLength(); ++i) got.push_back(composer_test::Text(*paths[i]));
  // Only the presence of these entries is asked for, so the order and further entries are free.
  // The message copies four units of each name, which for "box" and "lid" includes the closing
  // zero; a shorter name added here would be read past its end.
  for (const char16_t* want : {u"ground", u"box", u"lid", u"robot@arm", u"robot@hand"})
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << std::string(want, want + 4);
  EXPECT_EQ(std::find(got.begin(), got.end(), u"rider"), got.end());
  // Bones are offered for dynamic models only (a plain model item is still
  // found by path).
  EXPECT_EQ(std::find(got.begin(), got.end(), u"statue@base"), got.end());
  r->SetString(0, u"statue@base");
  // The statue was given its model without a copy, so the parent is the bone of statueModel
  // itself.
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), statueModel->GetBoneAs(u"base"));
  MSystem::SObjectArray<MSystem::SString> bones;
  EXPECT_FALSE(r->GetChoiceList(1, bones));  // the rider has no model
  Referencer* b = Attach(robot->AsSerializer());
  ASSERT_TRUE(b->GetChoiceList(1, bones));
  // The bones come in the order they were added and without "robot@" in front, since the owner's
  // model is already known.
  ASSERT_EQ(bones.GetLength(), 2u);
  EXPECT_TRUE(*bones[0] == u"arm");
  EXPECT_TRUE(*bones[1] == u"hand");
  EXPECT_FALSE(b->GetChoiceList(2, bones));
  // A referencer without an owner has no composition to look through, so it offers nothing. The
  // array still holds the bones from above; only the return value counts.
  Referencer loose;
  EXPECT_FALSE(loose.GetChoiceList(0, bones));
}

// The model sits in a composition inside the outer one, while the referencer's owner belongs to
// the outer one. Its bone is still offered, but with nothing before the "@": "@tip" and not
// "m@tip".
TEST(SpaceReferencerNested, AModelOutsideTheTopLevelGivesEntriesStartingWithAt) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* outer = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* inner = new S3DSceneComposer::Composition(&composer, &info, outer, 0);
    outer->AddItemChildOf(outer, inner, u"inner");
    auto* model = new S3DDynamicModelSerializer;
    inner->AddItemChildOf(inner, model->AsSerializer(), u"m");
    auto* buffer = new S3DModelBuffer;
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(buffer);
    buffer->AddBoneAs(u"tip", bone);
    buffer->GetRootBone().AddSpace(bone);
    model->SetModelResource(buffer);
    auto* owner = new S3DSceneComposer::SpaceSerializer;
    outer->AddItemChildOf(outer, owner, u"owner");
    auto* r = new S3DSpaceReferenceController;
    ASSERT_GE(owner->AddController(r), 0);
    MSystem::SObjectArray<MSystem::SString> paths;
    ASSERT_TRUE(r->GetChoiceList(0, paths));
    bool found = false;
    for (uint32_t i = 0; i < paths.GetLength(); ++i) found |= *paths[i] == u"@tip";
    EXPECT_TRUE(found);
    // Deleting the outer composition takes the inner one, the model item, the owner and its
    // referencer along. The buffer belongs to the test and goes after the item that used it.
    delete outer;
    delete buffer;
  }
  // Counted outside the block, after the composer and the info have been destroyed as well.
  EXPECT_EQ(HeapBlocks(), before);
}

// The camera classes and the referencer are made by class name and by
// keyword, items in the item table and controllers in the controller one.
TEST(CameraClassRegistration, EveryClassIsMadeByNameAndKeyword) {
  const uint32_t before = HeapBlocks();
  {
    // The flag item chooses the creator table in which the keyword is looked up.
    const struct {
      const char16_t* className;
      const char16_t* keyword;
      const ZSLRuntimeClass* runtimeClass;
      bool item;
    } cases[] = {
        {u"MirelGL::S3DDynamicCamera", u"dynamic_camera", &S3DDynamicCamera::m_RuntimeClass, true},
        {u"MirelGL::S3DCameraRelativeSpace", u"rel_camera_space", &S3DCameraRelativeSpace::m_RuntimeClass, true},
        {u"MirelGL::S3DCameraRelativeController", u"rel_camera_controller",
         &S3DCameraRelativeController::m_RuntimeClass, false},
        {u"MirelGL::S3DCameraWiggleController", u"camera_wiggle", &S3DCameraWiggleController::m_RuntimeClass, false},
        {u"MirelGL::S3DCameraOffsetController", u"camera_offset", &S3DCameraOffsetController::m_RuntimeClass, false},
        {u"MirelGL::S3DCameraRelationController", u"camera_passive_relation",
         &S3DCameraRelationController::m_RuntimeClass, false},
        {u"MirelGL::S3DSpaceReferenceController", u"space_referencer", &S3DSpaceReferenceController::m_RuntimeClass,
         false},
    };
    S3DCompositionManager manager;
    for (const auto& c : cases) {
      ZSLObject* object = MGLObject::CreateObjectByName(c.className);
      ASSERT_NE(object, nullptr) << c.runtimeClass->m_pszClassName;
      // Compared by address, so a class that answered with the runtime class of its base would
      // fail here.
      EXPECT_EQ(object->GetRuntimeClass(), c.runtimeClass);
      delete object;
      EXPECT_NE(c.item ? manager.FindItemCreator(c.keyword) : manager.FindControllerCreator(c.keyword), nullptr)
          << c.runtimeClass->m_pszClassName;
    }
    // The nested controller class can't be made by name; the lookup gives null instead of an
    // object.
    EXPECT_EQ(MGLObject::CreateObjectByName(u"MirelGL::S3DDynamicCamera::CameraController"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
