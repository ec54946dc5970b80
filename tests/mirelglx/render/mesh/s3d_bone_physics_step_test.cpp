// The spring step of a physics bone: rest, the parameter holds at use
// (hardness, attenuation and friction outside their ranges), the stretch
// and bending limits, collision with its query and its contact damping of
// child reactions, and sibling bones reacting on one parent from threads.
#include "common/mirelglx/render/mesh/s3d_bone_physics_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_bone_physics_step_test {

using Input = S3DBoneSpringState::Input;

// Hits on the steps it is told to (counted from 1), at a fixed point and
// normal; records each query.
class ScriptedCollider : public S3DCollider {
 public:
  struct Query {
    S3DVector centre;
    float radius;
    uint64_t maskExclude;
  };
  std::vector<Query> queries;
  std::vector<int> hitOn;
  S3DFloatVector point, normal{0.0f, 0.0f, 1.0f};
  bool GetBoundingSphere(S3DVector&, double&) override { return false; }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override {
    queries.push_back(Query{centre, radius, info.maskExclude});
    const int n = static_cast<int>(queries.size());
    for (int s : hitOn)
      if (s == n) {
        info.ptHit = point;
        info.vNormal = normal;
        return true;
      }
    return false;
  }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
};

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A parent that slides along x by speed per step and turns about z.
Input Moving(const S3DBonePhysicsParameters& p, int step, double speed = 0.05, double turn = 0.03) {
  Input in;
  in.params = &p;
  in.h = S3DVector{0.0, 0.0, 1.0};
  in.p = S3DVector{0.0, 0.5, 0.0};
  in.dt = 1.0 / 60.0;
  in.T = S3DVector{speed * step, 0.0, 0.0};
  const double a = turn * step;
  in.G.m[0][0] = std::cos(a), in.G.m[0][1] = -std::sin(a);
  in.G.m[1][0] = std::sin(a), in.G.m[1][1] = std::cos(a);
  return in;
}

class BoneSpringTest : public HeapBalancedTest {};

TEST_F(BoneSpringTest, AtRestTheTailStaysOnTheHandleAndTheRotationIsTheIdentity) {
  S3DBonePhysicsParameters p;
  S3DBoneSpringState s;
  Input in;
  in.params = &p;
  in.h = S3DVector{0.2, -0.1, 1.5};
  in.p = S3DVector{1.0, 2.0, 3.0};
  in.T = S3DVector{5.0, 0.0, 0.0};
  in.dt = 0.016;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.Step(in));
    EXPECT_EQ(s.GetTail().x, in.h.x);
    EXPECT_EQ(s.GetTail().y, in.h.y);
    EXPECT_EQ(s.GetTail().z, in.h.z);
    EXPECT_EQ(s.GetRotation().q0, 1.0);
    EXPECT_EQ(s.GetRotation().q1, 0.0);
    EXPECT_EQ(s.GetRotation().q2, 0.0);
    EXPECT_EQ(s.GetRotation().q3, 0.0);
  }
  // No parameters, or no time: no step.
  in.dt = 0.0;
  EXPECT_FALSE(s.Step(in));
  in.dt = 0.016;
  in.params = nullptr;
  EXPECT_FALSE(s.Step(in));
}

TEST_F(BoneSpringTest, TheTailLagsBehindTheParentAndTheRotationFollowsIt) {
  S3DBonePhysicsParameters p;
  S3DBoneSpringState s;
  ASSERT_TRUE(s.Step(Moving(p, 0, 0.05, 0.0)));
  ASSERT_TRUE(s.Step(Moving(p, 1, 0.05, 0.0)));
  // The parent went +x: the tip is left behind (-x in the parent frame).
  EXPECT_LT(s.GetTail().x, 0.0);
  S3DMatrix R;
  s.GetRotation().GetMatrix(R);
  S3DVector turned = R * S3DVector{0.0, 0.0, 1.0};
  S3DVector dir = s.GetTail();
  dir.Normalize();
  EXPECT_NEAR(turned.x, dir.x, 1e-12);
  EXPECT_NEAR(turned.y, dir.y, 1e-12);
  EXPECT_NEAR(turned.z, dir.z, 1e-12);
  // A reset starts from rest again.
  s.Reset();
  EXPECT_FALSE(s.IsValid());
  ASSERT_TRUE(s.Step(Moving(p, 7)));
  EXPECT_EQ(s.GetTail().x, 0.0);
  EXPECT_EQ(s.GetTail().z, 1.0);
}

