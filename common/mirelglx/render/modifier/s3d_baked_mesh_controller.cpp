// The baked mesh modifier (s3d_baked_mesh_controller.h).
#include "common/mirelglx/render/modifier/s3d_baked_mesh_controller.h"

#include "common/mirelglx/render/modifier/s3d_held_mesh.h"

namespace MirelGL {

using Baked = S3DBakedMeshController;

// Keeps one mesh and, when the modifier is applied, overwrites the working editor with it.
// Property 0 moves the held mesh in and out as text or as a binary block through HeldMesh, which
// also answers the owner-related calls of the editor interface. The class has two ZSLObject bases,
// so its type queries and casts name the base they go through.
ZSLRuntimeClass Baked::m_RuntimeClass = {
    "MirelGL::S3DBakedMeshController", &S3DMeshModifierController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBakedMeshController); }};
const ZSLRuntimeClass* Baked::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Baked::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Answers yes for records above either base, so a caller can find the editor interface on a
// controller.
bool Baked::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DMeshEditorInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* Baked::DynamicCast(const ZSLRuntimeClass* rc) {
  // The interface part lies at another address than the controller part, so its own root has to be
  // returned; a pointer to the controller's root would be read as the wrong object.
  if (rc == &S3DMeshEditorInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DMeshEditorInterface*>(this));
  // Records of the controller line, this class included, get the first root, the same one the
  // creator above returns.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this));
  return nullptr;
}

const PROPERTY_DESCRIPTOR Baked::kProperties[kPropertyCount] = {
    {u"mesh_editor", typeBinary, 1, u"メッシュ", nullptr, 0.0, 1.0},
};

Baked::S3DBakedMeshController() : S3DMeshModifierController(MeshModifierKeywords::kBaked) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  m_baked.SetLinkedInterface(static_cast<S3DMeshEditorInterface*>(this));
}

Baked::~S3DBakedMeshController() = default;

const char16_t* Baked::GetString(uint32_t index) { return index == 0 ? HeldMesh::GetText(m_baked) : nullptr; }
void Baked::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) HeldMesh::SetText(m_baked, text);
}
uint32_t Baked::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  return index == 0 ? HeldMesh::GetBlock(m_baked, buffer, size) : S3DMeshModifierController::GetVectorX(buffer, size, index);
}
uint32_t Baked::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  return index == 0 ? HeldMesh::SetBlock(m_baked, buffer, size) : S3DMeshModifierController::SetVectorX(index, buffer, size);
}

S3DMeshEditor* Baked::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor*) {
  // Asked to work on the held mesh itself, there is nothing to copy and the mesh is left as it is.
  if (!work || work == &m_baked) return work;
  // Whatever earlier modifiers put into work is replaced here.
  work->CopyFrom(m_baked);
  work->SetModified();
  return work;
}

int32_t Baked::UpdateMesh() { return HeldMesh::UpdateOwner(*this); }
S3DMaterial* Baked::GetMaterial(uint32_t slot) { return HeldMesh::OwnerMaterial(*this, slot); }
void Baked::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  HeldMesh::OwnerTransform(*this, matrix, position);
}

}  // namespace MirelGL
