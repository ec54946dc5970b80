// The bridge: each edit done locally, then sent as an edit object; the
// receivers' side of every edit.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"

namespace MirelGL {

// Repeats mesh edits made through one bridge on the editors of the other bridges under the same
// owner. A sending method changes its own editor first, then fills a small Function object on the
// stack, which BroadcastEdit hands to the owner and its controllers in turn; the matching Apply
// method does the work on the receiving side. Existing patches travel as list indices, since a
// pointer means nothing in another editor, so linked editors must keep their patches in the same
// order. Added patches travel as a pointer to copy from. Receivers call the editor, the patch or
// the base class rather than the sending methods, so an edit is not sent on again.
ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshEditorBridge, "MirelGL::S3DMeshEditorBridge")

using Bridge = S3DMeshEditorBridge;

// Each editor receives an edit once: a receiver over the sender's editor or
// over an editor served already (the owner listed again among its
// controllers, a controller listed twice) is skipped, or the edit would be
// made twice there. The controller count is read at each step, as a
// receiver may change the list.
void Bridge::BroadcastEdit(Function& edit) {
  ZSLObject* owner = GetOwnerObject();
  if (!owner || !IsBridgeEnabled()) return;
  MSystem::SArray<const S3DMeshEditor*> served;
  served.Add(GetEditor());
  // With a sender on editor A and controllers on A, B and B, the first is skipped because A is
  // listed from the start, the second is served and lists B, and the third is skipped.
  auto send = [&](ZSLObject* object) {
    Bridge* r = zsl_cast<Bridge>(object);
    if (!r || r == this || !r->IsBridgeEnabled()) return;
    const S3DMeshEditor* editor = r->GetEditor();
    // The Apply methods use GetEditor() without testing it, so a receiver with no editor has to be
    // dropped here.
    if (!editor) return;
    for (uint32_t k = 0; k < served.GetLength(); ++k)
      if (served[k] == editor) return;
    served.Add(editor);
    edit.Apply(*r);
  };
  send(owner);
  for (uint32_t i = 0; i < GetOwnerControllerCount(); ++i) send(GetOwnerController(i));
}

// --- sending

// A patch the editor holds already is not added again (the count stays):
// nothing is sent then, or the linked editors would gain a copy.
uint32_t Bridge::AddPatch(Patch* patch) {
  // No index is sent: each receiver appends at the end of its own list.
  S3DMeshEditor* editor = GetEditor();
  const uint32_t count = editor->GetPatchCount();
  const uint32_t index = editor->InsertPatchAt(count, patch);
  if (editor->GetPatchCount() == count) return index;
  struct FunctionAddPatch : Function {
    const Patch* patch;
    explicit FunctionAddPatch(const Patch* p) : patch(p) {}
    void Apply(Bridge& r) override { r.ApplyAddPatch(patch); }
  } edit(patch);
  // The edit holds the sender's patch only for the length of this call. Each receiver builds a
  // copy of its own, so no patch ends up in two editors.
  BroadcastEdit(edit);
  return index;
}

uint32_t Bridge::InsertPatchAt(uint32_t index, Patch* patch) {
  const uint32_t count = GetEditor()->GetPatchCount();
  // Receivers get the index as requested, not the returned position, and pass it to their own
  // editor's InsertPatchAt.
  const uint32_t at = GetEditor()->InsertPatchAt(index, patch);
  if (GetEditor()->GetPatchCount() == count) return at;
  struct FunctionInsertPatch : Function {
    uint32_t index;
    const Patch* patch;
    FunctionInsertPatch(uint32_t i, const Patch* p) : index(i), patch(p) {}
    void Apply(Bridge& r) override { r.ApplyInsertPatchAt(index, patch); }
  } edit(index, patch);
  BroadcastEdit(edit);
  return at;
}

