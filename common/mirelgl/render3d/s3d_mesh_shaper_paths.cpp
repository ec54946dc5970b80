// Mesh shaper: ribbons and tubes along paths.
//
// A ribbon's section i is ring i of the grid: 2n - 1 vertices across the
// path, vertex n - 1 the centre, facing the given direction. A tube's ring
// is n vertices around the path, carried along by parallel transport of the
// up vector so that it does not twist at bends, with optional quarter-circle
// caps. Path points carry their w into the vertices of their section or
// ring. Every count is checked against its lower limit before anything
// divides by it.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper_support.h"

namespace MirelGL {

using namespace shaper;

// ---- ribbons ----

uint32_t S3DMeshShaper::CalcRibbonLayout(GridLayout& layout, GridShape& shape, const RibbonParameter& param,
                                         uint32_t countPoint) {
  // Both outputs are reset before the checks, so a refused ribbon leaves an empty layout and a
  // shape without strips. Callers take the returned 0 as the refusal.
  layout = GridLayout{};
  shape = GridShape{(param.nFlags & ribbonClosed) ? gridWrapped : 0u, 0, 0};
  if (countPoint < 2 || param.nCrossPoints < 2 || param.nCrossPoints > kMaxGridElements) return 0;
  // Three cross points and four path points give 4 segments by 3 strips, that is 5 vertices in
  // each of 4 sections. The upper limit on nCrossPoints is tested before the count is doubled
  // here.
  shape.nSegments = 2 * param.nCrossPoints - 2;
  shape.nStrips = countPoint - 1;
  return CalcGridLayout(layout, shape.nFlags, shape.nSegments, shape.nStrips);
}

// Walks the path once, carrying the incoming direction t and the texture coordinate v from point
// to point. The output arrays must already hold countPoint sections of 2n - 1 entries, as sized
// from CalcRibbonLayout. On unusable input it returns without writing and without reporting it, so
// callers check first.
void S3DMeshShaper::MakeRibbonVertices(const PrimitiveBuffer& out, const S3DFloatVector& vFacing,
                                       const RibbonParameter& param, uint32_t countPoint,
                                       const S4DFloatVector* pPoints, const float* pWidths,
                                       const uint32_t* pOpacities) {
  const uint32_t n = param.nCrossPoints;
  if (countPoint < 2 || n < 2 || n > kMaxGridElements || !pPoints || !pWidths || !param.pCrossColors) return;
  const uint64_t section = 2 * uint64_t{n} - 1;
  const S3DFloatVector d = Unit(vFacing);
  const S4DFloatVector normal = Point(-d, 0.0f);
  // Repeated points at the start give no direction: the first tangent is
  // that of the first segment of some length.
  S3DFloatVector t{};
  // The loop leaves t at the first segment longer than 1e-8. If there is none, t ends as the
  // result for the last segment.
  for (uint32_t i = 0; i + 1 < countPoint; ++i) {
    const S3DFloatVector segment = Sub(XYZ(pPoints[i + 1]), XYZ(pPoints[i]));
    t = Unit(segment);
    if (segment.Length() > 1e-8) break;
  }
  // For a closed ribbon the direction from the last point back to the first also enters the
  // starting tangent, so the first section takes account of the segment that arrives there.
  if (param.nFlags & ribbonClosed) {
    const S3DFloatVector closing = Unit(Sub(XYZ(pPoints[0]), XYZ(pPoints[countPoint - 1])));
    t = Scaled(t + closing, 0.5f);
  }
  float v = param.fpVOffset;
  for (uint32_t i = 0; i < countPoint; ++i) {
    S3DFloatVector g = t;
    double w = 0.0;
    if (i + 1 < countPoint) {
      g = Sub(XYZ(pPoints[i + 1]), XYZ(pPoints[i]));
      w = g.Length();
      // Here t is the direction into the point and g the direction out of it, so the normalised
      // sum bisects the bend: (1,0,0) followed by (0,1,0) gives about (0.71,0.71,0). The length
      // test also keeps the division by w away from zero.
      if (w > 1e-8) {
        g = g / w;
        t = Unit(t + g);
      } else {
        // A segment of no length neither turns the tangent here nor
        // replaces it for the next point.
        g = t;
      }
    }
    // The section lies across both the facing direction and the tangent. Where the path runs
    // straight along the facing direction the cross product has no length, and the section shrinks
    // onto its centre.
    const S3DFloatVector side = Unit(Cross(d, t));
    const S3DFloatVector p = XYZ(pPoints[i]);
    // The bias moves the whole section along the facing direction, since the side vertices are
    // built from c as well.
    const S3DFloatVector c = p + Scaled(d, param.fpDepthBias);
    const uint64_t base = i * section;
    const uint64_t centre = base + n - 1;
    // The centre vertex takes the path point's w; the side vertices below are written with w 0.
    out.pvVertex[centre] = Point(c, pPoints[i].w);
    out.pvNormal[centre] = normal;
    out.pColor[centre] = param.pCrossColors[0];
    for (uint32_t j = 1; j < n; ++j) {
      // Offsets count outwards from the centre, and entry 0 of the profile is not read. Without a
      // profile, n = 4 and a width of 8 give offsets 2, 4 and 6: j stops at n - 1, so the
      // outermost vertex stays short of the full width.
      const float o = param.pWidthProfile ? param.pWidthProfile[j] * pWidths[i]
                                          : static_cast<float>(double(j) * pWidths[i] / n);
      const S3DFloatVector across = Scaled(side, o);
      // Both sides mirror each other and share a colour, so pCrossColors needs n entries, from the
      // centre to the edge.
      out.pvVertex[centre + j] = Point(c + across, 0.0f);
      out.pvVertex[centre - j] = Point(Sub(c, across), 0.0f);
      out.pvNormal[centre + j] = out.pvNormal[centre - j] = normal;
      out.pColor[centre + j] = out.pColor[centre - j] = param.pCrossColors[j];
    }
    // u runs from 0 to fpUScale across the section: n = 3 gives 0, 1/4, 1/2, 3/4 and 1 times the
    // scale. As n is at least 2, the divisor is at least 2.
    for (uint64_t k = 0; k < section; ++k)
      out.pvUVMap[base + k] = {static_cast<float>(double(k) * param.fpUScale / double(section - 1)), v};
    if (pOpacities) {
      // The opacity replaces the alpha of the cross colour instead of scaling it. The cap comes
      // before the shift because a larger value would lose its high bits: 300 would turn into 44.
      const uint32_t alpha = std::min<uint32_t>(pOpacities[i], 255);
      for (uint64_t k = 0; k < section; ++k)
        out.pColor[base + k].rgbMul = (out.pColor[base + k].rgbMul & 0x00FFFFFFu) | (alpha << 24);
    }
    // v grows with the length of the segment just measured, so it applies from the next section
    // on. The incoming direction for that section is the segment's own direction g, not the
    // bisector used for this one.
    v = static_cast<float>(v + param.fpVScale * w);
    t = g;
  }
}

namespace {

// Tests the arrays MakeRibbonVertices cannot do without. It gives up silently on a null one, and
// the caller would then pass on a grid whose vertices were never written. The width profile and
// the opacities may be null.
bool RibbonInputs(const S3DMeshShaper::RibbonParameter& param, const S4DFloatVector* points, const float* widths) {
  return points && widths && param.pCrossColors;
}

}  // namespace

// Builds the ribbon in the shaper's own arrays and passes them to RenderGrid. The order within the
// condition matters: CalcRibbonLayout fills in the vertex count that PrepareVertexArrays then
// uses. Refused input returns 1.
int32_t S3DMeshShaper::RenderRibbon(S3DRenderBufferInterface* rb, const S3DFloatVector& vFacing, S3DMaterial* material,
                                    const RibbonParameter& param, uint32_t countPoint, const S4DFloatVector* pPoints,
                                    const float* pWidths, const uint32_t* pOpacities) {
  GridLayout layout;
  GridShape shape;
  if (!rb || !RibbonInputs(param, pPoints, pWidths) || CalcRibbonLayout(layout, shape, param, countPoint) == 0 ||
      !PrepareVertexArrays(layout.countVertex))
    return 1;
  MakeRibbonVertices(GetArrayBuffer(), vFacing, param, countPoint, pPoints, pWidths, pOpacities);
  return RenderGrid(rb, material, shape.nFlags, shape.nSegments, shape.nStrips, m_vertices.GetData(),
                    m_normals.GetData(), m_uvs.GetData(), m_colors.GetData());
}

// Works as RenderRibbon does, but writes the vertices straight into the storage that
// AllocateGridBuffer provides for the vertex buffer, leaving the shaper's work arrays alone in
// this method.
int32_t S3DMeshShaper::AddRibbon(S3DVertexBufferInterface* vb, const S3DFloatVector& vFacing,
                                 const RibbonParameter& param, uint32_t countPoint, const S4DFloatVector* pPoints,
                                 const float* pWidths, const uint32_t* pOpacities) {
  GridLayout layout;
  GridShape shape;
  if (!vb || !RibbonInputs(param, pPoints, pWidths) || CalcRibbonLayout(layout, shape, param, countPoint) == 0)
    return 1;
  PrimitiveBuffer prmbuf;
  // A failed allocation returns its own code before any vertex is written.
  if (const int32_t result = AllocateGridBuffer(vb, layout, prmbuf)) return result;
  MakeRibbonVertices(prmbuf, vFacing, param, countPoint, pPoints, pWidths, pOpacities);
  return AddGridToVertexBuffer(vb, prmbuf, shape, layout);
}

// Makes each width proportional to the point's depth along the facing direction, which under a
// perspective view keeps the ribbon about equally wide on screen. An eye at the origin, a unit
// facing of (0,0,1), a point at z = 50 and a factor of 0.02 give a width of 1. A point behind the
// eye gets a negative width, which swaps the two sides.
int32_t S3DMeshShaper::RenderRibbonByDepth(S3DRenderBufferInterface* rb, const S3DFloatVector& vFacing,
                                           const S3DFloatVector& vEye, S3DMaterial* material,
                                           const RibbonParameter& param, uint32_t countPoint, float fpWidthFactor,
                                           const S4DFloatVector* pPoints, const uint32_t* pOpacities) {
  GridLayout layout;
  GridShape shape;
  // The widths are made only for a ribbon that can be drawn.
  if (!rb || !pPoints || !param.pCrossColors || CalcRibbonLayout(layout, shape, param, countPoint) == 0 ||
      !PreparePointValues(countPoint))
    return 1;
  const S3DFloatVector d = Unit(vFacing);
  // RenderRibbon reads these widths while it builds the vertices, so nothing it prepares before
  // that may resize or reuse m_pointValues.
  float* widths = m_pointValues.GetData();
  for (uint32_t i = 0; i < countPoint; ++i)
    widths[i] = Sub(XYZ(pPoints[i]), vEye).InnerProduct(d) * fpWidthFactor;
  return RenderRibbon(rb, vFacing, material, param, countPoint, pPoints, widths, pOpacities);
}

void S3DMeshShaper::GetPathSideVector(uint32_t countPoint, S3DFloatVector& vSide, const S4DFloatVector* pPoints) {
  // The x axis is set first, so a path too short to have a direction still yields a usable vector.
  // Otherwise the first segment alone decides the result.
  vSide = {1.0f, 0.0f, 0.0f};
  if (countPoint < 2 || !pPoints) return;
  S3DFloatMatrix r;
  r.RotateOnVector(Sub(XYZ(pPoints[1]), XYZ(pPoints[0])));
  vSide = r.GetColumn(0);
}

// ---- tubes ----

uint32_t S3DMeshShaper::CalcTubeLayout(GridLayout& layout, GridShape& shape, const TubeParameter& param,
                                       uint32_t countPoint, bool insideOut) {
  layout = GridLayout{};
  shape = GridShape{insideOut ? gridClosedRing | gridReversed : gridClosedRing, 0, 0};
  if (countPoint < 2 || param.nPoints < 2) return 0;
  // Each cap adds nCapRows strips: 5 points with two caps of 4 rows make 4 + 8 = 12 strips,
  // matching the 4 + 5 + 4 = 13 rings MakeTubeVertices writes. The two must change together. The
  // sum is kept in 64 bits so that the limit is tested before narrowing.
  const uint64_t caps = ((param.nFlags & tubeStartCap) ? 1 : 0) + ((param.nFlags & tubeEndCap) ? 1 : 0);
  const uint64_t strips = uint64_t{countPoint} - 1 + caps * param.nCapRows;
  if (strips > kMaxGridElements) return 0;
  // A ring holds nPoints vertices and does not repeat the first one after a full turn;
  // gridClosedRing marks it as closed.
  shape.nSegments = param.nPoints - 1;
  shape.nStrips = static_cast<uint32_t>(strips);
  return CalcGridLayout(layout, shape.nFlags, shape.nSegments, shape.nStrips);
}

namespace {

// Writes the rings of a tube one after another.
struct TubeRingWriter {
  const S3DMeshShaper::PrimitiveBuffer& out;
  const S3DMeshShaper::TubeParameter& param;
  const float* factors;
  const int32_t* opacities;
  // Runs on across calls, so rings land in the order they are requested: start cap, body, end cap.
  // The caller advances v between rings.
  uint64_t next = 0;
  float v = 0.0f;

