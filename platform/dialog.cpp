#include "platform/dialog.h"

#include <stdio.h>

#include "platform/message_box.h"
#include "platform/text.h"

namespace platform {

namespace {

DialogFrontEnd* g_frontEnd = nullptr;
TerminalDialogOptions g_terminalOptions;
bool g_defaultPressed = false;

FILE* Out() { return g_terminalOptions.output ? g_terminalOptions.output : stdout; }
FILE* In() { return g_terminalOptions.input ? g_terminalOptions.input : stdin; }

std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi.c_str(), ansi.size()); }

// Drops the '&' mnemonic markers ("&&" stands for one '&').
std::string WithoutMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::string Shown(const DialogControl& c) {
  return c.kind == ControlKind::StaticTextNoPrefix ? Utf8(c.text) : Utf8(WithoutMnemonics(c.text));
}

class TerminalFrontEnd : public DialogFrontEnd {
 public:
  void Run(Dialog& dialog) override {
    Print(dialog);
    if (g_terminalOptions.pressDefaultOnce && !g_defaultPressed) {
      g_defaultPressed = true;
      int id = DefaultButton(dialog);
      if (id) {
        fprintf(Out(), "> %s\n", Label(dialog, id).c_str());
        fflush(Out());
        dialog.PressButton(id);
      }
      if (!dialog.IsEnded()) dialog.OnCancel();
      return;
    }
    while (!dialog.IsEnded()) {
      fprintf(Out(), "> ");
      fflush(Out());
      char line[256];
      if (!fgets(line, sizeof(line), In())) {
        fprintf(Out(), "\n");
        dialog.OnCancel();
        break;
      }
      std::string answer = line;
      while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
      Act(dialog, answer);
      if (!dialog.IsEnded()) Print(dialog);
    }
  }

 private:
  static int DefaultButton(const Dialog& d) {
    for (const DialogControl& c : d.Controls())
      if (c.kind == ControlKind::DefaultPushButton) return c.id;
    return 0;
  }

  static std::string Label(const Dialog& d, int id) {
    const DialogControl* c = d.FindControl(id);
    return c ? Utf8(WithoutMnemonics(c->text)) : std::to_string(id);
  }

  static void Print(const Dialog& d) {
    fprintf(Out(), "== %s ==\n", Utf8(d.Caption()).c_str());
    for (const DialogControl& c : d.Controls()) {
      switch (c.kind) {
        case ControlKind::GroupBox: fprintf(Out(), "[%s]\n", Shown(c).c_str()); break;
        case ControlKind::StaticText:
        case ControlKind::StaticTextNoPrefix:
          if (!c.text.empty()) fprintf(Out(), "  %s\n", Shown(c).c_str());
          break;
        default: break;
      }
    }
    std::string keys;
    int n = 0;
    for (const DialogControl& c : d.Controls()) {
      if (c.kind != ControlKind::DefaultPushButton && c.kind != ControlKind::PushButton) continue;
      if (n) keys += "  ";
      keys += std::to_string(++n) + ") " + Shown(c);
      if (c.kind == ControlKind::DefaultPushButton) keys += " (Enter)";
    }
    char letter = 'a';
    for (const SystemMenuEntry& e : d.SystemMenu()) {
      if (e.id == 0) continue;
      keys += std::string("  ") + letter++ + ") " + Utf8(e.text);
    }
    fprintf(Out(), "%s\n", keys.c_str());
    fflush(Out());
  }

  static void Act(Dialog& d, const std::string& answer) {
    if (answer.empty()) {
      if (int id = DefaultButton(d)) d.PressButton(id);
      return;
    }
    int n = 0;
    for (const DialogControl& c : d.Controls()) {
      if (c.kind != ControlKind::DefaultPushButton && c.kind != ControlKind::PushButton) continue;
      ++n;
      if (answer == std::to_string(n) || answer == Shown(c)) {
        d.PressButton(c.id);
        return;
      }
    }
    char letter = 'a';
    for (const SystemMenuEntry& e : d.SystemMenu()) {
      if (e.id == 0) continue;
      if (answer == std::string(1, letter++) || answer == Utf8(e.text)) {
        d.OnSysCommand(e.id);
        return;
      }
    }
    fprintf(Out(), "?\n");
  }
};

TerminalFrontEnd g_terminal;

}  // namespace

Dialog::Dialog(DialogTemplate dialogTemplate, Dialog* owner)
    : m_template(std::move(dialogTemplate)), m_owner(owner) {
  m_caption = m_template.caption;
  m_controls = m_template.controls;
}

Dialog::~Dialog() = default;

int Dialog::DoModal() {
  m_ended = false;
  m_result = 0;
  m_caption = m_template.caption;
  m_controls = m_template.controls;
  m_systemMenu.clear();
  OnInitDialog();
  if (!m_ended) (g_frontEnd ? g_frontEnd : &g_terminal)->Run(*this);
  return m_result;
}

void Dialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
}

const DialogControl* Dialog::FindControl(int id) const {
  for (const DialogControl& c : m_controls)
    if (c.id == id) return &c;
  return nullptr;
}

bool Dialog::SetItemText(int id, const char* text) {
  for (DialogControl& c : m_controls)
    if (c.id == id) {
      c.text = text ? text : "";
      return true;
    }
  return false;
}

std::string Dialog::GetItemText(int id) const {
  const DialogControl* c = FindControl(id);
  return c ? c->text : std::string();
}

int Dialog::MessageBox(const char* text, const char* caption, uint32_t type) {
  return platform::MessageBox(this, text, caption, type);
}

void Dialog::PressButton(int id) {
  if (id == 1) OnOK();
  else if (id == 2) OnCancel();
}

void SetDialogFrontEnd(DialogFrontEnd* frontEnd) { g_frontEnd = frontEnd; }
DialogFrontEnd* CurrentDialogFrontEnd() { return g_frontEnd; }
DialogFrontEnd& TerminalDialogFrontEnd() { return g_terminal; }

void SetTerminalDialogOptions(const TerminalDialogOptions& options) {
  g_terminalOptions = options;
  g_defaultPressed = false;
}

}  // namespace platform
