// Resampling a patch's grid for subdivision, with the degenerate groups
// carried over (poles and collapsed edges stay collapsed), and the Bezier
// blend of two point records.
//
// Parameters of new line i (columns alike): ai = 1 for open lines with
// b > 1, else 0; h = L - ai, l = b - ai; m = (h i) / l, f = h i / l - m; the
// next line m+ (wrapping or held at L - 1), the previous m- (wrapping or
// held at 0), m1 = (m + 1) mod L for the group tests. A fraction below 1e-7
// puts the new point on that source line.
//
// Everything of the patch itself is kept: name, output slot, flags, face
// maps and shifters (a new face takes those of the source face it lies
// in), and sharp edges (a sharp source edge stays sharp along every new
// edge on it). Colours are the bilinear blend of the four source corners,
// rounded once, so a constant colour stays exactly that colour.
#include <cmath>
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_subdivide.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;

namespace {

constexpr double kOnLine = 1e-7;

struct Axis {
  uint32_t m, next, prev, m1;
  double f;
};

// The source position of new index i of n along an axis of count points.
Axis AxisOf(uint32_t i, uint32_t n, uint32_t count, bool wrap) {
  const uint32_t ai = (!wrap && n > 1) ? 1 : 0;
  const uint64_t h = count - ai, l = n - ai;
  Axis a;
  a.m = l ? static_cast<uint32_t>((h * i) / l) : 0;
  a.f = l ? double(i) * double(h) / double(l) - a.m : 0.0;
  if (a.m >= count) a.m = count - 1, a.f = 0.0;
  a.next = wrap ? (a.m + 1) % count : (a.m + 1 < count ? a.m + 1 : count - 1);
  a.prev = wrap ? (a.m + count - 1) % count : (a.m ? a.m - 1 : 0);
  a.m1 = (a.m + 1) % count;
  return a;
}

// The new index along an axis that lands exactly on source index k.
uint32_t NewIndexOf(uint32_t k, uint32_t n, uint32_t count, bool wrap) {
  const uint32_t ai = (!wrap && n > 1) ? 1 : 0;
  const uint64_t h = count - ai, l = n - ai;
  if (!h) return 0;
  const uint64_t j = (uint64_t{k} * l + h / 2) / h;
  return static_cast<uint32_t>(j < n ? j : n - 1);
}

void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void Normalize(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0)
    for (int k = 0; k < 3; ++k) v[k] /= length;
}

}  // namespace

void Patch::BezierBlendPointData(PatchPointData& a, const PatchPointData& b, float t) {
  float d[3];
  for (int k = 0; k < 3; ++k) d[k] = b.position[k] - a.position[k];
  const float g = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (g < 1e-7f) {
    BlendPointData(a, b, t);
    return;
  }
  const float u[3] = {d[0] / g, d[1] / g, d[2] / g};
  // The chord direction with its part along each end's normal removed.
  auto tangent = [&u](const float normal[3], float out[3]) {
    float n[3] = {normal[0], normal[1], normal[2]};
    Normalize(n);
    float un[3];
    Cross(u, n, un);
    Cross(n, un, out);
    Normalize(out);
  };
  float ta[3], tb[3];
  tangent(a.normal, ta);
  tangent(b.normal, tb);
  const float third = g * static_cast<float>(1.0 / 3.0);
  float P0[3], P1[3], P2[3], P3[3];
  for (int k = 0; k < 3; ++k) {
    P0[k] = a.position[k];
    P3[k] = b.position[k];
    P1[k] = P0[k] + ta[k] * third;
    P2[k] = P3[k] - tb[k] * third;
  }
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  BlendPointData(a, b, t);
  const double s = 1.0 - t;
  const double w0 = s * s * s, w1 = 3.0 * t * s * s, w2 = 3.0 * t * t * s, w3 = double(t) * t * t;
  for (int k = 0; k < 3; ++k)
    a.position[k] = static_cast<float>(w0 * P0[k]) + static_cast<float>(w1 * P1[k]) +
                    static_cast<float>(w2 * P2[k]) + static_cast<float>(w3 * P3[k]);
}

