// Poses on models: binding and applying a pose (bones, morph weights,
// visibility, materials), recording frames and clips into poses, and
// capturing a model's state into a pose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "pose_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_pose_application_test {

using namespace MirelGL;
using MSystem::SString;

// Takes degrees, so the expected values below can be read as plain angles. Turns about one axis
// add when multiplied: 30 and 60 degrees give 90, which the product test relies on.
S3DMatrix RotationZ(double degrees) {
  const double r = degrees * M_PI / 180.0;
  return S3DMatrix(std::cos(r), -std::sin(r), 0.0, std::sin(r), std::cos(r), 0.0, 0.0, 0.0, 1.0);
}

// Builds a matrix frame in homogeneous form. The 3x3 part and the translation are stored
// multiplied by w, and w itself goes into the last element, so a reader has to divide by that
// element to get the transform back. With t = {0, 2, 0} and w = 2 the stored translation is {0, 4,
// 0}. The default w of 1 stores the transform as it is.
S4DFloatMatrix Frame(const S3DMatrix& m, const S3DVector& t, float w = 1.0f) {
  S4DFloatMatrix f;
  // The narrowing to float happens here, which is why comparisons against matrix frames use a
  // tolerance of about 1e-6 while double values are held to 1e-12.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) f.m[r][c] = float(m.m[r][c] * w);
  f.m[0][3] = float(t.x * w);
  f.m[1][3] = float(t.y * w);
  f.m[2][3] = float(t.z * w);
  f.m[3][0] = f.m[3][1] = f.m[3][2] = 0.0f;
  f.m[3][3] = w;
  return f;
}

// Order matters to the callers: weights and sequence values refer to these names by their position
// in the list.
void AddNames(MSystem::SObjectArray<SString>& list, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names) list.Add(new SString(n));
}

// Puts a comma after each name, the last one included, so empty names stay visible in the result.
// The list "y" followed by an empty name reads "y,,", and a leading empty name gives a leading
// comma.
std::u16string Names(const MSystem::SObjectArray<SString>& list) {
  std::u16string s;
  for (uint32_t i = 0; i < list.GetLength(); ++i) s += std::u16string(list.GetAt(i)->GetString()) + u",";
  return s;
}

using PoseOnModelTest = PoseTest::PoseModelTest;
using PoseTest::QuaternionZ;

// ---- application ----

TEST_F(PoseOnModelTest, FramePositionsClampEveryTimeIntoTheFrames) {
  // The expected position is time / duration * (frames - 1), split into a whole frame and a
  // fraction. 0.55 s of 1000 ms over 11 frames gives 5.5, so frames 5 and 6 with fraction 0.5.
  // Past either end both indices meet on the border frame. NaN and a zero duration give the start
  // as well, but with 1 as the second frame and fraction 0.
  struct Row {
    uint32_t duration;
    double time;
    uint32_t frames;
    int32_t first, second;
    double fraction;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The huge and infinite times guard the conversion to an integer: in C++, converting a double
  // outside the range of the target type is undefined, so the clamp has to come before the cast.
  // With 0 frames both indices are still 0, so a caller must check for an empty array itself.
  const Row rows[] = {
      {1000, 0.55, 11, 5, 6, 0.5},  {1000, 2.0, 11, 10, 10, 0.0}, {1000, -0.1, 11, 0, 0, 0.0},
      {1000, nan, 11, 0, 1, 0.0},   {1000, 1e300, 11, 10, 10, 0.0}, {1000, inf, 11, 10, 10, 0.0},
      {1000, -inf, 11, 0, 0, 0.0},  {1000, -1e300, 11, 0, 0, 0.0}, {0, 0.5, 11, 0, 1, 0.0},
      {1000, 0.5, 0, 0, 0, 0.0},    {1000, 0.5, 1, 0, 0, 0.0},     {1000, 0.999, 2, 0, 1, 0.999},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.duration << " ms, " << r.time << " s, " << r.frames << " frames");
    pose->SetMetaInfo({0, r.duration, 0});
    const S3DModelPose::FramePosition fp = pose->GetFramePosition(r.time, r.frames);
    EXPECT_EQ(fp.first, r.first);
    EXPECT_EQ(fp.second, r.second);
    EXPECT_NEAR(fp.fraction, r.fraction, 1e-12);
  }
}

