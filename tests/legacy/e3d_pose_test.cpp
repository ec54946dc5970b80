// Poses and pose animations: quaternions from matrices, a two-key animation
// against hand-computed quaternions and positions, keys of duration 0,
// missing poses and flagged entries, and both streams round trip, cut and
// written short. Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "e3d_model_test_support.h"
#include "legacy/e3d/e3d_bone_model.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "tests/support/cpu_clock.h"

namespace e3d_pose_test {

using e3d_test::FullFile;
using e3d_test::W;
using Model = E3DBonePolygonModel;
using Bone = Model::E3DBoneJoint;
using Bytes8 = std::vector<uint8_t>;

// Drives poses from hand-built keys through compilation to joint transforms, and through memory
// streams and back. Animation tests build a small two-joint model whose named poses are looked up
// by animation keys. CompileBoneAnimations turns those keys into a curve track per bone, and
// ApplyAt then writes the pose of one moment into the joints, so compiling has to come first. A
// compiled track begins at the pose its joint holds at that moment, which makes earlier ApplyAt
// calls part of the input. Models and files are locals of the test bodies, so they are destroyed
// before the fixture's TearDown.
class E3DPoseTest : public HeapBalancedTest {};

// Builds a turn about z as a quaternion in w, x, y, z order, which is why the half angle is used:
// 90 degrees gives w = z = 0.7071. The last byte of each reserved array gets a nonzero mark, so a
// stream that drops or shifts those bytes is noticed.
Model::POSE_ENTRY Entry(float angleDegrees, float px, uint8_t flags = 0) {
  Model::POSE_ENTRY e{};
  e.flags = flags;
  const double half = angleDegrees * 0.5 * 3.14159265358979323846 / 180.0;
  e.rotation[0] = float(std::cos(half));
  e.rotation[3] = float(std::sin(half));
  e.position[0] = px;
  e.reserved[3] = 0x5A;
  e.reserved2[35] = 0xA5;
  return e;
}

// The angle about z of a joint's local rotation (it is a z turn here).
double AngleOf(const Bone* joint) {
  // With m[1][0] as the sine and m[0][0] as the cosine, the result lies in -180 to 180. A half
  // turn may come out with either sign from rounding, so callers compare the absolute value.
  return std::atan2(joint->localRotation.m[1][0], joint->localRotation.m[0][0]) * 180.0 / 3.14159265358979323846;
}

// The leg hangs under the arm and is not in model.joints, so finding it by name means descending
// the tree. Rig deletes nothing itself: what it makes with new is handed to the model's containers
// or to the parent joint.
struct Rig {
  Model model;
  Bone* bone;
  Bone* other;
  Rig() {
    bone = new Bone();
    bone->name = W(u"arm");
    model.joints.Add(bone);
    other = new Bone();
    other->name = W(u"leg");
    other->parent = bone;
    bone->children.Add(other);
  }
  void AddPose(const char16_t* name, std::vector<std::pair<const char16_t*, Model::POSE_ENTRY>> entries) {
    auto* pose = new Model::E3DPose();
    for (auto& [bone, entry] : entries) pose->Insert(W(bone), entry);
    model.poses.SetAt(W(name), pose);
  }
  // Every animation made here is stored under the name "walk", so a rig is meant to hold one. The
  // returned pointer stays in the model's map and the caller must not delete it.
  Model::E3DPoseAnimation* AddAnimation(std::vector<std::tuple<const char16_t*, double, uint32_t>> keys) {
    auto* animation = new Model::E3DPoseAnimation();
    animation->name = W(u"walk");
    for (auto& [pose, smoothness, duration] : keys) {
      auto* e = new Model::E3DPoseAnimationEntry();
      // The entry is itself a string holding the name of its pose. The cast picks the string's own
      // assignment, so only the name is set and the other fields are left for the lines below.
      static_cast<EWideString&>(*e) = W(pose);
      e->smoothness = smoothness;
      e->duration = duration;
      animation->entries.Add(e);
    }
    model.poseAnimations.SetAt(animation->name, animation);
    return animation;
  }
};

// The half turns have w = 0, so x, y and z cannot be found by dividing by w; one case per axis
// makes each of them the large component in turn. Since q and -q are the same rotation, the
// expected values also fix which sign is returned.
TEST_F(E3DPoseTest, QuaternionsFromMatrices) {
  const struct {
    float m[3][3];
    float w, x, y, z;
  } cases[] = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1, 0, 0, 0},
      {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 0, 1, 0, 0},   // half turn about x
      {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, 0, 0, 0, 1},   // half turn about z
      {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 0, 0, 1, 0},   // half turn about y
      {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, float(std::sqrt(0.5)), 0, 0, float(std::sqrt(0.5))},
      {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, float(std::sqrt(0.5)), 0, 0, -float(std::sqrt(0.5))},
  };
  for (const auto& c : cases) {
    E3D_FLOAT_MATRIX m{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.m[i][j] = c.m[i][j];
    Model::E3DQuaternion q;
    q.FromMatrix(m);
    EXPECT_NEAR(q.w, c.w, 1e-6f);
    EXPECT_NEAR(q.x, c.x, 1e-6f);
    EXPECT_NEAR(q.y, c.y, 1e-6f);
    EXPECT_NEAR(q.z, c.z, 1e-6f);
    // Converting back catches a transposed matrix or a swapped sign that a check of the components
    // alone would share with the expected table.
    const E3D_FLOAT_MATRIX back = q.ToMatrix();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], c.m[i][j], 1e-6f) << i << j;
  }
}

