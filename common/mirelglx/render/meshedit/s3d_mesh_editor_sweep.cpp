// The face sweep: the selected faces leave their patches as "_sweep"
// copies (optionally leaving "_back" copies turned over in their place),
// and "_side" strips of two lines join each rim of the copies to the rim of
// the hole (or of the back copy). Whole patches whose rims are whole lines
// or columns are extended at those ends instead.
//
// Invariants:
// - Every change of the patch list, every weld and every face or vertex
//   notice goes through the target, so a bridge repeats the sweep.
// - Rim loops are closed (first point repeated last) and walk with the
//   selected faces on their second side.
// - Selected faces of patches the editor no longer holds are dropped from
//   the selection first.
// - Only grid faces (f below lines x columns) make rims and copy rectangles;
//   selected extra triangles neither stretch a copy past the grid nor open a
//   rim.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

void* Object::PointLoop::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void Object::PointLoop::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;

// The corner pairs of a grid face's four edges, in walking order.
constexpr uint32_t kFaceEdges[4][2] = {{0, 1}, {1, 3}, {0, 2}, {2, 3}};

bool IsGridFaceEntry(const Types::PatchFace& f) {
  return f.pPatch && f.iFace < f.pPatch->GetGridPointCount();
}

bool HasFace(const Types::FaceSet& faces, Patch* patch, uint32_t f) {
  return faces.Find(Types::PatchFace(patch, f)) >= 0;
}

struct CopyEntry {
  Patch* copy = nullptr;
  Object::GridOrigin origin;
};
using CopyMap = meshedit::SAddressMap<Patch*, CopyEntry>;

// The point of the copy at the source point's place, or false when the
// point lies outside the copy's rectangle.
bool PointInCopy(uint32_t* out, const CopyEntry& entry, uint32_t cx, uint32_t cy) {
  const Patch* m = entry.copy;
  if (!m || cx < entry.origin.column || cy < entry.origin.line) return false;
  const uint32_t x = cx - entry.origin.column, y = cy - entry.origin.line;
  if (x >= m->GetColumns() || y >= m->GetLines()) return false;
  *out = x + y * m->GetColumns();
  return true;
}

// Chaining: walk rim edges point to point, backing up at dead ends, until
// the walk meets a point of its own path. The walk takes the first unused
// edge (in edge order) at its point; each point's edges are listed once,
// and the path knows where each of its points first stands, so a rim of
// 100,000 edges costs no search through all of them per step.
void ChainRimEdges(Object::LoopList& loops, const std::vector<Types::PatchEdge>& rim) {
  using PatchEdge = Types::PatchEdge;
  using PatchPoint = Types::PatchPoint;
  const uint32_t count = static_cast<uint32_t>(rim.size());
  std::vector<uint8_t> present(count, 1);
  // (patch, point, edge index) for both ends of every edge.
  struct End {
    uintptr_t patch;
    uint32_t point;
    uint32_t edge;
    bool operator<(const End& o) const {
      if (patch != o.patch) return patch < o.patch;
      return point != o.point ? point < o.point : edge < o.edge;
    }
  };
  std::vector<End> ends;
  ends.reserve(size_t{count} * 2);
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(rim[i].pPatch);
    ends.push_back(End{p, rim[i].iSmaller, i});
    ends.push_back(End{p, rim[i].iLarger, i});
  }
  std::sort(ends.begin(), ends.end());
  auto indexOf = [&](const PatchEdge& e) {
    return static_cast<uint32_t>(std::lower_bound(rim.begin(), rim.end(), e) - rim.begin());
  };
  auto next = [&](Patch* patch, uint32_t point) -> int64_t {
    const End key{reinterpret_cast<uintptr_t>(patch), point, 0};
    for (auto it = std::lower_bound(ends.begin(), ends.end(), key);
         it != ends.end() && it->patch == key.patch && it->point == point; ++it)
      if (present[it->edge]) return it->edge;
    return -1;
  };

  Object::PointLoop path;
  std::vector<PatchEdge> walked;
  std::unordered_map<uint32_t, uint32_t> firstAt;  // point -> its first place in the path
  auto push = [&](const PatchPoint& q) {
    firstAt.emplace(q.iPoint, path.GetLength());
    path.Add(q);
  };
  bool open = false;
  Patch* patch = nullptr;
  uint32_t current = 0, head = 0, left = count;
  while (left) {
    if (!open) {
      while (!present[head]) ++head;
      const PatchEdge first = rim[head];
      present[head] = 0;
      --left;
      path.Clear();
      firstAt.clear();
      push(PatchPoint(first.pPatch, first.iSmaller));
      push(PatchPoint(first.pPatch, first.iLarger));
      walked.clear();
      walked.push_back(first);
      walked.push_back(first);
      patch = first.pPatch;
      current = first.iLarger;
      open = true;
    }
    const int64_t found = next(patch, current);
    if (found < 0) {
      if (path.GetLength() > 1) {
        const uint32_t at = path.GetLength() - 1;
        const auto held = firstAt.find(path[at].iPoint);
        if (held != firstAt.end() && held->second == at) firstAt.erase(held);
        path.RemoveAt(at);
        current = path[path.GetLength() - 1].iPoint;
      } else {
        open = false;
      }
      continue;
    }
    const PatchEdge e = rim[static_cast<size_t>(found)];
    present[static_cast<size_t>(found)] = 0;
    --left;
    current = e.iSmaller != current ? e.iSmaller : e.iLarger;
    const auto seen = firstAt.find(current);
    const uint32_t n = path.GetLength() + 1;
    const int64_t l = seen != firstAt.end() && seen->second + 3 <= n ? int64_t{seen->second} : -1;
    push(PatchPoint(patch, current));
    walked.push_back(e);
    if (l < 0) continue;
    if (l) {
      for (uint32_t k = 1; k <= l && k < walked.size(); ++k) {
        const uint32_t i = indexOf(walked[k]);
        if (i < count && !present[i]) {
          present[i] = 1;
          ++left;
          if (i < head) head = i;
        }
      }
      path.RemoveBetween(0, static_cast<uint32_t>(l));
    }
    Object::PointLoop* loop = new Object::PointLoop;
    if (loop) {
      *static_cast<MSystem::SArray<PatchPoint>*>(loop) = path;
      loops.Add(loop);
    }
    open = false;
  }
}

}  // namespace

