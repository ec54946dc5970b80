#include "common/mirelgl/render3d/s3d_render_context.h"

#include <new>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/window/mgl_render_polygon.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderContextInterface, "MirelGL::S3DRenderContextInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderParameterContext, "MirelGL::S3DRenderParameterContext")
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderContext, "MirelGL::S3DRenderContext")

// ---- S3DRenderContextInterface ----

S3DRenderDevice* S3DRenderContextInterface::GetRenderDevice(uint64_t) { return nullptr; }

int32_t S3DRenderContextInterface::SetRenderDevice(S3DRenderDevice*, uint32_t, uint32_t) { return 1; }

int32_t S3DRenderContextInterface::CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x,
                                              int32_t y, const MGLImageRect* rect) {
  if (!source) return 3;
  source->Finish();
  if (mode == 0) mode = kS3DCopyColor | kS3DCopyDepth;
  int32_t copied = 0;
  if (mode & kS3DCopyColor) {
    MGLImageObject* to = GetTargetImage();
    MGLImageObject* from = source->GetTargetImage();
    if (to && from && to != from && to->CopyImage(from, x, y, rect) == 0) ++copied;
  }
  if (mode & kS3DCopyDepth) {
    MGLImageObject* to = GetTargetZBuffer();
    MGLImageObject* from = source->GetTargetZBuffer();
    if (to && from && to != from && to->CopyImage(from, x, y, rect) == 0) ++copied;
  }
  return copied ? 0 : 1;
}

// ---- S3DRenderParameterContext ----

int32_t S3DRenderParameterContext::State::FillClearTarget(uint32_t argb, uint64_t flags) {
  return m_pOwner->FillClearTarget(argb, flags);
}
int32_t S3DRenderParameterContext::State::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb,
                                                        double z, uint64_t flags) {
  return m_pOwner->FillRectangle(x, y, w, h, argb, z, flags);
}
int32_t S3DRenderParameterContext::State::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb,
                                                      double z, uint64_t flags) {
  return m_pOwner->FillPolygon(points, count, argb, z, flags);
}
int32_t S3DRenderParameterContext::State::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                                    const MGLImageRect* clip) {
  return m_pOwner->DrawImage(param, image, clip);
}
int32_t S3DRenderParameterContext::State::Flush() { return m_pOwner->Flush(); }
int32_t S3DRenderParameterContext::State::Finish() { return m_pOwner->Finish(); }

S3DRenderParameterContext::S3DRenderParameterContext() = default;

S3DRenderParameterContext::~S3DRenderParameterContext() = default;

MGLImageObject* S3DRenderParameterContext::GetTargetImage() { return m_state.GetTargetImage(); }
MGLImageObject* S3DRenderParameterContext::GetTargetZBuffer() { return m_state.GetTargetZBuffer(); }
int32_t S3DRenderParameterContext::GetViewPort(MGLImageRect* rect) { return m_state.GetViewPort(rect); }
int32_t S3DRenderParameterContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                     const MGLImageRect* view) {
  return m_state.AttachTargetImage(target, zbuffer, view);
}
int32_t S3DRenderParameterContext::DetachTargetImage() { return m_state.DetachTargetImage(); }
int32_t S3DRenderParameterContext::AppendTransformation(const MGLAffine& a, int32_t t) {
  return m_state.AppendTransformation(a, t);
}
int32_t S3DRenderParameterContext::SetTransformation(const MGLAffine& a, int32_t t) {
  return m_state.SetTransformation(a, t);
}
int32_t S3DRenderParameterContext::CurrentAffine(MGLAffine* a) { return m_state.CurrentAffine(a); }
int32_t S3DRenderParameterContext::CurrentTransparency() { return m_state.CurrentTransparency(); }
int32_t S3DRenderParameterContext::PushTransformation() { return m_state.PushTransformation(); }
int32_t S3DRenderParameterContext::PopTransformation() { return m_state.PopTransformation(); }
int32_t S3DRenderParameterContext::ResetTransformation() { return m_state.ResetTransformation(); }
void S3DRenderParameterContext::SetPaintFlags(uint64_t flags) { m_state.SetPaintFlags(flags); }
uint64_t S3DRenderParameterContext::GetPaintFlags() { return m_state.GetPaintFlags(); }
int32_t S3DRenderParameterContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                            int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                            const MGLImageRect* clip) {
  return m_state.DrawMesh(dst, src, width, height, param, image, clip);
}
int32_t S3DRenderParameterContext::DrawImages(uint32_t count, const MGLPaintParam* params,
                                              MGLImageObject* const* images, const MGLImageRect* clips) {
  return m_state.DrawImages(count, params, images, clips);
}
bool S3DRenderParameterContext::TopTransformation(MGLAffine* a) const { return m_state.TopTransformation(a); }

