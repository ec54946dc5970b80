// Hostile uses of poses on models: tables changed behind the pose's back,
// poor weights, odd names, huge bone trees, poses working on themselves,
// clip ranges and times at their edges, models without bones.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "pose_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_pose_attack_test {

using namespace MirelGL;
using MSystem::SString;

// Both go in as times and rates of an application below, where the bone's matrix must still come
// out finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using PoseAttackTest = PoseTest::PoseModelTest;
using PoseTest::QuaternionZ;

// The group table handed out once and changed later: the counter saw the
// hand-out, not the change, so the pose must not follow the ranges it
// found before (the replaced ones are deleted).
TEST_F(PoseAttackTest, GroupsReplacedThroughAHeldTableAreFollowedAnew) {
  const int32_t first = Mesh(u"m", {u"a"});
  // The second mesh has no group name, so at first the name "m" leads the pose to the first mesh
  // only.
  const int32_t second = Mesh(nullptr, {u"a"});
  model->ApplyMorphTargets();
  S3DMaterial* red = Material(u"red");
  // The reference is kept so that later changes go straight into the table, without another call
  // to GetMeshGroups that could tell the pose of them.
  auto& groups = model->GetMeshGroups();
  pose->SetMeshSelectorAs(u"m", new MeshSelector);  // hides
  auto* sel = pose->SetMaterialSelectorAs(u"m", new MaterialSelector);
  sel->material_names.Add(new SString(u"red"));
  // The morph entry gets a name but no weights. It then applies its target in full, which is why
  // 1.0 is expected at rate 1.0.
  auto* morph = pose->SetMorphTargetAs(u"m", new MorphTarget);
  morph->target.SetString(u"a");
  morph->target_names.Add(new SString(u"a"));
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ASSERT_FALSE(model->IsEnabledToRenderMesh(first));
  ASSERT_EQ(Applied(first), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
  ASSERT_EQ(model->GetMaterialToRenderMesh(first), red);

  // "m" now names the second mesh; the old group is deleted.
  groups.SetAs(u"m", Range(second));
  // The first mesh is set back by hand: shown, no material, no morphing. Otherwise the first
  // application's results would still be there, and the checks could not tell them from a pose
  // that still follows the old range.
  model->EnableToRenderMesh(first, first + 1, true);
  model->SetMaterialToRenderMesh(first, nullptr);
  model->SetMorphingApplication(first, nullptr, nullptr, 0);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_TRUE(model->IsEnabledToRenderMesh(first));
  EXPECT_FALSE(model->IsEnabledToRenderMesh(second));
  EXPECT_EQ(model->GetMaterialToRenderMesh(first), nullptr);
  EXPECT_EQ(model->GetMaterialToRenderMesh(second), red);
  EXPECT_TRUE(Applied(first).empty());
  EXPECT_EQ(Applied(second), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));

  // All groups gone: nothing is applied and nothing dead is followed.
  groups.RemoveAll();
  // The last application hid the second mesh. It is shown again so that a hidden mesh below could
  // only come from the pose still reaching it.
  model->EnableToRenderMesh(second, second + 1, true);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_TRUE(model->IsEnabledToRenderMesh(second));
  pose->ResetPoseTarget();
}

