/*
 * Records image draws with the list's transform and transparency already worked into each one,
 * then replays them grouped by atlas. AddImage copies a draw's matrix and points into the list's
 * storage; a later change to the list's transform affects only draws added afterwards. DrawTo and
 * RenderTo both cut the arrays with RunLength, one handing each run to a paint context, the other
 * to RenderBatch, which builds vertices and indices in reused scratch arrays and submits them as
 * one triangle list.
 */
#include "mgl_draw_image_param_list.h"

#include <cmath>

#include "mgl_image_buffer.h"
#include "mgl_image_object.h"
#include "mgl_paint_context_interface.h"
#include "mgl_paint_texture.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"

namespace MirelGL {

namespace {

// The recording flags every draw-list batch is added with.
constexpr uint32_t kDrawListRecordFlags = 3;

// Moves every pointer into [oldBase, oldBase + bytes) to the same offset
// from newBase. Compared as addresses: the old block is already gone.
template <class P>
void Rebase(std::vector<MGLPaintParam>& params, P MGLPaintParam::*field, uintptr_t oldBase, size_t bytes,
            uintptr_t newBase) {
  for (MGLPaintParam& p : params) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p.*field);
    if (a >= oldBase && a < oldBase + bytes) p.*field = reinterpret_cast<P>(newBase + (a - oldBase));
  }
}

uint32_t AtlasFrame(MGLImageObject* image) { return image->GetSelectedFrame(nullptr); }

// Images that report no atlas compare equal as null, so neighbours of that kind form one run;
// RenderBatch then returns without drawing it.
MGLImageObject* AtlasOf(MGLImageObject* image) {
  if (!image) return nullptr;
  MGLImageRect r;
  return image->GetAtlasImageObject(&r, AtlasFrame(image));
}

}  // namespace

void MGLDrawImageParamList::AppendTransparency(int32_t t) {
  // Opacities multiply: 128 on top of 128 leaves 128 * 128 >> 8 = 64 of 256 opaque, so the result
  // is 192.
  m_nTransparency = t >= 256 ? 256 : 256 - (((256 - m_nTransparency) * (256 - t)) >> 8);
}

const MGLAffine* MGLDrawImageParamList::StoreAffine(const MGLAffine& a) {
  // The old address and size must be read before push_back, which may free the block. With nothing
  // stored yet, no parameter can point here and the rebase is skipped.
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(m_affines.data());
  const size_t bytes = m_affines.size() * sizeof(MGLAffine);
  m_affines.push_back(a);
  const uintptr_t newBase = reinterpret_cast<uintptr_t>(m_affines.data());
  if (newBase != oldBase && bytes) Rebase(m_params, &MGLPaintParam::pAffine, oldBase, bytes, newBase);
  return &m_affines.back();
}

// xy must not point into m_points, since growth in mid-loop would free what is still being read;
// AddList passes a copy. The start is kept as an index because an address would go stale.
const float* MGLDrawImageParamList::StorePoints(const float* xy, int32_t count) {
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(m_points.data());
  const size_t bytes = m_points.size() * sizeof(S2DFloatVector);
  const size_t first = m_points.size();
  for (int32_t i = 0; i < count; ++i) m_points.emplace_back(xy[2 * i], xy[2 * i + 1]);
  const uintptr_t newBase = reinterpret_cast<uintptr_t>(m_points.data());
  if (newBase != oldBase && bytes) Rebase(m_params, &MGLPaintParam::pVertices, oldBase, bytes, newBase);
  return reinterpret_cast<const float*>(m_points.data() + first);
}

