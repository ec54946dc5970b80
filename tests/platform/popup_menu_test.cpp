// Native menus: handles are checked, destruction takes submenus (also in a
// cycle), changes by command number search submenus.
#include <gtest/gtest.h>

#include "platform/popup_menu.h"

using namespace platform;

TEST(PopupMenuStore, HandlesAreCheckedAndSubmenusGoWithTheirMenu) {
  MenuHandle bar = CreateMenuBar();
  MenuHandle sub = CreatePopupMenu();
  MenuItemInfo leaf;
  leaf.text = "Leaf";
  leaf.id = 4100;
  ASSERT_TRUE(InsertMenuItem(sub, 0, leaf));
  MenuItemInfo parent;
  parent.text = "Sub";
  parent.submenu = sub;
  ASSERT_TRUE(InsertMenuItem(bar, 7, parent));  // past the end: appended
  MenuItemInfo first;
  first.separator = true;
  ASSERT_TRUE(InsertMenuItem(bar, 0, first));
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  MenuItemInfo got;
  ASSERT_TRUE(GetMenuItemInfo(bar, 0, &got));
  EXPECT_TRUE(got.separator);
  EXPECT_FALSE(GetMenuItemInfo(bar, 2, &got));

  leaf.checked = true;
  EXPECT_TRUE(SetMenuItemInfo(bar, 4100, leaf));  // found in the submenu
  ASSERT_TRUE(GetMenuItemInfo(sub, 0, &got));
  EXPECT_TRUE(got.checked);
  EXPECT_FALSE(SetMenuItemInfo(bar, 4101, leaf));

  // A cycle: the submenu holds its parent.
  MenuItemInfo back;
  back.submenu = bar;
  ASSERT_TRUE(InsertMenuItem(sub, 1, back));
  EXPECT_FALSE(SetMenuItemInfo(bar, 9999, leaf));
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_FALSE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(sub), -1);
  EXPECT_FALSE(InsertMenuItem(sub, 0, leaf));
  EXPECT_FALSE(TrackPopupMenu(sub, 0, 0, nullptr));
  MenuItemInfo dangling;
  dangling.submenu = sub;
  MenuHandle other = CreatePopupMenu();
  EXPECT_FALSE(InsertMenuItem(other, 0, dangling));
  DestroyMenu(other);
}
