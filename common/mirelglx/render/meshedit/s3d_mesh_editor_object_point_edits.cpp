// Edits of the selected points: moves of positions and texture coordinates
// blended by weight, flags, welds (all into one, by distance), snapping of
// one coordinate, colours, alpha and weights, their averages, and copies of
// extra points that several extra triangles share.
//
// Rules:
// - most edits work on the linked points (the selection and the points
//   welded to it), so welded copies change together; the texture move, the
//   snapping reference and the distance merge read the point set itself;
// - an entry is edited only when its patch is one of the editor's and its
//   point lies in that patch (the sets may outlive a removed patch);
// - every position written marks its patch modified and its face normals
//   stale; every edit sets both change flags of the editor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;
using SelectSet = Types::SelectSet;
using PointSet = Types::PointSet;
using SelectPoint = Types::SelectPoint;

// Whether an entry names a point of one of the editor's patches.
class OwnPoints {
 public:
  explicit OwnPoints(const S3DMeshEditor& editor) : m_editor(editor) { Build(); }
  bool Has(const Patch* patch, uint32_t point) const {
    return patch && m_own.Find(const_cast<Patch*>(patch)) >= 0 && point < patch->GetPointCount();
  }
  bool Has(const SelectPoint& s) const { return Has(s.pPatch, s.iPoint); }
  // After a listener ran (it may have removed or added patches): rebuilt
  // when the editor's patch list is no longer the one it was built from.
  void Refresh() {
    bool same = m_list.GetLength() == m_editor.GetPatchCount();
    for (uint32_t i = 0; same && i < m_list.GetLength(); ++i) same = m_list[i] == m_editor.GetPatchAt(i);
    if (!same) Build();
  }

 private:
  void Build() {
    m_list.Clear();
    for (uint32_t i = 0; i < m_editor.GetPatchCount(); ++i) m_list.Add(m_editor.GetPatchAt(i));
    m_own.Clear();
    for (uint32_t i = 0; i < m_list.GetLength(); ++i) m_own.Add(m_list[i]);
    m_own.Sort();
    m_own.Unique();
  }
  const S3DMeshEditor& m_editor;
  MSystem::SArray<Patch*> m_list;  // the patch list in editor order
  meshedit::PatchSet m_own;
};

// Drops the points of patches the editor no longer holds.
void KeepOwn(PointSet& points, const OwnPoints& own) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < points.GetLength(); ++i)
    if (own.Has(points[i].pPatch, points[i].iPoint)) points[kept++] = points[i];
  points.SetLength(kept);
}

// Entries with weight above 0 of the editor's own points, as a point set.
void OwnPatchPoints(PointSet& out, const SelectSet& selection, const OwnPoints& own) {
  S3DMeshEditor::ToPatchPoints(0.0f, out, selection);
  KeepOwn(out, own);
}

// p + (q - p) w with the product taken in double and rounded to single.
float Blend(float p, float q, float w) { return p + static_cast<float>(static_cast<double>(q - p) * w); }

// Component readers and writers of a point, indexed by component: x, y, z
// of the position, u, v of the texture coordinates.
using Reader = float (*)(const float* position, const float* uv);
using Writer = void (*)(float* position, float* uv, float value);
constexpr Reader kReaders[5] = {
    [](const float* p, const float*) { return p[0]; }, [](const float* p, const float*) { return p[1]; },
    [](const float* p, const float*) { return p[2]; }, [](const float*, const float* t) { return t[0]; },
    [](const float*, const float* t) { return t[1]; }};
constexpr Writer kWriters[5] = {[](float* p, float*, float v) { p[0] = v; }, [](float* p, float*, float v) { p[1] = v; },
                                [](float* p, float*, float v) { p[2] = v; }, [](float*, float* t, float v) { t[0] = v; },
                                [](float*, float* t, float v) { t[1] = v; }};

