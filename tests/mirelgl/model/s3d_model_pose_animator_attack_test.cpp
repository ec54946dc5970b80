// Pose animators under hostile use: handing an animator the one it already
// owns further down, state records cut and lying, and non-finite fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "pose_test_support.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"

namespace s3d_model_pose_animator_attack_test {

using namespace MirelGL;
using Animator = S3DDynamicModelItem::PoseAnimator;

// One state record of the pose "walk" (nameCount 4) or of a lying count.
std::vector<uint8_t> Record(double weight, uint32_t state, const double reals[5], int32_t nameCount,
                            uint32_t marker = 0, int32_t layer = 0) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const uint32_t flags = 0;
  put(&layer, 4);
  put(&flags, 4);
  put(&weight, 8);
  put(&nameCount, 4);
  if (nameCount == 4) put(u"walk", 8);
  put(&state, 4);
  put(reals, 40);
  put(&marker, 4);
  return out;
}

using PoseAnimatorAttackTest = PoseTest::OneBoneModelTest;

// An animator already owned somewhere below this one cannot be handed to
// it again: taking it would delete it with the old subtree (or own it
// twice). The call is refused and every animator keeps its one owner.
TEST_F(PoseAnimatorAttackTest, AnAnimatorOwnedFurtherDownIsRefused) {
  // a -follow-> b -follow-> c, a -fade-> f -follow-> g, f -fade-> h
  struct Tree {
    S3DModelPoseAnimator *a, *b, *c, *f, *g, *h;
  };
  auto build = [] {
    Tree t{new S3DModelPoseAnimator, new S3DModelPoseAnimator, new S3DModelPoseAnimator,
           new S3DModelPoseAnimator, new S3DModelPoseAnimator, new S3DModelPoseAnimator};
    EXPECT_TRUE(t.b->SetFollowOn(t.c));
    EXPECT_TRUE(t.a->SetFollowOn(t.b));
    EXPECT_TRUE(t.f->SetFollowOn(t.g));
    EXPECT_TRUE(t.f->FadeFromAnimator(t.h, 1.0, 0, 0));
    EXPECT_TRUE(t.a->FadeFromAnimator(t.f, 1.0, 0, 0));
    return t;
  };
  struct Row {
    const char* what;
    bool (*call)(Tree&);
  };
  const Row rows[] = {
      {"follow-on's follow-on as follow-on", [](Tree& t) { return t.a->SetFollowOn(t.c); }},
      {"fade-from's follow-on as follow-on", [](Tree& t) { return t.a->SetFollowOn(t.g); }},
      {"fade-from's fade-from as follow-on", [](Tree& t) { return t.a->SetFollowOn(t.h); }},
      {"fade-from's fade-from as fade-from", [](Tree& t) { return t.a->FadeFromAnimator(t.h, 1.0, 0, 0); }},
      {"fade-from's follow-on as fade-from", [](Tree& t) { return t.a->FadeFromAnimator(t.g, 1.0, 0, 0); }},
      {"follow-on's follow-on as fade-from", [](Tree& t) { return t.a->FadeFromAnimator(t.c, 1.0, 0, 0); }},
      {"sibling subtree as follow-on", [](Tree& t) { return t.f->SetFollowOn(t.h); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Tree t = build();
    EXPECT_FALSE(r.call(t));
    // Nothing changed: the whole tree is still reachable as built.
    EXPECT_EQ(t.a->GetFollowOn(), t.b);
    EXPECT_EQ(t.b->GetFollowOn(), t.c);
    EXPECT_EQ(t.a->GetFadeFrom(), t.f);
    EXPECT_EQ(t.f->GetFollowOn(), t.g);
    EXPECT_EQ(t.f->GetFadeFrom(), t.h);
    delete t.a;  // one owner each: no double delete, nothing left over
  }
}

// The record of a three-animator chain cut at every byte: 1, the animator
// as it was, nothing leaked.
TEST_F(PoseAnimatorAttackTest, ChainRecordCutAtEveryByteLeavesTheAnimatorAlone) {
  S3DModelPose* walk = Pose(u"walk", 1000, 2.0);
  // A chain of three records, each of "walk".
  const double reals[5] = {1.0, 0.25, 1.0, 0.0, 0.0};
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> r = Record(1.0, 1, reals, 4, i < 2 ? 1 : 0, int32_t(i));
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  ASSERT_GT(bytes.size(), 3u * 60u);
  S3DModelPose* idle = Pose(u"idle", 500, 1.0);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    S3DModelPoseAnimator target;
    target.SetPose(idle);
    target.SetLayer(9);
    test_support::MemoryFile file(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_EQ(target.ReadState(library, &file), 1);
    EXPECT_EQ(target.GetPose(), idle);
    EXPECT_EQ(target.GetLayer(), 9);
    EXPECT_EQ(target.GetFollowOn(), nullptr);
    EXPECT_EQ(idle->GetUseCount(), 1);
    EXPECT_EQ(walk->GetUseCount(), 0);
  }
  // Each byte turned over: read or refused, never more than the chain holds.
  for (size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = bytes;
    bad[at] ^= 0xFF;
    S3DModelPoseAnimator target;
    test_support::MemoryFile file(bad);
    const int32_t result = target.ReadState(library, &file);
    ASSERT_TRUE(result == 0 || result == 1);
    uint32_t chain = 0;
    for (Animator* a = target.GetFollowOn(); a; a = zsl_cast<S3DModelPoseAnimator>(a)->GetFollowOn()) ++chain;
    EXPECT_LE(chain, 2u);
    target.Update(nullptr, 100);
    target.Apply(model);
    test_support::MemoryFile out;
    EXPECT_EQ(target.WriteState(&out), 0);
  }
  // The whole record reads back.
  S3DModelPoseAnimator target;
  test_support::MemoryFile file(bytes);
  EXPECT_EQ(target.ReadState(library, &file), 0);
  EXPECT_EQ(walk->GetUseCount(), 3);
  ASSERT_NE(target.GetFollowOn(), nullptr);
  EXPECT_EQ(target.GetFollowOn()->GetLayer(), 1);
}

// Whatever WriteState writes, ReadState reads: a chain longer than the
// reader takes is refused before a byte is written.
TEST_F(PoseAnimatorAttackTest, OnlyChainsThatReadBackAreWritten) {
  for (uint32_t follows : {S3DModelPoseAnimator::kMaxFollowOns, S3DModelPoseAnimator::kMaxFollowOns + 1}) {
    SCOPED_TRACE(follows);
    S3DModelPoseAnimator head;
    S3DModelPoseAnimator* last = &head;
    for (uint32_t i = 0; i < follows; ++i) {
      auto* next = new S3DModelPoseAnimator;
      next->SetLayer(int32_t(i + 1));
      ASSERT_TRUE(last->SetFollowOn(next));
      last = next;
    }
    test_support::MemoryFile file;
    const int32_t written = head.WriteState(&file);
    S3DModelPoseAnimator back;
    test_support::MemoryFile in(file.Contents());
    if (follows <= S3DModelPoseAnimator::kMaxFollowOns) {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(back.ReadState(library, &in), 0);
    } else {
      EXPECT_EQ(written, 1);
      EXPECT_TRUE(file.Contents().empty());
    }
  }
}

// Records whose fields are infinite or NaN, and a name count that claims
// two gigaunits, play and apply without a crash or a hang.
TEST_F(PoseAnimatorAttackTest, NonFiniteAndLyingFieldsAreHarmless) {
  Pose(u"walk", 1000, 2.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    double weight;
    uint32_t state;
    double reals[5];  // speed, time, end, loop start, loop end
  };
  const Row rows[] = {
      {"NaN time", 1.0, 1, {1.0, nan, 1.0, 0.0, 0.0}},
      {"infinite speed", 1.0, 1, {inf, 0.0, 1.0, 0.0, 0.0}},
      {"negative infinite time", 1.0, 1, {1.0, -inf, 1.0, 0.0, 0.0}},
      {"huge time looping", 1.0, 3, {1.0, 1e300, 1.0, 0.0, 1.0}},
      {"NaN loop bounds", 1.0, 3, {1.0, 0.5, 1.0, nan, nan}},
      {"NaN weight", nan, 1, {1.0, 0.5, 1.0, 0.0, 0.0}},
      {"negative speed", 1.0, 3, {-1e9, 0.5, 1.0, 0.0, 1.0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    S3DModelPoseAnimator a;
    test_support::MemoryFile file(Record(r.weight, r.state, r.reals, 4));
    ASSERT_EQ(a.ReadState(library, &file), 0);
    ASSERT_NE(a.GetPose(), nullptr);
    for (int i = 0; i < 4; ++i) {
      a.Update(nullptr, 4000000000u);
      a.Apply(model);
    }
  }
  // A name count far beyond the bytes: refused at once.
  const double plain[5] = {1.0, 0.0, 1.0, 0.0, 0.0};
  for (int32_t count : {0x7FFFFFFF, -2, INT32_MIN}) {
    SCOPED_TRACE(count);
    S3DModelPoseAnimator a;
    test_support::MemoryFile file(Record(1.0, 1, plain, count));
    EXPECT_EQ(a.ReadState(library, &file), 1);
    EXPECT_EQ(a.GetPose(), nullptr);
  }
}

}  // namespace
