// Image billboards of the mesh shaper: sprites of a (multi-frame) image and
// string billboards of glyph images, one quad each.
//
// Texture coordinates are pixels of the image that holds the frame or glyph
// (divided by its size only for a string material that asks for normalised
// coordinates). Every image the shaper makes for a render buffer (an atlas
// over all frames, one image per frame) is handed to the buffer's
// AddTemporaryObject once, after the last triangles that use it were added:
// a buffer may delete it at once, and its materials go with it.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper_support.h"

namespace MirelGL {

using namespace shaper;

namespace {

constexpr uint32_t kColorFlag = 0x20000000;  // vertex alpha, with colour pairs
constexpr uint32_t kSmoothFlag = 0x400;
constexpr double kDegree = kPi / 180;

uint64_t ShadingFlags(uint32_t renderFlags, uint32_t materialFlags) {
  return uint64_t{materialFlags} << 32 | renderFlags;
}

MGLSize SizeOf(MGLImageObject* image) { return image ? image->GetImageSize() : MGLSize(); }

// The first two columns turned about Z by a: c0' = cos a c0 + sin a c1,
// c1' = cos a c1 - sin a c0, in double and narrowed.
void RollColumns(S3DFloatMatrix& m, double a) {
  const double c = std::cos(a), s = std::sin(a);
  for (auto& row : m.m) {
    const double c0 = row[0], c1 = row[1];
    row[0] = static_cast<float>(c * c0 + s * c1);
    row[1] = static_cast<float>(c * c1 - s * c0);
  }
}

// The identity turned onto direction, then rolled.
S3DFloatMatrix Oriented(const S3DFloatMatrix& base, const S3DFloatVector& direction, double roll) {
  S3DFloatMatrix m = base;
  m.RotateOnVector(direction);
  RollColumns(m, roll);
  return m;
}

// p moved along the line of sight so that its distance from the eye grows
// by d; a point at the eye stays.
S3DFloatVector DepthShifted(const S3DFloatVector& p, const S3DFloatVector& eye, float d) {
  if (d == 0) return p;
  const S3DFloatVector r = Sub(p, eye);
  const double e = r.Length();
  if (!(e > 0)) return p;
  const double k = (e + d) / e;
  return {static_cast<float>(eye.x + r.x * k), static_cast<float>(eye.y + r.y * k),
          static_cast<float>(eye.z + r.z * k)};
}

// Steps 1 to 5 and 7 of the quad of every instance: vertices, normals,
// colours and triangles at 4i; texture coordinates are the caller's.
void WriteSpriteQuads(const S3DMeshShaper::PrimitiveBuffer& out, const S3DFloatMatrix& view,
                      const S3DFloatVector& eye, const S3DMeshShaper::BillboardDescription& desc, uint32_t count,
                      const S4DFloatVector* positions, const S3DColor* colors, const float* scales,
                      const S3DMeshShaper::SpriteOrientation* orientations, const float* stretches) {
  S4DFloatVector base[4];
  if (orientations)
    S3DMeshShaper::GetSpriteCorners(desc, base);
  else
    S3DMeshShaper::TransformSpriteCorners(desc, base, view);
  const S4DFloatVector normal{-view.m[0][2], -view.m[1][2], -view.m[2][2], 0.0f};
  for (uint32_t i = 0; i < count; ++i) {
    S4DFloatVector c[4] = {base[0], base[1], base[2], base[3]};
    if (scales)
      for (S4DFloatVector& v : c) {
        v.x *= scales[i];
        v.y *= scales[i];
        v.z *= scales[i];
      }
    if (orientations) {
      S3DFloatMatrix m = Oriented(S3DFloatMatrix(), orientations[i].vDirection, orientations[i].fpRoll);
      if (stretches)
        for (auto& row : m.m) row[0] *= stretches[i];
      S4DFloatVector turned[4];
      m.TransformVectors(turned, c, 4, S3DFloatVector{});
      for (int k = 0; k < 4; ++k) c[k] = turned[k];
    }
    const S3DFloatVector p = DepthShifted(XYZ(positions[i]), eye, desc.fpDepthOffset);
    const uint32_t at = 4 * i;
    for (uint32_t k = 0; k < 4; ++k) {
      out.pvVertex[at + k] = {c[k].x + p.x, c[k].y + p.y, c[k].z + p.z, 0.0f};
      out.pvNormal[at + k] = normal;
      out.pColor[at + k] = colors ? colors[i] : kWhite;
    }
    uint32_t* t = out.pIndexedList + 6 * i;
    t[0] = at;
    t[1] = at + 1;
    t[2] = at + 2;
    t[3] = at + 1;
    t[4] = at + 3;
    t[5] = at + 2;
  }
}

// A frame image made for a render buffer, by frame index.
struct FrameImage {
  uint32_t iFrame;
  MGLImageObject* pImage;
  bool fRequested;  // NewReference was asked (it may have answered null)
};

// The most frames one atlas request covers (its rectangles live in the
// shaper's array).
constexpr uint32_t kMaxAtlasFrames = 65536;

// The most instances or glyphs one call draws: 6 indices each within the
// work arrays' limit.
constexpr uint64_t kMaxQuads = S3DMeshShaper::kMaxGridElements / 6;

}  // namespace

void S3DMeshShaper::GetSpriteCorners(const BillboardDescription& desc, S4DFloatVector corners[4]) {
  const MGLSize size = SizeOf(desc.pImage);
  const double a = desc.fpAngle * kDegree;
  const double c = std::cos(a), s = std::sin(a);
  const float px[4] = {0, static_cast<float>(size.w), 0, static_cast<float>(size.w)};
  const float py[4] = {0, 0, static_cast<float>(size.h), static_cast<float>(size.h)};
  for (int k = 0; k < 4; ++k) {
    const double x = desc.fpScaleX * (px[k] - desc.fpAnchorX);
    const double y = desc.fpScaleY * (py[k] - desc.fpAnchorY);
    corners[k] = {static_cast<float>(x * c - y * s), static_cast<float>(x * s + y * c), 0.0f, 0.0f};
  }
}

void S3DMeshShaper::TransformSpriteCorners(const BillboardDescription& desc, S4DFloatVector corners[4],
                                           const S3DFloatMatrix& m) {
  GetSpriteCorners(desc, corners);
  for (int k = 0; k < 4; ++k) {
    const float x = corners[k].x, y = corners[k].y;
    corners[k] = {m.m[0][0] * x + m.m[0][1] * y, m.m[1][0] * x + m.m[1][1] * y, m.m[2][0] * x + m.m[2][1] * y, 0.0f};
  }
}

void S3DMeshShaper::MakeSpriteQuads(const PrimitiveBuffer& out, const S3DFloatMatrix& matView,
                                    const S3DFloatVector& vEye, const BillboardDescription& desc,
                                    const FrameRect* pRects, uint32_t countFrame, uint32_t count,
                                    const S4DFloatVector* pvPositions, const uint32_t* pFrames,
                                    const S3DColor* pColors, const float* pScales,
                                    const SpriteOrientation* pOrientations, const float* pStretches) {
  if (count == 0 || count > kMaxQuads || !pvPositions || !out.pvVertex || !out.pvNormal || !out.pvUVMap ||
      !out.pColor || !out.pIndexedList)
    return;
  WriteSpriteQuads(out, matView, vEye, desc, count, pvPositions, pColors, pScales, pOrientations, pStretches);
  for (uint32_t i = 0; i < count; ++i) {
    FrameRect r{};
    if (pRects && countFrame) {
      uint32_t f = pFrames ? pFrames[i] : 0;
      if (f >= countFrame) f = 0;
      r = pRects[f];
    }
    const float left = static_cast<float>(r.x), top = static_cast<float>(r.y);
    const float right = static_cast<float>(int64_t{r.x} + r.width);
    const float bottom = static_cast<float>(int64_t{r.y} + r.height);
    S2DFloatVector* uv = out.pvUVMap + 4 * i;
    uv[0] = {left, top};
    uv[1] = {right, top};
    uv[2] = {left, bottom};
    uv[3] = {right, bottom};
  }
}

int32_t S3DMeshShaper::RenderSpriteRun(S3DRenderBufferInterface* rb, const S3DFloatMatrix& matView,
                                       const S3DFloatVector& vEye, uint32_t nRenderFlags, uint32_t nMaterialFlags,
                                       const BillboardDescription& desc, uint32_t count,
                                       const S4DFloatVector* pvPositions, const S3DColor* pColors,
                                       const float* pScales, const SpriteOrientation* pOrientations,
                                       const float* pStretches) {
  if (!rb || !desc.pImage || !pvPositions || count == 0 || count > kMaxQuads) return 1;
  if (!PrepareVertexArrays(uint64_t{4} * count) || !PrepareIndexArray(uint64_t{6} * count)) return 1;
  const PrimitiveBuffer out = GetArrayBuffer();
  WriteSpriteQuads(out, matView, vEye, desc, count, pvPositions, pColors, pScales, pOrientations, pStretches);
  MGLImageRect place(0, 0, 0, 0);
  S3DMaterial* material = MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(
      desc.pImage, &place, ShadingFlags(nRenderFlags | kSmoothFlag, nMaterialFlags));
  // The frame's texels start at its offset inside the texture.
  const MGLSize size = SizeOf(desc.pImage);
  const float x0 = static_cast<float>(place.x), y0 = static_cast<float>(place.y);
  const float x1 = static_cast<float>(int64_t{size.w} + place.x), y1 = static_cast<float>(int64_t{size.h} + place.y);
  for (uint32_t i = 0; i < count; ++i) {
    S2DFloatVector* uv = out.pvUVMap + 4 * i;
    uv[0] = {x0, y0};
    uv[1] = {x1, y0};
    uv[2] = {x0, y1};
    uv[3] = {x1, y1};
  }
  return rb->AddIndexedTriangleList(material, 0, 2 * count, 4 * count, out.pvVertex, out.pvNormal, out.pvUVMap,
                                    out.pColor, out.pIndexedList);
}

int32_t S3DMeshShaper::RenderSprites(S3DRenderBufferInterface* rb, const S3DFloatMatrix& matView,
                                     const S3DFloatVector& vEye, uint32_t nRenderFlags, uint32_t nMaterialFlags,
                                     const BillboardDescription& desc, uint32_t count,
                                     const S4DFloatVector* pvPositions, const uint32_t* pFrames,
                                     const S3DColor* pColors, const float* pScales,
                                     const SpriteOrientation* pOrientations, const float* pStretches) {
  if (count == 0) return 0;
  if (!desc.pImage || !rb || !pvPositions || count > kMaxQuads) return 1;
  if (pColors) nRenderFlags |= kColorFlag;
  MGLImageObject* image = desc.pImage;
  const uint32_t countFrame = image->GetFrameCount();

  // Atlas path: every frame in one pixel buffer, one list for all. An
  // image claiming more frames than any atlas holds goes frame by frame,
  // so its count sizes no array.
  if (countFrame > 0 && countFrame <= kMaxAtlasFrames) {
    if (!PrepareFrameRects(countFrame)) return 1;
    static_assert(sizeof(FrameRect) == sizeof(MGLImageRect));
    MGLImageObject* atlas =
        image->NewAnimationReference(reinterpret_cast<MGLImageRect*>(m_frameRects.GetData()), countFrame);
    if (atlas) {
      if (!PrepareVertexArrays(uint64_t{4} * count) || !PrepareIndexArray(uint64_t{6} * count)) {
        delete atlas;
        return 1;
      }
      S3DMaterial* material = MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(
          atlas, nullptr, ShadingFlags(nRenderFlags | kSmoothFlag, nMaterialFlags));
      const PrimitiveBuffer out = GetArrayBuffer();
      MakeSpriteQuads(out, matView, vEye, desc, m_frameRects.GetData(), countFrame, count, pvPositions, pFrames,
                      pColors, pScales, pOrientations, pStretches);
      const int32_t result = rb->AddIndexedTriangleList(material, 0, 2 * count, 4 * count, out.pvVertex,
                                                        out.pvNormal, out.pvUVMap, out.pColor, out.pIndexedList);
      rb->AddTemporaryObject(atlas);
      return result;
    }
  }

  // Per-frame path: runs of equal frames, one frame image per frame used.
  // Indices past the frames take frame 0, so the table never passes them.
  const uint32_t slots = countFrame > 0 ? countFrame : 1;
  auto frameOf = [&](uint32_t i) {
    const uint32_t f = pFrames ? pFrames[i] : 0;
    return f < slots ? f : 0;
  };
  // The frames used, sorted: gathered run by run and sorted down to one
  // entry per frame whenever the gathered ones double, so the table stays
  // about as long as the number of frames used and the work n log n,
  // whatever the order of the indices.
  MSystem::SArray<FrameImage> table;
  auto compact = [&table] {
    FrameImage* t = table.GetData();
    std::sort(t, t + table.GetLength(), [](const FrameImage& x, const FrameImage& y) { return x.iFrame < y.iFrame; });
    uint32_t kept = 0;
    for (uint32_t k = 0; k < table.GetLength(); ++k)
      if (kept == 0 || t[kept - 1].iFrame != t[k].iFrame) t[kept++] = t[k];
    table.SetLength(kept);
  };
  int32_t result = 0;
  uint32_t limit = 64;
  for (uint32_t i = 0; i < count && result == 0;) {
    const uint32_t f = frameOf(i);
    while (++i < count && frameOf(i) == f) {
    }
    if (table.GetLength() >= limit) {
      compact();
      limit = 2 * table.GetLength() + 64;
    }
    if (table.GetLength() == table.GetCapacity() &&
        !table.TryReserve(MSystem::SArrayStorage::GrownCapacity(table.GetCapacity(), table.GetLength() + 1)))
      result = 1;
    else
      table.Add(FrameImage{f, nullptr, false});
  }
  if (result != 0) {
    table.FreeStorage();
    return result;
  }
  compact();
  // Each run draws with its frame's image, made on first use.
  for (uint32_t i = 0; i < count;) {
    const uint32_t f = frameOf(i);
    uint32_t end = i + 1;
    while (end < count && frameOf(end) == f) ++end;
    uint32_t lo = 0, hi = table.GetLength();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (table[mid].iFrame < f)
        lo = mid + 1;
      else
        hi = mid;
    }
    FrameImage& entry = table[lo];
    if (!entry.fRequested) {
      entry.fRequested = true;
      entry.pImage = image->NewReference(nullptr, f, 0);
    }
    if (MGLImageObject* frame = entry.pImage) {
      BillboardDescription run = desc;
      run.pImage = frame;
      RenderSpriteRun(rb, matView, vEye, nRenderFlags, nMaterialFlags, run, end - i, pvPositions + i,
                      pColors ? pColors + i : nullptr, pScales ? pScales + i : nullptr,
                      pOrientations ? pOrientations + i : nullptr, pStretches ? pStretches + i : nullptr);
    }
    i = end;
  }
  for (uint32_t k = 0; k < table.GetLength(); ++k)
    if (table[k].pImage) rb->AddTemporaryObject(table[k].pImage);
  table.FreeStorage();
  return result;
}

