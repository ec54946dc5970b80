#include "platform/sdl_audio_subsystem.h"

#include <SDL.h>

#include <mutex>

#include "platform/sdl_thread_state.h"

namespace platform {

namespace {

// Guards s_users and every SDL_InitSubSystem/SDL_QuitSubSystem of audio.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

int s_users = 0;

}  // namespace

bool AcquireSdlAudio() {
  std::lock_guard<std::mutex> lock(Lock());
  KeepSdlThreadStateTidy();
  if (s_users == 0) {
    // The program keeps its own signal handling; capture lists include the
    // sinks' monitor sources whichever user starts SDL first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  }
  ++s_users;
  return true;
}

void ReleaseSdlAudio() {
  std::lock_guard<std::mutex> lock(Lock());
  if (s_users == 0) return;
  KeepSdlThreadStateTidy();
  if (--s_users == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool IsSdlAudioRunning() {
  std::lock_guard<std::mutex> lock(Lock());
  return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

}  // namespace platform
