// The generic window's displays under SDL's offscreen driver: scaled
// display sizes, full screen with and without a mode change, losing the
// activation in full screen, the layout against the parent, positions
// through the producer and the monitor's frequency.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "common/mirelgl/window/mgl_window_style.h"
#include "platform/display.h"
#include "platform/ui_thread.h"
#include "platform/window_input.h"
#include "support/eventually.h"


namespace mgl_generic_window_display_test {
using namespace MirelGL;
using test_support::Eventually;
using AW = MGLAbstractWindow;

// All four edges are compared exactly, so a match covers position as well as size.
bool SameRect(const platform::WindowRect& a, const platform::WindowRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

platform::WindowRect RectOf(platform::WindowHandle window) {
  platform::WindowRect r{};
  platform::GetWindowRect(window, &r);
  return r;
}

// The tests read right and bottom of this rectangle as the client's width and height, which relies
// on its left and top being 0.
platform::WindowRect ClientOf(platform::WindowHandle window) {
  platform::WindowRect r{};
  platform::GetClientRect(window, &r);
  return r;
}

// Keeps the commands the window sends, in order.
class CommandLog : public MGLCommandInterface {
 public:
  // The text is copied into a string, so the pointer need not outlive the call. The lock lets the
  // window deliver a command while the test thread is polling Count().
  bool OnCommand(MGLAbstractWindow*, const char16_t* command, int32_t, int32_t, int32_t, int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.emplace_back(command);
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands.size();
  }
  // Swapping the list out leaves the log empty, so each comparison sees just the commands that
  // came since the previous Take().
  std::vector<std::u16string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::u16string> taken;
    taken.swap(m_commands);
    return taken;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::u16string> m_commands;
};

// The client size for an outer size of the window: the frame added.
void SetClientSize(platform::WindowHandle window, int32_t width, int32_t height) {
  // The frame is the outer size less the client size, measured on the window as it is now. If a
  // client 320 wide sits in an outer width of 326, the frame is 6, and asking for 500 passes 506.
  const platform::WindowRect outer = RectOf(window), client = ClientOf(window);
  platform::SetWindowPos(window, 0, 0, 0, width + (outer.right - outer.left - client.right),
                         height + (outer.bottom - outer.top - client.bottom),
                         platform::SWP_NOMOVE | platform::SWP_NOZORDER);
}

bool ClientIs(platform::WindowHandle window, int32_t width, int32_t height) {
  const platform::WindowRect client = ClientOf(window);
  return client.right == width && client.bottom == height;
}

class GenericWindowDisplayTest : public ::testing::Test {
 protected:
  // The UI thread starts first because the display queries follow it. A failed assertion here
  // makes gtest skip the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_GE(platform::DisplayCount(), 1);
    // Read before the test modes are installed, since the desktop's own mode becomes the first
    // entry of that list and gives the second its bits per pixel.
    ASSERT_TRUE(platform::GetCurrentDisplayMode(0, &m_desktop));
    ASSERT_TRUE(platform::GetDisplayBounds(0, &m_screen));
    // A switchable 640 x 480 mode at 75 Hz beside the desktop's.
    platform::SetTestDisplayModes(0, {m_desktop, {640, 480, m_desktop.bitsPerPixel, 75}});
  }
  void TearDown() override {
    // The mode change is undone first, while the test's mode list is still in place. The list is
    // then cleared, and the UI thread stops last.
    platform::ChangeDisplayMode(0, nullptr);
    platform::SetTestDisplayModes(0, {});
    platform::StopUiThread();
  }
  platform::DisplayMode m_desktop;
  platform::WindowRect m_screen{};
};

TEST_F(GenericWindowDisplayTest, AScaledDisplayKeepsItsSizeAndFollowsChanges) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(AW::flagPopupWindow);
  // Status results are 0 for success; before creation there is no display to resize, so the call
  // answers 1.
  EXPECT_EQ(window.ChangeDisplaySize(100, 100, 0, 0), 1);  // not created
  ASSERT_EQ(window.CreateDisplay(u"display", 0, 320, 240, 0, 0), 0);
  // A second creation is refused while the first display is open, and the checks that follow still
  // see the 320 x 240 one.
  EXPECT_EQ(window.CreateDisplay(u"again", 0, 320, 240, 0, 0), 1);
  EXPECT_TRUE(window.HasOwnUIThread());
  EXPECT_TRUE(window.IsScaledDisplay());
  platform::WindowHandle h = window.GetPlatformWindow();
  EXPECT_EQ(AW::FindWindowByHandle(h), &window);
  EXPECT_EQ(ClientOf(h).right, 320);
  EXPECT_EQ(ClientOf(h).bottom, 240);
  // Centred on the primary screen.
  const platform::WindowRect outer = RectOf(h);
  // The outer edge can be computed from the display size because the popup window is expected to
  // have no frame. On a screen 1024 wide the left edge would be (1024 - 320) / 2 = 352.
  EXPECT_EQ(outer.left, (m_screen.right - m_screen.left - 320) / 2);
  EXPECT_EQ(outer.top, (m_screen.bottom - m_screen.top - 240) / 2);

