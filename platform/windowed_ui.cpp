/*
 * Shows dialogs and message boxes as SDL windows while the thread that asked for them runs their
 * handlers. That thread lays the form out, has the UI thread open it, then blocks on an action
 * channel; what it reads goes to the dialog, and the resulting texts go back to the window. A
 * thread-local stack of open forms gives a new window its parent. Starting and stopping take turns
 * under one mutex. The later functions look at the open windows through snapshots and push
 * synthetic SDL events at them.
 */
#include "platform/windowed_ui.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/form_window.h"
#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

namespace {

// A modal window opened by this thread; the innermost is last. A new
// window is modal over the innermost one.
struct OpenForm {
  uint32_t id;
  Dialog* dialog;  // null for a message box
  std::shared_ptr<FormLayout> layout;
};
// Needs no lock, being per thread. Code inside a RunOnUiThread lambda would see the UI thread's
// own list, so entries are looked up before the call.
thread_local std::vector<OpenForm> t_open;

std::mutex g_mutex;
bool g_active = false;

// Drivers that show nothing to a user.
const char* const kInvisibleDrivers[] = {"offscreen", "dummy"};

// 0 stands for no parent, the same value that marks a window that did not open.
uint32_t Parent() { return t_open.empty() ? 0 : t_open.back().id; }

// Before a window opens over a dialog, the dialog shows the texts its
// running handler has set so far.
void RefreshInnermost() {
  if (t_open.empty() || !t_open.back().dialog) return;
  OpenForm& top = t_open.back();
  // The layout is brought up to date on the dialog's own thread; the UI thread then reads the
  // finished layout.
  UpdateDialogTexts(*top.dialog, top.layout.get());
  RunOnUiThread([&] { UpdateFormWindow(top.id, *top.layout); });
}

// Opens the window and keeps it on this thread's list until the scope ends.
class ScopedForm {
 public:
  // A window that fails to open leaves m_id at 0 and adds nothing to the list, so callers must
  // test IsOpen before waiting.
  ScopedForm(std::shared_ptr<FormLayout> layout, Dialog* dialog, bool isMessageBox)
      : m_channel(std::make_shared<ActionChannel>()) {
    RefreshInnermost();
    // Read here rather than in the lambda, where t_open would be the UI thread's list.
    uint32_t parent = Parent();
    RunOnUiThread([&] { m_id = OpenFormWindow(*layout, m_channel, parent, isMessageBox); });
    if (m_id) t_open.push_back({m_id, dialog, std::move(layout)});
  }
  // Pops the last entry without looking at its id, so forms must end in reverse order of opening,
  // on the thread that opened them. Scoped locals give exactly that.
  ~ScopedForm() {
    if (!m_id) return;
    t_open.pop_back();
    // The lambda gets a copy of the id and so holds no reference to the object being destroyed.
    uint32_t id = m_id;
    RunOnUiThread([id] { CloseFormWindow(id); });
  }
  // A copy would pop the list and close the window a second time.
  ScopedForm(const ScopedForm&) = delete;
  ScopedForm& operator=(const ScopedForm&) = delete;

  bool IsOpen() const { return m_id != 0; }
  uint32_t Id() const { return m_id; }
  FormAction Wait() { return m_channel->Wait(); }
  const std::shared_ptr<ActionChannel>& Channel() const { return m_channel; }

