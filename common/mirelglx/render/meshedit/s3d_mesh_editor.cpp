// The editor's data model: patch list, weight layers, welded points, point
// moves, attribute copies and bone weights.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;

// Keeps patches and weight layers in step, and welds, moves and copies the points of the patches.
// A change to the layer list is repeated in the patches, so that one index means the same layer
// throughout. Points are welded on two levels, degenerate groups inside a patch and seams between
// patches, and GetLinkedPoints joins both for the welding and copying methods. Seams name patches
// by pointer, so a patch's points have to leave the seams before it is deleted, and copying or
// swapping an editor has to set those ties right again.
ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshEditor, "MirelGL::S3DMeshEditor")

namespace {

template <class T>
void SwapArrays(MSystem::SArray<T>& a, MSystem::SArray<T>& b) {
  // Callers name the pointer type as T, so the owning lists are handled as plain arrays: the
  // pointers change hands and no object is copied.
  MSystem::SArray<T> held(std::move(a));
  a = std::move(b);
  b = std::move(held);
}

}  // namespace

S3DMeshEditor::S3DMeshEditor() = default;

S3DMeshEditor::~S3DMeshEditor() {
  m_arrayLayerInfo.RemoveAll();
  m_arrayLayerName.RemoveAll();
  // The seams are emptied before the patches go, so that none is left naming a deleted patch.
  m_seams.RemoveAll();
  m_arrayPatch.RemoveAll();
}

void S3DMeshEditor::ClearLayers() {
  m_arrayLayerName.RemoveAll();
  m_arrayLayerInfo.RemoveAll();
}

void S3DMeshEditor::Clear() {
  m_arrayPatch.RemoveAll();
  m_seams.RemoveAll();
  ClearLayers();
  // An emptied editor counts as unmodified. CopyFrom starts with this call and sets the flag again
  // at its end.
  m_bModified = 0;
}

void S3DMeshEditor::CopyFrom(const S3DMeshEditor& source) {
  // Clearing first would destroy the source when an editor is copied onto itself.
  if (&source == this) return;
  Clear();
  // The copied seams still name the source's patches. Each pass of the loop below exchanges one
  // such pointer for the new patch, so the seams are complete only after the last pass.
  m_seams.CopyFrom(source.m_seams);
  m_arrayLayerName.Copy(source.m_arrayLayerName);
  m_arrayLayerInfo.Copy(source.m_arrayLayerInfo);
  for (uint32_t i = 0; i < source.GetPatchCount(); ++i) {
    const Patch* from = source.GetPatchAt(i);
    Patch* patch = new Patch(&m_seams);
    // An empty slot in the source becomes a patch without content, so the patch indices stay the
    // same in both editors.
    if (from) patch->CopyFrom(*from);
    m_arrayPatch.Add(patch);
    if (from) m_seams.ReplacePatch(from, patch);
  }
  m_bModified = 1;
}

void S3DMeshEditor::SwapContent(S3DMeshEditor& other) {
  if (&other == this) return;
  SwapArrays<Patch*>(m_arrayPatch, other.m_arrayPatch);
  // Seams travel together with the patches they name, so their entries need no change.
  m_seams.SwapWith(other.m_seams);
  SwapArrays<MSystem::SString*>(m_arrayLayerName, other.m_arrayLayerName);
  SwapArrays<WeightLayerInfo*>(m_arrayLayerInfo, other.m_arrayLayerInfo);
  std::swap(m_bModified, other.m_bModified);
  std::swap(m_bDataDirty, other.m_bDataDirty);
  // Each patch points to the seam list of its editor. The lists are members that stay in place
  // while their content moves, so the patches on both sides have to be pointed to their new
  // owner's list.
  for (uint32_t i = 0; i < GetPatchCount(); ++i)
    if (Patch* p = GetPatchAt(i)) p->SetSeams(&m_seams);
  for (uint32_t i = 0; i < other.GetPatchCount(); ++i)
    if (Patch* p = other.GetPatchAt(i)) p->SetSeams(&other.m_seams);
}

// --- patches

Patch* S3DMeshEditor::CreatePatch() {
  Patch* patch = new Patch(&m_seams);
  // The patch starts with as many layers as the editor has. It is not in the list yet and belongs
  // to the caller until InsertPatchAt takes it.
  if (patch) patch->InsertWeightLayers(0, GetWeightLayerCount());
  return patch;
}

