/*
 * Keeps the state of a modal dialog and runs it on a front end, by default one that prints the
 * dialog as text and reads answers line by line. DoModal resets the state, lets OnInitDialog fill
 * it in and hands the dialog to the front end, which turns input into PressButton, OnSysCommand or
 * OnCancel until EndDialog has been called. Texts, values, lists, progress and revisions lie in
 * parallel arrays indexed like the template's controls and guarded by m_lock. Program setters
 * change an entry, raise its revision and then call the change listener, which is how a watching
 * terminal learns of work done on another thread.
 */
#include "platform/dialog.h"

#include <stdio.h>

#include <condition_variable>
#include <memory>

#include "platform/message_box.h"
#include "platform/text.h"

namespace platform {

namespace {

// Null means that DoModal uses g_terminal.
DialogFrontEnd* g_frontEnd = nullptr;
TerminalDialogOptions g_terminalOptions;
bool g_defaultPressed = false;

// The stream is looked up at each use, so new options take effect with the next line written.
FILE* Out() { return g_terminalOptions.output ? g_terminalOptions.output : stdout; }
FILE* In() { return g_terminalOptions.input ? g_terminalOptions.input : stdin; }

std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi.c_str(), ansi.size()); }

// Drops the '&' mnemonic markers ("&&" stands for one '&').
std::string WithoutMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the marker and copies what follows unexamined: "&Yes" gives "Yes", "A&&B" gives "A&B",
    // and a final '&' stays. Working on bytes is enough, because '&' (0x26) lies below the range
    // of Shift-JIS trail bytes.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

std::string Shown(const Dialog& d, const DialogControl& c) {
  const std::string text = d.GetItemText(c.id);
  return c.kind == ControlKind::StaticTextNoPrefix ? Utf8(text) : Utf8(WithoutMnemonics(text));
}

class TerminalFrontEnd : public DialogFrontEnd {
 public:
  void Run(Dialog& dialog) override {
    if (dialog.Template().terminalWatchesOnly) {
      Watch(dialog);
      return;
    }
    Print(dialog);
    if (g_terminalOptions.pressDefaultOnce && !g_defaultPressed) {
      // Set before the press, so a dialog opened by the button's handler asks for input instead of
      // pressing its own default. Later dialogs ask too, until SetTerminalDialogOptions clears the
      // flag.
      g_defaultPressed = true;
      int id = DefaultButton(dialog);
      if (id) {
        fprintf(Out(), "> %s\n", Label(dialog, id).c_str());
        fflush(Out());
        dialog.PressButton(id);
      }
      // Covers both a dialog without a default button and one whose button did not end it.
      if (!dialog.IsEnded()) dialog.OnCancel();
      return;
    }
    while (!dialog.IsEnded()) {
      fprintf(Out(), "> ");
      fflush(Out());
      char line[256];
      // At end of input the dialog is cancelled and the loop left even if OnCancel did not end it;
      // otherwise the prompt would repeat forever.
      if (!fgets(line, sizeof(line), In())) {
        fprintf(Out(), "\n");
        dialog.OnCancel();
        break;
      }
      std::string answer = line;
      // A line of blanks becomes empty, which Act takes as Enter.
      while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
      Act(dialog, answer);
      if (!dialog.IsEnded()) Print(dialog);
    }
  }

 private:
  // What a watching dialog shows: its static texts and each bar's percent.
  static std::vector<std::string> Lines(const Dialog& d) {
    // Hidden and empty texts get a line here too. Each control thus keeps its index from one call
    // to the next, and Watch can compare old and new lines by position.
    std::vector<std::string> lines;
    for (const DialogControl& c : d.Controls()) {
      if (c.kind == ControlKind::StaticText || c.kind == ControlKind::StaticTextNoPrefix) {
        lines.push_back("  " + Shown(d, c));
      } else if (c.kind == ControlKind::ProgressBar) {
        ProgressState p;
        d.GetProgress(c.id, &p);
        const int64_t span = int64_t{p.high} - p.low;
        // Adding half the span rounds to the nearest percent: position 2 in 0..3 gives (200 + 1) /
        // 3 = 67. The 64-bit arithmetic keeps the difference and the product from overflowing, and
        // an empty or reversed range counts as 0.
        const int64_t done = span > 0 ? ((int64_t{p.position} - p.low) * 100 + span / 2) / span : 0;
        lines.push_back("  " + std::to_string(done < 0 ? 0 : done > 100 ? 100 : done) + "%");
      }
    }
    return lines;
  }

