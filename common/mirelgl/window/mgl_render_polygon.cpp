/*
 * Draws fills, images and queued primitives in software into the pixels of locked images.
 * AttachTargetImage locks the target and an optional depth image and hands records of them to the
 * kernel and to the polygon renderer. Fills and image draws run at once as a prepare call followed
 * by a draw call on m_pSurface, while queued primitives wait for Flush. Because an attached image
 * may be destroyed by its owner, the drawing calls first let ForgetGoneTargets drop dead ones.
 * Finish must come before a detach or a new attach, since both discard the queue.
 */
#include "common/mirelgl/window/mgl_render_polygon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_paint_shapes.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_processor.h"

namespace MirelGL {

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(MGLRenderPolygonInterface, "MirelGL::MGLRenderPolygonInterface")
S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(MGLStandardRenderContext, "MirelGL::MGLStandardRenderContext")

namespace {

// Paint flags that ask a fill or draw to blend: any paint function.
constexpr uint64_t kBlendFunctionBits = 0x88000000;
// An affine whose 2x2 part is this close to the identity draws unscaled.
constexpr double kIdentityTolerance = 1e-5;

// NaN gives 0 and values outside the range saturate, because converting them to an integer
// directly has no defined result. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::lround(v));
}

// Converts to 16.16 fixed point: 1.5 becomes 98304. Values from 32768 upward saturate at
// INT32_MAX.
int32_t FixedOf(double v) { return RoundToInt(v * 65536.0); }

// Describes locked pixels as an old-layer image record.
void DescribeLocked(ZGL_IMAGE_INFO* record, const MGLImageInfo& info, void* pixels) {
  *record = ZGL_IMAGE_INFO{};
  // The record borrows the pixels and is valid only while the image stays locked.
  record->size = ZGL_IMAGE_INFO_PLAIN;
  record->formatFlags = info.format;
  record->pixels = static_cast<uint8_t*>(pixels);
  record->width = info.width;
  record->height = info.height;
  record->bitsPerPixel = info.depth;
  record->pitch = info.pitchLine;
  record->imageBytes = static_cast<int32_t>(int64_t(info.pitchLine) * info.height);
}

}  // namespace


// The kernel may be null, in which case drawing calls return 1. This class uses the kernel without
// releasing it; the derived class that created it does that.
MGLRenderPolygonInterface::MGLRenderPolygonInterface(RenderKernelTable* kernel) : m_pKernel(kernel) {
  uint64_t flags = GetPaintFlags();
  if (m_pKernel) {
    m_pSurface = m_pKernel->slots.GetPaintKernel(m_pKernel);
    const float* projection = m_pKernel->slots.GetProjection(m_pKernel);
    for (int i = 0; i < 3; ++i) m_projection[i] = projection[i];
    S3DRenderParameterContext::SetProjectionScreen(m_projection, 1.0, GetPixelAspect());
    const uint32_t surfaceFlags = static_cast<uint32_t>(m_pSurface->GetPaintFlags(m_pSurface));
    const uint32_t capabilities = static_cast<uint32_t>(m_pKernel->slots.GetRenderFlags(m_pKernel));
    // The kernel's present stretch modes are read back into the paint flags, because SetPaintFlags
    // below runs UpdateModes, which writes the modes to the kernel and would otherwise overwrite
    // them.
    if ((surfaceFlags & 0x10) || (capabilities & 0x2)) flags |= paintSmoothStretch;
    if (surfaceFlags & 0x20) flags |= paintUnsmoothStretch;
    m_nShadingFlags = (m_nShadingFlags & ~0xFFu) | (capabilities & kShadingCapabilityBits);
  }
  m_polygonRenderer.sortMode = 1;
  SetPaintFlags(flags);
  // A kernel that already comes with a target passes it on, so that the polygon renderer draws
  // into the same pixels.
  if (m_pSurface && m_pSurface->target) {
    ZGLPaintTarget t{};
    m_pSurface->GetTarget(m_pSurface, &t);
    const ZGL_RECT clip(t.clipLeft, t.clipTop, t.clipRight, t.clipBottom);
    m_polygonRenderer.Initialize(t.target, &clip, t.depth, m_projection, kPolygonScratchBytes, kPolygonListCapacity,
                                 0);
  }
}

MGLRenderPolygonInterface::~MGLRenderPolygonInterface() {
  DetachTargetImage();
  zsl_stub_free(m_pLightList);
  zsl_stub_free(m_pProjectors);
}