void MGLDrawImageParamList::AddImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* rect) {
  if (!image) return;
  MGLPaintParam d = param;
  const bool fixed = param.nFlags & paintFixedPosition;
  // With a matrix, the position moves into its translation and ptPaint becomes zero, so it is not
  // counted twice when drawn. Fixed positions are in 1/65536 pixel: 98304 adds 1.5.
  if (param.pAffine || m_affine.IsRotation(1e-5)) {
    MGLAffine own = param.pAffine ? *param.pAffine : MGLAffine();
    own.a13 += fixed ? float(param.ptPaint.x / 65536.0) : float(param.ptPaint.x);
    own.a23 += fixed ? float(param.ptPaint.y / 65536.0) : float(param.ptPaint.y);
    MGLAffine t;
    t.Product(m_affine, own);
    d.ptPaint = MGLPoint(0, 0);
    d.pAffine = nullptr;  // set after storing, so a rebase cannot see a stale value
    const MGLAffine* stored = StoreAffine(t);
    d.pAffine = stored;
  } else {
    // Without a matrix only the list's shift is applied, in the units of the position: 2.5 pixels
    // become 163840 for a fixed position and a rounded whole number otherwise.
    const double scale = fixed ? 65536.0 : 1.0;
    d.ptPaint.x = int32_t(int64_t(param.ptPaint.x) + int64_t(std::rint(m_affine.a13 * scale)));
    d.ptPaint.y = int32_t(int64_t(param.ptPaint.y) + int64_t(std::rint(m_affine.a23 * scale)));
    d.pAffine = nullptr;
  }
  // The copied pointer still names the caller's memory, so it is dropped unless the points are
  // stored here. A polygon left without points keeps its flag, and RenderBatch skips it.
  d.pVertices = nullptr;
  d.countVertex = 0;
  if ((param.nFlags & paintPolygonShaped) && param.pVertices && param.countVertex > 0) {
    d.pVertices = StorePoints(param.pVertices, param.countVertex);
    d.countVertex = param.countVertex;
  }
  // List 64 and draw 128 give 256 - 192 * 128 / 256 = 160.
  d.nTransparency = 256 - ((256 - m_nTransparency) * (256 - param.nTransparency)) / 256;
  m_params.push_back(d);
  m_images.push_back(image);
  m_rects.push_back(rect ? *rect : image->GetImageSize().GetRect());
}

void MGLDrawImageParamList::AddList(const MGLDrawImageParamList& other) {
  const uint32_t n = other.GetCount();  // other may be this list: add only what was there
  std::vector<float> xy;
  for (uint32_t i = 0; i < n; ++i) {
    // Matrix and points are copied out first, because when other is this list their storage may
    // move during AddImage. The entries already contain other's transform and transparency; this
    // list's are applied on top.
    MGLPaintParam p = other.m_params[i];
    MGLAffine a;
    if (p.pAffine) {
      a = *p.pAffine;
      p.pAffine = &a;
    }
    if (p.pVertices) {
      xy.assign(p.pVertices, p.pVertices + 2 * p.countVertex);
      p.pVertices = xy.data();
    }
    const MGLImageRect r = other.m_rects[i];
    AddImage(p, other.m_images[i], &r);
  }
}

// The list's transform and transparency stay in force for the next draws.
void MGLDrawImageParamList::Clear() {
  m_params.clear();
  m_images.clear();
  m_rects.clear();
  m_affines.clear();
  m_points.clear();
}

// i must be below the count. The result is at least 1, which keeps the callers' loops moving;
// atlases A, A, B, A give runs of 2, 1 and 1.
uint32_t MGLDrawImageParamList::RunLength(uint32_t i) const {
  MGLImageObject* atlas = AtlasOf(m_images[i]);
  uint32_t j = i + 1;
  while (j < m_images.size() && AtlasOf(m_images[j]) == atlas) ++j;
  return j - i;
}

uint32_t MGLDrawImageParamList::CountBatches(uint32_t* lastLength) const {
  uint32_t runs = 0, last = 0;
  for (uint32_t i = 0; i < GetCount(); i += last) {
    last = RunLength(i);
    ++runs;
  }
  if (lastLength) *lastLength = last;
  return runs;
}

int32_t MGLDrawImageParamList::DrawTo(MGLPaintContextInterface* pc) const {
  if (!pc) return 3;
  int32_t result = 0;
  for (uint32_t i = 0, n; i < GetCount(); i += n) {
    n = RunLength(i);
    result = pc->DrawImages(n, &m_params[i], &m_images[i], &m_rects[i]);
  }
  return result;
}

void MGLDrawImageParamList::RenderTo(S3DRenderBufferInterface* rb, uint32_t maskA, uint32_t maskB, int32_t side) {
  for (uint32_t i = 0, n; i < GetCount(); i += n) {
    n = RunLength(i);
    RenderBatch(rb, maskA, maskB, side, n, &m_params[i], &m_images[i], &m_rects[i]);
  }
}

