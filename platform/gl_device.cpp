/*
 * Both factories run MakeOnUiThread through RunOnUiThread, trying the preferred attributes before
 * SDL's defaults, and hand back a device only when a context exists. The context comes back
 * current on no thread, so the caller has to call MakeCurrent before drawing, reading back or
 * presenting. PresentToWindow builds on ReadBackBuffer, which takes its size from GetDrawableSize,
 * and ends with SwapWindow. Destroy goes back to the UI thread to take the context and window
 * down. The gl functions at the end look up entry points and put error codes into words.
 */
#include "platform/gl_device.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include "platform/gl_api.h"
#include "platform/leak_suppressions.h"
#include "platform/ui_thread.h"
#include "platform/window_present.h"

// Every constant of the GL layer equals the one of GL's own header.
#define QUILLON_GL_MATCHES(name, value) \
  static_assert(static_cast<uint64_t>(platform::gl::name) == static_cast<uint64_t>(GL_##name), "GL_" #name);
// Expands to one static_assert per listed constant, so a value that differs from GL's header stops
// the build.
QUILLON_GL_CONSTANTS(QUILLON_GL_MATCHES)
#undef QUILLON_GL_MATCHES

namespace platform {

namespace {

void SetPixelFormat() {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Keeps the GL stack a context loaded (the dispatch and vendor libraries
// and the driver) for the rest of the process: SDL unloads it with its last
// GL window, while a thread that used a context may still be running the
// stack's thread-exit code, which would then call into unmapped pages.
void PinGlLibraries() {
  // The paths are copied because the walk's info is only good inside the callback.
  std::vector<std::string> stack;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* path = info->dlpi_name;
        // The main program is normally listed with an empty name; returning 0 goes on to the next
        // object.
        if (!path || !*path) return 0;
        const char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        static const char* const kStack[] = {"libGL", "libEGL", "libOpenGL", "libglapi", "libgallium"};
        bool gl = std::strstr(path, "/dri/") != nullptr;
        // Only the start of the file name is compared, so version suffixes and sibling libraries
        // match too: "/usr/lib/libGLX.so.0" is cut to "libGLX.so.0", which begins with "libGL".
        for (const char* prefix : kStack) gl = gl || std::strncmp(base, prefix, std::strlen(prefix)) == 0;
        if (gl) static_cast<std::vector<std::string>*>(out)->emplace_back(path);
        return 0;
      },
      &stack);
  // A reference of its own that is never let go, and no unloading; taken
  // outside the walk, which holds the loader's list.
  for (const std::string& path : stack) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Makes a hidden window and its context on the UI thread, then lets the
// context go there so that the device thread can take it.
bool MakeOnUiThread(bool preferred, SDL_Window** window, SDL_GLContext* context, int width = 16, int height = 16,
                    bool stereo = false) {
  // SDL keeps these attributes globally and reads them when the window and context are created, so
  // leftovers from an earlier attempt have to be cleared first and new ones set before
  // SDL_CreateWindow.
  SDL_GL_ResetAttributes();
  if (stereo) SDL_GL_SetAttribute(SDL_GL_STEREO, 1);
  if (preferred) {
    SetPixelFormat();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  }
  *window = SDL_CreateWindow("", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!*window) return false;
  *context = SDL_GL_CreateContext(*window);
  // On failure both outputs end up null, so a caller can simply try again with other attributes
  // and test the context to see whether an attempt worked.
  if (!*context) {
    SDL_DestroyWindow(*window);
    *window = nullptr;
    return false;
  }
  // Has to follow context creation, because the driver may be loaded only then and the walk finds
  // just what is already loaded.
  PinGlLibraries();
  // SDL_GL_CreateContext leaves the new context current here, and a context can be current on only
  // one thread at a time.
  SDL_GL_MakeCurrent(*window, nullptr);
  return true;
}

}  // namespace

GlDevice* GlDevice::Create(std::string* error) {
  GlDevice* device = new GlDevice;
  std::string reason;
  bool ran = RunOnUiThread([&] {
    LibraryStartupLeaks startup;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    device->m_preferred = MakeOnUiThread(true, &window, &context);
    // The error is read inside the lambda because SDL keeps its error text per thread; on the
    // calling thread it would not be found.
    if (!device->m_preferred && !MakeOnUiThread(false, &window, &context)) reason = SDL_GetError();
    SDL_GL_ResetAttributes();
    device->m_window = window;
    device->m_context = context;
  });
  if (!ran) reason = "the UI thread does not run";
  // A null context covers both failures: the lambda never ran, or each attempt in it failed.
  if (!device->m_context) {
    if (error) *error = reason;
    delete device;
    return nullptr;
  }
  return device;
}

GlDevice* GlDevice::CreateForWindow(WindowHandle target, bool stereo, std::string* error) {
  WindowRect client{0, 0, 0, 0};
  if (!IsWindow(target) || !GetClientRect(target, &client)) {
    if (error) *error = "no such window";
    return nullptr;
  }
  // An empty client area still needs a window with a size, so 0 x 300 becomes 1 x 300. The size is
  // taken once, here.
  const int width = client.right > 0 ? client.right : 1, height = client.bottom > 0 ? client.bottom : 1;
  GlDevice* device = new GlDevice;
  device->m_target = target;
  std::string reason;
  bool ran = RunOnUiThread([&] {
    LibraryStartupLeaks startup;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Stereo first, each form in the preferred profile, then SDL's default.
    for (const bool quad : {true, false}) {
      if (quad && !stereo) continue;
      for (const bool preferred : {true, false}) {
        // Leaves only the inner loop; a stereo success is kept because the mono pass meets this
        // same test before it tries anything. With stereo set the order is stereo preferred,
        // stereo default, mono preferred, mono default.
        if (context) break;
        if (MakeOnUiThread(preferred, &window, &context, width, height, quad)) {
          device->m_preferred = preferred;
          int granted = 0;
          device->m_stereo = quad && SDL_GL_GetAttribute(SDL_GL_STEREO, &granted) == 0 && granted;
        }
      }
    }
    if (!context) reason = SDL_GetError();
    SDL_GL_ResetAttributes();
    device->m_window = window;
    device->m_context = context;
  });
  if (!ran) reason = "the UI thread does not run";
  if (!device->m_context) {
    if (error) *error = reason;
    delete device;
    return nullptr;
  }
  return device;
}

// Returns false before touching the outputs when an entry point, the pixels pointer or a positive
// size is lacking. The read buffer and pack alignment it sets stay set in the context afterwards.
bool GlDevice::ReadBackBuffer(std::vector<uint32_t>* pixels, int* width, int* height) {
  using ReadBuffer = void (*)(GLenum);
  using ReadPixels = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  using PixelStore = void (*)(GLenum, GLint);
  auto readBuffer = reinterpret_cast<ReadBuffer>(SDL_GL_GetProcAddress("glReadBuffer"));
  auto readPixels = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
  auto pixelStore = reinterpret_cast<PixelStore>(SDL_GL_GetProcAddress("glPixelStorei"));
  int w = 0, h = 0;
  GetDrawableSize(&w, &h);
  if (!pixels || !readBuffer || !readPixels || !pixelStore || w <= 0 || h <= 0) return false;
  std::vector<uint32_t> bottomUp(static_cast<size_t>(w) * h);
  readBuffer(m_stereo ? GL_BACK_LEFT : GL_BACK);
  pixelStore(GL_PACK_ALIGNMENT, 4);
  // BGRA bytes read as a little-endian 32-bit word give 0xAARRGGBB, and four-byte pixels mean the
  // pack alignment of 4 adds no row padding.
  readPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
  pixels->resize(bottomUp.size());
  // GL delivers the bottom row first, so the rows are turned over: with h = 3, output row 0 comes
  // from row 2 and output row 2 from row 0.
  for (int y = 0; y < h; ++y)
    std::copy_n(&bottomUp[static_cast<size_t>(h - 1 - y) * w], w, &(*pixels)[static_cast<size_t>(y) * w]);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool GlDevice::PresentToWindow() {
  if (!m_target || !IsWindow(m_target)) return false;
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  // Must come before the swap, after which the back buffer's contents are undefined. A failed read
  // returns without swapping.
  if (!ReadBackBuffer(&pixels, &w, &h)) return false;
  PresentSource source;
  source.pixels = pixels.data();
  source.width = w;
  source.height = h;
  // Bytes per row, so a width of 800 gives 3200.
  source.pitch = int64_t{w} * 4;
  const bool shown = PresentPixels(m_target, source, 0, 0, w, h);
  // Swaps even when the present failed; the result returned is that of the present alone.
  SwapWindow();
  return shown;
}

void GlDevice::Destroy(GlDevice* device) {
  if (!device) return;
  RunOnUiThread([device] {
    LibraryStartupLeaks startup;
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(device->m_window), nullptr);
    // The context goes before the window it was made with, after the UI thread has let go of it.
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(device->m_context));
    SDL_DestroyWindow(static_cast<SDL_Window*>(device->m_window));
  });
  delete device;
}

bool GlDevice::MakeCurrent() {
  LibraryStartupLeaks startup;
  // SDL reports success as 0, hence the comparison.
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(m_window), static_cast<SDL_GLContext>(m_context)) == 0;
}

bool GlDevice::ReleaseCurrent() {
  LibraryStartupLeaks startup;
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(m_window), nullptr) == 0;
}

bool GlDevice::SwapWindow() {
  LibraryStartupLeaks startup;
  SDL_GL_SwapWindow(static_cast<SDL_Window*>(m_window));
  return true;
}

// Without a window both sizes are 0, which ReadBackBuffer treats as failure. Either pointer may be
// null.
void GlDevice::GetDrawableSize(int* width, int* height) const {
  int w = 0, h = 0;
  if (m_window) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(m_window), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

namespace gl {

Proc GetProcAddress(const char* name) {
  if (!name) return nullptr;
  // On GLX a non-null result does not prove that the driver supports the function; the version or
  // extension has to be checked as well.
  return reinterpret_cast<Proc>(SDL_GL_GetProcAddress(name));
}

// The texts are static, so the caller must not free them; a code outside the table gives null.
const char* ErrorString(GLenum code) {
  static const struct {
    GLenum code;
    const char* text;
  } kTexts[] = {
      {NO_ERROR, "no error"},
      {INVALID_ENUM, "invalid enumerant"},
      {INVALID_VALUE, "invalid value"},
      {INVALID_OPERATION, "invalid operation"},
      {STACK_OVERFLOW, "stack overflow"},
      {STACK_UNDERFLOW, "stack underflow"},
      {OUT_OF_MEMORY, "out of memory"},
      {INVALID_FRAMEBUFFER_OPERATION, "invalid framebuffer operation"},
  };
  for (const auto& entry : kTexts)
    if (entry.code == code) return entry.text;
  return nullptr;
}

}  // namespace gl

}  // namespace platform
