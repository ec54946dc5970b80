// The physics scene's lists and shapes, the actors' state and the motion
// step of every actor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "physics_test_support.h"
#include "support/heap_balance.h"
#include "system/s_system.h"

namespace s3d_physics_scene_test {

using namespace MirelGL;
using physics_test::StillObject;
using Actor = S3DPhysicsScene::Actor;
using Property = S3DPhysicsScene::ActorProperty;
using Environment = S3DPhysicsScene::Environment;

// Checks the physics scene in two halves. The first covers the object side: class answers, start
// values, copying, the actor list and the shapes that the scene hands on to its collision set. The
// second covers motion, either through Step on a whole scene or through Advance on one actor with
// an Environment. Several expected values are rebuilt with the same float and double roundings as
// the step and compared exactly, so the order of operations in them matters. Actors refer to
// property records by pointer, so each test keeps its records alive while its actors advance.
class PhysicsSceneTest : public HeapBalancedTest {};

TEST_F(PhysicsSceneTest, ClassesAnswerTheirNamesKindsAndCasts) {
  S3DPhysicsScene scene;
  EXPECT_STREQ(scene.GetClassName(), "MirelGL::S3DPhysicsScene");
  EXPECT_TRUE(scene.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<S3DPhysicsScene>(&scene), &scene);
  // The scene descends from ZSLObject directly, without SObject in between, whereas actors and
  // other scene objects have SObject in their chain.
  EXPECT_FALSE(scene.IsKindOf(&MSystem::SObject::m_RuntimeClass));

  Actor actor;
  StillObject still;
  EXPECT_STREQ(actor.GetClassName(), "MirelGL::S3DPhysicsScene::Actor");
  EXPECT_STREQ(S3DPhysicsScene::Object::m_RuntimeClass.m_pszClassName, "MirelGL::S3DPhysicsScene::Object");
  for (const ZSLRuntimeClass* rc : {&S3DPhysicsScene::Object::m_RuntimeClass, &MGLObject::m_RuntimeClass,
                                    &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass}) {
    SCOPED_TRACE(rc->m_pszClassName);
    EXPECT_TRUE(actor.IsKindOf(rc));
    EXPECT_TRUE(still.IsKindOf(rc));
    EXPECT_EQ(actor.DynamicCast(rc), static_cast<ZSLObject*>(&actor));
  }
  EXPECT_TRUE(actor.IsKindOf(&Actor::m_RuntimeClass));
  EXPECT_FALSE(still.IsKindOf(&Actor::m_RuntimeClass));
  // The argument is a base pointer, so the answer must come from the runtime class: a StillObject
  // is a scene Object but no Actor, which gives null.
  EXPECT_EQ(zsl_cast<Actor>(static_cast<ZSLObject*>(&still)), nullptr);
  EXPECT_EQ(actor.GetPhysicsActor(), &actor);
}

TEST_F(PhysicsSceneTest, NewActorAndDefaultPropertyHoldTheStartValues) {
  const Property& d = Actor::s_defaultProperty;
  EXPECT_EQ(d.nFlags, 0u);
  EXPECT_EQ(d.fpWeight, 1.0f);
  EXPECT_EQ(d.fpRotationWeight, 1.5f);
  EXPECT_EQ(d.fpVolume, 1.0f);
  EXPECT_EQ(d.fpStaticFriction, 2.0f);
  EXPECT_EQ(d.fpFrictionResistance, 0.3f);
  EXPECT_EQ(d.fpElasticity, 0.5f);
  // One flags word and six floats, 28 bytes with no padding. A change of layout stops the build
  // here.
  static_assert(sizeof(Property) == 7 * 4);
  static_assert(sizeof(S3DPhysicsScene::CollisionSphere) == 4 * sizeof(float));

  StillObject owner;
  Actor a(&owner);
  EXPECT_EQ(a.GetOwnerObject(), &owner);
  // Compared by address: a new actor refers to the one static record and has no copy of its own.
  // Tests that need other values point m_pProperty at their own record and leave the shared one
  // alone.
  EXPECT_EQ(a.m_pProperty, &Actor::s_defaultProperty);
  EXPECT_EQ(a.GetPosition().x, 0.0);
  EXPECT_EQ(a.GetOrientation(), S3DFloatQuaternion(1, 0, 0, 0));
  EXPECT_EQ(a.m_qPrevOrientation, S3DFloatQuaternion(1, 0, 0, 0));
  // The spin axis has a direction from the start although the rate is 0, so there is a non-zero
  // axis to normalise before anyone sets one.
  EXPECT_EQ(a.m_vSpinAxis.x, 1.0f);
  EXPECT_EQ(a.m_fpSpinRate, 0.0f);
  EXPECT_EQ(a.m_vScale.y, 1.0f);
  EXPECT_EQ(a.m_pSpheres, nullptr);
  EXPECT_EQ(a.m_nSphereCount, 0u);
  EXPECT_EQ(a.GetContactCount(), 0u);

  // A copy takes the motion state and shapes but starts with no contacts.
  S3DPhysicsScene scene;
  Actor b;
  const S3DPhysicsScene::CollisionSphere spheres[2] = {{0, 1, 0, 0.5f}, {0, -1, 0, 0.5f}};
  a.m_pSpheres = spheres;
  a.m_nSphereCount = 2;
  a.SetPosition(S3DVector{1, 2, 3});
  a.m_vVelocity = S3DFloatVector{4, 5, 6};
  a.m_vSpinAxis = S3DFloatVector{0, 0, 1};
  a.m_fpSpinRate = 2.0f;
  // Gives the source one contact, without which the zero count in the copy would prove nothing.
  a.CollideWithActor(&scene, &b, S3DVector{1, 2, 3}, S3DFloatVector{0, -1, 0});
  ASSERT_EQ(a.GetContactCount(), 1u);
  Actor copy(a);
  EXPECT_EQ(copy.GetContactCount(), 0u);
  EXPECT_EQ(copy.GetOwnerObject(), &owner);
  // The copy holds the same array address, not its own spheres, so the array must outlive both
  // actors.
  EXPECT_EQ(copy.m_pSpheres, spheres);
  EXPECT_EQ(copy.m_nSphereCount, 2u);
  EXPECT_EQ(copy.GetPosition().z, 3.0);
  EXPECT_EQ(copy.m_vVelocity.x, a.m_vVelocity.x);
  EXPECT_EQ(copy.m_vSpinAxis.z, a.m_vSpinAxis.z);
  EXPECT_EQ(copy.m_fpSpinRate, a.m_fpSpinRate);
}

TEST_F(PhysicsSceneTest, ActorListOperations) {
  S3DPhysicsScene scene;
  Actor a, b, c;
  EXPECT_EQ(scene.GetActorAt(0), nullptr);
  scene.AddActor(&a);
  // Null is stored like any other entry. With the three added next the list reads a, null, b, c,
  // a, hence the count of 5.
  scene.AddActor(nullptr);
  Actor* more[] = {&b, &c, &a};
  EXPECT_TRUE(scene.AddActors(more, 3));
  EXPECT_EQ(scene.GetActorCount(), 5u);
  EXPECT_EQ(scene.GetActorAt(4), &a);
  EXPECT_EQ(scene.GetActorAt(scene.GetActorCount()), nullptr);
  EXPECT_EQ(scene.GetActorAt(UINT32_MAX), nullptr);
  // The actor a stands at 0 and 4, and the search gives the first place.
  EXPECT_EQ(scene.IndexOfActor(&a), 0);
  EXPECT_EQ(scene.IndexOfActor(&c), 3);
  // Null is looked up like a pointer to an actor and found where it was added; a value that is
  // absent gives -1.
  EXPECT_EQ(scene.IndexOfActor(nullptr), 1);
  Actor missing;
  EXPECT_EQ(scene.IndexOfActor(&missing), -1);

  // Bad arrays add nothing.
  EXPECT_FALSE(scene.AddActors(nullptr, 2));
  // A null array is an error only when the count asks for something from it.
  EXPECT_TRUE(scene.AddActors(nullptr, 0));
  // 5 + UINT32_MAX wraps to 4 in 32 bits, so the sum alone would look small. The call has to
  // refuse before reading, as the array holds just three pointers.
  EXPECT_FALSE(scene.AddActors(more, UINT32_MAX));
  EXPECT_EQ(scene.GetActorCount(), 5u);

  // The list's own storage as the source, across growths.
  S3DPhysicsScene other;
  other.AddActor(&a);
  other.AddActor(&b);
  // Each round doubles the list: 2 entries after six rounds are 2 * 64 = 128. The source pointer
  // is the buffer that may be replaced during the call, so the old entries must be read before it
  // goes.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(other.AddActors(other.GetActorArray(), other.GetActorCount()));
  ASSERT_EQ(other.GetActorCount(), 128u);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(other.GetActorAt(i), i % 2 ? &b : &a) << i;

  // ClearActors keeps the buffer and touches no actor.
  const uint32_t capacity = scene.GetActorCapacity();
  scene.ClearActors();
  EXPECT_EQ(scene.GetActorCount(), 0u);
  EXPECT_EQ(scene.GetActorAt(0), nullptr);
  scene.AddActor(&c);
  EXPECT_EQ(scene.GetActorCapacity(), capacity);
  EXPECT_EQ(scene.GetActorAt(0), &c);
}

TEST_F(PhysicsSceneTest, AddedShapesCarryTheOwnerAndExactlyThePhysicsClasses) {
  S3DPhysicsScene scene;
  StillObject owner;
  S3DCollision& set = scene.GetCollision();
  set.SetSceneClassesMask(0x5);
  set.SetUserClassesMask(0xFFFF);
  ASSERT_EQ(scene.AddSolidSphere(&owner, S3DFloatVector{0, 0, 0}, 1.0f, 7), 0);
  ASSERT_EQ(scene.AddSolidCube(nullptr, S3DFloatVector{3, 0, 0}, S3DFloatVector{1, 1, 1}, 8), 0);
  S3DCollision inner;
  ASSERT_EQ(inner.AddSolidSphere(S3DFloatVector{0, 0, 0}, 1.0f, 0), 0);
  ASSERT_EQ(scene.AddColliderObject(&owner, &inner, nullptr, 9), 0);
  // The scene mask 0x5 plus bits 22 and 28 makes 0x10400005. The user mask 0xFFFF set above must
  // leave no trace in it.
  const uint64_t expected = 0x5u | (uint64_t{1} << 22) | (uint64_t{1} << 28);
  ASSERT_EQ(set.GetEntryCount(), 3u);
  const ZSLObject* owners[] = {&owner, nullptr, &owner};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.GetColliderEntry(i)->maskClasses, expected);
    EXPECT_EQ(set.GetColliderEntry(i)->pOwner, owners[i]);
    // The shapes were added with user values 7, 8 and 9, in entry order.
    EXPECT_EQ(set.GetColliderEntry(i)->nUserValue, static_cast<int32_t>(7 + i));
  }
  // The set's own refusals come back unchanged.
  EXPECT_EQ(scene.AddSolidSphere(&owner, S3DFloatVector{0, 0, 0}, 0.0f, 1), 1);
  EXPECT_EQ(scene.AddColliderObject(&owner, nullptr, nullptr, 1), 1);
  EXPECT_EQ(scene.GetCollision().GetEntryCount(), 3u);
  // The locks nest.
  scene.LockCollision();
  scene.LockCollision();
  // The scene locks the set itself, so the set can report the owner. Two locks need two unlocks
  // before it is free.
  EXPECT_TRUE(set.IsLockedByCurrentThread());
  scene.UnlockCollision();
  scene.UnlockCollision();
  EXPECT_FALSE(set.IsLockedByCurrentThread());
}

