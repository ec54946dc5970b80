// Degenerate groups of a patch, face and point normals, and the border list.
#include <cmath>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using Vector3 = S3DMeshEditorTypes::Vector3;

namespace {

// Keeps the point-to-group map and the groups' member lists in step, and derives normals and the
// border list from the patch's arrays. Group edits set the stale flag; UpdateFaceNormals clears
// it, and UpdateVertexNormals runs that first when needed, sums the face normals into the points,
// then gives grouped points one shared normal. The border list hangs on the faces-changed flag
// alone, so group edits leave it be. Lookup, dissolving and making a group work on raw slots,
// where dead groups may linger; the rest goes through DegenMap and DegenSet, which compact first.
double Length(const Vector3& v) { return std::sqrt(double{v.x} * v.x + double{v.y} * v.y + double{v.z} * v.z); }

// Scales by the inverse length (rounded to single) when the length is above
// the threshold.
Vector3 Normalized(Vector3 v, double above = 0.0) {
  const double length = Length(v);
  // With the default threshold a zero vector comes back as it is, so coincident corners give a
  // zero direction instead of a division by zero.
  if (length > above) {
    const float inverse = static_cast<float>(1.0 / length);
    v.x *= inverse, v.y *= inverse, v.z *= inverse;
  }
  return v;
}

Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
void AddTo(Vector3& to, const Vector3& v) { to.x += v.x, to.y += v.y, to.z += v.z; }

}  // namespace

// The weld's own steps (looking a point's group up, dissolving a group,
// making one) work on the stored slots without compacting; the others
// compact first (see SettleDegenerateGroups). A map entry naming a dead
// slot is read as the compacted map reads it, so it compacts first.
const uint32_t* Patch::GetDegenerateGroup(Group* out, uint32_t point) const {
  uint32_t entry = m_degenerateMapStore.GetAt(point);
  if (entry && !m_degenerateStore.IsLive(entry - 1)) {
    CompactDegenerateGroups();
    entry = m_degenerateMapStore.GetAt(point);
  }
  if (!entry) {
    out->count = out->first = 0;
    return nullptr;
  }
  // The result can point into the set's member array, so copy the members before any call that
  // dissolves or compacts.
  return m_degenerateStore.GetGroup(out, entry - 1);
}

// A point has one group at most, so the whole old group of each given point goes. With {4, 5, 9}
// grouped, making {4, 7} leaves 5 and 9 in no group; to merge groups, pass all their members.
void Patch::MakeDegenerateGroup(uint32_t flags, const uint32_t* points, uint32_t count) {
  // The points may lie in this patch's member array, which dissolving moves.
  const MSystem::SArray<uint32_t> given = [&] {
    MSystem::SArray<uint32_t> copy;
    for (uint32_t i = 0; i < count; ++i) copy.Add(points[i]);
    return copy;
  }();
  for (uint32_t i = 0; i < count; ++i) DissolveDegenerateGroup(given[i]);
  // Added after the last dissolve, which may compact and renumber; nothing between here and the
  // map writes can move the new slot.
  const uint32_t group = m_degenerateStore.AddGroup(flags, given.GetData(), count);
  for (uint32_t i = 0; i < count; ++i) SetDegenerateSlot(given[i], group + 1);
  SetFaceNormalsStale();
}

void Patch::MakeDegenerateGroupAt(uint32_t flags, const uint32_t* columnLines, uint32_t count) {
  MSystem::SArray<uint32_t> points;
  for (uint32_t i = 0; i < count; ++i) {
    // With 5 columns the pairs (2, 1) and (0, 3) become points 7 and 15.
    const uint32_t p = IndexOf(columnLines[2 * i], columnLines[2 * i + 1]);
    if (p != 0xFFFFFFFFu) points.Add(p);  // a pair past 32 bits names no point
  }
  MakeDegenerateGroup(flags, points.GetData(), points.GetLength());
}

