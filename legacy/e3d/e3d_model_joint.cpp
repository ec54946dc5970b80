/*
 * Places models through a tree of joints and turns two stored views into a camera transform. Turns
 * change a joint's local rotation; UpdateRootTransform copies local to global, UpdateTransform
 * puts the parent's global transform in front, and TransformModel applies the float copy to a
 * model. A parent must therefore be up to date before its children. For the camera, the curve
 * interpolates eye, direction and roll, and the view point joint builds its local transform from
 * them. A joint owns its children, while copied trees share their models.
 */
#include "legacy/e3d/e3d_model_joint.h"

#include <cmath>
#include <utility>
#include <vector>

ZSL_IMPLEMENT_CLASS(E3DModelJoint)
ZSL_IMPLEMENT_CLASS(E3DViewPointJoint)
ZSL_IMPLEMENT_CLASS(E3DViewAngleCurve)

void E3DMatrixRotateToDirection(E3D_DOUBLE_MATRIX& m, const E3D_DOUBLE_VECTOR& d) { m.RotateToDirection(d); }

namespace {

// Every row's pair (a, b) := (a c - b s, a s + b c).
void TurnColumns(E3D_DOUBLE_MATRIX& l, int a, int b, double s, double c) {
  for (auto& row : l.m) {
    // A turn of 90 degrees makes the pair (1, 0) into (0, 1). Both old values are read first
    // because each new one needs both.
    const double x = row[a], y = row[b];
    row[a] = x * c - y * s;
    row[b] = x * s + y * c;
  }
}

}  // namespace

E3DModelJoint::E3DModelJoint() { E3DFloatMatrixSetIdentity(globalMatrix); }

E3DModelJoint::E3DModelJoint(E3DPolygonModel* model) : E3DModelJoint() { models.Add(model); }

// The subtree goes without recursion, however deep: the walk keeps the path
// from this joint down, deletes a joint once it has no children left (so
// its own destructor finds none), the last child first, parents still alive.
E3DModelJoint::~E3DModelJoint() {
  if (children.GetCount()) {
    std::vector<E3DModelJoint*> path{this};
    while (path.size() > 1 || path.back()->children.GetCount()) {
      E3DModelJoint* top = path.back();
      if (const uint32_t n = top->children.GetCount()) {
        path.push_back(top->children.GetAt(n - 1));
        continue;
      }
      path.pop_back();
      E3DModelJoint* owner = path.back();
      // The child leaves its parent's list before it is deleted; the list would otherwise hold a
      // dead pointer.
      owner->children.RemoveBetween(owner->children.GetCount() - 1, 1);
      delete top;
    }
  }
  children.RemoveAll();
  models.FreeBuffer();
}

E3DModelJoint* E3DModelJoint::CreateJoint() const { return new E3DModelJoint(); }

void E3DModelJoint::CopyToFloats() {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) globalMatrix.m[i][j] = static_cast<float>(globalRotation.m[i][j]);
    globalMatrix.m[i][3] = 0.0f;
  }
  globalOffset[0] = static_cast<float>(globalPosition.x);
  globalOffset[1] = static_cast<float>(globalPosition.y);
  globalOffset[2] = static_cast<float>(globalPosition.z);
}

void E3DModelJoint::UpdateRootTransform() {
  globalRotation = localRotation;
  globalPosition = localPosition;
  CopyToFloats();
}

// The global fields must hold this joint's own local values on entry, as UpdateRootTransform
// leaves them; a second call in a row would apply the parent twice. An unturned parent at (10, 0,
// 0) moves (1, 2, 3) to (11, 2, 3).
void E3DModelJoint::UpdateTransform(const E3DModelJoint* p) {
  const E3D_DOUBLE_VECTOR g = globalPosition;
  globalRotation = p->globalRotation * globalRotation;
  const E3D_DOUBLE_VECTOR turned = p->globalRotation * g;
  globalPosition = {turned.x + p->globalPosition.x, turned.y + p->globalPosition.y, turned.z + p->globalPosition.z};
  CopyToFloats();
}

