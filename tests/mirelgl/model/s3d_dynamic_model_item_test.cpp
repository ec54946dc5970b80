// The dynamic model item: its animator list and listener, timer ticks,
// pose updates, the input it gives the bone physics (motion, sway,
// inertia, step time, collision targets), marker collision and its locks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_dynamic_model_item.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "model_test_support.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"

namespace s3d_dynamic_model_item_test {

using namespace MirelGL;
using MirelGL::ModelTest::ExpectNear;
using Animator = S3DDynamicModelItem::PoseAnimator;
using Item = S3DDynamicModelItem;

constexpr double kPi = 3.14159265358979323846;

// Records listener calls in the order they arrive, so a test can compare the whole sequence as a
// string such as "uadu". The animator pointers serve for comparison only: after a 'd' event the
// item may already have deleted the animator.
struct ListenerLog : Item::AnimatorListener {
  struct Event {
    char kind;  // 'u' updated, 'a' attached, 'd' detached
    Animator* animator;
    // Holds the detach reason for 'd' events; -1 marks the kinds that carry no reason.
    int32_t reason;
  };
  std::vector<Event> events;
  void OnAnimatorsUpdated(Item*) override { events.push_back({'u', nullptr, -1}); }
  void OnAnimatorAttached(Item*, Animator* a) override { events.push_back({'a', a, -1}); }
  void OnAnimatorDetached(Item*, Animator* a, int32_t reason) override { events.push_back({'d', a, reason}); }
  std::string Kinds() const {
    std::string s;
    for (const Event& e : events) s += e.kind;
    return s;
  }
};

// A scene that counts its timer notifications.
struct CountingScene : S3DScene {
  void OnTimersNotified(Space*) override { ++changes; }
  int changes = 0;
};

// A scene whose items are one solid sphere; it counts its queries.
class SphereScene : public S3DScene {
 public:
  // Stands in for a scene's collision, so the bone physics has a known sphere to hit. The sphere
  // is given in scene coordinates, not in the model's frame.
  SphereScene(S3DVector c, double r) : centre(c), radius(r) {}
  bool GetBoundingSphere(S3DVector& c, double& r) override {
    c = centre;
    r = radius;
    return true;
  }
  // The comparison is strict, so spheres that merely touch at one point do not count as touching.
  bool IsTouchingSphere(const S3DVector& c, float r, S3DColliderHitInfo&) override {
    return (c - centre).Length() < radius + r;
  }
  bool IsHitAgainstSphere(const S3DVector& c, float r, S3DColliderHitInfo& info) override {
    ++queries;
    S3DVector d = c - centre;
    const double l = d.Length();
    // The negated comparison also turns away a NaN distance. Concentric spheres are refused
    // because they give no direction for a normal, and the division by l below would fail.
    if (!(l < radius + r) || l == 0.0) return false;
    d = d * (1.0 / l);
    // The contact point lies on the scene's sphere, with the normal facing the tested one. With
    // centre 0, radius 0.5, c = (0.55, 0, 0) and r = 0.1, l is 0.55 < 0.6, so the point is (0.5,
    // 0, 0) and the normal (1, 0, 0).
    const S3DVector p = centre + d * radius;
    const S3DFloatVector point{float(p.x), float(p.y), float(p.z)};
    const S3DFloatVector normal{float(d.x), float(d.y), float(d.z)};
    // Counts overlaps offered to the callback, whether or not it accepts them; a hit is reported
    // only when the callback returns 0.
    ++contacts;
    return info.CallCandidateCallback(&point, &normal, nullptr, 0) == 0;
  }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  S3DVector centre;
  double radius;
  int queries = 0;
  int contacts = 0;
};

// The conversion to ZSLObject goes by way of the S3DRenderBufferInterface base, so the tests hand
// SetModel and AttachCollisionModel the pointer of that one base.
ZSLObject* AsObject(S3DModelBuffer* model) { return static_cast<S3DRenderBufferInterface*>(model); }

// Gives each test a fresh model and item. The base class is set up first and torn down last, so
// the fixture's own allocations and releases fall inside its heap check.
class DynamicItemTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    item = new Item;
  }
  void TearDown() override {
    // The item does not own its model, so both are deleted here, the item first while its model
    // still exists.
    delete item;
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Makes a bone, registers it with the model by name and links it below parent, or below the root
  // bone when parent is null. The handle is the vector from the bone's origin to its tip, in the
  // bone's own frame. Callers never delete the bone.
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position, S3DVector handle,
                          uint32_t flags) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(position);
    bone->SetBoneHandle(handle);
    bone->SetBoneFlags(flags);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // Three physics bones of length 1 along dir.
  void Chain(S3DVector dir) {
    // Each later bone sits at the tip of the one before, so the unturned chain ends at 3 * dir:
    // for dir (0, -1, 0) the last tip is at (0, -3, 0).
    chain[0] = Bone(u"c0", nullptr, S3DVector{}, dir, S3DModelBoneSpace::flagPhysics);
    chain[1] = Bone(u"c1", chain[0], dir, dir, S3DModelBoneSpace::flagPhysics);
    chain[2] = Bone(u"c2", chain[1], dir, dir, S3DModelBoneSpace::flagPhysics);
    // Comes after the last bone is linked, so that the model's flag takes in all three; the
    // physics state is then reset with the chain in its final layout.
    model->RefreshPhysicsFlag();
    model->GetRootBone().ResetPhysicsState();
  }
  // Gives the bone's tip in the model's frame. The item's own place is not included, which is why
  // the scene collision test adds (5, 0, 0) to the result.
  S3DVector TipOf(const S3DModelBoneSpace* bone) const {
    S3DMatrix m;
    S3DVector o;
    bone->CalcBoneTransformation(m, o);
    return m * bone->GetBoneHandle() + o;
  }
  // A pose of no duration that puts bone "p" at x.
  S3DModelPose* Pose(double x) {
    auto* pose = new S3DModelPose;
    auto* joint = new JointPose;
    joint->offset = S3DVector{x, 0, 0};
    // The joint pose is tied to its bone by name, so it moves something only in a test that has
    // created a bone "p". Other tests use the pose just as an object for animators to share.
    pose->SetJointPoseAs(u"p", joint);
    // Each call uses the same library name, so a test with two poses must tell them apart by the
    // returned pointers.
    model->GetPoseLibrary().AddPoseAs(u"pose", pose);
    return pose;
  }
  // Returns an animator the caller owns until AddAnimator takes it over. The pose may be null
  // where only list order, time or notices matter.
  S3DModelPoseAnimator* Player(int32_t layer, S3DModelPose* pose = nullptr) {
    auto* a = new S3DModelPoseAnimator;
    a->SetPose(pose);
    a->SetLayer(layer);
    return a;
  }
  S3DModelBuffer* model = nullptr;
  Item* item = nullptr;
  // Null until Chain() runs; ordered from the root end to the tip.
  S3DModelBoneSpace* chain[3] = {};
};