void MGLRenderPolygonInterface::UpdateModes() {
  const uint64_t flags = GetPaintFlags();
  // The unsmooth flag wins when both are set: the filter is then 32 and bit 0x2 of the mode bits
  // stays clear.
  m_nStretchFilter = (flags & paintUnsmoothStretch) ? 32 : (flags & paintSmoothStretch) ? 16 : 0;
  m_nModeBits = (m_nStretchFilter == 16 ? 0x2u : 0u) | (m_nShadingFlags & kShadingCapabilityBits);
  if (!m_pKernel) return;
  m_pSurface->SetPaintFlags(m_pSurface, m_nStretchFilter);
  m_pKernel->slots.SetRenderFlags(m_pKernel, m_nModeBits);
  // The polygon renderer has a render context of its own, which must get the same mode bits as the
  // kernel.
  if (RenderKernelTable* own = m_polygonRenderer.GetRenderContext()) own->slots.SetRenderFlags(own, m_nModeBits);
}

void MGLRenderPolygonInterface::SetPaintFlags(uint64_t flags) {
  // The base class has to store the flags first, since UpdateModes reads them back through
  // GetPaintFlags.
  S3DRenderParameterContext::SetPaintFlags(flags);
  UpdateModes();
}

void MGLRenderPolygonInterface::SetShadingFlag(uint64_t flags) {
  // The low half feeds the mode bits; bit 0 of the high half is tested by Flush when it chooses
  // how to render.
  m_nShadingFlags = static_cast<uint32_t>(flags);
  m_nShadingFlags2 = static_cast<uint32_t>(flags >> 32);
  UpdateModes();
}

int32_t MGLRenderPolygonInterface::GetViewPort(MGLImageRect* rect) {
  ForgetGoneTargets();
  if (!m_pSurface || !m_pSurface->target) return 1;
  ZGLPaintTarget t{};
  m_pSurface->GetTarget(m_pSurface, &t);
  if (!t.target) return 1;
  // The kernel's clip includes its right and bottom edges, hence the + 1: 10 to 19 is a width of
  // 10. A null rect just asks whether a target is attached.
  if (rect) *rect = MGLImageRect(t.clipLeft, t.clipTop, t.clipRight - t.clipLeft + 1, t.clipBottom - t.clipTop + 1);
  return 0;
}

// Gives the kernel and the polygon renderer the same target, clip, depth and projection. It has to
// be called again whenever one of these changes, as both take them together.
void MGLRenderPolygonInterface::SendTarget() {
  if (!m_pKernel) return;
  const ZGL_IMAGE_INFO* target = m_pLockedTarget ? &m_targetRecord : nullptr;
  const ZGL_IMAGE_INFO* depth = m_pLockedDepth ? &m_depthRecord : nullptr;
  const ZGL_RECT* clip = m_bClip ? &m_clipRect : nullptr;
  m_pKernel->slots.AttachTarget(m_pKernel, target, clip, depth, m_projection);
  m_polygonRenderer.Initialize(target, clip, depth, m_projection, kPolygonScratchBytes, kPolygonListCapacity, 0);
}

int32_t MGLRenderPolygonInterface::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                     const MGLImageRect* view) {
  // Releases the locks of the previous target and drops what was queued for it, before its records
  // are overwritten.
  DetachTargetImage();
  if (target) {
    MGLImageInfo info;
    // If the lock fails, m_pLockedTarget stays null and later drawing calls return 1.
    if (void* pixels = target->LockBuffer(&info, MGLImageObject::lockWrite, nullptr)) {
      DescribeLocked(&m_targetRecord, info, pixels);
      m_pLockedTarget = target;
      // The link is what lets ForgetGoneTargets notice that the image has been destroyed; the
      // plain pointer alone could not tell.
      m_lockedTargetLink.SetReference(target);
    }
  }
  // A depth image is locked only alongside a locked target, never on its own.
  if (zbuffer && m_pLockedTarget) {
    MGLImageInfo info;
    if (void* pixels = zbuffer->LockBuffer(&info, MGLImageObject::lockWrite, nullptr)) {
      DescribeLocked(&m_depthRecord, info, pixels);
      m_pLockedDepth = zbuffer;
      m_lockedDepthLink.SetReference(zbuffer);
    }
  }
  m_bClip = view != nullptr;
  m_bClipEmpty = false;
  if (view && m_pLockedTarget) {
    // The kernel clamps a clip into the target; one that misses it draws
    // nothing instead.
    m_clipRect = ZGL_RECT(view->x, view->y, view->x + view->w - 1, view->y + view->h - 1);
    // In a target 100 pixels wide, a view at x 120 with width 50 spans 120 to 169 and misses it.
    // Fills and image draws then return 0 without reaching the kernel, which was not sent this
    // target.
    m_bClipEmpty = view->w <= 0 || view->h <= 0 ||
                   !m_clipRect.Intersect(ZGL_RECT(0, 0, m_targetRecord.width - 1, m_targetRecord.height - 1));
  }
  if (m_pLockedTarget && !m_bClipEmpty) SendTarget();
  m_bTargetDirty = m_bDepthDirty = m_bDrawn = m_bDepthUsed = false;
  return S3DRenderParameterContext::AttachTargetImage(target, zbuffer, view);
}