void Bridge::RemovePatchAt(uint32_t index) {
  S3DMeshEditorInterface::RemovePatchAt(index);
  struct FunctionRemovePatch : Function {
    uint32_t index;
    explicit FunctionRemovePatch(uint32_t i) : index(i) {}
    void Apply(Bridge& r) override { r.ApplyRemovePatchAt(index); }
  } edit(index);
  // The index still means the same patch to the receivers, because their lists have not yet lost
  // it; the sender's list already has.
  BroadcastEdit(edit);
}

void Bridge::SwapPatchOrder(uint32_t a, uint32_t b) {
  S3DMeshEditorInterface::SwapPatchOrder(a, b);
  struct FunctionRemovePatch : Function {  // the swap's edit object
    uint32_t a, b;
    FunctionRemovePatch(uint32_t x, uint32_t y) : a(x), b(y) {}
    void Apply(Bridge& r) override { r.ApplySwapPatchOrder(a, b); }
  } edit(a, b);
  BroadcastEdit(edit);
}

void Bridge::InsertLine(Patch* patch, uint32_t index, float t) {
  S3DMeshEditorInterface::InsertLine(patch, index, t);
  struct FunctionInsertLine : Function {
    int32_t patch;
    uint32_t index;
    float t;
    FunctionInsertLine(int32_t p, uint32_t i, float at) : patch(p), index(i), t(at) {}
    void Apply(Bridge& r) override { r.ApplyInsertLine(static_cast<uint32_t>(patch), index, t); }
  } edit(SenderIndex(patch), index, t);
  // The patch index is looked up after the local edit, which is sound because adding a line leaves
  // the patch at its place in the list. A patch that is not found gives -1, which turns into
  // 4294967295 in the cast to unsigned and is then refused by ReceivedPatch.
  BroadcastEdit(edit);
}

void Bridge::InsertColumn(Patch* patch, uint32_t index, float t) {
  S3DMeshEditorInterface::InsertColumn(patch, index, t);
  struct FunctionInsertColumn : Function {
    int32_t patch;
    uint32_t index;
    float t;
    FunctionInsertColumn(int32_t p, uint32_t i, float at) : patch(p), index(i), t(at) {}
    void Apply(Bridge& r) override { r.ApplyInsertColumn(static_cast<uint32_t>(patch), index, t); }
  } edit(SenderIndex(patch), index, t);
  BroadcastEdit(edit);
}

void Bridge::RemoveLine(Patch* patch, uint32_t index) {
  S3DMeshEditorInterface::RemoveLine(patch, index);
  struct FunctionRemoveLine : Function {
    int32_t patch;
    uint32_t index;
    FunctionRemoveLine(int32_t p, uint32_t i) : patch(p), index(i) {}
    void Apply(Bridge& r) override { r.ApplyRemoveLine(static_cast<uint32_t>(patch), index); }
  } edit(SenderIndex(patch), index);
  BroadcastEdit(edit);
}

void Bridge::RemoveColumn(Patch* patch, uint32_t index) {
  S3DMeshEditorInterface::RemoveColumn(patch, index);
  struct FunctionRemoveColumn : Function {
    int32_t patch;
    uint32_t index;
    FunctionRemoveColumn(int32_t p, uint32_t i) : patch(p), index(i) {}
    void Apply(Bridge& r) override { r.ApplyRemoveColumn(static_cast<uint32_t>(patch), index); }
  } edit(SenderIndex(patch), index);
  BroadcastEdit(edit);
}

void Bridge::SwapLine(Patch* patch, uint32_t a, uint32_t b) {
  S3DMeshEditorInterface::SwapLine(patch, a, b);
  struct FunctionSwapLine : Function {
    int32_t patch;
    uint32_t a, b;
    FunctionSwapLine(int32_t p, uint32_t x, uint32_t y) : patch(p), a(x), b(y) {}
    void Apply(Bridge& r) override { r.ApplySwapLine(static_cast<uint32_t>(patch), a, b); }
  } edit(SenderIndex(patch), a, b);
  BroadcastEdit(edit);
}

