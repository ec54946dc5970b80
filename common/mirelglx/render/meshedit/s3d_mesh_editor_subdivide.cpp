// Subdivision of an editor: every patch resampled, then the seams rebuilt
// from the new points made on welded source edges.
//
// Decided: a split point on a welded edge that runs the other way along
// the weld matches the split points at 1 - t there (within 1e-5), so
// welded edges stay welded for every factor (matching t alone welds only
// the points symmetric about 0.5 and cracks seams of factor 3).
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_subdivide.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using SeamEdgeMap = S3DMeshEditorTypes::SeamEdgeMap;

// Builds a finer copy of an editor and works out which of the new points belong together. For each
// source patch, the seam index and the grid give a map from its welded edges to the edges they
// meet, and the patch is then resampled against that map, leaving a record of each split point.
// Once every patch is made, the maps are renamed to the new patches, marks are laid out over all
// points, and split points at matching places are welded. Maps, split lists and patches share one
// index throughout, so their order must stay the same.
void* S3DMeshEditorSeamEdge::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DMeshEditorSeamEdge::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }
void* SeamEdgeMap::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void SeamEdgeMap::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// An edge already entered gives its existing entry. Otherwise a new one is stored under the pair;
// since operator new is noexcept, a failed allocation gives null and nothing is stored, so callers
// must test the result.
SeamEdgeMap::Entry* SeamEdgeMap::Get(uint32_t a, uint32_t b) {
  if (Entry* e = Find(a, b)) return e;
  Entry* e = new Entry;
  if (e) m_map.Set(PointPair(a, b), e);
  return e;
}

// The maps are filled while only source patches are known, but the split points lie in the new
// ones, so each edge list is renamed here before any linking.
void SeamEdgeMap::RemapPatches(const meshedit::SAddressMap<Patch*, Patch*>& table) {
  auto& lookup = const_cast<meshedit::SAddressMap<Patch*, Patch*>&>(table);
  for (uint32_t i = 0; i < m_map.GetCount(); ++i) {
    Entry* e = m_map.At(i).value;
    for (EdgeSet* set : {&e->edges, &e->reversed}) {
      for (uint32_t k = 0; k < set->GetLength(); ++k)
        if (Patch** to = lookup.Find((*set)[k].pPatch)) (*set)[k].pPatch = *to;
      // The order depends on the patch, so renaming can upset it; LinkSplitPoints later looks
      // edges up in the reversed set.
      set->Sort();
      set->Unique();
    }
  }
}

namespace {

// Which seam holds a point, by binary search: every entry of every seam
// and the degenerate members of each entry's point (the seam list's own
// rule of holding), each with its seam. Built once per subdivision: the
// list's own lookup walks every seam.
class SeamIndex {
 public:
  struct Item {
    S3DMeshEditorTypes::PatchPoint point;
    uint32_t seam;
    // Ordering by seam within equal points puts the lowest seam number first, which Find relies
    // on.
    bool operator<(const Item& o) const { return point < o.point || (point == o.point && seam < o.seam); }
  };
  explicit SeamIndex(const S3DMeshEditorTypes::SeamList& seams) {
    for (uint32_t s = 0; s < seams.GetLength(); ++s) {
      const S3DMeshEditorTypes::Seam* seam = seams.GetAt(s);
      for (uint32_t i = 0; seam && i < seam->GetCount(); ++i) {
        const S3DMeshEditorTypes::PatchPoint& e = seam->Entries()[i];
        m_items.push_back(Item{e, s});
        Patch::Group group;
        const uint32_t* members = e.pPatch ? e.pPatch->GetDegenerateGroup(&group, e.iPoint) : nullptr;
        // An entry that belongs to its own degenerate group is stored twice; the repeat changes no
        // result, as Find reads only the first match.
        for (uint32_t k = 0; members && k < group.count; ++k)
          m_items.push_back(Item{S3DMeshEditorTypes::PatchPoint(e.pPatch, members[k]), s});
      }
    }
    std::sort(m_items.begin(), m_items.end());
  }
  // The first seam holding the point, or -1.
  int32_t Find(const S3DMeshEditorTypes::PatchPoint& point) const {
    // Seam 0 is the smallest key for a point, so the search lands on its first item: for a point
    // held by seams 2 and 5 the answer is 2.
    auto it = std::lower_bound(m_items.begin(), m_items.end(), Item{point, 0});
    return it != m_items.end() && it->point == point ? static_cast<int32_t>(it->seam) : -1;
  }

