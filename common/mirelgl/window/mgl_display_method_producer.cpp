/*
 * Wraps a window's view producer so that a frame can be drawn into images held here and then shown
 * by a display method, such as an anaglyph or interleaved stereo view. Rendering calls go to the
 * inner producer; with a display method set, the context calls swap the caller's targets for the
 * wrapper's left, right and depth images, and PresentView hands the colour images to the method.
 * Size, attach and move notices go to both. Full screen and stereo mode calls go to the display
 * method alone. Either part may be absent, and each forwarder checks for that.
 */
#include "common/mirelgl/window/mgl_display_method_producer.h"

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowDisplayMethodProducer, "MirelGL::MGLWindowDisplayMethodProducer")

namespace {

template <class Method>
MGLWindowDisplayMethod* MakeMethod() {
  return new Method;  // null when the heap is full
}

// The mode names with a display method, compared exactly.
const struct {
  const char16_t* name;
  // Stored as a function, so an object is created only for the entry whose name matches.
  MGLWindowDisplayMethod* (*make)();
} kMethods[] = {
    {u"AnaglyphView", &MakeMethod<MGLAnaglyphGDIDisplayMethod>},
    {u"InterleavedView", &MakeMethod<MGLInterleavedGDIDisplayMethod>},
    {u"NVStereoBLT", &MakeMethod<MGLNvidia3DVisionDisplayMethod>},
};

// Stops at the first difference or at the end of a. The final comparison rejects a mere prefix:
// "Anaglyph" against "AnaglyphView" ends with a zero against 'V'.
bool SameName(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

// Null for a null or unknown name. Each match makes a new object, which SetDisplayMethod can take
// into ownership.
MGLWindowDisplayMethod* MGLWindowDisplayMethodProducer::CreateDisplayMethod(const char16_t* name) {
  if (!name) return nullptr;
  for (const auto& entry : kMethods)
    if (SameName(name, entry.name)) return entry.make();
  return nullptr;
}

MGLWindowDisplayMethodProducer::MGLWindowDisplayMethodProducer(MGLGenericWindow* window,
                                                               MGLWindowViewProducer* inner, bool ownsInner)
    : m_pWindow(window), m_pInnerProducer(inner), m_bOwnsInner(ownsInner) {}

// The display method is always owned and deleted here; the inner producer is deleted only while
// m_bOwnsInner is set, that is, not after TakeInnerProducer.
MGLWindowDisplayMethodProducer::~MGLWindowDisplayMethodProducer() {
  delete m_pDisplayMethod;
  m_pDisplayMethod = nullptr;
  if (m_bOwnsInner) delete m_pInnerProducer;
  m_pInnerProducer = nullptr;
}

void MGLWindowDisplayMethodProducer::SetDisplayMethod(MGLWindowDisplayMethod* method) {
  // Setting the current method again must do nothing, since the code below would delete the object
  // and then go on using it.
  if (m_pDisplayMethod == method) return;
  if (m_pDisplayMethod) {
    // The old method is detached while it still exists, and before the new one is attached, so the
    // two are not attached to the window at once.
    m_pDisplayMethod->DetachWindow(m_pWindow);
    delete m_pDisplayMethod;
  }
  m_pDisplayMethod = method;
  if (!method) return;
  method->AttachWindow(m_pWindow);
  // A method set after the window got its size has missed that notice, so the recorded size and a
  // move notice are passed on now. SetDisplaySize keeps m_displaySize for this purpose.
  method->SetDisplaySize(m_pWindow, m_displaySize.w, m_displaySize.h);
  method->OnWindowMoved(m_pWindow);
}

// After this call the caller is responsible for deleting the producer, and must keep it alive for
// as long as the wrapper may still forward to it.
MGLWindowViewProducer* MGLWindowDisplayMethodProducer::TakeInnerProducer() {
  // The wrapper keeps forwarding to it: a frame that began with the wrapper
  // gives its contexts back through it after a listener unwrapped it.
  m_bOwnsInner = false;
  return m_pInnerProducer;
}

uint32_t MGLWindowDisplayMethodProducer::GetCapabilityFlags() {
  return m_pInnerProducer ? m_pInnerProducer->GetCapabilityFlags() : 0;
}

void MGLWindowDisplayMethodProducer::SetViewSize(MGLGenericWindow* window, int32_t width, int32_t height) {
  // The view size goes to the inner producer only; the display method is told the display size
  // instead.
  if (m_pInnerProducer) m_pInnerProducer->SetViewSize(window, width, height);
  m_viewSize = MGLSize(width, height);
}

void MGLWindowDisplayMethodProducer::SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) {
  if (m_pInnerProducer) m_pInnerProducer->SetDisplaySize(window, width, height);
  if (m_pDisplayMethod) m_pDisplayMethod->SetDisplaySize(window, width, height);
  m_displaySize = MGLSize(width, height);
  // Failures leave the images empty; they are not reported.
  for (MGLImage* image : {&m_leftImage, &m_rightImage, &m_depthImage}) image->ReleaseBuffer();
  // The old images are already released at this point, so a zero or negative size leaves all three
  // empty.
  if (width <= 0 || height <= 0) return;
  // Both colour images match the display size and are created in memory, while the depth image is
  // created on the device only. The right image is made even when the method is not stereo, so a
  // change of IsStereoView needs no new images.
  m_leftImage.CreateImage(width, height, formatABGR, 32, MGLImageObject::bufferOnMemory, 1);
  m_rightImage.CreateImage(width, height, formatABGR, 32, MGLImageObject::bufferOnMemory, 1);
  m_depthImage.CreateImage(width, height, formatDepth, 32, MGLImageObject::bufferOnDeviceOnly, 1);
}

void MGLWindowDisplayMethodProducer::AttachWindow(MGLGenericWindow* window) {
  if (m_pInnerProducer) m_pInnerProducer->AttachWindow(window);
  if (m_pDisplayMethod) m_pDisplayMethod->AttachWindow(window);
}

void MGLWindowDisplayMethodProducer::DetachWindow(MGLGenericWindow* window) {
  if (m_pInnerProducer) m_pInnerProducer->DetachWindow(window);
  if (m_pDisplayMethod) m_pDisplayMethod->DetachWindow(window);
}

void MGLWindowDisplayMethodProducer::OnWindowMoved(MGLGenericWindow* window) {
  if (m_pInnerProducer) m_pInnerProducer->OnWindowMoved(window);
  if (m_pDisplayMethod) m_pDisplayMethod->OnWindowMoved(window);
}

bool MGLWindowDisplayMethodProducer::EnterFullScreen(MGLGenericWindow* window, int32_t bitsPerPixel,
                                                     int32_t refreshRate, bool changePhysicalMode,
                                                     const char* monitor) {
  // Without a display method the answer is false; the inner producer is not asked.
  return m_pDisplayMethod &&
         m_pDisplayMethod->EnterFullScreen(window, bitsPerPixel, refreshRate, changePhysicalMode, monitor);
}

void MGLWindowDisplayMethodProducer::LeaveFullScreen(MGLGenericWindow* window) {
  if (m_pDisplayMethod) m_pDisplayMethod->LeaveFullScreen(window);
}

void MGLWindowDisplayMethodProducer::GetViewRect(MGLGenericWindow* window, MGLImageRect* rect) {
  // Without an inner producer the caller's rectangle is left untouched, so it should hold a usable
  // value before the call.
  if (m_pInnerProducer) m_pInnerProducer->GetViewRect(window, rect);
}

bool MGLWindowDisplayMethodProducer::FillRenderRect(MGLGenericWindow* window, MGLImageRect* rect) {
  return m_pInnerProducer && m_pInnerProducer->FillRenderRect(window, rect);
}

void MGLWindowDisplayMethodProducer::GetViewTransform(MGLGenericWindow* window, MGLAffine* affine) {
  if (m_pInnerProducer) m_pInnerProducer->GetViewTransform(window, affine);
}

int32_t MGLWindowDisplayMethodProducer::BeginRender(MGLGenericWindow* window) {
  // A missing inner producer is reported as 1, not 0.
  return m_pInnerProducer ? m_pInnerProducer->BeginRender(window) : 1;
}

void MGLWindowDisplayMethodProducer::EndRender(MGLGenericWindow* window) {
  if (m_pInnerProducer) m_pInnerProducer->EndRender(window);
}

// With no display method the caller's targets pass through unchanged. With one, they are ignored
// and the wrapper's images are used, since those are what PresentView shows later.
S3DRenderContext* MGLWindowDisplayMethodProducer::GetRenderContext(MGLGenericWindow* window, uint64_t flag,
                                                                   const MGLImageRect* clip, MGLImageObject* color,
                                                                   MGLImageObject* depth, MGLImageObject* rightColor,
                                                                   MGLImageObject* rightDepth) {
  if (!m_pInnerProducer) return nullptr;
  if (!m_pDisplayMethod)
    return m_pInnerProducer->GetRenderContext(window, flag, clip, color, depth, rightColor, rightDepth);
  const bool stereo = m_pDisplayMethod->IsStereoView();
  // Both eyes share the one depth image; without stereo the right targets are null.
  return m_pInnerProducer->GetRenderContext(window, flag, clip, &m_leftImage, &m_depthImage,
                                            stereo ? &m_rightImage : nullptr, stereo ? &m_depthImage : nullptr);
}

void MGLWindowDisplayMethodProducer::ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context,
                                                          uint64_t flag) {
  // The context returns to the producer that gave it, whatever display method is set by now.
  if (m_pInnerProducer) m_pInnerProducer->ReleaseRenderContext(window, context, flag);
}

