// Hostile input for the bone items: the spring step under non-finite and
// extreme parameters, times and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_bone_hostile_test {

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

// Bones named outside the basic plane and with Shift-JIS 0x5C trail
// characters register under their exact names; a pose whose joints only
// partly match (others unknown to the tree, a joint of NaN and one of a zero
// quaternion) restores the matching bones only, and a physics step below a
// bone restored to NaN stays finite.
TEST_F(BonePoseHostileTest, OddNamesAndMismatchedJointsRestoreOnlyWhatMatches) {
  const char16_t* kArm = u"\U0001F600\u8868";  // outside the basic plane, then 表
  const char16_t* kHand = u"\u30BD\u80FD";     // ソ能: both end in 0x5C in Shift-JIS
  arm->SetName(kArm);
  hand->SetName(kHand);
  composition->RemoveChild(root, arm);  // names are taken when added: rebuild
  arm = AddBone(root, kArm);
  hand = AddBone(arm, kHand);
  arm->SetString(Bone::propPoseLibrary, u"poses");
  arm->SetString(Bone::propPoseName, u"odd");
  arm->SetMatrix(1, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  S3DModelPose* pose = library->GetPoseAs(u"odd", false);
  ASSERT_NE(pose, nullptr);
  ASSERT_NE(pose->GetJointPoseAs(kArm), nullptr);
  ASSERT_NE(pose->GetJointPoseAs(kHand), nullptr);
  EXPECT_EQ(pose->GetJointPoseAs(u"\u8868"), nullptr);
  // Joints the tree lacks, a NaN rotation for the hand, a zero one for root.
  JointPose* stray = new JointPose;
  pose->SetJointPoseAs(u"nobody", stray);
  pose->GetJointPoseAs(kHand)->rotation = S3DQuaternion{kNaN, 0.0, 0.0, 0.0};
  JointPose* zero = new JointPose;
  zero->rotation = S3DQuaternion{0.0, 0.0, 0.0, 0.0};
  pose->SetJointPoseAs(u"root", zero);
  arm->SetMatrix(1, S3DMatrix());
  host.calls.clear();
  arm->SetString(Bone::propPoseName, u"poses#odd");
  arm->SetBoolean(Bone::cmdRestorePose, true);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"begin"}));
  S3DMatrix m;
  arm->GetMatrix(m, 1);
  EXPECT_NEAR(m.m[0][1], -1.0, 1e-12);
  root->GetMatrix(m, 1);
  EXPECT_EQ(m.m[0][0], 1.0);  // root is above the command's bone: untouched
  // The hand's NaN rotation is refused as every row refuses what is not
  // finite (it keeps the one it had); a physics bone below it steps
  // finitely.
  hand->GetMatrix(m, 1);
  EXPECT_FALSE(std::isnan(m.m[0][0]));
  Bone* tip = AddBone(hand, u"tip");
  tip->SetBoolean(38, true);
  tip->SetScalar(40, 0.0);
  hand->UpdateItemTransform();
  tip->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  tip->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_TRUE(Finite(tip->GetSpring().GetRotation()));
  S3DMatrix local;
  tip->GetLocalMatrix(local);
  for (const auto& row : local.m)
    for (double v : row) EXPECT_TRUE(std::isfinite(v));
}

class BoneTreeHostileTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new Composition(&composer, &info, nullptr, 0);
  }
  void TearDown() override {
    delete composition;
    HeapBalancedTest::TearDown();
  }
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
};

