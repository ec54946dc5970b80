// The modifier base's record and the modifiers' keyword rows.
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"

#include <iterator>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

// Abstract: no creator.
ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshModifierController, "MirelGL::S3DMeshEditorSerializer::MeshController")

uint64_t S3DMeshModifierController::CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor*) const {
  // A step that adds points must override this, because the budget check sees only this figure
  // before ApplyToMesh runs.
  return CountPoints(work);
}

// Sums in 64 bits, so adding up many 32-bit patch counts cannot wrap; empty slots count as nothing
// and an editor without patches gives 0.
uint64_t S3DMeshModifierController::CountPoints(const S3DMeshEditor& editor) {
  uint64_t points = 0;
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
    if (const S3DMeshEditor::Patch* patch = editor.GetPatchAt(i)) points += patch->GetPointCount();
  return points;
}

namespace {

namespace K = MeshModifierKeywords;

// Keep the rows in the order of the MeshModifierKeywords constants, since GetMeshModifierKeywords
// hands out this array as it stands.
const S3DMeshModifierKeyword kRows[] = {
    {K::kMorph, "MirelGL::S3DMorphMeshController", "MirelGL::S3DMeshEditorBridge"},
    {K::kNormal, "MirelGL::S3DNormalMeshController", nullptr},
    {K::kDisplacement, "MirelGL::S3DDisplacementMeshController", nullptr},
    {K::kMirror, "MirelGL::S3DMirrorMeshController", nullptr},
    {K::kArray, "MirelGL::S3DArrayMeshController", nullptr},
    {K::kBoolean, "MirelGL::S3DBooleanMeshController", "MirelGL::S3DMeshEditorInterface"},
    {K::kReduction, "MirelGL::S3DSimpleMeshReductionController", nullptr},
    {K::kBaked, "MirelGL::S3DBakedMeshController", "MirelGL::S3DMeshEditorInterface"},
};

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so equality here means both texts
  // ended together: "mesh" against "mesh_array" compares the terminator with '_' and fails.
  return *a == *b;
}

}  // namespace

const S3DMeshModifierKeyword* GetMeshModifierKeywords(uint32_t* count) {
  if (count) *count = static_cast<uint32_t>(std::size(kRows));
  return kRows;
}

// The returned row lies in the static table, so it stays valid and must not be freed.
const S3DMeshModifierKeyword* FindMeshModifierKeyword(const char16_t* keyword) {
  if (!keyword) return nullptr;
  for (const S3DMeshModifierKeyword& row : kRows)
    if (SameText(row.keyword, keyword)) return &row;
  return nullptr;
}

}  // namespace MirelGL