int32_t S3DRenderParameterContext::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  if (screen) {
    m_vScreen[0] = screen[0];
    m_vScreen[1] = screen[1];
    m_vScreen[2] = screen[2];
  }
  m_zScale = zScale;
  m_pixelAspect = pixelAspect;
  return 0;
}

int32_t S3DRenderParameterContext::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  m_xParallax = xParallax;
  m_zFocusRate = zFocusRate;
  m_xScreenDelta = xScreenDelta;
  return 0;
}

int32_t S3DRenderParameterContext::SelectParallaxView(int32_t view) {
  m_nParallaxView = view;
  return 0;
}

// ---- S3DRenderContext ----

S3DRenderContext::S3DRenderContext(S3DRenderContextInterface* device, bool owned)
    : m_pDevice(device), m_bOwned(device && owned) {}

S3DRenderContext::~S3DRenderContext() { DropDevice(); }

void S3DRenderContext::DropDevice() {
  if (m_bOwned) delete m_pDevice;
  m_pDevice = nullptr;
  m_bOwned = false;
}

S3DRenderContextInterface* S3DRenderContext::NewRenderContext(int32_t kind) {
  switch (kind) {
    case 2:  // software buffered 3D renderer: not in this library
    case 3:  // OpenGL buffered renderer: not in this library
      return nullptr;
    default:
      return new MGLStandardRenderContext;
  }
}

int32_t S3DRenderContext::SetRenderContext(S3DRenderContextInterface* device, bool owned) {
  if (device == this) return 3;
  if (device != m_pDevice) DropDevice();
  m_pDevice = device;
  m_bOwned = device && owned;
  ClearTargetState();
  return 0;
}

void S3DRenderContext::ClearTargetState() {
  m_pTarget = nullptr;
  m_pZBuffer = nullptr;
}

MGLImageObject* S3DRenderContext::GetTargetImage() { return m_pDevice ? m_pTarget : nullptr; }
MGLImageObject* S3DRenderContext::GetTargetZBuffer() { return m_pDevice ? m_pZBuffer : nullptr; }
int32_t S3DRenderContext::GetViewPort(MGLImageRect* rect) { return m_pDevice ? m_pDevice->GetViewPort(rect) : 3; }

int32_t S3DRenderContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                            const MGLImageRect* view) {
  if (!m_pDevice) return 3;
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  // The device starts from what was set on this context (a new device
  // may not have seen it).
  if (m_bProjectionSet) m_pDevice->SetProjectionScreen(m_vScreen, m_zScale, m_pixelAspect);
  if (m_bParallaxSet) m_pDevice->SetParallax(m_xParallax, m_zFocusRate, m_xScreenDelta);
  m_pDevice->SelectParallaxView(m_nParallaxView);
  return m_pDevice->AttachTargetImage(target, zbuffer, view);
}

int32_t S3DRenderContext::DetachTargetImage() {
  ClearTargetState();
  return m_pDevice ? m_pDevice->DetachTargetImage() : 3;
}

