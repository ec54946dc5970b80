// The leak checker's list of blocks that libraries behind the windowed UI
// lose on their own (fontconfig while it parses its configuration, libdbus
// which SDL uses for input methods, SDL itself when its audio subsystem
// starts and lists the capture devices). It lives in an object of its own; the
// code that starts those libraries calls KeepLeakSuppressions so that the
// object is linked into every program that needs the list.
#pragma once

namespace platform {

void KeepLeakSuppressions();

}  // namespace platform
