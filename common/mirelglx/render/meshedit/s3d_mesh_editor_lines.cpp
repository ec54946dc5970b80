// Line edits of the editor object: weld two lines of a patch point by
// point, test lines for being welded, merge lines into their average,
// remove lines, and cap the polygon of one line with a "_hatched" triangle
// patch.
//
// Invariants:
// - A line record names direction 0 (a line: points index x columns + i)
//   or 1 (a column: index + i x columns); records whose index is past the
//   grid name no points and are left alone.
// - Records of patches the editor no longer holds are passed by.
// - Structural edits and welds go through the target (null: the object).
// - Colour words blend per 8-bit channel: scaling truncates, sums saturate.
#include <cstdint>

#include "common/mirelgl/render3d/mgl_polygon_triangulation.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;

// Positions along the line or column, or 0 when the record names none.
uint32_t LineLength(const Types::PatchLine& line) {
  const Patch* p = line.pPatch;
  if (!p || !p->GetGridPointCount()) return 0;
  if (line.iDirection == 0) return line.iIndex < p->GetLines() ? p->GetColumns() : 0;
  return line.iIndex < p->GetColumns() ? p->GetLines() : 0;
}

uint32_t LinePoint(const Types::PatchLine& line, uint32_t i) {
  const uint32_t c = line.pPatch->GetColumns();
  return line.iDirection == 0 ? i + line.iIndex * c : line.iIndex + i * c;
}

uint32_t ScaleColor(uint32_t word, uint32_t s) {
  uint32_t out = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) out |= ((((word >> shift) & 0xFF) * s / 256) & 0xFF) << shift;
  return out;
}

uint32_t AddColor(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
    out |= (sum > 255 ? 255 : sum) << shift;
  }
  return out;
}

}  // namespace

void Object::WeldLines(const PatchLine& a, const PatchLine& b, uint32_t flag, bool deleteBetween,
                       const PointSet& excluded, S3DMeshEditorInterface* listener) {
  if (a.pPatch != b.pPatch || a.iDirection != b.iDirection || IndexOfPatch(a.pPatch) < 0) return;
  Patch* p = a.pPatch;
  const uint32_t n = LineLength(a);
  if (!n || LineLength(b) != n) return;
  S3DMeshEditorInterface* welder = listener ? listener : this;
  const uint32_t m = a.iIndex < b.iIndex ? a.iIndex : b.iIndex;
  const uint32_t c = p->GetColumns();
  FaceSet between;
  PointSet pair;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t pa = LinePoint(a, i), pb = LinePoint(b, i);
    if (deleteBetween) between.InsertSorted(PatchFace(p, a.iDirection ? m + i * c : i + m * c));
    if (excluded.Find(PatchPoint(p, pa)) >= 0 || excluded.Find(PatchPoint(p, pb)) >= 0) continue;
    pair.Clear();
    pair.InsertSorted(PatchPoint(p, pa));
    pair.InsertSorted(PatchPoint(p, pb));
    welder->ShrinkPoints(pair, flag);
  }
  if (deleteBetween) {
    for (uint32_t i = 0; i < between.GetLength(); ++i) between[i].pPatch->SetFaceMap(between[i].iFace, 0);
    p->SetFacesChanged();
    SetModified();
    if (listener) listener->NotifyUpdateFace(between);
  }
  SetModified();
  LineSet lines;
  lines.InsertSorted(a);
  lines.InsertSorted(b);
  SetSelectLines(lines);
  UpdateSelectByLines();
}

bool Object::AreLinesWelded(const LineArray& lines) const {
  if (lines.GetLength() < 2) return false;
  const PatchLine& first = lines[0];
  if (IndexOfPatch(first.pPatch) < 0) return false;
  for (uint32_t k = 1; k < lines.GetLength(); ++k)
    if (lines[k].pPatch != first.pPatch || lines[k].iDirection != first.iDirection) return false;
  const uint32_t n = LineLength(first);
  for (uint32_t k = 1; k < lines.GetLength(); ++k)
    if (LineLength(lines[k]) != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    Seam group;
    if (!first.pPatch->AddDegenerateMembersToSeam(group, LinePoint(first, i))) return false;
    for (uint32_t k = 1; k < lines.GetLength(); ++k)
      if (group.IndexOfPoint(PatchPoint(first.pPatch, LinePoint(lines[k], i))) < 0) return false;
  }
  return true;
}

