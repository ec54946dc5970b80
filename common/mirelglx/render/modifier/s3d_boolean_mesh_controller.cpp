// The boolean modifier (s3d_boolean_mesh_controller.h).
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"

#include <algorithm>
#include <memory>

#include "common/mirelglx/render/modifier/s3d_boolean_mesh_editor.h"
#include "common/mirelglx/render/modifier/s3d_held_mesh.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Boolean = S3DBooleanMeshController;
using Patch = S3DMeshEditor::Patch;

// Joins a held operand mesh with the working mesh by the rule chosen in m_type. ApplyToMesh builds
// cut meshes from both, intersects them, empties the working editor of the patches that were cut,
// and then selects, mends and emits the wanted pieces back into it. kOperations says for each type
// which side of each mesh survives. The chains made by the cut live in m_area, so they last only
// from one Reset to the next.
ZSLRuntimeClass Boolean::m_RuntimeClass = {
    "MirelGL::S3DBooleanMeshController", &S3DMeshModifierController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBooleanMeshController); }};
const ZSLRuntimeClass* Boolean::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Boolean::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Boolean::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DMeshEditorInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* Boolean::DynamicCast(const ZSLRuntimeClass* rc) {
  // The interface part has an address of its own, so the cast has to go through it before reaching
  // ZSLObject.
  if (rc == &S3DMeshEditorInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DMeshEditorInterface*>(this));
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this));
  return nullptr;
}

const PROPERTY_DESCRIPTOR Boolean::kProperties[kPropertyCount] = {
    {u"mesh_editor", typeBinary, 1, u"メッシュ", nullptr, 0.0, 1.0},
    {u"boolean_type", typeSelector, 0x0D, u"ブーリアン", nullptr, 0.0, 1.0},
    {u"each_operation", typeBoolean, 1, u"当たり判定別処理", nullptr, 0.0, 1.0},
    {u"replace_material", typeInteger, 1, u"置き換えマテリアル", nullptr, 0.0, 1.0},
};

namespace {

// The values equal the enumerators of Type and are used as row numbers of kOperations, so the
// three have to stay in step.
const MSystem::KEYWORD_ENTRY kTypes[] = {{u"nothing", 0}, {u"cut", 1},       {u"cut_out", 2},  {u"and", 3},
                                         {u"gouge_out", 4}, {u"or", 5},      {u"material", 6}, {nullptr, 0}};

// Per type: keep side of the working mesh, of the operand (0: none), and of
// the working mesh again for "bool_dst2" (0: none); the operand flipped;
// whether the working mesh keeps its pieces lying in the operand's faces of
// the same and of the opposite facing (the operand never keeps its own, so
// a shared piece comes out once): "or" and "and" keep the same-facing ones,
// "gouge_out" the opposite-facing ones, "material" keeps both uncoloured.
struct Operation {
  // A side is 1 for outside the other mesh and -1 for inside it, as Classify answers.
  int32_t dst, src, dst2;
  // Reverses the winding and the normals of the operand's pieces, so that its surface faces into
  // the hollow it leaves.
  bool flipSrc;
  bool same, opposite;
};
// "gouge_out" reads {1, -1, flipped}: the working mesh outside the operand, plus the operand's
// surface inside the working mesh turned round to form the wall of the hole. "cut" keeps the first
// part alone, so the hole stays open. "material" keeps the working mesh on both sides, the inside
// part as a separate mesh.
const Operation kOperations[7] = {
    {0, 0, 0, false, false, false},  {1, 0, 0, false, false, true},  {-1, 0, 0, false, true, false},
    {-1, -1, 0, false, true, false}, {1, -1, 0, true, false, true},  {1, 1, 0, false, true, false},
    {1, 0, -1, false, true, true},
};

}  // namespace

Boolean::S3DBooleanMeshController() : S3DMeshModifierController(MeshModifierKeywords::kBoolean) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  m_operand.SetLinkedInterface(static_cast<S3DMeshEditorInterface*>(this));
  m_area.SetBlockSize(4096);
}

Boolean::~S3DBooleanMeshController() = default;