// ---- the motion step ----

// Steps run the jobs on stock threads, which the heaps' own per-test leak
// check of the test main counts apart.
class PhysicsAdvanceTest : public ::testing::Test {
 protected:
  S3DPhysicsScene::Tolerances tol;
};

TEST_F(PhysicsAdvanceTest, AtRestUnderDefaultsFallsByTheRoundedSteps) {
  S3DPhysicsScene scene;
  StillObject floor;
  Actor a;
  scene.AddActor(&a);
  // The collision set is empty, so nothing stops the fall.
  scene.Step(&scene.GetCollision(), tol, 0.1f);
  // velocity += float(9.8 dt), then damped by float((1 / 1.01) ^ dt).
  float vy = 0.0f + static_cast<float>(double(9.8f) * double(0.1f));
  // Weight plus resistance times volume, with the default values 1, 0.01 and 1. The damping base
  // is weight / d, here 1 / 1.01.
  const float d = 1.0f + 0.01f * 1.0f;
  const float k = static_cast<float>(std::pow(double(1.0f / d), double(0.1f)));
  // The two zeros stand for the medium's velocity: damping acts on the difference from it. The
  // result is about 0.98 * 0.999 = 0.979, positive because y grows downward.
  vy = (vy - 0.0f) * k + 0.0f;
  EXPECT_EQ(a.m_vVelocity.y, vy);
  EXPECT_NEAR(vy, 0.98 * std::pow(1 / 1.01, 0.1), 1e-6);
  EXPECT_EQ(a.m_vVelocity.x, 0.0f);
  // The position moves by the velocity after acceleration and damping, not by the one the step
  // began with.
  EXPECT_EQ(a.GetPosition().y, double(vy) * double(0.1f));
  EXPECT_EQ(a.m_vPrevPosition.y, 0.0);
  EXPECT_EQ(a.GetOrientation(), S3DFloatQuaternion(1, 0, 0, 0));
}

