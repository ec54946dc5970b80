// The keyword rows of the mesh items, controllers and modifiers.
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"

#include <iterator>

#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"

namespace MirelGL {

namespace {

using Kind = S3DCompositionManager::KeywordKind;

// Keys as the compositions spell them ("treee_mesh_builder" included).
const S3DCompositionKeywordRow kRows[] = {
    // Items.
    {Kind::item, {u"mesh_buffer", &S3DMeshBufferItemSerializer::m_RuntimeClass}},
    {Kind::item, {u"mesh_indirect", &S3DIndirectMeshBuilderSerializer::m_RuntimeClass}},
    {Kind::item, {u"mesh_editor", &S3DMeshEditorSerializer::m_RuntimeClass}},
    {Kind::item, {u"bone_phys_material", &S3DBonePhysMaterialSerializer::m_RuntimeClass}},
    {Kind::item, {u"bone_space", &S3DBoneSerializer::m_RuntimeClass}},
    {Kind::item, {u"marker", &S3DMarkerItemSerializer::m_RuntimeClass}},
    // Mesh controllers.
    {Kind::controller, {u"polyhedron", &S3DPolyhedronMeshController::m_RuntimeClass}},
    {Kind::controller, {u"simple_mesh_builder", &S3DStandardMeshController::m_RuntimeClass}},
    {Kind::controller, {u"ref_model_mesh", &S3DModelRefMeshController::m_RuntimeClass}},
    {Kind::controller, {u"cascade_plane_mesh", &S3DCascadePlaneMeshController::m_RuntimeClass}},
    {Kind::controller, {u"treee_mesh_builder", &S3DTreeMeshBuilderController::m_RuntimeClass}},
    // Modifiers.
    {Kind::controller, {u"mesh_mirror", &S3DMirrorMeshController::m_RuntimeClass}},
    {Kind::controller, {u"mesh_array", &S3DArrayMeshController::m_RuntimeClass}},
    {Kind::controller, {u"morph_mesh", &S3DMorphMeshController::m_RuntimeClass}},
    {Kind::controller, {u"boolean_mesh", &S3DBooleanMeshController::m_RuntimeClass}},
    {Kind::controller, {u"mesh_normal", &S3DNormalMeshController::m_RuntimeClass}},
    {Kind::controller, {u"mesh_displacement", &S3DDisplacementMeshController::m_RuntimeClass}},
    {Kind::controller, {u"simple_mesh_reductor", &S3DSimpleMeshReductionController::m_RuntimeClass}},
    {Kind::controller, {u"baked_mesh", &S3DBakedMeshController::m_RuntimeClass}},
};

}  // namespace

// Hands out the file's own static table, so the pointer stays valid for the whole run and the
// caller must neither free nor change it. A null count is accepted for callers that want only the
// rows. Rows with a null class are included, so a caller walking the list has to test runtimeClass
// before using it, as RegisterMeshKeywords does.
const S3DCompositionKeywordRow* GetMeshKeywordRows(uint32_t* count) {
  // Counted from the array itself, so adding a row needs no second edit: the 6 items, 5 mesh
  // controllers and 8 modifiers give 19.
  if (count) *count = static_cast<uint32_t>(std::size(kRows));
  return kRows;
}

// Runs once for each manager. The table rows go into that manager, while the hook call takes no
// manager and passes the same function each time.
void RegisterMeshKeywords(S3DCompositionManager& manager) {
  // "comp_baker" reaches the bake through its hook.
  S3DSetCompositionBakeHook(&S3DBakeCompositionForProcedure);
  // Table order is registration order, so moving a row also changes when its class reaches the
  // manager.
  for (const S3DCompositionKeywordRow& row : kRows) {
    // Tested before the switch, so a null class never reaches a Register call; the loop goes on
    // with the next row.
    if (!row.registration.runtimeClass) continue;
    // The kind alone picks the manager's table. Modifiers carry Kind::controller, so "mesh_mirror"
    // is entered by the same call as "polyhedron".
    switch (row.kind) {
      case Kind::item: manager.RegisterItemClass(row.registration); break;
      case Kind::controller: manager.RegisterControllerClass(row.registration); break;
      case Kind::procedure: manager.RegisterProcedureClass(row.registration); break;
    }
  }
}

}  // namespace MirelGL
