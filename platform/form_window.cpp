/*
 * Runs borderless SDL windows for dialogs and message boxes on the UI thread and carries the
 * user's choices to whoever waits on an ActionChannel. SDL events enter at HandleEvent, change the
 * window's own copy of the layout and its FormState, and end in a repaint of the whole window;
 * anything the owner must know is queued as a FormAction. The owner answers through
 * UpdateFormWindow, and passing handled there reopens a window that had stopped taking input after
 * a choice. Windows form parent and child chains in which a parent is disabled while its child is
 * open. The free functions at the end find windows by SDL id in one list that is kept in opening
 * order.
 */
#include "platform/form_window.h"

#include <SDL.h>

#include <algorithm>

#include "platform/dialog.h"
#include "platform/text.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"

namespace platform {

namespace {

class FormWindow;

// The open windows in the order they were opened. UI thread only.
std::vector<FormWindow*>& OpenWindows() {
  // Allocated once and not deleted, so no destructor runs on the list at program exit while
  // something might still use it.
  static auto* windows = new std::vector<FormWindow*>;
  return *windows;
}

// One open window. Two flags hold back input: m_state.enabled is false while a child window is
// open, and m_busy is true from a waiting action until the owner's answer. The methods that take
// key and mouse presses test both before acting.
class FormWindow : public UiWindow {
 public:
  FormWindow(FormLayout layout, std::shared_ptr<ActionChannel> channel, FormWindow* parent, bool isMessageBox)
      : m_layout(std::move(layout)), m_channel(std::move(channel)), m_parent(parent), m_isMessageBox(isMessageBox) {}

  ~FormWindow() override {
    // The child outlives this window here, so its back pointer is cleared; otherwise its own
    // destructor would write to a deleted parent.
    if (m_child) m_child->m_parent = nullptr;
    // The parent takes the keyboard before this window goes, so no key
    // typed in between is lost to a window without focus.
    if (m_parent) {
      // The link and the flag are reset before the repaint, so the parent is drawn enabled again.
      m_parent->m_child = nullptr;
      m_parent->m_state.enabled = true;
      m_parent->FocusChanged();  // text input again when its edit field has the focus
      m_parent->Paint();
      SDL_RaiseWindow(m_parent->m_window);
      SDL_SetWindowInputFocus(m_parent->m_window);
    }
    // Null when Create failed. The id has to be read before the window is destroyed, because SDL
    // looks it up from the window.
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
      // Centred over the parent: a parent at 100 that is 800 wide and a window 300 wide give 100 +
      // 250 = 350. A window wider than its parent can come out negative, such as 10 + (200 - 300)
      // / 2 = -40, and is then moved to 0 so that its left edge stays reachable.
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
      // The surface borrows the layout's pixels instead of copying them, with a pitch of four
      // bytes per pixel. SDL_SetWindowIcon makes its own copy, so the surface can be freed
      // straight after.
      SDL_Surface* icon =
          SDL_CreateRGBSurfaceWithFormatFrom(m_layout.icon.pixels.data(), m_layout.icon.width, m_layout.icon.height, 32,
                                             m_layout.icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (icon) {
        SDL_SetWindowIcon(m_window, icon);
        SDL_FreeSurface(icon);
      }
    }
    // The window has no system frame, so this callback is what lets the user drag it by the drawn
    // caption.
    SDL_SetWindowHitTest(m_window, &FormWindow::HitTestCallback, this);  // not every driver has it
    if (m_parent) {
      SDL_SetWindowModalFor(m_window, m_parent->m_window);
      // A parent holds one child pointer, and RaiseModalTop follows it to find the window that may
      // take input. An open menu or a half-finished press in the parent is dropped, because its
      // end would arrive while the parent is disabled.
      m_parent->m_child = this;
      m_parent->m_state.enabled = false;
      m_parent->m_state.menuOpen = false;
      m_parent->m_state.pressed = -1;
      m_parent->Paint();
    }
    RegisterUiWindow(SDL_GetWindowID(m_window), this);
    for (size_t i = 0; i < m_layout.items.size(); ++i) {
      FormItem& item = m_layout.items[i];
      // m_synced runs parallel to m_layout.items, one entry per item of whatever kind. The initial
      // texts count as already reported, so SyncEdits sends just what the user changes later.
      m_synced.push_back(item.text);
      if (item.kind == FormItemKind::Edit) item.caret = item.text.size();
    }
    // The requested control gets the focus if it can take input. Otherwise a button does, and with
    // no usable button the focus stays at -1.
    int first = m_layout.focusId ? FindItem(m_layout, m_layout.focusId) : -1;
    if (first >= 0 && TakesInput(m_layout.items[first])) {
      m_state.focus = first;
    } else {
      for (size_t i = 0; i < m_layout.items.size(); ++i) {
        if (m_layout.items[i].kind != FormItemKind::Button || !TakesInput(m_layout.items[i])) continue;
        // The first usable button is a stopgap that a default button replaces: with Cancel at 3
        // and a default OK at 5, focus becomes 3, then 5, and the loop ends.
        if (m_state.focus < 0 || m_layout.items[i].isDefault) m_state.focus = static_cast<int>(i);
        if (m_layout.items[i].isDefault) break;
      }
    }
    FocusChanged();
    SDL_ShowWindow(m_window);
    SDL_RaiseWindow(m_window);
    // A new modal window takes the keyboard even without a window manager
    // to give it (drivers without the call ignore it).
    SDL_SetWindowInputFocus(m_window);
    Paint();
    return true;
  }

