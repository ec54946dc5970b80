// Texture-coordinate mapping of the editor object: projections (planar,
// cylindrical, spherical along x, y or z), unfolds of a patch's grid (grid,
// reference cross, best-fit plane) and the layout of the islands on the
// texture of material 0.
//
// Terms and rules:
// - A patch's mapped points are its selected points (selected-only) or its
//   grid points; only they change, and they are what is reported.
// - Unfolding: column strip c joins columns c and c + 1 (wrapping to 0), line
//   strip l lines l and l + 1. A strip none of whose faces is present ends a
//   run; each column run x line run is an island, laid out in a cell as wide
//   and high as the runs' summed mean lengths. An island that runs all the
//   way round a wrapping patch meets its first column (line) again: that
//   column keeps the values of its first visit.
// - Zero extents (a one-line island, an island seen edge-on) count as 1, so
//   no scale divides by zero; an island with a bound that is no finite
//   number is left as it is by the layout (nothing non-finite is ever
//   converted to an integer).
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_area_allocator.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

namespace {

using Types = S3DMeshEditorTypes;
using Patch = Types::Patch;
using SelectSet = Types::SelectSet;
using SelectPoint = Types::SelectPoint;
using Param = S3DMeshEditor::UVMappingParam;
using Bounds = S3DMeshEditor::UVBounds;

constexpr double kPi = 3.14159265358979323846;

// --- projections

struct Projected {
  float u, v;
};

// p' = row . p + translation when the request asks for it.
void Transformed(const Param& r, const float* p, double out[3]) {
  if (!r.m_bUseTransform) {
    for (int k = 0; k < 3; ++k) out[k] = p[k];
    return;
  }
  for (int k = 0; k < 3; ++k)
    out[k] = r.m_matrix[k][0] * p[0] + r.m_matrix[k][1] * p[1] + r.m_matrix[k][2] * p[2] + r.m_translation[k];
}

using Projection = Projected (*)(const Param& r, Bounds& b, const float* p);

Projected Planar(const Param& r, const float* p, int axis) {
  double q[3];
  Transformed(r, p, q);
  switch (axis) {
    case 0: return {static_cast<float>(q[2]), static_cast<float>(q[1])};
    case 1: return {static_cast<float>(q[0]), static_cast<float>(-q[2])};
    default: return {static_cast<float>(q[0]), static_cast<float>(q[1])};
  }
}

// Around the axis: the two other components relative to the centre, in the
// table's order (a, b) so that u = atan2(a, b), and the axis component.
void Around(const Param& r, const float* p, int axis, double* a, double* b, double* along, double* alongRel) {
  double q[3];
  Transformed(r, p, q);
  const double d[3] = {q[0] - r.m_centre[0], q[1] - r.m_centre[1], q[2] - r.m_centre[2]};
  switch (axis) {
    case 0: *a = d[1], *b = d[2], *along = q[0], *alongRel = d[0]; break;
    case 1: *a = d[2], *b = d[0], *along = q[1], *alongRel = d[1]; break;
    default: *a = -d[1], *b = d[0], *along = q[2], *alongRel = d[2]; break;
  }
}

Projected Cylindrical(const Param& r, Bounds& bounds, const float* p, int axis) {
  double a, b, along, rel;
  Around(r, p, axis, &a, &b, &along, &rel);
  bounds.distance += std::sqrt(a * a + b * b);
  return {static_cast<float>(std::atan2(a, b)), static_cast<float>(along)};
}

Projected Spherical(const Param& r, Bounds& bounds, const float* p, int axis) {
  double a, b, along, rel;
  Around(r, p, axis, &a, &b, &along, &rel);
  const double rho = std::sqrt(a * a + b * b);
  bounds.distance += std::sqrt(rho * rho + rel * rel);
  return {static_cast<float>(std::atan2(a, b)), static_cast<float>(std::atan2(rho, -rel))};
}

// Indexed by mode x 3 + axis.
const Projection kProjections[9] = {
    [](const Param& r, Bounds&, const float* p) { return Planar(r, p, 0); },
    [](const Param& r, Bounds&, const float* p) { return Planar(r, p, 1); },
    [](const Param& r, Bounds&, const float* p) { return Planar(r, p, 2); },
    [](const Param& r, Bounds& b, const float* p) { return Cylindrical(r, b, p, 0); },
    [](const Param& r, Bounds& b, const float* p) { return Cylindrical(r, b, p, 1); },
    [](const Param& r, Bounds& b, const float* p) { return Cylindrical(r, b, p, 2); },
    [](const Param& r, Bounds& b, const float* p) { return Spherical(r, b, p, 0); },
    [](const Param& r, Bounds& b, const float* p) { return Spherical(r, b, p, 1); },
    [](const Param& r, Bounds& b, const float* p) { return Spherical(r, b, p, 2); },
};

// A coordinate that is no finite number poisons the bounds (NaN stays NaN
// under the comparisons below), so the layout leaves that island alone.
void Widen(Bounds& b, const float uv[2], bool first) {
  if (first) {
    b.umin = b.umax = uv[0];
    b.vmin = b.vmax = uv[1];
  }
  if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) b.umin = NAN;
  if (uv[0] < b.umin) b.umin = uv[0];
  if (uv[0] > b.umax) b.umax = uv[0];
  if (uv[1] < b.vmin) b.vmin = uv[1];
  if (uv[1] > b.vmax) b.vmax = uv[1];
}