// The colour word of a point: 0 the first (multiplier), 1 the second.
uint32_t& ColorWord(Patch& patch, uint32_t point, uint32_t word) {
  S3DColor* c = patch.GetColor(point);
  return word ? c->rgbAdd : c->rgbMul;
}

// The linked points widened to their welds again, after entries of patches
// the editor no longer holds are dropped (widening reads every patch).
void ExpandOwnLinkedPoints(Object& object) {
  object.S3DMeshEditor::RemoveForeignPatches(object.m_selLinkedPoints);
  object.ExpandToLinkedPoints(object.m_selLinkedPoints);
}

}  // namespace

// --- moves

void Object::MoveSelectPoints(const S3DFloatMatrix& matrix, const S3DFloatVector& t, S3DMeshEditorInterface* listener) {
  const OwnPoints own(*this);
  const float (*m)[4] = matrix.m;
  for (uint32_t i = 0; i < m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selLinkedPoints[i];
    if (!(s.weight > 0.0f) || !own.Has(s)) continue;
    const float* p = s.pPatch->GetPosition(s.iPoint);
    const float tv[3] = {t.x, t.y, t.z};
    float q[3];
    for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + tv[r];
    if (s.weight < 1.0f)
      for (int r = 0; r < 3; ++r) q[r] = Blend(p[r], q[r], s.weight);
    s.pPatch->SetPosition(s.iPoint, q);
  }
  SetModified();
  AlignLinkedPoints();
  if (listener) listener->NotifyUpdateVertex(m_selLinkedPoints);
}

void Object::MoveSelectUVs(const S3DFloatMatrix& matrix, const float offset[2], S3DMeshEditorInterface* listener) {
  const OwnPoints own(*this);
  const float (*m)[4] = matrix.m;
  for (uint32_t i = 0; i < m_selPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selPoints[i];
    if (!(s.weight > 0.0f) || !own.Has(s)) continue;
    const float* uv = s.pPatch->GetUV(s.iPoint);
    float q[2];
    for (int r = 0; r < 2; ++r) q[r] = m[r][0] * uv[0] + m[r][1] * uv[1] + m[r][2] * 0.0f + offset[r];
    if (s.weight < 1.0f)
      for (int r = 0; r < 2; ++r) q[r] = Blend(uv[r], q[r], s.weight);
    s.pPatch->SetUV(s.iPoint, q);
    s.pPatch->SetFaceNormalsStale();
  }
  SetModified();
  if (listener) listener->NotifyUpdateVertex(m_selPoints);
}

// --- flags and welds

uint32_t Object::GetSelectPointFlags() const {
  PointSet points;
  OwnPatchPoints(points, m_selLinkedPoints, OwnPoints(*this));
  return GetSeamFlags(points);
}

void Object::SetSelectPointFlag(uint32_t flag, S3DMeshEditorInterface* listener) {
  PointSet points;
  OwnPatchPoints(points, m_selLinkedPoints, OwnPoints(*this));
  if (listener) listener->ChangeDegeneratedPointFlag(points, flag);
  else S3DMeshEditor::ChangeDegeneratedPointFlag(points, flag);
}

void Object::ShrinkSelectPoints(uint32_t flag, S3DMeshEditorInterface* listener) {
  PointSet points;
  OwnPoints own(*this);
  OwnPatchPoints(points, m_selLinkedPoints, own);
  (listener ? listener : this)->ShrinkPoints(points, flag);
  own.Refresh();
  KeepOwn(points, own);
  if (points.GetLength()) MovePointsToCenter(points);
  SetModified();
  ExpandOwnLinkedPoints(*this);
  if (listener) listener->NotifyUpdateVertex(m_selLinkedPoints);
}