TEST_F(DynamicItemTest, ConstructionAndModelAttachment) {
  // Draw layer 11 ("dynamic_item1"); drawn (the item default) and updated
  // each frame.
  EXPECT_EQ(item->GetDrawLayer(), 11);
  EXPECT_EQ(std::u16string(S3DScene::kPhaseNames[item->GetDrawLayer()]), u"dynamic_item1");
  EXPECT_EQ(item->GetItemFlags(), 1u | 8u);
  // An item is no space, and the physics scene moves it as its object.
  EXPECT_FALSE(item->IsKindOf(&S3DScene::Space::m_RuntimeClass));
  EXPECT_TRUE(item->IsKindOf(&S3DPhysicsScene::Object::m_RuntimeClass));
  // Compares addresses: the physics object must name the item itself as its owner, seen as a
  // ZSLObject through the S3DScene::Item base.
  EXPECT_EQ(zsl_cast<S3DPhysicsScene::Object>(static_cast<S3DScene::Item*>(item))->GetOwnerObject(),
            static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(item)));
  // Later tests build on these defaults: inertia 0.25 scales the expected wind, and the sway test
  // relies on the default flags, amplitudes 1.0 and 1.5 and periods 5 and 3 without setting them.
  const Item::PhysicsParameters& p = item->GetPhysicsParameters();
  EXPECT_EQ(p.flags, 2u);
  EXPECT_EQ(p.positionScale, 1.0);
  EXPECT_EQ(p.inertia, 0.25);
  EXPECT_EQ(p.swayAmplitude1, 1.0);
  EXPECT_EQ(p.swayAmplitude2, 1.5);
  EXPECT_EQ(p.swayPeriod1, 5.0);
  EXPECT_EQ(p.swayPeriod2, 3.0);
  EXPECT_EQ(item->GetWarmUpInterval(), 0.033);
  EXPECT_TRUE(item->IsAutoAnimate());
  EXPECT_TRUE(item->IsPhysicsEnabled());

  item->SetModel(AsObject(model));
  EXPECT_EQ(item->GetItemFlags(), 1u | 4u | 8u);
  EXPECT_EQ(item->GetModelBuffer(), model);
  EXPECT_EQ(model->GetOwnerItem(), item);
  item->SetModel(nullptr);
  // Taking the model away clears bit 1, although a newly constructed item has that bit before it
  // is given a model.
  EXPECT_EQ(item->GetItemFlags() & 1u, 0u);
  EXPECT_EQ(model->GetOwnerItem(), nullptr);
  item->SetModel(AsObject(model));
  item->AddAnimator(Player(0));
  // Beyond dropping the model, this empties the animator list and deletes the animator added just
  // above. The model itself stays alive, as the check of its owner shows.
  item->ReleaseModel();
  EXPECT_EQ(item->GetAnimatorCount(), 0u);
  EXPECT_EQ(item->GetItemFlags() & 3u, 0u);
  EXPECT_EQ(item->GetModel(), nullptr);
  EXPECT_EQ(model->GetOwnerItem(), nullptr);
  // A model that dies first leaves the item without it.
  auto* other = new S3DModelBuffer;
  item->SetModel(AsObject(other));
  delete other;
  EXPECT_EQ(item->GetModelBuffer(), nullptr);
}

TEST_F(DynamicItemTest, AnimatorListKeepsLayerOrderAndTellsTheListener) {
  ListenerLog log;
  EXPECT_TRUE(item->SetAnimatorListener(&log));
  Animator* a2 = Player(2);
  Animator* a0 = Player(0);
  Animator* b2 = Player(2);
  // The list grows as [a2], [a0, a2], [a0, b2, a2]: a new animator goes in front of those with an
  // equal or higher layer.
  for (Animator* a : {a2, a0, b2}) item->AddAnimator(a);
  item->AddAnimator(a0);  // already listed: ignored
  item->AddAnimator(nullptr);
  ASSERT_EQ(item->GetAnimatorCount(), 3u);
  EXPECT_EQ(item->GetAnimatorAt(0), a0);
  EXPECT_EQ(item->GetAnimatorAt(1), b2);  // the newest of equal layers first
  EXPECT_EQ(item->GetAnimatorAt(2), a2);
  EXPECT_EQ(item->FindAnimator(2), b2);
  EXPECT_EQ(item->FindAnimator(1), nullptr);
  // Gives the first position whose layer is not below the one asked for. With layers 0, 2, 2,
  // layer 1 yields 1 and layer 3 yields 3, the end of the list.
  EXPECT_EQ(item->GetLayerIndex(1), 1u);
  EXPECT_EQ(item->GetLayerIndex(3), 3u);
  // Three notices for five calls: the duplicate and the null were dropped without telling the
  // listener.
  EXPECT_EQ(log.Kinds(), "aaa");

  // Detaching hands ownership back, so a2 outlives the call and the test deletes it below.
  // RemoveAnimator, by contrast, deletes b2.
  EXPECT_EQ(item->DetachAnimator(a2), a2);
  EXPECT_EQ(item->DetachAnimator(a2), nullptr);
  EXPECT_TRUE(item->RemoveAnimator(b2));
  EXPECT_FALSE(item->RemoveAnimator(a2));
  ASSERT_EQ(log.events.size(), 5u);
  EXPECT_EQ(log.events[3].reason, Item::detachDetached);
  EXPECT_EQ(log.events[4].reason, Item::detachRemoved);
  delete a2;

  // Flag bit 1 marks an animator as discardable. Only a0 carries it, so the animator on layer 5
  // survives RemoveDiscardableAnimators.
  a0->SetFlags(1);
  item->AddAnimator(Player(5));
  EXPECT_TRUE(item->HasDiscardableAnimator());
  item->RemoveDiscardableAnimators();
  EXPECT_FALSE(item->HasDiscardableAnimator());
  EXPECT_EQ(item->GetAnimatorCount(), 1u);
  EXPECT_EQ(log.events.back().reason, Item::detachDiscarded);

  // Another object does not remove the listener.
  ListenerLog other;
  EXPECT_FALSE(item->RemoveAnimatorListener(&other));
  item->RemoveAllAnimators();
  EXPECT_EQ(log.events.back().reason, Item::detachRemoved);
  // The log is a local variable while the item lives until TearDown, so the listener has to be
  // taken off before the test returns.
  EXPECT_TRUE(item->RemoveAnimatorListener(&log));
  EXPECT_FALSE(item->RemoveAnimatorListener(&log));
}

