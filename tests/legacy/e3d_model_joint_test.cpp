// Joints, the view point and the view-angle curve: the numeric cases of the
// rotations, parent products, view transforms and curve paths; trees own
// their joints, never their models. The default heap ends each test as it
// began.
#include "legacy/e3d/e3d_model_joint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/heap_balance.h"

namespace e3d_model_joint_test {

// The tests never delete the joints they add to children, so the heap balance holds only if each
// parent frees them.
class E3DJointTest : public HeapBalancedTest {};

// A tolerance of 0.0 asks for equal values; the default leaves room for the rounding of sine and
// cosine.
void ExpectMatrix(const E3D_DOUBLE_MATRIX& m, const double (&e)[3][3], double tolerance = 1e-12) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], e[i][j], tolerance) << i << "," << j;
}

// The view coordinates of world point p under the joint's global transform.
E3D_DOUBLE_VECTOR View(const E3DModelJoint& joint, const E3D_DOUBLE_VECTOR& p) {
  // The rotation comes first, so globalPosition is an offset in view space and not the eye: an eye
  // at z = -10 gives a globalPosition.z of 10.
  E3D_DOUBLE_VECTOR v = joint.globalRotation * p;
  return {v.x + joint.globalPosition.x, v.y + joint.globalPosition.y, v.z + joint.globalPosition.z};
}

// Turns radians into degrees, the inverse of multiplying by kDegree.
constexpr double kPiDegrees = 180.0 / 3.14159265358979323846;


TEST_F(E3DJointTest, RotationsThenParentProduct) {
  E3DModelJoint x;
  x.RotateX(90);
  ExpectMatrix(x.localRotation, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}});
  E3DModelJoint y;
  y.RotateY(90);
  ExpectMatrix(y.localRotation, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}});

  auto* parent = new E3DModelJoint();
  parent->RotateZ(90);
  parent->localPosition = {0, 0, 5};
  auto* child = new E3DModelJoint();
  child->localPosition = {1, 0, 0};
  child->RotateX(90);
  parent->children.Add(child);
  // The root on the stack owns parent, which owns child, so leaving the test frees both.
  E3DModelJoint root;
  root.children.Add(parent);
  parent->UpdateRootTransform();
  child->UpdateRootTransform();
  // The parent's global transform has to be up to date before the child is combined with it.
  // Rz(90) takes the child's (1, 0, 0) to (0, 1, 0), and the parent's offset makes it (0, 1, 5).
  child->UpdateTransform(parent);
  EXPECT_NEAR(child->globalPosition.x, 0.0, 1e-12);
  EXPECT_NEAR(child->globalPosition.y, 1.0, 1e-12);
  EXPECT_NEAR(child->globalPosition.z, 5.0, 1e-12);
  // Rz(90) Rx(90): the child's z axis ends on the parent's -x... row by row.
  E3D_DOUBLE_MATRIX expected = parent->localRotation * child->localRotation;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(child->globalRotation.m[i][j], expected.m[i][j]);
      EXPECT_EQ(child->globalMatrix.m[i][j], float(expected.m[i][j]));
    }
  // The global y position is 1, but the fourth column stays zero: the translation is kept in
  // globalOffset.
  EXPECT_EQ(child->globalMatrix.m[1][3], 0.0f);
  EXPECT_EQ(child->globalOffset[2], 5.0f);

  // The model follows the global transform; the model is not owned.
  E3DPolygonModel model;
  ASSERT_EQ(model.SetVertexCount(1), 0);
  ASSERT_EQ(model.SetNormalCount(1), 0);
  model.sourceVertices[0] = {0, 0, 1, 0};
  model.sourceNormals[0] = {0, 0, 1, 0};
  // The model is destroyed before the root while the child still lists it, so destroying joints
  // must not touch their models.
  child->models.Add(&model);
  // Rx(90) turns (0, 0, 1) to (0, 1, 0) and Rz(90) turns that to (-1, 0, 0). The vertex then moves
  // by (0, 1, 5) to (-1, 1, 5); the normal is only rotated.
  child->TransformModel(&model);
  const E3D_FLOAT_VECTOR& v = model.transformedVertices[0];
  EXPECT_NEAR(v.x, -1.0f, 1e-6);
  EXPECT_NEAR(v.y, 1.0f, 1e-6);
  EXPECT_NEAR(v.z, 5.0f, 1e-6);
  EXPECT_EQ(v.w, 0.0f);
  EXPECT_NEAR(model.transformedNormals[0].x, -1.0f, 1e-6);
  EXPECT_NEAR(model.transformedNormals[0].z, 0.0f, 1e-6);
}

