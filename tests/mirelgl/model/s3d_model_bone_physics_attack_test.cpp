// Hostile input to physics bones and bone inverse kinematics: parameter
// texts that lie or overflow, parameters out of every range, very deep
// chains, colliders that call back in, degenerate arms and chain lengths
// beyond the bones there are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "support/heap_balance.h"
#include "system/s_xml_document.h"

namespace s3d_model_bone_physics_attack_test {

using namespace MirelGL;

// Step time the tests pass for an ordinary frame, about 0.0167; other values are written out where
// a test needs them.
constexpr double kStep = 1.0 / 60.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One NaN or infinite component is enough to make this false.
bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// Walks the elements one by one, because a single NaN is enough to spoil later products and may
// sit in any of them.
bool Finite(const S3DMatrix& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// The model is created after the base class has set up and deleted before it tears down, so the
// whole life of the model falls inside what the base class brackets. Tests keep plain pointers to
// bones and do not delete them.
class BoneAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    // The model has to go before the base TearDown runs; after this the bone pointers a test still
    // holds must not be used.
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Builds one bone and hangs it under the parent, or under the model's root bone when parent is
  // null. The position is relative to the parent and the handle points from the bone's origin to
  // its tip. The inverse kinematics tests pass flags 0 to get bones that are not simulated.
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position, S3DVector handle,
                          uint32_t flags = S3DModelBoneSpace::flagPhysics) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(position);
    bone->SetBoneHandle(handle);
    bone->SetBoneFlags(flags);
    // The bone is entered in the model by name as well as linked into the tree below, so a name
    // should be used once per model.
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // n bones of unit length along +x, each at its parent's tip.
  std::vector<S3DModelBoneSpace*> Chain(uint32_t n, uint32_t flags = S3DModelBoneSpace::flagPhysics) {
    std::vector<S3DModelBoneSpace*> bones;
    char16_t name[32];
    for (uint32_t i = 0; i < n; ++i) {
      char narrow[32];
      // The standard library has no snprintf for char16_t, so the name is formed in narrow
      // characters and widened one by one; i = 12 gives "b12". The longest name, b and ten digits,
      // fits the 32 characters easily.
      std::snprintf(narrow, sizeof narrow, "b%u", i);
      uint32_t j = 0;
      for (; narrow[j]; ++j) name[j] = static_cast<char16_t>(narrow[j]);
      // The copy loop stops before the terminator, so it is added by hand; without it the rest of
      // a longer earlier name would follow.
      name[j] = 0;
      // Bone 0 sits at the root's origin and each later one a unit further, so three bones have
      // their origins at x = 0, 1 and 2 and the last tip at 3. bones.back() is read before
      // push_back adds the new bone, so it is still the parent.
      bones.push_back(Bone(name, i ? bones.back() : nullptr, i ? S3DVector{1, 0, 0} : S3DVector{}, S3DVector{1, 0, 0},
                           flags));
    }
    // The state is reset from the root once the tree is complete, so that the tips and frames of
    // the simulation start from the pose just built.
    model->GetRootBone().ResetPhysicsState();
    return bones;
  }
  // CalcBoneTransformation fills a matrix and an offset and also returns a point; the tests take
  // that returned point as the bone's origin and drop the other two.
  static S3DVector Origin(const S3DModelBoneSpace* bone) {
    S3DMatrix m;
    S3DVector o;
    return bone->CalcBoneTransformation(m, o);
  }
  S3DModelBuffer* model = nullptr;
};

