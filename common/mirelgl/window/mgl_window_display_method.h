// The stereo display methods: how a window shows the two views of a
// stereo display mode that its own view producer does not support. A
// display-method producer (mgl_display_method_producer.h) renders both
// eyes into images and hands them to the method, which presents them.
//
// MGLWindowDisplayMethod is the interface, its operations in slot order;
// every one has a harmless default: no mode (1), nothing supported, nothing
// presented. A method's SetStereoDisplayMode answers 0 for its own
// identifier and -1 for any other; it runs on the window's rendering path
// under the window lock, so the methods keep no locks of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_display_mode.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLGenericWindow;
class MGLImageObject;

class MGLWindowDisplayMethod : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLWindowDisplayMethod, ZSLObject)
 public:
  MGLWindowDisplayMethod() = default;
  MGLWindowDisplayMethod(const MGLWindowDisplayMethod&) = delete;
  MGLWindowDisplayMethod& operator=(const MGLWindowDisplayMethod&) = delete;
  ~MGLWindowDisplayMethod() override = default;

  // 1: the display surface's size (a method makes its presentation images
  // of that size).
  virtual void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height);
  // 2, 3, 4: the window notifications the producer forwards.
  virtual void AttachWindow(MGLGenericWindow* window);
  virtual void DetachWindow(MGLGenericWindow* window);
  virtual void OnWindowMoved(MGLGenericWindow* window);
  // 5: full screen over the method itself (true when taken); 6: left.
  virtual bool EnterFullScreen(MGLGenericWindow* window, int32_t bitsPerPixel, int32_t refreshRate,
                               bool changePhysicalMode, const char* monitor);
  virtual void LeaveFullScreen(MGLGenericWindow* window);
  // 7: shows the finished views (right null for a mono method); true when
  // presented.
  virtual bool PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right);
  // 8: 0 when the mode is shown.
  virtual int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter);
  // 9: the method wants two views.
  virtual bool IsStereoView();
  // 10
  virtual bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method);
};

// The plain method: the first view's DIB store shown in the client area
// (identifier ""). Its window notifications do nothing.
class MGLWindowGDIDisplayMethod : public MGLWindowDisplayMethod {
  ZSL_DECLARE_CLASS(MGLWindowGDIDisplayMethod, MGLWindowDisplayMethod)
 public:
  bool PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right) override;
  int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter) override;
  bool IsStereoView() override { return false; }
  bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method) override;

  // Shows the image at the client origin through its DIB store: false
  // without a window, a store or pixels.
  static bool PresentPlain(MGLGenericWindow* window, MGLImageObject* image);

 protected:
  // The method's identifier.
  virtual const char16_t* GetIdentifier() const { return u""; }
};

// "AnaglyphView": both views mixed into one red/cyan image.
//
// The output is a formatARGB 32-bit image at the display size. Views of
// another size or depth than the output leave it as it was (that frame
// shows the previous mix).
class MGLAnaglyphGDIDisplayMethod : public MGLWindowGDIDisplayMethod {
  ZSL_DECLARE_CLASS(MGLAnaglyphGDIDisplayMethod, MGLWindowGDIDisplayMethod)
 public:
  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  bool PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right) override;
  bool IsStereoView() override { return true; }

  MGLImage& GetImage() { return m_image; }
  // The mix without presenting it: true when the views matched the output.
  bool MixViews(MGLImageObject* first, MGLImageObject* second);

 protected:
  const char16_t* GetIdentifier() const override { return u"AnaglyphView"; }

 private:
  MGLImage m_image;  // the mixed image
};

// "InterleavedView": the views' lines or columns interleaved into one
// image for polarised or lenticular screens.
//
// mode bit 0: columns (else lines); bit 1: the views exchanged. The phase
// (0 or 2) follows the parity of the client origin's screen position in
// the interleaved direction, so each view stays on the same physical
// lines wherever the window is; swap = bit 1 of (mode ^ phase).
class MGLInterleavedGDIDisplayMethod : public MGLWindowGDIDisplayMethod {
  ZSL_DECLARE_CLASS(MGLInterleavedGDIDisplayMethod, MGLWindowGDIDisplayMethod)
 public:
  static constexpr uint32_t modeColumns = 1;
  static constexpr uint32_t modeExchange = 2;

  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void OnWindowMoved(MGLGenericWindow* window) override;
  bool PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right) override;
  int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter) override;
  bool IsStereoView() override { return true; }

  MGLImage& GetImage() { return m_image; }
  uint32_t GetMode() const { return m_nMode; }
  uint32_t GetPhase() const { return m_nPhase; }
  // The interleave without presenting it: true when the views matched.
  bool InterleaveViews(MGLImageObject* first, MGLImageObject* second);

 protected:
  const char16_t* GetIdentifier() const override { return u"InterleavedView"; }

 private:
  MGLImage m_image;  // the interleaved image
  // Atomic: the window's moves reach the method on the UI thread without
  // the window lock, while a frame may be presenting.
  std::atomic<uint32_t> m_nMode{0};
  std::atomic<uint32_t> m_nPhase{0};
};

