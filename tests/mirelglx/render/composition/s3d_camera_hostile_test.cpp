// Hostile use of the dynamic camera, its controllers, the camera-relative
// space and controller, and the space referencer: controllers removed in
// the camera's own frame, values that are not finite or far out of range,
// loops through several referencers, odd paths, and targets deleted while
// attached.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/composition/camera/s3d_space_reference_controller.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_camera_hostile_test {

using composer_test::HeapBlocks;
using Referencer = S3DSpaceReferenceController;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void ExpectNear(const S3DVector& a, const S3DVector& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

template <class Node>
S3DVector ScenePosition(Node* node) {
  S3DMatrix m;
  S3DVector p;
  node->GetGlobalTransform(m, p);
  return p;
}

// ---- the camera's own frame ----

// Logs its id, moves the eye one step on x, and does what it is told to
// the camera's controller list while it runs.
class MeddlingController : public S3DDynamicCamera::CameraController {
 public:
  enum Act { kNothing, kRemoveSelf, kRemoveNext, kAddOne, kDisableNext };
  MeddlingController(int id, std::vector<int>* log, Act act)
      : CameraController(u"meddle"), m_id(id), m_log(log), m_act(act) {}
  void ApplyToCamera(S3DScene*, S3DDynamicCamera* camera) override {
    S3DSceneComposer::ItemSerializer* owner = camera->AsSerializer();
    const int32_t at = owner->IndexOfController(this);
    switch (m_act) {
      case kRemoveSelf: owner->RemoveController(static_cast<uint32_t>(at)); break;
      case kRemoveNext: owner->RemoveController(static_cast<uint32_t>(at + 1)); break;
      case kAddOne: owner->AddController(new MeddlingController(m_id * 10, m_log, kNothing)); break;
      case kDisableNext:
        if (S3DSceneComposer::Controller* next = owner->GetController(static_cast<uint32_t>(at + 1)))
          next->SetControllerFlags(next->GetControllerFlags() | S3DSceneComposer::Controller::ctrlDisabled);
        break;
      case kNothing: break;
    }
    // Touches itself after the change: it must still be alive.
    m_log->push_back(m_id);
    S3DVector e = camera->GetLiveEye();
    e.x += 1.0;
    camera->SetLiveView(e, camera->GetLiveTarget(), camera->GetLiveTop());
  }

 private:
  int m_id;
  std::vector<int>* m_log;
  Act m_act;
};

TEST(CameraFrameHostile, ControllersChangedDuringTheCamerasOwnFrame) {
  using Act = MeddlingController::Act;
  const struct {
    Act first;
    std::vector<int> frame1, frame2;  // ids run in each frame
  } cases[] = {
      // Removal of itself: it finishes, the next still runs; gone after.
      {Act::kRemoveSelf, {1, 2, 3}, {2, 3}},
      // Removal of the next: it runs no more from the next frame.
      {Act::kRemoveNext, {1, 2, 3}, {1, 3}},
      // An addition waits for the next frame.
      {Act::kAddOne, {1, 2, 3}, {1, 2, 3, 10}},
      // Disabling the next takes effect at once.
      {Act::kDisableNext, {1, 3}, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first));
    const uint32_t before = HeapBlocks();
    {
      std::vector<int> log;
      auto* camera = new S3DDynamicCamera;
      camera->AddController(new MeddlingController(1, &log, c.first));
      camera->AddController(new MeddlingController(2, &log, Act::kNothing));
      camera->AddController(new MeddlingController(3, &log, Act::kNothing));
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      EXPECT_EQ(log, c.frame1);
      EXPECT_EQ(camera->GetLiveEye().x, static_cast<double>(c.frame1.size()));
      log.clear();
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      EXPECT_EQ(log, c.frame2);
      delete static_cast<S3DScene::Camera*>(camera);
    }
    EXPECT_EQ(HeapBlocks(), before);
  }
}


// ---- values out of range ----