// Records the class words of every query and, when asked, calls back into
// the model it belongs to or hands the contact callback broken contacts.
class HostileCollider : public S3DCollider {
 public:
  bool GetBoundingSphere(S3DVector& c, double& r) override {
    c = S3DVector{};
    // A bound this large around the origin keeps a coarse distance test from skipping the query
    // for the small chains used here.
    r = 1e9;
    return true;
  }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return true; }
  bool IsHitAgainstSphere(const S3DVector& c, float, S3DColliderHitInfo& info) override {
    // The words are stored before any calling back, and each query overwrites the last, so a test
    // reads those of the latest query.
    include = info.maskInclude;
    exclude = info.maskExclude;
    // A nested step queries this collider again, so the depth has to be bounded. The first query
    // raises it from 0 to 1, a query inside that step from 1 to 2, and queries inside the second
    // nested step no longer call back.
    if (reenter && depth < 2) {
      ++depth;
      S3DBonePhysicsEnvironment env;
      env.gravity = S3DVector{0, -980, 0};
      reenter->UpdatePhysicsTree(env, this_context, kStep);
      // The outer step is still in progress here, so it goes on with states that were reset
      // underneath it.
      reenter->ResetPhysicsState();
      --depth;
    }
    if (broken) {
      const S3DFloatVector nan{std::nanf(""), 0.0f, 0.0f};
      const S3DFloatVector at{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
      const S3DFloatVector zero{0.0f, 0.0f, 0.0f};
      // Three kinds of broken contact in turn: no point or normal at all, NaN in both, and a
      // usable point whose zero normal has no direction and cannot be normalized. The callback's
      // answers are ignored and a hit is claimed regardless.
      info.CallCandidateCallback(nullptr, nullptr, nullptr, 0);
      info.CallCandidateCallback(&nan, &nan, nullptr, 0);
      info.CallCandidateCallback(&at, &zero, nullptr, 0);
      return true;
    }
    return false;
  }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  uint64_t include = 0;
  uint64_t exclude = 0;
  // Borrowed, and null by default, which turns the calling back off.
  S3DModelBoneSpace* reenter = nullptr;
  // Handed to the nested step. It has to point at the context that holds this collider, otherwise
  // the nested step would not come back here.
  const S3DBoneCollisionContext* this_context = nullptr;
  bool broken = false;
  int depth = 0;
};

// ---- the document form ----

TEST_F(BoneAttackTest, HexWordsThatDoNotFitOrDoNotParseKeepTheCurrentValue) {
  struct Case {
    const char16_t* text;
    uint32_t expected;  // kKeep: the value before Read
  };
  // None of the texts below parse to this value, so a word that was kept can be told from one that
  // was zeroed, wrapped or saturated.
  constexpr uint32_t kKeep = 0x1234;
  // The long texts are chosen for how they would wrap: 100000000 is 2^32 and would leave 0 in 32
  // bits, 10000000000000000 is 2^64 and would leave 0 even in 64. Length alone is no reason to
  // refuse, since sixteen digits with leading zeros still fit, and blanks around the digits are
  // accepted.
  const Case cases[] = {
      {u"FFFFFFFFFFFF", kKeep},       {u"100000000", kKeep},  {u"10000000000000000", kKeep},
      {u"1FFFFFFFF00000000", kKeep},  {u"-1", kKeep},         {u"nan", kKeep},
      {u"\U0001F600", kKeep},         {u"1\xD800", kKeep},    {u"", kKeep},
      {u"00000000FFFFFFFF", 0xFFFFFFFFu}, {u" 1ABCD ", 0x1ABCDu}, {u"0", 0u},
  };
  for (const Case& c : cases) {
    MSystem::SXMLDocument element;
    element.SetAttrString(u"ex_flags1", c.text);
    element.SetAttrString(u"ex_flags2", c.text);
    // Read twice: the parsed value cached in the attribute answers alike.
    for (int pass = 0; pass < 2; ++pass) {
      // A fresh object for each pass, so the second pass cannot succeed on what the first one left
      // behind.
      S3DBonePhysicsParameters p;
      p.ex_flags1 = p.ex_flags2 = kKeep;
      p.Read(element);
      EXPECT_EQ(p.ex_flags1, c.expected) << (&c - cases) << " pass " << pass;
      EXPECT_EQ(p.ex_flags2, c.expected) << (&c - cases) << " pass " << pass;
    }
  }
}

