// Hostile input for the bone items: the spring step under non-finite and
// extreme parameters, times and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_edit_host.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/mesh/s3d_bone_physics_step.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace {

using Input = S3DBoneSpringState::Input;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const S3DQuaternion& q) {
  return std::isfinite(q.q0) && std::isfinite(q.q1) && std::isfinite(q.q2) && std::isfinite(q.q3);
}

Input Moving(const S3DBonePhysicsParameters& p, int step, double dt = 1.0 / 60.0) {
  Input in;
  in.params = &p;
  in.h = S3DVector{0.0, 0.0, 1.0};
  in.p = S3DVector{0.0, 0.5, 0.0};
  in.dt = dt;
  in.T = S3DVector{0.05 * step, 0.0, 0.0};
  const double a = 0.03 * step;
  in.G.m[0][0] = std::cos(a), in.G.m[0][1] = -std::sin(a);
  in.G.m[1][0] = std::sin(a), in.G.m[1][1] = std::cos(a);
  return in;
}

class BoneHostileTest : public HeapBalancedTest {};

// Factors and frames that are no finite number, and extreme times: every
// step gives a finite tail and rotation, and sane steps afterwards go on
// from a finite state (NaN used to stay in the state for good).
TEST_F(BoneHostileTest, NonFiniteFactorsFramesAndTimesNeverLeaveNaNBehind) {
  using P = S3DBonePhysicsParameters;
  const struct {
    const char* what;
    double P::* field;
    double value;
    double dt;
    int frame;  // 0 as given, 1 zero handle, 2 singular frame, 3 NaN frame, 4 NaN handle
  } rows[] = {
      {"shrinkable NaN", &P::shrinkable, kNaN, 1 / 60.0, 0},
      {"elasticity inf", &P::elasticity, kInf, 1 / 60.0, 0},
      {"elasticity -inf", &P::elasticity, -kInf, 1 / 60.0, 0},
      {"effect NaN", &P::effect, kNaN, 1 / 60.0, 0},
      {"effect inf", &P::effect, kInf, 1 / 60.0, 0},
      {"effect 1e300", &P::effect, 1e300, 1 / 60.0, 0},
      {"elasticity -5", &P::elasticity, -5.0, 1 / 60.0, 0},
      {"shrinkable 1e6", &P::shrinkable, 1e6, 1 / 60.0, 0},
      {"radius NaN", &P::collision_radius, kNaN, 1 / 60.0, 0},
      {"min_stretch NaN", &P::min_stretch, kNaN, 1 / 60.0, 0},
      {"max_stretch inf", &P::max_stretch, kInf, 1 / 60.0, 0},
      {"limited_angle -inf", &P::limited_angle, -kInf, 1 / 60.0, 0},
      {"dt 4294967.295 s", nullptr, 0, 4294967.295, 0},
      {"dt 1e-300", nullptr, 0, 1e-300, 0},
      {"zero handle", nullptr, 0, 1 / 60.0, 1},
      {"singular frame", nullptr, 0, 1 / 60.0, 2},
      {"NaN frame", nullptr, 0, 1 / 60.0, 3},
      {"NaN handle", nullptr, 0, 1 / 60.0, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    P p;
    if (r.field) p.*r.field = r.value;
    S3DBoneSpringState s;
    for (int i = 0; i < 20; ++i) {
      Input in = Moving(p, i, r.dt);
      if (r.frame == 1) in.h = S3DVector{};
      if (r.frame == 2) in.G = S3DMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
      if (r.frame == 3) in.G.m[0][0] = kNaN;
      if (r.frame == 4) in.h.y = kNaN;
      ASSERT_TRUE(s.Step(in)) << i;
      ASSERT_TRUE(Finite(s.GetRotation())) << i;
      if (r.frame != 4) {
        ASSERT_TRUE(Finite(s.GetTail())) << i;
      }
      ASSERT_TRUE(Finite(s.GetVelocity())) << i;
    }
    const P sane;
    for (int i = 20; i < 40; ++i) ASSERT_TRUE(s.Step(Moving(sane, i)));
    EXPECT_TRUE(Finite(s.GetTail()));
    EXPECT_TRUE(Finite(s.GetRotation()));
    EXPECT_NEAR(s.GetTail().Length(), 1.0, 0.2);
  }
  // Times that are no step: infinite, NaN, or so small that 1/dt overflows.
  for (double dt : {kInf, kNaN, 5e-324, -1.0, 0.0}) {
    const P p;
    S3DBoneSpringState s;
    EXPECT_FALSE(s.Step(Moving(p, 0, dt))) << dt;
    EXPECT_FALSE(s.IsValid());
  }
}

using Bone = S3DBoneSerializer;
using Composition = S3DSceneComposer::Composition;
using Item = S3DSceneComposer::ItemSerializer;

// An edit host that applies each change and runs a scripted action from
// inside ShowMessage before it answers.
class HostileHost : public S3DSceneComposer::EditHost {
 public:
  std::vector<std::string> calls;
  std::function<void()> onMessage;
  int32_t answer = kConfirmed;
  int32_t ShowMessage(const char16_t*, const char16_t*, int32_t kind) override {
    calls.push_back("message " + std::to_string(kind));
    if (onMessage) {
      auto action = std::move(onMessage);
      action();
    }
    return answer;
  }
  void BeginEdit(Composition*, Item*, const char16_t*) override { calls.push_back("begin"); }
  void SetMatrixProperty(Composition*, Item* item, uint32_t index, const S3DMatrix& m) override {
    item->SetMatrix(index, m);
  }
  void SetVectorProperty(Composition*, Item* item, uint32_t index, const S3DVector& v) override {
    item->SetVector(index, v);
  }
  void SetScalarProperty(Composition*, Item* item, uint32_t index, double v) override { item->SetScalar(index, v); }
  void SetIntegerProperty(Composition*, Item* item, uint32_t index, int32_t v) override {
    item->SetInteger(index, v);
  }
  void NotifyResourceModified(S3DSceneComposer::ResourceContainer*) override { calls.push_back("modified"); }
  void NotifyResourceUpdated(S3DSceneComposer::ResourceContainer*) override { calls.push_back("updated"); }
};

// root > arm > hand, a pose library "poses" holding the pose "wave".
class BonePoseHostileTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new Composition(&composer, &info, nullptr, 0);
    root = AddBone(composition, u"root");
    arm = AddBone(root, u"arm");
    hand = AddBone(arm, u"hand");
    AddLibrary();
    composition->SetEditHost(&host);
    arm->SetString(Bone::propPoseLibrary, u"poses");
    arm->SetString(Bone::propPoseName, u"wave");
    arm->SetBoolean(Bone::cmdRegisterPose, true);  // makes "wave"
    ASSERT_NE(library->GetPoseAs(u"wave", false), nullptr);
    host.calls.clear();
  }
  void TearDown() override {
    composer.GetAssets().Clear();
    delete composition;
    HeapBalancedTest::TearDown();
  }
  Bone* AddBone(S3DSceneComposer::SpaceSerializer* owner, const char16_t* name) {
    Bone* b = new Bone;
    composition->AddItemChildOf(owner, b, name);
    return b;
  }
  void AddLibrary() {
    library = new S3DModelPoseLibrary;
    library->SetLibraryName(u"poses");
    ASSERT_EQ(composer.GetAssets().AddResource(u"poses", library, u"pose_lib", nullptr, nullptr, nullptr), 0);
  }
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  Bone* root = nullptr;
  Bone* arm = nullptr;
  Bone* hand = nullptr;
  S3DModelPoseLibrary* library = nullptr;
  HostileHost host;
};