  EXPECT_EQ(window.ChangeDisplaySize(400, 300, 0, 0), 0);
  MGLSize size;
  EXPECT_EQ(window.GetDisplaySize(&size), 0);
  EXPECT_EQ(size, MGLSize(400, 300));
  EXPECT_EQ(ClientOf(h).right, 400);
  EXPECT_EQ(window.GetClientSize(), MGLSize(400, 300));

  // The producer's default scaling: the display maps onto the client area.
  MGLImageRect render, display;
  EXPECT_EQ(window.GetInternalDisplayPosition(&render, &display), 0);
  EXPECT_EQ(render, MGLImageRect(0, 0, 400, 300));
  EXPECT_EQ(window.CloseDisplay(), 0);
  // The handle serves here just as a lookup key: once the display is closed it must no longer lead
  // to the window object.
  EXPECT_EQ(AW::FindWindowByHandle(h), nullptr);
}

TEST_F(GenericWindowDisplayTest, FullScreenWithAModeChangeAndLeavingItRestoresTheMode) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(AW::flagPopupWindow);
  // A null size sets the position alone; the size then comes from the 640 x 480 display.
  window.InitWindowPosition(10, 20, nullptr);
  // Must come before CreateDisplay, which enters full screen straight away and decides there
  // whether to switch the mode.
  EXPECT_EQ(window.EnableChangePhysicalMode(true), 0);
  ASSERT_EQ(window.CreateDisplay(u"full", AW::modeFullScreen, 640, 480, 0, 0), 0);
  platform::WindowHandle h = window.GetPlatformWindow();
  platform::DisplayMode changed;
  ASSERT_TRUE(platform::GetChangedDisplayMode(0, &changed));
  // The requested 640 x 480 selects the second mode installed by SetUp, which is why the frequency
  // is 75 here and in GetMonitorFrequency below.
  EXPECT_EQ(changed, (platform::DisplayMode{640, 480, m_desktop.bitsPerPixel, 75}));
  EXPECT_TRUE(window.IsFullScreenActive());
  EXPECT_TRUE(window.IsDisplayChanged());
  EXPECT_TRUE(platform::IsWindowFullScreen(h));
  EXPECT_TRUE(SameRect(RectOf(h), {0, 0, 640, 480}));
  EXPECT_FALSE(platform::GetWindowStyle(h) & platform::WS_CAPTION);
  EXPECT_FALSE(platform::GetWindowExStyle(h) & platform::WS_EX_TOPMOST);  // level 3
  EXPECT_EQ(window.GetMonitorFrequency(), 75u);
  // Full screen: the normal position is the one saved on entering.
  MGLPoint position;
  MGLSize size;
  EXPECT_EQ(window.GetNormalWindowPosition(&position, &size), 0);
  EXPECT_EQ(position, MGLPoint(10, 20));
  EXPECT_EQ(size, MGLSize(640, 480));

  // Exclusive mode differs from plain full screen by the topmost style, so the change can be seen
  // in the extended style while the window stays full screen.
  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeExclusive), 0);
  EXPECT_TRUE(platform::GetWindowExStyle(h) & platform::WS_EX_TOPMOST);
  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeExclusive), 0);  // the same level

  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeWindow), 0);
  // With a null second argument the call just tells whether a mode change is in force.
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
  EXPECT_FALSE(window.IsDisplayChanged());
  EXPECT_FALSE(window.IsFullScreenActive());
  EXPECT_FALSE(platform::IsWindowFullScreen(h));
  EXPECT_FALSE(platform::GetWindowExStyle(h) & platform::WS_EX_TOPMOST);
  // The saved position and the display size give the edges: 10 + 640 = 650 and 20 + 480 = 500,
  // with no frame added for a popup.
  EXPECT_TRUE(SameRect(RectOf(h), {10, 20, 650, 500}));

  // Full screen without mode changes covers the desktop; enabling them
  // enters full screen again, the new way.
  EXPECT_EQ(window.EnableChangePhysicalMode(false), 0);
  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeFullScreen), 0);
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
  EXPECT_TRUE(SameRect(RectOf(h), m_screen));
  EXPECT_EQ(window.EnableChangePhysicalMode(true), 0);
  // Entering full screen again must not show in the level: it still reads modeFullScreen, while
  // the mode and the rectangle have changed.
  EXPECT_EQ(window.GetCooperationLevel(), AW::modeFullScreen);
  EXPECT_TRUE(platform::GetChangedDisplayMode(0, nullptr));
  EXPECT_TRUE(SameRect(RectOf(h), {0, 0, 640, 480}));
  // Closing in full screen gives the desktop back too.
  EXPECT_EQ(window.CloseDisplay(), 0);
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
}

