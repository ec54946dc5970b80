// Grid editing of a patch: points, faces, lines, columns, extra points and
// triangles, keeping every per-point, per-face, weight, edge, group, seam and
// triangle reference in step.
#include <cmath>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;

namespace {

constexpr S3DColor kNewPointColor = {0xFFFFFFFFu, 0};

// The fraction of a colour blend, held to 0..1: colours do not extrapolate
// past their neighbours as positions may.
float ColourFraction(float t) { return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; }

// The fraction of a new line or column: no number counts as 0 and the
// infinities as the nearer end, so no point comes out NaN; finite values
// past 0..1 still extrapolate the position.
float FiniteFraction(float t) {
  if (std::isnan(t)) return 0.0f;
  if (std::isinf(t)) return t > 0 ? 1.0f : 0.0f;
  return t;
}

float Mix(float p, float n, float t) {
  return static_cast<float>(double{p} * (1.0 - double{t})) + static_cast<float>(double{n} * double{t});
}

}  // namespace

// Sizes that do not fit the 32-bit array lengths (points, or points times
// layers) are refused, not wrapped.
bool Patch::FitsPoints(uint64_t points) const {
  return points * (m_nWeightLayers ? m_nWeightLayers : 1) <= 0xFFFFFFFFu;
}

void Patch::InsertPoints(uint32_t first, uint32_t count) {
  const uint32_t old = GetPointCount();
  if (first > old) first = old;
  if (!count || !FitsPoints(uint64_t{old} + count)) return;
  m_arrayPosition.InsertSpace(first, count);
  m_arrayNormal.InsertSpace(first, count);
  m_arrayUV.InsertSpace(first, count);
  m_arrayColor.InsertSpace(first, count);
  for (uint32_t i = 0; i < count; ++i) m_arrayColor[first + i] = kNewPointColor;
  DegenMap().InsertSpace(first, count);
  // Layer k of the old layout starts at k * old; from the last layer back,
  // each gets its gap, so the offsets of the layers before stay valid.
  const uint32_t total = old + count;
  m_arrayWeight.SetLength(total * m_nWeightLayers);
  float* w = m_arrayWeight.GetData();
  for (uint32_t k = m_nWeightLayers; k-- > 0;) {
    float* to = w + size_t{k} * total;
    const float* from = w + size_t{k} * old;
    for (uint32_t p = old; p-- > first;) to[p + count] = from[p];
    for (uint32_t p = first; p-- > 0;) to[p] = from[p];
    for (uint32_t p = 0; p < count; ++p) to[first + p] = 0.0f;
  }
  ShiftPointReferences(first, total, static_cast<int32_t>(count));
  SetAllChanged();
}

void Patch::ShiftPointReferences(uint32_t from, uint32_t to, int32_t delta) {
  for (uint32_t i = 0; i < m_setEdge.GetLength(); ++i) {
    PointPair& pair = m_setEdge[i];
    if (pair.iSmaller >= from && pair.iSmaller < to) pair.iSmaller += static_cast<uint32_t>(delta);
    if (pair.iLarger >= from && pair.iLarger < to) pair.iLarger += static_cast<uint32_t>(delta);
  }
  DegenSet().ShiftMembers(from, to, delta);
  if (m_pSeams) m_pSeams->ShiftPatchPoints(this, from, to, delta);
  for (uint32_t i = 0; i < m_arrayTriangle.GetLength(); ++i)
    if (m_arrayTriangle[i] >= from && m_arrayTriangle[i] < to) m_arrayTriangle[i] += static_cast<uint32_t>(delta);
  SetAllChanged();
}