TEST_F(PoseAttackTest, NonFiniteMorphWeightsApplyAsZero) {
  // Hundreds of targets, every third weight poor.
  std::vector<std::u16string> names;
  // A letter and a counting character keep the 300 names distinct: 0 gives "tA0", 27 gives "tB1"
  // and 299 gives "tN;". With repeated names an index would no longer tell which weight belongs to
  // it.
  for (int i = 0; i < 300; ++i) names.push_back(u"t" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26));
  const int32_t mesh = Mesh(u"face");
  // The mesh gets the names in the same order as the pose entry does, so the index reported for a
  // target is also the index of its weight.
  for (const auto& n : names) model->GetPrimitiveRecord(mesh)->morphTargetNames.Add(new SString(n.c_str()));
  model->ApplyMorphTargets();
  auto* e = pose->SetMorphTargetAs(u"face", new MorphTarget);
  // Weight i is poor[i % 3]: index 0 gets NaN, 1 gets infinity, 2 gets 0.5, and so on. There is
  // one weight for each name, so the entry holds a single frame.
  const float poor[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f};
  for (size_t i = 0; i < names.size(); ++i) {
    e->target_names.Add(new SString(names[i].c_str()));
    e->weights.Add(poor[i % 3]);
  }
  for (double rate : {1.0, 0.5}) {
    SCOPED_TRACE(rate);
    // Cleared before each rate, so that the second round does not pass on what the first one left.
    model->SetMorphingApplication(mesh, nullptr, nullptr, 0);
    pose->ApplyPoseTo(model, rate, 0.0);
    const auto applied = Applied(mesh);
    EXPECT_FALSE(applied.empty());
    for (const auto& [index, weight] : applied) {
      EXPECT_TRUE(std::isfinite(weight)) << index;
      // Indices with remainder 0 or 1 had the NaN and infinite weights and must come out as
      // exactly 0. The ones that had 0.5 are only checked to be finite, because their result
      // depends on the rate.
      if (index % 3 != 2) {
        EXPECT_EQ(weight, 0.0f) << index;
      }
    }
  }
}

TEST_F(PoseAttackTest, NamesOutsideTheBasicPlaneEmptyAndRepeatedBind) {
  // A surrogate pair, an empty name, a lone high surrogate, a lone low surrogate before a letter,
  // and a plain name. A name need not be valid UTF-16 to find its bone.
  const char16_t* names[] = {u"\U0001F600", u"", u"\xD800", u"\xDFFF" u"x", u"j"};
  std::vector<S3DModelBoneSpace*> bones;
  for (const char16_t* n : names) {
    bones.push_back(Bone(n));
    Joint(n)->rotation = QuaternionZ(90.0);
  }
  Joint(u"j")->rotation = QuaternionZ(90.0);  // the same name twice
  pose->ApplyPoseTo(model, 1.0, 0.0);
  // A turn of 90 degrees about Z puts sin 90 = 1 at m[1][0], so each bone shows whether its own
  // joint entry reached it.
  for (S3DModelBoneSpace* b : bones) EXPECT_NEAR(b->GetLocalMatrix().m[1][0], 1.0, 1e-12);
  S3DModelPose captured;
  model->CapturePose(&captured);
  for (const char16_t* n : names) EXPECT_NE(captured.GetJointPoseAs(n), nullptr);
  model->PrunePhysicsJoints(pose);
  // Each of the five names has a bone, so pruning may not take their entries away. The bound is a
  // minimum because "j" was entered twice.
  EXPECT_GE(pose->GetJointPoseCount(), 5u);
  pose->ResetPoseTarget();
}

TEST_F(PoseAttackTest, DeepAndWideBoneTreesAreCapturedAppliedAndRecorded) {
  // Deep makes each bone the child of the one before, a chain of 10000 levels in which a walk
  // calling itself once per level would use a lot of stack. Wide leaves the parent null for all of
  // them.
  for (bool deep : {true, false}) {
    SCOPED_TRACE(deep);
    // Both are emptied because the second round uses the same names b0 to b9999 again, and the
    // count below must be exactly 10000.
    model->Clear();
    pose->Clear();
    S3DModelBoneSpace* parent = nullptr;
    for (int i = 0; i < 10000; ++i) {
      const std::string digits = std::to_string(i);
      const std::u16string name = u"b" + std::u16string(digits.begin(), digits.end());
      S3DModelBoneSpace* b = Bone(name.c_str(), parent);
      if (deep) parent = b;
    }
    model->CapturePose(pose);
    ASSERT_EQ(pose->GetJointPoseCount(), 10000u);
    pose->SetFrameCount(2);
    // Frame 1 is the last of the two frames set just before.
    EXPECT_EQ(model->RecordPoseFrame(pose, 1, nullptr, nullptr), 0);
    pose->ApplyPoseTo(model, 0.5, 0.5);
    model->PrunePhysicsJoints(pose);
    EXPECT_EQ(pose->GetJointPoseCount(), 10000u);
    // The copy goes away at the end of the loop body, so copying and destroying also have to cope
    // with the 10000 bones, not just the pose calls.
    S3DModelBuffer copy(*model);
    copy.CopyBonePoseFrom(model);
  }
}