void Patch::DissolveDegenerateGroup(uint32_t point) {
  MSystem::SArray<uint32_t>& map = m_degenerateMapStore;
  uint32_t entry = map.GetAt(point);
  if (entry && !m_degenerateStore.IsLive(entry - 1)) {
    CompactDegenerateGroups();
    entry = map.GetAt(point);
  }
  // An ungrouped point, or an entry past the groups, changes nothing and leaves the normals as
  // they are.
  if (!entry || entry - 1 >= m_degenerateStore.GetGroupCount()) return;
  const bool lazily = m_degenerateStore.CanKillLazily();
  if (!lazily) {
    CompactDegenerateGroups();  // the point keeps its group, renumbered
    entry = map.GetAt(point);
  }
  Group group;
  const uint32_t* members = m_degenerateStore.GetGroup(&group, entry - 1);
  // An entry is zeroed only while it names this group, so a member the map puts elsewhere keeps
  // its other group.
  for (uint32_t i = 0; i < group.count; ++i)
    if (members[i] < map.GetLength() && map[members[i]] == entry) map[members[i]] = 0;
  if (map[point] == entry) map[point] = 0;
  if (lazily) {
    m_degenerateStore.KillGroup(entry - 1);
    // Compacting walks the groups, the members and the map: once the dead
    // outweigh half of them it has been paid for by the dissolves since.
    const uint64_t dead = uint64_t{m_degenerateStore.GetDeadCount()} + m_degenerateStore.GetDeadMembers();
    // With 1000 groups, 4000 members and 4000 map entries the right side is 1000 + 4000 + 1000 +
    // 256 = 6256, so compaction waits until dead groups and dead members together pass 3128. The
    // constant keeps small patches from compacting on every dissolve.
    if (2 * dead > uint64_t{m_degenerateStore.GetGroupCount()} + m_degenerateStore.GetMemberCount() + map.GetLength() / 4 + 256)
      CompactDegenerateGroups();
  } else {
    // Removed at once, the later groups and map entries renumbered.
    m_degenerateStore.RemoveGroup(entry - 1);
    // After group 2 (entry 3) goes, entries 4 and 5 become 3 and 4, following the groups that
    // moved down.
    for (uint32_t p = 0; p < map.GetLength(); ++p)
      if (map[p] > entry) --map[p];
  }
  SetFaceNormalsStale();
}

bool Patch::SetDegenerateGroupFlag(uint32_t point, uint32_t flags) {
  const uint32_t entry = GetDegenerateMap(point);
  if (!entry) return false;
  // GetDegenerateMap has already compacted, so entry is a settled number that DegenSet will not
  // shift.
  DegenSet().SetFlags(entry - 1, flags);
  SetFaceNormalsStale();
  return true;
}

bool Patch::AddDegenerateMembersToSeam(Seam& seam, uint32_t point) {
  Group group;
  const uint32_t* members = GetDegenerateGroup(&group, point);
  if (!members || !group.count) return false;
  for (uint32_t i = 0; i < group.count; ++i) seam.Add(PatchPoint(this, members[i]));
  return true;
}

// True when each pair of facing points shares a group; different pairs may use different groups.
// For columns 0 and 4 of a 5 x 3 grid the pairs are (0, 4), (5, 9) and (10, 14).
bool Patch::AreLinesDegenerated(bool byColumns, uint32_t a, uint32_t b) const {
  const uint32_t across = byColumns ? m_nLines : m_nColumns;
  const uint32_t along = byColumns ? m_nColumns : m_nLines;
  // Tested before the range check, so an empty grid gives true for any a and b.
  if (!across || !along) return true;
  if (a >= along || b >= along) return false;
  for (uint32_t i = 0; i < across; ++i) {
    const uint32_t pa = byColumns ? IndexOf(a, i) : IndexOf(i, a);
    const uint32_t pb = byColumns ? IndexOf(b, i) : IndexOf(i, b);
    const uint32_t ea = GetDegenerateMap(pa);
    if (!ea || ea != GetDegenerateMap(pb)) return false;
  }
  return true;
}