  uint32_t Id() const { return SDL_GetWindowID(m_window); }

  // Merges the owner's layout into the window's copy. Items are matched by position and not by id,
  // so both layouts must list the same items in the same order. Kind, style and rectangle of an
  // item are left as they were when the window opened.
  void Update(const FormLayout& layout, bool handled) {
    if (layout.titleUtf8 != m_layout.titleUtf8) SDL_SetWindowTitle(m_window, layout.titleUtf8.c_str());
    m_layout.titleUtf8 = layout.titleUtf8;
    m_layout.caption = layout.caption;
    for (size_t i = 0; i < m_layout.items.size() && i < layout.items.size(); ++i) {
      FormItem& mine = m_layout.items[i];
      const FormItem& theirs = layout.items[i];
      // Only what the dialog changed: the user's typing stays otherwise.
      if (mine.revision == theirs.revision) continue;
      mine.revision = theirs.revision;
      mine.text = theirs.text;
      mine.mnemonic = theirs.mnemonic;
      mine.low = theirs.low;
      mine.high = theirs.high;
      mine.position = theirs.position;
      mine.value = theirs.value;
      mine.list = theirs.list;
      mine.enabled = theirs.enabled;
      if (mine.kind == FormItemKind::Edit) {
        // The new text counts as reported, so it is not sent back to the owner as if the user had
        // typed it. The old caret may lie past the end of the new text, so it moves to the end.
        mine.caret = mine.text.size();
        mine.composition.clear();
        m_synced[i] = mine.text;
      }
      // The list may have become shorter or its selection may have moved, so topIndex has to be
      // worked out again.
      if (mine.kind == FormItemKind::ListBox) KeepInView(static_cast<int>(i));
    }
    // A control that can no longer take the focus gives it to the next.
    if (m_state.focus >= 0 && !TakesInput(m_layout.items[m_state.focus])) MoveFocus(1);
    if (m_state.dropped >= 0 && !TakesInput(m_layout.items[m_state.dropped])) m_state.dropped = -1;
    // This is where m_busy is cleared. An update sent while a handler is still running passes
    // handled as false and leaves the window waiting.
    if (handled) m_busy = false;
    Paint();
  }

  // Goes straight to the channel and not through Post, so no texts are sent first and the window
  // does not become busy.
  void Stop() { m_channel->Post({FormAction::Stopped, 0}); }

  // Copies the window's present state for a caller that wants to look at it without touching the
  // window. The window must have been created, since position and size come from SDL.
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
      else if (item.kind == FormItemKind::Text && item.Visible())
        s->textsUtf8.push_back({item.id, Utf16ToUtf8(item.text.c_str(), item.text.size())});
      // The comparison depends on the declaration order of FormItemKind: Edit and the kinds after
      // it are included. A new kind placed before Edit would be left out here.
      if (item.kind >= FormItemKind::Edit || item.kind == FormItemKind::Button) {
        s->controls.push_back(item);
        // The copied item's rectangle is replaced by the one in window coordinates, so it can be
        // compared with mouse positions.
        s->controls.back().rect = ItemWindowRect(m_layout, static_cast<int>(i));
      }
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
      case SDL_MOUSEBUTTONDOWN:
        // The click count is stored before the press is handled, because OnItemDown reads it. The
        // item is stored afterwards, so during the handling m_lastClickItem still names the
        // control that had the focus after the previous press. Swapping these steps would let a
        // first click on a list pass as the second one.
        m_lastClickClicks = e.button.clicks;
        OnMouseDown(e.button.button, e.button.x, e.button.y);
        m_lastClickItem = m_state.focus;
        break;
      case SDL_MOUSEBUTTONUP: OnMouseUp(e.button.button, e.button.x, e.button.y); break;
      case SDL_KEYDOWN: OnKey(e.key.keysym.sym, e.key.keysym.mod); break;
      case SDL_TEXTINPUT: OnText(e.text.text); break;
      case SDL_TEXTEDITING: OnComposition(e.edit.text); break;
      default: break;
    }
  }

 private:
  static SDL_HitTestResult HitTestCallback(SDL_Window*, const SDL_Point* p, void* data) {
    auto* self = static_cast<FormWindow*>(data);
    // A draggable point is handled by the window system and need not arrive as a mouse press. With
    // a child or a menu open the press has to reach OnMouseDown, which raises the child or closes
    // the menu.
    if (!self->m_state.enabled || self->m_state.menuOpen) return SDL_HITTEST_NORMAL;
    FormHit hit = HitTest(self->m_layout, self->m_state, p->x, p->y);
    return hit.kind == FormHitKind::Caption ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  }

  // Draws the form into m_image and converts that to the pixel format of the window's surface. The
  // copied area is the smaller of the two sizes, so neither buffer is overrun if they differ for a
  // moment. m_paintCount rises after a finished update and not when the surface is unavailable.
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

  // Follows the child links to the window that is not blocked by another, which is this one if it
  // has no child.
  void RaiseModalTop() {
    FormWindow* top = this;
    while (top->m_child) top = top->m_child;
    SDL_RaiseWindow(top->m_window);
  }

