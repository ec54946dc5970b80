// The camera wiggle, offset and relation controllers on a dynamic camera:
// the steady swing, one-off records and their end, tiny and degenerate
// turns, the offset's identity and levelled frames, and the relation's
// same-frame update of a camera-relative space.
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_camera_controllers_test {

using composer_test::HeapBlocks;
using Wiggle = S3DCameraWiggleController::Wiggle;

constexpr double kPi = 3.141592653589793;

// The cosine is clamped because rounding can push it just past 1, where acos gives NaN. Neither
// vector may have zero length: 0/0 is NaN, std::max(-1.0, NaN) returns -1.0, and the result then
// reads as 180 degrees.
double AngleDegrees(const S3DVector& a, const S3DVector& b) {
  const double c = (a.x * b.x + a.y * b.y + a.z * b.z) / (a.Length() * b.Length());
  return std::acos(std::min(1.0, std::max(-1.0, c))) * 180.0 / kPi;
}

// Stricter than ==: 0.0 and -0.0 differ here, so a view that was rotated by nothing and came back
// with other low bits or signs fails too.
bool SameBits(const S3DVector& a, const S3DVector& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Counts the updates asked of it.
class CountingScene : public S3DScene {
 public:
  int posts = 0;
  void PostSceneUpdate() override { ++posts; }
};

// A dynamic camera looking along +z from the origin with one controller.
class CameraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the camera is made, so that TearDown can demand the very same number.
    m_blocks = HeapBlocks();
    camera = new S3DDynamicCamera;
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 10});
    camera->SetCameraTop(S3DVector{0, -1, 0});
  }
  void TearDown() override {
    // The tests never delete a controller they gave to AddController, so the block count below
    // matches only if the camera frees its controllers.
    delete static_cast<S3DScene::Camera*>(camera);
    EXPECT_EQ(HeapBlocks(), m_blocks);
  }
  // Runs the controllers on the view without a scene. Elapsed time moves only through OnTimer, but
  // each call here draws new noise and advances per-view phases, so an extra Frame can change a
  // result.
  void Frame() { camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr)); }
  // The view after the controllers, not normalised.
  S3DVector Direction() const { return camera->GetLiveTarget() - camera->GetLiveEye(); }

  S3DDynamicCamera* camera = nullptr;
  uint32_t m_blocks = 0;
};

using WiggleTest = CameraFixture;

TEST_F(WiggleTest, TheSteadySwingTurnsAboutTheTopTenTimesASecond) {
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  EXPECT_NE(wiggle->GetControllerFlags() & 0x20, 0u);
  wiggle->SetScalar(0, 2.0);
  wiggle->SetScalar(1, 10.0);
  wiggle->SetScalar(2, 0.0);
  EXPECT_EQ(wiggle->GetScalar(0), 2.0);
  EXPECT_EQ(wiggle->GetScalar(1), 10.0);
  // Properties 3 and 7 are not set in this test, so these two lines pin their defaults.
  EXPECT_EQ(wiggle->GetScalar(3), 10.0);
  EXPECT_EQ(wiggle->GetScalar(7), 0.0);
  // Read before the first Frame, so this is the unturned view that the later angles are measured
  // against.
  const S3DVector base = Direction();
  double largest = 0.0;
  int signChanges = 0;
  double lastSide = 0.0;
  // 1 s in 5 ms steps: cos(2 pi 10 t) x 2 degrees about the top axis.
  for (int step = 0; step <= 200; ++step) {
    // Step 0 skips the timer, so the first frame shows t = 0, where the cosine is 1 and the turn
    // is the full 2 degrees.
    if (step) wiggle->OnTimer(nullptr, camera->AsSerializer(), 5);
    Frame();
    const S3DVector d = Direction();
    EXPECT_TRUE(SameBits(camera->GetLiveEye(), S3DVector{0, 0, 0}));
    EXPECT_NEAR(d.y, 0.0, 1e-12);  // the turn is about the top (y) axis
    // One step is 10 x 0.005 = 0.05 of a swing, or 18 degrees of phase: step 1 wants 2 x cos(18) =
    // 1.902 degrees, step 5 wants zero. The sign is dropped because AngleDegrees is never
    // negative.
    const double want = 2.0 * std::fabs(std::cos(2 * kPi * 10 * step * 0.005));
    const double angle = AngleDegrees(d, base);
    // At the zero crossings the angle is not compared: acos is so steep near 1 that one rounding
    // step of the cosine is already about 1e-6 degrees, the whole tolerance.
    if (want > 0.001) {
      EXPECT_NEAR(angle, want, 1e-6) << step;
    }
    largest = std::max(largest, angle);
    // The crossings fall on steps 5, 15, ... 195, twenty in all. Those frames have no clear side
    // and are passed over, so each change is counted one step later. The starting 0.0 in lastSide
    // keeps the first side from counting as a change.
    if (std::fabs(d.x) > 1e-9) {
      const double side = d.x > 0 ? 1.0 : -1.0;
      if (lastSide != 0.0 && side != lastSide) ++signChanges;
      lastSide = side;
    }
  }
  EXPECT_NEAR(largest, 2.0, 1e-9);
  EXPECT_EQ(signChanges, 20);  // ten full swings
}

