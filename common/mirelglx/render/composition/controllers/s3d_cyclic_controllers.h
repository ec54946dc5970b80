// The cyclic controllers: a continuous turn about an axis and a loop along
// a path curve, either as one extra instance of an instancing item
// (S3DCyclicInstanceController, "cyclic_instance") or as the transform of
// the item the controller is attached to (S3DCyclicMatrixController,
// "cyclic_matrix").
//
// Rules that hold for both:
// - Values kept in floats hold a value past float's range at its greatest
//   (an infinite float is written as a text the reader refuses).
// - The angle is kept in [0, 2 pi): each step adds dt x speed / 360 turns
//   and keeps the fraction; a NaN or infinite turn adds nothing and a NaN
//   or infinite angle (also at the reset) counts as 0.
// - The move cycle is D = duration, doubled with the reverse loop. The move
//   time is kept in [0, D] for D > 1e-5 (else 0): a time past D, and a
//   negative one (a negative initial time or position), is wrapped into
//   [0, D) the same way; D itself stays (the curve's end).
// - A place that is not finite (points of file data that are not, or sums
//   past float's range) is no place: the instance keeps its position and
//   the item its last one.
// - The curve is followed when it has 2 or more points: v = move time /
//   duration (0 for a duration not above 1e-5), 2 - v on the way back of a
//   reverse loop, held to 0 .. 1; x = (n - 1) v, segment floor(x) held to
//   0 .. n - 2 with the rest of x as its parameter, so v = 1 is the last
//   point and nothing past the point list is read.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"

namespace MirelGL {

// The move time t kept in [0, cycle] (0 when the cycle is not above 1e-5):
// a time inside, the cycle itself included, is returned as it is, one
// past it or below 0 is wrapped into [0, cycle); an infinite or NaN time
// gives 0.
double S3DWrapMoveTime(double t, double cycle);

// Where the curve is at a move time (see the head of the file): the point
// and the four control points with the parameter in them. False for fewer
// than 2 points (nothing written) and for a point that is not finite.
struct S3DCurvePlace {
  S3DFloatVector vControls[4];
  double fpParameter;
  S3DFloatVector vPoint;
};
bool S3DFindCurvePlace(const S3DPathCurve& curve, double moveTime, double duration, bool reverseLoop,
                       S3DCurvePlace& out);

// The rotation-axis choices shared by both controllers.
constexpr uint32_t kCyclicAxisCount = 4;
extern const char16_t* const kCyclicAxisNames[kCyclicAxisCount];  // "axis_x", "axis_y", "axis_z", "vector"

class S3DCyclicInstanceController : public S3DSceneComposer::Controller, public S3DInstancingEntryInterface {
  ZSL_DECLARE_CLASS(S3DCyclicInstanceController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 14;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DCyclicInstanceController();
  ~S3DCyclicInstanceController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  // The instancing entry's one operation: the instance transform and the
  // instance record {multiplied BGRA with the opacity in alpha, added
  // BGRA}; the count, 1.
  uint32_t GetInstances(const S4DFloatMatrix** transforms, const uint32_t** records) const;
  // The same as the instancing entry that instancing items gather.
  uint32_t GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) override;

  const S4DFloatMatrix& GetInstanceTransform() const { return m_instanceTransform; }
  double GetAngle() const { return m_fpAngle; }
  double GetMoveTime() const { return m_fpMoveTime; }
  S3DPathCurve& GetCurve() { return m_curve; }

 private:
  S3DFloatVector m_vPosition;
  S3DFloatMatrix m_rotation;
  S3DFloatVector m_vZoom{1.0f, 1.0f, 1.0f};
  S4DFloatMatrix m_instanceTransform;
  S3DColor m_instanceColor{0xFFFFFFFF, 0};
  int32_t m_nAxisType = 0;
  S3DFloatVector m_vAxis{0.0f, 0.0f, 1.0f};
  double m_fpInitialAngle = 0.0;
  double m_fpSpeed = 0.0;
  double m_fpAngle = 0.0;
  bool m_bReverseLoop = true;
  double m_fpInitialMoveTime = 0.0;
  double m_fpMoveDuration = 10.0;
  double m_fpMoveTime = 0.0;
  S3DPathCurve m_curve;
};

class S3DCyclicMatrixController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DCyclicMatrixController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kPropertyCount = 14;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static constexpr uint32_t kDynamicCount = 3;
  static const char16_t* const kDynamicNames[kDynamicCount];  // "no", "by_camera", "along_tangent"
  enum DynamicRotation : int32_t { dynamicNone = 0, dynamicByCamera = 1, dynamicAlongTangent = 2 };

  S3DCyclicMatrixController();
  ~S3DCyclicMatrixController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) override;

  // Places the serializer's item (a CommonSerializer; any other is left
  // alone) with the scene's camera (null: the camera at the origin).
  void ApplyTransform(S3DScene* scene, ItemSerializer* serializer);

  double GetAngle() const { return m_fpAngle; }
  double GetMoveTime() const { return m_fpMoveTime; }
  const S3DVector& GetLastDirection() const { return m_vLastDirection; }
  S3DPathCurve& GetCurve() { return m_curve; }

 private:
  bool m_bInstanceRotation = false;
  S3DVector m_vBasePosition;
  S3DMatrix m_baseRotation;
  int32_t m_nAxisType = 1;
  int32_t m_nDynamic = dynamicNone;
  S3DVector m_vAxis{0.0, 0.0, 1.0};
  double m_fpInitialAngle = 0.0;
  double m_fpSpeed = 0.0;
  double m_fpAngle = 0.0;
  bool m_bMoveCurve = false;
  bool m_bReverseLoop = true;
  bool m_bManualMove = false;
  double m_fpMovePosition = 0.0;
  double m_fpMoveDuration = 10.0;
  double m_fpMoveTime = 0.0;
  S3DPathCurve m_curve;
  S3DVector m_vLastDirection{0.0, 0.0, 1.0};
};

}  // namespace MirelGL
