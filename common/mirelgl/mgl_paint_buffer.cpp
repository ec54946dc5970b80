#include "mgl_paint_buffer.h"

#include <cmath>

#include "mgl_image_object.h"
#include "mgl_paint_blend.h"
#include "mgl_pixel_convert.h"
#include "mgl_scan_span.h"

namespace MirelGL {

ZSLRuntimeClass MGLPaintBuffer::m_RuntimeClass = {"MirelGL::MGLPaintBuffer", &MGLPaintParameterContext::m_RuntimeClass,
                                                  nullptr};

namespace {

// Source-over of s (alpha scaled by (256 - t) / 256) onto d.
uint32_t BlendOver(uint32_t d, uint32_t s, int32_t t) {
  uint32_t a = ((s >> 24) * uint32_t(256 - t)) >> 8;
  if (a == 0) return d;
  if (a >= 255) return s | 0xFF000000u;
  uint32_t out = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const uint32_t dc = (d >> sh) & 0xFF, sc = (s >> sh) & 0xFF;
    out |= ((dc * (255 - a) + sc * a + 127) / 255) << sh;
  }
  const uint32_t da = d >> 24;
  out |= (a + (da * (255 - a) + 127) / 255) << 24;
  return out;
}

int32_t LimitT(int32_t t) { return t < 0 ? 0 : t > 256 ? 256 : t; }

}  // namespace

MGLPaintBuffer::~MGLPaintBuffer() { DetachTargetImage(); }

ZSLObject* MGLPaintBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLPaintParameterContext*>(this));
  return MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc)
             ? static_cast<ZSLObject*>(static_cast<MGLDrawContextInterface*>(this))
             : nullptr;
}

bool MGLPaintBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

int32_t MGLPaintBuffer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                          const MGLImageRect* view) {
  DetachTargetImage();
  const int32_t r = MGLPaintParameterContext::AttachTargetImage(target, zbuffer, view);
  if (r == 3) return r;
  m_pPixels = static_cast<uint8_t*>(target->LockBuffer(&m_info, MGLImageObject::lockReadWrite, nullptr));
  return r;
}

int32_t MGLPaintBuffer::DetachTargetImage() {
  if (m_pPixels && m_pTarget) {
    if (m_bPainted) m_pTarget->FlushBuffer(MGLImageObject::lockWrite);
    m_pTarget->UnlockBuffer(MGLImageObject::lockReadWrite);
  }
  m_pPixels = nullptr;
  m_bPainted = false;
  return MGLPaintParameterContext::DetachTargetImage();
}

MGLImageBounds MGLPaintBuffer::Clip() const {
  MGLImageBounds b = MGLImageBounds::FromRect(m_rectView);
  b.Intersect(MGLImageBounds(0, 0, m_info.width - 1, m_info.height - 1));
  return b;
}

void MGLPaintBuffer::FillSpans(uint32_t argb, int32_t t) {
  const MGLScanSpanList* list = reinterpret_cast<const MGLScanSpanList*>(m_spans.data());
  for (int32_t y = list->firstRow; y <= list->lastRow; ++y) {
    const MGLScanSpan& s = list->Spans()[y - list->firstRow];
    uint32_t* row = Row(y);
    for (int32_t x = (s.xStart + 0xFFFF) >> 16, e = (s.xEnd - 1) >> 16; x <= e; ++x) row[x] = BlendOver(row[x], argb, t);
  }
  m_bPainted = true;
}

int32_t MGLPaintBuffer::ScanAndFill(const S2DFloatVector* points, uint32_t count, uint32_t argb, int32_t t) {
  const MGLImageBounds clip = Clip();
  if (clip.IsEmpty() || count < 3 || count > 0x7FFFFFFF) return 1;
  m_spans.assign((MGLScanSpanList::BytesFor(uint32_t(m_info.height)) + 7) / 8, 0);
  MGLScanSpanList* list = reinterpret_cast<MGLScanSpanList*>(m_spans.data());
  if (!mglScanPolygon(list, clip, points, int32_t(count), nullptr)) return 1;
  FillSpans(argb, t);
  return 0;
}

int32_t MGLPaintBuffer::FillClearTarget(uint32_t argb, uint64_t flags) {
  if (!m_pTarget) return 3;
  if (!(flags & clearTargetColor)) return 0;
  if (!m_pPixels) return 1;
  const MGLImageBounds b = Clip();
  if (!Paintable()) {
    // Other depths take the colour's low bytes, as stored.
    if (b.IsEmpty()) return 0;
    MGLImageBuffer view;
    view.InitFromImageInfo(m_info);
    view.pixels = m_pPixels;
    const MGLImageRect r(b.left, b.top, b.Width(), b.Height());
    if (mglFillImageBuffer(&view, &argb, &r) == mglResultInvalid) return 1;
    m_bPainted = true;
    return 0;
  }
  for (int32_t y = b.top; y <= b.bottom && !b.IsEmpty(); ++y)
    for (int32_t x = b.left; x <= b.right; ++x) Row(y)[x] = argb;
  m_bPainted = true;
  return 0;
}

