// The window menu: definitions, the sorted index, the command table, item
// changes reaching the native menu, pop-up placement, and a pop-up shown
// offscreen that posts the chosen number to its owner.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/window/mgl_window_menu.h"
#include "platform/popup_menu.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_messages.h"
#include "support/window_pump.h"

namespace MirelGL {
namespace mgl_window_menu_test {

using Def = MGLWindowMenu::MenuItemDefinition;

// Checks MGLWindowMenu from item definitions to chosen commands. Menus are built from Def arrays,
// changed by command identifier, and read back both through GetItems and through the native
// handle. MenuWindow keeps posted pop-up procedures without running them, so placement is tested
// with no pop-up open. PopupMenuTest calls Run on such a procedure with an offscreen UI thread
// started, pushes clicks and keys, and compares what CommandRecorder puts into g_commands. Command
// numbers come from a table shared by all menus, so the fixture clears it around each test.
Def Item(const char16_t* text, const char16_t* command, uint32_t flags = 0, const Def* sub = nullptr,
         int32_t subCount = 0) {
  return Def{flags, 0, text, command, sub, subCount, {0, 0}};
}

// Looks the item up by position, not by command number, so separators can be read too. A failed
// lookup is reported but doesn't end the test; the caller then gets a default info.
platform::MenuItemInfo NativeItem(platform::MenuHandle menu, uint32_t position) {
  platform::MenuItemInfo info;
  EXPECT_TRUE(platform::GetMenuItemInfo(menu, position, &info));
  return info;
}

// A window whose client origin is at screen (100, 200); posted procedures
// are kept for the test to look at.
class MenuWindow : public MGLAbstractWindow {
 public:
  // Whoever posts here leaves the procedure undeleted, so a test that shows a pop-up must delete
  // the entries itself.
  std::vector<MSystem::SProcedure*> posted;
  // Counts the calls that detach a menu, which is how DeleteMenu's effect on a bound window is
  // seen.
  int attachNull = 0;
  void* GetWindowHandle() override { return nullptr; }
  RealPoint* ScreenPositionFromClient(RealPoint* p) override {
    p->x += 100;
    p->y += 200;
    return p;
  }
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    posted.push_back(procedure);
    return 0;
  }
  int32_t AttachMenu(MGLWindowMenu* menu) override {
    if (!menu) ++attachNull;
    return 0;
  }
};

class WindowMenuTest : public ::testing::Test {
 protected:
  // Numbering starts again at 4096 after this; the exact numbers expected below depend on it.
  void SetUp() override { MGLWindowMenu::ClearCommandTable(); }
  void TearDown() override { MGLWindowMenu::ClearCommandTable(); }
};

// Numbers are given in order of first use, and a known name gets its old number back. An empty or
// null name gets 0 and takes no number.
TEST_F(WindowMenuTest, CommandNumbersAreSharedAcrossMenus) {
  EXPECT_EQ(MGLWindowMenu::GetCommandID(u"a"), 4096u);
  EXPECT_EQ(MGLWindowMenu::GetCommandID(u"b"), 4097u);
  EXPECT_EQ(MGLWindowMenu::GetCommandID(u"a"), 4096u);
  EXPECT_EQ(MGLWindowMenu::GetCommandID(u""), 0u);
  EXPECT_EQ(MGLWindowMenu::GetCommandID(nullptr), 0u);
  EXPECT_EQ(std::u16string(MGLWindowMenu::GetCommandName(4097)), u"b");
  // 4098 is the next number but not given out yet, and 4095 lies below the first one; both have no
  // name.
  EXPECT_EQ(MGLWindowMenu::GetCommandName(4098), nullptr);
  EXPECT_EQ(MGLWindowMenu::GetCommandName(4095), nullptr);
  EXPECT_EQ(MGLWindowMenu::GetCommandName(0), nullptr);

  const Def first[] = {Item(u"C", u"c"), Item(u"A", u"a")};
  const Def second[] = {Item(u"A again", u"a"), Item(u"D", u"d")};
  MGLWindowMenu m1, m2;
  m1.CreateMenu(first, 2);
  m2.CreatePopupMenu(second, 2);
  // "a" and "b" hold 4096 and 4097, so "c" takes 4098 while m1 is built. The second menu finds "a"
  // in the table and gives "d" the next number, 4099.
  EXPECT_EQ(m1.GetItems()[0]->commandNumber, 4098u);  // "c" numbered at build
  EXPECT_EQ(m1.GetItems()[1]->commandNumber, 4096u);
  EXPECT_EQ(m2.GetItems()[0]->commandNumber, 4096u);
  EXPECT_EQ(m2.GetItems()[1]->commandNumber, 4099u);
  EXPECT_EQ(NativeItem(m2.GetMenuHandle(), 1).id, 4099u);
}

TEST_F(WindowMenuTest, CountMinusOneStopsAtTheTerminator) {
  // The separator has no text and no command, just like the empty Def that ends the list. Only its
  // flag tells them apart, so the end can't be found by a null text alone.
  const Def defs[] = {Item(u"One", u"one"), Item(nullptr, nullptr, MGLWindowMenu::itemSeparator),
                      Item(u"Two", u"two"), Def{}, Item(u"After", u"after")};
  MGLWindowMenu menu;
  EXPECT_EQ(menu.CreatePopupMenu(defs, -1), 0);
  ASSERT_EQ(menu.GetItems().size(), 3u);
  EXPECT_EQ(platform::GetMenuItemCount(menu.GetMenuHandle()), 3);
  EXPECT_TRUE(NativeItem(menu.GetMenuHandle(), 1).separator);
  EXPECT_EQ(menu.GetItems()[1]->commandNumber, 0u);
  // This item lies behind the terminator and was never read; 1 is the answer for an identifier
  // that isn't found.
  EXPECT_EQ(menu.CheckMenuItem(u"after", true), 1);
  // The separator has no identifier: it is under the empty one, unchangeable.
  EXPECT_EQ(menu.EnableMenuItem(u"", false), 1);
  EXPECT_EQ(menu.EnableMenuItem(nullptr, false), 1);
}

TEST_F(WindowMenuTest, ItemChangesReachTheNativeMenu) {
  const Def defs[] = {Item(u"Plain", u"plain"), Item(u"Check", u"check", MGLWindowMenu::itemCheck),
                      Item(u"Radio", u"radio", MGLWindowMenu::itemRadio | MGLWindowMenu::itemChecked),
                      Item(u"日本語", u"jp", MGLWindowMenu::itemDisabled)};
  MGLWindowMenu menu;
  menu.CreateMenu(defs, 4);
  platform::MenuHandle h = menu.GetMenuHandle();
  EXPECT_TRUE(NativeItem(h, 2).radio);
  EXPECT_TRUE(NativeItem(h, 2).checked);
  EXPECT_TRUE(NativeItem(h, 3).grayed);
  EXPECT_EQ(NativeItem(h, 3).text, "日本語");  // Shift-JIS, as the literal is compiled

  EXPECT_EQ(menu.CheckMenuItem(u"plain", true), 0);
  // The call succeeds and the flag is kept on the item, though it has neither itemCheck nor
  // itemRadio and so shows nothing natively.
  EXPECT_EQ(menu.GetItems()[0]->flags, MGLWindowMenu::itemChecked);
  EXPECT_FALSE(NativeItem(h, 0).checked) << "a plain item shows no check mark";
  EXPECT_EQ(menu.CheckMenuItem(u"check", true), 0);
  EXPECT_TRUE(NativeItem(h, 1).checked);

  EXPECT_EQ(menu.EnableMenuItem(u"check", false), 0);
  EXPECT_TRUE(NativeItem(h, 1).grayed);
  EXPECT_EQ(menu.SetMenuItemText(u"check", u"Renamed"), 0);
  // The item was checked and grayed before its text changed. Both states must survive, so setting
  // a text must not reset the rest of the native item.
  platform::MenuItemInfo renamed = NativeItem(h, 1);
  EXPECT_EQ(renamed.text, "Renamed");
  EXPECT_TRUE(renamed.checked);
  EXPECT_TRUE(renamed.grayed);
  EXPECT_EQ(menu.EnableMenuItem(u"check", true), 0);
  EXPECT_FALSE(NativeItem(h, 1).grayed);
  EXPECT_EQ(menu.EnableMenuItem(u"missing", true), 1);
}

TEST_F(WindowMenuTest, SubmenusAndAppendingForm) {
  // The submenu is given with a count of -1 below, so it too needs a terminator.
  const Def sub[] = {Item(u"Inner", u"inner", MGLWindowMenu::itemCheck), Def{}};
  const Def defs[] = {Item(u"Top", u"top", MGLWindowMenu::itemSubMenu, sub, -1)};
  MGLWindowMenu menu;
  menu.CreateMenu(defs, 1);
  ASSERT_EQ(menu.GetItems().size(), 1u);
  ASSERT_EQ(menu.GetItems()[0]->subItems.size(), 1u);
  platform::MenuItemInfo top = NativeItem(menu.GetMenuHandle(), 0);
  ASSERT_NE(top.submenu, nullptr);
  EXPECT_EQ(NativeItem(top.submenu, 0).text, "Inner");
  // The identifier is searched for in submenus as well, and the change must reach the submenu's
  // own native handle.
  EXPECT_EQ(menu.CheckMenuItem(u"inner", true), 0);
  EXPECT_TRUE(NativeItem(top.submenu, 0).checked);

  // The third form reads after the items held and builds all of them.
  const Def more[] = {Item(u"More", u"more")};
  // Building again makes a new native menu and leaves the old one alive, so the old handle is kept
  // here to be destroyed at the end.
  platform::MenuHandle before = menu.GetMenuHandle();
  menu.CreateMenu(more, 1, true);
  EXPECT_NE(menu.GetMenuHandle(), before);
  EXPECT_EQ(platform::GetMenuItemCount(menu.GetMenuHandle()), 2);
  EXPECT_EQ(menu.GetItems().size(), 2u);
  platform::DestroyMenu(before);  // the caller's to drop
}

TEST_F(WindowMenuTest, SelfReferringDefinitionsStop) {
  Def loop[1] = {};
  // The definition names itself as its submenu, so following it would never end without the depth
  // limit.
  loop[0] = Item(u"Loop", u"loop", MGLWindowMenu::itemSubMenu, loop, 1);
  MGLWindowMenu menu;
  EXPECT_EQ(menu.CreatePopupMenu(loop, 1), 0);
  int depth = 0;
  // Counts the steps down from the top item, not the items: with kMaxDepth levels there are
  // kMaxDepth - 1 steps.
  for (const MGLWindowMenu::Item* item = menu.GetItems()[0]; !item->subItems.empty(); item = item->subItems[0])
    ++depth;
  EXPECT_EQ(depth, MGLWindowMenu::kMaxDepth - 1);
}

TEST_F(WindowMenuTest, DeleteMenuEndsEveryItemAndTheWindowBinding) {
  const Def defs[] = {Item(u"A", u"a")};
  MenuWindow window;
  MGLWindowMenu menu;
  menu.CreateMenu(defs, 1);
  // Without a window set, DeleteMenu would have nothing to detach from.
  menu.SetWindow(&window);
  platform::MenuHandle h = menu.GetMenuHandle();
  EXPECT_EQ(menu.DeleteMenu(), 0);
  EXPECT_EQ(window.attachNull, 1);
  EXPECT_EQ(menu.GetWindow(), nullptr);
  EXPECT_FALSE(platform::IsMenu(h));
  // The item is no longer found after the deletion, so each change answers 1 as for an unknown
  // identifier. Showing the menu posts nothing.
  EXPECT_EQ(menu.EnableMenuItem(u"a", false), 1);
  EXPECT_EQ(menu.CheckMenuItem(u"a", true), 1);
  EXPECT_EQ(menu.SetMenuItemText(u"a", u"x"), 1);
  EXPECT_EQ(menu.ShowPopupMenu(&window, 0, 0), 1);
  EXPECT_TRUE(window.posted.empty());
}

TEST_F(WindowMenuTest, PopupPointIsConvertedAndTruncated) {
  const Def defs[] = {Item(u"A", u"a")};
  MenuWindow window;
  MGLWindowMenu menu;
  menu.CreatePopupMenu(defs, 1);
  // The result is 1 here and also when a pop-up is posted, so it can't tell the two apart. The
  // count of posted procedures does.
  EXPECT_EQ(menu.ShowPopupMenu(nullptr, 1, 1), 1);
  EXPECT_EQ(menu.ShowPopupMenu(&window, 10.7, 20.2), 1);
  ASSERT_EQ(window.posted.size(), 1u);
  // The list holds base pointers; the cast is right because ShowPopupMenu posts this type. The
  // point is 10.7 + 100 = 110.7, cut to 110, and 20.2 + 200 = 220.2, cut to 220.
  auto* p = static_cast<MGLWindowMenu::UpdateMenuBarProcedure*>(window.posted[0]);
  EXPECT_EQ(p->m_x, 110);
  EXPECT_EQ(p->m_y, 220);
  EXPECT_EQ(p->m_hMenu, menu.GetMenuHandle());
  // Values that don't fit an int32_t: a plain cast of them is undefined in C++. The huge negative
  // one is held at INT32_MIN, and the NaN, still NaN after the offset is added, becomes 0.
  EXPECT_EQ(menu.ShowPopupMenu(&window, -1e300, 0.0 / 0.0), 1);
  ASSERT_EQ(window.posted.size(), 2u);
  auto* q = static_cast<MGLWindowMenu::UpdateMenuBarProcedure*>(window.posted[1]);
  EXPECT_EQ(q->m_x, INT32_MIN);
  EXPECT_EQ(q->m_y, 0);
  for (MSystem::SProcedure* proc : window.posted) delete proc;
}

// ---- Offscreen pop-ups ----

std::vector<uintptr_t> g_commands;
// A window procedure is a plain function without an object, so the numbers go to a global. All
// messages, recorded ones too, still get the default handling.
intptr_t CommandRecorder(platform::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == platform::WM_COMMAND) g_commands.push_back(wParam);
  return platform::DefaultWindowProcedure(w, message, wParam, lParam);
}

