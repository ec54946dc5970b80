// The patch's data model: construction, copying, accessors, point records,
// blending, weight layers, region copies and grid queries.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"

#include <cmath>
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;

ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshEditorTypes::Patch, "MirelGL::S3DMeshEditor::Patch")

namespace {

// The slot i of the array, grown to hold it. An index whose slot count
// would pass 32 bits (taken in 64 bits, so products that wrap count too) has
// no slot: the write lands in a scratch value and is dropped.
template <class T>
T& Grown(MSystem::SArray<T>& array, uint64_t i) {
  // Nothing is cleared in the scratch value, so it still holds the last dropped write; the callers
  // only assign through the reference and must not read from it. Being thread_local, it is never
  // written by two threads at once.
  if (i >= 0xFFFFFFFFu) {
    static thread_local T dropped;
    return dropped;
  }
  if (i >= array.GetLength()) array.SetLength(static_cast<uint32_t>(i + 1));
  return array[static_cast<uint32_t>(i)];
}

}  // namespace

Patch::Patch(SeamList* seams) : m_pSeams(seams) {}

Patch::~Patch() = default;

// Takes over the data but not m_pSeams: the patch stays attached to the seam list it was
// constructed with.
void Patch::CopyFrom(const Patch& s) {
  if (&s == this) return;
  m_strName = s.m_strName;
  m_nColumns = s.m_nColumns;
  m_nLines = s.m_nLines;
  m_nWeightLayers = s.m_nWeightLayers;
  m_iLayer = s.m_iLayer;
  m_flags = s.m_flags;
  m_arrayPosition = s.m_arrayPosition;
  m_arrayNormal = s.m_arrayNormal;
  m_arrayFaceNormal = s.m_arrayFaceNormal;
  m_arrayUV = s.m_arrayUV;
  m_arrayColor = s.m_arrayColor;
  m_arrayWeight = s.m_arrayWeight;
  m_setEdge = s.m_setEdge;
  m_arrayFaceMap = s.m_arrayFaceMap;
  m_arrayFaceShifter = s.m_arrayFaceShifter;
  m_arrayBorderPoint = s.m_arrayBorderPoint;
  m_arrayBorderIndex = s.m_arrayBorderIndex;
  DegenMap() = s.DegenMap();
  DegenSet().CopyFrom(s.DegenSet());
  m_arrayTriangle = s.m_arrayTriangle;
  SetAllChanged();
}

void Patch::SetName(const MSystem::SString& name) {
  m_strName = name;
  SetModified();
}

// Faces lie between columns. Four columns give three faces per line, or four when the columns
// wrap, because the last one joins column 3 to column 0.
uint32_t Patch::GetFaceColumnCount() const {
  if (!m_nColumns || !m_nLines) return 0;
  return IsWrapColumns() ? m_nColumns : m_nColumns - 1;
}

uint32_t Patch::GetFaceLineCount() const {
  if (!m_nColumns || !m_nLines) return 0;
  return IsWrapLines() ? m_nLines : m_nLines - 1;
}

void Patch::ColumnLineOf(uint32_t index, uint32_t* column, uint32_t* line) const {
  *column = m_nColumns ? index % m_nColumns : 0;
  *line = m_nColumns ? index / m_nColumns : 0;
}

void Patch::GetFaceCorners(uint32_t face, uint32_t out[4]) const {
  uint32_t c, l;
  ColumnLineOf(face, &c, &l);
  const uint32_t c1 = c + 1 < m_nColumns ? c + 1 : 0;
  const uint32_t l1 = l + 1 < m_nLines ? l + 1 : 0;
  out[0] = IndexOf(c, l);
  out[1] = IndexOf(c1, l);
  out[2] = IndexOf(c, l1);
  out[3] = IndexOf(c1, l1);
}

