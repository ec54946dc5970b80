/*
 * Holds the drawing state of a paint context and turns its higher drawing calls into DrawImage
 * calls. A target attached with a view rectangle gives the clipped view port, while a linked stack
 * of entries carries the current affine and transparency. Image lists, textured triangles and
 * meshes are broken up here, each piece passed on with its own copy of the paint parameters or the
 * caller's. Two free functions, independent of the context, translate between mesh grid
 * coordinates and positions; both cut a cell along the diagonal from its first corner to the
 * opposite one.
 */
#include <cmath>
#include <new>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLPaintContextInterface, "MirelGL::MGLPaintContextInterface")
ZSL_IMPLEMENT_NAMED_CLASS(MGLPaintParameterContext, "MirelGL::MGLPaintParameterContext")

namespace {
// 0 (opaque) .. 256 (invisible): within it two combine without overflow.
int32_t LimitTransparency(int32_t t) { return t < 0 ? 0 : (t > 256 ? 256 : t); }
}  // namespace

// The stack owns its heap entries, so those still pushed when the context ends are released here.
MGLPaintParameterContext::~MGLPaintParameterContext() { ResetTransformation(); }

int32_t MGLPaintParameterContext::GetViewPort(MGLImageRect* rect) {
  if (rect) *rect = m_rectView;
  return 0;
}

int32_t MGLPaintParameterContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                    const MGLImageRect* view) {
  // A null target is refused before anything is stored, so the earlier attachment stays in force.
  if (!target) return 3;
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  const MGLSize size = target->GetImageSize();
  MGLImageBounds whole(0, 0, size.w - 1, size.h - 1);
  if (!view) {
    m_rectView = MGLImageRect(0, 0, size.w, size.h);
    return whole.IsEmpty() ? 1 : 0;
  }
  MGLImageBounds b = MGLImageBounds::FromRect(*view);
  // Intersect narrows b in place, and the part left inside the target becomes the view. With a 100
  // x 100 target, a view at (-10, 0) of 50 x 20 becomes (0, 0) of 40 x 20. When nothing is left
  // the result is 1, yet the target stays attached with an empty view.
  if (view->IsEmpty() || !b.Intersect(whole)) {
    m_rectView = MGLImageRect();
    return 1;
  }
  m_rectView = MGLImageRect(b.left, b.top, b.Width(), b.Height());
  return 0;
}

int32_t MGLPaintParameterContext::DetachTargetImage() {
  // Only the two image pointers are cleared; GetViewPort goes on reporting the last view, and the
  // transformations stay on the stack.
  m_pTarget = nullptr;
  m_pZBuffer = nullptr;
  return 0;
}

int32_t MGLPaintParameterContext::AppendTransformation(const MGLAffine& a, int32_t t) {
  t = LimitTransparency(t);
  if (!m_pTopEntry) return SetTransformation(a, t);
  m_pTopEntry->affine *= a;
  const int32_t top = m_pTopEntry->transparency;
  // The opacities multiply, not the transparencies: 128 over 128 gives 256 - ((128 * 128) >> 8) =
  // 192, and 0 over 0 stays 0. Both values must lie in 0..256, which LimitTransparency ensures.
  m_pTopEntry->transparency = 256 - (((256 - t) * (256 - top)) >> 8);
  return 0;
}

int32_t MGLPaintParameterContext::SetTransformation(const MGLAffine& a, int32_t t) {
  // An empty stack gets its first entry here, so a set or append on it leaves one entry that a
  // later pop removes.
  if (!m_pTopEntry && PushTransformation() != 0) return 1;
  m_pTopEntry->affine = a;
  m_pTopEntry->transparency = LimitTransparency(t);
  return 0;
}

int32_t MGLPaintParameterContext::CurrentAffine(MGLAffine* a) {
  if (!a) return 3;
  // The output is written even with no entry; the result 1 tells the caller that the value is a
  // default.
  if (!m_pTopEntry) {
    *a = MGLAffine();
    return 1;
  }
  *a = m_pTopEntry->affine;
  return 0;
}

int32_t MGLPaintParameterContext::CurrentTransparency() { return m_pTopEntry ? m_pTopEntry->transparency : 0; }

int32_t MGLPaintParameterContext::PushTransformation() {
  // A failed allocation is reported as 1 and leaves the stack as it was.
  TransformationEntry* e = new (std::nothrow) TransformationEntry;
  if (!e) return 1;
  // The new entry starts as a copy of the top, so changes made after a push build on the current
  // state and are undone by the matching pop.
  if (m_pTopEntry) {
    e->affine = m_pTopEntry->affine;
    e->transparency = m_pTopEntry->transparency;
  }
  e->next = m_pTopEntry;
  m_pTopEntry = e;
  return 0;
}

