/*
 * Keeps menus in a handle table under one lock and shows them as a stack of borderless SDL windows
 * on the UI thread. Showing a menu first copies its whole tree into entries while the lock is
 * held, so an open pop-up no longer reads the table and later menu changes do not reach it. Level
 * 0 of the stack is the menu asked for, and each opened submenu sits one level above its parent.
 * Mouse and key events select and choose entries; a chosen command is posted to the owner window,
 * and the stack is closed by a task posted after it.
 */
#include "platform/popup_menu.h"

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/canvas.h"
#include "platform/codepage_932.h"
#include "platform/font.h"
#include "platform/handle_table.h"
#include "platform/ui_thread.h"
#include "platform/ui_window.h"
#include "platform/virtual_keys.h"
#include "platform/window_menu_strip_internal.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

// ---- The live menus ----

// A MenuHandle is a number of the menu table (handle_table.h), never an
// address: a destroyed menu's handle stays invalid whatever is created
// after it.
struct Menu {
  bool bar = false;
  std::vector<MenuItemInfo> items;
};

// Guards the table and the items of the menus in it. It is not recursive: the functions ending in
// Locked expect the caller to hold it and must not take it themselves.
std::mutex g_menuLock;
HandleTable<std::unique_ptr<Menu>>& Menus() {
  static HandleTable<std::unique_ptr<Menu>> menus(HandleKind::menu);
  return menus;
}
uintptr_t Key(MenuHandle menu) { return reinterpret_cast<uintptr_t>(menu); }
// The live menu, or null.
Menu* FindLocked(MenuHandle menu) {
  // The pointer is good only while the lock is held, since destroying the menu frees what it
  // points to.
  std::unique_ptr<Menu>* m = Menus().Find(Key(menu));
  return m ? m->get() : nullptr;
}
bool LiveLocked(MenuHandle menu) { return Menus().Contains(Key(menu)); }

// Pop-ups copy submenus this deep at most (a menu inserted into itself
// ends there).
constexpr int kMaxMenuDepth = 64;

MenuHandle NewMenu(bool bar) {
  auto menu = std::make_unique<Menu>();
  menu->bar = bar;
  std::lock_guard<std::mutex> lock(g_menuLock);
  return reinterpret_cast<MenuHandle>(Menus().Add(std::move(menu)));
}

// With every submenu, however deep: a work list, and each menu leaves the
// live set before its items are looked at, so cycles end too.
void DestroyLocked(MenuHandle menu) {
  std::vector<MenuHandle> work{menu};
  while (!work.empty()) {
    std::unique_ptr<Menu> m;
    // A submenu used by two items is queued twice; its second removal finds nothing and is
    // skipped.
    bool live = Menus().Remove(Key(work.back()), &m);
    work.pop_back();
    if (!live) continue;
    for (const MenuItemInfo& item : m->items)
      if (item.submenu) work.push_back(item.submenu);
  }
}

// The menu's own items first, then each submenu in turn (depth first);
// each menu is searched once, so cycles end.
bool SetByIdLocked(MenuHandle menu, uint32_t id, const MenuItemInfo& info) {
  std::vector<MenuHandle> work{menu};
  std::set<MenuHandle> seen;
  while (!work.empty()) {
    MenuHandle handle = work.back();
    work.pop_back();
    Menu* m = FindLocked(handle);
    if (!m || !seen.insert(handle).second) continue;
    for (MenuItemInfo& item : m->items)
      if (!item.separator && item.id == id) {
        // The whole item is replaced, id and submenu included, so later searches must use the id
        // in info. A submenu the old item named is not destroyed here.
        item = info;
        return true;
      }
    // Pushed in reverse because the list is taken from its end: with submenus A and B, A is popped
    // first and searched with everything below it before B.
    for (auto it = m->items.rbegin(); it != m->items.rend(); ++it)
      if (it->submenu) work.push_back(it->submenu);
  }
  return false;
}

// ---- Pop-up windows (UI thread) ----

// Painted like the dialogs' system menu (form_paint.cpp), with check marks,
// grayed texts and submenu arrows.
constexpr uint32_t kText = 0xFF000000;
constexpr uint32_t kGrayedText = 0xFF6D6D6D;
constexpr uint32_t kMenuFace = 0xFFF2F2F2;
constexpr uint32_t kMenuBorder = 0xFFCCCCCC;
constexpr uint32_t kMenuSelection = 0xFF91C9F7;
constexpr uint32_t kMenuSeparator = 0xFFD7D7D7;
constexpr int kMenuPad = 3;
constexpr int kMenuEntryHeight = 24;
constexpr int kMenuSeparatorHeight = 9;
constexpr int kMenuTextLeft = 28;
constexpr int kMenuMinWidth = 140;
constexpr int kArrowWidth = 20;
const char* const kMenuFace932 = "ＭＳ Ｐゴシック";
constexpr int kMenuPoints = 9;

