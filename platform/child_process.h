// Child processes started from a Windows-style command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/waitable.h"

namespace platform {

// Splits a command line into arguments by the Windows rules: blanks
// separate arguments; the first (the program) ends at the next blank, or at
// its closing quote when it begins with one; in the others a quote toggles
// quoting, "" inside quotes is a quote, 2n backslashes before a quote are n
// backslashes and 2n+1 are n and a literal quote, other backslashes stand.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// Starts a program. application names it when given, else the first
// argument of the command line does (a bare name is looked up in PATH;
// Windows-style paths are mapped, see path.h). environment is null for this
// process's environment, else a block of "name=value" texts each ended by a
// NUL, the block ended by an empty text. currentDirectory null keeps ours.
// Texts are Shift-JIS. The child shares our standard streams.
//
// On success *process is a handle signalled when the child has ended; its
// exit code is the child's, or 128 + the signal number when a signal ended
// it, or 0xFFFFFFFF when its status could not be collected.
bool SpawnProcess(const char* application, const char* commandLine, const char* environment,
                  const char* currentDirectory, Handle* process, uint32_t* processId);

}  // namespace platform
