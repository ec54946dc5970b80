// The VR items under hostile use: head samples that are no rotation taken
// as the reset, sprites deleted by the messages of another sprite, the
// attached cursor when what holds it goes away, a hand removed by its own
// message, two hands on one sprite, a space reloaded and cameras removed
// under it, and panels and resets from a second thread. Engine objects
// are counted by the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/items/s3d_vr_items.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "mirelgl/vr_test_producer.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_thread.h"

namespace MirelGL {
namespace s3d_vr_items_hostile_test {

using composer_test::HeapBlocks;
using InputEvent = MGLVirtualInput::InputEvent;

// The callers here pass 3 as flags and a default S3DFloatMatrix where the head or device is not
// turned. With that matrix a head at z = 0.5 just moves the eye to 0.5 and leaves the view
// direction as it was.
S3DVRPose Pose(uint32_t flags, const S3DFloatMatrix& rotation, float x, float y, float z) {
  S3DVRPose pose;
  pose.flags = flags;
  pose.orientation = rotation;
  pose.position[0] = x;
  pose.position[1] = y;
  pose.position[2] = z;
  return pose;
}

// False as soon as one component is NaN or infinite. Tests ask this before or beside the numeric
// comparisons, as a NaN has no meaningful distance to an expected value.
bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- HMD camera position: samples that are no rotation or no point ----

TEST(VRHMDHostile, AResetFromASampleThatIsNoRotationOrNoPointKeepsTheReferenceInForce) {
  // The cases cover different ways to fail. The flat matrix has a zero middle row, so its
  // determinant is 0 and it has no inverse. The 1e-40f entries lie below the smallest normal float
  // (about 1.18e-38): they are not zero, but their squares vanish in float, so a length computed
  // that way is 0.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    S3DVRPose sample;
  } cases[] = {
      {"zero rotation", Pose(3, S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 0)},
      {"flat rotation", Pose(3, S3DFloatMatrix(1, 0, 0, 0, 0, 0, 0, 0, 1), 0, 0, 0)},
      {"NaN rotation", Pose(3, S3DFloatMatrix(nan, 0, 0, 0, 1, 0, 0, 0, 1), 0, 0, 0)},
      {"infinite rotation", Pose(3, S3DFloatMatrix(inf, 0, 0, 0, 1, 0, 0, 0, 1), 0, 0, 0)},
      {"denormal rotation", Pose(3, S3DFloatMatrix(1e-40f, 0, 0, 0, 1e-40f, 0, 0, 0, 1e-40f), 0, 0, 0)},
      {"NaN position", Pose(3, S3DFloatMatrix(), nan, 0, 0)},
      {"infinite position", Pose(3, S3DFloatMatrix(), 0, -inf, 0)},
  };
  // Baseline for the whole loop: the producers, cameras and controllers made per case must all be
  // gone when the count is compared at the end.
  const uint32_t blocks = HeapBlocks();
  for (const Case& c : cases) {
    TestVRProducer producer;
    auto* camera = new S3DDynamicCamera;
    auto* hmd = new S3DCameraHMDPosition;
    // The camera takes the controller over. Nothing here deletes hmd; it is freed with the camera,
    // which the block count at the end confirms.
    ASSERT_GE(camera->AddController(hmd), 0);
    hmd->SetViewProducer(&producer);
    hmd->SetModeFlags(0);
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    camera->SetCameraTop(S3DVector{0, -1, 0});
    // The bad sample has to be in the producer before the frame and both resets run, so that it is
    // the one offered as the new reference.
    producer.SetHeadPose(c.sample);
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    hmd->ResetOrientation();
    hmd->ResetPosition();
    // A sound sample afterwards: the camera follows it as without the reset.
    producer.SetHeadPose(Pose(3, S3DFloatMatrix(), 0, 0, 0.5f));
    // With the old reference still in force the eye is 0 + 0.5 = 0.5 and the target 1 + 0.5 = 1.5.
    // Had the zero matrix become the reference, the distance between the two could not stay 1.
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    const S3DVector e = camera->GetLiveEye(), t = camera->GetLiveTarget();
    EXPECT_TRUE(Finite(e) && Finite(t)) << c.name;
    EXPECT_NEAR(e.z, 0.5, 1e-6) << c.name;
    EXPECT_NEAR((t - e).Length(), 1.0, 1e-6) << c.name;
    // Together with the length of 1 this rules out a turn: if the z part alone already makes up
    // the whole length, nothing is left for x and y.
    EXPECT_NEAR(t.z - e.z, 1.0, 1e-6) << c.name;
    EXPECT_TRUE(std::isfinite(hmd->GetOrigin().x) && std::isfinite(hmd->GetOrigin().y)) << c.name;
    // S3DDynamicCamera has two roots, so the cast names the base through which it is deleted.
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

// The controller may send a tracking origin to the producer while it handles a frame. Here no
// reset is called: a single frame with a bad sample must not leave NaN or infinity in the origin
// or in the live camera.
TEST(VRHMDHostile, AHeadSampleThatIsNoNumberSendsNoTrackingOriginThatIsNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const S3DVRPose samples[] = {
      Pose(3, S3DFloatMatrix(nan, 0, 0, 0, 1, 0, 0, 0, 1), 0, 1.6f, 0),
      Pose(3, S3DFloatMatrix(), nan, 1.6f, 0),
      Pose(3, S3DFloatMatrix(), 0, inf, 0),
      Pose(3, S3DFloatMatrix(inf, 0, 0, 0, 1, 0, 0, 0, 1), 0, 1.6f, 0),
  };
  const uint32_t blocks = HeapBlocks();
  // Four mode values times four samples make 16 runs. Each has its own producer and camera, so an
  // origin left by one run cannot hide or cause a failure in the next.
  for (uint32_t flags : {0x8u, 0x4u, 0xCu, 0xDu}) {
    for (const S3DVRPose& sample : samples) {
      TestVRProducer producer;
      auto* camera = new S3DDynamicCamera;
      auto* hmd = new S3DCameraHMDPosition;
      ASSERT_GE(camera->AddController(hmd), 0);
      hmd->SetViewProducer(&producer);
      hmd->SetModeFlags(flags);
      camera->SetCameraPosition(S3DVector{0, 0, 0});
      camera->SetCameraTarget(S3DVector{0, 0, 1});
      camera->SetCameraTop(S3DVector{0, -1, 0});
      producer.SetHeadPose(sample);
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      // Read back from the producer, so the check covers what it really holds after the frame, in
      // all matrix entries and all position components.
      const S3DVRPose origin = producer.GetTrackingOrigin();
      bool finite = true;
      for (const auto& row : origin.orientation.m)
        for (float v : row) finite = finite && std::isfinite(v);
      for (float v : origin.position) finite = finite && std::isfinite(v);
      // The pointer difference is the index of the sample, 0 to 3, and tells in a failure message
      // which one it was.
      EXPECT_TRUE(finite) << flags << " " << (&sample - samples);
      EXPECT_TRUE(Finite(camera->GetLiveEye()) && Finite(camera->GetLiveTarget()));
      delete static_cast<S3DScene::Camera*>(camera);
    }
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

// The second thread resets the reference and reads the camera vectors while this one feeds poses
// and runs frames. A half-written reference would show up as a value that is no number.
TEST(VRHMDHostile, ResetsAndReadsOnAnotherThreadWhileFramesRun) {
  const uint32_t blocks = HeapBlocks();
  {
    TestVRProducer producer;
    auto* camera = new S3DDynamicCamera;
    auto* hmd = new S3DCameraHMDPosition;
    ASSERT_GE(camera->AddController(hmd), 0);
    hmd->SetViewProducer(&producer);
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    camera->SetCameraTop(S3DVector{0, -1, 0});
    std::atomic<bool> stop{false};
    std::thread other([&] {
      S3DVector e, t, u;
      while (!stop.load()) {
        hmd->ResetOrientation();
        hmd->ResetPosition();
        // The vectors are looked at just when the call reports success; otherwise e, t and u carry
        // nothing to check.
        if (hmd->GetCameraVectors(e, t, u)) {
          EXPECT_TRUE(Finite(e) && Finite(t) && Finite(u));
        }
      }
    });
    for (int i = 0; i < 300; ++i) {
      // The head turns about the y axis by 0.01 radians a frame, up to 2.99, nearly half a turn.
      // Its x position cycles through 0 to 0.4, so consecutive samples differ in both parts.
      const double r = i * 0.01;
      producer.SetHeadPose(Pose(3, S3DFloatMatrix(float(std::cos(r)), 0, float(std::sin(r)), 0, 1, 0,
                                                  float(-std::sin(r)), 0, float(std::cos(r))),
                                0.1f * float(i % 5), 1.6f, 0.2f));
      camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    }
    // The thread must be joined before the camera is deleted: it calls hmd, which goes with the
    // camera.
    stop = true;
    other.join();
    EXPECT_TRUE(Finite(camera->GetLiveEye()) && Finite(camera->GetLiveTarget()));
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

// ---- Hand controller: two sprites, messages that delete ----

uint32_t HeapBlocksWithoutStockThreads() {
  // Released before counting, so that threads kept in stock do not make the count at tear-down
  // differ from the one at set-up.
  MSystem::SThread::ReleaseStockThreads();
  return HeapBlocks();
}

// Records each message as "tag what", for example "a leave", in the fixture's log, and can do
// damage from inside a message: delete another sprite on leave, or remove the hand that is sending
// the button message.
struct HostileSprite : S3DSceneItemSprite {
  std::vector<std::string>* log = nullptr;
  const char* tag = "";
  // Points to the fixture's own pointer, not to the sprite, so the deletion can also clear that
  // pointer.
  HostileSprite** deleteOnLeave = nullptr;  // a sprite the leave deletes
  S3DSceneComposer::ItemSerializer* removeControllerOnDown = nullptr;
  void Add(const char* what) {
    if (log) log->push_back(std::string(tag) + " " + what);
  }
  bool OnMouseMove(double, double, uint64_t) override {
    Add("move");
    return true;
  }
  void OnMouseLeave(uint64_t) override {
    Add("leave");
    // The fixture's pointer is cleared right after the delete. This keeps a further leave, and
    // TearDown, from deleting the sprite a second time.
    if (deleteOnLeave && *deleteOnLeave) {
      delete *deleteOnLeave;
      *deleteOnLeave = nullptr;
    }
  }
  bool OnMouseButtonDown(double, double, uint64_t) override {
    Add("down");
    if (removeControllerOnDown) {
      // Index 0 is the hand, the one controller of the item. The removal runs while that hand is
      // still inside its own step.
      removeControllerOnDown->RemoveController(0);
      return false;
    }
    return true;
  }
  bool OnMouseButtonUp(double, double, uint64_t) override {
    Add("up");
    return true;
  }
};

// Owns the scene, its camera, the image, both sprites, the input and the item. The hand belongs to
// the item as its controller, so tests that remove it just clear the pointer. A test that deletes
// a or b must set that pointer to null, as TearDown deletes both.
struct VRHandHostile : ::testing::Test {
  uint32_t blocks = 0;
  TestVRProducer producer;
  MGLImage* image = nullptr;
  S3DSceneSprite* scene = nullptr;
  S3DScene::Camera* sceneCamera = nullptr;
  HostileSprite* a = nullptr;  // hit from (2, 2, 0)
  HostileSprite* b = nullptr;  // hit from (50, 50, 0)
  S3DVRControllerModelSerializer* item = nullptr;
  S3DVRHandController* hand = nullptr;
  MGLVirtualInput* input = nullptr;
  std::vector<std::string> log;

  // The image is 10 by 10, so a covers 0 to 10 and b 48 to 58 on both axes. Rays at (2, 2) and
  // (50, 50) thus land 2 units inside their sprite, and (500, 500) misses both. At z = 4 the
  // sprites lie ahead of a device at z = 0.
  HostileSprite* MakeSprite(const char* tag, double x, double y) {
    auto* s = new HostileSprite;
    s->log = &log;
    s->tag = tag;
    s->AttachImage(image, nullptr);
    s->SetLocalPosition(S3DVector{x, y, 4});
    scene->GetRootSpace().AddItem(s);
    return s;
  }
  void SetUp() override {
    // Taken before the first allocation of the fixture, so TearDown can expect exactly this count
    // again.
    blocks = HeapBlocksWithoutStockThreads();
    image = new MGLImage;
    ASSERT_EQ(image->CreateImage(10, 10, formatARGB, 32, 0), 0);
    uint32_t argb = 0xFF102030u;
    const MGLImageRect all(0, 0, 10, 10);
    ASSERT_EQ(image->FillImage(&argb, &all), 0);
    scene = new S3DSceneSprite;
    sceneCamera = new S3DScene::Camera;
    sceneCamera->SetCameraPosition(S3DVector{0, 0, -1000});
    sceneCamera->SetCameraTarget(S3DVector{0, 0, 0});
    sceneCamera->SetCameraTop(S3DVector{0, -1, 0});
    scene->SetMainCamera(sceneCamera);
    a = MakeSprite("a", 0, 0);
    b = MakeSprite("b", 48, 48);
    item = new S3DVRControllerModelSerializer;
    hand = new S3DVRHandController;
    ASSERT_GE(item->AddController(hand), 0);
    // The item and the hand each need the device: the item does not pass it on to the controller
    // by itself in this set-up, both are told device 0 of the same producer.
    item->SetTrackedDevice(&producer, 0, 0);
    hand->SetTrackedDevice(&producer, 0, 0);
    input = new MGLVirtualInput;
    hand->SetVirtualInput(input);
    hand->EnablePointer(true);
    // Run once the sprites are in the scene and before the first step. A test that adds a sprite
    // or steps on another scene calls it again.
    scene->OnBeginPaint();
  }
  void TearDown() override {
    // Goes first and takes the hand with it, while the input, the sprites and the scene the hand
    // may refer to still exist. If the test already removed the hand, just the item is left to
    // free.
    delete static_cast<S3DScene::ModelItem*>(item);
    delete input;
    delete a;
    delete b;
    // The scene is made to let go of its camera before the camera is deleted, as the scene itself
    // is deleted after it.
    scene->SetMainCamera(nullptr);
    delete sceneCamera;
    delete scene;
    delete image;
    EXPECT_EQ(HeapBlocksWithoutStockThreads(), blocks);
  }
  // Puts device 0 at (x, y, 0), unturned, and sets its buttons. Button code n is bit n of the
  // mask, so 0x10 is code 4. Nothing is sent until a timer step reads this state.
  void Place(float x, float y, uint64_t buttons) {
    producer.SetDevicePoseOf(0, Pose(3, S3DFloatMatrix(), x, y, 0));
    MGLVRViewProducer::CONTROLLER_STATE state{};
    state.flags = MGLVRViewProducer::CONTROLLER_STATE::flagButtonsValid;
    state.buttons = buttons;
    producer.SetController(0, state);
  }
  // Through the hand directly, or through its item's controller walk.
  void Step(float x, float y, uint64_t buttons = 0) {
    // Needs a living hand. Tests in which the hand may be gone use ItemStep instead.
    Place(x, y, buttons);
    hand->OnTimer(static_cast<S3DScene*>(scene), item->AsSerializer(), 16);
  }
  // Goes through the item, so it also works when the hand is removed during the walk or is no
  // longer there.
  void ItemStep(float x, float y, uint64_t buttons = 0) {
    Place(x, y, buttons);
    item->OnTimer(static_cast<S3DScene*>(scene), 16);
  }
};

// The new hit is found before the old one is told to leave, and that message destroys it. The hand
// must notice this and neither send b a move nor keep it as hit or as parent of the cursor.
TEST_F(VRHandHostile, ALeaveThatDeletesTheNextHitSendsItNothingMore) {
  Step(2, 2);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
  // The second round has the cursor attached, where the deleted sprite would also have become the
  // cursor's parent.
  for (bool attach : {false, true}) {
    hand->SetAttachCursor(attach);
    a->deleteOnLeave = &b;
    log.clear();
    Step(50, 50);  // a's leave deletes b, the sprite the ray meets now
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a leave"})) << attach;
    EXPECT_EQ(hand->GetCurrentHit(), nullptr);
    EXPECT_EQ(hand->GetCursorSprite().GetParent(), nullptr);
    // A button press over the now empty place must find no stale hit to send the message to.
    Step(50, 50, 0x10);
    EXPECT_EQ(hand->GetCurrentHit(), nullptr);
    // b again for the second round.
    b = MakeSprite("b", 48, 48);
    // The new b is prepared like the first one, and the step to a brings back the starting state
    // the next round relies on.
    scene->OnBeginPaint();
    Step(2, 2);
    ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
  }
}

TEST_F(VRHandHostile, TheAttachedCursorFollowsTheHitAndOutlivesWhatHeldIt) {
  hand->SetAttachCursor(true);
  // The cursor is part of the hand, so this reference is valid until RemoveController below; after
  // that the test looks at b instead.
  MGLSprite& cursor = hand->GetCursorSprite();
  Step(2, 2);
  EXPECT_EQ(cursor.GetParent(), static_cast<MGLSprite*>(a));
  Step(50, 50);
  EXPECT_EQ(cursor.GetParent(), static_cast<MGLSprite*>(b));
  Step(500, 500);  // nothing hit
  EXPECT_EQ(cursor.GetParent(), nullptr);
  // The hit sprite deleted while the cursor is in it.
  Step(2, 2);
  ASSERT_EQ(cursor.GetParent(), static_cast<MGLSprite*>(a));
  // The cursor is a child of a at this moment but is not owned by it: it must be unlinked, not
  // deleted along with its parent.
  delete a;
  a = nullptr;
  EXPECT_EQ(cursor.GetParent(), nullptr);
  Step(2, 2);
  Step(50, 50);
  EXPECT_EQ(cursor.GetParent(), static_cast<MGLSprite*>(b));
  // Attach switched off: the cursor leaves with the hit and is not put in.
  hand->SetAttachCursor(false);
  // Switching off does not have to pull the cursor out at once; it is checked after the hit has
  // changed.
  Step(500, 500);
  EXPECT_EQ(cursor.GetParent(), nullptr);
  Step(50, 50);
  EXPECT_EQ(cursor.GetParent(), nullptr);
  // The hand deleted while its cursor is in b: b keeps no child of it.
  hand->SetAttachCursor(true);
  // Stepping off first makes b a new hit with the switch on again, so the cursor is put into it.
  Step(500, 500);
  Step(50, 50);
  ASSERT_EQ(cursor.GetParent(), static_cast<MGLSprite*>(b));
  // Frees the hand together with its cursor, which is a child of b right now. The count of 0 below
  // shows that b was told.
  ASSERT_EQ(item->RemoveController(0), 0);
  hand = nullptr;
  EXPECT_EQ(b->GetChildCount(), 0u);
}

TEST_F(VRHandHostile, AHandRemovedByItsOwnButtonMessageEndsItsStepAndGoes) {
  // Code 4 is bit 4, the 0x10 pressed below, so the same press concerns the mapped key event and
  // the button message to a.
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  hand->SetAttachCursor(true);
  ItemStep(2, 2);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
  a->removeControllerOnDown = item;
  // The down message removes the hand in the middle of the item's walk over its controllers. Both
  // the walk and the rest of the hand's step have to cope with that.
  ItemStep(2, 2, 0x10);
  ItemStep(2, 2, 0);
  EXPECT_EQ(item->GetControllerCount(), 0u);
  hand = nullptr;
  EXPECT_EQ(a->GetChildCount(), 0u);
  // A press over b with no hand left: the item's step must run through with an empty controller
  // list.
  ItemStep(50, 50, 0x10);
}

// Both hands read device 0 and so cast the same ray. Their hits and cursors are nevertheless
// separate, and deleting one hand must not disturb the other.
TEST_F(VRHandHostile, TwoHandsOnOneSpriteKeepTheirOwnCursorsAndHits) {
  auto* second = new S3DVRHandController;
  auto* otherItem = new S3DVRControllerModelSerializer;
  ASSERT_GE(otherItem->AddController(second), 0);
  second->SetTrackedDevice(&producer, 0, 0);
  second->EnablePointer(true);
  hand->SetAttachCursor(true);
  second->SetAttachCursor(true);
  Place(2, 2, 0);
  hand->OnTimer(static_cast<S3DScene*>(scene), item->AsSerializer(), 16);
  second->OnTimer(static_cast<S3DScene*>(scene), otherItem->AsSerializer(), 16);
  EXPECT_EQ(a->GetChildCount(), 2u);
  EXPECT_EQ(second->GetCurrentHit(), static_cast<MGLSprite*>(a));
  // Takes the second hand and its cursor away, which leaves a with one child, the first hand's
  // cursor.
  delete static_cast<S3DScene::ModelItem*>(otherItem);
  EXPECT_EQ(a->GetChildCount(), 1u);
  EXPECT_EQ(hand->GetCursorSprite().GetParent(), static_cast<MGLSprite*>(a));
  // The first hand still has a as its hit here. The next step must not send the deleted sprite a
  // leave.
  delete a;
  a = nullptr;
  Step(2, 2);
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
}

TEST_F(VRHandHostile, DevicePosesThatAreNoRotationOrNoNumberSendNoNumberToSprites) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    S3DVRPose pose;
  } cases[] = {
      {"zero rotation", Pose(3, S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0), 2, 2, 0)},
      {"NaN rotation", Pose(3, S3DFloatMatrix(nan, nan, nan, nan, nan, nan, nan, nan, nan), 2, 2, 0)},
      {"NaN position", Pose(3, S3DFloatMatrix(), nan, 2, 0)},
      {"infinite position", Pose(3, S3DFloatMatrix(), 2, 2, -inf)},
      {"denormal rotation", Pose(3, S3DFloatMatrix(1e-40f, 0, 0, 0, 1e-40f, 0, 0, 0, 1e-40f), 2, 2, 0)},
  };
  for (const Case& c : cases) {
    // Clears the hit and the buttons, so each bad pose starts from the same state and not from
    // what the previous case left.
    Step(500, 500);
    producer.SetDevicePoseOf(0, c.pose);
    hand->OnTimer(static_cast<S3DScene*>(scene), item->AsSerializer(), 16);
    // The beam length and the cursor position are both derived from the pose, so a NaN that got
    // past the hand's checks would surface in them.
    const float length = item->GetBeamLength();
    EXPECT_TRUE(std::isfinite(length)) << c.name;
    const S3DVector p = hand->GetCursorSprite().GetPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name;
  }
}

TEST_F(VRHandHostile, PanelsAndTheHitChangeOnAnotherThreadWhileTheHandSteps) {
  // Lives on the stack and is declared before the thread that lists it. The list is cleared after
  // the join, before the sprite goes out of scope.
  MGLSprite panelSprite;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    S3DVRHandController::PointerPanel panel;
    panel.sprite = &panelSprite;
    panel.origin[2] = 3;
    // Odd rounds add the panel, even ones remove it, and each seventh round empties the list, so
    // the list changes in all three ways during the steps.
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2)
        hand->AddPanel(panel);
      else
        hand->RemovePanel(&panelSprite);
      if (i % 7 == 0) hand->ClearPanels();
    }
  });
  // The ray jumps between b and a each step while the button is up in every third one. In steps 1
  // and 2 it is held at a and then at b, so the hit also changes under a pressed button.
  for (int i = 0; i < 300; ++i) Step(i % 2 ? 2.0f : 50.0f, i % 2 ? 2.0f : 50.0f, i % 3 ? 0x10 : 0);
  stop = true;
  other.join();
  hand->ClearPanels();
  Step(500, 500);
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
}

