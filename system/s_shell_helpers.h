// Desktop helpers: opening documents, URLs and programs, raising the
// engine's window, and the language index of a tag.
//
// Programs, and paths that name a file this user may run, start as child
// processes (the command line read by the Windows rules, paths mapped);
// anything else (documents, URLs) is handed to "xdg-open", which serves it
// in a process of the desktop's choosing: that counts as served without a
// process of ours, so nothing is waited for and no exit code is given.
#pragma once
#include <cstdint>

namespace MSystem {

struct ShellResult {
  uint32_t status = 0;    // kShellStarted, kShellExitCode
  uint32_t exitCode = 0;
};
constexpr uint32_t kShellStarted = 1;
constexpr uint32_t kShellExitCode = 2;

// Shell flags.
constexpr uint32_t kShellWaitIdle = 0x01;   // no input-idle state here: returns at once
constexpr uint32_t kShellWaitEnd = 0x02;
constexpr uint32_t kShellNoConsole = 0x10;  // children share our streams anyway

// 0 when the request was accepted, 1 otherwise. With a program, the path is
// its parameters; without, the path is the file.
int32_t OpenShellFile(const char16_t* path, const char16_t* program, const char16_t* directory, uint32_t flags,
                      ShellResult* result);

// 0 when a window of the engine's own of the class (default
// "Quillon_GameWindow") and, when given, the title was found and raised;
// else 1.
int32_t ActivateWindow(const char16_t* title, const char16_t* className);

// "jp" 0, "en" 1 (case-sensitive); -1 for anything else or null.
int32_t FindLanguageIndex(const char16_t* tag);

}  // namespace MSystem
