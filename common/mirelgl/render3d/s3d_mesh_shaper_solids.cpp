// Mesh shaper: discs, cylinders, sphere bands and boxes.
//
// R(axis) below is the identity turned by RotateOnVector(axis): it carries
// +Z onto the axis, and its first two columns X', Y' span the plane across
// it, so (a, b, 0) maps to a X' + b Y'. Angles are taken in double and
// stored as floats. Every count is checked against its lower limit before
// anything divides by it.
#include <cmath>

#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper_support.h"

namespace MirelGL {

using namespace shaper;

namespace {

// Discs and cylinders share this turn. Sphere bands and boxes do without it and stay aligned to
// the coordinate axes.
S3DFloatMatrix TurnTowards(const S3DFloatVector& axis) {
  S3DFloatMatrix r;
  r.RotateOnVector(axis);
  return r;
}

// p + R (a, b, 0).
S3DFloatVector InPlane(const S3DFloatMatrix& r, const S3DFloatVector& p, float a, float b) {
  // The third column of R is never read, because the third coordinate is 0. A caller can therefore
  // stretch the shape by scaling the first two columns alone.
  return {p.x + r.m[0][0] * a + r.m[0][1] * b, p.y + r.m[1][0] * a + r.m[1][1] * b,
          p.z + r.m[2][0] * a + r.m[2][1] * b};
}

// Flips the direction only; w and the vertex positions stay as they are. The matching change to
// the grid is gridReversed, set in the layout, so both steps must be given the same insideOut.
void NegateNormals(S4DFloatVector* normals, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    normals[i].x = -normals[i].x;
    normals[i].y = -normals[i].y;
    normals[i].z = -normals[i].z;
  }
}

}  // namespace

// ---- discs ----

uint32_t S3DMeshShaper::CalcDiscLayout(GridLayout& layout, GridShape& shape, const DiscParameter& param) {
  // The outputs are cleared before the test, so a refused shape leaves an empty layout instead of
  // old values. Callers take a return of 0 as the refusal.
  layout = GridLayout{};
  shape = GridShape{gridClosedRing, 0, 0};
  if (param.nPoints < 3 || param.nRings < 2) return 0;
  // A row of n points has n - 1 segments and m rings enclose m - 1 strips. MakeDiscVertices must
  // write exactly (nSegments + 1) x (nStrips + 1) vertices to match.
  shape.nSegments = param.nPoints - 1;
  shape.nStrips = param.nRings - 1;
  return CalcGridLayout(layout, shape.nFlags, shape.nSegments, shape.nStrips);
}

// Fills n x m entries of each array, ring by ring from the outer rim inwards. It cannot check the
// room in out, so the arrays must have been sized from CalcDiscLayout with the same param.
void S3DMeshShaper::MakeDiscVertices(const PrimitiveBuffer& out, const DiscParameter& param) {
  const uint32_t n = param.nPoints, m = param.nRings;
  if (n < 3 || m < 2) return;
  S3DFloatMatrix r = TurnTowards(param.vAxis);
  // Scaling the columns turns the circle into an ellipse along X' and Y'. The normal is taken from
  // the axis and is not touched by this.
  for (auto& row : r.m) {
    row[0] *= param.fpScaleX;
    row[1] *= param.fpScaleY;
  }
  // Point n - 1 lies at 2 pi on point 0: the texture seam.
  const double step = 2.0 * kPi / (n - 1);
  // The disc is flat, so one normal serves every vertex. It keeps the length of vAxis, so a unit
  // normal needs a unit axis.
  const S4DFloatVector normal = Point(param.vAxis, 0.0f);
  uint64_t k = 0;
  for (uint32_t i = 0; i < m; ++i) {
    // Ring 0 is the rim and ring m - 1 the inner edge. With inner radius 2, span 6 and 4 rings the
    // radii are 8, 6, 4 and 2.
    const double radius =
        (double(param.fpRadiusSpan) + param.fpInnerRadius) - double(i) * param.fpRadiusSpan / (m - 1);
    // When given, pRingColors must hold at least nRings entries, the rim's first.
    const S3DColor color = param.pRingColors ? param.pRingColors[i] : kWhite;
    const float v = static_cast<float>(double(i) * param.fpVScale / (m - 1));
    for (uint32_t j = 0; j < n; ++j, ++k) {
      const double t = j * step;
      out.pvVertex[k] = Point(InPlane(r, param.vCenter, static_cast<float>(radius * std::cos(t)),
                                      static_cast<float>(radius * std::sin(t))),
                              0.0f);
      out.pvNormal[k] = normal;
      // The seam point gets the full fpUScale while point 0 gets 0, which is why the two are
      // separate vertices. With 5 points and a scale of 1, u runs 0, 0.25, 0.5, 0.75, 1.
      out.pvUVMap[k] = {static_cast<float>(double(j) * param.fpUScale / (n - 1)), v};
      out.pColor[k] = color;
    }
  }
}

