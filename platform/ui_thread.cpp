#include "platform/ui_thread.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/leak_suppressions.h"
#include "platform/sdl_thread_state.h"
#include "platform/ui_window.h"
#include "platform/x11_screen.h"

namespace platform {

namespace {

// The UI thread runs SDL's X11 driver.
std::atomic<bool> g_onX11{false};
// Set on the UI thread itself (read without the state's lock, which a
// caller of PushUiEvent may hold).
thread_local bool t_onUiThread = false;

constexpr Sint32 kFlushCode = 1;

struct Task {
  std::function<void()> work;
  std::shared_ptr<bool> done;  // null for posted work nobody waits for
};

// The thread's state. Never freed, so it outlives every static object that
// might still post at exit.
struct UiState {
  std::mutex mutex;
  std::condition_variable doneChanged;
  std::deque<Task> tasks;
  bool accepting = false;  // tasks may be queued; the wake event may be pushed
  bool stopRequested = false;
  std::thread thread;
  std::thread::id threadId;
  std::string driver;
  uint32_t wakeEvent = 0;
  // Flush markers: the wake event with code kFlushCode carries its number.
  uint64_t flushesSent = 0;
  uint64_t flushesDone = 0;
  bool exitHookInstalled = false;
  std::vector<void (*)()> stopHandlers;
  std::unordered_map<uint32_t, UiWindow*> windows;        // UI thread only
  std::vector<void (*)(const SDL_Event&)> eventHandlers;  // UI thread only
};
UiState& State() {
  static UiState* state = new UiState;
  return *state;
}

// Under the mutex: wakes the thread from its wait for events.
void WakeLocked(UiState& s) {
  SDL_Event event{};
  event.type = s.wakeEvent;
  PushUiEvent(&event);
}

void RunTasks() {
  UiState& s = State();
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.tasks.empty()) return;
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    task.work();
    if (task.done) {
      std::lock_guard<std::mutex> lock(s.mutex);
      *task.done = true;
      s.doneChanged.notify_all();
    }
  }
}

uint32_t WindowIdOf(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return e.tfinger.windowID;
    default: return 0;
  }
}

void Dispatch(const SDL_Event& e) {
  UiState& s = State();
  if (e.type == s.wakeEvent && e.user.code == kFlushCode) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.flushesDone = std::max(s.flushesDone, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.user.data1)));
    s.doneChanged.notify_all();
    return;
  }
  if (uint32_t id = WindowIdOf(e)) {
    if (UiWindow* w = FindUiWindow(id)) w->HandleEvent(e);
    return;
  }
  for (auto handler : s.eventHandlers) handler(e);
}

void ThreadMain(std::string driver, std::promise<bool> started) {
  UiState& s = State();
  t_onUiThread = true;
  // The program keeps its own signal handling and screen saver; a click that
  // activates a window also reaches it, as on Windows.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Windows are drawn in software and shown through the plain window
  // surface: no OpenGL context for a dialog.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Without a driver named, SDL_VIDEODRIVER or SDL's own choice decides, not
  // the driver of an earlier start (video stops alone, hints stay).
  if (!driver.empty()) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
  } else {
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  }
  // SDL's per-thread state of this thread goes with it (SDL_Quit is not
  // called: other subsystems may still be in use).
  KeepSdlThreadStateTidy();
  // The handler SDL's X11 driver keeps to put back when video stops (and
  // then closes its connections, whose pending errors reach it) is ours.
  TrapStrayX11Errors();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    started.set_value(false);
    return;
  }
  // SDL's X11 driver sets its own error handler, which ends the program on
  // any error; ours goes on top of it.
  if (const char* name = SDL_GetCurrentVideoDriver(); name && std::strcmp(name, "x11") == 0) {
    g_onX11 = true;
    TrapStrayX11Errors();
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wakeEvent = SDL_RegisterEvents(1);
    const char* name = SDL_GetCurrentVideoDriver();
    s.driver = name ? name : "";
    s.accepting = true;
  }
  started.set_value(true);

  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stopRequested) break;
    }
    PumpUiThread(100);
  }

  std::vector<void (*)()> stopHandlers;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    stopHandlers = s.stopHandlers;
  }
  for (auto handler : stopHandlers) handler();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.accepting = false;
    // Waiters of dropped work are released; RunOnUiThread sees done still
    // false only through the thread having stopped.
    s.tasks.clear();
    s.driver.clear();
    s.doneChanged.notify_all();
  }
  s.windows.clear();
  // Only video (and the events it started) stops: sound output, capture,
  // controllers and sensors keep their own subsystems running.
  g_onX11 = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

