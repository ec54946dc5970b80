// Hostile use of the dynamic camera, its controllers, the camera-relative
// space and controller, and the space referencer: controllers removed in
// the camera's own frame, values that are not finite or far out of range,
// loops through several referencers, odd paths, and targets deleted while
// attached.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/s3d_dynamic_camera.h"
#include "common/mirelglx/render/composition/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/composition/s3d_space_reference_controller.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace {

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

}  // namespace
}  // namespace MirelGL