 private:
  std::vector<Item> m_items;
};

uint32_t ClampFactor(uint32_t factor) {
  // Read as signed, so a factor of 0xFFFFFFFF counts as -1 and falls under the lower bound instead
  // of going to the maximum.
  const int32_t f = static_cast<int32_t>(factor);
  if (f < MeshLimits::kMinSubdivision) return static_cast<uint32_t>(MeshLimits::kMinSubdivision);
  if (!SceneLimits::WithinCap(f, MeshLimits::kMaxSubdivision))
    return static_cast<uint32_t>(MeshLimits::kMaxSubdivision);
  return static_cast<uint32_t>(f);
}

uint32_t SubdividedCount(uint32_t count, uint32_t factor, bool wrap) {
  factor = ClampFactor(factor);
  if (count <= 1 || factor <= 1) return count;
  // An open row keeps its last point, while a wrapped row also splits the edge back to its start:
  // 4 points at factor 3 give 3 * 3 + 1 = 10 open and 12 wrapped. The sum is done in 64 bits so
  // that it cannot overflow before the limit is tested.
  const uint64_t n = wrap ? uint64_t{count} * factor : uint64_t{factor} * (count - 1) + 1;
  return SceneLimits::WithinCap(n + 1, MeshLimits::kMaxPrimitiveVertices) ? static_cast<uint32_t>(n) : count;
}

}  // namespace

// Each direction is sized and limited by itself first, so one may be refined while the other keeps
// its count. Only the test of the product puts both back to the source size.
void S3DMeshEditor::GetSubdividedSize(uint32_t* columns, uint32_t* lines, const Patch& patch, uint32_t columnFactor,
                                      uint32_t lineFactor) {
  *columns = SubdividedCount(patch.GetColumns(), columnFactor, patch.IsWrapColumns());
  *lines = SubdividedCount(patch.GetLines(), lineFactor, patch.IsWrapLines());
  // A grid whose points would pass the limit of one primitive is not
  // refined.
  if (!SceneLimits::WithinCap(uint64_t{*columns} * *lines, MeshLimits::kMaxPrimitiveVertices)) {
    *columns = patch.GetColumns();
    *lines = patch.GetLines();
  }
}

namespace {
// A plain tally that orders no other memory, hence the relaxed access.
std::atomic<uint64_t> g_seamPairTests{0};
}  // namespace

uint64_t S3DMeshEditor::SeamPairTestsForTests() { return g_seamPairTests.load(std::memory_order_relaxed); }

// Sorts a fresh index for this one call. Subdivide calls the other overload with a shared index,
// so the seams are indexed once for all patches.
void S3DMeshEditor::BuildSeamEdgeMap(SeamEdgeMap& map, Patch* patch) const {
  const SeamIndex index(m_seams);
  BuildSeamEdgeMap(map, patch, &index);
}

namespace {

// GetLinkedPoints through the index.
bool LinkedPoints(const S3DMeshEditorTypes::SeamList& seams, const SeamIndex& index,
                  S3DMeshEditorTypes::PointSet& out, const S3DMeshEditorTypes::PatchPoint& point) {
  // Adds the whole degenerate group of a point, or returns false when it has none, so that the
  // caller can add the bare point itself.
  auto members = [&out](const S3DMeshEditorTypes::PatchPoint& q) {
    Patch::Group group;
    const uint32_t* m = q.pPatch ? q.pPatch->GetDegenerateGroup(&group, q.iPoint) : nullptr;
    if (!m || !group.count) return false;
    for (uint32_t k = 0; k < group.count; ++k) out.Add(S3DMeshEditorTypes::PatchPoint(q.pPatch, m[k]));
    return true;
  };
  // A point on a seam brings in every entry of that seam, each widened to its group. Off the seams
  // only its own group counts, and a point with neither gives false.
  const int32_t s = index.Find(point);
  if (s < 0) return members(point);
  const S3DMeshEditorTypes::Seam* seam = seams.GetAt(static_cast<uint32_t>(s));
  for (uint32_t i = 0; i < seam->GetCount(); ++i)
    if (!members(seam->Entries()[i])) out.Add(seam->Entries()[i]);
  return true;
}

uint32_t SeamFlags(const S3DMeshEditorTypes::SeamList& seams, const SeamIndex& index,
                   const S3DMeshEditorTypes::PointSet& points) {
  uint32_t flags = 0;
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const int32_t s = index.Find(points[i]);
    if (s >= 0) {
      flags |= seams.GetAt(static_cast<uint32_t>(s))->GetFlags();
    } else if (points[i].pPatch) {
      // Off the seams, a point can still carry flags through its degenerate group.
      Patch::Group group;
      if (points[i].pPatch->GetDegenerateGroup(&group, points[i].iPoint)) flags |= group.flags;
    }
  }
  return flags;
}