// Smoothness 0: every segment is (K0, K0, K1, K1), so halfway is the
// normalised mean of its keys: 45 degrees between 0 and 90, 135 between 90
// and 180.
TEST_F(E3DPoseTest, TwoKeyAnimationAgainstHandComputedValues) {
  Rig rig;
  // The bone "nobody" exists in no joint, and the leg's entry in the next pose has flags 1.
  // Neither may produce a track, which leaves the arm's as the only one.
  rig.AddPose(u"bent", {{u"arm", Entry(90, 2)}, {u"nobody", Entry(10, 10)}});
  rig.AddPose(u"folded", {{u"arm", Entry(180, 4)}, {u"leg", Entry(30, 1, 1)}});
  // The middle key names a pose that was never added. Its 1000 must not count, so the total is 10
  // + 10 = 20 and "folded" follows "bent" directly.
  Model::E3DPoseAnimation* walk = rig.AddAnimation({{u"bent", 0.0, 10}, {u"missing", 0.0, 1000}, {u"folded", 0.0, 10}});
  ASSERT_EQ(walk->CompileBoneAnimations(&rig.model), 0);
  EXPECT_EQ(walk->totalTime, 20u) << "the missing pose adds nothing";
  ASSERT_EQ(walk->boneAnimations.GetCount(), 1u) << "the flagged entry and the unknown bone give no track";
  const Model::E3DBoneAnimation* track = walk->boneAnimations.GetAt(W(u"arm"));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->GetTotalDuration(), 20u);
  const struct {
    uint32_t time;
    // The first segment runs from the joint's own pose (0 degrees, x 0) to "bent", reached at 10;
    // the second runs on to "folded", reached at 20. At 15 the position is (2 + 4) / 2 = 3. Time
    // 1000 is past the end and holds the last key.
    double angle, x;
  } cases[] = {{0, 0, 0}, {5, 45, 1}, {10, 90, 2}, {15, 135, 3}, {20, 180, 4}, {1000, 180, 4}};
  for (const auto& c : cases) {
    ASSERT_EQ(walk->ApplyAt(c.time), 0);
    EXPECT_NEAR(std::fabs(AngleOf(rig.bone)), c.angle, 1e-4) << c.time;
    EXPECT_NEAR(rig.bone->localPosition.x, c.x, 1e-5) << c.time;
    EXPECT_EQ(rig.bone->localPosition.y, 0.0) << c.time;
  }
  // The rest of the matrix is a z turn, and the untracked bone is untouched.
  EXPECT_NEAR(rig.bone->localRotation.m[2][2], 1.0, 1e-6);
  EXPECT_EQ(rig.other->localRotation.m[0][0], 1.0);
  // Compiling again starts from the joint's pose of the moment (180).
  ASSERT_EQ(walk->CompileBoneAnimations(&rig.model), 0);
  // The loop above ended at time 1000, so the arm stood at 180 when it was compiled again, and
  // time 0 now gives 180 instead of 0.
  walk->ApplyAt(0);
  EXPECT_NEAR(std::fabs(AngleOf(rig.bone)), 180, 1e-4);
}

