// Selection sets: conversions between the set kinds, widening to welded
// points, splitting a point selection, and patch pointers <-> indices.
//
// Every set is kept sorted by its record order (patch address first);
// "sort and unique" is the set's Sort then Unique, so the survivors of equal
// keys are the set's own choice. Lookups in a sorted selection halve it.
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

namespace {

using Types = S3DMeshEditorTypes;

template <class S>
void SortUnique(S& set) {
  set.Sort();
  set.Unique();
}

bool Selected(const Types::SelectSet& selection, Types::Patch* patch, uint32_t point) {
  return selection.Find(Types::SelectPoint(patch, point, 0.0f)) >= 0;
}

// The corners of grid slot f in face order: (c, r), (c + 1, r),
// (c + 1, r + 1), (c, r + 1), the next column and line wrapped.
void SlotCorners(const Types::Patch& patch, uint32_t f, uint32_t out[4], uint32_t* c, uint32_t* r) {
  const uint32_t C = patch.GetColumns(), L = patch.GetLines();
  *c = f % C;
  *r = f / C;
  const uint32_t c1 = (*c + 1) % C, r1 = (*r + 1) % L;
  out[0] = *c + *r * C;
  out[1] = c1 + *r * C;
  out[2] = c1 + r1 * C;
  out[3] = *c + r1 * C;
}

bool HasGridFace(const Types::Patch& patch, uint32_t c, uint32_t r) {
  return c < patch.GetFaceColumnCount() && r < patch.GetFaceLineCount();
}

// The editor's patch addresses as a sorted set.
meshedit::PatchSet OwnPatches(const meshedit::PatchList& patches) {
  meshedit::PatchSet own;
  for (uint32_t i = 0; i < patches.GetLength(); ++i) own.Add(patches[i]);
  SortUnique(own);
  return own;
}

template <class S>
void KeepOwn(S& set, const meshedit::PatchList& patches) {
  const meshedit::PatchSet own = OwnPatches(patches);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < set.GetLength(); ++i)
    if (own.Find(set[i].pPatch) >= 0) set[kept++] = set[i];
  set.SetLength(kept);
}

template <class S>
void ToIndices(S& set, const S3DMeshEditor& editor) {
  const Types::Patch* last = nullptr;
  int32_t answer = -1;
  for (uint32_t i = 0; i < set.GetLength(); ++i) {
    if (i == 0 || set[i].pPatch != last) {
      last = set[i].pPatch;
      answer = editor.IndexOfPatch(last);
    }
    set[i].pPatch = S3DMeshEditor::IndexAsPatch(answer);
  }
  set.Sort();
}

template <class S>
void FromIndices(S& set, const S3DMeshEditor& editor) {
  for (uint32_t i = 0; i < set.GetLength(); ++i) {
    const uint64_t index = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(set[i].pPatch));
    set[i].pPatch = index < editor.GetPatchCount() ? editor.GetPatchAt(static_cast<uint32_t>(index)) : nullptr;
  }
  set.Sort();
}

}  // namespace

// --- conversions

void S3DMeshEditor::ToPatchPoints(float threshold, PointSet& out, const SelectSet& selection) {
  out.Clear();
  for (uint32_t i = 0; i < selection.GetLength(); ++i)
    if (selection[i].weight > threshold) out.Add(PatchPoint(selection[i].pPatch, selection[i].iPoint));
  out.Sort();
}

void S3DMeshEditor::ToSelectPoints(SelectSet& out, const PointSet& points) {
  out.Clear();
  for (uint32_t i = 0; i < points.GetLength(); ++i) out.Add(SelectPoint(points[i], 1.0f));
  SortUnique(out);
}

void S3DMeshEditor::EdgesToSelectPoints(SelectSet& out, const EdgeSet& edges) {
  out.Clear();
  for (uint32_t i = 0; i < edges.GetLength(); ++i) {
    out.Add(SelectPoint(edges[i].pPatch, edges[i].iSmaller, 1.0f));
    out.Add(SelectPoint(edges[i].pPatch, edges[i].iLarger, 1.0f));
  }
  SortUnique(out);
}

void S3DMeshEditor::LinesToSelectPoints(SelectSet& out, const LineSet& lines) {
  out.Clear();
  for (uint32_t i = 0; i < lines.GetLength(); ++i) {
    const PatchLine& line = lines[i];
    if (!line.pPatch) continue;
    const uint32_t C = line.pPatch->GetColumns(), L = line.pPatch->GetLines();
    // A column or line the grid lacks would name points of others, or
    // points past the patch.
    if (line.iIndex >= (line.iDirection == 1 ? C : L)) continue;
    if (line.iDirection == 1) {
      for (uint32_t r = 0; r < L; ++r) out.Add(SelectPoint(line.pPatch, line.iIndex + r * C, 1.0f));
    } else {
      for (uint32_t c = 0; c < C; ++c) out.Add(SelectPoint(line.pPatch, line.iIndex * C + c, 1.0f));
    }
  }
  SortUnique(out);
}