// An item following a scene camera that stands far out or nowhere.
class FarCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    item = new composer_test::TestItem;
    controller = new S3DCameraRelativeController;
    ASSERT_GE(item->AddController(controller), 0);
    scene = new S3DScene;
    camera = new S3DScene::Camera;
    scene->SetMainCamera(camera);
  }
  void TearDown() override {
    delete static_cast<S3DScene::Item*>(item);
    delete camera;
    delete scene;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  composer_test::TestItem* item = nullptr;
  S3DCameraRelativeController* controller = nullptr;
  S3DScene* scene = nullptr;
  S3DScene::Camera* camera = nullptr;
  uint32_t m_blocks = 0;
};

// An axis whose snapped value would not be finite keeps the item's value;
// the finite axes still follow.
TEST_F(FarCameraTest, AFollowedAxisWithoutAFiniteValueKeepsTheItemsOwn) {
  const struct {
    S3DVector unit, base, camera, want;
  } cases[] = {
      {{kInf, 10, -kInf}, {0, 0, 0}, {-3, -3, 3}, {4, -10, -6}},            // 0 x inf
      {{kNaN, 1e-300, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},                  // as zero
      {{1e-6, 1, 1}, {0, 0, 0}, {1e308, 2.5, 1}, {4, 2, 1}},                 // the quotient overflows
      {{0, 0, 0}, {1e308, 0, 0}, {1e308, 1, 1}, {4, 1, 1}},                  // the sum overflows
      {{1, 1, 1}, {0, 0, 0}, {kNaN, 1, kInf}, {4, 1, -6}},                   // the camera nowhere
      {{1e300, 1e300, 1}, {0, 0, 0}, {-3, 3, 1}, {-1e300, 0, 1}},            // huge but finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera.x << " " << c.camera.y << " " << c.camera.z);
    item->SetItemPosition(S3DVector{4, 7.5, -6});
    controller->SetVector(1, c.unit);
    controller->SetVector(0, c.base);
    camera->SetCameraPosition(c.camera);
    controller->OnTimer(scene, item, 16);
    const S3DVector got = item->GetLocalTransform().position;
    EXPECT_TRUE(Finite(got));
    ExpectNear(got, c.want, 1e-9);
  }
}

// The camera-relative space keeps its last transform when the camera's
// frame gives none that is finite.
TEST(RelativeSpaceHostile, ACameraFarOutOrNowhereKeepsTheLastTransform) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* camera = new S3DSceneComposer::CameraSerializer;
    auto* space = new S3DCameraRelativeSpace;
    composition->AddItemChildOf(composition, camera->AsSerializer(), u"cam");
    composition->AddItemChildOf(composition, space, u"hud");
    space->SetString(30, u"cam");
    space->SetLocalPosition(S3DVector{1.5e308, 0, 1});
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    space->UpdateFromCamera();
    const S3DScene::LocalTransform kept = space->GetLocalTransform();
    ASSERT_TRUE(Finite(kept.position));
    const S3DVector eyes[] = {{1.5e308, 0, 0}, {kNaN, 0, 0}, {0, kInf, 0}};
    for (const S3DVector& eye : eyes) {
      camera->SetCameraPosition(eye);
      camera->SetCameraTarget(S3DVector{eye.x, eye.y, 1});
      space->UpdateFromCamera();
      EXPECT_TRUE(Finite(space->GetLocalTransform().position));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(space->GetLocalTransform().position.x, kept.position.x);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(space->GetLocalTransform().matrix.m[i][j], kept.matrix.m[i][j]);
      }
    }
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Angles in degrees between two directions.
double AngleDegrees(const S3DVector& a, const S3DVector& b) {
  const double c = (a.x * b.x + a.y * b.y + a.z * b.z) / (a.Length() * b.Length());
  return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) * 180.0 / 3.141592653589793;
}