TEST_F(VRHandHostile, AProducerAndInputDetachedOnAnotherThreadWhileTheHandSteps) {
  hand->SetInputMap(4, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 65));
  a->removeControllerOnDown = nullptr;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      // Producer and input are dropped and set in rhythms of 2 and 3, so the hand meets all four
      // combinations of having and lacking them.
      hand->SetTrackedDevice(i % 2 ? &producer : nullptr, 0, 0);
      hand->SetVirtualInput(i % 3 ? input : nullptr);
    }
  });
  for (int i = 0; i < 3000; ++i) {
    // Alternating bits 5 and 4 makes each step both a release and a press, which keeps the hand
    // using the input as it is swapped.
    Place(2, 2, i % 2 ? 0x10 : 0x20);
    hand->OnTimer(static_cast<S3DScene*>(scene), item->AsSerializer(), 16);
  }
  stop = true;
  other.join();
  // The loop may have ended with either one detached. Both are set again, so that the final hit
  // shows the hand still works.
  hand->SetTrackedDevice(&producer, 0, 0);
  hand->SetVirtualInput(input);
  Step(2, 2);
  EXPECT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
}

TEST_F(VRHandHostile, MapEventsWithNamesOutsideTheBasicPlaneAreSentAsGiven) {
  // Two names hold surrogate pairs, including the first and last code points above the basic
  // plane, one is half-width and one is empty. The empty name must still arrive as an event of its
  // own.
  const char16_t* names[] = {u"\U0001F600jump", u"\xFF71\x30FC", u"", u"\U00010000\U0010FFFF"};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(hand->SetInputMap(60 + i, InputEvent(MGLVirtualInput::deviceCommand, names[i])), 0);
  Step(500, 500, 0);
  // Sets bits 60 to 63, the four mapped codes, at once. The step before had them all up, so each
  // counts as newly pressed, and the events are expected in the order of the codes.
  Step(500, 500, uint64_t{0xF} << 60);
  std::vector<InputEvent> got;
  InputEvent e;
  while (input->GetInputEvent(e) == 0) got.push_back(e);
  ASSERT_EQ(got.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], InputEvent(MGLVirtualInput::deviceCommand, names[i])) << i;
}