  // Hands a choice to the owner; input waits until the owner has acted on it
  // (so a quick second press cannot run a handler twice). Texts typed so
  // far go first, so the handler reads them.
  void Post(FormAction action) {
    // Has to come before the action is queued, since the channel hands actions out in order.
    SyncEdits();
    m_busy = true;
    m_state.pressed = -1;
    // Set on this path alone. Text, Value, KillFocus and Stopped actions go to the channel
    // directly and leave the window open to input.
    action.waits = true;
    m_channel->Post(std::move(action));
  }

  // Reports the edit fields whose text changed since last reported.
  void SyncEdits() {
    for (size_t i = 0; i < m_layout.items.size(); ++i) {
      FormItem& item = m_layout.items[i];
      if (item.kind != FormItemKind::Edit || item.text == m_synced[i]) continue;
      // Recorded before sending, so a second call without further typing sends nothing.
      m_synced[i] = item.text;
      FormAction a{FormAction::Text, item.id};
      a.text = item.text;
      m_channel->Post(std::move(a));
    }
  }

  // Callers send the value ahead of the Changed event, so the owner already has the new value when
  // it handles the event.
  void PostValue(int index) {
    FormAction a{FormAction::Value, m_layout.items[index].id};
    a.value = m_layout.items[index].value;
    m_channel->Post(std::move(a));
  }

  // With waits the action goes through Post, which sends the edit texts first and makes the window
  // busy; without it the action is just queued.
  void PostControl(int index, ControlEvent event, bool waits) {
    FormAction a{FormAction::Control, m_layout.items[index].id};
    a.code = static_cast<int>(event);
    if (waits)
      Post(std::move(a));
    else
      m_channel->Post(std::move(a));
  }

  // Sends a request and leaves the bar as it is; a new position arrives through Update. The thumb
  // value carries a position for kScrollThumbPosition, and the other callers pass 0.
  void PostScroll(int index, int code, int32_t thumb) {
    FormAction a{FormAction::Scroll, m_layout.items[index].id};
    a.code = code;
    a.value = thumb;
    Post(std::move(a));
  }

  // The focus moves; an edit field that loses it reports its text.
  void SetFocus(int index) {
    // Setting the same focus again reports nothing, so a repeated click in an edit field does not
    // send KillFocus.
    if (index == m_state.focus) return;
    int old = m_state.focus;
    m_state.focus = index;
    // Moving the focus closes an open drop-down list. OnItemDown relies on this and reads the old
    // value before it calls here.
    m_state.dropped = -1;
    if (old >= 0 && m_layout.items[old].kind == FormItemKind::Edit) {
      FormItem& edit = m_layout.items[old];
      if (!edit.composition.empty()) {  // a composition still open is taken as typed
        InsertText(old, edit.composition);
        edit.composition.clear();
      }
      // The text goes out before KillFocus, so a handler that checks the field on leaving sees its
      // final content. KillFocus does not wait, so the action that moved the focus can still
      // follow it.
      SyncEdits();
      PostControl(old, ControlEvent::KillFocus, false);
    }
    FocusChanged();
  }

  // Text input runs while an edit field has the focus.
  void FocusChanged() {
    // SDL's text input switch is shared by the whole program, so it is set again on each focus
    // change, when a window regains the keyboard and when a child closes.
    bool edit = m_state.focus >= 0 && m_layout.items[m_state.focus].kind == FormItemKind::Edit;
    if (edit)
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
  }

  // The radio group holding an item: from the control that opens it to the
  // one before the next opening control.
  std::pair<int, int> GroupOf(int index) const {
    // The result is half open. With kControlGroup on items 1 and 4, index 2 gives {1, 4}, meaning
    // items 1 to 3. Items before the first mark form a group that starts at 0, and the last group
    // ends at the item count.
    int n = static_cast<int>(m_layout.items.size());
    int first = index;
    while (first > 0 && !(m_layout.items[first].style & kControlGroup)) --first;
    int last = index + 1;
    while (last < n && !(m_layout.items[last].style & kControlGroup)) ++last;
    return {first, last};
  }

  void Toggle(int index) {
    FormItem& item = m_layout.items[index];
    // Any value other than 0 counts as checked and becomes 0.
    item.value = item.value ? 0 : 1;
    m_state.focus = index;
    PostValue(index);
    PostControl(index, ControlEvent::Changed, true);
  }

  // Unchecks the other radio buttons of the group, disabled ones included, and reports each that
  // changed before the new choice is reported. Choosing the button that is already checked still
  // sends Changed.
  void SelectRadio(int index) {
    auto [first, last] = GroupOf(index);
    for (int i = first; i < last; ++i) {
      FormItem& other = m_layout.items[i];
      if (i == index || other.kind != FormItemKind::Radio || !other.value) continue;
      other.value = 0;
      PostValue(i);
    }
    m_layout.items[index].value = 1;
    SetFocus(index);
    PostValue(index);
    PostControl(index, ControlEvent::Changed, true);
  }