namespace {

// A point set as a selection with weight 1 and patch indices.
S3DMeshEditorTypes::SelectSet IndexedSelection(const S3DMeshEditor& editor, const S3DMeshEditorTypes::PointSet& points) {
  // ToSelectPoints still yields this editor's pointers; SelectPointsToIndices then overwrites each
  // with its list index, stored in the pointer field, and sorts. Until a receiver translates the
  // set back, its pPatch values must not be dereferenced.
  S3DMeshEditorTypes::SelectSet set;
  S3DMeshEditor::ToSelectPoints(set, points);
  editor.SelectPointsToIndices(set);
  return set;
}

}  // namespace

// An edit of a point set with a flag, sent by patch index; each receiver
// turns the indices into its own points and applies it.
struct Bridge::PointFlagEdit : Function {
  using Receive = void (Bridge::*)(const SelectSet&, uint32_t);
  SelectSet set, scratch;
  uint32_t flag;
  Receive receive;
  PointFlagEdit(const SelectSet& s, uint32_t f, Receive r) : set(s), flag(f), receive(r) {}
  void Apply(Bridge& r) override {
    // Translation to pointers happens in place, so it is done on a copy: the next receiver needs
    // the indices in set untouched. An index past the receiver's patch count becomes null and is
    // dropped later by ReceivedPoints.
    scratch.Copy(set);
    r.GetEditor()->SelectPointsFromIndices(scratch);
    (r.*receive)(scratch, flag);
  }
};

void Bridge::ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag) {
  GetEditor()->ChangeDegeneratedPointFlag(points, flag);
  // BroadcastEdit tests this as well; testing here spares building the indexed set when nothing
  // would be sent.
  if (!IsBridgeEnabled()) return;
  PointFlagEdit edit(IndexedSelection(*GetEditor(), points), flag, &Bridge::ApplyChangeDegeneratedPointFlag);
  BroadcastEdit(edit);
}

void Bridge::ShrinkPoints(const PointSet& points, uint32_t flag) {
  GetEditor()->ShrinkPoints(points, flag);
  if (!IsBridgeEnabled()) return;
  PointFlagEdit edit(IndexedSelection(*GetEditor(), points), flag, &Bridge::ApplyShrinkPoints);
  BroadcastEdit(edit);
}

void Bridge::UntiShrinkPoints(const PatchPoint& point) {
  GetEditor()->UntiShrinkPoint(point);
  if (!IsBridgeEnabled()) return;
  struct FunctionUntiShrinkPoints : Function {
    int32_t patch;
    uint32_t point;
    FunctionUntiShrinkPoints(int32_t p, uint32_t i) : patch(p), point(i) {}
    void Apply(Bridge& r) override { r.ApplyUntiShrinkPoints(static_cast<uint32_t>(patch), point); }
  } edit(SenderIndex(point.pPatch), point.iPoint);
  // One point needs no set: patch index and point number are enough, and the receiver checks both
  // against its own patch.
  BroadcastEdit(edit);
}

void Bridge::NotifyUpdateVertex(const SelectSet& points) {
  GetEditor()->SetModified();
  if (!IsBridgeEnabled()) return;
  struct FunctionNotifyUpdateVertex : Function {
    SelectSet set;
    const S3DMeshEditor* sender;
    FunctionNotifyUpdateVertex(const SelectSet& s, const S3DMeshEditor* e) : set(s), sender(e) {}
    void Apply(Bridge& r) override { r.ApplyNotifyUpdateVertex(set, sender); }
  } edit(points, GetEditor());
  // The set is translated inside the edit, after construction, so the caller's points keep their
  // pointers.
  static_cast<const S3DMeshEditorBridge*>(this)->GetEditor()->SelectPointsToIndices(edit.set);
  BroadcastEdit(edit);
}

