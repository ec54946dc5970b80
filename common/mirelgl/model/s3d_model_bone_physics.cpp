// The spring step of physics bones: each tip is integrated as a point
// under gravity, wind, the inertia of the moving model and a spring back
// to its rest direction, kept within its stretch limits and angle cone,
// pushed out of a collider, and the bone is then aimed at it.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct RealKey {
  const char16_t* name;
  double S3DBonePhysicsParameters::*member;
};
constexpr RealKey kRealKeys[] = {
    {u"attenuation", &S3DBonePhysicsParameters::attenuation},
    {u"shrinkable", &S3DBonePhysicsParameters::shrinkable},
    {u"elasticity", &S3DBonePhysicsParameters::elasticity},
    {u"min_stretch", &S3DBonePhysicsParameters::min_stretch},
    {u"max_stretch", &S3DBonePhysicsParameters::max_stretch},
    {u"hardness", &S3DBonePhysicsParameters::hardness},
    {u"effect", &S3DBonePhysicsParameters::effect},
    {u"limited_angle", &S3DBonePhysicsParameters::limited_angle},
    {u"collision_radius", &S3DBonePhysicsParameters::collision_radius},
    {u"frictional_resistance", &S3DBonePhysicsParameters::frictional_resistance},
};

// Contact sums of one tip query, in single precision.
struct ContactSums {
  int32_t count = 0;
  float point[3] = {0.0f, 0.0f, 0.0f};
  float normal[3] = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

// Adds every contact and rejects it, so the query goes on to the next.
int32_t AccumulateContact(S3DColliderHitInfo* info, const S3DFloatVector* point, const S3DFloatVector* normal,
                          S3DCollision::MeshCollision* entry, int32_t) {
  auto* sums = static_cast<ContactSums*>(info->pCallbackContext);
  if (!sums || !point || !normal) return 1;
  S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, *info, entry);
  S3DFloatVector p = object.matRotation * *point;
  p = p + object.vTranslation;
  S3DFloatVector n = object.matRotation * *normal;
  if (n.Length() > 0.0) n.Normalize();
  for (int i = 0; i < 3; ++i) {
    sums->point[i] += p[i] + n[i] * sums->radius;
    sums->normal[i] += n[i];
  }
  ++sums->count;
  return 1;
}

// A unit vector perpendicular to e (e a unit vector).
S3DVector AnyPerpendicular(const S3DVector& e) {
  const S3DVector axis = std::fabs(e.x) < 0.9 ? S3DVector{1.0, 0.0, 0.0} : S3DVector{0.0, 1.0, 0.0};
  S3DVector m;
  e.ExteriorProduct(m, axis);
  return m.Normalize();
}

bool IsFinite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The share of physics in a bone's pose comes from blended pose records:
// outside [0, 1] the blend extrapolated into stretched, mirrored or NaN
// bones. Not a number counts as all physics, as it did.
double PhysicsShare(double rate) {
  if (std::isnan(rate)) return 1.0;
  return std::clamp(rate, 0.0, 1.0);
}