// Has to run before the locked pointers or the records are used, since they point into an image
// that may be gone. The global lock is held only while the links are tested.
void MGLRenderPolygonInterface::ForgetGoneTargets() {
  bool targetGone, depthGone;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    targetGone = m_pLockedTarget && !m_lockedTargetLink.GetTarget();
    depthGone = m_pLockedDepth && !m_lockedDepthLink.GetTarget();
  }
  if (!targetGone && !depthGone) return;
  // Primitives recorded for those pixels are dropped with them.
  if (m_bPolygonsPending) m_polygonRenderer.ClearPolygons();
  m_bPolygonsPending = false;
  m_pPendingSurfaces = nullptr;
  if (depthGone) {
    m_pLockedDepth = nullptr;
    m_lockedDepthLink.SetReference(nullptr);
    m_depthRecord = ZGL_IMAGE_INFO{};
    m_bDepthDirty = false;
  }
  if (!targetGone) {
    // Only the depth image is gone: the living target is sent again, now without depth, so that
    // neither renderer keeps the freed depth pixels.
    if (m_pLockedTarget && !m_bClipEmpty) SendTarget();
    return;
  }
  // Without its target the context is detached: a living depth image is
  // unlocked as DetachTargetImage would.
  m_pLockedTarget = nullptr;
  m_lockedTargetLink.SetReference(nullptr);
  m_targetRecord = ZGL_IMAGE_INFO{};
  m_bTargetDirty = false;
  // With m_pLockedTarget already null, the nested ForgetGoneTargets finds nothing gone and
  // returns, so the two methods do not call each other endlessly. It also makes wasAttached false
  // there, which is why the kernel is told separately below.
  DetachTargetImage();
  // The kernel keeps no record of the freed pixels.
  if (m_pKernel) m_pKernel->slots.AttachTarget(m_pKernel, nullptr, nullptr, nullptr, m_projection);
}

// Can be called repeatedly: with nothing locked, no image is unlocked and the kernel is left
// alone.
int32_t MGLRenderPolygonInterface::DetachTargetImage() {
  ForgetGoneTargets();
  // The flag passed tells the image whether its pixels were changed since the last flush.
  if (m_pLockedTarget) m_pLockedTarget->UnlockBuffer(m_bTargetDirty ? MGLImageObject::lockReadWrite
                                                                     : MGLImageObject::lockRead);
  if (m_pLockedDepth) m_pLockedDepth->UnlockBuffer(m_bDepthDirty ? MGLImageObject::lockReadWrite
                                                                  : MGLImageObject::lockRead);
  // Must be noted before the pointers are cleared below.
  const bool wasAttached = m_pLockedTarget != nullptr;
  // Primitives recorded for these pixels are not drawn into others.
  if (m_bPolygonsPending) m_polygonRenderer.ClearPolygons();
  m_bPolygonsPending = false;
  m_pPendingSurfaces = nullptr;
  m_pLockedTarget = nullptr;
  m_pLockedDepth = nullptr;
  m_lockedTargetLink.SetReference(nullptr);
  m_lockedDepthLink.SetReference(nullptr);
  m_targetRecord = ZGL_IMAGE_INFO{};
  m_depthRecord = ZGL_IMAGE_INFO{};
  m_bTargetDirty = m_bDepthDirty = false;
  // The kernel keeps no record of pixels that are no longer locked.
  if (wasAttached && m_pKernel) m_pKernel->slots.AttachTarget(m_pKernel, nullptr, nullptr, nullptr, m_projection);
  S3DRenderParameterContext::DetachTargetImage();
  return 0;
}

