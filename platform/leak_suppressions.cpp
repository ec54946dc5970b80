#include "platform/leak_suppressions.h"

namespace platform {

void KeepLeakSuppressions() {}

}  // namespace platform

#if QUILLON_ASAN
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}
#endif