// One line of an open pop-up, copied from a menu item. After the copy info.submenu only marks the
// entry as opening a submenu; what that submenu shows comes from children.
struct Entry {
  MenuItemInfo info;
  std::u16string text;  // mnemonic marks taken out
  std::vector<Entry> children;
};

std::vector<Entry> CopyEntriesLocked(MenuHandle handle, int depth) {
  std::vector<Entry> out;
  Menu* menu = FindLocked(handle);
  if (!menu) return out;
  for (const MenuItemInfo& item : menu->items) {
    Entry e;
    e.info = item;
    // No Shift-JIS character takes more UTF-16 units than it has bytes, so one unit per byte is
    // room enough. A conversion that yields nothing leaves an empty text.
    std::u16string wide(item.text.size() + 1, u'\0');
    ptrdiff_t n = SjisToUtf16(item.text.data(), static_cast<ptrdiff_t>(item.text.size()), wide.data(),
                              static_cast<ptrdiff_t>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    e.text = StripMnemonic(wide);
    // Children stay empty when the submenu has been destroyed or lies too deep; the entry is still
    // drawn with its arrow, but choosing it does nothing.
    if (item.submenu && depth < kMaxMenuDepth) e.children = CopyEntriesLocked(item.submenu, depth + 1);
    out.push_back(std::move(e));
  }
  return out;
}

int EntryHeight(const Entry& e) { return e.info.separator ? kMenuSeparatorHeight : kMenuEntryHeight; }

class PopupWindow;
// The open pop-ups, outermost first. The stack owns its windows through plain pointers, which
// CloseFrom deletes, so a pointer taken from it must not be kept beyond the current UI thread
// task.
std::vector<PopupWindow*>& Levels() {
  static std::vector<PopupWindow*> levels;
  return levels;
}
void CloseFrom(size_t level);
bool OpenLevel(std::vector<Entry> entries, int x, int y, WindowHandle owner);

class PopupWindow : public UiWindow {
 public:
  PopupWindow(std::vector<Entry> entries, WindowHandle owner) : m_entries(std::move(entries)), m_owner(owner) {}
  ~PopupWindow() override {
    if (m_window) {
      // The id can be asked for only while the SDL window exists, so unregistering comes before
      // destroying.
      UnregisterUiWindow(SDL_GetWindowID(m_window));
      SDL_DestroyWindow(m_window);
    }
  }

  bool Create(int x, int y) {
    m_font = Font::Get(kMenuFace932, kMenuPoints);
    int width = kMenuMinWidth, height = 2 * kMenuPad;
    for (const Entry& e : m_entries) {
      // A text 100 pixels wide asks for 100 + 2 * 28 + 20 = 176; one of 50 asks for 126 and leaves
      // the minimum of 140.
      if (!e.info.separator && m_font) width = std::max(width, m_font->TextWidth(e.text) + 2 * kMenuTextLeft + kArrowWidth);
      height += EntryHeight(e);
    }
    m_width = width;
    m_height = height;
    m_x = x;
    m_y = y;
    m_window = SDL_CreateWindow("", x, y, width, height,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR |
                                    SDL_WINDOW_ALWAYS_ON_TOP);
    if (!m_window) return false;
    // Registered while still hidden, so that events caused by showing the window already have a
    // receiver.
    RegisterUiWindow(SDL_GetWindowID(m_window), this);
    SDL_ShowWindow(m_window);
    SDL_RaiseWindow(m_window);
    Paint();
    return true;
  }

  uint32_t Id() const { return m_window ? SDL_GetWindowID(m_window) : 0; }
  SDL_Window* Window() const { return m_window; }
  // The position asked for and the computed size, not what the window system made of them.
  Rect Bounds() const { return {m_x, m_y, m_width, m_height}; }

  // In the window's own coordinates; entry must be a valid index. With a plain entry, a separator
  // and a plain entry, the third starts at y = 3 + 24 + 9 = 36.
  Rect EntryRect(int entry) const {
    int y = kMenuPad;
    for (int i = 0; i < entry; ++i) y += EntryHeight(m_entries[static_cast<size_t>(i)]);
    return {2, y, m_width - 4, EntryHeight(m_entries[static_cast<size_t>(entry)])};
  }
  int EntryCount() const { return static_cast<int>(m_entries.size()); }

  void HandleEvent(const SDL_Event& e) override {
    switch (e.type) {
      // Over a separator or the border EntryAt gives -1, which clears the selection.
      case SDL_MOUSEMOTION: Select(EntryAt(e.motion.x, e.motion.y)); break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT)
          Choose(EntryAt(e.button.x, e.button.y));
        break;
      case SDL_KEYDOWN: OnKey(e.key.keysym.sym); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) Paint();
        // Closing deletes the window whose handler is running here, so it is posted instead of
        // called directly.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) PostToUiThread(&CloseWhenFocusLeft);
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) PostToUiThread([] { CloseFrom(0); });
        break;
      default: break;
    }
  }

 private:
  // Focus moving between levels is no reason to close; anywhere else is.
  static void CloseWhenFocusLeft() {
    SDL_Window* focus = SDL_GetKeyboardFocus();
    for (PopupWindow* w : Levels())
      if (w->m_window == focus) return;
    if (focus) CloseFrom(0);
  }

  size_t Level() const {
    auto& levels = Levels();
    return static_cast<size_t>(std::find(levels.begin(), levels.end(), this) - levels.begin());
  }

  int EntryAt(int x, int y) const {
    for (int i = 0; i < EntryCount(); ++i)
      if (!m_entries[static_cast<size_t>(i)].info.separator && EntryRect(i).Contains(x, y)) return i;
    return -1;
  }

  void Select(int entry) {
    if (entry == m_selection) return;
    m_selection = entry;
    Paint();
  }

  void Move(int step) {
    int n = EntryCount();
    for (int k = 1; k <= n; ++k) {
      // Without a selection, Down starts from -1 and reaches entry 0, while Up starts from 0 and
      // wraps to the last. Adding 2 * n keeps the sum from going negative: of 5 entries, Up from 0
      // gives (0 - 1 + 10) % 5 = 4. Separators are stepped over, grayed entries are not, and a
      // menu of separators alone keeps its selection.
      int i = ((m_selection < 0 ? (step > 0 ? -1 : 0) : m_selection) + step * k + n * 2) % n;
      if (!m_entries[static_cast<size_t>(i)].info.separator) {
        Select(i);
        return;
      }
    }
  }

  void OnKey(SDL_Keycode key) {
    switch (key) {
      case SDLK_ESCAPE:
      case SDLK_LEFT: {
        size_t level = Level();
        // Left goes back to the parent menu, and the outermost level has none; Escape closes that
        // level too.
        if (key == SDLK_LEFT && level == 0) break;
        // The level is captured by value because the task must not depend on this window still
        // existing.
        PostToUiThread([level] { CloseFrom(level); });
        break;
      }
      case SDLK_UP: Move(-1); break;
      case SDLK_DOWN: Move(1); break;
      case SDLK_RETURN:
      case SDLK_RIGHT: Choose(m_selection); break;
      default: break;
    }
  }

  void Choose(int entry) {
    if (entry < 0 || entry >= EntryCount()) return;
    const Entry& e = m_entries[static_cast<size_t>(entry)];
    if (e.info.separator || e.info.grayed) return;
    Select(entry);
    size_t level = Level();
    if (e.info.submenu) {
      if (e.children.empty()) return;
      Rect r = EntryRect(entry);
      // The children are copied for the posted task, as this window and its entries may be gone
      // when it runs.
      std::vector<Entry> children = e.children;
      WindowHandle owner = m_owner;
      // Overlaps the parent's edge by 2 pixels and lines up the first child with the chosen entry:
      // for m_y = 100 and r.y = 51 the window starts at 148, and its first entry, 3 lower, at 151.
      int x = m_x + m_width - 2, y = m_y + r.y - kMenuPad;
      PostToUiThread([level, children = std::move(children), x, y, owner]() mutable {
        // Closes an already open sibling submenu, so the new window lands at level + 1. If this
        // level itself has closed meanwhile, the size check keeps the submenu from opening without
        // its parent.
        CloseFrom(level + 1);
        if (level < Levels().size()) OpenLevel(std::move(children), x, y, owner);
      });
      return;
    }
    // An item with id 0 sends no command, yet choosing it still closes the pop-ups.
    if (e.info.id) PostToWindow(m_owner, WM_COMMAND, e.info.id, 0);
    PostToUiThread([] { CloseFrom(0); });
  }

  // Draws the whole menu into an image in memory and then converts that to the window surface's
  // pixel format. Without a font the texts are left out and the rest is still drawn.
  void Paint() {
    if (!m_window) return;
    PixelImage image(m_width, m_height);
    Canvas c(image);
    Rect m{0, 0, m_width, m_height};
    c.Fill(m, kMenuFace);
    c.Frame(m, kMenuBorder);
    for (int i = 0; i < EntryCount(); ++i) {
      const Entry& e = m_entries[static_cast<size_t>(i)];
      Rect r = EntryRect(i);
      if (e.info.separator) {
        c.HorizontalLine(r.x + kMenuTextLeft, r.Right() - 2, r.y + r.height / 2, kMenuSeparator);
        continue;
      }
      if (i == m_selection) c.Fill(r, kMenuSelection);
      uint32_t colour = e.info.grayed ? kGrayedText : kText;
      // The centre of the 28 pixel margin left of the text, where the check or radio mark goes.
      double cx = r.x + kMenuTextLeft / 2.0, cy = r.y + r.height / 2.0;
      if (e.info.checked && e.info.radio) c.FillDisc(cx, cy, 3.5, colour);
      if (e.info.checked && !e.info.radio) {
        c.Segment(cx - 4, cy, cx - 1, cy + 3, 0.8, colour);
        c.Segment(cx - 1, cy + 3, cx + 5, cy - 4, 0.8, colour);
      }
      if (m_font) m_font->DrawLine(c, r.x + kMenuTextLeft, r.y + (r.height - m_font->Metrics().height) / 2, e.text, colour);
      if (e.info.submenu) {
        double ax = r.Right() - kArrowWidth / 2.0;
        c.FillTriangle(ax - 2, cy - 4, ax - 2, cy + 4, ax + 2, cy, colour);
      }
    }
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (!surface) return;
    // The surface may differ in size from the image; copying the common part keeps within both
    // buffers.
    int w = std::min(surface->w, image.width), h = std::min(surface->h, image.height);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, image.pixels.data(), image.width * 4, surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(m_window);
  }

  std::vector<Entry> m_entries;
  WindowHandle m_owner;
  const Font* m_font = nullptr;
  SDL_Window* m_window = nullptr;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  int m_selection = -1;
};

