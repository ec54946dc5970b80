// ZGLDrawImage: the presentation surface of the old layer's windows.
//
// On this platform there is neither DirectDraw nor Direct3D 9: every
// surface maker and full-screen path fails (1, or null), and every
// presentation takes the window-drawing path, which here is the platform
// window's present of the image's pixels (stretched as asked). Windowed
// set-up succeeds, since presentation needs nothing made beforehand.
//
// Invariants: the listener list holds each listener once and owns none;
// it is read and changed only under the object's lock, and notifications
// run under it (the lock is recursive, so a listener may remove itself).
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/window.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zsl_object.h"

class ZGLDrawImage : public ZSLObject {
  ZSL_DECLARE_CLASS(ZGLDrawImage, ZSLObject)
 public:
  // Told before the surfaces are released and after they were made again,
  // and (after the loss) when the draw image goes: a listener that keeps
  // the pointer forgets it there, or would reach a freed object.
  class INotify {
   public:
    virtual ~INotify() = default;
    virtual void OnDrawImageLost(ZGLDrawImage* drawImage) = 0;
    virtual void OnDrawImageRestored(ZGLDrawImage* drawImage) = 0;
    virtual void OnDrawImageDestroyed(ZGLDrawImage*) {}
  };

  ZGLDrawImage() = default;
  ~ZGLDrawImage() override;
  ZGLDrawImage(const ZGLDrawImage&) = delete;
  ZGLDrawImage& operator=(const ZGLDrawImage&) = delete;

  // 0: windowed presentation is ready (listeners hear it restored).
  int32_t Initialize();
  // 1: there is no DirectDraw.
  int32_t InitializeDirectDraw(const void* deviceGuid);
  int32_t CreateWindowedSurface();
  int32_t CreateFullScreenSurface(platform::WindowHandle window, int32_t width, int32_t height, uint32_t bits,
                                  uint32_t refreshRate, bool stereo);
  int32_t CreateDirect3DDevice(platform::WindowHandle window, int32_t width, int32_t height, uint32_t adapter);
  int32_t ResetDirect3DDevice();
  void Release();
  void ReleaseSurfaces();
  bool HasStereoDisplayMode() { return false; }
  bool IsDirect3DAvailable() { return false; }
  void* CreateOffscreenSurface(int32_t, int32_t) { return nullptr; }
  void* CreateOffscreenSurface7(int32_t, int32_t) { return nullptr; }
  int32_t CreateBackSurface(int32_t width, int32_t height);

  // The image at (x, y) of the window's client area, stretched to size
  // (null = the image's size; a negative height turns it upside down).
  // 0 without an image or after a present; 1 when it could not be shown.
  int32_t PresentImage(platform::WindowHandle window, const ZGL_IMAGE_INFO* image, int32_t x, int32_t y,
                       const ZGL_SIZE* size, uint32_t flags, void* offscreen);
  // The whole 32-bit image at (x, y) of the window's client area, stretched
  // to width x height: the window-drawing path, without an object.
  // 0 shown; 1 for another depth, an empty image or a window without pixels.
  static int32_t ShowImage(platform::WindowHandle window, const ZGL_IMAGE_INFO& image, int32_t x, int32_t y,
                           int32_t width, int32_t height);
  // Without a stereo display the right image alone is shown (the source
  // rectangle, inclusive, clipped to it; null = the whole left image's
  // extent). An empty source shows nothing and gives 0.
  int32_t PresentStereoImages(platform::WindowHandle window, const ZGL_IMAGE_INFO* left,
                              const ZGL_IMAGE_INFO* right, int32_t x, int32_t y, const ZGL_SIZE* size,
                              const ZGL_RECT* source);
  int32_t Flip() { return 1; }
  int32_t WaitForVerticalBlank() { return 1; }
  void ResetScanLineStatistics() {}
  int32_t PresentImageDirect3D(const ZGL_IMAGE_INFO*, int32_t, int32_t, const ZGL_SIZE*) { return 1; }

  void AddNotify(INotify* listener);
  void RemoveNotify(INotify* listener);
  uint32_t GetNotifyCount();

 protected:
  void NotifyLost();
  void Notify(void (INotify::*notice)(ZGLDrawImage*));
  void NotifyRestored();
  // Shows the part src (inclusive, inside the image) of a 32-bit image.
  static int32_t PresentPart(platform::WindowHandle window, const ZGL_IMAGE_INFO& image, const ZGL_RECT& src,
                             int32_t x, int32_t y, int32_t width, int32_t height);

  EPtrObjArray<INotify> m_listeners;
  std::recursive_mutex m_lock;
};
