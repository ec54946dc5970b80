// Pose animators: playback timing, loops, cross-fades, follow-ons, copies,
// the poses they hold and their state records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "common/mirelglx/sprite/mgl_bezier.h"
#include "pose_test_support.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"

namespace s3d_model_pose_animator_test {

using namespace MirelGL;
using Animator = S3DDynamicModelItem::PoseAnimator;

// Records what the item tells its listener.
struct ListenerLog : S3DDynamicModelItem::AnimatorListener {
  struct Event {
    char kind;  // 'u' updated, 'a' attached, 'd' detached
    Animator* animator;
    int32_t reason;
  };
  std::vector<Event> events;
  void OnAnimatorsUpdated(S3DDynamicModelItem*) override { events.push_back({'u', nullptr, -1}); }
  void OnAnimatorAttached(S3DDynamicModelItem*, Animator* a) override { events.push_back({'a', a, -1}); }
  void OnAnimatorDetached(S3DDynamicModelItem*, Animator* a, int32_t reason) override {
    events.push_back({'d', a, reason});
  }
};

class PoseAnimatorTest : public PoseTest::OneBoneModelTest {
 protected:
  // The bone's x after the animator applied over a bone at 0.
  double Applied(Animator* animator) {
    bone->SetLocalPosition(S3DVector{});
    animator->Apply(model);
    return bone->GetLocalPosition().x;
  }
};

TEST_F(PoseAnimatorTest, BothClassesAreMadeByNameWithTheirDefaults) {
  ZSLObject* base = MGLObject::CreateObjectByName(u"MirelGL::S3DDynamicModelItem::PoseAnimator");
  ZSLObject* player = MGLObject::CreateObjectByName(u"MirelGL::S3DModelPoseAnimator");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(base->GetRuntimeClass(), &Animator::m_RuntimeClass);
  auto* p = zsl_cast<S3DModelPoseAnimator>(player);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetWeight(), 1.0);
  EXPECT_EQ(p->GetSpeed(), 1.0);
  EXPECT_EQ(p->GetLayer(), 0);
  EXPECT_FALSE(p->IsPlaying());
  // The base does nothing and is finished at once.
  auto* a = zsl_cast<Animator>(base);
  EXPECT_TRUE(a->Update(nullptr, 10));
  Animator* copy = a->Duplicate();
  EXPECT_EQ(copy->GetRuntimeClass(), &Animator::m_RuntimeClass);
  delete copy;
  delete base;
  delete player;
}

TEST_F(PoseAnimatorTest, ZeroDurationPoseStaysUnlessDiscardable) {
  S3DModelPose* still = Pose(u"still", 0, 4.0);
  struct Row {
    uint32_t flags;
    bool removed;
  };
  for (const Row& r : {Row{0, false}, Row{1, true}, Row{2, true}, Row{4, false}}) {
    SCOPED_TRACE(r.flags);
    auto* a = new S3DModelPoseAnimator;
    a->SetFlags(r.flags | 1);  // SetPose clears bit 0
    a->SetPose(still);
    EXPECT_EQ(a->GetFlags(), r.flags & ~1u);
    a->SetFlags(r.flags);
    EXPECT_FALSE(a->IsPlaying());
    S3DDynamicModelItem item;
    item.AddAnimator(a);
    item.UpdateAnimators(nullptr, 16);
    item.UpdateAnimators(nullptr, 16);
    EXPECT_EQ(item.GetAnimatorCount(), r.removed ? 0u : 1u);
    if (!r.removed) { EXPECT_NEAR(Applied(a), 4.0, 1e-12); }  // applied every frame
  }
}