// Full weights and a rest pose equal to the joint's starting pose must give back the vertices bit
// for bit, hence memcmp and no tolerance. The times cover the start, the middle, the end at 7 and
// a moment past it.
TEST_F(E3DPoseTest, IdentityPoseLeavesTheBindPose) {
  Rig rig;
  ASSERT_EQ(rig.model.SetVertexCount(2), 0);
  rig.model.transformedVertices[0] = {1, 2, 3, 0};
  rig.model.transformedVertices[1] = {-4, 5, 6, 0};
  rig.model.CommitVertices(0, 2);
  rig.bone->SetVertexRange(0, 2);
  rig.bone->vertexWeights[0] = rig.bone->vertexWeights[1] = 1.0f;
  rig.bone->allVerticesFull = 1;
  rig.AddPose(u"rest", {{u"arm", Entry(0, 0)}});
  Model::E3DPoseAnimation* a = rig.AddAnimation({{u"rest", 0.5, 7}});
  a->CompileBoneAnimations(&rig.model);
  for (uint32_t t : {0u, 3u, 7u, 9u}) {
    a->ApplyAt(t);
    rig.model.ApplyBones();
    EXPECT_EQ(memcmp(rig.model.sourceVertices, rig.model.bindVertices.Data(), 2 * sizeof(E3D_FLOAT_VECTOR)), 0) << t;
  }
}

// A key of duration 0 is passed at once: time 0 on it used to divide 0 by
// 0 and gave NaN rotations.
TEST_F(E3DPoseTest, ZeroDurationKeyGivesTheNextPoseWithoutNaN) {
  ENumArray<uint32_t> d;
  d.Add(0);
  d.Add(10);
  // The parameter runs from 0 to 1 over equal shares per key, whatever their durations. With two
  // keys, the first of duration 0 is already passed at time 0, giving 1/2; at time 5 the second is
  // half done, giving (1 + 5/10) / 2 = 0.75.
  EXPECT_EQ(Model::E3DPoseAnimation::CurveParameter(d, 0), 0.5);
  EXPECT_EQ(Model::E3DPoseAnimation::CurveParameter(d, 5), 0.75);
  ENumArray<uint32_t> none;
  EXPECT_EQ(Model::E3DPoseAnimation::CurveParameter(none, 5), 0.0);
  Rig rig;
  rig.AddPose(u"bent", {{u"arm", Entry(90, 2)}});
  rig.AddPose(u"folded", {{u"arm", Entry(180, 4)}});
  Model::E3DPoseAnimation* a = rig.AddAnimation({{u"bent", 0.0, 0}, {u"folded", 0.0, 0}});
  a->CompileBoneAnimations(&rig.model);
  // With both durations 0 the total is 0 as well, so the last key already applies at time 0.
  for (uint32_t t : {0u, 1u}) {
    a->ApplyAt(t);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ASSERT_TRUE(std::isfinite(rig.bone->localRotation.m[i][j])) << t;
    EXPECT_NEAR(std::fabs(AngleOf(rig.bone)), 180, 1e-4) << t;
    EXPECT_NEAR(rig.bone->localPosition.x, 4, 1e-5) << t;
  }
}