void S3DMeshEditor::FitPatchLayers(Patch& patch) const {
  const uint32_t want = GetWeightLayerCount(), have = patch.GetWeightLayerCount();
  // Layers are matched by index and not by name, so the difference is made up at the end: with 3
  // wanted and 1 held, two are added from index 1; with 5 held, two are removed from index 3.
  if (have < want) patch.InsertWeightLayers(have, want - have);
  else if (have > want) patch.RemoveWeightLayers(want, have - want);
}

uint32_t S3DMeshEditor::InsertPatchAt(uint32_t index, Patch* patch) {
  // A patch held already stays where it is: listed twice it would be
  // deleted twice.
  if (patch) {
    const int32_t held = IndexOfPatch(patch);
    // Returns the present index, which may differ from the one asked for, and does not mark the
    // editor modified.
    if (held >= 0) return static_cast<uint32_t>(held);
  }
  SetModified();
  // An index past the end appends. The return value tells where the patch went.
  if (index > GetPatchCount()) index = GetPatchCount();
  if (patch) {
    // A patch made by another editor still points to that editor's seams and may have another
    // number of layers. Both are put right before it joins the list.
    patch->SetSeams(&m_seams);
    FitPatchLayers(*patch);
  }
  return m_arrayPatch.InsertAt(index, patch);
}

void S3DMeshEditor::RemovePatchAt(uint32_t index) {
  if (Patch* patch = GetPatchAt(index)) {
    // Has to come before RemoveAt: the list deletes the patch, and a seam that still named it
    // would point to freed memory.
    m_seams.RemovePatchPoints(patch, 0, patch->GetPointCount());
    m_arrayPatch.RemoveAt(index);
  }
  SetModified();
}

void S3DMeshEditor::RemoveAllPatches() {
  m_seams.RemoveAll();
  m_arrayPatch.RemoveAll();
  SetModified();
}

void S3DMeshEditor::SwapPatchOrder(uint32_t a, uint32_t b) {
  if (a >= GetPatchCount() || b >= GetPatchCount()) return;
  // Seams are not affected, as they name patches by pointer. A PointRecord names its patch by
  // index, so records made before the swap now lead to the other patch.
  std::swap(m_arrayPatch[a], m_arrayPatch[b]);
  m_bDataDirty = 1;
}

// --- weight layers

void S3DMeshEditor::InsertWeightLayer(uint32_t index, const char16_t* name) {
  const uint32_t i = index < GetWeightLayerCount() ? index : GetWeightLayerCount();
  m_arrayLayerName.InsertAt(i, new MSystem::SString(name ? name : u""));
  // The records are a list of their own and may be fewer than the names, so their index is limited
  // separately.
  const uint32_t r = i < m_arrayLayerInfo.GetLength() ? i : m_arrayLayerInfo.GetLength();
  m_arrayLayerInfo.InsertAt(r, new WeightLayerInfo);
  // The patches get the new layer at the same index, which keeps their weights under the right
  // names: with layers A and B, an insert at 1 makes B layer 2 in the editor and in the patches.
  for (uint32_t p = 0; p < GetPatchCount(); ++p)
    if (Patch* patch = GetPatchAt(p)) patch->InsertWeightLayers(i, 1);
  m_bDataDirty = 1;
}

void S3DMeshEditor::RemoveWeightLayers(uint32_t index, uint32_t count) {
  const uint32_t layers = GetWeightLayerCount();
  const uint32_t i = index < layers ? index : layers;
  // i is at most layers, so the subtraction cannot wrap. With 5 layers, index 3 and count 10, two
  // layers are removed.
  if (count > layers - i) count = layers - i;
  m_arrayLayerName.RemoveBetween(i, count);
  m_arrayLayerInfo.RemoveBetween(i, count);
  for (uint32_t p = 0; p < GetPatchCount(); ++p) {
    Patch* patch = GetPatchAt(p);
    if (!patch || i >= patch->GetWeightLayerCount()) continue;
    // A patch may hold fewer layers than the editor, so the count is limited once more by what
    // this patch has from i on.
    const uint32_t own = patch->GetWeightLayerCount() - i;
    patch->RemoveWeightLayers(i, count < own ? count : own);
  }
  m_bDataDirty = 1;
}

