// S3DPhysicsScene::Step and its collision jobs: one job per actor sweeps
// each collision sphere from its pose at the start of the step to the
// current one, keeps the three nearest contacts, pushes the actor out of
// what it penetrates, merges the contacts into one point and normal,
// answers the nearest contact's object and constrains the spin.
//
// A job writes only its own actor's position, and its velocity and spin
// through the response; a pair response writes the partner too, under both
// motion locks (s3d_physics_scene.h). The job takes its own motion lock in
// short pieces and never while it queries the collider or calls out.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace MirelGL {

class S3DPhysicsScene::CollisionProc : public MSystem::SParallelProcedure {
 public:
  CollisionProc(S3DPhysicsScene* scene, S3DCollider* collider, const Tolerances& tolerances, float dt,
                uint32_t count, Actor* const* actors)
      : m_pScene(scene),
        m_pCollider(collider),
        m_fpThickness(tolerances.fpThickness),
        m_fpSecond(tolerances.fpSecond),
        m_fpTimeStep(dt),
        m_nNext(0),
        m_nCount(count),
        m_ppActors(actors) {}

  bool PrepareProcedure(void* context) override {
    if (m_nNext >= m_nCount) return false;
    *static_cast<Actor**>(context) = m_ppActors[m_nNext];
    ++m_nNext;
    return true;
  }
  void RunProcedure(void* context) override { Process(*static_cast<Actor**>(context)); }

 private:
  void Process(Actor* actor);

  S3DPhysicsScene* m_pScene;
  S3DCollider* m_pCollider;
  float m_fpThickness;
  float m_fpSecond;
  float m_fpTimeStep;
  uint32_t m_nNext;
  uint32_t m_nCount;
  Actor* const* m_ppActors;
};

namespace {

using Actor = S3DPhysicsScene::Actor;
using Object = S3DPhysicsScene::Object;
using Entry = S3DCollision::MeshCollision;
using V = S3DFloatVector;

constexpr uint64_t kJobUserClasses =
    (uint64_t{1} << (kUserClassShift + 0)) | (uint64_t{1} << (kUserClassShift + 4)) | (uint64_t{1} << (kUserClassShift + 6));
constexpr uint64_t kUserBits32To53 = ((uint64_t{1} << 54) - 1) & ~((uint64_t{1} << 32) - 1);
constexpr int32_t kAccept = 0, kReject = 1, kRejectEntry = 2;

float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
S3DVector Widen(const V& v) { return {v.x, v.y, v.z}; }
// Difference of two double points, rounded to float.
V Diff(const S3DVector& a, const V& b) {
  return {static_cast<float>(a.x - b.x), static_cast<float>(a.y - b.y), static_cast<float>(a.z - b.z)};
}
// position += n * k, the product rounded to float.
void Push(S3DVector& position, const V& n, float k) {
  position.x += static_cast<float>(double(n.x) * k);
  position.y += static_cast<float>(double(n.y) * k);
  position.z += static_cast<float>(double(n.z) * k);
}

using Contact = S3DPhysicsScene::Contact;
using ContactCollector = S3DPhysicsScene::ContactCollector;

Object* AsObject(ZSLObject* owner) { return owner ? zsl_cast<Object>(owner) : nullptr; }

// The shared part of both filters: kAccept when the candidate may be hit
// (wn is then its normal in world space), else the answer to return.
int32_t FilterCandidate(S3DColliderHitInfo* info, const V* point, const V* normal, Entry* entry, int32_t index,
                        V& wn) {
  ContactCollector& c = *static_cast<ContactCollector*>(info->pCallbackContext);
  Actor* actor = c.pActor;
  Object* object = entry ? AsObject(entry->pOwner) : nullptr;
  for (const S3DColliderHitInfo::ParentLink* link = info->pParentChain; !object && link; link = link->pPrevious)
    if (link->pEntry) object = AsObject(link->pEntry->pOwner);
  if (!object) {
    actor->IsCollisionTarget(*info, nullptr, point, normal, entry, index);
    return kRejectEntry;
  }
  if (object == static_cast<Object*>(actor)) return kRejectEntry;
  if (info->FindUserClasses(entry, 16) != 0 && !actor->IsCollisionTarget(*info, object, point, normal, entry, index))
    return kRejectEntry;
  if (!normal) return kReject;
  S3DColliderHitObject transformation;
  S3DColliderHitInfo::SetHitObject(transformation, *info, entry);
  wn = transformation.matRotation * *normal;
  return kAccept;
}

int32_t SweepFilter(S3DColliderHitInfo* info, const V* point, const V* normal, Entry* entry, int32_t index) {
  V wn;
  const int32_t answer = FilterCandidate(info, point, normal, entry, index, wn);
  if (answer != kAccept) return answer;
  const ContactCollector& c = *static_cast<const ContactCollector*>(info->pCallbackContext);
  return Dot(wn, c.vSweep) >= -1e-8 ? kReject : kAccept;
}

int32_t SphereFilter(S3DColliderHitInfo* info, const V* point, const V* normal, Entry* entry, int32_t index) {
  V wn;
  const int32_t answer = FilterCandidate(info, point, normal, entry, index, wn);
  if (answer != kAccept) return answer;
  const ContactCollector& c = *static_cast<const ContactCollector*>(info->pCallbackContext);
  return Dot(wn, c.vVelocity) >= 0.0f ? kReject : kAccept;
}

// M = R diag(scale).
S3DFloatMatrix ScaledRotation(const S3DFloatQuaternion& q, const V& scale) {
  S3DFloatMatrix m;
  q.GetMatrix(m);
  for (auto& row : m.m) {
    row[0] *= scale.x;
    row[1] *= scale.y;
    row[2] *= scale.z;
  }
  return m;
}

}  // namespace

