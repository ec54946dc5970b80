// Standard cursors on SDL's system cursors, created once on the UI thread.
#include "platform/window_cursor.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>

#include "platform/ui_thread.h"
#include "platform/ui_window.h"
#include "platform/window_icon.h"

namespace platform {

namespace {

struct CursorPair {
  uint32_t id;
  SDL_SystemCursor sdl;
};
// Numbers without an SDL shape (up arrow, help, icon) are the arrow.
constexpr CursorPair kCursors[] = {
    {kCursorArrow, SDL_SYSTEM_CURSOR_ARROW},         {kCursorIBeam, SDL_SYSTEM_CURSOR_IBEAM},
    {kCursorWait, SDL_SYSTEM_CURSOR_WAIT},           {kCursorCross, SDL_SYSTEM_CURSOR_CROSSHAIR},
    {kCursorSize, SDL_SYSTEM_CURSOR_SIZEALL},        {kCursorSizeNWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
    {kCursorSizeNESW, SDL_SYSTEM_CURSOR_SIZENESW},   {kCursorSizeWE, SDL_SYSTEM_CURSOR_SIZEWE},
    {kCursorSizeNS, SDL_SYSTEM_CURSOR_SIZENS},       {kCursorSizeAll, SDL_SYSTEM_CURSOR_SIZEALL},
    {kCursorNo, SDL_SYSTEM_CURSOR_NO},               {kCursorHand, SDL_SYSTEM_CURSOR_HAND},
    {kCursorAppStarting, SDL_SYSTEM_CURSOR_WAITARROW},
};

std::atomic<uint32_t> g_current{kCursorArrow};
// The handle SetCursorHandle showed last, 0 while a standard number shows.
std::atomic<uintptr_t> g_custom{0};
// Set while g_current is what SDL shows (from the first change on, until the
// UI thread stops).
std::atomic<bool> g_applied{false};

// The cursor in use (UI thread only); freed when the UI thread stops, before
// SDL closes.
SDL_Cursor* g_cursor = nullptr;

void FreeCursor() {
  if (g_cursor) SDL_FreeCursor(g_cursor);
  g_cursor = nullptr;
  g_current = kCursorArrow;
  g_custom = 0;
  g_applied = false;
}

}  // namespace

bool SetStandardCursor(uint32_t id) {
  uint32_t shown = kCursorArrow;
  SDL_SystemCursor shape = SDL_SYSTEM_CURSOR_ARROW;
  for (const CursorPair& c : kCursors)
    if (c.id == id) {
      shown = id;
      shape = c.sdl;
    }
  if (id == 0) shown = 0;
  // Every move of the pointer asks again: the cursor shown already costs
  // no trip to the UI thread.
  if (g_applied && g_current == shown && g_custom == 0 && IsUiThreadRunning()) return true;
  const bool ran = RunOnUiThread([&] {
    AddUiStopHandler(&FreeCursor);
    if (shown == 0) {
      SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    if (SDL_Cursor* cursor = SDL_CreateSystemCursor(shape)) {
      SDL_SetCursor(cursor);
      if (g_cursor) SDL_FreeCursor(g_cursor);
      g_cursor = cursor;
    }
    SDL_ShowCursor(SDL_ENABLE);
  });
  if (ran) {
    g_current = shown;
    g_custom = 0;
    g_applied = true;
  }
  return ran;
}

uint32_t GetStandardCursor() { return g_current; }

uintptr_t GetCurrentCursor() {
  if (const uintptr_t custom = g_custom) return custom;
  const uint32_t id = g_current;
  return id ? LoadStandardCursor(id) : 0;
}

bool SetCursorHandle(uintptr_t cursor) {
  if (!cursor) return SetStandardCursor(0);
  if (const uint32_t id = StandardCursorOf(cursor)) return SetStandardCursor(id);
  PixelImage picture;
  IconInfo info;
  if (!GetIconPixels(cursor, &picture) || !GetIconInfo(cursor, &info)) return false;
  DeleteBitmap(info.mask);
  DeleteBitmap(info.color);
  const bool ran = RunOnUiThread([&] {
    AddUiStopHandler(&FreeCursor);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(picture.pixels.data(), picture.width, picture.height,
                                                              32, picture.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    const int hx = std::clamp(info.xHotspot, 0, picture.width - 1);
    const int hy = std::clamp(info.yHotspot, 0, picture.height - 1);
    if (SDL_Cursor* shown = SDL_CreateColorCursor(surface, hx, hy)) {
      SDL_SetCursor(shown);
      if (g_cursor) SDL_FreeCursor(g_cursor);
      g_cursor = shown;
    }
    SDL_FreeSurface(surface);
    SDL_ShowCursor(SDL_ENABLE);
  });
  if (ran) {
    g_custom = cursor;
    g_applied = true;
  }
  return ran;
}

}  // namespace platform