void S3DMeshEditor::FacesToSelectPoints(SelectSet& out, const FaceSet& faces) {
  out.Clear();
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    Patch* patch = faces[i].pPatch;
    if (!patch) continue;
    const uint32_t f = faces[i].iFace, g = patch->GetGridPointCount();
    if (f < g) {
      uint32_t corners[4], c, r;
      SlotCorners(*patch, f, corners, &c, &r);
      // The last slot of a line or column that does not wrap is no face.
      if (!HasGridFace(*patch, c, r)) continue;
      for (uint32_t k = 0; k < 4; ++k) out.Add(SelectPoint(patch, corners[k], 1.0f));
    } else if (f - g < patch->GetTriangleCount()) {
      uint32_t corners[3];
      patch->GetTriangle(f - g, corners);
      for (uint32_t k = 0; k < 3; ++k) out.Add(SelectPoint(patch, corners[k], 1.0f));
    }
  }
  SortUnique(out);
}

void S3DMeshEditor::SelectAllPoints(SelectSet& out, const PatchPointers& patches) {
  out.Clear();
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) out.Add(SelectPoint(patch, p, 1.0f));
  }
  SortUnique(out);
}

void S3DMeshEditor::SelectAllFaces(FaceSet& out, const PatchPointers& patches) {
  out.Clear();
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const uint32_t C = patch->GetColumns(), g = patch->GetGridPointCount();
    for (uint32_t r = 0; r < patch->GetFaceLineCount(); ++r)
      for (uint32_t c = 0; c < patch->GetFaceColumnCount(); ++c) out.Add(PatchFace(patch, c + r * C));
    for (uint32_t k = 0; k < patch->GetTriangleCount(); ++k) out.Add(PatchFace(patch, g + k));
  }
  SortUnique(out);
}

void S3DMeshEditor::CollectPatches(PatchPointers& out, const SelectSet& selection) {
  out.Clear();
  meshedit::PatchSet seen;
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    Patch* patch = selection[i].pPatch;
    if (seen.Find(patch) >= 0) continue;
    seen.InsertSorted(patch);
    out.Add(patch);
  }
}

bool S3DMeshEditor::EdgeToLine(PatchLine& out, const PatchEdge& edge) {
  const Patch* patch = edge.pPatch;
  if (!patch) return false;
  const uint32_t C = patch->GetColumns(), g = patch->GetGridPointCount();
  if (edge.iSmaller >= g || edge.iLarger >= g) return false;
  if (edge.iSmaller % C == edge.iLarger % C) {
    out = PatchLine(edge.pPatch, 1, edge.iSmaller % C);
    return true;
  }
  if (edge.iSmaller / C == edge.iLarger / C) {
    out = PatchLine(edge.pPatch, 0, edge.iSmaller / C);
    return true;
  }
  return false;
}

// --- this editor's data

void S3DMeshEditor::CollectPresentFaces(FaceSet& out, const Patch* patch) const {
  out.Clear();
  if (!patch) return;
  for (uint32_t f = 0; f < patch->FaceMaps().GetLength(); ++f)
    if (patch->GetFaceMap(f) != 0 && patch->IsValidFace(f)) out.Add(PatchFace(const_cast<Patch*>(patch), f));
  SortUnique(out);
}

void S3DMeshEditor::ExpandToLinkedPoints(SelectSet& selection) const {
  SortUnique(selection);
  for (uint32_t s = 0; s < m_seams.GetLength(); ++s) {
    const Seam* seam = m_seams[s];
    const uint32_t n = seam->GetCount();
    int32_t found = -1;
    for (uint32_t i = 0; i < n && found < 0; ++i) found = selection.Find(SelectPoint(seam->Entries()[i], 0.0f));
    if (found < 0) continue;
    const float w = selection[static_cast<uint32_t>(found)].weight;
    for (uint32_t i = 0; i < n; ++i) selection.InsertSorted(SelectPoint(seam->Entries()[i], w));
  }
  PatchPointers patches;
  CollectPatches(patches, selection);
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const DegenerateSet& groups = patch->GetDegenerateSet();
    for (uint32_t g = 0; g < groups.GetGroupCount(); ++g) {
      Patch::Group group;
      const uint32_t* members = groups.GetGroup(&group, g);
      if (!members) continue;
      int32_t found = -1;
      for (uint32_t m = 0; m < group.count && found < 0; ++m)
        found = selection.Find(SelectPoint(patch, members[m], 0.0f));
      if (found < 0) continue;
      const float w = selection[static_cast<uint32_t>(found)].weight;
      for (uint32_t m = 0; m < group.count; ++m) selection.InsertSorted(SelectPoint(patch, members[m], w));
    }
  }
}