// Covers two thresholds of the rate. Below a tiny rate the pose is not even bound to the model.
// Selectors, which cannot be applied in part, wait until the rate is practically 1: 0.99998 moves
// the bone but leaves visibility and material alone, and 0.99999 applies them too.
TEST_F(PoseOnModelTest, RatesDecideWhatIsApplied) {
  S3DModelBoneSpace* bone = Bone(u"j");
  const int32_t mesh = Mesh(u"m");
  Ready();
  S3DMaterial* red = Material(u"red");
  Joint(u"j")->rotation = QuaternionZ(90.0);
  pose->SetMeshSelectorAs(u"m", new MeshSelector);  // hides
  auto* sel = pose->SetMaterialSelectorAs(u"m", new MaterialSelector);
  AddNames(sel->material_names, {u"red"});

  struct Row {
    double rate;
    bool bound, boneMoved, selectors;
  };
  const Row rows[] = {{0.000000005, false, false, false}, {0.99998, true, true, false}, {0.99999, true, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    // Puts back what the previous row may have changed, and drops the binding as well. Without
    // that, GetBoundModel could still report the model from an earlier row.
    bone->SetLocalMatrix(S3DMatrix());
    model->EnableToRenderMesh(0, -1, true);
    model->SetMaterialToRenderMesh(mesh, nullptr);
    pose->ResetPoseTarget();
    pose->ApplyPoseTo(model, r.rate, 0.0);
    EXPECT_EQ(pose->GetBoundModel() == model, r.bound);
    // A 90 degree turn brings this element from 1 to about 0, so any noticeable application shows
    // up as a difference from the identity.
    EXPECT_EQ(std::fabs(bone->GetLocalMatrix().m[0][0] - 1.0) > 1e-9, r.boneMoved);
    EXPECT_EQ(model->IsEnabledToRenderMesh(mesh), !r.selectors);
    EXPECT_EQ(model->GetMaterialToRenderMesh(mesh), r.selectors ? red : nullptr);
  }
}

// Shows which source wins for a joint: an array with a single frame is ignored in favour of the
// static value, and two or more matrix frames replace the other arrays entirely.
TEST_F(PoseOnModelTest, JointEvaluationUsesStaticsForSingleFramesAndMatrixFramesAlone) {
  JointPose one;
  one.rotation = QuaternionZ(40.0);
  // One frame is not a track. The static 40 degrees and the offset {1, 2, 3} must come out, not
  // the 10 degrees and {9, 9, 9} stored as frames.
  one.rotation_frames.Add(QuaternionZ(10.0));
  one.offset = {1, 2, 3};
  one.offset_frames.Add({9, 9, 9});
  S3DModelPose::JointState s;
  pose->EvaluateJointPose(s, one, 0.5);
  EXPECT_NEAR(s.decomposition.rotation.q3, QuaternionZ(40.0).q3, 1e-12);
  ModelTest::ExpectNear(s.offset, {1, 2, 3});

  // Two matrix frames (the second scaled by its element 15): frame 0 until
  // the time reaches the second, never a blend; other arrays unused.
  JointPose matrices;
  matrices.matrix_frames.Add(Frame(RotationZ(30.0), {1, 0, 0}));
  matrices.matrix_frames.Add(Frame(RotationZ(60.0), {0, 2, 0}, 2.0f));
  // Decoys: these two-frame tracks would be used on their own, so 5 degrees or {7, 7, 7} in the
  // result would mean that the matrix frames had not taken over.
  matrices.rotation_frames.Add(QuaternionZ(5.0));
  matrices.rotation_frames.Add(QuaternionZ(5.0));
  matrices.offset_frames.Add({7, 7, 7});
  matrices.offset_frames.Add({7, 7, 7});
  S3DMatrix m;
  // Two frames over one second put 0.75 between frame 0 and frame 1, and the lower one is taken
  // whole. A blend would give about 52 degrees instead of 30.
  pose->EvaluateJointPose(s, matrices, 0.75);
  s.decomposition.GetMatrix(m);
  ModelTest::ExpectNear(m, RotationZ(30.0), 1e-6);
  ModelTest::ExpectNear(s.offset, {1, 0, 0}, 1e-6);
  // Time 1.0 lands exactly on frame 1, whose values were stored doubled. Getting 60 degrees and
  // {0, 2, 0} back shows that the division by the last element takes place.
  pose->EvaluateJointPose(s, matrices, 1.0);
  s.decomposition.GetMatrix(m);
  ModelTest::ExpectNear(m, RotationZ(60.0), 1e-6);
  ModelTest::ExpectNear(s.offset, {0, 2, 0}, 1e-6);

  // Rotation frames are blended and normalised; physics frames blended.
  JointPose track;
  track.rotation_frames.Add(QuaternionZ(0.0));
  track.rotation_frames.Add(QuaternionZ(90.0));
  track.phys_blend_frames.Add(0.0f);
  track.phys_blend_frames.Add(1.0f);
  // The middle of 0 and 90 degrees has to be a unit quaternion for 45 degrees. Averaging the two
  // components by component leaves a length of about 0.924, so without the normalisation the joint
  // would pick up a scale.
  pose->EvaluateJointPose(s, track, 0.5);
  EXPECT_NEAR(s.decomposition.rotation.Norm(), 1.0, 1e-12);
  EXPECT_NEAR(s.decomposition.rotation.q3, QuaternionZ(45.0).q3, 1e-12);
  EXPECT_NEAR(s.physBlend, 0.5, 1e-7);
}

// The same joint values go to a plain bone and to a physics bone, so the difference in the results
// comes from the physics flag alone.
TEST_F(PoseOnModelTest, PhysicsBonesBlendWithTheirOwnWeight) {
  S3DModelBoneSpace* plain = Bone(u"plain");
  S3DModelBoneSpace* phys = Bone(u"phys");
  phys->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  for (S3DModelBoneSpace* b : {plain, phys}) b->SetPhysicsRate(0.5);
  for (const char16_t* name : {u"plain", u"phys"}) {
    JointPose* j = Joint(name);
    j->offset = {10, 0, 0};
    j->phys_blend = 0.2;
  }
  // The flag is cleared after the setup so that the check at the end can be met only by the
  // application of the pose.
  model->ClearBoneMatrixDirty();
  pose->ApplyPoseTo(model, 0.5, 0.0);
  // w = (1 - (1 - b)(1 - rate))(1 - p) = 0.75 * 0.8 for the physics bone.
  EXPECT_NEAR(plain->GetLocalPosition().x, 5.0, 1e-12);
  // In the formula above, b is the physics rate the bone had before, 0.5, and p is the phys_blend
  // of the joint, 0.2. That gives (1 - 0.5 * 0.5) * 0.8 = 0.6, so 10 becomes 6. The weight must be
  // worked out before the bone's rate is overwritten with 0.35; using the new rate would give 5.4.
  // The plain bone uses the bare rate of 0.5.
  EXPECT_NEAR(phys->GetLocalPosition().x, 6.0, 1e-12);
  EXPECT_NEAR(phys->GetPhysicsRate(), 0.2 * 0.5 + 0.5 * 0.5, 1e-12);
  EXPECT_TRUE(model->IsBoneMatrixDirty());
}

// Product mode treats the two parts of a joint differently. The offset is added to the present
// position in both bones, but the rotation is multiplied onto the present matrix only where the
// mode bit is set; without it the matrix is replaced.
TEST_F(PoseOnModelTest, ProductModeMultipliesOnlyWithTheTransformModeBit) {
  S3DModelBoneSpace* multiplied = Bone(u"a", nullptr, RotationZ(30.0), {1, 0, 0});
  S3DModelBoneSpace* replaced = Bone(u"b", nullptr, RotationZ(30.0), {1, 0, 0});
  multiplied->SetTransformMode(S3DModelBoneSpace::transformModeBit0);
  for (const char16_t* name : {u"a", u"b"}) {
    JointPose* j = Joint(name);
    j->rotation = QuaternionZ(60.0);
    j->offset = {0, 2, 0};
  }
  pose->ProductPoseTo(model, 1.0, 0.0);
  ModelTest::ExpectNear(multiplied->GetLocalMatrix(), RotationZ(90.0), 1e-12);
  // The 30 degrees the bone started with are gone, yet its position below is the sum {1, 0, 0} +
  // {0, 2, 0}.
  ModelTest::ExpectNear(replaced->GetLocalMatrix(), RotationZ(60.0), 1e-12);
  ModelTest::ExpectNear(replaced->GetLocalPosition(), {1, 2, 0});
  // Half the rate: half the turn and half the offset on top.
  replaced->SetLocalMatrix(S3DMatrix());
  // Only the matrix was reset, so the position goes on from {1, 2, 0}: half of {0, 2, 0} on top
  // makes {1, 3, 0}. The matrix goes half way from the identity to 60 degrees.
  pose->ProductPoseTo(model, 0.5, 0.0);
  ModelTest::ExpectNear(replaced->GetLocalMatrix(), RotationZ(30.0), 1e-12);
  ModelTest::ExpectNear(replaced->GetLocalPosition(), {1, 3, 0});
}

// The key "@local" is first looked up as a bone name. Only when the model has no such bone does
// the joint drive the placement space.
TEST_F(PoseOnModelTest, LocalKeyFallsBackToThePlacementSpace) {
  auto* j = Joint(u"@local");
  j->rotation = QuaternionZ(90.0);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ModelTest::ExpectNear(model->GetPlacementSpace().GetLocalMatrix(), RotationZ(90.0), 1e-12);

  // Back to the identity, so that the zero tolerance check at the end proves the placement space
  // was left untouched once a bone took over the key.
  model->GetPlacementSpace().SetLocalMatrix(S3DMatrix());
  S3DModelBoneSpace* bone = Bone(u"@local");
  pose->ResetPoseTarget();
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ModelTest::ExpectNear(bone->GetLocalMatrix(), RotationZ(90.0), 1e-12);
  ModelTest::ExpectNear(model->GetPlacementSpace().GetLocalMatrix(), S3DMatrix(), 0.0);
}

// Each pair in "applied" is the index of a target in the mesh and its weight, listed in the order
// of the pose's names. The names are given as a subset or with unknown entries to show that the
// index comes from a lookup in the mesh and not from the position in the pose: "c" is index 2 even
// as the second name.
TEST_F(PoseOnModelTest, MorphEntriesSetWeightsOfTheNamedTargets) {
  const int32_t mesh = Mesh(u"face", {u"a", u"b", u"c"});
  Ready();
  struct Row {
    const char* what;
    const char16_t* target;
    std::vector<const char16_t*> names;
    // Weights are stored frame by frame, one value per name. Two names and four weights are two
    // frames, of which time 0 uses the first pair. A lone weight for two names does not fill a
    // frame, so the entry falls back to giving its target 1 and the other names 0.
    std::vector<float> weights;
    std::vector<std::pair<int32_t, float>> applied;
  };
  const Row rows[] = {
      {"no weights: the target 1, the others 0", u"b", {u"a", u"b", u"c"}, {}, {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}},
      {"a name the mesh lacks is not applied", u"b", {u"zz", u"b"}, {}, {{1, 1.0f}}},
      {"weights and no names apply nothing", u"a", {}, {0.5f, 0.5f}, {}},
      {"less than a row counts as no weights", u"c", {u"a", u"c"}, {0.3f}, {{0, 0.0f}, {2, 1.0f}}},
      {"weights of frame 0", u"", {u"a", u"c"}, {0.25f, 0.75f, 1.0f, 0.0f}, {{0, 0.25f}, {2, 0.75f}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh entry per row, so names and weights of the previous row cannot add up with the new
    // ones.
    pose->RemoveAllMorphTargets();
    auto* e = pose->SetMorphTargetAs(u"face", new MorphTarget);
    e->target.SetString(r.target);
    for (const char16_t* n : r.names) e->target_names.Add(new SString(n));
    for (float w : r.weights) e->weights.Add(w);
    pose->ApplyPoseTo(model, 1.0, 0.0);
    EXPECT_EQ(Applied(mesh), r.applied);
  }
}

// The pose asks for a = 1 and b = 0 at rate 0.5. Normal application mixes with the present
// weights: a = 0.5 * 1 + 0.5 * 0 = 0.5 and b = 0.5 * 0.8 = 0.4. Product mode keeps the present
// weight in full and adds half of the pose's, so b stays 0.8.
TEST_F(PoseOnModelTest, MorphWeightsBlendOrAddBelowTheFullRate) {
  const int32_t mesh = Mesh(u"face", {u"a", u"b"});
  Ready();
  auto* e = pose->SetMorphTargetAs(u"face", new MorphTarget);
  e->target.SetString(u"a");
  AddNames(e->target_names, {u"a", u"b"});
  struct Row {
    bool product;
    float current;
    std::vector<std::pair<int32_t, float>> applied;
  };
  const Row rows[] = {
      {false, 0.8f, {{0, 0.5f}, {1, 0.4f}}},
      {true, 0.8f, {{0, 0.5f}, {1, 0.8f}}},
      {false, 0.0f, {{0, 0.5f}}},  // a zero weight is dropped
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.product);
    const int32_t t[2] = {0, 1};
    // The product row starts a at 0.9 so that the sum of 1.4 runs into the upper limit.
    const float w[2] = {r.product ? 0.9f : 0.0f, r.current};
    model->SetMorphingApplication(mesh, t, w, 2);
    if (r.product) {
      pose->ProductPoseTo(model, 0.5, 0.0);
      // 0.5 * 1 + 0.9 is clamped to 1.
      EXPECT_EQ(Applied(mesh), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}, {1, 0.8f}}));
    } else {
      pose->ApplyPoseTo(model, 0.5, 0.0);
      EXPECT_EQ(Applied(mesh), r.applied);
    }
  }
}

