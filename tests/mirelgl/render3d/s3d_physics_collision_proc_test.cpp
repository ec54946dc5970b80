// The collision jobs of a physics step: which shapes an actor hits, the
// three nearest contacts, the push-out, the merged contact and the spin
// constraint, and the jobs on one and on several work contexts.
//
// Steps run on stock threads; the heaps' own per-test leak check of the
// test main counts the stock pool apart, so these fixtures are plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "physics_test_support.h"
#include "system/s_system.h"

namespace s3d_physics_collision_proc_test {

using namespace MirelGL;
using physics_test::RecordingActor;
using physics_test::StillObject;
using Actor = S3DPhysicsScene::Actor;
using Property = S3DPhysicsScene::ActorProperty;
using Environment = S3DPhysicsScene::Environment;
using Sphere = S3DPhysicsScene::CollisionSphere;
using V = S3DFloatVector;

constexpr float kDt = 1.0f / 60.0f;

// Runs the step on a chosen number of work contexts.
class ContextCount {
 public:
  explicit ContextCount(uint32_t n) : m_old(MSystem::g_cpuLogicalCount) { MSystem::g_cpuLogicalCount = n; }
  ~ContextCount() { MSystem::g_cpuLogicalCount = m_old; }

 private:
  uint32_t m_old;
};

Environment Weightless() {
  Environment e;
  e.fpAccelerationY = 0.0f;
  e.fpResistance = 0.0f;
  return e;
}

// Cubes answer sphere tests in their own units (the mean scale), so the
// floors here are equal-sided: the face toward the actors is y = 9.
class PhysicsJobTest : public ::testing::Test {
 protected:
  int32_t AddFloor(ZSLObject* owner) { return scene.AddSolidCube(owner, V{0, 59, 0}, V{50, 50, 50}, 0); }
  void Step(float dt = kDt) { scene.Step(&scene.GetCollision(), tol, dt); }
  // An actor of one sphere of radius r at its centre.
  template <class T = RecordingActor>
  T* NewActor(const S3DVector& position, const V& velocity, float r = 1.0f) {
    auto sphere = std::make_unique<Sphere>(Sphere{0, 0, 0, r});
    auto actor = std::make_unique<T>();
    actor->m_pSpheres = sphere.get();
    actor->m_nSphereCount = 1;
    actor->SetPosition(position);
    actor->m_vVelocity = velocity;
    T* raw = actor.get();
    scene.AddActor(raw);
    spheres.push_back(std::move(sphere));
    actors.push_back(std::move(actor));
    return raw;
  }
  S3DPhysicsScene scene;
  S3DPhysicsScene::Tolerances tol;
  StillObject floor;
  std::vector<std::unique_ptr<Sphere>> spheres;
  std::vector<std::unique_ptr<Actor>> actors;
};

TEST_F(PhysicsJobTest, FallingSphereComesToRestOnTheFloor) {
  // The floor's face toward the actor is y = 9 (+y is down).
  ASSERT_EQ(AddFloor(&floor), 0);
  RecordingActor* a = NewActor(S3DVector{0, 0, 0}, V{});
  double lowest = 0.0;
  for (int i = 0; i < 400; ++i) {
    Step();
    lowest = std::max(lowest, a->GetPosition().y);
  }
  EXPECT_GT(a->collisions, 0);
  EXPECT_EQ(a->lastObject, &floor);
  EXPECT_NEAR(a->lastNormal.y, -1.0f, 1e-6f);
  EXPECT_EQ(a->lastDt, kDt);
  EXPECT_LE(lowest, 8.0 + 1e-4);
  EXPECT_NEAR(a->GetPosition().y, 8.0, 0.01);
  EXPECT_LT(std::fabs(a->m_vVelocity.y), 0.5f);
  // The floor is a still surface: the actor has no partner.
  EXPECT_EQ(a->GetContactCount(), 0u);
}

// The floor as each kind of shape the scene meets: the owner is found on
// the entry or, for nested colliders, on the enclosing entry.
TEST_F(PhysicsJobTest, RestsOnEveryKindOfFloor) {
  // Two triangles at y = 9 facing -y (toward the actor, +y is down).
  const S4DFloatVector v[] = {{-20, 9, -20, 1}, {20, 9, -20, 1}, {-20, 9, 20, 1}, {20, 9, 20, 1}};
  const uint32_t index[] = {0, 1, 2, 1, 3, 2};
  S3DCollision::MeshObject mesh;
  ASSERT_EQ(mesh.Create(2, 4, v, index), 0);
  S3DCollision nested;
  ASSERT_EQ(nested.AddSolidCube(V{0, 59, 0}, V{50, 50, 50}, 0), 0);
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    scene.ClearActors();
    S3DCollision& set = scene.GetCollision();
    set.ClearBuffer();
    switch (kind) {
      case 0:
        ASSERT_EQ(AddFloor(&floor), 0);
        break;
      case 1:
        set.AttachMeshUserData(&floor);
        set.SetUserClassesMask(1u);
        ASSERT_EQ(set.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 6, 4, v, nullptr, nullptr, nullptr, index), 0);
        break;
      case 2:
        ASSERT_EQ(scene.AddColliderObject(&floor, &mesh, nullptr, 0), 0);
        break;
      case 3:
        ASSERT_EQ(scene.AddColliderObject(&floor, &nested, nullptr, 0), 0);
        break;
    }
    RecordingActor* a = NewActor(S3DVector{0, 0, 0}, V{});
    double lowest = 0.0;
    for (int i = 0; i < 240; ++i) {
      Step();
      lowest = std::max(lowest, a->GetPosition().y);
    }
    EXPECT_GT(a->collisions, 0);
    EXPECT_EQ(a->lastObject, &floor);
    EXPECT_LE(lowest, 8.0 + 1e-3);
    EXPECT_NEAR(a->GetPosition().y, 8.0, 0.02);
  }
}