TEST_F(WiggleTest, TinyTurnsLeaveTheViewBitIdentical) {
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  // Off the axes on purpose: rotating such a target, even by almost nothing, tends to disturb its
  // low bits, which a target on an axis might hide.
  camera->SetCameraTarget(S3DVector{0.3, 0.7, 10});
  // No timer step runs, so property 0 turns by its full amplitude. The limit itself still counts
  // as tiny: 0.001 leaves the view alone, 0.0011 below turns it.
  const double amplitudes[] = {0.0, 0.0005, 0.001};
  for (double a : amplitudes) {
    wiggle->SetScalar(0, a);
    wiggle->SetScalar(2, a);
    Frame();
    EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0.3, 0.7, 10})) << a;
    EXPECT_TRUE(SameBits(camera->GetLiveTop(), S3DVector{0, -1, 0})) << a;
  }
  wiggle->SetScalar(0, 0.0011);
  Frame();
  EXPECT_FALSE(SameBits(camera->GetLiveTarget(), S3DVector{0.3, 0.7, 10}));
}

TEST_F(WiggleTest, AViewAlongItsTopAxisIsLeftAsItIs) {
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  // Far above the tiny-turn limit, so an unchanged view can only come from the missing axis.
  wiggle->SetScalar(0, 3.0);
  wiggle->SetScalar(2, 3.0);
  // Straight down with the top along the direction: no side axis.
  camera->SetCameraPosition(S3DVector{0, 5, 0});
  camera->SetCameraTarget(S3DVector{0, 0, 0});
  camera->SetCameraTop(S3DVector{0, -1, 0});
  Frame();
  EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0, 0, 0}));
  EXPECT_TRUE(SameBits(camera->GetLiveTop(), S3DVector{0, -1, 0}));
  // Target on the eye, and a zero top.
  camera->SetCameraTarget(S3DVector{0, 5, 0});
  Frame();
  EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0, 5, 0}));
  // Here the direction (0, 0, 3) is sound and only the top is zero, which also leaves no side
  // axis. NaN from normalising a zero vector would fail the bit comparison.
  camera->SetCameraTarget(S3DVector{0, 5, 3});
  camera->SetCameraTop(S3DVector{0, 0, 0});
  Frame();
  EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0, 5, 3}));
  EXPECT_TRUE(SameBits(camera->GetLiveTop(), S3DVector{0, 0, 0}));
}

