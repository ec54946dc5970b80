// The patcher's windowed dialogs on a real X server (a private Xvfb),
// driven from outside as a user would. Skipped when Xvfb is not installed.
// With QUILLON_SCREENSHOT_DIR set, screenshots of the patcher are written
// there (docs/ holds them):
//   QUILLON_SCREENSHOT_DIR=docs build/bin/patch_tests --gtest_filter='PatchWindow*'
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "patch/patch_dlg.h"
#include "patch_fixture.h"
#include "platform/clock.h"
#include "platform/png_image.h"
#include "platform/windowed_ui.h"
#include "platform/x11_probe.h"
#include "support/eventually.h"

using platform::X11Probe;

namespace patch_window_test {
using namespace patch_test;

constexpr int kTimeoutMs = test_support::kWaitTimeoutMs;
using test_support::Eventually;

// Runs the dialog on its own thread. A test that leaves early (a failed
// assertion) stops the windowed UI, which closes the dialog, and joins.
class DialogThread {
 public:
  explicit DialogThread(std::function<int()> work)
      : m_thread([this, work] {
          m_result = work();
          m_done = true;
        }) {}
  ~DialogThread() {
    if (!m_done) platform::StopWindowedUi();
    m_thread.join();
  }
  ::testing::AssertionResult Finish() {
    return Eventually("the dialog to return", [this] { return m_done.load(); });
  }
  int Result() const { return m_result; }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<int> m_result{-1};
  std::thread m_thread;
};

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
  void TearDown() override { platform::StopWindowedUi(); }

  X11Probe::Window WaitForWindow(const std::string& title) {
    X11Probe::Window w;
    EXPECT_TRUE(m_probe.WaitForWindow(title, kTimeoutMs, &w)) << "timed out waiting for the window " << title;
    return w;
  }
  // The window's pixels once the server shows at least minInk dark pixels
  // in it (its text and lines are drawn).
  platform::PixelImage WaitForInk(const X11Probe::Window& w, int minInk) {
    platform::PixelImage image;
    EXPECT_TRUE(Eventually("the server to show the text of " + w.titleUtf8,
                           [&] { return m_probe.Capture(w, &image) && Ink(image) > minInk; }))
        << Ink(image) << " dark pixels";
    return image;
  }
  platform::XvfbServer m_server;
  X11Probe m_probe;
};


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

  // What the patcher has done so far, for a failure's message.
  const auto patcherState = [&] {
    return "patcher exit status: " + (fs::exists(status) ? ReadFile(status) : std::string("none yet")) +
           "; its output: " + ReadFile(w.Root() / "out");
  };
  X11Probe::Window dialog = WaitForWindow(U8(u8"ザルヴェン"));
  ASSERT_FALSE(HasFailure()) << patcherState();
  int iconWidth = 0, iconHeight = 0;
  ASSERT_TRUE(m_probe.IconSize(dialog, &iconWidth, &iconHeight));
  EXPECT_EQ(iconWidth, 256);
  platform::PixelImage image = WaitForInk(dialog, 800);
  ASSERT_FALSE(HasFailure());
  Screenshot(image, "screenshot_patch_dialog.png");

  // 開始. A loaded server may take the key before the dialog has the
  // input focus: pressed again while neither the box nor the patch's file
  // has come for a while (long enough for the patch itself).
  X11Probe::Window box;
  bool boxShown = false;
  for (int attempt = 0; attempt < 5 && !boxShown; ++attempt) {
    ASSERT_TRUE(m_probe.PressKey("Return"));
    boxShown = m_probe.WaitForWindow("zalven-patch", 10000, &box);
    if (!boxShown && fs::exists(w.Game() / "a.txt")) boxShown = m_probe.WaitForWindow("zalven-patch", kTimeoutMs, &box);
  }
  ASSERT_TRUE(boxShown) << "no message box; the game file " << (fs::exists(w.Game() / "a.txt") ? "was" : "was not")
                        << " written; " << patcherState();
  platform::PixelImage boxImage = WaitForInk(box, 100);
  ASSERT_FALSE(HasFailure());
  Screenshot(boxImage, "screenshot_message_box.png");
  EXPECT_EQ(ReadFile(w.Game() / "a.txt"), "alpha");  // the patch ran before the box
  // OK. A loaded server may take the key before the box has the input
  // focus: pressed again while the box stays.
  bool closed = false;
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    ASSERT_TRUE(m_probe.PressKey("Return"));
    closed = m_probe.WaitForWindowGone("zalven-patch", 3000);
  }
  EXPECT_TRUE(closed) << "the message box stayed";
  ASSERT_TRUE(Eventually("the patcher to exit", [&] { return fs::exists(status) && !ReadFile(status).empty(); }));
  EXPECT_EQ(ReadFile(status), "0\n") << ReadFile(w.Root() / "out");
  EXPECT_NE(ReadFile(w.RegistryFile()).find("\"DisplayVersion\"=\"1.01\""), std::string::npos);
}

TEST_F(PatchWindowTest, SystemMenuEntryOpensTheVersionBox) {
  m_server.ExportDisplay();
  ASSERT_TRUE(platform::UseWindowedUiIfDisplay());
  DialogThread run([] {
    CPatchDlg dialog;
    return dialog.DoModal();
  });
  X11Probe::Window w = WaitForWindow(U8(u8"ザルヴェン"));
  ASSERT_FALSE(HasFailure());
  // Input goes to the window only once the server shows it.
  WaitForInk(w, 800);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(m_probe.Click(w, 100, 10, 3));  // right click on the caption
  platform::UiWindowInfo info;
  ASSERT_TRUE(Eventually("the system menu to open",
                         [&] { return platform::WaitForUiWindow(U8(u8"ザルヴェン"), 0, &info) && info.menuOpen; }));
  ASSERT_FALSE(info.menuEntries.empty());
  ASSERT_EQ(info.menuEntries.back().first, 16u);
  platform::Rect entry = info.menuEntries.back().second;
  ASSERT_TRUE(m_probe.Click(w, entry.x + entry.width / 2, entry.y + entry.height / 2, 1));

  X11Probe::Window version = WaitForWindow(U8(u8"ザルヴェンパッチのバージョン"));
  ASSERT_FALSE(HasFailure());
  platform::PixelImage image = WaitForInk(version, 200);
  ASSERT_FALSE(HasFailure());
  Screenshot(image, "screenshot_version_box.png");
  ASSERT_TRUE(m_probe.PressKey("Return"));  // OK closes the version box
  // On a loaded machine the key can reach the server before the box has
  // the keyboard focus and be lost; then OK is clicked instead.
  if (!m_probe.WaitForWindowGone(U8(u8"ザルヴェンパッチのバージョン"), 10000)) {
    platform::UiWindowInfo box;
    if (platform::WaitForUiWindow(U8(u8"ザルヴェンパッチのバージョン"), 0, &box))
      for (const auto& [id, rect] : box.buttons)
        if (id == 1) platform::SendUiClick(box.id, rect.x + rect.width / 2, rect.y + rect.height / 2, false);
  }
  ASSERT_TRUE(m_probe.WaitForWindowGone(U8(u8"ザルヴェンパッチのバージョン"), kTimeoutMs))
      << "timed out waiting for the version box to close";
  // The dialog takes keys again once the menu command's handler has returned.
  ASSERT_TRUE(Eventually("the dialog to take input again", [&] {
    return platform::WaitForUiWindow(U8(u8"ザルヴェン"), 0, &info) && !info.busy && info.enabled;
  }));
  ASSERT_TRUE(m_probe.PressKey("Escape"));  // 終了
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 2);
}

}  // namespace patch_window_test