TEST_F(GenericWindowDisplayTest, FullScreenWithoutAModeChangeCoversTheMonitor) {
  MGLGenericWindow window;
  window.SetOptionalFlags(AW::flagAllowClose);
  ASSERT_EQ(window.CreateWindow(u"plain", 200, 100, 0, nullptr), 0);
  platform::WindowHandle h = window.GetPlatformWindow();
  // Taken before full screen and compared whole afterwards, so the frame and the position chosen
  // at creation must both come back.
  const platform::WindowRect before = RectOf(h);
  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeFullScreen), 0);
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
  EXPECT_TRUE(SameRect(RectOf(h), m_screen));
  EXPECT_TRUE(platform::IsWindowFullScreen(h));
  // An unscaled display follows the client area.
  MGLSize size;
  window.GetDisplaySize(&size);
  EXPECT_EQ(size, MGLSize(m_screen.right - m_screen.left, m_screen.bottom - m_screen.top));
  EXPECT_EQ(window.ChangeCooperationLevel(AW::modeWindow), 0);
  EXPECT_FALSE(platform::IsWindowFullScreen(h));
  EXPECT_TRUE(SameRect(RectOf(h), before));
  EXPECT_TRUE(platform::GetWindowStyle(h) & platform::WS_CAPTION);
  window.GetDisplaySize(&size);
  // Back in window mode, the unscaled display shrinks with the client area to the size given at
  // creation.
  EXPECT_EQ(size, MGLSize(200, 100));
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowDisplayTest, FullScreenLosingTheActivationToAnotherProgramMinimisesThenReturns) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(AW::flagPopupWindow);
  window.EnableChangePhysicalMode(true);
  ASSERT_EQ(window.CreateDisplay(u"focus", AW::modeFullScreen, 640, 480, 0, 0), 0);
  platform::WindowHandle h = window.GetPlatformWindow();
  ASSERT_TRUE(window.IsFullScreenActive());
  // The window has to gain the focus first, otherwise the later loss would not be a change. Focus
  // events are queued, hence the flush and the wait before going on.
  ASSERT_TRUE(platform::PushWindowFocus(h, true));
  ASSERT_TRUE(platform::FlushUiEvents());
  ASSERT_TRUE(Eventually("active", [&] { return window.IsWindowActive(); }));
  CommandLog commands;
  // Attached after the first activation, because the log is then expected to hold the deactivation
  // command and nothing else.
  window.SetCommandInterface(&commands);
  ASSERT_TRUE(platform::PushWindowFocus(h, false));
  ASSERT_TRUE(Eventually("minimised by deactivation", [&] { return window.IsMinimizedByDeactivation(); }));
  // The program hears of it as well, once the window has left full screen
  // (the flag changes before the command is sent: wait for the command).
  ASSERT_TRUE(Eventually("told", [&] { return !window.IsWindowActive() && commands.Count() >= 1; }));
  // The whole list is compared, so a repeated or additional command fails the test too. Taking it
  // also empties the log for the return to the foreground.
  EXPECT_EQ(commands.Take(), std::vector<std::u16string>{u"ID_WINDOW_INACTIVE"});
  platform::WindowPlacement placement{};
  // As in Win32, the structure must carry its own size before the call.
  placement.length = sizeof placement;
  ASSERT_TRUE(platform::GetWindowPlacement(h, &placement));
  EXPECT_EQ(placement.showCommand, uint32_t(platform::SW_SHOWMINIMIZED));
  EXPECT_FALSE(window.IsFullScreenActive());
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));  // the desktop is back meanwhile

  ASSERT_TRUE(platform::PushWindowFocus(h, true));
  ASSERT_TRUE(Eventually("full screen again", [&] { return window.IsFullScreenActive(); }));
  EXPECT_FALSE(window.IsMinimizedByDeactivation());
  ASSERT_TRUE(Eventually("active again", [&] { return window.IsWindowActive() && commands.Count() >= 1; }));
  EXPECT_EQ(commands.Take(), std::vector<std::u16string>{u"ID_WINDOW_ACTIVE"});
  // The log is declared after the window and so is destroyed before it; detaching it here keeps
  // the window from sending commands to a dead object.
  window.SetCommandInterface(nullptr);
  EXPECT_TRUE(platform::GetChangedDisplayMode(0, nullptr));
  // The platform's full screen state is waited for separately, as it may follow the window's own
  // flag with a delay.
  ASSERT_TRUE(Eventually("shown full screen", [&] { return platform::IsWindowFullScreen(h); }));
  EXPECT_EQ(window.CloseDisplay(), 0);
}

