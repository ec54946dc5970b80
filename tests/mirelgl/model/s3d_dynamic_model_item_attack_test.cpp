// The dynamic model item under hostile use: listeners and animators that
// change the list from their notices, parameters that are zero or not
// finite, and several threads on one item.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_dynamic_model_item.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "support/heap_balance.h"

namespace s3d_dynamic_model_item_attack_test {

using namespace MirelGL;
using Animator = S3DDynamicModelItem::PoseAnimator;
using Item = S3DDynamicModelItem;

ZSLObject* AsObject(S3DModelBuffer* model) { return static_cast<S3DRenderBufferInterface*>(model); }

class DynamicItemAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    item = new Item;
  }
  void TearDown() override {
    delete item;
    delete model;
    HeapBalancedTest::TearDown();
  }
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position, S3DVector handle) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(position);
    bone->SetBoneHandle(handle);
    bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  void Chain() {
    const S3DVector dir{0, -1, 0};
    chain[0] = Bone(u"c0", nullptr, S3DVector{}, dir);
    chain[1] = Bone(u"c1", chain[0], dir, dir);
    chain[2] = Bone(u"c2", chain[1], dir, dir);
    model->RefreshPhysicsFlag();
    model->GetRootBone().ResetPhysicsState();
  }
  bool BonesFinite() const {
    for (const S3DModelBoneSpace* bone : chain) {
      for (const auto& row : bone->GetLocalMatrix().m)
        for (double v : row)
          if (!std::isfinite(v)) return false;
      const S3DVector o = bone->GetBoneOffset();
      if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)) return false;
    }
    return true;
  }
  S3DModelBuffer* model = nullptr;
  Item* item = nullptr;
  S3DModelBoneSpace* chain[3] = {};
};

// Takes every animator it is told of out of the list (the listener's own
// from then on), and counts the notices.
struct TakingListener : Item::AnimatorListener {
  void OnAnimatorsUpdated(Item*) override {}
  void OnAnimatorAttached(Item*, Animator*) override {}
  void OnAnimatorDetached(Item* item, Animator* a, int32_t reason) override {
    told.push_back(a);
    if (take && reason == Item::detachRemoved && item->DetachAnimator(a) == a) taken.push_back(a);
  }
  bool take = true;
  std::vector<Animator*> told;
  std::vector<Animator*> taken;
};

// Removing every animator tells the listener of each one, also when the
// listener takes some away from its notice (the list closing up under the
// walk must not skip the next one).
TEST_F(DynamicItemAttackTest, RemovingAllTellsOfEveryAnimatorWhateverTheListenerDoes) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    Item* target = destroy ? new Item : item;
    TakingListener listener;
    target->SetAnimatorListener(&listener);
    for (int i = 0; i < 5; ++i) target->AddAnimator(new S3DModelPoseAnimator);
    if (destroy)
      delete target;
    else
      target->RemoveAllAnimators();
    EXPECT_EQ(listener.told.size(), 5u);
    EXPECT_EQ(listener.taken.size(), 5u);
    if (!destroy) {
      EXPECT_EQ(target->GetAnimatorCount(), 0u);
      target->RemoveAnimatorListener(&listener);
    }
    for (Animator* a : listener.taken) delete a;
  }
}

// A listener that runs the item from its notices: a nested tick, a finish
// with its pose update, a copy into another item and a removal of the
// discardable ones. Each animator keeps one owner (the heap balance shows
// none is lost, ASan that none is used after it died).
struct BusyListener : Item::AnimatorListener {
  void OnAnimatorsUpdated(Item*) override {}
  void OnAnimatorAttached(Item* item, Animator*) override {
    if (depth++ < 2) item->RemoveDiscardableAnimators();
    --depth;
  }
  void OnAnimatorDetached(Item* item, Animator*, int32_t) override {
    if (depth++ < 2) {
      item->UpdateAnimators(nullptr, 5);
      item->FinishAnimators();
      other->CopyFrom(item);
    }
    --depth;
  }
  int depth = 0;
  Item* other = nullptr;
};

