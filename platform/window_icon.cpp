// The icon table (window_icon.h); g_mutex guards it and is never held while
// waiting for the UI thread.
#include "platform/window_icon.h"

#include <SDL.h>

#include <map>
#include <mutex>

#include "platform/ui_thread.h"

namespace platform {

namespace {

// Numbers above those of the standard icons and cursors.
constexpr uintptr_t kFirstIcon = 0x10000000;

std::mutex g_mutex;
uintptr_t g_nextIcon = kFirstIcon;
std::map<uintptr_t, PixelImage>& Icons() {
  static auto* icons = new std::map<uintptr_t, PixelImage>;
  return *icons;
}

}  // namespace

uintptr_t CreateIconFromPixels(const PixelImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxIconSide || image.height > kMaxIconSide ||
      image.pixels.size() != size_t(image.width) * size_t(image.height))
    return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t icon = g_nextIcon++;
  Icons()[icon] = image;
  return icon;
}

bool DestroyIcon(uintptr_t icon) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Icons().erase(icon) != 0;
}

bool GetIconPixels(uintptr_t icon, PixelImage* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Icons().find(icon);
  if (it == Icons().end() || !out) return false;
  *out = it->second;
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
