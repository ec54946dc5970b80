// S3DPhysicsScene: the scene's lists and shapes, the actors' state and the
// motion step. The collision jobs are in s3d_physics_collision_proc.cpp, the
// contact response in s3d_physics_actor_response.cpp.
#include "common/mirelgl/render3d/s3d_physics_scene.h"

#include <cmath>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"

namespace MirelGL {

// Registers the three classes with the runtime type system, then keeps the scene's shapes and
// actor list and moves one actor through a time step. Shape adders run PrepareShapes and the add
// under one hold of the collision lock, list operations take m_cs, and pose accessors take the
// actor's own m_csMotion. Step runs Advance on its actors before any collision job starts, so the
// previous pose saved there begins each job's sweep and the integrated pose ends it.
ZSL_IMPLEMENT_NAMED_CLASS(S3DPhysicsScene, "MirelGL::S3DPhysicsScene")
ZSL_IMPLEMENT_NAMED_CLASS(S3DPhysicsScene::Object, "MirelGL::S3DPhysicsScene::Object")
ZSL_IMPLEMENT_NAMED_CLASS(S3DPhysicsScene::Actor, "MirelGL::S3DPhysicsScene::Actor")

namespace {

// User classes 0 and 6 mark the physics shapes.
constexpr uint64_t kPhysicsShapeClasses = (uint64_t{1} << (kUserClassShift + 0)) | (uint64_t{1} << (kUserClassShift + 6));

}  // namespace

// ---- scene ----

S3DPhysicsScene::S3DPhysicsScene() = default;

S3DPhysicsScene::~S3DPhysicsScene() = default;

// The settings stay on m_collision and apply to whatever is added next, so the caller must hold
// the collision lock until its add is done.
void S3DPhysicsScene::PrepareShapes(ZSLObject* ownerObject) {
  m_collision.AttachMeshUserData(ownerObject);
  // Read before the user classes are set and written back afterwards, so the scene classes come
  // out unchanged.
  const uint32_t scene = m_collision.GetSceneClassesMask();
  // Shifted down, bits 0 and 6 give 1 + 64 = 0x41, the mask IsCollisionTarget tests.
  m_collision.SetUserClassesMask(static_cast<uint32_t>(kPhysicsShapeClasses >> kUserClassShift));
  m_collision.SetSceneClassesMask(scene);
}

int32_t S3DPhysicsScene::AddSolidSphere(ZSLObject* ownerObject, const S3DFloatVector& centre, float radius,
                                        int32_t nUserValue) {
  if (IsStepping()) return 1;
  LockCollision();
  PrepareShapes(ownerObject);
  const int32_t result = m_collision.AddSolidSphere(centre, radius, nUserValue);
  UnlockCollision();
  return result;
}

int32_t S3DPhysicsScene::AddSolidCube(ZSLObject* ownerObject, const S3DFloatVector& centre,
                                      const S3DFloatVector& halfExtents, int32_t nUserValue) {
  if (IsStepping()) return 1;
  LockCollision();
  PrepareShapes(ownerObject);
  const int32_t result = m_collision.AddSolidCube(centre, halfExtents, nUserValue);
  UnlockCollision();
  return result;
}

int32_t S3DPhysicsScene::AddColliderObject(ZSLObject* ownerObject, S3DCollider* collider,
                                           const S4DFloatMatrix* transformation, int32_t nUserValue) {
  if (IsStepping()) return 1;
  LockCollision();
  PrepareShapes(ownerObject);
  const int32_t result = m_collision.AddColliderObject(collider, transformation, nUserValue);
  UnlockCollision();
  return result;
}

void S3DPhysicsScene::SetEnvironment(const Environment& environment) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_environment = environment;
}

void S3DPhysicsScene::AddActor(Actor* actor) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_actors.Add(actor);
}

uint32_t S3DPhysicsScene::GetActorCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return m_actors.GetLength();
}

S3DPhysicsScene::Actor* S3DPhysicsScene::GetActorAt(uint32_t i) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return m_actors.GetAt(i);
}

// Drops only the pointers. A running step still works on its own copy, so the actors must outlive
// that step.
void S3DPhysicsScene::ClearActors() {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_actors.Clear();
}