void S3DMeshEditor::SwapWeightLayers(uint32_t a, uint32_t b) {
  if (a >= GetWeightLayerCount() || b >= GetWeightLayerCount()) return;
  std::swap(m_arrayLayerName[a], m_arrayLayerName[b]);
  if (a < m_arrayLayerInfo.GetLength() && b < m_arrayLayerInfo.GetLength())
    std::swap(m_arrayLayerInfo[a], m_arrayLayerInfo[b]);
  for (uint32_t p = 0; p < GetPatchCount(); ++p) {
    Patch* patch = GetPatchAt(p);
    // A patch that lacks either of the two layers is left as it is.
    if (patch && a < patch->GetWeightLayerCount() && b < patch->GetWeightLayerCount())
      patch->SwapWeightLayers(a, b);
  }
  m_bDataDirty = 1;
}

const char16_t* S3DMeshEditor::GetWeightLayerName(uint32_t index) const {
  const MSystem::SString* name = m_arrayLayerName.GetAt(index);
  return name ? name->GetString() : nullptr;
}

void S3DMeshEditor::SetWeightLayerName(uint32_t index, const char16_t* text) {
  // A null text gives an empty name, as it does in InsertWeightLayer.
  if (MSystem::SString* name = m_arrayLayerName.GetAt(index)) *name = text ? text : u"";
}

void S3DMeshEditor::SetWeightLayerInfo(uint32_t index, const WeightLayerInfo& info) {
  if (WeightLayerInfo* record = m_arrayLayerInfo.GetAt(index)) std::memcpy(record, &info, sizeof(WeightLayerInfo));
}

int32_t S3DMeshEditor::FindWeightLayer(const char16_t* name) const {
  for (uint32_t i = 0; i < GetWeightLayerCount(); ++i) {
    const MSystem::SString* s = m_arrayLayerName.GetAt(i);
    if (!s) continue;
    // Names need not be unique, and the first match wins. A null name looks for the first layer
    // with an empty name.
    if (name ? s->Compare(name) == 0 : s->IsEmpty()) return static_cast<int32_t>(i);
  }
  return -1;
}

void S3DMeshEditor::GetAttributeLayers(MSystem::SArray<int32_t>& out) const {
  out.Clear();
  for (uint32_t i = 0; i < m_arrayLayerInfo.GetLength(); ++i) {
    const WeightLayerInfo* info = m_arrayLayerInfo.GetAt(i);
    // Gives the indices of the layers without the bone flag, in ascending order. They hold only
    // until layers are inserted, removed or swapped.
    if (info && !(info->m_flags & WEIGHT_LAYER_BONE)) out.Add(static_cast<int32_t>(i));
  }
}

void S3DMeshEditor::CheckPatchesModified() {
  if (m_bModified) return;
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    const Patch* p = GetPatchAt(i);
    // Patches can be changed directly, which leaves marks on the patch alone. This lifts such a
    // mark into the editor's flag, and one marked patch is enough.
    if (p && (p->AreFaceNormalsStale() || p->AreFacesChanged())) {
      m_bModified = 1;
      return;
    }
  }
}

// --- welded points

bool S3DMeshEditor::GetLinkedPoints(PointSet& out, const PatchPoint& point) const {
  // Points are added to out without clearing it and may occur twice. With a seam of A3 and B7, and
  // A3 grouped with A4 in its patch, the result is A3, A4, B7. False means the point is not linked
  // and nothing was added; callers then add the point themselves.
  const int32_t s = m_seams.FindSeamOfPoint(point);
  if (s >= 0) {
    // Copied: the members are appended to a scratch seam, never to the list.
    const Seam* seam = m_seams.GetAt(static_cast<uint32_t>(s));
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      const PatchPoint q = seam->Entries()[i];
      Seam members;
      if (q.pPatch && q.pPatch->AddDegenerateMembersToSeam(members, q.iPoint)) {
        for (uint32_t k = 0; k < members.GetCount(); ++k) out.Add(members.Entries()[k]);
      } else {
        out.Add(q);
      }
    }
    return true;
  }
  Seam members;
  // Without a seam, only the group inside the point's own patch is left to ask.
  if (!point.pPatch || !point.pPatch->AddDegenerateMembersToSeam(members, point.iPoint)) return false;
  for (uint32_t k = 0; k < members.GetCount(); ++k) out.Add(members.Entries()[k]);
  return true;
}

