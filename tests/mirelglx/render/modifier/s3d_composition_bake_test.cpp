// The composition bake around the meshes: the pose and its timing, the
// length bound, the bone tree and its joint poses, markers, physics
// materials, the visibility rules of the walk, and the procedure reaching
// the bake through the hook set at registration.
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"

namespace MirelGL {
namespace s3d_composition_bake_test {

using Bone = S3DBoneSerializer;
using Composition = S3DSceneComposer::Composition;
using Space = S3DSceneComposer::SpaceSerializer;

// The duration comes out as frames * d / n in milliseconds and the rate as n / d in 16.16 fixed
// point. For 120 frames at 60/1 that is 120 * 1000 / 60 = 2000 and 60 * 65536 = 3932160.
TEST(PoseTimingTest, DurationAndRateAreRoundedAndHeld) {
  struct Case {
    uint64_t frames;
    uint32_t n, d, duration, rate;
  };
  // A zero in either half of the rate gives 0 for both results, with no division attempted on it.
  // The last row overflows the duration, since 2^20 frames of 1000 seconds each are far more
  // milliseconds than 32 bits hold, so it stays at 0xFFFFFFFF; its rate of 65.536 rounds up to 66.
  const Case cases[] = {
      {120, 60, 1, 2000, 3932160},
      {0, 60, 1, 0, 3932160},
      {100, 30000, 1001, 3337, 1964116},  // 3336.67 ms, 1964116.08
      {120, 0, 1, 0, 0},
      {120, 60, 0, 0, 0},
      {1, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu},   // 2^48 does not fit 16.16: held
      {uint64_t{1} << 20, 1, 1000, 0xFFFFFFFFu, 66},
  };
  for (const Case& c : cases) {
    // Both start at 1 so that an expected 0 has to be written by the call and can't be a leftover.
    uint32_t duration = 1, rate = 1;
    S3DCompositionBaker::PoseTiming(c.frames, c.n, c.d, duration, rate);
    EXPECT_EQ(duration, c.duration) << c.frames << " " << c.n << "/" << c.d;
    EXPECT_EQ(rate, c.rate) << c.frames << " " << c.n << "/" << c.d;
  }
}

// A composition of a log composer, with helpers to add spaces and items.
class CompositionBakeTest : public HeapBalancedTest {
 protected:
  // The composition is given the address of info, not a frame count, so a test may call
  // SetTotalFrames again later and the next bake works with the new length.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    info.SetTotalFrames(120);
    composition = new Composition(&composer, &info, nullptr, 0);
    model = new S3DModelBuffer;
    options.m_pszName = u"car";
  }
  // Whatever the test left in the two pointers is deleted before the base class finishes its own
  // teardown.
  void TearDown() override {
    delete model;
    delete composition;
    HeapBalancedTest::TearDown();
  }
  // Creates an item, hangs it under owner and gives it a position through vector property 0.
  // UpdateItemTransform has to follow the SetVector so that the item's transform matches the new
  // position before a bake. The tests use the returned pointer to set further values and don't
  // delete it.
  template <class T>
  T* Add(Space* owner, const char16_t* name, const S3DVector& at = S3DVector()) {
    T* object = new T;
    composition->AddItemChildOf(owner, object, name);
    object->SetVector(0, at);
    object->UpdateItemTransform();
    return object;
  }
  // Options are read at the time of the call, so a test changes flags, offset or root matrix first
  // and bakes afterwards.
  int32_t Bake() { return BakeComposition(*model, *composition, *composition, options); }
  // Names are listed in bone index order, so comparing the list checks the order of the bones as
  // well as which ones exist.
  std::vector<std::u16string> BoneNames() {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < model->GetBoneCount(); ++i)
      out.push_back(model->GetBoneIdentityOf(model->GetBoneAt(i))->m_strTag.GetString());
    return out;
  }

  // The composition is built on the addresses of composer and info. Both are members, so they
  // still exist when TearDown deletes it.
  editor_item_test::LogComposer composer;
  S3DSceneComposer::CompositionInfo info;
  // Owned by the fixture through raw pointers: a test that replaces one must delete the old object
  // first and leave a valid or null pointer for TearDown.
  Composition* composition = nullptr;
  S3DModelBuffer* model = nullptr;
  BakeOptions options;
};

