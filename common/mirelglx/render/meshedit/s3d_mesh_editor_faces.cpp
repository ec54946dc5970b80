// Face edits of the editor object: turn faces over, delete them, swap the
// diagonal of quads, fill the faces outside a set, separate faces into
// "_sep" patches, and reverse the line order of patches.
//
// Invariants:
// - Face bytes: 1 forward, 255 reversed, 0 none; turning over swaps 1 and
//   255 only, so a missing face stays missing and marks nothing.
// - A face entry names a slot of a patch the editor holds (a grid face or
//   an extra triangle); other entries (a removed patch, an index past every
//   slot) are passed by, so a stale set neither reads freed patches nor
//   grows a face array to billions of bytes.
// - Separation and line reversal reach the patch list through the target (a
//   null target is the object itself), so a bridge repeats them.
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Patch = S3DMeshEditorTypes::Patch;

// The face byte array reaches f (new slots 0) before f is written.
void ReachFace(Patch* p, uint32_t f) {
  if (f >= p->FaceMaps().GetLength()) p->SetFaceMap(f, 0);
}

// Whether the entry names a face slot of a patch the editor holds; the
// last patch found is remembered (sets are sorted by patch).
class HeldFaces {
 public:
  explicit HeldFaces(const S3DMeshEditor& editor) : editor_(editor) {}
  bool Holds(const S3DMeshEditorTypes::PatchFace& face) {
    Patch* p = face.pPatch;
    if (!p) return false;
    if (p != last_) {
      held_ = editor_.IndexOfPatch(p) >= 0;
      last_ = p;
    }
    return held_ && uint64_t{face.iFace} < uint64_t{p->GetGridPointCount()} + p->GetTriangleCount();
  }

 private:
  const S3DMeshEditor& editor_;
  const Patch* last_ = nullptr;
  bool held_ = false;
};

}  // namespace

void Object::FlipFaces(const FaceSet& faces, S3DMeshEditorInterface* listener) {
  HeldFaces held(*this);
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    Patch* p = faces[i].pPatch;
    if (!held.Holds(faces[i])) continue;
    const uint32_t f = faces[i].iFace;
    ReachFace(p, f);
    const uint8_t v = p->GetFaceMap(f);
    if (v != 1 && v != 255) continue;
    p->SetFaceMap(f, v == 1 ? 255 : 1);
    p->SetFacesChanged();
  }
  SetModified();
  if (listener) listener->NotifyUpdateFace(faces);
}

void Object::DeleteFaces(const FaceSet& faces, S3DMeshEditorInterface* listener) {
  HeldFaces held(*this);
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    Patch* p = faces[i].pPatch;
    if (!held.Holds(faces[i])) continue;
    p->SetFaceMap(faces[i].iFace, 0);
    p->SetFacesChanged();
  }
  SetModified();
  if (listener) listener->NotifyUpdateFace(faces);
}

void Object::ToggleFaceShifter(const FaceSet& faces, S3DMeshEditorInterface* listener) {
  HeldFaces held(*this);
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    Patch* p = faces[i].pPatch;
    if (!held.Holds(faces[i])) continue;
    const uint32_t f = faces[i].iFace;
    p->SetFaceShifter(f, static_cast<uint8_t>(p->GetFaceShifter(f) ^ 1));
    p->SetAllChanged();
  }
  SetModified();
  if (listener) listener->NotifyUpdateFace(faces);
}

void Object::SetFaceMapOutside(Patch* patch, uint8_t value, const FaceSet& faces) {
  if (!patch) return;
  const uint32_t columns = patch->GetFaceColumnCount(), lines = patch->GetFaceLineCount();
  for (uint32_t i = 0; i < lines; ++i)
    for (uint32_t j = 0; j < columns; ++j) {
      const uint32_t f = j + i * patch->GetColumns();
      if (faces.Find(PatchFace(patch, f)) >= 0) continue;
      patch->SetFaceMap(f, value);
      patch->SetFacesChanged();
    }
}

void Object::SeparateFaces(const FaceSet& faces, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  meshedit::PatchSet handled, made;
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    Patch* p = faces[i].pPatch;
    if (handled.Find(p) >= 0) continue;
    handled.InsertSorted(p);
    if (!p || IndexOfPatch(p) < 0) continue;
    GridOrigin origin;
    Patch* s = CopySelectedFaces(origin, p, faces);
    if (!s) continue;
    s->SetName(SuffixedName(p, u"_sep"));
    s->SetModified();
    target->AddPatch(s);
    RemoveSelectedFaces(p, faces);
    target->NotifyUpdateFace(faces);
    made.InsertSorted(s);
  }
  SetSelectPatches(made);
  UpdateSelectByPatches();
}

uint32_t Object::ReverseLineOrder(const PatchPointers& patches, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* p = patches[i];
    if (!p || IndexOfPatch(p) < 0 || p->GetLines() < 2) continue;
    const uint32_t last = p->GetLines() - 1;
    for (uint32_t j = 0; j < last - j; ++j) target->SwapLine(p, j, last - j);
  }
  return patches.GetLength();
}

}  // namespace MirelGL
