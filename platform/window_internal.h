// Inside the engine's windows (window.h): the seam between the window table
// (window.cpp), the SDL windows of the UI thread (window_surface.cpp) and
// the timers (window_timer.cpp). No SDL types here.
//
// Lock order: the window table's lock is never held while calling into the
// UI thread (every Surface* function below waits for it) or while a window
// procedure runs; the UI thread takes the table's lock only briefly.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace platform::window_detail {

// ---- Calls into the UI thread (window_surface.cpp); any thread but the UI
// thread's own work may call them, never under the table's lock. ----

struct SurfaceSpec {
  std::string titleUtf8;
  int32_t x = 0, y = 0, width = 0, height = 0;  // the client area
  bool defaultPosition = false;
  bool borderless = false;
  bool resizable = false;
  bool topMost = false;
  bool toolWindow = false;
};
// The SDL id of the new SDL window (hidden), or 0. Starts the UI thread
// when it does not run.
uint32_t CreateSurface(WindowHandle window, const SurfaceSpec& spec);
void DestroySurface(uint32_t surface);
// Moves (client origin, screen) and/or sizes (client) the SDL window.
void PlaceSurface(uint32_t surface, int32_t x, int32_t y, int32_t width, int32_t height, bool move, bool size);
// The client origin, client size and frame of the SDL window as the window
// system has them.
struct SurfaceGeometry {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};
bool GetSurfaceGeometry(uint32_t surface, SurfaceGeometry* geometry);
// SW_* command.
void ShowSurface(uint32_t surface, int32_t command);
void SetSurfaceTopMost(uint32_t surface, bool topMost);
// Raises the window and asks the window system for the keyboard.
void FocusSurface(uint32_t surface);
// Full-screen on the display in the closest mode to the size and refresh
// rate (0: any), or back in a window.
void SetSurfaceFullScreen(uint32_t surface, int display, bool fullScreen, int32_t width, int32_t height,
                          int32_t refreshRate);
void SetSurfaceTitle(uint32_t surface, const std::string& titleUtf8);
// 0 transparent .. 255 opaque; ignored where the window system has none.
void SetSurfaceOpacity(uint32_t surface, uint8_t alpha);
void CaptureSurfaceMouse(bool capture);
// Moves the pointer; false when the window system cannot (then the window
// under the point, if any, is told of a move as if the pointer went there).
void WarpPointer(int32_t x, int32_t y);
// The pointer's screen position where the window system tells it.
bool QueryPointer(int32_t* x, int32_t* y);
// Caps Lock as the UI thread has last seen it (any thread may read).
bool IsCapsLockOn();

// ---- Calls from the UI thread's event translation (window.cpp) ----

struct SurfaceTarget {
  uint32_t ownerThread = 0;
  uint32_t classStyle = 0;
  int32_t clientX = 0, clientY = 0;  // screen position of the client area
  bool utf16Text = false;            // typed text as WM_UTF16_CHAR
};
// The window's owner and place; false when the window is gone.
bool GetSurfaceTarget(WindowHandle window, SurfaceTarget* target);
bool PostFromSurface(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The window system moved or sized the window, gave or took its focus,
// showed a part of it, or the pointer moved over it (client coordinates).
void SurfaceMoved(WindowHandle window, int32_t x, int32_t y);
// A mere size report (restores false) never restores a window that the
// program minimised: drivers that cannot minimise still report sizes.
void SurfaceResized(WindowHandle window, int32_t width, int32_t height, uint32_t sizeKind, bool restores = true);
void SurfaceFocusChanged(WindowHandle window, bool gained);
void SurfaceExposed(WindowHandle window);
// The SDL window's frame changed (a menu strip came or went): the client
// origin and frame are read again.
void SurfaceFrameChanged(WindowHandle window);
void SurfacePointerAt(WindowHandle window, int32_t x, int32_t y);
// The UI thread stops: every window loses its SDL window.
void SurfacesGone();

// A display's mode was switched or restored (display.cpp): the windows
// that cover a display take the full screen in its mode or give it back.
void DisplayModesChanged();

// ---- Timers (window_timer.cpp) ----

void KillAllWindowTimers(WindowHandle window);
// Whether the window holds timer id with that routine.
bool IsTimerRoutine(WindowHandle window, uintptr_t id, intptr_t routine);

}  // namespace platform::window_detail