void Patch::ShrinkDegeneratedPoints() {
  for (uint32_t g = 0; g < DegenSet().GetGroupCount(); ++g) {
    Group group;
    const uint32_t* members = DegenSet().GetGroup(&group, g);
    if (!group.count) continue;
    // The sum is finished before any position is written. Two members at x 1 and x 3 both end at x
    // 2.
    Vector3 sum{0, 0, 0};
    uint32_t used = 0;
    for (uint32_t i = 0; i < group.count; ++i)
      if (members[i] < GetPointCount()) AddTo(sum, m_arrayPosition[members[i]]), ++used;
    if (!used) continue;
    const float scale = 1.0f / static_cast<float>(group.count);
    const Vector3 centre{sum.x * scale, sum.y * scale, sum.z * scale};
    for (uint32_t i = 0; i < group.count; ++i)
      if (members[i] < GetPointCount()) m_arrayPosition[members[i]] = centre;
  }
  SetFaceNormalsStale();
}

void Patch::RemoveSmallDegenerateGroups() {
  // No step in the loop head: removing group g brings the next group to number g, and that one
  // must be tested too.
  for (uint32_t g = 0; g < DegenSet().GetGroupCount();) {
    Group group;
    DegenSet().GetGroup(&group, g);
    if (group.count >= 2) {
      ++g;
      continue;
    }
    for (uint32_t p = 0; p < DegenMap().GetLength(); ++p) {
      uint32_t& e = DegenMap()[p];
      if (e == g + 1) e = 0;
      else if (e > g + 1) --e;
    }
    DegenSet().RemoveGroup(g);
    SetFaceNormalsStale();
  }
}

void Patch::ClearDegenerateGroups() {
  DegenSet().Clear();
  for (uint32_t p = 0; p < DegenMap().GetLength(); ++p) DegenMap()[p] = 0;
  SetFaceNormalsStale();
}

// Here the map is the authority: the member lists are refilled from it, so its entries must be
// right before the call.
void Patch::RebuildDegenerateMembers() {
  DegenSet().ClearMembers();
  for (uint32_t p = 0; p < DegenMap().GetLength(); ++p)
    if (const uint32_t e = DegenMap()[p]) DegenSet().InsertMember(e - 1, p);
  SetFaceNormalsStale();
}

bool Patch::IsDegenerateSetValid() const {
  const uint32_t total = DegenSet().GetMemberCount();
  const uint32_t points = DegenMap().GetLength() < GetPointCount() ? DegenMap().GetLength()
                                                                               : GetPointCount();
  for (uint32_t g = 0; g < DegenSet().GetGroupCount(); ++g) {
    const Group& group = DegenSet().GetGroups()[g];
    // Written as a subtraction because first + count could wrap: first 5 with count 0xFFFFFFFF
    // adds up to 4 and would pass a total of 10. The first test keeps the subtraction from going
    // below zero.
    if (group.first > total || group.count > total - group.first) return false;
    for (uint32_t i = 0; i < group.count; ++i) {
      const uint32_t m = DegenSet().GetMembers()[group.first + i];
      if (m >= points || DegenMap()[m] != g + 1) return false;
    }
  }
  return true;
}

bool Patch::ReadDegenerateSetBlob(const uint8_t* data, size_t size) {
  if (!DegenSet().ReadBlob(data, size)) return false;
  SetFaceNormalsStale();
  // The map must be loaded before the blob, as the groups are judged against it. The order of the
  // two checks matters: MapAgreesWithGroups indexes the member array without testing the groups'
  // ranges.
  if (IsDegenerateSetValid() && MapAgreesWithGroups()) return true;
  ClearDegenerateGroups();
  return false;
}