TEST_F(DynamicItemTest, LowerLayersApplyFirstWhateverTheOrderOfAdding) {
  S3DModelBoneSpace* p = Bone(u"p", nullptr, S3DVector{}, S3DVector{0, 1, 0}, 0);
  item->SetModel(AsObject(model));
  S3DModelPose* low = Pose(1.0);
  S3DModelPose* high = Pose(2.0);
  item->AddAnimator(Player(1, high));
  item->AddAnimator(Player(0, low));
  // Out of order on purpose: the pose update sorts the list in place.
  Animator* first = item->DetachAnimator(item->GetAnimatorAt(0));
  item->AddAnimator(first);
  item->UpdatePose(model);
  // Both poses place the same bone. Layer 0 puts it at x = 1 and layer 1 then overwrites that with
  // 2; applied the other way round, the result would be 1.
  EXPECT_DOUBLE_EQ(p->GetLocalPosition().x, 2.0);  // layer 1 over layer 0
  EXPECT_EQ(item->GetAnimatorAt(0)->GetLayer(), 0);
}

TEST_F(DynamicItemTest, FinishedAnimatorsLeaveAndFollowOnsTakeTheirPlace) {
  ListenerLog log;
  item->SetAnimatorListener(&log);
  S3DModelPoseAnimator* a = Player(0);
  // Play ranges are in seconds and ticks in milliseconds. The first tick of 50 takes a to 0.05,
  // and the second of 100 carries it past 0.1, which finishes it.
  a->SetPlayRange(0.0, 0.1);
  S3DModelPoseAnimator* follow = Player(1);
  follow->SetPlayRange(0.0, 1.0);
  // The follow-on is not added to the item here; it enters the list only when a finishes.
  a->SetFollowOn(follow);
  S3DModelPoseAnimator* later = Player(2);
  later->SetLoop(true, 0.0, 1.0);
  later->SetPlayRange(0.0, 1.0);
  item->AddAnimator(a);
  item->AddAnimator(later);
  // Drops the notices of the two additions, so that the strings below hold only what the ticks
  // caused.
  log.events.clear();
  CountingScene context;
  item->UpdateAnimators(&context, 50);
  EXPECT_EQ(log.Kinds(), "u");
  item->UpdateAnimators(&context, 100);
  // The follow-on went in front of layer 2 and was announced before a left.
  EXPECT_EQ(log.Kinds(), "uadu");
  EXPECT_EQ(log.events[1].animator, follow);
  EXPECT_EQ(log.events[2].reason, Item::detachFinished);
  ASSERT_EQ(item->GetAnimatorCount(), 2u);
  EXPECT_EQ(item->GetAnimatorAt(0), follow);
  EXPECT_EQ(item->GetAnimatorAt(1), later);
  // One scene notice per tick, however many animators advanced, finished or joined.
  EXPECT_EQ(context.changes, 2);
  // The follow-on took the next slot of the tick; the animator pushed
  // past the tick's slots waits for the next one.
  EXPECT_DOUBLE_EQ(follow->GetTime(), 0.1);
  EXPECT_DOUBLE_EQ(later->GetTime(), 0.05);
  item->UpdateAnimators(&context, 100);
  EXPECT_DOUBLE_EQ(follow->GetTime(), 0.2);
  EXPECT_DOUBLE_EQ(later->GetTime(), 0.15);
  item->RemoveAnimatorListener(&log);
}

// A listener that removes every animator it hears of.
struct RemovingListener : ListenerLog {
  void OnAnimatorAttached(Item* item, Animator* a) override {
    // Logged before the list is emptied, because the removal sends its own 'd' notices; the 'a'
    // must stand in front of them.
    ListenerLog::OnAnimatorAttached(item, a);
    if (armed) item->RemoveAllAnimators();
  }
  // Off while the test fills its list; otherwise the first addition would already empty it.
  bool armed = false;
};

TEST_F(DynamicItemTest, AListenerThatEmptiesTheListMidTickIsSafe) {
  RemovingListener log;
  S3DModelPoseAnimator* a = Player(0);
  a->SetPlayRange(0.0, 0.01);
  a->SetFollowOn(Player(1));
  item->AddAnimator(a);
  item->AddAnimator(Player(3));
  // Installed after both additions, so the log starts with the tick itself.
  item->SetAnimatorListener(&log);
  log.armed = true;
  // The 100 ms run past the 0.01 s range, so a finishes and its follow-on is attached. From within
  // that notice the listener empties the list while UpdateAnimators is still working on it, so the
  // update must not touch a or its old index afterwards.
  item->UpdateAnimators(nullptr, 100);  // the follow-on's notice deletes a
  EXPECT_EQ(item->GetAnimatorCount(), 0u);
  EXPECT_EQ(log.Kinds(), "adddu");  // the follow-on attached, then all three removed
  item->RemoveAnimatorListener(&log);
}

TEST_F(DynamicItemTest, TimerTickWithoutAnimatorsOrPhysicsBones) {
  ListenerLog log;
  item->SetAnimatorListener(&log);
  item->SetModel(AsObject(model));
  CountingScene context;
  // The elapsed times add up, 16 + 0 + 20 = 36, and the scene hears only of the two ticks in which
  // time passed.
  item->OnTimer(&context, 16);
  item->OnTimer(&context, 0);  // no time, no notice
  item->OnTimer(&context, 20);
  EXPECT_EQ(log.Kinds(), "");
  EXPECT_EQ(item->GetPhysicsTime(), 36u);
  EXPECT_EQ(context.changes, 2);
  item->SetPhysicsEnabled(false);
  item->OnTimer(&context, 20);
  EXPECT_EQ(item->GetPhysicsTime(), 36u);
  // With physics bones an empty list still reports an update.
  Chain(S3DVector{0, -1, 0});
  // Physics is still switched off here, so the notice depends on the model having physics bones
  // and not on physics time being counted.
  item->OnTimer(&context, 20);
  EXPECT_EQ(log.Kinds(), "u");
  // Saturates instead of wrapping.
  item->AddPhysicsTime(UINT32_MAX);
  EXPECT_EQ(item->GetPhysicsTime(), UINT32_MAX);
  item->RemoveAnimatorListener(&log);
}