// A frequency that once was not finite does not stop the swing for good,
// and a one-off record with values that are not finite adds nothing
// rather than silencing the steady swing.
TEST(WiggleHostile, ValuesThatAreNotFiniteDoNotStopTheSwingForGood) {
  const uint32_t before = HeapBlocks();
  {
    auto* camera = new S3DDynamicCamera;
    camera->SetCameraTarget(S3DVector{0, 0, 10});
    auto* wiggle = new S3DCameraWiggleController;
    ASSERT_GE(camera->AddController(wiggle), 0);
    wiggle->SetScalar(0, 2.0);
    const double bad[] = {kNaN, kInf, -kInf, 1e308};
    for (const double f : bad) {
      SCOPED_TRACE(f);
      wiggle->SetScalar(1, f);
      wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      EXPECT_TRUE(Finite(camera->GetLiveTarget()));
      EXPECT_TRUE(std::isfinite(wiggle->GetPhaseX()));
      wiggle->SetScalar(1, 0.0);  // a still swing at its last phase
      wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      const double swing = AngleDegrees(camera->GetLiveTarget() - camera->GetLiveEye(), S3DVector{0, 0, 1});
      EXPECT_NEAR(swing, std::fabs(2.0 * std::cos(wiggle->GetPhaseX())), 1e-4);
    }
    // A long run keeps the phase small (no precision lost over hours).
    wiggle->SetScalar(1, 10.0);
    for (int i = 0; i < 1000; ++i) wiggle->OnTimer(nullptr, camera->AsSerializer(), 3600000);
    EXPECT_LT(std::fabs(wiggle->GetPhaseX()), 2 * 3.141592653589793 + 1e-9);
    // A record with a phase that is not finite: the steady swing stays.
    wiggle->SetScalar(1, 0.0);
    S3DCameraWiggleController::Wiggle w;
    w.amplitudeX = 1.0f;
    w.frequencyX = std::numeric_limits<float>::infinity();
    w.duration = 10.0;
    wiggle->AddWiggle(w);
    S3DCameraWiggleController::Wiggle loud;
    loud.amplitudeY = std::numeric_limits<float>::quiet_NaN();
    loud.duration = 10.0;
    wiggle->AddWiggle(loud);
    wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    const double swing = AngleDegrees(camera->GetLiveTarget() - camera->GetLiveEye(), S3DVector{0, 0, 1});
    EXPECT_NEAR(swing, std::fabs(2.0 * std::cos(wiggle->GetPhaseX())), 1e-4);
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// ---- the space referencer ----

// The spaces "ground" (y 5), "box" (x 1, its child "lid"), the dynamic
// model "robot" (z 2; bones "arm", below it "hand"), the item "rider"
// (z 3).
class ReferencerHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    ground = new S3DSceneComposer::SpaceSerializer;
    box = new S3DSceneComposer::SpaceSerializer;
    lid = new S3DSceneComposer::SpaceSerializer;
    robot = new S3DDynamicModelSerializer;
    rider = new composer_test::TestItem;
    composition->AddItemChildOf(composition, ground, u"ground");
    composition->AddItemChildOf(composition, box, u"box");
    composition->AddItemChildOf(box, lid, u"lid");
    composition->AddItemChildOf(composition, robot->AsSerializer(), u"robot");
    composition->AddItemChildOf(composition, rider, u"rider");
    ground->S3DScene::Space::SetLocalPosition(S3DVector{0, 5, 0});
    box->S3DScene::Space::SetLocalPosition(S3DVector{1, 0, 0});
    robot->AsItem()->SetLocalPosition(S3DVector{0, 0, 2});
    rider->S3DScene::Item::SetLocalPosition(S3DVector{0, 0, 3});
    buffer = MakeModel();
    robot->SetModelResource(buffer);
    ASSERT_NE(Bone(u"arm"), nullptr);
  }
  void TearDown() override {
    delete composition;
    delete buffer;
    delete spare;
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  static S3DModelBuffer* MakeModel() {
    auto* model = new S3DModelBuffer;
    S3DModelBoneSpace* arm = AddBone(model, u"arm", nullptr, S3DVector{0, 1, 0});
    AddBone(model, u"hand", arm, S3DVector{0, 1, 0});
    return model;
  }
  static S3DModelBoneSpace* AddBone(S3DModelBuffer* model, const char16_t* name, S3DModelBoneSpace* parent,
                                    const S3DVector& position) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->S3DScene::Space::SetLocalPosition(position);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // The robot's own posed copy's bone.
  S3DModelBoneSpace* Bone(const char16_t* name) {
    S3DModelBuffer* copy = robot->GetOwnModelIfCurrent();
    return copy ? copy->GetBoneAs(name) : nullptr;
  }
  Referencer* Attach(S3DSceneComposer::ItemSerializer* owner) {
    auto* controller = new Referencer;
    EXPECT_GE(owner->AddController(controller), 0);
    return controller;
  }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  S3DSceneComposer::SpaceSerializer *ground = nullptr, *box = nullptr, *lid = nullptr;
  S3DDynamicModelSerializer* robot = nullptr;
  composer_test::TestItem* rider = nullptr;
  S3DModelBuffer* buffer = nullptr;
  S3DModelBuffer* spare = nullptr;
  uint32_t m_blocks = 0;
};

// A -> B@bone -> C -> A through three referencers: the one closing the
// loop is refused, whichever order they come in.
TEST_F(ReferencerHostileTest, ALoopThroughSeveralReferencersAndABoneIsRefused) {
  Referencer* onBox = Attach(box);
  Referencer* onRobot = Attach(robot->AsSerializer());
  Referencer* onGround = Attach(ground);
  onBox->SetString(0, u"robot@arm");  // box rides the robot's arm
  onRobot->SetString(0, u"ground");   // the robot stands on the ground
  ASSERT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(Bone(u"arm")));
  ASSERT_EQ(robot->AsItem()->GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  const S3DVector groundAt = ScenePosition(static_cast<S3DScene::Space*>(ground));
  onGround->SetString(0, u"box");  // the ground on the box: a loop
  EXPECT_EQ(ground->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  ExpectNear(ScenePosition(static_cast<S3DScene::Space*>(ground)), groundAt, 1e-12);
  onGround->SetString(0, u"lid");  // below the box: the same loop
  EXPECT_EQ(ground->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  // The scene placement is still computable (no loop was closed).
  EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Space*>(lid))));
  // The other way round: the ground rides the box first, then the robot
  // is asked onto the ground.
  onRobot->SetString(0, u"");
  onGround->SetString(0, u"box");
  ASSERT_EQ(ground->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(box));
  onRobot->SetString(0, u"ground");
  EXPECT_EQ(robot->AsItem()->GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  // The notification pass resolves again and still refuses.
  onRobot->Notify(nullptr, robot->AsSerializer(), 0x2);
  EXPECT_EQ(robot->AsItem()->GetParentSpace(), static_cast<S3DScene::Space*>(composition));
}

// Paths that name nothing leave the target at its owner; odd but real
// names still resolve.
TEST_F(ReferencerHostileTest, OddPathsNameNothingOrExactlyWhatTheySay) {
  auto* odd = new S3DSceneComposer::SpaceSerializer;
  composition->AddItemChildOf(composition, odd, u"\U0001F600\u30BD\u8868");  // outside the BMP, trail bytes 0x5C
  Referencer* r = Attach(rider);
  const struct {
    const char16_t* path;
    S3DScene::Space* parent;
  } cases[] = {
      {u"robot@", composition}, {u"@arm", composition},  {u"@@", composition},       {u"@", composition},
      {u"robot@@arm", composition}, {u"arm", composition}, {u"missing", composition},
      {u"\U0001F600", composition}, {u"\xD83D", composition}, {u"ground@arm", composition},
      {u"\U0001F600\u30BD\u8868", odd}, {u"robot@hand", nullptr}, {u"ground", ground},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (&c - cases));
    r->SetString(0, c.path);
    S3DScene::Space* want = c.parent ? c.parent : static_cast<S3DScene::Space*>(Bone(u"hand"));
    EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), want);
    ExpectNear(ScenePosition(static_cast<S3DScene::Item*>(rider)), S3DVector{0, 0, 3}, 1e-12);
  }
  r->SetString(0, nullptr);
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  r->SetString(1, u"\U0001F600");  // a bone name for an owner without a model
  EXPECT_EQ(r->GetTargetItem(), nullptr);
}