bool Finite(const Bounds& b) {
  return std::isfinite(b.umin) && std::isfinite(b.umax) && std::isfinite(b.vmin) && std::isfinite(b.vmax);
}

// A zero extent counts as 1.
double Extent(double low, double high) {
  const double e = high - low;
  return e > 0 ? e : 1.0;
}

// The mapped points of a patch: its entries in the point set, or every grid
// point; weight 1, sorted.
void MappedPoints(const Object& object, const Patch* patch, bool selectedOnly, SelectSet& out) {
  out.Clear();
  Patch* p = const_cast<Patch*>(patch);
  if (selectedOnly) {
    const SelectSet& sel = object.m_selPoints;
    for (uint32_t i = 0; i < sel.GetLength(); ++i)
      if (sel[i].pPatch == patch && sel[i].iPoint < patch->GetPointCount()) out.Add(SelectPoint(p, sel[i].iPoint, 1.0f));
  } else {
    for (uint32_t k = 0; k < patch->GetGridPointCount() && k < patch->GetPointCount(); ++k)
      out.Add(SelectPoint(p, k, 1.0f));
  }
  out.Sort();
  out.Unique();
}

// --- grid unfolds

double Length3(const Patch& patch, uint32_t a, uint32_t b) {
  const float* p = patch.GetPosition(a);
  const float* q = patch.GetPosition(b);
  const double d[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

struct Strip {
  double width = 0, max = 0;
  bool present = false;
};

struct Run {
  uint32_t first = 0, count = 0;
  double width = 0, max = 0;
};

// Strips across one direction: byColumns, strip c between columns c and
// c + 1 measured over every line; else strip l between lines l and l + 1
// over every column.
void MeasureStrips(const Patch& patch, bool byColumns, MSystem::SArray<Strip>& strips) {
  const uint32_t C = patch.GetColumns(), L = patch.GetLines();
  const uint32_t n = byColumns ? patch.GetFaceColumnCount() : patch.GetFaceLineCount();
  const uint32_t across = byColumns ? L : C;
  const uint32_t faces = byColumns ? patch.GetFaceLineCount() : patch.GetFaceColumnCount();
  strips.SetLength(n);
  for (uint32_t s = 0; s < n; ++s) {
    Strip strip;
    for (uint32_t k = 0; k < across; ++k) {
      const uint32_t a = byColumns ? patch.IndexOf(s, k) : patch.IndexOf(k, s);
      const uint32_t b = byColumns ? patch.IndexOf((s + 1) % C, k) : patch.IndexOf(k, (s + 1) % L);
      const double d = Length3(patch, a, b);
      strip.width += d;
      if (d > strip.max) strip.max = d;
    }
    if (across) strip.width /= across;
    for (uint32_t k = 0; k < faces && !strip.present; ++k)
      strip.present = patch.GetFaceMap(byColumns ? patch.IndexOf(s, k) : patch.IndexOf(k, s)) != 0;
    strips[s] = strip;
  }
}

// Runs of present strips. On a wrapping side with a gap the walk starts
// after the first gap, so a run may wrap round.
void FindRuns(const MSystem::SArray<Strip>& strips, bool wraps, MSystem::SArray<Run>& runs) {
  runs.Clear();
  const uint32_t n = strips.GetLength();
  uint32_t start = 0;
  if (wraps)
    for (uint32_t s = 0; s < n; ++s)
      if (!strips[s].present) {
        start = (s + 1) % n;
        break;
      }
  Run run;
  bool open = false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t s = (start + k) % n;
    if (!strips[s].present) {
      if (open) runs.Add(run);
      open = false;
      continue;
    }
    if (!open) run = Run{s, 0, 0, 0}, open = true;
    ++run.count;
    run.width += strips[s].width;
    run.max += strips[s].max;
  }
  if (open) runs.Add(run);
}

// The points of a run on one side: first .. first + count (wrapping), the
// last left out when it is the first again.
void RunIndices(const Run& run, uint32_t size, MSystem::SArray<uint32_t>& out) {
  out.Clear();
  for (uint32_t k = 0; k <= run.count; ++k) {
    const uint32_t i = (run.first + k) % size;
    if (k == run.count && k > 0 && i == run.first) break;
    out.Add(i);
  }
}

// One island: its points (cols x lines of the patch), its strips' lengths
// and its cell.
struct Island {
  Patch* patch;
  MSystem::SArray<uint32_t> cols, lines;
  Run colRun, lineRun;    // its strips
  double cu, cv, cw, ch;  // cell origin and size: the runs' summed widths
  // The grid face of strip (i, j) of the island.
  uint32_t Face(uint32_t i, uint32_t j) const {
    return patch->IndexOf((colRun.first + i) % patch->GetColumns(), (lineRun.first + j) % patch->GetLines());
  }
  uint32_t Point(uint32_t i, uint32_t j) const { return patch->IndexOf(cols[i], lines[j]); }
  uint32_t Columns() const { return cols.GetLength(); }
  uint32_t Lines() const { return lines.GetLength(); }
  void Set(uint32_t i, uint32_t j, double u, double v) const {
    const float uv[2] = {static_cast<float>(u), static_cast<float>(v)};
    patch->SetUV(Point(i, j), uv);
  }
  const float* UV(uint32_t i, uint32_t j) const { return patch->GetUV(Point(i, j)); }
};

// The island's UV bounds; false when any is no finite number.
bool GetIslandUVBounds(const Island& is, double b[4]) {
  b[0] = b[1] = INFINITY;
  b[2] = b[3] = -INFINITY;
  for (uint32_t j = 0; j < is.Lines(); ++j)
    for (uint32_t i = 0; i < is.Columns(); ++i) {
      const float* uv = is.UV(i, j);
      if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return false;
      b[0] = std::fmin(b[0], uv[0]);
      b[1] = std::fmin(b[1], uv[1]);
      b[2] = std::fmax(b[2], uv[0]);
      b[3] = std::fmax(b[3], uv[1]);
    }
  return is.Columns() && is.Lines();
}

// uv' = (u a + v c + e, u b + v d + f).
void TransformIslandUV(const Island& is, const double m[6]) {
  for (uint32_t j = 0; j < is.Lines(); ++j)
    for (uint32_t i = 0; i < is.Columns(); ++i) {
      const float* uv = is.UV(i, j);
      const double u = uv[0], v = uv[1];
      is.Set(i, j, u * m[0] + v * m[2] + m[4], u * m[1] + v * m[3] + m[5]);
    }
}

// Scales the island's bounds by factor x the smaller ratio to the cell and
// centres them on it; islands with non-finite coordinates stay.
void FitIsland(const Island& is, double factor) {
  double b[4];
  if (!GetIslandUVBounds(is, b)) return;
  const double bw = Extent(b[0], b[2]), bh = Extent(b[1], b[3]);
  const double s = factor * std::fmin(is.cw / bw, is.ch / bh);
  if (!std::isfinite(s)) return;
  const double m[6] = {s, 0, 0, s, is.cu + is.cw / 2 - s * (b[0] + b[2]) / 2, is.cv + is.ch / 2 - s * (b[1] + b[3]) / 2};
  TransformIslandUV(is, m);
}

// Mode 3: the island's mean strip lengths, 0.98 of the cell, centred.
void UnfoldGrid(const Island& is, const MSystem::SArray<Strip>& colStrips, const MSystem::SArray<Strip>& lineStrips) {
  const uint32_t nc = is.Columns(), nl = is.Lines();
  MSystem::SArray<double> ru, rv;
  ru.SetLength(nc);
  rv.SetLength(nl);
  for (uint32_t i = 1; i < nc; ++i) ru[i] = ru[i - 1] + colStrips[is.cols[i - 1]].width;
  for (uint32_t j = 1; j < nl; ++j) rv[j] = rv[j - 1] + lineStrips[is.lines[j - 1]].width;
  const double C = is.colRun.width, T = is.lineRun.width;
  double factor = std::fmin(0.98 * is.cw / (C > 0 ? C : 1), 0.98 * is.ch / (T > 0 ? T : 1));
  if (!(factor <= 0.98)) factor = 0.98;
  const double u0 = is.cu + is.cw / 2 - factor * C / 2, v0 = is.cv + is.ch / 2 - factor * T / 2;
  for (uint32_t j = 0; j < nl; ++j)
    for (uint32_t i = 0; i < nc; ++i) is.Set(i, j, u0 + factor * ru[i], v0 + factor * rv[j]);
}

// A pole: an island edge whose points all lie in one degenerate group.
struct PoleEdge {
  bool isLine;     // the edge is a line of the island (else a column)
  uint32_t index;  // its island line (column) index: 0 or the last
};

bool FindPoleEdge(const Island& is, PoleEdge* out) {
  const uint32_t nc = is.Columns(), nl = is.Lines();
  if (nc < 2 || nl < 2) return false;
  const Patch& patch = *is.patch;
  auto group = [&](uint32_t i, uint32_t j) { return patch.GetDegenerateMap(is.Point(i, j)); };
  auto lineIs = [&](uint32_t j, uint32_t g) {
    for (uint32_t i = 0; i < nc; ++i)
      if (group(i, j) != g) return false;
    return true;
  };
  auto columnIs = [&](uint32_t i, uint32_t g) {
    for (uint32_t j = 0; j < nl; ++j)
      if (group(i, j) != g) return false;
    return true;
  };
  const uint32_t corners[4][2] = {{0, 0}, {nc - 1, 0}, {0, nl - 1}, {nc - 1, nl - 1}};
  for (const auto& c : corners) {
    const uint32_t g = group(c[0], c[1]);
    if (!g) continue;
    if (lineIs(c[1], g)) return *out = PoleEdge{true, c[1]}, true;
    if (columnIs(c[0], g)) return *out = PoleEdge{false, c[0]}, true;
  }
  return false;
}

// Mode 4 with a pole: rings parallel to the pole edge, walked away from it;
// a point at angle t and radius r gets (-sin t r, -cos t r).
void UnfoldFan(const Island& is, const PoleEdge& pole, bool closes) {
  const uint32_t nc = is.Columns(), nl = is.Lines();
  const uint32_t rings = pole.isLine ? nl : nc, along = pole.isLine ? nc : nl;
  auto point = [&](uint32_t ring, uint32_t s, uint32_t* i, uint32_t* j) {
    const uint32_t r = pole.index == 0 ? ring : rings - 1 - ring;
    *i = pole.isLine ? s : r;
    *j = pole.isLine ? r : s;
  };
  auto at = [&](uint32_t ring, uint32_t s) {
    uint32_t i, j;
    point(ring, s, &i, &j);
    return is.Point(i, j);
  };
  MSystem::SArray<double> radius, next, seg;
  radius.SetLength(along);  // the pole's points: radius 0
  next.SetLength(along);
  seg.SetLength(along);
  for (uint32_t s = 0; s < along; ++s) {
    uint32_t i, j;
    point(0, s, &i, &j);
    is.Set(i, j, 0, 0);
  }
  for (uint32_t ring = 1; ring < rings; ++ring) {
    double perimeter = 0, rho = 0;
    const uint32_t segments = closes ? along : along - 1;
    for (uint32_t s = 0; s < segments; ++s) {
      seg[s] = Length3(*is.patch, at(ring, s), at(ring, (s + 1) % along));
      perimeter += seg[s];
    }
    for (uint32_t s = 0; s < along; ++s) {
      next[s] = radius[s] + Length3(*is.patch, at(ring - 1, s), at(ring, s));
      rho += next[s];
    }
    rho /= along;
    double span = 2 * kPi;
    if (!closes) {
      const double ratio = rho > 0 ? perimeter / (2 * kPi * rho) : 0.0;
      span = 2 * kPi * std::fmin(ratio, 1.0);
      if (ratio > 1)
        for (uint32_t s = 0; s < along; ++s)
          next[s] = radius[s] + Length3(*is.patch, at(ring - 1, s), at(ring, s)) / ratio;
    }
    double angle = (2 * kPi - span) / 2;
    for (uint32_t s = 0; s < along; ++s) {
      uint32_t i, j;
      point(ring, s, &i, &j);
      is.Set(i, j, -std::sin(angle) * next[s], -std::cos(angle) * next[s]);
      if (s < segments && perimeter > 0) angle += span / perimeter * seg[s];
    }
    for (uint32_t s = 0; s < along; ++s) radius[s] = next[s];
  }
  FitIsland(is, 0.95);
}

// Mode 4: a reference line and column laid out straight, the four quadrants
// around them predicted from their laid-out neighbours.
void UnfoldCross(const Island& is, double Wp, double Hp) {
  const uint32_t nc = is.Columns(), nl = is.Lines();
  if (!nc || !nl) return;
  const Patch& patch = *is.patch;
  // rowSeg[j * nc + i]: line j from column i to i + 1; colSeg[i * nl + j]:
  // column i from line j to j + 1.
  MSystem::SArray<double> rowSeg, colSeg, rowLen, colLen;
  rowSeg.SetLength(nc * nl);
  colSeg.SetLength(nc * nl);
  rowLen.SetLength(nl);
  colLen.SetLength(nc);
  for (uint32_t j = 0; j < nl; ++j)
    for (uint32_t i = 0; i + 1 < nc; ++i) {
      rowSeg[j * nc + i] = Length3(patch, is.Point(i, j), is.Point(i + 1, j));
      rowLen[j] += rowSeg[j * nc + i];
    }
  for (uint32_t i = 0; i < nc; ++i)
    for (uint32_t j = 0; j + 1 < nl; ++j) {
      colSeg[i * nl + j] = Length3(patch, is.Point(i, j), is.Point(i, j + 1));
      colLen[i] += colSeg[i * nl + j];
    }
  // The longest; one within 5 % of the best replaces it when nearer the
  // middle.
  auto choose = [](const MSystem::SArray<double>& len, uint32_t n) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < n; ++k) {
      const double b = len[best], l = len[k];
      if (std::fabs(b - l) < 0.05 * b) {
        if (std::fabs(double(k) - n / 2.0) < std::fabs(double(best) - n / 2.0)) best = k;
      } else if (l > b) {
        best = k;
      }
    }
    return best;
  };
  const uint32_t jr = choose(rowLen, nl), ir = choose(colLen, nc);
  const double R = rowLen[jr], Q = colLen[ir];
  const double ku = R > 0 ? std::fmin(1.0, Wp / R) : 1.0, kv = Q > 0 ? std::fmin(1.0, Hp / Q) : 1.0;
  const double ou = is.cu + (Wp - ku * R) / 2, ov = is.cv + (Hp - kv * Q) / 2;
  // Distances along the reference line and column.
  MSystem::SArray<double> du, dv;
  du.SetLength(nc);
  dv.SetLength(nl);
  for (uint32_t i = 1; i < nc; ++i) du[i] = du[i - 1] + rowSeg[jr * nc + i - 1];
  for (uint32_t j = 1; j < nl; ++j) dv[j] = dv[j - 1] + colSeg[ir * nl + j - 1];
  for (uint32_t i = 0; i < nc; ++i) is.Set(i, jr, ou + ku * du[i], ov + kv * dv[jr]);
  for (uint32_t j = 0; j < nl; ++j) is.Set(ir, j, ou + ku * du[ir], ov + kv * dv[j]);

  auto unit = [](const float* from, const float* to, double out[2]) {
    const double d[2] = {double(to[0]) - from[0], double(to[1]) - from[1]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    out[0] = len > 0 ? d[0] / len : 0.0;
    out[1] = len > 0 ? d[1] / len : 0.0;
  };
  auto predict = [&](int64_t c, int64_t l, int64_t dc, int64_t dl) {
    const uint32_t i = uint32_t(c), j = uint32_t(l), pi = uint32_t(c - dc), pj = uint32_t(l - dl);
    const uint32_t ci = i < pi ? i : pi, lj = j < pj ? j : pj;
    double a[2], b[2];
    unit(is.UV(pi, pj), is.UV(i, pj), a);
    unit(is.UV(pi, pj), is.UV(pi, j), b);
    const double lu = ku * rowSeg[lj * nc + ci], lv = kv * colSeg[ci * nl + lj];
    const float* left = is.UV(pi, j);
    const float* up = is.UV(i, pj);
    const double u = ((left[0] + a[0] * lu) + (up[0] + b[0] * lv)) / 2;
    const double v = ((left[1] + a[1] * lu) + (up[1] + b[1] * lv)) / 2;
    is.Set(i, j, u, v);
  };
  const int64_t quadrants[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  auto inside = [&](int64_t c, int64_t l) { return c >= 0 && l >= 0 && c < int64_t(nc) && l < int64_t(nl); };
  for (const auto& q : quadrants) {
    const int64_t dc = q[0], dl = q[1];
    for (int64_t k = 1;; ++k) {
      const int64_t c0 = int64_t(ir) + k * dc, l0 = int64_t(jr) + k * dl;
      if (!inside(c0, l0)) break;
      for (int64_t c = c0; inside(c, l0); c += dc) predict(c, l0, dc, dl);
      for (int64_t l = l0 + dl; inside(c0, l); l += dl) predict(c0, l, dc, dl);
    }
  }
  FitIsland(is, 0.95);
}

// Mode 5: the points turned so that the island's plane normal is the z
// axis; x and y become u and v, fitted into the cell, a quarter turn when
// that fits larger.
void UnfoldBestPlane(const Island& is) {
  Patch& patch = *is.patch;
  patch.UpdateFaceNormals();
  const uint32_t nc = is.Columns(), nl = is.Lines();
  auto eachFace = [&](auto fn) {
    for (uint32_t j = 0; j < is.lineRun.count; ++j)
      for (uint32_t i = 0; i < is.colRun.count; ++i) {
        const uint32_t f = is.Face(i, j);
        if (f < patch.FaceNormals().GetLength() && patch.GetFaceMap(f) != 0) fn(patch.GetFaceNormal(f));
      }
  };
  auto unitOf = [](const float* n, double out[3]) {
    const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    for (int k = 0; k < 3; ++k) out[k] = len > 0 ? n[k] / len : 0.0;
  };
  double first[3] = {0, 0, 0};
  eachFace([&](const float* n) {
    double u[3];
    unitOf(n, u);
    for (int k = 0; k < 3; ++k) first[k] += u[k];
  });
  if (std::sqrt(first[0] * first[0] + first[1] * first[1] + first[2] * first[2]) < 0.00001)
    first[0] = 0, first[1] = 0, first[2] = -1;
  double n[3] = {0, 0, 0};
  eachFace([&](const float* f) {
    double u[3];
    unitOf(f, u);
    const double sign = u[0] * first[0] + u[1] * first[1] + u[2] * first[2] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) n[k] += sign * u[k];
  });
  // Turn about z so that n has no y, then about y so that it lies on z.
  double cz = 1, sz = 0, cy = 1, sy = 0;
  const double rxy = std::sqrt(n[0] * n[0] + n[1] * n[1]);
  if (rxy >= 1e-10) cz = n[0] / rxy, sz = n[1] / rxy;
  const double nx = cz * n[0] + sz * n[1];  // n after the first turn: (nx, 0, n[2])
  const double rxz = std::sqrt(nx * nx + n[2] * n[2]);
  if (rxz >= 1e-10) cy = n[2] / rxz, sy = nx / rxz;
  for (uint32_t j = 0; j < nl; ++j)
    for (uint32_t i = 0; i < nc; ++i) {
      const float* p = patch.GetPosition(is.Point(i, j));
      const double x1 = cz * p[0] + sz * p[1], y1 = -sz * p[0] + cz * p[1], z1 = p[2];
      const double x2 = cy * x1 - sy * z1;
      is.Set(i, j, x2, y1);
    }
  double b[4];
  if (!GetIslandUVBounds(is, b)) return;
  const double w = Extent(b[0], b[2]), h = Extent(b[1], b[3]);
  const double Pc = (b[0] + b[2]) / 2, Qc = (b[1] + b[3]) / 2, Rc = is.cu + is.cw / 2, Sc = is.cv + is.ch / 2;
  const double s = std::fmin(is.cw / w, is.ch / h), t = std::fmin(is.ch / w, is.cw / h);
  double m[6];
  if (t > s) {
    const double k = 0.95 * t;  // u' = -k (v - Qc) + Rc, v' = k (u - Pc) + Sc
    m[0] = 0, m[1] = k, m[2] = -k, m[3] = 0, m[4] = k * Qc + Rc, m[5] = -k * Pc + Sc;
  } else {
    const double k = 0.95 * s;
    m[0] = k, m[1] = 0, m[2] = 0, m[3] = k, m[4] = -k * Pc + Rc, m[5] = -k * Qc + Sc;
  }
  if (!std::isfinite(s) || !std::isfinite(t)) return;
  TransformIslandUV(is, m);
}

}  // namespace