bool S3DPhysicsScene::ContactCollector::AddContact(const S3DColliderHitInfo& info, float distance, bool swept,
                                                   uint32_t sphere, const V& point, const V& direction,
                                                   const V& normal) {
  ContactCollector& c = *this;
  if (c.count > 3) c.count = 3;
  Object* object = nullptr;
  if (const Entry* inner = info.GetHitEntry()) object = AsObject(inner->pOwner);
  if (!object && info.pHitEntry) object = AsObject(info.pHitEntry->pOwner);
  if (!object) return false;
  uint32_t i = 0;
  while (i < c.count && !(c.contacts[i].distance > distance)) ++i;
  if (i >= 3) return false;
  for (uint32_t k = std::min(c.count, 2u); k > i; --k) c.contacts[k] = c.contacts[k - 1];
  Contact& n = c.contacts[i];
  n.swept = swept ? 1 : 0;
  n.distance = distance;
  n.sphere = sphere;
  n.object = object;
  n.point = point;
  n.direction = direction;
  n.normal = normal;
  if (normal.Length() > 0.0) n.normal.Normalize();
  c.count = std::min(c.count + 1, 3u);
  return true;
}

void S3DPhysicsScene::CollisionProc::Process(Actor* actor) {
  if (!actor) return;
  const ActorProperty* property = actor->m_pProperty;
  if (!property || (property->nFlags & ActorProperty::flagNoMove)) return;
  const uint32_t sphereCount = actor->GetUsableSphereCount();
  if (sphereCount == 0) return;
  const CollisionSphere* spheres = actor->m_pSpheres;

  ContactCollector c{};
  c.pScene = m_pScene;
  c.pActor = actor;
  S3DColliderHitInfo info;
  info.maskInclude = (info.maskInclude & ~(uint64_t{0xFFFFFFFFu} | kUserBits32To53)) | kJobUserClasses;
  info.pCallbackContext = &c;

  S3DVector position, previous;
  S3DFloatMatrix mPrev, mCur;
  V scale;
  actor->LockMotion();
  position = actor->m_vPosition;
  previous = actor->m_vPrevPosition;
  scale = actor->m_vScale;
  mPrev = ScaledRotation(actor->m_qPrevOrientation, scale);
  mCur = ScaledRotation(actor->m_qOrientation, scale);
  actor->UnlockMotion();
  const float meanScale = (scale.x + scale.y + scale.z) / 3.0f;

  for (uint32_t i = 0; i < sphereCount; ++i) {
    const V centre{spheres[i].x, spheres[i].y, spheres[i].z};
    const V a = mPrev * centre, b = mCur * centre;
    const S3DVector from{a.x + previous.x, a.y + previous.y, a.z + previous.z};
    const S3DVector to{b.x + position.x, b.y + position.y, b.z + position.z};
    const V delta{static_cast<float>(to.x - from.x), static_cast<float>(to.y - from.y),
                  static_cast<float>(to.z - from.z)};
    const float len = static_cast<float>(delta.Length());
    if (!(len >= 1e-8)) continue;

    info.pHitEntry = nullptr;
    info.pHitSubEntry = nullptr;
    info.pTriangleBlock = nullptr;
    info.pfnCallback = &SweepFilter;
    c.vSweep = delta / len;
    info.fpDistance = len;
    if (m_pCollider->IsSegmentCrossing(from, to, m_fpThickness, info)) {
      c.AddContact(info, info.fpDistance, true, i, info.ptHit, c.vSweep, info.vNormal);
      continue;
    }
    info.pfnCallback = &SphereFilter;
    actor->LockMotion();
    c.vVelocity = actor->m_vVelocity;
    actor->UnlockMotion();
    if (m_pCollider->IsHitAgainstSphere(to, meanScale * spheres[i].radius + m_fpThickness, info)) {
      const V diff = Diff(to, info.ptHit);
      c.AddContact(info, static_cast<float>(diff.Length()), false, i, info.ptHit, diff, info.vNormal);
    }
  }
  c.Resolve(m_fpTimeStep);
}