// A hexadecimal word; a text with more than eight significant digits does
// not fit and keeps the current value, as an unparsable one does (cut to 32
// bits it would set flags nobody wrote).
uint32_t ReadWord(MSystem::SXMLDocument& element, const char16_t* key, uint32_t current) {
  const int64_t value = element.GetAttrHexInteger(key, -1);
  if (value < 0 || value > 0xFFFFFFFFll) return current;
  if (const MSystem::SString* text = element.GetAttribute(key)) {
    uint32_t digits = 0;
    for (uint32_t i = 0; i < text->GetLength(); ++i) {
      const char16_t c = text->GetString()[i];
      if (c > u' ' && (digits || c != u'0')) ++digits;
    }
    if (digits > 8) return current;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

void S3DBonePhysicsParameters::Read(MSystem::SXMLDocument& element) {
  for (const RealKey& key : kRealKeys) this->*key.member = element.GetAttrReal(key.name, this->*key.member);
  ex_flags1 = ReadWord(element, u"ex_flags1", ex_flags1);
  ex_flags2 = ReadWord(element, u"ex_flags2", ex_flags2);
}

void S3DBonePhysicsParameters::Write(MSystem::SXMLDocument& element) const {
  for (const RealKey& key : kRealKeys) element.SetAttrReal(key.name, this->*key.member);
  element.SetAttrHexInteger(u"ex_flags1", ex_flags1);
  element.SetAttrHexInteger(u"ex_flags2", ex_flags2);
}

void S3DModelBoneSpace::AimBoneAt(S3DMatrix& local, const S3DVector& handle, double given, S3DVector& tip) {
  const double rate = PhysicsShare(given);
  const double lengthHandle = handle.Length();
  // A bone without a tip has no direction to aim, and a tip that is not a
  // number would spread into every child.
  if (!(lengthHandle > 0.0) || !std::isfinite(lengthHandle) || !IsFinite(tip)) return;
  S3DMatrix rotation;
  rotation.SetVectorRotation(handle, tip);
  const double lengthTip = tip.Length();
  const double sigma = lengthTip / lengthHandle;
  S3DMatrix stretch;
  // The stretch along the handle before the turn is the stretch along the
  // tip after it: the handle ends exactly at the tip.
  if (lengthTip > 1e-8) stretch.SetAxisMagnification(handle, sigma);
  if (rate < 0.99999) {
    S3DMatrixDecomposition pose;
    pose.SetMatrix(local);
    const S3DQuaternion aimed(rotation);
    S3DQuaternion posed = pose.rotation;
    // q and -q are one rotation: blend within one hemisphere.
    if (aimed.q0 * posed.q0 + aimed.q1 * posed.q1 + aimed.q2 * posed.q2 + aimed.q3 * posed.q3 < 0.0)
      posed = posed * -1.0;
    S3DQuaternion q = aimed * rate + posed * (1.0 - rate);
    q.Normalize();
    q.GetMatrix(rotation);
    const S3DVector r = (local * handle) * rate + handle * (1.0 - rate);
    stretch.SetIdentity();
    stretch.SetAxisMagnification(r, sigma * rate + 1.0 - rate);
    tip = (rotation * stretch) * handle;
  }
  local = rotation * stretch;
}

void S3DModelBoneSpace::ApplyPhysicsTip() {
  S3DMatrix local = m_local.matrix;
  AimBoneAt(local, m_vBoneHandle, m_fpPhysicsRate, m_state.tip);
  SetLocalMatrix(local);
}

void S3DModelBoneSpace::SetPhysicsReferenceFrames(const S3DMatrix& m, const S3DVector& o) {
  struct Pending {
    S3DModelBoneSpace* bone;
    S3DMatrix m;
    S3DVector o;
  };
  MSystem::SArray<Pending> pending;
  pending.Add(Pending{this, m, o});
  while (pending.GetLength()) {
    const Pending top = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    const S3DMatrix ml = top.m * top.bone->m_local.matrix;
    const S3DVector origin = top.m * top.bone->m_local.position + top.o + ml * top.bone->m_vBoneOffset;
    for (uint32_t i = top.bone->m_spaces.GetLength(); i-- > 0;)
      if (S3DModelBoneSpace* child = AsBone(top.bone->m_spaces[i])) {
        child->m_state.parentMatrix = ml;
        child->m_state.parentOrigin = origin;
        pending.Add(Pending{child, ml, origin});
      }
  }
  pending.FreeStorage();
}

void S3DModelBoneSpace::UpdatePhysicsTree(const S3DBonePhysicsEnvironment& environment,
                                          const S3DBoneCollisionContext* collision, double x) {
  UpdatePhysics(environment, m_physics, S3DMatrix{}, S3DVector{}, collision, x);
}

S3DVector S3DModelBoneSpace::PhysicsRestTarget(const S3DMatrix& mp) const {
  const S3DVector& h = m_vBoneHandle;
  if (!(m_nBoneFlags & flagPhysics) || !m_pOwnerModel || !m_effectiveBones.GetLength()) return h;
  S3DQuaternion accumulated(1.0, 0.0, 0.0, 0.0);
  bool contributed = false;
  for (uint32_t i = 0; i < m_effectiveBones.GetLength(); ++i) {
    const S3DPhysicsEffectiveBone* record = m_effectiveBones[i];
    if (!record) continue;
    const S3DModelBoneSpace* bone = m_pOwnerModel->GetBoneAs(record->name.GetString());
    const S3DModelBoneSpace* parent = bone ? bone->GetParentBone() : nullptr;
    if (!parent) continue;
    S3DMatrix mq;
    S3DVector tq;
    parent->CalcBoneTransformation(mq, tq);
    const S3DVector a = mq * bone->m_vBoneHandle;
    const S3DVector g = (mq * bone->m_local.matrix) * bone->m_vBoneHandle;
    S3DMatrix turn;
    turn.SetVectorRotation(a, a + (g - a) * record->weight);
    accumulated = accumulated * S3DQuaternion(turn);
    contributed = true;
  }
  if (!contributed) return h;
  accumulated.Normalize();
  S3DMatrix r;
  accumulated.GetMatrix(r);
  const S3DVector c = (mp.Inverse() * r * mp) * h;
  return IsFinite(c) ? c : h;
}

void S3DModelBoneSpace::UpdatePhysics(const S3DBonePhysicsEnvironment& environment,
                                      const S3DBonePhysicsParameters& parameters, const S3DMatrix& mp,
                                      const S3DVector& op, const S3DBoneCollisionContext* collision, double x) {
  struct Pending {
    S3DModelBoneSpace* bone;
    S3DMatrix mp;
    S3DVector op;
  };
  // A bone before its children, children in list order, on a stack of our
  // own so a long chain does not nest calls.
  MSystem::SArray<Pending> pending;
  pending.Add(Pending{this, mp, op});
  // A time that is not a number integrates nothing either.
  const bool integrate = x > 1e-7 && std::isfinite(x);
  while (pending.GetLength()) {
    const Pending top = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    S3DModelBoneSpace* bone = top.bone;
    const S3DVector p = bone->m_local.position + bone->m_vBoneOffset;
    if (!integrate) {
      if (bone->m_nBoneFlags & flagPhysics) bone->ApplyPhysicsTip();
    } else {
      const S3DVector c = bone->PhysicsRestTarget(top.mp);
      if ((bone->m_nBoneFlags & (flagPhysics | flagPhysicsHeld)) == flagPhysics) {
        // The tip lives in the frame the bone is aimed in: the aimed local
        // matrix carries the handle onto the tip, so the tip's model point
        // is Mp tip + ob. Taken through the aimed matrix as well, every
        // step turned the forces back by the bone's own aim and a hanging
        // chain settled only half way.
        const S3DMatrix& mb = top.mp;
        const S3DVector ob = top.mp * p + top.op;
        bone->StepPhysicsTip(environment, bone == this ? parameters : bone->m_physics, top.mp, top.op, mb, ob, c,
                             collision, x);
        bone->ApplyPhysicsTip();
      }
      bone->m_state.parentMatrix = top.mp;
      bone->m_state.parentOrigin = top.op;
    }
    const S3DMatrix ml = top.mp * bone->m_local.matrix;
    const S3DVector origin = top.mp * p + top.op;
    for (uint32_t i = bone->m_spaces.GetLength(); i-- > 0;)
      if (S3DModelBoneSpace* child = AsBone(bone->m_spaces[i])) pending.Add(Pending{child, ml, origin});
  }
  pending.FreeStorage();
}

void S3DModelBoneSpace::StepPhysicsTip(const S3DBonePhysicsEnvironment& environment,
                                       const S3DBonePhysicsParameters& pa, const S3DMatrix& mp,
                                       const S3DVector& op, const S3DMatrix& mb, const S3DVector& ob,
                                       const S3DVector& c, const S3DBoneCollisionContext* collision, double x) {
  S3DBonePhysicsState& st = m_state;
  const double k = 60.0 * x;

  // Motion of the parent origin in the world, smoothed.
  const S3DVector before = environment.previousMatrix * st.parentOrigin + environment.previousOffset;
  const S3DVector now = environment.matrix * op + environment.offset;
  const S3DVector raw = (before - now) * (1.0 / x);
  const S3DVector s = raw * 0.125 + st.smoothedMotion * 0.875;
  const S3DVector delta = s - st.previousSmoothedMotion;
  st.previousSmoothedMotion = st.smoothedMotion = s;

  S3DVector v = st.velocity + (environment.gravity * x + delta) * pa.effect;

  // Rest length and the tip's direction.
  const double restLength = c.Length();
  const double d = st.tip.Length();
  S3DVector u;
  if (d > 0.0)
    u = st.tip * (1.0 / d);
  else
    c.GetNormalized(u);

  // Stretch spring.
  double o;
  if (d < restLength) {
    const double limit = restLength * pa.min_stretch;
    const double rate = k * pa.shrinkable;
    if (d < limit) {
      st.tip = u * limit;
      o = (restLength - limit) * rate;
    } else {
      o = (restLength - d) * rate;
    }
  } else {
    const double limit = restLength * pa.max_stretch;
    const double rate = k * pa.elasticity;
    if (d >= limit) {
      st.tip = u * limit;
      o = (restLength - limit) * rate;
    } else {
      o = (restLength - d) * rate;
    }
  }

  // Spring and pull to the rest position, in the bone's frame.
  const S3DMatrix inverse = mb.Inverse();
  const double keep = std::pow(1.0 - pa.attenuation, x);
  const double stiffness = keep * std::clamp(pa.hardness, 0.0, 0.99) * k;
  S3DVector w = inverse * v;
  w += u * o - (st.tip - c) * (stiffness / x);
  v = mb * w;

  // Wind and damping, then the integration.
  v = (v - environment.wind) * keep + environment.wind;
  st.tip += inverse * (v * x);

  // Stretch clamp.
  const double length = st.tip.Length();
  if (length < restLength * pa.min_stretch) {
    if (length > 0.0) st.tip *= restLength * pa.min_stretch / length;
  } else if (length > restLength * pa.max_stretch) {
    st.tip *= restLength * pa.max_stretch / length;
  }

  if (st.contactCountdown > 0) --st.contactCountdown;
  st.pushVelocity = S3DVector{};

  // Collision in the collider's space.
  if (collision && collision->collider && !(m_nBoneFlags & flagNoCollision)) {
    const S3DVector q = mb * st.tip + ob;
    const S3DVector qc = collision->A * q + collision->t;
    ContactSums sums;
    sums.radius = static_cast<float>(pa.collision_radius);
    S3DColliderHitInfo info;
    info.SetHitUserClasses(collision->classMask);
    // The whole 32-bit user field: the record's setter keeps 22 bits only
    // and would drop the upper ten of the sixteen classes.
    if (pa.ex_flags1 & S3DBonePhysicsParameters::exFlagClassMask)
      info.maskExclude = (info.maskExclude & ~kUserClassMask) |
                         (uint64_t{(pa.ex_flags1 & 0xFFFFu) << 16} << kUserClassShift);
    info.pfnCallback = AccumulateContact;
    info.pCallbackContext = &sums;
    collision->collider->IsHitAgainstSphere(qc, static_cast<float>(pa.collision_radius), info);
    if (sums.count > 0) {
      const double n = sums.count;
      const S3DVector meanPoint{sums.point[0] / n, sums.point[1] / n, sums.point[2] / n};
      const S3DVector meanNormal{sums.normal[0] / n, sums.normal[1] / n, sums.normal[2] / n};
      const S3DVector target = collision->B * (meanPoint - collision->t) - ob;
      S3DVector direction = inverse * target;
      direction.Normalize();
      const S3DVector oldTip = st.tip;
      const S3DVector newTip = direction * oldTip.Length();
      S3DVector normal = collision->B * meanNormal;
      normal.Normalize();
      const double f = std::pow(pa.frictional_resistance, k);
      const double along = v.InnerProduct(normal);
      if (along > 0.0) v -= normal * along;
      v *= f;
      const S3DVector push = mp * ((newTip - oldTip) * (pa.effect / x * f));
      v += push;
      st.tip = newTip;
      st.contactNormal = normal;
      st.contactCountdown = 4;
      st.pushVelocity = push;
    }
  }

  // Angle cone about the rest direction; a bone without a rest direction
  // has no cone.
  const double tipLength = st.tip.Length();
  if (pa.limited_angle > 0.0 && tipLength > 0.0 && restLength > 0.0) {
    const double r = PhysicsShare(m_fpPreviousPhysicsRate);
    const double angle = (180.0 - pa.limited_angle * r * r) * kPi / 180.0;
    const S3DVector e = c * (1.0 / restLength);
    const S3DVector nt = st.tip * (1.0 / tipLength);
    const double cosine = e.InnerProduct(nt);
    if (std::cos(angle) > cosine) {
      S3DVector m = nt - e * cosine;
      if (m.Length() > 1e-12)
        m.Normalize();
      else
        m = AnyPerpendicular(e);
      st.tip = e * (std::cos(angle) * tipLength) + m * (std::sin(angle) * tipLength);
    }
  }
  st.velocity = v;
  // Forces or contacts that are not numbers would keep the tip a NaN for
  // good: the bone starts again from rest instead.
  if (!IsFinite(st.tip) || !IsFinite(st.velocity) || !IsFinite(st.smoothedMotion)) {
    st.tip = IsFinite(c) ? c : m_vBoneHandle;
    st.velocity = st.previousSmoothedMotion = st.smoothedMotion = st.pushVelocity = S3DVector{};
  }
}

}  // namespace MirelGL