int PushUiEvent(SDL_Event* event) {
  if (g_onX11 && !t_onUiThread) TrapStrayX11Errors();
  return SDL_PushEvent(event);
}

void PumpUiThread(int timeoutMs) {
  RunTasks();
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, timeoutMs)) {
    Dispatch(event);
    while (SDL_PollEvent(&event)) Dispatch(event);
  }
  RunTasks();
}

bool StartUiThread(const char* videoDriver) {
  KeepLeakSuppressions();
  UiState& s = State();
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.thread.joinable()) return s.accepting;
    s.stopRequested = false;
    s.thread = std::thread(ThreadMain, std::string(videoDriver ? videoDriver : ""), std::move(started));
    s.threadId = s.thread.get_id();
    if (!s.exitHookInstalled) {
      s.exitHookInstalled = true;
      std::atexit(StopUiThread);
    }
  }
  if (result.get()) return true;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.thread.join();
  s.threadId = {};
  return false;
}

void StopUiThread() {
  UiState& s = State();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.thread.joinable() || std::this_thread::get_id() == s.threadId) {
      s.stopRequested = true;
      return;
    }
    s.stopRequested = true;
    if (s.accepting) WakeLocked(s);
    thread = std::move(s.thread);
  }
  thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.threadId = {};
}

bool IsUiThreadRunning() {
  UiState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.accepting;
}

bool IsUiThread() {
  UiState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.threadId != std::thread::id() && std::this_thread::get_id() == s.threadId;
}

std::string UiVideoDriver() {
  UiState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.driver;
}

bool RunOnUiThread(const std::function<void()>& work) {
  if (IsUiThread()) {
    work();
    return true;
  }
  UiState& s = State();
  auto done = std::make_shared<bool>(false);
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.accepting || s.stopRequested) return false;
  s.tasks.push_back({work, done});
  WakeLocked(s);
  s.doneChanged.wait(lock, [&] { return *done || !s.accepting; });
  return *done;
}

bool FlushUiEvents() {
  if (IsUiThread()) return false;
  UiState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.accepting || s.stopRequested) return false;
  uint64_t number = ++s.flushesSent;
  SDL_Event event{};
  event.type = s.wakeEvent;
  event.user.code = kFlushCode;
  event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(number));
  if (PushUiEvent(&event) != 1) return false;
  s.doneChanged.wait(lock, [&] { return s.flushesDone >= number || !s.accepting; });
  return s.flushesDone >= number;
}

bool PostToUiThread(std::function<void()> work) {
  UiState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.accepting || s.stopRequested) return false;
  s.tasks.push_back({std::move(work), nullptr});
  WakeLocked(s);
  return true;
}

void RegisterUiWindow(uint32_t windowId, UiWindow* window) { State().windows[windowId] = window; }
void UnregisterUiWindow(uint32_t windowId) { State().windows.erase(windowId); }
UiWindow* FindUiWindow(uint32_t windowId) {
  auto& windows = State().windows;
  auto it = windows.find(windowId);
  return it == windows.end() ? nullptr : it->second;
}

void AddUiStopHandler(void (*handler)()) {
  UiState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto h : s.stopHandlers)
    if (h == handler) return;
  s.stopHandlers.push_back(handler);
}

void AddUiEventHandler(void (*handler)(const SDL_Event& event)) {
  auto& handlers = State().eventHandlers;
  for (auto h : handlers)
    if (h == handler) return;
  handlers.push_back(handler);
}

}  // namespace platform