TEST_F(PhysicsJobTest, NoMoveActorIsNeverTestedButItsShapesAreHit) {
  Property still;
  still.nFlags = Property::flagNoMove;
  // The still actor sits inside a cube it would be pushed out of.
  ASSERT_EQ(scene.AddSolidCube(&floor, V{10, 5, 0}, V{1, 1, 1}, 0), 0);
  RecordingActor* m = NewActor(S3DVector{10, 5, 0}, V{});
  m->m_pProperty = &still;
  ASSERT_EQ(scene.AddSolidSphere(m, V{0, 5, 0}, 1.0f, 0), 0);
  RecordingActor* a = NewActor(S3DVector{0, 2.9, 0}, V{0, 12, 0});
  Step();
  EXPECT_EQ(m->collisions, 0);
  EXPECT_EQ(m->targetQuestions, 0);
  EXPECT_EQ(m->GetPosition().x, 10.0);
  EXPECT_EQ(m->GetPosition().y, 5.0);
  EXPECT_EQ(a->collisions, 1);
  EXPECT_EQ(a->lastObject, m);
  EXPECT_TRUE(scene.IsInContact(a, m));
  EXPECT_TRUE(scene.IsInContact(m, a));
  EXPECT_LE(a->GetPosition().y, 3.0 + 1e-5);
}