  // The index is that of a path point. Cap rings pass the index of their end point and so share
  // its radius and opacity.
  float RadiusAt(uint32_t k) const { return factors ? param.fpRadius * factors[k] : param.fpRadius; }

  S3DColor ColorAt(uint32_t k) const {
    uint32_t mul = param.rgbColor;
    if (opacities) {
      // Here 256 means unchanged and the opacity scales the alpha of rgbColor: alpha 255 with
      // opacity 128 gives 255 * 128 >> 8 = 127. Clamping keeps the product within the alpha byte.
      const uint32_t opacity = static_cast<uint32_t>(std::clamp(opacities[k], 0, 256));
      mul = (mul & 0x00FFFFFFu) | ((((mul >> 24) * opacity) >> 8) << 24);
    }
    return {mul, param.rgbAddColor};
  }

  // n vertices at centre + r_j q, r_j the first radial direction r0 turned
  // about axis by j 2 pi / n.
  void Ring(const S4DFloatVector& centre, const S3DFloatVector& r0, const S3DFloatVector& axis, uint32_t k) {
    // The radius scales the position but not the normal, which stays as long as r0. If r0 leans
    // towards the axis, the ring becomes smaller and shifts along it; the caps are built that way.
    const uint32_t n = param.nPoints;
    const float q = RadiusAt(k);
    const S3DColor color = ColorAt(k);
    S3DFloatMatrix turn;
    for (uint32_t j = 0; j < n; ++j, ++next) {
      const double angle = j * 2.0 * kPi / n;
      turn.SetAxisRotation(std::sin(angle), std::cos(angle), axis);
      const S3DFloatVector r = turn * r0;
      out.pvVertex[next] = {centre.x + r.x * q, centre.y + r.y * q, centre.z + r.z * q, centre.w};
      out.pvNormal[next] = Point(r, 0.0f);
      out.pvUVMap[next] = {static_cast<float>(param.fpUOffset + double(j) * param.fpUScale / n), v};
      out.pColor[next] = color;
    }
  }
};

// Whether Unit found a direction (it leaves a vector of no length as it is).
bool HasDirection(const S3DFloatVector& unit) { return unit.Length() > 0.5; }

S3DFloatVector Turned(const S3DFloatVector& v, const S3DFloatVector& axis, double angle) {
  S3DFloatMatrix turn;
  turn.SetAxisRotation(std::sin(angle), std::cos(angle), axis);
  return turn * v;
}

}  // namespace

void S3DMeshShaper::MakeTubeVertices(const PrimitiveBuffer& out, const TubeParameter& param,
                                     const S3DFloatVector& vReference, uint32_t countPoint,
                                     const S4DFloatVector* pPoints, const float* pRadiusFactors,
                                     const int32_t* pOpacities, bool insideOut) {
  if (countPoint < 2 || param.nPoints < 2 || !pPoints) return;
  TubeRingWriter rings{out, param, pRadiusFactors, pOpacities};
  // The reference is normalised but not squared to the path, so the caller must supply one that
  // stands across the first segment.
  S3DFloatVector up = Unit(vReference);
  // Repeated points give no direction: the path runs along its first
  // segment of some length, and a segment of none keeps the direction
  // before it, so no ring tilts out of the plane across the path.
  S3DFloatVector w{};
  for (uint32_t m = 0; m + 1 < countPoint && !HasDirection(w); ++m)
    w = Unit(Sub(XYZ(pPoints[m + 1]), XYZ(pPoints[m])));
  const uint32_t capRows = param.nCapRows;
  rings.v = param.fpVOffset;
  if ((param.nFlags & tubeStartCap) && capRows) {
    // Ring 0 collapses to the pole behind the first point.
    const S3DFloatVector k = Cross(w, up);
    // With 3 rows the angles are 90, 60 and 30 degrees, and the body's first ring completes the
    // quarter circle at 0. The v steps add up to fpCapVSpan, so the body starts that much further
    // on. Skipping a cap of no rows also avoids dividing by zero.
    for (uint32_t i = 0; i < capRows; ++i) {
      const double t = (1.0 - double(i) / capRows) * kPi / 2.0;
      rings.Ring(pPoints[0], Turned(up, k, t), w, 0);
      rings.v = static_cast<float>(rings.v + double(param.fpCapVSpan) / capRows);
    }
  }
  for (uint32_t m = 0; m < countPoint; ++m) {
    S3DFloatVector g = w, upNext = up;
    const S3DFloatVector next = m + 1 < countPoint ? Unit(Sub(XYZ(pPoints[m + 1]), XYZ(pPoints[m]))) : S3DFloatVector{};
    if (HasDirection(next)) {
      g = next;
      S3DFloatMatrix transport;
      // Turning up by the same rotation that takes w to g keeps it across the new segment.
      transport.SetRotationBetween(w, g);
      upNext = Unit(transport * up);
    }
    // The ring stands in the plane halfway between both segments. At the last point there is no
    // next direction, so g equals w and the ring is square to the last segment.
    const S3DFloatVector tangent = Unit(Scaled(w + g, 0.5f));
    const S3DFloatVector radial = Unit(Scaled(up + upNext, 0.5f));
    // The ring is written before v moves on. With three points 10 apart, fpVScale 0.1 and v
    // starting at 0, the rings get 0, 0 and 1, and an end cap begins at 2.
    rings.Ring(pPoints[m], radial, tangent, m);
    w = g;
    up = upNext;
    // Rings 0 and 1 share the body's first v.
    if (m != 0)
      rings.v = static_cast<float>(rings.v + param.fpVScale * Sub(XYZ(pPoints[m]), XYZ(pPoints[m - 1])).Length());
  }
  if ((param.nFlags & tubeEndCap) && capRows) {
    // The last ring collapses to the pole ahead of the last point.
    const S3DFloatVector k = Cross(w, up);
    // Mirrors the start cap with negative angles: 3 rows give -30, -60 and -90 degrees. It relies
    // on w and up as the body loop left them, so it must come after that loop.
    for (uint32_t i = 0; i < capRows; ++i) {
      const double t = -double(i + 1) * kPi / (2.0 * capRows);
      rings.Ring(pPoints[countPoint - 1], Turned(up, k, t), w, countPoint - 1);
      rings.v = static_cast<float>(rings.v + double(param.fpCapVSpan) / capRows);
    }
  }
  // Flips the normals of the caps and the body alike. The matching gridReversed flag comes from
  // CalcTubeLayout, so both methods must be given the same insideOut.
  if (insideOut) {
    for (uint64_t i = 0; i < rings.next; ++i) {
      out.pvNormal[i].x = -out.pvNormal[i].x;
      out.pvNormal[i].y = -out.pvNormal[i].y;
      out.pvNormal[i].z = -out.pvNormal[i].z;
    }
  }
}

// Follows the same steps as RenderRibbon. Null radius factors mean a constant radius, and null
// opacities leave the alpha of rgbColor unchanged.
int32_t S3DMeshShaper::RenderTube(S3DRenderBufferInterface* rb, S3DMaterial* material, const TubeParameter& param,
                                  const S3DFloatVector& vReference, uint32_t countPoint, const S4DFloatVector* pPoints,
                                  const float* pRadiusFactors, const int32_t* pOpacities, bool insideOut) {
  GridLayout layout;
  GridShape shape;
  if (!rb || !pPoints || CalcTubeLayout(layout, shape, param, countPoint, insideOut) == 0 ||
      !PrepareVertexArrays(layout.countVertex))
    return 1;
  MakeTubeVertices(GetArrayBuffer(), param, vReference, countPoint, pPoints, pRadiusFactors, pOpacities, insideOut);
  return RenderGrid(rb, material, shape.nFlags, shape.nSegments, shape.nStrips, m_vertices.GetData(),
                    m_normals.GetData(), m_uvs.GetData(), m_colors.GetData());
}

int32_t S3DMeshShaper::AddTube(S3DVertexBufferInterface* vb, const TubeParameter& param,
                               const S3DFloatVector& vReference, uint32_t countPoint, const S4DFloatVector* pPoints,
                               const float* pRadiusFactors, const int32_t* pOpacities) {
  GridLayout layout;
  GridShape shape;
  // Tubes stored in a vertex buffer always face outwards: false is passed here and again to
  // MakeTubeVertices.
  if (!vb || !pPoints || CalcTubeLayout(layout, shape, param, countPoint, false) == 0) return 1;
  PrimitiveBuffer prmbuf;
  if (const int32_t result = AllocateGridBuffer(vb, layout, prmbuf)) return result;
  MakeTubeVertices(prmbuf, param, vReference, countPoint, pPoints, pRadiusFactors, pOpacities, false);
  return AddGridToVertexBuffer(vb, prmbuf, shape, layout);
}

}  // namespace MirelGL