uint32_t MGLRenderPolygonInterface::ApplyTransparency(uint32_t argb) {
  // For a transparency from 0 to 256, t is that value: 64 passes a scale of 192, 256 passes 0, and
  // 0 leaves the colour untouched.
  const int32_t t = 256 - ((256 - CurrentTransparency()) & 0xFFFFFF);
  if (t == 0) return argb;
  return mglScaleColor(argb, static_cast<uint32_t>(256 - t) & 0x1FF);
}

int32_t MGLRenderPolygonInterface::FillClearTarget(uint32_t argb, uint64_t flags) {
  ForgetGoneTargets();
  if (!m_pLockedTarget || !m_pSurface) return 1;
  if (m_bClipEmpty) return 0;
  // The area comes back from the kernel, so a clear covers the attached view and not the whole
  // image.
  ZGLPaintTarget t{};
  m_pSurface->GetTarget(m_pSurface, &t);
  if (!t.target) return 1;
  const ZGL_RECT whole(t.clipLeft, t.clipTop, t.clipRight, t.clipBottom);
  // Flags of 0 clear both colour and depth.
  if (flags == 0 || (flags & clearTargetColor)) {
    // The fill flags are 0 rather than ZGL_FILL_BLEND, so the transparency in force plays no part
    // in a clear.
    if (m_pSurface->PrepareRectangle(m_pSurface, &whole, argb, 0, 0) == 0) m_pSurface->FillShape(m_pSurface);
    m_bTargetDirty = true;
  }
  if (m_pLockedDepth && (flags == 0 || (flags & clearTargetZBuffer))) {
    // A temporary buffer description over the locked depth pixels, so the general fill can work on
    // them; it owns nothing.
    MGLImageBuffer depth;
    depth.info.format = m_depthRecord.formatFlags;
    depth.info.depth = m_depthRecord.bitsPerPixel;
    depth.info.width = m_depthRecord.width;
    depth.info.height = m_depthRecord.height;
    depth.info.pitchPixel = static_cast<int32_t>(m_depthRecord.bitsPerPixel / 8);
    depth.info.pitchLine = m_depthRecord.pitch;
    depth.pixels = m_depthRecord.pixels;
    const uint32_t value = kClearDepth;
    const MGLImageRect rect(whole.left, whole.top, whole.right - whole.left + 1, whole.bottom - whole.top + 1);
    mglFillImageBuffer(&depth, &value, &rect);
    // m_bDrawn and m_bDepthUsed are left alone: a clear changes pixels but does not count as
    // drawing or as use of depth.
    m_bDepthDirty = true;
  }
  return 0;
}

// Expects a prepare call on m_pSurface to have succeeded just before, as it fills whatever shape
// was prepared last.
int32_t MGLRenderPolygonInterface::FillPreparedShape(uint64_t flags) {
  ForgetGoneTargets();
  if (m_pSurface->FillShape(m_pSurface) != 0) return 1;
  m_bDrawn = true;
  m_bTargetDirty = true;
  if (flags & paintWithZOrder) m_bDepthUsed = true;
  return 0;
}

