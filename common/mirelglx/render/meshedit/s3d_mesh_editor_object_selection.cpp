// The editor object's selection: setting, extending and reducing each kind,
// and deriving the others from it.
//
// Rules that hold after every operation here:
// - each set is sorted in its record order without two equal keys (for a
//   point the key is patch and point, not the weight), except the patch set
//   after an update by points, edges, faces or lines: its earlier entries,
//   then the newly met patches in the order met;
// - sorting is the array set's (the selection sort's survivors), so of two
//   entries with one key the one that sort puts first stays;
// - the sets may name patches the editor no longer holds (the caller keeps
//   them current). Such entries keep their place in the sets, but nothing
//   is derived from them and no patch of theirs is read: a removed patch
//   has been deleted.
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

template <class S>
void SortUnique(S& set) {
  set.Sort();
  set.Unique();
}

template <class S>
void AddSorted(S& set, const S& more) {
  for (uint32_t i = 0; i < more.GetLength(); ++i) set.Add(more[i]);
  SortUnique(set);
}

}  // namespace

// --- accessors

const float* Object::GetSelectWeightMap(uint32_t patchIndex) const {
  if (patchIndex >= m_arrayPointMaps.GetLength()) return nullptr;
  const meshedit::SWeightMap* map = m_arrayPointMaps[patchIndex];
  return map ? map->GetData() : nullptr;
}

uint32_t Object::GetSelectWeightMapLength(uint32_t patchIndex) const {
  if (patchIndex >= m_arrayPointMaps.GetLength() || !m_arrayPointMaps[patchIndex]) return 0;
  return m_arrayPointMaps[patchIndex]->GetLength();
}

// Deleting the object that is attached again would leave the stored pointer
// dangling: the same object only changes the flag.
void Object::SetAttachment(ZSLObject* object, uint8_t owns) {
  if (object != m_pAttached && m_bOwnsAttached && m_pAttached) delete m_pAttached;
  m_pAttached = object;
  m_bOwnsAttached = owns;
}

// --- set, add, remove

void Object::SetSelectPoints(const SelectSet& set) { m_selPoints.Copy(set); }
void Object::AddSelectPoints(const SelectSet& set) { AddSorted(m_selPoints, set); }
void Object::RemoveSelectPoints(const SelectSet& set) { m_selPoints.RemovePresent(set); }
void Object::SetSelectEdges(const EdgeSet& set) { m_selEdges.Copy(set); }
void Object::AddSelectEdges(const EdgeSet& set) { AddSorted(m_selEdges, set); }
void Object::RemoveSelectEdges(const EdgeSet& set) { m_selEdges.RemovePresent(set); }
void Object::SetSelectFaces(const FaceSet& set) { m_selFaces.Copy(set); }
void Object::AddSelectFaces(const FaceSet& set) { AddSorted(m_selFaces, set); }
void Object::RemoveSelectFaces(const FaceSet& set) { m_selFaces.RemovePresent(set); }
void Object::SetSelectLines(const LineSet& set) { m_selLines.Copy(set); }
void Object::AddSelectLines(const LineSet& set) { AddSorted(m_selLines, set); }
void Object::RemoveSelectLines(const LineSet& set) { m_selLines.RemovePresent(set); }
void Object::SetSelectPatches(const meshedit::PatchSet& set) { m_selPatches.Copy(set); }
void Object::AddSelectPatches(const meshedit::PatchSet& set) { AddSorted(m_selPatches, set); }
void Object::RemoveSelectPatches(const meshedit::PatchSet& set) { m_selPatches.RemovePresent(set); }

// --- conversions into the point set

void Object::SetSelectPointsFromEdges() {
  SortUnique(m_selEdges);
  EdgesToSelectPoints(m_selPoints, m_selEdges);
}

void Object::SetSelectPointsFromFaces() {
  SortUnique(m_selFaces);
  FaceSet own(m_selFaces);
  S3DMeshEditor::RemoveForeignPatches(own);
  FacesToSelectPoints(m_selPoints, own);
}

void Object::SetSelectPointsFromLines() {
  SortUnique(m_selLines);
  LineSet own(m_selLines);
  S3DMeshEditor::RemoveForeignPatches(own);
  LinesToSelectPoints(m_selPoints, own);
}

