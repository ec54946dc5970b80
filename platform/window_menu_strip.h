// A menu bar (popup_menu.h) shown as a strip across the top of a top-level
// window, above its client area.
//
// Rules:
// - The strip is kMenuStripHeight pixels high and counts as frame: the
//   window rectangle grows by it while the client area keeps its place and
//   size. Client coordinates, presenting and read-back stay those of the
//   client area.
// - The strip shows the bar's items left to right; a click on an item with
//   a submenu opens it as a pop-up below the item, a click on an item
//   without one posts its number as WM_COMMAND to the window; grayed items
//   and separators do nothing. DrawMenuBar paints the strip again after
//   the bar's items changed.
#pragma once
#include <cstdint>

#include "platform/canvas.h"
#include "platform/popup_menu.h"
#include "platform/window.h"

namespace platform {

// The menu bar's height (what the window system reports as SM_CYMENU).
constexpr int32_t kMenuStripHeight = 20;

// Shows the menu bar on a top-level window (null takes it away). False for
// a child window, a window without an SDL window or a menu that is not a
// live menu bar.
bool SetWindowMenuBar(WindowHandle window, MenuHandle menu);
MenuHandle GetWindowMenuBar(WindowHandle window);

// For tests: an item's rectangle in the strip (y from 0 at the strip's
// top), a click at a point of the strip as a user gives it, and the strip's
// pixels as shown.
bool GetMenuStripItemRect(WindowHandle window, int32_t item, WindowRect* rect);
bool PushMenuStripClick(WindowHandle window, int32_t x, int32_t y);
bool ReadMenuStripPixels(WindowHandle window, PixelImage* out);

}  // namespace platform