// The space a target rides on is deleted, or the model whose bone it rides
// on is reloaded, or the owner goes: nothing is left pointing at freed
// memory and the scene is still walkable.
TEST_F(ReferencerHostileTest, WhatATargetRidesOnOrItsOwnerDeletedWhileAttached) {
  Referencer* onRider = Attach(rider);
  onRider->SetString(0, u"box");
  Referencer* onLid = Attach(lid);
  onLid->SetString(0, u"robot@hand");
  Referencer* onRobot = Attach(robot->AsSerializer());
  onRobot->SetString(1, u"arm");  // the robot's own arm onto the ground
  onRobot->SetString(0, u"ground");
  ASSERT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(box));
  ASSERT_EQ(Bone(u"arm")->GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  // A reload of the robot's model: its bones are new ones.
  spare = MakeModel();
  robot->SetModelResource(spare);
  ASSERT_NE(Bone(u"hand"), nullptr);
  EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Space*>(lid))));
  EXPECT_EQ(onRobot->GetTargetSpace(), nullptr);
  onRobot->Notify(nullptr, robot->AsSerializer(), 0x2);
  EXPECT_EQ(onRobot->GetTargetSpace(), static_cast<S3DScene::Space*>(Bone(u"arm")));
  EXPECT_EQ(Bone(u"arm")->GetParentSpace(), static_cast<S3DScene::Space*>(ground));
  onLid->Notify(nullptr, lid, 0x2);
  EXPECT_EQ(lid->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(Bone(u"hand")));
  // The box goes while the rider rides it (and the lid with it).
  composition->RemoveChild(composition, box);
  EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Item*>(rider))));
  // The path names nothing now: the next resolution puts it back home.
  onRider->Notify(nullptr, rider, 0x2);
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  // The ground goes while the robot's arm rides it.
  composition->RemoveChild(composition, ground);
  EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Space*>(Bone(u"hand")))));
  onRobot->Notify(nullptr, robot->AsSerializer(), 0x2);
  EXPECT_EQ(onRobot->GetTargetSpace(), static_cast<S3DScene::Space*>(Bone(u"arm")));
  // The robot goes with its referencer.
  composition->RemoveChild(composition, robot->AsSerializer());
  onRider->SetString(0, u"robot@arm");
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
}


