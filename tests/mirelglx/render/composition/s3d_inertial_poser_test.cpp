// The inertial poser: a tail bone hanging along -y from a moving item.
// The spring, damping, cone and stalled frames; the controller's bone
// rows and its file-given counts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composition/models/s3d_inertial_poser.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_inertial_poser_test {

constexpr double kPi = 3.14159265358979323846;

double AngleDegrees(const S3DVector& a, const S3DVector& b) {
  const double c = a.InnerProduct(b) / (a.Length() * b.Length());
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

class Tail : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = composer_test::HeapBlocks();
    m_model = new S3DModelBuffer;
    for (const char16_t* name : {u"tail", u"spare"}) {
      auto* bone = new S3DModelBoneSpace;
      bone->SetOwnerModel(m_model);
      bone->SetBoneHandle(S3DVector{0.0, -1.0, 0.0});
      m_model->AddBoneAs(name, bone);
      m_model->GetRootBone().AddSpace(bone);
    }
    m_poser = std::make_unique<S3DBasicInertialPoser>();
    m_poser->SetTarget(m_model, true);
    m_poser->AddBoneName(u"tail");
  }
  void TearDown() override {
    m_poser.reset();
    delete m_model;
    EXPECT_EQ(composer_test::HeapBlocks(), m_before);
  }
  // One frame of the item at x after seconds.
  void Frame(double x, double seconds) {
    m_poser->AddTime(seconds);
    m_poser->Step(S3DMatrix(), S3DVector{x, 0.0, 0.0});
  }
  const S3DBasicInertialPoser::BoneState& State() { return *m_poser->GetBoneState(0); }
  S3DModelBoneSpace* TailBone() { return m_model->GetBoneAs(u"tail"); }

  uint32_t m_before = 0;
  S3DModelBuffer* m_model = nullptr;
  std::unique_ptr<S3DBasicInertialPoser> m_poser;
};

TEST_F(Tail, MovingItemSwingsTheTipInsideTheCone) {
  m_poser->SetFreeAngle(20.0);
  Frame(0.0, 1.0 / 60);
  for (int i = 1; i <= 10; ++i) Frame(0.2 * i, 1.0 / 60);
  const double angle = AngleDegrees(State().tip, S3DVector{0.0, -1.0, 0.0});
  EXPECT_GT(angle, 0.5);  // it lags
  EXPECT_LE(angle, 20.0 + 1e-9);
  EXPECT_NEAR(State().tip.Length(), 1.0, 1e-12);
  // The bone's turn carries its handle onto the tip.
  const S3DVector turned = TailBone()->GetLocalMatrix() * S3DVector{0.0, -1.0, 0.0};
  EXPECT_NEAR((turned - State().tip).Length(), 0.0, 1e-9);
}

TEST_F(Tail, FreeAngleZeroKeepsTheTipOnItsRestDirection) {
  m_poser->SetFreeAngle(0.0);
  Frame(0.0, 1.0 / 60);
  for (int i = 1; i <= 10; ++i) Frame(0.5 * i, 1.0 / 60);
  EXPECT_LT(AngleDegrees(State().tip, S3DVector{0.0, -1.0, 0.0}), 1e-6);
}

TEST_F(Tail, AttenuationOneStopsAtOnceAndZeroKeepsTheSpeed) {
  for (double attenuation : {1.0, 0.0}) {
    m_poser->Restart();
    m_poser->SetFreeAngle(30.0);
    m_poser->SetHardness(0.0);
    m_poser->SetEffect(1.0);
    m_poser->SetAttenuation(attenuation);
    Frame(0.0, 1.0 / 60);
    Frame(0.01, 1.0 / 60);
    Frame(0.02, 1.0 / 60);
    m_poser->SetEffect(0.0);  // no more push: only the speed it has
    Frame(0.02, 1.0 / 60);
    const double speed = State().velocity.Length();
    Frame(0.02, 1.0 / 60);
    if (attenuation == 1.0) {
      EXPECT_EQ(speed, 0.0);
      EXPECT_EQ(State().velocity.Length(), 0.0);
    } else {
      EXPECT_GT(speed, 0.0);
      EXPECT_NEAR(State().velocity.Length(), speed, 1e-12);
    }
  }
}

