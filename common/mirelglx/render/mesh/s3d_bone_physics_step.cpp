// The spring step of a physics bone (s3d_bone_physics_step.h).
#include "common/mirelglx/render/mesh/s3d_bone_physics_step.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"

namespace MirelGL {

namespace {

// v held to [lo, hi]; NaN gives lo.
double Held(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
// v itself when finite, else 0 (an infinite or NaN factor would make every
// later state NaN).
double FiniteOr0(double v) { return std::isfinite(v) ? v : 0.0; }
bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const S3DQuaternion& q) {
  return std::isfinite(q.q0) && std::isfinite(q.q1) && std::isfinite(q.q2) && std::isfinite(q.q3);
}

// The parameters as the step uses them.
struct Used {
  double attenuation, shrinkable, elasticity, minStretch, maxStretch, hardness, effect, limitedAngle, radius,
      friction;
  uint32_t mask;
  explicit Used(const S3DBonePhysicsParameters& p)
      : attenuation(Held(p.attenuation, 0.0, 1.0)),
        shrinkable(FiniteOr0(p.shrinkable)),
        elasticity(FiniteOr0(p.elasticity)),
        minStretch(Held(p.min_stretch, 0.0, 1.0)),
        maxStretch(p.max_stretch >= 1.0 ? p.max_stretch : 1.0),
        hardness(Held(p.hardness, 0.0, 0.99)),
        effect(FiniteOr0(p.effect)),
        limitedAngle(p.limited_angle <= 180.0 ? p.limited_angle : 180.0),
        radius(FiniteOr0(p.collision_radius)),
        friction(Held(p.frictional_resistance, 0.0, 1.0)),
        mask(p.ex_flags1) {}
};

S3DVector Widened(const S3DFloatVector& v) { return {v.x, v.y, v.z}; }

}  // namespace

S3DBoneSpringState::S3DBoneSpringState() = default;

void S3DBoneSpringState::SubtractVelocity(const S3DVector& r) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_velocity -= r;
}

S3DVector S3DBoneSpringState::GetVelocity() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_velocity;
}

void S3DBoneSpringState::SetVelocity(const S3DVector& u) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_velocity = u;
}