  static void Watch(Dialog& d) {
    // Shared with the listener, which a changing thread may still be
    // running when this returns.
    struct Signal {
      std::mutex mutex;
      std::condition_variable changed;
      bool pending = false;
    };
    auto signal = std::make_shared<Signal>();
    // Installed before the first look at the state, so no change falls between the two. The
    // listener holds its own reference to the signal and uses nothing else of this frame.
    d.SetChangeListener([signal] {
      std::lock_guard<std::mutex> lock(signal->mutex);
      signal->pending = true;
      signal->changed.notify_all();
    });
    fprintf(Out(), "== %s ==\n", Utf8(d.Caption()).c_str());
    std::vector<std::string> shown;
    // Shows the state last set; the state at the end is shown too.
    for (bool ended = false; !ended;) {
      {
        std::lock_guard<std::mutex> lock(signal->mutex);
        // Cleared before the state is read: a change made during the reading sets it again, and
        // the wait below returns at once. Clearing it afterwards could lose that change, and
        // perhaps the end of the dialog.
        signal->pending = false;
      }
      // Read before the lines, so that whatever was set before EndDialog is in the last lines
      // shown. Read the other way round, a text set just before the end could be missed.
      ended = d.IsEnded();
      std::vector<std::string> lines = Lines(d);
      for (size_t i = 0; i < lines.size(); ++i)
        if (i >= shown.size() || shown[i] != lines[i]) fprintf(Out(), "%s\n", lines[i].c_str());
      fflush(Out());
      shown = std::move(lines);
      if (ended) break;
      std::unique_lock<std::mutex> lock(signal->mutex);
      // There is no timeout; another thread has to change or end the dialog. The predicate also
      // covers a change that came before the wait began.
      signal->changed.wait(lock, [&] { return signal->pending; });
    }
    d.SetChangeListener(nullptr);
  }

  static int DefaultButton(const Dialog& d) {
    for (const DialogControl& c : d.Controls())
      if (c.kind == ControlKind::DefaultPushButton) return c.id;
    // Callers take 0 as no default button.
    return 0;
  }

  static std::string Label(const Dialog& d, int id) {
    const DialogControl* c = d.FindControl(id);
    return c ? Utf8(WithoutMnemonics(d.GetItemText(id))) : std::to_string(id);
  }

