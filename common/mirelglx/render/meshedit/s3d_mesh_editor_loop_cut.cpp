// The loop cut of the editor object: a new line (or column) across a chosen
// edge at a fraction t of it, carried on into welded neighbour patches, so a
// ring of faces is split all round a mesh of several patches.
//
// Invariants:
// - A cut-line record {direction, index, patch, t} inserts before index;
//   the line before it is index - 1 (the last line for 0), the line after
//   it the one that had the index.
// - Collection walks neighbours depth first in the order a recursive walk
//   would, with an explicit stack: a ring of thousands of patches needs no
//   deep call chain. A patch is entered while it has at most one record.
// - Records of patches the editor no longer holds, past their grid, or
//   whose fraction is no finite number are left alone.
// - Applying goes through the target, then the new points that coincide
//   across patches are welded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;

// Positions along the line to insert, and the point at position v of
// across index a (a line for direction 0, a column for 1).
uint32_t Along(const Patch* p, uint32_t direction) { return direction ? p->GetLines() : p->GetColumns(); }
uint32_t Across(const Patch* p, uint32_t direction) { return direction ? p->GetColumns() : p->GetLines(); }
uint32_t PointAt(const Patch* p, uint32_t direction, uint32_t v, uint32_t a) {
  return direction ? a + v * p->GetColumns() : v + a * p->GetColumns();
}
uint32_t Before(const Patch* p, uint32_t direction, uint32_t index) {
  return index ? index - 1 : Across(p, direction) - 1;
}

bool HasRecord(const Object::CutLineArray& records, const Object::CutLine& r) {
  for (uint32_t k = 0; k < records.GetLength(); ++k)
    if (records[k].pPatch == r.pPatch && records[k].iDirection == r.iDirection && records[k].iIndex == r.iIndex)
      return true;
  return false;
}

// A record names a line of a grid patch the editor holds, at a fraction
// that is a number: a fraction of no number or infinite would place the
// whole new line at no number or at infinity.
bool IsUsable(const S3DMeshEditor& editor, const Object::CutLine& r) {
  const Patch* p = r.pPatch;
  return p && editor.IndexOfPatch(p) >= 0 && p->GetGridPointCount() && r.iIndex < Across(p, r.iDirection) &&
         std::isfinite(r.t);
}

// The point's position when it names a point of its patch and every
// coordinate is finite, else null.
const float* PositionOf(const Types::PatchPoint& q) {
  if (!q.pPatch || q.iPoint >= q.pPatch->GetPointCount()) return nullptr;
  const float* v = q.pPatch->GetPosition(q.iPoint);
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) ? v : nullptr;
}

// Cells of 2e-8 along each axis, keyed by their lower corner's count.
double CellOf(float v) { return std::floor(double(v) * 5e7); }

struct WeldCell {
  double x, y, z;
  uint32_t index;
  bool SameCell(const WeldCell& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator<(const WeldCell& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    if (z != o.z) return z < o.z;
    return index < o.index;
  }
};

float Blend(float a, float b, double t) { return float(double(b - a) * t) + a; }

// One walk step of the collection: the record, the t it was entered with,
// and where its scan of positions and linked pairs stands.
struct Frame {
  Object::CutLine record;
  double t;
  uint32_t v;
  uint32_t x;
  uint32_t y;
};

}  // namespace

bool Object::GetCutLineOfEdge(CutLine& out, const PatchEdge& edge, double t) {
  Patch* p = edge.pPatch;
  if (!p) return false;
  const uint32_t c = p->GetColumns(), grid = p->GetGridPointCount();
  const uint32_t a = edge.iSmaller, b = edge.iLarger;
  if (a >= grid || b >= grid) return false;
  if (a % c == b % c) {
    out = a / c == 0 && b / c > 1 ? CutLine{0, 0, p, 1.0 - t} : CutLine{0, b / c, p, t};
    return true;
  }
  if (a / c == b / c) {
    out = a % c == 0 && b % c > 1 ? CutLine{1, 0, p, 1.0 - t} : CutLine{1, b % c, p, t};
    return true;
  }
  return false;
}

uint32_t Object::CountCutLinesOfPatch(const CutLineArray& records, const Patch* patch) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < records.GetLength(); ++k)
    if (records[k].pPatch == patch) ++n;
  return n;
}

uint32_t Object::IndexOfEdge(const EdgeArray& edges, const PatchEdge& edge) {
  for (uint32_t k = 0; k < edges.GetLength(); ++k)
    if (edges[k] == edge) return k;
  return 0xFFFFFFFFu;
}

