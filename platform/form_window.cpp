#include "platform/form_window.h"

#include <SDL.h>

#include <algorithm>

#include "platform/text.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

namespace {

class FormWindow;

// The open windows in the order they were opened. UI thread only.
std::vector<FormWindow*>& OpenWindows() {
  static auto* windows = new std::vector<FormWindow*>;
  return *windows;
}

class FormWindow : public UiWindow {
 public:
  FormWindow(FormLayout layout, std::shared_ptr<ActionChannel> channel, FormWindow* parent, bool isMessageBox)
      : m_layout(std::move(layout)), m_channel(std::move(channel)), m_parent(parent), m_isMessageBox(isMessageBox) {}

  ~FormWindow() override {
    if (m_child) m_child->m_parent = nullptr;
    // The parent takes the keyboard before this window goes, so no key
    // typed in between is lost to a window without focus.
    if (m_parent) {
      m_parent->m_child = nullptr;
      m_parent->m_state.enabled = true;
      m_parent->Paint();
      SDL_RaiseWindow(m_parent->m_window);
      SDL_SetWindowInputFocus(m_parent->m_window);
    }
    if (m_window) {
      UnregisterUiWindow(SDL_GetWindowID(m_window));
      SDL_DestroyWindow(m_window);
    }
  }

  bool Create() {
    int w = WindowWidth(m_layout), h = WindowHeight(m_layout);
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (m_parent) {
      int px, py, pw, ph;
      SDL_GetWindowPosition(m_parent->m_window, &px, &py);
      SDL_GetWindowSize(m_parent->m_window, &pw, &ph);
      x = std::max(0, px + (pw - w) / 2);
      y = std::max(0, py + (ph - h) / 2);
    }
    // A window owned by another has no taskbar button of its own unless it
    // asks for one, as on Windows.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    if (m_parent && !m_layout.appWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    m_window = SDL_CreateWindow(m_layout.titleUtf8.c_str(), x, y, w, h, flags);
    if (!m_window) return false;
    if (!m_layout.icon.pixels.empty()) {
      SDL_Surface* icon =
          SDL_CreateRGBSurfaceWithFormatFrom(m_layout.icon.pixels.data(), m_layout.icon.width, m_layout.icon.height, 32,
                                             m_layout.icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (icon) {
        SDL_SetWindowIcon(m_window, icon);
        SDL_FreeSurface(icon);
      }
    }
    SDL_SetWindowHitTest(m_window, &FormWindow::HitTestCallback, this);  // not every driver has it
    if (m_parent) {
      SDL_SetWindowModalFor(m_window, m_parent->m_window);
      m_parent->m_child = this;
      m_parent->m_state.enabled = false;
      m_parent->m_state.menuOpen = false;
      m_parent->m_state.pressed = -1;
      m_parent->Paint();
    }
    RegisterUiWindow(SDL_GetWindowID(m_window), this);
    for (size_t i = 0; i < m_layout.items.size(); ++i) {
      if (m_layout.items[i].kind != FormItemKind::Button) continue;
      if (m_state.focus < 0 || m_layout.items[i].isDefault) m_state.focus = static_cast<int>(i);
      if (m_layout.items[i].isDefault) break;
    }
    SDL_ShowWindow(m_window);
    SDL_RaiseWindow(m_window);
    // A new modal window takes the keyboard even without a window manager
    // to give it (drivers without the call ignore it).
    SDL_SetWindowInputFocus(m_window);
    Paint();
    return true;
  }

  uint32_t Id() const { return SDL_GetWindowID(m_window); }

  void Update(const FormLayout& layout, bool handled) {
    if (layout.titleUtf8 != m_layout.titleUtf8) SDL_SetWindowTitle(m_window, layout.titleUtf8.c_str());
    m_layout.titleUtf8 = layout.titleUtf8;
    m_layout.caption = layout.caption;
    for (size_t i = 0; i < m_layout.items.size() && i < layout.items.size(); ++i) {
      m_layout.items[i].text = layout.items[i].text;
      m_layout.items[i].mnemonic = layout.items[i].mnemonic;
      m_layout.items[i].low = layout.items[i].low;
      m_layout.items[i].high = layout.items[i].high;
      m_layout.items[i].position = layout.items[i].position;
    }
    if (handled) m_busy = false;
    Paint();
  }

  void Stop() { m_channel->Post({FormAction::Stopped, 0}); }

  void Snapshot(FormWindowSnapshot* s, bool withImage) const {
    s->id = Id();
    s->titleUtf8 = m_layout.titleUtf8;
    s->isMessageBox = m_isMessageBox;
    SDL_GetWindowPosition(m_window, &s->x, &s->y);
    SDL_GetWindowSize(m_window, &s->width, &s->height);
    s->state = m_state;
    s->focusId = m_state.focus >= 0 ? m_layout.items[m_state.focus].id : 0;
    s->busy = m_busy;
    s->paintCount = m_paintCount;
    for (size_t i = 0; i < m_layout.items.size(); ++i) {
      const FormItem& item = m_layout.items[i];
      if (item.kind == FormItemKind::Button)
        s->buttons.push_back({item.id, ItemWindowRect(m_layout, static_cast<int>(i))});
      if (item.kind == FormItemKind::ProgressBar)
        s->progress.push_back({item.id, item.low, item.high, item.position});
      else if (item.kind == FormItemKind::Text)
        s->textsUtf8.push_back({item.id, Utf16ToUtf8(item.text.c_str(), item.text.size())});
    }
    if (m_state.menuOpen)
      for (size_t i = 0; i < m_layout.menu.size(); ++i)
        s->menuEntries.push_back({m_layout.menu[i].id, MenuEntryRect(m_layout, m_state, static_cast<int>(i))});
    if (withImage) s->image = m_image;
  }

  void HandleEvent(const SDL_Event& e) override {
    switch (e.type) {
      case SDL_WINDOWEVENT: OnWindowEvent(e.window); break;
      case SDL_MOUSEMOTION: OnMouseMove(e.motion.x, e.motion.y); break;
      case SDL_MOUSEBUTTONDOWN: OnMouseDown(e.button.button, e.button.x, e.button.y); break;
      case SDL_MOUSEBUTTONUP: OnMouseUp(e.button.button, e.button.x, e.button.y); break;
      case SDL_KEYDOWN: OnKey(e.key.keysym.sym, e.key.keysym.mod); break;
      default: break;
    }
  }

 private:
  static SDL_HitTestResult HitTestCallback(SDL_Window*, const SDL_Point* p, void* data) {
    auto* self = static_cast<FormWindow*>(data);
    if (!self->m_state.enabled || self->m_state.menuOpen) return SDL_HITTEST_NORMAL;
    FormHit hit = HitTest(self->m_layout, self->m_state, p->x, p->y);
    return hit.kind == FormHitKind::Caption ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  }

  void Paint() {
    PaintForm(m_layout, m_state, &m_image);
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (!surface) return;
    int w = std::min(surface->w, m_image.width), h = std::min(surface->h, m_image.height);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, m_image.pixels.data(), m_image.width * 4, surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(m_window);
    ++m_paintCount;
  }

  void RaiseModalTop() {
    FormWindow* top = this;
    while (top->m_child) top = top->m_child;
    SDL_RaiseWindow(top->m_window);
  }

  // Hands a choice to the owner; input waits until the owner has acted on it
  // (so a quick second press cannot run a handler twice).
  void Post(FormAction action) {
    m_busy = true;
    m_state.pressed = -1;
    m_channel->Post(action);
  }

  void PressItem(int index) {
    if (index < 0 || m_layout.items[index].kind != FormItemKind::Button) return;
    m_state.focus = index;
    Post({FormAction::Button, m_layout.items[index].id});
  }

  void Escape() {
    if (m_layout.escapeId) Post({FormAction::Button, m_layout.escapeId});
  }

  int DefaultItem() const {
    if (m_state.focus >= 0) return m_state.focus;
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (m_layout.items[i].isDefault) return static_cast<int>(i);
    return -1;
  }

  void MoveFocus(int step) {
    std::vector<int> buttons;
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (m_layout.items[i].kind == FormItemKind::Button) buttons.push_back(static_cast<int>(i));
    if (buttons.empty()) return;
    auto it = std::find(buttons.begin(), buttons.end(), m_state.focus);
    int at = it == buttons.end() ? 0 : static_cast<int>(it - buttons.begin());
    int n = static_cast<int>(buttons.size());
    m_state.focus = buttons[((at + step) % n + n) % n];
    m_state.keyboardCues = true;
  }

  void OpenMenu(int x, int y, bool fromKeyboard) {
    if (m_layout.menu.empty()) return;
    m_state.menuOpen = true;
    m_state.menuX = x;
    m_state.menuY = y;
    m_state.menuSelection = -1;
    m_state.pressed = -1;
    if (fromKeyboard) MoveMenuSelection(1);
  }

  void MoveMenuSelection(int step) {
    int n = static_cast<int>(m_layout.menu.size());
    int at = m_state.menuSelection;
    for (int tries = 0; tries < n; ++tries) {
      at = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
      if (m_layout.menu[at].id) {
        m_state.menuSelection = at;
        return;
      }
    }
  }

  void ActivateMenuEntry(int index) {
    uint32_t id = m_layout.menu[index].id;
    m_state.menuOpen = false;
    m_state.menuSelection = -1;
    if (!id) return;
    if (id == kCloseCommand)
      Escape();
    else
      Post({FormAction::SysCommand, static_cast<int>(id)});
  }

  void OnWindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        m_state.active = true;
        if (m_child) RaiseModalTop();
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        m_state.active = false;
        m_state.menuOpen = false;
        m_state.pressed = -1;
        m_state.closePressed = false;
        break;
      case SDL_WINDOWEVENT_LEAVE:
        m_state.hot = -1;
        m_state.closeHot = false;
        break;
      case SDL_WINDOWEVENT_CLOSE:
        if (!m_state.enabled)
          RaiseModalTop();
        else if (!m_busy)
          Escape();
        break;
      default: return;
    }
    Paint();
  }

