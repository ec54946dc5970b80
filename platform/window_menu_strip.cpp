// Menu strips of the engine's SDL windows (window_menu_strip.h).
//
// g_strips maps an SDL window's id to its strip; it is changed on the UI
// thread only (so the UI thread's event translation sees one strip height
// from the change on) and read anywhere under g_mutex. The strip's items
// are laid out afresh from the menu for every paint and click, so a menu
// that changed or went shows what it holds now.
#include "platform/window_menu_strip.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/font.h"
#include "platform/text.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"
#include "platform/window_internal.h"
#include "platform/window_menu_strip_internal.h"

namespace platform {

using namespace window_detail;

namespace {

// Draws a menu bar across the top of an SDL window and turns clicks on it into WM_COMMAND messages
// or popup menus. SetWindowMenuBar records the strip under the SDL window's id, resizes the window
// around it and paints. From then on MenuStripEvent repaints on window events, takes mouse events
// that fall in the strip and shifts the others up into client coordinates for whoever handles them
// next. Paint, Click and GetMenuStripItemRect share Layout, so what is drawn and what is hit
// agree.
constexpr uint32_t kStripFace = 0xFFF2F2F2;
constexpr uint32_t kStripLine = 0xFFD7D7D7;
constexpr uint32_t kText = 0xFF000000;
constexpr uint32_t kGrayedText = 0xFF6D6D6D;
constexpr int kItemPad = 7;
constexpr int kSeparatorWidth = 8;
const char* const kStripFace932 = "ＭＳ Ｐゴシック";
constexpr int kStripPoints = 9;

// Holds handles only: erasing an entry destroys neither the window nor the menu.
struct Strip {
  WindowHandle window = nullptr;
  MenuHandle menu = nullptr;
};

std::mutex g_mutex;
std::unordered_map<uint32_t, Strip>& Strips() {
  static auto* strips = new std::unordered_map<uint32_t, Strip>;
  return *strips;
}

// Copies the entry out, so callers can paint or open a menu without holding g_mutex.
bool FindStrip(uint32_t surface, Strip* strip) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Strips().find(surface);
  if (it == Strips().end()) return false;
  *strip = it->second;
  return true;
}

// The rectangle is in strip coordinates, starting at 0, 0; a separator has an empty text.
struct ItemBox {
  WindowRect rect;
  MenuItemInfo info;
  std::u16string text;
};

const Font* StripFont() { return Font::Get(kStripFace932, kStripPoints); }

std::vector<ItemBox> Layout(MenuHandle menu) {
  std::vector<ItemBox> boxes;
  const Font* font = StripFont();
  const int32_t count = GetMenuItemCount(menu);
  int32_t x = 0;
  for (int32_t i = 0; i < count; ++i) {
    ItemBox box;
    // Stops at the first item that cannot be read. Separators get boxes too, so a box's index
    // equals its item's index.
    if (!GetMenuItemInfo(menu, uint32_t(i), &box.info)) break;
    int32_t width = kSeparatorWidth;
    if (!box.info.separator) {
      box.text = StripMnemonic(AnsiToWide(box.info.text.c_str()));
      // A text 30 pixels wide makes a box of 44, so a separator after it covers 44 to 52 and the
      // next item starts at 52. Without a font an item is just its padding, 14 wide, and can still
      // be clicked.
      width = (font ? font->TextWidth(box.text) : 0) + 2 * kItemPad;
    }
    box.rect = {x, 0, x + width, kMenuStripHeight};
    x += width;
    boxes.push_back(std::move(box));
  }
  return boxes;
}

// UI thread.
void Paint(SDL_Window* sdl, MenuHandle menu) {
  // Fetched anew for each paint, because SDL invalidates a window's surface when the window is
  // resized.
  SDL_Surface* target = SDL_GetWindowSurface(sdl);
  if (!target || target->w <= 0) return;
  PixelImage image(target->w, kMenuStripHeight, kStripFace);
  Canvas canvas(image);
  canvas.HorizontalLine(0, image.width, kMenuStripHeight - 1, kStripLine);
  const Font* font = StripFont();
  for (const ItemBox& box : Layout(menu)) {
    // A separator only takes up room. Without a font the bare strip is still painted.
    if (box.info.separator || !font) continue;
    const int y = (kMenuStripHeight - font->Metrics().height) / 2;
    font->DrawLine(canvas, box.rect.left + kItemPad, y, box.text, box.info.grayed ? kGrayedText : kText);
  }
  // The surface borrows image.pixels without copying, so image must outlive it; SDL_FreeSurface
  // leaves the pixels alone.
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                                         image.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!from) return;
  SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
  SDL_Rect at{0, 0, image.width, image.height};
  SDL_BlitSurface(from, nullptr, target, &at);
  SDL_FreeSurface(from);
  // Only the strip's rectangle is shown, so the client area below is not presented by this paint.
  SDL_UpdateWindowSurfaceRects(sdl, &at, 1);
}

