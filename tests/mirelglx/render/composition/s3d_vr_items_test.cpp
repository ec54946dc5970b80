// The VR items against the scripted producer (no headset): the HMD camera
// controller's floor step, resets and head split; the controller model
// item's tracking, render model and beam; the hand controller's pointer,
// buttons and input map; the item-set space's hands, maps and camera
// links. Engine objects are counted by the heap.
#include "common/mirelglx/render/composition/items/s3d_vr_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/s3d_scene_item_types.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "mirelgl/vr_test_producer.h"
#include "system/s_thread.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_vr_items_test {

using composer_test::HeapBlocks;

// The stock pool's parked threads (a scene sprite's posted updates may
// start one) are let go first, so the count shows this code's blocks.
uint32_t HeapBlocksWithoutStockThreads() {
  MSystem::SThread::ReleaseStockThreads();
  return HeapBlocks();
}
using InputEvent = MGLVirtualInput::InputEvent;

// EXPECT_NEAR accepts a difference equal to the tolerance, so a tolerance of 0 asks for the exact
// value and a NaN component fails. The text in what is printed on a failure and tells the table
// cases apart.
void ExpectNear(const S3DVector& a, const S3DVector& b, double tolerance, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Row-major rotation about y for column vectors: TurnY(90) takes (0, 0, 1) to (1, 0, 0) and (1, 0,
// 0) to (0, 0, -1). The expected beam corners further down rely on this sense of turning.
S3DFloatMatrix TurnY(double degrees) {
  const double r = degrees * M_PI / 180.0;
  const float c = float(std::cos(r)), s = float(std::sin(r));
  return S3DFloatMatrix(c, 0, s, 0, 1, 0, -s, 0, c);
}

// The flags say which half of the pose counts: the tests pass 3 for both, 1 for rotation only and
// 2 for position only. The numbers are filled in regardless, so a test can show that a half
// without its bit is ignored.
S3DVRPose Pose(uint32_t flags, const S3DFloatMatrix& rotation, float x, float y, float z) {
  S3DVRPose pose;
  pose.flags = flags;
  pose.orientation = rotation;
  pose.position[0] = x;
  pose.position[1] = y;
  pose.position[2] = z;
  return pose;
}

// Bit n of buttons is button n, so 0x10 is button 4 and 0x30 is buttons 4 and 5. The mask is
// stored for an inactive entry too; just the valid flag differs.
void SetActive(TestVRProducer& producer, int32_t controller, bool active, uint64_t buttons = 0) {
  MGLVRViewProducer::CONTROLLER_STATE state{};
  state.flags = active ? uint32_t{MGLVRViewProducer::CONTROLLER_STATE::flagButtonsValid} : 0u;
  state.buttons = buttons;
  producer.SetController(controller, state);
}

// ---- HMD camera position controller ----

struct VRCameraHMDPosition : ::testing::Test {
  // Members are initialised in the order they are declared, so the count has to stand first: taken
  // after the camera or the controller, it would include their blocks and the comparison in
  // TearDown would not balance.
  uint32_t blocks = HeapBlocks();
  TestVRProducer producer;
  S3DDynamicCamera* camera = new S3DDynamicCamera;
  S3DCameraHMDPosition* hmd = new S3DCameraHMDPosition;
  // From here the camera owns the controller. A failed add stops the test at once, since nothing
  // else would delete hmd.
  void SetUp() override { ASSERT_GE(camera->AddController(hmd), 0); }
  void TearDown() override {
    // Deleting the camera takes hmd with it, so hmd has no delete of its own; the heap comparison
    // that follows would show it if the camera left it behind.
    delete static_cast<S3DScene::Camera*>(camera);
    EXPECT_EQ(HeapBlocks(), blocks);
  }
  // Sets the camera's own vectors, the input of a frame. The live eye and target that the tests
  // read are the result and change with the next Frame.
  void View(const S3DVector& eye, const S3DVector& target, const S3DVector& up = {0, -1, 0}) {
    camera->SetCameraPosition(eye);
    camera->SetCameraTarget(target);
    camera->SetCameraTop(up);
  }
  // Runs the controllers once without a scene. A change of pose, mode or view has to be followed
  // by this call before the live vectors are compared.
  void Frame() { camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr)); }
};

// With no producer the frame must pass the vectors through bit for bit, hence the tolerance of 0.
// Nothing is saved either, so GetCameraVectors answers false and no eye pair is made.
TEST_F(VRCameraHMDPosition, WithoutAProducerTheCameraKeepsItsOwnVectors) {
  View({1, 2, 3}, {1, 2, 4});
  Frame();
  ExpectNear(camera->GetLiveEye(), {1, 2, 3}, 0);
  ExpectNear(camera->GetLiveTarget(), {1, 2, 4}, 0);
  S3DVector e, t, u;
  EXPECT_FALSE(hmd->GetCameraVectors(e, t, u));
  EXPECT_EQ(camera->GetViewPairCount(), 0u);
}

// Bit 0x2 asks for the floor step and bit 0x4 cancels it. The step shifts eye and target by the
// same height, so the viewing direction is kept: with -1.1 the eye goes from 0 to -1.1 and the
// target from 0.5 to -0.6. A producer whose origin already lies on the floor gets no shift.
TEST_F(VRCameraHMDPosition, TheFloorStepPutsTheEyeAtTheFloorUnlessThePositionGoesToTheOrigin) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool floorOrigin;
    double floorHeight;
    double eyeY, targetY;
  } cases[] = {
      {"floor, origin above it", 0x2, false, -1.1, -1.1, -0.6},
      {"floor, origin on it", 0x2, true, -1.1, 0.0, 0.5},
      {"floor of another height", 0x2, false, -1.5, -1.5, -1.0},
      {"position to the origin skips the floor", 0x6, false, -1.1, 0.0, 0.5},
      {"no floor", 0x0, false, -1.1, 0.0, 0.5},
  };
  hmd->SetViewProducer(&producer);
  // Camera and controller live through all the cases, so each pass sets the mode, the height, the
  // floor origin and the view again; otherwise a case would start from the state of the one before
  // it.
  for (const Case& c : cases) {
    hmd->SetModeFlags(c.flags);
    hmd->SetFloorHeight(c.floorHeight);
    producer.SetFloorOrigin(c.floorOrigin);
    View({0, 0, 0}, {0, 0.5, 1});
    Frame();
    EXPECT_NEAR(camera->GetLiveEye().y, c.eyeY, 1e-12) << c.name;
    EXPECT_NEAR(camera->GetLiveTarget().y, c.targetY, 1e-12) << c.name;
    // The saved vectors are the camera's own, before the step.
    S3DVector e, t, u;
    // GetCameraVectors has to give the vectors from before the floor step. The item-set space
    // places itself by them, and shifted ones would bring the floor height in a second time.
    ASSERT_TRUE(hmd->GetCameraVectors(e, t, u)) << c.name;
    ExpectNear(e, {0, 0, 0}, 0, c.name);
    ExpectNear(t, {0, 0.5, 1}, 0, c.name);
    ExpectNear(u, {0, -1, 0}, 0, c.name);
  }
}

// Tracking data and settings may hold NaN or infinity. A bad height is refused and the last good
// one stays; a bad head pose must not spread into the live eye and target, where it would spoil
// the matrices built from them.
TEST_F(VRCameraHMDPosition, FloorHeightsAndHeadPosesThatAreNoNumbersLeaveAFiniteView) {
  hmd->SetViewProducer(&producer);
  hmd->SetModeFlags(0x2);
  hmd->SetFloorHeight(-1.5);
  // Three refused values in a row: after each of them the height is still the -1.5 set before.
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) hmd->SetFloorHeight(bad);
  EXPECT_EQ(hmd->GetFloorHeight(), -1.5);
  const float nan = std::nanf("");
  producer.SetHeadPose(Pose(3, S3DFloatMatrix(nan, 0, 0, 0, 1, 0, 0, 0, 1), nan, 0, INFINITY));
  View({0, 0, 0}, {0, 0, 1});
  Frame();
  const S3DVector e = camera->GetLiveEye(), t = camera->GetLiveTarget();
  EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z));
  EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
  // Exact equality: the eye starts at y 0 and the floor step alone moves it, so the bad pose has
  // added nothing to this component.
  EXPECT_EQ(e.y, -1.5);
}

