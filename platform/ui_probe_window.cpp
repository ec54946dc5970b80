/*
 * Shows a single-colour SDL window and keeps a log of the input it gets. Creating, painting and
 * closing run on the UI thread, which also delivers events to HandleEvent; that appends them to a
 * list under a lock. Callers on other threads read or clear the list after flushing the event
 * queue, so input queued earlier is already in it.
 */
#include "platform/ui_probe_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/Xcomposite.h>

#include <mutex>

#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

struct UiProbeWindow::Impl : UiWindow {
  SDL_Window* window = nullptr;
  uint32_t id = 0;
  uint32_t rgb = 0;
  uint64_t x11 = 0;
  // Guards events alone, which the UI thread fills and callers read.
  mutable std::mutex lock;
  std::vector<Event> events;
  Display* redirecting = nullptr;  // the redirection lasts while this connection does

  ~Impl() override {
    if (redirecting) XCloseDisplay(redirecting);
  }

  void Paint() {
    // Fetched anew for each paint, because SDL invalidates the window surface when the window is
    // resized.
    SDL_Surface* s = SDL_GetWindowSurface(window);
    if (!s) return;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
    SDL_UpdateWindowSurface(window);
  }

  void Record(Event e) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::move(e));
  }

  void HandleEvent(const SDL_Event& e) override {
    Event r;
    switch (e.type) {
      case SDL_MOUSEMOTION:
        r.kind = Event::motion, r.x = e.motion.x, r.y = e.motion.y;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        r.kind = e.type == SDL_MOUSEBUTTONDOWN ? Event::buttonDown : Event::buttonUp, r.x = e.button.button;
        break;
      case SDL_MOUSEWHEEL:
        // A flipped wheel reports the opposite sign, so -1 is recorded as 1 and positive keeps its
        // meaning.
        r.kind = Event::wheel, r.y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        // Auto-repeat is dropped, so a held key is recorded as one keyDown.
        if (e.key.repeat) return;
        r.kind = e.type == SDL_KEYDOWN ? Event::keyDown : Event::keyUp;
        r.key = SDL_GetKeyName(e.key.keysym.sym);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          Paint();
        return;
      default: return;
    }
    Record(std::move(r));
  }

  // UI thread.
  void Close() {
    if (!window) return;
    // Unregistering comes first, while the id still names this window; the registry holds a plain
    // pointer to this object.
    UnregisterUiWindow(id);
    SDL_DestroyWindow(window);
    window = nullptr;
  }
};

UiProbeWindow::UiProbeWindow() = default;
UiProbeWindow::~UiProbeWindow() { Destroy(); }

bool UiProbeWindow::Create(const std::string& titleUtf8, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t rgb) {
  Destroy();
  auto impl = std::make_shared<Impl>();
  impl->rgb = rgb;
  bool made = false;
  // Capturing locals by reference works because the call returns only when the work has run or
  // been dropped. If it never ran, made stays false.
  RunOnUiThread([&] {
    impl->window = SDL_CreateWindow(titleUtf8.c_str(), x, y, width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    if (!impl->window) return;
    impl->id = SDL_GetWindowID(impl->window);
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo requires the version to be filled in beforehand.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(impl->window, &info) && info.subsystem == SDL_SYSWM_X11)
      impl->x11 = uint64_t(info.info.x11.window);
    RegisterUiWindow(impl->id, impl.get());
    impl->Paint();
    made = true;
  });
  if (!made) return false;
  m_impl = std::move(impl);
  return true;
}

void UiProbeWindow::Destroy() {
  if (!m_impl) return;
  // Moving the pointer out leaves this object without a window at once; the copy in the lambda
  // keeps Impl alive until Close has run.
  std::shared_ptr<Impl> impl = std::move(m_impl);
  RunOnUiThread([impl] { impl->Close(); });
}

uint64_t UiProbeWindow::X11Window() const { return m_impl ? m_impl->x11 : 0; }

bool UiProbeWindow::RedirectOffscreen() {
  // Also false when the window is already redirected, so there is at most one connection to close.
  if (!m_impl || !m_impl->x11 || m_impl->redirecting) return false;
  Display* d = XOpenDisplay(nullptr);
  int event, error;
  if (!d || !XCompositeQueryExtension(d, &event, &error)) {
    if (d) XCloseDisplay(d);
    return false;
  }
  XCompositeRedirectWindow(d, ::Window(m_impl->x11), CompositeRedirectAutomatic);
  // Xlib buffers requests; this waits until the server has processed the redirection.
  XSync(d, False);
  m_impl->redirecting = d;
  return true;
}

std::vector<UiProbeWindow::Event> UiProbeWindow::Events() const {
  if (!m_impl) return {};
  // The flush must precede the lock: the UI thread takes the same lock to record events, so
  // waiting for it while holding the lock would deadlock.
  FlushUiEvents();
  std::lock_guard<std::mutex> hold(m_impl->lock);
  return m_impl->events;
}

void UiProbeWindow::ClearEvents() {
  if (!m_impl) return;
  // Without this, input sent before the call could still be recorded after the list was emptied.
  FlushUiEvents();
  std::lock_guard<std::mutex> hold(m_impl->lock);
  m_impl->events.clear();
}

}  // namespace platform
