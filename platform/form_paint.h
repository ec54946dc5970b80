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
  int dropped = -1;          // item index of the open drop-down list
  int dropHot = -1;          // its entry under the mouse
};

enum class FormHitKind { Nothing, Caption, CaptionIcon, CloseBox, Item, MenuEntry, Menu, DropEntry };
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
// it is Nothing. Items are the controls that take input (enabled and
// shown); an open drop-down list lies above them.
FormHit HitTest(const FormLayout& layout, const FormState& state, int x, int y);
bool TakesInput(const FormItem& item);

// Drop-down lists: the closed box's arrow width and the open list's
// rectangle (kept inside the window) and entry height.
constexpr int kDropArrowWidth = 17;
Rect DropListRect(const FormLayout& layout, int item);
int ListEntryHeight(const FormLayout& layout);
// List boxes: how many entries fit.
int ListBoxRows(const FormLayout& layout, int item);
// Scroll bars: the arrow buttons are squares of the bar's height; the
// thumb's rectangle, and the request a click at a window x makes.
Rect ScrollThumbRect(const FormLayout& layout, int item);
int ScrollCodeAt(const FormLayout& layout, int item, int x);
// The position a thumb centred at window x stands for.
int32_t ScrollPositionAt(const FormLayout& layout, int item, int x);
// What an edit field shows of its text: password marks, composition.
std::u16string EditShownText(const FormItem& item, size_t* caret);
// The caret index nearest a window point inside an edit field.
size_t EditCaretAt(const FormLayout& layout, int item, int x, int y);

// How many of a progress bar's inner pixels are filled.
int ProgressFillWidth(const FormItem& item, int innerWidth);

// Draws the whole window into out (resized to the window's size).
void PaintForm(const FormLayout& layout, const FormState& state, PixelImage* out);

}  // namespace platform