  static void Print(const Dialog& d) {
    fprintf(Out(), "== %s ==\n", Utf8(d.Caption()).c_str());
    for (const DialogControl& c : d.Controls()) {
      switch (c.kind) {
        case ControlKind::GroupBox: fprintf(Out(), "[%s]\n", Shown(d, c).c_str()); break;
        case ControlKind::StaticText:
        case ControlKind::StaticTextNoPrefix:
          // The text is tested in its wide form, and an empty or hidden one leaves no blank line.
          if (!d.GetItemTextWide(c.id).empty() && !(c.style & kControlHidden))
            fprintf(Out(), "  %s\n", Shown(d, c).c_str());
          break;
        case ControlKind::EditField: {
          std::u16string text = d.GetItemTextWide(c.id);
          // One asterisk for each UTF-16 unit, so the length shows but not the text.
          if (c.style & kEditPassword) text.assign(text.size(), u'*');
          fprintf(Out(), "  [%s]  (=text to change)\n", Utf16ToUtf8(text.c_str(), text.size()).c_str());
          break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
          fprintf(Out(), "  [%s] %s\n", d.GetItemValue(c.id) ? "x" : " ", Shown(d, c).c_str());
          break;
        default: break;
      }
    }
    // Push buttons are numbered from 1 and system menu entries lettered from 'a', both in stored
    // order. Act repeats the same walk with the same skips, so a change to one loop must be made
    // in the other.
    std::string keys;
    int n = 0;
    for (const DialogControl& c : d.Controls()) {
      if (c.kind != ControlKind::DefaultPushButton && c.kind != ControlKind::PushButton) continue;
      if (n) keys += "  ";
      keys += std::to_string(++n) + ") " + Shown(d, c);
      if (c.kind == ControlKind::DefaultPushButton) keys += " (Enter)";
    }
    char letter = 'a';
    for (const SystemMenuEntry& e : d.SystemMenu()) {
      // Skipped without using up a letter: entries with ids 5, 0 and 6 are shown as a and b.
      if (e.id == 0) continue;
      keys += std::string("  ") + letter++ + ") " + Utf8(e.text);
    }
    fprintf(Out(), "%s\n", keys.c_str());
    fflush(Out());
  }

  static void Act(Dialog& d, const std::string& answer) {
    // "=abc" stores "abc" and "=" alone empties the field. When no edit field is enabled, the
    // answer goes on to be compared with the buttons and menu entries.
    if (!answer.empty() && answer[0] == '=') {
      // New text for the first edit field.
      for (const DialogControl& c : d.Controls())
        if (c.kind == ControlKind::EditField && d.IsItemEnabled(c.id)) {
          d.UserSetText(c.id, Utf8ToUtf16(answer.c_str() + 1));
          return;
        }
    }
    if (answer.empty()) {
      if (int id = DefaultButton(d)) d.PressButton(id);
      return;
    }
    int n = 0;
    for (const DialogControl& c : d.Controls()) {
      if (c.kind != ControlKind::DefaultPushButton && c.kind != ControlKind::PushButton) continue;
      ++n;
      // Either the number or the full label works, so "2" and "No" both press a second button
      // labelled "&No". Buttons are tried before the menu, and the first match wins.
      if (answer == std::to_string(n) || answer == Shown(d, c)) {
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
  // No lock is needed, as no other thread can know the object yet.
  ResetState();
}

// The template's state: its texts, bars at 0..100, nothing checked or
// selected, disabled as the style says. Under m_lock or before sharing.
void Dialog::ResetState() {
  const size_t n = m_template.controls.size();
  m_caption = AnsiToWide(m_template.caption.c_str(), m_template.caption.size());
  m_texts.assign(n, std::u16string());
  m_progress.assign(n, ProgressState());
  m_lists.assign(n, {});
  m_values.assign(n, 0);
  m_enabled.assign(n, 1);
  // Resized rather than reassigned, so the counts go on across a reset, and the increment below
  // marks each control as changed. A revision is 1 after the constructor and grows with every
  // DoModal.
  m_revisions.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const DialogControl& c = m_template.controls[i];
    m_texts[i] = AnsiToWide(c.text.c_str(), c.text.size());
    // For lists the value is the selected index, with -1 for no selection; for check boxes and
    // radio buttons 0 means unchecked.
    if (c.kind == ControlKind::DropDownList || c.kind == ControlKind::ListBox) m_values[i] = -1;
    m_enabled[i] = (c.style & kControlDisabled) ? 0 : 1;
    ++m_revisions[i];
  }
}

Dialog::~Dialog() = default;

int Dialog::DoModal() {
  {
    // Texts and values set before DoModal are lost here, so a dialog fills in its controls in
    // OnInitDialog. The lock is released before that call because the setters take it themselves.
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended = false;
    m_result = 0;
    ResetState();
  }
  // Emptied before OnInitDialog, so entries added there do not pile up when the dialog is run
  // again.
  m_systemMenu.clear();
  OnInitDialog();
  // A watching terminal dialog shows its state even when it was ended while
  // it was being set up (a progress shown and closed at once).
  DialogFrontEnd* frontEnd = g_frontEnd ? g_frontEnd : &g_terminal;
  if (!IsEnded() || (frontEnd == &g_terminal && Template().terminalWatchesOnly)) frontEnd->Run(*this);
  std::lock_guard<std::mutex> lock(m_lock);
  // Stays 0 when the front end returned without EndDialog having been called.
  return m_result;
}

void Dialog::EndDialog(int result) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only records the end; the front end notices it through IsEnded, and a later call replaces
    // the result. The lock is dropped before Changed, which takes it again.
    m_ended = true;
    m_result = result;
  }
  Changed();
}

bool Dialog::IsEnded() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ended;
}

