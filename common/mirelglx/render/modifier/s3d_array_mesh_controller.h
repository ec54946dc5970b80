// S3DArrayMeshController ("mesh_array"): the array modifier. Its properties
// feed the copy step (s3d_array_mesh.h); ApplyToMesh appends the copies to
// the working editor and returns it. "array_count" is held to
// MeshLimits::kMaxArrayCount when used (the stored value is kept).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/render/modifier/s3d_array_mesh.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"

namespace MirelGL {

// Holds the array settings as members, reached from outside by property index, and hands them to
// the copy step as one S3DArrayMesh value. The typed accessors read and write the members directly
// without range checks, so limits take effect in the copy step and not here. ApplyToMesh changes
// the editor it is given, while CountOutputPoints takes the same settings and leaves both editors
// const.
class S3DArrayMeshController : public S3DMeshModifierController {
  ZSL_DECLARE_CLASS(S3DArrayMeshController, S3DMeshModifierController)
 public:
  // Has to match the rows written in kProperties: with fewer rows the rest would be zeroed
  // descriptors, which the constructor would still add.
  static constexpr uint32_t kPropertyCount = 13;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DArrayMeshController();
  ~S3DArrayMeshController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;
  uint64_t CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor* source) const override;

  S3DArrayMesh Settings() const;

 private:
  S3DVector* VectorAt(uint32_t index);

  // The starting values of these members equal the defaults of S3DArrayMesh, so an untouched
  // controller and a default-made S3DArrayMesh describe the same array.
  S3DVector m_position{0.0, 0.0, 0.0};
  S3DMatrix m_rotation;
  S3DVector m_zoom{1.0, 1.0, 1.0};
  int32_t m_count = 0;
  bool m_keepOriginal = true;
  bool m_copyOriginal = false;
  S3DVector m_moveDelta{0.0, 0.0, 0.0};
  S3DVector m_rotCenter{0.0, 0.0, 0.0};
  int32_t m_rotAxis = 1;
  // In degrees, as S3DArrayMesh takes it.
  double m_rotAngle = 0.0;
  S3DVector m_zoomDelta{1.0, 1.0, 1.0};
  bool m_seamFlag = true;
  double m_seamGap = 0.0;
};

}  // namespace MirelGL
