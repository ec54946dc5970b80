// Handles that platform/ hands out and checks (menus, motion sensors,
// icons, waitable objects): a handle whose object has gone stays invalid
// however many objects come after it, a handle of another table and an
// integer that no table handed out are refused.
#include "platform/handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/motion_sensor.h"
#include "platform/popup_menu.h"
#include "platform/waitable.h"
#include "platform/window_icon.h"

namespace platform_handle_table_test {

using namespace platform;

// Rounds of create and destroy in each test below. A table that reused a freed slot or address
// would very likely repeat a handle within so many rounds.
constexpr int kCycles = 5000;

// Integers a caller might forge: small numbers, a pointer into the stack,
// numbers next to a real handle.
std::vector<uintptr_t> ForgedNear(uintptr_t real) {
  // Only the address is used, as a plausible pointer that no table handed out.
  int local = 0;
  // The XOR flips the lowest bit of the top byte, where a handle keeps its kind: the serial stays
  // right and only the kind is wrong. The neighbours real + 1 and real - 1 must not be live
  // themselves, so callers keep just one live object in the table they probe.
  return {1, 2, 0x10000, 0x10000000, uintptr_t{1} << 32, (uintptr_t{1} << 32) | 1, reinterpret_cast<uintptr_t>(&local),
          real + 1, real - 1, real ^ (uintptr_t{1} << 56), ~uintptr_t{0}};
}

TEST(PlatformHandleTable, SerialsAreNeverReusedAndCarryTheirKind) {
  HandleTable<int> a(HandleKind::menu);
  HandleTable<int> b(HandleKind::icon);
  std::set<uintptr_t> seen;
  uintptr_t first = a.Add(1);
  // The kind fills the top byte, so shifting right by 56 drops the serial and leaves the kind
  // alone.
  EXPECT_EQ(first >> 56, static_cast<uintptr_t>(HandleKind::menu));
  ASSERT_TRUE(a.Remove(first));
  EXPECT_FALSE(a.Remove(first));
  seen.insert(first);
  // The table is empty at the start of each round, which is when reusing a slot would be most
  // tempting; a fresh serial is still required.
  for (int i = 0; i < kCycles; ++i) {
    uintptr_t h = a.Add(i);
    EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " handed out twice";
    EXPECT_EQ(*a.Find(h), i);
    // No round stores -1, so a match with i proves that Remove wrote the removed value out.
    int value = -1;
    ASSERT_TRUE(a.Remove(h, &value));
    EXPECT_EQ(value, i);
    EXPECT_EQ(a.Find(h), nullptr);
  }
  // The same serial in another table is another handle.
  uintptr_t inB = b.Add(7);
  EXPECT_EQ(inB >> 56, static_cast<uintptr_t>(HandleKind::icon));
  EXPECT_EQ(a.Find(inB), nullptr);
  EXPECT_FALSE(a.Contains(inB));
  EXPECT_EQ(b.Size(), 1u);
  EXPECT_EQ(a.Size(), 0u);
  for (uintptr_t forged : ForgedNear(inB)) EXPECT_EQ(b.Find(forged), nullptr) << forged;
}

TEST(PlatformHandleTable, MenusStayDestroyedAcrossThousandsOfCycles) {
  // Before any of the cycles: a destroyed menu and a destroyed submenu.
  MenuHandle gone = CreatePopupMenu();
  MenuHandle goneBar = CreateMenuBar();
  MenuItemInfo parent;
  parent.text = "Sub";
  parent.submenu = gone;
  ASSERT_TRUE(InsertMenuItem(goneBar, 0, parent));
  // Destroying the bar takes its attached submenu along, so gone is stale without ever being
  // destroyed by name.
  ASSERT_TRUE(DestroyMenu(goneBar));
  ASSERT_FALSE(IsMenu(gone));
  std::set<MenuHandle> handed{gone, goneBar};
  MenuItemInfo item;
  item.text = "Item";
  item.id = 1;
  for (int i = 0; i < kCycles; ++i) {
    // Bars and popups alternate but go into one set, so a handle must be unique across both sorts.
    MenuHandle m = (i % 2) ? CreateMenuBar() : CreatePopupMenu();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(handed.insert(m).second) << "menu handle handed out twice at cycle " << i;
    // The new menu gets its item before the stale handles are tried: if gone led to this menu, its
    // count would be 1 and not -1.
    ASSERT_TRUE(InsertMenuItem(m, 0, item));
    EXPECT_FALSE(IsMenu(gone));
    EXPECT_FALSE(IsMenu(goneBar));
    EXPECT_EQ(GetMenuItemCount(gone), -1);
    EXPECT_FALSE(InsertMenuItem(gone, 0, item));
    ASSERT_TRUE(DestroyMenu(m));
  }
  // A stale submenu cannot be put into a live menu.
  MenuHandle live = CreatePopupMenu();
  // The parent item still names gone as its submenu, so the stale handle is refused inside an item
  // too.
  EXPECT_FALSE(InsertMenuItem(live, 0, parent));
  // Another table's handle and forged integers are no menus.
  Handle event = CreateEvent(true, false);
  EXPECT_FALSE(IsMenu(reinterpret_cast<MenuHandle>(event)));
  EXPECT_FALSE(DestroyMenu(reinterpret_cast<MenuHandle>(event)));
  // The event still works, so the refused DestroyMenu left it alone.
  EXPECT_TRUE(SetEvent(event));
  for (uintptr_t forged : ForgedNear(reinterpret_cast<uintptr_t>(live))) {
    MenuHandle m = reinterpret_cast<MenuHandle>(forged);
    EXPECT_FALSE(IsMenu(m)) << forged;
    EXPECT_EQ(GetMenuItemCount(m), -1) << forged;
    EXPECT_FALSE(DestroyMenu(m)) << forged;
  }
  // The forged handles above were also passed to DestroyMenu; none of them reached the live menu.
  EXPECT_TRUE(IsMenu(live));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(DestroyMenu(live));
}

TEST(PlatformHandleTable, ClosedMotionSensorsAreRefused) {
  UseScriptedMotionSensors(true);
  AttachScriptedMotionSensor(kGyrometer, true);
  MotionReading reading;
  reading.value[0] = 5.0f;
  // Queued once and read only near the end of the test, so a stale or forged read that got through
  // would use it up first.
  QueueScriptedMotionReading(kGyrometer, reading);
  MotionSensor* closed = OpenMotionSensor(kGyrometer);
  ASSERT_NE(closed, nullptr);
  CloseMotionSensor(closed);
  CloseMotionSensor(closed);  // closing twice does nothing
  std::set<MotionSensor*> handed{closed};
  MotionReading got;
  for (int i = 0; i < kCycles; ++i) {
    MotionSensor* s = OpenMotionSensor(kGyrometer);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(handed.insert(s).second) << "sensor handle handed out twice at cycle " << i;
    EXPECT_FALSE(ReadMotionSensor(closed, &got));
    CloseMotionSensor(s);
  }
  MotionSensor* live = OpenMotionSensor(kGyrometer);
  ASSERT_NE(live, nullptr);
  // Must come before the good read below, which would raise this count.
  EXPECT_EQ(ScriptedMotionSensorRequests().reads[kGyrometer], 0);  // stale reads never reached the source
  const uintptr_t icon = CreateIconFromPixels(PixelImage(1, 1));
  EXPECT_FALSE(ReadMotionSensor(reinterpret_cast<MotionSensor*>(icon), &got));
  // No result is checked here; that DestroyIcon succeeds further down shows the icon survived this
  // call.
  CloseMotionSensor(reinterpret_cast<MotionSensor*>(icon));
  for (uintptr_t forged : ForgedNear(reinterpret_cast<uintptr_t>(live))) {
    EXPECT_FALSE(ReadMotionSensor(reinterpret_cast<MotionSensor*>(forged), &got)) << forged;
    CloseMotionSensor(reinterpret_cast<MotionSensor*>(forged));
  }
  ASSERT_TRUE(ReadMotionSensor(live, &got));
  // Still the 5.0 queued at the start, so no refused read consumed it and no refused close shut
  // the live sensor.
  EXPECT_EQ(got.value[0], 5.0f);
  CloseMotionSensor(live);
  EXPECT_TRUE(DestroyIcon(icon));
  UseScriptedMotionSensors(false);
}

TEST(PlatformHandleTable, DestroyedIconsAndClosedWaitablesStayInvalid) {
  const uintptr_t goneIcon = CreateIconFromPixels(PixelImage(1, 1, 0xFF0000FF));
  ASSERT_NE(goneIcon, 0u);
  ASSERT_TRUE(DestroyIcon(goneIcon));
  // This event and those in the loop start signalled. A stale handle that led to a newer event
  // would therefore give WAIT_SIGNALLED at once, which can't be mistaken for WAIT_FAILED.
  const Handle goneEvent = CreateEvent(true, true);
  ASSERT_NE(goneEvent, kNoHandle);
  ASSERT_TRUE(CloseHandle(goneEvent));
  std::set<uintptr_t> icons{goneIcon};
  std::set<Handle> handles{goneEvent};
  PixelImage pixels;
  for (int i = 0; i < kCycles; ++i) {
    const uintptr_t icon = CreateIconFromPixels(PixelImage(1, 1));
    EXPECT_TRUE(icons.insert(icon).second) << "icon handed out twice at cycle " << i;
    const Handle event = CreateEvent(true, true);
    EXPECT_TRUE(handles.insert(event).second) << "waitable handle handed out twice at cycle " << i;
    EXPECT_FALSE(GetIconPixels(goneIcon, &pixels));
    EXPECT_EQ(WaitForOne(goneEvent, 0), WAIT_FAILED);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_TRUE(CloseHandle(event));
  }
  // Each table refuses the other's live handles.
  const uintptr_t icon = CreateIconFromPixels(PixelImage(1, 1));
  const Handle event = CreateEvent(true, true);
  // Icon and waitable handles are both plain integers that pass for each other without a cast, so
  // only the check at run time can tell them apart.
  EXPECT_FALSE(GetIconPixels(event, &pixels));
  EXPECT_FALSE(DestroyIcon(event));
  EXPECT_EQ(WaitForOne(icon, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(icon));
  for (uintptr_t forged : ForgedNear(event)) {
    EXPECT_EQ(WaitForOne(forged, 0), WAIT_FAILED) << forged;
    EXPECT_FALSE(CloseHandle(forged)) << forged;
  }
  for (uintptr_t forged : ForgedNear(icon)) EXPECT_FALSE(GetIconPixels(forged, &pixels)) << forged;
  // After all the refused calls both live objects still answer to their own handles, so no refusal
  // had a side effect.
  EXPECT_TRUE(GetIconPixels(icon, &pixels));
  EXPECT_EQ(WaitForOne(event, 0), WAIT_SIGNALLED);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