TEST_F(Tail, FramesWithoutTimeKeepTheLastPose) {
  Frame(0.0, 1.0 / 60);
  Frame(0.3, 1.0 / 60);
  const S3DMatrix last = TailBone()->GetLocalMatrix();
  // Another pose step of the frame turns the bone; a frame without time
  // puts the simulated pose back.
  TailBone()->SetLocalMatrix(S3DMatrix());
  Frame(0.3, 0.0);
  const S3DMatrix kept = TailBone()->GetLocalMatrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(kept.m[r][c], last.m[r][c]);
}

TEST_F(Tail, AStalledFrameIsSteppedInPiecesAndStaysFinite) {
  // Stiff and undamped: one 5 s step would throw the spring far out.
  m_poser->SetHardness(1.0);
  m_poser->SetAttenuation(0.0);
  m_poser->SetEffect(1.0);
  m_poser->SetFreeAngle(10.0);
  Frame(0.0, 1.0 / 60);
  Frame(10.0, 5.0);
  const S3DVector stalledTip = State().tip;
  const S3DVector stalledVelocity = State().velocity;
  EXPECT_TRUE(std::isfinite(stalledVelocity.Length()));
  EXPECT_LE(AngleDegrees(stalledTip, S3DVector{0.0, -1.0, 0.0}), 10.0 + 1e-9);
  // The same as fifty frames of 0.1 s with the item moving evenly (from
  // the same rest pose).
  TailBone()->SetLocalMatrix(S3DMatrix());
  m_poser->Restart();
  Frame(0.0, 1.0 / 60);
  for (int i = 1; i <= 50; ++i) Frame(10.0 * i / 50, 0.1);
  EXPECT_NEAR((State().tip - stalledTip).Length(), 0.0, 1e-6);
  EXPECT_NEAR((State().velocity - stalledVelocity).Length(), 0.0, 1e-6);
}

// A stall of hours (or of times whose sum overflows) costs no more steps
// than the longest stall that is stepped: it ends where that one ends.
TEST_F(Tail, AnEndlessStallIsSteppedAsTheLongestOne) {
  m_poser->SetHardness(1.0);
  m_poser->SetAttenuation(0.0);
  m_poser->SetEffect(1.0);
  const double longest = S3DBasicInertialPoser::kMaxStall;
  Frame(0.0, 1.0 / 60);
  Frame(10.0, longest);
  const S3DVector tip = State().tip;
  const S3DVector velocity = State().velocity;
  struct Stall {
    const char* what;
    std::vector<double> seconds;
  };
  const Stall stalls[] = {
      {"a day", {86400.0}},
      {"the longest timer tick", {4294967295.0 / 1000.0}},
      {"a sum past the largest number", {1e308, 1e308}},
  };
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.what);
    TailBone()->SetLocalMatrix(S3DMatrix());
    m_poser->Restart();
    Frame(0.0, 1.0 / 60);
    for (double t : stall.seconds) m_poser->AddTime(t);
    EXPECT_EQ(m_poser->GetTime(), longest);
    m_poser->Step(S3DMatrix(), S3DVector{10.0, 0.0, 0.0});
    EXPECT_NEAR((State().tip - tip).Length(), 0.0, 1e-9);
    EXPECT_NEAR((State().velocity - velocity).Length(), 0.0, 1e-9);
  }
}

TEST_F(Tail, ATipThatIsNoNumberGoesBackToRest) {
  Frame(0.0, 1.0 / 60);
  Frame(0.5, 1.0 / 60);
  Frame(std::nan(""), 1.0 / 60);
  EXPECT_EQ(State().tip.x, 0.0);
  EXPECT_EQ(State().tip.y, -1.0);
  EXPECT_EQ(State().velocity.Length(), 0.0);
  // and swings again from there
  Frame(0.0, 1.0 / 60);
  Frame(0.5, 1.0 / 60);
  EXPECT_TRUE(std::isfinite(State().tip.Length()));
}