TEST_F(E3DPoseTest, CurvesOfFewerThanFourPointsLeaveTheOutput) {
  Model::E3DVectorCurve curve;
  float out[3] = {7, 8, 9};
  curve.Evaluate(0.5, out);
  ASSERT_EQ(curve.SetCount(3), 0);
  // Both calls, with no points and with three, have to return without writing, so out still holds
  // its starting 7.
  curve.Evaluate(0.5, out);
  EXPECT_EQ(out[0], 7.0f);
  const float p0[3] = {0, 0, 0}, p1[3] = {3, 0, 0};
  // With a = 3 the second control point lands on P1: 0 + (3/3) * (3 - 0) = 3. The call also brings
  // the curve from three points to the four that Evaluate needs.
  curve.SetTwoPoints(p0, p1, 3.0, 0.0);
  EXPECT_EQ(curve.GetCount(), 4u);
  EXPECT_EQ(curve.GetPoint(1)[0], 3.0f) << "a: C1 = P0 + (a/3)(P1 - P0)";
  curve.Evaluate(1.0, out);
  EXPECT_EQ(out[0], 3.0f);
  // Asking for a point past the end grows the curve: index 9 makes the count 10. Reading a point
  // can therefore change the curve.
  ASSERT_NE(curve.GetPoint(9), nullptr);
  EXPECT_EQ(curve.GetCount(), 10u);
}

Bytes8 Contents(EMemoryFile& f) { return Bytes8(f.GetBuffer(), f.GetBuffer() + f.GetLength()); }

TEST_F(E3DPoseTest, PoseStreamRoundTripsAndKeepsEqualNamesLaterFirst) {
  Model::E3DPose pose;
  pose.Insert(W(u"b"), Entry(10, 1));
  pose.Insert(W(u"a"), Entry(20, 2));
  pose.Insert(W(u"b"), Entry(30, 3));
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(pose.WritePose(&file), 0);
  const Bytes8 bytes = Contents(file);
  Model::E3DPose back;
  file.Seek(0, ZSLFileObject::seekStart);
  ASSERT_EQ(back.ReadPose(&file), 0);
  ASSERT_EQ(back.GetCount(), 3u);
  // Entries are sorted by name and a new one goes before its equals, so the order here is a(2),
  // b(3), b(1). Reading inserts in that stored order and ends with a(2), b(1), b(3).
  EXPECT_EQ(pose.GetElementAt(1)->m_pObject->position[0], 3.0f) << "the b inserted later first";
  EXPECT_EQ(back.GetElementAt(1)->m_pObject->position[0], 1.0f) << "the b read later first";
  EXPECT_EQ(back.GetElementAt(2)->m_pObject->position[0], 3.0f);
  EXPECT_EQ(back.GetElementAt(2)->m_pObject->reserved[3], 0x5A) << "reserved bytes carried";
  EXPECT_EQ(back.GetElementAt(2)->m_pObject->reserved2[35], 0xA5);
  // A copy inserts in source order too, so equal names turn round each
  // time: two copies (like two reads) give the first order back.
  Model::E3DPose copy(pose);
  Model::E3DPose copyOfCopy;
  copyOfCopy = copy;
  EMemoryFile once, twice, readBack;
  once.Create(0);
  twice.Create(0);
  readBack.Create(0);
  ASSERT_EQ(copy.WritePose(&once), 0);
  ASSERT_EQ(copyOfCopy.WritePose(&twice), 0);
  ASSERT_EQ(back.WritePose(&readBack), 0);
  EXPECT_EQ(Contents(twice), bytes);
  EXPECT_EQ(Contents(readBack), Contents(once));
  EXPECT_NE(Contents(once), bytes);
  // Every proper prefix, the empty one included, must be refused. The same pose is read into each
  // time, so a failed read has to leave it usable for the next. The bytes are declared before the
  // file attached to them and so outlive it.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes8 part(bytes.begin(), bytes.begin() + long(cut));
    EMemoryFile in;
    in.Attach(part.data(), uint32_t(part.size()));
    EXPECT_EQ(back.ReadPose(&in), 1) << cut;
  }
  // The room runs from nothing to one byte too few, so the write is stopped at every possible
  // point and must report it each time.
  for (uint32_t room = 0; room < bytes.size(); ++room) {
    FullFile out;
    out.Create(0);
    out.room = room;
    EXPECT_EQ(pose.WritePose(&out), 1) << room;
  }
}