TEST_F(PhysicsJobTest, OnlyMovedSpheresAreTested) {
  scene.SetEnvironment(Weightless());
  ASSERT_EQ(AddFloor(&floor), 0);
  struct Case {
    float speed;
    bool contact;
  } cases[] = {{0.0f, false}, {3e-7f, false}, {1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    scene.ClearActors();
    // Overlapping the floor's face by 0.5.
    RecordingActor* a = NewActor(S3DVector{0, 8.5, 0}, V{0, c.speed, 0});
    Step();
    EXPECT_EQ(a->collisions > 0, c.contact);
    if (!c.contact) { EXPECT_NEAR(a->GetPosition().y, 8.5, 1e-6); }
    if (c.contact) { EXPECT_NEAR(a->GetPosition().y, 8.0, 1e-5); }
  }
}

TEST_F(PhysicsJobTest, NullSphereArrayCountsAsNoSpheres) {
  ASSERT_EQ(AddFloor(&floor), 0);
  RecordingActor* a = NewActor(S3DVector{0, 8.5, 0}, V{0, 1, 0});
  a->m_pSpheres = nullptr;
  a->m_nSphereCount = 0xFFFFFFFFu;
  Step();
  EXPECT_EQ(a->collisions, 0);
  EXPECT_EQ(a->targetQuestions, 0);
  EXPECT_GT(a->GetPosition().y, 8.5);
}

// States that are no numbers, endless or degenerate run through the jobs
// without a crash or a hang, and leave a sound actor beside them alone.
TEST_F(PhysicsJobTest, BrokenActorStatesStayContained) {
  ASSERT_EQ(AddFloor(&floor), 0);
  const float inf = INFINITY, nan = NAN;
  RecordingActor* a = NewActor(S3DVector{nan, 8.5, 0}, V{0, 1, 0});
  RecordingActor* b = NewActor(S3DVector{5, 8.5, 0}, V{inf, -inf, 0});
  RecordingActor* c = NewActor(S3DVector{10, 8.5, 0}, V{0, 1, 0});
  c->m_vScale = V{nan, 0, inf};
  c->SetOrientation(S3DFloatQuaternion(0, 0, 0, 0));
  RecordingActor* d = NewActor(S3DVector{15, 8.5, 0}, V{0, 1, 0});
  d->m_vSpinAxis = V{nan, 0, 0};
  d->m_fpSpinRate = inf;
  RecordingActor* sound = NewActor(S3DVector{-20, 8.5, 0}, V{0, 1, 0});
  S3DPhysicsScene alone;
  ASSERT_EQ(alone.AddSolidCube(&floor, V{0, 59, 0}, V{50, 50, 50}, 0), 0);
  RecordingActor same;
  same.m_pSpheres = sound->m_pSpheres;
  same.m_nSphereCount = 1;
  same.SetPosition(sound->GetPosition());
  same.m_vVelocity = sound->m_vVelocity;
  alone.AddActor(&same);
  for (int i = 0; i < 5; ++i) {
    Step();
    alone.Step(&alone.GetCollision(), tol, kDt);
  }
  EXPECT_GT(sound->collisions, 0);
  EXPECT_EQ(sound->GetPosition().y, same.GetPosition().y);
  EXPECT_EQ(sound->m_vVelocity.y, same.m_vVelocity.y);
  (void)a, (void)b;
}

TEST_F(PhysicsJobTest, OwnAndOwnerlessShapesAreNeverHit) {
  scene.SetEnvironment(Weightless());
  MSystem::SObject plain;
  struct Case {
    const char* name;
    int owner;  // 0 the actor, 1 none, 2 not a physics object, 3 a still object
    bool contact;
    bool asked;  // the actor's IsCollisionTarget is consulted
  } cases[] = {
      {"own shape", 0, false, false},
      {"no owner", 1, false, true},
      {"owner that is no physics object", 2, false, true},
      {"still object", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene.ClearActors();
    scene.GetCollision().ClearBuffer();
    RecordingActor* a = NewActor(S3DVector{0, 8.5, 0}, V{0, 1, 0});
    ZSLObject* owners[] = {a, nullptr, &plain, &floor};
    ASSERT_EQ(AddFloor(owners[c.owner]), 0);
    Step();
    EXPECT_EQ(a->collisions > 0, c.contact);
    EXPECT_EQ(a->targetQuestions > 0, c.asked);
  }
}

TEST_F(PhysicsJobTest, UserClassFourShapesAskTheActor) {
  scene.SetEnvironment(Weightless());
  S3DCollision& set = scene.GetCollision();
  set.AttachMeshUserData(&floor);
  set.SetUserClassesMask(1u << 4);
  ASSERT_EQ(set.AddSolidCube(V{0, 59, 0}, V{50, 50, 50}, 0), 0);
  using T = RecordingActor::Targets;
  struct Case {
    T targets;
    bool contact;
  } cases[] = {{T::base, false}, {T::refuse, false}, {T::accept, true}};
  for (const Case& c : cases) {
    scene.ClearActors();
    RecordingActor* a = NewActor(S3DVector{0, 8.5, 0}, V{0, 1, 0});
    a->targets = c.targets;
    Step();
    EXPECT_GT(a->targetQuestions, 0);
    EXPECT_EQ(a->collisions > 0, c.contact);
  }
  // Shapes of no class the jobs query are not even offered.
  scene.ClearActors();
  set.ClearBuffer();
  set.SetUserClassesMask(1u << 1);
  ASSERT_EQ(set.AddSolidCube(V{0, 59, 0}, V{50, 50, 50}, 0), 0);
  RecordingActor* a = NewActor(S3DVector{0, 8.5, 0}, V{0, 1, 0});
  a->targets = T::accept;
  Step();
  EXPECT_EQ(a->targetQuestions, 0);
  EXPECT_EQ(a->collisions, 0);
}

TEST_F(PhysicsJobTest, SurfacesFacingAlongTheMotionArePassed) {
  scene.SetEnvironment(Weightless());
  ASSERT_EQ(scene.AddSolidCube(&floor, V{0, 0, 0}, V{5, 5, 5}, 0), 0);
  // Leaving the box through its +y face: the sweep meets the face from
  // behind and the sphere test finds it facing along the motion.
  RecordingActor* leaving = NewActor(S3DVector{0, 4.9, 0}, V{0, 60, 0});
  // Entering through the -y face.
  RecordingActor* entering = NewActor(S3DVector{20, 0, 0}, V{}, 1.0f);
  scene.ClearActors();
  scene.AddActor(leaving);
  Step();
  EXPECT_EQ(leaving->collisions, 0);
  EXPECT_NEAR(leaving->GetPosition().y, 5.9, 1e-5);

  scene.ClearActors();
  scene.AddActor(entering);
  entering->SetPosition(S3DVector{0, -6.5, 0});
  entering->m_vVelocity = V{0, 60, 0};
  Step();
  EXPECT_EQ(entering->collisions, 1);
  EXPECT_NEAR(entering->lastNormal.y, -1.0f, 1e-6f);
  EXPECT_NEAR(entering->GetPosition().y, -6.0, 1e-5);
}

TEST_F(PhysicsJobTest, SweepCatchesAFastSphereBeforeItTunnels) {
  scene.SetEnvironment(Weightless());
  ASSERT_EQ(scene.AddSolidCube(&floor, V{0, 10, 0}, V{0.1f, 0.1f, 0.1f}, 0), 0);
  // One step carries the centre from y = 0 through the small cube to 20.
  RecordingActor* a = NewActor(S3DVector{0, 0, 0}, V{0, 1200, 0});
  Step();
  EXPECT_EQ(a->collisions, 1);
  EXPECT_NEAR(a->GetPosition().y, 8.9, 1e-3);
  EXPECT_LT(a->m_vVelocity.y, 0.0f);
}

// Callbacks that change the list or step again during a step: the running
// step keeps its own copy of the list and a nested step does nothing.
TEST_F(PhysicsJobTest, CallbacksMayGrowTheListAndCannotNestSteps) {
  ASSERT_EQ(AddFloor(&floor), 0);
  struct Meddling : RecordingActor {
    S3DPhysicsScene* scene = nullptr;
    Actor* extra = nullptr;
    S3DCollision other;
    int refused = 0;
    bool OnCollision(S3DPhysicsScene::Object* object, const S3DVector& point, const S3DFloatVector& normal,
                     float dt) override {
      for (int i = 0; i < 100; ++i) scene->AddActor(extra);
      scene->Step(&scene->GetCollision(), S3DPhysicsScene::Tolerances{}, dt);
      // Other jobs may be querying the set: no shapes are added meanwhile.
      refused += scene->AddSolidSphere(this, V{0, 0, 0}, 1.0f, 0) == 1;
      refused += scene->AddSolidCube(this, V{0, 0, 0}, V{1, 1, 1}, 0) == 1;
      refused += scene->AddColliderObject(this, &other, nullptr, 0) == 1;
      return RecordingActor::OnCollision(object, point, normal, dt);
    }
  };
  Actor extra;
  for (int i = 0; i < 8; ++i) {
    Meddling* m = NewActor<Meddling>(S3DVector{i * 3.0, 8.5, 0}, V{0, 1, 0});
    m->scene = &scene;
    m->extra = &extra;
  }
  Step();
  EXPECT_EQ(scene.GetActorCount(), 8u + 800u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<Meddling*>(scene.GetActorAt(i))->collisions, 1);
    EXPECT_EQ(static_cast<Meddling*>(scene.GetActorAt(i))->refused, 3);
  }
  EXPECT_EQ(scene.GetCollision().GetEntryCount(), 1u);
  EXPECT_FALSE(scene.IsStepping());
  // The added actor advanced in no step yet.
  EXPECT_EQ(extra.GetPosition().y, 0.0);
  Step();
  EXPECT_GT(extra.GetPosition().y, 0.0);
}

// ---- the contact collector ----

TEST(PhysicsContactCollector, KeepsTheThreeNearestInFindingOrder) {
  StillObject owner;
  S3DCollision::MeshCollision entry{};
  entry.pOwner = &owner;
  S3DColliderHitInfo info;
  info.pHitEntry = &entry;
  S3DPhysicsScene::ContactCollector c;
  const V n{0, -3, 0};
  struct Add {
    float distance;
    uint32_t id;
    bool kept;
  } adds[] = {{5, 0, true}, {3, 1, true}, {3, 2, true}, {4, 3, true}, {6, 4, false}, {4, 5, false}, {1, 6, true}};
  for (const Add& a : adds) EXPECT_EQ(c.AddContact(info, a.distance, a.id % 2, a.id, V{}, V{}, n), a.kept) << a.id;
  ASSERT_EQ(c.count, 3u);
  const uint32_t order[] = {6, 1, 2};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.contacts[i].sphere, order[i]);
    EXPECT_EQ(c.contacts[i].object, &owner);
    EXPECT_EQ(c.contacts[i].normal.y, -1.0f);
  }
  EXPECT_EQ(c.contacts[0].swept, 0);
  EXPECT_EQ(c.contacts[1].swept, 1);

  // A collector whose count lies past its three places keeps to them.
  S3DPhysicsScene::ContactCollector big;
  big.count = 1000;
  EXPECT_TRUE(big.AddContact(info, -1, false, 9, V{}, V{}, n));
  EXPECT_EQ(big.count, 3u);
  EXPECT_EQ(big.contacts[0].sphere, 9u);

  // A zero normal stays zero.
  S3DPhysicsScene::ContactCollector z;
  EXPECT_TRUE(z.AddContact(info, 1, false, 0, V{}, V{}, V{}));
  EXPECT_EQ(z.contacts[0].normal.y, 0.0f);
}

