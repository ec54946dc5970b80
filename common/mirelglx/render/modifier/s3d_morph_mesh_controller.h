// S3DMorphMeshController ("morph_mesh"): holds a morph target mesh and adds
// its difference from the item's mesh to the working mesh, scaled by
// "blend_param" and point by point by the target's first weight layer (the
// mask). It is also a bridge over its target: while "auto_sync_mesh" is on,
// structural edits of the linked editors are repeated on the target, and
// vertex moves of a linked editor pull the target's points along except
// where the mask holds them.
//
// Rules that hold throughout:
// - Two ZSLObject roots, the controller's (first) and the bridge's; the
//   records are written out here: is-kind-of answers both chains, dynamic
//   cast gives the bridge part for the bridge and interface records.
// - The target's linked interface is this controller's bridge part, so its
//   material and transform questions reach the owner item.
// - Writes at a point the target's patch lacks are dropped (a stale
//   selection never grows the target's arrays).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"

namespace MirelGL {

class S3DMorphMeshController : public S3DMeshModifierController, public S3DMeshEditorBridge {
 public:
  using ZSLBaseClass = S3DMeshModifierController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;

  static constexpr uint32_t kPropertyCount = 3;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static constexpr double kMinBlend = 0.00001;

  S3DMorphMeshController();
  ~S3DMorphMeshController() override;

  // The controller behind any root of the object, or null.
  static S3DMorphMeshController* FromObject(ZSLObject* object);

  // --- properties
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;

  // --- bridge over the target
  const S3DMeshEditor* GetEditor() const override { return &m_target; }
  S3DMeshEditor* GetEditor() override { return &m_target; }
  int32_t UpdateMesh() override;
  S3DMaterial* GetMaterial(uint32_t slot) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  void NotifyUpdateVertex(const SelectSet& points) override;
  ZSLObject* GetOwnerObject() override;
  bool IsBridgeEnabled() override { return m_sync; }
  void ApplyNotifyUpdateVertex(const SelectSet& selection, const S3DMeshEditor* sender) override;

  S3DMeshEditorObject& GetTarget() { return m_target; }

 private:
  S3DMeshEditorObject m_target;
  double m_blend = 0.0;
  bool m_sync = true;
};

}  // namespace MirelGL
