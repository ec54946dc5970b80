// Layout of the windows that show dialogs and message boxes, in pixels.
//
// A dialog's template gives positions and sizes in dialog units; they
// become pixels through the base units of the dialog's font, as Windows
// maps them: the horizontal unit is a quarter of the font's average
// character width, the vertical one an eighth of its character height, and
// each edge of a rectangle is mapped on its own (x * base / 4, rounded).
// A message box is laid out from its text and buttons.
//
// Every window has a frame drawn by the program itself, so it looks the
// same with or without a window manager: a one-pixel border and a caption
// bar with the window icon, the caption and a close box. Item rectangles
// are in client coordinates; the client area starts at ClientOrigin().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/font.h"

namespace platform {

class Dialog;

struct DialogBaseUnits {
  int x = 0;  // average character width
  int y = 0;  // character height
};
DialogBaseUnits BaseUnitsOf(const FontMetrics& metrics);
// Dialog units to pixels: a * base / divisor rounded to nearest.
int DialogUnitsToPixels(int units, int base, int divisor);
Rect MapDialogRect(int x, int y, int width, int height, DialogBaseUnits units);

constexpr int kFrameBorder = 1;
constexpr int kCaptionHeight = 28;
constexpr int kCaptionIconSize = 16;
constexpr int kCloseBoxWidth = 44;
// The icon of an icon control and of message boxes.
constexpr int kIconSize = 32;
// The system menu's close entry.
constexpr uint32_t kCloseCommand = 0xF060;

enum class FormItemKind {
  Button, Text, GroupBox, Icon, MessageIcon, ProgressBar,
  Edit, CheckBox, Radio, ScrollBar, DropDown, ListBox,
};

struct FormItem {
  FormItemKind kind;
  int id;
  Rect rect;            // client coordinates
  std::u16string text;  // as shown: mnemonic markers taken out where they apply
  char16_t mnemonic = 0;
  bool isDefault = false;  // the default push button
  uint32_t iconKind = 0;   // MessageIcon: MB_ICONERROR ... MB_ICONINFORMATION
  int32_t low = 0, high = 100, position = 0;  // ProgressBar, ScrollBar
  uint32_t style = 0;    // kEdit* and kControl* bits of the control
  bool enabled = true;
  int32_t value = 0;     // check state; selected entry of a list
  std::vector<std::u16string> list;  // DropDown and ListBox entries
  uint32_t revision = 0;  // the dialog's change count for the control
  // Kept by the window: the edit caret (code units), the text being composed
  // by an input method, and the first entry a list box shows.
  size_t caret = 0;
  std::u16string composition;
  int topIndex = 0;

  bool Visible() const { return !(style & kItemHidden); }
  static constexpr uint32_t kItemHidden = 0x400;  // kControlHidden
};

struct MenuEntry {
  uint32_t id;  // 0 for a separator
  std::u16string text;
  char16_t mnemonic = 0;
};

struct FormLayout {
  std::string titleUtf8;  // the window title
  std::u16string caption;
  const Font* font = nullptr;         // the items' font
  const Font* captionFont = nullptr;  // caption and menu
  int clientWidth = 0, clientHeight = 0;
  std::vector<FormItem> items;
  int bandTop = -1;  // message boxes: where the buttons' band starts
  // The button that Esc and the close box answer; 0 when they do nothing.
  int escapeId = 0;
  int focusId = 0;  // the item focused first; 0: the default button
  std::vector<MenuEntry> menu;  // the system menu; empty for none
  bool appWindow = false;
  PixelImage icon;  // the window icon; empty for none
};

// The window size for a layout, and where its client area starts.
int WindowWidth(const FormLayout& layout);
int WindowHeight(const FormLayout& layout);
Rect ClientOrigin(const FormLayout& layout);  // x, y of the client area; its size

// The layout of an initialised dialog. False when no font can be had.
bool LayoutDialog(const Dialog& dialog, FormLayout* out);
// Takes the dialog's current caption and item texts into a layout made by
// LayoutDialog for it.
void UpdateDialogTexts(const Dialog& dialog, FormLayout* layout);

// The layout of a message box (texts Shift-JIS; a null caption shows
// "エラー" as Windows does). False when no font can be had.
bool LayoutMessageBox(const char* ansiText, const char* ansiCaption, uint32_t type, FormLayout* out);
// The label of a message-box button, with its mnemonic marker.
const char* MessageBoxButtonLabel(int id);

// Index of the item for a control id, or -1.
int FindItem(const FormLayout& layout, int id);

}  // namespace platform