// Reads the source arrays and writes the transformed ones, so repeated calls do not add up.
// Normals turn but are not shifted.
void E3DModelJoint::TransformModel(E3DPolygonModel* model) const {
  const auto& m = globalMatrix.m;
  auto apply = [&](const E3D_FLOAT_VECTOR& v, bool offset) {
    E3D_FLOAT_VECTOR out;
    out.x = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + (offset ? globalOffset[0] : 0.0f);
    out.y = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + (offset ? globalOffset[1] : 0.0f);
    out.z = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + (offset ? globalOffset[2] : 0.0f);
    out.w = 0.0f;
    return out;
  };
  for (uint32_t i = 0; i < model->vertexCount; ++i)
    model->transformedVertices[i] = apply(model->sourceVertices[i], true);
  for (uint32_t i = 0; i < model->normalCount; ++i)
    model->transformedNormals[i] = apply(model->sourceNormals[i], false);
}

void E3DModelJoint::RemoveAll() {
  models.RemoveAll();
  children.RemoveAll();
}

// The copy is built whole, by a walk with its own stack (trees may be far
// deeper than recursion could go), before this joint is emptied: source may
// be this joint, one of its descendants or one of its ancestors.
void E3DModelJoint::CopyTree(const E3DModelJoint& source) {
  std::vector<E3DPolygonModel*> sharedModels;
  for (uint32_t i = 0; i < source.models.GetCount(); ++i) sharedModels.push_back(source.models.GetAt(i));
  E3DModelJoint holder;  // owns the new children until they move here
  std::vector<std::pair<const E3DModelJoint*, E3DModelJoint*>> pending{{&source, &holder}};
  while (!pending.empty()) {
    // The pair is copied out, since pop_back and the later emplace_back would leave a reference
    // dangling.
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (to != &holder)
      for (uint32_t i = 0; i < from->models.GetCount(); ++i) to->models.Add(from->models.GetAt(i));
    // Copies are hung on their parent in source order, so siblings keep it although the stack
    // visits the last one first.
    for (uint32_t i = 0; i < from->children.GetCount(); ++i) {
      const E3DModelJoint* child = from->children.GetAt(i);
      E3DModelJoint* copy = child->CreateJoint();
      to->children.Add(copy);
      pending.emplace_back(child, copy);
    }
  }
  RemoveAll();
  for (E3DPolygonModel* model : sharedModels) models.Add(model);
  for (uint32_t i = 0; i < holder.children.GetCount(); ++i) children.Add(holder.children.GetAt(i));
  // The children now belong to this joint; left in holder too, they would be deleted by its
  // destructor.
  holder.children.RemoveBetween(0, holder.children.GetCount());
}

void E3DModelJoint::RotateX(double degrees) {
  const double a = degrees * kDegree;
  TurnColumns(localRotation, 1, 2, std::sin(a), std::cos(a));
}
void E3DModelJoint::RotateY(double degrees) {
  const double a = degrees * kDegree;
  TurnColumns(localRotation, 0, 2, std::sin(a), std::cos(a));
}
// The Z turn runs the other way: (a c + b s, b c - a s).
void E3DModelJoint::RotateZ(double degrees) {
  const double a = degrees * kDegree;
  // The negated sine gives the opposite sense: 90 degrees make the pair (1, 0) into (0, -1).
  TurnColumns(localRotation, 0, 1, -std::sin(a), std::cos(a));
}

E3DViewPointJoint::E3DViewPointJoint() { UpdateRootTransform(); }

// The direction is taken from the present viewPoint, so that must be set first, and
// UpdateRootTransform must follow for the change to reach the matrices.
void E3DViewPointJoint::SetTargetPoint(const E3D_DOUBLE_VECTOR& target) {
  targetPoint = target;
  direction = {target.x - viewPoint.x, target.y - viewPoint.y, target.z - viewPoint.z};
}

void E3DViewPointJoint::UpdateRootTransform() {
  E3D_DOUBLE_MATRIX l;
  const double r = rollAngle * kDegree;
  l.m[0][0] = std::cos(r);
  l.m[0][1] = -std::sin(r);
  l.m[1][0] = std::sin(r);
  l.m[1][1] = std::cos(r);
  E3DMatrixRotateToDirection(l, direction);
  localRotation = l;
  // The turned negative of the view point brings the view point itself to the origin.
  localPosition = l * E3D_DOUBLE_VECTOR{-viewPoint.x, -viewPoint.y, -viewPoint.z};
  E3DModelJoint::UpdateRootTransform();
}

