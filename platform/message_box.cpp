/*
 * Shows a message box through an installed handler or, when there is none, on the terminal. The
 * type value is split into nibbles: the lowest picks a zero-terminated button list, from which the
 * default button, the Esc button and the terminal prompt are worked out. The handler and its
 * context are shared between threads under a mutex that is not held while the box is up.
 */
#include "platform/message_box.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

// Guards the handler and its context as a pair, so that no handler is called with another's
// context.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler = nullptr;
void* g_handlerContext = nullptr;

struct ButtonName {
  int id;
  const char* label;  // UTF-8
  // Lower case, and different within each button list, since an answer is matched by this key
  // alone.
  char key;
};
const ButtonName kButtonNames[] = {
    {IDOK, "OK", 'o'},       {IDCANCEL, "Cancel", 'c'}, {IDABORT, "Abort", 'a'}, {IDRETRY, "Retry", 'r'},
    {IDIGNORE, "Ignore", 'i'}, {IDYES, "Yes", 'y'},       {IDNO, "No", 'n'},
};

const ButtonName* FindButton(int id) {
  for (const ButtonName& b : kButtonNames)
    if (b.id == id) return &b;
  return nullptr;
}

const char* IconLabel(uint32_t type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    default: return nullptr;
  }
}

}  // namespace

// Terminal form: the text to stdout; the answer from the terminal when there
// is one, else the default button.
int TerminalMessageBox(const char* text, const char* caption, uint32_t type) {
  std::string t = AnsiToUtf8(text ? text : "");
  std::string c = AnsiToUtf8(caption ? caption : "");
  const char* icon = IconLabel(type);
  fflush(stdout);
  fprintf(stdout, "[%s%s%s] %s\n", c.c_str(), icon ? " - " : "", icon ? icon : "", t.c_str());
  fflush(stdout);
  const int* buttons = MessageBoxButtons(type);
  int fallback = MessageBoxDefaultButton(type);
  // A single button leaves no choice to make, so stdin is not read for it.
  if (buttons[1] == 0 || !isatty(STDIN_FILENO)) return fallback;
  for (;;) {
    fputs("(", stdout);
    for (int i = 0; buttons[i]; ++i) {
      const ButtonName* b = FindButton(buttons[i]);
      fprintf(stdout, "%s%c=%s", i ? ", " : "", b->key, b->label);
    }
    fputs(") ", stdout);
    fflush(stdout);
    char line[64];
    // End of input must leave the loop, which would otherwise ask forever.
    if (!fgets(line, sizeof(line), stdin)) return fallback;
    if (line[0] == '\n') return fallback;
    // Bit 0x20 folds capitals: 'Y' (0x59) becomes 'y' (0x79). A letter that fits no button asks
    // again.
    for (int i = 0; buttons[i]; ++i)
      if ((line[0] | 0x20) == FindButton(buttons[i])->key) return buttons[i];
  }
}

const int* MessageBoxButtons(uint32_t type) {
  static const int kOk[] = {IDOK, 0};
  static const int kOkCancel[] = {IDOK, IDCANCEL, 0};
  static const int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE, 0};
  static const int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL, 0};
  static const int kYesNo[] = {IDYES, IDNO, 0};
  static const int kRetryCancel[] = {IDRETRY, IDCANCEL, 0};
  switch (type & 0x0F) {
    case MB_OKCANCEL: return kOkCancel;
    case MB_ABORTRETRYIGNORE: return kAbortRetryIgnore;
    case MB_YESNOCANCEL: return kYesNoCancel;
    case MB_YESNO: return kYesNo;
    case MB_RETRYCANCEL: return kRetryCancel;
    default: return kOk;
  }
}

// Bits 8 to 11 hold the index. Type 0x104 (Yes/No, second button) gives No; 0x201 asks for a third
// button of OK/Cancel, meets the ending 0 and falls back to OK.
int MessageBoxDefaultButton(uint32_t type) {
  const int* buttons = MessageBoxButtons(type);
  int index = static_cast<int>((type >> 8) & 0x0F);
  for (int i = 0; i < index; ++i)
    if (buttons[i + 1] == 0) return buttons[0];
  return buttons[index];
}

int MessageBoxEscapeButton(uint32_t type) {
  const int* buttons = MessageBoxButtons(type);
  int escape = 0;
  for (int i = 0; buttons[i]; ++i) {
    // Cancel wins at once; No is only remembered, because Yes/No/Cancel lists it before Cancel.
    if (buttons[i] == IDCANCEL) return IDCANCEL;
    if (buttons[i] == IDNO) escape = IDNO;
  }
  if (escape) return escape;
  return buttons[1] == 0 && buttons[0] == IDOK ? IDOK : 0;
}

void SetMessageBoxHandler(MessageBoxHandler handler, void* context) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler = handler;
  g_handlerContext = context;
}

int MessageBox(void* owner, const char* ansiText, const char* ansiCaption, uint32_t type) {
  MessageBoxHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_handler;
    context = g_handlerContext;
  }
  // Called without the lock, so a handler may open another box or replace itself. A call under way
  // keeps the old context, which must stay valid until it returns.
  if (handler) return handler(owner, ansiText, ansiCaption, type, context);
  return TerminalMessageBox(ansiText, ansiCaption, type);
}

}  // namespace platform