bool S3DBoneSpringState::Step(const Input& in) {
  // A time whose reciprocal is no finite number (infinite, or so small
  // that 1/dt overflows) is no step either.
  if (!in.params || !(in.dt > 0.0) || !std::isfinite(in.dt) || !std::isfinite(1.0 / in.dt)) return false;
  const Used k(*in.params);
  const double dt = in.dt;
  const double F = dt * 60.0;
  const S3DMatrix& G = in.G;
  const S3DVector& T = in.T;
  const S3DVector& h = in.h;
  const double L0 = h.Length();
  S3DMatrix Ginv;
  Ginv.SetInverse(G);

  std::lock_guard<std::mutex> hold(m_lock);
  S3DVector& t = m_tail;
  S3DVector& u = m_velocity;
  // 1. From rest.
  if (!m_valid) {
    t = h;
    u = S3DVector{};
    m_inertial = S3DVector{};
    m_prevG = G;
    m_prevT = T;
    m_contact.store(0, std::memory_order_relaxed);
    m_contactNormal = S3DVector{0.0, 0.0, 1.0};
    m_valid = true;
  }
  // 2-3. The frame's motion of the tip, and the outside acceleration.
  const S3DVector wNew = ((m_prevG * t + m_prevT) - (G * t + T)) / dt;
  m_prevG = G;
  m_prevT = T;
  u += (wNew - m_inertial) * k.effect;
  m_inertial = wNew;
  // 4. Stretch spring, in the parent frame.
  const double l = t.Length();
  S3DVector dir = l > 0.0 ? t / l : (L0 > 0.0 ? h / L0 : S3DVector{});
  S3DVector v = Ginv * u;
  S3DVector f;
  if (l < L0) {
    const double W = L0 * k.minStretch, kk = F * k.shrinkable;
    if (l > W) {
      f = dir * ((L0 - l) * kk);
    } else {
      t = dir * W;
      f = dir * ((L0 - W) * kk);
    }
  } else {
    const double W = L0 * k.maxStretch, kk = F * k.elasticity;
    if (l < W) {
      f = dir * ((L0 - l) * kk);
    } else {
      t = dir * W;
      f = dir * ((L0 - W) * kk);
    }
  }
  v += f;
  // 5. Reaction on a parent bone.
  if (in.parent && in.parent != this) {
    S3DVector r = (G * f) * (k.effect * 0.5);
    if (in.parent->GetContactCount() != 0) r *= std::pow(k.friction, F);
    in.parent->SubtractVelocity(r);
  }
  // 6-7. Bending spring, back to scene orientation, damping.
  const double a = std::pow(1.0 - k.attenuation, dt);
  v -= (t - h) * ((1.0 / dt) * a * k.hardness * F);
  u = G * v;
  u *= a;
  // 8. Integration.
  t += Ginv * (u * dt);
  // 9. Length limits, the length measured once.
  const double l9 = t.Length();
  if (l9 < L0 * k.minStretch) {
    if (l9 > 0.0) t = t / l9;
    t *= L0 * k.minStretch;
  }
  if (l9 > L0 * k.maxStretch) t *= L0 * k.maxStretch / l9;
  // 10.
  if (const int32_t c = m_contact.load(std::memory_order_relaxed); c > 0)
    m_contact.store(c - 1, std::memory_order_relaxed);
  // 11. Collision.
  if (in.collider) {
    S3DColliderHitInfo info;
    if (k.mask != 0) info.SetIgnoreUserClasses(k.mask);
    const S3DVector s = G * (in.p + t);
    if (in.collider->IsHitAgainstSphere(s, static_cast<float>(k.radius), info)) {
      const S3DVector q = Widened(info.ptHit);
      S3DVector m = Widened(info.vNormal);
      m.Normalize();  // a zero normal stays as it is
      const S3DVector d = Ginv * (q + m * k.radius - G * in.p);
      const double dl = d.Length(), tl = t.Length();
      const S3DVector tNew = dl > 0.0 ? d * (tl / dl) : d * tl;
      const S3DVector delta = tNew - t;
      t = tNew;
      const double push = std::max(0.0, -u.InnerProduct(m));
      const double phi = std::pow(k.friction, F);
      u = (u + m * push) * phi;
      u += (G * delta) * ((k.effect / dt) * phi);
      m_contact.store(kContactSteps, std::memory_order_relaxed);
      m_contactNormal = m;
    }
  }
  // 12. Bending limit.
  const double tl = t.Length();
  if (k.limitedAngle > 0.0 && tl > 0.0) {
    S3DVector hn = h;
    hn.Normalize();
    const S3DVector d = t / tl;
    const double theta = (180.0 - k.limitedAngle) * std::numbers::pi / 180.0;
    const double cd = hn.InnerProduct(d);
    if (std::cos(theta) > cd) {
      S3DVector e = d - hn * cd;
      e.Normalize();
      t = hn * (std::cos(theta) * tl) + e * (std::sin(theta) * tl);
    }
  }
  // A state that is no finite number (a frame or handle of NaN, a spring
  // thrown out to infinity) would stay so for good: back to rest instead,
  // from where the next step starts over.
  if (!Finite(t) || !Finite(u) || !Finite(m_inertial)) {
    t = h;
    u = S3DVector{};
    m_inertial = S3DVector{};
    m_contact.store(0, std::memory_order_relaxed);
    m_valid = false;
    m_rotation = S3DQuaternion{1.0, 0.0, 0.0, 0.0};
    return true;
  }
  // 13. The rotation from the handle onto the tail.
  S3DMatrix R;
  R.SetVectorRotation(h, t);
  m_rotation.SetMatrix(R);
  if (!Finite(m_rotation)) m_rotation = S3DQuaternion{1.0, 0.0, 0.0, 0.0};
  return true;
}

}  // namespace MirelGL