bool Boolean::GetBoolean(uint32_t index) { return index == 2 ? m_each : false; }
void Boolean::SetBoolean(uint32_t index, bool value) {
  if (index == 2) m_each = value;
}
int32_t Boolean::GetInteger(uint32_t index) { return index == 3 ? m_replaceMaterial : 0; }
void Boolean::SetInteger(uint32_t index, int32_t value) {
  if (index == 3) m_replaceMaterial = value;
}
const char16_t* Boolean::GetString(uint32_t index) {
  if (index == 0) return HeldMesh::GetText(m_operand);
  if (index == 1) return MSystem::GetKeywordOfValue(kTypes, m_type);
  return nullptr;
}
void Boolean::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) HeldMesh::SetText(m_operand, text);
  if (index == 1 && text) m_type = static_cast<int32_t>(MSystem::GetKeywordValue(kTypes, text, m_type));
}
uint32_t Boolean::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  return index == 0 ? HeldMesh::GetBlock(m_operand, buffer, size) : S3DMeshModifierController::GetVectorX(buffer, size, index);
}
uint32_t Boolean::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  return index == 0 ? HeldMesh::SetBlock(m_operand, buffer, size) : S3DMeshModifierController::SetVectorX(index, buffer, size);
}
bool Boolean::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 1) return false;
  for (const MSystem::KEYWORD_ENTRY* e = kTypes; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}
const char16_t* Boolean::GetGroupCaption(uint32_t category) { return category == 0 ? u"ブーリアン" : nullptr; }

int32_t Boolean::UpdateMesh() { return HeldMesh::UpdateOwner(*this); }
S3DMaterial* Boolean::GetMaterial(uint32_t slot) { return HeldMesh::OwnerMaterial(*this, slot); }
void Boolean::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  HeldMesh::OwnerTransform(*this, matrix, position);
}

uint64_t Boolean::CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor*) const {
  // The rules of ApplyToMesh: without an owner, or for an output of other
  // primitives, the work is kept as it is.
  const uint64_t own = CountPoints(work);
  // OwnerItem takes a non-const controller, hence the cast.
  S3DMeshEditorSerializer* item = HeldMesh::OwnerItem(const_cast<Boolean&>(*this));
  if (!item) return own;
  const S3DMeshEditor::BuildOptions& options = item->Options();
  if ((options.m_flags & S3DMeshEditor::BuildOptions::BUILD_PRIMITIVE_SET) && options.m_primitive != 4) return own;
  // "nothing" appends the operand; a cut's output is known only after the
  // cut, so it answers the work's own count.
  return m_type == kNothing ? own + CountPoints(m_operand) : own;
}