bool Object::CollectCutLines(CutLineArray& records, const PatchEdge& edge, double t) const {
  CutLine first;
  if (IndexOfPatch(edge.pPatch) < 0 || !GetCutLineOfEdge(first, edge, t) || HasRecord(records, first)) return false;
  records.Add(first);
  MSystem::SArray<Frame> stack;
  stack.Add(Frame{first, t, 0, 0, 0});
  PointSet la, lb;
  while (stack.GetLength()) {
    const uint32_t top = stack.GetLength() - 1;
    const Frame f = stack[top];
    Patch* p = f.record.pPatch;
    const uint32_t dir = f.record.iDirection;
    if (f.v >= Along(p, dir)) {
      stack.RemoveAt(top);
      continue;
    }
    const PatchPoint a(p, PointAt(p, dir, f.v, Before(p, dir, f.record.iIndex)));
    const PatchPoint b(p, PointAt(p, dir, f.v, f.record.iIndex));
    la.Clear();
    lb.Clear();
    bool entered = false;
    if (GetLinkedPoints(la, a) && GetLinkedPoints(lb, b) && la.GetLength()) {
      // Resume the pair scan where the last entered neighbour left it.
      for (uint32_t x = f.x; x < la.GetLength() && !entered; ++x) {
        Patch* q = la[x].pPatch;
        if (!q || q == p) continue;
        for (uint32_t y = x == f.x ? f.y : 0; y < lb.GetLength(); ++y) {
          if (lb[y].pPatch != q) continue;
          const uint32_t px = la[x].iPoint, py = lb[y].iPoint;
          if (!q->IsGridEdge(px, py) || CountCutLinesOfPatch(records, q) > 1) continue;
          const double tt = px < py ? f.t : 1.0 - f.t;
          CutLine next;
          if (!GetCutLineOfEdge(next, PatchEdge(q, px, py), tt) || HasRecord(records, next)) continue;
          records.Add(next);
          stack[top].x = x;
          stack[top].y = y + 1;
          stack.Add(Frame{next, tt, 0, 0, 0});
          entered = true;
          break;
        }
      }
    }
    if (!entered) {
      stack[top].v = f.v + 1;
      stack[top].x = stack[top].y = 0;
    }
  }
  return true;
}

void Object::ShiftPointsForLine(PointSet& points, const Patch* patch, uint32_t index) {
  if (!patch || !patch->GetColumns()) return;
  const uint32_t c = patch->GetColumns();
  for (uint32_t k = 0; k < points.GetLength(); ++k)
    if (points[k].pPatch == patch && points[k].iPoint / c >= index) points[k].iPoint += c;
}

void Object::ShiftPointsForColumn(PointSet& points, const Patch* patch, uint32_t index) {
  if (!patch || !patch->GetColumns()) return;
  const uint32_t c = patch->GetColumns(), grid = patch->GetGridPointCount();
  for (uint32_t k = 0; k < points.GetLength(); ++k) {
    if (points[k].pPatch != patch) continue;
    const uint32_t q = points[k].iPoint;
    // Extra points follow the grid, which grows by one point per line.
    if (q >= grid) {
      points[k].iPoint = q + patch->GetLines();
      continue;
    }
    const uint32_t col = q % c, row = q / c;
    points[k].iPoint = col + row * (c + 1) + (col >= index ? 1 : 0);
  }
}

void Object::PreviewCutLine(MSystem::SArray<S4DFloatVector>& out, const CutLine& r, bool snap) const {
  const Patch* p = r.pPatch;
  if (!IsUsable(*this, r)) return;
  for (uint32_t v = 0; v < Along(p, r.iDirection); ++v) {
    const uint32_t a = PointAt(p, r.iDirection, v, Before(p, r.iDirection, r.iIndex));
    const uint32_t b = PointAt(p, r.iDirection, v, r.iIndex);
    const float* pa = p->GetPosition(a);
    const float* pb = p->GetPosition(b);
    Patch* mp = const_cast<Patch*>(p);
    S4DFloatVector o;
    if (snap && r.t < 0.5 && GetSeams().FindSeamOfPoint(PatchPoint(mp, a)) >= 0) {
      o = S4DFloatVector{pa[0], pa[1], pa[2], 0.0f};
    } else if (snap && r.t >= 0.5 && GetSeams().FindSeamOfPoint(PatchPoint(mp, b)) >= 0) {
      o = S4DFloatVector{pb[0], pb[1], pb[2], 0.0f};
    } else {
      o = S4DFloatVector{Blend(pa[0], pb[0], r.t), Blend(pa[1], pb[1], r.t), Blend(pa[2], pb[2], r.t), 0.0f};
    }
    out.Add(o);
  }
}