namespace {

// Candidate pairs of the distance merge: the entries bucketed by the cell of
// their position, so that every entry within the distance of a point lies in
// one of the 27 cells around it. Cells are a little wider than the distance
// (against rounding), and never so small that a position of the editor
// would pass 2^40 cells (a tiny distance takes wider cells, which only adds
// candidates); every point a merge moves lands inside the editor's bounds,
// so it always has a cell. A moved entry is filed again under its new cell;
// a stale filing only adds a candidate, which the real distance refuses.
// Entries at no finite position are filed nowhere: nothing is within a
// finite distance of them. Filings of merged (marked) entries are dropped
// once they are half of all, so merging everything does not stay quadratic.
// Each entry is filed under its part as well (its line, column or patch
// where the mode asks for one), so a walk meets only entries it may merge.
class CellIndex {
 public:
  struct Filing {
    uint64_t key;
    uint32_t entry;
    bool operator<(const Filing& o) const { return key != o.key ? key < o.key : entry < o.entry; }
    bool operator==(const Filing& o) const { return key == o.key && entry == o.entry; }
  };

  // distance finite and not negative.
  // part[i]: the part of entry i.
  void Build(const S3DMeshEditor& editor, const SelectSet& set, const OwnPoints& own, float distance,
             const uint64_t* part) {
    double extent = 0, largest = 0;
    bool any = false;
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
      const Patch* patch = editor.GetPatchAt(i);
      for (uint32_t p = 0; patch && p < patch->GetPointCount(); ++p) {
        const float* v = patch->GetPosition(p);
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        for (int k = 0; k < 3; ++k) {
          low[k] = any ? std::fmin(low[k], v[k]) : v[k];
          high[k] = any ? std::fmax(high[k], v[k]) : v[k];
        }
        any = true;
      }
    }
    for (int k = 0; k < 3; ++k) {
      extent = std::fmax(extent, high[k] - low[k]);
      largest = std::fmax(largest, std::fmax(std::fabs(low[k]), std::fabs(high[k])));
    }
    m_size = std::fmax(static_cast<double>(distance) * 1.001, std::fmax(extent / 1048576.0, largest / 1099511627776.0));
    if (!(m_size > 0)) m_size = 1.0;
    for (uint32_t i = 0; i < set.GetLength(); ++i)
      if (own.Has(set[i])) File(i, part[i], set[i].pPatch->GetPosition(set[i].iPoint), false);
    m_filings.Sort();
  }
  // Files entry at position (when that has a cell).
  void File(uint32_t entry, uint64_t part, const float* position, bool sorted = true) {
    int64_t c[3];
    if (!Cell(position, c)) return;
    if (sorted) m_filings.InsertSorted(Filing{Key(c, part), entry});
    else m_filings.Add(Filing{Key(c, part), entry});
  }
  // The unmarked entries after `after` filed in the cells around position,
  // ascending and each once (none when the position has no cell).
  void Around(const float* position, uint64_t part, uint32_t after, const uint8_t* marked,
              MSystem::SArraySet<uint32_t>& out) const {
    out.Clear();
    int64_t c[3];
    if (!Cell(position, c)) return;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const int64_t n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          const uint64_t key = Key(n, part);
          for (uint32_t k = LowerBound(key); k < m_filings.GetLength() && m_filings[k].key == key; ++k) {
            const uint32_t e = m_filings[k].entry;
            if (e > after && !marked[e]) out.Add(e);
          }
        }
    out.Sort();
    out.Unique();
  }
  // Called with the number of entries marked so far.
  void Forget(const uint8_t* marked, uint32_t markedCount) {
    if (uint64_t{markedCount - m_markedAtCompaction} * 2 < m_filings.GetLength()) return;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < m_filings.GetLength(); ++k)
      if (!marked[m_filings[k].entry]) m_filings[kept++] = m_filings[k];
    m_filings.SetLength(kept);
    m_markedAtCompaction = markedCount;
  }

 private:
  bool Cell(const float* p, int64_t out[3]) const {
    for (int k = 0; k < 3; ++k) {
      const double c = std::floor(static_cast<double>(p[k]) / m_size);
      if (!(std::fabs(c) < 4e12)) return false;  // no finite position in the editor's bounds gets here
      out[k] = static_cast<int64_t>(c);
    }
    return true;
  }
  static uint64_t Key(const int64_t c[3], uint64_t part) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (part * 0xD6E8FEB86659FD93ull);
    for (int k = 0; k < 3; ++k) {
      h ^= static_cast<uint64_t>(c[k]) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
    }
    return h;
  }
  uint32_t LowerBound(uint64_t key) const {
    uint32_t lo = 0, hi = m_filings.GetLength();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (m_filings[mid].key < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  double m_size = 1.0;
  uint32_t m_markedAtCompaction = 0;
  MSystem::SArraySet<Filing> m_filings;
};

// Marks the entries of set that lie in a seam or a degenerate group: only a
// group holding such an entry gains points when widened to its welds.
void MarkWelded(const S3DMeshEditor& editor, const SelectSet& set, MSystem::SArray<uint8_t>& welded) {
  welded.SetLength(set.GetLength() + 1);  // zero-filled
  auto mark = [&](Patch* patch, uint32_t point) {
    const int32_t at = set.Find(SelectPoint(patch, point, 0.0f));
    if (at >= 0) welded[static_cast<uint32_t>(at)] = 1;
  };
  const Types::SeamList& seams = editor.GetSeams();
  for (uint32_t s = 0; s < seams.GetLength(); ++s) {
    const Types::Seam* seam = seams.GetAt(s);
    for (uint32_t i = 0; seam && i < seam->GetCount(); ++i) mark(seam->Entries()[i].pPatch, seam->Entries()[i].iPoint);
  }
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
    Patch* patch = editor.GetPatchAt(i);
    if (!patch) continue;
    const Types::DegenerateSet& groups = patch->GetDegenerateSet();
    for (uint32_t g = 0; g < groups.GetGroupCount(); ++g) {
      Patch::Group group;
      const uint32_t* members = groups.GetGroup(&group, g);
      for (uint32_t m = 0; members && m < group.count; ++m) mark(patch, members[m]);
    }
  }
}