TEST_F(PoseAnimatorTest, NonLoopingEndsOnlyPastItsEnd) {
  S3DModelPoseAnimator a;
  a.SetPose(Pose(u"walk", 1000, 1.0));
  EXPECT_TRUE(a.IsPlaying());
  EXPECT_DOUBLE_EQ(a.GetEnd(), 1.0);
  struct Step {
    uint32_t ms;
    bool finished;
    double time;
  };
  const Step steps[] = {{500, false, 0.5}, {0, false, 0.5}, {500, false, 1.0}, {0, false, 1.0}, {1, true, 1.0}};
  for (const Step& s : steps) {
    EXPECT_EQ(a.Update(nullptr, s.ms), s.finished);
    EXPECT_DOUBLE_EQ(a.GetTime(), s.time);
  }
  EXPECT_FALSE(a.IsPlaying());
  // Speed scales the advance; a play range sets time and end.
  a.SetPlayRange(0.25, 0.75);
  a.SetSpeed(2.0);
  EXPECT_TRUE(a.IsPlaying());
  EXPECT_FALSE(a.Update(nullptr, 100));
  EXPECT_DOUBLE_EQ(a.GetTime(), 0.45);
  a.SetPlayRange(0.5, 0.5);
  EXPECT_FALSE(a.IsPlaying());
  // Finish jumps to the end; Stop only stops.
  a.SetPlayRange(0.0, 2.0);
  a.Finish(nullptr);
  EXPECT_DOUBLE_EQ(a.GetTime(), 2.0);
  EXPECT_FALSE(a.IsPlaying());
  a.SetPlayRange(0.0, 2.0);
  a.Stop(nullptr);
  EXPECT_DOUBLE_EQ(a.GetTime(), 0.0);
  EXPECT_FALSE(a.IsPlaying());
}

TEST_F(PoseAnimatorTest, LoopsJumpToTheLoopStartWithoutOvershoot) {
  struct Row {
    double loopStart, loopEnd, expectedLoopEnd;
    uint32_t ms;
    double time;
  };
  const Row rows[] = {
      {0.2, 0.8, 0.8, 700, 0.7},  // still inside
      {0.2, 0.8, 0.8, 900, 0.2},  // past the loop end: the loop start, not 0.3
      {0.2, 0.8, 0.8, 800, 0.2},  // reaching it loops too
      {0.5, 0.5, 1.0, 900, 0.9},  // no loop range: loops up to the end time
      {0.5, 0.1, 1.0, 1000, 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ms);
    S3DModelPoseAnimator a;
    a.SetPlayRange(0.0, 1.0);
    a.SetLoop(true, r.loopStart, r.loopEnd);
    EXPECT_DOUBLE_EQ(a.GetLoopEnd(), r.expectedLoopEnd);
    EXPECT_FALSE(a.Update(nullptr, r.ms));  // a loop never finishes
    EXPECT_DOUBLE_EQ(a.GetTime(), r.time);
    EXPECT_TRUE(a.IsPlaying());
  }
}