// Chooses the targets by the same rule as GetRenderContext, so painting and 3D rendering of a
// frame land in the same images.
S3DRenderContextInterface* MGLWindowDisplayMethodProducer::GetPaintContext(
    MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip, MGLImageObject* color, MGLImageObject* depth,
    MGLImageObject* rightColor, MGLImageObject* rightDepth) {
  if (!m_pInnerProducer) return nullptr;
  if (!m_pDisplayMethod)
    return m_pInnerProducer->GetPaintContext(window, flag, clip, color, depth, rightColor, rightDepth);
  const bool stereo = m_pDisplayMethod->IsStereoView();
  return m_pInnerProducer->GetPaintContext(window, flag, clip, &m_leftImage, &m_depthImage,
                                           stereo ? &m_rightImage : nullptr, stereo ? &m_depthImage : nullptr);
}

void MGLWindowDisplayMethodProducer::ReleasePaintContext(MGLGenericWindow* window,
                                                         S3DRenderContextInterface* context, uint64_t flag) {
  if (m_pInnerProducer) m_pInnerProducer->ReleasePaintContext(window, context, flag);
}

// False tells the caller that nothing was presented here, which is the case without a display
// method. The flag and the last argument are not used. The right image is passed only in stereo,
// matching the targets chosen when the contexts were handed out.
bool MGLWindowDisplayMethodProducer::PresentView(MGLGenericWindow* window, uint64_t, bool) {
  if (!m_pDisplayMethod) return false;
  return m_pDisplayMethod->PresentView(window, &m_leftImage,
                                       m_pDisplayMethod->IsStereoView() ? &m_rightImage : nullptr);
}

int32_t MGLWindowDisplayMethodProducer::SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method,
                                                             uint64_t parameter) {
  // Answers 1 when there is no display method to take the mode.
  return m_pDisplayMethod ? m_pDisplayMethod->SetStereoDisplayMode(window, method, parameter) : 1;
}

bool MGLWindowDisplayMethodProducer::IsStereoView() {
  // No display method means no stereo, even if the inner producer has a stereo view of its own.
  return m_pDisplayMethod && m_pDisplayMethod->IsStereoView();
}

bool MGLWindowDisplayMethodProducer::IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method) {
  return m_pDisplayMethod && m_pDisplayMethod->IsSupportedStereoDisplayMode(window, method);
}

bool MGLWindowDisplayMethodProducer::GetViewSize(MGLSize* size) {
  // Asks the inner producer, not the size recorded by SetViewSize; false without one, with size
  // left as it was.
  return m_pInnerProducer && m_pInnerProducer->GetViewSize(size);
}

S3DRenderDevice* MGLWindowDisplayMethodProducer::GetRenderDevice() {
  return m_pInnerProducer ? m_pInnerProducer->GetRenderDevice() : nullptr;
}

}  // namespace MirelGL
