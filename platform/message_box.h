// Message boxes that return the pressed button.
//
// The front end is pluggable: the terminal form below is the default; the
// windowed form installs itself when a display is used, and tests install a
// scripted one. Texts are Shift-JIS.
#pragma once
#include <cstdint>

namespace platform {

// Box types: buttons in the low nibble, icon in the next, default button in
// the third, as the engine's callers give them.
enum MessageBoxType : uint32_t {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_ABORTRETRYIGNORE = 0x02,
  MB_YESNOCANCEL = 0x03,
  MB_YESNO = 0x04,
  MB_RETRYCANCEL = 0x05,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};

// Pressed buttons.
enum MessageBoxResult : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
};

int MessageBox(void* owner, const char* ansiText, const char* ansiCaption, uint32_t type);

// The buttons of a box type, in order, ending with 0.
const int* MessageBoxButtons(uint32_t type);
// The button that answers when nobody is there to press one.
int MessageBoxDefaultButton(uint32_t type);
// The button that Esc and the close box answer: Cancel where the box has
// one, else No, else OK for a box with OK alone; 0 (Esc does nothing) for
// Abort/Retry/Ignore, which must be answered by a button.
int MessageBoxEscapeButton(uint32_t type);

// The terminal form, for windowed front ends that cannot show a window.
int TerminalMessageBox(const char* ansiText, const char* ansiCaption, uint32_t type);

using MessageBoxHandler = int (*)(void* owner, const char* ansiText, const char* ansiCaption,
                                  uint32_t type, void* context);
// Replaces the front end; null restores the terminal form.
void SetMessageBoxHandler(MessageBoxHandler handler, void* context);

}  // namespace platform