void Patch::RemovePoints(uint32_t first, uint32_t count) {
  const uint32_t old = GetPointCount();
  if (first >= old || !count) return;
  if (count > old - first) count = old - first;
  const uint32_t end = first + count;
  m_arrayPosition.RemoveBetween(first, count);
  m_arrayNormal.RemoveBetween(first, count);
  m_arrayUV.RemoveBetween(first, count);
  m_arrayColor.RemoveBetween(first, count);
  DegenMap().RemoveBetween(first, count);
  // Layers stay contiguous with the new count; the last layer goes first so
  // the offsets of the earlier ones stay valid.
  for (uint32_t k = m_nWeightLayers; k-- > 0;) m_arrayWeight.RemoveBetween(k * old + first, count);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_setEdge.GetLength(); ++i) {
    PointPair pair = m_setEdge[i];
    if ((pair.iSmaller >= first && pair.iSmaller < end) || (pair.iLarger >= first && pair.iLarger < end)) continue;
    if (pair.iSmaller >= end) pair.iSmaller -= count;
    if (pair.iLarger >= end) pair.iLarger -= count;
    m_setEdge[kept++] = pair;
  }
  m_setEdge.SetLength(kept);
  DegenSet().RemovePoints(first, count);
  if (m_pSeams) m_pSeams->RemovePatchPoints(this, first, count);
  // The triangles' faces end the per-face arrays; during RemoveColumn the
  // grid slots are already fewer than lines * columns, so count from the end.
  const uint32_t faces = m_arrayFaceMap.GetLength(), triangles = GetTriangleCount();
  const uint32_t grid = faces >= triangles ? faces - triangles : 0;
  for (uint32_t t = triangles; t-- > 0;) {
    uint32_t* corner = GetTriangleData(t);
    bool drop = false;
    for (int k = 0; k < 3; ++k) drop |= corner[k] >= first && corner[k] < end;
    if (drop) {
      m_arrayFaceNormal.RemoveAt(grid + t);
      m_arrayFaceMap.RemoveAt(grid + t);
      m_arrayFaceShifter.RemoveAt(grid + t);
      m_arrayTriangle.RemoveBetween(3 * t, 3);
      continue;
    }
    for (int k = 0; k < 3; ++k)
      if (corner[k] >= end) corner[k] -= count;
  }
  SetAllChanged();
}

void Patch::InsertFaces(uint32_t first, uint32_t count) {
  if (!count) return;
  if (first > m_arrayFaceMap.GetLength()) first = m_arrayFaceMap.GetLength();
  m_arrayFaceNormal.InsertSpace(first, count);
  m_arrayFaceMap.InsertSpace(first, count);
  m_arrayFaceShifter.InsertSpace(first, count);
  for (uint32_t i = 0; i < count; ++i) m_arrayFaceMap[first + i] = 1;
  SetAllChanged();
}

void Patch::RemoveFaces(uint32_t first, uint32_t count) {
  m_arrayFaceNormal.RemoveBetween(first, count);
  m_arrayFaceMap.RemoveBetween(first, count);
  m_arrayFaceShifter.RemoveBetween(first, count);
  SetAllChanged();
}

void Patch::SetSize(uint32_t columns, uint32_t lines) {
  const uint32_t old = GetGridPointCount();
  if (!FitsPoints(uint64_t{columns} * lines + GetPointCount() - old)) return;
  RemovePoints(0, old);
  RemoveFaces(0, old);
  m_nColumns = columns;
  m_nLines = lines;
  InsertPoints(0, columns * lines);
  InsertFaces(0, columns * lines);
  SetAllChanged();
}

void Patch::InterpolatePoint(uint32_t q, uint32_t p, uint32_t n, float t) {
  Vector3& pos = m_arrayPosition[q];
  const Vector3 a = m_arrayPosition[p], b = m_arrayPosition[n];
  pos = Vector3{Mix(a.x, b.x, t), Mix(a.y, b.y, t), Mix(a.z, b.z, t)};
  const TexCoord ua = m_arrayUV[p], ub = m_arrayUV[n];
  m_arrayUV[q] = TexCoord{Mix(ua.u, ub.u, t), Mix(ua.v, ub.v, t)};
  // Rounded once with weights summing to one, as BlendPointData: two
  // truncated 256-step weights turned a constant 0xFFFFFFFF into 0xFEFEFEFE.
  const float tc = ColourFraction(t);
  const S3DColor ca = m_arrayColor[p], cb = m_arrayColor[n];
  m_arrayColor[q] = S3DColor{meshedit::BlendColor(ca.rgbMul, cb.rgbMul, tc), meshedit::BlendColor(ca.rgbAdd, cb.rgbAdd, tc)};
  const uint32_t count = GetPointCount();
  for (uint32_t k = 0; k < m_nWeightLayers; ++k) {
    float* w = m_arrayWeight.GetData() + size_t{k} * count;
    w[q] = t * w[n] + (1.0f - t) * w[p];
  }
}

// A new point q between p and n, both in one group while q is in none,
// joins that group (made anew with q last, keeping the group's flags).
void Patch::CarryGroupAcross(uint32_t q, uint32_t p, uint32_t n) {
  const uint32_t g = GetDegenerateMap(p);
  if (GetDegenerateMap(q) || !g || GetDegenerateMap(n) != g) return;
  Group group;
  const uint32_t* m = GetDegenerateGroup(&group, p);
  if (!m) return;
  MSystem::SArray<uint32_t> members;
  for (uint32_t i = 0; i < group.count; ++i) members.Add(m[i]);
  members.Add(q);
  MakeDegenerateGroup(group.flags, members.GetData(), members.GetLength());
}