// A chain 10,000 bones deep: the command walks stop 1,024 levels below
// the bone, so mirroring changes exactly those levels and a second mirror
// restores them; reset and copy reach the same levels.
TEST_F(BoneTreeHostileTest, CommandWalksOnAChainTenThousandDeepStopAtTheirLimit) {
  std::vector<Bone*> chain;
  S3DSceneComposer::SpaceSerializer* owner = composition;
  for (int i = 0; i < 10000; ++i) {
    Bone* b = new Bone;
    composition->AddItemChildOf(owner, b, nullptr);
    b->SetVector(0, S3DVector{1.0, 2.0, 3.0});
    b->SetVector(2, S3DVector{2.0, 2.0, 2.0});
    chain.push_back(b);
    owner = b;
  }
  chain[0]->SetScalar(42, 0.5);
  chain[0]->SetBoolean(Bone::cmdReverseBone, true);
  S3DVector p;
  EXPECT_EQ(chain[1024]->GetVector(p, 0).x, -1.0);
  EXPECT_EQ(chain[1025]->GetVector(p, 0).x, 1.0);
  EXPECT_EQ(chain[1024]->GetHandle().z, 1.0);
  chain[0]->SetBoolean(Bone::cmdReverseBone, true);
  for (int i : {0, 1, 1024, 1025, 9999}) EXPECT_EQ(chain[i]->GetVector(p, 0).x, 1.0) << i;
  chain[0]->SetBoolean(Bone::cmdCopyPhysics, true);
  EXPECT_EQ(chain[1024]->GetScalar(42), 0.5);
  EXPECT_EQ(chain[1025]->GetScalar(42), 0.995);
  chain[0]->SetBoolean(Bone::cmdResetMatrix, true);
  EXPECT_EQ(chain[1024]->GetVector(p, 2).x, 1.0);
  EXPECT_EQ(chain[1025]->GetVector(p, 2).x, 2.0);
}

// 10,000 physics siblings under one physics bone, stepped by the timer
// walk: every sibling steps, the parent's velocity stays finite, and a
// second frame runs as well.
TEST_F(BoneTreeHostileTest, TenThousandPhysicsSiblingsStepOnOneParent) {
  Bone* parent = new Bone;
  composition->AddItemChildOf(composition, parent, u"parent");
  parent->SetBoolean(38, true);
  parent->SetScalar(40, 0.0);
  std::vector<Bone*> kids;
  for (int i = 0; i < 10000; ++i) {
    Bone* b = new Bone;
    composition->AddItemChildOf(parent, b, nullptr);
    b->SetBoolean(38, true);
    b->SetScalar(40, 0.0);
    b->SetVector(30, S3DVector{0.0, 1.0, 0.0});
    kids.push_back(b);
  }
  for (int frame = 0; frame < 2; ++frame) {
    parent->SetVector(0, S3DVector{0.1 * frame, 0.0, 0.0});
    parent->UpdateItemTransform();
    parent->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  }
  for (Bone* b : {kids.front(), kids[5000], kids.back()}) {
    EXPECT_TRUE(b->GetSpring().IsValid());
    EXPECT_TRUE(Finite(b->GetSpring().GetTail()));
  }
  EXPECT_TRUE(Finite(parent->GetSpring().GetVelocity()));
}

// A real scene's collision asked with radii of every size and no finite
// number, and masks of every bit: the bone steps, stays finite, and a
// contact is only ever counted for a hit.
TEST_F(BoneTreeHostileTest, SceneCollisionWithExtremeRadiiAndMasksStaysFinite) {
  S3DScene scene;
  ASSERT_EQ(scene.GetStaticCollision().AddSolidSphere(S3DFloatVector{0.0f, 0.0f, 1.0f}, 0.3f, 0), 0);
  Bone* b = new Bone;
  composition->AddItemChildOf(composition, b, u"b");
  b->SetBoolean(38, true);
  b->SetScalar(40, 0.0);
  for (double radius : {0.0, -1.0, 1e-300, 3.5e38, 1e39, 1e300, kInf, -kInf, kNaN})
    for (int32_t mask : {0, 1, -1, 0x8000, INT32_MIN}) {
      SCOPED_TRACE(radius);
      SCOPED_TRACE(mask);
      b->SetScalar(50, radius);
      b->SetInteger(52, mask);
      b->SetBoolean(38, false);
      b->SetBoolean(38, true);
      for (int i = 0; i < 3; ++i) b->OnTimer(&scene, 16);
      EXPECT_TRUE(Finite(b->GetSpring().GetRotation()));
      EXPECT_TRUE(Finite(b->GetSpring().GetTail()));
      S3DMatrix local;
      b->GetLocalMatrix(local);
      for (const auto& row : local.m)
        for (double v : row) EXPECT_TRUE(std::isfinite(v));
    }
}

