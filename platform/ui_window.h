// Windows of the UI thread (inside platform/ only: uses SDL types).
//
// Each SDL window that the UI thread owns has a UiWindow that receives the
// events addressed to it. Registration, events and destruction happen on
// the UI thread.
#pragma once
#include <SDL.h>

#include <functional>

namespace platform {

class UiWindow {
 public:
  virtual ~UiWindow() = default;
  virtual void HandleEvent(const SDL_Event& event) = 0;
};

// SDL_PushEvent for the UI thread's queue. Pushed from another thread, it
// wakes the UI thread through an X event sent to one of its windows; on X
// the program's error handler is put back on top first, so that the error
// the server gives when that window has just been destroyed is dropped.
int PushUiEvent(SDL_Event* event);

// UI thread only.
void RegisterUiWindow(uint32_t windowId, UiWindow* window);
void UnregisterUiWindow(uint32_t windowId);
UiWindow* FindUiWindow(uint32_t windowId);

// Adds a routine called on the UI thread when it stops, before SDL closes,
// so that windows can be destroyed and their waiters told. A routine added
// twice is called once.
void AddUiStopHandler(void (*handler)());
// Adds a routine that receives the events addressed to no window (devices
// such as joysticks and game controllers). UI thread only.
void AddUiEventHandler(void (*handler)(const SDL_Event& event));

// Runs queued work and delivers events for up to timeoutMs. For waits that
// happen on the UI thread itself (a modal window opened from work that runs
// there), so the thread keeps serving while it waits.
void PumpUiThread(int timeoutMs);

}  // namespace platform
