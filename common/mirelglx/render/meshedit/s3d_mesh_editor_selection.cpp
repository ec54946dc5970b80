// Selection sets: conversions between the set kinds, widening to welded
// points, splitting a point selection, and patch pointers <-> indices.
//
// Every set is kept sorted by its record order (patch address first);
// "sort and unique" is the set's Sort then Unique, so the survivors of equal
// keys are the set's own choice. Lookups in a sorted selection halve it.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace MirelGL {

namespace {

using Types = S3DMeshEditorTypes;

template <class S>
void SortUnique(S& set) {
  set.Sort();
  set.Unique();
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

// A sorted selection and the points added to it while it is widened: the
// added keys are hashed beside it (each once; a key the selection holds keeps
// its entry), then sorted and merged in from the back in one pass.
class WideningPoints {
 public:
  explicit WideningPoints(Types::SelectSet& selection) : m_selection(selection) {}

  // Whether either holds the key; its weight then goes to *weight.
  bool Find(const Types::SelectPoint& key, float* weight) const {
    const int32_t at = m_selection.Find(key);
    if (at >= 0) {
      *weight = m_selection[static_cast<uint32_t>(at)].weight;
      return true;
    }
    const auto it = m_index.find(key);
    if (it == m_index.end()) return false;
    *weight = m_added[it->second].weight;
    return true;
  }

  void Add(const Types::SelectPoint& point) {
    if (m_selection.Find(point) >= 0) return;
    if (m_index.emplace(point, m_added.size()).second) m_added.push_back(point);
  }

  // The keys are distinct on both sides, so the merge has no ties to order.
  void MergeIntoSelection() {
    if (m_added.empty()) return;
    std::sort(m_added.begin(), m_added.end());
    const uint32_t n = m_selection.GetLength(), m = static_cast<uint32_t>(m_added.size());
    m_selection.SetLength(n + m);
    Types::SelectPoint* a = m_selection.GetData();
    uint32_t i = n, j = m, k = n + m;
    while (j > 0) {
      if (i > 0 && m_added[j - 1] < a[i - 1]) a[--k] = a[--i];
      else a[--k] = m_added[--j];
    }
    m_added.clear();
    m_index.clear();
  }

 private:
  struct KeyHash {
    size_t operator()(const Types::SelectPoint& p) const {
      uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p.pPatch)) * 0x9E3779B97F4A7C15ull;
      h ^= p.iPoint + 0x7F4A7C15ull + (h << 6) + (h >> 2);
      h ^= h >> 31;
      h *= 0xBF58476D1CE4E5B9ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };

  Types::SelectSet& m_selection;
  std::vector<Types::SelectPoint> m_added;
  std::unordered_map<Types::SelectPoint, size_t, KeyHash> m_index;
};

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

// The patches are taken in address order, each once, so the points come
// out in the set's order and the sort finds nothing to do.
void S3DMeshEditor::SelectAllPoints(SelectSet& out, const PatchPointers& patches) {
  out.Clear();
  meshedit::PatchSet ordered;
  for (uint32_t i = 0; i < patches.GetLength(); ++i)
    if (patches[i]) ordered.Add(patches[i]);
  SortUnique(ordered);
  uint64_t total = 0;
  for (uint32_t i = 0; i < ordered.GetLength(); ++i) total += ordered[i].pPatch->GetPointCount();
  if (total < 0xFFFFFFFFu) out.Reserve(static_cast<uint32_t>(total));
  for (uint32_t i = 0; i < ordered.GetLength(); ++i) {
    Patch* patch = ordered[i].pPatch;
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
    if (i > 0 && patch == selection[i - 1].pPatch) continue;  // seen just now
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

// Seams in list order, then the groups of each selected patch: a seam (a
// group) with a member in the selection as it stands by then adds its other
// members with the weight of its first member held. The additions are kept
// beside the selection and merged into it once per step, in place of a
// sorted insert (a shift of the tail) per point.
void S3DMeshEditor::ExpandToLinkedPoints(SelectSet& selection) const {
  SortUnique(selection);
  {
    WideningPoints widened(selection);
    for (uint32_t s = 0; s < m_seams.GetLength(); ++s) {
      const Seam* seam = m_seams[s];
      const uint32_t n = seam->GetCount();
      const auto& entries = seam->Entries();
      float w = 0.0f;
      bool found = false;
      for (uint32_t i = 0; i < n && !found; ++i) found = widened.Find(SelectPoint(entries[i], 0.0f), &w);
      if (!found) continue;
      for (uint32_t i = 0; i < n; ++i) widened.Add(SelectPoint(entries[i], w));
    }
    widened.MergeIntoSelection();
  }
  // Each selected point's group, found through the patch's map (not by
  // walking every group): a group's members all take the weight of its
  // first member (in member order) held by then. Groups share no member, so
  // the order the groups are met in changes nothing; each is met once
  // (its first member and a selected point, sorted, the repeats skipped).
  PatchPointers patches;
  CollectPatches(patches, selection);
  WideningPoints widened(selection);
  std::vector<std::pair<uint32_t, uint32_t>> groups;  // first member, a selected point
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const SelectPoint* begin = selection.GetData();
    const SelectPoint* end = begin + selection.GetLength();
    groups.clear();
    for (const SelectPoint* at = std::lower_bound(begin, end, SelectPoint(patch, 0, 0.0f));
         at < end && at->pPatch == patch; ++at) {
      Patch::Group group;
      const uint32_t* members = patch->GetDegenerateGroup(&group, at->iPoint);
      if (members && group.count) groups.emplace_back(members[0], at->iPoint);
    }
    std::sort(groups.begin(), groups.end());
    for (size_t k = 0; k < groups.size(); ++k) {
      if (k && groups[k].first == groups[k - 1].first) continue;
      Patch::Group group;
      const uint32_t* members = patch->GetDegenerateGroup(&group, groups[k].second);
      if (!members) continue;
      float w = 0.0f;
      bool found = false;
      for (uint32_t m = 0; m < group.count && !found; ++m)
        found = widened.Find(SelectPoint(patch, members[m], 0.0f), &w);
      if (!found) continue;
      for (uint32_t m = 0; m < group.count; ++m) widened.Add(SelectPoint(patch, members[m], w));
    }
  }
  widened.MergeIntoSelection();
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

// Records whose equal keys are equal records (faces, edges, lines carry
// nothing besides their key), so any sort leaves the same set.
template <class S>
void SortPlainUnique(S& set) {
  auto* begin = set.GetData();
  auto* end = begin + set.GetLength();
  if (!std::is_sorted(begin, end)) std::sort(begin, end);
  set.SetLength(static_cast<uint32_t>(std::unique(begin, end) - begin));
}

// Appends one patch's edges to out in their order without repeats: counted
// into buckets by the smaller end (points below n), each bucket (a few
// edges) ordered by the larger end; ends past the points follow, sorted.
void AppendEdgesInOrder(Types::EdgeSet& out, Types::Patch* patch, const Types::PointPair* local, uint32_t count,
                        uint32_t n, MSystem::SArray<uint32_t>& counts, MSystem::SArray<Types::PointPair>& scratch) {
  counts.SetLength(0);
  counts.SetLength(n + 1);
  MSystem::SArray<Types::PointPair> far;
  for (uint32_t i = 0; i < count; ++i) {
    if (local[i].iSmaller < n) ++counts[local[i].iSmaller + 1];
    else far.Add(local[i]);
  }
  for (uint32_t k = 1; k <= n; ++k) counts[k] += counts[k - 1];
  if (scratch.GetLength() < counts[n]) scratch.SetLength(counts[n]);
  for (uint32_t i = 0; i < count; ++i)
    if (local[i].iSmaller < n) scratch[counts[local[i].iSmaller]++] = local[i];
  // Room for every edge; the length is cut back to those written.
  const uint32_t first = out.GetLength();
  Types::PatchEdge* to = out.GetBuffer(first + count) + first;
  uint32_t written = 0;
  // counts[k] is now the end of bucket k.
  uint32_t begin = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t end = counts[k];
    for (uint32_t i = begin + 1; i < end; ++i)
      for (uint32_t j = i; j > begin && scratch[j].iLarger < scratch[j - 1].iLarger; --j) {
        const Types::PointPair t = scratch[j];
        scratch[j] = scratch[j - 1];
        scratch[j - 1] = t;
      }
    for (uint32_t i = begin; i < end; ++i)
      if (i == begin || !(scratch[i] == scratch[i - 1]))
        to[written++] = Types::PatchEdge(patch, scratch[i].iSmaller, scratch[i].iLarger);
    begin = end;
  }
  std::sort(far.GetData(), far.GetData() + far.GetLength());
  for (uint32_t i = 0; i < far.GetLength(); ++i)
    if (i == 0 || !(far[i] == far[i - 1])) to[written++] = Types::PatchEdge(patch, far[i].iSmaller, far[i].iLarger);
  out.SetLength(first + written);
}

// One patch at a time: its selected points as a byte map (taken from the
// selection's run of that patch), every face slot's sides and corners
// tested in it, and the lines and columns that a side lay on kept as flags,
// so no set is searched per corner and no side list is sorted per line.
void S3DMeshEditor::AnalyzeSelection(FaceSet& faces, FaceSet& holes, EdgeSet& edges, LineSet& lines,
                                     const SelectSet& selection) const {
  faces.Clear();
  holes.Clear();
  edges.Clear();
  lines.Clear();
  PatchPointers patches;
  CollectPatches(patches, selection);
  MSystem::SArray<uint8_t> on, lineFlag, columnFlag, sideSeen;
  // local: the patch's edges as met (each grid side twice), in a buffer
  // that only grows, so it is not zero-filled again for every patch.
  MSystem::SArray<PointPair> local, scratch;
  MSystem::SArray<uint32_t> counts;
  uint32_t met = 0;
  for (uint32_t i = 0; i < patches.GetLength(); ++i) {
    Patch* patch = patches[i];
    if (!patch) continue;
    const uint32_t C = patch->GetColumns(), L = patch->GetLines(), g = C * L, n = patch->GetPointCount();
    on.SetLength(0);
    on.SetLength(n);
    // The selection is sorted: the patch's entries are one run.
    uint32_t at = 0, hi = selection.GetLength();
    while (at < hi) {
      const uint32_t mid = at + (hi - at) / 2;
      if (selection[mid] < SelectPoint(patch, 0, 0.0f)) at = mid + 1;
      else hi = mid;
    }
    for (; at < selection.GetLength() && selection[at].pPatch == patch; ++at)
      if (selection[at].iPoint < n) on[selection[at].iPoint] = 1;
    auto selected = [&](uint32_t p) { return p < n && on[p] != 0; };
    // A grid side is named by the point it starts from and its direction
    // (bit 1 along a line, bit 2 down a column), so a side two faces share
    // is listed once.
    sideSeen.SetLength(0);
    sideSeen.SetLength(n);
    lineFlag.SetLength(0);
    lineFlag.SetLength(L);
    columnFlag.SetLength(0);
    columnFlag.SetLength(C);
    const bool strip = C == 1 || L == 1;
    met = 0;
    const uint64_t most = 4 * uint64_t{g} + 3 * uint64_t{patch->GetTriangleCount()};
    if (most >= 0xFFFFFFFFu) continue;  // no such patch fits in memory
    if (local.GetLength() < most) local.SetLength(static_cast<uint32_t>(most));
    // Faces and holes of the grid come in slot order: written straight
    // into room made for all of them.
    const uint32_t faceFirst = faces.GetLength(), holeFirst = holes.GetLength();
    PatchFace* faceOut = faces.GetBuffer(faceFirst + g) + faceFirst;
    PatchFace* holeOut = holes.GetBuffer(holeFirst + g) + holeFirst;
    uint32_t faceCount = 0, holeCount = 0;
    const uint32_t faceColumns = patch->GetFaceColumnCount(), faceLines = patch->GetFaceLineCount();
    for (uint32_t r = 0; r < L; ++r) {
      const uint32_t r1 = r + 1 == L ? 0 : r + 1;
      for (uint32_t c = 0; c < C; ++c) {
        const bool face = c < faceColumns && r < faceLines;
        if (!strip && !face) continue;
        const uint32_t c1 = c + 1 == C ? 0 : c + 1, f = c + r * C;
        // Corners in face order: (c, r), (c + 1, r), (c + 1, r + 1), (c, r + 1).
        const uint32_t corner[4] = {f, c1 + r * C, c1 + r1 * C, c + r1 * C};
        const uint32_t sideKey[4] = {corner[0], corner[1], corner[3], corner[0]};
        static constexpr uint8_t kSideBit[4] = {1, 2, 1, 2};
        bool sel[4];
        for (uint32_t k = 0; k < 4; ++k) sel[k] = selected(corner[k]);
        // The line or column each side lies on: line r, column c + 1, line
        // r + 1, column c.
        uint8_t* sideFlag[4] = {&lineFlag[r], &columnFlag[c1], &lineFlag[r1], &columnFlag[c]};
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t a = corner[k], b = corner[(k + 1) % 4];
          if (!sel[k] || !sel[(k + 1) % 4] || a == b) continue;
          *sideFlag[k] = 1;
          uint8_t& seen = sideSeen[sideKey[k]];
          if (seen & kSideBit[k]) continue;
          seen |= kSideBit[k];
          local[met++] = PointPair(a, b);
        }
        if (sel[0] && sel[1] && sel[2] && sel[3] && face) {
          if (patch->GetFaceMap(f) != 0) faceOut[faceCount++] = PatchFace(patch, f);
          else holeOut[holeCount++] = PatchFace(patch, f);
        }
      }
    }
    faces.SetLength(faceFirst + faceCount);
    holes.SetLength(holeFirst + holeCount);
    for (uint32_t k = 0; k < patch->GetTriangleCount(); ++k) {
      uint32_t corner[3];
      patch->GetTriangle(k, corner);
      bool sel[3];
      for (uint32_t j = 0; j < 3; ++j) sel[j] = selected(corner[j]);
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t a = corner[j], b = corner[(j + 1) % 3];
        if (sel[j] && sel[(j + 1) % 3] && a != b) local[met++] = PointPair(a, b);
      }
      if (sel[0] && sel[1] && sel[2]) {
        if (patch->GetFaceMap(g + k) != 0) faces.Add(PatchFace(patch, g + k));
        else holes.Add(PatchFace(patch, g + k));
      }
    }
    AppendEdgesInOrder(edges, patch, local.GetData(), met, n, counts, scratch);
    for (uint32_t r = 0; r < L; ++r) {
      bool whole = lineFlag[r] != 0;
      for (uint32_t c = 0; c < C && whole; ++c) whole = selected(r * C + c);
      if (whole) lines.Add(PatchLine(patch, 0, r));
    }
    for (uint32_t c = 0; c < C; ++c) {
      bool whole = columnFlag[c] != 0;
      for (uint32_t r = 0; r < L && whole; ++r) whole = selected(c + r * C);
      if (whole) lines.Add(PatchLine(patch, 1, c));
    }
  }
  SortPlainUnique(faces);
  SortPlainUnique(holes);
  SortPlainUnique(edges);
  SortPlainUnique(lines);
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
