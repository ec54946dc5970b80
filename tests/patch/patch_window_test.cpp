// The patcher's windowed dialogs on a real X server (a private Xvfb),
// driven from outside as a user would. Skipped when Xvfb is not installed.
// With QUILLON_SCREENSHOT_DIR set, screenshots of the patcher are written
// there (docs/ holds them):
//   QUILLON_SCREENSHOT_DIR=docs build/bin/patch_tests --gtest_filter='PatchWindow*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "patch/patch_dlg.h"
#include "patch_fixture.h"
#include "platform/clock.h"
#include "platform/png_image.h"
#include "platform/windowed_ui.h"
#include "platform/x11_probe.h"

using namespace patch_test;
using platform::X11Probe;

namespace {

constexpr int kTimeoutMs = 30000;  // generous: CI machines may be slow and busy

bool Eventually(const std::function<bool()>& condition) {
  for (int waited = 0; waited < kTimeoutMs; waited += 5) {
    if (condition()) return true;
    platform::Sleep(5);
  }
  return false;
}

// Dark pixels (text and lines) inside a window's client area.
int Ink(const platform::PixelImage& image) {
  int n = 0;
  for (int y = 30; y < image.height - 4; ++y)
    for (int x = 4; x < image.width - 4; ++x) n += (image.At(x, y) & 0xFF) < 0x80;
  return n;
}

void Screenshot(const platform::PixelImage& image, const char* name) {
  if (const char* dir = std::getenv("QUILLON_SCREENSHOT_DIR")) platform::WritePngFile(std::string(dir) + "/" + name, image);
}

class PatchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(1024, 768, kTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(m_probe.Open(m_server.Display()));
  }
  platform::XvfbServer m_server;
  X11Probe m_probe;
};

}  // namespace

TEST_F(PatchWindowTest, EnterRunsThePatchAndTheMessageBoxReportsIt) {
  PatchWorld w;
  w.WriteStandardKey();
  ArchiveBuilder a;
  a.File("", "a.txt", "alpha");
  std::string patcher = w.MakePatcher(a.Build());
  ASSERT_FALSE(patcher.empty());
  fs::path status = w.Root() / "status";
  std::string command = "(DISPLAY=" + m_server.Display() + " QUILLON_DRIVE_C=" + w.Drive().string() +
                        " QUILLON_REGISTRY_DIR=" + w.Registry().string() + " " + patcher + " > " +
                        (w.Root() / "out").string() + " 2>&1; echo $? > " + status.string() + ") &";
  ASSERT_EQ(std::system(command.c_str()), 0);

  X11Probe::Window dialog;
  ASSERT_TRUE(m_probe.WaitForWindow(U8(u8"ザルヴェン"), kTimeoutMs, &dialog)) << ReadFile(w.Root() / "out");
  int iconWidth = 0, iconHeight = 0;
  ASSERT_TRUE(m_probe.IconSize(dialog, &iconWidth, &iconHeight));
  EXPECT_EQ(iconWidth, 256);
  platform::PixelImage image;
  ASSERT_TRUE(Eventually([&] { return m_probe.Capture(dialog, &image) && Ink(image) > 800; })) << Ink(image);
  Screenshot(image, "screenshot_patch_dialog.png");

  ASSERT_TRUE(m_probe.PressKey("Return"));  // 開始
  X11Probe::Window box;
  ASSERT_TRUE(m_probe.WaitForWindow("zalven-patch", kTimeoutMs, &box));
  platform::PixelImage boxImage;
  ASSERT_TRUE(Eventually([&] { return m_probe.Capture(box, &boxImage) && Ink(boxImage) > 100; }));
  Screenshot(boxImage, "screenshot_message_box.png");
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "alpha");  // the patch ran before the box
  ASSERT_TRUE(m_probe.PressKey("Return"));  // OK
  ASSERT_TRUE(Eventually([&] { return fs::exists(status) && !ReadFile(status).empty(); }));
  EXPECT_EQ(ReadFile(status), "0\n") << ReadFile(w.Root() / "out");
  EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.01\""), std::string::npos);
}

TEST_F(PatchWindowTest, SystemMenuEntryOpensTheVersionBox) {
  m_server.ExportDisplay();
  ASSERT_TRUE(platform::UseWindowedUiIfDisplay());
  int result = -1;
  std::thread run([&] {
    CPatchDlg dialog;
    result = dialog.DoModal();
  });
  X11Probe::Window w;
  ASSERT_TRUE(m_probe.WaitForWindow(U8(u8"ザルヴェン"), kTimeoutMs, &w));
  ASSERT_TRUE(m_probe.Click(w, 100, 10, 3));  // right click on the caption
  platform::UiWindowInfo info;
  ASSERT_TRUE(Eventually([&] { return platform::WaitForUiWindow(U8(u8"ザルヴェン"), kTimeoutMs, &info) && info.menuOpen; }));
  ASSERT_EQ(info.menuEntries.back().first, 16u);
  platform::Rect entry = info.menuEntries.back().second;
  ASSERT_TRUE(m_probe.Click(w, entry.x + entry.width / 2, entry.y + entry.height / 2, 1));

  X11Probe::Window version;
  ASSERT_TRUE(m_probe.WaitForWindow(U8(u8"ザルヴェンパッチのバージョン"), kTimeoutMs, &version));
  platform::PixelImage image;
  ASSERT_TRUE(Eventually([&] { return m_probe.Capture(version, &image) && Ink(image) > 200; }));
  Screenshot(image, "screenshot_version_box.png");
  ASSERT_TRUE(m_probe.PressKey("Return"));  // OK closes the version box
  ASSERT_TRUE(m_probe.WaitForWindowGone(U8(u8"ザルヴェンパッチのバージョン"), kTimeoutMs));
  ASSERT_TRUE(m_probe.PressKey("Escape"));  // 終了
  run.join();
  EXPECT_EQ(result, 2);
  platform::StopWindowedUi();
}