// While the overwrite question is open the host removes the library,
// replaces it by an empty one or deletes the bone itself, and then
// confirms: the command goes on only with what still exists, looked up
// again (it used to write into the dead library's pose, or go on as a
// dead bone).
TEST_F(BonePoseHostileTest, TheHostChangingEverythingWhileItAsksIsSeenAfterTheAnswer) {
  // The library is removed: nothing more happens.
  host.onMessage = [&] { ASSERT_EQ(composer.GetAssets().RemoveResource(u"poses"), 0); };
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"message 2"}));
  EXPECT_EQ(composer.GetAssets().GetPoseLibrary(u"poses"), nullptr);

  // Replaced by a library without the pose: the pose is made in the new one.
  AddLibrary();
  arm->SetBoolean(Bone::cmdRegisterPose, true);  // "wave" again
  host.calls.clear();
  host.onMessage = [&] {
    ASSERT_EQ(composer.GetAssets().RemoveResource(u"poses"), 0);
    AddLibrary();
  };
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"message 2", "modified", "updated"}));
  S3DModelPose* pose = library->GetPoseAs(u"wave", false);
  ASSERT_NE(pose, nullptr);
  EXPECT_NE(pose->GetJointPoseAs(u"arm"), nullptr);
  EXPECT_NE(pose->GetJointPoseAs(u"hand"), nullptr);

  // The host renames the pose text while it asks: the answer was about "wave".
  host.calls.clear();
  host.onMessage = [&] { arm->SetString(Bone::propPoseName, u"other"); };
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"message 2", "modified", "updated"}));
  EXPECT_EQ(library->GetPoseAs(u"other", false), nullptr);
  arm->SetString(Bone::propPoseName, u"wave");

  // The bone deletes itself (with its child) while asked.
  host.calls.clear();
  host.onMessage = [&] {
    ASSERT_EQ(composition->RemoveChild(root, arm), 0);
    arm = hand = nullptr;
  };
  Bone* asked = arm;
  asked->SetBoolean(Bone::cmdRegisterPose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"message 2"}));
  EXPECT_EQ(root->GetSubItemCount(), 0u);
}

// The host asks again from inside the question (the same command run
// twice, nested): both runs finish, the pose holds each bone once.
TEST_F(BonePoseHostileTest, ARegisterFromInsideTheQuestionFinishesBothRuns) {
  host.onMessage = [&] { arm->SetBoolean(Bone::cmdRegisterPose, true); };
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"message 2", "message 2", "modified", "updated", "modified",
                                                  "updated"}));
  S3DModelPose* pose = library->GetPoseAs(u"wave", false);
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->GetJointPoseCount(), 2u);  // arm and hand, from the bone down
}

}  // namespace
}  // namespace MirelGL