void Bridge::NotifyUpdateFace(const FaceSet& faces) {
  GetEditor()->SetModified();
  if (!IsBridgeEnabled()) return;
  struct FunctionNotifyUpdateFace : Function {
    FaceSet set;
    const S3DMeshEditor* sender;
    FunctionNotifyUpdateFace(const FaceSet& s, const S3DMeshEditor* e) : set(s), sender(e) {}
    void Apply(Bridge& r) override { r.ApplyNotifyUpdateFace(set, sender); }
  } edit(faces, GetEditor());
  // Faces carry their patch first, as points do: the same translation.
  const S3DMeshEditor* editor = static_cast<const S3DMeshEditorBridge*>(this)->GetEditor();
  const Patch* last = nullptr;
  int32_t answer = -1;
  for (uint32_t i = 0; i < edit.set.GetLength(); ++i) {
    // Looks the patch up once per run of equal pointers. Faces of patches P, P, Q at indices 3, 3,
    // 0 take two searches, not three. The test for i == 0 forces the first search, as last holds
    // no real patch yet.
    if (i == 0 || edit.set[i].pPatch != last) {
      last = edit.set[i].pPatch;
      answer = editor->IndexOfPatch(last);
    }
    edit.set[i].pPatch = S3DMeshEditor::IndexAsPatch(answer);
  }
  // The set was ordered by pointer; with indices in that field the order can differ, so it is
  // sorted again.
  edit.set.Sort();
  BroadcastEdit(edit);
}

// --- receiving

Bridge::Patch* Bridge::ReceivedPatch(uint32_t index) {
  // Null for an index outside this editor's list, including a converted -1; callers test for it
  // before touching the patch.
  S3DMeshEditor* editor = GetEditor();
  return index < editor->GetPatchCount() ? editor->GetPatchAt(index) : nullptr;
}

Bridge::PointSet Bridge::ReceivedPoints(const SelectSet& selection) {
  const S3DMeshEditor* editor = GetEditor();
  PointSet points;
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    const SelectPoint& e = selection[i];
    // The order of the tests matters: the patch is confirmed as one of this editor's before
    // GetPointCount reads from it. For a patch of 12 points, points 0 to 11 pass; entries of
    // weight 0 are left out.
    if (e.weight > 0.0f && e.pPatch && editor->IndexOfPatch(e.pPatch) >= 0 && e.iPoint < e.pPatch->GetPointCount())
      points.Add(PatchPoint(e.pPatch, e.iPoint));
  }
  points.Sort();
  return points;
}

uint32_t Bridge::ApplyAddPatch(const Patch* patch) {
  S3DMeshEditor* editor = GetEditor();
  if (!patch) return editor->GetPatchCount();
  Patch* copy = editor->CreatePatch();
  if (!copy) return editor->GetPatchCount();
  copy->CopyFrom(*patch);
  // A patch in an editor must be bound to that editor's seam list, so the copy is bound to the
  // receiver's before it is inserted.
  copy->SetSeams(&editor->GetSeams());
  // The sender's weight layers may not match the receiver's, so the copy drops them all and
  // InsertPatchAt fits it to the receiver's layer count.
  copy->RemoveWeightLayers(0, copy->GetWeightLayerCount());
  return editor->InsertPatchAt(editor->GetPatchCount(), copy);
}

uint32_t Bridge::ApplyInsertPatchAt(uint32_t index, const Patch* patch) {
  S3DMeshEditor* editor = GetEditor();
  if (!patch) return editor->GetPatchCount();
  Patch* copy = editor->CreatePatch();
  if (!copy) return editor->GetPatchCount();
  copy->CopyFrom(*patch);
  copy->SetSeams(&editor->GetSeams());
  // Unlike ApplyAddPatch, the copied weight layers are kept up to this point; InsertPatchAt then
  // fits their number to this editor.
  return editor->InsertPatchAt(index, copy);
}

void Bridge::ApplyRemovePatchAt(uint32_t index) { S3DMeshEditorInterface::RemovePatchAt(index); }

void Bridge::ApplySwapPatchOrder(uint32_t a, uint32_t b) { S3DMeshEditorInterface::SwapPatchOrder(a, b); }