void Dialog::SetChangeListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listener = std::move(listener);
}

void Dialog::Changed() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Copied under the lock and called outside it, so the listener may use the dialog's own
    // methods. A copy already taken can still run after SetChangeListener has replaced the
    // listener, so what it captures must outlive that.
    listener = m_listener;
  }
  if (listener) listener();
}

int Dialog::IndexOf(int id) const {
  // When ids repeat, the first control wins. The search takes no lock: the methods here leave the
  // template's controls alone after construction, so an index found stays valid.
  for (size_t i = 0; i < m_template.controls.size(); ++i)
    if (m_template.controls[i].id == id) return static_cast<int>(i);
  return -1;
}

const DialogControl* Dialog::FindControl(int id) const {
  int i = IndexOf(id);
  return i < 0 ? nullptr : &m_template.controls[i];
}

void Dialog::SetCaption(const char* text) {
  // The Shift-JIS form becomes wide text and goes through the other overload, which stores it and
  // notifies. Null counts as empty in both.
  SetCaption(AnsiToWide(text ? text : "").c_str());
}

void Dialog::SetCaption(const char16_t* text) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_caption = text ? text : u"";
  }
  Changed();
}

std::string Dialog::Caption() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return WideToAnsi(m_caption.c_str(), m_caption.size());
}

std::u16string Dialog::CaptionWide() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_caption;
}

bool Dialog::SetItemText(int id, const char* text) {
  return SetItemText(id, AnsiToWide(text ? text : "").c_str());
}

bool Dialog::SetItemText(int id, const char16_t* text) {
  int i = IndexOf(id);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts[i] = text ? text : u"";
    ++m_revisions[i];
  }
  Changed();
  return true;
}

std::string Dialog::GetItemText(int id) const {
  std::u16string text = GetItemTextWide(id);
  return WideToAnsi(text.c_str(), text.size());
}

std::u16string Dialog::GetItemTextWide(int id) const {
  int i = IndexOf(id);
  if (i < 0) return std::u16string();
  std::lock_guard<std::mutex> lock(m_lock);
  return m_texts[i];
}

namespace {
bool IsRanged(ControlKind kind, bool scroll) {
  // The flag picks the one kind accepted, so a progress call on a scroll bar returns false and
  // changes nothing.
  return kind == (scroll ? ControlKind::ScrollBar : ControlKind::ProgressBar);
}
}  // namespace

bool Dialog::SetRange(int id, bool scroll, int32_t low, int32_t high) {
  int i = IndexOf(id);
  if (i < 0 || !IsRanged(m_template.controls[i].kind, scroll)) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ProgressState& p = m_progress[i];
    p.low = low;
    p.high = high;
    // The position stays inside the range, as a bar keeps it.
    if (p.position < low) p.position = low;
    // With the position at 80, a new range of 0..50 moves it to 50.
    if (p.position > high) p.position = high;
    ++m_revisions[i];
  }
  Changed();
  return true;
}

bool Dialog::SetPosition(int id, bool scroll, int32_t position) {
  int i = IndexOf(id);
  if (i < 0 || !IsRanged(m_template.controls[i].kind, scroll)) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ProgressState& p = m_progress[i];
    // Clamped to the current range: in 0..100, 120 is stored as 100 and -5 as 0. A wider range
    // must therefore be set before a position that needs it.
    p.position = position < p.low ? p.low : position > p.high ? p.high : position;
    ++m_revisions[i];
  }
  Changed();
  return true;
}