int32_t MGLPaintParameterContext::PopTransformation() {
  if (!m_pTopEntry) return 1;
  TransformationEntry* e = m_pTopEntry;
  m_pTopEntry = e->next;
  delete e;
  return 0;
}

int32_t MGLPaintParameterContext::ResetTransformation() {
  while (m_pTopEntry) PopTransformation();
  return 0;
}

bool MGLPaintParameterContext::TopTransformation(MGLAffine* a) const {
  // The pointer may be null when the caller only asks whether there is an entry.
  if (!m_pTopEntry) return false;
  if (a) *a = m_pTopEntry->affine;
  return true;
}

int32_t MGLPaintParameterContext::DrawImages(uint32_t count, const MGLPaintParam* params,
                                             MGLImageObject* const* images, const MGLImageRect* clips) {
  if (count && (!params || !images)) return 3;
  int32_t result = 0;
  // Drawing goes on whatever an earlier image returned; the result is that of the last image, or 0
  // for an empty list.
  for (uint32_t i = 0; i < count; ++i) result = DrawImage(params[i], images[i], clips ? &clips[i] : nullptr);
  return result;
}

int32_t MGLPaintParameterContext::DrawTriangleImage(const S2DFloatVector dst[3], const S2DFloatVector src[3],
                                                    const MGLPaintParam& param, MGLImageObject* image) {
  MGLPaintParam p = param;
  MGLAffine a;
  // Maps the source triangle onto the destination one. The same source corners become the polygon
  // that bounds the drawn part, and the affine given in param is replaced. p points to locals, so
  // these pointers are good only until this method returns.
  a.MappingOf(dst, src);
  const float vertices[6] = {src[0].x, src[0].y, src[1].x, src[1].y, src[2].x, src[2].y};
  p.nFlags |= paintPolygonShaped;
  p.pAffine = &a;
  p.pVertices = vertices;
  p.countVertex = 3;
  return DrawImage(p, image, nullptr);
}

int32_t MGLPaintParameterContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                           int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                           const MGLImageRect* clip) {
  if (!image || !dst) return 3;
  if (width <= 0 || height <= 0) return 0;
  // width and height count cells, so dst, and src when given, hold (width + 1) * (height + 1)
  // points, row by row.
  const int32_t stride = width + 1;
  auto grid = [&](int32_t row, int32_t col) {
    if (src) return src[row * stride + col];
    // Without src the grid is spread evenly over clip, or over the whole image: a rectangle 200
    // wide with 4 cells has columns 50 apart. When src is given, clip has no effect.
    const MGLImageRect r = clip ? *clip : image->GetImageSize().GetRect();
    return S2DFloatVector(float(r.x) + float(col) * (float(r.w) / float(width)),
                          float(r.y) + float(row) * (float(r.h) / float(height)));
  };
  MGLPaintParam p = param;
  p.nFlags |= paintPolygonShaped | paintDelayable | paintOrderNoCare;
  p.countVertex = 3;
  MGLAffine a;
  float vertices[6];
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t col = 0; col < width; ++col) {
      const S2DFloatVector d[4] = {dst[row * stride + col], dst[row * stride + col + 1],
                                   dst[(row + 1) * stride + col], dst[(row + 1) * stride + col + 1]};
      const S2DFloatVector s[4] = {grid(row, col), grid(row, col + 1), grid(row + 1, col), grid(row + 1, col + 1)};
      for (int tri = 0; tri < 2; ++tri) {
        // Corners 0, 1, 2 and then 1, 2, 3 make the two triangles, which share the edge from
        // corner 1 to corner 2.
        const S2DFloatVector td[3] = {d[tri], d[tri + 1], d[tri + 2]};
        const S2DFloatVector ts[3] = {s[tri], s[tri + 1], s[tri + 2]};
        if (tri == 1 && row == height - 1 && col == width - 1)
          p.nFlags &= ~uint32_t(paintDelayable | paintOrderNoCare);  // the mesh ends with an unqueued draw
        // The affine and the vertices are overwritten for the next triangle, so a draw that is put
        // off must have taken its own copy of them.
        a.MappingOf(td, ts);
        for (int k = 0; k < 3; ++k) {
          vertices[2 * k] = ts[k].x;
          vertices[2 * k + 1] = ts[k].y;
        }
        p.pAffine = &a;
        p.pVertices = vertices;
        DrawImage(p, image, nullptr);
      }
    }
  }
  return 0;
}