void Object::SetSelectPointsFromPatches() {
  SortUnique(m_selPatches);
  PatchPointers own;
  for (uint32_t i = 0; i < S3DMeshEditor::GetPatchCount(); ++i) {
    Patch* patch = S3DMeshEditor::GetPatchAt(i);
    if (m_selPatches.Find(patch) >= 0) own.Add(patch);
  }
  SelectAllPoints(m_selPoints, own);
}

// --- updates

namespace {

using SelectSet = S3DMeshEditorTypes::SelectSet;
using FaceSet = S3DMeshEditorTypes::FaceSet;
using EdgeSet = S3DMeshEditorTypes::EdgeSet;
using LineSet = S3DMeshEditorTypes::LineSet;

// Linked points, then faces, holes, edges and lines from them; the faces,
// edges and lines go where the caller says (a scratch set for the kind the
// caller keeps). Only entries of the editor's own patches take part.
// own receives those entries; it is left empty when they are all of
// them (the usual case), and the point set stands for it then.
const SelectSet& Derive(S3DMeshEditorObject& object, SelectSet& own, FaceSet& faces, EdgeSet& edges, LineSet& lines) {
  const SelectSet& points = object.m_selPoints;
  meshedit::PatchSet patches;
  for (uint32_t i = 0; i < object.S3DMeshEditor::GetPatchCount(); ++i) patches.Add(object.S3DMeshEditor::GetPatchAt(i));
  SortUnique(patches);
  bool allOwn = true;
  for (uint32_t i = 0; i < points.GetLength() && allOwn; ++i)
    if (i == 0 || points[i].pPatch != points[i - 1].pPatch) allOwn = patches.Find(points[i].pPatch) >= 0;
  own.Clear();
  if (!allOwn) {
    own.Copy(points);
    object.S3DMeshEditor::RemoveForeignPatches(own);
  }
  const SelectSet& from = allOwn ? points : own;
  object.m_selLinkedPoints.Copy(from);
  object.ExpandToLinkedPoints(object.m_selLinkedPoints);
  object.AnalyzeSelection(faces, object.m_selHoles, edges, lines, object.m_selLinkedPoints);
  return from;
}

// Appends the patches of own that the patch set lacks, in the order met.
void CollectNewPatches(S3DMeshEditorObject& object, const SelectSet& own) {
  S3DMeshEditor::PatchPointers met;
  S3DMeshEditor::CollectPatches(met, own);
  meshedit::PatchSet known(object.m_selPatches);
  SortUnique(known);
  for (uint32_t i = 0; i < met.GetLength(); ++i) {
    if (known.Find(met[i]) >= 0) continue;
    known.InsertSorted(met[i]);
    object.m_selPatches.Add(met[i]);
  }
}

}  // namespace

void Object::UpdateSelectByPoints() {
  SortUnique(m_selPoints);
  SelectSet own;
  CollectNewPatches(*this, Derive(*this, own, m_selFaces, m_selEdges, m_selLines));
  UpdateSelectWeightMaps();
  UpdateSelectBounds();
}

void Object::UpdateSelectByEdges() {
  SetSelectPointsFromEdges();
  SelectSet own;
  EdgeSet derived;
  CollectNewPatches(*this, Derive(*this, own, m_selFaces, derived, m_selLines));
  UpdateSelectWeightMaps();
  UpdateSelectBounds();
}

void Object::UpdateSelectByFaces() {
  SetSelectPointsFromFaces();
  SelectSet own;
  FaceSet derived;
  CollectNewPatches(*this, Derive(*this, own, derived, m_selEdges, m_selLines));
  UpdateSelectWeightMaps();
  UpdateSelectBounds();
}

void Object::UpdateSelectByLines() {
  SetSelectPointsFromLines();
  SelectSet own;
  LineSet derived;
  CollectNewPatches(*this, Derive(*this, own, m_selFaces, m_selEdges, derived));
  UpdateSelectWeightMaps();
  UpdateSelectBounds();
}

void Object::UpdateSelectByPatches() {
  SetSelectPointsFromPatches();
  SelectSet own;
  Derive(*this, own, m_selFaces, m_selEdges, m_selLines);
  UpdateSelectWeightMaps();
  UpdateSelectBounds();
}

