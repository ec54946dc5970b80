// S3DBoneSpringState: the swing of one physics bone, a spring-loaded
// pendulum whose tip (the tail, the end of the handle) lags behind the
// parent's motion, is pulled back to the rest direction, stretches within
// limits, is damped, collides and stays inside a bending cone. One Step
// per frame; its output is the rotation that turns the handle into the
// tail's direction.
//
// Rules that hold throughout:
// - Tail, handle and local position are in the parent frame; velocities
//   are in scene orientation (G applied). F = dt x 60 is the elapsed time in
//   60 Hz frames.
// - Parameters are read as stored and held at use: attenuation and
//   frictional_resistance to [0, 1] (a base outside it made pow give NaN,
//   which spread into every child transform), hardness to [0, 0.99],
//   min_stretch to [0, 1] and max_stretch to at least 1, limited_angle to
//   at most 180; shrinkable, elasticity, effect and collision_radius that
//   are no finite number act as 0.
// - dt must be a finite number above 0 with a finite reciprocal. A step
//   that leaves the tail or velocity no finite number puts the bone back at
//   rest (identity rotation) instead of keeping NaN for good.
// - A bone's step holds its own lock for the whole step; the reaction on a
//   parent bone takes the parent's lock for the three components
//   together. Locks are always taken child before parent (toward the
//   root), so sibling bones stepping on worker threads never lose an
//   update and never wait on each other in a cycle.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_vector.h"

namespace MirelGL {

class S3DCollider;

class S3DBoneSpringState {
 public:
  // Contact lasts this many steps after a collision.
  static constexpr int32_t kContactSteps = 4;

  struct Input {
    const S3DBonePhysicsParameters* params = nullptr;
    S3DMatrix G;  // the parent's scene orientation
    S3DVector T;  // the parent's scene position
    S3DVector p;  // the bone's local position
    S3DVector h;  // the handle
    double dt = 0.0;  // seconds; no step unless finite, above 0, 1/dt finite
    S3DCollider* collider = nullptr;  // null: no collision test
    S3DBoneSpringState* parent = nullptr;  // the parent bone's state, or null
  };

  S3DBoneSpringState();
  S3DBoneSpringState(const S3DBoneSpringState&) = delete;
  S3DBoneSpringState& operator=(const S3DBoneSpringState&) = delete;

  // The next step starts from rest.
  void Reset() { m_valid = false; }
  bool IsValid() const { return m_valid; }
  // One simulation step; false (nothing changed) without parameters or
  // with dt not above 0.
  bool Step(const Input& in);

  // A child's reaction: u -= r, the three components under the lock.
  void SubtractVelocity(const S3DVector& r);
  int32_t GetContactCount() const { return m_contact.load(std::memory_order_relaxed); }

  const S3DQuaternion& GetRotation() const { return m_rotation; }
  const S3DVector& GetTail() const { return m_tail; }
  S3DVector GetVelocity();
  const S3DVector& GetContactNormal() const { return m_contactNormal; }
  // For tests and callers that place the state themselves.
  void SetVelocity(const S3DVector& u);
  void SetTail(const S3DVector& t) { m_tail = t; }

 private:
  std::mutex m_lock;  // guards m_velocity against children's reactions
  bool m_valid = false;
  S3DVector m_tail;
  S3DVector m_velocity;
  S3DVector m_inertial;
  S3DMatrix m_prevG;
  S3DVector m_prevT;
  std::atomic<int32_t> m_contact{0};
  S3DVector m_contactNormal{0.0, 0.0, 1.0};
  S3DQuaternion m_rotation{1.0, 0.0, 0.0, 0.0};
};

}  // namespace MirelGL
