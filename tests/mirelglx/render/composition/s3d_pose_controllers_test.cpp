// The pose track controller on a dynamic model item: weights and mix
// rates, its text and value, reloads and its class.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_object.h"
#include "mirelglx/render/composition/pose_fixture.h"

namespace MirelGL {
namespace s3d_pose_controllers_test {

using pose_fixture::PosedModel;
using PoseTrack = S3DDynamicModelSerializer::PoseTrack;

// Moves bones through a pose track on a posed model item and reads their x positions back, so
// weights, mix and pose ids are judged by what they move. The fixture gives each of its tests a
// fresh item with one track attached. The pose tests set track values, run a frame through the
// track or the item, then compare positions. The last test needs no item: it makes the track from
// its class name and checks that deleting it returns the heap to its starting block count.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

class PoseTrackOnItem : public PosedModel {
 protected:
  void SetUp() override {
    PosedModel::SetUp();
    m_item->SetString(19, u"body");
    m_track = new PoseTrack;
    m_item->AddController(m_track);
  }
  // Handed to the item by AddController; the tests only use the pointer and do not delete it.
  PoseTrack* m_track = nullptr;
};

TEST_F(PoseTrackOnItem, WeightAndMixGiveTheRates) {
  // Bone a ends at 4 times the weight, with the weight held to 1, and b at 8 times weight times
  // mix. Weight 0.5 and mix 0.5 give a = 2 and b = 8 * 0.25 = 2. The mix does not take anything
  // from a.
  struct Case {
    double weight, mix;
    double a, b;  // bone positions after the frame (from 0)
  } cases[] = {
      {0.0, 1.0, 0.0, 0.0},  // nothing below 1e-8
      {1.0, 0.0, 4.0, 0.0},
      {0.5, 0.5, 2.0, 2.0},  // B at 0.25
      {0.5, 1.0, 2.0, 4.0},
      {1.5, 0.0, 4.0, 0.0},  // stored as given; the pose holds its rate to 1
  };
  for (const Case& c : cases) {
    ResetBones();
    m_track->SetScalar(1, c.weight);
    EXPECT_EQ(m_track->GetScalar(1), c.weight);
    m_track->SetPose(0, S3DPoseBlendValue{PoseId(u"pa"), PoseId(u"pb"), 0.0, 0.0, c.mix});
    m_track->OnPoseTrack(m_item.get(), Copy());
    EXPECT_DOUBLE_EQ(X(u"a"), c.a) << c.weight << " " << c.mix;
    EXPECT_DOUBLE_EQ(X(u"b"), c.b) << c.weight << " " << c.mix;
  }
  // Without pose A nothing is applied, B included.
  ResetBones();
  // The last case left the weight at 1.5. With weight and mix both 1, pose B would move bone b to
  // 8 if it were applied, so 0 shows it was left out.
  m_track->SetScalar(1, 1.0);
  m_track->SetPose(0, S3DPoseBlendValue{0, PoseId(u"pb"), 0.0, 0.0, 1.0});
  m_item->ApplyPoses(Copy());
  EXPECT_EQ(X(u"b"), 0.0);
}

TEST_F(PoseTrackOnItem, TextIsFormattedAnewAfterSetPose) {
  m_track->SetString(0, u"pa");
  EXPECT_EQ(m_track->GetPoseValue().pose1, PoseId(u"pa"));
  EXPECT_EQ(Str(m_track->GetString(0)), u"pa");
  // The value holds both ids first, then the two middle numbers; the text pairs each id with its
  // number and writes three decimals.
  m_track->SetPose(0, S3DPoseBlendValue{PoseId(u"pb"), PoseId(u"pa"), 0.25, 0.5, 0.75});
  EXPECT_EQ(Str(m_track->GetString(0)), u"pb,0.250,pa,0.500,0.750");
  S3DPoseBlendValue v;
  m_track->GetPose(v, 0);
  EXPECT_EQ(v.pose2, PoseId(u"pa"));
  EXPECT_EQ(v.factor, 0.75);
}

TEST_F(PoseTrackOnItem, ChoicesOnlyForThePose) {
  MSystem::SObjectArray<MSystem::SString> poses, none;
  EXPECT_TRUE(m_track->GetChoiceList(0, poses));
  // Stops the test before the two indexed reads below if the list is too short.
  ASSERT_GE(poses.GetLength(), 2u);
  EXPECT_EQ(composer_test::Text(*poses[0]), u"pa");
  EXPECT_EQ(composer_test::Text(*poses[1]), u"pb");
  EXPECT_FALSE(m_track->GetChoiceList(1, none));
  EXPECT_EQ(none.GetLength(), 0u);
}

TEST_F(PoseTrackOnItem, AReloadReadsTheNamesAgain) {
  m_track->SetString(0, u"pa");
  Copy()->GetPoseLibrary().RemovePoseAs(u"pa");
  ResetBones();
  m_item->ApplyPoses(Copy());
  EXPECT_EQ(X(u"a"), 0.0);  // the dead id applies nothing
  auto* pose = new S3DModelPose;
  pose->SetMetaInfo({0, 1000, 30 * 65536});
  auto* joint = new JointPose;
  // An offset of 3, where the first pose gave 4, tells the new pose from the old one.
  joint->offset = S3DVector{3.0, 0.0, 0.0};
  pose->SetJointPoseAs(u"a", joint);
  Copy()->GetPoseLibrary().AddPoseAs(u"pa", pose);
  // Property 0 is not set again, so the name it already holds must now lead to the pose just
  // added.
  m_track->Notify(nullptr, m_item.get(), 0x1);
  m_item->ApplyPoses(Copy());
  EXPECT_EQ(X(u"a"), 3.0);
}

TEST(PoseTrackClass, MadeByClassNameWithItsInterface) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DDynamicModelSerializer::PoseTrack");
    ASSERT_NE(made, nullptr);
    auto* track = dynamic_cast<PoseTrack*>(made);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(Str(track->GetKeyword()), u"pose_track");
    EXPECT_TRUE(made->IsKindOf(&S3DDynamicModelSerializer::PoseInterface::m_RuntimeClass));
    EXPECT_TRUE(made->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
    // The expected pointer goes through static_cast because a base part may lie at another address
    // than the whole object.
    EXPECT_EQ(S3DDynamicModelSerializer::PoseConntoller::InterfaceOf(track),
              static_cast<S3DDynamicModelSerializer::PoseInterface*>(track));
    EXPECT_EQ(track->GetBlendWeight(), 1.0);
    double lo = 0, hi = 0;
    EXPECT_TRUE(track->GetPropertyRange(1, lo, hi));
    EXPECT_EQ(hi, 1.0);
    delete track;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