// Parameters outside their ranges act as the nearest value inside, at use;
// attenuation 2 and friction -1 used to make pow(-1, dt) NaN.
TEST_F(BoneSpringTest, ParametersOutsideTheirRangesActAsTheirLimits) {
  struct Case {
    const char* what;
    double S3DBonePhysicsParameters::*field;
    double outside, limit;
  };
  const Case cases[] = {{"hardness 1.5", &S3DBonePhysicsParameters::hardness, 1.5, 0.99},
                        {"hardness -0.5", &S3DBonePhysicsParameters::hardness, -0.5, 0.0},
                        {"attenuation 2", &S3DBonePhysicsParameters::attenuation, 2.0, 1.0},
                        {"attenuation -1", &S3DBonePhysicsParameters::attenuation, -1.0, 0.0},
                        {"friction -1", &S3DBonePhysicsParameters::frictional_resistance, -1.0, 0.0},
                        {"friction 3", &S3DBonePhysicsParameters::frictional_resistance, 3.0, 1.0},
                        {"min_stretch 1.5", &S3DBonePhysicsParameters::min_stretch, 1.5, 1.0},
                        {"max_stretch 0.5", &S3DBonePhysicsParameters::max_stretch, 0.5, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S3DBonePhysicsParameters a, b;
    a.*c.field = c.outside;
    b.*c.field = c.limit;
    a.collision_radius = b.collision_radius = 0.1;
    S3DBoneSpringState sa, sb;
    ScriptedCollider ca, cb;
    ca.hitOn = cb.hitOn = {5, 6, 20};
    ca.point = cb.point = S3DFloatVector{0.2f, 0.4f, 0.9f};
    ca.normal = cb.normal = S3DFloatVector{0.0f, -1.0f, -1.0f};
    for (int i = 0; i < 40; ++i) {
      Input ia = Moving(a, i), ib = Moving(b, i);
      ia.collider = &ca, ib.collider = &cb;
      ASSERT_TRUE(sa.Step(ia));
      ASSERT_TRUE(sb.Step(ib));
      ASSERT_TRUE(Finite(sa.GetTail())) << i;
      ASSERT_TRUE(Finite(sa.GetVelocity())) << i;
      EXPECT_EQ(sa.GetTail().x, sb.GetTail().x) << i;
      EXPECT_EQ(sa.GetTail().y, sb.GetTail().y) << i;
      EXPECT_EQ(sa.GetTail().z, sb.GetTail().z) << i;
    }
    EXPECT_TRUE(std::isfinite(sa.GetRotation().q0));
  }
  // The stored values are untouched by the step.
  S3DBonePhysicsParameters p;
  p.attenuation = 2.0, p.frictional_resistance = -1.0;
  S3DBoneSpringState s;
  s.Step(Moving(p, 0));
  EXPECT_EQ(p.attenuation, 2.0);
  EXPECT_EQ(p.frictional_resistance, -1.0);
}

TEST_F(BoneSpringTest, UnitStretchLimitsKeepTheRestLength) {
  S3DBonePhysicsParameters p;
  p.min_stretch = p.max_stretch = 1.0;
  S3DBoneSpringState s;
  for (int i = 0; i < 60; ++i) {
    Input in = Moving(p, i, 0.3, 0.1);
    in.h = S3DVector{0.0, 2.0, 0.0};
    ASSERT_TRUE(s.Step(in));
    EXPECT_NEAR(s.GetTail().Length(), 2.0, 1e-12) << i;
  }
  // With the defaults the same motion stretches the bone.
  S3DBonePhysicsParameters d;
  S3DBoneSpringState free;
  double most = 0.0;
  for (int i = 0; i < 60; ++i) {
    Input in = Moving(d, i, 0.3, 0.1);
    in.h = S3DVector{0.0, 2.0, 0.0};
    free.Step(in);
    most = std::max(most, std::fabs(free.GetTail().Length() - 2.0));
  }
  EXPECT_GT(most, 1e-6);
}

TEST_F(BoneSpringTest, TheBendingLimitHoldsTheTailInItsCone) {
  const struct {
    double angle;
    double maxDegrees;  // the largest bend allowed; 180: unlimited
  } cases[] = {{180.0, 0.0}, {170.0, 10.0}, {175.0, 5.0}, {0.0, 180.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    S3DBonePhysicsParameters p;
    p.limited_angle = c.angle;
    p.hardness = 0.0;
    S3DBoneSpringState s;
    double largest = 0.0;
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(s.Step(Moving(p, i, 0.4, 0.0)));
      const S3DVector& d = s.GetTail();
      const double bend = std::atan2(std::hypot(d.x, d.y), d.z) * 180.0 / 3.14159265358979323846;
      largest = std::max(largest, bend);
      EXPECT_LE(bend, c.maxDegrees + 1e-9) << i;
    }
    if (c.angle == 0.0) {
      EXPECT_GT(largest, 10.0);  // no limit applied
    }
    if (c.angle == 180.0) {
      EXPECT_EQ(s.GetRotation().q0, 1.0);
    }
  }
}

TEST_F(BoneSpringTest, ACollisionAsksAtTheTailAndPushesItOut) {
  S3DBonePhysicsParameters p;
  p.collision_radius = 0.25;
  p.ex_flags1 = 0x10005;
  p.frictional_resistance = 0.5;
  S3DBoneSpringState s;
  ScriptedCollider c;
  c.hitOn = {2};
  c.point = S3DFloatVector{0.25f, 0.5f, 0.5f};
  c.normal = S3DFloatVector{0.0f, 0.0f, -2.0f};  // not of unit length
  Input in;
  in.params = &p;
  in.h = S3DVector{0.0, 0.0, 1.0};
  in.p = S3DVector{0.0, 0.5, 0.0};
  in.T = S3DVector{100.0, 0.0, 0.0};
  in.G.m[0][0] = 2.0;  // a scaled parent: the point is G (p + t)
  in.dt = 1.0 / 60.0;
  in.collider = &c;
  ASSERT_TRUE(s.Step(in));
  ASSERT_EQ(c.queries.size(), 1u);
  EXPECT_EQ(c.queries[0].centre.x, 0.0);  // T is not added
  EXPECT_EQ(c.queries[0].centre.y, 0.5);
  EXPECT_EQ(c.queries[0].centre.z, 1.0);
  EXPECT_EQ(c.queries[0].radius, 0.25f);
  // Bits 0-21 of the mask to bits 22-43; the scene classes stay clear.
  EXPECT_EQ(c.queries[0].maskExclude, uint64_t{0x10005} << 22);
  EXPECT_EQ(s.GetContactCount(), 0);
  ASSERT_TRUE(s.Step(in));
  // Toward G^-1 (q + m radius - G p) = (0.125, 0, 0.25), kept at |t| = 1.
  const double n = std::sqrt(0.125 * 0.125 + 0.25 * 0.25);
  EXPECT_NEAR(s.GetTail().x, 0.125 / n, 1e-12);
  EXPECT_NEAR(s.GetTail().y, 0.0, 1e-12);
  EXPECT_NEAR(s.GetTail().z, 0.25 / n, 1e-12);
  EXPECT_EQ(s.GetContactCount(), S3DBoneSpringState::kContactSteps);
  EXPECT_EQ(s.GetContactNormal().z, -1.0);
  for (int i = 3; i >= 0; --i) {
    s.Step(in);
    EXPECT_EQ(s.GetContactCount(), i);
  }
  // A zero mask leaves the record's mask alone.
  p.ex_flags1 = 0;
  s.Step(in);
  EXPECT_EQ(c.queries.back().maskExclude, 0u);
}

// After a collision of the parent, the reactions of a child on it are
// damped by friction^F for four steps (the step of the contact and three
// more), then no longer.
TEST_F(BoneSpringTest, ContactDampsTheChildsReactionForFourSteps) {
  S3DBonePhysicsParameters p;
  p.frictional_resistance = 0.25;
  p.collision_radius = 0.1;
  S3DBoneSpringState parent, child;
  ScriptedCollider c;
  c.hitOn = {1};
  c.point = S3DFloatVector{0.0f, 0.5f, 1.0f};
  Input pin;
  pin.params = &p;
  pin.h = S3DVector{0.0, 0.0, 1.0};
  pin.dt = 1.0 / 60.0;  // F = 1
  pin.collider = &c;
  Input cin = pin;
  cin.collider = nullptr;
  cin.parent = &parent;
  child.Step(cin);  // from rest: no reaction
  std::vector<double> ratios;
  for (int frame = 0; frame < 6; ++frame) {
    parent.Step(pin);
    parent.SetVelocity(S3DVector{});
    child.SetTail(S3DVector{0.0, 0.0, 1.02});
    child.SetVelocity(S3DVector{});
    child.Step(cin);
    // Undamped: f = dir (L0 - l) F elasticity, r = f effect / 2.
    const double undamped = (1.0 - 1.02) * p.elasticity * p.effect * 0.5;
    ratios.push_back(-parent.GetVelocity().z / undamped);
  }
  const double expected[] = {0.25, 0.25, 0.25, 0.25, 1.0, 1.0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ratios[i], expected[i], 1e-12) << i;
}

// Sibling bones on worker threads subtract from one parent's velocity at
// once: every reaction lands (all are equal, so the order cannot change
// the sum). Run under a TSan build too.
TEST_F(BoneSpringTest, SiblingsOnThreadsLoseNoReactionOnTheirParent) {
  S3DBonePhysicsParameters p;
  S3DBoneSpringState parent;
  Input base;
  base.params = &p;
  base.h = S3DVector{0.0, 0.0, 1.0};
  base.dt = 1.0 / 60.0;
  parent.Step(base);
  constexpr int kThreads = 4, kSteps = 2000;
  std::vector<S3DBoneSpringState> children(kThreads);
  Input cin = base;
  cin.parent = &parent;
  for (auto& c : children) c.Step(cin);
  // One reaction, measured alone.
  S3DBoneSpringState probe, probeParent;
  probeParent.Step(base);
  Input pin = cin;
  pin.parent = &probeParent;
  probe.Step(pin);
  probe.SetTail(S3DVector{0.0, 0.0, 1.03});
  probe.Step(pin);
  const double one = probeParent.GetVelocity().z;
  ASSERT_NE(one, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        children[t].SetTail(S3DVector{0.0, 0.0, 1.03});
        children[t].SetVelocity(S3DVector{});
        children[t].Step(cin);
      }
    });
  for (auto& t : threads) t.join();
  double expected = 0.0;
  for (int i = 0; i < kThreads * kSteps; ++i) expected += one;
  EXPECT_EQ(parent.GetVelocity().z, expected);
  EXPECT_EQ(parent.GetVelocity().x, 0.0);
}

}  // namespace
}  // namespace MirelGL