TEST_F(DynamicItemTest, StepTimeAndFlowHandedToTheBones) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  item->SetFlow(S3DVector{0.5, 0, 0});
  // Clears the default flags, so that sway plays no part in the expected wind.
  item->SetPhysicsFlags(0);
  struct Row {
    // Each row gives the time gathered before the pose update, the step length expected from it,
    // and whether the flow set on the item reaches the bones. Steps last at least 0.1 s: 16 ms
    // still gives 0.1, while 250 ms gives 0.25.
    uint32_t physicsMs;
    double stepTime;
    bool ownFlow;
  };
  // A stationary item: the inertia flow is zero whenever time passed.
  for (const Row& r : {Row{0, 0.1, true}, Row{16, 0.1, false}, Row{100, 0.1, false}, Row{250, 0.25, false}}) {
    SCOPED_TRACE(r.physicsMs);
    item->AddPhysicsTime(r.physicsMs);
    // Copied by value, because the record is read through a reference and the next pose update
    // changes it.
    const uint64_t before = item->GetLastPhysicsStep().steps;
    item->UpdatePose(model);
    const Item::PhysicsStepRecord& step = item->GetLastPhysicsStep();
    EXPECT_EQ(step.steps, before + 1);
    EXPECT_DOUBLE_EQ(step.stepTime, r.stepTime);
    // With no time passed, the item's own flow is handed on. Once time has passed, the flow
    // computed from the item's motion replaces it, and that is zero here because the item stands
    // still.
    ExpectNear(step.motion.wind, r.ownFlow ? S3DVector{0.5, 0, 0} : S3DVector{});
    // The pose update uses up the gathered time, so each row starts from zero.
    EXPECT_EQ(item->GetPhysicsTime(), 0u);
    EXPECT_FALSE(step.hasTarget);  // no markers, no scene
  }
}

TEST_F(DynamicItemTest, InertiaOpposesTheMotionInTheModelsFrame) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  item->SetPhysicsFlags(0);  // no sway
  S3DMatrix turn;
  // The arguments are the sine and the cosine of the angle, not the angle itself.
  turn.RotateOnY(1.0, 0.0);  // a quarter turn about y
  item->SetLocalMatrix(turn);
  // A reset without warm-up steps, followed by a pose update, takes the current place as the
  // starting point. The move below is then measured from here.
  item->ResetPhysics(0.033, 0);
  item->UpdatePose(model);
  item->SetPosition(S3DVector{0.2, 0, 0});
  item->AddPhysicsTime(200);
  item->UpdatePose(model);
  const Item::PhysicsStepRecord& step = item->GetLastPhysicsStep();
  // The wind is minus the inertia times the velocity: 0.2 units in 0.2 s times -0.25 gives (-0.25,
  // 0, 0) in the parent's frame. The inverse turn brings it into the model's frame, where the
  // bones are simulated.
  const S3DVector expected = turn.Inverse() * (S3DVector{0.2, 0, 0} * (-0.25 / 0.2));
  ExpectNear(step.motion.wind, expected, 1e-12);
  EXPECT_NEAR(item->GetTravelledDistance(), 0.2, 1e-12);
  ExpectNear(step.motion.matrix, turn);
  // Position scale measures the motion in other units.
  item->SetPositionScale(2.0);
  item->AddPhysicsTime(200);
  item->UpdatePose(model);
  // The scale applies to the position before it is recorded: 0.2 * 2.0 = 0.4.
  ExpectNear(item->GetMotion().offset, S3DVector{0.4, 0, 0}, 1e-12);
}

TEST_F(DynamicItemTest, IgnoringRotationTurnsOnTheSpotWithoutSwinging) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  item->SetPhysicsFlags(Item::physicsIgnoreRotation | Item::physicsSway);
  item->ResetPhysics(0.033, 0);
  item->UpdatePose(model);
  const S3DVector rest = TipOf(chain[2]);
  // Turns from 0.3 to 3 radians with the position unchanged. The bones must see an identity matrix
  // in both the current and the previous motion, or the chain would start to swing.
  for (int i = 1; i <= 10; ++i) {
    S3DMatrix turn;
    turn.RotateOnY(std::sin(i * 0.3), std::cos(i * 0.3));
    item->SetLocalMatrix(turn);
    item->AddPhysicsTime(33);
    item->UpdatePose(model);
    const Item::PhysicsStepRecord& step = item->GetLastPhysicsStep();
    ExpectNear(step.motion.matrix, S3DMatrix());
    ExpectNear(step.motion.previousMatrix, S3DMatrix());
    ExpectNear(step.motion.wind, S3DVector{});
  }
  ExpectNear(TipOf(chain[2]), rest, 1e-9);
  // Without the flag the same turns reach the bones.
  item->SetPhysicsFlags(0);
  S3DMatrix turn;
  turn.RotateOnY(1.0, 0.0);
  item->SetLocalMatrix(turn);
  item->AddPhysicsTime(33);
  item->UpdatePose(model);
  ExpectNear(item->GetLastPhysicsStep().motion.matrix, turn);
}

