// The mouse cursor over the engine's windows: the standard cursors by their
// system numbers (IDC_ARROW 32512 ...), or none.
#pragma once
#include <cstdint>

namespace platform {

// The cursor message (wParam the window, lParam hit test | message << 16)
// and the hit tests it carries.
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t HTCLIENT = 1;
constexpr uint32_t HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15,
                   HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17;

constexpr uint32_t kCursorArrow = 32512, kCursorIBeam = 32513, kCursorWait = 32514, kCursorCross = 32515,
                   kCursorUpArrow = 32516, kCursorSize = 32640, kCursorSizeNWSE = 32642,
                   kCursorSizeNESW = 32643, kCursorSizeWE = 32644, kCursorSizeNS = 32645,
                   kCursorSizeAll = 32646, kCursorNo = 32648, kCursorHand = 32649,
                   kCursorAppStarting = 32650, kCursorHelp = 32651;

// Shows the standard cursor of the number (one the toolkit lacks is the
// arrow); 0 hides the cursor. False when the UI thread does not run.
bool SetStandardCursor(uint32_t id);
// The number last set (0 hidden), as shown: unknown numbers read as the
// arrow. A cursor shown by SetCursorHandle leaves it as it was.
uint32_t GetStandardCursor();

// The cursor the program set last, as a cursor handle (window_icon.h): a
// standard cursor's for a standard number (the arrow before any change),
// the handle given to SetCursorHandle, 0 while hidden. The desktop's own
// cursor is never asked.
uintptr_t GetCurrentCursor();
// Shows a cursor by its handle: a standard cursor as its number, another
// cursor's picture with its hot spot; 0 hides the cursor. False for a
// handle that names no cursor, or when the UI thread does not run.
bool SetCursorHandle(uintptr_t cursor);

}  // namespace platform
