// Hostile use of the physics scene: pair answers that must keep momentum
// and never add energy, piles and columns that must stay put, lists
// changed from other threads and callbacks while a step runs, broken
// numbers and time steps at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "physics_test_support.h"
#include "support/heap_balance.h"
#include "system/s_system.h"

namespace s3d_physics_attack_test {

using namespace MirelGL;
using physics_test::StillObject;
using Actor = S3DPhysicsScene::Actor;
using Property = S3DPhysicsScene::ActorProperty;
using Environment = S3DPhysicsScene::Environment;
using Sphere = S3DPhysicsScene::CollisionSphere;
using V = S3DFloatVector;

constexpr float kDt = 1.0f / 60.0f;

float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Add(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Scaled(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
void ExpectSame(const V& got, const V& want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
}

class PhysicsPairAttack : public HeapBalancedTest {};

// One pair answer between A at the origin and B at (0, 2, 0) along y (the
// normal toward A is (0, -1, 0), the contact half way): the normal
// momentum is kept and they part no faster than e_A e_B times the speed
// they met with.
TEST_F(PhysicsPairAttack, PairAnswerKeepsMomentumAndAddsNoEnergy) {
  const V n{0, -1, 0};
  struct Case {
    const char* name;
    bool rigid;
    float wA, wB, eA, eB;
    float vA, vB;  // along +y (A moves toward B when vA > vB)
  } cases[] = {
      {"equal point masses, elastic", false, 1, 1, 1, 1, 3, -1},
      {"equal point masses, one at rest", false, 1, 1, 1, 1, 2, 0},
      {"equal rigid bodies, elastic", true, 1, 1, 1, 1, 3, -1},
      {"equal rigid bodies, both moving the same way", true, 1, 1, 1, 1, 5, 1},
      {"light against heavy", false, 1, 9, 1, 1, 4, 0},
      {"heavy against light", false, 9, 1, 1, 1, 4, 0},
      {"heavy against light, rigid", true, 9, 1, 0.8f, 0.6f, 4, -2},
      {"unequal, half elastic", false, 2, 3, 0.5f, 0.5f, 1, -6},
      {"unequal, inelastic", true, 3, 2, 0, 1, 2, -1},
      {"default elasticity", true, 1, 1, 0.5f, 0.5f, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DPhysicsScene scene;
    Property pa, pb;
    pa.nFlags = pb.nFlags = c.rigid ? 0u : uint32_t{Property::flagNoRotation};
    pa.fpWeight = c.wA;
    pb.fpWeight = c.wB;
    pa.fpElasticity = c.eA;
    pb.fpElasticity = c.eB;
    Actor a, b;
    a.m_pProperty = &pa;
    b.m_pProperty = &pb;
    b.SetPosition(S3DVector{0, 2, 0});
    a.m_vVelocity = V{0, c.vA, 0};
    b.m_vVelocity = V{0, c.vB, 0};
    a.CollideWithActor(&scene, &b, S3DVector{0, 1, 0}, n);
    const float before = c.wA * c.vA + c.wB * c.vB;
    const float after = c.wA * a.m_vVelocity.y + c.wB * b.m_vVelocity.y;
    EXPECT_NEAR(after, before, 1e-4f * (1.0f + std::fabs(before)));
    const float met = c.vA - c.vB;
    const float parted = b.m_vVelocity.y - a.m_vVelocity.y;
    EXPECT_NEAR(parted, c.eA * c.eB * met, 1e-4f * met);
    EXPECT_LE(parted, met * (1.0f + 1e-5f));
    for (const Actor* x : {&a, &b}) {
      EXPECT_EQ(x->m_vVelocity.x, 0.0f);
      EXPECT_EQ(x->m_vVelocity.z, 0.0f);
      EXPECT_EQ(x->m_fpSpinRate, 0.0f);
    }
    // Equal elastic masses exchange their velocities.
    if (c.wA == c.wB && c.eA == 1 && c.eB == 1) {
      EXPECT_NEAR(a.m_vVelocity.y, c.vB, 1e-5f);
      EXPECT_NEAR(b.m_vVelocity.y, c.vA, 1e-5f);
    }
  }
}

// Bodies already parting are not answered, whatever their masses.
TEST_F(PhysicsPairAttack, PartingPairIsLeftAlone) {
  for (bool rigid : {false, true}) {
    S3DPhysicsScene scene;
    Property pa, pb;
    pa.nFlags = pb.nFlags = rigid ? 0u : uint32_t{Property::flagNoRotation};
    pb.fpWeight = 7.0f;
    Actor a, b;
    a.m_pProperty = &pa;
    b.m_pProperty = &pb;
    b.SetPosition(S3DVector{0, 2, 0});
    a.m_vVelocity = V{0.5f, -1.0f, 0.25f};
    b.m_vVelocity = V{-0.125f, 3.0f, 0};
    a.CollideWithActor(&scene, &b, S3DVector{0, 1, 0}, V{0, -1, 0});
    SCOPED_TRACE(rigid);
    ExpectSame(a.m_vVelocity, V{0.5f, -1.0f, 0.25f});
    ExpectSame(b.m_vVelocity, V{-0.125f, 3.0f, 0});
  }
}

// Spheres of radius 0.5 over a box whose top face is y = 9 (+y is down);
// the set is rebuilt from the actors before every step.
class SphereWorld {
 public:
  explicit SphereWorld(const Property* property = &Actor::s_defaultProperty) : m_property(property) {}
  Actor* Add(const S3DVector& position, const V& velocity = {}) {
    auto a = std::make_unique<Actor>();
    a->m_pProperty = m_property;
    a->m_pSpheres = &m_sphere;
    a->m_nSphereCount = 1;
    a->SetPosition(position);
    a->m_vVelocity = velocity;
    scene.AddActor(a.get());
    actors.push_back(std::move(a));
    return actors.back().get();
  }
  void Step(float dt = kDt) {
    S3DCollision& set = scene.GetCollision();
    set.ClearBuffer();
    if (withBox) {
      ASSERT_EQ(scene.AddSolidCube(&m_box, V{0, 17, 0}, V{8, 8, 8}, 0), 0);
    }
    for (auto& a : actors) {
      const S3DVector p = a->GetPosition();
      scene.AddSolidSphere(a.get(), V{float(p.x), float(p.y), float(p.z)}, m_sphere.radius, 0);
    }
    scene.Step(&set, S3DPhysicsScene::Tolerances{0.01f, 0.0f}, dt);
  }
  S3DPhysicsScene scene;
  std::vector<std::unique_ptr<Actor>> actors;
  bool withBox = true;

 private:
  const Property* m_property;
  const Sphere m_sphere{0, 0, 0, 0.5f};
  StillObject m_box;
};

// Two equal elastic spheres meeting head-on through the jobs: they part no
// faster than they met, and the momentum is kept.
TEST(PhysicsSceneAttack, HeadOnSpheresPartNoFasterThanTheyMet) {
  for (bool rigid : {false, true}) {
    SCOPED_TRACE(rigid);
    Property p;
    p.nFlags = rigid ? 0u : uint32_t{Property::flagNoRotation};
    p.fpElasticity = 1.0f;
    SphereWorld world(&p);
    Environment e;
    e.fpAccelerationY = 0.0f;
    e.fpResistance = 0.0f;
    world.scene.SetEnvironment(e);
    world.withBox = false;
    Actor* a = world.Add(S3DVector{-2, 0, 0}, V{3, 0, 0});
    Actor* b = world.Add(S3DVector{2, 0, 0}, V{-3, 0, 0});
    for (int s = 0; s < 120; ++s) world.Step();
    const float parted = b->m_vVelocity.x - a->m_vVelocity.x;
    EXPECT_GT(parted, 0.0f);
    EXPECT_LE(parted, 6.0f * (1.0f + 1e-4f));
    EXPECT_NEAR(a->m_vVelocity.x + b->m_vVelocity.x, 0.0f, 1e-4f);
  }
}

// A column of five spheres resting on the box, spin on: it stays a column
// at rest.
TEST(PhysicsSceneAttack, RestingColumnStaysAtRest) {
  SphereWorld world;
  for (int i = 0; i < 5; ++i) world.Add(S3DVector{0, 8.5 - i, 0});
  for (int s = 0; s < 400; ++s) world.Step();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Actor& a = *world.actors[i];
    EXPECT_NEAR(a.m_vPosition.x, 0.0, 0.05);
    EXPECT_NEAR(a.m_vPosition.y, 8.5 - i, 0.1);
    EXPECT_NEAR(a.m_vPosition.z, 0.0, 0.05);
    // Each step's gravity is answered by the push-out and the nearest
    // contact, so a small speed remains; a column thrown apart gains far
    // more.
    EXPECT_LT(a.m_vVelocity.Length(), 2.0);
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// Eight threads answer every pair of sixteen actors of unequal weights
// (some rigid, some point masses), each pair from both sides in shuffled
// orders: every pair answer holds both actors, so the total momentum along
// the normal is kept whatever the interleaving, and no two threads
// answering one pair from opposite sides deadlock.
TEST_F(PhysicsPairAttack, PairsAnsweredFromManyThreadsKeepTheTotalMomentum) {
  constexpr int kActors = 16, kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    S3DPhysicsScene scene;
    std::mt19937 random(round + 11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Property> properties(kActors);
    std::vector<std::unique_ptr<Actor>> actors;
    double before = 0.0;
    for (int i = 0; i < kActors; ++i) {
      properties[i].nFlags = i % 2 ? 0u : uint32_t{Property::flagNoRotation};
      properties[i].fpWeight = 0.5f + 2.0f * (u(random) + 1.0f);
      properties[i].fpElasticity = 0.5f * (u(random) + 1.0f);
      actors.push_back(std::make_unique<Actor>());
      actors.back()->m_pProperty = &properties[i];
      actors.back()->m_vVelocity = V{0, 4.0f * u(random), 0};
      before += double(properties[i].fpWeight) * actors.back()->m_vVelocity.y;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::vector<std::pair<int, int>> order;
        for (int i = 0; i < kActors; ++i)
          for (int j = 0; j < kActors; ++j)
            if (i != j) order.emplace_back(i, j);
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        // A head-on contact along y: the actor of the lower index is
        // taken to lie below (at larger y, +y is down).
        for (auto [i, j] : order)
          actors[i]->CollideWithActor(&scene, actors[j].get(), S3DVector{}, V{0, i < j ? 1.0f : -1.0f, 0});
      });
    for (auto& t : threads) t.join();
    double after = 0.0;
    for (int i = 0; i < kActors; ++i) {
      EXPECT_EQ(actors[i]->GetContactCount(), uint32_t{kActors - 1}) << i;
      EXPECT_FALSE(actors[i]->m_vVelocity.IsNaN()) << i;
      after += double(properties[i].fpWeight) * actors[i]->m_vVelocity.y;
    }
    EXPECT_NEAR(after, before, 1e-3 * (1.0 + std::fabs(before)));
  }
}

// A partner whose state or property holds no number, or weights at their
// edges: a sound actor keeps a number (answered against what is left of
// the pair), and the heavier-without-bound side does not move.
TEST_F(PhysicsPairAttack, BrokenPartnersLeaveSoundActorsANumber) {
  const float inf = INFINITY, nan = NAN;
  struct Case {
    const char* name;
    float wA, wB, eB;
    V vB;
    bool aStill;  // A keeps its velocity exactly
  } cases[] = {
      {"partner velocity not a number", 1, 1, 0.5f, V{nan, 0, 0}, true},
      {"partner velocity endless", 1, 1, 0.5f, V{0, -inf, 0}, true},
      {"partner weight not a number", 1, nan, 0.5f, V{0, -1, 0}, false},
      {"partner weight endless", 1, inf, 0.5f, V{0, -1, 0}, false},
      {"own weight endless", inf, 1, 0.5f, V{0, -1, 0}, false},
      {"partner weight negative", 1, -3, 0.5f, V{0, -1, 0}, false},
      {"partner elasticity not a number", 1, 1, nan, V{0, -1, 0}, false},
  };
  for (bool rigid : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(rigid);
      S3DPhysicsScene scene;
      Property pa, pb;
      pa.nFlags = pb.nFlags = rigid ? 0u : uint32_t{Property::flagNoRotation};
      pa.fpWeight = c.wA;
      pb.fpWeight = c.wB;
      pb.fpElasticity = c.eB;
      Actor a, b;
      a.m_pProperty = &pa;
      b.m_pProperty = &pb;
      b.SetPosition(S3DVector{0, 2, 0});
      a.m_vVelocity = V{0, 3, 0};
      b.m_vVelocity = c.vB;
      a.CollideWithActor(&scene, &b, S3DVector{0, 1, 0}, V{0, -1, 0});
      EXPECT_FALSE(a.m_vVelocity.IsNaN());
      EXPECT_TRUE(std::isfinite(a.m_vVelocity.Length()));
      EXPECT_TRUE(std::isfinite(a.m_fpSpinRate));
      if (c.aStill) ExpectSame(a.m_vVelocity, V{0, 3, 0});
      // A body of endless weight is not moved by a finite one: it acts as
      // a still wall to its partner.
      if (std::isinf(c.wA)) ExpectSame(a.m_vVelocity, V{0, 3, 0});
      if (std::isinf(c.wB)) ExpectSame(b.m_vVelocity, c.vB);
      if (std::isinf(c.wB) && !rigid) {
        EXPECT_LT(a.m_vVelocity.y, -1.0f);
      }
    }
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// Steps run on stock threads; the heaps' own per-test leak check of the
// test main counts the stock pool apart, so these are plain tests.

// While one thread steps, another changes the list and the actors, and a
// third tries to step too: the list operations and the motion locks keep
// every state whole, overlapping steps do nothing, and actors added
// meanwhile take part from a later step.
TEST(PhysicsSceneAttack, ListAndActorsChangedFromOtherThreadsDuringSteps) {
  SphereWorld world;
  for (int i = 0; i < 24; ++i) world.Add(S3DVector{(i % 6) * 1.2 - 3.0, 7.0 - (i / 6) * 1.2, 0.0});
  std::vector<std::unique_ptr<Actor>> extras;
  const Sphere sphere{0, 0, 0, 0.5f};
  for (int i = 0; i < 16; ++i) {
    extras.push_back(std::make_unique<Actor>());
    extras.back()->m_pSpheres = &sphere;
    extras.back()->m_nSphereCount = 1;
    extras.back()->SetPosition(S3DVector{i * 1.5 - 12.0, 0, 6.0});
  }
  std::vector<Actor*> all;
  for (auto& a : world.actors) all.push_back(a.get());
  std::atomic<bool> done{false};
  std::atomic<int> meddled{0};
  std::thread meddler([&] {
    std::mt19937 random(5);
    while (!done.load()) {
      S3DPhysicsScene& scene = world.scene;
      switch (random() % 6) {
        case 0: scene.AddActor(extras[random() % extras.size()].get()); break;
        case 1:
          // Back to the world's own actors.
          scene.ClearActors();
          scene.AddActors(all.data(), static_cast<uint32_t>(all.size()));
          break;
        case 2: (void)scene.GetActorAt(random() % 64); break;
        case 3: (void)scene.IndexOfActor(extras[0].get()); break;
        case 4: (void)scene.IsInContact(all[random() % all.size()], all[random() % all.size()]); break;
        case 5: {
          Actor* a = all[random() % all.size()];
          const S3DVector p = a->GetPosition();
          a->SetPosition(p);
          (void)a->GetOrientation();
          break;
        }
      }
      ++meddled;
    }
  });
  std::thread second([&] {
    while (!done.load()) world.scene.Step(nullptr, S3DPhysicsScene::Tolerances{}, 1e-9f);
  });
  // Stepping goes on until the meddler has meddled: on a crowded machine
  // it may not have run at all during the first 60 steps.
  for (int s = 0; s < 60 || meddled.load() == 0; ++s) world.Step();
  done = true;
  meddler.join();
  second.join();
  EXPECT_GT(meddled.load(), 0);
  EXPECT_FALSE(world.scene.IsStepping());
  for (Actor* a : all) {
    const S3DVector p = a->GetPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_LT(p.y, 9.0);
  }
}

// Time steps at their edges: nothing at or below 1e-5, for no number or
// an endless one; the smallest step above advances; an enormous finite
// step (its drag stops every actor, or its gravity overflows) ends, and so
// do the steps after it.
TEST(PhysicsSceneAttack, TimeStepEdges) {
  enum Moves { still, moves, any };
  struct Case {
    float dt;
    Moves moves;
  } cases[] = {
      {0.0f, still},
      {-0.0f, still},
      {1e-5f, still},  // just below 1e-5 in double
      {std::nextafter(1e-5f, 1.0f), moves},
      {FLT_TRUE_MIN, still},
      {-1.0f, still},
      {-INFINITY, still},
      {INFINITY, still},
      {NAN, still},
      {kDt, moves},
      {1e30f, any},
      {FLT_MAX, any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    SphereWorld world;
    Actor* a = world.Add(S3DVector{0, 8.5, 0}, V{1, -2, 0.5f});
    Actor* b = world.Add(S3DVector{0.2, 7.6, 0}, V{0, 3, 0});
    a->m_fpSpinRate = 1.0f;
    const S3DVector pa = a->GetPosition(), pb = b->GetPosition();
    world.Step(c.dt);
    if (c.moves != any) {
      EXPECT_EQ(a->GetPosition().y != pa.y || b->GetPosition().y != pb.y, c.moves == moves);
    }
    if (c.moves == still) {
      EXPECT_EQ(a->m_vVelocity.y, -2.0f);
      EXPECT_EQ(a->GetContactCount(), 0u);
    }
    for (int s = 0; s < 3; ++s) world.Step();
    EXPECT_FALSE(world.scene.IsStepping());
  }
}

// Collision spheres whose numbers lie: radii that are no number, endless,
// negative or zero, offsets far away, a scale of zero, and an actor of many
// real spheres. The steps end, and a sound actor beside them rests as one
// alone would.
TEST(PhysicsSceneAttack, LyingSpheresLeaveASoundNeighbourAlone) {
  const float inf = INFINITY, nan = NAN;
  const std::vector<std::vector<Sphere>> shapes = {
      {{0, 0, 0, nan}},
      {{0, 0, 0, inf}},
      {{0, 0, 0, -inf}},
      {{0, 0, 0, -1.0f}},
      {{0, 0, 0, 0.0f}},
      {{1e30f, 0, 0, 0.5f}},
      {{nan, nan, nan, 0.5f}},
      {{0, 0, 0, 0.5f}, {0, 0, 0, FLT_MAX}},
  };
  Property p;
  S3DPhysicsScene scene;
  S3DPhysicsScene alone;
  StillObject box;
  for (S3DPhysicsScene* s : {&scene, &alone}) ASSERT_EQ(s->AddSolidCube(&box, V{0, 17, 0}, V{8, 8, 8}, 0), 0);
  std::vector<std::unique_ptr<Actor>> actors;
  for (size_t i = 0; i < shapes.size(); ++i) {
    actors.push_back(std::make_unique<Actor>());
    Actor& a = *actors.back();
    a.m_pProperty = &p;
    a.m_pSpheres = shapes[i].data();
    a.m_nSphereCount = static_cast<uint32_t>(shapes[i].size());
    a.SetPosition(S3DVector{double(i) * 1.5 - 6.0, 8.0, -4.0});
    scene.AddActor(&a);
  }
  std::vector<Sphere> many(20000, Sphere{0, 0, 0, 0.5f});
  for (size_t i = 0; i < many.size(); ++i) many[i].x = float(i % 100) * 0.01f;
  Actor crowd;
  crowd.m_pSpheres = many.data();
  crowd.m_nSphereCount = static_cast<uint32_t>(many.size());
  crowd.SetPosition(S3DVector{0, 8.0, 4.0});
  scene.AddActor(&crowd);
  Actor scaled;
  scaled.m_pSpheres = shapes[4].data();
  scaled.m_nSphereCount = 1;
  scaled.m_vScale = V{0, 0, 0};
  scene.AddActor(&scaled);
  const Sphere one{0, 0, 0, 0.5f};
  Actor sound, same;
  for (Actor* a : {&sound, &same}) {
    a->m_pSpheres = &one;
    a->m_nSphereCount = 1;
    a->SetPosition(S3DVector{6.0, 8.0, 6.0});
  }
  scene.AddActor(&sound);
  alone.AddActor(&same);
  const S3DPhysicsScene::Tolerances tol{0.01f, 0.0f};
  for (int s = 0; s < 20; ++s) {
    scene.Step(&scene.GetCollision(), tol, kDt);
    alone.Step(&alone.GetCollision(), tol, kDt);
  }
  EXPECT_EQ(sound.GetPosition().y, same.GetPosition().y);
  EXPECT_EQ(sound.m_vVelocity.y, same.m_vVelocity.y);
  EXPECT_LT(crowd.GetPosition().y, 9.0);
}

}  // namespace

namespace s3d_physics_attack_test {

// An actor's AdjustEnvironment that changes the scene's environment: the
// running step keeps applying the environment it began with to every
// actor, the change holds from the next step on.
TEST(PhysicsSceneAttack, EnvironmentChangedDuringAStepHoldsFromTheNext) {
  struct Changer : Actor {
    S3DPhysicsScene* scene = nullptr;
    void AdjustEnvironment(Environment&) override {
      Environment still;
      still.fpAccelerationY = 0.0f;
      still.fpResistance = 0.0f;
      scene->SetEnvironment(still);
    }
  };
  S3DPhysicsScene scene;
  Changer first;
  first.scene = &scene;
  Actor second;
  scene.AddActor(&first);
  scene.AddActor(&second);
  scene.Step(nullptr, S3DPhysicsScene::Tolerances{}, 0.1f);
  EXPECT_GT(first.m_vVelocity.y, 0.9f);
  EXPECT_EQ(second.m_vVelocity.y, first.m_vVelocity.y);
  const float after = second.m_vVelocity.y;
  scene.Step(nullptr, S3DPhysicsScene::Tolerances{}, 0.1f);
  EXPECT_EQ(second.m_vVelocity.y, after);
  EXPECT_EQ(scene.GetEnvironment().fpAccelerationY, 0.0f);
}

}  // namespace

namespace s3d_physics_attack_test {

// Callbacks on the work threads answer pairs of their own with random
// other actors (some holding the scene lock), move them, read the list and
// grow it: no step hangs,
// every contact is registered in both lists exactly once, and every
// state keeps a number.
TEST(PhysicsSceneAttack, CallbacksOnWorkThreadsAnswerOtherPairs) {
  struct Busy : Actor {
    S3DPhysicsScene* scene = nullptr;
    std::vector<Actor*>* all = nullptr;
    Actor* extra = nullptr;
    std::atomic<uint32_t> seed{1};
    bool OnCollision(Object* object, const S3DVector& point, const S3DFloatVector& normal, float) override {
      uint32_t s = seed.fetch_add(7919);
      for (int i = 0; i < 4; ++i) {
        s = s * 1664525u + 1013904223u;
        Actor* other = (*all)[(s >> 8) % all->size()];
        // Sometimes under the scene lock, which the answer takes again.
        const bool locked = (s >> 4) % 3 == 0;
        if (locked) scene->Lock();
        CollideWithActor(scene, other, point, normal);
        if (locked) scene->Unlock();
        other->SetPosition(other->GetPosition());
        (void)scene->IsInContact(this, other);
      }
      (void)scene->GetActorAt(scene->GetActorCount() - 1);
      if (s % 5 == 0) scene->AddActor(extra);
      return (s >> 3) % 2 == 0 && object != nullptr;
    }
  };
  for (uint32_t contexts : {4u, 8u, 32u}) {
    SCOPED_TRACE(contexts);
    struct Contexts {
      uint32_t old = MSystem::g_cpuLogicalCount;
      ~Contexts() { MSystem::g_cpuLogicalCount = old; }
    } restore;
    MSystem::g_cpuLogicalCount = contexts;
    S3DPhysicsScene scene;
    StillObject box;
    const Sphere sphere{0, 0, 0, 0.5f};
    std::vector<std::unique_ptr<Busy>> owned;
    std::vector<Actor*> all;
    Actor extra;
    for (int i = 0; i < 48; ++i) {
      owned.push_back(std::make_unique<Busy>());
      Busy& a = *owned.back();
      a.scene = &scene;
      a.all = &all;
      a.extra = &extra;
      a.m_pSpheres = &sphere;
      a.m_nSphereCount = 1;
      a.SetPosition(S3DVector{(i % 8) * 1.05 - 4.0, 8.3 - (i / 8) * 1.05, 0.0});
      all.push_back(&a);
    }
    for (int s = 0; s < 20; ++s) {
      scene.ClearActors();
      scene.AddActors(all.data(), static_cast<uint32_t>(all.size()));
      S3DCollision& set = scene.GetCollision();
      set.ClearBuffer();
      ASSERT_EQ(scene.AddSolidCube(&box, V{0, 17, 0}, V{8, 8, 8}, 0), 0);
      for (Actor* a : all) {
        const S3DVector p = a->GetPosition();
        scene.AddSolidSphere(a, V{float(p.x), float(p.y), float(p.z)}, 0.5f, 0);
      }
      scene.Step(&set, S3DPhysicsScene::Tolerances{0.01f, 0.0f}, kDt);
      for (Actor* a : all) {
        for (uint32_t i = 0; i < a->GetContactCount(); ++i) {
          Actor* other = a->GetContactAt(i);
          ASSERT_TRUE(scene.IsInContact(other, a));
          for (uint32_t j = i + 1; j < a->GetContactCount(); ++j) ASSERT_NE(a->GetContactAt(j), other);
        }
        ASSERT_FALSE(a->m_vVelocity.IsNaN());
        ASSERT_TRUE(std::isfinite(a->m_fpSpinRate));
      }
    }
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// A partner that is not in the scene's list (its shape left in the set, or
// an actor taken out of the list) is never cleared by a step: answering it
// step after step must not grow its contact list without bound.
TEST_F(PhysicsPairAttack, PartnerOutsideTheListGainsEachContactOnce) {
  S3DPhysicsScene scene;
  Property p;
  p.nFlags = Property::flagNoRotation;
  Actor a, outside;
  a.m_pProperty = outside.m_pProperty = &p;
  scene.AddActor(&a);
  for (int s = 0; s < 100; ++s) {
    scene.Step(nullptr, S3DPhysicsScene::Tolerances{}, kDt);
    ASSERT_EQ(a.GetContactCount(), 0u);
    a.m_vVelocity = V{0, 1, 0};
    a.CollideWithActor(&scene, &outside, S3DVector{0, 1, 0}, V{0, -1, 0});
    EXPECT_EQ(a.GetContactCount(), 1u);
  }
  EXPECT_EQ(outside.GetContactCount(), 1u);
  EXPECT_TRUE(scene.IsInContact(&outside, &a));
}

}  // namespace

namespace s3d_physics_attack_test {

// A no-move actor (a post standing on the box) never moves, though every
// step's gravity keeps adding to its velocity: others meeting it bounce as
// off a still wall, not off a body falling ever faster, and it takes no
// share of their momentum.
TEST(PhysicsSceneAttack, NoMoveActorIsAStillWallToOthers) {
  for (bool rigid : {false, true}) {
    SCOPED_TRACE(rigid);
    Property post, ball;
    post.nFlags = Property::flagNoMove | Property::flagNoRotation;
    ball.nFlags = rigid ? 0u : uint32_t{Property::flagNoRotation};
    SphereWorld world(&ball);
    Actor* p = world.Add(S3DVector{0, 8.5, 0});
    p->m_pProperty = &post;
    // The post has been standing for a while.
    for (int s = 0; s < 300; ++s) world.Step();
    ASSERT_GT(p->m_vVelocity.y, 20.0f);
    ASSERT_EQ(p->m_vPosition.y, 8.5);
    Actor* b = world.Add(S3DVector{0, 6.0, 0});
    float fastest = 0.0f;
    for (int s = 0; s < 200; ++s) {
      world.Step();
      fastest = std::max(fastest, float(b->m_vVelocity.Length()));
    }
    EXPECT_EQ(p->m_vPosition.y, 8.5);
    // Dropped 1.5 onto the post: never faster than the fall gives (5.4).
    EXPECT_LT(fastest, 6.0f);
    EXPECT_NEAR(b->m_vPosition.y, 7.5, 0.1);
    EXPECT_NEAR(b->m_vPosition.x, 0.0, 0.1);
  }
  // Directly, from either side: the post keeps its velocity, the ball
  // bounces off velocity 0 with both elasticities (0.5 x 0.5 of 3).
  for (bool fromPost : {false, true}) {
    SCOPED_TRACE(fromPost);
    S3DPhysicsScene scene;
    Property post, ball;
    post.nFlags = Property::flagNoMove;
    ball.nFlags = Property::flagNoRotation;
    Actor p, b;
    p.m_pProperty = &post;
    b.m_pProperty = &ball;
    p.SetPosition(S3DVector{0, 2, 0});
    p.m_vVelocity = V{0, 50, 0};
    b.m_vVelocity = V{0, 3, 0};
    if (fromPost)
      p.CollideWithActor(&scene, &b, S3DVector{0, 1, 0}, V{0, 1, 0});
    else
      b.CollideWithActor(&scene, &p, S3DVector{0, 1, 0}, V{0, -1, 0});
    ExpectSame(p.m_vVelocity, V{0, 50, 0});
    EXPECT_FLOAT_EQ(b.m_vVelocity.y, -0.75f);
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// A list holding null entries, an actor without a property and one actor
// twice (two jobs on it at once): the steps end, nothing is answered
// twice for one pair, and the list's own actors keep numbers.
TEST(PhysicsSceneAttack, NullsMissingPropertiesAndTwiceListedActors) {
  SphereWorld world;
  Actor* twice = world.Add(S3DVector{0, 8.0, 0}, V{0, 2, 0});
  Actor* partner = world.Add(S3DVector{0.2, 7.0, 0});
  Actor* bare = world.Add(S3DVector{3, 8.0, 0});
  bare->m_pProperty = nullptr;
  world.scene.AddActor(nullptr);
  world.scene.AddActor(twice);
  world.scene.AddActor(nullptr);
  for (int s = 0; s < 60; ++s) {
    world.Step();
    ASSERT_LE(twice->GetContactCount(), 1u);
    ASSERT_LE(partner->GetContactCount(), 1u);
  }
  for (Actor* a : {twice, partner}) {
    EXPECT_FALSE(a->m_vVelocity.IsNaN());
    EXPECT_LT(a->GetPosition().y, 9.0);
  }
  EXPECT_EQ(bare->GetPosition().y, 8.0);
  EXPECT_EQ(world.scene.GetActorCount(), 6u);
}

}  // namespace

namespace s3d_physics_attack_test {

// Callbacks of one scene's jobs step another scene (whose jobs run on the
// same stock threads): the nested steps end and each scene's actors rest
// on their box. (Every sphere's centre is over the box: how many nested
// steps run depends on the threads' timing, and a sphere over the edge
// slides off given enough of them.)
TEST(PhysicsSceneAttack, CallbacksStepAnotherScene) {
  struct Stepper : Actor {
    SphereWorld* inner = nullptr;
    std::atomic<int>* steps = nullptr;
    bool OnCollision(Object*, const S3DVector&, const S3DFloatVector&, float dt) override {
      inner->scene.Step(&inner->scene.GetCollision(), S3DPhysicsScene::Tolerances{0.01f, 0.0f}, dt);
      ++*steps;
      return false;
    }
  };
  SphereWorld inner;
  for (int i = 0; i < 16; ++i) inner.Add(S3DVector{i * 1.05 - 7.875, 8.0, 3.0});
  inner.Step();  // builds the inner set once; the nested steps reuse it
  std::atomic<int> steps{0};
  S3DPhysicsScene outer;
  StillObject box;
  ASSERT_EQ(outer.AddSolidCube(&box, V{0, 17, 0}, V{8, 8, 8}, 0), 0);
  const Sphere sphere{0, 0, 0, 0.5f};
  std::vector<std::unique_ptr<Stepper>> actors;
  for (int i = 0; i < 16; ++i) {
    actors.push_back(std::make_unique<Stepper>());
    actors.back()->inner = &inner;
    actors.back()->steps = &steps;
    actors.back()->m_pSpheres = &sphere;
    actors.back()->m_nSphereCount = 1;
    actors.back()->SetPosition(S3DVector{i * 1.05 - 7.875, 8.4, -3.0});
    outer.AddActor(actors.back().get());
  }
  for (int s = 0; s < 20; ++s) outer.Step(&outer.GetCollision(), S3DPhysicsScene::Tolerances{0.01f, 0.0f}, kDt);
  EXPECT_GT(steps.load(), 0);
  EXPECT_FALSE(outer.IsStepping());
  EXPECT_FALSE(inner.scene.IsStepping());
  for (auto& a : actors) EXPECT_LT(a->GetPosition().y, 9.0);
  for (auto& a : inner.actors) EXPECT_LT(a->GetPosition().y, 9.0);
}

}  // namespace

namespace s3d_physics_attack_test {

// On one work context (no stock thread) the heap counts everything: a
// scene whose callbacks grow the list, answer pairs and are refused
// shapes, stepped with broken time steps and torn down, gives back every
// block it took.
TEST_F(PhysicsPairAttack, SceneOnOneContextGivesEveryBlockBack) {
  struct Contexts {
    uint32_t old = MSystem::g_cpuLogicalCount;
    ~Contexts() { MSystem::g_cpuLogicalCount = old; }
  } restore;
  MSystem::g_cpuLogicalCount = 1;
  struct Grower : Actor {
    S3DPhysicsScene* scene = nullptr;
    Actor* partner = nullptr;
    bool OnCollision(Object*, const S3DVector& point, const S3DFloatVector& normal, float) override {
      for (int i = 0; i < 40; ++i) scene->AddActor(partner);
      CollideWithActor(scene, partner, point, normal);
      EXPECT_EQ(scene->AddSolidSphere(this, V{0, 0, 0}, 1.0f, 0), 1);
      return false;
    }
  };
  {
    SphereWorld world;
    std::vector<std::unique_ptr<Grower>> growers;
    Actor partner;
    for (int i = 0; i < 6; ++i) {
      growers.push_back(std::make_unique<Grower>());
      growers.back()->scene = &world.scene;
      growers.back()->partner = &partner;
    }
    world.Add(S3DVector{0, 8.0, 0});
    for (auto& g : growers) {
      g->m_pSpheres = world.actors[0]->m_pSpheres;
      g->m_nSphereCount = 1;
      g->SetPosition(S3DVector{double(&g - &growers[0]) * 1.2 - 3.0, 8.5, 2.0});
      world.scene.AddActor(g.get());
    }
    for (float dt : {kDt, 0.0f, NAN, kDt, 1e30f, kDt}) world.Step(dt);
    EXPECT_GT(world.scene.GetActorCount(), 7u);
    world.scene.ClearActors();
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// Random pairs (weights, elasticities up to 1, velocities with sliding
// parts, normals in any direction, both answer forms, no spin, the contact
// on the line of the centres): the whole momentum is kept, sliding parts
// included, and the normal speed they part with is at most the one they
// met with.
TEST_F(PhysicsPairAttack, RandomPairsKeepMomentumAndPartNoFaster) {
  std::mt19937 random(29);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    S3DPhysicsScene scene;
    Property pa, pb;
    pa.nFlags = pb.nFlags = round % 2 ? 0u : uint32_t{Property::flagNoRotation};
    pa.fpWeight = 1.5f + u(random);
    pb.fpWeight = 1.5f + u(random);
    pa.fpElasticity = 0.5f + 0.5f * u(random);
    pb.fpElasticity = 0.5f + 0.5f * u(random);
    V n{u(random), u(random), u(random)};
    if (n.Length() < 0.1) n = V{0, -1, 0};
    n.Normalize();
    Actor a, b;
    a.m_pProperty = &pa;
    b.m_pProperty = &pb;
    // B lies across the contact from A: A's centre is on the normal's side.
    b.SetPosition(S3DVector{-2.0 * n.x, -2.0 * n.y, -2.0 * n.z});
    const V vA{3 * u(random), 3 * u(random), 3 * u(random)};
    const V vB{3 * u(random), 3 * u(random), 3 * u(random)};
    a.m_vVelocity = vA;
    b.m_vVelocity = vB;
    a.CollideWithActor(&scene, &b, S3DVector{-n.x, -n.y, -n.z}, n);
    const float met = Dot(Sub(vA, vB), n);  // < 0: approaching
    const V after = Add(Scaled(a.m_vVelocity, pa.fpWeight), Scaled(b.m_vVelocity, pb.fpWeight));
    const V before = Add(Scaled(vA, pa.fpWeight), Scaled(vB, pb.fpWeight));
    EXPECT_NEAR(after.x, before.x, 1e-4f * 20);
    EXPECT_NEAR(after.y, before.y, 1e-4f * 20);
    EXPECT_NEAR(after.z, before.z, 1e-4f * 20);
    const float parted = Dot(Sub(a.m_vVelocity, b.m_vVelocity), n);
    if (met < 0.0f) {
      EXPECT_LE(parted, -met * (1.0f + 1e-4f) + 1e-5f);
    }
  }
}

}  // namespace

namespace s3d_physics_attack_test {

// Actors taken out of the list by another thread while steps run, and
// deleted once no step runs any more (a step that begins after the change
// copies the new list): no step touches a deleted actor, though the
// contact lists of the others may still name it until they are cleared.
TEST(PhysicsSceneAttack, ActorsRemovedAndDeletedBetweenSteps) {
  SphereWorld world;
  std::vector<Actor*> keep;
  for (auto& a : world.actors) keep.push_back(a.get());
  const Sphere sphere{0, 0, 0, 0.5f};
  std::vector<Actor*> doomed;
  for (int i = 0; i < 24; ++i) {
    Actor* a = new Actor;
    a->m_pSpheres = &sphere;
    a->m_nSphereCount = 1;
    a->SetPosition(S3DVector{(i % 6) * 1.05 - 3.0, 8.5 - (i / 6) * 1.05, 0.0});
    world.scene.AddActor(a);
    doomed.push_back(a);
  }
  for (int i = 0; i < 6; ++i) keep.push_back(world.Add(S3DVector{(i % 6) * 1.05 - 3.0, 8.5, 1.05}));
  std::atomic<bool> stepping{true}, removed{false};
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    world.scene.ClearActors();
    world.scene.AddActors(keep.data(), static_cast<uint32_t>(keep.size()));
    while (world.scene.IsStepping() && stepping.load()) std::this_thread::yield();
    for (Actor* a : doomed) delete a;
    removed = true;
  });
  // The set holds the kept actors' shapes only (the doomed ones are
  // actors of the list, not owners of shapes).
  for (int s = 0; s < 400 && !removed.load(); ++s) world.Step();
  stepping = false;
  remover.join();
  for (int s = 0; s < 5; ++s) world.Step();
  EXPECT_EQ(world.scene.GetActorCount(), keep.size());
  for (Actor* a : keep) EXPECT_LT(a->GetPosition().y, 9.0);
}

}  // namespace