int32_t MGLRenderPolygonInterface::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                                 double z, uint64_t flags) {
  ForgetGoneTargets();
  if (!m_pLockedTarget || !m_pSurface) return 1;
  if (m_bClipEmpty) return 0;
  // Flags of this call add to those set on the context; they cannot switch one of them off.
  const uint64_t all = flags | GetPaintFlags();
  const bool fixed = (all & paintFixedPosition) != 0;
  MGLAffine affine;
  const bool transformed = TopTransformation(&affine);
  // Float noise in a computed matrix (cos 90 degrees is 6e-17) must not turn
  // a translated rectangle into a polygon: the same tolerance as DrawImage.
  if (transformed && affine.IsRotation(kIdentityTolerance)) {
    const double unit = fixed ? 1.0 / 65536.0 : 1.0;
    const double l = x * unit - 1.0 / 1024, t = y * unit - 1.0 / 1024;
    const double r = (double(x) + width) * unit - 1.0 / 1024, b = (double(y) + height) * unit - 1.0 / 1024;
    const S2DFloatVector corners[4] = {S2DFloatVector(float(l), float(t)), S2DFloatVector(float(r), float(t)),
                                       S2DFloatVector(float(r), float(b)), S2DFloatVector(float(l), float(b))};
    return FillPolygon(corners, 4, argb, z, flags & ~uint64_t(paintFixedPosition));
  }
  const double tx = transformed ? affine.a13 : 0.0, ty = transformed ? affine.a23 : 0.0;
  ZGL_RECT rect;
  if (fixed) {
    const int64_t fx = FixedOf(tx), fy = FixedOf(ty);
    // Adding 0xFF80 rounds up to the next whole pixel unless the fraction is below 128/65536. A
    // rectangle at 0 that is 655360 wide, or 10 pixels, gives left = 65408 >> 16 = 0 and right =
    // 655232 >> 16 = 9, both edges included.
    rect.left = static_cast<int32_t>((x + fx + 0xFF80) >> 16);
    rect.top = static_cast<int32_t>((y + fy + 0xFF80) >> 16);
    rect.right = static_cast<int32_t>((int64_t(x) + width + fx - 128) >> 16);
    rect.bottom = static_cast<int32_t>((int64_t(y) + height + fy - 128) >> 16);
  } else {
    // Computed in 64 bits so that position plus size cannot overflow. A rectangle wholly outside
    // the 32-bit range is skipped, and one that partly leaves it is cut to it.
    const int64_t left = int64_t(x) + RoundToInt(tx), top = int64_t(y) + RoundToInt(ty);
    const int64_t right = left + width - 1, bottom = top + height - 1;
    if (left > INT32_MAX || top > INT32_MAX || right < INT32_MIN || bottom < INT32_MIN) return 0;
    rect = ZGL_RECT(static_cast<int32_t>(std::max<int64_t>(left, INT32_MIN)),
                    static_cast<int32_t>(std::max<int64_t>(top, INT32_MIN)),
                    static_cast<int32_t>(std::min<int64_t>(right, INT32_MAX)),
                    static_cast<int32_t>(std::min<int64_t>(bottom, INT32_MAX)));
  }
  const int32_t t = CurrentTransparency();
  const uint32_t colour = ApplyTransparency(argb);
  // Any transparency turns blending on, even if the flags do not ask for it, since the colour has
  // been scaled for it.
  const uint32_t fill = ((all & kBlendFunctionBits) || t != 0) ? ZGL_FILL_BLEND : 0;
  // A refused prepare is treated as nothing to draw and reported as success; only a failed fill
  // returns 1.
  if (m_pSurface->PrepareRectangle(m_pSurface, &rect, colour, 0, fill) != 0) return 0;
  return FillPreparedShape(flags);
}

int32_t MGLRenderPolygonInterface::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                               uint64_t flags) {
  ForgetGoneTargets();
  // Bad arguments give 3 and are tested before the target, whose absence gives 1.
  if (!points || count == 0) return 3;
  if (!m_pLockedTarget || !m_pSurface) return 1;
  if (m_bClipEmpty) return 0;
  const uint64_t all = flags | GetPaintFlags();
  const double unit = (all & paintFixedPosition) ? 1.0 / 65536.0 : 1.0;
  MGLAffine affine;
  TopTransformation(&affine);
  std::vector<ZGL_POINT> corners(count);
  // Rounding comes last, after the transformation: a fixed 98304 is 1.5, and a scale of 2 makes it
  // 3, whereas rounding first would give 4.
  for (uint32_t i = 0; i < count; ++i) {
    const S2DFloatVector p =
        affine.Transform(S2DFloatVector(float(points[i].x * unit), float(points[i].y * unit)));
    corners[i] = ZGL_POINT(RoundToInt(p.x), RoundToInt(p.y));
  }
  const int32_t t = CurrentTransparency();
  const uint32_t colour = ApplyTransparency(argb);
  const uint32_t fill = ((all & kBlendFunctionBits) || t != 0) ? ZGL_FILL_BLEND : 0;
  if (m_pSurface->PreparePolygon(m_pSurface, corners.data(), int32_t(count), colour, 0, fill) != 0) return 0;
  return FillPreparedShape(flags);
}