TEST_F(WiggleTest, ARecordFadesAndGoesAtTheStepReachingItsDuration) {
  // The controller's own swing stays at its defaults, which turn nothing, so the angles below come
  // from the record alone.
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  Wiggle w;
  w.amplitudeX = 4.0f;
  w.frequencyX = 0.0f;  // a constant turn of amplitude x (1 - elapsed / duration)
  w.duration = 0.5;
  wiggle->AddWiggle(w);
  ASSERT_EQ(wiggle->GetWiggleCount(), 1u);
  CountingScene scene;
  Frame();
  EXPECT_NEAR(AngleDegrees(Direction(), S3DVector{0, 0, 1}), 4.0, 1e-5);
  for (int step = 1; step <= 5; ++step) {
    wiggle->OnTimer(&scene, camera->AsSerializer(), 100);
    Frame();
    // The fifth step brings elapsed to 0.5, the duration, and removes the record, so GetWiggle(0)
    // may be read only before it. The count is asserted first for the same reason.
    if (step < 5) {
      ASSERT_EQ(wiggle->GetWiggleCount(), 1u) << step;
      EXPECT_NEAR(wiggle->GetWiggle(0)->elapsed, step * 0.1, 1e-12);
      // Step 2: elapsed 0.2 of 0.5 leaves 1 - 0.4 = 0.6 of the amplitude, so 2.4 degrees.
      EXPECT_NEAR(AngleDegrees(Direction(), S3DVector{0, 0, 1}), 4.0 * (1.0 - step * 0.2), 1e-4) << step;
    }
  }
  EXPECT_EQ(wiggle->GetWiggleCount(), 0u);
  EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0, 0, 10}));
  // Every step that began with a record asked the scene for an update;
  // one without records asks nothing.
  EXPECT_EQ(scene.posts, 5);
  wiggle->OnTimer(&scene, camera->AsSerializer(), 100);
  EXPECT_EQ(scene.posts, 5);
  // Two equal records, so that clearing has more than one to drop.
  wiggle->AddWiggle(w);
  wiggle->AddWiggle(w);
  wiggle->ClearWiggles();
  EXPECT_EQ(wiggle->GetWiggleCount(), 0u);
}

TEST_F(WiggleTest, RecordsWithoutDurationAddNothingAndGoAtTheNextStep) {
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  // NaN is the hard case: it fails every comparison, so a removal test written as elapsed >=
  // duration would keep that record for good.
  const double durations[] = {0.0, -1.0, -1e-9, std::nan("")};
  for (double d : durations) {
    SCOPED_TRACE(d);
    Wiggle w;
    w.amplitudeX = 5.0f;
    w.amplitudeY = 5.0f;
    w.duration = d;
    wiggle->AddWiggle(w);
    // Before the step: the view stays as it is (a record that is over
    // turns nothing, and no division by its duration reaches the view).
    Frame();
    EXPECT_TRUE(SameBits(camera->GetLiveTarget(), S3DVector{0, 0, 10}));
    EXPECT_TRUE(SameBits(camera->GetLiveTop(), S3DVector{0, -1, 0}));
    // A step of 0 ms is enough: removal does not wait for time to pass. It also leaves the list
    // empty for the next duration.
    wiggle->OnTimer(nullptr, camera->AsSerializer(), 0);
    EXPECT_EQ(wiggle->GetWiggleCount(), 0u);
  }
}

TEST_F(WiggleTest, NoiseFollowsTheSequenceAndPerViewPhasesAdvanceByPiTimesFrequency) {
  auto* wiggle = new S3DCameraWiggleController;
  ASSERT_GE(camera->AddController(wiggle), 0);
  wiggle->SetSeed(1);
  Wiggle w;
  // Noise takes the place of the cosine about the first axis, and the per-view flag moves the
  // phases in Frame instead of OnTimer.
  w.flags = S3DCameraWiggleController::wiggleNoiseX | S3DCameraWiggleController::wigglePerView;
  w.amplitudeX = 2.0f;
  w.frequencyY = 0.5f;
  w.duration = 10.0;
  wiggle->AddWiggle(w);
  Frame();
  // One frame makes one draw, as only one axis has noise: 251 + 9685387 = 9685638.
  const uint32_t s1 = 1u * 251u + 9685387u;
  EXPECT_EQ(wiggle->GetSeed(), s1);
  // The factor is 1 / 2^31, which maps the signed seed to -1 up to 1. Here 9685638 gives about
  // 0.00451, a turn of about 0.009 degrees, still above the tiny-turn limit.
  const float noise = static_cast<float>(static_cast<int32_t>(s1) * 4.656612873077393e-10);
  EXPECT_NEAR(AngleDegrees(Direction(), S3DVector{0, 0, 1}), std::fabs(2.0f * noise), 1e-5);
  // The phase moves even though this axis adds no turn: one frame takes it from 0 to 0.5 x pi =
  // 1.5708.
  EXPECT_FLOAT_EQ(wiggle->GetWiggle(0)->phaseY, 0.5f * 3.1415927410125732f);
  // The timer step leaves per-view phases alone.
  wiggle->OnTimer(nullptr, camera->AsSerializer(), 100);
  EXPECT_FLOAT_EQ(wiggle->GetWiggle(0)->phaseY, 0.5f * 3.1415927410125732f);
  Frame();
  // Exactly one more draw, so neither the timer step nor the getters touched the seed. Unsigned
  // arithmetic keeps any overflow of the sequence well defined.
  EXPECT_EQ(wiggle->GetSeed(), s1 * 251u + 9685387u);
}