TEST_F(VRHandHostile, APanelSpriteOrPanelCameraDeletedWhileListedIsNoLongerHit) {
  S3DVRHandController::PointerPanel panel;
  // The panel at z = 3 is nearer than a at z = 4, so it takes the hit as long as it is there.
  panel.origin[2] = 3;  // in front of a, facing the ray
  for (bool deleteCamera : {false, true}) {
    auto* sprite = new MGLSprite;
    auto* camera = new S3DScene::Camera;
    panel.sprite = sprite;
    hand->AddPanel(panel);
    hand->SetPanelCamera(camera);
    Step(2, 2);
    ASSERT_EQ(hand->GetCurrentHit(), sprite) << deleteCamera;
    if (deleteCamera) {
      // The panel is still listed and its sprite alive; just the camera its place is measured from
      // has gone.
      delete camera;
      // The scene's camera looks from z = -1000 along +z: the panel at
      // view z = 3 lies behind the ray's origin at z = 1000 of the view.
      Step(2, 2);
      EXPECT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
      delete sprite;
    } else {
      delete sprite;
      Step(2, 2);
      EXPECT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
      MGLDoublePoint p;
      double t = -1;
      // Asks the panel test directly, past the scene's own sprites: the entry is still in the
      // list, but its deleted sprite must not be returned.
      EXPECT_EQ(hand->HitTestPanels(scene, &p, &t, {0, 0, 1}, {2, 2, 0}), nullptr);
      delete camera;
    }
    // Entries and camera are dropped here, so the next round does not meet remains of this one.
    hand->ClearPanels();
    hand->SetPanelCamera(nullptr);
  }
  // A dynamic camera (a camera of two roots) is held as itself.
  auto* dynamic = new S3DDynamicCamera;
  hand->SetPanelCamera(dynamic);
  EXPECT_EQ(hand->GetPanelCamera(), static_cast<S3DScene::Camera*>(dynamic));
  delete static_cast<S3DScene::Camera*>(dynamic);
  EXPECT_EQ(hand->GetPanelCamera(), nullptr);
}

