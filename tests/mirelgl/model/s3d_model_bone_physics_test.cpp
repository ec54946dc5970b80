// Physics bones: the parameter document form, the integration step and its
// limits, collisions with a sphere collider and the aiming of the bone at
// its simulated tip.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "support/heap_balance.h"
#include "system/s_xml_document.h"

namespace s3d_model_bone_physics_test {

using namespace MirelGL;

constexpr double kStep = 1.0 / 60.0;
constexpr double kPi = 3.14159265358979323846;

double AngleDegrees(const S3DVector& a, const S3DVector& b) {
  // A zero-length vector makes this 0 / 0. The fmin below turns that NaN into 1, so the angle
  // reads as 0, and callers that care check the length first.
  const double c = a.InnerProduct(b) / (a.Length() * b.Length());
  // Rounding can carry the cosine of parallel vectors just past 1, where acos would return NaN,
  // hence the clamp.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

bool Finite(const S3DMatrix& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// A solid sphere: every query sphere overlapping it gets one contact on its
// surface, normal pointing out toward the query centre. It records the
// class words of every query.
class SphereCollider : public S3DCollider {
 public:
  SphereCollider(S3DVector c, double r) : centre(c), radius(r) {}
  bool GetBoundingSphere(S3DVector& c, double& r) override {
    c = centre;
    r = radius;
    return true;
  }
  bool IsTouchingSphere(const S3DVector& c, float r, S3DColliderHitInfo&) override {
    // Strictly less, so two spheres that merely meet at one point do not count as touching.
    return (c - centre).Length() < radius + r;
  }
  bool IsHitAgainstSphere(const S3DVector& c, float r, S3DColliderHitInfo& info) override {
    // Counts every call, whether or not there is a contact, so a test can tell "asked and missed"
    // from "not asked".
    ++queries;
    include = info.maskInclude;
    exclude = info.maskExclude;
    S3DVector d = c - centre;
    const double l = d.Length();
    // The negated form also turns away a NaN distance. Coinciding centres are refused as well,
    // because there is no direction for a normal.
    if (!(l < radius + r) || l == 0.0) return false;
    d = d * (1.0 / l);
    // With radius 0.5 at the origin and a query of radius 0.1 at (0.55, 0, 0) the distance 0.55 is
    // under 0.6, so the contact is at (0.5, 0, 0) with the normal (1, 0, 0).
    const S3DVector p = centre + d * radius;
    const S3DFloatVector point{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    const S3DFloatVector normal{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
    // Counted when the contact is offered, before the callback has had its say.
    ++contacts;
    // A hit is reported only when the callback answers 0.
    return info.CallCandidateCallback(&point, &normal, nullptr, 0) == 0;
  }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  S3DVector centre;
  double radius;
  int queries = 0;
  int contacts = 0;
  uint64_t include = 0;
  uint64_t exclude = 0;
};

// Gives each test an empty model and the helpers to grow bones in it. The model is deleted before
// the base TearDown, and bones are not deleted by the tests.
class BonePhysicsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A null parent hangs the bone under the model's root bone. The name matters beyond the tree,
  // since effective bones are looked up by it.
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position, S3DVector handle,
                          uint32_t flags = S3DModelBoneSpace::flagPhysics) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(position);
    bone->SetBoneHandle(handle);
    bone->SetBoneFlags(flags);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // Three bones of length 1 along dir, each hanging at its parent's tip.
  void Chain(S3DVector dir, uint32_t flags = S3DModelBoneSpace::flagPhysics) {
    // The bones have length 1 only if dir is a unit vector, which is why slanted chains are given
    // as (√0.5, -√0.5, 0).
    chain[0] = Bone(u"c0", nullptr, S3DVector{}, dir, flags);
    chain[1] = Bone(u"c1", chain[0], dir, dir, flags);
    chain[2] = Bone(u"c2", chain[1], dir, dir, flags);
    // The reset comes last, when the three bones are linked, so their states start from the
    // finished rest pose.
    model->GetRootBone().ResetPhysicsState();
  }
  // Model-space tip of bone i.
  S3DVector TipOf(const S3DModelBoneSpace* bone) const {
    S3DMatrix m;
    S3DVector o;
    bone->CalcBoneTransformation(m, o);
    // The matrix carries any stretch the aiming has put into it, so this is the tip as displayed,
    // not the rest length along the bone.
    return m * bone->GetBoneHandle() + o;
  }
  S3DVector Origin(const S3DModelBoneSpace* bone) const {
    S3DMatrix m;
    S3DVector o;
    return bone->CalcBoneTransformation(m, o);
  }
  void Step(const S3DBonePhysicsEnvironment& env, int n, const S3DBoneCollisionContext* collision = nullptr,
            double x = kStep) {
    // The same environment is passed n times. A moving model has to be stepped one at a time, with
    // the caller updating the transforms in between.
    for (int i = 0; i < n; ++i) model->GetRootBone().UpdatePhysicsTree(env, collision, x);
  }
  S3DModelBuffer* model = nullptr;
  // Filled by Chain(); in tests that build their bones singly the entries stay null.
  S3DModelBoneSpace* chain[3] = {};
};

// A world transform that wanders: turned about a random axis and moved.
void Wander(S3DBonePhysicsEnvironment& env, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  // The old transform must be saved before the new one is made, because the difference between the
  // two is the motion that the step sees.
  env.previousMatrix = env.matrix;
  env.previousOffset = env.offset;
  S3DMatrix turn;
  turn.SetAxisRotation(S3DVector{d(rng), d(rng), d(rng)}, 0.3 * d(rng), std::sqrt(1.0 - 0.09 * 0.5));
  env.matrix = turn * env.matrix;
  env.offset += S3DVector{d(rng), d(rng), d(rng)} * 0.5;
  // Up to 2000 along each axis and new in each step, about twice the 980 of the other tests, to
  // push the tip hard against its limits.
  env.gravity = S3DVector{d(rng), d(rng), d(rng)} * 2000.0;
}

TEST_F(BonePhysicsTest, ParametersWrittenAndReadBackAreEqual) {
  S3DBonePhysicsParameters p;
  // The ten real values all differ, so two keys swapped between writing and reading would show.
  // Several, such as 0.3 and 0.05, have no exact binary form, so the exact comparisons below also
  // demand that no digits are lost on the way.
  p.attenuation = 0.5;
  p.shrinkable = 0.25;
  p.elasticity = 0.125;
  p.min_stretch = 0.75;
  p.max_stretch = 1.5;
  p.hardness = 0.3;
  p.effect = 0.6;
  p.limited_angle = 45.0;
  p.collision_radius = 0.05;
  p.frictional_resistance = 0.2;
  p.ex_flags1 = 0x1ABCD;
  p.ex_flags2 = 0xFFFFFFFFu;
  MSystem::SXMLDocument element;
  p.Write(element);
  const char16_t* keys[] = {u"attenuation", u"shrinkable", u"elasticity", u"min_stretch",
                            u"max_stretch", u"hardness", u"effect", u"limited_angle",
                            u"collision_radius", u"frictional_resistance", u"ex_flags1", u"ex_flags2"};
  // Checks the key names themselves; a wrong name used by both Write and Read would pass the
  // comparisons below.
  for (const char16_t* key : keys) EXPECT_NE(element.GetAttribute(key), nullptr);
  S3DBonePhysicsParameters back;
  back.Read(element);
  EXPECT_EQ(back.attenuation, p.attenuation);
  EXPECT_EQ(back.shrinkable, p.shrinkable);
  EXPECT_EQ(back.elasticity, p.elasticity);
  EXPECT_EQ(back.min_stretch, p.min_stretch);
  EXPECT_EQ(back.max_stretch, p.max_stretch);
  EXPECT_EQ(back.hardness, p.hardness);
  EXPECT_EQ(back.effect, p.effect);
  EXPECT_EQ(back.limited_angle, p.limited_angle);
  EXPECT_EQ(back.collision_radius, p.collision_radius);
  EXPECT_EQ(back.frictional_resistance, p.frictional_resistance);
  EXPECT_EQ(back.ex_flags1, 0x1ABCDu);
  EXPECT_EQ(back.ex_flags2, 0xFFFFFFFFu);
}

TEST_F(BonePhysicsTest, AnElementWithSomeKeysKeepsTheOthers) {
  MSystem::SXMLDocument element;
  element.SetAttrString(u"hardness", u"0.5");
  element.SetAttrString(u"effect", u"not a number");
  // The flag words are hexadecimal without a prefix, so this is 0x10002 and not ten thousand and
  // two.
  element.SetAttrString(u"ex_flags1", u"10002");
  S3DBonePhysicsParameters p;
  p.Read(element);
  const S3DBonePhysicsParameters defaults;
  EXPECT_EQ(p.hardness, 0.5);
  // A text that is no number leaves the default in place, just like a missing key.
  EXPECT_EQ(p.effect, defaults.effect);
  EXPECT_EQ(p.attenuation, defaults.attenuation);
  EXPECT_EQ(p.limited_angle, defaults.limited_angle);
  EXPECT_EQ(p.ex_flags1, 0x10002u);
  EXPECT_EQ(p.ex_flags2, 0u);
  // Read twice: the cached value answers the same.
  S3DBonePhysicsParameters again;
  again.Read(element);
  EXPECT_EQ(again.hardness, 0.5);
}

TEST_F(BonePhysicsTest, TinyStepOnlyReaimsFromTheStoredTips) {
  Chain(S3DVector{1, 0, 0});
  S3DBonePhysicsState state = chain[1]->GetPhysicsState();
  // Length 2 on a bone of length 1 is far past the default stretch limit of 1.05, so a real step
  // would pull the tip in. Finding it still at 2 shows that nothing was integrated.
  state.tip = S3DVector{0, 2, 0};
  state.velocity = S3DVector{5, 5, 5};
  chain[1]->SetPhysicsState(state);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  // Zero, negative and NaN step times must all take the same path as a tiny one.
  for (double x : {1e-7, 0.0, -1.0, std::nan("")}) {
    model->GetRootBone().UpdatePhysicsTree(env, nullptr, x);
    const S3DBonePhysicsState& after = chain[1]->GetPhysicsState();
    EXPECT_EQ(after.tip.y, 2.0) << x;
    EXPECT_EQ(after.velocity.x, 5.0) << x;
    // The matrix is expected to carry the handle exactly onto the stored tip, including the
    // stretch by 2.
    const S3DVector aimed = chain[1]->GetLocalMatrix() * chain[1]->GetBoneHandle();
    EXPECT_NEAR(aimed.x, 0.0, 1e-12) << x;
    EXPECT_NEAR(aimed.y, 2.0, 1e-12) << x;
    // Untouched bones stay at rest.
    EXPECT_EQ(chain[0]->GetPhysicsState().tip.x, 1.0) << x;
  }
}

TEST_F(BonePhysicsTest, HeldBoneKeepsItsStateWhileItsChildrenMove) {
  Chain(S3DVector{1, 0, 0});
  chain[0]->SetBoneFlags(S3DModelBoneSpace::flagPhysics | S3DModelBoneSpace::flagPhysicsHeld);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  Step(env, 30);
  const S3DBonePhysicsState& held = chain[0]->GetPhysicsState();
  // Exact comparisons: a held bone's state is not recomputed, so not even a rounding error may
  // appear.
  EXPECT_EQ(held.tip.x, 1.0);
  EXPECT_EQ(held.tip.y, 0.0);
  EXPECT_EQ(held.velocity.Length(), 0.0);
  // The children are still simulated under the held bone and drop with gravity.
  EXPECT_LT(chain[1]->GetPhysicsState().tip.y, -0.1);
  EXPECT_LT(chain[2]->GetPhysicsState().tip.y, -0.1);
}

TEST_F(BonePhysicsTest, CollapsedTipSpringsBackAlongTheRestDirection) {
  S3DModelBoneSpace* bone = Bone(u"b", nullptr, S3DVector{}, S3DVector{0, 2, 0});
  bone->ResetPhysicsState();
  S3DBonePhysicsState state = bone->GetPhysicsState();
  // A tip on the bone's own origin has no direction to normalize, so the step has to fall back on
  // the rest direction, here +y.
  state.tip = S3DVector{};
  bone->SetPhysicsState(state);
  S3DBonePhysicsEnvironment env;
  Step(env, 1);
  const S3DVector tip = bone->GetPhysicsState().tip;
  EXPECT_NEAR(tip.x, 0.0, 1e-12);
  EXPECT_NEAR(tip.z, 0.0, 1e-12);
  // The stretch limits scale with the handle: for length 2 they are 1.9 and 2.1.
  EXPECT_GE(tip.y, 2.0 * 0.95 - 1e-12);
  EXPECT_LE(tip.y, 2.0 * 1.05 + 1e-12);
}

// The state of one bone pulled back from a displaced tip for a few steps.
S3DVector PulledTip(S3DModelBoneSpace* bone, double hardness) {
  S3DBonePhysicsParameters p;
  p.hardness = hardness;
  // A limit of 0 switches the cone off, so the hardness alone decides how far the tip is turned
  // back.
  p.limited_angle = 0.0;
  bone->SetPhysicsParameters(p);
  // The matrix and the state are put back first, so that repeated calls on one bone can be
  // compared. The displaced tip has to be set after the reset, which would otherwise overwrite it.
  bone->SetLocalMatrix(S3DMatrix{});
  bone->ResetPhysicsState();
  S3DBonePhysicsState state = bone->GetPhysicsState();
  // About 27 degrees off the rest direction +y, and 1.12 long.
  state.tip = S3DVector{0.5, 1.0, 0};
  bone->SetPhysicsState(state);
  S3DBonePhysicsEnvironment env;
  for (int i = 0; i < 5; ++i) bone->UpdatePhysicsTree(env, nullptr, kStep);
  return bone->GetPhysicsState().tip;
}

TEST_F(BonePhysicsTest, HardnessIsClampedToItsRange) {
  S3DModelBoneSpace* bone = Bone(u"b", nullptr, S3DVector{}, S3DVector{0, 1, 0});
  // A hardness outside the range must behave like the nearest limit given beside it, 0 or 0.99.
  struct Case {
    double given, same;
  } cases[] = {{1.5, 0.99}, {-1.0, 0.0}, {100.0, 0.99}};
  for (const Case& c : cases) {
    const S3DVector a = PulledTip(bone, c.given);
    const S3DVector b = PulledTip(bone, c.same);
    // Exact equality is fair here: once clamped, both runs do the same arithmetic on the same
    // numbers.
    EXPECT_EQ(a.x, b.x) << c.given;
    EXPECT_EQ(a.y, b.y) << c.given;
  }
  // Inside the range the hardness does act.
  EXPECT_NE(PulledTip(bone, 0.5).x, PulledTip(bone, 0.99).x);
  // A harder bone is drawn back further toward +y, so less of the sideways displacement remains.
  EXPECT_LT(PulledTip(bone, 0.99).x, PulledTip(bone, 0.0).x);
}

TEST_F(BonePhysicsTest, ConeAndStretchHoldOverRandomMotion) {
  struct Case {
    double limitedAngle;
    double rate;
    // At full rate the table allows 180 minus the limit: 120 gives 60 and 90 gives 90. At half
    // rate the cone of 120 opens to 150.
    double maxAngle;  // degrees from the rest direction, 0: unchecked
  } cases[] = {{120.0, 1.0, 60.0}, {90.0, 1.0, 90.0}, {120.0, 0.5, 150.0}, {0.0, 1.0, 0.0}};
  const char16_t* names[] = {u"b0", u"b1", u"b2", u"b3"};
  int index = 0;
  for (const Case& c : cases) {
    // The four bones share one model, so each needs its own name. Stepping is started at the bone
    // itself, which leaves the earlier ones alone.
    S3DModelBoneSpace* bone = Bone(names[index++], nullptr, S3DVector{}, S3DVector{0, 1, 0});
    S3DBonePhysicsParameters p;
    p.hardness = 0.0;
    p.limited_angle = c.limitedAngle;
    bone->SetPhysicsParameters(p);
    bone->SetPhysicsRate(c.rate);
    bone->ResetPhysicsRate();  // the previous rate is the one the cone reads
    bone->ResetPhysicsState();
    // The fixed seed makes each case go through the same motion, so the cases differ only in their
    // parameters.
    std::mt19937 rng(7);
    S3DBonePhysicsEnvironment env;
    double widest = 0.0;
    for (int i = 0; i < 300; ++i) {
      Wander(env, rng);
      bone->UpdatePhysicsTree(env, nullptr, kStep);
      const S3DVector tip = bone->GetPhysicsState().tip;
      // The default stretch limits for a handle of length 1. This is asserted before the angle is
      // measured, since the angle of a collapsed tip would mean nothing.
      ASSERT_GE(tip.Length(), 0.95 - 1e-9) << c.limitedAngle << " step " << i;
      ASSERT_LE(tip.Length(), 1.05 + 1e-9) << c.limitedAngle << " step " << i;
      const double angle = AngleDegrees(tip, S3DVector{0, 1, 0});
      widest = std::fmax(widest, angle);
      if (c.maxAngle > 0.0) {
        ASSERT_LE(angle, c.maxAngle + 1e-6) << c.limitedAngle << " step " << i;
      }
    }
    if (c.maxAngle == 0.0) {
      // Without a cone the same motion must carry the tip past 90 degrees; otherwise the cases
      // above could pass simply because nothing pushed hard enough.
      EXPECT_GT(widest, 90.0);
    }
  }
}

TEST_F(BonePhysicsTest, ChainUnderGravityHangsAlongIt) {
  // The chain starts 45 degrees away from gravity, so it has to swing down before it can settle.
  Chain(S3DVector{std::sqrt(0.5), -std::sqrt(0.5), 0});
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  Step(env, 300);
  // Taking the bone's origin away leaves the direction in which the last bone points, wherever the
  // chain has moved it.
  const S3DVector last = TipOf(chain[2]) - Origin(chain[2]);
  EXPECT_LT(AngleDegrees(last, env.gravity), 5.0);
  for (S3DModelBoneSpace* bone : chain) EXPECT_TRUE(Finite(bone->GetLocalMatrix()));
}

TEST_F(BonePhysicsTest, MovingTheModelSwingsTheChainAgainstTheMotion) {
  Chain(S3DVector{0, -1, 0});
  S3DBonePhysicsEnvironment env;
  double least = 0.0, most = 0.0;
  for (int i = 0; i < 20; ++i) {
    // Saved before the offset moves, so each step sees a shift of 0.5 along x.
    env.previousMatrix = env.matrix;
    env.previousOffset = env.offset;
    env.offset.x += 0.5;  // the model starts running toward +x
    Step(env, 1);
    // In the first eight steps the tip may not get ahead of the model; later it is free to swing
    // forward. As the maximum starts at 0, the check below fails on any positive x.
    if (i < 8) most = std::fmax(most, TipOf(chain[2]).x);
    least = std::fmin(least, TipOf(chain[2]).x);
  }
  EXPECT_LT(least, -0.05);
  EXPECT_LE(most, 0.0);
}

TEST_F(BonePhysicsTest, TipIsPushedOutOfASphereInItsPath) {
  Chain(S3DVector{std::sqrt(0.5), -std::sqrt(0.5), 0});
  S3DBonePhysicsParameters p;
  p.collision_radius = 0.1;
  // Bit 16 switches the ignored classes on and the low bits 3 name two of them, which the query
  // shows as 3 << 16 = 0x30000.
  p.ex_flags1 = 0x10003;
  for (S3DModelBoneSpace* bone : chain) bone->SetPhysicsParameters(p);
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  // Left alone the chain comes to rest inside the sphere.
  Step(env, 200);
  // The centre is about 0.14 from where the tip came to rest, well inside the radius of 0.5, so
  // the chain cannot return there without meeting the sphere.
  SphereCollider sphere(TipOf(chain[2]) + S3DVector{0.1, -0.1, 0}, 0.5);
  // The pose and the physics state are separate, and both must be put back for the second run to
  // start like the first.
  for (S3DModelBoneSpace* bone : chain) bone->SetLocalMatrix(S3DMatrix{});
  model->GetRootBone().ResetPhysicsState();
  S3DBoneCollisionContext context;
  context.collider = &sphere;
  context.classMask = 5;
  Step(env, 200, &context);
  EXPECT_GT(sphere.contacts, 0);
  EXPECT_EQ(static_cast<uint32_t>(sphere.include >> kUserClassShift), 5u);
  EXPECT_EQ(static_cast<uint32_t>(sphere.exclude >> kUserClassShift), 0x30000u);
  const S3DVector tip = TipOf(chain[2]);
  // The query sphere's own radius counts too, so the tip stays 0.5 + 0.1 = 0.6 from the centre.
  // The slack allows for the contacts being passed as floats.
  EXPECT_GE((tip - sphere.centre).Length(), sphere.radius + p.collision_radius - 1e-3);
  // Tells a recorded normal of about unit length from a zero vector.
  EXPECT_GT(chain[2]->GetPhysicsState().contactNormal.Length(), 0.5);
  // Without the class bit the bone's query ignores no class.
  p.ex_flags1 = 0x3;
  for (S3DModelBoneSpace* bone : chain) bone->SetPhysicsParameters(p);
  Step(env, 1, &context);
  EXPECT_EQ(static_cast<uint32_t>(sphere.exclude >> kUserClassShift), 0u);
}

TEST_F(BonePhysicsTest, WithoutContactsNoFrictionAndTheCountdownOnlyCountsDown) {
  Chain(S3DVector{1, 0, 0});
  S3DBonePhysicsState state = chain[0]->GetPhysicsState();
  state.contactCountdown = 3;
  chain[0]->SetPhysicsState(state);
  // Its centre is about 173 away from a chain that is 3 long, so it can be asked but not hit.
  SphereCollider far(S3DVector{100, 100, 100}, 1.0);
  S3DBoneCollisionContext context;
  context.collider = &far;
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, -980, 0};
  // The countdown starts at 3, drops by one per step and stays at 0 without going negative.
  const int expected[] = {2, 1, 0, 0, 0};
  for (int n : expected) {
    Step(env, 1, &context);
    EXPECT_EQ(chain[0]->GetPhysicsState().contactCountdown, n);
  }
  // Proves that the collider really was asked, so the zero contacts below are misses and not
  // skipped queries.
  EXPECT_GT(far.queries, 0);
  EXPECT_EQ(far.contacts, 0);
  // The same steps without a collider give the same velocity.
  const S3DVector withCollider = chain[2]->GetPhysicsState().velocity;
  for (S3DModelBoneSpace* bone : chain) bone->SetLocalMatrix(S3DMatrix{});
  model->GetRootBone().ResetPhysicsState();
  // Five steps, as many as the countdown loop above made; with another number the exact comparison
  // would mean nothing.
  Step(env, 5);
  EXPECT_EQ(chain[2]->GetPhysicsState().velocity.y, withCollider.y);
  // A bone that does not collide is never asked about.
  const int before = far.queries;
  for (S3DModelBoneSpace* bone : chain)
    bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics | S3DModelBoneSpace::flagNoCollision);
  Step(env, 3, &context);
  EXPECT_EQ(far.queries, before);
}

TEST_F(BonePhysicsTest, BoneWithoutATipStaysFinite) {
  // A zero handle gives the bone no length and no direction, yet its child still has to be placed
  // and stepped beneath it.
  S3DModelBoneSpace* zero = Bone(u"z", nullptr, S3DVector{}, S3DVector{});
  S3DModelBoneSpace* child = Bone(u"c", zero, S3DVector{0, 1, 0}, S3DVector{0, 1, 0});
  zero->ResetPhysicsState();
  std::mt19937 rng(3);
  S3DBonePhysicsEnvironment env;
  for (int i = 0; i < 100; ++i) {
    Wander(env, rng);
    zero->UpdatePhysicsTree(env, nullptr, kStep);
  }
  EXPECT_TRUE(Finite(zero->GetLocalMatrix()));
  EXPECT_TRUE(Finite(child->GetLocalMatrix()));
  const S3DVector tip = child->GetPhysicsState().tip;
  EXPECT_TRUE(std::isfinite(tip.x) && std::isfinite(tip.y) && std::isfinite(tip.z));
  // Aiming with a zero handle leaves the matrix and tip alone.
  S3DMatrix local(2.0, 3.0, 4.0);
  S3DVector t{1, 2, 3};
  S3DModelBoneSpace::AimBoneAt(local, S3DVector{}, 0.5, t);
  EXPECT_EQ(local.m[1][1], 3.0);
  EXPECT_EQ(t.y, 2.0);
}

TEST_F(BonePhysicsTest, AimingTurnsAndStretchesOrBlendsWithThePose) {
  S3DMatrix local;
  // The handle (1, 0, 0) has to turn by 90 degrees and double in length to reach this tip.
  S3DVector tip{0, 0, 2};
  S3DModelBoneSpace::AimBoneAt(local, S3DVector{1, 0, 0}, 1.0, tip);
  const S3DVector aimed = local * S3DVector{1, 0, 0};
  EXPECT_NEAR(aimed.x, 0.0, 1e-12);
  EXPECT_NEAR(aimed.z, 2.0, 1e-12);
  // Perpendicular directions are turned, not stretched.
  EXPECT_NEAR((local * S3DVector{0, 1, 0}).Length(), 1.0, 1e-12);
  // Half way with the identity pose: a 45 degree turn, half the stretch.
  S3DMatrix posed;
  S3DVector half{0, 0, 2};
  // The tip is passed by reference and comes back as the blended one: 45 degrees is half of 90,
  // and 1.5 lies half way between the posed length 1 and the simulated length 2.
  S3DModelBoneSpace::AimBoneAt(posed, S3DVector{1, 0, 0}, 0.5, half);
  EXPECT_NEAR(AngleDegrees(half, S3DVector{1, 0, 0}), 45.0, 1e-9);
  EXPECT_NEAR(half.Length(), 1.5, 1e-9);
  const S3DVector blended = posed * S3DVector{1, 0, 0};
  // The tip handed back and the matrix must agree, or the next step would start from a tip the
  // bone does not show.
  EXPECT_NEAR((blended - half).Length(), 0.0, 1e-12);
}

TEST_F(BonePhysicsTest, ReferenceFramesFollowTheChain) {
  Chain(S3DVector{1, 0, 0});
  S3DMatrix turn;
  // The arguments are the sine and the cosine, so this is a quarter turn that takes +x to +y.
  turn.RotateOnZ(1.0, 0.0);
  chain[0]->SetLocalMatrix(turn);
  // The offset shifts the second bone's own frame, so it should appear in the origin the third
  // bone sees as its parent's, but not in the second bone's own parent origin.
  chain[1]->SetBoneOffset(S3DVector{0, 0, 1});
  chain[0]->SetPhysicsReferenceFrames(S3DMatrix{}, S3DVector{});
  const S3DBonePhysicsState& s1 = chain[1]->GetPhysicsState();
  // The parent matrix of the second bone is the quarter turn of the first, whose x axis now points
  // along y. The parent origin stays 0 because the first bone sits at the root.
  EXPECT_NEAR(s1.parentMatrix.m[1][0], 1.0, 1e-12);
  EXPECT_NEAR(s1.parentOrigin.Length(), 0.0, 1e-12);
  const S3DBonePhysicsState& s2 = chain[2]->GetPhysicsState();
  S3DMatrix m;
  S3DVector o;
  chain[1]->CalcBoneTransformation(m, o);
  EXPECT_NEAR((s2.parentOrigin - o).Length(), 0.0, 1e-12);
}

TEST_F(BonePhysicsTest, ForcesThatAreNotNumbersLeaveTheChainAtRest) {
  Chain(S3DVector{1, 0, 0});
  // A NaN weight spoils the rest direction in the same way as the NaN gravity below spoils the
  // force, so both inputs are tried together.
  chain[1]->AddEffectiveBone(u"c0", std::nan(""));
  S3DBonePhysicsEnvironment env;
  env.gravity = S3DVector{0, std::nan(""), 0};
  Step(env, 3);
  for (S3DModelBoneSpace* bone : chain) {
    EXPECT_TRUE(Finite(bone->GetLocalMatrix()));
    const S3DBonePhysicsState& st = bone->GetPhysicsState();
    // One length covers three components, since a NaN or an infinity in any of them carries
    // through to it.
    EXPECT_TRUE(std::isfinite(st.tip.Length()) && std::isfinite(st.velocity.Length()));
  }
  // Sound forces move it again afterwards.
  env.gravity = S3DVector{0, -980, 0};
  // Only the gravity is mended; the NaN weight is still on the second bone, and the last one must
  // move all the same.
  Step(env, 30);
  EXPECT_LT(chain[2]->GetPhysicsState().tip.y, -0.1);
}

TEST_F(BonePhysicsTest, EffectiveBonesTurnTheRestDirection) {
  // Base and driver have flags 0, so they are not simulated and the driver keeps the 60 degree
  // turn set below.
  S3DModelBoneSpace* base = Bone(u"base", nullptr, S3DVector{}, S3DVector{1, 0, 0}, 0);
  S3DModelBoneSpace* driver = Bone(u"driver", base, S3DVector{1, 0, 0}, S3DVector{1, 0, 0}, 0);
  S3DMatrix turn;
  turn.RotateOnZ(std::sin(kPi / 3), std::cos(kPi / 3));
  driver->SetLocalMatrix(turn);
  // The tail hangs under the root and not under the driver, so the driver's turn can reach it only
  // as an effective bone.
  S3DModelBoneSpace* tail = Bone(u"tail", nullptr, S3DVector{0, 0, 1}, S3DVector{1, 0, 0});
  struct Case {
    double weight;
    double degrees;
  } cases[] = {{1.0, 60.0}, {0.5, 30.0}, {0.0, 0.0}};
  for (const Case& c : cases) {
    // Without this the weights of the earlier cases would stay in the list beside the new one.
    tail->RemoveAllEffectiveBones();
    tail->AddEffectiveBone(u"driver", c.weight);
    // A name that matches no bone must add nothing, so the expected angles are those of the driver
    // alone.
    tail->AddEffectiveBone(u"no such bone", 1.0);
    tail->SetLocalMatrix(S3DMatrix{});
    tail->ResetPhysicsState();
    S3DBonePhysicsEnvironment env;
    // Long enough for the tail to settle, since the angle below is compared within one degree.
    Step(env, 600);
    const S3DVector tip = tail->GetPhysicsState().tip;
    EXPECT_NEAR(AngleDegrees(tip, S3DVector{1, 0, 0}), c.degrees, 1.0) << c.weight;
    // The measured angle has no sign, so this tells a turn of +60 degrees from one of -60. The
    // slack is for weight 0, where y rests at about 0.
    EXPECT_GE(tip.y, -1e-9) << c.weight;
  }
}

}  // namespace