void MGLDrawImageParamList::RenderBatch(S3DRenderBufferInterface* rb, uint32_t maskA, uint32_t maskB, int32_t side,
                                        uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                                        const MGLImageRect* rects) {
  if (!rb || !count || !params || !images || !rects || !images[0]) return;
  m_atlasRects.assign(count, MGLImageRect());
  MGLImageObject* atlas = images[0]->GetAtlasImageObject(&m_atlasRects[0], AtlasFrame(images[0]));
  if (!atlas) return;
  // One half of a side-by-side picture is picked: a rectangle at x 0 of width 512 becomes width
  // 256, at x 0 for side 0 and x 256 for side 1.
  if ((images[0]->GetImageFormat() & formatFlagSideBySide) && (side == 0 || side == 1)) {
    m_atlasRects[0].w /= 2;
    m_atlasRects[0].x += side * m_atlasRects[0].w;
  }
  for (uint32_t i = 1; i < count; ++i)
    if (!images[i] || images[i]->GetReferenceRectOfAtlas(&m_atlasRects[i], AtlasFrame(images[i])) != 0)
      m_atlasRects[i] = MGLImageRect();
  S3DMaterial* material = mglGetPaintTexture(nullptr, atlas, params[0].nFlags);
  if (!material) return;
  // maskA is tested against the low 32 shading bits and maskB against the high 32; one common bit
  // leaves the whole batch out.
  const uint64_t shading = material->SurfaceAttribute().flagsShading;
  if ((maskA & uint32_t(shading)) || (maskB & uint32_t(shading >> 32))) return;

  m_positions.clear();
  m_texels.clear();
  m_colors.clear();
  m_indices.clear();
  uint32_t vertices = 0, triangles = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MGLPaintParam& p = params[i];
    S2DFloatVector corners[4];
    const S2DFloatVector* local = corners;
    uint32_t n = 4;
    if (p.nFlags & paintPolygonShaped) {
      if (!p.pVertices || p.countVertex <= 2) continue;  // nothing to draw
      local = reinterpret_cast<const S2DFloatVector*>(p.pVertices);
      n = uint32_t(p.countVertex);
    } else {
      const float w = float(rects[i].w), h = float(rects[i].h);
      corners[1] = S2DFloatVector(0, h);
      corners[2] = S2DFloatVector(w, h);
      corners[3] = S2DFloatVector(w, 0);
    }
    const MGLAffine t = p.pAffine ? *p.pAffine : MGLAffine();
    const bool fixed = p.nFlags & paintFixedPosition;
    const float px = fixed ? float(p.ptPaint.x / 65536.0) : float(p.ptPaint.x);
    const float py = fixed ? float(p.ptPaint.y / 65536.0) : float(p.ptPaint.y);
    const float z = (p.nFlags & paintWithZOrder) ? p.zOrder : 0.0f;
    uint32_t mul = 0xFFFFFFFFu, add = 0;
    const uint32_t apply = p.nFlags & paintMaskApply;
    if (apply == paintApplyColorAdd) add = p.rgbColorParam;
    if (apply == paintApplyColorMul) mul = p.rgbColorParam;
    const uint32_t tr = uint32_t(p.nTransparency);
    if (tr <= 255) {
      // tr 64 gives alpha 191, replacing any alpha in the colour parameter, and a factor of 192
      // for the added colour. 256 takes the other branch, as 255 - 256 would wrap.
      mul = (mul & 0x00FFFFFFu) | ((255 - tr) << 24);
      add = mglScaleColor(add, 256 - tr);
    } else {
      mul &= 0x00FFFFFFu;
    }
    for (uint32_t k = 0; k < n; ++k) {
      const S2DFloatVector q = t.Transform(local[k]);
      m_positions.insert(m_positions.end(), {q.x + px, q.y + py, z, 0.0f});
      // Texture coordinates come from the untransformed point, in atlas pixels: local 10, source x
      // 32 and atlas x 256 give 298.
      m_texels.push_back(local[k].x + float(rects[i].x) + float(m_atlasRects[i].x));
      m_texels.push_back(local[k].y + float(rects[i].y) + float(m_atlasRects[i].y));
      m_colors.push_back(mul);
      m_colors.push_back(add);
    }
    // A fan around the draw's first vertex: five points give (0,1,2), (0,2,3), (0,3,4), each
    // offset by the vertices already added. This fills convex outlines.
    for (uint32_t k = 0; k + 2 < n; ++k) m_indices.insert(m_indices.end(), {vertices, vertices + k + 1, vertices + k + 2});
    vertices += n;
    triangles += n - 2;
  }
  if (!triangles) return;
  rb->AddIndexedTriangleList(material, kDrawListRecordFlags, triangles, vertices,
                             reinterpret_cast<const S4DFloatVector*>(m_positions.data()), nullptr,
                             reinterpret_cast<const S2DFloatVector*>(m_texels.data()),
                             reinterpret_cast<const S3DColor*>(m_colors.data()), m_indices.data());
}

}  // namespace MirelGL