  void OnMouseMove(int x, int y) {
    FormHit hit = HitTest(m_layout, m_state, x, y);
    FormState before = m_state;
    if (m_state.menuOpen) {
      m_state.menuSelection = hit.kind == FormHitKind::MenuEntry ? hit.index : -1;
    } else {
      m_state.hot = hit.kind == FormHitKind::Item ? hit.index : -1;
      m_state.closeHot = hit.kind == FormHitKind::CloseBox;
      m_state.pressedInside = m_state.pressed >= 0 && m_state.hot == m_state.pressed;
    }
    if (before.menuSelection != m_state.menuSelection || before.hot != m_state.hot ||
        before.closeHot != m_state.closeHot || before.pressedInside != m_state.pressedInside)
      Paint();
  }

  void OnMouseDown(int button, int x, int y) {
    if (!m_state.enabled) {
      RaiseModalTop();
      return;
    }
    if (m_busy) return;
    FormHit hit = HitTest(m_layout, m_state, x, y);
    if (m_state.menuOpen) {
      if (hit.kind == FormHitKind::Nothing) m_state.menuOpen = false;  // a click outside closes it
    } else if (button == SDL_BUTTON_LEFT) {
      switch (hit.kind) {
        case FormHitKind::CloseBox:
          m_state.closePressed = m_layout.escapeId != 0;
          m_state.closeHot = true;
          break;
        case FormHitKind::CaptionIcon: {
          Rect icon = CaptionIconRect(m_layout);
          OpenMenu(icon.x, icon.Bottom() + 6, false);
          break;
        }
        case FormHitKind::Item:
          m_state.pressed = m_state.focus = hit.index;
          m_state.pressedInside = true;
          break;
        default: break;
      }
    }
    Paint();
  }

