// S3DBakedMeshController ("baked_mesh"): stores a finished mesh and puts a
// copy of it in place of the working mesh. The item starts its chain at the
// last enabled baked modifier, since everything before it would be replaced.
// The mesh is stored through "mesh_editor" and edited through the
// controller's editor interface part, like the boolean modifier's operand.
//
// Rules that hold throughout:
// - Two ZSLObject roots, the controller's (first) and the interface's; the
//   records are written out here: dynamic cast gives the interface part for
//   the interface record.
// - The baked object's linked interface is this controller's interface part.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"

namespace MirelGL {

class S3DBakedMeshController : public S3DMeshModifierController, public S3DMeshEditorInterface {
 public:
  using ZSLBaseClass = S3DMeshModifierController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;

  static constexpr uint32_t kPropertyCount = 1;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DBakedMeshController();
  ~S3DBakedMeshController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;

  // The working editor becomes a copy of the baked one.
  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;

  const S3DMeshEditor* GetEditor() const override { return &m_baked; }
  S3DMeshEditor* GetEditor() override { return &m_baked; }
  int32_t UpdateMesh() override;
  S3DMaterial* GetMaterial(uint32_t slot) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;

  S3DMeshEditorObject& GetBaked() { return m_baked; }

 private:
  S3DMeshEditorObject m_baked;
};

}  // namespace MirelGL
