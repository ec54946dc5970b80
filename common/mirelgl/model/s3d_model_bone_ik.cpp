// Inverse kinematics of bone chains: hinge turns, the two-bone solution by
// the law of cosines, angle limits and twist correction. Everything works
// on model-space pairs and changes local matrices only.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/s3d_quaternion.h"

namespace MirelGL {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Removes the part of v along unit, which must have length 1: (3, 4, 0) against (1, 0, 0) leaves
// (0, 4, 0).
S3DVector Perpendicular(const S3DVector& v, const S3DVector& unit) { return v - unit * v.InnerProduct(unit); }

S3DVector ModelOrigin(const S3DModelBoneSpace* bone, S3DMatrix* matrix = nullptr) {
  S3DMatrix m;
  S3DVector o;
  bone->CalcBoneTransformation(m, o);
  if (matrix) *matrix = m;
  return o;
}

S3DMatrix ParentModelMatrix(const S3DModelBoneSpace* bone) {
  S3DMatrix m;
  S3DVector o;
  if (const S3DModelBoneSpace* parent = bone->GetParentBone()) parent->CalcBoneTransformation(m, o);
  return m;
}

S3DVector IKVector(const S3DBoneIKParameters& ik) {
  return S3DVector{ik.bendDirection[0], ik.bendDirection[1], ik.bendDirection[2]};
}

double SquaredLength(const S3DVector& v) { return v.InnerProduct(v); }

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool Finite(const S3DMatrix& m) {
  for (const auto& row : m.m)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

// The limit is a cosine, so a larger value is tighter: 60 degrees gives 0.5. Without the flag, -1
// lets every angle pass.
double S3DModelBoneSpace::GetIKLimit() const {
  if (m_ik.flags & S3DBoneIKParameters::flagMaxBent) return std::cos(m_ik.maxBent * kPi / 180.0);
  return -1.0;
}

void S3DModelBoneSpace::SetModelRotation(const S3DMatrix& m) {
  // A model matrix is the parent's matrix times the local one, so the parent's inverse on the left
  // leaves the local part.
  if (GetParentBone())
    SetLocalMatrix(ParentModelMatrix(this).Inverse() * m);
  else
    SetLocalMatrix(m);
}

// Returns 1 when the rotation was kept as given and 0 when it was cut back; SolveTwoBones counts a
// 0 as not solved.
int32_t S3DModelBoneSpace::SetModelRotationLimited(double limit, const S3DMatrix& m) {
  SetModelRotation(m);
  S3DVector h = m_vBoneHandle;
  if (!(h.Length() > 0.0)) return 1;  // no direction to limit
  h.Normalize();
  S3DVector r = m_local.matrix * h;
  r.Normalize();
  const double cosine = h.InnerProduct(r);
  // The second test keeps a nearly unswung handle, under about 0.26 degrees, from reaching the
  // division by its angle below.
  if (limit > cosine && cosine < 0.99999) {
    // Only the swing of the handle is cut back, its twist about the handle
    // kept: cutting the whole rotation by the fraction leaves a handle
    // with twist beyond the limit.
    S3DMatrix swing;
    swing.SetVectorRotation(h, r);
    // The swing is a pure rotation, so its transpose is its inverse, and swing times twist is
    // again the local matrix.
    const S3DMatrix twist = swing.Transposed() * m_local.matrix;
    S3DQuaternion q;
    // The fraction is allowed angle over actual angle: a limit of 0.5 (60 degrees) on a handle
    // swung by 90 keeps two thirds of the swing. The clamps stop rounding from pushing acos out of
    // its range.
    q.Slerp(S3DQuaternion(1.0, 0.0, 0.0, 0.0), S3DQuaternion(swing),
            std::acos(std::clamp(limit, -1.0, 1.0)) / std::acos(std::clamp(cosine, -1.0, 1.0)));
    S3DMatrix cut;
    q.GetMatrix(cut);
    SetLocalMatrix(cut * twist);
    return 0;
  }
  return 1;
}

int32_t S3DModelBoneSpace::BlendModelRotation(double rate, const S3DMatrix& m) {
  // Written as a negated test so that a NaN rate also changes nothing.
  if (!(rate > 0.0)) return 0;
  const S3DMatrix target = GetParentBone() ? ParentModelMatrix(this).Inverse() * m : m;
  S3DMatrixDecomposition from, to;
  from.SetMatrix(m_local.matrix);
  to.SetMatrix(target);
  S3DQuaternion q;
  q.Slerp(from.rotation, to.rotation, std::fmin(rate, 1.0));
  S3DMatrix turned;
  q.GetMatrix(turned);
  if (!Finite(turned)) return 0;
  SetLocalMatrix(turned);
  return 1;
}

// Turns candidate about the axis toward the twist of reference, by the share b. With b at 0.01 or
// less, or when either twist cannot be read, candidate comes back unchanged.
S3DMatrix S3DModelBoneSpace::TwistCorrection(const S3DMatrix& reference, const S3DMatrix& candidate,
                                             const S3DVector& axis, double b) {
  if (!(b > 0.01)) return candidate;
  S3DMatrix f;
  const double l = axis.Length();
  const double h = std::sqrt(axis.x * axis.x + axis.z * axis.z);
  // An axis along y has h = 0 and no heading in the xz plane, so the second turn is left out
  // rather than divided by zero.
  if (l > 1e-10) f.RotateOnX(-axis.y / l, h / l);
  if (h > 1e-10) f.RotateOnY(-axis.x / h, axis.z / h);
  const S3DMatrix x1 = f * reference;
  const S3DMatrix x2 = f * candidate;
  // For a turn by angle p about z these sums are 2 cos p and 2 sin p, so each pair points in the
  // direction of its twist.
  const double r1x = x1.m[0][0] + x1.m[1][1], r1y = x1.m[1][0] - x1.m[0][1];
  const double r2x = x2.m[0][0] + x2.m[1][1], r2y = x2.m[1][0] - x2.m[0][1];
  const double l1 = std::hypot(r1x, r1y), l2 = std::hypot(r2x, r2y);
  // A matrix tipped far over has a short pair, for example (0, 0) for a half turn about x, and
  // gives no usable angle. NaN lengths end here too.
  if (!(l1 >= 0.25) || !(l2 >= 0.25)) return candidate;
  // Sine and cosine of the angle from candidate to reference: pairs (2, 0) for candidate and (0,
  // 2) for reference give 1 and 0, a quarter turn.
  double s = (r2x * r1y - r2y * r1x) / (l1 * l2);
  double co = (r2x * r1x + r2y * r1y) / (l1 * l2);
  if (b < 1.0) {
    // The share scales the cosine's distance from 1, not the angle: a quarter turn with b = 0.5
    // gives cosine 0.5, so 60 degrees. The sine is rebuilt to match and keeps its sign.
    co = 1.0 - (1.0 - co) * b;
    const double magnitude = std::sqrt(std::fmax(0.0, 1.0 - co * co));
    s = s < 0.0 ? -magnitude : magnitude;
  }
  const S3DMatrix z(co, -s, 0.0, s, co, 0.0, 0.0, 0.0, 1.0);
  return f.Inverse() * z * f * candidate;
}

// Turns the bone about its own origin until the direction to "from" points at "to", then corrects
// the twist about that new direction and applies the limit.
int32_t S3DModelBoneSpace::RotateToward(const S3DVector& from, const S3DVector& to, const S3DMatrix& targetMatrix,
                                        double limit, double b) {
  S3DMatrix m;
  const S3DVector o = ModelOrigin(this, &m);
  S3DMatrix r;
  r.SetVectorRotation(from - o, to - o);
  return SetModelRotationLimited(limit, TwistCorrection(targetMatrix, r * m, to - o, b));
}

int32_t S3DModelBoneSpace::RotateTowardBone(const S3DModelBoneSpace* other, const S3DVector& target,
                                            const S3DMatrix& targetMatrix, double limit, double b) {
  if (!other) return 1;
  return RotateToward(ModelOrigin(other), target, targetMatrix, limit, b);
}

// Places the joint between upper and lower by the law of cosines. True ends the climb in
// OperateInverseKinematics; false sends it on to the next bone up.
bool S3DModelBoneSpace::SolveTwoBones(const S3DVector& target, const S3DMatrix& targetMatrix,
                                      const S3DVector& effector, S3DModelBoneSpace* lower, double a, double b) {
  if (!lower) return false;
  S3DModelBoneSpace* upper = lower->GetParentBone();
  // With no bone above there is no triangle to solve: the lower bone just points its handle's end
  // at the target, and this counts as solved.
  if (!upper) {
    S3DMatrix my;
    const S3DVector oy = ModelOrigin(lower, &my);
    lower->RotateToward(my * lower->m_vBoneHandle + oy, target, targetMatrix, lower->GetIKLimit(), b);
    return true;
  }
  S3DMatrix mu;
  const S3DVector ou = ModelOrigin(upper, &mu);
  const S3DVector oy = ModelOrigin(lower);
  const double m = (oy - ou).Length();
  const double l = (effector - oy).Length();
  const double h = (target - ou).Length();
  // A target at the upper origin gives no direction to turn toward.
  if (!(h >= 1e-10) || !std::isfinite(h)) return false;
  // Out of reach, so both bones are aimed straight at the target. The upper goes first because its
  // turn moves the lower one.
  if (h >= l + m) {
    upper->RotateTowardBone(lower, target, targetMatrix, upper->GetIKLimit(), 0.0);
    lower->RotateTowardBone(this, target, targetMatrix, lower->GetIKLimit(), b);
    return false;
  }
  const S3DVector t = (target - ou) * (1.0 / h);
  // Distance along the line to the target at which the elbow's foot lies; g is its height above
  // that line. Lengths m = 3, l = 4 and h = 5 give 1.8 and 2.4.
  double reach = (m * m + h * h - l * l) / (2.0 * h);
  double g = std::sqrt(std::fmax(m * m - reach * reach, 0.0));
  bool clamped = false;
  const double v = std::fmin(l, m);
  const double w = 1.0 - 2.0 * lower->m_ik.weight * a;
  // Keeps the elbow from folding back too far. With m = l = 2, h = 1, weight 0.25 and a = 1, w is
  // 0.5, so a reach of 0.5 is raised to 1. The triangle then no longer meets the target, hence the
  // flag.
  if (h < l + m - v && reach < m * w) {
    reach = v * w;
    g = std::sqrt(std::fmax(m * m - reach * reach, 0.0));
    clamped = true;
  }
  S3DVector d;
  const S3DVector bend = mu * IKVector(lower->m_ik);
  if ((lower->m_ik.flags & S3DBoneIKParameters::flagBendDirection) && SquaredLength(bend) > 1e-7) {
    d = bend;
  } else {
    // The elbow is placed on the side away from d, so the negated present offset keeps it on its
    // current side. A straight arm has no offset and takes the upper bone's z column instead.
    d = -Perpendicular(oy - ou, t);
    if (SquaredLength(d) < 1e-8) d = -S3DVector{mu.m[0][2], mu.m[1][2], mu.m[2][2]};
  }
  d = TwistCorrection(targetMatrix, mu, target - ou, b) * d;
  S3DVector dir = Perpendicular(d, t);
  dir.Normalize();
  // t and dir are perpendicular unit vectors and g comes from m and reach, so the elbow stays at
  // distance m from the upper origin.
  const S3DVector elbow = ou + t * reach - dir * g;

  const int32_t upperWithin = upper->RotateToward(oy, elbow, targetMatrix, upper->GetIKLimit(), 0.0);
  S3DMatrix turned;
  ModelOrigin(upper, &turned);
  // The upper bone's turn has carried the effector along: its old place is taken into the upper's
  // old frame and out through the new one.
  const S3DVector moved = turned * (mu.Inverse() * (effector - ou)) + ou;
  const int32_t lowerWithin = lower->RotateToward(moved, target, targetMatrix, lower->GetIKLimit(), b);
  // A target closer than the difference of the two lengths is out of reach
  // on the inner side: the arm only points at it.
  const bool inside = h < std::fabs(m - l) - 1e-9 * (m + l);
  return upperWithin && lowerWithin && !clamped && !inside;
}

// The result is that of the closing blend, 1 when this bone's own rotation was set; it does not
// tell whether the target was reached.
int32_t S3DModelBoneSpace::OperateInverseKinematics(const S3DVector& target, const S3DMatrix& targetMatrix,
                                                    const S3DVector& e, double a, double b, double c, uint32_t n) {
  // Targets that are not numbers would turn every bone into NaN.
  if (!Finite(target) || !Finite(e) || !Finite(targetMatrix) || std::isnan(a) || std::isnan(b)) return 0;
  // Worked out afresh at each use, since every turn of a parent moves the effector.
  auto effector = [this, &e]() {
    S3DMatrix m;
    const S3DVector o = ModelOrigin(this, &m);
    return m * e + o;
  };
  // Hinge pass: each parent turned in the plane of its child's axis.
  uint32_t count = 0;
  for (S3DModelBoneSpace* x = this; count < n; ++count) {
    S3DModelBoneSpace* y = x->GetParentBone();
    if (!y) break;
    if (x->m_ik.flags & S3DBoneIKParameters::flagParentAxis) {
      S3DMatrix my;
      const S3DVector o = ModelOrigin(y, &my);
      S3DVector k = my * IKVector(x->m_ik);
      if (SquaredLength(k) > 1e-7) {
        // Perpendicular needs a unit axis; the length test above skips an axis too short to give
        // one.
        k.Normalize();
        S3DMatrix r;
        r.SetVectorRotation(Perpendicular(effector() - o, k), Perpendicular(target - o, k));
        y->SetModelRotationLimited(y->GetIKLimit(), r * my);
      }
    }
    // Tested after the hinge turn, so the parent of a terminating bone is still turned.
    if (x->m_ik.flags & S3DBoneIKParameters::flagTerminate) break;
    x = y;
  }
  // Two solving passes up the chain.
  for (int pass = 0; pass < 2; ++pass) {
    // Both shares start afresh in each pass and shrink on the way up: a = 0.5 gives 0.5, 0.25,
    // 0.125.
    double ap = a, bp = b;
    bool reached = false;
    count = 0;
    for (S3DModelBoneSpace* y = GetParentBone(); y && count < n; ++count) {
      // A position tracking bone stops the climb before it is solved, a terminating one only
      // afterwards.
      if (y->m_nBoneFlags & flagTrackPosition) break;
      if (SolveTwoBones(target, targetMatrix, effector(), y, ap, bp)) {
        reached = true;
        break;
      }
      ap *= a;
      bp *= b;
      if (y->m_ik.flags & S3DBoneIKParameters::flagTerminate) break;
      y = y->GetParentBone();
    }
    if (reached) break;
  }
  // Must come last: the turns above move the parents, and this bone's local matrix is derived from
  // its parent's final one.
  return BlendModelRotation(c, targetMatrix);
}

}  // namespace MirelGL