// Every check and the reserve come before the first Add, so a refusal leaves the list as it was.
bool S3DPhysicsScene::AddActors(Actor* const* actors, uint32_t n) {
  if (n == 0) return true;
  if (!actors) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  const uint32_t length = m_actors.GetLength();
  // Keeps length + n from wrapping: with 10 actors, n = 4294967290 would wrap to 4.
  if (n > UINT32_MAX - length) return false;
  // The source may lie in the list's own storage, which the reserve moves:
  // then it is read at the same index of the moved buffer.
  Actor* const* data = m_actors.GetData();
  const bool inside = data && actors >= data && actors < data + m_actors.GetCapacity();
  const size_t offset = inside ? static_cast<size_t>(actors - data) : 0;
  // A source inside the buffer must also end inside it: capacity 8, offset 6 and n = 3 is refused,
  // since only 2 slots remain.
  if (inside && n > m_actors.GetCapacity() - offset) return false;
  if (!m_actors.TryReserve(length + n)) return false;
  if (inside) actors = m_actors.GetData() + offset;
  for (uint32_t i = 0; i < n; ++i) m_actors.Add(actors[i]);
  return true;
}

// Linear search; an actor listed twice answers with its first index.
int32_t S3DPhysicsScene::IndexOfActor(const Actor* actor) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  const uint32_t count = m_actors.GetLength();
  for (uint32_t i = 0; i < count; ++i)
    if (m_actors[i] == actor) return static_cast<int32_t>(i);
  return -1;
}

// Searches only actor's list, which is enough because a pair is registered in both. Between steps
// it answers for the last step, as Step clears the lists just before advancing.
bool S3DPhysicsScene::IsInContact(const Actor* actor, const Actor* other) {
  if (!actor) return false;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  const uint32_t count = actor->m_contacts.GetLength();
  for (uint32_t i = 0; i < count; ++i)
    if (actor->m_contacts[i] == other) return true;
  return false;
}

// ---- actor ----

const S3DPhysicsScene::ActorProperty S3DPhysicsScene::Actor::s_defaultProperty{};

// Without spheres the collision jobs skip the actor, though Advance still moves it.
S3DPhysicsScene::Actor::Actor(ZSLObject* owner)
    : m_pOwner(owner),
      m_pProperty(&s_defaultProperty),
      m_vPosition{},
      m_vPrevPosition{},
      m_vVelocity{},
      m_vPrevVelocity{},
      m_qOrientation(1, 0, 0, 0),
      m_qPrevOrientation(1, 0, 0, 0),
      m_vSpinAxis{1.0f, 0.0f, 0.0f},
      m_fpSpinRate(0.0f),
      m_vScale{1.0f, 1.0f, 1.0f},
      m_pSpheres(nullptr),
      m_nSphereCount(0) {}

// Owner, property record and spheres are shared by pointer, not duplicated. The other actor's
// motion lock is not taken here, so nothing may be moving it meanwhile.
S3DPhysicsScene::Actor::Actor(const Actor& other)
    : Object(other),
      m_pOwner(other.m_pOwner),
      m_pProperty(other.m_pProperty),
      m_vPosition(other.m_vPosition),
      m_vPrevPosition(other.m_vPrevPosition),
      m_vVelocity(other.m_vVelocity),
      m_vPrevVelocity(other.m_vPrevVelocity),
      m_qOrientation(other.m_qOrientation),
      m_qPrevOrientation(other.m_qPrevOrientation),
      m_vSpinAxis(other.m_vSpinAxis),
      m_fpSpinRate(other.m_fpSpinRate),
      m_vScale(other.m_vScale),
      m_pSpheres(other.m_pSpheres),
      m_nSphereCount(other.m_nSphereCount) {}

S3DPhysicsScene::Actor::~Actor() = default;

S3DVector S3DPhysicsScene::Actor::GetPosition() {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  return m_vPosition;
}

// A position set between steps is not swept as motion, because Advance first copies it into the
// previous position.
void S3DPhysicsScene::Actor::SetPosition(const S3DVector& position) {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  m_vPosition = position;
}