// Joins two points into one group: the members of the first point's group
// (or the point) then those of the last's, flags OR-ed.
void Patch::JoinDegenerateEnds(uint32_t first, uint32_t last) {
  // Both ends already in one group: nothing to join.
  if (GetDegenerateMap(first) && GetDegenerateMap(first) == GetDegenerateMap(last)) return;
  MSystem::SArray<uint32_t> members;
  uint32_t flags = 0;
  for (uint32_t p : {first, last}) {
    Group group;
    const uint32_t* m = GetDegenerateGroup(&group, p);
    if (m && group.count) {
      for (uint32_t i = 0; i < group.count; ++i) members.Add(m[i]);
      flags |= group.flags;
    } else {
      members.Add(p);
    }
  }
  MakeDegenerateGroup(flags, members.GetData(), members.GetLength());
}

void Patch::InsertLine(uint32_t index, float t) {
  t = FiniteFraction(t);
  const uint32_t C = m_nColumns;
  if (!C || index > m_nLines || !FitsPoints(uint64_t{GetPointCount()} + C)) return;
  const bool hadLine = m_nLines > 0;
  InsertPoints(index * C, C);
  InsertFaces(index * C, C);
  ++m_nLines;
  SetAllChanged();
  if (hadLine) FillInsertedRow(true, index, t);
}

void Patch::InsertColumn(uint32_t index, float t) {
  t = FiniteFraction(t);
  const uint32_t L = m_nLines, oldC = m_nColumns;
  if (!L || index > oldC || !FitsPoints(uint64_t{GetPointCount()} + L)) return;
  for (uint32_t l = L; l-- > 0;) {
    InsertPoints(index + l * oldC, 1);
    InsertFaces(index + l * oldC, 1);
  }
  ++m_nColumns;
  SetAllChanged();
  if (oldC) FillInsertedRow(false, index, t);
}

// Rows are the lines (isLine) or the columns, n of them now with m points
// across each; at(k, row) is point k of the row. The new row's points are
// interpolated at t between its neighbours, its faces copied from one of
// them, groups carried across, and ends joined where both neighbours' are.
void Patch::FillInsertedRow(bool isLine, uint32_t index, float t) {
  const uint32_t n = isLine ? m_nLines : m_nColumns;
  const uint32_t m = isLine ? m_nColumns : m_nLines;
  auto at = [this, isLine](uint32_t k, uint32_t row) { return isLine ? IndexOf(k, row) : IndexOf(row, k); };
  const uint32_t prev = index ? index - 1 : n - 1;
  const uint32_t next = index + 1 < n ? index + 1 : 0;
  for (uint32_t k = 0; k < m; ++k) InterpolatePoint(at(k, index), at(k, prev), at(k, next), t);
  const uint32_t source = (index == 0 || index + 2 < n) ? index + 1 : index - 1;
  if (source < n && source != index)
    for (uint32_t k = 0; k < m; ++k) m_arrayFaceMap[at(k, index)] = m_arrayFaceMap[at(k, source)];
  if (index != prev && index != next && prev != next) {
    for (uint32_t k = 0; k < m; ++k) CarryGroupAcross(at(k, index), at(k, prev), at(k, next));
  }
  auto joined = [&](uint32_t row) {
    const uint32_t a = GetDegenerateMap(at(0, row));
    return a && a == GetDegenerateMap(at(m - 1, row));
  };
  if (m > 1 && joined(prev) && joined(next)) JoinDegenerateEnds(at(0, index), at(m - 1, index));
}

void Patch::RemoveLine(uint32_t index) {
  const uint32_t C = m_nColumns;
  if (!C || m_nLines < 2 || index >= m_nLines) return;
  RemovePoints(index * C, C);
  RemoveFaces(index * C, C);
  --m_nLines;
  RemoveSmallDegenerateGroups();
  SetAllChanged();
}

void Patch::RemoveColumn(uint32_t index) {
  const uint32_t C = m_nColumns;
  if (!m_nLines || C < 2 || index >= C) return;
  for (uint32_t l = m_nLines; l-- > 0;) {
    RemovePoints(index + l * C, 1);
    RemoveFaces(index + l * C, 1);
  }
  --m_nColumns;
  RemoveSmallDegenerateGroups();
  SetAllChanged();
}