 private:
  std::shared_ptr<ActionChannel> m_channel;
  uint32_t m_id = 0;
};

// Holds no state of its own, so one instance serves dialogs on several threads at once; what
// belongs to a run lives on the stack of Run.
class WindowedDialogFrontEnd : public DialogFrontEnd {
 public:
  // Returns once the dialog has ended. A dialog that cannot be laid out, or whose window does not
  // open, is run in the terminal instead.
  void Run(Dialog& dialog) override {
    auto layout = std::make_shared<FormLayout>();
    if (!LayoutDialog(dialog, layout.get())) {
      TerminalDialogFrontEnd().Run(dialog);
      return;
    }
    ScopedForm form(layout, &dialog, false);
    if (!form.IsOpen()) {
      TerminalDialogFrontEnd().Run(dialog);
      return;
    }
    // Changes made by other threads wake this loop, which shows them.
    dialog.SetChangeListener([channel = form.Channel()] { channel->Post({FormAction::Changed, 0}); });
    // Changes made after the layout was taken and before the listener was
    // set are shown by one refresh now.
    form.Channel()->Post({FormAction::Changed, 0});
    // Declared after form and therefore destroyed before it: the listener is gone before the
    // window closes, on every way out of the loop.
    struct Unlisten {
      Dialog& d;
      ~Unlisten() { d.SetChangeListener(nullptr); }
    } unlisten{dialog};
    while (!dialog.IsEnded()) {
      FormAction action = form.Wait();
      switch (action.kind) {
        case FormAction::Button: dialog.PressButton(action.id); break;
        case FormAction::SysCommand: dialog.OnSysCommand(static_cast<uint32_t>(action.id)); break;
        case FormAction::Stopped: dialog.EndDialog(IDCANCEL); break;  // the UI went away; no handler runs
        case FormAction::Changed: break;
        // Typed text and changed values go back to waiting with continue; the refresh below is
        // skipped for them.
        case FormAction::Text: dialog.UserSetText(action.id, action.text); continue;
        case FormAction::Value: dialog.UserSetValue(action.id, action.value); continue;
        case FormAction::Control: dialog.OnControl(action.id, static_cast<ControlEvent>(action.code)); break;
        case FormAction::Scroll: dialog.OnScroll(action.id, action.code, action.value); break;
      }
      // The handler may have ended the dialog. Its window closes with the scope, so it gets no
      // last refresh.
      if (dialog.IsEnded()) break;
      UpdateDialogTexts(dialog, layout.get());
      uint32_t id = form.Id();
      // Passes the action's waits flag back with the refresh, so that the window can tell an
      // answer to a choice it is waiting on from a refresh that answers none.
      const bool handled = action.waits;
      RunOnUiThread([&] { UpdateFormWindow(id, *layout, handled); });
    }
  }
};
WindowedDialogFrontEnd g_dialogFrontEnd;

// Blocks until a button is chosen; other actions are dropped, since no handler could change the
// box. If the UI stops, the result is the escape button, or the default button when the type has
// none.
int WindowedMessageBox(void*, const char* text, const char* caption, uint32_t type, void*) {
  auto layout = std::make_shared<FormLayout>();
  if (!LayoutMessageBox(text, caption, type, layout.get())) return TerminalMessageBox(text, caption, type);
  ScopedForm form(layout, nullptr, true);
  if (!form.IsOpen()) return TerminalMessageBox(text, caption, type);
  for (;;) {
    FormAction action = form.Wait();
    if (action.kind == FormAction::Button) return action.id;
    if (action.kind == FormAction::Stopped) {
      int escape = MessageBoxEscapeButton(type);
      return escape ? escape : MessageBoxDefaultButton(type);
    }
  }
}

struct KeyName {
  UiKey key;
  SDL_Keycode sym;
};
// SendUiKey searches this table, so a key added to UiKey needs a row here or sending it returns
// false.
const KeyName kKeys[] = {
    {UiKey::Enter, SDLK_RETURN}, {UiKey::Escape, SDLK_ESCAPE}, {UiKey::Space, SDLK_SPACE},
    {UiKey::Tab, SDLK_TAB},      {UiKey::Up, SDLK_UP},         {UiKey::Down, SDLK_DOWN},
    {UiKey::Left, SDLK_LEFT},    {UiKey::Right, SDLK_RIGHT},   {UiKey::F4, SDLK_F4},
    {UiKey::Backspace, SDLK_BACKSPACE}, {UiKey::Delete, SDLK_DELETE}, {UiKey::Home, SDLK_HOME},
    {UiKey::End, SDLK_END},      {UiKey::PageUp, SDLK_PAGEUP}, {UiKey::PageDown, SDLK_PAGEDOWN},
};

// Queues a press and its release. The modifiers travel as flags in the event; no separate key
// event is sent for Alt or Shift.
bool PushKey(uint32_t id, SDL_Keycode sym, Uint16 mod) {
  if (!IsUiThreadRunning()) return false;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = id;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  e.key.keysym.mod = mod;
  if (PushUiEvent(&e) != 1) return false;
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  return PushUiEvent(&e) == 1;
}

// Copies everything but the picture, which CaptureUiWindow takes from the snapshot itself.
UiWindowInfo ToInfo(const FormWindowSnapshot& s) {
  UiWindowInfo info;
  info.id = s.id;
  info.titleUtf8 = s.titleUtf8;
  info.isMessageBox = s.isMessageBox;
  info.x = s.x;
  info.y = s.y;
  info.width = s.width;
  info.height = s.height;
  info.enabled = s.state.enabled;
  info.menuOpen = s.state.menuOpen;
  info.paintCount = s.paintCount;
  info.buttons = s.buttons;
  info.menuEntries = s.menuEntries;
  info.focusId = s.focusId;
  info.busy = s.busy;
  info.progress = s.progress;
  info.textsUtf8 = s.textsUtf8;
  info.controls = s.controls;
  return info;
}

// Tests the condition before the clock, so a timeout of 0 still gets one check. After that it
// polls about every 5 ms.
bool WaitFor(int timeoutMs, const std::function<bool()>& done) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (TickCount64() >= end) return false;
    Sleep(5);
  }
}

}  // namespace

