// EDisplayMode under SDL's offscreen driver (one 1024 x 768 display, with
// a mode list given by the tests where several modes are needed) and on a
// private Xvfb.
#include "zsl/e_display_mode.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/display.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"


namespace e_display_mode_test {
using namespace platform;

// Takes over the array that EnumerateModes hands back as a raw pointer, so it is freed on every
// way out of a test, a failed ASSERT included.
std::unique_ptr<EObjArray<DEVMODEA>> Enumerate(int32_t w, int32_t h, int32_t bits, uint32_t frequency) {
  return std::unique_ptr<EObjArray<DEVMODEA>>(EDisplayMode::EnumerateModes(w, h, bits, frequency, nullptr));
}

// Runs each test against a freshly started offscreen UI thread. The mode list and a switched mode
// live in the platform layer and not in the fixture, so TearDown clears both while the thread
// still runs; otherwise a test that stopped early would pass its display on to the next one.
class DisplayModeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartUiThread("offscreen")); }
  void TearDown() override {
    SetTestDisplayModes(0, {});
    ChangeDisplayMode(0, nullptr);
    StopUiThread();
  }
};


// Follows one object through select, change and restore on a display with a single mode. The inner
// scope matters: the destructor has to run before the last check, which looks for the restored
// mode.
TEST_F(DisplayModeTest, SelectingChangingAndRestoringTheScreensMode) {
  EXPECT_EQ(EDisplayMode::GetScreenBitsPerPixel(), 32);
  {
    EDisplayMode mode;
    EXPECT_EQ(mode.RestoreMode(), ZSL_SUCCESS) << "nothing to restore";
    EXPECT_EQ(mode.SelectMode(640, 480, 0, 0, nullptr), ZSL_FAILURE) << "the display has no such mode";
    ASSERT_EQ(mode.SelectMode(1024, 768, 0, 0, nullptr), ZSL_SUCCESS);
    EXPECT_EQ(mode.dmPelsWidth, 1024u);
    EXPECT_EQ(mode.dmPelsHeight, 768u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_EQ(mode.dmSize, 156);
    EXPECT_EQ(mode.dmFields, 0x7C0000u);
    EXPECT_STREQ(mode.dmDeviceName, "\\\\.\\DISPLAY1");
    // The mode is refused for its depth alone: size and device are the ones just accepted, but the
    // display has 32 bits.
    EXPECT_EQ(mode.SelectMode(1024, 768, 16, 0, "\\\\.\\DISPLAY1"), ZSL_FAILURE);
    EXPECT_EQ(mode.SelectMode(1024, 768, 0, 0, "\\\\.\\DISPLAY9"), ZSL_FAILURE) << "no such device";

    ASSERT_EQ(mode.ChangeMode(nullptr), ZSL_SUCCESS);
    EXPECT_EQ(mode.IsChanged(), 1u);
    EXPECT_TRUE(GetChangedDisplayMode(0, nullptr));
  }
  EXPECT_FALSE(GetChangedDisplayMode(0, nullptr)) << "the object that changed the mode restores it when it goes";
}

// In enumeration a zero depth or frequency matches anything, while the size must match exactly, so
// 800 x 600 is never counted.
TEST_F(DisplayModeTest, EnumeratedModesMatchTheAskedDepthAndFrequency) {
  SetTestDisplayModes(0, {{640, 480, 16, 60}, {640, 480, 32, 60}, {640, 480, 32, 75}, {800, 600, 32, 60}});
  struct Case {
    int32_t bits;
    uint32_t frequency;
    size_t count;
  };
  // For example, {0, 60} finds the 16-bit and the 32-bit mode at 60 Hz and leaves out the one at
  // 75, which makes 2. No match, as for 24 bits, gives an empty array and not null.
  const Case cases[] = {{32, 0, 2}, {16, 0, 1}, {0, 0, 3}, {32, 75, 1}, {0, 60, 2}, {24, 0, 0}};
  for (const Case& c : cases) {
    auto modes = Enumerate(640, 480, c.bits, c.frequency);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->GetCount(), c.count) << c.bits << " bits, " << c.frequency << " Hz";
    for (uint32_t i = 0; i < modes->GetCount(); ++i) {
      EXPECT_EQ((*modes)[i]->dmPelsWidth, 640u);
      if (c.bits) {
        EXPECT_EQ((*modes)[i]->dmBitsPerPel, static_cast<uint32_t>(c.bits));
      }
      if (c.frequency) {
        EXPECT_EQ((*modes)[i]->dmDisplayFrequency, c.frequency);
      }
    }
  }
  auto ordered = Enumerate(640, 480, 32, 0);
  EXPECT_EQ((*ordered)[0]->dmDisplayFrequency, 60u) << "in the device's order";

  EDisplayMode mode;
  ASSERT_EQ(mode.SelectMode(640, 480, 32, 75, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(mode.dmDisplayFrequency, 75u);
  // A zero depth means something else here than in EnumerateModes. The first 640 x 480 entry in
  // the list has 16 bits, yet the 32-bit one at 60 Hz is taken, because the screen's own depth
  // decides.
  ASSERT_EQ(mode.SelectMode(640, 480, 0, 0, nullptr), ZSL_SUCCESS) << "the screen's depth, any rate";
  EXPECT_EQ(mode.dmBitsPerPel, 32u);
  EXPECT_EQ(mode.dmDisplayFrequency, 60u);
  // The name is in lower case on purpose: device names match whatever their case.
  ASSERT_EQ(mode.ChangeMode("\\\\.\\display1"), ZSL_SUCCESS);
  WindowRect bounds;
  ASSERT_TRUE(GetDisplayBounds(0, &bounds));
  EXPECT_EQ(bounds.right, 640) << "the switched mode is the display's size now";
  EXPECT_EQ(EDisplayMode::GetDisplayFrequency(nullptr), 60u);
  EXPECT_EQ(mode.RestoreMode(), ZSL_SUCCESS);
  ASSERT_TRUE(GetDisplayBounds(0, &bounds));
  // The desktop size comes back although the test's list holds no 1024 x 768 mode.
  EXPECT_EQ(bounds.right, 1024);
  EXPECT_EQ(mode.IsChanged(), 0u);
}

// Full screen needs two things at once: a switched display mode and a window that covers the whole
// display. The steps below take away one at a time.
TEST_F(DisplayModeTest, AFramelessWindowCoveringASwitchedDisplayIsFullScreen) {
  SetTestDisplayModes(0, {{640, 480, 32, 60}, {1024, 768, 32, 60}});
  WindowClass c;
  c.procedure = &DefaultWindowProcedure;
  c.className = "FullScreenTest";
  ASSERT_NE(RegisterWindowClass(c), 0);
  WindowHandle w = platform::CreateWindow(0, "FullScreenTest", "game", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                                          nullptr, 0, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowFullScreen(w)) << "the desktop mode holds";
  EDisplayMode mode;
  ASSERT_EQ(mode.SelectMode(640, 480, 32, 0, nullptr), ZSL_SUCCESS);
  ASSERT_EQ(mode.ChangeMode(nullptr), ZSL_SUCCESS);
  EXPECT_TRUE(IsWindowFullScreen(w));
  // Shifted by 10 pixels, the window leaves columns 0 to 9 of the 640 uncovered.
  MoveWindow(w, 10, 0, 640, 480, true);
  EXPECT_FALSE(IsWindowFullScreen(w)) << "no longer covers the display";
  MoveWindow(w, 0, 0, 640, 480, true);
  EXPECT_TRUE(IsWindowFullScreen(w));
  EXPECT_EQ(mode.RestoreMode(), ZSL_SUCCESS);
  // The window has not moved since the last check; the answer changes because the mode is no
  // longer switched.
  EXPECT_FALSE(IsWindowFullScreen(w));
  DestroyWindow(w);
  UnregisterWindowClass("FullScreenTest", nullptr);
}

TEST_F(DisplayModeTest, WindowsAreFittedToTheirMonitor) {
  EDisplayMode mode;
  EString name;
  EDisplayMode::MonitorHandle monitor;
  WindowRect rect{100, 100, 300, 200};
  ASSERT_NE(mode.GetMonitorDeviceName(name, &rect, &monitor), nullptr);
  EXPECT_STREQ(name.GetString(), "\\\\.\\DISPLAY1");
  MONITORINFO info{};
  ASSERT_EQ(mode.GetMonitorInfo(monitor, &info), ZSL_SUCCESS);
  EXPECT_EQ(info.rcMonitor.right, 1024);
  EXPECT_EQ(info.rcMonitor.bottom, 768);
  EXPECT_EQ(info.dwFlags, EDisplayMode::kMonitorPrimary);
  EXPECT_EQ(mode.GetMonitorInfo(0, &info), ZSL_FAILURE);
  EXPECT_EQ(mode.GetMonitorInfo(7, &info), ZSL_FAILURE);

  struct Case {
    int32_t x, y, w, h;
    uint8_t shrink;
    int32_t fx, fy, fw, fh;
  };
  // The far edge gives the limit: 1024 - 300 = 724 and 768 - 200 = 568. A window larger than the
  // monitor goes to 0, 0, whether or not it is shrunk, so its top left corner stays visible.
  const Case cases[] = {
      {900, 700, 300, 200, 0, 724, 568, 300, 200},    // pushed back inside
      {-50, -20, 300, 200, 0, 0, 0, 300, 200},        // and from the other side
      {100, 10, 1500, 900, 1, 0, 0, 1024, 768},       // too large: the monitor's size
      {100, 10, 1500, 900, 0, 0, 0, 1500, 900},       // too large, kept
      {5000, 4000, 100, 100, 0, 924, 668, 100, 100},  // off the screen: the nearest monitor
  };
  for (const Case& c : cases) {
    // FitWindowToMonitor changes its arguments in place, so it works on copies and the case keeps
    // its input for the messages.
    int32_t x = c.x, y = c.y, w = c.w, h = c.h;
    mode.FitWindowToMonitor(&x, &y, &w, &h, c.shrink);
    EXPECT_EQ(x, c.fx) << c.x;
    EXPECT_EQ(y, c.fy) << c.y;
    EXPECT_EQ(w, c.fw) << c.w;
    EXPECT_EQ(h, c.fh) << c.h;
  }
  GUID guid;
  // Starts at a value other than 0, so the check below proves that the call wrote it.
  int32_t index = 5;
  EXPECT_EQ(EDisplayMode::FindDirectDrawDevice(&guid, monitor, &index), nullptr);
  EXPECT_EQ(index, 0);
}

// Stands outside the fixture because it needs another video driver. The display is exported before
// the UI thread starts, and the thread is stopped before the server object goes out of scope.
TEST(DisplayModeX11Test, ListingModesOnXvfbGivesItsScreenMode) {
  XvfbServer server;
  if (!server.Start(1280, 1024, 5000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  StopUiThread();
  ASSERT_TRUE(StartUiThread("x11"));
  auto modes = Enumerate(1280, 1024, 0, 0);
  ASSERT_NE(modes, nullptr);
  ASSERT_GE(modes->GetCount(), 1u);
  EXPECT_EQ((*modes)[0]->dmPelsHeight, 1024u);
  EXPECT_EQ(EDisplayMode::GetScreenBitsPerPixel(), 32) << "24-bit colour in 32-bit pixels";
  {
    EDisplayMode mode;
    ASSERT_EQ(mode.SelectMode(1280, 1024, 0, 0, nullptr), ZSL_SUCCESS);
    EXPECT_EQ(mode.ChangeMode(nullptr), ZSL_SUCCESS);
    EXPECT_EQ(mode.RestoreMode(), ZSL_SUCCESS);
  }
  EXPECT_EQ(Enumerate(640, 480, 0, 0)->GetCount(), 0u);
  StopUiThread();
}

}  // namespace e_display_mode_test