class PopupMenuTest : public WindowMenuTest {
 protected:
  void SetUp() override {
    WindowMenuTest::SetUp();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    platform::WindowClass c;
    c.procedure = &CommandRecorder;
    c.className = "MenuOwnerWindow";
    platform::RegisterWindowClass(c);
    // The owner needs the UI thread running and its class registered first. It receives the
    // WM_COMMAND of a chosen item.
    m_owner = platform::CreateWindow(0, "MenuOwnerWindow", "menu", platform::WS_POPUP, 0, 0, 50, 50, nullptr, 0,
                                     nullptr, nullptr);
    ASSERT_NE(m_owner, nullptr);
    g_commands.clear();
  }
  void TearDown() override {
    // Torn down in reverse: pop-ups go before the window that owns them, and the UI thread stops
    // last.
    platform::CloseAllPopupMenus();
    if (m_owner) platform::DestroyWindow(m_owner);
    platform::StopUiThread();
    WindowMenuTest::TearDown();
  }
  // Lets queued UI work and events run, then the owner's messages.
  void Settle() {
    // The order matters: a choice is made while UI events are handled and reaches the owner as a
    // posted message, so the owner's messages are drained last.
    platform::FlushUiEvents();
    platform::RunOnUiThread([] {});
    test_support::DrainMessages();
  }
  platform::WindowHandle m_owner = nullptr;
};