// One entry for the group name has to reach both meshes. The target names of a member run parallel
// to the names of the group: position 0, "smile", becomes "smile_u" in the upper mesh, which is
// its target 1, and "smile_l" in the lower one, which is its target 0. Selectors follow the same
// expansion without any translation.
TEST_F(PoseOnModelTest, GroupsExpandToTheirMembersWithTranslatedTargetNames) {
  const int32_t upper = Mesh(u"upper", {u"x", u"smile_u"});
  const int32_t lower = Mesh(u"lower", {u"smile_l"});
  Ready();
  auto* group = new S3DModelBuffer::MeshDivision;
  group->AddName(u"smile");
  AddNames(group->AddMember(u"upper")->targetNames, {u"smile_u"});
  AddNames(group->AddMember(u"lower")->targetNames, {u"smile_l"});
  model->AddMeshDivisionAs(u"face", group);
  auto* e = pose->SetMorphTargetAs(u"face", new MorphTarget);
  e->target.SetString(u"smile");
  AddNames(e->target_names, {u"smile"});
  auto* show = pose->SetMeshSelectorAs(u"face", new MeshSelector);
  show->visible = false;
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(Applied(upper), (std::vector<std::pair<int32_t, float>>{{1, 1.0f}}));
  EXPECT_EQ(Applied(lower), (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
  EXPECT_FALSE(model->IsEnabledToRenderMesh(upper));
  EXPECT_FALSE(model->IsEnabledToRenderMesh(lower));
}

TEST_F(PoseOnModelTest, SelectorSequencesFollowTheTime) {
  const int32_t mesh = Mesh(u"m");
  const int32_t second = Mesh(u"m2");
  S3DMaterial* red = Material(u"red");
  S3DMaterial* blue = Material(u"blue");
  auto* show = pose->SetMeshSelectorAs(u"m", new MeshSelector);
  // Sequence values are switches, so they are stepped and not blended: 0.4 still belongs to frame
  // 0 and shows the mesh, while 1.0 reaches frame 1 and hides it.
  show->sequence.Add(1);
  show->sequence.Add(0);
  pose->ApplyPoseTo(model, 1.0, 0.4);
  EXPECT_TRUE(model->IsEnabledToRenderMesh(mesh));
  pose->ApplyPoseTo(model, 1.0, 1.0);
  EXPECT_FALSE(model->IsEnabledToRenderMesh(mesh));

  auto* sel = pose->SetMaterialSelectorAs(u"m2", new MaterialSelector);
  // Sequence values index this list. "missing" is in the list but not in the library, so index 1
  // resolves to no material, just like the indices -1 and 3 outside the list. An empty sequence
  // selects the first name.
  AddNames(sel->material_names, {u"red", u"missing", u"blue"});
  struct Row {
    std::vector<int32_t> sequence;
    double time;
    S3DMaterial* expected;
  };
  const Row rows[] = {
      {{}, 0.0, red},        {{0, 2}, 1.0, blue},     {{2, 0}, 0.2, blue},
      {{1}, 0.0, nullptr},   {{-1}, 0.0, nullptr},    {{3}, 0.0, nullptr},
      {{-2147483647 - 1}, 0.0, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.sequence.size() << " values at " << r.time);
    sel->sequence.Clear();
    for (int32_t v : r.sequence) sel->sequence.Add(v);
    // Cleared before each application, because a row that expects no material would otherwise see
    // the one set by the row before.
    model->SetMaterialToRenderMesh(second, nullptr);
    pose->ApplyPoseTo(model, 1.0, r.time);
    EXPECT_EQ(model->GetMaterialToRenderMesh(second), r.expected);
  }
}

TEST_F(PoseOnModelTest, AMeshRangeReachingPastTheMeshesStopsAtTheLastMesh) {
  const int32_t mesh = Mesh(u"m");
  // The count is the largest 32-bit value, so it cannot be trusted as a loop bound or added to a
  // start index without a limit. The one mesh that exists must still be handled, by both kinds of
  // selector.
  model->GetMeshGroupAs(u"m")->countMesh = 0xFFFFFFFFu;
  S3DMaterial* red = Material(u"red");
  pose->SetMeshSelectorAs(u"m", new MeshSelector);
  AddNames(pose->SetMaterialSelectorAs(u"m", new MaterialSelector)->material_names, {u"red"});
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_FALSE(model->IsEnabledToRenderMesh(mesh));
  EXPECT_EQ(model->GetMaterialToRenderMesh(mesh), red);
}

// Names are looked up when the pose is bound, and the results are kept for later applications. The
// material "late" shows whether a lookup took place: it is missing at first, and adding it to the
// library does not count as a change that calls for a new binding.
TEST_F(PoseOnModelTest, AnUnchangedPoseAndModelAreNotBoundAgain) {
  const int32_t mesh = Mesh(u"m");
  AddNames(pose->SetMaterialSelectorAs(u"m", new MaterialSelector)->material_names, {u"late"});
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ASSERT_EQ(model->GetMaterialToRenderMesh(mesh), nullptr);
  // The library gains the material: only a new binding would find it.
  S3DMaterial* late = Material(u"late");
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(model->GetMaterialToRenderMesh(mesh), nullptr);
  // A change of the pose binds again.
  pose->SetMeshSelectorAs(u"other", new MeshSelector);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(model->GetMaterialToRenderMesh(mesh), late);
}

// The binding keeps material pointers, and the library may drop a material without the pose being
// bound again. Each pointer therefore has to be checked against the library before it is handed to
// a mesh.
TEST_F(PoseOnModelTest, AMaterialTheLibraryDroppedAfterBindingIsNotSet) {
  const int32_t mesh = Mesh(u"m");
  S3DMaterial* red = Material(u"red");
  AddNames(pose->SetMaterialSelectorAs(u"m", new MaterialSelector)->material_names, {u"red"});
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ASSERT_EQ(model->GetMaterialToRenderMesh(mesh), red);
  // Takes the material off the mesh first, so that a material found there afterwards could only
  // have come from the pose.
  model->SetMaterialToRenderMesh(mesh, nullptr);
  // An owned material would be deleted here; the pose must not hand it on.
  model->GetMaterialLibrary().RemoveMaterialAs(u"red");
  pose->ApplyPoseTo(model, 1.0, 0.0);
  EXPECT_EQ(model->GetMaterialToRenderMesh(mesh), nullptr);
}

TEST_F(PoseOnModelTest, APoseBoundToADeletedModelBindsToANewOneAtTheSameAddress) {
  // Placement in one static buffer forces both models to the same address, which the heap would
  // give only by chance. The alignment has to be stated because a plain byte array does not
  // guarantee it for the model.
  alignas(S3DModelBuffer) static unsigned char storage[sizeof(S3DModelBuffer)];
  auto make = [&](const char16_t* boneName) {
    S3DModelBuffer* m = ::new (static_cast<void*>(storage)) S3DModelBuffer;
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(m);
    m->AddBoneAs(boneName, bone);
    m->GetRootBone().AddSpace(bone);
    return m;
  };
  Joint(u"j")->rotation = QuaternionZ(90.0);
  S3DModelBuffer* first = make(u"j");
  pose->ApplyPoseTo(first, 1.0, 0.0);
  ASSERT_EQ(pose->GetBoundModel(), first);
  // The destructor is called directly because the storage did not come from the heap. From here on
  // the pose must report no bound model, so comparing the stored address alone is not enough to
  // recognise its model.
  first->~S3DModelBuffer();
  EXPECT_EQ(pose->GetBoundModel(), nullptr);

  S3DModelBuffer* second = make(u"j");
  ASSERT_EQ(second, first);
  pose->ApplyPoseTo(second, 1.0, 0.0);
  EXPECT_EQ(pose->GetBoundModel(), second);
  ModelTest::ExpectNear(second->GetBoneAs(u"j")->GetLocalMatrix(), RotationZ(90.0), 1e-12);
  second->~S3DModelBuffer();
}

// After Clear and the rebuild the address of the model is unchanged, but the mesh "m" has moved
// from index 0 to index 1. Bindings kept from before would hide mesh 0, now "other", and would
// write to the bone that was there before the clear.
TEST_F(PoseOnModelTest, AModelWhoseTablesChangedIsBoundAgain) {
  Joint(u"j")->rotation = QuaternionZ(90.0);
  Bone(u"j");
  const int32_t mesh = Mesh(u"m");
  pose->SetMeshSelectorAs(u"m", new MeshSelector);
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ASSERT_FALSE(model->IsEnabledToRenderMesh(mesh));
  // Cleared and built again at the same address: new bones and ranges.
  model->Clear();
  S3DModelBoneSpace* fresh = Bone(u"j");
  Mesh(u"other");
  const int32_t again = Mesh(u"m");
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ModelTest::ExpectNear(fresh->GetLocalMatrix(), RotationZ(90.0), 1e-12);
  EXPECT_TRUE(model->IsEnabledToRenderMesh(0));
  EXPECT_FALSE(model->IsEnabledToRenderMesh(again));
}

// Mesh groups and materials are found through the reference model, while bones, visibility and the
// materials set on meshes belong to the instance. The shared model is therefore checked to be
// unchanged after the application.
TEST_F(PoseOnModelTest, AnInstanceTakesTablesAndMaterialsFromItsReferenceAndKeepsItsOwnBones) {
  S3DModelBoneSpace* shared = Bone(u"j");
  const int32_t mesh = Mesh(u"m");
  S3DMaterial* red = Material(u"red");
  // A local, so it is destroyed before the model of the fixture to which it refers.
  S3DModelBuffer instance;
  ASSERT_EQ(instance.AttachReferenceModel(model), 0);
  auto* own = new S3DModelBoneSpace;
  own->SetOwnerModel(&instance);
  instance.AddBoneAs(u"j", own);
  instance.GetRootBone().AddSpace(own);
  Joint(u"j")->rotation = QuaternionZ(90.0);
  AddNames(pose->SetMaterialSelectorAs(u"m", new MaterialSelector)->material_names, {u"red"});
  pose->SetMeshSelectorAs(u"m", new MeshSelector);
  pose->ApplyPoseTo(&instance, 1.0, 0.0);
  ModelTest::ExpectNear(own->GetLocalMatrix(), RotationZ(90.0), 1e-12);
  ModelTest::ExpectNear(shared->GetLocalMatrix(), S3DMatrix(), 0.0);
  EXPECT_EQ(instance.GetMaterialToRenderMesh(mesh), red);
  EXPECT_FALSE(instance.IsEnabledToRenderMesh(mesh));
  EXPECT_TRUE(model->IsEnabledToRenderMesh(mesh));
  // The pose belongs to the fixture and outlives the instance, so the binding to the instance is
  // dropped while the instance still exists.
  pose->ResetPoseTarget();
}

// The models are separate, but the binding is state of the one pose, and each thread needs it for
// its own model. Unless binding and applying form one locked step, a thread could write through
// the bone lookups another thread has just made.
TEST_F(PoseOnModelTest, ApplicationsOfOnePoseFromSeveralThreadsAreSerialised) {
  Bone(u"j");
  auto* j = Joint(u"j");
  j->rotation_frames.Add(QuaternionZ(0.0));
  j->rotation_frames.Add(QuaternionZ(90.0));
  std::vector<S3DModelBuffer*> models;
  for (int i = 0; i < 3; ++i) {
    auto* m = new S3DModelBuffer;
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(m);
    m->AddBoneAs(u"j", bone);
    m->GetRootBone().AddSpace(bone);
    models.push_back(m);
  }
  std::vector<std::thread> threads;
  for (S3DModelBuffer* m : models)
    threads.emplace_back([this, m] {
      for (int k = 0; k < 200; ++k) pose->ApplyPoseTo(m, 1.0, 1.0);
    });
  // The models are read and deleted only after every thread has been joined, so the checks need no
  // lock.
  for (auto& t : threads) t.join();
  for (S3DModelBuffer* m : models) {
    ModelTest::ExpectNear(m->GetBoneAs(u"j")->GetLocalMatrix(), RotationZ(90.0), 1e-12);
    delete m;
  }
}

// ---- recording and clips ----

TEST_F(PoseOnModelTest, FrameCountsRoundUpInSixtyFourBits) {
  struct Row {
    uint32_t duration, ratio, frames;
  };
  const Row rows[] = {{1000, 30 * 65536, 30}, {1, 65536, 0}, {0, 65536, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const Row& r : rows) {
    pose->SetMetaInfo({0, r.duration, r.ratio});
    EXPECT_EQ(pose->GetFrameCount(), r.frames) << r.duration << " " << r.ratio;
  }
}

// Neutral entries give a pose the same keys as another one without its animation. The joint takes
// the static rotation, but its phys_blend becomes 1 instead of 0.3, and the frames are not copied.
// A disabled joint gets no entry, and the mesh selector is visible whatever the other pose has.
TEST_F(PoseOnModelTest, NeutralEntriesAreAddedOnceWithoutDuplicateNames) {
  S3DModelPose other;
  auto* j = other.SetJointPoseAs(u"j", new JointPose);
  j->rotation = QuaternionZ(20.0);
  j->phys_blend = 0.3;
  j->rotation_frames.Add(QuaternionZ(1.0));
  other.SetJointPoseAs(u"off", new JointPose)->disabled = true;
  auto* m = other.SetMorphTargetAs(u"face", new MorphTarget);
  m->target.SetString(u"smile");
  AddNames(m->target_names, {u"smile", u"blink"});
  other.SetMeshSelectorAs(u"hat", new MeshSelector);
  other.SetMaterialSelectorAs(u"coat", new MaterialSelector);
  // The second pass finds the entries already there. Counts and name lists must stay as they were,
  // or repeated calls would make the pose grow.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(pose->AddNeutralEntriesFor(other), 0);
    ASSERT_EQ(pose->GetJointPoseCount(), 1u);
    const JointPose* n = pose->GetJointPoseAs(u"j");
    EXPECT_NEAR(n->rotation.q3, QuaternionZ(20.0).q3, 1e-15);
    EXPECT_EQ(n->phys_blend, 1.0);
    EXPECT_EQ(n->rotation_frames.GetLength(), 0u);
    ASSERT_EQ(pose->GetMorphTargetCount(), 1u);
    // "smile" is both the target and a listed name of the other pose, but it appears once. The
    // leading comma stands for an empty name in front.
    EXPECT_EQ(Names(pose->GetMorphTargetAs(u"face")->target_names), u",smile,blink,");
    ASSERT_EQ(pose->GetMeshSelectorCount(), 1u);
    EXPECT_TRUE(pose->GetMeshSelectorAs(u"hat")->visible);
    EXPECT_EQ(pose->GetMaterialSelectorCount(), 1u);
  }
}

// What is recorded depends on the kind of thing: the physics bone "hair" gets no joint, the mesh
// with morph targets gets a morph entry, and the mesh without them gets a selector.
TEST_F(PoseOnModelTest, RestEntriesComeFromTheModelsCurrentState) {
  Bone(u"arm", nullptr, RotationZ(30.0), {1, 2, 3})->SetBoneHandle({0, 1, 0});
  Bone(u"hair")->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  Mesh(u"face", {u"a", u"b"});
  Mesh(u"hat");
  pose->AddRestEntriesFromModel(model, S3DModelPose::restJoints | S3DModelPose::restMorphs |
                                           S3DModelPose::restMeshSelectors);
  ASSERT_EQ(pose->GetJointPoseCount(), 1u);
  const JointPose* arm = pose->GetJointPoseAs(u"arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_NEAR(arm->rotation.q3, QuaternionZ(30.0).q3, 1e-12);
  ModelTest::ExpectNear(arm->offset, {1, 2, 3});
  ModelTest::ExpectNear(arm->bone_handle, {0, 1, 0});
  ASSERT_EQ(pose->GetMorphTargetCount(), 1u);
  EXPECT_EQ(Names(pose->GetMorphTargetAs(u"face")->target_names), u",a,b,");
  ASSERT_EQ(pose->GetMeshSelectorCount(), 1u);
  EXPECT_TRUE(pose->GetMeshSelectorAs(u"hat")->visible);
}

TEST_F(PoseOnModelTest, FrameArraysGetTheirLengthsAndRefuseHugeOnes) {
  JointPose* j = Joint(u"j");
  auto* m = pose->SetMorphTargetAs(u"face", new MorphTarget);
  AddNames(m->target_names, {u"a", u"b"});
  auto* s = pose->SetMeshSelectorAs(u"hat", new MeshSelector);
  auto* c = pose->SetMaterialSelectorAs(u"coat", new MaterialSelector);
  // Lengths follow from the frame count: 3 frames of two names need 6 weights. Joints get matrix
  // and physics frames, while the separate rotation array stays empty. The return value is the
  // pose itself.
  EXPECT_EQ(pose->SetFrameCount(3), pose);
  EXPECT_EQ(j->matrix_frames.GetLength(), 3u);
  EXPECT_EQ(j->phys_blend_frames.GetLength(), 3u);
  EXPECT_EQ(j->rotation_frames.GetLength(), 0u);
  EXPECT_EQ(m->weights.GetLength(), 6u);
  EXPECT_EQ(s->sequence.GetLength(), 3u);
  EXPECT_EQ(c->sequence.GetLength(), 3u);
  // Two names times this count would wrap to 0xFFFFFFFE in 32 bits. The request is refused as a
  // whole, so the arrays keep the lengths of the earlier call.
  pose->SetFrameCount(0xFFFFFFFFu);
  EXPECT_EQ(j->matrix_frames.GetLength(), 3u);
  EXPECT_EQ(m->weights.GetLength(), 6u);
  pose->PrepareSingleFrame();
  EXPECT_EQ(m->weights.GetLength(), 2u);
  EXPECT_EQ(c->sequence.GetLength(), 1u);
}

// Recording writes into arrays that were sized beforehand. The entry and its frames have to exist
// first, which is what the setup does for the joint and the selector.
TEST_F(PoseOnModelTest, RecordingStoresTheSourceIntoTheFrameOfTheTime) {
  S3DModelPose source;
  source.SetMetaInfo({0, 1000, 30 * 65536});
  auto* s = source.SetJointPoseAs(u"j", new JointPose);
  s->rotation = QuaternionZ(60.0);
  s->scale = {2, 2, 2};
  s->offset = {1, 2, 3};
  s->phys_blend = 0.25;
  auto* ss = source.SetMeshSelectorAs(u"hat", new MeshSelector);
  ss->visible = false;
  JointPose* e = Joint(u"j");
  auto* es = pose->SetMeshSelectorAs(u"hat", new MeshSelector);
  es->visible = true;
  pose->SetFrameCount(30);
  es->sequence.SetLength(30);
  // Filled with 1 because the source is hidden: a recorded frame turns to 0 and an untouched one
  // keeps its 1.
  for (uint32_t i = 0; i < 30; ++i) es->sequence[i] = 1;

  // Rate 1 at frame 15: the source's state in the matrix frame, statics stay.
  EXPECT_EQ(pose->RecordFrameFrom(source, 0.5, 0.0, 1.0), 0);
  // The index is computed the same way as in playback: 0.5 * 29 = 14.5, so the frame at index 14
  // receives the state.
  const uint32_t d = uint32_t(pose->GetFramePosition(0.5, 30).first);
  S3DMatrixDecomposition dec;
  S3DVector offset;
  {
    const S4DFloatMatrix& f = e->matrix_frames[d];
    S3DMatrix m;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m.m[r][k] = f.m[r][k];
    // The 3x3 part can be used without a division because a recorded frame carries 1 in its last
    // element, as checked below.
    dec.SetMatrix(m);
    offset = {f.m[0][3], f.m[1][3], f.m[2][3]};
    EXPECT_EQ(f.m[3][3], 1.0f);
  }
  EXPECT_NEAR(dec.rotation.q3, QuaternionZ(60.0).q3, 1e-6);
  ModelTest::ExpectNear(dec.scale, {2, 2, 2}, 1e-6);
  ModelTest::ExpectNear(offset, {1, 2, 3}, 1e-6);
  EXPECT_FLOAT_EQ(e->phys_blend_frames[d], 0.25f);
  // The statics are the still pose and belong to time 0, so recording in the middle of the clip
  // must leave them as they were.
  EXPECT_EQ(e->rotation.q3, 0.0);
  EXPECT_EQ(es->sequence[d], 0);
  EXPECT_TRUE(es->visible);

  // Time 0 also sets the statics.
  pose->RecordFrameFrom(source, 0.0, 0.0, 1.0);
  EXPECT_NEAR(e->rotation.q3, QuaternionZ(60.0).q3, 1e-12);
  ModelTest::ExpectNear(e->offset, {1, 2, 3});
  EXPECT_FALSE(es->visible);

  // Half the rate: half way, and the selectors are left alone.
  const uint32_t d2 = uint32_t(pose->GetFramePosition(0.1, 30).first);
  // Checked before recording, so that the same value afterwards means that the frame was skipped:
  // at half the rate a switch has no middle value.
  ASSERT_EQ(es->sequence[d2], 1);
  e->offset = {0, 0, 0};
  e->rotation = {1, 0, 0, 0};
  // With the matrix and physics arrays empty, the offset track is what remains for recording to
  // fill. From an offset of zero, half the rate leads half way to {1, 2, 3}, which is {0.5, 1.0,
  // 1.5}.
  e->matrix_frames.SetLength(0);
  e->phys_blend_frames.SetLength(0);
  e->offset_frames.SetLength(30);
  pose->RecordFrameFrom(source, 0.1, 0.0, 0.5);
  ModelTest::ExpectNear(e->offset_frames[d2], {0.5, 1.0, 1.5});
  EXPECT_EQ(es->sequence[d2], 1);
}

TEST_F(PoseOnModelTest, RecordingMorphWeightsMapsNamesBetweenThePoses) {
  S3DModelPose source;
  auto* s = source.SetMorphTargetAs(u"face", new MorphTarget);
  AddNames(s->target_names, {u"blink", u"smile", u"absent"});
  s->weights.Add(0.2f);
  s->weights.Add(0.6f);
  s->weights.Add(1.0f);
  auto* e = pose->SetMorphTargetAs(u"face", new MorphTarget);
  // The two lists differ in order and content. "smile" and "blink" are matched by name across
  // positions, "absent" has no slot here and is dropped, and the empty name matches nothing, so
  // its 0.5 stays.
  AddNames(e->target_names, {u"", u"smile", u"blink"});
  // Gives the entry one weight per name. Without it there would be no slot to write to, neither
  // for the next line nor for the recording.
  pose->PrepareSingleFrame();
  e->weights[0] = 0.5f;
  pose->RecordFrameFrom(source, 0.0, 0.0, 1.0);
  EXPECT_EQ(e->weights[0], 0.5f);
  EXPECT_FLOAT_EQ(e->weights[1], 0.6f);
  EXPECT_FLOAT_EQ(e->weights[2], 0.2f);
}

TEST_F(PoseOnModelTest, ClipsCopyTheirFrameRange) {
  S3DModelPose source;
  source.SetMetaInfo({7, 1000, 10 * 65536});
  auto* j = source.SetJointPoseAs(u"j", new JointPose);
  j->scale = {5, 5, 5};
  // Frame i holds 10 * i degrees, so a wrong start or length shows in the angle. Frames 2 to 4,
  // both ends included, are 20, 30 and 40 degrees.
  for (int i = 0; i < 6; ++i) j->rotation_frames.Add(QuaternionZ(10.0 * i));
  j->offset_frames.Add({1, 1, 1});
  j->offset_frames.Add({2, 2, 2});  // two frames: nothing from frame 2
  j->offset = {9, 9, 9};
  auto* s = source.SetMeshSelectorAs(u"hat", new MeshSelector);
  for (uint8_t v : {1, 1, 0, 1, 1, 1}) s->sequence.Add(v);
  auto* c = source.SetMaterialSelectorAs(u"coat", new MaterialSelector);
  AddNames(c->material_names, {u"red", u"blue"});
  for (int32_t v : {0, 0, 1, 1, 0}) c->sequence.Add(v);
  auto* m = source.SetMorphTargetAs(u"face", new MorphTarget);
  AddNames(m->target_names, {u"a", u"b"});
  // Two names make two weights per frame, so the clip starts at weight 2 * 2 = 4 and takes six
  // values. Numbering the weights makes the first copied value tell its own index.
  for (int i = 0; i < 12; ++i) m->weights.Add(float(i));

  EXPECT_EQ(pose->ExtractClip(source, 2, 4), 0);
  const S3DModelPose::MetaInfo meta = pose->GetMetaInfo();
  EXPECT_EQ(meta.reserved, 7u);
  // Three frames at 10 frames per second last 300 ms. The duration comes from the extracted range
  // and not from the 1000 ms of the source.
  EXPECT_EQ(meta.duration, 300u);
  const JointPose* cj = pose->GetJointPoseAs(u"j");
  ASSERT_NE(cj, nullptr);
  ASSERT_EQ(cj->rotation_frames.GetLength(), 3u);
  // The static value becomes the first frame of the clip, so that the clip also looks right as a
  // still pose. The selector below does the same and takes the 0 of frame 2. The offset track ends
  // before the range, so the static {9, 9, 9} stays.
  EXPECT_NEAR(cj->rotation.q3, QuaternionZ(20.0).q3, 1e-15);
  EXPECT_EQ(cj->offset_frames.GetLength(), 0u);
  ModelTest::ExpectNear(cj->offset, {9, 9, 9});
  ModelTest::ExpectNear(cj->scale, {5, 5, 5});
  const MeshSelector* cs = pose->GetMeshSelectorAs(u"hat");
  ASSERT_EQ(cs->sequence.GetLength(), 3u);
  EXPECT_FALSE(cs->visible);
  const MaterialSelector* cc = pose->GetMaterialSelectorAs(u"coat");
  EXPECT_EQ(Names(cc->material_names), u"red,blue,");
  EXPECT_EQ(cc->sequence.GetLength(), 3u);
  const MorphTarget* cm = pose->GetMorphTargetAs(u"face");
  ASSERT_EQ(cm->weights.GetLength(), 6u);
  EXPECT_EQ(cm->weights[0], 4.0f);

  // No frame ratio gives no duration; a first frame below 0 counts as 0; a
  // clip of a pose into itself adds copies.
  S3DModelPose still;
  still.SetJointPoseAs(u"k", new JointPose)->rotation_frames.Add(QuaternionZ(5.0));
  S3DModelPose clip;
  // A duration of 55 is set beforehand to show that the extraction overwrites it with 0 and does
  // not merely leave the old value.
  clip.SetMetaInfo({0, 55, 0});
  EXPECT_EQ(clip.ExtractClip(still, -3, 0), 0);
  EXPECT_EQ(clip.GetMetaInfo().duration, 0u);
  EXPECT_EQ(clip.GetJointPoseAs(u"k")->rotation_frames.GetLength(), 1u);
  // Source and destination are the same pose, and one joint becomes two. The number of entries to
  // copy has to be settled before the copies are added, otherwise the loop would run into its own
  // additions.
  EXPECT_EQ(clip.ExtractClip(clip, 0, -1), 0);
  EXPECT_EQ(clip.GetJointPoseCount(), 2u);
}

// ---- capture ----

TEST_F(PoseOnModelTest, CaptureThenApplyReproducesTheBones) {
  // A rotation times a scale along the axes is a form that the separate rotation and scale of a
  // joint can hold, which is why the matrix can be restored to within 1e-9.
  S3DModelBoneSpace* a = Bone(u"a", nullptr, RotationZ(35.0) * S3DMatrix(2.0, 1.0, 0.5), {}, {1, 0, 0});
  S3DModelBoneSpace* b = Bone(u"b", a, RotationZ(-70.0));
  b->SetPhysicsRate(0.5);
  const int32_t mesh = Mesh(u"face", {u"x", u"y"});
  Mesh(u"hat");
  Ready();
  const int32_t t[2] = {1, 5};
  const float w[2] = {0.7f, 0.1f};
  model->GetPrimitiveRecord(mesh)->morphingTargets.SetLength(0);
  model->SetMorphingApplication(mesh, t, w, 1);
  // Targets and weights of the record run in parallel, so both get an extra element. Index 5 names
  // no target of this mesh; the capture gives it an empty name and keeps its weight, so that names
  // and weights stay the same length.
  model->GetPrimitiveRecord(mesh)->morphingTargets.Add(5);  // out of range
  model->GetPrimitiveRecord(mesh)->morphingWeights.Add(0.1f);
  // The end of the range is exclusive: this hides mesh 1, the hat, and leaves the face at index 0
  // visible.
  model->EnableToRenderMesh(1, 2, false);

  model->CapturePose(pose);
  ASSERT_EQ(pose->GetJointPoseCount(), 2u);
  EXPECT_EQ(pose->GetJointPoseAs(u"b")->phys_blend, 0.5);
  ModelTest::ExpectNear(pose->GetJointPoseAs(u"a")->offset, {1, 0, 0});
  const MorphTarget* face = pose->GetMorphTargetAs(u"face");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(Names(face->target_names), u"y,,");
  EXPECT_EQ(face->weights.GetLength(), 2u);
  EXPECT_FALSE(pose->GetMeshSelectorAs(u"hat")->visible);
  EXPECT_TRUE(pose->GetMeshSelectorAs(u"face")->visible);

  const S3DMatrix la = a->GetLocalMatrix(), lb = b->GetLocalMatrix();
  // Moves the bones away from the captured state, so that the comparison cannot succeed without
  // the pose being applied.
  a->SetLocalMatrix(S3DMatrix());
  b->SetLocalMatrix(RotationZ(3.0));
  pose->ApplyPoseTo(model, 1.0, 0.0);
  ModelTest::ExpectNear(a->GetLocalMatrix(), la, 1e-9);
  ModelTest::ExpectNear(b->GetLocalMatrix(), lb, 1e-9);

  // A model without bones and groups only drops the cached lookups.
  S3DModelBuffer empty;
  EXPECT_NE(pose->GetBoundModel(), nullptr);
  // The capture finds nothing to store, and the two joints already in the pose stay. The bound
  // model is forgotten all the same, so the next application looks its names up again.
  empty.CapturePose(pose);
  EXPECT_EQ(pose->GetBoundModel(), nullptr);
  EXPECT_EQ(pose->GetJointPoseCount(), 2u);
}

// The lengths of the frame arrays decide what gets written. They differ on purpose: the root has
// two frames, the child one, and "nobody" has frames but no bone in the model.
TEST_F(PoseOnModelTest, PoseFramesRecordTheModelWhereTheArraysReach) {
  S3DModelBoneSpace* root = Bone(u"root", nullptr, RotationZ(30.0), {}, {1, 0, 0});
  Bone(u"child", root, RotationZ(10.0), {}, {0, 1, 0});
  JointPose* rj = Joint(u"root");
  JointPose* cj = Joint(u"child");
  Joint(u"nobody")->matrix_frames.SetLength(2);
  rj->matrix_frames.SetLength(2);
  rj->offset_frames.SetLength(2);
  cj->matrix_frames.SetLength(1);

  // Beyond every array: nothing written.
  EXPECT_EQ(model->RecordPoseFrame(pose, 2, nullptr, nullptr), 0);
  // A recorded frame holds 1 in this element, so the 0 shows that frame 1 was not touched. Writing
  // nothing still counts as success and returns 0.
  EXPECT_EQ(rj->matrix_frames[1].m[3][3], 0.0f);

  // Null root transform: the root's own matrix and offset; frame 0 also
  // sets the still pose.
  EXPECT_EQ(model->RecordPoseFrame(pose, 0, nullptr, nullptr), 0);
  EXPECT_NEAR(rj->matrix_frames[0].m[0][1], RotationZ(30.0).m[0][1], 1e-6);
  EXPECT_EQ(rj->matrix_frames[0].m[0][3], 1.0f);
  ModelTest::ExpectNear(rj->offset_frames[0], {1, 0, 0});
  EXPECT_NEAR(rj->rotation.q3, QuaternionZ(30.0).q3, 1e-12);
  EXPECT_NEAR(cj->matrix_frames[0].m[0][1], RotationZ(10.0).m[0][1], 1e-6);

  // A root transform places only the bones under the root.
  const S3DMatrix r = RotationZ(90.0);
  const S3DVector t{0, 0, 5};
  // The child had room for frame 0 only; without the longer array, frame 1 would be skipped for
  // it.
  cj->matrix_frames.SetLength(2);
  EXPECT_EQ(model->RecordPoseFrame(pose, 1, &r, &t), 0);
  // The root transform is applied to the offset as r * {1, 0, 0} + t: the turn gives {0, 1, 0},
  // and adding t gives {0, 1, 5}. The matrix becomes 90 + 30 = 120 degrees. The child is stored
  // relative to its parent and keeps its 10 degrees.
  ModelTest::ExpectNear(rj->offset_frames[1], {0, 1, 5}, 1e-12);
  EXPECT_NEAR(rj->matrix_frames[1].m[0][1], RotationZ(120.0).m[0][1], 1e-6);
  EXPECT_NEAR(cj->matrix_frames[1].m[0][1], RotationZ(10.0).m[0][1], 1e-6);
  EXPECT_EQ(cj->matrix_frames[1].m[1][3], 1.0f);
  ModelTest::ExpectNear(rj->offset, {1, 0, 0});
}

TEST_F(PoseOnModelTest, PoseFramesRecordMorphsVisibilityAndMaterials) {
  const int32_t face = Mesh(u"face", {u"a", u"b"});
  const int32_t coat = Mesh(u"coat");
  Ready();
  S3DMaterial* red = Material(u"red");
  const int32_t t[2] = {1, 0};
  const float w[2] = {0.75f, 0.25f};
  model->SetMorphingApplication(face, t, w, 2);
  model->SetMaterialToRenderMesh(coat, red);
  model->EnableToRenderMesh(face, face + 1, false);

  auto* m = pose->SetMorphTargetAs(u"face", new MorphTarget);
  // The pose decides which targets are recorded. In frame 1, whose weights start at 1 * 2 = 2, "b"
  // gets its 0.75, and "other", which the mesh does not have, gets 0.
  AddNames(m->target_names, {u"b", u"other"});  // "a" has no slot
  m->weights.SetLength(4);
  auto* v = pose->SetMeshSelectorAs(u"face", new MeshSelector);
  v->sequence.SetLength(2);
  // Starts as visible so that the 0 of the hidden mesh is a change.
  v->sequence[1] = 1;
  auto* c = pose->SetMaterialSelectorAs(u"coat", new MaterialSelector);
  c->sequence.SetLength(2);
  EXPECT_EQ(model->RecordPoseFrame(pose, 1, nullptr, nullptr), 0);
  EXPECT_EQ(m->weights[2], 0.75f);
  EXPECT_EQ(m->weights[3], 0.0f);
  EXPECT_EQ(v->sequence[1], 0);
  EXPECT_EQ(Names(c->material_names), u"red,");
  EXPECT_EQ(c->sequence[1], 0);
  // Recording adds a material it does not know yet to the names and to the pointer list, at the
  // same index, and stores that index in the sequence. The two lists have to stay in step.
  ASSERT_EQ(c->materials.GetLength(), 1u);
  EXPECT_EQ(c->materials[0], red);
  // Known already: the same index, no second name.
  EXPECT_EQ(model->RecordPoseFrame(pose, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Names(c->material_names), u"red,");
}

// A joint goes when its bone is missing, or when the bone is a physics bone and phys_blend is 1,
// which leaves the pose no share. "hair" at 0.5 still mixes in the pose and stays; "arm" stays
// despite its 1.0 because it is no physics bone.
TEST_F(PoseOnModelTest, PruningDropsJointsThatPhysicsOrNothingDrives) {
  S3DModelBoneSpace* hair = Bone(u"hair");
  S3DModelBoneSpace* cape = Bone(u"cape");
  Bone(u"arm");
  hair->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  cape->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  Joint(u"hair")->phys_blend = 0.5;
  Joint(u"cape")->phys_blend = 1.0;
  Joint(u"arm")->phys_blend = 1.0;
  Joint(u"gone");
  Joint(u"gone2");
  model->PrunePhysicsJoints(pose);
  std::u16string kept;
  for (uint32_t i = 0; i < pose->GetJointPoseCount(); ++i) kept += std::u16string(pose->GetJointPoseNameAt(i)) + u",";
  // The result comes in name order, not in the order of creation. In that order "cape", "gone" and
  // "gone2" are neighbours, so a loop that steps on after a removal would skip one of them.
  EXPECT_EQ(kept, u"arm,hair,");
}

TEST_F(PoseOnModelTest, BonePosesCopyOnlyUnderCommonNames) {
  S3DModelBoneSpace* mine = Bone(u"a");
  S3DModelBuffer other;
  auto* theirs = new S3DModelBoneSpace;
  theirs->SetOwnerModel(&other);
  theirs->SetLocalMatrix(RotationZ(45.0));
  theirs->SetBoneOffset({3, 0, 0});
  other.AddBoneAs(u"b", theirs);
  other.GetRootBone().AddSpace(theirs);
  // Cleared first, because the copy marks the matrices dirty even though the two models have no
  // bone name in common yet.
  model->ClearBoneMatrixDirty();
  model->CopyBonePoseFrom(&other);
  EXPECT_TRUE(model->IsBoneMatrixDirty());
  ModelTest::ExpectNear(mine->GetLocalMatrix(), S3DMatrix(), 0.0);
  other.AddBoneAs(u"a", new S3DModelBoneSpace);
  other.GetBoneAs(u"a")->SetLocalMatrix(RotationZ(45.0));
  other.GetBoneAs(u"a")->SetBoneOffset({3, 0, 0});
  other.GetRootBone().AddSpace(other.GetBoneAs(u"a"));
  model->CopyBonePoseFrom(&other);
  // A copy takes over the values without any calculation, so they must match exactly.
  ModelTest::ExpectNear(mine->GetLocalMatrix(), RotationZ(45.0), 0.0);
  ModelTest::ExpectNear(mine->GetBoneOffset(), {3, 0, 0});
  // A null source has to be accepted; the call is made just to show that it returns.
  model->CopyBonePoseFrom(nullptr);
}

}  // namespace