using OffsetTest = CameraFixture;

TEST_F(OffsetTest, IdentityAndZeroOffsetLeaveTheViewAndFlagBitZeroLevelsTheOffset) {
  auto* offset = new S3DCameraOffsetController;
  ASSERT_GE(camera->AddController(offset), 0);
  EXPECT_EQ(offset->GetPropertyCount(), 0u);
  camera->SetCameraTarget(S3DVector{0, 10, 10});  // looking down at 45 degrees
  camera->SetCameraTop(S3DVector{0, -1, 1});
  Frame();
  EXPECT_NEAR(camera->GetLiveTarget().y, 10.0, 1e-9);
  EXPECT_NEAR(camera->GetLiveTarget().z, 10.0, 1e-9);
  EXPECT_NEAR(camera->GetLiveEye().Length(), 0.0, 1e-12);
  // The offset is given in the view's own frame. The direction (0, 10, 10) has unit vector (0,
  // 0.707, 0.707), so one unit along z moves the eye by that much.
  offset->SetOffset(S3DVector{0, 0, 1});
  Frame();
  EXPECT_NEAR(camera->GetLiveEye().y, std::sqrt(0.5), 1e-12);  // along the view
  EXPECT_NEAR(camera->GetLiveEye().z, std::sqrt(0.5), 1e-12);
  // With the flag the direction loses its height: (0, 10, 10) levels to (0, 0, 1), and the same
  // offset now moves the eye along z only.
  offset->SetFlags(1);
  Frame();
  EXPECT_NEAR(camera->GetLiveEye().y, 0.0, 1e-12);  // along the levelled view
  EXPECT_NEAR(camera->GetLiveEye().z, 1.0, 1e-12);
  // The base-view helpers agree with the frame's move.
  S3DVector eye;
  offset->GetOffsetEye(eye, camera);
  EXPECT_NEAR(eye.z, 1.0, 1e-12);
  // An offset passed in replaces the stored (0, 0, 1) for this call. The base eye is the origin,
  // so the eye's position equals its move.
  offset->GetOffsetEye(eye, camera, S3DVector{0, 0, 3});
  EXPECT_NEAR(eye.z, 3.0, 1e-12);
  S3DVector back;
  // The inverse of GetOffsetEye: it takes a place in the world and gives the offset that leads
  // there.
  offset->GetOffsetFor(back, camera, S3DVector{0, 0, 3});
  EXPECT_NEAR(back.x, 0.0, 1e-12);
  EXPECT_NEAR(back.y, 0.0, 1e-12);
  EXPECT_NEAR(back.z, 3.0, 1e-12);
  offset->SetFlags(0);
  offset->GetOffsetFor(back, camera, S3DVector{0, 1, 1});
  // Without levelling, (0, 1, 1) lies exactly along the view, so its whole length, sqrt(2),
  // becomes the z offset.
  EXPECT_NEAR(back.z, std::sqrt(2.0), 1e-12);
}

