// S3DPhysicsScene::Actor contact response: a bounce along the normal
// scaled by elasticity, friction against the sliding part of the motion,
// and a new spin from how the contact point was moving. Single precision
// throughout; a product of a scalar and a normal component is formed in
// double and rounded to float before it is used, as are the differences
// of double positions. Every operation holds the actor's motion lock (the
// pair response both actors', in address order).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_physics_scene.h"

namespace MirelGL {

namespace {

using V = S3DFloatVector;
using Property = S3DPhysicsScene::ActorProperty;

constexpr double kPi = 3.14159265358979323846;

float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Add(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Scaled(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
V Cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// k n, each product formed in double and rounded.
V Along(float k, const V& n) {
  return {static_cast<float>(double(k) * n.x), static_cast<float>(double(k) * n.y), static_cast<float>(double(k) * n.z)};
}
float Len(const V& v) { return static_cast<float>(v.Length()); }

// g = -force / Fs, min 1, times mu, max 0; f = min(1, g). A force of 0
// against a static friction of 0 (no number) gives 0.
float FrictionFactor(float force, const Property& p) {
  float g = -force / p.fpStaticFriction;
  g = std::min(g, 1.0f);
  g = g * p.fpFrictionResistance;
  g = std::max(0.0f, g);
  return std::min(1.0f, g);
}

// The share wA of the first body in a pair's centre of mass, in [0, 1].
// A body of endless weight against a finite one is a wall (1 or 0); two
// weightless, unweighable or endless bodies share evenly.
float PairWeight(float a, float b) {
  const bool endlessA = std::isinf(a) && a > 0.0f, endlessB = std::isinf(b) && b > 0.0f;
  if (endlessA != endlessB) return endlessA ? 1.0f : 0.0f;
  const float total = a + b;
  if (!(total > 0.0f) || !std::isfinite(total)) return 0.5f;
  return std::clamp(a / total, 0.0f, 1.0f);
}

// One side of a pair answer: the actor answered against the pair's
// centre-of-mass velocity vc (the caller holds the actor's motion lock).
void AnswerPairSide(S3DPhysicsScene::Actor& actor, const S3DVector& point, const V& n, const V& vc, float k) {
  const Property* p = actor.m_pProperty;
  if (!p) return;
  // A partner elasticity that is no finite number gives no bounce.
  if (!std::isfinite(k)) k = 0.0f;
  const bool relative = (p->nFlags & Property::flagNoRotation) != 0;
  // The point-mass answer's own test: it acts unless the body moves away.
  const float vn = Dot(n, Sub(actor.m_vVelocity, vc));
  actor.ApplyCollision(point, n, vc, k);
  if (relative && !(vn > 0.0f || std::isnan(vn))) actor.m_vVelocity = Add(actor.m_vVelocity, vc);
}

}  // namespace

void S3DPhysicsScene::Actor::ApplyCollision(const S3DVector& point, const S3DFloatVector& normal,
                                            const S3DFloatVector& surfaceVelocity, float restitution) {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  const ActorProperty* p = m_pProperty;
  if (!p) return;
  if (p->nFlags & ActorProperty::flagNoRotation)
    ApplyPointMass(*p, normal, surfaceVelocity, restitution);
  else
    ApplyRigidBody(*p, point, normal, surfaceVelocity, restitution);
}

void S3DPhysicsScene::Actor::ApplyPointMass(const ActorProperty& p, const V& n, const V& vo, float k) {
  const V r = Sub(m_vVelocity, vo);
  const float vn = Dot(n, r);
  if (vn > 0.0f || std::isnan(vn)) return;
  const float f = FrictionFactor(vn * p.fpWeight, p);
  const V tangent = Scaled(Sub(r, Along(vn, n)), 1.0f - f);
  m_vVelocity = Sub(tangent, Along(k * p.fpElasticity * vn, n));
}

void S3DPhysicsScene::Actor::ApplyRigidBody(const ActorProperty& p, const S3DVector& point, const V& n, const V& vo,
                                            float k) {
  const float m = p.fpWeight;
  const float a = std::min(p.fpRotationWeight, 1.0f);
  const float b = std::min(1.0f / p.fpRotationWeight, 1.0f);

  const V d{static_cast<float>(point.x - m_vPosition.x), static_cast<float>(point.y - m_vPosition.y),
            static_cast<float>(point.z - m_vPosition.z)};
  const float L = Len(d);
  const V u = L < 1e-5 ? d : V{d.x / L, d.y / L, d.z / L};

  S3DFloatMatrix r1;
  r1.SetAxisRotation(std::sin(kPi / 180.0), std::cos(kPi / 180.0), m_vSpinAxis);
  const double t = double(m_fpSpinRate) * 180.0 / kPi;
  const V turned = r1 * d;
  V rv{static_cast<float>(double(turned.x - d.x) * t), static_cast<float>(double(turned.y - d.y) * t),
       static_cast<float>(double(turned.z - d.z) * t)};

  const V r = Sub(m_vVelocity, vo);
  const V w = Add(rv, r);
  const V pm = Add(Scaled(rv, m * a), Scaled(r, m));
  const float ke = k * p.fpElasticity;
  const float wn = Dot(w, n);
  if (wn >= 0.0f) return;
  const V wt = Sub(w, Along(wn, n));
  const float f = FrictionFactor(Dot(pm, n), p);
  V q = Scaled(pm, ke);
  const float rn = Dot(r, n);
  const float rvn = Dot(rv, n);
  const V rt = Sub(r, Along(rn, n));
  V velocity = m_vVelocity;
  if (rn < 0.0f) {
    const float s = -rn * ke * a;
    velocity = Add(Add(vo, Scaled(rt, 1.0f - f)), Along(s, n));
    rv = Sub(Sub(Along(rvn, n), Scaled(rt, f * b)), Along(b * rn * ke, n));
    q = Sub(q, Along(rn * ke, n));
  }
  const float qn = Dot(q, n);
  if (qn < 0.0f) {
    V rhat = r;
    rhat.Normalize();
    const float c = std::fabs(Dot(u, rhat));
    const float sn = static_cast<float>(std::sqrt(double(std::max(1.0f - c * c, 0.0f))));
    rv = Add(rv, Along(sn * -qn * b, n));
  }
  m_vVelocity = Sub(velocity, Scaled(wt, f));
  m_fpSpinRate = std::fabs(Dot(u, m_vSpinAxis)) * ke * m_fpSpinRate;

  const V c = Cross(d, rv);
  const float lc = Len(c);
  if (lc > 1e-5)
    AddAngularVelocity(static_cast<float>(rv.Length() / double(L)), c / double(lc));
  else
    AddAngularVelocity(0.0f, V{1.0f, 0.0f, 0.0f});
}

void S3DPhysicsScene::Actor::ApplyStaticCollision(const S3DVector& point, const S3DFloatVector& normal) {
  ApplyCollision(point, normal, V{}, 1.0f);
}

void S3DPhysicsScene::Actor::CollideWithObject(S3DPhysicsScene* scene, Object* object, const S3DVector& point,
                                               const S3DFloatVector& normal) {
  if (!object) return;
  if (Actor* other = object->GetPhysicsActor())
    CollideWithActor(scene, other, point, normal);
  else
    ApplyCollision(point, normal, V{}, 1.0f);
}

void S3DPhysicsScene::Actor::CollideWithActor(S3DPhysicsScene* scene, Actor* other, const S3DVector& point,
                                              const S3DFloatVector& normal) {
  // Without a scene the pair cannot be registered once; an actor is no
  // partner of itself.
  if (!scene || !other || other == this) return;
  {
    MSystem::SCriticalSection::AutoLock lock(&scene->m_cs);
    const uint32_t count = m_contacts.GetLength();
    for (uint32_t i = 0; i < count; ++i)
      if (m_contacts[i] == other) return;
    m_contacts.Add(other);
    // A partner outside the step's list is never cleared: it gains each
    // contact once, not once per step.
    bool known = false;
    const uint32_t partnerCount = other->m_contacts.GetLength();
    for (uint32_t i = 0; i < partnerCount && !known; ++i) known = other->m_contacts[i] == this;
    if (!known) other->m_contacts.Add(this);
  }
  const ActorProperty* pa = m_pProperty;
  const ActorProperty* pb = other->m_pProperty;
  if (!pa || !pb) return;
  // A no-move body never moves, whatever velocity the steps' gravity gave
  // it: to its partner it is a still wall and takes no share of the answer.
  const bool stillA = (pa->nFlags & ActorProperty::flagNoMove) != 0;
  const bool stillB = (pb->nFlags & ActorProperty::flagNoMove) != 0;
  const float wA = stillA ? 1.0f : stillB ? 0.0f : PairWeight(pa->fpWeight, pb->fpWeight);

  Actor* first = this < other ? this : other;
  Actor* second = this < other ? other : this;
  MSystem::SCriticalSection::AutoLock lockFirst(&first->m_csMotion);
  MSystem::SCriticalSection::AutoLock lockSecond(&second->m_csMotion);
  const V vA = m_vVelocity;
  const V vB = other->m_vVelocity;
  // Both answer as to a surface moving with the pair's centre of mass,
  // each scaled by the partner's elasticity: momentum is kept and the pair
  // never parts faster than it met (elasticities up to 1). The point-mass
  // answer is relative to the surface, so the centre's velocity is added
  // back when it acted.
  // A side of weight 0 adds nothing, not even a broken velocity.
  V vc = wA == 1.0f ? vA : wA == 0.0f ? vB : Add(Scaled(vA, wA), Scaled(vB, 1.0f - wA));
  if (stillA || stillB) vc = V{};
  // A partner moving at no number (or endlessly) leaves nothing to answer.
  if (!std::isfinite(vc.x) || !std::isfinite(vc.y) || !std::isfinite(vc.z)) return;
  if (!stillA) AnswerPairSide(*this, point, normal, vc, pb->fpElasticity);
  if (!stillB) AnswerPairSide(*other, point, -normal, vc, pa->fpElasticity);
}

void S3DPhysicsScene::Actor::AddAngularVelocity(float rate, const S3DFloatVector& axis) {
  MSystem::SCriticalSection::AutoLock lock(&m_csMotion);
  if (!m_pProperty) return;
  V w = Along(m_fpSpinRate, m_vSpinAxis);
  V unit = axis;
  if (axis.Length() > 0.0) unit.Normalize();
  w = Add(w, Along(rate, unit));
  const float spin = Len(w);
  if (spin > 1e-5) {
    m_vSpinAxis = w / double(spin);
    m_fpSpinRate = spin;
  } else {
    m_vSpinAxis = V{1.0f, 0.0f, 0.0f};
    m_fpSpinRate = 0.0f;
  }
}

void S3DPhysicsScene::Actor::CalcAngularVelocity(const S3DFloatVector& lever, const S3DFloatVector& velocity,
                                                 float radius, float& rate, S3DFloatVector& axis) {
  const V c = Cross(lever, velocity);
  const double lc = c.Length();
  // A radius that is not above 0 would give an endless rate: no spin.
  if (lc > 1e-5 && radius > 0.0f) {
    axis = c / lc;
    rate = static_cast<float>(velocity.Length() / double(radius));
  } else {
    axis = V{1.0f, 0.0f, 0.0f};
    rate = 0.0f;
  }
}

}  // namespace MirelGL