void Patch::SetPosition(uint32_t p, const float xyz[3]) {
  Grown(m_arrayPosition, p) = Vector3{xyz[0], xyz[1], xyz[2]};
  SetFaceNormalsStale();
}
void Patch::SetNormal(uint32_t p, const float xyz[3]) {
  Grown(m_arrayNormal, p) = Vector3{xyz[0], xyz[1], xyz[2]};
  SetModified();
}
// Unlike SetNormal, this raises no change mark.
void Patch::SetFaceNormal(uint32_t f, const float xyz[3]) { Grown(m_arrayFaceNormal, f) = Vector3{xyz[0], xyz[1], xyz[2]}; }
void Patch::SetUV(uint32_t p, const float uv[2]) {
  Grown(m_arrayUV, p) = TexCoord{uv[0], uv[1]};
  SetModified();
}
void Patch::SetColor(uint32_t p, const S3DColor& color) {
  Grown(m_arrayColor, p) = color;
  SetModified();
}
void Patch::SetFaceMap(uint32_t f, uint8_t value) {
  Grown(m_arrayFaceMap, f) = value;
  SetFacesChanged();
}
void Patch::SetFaceShifter(uint32_t f, uint8_t value) {
  // A shifter change makes the face normals stale as well, which a face map change does not.
  Grown(m_arrayFaceShifter, f) = value;
  SetFaceNormalsStale();
  SetFacesChanged();
}
void Patch::SetWeight(uint32_t p, uint32_t layer, float weight) {
  // Weights are stored layer after layer, one per point: with 10 points, layer 2 of point 3 is
  // slot 23. The slot depends on the point count, so that count must be settled before weights are
  // written.
  Grown(m_arrayWeight, uint64_t{layer} * GetPointCount() + p) = weight;
  SetModified();
}
void Patch::SetDegenerateMap(uint32_t p, uint32_t value) { Grown(DegenMap(), p) = value; }
void Patch::SetDegenerateSlot(uint32_t p, uint32_t value) { Grown(m_degenerateMapStore, p) = value; }
void Patch::CompactDegenerateGroups() const {
  m_degenerateStore.Compact(m_degenerateMapStore.GetData(), m_degenerateMapStore.GetLength());
}

// Corners past the end of the array read as 0, so a missing triangle looks like (0, 0, 0). Callers
// have to bound t by GetTriangleCount.
void Patch::GetTriangle(uint32_t t, uint32_t out[3]) const {
  for (uint32_t k = 0; k < 3; ++k) {
    const uint64_t slot = 3 * uint64_t{t} + k;  // 64 bits: no wrap onto triangle 0
    out[k] = slot < m_arrayTriangle.GetLength() ? m_arrayTriangle[static_cast<uint32_t>(slot)] : 0;
  }
}
void Patch::SetTriangle(uint32_t t, uint32_t a, uint32_t b, uint32_t c) {
  // Without this return Grown would hand back its scratch value and leave the array as it is, and
  // the pointer taken below would lie beyond its end.
  if (3 * uint64_t{t} + 2 >= 0xFFFFFFFFu) return;  // no slot in 32 bits
  // Growing to the last corner makes room for all three, and it must come before the pointer is
  // taken because growth can move the storage. Triangle 2 needs nine slots and uses 6 to 8.
  Grown(m_arrayTriangle, 3 * uint64_t{t} + 2);
  uint32_t* p = GetTriangleData(t);
  p[0] = a;
  p[1] = b;
  p[2] = c;
  SetFaceNormalsStale();
}

// Goes from the point to its entry in the border list and tests bit 0x80 there. A point whose
// entry lies outside the list counts as not reversed. The answer is only as current as the border
// lists, which is why Update refreshes them before welding.
bool Patch::IsBorderReversed(uint32_t c, uint32_t l) const {
  if (!IsInGrid(c, l)) return false;
  const uint32_t entry = m_arrayBorderIndex.GetAt(IndexOf(c, l));
  if (entry >= m_arrayBorderSum.GetLength()) return false;
  return (m_arrayBorderSum[entry] & 0x80) != 0;
}

void Patch::GetPointData(PatchPointData& out, uint32_t p) const {
  const Vector3 pos = m_arrayPosition.GetAt(p), nor = m_arrayNormal.GetAt(p);
  const TexCoord uv = m_arrayUV.GetAt(p);
  const S3DColor color = m_arrayColor.GetAt(p);
  out.position[0] = pos.x, out.position[1] = pos.y, out.position[2] = pos.z;
  out.normal[0] = nor.x, out.normal[1] = nor.y, out.normal[2] = nor.z;
  out.uv[0] = uv.u, out.uv[1] = uv.v;
  out.colors[0] = color.rgbMul, out.colors[1] = color.rgbAdd;
  // The caller sets nWeights and pWeights beforehand and owns that storage; with a null pWeights
  // the weights are skipped.
  for (uint32_t k = 0; k < out.nWeights && out.pWeights; ++k) out.pWeights[k] = GetWeight(p, k);
}

