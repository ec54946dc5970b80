// quillon-patch: brings the installed game to version 1.01.
//
//   quillon-patch [--console] [--yes]
//
// With a display and without --console the dialog is a window; otherwise it
// runs in the terminal. --yes presses the start button once without asking
// (in the terminal). Exit status: 0 patch applied, 1 patch failed (nothing
// changed), 2 no payload, 3 the game is not installed, 4 ended without a
// start, 64 bad arguments.
#include <cstdio>
#include <cstring>

#include "patch/patch_app.h"
#include "platform/dialog.h"
#include "platform/windowed_ui.h"

int main(int argc, char** argv) {
  bool console = false, yes = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--console") == 0) {
      console = true;
    } else if (strcmp(argv[i], "--yes") == 0) {
      yes = true;
    } else {
      fprintf(stderr, "usage: %s [--console] [--yes]\n", argv[0]);
      return 64;
    }
  }
  if (yes) {
    console = true;
    platform::TerminalDialogOptions options;
    options.pressDefaultOnce = true;
    platform::SetTerminalDialogOptions(options);
  }
  if (!console) platform::UseWindowedUiIfDisplay();

  CPatchApp app;
  app.InitInstance();
  platform::StopWindowedUi();
  return static_cast<int>(app.GetOutcome());
}