// UI thread: a click at (x, y) of the strip.
void Click(const Strip& strip, SDL_Window* sdl, int32_t x) {
  for (const ItemBox& box : Layout(strip.menu)) {
    // Boxes are half open: with a border at 44, x 44 belongs to the item on its right. A click
    // past the last item does nothing.
    if (x < box.rect.left || x >= box.rect.right) continue;
    if (box.info.separator || box.info.grayed) return;
    if (box.info.submenu) {
      int wx = 0, wy = 0;
      SDL_GetWindowPosition(sdl, &wx, &wy);
      // The popup takes screen coordinates: the window's position plus the item's left edge, just
      // under the strip.
      TrackPopupMenu(box.info.submenu, wx + box.rect.left, wy + kMenuStripHeight, strip.window);
    } else if (box.info.id) {
      PostFromSurface(strip.window, WM_COMMAND, box.info.id, 0);
    }
    return;
  }
}

template <class T>
bool MoveBelowStrip(T& y, int32_t height) {
  // True means the point is in the strip and y is left alone. With a height of 20, y 15 gives
  // true, while y 50 becomes 30 and gives false.
  if (y < height) return true;
  y -= height;
  return false;
}

}  // namespace

namespace window_detail {

int32_t MenuStripHeightOfSurface(uint32_t surface) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // 0 for a window without a strip, so callers can add or subtract the result without a test.
  return Strips().count(surface) ? kMenuStripHeight : 0;
}

bool MenuStripEvent(WindowHandle, SDL_Window* sdl, SDL_Event* e) {
  Strip strip;
  if (!FindStrip(SDL_GetWindowID(sdl), &strip)) return false;
  switch (e->type) {
    // A move below the strip returns false with y already shifted, so it goes on as a client
    // position.
    case SDL_MOUSEMOTION: return MoveBelowStrip(e->motion.y, kMenuStripHeight);
    case SDL_MOUSEBUTTONDOWN:
      if (!MoveBelowStrip(e->button.y, kMenuStripHeight)) return false;
      // Every button press in the strip is taken, but only the left one acts, and it acts on the
      // press.
      if (e->button.button == SDL_BUTTON_LEFT) Click(strip, sdl, e->button.x);
      return true;
    case SDL_MOUSEBUTTONUP: return MoveBelowStrip(e->button.y, kMenuStripHeight);
    case SDL_WINDOWEVENT:
      switch (e->window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: Paint(sdl, strip.menu); break;
        default: break;
      }
      // Painting the strip does not take the event; the window still has to handle it for its
      // client area.
      return false;
    default: return false;
  }
}

void ForgetMenuStrip(uint32_t surface) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Strips().erase(surface);
}

void RepaintMenuStrip(WindowHandle window) {
  WindowHandle top = window;
  // A child window has no strip of its own, so the walk goes up to the window that holds the SDL
  // window.
  for (int depth = 0; top && !GetWindowSurfaceId(top) && depth < 64; ++depth) top = GetParentWindow(top);
  const uint32_t id = top ? GetWindowSurfaceId(top) : 0;
  Strip strip;
  if (!id || !FindStrip(id, &strip)) return;
  RunOnUiThread([&] {
    if (SDL_Window* sdl = SDL_GetWindowFromID(id)) Paint(sdl, strip.menu);
  });
}

}  // namespace window_detail