int32_t S3DMeshShaper::RenderDisc(S3DRenderBufferInterface* rb, S3DMaterial* material, const DiscParameter& param) {
  GridLayout layout;
  GridShape shape;
  // The tests run left to right: the layout must be known before the member arrays can be given
  // room for its vertex count.
  if (!rb || CalcDiscLayout(layout, shape, param) == 0 || !PrepareVertexArrays(layout.countVertex)) return 1;
  MakeDiscVertices(GetArrayBuffer(), param);
  return RenderGrid(rb, material, shape.nFlags, shape.nSegments, shape.nStrips, m_vertices.GetData(),
                    m_normals.GetData(), m_uvs.GetData(), m_colors.GetData());
}

int32_t S3DMeshShaper::AddDisc(S3DVertexBufferInterface* vb, const DiscParameter& param) {
  GridLayout layout;
  GridShape shape;
  if (!vb || CalcDiscLayout(layout, shape, param) == 0) return 1;
  PrimitiveBuffer prmbuf;
  // A failed allocation has already given its buffer back, so there is nothing to release on this
  // return.
  if (const int32_t result = AllocateGridBuffer(vb, layout, prmbuf)) return result;
  MakeDiscVertices(prmbuf, param);
  return AddGridToVertexBuffer(vb, prmbuf, shape, layout);
}

// ---- cylinders ----

uint32_t S3DMeshShaper::CalcCylinderLayout(GridLayout& layout, GridShape& shape, const CylinderParameter& param,
                                           bool insideOut) {
  layout = GridLayout{};
  shape = GridShape{insideOut ? gridClosedRing | gridReversed : gridClosedRing, 0, 0};
  if (param.nPoints < 1 || param.nSegments < 2) return 0;
  // The names cross over here: param.nSegments counts steps along the axis and becomes nStrips,
  // while shape.nSegments counts around the ring. The gap from the last point back to the first is
  // left to gridClosedRing.
  shape.nSegments = param.nPoints - 1;
  shape.nStrips = param.nSegments;
  return CalcGridLayout(layout, shape.nFlags, shape.nSegments, shape.nStrips);
}

void S3DMeshShaper::MakeCylinderVertices(const PrimitiveBuffer& out, const CylinderParameter& param, bool insideOut) {
  const uint32_t n = param.nPoints, s = param.nSegments;
  if (n < 1 || s < 2) return;
  // The unit axis makes along a true distance, whatever length vAxis has. A zero axis stays zero
  // and leaves every ring centre at vBase.
  const S3DFloatVector axis = Unit(param.vAxis);
  const S3DFloatMatrix r = TurnTowards(axis);
  uint64_t k = 0;
  // Both ends are included, giving s + 1 rings: length 10 in 4 segments puts them at 0, 2.5, 5,
  // 7.5 and 10.
  for (uint32_t i = 0; i <= s; ++i) {
    const float along = static_cast<float>(double(i) * param.fpLength / s);
    const S3DFloatVector centre{param.vBase.x + axis.x * along, param.vBase.y + axis.y * along,
                                param.vBase.z + axis.z * along};
    const float v = static_cast<float>(param.fpVOffset + double(i) * param.fpVScale / s);
    for (uint32_t j = 0; j < n; ++j, ++k) {
      // Divides by n, not n - 1 as the disc does, so no point is repeated at 2 pi: 4 points stand
      // at 0, 90, 180 and 270 degrees.
      const double t = j * 2.0 * kPi / n;
      // Taken from a zero base, the offset is purely radial and so gives both the position around
      // the centre and the normal.
      const S3DFloatVector offset = InPlane(r, S3DFloatVector{}, static_cast<float>(param.fpRadius * std::cos(t)),
                                            static_cast<float>(param.fpRadius * std::sin(t)));
      out.pvVertex[k] = Point(S3DFloatVector{centre.x + offset.x, centre.y + offset.y, centre.z + offset.z}, 0.0f);
      out.pvNormal[k] = Point(Unit(offset), 0.0f);
      out.pvUVMap[k] = {static_cast<float>(param.fpUOffset + double(j) * param.fpUScale / n), v};
      out.pColor[k] = param.color;
    }
  }
  // By now k is the number of vertices written, (s + 1) x n.
  if (insideOut) NegateNormals(out.pvNormal, k);
}