uint32_t S3DMeshEditor::GetSeamFlags(const PointSet& points) const {
  uint32_t flags = 0;
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const PatchPoint& p = points[i];
    const int32_t s = m_seams.FindSeamOfPoint(p);
    if (s >= 0) {
      // The flags of all points are joined by OR. A group's flags are asked for only when its
      // point is in no seam, and a point in neither adds nothing.
      flags |= m_seams.GetAt(static_cast<uint32_t>(s))->GetFlags();
    } else if (p.pPatch) {
      Patch::Group group;
      if (p.pPatch->GetDegenerateGroup(&group, p.iPoint)) flags |= group.flags;
    }
  }
  return flags;
}

void S3DMeshEditor::ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag) {
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const PatchPoint& p = points[i];
    const int32_t s = m_seams.FindSeamOfPoint(p);
    // A point can be in a seam and in a group at once, so both get the flag.
    if (s >= 0) m_seams.GetAt(static_cast<uint32_t>(s))->SetFlags(flag);
    if (p.pPatch && p.pPatch->SetDegenerateGroupFlag(p.iPoint, flag)) p.pPatch->SetFaceNormalsStale();
  }
  SetModified();
}

void S3DMeshEditor::UntiShrinkPoint(const PatchPoint& point) {
  if (point.pPatch) {
    // The whole group is dissolved, and below the whole seam is removed, so the other points
    // linked through them come loose as well.
    point.pPatch->DissolveDegenerateGroup(point.iPoint);
    point.pPatch->SetFaceNormalsStale();
  }
  const int32_t s = m_seams.FindSeamOfPoint(point);
  if (s >= 0) m_seams.RemoveAt(static_cast<uint32_t>(s));
  SetModified();
}

void S3DMeshEditor::ShrinkPoints(const PointSet& given, uint32_t flag) {
  // Only this editor's points are welded: a seam naming a point past a
  // patch's points, or a patch the editor does not hold (and may outlive),
  // would be read past the arrays or after the patch is gone.
  PointSet points;
  for (uint32_t i = 0; i < given.GetLength(); ++i) {
    const PatchPoint& p = given[i];
    if (p.pPatch && IndexOfPatch(p.pPatch) >= 0 && p.iPoint < p.pPatch->GetPointCount()) points.Add(p);
  }
  // Whatever is linked to the given points already is gathered first, because the new weld has to
  // include it and the calls to UntiShrinkPoint below undo those links. Reversing the two steps
  // would lose the old partners.
  PointSet all;
  for (uint32_t i = 0; i < points.GetLength(); ++i)
    if (!GetLinkedPoints(all, points[i])) all.Add(points[i]);
  // The loop below finds its runs by comparing neighbours, so it needs the points of one patch
  // side by side and each of them once.
  all.Sort();
  all.Unique();
  for (uint32_t i = 0; i < points.GetLength(); ++i) UntiShrinkPoint(points[i]);
  MSystem::SArray<PatchPoint> firsts;
  MSystem::SArray<uint32_t> run;
  // Each pass handles one patch: its points become a degenerate group when there is more than one,
  // and its first point stands for the patch in the seam. A3, A4, B7 give the group {3, 4} in A
  // and a seam of A3 and B7.
  for (uint32_t i = 0; i < all.GetLength();) {
    Patch* patch = all[i].pPatch;
    run.Clear();
    uint32_t j = i;
    for (; j < all.GetLength() && all[j].pPatch == patch; ++j) run.Add(all[j].iPoint);
    if (patch) {
      patch->SetFaceNormalsStale();
      if (run.GetLength() > 1) patch->MakeDegenerateGroup(flag, run.GetData(), run.GetLength());
    }
    firsts.Add(all[i]);
    i = j;
  }
  // When all points lie in one patch the group is the whole weld, and no seam is made.
  if (firsts.GetLength() > 1) m_seams.AddSeam(flag, firsts.GetData(), firsts.GetLength());
  SetModified();
}

