// Native menus in the model's terms: menu bars and pop-up menus built item
// by item, changed by command number, and pop-up menus shown as borderless
// windows of the UI thread painted like the dialogs' system menu. The
// number of a chosen item is posted to the owner window as WM_COMMAND.
//
// Invariants:
// - A MenuHandle is valid from its creation to DestroyMenu and never again
//   (a number of handle_table.h, not an address); every function checks
//   the handle against the live menus (under one lock) and fails on
//   anything else. DestroyMenu destroys the submenus of its items too.
// - Item texts are Shift-JIS (the ANSI code page), '&' marking a mnemonic.
// - Open pop-ups live on the UI thread and work on a copy of their menu, so
//   a menu may change or go while one of its pop-ups is open.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace platform {

struct OpaqueMenu;
using MenuHandle = OpaqueMenu*;

struct MenuItemInfo {
  bool separator = false;
  bool radio = false;    // radio check mark instead of a tick
  bool checked = false;
  bool grayed = false;
  std::string text;      // Shift-JIS
  uint32_t id = 0;       // command number; 0 for none
  MenuHandle submenu = nullptr;
};

MenuHandle CreateMenuBar();
MenuHandle CreatePopupMenu();
bool DestroyMenu(MenuHandle menu);
bool IsMenu(MenuHandle menu);
// Inserts before the item at position (at the end when past it).
bool InsertMenuItem(MenuHandle menu, uint32_t position, const MenuItemInfo& item);
// Replaces the first item with command number id, searching submenus too.
bool SetMenuItemInfo(MenuHandle menu, uint32_t id, const MenuItemInfo& item);
bool GetMenuItemInfo(MenuHandle menu, uint32_t position, MenuItemInfo* item);
// -1 for an invalid handle.
int32_t GetMenuItemCount(MenuHandle menu);
// Menu bars are drawn by the window that shows them; this only checks the
// window.
bool DrawMenuBar(WindowHandle window);

// Opens the pop-up with its top left at the screen point and returns; the
// chosen item's number goes to owner as WM_COMMAND (wParam the number,
// lParam 0). Escape closes one level, a lost focus all; nothing is posted
// then. Any pop-up already open is closed first. False for an invalid menu,
// an empty one, or no UI thread.
bool TrackPopupMenu(MenuHandle menu, int32_t x, int32_t y, WindowHandle owner);
void CloseAllPopupMenus();

// For tests: open levels (0 the first), a level's screen rectangle and an
// entry's rectangle within it, and input pushed through the event queue
// as a user gives it (client coordinates of the level; virtual keys
// VK_ESCAPE, VK_RETURN, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT).
int32_t GetPopupMenuLevelCount();
bool GetPopupMenuRect(int32_t level, WindowRect* rect);
bool GetPopupMenuEntryRect(int32_t level, int32_t entry, WindowRect* rect);
bool PushPopupMenuClick(int32_t level, int32_t x, int32_t y);
bool PushPopupMenuKey(int32_t level, uint32_t virtualKey);

}  // namespace platform