int32_t S3DRenderContext::AppendTransformation(const MGLAffine& a, int32_t t) {
  return m_pDevice ? m_pDevice->AppendTransformation(a, t) : 3;
}
int32_t S3DRenderContext::SetTransformation(const MGLAffine& a, int32_t t) {
  return m_pDevice ? m_pDevice->SetTransformation(a, t) : 3;
}
int32_t S3DRenderContext::CurrentAffine(MGLAffine* a) { return m_pDevice ? m_pDevice->CurrentAffine(a) : 3; }
int32_t S3DRenderContext::CurrentTransparency() { return m_pDevice ? m_pDevice->CurrentTransparency() : 0; }
int32_t S3DRenderContext::PushTransformation() { return m_pDevice ? m_pDevice->PushTransformation() : 3; }
int32_t S3DRenderContext::PopTransformation() { return m_pDevice ? m_pDevice->PopTransformation() : 3; }
int32_t S3DRenderContext::ResetTransformation() { return m_pDevice ? m_pDevice->ResetTransformation() : 3; }
void S3DRenderContext::SetPaintFlags(uint64_t flags) {
  if (m_pDevice) m_pDevice->SetPaintFlags(flags);
}
uint64_t S3DRenderContext::GetPaintFlags() { return m_pDevice ? m_pDevice->GetPaintFlags() : 0; }
int32_t S3DRenderContext::FillClearTarget(uint32_t argb, uint64_t flags) {
  return m_pDevice ? m_pDevice->FillClearTarget(argb, flags) : 3;
}
int32_t S3DRenderContext::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                                        uint64_t flags) {
  return m_pDevice ? m_pDevice->FillRectangle(x, y, w, h, argb, z, flags) : 3;
}
int32_t S3DRenderContext::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                      uint64_t flags) {
  return m_pDevice ? m_pDevice->FillPolygon(points, count, argb, z, flags) : 3;
}
int32_t S3DRenderContext::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  return m_pDevice ? m_pDevice->DrawImage(param, image, clip) : 3;
}
int32_t S3DRenderContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width,
                                   int32_t height, const MGLPaintParam& param, MGLImageObject* image,
                                   const MGLImageRect* clip) {
  return m_pDevice ? m_pDevice->DrawMesh(dst, src, width, height, param, image, clip) : 3;
}
int32_t S3DRenderContext::DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                                     const MGLImageRect* clips) {
  return m_pDevice ? m_pDevice->DrawImages(count, params, images, clips) : 3;
}
int32_t S3DRenderContext::Flush() { return m_pDevice ? m_pDevice->Flush() : 3; }
int32_t S3DRenderContext::Finish() { return m_pDevice ? m_pDevice->Finish() : 3; }

int32_t S3DRenderContext::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  m_bProjectionSet = true;
  if (screen) {
    m_vScreen[0] = screen[0];
    m_vScreen[1] = screen[1];
    m_vScreen[2] = screen[2];
  }
  m_zScale = zScale;
  m_pixelAspect = pixelAspect;
  return m_pDevice ? m_pDevice->SetProjectionScreen(m_vScreen, zScale, pixelAspect) : 0;
}

int32_t S3DRenderContext::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  m_bParallaxSet = true;
  m_xParallax = xParallax;
  m_zFocusRate = zFocusRate;
  m_xScreenDelta = xScreenDelta;
  return m_pDevice ? m_pDevice->SetParallax(xParallax, zFocusRate, xScreenDelta) : 0;
}

int32_t S3DRenderContext::SelectParallaxView(int32_t view) {
  m_nParallaxView = view;
  return m_pDevice ? m_pDevice->SelectParallaxView(view) : 0;
}

int32_t S3DRenderContext::CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                                     const MGLImageRect* rect) {
  if (!source) return 3;
  if (!m_pDevice) return 1;
  return S3DRenderContextInterface::CopyTargetImage(source, mode, x, y, rect);
}

}  // namespace MirelGL