TEST_F(BoneAttackTest, RealTextsThatDoNotParseKeepTheCurrentValue) {
  // The C library's strtod would accept "nan" and "0x10", but the document form takes neither. The
  // text with a lone surrogate starts with a good number, so a parser that stopped at the first
  // bad character would wrongly yield 0.5.
  const char16_t* texts[] = {u"nan", u"\U0001F600", u"0.5\xDC00", u"", u"0x10", u"--1"};
  for (const char16_t* t : texts) {
    MSystem::SXMLDocument element;
    element.SetAttrString(u"hardness", t);
    element.SetAttrString(u"limited_angle", t);
    S3DBonePhysicsParameters p;
    p.Read(element);
    EXPECT_EQ(p.hardness, S3DBonePhysicsParameters{}.hardness) << (&t - texts);
    EXPECT_EQ(p.limited_angle, S3DBonePhysicsParameters{}.limited_angle) << (&t - texts);
  }
}

// ---- the collision query ----

TEST_F(BoneAttackTest, TheIgnoredClassesCoverAllSixteenBitsAndEveryHitClassIsKept) {
  // Bit 16 of flags switches the ignored classes on and the low sixteen bits name them, shifted up
  // by sixteen in the query: 0x18000 gives 0x8000 << 16 = 0x80000000. In the last row bit 16 is
  // clear, so 0xFFFF ignores nothing. The class mask passes through as the include word.
  struct Case {
    uint32_t flags, classMask, include, exclude;
  } cases[] = {
      {0x1FFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u},
      {0x18000, 0x80000000u, 0x80000000u, 0x80000000u},
      {0x10001, 1u, 1u, 0x10000u},
      {0x0FFFF, 0u, 0u, 0u},
  };
  // With a single bone the words left in the collider can only come from that bone's query.
  auto bones = Chain(1);
  HostileCollider collider;
  S3DBoneCollisionContext context;
  context.collider = &collider;
  for (const Case& c : cases) {
    S3DBonePhysicsParameters p;
    p.ex_flags1 = c.flags;
    bones[0]->SetPhysicsParameters(p);
    context.classMask = c.classMask;
    model->GetRootBone().UpdatePhysicsTree(S3DBonePhysicsEnvironment{}, &context, kStep);
    // The user classes sit above kUserClassShift in the 64-bit word, so they are shifted down
    // before being compared with the 32-bit values.
    EXPECT_EQ(static_cast<uint32_t>(collider.include >> kUserClassShift), c.include) << (&c - cases);
    EXPECT_EQ(static_cast<uint32_t>(collider.exclude >> kUserClassShift), c.exclude) << (&c - cases);
    // The scene-class parts stay untouched.
    EXPECT_EQ(collider.exclude & kSceneClassMask, 0u) << (&c - cases);
  }
}

TEST_F(BoneAttackTest, CollidersThatCallBackOrHandBrokenContactsLeaveTheChainFinite) {
  auto bones = Chain(4);
  HostileCollider collider;
  S3DBoneCollisionContext context;
  context.collider = &collider;
  // Calling back into the root steps the whole tree, including the bone whose query is being
  // answered at that moment.
  collider.reenter = &model->GetRootBone();
  collider.this_context = &context;
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  // The calling back stays on in both rounds; the second adds the broken contacts and goes on from
  // the state the first round left.
  for (bool broken : {false, true}) {
    collider.broken = broken;
    for (int i = 0; i < 10; ++i) model->GetRootBone().UpdatePhysicsTree(env, &context, kStep);
    for (auto* b : bones) {
      EXPECT_TRUE(Finite(b->GetLocalMatrix())) << broken;
      EXPECT_TRUE(Finite(b->GetPhysicsState().tip)) << broken;
    }
  }
}

// ---- parameters out of range in the step ----