// --- one patch

bool Object::ProjectPatchUV(Patch* patch, UVBounds& bounds, const UVMappingParam& r, S3DMeshEditorInterface* iface) {
  if (!patch) return false;
  if (r.m_mode >= UVMappingParam::MODE_GRID) return UnfoldPatchUV(patch, bounds, r, iface);
  if (r.m_axis > 2) return false;
  SelectSet points;
  MappedPoints(*this, patch, r.m_bSelectedOnly != 0, points);
  const Projection project = kProjections[r.m_mode * 3 + r.m_axis];
  bounds.distance = 0;
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const Projected uv = project(r, bounds, patch->GetPosition(points[i].iPoint));
    const float value[2] = {uv.u, uv.v};
    patch->SetUV(points[i].iPoint, value);
    Widen(bounds, value, i == 0);
  }
  if (points.GetLength()) bounds.distance /= points.GetLength();
  patch->SetModified();
  if (r.m_mode == UVMappingParam::MODE_CYLINDRICAL && points.GetLength())
    ScalePatchUV(patch, bounds, static_cast<float>(bounds.distance), 1.0f, 0.0f, 0.0f, r, iface);
  (iface ? iface : this)->NotifyUpdateVertex(points);
  return points.GetLength() != 0;
}

void Object::ScalePatchUV(Patch* patch, UVBounds& bounds, float su, float sv, float ou, float ov,
                          const UVMappingParam& r, S3DMeshEditorInterface* iface) {
  if (!patch) return;
  SelectSet points;
  MappedPoints(*this, patch, r.m_bSelectedOnly != 0, points);
  for (uint32_t i = 0; i < points.GetLength(); ++i) {
    const float* uv = patch->GetUV(points[i].iPoint);
    const float value[2] = {uv[0] * su + ou, uv[1] * sv + ov};
    patch->SetUV(points[i].iPoint, value);
  }
  const float u0 = bounds.umin * su + ou, u1 = bounds.umax * su + ou;
  const float v0 = bounds.vmin * sv + ov, v1 = bounds.vmax * sv + ov;
  bounds.umin = std::fmin(u0, u1), bounds.umax = std::fmax(u0, u1);
  bounds.vmin = std::fmin(v0, v1), bounds.vmax = std::fmax(v0, v1);
  patch->SetModified();
  (iface ? iface : this)->NotifyUpdateVertex(points);
}