// sqrt (double) of the single-precision sum of single-precision squares.
double Distance(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  const float sum = dx * dx + dy * dy + dz * dz;
  return std::sqrt(static_cast<double>(sum));
}

}  // namespace

void Object::MergeSelectPointsByDistance(const MergeDistanceParam& param, uint32_t flag,
                                         S3DMeshEditorInterface* listener) {
  // The walk reads a copy of the point set, and the editor's patches are
  // looked up again after each call of the listener: a listener may change
  // the selection or remove patches while it is told of a group.
  OwnPoints own(*this);
  const SelectSet sel(m_selPoints);
  const uint32_t n = sel.GetLength();
  const float d = param.distance;
  // Nothing is within a distance that is no number or below 0.
  if (!(d >= 0.0f)) {
    SetModified();
    ExpandOwnLinkedPoints(*this);
    return;
  }
  MSystem::SArray<uint8_t> marked;
  marked.SetLength(n + 1);  // zero-filled
  // The part of each entry: the entries it may be merged with share it (a
  // mode other than 0 merges only grid points of one patch, and mode 1 of
  // one line, mode 2 of one column); entries no walk takes share a part no
  // grid point has. Walks and cells keep to the part.
  MSystem::SArray<uint64_t> part;
  part.SetLength(n + 1);
  for (uint32_t i = 0; i < n && param.mode != 0; ++i) {
    const SelectPoint& e = sel[i];
    if (!own.Has(e) || e.iPoint >= e.pPatch->GetGridPointCount()) {
      part[i] = ~uint64_t{0};
      continue;
    }
    const uint32_t C = e.pPatch->GetColumns();
    const uint64_t within = param.mode == 1 ? e.iPoint / C : param.mode == 2 ? e.iPoint % C : 0;
    part[i] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.pPatch)) * 0x9E3779B97F4A7C15ull + within * 2 + 1;
  }
  // An infinite distance has no cells: every later unmarked entry is
  // tested, the marked ones skipped through a list of the unmarked.
  const bool indexed = std::isfinite(d);
  CellIndex cells;
  if (indexed) cells.Build(*this, sel, own, d, part.GetData());
  // Without cells: each entry's next of its part (n after the last), and
  // over it the next unmarked one.
  MSystem::SArray<uint32_t> nextOfPart, nextUnmarked;
  if (!indexed) {
    nextOfPart.SetLength(n + 1);
    MSystem::SArray<uint32_t> order;
    order.SetLength(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.GetData(), order.GetData() + n, [&](uint32_t a, uint32_t b) {
      return part[a] != part[b] ? part[a] < part[b] : a < b;
    });
    for (uint32_t k = 0; k < n; ++k)
      nextOfPart[order[k]] = k + 1 < n && part[order[k + 1]] == part[order[k]] ? order[k + 1] : n;
    nextOfPart[n] = n;
    nextUnmarked = nextOfPart;
  }
  auto skipMarked = [&](uint32_t j) {
    uint32_t k = j;
    while (k < n && marked[k]) k = nextUnmarked[k];
    // Shorten the path for the next walk.
    for (uint32_t m = j; m < n && marked[m] && nextUnmarked[m] != k;) {
      const uint32_t next = nextUnmarked[m];
      nextUnmarked[m] = k;
      m = next;
    }
    return k;
  };
  // Widening a group to its welds walks every seam and degenerate group, so
  // it runs only for a group that holds a welded entry (one welded before,
  // or by an earlier group): 50,000 pairs were quadratic otherwise.
  MSystem::SArray<uint8_t> welded;
  MarkWelded(*this, sel, welded);
  MSystem::SArray<uint32_t> members;  // the group's entries
  uint32_t markedCount = 0;
  MSystem::SArraySet<uint32_t> candidates;
  SelectSet group;
  PointSet points;
  for (uint32_t i = 0; i < n; ++i) {
    const SelectPoint e = sel[i];
    if (!own.Has(e)) continue;
    Patch* patch = e.pPatch;
    const uint32_t C = patch->GetColumns(), grid = patch->GetGridPointCount();
    if (param.mode != 0 && e.iPoint >= grid) continue;
    const float* p = patch->GetPosition(e.iPoint);
    const float at[3] = {p[0], p[1], p[2]};
    const uint32_t line = C ? e.iPoint / C : 0, column = C ? e.iPoint % C : 0;
    auto consider = [&](uint32_t j) {
      const SelectPoint& o = sel[j];
      if (!own.Has(o)) return;
      if (param.mode != 0) {
        if (o.pPatch != patch || o.iPoint >= grid) return;
        if (param.mode == 1 && o.iPoint / C != line) return;
        if (param.mode == 2 && o.iPoint % C != column) return;
      }
      if (!(Distance(at, o.pPatch->GetPosition(o.iPoint)) <= static_cast<double>(d))) return;
      marked[j] = 1;
      ++markedCount;
      group.Add(o);
      members.Add(j);
    };
    if (indexed) {
      cells.Around(at, part[i], i, marked.GetData(), candidates);
      for (uint32_t k = 0; k < candidates.GetLength(); ++k) consider(candidates[k]);
    } else {
      for (uint32_t j = skipMarked(nextOfPart[i]); j < n; j = skipMarked(nextOfPart[j])) consider(j);
    }
    if (!group.GetLength()) continue;
    group.Add(e);
    members.Add(i);
    bool anyWelded = false;
    for (uint32_t k = 0; k < members.GetLength() && !anyWelded; ++k) anyWelded = welded[members[k]] != 0;
    if (anyWelded) {
      ExpandToLinkedPoints(group);
    } else {
      group.Sort();
      group.Unique();
    }
    OwnPatchPoints(points, group, own);
    (listener ? listener : this)->ShrinkPoints(points, flag);
    if (listener) {
      own.Refresh();
      KeepOwn(points, own);
    }
    if (points.GetLength()) MovePointsToCenter(points);
    for (uint32_t k = 0; k < points.GetLength(); ++k) {
      const int32_t at = sel.Find(SelectPoint(points[k], 0.0f));
      if (at >= 0) welded[static_cast<uint32_t>(at)] = 1;
    }
    if (indexed) {
      // The moved points that are later entries are filed at their new place.
      if (points.GetLength()) {
        const float* centre = points[0].pPatch->GetPosition(points[0].iPoint);
        for (uint32_t k = 0; k < points.GetLength(); ++k) {
          const int32_t at2 = sel.Find(SelectPoint(points[k], 0.0f));
          if (at2 > static_cast<int32_t>(i) && !marked[static_cast<uint32_t>(at2)])
            cells.File(static_cast<uint32_t>(at2), part[static_cast<uint32_t>(at2)], centre);
        }
      }
      cells.Forget(marked.GetData(), markedCount);
    }
    if (listener) {
      listener->NotifyUpdateVertex(group);
      own.Refresh();
    }
    group.Clear();
    members.Clear();
    points.Clear();
  }
  SetModified();
  ExpandOwnLinkedPoints(*this);
}