TEST_F(BoneAttackTest, ParametersOutOfEveryRangeKeepTheChainFinite) {
  // 5.0 and -1.0 are harmless as numbers and test the range limits, while the others aim at the
  // arithmetic itself: 1e300 overflows as soon as it is squared.
  const double values[] = {kNaN, kInf, -kInf, -1.0, 0.0, 1e300, -1e300, 5.0};
  // Pointers to members let one loop spoil one parameter at a time while the others keep their
  // defaults. Ten members with eight values give 80 runs, and a failure names the index of the
  // member and the value.
  double S3DBonePhysicsParameters::*members[] = {
      &S3DBonePhysicsParameters::attenuation,      &S3DBonePhysicsParameters::shrinkable,
      &S3DBonePhysicsParameters::elasticity,       &S3DBonePhysicsParameters::min_stretch,
      &S3DBonePhysicsParameters::max_stretch,      &S3DBonePhysicsParameters::hardness,
      &S3DBonePhysicsParameters::effect,           &S3DBonePhysicsParameters::limited_angle,
      &S3DBonePhysicsParameters::collision_radius, &S3DBonePhysicsParameters::frictional_resistance};
  auto bones = Chain(3);
  HostileCollider collider;
  collider.broken = true;
  S3DBoneCollisionContext context;
  context.collider = &collider;
  for (auto member : members)
    for (double v : values) {
      model->GetRootBone().ResetPhysicsState();
      S3DBonePhysicsParameters p;
      p.*member = v;
      for (auto* b : bones) b->SetPhysicsParameters(p);
      S3DBonePhysicsEnvironment env;
      env.gravity = S3DVector{0, -980, 0};
      env.wind = S3DVector{3, 0, 0};
      // Odd steps collide and even ones do not, so whatever a broken contact leaves in the state
      // is also carried into a step without a collider.
      for (int i = 0; i < 20; ++i) model->GetRootBone().UpdatePhysicsTree(env, i & 1 ? &context : nullptr, kStep);
      for (auto* b : bones)
        ASSERT_TRUE(Finite(b->GetLocalMatrix()) && Finite(b->GetPhysicsState().tip))
            << (&member - members) << " " << v;
    }
}

// ---- deep chains ----

TEST_F(BoneAttackTest, TenThousandDeepChainStepsWithoutNestingCalls) {
  // A walk that called itself once per bone would need ten thousand nested frames here and could
  // run out of stack.
  auto bones = Chain(10000);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  // The zero step takes the path that only aims the bones again, so both paths are driven down the
  // full depth.
  for (double x : {kStep, 0.0}) model->GetRootBone().UpdatePhysicsTree(env, nullptr, x);
  model->GetRootBone().SetPhysicsReferenceFrames(S3DMatrix{}, S3DVector{});
  // The last bone is the one to look at, since its frame is built from those of the bones above
  // it.
  EXPECT_TRUE(Finite(bones.back()->GetLocalMatrix()));
  EXPECT_TRUE(Finite(bones.back()->GetPhysicsState().parentOrigin));
}

TEST_F(BoneAttackTest, ChainLengthsBeyondTheBonesStopAtTheTopBone) {
  auto bones = Chain(300, 0);
  // The target is about 181 from the root (100² + 150² + 20² = 32900), well within the 300 units
  // of the chain, so the chain has to bend and not just stretch out.
  const S3DVector target{100, 150, 20};
  // 301 is one more than there are bones. 0xFFFFFFFF would also become 0 if the solver added one
  // to it.
  for (uint32_t n : {301u, 0xFFFFFFFFu}) {
    bones.back()->OperateInverseKinematics(target, S3DMatrix{}, S3DVector{1, 0, 0}, 1.0, 0.0, 1.0, n);
    for (auto* b : bones) ASSERT_TRUE(Finite(b->GetLocalMatrix())) << n;
  }
}

// ---- degenerate arms ----