TEST_F(DynamicItemTest, SwayDeflectsAMovingItemWithItsTwoPeriods) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  item->ResetPhysics(0.033, 0);
  item->UpdatePose(model);
  // Standing still: nothing sways.
  item->AddPhysicsTime(100);
  item->UpdatePose(model);
  ExpectNear(item->GetLastPhysicsStep().motion.wind, S3DVector{});
  // Moving along +z, one unit a step: d = (s1, s2, 1) for a unit step.
  double travelled = 0.0;
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    item->SetPosition(S3DVector{0, 0, double(i)});
    item->AddPhysicsTime(500);
    item->UpdatePose(model);
    travelled += 1.0;
    // The periods are lengths of travel. At 3 units the second sine has completed one cycle and is
    // 0, while the first is sin(6 * pi / 5), about -0.588. So d is (-0.588, 0, 1), and times -0.5
    // the wind is about (0.294, 0, -0.5).
    const double phase = travelled * 2.0 * kPi;
    const S3DVector d{std::sin(phase / 5.0) * 1.0, std::sin(phase / 3.0) * 1.5, 1.0};
    ExpectNear(item->GetLastPhysicsStep().motion.wind, d * (-0.25 / 0.5), 1e-9);
  }
  // Only the real movement counts as distance; the sideways sway is not added to it.
  EXPECT_NEAR(item->GetTravelledDistance(), 7.0, 1e-12);
}

TEST_F(DynamicItemTest, ResetRunsTheWarmUpStepsOnTheNextPoseUpdate) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  item->SetPosition(S3DVector{3, 0, 0});
  // Only records the request and its step count; the steps themselves wait for the next pose
  // update.
  item->ResetPhysics(0.033, 5);
  EXPECT_TRUE(item->IsPhysicsResetRequested());
  EXPECT_EQ(item->GetWarmUpCount(), 5u);
  const uint64_t before = item->GetLastPhysicsStep().steps;
  item->UpdatePose(model);
  EXPECT_EQ(item->GetLastPhysicsStep().steps, before + 6);  // one step, then five of warm-up
  EXPECT_FALSE(item->IsPhysicsResetRequested());
  // The motion snapshot was aligned with where the item stands.
  ExpectNear(item->GetMotion().previousOffset, S3DVector{3, 0, 0});
  ExpectNear(item->GetMotion().offset, S3DVector{3, 0, 0});
  EXPECT_EQ(item->GetPhysicsTime(), 0u);
  // The request has been used up, so this update runs a single ordinary step.
  item->UpdatePose(model);
  EXPECT_EQ(item->GetLastPhysicsStep().steps, before + 7);
  // Explicit steps: the interval rounded to milliseconds, at least 1 ms.
  item->RunPhysicsSteps(0.25, 3);
  EXPECT_EQ(item->GetLastPhysicsStep().steps, before + 10);
  EXPECT_DOUBLE_EQ(item->GetLastPhysicsStep().stepTime, 0.25);
  // A NaN interval must still yield a usable step, here the minimum of 0.1 s. The huge interval
  // below must come out finite although it exceeds any integer count of milliseconds.
  item->RunPhysicsSteps(std::nan(""), 1);
  EXPECT_DOUBLE_EQ(item->GetLastPhysicsStep().stepTime, 0.1);
  item->RunPhysicsSteps(1e300, 1);
  EXPECT_TRUE(std::isfinite(item->GetLastPhysicsStep().stepTime));
  // Without physics bones no step runs.
  S3DModelBuffer plain;
  item->SetModel(AsObject(&plain));
  const uint64_t steps = item->GetLastPhysicsStep().steps;
  item->UpdatePose(&plain);
  EXPECT_EQ(item->GetLastPhysicsStep().steps, steps);
  // The local model is taken off the item before it goes out of scope.
  item->SetModel(nullptr);
}

// Builds a marker with the sphere shape. The type is the marker kind that collision masks select
// by bit, and the position is relative to the named bone, or to the model when no bone is given.
S3DModelData::MarkerInfo* SphereMarker(int32_t type, S3DVector at, float radius, const char16_t* bone = nullptr) {
  auto* m = new S3DModelData::MarkerInfo;
  m->type = type;
  m->shape = 0;
  m->x = float(at.x);
  m->y = float(at.y);
  m->z = float(at.z);
  m->radius = radius;
  if (bone) m->ref_bone.SetString(bone);
  return m;
}

TEST_F(DynamicItemTest, KindOneMarkersKeepTheChainOutOfTheModelsCollider) {
  Chain(S3DVector{std::sqrt(0.5), -std::sqrt(0.5), 0});
  // Gives the bones a thickness of 0.1, so the tip must stay 0.5 + 0.1 away from the centre of the
  // marker ball used below.
  S3DBonePhysicsParameters p;
  p.collision_radius = 0.1;
  for (S3DModelBoneSpace* bone : chain) bone->SetPhysicsParameters(p);
  item->SetModel(AsObject(model));
  item->SetPhysicsFlags(0);
  item->SetGravity(S3DVector{0, -980, 0});
  // Where the chain comes to rest when nothing is in its way.
  item->RunPhysicsSteps(0.1, 100);
  const S3DVector free = TipOf(chain[2]);
  EXPECT_FALSE(item->GetLastPhysicsStep().hasTarget);
  // The ball's centre is about 0.14 from the free resting tip, well within the 0.6 of both radii.
  // The chain therefore cannot come to rest where it did before.
  const S3DVector centre = free + S3DVector{0.1, -0.1, 0};
  model->AddMarkerAs(u"ignored", SphereMarker(2, centre, 0.5f));  // another kind: not a physics collider
  item->RunPhysicsSteps(0.1, 1);
  EXPECT_FALSE(item->GetLastPhysicsStep().hasTarget);
  model->AddMarkerAs(u"ball", SphereMarker(1, centre, 0.5f));
  // Puts the chain back into its starting pose and clears its physics state, so the second run
  // differs from the first only by the ball.
  for (S3DModelBoneSpace* bone : chain) bone->SetLocalMatrix(S3DMatrix{});
  model->GetRootBone().ResetPhysicsState();
  item->RunPhysicsSteps(0.1, 100);
  const Item::PhysicsStepRecord& step = item->GetLastPhysicsStep();
  ASSERT_TRUE(step.hasTarget);
  EXPECT_EQ(step.target.collider, &item->GetPhysicsCollision());
  EXPECT_EQ(step.target.classMask, 0xFFFFFFFFu);
  EXPECT_EQ(item->GetPhysicsCollision().GetEntryCount(), 1u);
  EXPECT_EQ(item->GetPhysicsCollision().GetUserClassesMask(), 0xFFFF0020u);
  EXPECT_GE((TipOf(chain[2]) - centre).Length(), 0.5 + 0.1 - 1e-3);
}

