/*
 * Renders frames in software into memory images and hands the finished colour image to the window.
 * The 3D pass and the paint pass share one renderer, since m_context merely wraps m_renderer, so
 * one pass must be released before the other is fetched. Releasing the 3D pass scales the logical
 * frame when needed, a paint pass may then draw over the result, and PresentView shows it. Both
 * size setters feed ComputeViewRect, whose rectangle ViewTransform turns into the scaling.
 */
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_image_dib_section.h"
#include "platform/cpu.h"
#include "simd/zgl_kernel_context.h"
#include "system/s_synchronism.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLQuillon3WindowProducer, "MirelGL::MGLQuillon3WindowProducer")

MGLQuillon3WindowProducer::StandardRenderer::StandardRenderer()
    : MGLRenderPolygonInterface(zglCreateRenderKernel()) {}

// Detaching comes first because it still talks to the kernel. The pointers are set to null because
// the base destructor runs next and detaches again, and it skips a null kernel.
MGLQuillon3WindowProducer::StandardRenderer::~StandardRenderer() {
  DetachTargetImage();
  if (m_pKernel) m_pKernel->slots.Release(m_pKernel);
  m_pKernel = nullptr;
  m_pSurface = nullptr;
}

MGLQuillon3WindowProducer::MGLQuillon3WindowProducer() = default;

MGLGenericWindow* MGLQuillon3WindowProducer::GetAttachedWindow() const { return m_window.Get(); }

MGLQuillon3WindowProducer::~MGLQuillon3WindowProducer() {
  m_context.ClearTargetState();
  // Members are destroyed in reverse order of declaration, so the images go before m_paintBuffer
  // and m_renderer; both have to let go of them here, while the images still exist.
  m_renderer.DetachTargetImage();
  m_paintBuffer.DetachTargetImage();
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_window.ReleaseReference();
}

void MGLQuillon3WindowProducer::CreatePair(MGLImage& color, MGLImage& depth, int32_t width, int32_t height) {
  // The old buffers go first, so an empty size leaves both images without pixels.
  color.ReleaseBuffer();
  depth.ReleaseBuffer();
  if (width <= 0 || height <= 0) return;
  color.CreateImage(width, height, formatRGB, 32, 0);
  depth.CreateImage(width, height, formatZ, 32, 0);
}

// Integer arithmetic as the window's aspect rule; either size empty leaves
// no view at all.
void MGLQuillon3WindowProducer::ComputeViewRect() {
  // Widened to 64 bits because the products below can exceed 32 bits.
  const int64_t lw = m_nLogicalWidth, lh = m_nLogicalHeight, cw = m_nClientWidth, ch = m_nClientHeight;
  if (lw <= 0 || lh <= 0 || cw <= 0 || ch <= 0) {
    m_viewRect = MGLImageRect(0, 0, 0, 0);
    return;
  }
  // Compares the two aspect ratios by cross-multiplying. A logical 400 x 300 in a client of 1000 x
  // 600 gives 240000 < 300000: the client is too wide, the width becomes 600 * 400 / 300 = 800,
  // and the rectangle is (100, 0, 800, 600).
  if (ch * lw < lh * cw) {
    const int64_t width = ch * lw / lh;
    m_viewRect = MGLImageRect(int32_t((cw - width) / 2), 0, int32_t(width), int32_t(ch));
  } else {
    // The client is too tall or matches exactly: 400 x 300 in 800 x 800 gives a height of 600 and
    // a y of 100.
    const int64_t height = lh * cw / lw;
    m_viewRect = MGLImageRect(0, int32_t((ch - height) / 2), int32_t(cw), int32_t(height));
  }
}

void MGLQuillon3WindowProducer::SetViewSize(MGLGenericWindow*, int32_t width, int32_t height) {
  // An unchanged size keeps the images and what is drawn in them.
  if (width == m_nLogicalWidth && height == m_nLogicalHeight) return;
  CreatePair(m_logicalColor, m_logicalDepth, width, height);
  m_nLogicalWidth = width;
  m_nLogicalHeight = height;
  ComputeViewRect();
}

void MGLQuillon3WindowProducer::SetDisplaySize(MGLGenericWindow*, int32_t width, int32_t height) {
  if (width == m_nClientWidth && height == m_nClientHeight) return;
  CreatePair(m_clientColor, m_clientDepth, width, height);
  m_nClientWidth = width;
  m_nClientHeight = height;
  ComputeViewRect();
}

void MGLQuillon3WindowProducer::AttachWindow(MGLGenericWindow* window) {
  m_window = window;
  m_hWindow = window ? window->GetWindowHandle() : nullptr;
}

void MGLQuillon3WindowProducer::DetachWindow(MGLGenericWindow*) {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    m_window.ReleaseReference();
  }
  m_hWindow = nullptr;
}

void MGLQuillon3WindowProducer::GetViewRect(MGLGenericWindow*, MGLImageRect* rect) {
  if (rect) *rect = m_viewRect;
}

void MGLQuillon3WindowProducer::GetViewTransform(MGLGenericWindow*, MGLAffine* affine) {
  if (affine) *affine = ViewTransform();
}

