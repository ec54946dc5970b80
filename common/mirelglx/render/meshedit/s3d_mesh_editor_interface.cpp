// The interface's own edits: each works on the writable editor directly.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshEditorInterface, "MirelGL::S3DMeshEditorInterface")

S3DMaterial* S3DMeshEditorInterface::GetMaterial(uint32_t) { return nullptr; }

// An owner that does not override this is reported as unplaced: both outputs are fully written, so
// the caller need not initialise them.
void S3DMeshEditorInterface::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  matrix.SetIdentity();
  position = S3DVector{};
}

uint32_t S3DMeshEditorInterface::GetPatchCount() const { return GetEditor()->GetPatchCount(); }

// The range check is made here: with 3 patches, index 3 gives null. RemovePatchAt and
// InsertPatchAt pass their index on unchecked.
S3DMeshEditorInterface::Patch* S3DMeshEditorInterface::GetPatchAt(uint32_t index) const {
  const S3DMeshEditor* editor = GetEditor();
  return index < editor->GetPatchCount() ? editor->GetPatchAt(index) : nullptr;
}

S3DMeshEditorInterface::Patch* S3DMeshEditorInterface::CreatePatch() { return GetEditor()->CreatePatch(); }

uint32_t S3DMeshEditorInterface::AddPatch(Patch* patch) {
  S3DMeshEditor* editor = GetEditor();
  // With 3 patches the new one goes in at index 3. This calls the editor, not the virtual
  // InsertPatchAt, so overriding that method alone does not catch added patches.
  return editor->InsertPatchAt(editor->GetPatchCount(), patch);
}

uint32_t S3DMeshEditorInterface::InsertPatchAt(uint32_t index, Patch* patch) {
  return GetEditor()->InsertPatchAt(index, patch);
}

void S3DMeshEditorInterface::RemovePatchAt(uint32_t index) { GetEditor()->RemovePatchAt(index); }

int32_t S3DMeshEditorInterface::IndexOfPatch(const Patch* patch) const { return GetEditor()->IndexOfPatch(patch); }

void S3DMeshEditorInterface::SwapPatchOrder(uint32_t a, uint32_t b) { GetEditor()->SwapPatchOrder(a, b); }

void S3DMeshEditorInterface::InsertLine(Patch* patch, uint32_t index, float t) {
  // The line goes straight into the patch, so the editor is marked here; the patch must not be
  // null.
  GetEditor()->SetModified();
  patch->InsertLine(index, t);
}

void S3DMeshEditorInterface::InsertColumn(Patch* patch, uint32_t index, float t) {
  GetEditor()->SetModified();
  patch->InsertColumn(index, t);
}

// Later lines move down one, so batch callers pass the highest index first: removing 2 and then 4
// would take the line once numbered 5.
void S3DMeshEditorInterface::RemoveLine(Patch* patch, uint32_t index) {
  GetEditor()->SetModified();
  patch->RemoveLine(index);
}

void S3DMeshEditorInterface::RemoveColumn(Patch* patch, uint32_t index) {
  GetEditor()->SetModified();
  patch->RemoveColumn(index);
}

void S3DMeshEditorInterface::SwapLine(Patch* patch, uint32_t a, uint32_t b) {
  GetEditor()->SetModified();
  patch->SwapLine(a, b);
}

void S3DMeshEditorInterface::ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag) {
  GetEditor()->ChangeDegeneratedPointFlag(points, flag);
}

// Welds may join points of two patches, as HatchLine does after adding its cap patch.
void S3DMeshEditorInterface::ShrinkPoints(const PointSet& points, uint32_t flag) {
  GetEditor()->ShrinkPoints(points, flag);
}

void S3DMeshEditorInterface::UntiShrinkPoints(const PatchPoint& point) { GetEditor()->UntiShrinkPoint(point); }

// The set is ignored here; it is passed for overrides that need to know which points moved.
void S3DMeshEditorInterface::NotifyUpdateVertex(const SelectSet&) { GetEditor()->SetModified(); }

void S3DMeshEditorInterface::NotifyUpdateFace(const FaceSet&) { GetEditor()->SetModified(); }

}  // namespace MirelGL
