// The icon table (window_icon.h); g_mutex guards it and is never held while
// waiting for the UI thread.
#include "platform/window_icon.h"

#include <SDL.h>

#include <mutex>

#include "platform/handle_table.h"
#include "platform/ui_thread.h"

namespace platform {

namespace {

// Icon numbers are handles of handle_table.h: above those of the standard
// icons and cursors, and never handed out twice.
std::mutex g_mutex;
HandleTable<PixelImage>& Icons() {
  static auto* icons = new HandleTable<PixelImage>(HandleKind::icon);
  return *icons;
}

}  // namespace

uintptr_t CreateIconFromPixels(const PixelImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxIconSide || image.height > kMaxIconSide ||
      image.pixels.size() != size_t(image.width) * size_t(image.height))
    return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Icons().Add(image);
}

bool DestroyIcon(uintptr_t icon) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Icons().Remove(icon);
}

bool GetIconPixels(uintptr_t icon, PixelImage* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const PixelImage* image = Icons().Find(icon);
  if (!image || !out) return false;
  *out = *image;
  return true;
}

bool ShowWindowIcon(WindowHandle window, uintptr_t icon) {
  PixelImage image;
  if (!GetIconPixels(icon, &image)) return false;
  WindowHandle top = window;
  for (int depth = 0; top && !GetWindowSurfaceId(top) && depth < 64; ++depth) top = GetParentWindow(top);
  const uint32_t id = top ? GetWindowSurfaceId(top) : 0;
  if (!id) return false;
  bool shown = false;
  RunOnUiThread([&] {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    if (!sdl) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(sdl, surface);
    SDL_FreeSurface(surface);
    shown = true;
  });
  return shown;
}

}  // namespace platform
