// Modal dialogs (the stand-in for the dialog frame of the original
// program).
//
// A dialog is a template (caption, size in dialog units, font, controls with
// their ids, kinds, texts and rectangles) plus the behaviour of a Dialog
// subclass: OnInitDialog sets texts, OnOK and OnCancel answer the default
// and cancel buttons, OnSysCommand answers the entries added to the system
// menu. A front end shows the dialog and turns the user's actions into those
// calls until EndDialog is called: the terminal front end below, or a
// windowed one that installs itself with SetDialogFrontEnd. Template texts
// are Shift-JIS; the live texts are UTF-16 and can be set in either form.
//
// Texts, progress and EndDialog may be changed from any thread while
// DoModal runs on another: the front end is told and shows the change.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class ControlKind {
  DefaultPushButton,
  PushButton,
  StaticText,         // left-aligned text; '&' marks a mnemonic
  StaticTextNoPrefix, // '&' shown as it is
  GroupBox,
  Icon,               // the dialog's icon
  ProgressBar,        // a bar over a range; no text shown
  EditField,          // text typed by the user (style: kEdit* bits)
  CheckBox,           // value 0 or 1
  RadioButton,        // value 0 or 1; one checked per group
  ScrollBar,          // horizontal; a range and a position like a progress bar
  DropDownList,       // a closed list; value: the selected item (-1: none)
  ListBox,            // an open list; value: the selected item (-1: none)
};

// Style bits of a control.
constexpr uint32_t kEditMultiLine = 0x1;    // several lines; Enter makes a new line
constexpr uint32_t kEditDigitsOnly = 0x2;   // only 0-9 can be typed
constexpr uint32_t kEditPassword = 0x4;     // shown as one mark per character
constexpr uint32_t kControlGroup = 0x100;   // opens a group (radio buttons, focus moves)
constexpr uint32_t kControlDisabled = 0x200;
constexpr uint32_t kControlHidden = 0x400;

// What the user did to a control, as a front end reports it.
enum class ControlEvent {
  Clicked,      // a push button other than OK and Cancel
  Changed,      // a check box, radio button or list selection changed
  KillFocus,    // an edit field lost the focus
  DoubleClick,  // an item of a list box
};

// Requests of a scroll bar (the codes of WM_HSCROLL).
enum ScrollCode { kScrollLineLeft = 0, kScrollLineRight = 1, kScrollPageLeft = 2, kScrollPageRight = 3,
                  kScrollThumbPosition = 4, kScrollThumbTrack = 5, kScrollLeft = 6, kScrollRight = 7,
                  kScrollEnd = 8 };

// A progress bar's range and position; a new bar runs from 0 to 100.
struct ProgressState {
  int32_t low = 0, high = 100;
  int32_t position = 0;
};

struct DialogControl {
  int id;  // -1 for controls without one
  ControlKind kind;
  std::string text;
  int x, y, width, height;  // dialog units (pixels with DialogTemplate::pixelUnits)
  uint32_t style = 0;        // kEdit* and kControl* bits
};

struct DialogTemplate {
  int resourceId = 0;
  std::string caption;
  std::string fontFace;
  int fontPoints = 9;
  int fontPixels = 0;         // when set, the font's em height in pixels instead of points
  int width = 0, height = 0;  // dialog units, or client pixels with pixelUnits
  bool pixelUnits = false;    // sizes and places in pixels (dialogs laid out by their code)
  int focusId = 0;            // the control that has the focus first (0: the default button)
  // The id the close box and Esc press; 0 for IDCANCEL.
  int escapeId = 0;
  bool appWindow = false;     // has a taskbar button
  // The terminal form asks nothing: it shows the texts and progress as they
  // change until EndDialog (for dialogs that watch work done elsewhere).
  bool terminalWatchesOnly = false;
  std::vector<DialogControl> controls;
};

// A 32-bit image (0xAARRGGBB, rows top to bottom).
struct DialogIcon {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

struct SystemMenuEntry {
  uint32_t id;  // 0 for a separator
  std::string text;
};

class Dialog {
 public:
  explicit Dialog(DialogTemplate dialogTemplate, Dialog* owner = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Shows the dialog until EndDialog; returns EndDialog's result.
  int DoModal();
  void EndDialog(int result);
  bool IsEnded() const;

  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(1); }
  virtual void OnCancel() { EndDialog(2); }
  virtual void OnSysCommand(uint32_t) {}
  virtual void OnControl(int /*id*/, ControlEvent /*event*/) {}
  // A scroll bar's request; the bar moves only when the handler sets it.
  virtual void OnScroll(int /*id*/, int /*code*/, int32_t /*thumb*/) {}

  const DialogTemplate& Template() const { return m_template; }
  Dialog* Owner() const { return m_owner; }