// Even a composition without items yields a pose, which carries the timing: 120 frames become 2000
// ms, and the frame ratio 3932160 is 60 in 16.16.
TEST_F(CompositionBakeTest, ThePoseIsStoredUnderTheNameUnlessAnimationIsOff) {
  ASSERT_EQ(Bake(), kBakeDone);
  S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"car", true);
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->GetMetaInfo().duration, 2000u);
  EXPECT_EQ(pose->GetMetaInfo().frame_ratio, 3932160u);

  // A second model is needed here, because the first already holds the pose of the bake above.
  S3DModelBuffer still;
  options.m_flags = bakeNoAnimation;
  ASSERT_EQ(BakeComposition(still, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(still.GetPoseLibrary().GetPoseCount(), 0u);
}

TEST_F(CompositionBakeTest, ALengthPastTheBoundIsRefusedBeforeAnyTable) {
  // Gives the bake something to build: had it gone ahead, this animated space would have left a
  // bone and a pose in the model.
  Add<Space>(composition, u"animated")->GetOrCreateParameter(0);
  // The first length is one frame past the cap. The second has its low 32 bits all zero, so a
  // count cut to 32 bits would look like an empty composition and slip under the bound.
  for (uint64_t frames : {(uint64_t{1} << 20) + 1, uint64_t{1} << 40}) {
    info.SetTotalFrames(frames);
    // Cleared in each round so that the count of one line below belongs to this bake alone.
    composer.lines.clear();
    EXPECT_EQ(Bake(), kBakeMissing) << frames;
    EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), 0u);
    EXPECT_EQ(model->GetBoneCount(), 0u);
    ASSERT_EQ(composer.lines.size(), 1u);
    // The line names the length asked for, whole, and the cap.
    const std::u16string& line = composer.lines[0];
    // Decimal digits are plain ASCII, so widening char by char gives the same text in UTF-16.
    const std::string asked = std::to_string(frames);
    EXPECT_NE(line.find(std::u16string(asked.begin(), asked.end()) + u" is past its cap of 1048576"), std::u16string::npos);
  }
}

// The per-frame tables are counted before the model is touched: each
// animated space takes 64 bytes a frame and each visibility track one, and
// past 1 GiB together the bake is refused, the model as given.
TEST_F(CompositionBakeTest, PoseTablesPastTheBudgetAreRefusedBeforeTheModelIsTouched) {
  // Sixteen spaces take 16 * 64 * 2^20 = 2^30 bytes, exactly 1 GiB, so the one track of 2^20 bytes
  // tips the second row over. The third row needs 17 * 64 * 1000 + 1000 = 1,089,000 bytes and
  // passes. No row exceeds the cap of 2^20 frames, so a refusal comes from the budget and not from
  // the length.
  const struct {
    const char* what;
    uint64_t frames;
    int spaces;
    bool track;
    int32_t result;
  } cases[] = {
      {"seventeen animated spaces at 2^20 frames", uint64_t{1} << 20, 17, false, kBakeMissing},
      {"sixteen (the whole budget) and one track", uint64_t{1} << 20, 16, true, kBakeMissing},
      {"seventeen and a track at 1,000 frames", 1000, 17, true, kBakeDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new composition and model; otherwise the spaces of earlier rows
    // would add to the sum. TearDown deletes the last pair.
    delete composition;
    delete model;
    composition = new Composition(&composer, &info, nullptr, 0);
    model = new S3DModelBuffer;
    info.SetTotalFrames(c.frames);
    // Creating the position sequencer is enough to make a space count as animated, even without
    // key frames. The numbered names keep the spaces apart, and mover16 is the seventeenth.
    for (int i = 0; i < c.spaces; ++i) {
      MSystem::SString name;
      name.Format(u"mover%d", i);
      Add<Space>(composition, name.GetString())->GetOrCreateParameter(0);
    }
    // Parameter 6 is the visibility of the mesh item; animating it alone adds a track of one byte
    // a frame.
    if (c.track) Add<S3DMeshEditorSerializer>(composition, u"skin")->GetOrCreateParameter(6);
    composer.lines.clear();
    ASSERT_EQ(Bake(), c.result);
    if (c.result == kBakeDone) {
      EXPECT_TRUE(composer.lines.empty());
      S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"car", true);
      ASSERT_NE(pose, nullptr);
      ASSERT_NE(pose->GetJointPoseAs(u"mover16"), nullptr);
      // The tables hold one entry per frame of the composition: 1,000 matrices here and 1,000
      // track values below.
      EXPECT_EQ(pose->GetJointPoseAs(u"mover16")->matrix_frames.GetLength(), c.frames);
      ASSERT_NE(pose->GetMeshSelectorAs(u"skin"), nullptr);
      EXPECT_EQ(pose->GetMeshSelectorAs(u"skin")->sequence.GetLength(), c.frames);
    } else {
      EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), 0u);
      EXPECT_EQ(model->GetBoneCount(), 0u);
      EXPECT_EQ(model->GetMeshCount(), 0u);
      ASSERT_EQ(composer.lines.size(), 1u);
    }
  }
}