// The source's name with a suffix.
MSystem::SString Object::SuffixedName(const Patch* source, const char16_t* suffix) {
  MSystem::SString name = source->GetName();
  name += suffix;
  return name;
}


void Object::GetFaceBoundaryLoops(LoopList& loops, const FaceSet& faces) const {
  // Every grid face's four edges; an edge met twice lies between two
  // selected faces. Collected and sorted once: inserting one by one into a
  // sorted set would move the set's tail for each of 100,000 faces.
  std::vector<PatchEdge> faceEdges, linkedEdges;
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    if (!IsGridFaceEntry(faces[i])) continue;
    Patch* p = faces[i].pPatch;
    uint32_t corner[4];
    p->GetFaceCorners(faces[i].iFace, corner);
    for (const auto& e : kFaceEdges) faceEdges.push_back(PatchEdge(p, corner[e[0]], corner[e[1]]));
  }
  // Edges between points welded to one corner (a collapsed edge of another
  // patch) join the set once, so that a weld does not open a false rim.
  PointSet linked;
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    if (!IsGridFaceEntry(faces[i])) continue;
    Patch* p = faces[i].pPatch;
    uint32_t corner[4];
    p->GetFaceCorners(faces[i].iFace, corner);
    for (const auto& e : kFaceEdges) {
      const PatchEdge own(p, corner[e[0]], corner[e[1]]);
      for (uint32_t end = 0; end < 2; ++end) {
        linked.Clear();
        if (!GetLinkedPoints(linked, PatchPoint(p, corner[e[end]]))) continue;
        linked.Sort();
        linked.Unique();
        for (uint32_t x = 0; x < linked.GetLength(); ++x)
          for (uint32_t y = x + 1; y < linked.GetLength() && linked[y].pPatch == linked[x].pPatch; ++y) {
            Patch* q = linked[x].pPatch;
            if (!q || !q->IsGridEdge(linked[x].iPoint, linked[y].iPoint)) continue;
            const PatchEdge key(q, linked[x].iPoint, linked[y].iPoint);
            if (!(key == own)) linkedEdges.push_back(key);
          }
      }
    }
  }
  // The rim: face edges met once and the linked edges, less every edge met
  // twice or more.
  std::sort(faceEdges.begin(), faceEdges.end());
  std::sort(linkedEdges.begin(), linkedEdges.end());
  std::vector<PatchEdge> once, doubles, rim;
  for (size_t i = 0; i < faceEdges.size();) {
    size_t j = i + 1;
    while (j < faceEdges.size() && faceEdges[j] == faceEdges[i]) ++j;
    (j - i == 1 ? once : doubles).push_back(faceEdges[i]);
    i = j;
  }
  std::vector<PatchEdge> joined;
  std::set_union(once.begin(), once.end(), linkedEdges.begin(), linkedEdges.end(), std::back_inserter(joined));
  std::set_difference(joined.begin(), joined.end(), doubles.begin(), doubles.end(), std::back_inserter(rim));
  ChainRimEdges(loops, rim);
  OrientFaceLoops(loops, faces);
}