// As the distance merge: a copy of the point set, and the editor's patches
// looked up again after each call of the listener.
void Object::UntiShrinkSelectPoints(S3DMeshEditorInterface* listener) {
  OwnPoints own(*this);
  const SelectSet sel(m_selPoints);
  for (uint32_t i = 0; i < sel.GetLength(); ++i) {
    const SelectPoint& s = sel[i];
    if (!own.Has(s)) continue;
    (listener ? listener : this)->UntiShrinkPoints(PatchPoint(s.pPatch, s.iPoint));
    if (listener) own.Refresh();
  }
  UpdateSelectByPoints();
}

// --- snapping

void Object::AlignSelectPoints(const AlignPointsParam& param, S3DMeshEditorInterface* listener) {
  if (!m_selPoints.GetLength() || param.component >= 5) return;
  const OwnPoints own(*this);
  const Reader read = kReaders[param.component];
  const Writer write = kWriters[param.component];
  float low = 0.0f, high = 0.0f;
  bool first = true;
  for (uint32_t i = 0; i < m_selPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selPoints[i];
    if (!own.Has(s)) continue;
    const float v = read(s.pPatch->GetPosition(s.iPoint), s.pPatch->GetUV(s.iPoint));
    if (first) low = high = v, first = false;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  if (first && param.mode <= 2) return;  // no point to take a reference from
  // The middle halves first when the sum leaves the float range (both near
  // the largest float of one sign); otherwise it is the plain sum's half.
  float middle = (low + high) * 0.5f;
  if (std::isinf(middle) && std::isfinite(low) && std::isfinite(high)) middle = low * 0.5f + high * 0.5f;
  const float value = param.mode == 0 ? low : param.mode == 1 ? high : param.mode == 2 ? middle : param.value;
  for (uint32_t i = 0; i < m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selLinkedPoints[i];
    if (!own.Has(s)) continue;
    float position[3], uv[2];
    std::memcpy(position, s.pPatch->GetPosition(s.iPoint), sizeof position);
    std::memcpy(uv, s.pPatch->GetUV(s.iPoint), sizeof uv);
    write(position, uv, value);
    s.pPatch->SetPosition(s.iPoint, position);
    s.pPatch->SetUV(s.iPoint, uv);
  }
  SetModified();
  if (listener) listener->NotifyUpdateVertex(m_selLinkedPoints);
}

// --- colours, alpha, weights

namespace {

// Replaces the bits of mask in the word of every linked point by value's.
void SetWordBits(Object& object, uint32_t word, uint32_t mask, uint32_t value, S3DMeshEditorInterface* listener) {
  const OwnPoints own(object);
  for (uint32_t i = 0; i < object.m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = object.m_selLinkedPoints[i];
    if (!own.Has(s)) continue;
    uint32_t& w = ColorWord(*s.pPatch, s.iPoint, word);
    w = (w & ~mask) | (value & mask);
    s.pPatch->SetModified();
  }
  object.SetModified();
  if (listener) listener->NotifyUpdateVertex(object.m_selLinkedPoints);
}

// The integer average of the byte at shift of the word over the linked
// points (truncated, at most 255); false with none.
bool AverageByte(const Object& object, uint32_t word, uint32_t shift, uint8_t* out) {
  const OwnPoints own(object);
  uint64_t sum = 0, count = 0;
  for (uint32_t i = 0; i < object.m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = object.m_selLinkedPoints[i];
    if (!own.Has(s)) continue;
    sum += (ColorWord(*s.pPatch, s.iPoint, word) >> shift) & 0xFF;
    ++count;
  }
  if (!count) return false;
  const uint64_t average = sum / count;
  *out = static_cast<uint8_t>(average > 255 ? 255 : average);
  return true;
}

}  // namespace

void Object::SetSelectColor(uint32_t color, S3DMeshEditorInterface* listener) {
  SetWordBits(*this, 0, 0x00FFFFFFu, color, listener);
}
void Object::SetSelectColor2(uint32_t color, S3DMeshEditorInterface* listener) {
  SetWordBits(*this, 1, 0x00FFFFFFu, color, listener);
}
void Object::SetSelectAlpha(uint32_t alpha, S3DMeshEditorInterface* listener) {
  SetWordBits(*this, 0, 0xFF000000u, (alpha & 0xFF) << 24, listener);
}
void Object::SetSelectAlpha2(uint32_t alpha, S3DMeshEditorInterface* listener) {
  SetWordBits(*this, 1, 0xFF000000u, (alpha & 0xFF) << 24, listener);
}

bool Object::GetSelectColor(uint8_t out[3]) const {
  for (uint32_t k = 0; k < 3; ++k)
    if (!AverageByte(*this, 0, 8 * k, &out[k])) return false;
  return true;
}
bool Object::GetSelectColor2(uint8_t out[3]) const {
  for (uint32_t k = 0; k < 3; ++k)
    if (!AverageByte(*this, 1, 8 * k, &out[k])) return false;
  return true;
}
bool Object::GetSelectAlpha(uint8_t* out) const { return AverageByte(*this, 0, 24, out); }
bool Object::GetSelectAlpha2(uint8_t* out) const { return AverageByte(*this, 1, 24, out); }

void Object::SetSelectWeight(uint32_t layer, float value) {
  if (layer >= GetWeightLayerCount()) return;
  const OwnPoints own(*this);
  for (uint32_t i = 0; i < m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selLinkedPoints[i];
    if (!own.Has(s)) continue;
    s.pPatch->SetWeight(s.iPoint, layer, value);
  }
  SetModified();
}

bool Object::GetSelectWeight(uint32_t layer, float* out) const {
  if (layer >= GetWeightLayerCount()) return false;
  const OwnPoints own(*this);
  float sum = 0.0f;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_selLinkedPoints.GetLength(); ++i) {
    const SelectPoint& s = m_selLinkedPoints[i];
    if (!own.Has(s)) continue;
    sum += s.pPatch->GetWeight(s.iPoint, layer);
    ++n;
  }
  if (!n) return false;
  *out = sum / static_cast<float>(n);
  return true;
}