  // Takes any entry number and clamps it, so callers can step or page past the ends: entry 3 less
  // a page of 8 is -5, which becomes 0. An empty list or an unchanged choice sends nothing and
  // leaves the window free for input.
  void SelectEntry(int index, int entry) {
    FormItem& item = m_layout.items[index];
    int n = static_cast<int>(item.list.size());
    if (n == 0) return;
    entry = std::clamp(entry, 0, n - 1);
    if (entry == item.value) return;
    item.value = entry;
    if (item.kind == FormItemKind::ListBox) KeepInView(index);
    PostValue(index);
    PostControl(index, ControlEvent::Changed, true);
  }

  // Scrolls just far enough to show the selection. With 5 rows, topIndex 0 and value 7, topIndex
  // becomes 7 - 5 + 1 = 3, which shows entries 3 to 7. The final clamp also mends a topIndex left
  // too large after the list got shorter, and a value of -1 does not scroll.
  void KeepInView(int index) {
    FormItem& item = m_layout.items[index];
    int rows = ListBoxRows(m_layout, index);
    int n = static_cast<int>(item.list.size());
    if (item.value >= 0 && item.value < item.topIndex) item.topIndex = item.value;
    if (item.value >= item.topIndex + rows) item.topIndex = item.value - rows + 1;
    item.topIndex = std::clamp(item.topIndex, 0, std::max(0, n - rows));
  }

  // Carries out a press, whether it came from the mouse, a mnemonic, Space or Enter. An index of
  // -1 is accepted, so callers can pass a failed search or an empty focus directly.
  void PressItem(int index) {
    if (index < 0 || !TakesInput(m_layout.items[index])) return;
    switch (m_layout.items[index].kind) {
      case FormItemKind::Button:
        // Moving the focus first queues the text and KillFocus of an edit field being left, ahead
        // of the button's action.
        SetFocus(index);
        Post({FormAction::Button, m_layout.items[index].id});
        break;
      case FormItemKind::CheckBox: Toggle(index); break;
      case FormItemKind::Radio: SelectRadio(index); break;
      default: SetFocus(index); break;
    }
  }

  // The shared way out for the close box, Alt+F4, the Close menu entry and a close request from
  // the system. An escapeId of 0 means the dialog cannot be dismissed like this, and nothing
  // happens.
  void Escape() {
    if (m_layout.escapeId) Post({FormAction::Button, m_layout.escapeId});
  }

  // The button Enter presses: the focused one, else the default button.
  int DefaultItem() const {
    // Returned without a check for input, because PressItem makes that check itself.
    if (m_state.focus >= 0 && m_layout.items[m_state.focus].kind == FormItemKind::Button) return m_state.focus;
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (m_layout.items[i].isDefault && TakesInput(m_layout.items[i])) return static_cast<int>(i);
    return -1;
  }

  // Tab stops: the controls that take input; of a radio group only the
  // checked button (the first when none is checked).
  bool IsTabStop(int index) const {
    const FormItem& item = m_layout.items[index];
    if (!TakesInput(item)) return false;
    if (item.kind != FormItemKind::Radio) return true;
    auto [first, last] = GroupOf(index);
    int firstRadio = -1;
    for (int i = first; i < last; ++i) {
      const FormItem& r = m_layout.items[i];
      if (r.kind != FormItemKind::Radio || !TakesInput(r)) continue;
      // A checked button that takes input settles the group: with radio buttons 3, 4 and 5 and 4
      // checked, just 4 is a stop. A checked but disabled button was skipped above, and the first
      // usable one stands in for it.
      if (r.value) return i == index;
      if (firstRadio < 0) firstRadio = i;
    }
    return firstRadio == index;
  }