// The presentation record a Direct3D 9 device would be made with.
struct MGLStereoPresentParameters {
  uint32_t backBufferWidth = 0;
  uint32_t backBufferHeight = 0;
  uint32_t backBufferFormat = 21;  // A8R8G8B8
  uint32_t backBufferCount = 1;
  uint32_t multiSampleType = 0;
  uint32_t multiSampleQuality = 0;
  uint32_t swapEffect = 1;  // discard
  void* deviceWindow = nullptr;
  int32_t windowed = 0;  // full screen
  int32_t enableAutoDepthStencil = 1;
  uint32_t autoDepthStencilFormat = 80;  // D16
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRate = 0;  // default
  uint32_t presentationInterval = 1;   // one vertical blank
};

// "NVStereoBLT": the stereo blit of NVIDIA 3D Vision through Direct3D 9,
// on the monitor its display mode finds.
//
// Both views go side by side into one stereo surface, a 32-bit formatARGB
// image of (2 x eye width) x (eye height + 1): the second view left, the
// first right; the last line begins with the stereo header, five words
// {"NV3D", surface width, eye height, 32, flags 1 when the eyes are
// exchanged}. A device would stretch it onto its back buffer.
//
// This system has no Direct3D 9: the process-wide module handle is never
// loaded and stays null, so no device is ever made; presents fail (1) and
// show nothing, as with a system that lacks the library. What does not need
// the device (monitor and adapter choice, back-buffer size, presentation
// record, flags, the surface) works as it would with one.
class MGLNvidia3DVisionDisplayMethod : public MGLWindowDisplayMethod {
  ZSL_DECLARE_CLASS(MGLNvidia3DVisionDisplayMethod, MGLWindowDisplayMethod)
 public:
  static constexpr uint32_t kStereoSignature = 0x4433564E;  // "NV3D"
  static constexpr uint32_t flagExchangeEyes = 2;

  MGLNvidia3DVisionDisplayMethod() = default;
  ~MGLNvidia3DVisionDisplayMethod() override;

  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override;
  void AttachWindow(MGLGenericWindow* window) override;
  void DetachWindow(MGLGenericWindow* window) override;
  bool PresentView(MGLGenericWindow* window, MGLImageObject* left, MGLImageObject* right) override;
  int32_t SetStereoDisplayMode(MGLGenericWindow* window, const char16_t* method, uint64_t parameter) override;
  bool IsStereoView() override { return true; }
  bool IsSupportedStereoDisplayMode(MGLGenericWindow* window, const char16_t* method) override;

  // Present's 32-bit result: 0 shown; 1 not (no device, no surface).
  int32_t Present(MGLGenericWindow* window, MGLImageObject* first, MGLImageObject* second);
  // Writes the views (either may be null) and the header into the stereo
  // surface, made first when there is a device: 0, or 1 without a surface.
  int32_t WriteViews(MGLImageObject* first, MGLImageObject* second);
  // Shows the surface through the device: 0, or 1 (always, without one).
  int32_t PresentSurface();
  // Resets the device: 0, or 1 without one.
  int32_t ResetDevice();
  // A device for the handle, back-buffer size and adapter: 0, or 1 with
  // everything released (always here).
  int32_t CreateDevice(void* windowHandle, int32_t width, int32_t height, uint32_t adapter);
  // Makes the stereo surface for an eye size (2w x (h + 1)), or releases it
  // for an empty size: 0, or 1 when it cannot be made.
  int32_t CreateStereoSurface(int32_t eyeWidth, int32_t eyeHeight);
  void ReleaseStereoSurface();

  // The adapter of a monitor: its place among the listed monitors, 0 when
  // it is not listed.
  static uint32_t AdapterOfMonitor(const std::vector<MGLDisplayMode::MonitorHandle>& monitors,
                                   MGLDisplayMode::MonitorHandle monitor);

  MGLDisplayMode& GetDisplayMode() { return m_displayMode; }
  MGLGenericWindow* GetWindow() const { return m_pWindow; }
  void* GetAttachedHandle() const { return m_hWindow; }
  const MGLStereoPresentParameters* GetPresentParameters() const { return m_pPresentParameters; }
  MGLImage& GetStereoSurface() { return m_surface; }
  bool HasStereoSurface() { return m_surface.GetWidth() > 0; }
  MGLSize GetEyeSize() const { return MGLSize(m_nEyeWidth, m_nEyeHeight); }
  uint32_t GetFlags() const { return m_nFlags; }
  uint32_t GetAdapter() const { return m_nAdapter; }
  bool HasDevice() const { return m_pDevice != nullptr; }
  // The process-wide Direct3D 9 module: always null here.
  static void* GetDirect3DModule() { return s_hDirect3D; }

 private:
  void ReleaseAll();

  static void* s_hDirect3D;
  MGLGenericWindow* m_pWindow = nullptr;
  void* m_hWindow = nullptr;
  MGLDisplayMode m_displayMode;
  void* m_pDirect3D = nullptr;                                 // never made here
  void* m_pDevice = nullptr;                                   // never made here
  MGLStereoPresentParameters* m_pPresentParameters = nullptr;  // owned
  MGLImage m_surface;                                          // the stereo surface
  int32_t m_nEyeWidth = 0;
  int32_t m_nEyeHeight = 0;
  uint32_t m_nFlags = 0;
  uint32_t m_nAdapter = 0;  // chosen at the last attach
};

}  // namespace MirelGL
