// Touch, input-method composition, cursor messages and size limits of the
// engine's windows (window.h), for windows that ask for them.
//
// Rules:
// - Touch: a window registered with RegisterTouchWindow gets WM_TOUCH for
//   every contact change (wParam the record count, lParam the input number
//   ReadTouchInput takes), and the mouse events the window system makes
//   from touch are dropped for it; other windows get those mouse events
//   and no WM_TOUCH. The first contact down while none is down is the
//   primary one until it goes up.
// - Composition: a window with composition on gets WM_IME_STARTCOMPOSITION,
//   WM_IME_COMPOSITION (wParam the text number ReadCompositionText takes,
//   lParam GCS_COMPSTR while composing or GCS_RESULTSTR for the committed
//   text) and WM_IME_ENDCOMPOSITION; the committed text then comes as the
//   result string only, not as characters. Other windows get the committed
//   text as characters and no composition messages. The window system's
//   text input itself stays on: it also carries plain typed characters.
// - Touch inputs and composition texts are kept for the last few hundred
//   messages only: a number read long after its message is gone (false).
// - Cursor messages: a window that asks gets WM_SETCURSOR (wParam the
//   window, lParam HTCLIENT | WM_MOUSEMOVE << 16) before each WM_MOUSEMOVE
//   in its client area.
// - The per-window settings here are dropped by ForgetWindowInput (the
//   window's end); handles are never reused, so a stale entry harms nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_font.h"
#include "platform/window.h"

namespace platform {

constexpr uint32_t WM_GETMINMAXINFO = 0x0024;  // lParam: MinMaxInfo*
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
constexpr uint32_t WM_IME_COMPOSITION = 0x010F;
constexpr uint32_t WM_TOUCH = 0x0240;
constexpr uint32_t WM_IME_CHAR = 0x0286;  // wParam: one character, a double byte one high byte first
constexpr uint32_t GCS_COMPSTR = 0x0008;
constexpr uint32_t GCS_RESULTSTR = 0x0800;

// ---- Touch ----

enum : uint32_t {
  TOUCHEVENTF_MOVE = 0x1,
  TOUCHEVENTF_DOWN = 0x2,
  TOUCHEVENTF_UP = 0x4,
  TOUCHEVENTF_PRIMARY = 0x10,
};

struct TouchRecord {
  int32_t x = 0, y = 0;  // screen position in hundredths of a pixel
  uint32_t contact = 0;  // stays the same from down to up
  uint32_t flags = 0;    // TOUCHEVENTF_*
  uint32_t time = 0;     // TickCount at the event
};

bool RegisterTouchWindow(WindowHandle window, bool touch);
bool IsTouchWindow(WindowHandle window);
// The records of a WM_TOUCH (lParam); false for an unknown or closed input.
bool ReadTouchInput(intptr_t input, std::vector<TouchRecord>* records);
bool CloseTouchInput(intptr_t input);

// ---- Composition ----

bool SetWindowComposition(WindowHandle window, bool on);
bool IsWindowComposition(WindowHandle window);
// The input method's open state the window asks for (only while its
// composition is on; turning composition off closes it). The window system
// here cannot switch its input method, so it is kept for the window to
// read back.
bool SetCompositionOpen(WindowHandle window, bool open);
bool IsCompositionOpen(WindowHandle window);
// The text of a WM_IME_COMPOSITION (wParam), UTF-16.
bool ReadCompositionText(uintptr_t text, std::u16string* out);
// Where the window system shows its candidates: a client rectangle of the
// window (a caret point is a rectangle of no size).
bool SetCompositionRect(WindowHandle window, const WindowRect& rect);
// The font the window asks the composition to be shown in; the window
// system here draws its own, so it is kept for the window to read back.
bool SetCompositionFont(WindowHandle window, const LogFont& font);
bool GetCompositionPlace(WindowHandle window, WindowRect* rect, LogFont* font);

// ---- Cursor messages ----

bool SetWindowCursorMessages(WindowHandle window, bool on);

// ---- Size limits ----

struct MinMaxInfo {
  WindowPoint reserved;
  WindowPoint maxSize;
  WindowPoint maxPosition;
  WindowPoint minTrackSize;  // outer size
  WindowPoint maxTrackSize;
};
// Sends WM_GETMINMAXINFO to the window and keeps the user from sizing its
// client area below the minimum tracking size less the frame. False for an
// invalid window.
bool UpdateWindowSizeLimits(WindowHandle window);
// The smallest client size the user can give the window ({0, 0} when
// there is no limit).
bool GetWindowMinimumClientSize(WindowHandle window, WindowPoint* size);

void ForgetWindowInput(WindowHandle window);

// ---- Screen saver ----

// Whether the screen saver and the monitor's power saving may start (they
// may by default); false when the UI thread does not run.
bool AllowScreenSaver(bool allow);
bool IsScreenSaverAllowed();

// ---- Input as a user gives it (tests and tools) ----

enum class TouchPhase { Down, Move, Up };
// A contact at client point (x, y); withMouse adds the mouse event the
// window system makes of a touch (a move, and a left press or release).
bool PushWindowTouch(WindowHandle window, uint32_t contact, TouchPhase phase, int32_t x, int32_t y,
                     bool withMouse);
// The input method's text while composing; an empty text ends the
// composition without a result.
bool PushWindowComposition(WindowHandle window, const char* utf8Text);
// A system command (SC_*) as the window's menu, buttons or keys give it:
// WM_SYSCOMMAND to the window, whose default handling carries it out.
bool PushWindowSystemCommand(WindowHandle window, uint32_t command);

}  // namespace platform
