// An OpenGL rendering context for a device thread of the engine.
//
// SDL's video calls stay on the UI thread: the hidden 16x16 window that
// carries the context and the context itself are made there, let go there
// at once, and destroyed there. In between the context is current on the
// device's own thread (MakeCurrent / ReleaseCurrent on that thread). The
// context asked for is OpenGL 4.5 compatibility, RGBA8, depth 24, stencil
// 8, double-buffered; when the driver refuses it, SDL's default context.
//
// A window device (CreateForWindow) draws for a platform window's client
// area: quad-buffered stereo is asked for (SDL_GL_STEREO) and, when the
// driver refuses it (Mesa does), a mono context is made and IsStereo says
// so. The platform windows' surfaces are not OpenGL windows, so such a
// context draws into a hidden window of the client area's size, and
// PresentToWindow copies its back buffer into the window through the
// window present, then swaps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

class GlDevice {
 public:
  // Null, with the reason in *error when given, when the UI thread does
  // not run or no context can be made.
  static GlDevice* Create(std::string* error = nullptr);
  // A device for the window's client area (at least 1 x 1), 4.5
  // compatibility when granted; stereo asked for when stereo is set. Null
  // for a window that does not exist or when no context can be made.
  static GlDevice* CreateForWindow(WindowHandle window, bool stereo, std::string* error = nullptr);
  // Destroys the context and its window on the UI thread; the context must
  // not be current on any thread but the UI thread.
  static void Destroy(GlDevice* device);

  // Makes the context current on the calling thread / lets it go there.
  bool MakeCurrent();
  bool ReleaseCurrent();
  // Presents the window's back buffer (SDL_GL_SwapWindow); on the thread
  // on which the context is current. False when the swap failed.
  bool SwapWindow();
  // The window's drawable size in pixels.
  void GetDrawableSize(int* width, int* height) const;
  // Whether the first choice (4.5 compatibility) was granted.
  bool IsPreferredProfile() const { return m_preferred; }
  // Window devices: whether the context has left and right back buffers.
  bool IsStereo() const { return m_stereo; }
  WindowHandle GetTargetWindow() const { return m_target; }
  // Window devices, on the thread on which the context is current: the
  // back buffer (the left one in stereo) into the window's client area,
  // then the swap. False without a target window or when it is gone.
  bool PresentToWindow();
  // The back buffer's pixels as 0xAARRGGBB words, top row first; on the
  // thread on which the context is current.
  bool ReadBackBuffer(std::vector<uint32_t>* pixels, int* width, int* height);

 private:
  GlDevice() = default;
  void* m_window = nullptr;
  void* m_context = nullptr;
  bool m_preferred = false;
  bool m_stereo = false;
  WindowHandle m_target = nullptr;
};

}  // namespace platform