// The tree covers three ways a space can go: bone spaces become bones, a plain space with a mesh
// directly in it does too, and a plain space with just a marker does not.
TEST_F(CompositionBakeTest, BoneSpacesAndSpacesHoldingMeshesBecomeBonesLinkedAsTheyNest) {
  options.m_vOffset = S3DVector{0, 0, 5};
  Bone* arm = Add<Bone>(composition, u"arm", S3DVector{1, 2, 3});
  Bone* hand = Add<Bone>(arm, u"hand", S3DVector{0, 1, 0});
  Space* plain = Add<Space>(composition, u"plain");
  Add<S3DMarkerItemSerializer>(plain, u"dot");  // a marker needs no bone
  Space* holder = Add<Space>(composition, u"holder", S3DVector{4, 0, 0});
  Add<S3DMeshEditorSerializer>(holder, u"skin");
  hand->SetBoolean(Bone::propEnablePhysics, true);
  hand->SetBoolean(Bone::propDisableBoneCollision, true);
  hand->SetInteger(Bone::propFirstPhysics + 10, 5);  // "phys_ex_flags1"
  hand->SetVector(Bone::propHandle, S3DVector{0, 2, 0});
  hand->SetBoolean(Bone::propEnableBendDir, true);
  hand->SetScalar(Bone::propBendMaxAngle, 45.0);
  ASSERT_EQ(Bake(), kBakeDone);

  EXPECT_EQ(BoneNames(), (std::vector<std::u16string>{u"arm", u"hand", u"holder"}));
  S3DModelBoneSpace* armBone = model->GetBoneAs(u"arm");
  S3DModelBoneSpace* handBone = model->GetBoneAs(u"hand");
  ASSERT_TRUE(armBone && handBone);
  EXPECT_EQ(handBone->GetParentBone(), armBone);
  EXPECT_EQ(model->GetBoneAs(u"holder")->GetParentSpace(), &model->GetRootBone());
  EXPECT_EQ(armBone->GetParentSpace(), &model->GetRootBone());
  // A root bone takes the root offset; a child its offset from its parent.
  S3DVector p;
  // The z of arm is its own 3 plus the offset of 5. The z of hand stays 0, because adding the
  // offset again at each level would move children twice.
  armBone->GetLocalPosition(p);
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.z, 8.0);
  handBone->GetLocalPosition(p);
  EXPECT_EQ(p.y, 1.0);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(handBone->GetBoneFlags() & 0x11u, 0x11u);
  // None of the physics switches were set on arm, so it shows that the bits come from the settings
  // of hand and aren't given to all bones.
  EXPECT_EQ(armBone->GetBoneFlags() & 0x11u, 0u);
  EXPECT_EQ(handBone->GetPhysicsParameters().ex_flags1, 0x10005u);
  EXPECT_EQ(handBone->GetBoneHandle().y, 2.0);
  // The maximum bend is always stated; the bend direction (1, 0, 0) with it.
  EXPECT_EQ(handBone->GetIKParameters()->flags, 0x2u | 0x4u);
  EXPECT_EQ(handBone->GetIKParameters()->maxBent, 45.0f);

  // The same tree goes into an empty model, so a count of zero can be laid to the flag alone.
  S3DModelBuffer bare;
  options.m_flags = bakeWithoutBone;
  ASSERT_EQ(BakeComposition(bare, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(bare.GetBoneCount(), 0u);
  EXPECT_FALSE(bare.HasBones());
}

TEST_F(CompositionBakeTest, AnimatedSpacesGetOneMatrixPerFrame) {
  // Eleven frames make the key at frame 10 the last entry of the table.
  info.SetTotalFrames(11);
  Space* mover = Add<Space>(composition, u"mover", S3DVector{2, 0, 0});
  S3DSceneComposer::Sequencer* position = mover->GetOrCreateParameter(0);
  ASSERT_NE(position, nullptr);
  // A key has to be inserted before its value can be set, since SetVector addresses it by index.
  position->InsertKeyFrame(0, S3DKeyFrame{0, 0, 1, 1});
  position->InsertKeyFrame(1, S3DKeyFrame{10, 0, 1, 1});
  position->SetVector(0, S3DVector{2, 0, 0});
  position->SetVector(1, S3DVector{12, 0, 0});
  ASSERT_EQ(Bake(), kBakeDone);
  ASSERT_NE(model->GetBoneAs(u"mover"), nullptr);
  JointPose* joint = model->GetPoseLibrary().GetPoseAs(u"car", true)->GetJointPoseAs(u"mover");
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(joint->matrix_frames.GetLength(), 11u);
  // The translation less the bone's own position; no rotation or zoom.
  EXPECT_EQ(joint->matrix_frames[0].m[0][3], 0.0f);
  // The key puts the space at x = 12 and the bone rests at x = 2, so the matrix carries the
  // difference of 10. At frame 0 the two agree and the translation is 0.
  EXPECT_EQ(joint->matrix_frames[10].m[0][3], 10.0f);
  EXPECT_EQ(joint->matrix_frames[10].m[0][0], 1.0f);
  EXPECT_EQ(joint->matrix_frames[10].m[3][3], 1.0f);
}

TEST_F(CompositionBakeTest, AnimatedItemsGetBonesOfTheirOwnAndMeshItemsVisibilityTracks) {
  info.SetTotalFrames(4);
  auto* skin = Add<S3DMeshEditorSerializer>(composition, u"skin");
  S3DSceneComposer::Sequencer* visible = skin->GetOrCreateParameter(6);
  ASSERT_NE(visible, nullptr);
  // Visibility is true from frame 0 and false from frame 2, so the four-frame track begins with 1
  // and ends with 0.
  visible->InsertKeyFrame(0, S3DKeyFrame{0, 0, 0, 0});
  visible->InsertKeyFrame(1, S3DKeyFrame{2, 0, 0, 0});
  visible->SetBoolean(0, true);
  visible->SetBoolean(1, false);
  auto* tip = Add<S3DMarkerItemSerializer>(composition, u"tip", S3DVector{3, 0, 0});
  S3DSceneComposer::Sequencer* moving = tip->GetOrCreateParameter(0);
  moving->InsertKeyFrame(0, S3DKeyFrame{0, 0, 1, 1});
  moving->SetVector(0, S3DVector{3, 0, 0});
  ASSERT_EQ(Bake(), kBakeDone);
  S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"car", true);
  ASSERT_NE(pose, nullptr);
  MeshSelector* track = pose->GetMeshSelectorAs(u"skin");
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->sequence.GetLength(), 4u);
  EXPECT_EQ(track->sequence[0], 1);
  EXPECT_EQ(track->sequence[3], 0);
  // The animated marker is a bone of its own and follows it.
  ASSERT_NE(model->GetBoneAs(u"tip"), nullptr);
  ASSERT_NE(pose->GetJointPoseAs(u"tip"), nullptr);
  S3DModelData::MarkerInfo* marker = model->GetMarkerAs(u"tip");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(std::u16string(marker->ref_bone.GetString()), u"tip");
  // The bone already stands at the marker's x of 3, so the marker's own offset from it is 3 - 3 =
  // 0.
  EXPECT_FLOAT_EQ(marker->x, 0.0f);
}