TEST_F(DynamicItemAttackTest, AListenerThatRunsTheItemFromItsNotices) {
  Chain();
  item->SetModel(AsObject(model));
  auto* pose = new S3DModelPose;
  pose->SetMetaInfo({0, 10, 30 * 65536});
  model->GetPoseLibrary().AddPoseAs(u"p", pose);
  Item other;
  BusyListener listener;
  listener.other = &other;
  item->SetAnimatorListener(&listener);
  for (int i = 0; i < 6; ++i) {
    auto* a = new S3DModelPoseAnimator;
    a->SetPose(pose);
    a->SetLayer(i % 3);
    auto* follow = new S3DModelPoseAnimator;
    follow->SetPose(pose);
    follow->SetFlags(i % 2);
    follow->SetLayer(2 - i % 3);
    a->SetFollowOn(follow);
    item->AddAnimator(a);
  }
  for (int tick = 0; tick < 6; ++tick) {
    item->UpdateAnimators(nullptr, 7);
    item->UpdatePose(model);
  }
  for (uint32_t i = 0; i < item->GetAnimatorCount(); ++i) EXPECT_NE(item->GetAnimatorAt(i), nullptr);
  item->RemoveAllAnimators();
  item->RemoveAnimatorListener(&listener);
  EXPECT_TRUE(BonesFinite());
}

// A listener that removes an animator in front of the one that finished
// moves the list one slot on: the animator behind is still updated in the
// same tick.
struct CountingAnimator : Animator {
  bool Update(Item*, uint32_t) override {
    ++updates;
    return false;
  }
  int updates = 0;
};

struct FrontRemovingListener : Item::AnimatorListener {
  void OnAnimatorsUpdated(Item*) override {}
  void OnAnimatorAttached(Item*, Animator*) override {}
  void OnAnimatorDetached(Item* item, Animator*, int32_t reason) override {
    if (reason == Item::detachFinished && front) {
      Animator* a = front;
      front = nullptr;
      item->RemoveAnimator(a);
    }
  }
  Animator* front = nullptr;
};

TEST_F(DynamicItemAttackTest, ListenerRemovingInFrontSkipsNoAnimatorsTick) {
  auto* stays = new S3DModelPoseAnimator;  // not playing, not discardable
  auto* finishes = new Animator;           // finished at once
  finishes->SetLayer(1);
  auto* behind = new CountingAnimator;
  behind->SetLayer(2);
  for (Animator* a : {static_cast<Animator*>(stays), finishes, static_cast<Animator*>(behind)}) item->AddAnimator(a);
  FrontRemovingListener listener;
  listener.front = stays;
  item->SetAnimatorListener(&listener);
  item->UpdateAnimators(nullptr, 10);
  EXPECT_EQ(behind->updates, 1);
  ASSERT_EQ(item->GetAnimatorCount(), 1u);
  EXPECT_EQ(item->GetAnimatorAt(0), behind);
  item->RemoveAnimatorListener(&listener);
}

// The same for the removal of the discardable ones: none is left behind.
TEST_F(DynamicItemAttackTest, ListenerRemovingInFrontLeavesNoDiscardableOne) {
  struct Listener : FrontRemovingListener {
    void OnAnimatorDetached(Item* item, Animator*, int32_t reason) override {
      if (reason == Item::detachDiscarded && front) {
        Animator* a = front;
        front = nullptr;
        item->RemoveAnimator(a);
      }
    }
  } listener;
  auto* keep = new Animator;
  Animator* discard[3] = {new Animator, new Animator, new Animator};
  item->AddAnimator(keep);
  for (int i = 0; i < 3; ++i) {
    discard[i]->SetFlags(1);
    discard[i]->SetLayer(i + 1);
    item->AddAnimator(discard[i]);
  }
  listener.front = keep;
  item->SetAnimatorListener(&listener);
  item->RemoveDiscardableAnimators();
  EXPECT_FALSE(item->HasDiscardableAnimator());
  EXPECT_EQ(item->GetAnimatorCount(), 0u);
  item->RemoveAnimatorListener(&listener);
}