TEST_F(DynamicItemTest, WithTheSceneFlagTheBonesCollideWithTheScene) {
  Chain(S3DVector{std::sqrt(0.5), -std::sqrt(0.5), 0});
  S3DBonePhysicsParameters p;
  p.collision_radius = 0.1;
  for (S3DModelBoneSpace* bone : chain) bone->SetPhysicsParameters(p);
  // A kind-1 marker far beyond the chain's reach of 3 units. It is there to show that with the
  // scene flag the model's own markers no longer provide a target.
  model->AddMarkerAs(u"ball", SphereMarker(1, S3DVector{0, -10, 0}, 0.5f));
  item->SetModel(AsObject(model));
  item->SetPhysicsFlags(Item::physicsSceneCollision);
  item->SetGravity(S3DVector{0, -980, 0});
  item->RunPhysicsSteps(0.1, 100);
  const S3DVector free = TipOf(chain[2]);
  EXPECT_FALSE(item->GetLastPhysicsStep().hasTarget);  // no parent space: no scene

  // The item stands at (5, 0, 0) in a scene; the scene's sphere lies where
  // the tip comes to rest.
  const S3DVector centre = free + S3DVector{5.1, -0.1, 0};
  SphereScene scene(centre, 0.5);
  S3DScene::Space& root = scene.GetRootSpace();
  root.AddItem(item);
  item->SetPosition(S3DVector{5, 0, 0});
  // Absorbs the jump to x = 5 before the measured run, so it does not act on the chain as motion.
  item->ResetPhysics(0.1, 0);
  item->UpdatePose(model);
  for (S3DModelBoneSpace* bone : chain) bone->SetLocalMatrix(S3DMatrix{});
  model->GetRootBone().ResetPhysicsState();
  item->RunPhysicsSteps(0.1, 100);
  const Item::PhysicsStepRecord& step = item->GetLastPhysicsStep();
  ASSERT_TRUE(step.hasTarget);
  EXPECT_EQ(step.target.collider, &scene);
  EXPECT_EQ(step.target.classMask, 0xFFFF0020u);
  // The target carries the item's place, which takes bone positions from the model's frame to the
  // scene's.
  ExpectNear(step.target.t, S3DVector{5, 0, 0});
  EXPECT_GT(scene.contacts, 0);
  EXPECT_GE((TipOf(chain[2]) + S3DVector{5, 0, 0} - centre).Length(), 0.5 + 0.1 - 1e-3);
  EXPECT_EQ(item->GetPhysicsCollision().GetEntryCount(), 0u);  // the own set is not used

  // The scene's collision gets the kind-1 markers as a nested set.
  S3DCollision sceneSet;
  // Fills the item's own set on demand: it was empty just above and holds the marker ball after
  // this call.
  item->DrawCollision(nullptr, &sceneSet);
  EXPECT_EQ(sceneSet.GetEntryCount(), 1u);
  EXPECT_EQ(sceneSet.GetColliderEntry(0)->type, S3DCollision::typeCollider);
  EXPECT_EQ(sceneSet.GetUserClassesMask(), 0x20u);
  EXPECT_EQ(item->GetPhysicsCollision().GetEntryCount(), 1u);
  // The scene is a local variable and the item belongs to the fixture, so the item has to leave
  // the space before the scene is destroyed.
  EXPECT_TRUE(root.RemoveItem(item));
}

TEST_F(DynamicItemTest, MarkerCollisionBuildsTheItemsSetOnlyWhenItChanges) {
  Bone(u"arm", nullptr, S3DVector{0, 2, 0}, S3DVector{0, 1, 0}, 0);
  model->AddMarkerAs(u"hit", SphereMarker(2, S3DVector{0, 0, 0}, 0.5f, u"arm"));
  model->AddMarkerAs(u"pos", SphereMarker(0, S3DVector{1, 0, 0}, 0.5f));
  item->SetModel(AsObject(model));
  item->SetDrawLayer(11);
  item->SetLayerMask(0x3);
  item->SetCollisionGroup(0x44);
  EXPECT_FALSE(item->IsCollisionBuilt());
  // Each bit selects one marker type: bit 2 takes "hit" and leaves out "pos", whose type is 0.
  item->SetMarkerCollision(1u << 2);
  EXPECT_TRUE(item->IsCollisionBuilt());
  S3DCollision& set = item->GetCollision();
  ASSERT_EQ(set.GetEntryCount(), 1u);
  const S3DCollision::MeshCollision* entry = set.GetColliderEntry(0);
  EXPECT_EQ(entry->type, S3DCollision::typeSphere);
  // The scene classes combine the layer mask with the bit of the draw layer: 0x3 | 0x800 = 0x803.
  // The collision group sits above them, from kUserClassShift upwards.
  EXPECT_EQ(entry->maskClasses & kSceneClassMask, 0x3u | (1u << 11));
  EXPECT_EQ(uint32_t(entry->maskClasses >> kUserClassShift), 0x44u);
  EXPECT_EQ(entry->pOwner, static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(item)));
  ExpectNear(entry->GetSetCenter(), S3DVector{0, 2, 0}, 1e-6);  // on its bone
  // The same set again: no rebuild (the new marker stays out).
  model->AddMarkerAs(u"hit2", SphereMarker(2, S3DVector{0, 5, 0}, 0.5f));
  item->SetMarkerCollision(1u << 2);
  EXPECT_EQ(set.GetEntryCount(), 1u);
  // A changed mask forces the rebuild. It now finds "hit" and "hit2" through bit 2 and "pos"
  // through bit 0, three entries in all.
  item->SetMarkerCollision((1u << 2) | 1u);
  EXPECT_EQ(set.GetEntryCount(), 3u);
  // Nested into a scene's set with the collision group.
  S3DCollision sceneSet;
  item->DrawCollision(nullptr, &sceneSet);
  ASSERT_EQ(sceneSet.GetEntryCount(), 1u);
  // The scene's set refers to the item's set itself and not to a copy of it.
  EXPECT_EQ(sceneSet.GetColliderEntry(0)->pCollider, static_cast<S3DCollider*>(&set));
  EXPECT_EQ(sceneSet.GetUserClassesMask(), 0x44u);
  item->SetMarkerCollision(0);
  EXPECT_FALSE(item->IsCollisionBuilt());
  EXPECT_EQ(set.GetEntryCount(), 0u);
}

