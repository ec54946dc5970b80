// Drawing and hit testing of dialog and message-box windows: the frame,
// the items of a FormLayout and the system menu, in window coordinates.
// Pure functions of the layout and the window's state, so they are tested
// without a display.
#pragma once
#include "platform/canvas.h"
#include "platform/form_layout.h"

namespace platform {

struct FormState {
  bool active = true;   // the window has the keyboard focus
  bool enabled = true;  // false while a modal window of its own is open
  int focus = -1;       // item index of the focused button
  int hot = -1;         // button under the mouse
  int pressed = -1;     // button held down by the mouse (drawn pushed while the mouse is on it)
  bool pressedInside = false;
  bool closeHot = false, closePressed = false;
  bool keyboardCues = false;  // show the focus mark (after keyboard use)
  bool menuOpen = false;
  int menuX = 0, menuY = 0;  // where the menu was asked for
  int menuSelection = -1;    // entry index
};

enum class FormHitKind { Nothing, Caption, CaptionIcon, CloseBox, Item, MenuEntry, Menu };
struct FormHit {
  FormHitKind kind = FormHitKind::Nothing;
  int index = -1;  // item or menu entry
};

// The system menu's rectangle, kept inside the window, and its entries.
Rect MenuRect(const FormLayout& layout, const FormState& state);
Rect MenuEntryRect(const FormLayout& layout, const FormState& state, int entry);
Rect CaptionIconRect(const FormLayout& layout);
Rect CloseBoxRect(const FormLayout& layout);
// An item's rectangle in window coordinates.
Rect ItemWindowRect(const FormLayout& layout, int item);

// What lies at a window point. While the menu is open, everything outside
// it is Nothing. Only buttons are reported as items.
FormHit HitTest(const FormLayout& layout, const FormState& state, int x, int y);

// How many of a progress bar's inner pixels are filled.
int ProgressFillWidth(const FormItem& item, int innerWidth);

// Draws the whole window into out (resized to the window's size).
void PaintForm(const FormLayout& layout, const FormState& state, PixelImage* out);

}  // namespace platform
