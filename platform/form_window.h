// The windows that show dialogs and message boxes (inside platform/ only).
//
// A form window lives on the UI thread: it draws its FormLayout, follows
// the mouse and keyboard as a Windows dialog does, and reports what the
// user chose (a button, a system-menu entry) through an ActionChannel to
// the thread that opened it, which runs the dialog's handlers. Windows are
// named by their SDL window id; a window opened with a parent disables that
// parent until it closes (modal).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/form_layout.h"
#include "platform/form_paint.h"
#include "platform/windowed_ui.h"

namespace platform {

struct FormAction {
  // Changed: the dialog's texts, progress or end were changed by another
  // thread; the owner shows them. Text and Value: what the user typed or
  // chose in a control (taken before the Control or Button that follows).
  // Control: a ControlEvent of the control. Scroll: a ScrollCode, with the
  // thumb position in value.
  enum Kind { Button, SysCommand, Stopped, Changed, Text, Value, Control, Scroll } kind;
  int id;  // the button, system-menu command or control
  int32_t value = 0;
  std::u16string text{};
  int code = 0;        // Control: the event; Scroll: the request
  bool waits = false;  // the window takes no input until the owner has answered
};

// Actions from the UI thread to the window's owner.
class ActionChannel {
 public:
  void Post(FormAction action);
  // Waits for the next action; on the UI thread itself it keeps the thread
  // serving while it waits.
  FormAction Wait();
  // Drops actions not yet taken (ones queued while a handler ran for a
  // window that has since closed).
  void Clear();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<FormAction> m_actions;
};

// UI thread only. Opens a window for the layout over its parent (0: none)
// and shows it; returns its id, 0 when SDL cannot make it.
uint32_t OpenFormWindow(FormLayout layout, std::shared_ptr<ActionChannel> channel, uint32_t parent, bool isMessageBox);
void CloseFormWindow(uint32_t id);
// New texts for an open window (same items, same places). handled says the
// owner has acted on the last choice, so input is taken again.
void UpdateFormWindow(uint32_t id, const FormLayout& layout, bool handled = true);
// Closes every window and tells their owners (the UI thread is stopping).
void CloseAllFormWindows();

// What tests and tools see of an open window.
struct FormWindowSnapshot {
  uint32_t id = 0;
  std::string titleUtf8;
  bool isMessageBox = false;
  int x = 0, y = 0, width = 0, height = 0;
  FormState state;
  int focusId = 0;
  bool busy = false;
  int paintCount = 0;
  std::vector<std::pair<int, Rect>> buttons;           // id, window rectangle
  std::vector<std::pair<uint32_t, Rect>> menuEntries;  // while the menu is open
  std::vector<UiProgressInfo> progress;                 // the progress bars
  std::vector<std::pair<int, std::string>> textsUtf8;  // the static texts as shown
  std::vector<FormItem> controls;                      // the input controls as they stand
  PixelImage image;                                    // filled on request
};
std::vector<FormWindowSnapshot> SnapshotFormWindows(bool withImages);

}  // namespace platform