// Docking a child against its parent (rectangles on the screen).
TEST_F(GenericWindowDisplayTest, ChildrenAreDockedAgainstTheParent) {
  MGLGenericWindow parent;
  ASSERT_EQ(parent.CreateWindow(u"parent", 400, 300, 0, nullptr), 0);
  // Two references are needed: docking is measured from the parent's outer rectangle, frame
  // included, while alignment and offsets start from the client origin in screen coordinates.
  platform::WindowRect parentOuter = RectOf(parent.GetPlatformWindow());
  platform::WindowPoint origin{0, 0};
  platform::ClientToScreen(parent.GetPlatformWindow(), &origin);

  MGLGenericWindow left, upper, offset;
  ASSERT_EQ(left.CreateWindow(u"left", 50, 100, 0, &parent), 0);
  ASSERT_EQ(upper.CreateWindow(u"upper", 80, 40, 0, &parent), 0);
  ASSERT_EQ(offset.CreateWindow(u"offset", 30, 30, 0, &parent), 0);
  // A child window runs on its parent's UI thread, unlike the top-level display in the first test.
  EXPECT_FALSE(left.HasOwnUIThread());

  EXPECT_EQ(left.SetWindowLayout(AW::layoutDockingLeft | AW::layoutAlignCenter, 0, 0), 0);
  platform::WindowRect r = RectOf(left.GetPlatformWindow());
  EXPECT_EQ(r.right, parentOuter.left);
  // Centred over the parent's client height: (300 - 100) / 2 = 100 below the client origin.
  EXPECT_EQ(r.top, origin.y + (300 - 100) / 2);
  EXPECT_EQ(r.bottom - r.top, 100);

  EXPECT_EQ(upper.SetWindowLayout(AW::layoutDockingUpper | AW::layoutAlignAccording, 0, 0), 0);
  r = RectOf(upper.GetPlatformWindow());
  // With layoutDockingUpper the child lies below the parent, its top edge on the parent's outer
  // bottom edge.
  EXPECT_EQ(r.top, parentOuter.bottom);
  EXPECT_EQ(r.left, origin.x);
  EXPECT_EQ(ClientOf(upper.GetPlatformWindow()).right, 400);
  // The child takes the parent's client width of 400, five times its own 80, so its height grows
  // from 40 to 200.
  EXPECT_EQ(ClientOf(upper.GetPlatformWindow()).bottom, 40 * 400 / 80);  // the layout's aspect kept
  EXPECT_EQ(upper.GetLayoutFlags(), uint32_t(AW::layoutDockingUpper | AW::layoutAlignAccording));

  EXPECT_EQ(offset.SetWindowLayout(AW::layoutOffsetClient, 7, 9), 0);
  r = RectOf(offset.GetPlatformWindow());
  EXPECT_EQ(r.left, origin.x + 7);
  EXPECT_EQ(r.top, origin.y + 9);

  // The parent's size changes: the children are laid out again.
  SetClientSize(parent.GetPlatformWindow(), 400, 500);
  // The new offset is (500 - 100) / 2 = 200. The origin read earlier still holds because
  // SetClientSize does not move the parent. The new layout follows from the size change, so it is
  // waited for.
  ASSERT_TRUE(Eventually("re-centred", [&] { return RectOf(left.GetPlatformWindow()).top == origin.y + 200; }));
  EXPECT_EQ(parent.GetClientSize(), MGLSize(400, 500));

  // The children close with their parent's thread still there.
  EXPECT_EQ(offset.CloseWindow(), 0);
  EXPECT_EQ(upper.CloseWindow(), 0);
  EXPECT_EQ(left.CloseWindow(), 0);
  EXPECT_EQ(parent.CloseWindow(), 0);
}

