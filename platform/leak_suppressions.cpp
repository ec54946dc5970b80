/*
 * Ties the leak checker's per-thread ignore switch to an object's lifetime and supplies its
 * suppression list; without QUILLON_ASAN the object does nothing.
 */
#include "platform/leak_suppressions.h"

#if QUILLON_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

void KeepLeakSuppressions() {}

#if QUILLON_ASAN
LibraryStartupLeaks::LibraryStartupLeaks() { __lsan_disable(); }
LibraryStartupLeaks::~LibraryStartupLeaks() { __lsan_enable(); }
#else
LibraryStartupLeaks::LibraryStartupLeaks() {}
LibraryStartupLeaks::~LibraryStartupLeaks() {}
#endif

}  // namespace platform

#if QUILLON_ASAN
// The sanitizer runtime looks this function up by name, hence C linkage.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