void Object::ClearSelect() {
  m_selPoints.Clear();
  m_selLinkedPoints.Clear();
  m_selEdges.Clear();
  m_selFaces.Clear();
  m_selLines.Clear();
  m_selPatches.Clear();
  m_arrayPointMaps.RemoveAll();
}

uint32_t Object::FindSelectEdgeAt(const Patch* patch, uint32_t point) const {
  for (uint32_t i = 0; i < m_selEdges.GetLength(); ++i) {
    const PatchEdge& e = m_selEdges[i];
    if (e.pPatch == patch && (e.iSmaller == point || e.iLarger == point)) return i;
  }
  return 0xFFFFFFFFu;
}

// --- weight maps and bounds

void Object::UpdateSelectWeightMaps() {
  const uint32_t patches = GetPatchCount();
  m_arrayPointMaps.SetLength(patches);
  for (uint32_t i = 0; i < patches; ++i) {
    const Patch* patch = GetPatchAt(i);
    meshedit::SWeightMap* map = m_arrayPointMaps[i];
    if (!map) {
      map = new meshedit::SWeightMap;
      m_arrayPointMaps.SetAt(i, map);
    }
    const uint32_t n = patch ? patch->GetPointCount() : 0;
    map->SetLength(n);
    if (n) std::memset(map->GetData(), 0, sizeof(float) * n);
  }
  const Patch* last = nullptr;
  int32_t index = -1;
  for (uint32_t i = 0; i < m_selPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selPoints[i];
    if (i == 0 || s.pPatch != last) {
      last = s.pPatch;
      index = IndexOfPatch(last);
    }
    if (index < 0 || static_cast<uint32_t>(index) >= m_arrayPointMaps.GetLength()) continue;
    meshedit::SWeightMap* map = m_arrayPointMaps[static_cast<uint32_t>(index)];
    if (!map) continue;
    // A map grows for a point a little past its patch (a stale entry), but
    // never towards a forged index: past the vertex cap of one output mesh
    // the length would ask for gigabytes, or wrap to 0 at 2^32 - 1.
    if (s.iPoint >= map->GetLength()) {
      if (!SceneLimits::WithinCap(int64_t{s.iPoint} + 1, MeshLimits::kMaxPrimitiveVertices)) continue;
      map->SetLength(s.iPoint + 1);
    }
    (*map)[s.iPoint] = s.weight;
  }
}

// Over the point set only; an entry whose patch the editor no longer holds,
// or whose point the patch lacks, has no position to read and is passed by.
void Object::UpdateSelectBounds() {
  bool first = true;
  const Patch* last = nullptr;
  bool own = false;
  for (uint32_t i = 0; i < m_selPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selPoints[i];
    if (i == 0 || s.pPatch != last) {
      last = s.pPatch;
      own = s.pPatch && IndexOfPatch(s.pPatch) >= 0;
    }
    if (!own || s.iPoint >= s.pPatch->GetPointCount()) continue;
    const float* p = s.pPatch->GetPosition(s.iPoint);
    const float* uv = s.pPatch->GetUV(s.iPoint);
    if (first) {
      std::memcpy(m_vSelMin, p, sizeof m_vSelMin);
      std::memcpy(m_vSelMax, p, sizeof m_vSelMax);
      std::memcpy(m_vSelUVMin, uv, sizeof m_vSelUVMin);
      std::memcpy(m_vSelUVMax, uv, sizeof m_vSelUVMax);
      first = false;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (p[k] < m_vSelMin[k]) m_vSelMin[k] = p[k];
      if (p[k] > m_vSelMax[k]) m_vSelMax[k] = p[k];
    }
    for (int k = 0; k < 2; ++k) {
      if (uv[k] < m_vSelUVMin[k]) m_vSelUVMin[k] = uv[k];
      if (uv[k] > m_vSelUVMax[k]) m_vSelUVMax[k] = uv[k];
    }
  }
  if (first) {
    std::memset(m_vSelMin, 0, sizeof m_vSelMin);
    std::memset(m_vSelMax, 0, sizeof m_vSelMax);
    std::memset(m_vSelUVMin, 0, sizeof m_vSelUVMin);
    std::memset(m_vSelUVMax, 0, sizeof m_vSelUVMax);
  }
}

}  // namespace MirelGL
