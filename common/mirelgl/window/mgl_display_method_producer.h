// MGLWindowDisplayMethodProducer: the view producer a window puts around
// its own producer for a stereo display mode that producer does not
// support. The inner producer renders into the wrapper's images (left, and
// right for a stereo method, sharing one depth image) and the display
// method presents them.
//
// Invariants:
// - The wrapper owns its display method and, unless told otherwise, its
//   inner producer; the window's framework owns the wrapper.
// - leftImage and rightImage are displaySize 32-bit ABGR images in memory,
//   depthImage a 32-bit device-only depth image, remade at every
//   SetDisplaySize (empty while the size is).
// - With a method the caller's render and paint targets are ignored: the
//   wrapper's images are the targets.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_window_display_method.h"
#include "common/mirelgl/window/mgl_window_producer.h"

namespace MirelGL {

class MGLWindowDisplayMethodProducer : public MGLWindowViewProducer {
  ZSL_DECLARE_CLASS(MGLWindowDisplayMethodProducer, MGLWindowViewProducer)
 public:
  // A new method for the mode name, compared exactly ("AnaglyphView",
  // "InterleavedView", "NVStereoBLT"); null for any other name or when
  // there is no memory.
  static MGLWindowDisplayMethod* CreateDisplayMethod(const char16_t* name);

  // Wraps inner (owned when ownsInner).
  MGLWindowDisplayMethodProducer(MGLGenericWindow* window, MGLWindowViewProducer* inner, bool ownsInner = true);
  MGLWindowDisplayMethodProducer(const MGLWindowDisplayMethodProducer&) = delete;
  MGLWindowDisplayMethodProducer& operator=(const MGLWindowDisplayMethodProducer&) = delete;
  // Deletes the method, then the inner producer; the images go last.
  ~MGLWindowDisplayMethodProducer() override;

  // The old method is detached and deleted; a new one is attached and told
  // the display size.
  void SetDisplayMethod(MGLWindowDisplayMethod* method);
  MGLWindowDisplayMethod* GetDisplayMethod() const { return m_pDisplayMethod; }
  MGLWindowViewProducer* GetInnerProducer() const { return m_pInnerProducer; }
  bool OwnsInnerProducer() const { return m_bOwnsInner; }
  // Hands the inner producer out: the wrapper no longer owns it, but
  // forwards to it until it is deleted itself.
  MGLWindowViewProducer* TakeInnerProducer();

  MGLSize GetStoredViewSize() const { return m_viewSize; }
  MGLSize GetStoredDisplaySize() const { return m_displaySize; }
  MGLImage& GetLeftImage() { return m_leftImage; }
  MGLImage& GetRightImage() { return m_rightImage; }
  MGLImage& GetDepthImage() { return m_depthImage; }

  uint32_t GetCapabilityFlags() override;
  void SetViewSize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void AttachWindow(MGLGenericWindow* window) override;
  void DetachWindow(MGLGenericWindow* window) override;
  void OnWindowMoved(MGLGenericWindow* window) override;
  bool EnterFullScreen(MGLGenericWindow* window, int32_t bitsPerPixel, int32_t refreshRate, bool changePhysicalMode,
                       const char* monitor) override;
  void LeaveFullScreen(MGLGenericWindow* window) override;
  void GetViewRect(MGLGenericWindow* window, MGLImageRect* rect) override;
  bool FillRenderRect(MGLGenericWindow* window, MGLImageRect* rect) override;
  void GetViewTransform(MGLGenericWindow* window, MGLAffine* affine) override;
  int32_t BeginRender(MGLGenericWindow* window) override;
  void EndRender(MGLGenericWindow* window) override;
  S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                     MGLImageObject* color, MGLImageObject* depth, MGLImageObject* rightColor,
                                     MGLImageObject* rightDepth) override;
  void ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context, uint64_t flag) override;
  S3DRenderContextInterface* GetPaintContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                             MGLImageObject* color, MGLImageObject* depth,
                                             MGLImageObject* rightColor, MGLImageObject* rightDepth) override;
  void ReleasePaintContext(MGLGenericWindow* window, S3DRenderContextInterface* context, uint64_t flag) override;
  bool PresentView(MGLGenericWindow* window, uint64_t flags, bool primary) override;
  // Neither is forwarded: 0.
  int32_t EnableZBuffer(MGLGenericWindow*, bool) override { return 0; }
  int32_t EnableLayeredOutput(MGLGenericWindow*, int32_t) override { return 0; }
  int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter) override;
  bool IsStereoView() override;
  bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method) override;
  bool GetViewSize(MGLSize* size) override;
  S3DRenderDevice* GetRenderDevice() override;

 private:
  MGLGenericWindow* m_pWindow;
  MGLSize m_viewSize;
  MGLSize m_displaySize;
  MGLWindowDisplayMethod* m_pDisplayMethod = nullptr;
  MGLWindowViewProducer* m_pInnerProducer;
  bool m_bOwnsInner;
  MGLImage m_leftImage, m_rightImage, m_depthImage;
};

}  // namespace MirelGL
