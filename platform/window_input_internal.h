// The UI thread's side of window_input.h (inside platform/ only: uses SDL
// types).
#pragma once
#include <SDL.h>

#include "platform/window.h"

namespace platform::window_detail {

// Called on the UI thread for each event of an engine window's SDL window
// before the usual translation; true when the event is taken (turned into
// touch or composition messages, or dropped).
bool HandleWindowInputEvent(WindowHandle window, SDL_Window* sdl, const SDL_Event& event);

}  // namespace platform::window_detail
