// An engine window's menu strip and icon on a real X server (a private
// Xvfb), looked at and clicked from outside as a user would. Skipped when
// Xvfb is not installed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window_icon.h"
#include "platform/window_menu_strip.h"
#include "platform/window_present.h"
#include "support/window_pump.h"
#include "tests/support/xvfb_ui_test.h"


namespace window_menu_strip_x11_test {
using namespace platform;

// Shows a window with a menu strip and an icon on a private X server, then checks it through the
// probe, which finds it by title, captures its pixels and clicks on it. The click travels back
// through the server to the window procedure, which stores the command id here. The server works
// on its own time, so each result is waited for before it is checked.
std::vector<uintptr_t> g_commands;

intptr_t CommandRecorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_COMMAND) g_commands.push_back(wParam);
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

class MenuStripX11Test : public test_support::XvfbUiTest {};

TEST_F(MenuStripX11Test, TheStripAndTheIconAsTheServerShowsThem) {
  g_commands.clear();
  WindowClass c;
  c.procedure = &CommandRecorder;
  c.className = "MenuStripX11";
  ASSERT_NE(RegisterWindowClass(c), 0);
  WindowHandle window = CreateWindow(0, "MenuStripX11", "strip x11", WS_POPUP | WS_VISIBLE, 40, 60, 160, 100,
                                     nullptr, 0, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  MenuHandle bar = CreateMenuBar();
  MenuItemInfo item;
  item.text = "Go";
  item.id = 0x1234;
  ASSERT_TRUE(InsertMenuItem(bar, 0, item));
  ASSERT_TRUE(SetWindowMenuBar(window, bar));
  // A single opaque colour; only the 32 by 32 size is compared later.
  PixelImage iconPixels(32, 32, 0xFF2080C0);
  const uintptr_t icon = CreateIconFromPixels(iconPixels);
  SendToWindow(window, WM_SETICON, ICON_BIG, intptr_t(icon));
  std::vector<uint32_t> red(16 * 16, 0xFFFF0000);
  PresentSource source;
  source.pixels = red.data();
  source.width = source.height = 16;
  source.pitch = 16 * 4;

  X11Probe::Window shown;
  ASSERT_TRUE(m_probe.WaitForWindow("strip x11", test_support::kWaitTimeoutMs, &shown));
  PixelImage image;
  // Presents the pixels again on each try, so a capture taken too early costs just another round.
  // The image includes the strip, so client row 2 is found at kMenuStripHeight + 2, inside the 16
  // by 16 red square.
  EXPECT_TRUE(test_support::Eventually("the strip above a red client corner", [&] {
    PresentPixels(window, source, 0, 0, 16, 16);
    return m_probe.WaitForWindow("strip x11", 1000, &shown) && m_probe.Capture(shown, &image) &&
           image.height == 100 + kMenuStripHeight && image.At(image.width - 1, 2) == 0xFFF2F2F2u &&
           image.At(2, kMenuStripHeight + 2) == 0xFFFF0000u;
  }));
  int iconWidth = 0, iconHeight = 0;
  EXPECT_TRUE(test_support::Eventually("the window's icon", [&] {
    return m_probe.IconSize(shown, &iconWidth, &iconHeight) && iconWidth == 32 && iconHeight == 32;
  }));

  WindowRect go{};
  ASSERT_TRUE(GetMenuStripItemRect(window, 0, &go));
  // The probe counts from the top of the whole window, where the strip begins, so half its height
  // is the middle of the item. Button 1 is the left button in X11.
  ASSERT_TRUE(m_probe.Click(shown, (go.left + go.right) / 2, kMenuStripHeight / 2, 1));
  EXPECT_TRUE(test_support::PumpUntil([] { return !g_commands.empty(); }));
  // The wait above does not end the test when it fails; this assertion does, before the first
  // element is read.
  ASSERT_FALSE(g_commands.empty());
  EXPECT_EQ(g_commands[0], 0x1234u);

  DestroyWindow(window);
  DestroyMenu(bar);
  DestroyIcon(icon);
  UnregisterWindowClass("MenuStripX11", nullptr);
}

}  // namespace