TEST_F(PoseAnimatorTest, CrossFadeRateFollowsTheEaseCurve) {
  S3DModelPose* target = Pose(u"target", 1000, 10.0);
  struct Row {
    double easeIn, easeOut;
    double (*expected)(double);
  };
  const Row rows[] = {
      {0.0, 0.0, [](double t) { return 3 * t * t - 2 * t * t * t; }},
      {1.0, 1.0, [](double t) { return t; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.easeIn);
    S3DModelPoseAnimator a;
    a.SetPose(target);
    a.SetWeight(0.5);
    a.FadeFromPose(nullptr, 1.0, r.easeIn, r.easeOut);  // fading from nothing shows the rate alone
    ASSERT_NE(a.GetFadeFrom(), nullptr);
    EXPECT_TRUE(a.IsPlaying());
    for (double t : {0.0, 0.25, 0.5, 0.75}) {
      SCOPED_TRACE(t);
      EXPECT_NEAR(mglEvaluateBezier(a.GetFadeCurve(), t), r.expected(t), 1e-12);
      EXPECT_NEAR(Applied(&a), 10.0 * 0.5 * r.expected(t), 1e-9);
      a.Update(nullptr, 250);
    }
    // The fade is over: the fade-from animator is gone, full weight.
    EXPECT_EQ(a.GetFadeFrom(), nullptr);
    EXPECT_DOUBLE_EQ(a.GetFadeTime(), 1.0);
    EXPECT_NEAR(Applied(&a), 5.0, 1e-9);
  }
}

TEST_F(PoseAnimatorTest, FadeFromAppliesUnderneathAndZeroDurationGivesFullWeight) {
  S3DModelPose* from = Pose(u"from", 1000, 4.0);
  S3DModelPose* to = Pose(u"to", 1000, 10.0);
  S3DModelPoseAnimator a;
  a.SetPose(to);
  a.FadeFromPose(from, 0.0, 0.0, 0.0);
  ASSERT_NE(a.GetFadeFrom(), nullptr);
  EXPECT_FALSE(static_cast<S3DModelPoseAnimator*>(a.GetFadeFrom())->IsPlaying());  // duration 0
  EXPECT_NEAR(Applied(&a), 10.0, 1e-9);
  EXPECT_FALSE(a.Update(nullptr, 0));
  EXPECT_EQ(a.GetFadeFrom(), nullptr);

  // Half way through a linear fade: the from pose first, then half of the target over it.
  a.FadeFromPose(from, 1.0, 1.0, 1.0);
  a.Update(nullptr, 500);
  EXPECT_NEAR(Applied(&a), 4.0 + (10.0 - 4.0) * 0.5, 1e-9);
  // An existing animator can be faded from; its ownership passes.
  auto* other = new S3DModelPoseAnimator;
  other->SetPose(from);
  EXPECT_TRUE(a.FadeFromAnimator(other, 2.0, 1.0, 1.0));
  EXPECT_EQ(a.GetFadeFrom(), other);
  EXPECT_DOUBLE_EQ(a.GetFadeTime(), 0.0);
  EXPECT_DOUBLE_EQ(a.GetFadeDuration(), 2.0);
}

TEST_F(PoseAnimatorTest, OwnershipNeverClosesALoop) {
  auto* a = new S3DModelPoseAnimator;
  auto* b = new S3DModelPoseAnimator;
  auto* c = new S3DModelPoseAnimator;
  EXPECT_FALSE(a->SetFollowOn(a));
  EXPECT_FALSE(a->FadeFromAnimator(a, 1.0, 0, 0));
  EXPECT_FALSE(a->FadeFromAnimator(nullptr, 1.0, 0, 0));
  EXPECT_TRUE(a->SetFollowOn(b));
  EXPECT_TRUE(b->FadeFromAnimator(c, 1.0, 0, 0));
  EXPECT_FALSE(c->SetFollowOn(a));          // a owns c through b
  EXPECT_FALSE(c->FadeFromAnimator(b, 1.0, 0, 0));
  EXPECT_FALSE(a->FadeFromAnimator(b, 1.0, 0, 0));  // already the follow-on
  EXPECT_FALSE(b->SetFollowOn(c));          // already the fade-from
  EXPECT_TRUE(a->SetFollowOn(b));           // the same one again changes nothing
  EXPECT_EQ(a->GetFollowOn(), b);
  delete a;  // deletes b and c
}

TEST_F(PoseAnimatorTest, CopiesTakeOverStateFadeCurveAndChains) {
  S3DModelPose* from = Pose(u"from", 1000, 4.0);
  S3DModelPose* to = Pose(u"to", 1000, 10.0);
  S3DModelPoseAnimator a;
  a.SetPose(to);
  a.SetLayer(3);
  a.SetFlags(2);
  a.SetWeight(0.75);
  a.SetSpeed(1.5);
  a.SetLoop(true, 0.1, 0.9);
  a.FadeFromPose(from, 1.0, 1.0, 1.0);
  a.Update(nullptr, 200);
  auto* follow = new S3DModelPoseAnimator;
  follow->SetPose(from);
  a.SetFollowOn(follow);
  EXPECT_EQ(to->GetUseCount(), 1);

  Animator* d = a.Duplicate();
  auto* copy = zsl_cast<S3DModelPoseAnimator>(d);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLayer(), 3);
  EXPECT_EQ(copy->GetFlags(), 2u);
  EXPECT_EQ(copy->GetWeight(), 0.75);
  EXPECT_EQ(copy->GetSpeed(), 1.5);
  EXPECT_EQ(copy->GetTime(), a.GetTime());
  EXPECT_EQ(copy->GetLoopEnd(), 0.9);
  EXPECT_EQ(copy->GetPose(), to);
  EXPECT_EQ(to->GetUseCount(), 2);
  EXPECT_DOUBLE_EQ(copy->GetFadeTime(), 0.2);
  ASSERT_NE(copy->GetFadeFrom(), nullptr);
  EXPECT_NE(copy->GetFadeFrom(), a.GetFadeFrom());
  ASSERT_NE(copy->GetFollowOn(), nullptr);
  EXPECT_NE(copy->GetFollowOn(), follow);
  // The copy applies as the original does (not at rate 0 for want of a curve).
  const double original = Applied(&a);
  EXPECT_NEAR(Applied(copy), original, 1e-12);
  EXPECT_NEAR(original, 4.0 + 6.0 * 0.2 * 0.75, 1e-9);
  delete d;
  EXPECT_EQ(to->GetUseCount(), 1);
}

