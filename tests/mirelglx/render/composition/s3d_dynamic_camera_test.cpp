// The dynamic camera: its base view against the live one, the controller
// chain (order, the disabled flag), MoveCamera with and without levelling
// and on degenerate views, and its kind answers.
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_dynamic_camera_test {

using composer_test::HeapBlocks;

// Infinities fail here as well as NaN, so an overflow in a view is caught too.
bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN matches itself. It suits vectors that
// must be copied through rather than computed again.
bool Same(const S3DVector& a, const S3DVector& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A tolerance of 0 asks for equal values, and a NaN on either side fails at any tolerance.
void ExpectNear(const S3DVector& a, const S3DVector& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Moves the eye by (x + shift) x scale on x and logs its id.
class StepController : public S3DDynamicCamera::CameraController {
 public:
  // The log is borrowed, so it must outlive the camera that runs this controller.
  StepController(int id, std::vector<int>* log, double shift, double scale)
      : CameraController(u"step"), m_id(id), m_log(log), m_shift(shift), m_scale(scale) {}
  // Reads the live eye, not the base one, so each step builds on what the controllers before it
  // left. From x = 3, shift 1 and scale 1 give 4, then shift 0 and scale 2 give 8. The scene is
  // not used, which lets the tests pass null.
  void ApplyToCamera(S3DScene*, S3DDynamicCamera* camera) override {
    m_log->push_back(m_id);
    S3DVector e = camera->GetLiveEye();
    e.x = (e.x + m_shift) * m_scale;
    camera->SetLiveView(e, camera->GetLiveTarget(), camera->GetLiveTop());
  }

 private:
  int m_id;
  std::vector<int>* m_log;
  double m_shift, m_scale;
};

class DynamicCameraTest : public ::testing::Test {
 protected:
  // The count is taken before the test body allocates, so a camera or controller left behind shows
  // up in TearDown as a difference.
  void SetUp() override { m_blocks = HeapBlocks(); }
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks); }
  uint32_t m_blocks = 0;
};

TEST_F(DynamicCameraTest, WithoutControllersEveryFrameShowsExactlyTheBaseView) {
  auto* camera = new S3DDynamicCamera;
  // Both bits of 0xC must be set, so the masked value is compared with the entire mask rather than
  // tested for nonzero.
  EXPECT_EQ(camera->GetItemFlags() & 0xC, 0xCu);
  EXPECT_EQ(std::u16string(camera->AsSerializer()->GetKeyword()), u"dynamic_camera");
  ExpectNear(camera->GetCameraTarget(), S3DVector{0, 0, 1}, 0);
  ExpectNear(camera->GetCameraTop(), S3DVector{0, -1, 0}, 0);
  const S3DVector eye{1.25, -2.5, 3.0}, target{4.0, 0.5, -7.0}, top{0.1, -0.9, 0.2};
  // Index 0 is the eye, 19 the target and 20 the top. Writing them through the serializer part
  // must reach the base view of the camera part.
  camera->AsSerializer()->SetVector(0, eye);
  camera->AsSerializer()->SetVector(19, target);
  camera->AsSerializer()->SetVector(20, top);
  // Several frames are run so that a base view which drifted, or was restored just once, would be
  // noticed.
  for (int frame = 0; frame < 3; ++frame) {
    // Whatever moved the live view last frame is undone.
    camera->SetLiveView(S3DVector{9, 9, 9}, S3DVector{8, 8, 8}, S3DVector{1, 0, 0});
    // The typed null selects the overload that takes a scene; with no controllers the update gets
    // by without one.
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    EXPECT_TRUE(Same(camera->GetLiveEye(), eye));
    EXPECT_TRUE(Same(camera->GetLiveTarget(), target));
    EXPECT_TRUE(Same(camera->GetLiveTop(), top));
  }
  // The property reads answer the base view; the stored item position is
  // the base eye.
  S3DVector out;
  EXPECT_TRUE(Same(camera->AsSerializer()->GetVector(out, 0), eye));
  EXPECT_TRUE(Same(camera->AsSerializer()->GetVector(out, 19), target));
  EXPECT_TRUE(Same(camera->GetLocalTransform().position, eye));
  // The camera has an item part and a serializer part. It is deleted through the item part, and
  // the heap count in TearDown checks that the whole object went with it.
  delete static_cast<S3DScene::Camera*>(camera);
}

// The shifts and scales are picked so that the final x tells both who ran and in what order: first
// then third gives (3 + 1) x 2 = 8, while third then first would give 3 x 2 + 1 = 7.
TEST_F(DynamicCameraTest, ControllersRunInListOrderAndADisabledOneIsSkipped) {
  auto* camera = new S3DDynamicCamera;
  std::vector<int> log;
  auto* first = new StepController(1, &log, 1.0, 1.0);
  auto* second = new StepController(2, &log, 100.0, 1.0);
  auto* third = new StepController(3, &log, 0.0, 2.0);
  // The camera takes the controllers over: the test deletes none of them, and TearDown would count
  // any that the camera did not free.
  ASSERT_GE(camera->AddController(first), 0);
  ASSERT_GE(camera->AddController(second), 0);
  ASSERT_GE(camera->AddController(third), 0);
  camera->SetCameraPosition(S3DVector{3, 0, 0});
  // The bit is or-ed in so that the controller's other flags stay as they were.
  second->SetControllerFlags(second->GetControllerFlags() | S3DSceneComposer::Controller::ctrlDisabled);
  camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_EQ(camera->GetLiveEye().x, 8.0);  // (3 + 1) x 2: first, then third
  // The chain moves the live eye alone. The base eye stays at 3, which is where the next frame
  // starts again.
  EXPECT_EQ(camera->GetCameraPosition().x, 3.0);
  // A controller that is enabled again runs in its old place between the other two, since
  // disabling did not take it out of the list.
  second->SetControllerFlags(second->GetControllerFlags() & ~S3DSceneComposer::Controller::ctrlDisabled);
  log.clear();
  camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  // (3 + 1 + 100) x 2 = 208. Had the frame started from the 8 left by the last one, the result
  // would be 218.
  EXPECT_EQ(camera->GetLiveEye().x, 208.0);
  delete static_cast<S3DScene::Camera*>(camera);
}

// Both parts are ZSLObjects, so a caller may hold a pointer to either. Each must answer for the
// classes of the entire camera, including those that belong to the other part.
TEST_F(DynamicCameraTest, KindTestsAndCastsAnswerBothParts) {
  auto* camera = new S3DDynamicCamera;
  ZSLObject* item = static_cast<S3DScene::Camera*>(camera);
  ZSLObject* serializer = camera->AsSerializer();
  for (ZSLObject* part : {item, serializer}) {
    EXPECT_TRUE(part->IsKindOf(&S3DDynamicCamera::m_RuntimeClass));
    EXPECT_TRUE(part->IsKindOf(&S3DSceneComposer::CameraSerializer::m_RuntimeClass));
    EXPECT_TRUE(part->IsKindOf(&S3DScene::Camera::m_RuntimeClass));
    EXPECT_TRUE(part->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
    // A cast may have to cross from one part to the other, so the pointer that comes out is
    // compared with the one the compiler's own conversion gives.
    EXPECT_EQ(zsl_cast<S3DScene::Camera>(part), static_cast<S3DScene::Camera*>(camera));
    EXPECT_EQ(zsl_cast<S3DSceneComposer::ItemCommonSerializer>(part), camera->AsSerializer());
  }
  EXPECT_STREQ(item->GetClassName(), "MirelGL::S3DDynamicCamera");
  // The factory hands back a plain ZSLObject that the caller owns. Deleting it through that type
  // must free the complete camera, which TearDown checks.
  ZSLObject* made = S3DDynamicCamera::m_RuntimeClass.m_pfnCreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&S3DDynamicCamera::m_RuntimeClass));
  delete made;
  delete static_cast<S3DScene::Camera*>(camera);
}