void S3DMeshEditor::MovePointsToCenter(const PointSet& points) {
  const uint32_t n = points.GetLength();
  if (!n) return;
  auto position = [](const PatchPoint& p) { return p.pPatch->GetPosition(p.iPoint); };
  // All points are checked before any is moved, so a single bad one leaves the rest where they
  // are.
  for (uint32_t i = 0; i < n; ++i)
    if (!points[i].pPatch || points[i].iPoint >= points[i].pPatch->GetPointCount()) return;
  float prev[3];
  // Starting from the last point treats the list as a ring, so a first point that repeats the last
  // is not counted as well.
  std::memcpy(prev, position(points[n - 1]), sizeof prev);
  float sum[3] = {0, 0, 0};
  uint32_t counted = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const float* v = position(points[i]);
    // Neighbours at the same place count once and do not pull the centre towards them. For x
    // values 0, 0, 0, 3 the sum is 3 over 2 points, so the target is 1.5 and not 0.75. Equal
    // points that are not neighbours in the list count separately.
    if (v[0] == prev[0] && v[1] == prev[1] && v[2] == prev[2]) continue;
    for (int k = 0; k < 3; ++k) sum[k] += v[k];
    ++counted;
    std::memcpy(prev, v, sizeof prev);
  }
  float target[3];
  if (counted) {
    for (int k = 0; k < 3; ++k) target[k] = sum[k] / static_cast<float>(counted);
  } else {
    // Nothing was counted, so all points lie at one place, and that place is the target.
    std::memcpy(target, position(points[n - 1]), sizeof target);
  }
  for (uint32_t i = 0; i < n; ++i) points[i].pPatch->SetPosition(points[i].iPoint, target);
}

void S3DMeshEditor::AlignLinkedPoints() {
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    Patch* patch = GetPatchAt(i);
    if (!patch) continue;
    const DegenerateSet& set = patch->GetDegenerateSet();
    for (uint32_t g = 0; g < set.GetGroupCount(); ++g) {
      Patch::Group group;
      const uint32_t* members = set.GetGroup(&group, g);
      if (!members || !group.count) continue;
      float sum[3] = {0, 0, 0};
      uint32_t k = 0;
      for (uint32_t m = 0; m < group.count; ++m) {
        // An index past the patch's points is left out of the sum and of the move alike.
        if (members[m] >= patch->GetPointCount()) continue;
        const float* v = patch->GetPosition(members[m]);
        // Each member counts here, even where several coincide: 0, 0, 3 average to 1, where
        // MovePointsToCenter would give 1.5.
        for (int c = 0; c < 3; ++c) sum[c] += v[c];
        ++k;
      }
      // Without a usable member the division below would be by zero.
      if (!k) continue;
      const float f = 1.0f / static_cast<float>(k);
      const float centre[3] = {sum[0] * f, sum[1] * f, sum[2] * f};
      for (uint32_t m = 0; m < group.count; ++m)
        if (members[m] < patch->GetPointCount()) patch->SetPosition(members[m], centre);
    }
  }
  // Seams come after the groups, so their averages are taken from positions the groups have
  // already changed.
  for (uint32_t s = 0; s < m_seams.GetLength(); ++s) {
    const Seam* seam = m_seams.GetAt(s);
    if (!seam) continue;
    float sum[3] = {0, 0, 0};
    uint32_t k = 0;
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      const PatchPoint& p = seam->Entries()[i];
      if (!p.pPatch || p.iPoint >= p.pPatch->GetPointCount()) continue;
      const float* v = p.pPatch->GetPosition(p.iPoint);
      for (int c = 0; c < 3; ++c) sum[c] += v[c];
      ++k;
    }
    if (!k) continue;
    const float f = 1.0f / static_cast<float>(k);
    const float centre[3] = {sum[0] * f, sum[1] * f, sum[2] * f};
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      const PatchPoint& p = seam->Entries()[i];
      if (p.pPatch && p.iPoint < p.pPatch->GetPointCount()) p.pPatch->SetPosition(p.iPoint, centre);
    }
  }
  SetModified();
}

bool S3DMeshEditor::IsValid() const {
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    const Patch* patch = GetPatchAt(i);
    if (!patch) continue;
    const DegenerateSet& set = patch->GetDegenerateSet();
    for (uint32_t g = 0; g < set.GetGroupCount(); ++g) {
      Patch::Group group;
      const uint32_t* members = set.GetGroup(&group, g);
      for (uint32_t m = 0; members && m < group.count; ++m) {
        // The range is checked first, since the next line reads the map at this index.
        if (members[m] >= patch->DegenerateMap().GetLength()) return false;
        // The map holds the group's number plus one, so members of group 0 must read 1. A point
        // listed in two groups fails, because its entry can match only one of them.
        if (patch->GetDegenerateMap(members[m]) != g + 1) return false;
      }
    }
  }
  return true;
}