TEST(PhysicsContactCollector, ObjectComesFromTheInnermostEntryElseTheOutermost) {
  StillObject inner, outer;
  MSystem::SObject plain;
  S3DCollision::MeshCollision a{}, b{};
  struct Case {
    ZSLObject* innerOwner;
    ZSLObject* outerOwner;
    bool withInner;
    S3DPhysicsScene::Object* want;
  } cases[] = {
      {&inner, &outer, true, &inner},      {nullptr, &outer, true, &outer}, {&plain, &outer, true, &outer},
      {&inner, &outer, false, &outer},     {nullptr, nullptr, true, nullptr},
      {&plain, &plain, true, nullptr},
  };
  for (const Case& c : cases) {
    a.pOwner = c.innerOwner;
    b.pOwner = c.outerOwner;
    S3DColliderHitInfo info;
    info.pHitEntry = &b;
    info.pHitSubEntry = c.withInner ? &a : nullptr;
    S3DPhysicsScene::ContactCollector k;
    EXPECT_EQ(k.AddContact(info, 1, false, 0, V{}, V{}, V{0, 1, 0}), c.want != nullptr);
    if (c.want) { EXPECT_EQ(k.contacts[0].object, c.want); }
  }
  S3DColliderHitInfo none;
  S3DPhysicsScene::ContactCollector k;
  EXPECT_FALSE(k.AddContact(none, 1, false, 0, V{}, V{}, V{0, 1, 0}));
}

