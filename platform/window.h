// The engine's own windows: classes, creation, window procedures and
// messages, geometry, focus and capture, painting bookkeeping, timers, the
// cursor and the keyboard state. Message numbers are in window_messages.h,
// key codes in virtual_keys.h.
//
// Rules:
// - A window belongs to the thread that creates it. Its procedure runs on
//   that thread only: at once for messages that thread sends, through the
//   thread's DispatchMessage for posted messages, and inside the thread's
//   GetMessage and PeekMessage for messages other threads send
//   (message_queue.h). Only that thread may destroy it.
// - What the user sees of a top-level window is an SDL window that the UI
//   thread owns (ui_thread.h; started on demand with SDL's own choice of
//   video driver). The UI thread turns the SDL window's events into window
//   messages and posts them to the owner thread. A window with WS_CHILD has
//   no SDL window of its own: it lies in its parent's client area and gets
//   the messages sent or posted to it, but no input.
// - The window rectangle is the client rectangle grown by the frame that
//   the window system reports (none where it reports none); a top-level
//   window's position is on the screen, a child's in its parent's client
//   area.
// - Typed text arrives as WM_CHAR (one message per Shift-JIS byte) from the
//   window system's text input, whether or not the loop calls
//   TranslateMessage; TranslateMessage adds WM_CHAR for Backspace, Tab,
//   Enter and Escape, which give no text.
// - Handles are never reused: the handle of a destroyed window stays
//   invalid, and messages still queued for it are dropped.
// - A timer's routine is called only for a timer that the window holds with
//   that routine: a WM_TIMER posted with any other lParam goes to the window
//   procedure like any message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include <string>

#include "platform/window_messages.h"

namespace platform {

struct OpaqueWindow;
using WindowHandle = OpaqueWindow*;

using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// What a window does with a message that its procedure leaves to the
// system: WM_NCCREATE accepts the window, WM_CLOSE destroys it, Alt+F4
// sends SC_CLOSE, WM_SYSCOMMAND carries out SC_CLOSE (sending WM_CLOSE),
// SC_MINIMIZE, SC_MAXIMIZE and SC_RESTORE, WM_PAINT validates it, WM_SETICON and WM_GETICON keep the
// window's icons; every other message gives 0.
intptr_t DefaultWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct WindowPoint {
  int32_t x, y;
};
// Right and bottom are outside the rectangle.
struct WindowRect {
  int32_t left, top, right, bottom;
};

// ---- Classes ----

struct WindowClass {
  uint32_t style = 0;
  WindowProcedure procedure = nullptr;
  int32_t classExtraBytes = 0;
  int32_t windowExtraBytes = 0;  // 0 to kMaxWindowExtraBytes
  void* instance = nullptr;
  uintptr_t icon = 0;
  uintptr_t cursor = 0;
  uintptr_t background = 0;
  const char* menuName = nullptr;
  const char* className = nullptr;  // Shift-JIS; compared without ASCII case
};
constexpr int32_t kMaxWindowExtraBytes = 1024;

// The class's atom (non-zero), or 0 when the name is empty, the procedure
// is missing, the extra bytes are out of range or the instance has a class
// of that name already.
uint16_t RegisterWindowClass(const WindowClass& windowClass);
// False when there is no such class or windows of it still exist.
bool UnregisterWindowClass(const char* className, void* instance);
// The procedure of the class that CreateWindow would find for the name and
// instance; null when there is none.
WindowProcedure GetClassProcedure(const char* className, void* instance);
uintptr_t GetClassIcon(WindowHandle window);
// The style of the window's class (CS_*); 0 for an invalid window.
uint32_t GetWindowClassStyle(WindowHandle window);
// Returns the former icon.
uintptr_t SetClassIcon(WindowHandle window, uintptr_t icon);

// A message number shared by every caller that gives the same name
// (compared without ASCII case), from kFirstRegisteredMessage on; 0 when
// the name is empty or the numbers are used up.
uint32_t RegisterWindowMessage(const char* name);

// ---- Creation ----

// lParam of WM_NCCREATE and WM_CREATE.
struct WindowCreateInfo {
  void* createParam;
  void* instance;
  uintptr_t menu;
  WindowHandle parent;
  int32_t height, width, y, x;
  uint32_t style;
  const char* title;
  const char* className;
  uint32_t exStyle;
};

// Finds the class (of the instance, else a global class of that name),
// makes the window and its SDL window, sends WM_NCCREATE and WM_CREATE and
// shows the window when the style has WS_VISIBLE. Null when the class is
// unknown, the UI thread cannot run, the caller is the UI thread itself
// (which runs no message loop for windows), or the procedure refuses the
// window (it is destroyed again). CW_USEDEFAULT leaves a position or size to the
// system.
WindowHandle CreateWindow(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                          int32_t y, int32_t width, int32_t height, WindowHandle parent, uintptr_t menu,
                          void* instance, void* createParam);
// On the owner thread only: destroys the windows it owns and the window
// (WM_DESTROY, then its child windows, then WM_NCDESTROY), its timers and
// its SDL window. False for an invalid window or another thread.
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
// The thread that owns the window; 0 for an invalid window.
uint32_t GetWindowThread(WindowHandle window);
WindowHandle GetParentWindow(WindowHandle window);
// Disables or enables the window (WS_DISABLED): a disabled window takes no
// keyboard or mouse input. Returns whether it was disabled before.
bool EnableWindow(WindowHandle window, bool enable);
bool IsWindowEnabled(WindowHandle window);
// Queues a call of routine(argument) on the thread that owns the window;
// its message loop makes the call when it dispatches the message (a
// registered message, so window procedures never see it). False for an
// invalid window or a thread without a queue.
using WindowCallRoutine = void (*)(void* argument);
bool PostWindowCall(WindowHandle window, WindowCallRoutine routine, void* argument);

// Values of a window; setters return the former value (0 for an invalid
// window).
WindowProcedure GetWindowProcedure(WindowHandle window);
WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure);
intptr_t GetWindowUserData(WindowHandle window);
intptr_t SetWindowUserData(WindowHandle window, intptr_t value);
uint32_t GetWindowStyle(WindowHandle window);
uint32_t SetWindowStyle(WindowHandle window, uint32_t style);
uint32_t GetWindowExStyle(WindowHandle window);
uint32_t SetWindowExStyle(WindowHandle window, uint32_t exStyle);
// 32-bit values in the window's extra bytes; 0 (and nothing stored) when
// the four bytes at offset are not all inside them.
int32_t GetWindowExtraValue(WindowHandle window, int32_t offset);
int32_t SetWindowExtraValue(WindowHandle window, int32_t offset, int32_t value);

