// Contact response of the physics actors: the point-mass and rigid-body
// answers, the pair answer and the spin helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "physics_test_support.h"
#include "support/heap_balance.h"

namespace s3d_physics_actor_response_test {

using namespace MirelGL;
using Actor = S3DPhysicsScene::Actor;
using Property = S3DPhysicsScene::ActorProperty;
using V = S3DFloatVector;

class ActorResponseTest : public HeapBalancedTest {};

void ExpectVector(const V& got, const V& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.z, want.z, 1e-6);
}

TEST_F(ActorResponseTest, ResponseTable) {
  const V down{0, -1, 0};  // a floor below (+y is down): normal toward the actor
  struct Case {
    const char* name;
    std::function<void(Property&)> property;
    V velocity, spinAxis;
    float spinRate;
    S3DVector point;  // relative to the actor at the origin
    V surface;
    V wantVelocity, wantAxis;
    float wantRate;
  } cases[] = {
      {"no rotation: drop onto a still floor", [](Property& p) { p.nFlags = Property::flagNoRotation; },
       {0, 5, 0}, {1, 0, 0}, 0, {0, 1, 0}, {}, {0, -2.5f, 0}, {1, 0, 0}, 0},
      {"no rotation: moving apart", [](Property& p) { p.nFlags = Property::flagNoRotation; },
       {1, -5, 0}, {0, 1, 0}, 2, {0, 1, 0}, {}, {1, -5, 0}, {0, 1, 0}, 2},
      // A resting actor met by a surface moving at (1, -1, 0): -(1 - f) vo
      // along the tangent plus the bounce, relative to the surface.
      {"no rotation: moving surface", [](Property& p) { p.nFlags = Property::flagNoRotation; },
       {0, 0, 0}, {1, 0, 0}, 0, {0, 1, 0}, {1, -1, 0}, {-(1.0f - 0.15f), -0.5f, 0}, {1, 0, 0}, 0},
      // Fs = 0: g = min(inf, 1) = 1, f = min(1, mu).
      {"no rotation: static friction 0",
       [](Property& p) {
         p.nFlags = Property::flagNoRotation;
         p.fpStaticFriction = 0.0f;
         p.fpFrictionResistance = 0.7f;
       },
       {1, 1, 0}, {1, 0, 0}, 0, {0, 1, 0}, {}, {1.0f - 0.7f, -0.5f, 0}, {1, 0, 0}, 0},
      {"rigid: moving apart keeps velocity and spin", [](Property&) {}, {0, -5, 0}, {0, 0, 1}, 0.1f, {0, 1, 0},
       {}, {0, -5, 0}, {0, 0, 1}, 0.1f},
      {"rigid: straight drop", [](Property&) {}, {0, 5, 0}, {1, 0, 0}, 0, {0, 1, 0}, {}, {0, -2.5f, 0},
       {1, 0, 0}, 0},
      // Rotation weight 0: a = 0 (no bounce term), b = 1; the sliding part
      // turns into spin about z at |rv| / L.
      {"rigid: rotation weight 0", [](Property& p) { p.fpRotationWeight = 0.0f; }, {1, 5, 0}, {1, 0, 0}, 0,
       {0, 1, 0}, {}, {0.4f, 0, 0}, {0, 0, 1}, std::sqrt(0.3f * 0.3f + 2.5f * 2.5f)},
      // A contact at the actor's own position: the tiny d is u, the spin
      // rate is scaled by |d . axis| ke and ends as (1, 0, 0), 0.
      {"rigid: contact at the position", [](Property&) {}, {0, 5, 0}, {0, 0, 1}, 2.0f, {1e-6, 0, 0}, {},
       {0, -2.5f, 0}, {1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Property p;
    c.property(p);
    Actor a;
    a.m_pProperty = &p;
    a.m_vVelocity = c.velocity;
    a.m_vSpinAxis = c.spinAxis;
    a.m_fpSpinRate = c.spinRate;
    a.ApplyCollision(c.point, down, c.surface, 1.0f);
    ExpectVector(a.m_vVelocity, c.wantVelocity);
    ExpectVector(a.m_vSpinAxis, c.wantAxis);
    EXPECT_FLOAT_EQ(a.m_fpSpinRate, c.wantRate);
  }
}

TEST_F(ActorResponseTest, StillSurfaceFormsAndMissingProperty) {
  Property p;
  p.nFlags = Property::flagNoRotation;
  Actor a, b, c;
  for (Actor* x : {&a, &b, &c}) {
    x->m_pProperty = &p;
    x->m_vVelocity = V{0, 5, 0};
  }
  physics_test::StillObject still;
  a.ApplyStaticCollision(S3DVector{0, 1, 0}, V{0, -1, 0});
  b.CollideWithObject(nullptr, &still, S3DVector{0, 1, 0}, V{0, -1, 0});
  ExpectVector(a.m_vVelocity, V{0, -2.5f, 0});
  ExpectVector(b.m_vVelocity, V{0, -2.5f, 0});
  c.CollideWithObject(nullptr, nullptr, S3DVector{0, 1, 0}, V{0, -1, 0});
  ExpectVector(c.m_vVelocity, V{0, 5, 0});

  // A not-a-number approach changes nothing.
  Actor n;
  n.m_pProperty = &p;
  n.m_vVelocity = V{0, NAN, 0};
  n.ApplyStaticCollision(S3DVector{0, 1, 0}, V{0, -1, 0});
  EXPECT_TRUE(std::isnan(n.m_vVelocity.y));

  Actor none;
  none.m_pProperty = nullptr;
  none.m_vVelocity = V{0, 5, 0};
  none.m_fpSpinRate = 1.0f;
  none.ApplyStaticCollision(S3DVector{0, 1, 0}, V{0, -1, 0});
  none.AddAngularVelocity(3.0f, V{0, 1, 0});
  ExpectVector(none.m_vVelocity, V{0, 5, 0});
  EXPECT_EQ(none.m_fpSpinRate, 1.0f);
}

TEST_F(ActorResponseTest, AngularVelocityHelpers) {
  Actor a;
  a.m_vSpinAxis = V{0, 1, 0};
  a.m_fpSpinRate = 2.0f;
  a.AddAngularVelocity(2.0f, V{0, -3, 0});  // cancels exactly
  ExpectVector(a.m_vSpinAxis, V{1, 0, 0});
  EXPECT_EQ(a.m_fpSpinRate, 0.0f);

  a.m_vSpinAxis = V{1, 0, 0};
  a.m_fpSpinRate = 1.0f;
  a.AddAngularVelocity(1.0f, V{0, 2, 0});
  EXPECT_FLOAT_EQ(a.m_fpSpinRate, std::sqrt(2.0f));
  ExpectVector(a.m_vSpinAxis, V{std::sqrt(0.5f), std::sqrt(0.5f), 0});

  // A negative rate turns the axis round.
  a.m_vSpinAxis = V{0, 0, 1};
  a.m_fpSpinRate = -3.0f;
  a.AddAngularVelocity(0.0f, V{0, 0, 0});
  ExpectVector(a.m_vSpinAxis, V{0, 0, -1});
  EXPECT_FLOAT_EQ(a.m_fpSpinRate, 3.0f);

  struct Case {
    V lever, velocity;
    float radius;
    V axis;
    float rate;
  } cases[] = {
      {{0, 1, 0}, {2, 0, 0}, 0.5f, {0, 0, -1}, 4.0f},
      {{0, 1, 0}, {0, 3, 0}, 0.5f, {1, 0, 0}, 0.0f},  // parallel: no turn
      {{0, 1, 0}, {2, 0, 0}, 0.0f, {1, 0, 0}, 0.0f},  // no radius: no endless rate
  };
  for (const Case& c : cases) {
    float rate = -1.0f;
    V axis;
    Actor::CalcAngularVelocity(c.lever, c.velocity, c.radius, rate, axis);
    ExpectVector(axis, c.axis);
    EXPECT_FLOAT_EQ(rate, c.rate);
  }
}

TEST_F(ActorResponseTest, PairIsAnsweredOnceWithTheVelocitiesFromBefore) {
  S3DPhysicsScene scene;
  Property p;
  p.nFlags = Property::flagNoRotation;
  Actor a, b;
  a.m_pProperty = b.m_pProperty = &p;
  a.m_vVelocity = V{0, 5, 0};
  const S3DVector point{0, 1, 0};
  a.CollideWithActor(&scene, &b, point, V{0, -1, 0});
  // wA = 0.5: each answered against the pair's centre-of-mass velocity
  // (0, 2.5, 0) from before, with the partner's elasticity: they part at
  // 0.5 x 0.5 of the 5 they met with, the momentum (0, 5, 0) kept.
  ExpectVector(a.m_vVelocity, V{0, 1.875f, 0});
  ExpectVector(b.m_vVelocity, V{0, 3.125f, 0});
  EXPECT_TRUE(scene.IsInContact(&a, &b));
  EXPECT_TRUE(scene.IsInContact(&b, &a));
  EXPECT_FALSE(scene.IsInContact(&a, &a));
  EXPECT_FALSE(scene.IsInContact(nullptr, &a));

  // Again, from either side, in the same step: nothing.
  a.CollideWithActor(&scene, &b, point, V{0, -1, 0});
  b.CollideWithActor(&scene, &a, point, V{0, 1, 0});
  ExpectVector(a.m_vVelocity, V{0, 1.875f, 0});
  ExpectVector(b.m_vVelocity, V{0, 3.125f, 0});
  EXPECT_EQ(a.GetContactCount(), 1u);
  EXPECT_EQ(b.GetContactCount(), 1u);

  // No scene, no partner, or the actor itself: nothing registered or answered.
  Actor c;
  c.m_pProperty = &p;
  c.m_vVelocity = V{0, 5, 0};
  c.CollideWithActor(nullptr, &a, point, V{0, -1, 0});
  c.CollideWithActor(&scene, nullptr, point, V{0, -1, 0});
  c.CollideWithActor(&scene, &c, point, V{0, -1, 0});
  ExpectVector(c.m_vVelocity, V{0, 5, 0});
  EXPECT_EQ(c.GetContactCount(), 0u);

  // A partner without a property is registered but not answered.
  Actor d;
  d.m_pProperty = nullptr;
  c.CollideWithActor(&scene, &d, point, V{0, -1, 0});
  EXPECT_TRUE(scene.IsInContact(&c, &d));
  ExpectVector(c.m_vVelocity, V{0, 5, 0});
}

TEST_F(ActorResponseTest, WeightlessPairStaysANumber) {
  S3DPhysicsScene scene;
  Property p;
  p.nFlags = Property::flagNoRotation;
  p.fpWeight = 0.0f;
  Actor a, b;
  a.m_pProperty = b.m_pProperty = &p;
  a.m_vVelocity = V{0, 5, 0};
  a.CollideWithActor(&scene, &b, S3DVector{0, 1, 0}, V{0, -1, 0});
  for (const V& v : {a.m_vVelocity, b.m_vVelocity}) EXPECT_FALSE(v.IsNaN());
  ExpectVector(a.m_vVelocity, V{0, 1.875f, 0});
  ExpectVector(b.m_vVelocity, V{0, 3.125f, 0});
}

// Many threads answer overlapping pairs at once: each pair once, and no
// thread reads a partner's state while it is written (the sanitizer and
// the totals see it).
TEST_F(ActorResponseTest, ConcurrentPairAnswersRegisterEveryPairOnce) {
  S3DPhysicsScene scene;
  Property p;
  p.nFlags = Property::flagNoRotation;
  constexpr int kActors = 16;
  std::vector<Actor*> actors;
  for (int i = 0; i < kActors; ++i) {
    actors.push_back(new Actor);
    actors.back()->m_pProperty = &p;
    actors.back()->m_vVelocity = V{0, 1, 0};
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kActors; ++i)
        for (int j = 0; j < kActors; ++j)
          if ((i + j + t) % 2 == 0 && i != j)
            actors[i]->CollideWithActor(&scene, actors[j], S3DVector{0, 1, 0}, V{0, -1, 0});
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kActors; ++i) {
    EXPECT_EQ(actors[i]->GetContactCount(), static_cast<uint32_t>(kActors - 1)) << i;
    for (int j = 0; j < kActors; ++j)
      if (i != j) { EXPECT_TRUE(scene.IsInContact(actors[i], actors[j])); }
    EXPECT_FALSE(actors[i]->m_vVelocity.IsNaN());
  }
  for (Actor* a : actors) delete a;
}

}  // namespace