TEST_F(E3DJointTest, CopyTreeSharesModelsAndMakesDefaultJoints) {
  E3DPolygonModel model;
  E3DModelJoint source(&model);
  auto* a = new E3DModelJoint(&model);
  a->RotateZ(30);
  a->children.Add(new E3DModelJoint());
  source.children.Add(a);
  source.children.Add(new E3DViewPointJoint());
  E3DModelJoint copy;
  copy.children.Add(new E3DModelJoint());  // emptied first
  copy.CopyTree(source);
  ASSERT_EQ(copy.children.GetCount(), 2u);
  EXPECT_EQ(copy.models.GetAt(0), &model);
  const E3DModelJoint* b = copy.children.GetAt(0);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->models.GetAt(0), &model);
  EXPECT_EQ(b->children.GetCount(), 1u);
  // The 30-degree turn of the source is not copied: the tree's shape and models are taken over,
  // the transforms start at identity.
  ExpectMatrix(b->localRotation, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // A view point child becomes a plain joint.
  EXPECT_FALSE(copy.children.GetAt(1)->IsKindOf(&E3DViewPointJoint::m_RuntimeClass));
  copy.RemoveAll();
  EXPECT_EQ(copy.models.GetCount(), 0u);
  EXPECT_EQ(copy.children.GetCount(), 0u);
}

TEST_F(E3DJointTest, ViewPointMapsWorldToView) {
  // In the last case the world point is eye + direction, so it lies on the view axis and the roll
  // of 17 cannot move it; its depth is sqrt(1 + 4 + 0.25). The direction (0, -3, 0) shows that
  // length does not scale the view.
  struct Case {
    E3D_DOUBLE_VECTOR eye, direction;
    double roll;
    E3D_DOUBLE_VECTOR world, view;
  } cases[] = {
      {{0, 0, -10}, {0, 0, 1}, 0, {0, 0, 0}, {0, 0, 10}},
      {{0, 0, 0}, {1, 0, 0}, 0, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 0}, {0, 1, 0}, 0, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 0}, {0, -3, 0}, 0, {0, -1, 0}, {0, 0, 1}},
      {{2, 3, 4}, {0, 0, 5}, 0, {2, 3, 9}, {0, 0, 5}},
      {{0, 0, 0}, {0, 0, 1}, 90, {1, 0, 0}, {0, 1, 0}},
      {{1, 1, 1}, {-1, 2, 0.5}, 17, {0, 3, 1.5}, {0, 0, std::sqrt(5.25)}},
  };
  for (const Case& k : cases) {
    E3DViewPointJoint camera;
    camera.SetViewPoint(k.eye);
    camera.SetDirection(k.direction);
    camera.SetRollAngle(k.roll);
    // View reads the global transform, so this must follow the setters.
    camera.UpdateRootTransform();
    E3D_DOUBLE_VECTOR v = View(camera, k.world);
    EXPECT_NEAR(v.x, k.view.x, 1e-9) << k.direction.x << " " << k.direction.y << " " << k.roll;
    EXPECT_NEAR(v.y, k.view.y, 1e-9) << k.direction.x << " " << k.direction.y << " " << k.roll;
    EXPECT_NEAR(v.z, k.view.z, 1e-9) << k.direction.x << " " << k.direction.y << " " << k.roll;
  }
  // Looking at the origin from (0, 0, -10), roll 0: the identity rotation.
  E3DViewPointJoint camera;
  camera.SetViewPoint({0, 0, -10});
  camera.SetTargetPoint({0, 0, 0});
  // The direction is target minus eye, 0 - (-10), and is stored without being normalised.
  EXPECT_EQ(camera.direction.z, 10.0);
  camera.UpdateRootTransform();
  ExpectMatrix(camera.globalRotation, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0);
  EXPECT_EQ(camera.globalPosition.z, 10.0);
  // A zero direction leaves the roll alone.
  camera.SetDirection({0, 0, 0});
  camera.SetRollAngle(90);
  camera.UpdateRootTransform();
  // Computed with the same expression as a rotation by 90 degrees, since cos(90 * kDegree) is not
  // exactly zero and the comparison allows no difference.
  const double s = std::sin(90 * E3DModelJoint::kDegree), c = std::cos(90 * E3DModelJoint::kDegree);
  ExpectMatrix(camera.localRotation, {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, 0.0);
}

TEST_F(E3DJointTest, RotateToDirectionTurnsOntoZ) {
  E3D_DOUBLE_MATRIX m;
  E3DMatrixRotateToDirection(m, {0, 1, 0});
  ExpectMatrix(m, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}});
  E3D_DOUBLE_VECTOR v = m * E3D_DOUBLE_VECTOR{0, 1, 0};
  EXPECT_NEAR(v.z, 1.0, 1e-15);
  E3D_DOUBLE_MATRIX zero;
  E3DMatrixRotateToDirection(zero, {0, 0, 0});
  ExpectMatrix(zero, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0);
  E3D_FLOAT_MATRIX f;
  // Filled with nines so that an element the identity function fails to write shows up, the fourth
  // column included.
  for (auto& row : f.m)
    for (float& x : row) x = 9.0f;
  E3DFloatMatrixSetIdentity(f);
  const float expected[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(f.m[i][j], expected[i][j]);
}

