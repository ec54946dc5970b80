// quillon-patch: brings the installed game to version 1.01.
//
//   quillon-patch [--console] [--yes]
//
// With a display and without --console the dialog is a window; otherwise it
// runs in the terminal. --yes presses the start button once without asking
// (in the terminal). Exit status: 0 patch applied, 1 patch failed (nothing
// changed), 2 no payload, 3 the game is not installed, 4 ended without a
// start, 64 bad arguments; --help and --version exit 0.
#include <cstdio>
#include <cstring>

#include "patch/patch_app.h"
#include "patch/patch_dlg.h"
#include "zsl/payload_carrier.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/windowed_ui.h"

namespace {

constexpr char kUsage[] = "usage: quillon-patch [--console] [--yes]\n";

// Printed as UTF-8: the source files are UTF-8 and these texts never pass
// through the engine's code page (they hold no Japanese).
constexpr char kHelp[] =
    "Brings the installed game to version 1.01 from the payload this program\n"
    "carries (made with quillon-mkpatch).\n"
    "\n"
    "  --console   run in the terminal even when a display is there: 1 or Enter\n"
    "              starts, 2 ends, a opens the version box\n"
    "  --yes       start once without asking (implies --console)\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status:\n"
    "  0   the patch was applied\n"
    "  1   the patch failed; the installation and the registry are as they were\n"
    "  2   no payload, or a damaged one (nothing was changed)\n"
    "  3   the game is not installed (no uninstall entry or InstallLocation)\n"
    "  4   ended without a start\n"
    "  64  bad arguments\n"
    "\n"
    "Environment:\n"
    "  QUILLON_DRIVE_<X>      the folder of drive X: (for example QUILLON_DRIVE_C)\n"
    "  WINEPREFIX             else drive X: is $WINEPREFIX/dosdevices/x:\n"
    "                         (default ~/.wine)\n"
    "  QUILLON_REGISTRY_DIR   the registry store (.reg files), default\n"
    "                         $XDG_CONFIG_HOME/quillon/registry\n"
    "  QUILLON_DEBUG_LOG      a file for the debug lines (one line says why a\n"
    "                         run failed); default stderr\n"
    "  XDG_CONFIG_HOME        default ~/.config\n"
    "  XDG_STATE_HOME         crash logs in $XDG_STATE_HOME/quillon, default\n"
    "                         ~/.local/state\n"
    "  XDG_RUNTIME_DIR        the program's named locks\n"
    "  DISPLAY                the X11 display of the window\n";

}  // namespace

int main(int argc, char** argv) {
  bool console = false, yes = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--console") == 0) {
      console = true;
    } else if (strcmp(argv[i], "--yes") == 0) {
      yes = true;
    } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return 0;
    } else if (strcmp(argv[i], "--version") == 0) {
      printf("quillon-patch: patch %s (Quillon %s), payload trailer %s\n", kPatchVersion, QUILLON_VERSION,
             kPayloadMagic);
      return 0;
    } else {
      fprintf(stderr, "quillon-patch: unknown argument '%s'\n%sTry '%s --help' for more.\n", argv[i], kUsage,
              argv[0]);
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
  // A run's descriptors are bounded whatever the payload; more room only
  // helps the libraries beside it.
  platform::RaiseOpenFileLimit();

  CPatchApp app;
  app.InitInstance();
  platform::StopWindowedUi();
  return static_cast<int>(app.GetOutcome());
}
