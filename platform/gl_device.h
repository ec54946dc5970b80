// An OpenGL rendering context for a device thread of the engine.
//
// SDL's video calls stay on the UI thread: the hidden 16x16 window that
// carries the context and the context itself are made there, let go there
// at once, and destroyed there. In between the context is current on the
// device's own thread (MakeCurrent / ReleaseCurrent on that thread). The
// context asked for is OpenGL 4.5 compatibility, RGBA8, depth 24, stencil
// 8, double-buffered; when the driver refuses it, SDL's default context.
#pragma once
#include <string>

namespace platform {

class GlDevice {
 public:
  // Null, with the reason in *error when given, when the UI thread does
  // not run or no context can be made.
  static GlDevice* Create(std::string* error = nullptr);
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

 private:
  GlDevice() = default;
  void* m_window = nullptr;
  void* m_context = nullptr;
  bool m_preferred = false;
};

}  // namespace platform
