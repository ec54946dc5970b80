// The view producer that fills and presents a window's content, and the
// view framework every generic window embeds around it.
//
// A producer is told of the window's life (attach, detach, moves, sizes,
// full screen), hands out the render context of the window's 3D pass and
// the paint context of its 2D pass, maps positions between the view (what
// the application draws, of the view size) and the display (the window's
// surface), and presents the finished frame. Its operations below are in
// slot order; every one has a harmless default, so a producer implements
// only what it supports.
//
// The framework drives one frame (RenderFrame) under the window lock:
//   begin of frame of the paint and direct paint interfaces;
//   each active secondary producer, in registration order, renders its own
//     view with the content painted into its context (it is the thread's
//     current secondary producer meanwhile);
//   unless an active selected producer replaces the main view: the main
//     producer's 3D pass (paint interface into the render context) and 2D
//     pass (exterior frame and direct paint interface into the paint
//     context), once per eye for a stereo producer;
//   end of frame of both interfaces.
// It holds the main producer (deleted with the framework when it owns it),
// the secondary producers (synchronised references: one that dies drops
// out) and the exterior background frame (references to its images).
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "system/mgl_abstract_window.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLGenericWindow;
class MGLImageObject;
class MGLPaintInterface;
class S3DRenderContext;
class S3DRenderContextInterface;
class S3DRenderDevice;
struct MGLImageRect;
struct MGLSize;

class MGLWindowViewProducer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLWindowViewProducer, MSystem::SObject)
 public:
  using RealPoint = MGLAbstractWindow::RealPoint;
  // Capability flags.
  enum : uint32_t { capRenderOnCallingThread = 0x1 };

  MGLWindowViewProducer() = default;
  ~MGLWindowViewProducer() override = default;

  // 1
  virtual uint32_t GetCapabilityFlags() { return 0; }
  // 2: the size of the rendered view (the window's display size).
  virtual void SetViewSize(MGLGenericWindow* window, int32_t width, int32_t height);
  // 3: the size of the window's display surface (its client area).
  virtual void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height);
  // 4, 5, 6
  virtual void AttachWindow(MGLGenericWindow* window);
  virtual void DetachWindow(MGLGenericWindow* window);
  virtual void OnWindowMoved(MGLGenericWindow* window);
  // 7: true when the producer takes full screen over itself. 8.
  virtual bool EnterFullScreen(MGLGenericWindow* window, int32_t bitsPerPixel, int32_t refreshRate,
                               bool changePhysicalMode, const char* monitor);
  virtual void LeaveFullScreen(MGLGenericWindow* window);
  // 9: the view's rectangle on the display; by default the client area.
  virtual void GetViewRect(MGLGenericWindow* window, MGLImageRect* rect);
  // 10: true when the producer filled the render rectangle itself.
  virtual bool FillRenderRect(MGLGenericWindow* window, MGLImageRect* rect);
  // 11: view to display positions, into a transform the caller prefilled
  // with the identity; by default the scaling of the view size into the
  // client area.
  virtual void GetViewTransform(MGLGenericWindow* window, MGLAffine* affine);
  // 12, 13: the point through GetViewTransform and its inverse (a
  // singular transform multiplies by its determinant instead of dividing).
  virtual RealPoint* MapViewToDisplay(MGLGenericWindow* window, RealPoint* point);
  virtual RealPoint* MapDisplayToView(MGLGenericWindow* window, RealPoint* point);
  // 14: 0 when rendering can start. 15.
  virtual int32_t BeginRender(MGLGenericWindow* window);
  virtual void EndRender(MGLGenericWindow* window);
  // 16: the render context of the 3D pass (null: no 3D pass) into the
  // given targets, or the producer's own when they are null; the right
  // pair is the right eye's. 17 gives it back.
  virtual S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                             MGLImageObject* color, MGLImageObject* depth,
                                             MGLImageObject* rightColor, MGLImageObject* rightDepth);
  virtual void ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context, uint64_t flag);
  // 18: the paint context of the 2D pass (null: none), same arguments. 19.
  virtual S3DRenderContextInterface* GetPaintContext(MGLGenericWindow* window, uint64_t flag,
                                                     const MGLImageRect* clip, MGLImageObject* color,
                                                     MGLImageObject* depth, MGLImageObject* rightColor,
                                                     MGLImageObject* rightDepth);
  virtual void ReleasePaintContext(MGLGenericWindow* window, S3DRenderContextInterface* context, uint64_t flag);
  // 20: true when the window's frame was presented.
  virtual bool PresentView(MGLGenericWindow* window, uint64_t flags, bool primary);
  // 21; 22: non-zero refuses layered output (the window then stays opaque).
  virtual int32_t EnableZBuffer(MGLGenericWindow* window, bool enable);
  virtual int32_t EnableLayeredOutput(MGLGenericWindow* window, int32_t enable);
  // 23: 0 when the mode is shown.
  virtual int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter);
  // 24: the contexts carry two parallax views (left, right).
  virtual bool IsStereoView() { return false; }
  // 25
  virtual bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method);
  // 26: false when the producer keeps no view size of its own.
  virtual bool GetViewSize(MGLSize* size);
  // 27
  virtual S3DRenderDevice* GetRenderDevice() { return nullptr; }
};

// A class record only: nothing creates such an object, and it is of no
// other class.
class MGLWindowViewSynchronizer : public ZSLObject {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // Always null.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
};

