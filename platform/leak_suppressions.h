// What the leak checker is told about blocks that libraries behind the
// platform layer lose on their own.
//
// fontconfig loses a few blocks while it parses its configuration: the
// first loading of the configuration runs inside a LibraryStartupLeaks
// scope, which makes the checker ignore what is allocated on that thread
// meanwhile. libdbus, which SDL uses for input methods, loses blocks on
// its own threads: those are suppressed by library name in
// leak_suppressions.cpp. The code that starts those libraries calls
// KeepLeakSuppressions so that the list is linked into every program that
// needs it. Everything else, SDL included, is checked.
#pragma once

namespace platform {

void KeepLeakSuppressions();

// While one lives, blocks allocated on this thread are not reported as
// leaks (nor what only they point at). Nests; does nothing without the
// sanitizer.
class LibraryStartupLeaks {
 public:
  LibraryStartupLeaks();
  ~LibraryStartupLeaks();
  LibraryStartupLeaks(const LibraryStartupLeaks&) = delete;
  LibraryStartupLeaks& operator=(const LibraryStartupLeaks&) = delete;
};

}  // namespace platform