MSystem::SXMLDocument* TopOf(MSystem::SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

std::u16string Written(S3DSceneComposer::ItemSerializer& item) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(item.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// Bones and materials with extreme finite values, texts outside the basic plane,
// Shift-JIS 0x5C trail characters and the full-width preset names: written,
// read into a new one and written again, the text is the same; the bone
// read back keeps its reference text, raw matrix and physics record.
TEST_F(BoneTreeHostileTest, WriteReadWriteOfBonesAndMaterialsGivesTheSameText) {
  using Material = S3DBonePhysMaterialSerializer;
  const struct {
    double value;
    int32_t mask;
    const char16_t* ref;
    bool exact;  // the document's number text gives the same double back
  } rows[] = {
      {1e300, INT32_MIN, u"[@preset:ゴム膜（軟質）]", true},
      {-1e-300, -1, u"\U0001F600/\u8868\u80FD", true},
      {5e-324, 0x7FFFFFFF, u"mat\\x", true},
      {-0.0, 0, u"", false},
      {1.7976931348623157e308, 0x10000, u"[@preset:布（薄手）]", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mask);
    Material* m = new Material;
    for (uint32_t i = 0; i < bonephys::kRealCount; ++i) m->SetScalar(Material::kFirstProperty + i, r.value);
    m->SetInteger(Material::kMaskProperty, r.mask);
    const std::u16string mt = Written(*m);
    MSystem::SXMLDocument mdoc;
    ASSERT_EQ(mdoc.ParseText(mt.c_str(), nullptr), 0);
    Material* m2 = new Material;
    ASSERT_EQ(m2->ReadElement(&composer, nullptr, nullptr, *TopOf(mdoc)), 0);
    EXPECT_EQ(Written(*m2), mt);
    delete static_cast<S3DScene::Item*>(m2);
    delete static_cast<S3DScene::Item*>(m);

    Bone* b = new Bone;
    b->SetBoolean(38, true);
    b->SetString(Bone::propMaterialRef, r.ref);
    for (uint32_t i = 0; i < bonephys::kRealCount; ++i) b->SetScalar(Bone::propFirstPhysics + i, r.value);
    b->SetInteger(Bone::propPhysicsMask, r.mask);
    double raw[16];
    for (int i = 0; i < 16; ++i) raw[i] = i % 5 == 0 ? 1.0 : r.value;
    ASSERT_EQ(b->SetVectorX(Bone::propOrgMatrix, raw, sizeof raw), 128u);
    b->SetString(Bone::propPoseLibrary, r.ref);
    b->SetString(Bone::propPoseName, u"\U0001F600#\u8868");
    const std::u16string bt = Written(*b);
    MSystem::SXMLDocument bdoc;
    ASSERT_EQ(bdoc.ParseText(bt.c_str(), nullptr), 0);
    Bone* b2 = new Bone;
    ASSERT_EQ(b2->ReadElement(&composer, nullptr, nullptr, *TopOf(bdoc)), 0);
    EXPECT_EQ(Written(*b2), bt);
    EXPECT_EQ(std::u16string(b2->GetString(Bone::propMaterialRef)), r.ref);
    EXPECT_EQ(b2->GetInteger(Bone::propPhysicsMask), b->GetInteger(Bone::propPhysicsMask));
    double back[16];
    ASSERT_EQ(b2->GetVectorX(back, sizeof back, Bone::propOrgMatrix), 128u);
    if (r.exact) {
      EXPECT_EQ(std::memcmp(back, raw, sizeof raw), 0);
    }
    // A physics step on the hostile record stays finite.
    b2->SetScalar(40, 0.0);
    b2->StepPhysics(1.0 / 60.0, nullptr);
    b2->StepPhysics(1.0 / 60.0, nullptr);
    EXPECT_TRUE(Finite(b2->GetSpring().GetRotation()));
    delete static_cast<S3DScene::Space*>(b2);
    delete static_cast<S3DScene::Space*>(b);
  }
}

}  // namespace
}  // namespace MirelGL