// ---- resolution and the spin constraint ----

class PhysicsResolveTest : public ::testing::Test {
 protected:
  // An actor at the origin handling its collisions itself (no response).
  void SetUp() override {
    actor.handle = true;
    actor.m_pSpheres = sphereData;
    actor.m_nSphereCount = 3;
    actor.m_vSpinAxis = V{0, 1, 0};
    actor.m_fpSpinRate = 2.0f;
    collector.pScene = &scene;
    collector.pActor = &actor;
  }
  void Contact(uint32_t sphere, const V& point, const V& normal, bool swept = false) {
    const Sphere& s = sphereData[sphere];
    const S3DVector p = actor.GetPosition();
    const V direction{static_cast<float>(p.x + s.x - point.x), static_cast<float>(p.y + s.y - point.y),
                      static_cast<float>(p.z + s.z - point.z)};
    auto& c = collector.contacts[collector.count++];
    c = S3DPhysicsScene::Contact{swept, 0.0f, sphere, &still, point, direction, normal};
  }
  S3DPhysicsScene scene;
  StillObject still;
  RecordingActor actor;
  Sphere sphereData[3] = {{-1, 0, 0, 0.5f}, {1, 0, 0, 0.5f}, {0, 0, 1, 0.5f}};
  S3DPhysicsScene::ContactCollector collector;
};

TEST_F(PhysicsResolveTest, PushOutOfSweptAndTouchedContacts) {
  // Touched: sphere 0's centre is 0.3 above the face at y = 0.2.
  Contact(0, V{-1, 0.3f, 0}, V{0, -1, 0});
  collector.Resolve(kDt);
  EXPECT_NEAR(actor.GetPosition().y, -0.2, 1e-6);
  EXPECT_NEAR(actor.lastPoint.y, 0.3, 1e-6);
  EXPECT_EQ(actor.collisions, 1);
  EXPECT_EQ(actor.lastObject, &still);

  // Swept past the face at y = -0.5 by 0.5: pushed back to r above it.
  actor.SetPosition(S3DVector{});
  collector.count = 0;
  Contact(0, V{-1, -0.5f, 0}, V{0, -1, 0}, true);
  collector.Resolve(kDt);
  EXPECT_NEAR(actor.GetPosition().y, -1.0, 1e-6);
  EXPECT_NEAR(actor.lastPoint.y, -0.5, 1e-6);
  EXPECT_NEAR(actor.lastPoint.x, -1.0, 1e-6);
}

