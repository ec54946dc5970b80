// E3DModelJoint, E3DViewPointJoint and E3DViewAngleCurve: the joint tree
// that places old-layer models, the camera joint and a camera path between
// two key views.
//
// Rules:
// - Transforms map column vectors: p' = R p + t. A joint's global transform
//   is valid after UpdateRootTransform and then UpdateTransform(parent),
//   parents first; it is then parent global x local.
// - A joint owns its children (deleted last to first), never its models.
// - The view point's local transform is derived from direction, view point
//   and roll at every UpdateRootTransform.
// - Angles are degrees, times kDegree.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "simd/e3d_records.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zsl_object.h"

// The double matrix and vector of the old 3D classes are the 3D layer's.
typedef MirelGL::S3DMatrix E3D_DOUBLE_MATRIX;
typedef MirelGL::S3DVector E3D_DOUBLE_VECTOR;
// Turns m towards direction d (the camera aiming rotation of the 3D layer).
void E3DMatrixRotateToDirection(E3D_DOUBLE_MATRIX& m, const E3D_DOUBLE_VECTOR& d);

class E3DModelJoint : public ZSLObject {
  ZSL_DECLARE_CLASS(E3DModelJoint, ZSLObject)
 public:
  static constexpr double kDegree = 0.01745329251993889;

  E3DModelJoint();
  explicit E3DModelJoint(E3DPolygonModel* model);
  ~E3DModelJoint() override;
  E3DModelJoint(const E3DModelJoint&) = delete;
  E3DModelJoint& operator=(const E3DModelJoint&) = delete;

  virtual E3DModelJoint* CreateJoint() const;
  virtual void UpdateRootTransform();
  virtual void UpdateTransform(const E3DModelJoint* parent);
  virtual void TransformModel(E3DPolygonModel* model) const;

  void RemoveAll();
  void CopyTree(const E3DModelJoint& source);
  void RotateX(double degrees);
  void RotateY(double degrees);
  void RotateZ(double degrees);

  E3DModelJoint* parent = nullptr;
  E3D_DOUBLE_MATRIX globalRotation;
  E3D_FLOAT_MATRIX globalMatrix;
  E3D_DOUBLE_VECTOR globalPosition;
  float globalOffset[3] = {0.0f, 0.0f, 0.0f};
  EPtrObjArray<E3DPolygonModel> models;
  EObjArray<E3DModelJoint> children;
  E3D_DOUBLE_MATRIX localRotation;
  E3D_DOUBLE_VECTOR localPosition;

 protected:
  void CopyToFloats();
};

class E3DViewPointJoint : public E3DModelJoint {
  ZSL_DECLARE_CLASS(E3DViewPointJoint, E3DModelJoint)
 public:
  E3DViewPointJoint();

  void UpdateRootTransform() override;
  // Stores the target; direction = target - the view point of the moment.
  void SetTargetPoint(const E3D_DOUBLE_VECTOR& target);
  void SetDirection(const E3D_DOUBLE_VECTOR& d) { direction = d; }
  void SetViewPoint(const E3D_DOUBLE_VECTOR& eye) { viewPoint = eye; }
  void SetRollAngle(double degrees) { rollAngle = degrees; }

  E3D_DOUBLE_VECTOR direction{0.0, 0.0, 1.0};
  E3D_DOUBLE_VECTOR viewPoint;
  E3D_DOUBLE_VECTOR targetPoint;
  double rollAngle = 0.0;
};

class E3DViewAngleCurve : public ZSLObject {
  ZSL_DECLARE_CLASS(E3DViewAngleCurve, ZSLObject)
 public:
  enum : uint32_t { linearEye = 1 };

  E3DViewAngleCurve() = default;

  // index 0 or 1; others are ignored.
  void SetKey(int32_t index, const float eye[3], const float target[3], double roll);
  void Interpolate(double t, float eyeOut[3], float directionOut[3], double* rollOut, uint32_t flags) const;
  void ApplyToViewPoint(E3DViewPointJoint* joint, double t, uint32_t flags) const;

  float target[2][3] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
  float eye[2][3] = {};
  double roll[2] = {0.0, 0.0};
};