void E3DViewAngleCurve::SetKey(int32_t index, const float eyeIn[3], const float targetIn[3], double rollIn) {
  if (index < 0 || index > 1) return;
  for (int i = 0; i < 3; ++i) {
    eye[index][i] = eyeIn[i];
    target[index][i] = targetIn[i];
  }
  roll[index] = rollIn;
}

// In the usual case the target moves in a straight line while the eye swings around it, with yaw,
// level distance and height blended apart. t is not clamped; 0 gives the first key and 1 the
// second.
void E3DViewAngleCurve::Interpolate(double t, float eyeOut[3], float directionOut[3], double* rollOut,
                                    uint32_t flags) const {
  constexpr double kPi = 3.1415926535898;
  constexpr double kTwoPi = 6.2831853071796;
  const float ft = static_cast<float>(t);
  float d[2][3];
  double yaw[2], h[2];
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 3; ++i) d[k][i] = target[k][i] - eye[k][i];
    yaw[k] = std::atan2(double{d[k][0]}, double{d[k][2]});
    h[k] = std::sqrt(double{d[k][2]} * d[k][2] + double{d[k][0]} * d[k][0]);
  }
  double dy = yaw[1] - yaw[0];
  // Takes the shorter way round: yaws of 170 and -170 degrees differ by -340, which becomes 20.
  if (dy < -kPi) {
    dy += kTwoPi;
  } else if (dy > kPi) {
    dy -= kTwoPi;
  }
  float p[3];
  for (int i = 0; i < 3; ++i) p[i] = target[0][i] + (target[1][i] - target[0][i]) * ft;
  float e[3], dir[3];
  if (h[0] + h[1] > 0.0001 || double{d[0][1]} * d[1][1] >= 0.0) {
    const double a = t * dy + yaw[0];
    const double hh = (h[1] - h[0]) * t + h[0];
    e[0] = static_cast<float>(p[0] - std::sin(a) * hh);
    e[1] = static_cast<float>((eye[1][1] - eye[0][1]) * t + eye[0][1]);
    e[2] = static_cast<float>(p[2] - std::cos(a) * hh);
    for (int i = 0; i < 3; ++i) dir[i] = p[i] - e[i];
  } else {
    // Both keys look straight up or down, in opposite senses: over the top.
    const double a = t * kPi;
    // For a first height difference of -10 the direction runs from (0, -10, 0) through (0, 0, 10)
    // at half time to (0, 10, 0).
    dir[0] = 0.0f;
    dir[1] = static_cast<float>(std::cos(a) * d[0][1]);
    dir[2] = static_cast<float>(-std::sin(a) * d[0][1]);
    if (!(flags & linearEye)) {
      const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      if (length > 0.0f)
        for (float& c : dir) c /= length;
      const float distance = std::fabs(d[1][1]) * ft + std::fabs(d[0][1]) * (1.0f - ft);
      for (int i = 0; i < 3; ++i) e[i] = p[i] - dir[i] * distance;
    } else {
      for (int i = 0; i < 3; ++i) e[i] = p[i];
    }
  }
  // Replaces the eye only; the direction stays as found above.
  if (flags & linearEye)
    for (int i = 0; i < 3; ++i) e[i] = eye[0][i] + (eye[1][i] - eye[0][i]) * ft;
  for (int i = 0; i < 3; ++i) {
    eyeOut[i] = e[i];
    directionOut[i] = dir[i];
  }
  // Roll is blended without wrapping, so keys of 0 and 720 make two full turns.
  if (rollOut) *rollOut = (roll[1] - roll[0]) * t + roll[0];
}

void E3DViewAngleCurve::ApplyToViewPoint(E3DViewPointJoint* joint, double t, uint32_t flags) const {
  float e[3], dir[3];
  double r = 0.0;
  Interpolate(t, e, dir, &r, flags);
  joint->viewPoint = {e[0], e[1], e[2]};
  joint->direction = {dir[0], dir[1], dir[2]};
  joint->rollAngle = r;
  joint->UpdateRootTransform();
}