  void OnMouseUp(int button, int x, int y) {
    if (!m_state.enabled || m_busy) {
      m_state.pressed = -1;
      m_state.closePressed = false;
      return;
    }
    FormHit hit = HitTest(m_layout, m_state, x, y);
    if (m_state.menuOpen) {
      if (hit.kind == FormHitKind::MenuEntry) ActivateMenuEntry(hit.index);
    } else if (button == SDL_BUTTON_LEFT) {
      int pressed = m_state.pressed;
      m_state.pressed = -1;
      if (pressed >= 0 && hit.kind == FormHitKind::Item && hit.index == pressed) PressItem(pressed);
      if (m_state.closePressed) {
        m_state.closePressed = false;
        if (hit.kind == FormHitKind::CloseBox) Escape();
      }
    } else if (button == SDL_BUTTON_RIGHT) {
      // The system menu opens where the right button is let go, anywhere on
      // the window.
      OpenMenu(x, y, false);
    }
    Paint();
  }

  int ItemByMnemonic(SDL_Keycode key) const {
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (m_layout.items[i].kind == FormItemKind::Button && m_layout.items[i].mnemonic &&
          static_cast<SDL_Keycode>(m_layout.items[i].mnemonic) == key)
        return static_cast<int>(i);
    return -1;
  }