// Codes above 63 have no bit in the mask. Shifting a 64-bit value by 64 or more is undefined in
// C++ and on common processors wraps round, so 64 would test bit 0. The mask of all ones makes
// such a wrap show as a wrong "a down".
TEST_F(VRHandHostile, ButtonCodesAtTheEdgesOfTheSixtyFourBits) {
  struct Case {
    uint32_t code;
    uint64_t pressed;
    bool down;
  } cases[] = {
      {0, 0x1, true},
      {63, uint64_t{1} << 63, true},
      {64, ~uint64_t{0}, false},
      {0xFFFFFFFFu, ~uint64_t{0}, false},
      {0x80000000u, ~uint64_t{0}, false},
  };
  for (const Case& c : cases) {
    S3DVRHandController::PointerSettings settings;
    settings.leftCount = 1;
    settings.leftCodes[0] = c.code;
    settings.rightCount = 0xFFFFFFFFu;  // four at most
    // Code 64 cannot be pressed, so the right button stays silent and a down in the log comes from
    // the left code.
    settings.rightCodes[0] = settings.rightCodes[1] = settings.rightCodes[2] = settings.rightCodes[3] = 64;
    hand->SetPointerSettings(settings);
    // Puts the ray on a with all buttons up. The log is cleared after it, so it holds just what
    // the press causes.
    Step(2, 2, 0);
    log.clear();
    Step(2, 2, c.pressed);
    const bool down = std::find(log.begin(), log.end(), "a down") != log.end();
    EXPECT_EQ(down, c.down) << c.code;
    // Releases the button before the next case changes the codes, so a held state is not carried
    // over.
    Step(2, 2, 0);
  }
}