TEST_F(PoseAttackTest, APoseWorksOnItself) {
  Bone(u"j");
  auto* j = Joint(u"j");
  j->rotation_frames.Add(QuaternionZ(0.0));
  j->rotation_frames.Add(QuaternionZ(90.0));
  auto* m = pose->SetMorphTargetAs(u"face", new MorphTarget);
  m->target_names.Add(new SString(u"a"));
  m->weights.Add(0.25f);
  pose->SetMeshSelectorAs(u"hat", new MeshSelector)->sequence.Add(1);
  pose->SetMaterialSelectorAs(u"coat", new MaterialSelector)->sequence.Add(0);
  // The pose is both source and target here. Its own entries are all present already, so there is
  // nothing neutral to add and the counts stay as they are.
  EXPECT_EQ(pose->AddNeutralEntriesFor(*pose), 0);
  EXPECT_EQ(pose->GetJointPoseCount(), 1u);
  EXPECT_EQ(m->target_names.GetLength(), 1u);  // nothing added twice
  EXPECT_EQ(pose->RecordFrameFrom(*pose, 0.0, 1.0, 1.0), 0);
  EXPECT_EQ(pose->RecordFrameFrom(*pose, 0.5, 0.0, 0.5), 0);
  EXPECT_EQ(pose->ExtractClip(*pose, 0, -1), 0);
  // ExtractClip adds the clip's entries to those already there, so one joint and one morph entry
  // become two of each. With the pose as its own source, an extraction that read on into the
  // entries it was adding would never come to an end.
  EXPECT_EQ(pose->GetJointPoseCount(), 2u);
  EXPECT_EQ(pose->GetMorphTargetCount(), 2u);
  pose->ApplyPoseTo(model, 1.0, 0.5);
}