// Each reset is tried as pose, Frame, reset, and the next Frame shows its effect in the live
// vectors. Mode 0 keeps the floor step out, so the eye shows the head's offset from the stored
// origin and nothing else.
TEST_F(VRCameraHMDPosition, ResetsTakeOnlyWhatIsValidAndThePositionResetGivesTheOffset) {
  hmd->SetViewProducer(&producer);
  hmd->SetModeFlags(0);
  View({0, 0, 0}, {0, 0, 1});
  // Rotation not valid: the reference stays, the origin is taken.
  producer.SetHeadPose(Pose(S3DVRPose::validPosition, TurnY(40), 0.1f, 1.6f, 0.2f));
  Frame();
  hmd->ResetOrientation();
  EXPECT_FALSE(hmd->GetReferenceOrientation().Differs(S3DFloatMatrix()));
  // The pose holds floats while the origin is compared in doubles: 0.1f is not exactly 0.1, which
  // is why the tolerance is 1e-6 and not 0.
  ExpectNear(hmd->GetOrigin(), {0.1, 1.6, 0.2}, 1e-6);
  // At the reset point the head gives no offset.
  producer.SetHeadPose(Pose(3, S3DFloatMatrix(), 0.1f, 1.6f, 0.2f));
  Frame();
  hmd->ResetPosition();
  Frame();
  ExpectNear(camera->GetLiveEye(), {0, 0, 0}, 1e-6);
  // Half a unit further on z moves the eye by (0, 0, 0.5).
  producer.SetHeadPose(Pose(3, S3DFloatMatrix(), 0.1f, 1.6f, 0.7f));
  Frame();
  ExpectNear(camera->GetLiveEye(), {0, 0, 0.5}, 1e-6);
  ExpectNear(camera->GetLiveTarget(), {0, 0, 1.5}, 1e-6);
  // A valid rotation becomes the reference (its inverse).
  producer.SetHeadPose(Pose(3, TurnY(30), 0.1f, 1.6f, 0.2f));
  Frame();
  hmd->ResetOrientation();
  EXPECT_FALSE(hmd->GetReferenceOrientation().Differs(TurnY(30).Inverse()));
  Frame();
  // The reference is the inverse of 30 degrees and the head still stands at 30, so the two cancel
  // and the camera looks straight along z again.
  ExpectNear(camera->GetLiveTarget() - camera->GetLiveEye(), {0, 0, 1}, 1e-6);
}

// Compares two modes with the same head and reference. In mode 0 both the reference and the head's
// rotation reach the camera; with bit 0x8 the head's share goes into the producer's tracking
// origin and the camera keeps the reference alone.
TEST_F(VRCameraHMDPosition, HeadRotationToTheOriginTurnsTheCameraByTheReferenceOnly) {
  hmd->SetViewProducer(&producer);
  hmd->SetModeFlags(0);
  View({0, 0, 0}, {0, 0, 1});
  producer.SetHeadPose(Pose(3, TurnY(90), 0, 0, 0));
  Frame();
  hmd->ResetOrientation();  // reference = Ry(-90)
  // Without flag 0x8 the head's own rotation turns the camera as well.
  producer.SetHeadPose(Pose(3, TurnY(120), 0, 0, 0));
  Frame();
  S3DVector withHead = camera->GetLiveTarget() - camera->GetLiveEye();
  hmd->SetModeFlags(0x8);
  Frame();
  S3DVector e{0, 0, 0}, t{0, 0, 1}, u{0, -1, 0};
  // Works out the expected view with the camera's own MoveCamera, from the same start vectors and
  // the reference as the one rotation. The sign convention of the turn is therefore not written
  // down a second time here.
  S3DDynamicCamera::MoveCamera(e, t, u, S3DMatrix(TurnY(90).Inverse()), S3DVector{}, 0, 0);
  ExpectNear(camera->GetLiveTarget() - camera->GetLiveEye(), t - e, 1e-6);
  // Guards the comparison above it: if bit 0x8 had no effect, both directions would be equal and
  // this difference would be near zero.
  EXPECT_GT((withHead - (t - e)).Length(), 0.1);
  const S3DVRPose origin = producer.GetTrackingOrigin();
  // The tracking origin takes over what the camera no longer shows: 120 degrees of head combined
  // with the reference of -90 leaves a turn of 30 about y.
  EXPECT_FALSE(origin.orientation.Differs(TurnY(120) * TurnY(90).Inverse()));
  ExpectNear(S3DVector{origin.position[0], origin.position[1], origin.position[2]}, {0, 0, 0}, 0);
  // The head the controller keeps has no rotation of its own left.
  EXPECT_FALSE(hmd->GetHeadPose().orientation.Differs(S3DFloatMatrix()));
}

// With bit 0x4 the head's offset goes to the tracking origin instead of the eye. The origin
// becomes head minus camera eye: x 0.3 - 0, y 1.7 - 1.5 = 0.2, z -0.2 - 0.
TEST_F(VRCameraHMDPosition, HeadPositionToTheOriginLeavesTheCameraWhereItIs) {
  hmd->SetViewProducer(&producer);
  hmd->SetModeFlags(0x4);
  View({0, 1.5, 0}, {0, 1.5, 1});
  producer.SetHeadPose(Pose(3, S3DFloatMatrix(), 0.3f, 1.7f, -0.2f));
  Frame();
  ExpectNear(camera->GetLiveEye(), {0, 1.5, 0}, 1e-9);
  const S3DVRPose origin = producer.GetTrackingOrigin();
  ExpectNear(S3DVector{origin.position[0], origin.position[1], origin.position[2]}, {0.3, 0.2, -0.2}, 1e-6);
}

// The pair is stored under a key made from the producer, so later frames find and overwrite it. A
// key that changed from frame to frame would let the pairs pile up, which the count after the
// second Frame rules out.
TEST_F(VRCameraHMDPosition, EyeViewsGoIntoTheCamerasPairOfTheProducer) {
  hmd->SetViewProducer(&producer);
  // Fields not set here keep their defaults. The two eyes get different values throughout, so a
  // pair with left and right exchanged is noticed.
  MGLVRViewProducer::EyeTransform left, right;
  left.m[0][3] = -0.03f;
  right.m[0][3] = 0.03f;
  right.m[0][0] = 0.5f;
  MGLVRViewProducer::EyeProjection pl{300, 250, 900, 1.0f}, pr{340, 250, 900, 1.25f};
  producer.SetEyeView(0, left, MGLSize(640, 480), pl);
  producer.SetEyeView(1, right, MGLSize(640, 480), pr);
  Frame();
  EXPECT_EQ(camera->GetViewPairCount(), 1u);
  S3DScene::ViewTransform* pair = camera->FindViewPair(S3DCameraHMDPosition::ViewPairKeyOf(&producer));
  ASSERT_NE(pair, nullptr);
  // Without a scene the projection is the default record.
  const S3DScene::ScreenProjection q;
  // The translation of an eye transform sits in the fourth column. It is widened from float to
  // double without rounding, so the test compares with double(-0.03f); the double -0.03 is a
  // different number.
  EXPECT_EQ(pair[0].position.x, double(-0.03f));
  EXPECT_EQ(pair[1].position.x, double(0.03f));
  EXPECT_EQ(pair[1].matrix.m[0][0], 0.5);
  // The four offsets are differences between the eye's projection and the scene's, in the order x,
  // y, focal, aspect. Here the scene's part is the default record q, so the left eye's first
  // offset is 300 - q.x.
  EXPECT_FLOAT_EQ(pair[0].offsets[0], 300 - q.x);
  EXPECT_FLOAT_EQ(pair[1].offsets[0], 340 - q.x);
  EXPECT_FLOAT_EQ(pair[0].offsets[1], 250 - q.y);
  EXPECT_FLOAT_EQ(pair[0].offsets[2], 900 - q.focal);
  EXPECT_FLOAT_EQ(pair[1].offsets[3], 1.25f - q.aspect);
  Frame();
  EXPECT_EQ(camera->GetViewPairCount(), 1u);
}

// ---- VR controller model item ----

// Records the primitives and temporary objects of a draw.
class RecordingContext : public test_support::DrawlessParameterContext {
 public:
  struct Primitive {
    S3DMaterial* material;
    uint32_t flags;
    int32_t type;
    std::vector<S4DFloatVector> positions, normals;
    std::vector<uint32_t> indices;
  };
  // Nothing is passed on to a renderer. The arrays are copied, so the vertices can still be
  // compared after the draw has returned; the material is kept as a bare pointer and is valid just
  // as long as the context.
  int32_t AddIndexedPrimitive(S3DMaterial* material, uint32_t flags, int32_t type, uint32_t countIndex,
                              uint32_t countVertex, const S4DFloatVector* positions, const S4DFloatVector* normals,
                              const S2DFloatVector*, const S3DColor*, const uint32_t* indices) override {
    primitives.push_back(Primitive{material, flags, type, {positions, positions + countVertex},
                                   {normals, normals + countVertex}, {indices, indices + countIndex}});
    return 0;
  }
  // Counted and then passed on, because the base keeps the object and lets it go with the context.
  // Without the forward the beam's material would be left over and the heap count would differ.
  void AddTemporaryObject(ZSLObject* object) override {
    ++temporaries;
    S3DRenderParameterContext::AddTemporaryObject(object);
  }
  // The answer comes from inView, so a test decides whether a model counts as visible, and each
  // radius asked about is kept.
  bool IsSphereIntoView(const S3DVector&, double radius) override {
    radii.push_back(radius);
    return inView;
  }
  // The arguments are kept as the item gave them, before the base combines them with the current
  // transformation.
  void AppendMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* color,
                                  int32_t transparency) override {
    appended.push_back({m, p});
    S3DRenderParameterContext::AppendMatrixTransformation(m, p, color, transparency);
  }
  // depth has to be back at 0 after a draw; any other value means that a push has no matching pop.
  // maxDepth tells how far the nesting went in between.
  int32_t PushTransformation() override {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    return S3DRenderParameterContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    --depth;
    return S3DRenderParameterContext::PopTransformation();
  }
  std::vector<Primitive> primitives;
  int temporaries = 0;
  bool inView = true;
  std::vector<double> radii;
  std::vector<std::pair<S3DMatrix, S3DVector>> appended;
  int depth = 0, maxDepth = 0;
};