int32_t MGLPaintBuffer::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                                      uint64_t flags) {
  return MGLDrawContextInterface::FillRectangle(x, y, w, h, argb, z, flags);
}

int32_t MGLPaintBuffer::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                    uint64_t) {
  if (!m_pTarget) return 3;
  if (!points) return 3;
  if (!Paintable()) return 1;
  MGLAffine top;
  std::vector<S2DFloatVector> mapped(points, points + count);
  if (TopTransformation(&top)) top.TransformPoints(mapped.data(), mapped.data(), count);
  return ScanAndFill(mapped.data(), count, argb, LimitT(CurrentTransparency()));
}

int32_t MGLPaintBuffer::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  if (!m_pTarget || !image) return 3;
  if (!m_pPixels || m_info.depth < 8 || m_info.depth > 39) return 1;
  uint64_t flags = GetPaintFlags() | param.nFlags;
  if (image->GetBufferFlags() & MGLImageObject::bufferSampleNoSmooth) flags |= paintUnsmoothStretch;
  const int32_t top = LimitT(CurrentTransparency());
  const int32_t t = LimitT(256 - (((256 - top) * (256 - LimitT(param.nTransparency))) >> 8));
  MGLAffine m, own, stack;
  param.GetTransformation(own);
  if (TopTransformation(&stack))
    m.Product(stack, own);
  else
    m = own;
  const MGLImageRect src = clip ? *clip : image->GetImageSize().GetRect();
  std::vector<S2DFloatVector> poly;
  if ((flags & paintPolygonShaped) && param.pVertices && param.countVertex >= 3) {
    for (int32_t i = 0; i < param.countVertex; ++i)
      poly.emplace_back(param.pVertices[2 * i], param.pVertices[2 * i + 1]);
  } else {
    const float l = float(src.x), tp = float(src.y), r = float(src.x + src.w), b = float(src.y + src.h);
    poly = {{l, tp}, {r, tp}, {r, b}, {l, b}};
  }
  m.TransformPoints(poly.data(), poly.data(), uint32_t(poly.size()));
  const MGLImageBounds clipB = Clip();
  if (clipB.IsEmpty()) return 1;
  m_spans.assign((MGLScanSpanList::BytesFor(uint32_t(m_info.height)) + 7) / 8, 0);
  MGLScanSpanList* list = reinterpret_cast<MGLScanSpanList*>(m_spans.data());
  if (!mglScanPolygon(list, clipB, poly.data(), int32_t(poly.size()), nullptr)) return 1;
  MGLImageBuffer srcRec;
  MGLImageBufferLock lock(image, srcRec, MGLImageObject::lockRead, nullptr);
  if (!srcRec.pixels) return 1;
  // Source pixels as 32-bit working pixels of the target's colour type,
  // converted once when they are stored otherwise.
  const uint32_t sFormat = srcRec.info.format;
  const uint32_t* sPixels = reinterpret_cast<const uint32_t*>(srcRec.pixels);
  intptr_t sPitch = srcRec.info.pitchLine;
  std::vector<uint32_t> converted;
  if (srcRec.info.depth != 32 || (sFormat & formatFlagPalette) ||
      (sFormat & formatTypeMask) != (m_info.format & formatTypeMask)) {
    MGLImageInfo ci;
    ci.format = (m_info.format & formatTypeMask) | (sFormat & (formatFlagAlpha | formatFlagNoProductOfAlpha));
    ci.depth = 32;
    ci.width = srcRec.info.width;
    ci.height = srcRec.info.height;
    ci.pitchPixel = 4;
    ci.pitchLine = 4 * ci.width;
    converted.assign(size_t(ci.width) * size_t(ci.height), 0);
    MGLImageBuffer to;
    to.InitFromImageInfo(ci);
    to.pixels = reinterpret_cast<uint8_t*>(converted.data());
    if (converted.empty() || mglConvertImageBuffer(&to, &srcRec, 0, 0, nullptr) != mglResultOK) return 1;
    sPixels = converted.data();
    sPitch = ci.pitchLine;
  }
  const bool premultiply = (sFormat & formatFlagNoProductOfAlpha) != 0;
  const MGLPaintBlender blender(uint32_t(flags >> 24) & 0xFF, t, (sFormat & formatFlagAlpha) != 0);
  // Targets of other depths are unpacked into working pixels row by row.
  MGLPixelLineProc unpack = nullptr, pack = nullptr;
  std::vector<uint32_t> line;
  if (m_info.depth != 32) {
    unpack = mglSelectPixelReader(m_info.format, m_info.depth);
    pack = mglSelectPixelWriter(m_info.format, m_info.depth);
    if (!unpack || !pack) return 1;
    line.resize(size_t(m_info.width));
  }
  MGLAffine inv;
  inv.InverseOf(m);
  const MGLImageBounds srcB =
      MGLImageBounds::FromRect(src).IntersectionWith(MGLImageBounds(0, 0, srcRec.info.width - 1, srcRec.info.height - 1));
  for (int32_t y = list->firstRow; y <= list->lastRow; ++y) {
    const MGLScanSpan& s = list->Spans()[y - list->firstRow];
    const int32_t x0 = (s.xStart + 0xFFFF) >> 16, x1 = (s.xEnd - 1) >> 16;
    if (x1 < x0) continue;
    uint8_t* rowBytes = m_pPixels + intptr_t(y) * m_info.pitchLine;
    uint32_t* row = reinterpret_cast<uint32_t*>(rowBytes);
    if (unpack) {
      const int32_t bytes = int32_t(m_info.pitchPixel);
      unpack(line.data() + x0, rowBytes + intptr_t(x0) * bytes, uint32_t(x1 - x0 + 1));
      row = line.data();
    }
    for (int32_t x = x0; x <= x1; ++x) {
      // Nearest source pixel of the destination pixel's centre.
      const S2DFloatVector p = inv.Transform(S2DFloatVector(float(x) + 0.5f, float(y) + 0.5f));
      const double fx = std::floor(double(p.x)), fy = std::floor(double(p.y));
      if (!(fx >= srcB.left && fx <= srcB.right && fy >= srcB.top && fy <= srcB.bottom)) continue;
      uint32_t sp = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(sPixels) +
                                                      intptr_t(fy) * sPitch)[int32_t(fx)];
      if (premultiply) sp = MGLPaintPremultiply(sp);
      row[x] = blender.Blend(row[x], sp);
    }
    if (pack) pack(rowBytes + intptr_t(x0) * int32_t(m_info.pitchPixel), line.data() + x0, uint32_t(x1 - x0 + 1));
  }
  m_bPainted = true;
  return 0;
}