TEST_F(OffsetTest, EveryCameraControllerAnswersItsBases) {
  // The three arrays run in parallel: class and keyword at an index must belong to the controller
  // there.
  S3DSceneComposer::Controller* controllers[] = {new S3DCameraWiggleController, new S3DCameraOffsetController,
                                                 new S3DCameraRelationController};
  const ZSLRuntimeClass* own[] = {&S3DCameraWiggleController::m_RuntimeClass,
                                  &S3DCameraOffsetController::m_RuntimeClass,
                                  &S3DCameraRelationController::m_RuntimeClass};
  const char16_t* keywords[] = {u"camera_wiggle", u"camera_offset", u"camera_passive_relation"};
  for (int i = 0; i < 3; ++i) {
    ZSLObject* c = controllers[i];
    const ZSLRuntimeClass* bases[] = {own[i],
                                      &S3DDynamicCamera::CameraController::m_RuntimeClass,
                                      &S3DSceneComposer::Controller::m_RuntimeClass,
                                      &S3DSceneComposer::ParameterProperty::m_RuntimeClass,
                                      &S3DSceneComposer::Parameter::m_RuntimeClass,
                                      &MSystem::SObject::m_RuntimeClass,
                                      &ZSLObject::m_RuntimeClass};
    for (const ZSLRuntimeClass* rc : bases) {
      EXPECT_TRUE(c->IsKindOf(rc)) << i << " " << rc->m_pszClassName;
      EXPECT_EQ(c->DynamicCast(rc), c);
    }
    EXPECT_EQ(std::u16string(controllers[i]->GetKeyword()), keywords[i]);
    // A sibling must be refused, otherwise an IsKindOf that says yes to everything would pass.
    EXPECT_FALSE(c->IsKindOf(own[(i + 1) % 3]));
    // These were never added to a camera, so the test still owns them, and TearDown's block count
    // would show a leak.
    delete controllers[i];
  }
}

TEST(CameraRelationController, APathNamingNoRelativeSpaceHasNoEffectAndANamedOneFollowsInTheSameFrame) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    // Deleted by hand at the end of the block, while the composer and info it points to are still
    // alive.
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* camera = new S3DDynamicCamera;
    auto* space = new S3DCameraRelativeSpace;
    auto* plain = new S3DSceneComposer::SpaceSerializer;
    composition->AddItemChildOf(composition, camera->AsSerializer(), u"cam");
    composition->AddItemChildOf(composition, space, u"hud");
    composition->AddItemChildOf(composition, plain, u"plain");
    auto* offset = new S3DCameraOffsetController;
    auto* relation = new S3DCameraRelationController;
    // The offset goes in before the relation, and the last position check expects the relation to
    // see the view already moved by it.
    ASSERT_GE(camera->AddController(offset), 0);
    ASSERT_GE(camera->AddController(relation), 0);
    EXPECT_EQ(std::u16string(relation->GetPropertyKey(0)), u"rel_camera_space");
    MSystem::SObjectArray<MSystem::SString> paths;
    EXPECT_TRUE(relation->GetChoiceList(0, paths));
    // Only the camera-relative space is offered as a choice; the camera and the plain space are
    // left out.
    ASSERT_EQ(paths.GetLength(), 1u);
    EXPECT_TRUE(*paths[0] == u"hud");
    EXPECT_FALSE(relation->GetChoiceList(1, paths));
    space->SetString(30, u"cam");
    space->SetBoolean(31, true);  // the live view
    offset->SetOffset(S3DVector{0, 0, 4});
    // A path naming nothing, then one naming a plain space: no effect.
    for (const char16_t* path : {u"nothing", u"plain"}) {
      relation->SetString(0, path);
      EXPECT_EQ(relation->GetLinkedSpace(), nullptr);
      // The path is kept as text even when it links to nothing.
      EXPECT_EQ(std::u16string(relation->GetString(0)), path);
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      // The space already names the camera, yet stays at the origin: without a link, the camera's
      // frame does not update it.
      EXPECT_TRUE(SameBits(space->GetLocalTransform().position, S3DVector{0, 0, 0}));
    }
    relation->SetString(0, u"hud");
    EXPECT_EQ(relation->GetLinkedSpace(), space);
    // The test never updates the space itself, so the z of 4 below must come through the link
    // within this one call.
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    EXPECT_NEAR(space->GetLocalTransform().position.z, 4.0, 1e-12);  // the view after the offset
    delete composition;
  }
  // Compared after the inner block ends, so the composer, the info and the choice list are gone as
  // well. The items and controllers must have gone with the composition.
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