TEST_F(PoseAttackTest, ClipRangesAtTheirEdges) {
  S3DModelPose source;
  // 100 frames over a duration of 10000 make 100 for each frame, the unit behind the durations in
  // the table below.
  source.SetMetaInfo({7, 10000, 10 * 65536});  // 100 frames
  auto* j = source.SetJointPoseAs(u"j", new JointPose);
  // The joint has only 5 frames of the 100, so a range can lie inside the pose and still find few
  // or no frames to copy.
  for (int i = 0; i < 5; ++i) j->offset_frames.Add({double(i), 0.0, 0.0});
  auto* m = source.SetMorphTargetAs(u"face", new MorphTarget);
  m->target_names.Add(new SString(u"a"));
  m->target_names.Add(new SString(u"b"));
  // Ten weights over two names are five frames of two weights each.
  for (int i = 0; i < 10; ++i) m->weights.Add(float(i));
  struct Row {
    const char* what;
    int32_t first, last;
    uint32_t frames;  // offset frames copied
    uint32_t duration;
  };
  // A negative last means up to the end: 0 to 100 inclusive is 101 frames, hence 10100. INT_MIN to
  // 1 counts as 0 to 1, two frames and 200. From 1 to INT_MAX there are 2147483647 frames, and
  // times 100 that no longer fits 32 bits, so the duration stops at 0xFFFFFFFF instead of wrapping
  // round.
  const Row rows[] = {
      {"all", 0, -1, 5, 10100},
      {"one frame", 3, 3, 1, 100},
      {"an empty range", 3, 2, 0, 0},
      {"first beyond last + 1 takes the rest", 4, 2, 1, 0},
      {"first below zero counts as 0", INT_MIN, 1, 2, 200},
      {"past the end", INT_MAX, INT_MAX, 0, 100},
      {"as far as INT_MAX", 1, INT_MAX, 4, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    S3DModelPose clip;
    ASSERT_EQ(clip.ExtractClip(source, r.first, r.last), 0);
    EXPECT_EQ(clip.GetMetaInfo().duration, r.duration);
    EXPECT_EQ(clip.GetMetaInfo().reserved, 7u);
    // The entry must be there even when the range takes no frames from it.
    ASSERT_NE(clip.GetJointPoseAs(u"j"), nullptr);
    EXPECT_EQ(clip.GetJointPoseAs(u"j")->offset_frames.GetLength(), r.frames);
    // A clip may cut the weights only between frames. With two names an odd count would mean half
    // a frame, and later weights would go to the wrong name.
    EXPECT_EQ(clip.GetMorphTargetAs(u"face")->weights.GetLength() % 2, 0u);
  }
  // With a ratio of 0 there is no frame length to reckon with, and the clip's duration comes out
  // as 0.
  source.SetMetaInfo({0, 1000, 0});
  S3DModelPose clip;
  clip.ExtractClip(source, 0, -1);
  EXPECT_EQ(clip.GetMetaInfo().duration, 0u);
}

TEST_F(PoseAttackTest, TimesRatesAndDurationsAtTheirEdges) {
  S3DModelBoneSpace* bone = Bone(u"j");
  auto* j = Joint(u"j");
  for (int i = 0; i < 4; ++i) j->rotation_frames.Add(QuaternionZ(30.0 * i));
  // 1e300 lies far beyond what an integer frame index can hold, and 4.9e-324 is the smallest
  // double above zero.
  const double times[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0, 4.9e-324, 3.0e6};
  const double rates[] = {kNaN, kInf, -kInf, -1.0, 0.0, 1e-9, 0.5, 1.0, 2.0};
  const uint32_t durations[] = {0, 1, 0xFFFFFFFFu};
  for (uint32_t d : durations) {
    pose->SetMetaInfo({0, d, 0xFFFFFFFFu});
    // Eight times and nine rates give 72 pairs for each duration, each of them applied with the
    // largest frame ratio as well.
    for (double t : times)
      for (double r : rates) {
        pose->ApplyPoseTo(model, r, t);
        pose->ProductPoseTo(model, r, t);
        const S3DMatrix& l = bone->GetLocalMatrix();
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) ASSERT_TRUE(std::isfinite(l.m[a][b])) << d << " " << t << " " << r;
        // The matrix is set back after each pair, so that a result does not carry over into the
        // next one and the failing pair is the one named in the message.
        bone->SetLocalMatrix(S3DMatrix());
      }
    S3DModelPose other;
    other.SetJointPoseAs(u"j", new JointPose);
    // A time that is not finite is no error for recording either: the call still returns 0.
    for (double t : times) EXPECT_EQ(pose->RecordFrameFrom(other, t, t, 1.0), 0);
  }
  pose->ResetPoseTarget();
}

TEST_F(PoseAttackTest, ModelsWithoutBonesOrGroupsCaptureAndRecordNothing) {
  S3DModelBuffer empty;
  Joint(u"j");
  pose->SetMorphTargetAs(u"face", new MorphTarget);
  empty.CapturePose(nullptr);
  empty.CaptureMeshVisibility(nullptr);
  // With neither pose nor model content there is nothing to record, and that counts as success,
  // not as an error.
  EXPECT_EQ(empty.RecordPoseFrame(nullptr, 0, nullptr, nullptr), 0);
  empty.PrunePhysicsJoints(nullptr);
  empty.CopyBonePoseFrom(nullptr);
  empty.CopyBonePoseFrom(&empty);
  // The frame index is the largest there is, so index + 1 would wrap round to 0 if a length were
  // made from it.
  EXPECT_EQ(empty.RecordPoseFrame(pose, 0xFFFFFFFFu, nullptr, nullptr), 0);
  empty.PrunePhysicsJoints(pose);
  // The entry for "j" goes because this model has no bone of that name.
  EXPECT_EQ(pose->GetJointPoseCount(), 0u);
  empty.CapturePose(pose);
  EXPECT_EQ(pose->GetJointPoseCount(), 0u);
  pose->ApplyPoseTo(&empty, 1.0, 0.0);
  EXPECT_EQ(pose->AddRestEntriesFromModel(&empty, 7), 0);
}