int32_t MGLRenderPolygonInterface::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                             const MGLImageRect* clip) {
  ForgetGoneTargets();
  if (!image) return 1;
  if (!m_pLockedTarget || !m_pSurface) return 1;
  if (m_bClipEmpty) return 0;
  MGLImageInfo info;
  // From here the source stays locked, so each path after the null test has to reach the
  // UnlockBuffer at the end.
  void* pixels = image->LockBuffer(&info, MGLImageObject::lockRead, nullptr);
  if (!pixels) return 1;
  ZGL_IMAGE_INFO source;
  DescribeLocked(&source, info, pixels);
  uint32_t palette[256];
  // At most 8 bits means at most 256 entries, which is what the array holds. The source record
  // points at this array, so it must live until the draw is done.
  if (info.depth <= 8) {
    const uint32_t entries = image->GetPaletteTable(palette, 1u << info.depth);
    if (entries) {
      source.palette = palette;
      source.paletteCount = entries;
    }
  }

  ZGL_DRAW_IMAGE_PARAM request{};
  // Paint flags become draw flags: the stretch, position and function bits
  // are the same; the depth test moves to its own bit; the rest is not the
  // kernel's.
  uint32_t drawFlags = param.nFlags & (paintSmoothStretch | paintUnsmoothStretch | paintFixedPosition | 0xFFFF0000u);
  if (param.nFlags & paintWithZOrder) drawFlags |= ZGL_DRAW_DEPTH;
  // An image with alpha blends by it unless the caller has chosen a paint function.
  if (!(param.nFlags & kBlendFunctionBits) && (info.format & formatFlagAlpha)) drawFlags |= ZGL_DRAW_ALPHA;
  // The kernel is given a 16.16 position in every case, which is why whole-pixel positions are
  // multiplied by 65536 below.
  drawFlags |= ZGL_DRAW_FIXED_POSITION;

  // A source point s lands on M s + P: M the current transform after
  // pAffine, P the paint position plus their translation.
  MGLAffine current;
  const bool stacked = TopTransformation(&current);
  MGLAffine affine = current;
  if (param.pAffine) affine.Product(current, *param.pAffine);
  int64_t px = param.ptPaint.x, py = param.ptPaint.y;
  if (!(param.nFlags & paintFixedPosition)) {
    px *= 65536;
    py *= 65536;
  }
  // A paint position of 10 with a translation of 2.5 gives 655360 + 163840 = 819200, which is 12.5
  // pixels. The sum is kept in 64 bits and clamped only when it is stored in the request.
  px += FixedOf(affine.a13);
  py += FixedOf(affine.a23);
  // Stored column by column, not row by row.
  const float matrix[4] = {affine.a11, affine.a21, affine.a12, affine.a22};
  // Stays false for a pure translation, which the position alone can express.
  const bool transformed = affine.IsRotation(kIdentityTolerance);
  // With fewer than three vertices the polygon flag is ignored and the rectangular part is drawn.
  const bool polygon = (param.nFlags & paintPolygonShaped) && param.pVertices && param.countVertex >= 3;
  // The kernel samples bilinearly only in its SIMD forms; before they are
  // selected it reads the nearest pixel, and that one is placed as such
  // (the bilinear half-pixel shift would move it off its place).
  const bool smooth = info.depth == 32 && ((m_nStretchFilter | (drawFlags & 0x30)) & 0x30) == 0x10 &&
                      (g_qlnProcessorFlags & QLN_PROCESSOR_MMX) != 0;
  // A position between pixels needs the mapped path only when sampling is smooth; with nearest
  // sampling it stays on the plain path.
  const bool fractional = ((px | py) & 0xFFFF) != 0;

  ZGL_RECT sourceRect;
  MGLImageRect part(0, 0, info.width, info.height);
  if (clip) {
    part = *clip;
    // The clip selects a part of the source image, not of the target, and the kernel's rectangle
    // includes its last column and row.
    sourceRect = ZGL_RECT(clip->x, clip->y, clip->x + clip->w - 1, clip->y + clip->h - 1);
    request.sourceRect = &sourceRect;
  }
  std::vector<float> outline;
  if (transformed || polygon || (fractional && smooth)) {
    // Mapped draws: the outline is the destination of the source part (or
    // of the given vertices); the source position is chosen so that each
    // target pixel samples at its centre.
    // The span builder takes row r where the outline covers r - 2^-16 and
    // the columns from ceil(left) to floor(right); moving the outline by
    // half a pixel (and 1/1024, so that edges through pixel centres fall to
    // one side) covers exactly the pixels whose centres lie inside.
    const double ox = double(px) / 65536.0, oy = double(py) / 65536.0;
    constexpr double kCentre = 0.5 + 1.0 / 1024;
    auto map = [&](double sx, double sy) {
      // For an unscaled part 4 pixels wide at 10, the edges become about 9.499 and 13.499; ceil
      // and floor make that columns 10 to 13, exactly four.
      outline.push_back(float(affine.a11 * sx + affine.a12 * sy + ox - kCentre));
      outline.push_back(float(affine.a21 * sx + affine.a22 * sy + oy - kCentre));
    };
    if (polygon) {
      for (int32_t i = 0; i < param.countVertex; ++i) map(param.pVertices[2 * i], param.pVertices[2 * i + 1]);
    } else {
      map(part.x, part.y);
      // The far edge is x + w, without the - 1 used for sourceRect, because the outline follows
      // pixel borders and not pixel indices.
      map(double(part.x) + part.w, part.y);
      map(double(part.x) + part.w, double(part.y) + part.h);
      map(part.x, double(part.y) + part.h);
    }
    double sx = affine.a11 * part.x + affine.a12 * part.y + ox - 0.5;
    double sy = affine.a21 * part.x + affine.a22 * part.y + oy - 0.5;
    if (smooth) {
      // Bilinear sampling refers to the centre of the source pixel, half a pixel in, and that
      // offset is transformed too. At scale 1 it cancels the 0.5 subtracted above; at scale 2 from
      // the origin, -0.5 becomes 0.5.
      sx += 0.5 * (affine.a11 + affine.a12);
      sy += 0.5 * (affine.a21 + affine.a22);
    }
    px = FixedOf(sx);
    py = FixedOf(sy);
    drawFlags |= ZGL_DRAW_POLYGON;
    // Taken only after the last point is added, since a growing vector would move its storage; the
    // outline must also outlive the draw.
    request.points = outline.data();
    request.pointCount = int32_t(outline.size() / 2);
    request.transform = matrix;
  } else if (clip) {
    // The part keeps its place in the image.
    px += int64_t(part.x) * 65536;
    py += int64_t(part.y) * 65536;
  }
  request.x = static_cast<int32_t>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX));
  request.y = static_cast<int32_t>(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX));

  const int32_t t = CurrentTransparency();
  // The cast makes negative values huge, so they count as fully transparent just like 256 and
  // above. Otherwise the opacities multiply: 64 on the stack and 128 in the parameter give 256 -
  // 192 * 128 / 256 = 160. Without a stacked transformation only the parameter counts.
  int32_t transparency;
  if (static_cast<uint32_t>(param.nTransparency) >= 256)
    transparency = 256;
  else if (!stacked)
    transparency = param.nTransparency;
  else
    transparency = 256 - (256 - t) * (256 - param.nTransparency) / 256;
  request.flags = drawFlags;
  request.source = &source;
  request.transparency = transparency;
  request.colour1 = param.rgbColorParam;
  request.operationColour = param.rgbColorParam;
  request.depthValue = static_cast<uint32_t>(param.zOrder);

  int32_t result = 0;
  // As with the fills, a refused prepare leaves the result at 0; only a negative value from the
  // draw itself is an error.
  if (m_pSurface->PrepareDrawImage(m_pSurface, &request) == 0) {
    if (m_pSurface->DrawImage(m_pSurface) < 0) {
      result = 1;
    } else {
      m_bDrawn = true;
      m_bTargetDirty = true;
      if (param.nFlags & paintWithZOrder) m_bDepthUsed = true;
    }
  }
  image->UnlockBuffer(MGLImageObject::lockRead);
  return result;
}

