// Presenting through the SDL window's own surface, on the UI thread.
#include "platform/window_present.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "platform/ui_thread.h"
#include "platform/window_menu_strip_internal.h"

namespace platform {

namespace {

// The window that owns the SDL window, and the client origin of window
// within that window's client area.
bool FindSurfaceOwner(WindowHandle window, uint32_t* id, int32_t* dx, int32_t* dy) {
  // Climbs from a child window to the nearest ancestor with an SDL window of its own. The limit of
  // 64 steps ends the walk even if the parent links form a loop; *id is then still 0 and the
  // lookup fails.
  WindowHandle top = window;
  for (int depth = 0; top && depth < 64; ++depth) {
    *id = GetWindowSurfaceId(top);
    if (*id) break;
    top = GetParentWindow(top);
  }
  if (!top || !*id) return false;
  WindowPoint inner{0, 0}, outer{0, 0};
  // Both origins stay (0, 0) when the window has its own SDL window. Otherwise their difference is
  // the child's offset. dy also gets the strip, because the SDL surface starts at the strip's top:
  // a child at (30, 40) under a 20-pixel strip gives dx 30, dy 60.
  if (top != window && (!ClientToScreen(window, &inner) || !ClientToScreen(top, &outer))) return false;
  *dx = inner.x - outer.x;
  *dy = inner.y - outer.y + window_detail::MenuStripHeightOfSurface(*id);
  return true;
}

}  // namespace

bool PresentPixels(WindowHandle window, const PresentSource& source, int32_t x, int32_t y, int32_t width,
                   int32_t height) {
  if (!IsWindow(window) || !source.pixels || source.width <= 0 || source.height <= 0 || width <= 0 ||
      height <= 0 || source.pitch < int64_t(source.width) * 4)
    return false;
  uint32_t id = 0;
  int32_t dx = 0, dy = 0;
  if (!FindSurfaceOwner(window, &id, &dx, &dy)) return false;
  WindowRect client{};
  if (!GetClientRect(window, &client)) return false;

  // The visible part of the destination, in the window's client area.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  // The sums are taken in 64 bits so that a large x plus width cannot wrap.
  const int64_t right = std::min<int64_t>(int64_t(x) + width, client.right);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + height, client.bottom);
  // A destination wholly outside the client area leaves nothing to draw, which counts as success.
  if (right <= left || bottom <= top) return true;
  const int w = int(right - left), h = int(bottom - top);
  std::vector<uint32_t> scaled(size_t(w) * size_t(h));
  const auto* bytes = reinterpret_cast<const uint8_t*>(source.pixels);
  for (int row = 0; row < h; ++row) {
    const int64_t sy = (top + row - y) * source.height / height;
    const int64_t line = source.bottomUp ? source.height - 1 - sy : sy;
    const auto* from = reinterpret_cast<const uint32_t*>(bytes + line * source.pitch);
    uint32_t* to = scaled.data() + size_t(row) * size_t(w);
    for (int col = 0; col < w; ++col) to[col] = from[(left + col - x) * source.width / width] | 0xFF000000u;
  }

  bool done = false;
  // Scaling is done by now on the calling thread; only the SDL calls need the UI thread. The
  // lambda uses scaled and done by reference, and the SDL surface made from scaled borrows its
  // memory, so the vector must outlive the blit.
  RunOnUiThread([&] {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    SDL_Surface* target = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!target) return;
    SDL_Surface* from =
        SDL_CreateRGBSurfaceWithFormatFrom(scaled.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!from) return;
    SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
    SDL_Rect at{int(left) + dx, int(top) + dy, w, h};
    done = SDL_BlitSurface(from, nullptr, target, &at) == 0;
    SDL_FreeSurface(from);
    if (done) SDL_UpdateWindowSurface(sdl);
  });
  return done;
}

bool ReadClientPixels(WindowHandle window, PixelImage* out) {
  if (!out || !IsWindow(window)) return false;
  uint32_t id = 0;
  int32_t dx = 0, dy = 0;
  if (!FindSurfaceOwner(window, &id, &dx, &dy)) return false;
  WindowRect client{};
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
  bool done = false;
  // Starts opaque black, which remains wherever the client area reaches beyond the SDL surface.
  PixelImage image(client.right, client.bottom, 0xFF000000u);
  RunOnUiThread([&] {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    SDL_Surface* surface = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!surface) return;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!argb) return;
    if (SDL_LockSurface(argb) == 0) {
      for (int row = 0; row < image.height; ++row) {
        const int sy = row + dy;
        if (sy < 0 || sy >= argb->h) continue;
        const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                             int64_t(sy) * argb->pitch);
        for (int col = 0; col < image.width; ++col) {
          const int sx = col + dx;
          if (sx >= 0 && sx < argb->w) image.pixels[size_t(row) * image.width + col] = line[sx] | 0xFF000000u;
        }
      }
      SDL_UnlockSurface(argb);
      done = true;
    }
    SDL_FreeSurface(argb);
  });
  // The caller's image is replaced only after a complete read; on failure it keeps its old
  // content.
  if (done) *out = std::move(image);
  return done;
}

}  // namespace platform
