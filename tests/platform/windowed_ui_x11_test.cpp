// The windowed dialogs on a real X server (a private Xvfb), driven and
// looked at from outside through a second X client, as a user would.
// Skipped when Xvfb is not installed. With QUILLON_SCREENSHOT_DIR set, the
// screenshots are also written there as PNG files; docs/ holds them:
//   QUILLON_SCREENSHOT_DIR=docs build/bin/platform_tests --gtest_filter='WindowedUiX11Test.*'
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/form_layout.h"
#include "platform/ui_probe_window.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "sample_dialogs.h"
#include "tests/support/xvfb_ui_test.h"

using platform::X11Probe;

namespace windowed_ui_x11_test {
using sample::kTimeoutMs;
using sample::ModalRunner;

class WindowedUiX11Test : public test_support::XvfbUiTest {
 protected:
  X11Probe::Window Wait(const std::string& title) {
    X11Probe::Window w;
    EXPECT_TRUE(m_probe.WaitForWindow(title, kTimeoutMs, &w)) << "timed out waiting for the window " << title;
    return w;
  }
  platform::PixelImage Capture(const X11Probe::Window& w, const char* screenshotName) {
    return XvfbUiTest::Capture(w.titleUtf8, screenshotName);
  }

  // Pixels of dark ink in a region, and of light ink on the caption bar.
  static int Dark(const platform::PixelImage& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (image.At(x, y) & 0xFF) < 0x80;
    return n;
  }
  static int CaptionLetters(const platform::PixelImage& image) {
    int n = 0;
    for (int y = 1; y <= platform::kCaptionHeight; ++y)
      for (int x = 30; x < image.width - platform::kCloseBoxWidth; ++x) n += (image.At(x, y) & 0xFF) > 0xC0;
    return n;
  }
};


TEST_F(WindowedUiX11Test, EnterStartsThePatchAndItsMessageBoxAppears) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  X11Probe::Window w = Wait(sample::PatchTitle());
  platform::PixelImage image = Capture(w, "screenshot_patch_dialog.png");
  ASSERT_GT(image.width, 300);
  EXPECT_GT(CaptionLetters(image), 40);
  int iconWidth = 0, iconHeight = 0;  // the dialog's icon is the window's icon
  ASSERT_TRUE(m_probe.IconSize(w, &iconWidth, &iconHeight));
  EXPECT_EQ(iconWidth, 256);
  EXPECT_EQ(iconHeight, 256);
  int client = platform::kFrameBorder + platform::kCaptionHeight;
  EXPECT_GT(Dark(image, 10, client + 10, image.width - 10, image.height - 40), 800);  // group box and text

  // The keyboard goes to the new window by itself; Enter presses 開始.
  ASSERT_TRUE(m_probe.PressKey("Return"));
  X11Probe::Window box = Wait("patch");
  platform::PixelImage boxImage = Capture(box, "screenshot_message_box.png");
  EXPECT_GT(CaptionLetters(boxImage), 10);
  EXPECT_GT(Dark(boxImage, 50, client + 10, boxImage.width - 10, client + 50), 100);  // the text right of the icon
  ASSERT_TRUE(m_probe.PressKey("Return"));
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 1);
  EXPECT_EQ(dialog.okCount, 1);
  EXPECT_TRUE(m_probe.WaitForWindowGone(sample::PatchTitle(), kTimeoutMs)) << "timed out waiting for the dialog to close";
}

TEST_F(WindowedUiX11Test, SystemMenuEntryOpensTheVersionBox) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  X11Probe::Window w = Wait(sample::PatchTitle());
  Capture(w, "screenshot_patch_dialog.png");

  // A right click on the caption opens the system menu; its last entry is
  // the version box.
  ASSERT_TRUE(m_probe.Click(w, 100, platform::kCaptionHeight / 2, 3));
  platform::UiWindowInfo info;
  ASSERT_TRUE(sample::Eventually("the system menu to open", [&] {
    return platform::WaitForUiWindow(sample::PatchTitle(), 0, &info) && info.menuOpen;
  }));
  ASSERT_EQ(info.menuEntries.back().first, 16u);
  platform::Rect entry = info.menuEntries.back().second;
  Capture(w, "screenshot_system_menu.png");
  ASSERT_TRUE(m_probe.Click(w, entry.x + entry.width / 2, entry.y + entry.height / 2, 1));

  X11Probe::Window version = Wait(sample::VersionTitle());
  platform::PixelImage image = Capture(version, "screenshot_version_box.png");
  EXPECT_GT(CaptionLetters(image), 40);
  int client = platform::kFrameBorder + platform::kCaptionHeight;
  // The icon control shows the program's icon: colour, not the grey face.
  int coloured = 0;
  for (int y = client + 15; y < client + 45; ++y)
    for (int x = 16; x < 48; ++x) {
      uint32_t p = image.At(x, y);
      int r = (p >> 16) & 0xFF, b = p & 0xFF;
      coloured += std::abs(r - b) > 40;
    }
  EXPECT_GT(coloured, 200);
  EXPECT_GT(Dark(image, 60, client + 10, image.width - 100, image.height - 5), 200);  // the two texts

  ASSERT_TRUE(m_probe.PressKey("Return"));
  ASSERT_TRUE(m_probe.WaitForWindowGone(sample::VersionTitle(), kTimeoutMs))
      << "timed out waiting for the version box to close";
  // Once the menu command's handler has returned, the dialog takes keys
  // again: it has the keyboard without anyone giving it back.
  ASSERT_TRUE(sample::Eventually("the dialog to take input again", [&] {
    return platform::WaitForUiWindow(sample::PatchTitle(), 0, &info) && !info.busy && info.enabled;
  }));
  ASSERT_TRUE(m_probe.PressKey("Escape"));
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 2);
  EXPECT_EQ(dialog.sysCommands, std::vector<uint32_t>{16});
  EXPECT_EQ(dialog.versionResult, 1);
}

// SDL wakes the UI thread by sending an event to one of its windows from
// another connection; when the window is destroyed first, the server answers
// with an error that used to end the program. In a process of its own, with
// no test probe's handler in the way.
TEST(WindowedUiX11Stray, WakeupsRacingWindowsThatGoAwayDoNotEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The server is stopped before the child exits: it would keep the death
  // test's pipe open.
  auto run = []() -> int {
    platform::XvfbServer server;
    if (!server.Start(640, 480, kTimeoutMs)) return 0;
    server.ExportDisplay();
    if (!platform::StartUiThread("x11")) return 3;
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      while (!stop) platform::RunOnUiThread([] {});
    });
    int result = 0;
    for (int i = 0; i < 150 && result == 0; ++i) {
      platform::UiProbeWindow w;
      if (!w.Create("stray " + std::to_string(i), 10, 10, 64, 48, 0x336699)) result = 4;
      w.Destroy();
    }
    stop = true;
    pusher.join();
    platform::StopUiThread();
    server.Stop();
    return result;
  };
  EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

}  // namespace windowed_ui_x11_test