// The other half of the agreement, which IsDegenerateSetValid leaves out:
// every point the map puts in a group is one of that group's members (with
// the groups valid, a member's map entry names its own group). A mapped
// point outside its group, or naming a group the set lacks, would silently
// join whatever group later takes that number.
bool Patch::MapAgreesWithGroups() const {
  const uint32_t points = DegenMap().GetLength() < GetPointCount() ? DegenMap().GetLength()
                                                                               : GetPointCount();
  MSystem::SArray<uint8_t> member;
  // Only members are marked below, so this depends on the new bytes starting at 0.
  member.SetLength(points);
  const uint32_t* members = DegenSet().GetMembers();
  for (uint32_t g = 0; g < DegenSet().GetGroupCount(); ++g) {
    const Group& group = DegenSet().GetGroups()[g];
    for (uint32_t i = 0; i < group.count; ++i)
      if (members[group.first + i] < points) member[members[group.first + i]] = 1;
  }
  for (uint32_t p = 0; p < points; ++p)
    if (DegenMap()[p] && !member[p]) return false;
  return true;
}

void Patch::UpdateFaceNormals() {
  if (!m_bFaceNormalsStale) return;
  const uint32_t C = m_nColumns, L = m_nLines, points = GetPointCount();
  if (m_arrayFaceNormal.GetLength() < GetFaceCount()) m_arrayFaceNormal.SetLength(GetFaceCount());
  for (uint32_t l = 0; l < L; ++l) {
    for (uint32_t c = 0; c < C; ++c) {
      uint32_t corner[4];
      // The corners wrap whatever the flags say: in an unwrapped 3 x 3 grid, face 2 takes points
      // 2, 0, 5 and 3. UpdateVertexNormals skips such faces by its loop bounds.
      GetFaceCorners(c, l, corner);
      if (corner[3] >= points || corner[1] >= points || corner[2] >= points) continue;
      const Vector3 p00 = m_arrayPosition[corner[0]];
      const Vector3 a = Normalized(Sub(m_arrayPosition[corner[1]], p00));
      const Vector3 e = Normalized(Sub(m_arrayPosition[corner[2]], p00));
      const Vector3 d = Normalized(Sub(m_arrayPosition[corner[3]], p00));
      // The face is split along the diagonal d. With a along +x and e along +y both products point
      // to -z, about 0.707 long.
      const Vector3 na = Cross(d, a), nb = Cross(e, d);
      Vector3 n = na;
      // If one half collapses, say corner 1 on corner 0, the other half still gives the direction.
      // If both do, the tiny product stays unscaled, so noise is not blown up to a unit normal.
      if (Length(na) > 0.0001 || Length(nb) > 0.0001) n = Normalized(Vector3{na.x + nb.x, na.y + nb.y, na.z + nb.z});
      m_arrayFaceNormal[IndexOf(c, l)] = n;
    }
  }
  const uint32_t grid = GetGridPointCount();
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    const uint32_t* k = m_arrayTriangle.GetData() + 3 * t;
    if (k[0] >= points || k[1] >= points || k[2] >= points) continue;
    const Vector3 pa = m_arrayPosition[k[0]];
    const Vector3 u = Normalized(Sub(m_arrayPosition[k[1]], pa));
    const Vector3 v = Normalized(Sub(m_arrayPosition[k[2]], pa));
    m_arrayFaceNormal[grid + t] = Normalized(Cross(u, v), 0.0001);
  }
  m_bFaceNormalsStale = 0;
}