TEST_F(PoseAnimatorTest, LongChainsAreCopiedAndDeletedWithoutDeepRecursion) {
  auto* head = new S3DModelPoseAnimator;
  S3DModelPoseAnimator* last = head;
  for (int i = 0; i < 30000; ++i) {
    auto* next = new S3DModelPoseAnimator;
    next->SetLayer(i);
    ASSERT_TRUE(last->SetFollowOn(next));
    last = next;
  }
  // A fade nested in a fade nested in a fade: applied innermost first.
  S3DModelPose* p = Pose(u"p", 0, 1.0);
  auto* deepFade = new S3DModelPoseAnimator;
  deepFade->SetPose(Pose(u"q", 0, 2.0));
  S3DModelPoseAnimator* inner = deepFade;
  for (int i = 0; i < 30000; ++i) {
    auto* next = new S3DModelPoseAnimator;
    next->SetPose(p);
    ASSERT_TRUE(inner->FadeFromAnimator(next, 1.0, 0, 0));
    inner = next;
  }
  EXPECT_NEAR(Applied(deepFade), 1.0, 1e-9);  // the outer one at rate 0 over the inner ones
  Animator* copy = head->Duplicate();
  delete head;
  delete copy;
  delete deepFade;
  library->RemoveAllPoses();
}

TEST_F(PoseAnimatorTest, PosesInPlayOutliveRemoveUnusedAndDeadPosesApplyNothing) {
  S3DModelPose* walk = Pose(u"walk", 1000, 3.0);
  Pose(u"idle", 1000, 1.0);
  auto* a = new S3DModelPoseAnimator;
  a->SetPose(walk);
  EXPECT_EQ(walk->GetUseCount(), 1);
  library->RemoveUnusedPoses();
  EXPECT_EQ(library->GetPoseCount(), 1u);  // idle went, walk stays
  EXPECT_EQ(library->GetPoseAs(u"walk", true), walk);
  EXPECT_NEAR(Applied(a), 3.0, 1e-12);

  struct Removal {
    const char* what;
    void (*remove)(S3DModelPoseLibrary*);
  };
  const Removal removals[] = {
      {"RemovePoseAs", [](S3DModelPoseLibrary* l) { l->RemovePoseAs(u"walk"); }},
      {"RemoveAllPoses", [](S3DModelPoseLibrary* l) { l->RemoveAllPoses(); }},
      {"ClearLibrary", [](S3DModelPoseLibrary* l) { l->ClearLibrary(); }},
  };
  for (const Removal& r : removals) {
    SCOPED_TRACE(r.what);
    a->SetPose(Pose(u"walk", 1000, 3.0));
    a->Update(nullptr, 100);
    r.remove(library);
    EXPECT_EQ(a->GetPose(), nullptr);
    EXPECT_NEAR(Applied(a), 0.0, 1e-12);
    EXPECT_FALSE(a->Update(nullptr, 100));  // still plays its time out
  }
  delete a;  // counts off nothing: the pose is gone
}

