// The menu strip's side of the engine's SDL windows (inside platform/
// only: uses SDL types).
#pragma once
#include <SDL.h>

#include <cstdint>

#include "platform/window.h"

namespace platform::window_detail {

// The strip's height over the SDL window (0 without a menu bar); any
// thread.
int32_t MenuStripHeightOfSurface(uint32_t surface);
// UI thread: moves mouse events below the strip into client coordinates
// and takes those on the strip (true: the event is handled); paints the
// strip again when the window shows itself anew.
bool MenuStripEvent(WindowHandle window, SDL_Window* sdl, SDL_Event* event);
// The SDL window goes: its strip with it.
void ForgetMenuStrip(uint32_t surface);
// Paints the strip of the window's top-level window again, if it has one.
void RepaintMenuStrip(WindowHandle window);

}  // namespace platform::window_detail