// Physics settings of zero, infinity or NaN: a step hands the bones finite
// values (no sway term from a period that is not a positive number), and
// the chain stays usable.
TEST_F(DynamicItemAttackTest, DegenerateSwayAndMotionSettingsKeepTheBonesFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    double period1, period2, amplitude;
    bool moving;
  };
  const Row rows[] = {
      {"zero periods standing", 0.0, 0.0, 1.0, false},
      {"zero periods moving", 0.0, 0.0, 1.0, true},
      {"negative periods moving", -5.0, -3.0, 1.0, true},
      {"NaN periods moving", nan, nan, 1.0, true},
      {"infinite periods moving", inf, inf, 1.0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Item target;
    delete model;
    model = new S3DModelBuffer;
    Chain();
    target.SetModel(AsObject(model));
    Item::PhysicsParameters p;
    p.swayPeriod1 = r.period1;
    p.swayPeriod2 = r.period2;
    p.swayAmplitude1 = p.swayAmplitude2 = r.amplitude;
    target.SetPhysicsParameters(p);
    target.ResetPhysics(0.033, 0);
    target.UpdatePose(model);
    for (int i = 1; i <= 5; ++i) {
      if (r.moving) target.SetPosition(S3DVector{0, 0, double(i)});
      target.AddPhysicsTime(100);
      target.UpdatePose(model);
      const S3DVector w = target.GetLastPhysicsStep().motion.wind;
      EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) << i;
    }
    EXPECT_TRUE(BonesFinite());
    target.SetModel(nullptr);
  }
}

// Animators that change the list from their own Update and Apply: the
// item keeps one owner for each and never touches one that is gone.
class MeddlingAnimator : public Animator {
 public:
  enum Mode { removeAll, removeSelf, tickAgain, addLower };
  explicit MeddlingAnimator(Mode m) : mode(m) {}
  bool Update(Item* item, uint32_t elapsedMs) override {
    if (busy) return false;
    busy = true;
    bool result = false;
    switch (mode) {
      case removeAll: item->RemoveAllAnimators(); return true;  // this one included: gone
      case removeSelf: item->RemoveAnimator(this); return true;
      case tickAgain: item->UpdateAnimators(nullptr, elapsedMs); break;
      case addLower: item->AddAnimator(new Animator); break;  // layer 0, finished at once
    }
    busy = false;
    return result;
  }
  void Apply(S3DModelBuffer*) override {
    if (mode == removeAll && owner) owner->RemoveAllAnimators();
  }
  Mode mode;
  bool busy = false;
  Item* owner = nullptr;
};

TEST_F(DynamicItemAttackTest, AnimatorsThatChangeTheListFromTheirSlots) {
  for (int m = MeddlingAnimator::removeAll; m <= MeddlingAnimator::addLower; ++m) {
    SCOPED_TRACE(m);
    Item target;
    target.SetModel(AsObject(model));
    for (int i = 0; i < 3; ++i) {
      auto* plain = new S3DModelPoseAnimator;
      plain->SetLayer(i * 2);
      target.AddAnimator(plain);
    }
    auto* meddler = new MeddlingAnimator(static_cast<MeddlingAnimator::Mode>(m));
    meddler->SetLayer(3);
    target.AddAnimator(meddler);
    for (int tick = 0; tick < 3; ++tick) target.UpdateAnimators(nullptr, 16);
    target.SetModel(AsObject(model));
    for (uint32_t i = 0; i < target.GetAnimatorCount(); ++i)
      if (auto* md = dynamic_cast<MeddlingAnimator*>(target.GetAnimatorAt(i))) md->owner = &target;
    target.UpdatePose(model);
    target.UpdateAnimators(nullptr, 16);
    for (uint32_t i = 0; i < target.GetAnimatorCount(); ++i) EXPECT_NE(target.GetAnimatorAt(i), nullptr);
    target.SetModel(nullptr);
  }
}