  void OnMenuKey(SDL_Keycode key) {
    switch (key) {
      case SDLK_UP: MoveMenuSelection(-1); break;
      case SDLK_DOWN: MoveMenuSelection(1); break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        if (m_state.menuSelection >= 0) ActivateMenuEntry(m_state.menuSelection);
        break;
      case SDLK_ESCAPE: m_state.menuOpen = false; break;
      default:
        for (size_t i = 0; i < m_layout.menu.size(); ++i)
          if (m_layout.menu[i].id && m_layout.menu[i].mnemonic &&
              static_cast<SDL_Keycode>(m_layout.menu[i].mnemonic) == key) {
            ActivateMenuEntry(static_cast<int>(i));
            break;
          }
        break;
    }
  }

  void OnKey(SDL_Keycode key, Uint16 mod) {
    if (!m_state.enabled || m_busy) return;
    bool alt = mod & KMOD_ALT, shift = mod & KMOD_SHIFT;
    if (m_state.menuOpen) {
      OnMenuKey(key);
    } else if (alt && key == SDLK_SPACE) {
      Rect icon = CaptionIconRect(m_layout);
      OpenMenu(icon.x, icon.Bottom() + 6, true);
    } else if (alt && key == SDLK_F4) {
      Escape();
    } else {
      switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: PressItem(DefaultItem()); break;
        case SDLK_SPACE: PressItem(m_state.focus); break;
        case SDLK_ESCAPE: Escape(); break;
        case SDLK_TAB: MoveFocus(shift ? -1 : 1); break;
        case SDLK_LEFT:
        case SDLK_UP: MoveFocus(-1); break;
        case SDLK_RIGHT:
        case SDLK_DOWN: MoveFocus(1); break;
        default: PressItem(ItemByMnemonic(key)); break;
      }
    }
    Paint();
  }

  FormLayout m_layout;
  FormState m_state;
  PixelImage m_image;
  std::shared_ptr<ActionChannel> m_channel;
  FormWindow* m_parent;
  FormWindow* m_child = nullptr;
  SDL_Window* m_window = nullptr;
  bool m_isMessageBox;
  bool m_busy = false;  // a choice was handed to the owner and not yet answered
  int m_paintCount = 0;
};

FormWindow* Find(uint32_t id) {
  for (FormWindow* w : OpenWindows())
    if (w->Id() == id) return w;
  return nullptr;
}

}  // namespace

void ActionChannel::Post(FormAction action) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_actions.push_back(action);
  m_changed.notify_all();
}

FormAction ActionChannel::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!m_actions.empty()) {
      FormAction a = m_actions.front();
      m_actions.pop_front();
      return a;
    }
    if (IsUiThread()) {
      lock.unlock();
      PumpUiThread(20);
      lock.lock();
      continue;
    }
    m_changed.wait(lock);
  }
}

void ActionChannel::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_actions.clear();
}

uint32_t OpenFormWindow(FormLayout layout, std::shared_ptr<ActionChannel> channel, uint32_t parent, bool isMessageBox) {
  auto* window = new FormWindow(std::move(layout), std::move(channel), parent ? Find(parent) : nullptr, isMessageBox);
  if (!window->Create()) {
    delete window;
    return 0;
  }
  OpenWindows().push_back(window);
  return window->Id();
}

void CloseFormWindow(uint32_t id) {
  auto& windows = OpenWindows();
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i]->Id() == id) {
      FormWindow* w = windows[i];
      windows.erase(windows.begin() + static_cast<ptrdiff_t>(i));
      delete w;
      return;
    }
}

void UpdateFormWindow(uint32_t id, const FormLayout& layout, bool handled) {
  if (FormWindow* w = Find(id)) w->Update(layout, handled);
}

void CloseAllFormWindows() {
  auto& windows = OpenWindows();
  // Children were opened after their parents: close them first.
  while (!windows.empty()) {
    FormWindow* w = windows.back();
    windows.pop_back();
    w->Stop();
    delete w;
  }
}

std::vector<FormWindowSnapshot> SnapshotFormWindows(bool withImages) {
  std::vector<FormWindowSnapshot> out;
  for (FormWindow* w : OpenWindows()) {
    out.emplace_back();
    w->Snapshot(&out.back(), withImages);
  }
  return out;
}

}  // namespace platform