void Patch::SubdivideFrom(const Patch& S, uint32_t a, uint32_t b, uint32_t method, const SeamEdgeMap* map,
                          MSystem::SArray<SplitRecord>& splits) {
  const uint32_t C = S.m_nColumns, L = S.m_nLines, F = S.m_flags;
  const uint32_t g = C * L;
  if (a == C && b == L) {
    CopyFrom(S);
    return;
  }
  m_strName = S.m_strName;
  m_iLayer = S.m_iLayer;
  if (!FitsPoints(uint64_t{a} * b + S.GetExtraPointCount())) return;
  SetSize(a, b);
  m_flags = F;
  const uint32_t g2 = a * b;
  const uint32_t layers = m_nWeightLayers < S.m_nWeightLayers ? m_nWeightLayers : S.m_nWeightLayers;
  const bool wrapC = (F & PATCH_WRAP_COLUMNS) != 0, wrapL = (F & PATCH_WRAP_LINES) != 0;

  // Groups: the source's flags; members in the order they join, extra
  // points first (in point order), then the grid points as they are made.
  MSystem::SArray<uint32_t> groupFlags;
  for (uint32_t k = 0; k < S.DegenSet().GetGroupCount(); ++k) groupFlags.Add(S.DegenSet().GetFlags(k));
  MSystem::SArray<uint32_t> newMap;
  newMap.SetLength(g2);
  MSystem::SArray<uint32_t> joinPoint, joinGroup;  // (point, group + 1) in joining order

  // Extra points and triangles.
  const uint32_t extra = S.GetPointCount() - g;
  if (extra) InsertPoints(g2, extra);
  MSystem::SArray<float> wa, wb, wq, wr;
  wa.SetLength(layers);
  wb.SetLength(layers);
  wq.SetLength(layers);
  wr.SetLength(layers);
  PatchPointData da, db;
  da.nWeights = db.nWeights = layers;
  da.pWeights = wa.GetData();
  db.pWeights = wb.GetData();
  for (uint32_t k = 0; k < extra; ++k) {
    S.GetPointData(da, g + k);
    SetPointData(g2 + k, da);
    const uint32_t entry = S.GetDegenerateMap(g + k);
    if (entry && entry <= groupFlags.GetLength()) {
      joinPoint.Add(g2 + k);
      joinGroup.Add(entry);
    }
  }
  // A source point's new index: extra points move by g' - g, a grid point
  // goes to the new grid point at the same place.
  auto newIndex = [&](uint32_t x) {
    if (x >= g) return x - g + g2;
    return NewIndexOf(x % C, a, C, wrapC) + NewIndexOf(x / C, b, L, wrapL) * a;
  };
  for (uint32_t k = 0; k < S.GetTriangleCount(); ++k) {
    uint32_t t[3];
    S.GetTriangle(k, t);
    for (uint32_t& x : t) x = newIndex(x);
    InsertTriangle(k, S.GetFaceMap(g + k), t);
    m_arrayFaceShifter[g2 + k] = S.m_arrayFaceShifter.GetAt(g + k);
  }
  // Sharp pairs that are no grid edge of S follow their points; grid edges
  // are walked below.
  const bool sharp = S.m_setEdge.GetLength() != 0;
  m_setEdge.Clear();
  for (uint32_t k = 0; k < S.m_setEdge.GetLength(); ++k) {
    const PointPair& e = S.m_setEdge[k];
    if (S.IsGridEdge(e.iSmaller, e.iLarger) || e.iLarger >= S.GetPointCount()) continue;
    const uint32_t p = newIndex(e.iSmaller), q = newIndex(e.iLarger);
    if (p != q) m_setEdge.Add(PointPair(p, q));
  }

  auto sourceMap = [&S, C](uint32_t line, uint32_t column) { return S.GetDegenerateMap(column + line * C); };
  auto newGroup = [&](uint32_t from) {
    groupFlags.Add(from ? S.DegenSet().GetFlags(from - 1) : 0);
    return groupFlags.GetLength();
  };
  auto assign = [&](uint32_t point, uint32_t entry) {
    newMap[point] = entry;
    joinPoint.Add(point);
    joinGroup.Add(entry);
  };

  for (uint32_t i = 0; i < b; ++i) {
    const Axis ml = AxisOf(i, b, L, wrapL);
    for (uint32_t j = 0; j < a; ++j) {
      const Axis mc = AxisOf(j, a, C, wrapC);
      const uint32_t m = ml.m, c = mc.m;
      const bool onLine = ml.f < kOnLine, onColumn = mc.f < kOnLine;
      // 1. Interpolate.
      S.GetPointData(da, c + m * C);
      S.GetPointData(db, mc.next + m * C);
      auto blend = [method](PatchPointData& x, const PatchPointData& y, float t) {
        if (method == 1) BezierBlendPointData(x, y, t);
        else BlendPointData(x, y, t);
      };
      blend(da, db, static_cast<float>(mc.f));
      if (!onLine) {
        PatchPointData q, r;
        q.nWeights = r.nWeights = layers;
        q.pWeights = wq.GetData();
        r.pWeights = wr.GetData();
        S.GetPointData(q, c + ml.next * C);
        S.GetPointData(r, mc.next + ml.next * C);
        blend(q, r, static_cast<float>(mc.f));
        blend(da, q, static_cast<float>(ml.f));
      }
      // Colours from the four corners at once: two blends rounded one
      // after the other may miss the nearest value by one.
      {
        const uint32_t pa = c + m * C, pb = mc.next + m * C;
        const uint32_t pd = onLine ? pa : c + ml.next * C, pe = onLine ? pb : mc.next + ml.next * C;
        const double fl = onLine ? 0.0 : ml.f;
        const S3DColor A = S.m_arrayColor.GetAt(pa), B = S.m_arrayColor.GetAt(pb), D = S.m_arrayColor.GetAt(pd),
                       E = S.m_arrayColor.GetAt(pe);
        da.colors[0] = meshedit::BlendColor(A.rgbMul, B.rgbMul, D.rgbMul, E.rgbMul, mc.f, fl);
        da.colors[1] = meshedit::BlendColor(A.rgbAdd, B.rgbAdd, D.rgbAdd, E.rgbAdd, mc.f, fl);
      }
      const uint32_t point = i * a + j;
      // Sharp edges: the new edges to the next column and the next line
      // lie on the source edge from (m, c) onwards.
      if (sharp) {
        const uint32_t from = c + m * C;
        if (onLine && mc.next != c && (j + 1 < a || wrapC) &&
            S.m_setEdge.Find(PointPair(from, mc.next + m * C)) >= 0)
          m_setEdge.Add(PointPair(point, i * a + (j + 1) % a));
        if (onColumn && ml.next != m && (i + 1 < b || wrapL) &&
            S.m_setEdge.Find(PointPair(from, c + ml.next * C)) >= 0)
          m_setEdge.Add(PointPair(point, ((i + 1) % b) * a + j));
      }
      // 2. Split records on seam edges.
      auto split = [&](uint32_t p, uint32_t q, double f) {
        if (!map || !map->Contains(p, q)) return;
        const float t = static_cast<float>(p < q ? f : 1.0 - f);
        splits.Add(SplitRecord{p < q ? p : q, p < q ? q : p, t, point});
      };
      if (onLine && mc.next != c) split(c + m * C, mc.next + m * C, mc.f);
      if (onColumn && ml.next != m) split(c + m * C, c + ml.next * C, ml.f);
      // The last point of an open line or column has no edge after it: it
      // is the end (t = 1 from the point before) of the edge before it, so
      // the far corners of a welded edge are welded again too.
      if (onLine && mc.next == c && c > 0) split(c - 1 + m * C, c + m * C, 1.0);
      if (onColumn && ml.next == m && m > 0) split(c + (m - 1) * C, c + m * C, 1.0);
      // 3. The degenerate group.
      const uint32_t gA = sourceMap(m, c), gB = sourceMap(m, mc.m1), gD = sourceMap(ml.m1, c),
                     gE = sourceMap(ml.m1, mc.m1);
      uint32_t group = 0;
      int rule = 0;  // 0 decided; 3, 4 or 5 the rule to go on with
      {
        uint32_t taken = 0;
        bool toThree = false;
        if (onLine) {
          if (gA == gB || onColumn) taken = gA;
          else toThree = true;
        }
        if (!toThree) {
          if (onColumn && gA == gD) taken = gA;
          if (taken) group = taken;
          else rule = 3;
        } else {
          rule = 3;
        }
      }
      if (rule == 3) {
        rule = 0;
        if (gA == 0) group = 0;
        else if (gA == gB) {
          if (gA == gD && gA == gE) group = gA;
          else rule = 5;
        } else {
          rule = (onColumn && sourceMap(m, mc.prev) == gA) ? 5 : 4;
        }
      }
      if (rule == 4) {
        if (gA != gD && (!onLine || sourceMap(ml.prev, c) != gA)) group = 0;
        else if (i > 0 && newMap[(i - 1) * a + j]) group = newMap[(i - 1) * a + j];
        else if (gB == 0 || gB != gE) group = 0;
        else if (i == b - 1 && ml.m1 == 0 && onLine && gA == gD) {
          group = newMap[j];
          if (!group) {
            group = newGroup(gA);
            assign(j, group);
          }
        } else {
          group = newGroup(gA);
        }
      } else if (rule == 5) {
        if (j > 0 && newMap[i * a + j - 1]) group = newMap[i * a + j - 1];
        else if (gD == 0 || gD != gE) group = 0;
        else if (j == a - 1 && mc.m1 == 0 && onColumn && gA == gB) {
          group = newMap[i * a];
          if (!group) {
            group = newGroup(gA);
            assign(i * a, group);
          }
        } else {
          group = newGroup(gA);
        }
      }
      // 4. Store.
      SetPointData(point, da);
      m_arrayFaceMap[point] = S.GetFaceMap(c + m * C);
      m_arrayFaceShifter[point] = S.m_arrayFaceShifter.GetAt(c + m * C);
      if (group) assign(point, group);
    }
  }

  // The groups and the map from the joining order.
  DegenSet().Clear();
  for (uint32_t p = 0; p < DegenMap().GetLength(); ++p) DegenMap()[p] = 0;
  // Members grouped by a counting sort, each group's in joining order.
  const uint32_t G = groupFlags.GetLength();
  MSystem::SArray<uint32_t> first, sorted;
  first.SetLength(G + 1);
  for (uint32_t n = 0; n < joinGroup.GetLength(); ++n) ++first[joinGroup[n]];
  for (uint32_t k = 0; k < G; ++k) first[k + 1] += first[k];
  sorted.SetLength(joinPoint.GetLength());
  {
    MSystem::SArray<uint32_t> fill(first);
    for (uint32_t n = 0; n < joinPoint.GetLength(); ++n) sorted[fill[joinGroup[n] - 1]++] = joinPoint[n];
  }
  for (uint32_t k = 0; k < G; ++k)
    DegenSet().AddGroup(groupFlags[k], sorted.GetData() + first[k], first[k + 1] - first[k]);
  for (uint32_t n = 0; n < joinPoint.GetLength(); ++n) DegenMap()[joinPoint[n]] = joinGroup[n];
  m_setEdge.Sort();
  m_setEdge.Unique();
  SetAllChanged();
}

}  // namespace MirelGL
