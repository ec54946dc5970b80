#include "platform/sdl_thread_state.h"

#include <SDL.h>

namespace platform {

namespace {

struct SdlThreadState {
  bool marked = false;
  ~SdlThreadState() {
    if (marked) SDL_TLSCleanup();
  }
};

}  // namespace

void KeepSdlThreadStateTidy() {
  // Destroyed at the end of the thread (for the main thread, at exit).
  thread_local SdlThreadState state;
  state.marked = true;
}

}  // namespace platform