// Typed text reaches the window as WM_UTF16_CHAR units instead of
// Shift-JIS WM_CHAR bytes, so characters Shift-JIS lacks are kept.
bool SetWindowUtf16Text(WindowHandle window, bool utf16);

// The window text, Shift-JIS (the title of its SDL window in UTF-8).
bool SetWindowText(WindowHandle window, const char* text);
std::string GetWindowText(WindowHandle window);

// ---- Messages ----

// Runs the window's procedure for the message and returns its result: at
// once on the owner thread, else through the owner's message loop (see the
// rules above). 0 for an invalid window.
intptr_t SendToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The same with a time limit; false for an invalid window, a thread that
// ends first, or a time-out.
bool SendToWindowTimeout(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         uint32_t timeoutMs, intptr_t* result);
// Queues the message for the owner thread.
bool PostToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Installs the window layer's dispatcher in the message queues (done by
// CreateWindow; exposed for loops that start before any window exists).
void InstallWindowDispatcher();

// ---- Geometry and showing ----

bool GetWindowRect(WindowHandle window, WindowRect* rect);
// {0, 0, width, height}.
bool GetClientRect(WindowHandle window, WindowRect* rect);
bool ClientToScreen(WindowHandle window, WindowPoint* point);
bool ScreenToClient(WindowHandle window, WindowPoint* point);
// Moves and sizes the window rectangle (SWP_* flags; insertAfter one of the
// kInsert* places or a window to go below, of which only the top-most
// places change anything here). A changed position sends WM_MOVE, a changed
// size WM_SIZE.
bool SetWindowPos(WindowHandle window, intptr_t insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// SW_* commands; returns whether the window was visible before. Showing
// commands other than the ...NOACTIVATE and ...NA ones give the window the
// keyboard focus.
bool ShowWindow(WindowHandle window, int32_t command);
bool IsWindowVisible(WindowHandle window);
// The first top-level window of this process (no WS_CHILD) of the class
// (compared without ASCII case) and, when one is given, the exact title;
// null when there is none. Only the engine's own windows are searched.
WindowHandle FindTopLevelWindow(const char* className, const char* title);
// Raises a top-level window's SDL window and asks for the keyboard, on the
// UI thread; false for a window without one.
bool RaiseWindow(WindowHandle window);
// The window's opacity, 0 (invisible) to 255 (opaque), applied through the
// window system where it can (SDL_SetWindowOpacity); kept and readable in
// any case (offscreen tests).
bool SetWindowOpacity(WindowHandle window, uint8_t alpha);
uint8_t GetWindowOpacity(WindowHandle window);
// The window's shape as rectangles of its client area (right and bottom
// outside); none (count 0) for the whole window. Kept and readable; the
// window system shows it only for windows it made shaped, so here it is a
// record the hit testing of the caller may use, not a cut of the X window.
bool SetWindowShape(WindowHandle window, const WindowRect* rects, size_t count);
bool GetWindowShape(WindowHandle window, std::vector<WindowRect>* rects);
// Whether the window shows full-screen in a switched display mode
// (display.h), or as asked by SetWindowFullScreen.
bool IsWindowFullScreen(WindowHandle window);
// Asks for the window to show full-screen whenever it covers a whole
// display: in the display's switched mode, else in its desktop mode.
// False for an invalid window.
bool SetWindowFullScreen(WindowHandle window, bool fullScreen);

struct WindowPlacement {
  uint32_t length;
  uint32_t flags;
  uint32_t showCommand;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
  WindowPoint minPosition;
  WindowPoint maxPosition;
  WindowRect normalPosition;  // the window rectangle when neither minimised nor maximised
};
bool GetWindowPlacement(WindowHandle window, WindowPlacement* placement);
bool SetWindowPlacement(WindowHandle window, const WindowPlacement* placement);

// ---- Painting ----
//
// A window collects the parts of its client area that need drawing (its
// update rectangle); WM_PAINT is queued once while that is not empty. A
// device context here is a number that names the window for the drawing
// code of the graphics layers.

struct PaintRecord {
  uintptr_t deviceContext;
  bool erase;
  WindowRect paint;
};
// Takes the update rectangle into the record and validates the window.
uintptr_t BeginPaint(WindowHandle window, PaintRecord* paint);
bool EndPaint(WindowHandle window, const PaintRecord* paint);
uintptr_t GetWindowDC(WindowHandle window);
bool ReleaseWindowDC(WindowHandle window, uintptr_t deviceContext);
// A null rectangle means the whole client area.
bool InvalidateRect(WindowHandle window, const WindowRect* rect, bool erase);
// True when the update rectangle is not empty.
bool GetUpdateRect(WindowHandle window, WindowRect* rect, bool erase);
// Sends WM_PAINT at once when the update rectangle is not empty.
bool UpdateWindow(WindowHandle window);
// The window keeps no pixels of its own, so scrolling redraws the whole
// scrolled area (clipped to clip): it is invalidated and given in *update.
bool ScrollWindow(WindowHandle window, int32_t dx, int32_t dy, const WindowRect* scroll, const WindowRect* clip,
                  WindowRect* update);

// ---- Focus, capture, cursor and keys ----

// The window with the keyboard focus when it belongs to the calling thread,
// else null.
WindowHandle GetFocusWindow();
// Gives the keyboard focus to a window of the calling thread (null takes it
// away): WM_KILLFOCUS and WM_SETFOCUS, and WM_ACTIVATE to the top-level
// windows whose activation changes. Returns the former focus window.
WindowHandle SetFocusWindow(WindowHandle window);
// The mouse goes to the window even outside it; the window that loses the
// capture gets WM_CAPTURECHANGED with the new one in lParam. Returns the
// former capture window.
WindowHandle SetCaptureWindow(WindowHandle window);
bool ReleaseCaptureWindow();
WindowHandle GetCaptureWindow();

// Screen coordinates. Moving the cursor over a window sends it WM_MOUSEMOVE,
// as a move by the user would.
bool GetCursorPosition(WindowPoint* point);
// The pointer's screen position as the window system last reported it
// (no query: cheap enough for every message).
bool GetLastPointerPosition(WindowPoint* point);
bool SetCursorPosition(int32_t x, int32_t y);

// The keyboard as the calling thread has taken its key messages: down while
// the last message for the key was a press; Caps Lock and the other lock
// keys toggle on each press.
bool IsKeyDown(uint32_t virtualKey);
bool IsKeyToggled(uint32_t virtualKey);

// ---- Timers ----

using TimerRoutine = void (*)(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);
// Starts or restarts the window's timer id: every interval (10 ms at least)
// a WM_TIMER with wParam id is queued for the owner thread unless one is
// queued already; with a routine, dispatching it calls the routine instead
// of the window procedure. Returns the id, a non-zero value for id 0, or 0
// for an invalid window.
uintptr_t SetWindowTimer(WindowHandle window, uintptr_t id, uint32_t intervalMs, TimerRoutine routine);
// Stops the timer and drops its queued ticks; false when there is none.
bool KillWindowTimer(WindowHandle window, uintptr_t id);

// ---- Input as a user gives it (tests and tools) ----
//
// These go through the window system's event queue and the same translation
// as real input; FlushUiEvents (ui_thread.h) waits until they have been
// posted to the owner thread. False for a window without an SDL window.

bool PushWindowKey(WindowHandle window, uint32_t virtualKey, bool down);
bool PushWindowText(WindowHandle window, const char* utf8Text);
bool PushWindowMouseMove(WindowHandle window, int32_t x, int32_t y);
// Button 1 left, 2 right, 3 middle, 4 and 5 the extra buttons.
bool PushWindowMouseButton(WindowHandle window, int32_t button, bool down, int32_t x, int32_t y);
// Positive clicks turn the wheel away from the user.
bool PushWindowMouseWheel(WindowHandle window, int32_t clicks);
bool PushWindowMouseLeave(WindowHandle window);
bool PushWindowFocus(WindowHandle window, bool gained);
bool PushWindowClose(WindowHandle window);
// The SDL id of the window's SDL window (0 for none), for tools that look
// at it from outside.
uint32_t GetWindowSurfaceId(WindowHandle window);

}  // namespace platform