TEST_F(CompositionBakeTest, MarkersLandInTheModelRelativeToTheirBone) {
  Bone* arm = Add<Bone>(composition, u"arm", S3DVector{1, 2, 3});
  auto* onBone = Add<S3DMarkerItemSerializer>(arm, u"grip", S3DVector{0.5, 0, 0});
  Space* markers = Add<Space>(composition, u"markers", S3DVector{0, 1, 0});
  auto* loose = Add<S3DMarkerItemSerializer>(markers, u"spot", S3DVector{1, 0, 0});
  loose->SetVector(S3DMarkerItemSerializer::propDirection, S3DVector{0, 0, 3});
  (void)onBone;
  options.m_matRoot = S3DMatrix();
  // Doubling the entries of the default matrix turns it into a uniform scale by 2, which separates
  // scaled results from unscaled ones.
  for (auto& row : options.m_matRoot.m)
    for (double& v : row) v *= 2.0;
  options.m_vOffset = S3DVector{0, 0, 5};
  ASSERT_EQ(Bake(), kBakeDone);
  ASSERT_EQ(model->GetMarkerCount(), 2u);
  S3DModelData::MarkerInfo* grip = model->GetMarkerAs(u"grip");
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(std::u16string(grip->ref_bone.GetString()), u"arm");
  // The grip's 0.5 is doubled to 1. Neither the place of arm nor the root offset shows up, as both
  // are already part of the bone.
  EXPECT_FLOAT_EQ(grip->x, 1.0f);  // R A p, the bone's place taken off
  EXPECT_FLOAT_EQ(grip->y, 0.0f);
  EXPECT_FLOAT_EQ(grip->z, 0.0f);
  EXPECT_FLOAT_EQ(grip->sx, 2.0f);  // scaled, not normalised
  S3DModelData::MarkerInfo* spot = model->GetMarkerAs(u"spot");
  ASSERT_NE(spot, nullptr);
  EXPECT_TRUE(spot->ref_bone.IsEmpty());
  // With no bone above it, spot is placed in the model's space: (0, 1, 0) + (1, 0, 0) = (1, 1, 0),
  // doubled to (2, 2, 0), then moved by the offset to (2, 2, 5). The offset is added after the
  // scale; the other order would give z = 10.
  EXPECT_FLOAT_EQ(spot->x, 2.0f);
  EXPECT_FLOAT_EQ(spot->y, 2.0f);
  EXPECT_FLOAT_EQ(spot->z, 5.0f);
  // The direction (0, 0, 3) has neither its length nor the root scale left in the result.
  EXPECT_FLOAT_EQ(spot->dz, 1.0f);  // normalised
}

