// EWindow on a real X server (a private Xvfb), driven from outside through
// a second X client as a user would. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "support/window_pump.h"
#include "zsl/e_window.h"


namespace e_window_x11_test {
using namespace platform;
using test_support::kWindowTimeoutMs;
using test_support::PumpUntil;

const char kClass[] = "EWindowX11Test";
const char kTitle[] = "EWindow on X11";
int g_module;

class RecordingWindow : public EWindow {
 public:
  intptr_t DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    seen.push_back({message, wParam, lParam});
    return EWindow::DefaultWindowProc(message, wParam, lParam);
  }
  bool Saw(uint32_t message, uintptr_t wParam, intptr_t lParam = -1) const {
    for (const auto& s : seen)
      if (s.message == message && s.wParam == wParam && (lParam == -1 || s.lParam == lParam)) return true;
    return false;
  }
  struct Seen {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Seen> seen;
};

class EWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(800, 600, kWindowTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    m_server.ExportDisplay();
    StopUiThread();
    ASSERT_TRUE(StartUiThread("x11"));
    ASSERT_EQ(UiVideoDriver(), "x11");
    ASSERT_TRUE(m_probe.Open(m_server.Display()));
    ASSERT_NE(EWindow::RegisterClass(0, kClass, &g_module, 0, 0, 0), 0);
  }
  void TearDown() override {
    EWindow::UnregisterClass(kClass, &g_module);
    StopUiThread();
  }

  XvfbServer m_server;
  X11Probe m_probe;
};


TEST_F(EWindowX11Test, ARealWindowTakesKeysAndClicksFromTheServer) {
  RecordingWindow w;
  ASSERT_EQ(w.CreateWindow(kClass, kTitle, WS_POPUP | WS_VISIBLE, 0, 100, 80, 320, 200, nullptr, 0, &g_module),
            ZSL_SUCCESS);
  X11Probe::Window xw;
  ASSERT_TRUE(m_probe.WaitForWindow(kTitle, kWindowTimeoutMs, &xw));
  EXPECT_EQ(xw.x, 100);
  EXPECT_EQ(xw.y, 80);
  EXPECT_EQ(xw.width, 320);
  EXPECT_EQ(xw.height, 200);

  // Showing gave the window the keyboard: a key typed at the server
  // arrives with its virtual-key code.
  ASSERT_TRUE(m_probe.PressKey("a"));
  EXPECT_TRUE(PumpUntil([&] { return w.Saw(WM_KEYDOWN, 'A') && w.Saw(WM_KEYUP, 'A'); }));
  ASSERT_TRUE(m_probe.Click(xw, 30, 40, 1));
  EXPECT_TRUE(PumpUntil([&] { return w.Saw(WM_LBUTTONUP, 0, PackPoint(30, 40)); }));
  EXPECT_TRUE(w.Saw(WM_LBUTTONDOWN, MK_LBUTTON, PackPoint(30, 40)));

  // Moving it through the engine moves it on the server.
  ASSERT_TRUE(w.MoveWindow(200, 150, 300, 180, true));
  bool moved = PumpUntil([&] {
    return m_probe.WaitForWindow(kTitle, 0, &xw) && xw.x == 200 && xw.y == 150 && xw.width == 300;
  });
  EXPECT_TRUE(moved) << xw.x << "," << xw.y << " " << xw.width;
  EXPECT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
  EXPECT_TRUE(m_probe.WaitForWindowGone(kTitle, kWindowTimeoutMs));
}

}  // namespace e_window_x11_test