TEST_F(DynamicItemTest, CopyDuplicatesTheAnimatorsWithoutNotice) {
  S3DModelPose* pose = Pose(1.0);
  item->SetModel(AsObject(model));
  item->SetPosition(S3DVector{1, 2, 3});
  item->AddAnimator(Player(0, pose));
  item->AddAnimator(Player(4, pose));
  item->AddPhysicsTime(40);
  ListenerLog log;
  // Declared after the log and so destroyed before it, which keeps the listener valid for as long
  // as the copy lives.
  Item copy;
  copy.SetAnimatorListener(&log);
  // An animator that the copy must give up; its removal, like the arrival of the duplicates, goes
  // unannounced.
  copy.AddAnimator(Player(9));
  log.events.clear();
  copy.CopyFrom(item);
  EXPECT_EQ(log.Kinds(), "");
  ASSERT_EQ(copy.GetAnimatorCount(), 2u);
  EXPECT_EQ(copy.GetAnimatorAt(0)->GetLayer(), 0);
  EXPECT_EQ(copy.GetAnimatorAt(1)->GetLayer(), 4);
  EXPECT_NE(copy.GetAnimatorAt(0), item->GetAnimatorAt(0));
  // Two animators in the original and two in the copy: the animators are duplicated, but they
  // share the pose.
  EXPECT_EQ(pose->GetUseCount(), 4);
  EXPECT_EQ(copy.GetModelBuffer(), model);
  EXPECT_EQ(copy.GetPhysicsTime(), 40u);
  ExpectNear(copy.GetPosition(), S3DVector{1, 2, 3});
  copy.CopyFrom(&copy);  // itself: nothing
  EXPECT_EQ(copy.GetAnimatorCount(), 2u);
  // Both items use the model, but copying leaves the model's link to its owner item unchanged.
  EXPECT_EQ(model->GetOwnerItem(), item);  // still the original's
}

// A context that records the buffers drawn and the transformation given.
class DrawContext : public ModelTest::SphereContext {
 public:
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override {
    appended = mat;
    appendedAt = pos;
    // Keeps the whole series of placements, since appended and appendedAt hold only the latest;
    // the base class still gets the call.
    appendedList.push_back(pos);
    ModelTest::SphereContext::AppendMatrixTransformation(mat, pos, color, transparency);
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface* vb, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    // Only notes which buffer was submitted; nothing is drawn.
    drawn.push_back(vb);
    return 0;
  }
  S3DMatrix appended;
  S3DVector appendedAt;
  std::vector<S3DVertexBufferInterface*> drawn;
  std::vector<S3DVector> appendedList;
};

TEST_F(DynamicItemTest, DrawDeformsADirtyModelAndDrawsItWhereTheItemStands) {
  item->SetModel(AsObject(model));
  model->InvalidateBoneMatrices();
  // Even without a scene or a render context, drawing first brings the dirty bone matrices up to
  // date.
  item->Draw(nullptr, nullptr, 0, 0);
  EXPECT_FALSE(model->IsBoneMatrixDirty());
  S3DScene::Space parent;
  parent.SetLocalPosition(S3DVector{0, 0, 5});
  parent.AddItem(item);
  item->SetLocalPosition(S3DVector{1, 0, 0});
  DrawContext rc;
  model->InvalidateBoneMatrices();
  // Drawn through the space's pass, which places the item.
  parent.Render(nullptr, &rc, 0, item->GetDrawLayer(), 0, 0);
  EXPECT_FALSE(model->IsBoneMatrixDirty());
  ASSERT_EQ(rc.drawn.size(), 1u);
  EXPECT_EQ(rc.drawn[0], static_cast<S3DVertexBufferInterface*>(model));
  // The space's place, then the item's within it: (1, 0, 5) in all.
  ASSERT_EQ(rc.appendedList.size(), 2u);
  ExpectNear(rc.appendedList[0], S3DVector{0, 0, 5});
  ExpectNear(rc.appendedList[1], S3DVector{1, 0, 0});
  // A pass of another layer does not reach it.
  parent.Render(nullptr, &rc, 0, item->GetDrawLayer() + 1, 0, 0);
  EXPECT_EQ(rc.drawn.size(), 1u);
  // The parent space is local to the test and dies before the item does, so the item is taken out
  // first.
  EXPECT_TRUE(parent.RemoveItem(item));
}

TEST_F(DynamicItemTest, FinishOnOneThreadAndResetUpdatesOnAnotherDoNotDeadlock) {
  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  S3DModelPose* pose = Pose(1.0);
  for (int i = 0; i < 4; ++i) {
    S3DModelPoseAnimator* a = Player(i, pose);
    // Looping keeps the players in the list for the whole run: 2000 ticks of 16 ms are 32 s on a
    // range of 1 s, and the final count expects all four.
    a->SetLoop(true, 0.0, 1.0);
    a->SetPlayRange(0.0, 1.0);
    item->AddAnimator(a);
  }
  std::atomic<bool> stop{false};
  // One thread finishes animators while the other resets, poses, ticks and draws, so their locks
  // meet in many orders. A deadlock would show as a join that does not return.
  std::thread finisher([&] {
    for (int i = 0; i < 2000; ++i) item->FinishAnimators();
  });
  std::thread updater([&] {
    for (int i = 0; i < 2000; ++i) {
      item->ResetPhysics(0.033, 1);
      item->UpdatePose(model);
      item->OnTimer(nullptr, 16);
      item->Draw(nullptr, nullptr, 0, 0);
    }
  });
  finisher.join();
  updater.join();
  EXPECT_EQ(item->GetAnimatorCount(), 4u);
}

}  // namespace