// ---- write, read, write ----

std::u16string WrittenController(S3DSceneComposer::Controller& c) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(c.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// Every controller written with hostile values reads back to the same
// values and writes the same text again; values that are not finite (which
// the property reader does not take) come back as finite defaults, never
// as NaN.
TEST(CameraControllersWritten, HostileValuesSurviveWriteReadWrite) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    const double scalars[] = {1e300, -1e300, 0.0, -2.5, 12345.625, kNaN, kInf, -kInf};
    for (const double v : scalars) {
      SCOPED_TRACE(v);
      const bool finite = std::isfinite(v);
      S3DCameraWiggleController a;
      for (uint32_t i = 0; i < 4; ++i) a.SetScalar(i, v);
      S3DCameraRelativeController r;
      r.SetVector(0, S3DVector{v, -v, 1});
      r.SetVector(1, S3DVector{v, 1e-8, -v});
      r.SetBoolean(3, false);
      S3DCameraWiggleController a2;
      S3DCameraRelativeController r2;
      const struct {
        S3DSceneComposer::Controller* from;
        S3DSceneComposer::Controller* to;
      } pairs[] = {{&a, &a2}, {&r, &r2}};
      for (const auto& p : pairs) {
        MSystem::SXMLDocument element;
        ASSERT_EQ(p.from->WriteElement(0, element, 0), 0);
        const std::u16string first = composer_test::XmlText(element);
        p.to->ReadElement(&composer, composition, element);
        if (finite) {
          EXPECT_EQ(WrittenController(*p.to), first) << std::string(first.begin(), first.end());
        }
      }
      for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(a2.GetScalar(i)));
        if (finite) {
          EXPECT_EQ(a2.GetScalar(i), v);
        }
      }
      S3DVector out;
      const S3DVector base = r2.GetVector(out, 0);
      EXPECT_TRUE(Finite(base));
      EXPECT_TRUE(Finite(r2.GetVector(out, 1)));
      if (finite) {
        EXPECT_EQ(base.x, v);
      }
      EXPECT_FALSE(r2.GetBoolean(3));
    }
    const char16_t* paths[] = {u"", u"@", u"@@", u"item@", u"@bone", u"\U0001F600@\u30BD\u8868", u"a\"<&>'b"};
    for (const char16_t* path : paths) {
      S3DSpaceReferenceController a;
      a.SetString(0, path);
      a.SetString(1, path);
      S3DCameraRelationController b;
      b.SetString(0, path);
      S3DSceneComposer::Controller* written[] = {&a, &b};
      for (S3DSceneComposer::Controller* c : written) {
        MSystem::SXMLDocument element;
        ASSERT_EQ(c->WriteElement(0, element, 0), 0);
        const std::u16string first = composer_test::XmlText(element);
        S3DSceneComposer::Controller* back =
            c == &a ? static_cast<S3DSceneComposer::Controller*>(new S3DSpaceReferenceController)
                    : static_cast<S3DSceneComposer::Controller*>(new S3DCameraRelationController);
        back->ReadElement(&composer, composition, element);
        EXPECT_EQ(std::u16string(back->GetString(0) ? back->GetString(0) : u""), std::u16string(path));
        EXPECT_EQ(WrittenController(*back), first);
        delete back;
      }
    }
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}