// Renders the queued primitives and then passes changed pixels on to the images. With nothing
// queued and nothing dirty it does no more than look for destroyed targets.
int32_t MGLRenderPolygonInterface::Flush() {
  ForgetGoneTargets();
  if (m_bPolygonsPending && (!m_pLockedTarget || m_bClipEmpty)) {
    // No pixels to draw into (no target, or a view that misses it).
    m_polygonRenderer.ClearPolygons();
    m_bPolygonsPending = false;
    m_pPendingSurfaces = nullptr;
  }
  if (m_bPolygonsPending) {
    // Images deleted or laid out anew since the primitives were added.
    DropReleasedTextures();
    RefreshShadowMapRecords();
    bool shared = false;
    int32_t bandRows = 0;
    RenderKernelTable* own = m_polygonRenderer.GetRenderContext();
    // The shared mode takes precedence and leaves bandRows at 0. Bands of 8 rows are used only
    // when there is a depth image and the polygon renderer's own context has one of the effect
    // flags set.
    if (m_nShadingFlags2 & 0x1) {
      shared = true;
    } else if (m_polygonRenderer.GetDepthImage() && own &&
               (static_cast<uint32_t>(own->slots.GetRenderFlags(own)) & E3DRenderPolygon::kEffectRenderFlags)) {
      bandRows = 8;
    }
    // Runs after stale textures and shadow map records have been dealt with and before rendering;
    // the queue is cleared only once it has been drawn.
    m_polygonRenderer.PrepareRender();
    RenderPendingPolygons(shared, bandRows);
    m_polygonRenderer.ClearPolygons();
    m_bPolygonsPending = false;
    m_pPendingSurfaces = nullptr;
    // Setting the dirty flags makes the two blocks below hand the new pixels over in this same
    // call. m_bDrawn and m_bDepthUsed stay set until the next attach.
    m_bTargetDirty = m_bDepthDirty = m_bDrawn = m_bDepthUsed = true;
  }
  if (m_bTargetDirty && m_pLockedTarget) {
    m_pLockedTarget->FlushBuffer(MGLImageObject::lockReadWrite);
    m_pLockedTarget->FlushBufferInterfaces();
    // Cleared once the pixels are handed over, so a detach right after Finish unlocks with
    // lockRead.
    m_bTargetDirty = false;
  }
  if (m_bDepthDirty && m_pLockedDepth) {
    m_pLockedDepth->FlushBuffer(MGLImageObject::lockReadWrite);
    m_pLockedDepth->FlushBufferInterfaces();
    m_bDepthDirty = false;
  }
  return 0;
}