struct VRControllerModelItem : ::testing::Test {
  // Taken before the item is made, so that TearDown compares with a heap without it.
  uint32_t blocks = HeapBlocks();
  TestVRProducer producer;
  S3DVRControllerModelSerializer* item = new S3DVRControllerModelSerializer;
  void TearDown() override {
    delete static_cast<S3DScene::ModelItem*>(item);
    EXPECT_EQ(HeapBlocks(), blocks);
  }
  // Prepares the producer's side and points the item at device 0 and controller 0. The item itself
  // changes with its next OnTimer, so a test calls that before it expects tracking.
  void Track(uint32_t poseFlags = 3, bool active = true) {
    item->SetTrackedDevice(&producer, 0, 0);
    producer.SetDevicePoseOf(0, Pose(poseFlags, S3DFloatMatrix(), 0, 0, 0));
    SetActive(producer, 0, active);
  }
  // The beam's vertices of one draw (none when nothing was added).
  std::vector<RecordingContext::Primitive> Draw() {
    // Each draw gets a fresh context, so what is returned belongs to this one draw.
    auto* rc = new RecordingContext;
    item->Draw(nullptr, rc, 0, 2);
    std::vector<RecordingContext::Primitive> out = rc->primitives;
    // Each primitive brings one temporary object, its material, which the context then owns. A
    // primitive without one would leave its material without an owner.
    EXPECT_EQ(rc->temporaries, int(out.size()));
    delete rc;  // takes the materials with it
    // The materials went with the context, so the pointers are cleared before the copies leave
    // this function.
    for (auto& p : out) p.material = nullptr;
    return out;
  }
};

// Several bases carry these getters, and the test asks the ModelItem part by name. The keyword
// stays the plain model item's, although the class is registered under one of its own, as the
// registration test at the end shows.
TEST_F(VRControllerModelItem, TheItemStandsOnItsLayerWithThePriorityAndTheModelKeyword) {
  EXPECT_EQ(item->S3DScene::ModelItem::GetItemFlags() & 0x4, 0x4u);
  EXPECT_EQ(item->S3DScene::ModelItem::GetDrawLayer(), 19);
  EXPECT_EQ(item->S3DScene::ModelItem::GetRenderOption(), 12);
  EXPECT_EQ(std::u16string(item->AsSerializer()->GetKeyword()), u"model");
  EXPECT_TRUE(item->IsKindOf(&S3DSceneComposer::ModelSerializer::m_RuntimeClass));
  EXPECT_TRUE(item->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
  EXPECT_EQ(item->GetBeamLength(), 5.0f);
}

// Tracked and model are separate answers. With kind 1 and the state flag clear the model is taken
// while the item is not tracked; with kind 0 it is tracked and has no model. A missing pose bit,
// an inactive entry or a number outside the tables clears both.
TEST_F(VRControllerModelItem, TrackingNeedsBothPoseBitsTheActiveEntryAndATrackedController) {
  S3DModelBuffer model1, model2;
  struct Case {
    const char* name;
    bool producer;
    int32_t device, controller;
    uint32_t poseFlags;
    bool active;
    int32_t kind;
    uint32_t stateFlags;
    S3DModelBuffer* model;
    bool tracked;
    S3DModelBuffer* taken;
  } cases[] = {
      {"no producer", false, 0, 0, 3, true, 1, 1, &model1, false, nullptr},
      {"rotation only", true, 0, 0, 1, true, 1, 1, &model1, false, nullptr},
      {"position only", true, 0, 0, 2, true, 1, 1, &model1, false, nullptr},
      {"entry not active", true, 0, 0, 3, false, 1, 1, &model1, false, nullptr},
      {"tracked with a model", true, 0, 0, 3, true, 1, 1, &model1, true, &model1},
      {"kind 1, flag clear: model taken", true, 0, 0, 3, true, 1, 0, &model2, false, &model2},
      {"kind 0: no model", true, 0, 0, 3, true, 0, 1, &model1, true, nullptr},
      {"device out of range", true, 99, 0, 3, true, 1, 1, &model1, false, nullptr},
      {"negative device", true, -1, 0, 3, true, 1, 1, &model1, false, nullptr},
      {"controller out of range", true, 0, 7, 3, true, 1, 1, &model1, false, nullptr},
      {"the producer swaps models", true, 0, 0, 3, true, 1, 1, &model1, true, &model1},
  };
  // One item goes through all the rows, so a row expecting nullptr also shows that the model of an
  // earlier row is dropped: kind 0 follows a row that took model2.
  for (const Case& c : cases) {
    item->SetTrackedDevice(c.producer ? &producer : nullptr, c.device, c.controller);
    producer.SetDevicePoseOf(0, Pose(c.poseFlags, S3DFloatMatrix(), 0, 0, 0));
    SetActive(producer, 0, c.active);
    MGLVRViewProducer::ControllerModelState state;
    state.kind = c.kind;
    state.flags = c.stateFlags;
    state.renderModel = c.model;
    producer.SetControllerModel(0, state);
    // The item reads pose, controller entry and model record in this step; up to here it still
    // holds the answers of the row before.
    item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(item->IsTracked(), c.tracked) << c.name;
    EXPECT_EQ(item->GetRenderModel(), c.taken) << c.name;
  }
  // The models are the producer's: the item leaves them alone.
  producer.SetControllerModel(0, MGLVRViewProducer::ControllerModelState{});
}

// The two passes differ in the answer to the visibility test alone. Seen, the scale is pushed and
// the model drawn; not seen, no transformation is appended. The pushes must balance in both.
TEST_F(VRControllerModelItem, TheRenderModelIsDrawnScaledByTheProducerWhenItsSphereIsInView) {
  S3DModelBuffer model;
  Track();
  MGLVRViewProducer::ControllerModelState state;
  state.kind = 1;
  state.flags = 1;
  state.renderModel = &model;
  producer.SetControllerModel(0, state);
  producer.SetModelScale(2.0);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  ASSERT_TRUE(item->IsTracked());
  for (bool inView : {true, false}) {
    auto* rc = new RecordingContext;
    rc->inView = inView;
    item->Draw(nullptr, rc, 0, 0);
    // One visibility test with the factors 0.5 and 1.0 (an empty model's
    // sphere has no radius: 1.0 remains).
    ASSERT_EQ(rc->radii.size(), 1u) << inView;
    EXPECT_EQ(rc->radii[0], 1.0) << inView;
    EXPECT_EQ(rc->depth, 0) << inView;
    if (inView) {
      // The item's render state and the scale pushed (the model's own
      // placement may push one more); the scale is the first append.
      EXPECT_GE(rc->maxDepth, 2);
      ASSERT_GE(rc->appended.size(), 1u);
      // The scale of 2 stands on the diagonal with nothing beside it and no shift, so the model
      // grows about the item's own origin.
      EXPECT_EQ(rc->appended[0].first.m[0][0], 2.0);
      EXPECT_EQ(rc->appended[0].first.m[1][1], 2.0);
      EXPECT_EQ(rc->appended[0].first.m[2][2], 2.0);
      EXPECT_EQ(rc->appended[0].first.m[0][1], 0.0);
      EXPECT_EQ(rc->appended[0].second.Length(), 0.0);
    } else {
      EXPECT_TRUE(rc->appended.empty());
    }
    delete rc;
  }
  // The model is a local of this test. The record is cleared and one more step run, so that the
  // item lets go of the pointer while the model still exists.
  producer.SetControllerModel(0, MGLVRViewProducer::ControllerModelState{});
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
}

TEST_F(VRControllerModelItem, AModelTheProducerNoLongerReportsIsNeitherHeldNorDrawn) {
  // The producer reports a model, then (in every way it can) none, and
  // frees the one it had: the item draws nothing of it.
  struct Case {
    const char* name;
    int32_t kind;
    int32_t controller;  // 7: the state cannot be read
    uint32_t poseFlags;
  } cases[] = {
      {"kind 0", 0, 0, 3},
      {"state not readable", 1, 7, 3},
      {"pose lost", 1, 0, 1},
  };
  for (const Case& c : cases) {
    auto* model = new S3DModelBuffer;
    // Also undoes the case before it, which may have left controller 7 or a pose without its
    // position bit behind.
    Track();
    MGLVRViewProducer::ControllerModelState state;
    state.kind = 1;
    state.flags = 1;
    state.renderModel = model;
    producer.SetControllerModel(0, state);
    item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    // The item has to hold the model first; otherwise the nullptr expected later would prove
    // nothing.
    ASSERT_EQ(item->GetRenderModel(), model) << c.name;
    state.kind = c.kind;
    state.renderModel = nullptr;
    producer.SetControllerModel(0, state);
    if (c.controller != 0) {
      // The pose and the table entry still say tracked; the model record
      // of that number cannot be read.
      item->SetTrackedDevice(&producer, 0, c.controller);
    }
    producer.SetDevicePoseOf(0, Pose(c.poseFlags, S3DFloatMatrix(), 0, 0, 0));
    // Freed before the step on purpose: at this moment the item still has the old pointer, and the
    // step must replace it without reading through it.
    delete model;
    item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(item->GetRenderModel(), nullptr) << c.name;
    auto* rc = new RecordingContext;
    item->Draw(nullptr, rc, 0, 0);
    // Not even the visibility test may run, because it would have to ask the freed model for its
    // sphere.
    EXPECT_TRUE(rc->radii.empty()) << c.name;
    delete rc;
  }
}

// The beam switch alone draws nothing: an item without a producer and one with a rotation-only
// pose both stay empty. Once tracked, the beam appears although this test gives the producer no
// model to draw.
TEST_F(VRControllerModelItem, WithoutTrackingOnlyTheBaseDrawRunsEvenWithTheBeamOn) {
  item->SetBeamOn(true);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_TRUE(Draw().empty());
  Track(1);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_TRUE(Draw().empty());
  Track();
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_EQ(Draw().size(), 1u);
  // Switching off acts on the very next draw; no timer step is needed in between.
  item->SetBeamOn(false);
  EXPECT_TRUE(Draw().empty());
}

// The beam is one triangle: the tip at the beam's length along the aim, the base at 0.05 with half
// the width of 0.03 to each side, so x is 0.015 and -0.015. The length counts from the aim's
// origin, not from the base. A length of 0.02 would put the tip behind the base and is raised to
// 0.1.
TEST_F(VRControllerModelItem, TheBeamRunsFromItsStartToItsLengthAndNeverShorterThanTheMinimum) {
  Track();
  item->SetBeamOn(true);
  struct Case {
    const char* name;
    float length;
    S3DFloatMatrix aim;
    float offset[3];
    S3DVector tip, corner1, corner2;
  } cases[] = {
      {"defaults at 5", 5.0f, S3DFloatMatrix(), {0, 0, 0}, {0, 0, 5}, {0.015, 0, 0.05}, {-0.015, 0, 0.05}},
      {"below the start: the minimum", 0.02f, S3DFloatMatrix(), {0, 0, 0}, {0, 0, 0.1}, {0.015, 0, 0.05},
       {-0.015, 0, 0.05}},
      {"turned and moved aim", 1.05f, TurnY(90), {0, 1, 0}, {1.05, 1, 0}, {0.05, 1, -0.015}, {0.05, 1, 0.015}},
  };
  for (const Case& c : cases) {
    MGLVRViewProducer::ControllerModelState state;
    // The beam follows the aiming pose and not the device pose. In the third case the length of
    // 1.05 turns from z to x and the offset lifts it by 1, so the tip is (1.05, 1, 0) and the
    // corner (0.015, 0, 0.05) becomes (0.05, 1, -0.015).
    state.aimingPose = Pose(3, c.aim, c.offset[0], c.offset[1], c.offset[2]);
    producer.SetControllerModel(0, state);
    item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    item->SetBeamLength(c.length);
    const auto primitives = Draw();
    ASSERT_EQ(primitives.size(), 1u) << c.name;
    const auto& p = primitives[0];
    EXPECT_EQ(p.type, primitiveTriangle) << c.name;
    EXPECT_EQ(p.flags, 2u) << c.name;
    EXPECT_EQ(p.indices, (std::vector<uint32_t>{0, 1, 2})) << c.name;
    const S3DVector v[3] = {{p.positions[0].x, p.positions[0].y, p.positions[0].z},
                            {p.positions[1].x, p.positions[1].y, p.positions[1].z},
                            {p.positions[2].x, p.positions[2].y, p.positions[2].z}};
    ExpectNear(v[0], c.tip, 1e-6, c.name);
    ExpectNear(v[1], c.corner1, 1e-6, c.name);
    ExpectNear(v[2], c.corner2, 1e-6, c.name);
    // The base edge keeps its width under the aim's rotation and shift.
    EXPECT_NEAR((v[1] - v[2]).Length(), 0.03, 1e-6) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.positions[i].w, 0.0f) << c.name;
  }
}