// ---- state records

std::vector<uint8_t> StateOf(S3DModelPoseAnimator& a) {
  test_support::MemoryFile out;
  EXPECT_EQ(a.WriteState(&out), 0);
  return out.Contents();
}

TEST_F(PoseAnimatorTest, StateRecordLayoutAndChainRoundTrip) {
  S3DModelPose* walk = Pose(u"walk", 1000, 1.0);
  S3DModelPose* run = Pose(u"run", 500, 2.0);
  S3DModelPoseAnimator a;
  a.SetPose(walk);
  a.SetLayer(-2);
  a.SetFlags(0x11);
  a.SetWeight(0.5);
  a.SetLoop(true, 0.25, 0.75);
  a.SetSpeed(2.0);
  // Names come from the state record's writer side: the pose name is what
  // ReadState found the pose under. A fresh animator has none.
  auto* b = new S3DModelPoseAnimator;
  b->SetPose(run);
  b->SetLayer(4);
  auto* c = new S3DModelPoseAnimator;
  c->SetLayer(5);
  c->SetFollowOn(new Animator);  // a base follow-on is not written
  b->SetFollowOn(c);
  a.SetFollowOn(b);
  std::vector<uint8_t> bytes = StateOf(a);
  // Three records of 4 + 4 + 8 + 4 (empty name) + 4 + 40 + 4 bytes.
  ASSERT_EQ(bytes.size(), 3u * 68u);
  int32_t layer;
  uint32_t state, marker, nameCount;
  std::memcpy(&layer, &bytes[0], 4);
  std::memcpy(&nameCount, &bytes[16], 4);
  std::memcpy(&state, &bytes[20], 4);
  std::memcpy(&marker, &bytes[64], 4);
  EXPECT_EQ(layer, -2);
  EXPECT_EQ(state, 3u);  // playing, looping
  EXPECT_EQ(marker, 1u);
  std::memcpy(&marker, &bytes[3 * 68 - 4], 4);
  EXPECT_EQ(marker, 0u);

  // Named records find their poses in the library; an absent name gives
  // an animator without pose, which applies nothing.
  S3DModelPoseAnimator named;
  {
    test_support::MemoryFile in(bytes);
    ASSERT_EQ(named.ReadState(library, &in), 0);
  }
  EXPECT_EQ(named.GetLayer(), -2);
  EXPECT_EQ(named.GetFlags(), 0x11u);
  EXPECT_EQ(named.GetWeight(), 0.5);
  EXPECT_TRUE(named.IsLooping());
  EXPECT_TRUE(named.IsPlaying());
  EXPECT_EQ(named.GetSpeed(), 2.0);
  EXPECT_EQ(named.GetLoopStart(), 0.25);
  EXPECT_EQ(named.GetLoopEnd(), 0.75);
  EXPECT_EQ(named.GetEnd(), 1.0);
  auto* nb = zsl_cast<S3DModelPoseAnimator>(named.GetFollowOn());
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(nb->GetLayer(), 4);
  EXPECT_EQ(nb->GetEnd(), 0.5);
  auto* nc = zsl_cast<S3DModelPoseAnimator>(nb->GetFollowOn());
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->GetLayer(), 5);
  EXPECT_EQ(nc->GetFollowOn(), nullptr);
  EXPECT_EQ(named.GetPose(), library->GetPoseAs(u"", false));  // the empty name is not a pose here
  EXPECT_EQ(named.GetPose(), nullptr);
  EXPECT_NEAR(Applied(&named), 0.0, 1e-12);

  // A record naming a pose of the library binds it; a record twice over
  // gives the same bytes.
  std::vector<uint8_t> namedBytes = bytes;
  const std::u16string name = u"run";
  std::vector<uint8_t> record(bytes.begin(), bytes.begin() + 68);
  const uint32_t count = 3;
  std::memcpy(&record[16], &count, 4);
  record.insert(record.begin() + 20, reinterpret_cast<const uint8_t*>(name.data()),
                reinterpret_cast<const uint8_t*>(name.data()) + 6);
  std::memset(&record[record.size() - 4], 0, 4);
  S3DModelPoseAnimator bound;
  {
    test_support::MemoryFile in(record);
    ASSERT_EQ(bound.ReadState(library, &in), 0);
  }
  EXPECT_EQ(bound.GetPose(), run);
  EXPECT_EQ(std::u16string(bound.GetPoseName().GetString()), u"run");
  EXPECT_NEAR(Applied(&bound), 2.0 * 0.5, 1e-9);
  EXPECT_EQ(StateOf(bound), record);
}