// --- shared extra points

namespace {

// The extra triangles of a patch that use each point, ascending (a triangle
// once per point however many of its corners name it): one pass over the
// triangles instead of a search from each triangle found.
class TrianglesOfPoints {
 public:
  void Build(const Patch& patch) {
    const uint32_t points = patch.GetPointCount(), triangles = patch.GetTriangleCount();
    m_start.SetLength(points + 1);
    for (uint32_t k = 0; k <= points; ++k) m_start[k] = 0;
    auto each = [&](auto fn) {
      for (uint32_t t = 0; t < triangles; ++t) {
        uint32_t c[3];
        patch.GetTriangle(t, c);
        for (uint32_t k = 0; k < 3; ++k)
          if (c[k] < points && (k == 0 || c[k] != c[0]) && (k < 2 || c[2] != c[1])) fn(c[k], t);
      }
    };
    each([&](uint32_t p, uint32_t) { ++m_start[p + 1]; });
    for (uint32_t k = 0; k < points; ++k) m_start[k + 1] += m_start[k];
    m_list.SetLength(m_start[points]);
    MSystem::SArray<uint32_t> fill(m_start);
    each([&](uint32_t p, uint32_t t) { m_list[fill[p]++] = t; });
  }
  uint32_t Count(uint32_t p) const { return p + 1 < m_start.GetLength() ? m_start[p + 1] - m_start[p] : 0; }
  const uint32_t* Of(uint32_t p) const { return m_list.GetData() + m_start[p]; }

