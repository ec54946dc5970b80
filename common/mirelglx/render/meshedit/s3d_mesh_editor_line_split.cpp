// The line split of the editor object: a selected line or column gets a
// copy beside it (or one on each side), the copies stay welded where the
// line is not selected, the faces between may be cut, and each split point
// gets a segment towards its far neighbour along which it may slide.
//
// Invariants:
// - "Along" positions run over the line's points (columns for a line, lines
//   for a column); "across" indices number the lines (for a line) or the
//   columns (for a column). Insertions go through the target at t 1.0, so
//   each new line copies the line at its index.
// - Selected lines, edges and points of patches the editor no longer holds
//   are passed by; segments of such patches move nothing.
// - The split reads the selection as it stood before the insertions (the
//   old numbering) and ends by selecting the split points.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;

struct Grid {
  uint32_t columns, lines;
  int32_t direction;
  uint32_t Along() const { return direction ? lines : columns; }
  uint32_t Across() const { return direction ? columns : lines; }
  // The point at along position k of across index a.
  uint32_t At(uint32_t k, uint32_t a) const { return direction ? a + k * columns : k + a * columns; }
  uint32_t AcrossOf(uint32_t point) const { return direction ? point % columns : point / columns; }
};

Grid GridOf(const Patch* p, int32_t direction) { return Grid{p->GetColumns(), p->GetLines(), direction}; }

bool IsSelected(const Types::SelectSet& set, Patch* p, uint32_t point) {
  return set.Find(Types::SelectPoint(p, point, 0.0f)) >= 0;
}

// The far end along the across direction, searched through the degenerate
// group the end of the grid shares with its other end. False when none.
bool FarEnd(uint32_t* out, const Patch* p, const Grid& g, uint32_t k, uint32_t from, uint32_t other, bool down,
            uint32_t stop) {
  const uint32_t group = p->GetDegenerateMap(g.At(k, from));
  if (!group || p->GetDegenerateMap(g.At(k, other)) != group) return false;
  uint32_t f = from;
  while (p->GetDegenerateMap(g.At(k, f)) == group && (down ? f > stop : f < stop)) f = down ? f - 1 : f + 1;
  if (p->GetDegenerateMap(g.At(k, f)) == group) return false;
  *out = f;
  return true;
}

}  // namespace

