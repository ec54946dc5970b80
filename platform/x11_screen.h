// Screen capture and input injection on the X server named by DISPLAY, as
// one more client of that server (X11 only).
//
// Each thread that captures or injects has its own connection, opened on
// first use and reopened when DISPLAY changes; the UI thread's SDL
// connection is never used. Without an X display (a Wayland session, no
// DISPLAY) or once the server has gone away, every call here answers false
// and sends nothing.
//
// Pixels are 0xAARRGGBB words with alpha 0xFF (bytes blue, green, red,
// alpha), rows top-down `stride` bytes apart. Parts of the target that the
// server cannot show (outside the screen or the window) are 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ScreenPixels {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// The root window's size; false without a display.
bool GetScreenSize(int32_t* width, int32_t* height);
// The window's size while it exists; false when it is gone.
bool GetCaptureWindowSize(uint64_t window, int32_t* width, int32_t* height);
// The window's contents at (0, 0) of the target: from its composite pixmap
// when a compositor redirects it, else from the window as the screen shows
// it. False when the window is gone.
bool CaptureWindowPixels(uint64_t window, const ScreenPixels& target);
// The screen at (x, y) into the whole target (shared memory when the server
// offers it).
bool CaptureScreenPixels(int32_t x, int32_t y, const ScreenPixels& target);

// The X keysym of a virtual-key code (virtual_keys.h); 0 when it has none.
uint32_t KeysymOfVirtualKey(uint32_t virtualKey);

// Input through the XTEST extension, each event flushed to the server in
// the order of the calls. False when nothing was sent.
bool InjectKey(uint32_t virtualKey, bool release);
// X button numbers (1 left, 2 middle, 3 right, 8 and 9 the extra buttons).
bool InjectButton(uint32_t button, bool release);
// Wheel movement in units of 120 a notch (positive away from the user):
// each whole notch is a click of button 4 (or 5 downwards); the remainder
// is kept for the next call. At most kMaxWheelNotches a call.
constexpr int64_t kWheelUnitsPerNotch = 120;
constexpr int64_t kMaxWheelNotches = 64;
bool InjectWheel(int64_t units);
// A move by (dx, dy) pixels.
bool InjectRelativeMove(int32_t dx, int32_t dy);
// A move to a point given in 0..65535 across the screen's width and
// height, taken back to the nearest root pixel.
bool InjectNormalizedMove(int64_t x, int64_t y);

// ---- Windows and the cursor ----

struct ScreenWindow {
  uint64_t id = 0;
  std::string titleUtf8;  // _NET_WM_NAME, else WM_NAME; may be empty
};
// Top-level windows from the top of the stacking order down: the window
// manager's _NET_CLIENT_LIST_STACKING when it sets one, else the root's
// mapped children. False without a display.
bool ListScreenWindows(std::vector<ScreenWindow>* windows);
// Restores and raises the window with the input focus (_NET_ACTIVE_WINDOW
// through the window manager, else map, raise and focus directly).
bool ActivateScreenWindow(uint64_t window);
// Puts the process's X error handler in place (SDL's X connections
// included): a wake-up event SDL sends to a window that another thread has
// just destroyed is dropped instead of ending the program; any other error
// goes to the handlers that were there (an error on a window that is
// already gone never to Xlib's own, which ends the program). Harmless
// without X.
void TrapStrayX11Errors();

// For tests: a connection of its own sends an event to a window it has just
// destroyed and waits for the server's BadWindow; true once it has (a
// handler that ends the program would end it first). False without X.
bool SendStrayX11WakeForTests();

// For tests: a window this thread's connection has created and destroyed
// again (its id names nothing any more); 0 without X.
uint64_t MakeGoneX11WindowForTests();
// For tests: a connection of its own asks for the attributes of a window
// it has just destroyed; true once the server's BadWindow has gone through
// the process's error handler (one that ends the program would end it
// first). False without X.
bool AskGoneX11WindowForTests();

// A point between the window's coordinates and the screen's.
bool WindowToScreen(uint64_t window, int32_t* x, int32_t* y);
bool ScreenToWindow(uint64_t window, int32_t* x, int32_t* y);
// The window's rectangle on the screen; false when it is gone.
bool GetScreenWindowRect(uint64_t window, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// The pointer's position and the cursor's image (XFixes). serial changes
// whenever the cursor's image does; visible means the server gave an image.
struct CursorImage {
  int32_t x = 0, y = 0;
  uint64_t serial = 0;
  int32_t hotX = 0, hotY = 0;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, premultiplied as the server keeps them
  bool visible = false;
};
// False without a display (no cursor).
bool GetCursorImage(CursorImage* cursor);

// Closes this thread's connection (before its server goes away).
void CloseScreenConnection();

}  // namespace platform