TEST_F(BoneAttackTest, ATargetInsideTheInnerReachIsNotReportedReached) {
  // Upper bone 2 long, lower 1: nothing closer than 1 to the shoulder can
  // be reached.
  auto* s = Bone(u"s", nullptr, {}, {2, 0, 0}, 0);
  auto* e = Bone(u"e", s, {2, 0, 0}, {1, 0, 0}, 0);
  auto* h = Bone(u"h", e, {1, 0, 0}, {1, 0, 0}, 0);
  // The distances from the shoulder are about 0.54 and 0.9, both under 2 - 1 = 1, then 1.2 and
  // about 2.74, both between 1 and the full reach of 3.
  struct Case {
    S3DVector target;
    bool reached;
  } cases[] = {
      {{0.5, 0.2, 0}, false}, {{0, 0.9, 0}, false}, {{0, 1.2, 0}, true}, {{2.5, 1, 0.5}, true},
  };
  for (const Case& c : cases) {
    // Each case starts from the straight arm; otherwise the bend left by the previous case would
    // be part of the input.
    for (auto* b : {s, e, h}) b->SetLocalMatrix(S3DMatrix{});
    const bool solved = h->SolveTwoBones(c.target, S3DMatrix{}, Origin(h), e, 1.0, 0.0);
    EXPECT_EQ(solved, c.reached) << (&c - cases);
    // The returned flag is held against the geometry: it must be true exactly when the hand's
    // recomputed origin lies on the target.
    EXPECT_EQ(solved, (Origin(h) - c.target).Length() < 1e-6) << (&c - cases);
  }
}

TEST_F(BoneAttackTest, CollinearAndZeroLengthArmsStayFinite) {
  struct Case {
    // Both positions are local to the parent, so their lengths are those of the upper and the
    // lower bone.
    S3DVector elbowAt, handAt, target;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 0}, {1.5, 0, 0}},   // on the straight arm's line
      {{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0}}, // zero-length upper bone
      {{1, 0, 0}, {0, 0, 0}, {0.5, 0.5, 0}}, // zero-length lower bone
      {{0, 0, 0}, {0, 0, 0}, {0.5, 0.5, 0}}, // both zero
      {{1, 0, 0}, {1, 0, 0}, {2, 0, 0}},     // exactly at reach
      {{1, 0, 0}, {1, 0, 0}, {0, 2, 0}},     // exactly at reach, bent
      {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}},     // at the elbow
      {{1, 0, 0}, {1, 0, 0}, {-1, 0, 0}},    // folded back
  };
  for (const Case& c : cases) {
    // The three names are registered anew in each case, so the model is replaced as well. The
    // fixture deletes the last one.
    delete model;
    model = new S3DModelBuffer;
    auto* s = Bone(u"s", nullptr, {}, {1, 0, 0}, 0);
    auto* e = Bone(u"e", s, c.elbowAt, {1, 0, 0}, 0);
    auto* h = Bone(u"h", e, c.handAt, {1, 0, 0}, 0);
    for (double a : {0.0, 1.0}) {
      h->OperateInverseKinematics(c.target, S3DMatrix{}, S3DVector{}, a, 1.0, 1.0, 2);
      for (auto* b : {s, e, h}) EXPECT_TRUE(Finite(b->GetLocalMatrix())) << (&c - cases) << " a " << a;
    }
    // The two-bone solver starts from the pose the calls above left, not from the straight arm.
    h->SolveTwoBones(c.target, S3DMatrix{}, Origin(h), e, 1.0, 1.0);
    for (auto* b : {s, e, h}) EXPECT_TRUE(Finite(b->GetLocalMatrix())) << (&c - cases);
  }
}

TEST_F(BoneAttackTest, HostileRatesCountsAndTargetMatricesStayFinite) {
  // The pose is deliberately carried through the 600 combinations, so one bad matrix would show in
  // the calls that follow too.
  auto bones = Chain(4, 0);
  for (uint32_t n : {0u, 1u, 3u, 4u, 100u, 0xFFFFFFFFu})
    for (double a : {-1.0, 0.0, 1e300, kInf})
      for (double b : {-1.0, 0.0, 0.5, 1e300, kInf})
        for (double c : {kNaN, -1.0, 0.0, 0.5, kInf}) {
          bones.back()->OperateInverseKinematics(S3DVector{1, 2, 0.5}, S3DMatrix{}, S3DVector{1, 0, 0}, a, b, c, n);
          for (auto* bone : bones)
            ASSERT_TRUE(Finite(bone->GetLocalMatrix())) << n << " " << a << " " << b << " " << c;
        }
  // A default S3DMatrix is the identity, so a zero matrix has to be filled by hand. As a target it
  // has no orientation to take over.
  S3DMatrix zero;
  for (auto& row : zero.m)
    for (double& v : row) v = 0.0;
  bones.back()->OperateInverseKinematics(S3DVector{1, 2, 0.5}, zero, S3DVector{1, 0, 0}, 1, 1, 1, 3);
  for (auto* bone : bones) EXPECT_TRUE(Finite(bone->GetLocalMatrix()));
}