TEST_F(PoseAnimatorTest, CutRecordsGiveOneAndKeepTheAnimator) {
  S3DModelPose* walk = Pose(u"walk", 1000, 1.0);
  S3DModelPoseAnimator source;
  source.SetLayer(7);
  auto* follow = new S3DModelPoseAnimator;
  follow->SetLayer(8);
  source.SetFollowOn(follow);
  const std::vector<uint8_t> bytes = StateOf(source);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    S3DModelPoseAnimator target;
    target.SetPose(walk);
    target.SetLayer(-1);
    auto* own = new S3DModelPoseAnimator;
    target.SetFollowOn(own);
    test_support::MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_EQ(target.ReadState(library, &in), 1);
    EXPECT_EQ(target.GetLayer(), -1);
    EXPECT_EQ(target.GetPose(), walk);
    EXPECT_EQ(target.GetFollowOn(), own);
    EXPECT_TRUE(target.IsPlaying());
  }
  EXPECT_EQ(walk->GetUseCount(), 0);
  S3DModelPoseAnimator target;
  EXPECT_EQ(target.ReadState(library, nullptr), 1);
  EXPECT_EQ(target.WriteState(nullptr), 1);
}

TEST_F(PoseAnimatorTest, ChainsPastTheLimitAreRefusedWithoutDeepRecursion) {
  // One record with the follow-on marker set, repeated: a chain of 10 000.
  S3DModelPoseAnimator one;
  std::vector<uint8_t> record = StateOf(one);
  const uint32_t marker = 1;
  std::memcpy(&record[record.size() - 4], &marker, 4);
  struct Row {
    uint32_t records;
    int32_t result;
  };
  for (const Row& r : {Row{10000, 1}, Row{S3DModelPoseAnimator::kMaxFollowOns + 2, 1},
                       Row{S3DModelPoseAnimator::kMaxFollowOns + 1, 0}}) {
    SCOPED_TRACE(r.records);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < r.records; ++i) bytes.insert(bytes.end(), record.begin(), record.end());
    std::memset(&bytes[bytes.size() - 4], 0, 4);  // the last one ends the chain
    S3DModelPoseAnimator target;
    target.SetLayer(9);
    test_support::MemoryFile in(bytes);
    EXPECT_EQ(target.ReadState(library, &in), r.result);
    uint32_t chained = 0;
    for (Animator* f = target.GetFollowOn(); f; f = static_cast<S3DModelPoseAnimator*>(f)->GetFollowOn()) ++chained;
    EXPECT_EQ(chained, r.result == 0 ? r.records - 1 : 0u);
    EXPECT_EQ(target.GetLayer(), r.result == 0 ? 0 : 9);
  }
}

TEST_F(PoseAnimatorTest, LyingNameCountsAreShortRecords) {
  S3DModelPoseAnimator one;
  std::vector<uint8_t> record = StateOf(one);
  for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 1000u}) {
    SCOPED_TRACE(count);
    std::memcpy(&record[16], &count, 4);
    S3DModelPoseAnimator target;
    test_support::MemoryFile in(record);
    EXPECT_EQ(target.ReadState(library, &in), 1);
  }
}

}  // namespace