void Object::SplitSelectLine(SegmentArray& segments, SelectPointArray& points, bool bothSides, bool cut,
                             S3DMeshEditorInterface* target) {
  if (!target) target = this;
  // 1. Candidates: the selected lines, else the lines of the selected edges.
  const bool fromLines = m_selLines.GetLength() != 0;
  LineSet candidates;
  if (fromLines) {
    for (uint32_t i = 0; i < m_selLines.GetLength(); ++i)
      if (IndexOfPatch(m_selLines[i].pPatch) >= 0) candidates.Add(m_selLines[i]);
  } else {
    for (uint32_t i = 0; i < m_selEdges.GetLength(); ++i) {
      const PatchEdge& e = m_selEdges[i];
      Patch* p = e.pPatch;
      if (!p || IndexOfPatch(p) < 0 || e.iSmaller >= p->GetGridPointCount() || e.iLarger >= p->GetGridPointCount()) continue;
      const uint32_t c = p->GetColumns();
      if (e.iSmaller % c == e.iLarger % c) candidates.Add(PatchLine(p, 1, e.iSmaller % c));
      else if (e.iSmaller / c == e.iLarger / c) candidates.Add(PatchLine(p, 0, e.iSmaller / c));
    }
  }
  candidates.Sort();
  candidates.Unique();

  // 2. The candidate with the most selected points (gathering degenerate
  // groups once); ties go to the longer, then the earlier one.
  int32_t best = -1;
  uint32_t bestCount = 0, bestLength = 0;
  for (uint32_t n = 0; n < candidates.GetLength(); ++n) {
    const PatchLine& line = candidates[n];
    Patch* p = line.pPatch;
    if (!p || !p->GetGridPointCount()) continue;
    const Grid g = GridOf(p, line.iDirection);
    if (line.iIndex >= g.Across()) continue;
    PointSet gathered;
    uint32_t count = 0;
    for (uint32_t k = 0; k < g.Along(); ++k) {
      const uint32_t q = g.At(k, line.iIndex);
      if (gathered.Find(PatchPoint(p, q)) >= 0) continue;
      if (!IsSelected(m_selLinkedPoints, p, q)) continue;
      ++count;
      Seam members;
      if (p->AddDegenerateMembersToSeam(members, q))
        for (uint32_t m = 0; m < members.GetCount(); ++m) gathered.InsertSorted(members.Entries()[m]);
    }
    if (best < 0 || count > bestCount || (count == bestCount && g.Along() > bestLength)) {
      best = static_cast<int32_t>(n);
      bestCount = count;
      bestLength = g.Along();
    }
  }
  if (best < 0 || !bestCount) return;
  const PatchLine line = candidates[static_cast<uint32_t>(best)];
  Patch* p = line.pPatch;
  const int32_t dir = line.iDirection;
  const Grid old = GridOf(p, dir);
  const uint32_t i = line.iIndex, last = old.Across() - 1;

  // 3. The run of across indices the cut spans.
  uint32_t c0 = i, c1 = i;
  bool wraps = false;
  if (fromLines) {
    for (uint32_t steps = 0; steps < last; ++steps) {
      const uint32_t lower = c0 ? c0 - 1 : last;
      if (!p->AreLinesDegenerated(dir == 1, c0, lower)) break;
      c0 = lower;
    }
    for (uint32_t steps = 0; steps < last; ++steps) {
      const uint32_t upper = c1 < last ? c1 + 1 : 0;
      if (!p->AreLinesDegenerated(dir == 1, c1, upper)) break;
      c1 = upper;
    }
    wraps = c1 < c0;
  } else {
    MSystem::SArraySet<uint32_t> across;
    for (uint32_t k = 0; k < old.Along(); ++k) {
      const uint32_t q = old.At(k, i);
      if (!IsSelected(m_selLinkedPoints, p, q)) continue;
      Seam members;
      if (!p->AddDegenerateMembersToSeam(members, q)) continue;
      for (uint32_t m = 0; m < members.GetCount(); ++m)
        if (members.Entries()[m].iPoint < p->GetGridPointCount())
          across.InsertSorted(old.AcrossOf(members.Entries()[m].iPoint));
    }
    for (uint32_t m = 0; m < across.GetLength(); ++m) {
      if (across[m] < c0) c0 = across[m];
      if (across[m] > c1) c1 = across[m];
    }
    if (across.GetLength() && across[0] == 0 && across[across.GetLength() - 1] == last && last > 0) {
      uint32_t end = 0, start = last;
      while (across.Find(end + 1) >= 0 && end + 1 < last) ++end;
      while (start > end + 1 && across.Find(start - 1) >= 0) --start;
      if (start > end + 1) {
        c0 = start;
        c1 = end;
        wraps = true;
      }
    }
  }

  // 4. Insertions, each a copy of the line at its index.
  auto insert = [&](uint32_t at) {
    if (dir) target->InsertColumn(p, at, 1.0f);
    else target->InsertLine(p, at, 1.0f);
  };
  uint32_t L, R;
  if (wraps) {
    L = c0;
    R = c1;
    if (bothSides) {
      insert(R);
      ++L;
      ++R;
    }
    insert(L);
  } else if (bothSides) {
    insert(c1);
    insert(c0);
    L = c0;
    R = c1 + 2;
  } else {
    insert(c0);
    L = c0;
    R = i + 1;
  }

  // 5. Cut faces, welds of the unselected points, segments of the others.
  const Grid g = GridOf(p, dir);
  const uint32_t across = g.Across();
  FaceSet cutFaces;
  PointSet weld;
  const uint32_t first = segments.GetLength();
  auto record = [&](uint32_t from, uint32_t to) {
    SegmentRecord r;
    r.pPatch = p;
    r.iPoint = from;
    const float* a = p->GetPosition(from);
    const float* b = p->GetPosition(to);
    for (int d = 0; d < 3; ++d) {
      r.start[d] = a[d];
      r.end[d] = b[d];
    }
    segments.Add(r);
  };
  for (uint32_t k = 0; k < g.Along(); ++k) {
    if (cut && L < across) {
      const PatchFace face(p, g.At(k, L));
      p->SetFaceMap(face.iFace, 0);
      p->SetFacesChanged();
      cutFaces.InsertSorted(face);
    }
    if (!IsSelected(m_selLinkedPoints, p, old.At(k, i))) {
      weld.Clear();
      weld.InsertSorted(PatchPoint(p, g.At(k, L)));
      if (i + 1 < across) weld.InsertSorted(PatchPoint(p, g.At(k, i + 1)));
      if (bothSides && R < across) weld.InsertSorted(PatchPoint(p, g.At(k, R)));
      target->ShrinkPoints(weld, 0);
      continue;
    }
    // Far ends: the next index outward, round the grid when the run or the
    // patch wraps, else through a group joining both ends of the grid.
    const bool wrapped = wraps || p->IsWrap(dir);
    uint32_t f = 0, h = 0;
    bool left = true, right = true;
    if (L > 0) f = L - 1;
    else if (wrapped) f = across - 1;
    else left = FarEnd(&f, p, g, k, across - 1, 0, true, R);
    if (R + 1 < across) h = R + 1;
    else if (wrapped) h = 0;
    else right = R < across && FarEnd(&h, p, g, k, 0, R, false, L);
    if (left) record(g.At(k, L), g.At(k, f));
    if (right) record(g.At(k, R), g.At(k, h));
  }

  // 6-8. The split points become the selection.
  for (uint32_t s = first; s < segments.GetLength(); ++s) points.Add(SelectPoint(segments[s].pPatch, segments[s].iPoint, 1.0f));
  std::stable_sort(points.GetData(), points.GetData() + points.GetLength());
  SetModified();
  if (cut) target->NotifyUpdateFace(cutFaces);
  SelectSet selection;
  for (uint32_t s = 0; s < points.GetLength(); ++s) selection.Add(points[s]);
  SetSelectPoints(selection);
  UpdateSelectByPoints();
}