// A beam that comes out as NaN or infinity is left out of the draw altogether. A zero direction is
// a finite value and still gives a primitive.
TEST_F(VRControllerModelItem, BeamsThatAreNoNumbersAreNotHandedToTheRenderer) {
  Track();
  item->SetBeamOn(true);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* name;
    float maxLength, width, direction[3];
    bool drawn;
  } cases[] = {
      {"ordinary", 5.0f, 0.03f, {0, 0, 1}, true},
      {"NaN length", nan, 0.03f, {0, 0, 1}, false},
      {"infinite length", inf, 0.03f, {0, 0, 1}, false},
      {"NaN width", 5.0f, nan, {0, 0, 1}, false},
      {"NaN direction", 5.0f, 0.03f, {nan, 0, 1}, false},
      {"zero direction", 5.0f, 0.03f, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    // A fresh record for each case: fields not named in the table keep their defaults, so a
    // refused beam can be traced to the one bad value.
    S3DVRControllerModelSerializer::BeamParameters record;
    record.maxLength = c.maxLength;
    record.width = c.width;
    for (int i = 0; i < 3; ++i) record.direction[i] = c.direction[i];
    item->SetBeamParameters(record);
    EXPECT_EQ(Draw().size(), c.drawn ? 1u : 0u) << c.name;
  }
}

// The material is built from the record with each draw. The first draw shows the default colour,
// the second a new one, with no timer step between them.
TEST_F(VRControllerModelItem, TheBeamMaterialAndParametersFollowTheRecord) {
  Track();
  item->SetBeamOn(true);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  auto* rc = new RecordingContext;
  item->Draw(nullptr, rc, 0, 0);
  ASSERT_EQ(rc->primitives.size(), 1u);
  const S3DSurfaceAttribute& front = rc->primitives[0].material->SurfaceAttribute();
  EXPECT_EQ(front.flagsShading, 0x240000u);
  EXPECT_EQ(front.colorBase.rgbMul, 0x007F7F7Fu);
  EXPECT_EQ(front.colorBase.rgbAdd, 0x8000A0A0u);
  // front refers into a material that goes with this context, so it must not be read after this
  // line.
  delete rc;
  S3DVRControllerModelSerializer::BeamParameters record;
  record.maxLength = 2.0f;
  record.color = 0xFF123456;
  // A length different from both the default 5 and the record's 2, so the check that follows shows
  // that setting the record also sets the current length to its maximum.
  item->SetBeamLength(0.5f);
  item->SetBeamParameters(record);
  EXPECT_EQ(item->GetBeamLength(), 2.0f);
  EXPECT_EQ(item->GetBeamParameters()->color, 0xFF123456u);
  rc = new RecordingContext;
  item->Draw(nullptr, rc, 0, 0);
  ASSERT_EQ(rc->primitives.size(), 1u);
  EXPECT_EQ(rc->primitives[0].material->SurfaceAttribute().colorBase.rgbMul, 0u);
  EXPECT_NEAR(rc->primitives[0].positions[0].z, 2.0f, 1e-6);
  delete rc;
}

// ---- VR hand controller ----

// An item sprite that logs the pointer messages it gets and answers the
// button messages as told.
struct LoggingItemSprite : S3DSceneItemSprite {
  // Points to the fixture's log, which outlives the sprite; entries written after the sprite is
  // gone depend on that.
  std::vector<std::string>* log = nullptr;
  // False makes the sprite refuse its buttons, which sends the controller to the virtual input
  // instead.
  bool takeButtons = true;
  // One line per message: name, x and y with three decimals, flags in hexadecimal without a
  // prefix, so a leave with the flags 0x2000001 reads "leave 0.000 0.000 2000001". The tests
  // compare these lines as text, so a change of format changes their expected strings.
  void Add(const char* what, double x, double y, uint64_t flags) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.3f %.3f %llx", what, x, y, static_cast<unsigned long long>(flags));
    if (log) log->push_back(text);
  }
  bool OnMouseMove(double x, double y, uint64_t flags) override {
    Add("move", x, y, flags);
    return true;
  }
  void OnMouseLeave(uint64_t flags) override { Add("leave", 0, 0, flags); }
  bool OnMouseButtonDown(double x, double y, uint64_t flags) override {
    Add("down", x, y, flags);
    if (deleteOnDown) {
      // The log pointer is a member and ends with the sprite, so it is copied out first. After the
      // delete nothing of this object may be touched, takeButtons included.
      std::vector<std::string>* kept = log;
      delete this;
      kept->push_back("deleted");
      return true;
    }
    return takeButtons;
  }
  bool deleteOnDown = false;
  bool OnMouseButtonUp(double x, double y, uint64_t flags) override {
    Add("up", x, y, flags);
    return takeButtons;
  }
};

