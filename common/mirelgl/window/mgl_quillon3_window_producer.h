// MGLQuillon3WindowProducer: the software view producer every MGLWindow
// starts with. It renders into images in memory and copies the finished
// frame into the window.
//
// Images: a colour and a depth image of the logical display size (what the
// application draws into) and a colour and a depth image of the client
// size. When the two sizes differ the logical frame is scaled into the
// client image, keeping the aspect ratio and centred at viewRect, before it
// is shown; equal sizes render and present straight from logicalColor.
//
// Invariants:
// - viewRect is recomputed after every size change; while either size is
//   empty it is {0, 0, 0, 0} and the transformation is the identity (no
//   division by an empty size).
// - The renderer is attached to a target only between a get and a release
//   of the render context, or of the paint context.
// - The render context (the 3D pass) draws into the logical images; its
//   release scales them into the client image when the sizes differ. The
//   paint context (the 2D pass, over the shown image) draws into the client
//   images, or the logical ones when the sizes are equal.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelgl/window/mgl_window_producer.h"

namespace MirelGL {

class MGLQuillon3WindowProducer : public MGLWindowViewProducer {
  ZSL_DECLARE_CLASS(MGLQuillon3WindowProducer, MGLWindowViewProducer)
 public:
  // The software polygon renderer over a software render context of its
  // own, released first when the renderer goes.
  class StandardRenderer : public MGLRenderPolygonInterface {
   public:
    StandardRenderer();
    ~StandardRenderer() override;
  };

  // Above this many logical processors the scaling step records through
  // the paint buffer.
  static constexpr int kPaintBufferProcessors = 3;

  MGLQuillon3WindowProducer();
  ~MGLQuillon3WindowProducer() override;

  uint32_t GetCapabilityFlags() override { return capRenderOnCallingThread; }
  void SetViewSize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void AttachWindow(MGLGenericWindow* window) override;
  void DetachWindow(MGLGenericWindow* window) override;
  void OnWindowMoved(MGLGenericWindow*) override {}
  bool EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) override { return false; }
  void LeaveFullScreen(MGLGenericWindow*) override {}
  void GetViewRect(MGLGenericWindow* window, MGLImageRect* rect) override;
  bool FillRenderRect(MGLGenericWindow*, MGLImageRect*) override { return false; }
  void GetViewTransform(MGLGenericWindow* window, MGLAffine* affine) override;
  int32_t BeginRender(MGLGenericWindow*) override { return 0; }
  void EndRender(MGLGenericWindow*) override {}
  // The wrapper over the renderer, attached to the logical images (or to
  // the given ones; a right colour image alone selects the right view).
  S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                     MGLImageObject* color, MGLImageObject* depth, MGLImageObject* rightColor,
                                     MGLImageObject* rightDepth) override;
  // Scales the logical frame into the client image when the sizes differ.
  void ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context, uint64_t flag) override;
  // The renderer attached to the given target, else to the client images
  // (the logical ones when the sizes are equal), with a pending depth
  // clear done (see the header comment).
  S3DRenderContextInterface* GetPaintContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                             MGLImageObject* color, MGLImageObject* depth,
                                             MGLImageObject* rightColor, MGLImageObject* rightDepth) override;
  void ReleasePaintContext(MGLGenericWindow* window, S3DRenderContextInterface* context, uint64_t flag) override;
  bool PresentView(MGLGenericWindow* window, uint64_t flags, bool primary) override;
  int32_t EnableZBuffer(MGLGenericWindow* window, bool enable) override;
  int32_t EnableLayeredOutput(MGLGenericWindow*, int32_t) override { return 0; }
  int32_t SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) override { return 0; }
  bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method) override;
  bool GetViewSize(MGLSize* size) override;
  S3DRenderDevice* GetRenderDevice() override { return nullptr; }

  // State, for the window and tests.
  const MGLImageRect& GetViewRect() const { return m_viewRect; }
  MGLSize GetLogicalSize() const { return MGLSize(m_nLogicalWidth, m_nLogicalHeight); }
  MGLSize GetClientSize() const { return MGLSize(m_nClientWidth, m_nClientHeight); }
  bool IsZBufferEnabled() const { return m_bZBufferEnabled != 0; }
  bool IsClearPending() const { return m_bClearPending != 0; }
  void* GetAttachedHandle() const { return m_hWindow; }
  // Out of line: the window's class is only declared here.
  MGLGenericWindow* GetAttachedWindow() const;
  StandardRenderer& GetRenderer() { return m_renderer; }
  MGLImage& GetLogicalColor() { return m_logicalColor; }
  MGLImage& GetLogicalDepth() { return m_logicalDepth; }
  MGLImage& GetClientColor() { return m_clientColor; }
  MGLImage& GetClientDepth() { return m_clientDepth; }
  // The image present shows.
  MGLImage& GetShownImage() { return SameSizes() ? m_logicalColor : m_clientColor; }
  // Scaling steps done so far, and whether the last went through the
  // paint buffer.
  uint32_t GetScaleCount() const { return m_nScaleCount; }
  bool LastScaleBuffered() const { return m_bLastScaleBuffered; }
  // Overrides the processor count used to choose the scaling painter (0:
  // the machine's).
  void SetProcessorCountForTest(int count) { m_nProcessorsForTest = count; }

 private:
  bool SameSizes() const { return m_nLogicalWidth == m_nClientWidth && m_nLogicalHeight == m_nClientHeight; }
  void ComputeViewRect();
  // The logical view scaled into the view rectangle; the identity while
  // either is empty.
  MGLAffine ViewTransform() const;
  // Recreates the pair as width x height (colour RGB 32, depth Z 32).
  static void CreatePair(MGLImage& color, MGLImage& depth, int32_t width, int32_t height);
  void ScaleToClient();

  MSystem::SSmartReference<MGLGenericWindow> m_window;
  void* m_hWindow = nullptr;
  StandardRenderer m_renderer;
  MGLPaintBuffer m_paintBuffer;
  uint8_t m_bZBufferEnabled = 0;
  uint8_t m_bClearPending = 0;
  int32_t m_nLogicalWidth = 0, m_nLogicalHeight = 0;
  int32_t m_nClientWidth = 0, m_nClientHeight = 0;
  MGLImageRect m_viewRect{0, 0, 0, 0};
  MGLImage m_logicalColor, m_logicalDepth, m_clientColor, m_clientDepth;
  // The wrapper handed out by GetRenderContext (the renderer is not owned).
  S3DRenderContext m_context{&m_renderer, false};
  uint32_t m_nScaleCount = 0;
  bool m_bLastScaleBuffered = false;
  int m_nProcessorsForTest = 0;
};

}  // namespace MirelGL