// The third view has a top that is neither of unit length nor at right angles to the direction. It
// must come back as given, not as the straightened top of the view's frame.
TEST(DynamicCameraMove, IdentityAndZeroOffsetGiveTheViewBack) {
  const struct {
    S3DVector e, t, u;
  } views[] = {
      {{0, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {{1, 2, 3}, {4, -1, 9}, {0, -1, 0}},
      {{-5, 0.5, 2}, {-5.5, 3, -4}, {0.3, -1, 0.1}},
  };
  for (const auto& v : views) {
    S3DVector e = v.e, t = v.t, u = v.u;
    S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(), S3DVector{}, 0, 0);
    ExpectNear(e, v.e, 1e-12);
    ExpectNear(t, v.t, 1e-9);
    ExpectNear(u, v.u, 1e-9);
  }
}

TEST(DynamicCameraMove, TheOffsetIsInTheCameraFrame) {
  // Looking along +x: the camera's z is the world's x.
  S3DVector e{1, 0, 0}, t{5, 0, 0}, u{0, -1, 0};
  // The offset of 2 along the camera's z becomes 2 along x for eye and target alike: 1 to 3 and 5
  // to 7, so the distance of 4 between them is kept.
  S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(), S3DVector{0, 0, 2}, 0, 0);
  ExpectNear(e, S3DVector{3, 0, 0}, 1e-12);
  ExpectNear(t, S3DVector{7, 0, 0}, 1e-12);
  // A quarter turn about the camera's y turns the direction to the side.
  S3DMatrix quarter(0, 0, 1, 0, 1, 0, -1, 0, 0);
  S3DVector e2{0, 0, 0}, t2{0, 0, 1}, u2{0, -1, 0};
  S3DDynamicCamera::MoveCamera(e2, t2, u2, quarter, S3DVector{}, 0, 0);
  // The sign of x is left open; the test asks just that the direction lies fully on the x axis and
  // that the distance of 1 is kept.
  EXPECT_NEAR(std::fabs(t2.x), 1.0, 1e-12);
  EXPECT_NEAR(t2.z, 0.0, 1e-12);
  ExpectNear(u2, S3DVector{0, -1, 0}, 1e-12);
}