struct VRHandControllerTest : ::testing::Test {
  // Filled in SetUp and not here, because the parked stock threads have to be let go before the
  // count is taken.
  uint32_t blocks = 0;
  TestVRProducer producer;
  MGLImage* image = nullptr;  // its inner image lives until it is deleted
  S3DSceneSprite* scene = nullptr;
  S3DScene::Camera* sceneCamera = nullptr;
  LoggingItemSprite* target = nullptr;
  S3DVRControllerModelSerializer* item = nullptr;
  S3DVRHandController* hand = nullptr;
  MGLVirtualInput* input = nullptr;
  std::vector<std::string> log;

  void SetUp() override {
    // Must come before the first object of the scene is made; TearDown takes its count by the same
    // function, so the two can be compared.
    blocks = HeapBlocksWithoutStockThreads();
    image = new MGLImage;
    ASSERT_EQ(image->CreateImage(10, 10, formatARGB, 32, 0), 0);
    // Opaque: the hit tests skip clear pixels.
    uint32_t argb = 0xFF102030u;
    const MGLImageRect all(0, 0, 10, 10);
    ASSERT_EQ(image->FillImage(&argb, &all), 0);
    scene = new S3DSceneSprite;
    sceneCamera = new S3DScene::Camera;
    // The scene is seen from z -1000 towards the origin, the same direction in which the hand
    // points.
    sceneCamera->SetCameraPosition(S3DVector{0, 0, -1000});
    sceneCamera->SetCameraTarget(S3DVector{0, 0, 0});
    sceneCamera->SetCameraTop(S3DVector{0, -1, 0});
    scene->SetMainCamera(sceneCamera);
    target = new LoggingItemSprite;
    target->log = &log;
    target->AttachImage(image, nullptr);
    // The hand stands at z 0, so a hit on this sprite lies 4 away; the beam length and the panel
    // distances in the tests are measured against this value.
    target->SetLocalPosition(S3DVector{0, 0, 4});
    scene->GetRootSpace().AddItem(target);
    item = new S3DVRControllerModelSerializer;
    hand = new S3DVRHandController;
    // The item owns the hand controller from here on, and TearDown deletes just the item.
    ASSERT_GE(item->AddController(hand), 0);
    // Item and controller each keep their own producer, device and controller number, so both have
    // to be told.
    item->SetTrackedDevice(&producer, 0, 0);
    hand->SetTrackedDevice(&producer, 0, 0);
    input = new MGLVirtualInput;
    hand->SetVirtualInput(input);
    // Runs after the target has been added and before the first step; a test that adds another
    // sprite later calls it again.
    scene->OnBeginPaint();
  }
  void TearDown() override {
    // The item goes first and takes along the controller, which refers to the input, the scene's
    // sprites and the producer. The scene camera is detached before it is deleted, and the image
    // goes last because the target draws from it. The target may be null by now, which delete
    // accepts.
    delete static_cast<S3DScene::ModelItem*>(item);
    delete input;
    delete target;
    scene->SetMainCamera(nullptr);
    delete sceneCamera;
    delete scene;
    delete image;
    EXPECT_EQ(HeapBlocksWithoutStockThreads(), blocks);
  }
  // One step with the device at (x, y, z) looking along +z.
  void Step(uint64_t buttons, uint32_t poseFlags = 3, float x = 2, float y = 2, float z = 0) {
    // The rotation is the identity, so the pointer's ray runs parallel to z. The default place (2,
    // 2, 0) lies in front of the 10 by 10 target.
    producer.SetDevicePoseOf(0, Pose(poseFlags, S3DFloatMatrix(), x, y, z));
    SetActive(producer, 0, true, buttons);
    // Calls the hand controller directly. The item's own timer step does not run, so what changes
    // on the item is the controller's work.
    hand->OnTimer(static_cast<S3DScene*>(scene), item->AsSerializer(), 16);
  }
  // Takes events until GetInputEvent answers something other than 0, so the queue is empty
  // afterwards and a second call returns just what came in since.
  std::vector<InputEvent> Events() {
    std::vector<InputEvent> out;
    InputEvent e;
    while (input->GetInputEvent(e) == 0) out.push_back(e);
    return out;
  }
};

// Pointer and map are both set up and button 4 is pressed, so the missing producer is the one
// reason why nothing happens.
TEST_F(VRHandControllerTest, WithoutAProducerNothingMovesAndNothingIsSent) {
  hand->SetTrackedDevice(nullptr, 0, 0);
  hand->EnablePointer(true);
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  const S3DVector before = *item->S3DScene::ModelItem::GetLocalPosition();
  Step(0x10);
  ExpectNear(*item->S3DScene::ModelItem::GetLocalPosition(), before, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(Events().empty());
}

// Device and controller numbers are checked apart: a bad device stops the placing but not the
// buttons, and a bad controller the reverse. The rows take the first number past each table (16
// and 2), -1 and the largest int32.
TEST_F(VRHandControllerTest, DeviceAndControllerNumbersOutsideTheProducersTablesPlaceAndPressNothing) {
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  const S3DVector before = *item->S3DScene::ModelItem::GetLocalPosition();
  struct Case {
    int32_t device, controller;
  } cases[] = {{16, 0}, {-1, 0}, {0x7FFFFFFF, 0}, {0, 2}, {0, -1}, {0, 0x7FFFFFFF}, {-5, 9}};
  for (const Case& c : cases) {
    item->S3DScene::ModelItem::SetLocalPosition(before);
    hand->SetTrackedDevice(&producer, c.device, c.controller);
    Step(0x10);
    // Lets button 4 go again, so the next row starts with a new press. The release itself queues
    // nothing, which is why one event is expected and not two.
    Step(0);
    // A device without a pose leaves the item where it is; a controller
    // without an entry presses no button.
    const S3DVector want = c.device == 0 ? S3DVector{2, 2, 0} : before;
    ExpectNear(*item->S3DScene::ModelItem::GetLocalPosition(), want, 1e-6);
    EXPECT_EQ(Events().size(), c.controller == 0 ? 1u : 0u) << c.device << " " << c.controller;
  }
}

// The pointer needs a direction, so without a valid rotation the sprite gets no message although
// the item moves to (1, 2, 3). The button map needs no pose and is sent all the same.
TEST_F(VRHandControllerTest, APositionOnlyPoseMovesTheItemWithoutAPointerStepButSendsTheMap) {
  hand->EnablePointer(true);
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  Step(0x10, S3DVRPose::validPosition, 1, 2, 3);
  ExpectNear(*item->S3DScene::ModelItem::GetLocalPosition(), {1, 2, 3}, 1e-6);
  EXPECT_TRUE(log.empty());
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
}

TEST_F(VRHandControllerTest, ButtonsOverASpriteBecomeItsMouseButtonsAtTheHitPoint) {
  hand->EnablePointer(true);
  Step(0);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(target));
  ASSERT_FALSE(log.empty());
  const std::string move = log.back();
  EXPECT_EQ(move.substr(0, 5), "move ");
  // The beam ends at the sprite.
  EXPECT_NEAR(item->GetBeamLength(), 4.0f, 1e-5);
  // Cuts the coordinates out of the logged move: the first five characters are "move " and the
  // last blank separates the flags. The hit point is thereby taken from the first step and must
  // stay the same in the later ones.
  const std::string at = move.substr(5, move.rfind(' ') - 5);
  log.clear();
  Step(0x10);  // button 4: left
  Step(0x30);  // button 5: right
  Step(0x20);
  Step(0);
  // Each step sends its move before the button change. The flags name the button that changes and
  // not those held: left gives 2000001 and right adds 0x10000, so the move with both down still
  // reads 2000001. In the third step just the left one goes up, because 0x30 to 0x20 clears bit 4.
  EXPECT_EQ(log, (std::vector<std::string>{"move " + at + " 2000001", "down " + at + " 2000001",
                                            "move " + at + " 2000001", "down " + at + " 2010001",
                                            "move " + at + " 2000001", "up " + at + " 2000001",
                                            "move " + at + " 2000001", "up " + at + " 2010001"}));
  // The sprite took all four button messages, so none of them may reach the virtual input as well.
  EXPECT_TRUE(Events().empty());
}