// Ticks with follow-ons, list changes, pose updates and copies on four
// threads at once.
TEST_F(DynamicItemAttackTest, FourThreadsOnOneItem) {
  Chain();
  item->SetModel(AsObject(model));
  auto* pose = new S3DModelPose;
  pose->SetMetaInfo({0, 20, 30 * 65536});
  model->GetPoseLibrary().AddPoseAs(u"p", pose);
  auto player = [pose](int32_t layer) {
    auto* a = new S3DModelPoseAnimator;
    a->SetPose(pose);
    a->SetLayer(layer);
    auto* follow = new S3DModelPoseAnimator;
    follow->SetPose(pose);
    follow->SetLayer(layer);
    follow->SetFlags(1);
    a->SetFollowOn(follow);
    return a;
  };
  Item copy;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) item->OnTimer(nullptr, 7);
  });
  std::thread poser([&] {
    while (!stop) {
      item->UpdatePose(model);
      item->Draw(nullptr, nullptr, 0, 0);
    }
  });
  std::thread copier([&] {
    while (!stop) {
      copy.CopyFrom(item);
      copy.RemoveAllAnimators();
    }
  });
  for (int i = 0; i < 600; ++i) {
    item->AddAnimator(player(i % 4));
    if (i % 3 == 0) item->RemoveAnimator(item->FindAnimator(i % 4));
    if (i % 5 == 0) delete item->DetachAnimator(item->GetAnimatorAt(0));
    if (i % 7 == 0) item->FinishAnimators();
  }
  stop = true;
  ticker.join();
  poser.join();
  copier.join();
  copy.SetModel(nullptr);
  item->RemoveAllAnimators();
  EXPECT_TRUE(BonesFinite());
}

// Kind-1 markers with values that are not finite or that squash the shape
// flat: the item's marker collision and the bones' own collision set take
// them or leave them out, and a physics step over them keeps the bones
// finite.
TEST_F(DynamicItemAttackTest, HostileMarkersInTheCollisionSetsKeepEverythingFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* what;
    int32_t shape;
    float value;
    float S3DModelData::MarkerInfo::*member;
  };
  using M = S3DModelData::MarkerInfo;
  const Row rows[] = {
      {"tube of NaN length", 2, nan, &M::length},
      {"tube of infinite length", 2, inf, &M::length},
      {"tube of negative length", 2, -3.0f, &M::length},
      {"tube of NaN radius", 2, nan, &M::radius},
      {"sphere of NaN radius", 0, nan, &M::radius},
      {"sphere of negative radius", 0, -1.0f, &M::radius},
      {"sphere squashed flat", 0, 0.0f, &M::sx},
      {"sphere of infinite scale", 0, inf, &M::sy},
      {"cube of NaN size", 1, nan, &M::sz},
      {"cube at infinity", 1, inf, &M::x},
      {"zero quaternion", 0, 0.0f, &M::q0},
      {"huge quaternion", 1, 1e30f, &M::q1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    delete model;
    model = new S3DModelBuffer;
    Chain();
    auto* marker = new M;
    marker->type = 1;
    marker->shape = r.shape;
    marker->ref_bone.SetString(u"c0");
    marker->x = 0.5f;
    marker->*r.member = r.value;
    model->AddMarkerAs(u"m", marker);
    Item target;
    target.SetModel(AsObject(model));
    target.SetMarkerCollision(0x1F);
    S3DColliderHitInfo info;
    target.GetCollision().IsTouchingSphere(S3DVector{0.5, 0, 0}, 0.5f, info);
    S3DVector c;
    double radius = 0.0;
    if (target.GetCollision().GetBoundingSphere(c, radius)) {
      EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(radius));
    }
    target.ResetPhysics(0.033, 3);
    for (int i = 0; i < 4; ++i) {
      target.SetPosition(S3DVector{double(i), 0, 0});
      target.AddPhysicsTime(50);
      target.UpdatePose(model);
    }
    EXPECT_TRUE(BonesFinite());
    target.SetModel(nullptr);
  }
}

}  // namespace
