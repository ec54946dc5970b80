#include "platform/gl_device.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include "platform/gl_api.h"
#include "platform/leak_suppressions.h"
#include "platform/ui_thread.h"

// Every constant of the GL layer equals the one of GL's own header.
#define QUILLON_GL_MATCHES(name, value) \
  static_assert(static_cast<uint64_t>(platform::gl::name) == static_cast<uint64_t>(GL_##name), "GL_" #name);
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

// Makes a hidden window and its context on the UI thread, then lets the
// context go there so that the device thread can take it.
bool MakeOnUiThread(bool preferred, SDL_Window** window, SDL_GLContext* context) {
  SDL_GL_ResetAttributes();
  if (preferred) {
    SetPixelFormat();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  }
  *window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!*window) return false;
  *context = SDL_GL_CreateContext(*window);
  if (!*context) {
    SDL_DestroyWindow(*window);
    *window = nullptr;
    return false;
  }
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
    if (!device->m_preferred && !MakeOnUiThread(false, &window, &context)) reason = SDL_GetError();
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

void GlDevice::Destroy(GlDevice* device) {
  if (!device) return;
  RunOnUiThread([device] {
    LibraryStartupLeaks startup;
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(device->m_window), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(device->m_context));
    SDL_DestroyWindow(static_cast<SDL_Window*>(device->m_window));
  });
  delete device;
}

bool GlDevice::MakeCurrent() {
  LibraryStartupLeaks startup;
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

void GlDevice::GetDrawableSize(int* width, int* height) const {
  int w = 0, h = 0;
  if (m_window) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(m_window), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

namespace gl {

Proc GetProcAddress(const char* name) {
  if (!name) return nullptr;
  return reinterpret_cast<Proc>(SDL_GL_GetProcAddress(name));
}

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