TEST_F(VRHandControllerTest, ButtonCountsAboveFourReadNoCodesBeyondTheirFour) {
  hand->EnablePointer(true);
  S3DVRHandController::PointerSettings settings;
  settings.leftCount = 100;  // the codes after the four would be the right count (1), ...
  settings.leftCodes[1] = settings.leftCodes[2] = settings.leftCodes[3] = 4;
  settings.rightCount = 1;
  settings.rightCodes[0] = 5;
  hand->SetPointerSettings(settings);
  Step(0);
  log.clear();
  Step(0x2);  // button 1: listed nowhere
  Step(0);
  // If the count of 100 were taken at its word, the read would run on into rightCount, find 1
  // there and send a left button for button 1.
  for (const std::string& line : log) EXPECT_EQ(line.substr(0, 5), "move ") << line;
  Step(0x10);
  // The four codes that do exist still work: button 4 is pressed as left.
  EXPECT_EQ(log.back().substr(0, 5), "down ");
}

TEST_F(VRHandControllerTest, RefusedButtonsGoToTheVirtualInputAndTheMapIsSentBeside) {
  hand->EnablePointer(true);
  target->takeButtons = false;
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  Step(0);
  Step(0x10);
  // Button 4 is still held, so just button 5 is new. That makes three events and not five: a held
  // button is not sent again.
  Step(0x30);
  const auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  // For one press the refused mouse button is queued before the mapped event. Button 4 gives mouse
  // 1 and then key 65; button 5 has no map entry and gives mouse 2 alone.
  EXPECT_EQ(events[0], InputEvent(MGLVirtualInput::deviceMouse, 0, 1));
  EXPECT_EQ(events[1], InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  EXPECT_EQ(events[2], InputEvent(MGLVirtualInput::deviceMouse, 0, 2));
  // A release through the map: a joystick event's pressed state goes.
  hand->SetInputMap(6, InputEvent(MGLVirtualInput::deviceJoyStick, 0, 7));
  // 0x70 adds bit 6 to the two buttons already held, so the joystick entry is the one new press;
  // the following 0x30 clears that bit and with it the pushed state.
  Step(0x70);
  EXPECT_TRUE(input->IsJoyButtonPushing(7, 0));
  Step(0x30);
  EXPECT_FALSE(input->IsJoyButtonPushing(7, 0));
}

// The controller keeps the hit sprite from one step to the next, so it has to notice the deletion,
// both between steps and in the middle of its own call to the sprite. In both cases the current
// hit must read as null afterwards.
TEST_F(VRHandControllerTest, AHitSpriteThatIsDeletedGetsNoFurtherMessage) {
  hand->EnablePointer(true);
  // Deleted between two steps.
  Step(0);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(target));
  delete target;
  target = nullptr;
  log.clear();
  Step(0x10);
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
  EXPECT_TRUE(log.empty());
  // Deleted by its own button message: the release goes to the input.
  target = new LoggingItemSprite;
  target->log = &log;
  target->AttachImage(image, nullptr);
  target->SetLocalPosition(S3DVector{0, 0, 4});
  scene->GetRootSpace().AddItem(target);
  scene->OnBeginPaint();
  // This step also lets go of button 4 from the step before the new sprite, so the press below
  // counts as a new one.
  Step(0);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(target));
  target->deleteOnDown = true;
  // The sprite will delete itself during the next step. The fixture's pointer is cleared
  // beforehand, or TearDown would delete it a second time.
  target = nullptr;
  log.clear();
  Step(0x10);
  EXPECT_EQ(log.back(), "deleted");
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
  // Empties the queue of whatever the earlier presses left, so that the next reading shows the
  // release alone.
  Events();
  Step(0);
  const auto events = Events();
  EXPECT_TRUE(events.empty());  // an up of a mouse event is not queued
  EXPECT_EQ(log.back(), "deleted");
}

// Moving off the sprite gives it one leave and no further move. The beam, which the hit had
// shortened to 4, goes back to its maximum of 5.
TEST_F(VRHandControllerTest, NothingHitPutsTheCursorAtTheOriginAndTheBeamAtItsMaximum) {
  hand->EnablePointer(true);
  Step(0);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(target));
  log.clear();
  Step(0, 3, 50, 50, 0);  // beside the sprite
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"leave 0.000 0.000 2000001"}));
  EXPECT_EQ(hand->GetCursorSprite().GetPosition().x, 0);
  EXPECT_EQ(hand->GetCursorSprite().GetPosition().y, 0);
  EXPECT_EQ(item->GetBeamLength(), 5.0f);
}

// The nearest hit wins among panels and item sprites. The target lies at 4, so a panel at 3 takes
// the hit and one at 6 loses it; at exactly 4 the item sprite is preferred. Panels parallel to the
// ray or behind its origin are not hit at all.
TEST_F(VRHandControllerTest, PanelsAreHitInFrontFacingTheRayAndAnItemSpriteWinsATie) {
  // The panel camera at the scene's origin looking along +z: view and scene
  // coordinates agree.
  S3DScene::Camera panelCamera;
  hand->SetPanelCamera(&panelCamera);
  MGLSprite panelSprite;
  struct Case {
    const char* name;
    S3DVector origin, u, v;
    bool hit;
  } cases[] = {
      {"facing, farther than the sprite", {0, 0, 6}, {1, 0, 0}, {0, 1, 0}, false},
      {"facing, nearer", {0, 0, 3}, {1, 0, 0}, {0, 1, 0}, true},
      {"at the sprite's distance", {0, 0, 4}, {1, 0, 0}, {0, 1, 0}, false},
      {"parallel to the ray", {0, 0, 3}, {1, 0, 0}, {0, 0, 1}, false},
      {"behind the origin", {0, 0, -3}, {1, 0, 0}, {0, 1, 0}, false},
  };
  hand->EnablePointer(true);
  for (const Case& c : cases) {
    S3DVRHandController::PointerPanel panel;
    panel.sprite = &panelSprite;
    // The table holds vectors while the panel record holds plain arrays of three doubles, so the
    // components are copied one by one.
    const S3DVector* from[3] = {&c.origin, &c.u, &c.v};
    double* to[3] = {panel.origin, panel.u, panel.v};
    for (int k = 0; k < 3; ++k) {
      to[k][0] = from[k]->x;
      to[k][1] = from[k]->y;
      to[k][2] = from[k]->z;
    }
    hand->AddPanel(panel);
    // The same sprite is added in each round and its record is replaced, so the count stays at 1
    // and the old plane no longer takes part.
    EXPECT_EQ(hand->GetPanelCount(), 1u) << c.name;
    Step(0);
    EXPECT_EQ(hand->GetCurrentHit(), c.hit ? &panelSprite : static_cast<MGLSprite*>(target)) << c.name;
    // Without the sprite behind, only the panel's own answer counts.
    MGLDoublePoint p;
    double t = -1;
    // Asks the panels alone, with the ray that Step uses. The expected answer differs from the
    // combined one: the panel at 6 is hit here, although the nearer sprite beat it above.
    const bool panelHit = hand->HitTestPanels(scene, &p, &t, {0, 0, 1}, {2, 2, 0}) != nullptr;
    EXPECT_EQ(panelHit, c.origin.z >= 0 && c.v.z == 0) << c.name;
    if (panelHit) {
      // With a direction of length 1 and the ray starting at z 0, t is the panel's z. The axes u
      // and v have length 1 and start at x 0 and y 0, so the point on the panel is the ray's own
      // (2, 2).
      EXPECT_NEAR(t, c.origin.z, 1e-12) << c.name;
      EXPECT_NEAR(p.x, 2, 1e-12) << c.name;
      EXPECT_NEAR(p.y, 2, 1e-12) << c.name;
    }
  }
  // Rays and panels that are no numbers meet nothing.
  const double nan = std::nan(""), inf = INFINITY;
  struct Hostile {
    const char* name;
    S3DVector direction, origin, panelOrigin;
  } hostile[] = {
      {"NaN direction", {0, 0, nan}, {2, 2, 0}, {0, 0, 3}},
      {"NaN origin", {0, 0, 1}, {nan, 2, 0}, {0, 0, 3}},
      {"infinite origin", {0, 0, 1}, {2, 2, -inf}, {0, 0, 3}},
      {"NaN panel", {0, 0, 1}, {2, 2, 0}, {0, 0, nan}},
      {"infinite panel", {0, 0, 1}, {2, 2, 0}, {0, 0, inf}},
  };
  for (const Hostile& h : hostile) {
    S3DVRHandController::PointerPanel panel;
    panel.sprite = &panelSprite;
    panel.origin[0] = h.panelOrigin.x;
    panel.origin[1] = h.panelOrigin.y;
    panel.origin[2] = h.panelOrigin.z;
    hand->AddPanel(panel);
    MGLDoublePoint p;
    double t = -1;
    EXPECT_EQ(hand->HitTestPanels(scene, &p, &t, h.direction, h.origin), nullptr) << h.name;
    // On a miss the distance is left as the caller set it, so it may be read after a hit and not
    // otherwise.
    EXPECT_EQ(t, -1) << h.name;
  }
  // The panel sprite is a local, so its record is removed while it still exists; FindPanel answers
  // -1 for a sprite without a record.
  hand->RemovePanel(&panelSprite);
  EXPECT_EQ(hand->FindPanel(&panelSprite), -1);
  Step(0);  // the current hit leaves the panel before it goes
  hand->SetPanelCamera(nullptr);
}