class MGLWindowViewFramework : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLWindowViewFramework, ZSLObject)
 public:
  // The lock's source position in RenderFrame.
  static constexpr const char* kLockSource = "common/mirelgl/window/mgl_window_producer";
  static constexpr int32_t kLockLine = 244;
  // Frame flags.
  enum : uint32_t { frameFillColor = 0x1, frameScaleImages = 0x2 };
  enum : uint32_t { kExteriorImages = 5 };
  enum ExteriorImage : uint32_t { exteriorTile, exteriorLeft, exteriorRight, exteriorUpper, exteriorUnder };

  // A framework of the window around the main producer, owned when not null.
  MGLWindowViewFramework(MGLGenericWindow* window, MGLWindowViewProducer* mainProducer);
  MGLWindowViewFramework(const MGLWindowViewFramework&) = delete;
  MGLWindowViewFramework& operator=(const MGLWindowViewFramework&) = delete;
  // Releases the references and deletes an owned main producer.
  ~MGLWindowViewFramework() override;

  MGLWindowViewProducer* GetMainProducer() const { return m_pMainProducer; }
  bool OwnsMainProducer() const { return m_bOwnsMainProducer != 0; }
  // Sets both directly (nothing is deleted); the window does this under
  // its lock when it replaces, wraps or unwraps its producer.
  void SetMainProducer(MGLWindowViewProducer* producer, bool owns);
  // A producer given up: deleted now, or, while a frame or the window
  // still uses producers (a listener may change the mode inside a frame),
  // when the last hold ends. Holds are taken under the window lock.
  void RetireProducer(MGLWindowViewProducer* producer);
  void HoldProducers() { ++m_nProducerHolds; }
  void ReleaseProducers();
  bool HoldsProducers() const { return m_nProducerHolds != 0; }

  // Each under the window lock. Add: 0, or 1 for a null producer or one
  // listed already; select makes it the selected one.
  int32_t AddSecondaryViewProducer(MGLSecondaryViewProducer* producer, bool select);
  // 0, or 1 when not listed; the selections of it are cleared.
  int32_t RemoveSecondaryViewProducer(MGLSecondaryViewProducer* producer);
  // Null with select clears the selection (0); a producer not listed gives
  // 1; a listed one is selected, or with select clear unselected when it is
  // the selected one (0).
  int32_t SelectSecondaryViewProducer(MGLSecondaryViewProducer* producer, bool select);
  MGLSecondaryViewProducer* GetSelectedProducer() const { return m_selectedProducer.Get(); }
  MGLSecondaryViewProducer* GetOtherSelectedProducer() const { return m_otherSelectedProducer.Get(); }
  void SetOtherSelectedProducer(MGLSecondaryViewProducer* producer) { m_otherSelectedProducer = producer; }
  // The live producers in registration order.
  std::vector<MGLSecondaryViewProducer*> GetSecondaryViewProducers() const;

  // Stores the flags and colour and refers to the images (null allowed,
  // none owned): 0.
  int32_t SetExteriorBackgroundFrame(uint32_t flags, uint32_t rgb, MGLImageObject* image, MGLImageObject* left,
                                     MGLImageObject* right, MGLImageObject* top, MGLImageObject* bottom);
  uint32_t GetExteriorFlags() const { return m_nFrameFlags; }
  uint32_t GetExteriorColor() const { return m_nFrameColor; }
  MGLImageObject* GetExteriorImage(ExteriorImage which) const;

  // One frame into the targets (null: the producers' own); the two
  // arguments between are not used.
  void RenderFrame(MGLGenericWindow* window, uintptr_t reserved1, uintptr_t reserved2, MGLImageObject* colorTarget,
                   MGLImageObject* depthTarget);
  // The main producer's PresentView; false without one.
  bool PresentView(MGLGenericWindow* window, uint64_t flags);

  // The exterior background frame around the view, on the context.
  void DrawExteriorFrame(MGLGenericWindow* window, S3DRenderContextInterface* context);

 private:
  // The content painted into a view's context, once per eye when stereo.
  void PaintView(MGLGenericWindow* window, S3DRenderContextInterface* context, MGLPaintInterface* paint,
                 bool stereo);
  // Tiles drawn only where they reach into the display (0, 0, width,
  // height).
  void TileImage(S3DRenderContextInterface* context, MGLImageObject* image, double left, double top, double right,
                 double bottom, bool anchorRight, bool anchorBottom, double scale, double displayWidth,
                 double displayHeight);
  void DropDeadProducers();

  MGLGenericWindow* m_pWindow;
  MGLWindowViewProducer* m_pMainProducer = nullptr;
  uint8_t m_bOwnsMainProducer = 0;
  std::vector<MSystem::SSmartReference<MGLSecondaryViewProducer>> m_secondaryProducers;
  MSystem::SSmartReference<MGLSecondaryViewProducer> m_selectedProducer;
  MSystem::SSmartReference<MGLSecondaryViewProducer> m_otherSelectedProducer;
  uint32_t m_nFrameFlags = 0;
  uint32_t m_nFrameColor = 0;
  MSystem::SSyncReference m_frameImages[kExteriorImages];
  uint32_t m_nProducerHolds = 0;
  std::vector<MGLWindowViewProducer*> m_retiredProducers;
};

}  // namespace MirelGL