S3DFloatQuaternion S3DPhysicsScene::Actor::GetOrientation() {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  return m_qOrientation;
}

void S3DPhysicsScene::Actor::SetOrientation(const S3DFloatQuaternion& orientation) {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  m_qOrientation = orientation;
}

bool S3DPhysicsScene::Actor::IsCollisionTarget(S3DColliderHitInfo& info, Object*, const S3DFloatVector*,
                                               const S3DFloatVector*, S3DCollision::MeshCollision* entry, int32_t) {
  return info.FindUserClasses(entry, 0x41) != 0;
}

// False lets Resolve go on to the pair or static response.
bool S3DPhysicsScene::Actor::OnCollision(Object*, const S3DVector&, const S3DFloatVector&, float) { return false; }

void S3DPhysicsScene::Actor::AdjustEnvironment(Environment&) {}

void S3DPhysicsScene::Actor::Advance(const Environment& environment, float dt) {
  const ActorProperty* p = m_pProperty;
  if (!p) return;
  Environment e = environment;
  // Called before the motion lock is taken, on a copy, so changes reach this actor alone.
  AdjustEnvironment(e);

  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  m_vPrevPosition = m_vPosition;
  m_vPrevVelocity = m_vVelocity;
  m_qPrevOrientation = m_qOrientation;

  const float gravity[3] = {e.fpAccelerationX, e.fpAccelerationY, e.fpAccelerationZ};
  const float flow[3] = {e.fpMediumVelocityX, e.fpMediumVelocityY, e.fpMediumVelocityZ};
  float* velocity[3] = {&m_vVelocity.x, &m_vVelocity.y, &m_vVelocity.z};
  for (int i = 0; i < 3; ++i) *velocity[i] += static_cast<float>(double(gravity[i]) * double(dt));

  // With weight 1, volume 1 and resistance 0.01, d is 1.01 and k about 0.990, the share of
  // relative velocity kept per second.
  const float d = p->fpWeight + e.fpResistance * p->fpVolume;
  float k = d > 0.0f ? p->fpWeight / d : 1.0f;
  // The power makes drag independent of step size: two half-second steps multiply to the same k as
  // one full second. Weight 0 in a resisting medium gives k = 0, so the velocity becomes the flow
  // at once.
  k = static_cast<float>(std::pow(double(k), double(dt)));
  for (int i = 0; i < 3; ++i) {
    // Only the part relative to the medium decays: velocity 10, flow 2 and k = 0.5 give 6.
    const float r = *velocity[i] - flow[i];
    *velocity[i] = r * k + flow[i];
  }
  m_fpSpinRate *= k;

  // The position uses the velocity just updated. With flagNoMove the velocity still gathers
  // gravity and drag; only the position stays.
  if (!(p->nFlags & ActorProperty::flagNoMove)) {
    m_vPosition.x += double(m_vVelocity.x) * double(dt);
    m_vPosition.y += double(m_vVelocity.y) * double(dt);
    m_vPosition.z += double(m_vVelocity.z) * double(dt);
  }
  if (p->nFlags & ActorProperty::flagNoRotation) return;

  const float a = dt * m_fpSpinRate;
  // A rotation quaternion takes the cosine and sine of half the angle.
  const float half = a / 2.0f;
  const float c = static_cast<float>(std::cos(double(half)));
  const float s = static_cast<float>(std::sin(double(half)));
  S3DFloatVector axis;
  m_vSpinAxis.Normalized(axis);
  const S3DFloatQuaternion q(c, s * axis.x, s * axis.y, s * axis.z);
  S3DFloatQuaternion o = q * m_qOrientation;
  const float sum = o.q0 * o.q0 + o.q1 * o.q1 + o.q2 * o.q2 + o.q3 * o.q3;
  const float len = static_cast<float>(std::sqrt(double(sum)));
  // Renormalising stops rounding error from building up over many steps; a length near zero is
  // left alone to avoid dividing by it.
  if (double(len) >= 1e-10) {
    const float inv = static_cast<float>(1.0 / double(len));
    o.q0 *= inv;
    o.q1 *= inv;
    o.q2 *= inv;
    o.q3 *= inv;
  }
  m_qOrientation = o;
}

}  // namespace MirelGL