// Valid buttons are 0 to 63, and the answer is 0 for done and 1 for a bad number or, on reading,
// an empty entry. The map owns a copy of each event, so the caller's event stays its own and can
// be set on several buttons.
TEST_F(VRHandControllerTest, TheInputMapCopiesOnSetAndDeletesOnClearReplaceAndDestruction) {
  const uint32_t before = HeapBlocks();
  const InputEvent shared(MGLVirtualInput::deviceCommand, u"jump");
  EXPECT_EQ(hand->SetInputMap(64, shared), 1);
  EXPECT_EQ(hand->SetInputMap(70, shared), 1);
  InputEvent out;
  EXPECT_EQ(hand->GetInputMap(64, out), 1);
  EXPECT_EQ(hand->GetInputMap(3, out), 1);
  EXPECT_EQ(hand->ClearInputMap(64), 1);
  // The refused sets for 64 and 70 must not have left a copy behind.
  EXPECT_EQ(HeapBlocks(), before);
  // One event on two buttons: two copies, each deleted once.
  EXPECT_EQ(hand->SetInputMap(2, shared), 0);
  EXPECT_EQ(hand->SetInputMap(9, shared), 0);
  EXPECT_EQ(hand->GetInputMap(9, out), 0);
  EXPECT_EQ(out, shared);
  EXPECT_EQ(hand->ClearInputMap(2), 0);
  EXPECT_EQ(hand->GetInputMap(2, out), 1);
  // Clearing button 2 leaves button 9 alone, because the two entries do not share one event.
  EXPECT_EQ(hand->GetInputMap(9, out), 0);
  EXPECT_EQ(hand->ClearInputMap(9), 0);
  // Clearing an entry that is already empty is no error and answers 0 again.
  EXPECT_EQ(hand->ClearInputMap(9), 0);
  EXPECT_EQ(HeapBlocks(), before);
  // Replaced and left for the destructor.
  EXPECT_EQ(hand->SetInputMap(63, shared), 0);
  // Replacing deletes the first copy. The second one is left in place, and the heap count in
  // TearDown shows whether the controller's destructor deletes it.
  EXPECT_EQ(hand->SetInputMap(63, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 13)), 0);
  EXPECT_EQ(hand->GetInputMap(63, out), 0);
  EXPECT_EQ(out, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 13));
}

TEST_F(VRHandControllerTest, TheCursorIsLeftOutOfHitsAndTakesTheArrow) {
  MGLSprite& cursor = hand->GetCursorSprite();
  // Looks at three bits of the UI flags: 0x40 and 0x1 must be set and 0x10 clear; the others are
  // not compared.
  EXPECT_EQ(cursor.GetUIFlag() & 0x51, 0x41u);
  // As int32_t this is -2147483647, one above the lowest value there is.
  EXPECT_EQ(cursor.GetPriority(), int32_t(0x80000001u));
  hand->LoadArrowCursor();
  EXPECT_NE(cursor.GetAttachedImage(), nullptr);
  hand->SetCursorImage(nullptr);
  EXPECT_EQ(cursor.GetAttachedImage(), nullptr);
}

// The layer is laid out for the eye's focal length of 500 and moved to the scene's 1000, so one
// unit grows by 1000 / 500 = 2, times the scale: 2 in x and 2 * 0.5 = 1 in y. The origin puts the
// centre on the axis: -320 * 2 = -640 and -240 * 1 = -240.
TEST(VRHandPanels, AScreenPanelScalesTheLayerToTheProjectionsDistance) {
  TestVRProducer producer;
  MGLVRViewProducer::EyeProjection eye{0, 0, 500, 1};
  producer.SetEyeView(0, MGLVRViewProducer::EyeTransform{}, MGLSize(10, 10), eye);
  S3DScene::ScreenProjection projection;
  projection.focal = 1000;
  MGLSprite sprite;
  const float centre[2] = {320, 240}, scale[2] = {1, 0.5f};
  S3DVRHandController::PointerPanel panel;
  S3DVRHandController::MakeScreenPanel(panel, &producer, &sprite, projection, centre, scale);
  EXPECT_EQ(panel.sprite, &sprite);
  EXPECT_EQ(panel.origin[0], -640);
  EXPECT_EQ(panel.origin[1], -240);
  EXPECT_EQ(panel.origin[2], 1000);
  EXPECT_EQ(panel.u[0], 2);
  EXPECT_EQ(panel.v[1], 1);
}

// ---- VR item-set space ----

struct VRItemSetSpaceTest : ::testing::Test {
  // Counted before the space is made; the space creates both hand items and their controllers, and
  // all of them have to be gone in TearDown.
  uint32_t blocks = HeapBlocks();
  TestVRProducer producer;
  S3DVRItemSetSpace* space = new S3DVRItemSetSpace;
  void TearDown() override {
    delete static_cast<S3DScene::Space*>(space);
    EXPECT_EQ(HeapBlocks(), blocks);
  }
};

// Hand i gets device i and controller i. The space hands the producer on to four holders, the item
// and the controller of each hand, and detaching must reach all of them, or one would go on
// pointing to a producer that may be gone.
TEST_F(VRItemSetSpaceTest, TheHandsTakeDeviceAndControllerByHandAndLetGoTogether) {
  ASSERT_NE(space->GetHandItem(0), nullptr);
  ASSERT_NE(space->GetHandItem(1), nullptr);
  EXPECT_EQ(space->GetHandItem(2), nullptr);
  EXPECT_EQ(space->S3DScene::Space::GetItemCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    S3DScene::Item* hand = space->GetHandItem(i);
    EXPECT_EQ(hand->GetOwnerSpace(), static_cast<S3DScene::Space*>(space));
    EXPECT_EQ(hand->GetParentSpace(), static_cast<S3DScene::Space*>(space));
  }
  EXPECT_EQ(space->GetHandItem(0)->GetControllerCount(), 1u);
  EXPECT_EQ(space->GetHandItem(0)->GetController(0), space->GetHandController(0));
  space->SetViewProducer(&producer);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(space->GetHandItem(i)->GetViewProducer(), &producer);
    EXPECT_EQ(space->GetHandItem(i)->GetDeviceIndex(), int32_t(i));
    EXPECT_EQ(space->GetHandItem(i)->GetControllerIndex(), int32_t(i));
    EXPECT_EQ(space->GetHandController(i)->GetViewProducer(), &producer);
    EXPECT_EQ(space->GetHandController(i)->GetDeviceIndex(), int32_t(i));
    EXPECT_EQ(space->GetHandController(i)->GetControllerIndex(), int32_t(i));
  }
  space->DetachViewProducer();
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(space->GetHandItem(i)->GetViewProducer(), nullptr);
    EXPECT_EQ(space->GetHandController(i)->GetViewProducer(), nullptr);
  }
  EXPECT_EQ(space->GetViewProducer(), nullptr);
}