// Closes the deepest window first and keeps the levels below the given one: with three open, level
// 1 closes two and leaves the outermost. A level at or above the count closes nothing.
void CloseFrom(size_t level) {
  auto& levels = Levels();
  while (levels.size() > level) {
    PopupWindow* w = levels.back();
    // Taken off the stack before deletion, so the stack does not hold a dead pointer while the
    // destructor runs.
    levels.pop_back();
    delete w;
  }
}

bool OpenLevel(std::vector<Entry> entries, int x, int y, WindowHandle owner) {
  auto window = std::make_unique<PopupWindow>(std::move(entries), owner);
  if (!window->Create(x, y)) return false;
  // The stack takes ownership once the window exists; after a failed Create the unique_ptr frees
  // the object and the stack is unchanged.
  Levels().push_back(window.release());
  return true;
}

void StopHandler() { CloseFrom(0); }

bool PushEvent(SDL_Event& e) { return PushUiEvent(&e) == 1; }

PopupWindow* LevelWindow(int32_t level) {
  auto& levels = Levels();
  return level >= 0 && static_cast<size_t>(level) < levels.size() ? levels[static_cast<size_t>(level)] : nullptr;
}

}  // namespace

MenuHandle CreateMenuBar() { return NewMenu(true); }
MenuHandle CreatePopupMenu() { return NewMenu(false); }