bool Object::UnfoldPatchUV(Patch* patch, UVBounds& bounds, const UVMappingParam& r, S3DMeshEditorInterface* iface) {
  if (!patch || r.m_mode < UVMappingParam::MODE_GRID || r.m_mode > UVMappingParam::MODE_BEST_PLANE) return false;
  const uint32_t C = patch->GetColumns(), L = patch->GetLines();
  if (!C || !L || patch->GetPointCount() < patch->GetGridPointCount()) return false;
  SelectSet masked;
  MappedPoints(*this, patch, r.m_bSelectedOnly != 0, masked);
  const MSystem::SArray<TexCoord> backup(patch->UVs());

  MSystem::SArray<Strip> colStrips, lineStrips;
  MeasureStrips(*patch, true, colStrips);
  MeasureStrips(*patch, false, lineStrips);
  MSystem::SArray<Run> colRuns, lineRuns;
  FindRuns(colStrips, patch->IsWrapColumns(), colRuns);
  FindRuns(lineStrips, patch->IsWrapLines(), lineRuns);

  // The plain grid unfold: running widths and heights.
  MSystem::SArray<double> ru, rv;
  ru.SetLength(C);
  rv.SetLength(L);
  for (uint32_t c = 1; c < C; ++c) ru[c] = ru[c - 1] + (c - 1 < colStrips.GetLength() ? colStrips[c - 1].width : 0);
  for (uint32_t l = 1; l < L; ++l) rv[l] = rv[l - 1] + (l - 1 < lineStrips.GetLength() ? lineStrips[l - 1].width : 0);
  double Wp = 0, Hp = 0;
  for (uint32_t s = 0; s < colStrips.GetLength(); ++s) Wp += colStrips[s].width;
  for (uint32_t s = 0; s < lineStrips.GetLength(); ++s) Hp += lineStrips[s].width;
  for (uint32_t l = 0; l < L; ++l)
    for (uint32_t c = 0; c < C; ++c) {
      const float uv[2] = {static_cast<float>(ru[c]), static_cast<float>(rv[l])};
      patch->SetUV(patch->IndexOf(c, l), uv);
    }

  double uoff = 0;
  for (uint32_t a = 0; a < colRuns.GetLength(); ++a) {
    double voff = 0;
    for (uint32_t b = 0; b < lineRuns.GetLength(); ++b) {
      Island is;
      is.patch = patch;
      RunIndices(colRuns[a], C, is.cols);
      RunIndices(lineRuns[b], L, is.lines);
      is.colRun = colRuns[a], is.lineRun = lineRuns[b];
      is.cu = uoff, is.cv = voff, is.cw = colRuns[a].width, is.ch = lineRuns[b].width;
      const bool whole = colRuns[a].count == colStrips.GetLength() && patch->IsWrapColumns();
      const bool wholeLines = lineRuns[b].count == lineStrips.GetLength() && patch->IsWrapLines();
      PoleEdge pole;
      switch (r.m_mode) {
        case UVMappingParam::MODE_GRID: UnfoldGrid(is, colStrips, lineStrips); break;
        case UVMappingParam::MODE_REFERENCE_CROSS:
          if (r.m_bPoleHandling && FindPoleEdge(is, &pole)) UnfoldFan(is, pole, pole.isLine ? whole : wholeLines);
          else UnfoldCross(is, Wp, Hp);
          break;
        default: UnfoldBestPlane(is); break;
      }
      voff += lineRuns[b].width;
    }
    uoff += colRuns[a].width;
  }

  // Points outside the mask keep what they had.
  MSystem::SArray<uint8_t> inMask;
  inMask.SetLength(patch->GetPointCount());
  for (uint32_t i = 0; i < masked.GetLength(); ++i) inMask[masked[i].iPoint] = 1;
  for (uint32_t p = 0; p < patch->GetPointCount() && p < backup.GetLength(); ++p)
    if (!inMask[p]) {
      const float uv[2] = {backup[p].u, backup[p].v};
      patch->SetUV(p, uv);
    }
  for (uint32_t i = 0; i < masked.GetLength(); ++i) Widen(bounds, patch->GetUV(masked[i].iPoint), i == 0);
  bounds.distance = 1;
  patch->SetModified();
  (iface ? iface : this)->NotifyUpdateVertex(masked);
  return colRuns.GetLength() && lineRuns.GetLength();
}