TEST_F(CompositionBakeTest, PhysicsMaterialsGoToTheTable) {
  auto* rubber = Add<S3DBonePhysMaterialSerializer>(composition, u"rubber");
  // Scalar property 19 is the one that arrives as the attenuation. The value 0.25 is exact in
  // binary, so it can be compared for equality.
  rubber->SetScalar(19, 0.25);
  ASSERT_EQ(Bake(), kBakeDone);
  ASSERT_NE(model->GetPhysicsMaterialAs(u"rubber"), nullptr);
  EXPECT_EQ(model->GetPhysicsMaterialAs(u"rubber")->attenuation, 0.25);
}

TEST_F(CompositionBakeTest, InvisibleSpacesAndItemsAreSkippedUnlessAskedFor) {
  Space* hidden = Add<Space>(composition, u"hidden");
  // Flag 0x800 makes the space invisible, and with it the marker inside, although that marker is
  // visible itself.
  hidden->SetFlags(0x800, 0);
  Add<S3DMarkerItemSerializer>(hidden, u"inside");
  auto* off = Add<S3DMarkerItemSerializer>(composition, u"off");
  // Property 6 hides the item alone, the same number that is animated as visibility on mesh items
  // above.
  off->SetBoolean(6, false);
  struct Case {
    uint32_t flags;
    std::vector<std::u16string> markers;
  };
  // Each flag lifts its own rule and leaves the other in force, so a marker in a hidden space
  // needs bakeAllSpaces and a hidden marker needs bakeAllItems.
  const Case cases[] = {
      {0, {}},
      {bakeAllSpaces, {u"inside"}},
      {bakeAllItems, {u"off"}},
      {bakeAllSpaces | bakeAllItems, {u"inside", u"off"}},
  };
  for (const Case& c : cases) {
    // A new model per case keeps the markers of one bake out of the next comparison.
    S3DModelBuffer baked;
    options.m_flags = c.flags;
    ASSERT_EQ(BakeComposition(baked, *composition, *composition, options), kBakeDone);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < baked.GetMarkerCount(); ++i) names.push_back(baked.GetMarkerIdentityAt(i));
    EXPECT_EQ(names, c.markers) << c.flags;
  }
}