// The distinct grid points next to a grid point (IsGridEdge's rule: one
// column or line apart, across the wrap); none for an extra point.
uint32_t GridNeighbours(const Patch& patch, uint32_t point, uint32_t out[4]) {
  const uint32_t C = patch.GetColumns(), L = patch.GetLines();
  if (point >= patch.GetGridPointCount() || C == 0) return 0;
  const uint32_t c = point % C, l = point / C;
  uint32_t n = 0;
  // In a wrapped direction of two points, the next and the previous are the same point, so repeats
  // are dropped. That also keeps the count within the four places of out.
  auto add = [&](uint32_t q) {
    if (q == point) return;
    for (uint32_t k = 0; k < n; ++k)
      if (out[k] == q) return;
    out[n++] = q;
  };
  if (c + 1 < C) add(point + 1);
  else if (patch.IsWrapColumns() && C > 1) add(l * C);
  if (c > 0) add(point - 1);
  else if (patch.IsWrapColumns() && C > 1) add(l * C + C - 1);
  if (l + 1 < L) add(point + C);
  else if (patch.IsWrapLines() && L > 1) add(c);
  if (l > 0) add(point - C);
  else if (patch.IsWrapLines() && L > 1) add((L - 1) * C + c);
  return n;
}

}  // namespace

// The index is passed untyped because its class is local to this source file. It must be a
// SeamIndex built from this editor's m_seams, since the seam numbers it returns are used on that
// list.
void S3DMeshEditor::BuildSeamEdgeMap(SeamEdgeMap& map, Patch* patch, const void* seamIndex) const {
  const SeamIndex& index = *static_cast<const SeamIndex*>(seamIndex);
  const uint32_t C = patch->GetColumns(), L = patch->GetLines();
  PointSet wn, wm;
  for (uint32_t r = 0; r < L; ++r)
    for (uint32_t c = 0; c < C; ++c) {
      const uint32_t n = c + r * C;
      if (index.Find(PatchPoint(patch, n)) < 0) continue;
      wn.Clear();
      if (!LinkedPoints(m_seams, index, wn, PatchPoint(patch, n)) || !wn.GetLength()) continue;
      uint32_t next[2];
      uint32_t count = 0;
      // Looking only towards the next column and the next line reaches each grid edge without also
      // walking it backwards. With 4 wrapped columns, point 7 leads to 4 * 0 + 4 = 4, the start of
      // its own line.
      if (c + 1 < C || patch->IsWrapColumns()) next[count++] = (c + 1) % C + r * C;
      if (r + 1 < L || patch->IsWrapLines()) next[count++] = c + ((r + 1) % L) * C;
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t n2 = next[k];
        // A wrapped direction with a single point leads back to itself and has no edge.
        if (n2 == n) continue;
        wm.Clear();
        if (!LinkedPoints(m_seams, index, wm, PatchPoint(patch, n2)) || !wm.GetLength()) continue;
        // The pairs (s, t) of a grid edge: each welded point s here looks
        // its grid neighbours up among the points welded there, so the
        // work is linear in the seam, not in the product of both ends.
        std::sort(wm.GetData(), wm.GetData() + wm.GetLength());
        // Made at the first matching pair, so that an edge without one leaves no entry. The linked
        // sets include n and n2 themselves, so the patch's own edge is among the pairs;
        // LinkSplitPoints passes over it.
        SeamEdgeMap::Entry* entry = nullptr;
        uint64_t tested = 0;
        for (uint32_t x = 0; x < wn.GetLength(); ++x) {
          const PatchPoint& s = wn[x];
          uint32_t around[4];
          const uint32_t near = s.pPatch ? GridNeighbours(*s.pPatch, s.iPoint, around) : 0;
          for (uint32_t y = 0; y < near; ++y) {
            ++tested;
            const PatchPoint t(s.pPatch, around[y]);
            if (!std::binary_search(wm.GetData(), wm.GetData() + wm.GetLength(), t)) continue;
            if (!entry) {
              entry = map.Get(n, n2);
              // Without memory the map stops here and keeps the edges entered so far.
              if (!entry) return;
              entry->flags = SeamFlags(m_seams, index, wn);
            }
            // Take edge 3 to 7 here, with 3 welded to 12 and 7 welded to 10 in another patch. 3 <
            // 7 holds but 12 < 10 does not, so the edge 10 to 12 goes into both sets.
            const PatchEdge edge(s.pPatch, s.iPoint, t.iPoint);
            entry->edges.InsertSorted(edge);
            // The smaller end here welded to the larger end there.
            if ((n < n2) != (s.iPoint < t.iPoint)) entry->reversed.InsertSorted(edge);
          }
        }
        // Counted locally and added once per edge, to keep the atomic out of the inner loop.
        g_seamPairTests.fetch_add(tested, std::memory_order_relaxed);
      }
    }
}