// Two threads apply one pose to two models alternately while a third
// keeps changing the pose's tables: every application binds to its model
// as the pose then stands.
TEST_F(PoseAttackTest, OnePoseOnTwoModelsWhileItsTablesChange) {
  S3DModelBuffer* models[2] = {model, new S3DModelBuffer};
  for (S3DModelBuffer* m : models) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(m);
    // A bone has to be entered twice: under its name, and in the tree below the root bone.
    m->AddBoneAs(u"j", bone);
    m->GetRootBone().AddSpace(bone);
  }
  Mesh(u"m", {u"a"});
  model->ApplyMorphTargets();
  Joint(u"j")->rotation = QuaternionZ(90.0);
  std::atomic<bool> done{false};
  std::vector<std::thread> appliers;
  for (int t = 0; t < 2; ++t)
    appliers.emplace_back([&, t] {
      // The two threads start on different models and switch on each pass, so the pose keeps
      // having to bind anew. The second half of the condition makes each thread do at least 50
      // passes, even if the main thread is done early.
      for (int k = 0; !done.load() || k < 50; ++k) pose->ApplyPoseTo(models[(t + k) % 2], 1.0, 0.5);
    });
  S3DModelPose other;
  // The same joint with the same rotation, so that CopyFrom in the loop does not change what the
  // bones must show at the end.
  other.SetJointPoseAs(u"j", new JointPose)->rotation = QuaternionZ(90.0);
  for (int k = 0; k < 200; ++k) {
    auto* e = pose->SetMorphTargetAs(u"m", new MorphTarget);
    e->target_names.Add(new SString(u"a"));
    pose->SetMeshSelectorAs(u"m", new MeshSelector)->visible = true;
    // At k = 0 all four changes happen in one round. The steps 3, 5, 7 and 11 share no factor, so
    // later they meet in varying combinations.
    if (k % 3 == 0) pose->RemoveAllMorphTargets();
    if (k % 5 == 0) pose->ResetPoseTarget();
    if (k % 7 == 0) pose->CopyFrom(other);
    if (k % 11 == 0) pose->RemoveMeshSelectorAs(u"m");
  }
  // Must come before the joins, since the appliers run until they see it.
  done = true;
  for (auto& t : appliers) t.join();
  for (S3DModelBuffer* m : models) EXPECT_NEAR(m->GetBoneAs(u"j")->GetLocalMatrix().m[1][0], 1.0, 1e-12);
  pose->ResetPoseTarget();
  delete models[1];
}

// Models the pose was bound to die on another thread while the pose is
// applied to a model of its own: the pose's hold on a dying model is let go
// safely from either side.
TEST_F(PoseAttackTest, BoundModelsDyingOnAnotherThread) {
  Joint(u"j")->rotation = QuaternionZ(90.0);
  S3DModelBoneSpace* own = Bone(u"j");
  std::thread killer([this] {
    for (int k = 0; k < 300; ++k) {
      auto* m = new S3DModelBuffer;
      auto* bone = new S3DModelBoneSpace;
      bone->SetOwnerModel(m);
      m->AddBoneAs(u"j", bone);
      m->GetRootBone().AddSpace(bone);
      // Binds the pose to a model that is deleted on the next line, while the main thread may be
      // moving the same pose over to its own model.
      pose->ApplyPoseTo(m, 1.0, 0.0);
      delete m;
    }
  });
  for (int k = 0; k < 300; ++k) {
    own->SetLocalMatrix(S3DMatrix());
    pose->ApplyPoseTo(model, 1.0, 0.0);
  }
  // Joined first, so that the last application has no competitor and its result can be checked.
  killer.join();
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_NEAR(own->GetLocalMatrix().m[1][0], 1.0, 1e-12);
  pose->ResetPoseTarget();
}

