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
#include "support/heap_balance.h"

namespace {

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
    bone->SetPosition(position);
    bone->SetBoneHandle(handle);
    bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddChild(bone);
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
      item->Draw(nullptr);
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

}  // namespace