MGLAffine MGLQuillon3WindowProducer::ViewTransform() const {
  if (m_nLogicalWidth <= 0 || m_nLogicalHeight <= 0 || m_viewRect.w <= 0 || m_viewRect.h <= 0) return MGLAffine();
  // Scale on the diagonal, offset in the last two values: 400 x 300 shown at (100, 0, 800, 600)
  // scales by 2 and shifts by 100, so logical x 400 lands on 900.
  return MGLAffine(float(m_viewRect.w) / float(m_nLogicalWidth), 0.0f, 0.0f,
                   float(m_viewRect.h) / float(m_nLogicalHeight), float(m_viewRect.x), float(m_viewRect.y));
}

S3DRenderContext* MGLQuillon3WindowProducer::GetRenderContext(MGLGenericWindow*, uint64_t, const MGLImageRect* clip,
                                                              MGLImageObject* color, MGLImageObject* depth,
                                                              MGLImageObject* color2, MGLImageObject* depth2) {
  // With a right colour image the left pair is ignored; a caller drawing both views fetches the
  // context once for each.
  if (color2) {
    m_context.AttachTargetImage(color2, depth2, clip);
    m_context.ResetTransformation();
    m_context.SelectParallaxView(1);
    return &m_context;
  }
  if (color)
    m_context.AttachTargetImage(color, depth, clip);
  else
    m_context.AttachTargetImage(&m_logicalColor, m_bZBufferEnabled ? &m_logicalDepth : nullptr, clip);
  m_context.ResetTransformation();
  m_context.SelectParallaxView(0);
  return &m_context;
}

void MGLQuillon3WindowProducer::ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext*, uint64_t) {
  // Finish has to precede the detach, which discards primitives still queued. The detach in turn
  // has to precede the scaling, which may attach the same renderer to the client image.
  m_context.Finish();
  m_context.DetachTargetImage();
  if (!SameSizes()) ScaleToClient();
}

// The logical frame drawn into the client image through the display
// transformation; the paint buffer records it on machines with more than
// three processors.
void MGLQuillon3WindowProducer::ScaleToClient() {
  if (m_viewRect.w <= 0 || m_viewRect.h <= 0) return;
  const int processors = m_nProcessorsForTest > 0 ? m_nProcessorsForTest : platform::LogicalProcessorCount();
  const bool buffered = processors > kPaintBufferProcessors;
  MGLPaintContextInterface* painter = buffered ? static_cast<MGLPaintContextInterface*>(&m_paintBuffer)
                                               : static_cast<MGLPaintContextInterface*>(&m_renderer);
  const MGLAffine affine = ViewTransform();
  MGLPaintParam param;
  param.pAffine = &affine;
  painter->AttachTargetImage(&m_clientColor, nullptr, nullptr);
  // Only the view rectangle is drawn; this step does not paint the margins beside it.
  painter->DrawImage(param, &m_logicalColor, nullptr);
  painter->Finish();
  painter->DetachTargetImage();
  ++m_nScaleCount;
  m_bLastScaleBuffered = buffered;
}

S3DRenderContextInterface* MGLQuillon3WindowProducer::GetPaintContext(MGLGenericWindow*, uint64_t,
                                                                     const MGLImageRect* clip, MGLImageObject* color,
                                                                     MGLImageObject* depth, MGLImageObject*,
                                                                     MGLImageObject*) {
  if (color) {
    m_renderer.AttachTargetImage(color, depth, clip);
  } else if (SameSizes()) {
    m_renderer.AttachTargetImage(&m_logicalColor, &m_logicalDepth, clip);
  } else {
    MGLImageObject* zbuffer = m_bZBufferEnabled ? &m_clientDepth : nullptr;
    m_renderer.AttachTargetImage(&m_clientColor, zbuffer, clip);
    // The client depth image still holds the values of an earlier paint pass. It is cleared here,
    // on the next attach with depth enabled, and only if such a pass was noted as having used
    // depth.
    if (zbuffer && m_bClearPending) {
      m_renderer.FillClearTarget(0, clearTargetZBuffer);
      m_bClearPending = 0;
    }
  }
  m_renderer.ResetTransformation();
  return &m_renderer;
}

void MGLQuillon3WindowProducer::ReleasePaintContext(MGLGenericWindow*, S3DRenderContextInterface*, uint64_t) {
  m_bClearPending = m_renderer.IsDepthUsed() ? 1 : 0;
  m_renderer.Finish();
  m_renderer.DetachTargetImage();
}

bool MGLQuillon3WindowProducer::PresentView(MGLGenericWindow* window, uint64_t, bool) {
  MGLImage& shown = GetShownImage();
  // Null when the shown image is not backed by a DIB section, in which case there is nothing the
  // window could copy.
  MGLImageWin32DIBitmap* store = mglFindImageWin32DIBitmap(&shown);
  if (!store || !window) return false;
  // Pending changes must reach the buffer before its pixels are handed to the window.
  shown.FlushBufferInterfaces();
  const MGLImageBuffer& section = store->GetSectionBuffer();
  if (!store->GetSectionPixels()) return false;
  return window->PresentBuffer(section, 0, 0, nullptr) == 0;
}

int32_t MGLQuillon3WindowProducer::EnableZBuffer(MGLGenericWindow*, bool enable) {
  // The flag is read when a context is fetched, so a pass already under way keeps the depth image
  // it has.
  m_bZBufferEnabled = enable ? 1 : 0;
  return 0;
}

bool MGLQuillon3WindowProducer::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t* method) {
  return method && method[0] == u'\0';
}

bool MGLQuillon3WindowProducer::GetViewSize(MGLSize* size) {
  if (size) *size = MGLSize(m_nLogicalWidth, m_nLogicalHeight);
  return true;
}

}  // namespace MirelGL