// Levelling drops the height difference and keeps the horizontal one: the target (0, 3, 4) becomes
// (0, 0, 4), so its distance from the eye shrinks from 5 to 4.
TEST(DynamicCameraMove, LevelRotationPutsTheTargetAtTheEyesHeightWithTheTopStraightUp) {
  const S3DVector views[][3] = {
      {{0, 0, 0}, {0, 3, 4}, {0, -0.8, 0.6}},
      {{1, 5, -2}, {4, -1, 2}, {0.2, -1, 0}},
  };
  for (const auto& v : views) {
    S3DVector e = v[0], t = v[1], u = v[2];
    S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(), S3DVector{}, 1, 0);
    ExpectNear(e, v[0], 1e-12);
    EXPECT_NEAR(t.y, e.y, 1e-9);
    EXPECT_NEAR(t.x, v[1].x, 1e-9);
    EXPECT_NEAR(t.z, v[1].z, 1e-9);
    ExpectNear(u, S3DVector{0, -1, 0}, 1e-9);
  }
  // Only the low byte of a flag counts.
  S3DVector e{0, 0, 0}, t{0, 3, 4}, u{0, -0.8, 0.6};
  // Both values have a zero low byte, so neither levelling is on and the target keeps its height
  // of 3.
  S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(), S3DVector{}, 0x100, 0x200);
  ExpectNear(t, S3DVector{0, 3, 4}, 1e-9);
}

TEST(DynamicCameraMove, LevelTranslationTakesTheOffsetInTheLevelledFrame) {
  // Looking down at 45 degrees along +z: a forward offset stays horizontal.
  S3DVector e{0, 0, 0}, t{0, 1, 1}, u{0, -1, 1};
  // The levelled frame serves the offset alone. Eye and target both move by (0, 0, 1), so the view
  // still looks down at 45 degrees afterwards.
  S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(), S3DVector{0, 0, 1}, 0, 1);
  ExpectNear(e, S3DVector{0, 0, 1}, 1e-12);
  ExpectNear(t, S3DVector{0, 1, 2}, 1e-12);
  S3DVector e2{0, 0, 0}, t2{0, 1, 1}, u2{0, -1, 1};
  // Without levelling the same offset follows the line of sight, and its length of 1 splits evenly
  // between y and z.
  S3DDynamicCamera::MoveCamera(e2, t2, u2, S3DMatrix(), S3DVector{0, 0, 1}, 0, 0);
  EXPECT_NEAR(e2.y, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(e2.z, std::sqrt(0.5), 1e-12);
}