bool StartWindowedUi(const char* videoDriver) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // With the UI already running the requested driver is ignored.
  if (g_active) return true;
  // Without fonts the windows could show no text.
  if (!Font::Get("ＭＳ Ｐゴシック", 9)) return false;
  AddUiStopHandler(&CloseAllFormWindows);
  if (!StartUiThread(videoDriver)) return false;
  // Installed after the thread has started, so a failed start leaves dialogs with the front end
  // they had.
  SetDialogFrontEnd(&g_dialogFrontEnd);
  SetMessageBoxHandler(&WindowedMessageBox, nullptr);
  g_active = true;
  return true;
}

void StopWindowedUi() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_active) return;
  // A front end that someone else installed in the meantime stays in place.
  if (CurrentDialogFrontEnd() == &g_dialogFrontEnd) SetDialogFrontEnd(nullptr);
  SetMessageBoxHandler(nullptr, nullptr);
  // The handlers are withdrawn first, so a dialog opened from now on does not head for a stopping
  // thread. g_mutex is still held: nothing this call waits for may call IsWindowedUiActive, or
  // both would block.
  StopUiThread();
  g_active = false;
}

bool IsWindowedUiActive() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_active;
}

bool UseWindowedUiIfDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as no display.
  if (!(x11 && *x11) && !(wayland && *wayland)) return false;
  if (!StartWindowedUi(nullptr)) return false;
  // Which driver SDL settled on is known after the start, so an invisible one is undone here. A UI
  // that was already running on such a driver is stopped too.
  std::string driver = UiVideoDriver();
  for (const char* invisible : kInvisibleDrivers)
    if (driver == invisible) {
      StopWindowedUi();
      return false;
    }
  return true;
}

// The snapshot is taken on the UI thread and converted on the caller's. If the UI is not running,
// the list is empty.
std::vector<UiWindowInfo> UiWindows() {
  std::vector<FormWindowSnapshot> snapshots;
  RunOnUiThread([&] { snapshots = SnapshotFormWindows(false); });
  std::vector<UiWindowInfo> out;
  for (const FormWindowSnapshot& s : snapshots) out.push_back(ToInfo(s));
  return out;
}

bool WaitForUiWindow(const std::string& titleUtf8, int timeoutMs, UiWindowInfo* out) {
  return WaitFor(timeoutMs, [&] {
    for (const UiWindowInfo& w : UiWindows())
      if (w.titleUtf8 == titleUtf8 && w.paintCount > 0) {
        if (out) *out = w;
        return true;
      }
    return false;
  });
}