void Patch::UpdateVertexNormals() {
  // Such a patch keeps its stored point normals, and stale face normals stay stale here.
  if (m_flags & PATCH_TRIANGLE_MESH) return;
  if (m_bFaceNormalsStale) UpdateFaceNormals();
  const uint32_t points = GetPointCount();
  m_arrayNormal.SetLength(points);
  for (uint32_t p = 0; p < points; ++p) m_arrayNormal[p] = Vector3{0, 0, 0};
  for (uint32_t l = 0; l < GetFaceLineCount(); ++l) {
    for (uint32_t c = 0; c < GetFaceColumnCount(); ++c) {
      uint32_t corner[4];
      GetFaceCorners(c, l, corner);
      // Grid faces add their normal whatever their face map holds; FillSharedVertices turns a
      // point's normal later, by the border sums.
      const Vector3 n = m_arrayFaceNormal.GetAt(IndexOf(c, l));
      for (uint32_t k : corner)
        if (k < points) AddTo(m_arrayNormal[k], n);
    }
  }
  const uint32_t grid = GetGridPointCount();
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    Vector3 n = m_arrayFaceNormal.GetAt(grid + t);
    // The border sums cover grid faces only, so a reversed extra triangle is turned here.
    if (m_arrayFaceMap.GetAt(grid + t) == 255) n = Vector3{-n.x, -n.y, -n.z};
    const uint32_t* k = m_arrayTriangle.GetData() + 3 * t;
    for (int i = 0; i < 3; ++i)
      if (k[i] < points) AddTo(m_arrayNormal[k[i]], n);
  }
  for (uint32_t g = 0; g < DegenSet().GetGroupCount(); ++g) {
    Group group;
    const uint32_t* members = DegenSet().GetGroup(&group, g);
    if (group.flags & DEGENERATE_KEEP_NORMALS) continue;
    Vector3 sum{0, 0, 0};
    // Each member is normalized first, so a point with many faces does not outweigh the others:
    // (0, 0, 4) and (1, 0, 0) add to (1, 0, 1), which the last loop scales to unit length.
    for (uint32_t i = 0; i < group.count; ++i)
      if (members[i] < points) AddTo(sum, Normalized(m_arrayNormal[members[i]]));
    for (uint32_t i = 0; i < group.count; ++i)
      if (members[i] < points) m_arrayNormal[members[i]] = sum;
  }
  for (uint32_t p = 0; p < points; ++p) m_arrayNormal[p] = Normalized(m_arrayNormal[p]);
}

void Patch::UpdateBorderPoints() {
  if (!m_bFacesChanged) return;
  const uint32_t C = m_nColumns, L = m_nLines, grid = C * L;
  if (!grid) {
    m_arrayBorderPoint.Clear();
    m_arrayBorderIndex.Clear();
    m_arrayBorderSum.Clear();
    m_bFacesChanged = 0;
    return;
  }
  if (m_arrayBorderIndex.GetLength() < grid) m_arrayBorderIndex.SetLength(grid);
  if (m_arrayBorderPoint.GetLength() < grid) m_arrayBorderPoint.SetLength(grid);
  if (m_arrayBorderSum.GetLength() < grid) m_arrayBorderSum.SetLength(grid);
  uint32_t i = 0;
  for (uint32_t l = 0; l < L; ++l) {
    const uint32_t a = l ? l - 1 : (IsWrapLines() ? L - 1 : 0);
    // On an unwrapped edge the one existing face line stands in for the missing one, so four
    // values are still read; point (0, 0) reads face 0 four times.
    const uint32_t b = (l == L - 1 && !IsWrapLines()) ? a : l;
    for (uint32_t c = 0; c < C; ++c) {
      const uint32_t s = c ? c - 1 : (IsWrapColumns() ? C - 1 : 0);
      const uint32_t q = (c == C - 1 && !IsWrapColumns()) ? s : c;
      // Written for faceless points too; theirs is the number the next listed point will take.
      m_arrayBorderIndex[IndexOf(c, l)] = i;
      const uint8_t f[4] = {GetFaceMap(IndexOf(q, b)), GetFaceMap(IndexOf(s, b)), GetFaceMap(IndexOf(q, a)),
                            GetFaceMap(IndexOf(s, a))};
      if (f[0] || f[1] || f[2] || f[3]) {
        m_arrayBorderPoint[i] = static_cast<int32_t>(IndexOf(c, l));
        // Modulo 256, 255 counts as -1, so the sum is forward minus reversed faces: three reversed
        // and one forward give 766, stored as 254 with bit 7 set, while two of each give 0, not
        // reversed.
        m_arrayBorderSum[i] = static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]);
        ++i;
      }
    }
  }
  m_arrayBorderPoint.SetLength(i);
  m_arrayBorderSum.SetLength(i);
  m_bFacesChanged = 0;
}

}  // namespace MirelGL