namespace s3d_dynamic_model_item_test {

// A listener that takes the animator it hears of out of the list itself.
struct GrabbingListener : ListenerLog {
  void OnAnimatorDetached(Item* item, Animator* a, int32_t reason) override {
    ListenerLog::OnAnimatorDetached(item, a, reason);
    // Calls back into the item from within its own notice. Only a detach that really took the
    // animator out of the list returns it, so it is recorded once and the listener becomes its
    // owner.
    if (grab && item->DetachAnimator(a) == a) grabbed.push_back(a);
  }
  bool grab = false;
  std::vector<Animator*> grabbed;
};

TEST_F(DynamicItemTest, ListenersThatTakeAnimatorsAwayKeepOneOwnerForEach) {
  GrabbingListener log;
  item->SetAnimatorListener(&log);
  Animator* a = Player(0);
  // The animators leave by three routes: a by an explicit removal, b by its discardable flag, and
  // c because its 1 ms range ends within the 10 ms tick. Only d stays.
  Animator* b = Player(1);
  b->SetFlags(1);
  S3DModelPoseAnimator* c = Player(2);
  c->SetPlayRange(0.0, 0.001);
  Animator* d = Player(3);
  for (Animator* x : {a, b, static_cast<Animator*>(c), d}) item->AddAnimator(x);
  log.grab = true;
  EXPECT_TRUE(item->RemoveAnimator(a));  // present when asked, taken away by the listener
  item->RemoveDiscardableAnimators();
  item->UpdateAnimators(nullptr, 10);
  log.grab = false;
  // a, b and c went to the listener and were not deleted by the item.
  ASSERT_EQ(log.grabbed.size(), 3u);
  EXPECT_EQ(item->GetAnimatorCount(), 1u);
  EXPECT_EQ(item->GetAnimatorAt(0), d);
  // The listener took these over, so the test deletes them. Had the item deleted them too, they
  // would be freed twice.
  for (Animator* x : log.grabbed) delete x;
  item->RemoveAnimatorListener(&log);
}

TEST_F(DynamicItemTest, NullModelsAndHugeCountsAreHarmless) {
  item->UpdatePose(nullptr);
  item->StepPhysics(nullptr);
  item->ApplyAnimators(nullptr);
  EXPECT_FALSE(item->HasPhysics(nullptr));
  item->RunPhysicsSteps(0.1, 5);  // no model: nothing
  EXPECT_EQ(item->GetLastPhysicsStep().steps, 0u);
  item->FinishAnimators();
  item->UpdateGlobalTransform();
  item->OnUpdateFrame(nullptr);
  item->DrawCollision(nullptr, nullptr);
  item->AttachCollisionModel(nullptr);
  EXPECT_FALSE(item->IsCollisionBuilt());
  item->CopyFrom(nullptr);

  Chain(S3DVector{0, -1, 0});
  item->SetModel(AsObject(model));
  // The count is cut to kMaxPhysicsSteps, so a request of UINT32_MAX steps still ends.
  item->RunPhysicsSteps(0.001, UINT32_MAX);
  EXPECT_EQ(item->GetLastPhysicsStep().steps, uint64_t{Item::kMaxPhysicsSteps});
  item->ResetPhysics(0.001, UINT32_MAX);
  item->UpdatePose(model);
  // The explicit run and the warm-up are each cut to the limit, and the pose update adds its one
  // regular step: twice the limit plus one.
  EXPECT_EQ(item->GetLastPhysicsStep().steps, 2u * Item::kMaxPhysicsSteps + 1);
  for (S3DModelBoneSpace* bone : chain)
    for (const auto& row : bone->GetLocalMatrix().m)
      for (double v : row) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(DynamicItemTest, ACollisionModelIsAddedWithTheItemsClasses) {
  S3DModelBuffer shape;
  const std::vector<S4DFloatVector> grid = ModelTest::Grid(10);
  // Two triangles that share the edge between points 1 and 5, just enough geometry for the item's
  // set to receive an entry.
  const std::vector<uint32_t> indices = {0, 1, 5, 1, 6, 5};
  ASSERT_EQ(shape.AddIndexedTriangleList(nullptr, 0, uint32_t(indices.size() / 3), uint32_t(grid.size()), grid.data(),
                                         nullptr, nullptr, nullptr, indices.data()),
            0);
  item->SetCollisionGroup(0x8);
  item->AttachCollisionModel(AsObject(&shape));
  EXPECT_EQ(item->GetItemFlags() & 2u, 2u);
  EXPECT_TRUE(item->IsCollisionBuilt());
  EXPECT_GT(item->GetCollision().GetEntryCount(), 0u);
  EXPECT_EQ(uint32_t(item->GetCollision().GetColliderEntry(0)->maskClasses >> kUserClassShift), 0x8u);
  // Detached, its geometry leaves the item's set too.
  item->AttachCollisionModel(nullptr);
  EXPECT_EQ(item->GetItemFlags() & 2u, 0u);
  EXPECT_FALSE(item->IsCollisionBuilt());
  EXPECT_EQ(item->GetCollision().GetEntryCount(), 0u);
}

// A scene that counts its timer notifications from any thread.
struct AtomicCountingScene : S3DScene {
  // Atomic because the notice may come from a worker thread while the scene steps its spaces as
  // jobs.
  void OnTimersNotified(Space*) override { changes.fetch_add(1); }
  std::atomic<int> changes{0};
};

// The stock pool keeps parked threads (engine objects) between tests: let
// them go around the count.
uint32_t BlocksWithoutStockThreads() {
  // Done before every count; a thread parked between the two counts would otherwise look like a
  // leak.
  MSystem::SThread::ReleaseStockThreads();
  return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
}

TEST(DynamicItemInScene, SteppedAsAJobItNotifiesTheSceneOncePerFrame) {
  // This test does without the fixture and compares the block counts itself. The inner scope
  // destroys the scene before the second count is taken.
  const uint32_t before = BlocksWithoutStockThreads();
  {
    AtomicCountingScene scene;
    scene.SetWorkerLimit(4);
    // Siblings, so that the item's space is one of several queued jobs.
    std::vector<S3DScene::Space*> spaces;
    for (int k = 0; k < 8; ++k) {
      spaces.push_back(new S3DScene::Space);
      scene.AddSpace(spaces.back());
    }
    auto* model = new S3DModelBuffer;
    auto* item = new Item;
    item->SetModel(AsObject(model));
    ASSERT_TRUE(item->GetItemFlags() & S3DScene::Item::itemTimer);
    spaces[5]->AddItem(item);
    for (int frame = 1; frame <= 4; ++frame) {
      scene.OnTimer(16);
      // Eight spaces are stepped, yet the scene is notified once per frame. The item's time grows
      // to 16, 32, 48 and 64, so its timer ran exactly once in each.
      EXPECT_EQ(scene.changes.load(), frame);
      EXPECT_EQ(item->GetPhysicsTime(), 16u * frame);
    }
    delete item;
    delete model;
    for (S3DScene::Space* space : spaces) delete space;
  }
  EXPECT_EQ(BlocksWithoutStockThreads(), before);
}

}  // namespace