TEST_F(PhysicsResolveTest, OppositeNormalsFallBackToTheNearest) {
  Contact(0, V{-1, 1, 0}, V{0, -1, 0});
  Contact(1, V{1, -1, 0}, V{0, 1, 0});
  collector.Resolve(kDt);
  EXPECT_EQ(actor.lastNormal.x, 0.0f);
  EXPECT_EQ(actor.lastNormal.y, -1.0f);
  // Two normals that do not cancel are summed and normalised.
  collector.count = 0;
  actor.SetPosition(S3DVector{});
  Contact(0, V{-1, 1, 0}, V{0, -1, 0});
  Contact(1, V{2, 0, 0}, V{-1, 0, 0});
  collector.Resolve(kDt);
  EXPECT_FLOAT_EQ(actor.lastNormal.x, -std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(actor.lastNormal.y, -std::sqrt(0.5f));
}

TEST_F(PhysicsResolveTest, SpinConstraintFollowsTheContacts) {
  // Three contacts on a flat floor below (+y): the axis is the normal of
  // the plane through the two nearest surface points and the third
  // sphere's centre offset.
  for (uint32_t i = 0; i < 3; ++i) {
    const Sphere& s = sphereData[i];
    Contact(i, V{s.x, 0.5f, s.z}, V{0, -1, 0});
  }
  collector.Resolve(kDt);
  const float k = 1.0f / std::sqrt(5.0f);
  EXPECT_NEAR(actor.m_vSpinAxis.x, 0.0f, 1e-6f);
  EXPECT_NEAR(actor.m_vSpinAxis.y, -2 * k, 1e-6f);
  EXPECT_NEAR(actor.m_vSpinAxis.z, -k, 1e-6f);
  EXPECT_NEAR(actor.m_fpSpinRate, 2.0f * -2 * k, 1e-5f);

  // Two contacts: the axis through both surface points.
  actor.SetPosition(S3DVector{});
  actor.m_vSpinAxis = V{1, 0, 0};
  actor.m_fpSpinRate = 2.0f;
  collector.count = 0;
  Contact(0, V{-1, 0.5f, 0}, V{0, -1, 0});
  Contact(1, V{1, 0.5f, 0}, V{0, -1, 0});
  collector.Resolve(kDt);
  EXPECT_NEAR(actor.m_vSpinAxis.x, 1.0f, 1e-6f);
  EXPECT_NEAR(actor.m_fpSpinRate, 2.0f, 1e-5f);

  // Coincident surface points: no axis, no spin.
  actor.SetPosition(S3DVector{});
  collector.count = 0;
  sphereData[0] = {-0.5f, 0, 0, 0.5f};
  sphereData[1] = {0.5f, 0, 0, 0.5f};
  Contact(0, V{0, 0, 0}, V{-1, 0, 0});
  Contact(1, V{0, 0, 0}, V{1, 0, 0});
  collector.Resolve(kDt);
  EXPECT_EQ(actor.m_vSpinAxis.x, 0.0f);
  EXPECT_EQ(actor.m_vSpinAxis.y, 0.0f);
  EXPECT_EQ(actor.m_vSpinAxis.z, 0.0f);
  EXPECT_EQ(actor.m_fpSpinRate, 0.0f);
}

TEST_F(PhysicsResolveTest, ContactsOfMissingSpheresAreIgnored) {
  actor.m_nSphereCount = 1;
  Contact(0, V{-1, 0.3f, 0}, V{0, -1, 0});
  Contact(2, V{0, 0.3f, 1}, V{0, -1, 0});
  collector.Resolve(kDt);
  EXPECT_EQ(actor.collisions, 0);
  EXPECT_EQ(actor.GetPosition().y, 0.0);
  // A null sphere array counts as no spheres, whatever the count.
  actor.m_pSpheres = nullptr;
  actor.m_nSphereCount = 3;
  EXPECT_EQ(actor.GetUsableSphereCount(), 0u);
  collector.count = 1;
  collector.Resolve(kDt);
  EXPECT_EQ(actor.collisions, 0);
}

// ---- many actors, many contexts ----

struct Snapshot {
  S3DVector position;
  V velocity, axis;
  float rate;
  S3DFloatQuaternion orientation;
};

std::vector<Snapshot> RunApartActors(uint32_t contexts) {
  ContextCount count(contexts);
  S3DPhysicsScene scene;
  StillObject floor;
  EXPECT_EQ(scene.AddSolidCube(&floor, V{0, 69, 0}, V{60, 60, 60}, 0), 0);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr int kActors = 1000;
  std::vector<Sphere> shapes;
  for (int i = 0; i < kActors; ++i) shapes.push_back(Sphere{u(random) * 0.2f, 0, 0, 0.4f + 0.1f * u(random)});
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < kActors; ++i) {
    auto a = std::make_unique<Actor>();
    a->m_pSpheres = &shapes[i];
    a->m_nSphereCount = 1;
    a->SetPosition(S3DVector{(i % 32) * 3.0 - 48.0, 4.0 + 4.0 * u(random), (i / 32) * 3.0 - 48.0});
    a->m_vVelocity = V{u(random), u(random), u(random)};
    a->m_vSpinAxis = V{0, 0, 1};
    a->m_fpSpinRate = 3.0f * u(random);
    scene.AddActor(a.get());
    actors.push_back(std::move(a));
  }
  for (int s = 0; s < 100; ++s) scene.Step(&scene.GetCollision(), S3DPhysicsScene::Tolerances{0.01f, 0.0f}, kDt);
  std::vector<Snapshot> out;
  for (auto& a : actors)
    out.push_back(Snapshot{a->GetPosition(), a->m_vVelocity, a->m_vSpinAxis, a->m_fpSpinRate, a->GetOrientation()});
  return out;
}