// A hand number above 1 answers 3 where there is a status, and a fixed default otherwise: layer
// 19, no beam record, false. Setters without a status ignore it.
TEST_F(VRItemSetSpaceTest, BadHandsAndButtonsGiveTheirAnswersAndTouchNothing) {
  EXPECT_EQ(space->GetDrawLayer(0), 19);
  EXPECT_EQ(space->GetDrawLayer(1), 19);
  EXPECT_EQ(space->GetDrawLayer(2), 19);
  space->SetDrawLayer(2, 3);
  space->SetDrawLayer(1, 5);
  EXPECT_EQ(space->GetDrawLayer(1), 5);
  const InputEvent e(MGLVirtualInput::deviceKeyboard, 0, 32);
  InputEvent out;
  const uint32_t before = HeapBlocks();
  // For button 70 the set answers 0 although nothing is stored, as the heap count shows; the get
  // and the clear answer 1.
  EXPECT_EQ(space->SetInputMap(0, 70, e), 0);
  EXPECT_EQ(HeapBlocks(), before);
  EXPECT_EQ(space->GetInputMap(0, 70, out), 1);
  EXPECT_EQ(space->ClearInputMap(0, 70), 1);
  EXPECT_EQ(space->GetInputMap(2, 0, out), 3);
  EXPECT_EQ(space->SetInputMap(2, 0, e), 3);
  EXPECT_EQ(space->ClearInputMap(7, 0), 3);
  EXPECT_EQ(space->SetInputMap(1, 0, e), 0);
  EXPECT_EQ(space->GetInputMap(1, 0, out), 0);
  EXPECT_EQ(out, e);
  // Each hand has its own map: the entry set on hand 1 does not appear on hand 0.
  EXPECT_EQ(space->GetInputMap(0, 0, out), 1);
  S3DVRItemSetSpace::PointerSettings settings;
  EXPECT_EQ(space->GetPointerSettings(5, settings), 3);
  EXPECT_EQ(space->SetPointerSettings(2, settings), 3);
  EXPECT_EQ(space->EnablePointer(2, true), 3);
  EXPECT_FALSE(space->IsPointerEnabled(2));
  EXPECT_EQ(space->EnablePointer(1, true), 0);
  EXPECT_TRUE(space->IsPointerEnabled(1));
  // Enabling the pointer through the space also gives the cursor an image, which this test never
  // set itself.
  EXPECT_NE(space->GetHandController(1)->GetCursorSprite().GetAttachedImage(), nullptr);
  EXPECT_EQ(space->GetBeamParameters(2), nullptr);
  EXPECT_FALSE(space->IsBeamOn(2));
  space->SetBeamOn(2, true);
  EXPECT_FALSE(space->IsVisible(2));
  space->SetVisible(0, false);
  EXPECT_FALSE(space->IsVisible(0));
  space->SetVisible(0, true);
  EXPECT_TRUE(space->IsVisible(0));
  S3DVRItemSetSpace::BeamParameters beam;
  beam.maxLength = 3.0f;
  // The record's maximum becomes the current length of hand 1, while hand 0 keeps the default of
  // 5.
  space->SetBeamParameters(1, beam);
  EXPECT_EQ(space->GetHandItem(1)->GetBeamLength(), 3.0f);
  EXPECT_EQ(space->GetHandItem(0)->GetBeamLength(), 5.0f);
}

// The space follows its camera by a relation controller that it puts into the camera. Setting the
// same camera again must not add a second one, and changing or resetting the camera has to take
// the old one out.
TEST_F(VRItemSetSpaceTest, SettingACameraTwiceLeavesOneRelationController) {
  auto* camera = new S3DDynamicCamera;
  // Counts the relation controllers by their runtime class, since other kinds could stand in the
  // same list.
  auto relations = [&] {
    uint32_t n = 0;
    for (uint32_t i = 0; i < camera->GetControllerCount(); ++i)
      if (zsl_cast<S3DCameraRelationController>(camera->GetController(i))) ++n;
    return n;
  };
  space->SetReferenceCamera(camera, u"cam", 0);
  space->SetReferenceCamera(camera, u"cam", 0);
  EXPECT_EQ(relations(), 1u);
  ASSERT_NE(space->GetRelationController(), nullptr);
  EXPECT_EQ(space->GetRelationController()->GetLinkedSpace(), static_cast<S3DCameraRelativeSpace*>(space));
  // A plain camera takes none; the dynamic one loses its own.
  S3DScene::Camera plain;
  space->SetReferenceCamera(&plain, nullptr, 0);
  EXPECT_EQ(relations(), 0u);
  EXPECT_EQ(space->GetRelationController(), nullptr);
  space->SetReferenceCamera(camera, nullptr, 0);
  // Comes before the camera is deleted: the space does not own the camera and must not keep a link
  // to it.
  space->ResetCamera();
  EXPECT_EQ(relations(), 0u);
  delete static_cast<S3DScene::Camera*>(camera);
}

// With an HMD controller on the camera the space uses the vectors saved before the floor step,
// with eye and target both set to the floor. Other cameras get the transform of
// S3DScene::GetItemCameraTransform unchanged.
TEST_F(VRItemSetSpaceTest, TheHMDCameraPlacesTheSpaceByItsSavedVectorsOthersByTheBase) {
  auto* camera = new S3DDynamicCamera;
  auto* hmd = new S3DCameraHMDPosition;
  ASSERT_GE(camera->AddController(hmd), 0);
  hmd->SetModeFlags(0x3);
  hmd->SetViewProducer(&producer);
  camera->SetCameraPosition(S3DVector{0, 1.5, 0});
  camera->SetCameraTarget(S3DVector{0, 1.2, 1});
  camera->SetCameraTop(S3DVector{0, -1, 0});
  // The controller saves its vectors during a frame update, so without this call GetCameraVectors
  // would have nothing to give.
  camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  S3DVector e, t, u;
  ASSERT_TRUE(hmd->GetCameraVectors(e, t, u));
  ExpectNear(e, {0, 1.5, 0}, 0);
  // The space has no producer: the floor is at 0. Eye (0, 0, 0), target
  // (0, 0, 1), up (0, -1, 0).
  S3DMatrix m;
  S3DVector p;
  // The heights 1.5 and 1.2 both become 0, so the camera's downward tilt does not reach the space:
  // it stays level and turns with the heading alone.
  space->GetReferenceView(m, p, camera);
  S3DMatrix expected;
  S3DVector expectedPosition;
  // The arguments after the position are target, eye and up, in this order.
  expected.SetCameraAngle(expectedPosition, S3DVector{0, 0, 1}, S3DVector{0, 0, 0}, S3DVector{0, -1, 0});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], expected.m[i][j], 1e-12) << i << j;
  ExpectNear(p, expectedPosition, 1e-12);
  // The space's step places it there.
  space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  // A plain camera gets the base's transform.
  S3DScene::Camera plain;
  plain.SetCameraPosition(S3DVector{1, 2, 3});
  plain.SetCameraTarget(S3DVector{1, 2, 4});
  S3DMatrix baseM, ownM;
  S3DVector baseP, ownP;
  space->GetReferenceView(ownM, ownP, &plain);
  S3DScene::GetItemCameraTransform(baseM, baseP, &plain);
  ExpectNear(ownP, baseP, 0);
  // A dynamic camera without the controller too.
  auto* bare = new S3DDynamicCamera;
  bare->SetCameraPosition(S3DVector{0, 1.5, 0});
  space->GetReferenceView(ownM, ownP, bare);
  S3DScene::GetItemCameraTransform(baseM, baseP, bare);
  ExpectNear(ownP, baseP, 0);
  delete static_cast<S3DScene::Camera*>(bare);
  delete static_cast<S3DScene::Camera*>(camera);
}

// The classes can be made in two ways: by their full class name through MGLObject, and by a
// keyword through the composition manager. A keyword needs a row in the table of scene item types;
// the class name does not.
TEST(VRClassRegistration, EveryClassIsMadeByNameAndTheKeywordsAreListed) {
  const uint32_t before = HeapBlocks();
  struct Case {
    const char16_t* name;
    const char* className;
  } cases[] = {
      {u"MirelGL::S3DCameraHMDPosition", "MirelGL::S3DCameraHMDPosition"},
      {u"MirelGL::S3DVRControllerModelSerializer", "MirelGL::S3DVRControllerModelSerializer"},
      {u"MirelGL::S3DVRHandController", "MirelGL::S3DVRHandController"},
      {u"MirelGL::S3DVRItemSetSpace", "MirelGL::S3DVRItemSetSpace"},
  };
  for (const Case& c : cases) {
    ZSLObject* made = MGLObject::CreateObjectByName(c.name);
    ASSERT_NE(made, nullptr) << c.className;
    EXPECT_STREQ(made->GetClassName(), c.className);
    delete made;
  }
  // Making and deleting one of each class has to leave no block behind, the hands inside the space
  // included.
  EXPECT_EQ(HeapBlocks(), before);
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = GetSceneItemTypeRows(&count);
  bool item = false, controller = false;
  // Searches the rows by keyword and not by position, so rows may be added or reordered. The
  // runtime class is compared by address.
  for (uint32_t i = 0; i < count; ++i) {
    const std::u16string keyword = rows[i].registration.keyword;
    if (keyword == u"vr_controller_model")
      item = rows[i].registration.runtimeClass == &S3DVRControllerModelSerializer::m_RuntimeClass;
    if (keyword == u"camera_hmd_position")
      controller = rows[i].registration.runtimeClass == &S3DCameraHMDPosition::m_RuntimeClass;
  }
  EXPECT_TRUE(item);
  EXPECT_TRUE(controller);
  {
    // By keyword: the model item keeps the model item's keyword; the hand
    // controller and the space have none of their own.
    S3DCompositionManager manager;
    S3DSceneComposer::ItemSerializer* made = manager.CreateItem(u"vr_controller_model");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->GetKeyword()), u"model");
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DVRControllerModelSerializer");
    delete made;
    S3DSceneComposer::Controller* hmd = manager.CreateController(u"camera_hmd_position");
    ASSERT_NE(hmd, nullptr);
    EXPECT_NE(zsl_cast<S3DCameraHMDPosition>(hmd), nullptr);
    delete hmd;
    // A class without a keyword row gives nullptr here, although the same class could be made by
    // its name above.
    EXPECT_EQ(manager.CreateController(u"vr_hand_controller"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