// The target model dies and another is made in its very place (the heap
// gives the block back): the poser binds the bones of the new one, not the
// dead bones of the old.
TEST_F(Tail, AModelRemadeAtTheSameAddressIsBoundAnew) {
  Frame(0.0, 1.0 / 60);
  S3DModelBuffer* const old = m_model;
  delete m_model;
  m_model = nullptr;
  S3DModelBuffer* remade = nullptr;
  std::vector<S3DModelBuffer*> misses;
  for (int tries = 0; tries < 64 && !remade; ++tries) {
    auto* b = new S3DModelBuffer;
    if (b == old)
      remade = b;
    else
      misses.push_back(b);
  }
  for (S3DModelBuffer* b : misses) delete b;
  if (!remade) GTEST_SKIP() << "the heap gave no block back at the old address";
  m_model = remade;
  auto* bone = new S3DModelBoneSpace;
  bone->SetOwnerModel(m_model);
  bone->SetBoneHandle(S3DVector{0.0, -1.0, 0.0});
  m_model->AddBoneAs(u"tail", bone);
  m_model->GetRootBone().AddSpace(bone);
  m_poser->SetTarget(m_model, false);  // what each pose frame does
  EXPECT_EQ(m_poser->GetBone(0), bone);
  Frame(0.5, 1.0 / 60);
  EXPECT_TRUE(std::isfinite(State().tip.Length()));
}

TEST_F(Tail, UnknownNamesStayAndDoNothing) {
  EXPECT_EQ(m_poser->AddBoneName(u"no_such_bone"), 1);
  EXPECT_EQ(m_poser->GetBone(1), nullptr);
  EXPECT_EQ(std::u16string(m_poser->GetBoneName(1)), u"no_such_bone");
  Frame(0.0, 1.0 / 60);
  Frame(1.0, 1.0 / 60);
  EXPECT_EQ(std::u16string(m_poser->GetBoneName(1)), u"no_such_bone");
  EXPECT_NE(m_poser->GetBone(0), nullptr);
}

TEST(InertialPoseController, BoneRowsFollowTheCountWithinItsLimits) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DInertialPoseController");
    ASSERT_NE(made, nullptr);
    std::unique_ptr<S3DInertialPoseController> c(dynamic_cast<S3DInertialPoseController*>(made));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::u16string(c->GetKeyword()), u"inertial_poser");
    EXPECT_EQ(c->GetPropertyCount(), 5u);
    c->SetInteger(4, 2);
    ASSERT_EQ(c->GetPropertyCount(), 7u);
    EXPECT_EQ(std::u16string(c->GetPropertyKey(5)), u"target_bone0");
    EXPECT_EQ(std::u16string(c->GetPropertyLabel(6)), u"ボーン1");
    EXPECT_EQ(c->GetPropertyType(6), typeCommand);
    c->SetString(6, u"arm");
    EXPECT_EQ(std::u16string(c->GetString(6)), u"arm");
    c->SetInteger(4, 1);
    EXPECT_EQ(c->GetPropertyCount(), 6u);
    EXPECT_EQ(c->GetString(6), nullptr);
    struct Case {
      int32_t count;
      uint32_t kept;
    } cases[] = {{-5, 0}, {0, 0}, {3, 3}, {1 << 30, SceneLimits::kMaxPoserBones}};
    for (const Case& k : cases) {
      c->SetInteger(4, k.count);
      EXPECT_EQ(c->GetBoneCount(), k.kept) << k.count;
      EXPECT_EQ(c->GetPropertyCount(), 5u + k.kept);
    }
    // A bound model holds the count to its bones.
    auto* model = new S3DModelBuffer;
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    model->AddBoneAs(u"only", bone);
    model->GetRootBone().AddSpace(bone);
    c->AttachPoseLibrary(nullptr, model);
    EXPECT_EQ(c->GetBoneCount(), 1u);
    EXPECT_EQ(c->GetPropertyCount(), 6u);
    MSystem::SObjectArray<MSystem::SString> names;
    EXPECT_TRUE(c->GetChoiceList(5, names));
    ASSERT_EQ(names.GetLength(), 1u);
    EXPECT_FALSE(c->GetChoiceList(4, names));
    c->OnTimer(nullptr, nullptr, 500);
    EXPECT_EQ(c->GetTime(), 0.5);
    c->OnUpdateFrame(nullptr, 0.0, 3);
    EXPECT_TRUE(c->IsRestartPending());
    EXPECT_EQ(c->GetTime(), 0.0);
    c->AttachPoseLibrary(nullptr, nullptr);
    c.reset();
    delete model;
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