  // Moves the focus by one tab stop, forwards for 1 and backwards for -1, wrapping at both ends.
  // The present focus is put in the list even if it is no stop any more, so that Update can move
  // on from a control that has just been disabled.
  void MoveFocus(int step) {
    std::vector<int> stops;
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (IsTabStop(static_cast<int>(i)) || static_cast<int>(i) == m_state.focus) stops.push_back(static_cast<int>(i));
    m_state.keyboardCues = true;
    if (stops.empty()) return;
    auto it = std::find(stops.begin(), stops.end(), m_state.focus);
    // With no focus, a forward step starts at -1 and lands on the first stop, while a backward
    // step starts at 0 and wraps to the last.
    int at = it == stops.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - stops.begin());
    int n = static_cast<int>(stops.size());
    // The remainder of a negative number is negative in C++, hence the added n. For stops {0, 2,
    // 5} with the focus on 0 and step -1: -1 % 3 = -1, plus 3 is 2, so the focus goes to 5.
    int next = stops[((at + step) % n + n) % n];
    if (!TakesInput(m_layout.items[next])) return;  // only the old focus is left
    SetFocus(next);
  }

  // Arrow keys on buttons and check boxes move among the buttons, as
  // before; in a radio group they check the next button.
  void MoveAmongButtons(int step) {
    if (m_state.focus >= 0 && m_layout.items[m_state.focus].kind == FormItemKind::Radio) {
      auto [first, last] = GroupOf(m_state.focus);
      // Passes over other kinds and disabled buttons and stops at the end of the group without
      // wrapping.
      for (int i = m_state.focus + step; i >= first && i < last; i += step)
        if (m_layout.items[i].kind == FormItemKind::Radio && TakesInput(m_layout.items[i])) {
          SelectRadio(i);
          return;
        }
      return;
    }
    std::vector<int> buttons;
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if (m_layout.items[i].kind == FormItemKind::Button && TakesInput(m_layout.items[i]))
        buttons.push_back(static_cast<int>(i));
    if (buttons.empty()) return;
    auto it = std::find(buttons.begin(), buttons.end(), m_state.focus);
    // A focus that is on no button counts as being on the first one, so with buttons 4 and 6 the
    // Right key moves to 6.
    int at = it == buttons.end() ? 0 : static_cast<int>(it - buttons.begin());
    int n = static_cast<int>(buttons.size());
    SetFocus(buttons[((at + step) % n + n) % n]);
    m_state.keyboardCues = true;
  }

  // ---- Edit fields ----

  bool Accepts(const FormItem& item, char16_t c) const {
    // The line break has to be tested first, because it lies below 0x20 and the next test would
    // refuse it. It is thus allowed in a multi-line field that takes digits only.
    if (c == u'\n') return (item.style & kEditMultiLine) != 0;
    if (c < 0x20) return false;
    if ((item.style & kEditDigitsOnly) && (c < u'0' || c > u'9')) return false;
    return true;
  }

  // Typed text, line breaks and finished compositions all enter through here, so the field's rules
  // are applied in one place. Refused characters are dropped one by one: 12a3 in a digits-only
  // field inserts 123 and moves the caret by 3.
  void InsertText(int index, const std::u16string& text) {
    FormItem& item = m_layout.items[index];
    std::u16string accepted;
    for (char16_t c : text)
      if (Accepts(item, c)) accepted.push_back(c);
    item.caret = std::min(item.caret, item.text.size());
    item.text.insert(item.caret, accepted);
    item.caret += accepted.size();
  }

  // Null when nothing has the focus, when the focus is on another kind of control, or when the
  // field is disabled or hidden.
  FormItem* FocusedEdit() {
    if (m_state.focus < 0) return nullptr;
    FormItem& item = m_layout.items[m_state.focus];
    return item.kind == FormItemKind::Edit && TakesInput(item) ? &item : nullptr;
  }

  void OnText(const char* utf8) {
    // SDL sends text separately from key presses, so the tests made in OnKey are needed here as
    // well.
    if (!m_state.enabled || m_busy || m_state.menuOpen) return;
    FormItem* edit = FocusedEdit();
    if (!edit) return;
    // Finished text replaces the composition that led to it; keeping both would show it twice.
    edit->composition.clear();
    InsertText(m_state.focus, Utf8ToUtf16(utf8));
    Paint();
  }

  void OnComposition(const char* utf8) {
    if (!m_state.enabled || m_busy || m_state.menuOpen) return;
    FormItem* edit = FocusedEdit();
    if (!edit) return;
    // The composition is kept beside the text and joins it later, through OnText or when the focus
    // leaves. An empty string ends it.
    edit->composition = Utf8ToUtf16(utf8);
    Paint();
  }

  // Keys an edit field takes; false leaves the key to the dialog.
  bool OnEditKey(FormItem& item, SDL_Keycode key) {
    const std::u16string& t = item.text;
    size_t& caret = item.caret;
    // The erasing and the line searches below rely on a caret no greater than the text's length.
    caret = std::min(caret, t.size());
    auto lineStart = [&](size_t at) {
      while (at > 0 && t[at - 1] != u'\n') --at;
      return at;
    };
    auto lineEnd = [&](size_t at) {
      while (at < t.size() && t[at] != u'\n') ++at;
      return at;
    };
    switch (key) {
      case SDLK_BACKSPACE:
        if (caret > 0) item.text.erase(--caret, 1);
        return true;
      case SDLK_DELETE:
        if (caret < t.size()) item.text.erase(caret, 1);
        return true;
      case SDLK_LEFT:
        // At either end of the text the key still counts as taken. Otherwise it would fall through
        // to OnKey, which would move the focus to a button.
        if (caret > 0) --caret;
        return true;
      case SDLK_RIGHT:
        if (caret < t.size()) ++caret;
        return true;
      case SDLK_HOME: caret = lineStart(caret); return true;
      case SDLK_END: caret = lineEnd(caret); return true;
      case SDLK_UP:
      case SDLK_DOWN: {
        if (!(item.style & kEditMultiLine)) return true;
        size_t start = lineStart(caret), column = caret - start;
        if (key == SDLK_UP) {
          if (start == 0) return true;
          size_t prev = lineStart(start - 1);
          // Keeps the column where the line above is long enough. For ab, a line break and cdef
          // with the caret at 7, start is 3 and column 4; the line above runs from 0 to 2, so the
          // caret goes to min(4, 2) = 2.
          caret = std::min(prev + column, start - 1);
        } else {
          size_t end = lineEnd(caret);
          if (end >= t.size()) return true;
          // The line below starts one past the line break at end. For abc, a line break and de
          // with the caret at 2, end is 3, so the caret goes to min(3 + 1 + 2, 6) = 6.
          caret = std::min(end + 1 + column, lineEnd(end + 1));
        }
        return true;
      }
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        // Left to the dialog, where Enter presses the default button.
        if (!(item.style & kEditMultiLine)) return false;
        InsertText(m_state.focus, u"\n");
        return true;
      default: return false;
    }
  }

  // Keys of lists and scroll bars; false leaves the key to the dialog.
  bool OnControlKey(int index, SDL_Keycode key) {
    FormItem& item = m_layout.items[index];
    if (item.kind == FormItemKind::ListBox || item.kind == FormItemKind::DropDown) {
      int n = static_cast<int>(item.list.size());
      int page = item.kind == FormItemKind::ListBox ? ListBoxRows(m_layout, index) : 8;
      int at = item.value;
      switch (key) {
        case SDLK_UP:
        // A value below 0 means no entry is chosen; Up and Down then both go to the first one.
        case SDLK_LEFT: SelectEntry(index, at < 0 ? 0 : at - 1); return true;
        case SDLK_DOWN:
        case SDLK_RIGHT: SelectEntry(index, at + 1); return true;
        case SDLK_PAGEUP: SelectEntry(index, at - page); return true;
        case SDLK_PAGEDOWN: SelectEntry(index, at + page); return true;
        case SDLK_HOME: SelectEntry(index, 0); return true;
        case SDLK_END: SelectEntry(index, n - 1); return true;
        case SDLK_F4:
          if (item.kind != FormItemKind::DropDown) return false;
          m_state.dropped = m_state.dropped == index ? -1 : index;
          return true;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          // Enter closes the open list without pressing the default button. Escape below works
          // alike, so the first Escape closes the list and the next one dismisses the dialog.
          if (m_state.dropped == index) {
            m_state.dropped = -1;
            return true;
          }
          return false;
        case SDLK_ESCAPE:
          if (m_state.dropped == index) {
            m_state.dropped = -1;
            return true;
          }
          return false;
        default: return false;
      }
    }
    if (item.kind == FormItemKind::ScrollBar) {
      switch (key) {
        case SDLK_LEFT:
        case SDLK_UP: PostScroll(index, kScrollLineLeft, 0); return true;
        case SDLK_RIGHT:
        case SDLK_DOWN: PostScroll(index, kScrollLineRight, 0); return true;
        case SDLK_PAGEUP: PostScroll(index, kScrollPageLeft, 0); return true;
        case SDLK_PAGEDOWN: PostScroll(index, kScrollPageRight, 0); return true;
        case SDLK_HOME: PostScroll(index, kScrollLeft, 0); return true;
        case SDLK_END: PostScroll(index, kScrollRight, 0); return true;
        default: return false;
      }
    }
    return false;
  }

  // The point is stored as asked for, and MenuRect works out the place inside the window from it.
  // A keyboard user gets the first usable entry selected at once, while the mouse selects by
  // moving. A layout without a menu ignores the request.
  void OpenMenu(int x, int y, bool fromKeyboard) {
    if (m_layout.menu.empty()) return;
    m_state.menuOpen = true;
    m_state.menuX = x;
    m_state.menuY = y;
    m_state.menuSelection = -1;
    m_state.pressed = -1;
    if (fromKeyboard) MoveMenuSelection(1);
  }

  // Steps over entries whose id is 0 and wraps: with ids 5, 0 and 7, a step down from the first
  // lands on the third. The loop makes at most n tries, so it ends even if no entry has an id.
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

  // The menu is closed whatever was hit, and an entry with id 0 does nothing more. Close is turned
  // into the dialog's own way out, so the owner sees the same action as from the close box.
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
      // Nothing in the state changes for these events, but they leave the switch for the repaint
      // at the end; events not listed return without one.
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        m_state.active = true;
        FocusChanged();
        // A parent brought forward by the user passes its place to the window that blocks it.
        if (m_child) RaiseModalTop();
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        // Whatever depends on holding the keyboard or mouse is dropped, so a press begun before
        // the change does not fire when the window comes back.
        m_state.active = false;
        m_state.menuOpen = false;
        m_state.pressed = -1;
        m_state.closePressed = false;
        m_state.dropped = -1;
        break;
      case SDL_WINDOWEVENT_LEAVE:
        m_state.hot = -1;
        m_state.closeHot = false;
        break;
      // A close request from the system obeys the same limits as a click: a blocked window shows
      // its child, and a busy one ignores the request.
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
    // Mouse moves come in large numbers, so the old state is kept and the window is repainted just
    // when something visible differs.
    FormState before = m_state;
    if (m_state.menuOpen) {
      m_state.menuSelection = hit.kind == FormHitKind::MenuEntry ? hit.index : -1;
    } else if (m_state.dropped >= 0) {
      m_state.dropHot = hit.kind == FormHitKind::DropEntry ? hit.index : -1;
    } else {
      m_state.hot = hit.kind == FormHitKind::Item ? hit.index : -1;
      m_state.closeHot = hit.kind == FormHitKind::CloseBox;
      // Follows the mouse while the button is held, so a pushed button springs back when the mouse
      // leaves it and goes down again on return.
      m_state.pressedInside = m_state.pressed >= 0 && m_state.hot == m_state.pressed;
    }
    if (before.menuSelection != m_state.menuSelection || before.hot != m_state.hot || before.dropHot != m_state.dropHot ||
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
      // A press inside the menu does nothing yet, since entries are chosen on release in
      // OnMouseUp.
      if (hit.kind == FormHitKind::Nothing) m_state.menuOpen = false;  // a click outside closes it
    } else if (button == SDL_BUTTON_LEFT) {
      switch (hit.kind) {
        case FormHitKind::CloseBox:
          // Armed when there is something for the close box to do; the release decides whether it
          // acts.
          m_state.closePressed = m_layout.escapeId != 0;
          m_state.closeHot = true;
          break;
        case FormHitKind::CaptionIcon: {
          Rect icon = CaptionIconRect(m_layout);
          OpenMenu(icon.x, icon.Bottom() + 6, false);
          break;
        }
        case FormHitKind::Item: OnItemDown(hit.index, x, y); break;
        case FormHitKind::DropEntry: {
          // Saved because the list is closed before the choice is made. It thus closes even when
          // the entry was already chosen and SelectEntry returns early.
          int dropped = m_state.dropped;
          m_state.dropped = -1;
          SelectEntry(dropped, hit.index);
          break;
        }
        default: m_state.dropped = -1; break;
      }
    }
    Paint();
  }

  // Buttons, check boxes and radio buttons are just marked as pressed here and act on release, so
  // the user can still slide off them. Edit fields, lists and the scroll bar's arrows and page
  // areas respond at once.
  void OnItemDown(int index, int x, int y) {
    FormItem& item = m_layout.items[index];
    // Read before SetFocus, which may close the list. The DropDown case needs the old value to
    // tell a second click, which closes, from a first, which opens.
    int dropped = m_state.dropped;
    switch (item.kind) {
      case FormItemKind::Button:
      case FormItemKind::CheckBox:
      case FormItemKind::Radio:
        SetFocus(index);
        m_state.pressed = index;
        m_state.pressedInside = true;
        break;
      case FormItemKind::Edit:
        SetFocus(index);
        item.caret = EditCaretAt(m_layout, index, x, y);
        break;
      case FormItemKind::ListBox: {
        SetFocus(index);
        Rect r = ItemWindowRect(m_layout, index).Inset(2);
        // The distance from the inner top edge, in whole rows, is added to the first visible
        // entry: with topIndex 2, rows of 16 pixels and a click 40 pixels down, 2 + 40 / 16 = 4. A
        // click below the last entry fails the next test.
        int entry = item.topIndex + (y - r.y) / ListEntryHeight(m_layout);
        if (entry < static_cast<int>(item.list.size())) {
          // Compared before SelectEntry changes the value. The first click of a pair selects the
          // entry and the second finds it selected, so a double click over two different entries
          // is not reported as one.
          bool same = entry == item.value;
          SelectEntry(index, entry);
          if (same && m_lastClickItem == index && m_lastClickClicks >= 2) PostControl(index, ControlEvent::DoubleClick, true);
        }
        break;
      }
      case FormItemKind::DropDown:
        SetFocus(index);
        m_state.dropped = dropped == index ? -1 : index;
        m_state.dropHot = -1;
        break;
      case FormItemKind::ScrollBar: {
        SetFocus(index);
        int code = ScrollCodeAt(m_layout, index, x);
        // Holding the thumb sends nothing until the button is let go; the other parts of the bar
        // send their request at the press.
        if (code == kScrollThumbTrack)
          m_scrollDrag = index;
        else
          PostScroll(index, code, 0);
        break;
      }
      default: break;
    }
  }

  void OnMouseUp(int button, int x, int y) {
    if (!m_state.enabled || m_busy) {
      // The release is used up here, so a press or drag from before the window was blocked cannot
      // take effect later.
      m_state.pressed = -1;
      m_state.closePressed = false;
      m_scrollDrag = -1;
      return;
    }
    FormHit hit = HitTest(m_layout, m_state, x, y);
    if (m_scrollDrag >= 0 && button == SDL_BUTTON_LEFT) {
      int index = m_scrollDrag;
      m_scrollDrag = -1;
      // The drag ends in a single request with the final position, worked out from where the
      // button was let go.
      PostScroll(index, kScrollThumbPosition, ScrollPositionAt(m_layout, index, x));
    } else if (m_state.menuOpen) {
      if (hit.kind == FormHitKind::MenuEntry) ActivateMenuEntry(hit.index);
    } else if (button == SDL_BUTTON_LEFT) {
      int pressed = m_state.pressed;
      m_state.pressed = -1;
      // Press and release have to hit the same item, which lets the user cancel by moving away.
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

  // Returns the first match in item order, so on a duplicate mnemonic the earlier control wins.
  // SDL's key codes for letters are the lower-case characters, and a mnemonic has to be stored in
  // that form to match.
  int ItemByMnemonic(SDL_Keycode key) const {
    for (size_t i = 0; i < m_layout.items.size(); ++i)
      if ((m_layout.items[i].kind == FormItemKind::Button || m_layout.items[i].kind == FormItemKind::CheckBox ||
           m_layout.items[i].kind == FormItemKind::Radio) &&
          TakesInput(m_layout.items[i]) && m_layout.items[i].mnemonic &&
          static_cast<SDL_Keycode>(m_layout.items[i].mnemonic) == key)
        return static_cast<int>(i);
    return -1;
  }

  // An open menu takes every key, and one that matches no entry is dropped instead of reaching the
  // dialog below.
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

  // The order of the tests settles who gets a key: the open menu, then Alt+Space and Alt+F4, then
  // the focused edit field, then a focused list or scroll bar, and last the dialog itself. Moving
  // the dialog's part up would take arrow keys and Enter away from the controls.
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
    } else if (FormItem* edit = alt || key == SDLK_TAB || key == SDLK_ESCAPE ? nullptr : FocusedEdit();
               edit && OnEditKey(*edit, key)) {
      // taken by the edit field
    } else if (!alt && key != SDLK_TAB && m_state.focus >= 0 && OnControlKey(m_state.focus, key)) {
      // taken by a list or scroll bar
    } else if (alt) {
      // Alt with a letter reaches a control even from an edit field, where the letter alone is
      // text.
      PressItem(ItemByMnemonic(key));
    } else {
      switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: {
          int item = DefaultItem();
          if (item >= 0) PressItem(item);
          break;
        }
        case SDLK_SPACE:
          // In an edit field the space arrives through OnText instead.
          if (!FocusedEdit()) PressItem(m_state.focus);
          break;
        case SDLK_ESCAPE: Escape(); break;
        case SDLK_TAB: MoveFocus(shift ? -1 : 1); break;
        case SDLK_LEFT:
        case SDLK_UP: MoveAmongButtons(-1); break;
        case SDLK_RIGHT:
        case SDLK_DOWN: MoveAmongButtons(1); break;
        default:
          // Letters typed into an edit field are text, not mnemonics.
          if (!FocusedEdit()) PressItem(ItemByMnemonic(key));
          break;
      }
    }
    Paint();
  }

  // The window's own copy, which the user's input changes directly. Update brings in the owner's
  // changes.
  FormLayout m_layout;
  FormState m_state;
  PixelImage m_image;
  std::shared_ptr<ActionChannel> m_channel;
  // Neither link owns the other window. Each destructor clears the pointer that leads back to it.
  FormWindow* m_parent;
  FormWindow* m_child = nullptr;
  SDL_Window* m_window = nullptr;
  bool m_isMessageBox;
  bool m_busy = false;  // a choice was handed to the owner and not yet answered
  int m_paintCount = 0;
  std::vector<std::u16string> m_synced;  // per item: the edit text last reported
  int m_scrollDrag = -1;                 // the scroll bar whose thumb is held
  int m_lastClickItem = -1, m_lastClickClicks = 0;
};