int32_t S3DMeshShaper::RenderCylinder(S3DRenderBufferInterface* rb, S3DMaterial* material,
                                      const CylinderParameter& param, bool insideOut) {
  GridLayout layout;
  GridShape shape;
  if (!rb || CalcCylinderLayout(layout, shape, param, insideOut) == 0 || !PrepareVertexArrays(layout.countVertex))
    return 1;
  MakeCylinderVertices(GetArrayBuffer(), param, insideOut);
  return RenderGrid(rb, material, shape.nFlags, shape.nSegments, shape.nStrips, m_vertices.GetData(),
                    m_normals.GetData(), m_uvs.GetData(), m_colors.GetData());
}

int32_t S3DMeshShaper::AddCylinder(S3DVertexBufferInterface* vb, const CylinderParameter& param, bool insideOut) {
  GridLayout layout;
  GridShape shape;
  if (!vb || CalcCylinderLayout(layout, shape, param, insideOut) == 0) return 1;
  PrimitiveBuffer prmbuf;
  if (const int32_t result = AllocateGridBuffer(vb, layout, prmbuf)) return result;
  MakeCylinderVertices(prmbuf, param, insideOut);
  return AddGridToVertexBuffer(vb, prmbuf, shape, layout);
}

// ---- sphere bands ----

uint32_t S3DMeshShaper::CalcSphereLayout(GridLayout& layout, GridShape& shape, const SphereParameter& param,
                                         bool insideOut) {
  layout = GridLayout{};
  shape = GridShape{insideOut ? gridReversed : 0u, 0, 0};
  if (param.nPoints < 1 || param.nRows < 2) return 0;
  // Each row holds n + 1 vertices because the seam point is repeated, so n segments close the band
  // without gridClosedRing.
  shape.nSegments = param.nPoints;
  shape.nStrips = param.nRows;
  return CalcGridLayout(layout, shape.nFlags, shape.nSegments, shape.nStrips);
}

void S3DMeshShaper::MakeSphereVertices(const PrimitiveBuffer& out, const SphereParameter& param, bool insideOut) {
  const uint32_t n = param.nPoints, m = param.nRows;
  if (n < 1 || m < 2) return;
  // Latitude -90 gives a = 0 and y = +radius (at scale 1), latitude 0 gives y = 0, and latitude 90
  // gives y = -radius: rising latitude runs down the Y axis.
  const double a0 = (double(param.fpLatitudeStart) + 90.0) * kPi / 180.0;
  // The step in radians; from -90 to 90 in 6 rows it is 30 degrees, and row m lands on the end
  // latitude.
  const double step = (double(param.fpLatitudeEnd) - param.fpLatitudeStart) * kPi / (double(m) * 180.0);
  uint64_t k = 0;
  for (uint32_t i = 0; i <= m; ++i) {
    const double a = a0 + i * step;
    const double y = std::cos(a) * param.fpScaleY * param.fpRadius;
    const double q = -std::sin(a) * param.fpRadius;
    const float v = static_cast<float>(param.fpVOffset + double(i) * param.fpVScale / m);
    // Point n repeats point 0 at 2 pi.
    for (uint32_t j = 0; j <= n; ++j, ++k) {
      const double b = j * 2.0 * kPi / n;
      const S3DFloatVector p{static_cast<float>(std::cos(b) * param.fpScaleX * q), static_cast<float>(y),
                             static_cast<float>(std::sin(b) * param.fpScaleZ * q)};
      out.pvVertex[k] = Point(p, 0.0f);
      // The band is centred on the origin, so the direction to the point serves as the normal. It
      // is the exact surface normal when the three scales are equal.
      out.pvNormal[k] = Point(Unit(p), 0.0f);
      out.pvUVMap[k] = {static_cast<float>(param.fpUOffset + double(j) * param.fpUScale / n), v};
      // Copied afresh for each vertex, so a change made by pfnColor does not carry over to the
      // next one.
      S3DColor color = param.color;
      // The callback gets both angles in radians, although the latitude limits are in degrees. It
      // is called at b = 0 and again at 2 pi for the same place, so it should answer alike or the
      // seam shows.
      if (param.pfnColor) param.pfnColor(color, param.nUserValue, &param, b, a - kPi / 2.0);
      out.pColor[k] = color;
    }
  }
  if (insideOut) NegateNormals(out.pvNormal, k);
}