// An empty list counts as gone, so this returns true at once when the UI is not running.
bool WaitForUiWindowGone(const std::string& titleUtf8, int timeoutMs) {
  return WaitFor(timeoutMs, [&] {
    for (const UiWindowInfo& w : UiWindows())
      if (w.titleUtf8 == titleUtf8) return false;
    return true;
  });
}

// Has the pictures of all open windows taken and moves out the one asked for; *out is untouched
// when the id is not found.
bool CaptureUiWindow(uint32_t id, PixelImage* out) {
  std::vector<FormWindowSnapshot> snapshots;
  if (!RunOnUiThread([&] { snapshots = SnapshotFormWindows(true); })) return false;
  for (FormWindowSnapshot& s : snapshots)
    if (s.id == id) {
      *out = std::move(s.image);
      return true;
    }
  return false;
}

bool SendUiKey(uint32_t id, UiKey key, bool alt, bool shift) {
  for (const KeyName& k : kKeys)
    if (k.key == key) return PushKey(id, k.sym, static_cast<Uint16>((alt ? KMOD_LALT : 0) | (shift ? KMOD_LSHIFT : 0)));
  return false;
}

bool SendUiLetter(uint32_t id, char letter, bool alt) {
  // SDL names letter keys by their lower-case character: 'A' (65) becomes 'a' (97). The case of
  // the letter does not add Shift.
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter + 32) : letter;
  return PushKey(id, static_cast<SDL_Keycode>(lower), static_cast<Uint16>(alt ? KMOD_LALT : 0));
}

// Eleven characters of three bytes (33 in all) go out as events of 30 and 3 bytes. Empty text
// sends nothing and returns true.
bool SendUiText(uint32_t id, const std::string& utf8) {
  if (!IsUiThreadRunning()) return false;
  // An event holds up to 31 bytes: whole characters go in each.
  size_t at = 0;
  while (at < utf8.size()) {
    size_t end = at;
    // Extends the piece one character at a time; bytes of the form 10xxxxxx belong to the
    // character before them.
    for (;;) {
      size_t next = end + 1;
      while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
      if (next - at > sizeof(SDL_TextInputEvent::text) - 1) break;
      end = next;
      if (end >= utf8.size()) break;
    }
    // A single run of bytes too long for one event, possible in malformed UTF-8, would make no
    // progress and loop forever. Pieces before it are already queued.
    if (end == at) return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::memcpy(e.text.text, utf8.data() + at, end - at);
    if (PushUiEvent(&e) != 1) return false;
    at = end;
  }
  return true;
}

// A composition is one event and is not split, so text of 32 bytes or more is refused.
bool SendUiComposition(uint32_t id, const std::string& utf8) {
  if (!IsUiThreadRunning() || utf8.size() >= sizeof(SDL_TextEditingEvent::text)) return false;
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = id;
  std::memcpy(e.edit.text, utf8.data(), utf8.size());
  // Counted in bytes, not characters: two three-byte characters give 6.
  e.edit.start = static_cast<Sint32>(utf8.size());
  return PushUiEvent(&e) == 1;
}

bool SendUiClick(uint32_t id, int x, int y, bool rightButton, int clicks) {
  if (!IsUiThreadRunning()) return false;
  SDL_Event e{};
  // The pointer is moved first, so the window sees it at the point before the button goes down.
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  if (PushUiEvent(&e) != 1) return false;
  // SDL_Event is a union; clearing it keeps motion fields from showing up as button fields.
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = static_cast<Uint8>(rightButton ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT);
  e.button.state = SDL_PRESSED;
  e.button.clicks = static_cast<Uint8>(clicks);
  e.button.x = x;
  e.button.y = y;
  if (PushUiEvent(&e) != 1) return false;
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  return PushUiEvent(&e) == 1;
}

bool SendUiClose(uint32_t id) {
  if (!IsUiThreadRunning()) return false;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  return PushUiEvent(&e) == 1;
}

}  // namespace platform