TEST_F(E3DPoseTest, AnimationStreamRoundTripsByteExact) {
  Rig rig;
  // The second name is one character outside the basic plane, stored as two UTF-16 units. The
  // negative smoothness and the largest 32-bit duration show that neither value is clamped on the
  // way.
  Model::E3DPoseAnimation* a = rig.AddAnimation({{u"bent", 0.25, 10}, {u"\U0001F600", -1.5, 0xFFFFFFFFu}});
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(a->WritePoseAnimation(&file), 0);
  const Bytes8 bytes = Contents(file);
  // The last two terms are the key names, four units for "bent" and two for the surrogate pair;
  // the 8 near the front is "walk". In all 16 + 40 + 8 + 4 = 68 bytes.
  EXPECT_EQ(bytes.size(), 4 + 8 + 4 + 2 * (4 + 8 + 4 + 4) + 2 * 4 + 2 * 2);
  Model::E3DPoseAnimation back;
  file.Seek(0, ZSLFileObject::seekStart);
  ASSERT_EQ(back.ReadPoseAnimation(&file), 0);
  ASSERT_EQ(back.entries.GetCount(), 2u);
  EXPECT_EQ(back.entries.GetAt(1)->smoothness, -1.5);
  EXPECT_EQ(back.entries.GetAt(1)->duration, 0xFFFFFFFFu);
  EMemoryFile again;
  again.Create(0);
  ASSERT_EQ(back.WritePoseAnimation(&again), 0);
  EXPECT_EQ(Contents(again), bytes);
  Model::E3DPoseAnimation assigned;
  assigned = back;
  EXPECT_EQ(assigned.entries.GetCount(), 2u);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes8 part(bytes.begin(), bytes.begin() + long(cut));
    EMemoryFile in;
    in.Attach(part.data(), uint32_t(part.size()));
    EXPECT_EQ(back.ReadPoseAnimation(&in), 1) << cut;
  }
  for (uint32_t room = 0; room < bytes.size(); ++room) {
    FullFile out;
    out.Create(0);
    out.room = room;
    EXPECT_EQ(a->WritePoseAnimation(&out), 1) << room;
  }
  // A count far past the stream is refused before anything is made.
  Bytes8 crafted = {1, 0, 0, 0, 'x', 0, 0xFF, 0xFF, 0xFF, 0x0F};
  EMemoryFile in;
  in.Attach(crafted.data(), uint32_t(crafted.size()));
  EXPECT_EQ(back.ReadPoseAnimation(&in), 1);
  EXPECT_EQ(back.entries.GetCount(), 0u);
}

}  // namespace

