// Modal dialogs (the stand-in for the dialog frame of the original
// program).
//
// A dialog is a template (caption, size in dialog units, font, controls with
// their ids, kinds, texts and rectangles) plus the behaviour of a Dialog
// subclass: OnInitDialog sets texts, OnOK and OnCancel answer the default
// and cancel buttons, OnSysCommand answers the entries added to the system
// menu. A front end shows the dialog and turns the user's actions into those
// calls until EndDialog is called: the terminal front end below, or a
// windowed one that installs itself with SetDialogFrontEnd. Texts are
// Shift-JIS.
#pragma once
#include <cstdint>
#include <cstdio>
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
};

struct DialogControl {
  int id;  // -1 for controls without one
  ControlKind kind;
  std::string text;
  int x, y, width, height;  // dialog units
};

struct DialogTemplate {
  int resourceId = 0;
  std::string caption;
  std::string fontFace;
  int fontPoints = 9;
  int width = 0, height = 0;  // dialog units
  bool appWindow = false;     // has a taskbar button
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
  bool IsEnded() const { return m_ended; }

  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(1); }
  virtual void OnCancel() { EndDialog(2); }
  virtual void OnSysCommand(uint32_t) {}

  const DialogTemplate& Template() const { return m_template; }
  Dialog* Owner() const { return m_owner; }

  void SetCaption(const char* text) { m_caption = text ? text : ""; }
  const std::string& Caption() const { return m_caption; }
  bool SetItemText(int id, const char* text);
  std::string GetItemText(int id) const;
  const DialogControl* FindControl(int id) const;
  const std::vector<DialogControl>& Controls() const { return m_controls; }

  void AppendSystemMenuSeparator() { m_systemMenu.push_back({0, ""}); }
  void AppendSystemMenuEntry(uint32_t id, const char* text) { m_systemMenu.push_back({id, text ? text : ""}); }
  const std::vector<SystemMenuEntry>& SystemMenu() const { return m_systemMenu; }

  void SetIcon(const DialogIcon* icon) { m_icon = icon; }
  const DialogIcon* Icon() const { return m_icon; }

  // A message box owned by this dialog.
  int MessageBox(const char* text, const char* caption, uint32_t type);

  // For front ends: press a button as the user would.
  void PressButton(int id);

 private:
  DialogTemplate m_template;
  Dialog* m_owner;
  std::string m_caption;
  std::vector<DialogControl> m_controls;
  std::vector<SystemMenuEntry> m_systemMenu;
  const DialogIcon* m_icon = nullptr;
  bool m_ended = false;
  int m_result = 0;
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
// read from stdin (Enter: the default button; end of input: cancel).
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