void Object::MoveSegmentPoints(const SegmentArray& segments, double distance, const SelectSet& updated,
                               S3DMeshEditorInterface* listener) {
  for (uint32_t n = 0; n < segments.GetLength(); ++n) {
    const SegmentRecord& r = segments[n];
    Patch* p = r.pPatch;
    if (!p || IndexOfPatch(p) < 0 || r.iPoint >= p->GetPointCount()) continue;
    float dir[3];
    for (int d = 0; d < 3; ++d) dir[d] = r.end[d] - r.start[d];
    const double len = std::sqrt(double(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]));
    if (!(len > 0.0)) continue;
    const double s = distance < len ? distance : len;
    float to[3];
    for (int d = 0; d < 3; ++d) to[d] = float(double(dir[d]) * (s / len)) + r.start[d];
    // A distance of no number, or one far beyond the segment backwards,
    // would write points of no number or at infinity: the point stays.
    if (!std::isfinite(to[0]) || !std::isfinite(to[1]) || !std::isfinite(to[2])) continue;
    Seam members;
    if (p->AddDegenerateMembersToSeam(members, r.iPoint)) {
      for (uint32_t m = 0; m < members.GetCount(); ++m)
        if (members.Entries()[m].iPoint < p->GetPointCount()) p->SetPosition(members.Entries()[m].iPoint, to);
    } else {
      p->SetPosition(r.iPoint, to);
    }
    p->SetFaceNormalsStale();
  }
  SetModified();
  if (listener) listener->NotifyUpdateVertex(updated);
}

}  // namespace MirelGL