void Bridge::ApplyInsertLine(uint32_t p, uint32_t index, float t) {
  Patch* patch = ReceivedPatch(p);
  // An index equal to the line count is accepted and means after the last line: with 4 lines, 0 to
  // 4 pass here, while ApplyRemoveLine takes only 0 to 3.
  if (!patch || index > patch->GetLines()) return;
  // The patch is changed directly, not through the editor, so the editor's flags are set here;
  // otherwise Update would not know to recompute normals and weld seams.
  GetEditor()->SetModified();
  patch->InsertLine(index, t);
}

void Bridge::ApplyInsertColumn(uint32_t p, uint32_t index, float t) {
  Patch* patch = ReceivedPatch(p);
  if (!patch || index > patch->GetColumns()) return;
  GetEditor()->SetModified();
  patch->InsertColumn(index, t);
}

void Bridge::ApplyRemoveLine(uint32_t p, uint32_t index) {
  Patch* patch = ReceivedPatch(p);
  if (!patch || index >= patch->GetLines()) return;
  GetEditor()->SetModified();
  patch->RemoveLine(index);
}

void Bridge::ApplyRemoveColumn(uint32_t p, uint32_t index) {
  Patch* patch = ReceivedPatch(p);
  if (!patch || index >= patch->GetColumns()) return;
  GetEditor()->SetModified();
  patch->RemoveColumn(index);
}

void Bridge::ApplySwapLine(uint32_t p, uint32_t a, uint32_t b) {
  Patch* patch = ReceivedPatch(p);
  if (!patch || a > patch->GetLines() || b > patch->GetLines()) return;
  GetEditor()->SetModified();
  patch->SwapLine(a, b);
}

void Bridge::ApplyChangeDegeneratedPointFlag(const SelectSet& selection, uint32_t flag) {
  // The selection already holds this editor's pointers, translated by PointFlagEdit;
  // ReceivedPoints filters it and turns it back into a point set.
  GetEditor()->ChangeDegeneratedPointFlag(ReceivedPoints(selection), flag);
}

void Bridge::ApplyShrinkPoints(const SelectSet& selection, uint32_t flag) {
  GetEditor()->ShrinkPoints(ReceivedPoints(selection), flag);
}

void Bridge::ApplyUntiShrinkPoints(uint32_t p, uint32_t point) {
  Patch* patch = ReceivedPatch(p);
  if (!patch || point >= patch->GetPointCount()) return;
  GetEditor()->UntiShrinkPoint(PatchPoint(patch, point));
}

void Bridge::ApplyNotifyUpdateVertex(const SelectSet&, const S3DMeshEditor*) {}

void Bridge::ApplyNotifyUpdateFace(const FaceSet& faces, const S3DMeshEditor* sender) {
  S3DMeshEditor* editor = GetEditor();
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    // The field holds an index, not an address. It is read as unsigned, so the -1 of a patch the
    // sender did not find becomes a huge number and fails the count test below.
    const uint64_t index = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(faces[i].pPatch));
    if (!sender || index >= sender->GetPatchCount()) continue;
    // The set says only which faces changed; their values are read from the sender's patch now,
    // during the broadcast. The same index picks the source patch in the sender and the target
    // patch here.
    const Patch* from = sender->GetPatchAt(static_cast<uint32_t>(index));
    Patch* to = ReceivedPatch(static_cast<uint32_t>(index));
    const uint32_t f = faces[i].iFace;
    // Both patches must have the face: a face past the sender's patch has no
    // bytes to copy (reading them would make the receiver's face a hole).
    if (!from || !to || f >= to->GetFaceCount() || f >= from->GetFaceCount()) continue;
    to->SetFaceMap(f, from->GetFaceMap(f));
    to->SetFaceShifter(f, from->GetFaceShifter(f));
    to->SetAllChanged();
  }
  editor->SetModified();
}

}  // namespace MirelGL