// --- moving points and copying attributes

void S3DMeshEditor::TransformSelectedPoints(const SelectSet& selection, const float m[16], const float t[3]) {
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    const SelectPoint& s = selection[i];
    // Written as a negation so that a weight that is not a number is skipped as well.
    if (!(s.weight > 0) || !s.pPatch || s.iPoint >= s.pPatch->GetPointCount()) continue;
    const float* p = s.pPatch->GetPosition(s.iPoint);
    float q[3];
    // Uses the upper left 3 x 3 part of m, stored row by row with four floats to a row; the move
    // comes from t, and the rest of m is not read. The result goes to q because each row needs all
    // three old coordinates.
    for (int r = 0; r < 3; ++r) q[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + t[r];
    // Partial weights go part of the way: from 0 towards 8 with weight 0.25 gives 2. Weights of 1
    // and above take the full move.
    if (s.weight < 1)
      for (int r = 0; r < 3; ++r) q[r] = p[r] + (q[r] - p[r]) * s.weight;
    s.pPatch->SetPosition(s.iPoint, q);
  }
  SetModified();
}

void S3DMeshEditor::TransformSelectedUVs(const SelectSet& selection, const float m[16], const float o[2]) {
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    const SelectPoint& s = selection[i];
    if (!(s.weight > 0) || !s.pPatch || s.iPoint >= s.pPatch->GetPointCount()) continue;
    const float* p = s.pPatch->GetUV(s.iPoint);
    float q[2];
    // Only the upper left 2 x 2 part of m is used, with the same four floats to a row; o supplies
    // the offset.
    for (int r = 0; r < 2; ++r) q[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + o[r];
    if (s.weight < 1)
      for (int r = 0; r < 2; ++r) q[r] = p[r] + (q[r] - p[r]) * s.weight;
    s.pPatch->SetUV(s.iPoint, q);
    s.pPatch->SetFaceNormalsStale();
  }
  SetModified();
}

Patch* S3DMeshEditor::CreatePatchFromPoints(const PointRecord* list, uint32_t count) const {
  // CreatePatch changes nothing in the editor: it reads the layer count and gives the patch the
  // address of the seams. The cast only makes that address available in a const method. The caller
  // owns the result.
  Patch* patch = const_cast<S3DMeshEditor*>(this)->CreatePatch();
  if (!patch) return nullptr;
  // The points form a grid of count by 1, or 0 by 0 for an empty list, so point i of the patch
  // belongs to list[i].
  patch->SetSize(count, count ? 1 : 0);
  if (patch->GetPointCount() != count) return patch;
  const uint32_t layers = patch->GetWeightLayerCount();
  MSystem::SArray<float> weights;
  weights.SetLength(layers);
  for (uint32_t i = 0; i < count; ++i) {
    const Patch* from = GetPatchAt(list[i].iPatch);
    // A record that names no existing point is skipped without closing the gap, so the later
    // points keep their index.
    if (!from || list[i].iPoint >= from->GetPointCount()) continue;
    Patch::PatchPointData data;
    // The scratch array has room for this editor's layers, and the source may hold fewer, so the
    // smaller number is passed.
    data.nWeights = layers < from->GetWeightLayerCount() ? layers : from->GetWeightLayerCount();
    data.pWeights = weights.GetData();
    from->GetPointData(data, list[i].iPoint);
    patch->SetPointData(i, data);
  }
  return patch;
}