void S3DPhysicsScene::ContactCollector::Resolve(float timeStep) {
  Actor* actor = pActor;
  if (count == 0 || !actor || !actor->m_pProperty) return;
  if (count > 3) count = 3;
  ContactCollector& c = *this;
  const CollisionSphere* spheres = actor->m_pSpheres;
  for (uint32_t k = 0; k < count; ++k)
    if (contacts[k].sphere >= actor->GetUsableSphereCount()) return;
  S3DFloatMatrix mCur;
  V scale;
  actor->LockMotion();
  scale = actor->m_vScale;
  mCur = ScaledRotation(actor->m_qOrientation, scale);
  actor->UnlockMotion();
  const float meanScale = (scale.x + scale.y + scale.z) / 3.0f;

  // Resolution: the pushes are applied at once, so later contacts see the
  // corrected position.
  V offsets[3];
  float radii[3];
  for (uint32_t k = 0; k < c.count; ++k) {
    const CollisionSphere& s = spheres[c.contacts[k].sphere];
    offsets[k] = mCur * V{s.x, s.y, s.z};
    radii[k] = meanScale * s.radius;
  }
  S3DVector point;
  V normal;
  actor->LockMotion();
  {
    S3DVector& pos = actor->m_vPosition;
    const Contact& c0 = c.contacts[0];
    const V& n0 = c0.normal;
    if (c0.swept) {
      const S3DVector centre{offsets[0].x + pos.x, offsets[0].y + pos.y, offsets[0].z + pos.z};
      const float dn = Dot(Diff(centre, c0.point), n0);
      const float dm = std::min(dn, 0.0f);
      point = S3DVector{centre.x - double(dm * n0.x), centre.y - double(dm * n0.y), centre.z - double(dm * n0.z)};
      Push(pos, n0, radii[0] - dm);
    } else {
      const float push = radii[0] - Dot(n0, c0.direction);
      point = Widen(c0.point);
      if (push > 0.0f) Push(pos, n0, push);
    }
    V sum = n0;
    for (uint32_t k = 1; k < c.count; ++k) {
      const Contact& ck = c.contacts[k];
      const V& nk = ck.normal;
      const S3DVector centre{offsets[k].x + pos.x, offsets[k].y + pos.y, offsets[k].z + pos.z};
      point.x += centre.x - double(radii[k] * nk.x);
      point.y += centre.y - double(radii[k] * nk.y);
      point.z += centre.z - double(radii[k] * nk.z);
      sum = sum + nk;
      const float dn = Dot(Diff(centre, ck.point), nk);
      const float push = radii[k] - dn;
      if (push > 0.0f) {
        Push(pos, nk, push);
        point.x += double(nk.x * push);
        point.y += double(nk.y * push);
        point.z += double(nk.z * push);
      }
    }
    const double count = c.count;
    point = S3DVector{point.x / count, point.y / count, point.z / count};
    if (sum.Length() < 1e-5) sum = n0;
    normal = sum;
    if (normal.Length() > 0.0) normal.Normalize();
  }
  actor->UnlockMotion();

  Object* object = c.contacts[0].object;
  if (!actor->OnCollision(object, point, normal, timeStep)) {
    if (Actor* other = object ? object->GetPhysicsActor() : nullptr)
      actor->CollideWithActor(pScene, other, point, normal);
    else
      actor->ApplyCollision(point, normal, V{}, 1.0f);
  }

  // Spin constraint: with two or three contacts the spin keeps only the
  // part about the axis those contacts allow.
  if (c.count < 2) return;
  S3DVector q[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const V& n = c.contacts[k].normal;
    q[k] = S3DVector{double(offsets[k].x) - double(radii[k]) * n.x, double(offsets[k].y) - double(radii[k]) * n.y,
                     double(offsets[k].z) - double(radii[k]) * n.z};
  }
  S3DVector axis;
  if (c.count == 2) {
    axis = q[1] - q[0];
  } else {
    const S3DVector o2 = Widen(offsets[2]);
    const S3DVector a = q[0] - o2, b = q[1] - o2;
    axis = S3DVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (length > 0.0) axis *= 1.0 / length;
  const V unit{static_cast<float>(axis.x), static_cast<float>(axis.y), static_cast<float>(axis.z)};
  actor->LockMotion();
  actor->m_fpSpinRate *= Dot(unit, actor->m_vSpinAxis);
  actor->m_vSpinAxis = unit;
  actor->UnlockMotion();
}

void S3DPhysicsScene::Step(S3DCollider* collider, const Tolerances& tolerances, float dt) {
  if (!(double(dt) > 1e-5) || !std::isfinite(dt)) return;
  // Steps must not overlap; one started from a callback of this one (or
  // from another thread meanwhile) does nothing.
  if (m_stepping.exchange(true, std::memory_order_acquire)) return;
  // The step works on a copy of the list as it stands now, so an actor
  // added or removed by a callback meanwhile (from any job's thread: the
  // list operations take the scene lock) cannot move the array the step
  // reads; it takes part from the next step on. So does a change of the
  // environment.
  uint32_t jobs;
  Environment environment;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    environment = m_environment;
    jobs = m_actors.GetLength();
    m_stepActors.SetLength(jobs);
    for (uint32_t i = 0; i < jobs; ++i) m_stepActors[i] = m_actors[i];
  }
  Actor* const* actors = m_stepActors.GetData();
  for (uint32_t i = 0; i < jobs; ++i) {
    Actor* actor = actors[i];
    if (!actor) continue;
    {
      MSystem::SCriticalSection::AutoLock lock(&m_cs);
      actor->m_contacts.Clear();
    }
    actor->Advance(environment, dt);
  }
  if (collider && jobs != 0) {
    uint32_t n = MSystem::g_cpuLogicalCount;
    n = std::clamp(n, 1u, MSystem::SParallelProcedure::kMaxContexts);
    // More contexts than actors would only wake threads that find nothing.
    n = std::min(n, jobs);
    Actor* slots[MSystem::SParallelProcedure::kMaxContexts] = {};
    void* contexts[MSystem::SParallelProcedure::kMaxContexts];
    for (uint32_t i = 0; i < n; ++i) contexts[i] = &slots[i];
    CollisionProc proc(this, collider, tolerances, dt, jobs, actors);
    proc.Execute(contexts, n);
  }
  m_stepping.store(false, std::memory_order_release);
}

}  // namespace MirelGL
