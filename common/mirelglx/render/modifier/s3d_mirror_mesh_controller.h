// S3DMirrorMeshController ("mesh_mirror"): the mirror modifier. Its
// properties feed the mirror step (s3d_mirror_mesh.h); ApplyToMesh mirrors
// the working editor in place and returns it, the source editor unused.
// Weight layers are paired only while the controller has an owner item,
// whose global transform carries the bind matrices across the plane.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"
#include "common/mirelglx/render/modifier/s3d_mirror_mesh.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DMirrorMeshController : public S3DMeshModifierController {
  ZSL_DECLARE_CLASS(S3DMirrorMeshController, S3DMeshModifierController)
 public:
  static constexpr uint32_t kPropertyCount = 8;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DMirrorMeshController();
  ~S3DMirrorMeshController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;
  uint64_t CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor* source) const override;

  // The counterpart of a weight-layer name under the current rule and names.
  MSystem::SString MirroredWeightName(const MSystem::SString& name) const;

 private:
  S3DMirrorMesh Settings() const;

  S3DVector m_basePosition{0.0, 0.0, 0.0};
  int32_t m_mirrorAxis = 0;
  bool m_seamFlag = true;
  double m_seamGap = 0.0;
  bool m_mirrorWeight = true;
  int32_t m_nameRule = 0;
  MSystem::SString m_rightName{u"\u53f3"};
  MSystem::SString m_leftName{u"\u5de6"};
};

}  // namespace MirelGL