int32_t MGLRenderPolygonInterface::Finish() { return Flush(); }

// A null screen keeps the stored projection but still sends it again and passes the pixel aspect
// to the base class.
int32_t MGLRenderPolygonInterface::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  ForgetGoneTargets();
  if (screen) {
    m_projection[0] = screen[0];
    m_projection[1] = screen[1];
    m_projection[2] = static_cast<float>(screen[2] * zScale);
  }
  if (m_pLockedTarget) SendTarget();
  // The scale is 1.0 here because zScale is already multiplied into m_projection[2]; passing it
  // again would apply it twice.
  return S3DRenderParameterContext::SetProjectionScreen(m_projection, 1.0, pixelAspect);
}

int32_t MGLRenderPolygonInterface::GetRenderingCapacity(void* record) {
  if (!record) return 3;
  static constexpr uint32_t kWords[10] = {2, 0, 275, 0, 0, 0x4000, 1, 0x10000, 0x10000, 3};
  // The caller's record must hold at least kCapabilityBytes. All of it is zeroed before the first
  // 40 bytes are filled from the table.
  std::memset(record, 0, kCapabilityBytes);
  std::memcpy(record, kWords, sizeof kWords);
  return 0;
}

int32_t MGLRenderPolygonInterface::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                       uint32_t countIndex, uint32_t countVertex,
                                                       const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                       const S2DFloatVector* vUV, const S3DColor* color,
                                                       const uint32_t* pIndex) {
  switch (typePrimitive) {
    case primitiveTriangle:
      // Indices left over after the last full triangle are ignored: 8 indices make 2 triangles.
      return AddIndexedTriangleList(material, nFlags, countIndex / 3, countVertex, vVertex, vNormal, vUV, color,
                                    pIndex);
    case primitiveTriangleStrip:
      // Each vertex after the second adds one triangle. The count is unsigned, so without the test
      // a single vertex would wrap to a huge number.
      return countVertex < 3 ? 0 : AddTriangleStrip(material, nFlags, countVertex - 2, vVertex, vNormal, vUV, color);
    default:
      return 3;
  }
}

MGLStandardRenderContext::MGLStandardRenderContext() : MGLRenderPolygonInterface(zglCreateRenderKernel()) {}

// The kernel was created by this class's constructor and is released here, after the detach that
// still needs it; the base destructor then finds a null kernel.
MGLStandardRenderContext::~MGLStandardRenderContext() {
  DetachTargetImage();
  if (m_pKernel) m_pKernel->slots.Release(m_pKernel);
  m_pKernel = nullptr;
  m_pSurface = nullptr;
}

}  // namespace MirelGL