bool DestroyMenu(MenuHandle menu) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  // Checked here because DestroyLocked passes over a dead handle without reporting it.
  if (!LiveLocked(menu)) return false;
  DestroyLocked(menu);
  return true;
}

bool IsMenu(MenuHandle menu) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  return LiveLocked(menu);
}

bool InsertMenuItem(MenuHandle handle, uint32_t position, const MenuItemInfo& item) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  Menu* menu = FindLocked(handle);
  if (!menu) return false;
  // The submenu must be live at this moment but may be destroyed later; the item then keeps a
  // stale handle, which lookups do not find.
  if (item.submenu && !LiveLocked(item.submenu)) return false;
  // A position past the end appends: with 3 items, position 10 inserts at 3.
  size_t at = std::min<size_t>(position, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(at), item);
  return true;
}

bool SetMenuItemInfo(MenuHandle menu, uint32_t id, const MenuItemInfo& item) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  if (item.submenu && !LiveLocked(item.submenu)) return false;
  return SetByIdLocked(menu, id, item);
}

bool GetMenuItemInfo(MenuHandle handle, uint32_t position, MenuItemInfo* item) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  Menu* menu = FindLocked(handle);
  if (!menu || position >= menu->items.size() || !item) return false;
  *item = menu->items[position];
  return true;
}