// Null for a window that is already closed or an id that was not one of these windows.
FormWindow* Find(uint32_t id) {
  for (FormWindow* w : OpenWindows())
    if (w->Id() == id) return w;
  return nullptr;
}

}  // namespace

// Queues an action and wakes the waiting threads. The lock makes this work from a thread other
// than the one in Wait.
void ActionChannel::Post(FormAction action) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_actions.push_back(action);
  m_changed.notify_all();
}

// Returns the oldest action and blocks until there is one.
FormAction ActionChannel::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!m_actions.empty()) {
      FormAction a = m_actions.front();
      m_actions.pop_front();
      return a;
    }
    if (IsUiThread()) {
      // The UI thread may not sleep here, because the events it handles are what produce the
      // actions. The lock is released while it does so: a handler that calls Post takes the same
      // mutex and would otherwise block for good.
      lock.unlock();
      PumpUiThread(20);
      lock.lock();
      continue;
    }
    // A wake-up does not promise an action, since another thread may have taken it, so the loop
    // looks at the queue again.
    m_changed.wait(lock);
  }
}

void ActionChannel::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_actions.clear();
}

// Returns the new window's id, or 0 if it could not be created. A parent of 0, or one that is no
// longer open, gives a window without a parent. The window enters the list after Create has
// succeeded, so Find does not meet one without an SDL window.
uint32_t OpenFormWindow(FormLayout layout, std::shared_ptr<ActionChannel> channel, uint32_t parent, bool isMessageBox) {
  auto* window = new FormWindow(std::move(layout), std::move(channel), parent ? Find(parent) : nullptr, isMessageBox);
  if (!window->Create()) {
    delete window;
    return 0;
  }
  OpenWindows().push_back(window);
  return window->Id();
}

// Taken off the list before it is deleted, so a lookup during the destructor cannot return it. An
// unknown id does nothing, and no Stopped action is sent, unlike in CloseAllFormWindows.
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

// An update for a window that has closed in the meantime is dropped.
void UpdateFormWindow(uint32_t id, const FormLayout& layout, bool handled) {
  if (FormWindow* w = Find(id)) w->Update(layout, handled);
}

void CloseAllFormWindows() {
  auto& windows = OpenWindows();
  // Children were opened after their parents: close them first.
  while (!windows.empty()) {
    FormWindow* w = windows.back();
    windows.pop_back();
    // Sent before the window goes, so an owner blocked in Wait on its channel gets an action and
    // does not sleep on for a window that no longer exists.
    w->Stop();
    delete w;
  }
}

// One snapshot per window in opening order, so a parent comes before its children. Images are
// copied on request, as each holds the whole window's pixels.
std::vector<FormWindowSnapshot> SnapshotFormWindows(bool withImages) {
  std::vector<FormWindowSnapshot> out;
  for (FormWindow* w : OpenWindows()) {
    out.emplace_back();
    w->Snapshot(&out.back(), withImages);
  }
  return out;
}

}  // namespace platform