// The working mesh is read completely into cut meshes before its patches are removed, and the
// results are emitted after that; the order of these three stages cannot be changed, since they
// share the one editor.
S3DMeshEditor* Boolean::ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor*) {
  S3DMeshEditorSerializer* item = HeldMesh::OwnerItem(*this);
  if (!work || !item) return work;
  const S3DMeshEditor::BuildOptions& options = item->Options();
  if ((options.m_flags & S3DMeshEditor::BuildOptions::BUILD_PRIMITIVE_SET) && options.m_primitive != 4) return work;
  // A type outside the table leaves the mesh alone, which also keeps the row lookup below within
  // kOperations.
  if (m_type == kNothing || m_type < 0 || m_type > kMaterial) {
    if (m_type != kNothing) return work;
    m_operand.Update(options);
    for (uint32_t i = 0; i < m_operand.GetPatchCount(); ++i) {
      const Patch* from = m_operand.GetPatchAt(i);
      auto* patch = new Patch(&work->GetSeams());
      // The new patch gets as many weight layers as the working editor has before the operand's
      // content is copied in.
      patch->InsertWeightLayers(0, work->GetWeightLayerCount());
      // A null operand patch still adds an empty patch.
      if (from) patch->CopyFrom(*from);
      work->InsertPatchAt(work->GetPatchCount(), patch);
    }
    return work;
  }
  const Operation& op = kOperations[m_type];
  S3DMaterial* materials[4];
  for (uint32_t i = 0; i < 4; ++i) materials[i] = item->GetMaterialAt(i);
  // Clears what an earlier cut left in the area, before new nodes and chains are placed there.
  m_area.Reset();
  S3DBooleanMeshEditor editor(m_area);
  auto src = std::make_unique<S3DBooleanMeshEditor::WorkMesh>();
  auto dst = std::make_unique<S3DBooleanMeshEditor::WorkMesh>();
  std::unique_ptr<S3DBooleanMeshEditor::WorkMesh> dst2, col;
  // The last number but one picks patches: 0 takes those not hidden, 4 also leaves out the ones
  // flagged PATCH_NO_COLLIDER, and 6 takes the collider patches without that flag.
  editor.Build(m_operand, *src, options, 0, materials);
  // Done before any intersection: inside and outside are judged by the operand's winding, and with
  // its faces turned inward the two would trade places.
  S3DBooleanMeshEditor::FaceOut(*src);
  editor.Build(*work, *dst, options, 4, materials);
  // Selecting rewrites the index lists of a mesh in place, so keeping both sides of the working
  // mesh takes a second mesh, cut on its own.
  if (op.dst2) {
    dst2 = std::make_unique<S3DBooleanMeshEditor::WorkMesh>();
    editor.Build(*work, *dst2, options, 4, materials);
  }
  if (m_each) {
    // The collider patches may differ from the visible ones, so they are cut separately.
    col = std::make_unique<S3DBooleanMeshEditor::WorkMesh>();
    editor.Build(*work, *col, options, 6, materials);
  }
  // The operand takes part in each call and carries its state along: once one call has split it,
  // the later calls do not split it again.
  editor.Intersect(*dst, *src);
  if (dst2) editor.Intersect(*dst2, *src);
  if (col) editor.Intersect(*col, *src);
  // The working mesh keeps only its patches without collision, if any.
  bool flagged = false;
  for (uint32_t i = 0; i < work->GetPatchCount(); ++i)
    if (work->GetPatchAt(i) && (work->GetPatchAt(i)->GetFlags() & Patch::PATCH_NO_COLLIDER)) flagged = true;
  if (flagged) {
    // Runs from the back, because removing a patch shifts the ones after it.
    for (uint32_t i = work->GetPatchCount(); i-- > 0;)
      if (!work->GetPatchAt(i) || !(work->GetPatchAt(i)->GetFlags() & Patch::PATCH_NO_COLLIDER)) work->RemovePatchAt(i);
  } else {
    work->RemoveAllPatches();
  }
  work->SetModified();
  constexpr uint32_t kColliderFlags = Patch::PATCH_HIDDEN | Patch::PATCH_COLLIDER;
  // Selection comes before Mend, which welds the corners of the triangles still listed, and Emit
  // comes last because it copies the mended lists into patches.
  editor.Select(*dst, op.dst, false, op.same, op.opposite);
  if (col) editor.Select(*col, op.dst, false, op.same, op.opposite);
  if (op.src) editor.Select(*src, op.src, op.flipSrc);
  if (dst2) editor.Select(*dst2, op.dst2, false);
  // An operand without a side to keep has not been selected, so its lists still hold all its
  // triangles; the null keeps their corners out of the weld.
  S3DBooleanMeshEditor::WorkMesh* const kept[4] = {dst.get(), col.get(), op.src ? src.get() : nullptr, dst2.get()};
  S3DBooleanMeshEditor::Mend(kept, 4);
  // With -1 each patch takes the number of its buffer as its layer.
  S3DBooleanMeshEditor::Emit(*work, *dst, u"bool_dst", 0, -1);
  if (col) S3DBooleanMeshEditor::Emit(*work, *col, u"bool_col_dst", kColliderFlags, -1);
  if (op.src) {
    S3DBooleanMeshEditor::Emit(*work, *src, u"bool_src", 0, -1);
    // The operand's collider patches are made from the same pieces as its visible ones.
    if (m_each) S3DBooleanMeshEditor::Emit(*work, *src, u"bool_col_src", kColliderFlags, -1);
  }
  if (dst2) {
    const int32_t slot = std::clamp(m_replaceMaterial, 0, 3);
    S3DBooleanMeshEditor::Emit(*work, *dst2, u"bool_dst2", 0, slot);
    if (m_each) S3DBooleanMeshEditor::Emit(*work, *dst2, u"bool_col_src", kColliderFlags, -1);
  }
  // From here on the chain pointers held by the cut meshes are stale; their destructors do not
  // follow them.
  m_area.Reset();
  return work;
}

}  // namespace MirelGL
