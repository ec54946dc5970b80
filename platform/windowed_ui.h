// Dialogs and message boxes in real windows.
//
// UseWindowedUiIfDisplay is what a program calls at start: when a display
// is there (DISPLAY or WAYLAND_DISPLAY set and SDL video starts on a real
// driver) it starts the UI thread and installs the windowed dialog front
// end and message boxes; otherwise the terminal forms stay. Dialog
// handlers run on the thread that called DoModal, as they would on the
// dialog's own thread on Windows; the windows themselves live on the UI
// thread. Nested modal dialogs and message boxes disable the window below
// them until they close.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/form_layout.h"

namespace platform {

// Installs the windowed forms when a display is present; returns whether
// it did.
bool UseWindowedUiIfDisplay();

// Installs the windowed forms on the given SDL video driver (null: SDL's
// choice), whatever it is: tests use "offscreen". Returns false, leaving
// the terminal forms, when video or the fonts cannot be had.
bool StartWindowedUi(const char* videoDriver);
// Puts the terminal forms back and stops the UI thread; open windows are
// closed and their dialogs cancelled.
void StopWindowedUi();
bool IsWindowedUiActive();

struct UiProgressInfo {
  int id = 0;
  int32_t low = 0, high = 0, position = 0;
};

// For tests and tools: the open windows as the user sees them, and input as
// the user would give it (delivered through SDL's event queue).
struct UiWindowInfo {
  uint32_t id = 0;
  std::string titleUtf8;
  bool isMessageBox = false;
  int x = 0, y = 0, width = 0, height = 0;  // the whole window, frame included
  bool enabled = true;                      // false while a modal window of its own is open
  bool menuOpen = false;
  int focusId = 0;    // the button with the keyboard focus
  bool busy = false;  // the owner is handling a choice; input waits
  int paintCount = 0;
  std::vector<std::pair<int, Rect>> buttons;           // id, window rectangle
  std::vector<std::pair<uint32_t, Rect>> menuEntries;  // command, rectangle (menu open)
  std::vector<UiProgressInfo> progress;                 // the progress bars
  std::vector<std::pair<int, std::string>> textsUtf8;  // id, static text as shown
  // The buttons and input controls (edit fields, check boxes, radio
  // buttons, scroll bars, lists) as they stand: text typed, value, entries,
  // enabled; rectangles in window coordinates.
  std::vector<FormItem> controls;
  const FormItem* Control(int id) const {
    for (const FormItem& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }
};
std::vector<UiWindowInfo> UiWindows();
// Waits until a window with the title has been drawn; false after the time.
bool WaitForUiWindow(const std::string& titleUtf8, int timeoutMs, UiWindowInfo* out);
// Waits until no window with the title is open.
bool WaitForUiWindowGone(const std::string& titleUtf8, int timeoutMs);
// The window as last drawn.
bool CaptureUiWindow(uint32_t id, PixelImage* out);

enum class UiKey { Enter, Escape, Space, Tab, Up, Down, Left, Right, F4, Backspace, Delete, Home, End, PageUp, PageDown };
bool SendUiKey(uint32_t id, UiKey key, bool alt = false, bool shift = false);
bool SendUiLetter(uint32_t id, char letter, bool alt = false);
// Text typed as the keyboard's text input gives it (UTF-8), and the text
// an input method is composing (an empty text ends the composition; the
// committed text then comes through SendUiText).
bool SendUiText(uint32_t id, const std::string& utf8);
bool SendUiComposition(uint32_t id, const std::string& utf8);
// A press and release at a window point; clicks 2 makes it the second
// click of a double click.
bool SendUiClick(uint32_t id, int x, int y, bool rightButton = false, int clicks = 1);
// The window manager's close request (the close box of a managed frame).
bool SendUiClose(uint32_t id);

}  // namespace platform