void Object::OrientFaceLoops(LoopList& loops, const FaceSet& faces) const {
  for (uint32_t i = 0; i < loops.GetLength(); ++i)
    if (loops[i]) OrientFaceLoop(*loops[i], faces);
}

void Object::OrientFaceLoop(PointLoop& loop, const FaceSet& faces) {
  const uint32_t n = loop.GetLength();
  if (n < 2) return;
  uint32_t first = 0, second = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const PatchPoint a = loop[i], b = loop[i + 1];
    if (a.pPatch != b.pPatch || !a.pPatch) continue;
    uint32_t f[2];
    if (!a.pPatch->GetEdgeFaces(f, a.iPoint, b.iPoint)) continue;
    if (HasFace(faces, a.pPatch, f[0]) && a.pPatch->GetFaceMap(f[0])) ++first;
    if (HasFace(faces, a.pPatch, f[1]) && a.pPatch->GetFaceMap(f[1])) ++second;
  }
  if (second < first)
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
      const PatchPoint held = loop[i];
      loop[i] = loop[j];
      loop[j] = held;
    }
}

bool Object::GetLoopLine(PatchLine& out, const PointLoop& loop) {
  const uint32_t n = loop.GetLength();
  if (!n) return false;
  const PatchPoint a = loop[0];
  if (!a.pPatch) return false;
  const uint32_t c = a.pPatch->GetColumns();
  if (!c) return false;
  // The closing repeat is not a point of its own: a whole line is as many
  // distinct points as the patch has columns.
  bool line = n - 1 == c, column = n - 1 == a.pPatch->GetLines();
  for (uint32_t i = 1; i < n; ++i) {
    if (!line && !column) return false;
    const PatchPoint e = loop[i];
    if (e.pPatch != a.pPatch) return false;
    if (e.iPoint / c != a.iPoint / c) line = false;
    if (e.iPoint % c != a.iPoint % c) column = false;
  }
  if (line) out = PatchLine(a.pPatch, 0, a.iPoint / c);
  else if (column) out = PatchLine(a.pPatch, 1, a.iPoint % c);
  return line || column;
}

bool Object::IsPatchFullySelected(const Patch* patch, const FaceSet& faces) {
  if (!patch) return true;
  Patch* p = const_cast<Patch*>(patch);
  const uint32_t slots = p->GetGridPointCount() + p->GetExtraTriangleCount();
  for (uint32_t f = 0; f < slots; ++f)
    if (p->IsValidFace(f) && p->GetFaceMap(f) && !HasFace(faces, p, f)) return false;
  return true;
}

Object::Patch* Object::CopySelectedFaces(GridOrigin& origin, const Patch* source, const FaceSet& faces) {
  if (!source) return nullptr;
  Patch* s = const_cast<Patch*>(source);
  const uint32_t columns = s->GetColumns(), lines = s->GetLines();
  if (!s->GetGridPointCount()) return nullptr;
  uint32_t c0 = columns, c1 = 0, l0 = lines, l1 = 0;
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    const PatchFace& f = faces[i];
    // Extra triangles lie past the grid: their index names no column or
    // line of it.
    if (f.pPatch != s || f.iFace >= s->GetGridPointCount()) continue;
    if (!s->IsValidFace(f.iFace) || !s->GetFaceMap(f.iFace)) continue;
    const uint32_t c = f.iFace % columns, l = f.iFace / columns;
    if (c < c0) c0 = c;
    if (c > c1) c1 = c;
    if (l < l0) l0 = l;
    if (l > l1) l1 = l;
  }
  if (c1 < c0 || l1 < l0) return nullptr;
  Patch* r = CreatePatch();
  if (!r) return nullptr;
  r->SetName(s->GetName());
  r->SetModified();
  r->RemovePoints(0, r->GetPointCount());
  r->RemoveFaces(0, r->FaceMaps().GetLength());
  const uint32_t w = c1 - c0 + 2, h = l1 - l0 + 2;
  r->SetSize(w, h);
  r->CopyRegion(*s, c0, l0, w < columns - c0 ? w : columns - c0, h < lines - l0 ? h : lines - l0);
  r->ClearDegenerateGroups();
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const uint32_t from = (c0 + j) % columns + ((l0 + i) % lines) * columns;
      if (j + 1 < w && i + 1 < h && HasFace(faces, s, from)) continue;
      r->SetFaceMap(j + i * w, 0);
    }
  r->SetFacesChanged();
  origin.column = c0;
  origin.line = l0;
  return r;
}

