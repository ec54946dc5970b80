// The stereo display methods: how a window shows the two views of a
// stereo display mode that its own view producer does not support. A
// display-method producer (mgl_display_method_producer.h) renders both
// eyes into images and hands them to the method, which presents them.
//
// MGLWindowDisplayMethod is the interface, its operations in slot order;
// every one has a harmless default: no mode (1), nothing supported, nothing
// presented. The three methods made by name hold their members here; the
// image work of each (the anaglyph colour mixing, the row interleaving,
// the stereo blit) completes them in place, and until then they answer the
// defaults, so a mode change to them reports failure rather than a mode it
// does not show.
#pragma once
#include <cstdint>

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

// The methods that present through the window's own surface.
class MGLWindowGDIDisplayMethod : public MGLWindowDisplayMethod {
  ZSL_DECLARE_CLASS(MGLWindowGDIDisplayMethod, MGLWindowDisplayMethod)
 public:
  bool IsStereoView() override { return true; }
};

// "AnaglyphView": both views mixed into one red/cyan image.
class MGLAnaglyphGDIDisplayMethod : public MGLWindowGDIDisplayMethod {
  ZSL_DECLARE_CLASS(MGLAnaglyphGDIDisplayMethod, MGLWindowGDIDisplayMethod)
 public:
  MGLImage& GetImage() { return m_image; }

 private:
  MGLImage m_image;  // the mixed image
};

// "InterleavedView": the views' rows interleaved into one image.
class MGLInterleavedGDIDisplayMethod : public MGLWindowGDIDisplayMethod {
  ZSL_DECLARE_CLASS(MGLInterleavedGDIDisplayMethod, MGLWindowGDIDisplayMethod)
 public:
  MGLImage& GetImage() { return m_image; }
  uint32_t GetWord(int index) const { return m_nWords[index & 1]; }

 private:
  MGLImage m_image;  // the interleaved image
  uint32_t m_nWords[2] = {0, 0};
};

// "NVStereoBLT": the stereo blit of NVIDIA 3D Vision through Direct3D 9,
// on the monitor its display mode finds. This system has no Direct3D 9:
// the process-wide module handle is never loaded and stays null, and the
// method takes its path without the library.
class MGLNvidia3DVisionDisplayMethod : public MGLWindowDisplayMethod {
  ZSL_DECLARE_CLASS(MGLNvidia3DVisionDisplayMethod, MGLWindowDisplayMethod)
 public:
  bool IsStereoView() override { return true; }
  MGLDisplayMode& GetDisplayMode() { return m_displayMode; }
  uint32_t GetWord(int index) const { return m_nWords[index & 1]; }
  // The process-wide Direct3D 9 module: always null here.
  static void* GetDirect3DModule() { return s_hDirect3D; }

 private:
  static void* s_hDirect3D;
  uint32_t m_nWords[2] = {0, 0};
  MGLDisplayMode m_displayMode;
  uint32_t m_nFurtherWords[4] = {0, 0, 0, 0};
};

}  // namespace MirelGL
