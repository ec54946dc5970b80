// S3DNormalMeshController ("mesh_normal") and S3DDisplacementMeshController
// ("mesh_displacement"): the two modifiers that read one weight layer of the
// item's editor per point (s3d_weight_layer_meshes.h). Their
// "ref_weight_layer" is stored as text; its choice list is the layer names
// of the owner item's own editor (reached through the owner's editor
// interface), empty without one.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"
#include "common/mirelglx/render/modifier/s3d_weight_layer_meshes.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DNormalMeshController : public S3DMeshModifierController {
  ZSL_DECLARE_CLASS(S3DNormalMeshController, S3DMeshModifierController)
 public:
  static constexpr uint32_t kPropertyCount = 3;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DNormalMeshController();
  ~S3DNormalMeshController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;

 private:
  MSystem::SString m_layer;
  S3DVector m_normal{0.0, 0.0, -1.0};
  double m_coverage = 1.0;
};

class S3DDisplacementMeshController : public S3DMeshModifierController {
  ZSL_DECLARE_CLASS(S3DDisplacementMeshController, S3DMeshModifierController)
 public:
  static constexpr uint32_t kPropertyCount = 3;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DDisplacementMeshController();
  ~S3DDisplacementMeshController() override;

  double GetScalar(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;

 private:
  MSystem::SString m_layer;
  double m_scale = 1.0;
  double m_baseWeight = 0.0;
};

// The owner item's own editor (through its editor interface), or null.
S3DMeshEditor* S3DOwnerEditorOf(S3DSceneComposer::Controller& controller);
// Appends the layer names of the owner item's editor; true.
bool S3DAppendOwnerLayerNames(S3DSceneComposer::Controller& controller,
                              MSystem::SObjectArray<MSystem::SString>& out);

}  // namespace MirelGL