// Target matrices scaled far from a rotation, targets at the edge of the
// doubles and a singular parent frame.
TEST_F(BoneAttackTest, ExtremeTargetsAndSingularFramesStayFinite) {
  auto bones = Chain(4, 0);
  // The current parameters are copied and the flags added to them, so the remaining settings of
  // the bone stay as they were.
  S3DBoneIKParameters ik = *bones[2]->GetIKParameters();
  ik.flags |= S3DBoneIKParameters::flagParentAxis | S3DBoneIKParameters::flagBendDirection;
  ik.bendDirection[0] = 0; ik.bendDirection[1] = 0; ik.bendDirection[2] = 1;
  bones[2]->SetIKParameters(ik);
  bones[3]->SetIKParameters(ik);
  // Squaring 1e200 overflows a double and squaring 1e-300 underflows to zero. 1e150 survives
  // squaring but not cubing, which is what a determinant of three rows amounts to.
  for (double scale : {1.0, 1e-300, 1e150, 1e200, 1e300}) {
    S3DMatrix tm;
    // The off-diagonal 0.3 makes the matrix sheared, so even at scale 1 it is no rotation.
    for (int i = 0; i < 3; ++i) for (int j = 0; j < 3; ++j) tm.m[i][j] = (i == j ? 1.0 : 0.3) * scale;
    for (S3DVector target : {S3DVector{1, 2, 0.5}, S3DVector{1e300, 1e300, 0}, S3DVector{1e-300, 0, 0}, S3DVector{1e160, 0, 1}}) {
      // The pose is reset for each target but not between the three values of bb, which build on
      // one another.
      for (auto* b : bones) b->SetLocalMatrix(S3DMatrix{});
      for (double bb : {0.0, 0.5, 1.0}) {
        bones.back()->OperateInverseKinematics(target, tm, S3DVector{1, 0, 0}, 1.0, bb, 1.0, 3);
        for (auto* b : bones) EXPECT_TRUE(Finite(b->GetLocalMatrix())) << scale << " " << target.x << " b " << bb << " bone " << (b - bones[0]);
      }
    }
  }
  // singular parent
  for (auto* b : bones) b->SetLocalMatrix(S3DMatrix{});
  S3DMatrix zero;
  for (auto& row : zero.m) for (double& v : row) v = 0.0;
  // The zero matrix sits in the middle of the chain, so the frames of bones 2 and 3 collapse and
  // cannot be inverted.
  bones[1]->SetLocalMatrix(zero);
  bones.back()->OperateInverseKinematics(S3DVector{1, 2, 0.5}, S3DMatrix{}, S3DVector{1, 0, 0}, 1.0, 1.0, 1.0, 3);
  for (auto* b : bones) EXPECT_TRUE(Finite(b->GetLocalMatrix())) << "singular";
}
// A singular bone frame, world transforms out of range and huge step times.
TEST_F(BoneAttackTest, SingularFramesAndWorldsOutOfRangeStayFinite) {
  auto bones = Chain(3);
  S3DMatrix zero;
  for (auto& row : zero.m) for (double& v : row) v = 0.0;
  bones[0]->SetLocalMatrix(zero);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  for (double s : {1.0, 1e300, kNaN}) {
    // Only the current transform is changed while the previous one keeps its default, so the step
    // sees a jump as well as an extreme frame.
    env.matrix.m[0][0] = s; env.offset = S3DVector{s, 0, 0};
    for (int i = 0; i < 5; ++i) model->GetRootBone().UpdatePhysicsTree(env, nullptr, kStep);
    for (double x : {1e300, kInf, 1e-6}) model->GetRootBone().UpdatePhysicsTree(env, nullptr, x);
    for (auto* b : bones) EXPECT_TRUE(Finite(b->GetLocalMatrix()) && Finite(b->GetPhysicsState().tip)) << s << " " << (b - bones[0]);
  }
}