// --- the layout

void Object::GetMappingTextureSize(S3DMeshEditorInterface* iface, int32_t* width, int32_t* height) {
  *width = *height = 1;
  S3DMaterial* material = (iface ? iface : this)->GetMaterial(0);
  if (!material) return;
  MGLImageObject* image = material->GetTexture(0);
  for (int32_t i = 1; !image && i < textureMaxCount; ++i) image = material->GetTexture(i);
  if (!image) return;
  const int32_t w = image->GetWidth(), h = image->GetHeight();
  if (w > 0 && h > 0) *width = w, *height = h;
}

void Object::MapUV(const UVMappingParam& r, S3DMeshEditorInterface* iface) {
  struct Entry {
    Patch* patch;
    UVBounds bounds;
  };
  MSystem::SArray<Entry> islands;
  meshedit::PatchSet selected;
  if (r.m_bSelectedOnly) {
    for (uint32_t i = 0; i < m_selPoints.GetLength(); ++i) selected.Add(m_selPoints[i].pPatch);
    selected.Sort();
    selected.Unique();
  }
  for (uint32_t i = 0; i < S3DMeshEditor::GetPatchCount(); ++i) {
    Patch* patch = S3DMeshEditor::GetPatchAt(i);
    if (!patch || (r.m_bSelectedOnly && selected.Find(patch) < 0)) continue;
    UVBounds bounds;
    if (ProjectPatchUV(patch, bounds, r, iface) && Finite(bounds)) islands.Add(Entry{patch, bounds});
  }
  if (!islands.GetLength()) return;
  // The interface is told of every change and may remove patches meanwhile:
  // an island's patch is scaled only while the editor still holds it.
  auto held = [&](const Patch* patch) { return !iface || S3DMeshEditor::IndexOfPatch(patch) >= 0; };
  int32_t W, H;
  GetMappingTextureSize(iface, &W, &H);
  double wmax = 0, hmax = 0;
  for (uint32_t i = 0; i < islands.GetLength(); ++i) {
    wmax = std::fmax(wmax, double(islands[i].bounds.umax) - islands[i].bounds.umin);
    hmax = std::fmax(hmax, double(islands[i].bounds.vmax) - islands[i].bounds.vmin);
  }
  if (!(wmax > 0)) wmax = 1;
  if (!(hmax > 0)) hmax = 1;
  if (!r.m_bPack) {
    const double s = std::fmin(W / wmax, H / hmax);
    for (uint32_t i = 0; i < islands.GetLength(); ++i) {
      UVBounds& b = islands[i].bounds;
      const double ou = W / 2.0 - (double(b.umin) + b.umax) * s / 2, ov = H / 2.0 - (double(b.vmin) + b.vmax) * s / 2;
      if (!std::isfinite(s) || !std::isfinite(ou) || !std::isfinite(ov) || !held(islands[i].patch)) continue;
      ScalePatchUV(islands[i].patch, b, float(s), float(s), float(ou), float(ov), r, iface);
    }
    return;
  }
  const double E = std::fmin(1000 / wmax, 1000 / hmax);
  MSystem::SArray<MGLSize> sizes;
  sizes.SetLength(islands.GetLength());
  for (uint32_t i = 0; i < islands.GetLength(); ++i) {
    const UVBounds& b = islands[i].bounds;
    // At most 1000 cells across (E is chosen so); at least one. Rounded up,
    // not to the nearest: a cell rounded down is narrower than its island,
    // which then reaches up to half a cell into its neighbour's.
    const double w = std::ceil(E * (double(b.umax) - b.umin) * (1 - 1e-12));
    const double h = std::ceil(E * (double(b.vmax) - b.vmin) * (1 - 1e-12));
    sizes[i] = MGLSize(std::isfinite(w) && w >= 1 ? int32_t(std::fmin(w, 1000)) : 1,
                       std::isfinite(h) && h >= 1 ? int32_t(std::fmin(h, 1000)) : 1);
  }
  MGLAreaAllocator allocator(MGLAreaAllocator::flagPowerOf2, MGLSize(1024, 1024), MGLSize(INT32_MAX, INT32_MAX));
  MSystem::SArray<MGLAreaAllocator::Cell*> cells;
  cells.SetLength(islands.GetLength());
  allocator.AllocateAreas(cells.GetData(), sizes.GetData(), islands.GetLength(), nullptr);
  double X = 0, Y = 0;
  for (uint32_t i = 0; i < islands.GetLength(); ++i) {
    if (!cells[i]) continue;
    const MGLImageRect& rect = cells[i]->rect;
    X = std::fmax(X, double(rect.x) + rect.w - 1);
    Y = std::fmax(Y, double(rect.y) + rect.h - 1);
  }
  const double O = E * std::fmin(W / (X + 2), H / (Y + 2));
  for (uint32_t i = 0; i < islands.GetLength(); ++i) {
    if (!cells[i]) continue;  // not placed: left as projected
    UVBounds& b = islands[i].bounds;
    const MGLImageRect& rect = cells[i]->rect;
    const double ou = (rect.x / E - b.umin) * O, ov = (rect.y / E - b.vmin) * O;
    if (!std::isfinite(O) || !std::isfinite(ou) || !std::isfinite(ov) || !held(islands[i].patch)) continue;
    ScalePatchUV(islands[i].patch, b, float(O), float(O), float(ou), float(ov), r, iface);
  }
}

}  // namespace MirelGL