TEST(PhysicsJobContexts, ApartActorsGiveTheSameStatesOnOneAndOnEightContexts) {
  const std::vector<Snapshot> one = RunApartActors(1);
  const std::vector<Snapshot> eight = RunApartActors(8);
  ASSERT_EQ(one.size(), eight.size());
  int landed = 0;
  for (size_t i = 0; i < one.size(); ++i) {
    const Snapshot &a = one[i], &b = eight[i];
    ASSERT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << i;
    ASSERT_EQ(std::memcmp(&a.velocity, &b.velocity, sizeof a.velocity), 0) << i;
    ASSERT_EQ(std::memcmp(&a.axis, &b.axis, sizeof a.axis), 0) << i;
    ASSERT_EQ(std::memcmp(&a.rate, &b.rate, sizeof a.rate), 0) << i;
    ASSERT_EQ(std::memcmp(&a.orientation, &b.orientation, sizeof a.orientation), 0) << i;
    // Free fall would have carried every actor past the floor's face.
    if (a.position.y < 9.0) ++landed;
  }
  EXPECT_EQ(landed, static_cast<int>(one.size()));
}

TEST(PhysicsJobContexts, PairsAreAnsweredOncePerStep) {
  Property p;
  p.nFlags = Property::flagNoRotation;
  for (uint32_t contexts : {1u, 8u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      ContextCount count(contexts);
      S3DPhysicsScene scene;
      scene.SetEnvironment(Weightless());
      const Sphere sphere{0, 0, 0, 1.0f};
      RecordingActor a, b;
      for (RecordingActor* x : {&a, &b}) {
        x->m_pProperty = &p;
        x->m_pSpheres = &sphere;
        x->m_nSphereCount = 1;
        scene.AddActor(x);
      }
      a.SetPosition(S3DVector{0, 0, 0});
      a.m_vVelocity = V{0, 60, 0};
      b.SetPosition(S3DVector{0, 3.5, 0});
      b.m_vVelocity = V{0, -60, 0};
      // Each actor's shape where the step will carry it.
      ASSERT_EQ(scene.AddSolidSphere(&a, V{0, 1, 0}, 1.0f, 0), 0);
      ASSERT_EQ(scene.AddSolidSphere(&b, V{0, 2.5f, 0}, 1.0f, 0), 0);
      scene.Step(&scene.GetCollision(), S3DPhysicsScene::Tolerances{}, kDt);
      EXPECT_GE(a.collisions + b.collisions, 1);
      ASSERT_EQ(a.GetContactCount(), 1u);
      ASSERT_EQ(b.GetContactCount(), 1u);
      EXPECT_EQ(a.GetContactAt(0), &b);
      EXPECT_EQ(b.GetContactAt(0), &a);
      // One symmetric answer: both against the centre of mass from before.
      Actor ea, eb;
      ea.m_pProperty = eb.m_pProperty = &p;
      ea.m_vVelocity = V{0, 60, 0};
      eb.m_vVelocity = V{0, -60, 0};
      S3DPhysicsScene reference;
      ea.CollideWithActor(&reference, &eb, S3DVector{}, V{0, -1, 0});
      EXPECT_FLOAT_EQ(a.m_vVelocity.y, ea.m_vVelocity.y);
      EXPECT_FLOAT_EQ(b.m_vVelocity.y, eb.m_vVelocity.y);
    }
  }
}