  void SetCaption(const char* text);
  void SetCaption(const char16_t* text);
  std::string Caption() const;           // Shift-JIS
  std::u16string CaptionWide() const;
  bool SetItemText(int id, const char* text);
  bool SetItemText(int id, const char16_t* text);
  std::string GetItemText(int id) const;  // Shift-JIS
  std::u16string GetItemTextWide(int id) const;
  // False for an id that is not a progress bar.
  bool SetProgressRange(int id, int32_t low, int32_t high);
  bool SetProgressPosition(int id, int32_t position);
  bool GetProgress(int id, ProgressState* out) const;
  // Scroll bars keep their range and position as progress bars do.
  bool SetScrollRange(int id, int32_t low, int32_t high);
  bool SetScrollPosition(int id, int32_t position);
  // Check state of check boxes and radio buttons, selection of lists.
  bool SetItemValue(int id, int32_t value);
  int32_t GetItemValue(int id) const;  // 0 for an unknown id
  // The items of a drop-down list or list box; the selection is cleared
  // when it no longer points at an item.
  bool SetItemList(int id, std::vector<std::u16string> items);
  std::vector<std::u16string> GetItemList(int id) const;
  bool EnableItem(int id, bool enable);
  bool IsItemEnabled(int id) const;
  // Counts the changes made through the calls above, so a front end takes a
  // control's state only when the dialog changed it.
  uint32_t ItemRevision(int id) const;
  // The template's controls (ids, kinds, places); their live texts and
  // progress are read through the calls above.
  const DialogControl* FindControl(int id) const;
  const std::vector<DialogControl>& Controls() const { return m_template.controls; }

  // For front ends: called (on the changing thread, without the dialog's
  // lock held) after each change of texts, progress or the end; null: none.
  void SetChangeListener(std::function<void()> listener);

  void AppendSystemMenuSeparator() { m_systemMenu.push_back({0, ""}); }
  void AppendSystemMenuEntry(uint32_t id, const char* text) { m_systemMenu.push_back({id, text ? text : ""}); }
  const std::vector<SystemMenuEntry>& SystemMenu() const { return m_systemMenu; }

  void SetIcon(const DialogIcon* icon) { m_icon = icon; }
  const DialogIcon* Icon() const { return m_icon; }

  // A message box owned by this dialog.
  int MessageBox(const char* text, const char* caption, uint32_t type);

  // For front ends: press a button as the user would.
  void PressButton(int id);
  // For front ends: what the user typed or chose, taken without a change
  // notice (the front end shows it already).
  void UserSetText(int id, const std::u16string& text);
  void UserSetValue(int id, int32_t value);

 private:
  int IndexOf(int id) const;
  void Changed();
  void ResetState();
  bool SetRange(int id, bool scroll, int32_t low, int32_t high);
  bool SetPosition(int id, bool scroll, int32_t position);

  DialogTemplate m_template;
  Dialog* m_owner;
  std::vector<SystemMenuEntry> m_systemMenu;
  const DialogIcon* m_icon = nullptr;

  mutable std::mutex m_lock;  // guards what follows
  std::u16string m_caption;
  std::vector<std::u16string> m_texts;     // one per control
  std::vector<ProgressState> m_progress;  // one per control
  std::vector<int32_t> m_values;          // one per control
  std::vector<std::vector<std::u16string>> m_lists;
  std::vector<uint8_t> m_enabled;
  std::vector<uint32_t> m_revisions;
  bool m_ended = false;
  int m_result = 0;
  std::function<void()> m_listener;
};

class DialogFrontEnd {
 public:
  virtual ~DialogFrontEnd() = default;
  // Shows an initialised dialog and feeds it the user's actions until it
  // has ended.
  virtual void Run(Dialog& dialog) = 0;
};

// The front end used by DoModal; null restores the terminal form.
void SetDialogFrontEnd(DialogFrontEnd* frontEnd);
DialogFrontEnd* CurrentDialogFrontEnd();  // null: the terminal form
// The terminal form, for windowed front ends that cannot show a window.
DialogFrontEnd& TerminalDialogFrontEnd();

// The terminal front end: the dialog's texts go to stdout as UTF-8, the
// buttons and system-menu entries are listed with keys, and the answer is
// read from stdin (Enter: the default button; end of input: cancel). A
// dialog whose template says terminalWatchesOnly is shown without keys;
// changed texts and progress (in whole percent) are printed until it ends.
struct TerminalDialogOptions {
  // Press the default button of the first dialog once without asking; a
  // dialog still open afterwards is cancelled.
  bool pressDefaultOnce = false;
  // Where answers come from and texts go; null means stdin and stdout.
  FILE* input = nullptr;
  FILE* output = nullptr;
};
void SetTerminalDialogOptions(const TerminalDialogOptions& options);

}  // namespace platform
