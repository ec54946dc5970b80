// S3DPhysicsScene: the small rigid-body simulation of the 3D layer. It
// keeps a list of actors (bodies made of collision spheres), the
// environment every step applies, and its own collision set of solid
// shapes. One Step integrates every actor on the calling thread, then runs
// one collision job per actor on up to 32 work contexts, each gathering the
// actor's contacts against a collider and answering them.
//
// Rules that always hold:
//   - the scene owns neither the actors nor their property records or
//     collision spheres; an actor belongs to at most one scene;
//   - an actor's contact list lives for one step: cleared before it
//     advances, filled by the jobs under the scene lock (a pair of actors
//     is registered in both lists at once, so it is answered once);
//   - during the jobs every read or write of an actor's position,
//     velocity, spin axis and spin rate holds that actor's motion lock; a
//     pair response holds both actors' locks (taken in address order) and
//     copies both velocities before either changes. The scene lock and the
//     motion locks are never held together.
//   - the spin of an actor is spin rate x spin axis; the axis is a unit
//     vector except after a degenerate spin constraint (zero, with rate 0).
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

struct S3DColliderHitInfo;

class S3DPhysicsScene : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DPhysicsScene, ZSLObject)
 public:
  // Eight floats in this order. Acceleration is added, times the time
  // step, to every velocity (+y is down); the velocity relative to the
  // medium is damped by the resistance (the medium's density); the last
  // coefficient is carried along and read by nothing.
  struct Environment {
    float fpAccelerationX = 0.0f;
    float fpAccelerationY = 9.8f;
    float fpAccelerationZ = 0.0f;
    float fpMediumVelocityX = 0.0f;
    float fpMediumVelocityY = 0.0f;
    float fpMediumVelocityZ = 0.0f;
    float fpResistance = 0.01f;
    float fpLastCoefficient = 0.5f;
  };

  // The step's tolerances: the thickness is the radius of every sweep and
  // is added to every sphere test's radius; the second value is carried.
  struct Tolerances {
    float fpThickness = 0.0f;
    float fpSecond = 0.0f;
  };

  // Seven 32-bit words, shared by all actors of one controller.
  struct ActorProperty {
    enum : uint32_t { flagNoRotation = 1, flagNoMove = 2 };
    uint32_t nFlags = 0;
    float fpWeight = 1.0f;
    float fpRotationWeight = 1.5f;  // larger turns less
    float fpVolume = 1.0f;          // exposure to the medium
    float fpStaticFriction = 2.0f;  // contact force above which the body slips
    float fpFrictionResistance = 0.3f;
    float fpElasticity = 0.5f;
  };

  // {x, y, z, radius}: centre in the actor's local space.
  struct CollisionSphere {
    float x = 0.0f, y = 0.0f, z = 0.0f, radius = 0.0f;
  };

  class Actor;

  // Everything the scene can move. GetPhysicsActor finds the actor behind
  // a hit shape.
  class Object : public MGLObject {
    ZSL_DECLARE_CLASS(Object, MGLObject)
   public:
    Object() = default;
    Object(const Object& other) : MGLObject(other) {}
    virtual Actor* GetPhysicsActor() = 0;
    virtual ZSLObject* GetOwnerObject() = 0;
    virtual S3DVector GetPosition() = 0;
    virtual void SetPosition(const S3DVector& position) = 0;
    virtual S3DFloatQuaternion GetOrientation() = 0;
    virtual void SetOrientation(const S3DFloatQuaternion& orientation) = 0;
  };

  class Actor : public Object {
    ZSL_DECLARE_CLASS(Actor, Object)
   public:
    // The record a new actor points at (every field its default).
    static const ActorProperty s_defaultProperty;

    explicit Actor(ZSLObject* owner = nullptr);
    // Everything but the contact list (empty) and the motion lock (new).
    Actor(const Actor& other);
    Actor& operator=(const Actor&) = delete;
    ~Actor() override;

    Actor* GetPhysicsActor() override { return this; }
    ZSLObject* GetOwnerObject() override { return m_pOwner; }
    S3DVector GetPosition() override;
    void SetPosition(const S3DVector& position) override;
    S3DFloatQuaternion GetOrientation() override;
    void SetOrientation(const S3DFloatQuaternion& orientation) override;

    // Whether a candidate shape may be hit (object: the physics object
    // behind it, or null; point and normal in the shape's space). Default:
    // the entry or an enclosing one carries user class 0 or 6.
    virtual bool IsCollisionTarget(S3DColliderHitInfo& info, Object* object, const S3DFloatVector* point,
                                   const S3DFloatVector* normal, S3DCollision::MeshCollision* entry, int32_t index);
    // Offered every resolved contact before the response; true: handled,
    // no response. Default false.
    virtual bool OnCollision(Object* object, const S3DVector& point, const S3DFloatVector& normal, float dt);
    // The actor's private copy of the environment, at the start of Advance.
    virtual void AdjustEnvironment(Environment& environment);
    // Integrates gravity, medium drag, motion and spin over dt.
    virtual void Advance(const Environment& environment, float dt);

    // Contact response (point P, unit normal n toward this actor, surface
    // velocity vo, restitution factor k).
    void ApplyCollision(const S3DVector& point, const S3DFloatVector& normal, const S3DFloatVector& surfaceVelocity,
                        float restitution);
    void ApplyStaticCollision(const S3DVector& point, const S3DFloatVector& normal);
    void CollideWithObject(S3DPhysicsScene* scene, Object* object, const S3DVector& point,
                           const S3DFloatVector& normal);
    // Answers the pair for both actors, once per step (the contact lists).
    void CollideWithActor(S3DPhysicsScene* scene, Actor* other, const S3DVector& point, const S3DFloatVector& normal);
    void AddAngularVelocity(float rate, const S3DFloatVector& axis);
    static void CalcAngularVelocity(const S3DFloatVector& lever, const S3DFloatVector& velocity, float radius,
                                    float& rate, S3DFloatVector& axis);

    void LockMotion() { m_csMotion.Lock(); }
    void UnlockMotion() { m_csMotion.Unlock(); }
    uint32_t GetContactCount() const { return m_contacts.GetLength(); }
    Actor* GetContactAt(uint32_t i) const { return m_contacts.GetAt(i); }
    // The spheres the jobs test: none for a null array, whatever the count.
    uint32_t GetUsableSphereCount() const { return m_pSpheres ? m_nSphereCount : 0; }

    ZSLObject* m_pOwner;
    const ActorProperty* m_pProperty;
    S3DVector m_vPosition;
    S3DVector m_vPrevPosition;
    S3DFloatVector m_vVelocity;
    S3DFloatVector m_vPrevVelocity;
    S3DFloatQuaternion m_qOrientation;
    S3DFloatQuaternion m_qPrevOrientation;
    S3DFloatVector m_vSpinAxis;
    float m_fpSpinRate;
    S3DFloatVector m_vScale;
    const CollisionSphere* m_pSpheres;
    uint32_t m_nSphereCount;
    MSystem::SArray<Actor*> m_contacts;
    MSystem::SCriticalSection m_csMotion;

   private:
    void ApplyPointMass(const ActorProperty& p, const S3DFloatVector& n, const S3DFloatVector& vo, float k);
    void ApplyRigidBody(const ActorProperty& p, const S3DVector& point, const S3DFloatVector& n,
                        const S3DFloatVector& vo, float k);
  };

  class CollisionProc;

  // One kept contact of a collision job (world space).
  struct Contact {
    uint8_t swept;      // 1 from the sweep, 0 from the sphere test
    float distance;     // along the sweep, or sphere centre to contact
    uint32_t sphere;    // index of the actor's collision sphere
    Object* object;     // the physics object behind the hit shape
    S3DFloatVector point;
    S3DFloatVector direction;  // unit sweep, or sphere centre - point
    S3DFloatVector normal;     // unit when not zero
  };
  // The three nearest contacts of one job, nearest first.
  struct ContactCollector {
    S3DPhysicsScene* pScene = nullptr;
    Actor* pActor = nullptr;
    S3DFloatVector vSweep;
    S3DFloatVector vVelocity;  // the actor's velocity when its sphere test began
    uint32_t count = 0;
    Contact contacts[3] = {};
    // Keeps the contact when its hit entry (innermost, else outermost)
    // has a physics owner and it is among the three nearest; a contact at
    // an equal distance goes after the kept ones.
    bool AddContact(const S3DColliderHitInfo& info, float distance, bool swept, uint32_t sphere,
                    const S3DFloatVector& point, const S3DFloatVector& direction, const S3DFloatVector& normal);
    // Pushes the actor out of the kept contacts (each sphere must lie in
    // the actor's array), answers the nearest contact's object with the
    // merged point and normal, and with two or three contacts constrains
    // the spin.
    void Resolve(float timeStep);
  };

  S3DPhysicsScene();
  ~S3DPhysicsScene() override;
  S3DPhysicsScene(const S3DPhysicsScene&) = delete;
  S3DPhysicsScene& operator=(const S3DPhysicsScene&) = delete;

  // Under the scene lock; a running step keeps the environment it began
  // with (the change holds from the next step on).
  void SetEnvironment(const Environment& environment);
  const Environment& GetEnvironment() const { return m_environment; }
  S3DCollision& GetCollision() { return m_collision; }

  // The collision set's results. Each makes the following shapes carry
  // ownerObject as mesh user data and exactly user classes 0 and 6 (the
  // scene classes kept). 1 while a step runs: the jobs may be querying the
  // set on other threads.
  int32_t AddSolidSphere(ZSLObject* ownerObject, const S3DFloatVector& centre, float radius, int32_t nUserValue);
  int32_t AddSolidCube(ZSLObject* ownerObject, const S3DFloatVector& centre, const S3DFloatVector& halfExtents,
                       int32_t nUserValue);
  int32_t AddColliderObject(ZSLObject* ownerObject, S3DCollider* collider, const S4DFloatMatrix* transformation,
                            int32_t nUserValue);
  void LockCollision() { m_collision.Lock(); }
  void UnlockCollision() { m_collision.Unlock(); }

  // The list operations take the scene lock, so callbacks of the jobs may
  // use them from any thread (a step reads its own copy of the list).
  void AddActor(Actor* actor);
  // False (nothing added) for a null array with n > 0 or a count the list
  // cannot grow by.
  bool AddActors(Actor* const* actors, uint32_t n);
  uint32_t GetActorCount();
  Actor* GetActorAt(uint32_t i);
  // The list itself (valid until it next grows; read it under Lock).
  Actor* const* GetActorArray() const { return m_actors.GetData(); }
  int32_t IndexOfActor(const Actor* actor);
  void ClearActors();
  uint32_t GetActorCapacity() const { return m_actors.GetCapacity(); }

  void Lock() { m_cs.Lock(); }
  void Unlock() { m_cs.Unlock(); }
  bool IsInContact(const Actor* actor, const Actor* other);

  // Nothing when dt is not above 1e-5 (or not finite), or while a step of
  // this scene runs.
  void Step(S3DCollider* collider, const Tolerances& tolerances, float dt);
  bool IsStepping() const { return m_stepping.load(std::memory_order_acquire); }

 private:
  void PrepareShapes(ZSLObject* ownerObject);

  Environment m_environment;
  S3DCollision m_collision;
  MSystem::SArray<Actor*> m_actors;
  MSystem::SCriticalSection m_cs;
  MSystem::SArray<Actor*> m_stepActors;  // the list the running step's jobs read
  std::atomic<bool> m_stepping{false};
};

}  // namespace MirelGL