void Object::ApplyCutLine(PointSet& points, const CutLine& r, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  Patch* p = r.pPatch;
  if (!IsUsable(*this, r)) return;
  if (r.iDirection) {
    ShiftPointsForColumn(points, p, r.iIndex);
    target->InsertColumn(p, r.iIndex, float(r.t));
  } else {
    ShiftPointsForLine(points, p, r.iIndex);
    target->InsertLine(p, r.iIndex, float(r.t));
  }
  const uint32_t i = r.iIndex, before = Before(p, r.iDirection, i), after = i + 1;
  FaceSet faces;
  for (uint32_t v = 0; v < Along(p, r.iDirection); ++v) {
    const uint32_t f = PointAt(p, r.iDirection, v, i);
    const uint32_t pp = PointAt(p, r.iDirection, v, before);
    const uint32_t n = PointAt(p, r.iDirection, v, after);
    const float* a = p->GetPosition(pp);
    const float* b = p->GetPosition(n);
    const float xyz[3] = {Blend(a[0], b[0], r.t), Blend(a[1], b[1], r.t), Blend(a[2], b[2], r.t)};
    p->SetPosition(f, xyz);
    p->SetFaceNormalsStale();
    points.InsertSorted(PatchPoint(p, f));
    p->SetFaceMap(f, p->IsValidFace(pp) ? p->GetFaceMap(pp) : 0);
    p->SetFacesChanged();
    faces.InsertSorted(PatchFace(p, f));
  }
  SetModified();
  ClearSelect();
  target->NotifyUpdateFace(faces);
}

void Object::LoopCut(PointSet& points, const CutLineArray& records, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  for (uint32_t k = 0; k < records.GetLength(); ++k) {
    CutLine r = records[k];
    for (uint32_t e = 0; e < k; ++e)
      if (records[e].pPatch == r.pPatch && records[e].iDirection == r.iDirection && records[e].iIndex < records[k].iIndex)
        ++r.iIndex;
    ApplyCutLine(points, r, target);
  }
  // Weld the new points that coincide (across patches, as a seam does):
  // each point, first to last, takes the later points closer than 1e-8
  // that no earlier point took. Candidates come from cells twice that size
  // (a close pair lies in the same or neighbouring cells on every axis), so
  // a cut of 100,000 points compares each with its few neighbours only.
  // Points without finite positions are close to nothing.
  const uint32_t n = points.GetLength();
  std::vector<WeldCell> cells;
  cells.reserve(n);
  for (uint32_t e = 0; e < n; ++e) {
    const float* a = PositionOf(points[e]);
    if (a) cells.push_back(WeldCell{CellOf(a[0]), CellOf(a[1]), CellOf(a[2]), e});
  }
  std::sort(cells.begin(), cells.end());
  std::vector<uint8_t> taken(n, 0);
  PointSet group;
  for (uint32_t e = 0; e < n; ++e) {
    const PatchPoint pe = points[e];
    const float* a = taken[e] ? nullptr : PositionOf(pe);
    if (!a) continue;
    group.Clear();
    const double key[3] = {CellOf(a[0]), CellOf(a[1]), CellOf(a[2])};
    WeldCell probed[27];
    uint32_t probes = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          // Far from 0 a neighbouring cell's key may round to this one's.
          const WeldCell probe{key[0] + dx, key[1] + dy, key[2] + dz, 0};
          bool seen = false;
          for (uint32_t s = 0; s < probes && !seen; ++s) seen = probed[s].SameCell(probe);
          if (seen) continue;
          probed[probes++] = probe;
          for (auto it = std::lower_bound(cells.begin(), cells.end(), probe); it != cells.end() && it->SameCell(probe);
               ++it) {
            const uint32_t k = it->index;
            if (k <= e || taken[k]) continue;
            const float* b = PositionOf(points[k]);
            const float ax = b[0] - a[0], ay = b[1] - a[1], az = b[2] - a[2];
            if (!(std::sqrt(double(ax * ax + ay * ay + az * az)) < 1e-8)) continue;
            taken[k] = 1;
            group.InsertSorted(points[k]);
          }
        }
    if (!group.GetLength()) continue;
    group.InsertSorted(pe);
    target->ShrinkPoints(group, 0);
  }
  PointSet kept;
  for (uint32_t e = 0; e < n; ++e)
    if (!taken[e]) kept.Add(points[e]);
  points = kept;
}

}  // namespace MirelGL