// Welds the split points of one new patch to their partners in other patches. The map must already
// name new patches and the marks must be laid out; its keys and the records' edge ends are both
// source point numbers.
void S3DMeshEditor::LinkSplitPoints(Patch* patch, const SeamEdgeMap& map,
                                    const MSystem::SObjectArray<SplitList>& splits) {
  const int32_t self = IndexOfPatch(patch);
  const SplitList* own = self >= 0 ? splits.GetAt(static_cast<uint32_t>(self)) : nullptr;
  if (!own) return;
  for (uint32_t r = 0; r < own->GetLength(); ++r) {
    const SplitRecord rec = (*own)[r];
    const SeamEdgeMap::Entry* entry = map.Find(rec.iSmaller, rec.iLarger);
    // A point welded during an earlier patch's turn is already on a seam and is not welded again
    // from this side.
    if (!entry || IsOnSeam(PatchPoint(patch, rec.iPoint))) continue;
    PointSet set;
    set.Add(PatchPoint(patch, rec.iPoint));
    for (uint32_t k = 0; k < entry->edges.GetLength(); ++k) {
      const PatchEdge& edge = entry->edges[k];
      if (edge.pPatch == patch || !edge.pPatch) continue;
      const int32_t other = IndexOfPatch(edge.pPatch);
      const SplitList* list = other >= 0 ? splits.GetAt(static_cast<uint32_t>(other)) : nullptr;
      if (!list) continue;
      // On a reversed edge a point at 0.25 looks for the one at 0.75; otherwise it looks for 0.25.
      const float want = entry->reversed.Find(edge) >= 0 ? 1.0f - rec.t : rec.t;
      // Welded edges may be split into different numbers of parts, for instance where a column
      // edge meets a line edge. Parts of 2 and 4 share only the point at 0.5, and the points at
      // 0.25 and 0.75 find no partner.
      for (uint32_t q = 0; q < list->GetLength(); ++q) {
        const SplitRecord& o = (*list)[q];
        if (o.iSmaller == edge.iSmaller && o.iLarger == edge.iLarger && std::fabs(o.t - want) < 1e-5f)
          set.Add(PatchPoint(edge.pPatch, o.iPoint));
      }
    }
    // A point with no partner is left alone: welding it alone would only
    // dissolve its degenerate group.
    if (set.GetLength() > 1) WeldNewPoints(set, entry->flags);
  }
  SetModified();
}

// Marks are set for seam entries only, not for the other members of an entry's degenerate group. A
// grouped point is therefore looked up in the seam list, and a plain one needs just its mark.
bool S3DMeshEditor::IsOnSeam(const PatchPoint& point) {
  Patch::Group group;
  if (point.pPatch && point.pPatch->GetDegenerateGroup(&group, point.iPoint)) return m_seams.FindSeamOfPoint(point) >= 0;
  const uint8_t* mark = LinkedMark(point);
  return mark && *mark;
}

uint8_t* S3DMeshEditor::LinkedMark(const PatchPoint& point) {
  const int32_t i = IndexOfPatch(point.pPatch);
  if (i < 0 || uint32_t(i) >= m_linkedFirst.GetLength() || point.iPoint >= point.pPatch->GetPointCount()) return nullptr;
  // Marks of all patches lie end to end: after a patch of 5 points, point 2 of the next one is at
  // 5 + 2 = 7. The pointer returned holds only until the marks are laid out again.
  const uint64_t at = uint64_t{m_linkedFirst[uint32_t(i)]} + point.iPoint;
  return at < m_linkedMarks.GetLength() ? &m_linkedMarks[uint32_t(at)] : nullptr;
}

void S3DMeshEditor::MarkSeamEntries() {
  m_linkedFirst.Clear();
  uint64_t total = 0;
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    // A null patch also gets an offset, though it adds no points, so that offsets and patch
    // indices stay in step.
    m_linkedFirst.Add(static_cast<uint32_t>(total));
    total += GetPatchAt(i) ? GetPatchAt(i)->GetPointCount() : 0;
  }
  m_linkedMarks.Clear();
  // A total too large for 32 bits leaves no marks at all, so LinkedMark gives null before a
  // cut-off offset can be used, and WeldNewPoints turns to ShrinkPoints.
  m_linkedMarks.SetLength(total < 0xFFFFFFFFu ? static_cast<uint32_t>(total) : 0);
  for (uint32_t s = 0; s < m_seams.GetLength(); ++s)
    for (uint32_t i = 0; m_seams.GetAt(s) && i < m_seams.GetAt(s)->GetCount(); ++i)
      if (uint8_t* mark = LinkedMark(m_seams.GetAt(s)->Entries()[i])) *mark = 1;
}