TEST_F(GenericWindowDisplayTest, PositionsGoThroughTheProducersScaling) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(AW::flagPopupWindow | AW::flagVariableWindowSize);
  // An outer size given with a variable size is kept: the 320 x 240
  // display is shown twice as large.
  const MGLSize outer(640, 480);
  // Has to precede CreateDisplay to take effect at creation. The popup has no frame, so the outer
  // 640 x 480 is the client size as well, and the scale is 2 in both directions.
  window.InitWindowPosition(30, 40, &outer);
  ASSERT_EQ(window.CreateDisplay(u"scaled", 0, 320, 240, 0, 0), 0);
  platform::WindowHandle h = window.GetPlatformWindow();
  ASSERT_EQ(ClientOf(h).right, 640);
  platform::WindowPoint origin{0, 0};
  platform::ClientToScreen(h, &origin);

  AW::RealPoint point{10.25, 20.0};
  // The point is converted in place and the same pointer is returned.
  EXPECT_EQ(window.ScreenPositionFromClient(&point), &point);
  // 10.25 times the scale of 2 is 20.5, and screen positions are rounded to whole pixels, giving
  // 21.
  EXPECT_EQ(point.x, origin.x + 21);  // 20.5 rounded
  EXPECT_EQ(point.y, origin.y + 40);
  point = {double(origin.x + 21), double(origin.y + 41)};
  window.ClientPositionFromScreen(&point);
  // The way back halves the offsets, 21 to 10.5 and 41 to 20.5. Display positions keep their
  // fraction, so a round trip need not return the starting value: 10.25 comes back as 10.5.
  EXPECT_DOUBLE_EQ(point.x, 10.5);  // not rounded
  EXPECT_DOUBLE_EQ(point.y, 20.5);

  EXPECT_EQ(window.MoveCursorPosition(50, 60, 0), 0);
  platform::WindowPoint cursor{};
  ASSERT_TRUE(platform::GetCursorPosition(&cursor));
  // The cursor position is given in display units: 50 and 60 become 100 and 120 client pixels on
  // the screen, and reading it back divides by the same scale.
  EXPECT_EQ(cursor.x, origin.x + 100);
  EXPECT_EQ(cursor.y, origin.y + 120);
  MGLPoint back;
  EXPECT_EQ(window.GetCursorPosition(&back, 0), 0);
  EXPECT_EQ(back, MGLPoint(50, 60));

  // Without a producer points stay as they are.
  MGLGenericWindow plain;
  point = {1.5, 2.5};
  plain.ScreenPositionFromClient(&point);
  EXPECT_EQ(point.x, 1.5);
  EXPECT_EQ(window.CloseDisplay(), 0);
}