TEST_F(E3DJointTest, CurveKeysYawWrapAndOverTheTop) {
  auto yawOf = [](const float d[3]) { return std::atan2(double{d[0]}, double{d[2]}) * kPiDegrees; };
  E3DViewAngleCurve curve;
  // Targets at the origin, eyes 10 away at yaw 170 and -170 degrees.
  const float target[3] = {0, 0, 0};
  const double a0 = 170 * E3DModelJoint::kDegree, a1 = -170 * E3DModelJoint::kDegree;
  // The eye lies opposite to the view direction, so that target minus eye has the yaw of 170
  // degrees.
  const float eye0[3] = {float(-std::sin(a0) * 10), 2, float(-std::cos(a0) * 10)};
  const float eye1[3] = {float(-std::sin(a1) * 10), 4, float(-std::cos(a1) * 10)};
  curve.SetKey(0, eye0, target, 10);
  curve.SetKey(1, eye1, target, 30);
  // Eye and target coincide and give no direction. If the key were taken, the ends of the curve
  // would no longer be the two keys above.
  curve.SetKey(2, eye1, eye1, 99);  // ignored
  float eye[3], dir[3];
  double roll = 0;
  curve.Interpolate(0, eye, dir, &roll, 0);
  EXPECT_NEAR(eye[0], eye0[0], 1e-5);
  EXPECT_NEAR(eye[2], eye0[2], 1e-5);
  EXPECT_NEAR(dir[0], target[0] - eye0[0], 1e-5);
  EXPECT_EQ(roll, 10.0);
  curve.Interpolate(1, eye, dir, &roll, 0);
  EXPECT_NEAR(eye[0], eye1[0], 1e-5);
  EXPECT_NEAR(eye[1], 4.0f, 1e-6);
  EXPECT_EQ(roll, 30.0);
  // Half way: the short way through 180 degrees, height halfway.
  curve.Interpolate(0.5, eye, dir, &roll, 0);
  // From 170 to -170 the short way passes 180, where plain averaging would give 0. The absolute
  // value is taken because atan2 may return 180 with either sign.
  EXPECT_NEAR(std::fabs(yawOf(dir)), 180.0, 1e-3);
  EXPECT_NEAR(eye[1], 3.0f, 1e-6);
  // The horizontal distance stays 10, so the eye swings round the target instead of cutting
  // across.
  EXPECT_NEAR(std::hypot(eye[0], eye[2]), 10.0, 1e-4);
  EXPECT_EQ(roll, 20.0);
  curve.Interpolate(0.25, eye, dir, &roll, 0);
  EXPECT_NEAR(yawOf(dir), 175.0, 1e-3);

  // Straight down then straight up from one target: over the top, x = 0.
  E3DViewAngleCurve top;
  const float up[3] = {0, 5, 0}, down[3] = {0, -5, 0}, centre[3] = {0, 0, 0};
  top.SetKey(0, up, centre, 0);
  top.SetKey(1, down, centre, 0);
  for (double t : {0.0, 0.25, 0.5, 1.0}) {
    top.Interpolate(t, eye, dir, &roll, 0);
    EXPECT_EQ(eye[0], 0.0f);
    EXPECT_EQ(dir[0], 0.0f);
    // The eye keeps its distance of 5 while the direction comes out with length 1.
    EXPECT_NEAR(std::hypot(eye[1], eye[2]), 5.0, 1e-5) << t;
    EXPECT_NEAR(std::hypot(dir[1], dir[2]), 1.0, 1e-6) << t;
  }
  top.Interpolate(0.5, eye, dir, &roll, 0);
  EXPECT_NEAR(dir[1], 0.0f, 1e-6);
  EXPECT_NEAR(dir[2], 5.0f * 0 + 1.0f, 1e-6);  // -sin(pi/2) x (-5), normalised
  EXPECT_NEAR(eye[2], -5.0f, 1e-5);
  // Flag bit 0: the eye moves on the straight line, the direction unscaled.
  top.Interpolate(0.5, eye, dir, &roll, E3DViewAngleCurve::linearEye);
  // The straight line from (0, 5, 0) to (0, -5, 0) passes through the target at its middle.
  EXPECT_EQ(eye[1], 0.0f);
  EXPECT_EQ(eye[2], 0.0f);
  EXPECT_NEAR(dir[2], 5.0f, 1e-5);

  E3DViewPointJoint camera;
  curve.ApplyToViewPoint(&camera, 0, 0);
  EXPECT_NEAR(camera.viewPoint.x, eye0[0], 1e-5);
  EXPECT_EQ(camera.rollAngle, 10.0);
  // No UpdateRootTransform is called here, so ApplyToViewPoint has to refresh the global transform
  // itself. The origin is the target and appears straight ahead at the eye's distance.
  E3D_DOUBLE_VECTOR origin = View(camera, {0, 0, 0});
  EXPECT_NEAR(origin.x, 0.0, 1e-4);
  EXPECT_NEAR(origin.y, 0.0, 1e-4);
  EXPECT_NEAR(origin.z, std::hypot(10.0, 2.0), 1e-4);
}

}  // namespace e3d_model_joint_test