// A group moved in place to another mesh through a held table: the morph
// entry's names are looked up again in the mesh it now starts at.
TEST_F(PoseAttackTest, AGroupMovedThroughAHeldTableBindsTargetsInItsNewMesh) {
  const int32_t first = Mesh(u"m", {u"a"});
  // The second mesh has "a" at index 1, behind "b". An index kept from the first mesh would be 0
  // and pick "b", so the expected index shows whether the name was looked up again.
  const int32_t second = Mesh(nullptr, {u"b", u"a"});
  model->ApplyMorphTargets();
  auto& groups = model->GetMeshGroups();
  auto* e = pose->SetMorphTargetAs(u"m", new MorphTarget);
  e->target.SetString(u"a");
  e->target_names.Add(new SString(u"a"));
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ASSERT_EQ(Applied(first), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
  // The group object stays the same and only its start changes, so comparing group pointers would
  // not reveal the move.
  groups.Find(u"m")->iFirstMesh = uint32_t(second);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(Applied(second), (std::vector<std::pair<int32_t, float>>{{1, 1.0f}}));
  // Moved past the last mesh: nothing is applied.
  groups.Find(u"m")->iFirstMesh = 1000;
  model->SetMorphingApplication(second, nullptr, nullptr, 0);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_TRUE(Applied(second).empty());
  // And back onto a mesh.
  groups.Find(u"m")->iFirstMesh = uint32_t(first);
  // The first mesh still has the result of the very first application, which looks just like the
  // expected one, so it is cleared before applying again.
  model->SetMorphingApplication(first, nullptr, nullptr, 0);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(Applied(first), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
  pose->ResetPoseTarget();
}

// An instance outliving its reference model, cleared and reused (all it
// may be once its reference is gone): the pose bound to it through the
// dead reference's tables binds again to what the instance now holds.
TEST_F(PoseAttackTest, AnInstanceOutlivingItsReferenceIsBoundAgainOnceCleared) {
  Mesh(u"m", {u"a"});
  Material(u"red");
  auto* instance = new S3DModelBuffer;
  ASSERT_EQ(instance->AttachReferenceModel(model), 0);
  Joint(u"j")->rotation = QuaternionZ(90.0);
  pose->SetMeshSelectorAs(u"m", new MeshSelector);
  pose->SetMorphTargetAs(u"m", new MorphTarget)->target_names.Add(new SString(u"a"));
  pose->SetMaterialSelectorAs(u"m", new MaterialSelector)->material_names.Add(new SString(u"red"));
  pose->ApplyPoseTo(instance, 1.0, 0.0);
  // Mesh 0 belongs to the reference model. The selector, which hides by default, reached it by way
  // of the instance.
  ASSERT_FALSE(instance->IsEnabledToRenderMesh(0));
  delete model;
  // The model member belongs to the fixture, so a new model takes the place of the deleted one.
  model = new S3DModelBuffer;
  instance->Clear();
  auto* own = new S3DModelBoneSpace;
  own->SetOwnerModel(instance);
  instance->AddBoneAs(u"j", own);
  instance->GetRootBone().AddSpace(own);
  // The instance now has one bone of its own and no groups. The joint entry must find that bone,
  // while the entries for "m" have nothing to bind to.
  pose->ApplyPoseTo(instance, 1.0, 0.0);
  EXPECT_NEAR(own->GetLocalMatrix().m[1][0], 1.0, 1e-12);
  S3DModelPose captured;
  instance->CapturePose(&captured);
  EXPECT_EQ(captured.GetJointPoseCount(), 1u);
  EXPECT_EQ(captured.GetMeshSelectorCount(), 0u);
  pose->ResetPoseTarget();
  delete instance;
}

}  // namespace