int32_t S3DMeshShaper::RenderSphere(S3DRenderBufferInterface* rb, S3DMaterial* material, const SphereParameter& param,
                                    bool insideOut) {
  GridLayout layout;
  GridShape shape;
  if (!rb || CalcSphereLayout(layout, shape, param, insideOut) == 0 || !PrepareVertexArrays(layout.countVertex))
    return 1;
  // pfnColor runs the caller's code while the member arrays are only partly filled, and the flag
  // marks that time. Discs and cylinders have no callback and do not set it.
  m_fBusy = true;
  MakeSphereVertices(GetArrayBuffer(), param, insideOut);
  m_fBusy = false;
  return RenderGrid(rb, material, shape.nFlags, shape.nSegments, shape.nStrips, m_vertices.GetData(),
                    m_normals.GetData(), m_uvs.GetData(), m_colors.GetData());
}

int32_t S3DMeshShaper::AddSphere(S3DVertexBufferInterface* vb, const SphereParameter& param, bool insideOut) {
  GridLayout layout;
  GridShape shape;
  if (!vb || CalcSphereLayout(layout, shape, param, insideOut) == 0) return 1;
  PrimitiveBuffer prmbuf;
  if (const int32_t result = AllocateGridBuffer(vb, layout, prmbuf)) return result;
  // The callback may run here too, but the vertices go into the buffer from vb and not the member
  // arrays, so m_fBusy is left alone.
  MakeSphereVertices(prmbuf, param, insideOut);
  return AddGridToVertexBuffer(vb, prmbuf, shape, layout);
}

// ---- boxes ----

namespace {

// Corner signs of h added to c, and the faces: two triangles each with the
// face normal.
constexpr int8_t kCornerSigns[8][3] = {{1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1},
                                       {1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1}};
// The corners index kCornerSigns, where corner c + 4 lies straight above corner c in Y.
struct BoxFace {
  uint8_t corners[6];
  int8_t normal[3];
};
// Each triangle is wound so that the cross product of its edges points along the face normal. Keep
// that order when editing: for 0, 3, 2 the edges (-2, 0, 0) and (-2, 0, -2) give (0, -4, 0).
constexpr BoxFace kBoxFaces[6] = {
    {{0, 3, 2, 0, 2, 1}, {0, -1, 0}}, {{0, 4, 7, 0, 7, 3}, {0, 0, 1}},  {{1, 5, 4, 1, 4, 0}, {1, 0, 0}},
    {{2, 6, 5, 2, 5, 1}, {0, 0, -1}}, {{3, 7, 6, 3, 6, 2}, {-1, 0, 0}}, {{7, 4, 5, 7, 5, 6}, {0, 1, 0}},
};

}  // namespace

int32_t S3DMeshShaper::RenderBox(S3DRenderBufferInterface* rb, S3DMaterial* material, const S3DFloatVector& vCenter,
                                 const S3DFloatVector& vHalfSize) {
  // 6 faces of 6 corners make 36 vertices. The 8 corners are not shared, since each belongs to
  // three faces with different normals.
  if (!rb || !PrepareVertexArrays(36) || !PrepareIndexArray(36)) return 1;
  uint32_t k = 0;
  for (const BoxFace& face : kBoxFaces) {
    const S4DFloatVector normal{float(face.normal[0]), float(face.normal[1]), float(face.normal[2]), 0.0f};
    for (uint8_t corner : face.corners) {
      const int8_t* sign = kCornerSigns[corner];
      // The box reaches vHalfSize to either side: centre (10, 0, 0) and half size (2, 3, 4) put
      // corner 0 at (12, -3, 4).
      m_vertices[k] = {vCenter.x + sign[0] * vHalfSize.x, vCenter.y + sign[1] * vHalfSize.y,
                       vCenter.z + sign[2] * vHalfSize.z, 0.0f};
      m_normals[k] = normal;
      // The list call takes indices, so with no shared vertices they simply count up.
      m_indices[k] = k;
      ++k;
    }
  }
  return rb->AddIndexedTriangleList(material, 0, 12, 36, m_vertices.GetData(), m_normals.GetData(), nullptr, nullptr,
                                    m_indices.GetData());
}

}  // namespace MirelGL