void S3DMeshEditor::WeldNewPoints(const PointSet& points, uint32_t flag) {
  // Points in no group and on no seam weld as ShrinkPoints would weld them:
  // a group per patch run, one seam over the runs' first points; the list
  // is not searched. Anything else goes through ShrinkPoints.
  bool plain = true;
  for (uint32_t i = 0; i < points.GetLength() && plain; ++i) {
    Patch::Group group;
    const uint8_t* mark = LinkedMark(points[i]);
    plain = points[i].pPatch && !points[i].pPatch->GetDegenerateGroup(&group, points[i].iPoint) && mark && !*mark;
  }
  if (!plain) {
    ShrinkPoints(points, flag);
    // ShrinkPoints works on seams and groups beyond the points given, so the marks are laid out
    // afresh.
    MarkSeamEntries();
    return;
  }
  PointSet all(points);
  // Sorting brings the points of one patch together, which the run loop below depends on.
  all.Sort();
  all.Unique();
  Seam* seam = new Seam(flag);
  if (!seam) return;
  MSystem::SArray<uint32_t> run;
  // For points 4 and 9 of one patch and 2 of another, the first patch gets the group 4, 9 and the
  // seam holds 4 and 2. The mark goes on the run's first point; IsOnSeam reaches the rest through
  // their group.
  for (uint32_t i = 0; i < all.GetLength();) {
    Patch* patch = all[i].pPatch;
    run.Clear();
    uint32_t j = i;
    for (; j < all.GetLength() && all[j].pPatch == patch; ++j) run.Add(all[j].iPoint);
    patch->SetFaceNormalsStale();
    if (run.GetLength() > 1) patch->MakeDegenerateGroup(flag, run.GetData(), run.GetLength());
    seam->Add(all[i]);
    if (uint8_t* mark = LinkedMark(all[i])) *mark = 1;
    i = j;
  }
  // If all points lie in one patch, the group alone joins them and a seam of one entry would link
  // nothing.
  if (seam->GetCount() > 1) m_seams.Add(seam);
  else delete seam;
  SetModified();
}

void S3DMeshEditor::Subdivide(const S3DMeshEditor& source, const BuildOptions& options) {
  // Clear would empty the source before it was read.
  if (&source == this) return;
  Clear();
  m_arrayLayerName.Copy(source.m_arrayLayerName);
  m_arrayLayerInfo.Copy(source.m_arrayLayerInfo);
  MSystem::SObjectArray<SeamEdgeMap> maps;
  MSystem::SObjectArray<SplitList> splits;
  meshedit::SAddressMap<Patch*, Patch*> table;
  const SeamIndex index(source.m_seams);
  for (uint32_t i = 0; i < source.GetPatchCount(); ++i) {
    Patch* from = source.GetPatchAt(i);
    SeamEdgeMap* map = new SeamEdgeMap;
    SplitList* list = new SplitList;
    maps.Add(map);
    splits.Add(list);
    Patch* patch = CreatePatch();
    // A null source patch still takes a place in the maps, the split lists and the new patch list,
    // which are matched by index below.
    if (from) {
      uint32_t columns, lines;
      GetSubdividedSize(&columns, &lines, *from, options.m_divColumns, options.m_divLines);
      source.BuildSeamEdgeMap(*map, from, &index);
      patch->SubdivideFrom(*from, columns, lines, options.m_divMethod, map, *list);
      table.Set(from, patch);
    }
    m_arrayPatch.Add(patch);
  }
  // Done after the loop because a map can name a patch later in the source list, whose copy did
  // not exist when the map was built.
  for (uint32_t i = 0; i < maps.GetLength(); ++i) maps[i]->RemapPatches(table);
  // The offsets cover the whole new patch list, so this waits until every patch is added and comes
  // before the first weld.
  MarkSeamEntries();
  for (uint32_t i = 0; i < GetPatchCount(); ++i) LinkSplitPoints(GetPatchAt(i), *maps[i], splits);
  // The marks serve the linking alone and would go stale with the next change to patches or seams.
  m_linkedFirst.FreeStorage();
  m_linkedMarks.FreeStorage();
  SetModified();
  Update(options);
}

void* S3DMeshEditor::SplitList::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DMeshEditor::SplitList::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

}  // namespace MirelGL