std::u16string WrittenItem(S3DSceneComposer::ItemSerializer& item) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(item.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// The camera-relative space and the dynamic camera, with odd names and far
// values, write the same text after a read.
TEST(CameraItemsWritten, WriteReadWriteKeepsTheText) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* other = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    const char16_t* names[] = {u"", u"\U0001F600\u30BD\u8868", u"cam@", u"a\"<&>'b"};
    for (const char16_t* name : names) {
      auto* space = new S3DCameraRelativeSpace;
      composition->AddItemChildOf(composition, space, u"hud");
      space->SetString(30, name);
      space->SetBoolean(31, true);
      space->SetVector(0, S3DVector{1e300, -2.5, 0});
      auto* camera = new S3DDynamicCamera;
      composition->AddItemChildOf(composition, camera->AsSerializer(), u"dyn");
      camera->SetCameraPosition(S3DVector{1e300, -1e300, 3});
      camera->SetCameraTarget(S3DVector{1e300, 0, 4});
      camera->SetCameraTop(S3DVector{0, 0, 0});
      const struct {
        S3DSceneComposer::ItemSerializer* from;
        S3DSceneComposer::ItemSerializer* to;
        const char16_t* name;
      } pairs[] = {{space, new S3DCameraRelativeSpace, u"hud"},
                   {camera->AsSerializer(), (new S3DDynamicCamera)->AsSerializer(), u"dyn"}};
      for (const auto& p : pairs) {
        MSystem::SXMLDocument element;
        ASSERT_EQ(p.from->WriteElement(0, element, 0), 0);
        const std::u16string first = composer_test::XmlText(element);
        other->AddItemChildOf(other, p.to, p.name);
        p.to->ReadElement(&composer, other, other, element);
        EXPECT_EQ(WrittenItem(*p.to), first) << std::string(first.begin(), first.end());
        other->RemoveChild(other, p.to);
      }
      composition->RemoveChild(composition, space);
      composition->RemoveChild(composition, camera->AsSerializer());
    }
    delete other;
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// ---- names resolved again ----

// The relation's path is read before the space it names exists (a document
// that lists the camera first), or the space is replaced by another of the
// same name: the notification pass links it as the camera-relative space's
// own camera name is linked.
TEST(RelationHostile, ThePathIsResolvedAgainAtTheNotificationPass) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* camera = new S3DDynamicCamera;
    composition->AddItemChildOf(composition, camera->AsSerializer(), u"dyn");
    auto* relation = new S3DCameraRelationController;
    ASSERT_GE(camera->AddController(relation), 0);
    relation->SetString(0, u"hud");
    EXPECT_EQ(relation->GetLinkedSpace(), nullptr);
    auto* hud = new S3DCameraRelativeSpace;
    composition->AddItemChildOf(composition, hud, u"hud");
    composition->Notify(nullptr, 0x2);
    EXPECT_EQ(relation->GetLinkedSpace(), hud);
    // Replaced by another of the same name.
    composition->RemoveChild(composition, hud);
    EXPECT_EQ(relation->GetLinkedSpace(), nullptr);
    auto* again = new S3DCameraRelativeSpace;
    composition->AddItemChildOf(composition, again, u"hud");
    composition->Notify(nullptr, 0x2);
    EXPECT_EQ(relation->GetLinkedSpace(), again);
    // A pass without the resolution bit changes nothing; an emptied path
    // unlinks.
    relation->SetString(0, u"");
    composition->Notify(nullptr, 0x1);
    EXPECT_EQ(relation->GetLinkedSpace(), nullptr);
    composition->Notify(nullptr, 0x2);
    EXPECT_EQ(relation->GetLinkedSpace(), nullptr);
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// ---- many records, threads ----

// A hundred thousand one-off records with extreme seeds: each step stays
// linear, the records go when over, and the heaps are back where they were.
TEST(WiggleHostile, AHundredThousandRecordsAndExtremeSeeds) {
  const uint32_t before = HeapBlocks();
  {
    auto* camera = new S3DDynamicCamera;
    camera->SetCameraTarget(S3DVector{0, 0, 10});
    auto* wiggle = new S3DCameraWiggleController;
    ASSERT_GE(camera->AddController(wiggle), 0);
    for (const uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      wiggle->SetSeed(seed);
      for (uint32_t i = 0; i < 20000; ++i) {
        S3DCameraWiggleController::Wiggle w;
        w.flags = static_cast<uint8_t>(i & 7);
        w.amplitudeX = 1e-4f;
        w.amplitudeY = 1e-4f;
        w.frequencyX = static_cast<float>(i % 50);
        w.duration = (i % 3) == 0 ? -1.0 : 0.032 * (1 + i % 4);
        wiggle->AddWiggle(w);
      }
    }
    ASSERT_EQ(wiggle->GetWiggleCount(), 100000u);
    for (int step = 0; step < 10; ++step) {
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      EXPECT_TRUE(Finite(camera->GetLiveTarget()));
      EXPECT_TRUE(Finite(camera->GetLiveTop()));
      wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
    }
    EXPECT_EQ(wiggle->GetWiggleCount(), 0u);
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// One thread steps the camera and the referencer under the scene lock (as
// an update section does), the wiggle's step under its owner's lock (as
// the controller dispatch does), while another adds and clears wiggles
// (under the owner's lock, which the setters take) and changes the
// reference text under the scene lock.
TEST_F(ReferencerHostileTest, AnotherThreadChangesTextsWhileTheSceneSteps) {
  auto* camera = new S3DDynamicCamera;
  composition->AddItemChildOf(composition, camera->AsSerializer(), u"dyn");
  camera->SetCameraTarget(S3DVector{0, 0, 10});
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  wiggle->SetScalar(0, 1.0);
  Referencer* r = Attach(rider);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    const char16_t* paths[] = {u"ground", u"robot@arm", u"box", u"", u"lid", u"missing"};
    for (int i = 0; i < 402; ++i) {
      S3DScene::LockGlobal(-1);
      r->SetString(0, paths[i % 6]);
      S3DScene::UnlockGlobal();
      S3DCameraWiggleController::Wiggle w;
      w.amplitudeY = 0.5f;
      w.duration = 0.05;
      wiggle->AddWiggle(w);
      if (i % 50 == 0) wiggle->ClearWiggles();
    }
    stop = true;
  });
  int steps = 0;
  while (!stop || steps < 10) {
    S3DScene::LockGlobal(-1);
    {
      S3DControllerStateLock step(wiggle);
      wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
    }
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    composition->Notify(nullptr, 0x2);
    r->OnUpdateFrame(rider, 0.0, 3);
    EXPECT_TRUE(Finite(camera->GetLiveTarget()));
    EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Item*>(rider))));
    S3DScene::UnlockGlobal();
    ++steps;
  }
  other.join();
  EXPECT_EQ(std::u16string(r->GetString(0)), u"missing");
  EXPECT_EQ(rider->S3DScene::Item::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
}