void Patch::SetPointData(uint32_t p, const PatchPointData& d) {
  // The arrays are written directly rather than through the single setters, so one SetAllChanged
  // at the end covers the whole record.
  Grown(m_arrayPosition, p) = Vector3{d.position[0], d.position[1], d.position[2]};
  Grown(m_arrayNormal, p) = Vector3{d.normal[0], d.normal[1], d.normal[2]};
  Grown(m_arrayUV, p) = TexCoord{d.uv[0], d.uv[1]};
  Grown(m_arrayColor, p) = S3DColor{d.colors[0], d.colors[1]};
  for (uint32_t k = 0; k < d.nWeights && d.pWeights; ++k) Grown(m_arrayWeight, uint64_t{k} * GetPointCount() + p) = d.pWeights[k];
  SetAllChanged();
}

void Patch::BlendPointData(PatchPointData& d, const PatchPointData& s, float t) {
  // Written as a negation so that a NaN also becomes 0.
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  const double td = t;
  auto lerp = [td](float& to, float from) { to = static_cast<float>((double{from} - double{to}) * td) + to; };
  for (int k = 0; k < 3; ++k) lerp(d.position[k], s.position[k]);
  for (int k = 0; k < 2; ++k) lerp(d.uv[k], s.uv[k]);
  float normal[3];
  for (int k = 0; k < 3; ++k)
    normal[k] = static_cast<float>(double{s.normal[k]} * td) + static_cast<float>(double{d.normal[k]} * (1.0 - td));
  const double length = std::sqrt(double{normal[0]} * normal[0] + double{normal[1]} * normal[1] +
                                  double{normal[2]} * normal[2]);
  // Mixing shortens a normal: (1, 0, 0) and (0, 1, 0) at 0.5 give (0.5, 0.5, 0), rescaled here to
  // about (0.707, 0.707, 0). Opposite normals can cancel to zero length; they then stay zero
  // instead of being divided by it.
  if (length > 0) {
    const float inverse = static_cast<float>(1.0 / length);
    for (float& v : normal) v *= inverse;
  }
  std::memcpy(d.normal, normal, sizeof normal);
  // Colours correctly rounded from t itself: the truncating 256-step mix
  // turned a constant 0xFFFFFFFF into 0xFEFEFEFE.
  for (int k = 0; k < 2; ++k) d.colors[k] = meshedit::BlendColor(d.colors[k], s.colors[k], t);
  for (uint32_t k = 0; k < d.nWeights && d.pWeights; ++k) {
    // The layer count of d decides. A layer that s lacks counts as 0 there, so a weight of 0.8
    // fades to 0.6 at t = 0.25.
    const float from = k < s.nWeights && s.pWeights ? s.pWeights[k] : 0.0f;
    d.pWeights[k] = (from - d.pWeights[k]) * t + d.pWeights[k];
  }
}

void Patch::InsertWeightLayers(uint32_t layer, uint32_t count) {
  // Sizes that do not fit the 32-bit array lengths (or the layer count,
  // on a patch without points) are refused, not wrapped.
  const uint64_t layers = uint64_t{m_nWeightLayers} + count;
  if (layers > 0xFFFFFFFFu || layers * GetPointCount() > 0xFFFFFFFFu) return;
  if (layer > m_nWeightLayers) layer = m_nWeightLayers;
  // Later layers move up: with 100 points and three layers, inserting two at layer 1 opens 200
  // slots at slot 100, and old layers 1 and 2 become 3 and 4. Neither 32-bit product can wrap,
  // since the total was checked above and layer is clamped to the old count.
  m_arrayWeight.InsertSpace(layer * GetPointCount(), count * GetPointCount());
  m_nWeightLayers += count;
  SetModified();
}

// Here layers is the total wanted, not the number to add. Neither the layer count nor the contents
// change; the result tells a caller what InsertWeightLayers, which refuses silently, cannot.
bool Patch::TryReserveWeightLayers(uint32_t layers) {
  const uint64_t weights = uint64_t{layers} * GetPointCount();
  return weights <= 0xFFFFFFFFu && m_arrayWeight.TryReserve(static_cast<uint32_t>(weights));
}