 private:
  MSystem::SArray<uint32_t> m_start, m_list;
};

}  // namespace

// Every later triangle of a shared point gets one copy per corner naming it.
// The copies of all selected points of a patch are appended at once (each
// insertion walks the patch's references), numbered as one insertion per
// copy would number them: point by point, triangle by triangle, corner by
// corner. Corners changed for one point never name another, so the
// triangle lists stay right for the patch's other points.
void Object::SplitSelectTrianglePoints() {
  const OwnPoints own(*this);
  MSystem::SArray<float> weights;
  TrianglesOfPoints lists;
  MSystem::SArray<uint8_t> seen;  // points of the patch already split
  const uint32_t n = m_selLinkedPoints.GetLength();
  for (uint32_t i = 0; i < n;) {
    Patch* patch = m_selLinkedPoints[i].pPatch;
    uint32_t end = i + 1;
    while (end < n && m_selLinkedPoints[end].pPatch == patch) ++end;
    const uint32_t run = i;
    i = end;
    if (!own.Has(patch, 0)) continue;
    const uint32_t grid = patch->GetGridPointCount(), points = patch->GetPointCount();
    lists.Build(*patch);
    // The copies each point needs: its corners in its later triangles.
    auto copiesOf = [&](uint32_t p) {
      uint32_t copies = 0;
      for (uint32_t t = 1; t < lists.Count(p); ++t) {
        uint32_t corners[3];
        patch->GetTriangle(lists.Of(p)[t], corners);
        for (uint32_t k = 0; k < 3; ++k) copies += corners[k] == p;
      }
      return copies;
    };
    seen.SetLength(0);
    seen.SetLength(points);
    uint64_t total = 0;
    for (uint32_t e = run; e < end; ++e) {
      const uint32_t p = m_selLinkedPoints[e].iPoint;
      if (p < grid || p >= points || seen[p]) continue;
      seen[p] = 1;
      total += copiesOf(p);
    }
    if (!total) continue;
    if (total > 0xFFFFFFFFu - points) return;  // the patch cannot hold them
    patch->InsertPoints(points, static_cast<uint32_t>(total));
    if (patch->GetPointCount() != points + total) return;  // the patch is full
    uint32_t copy = points;
    for (uint32_t e = run; e < end; ++e) {
      const uint32_t p = m_selLinkedPoints[e].iPoint;
      if (p < grid || p >= points || seen[p] != 1) continue;
      seen[p] = 2;
      Patch::PatchPointData data;
      data.nWeights = patch->GetWeightLayerCount();
      data.pWeights = weights.GetBuffer(data.nWeights);
      patch->GetPointData(data, p);
      for (uint32_t t = 1; t < lists.Count(p); ++t) {
        const uint32_t triangle = lists.Of(p)[t];
        uint32_t corners[3];
        patch->GetTriangle(triangle, corners);
        bool changed = false;
        for (uint32_t k = 0; k < 3; ++k) {
          if (corners[k] != p) continue;
          patch->SetPointData(copy, data);
          corners[k] = copy++;
          changed = true;
        }
        if (changed) patch->SetTriangle(triangle, corners[0], corners[1], corners[2]);
      }
    }
    patch->SetFaceNormalsStale();
  }
  SetModified();
}

}  // namespace MirelGL