void Object::RemoveSelectedFaces(Patch* patch, const FaceSet& faces) {
  if (!patch) return;
  for (uint32_t i = 0; i < faces.GetLength(); ++i) {
    const PatchFace& f = faces[i];
    if (f.pPatch != patch || f.iFace >= patch->GetGridPointCount() || !patch->IsValidFace(f.iFace)) continue;
    patch->SetFaceMap(f.iFace, 0);
  }
  patch->SetFacesChanged();
}

void Object::SweepSelectFaces(bool withBack, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  // Faces of patches the editor no longer holds (removed since they were
  // selected) leave the selection before anything reads them.
  FaceSet held;
  const Patch* last = nullptr;
  bool holds = false;
  for (uint32_t i = 0; i < m_selFaces.GetLength(); ++i) {
    Patch* p = m_selFaces[i].pPatch;
    if (p != last) {
      holds = p && IndexOfPatch(p) >= 0;
      last = p;
    }
    if (holds) held.Add(m_selFaces[i]);
  }
  if (held.GetLength() != m_selFaces.GetLength()) m_selFaces = held;
  LoopList loops;
  GetFaceBoundaryLoops(loops, m_selFaces);
  if (!loops.GetLength()) {
    ClearSelect();
    return;
  }

  // Copy unless every loop is a whole line or runs round fully selected
  // patches, and at least one is a whole line.
  meshedit::SAddressMap<Patch*, bool> full;
  bool anyLine = false, copy = false;
  PatchLine line;
  for (uint32_t i = 0; i < loops.GetLength() && !copy; ++i) {
    const PointLoop& loop = *loops[i];
    if (GetLoopLine(line, loop)) {
      anyLine = true;
      continue;
    }
    for (uint32_t k = 0; k < loop.GetLength(); ++k) {
      Patch* p = loop[k].pPatch;
      bool* known = full.Find(p);
      if (!known) {
        full.Set(p, IsPatchFullySelected(p, m_selFaces));
        known = full.Find(p);
      }
      if (!*known) {
        copy = true;
        break;
      }
    }
  }
  if (!copy && !anyLine) copy = true;

  if (!withBack && !copy) {
    // Each whole line gets a copy beside it at the open end. Earlier
    // insertions into the same patch and direction at or before a later
    // loop's line move that line up by one.
    MSystem::SArray<PatchLine> done;
    for (uint32_t i = 0; i < loops.GetLength(); ++i) {
      if (!GetLoopLine(line, *loops[i])) continue;
      uint32_t index = line.iIndex;
      for (uint32_t k = 0; k < done.GetLength(); ++k)
        if (done[k].pPatch == line.pPatch && done[k].iDirection == line.iDirection && done[k].iIndex <= index)
          ++index;
      const uint32_t at = index ? index : 1;
      const float t = index ? 1.0f : 0.0f;
      if (line.iDirection == 0) target->InsertLine(line.pPatch, at, t);
      else target->InsertColumn(line.pPatch, at, t);
      done.Add(PatchLine(line.pPatch, line.iDirection, at));
    }
    meshedit::PatchSet patches;
    for (uint32_t i = 0; i < m_selFaces.GetLength(); ++i) patches.InsertSorted(m_selFaces[i].pPatch);
    SetSelectPatches(patches);
    UpdateSelectByPatches();
    return;
  }

  CopyMap sweeps, backs;
  for (uint32_t i = 0; i < m_selFaces.GetLength(); ++i) {
    Patch* p = m_selFaces[i].pPatch;
    if (sweeps.Find(p)) continue;
    GridOrigin o;
    Patch* m = CopySelectedFaces(o, p, m_selFaces);
    if (m) {
      m->SetName(SuffixedName(m, u"_sweep"));
      m->SetModified();
      target->AddPatch(m);
    }
    if (m && withBack) {
      GridOrigin ob;
      Patch* b = CopySelectedFaces(ob, p, m_selFaces);
      if (b) {
        b->SetName(SuffixedName(b, u"_back"));
        target->AddPatch(b);
        FaceSet turned;
        const uint32_t slots = b->GetGridPointCount() + b->GetExtraTriangleCount();
        for (uint32_t f = 0; f < slots; ++f)
          if (b->IsValidFace(f) && b->GetFaceMap(f)) turned.Add(PatchFace(b, f));
        turned.Sort();
        for (uint32_t k = 0; k < turned.GetLength(); ++k) {
          const uint8_t v = b->GetFaceMap(turned[k].iFace);
          if (v == 1) b->SetFaceMap(turned[k].iFace, 255);
          else if (v == 255) b->SetFaceMap(turned[k].iFace, 1);
        }
        b->SetFacesChanged();
        SetModified();
        target->NotifyUpdateFace(turned);
        backs.Set(p, CopyEntry{b, ob});
      }
    }
    sweeps.Set(p, CopyEntry{m, o});
    RemoveSelectedFaces(p, m_selFaces);
    target->NotifyUpdateFace(m_selFaces);
  }

  const uint32_t layers = GetWeightLayerCount();
  for (uint32_t i = 0; i < loops.GetLength(); ++i) {
    const PointLoop& loop = *loops[i];
    const uint32_t n = loop.GetLength();
    if (!n || !loop[0].pPatch) continue;
    Patch* g = CreatePatch();
    if (!g) continue;
    g->SetName(SuffixedName(loop[0].pPatch, u"_side"));
    g->RemovePoints(0, g->GetPointCount());
    g->RemoveFaces(0, g->FaceMaps().GetLength());
    g->SetSize(n, 2);
    target->AddPatch(g);
    SelectSet strip;
    PointSet q;
    for (uint32_t l = 0; l < n; ++l) {
      Patch* p = loop[l].pPatch;
      const uint32_t k = loop[l].iPoint;
      if (!p || !p->GetColumns() || k >= p->GetPointCount()) continue;
      const uint32_t cx = k % p->GetColumns(), cy = k / p->GetColumns();
      for (const uint32_t to : {l, n + l}) {
        g->SetPosition(to, p->GetPosition(k));
        g->SetUV(to, p->GetUV(k));
        g->SetColor(to, *p->GetColor(k));
        for (uint32_t w = 0; w < layers; ++w) g->SetWeight(to, w, p->GetWeight(k, w));
      }
      g->SetModified();
      strip.InsertSorted(SelectPoint(g, l, 1.0f));
      strip.InsertSorted(SelectPoint(g, n + l, 1.0f));
      // A point whose patch got no copy has no partner on the copy's side.
      uint32_t at;
      const CopyEntry* m = sweeps.Find(p);
      if (m && PointInCopy(&at, *m, cx, cy)) {
        q.Clear();
        q.InsertSorted(PatchPoint(m->copy, at));
        q.InsertSorted(PatchPoint(g, l));
        target->ShrinkPoints(q, 0);
      }
      q.Clear();
      const CopyEntry* b = withBack ? backs.Find(p) : nullptr;
      if (b) {
        // Outside the back copy's rectangle the point has no back partner.
        if (PointInCopy(&at, *b, cx, cy)) q.InsertSorted(PatchPoint(b->copy, at));
      } else {
        q.InsertSorted(PatchPoint(p, k));
      }
      if (q.GetLength()) {
        q.InsertSorted(PatchPoint(g, n + l));
        target->ShrinkPoints(q, 0);
      }
    }
    target->NotifyUpdateVertex(strip);
  }

  meshedit::PatchSet made;
  for (uint32_t i = 0; i < sweeps.GetCount(); ++i) {
    Patch* p = sweeps.At(i).key;
    const CopyEntry& e = sweeps.At(i).value;
    if (p && p->HasNoFaces()) {
      const int32_t at = IndexOfPatch(p);
      if (at >= 0) target->RemovePatchAt(static_cast<uint32_t>(at));
    }
    if (e.copy) made.InsertSorted(e.copy);
  }
  SetSelectPatches(made);
  UpdateSelectByPatches();
}

}  // namespace MirelGL