void Patch::RemoveWeightLayers(uint32_t layer, uint32_t count) {
  if (layer >= m_nWeightLayers || !count) return;
  // Comparing with the remainder avoids a wrap in layer + count. Of five layers, removing ten from
  // layer 3 removes two.
  if (count > m_nWeightLayers - layer) count = m_nWeightLayers - layer;
  m_arrayWeight.RemoveBetween(layer * GetPointCount(), count * GetPointCount());
  m_nWeightLayers -= count;
  SetModified();
}

void Patch::SwapWeightLayers(uint32_t a, uint32_t b) {
  if (a == b || a >= m_nWeightLayers || b >= m_nWeightLayers) return;
  float* wa = GetLayerWeights(a);
  float* wb = GetLayerWeights(b);
  for (uint32_t p = 0; p < GetPointCount(); ++p) {
    float held = wa[p];
    wa[p] = wb[p];
    wb[p] = held;
  }
  SetModified();
}

// The rectangle at (x, y) of the source lands at (0, 0) of this grid; points outside either grid
// are skipped. Only grid points are copied, no triangles, and only weight layers that both patches
// have.
void Patch::CopyRegion(const Patch& s, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (&s == this) return;
  const uint32_t layers = s.m_nWeightLayers < m_nWeightLayers ? s.m_nWeightLayers : m_nWeightLayers;
  // Only this patch's grid receives points: a rectangle larger than it
  // needs no more steps (a width of all bits set would take years).
  if (height > m_nLines) height = m_nLines;
  if (width > m_nColumns) width = m_nColumns;
  for (uint32_t i = 0; i < height; ++i) {
    for (uint32_t j = 0; j < width; ++j) {
      // In 64 bits: a far rectangle must not wrap back into the grid.
      if (uint64_t{x} + j >= s.m_nColumns || uint64_t{y} + i >= s.m_nLines || !IsInGrid(j, i)) continue;
      const uint32_t from = s.IndexOf(x + j, y + i), to = IndexOf(j, i);
      SetPosition(to, s.GetPosition(from));
      SetNormal(to, s.GetNormal(from));
      SetFaceNormal(to, s.GetFaceNormal(from));
      SetUV(to, s.GetUV(from));
      SetColor(to, *s.GetColor(from));
      // A grid face has the index of its first corner, so the point indices serve for the face
      // arrays too.
      SetFaceMap(to, s.GetFaceMap(from));
      for (uint32_t k = 0; k < layers; ++k) SetWeight(to, k, s.GetWeight(from, k));
    }
  }
  MSystem::SArray<uint32_t> collected;
  for (uint32_t g = 0; g < s.DegenSet().GetGroupCount(); ++g) {
    Group group;
    const uint32_t* members = s.DegenSet().GetGroup(&group, g);
    collected.Clear();
    for (uint32_t k = 0; k < group.count; ++k) {
      uint32_t c, l;
      s.ColumnLineOf(members[k], &c, &l);
      if (members[k] >= s.GetGridPointCount()) continue;
      // The lower bounds are tested first, so the unsigned differences cannot wrap.
      if (c < x || c - x >= width || l < y || l - y >= height) continue;
      if (!IsInGrid(c - x, l - y)) continue;
      collected.Add((l - y) * m_nColumns + c - x);
    }
    // A group cut down to one member by the rectangle ties nothing together and is dropped.
    if (collected.GetLength() > 1) MakeDegenerateGroup(group.flags, collected.GetData(), collected.GetLength());
  }
}

// Grid slots come first, then the triangles. On an open grid the last column and line have slots
// but no faces: with 4 x 3 points, slot 3 is invalid and slot 12 is the first triangle.
bool Patch::IsValidFace(uint32_t f) const {
  if (f < GetGridPointCount()) {
    uint32_t c, l;
    ColumnLineOf(f, &c, &l);
    return c < GetFaceColumnCount() && l < GetFaceLineCount();
  }
  return f < GetGridPointCount() + GetTriangleCount();
}

// The map can hold nonzero values in slots that are no faces, since CopyRegion copies one for each
// point, so each hit is also checked with IsValidFace.
bool Patch::HasNoFaces() const {
  for (uint32_t f = 0; f < m_arrayFaceMap.GetLength(); ++f)
    if (m_arrayFaceMap[f] && IsValidFace(f)) return false;
  return true;
}