// A pile of spheres on a box, the set rebuilt from the actors each step:
// every state stays finite and no sphere's centre passes the box's face.
// The answers add no energy: after every step the pile's kinetic energy
// stays below the potential energy its fall has released, no sphere is
// thrown above the pile's top layer or sideways faster than the top
// layer's whole fall can give one sphere, and most of the pile stays on
// the box (rolling spheres spread, and some roll off the edges).
// The jobs answer pairs in the order the threads meet them, so the
// trajectory, and how fast the fastest sphere is thrown, depends on the
// scheduling: the bounds are ones every order keeps.
// Rebuilding the set dominates the cost, so the run is as long as the
// pile needs to come down and settle (the highest layer falls about 11
// units in the first 1.5 s).
TEST(PhysicsJobContexts, PileOnABoxStaysFiniteAndAbove) {
  constexpr int kActors = 1000;
  constexpr int kSteps = 400;
  S3DPhysicsScene scene;
  StillObject box;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const Sphere sphere{0, 0, 0, 0.5f};
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < kActors; ++i) {
    auto a = std::make_unique<Actor>();
    a->m_pSpheres = &sphere;
    a->m_nSphereCount = 1;
    a->SetPosition(S3DVector{(i % 10) * 1.1 - 5.0 + 0.05 * u(random), 8.0 - (i / 100) * 1.1,
                             ((i / 10) % 10) * 1.1 - 5.0 + 0.05 * u(random)});
    scene.AddActor(a.get());
    actors.push_back(std::move(a));
  }
  S3DCollision& set = scene.GetCollision();
  const S3DPhysicsScene::Tolerances tol{0.01f, 0.0f};
  const double g = Environment{}.fpAccelerationY;
  std::vector<double> start;
  for (auto& a : actors) start.push_back(a->GetPosition().y);
  // The top layer's centres fall from their start to half a radius above
  // the box's face at 9.
  const double topFall = 9.0 - 0.5 - *std::min_element(start.begin(), start.end());
  const double fastest = std::sqrt(2.0 * g * topFall);
  for (int s = 0; s < kSteps; ++s) {
    set.ClearBuffer();
    ASSERT_EQ(scene.AddSolidCube(&box, V{0, 17, 0}, V{8, 8, 8}, 0), 0);
    for (auto& a : actors) {
      const S3DVector p = a->GetPosition();
      scene.AddSolidSphere(a.get(), V{float(p.x), float(p.y), float(p.z)}, 0.5f, 0);
    }
    scene.Step(&set, tol, kDt);
    double kinetic = 0.0, released = 0.0;
    for (size_t i = 0; i < actors.size(); ++i) {
      const Actor& a = *actors[i];
      ASSERT_GT(a.m_vPosition.y, -3.0) << "thrown above the top layer in step " << s;
      ASSERT_LT(std::hypot(a.m_vVelocity.x, a.m_vVelocity.z), fastest) << "thrown sideways in step " << s;
      const V& v = a.m_vVelocity;
      kinetic += 0.5 * (double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
      released += g * (a.m_vPosition.y - start[i]);
    }
    ASSERT_LT(kinetic, released) << "energy added in step " << s;
  }
  int onTheBox = 0;
  for (auto& a : actors) {
    const S3DVector p = a->GetPosition();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    ASSERT_FALSE(a->m_vVelocity.IsNaN());
    ASSERT_TRUE(std::isfinite(a->m_fpSpinRate));
    if (std::fabs(p.x) < 7.5 && std::fabs(p.z) < 7.5) { EXPECT_LT(p.y, 9.0); }
    if (std::fabs(p.x) < 8.5 && std::fabs(p.z) < 8.5 && p.y < 9.0) ++onTheBox;
  }
  EXPECT_GE(onTheBox, kActors * 55 / 100);

}

}  // namespace