TEST_F(GenericWindowDisplayTest, ALayeredWindowStaysOpaque) {
  MGLGenericWindow window;
  ASSERT_EQ(window.CreateWindow(u"layered", 64, 48, AW::flagLayeredWindow, nullptr), 0);
  // Asking for flagLayeredWindow does not make creation fail; the window opens as an ordinary one,
  // and neither its own report nor the platform style shows layering.
  EXPECT_FALSE(window.IsLayeredWindow());
  EXPECT_FALSE(platform::GetWindowExStyle(window.GetPlatformWindow()) & mglExStyleLayered);
  EXPECT_EQ(window.CloseWindow(), 0);
}

// The user sizes a scaled display: the client area keeps the display's
// aspect (the dimension that changed leads), never below half the display;
// a display that cannot be sized returns to its size.
TEST_F(GenericWindowDisplayTest, AScaledDisplayKeepsItsAspectAsItsSizeChanges) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(AW::flagVariableWindowSize);
  ASSERT_EQ(window.CreateDisplay(u"aspect", 0, 400, 300, 0, 0), 0);
  platform::WindowHandle h = window.GetPlatformWindow();
  ASSERT_TRUE(ClientIs(h, 400, 300));
  // The minimum is expected as an outer size, while the platform stores a client size, so the
  // frame is taken off and the result floored at 0. With a frame 6 wide, a minimum of 200 is
  // stored as 194.
  auto minimumIs = [&](int32_t width, int32_t height) {
    const platform::WindowRect outer = RectOf(h), client = ClientOf(h);
    platform::WindowPoint minimum{};
    return platform::GetWindowMinimumClientSize(h, &minimum) &&
           minimum.x == std::max(0, width - (outer.right - outer.left - client.right)) &&
           minimum.y == std::max(0, height - (outer.bottom - outer.top - client.bottom));
  };
  EXPECT_TRUE(minimumIs(200, 150));

  SetClientSize(h, 600, 300);  // the width changed: the height follows
  // Starting from 400 x 300 just the width differs, so it leads: 600 * 300 / 400 = 450. The
  // correction comes after the resize, hence the wait.
  ASSERT_TRUE(Eventually("600 x 450", [&] { return ClientIs(h, 600, 450); }));
  // The window keeps its own record of the client size, which can lag behind the platform's, so it
  // gets a wait of its own.
  ASSERT_TRUE(Eventually("sizes read", [&] { return window.GetClientSize() == MGLSize(600, 450); }));
  MGLSize display;
  window.GetDisplaySize(&display);
  EXPECT_EQ(display, MGLSize(400, 300));  // scaled: the display stays

  // A new display size resets the client area to match, and both the aspect, now 2:1, and the
  // minimum are taken from it.
  EXPECT_EQ(window.ChangeDisplaySize(320, 160, 0, 0), 0);
  EXPECT_TRUE(ClientIs(h, 320, 160));
  EXPECT_TRUE(minimumIs(160, 80));
  SetClientSize(h, 320, 200);  // the height changed: the width follows
  // The height leads this time: 200 * 320 / 160 = 400.
  ASSERT_TRUE(Eventually("400 x 200", [&] { return ClientIs(h, 400, 200); }));

  // Not sizable any more: a size forced on it is undone.
  window.SetOptionalFlags(0);
  // Clearing the flags returns the client area from 400 x 200 to the display size before the call
  // ends, so this is checked without waiting.
  ASSERT_TRUE(ClientIs(h, 320, 160));
  SetClientSize(h, 500, 500);
  ASSERT_TRUE(Eventually("320 x 160 again", [&] { return ClientIs(h, 320, 160); }));
  EXPECT_EQ(window.CloseDisplay(), 0);
}

}  // namespace