// Every camera controller on views without a usable direction or far out:
// no value that is not finite reaches the live view, and a view that was
// finite stays finite.
TEST(CameraFrameHostile, DegenerateAndFarViewsThroughEveryController) {
  const uint32_t before = HeapBlocks();
  {
    const struct {
      S3DVector eye, target, top;
    } views[] = {
        {{0, 0, 0}, {0, -10, 0}, {0, -1, 0}},        // along the top axis
        {{0, 0, 0}, {0, 10, 0}, {0, -1, 0}},         // against it
        {{1, 2, 3}, {1, 2, 3}, {0, -1, 0}},          // no direction
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}},           // no top
        {{1e300, 1e300, 0}, {-1e300, 0, 1e300}, {0, -1, 0}},  // far out
        {{1e-300, 0, 0}, {0, 0, 1e-300}, {0, -1e-300, 0}},    // tiny
    };
    for (const auto& v : views) {
      SCOPED_TRACE(testing::Message() << v.target.x << " " << v.target.y << " " << v.target.z);
      for (int flags = 0; flags < 2; ++flags) {
        auto* camera = new S3DDynamicCamera;
        camera->SetCameraPosition(v.eye);
        camera->SetCameraTarget(v.target);
        camera->SetCameraTop(v.top);
        auto* offset = new S3DCameraOffsetController;
        offset->SetFlags(flags);
        offset->SetOffset(S3DVector{1, 2, 3});
        S3DMatrix turn;
        turn.SetAxisRotation(S3DVector{0, 1, 0}, std::sin(0.5), std::cos(0.5));
        offset->SetRotation(turn);
        auto* wiggle = new S3DCameraWiggleController;
        wiggle->SetScalar(0, 3.0);
        wiggle->SetScalar(2, 3.0);
        camera->AddController(offset);
        camera->AddController(wiggle);
        camera->AddController(new S3DCameraRelationController);
        for (int frame = 0; frame < 3; ++frame) {
          wiggle->OnTimer(nullptr, camera->AsSerializer(), 16);
          camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
          EXPECT_TRUE(Finite(camera->GetLiveEye()));
          EXPECT_TRUE(Finite(camera->GetLiveTarget()));
          EXPECT_TRUE(Finite(camera->GetLiveTop()));
        }
        S3DVector out{7, 7, 7};
        offset->GetOffsetEye(out, camera);
        EXPECT_TRUE(Finite(out));
        offset->GetOffsetFor(out, camera, S3DVector{1, 1, 1});
        EXPECT_TRUE(Finite(out));
        S3DMatrix rotation = turn, frame;
        S3DDynamicCamera::ConvertCameraRotation(rotation, frame, v.eye, v.target, v.top, static_cast<uint32_t>(flags));
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(std::isfinite(rotation.m[i][j]));
            EXPECT_TRUE(std::isfinite(frame.m[i][j]));
          }
        delete static_cast<S3DScene::Camera*>(camera);
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// Long chains, by ownership and by referencers: closing the loop at the far
// end is refused without walking forever.
TEST_F(ReferencerHostileTest, LongChainsAreWalkedOnceAndTheClosingLinkRefused) {
  constexpr int kDepth = 500;
  std::vector<S3DSceneComposer::SpaceSerializer*> owned, linked;
  S3DSceneComposer::SpaceSerializer* above = lid;
  for (int i = 0; i < kDepth; ++i) {
    auto* s = new S3DSceneComposer::SpaceSerializer;
    composition->AddItemChildOf(above, s, nullptr);
    owned.push_back(s);
    above = s;
  }
  std::vector<Referencer*> links;
  for (int i = 0; i < kDepth; ++i) {
    auto* s = new S3DSceneComposer::SpaceSerializer;
    const std::u16string name = u"link" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + (i / 26) % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i / 676));
    composition->AddItemChildOf(composition, s, name.c_str());
    if (!linked.empty()) {
      Referencer* r = Attach(s);
      MSystem::SString previous;
      previous.SetString(composition->GetItemName(linked.back()));
      r->SetString(0, previous.GetString());
      ASSERT_EQ(s->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(linked.back()));
    }
    linked.push_back(s);
  }
  // The deepest owned space under the box, and the last link onto the box.
  Referencer* onBox = Attach(box);
  onBox->SetReferenceSpace(owned.back(), u"");
  EXPECT_EQ(box->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  Referencer* first = Attach(linked.front());
  MSystem::SString last;
  last.SetString(composition->GetItemName(linked.back()));
  first->SetString(0, last.GetString());
  EXPECT_EQ(linked.front()->S3DScene::Space::GetParentSpace(), static_cast<S3DScene::Space*>(composition));
  EXPECT_TRUE(Finite(ScenePosition(static_cast<S3DScene::Space*>(linked.back()))));
}

}  // namespace
}  // namespace MirelGL