bool Dialog::SetProgressRange(int id, int32_t low, int32_t high) { return SetRange(id, false, low, high); }
bool Dialog::SetProgressPosition(int id, int32_t position) { return SetPosition(id, false, position); }
bool Dialog::SetScrollRange(int id, int32_t low, int32_t high) { return SetRange(id, true, low, high); }
bool Dialog::SetScrollPosition(int id, int32_t position) { return SetPosition(id, true, position); }

bool Dialog::SetItemValue(int id, int32_t value) {
  int i = IndexOf(id);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values[i] = value;
    ++m_revisions[i];
  }
  Changed();
  return true;
}

int32_t Dialog::GetItemValue(int id) const {
  int i = IndexOf(id);
  if (i < 0) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_values[i];
}

bool Dialog::SetItemList(int id, std::vector<std::u16string> items) {
  int i = IndexOf(id);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Drops a selection the new list no longer reaches: with three items, index 2 stays and 3
    // becomes -1. It comes before the move, after which the size of items can't be relied on.
    if (m_values[i] >= static_cast<int64_t>(items.size())) m_values[i] = -1;
    m_lists[i] = std::move(items);
    ++m_revisions[i];
  }
  Changed();
  return true;
}

std::vector<std::u16string> Dialog::GetItemList(int id) const {
  int i = IndexOf(id);
  if (i < 0) return {};
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lists[i];
}

bool Dialog::EnableItem(int id, bool enable) {
  int i = IndexOf(id);
  if (i < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_enabled[i] = enable ? 1 : 0;
    ++m_revisions[i];
  }
  Changed();
  return true;
}

bool Dialog::IsItemEnabled(int id) const {
  int i = IndexOf(id);
  // An unknown id counts as disabled.
  if (i < 0) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_enabled[i] != 0;
}

uint32_t Dialog::ItemRevision(int id) const {
  int i = IndexOf(id);
  // Controls that exist start at 1, so 0 stands for an unknown id.
  if (i < 0) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_revisions[i];
}

void Dialog::UserSetText(int id, const std::u16string& text) {
  int i = IndexOf(id);
  if (i < 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  // Unlike SetItemText, this neither raises the revision nor calls the listener, so an entry made
  // by the user does not look like a change by the program.
  m_texts[i] = text;
}

void Dialog::UserSetValue(int id, int32_t value) {
  int i = IndexOf(id);
  if (i < 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_values[i] = value;
}

bool Dialog::GetProgress(int id, ProgressState* out) const {
  int i = IndexOf(id);
  if (i < 0 || (m_template.controls[i].kind != ControlKind::ProgressBar &&
                m_template.controls[i].kind != ControlKind::ScrollBar))
    return false;
  std::lock_guard<std::mutex> lock(m_lock);
  *out = m_progress[i];
  return true;
}

int Dialog::MessageBox(const char* text, const char* caption, uint32_t type) {
  // The qualifier is needed: inside the class the plain name would find this member instead of the
  // free function.
  return platform::MessageBox(this, text, caption, type);
}

void Dialog::PressButton(int id) {
  // Ids 1 and 2 are the Windows IDOK and IDCANCEL and have handlers of their own; any other id,
  // say 7, arrives at OnControl as a click.
  if (id == 1) OnOK();
  else if (id == 2) OnCancel();
  else OnControl(id, ControlEvent::Clicked);
}

void SetDialogFrontEnd(DialogFrontEnd* frontEnd) { g_frontEnd = frontEnd; }
// Null while the default is in use; TerminalDialogFrontEnd gives the terminal one itself.
DialogFrontEnd* CurrentDialogFrontEnd() { return g_frontEnd; }
DialogFrontEnd& TerminalDialogFrontEnd() { return g_terminal; }

void SetTerminalDialogOptions(const TerminalDialogOptions& options) {
  g_terminalOptions = options;
  // Lets pressDefaultOnce work once more under the new options.
  g_defaultPressed = false;
}

}  // namespace platform