TEST_F(PhysicsAdvanceTest, TinyStepsChangeNothingAndSmallOnesAdvanceEveryActor) {
  // The shortest step that counts lies above 1e-5 and at or below 0.0001. NaN needs care, as a
  // plain "less than the minimum" test is false for it and would let it through.
  struct Case {
    float dt;
    bool moves;
  } cases[] = {{1e-5f, false}, {0.0f, false}, {-1.0f, false}, {NAN, false}, {INFINITY, false}, {0.0001f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    S3DPhysicsScene scene;
    Actor a, b;
    scene.AddActor(&a);
    scene.AddActor(nullptr);
    scene.AddActor(&b);
    scene.Step(&scene.GetCollision(), tol, c.dt);
    // A missing collision set is accepted too. Where the step counts, this is a second advance, so
    // the checks below ask only for non-zero values.
    scene.Step(nullptr, tol, c.dt);
    EXPECT_EQ(a.m_vVelocity.y != 0.0f, c.moves);
    EXPECT_EQ(b.GetPosition().y != 0.0, c.moves);
  }
}

TEST_F(PhysicsAdvanceTest, FlagsDragAndEnvironment) {
  Property noMove;
  noMove.nFlags = Property::flagNoMove;
  Property noRotation;
  noRotation.nFlags = Property::flagNoRotation;
  Property weightless;
  weightless.fpWeight = 0.0f;
  weightless.fpVolume = 0.0f;

  {
    Actor a;
    a.m_pProperty = &noMove;
    a.SetPosition(S3DVector{1, 2, 3});
    a.Advance(Environment{}, 0.5f);
    EXPECT_EQ(a.GetPosition().y, 2.0);
    // The flag holds the position but not the velocity, which still reaches about 9.8 * 0.5 = 4.9
    // less a little drag.
    EXPECT_GT(a.m_vVelocity.y, 4.0f);
  }
  {
    Actor a;
    a.m_pProperty = &noRotation;
    a.m_vSpinAxis = S3DFloatVector{0, 1, 0};
    a.m_fpSpinRate = 3.0f;
    a.Advance(Environment{}, 0.5f);
    EXPECT_EQ(a.GetOrientation(), S3DFloatQuaternion(1, 0, 0, 0));
    EXPECT_EQ(a.m_vSpinAxis.y, 1.0f);
    // The orientation is held, yet drag still slows the spin.
    EXPECT_LT(a.m_fpSpinRate, 3.0f);
    EXPECT_GT(a.m_fpSpinRate, 2.9f);
  }
  {
    // d = 0: no drag at all, even against a flowing medium.
    Actor a;
    a.m_pProperty = &weightless;
    a.m_vVelocity = S3DFloatVector{2, 0, 0};
    a.m_fpSpinRate = 1.0f;
    Environment e;
    e.fpAccelerationY = 0.0f;
    e.fpMediumVelocityX = 10.0f;
    a.Advance(e, 0.25f);
    EXPECT_EQ(a.m_vVelocity.x, 2.0f);
    EXPECT_EQ(a.m_fpSpinRate, 1.0f);
    EXPECT_EQ(a.GetPosition().x, 0.5);
  }
  {
    // Drag pulls toward the medium's velocity.
    Actor a;
    Environment e;
    e.fpAccelerationY = 0.0f;
    e.fpMediumVelocityX = 10.0f;
    e.fpResistance = 1.0f;
    a.Advance(e, 1.0f);
    // d = 1 + 1 * 1 = 2, so k = 1/2 after one second and the velocity is (0 - 10) * 0.5 + 10 = 5.
    EXPECT_FLOAT_EQ(a.m_vVelocity.x, 5.0f);
  }
  {
    // No property record: nothing moves, no environment is consulted.
    struct Counting : Actor {
      int adjusted = 0;
      void AdjustEnvironment(Environment&) override { ++adjusted; }
    } a;
    a.m_pProperty = nullptr;
    a.Advance(Environment{}, 1.0f);
    EXPECT_EQ(a.adjusted, 0);
    // The default environment accelerates by 9.8, so a zero velocity shows that the step ended
    // before using it.
    EXPECT_EQ(a.m_vVelocity.y, 0.0f);
  }
  {
    // The actor's own copy of the environment is what acts on it.
    struct Floating : Actor {
      void AdjustEnvironment(Environment& e) override { e.fpAccelerationY = -1.0f; }
    } a;
    const Environment e;
    a.Advance(e, 1.0f);
    EXPECT_LT(a.m_vVelocity.y, 0.0f);
    // The override wrote -1 into a copy. Were the shared environment changed, one actor's
    // adjustment would reach the next.
    EXPECT_EQ(e.fpAccelerationY, 9.8f);
  }
}

TEST_F(PhysicsAdvanceTest, SpinTurnsTheOrientationAboutTheNormalisedAxis) {
  Property still;
  still.fpVolume = 0.0f;  // k = 1
  Actor a;
  a.m_pProperty = &still;
  a.m_vSpinAxis = S3DFloatVector{0, 0, 2};  // not a unit vector
  a.m_fpSpinRate = 1.0f;
  Environment e;
  e.fpAccelerationY = 0.0f;
  a.Advance(e, 0.5f);
  const S3DFloatQuaternion q = a.GetOrientation();
  // One radian per second for 0.5 s turns by 0.5, and a quaternion holds half the angle, 0.25. The
  // axis length of 2 must not enter the result.
  EXPECT_FLOAT_EQ(q.q0, std::cos(0.25f));
  EXPECT_FLOAT_EQ(q.q3, std::sin(0.25f));
  EXPECT_EQ(q.q1, 0.0f);
  EXPECT_EQ(a.m_qPrevOrientation, S3DFloatQuaternion(1, 0, 0, 0));
  // A second turn composes and stays of unit length.
  for (int i = 0; i < 100; ++i) a.Advance(e, 0.5f);
  const S3DFloatQuaternion r = a.GetOrientation();
  EXPECT_NEAR(r.q0 * r.q0 + r.q3 * r.q3, 1.0f, 1e-5f);
  // 101 turns of half angle 0.25 add up to 25.25, which is 8 pi + 0.117. Taking the remainder by
  // pi brings the sum into the range that atan2 can return.
  EXPECT_NEAR(std::atan2(r.q3, r.q0), std::remainder(101 * 0.25, M_PI), 1e-3);

  // A zero orientation stays zero (no division by a zero length).
  Actor z;
  z.m_pProperty = &still;
  z.SetOrientation(S3DFloatQuaternion(0, 0, 0, 0));
  z.Advance(e, 0.5f);
  EXPECT_EQ(z.GetOrientation(), S3DFloatQuaternion(0, 0, 0, 0));
}

}  // namespace
