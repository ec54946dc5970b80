// The IK bone track on a chain of joints: restoration toward the
// reference pose by the bone stability and the joint count, the weights
// that do nothing, and a two-bone arm reaching its target.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composition/models/s3d_pose_controllers.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_ik_bone_track_test {

using IKBoneTrack = S3DDynamicModelSerializer::IKBoneTrack;

S3DMatrix RotationZ(double degrees) {
  const double r = degrees * M_PI / 180.0;
  return S3DMatrix(std::cos(r), -std::sin(r), 0.0, std::sin(r), std::cos(r), 0.0, 0.0, 0.0, 1.0);
}

double Distance(const S3DMatrix& a, const S3DMatrix& b) {
  double d = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d = std::fmax(d, std::fabs(a.m[r][c] - b.m[r][c]));
  return d;
}

// j0 at the origin, then j1, j2 and "tip" each one unit further up y;
// every joint turned by 30 degrees about z.
class JointChain : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = composer_test::HeapBlocks();
    m_model = new S3DModelBuffer;
    S3DModelBoneSpace* parent = nullptr;
    for (const char16_t* name : {u"j0", u"j1", u"j2", u"tip"}) {
      auto* bone = new S3DModelBoneSpace;
      bone->SetOwnerModel(m_model);
      bone->SetLocalPosition(parent ? S3DVector{0.0, 1.0, 0.0} : S3DVector{0.0, 0.0, 0.0});
      m_model->AddBoneAs(name, bone);
      (parent ? parent : &m_model->GetRootBone())->AddSpace(bone);
      m_bones.push_back(bone);
      parent = bone;
    }
    Bend(30.0);
    m_track = std::make_unique<IKBoneTrack>();
    m_track->SetString(0, u"tip");
    m_track->SetScalar(7, 0.0);  // the tip keeps its own turn
    m_track->SetScalar(5, 0.0);  // no twist correction
  }
  void TearDown() override {
    m_track.reset();
    m_bones.clear();
    delete m_model;
    EXPECT_EQ(composer_test::HeapBlocks(), m_before);
  }
  void Bend(double degrees) {
    for (S3DModelBoneSpace* b : m_bones) b->SetLocalMatrix(RotationZ(degrees));
  }
  S3DVector ModelPosition(S3DModelBoneSpace* bone) {
    S3DMatrix m;
    S3DVector p;
    bone->CalcBoneTransformation(m, p);
    return p;
  }
  std::vector<S3DMatrix> Locals() {
    std::vector<S3DMatrix> out;
    for (S3DModelBoneSpace* b : m_bones) out.push_back(b->GetLocalMatrix());
    return out;
  }

  uint32_t m_before = 0;
  S3DModelBuffer* m_model = nullptr;
  std::vector<S3DModelBoneSpace*> m_bones;
  std::unique_ptr<IKBoneTrack> m_track;
};

TEST_F(JointChain, NothingMovesWithoutIKWeightOrABone) {
  const std::vector<S3DMatrix> before = Locals();
  m_track->SetScalar(6, 0.0);
  m_track->SetScalar(9, 1.0);
  m_track->SetVector(1, S3DVector{2.0, 0.0, 0.0});
  m_track->OnPoseTrack(nullptr, m_model);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Distance(Locals()[i], before[i]), 0.0) << i;
  m_track->SetScalar(6, 1.0);
  m_track->SetString(0, u"no_such_bone");
  m_track->OnPoseTrack(nullptr, m_model);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Distance(Locals()[i], before[i]), 0.0) << i;
}

TEST_F(JointChain, RestorationReachesTheJointCountAndStopsAtTheRoot) {
  // The IK target is where the tip is once the expected joints are
  // restored: the solver then has nothing to bend, and only restoration
  // turns the joints.
  struct Case {
    int32_t joints;
    double stability;
    bool restored[3];  // j2, j1, j0
  } cases[] = {
      {0, 1.0, {true, false, false}},  {1, 1.0, {true, true, false}},  {3, 1.0, {true, true, true}},
      {9, 1.0, {true, true, true}},    {-1, 1.0, {true, true, true}},   {3, 0.001, {false, false, false}},
  };
  for (const Case& c : cases) {
    Bend(30.0);
    for (int k = 0; k < 3; ++k)
      if (c.restored[k]) m_bones[2 - k]->SetLocalMatrix(S3DMatrix());
    const S3DVector reached = ModelPosition(m_bones[3]);
    Bend(30.0);
    m_track->SetInteger(8, c.joints);
    m_track->SetScalar(9, c.stability);
    m_track->SetVector(1, reached);
    m_track->OnPoseTrack(nullptr, m_model);
    for (int k = 0; k < 3; ++k) {
      const S3DMatrix& local = m_bones[2 - k]->GetLocalMatrix();
      if (c.restored[k])
        EXPECT_LT(Distance(local, S3DMatrix()), 1e-5) << c.joints << " joint " << k;
      else
        EXPECT_GT(Distance(local, S3DMatrix()), 0.1) << c.joints << " joint " << k;
    }
  }
}

TEST_F(JointChain, HalfStabilityTurnsHalfWay) {
  m_track->SetInteger(8, 0);
  m_track->SetScalar(9, 0.5);
  m_track->SetScalar(6, 1e-6);
  m_track->SetVector(1, ModelPosition(m_bones[3]));
  m_track->OnPoseTrack(nullptr, m_model);
  EXPECT_LT(Distance(m_bones[2]->GetLocalMatrix(), RotationZ(15.0)), 1e-4);
}

TEST_F(JointChain, ATwoBoneArmReachesAReachableTarget) {
  Bend(10.0);
  m_track->SetScalar(9, 0.0);  // no restoration
  m_track->SetInteger(8, 2);
  m_track->SetScalar(6, 1.0);
  const S3DVector target{-0.8, 1.6, 0.3};  // within reach of j1 and j2 from j1's origin
  m_track->SetVector(1, target);
  for (int i = 0; i < 20; ++i) m_track->OnPoseTrack(nullptr, m_model);
  const S3DVector tip = ModelPosition(m_bones[3]);
  EXPECT_NEAR(tip.x, target.x, 1e-3);
  EXPECT_NEAR(tip.y, target.y, 1e-3);
  EXPECT_NEAR(tip.z, target.z, 1e-3);
  EXPECT_TRUE(m_model->IsBoneMatrixDirty());
}

TEST(IKBoneTrackClass, PropertiesAndCreation) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DDynamicModelSerializer::IKBoneTrack");
    ASSERT_NE(made, nullptr);
    auto* track = dynamic_cast<IKBoneTrack*>(made);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(std::u16string(track->GetKeyword()), u"bone_ik");
    EXPECT_EQ(track->GetScalar(5), 0.25);
    EXPECT_EQ(track->GetScalar(6), 1.0);
    EXPECT_EQ(track->GetInteger(8), 1);
    EXPECT_EQ(track->GetScalar(9), 0.5);
    EXPECT_EQ(std::u16string(track->GetPropertyKey(10)), u"ref_pose");
    MSystem::SObjectArray<MSystem::SString> none;
    EXPECT_FALSE(track->GetChoiceList(0, none));  // no owner with a model
    delete track;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
