// The view producer that fills and presents a window's content, and the
// view framework every generic window embeds around it.
//
// A producer is told of the window's life (attach, detach, moves, sizes,
// full screen), renders the window's views between BeginRender and
// EndRender, and presents them. The operations below are in the order the
// window relies on; every one has a harmless default, so a producer
// implements only what it supports.
//
// The framework holds the window's producer (deleted with the framework
// when it owns it), the secondary views (synchronised references; a
// current one that presents first and a second one cleared after each
// present) and the exterior background frame.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLGenericWindow;
class MGLImageObject;
class S3DRenderContext;
class S3DRenderDevice;
struct MGLImageRect;
struct MGLSize;

class MGLWindowViewProducer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLWindowViewProducer, MSystem::SObject)
 public:
  // Capability flags.
  enum : uint32_t { capRenderOnCallingThread = 0x1 };

  MGLWindowViewProducer() = default;
  ~MGLWindowViewProducer() override = default;

  virtual uint32_t GetCapabilityFlags() { return 0; }
  virtual void OnDisplaySizeChanged(MGLGenericWindow* window, int32_t width, int32_t height);
  virtual void OnClientSizeChanged(MGLGenericWindow* window, int32_t width, int32_t height);
  virtual void AttachWindow(MGLGenericWindow* window);
  virtual void DetachWindow(MGLGenericWindow* window);
  virtual void OnWindowMoved(MGLGenericWindow* window);
  // True when the producer takes full screen over itself.
  virtual bool EnterFullScreen(MGLGenericWindow* window, int32_t bitsPerPixel, int32_t refreshRate,
                               bool changePhysicalMode, const char* monitor);
  virtual void LeaveFullScreen(MGLGenericWindow* window);
  // The display rectangle in client pixels: by default the client area
  // as the display size scales into it ({0, 0, display size} unscaled).
  virtual void FillDisplayRect(MGLGenericWindow* window, MGLImageRect* rect);
  // True when the producer filled the render rectangle itself.
  virtual bool FillRenderRect(MGLGenericWindow* window, MGLImageRect* rect);
  // Display to client coordinates; the identity by default.
  virtual MGLAffine GetDisplayTransformation(MGLGenericWindow* window);
  virtual void DisplayToClient(MGLGenericWindow* window, double* x, double* y);
  virtual void ClientToDisplay(MGLGenericWindow* window, double* x, double* y);
  // 0 when rendering can start.
  virtual int32_t BeginRender(MGLGenericWindow* window);
  virtual void EndRender(MGLGenericWindow* window);
  virtual S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag);
  virtual void ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context, uint64_t flag);
  // True when the window's frame was presented (a secondary view that
  // presents the whole window spares the producer).
  virtual bool Present(MGLGenericWindow* window, uint64_t flags, bool primary);
  virtual int32_t EnableZBuffer(MGLGenericWindow* window, bool enable);
  // Non-zero refuses layered output (the window then stays opaque).
  virtual int32_t EnableLayeredOutput(MGLGenericWindow* window, int32_t enable);
  virtual int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter);
  virtual bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method);
  // False when the producer keeps no display size of its own.
  virtual bool GetDisplaySize(MGLSize* size);
  virtual S3DRenderDevice* GetRenderDevice() { return nullptr; }

  // Renders the views into the targets (null: the producer's own), for
  // the framework's Render. Nothing by default.
  virtual void RenderViews(MGLGenericWindow* window, MGLImageObject** targets);
  // A secondary view takes part in the frame only while it is active.
  virtual bool IsActiveView() { return true; }
};

class MGLWindowViewFramework {
 public:
  enum : uint32_t { kExteriorImages = 5 };
  enum ExteriorImage : uint32_t { exteriorTile, exteriorLeft, exteriorRight, exteriorUpper, exteriorUnder };

  explicit MGLWindowViewFramework(MGLGenericWindow* owner) : m_pOwner(owner) {}
  MGLWindowViewFramework(const MGLWindowViewFramework&) = delete;
  MGLWindowViewFramework& operator=(const MGLWindowViewFramework&) = delete;
  // Releases the references and deletes an owned producer.
  ~MGLWindowViewFramework();

  MGLWindowViewProducer* GetProducer() const { return m_pProducer; }
  // Replaces the producer (deleting an owned one) and returns nothing; the
  // caller holds the window lock.
  void SetProducer(MGLWindowViewProducer* producer, bool owned);
  // Gives the producer up without deleting it (the caller takes it over).
  MGLWindowViewProducer* TakeProducer();

  // 0, or 1 for a null view, one already present or one not found.
  int32_t AddSecondaryView(MGLWindowViewProducer* view);
  int32_t RemoveSecondaryView(MGLWindowViewProducer* view);
  int32_t SelectSecondaryView(MGLWindowViewProducer* view);
  void SetSecondView(MGLWindowViewProducer* view) { m_second = view; }
  MGLWindowViewProducer* GetCurrentView() const { return m_current.Get(); }
  MGLWindowViewProducer* GetSecondView() const { return m_second.Get(); }
  size_t GetSecondaryViewCount() const { return m_views.size(); }

  // The producer's views, then the secondary views.
  void Render(MGLGenericWindow* window, MGLImageObject** targets);
  // The current active secondary view first (primary), then the producer
  // unless that view presented the window, then the other views; the
  // second view is cleared. True when anything presented.
  bool Present(MGLGenericWindow* window, uint64_t flags);

  void SetExteriorFrame(uint32_t flags, uint32_t rgb, MGLImageObject* const images[kExteriorImages]);
  uint32_t GetExteriorFlags() const { return m_nExteriorFlags; }
  uint32_t GetExteriorColor() const { return m_nExteriorColor; }
  MGLImageObject* GetExteriorImage(ExteriorImage which) const;

 private:
  MGLGenericWindow* m_pOwner;
  MGLWindowViewProducer* m_pProducer = nullptr;
  bool m_bOwned = false;
  std::vector<MSystem::SSmartReference<MGLWindowViewProducer>> m_views;
  MSystem::SSmartReference<MGLWindowViewProducer> m_current;
  MSystem::SSmartReference<MGLWindowViewProducer> m_second;
  uint32_t m_nExteriorFlags = 0;
  uint32_t m_nExteriorColor = 0;
  MSystem::SSyncReference m_exterior[kExteriorImages];
};

}  // namespace MirelGL