int32_t MGLPaintBuffer::Flush() {
  if (m_pTarget && m_pPixels && m_bPainted) m_pTarget->FlushBuffer(MGLImageObject::lockWrite);
  if (m_pZBuffer) m_pZBuffer->FlushBuffer(MGLImageObject::lockWrite);
  m_bPainted = false;
  return 0;
}

int32_t MGLPaintBuffer::Finish() { return Flush(); }

int32_t MGLPaintBuffer::DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double, uint64_t) {
  if (!m_pTarget || !points) return 3;
  if (!Paintable()) return 1;
  const MGLImageBounds b = Clip();
  const int32_t t = LimitT(CurrentTransparency());
  for (uint32_t i = 0; i < count; ++i) {
    const double x = std::floor(double(points[i].x)), y = std::floor(double(points[i].y));
    if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom) {
      uint32_t& px = Row(int32_t(y))[int32_t(x)];
      px = BlendOver(px, argb, t);
    }
  }
  m_bPainted = true;
  return 0;
}

int32_t MGLPaintBuffer::DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                      uint64_t) {
  if (!m_pTarget || !points) return 3;
  if (!Paintable()) return 1;
  const MGLImageBounds clip = Clip();
  if (clip.IsEmpty()) return 1;
  const int32_t t = LimitT(CurrentTransparency());
  m_spans.assign((MGLScanSpanList::BytesFor(uint32_t(m_info.height)) + 7) / 8, 0);
  MGLScanSpanList* list = reinterpret_cast<MGLScanSpanList*>(m_spans.data());
  for (uint32_t i = 0; i < count; ++i) {
    // Joints are painted once: every segment but the last leaves out its end.
    const uint32_t f = i + 1 < count ? kMGLScanLineSkipSecond : 0;
    if (!mglScanLine(list, clip, points[i], points[i + 1], f)) continue;
    for (int32_t y = list->firstRow; y <= list->lastRow; ++y) {
      const MGLScanSpan& s = list->Spans()[y - list->firstRow];
      uint32_t* row = Row(y);
      for (int32_t x = s.xStart >> 16, e = s.xEnd >> 16; x <= e; ++x) row[x] = BlendOver(row[x], argb, t);
    }
  }
  m_bPainted = true;
  return 0;
}

}  // namespace MirelGL