// The physics share of a bone comes from blended poses; outside [0, 1] it
// extrapolated the aim into stretched or NaN bones.
TEST_F(BoneAttackTest, PhysicsSharesOutsideZeroToOneNeitherStretchNorBreakTheBones) {
  auto bones = Chain(3);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  const S3DBonePhysicsParameters p;
  for (double rate : {-1.0, -30.0, -1e300, -kInf, 2.0, 1e300, kInf, kNaN}) {
    model->GetRootBone().ResetPhysicsState();
    for (auto* b : bones) b->SetLocalMatrix(S3DMatrix{});
    for (int i = 0; i < 10; ++i) {
      // The rate is reset before it is set again, so from the second pass on the previous rate,
      // which the cone reads, comes from a hostile value too.
      model->GetRootBone().ResetPhysicsRate();
      for (auto* b : bones) b->SetPhysicsRate(rate);
      // The last step has zero length and only aims the bones, so the checks below see the outcome
      // of the aiming on its own.
      model->GetRootBone().UpdatePhysicsTree(env, nullptr, i == 9 ? 0.0 : kStep);
    }
    for (auto* b : bones) {
      ASSERT_TRUE(Finite(b->GetLocalMatrix())) << rate;
      // The handles have length 1, so the length of the turned handle is the stretch itself and
      // can be compared with the limits directly.
      const double aimed = (b->GetLocalMatrix() * b->GetBoneHandle()).Length();
      EXPECT_GE(aimed, p.min_stretch - 1e-9) << rate;
      EXPECT_LE(aimed, p.max_stretch + 1e-9) << rate;
      EXPECT_LE(b->GetPhysicsState().tip.Length(), p.max_stretch + 1e-9) << rate;
    }
  }
}

// IK vectors, weights and maximum bends at the edges of their floats,
// effector offsets and targets at the edges of the doubles.
TEST_F(BoneAttackTest, IKParametersAtTheirEdgesStayFinite) {
  auto bones = Chain(4, 0);
  // Close to the largest float, about 3.4e38: it overflows when squared as a float, but not as a
  // double.
  const float big = 3e38f;
  const float vecs[][3] = {{big, big, 0}, {big, -big, big}, {std::nanf(""), 0, 0}, {1e-30f, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}};
  for (const auto& v : vecs)
    for (uint32_t flags : {S3DBoneIKParameters::flagBendDirection, S3DBoneIKParameters::flagParentAxis, S3DBoneIKParameters::flagParentAxis | S3DBoneIKParameters::flagBendDirection | S3DBoneIKParameters::flagMaxBent})
      for (float weight : {1.0f, 1e30f, -1e30f, std::nanf("")}) {
        for (auto* b : bones) {
          b->SetLocalMatrix(S3DMatrix{});
          S3DBoneIKParameters ik = *b->GetIKParameters();
          // The flags are replaced here, not added to, so each set is tried on its own.
          ik.flags = flags;
          for (int i = 0; i < 3; ++i) ik.bendDirection[i] = v[i];
          ik.weight = weight;
          // The first component doubles as the maximum bend, which brings the same huge, NaN, tiny
          // and infinite values to that limit.
          ik.maxBent = v[0];
          b->SetIKParameters(ik);
        }
        // 1e300 puts the effector absurdly far from its bone. The four solves of one parameter set
        // run on without a reset in between.
        for (S3DVector e : {S3DVector{1, 0, 0}, S3DVector{1e300, 0, 0}})
          for (S3DVector target : {S3DVector{1, 2, 0.5}, S3DVector{1e300, -1e300, 1e300}}) {
            bones.back()->OperateInverseKinematics(target, S3DMatrix{}, e, 1.0, 1.0, 1.0, 3);
            for (auto* b : bones) EXPECT_TRUE(Finite(b->GetLocalMatrix())) << v[0] << " " << flags << " w " << weight << " e " << e.x << " t " << target.x;
          }
      }
}

}  // namespace