int32_t GetMenuItemCount(MenuHandle handle) {
  std::lock_guard<std::mutex> lock(g_menuLock);
  Menu* menu = FindLocked(handle);
  // -1 tells a dead handle from an empty menu, which gives 0.
  return menu ? static_cast<int32_t>(menu->items.size()) : -1;
}

bool DrawMenuBar(WindowHandle window) {
  if (!IsWindow(window)) return false;
  window_detail::RepaintMenuStrip(window);
  return true;
}

// Returns once the pop-up is open, without waiting for a choice; that reaches the owner later as
// WM_COMMAND.
bool TrackPopupMenu(MenuHandle menu, int32_t x, int32_t y, WindowHandle owner) {
  std::vector<Entry> entries;
  {
    // Held for the copy alone and released before the UI thread is waited for, so a UI task that
    // needs the menu lock cannot deadlock with this call.
    std::lock_guard<std::mutex> lock(g_menuLock);
    if (!LiveLocked(menu)) return false;
    entries = CopyEntriesLocked(menu, 0);
  }
  // An empty menu is refused before CloseFrom runs, so pop-ups already open stay.
  if (entries.empty()) return false;
  bool opened = false;
  bool ran = RunOnUiThread([&] {
    AddUiStopHandler(&StopHandler);
    // One chain of pop-ups is open at a time; a new one replaces the old.
    CloseFrom(0);
    opened = OpenLevel(std::move(entries), x, y, owner);
  });
  return ran && opened;
}

void CloseAllPopupMenus() {
  if (IsUiThreadRunning()) RunOnUiThread([] { CloseFrom(0); });
}

int32_t GetPopupMenuLevelCount() {
  int32_t n = 0;
  if (IsUiThreadRunning()) RunOnUiThread([&] { n = static_cast<int32_t>(Levels().size()); });
  return n;
}

bool GetPopupMenuRect(int32_t level, WindowRect* rect) {
  bool ok = false;
  if (!rect || !IsUiThreadRunning()) return false;
  RunOnUiThread([&] {
    if (PopupWindow* w = LevelWindow(level)) {
      Rect b = w->Bounds();
      *rect = {b.x, b.y, b.Right(), b.Bottom()};
      ok = true;
    }
  });
  return ok;
}

// The rectangle is relative to the level's window, unlike GetPopupMenuRect, so a point in it can
// be passed to PushPopupMenuClick unchanged.
bool GetPopupMenuEntryRect(int32_t level, int32_t entry, WindowRect* rect) {
  bool ok = false;
  if (!rect || !IsUiThreadRunning()) return false;
  RunOnUiThread([&] {
    PopupWindow* w = LevelWindow(level);
    if (w && entry >= 0 && entry < w->EntryCount()) {
      Rect r = w->EntryRect(entry);
      *rect = {r.x, r.y, r.Right(), r.Bottom()};
      ok = true;
    }
  });
  return ok;
}

bool PushPopupMenuClick(int32_t level, int32_t x, int32_t y) {
  uint32_t id = 0;
  if (!IsUiThreadRunning()) return false;
  RunOnUiThread([&] {
    if (PopupWindow* w = LevelWindow(level)) id = w->Id();
  });
  // SDL gives no window the id 0, so 0 here means that the level is not open.
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  // The pop-up acts on the release; the press goes first, as from a real mouse. True means that
  // both were queued, not that an entry was chosen.
  if (!PushEvent(e)) return false;
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  return PushEvent(e);
}

bool PushPopupMenuKey(int32_t level, uint32_t virtualKey) {
  static constexpr struct {
    uint32_t vk;
    SDL_Keycode key;
  } kKeys[] = {{VK_ESCAPE, SDLK_ESCAPE}, {VK_RETURN, SDLK_RETURN}, {VK_UP, SDLK_UP},
               {VK_DOWN, SDLK_DOWN},     {VK_LEFT, SDLK_LEFT},     {VK_RIGHT, SDLK_RIGHT}};
  SDL_Keycode key = SDLK_UNKNOWN;
  for (const auto& k : kKeys)
    if (k.vk == virtualKey) key = k.key;
  // Keys outside the table are refused before the UI thread is asked for anything.
  if (key == SDLK_UNKNOWN || !IsUiThreadRunning()) return false;
  uint32_t id = 0;
  RunOnUiThread([&] {
    if (PopupWindow* w = LevelWindow(level)) id = w->Id();
  });
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = id;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  if (!PushEvent(e)) return false;
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  return PushEvent(e);
}

}  // namespace platform