TEST_F(VRHandHostile, AStepOnASecondSceneLeavesTheHitOfTheFirst) {
  Step(2, 2);
  ASSERT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
  // An empty scene without sprites or a camera. Stepping on it must end the hit in the first scene
  // with one leave and nothing else.
  auto* second = new S3DSceneSprite;
  second->OnBeginPaint();
  log.clear();
  Place(2, 2, 0);
  hand->OnTimer(static_cast<S3DScene*>(second), item->AsSerializer(), 16);
  EXPECT_EQ(log, (std::vector<std::string>{"a leave"}));
  EXPECT_EQ(hand->GetCurrentHit(), nullptr);
  // The hand last stepped on this scene, so the step after it shows that no use is made of the
  // deleted one.
  delete second;
  Step(2, 2);
  EXPECT_EQ(hand->GetCurrentHit(), static_cast<MGLSprite*>(a));
}

// ---- Item-set space: reloads and cameras that go ----

TEST(VRSpaceHostile, AReloadKeepsTheHandsAndWritesTheSame) {
  const uint32_t blocks = HeapBlocks();
  // Camera names outside the basic plane and with a Shift-JIS trail byte
  // of 0x5C (U+30BD), none.
  for (const char16_t* name : {u"\U0001F600\u30BD\\cam", u"\u8868\u30BD", u""}) {
    composer_test::TestComposer composer;
    auto* space = new S3DVRItemSetSpace;
    // The way to the serializer base is spelled out through S3DCameraRelativeSpace.
    auto* serializer = static_cast<S3DSceneComposer::ItemSerializer*>(static_cast<S3DCameraRelativeSpace*>(space));
    space->SetReferenceCamera(nullptr, name, 1);
    MSystem::SXMLDocument first;
    ASSERT_EQ(serializer->WriteElement(0, first, 0), 0);
    // The first written text is the measure: after each reload the space must write exactly this
    // again, the camera's name included.
    const std::u16string text = composer_test::XmlText(first);
    EXPECT_TRUE(!*name || text.find(name) != std::u16string::npos) << text.size();
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
    MSystem::SXMLDocument* root = nullptr;
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
    ASSERT_NE(root, nullptr);
    // The second round reads over a space that is already loaded. If reading added hands instead
    // of reusing them, the count would grow from 2 to 4.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(serializer->ReadElement(&composer, nullptr, nullptr, *root), 0);
      MSystem::SXMLDocument again;
      ASSERT_EQ(serializer->WriteElement(0, again, 0), 0);
      EXPECT_EQ(composer_test::XmlText(again), text) << round;
      EXPECT_EQ(space->S3DScene::Space::GetItemCount(), 2u) << round;
      EXPECT_NE(space->GetHandItem(0), nullptr);
      EXPECT_NE(space->GetHandController(1), nullptr);
    }
    delete static_cast<S3DScene::Space*>(space);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRModelHostile, TheModelItemWithHostileValuesSurvivesWriteReadWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const uint32_t blocks = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DCompositionManager manager;
    for (double value : {nan, inf, -1e300, -0.0}) {
      S3DSceneComposer::ItemSerializer* first = manager.CreateItem(u"vr_controller_model");
      ASSERT_NE(first, nullptr);
      // Each property gets a value by its type: the smallest 32-bit integer, the scalar under
      // test, or the opposite of its current boolean, so what is written differs from the
      // defaults.
      for (uint32_t i = 0; i < first->GetPropertyCount(); ++i) {
        switch (first->GetPropertyType(i)) {
          case typeInteger: first->SetInteger(i, std::numeric_limits<int32_t>::min()); break;
          case typeScalar: first->SetScalar(i, value); break;
          case typeBoolean: first->SetBoolean(i, !first->GetBoolean(i)); break;
          default: break;
        }
      }
      MSystem::SXMLDocument written;
      ASSERT_EQ(first->WriteElement(0, written, 0), 0);
      const std::u16string text = composer_test::XmlText(written);
      MSystem::SXMLDocument doc;
      ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
      MSystem::SXMLDocument* root = nullptr;
      for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
        if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
      ASSERT_NE(root, nullptr);
      // A fresh item, so whatever it writes must have come from the text. Comparing texts also
      // works for NaN, which is unequal to itself as a number.
      S3DSceneComposer::ItemSerializer* second = manager.CreateItem(u"vr_controller_model");
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(second->ReadElement(&composer, nullptr, nullptr, *root), 0);
        MSystem::SXMLDocument again;
        ASSERT_EQ(second->WriteElement(0, again, 0), 0);
        EXPECT_EQ(composer_test::XmlText(again), text) << value << " " << round;
      }
      EXPECT_STREQ(second->GetClassName(), "MirelGL::S3DVRControllerModelSerializer");
      // The draw layer is still 19 although the integer properties were loaded with the smallest
      // value.
      EXPECT_EQ(zsl_cast<S3DScene::ModelItem>(second)->GetDrawLayer(), 19);
      delete zsl_cast<S3DScene::Item>(first);
      delete zsl_cast<S3DScene::Item>(second);
    }
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRSpaceHostile, CamerasRemovedUnderTheSpaceAndSpacesRemovedUnderTheCamera) {
  const uint32_t blocks = HeapBlocks();
  // Counts the relation controllers a camera carries. Each linked space should account for one of
  // them and take it away when it goes.
  auto relations = [](S3DDynamicCamera* camera) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < camera->GetControllerCount(); ++i)
      if (zsl_cast<S3DCameraRelationController>(camera->GetController(i))) ++n;
    return n;
  };
  {
    // The camera goes first: the space lets go of its link.
    auto* space = new S3DVRItemSetSpace;
    auto* camera = new S3DDynamicCamera;
    space->SetReferenceCamera(camera, u"cam", 0);
    ASSERT_NE(space->GetRelationController(), nullptr);
    delete static_cast<S3DScene::Camera*>(camera);
    EXPECT_EQ(space->GetRelationController(), nullptr);
    S3DMatrix m;
    S3DVector p;
    // The space steps once with its link already gone and must not reach for the deleted camera.
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    auto* next = new S3DDynamicCamera;
    space->SetReferenceCamera(next, u"cam", 0);
    // Naming the same camera twice must replace or keep the link, not add a second one, hence the
    // count of 1.
    space->SetReferenceCamera(next, u"cam", 0);
    EXPECT_EQ(relations(next), 1u);
    space->GetReferenceView(m, p, next);
    // Then the space goes first: the camera keeps no controller of it.
    delete static_cast<S3DScene::Space*>(space);
    EXPECT_EQ(relations(next), 0u);
    next->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    // Spaces made and deleted on one camera leave nothing behind.
    for (int i = 0; i < 3; ++i) {
      auto* s = new S3DVRItemSetSpace;
      s->SetReferenceCamera(next, nullptr, 0);
      delete static_cast<S3DScene::Space*>(s);
    }
    EXPECT_EQ(relations(next), 0u);
    delete static_cast<S3DScene::Camera*>(next);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRSpaceHostile, HandsTakenOutOfTheSpaceStayItsOwnAndLeaveWithIt) {
  const uint32_t blocks = HeapBlocks();
  {
    // Unlisted with the space's items: still the space's hands, freed with it.
    auto* space = new S3DVRItemSetSpace;
    // Called on the base, so it empties the plain item list. The space keeps its own hold on the
    // hands, and the calls below still reach them.
    space->S3DScene::Space::ClearItems();
    ASSERT_NE(space->GetHandItem(0), nullptr);
    EXPECT_EQ(space->SetInputMap(0, 1, InputEvent(MGLVirtualInput::deviceKeyboard, 0, 1)), 0);
    EXPECT_EQ(space->EnablePointer(1, true), 0);
    TestVRProducer producer;
    space->SetViewProducer(&producer);
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    delete static_cast<S3DScene::Space*>(space);
  }
  {
    // Listed in another space: it leaves that space's list as it goes.
    auto* space = new S3DVRItemSetSpace;
    auto* other = new S3DScene::Space;
    S3DScene::ModelItem* hand = space->GetHandItem(0);
    // The hand is taken out of its space's list first and then listed in the other one, while the
    // first space goes on owning it.
    ASSERT_TRUE(space->S3DScene::Space::RemoveItem(hand));
    other->AddItem(hand);
    // Frees the hand while it is in the other space's list. If it stayed listed there, deleting
    // that space would touch freed memory.
    delete static_cast<S3DScene::Space*>(space);
    EXPECT_EQ(other->GetItemCount(), 0u);
    delete other;
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRSpaceHostile, ACameraLookingStraightUpOrNowhereLeavesTheSpaceWhereItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the straight up case the view direction is (0, 1, 0), parallel to the up vector, so its
  // level part has length 0 and gives no heading. A target on the eye gives a direction of length
  // 0 in the first place.
  struct Case {
    const char* name;
    uint32_t flags;
    S3DVector eye, target, up;
  } cases[] = {
      {"level, looking straight up", 0x1, {0, 0, 0}, {0, 5, 0}, {0, -1, 0}},
      {"level and floor, straight down", 0x3, {0, 2, 0}, {0, -3, 0}, {0, -1, 0}},
      {"target on the eye", 0x0, {1, 1, 1}, {1, 1, 1}, {0, -1, 0}},
      {"no up", 0x0, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {"NaN eye", 0x1, {nan, 0, 0}, {0, 0, 1}, {0, -1, 0}},
  };
  const uint32_t blocks = HeapBlocks();
  for (const Case& c : cases) {
    auto* space = new S3DVRItemSetSpace;
    auto* camera = new S3DDynamicCamera;
    auto* hmd = new S3DCameraHMDPosition;
    ASSERT_GE(camera->AddController(hmd), 0);
    hmd->SetModeFlags(c.flags);
    space->SetReferenceCamera(camera, nullptr, 0);
    camera->SetCameraPosition(S3DVector{0, 0, 0});
    camera->SetCameraTarget(S3DVector{0, 0, 1});
    camera->SetCameraTop(S3DVector{0, -1, 0});
    // One good round comes first, camera before space, since the space takes its place from the
    // updated camera. The bad camera then meets a space that already has a sound position.
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    camera->SetCameraPosition(c.eye);
    camera->SetCameraTarget(c.target);
    camera->SetCameraTop(c.up);
    camera->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    space->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    const S3DVector after = space->S3DScene::Space::GetLocalPosition();
    // A reference into the space, so it is read before the space is deleted.
    const S3DMatrix& m = space->S3DScene::Space::GetLocalMatrix();
    bool finite = Finite(after);
    for (const auto& row : m.m)
      for (double v : row) finite = finite && std::isfinite(v);
    EXPECT_TRUE(finite) << c.name;
    delete static_cast<S3DScene::Space*>(space);
    delete static_cast<S3DScene::Camera*>(camera);
  }
  EXPECT_EQ(HeapBlocks(), blocks);
}

TEST(VRSpaceHostile, PointersSwitchedOnTwiceLoadOneArrowEach) {
  const uint32_t blocks = HeapBlocks();
  auto* space = new S3DVRItemSetSpace;
  EXPECT_EQ(space->EnablePointer(0, true), 0);
  // The count with the space and one loaded arrow. Enabling again, or switching off and on, must
  // come back to the same number, whether the arrow is kept or loaded anew.
  const uint32_t once = HeapBlocks();
  EXPECT_EQ(space->EnablePointer(0, true), 0);
  EXPECT_EQ(space->EnablePointer(0, false), 0);
  EXPECT_EQ(space->EnablePointer(0, true), 0);
  EXPECT_EQ(HeapBlocks(), once);
  delete static_cast<S3DScene::Space*>(space);
  EXPECT_EQ(HeapBlocks(), blocks);
}

}  // namespace
}  // namespace MirelGL