TEST_F(CompositionBakeTest, ComposerMaterialsAreCopiedFirst) {
  ASSERT_TRUE(composer.HasAssets());
  S3DMaterial steel;
  composer.GetAssets().GetStoreMaterialLibrary().AddMaterialAs(u"steel", &steel);
  options.m_flags = bakeComposerMaterials;
  ASSERT_EQ(Bake(), kBakeDone);
  S3DMaterial* copied = model->GetMaterialLibrary().GetMaterialAs(u"steel", true);
  ASSERT_NE(copied, nullptr);
  // A different address under the same name shows that the model got its own copy, not a reference
  // to the composer's material.
  EXPECT_NE(copied, &steel);
  S3DModelBuffer without;
  options.m_flags = 0;
  ASSERT_EQ(BakeComposition(without, *composition, *composition, options), kBakeDone);
  EXPECT_EQ(without.GetMaterialLibrary().GetMaterialCount(), 0);
  // The material is a local variable, so it is taken out of the composer's library before it goes
  // out of scope.
  composer.GetAssets().GetStoreMaterialLibrary().RemoveMaterialAs(u"steel");
}

TEST_F(CompositionBakeTest, TheCompositionIsStoredAsADocumentWhenAsked) {
  composer.AddComposition(u"car", new S3DSceneComposer::CompositionInfo(info));
  // This instance is built on the info registered with the composer under "car", not on the
  // fixture's own.
  Composition* instance = new Composition(&composer, composer.FindComposition(u"car"), nullptr, 0);
  options.m_flags = bakeStoreComposition;
  ASSERT_EQ(BakeComposition(*model, *instance, *instance, options), kBakeDone);
  MSystem::SXMLDocument& document = model->GetSceneElement();
  EXPECT_EQ(std::u16string(document.GetAttrString(u"mesh_editor", u"").GetString()), u"true");
  EXPECT_GT(document.GetChildCount(), 0u);
  // Read back by a composer, the document names the composition.
  S3DSceneComposer reader;
  // The reader starts without compositions, so "car" can only have come out of the document.
  ASSERT_EQ(reader.ReadComposition(document, nullptr), 0);
  EXPECT_NE(reader.FindComposition(u"car"), nullptr);
  S3DModelBuffer plain;
  options.m_flags = 0;
  ASSERT_EQ(BakeComposition(plain, *instance, *instance, options), kBakeDone);
  EXPECT_EQ(plain.GetSceneElement().GetChildCount(), 0u);
  // The instance goes first, because it was built on the info that RemoveComposition takes away.
  delete instance;
  composer.RemoveComposition(u"car");
}

TEST_F(CompositionBakeTest, ComposerMaterialsNeedAComposer) {
  // A null composer leaves no library to copy materials from, and the bake reports that with a
  // result of its own instead of baking without them.
  Composition* orphan = new Composition(nullptr, &info, nullptr, 0);
  options.m_flags = bakeComposerMaterials;
  EXPECT_EQ(BakeComposition(*model, *orphan, *orphan, options), kBakeNoComposer);
  delete orphan;
}

// The procedure of "comp_baker" bakes through the hook a manager's
// registration sets.
TEST(CompositionBakeRegistrationTest, TheProcedureReachesTheBake) {
  // The manager comes before the procedure runs, since its registration sets the hook that Run
  // depends on.
  S3DCompositionManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  auto* definition = new S3DSceneComposer::CompositionInfo;
  definition->SetTotalFrames(120);
  composer->AddComposition(u"car", definition);
  S3DResourceCompositionBakerProc baker;
  baker.SetComposer(composer);
  baker.SetString(S3DResourceCompositionBakerProc::propComposition, u"car");
  baker.SetBoolean(S3DResourceCompositionBakerProc::propAnimationTrack, true);
  // Starts as null so that a non-null pointer afterwards proves that Run made the object. The
  // caller owns it and deletes it below.
  ZSLObject* object = nullptr;
  ASSERT_EQ(baker.Run(object, nullptr), 0);
  ASSERT_NE(object, nullptr);
  auto* made = dynamic_cast<S3DModelBuffer*>(object);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->GetPoseLibrary().GetPoseAs(u"car", true), nullptr);
  delete object;
  delete composer;
}

}  // namespace
}  // namespace MirelGL