TEST_F(PopupMenuTest, AClickPostsTheNumberAndEscapePostsNothing) {
  const Def defs[] = {Item(u"First", u"first"), Item(nullptr, nullptr, MGLWindowMenu::itemSeparator),
                      Item(u"Second", u"second"), Item(u"Off", u"off", MGLWindowMenu::itemDisabled)};
  MGLWindowMenu menu;
  menu.CreatePopupMenu(defs, 4);
  uint32_t second = menu.GetItems()[2]->commandNumber;

  // Run is called directly instead of through the window's queue. The object is on the stack and
  // is run twice, so Run must not delete it.
  MGLWindowMenu::UpdateMenuBarProcedure show(menu.GetMenuHandle(), 30, 40, m_owner);
  show.Run();
  ASSERT_EQ(platform::GetPopupMenuLevelCount(), 1);
  platform::WindowRect bounds, entry;
  ASSERT_TRUE(platform::GetPopupMenuRect(0, &bounds));
  EXPECT_EQ(bounds.left, 30);
  EXPECT_EQ(bounds.top, 40);
  ASSERT_TRUE(platform::GetPopupMenuEntryRect(0, 3, &entry));
  ASSERT_TRUE(platform::PushPopupMenuClick(0, entry.left + 5, entry.top + 5));  // grayed: nothing
  ASSERT_TRUE(platform::GetPopupMenuEntryRect(0, 1, &entry));
  ASSERT_TRUE(platform::PushPopupMenuClick(0, entry.left + 5, entry.top + 3));  // separator: nothing
  // Settling first gives a wrongly posted command time to arrive; without it the empty list would
  // prove nothing. The pop-up must also still be open after both clicks.
  Settle();
  EXPECT_TRUE(g_commands.empty());
  EXPECT_EQ(platform::GetPopupMenuLevelCount(), 1);
  ASSERT_TRUE(platform::GetPopupMenuEntryRect(0, 2, &entry));
  ASSERT_TRUE(platform::PushPopupMenuClick(0, entry.left + 5, entry.top + 5));
  ASSERT_TRUE(test_support::PumpUntil([] { return !g_commands.empty(); }));
  EXPECT_EQ(g_commands, (std::vector<uintptr_t>{second}));
  Settle();
  EXPECT_EQ(platform::GetPopupMenuLevelCount(), 0);

  // The number from the click has to go, or the check after Escape would see it.
  g_commands.clear();
  show.Run();
  ASSERT_EQ(platform::GetPopupMenuLevelCount(), 1);
  ASSERT_TRUE(platform::PushPopupMenuKey(0, platform::VK_ESCAPE));
  Settle();
  EXPECT_EQ(platform::GetPopupMenuLevelCount(), 0);
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(PopupMenuTest, KeysWalkIntoSubmenusAndAGoneMenuShowsNothing) {
  const Def sub[] = {Item(u"Inner", u"inner")};
  const Def defs[] = {Item(u"Top", u"top", MGLWindowMenu::itemSubMenu, sub, 1)};
  MGLWindowMenu menu;
  menu.CreatePopupMenu(defs, 1);
  // Read now, since the items are gone after DeleteMenu.
  uint32_t inner = menu.GetItems()[0]->subItems[0]->commandNumber;
  MGLWindowMenu::UpdateMenuBarProcedure show(menu.GetMenuHandle(), 0, 0, m_owner);
  show.Run();
  // Down selects the first entry and Right opens its submenu. The second level exists only once
  // these keys are handled, so Settle must come before keys are sent to level 1.
  ASSERT_TRUE(platform::PushPopupMenuKey(0, platform::VK_DOWN));
  ASSERT_TRUE(platform::PushPopupMenuKey(0, platform::VK_RIGHT));
  Settle();
  ASSERT_EQ(platform::GetPopupMenuLevelCount(), 2);
  ASSERT_TRUE(platform::PushPopupMenuKey(1, platform::VK_DOWN));
  ASSERT_TRUE(platform::PushPopupMenuKey(1, platform::VK_RETURN));
  ASSERT_TRUE(test_support::PumpUntil([] { return !g_commands.empty(); }));
  EXPECT_EQ(g_commands, (std::vector<uintptr_t>{inner}));

  // A posted procedure may run after its menu was deleted, so a copy of the handle is kept to
  // build that case.
  platform::MenuHandle gone = menu.GetMenuHandle();
  menu.DeleteMenu();
  MGLWindowMenu::UpdateMenuBarProcedure late(gone, 0, 0, m_owner);
  late.Run();  // the handle is checked: nothing opens
  Settle();
  EXPECT_EQ(platform::GetPopupMenuLevelCount(), 0);
}

}  // namespace
}  // namespace MirelGL