namespace e3d_pose_test {

// Keys that lie: unnormalised and zero quaternions, NaN and huge
// smoothness, durations that wrap the total. Rotations stay rotations
// (finite, orthonormal) or the identity, never a collapse or NaN.
TEST_F(E3DPoseTest, HostileKeysGiveFiniteRotations) {
  const float nan = std::nanf("");
  struct Case {
    float q[4];
    double smoothness;
    uint32_t duration;
  };
  // The squares of 1e-30 vanish and those of 3e38 overflow in float, so normalising must cope with
  // both. With the largest duration used for two keys, a 32-bit total of 10 + 0xFFFFFFFF +
  // 0xFFFFFFFF wraps to 8.
  const Case cases[] = {
      {{2, 0, 0, 2}, 0.5, 10},       {{0, 0, 0, 0}, 0.5, 10},       {{1e-30f, 0, 0, 0}, 0.0, 10},
      {{nan, 0, 0, 1}, 0.5, 10},     {{1, 0, 0, 0}, nan, 10},       {{1, 0, 0, 0}, 1e300, 10},
      {{0, 1, 0, 0}, -1e300, 0xFFFFFFFFu}, {{3e38f, 3e38f, 0, 0}, 1.0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.q[0] << " " << c.q[1] << " " << c.smoothness << " " << c.duration);
    Rig rig;
    Model::POSE_ENTRY key = Entry(0, 1);
    memcpy(key.rotation, c.q, sizeof c.q);
    rig.AddPose(u"odd", {{u"arm", key}});
    rig.AddPose(u"bent", {{u"arm", Entry(90, 2)}});
    // The odd key stands between two ordinary ones, so both the segment leading to it and the one
    // leaving it are exercised.
    Model::E3DPoseAnimation* a =
        rig.AddAnimation({{u"bent", 0.5, 10}, {u"odd", c.smoothness, c.duration}, {u"bent", 0.5, c.duration}});
    ASSERT_EQ(a->CompileBoneAnimations(&rig.model), 0);
    for (const uint32_t t : {0u, 5u, 10u, 15u, 20u, 1000u, 0xFFFFFFFFu}) {
      ASSERT_EQ(a->ApplyAt(t), 0);
      const auto& m = rig.bone->localRotation.m;
      for (int i = 0; i < 3; ++i) {
        double length = 0;
        for (int j = 0; j < 3; ++j) {
          ASSERT_TRUE(std::isfinite(m[i][j])) << t;
          length += m[i][j] * m[i][j];
        }
        // A rotation's rows have length 1. This catches a matrix that shrank towards zero, which
        // the finite check alone would let through.
        EXPECT_NEAR(length, 1.0, 1e-4) << t << " row " << i;
      }
    }
  }
}

// Many keys: compiling is linear in them (it summed every key again for
// each new one).
TEST_F(E3DPoseTest, ManyKeysCompileInLinearTime) {
  Rig rig;
  rig.AddPose(u"bent", {{u"arm", Entry(90, 2)}, {u"leg", Entry(45, 1)}});
  rig.AddPose(u"folded", {{u"arm", Entry(180, 4)}, {u"leg", Entry(10, 3)}});
  std::vector<std::tuple<const char16_t*, double, uint32_t>> keys;
  // Keep this a multiple of 4: durations repeat 1, 2, 3, 4, which gives 10 per four keys and a
  // total of 500000. It also makes the last index odd, so the animation ends on "folded" at 180
  // degrees.
  constexpr uint32_t kKeys = 200000;
  for (uint32_t i = 0; i < kKeys; ++i) keys.emplace_back(i & 1 ? u"folded" : u"bent", 0.5, 1 + (i & 3));
  Model::E3DPoseAnimation* a = rig.AddAnimation(keys);
  // Under a second of processor time here; it took minutes.
  const uint64_t start = test_support::ThreadCpuMs();
  ASSERT_EQ(a->CompileBoneAnimations(&rig.model), 0);
  // Processor time of this thread is measured, so a busy machine does not fail the test. The limit
  // is far above the expected time and only catches quadratic growth.
  EXPECT_LT(test_support::ThreadCpuMs() - start, 30000u);
  EXPECT_EQ(a->totalTime, kKeys / 4 * 10);
  EXPECT_EQ(rig.model.FindJoint(W(u"arm")), rig.bone);
  const Model::E3DBoneAnimation* track = a->boneAnimations.GetAt(W(u"arm"));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->keyDurations.GetCount(), kKeys);
  EXPECT_EQ(track->GetTotalDuration(), a->totalTime);
  // Neighbouring cubic segments share their end point, so the curve has one starting point and
  // three more for each key: 600001 here.
  EXPECT_EQ(track->rotationCurve.GetCount(), 3 * kKeys + 1);
  ASSERT_EQ(a->ApplyAt(a->totalTime), 0);
  EXPECT_NEAR(std::fabs(AngleOf(rig.bone)), 180, 1e-3);
}

}  // namespace