bool MapMeshPoint(int32_t width, const S2DFloatVector* mesh, int32_t height, S2DFloatVector* out,
                  const S2DFloatVector& g) {
  // NaN would pass the range comparisons below, since each of them is false for it, and then reach
  // the integer conversion.
  if (!mesh || !out || !(std::isfinite(g.x) && std::isfinite(g.y))) return false;
  const double fi = std::floor(double(g.x)), fj = std::floor(double(g.y));
  // The range is tested in double, before the conversion to int32_t could overflow. With width 4,
  // x from 0 up to but not including 4 is accepted.
  if (fi < 0 || fj < 0 || fi > width - 1 || fj > height - 1) return false;
  const int32_t i = int32_t(fi), j = int32_t(fj), stride = width + 1;
  const float fx = float(g.x - fi), fy = float(g.y - fj);
  const S2DFloatVector p00 = mesh[j * stride + i], p11 = mesh[(j + 1) * stride + i + 1];
  MGLAffine a;
  // The fraction picks the triangle. For g = (2.25, 1.75) the cell is column 2, row 1 and the
  // fraction (0.25, 0.75), so the result is a quarter p00, a quarter p11 and half the corner at
  // column 2, row 2.
  if (fx <= fy) {
    const S2DFloatVector d[3] = {p00, p11, mesh[(j + 1) * stride + i]};
    const S2DFloatVector u[3] = {{0, 0}, {1, 1}, {0, 1}};
    a.MappingOf(d, u);
  } else {
    const S2DFloatVector d[3] = {p00, p11, mesh[j * stride + i + 1]};
    const S2DFloatVector u[3] = {{0, 0}, {1, 1}, {1, 0}};
    a.MappingOf(d, u);
  }
  *out = a.Transform(S2DFloatVector(fx, fy));
  return true;
}

namespace {

// The cell coordinates (u, v) of pt in the triangle mapped from the unit
// triangle unit onto d; false when that triangle is degenerate.
bool Solve(const S2DFloatVector d[3], const S2DFloatVector unit[3], const S2DFloatVector& pt, double* u,
           double* v) {
  const double e1x = double(d[1].x) - d[0].x, e1y = double(d[1].y) - d[0].y;
  const double e2x = double(d[2].x) - d[0].x, e2y = double(d[2].y) - d[0].y;
  const double det = e1x * e2y - e2x * e1y;
  // det is twice the signed area; near zero the division below would have no meaningful result.
  if (std::fabs(det) <= 1e-12) return false;
  const double px = double(pt.x) - d[0].x, py = double(pt.y) - d[0].y;
  const double s = (px * e2y - e2x * py) / det, t = (e1x * py - px * e1y) / det;  // barycentric along e1, e2
  *u = unit[1].x * s + unit[2].x * t;
  *v = unit[1].y * s + unit[2].y * t;
  return true;
}

}  // namespace

bool FindMeshPoint(int32_t width, const S2DFloatVector* mesh, int32_t height, S2DFloatVector* out,
                   const S2DFloatVector& pt) {
  if (!mesh || !out || width <= 0 || height <= 0) return false;
  const int32_t stride = width + 1;
  // Only the cells that touch the vertex nearest to pt are searched, at most four of them.
  int32_t best = 0;
  double bestDist = INFINITY;
  for (int32_t k = 0; k < stride * (height + 1); ++k) {
    const double dx = double(mesh[k].x) - pt.x, dy = double(mesh[k].y) - pt.y, dd = dx * dx + dy * dy;
    if (dd < bestDist) {
      bestDist = dd;
      best = k;
    }
  }
  const int32_t r0 = best / stride, c0 = best % stride;
  constexpr double kEps = 1e-5;
  for (int32_t row = r0 - 1; row <= r0; ++row) {
    for (int32_t col = c0 - 1; col <= c0; ++col) {
      // A nearest vertex on the border has neighbours outside the grid.
      if (row < 0 || col < 0 || row >= height || col >= width) continue;
      const S2DFloatVector p00 = mesh[row * stride + col], p11 = mesh[(row + 1) * stride + col + 1];
      const S2DFloatVector lower[3] = {p00, p11, mesh[(row + 1) * stride + col]};
      const S2DFloatVector upper[3] = {p00, p11, mesh[row * stride + col + 1]};
      const S2DFloatVector unitLower[3] = {{0, 0}, {1, 1}, {0, 1}};
      const S2DFloatVector unitUpper[3] = {{0, 0}, {1, 1}, {1, 0}};
      double u, v;
      // The tolerance keeps a point on a shared edge or corner from being missed by both triangles
      // through rounding.
      if (Solve(lower, unitLower, pt, &u, &v) && u >= -kEps && u <= v + kEps && v <= 1 + kEps) {
        *out = S2DFloatVector(float(col + u), float(row + v));
        return true;
      }
      if (Solve(upper, unitUpper, pt, &u, &v) && v >= -kEps && v <= u + kEps && u <= 1 + kEps) {
        *out = S2DFloatVector(float(col + u), float(row + v));
        return true;
      }
    }
  }
  return false;
}

}  // namespace MirelGL
