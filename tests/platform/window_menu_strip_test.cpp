// A menu bar shown as a strip above a window's client area, under SDL's
// offscreen driver: geometry, clicks, pop-ups, pointer points and pixels.
#include "platform/window_menu_strip.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui_thread.h"
#include "platform/window_present.h"
#include "support/window_pump.h"


namespace window_menu_strip_test {
using namespace platform;
using test_support::DeliverInput;
using test_support::PumpUntil;

// Puts a three-item menu bar on a popup window and checks the strip's geometry, its clicks and its
// pixels. SetUp builds the window and the menus but attaches no bar; each test calls
// SetWindowMenuBar itself, which lets the first one measure the window before and after. Recorder
// keeps only commands, mouse moves and left presses in g_seen, and the tests read it once input
// has been delivered.
struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
std::vector<Seen> g_seen;

intptr_t Recorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_COMMAND || message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN)
    g_seen.push_back({message, wParam, lParam});
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

const char kClass[] = "MenuStripTest";

// An item with a submenu opens it and needs no id of its own; the others carry the id that a click
// posts as WM_COMMAND.
MenuItemInfo Item(const char* text, uint32_t id, MenuHandle submenu = nullptr, bool grayed = false) {
  MenuItemInfo info;
  info.text = text;
  info.id = id;
  info.submenu = submenu;
  info.grayed = grayed;
  return info;
}

class MenuStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    g_seen.clear();
    WindowClass c;
    c.procedure = &Recorder;
    c.className = kClass;
    ASSERT_NE(RegisterWindowClass(c), 0);
    window = CreateWindow(0, kClass, "strip", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    file = CreatePopupMenu();
    InsertMenuItem(file, 0, Item("&Open", 0x1001));
    bar = CreateMenuBar();
    InsertMenuItem(bar, 0, Item("&File", 0, file));
    InsertMenuItem(bar, 1, Item("Help", 0x1002));
    InsertMenuItem(bar, 2, Item("Gray", 0x1003, nullptr, true));
    DeliverInput();
    g_seen.clear();
  }
  void TearDown() override {
    // Closes a pop-up that a test left open before the window and the menu it shows are destroyed.
    CloseAllPopupMenus();
    DestroyWindow(window);
    DestroyMenu(bar);
    UnregisterWindowClass(kClass, nullptr);
    StopUiThread();
  }
  // Clicks the middle of a strip item and lets the messages arrive.
  void ClickItem(int32_t item) {
    WindowRect r{};
    // A failed assertion in here returns from this helper only; the calling test goes on and fails
    // at its own checks.
    ASSERT_TRUE(GetMenuStripItemRect(window, item, &r));
    ASSERT_TRUE(PushMenuStripClick(window, (r.left + r.right) / 2, (r.top + r.bottom) / 2));
    DeliverInput();
  }
  WindowHandle window = nullptr;
  MenuHandle bar = nullptr, file = nullptr;
};

TEST_F(MenuStripTest, TheStripIsFrameAboveAnUnmovedClientArea) {
  WindowRect outer{}, client{};
  WindowPoint origin{0, 0};
  ASSERT_TRUE(GetWindowRect(window, &outer));
  ClientToScreen(window, &origin);
  ASSERT_TRUE(SetWindowMenuBar(window, bar));
  EXPECT_EQ(GetWindowMenuBar(window), bar);
  WindowRect withStrip{};
  WindowPoint originWithStrip{0, 0};
  ASSERT_TRUE(GetWindowRect(window, &withStrip));
  ASSERT_TRUE(GetClientRect(window, &client));
  ClientToScreen(window, &originWithStrip);
  // The strip is added at the top: the window's upper edge rises by kMenuStripHeight while the
  // lower edge, the client size and the client origin stay put.
  EXPECT_EQ(withStrip.top, outer.top - kMenuStripHeight);
  EXPECT_EQ(withStrip.bottom, outer.bottom);
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 100);
  EXPECT_EQ(originWithStrip.x, origin.x);
  EXPECT_EQ(originWithStrip.y, origin.y);

  // Sizing keeps the strip out of the client area.
  ASSERT_TRUE(SetWindowPos(window, 0, 0, 0, 150, 80 + kMenuStripHeight + (outer.bottom - outer.top - 100),
                           SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_TRUE(GetClientRect(window, &client));
  // outer was measured without the strip, so its height less 100 is the plain frame. The size
  // asked for is 80 plus the strip plus that frame, which leaves 80 for the client area.
  EXPECT_EQ(client.bottom, 80);

  // Pointer points stay client points.
  PushWindowMouseMove(window, 5, 6);
  DeliverInput();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].lParam, PackPoint(5, 6));

  ASSERT_TRUE(SetWindowMenuBar(window, nullptr));
  ASSERT_TRUE(GetWindowRect(window, &withStrip));
  // Taking the bar away gives the strip's height back from the window, and the client area keeps
  // its 80 lines.
  EXPECT_EQ(withStrip.bottom - withStrip.top, 80 + (outer.bottom - outer.top - 100));
  EXPECT_EQ(GetWindowMenuBar(window), nullptr);
  EXPECT_FALSE(SetWindowMenuBar(nullptr, bar));
}