TEST(DynamicCameraMove, DegenerateViewsNeverGiveNaN) {
  const double nan = std::nan("");
  const struct {
    S3DVector e, t, u;
    uint32_t level;
    // True where MoveCamera must give up and leave all three vectors exactly as they came in.
    bool unchanged;
  } cases[] = {
      {{0, 5, 0}, {0, 0, 0}, {0, -1, 0}, 0, false},    // straight down the top axis
      {{0, 5, 0}, {0, 0, 0}, {0, -1, 0}, 1, true},     // levelled: no horizontal direction
      {{2, 2, 2}, {2, 2, 2}, {0, -1, 0}, 0, true},     // target on the eye
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 0, true},      // no top
      {{0, 0, 0}, {nan, 0, 1}, {0, -1, 0}, 0, true},   // not a number
      {{0, 0, 0}, {0, 0, 1}, {0, -1, 0}, 0, false},
  };
  // The turn and the offset used below are both nonzero, so an unchanged result means the move was
  // refused, not that it had nothing to do.
  S3DMatrix turn;
  turn.SetAxisRotation(S3DVector{1, 1, 0}, std::sin(0.3), std::cos(0.3));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e.y << " " << c.t.x << " " << c.level);
    S3DVector e = c.e, t = c.t, u = c.u;
    S3DDynamicCamera::MoveCamera(e, t, u, turn, S3DVector{0.5, 0, 1}, c.level, c.level);
    if (c.unchanged) {
      // The bytes are compared because one case holds a NaN, which would not equal itself in a
      // comparison of values.
      EXPECT_EQ(std::memcmp(&e, &c.e, sizeof e), 0);
      EXPECT_EQ(std::memcmp(&t, &c.t, sizeof t), 0);
      EXPECT_EQ(std::memcmp(&u, &c.u, sizeof u), 0);
    } else {
      // For these views the test asks for finite numbers alone; where a view straight down its top
      // axis ends up is left open.
      EXPECT_TRUE(Finite(e) && Finite(t) && Finite(u));
    }
  }
}

TEST(DynamicCameraMove, ConvertCameraRotationIsTheRotationInTheViewFrame) {
  const S3DVector e{1, 2, 3}, t{4, 2, 7}, u{0, -1, 0};
  S3DMatrix view;
  S3DVector unused;
  // The target comes before the eye here, the reverse of the order ConvertCameraRotation takes
  // them in.
  view.SetCameraAngle(unused, t, e, u);
  S3DMatrix turn;
  turn.SetAxisRotation(S3DVector{0, 1, 0}, std::sin(0.4), std::cos(0.4));
  // The rotation goes in as the plain turn and comes out converted, so it is a copy and the turn
  // stays available for the expected product.
  S3DMatrix rotation = turn, frame;
  S3DDynamicCamera::ConvertCameraRotation(rotation, frame, e, t, u, 0);
  // The order of the factors matters, since matrix products do not commute.
  const S3DMatrix want = view.Inverse() * turn * view;
  const S3DMatrix inverse = view.Inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(rotation.m[i][j], want.m[i][j], 1e-12);
      EXPECT_NEAR(frame.m[i][j], inverse.m[i][j], 1e-12);
    }
  // Levelled, the frame is the levelled view's inverse; the rotation is not.
  const S3DVector tilted{4, 6, 7};
  S3DMatrix levelled;
  // The levelled view is built by hand: the tilted target's height of 6 is replaced by the eye's
  // 2, and the top is straight up.
  levelled.SetCameraAngle(unused, S3DVector{4, 2, 7}, e, S3DVector{0, -1, 0});
  S3DMatrix r2 = turn, f2;
  S3DDynamicCamera::ConvertCameraRotation(r2, f2, e, tilted, u, 1);
  const S3DMatrix li = levelled.Inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(f2.m[i][j], li.m[i][j], 1e-12);
}

}  // namespace
}  // namespace MirelGL