bool Patch::IsGridEdge(uint32_t a, uint32_t b) const {
  const uint32_t grid = GetGridPointCount();
  if (a >= grid || b >= grid) return false;
  uint32_t ca, la, cb, lb;
  ColumnLineOf(a, &ca, &la);
  ColumnLineOf(b, &cb, &lb);
  auto neighbours = [](uint32_t i, uint32_t j, uint32_t count, bool wrap) {
    if (i + 1 == j || j + 1 == i) return true;
    // With a count of 1, index 0 is both first and last, and without this test a point would be
    // its own neighbour.
    return wrap && count > 1 && ((i == 0 && j == count - 1) || (j == 0 && i == count - 1));
  };
  if (ca == cb) return neighbours(la, lb, m_nLines, IsWrapLines());
  if (la == lb) return neighbours(ca, cb, m_nColumns, IsWrapColumns());
  return false;
}

// The order of the two faces follows the direction of the edge; swapping a and b swaps them. In a
// 4 x 3 grid, 5 to 9 gives 4 and 5, while 9 to 5 gives 5 and 4. Wrapping is not checked here, so
// at an open border a result can be a slot without a face: 4 to 8 gives 7 and 4. IsValidFace tells
// them apart.
bool Patch::GetEdgeFaces(uint32_t out[2], uint32_t a, uint32_t b) const {
  const uint32_t grid = GetGridPointCount();
  if (a == b || a >= grid || b >= grid) return false;
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a, s = a < b ? 1 : 0;
  uint32_t cl, ll, ch, lh;
  ColumnLineOf(lo, &cl, &ll);
  ColumnLineOf(hi, &ch, &lh);
  if (cl == ch) {
    if (lh == ll + 1) {
    } else if (ll == 0 && lh == m_nLines - 1) {
      // First and last line meet in the closing edge, whose faces start in the last line. With
      // just two lines the adjacent case above takes the pair first.
      ll = m_nLines - 1;
    } else {
      return false;
    }
    out[s] = IndexOf(cl, ll);
    out[1 - s] = IndexOf(cl ? cl - 1 : m_nColumns - 1, ll);
    return true;
  }
  if (ll == lh) {
    if (ch == cl + 1) {
    } else if (cl == 0 && ch == m_nColumns - 1) {
      cl = m_nColumns - 1;
    } else {
      return false;
    }
    // For an edge along a line, the face of the line before goes where the edge's own column went
    // above, which keeps the sides consistent with the direction.
    out[s] = IndexOf(cl, ll ? ll - 1 : m_nLines - 1);
    out[1 - s] = IndexOf(cl, ll);
    return true;
  }
  return false;
}

// Adds to the set without clearing it, so neighbours of several points can be gathered. The result
// is false if this point has none.
bool Patch::GetPointNeighbours(MSystem::SArraySet<uint32_t>& set, uint32_t point) const {
  bool found = false;
  auto add = [&](uint32_t p) {
    set.InsertSorted(p);
    found = true;
  };
  if (point < GetGridPointCount()) {
    uint32_t c, l;
    ColumnLineOf(point, &c, &l);
    // The minimum of two columns or lines for wrapping keeps a point from becoming its own
    // neighbour.
    if (c > 0) add(IndexOf(c - 1, l));
    else if (IsWrapColumns() && m_nColumns >= 2) add(IndexOf(m_nColumns - 1, l));
    if (c + 1 < m_nColumns) add(IndexOf(c + 1, l));
    else if (IsWrapColumns() && m_nColumns >= 2) add(IndexOf(0, l));
    if (l > 0) add(IndexOf(c, l - 1));
    else if (IsWrapLines() && m_nLines >= 2) add(IndexOf(c, m_nLines - 1));
    if (l + 1 < m_nLines) add(IndexOf(c, l + 1));
    else if (IsWrapLines() && m_nLines >= 2) add(IndexOf(c, 0));
  }
  // Runs for grid points too, because triangle corners are indices into the whole patch. Every
  // call scans all triangles, whatever their face map says.
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    const uint32_t* corner = m_arrayTriangle.GetData() + 3 * t;
    for (int k = 0; k < 3; ++k)
      if (corner[k] == point) {
        add(corner[(k + 1) % 3]);
        add(corner[(k + 2) % 3]);
      }
  }
  return found;
}

}  // namespace MirelGL