TEST_F(MenuStripTest, ClicksPostCommandsAndOpenSubmenus) {
  ASSERT_TRUE(SetWindowMenuBar(window, bar));
  WindowRect first{}, second{};
  ASSERT_TRUE(GetMenuStripItemRect(window, 0, &first));
  ASSERT_TRUE(GetMenuStripItemRect(window, 1, &second));
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(second.left, first.right);
  EXPECT_EQ(first.bottom, kMenuStripHeight);
  // The bar has items 0 to 2, so index 3 is the first one out of range.
  EXPECT_FALSE(GetMenuStripItemRect(window, 3, &first));

  ClickItem(2);  // grayed
  EXPECT_TRUE(g_seen.empty());
  ClickItem(1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_COMMAND);
  EXPECT_EQ(g_seen[0].wParam, 0x1002u);
  g_seen.clear();

  // Item 0 has a submenu, so the click opens pop-up level 0 and posts no command. The command
  // comes from the entry clicked inside it.
  ClickItem(0);
  ASSERT_EQ(GetPopupMenuLevelCount(), 1);
  WindowRect popup{}, entry{};
  ASSERT_TRUE(GetPopupMenuRect(0, &popup));
  WindowPoint origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(popup.top, origin.y);  // just below the strip
  ASSERT_TRUE(GetPopupMenuEntryRect(0, 0, &entry));
  ASSERT_TRUE(PushPopupMenuClick(0, (entry.left + entry.right) / 2, (entry.top + entry.bottom) / 2));
  // Waits for the command itself to arrive, where the strip clicks above needed just one delivery.
  ASSERT_TRUE(PumpUntil([] { return !g_seen.empty(); }));
  EXPECT_EQ(g_seen[0].message, WM_COMMAND);
  EXPECT_EQ(g_seen[0].wParam, 0x1001u);
}

TEST_F(MenuStripTest, TheStripIsPaintedBesideTheClientPixels) {
  ASSERT_TRUE(SetWindowMenuBar(window, bar));
  const uint32_t red = 0xFFFF0000;
  std::vector<uint32_t> pixels(4, red);
  PresentSource source;
  source.pixels = pixels.data();
  source.width = source.height = 2;
  // Two pixels of four bytes each, with no padding between lines.
  source.pitch = 8;
  ASSERT_TRUE(PresentPixels(window, source, 0, 0, 2, 2));
  PixelImage client, strip;
  ASSERT_TRUE(ReadClientPixels(window, &client));
  EXPECT_EQ(client.At(0, 0), red);
  EXPECT_EQ(client.At(1, 1), red);
  ASSERT_TRUE(ReadMenuStripPixels(window, &strip));
  ASSERT_EQ(strip.height, kMenuStripHeight);
  // The last column lies right of the short items, so only the background shows there.
  EXPECT_EQ(strip.At(strip.width - 1, 2), 0xFFF2F2F2u);  // the strip's face, untouched
  WindowRect help{};
  ASSERT_TRUE(GetMenuStripItemRect(window, 1, &help));
  bool text = false;
  // Looks for a pixel whose lowest byte is below 0x80. The face has 0xF2 there, so a hit can come
  // only from something drawn over it.
  for (int y = 0; y < strip.height; ++y)
    for (int x = help.left; x < help.right; ++x) text = text || (strip.At(x, y) & 0xFF) < 0x80;
  EXPECT_TRUE(text) << "the item's text is drawn";
}

}  // namespace