bool SetWindowMenuBar(WindowHandle window, MenuHandle menu) {
  // A null menu is allowed and removes the strip.
  if ((menu && !IsMenu(menu)) || (GetWindowStyle(window) & WS_CHILD)) return false;
  const uint32_t id = GetWindowSurfaceId(window);
  if (!id) return false;
  // Both stay false if the UI thread does not run or the SDL window has gone, and the call then
  // fails.
  bool changed = false, done = false;
  RunOnUiThread([&] {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    if (!sdl) return;
    done = true;
    int32_t delta;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = Strips().find(id);
      const bool had = it != Strips().end();
      if (menu)
        Strips()[id] = Strip{window, menu};
      else if (had)
        Strips().erase(it);
      // Plus one strip height when a strip appears, minus one when it goes, 0 when one menu
      // replaces another.
      delta = (menu ? kMenuStripHeight : 0) - (had ? kMenuStripHeight : 0);
    }
    if (delta != 0) {
      // The client area keeps its place: the SDL window grows upwards.
      int x, y, w, h;
      SDL_GetWindowPosition(sdl, &x, &y);
      SDL_GetWindowSize(sdl, &w, &h);
      // With a strip of 20, a window at y 100 and 600 high becomes 620 high at y 80, so its client
      // area still starts at 100. Removing the strip reverses this.
      SDL_SetWindowSize(sdl, w, std::max(h + delta, 1));
      SDL_SetWindowPosition(sdl, x, y - delta);
      changed = true;
    }
    // Also needed when the size stays the same, as the new menu has other items.
    if (menu) Paint(sdl, menu);
  });
  // Runs after the UI thread's part, when the new size and position have been requested.
  if (changed) SurfaceFrameChanged(window);
  return done;
}

MenuHandle GetWindowMenuBar(WindowHandle window) {
  Strip strip;
  return FindStrip(GetWindowSurfaceId(window), &strip) ? strip.menu : nullptr;
}

bool GetMenuStripItemRect(WindowHandle window, int32_t item, WindowRect* rect) {
  Strip strip;
  if (!rect || item < 0 || !FindStrip(GetWindowSurfaceId(window), &strip)) return false;
  const std::vector<ItemBox> boxes = Layout(strip.menu);
  // Layout may return fewer boxes than the menu has items, so the index is checked against the
  // boxes.
  if (size_t(item) >= boxes.size()) return false;
  *rect = boxes[size_t(item)].rect;
  return true;
}

bool PushMenuStripClick(WindowHandle window, int32_t x, int32_t y) {
  const uint32_t id = GetWindowSurfaceId(window);
  if (!id || !IsUiThreadRunning()) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  // Coordinates count from the top of the SDL window, strip included, so a y below the strip
  // height hits the strip.
  e.button.x = x;
  e.button.y = y;
  if (PushUiEvent(&e) != 1) return false;
  // The same event is sent again as the release. If this push fails the press is already queued,
  // though the result is false.
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  return PushUiEvent(&e) == 1;
}

bool ReadMenuStripPixels(WindowHandle window, PixelImage* out) {
  const uint32_t id = GetWindowSurfaceId(window);
  if (!out || !id || !MenuStripHeightOfSurface(id)) return false;
  bool done = false;
  RunOnUiThread([&] {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    SDL_Surface* surface = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!surface) return;
    // Converts into a copy, so the pixels have a known layout whatever format the window surface
    // uses.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!argb) return;
    if (SDL_LockSurface(argb) == 0) {
      // A window shorter than the strip gives only the rows it has.
      PixelImage image(argb->w, std::min(argb->h, int(kMenuStripHeight)));
      for (int row = 0; row < image.height; ++row) {
        // Rows are found by pitch, in bytes, since SDL may pad them beyond width * 4.
        const auto* line =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + int64_t(row) * argb->pitch);
        // Alpha is forced to 255, because the window surface need not carry a meaningful one.
        for (int col = 0; col < image.width; ++col)
          image.pixels[size_t(row) * image.width + col] = line[col] | 0xFF000000u;
      }
      SDL_UnlockSurface(argb);
      *out = std::move(image);
      done = true;
    }
    SDL_FreeSurface(argb);
  });
  return done;
}

}  // namespace platform