void Object::MergeLines(const LineArray& lines, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  if (!lines.GetLength()) return;
  Patch* p = lines[0].pPatch;
  if (IndexOfPatch(p) < 0) return;
  LineSet set;
  for (uint32_t k = 0; k < lines.GetLength(); ++k)
    if (lines[k].pPatch == p && lines[k].iDirection == lines[0].iDirection) set.Add(lines[k]);
  set.Sort();
  set.Unique();
  if (set.GetLength() < 2) return;
  const uint32_t n = set.GetLength(), along = LineLength(set[0]);
  for (uint32_t k = 0; k < n; ++k)
    if (LineLength(set[k]) != along) return;
  const float e = 1.0f / float(n);
  const uint32_t s = 256 / n + 1;
  const uint32_t layers = p->GetWeightLayerCount();
  MSystem::SArray<float> weights;
  weights.SetLength(layers);
  for (uint32_t i = 0; i < along; ++i) {
    float pos[3] = {0, 0, 0}, uv[2] = {0, 0};
    uint32_t colors[2] = {0, 0};
    for (uint32_t w = 0; w < layers; ++w) weights[w] = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t q = LinePoint(set[k], i);
      const float* v = p->GetPosition(q);
      for (int d = 0; d < 3; ++d) pos[d] += float(double(v[d]) * e);
      const float* t = p->GetUV(q);
      for (int d = 0; d < 2; ++d) uv[d] += float(double(t[d]) * e);
      const S3DColor* color = p->GetColor(q);
      colors[0] = AddColor(colors[0], ScaleColor(color->rgbMul, s));
      colors[1] = AddColor(colors[1], ScaleColor(color->rgbAdd, s));
      for (uint32_t w = 0; w < layers; ++w) weights[w] += e * p->GetWeight(q, w);
    }
    const uint32_t to = LinePoint(set[0], i);
    p->SetPosition(to, pos);
    p->SetUV(to, uv);
    p->SetColor(to, S3DColor{colors[0], colors[1]});
    for (uint32_t w = 0; w < layers; ++w) p->SetWeight(to, w, weights[w]);
  }
  p->SetFaceNormalsStale();
  // The second line stays beside the averaged first one; the others go,
  // the highest index first so the lower indices still hold.
  for (uint32_t k = n - 1; k >= 2; --k) {
    if (set[k].iDirection) target->RemoveColumn(p, set[k].iIndex);
    else target->RemoveLine(p, set[k].iIndex);
  }
  SetModified();
  LineSet first;
  first.Add(set[0]);
  SetSelectLines(first);
  UpdateSelectByLines();
}

void Object::RemoveLines(const LineArray& lines, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  // From the last index down, each line once, whatever order the records
  // come in: a removal renumbers only the lines after it.
  LineSet set;
  for (uint32_t k = 0; k < lines.GetLength(); ++k)
    if (lines[k].pPatch && IndexOfPatch(lines[k].pPatch) >= 0) set.Add(lines[k]);
  set.Sort();
  set.Unique();
  for (uint32_t k = set.GetLength(); k-- > 0;) {
    if (set[k].iDirection) target->RemoveColumn(set[k].pPatch, set[k].iIndex);
    else target->RemoveLine(set[k].pPatch, set[k].iIndex);
  }
  SetModified();
  ClearSelect();
}

void Object::HatchLine(const PatchLine& line, S3DMeshEditorInterface* target) {
  if (!target) target = this;
  if (IndexOfPatch(line.pPatch) < 0) return;
  const uint32_t n = LineLength(line);
  if (n <= 2) return;
  Patch* p = line.pPatch;
  MSystem::SArray<S4DFloatVector> corners;
  MSystem::SArray<uint32_t> indices;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t q = LinePoint(line, i);
    const float* v = p->GetPosition(q);
    corners.Add(S4DFloatVector{v[0], v[1], v[2], 0.0f});
    indices.Add(q);
  }
  MSystem::SArray<uint32_t> triangles;
  MSystem::SArray<int32_t> ring;
  // A polygon the triangulation refuses (too few corners left after
  // merging, or too tangled) gets no cap.
  if (!TriangulatePolygon(triangles, ring, corners.GetData(), n)) return;
  Patch* s = CreatePatch();
  if (!s) return;
  s->SetName(SuffixedName(p, u"_hatched"));
  s->SetModified();
  s->InsertPoints(0, n);
  MSystem::SArray<float> weights;
  weights.SetLength(p->GetWeightLayerCount());
  Patch::PatchPointData data;
  data.nWeights = weights.GetLength();
  data.pWeights = weights.GetData();
  for (uint32_t i = 0; i < n; ++i) {
    p->GetPointData(data, indices[i]);
    s->SetPointData(i, data);
  }
  for (uint32_t t = 0; t + 2 < triangles.GetLength(); t += 3) {
    const uint32_t tri[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    s->InsertTriangle(s->GetExtraTriangleCount(), 1, tri);
  }
  s->SetAllChanged();
  target->AddPatch(s);
  PointSet pair;
  for (uint32_t i = 0; i < n; ++i) {
    pair.Clear();
    pair.InsertSorted(PatchPoint(p, indices[i]));
    pair.InsertSorted(PatchPoint(s, i));
    target->ShrinkPoints(pair, 1);
  }
}

}  // namespace MirelGL
