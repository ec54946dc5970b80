// S3DBooleanMeshController ("boolean_mesh"): holds an operand mesh and
// combines it with the working mesh by "boolean_type" (s3d_boolean_mesh_editor.h
// does the cutting): "nothing" appends the operand's patches; the other
// types replace every patch not flagged PATCH_NO_COLLIDER by triangle
// patches "bool_dst", "bool_src", "bool_dst2" (and, with "each_operation",
// the collider copies "bool_col_dst", "bool_col_src").
//
// Rules that hold throughout:
// - Two ZSLObject roots, the controller's (first) and the interface's;
//   records written out here as for the baked modifier.
// - Without an owner mesh-editor item, or with an item whose output is set
//   to points or lines, the working mesh is returned unchanged.
// - "replace_material" is used as a slot held to 0..3 (the stored value is
//   kept): a slot past 3 would never be drawn.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"
#include "system/s_stack_buffer.h"

namespace MirelGL {

class S3DBooleanMeshController : public S3DMeshModifierController, public S3DMeshEditorInterface {
 public:
  using ZSLBaseClass = S3DMeshModifierController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;

  enum Type : int32_t { kNothing, kCut, kCutOut, kAnd, kGougeOut, kOr, kMaterial };
  static constexpr uint32_t kPropertyCount = 4;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];

  S3DBooleanMeshController();
  ~S3DBooleanMeshController() override;

  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) override;
  // "nothing" appends the operand's patches: work's points and the
  // operand's. A cut answers work's (its output is known only after it).
  uint64_t CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor* source) const override;

  const S3DMeshEditor* GetEditor() const override { return &m_operand; }
  S3DMeshEditor* GetEditor() override { return &m_operand; }
  int32_t UpdateMesh() override;
  S3DMaterial* GetMaterial(uint32_t slot) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;

  S3DMeshEditorObject& GetOperand() { return m_operand; }

 private:
  S3DMeshEditorObject m_operand;
  int32_t m_type = kNothing;
  bool m_each = false;
  int32_t m_replaceMaterial = 1;
  MSystem::SStackBuffer m_area;
};

}  // namespace MirelGL