void S3DMeshEditor::CopyPointAttributes(const PointRecord* list, uint32_t count, const Patch& source, uint32_t what,
                                        bool reverse) {
  for (uint32_t i = 0; i < source.GetPointCount() && i < count; ++i) {
    // Reversed, the list is read from its own end: with count 4, source point 0 goes to list[3].
    // If the source has fewer points than the list, the records at the front are then the ones
    // left out.
    const PointRecord& r = list[reverse ? count - 1 - i : i];
    Patch* named = GetPatchAt(r.iPatch);
    if (!named) continue;
    PointSet targets;
    const PatchPoint target(named, r.iPoint);
    // Welded points have to stay equal, so the values go to all points linked to the target, which
    // may lie in other patches.
    if (!GetLinkedPoints(targets, target)) targets.Add(target);
    for (uint32_t k = 0; k < targets.GetLength(); ++k) {
      Patch* to = targets[k].pPatch;
      const uint32_t p = targets[k].iPoint;
      if (!to || p >= to->GetPointCount()) continue;
      // what is a set of bits: 1 copies positions, 2 texture coordinates, 4 colours and 8 weights,
      // so 5 copies positions and colours.
      if (what & 1) to->SetPosition(p, source.GetPosition(i));
      if (what & 2) to->SetUV(p, source.GetUV(i));
      if (what & 4) to->SetColor(p, *source.GetColor(i));
      if (what & 8) {
        const uint32_t layers = source.GetWeightLayerCount() < to->GetWeightLayerCount()
                                    ? source.GetWeightLayerCount()
                                    : to->GetWeightLayerCount();
        for (uint32_t l = 0; l < layers; ++l) to->SetWeight(p, l, source.GetWeight(i, l));
      }
      to->SetModified();
      if (what & 1) to->SetFaceNormalsStale();
    }
    named->SetFaceNormalsStale();
  }
  SetModified();
}

// --- bone weights

void S3DMeshEditor::NormalizeBoneWeights() {
  MSystem::SArray<uint32_t> bones;
  for (uint32_t i = 0; i < m_arrayLayerInfo.GetLength(); ++i)
    if (const WeightLayerInfo* info = m_arrayLayerInfo.GetAt(i); info && (info->m_flags & WEIGHT_LAYER_BONE))
      bones.Add(i);
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    Patch* patch = GetPatchAt(i);
    // The bone indices count in the editor's layers, so a patch with fewer layers might not have
    // them all.
    if (!patch || patch->GetWeightLayerCount() < GetWeightLayerCount()) continue;
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      float s = 0;
      for (uint32_t b = 0; b < bones.GetLength(); ++b) s += patch->GetWeight(p, bones[b]);
      // A point without bone weight stays as it is; there is nothing to scale, and 1 / s would
      // have no finite value.
      if (!(s > 0)) continue;
      const float f = 1.0f / s;
      // Scales the bone weights to a sum of 1: weights 1 and 3 give s = 4 and become 0.25 and
      // 0.75. Layers without the bone flag keep their values.
      for (uint32_t b = 0; b < bones.GetLength(); ++b) patch->SetWeight(p, bones[b], patch->GetWeight(p, bones[b]) * f);
    }
  }
}

void S3DMeshEditor::OptimizeBoneWeights() {
  MSystem::SArray<uint32_t> bones;
  for (uint32_t i = 0; i < m_arrayLayerInfo.GetLength(); ++i)
    if (const WeightLayerInfo* info = m_arrayLayerInfo.GetAt(i); info && (info->m_flags & WEIGHT_LAYER_BONE))
      bones.Add(i);
  MSystem::SArray<uint32_t> order;
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    Patch* patch = GetPatchAt(i);
    if (!patch) continue;
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      order.Clear();
      for (uint32_t b = 0; b < bones.GetLength(); ++b)
        if (patch->GetWeight(p, bones[b]) > 0) order.Add(bones[b]);
      const uint32_t n = order.GetLength();
      if (!n) continue;
      // Selection with exchange: the displaced candidate moves back.
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t best = k;
        for (uint32_t j = k + 1; j < n; ++j)
          if (patch->GetWeight(p, order[j]) > patch->GetWeight(p, order[best])) best = j;
        std::swap(order[k], order[best]);
      }
      // At most the four heaviest bones are kept. Weights 0.4, 0.3, 0.1, 0.1, 0.1 keep a sum of
      // 0.9, so the first two become about 0.444 and 0.333, the next two 0.111, and the fifth 0.
      const uint32_t kept = n < 4 ? n : 4;
      float s = 0;
      for (uint32_t k = 0; k < kept; ++k) s += patch->GetWeight(p, order[k]);
      // s cannot be zero: only positive weights were taken into order, and at least one is kept.
      const float f = 1.0f / s;
      for (uint32_t k = 0; k < kept; ++k) patch->SetWeight(p, order[k], patch->GetWeight(p, order[k]) * f);
      for (uint32_t k = kept; k < n; ++k) patch->SetWeight(p, order[k], 0.0f);
      patch->SetModified();
    }
  }
}

}  // namespace MirelGL