void S3DMeshEditor::RemoveLinkedDuplicates(SelectSet& selection) const {
  PointSet linked;
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    const PatchPoint e(selection[i].pPatch, selection[i].iPoint);
    if (!GetLinkedPoints(linked, e)) continue;
    for (uint32_t k = 0; k < linked.GetLength(); ++k) {
      if (linked[k] == e) continue;
      const int32_t at = selection.Find(SelectPoint(linked[k], 0.0f));
      if (at >= 0) selection.RemoveAt(static_cast<uint32_t>(at));
    }
  }
}

void S3DMeshEditor::AnalyzeSelection(FaceSet& faces, FaceSet& holes, EdgeSet& edges, LineSet& lines,
                                     const SelectSet& selection) const {
  faces.Clear();
  holes.Clear();
  edges.Clear();
  lines.Clear();
  LineSet candidates;
  PatchPointers patches;
  CollectPatches(patches, selection);
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const uint32_t C = patch->GetColumns(), L = patch->GetLines(), g = C * L;
    const bool strip = C == 1 || L == 1;
    for (uint32_t f = 0; f < g; ++f) {
      uint32_t corner[4], c, r;
      SlotCorners(*patch, f, corner, &c, &r);
      const bool face = HasGridFace(*patch, c, r);
      if (!strip && !face) continue;
      bool on[4];
      for (uint32_t k = 0; k < 4; ++k) on[k] = Selected(selection, patch, corner[k]);
      // The line or column each side lies on: line r, column c + 1, line
      // r + 1, column c.
      const PatchLine sideLine[4] = {PatchLine(patch, 0, r), PatchLine(patch, 1, (c + 1) % C),
                                     PatchLine(patch, 0, (r + 1) % L), PatchLine(patch, 1, c)};
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t a = corner[k], b = corner[(k + 1) % 4];
        if (!on[k] || !on[(k + 1) % 4] || a == b) continue;
        edges.Add(PatchEdge(patch, a, b));
        candidates.Add(sideLine[k]);
      }
      if (on[0] && on[1] && on[2] && on[3] && face) {
        if (patch->GetFaceMap(f) != 0) faces.Add(PatchFace(patch, f));
        else holes.InsertSorted(PatchFace(patch, f));
      }
    }
    for (uint32_t k = 0; k < patch->GetTriangleCount(); ++k) {
      uint32_t corner[3];
      patch->GetTriangle(k, corner);
      bool on[3];
      for (uint32_t j = 0; j < 3; ++j) on[j] = Selected(selection, patch, corner[j]);
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t a = corner[j], b = corner[(j + 1) % 3];
        if (on[j] && on[(j + 1) % 3] && a != b) edges.Add(PatchEdge(patch, a, b));
      }
      if (on[0] && on[1] && on[2]) {
        if (patch->GetFaceMap(g + k) != 0) faces.Add(PatchFace(patch, g + k));
        else holes.InsertSorted(PatchFace(patch, g + k));
      }
    }
  }
  SortUnique(faces);
  SortUnique(edges);
  SortUnique(candidates);
  for (uint32_t i = 0; i < candidates.GetLength(); ++i) {
    const PatchLine& line = candidates[i];
    const uint32_t C = line.pPatch->GetColumns(), L = line.pPatch->GetLines();
    bool whole = true;
    if (line.iDirection == 1) {
      for (uint32_t r = 0; r < L && whole; ++r) whole = Selected(selection, line.pPatch, line.iIndex + r * C);
    } else {
      for (uint32_t c = 0; c < C && whole; ++c) whole = Selected(selection, line.pPatch, line.iIndex * C + c);
    }
    if (whole) lines.Add(line);
  }
}

// --- pointers and indices

void S3DMeshEditor::SelectPointsToIndices(SelectSet& set) const { ToIndices(set, *this); }
void S3DMeshEditor::PatchPointsToIndices(PointSet& set) const { ToIndices(set, *this); }
void S3DMeshEditor::SelectPointsFromIndices(SelectSet& set) const { FromIndices(set, *this); }
void S3DMeshEditor::PatchPointsFromIndices(PointSet& set) const { FromIndices(set, *this); }

void S3DMeshEditor::RemoveForeignPatches(SelectSet& set) const { KeepOwn(set, m_arrayPatch); }
void S3DMeshEditor::RemoveForeignPatches(PointSet& set) const { KeepOwn(set, m_arrayPatch); }
void S3DMeshEditor::RemoveForeignPatches(FaceSet& set) const { KeepOwn(set, m_arrayPatch); }
void S3DMeshEditor::RemoveForeignPatches(EdgeSet& set) const { KeepOwn(set, m_arrayPatch); }
void S3DMeshEditor::RemoveForeignPatches(LineSet& set) const { KeepOwn(set, m_arrayPatch); }

}  // namespace MirelGL