int32_t S3DMeshShaper::RenderStringBillboardRun(S3DRenderBufferInterface* rb, const StringBillboardParameter& param,
                                                MGLImageObject* image, uint32_t count, const FrameRect* pRects,
                                                const GlyphItem* pItems) {
  if (!rb || !image || !pRects || !pItems || count == 0 || count > kMaxQuads) return 1;
  if (!PrepareVertexArrays(uint64_t{4} * count) || !PrepareIndexArray(uint64_t{6} * count)) return 1;
  S3DMaterial* material = MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(
      image, nullptr, ShadingFlags(param.nRenderFlags, param.nMaterialFlags));
  S3DFloatMatrix rolled = param.matOrientation;
  RollColumns(rolled, param.fpRoll * kDegree);
  float su = 1, sv = 1;
  if (material && (material->SurfaceAttribute().flagsShading & shadingNormalizedUVScale)) {
    // An empty image keeps pixel coordinates rather than dividing by 0.
    const MGLSize size = SizeOf(image);
    if (size.w > 0) su = static_cast<float>(1.0 / size.w);
    if (size.h > 0) sv = static_cast<float>(1.0 / size.h);
  }
  const PrimitiveBuffer out = GetArrayBuffer();
  const float d = param.fpDepthOffset;
  for (uint32_t k = 0; k < count; ++k) {
    const GlyphItem& g = pItems[k];
    S3DFloatVector r = Sub(g.vPosition, param.vEye);
    const double e = r.Length();
    if (e > d && e > 0) {
      const double k = (d + e) / e;
      r = {static_cast<float>(r.x * k), static_cast<float>(r.y * k), static_cast<float>(r.z * k)};
    }
    const S3DFloatVector p = param.vEye + r;
    S3DFloatMatrix o = rolled;
    if (param.nOptions & stringGlyphOriented) {
      o.RotateOnVector(g.vDirection);
      RollColumns(o, g.fpRoll);
    }
    const float left = -g.fpAnchorX * g.fpScaleX, top = -g.fpAnchorY * g.fpScaleY;
    const float right = (g.width - g.fpAnchorX) * g.fpScaleX, bottom = (g.height - g.fpAnchorY) * g.fpScaleY;
    const S4DFloatVector corners[4] = {{left, top, 0, 0}, {right, top, 0, 0}, {left, bottom, 0, 0},
                                       {right, bottom, 0, 0}};
    const uint32_t at = 4 * k;
    o.TransformVectors(out.pvVertex + at, corners, 4, p);
    const float u0 = static_cast<float>(int64_t{g.x} + pRects[k].x);
    const float v0 = static_cast<float>(int64_t{g.y} + pRects[k].y);
    const float u1 = static_cast<float>(int64_t{g.x} + pRects[k].x + g.width);
    const float v1 = static_cast<float>(int64_t{g.y} + pRects[k].y + g.height);
    const S2DFloatVector uv[4] = {{u0 * su, v0 * sv}, {u1 * su, v0 * sv}, {u0 * su, v1 * sv}, {u1 * su, v1 * sv}};
    const S4DFloatVector normal{-o.m[0][2], -o.m[1][2], -o.m[2][2], 0.0f};
    for (uint32_t j = 0; j < 4; ++j) {
      out.pvVertex[at + j].w = 0.0f;
      out.pvUVMap[at + j] = uv[j];
      out.pvNormal[at + j] = normal;
      out.pColor[at + j] = {g.rgbMulColor, g.rgbAddColor};
    }
    uint32_t* t = out.pIndexedList + 6 * k;
    t[0] = at;
    t[1] = at + 2;
    t[2] = at + 3;
    t[3] = at;
    t[4] = at + 3;
    t[5] = at + 1;
  }
  // The caller's loop keeps pointing into the glyph rectangles: a render
  // buffer drawing through this shaper meanwhile is refused (it would
  // reallocate them), as during a colouring callback.
  const bool busy = m_fBusy;
  m_fBusy = true;
  const int32_t result = rb->AddIndexedTriangleList(material, 0, 2 * count, 4 * count, out.pvVertex, out.pvNormal,
                                                    out.pvUVMap, out.pColor, out.pIndexedList);
  m_fBusy = busy;
  return result;
}

int32_t S3DMeshShaper::RenderStringBillboards(S3DRenderBufferInterface* rb, const StringBillboardParameter& param,
                                              uint32_t count, const GlyphItem* pItems) {
  if (count == 0) return 0;
  if (!rb || !pItems || !PrepareFrameRects(count)) return 1;
  FrameRect* rects = m_frameRects.GetData();
  MGLImageObject* holder = nullptr;  // of the current run; null: no run
  uint32_t start = 0;
  for (uint32_t i = 0; i <= count; ++i) {
    MGLImageObject* image = nullptr;
    if (i < count && pItems[i].pImage) {
      MGLImageRect r(0, 0, 0, 0);
      image = pItems[i].pImage->GetAtlasImageObject(&r, pItems[i].iFrame);
      rects[i] = {r.x, r.y, r.w, r.h};
    }
    // A glyph without an image (or past the end) ends the run as another
    // holding image does.
    if (i == count || !image || image != holder) {
      if (holder) RenderStringBillboardRun(rb, param, holder, i - start, rects + start, pItems + start);
      holder = image;
      start = i;
    }
  }
  return 0;
}

}  // namespace MirelGL