void Patch::SwapLine(uint32_t a, uint32_t b) {
  if (a == b || a >= m_nLines || b >= m_nLines) return;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a, C = m_nColumns;
  MSystem::SArray<float> weights;
  weights.SetLength(2 * m_nWeightLayers + 2);
  PatchPointData dlo, dhi;
  dlo.nWeights = dhi.nWeights = m_nWeightLayers;
  dlo.pWeights = weights.GetData();
  dhi.pWeights = weights.GetData() + m_nWeightLayers + 1;
  for (uint32_t c = 0; c < C; ++c) {
    const uint32_t pl = IndexOf(c, lo), ph = IndexOf(c, hi), fh = IndexOf(c, hi - 1);
    GetPointData(dlo, pl);
    GetPointData(dhi, ph);
    SetPointData(pl, dhi);
    SetPointData(ph, dlo);
    uint8_t held = m_arrayFaceMap[pl];
    m_arrayFaceMap[pl] = m_arrayFaceMap[fh];
    m_arrayFaceMap[fh] = held;
    held = m_arrayFaceShifter[pl];
    m_arrayFaceShifter[pl] = m_arrayFaceShifter[fh];
    m_arrayFaceShifter[fh] = held;
    const uint32_t map = DegenMap()[pl];
    DegenMap()[pl] = DegenMap()[ph];
    DegenMap()[ph] = map;
  }
  DegenSet().SwapMemberRanges(lo * C, hi * C, C);
  if (m_pSeams) m_pSeams->SwapPatchPointRanges(this, lo * C, hi * C, C);
  SetAllChanged();
}

void Patch::InsertExtraPoints(const float* positions, uint32_t count) {
  const uint32_t at = GetGridPointCount(), old = GetPointCount();
  if (!count || !FitsPoints(uint64_t{old} + count)) return;
  // The positions may lie in this patch's own array, which the insertion
  // moves.
  MSystem::SArray<Vector3> given;
  given.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) given[i] = Vector3{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
  InsertPoints(at, count);
  if (GetPointCount() != uint64_t{old} + count) return;  // refused
  for (uint32_t i = 0; i < count; ++i) m_arrayPosition[at + i] = given[i];
}

void Patch::RemoveExtraPoints(uint32_t first, uint32_t count) {
  // An index past the extra points names none (lines x columns + first
  // must not wrap back onto a grid point).
  const uint32_t extra = GetPointCount() >= GetGridPointCount() ? GetExtraPointCount() : 0;
  if (first >= extra) return;
  RemovePoints(GetGridPointCount() + first, count);
}

void Patch::InsertTriangle(uint32_t position, uint8_t value, const uint32_t given[3]) {
  // The corners may lie in this patch's triangle array, which the insertion
  // shifts or moves.
  const uint32_t corners[3] = {given[0], given[1], given[2]};
  const uint32_t extra = GetExtraTriangleCount();
  if (position > extra) position = extra;
  const uint32_t f = GetGridPointCount() + position;
  m_arrayFaceNormal.InsertSpace(f, 1);
  m_arrayFaceMap.Insert(f, value);
  m_arrayFaceShifter.InsertSpace(f, 1);
  m_arrayTriangle.InsertSpace(3 * position, 3);
  for (int k = 0; k < 3; ++k) m_arrayTriangle[3 * position + k] = corners[k];
}

void Patch::RemoveTriangle(uint32_t t) {
  // In 64 bits: a far index must not wrap back onto a grid face or another
  // triangle.
  const uint64_t f = uint64_t{GetGridPointCount()} + t, corner = 3 * uint64_t{t};
  if (f < m_arrayFaceMap.GetLength()) {
    m_arrayFaceNormal.RemoveBetween(static_cast<uint32_t>(f), 1);
    m_arrayFaceMap.RemoveBetween(static_cast<uint32_t>(f), 1);
    m_arrayFaceShifter.RemoveBetween(static_cast<uint32_t>(f), 1);
  }
  if (corner < m_arrayTriangle.GetLength()) m_arrayTriangle.RemoveBetween(static_cast<uint32_t>(corner), 3);
}

int32_t Patch::FindTriangleWithPoint(uint32_t point, uint32_t first) const {
  for (uint64_t i = 3 * uint64_t{first}; i < m_arrayTriangle.GetLength(); ++i)
    if (m_arrayTriangle[static_cast<uint32_t>(i)] == point) return static_cast<int32_t>(i / 3);
  return -1;
}

}  // namespace MirelGL
