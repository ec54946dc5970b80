// A generic window's full screen on a real X server (a private Xvfb), seen
// from a second X client. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "support/eventually.h"
#include "support/window_pump.h"

using namespace MirelGL;
using test_support::Eventually;
using test_support::kWindowTimeoutMs;

namespace {

class GenericWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(800, 600, kWindowTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    m_server.ExportDisplay();
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    ASSERT_TRUE(m_probe.Open(m_server.Display()));
  }
  void TearDown() override { platform::StopUiThread(); }

  // The window as the server has it, once it shows the wanted geometry.
  bool WaitForGeometry(const char* title, int x, int y, int width, int height) {
    return Eventually("the window's geometry on the server", [&] {
      platform::X11Probe::Window w;
      return m_probe.WaitForWindow(title, 100, &w) && w.x == x && w.y == y && w.width == width &&
             w.height == height;
    });
  }

  platform::XvfbServer m_server;
  platform::X11Probe m_probe;
};

TEST_F(GenericWindowX11Test, FullScreenCoversTheScreenAndLeavingItGoesBack) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  window.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow);
  ASSERT_EQ(window.CreateDisplay(u"x11 display", MGLAbstractWindow::modeWindow, 320, 240, 0, 0), 0);
  // Centred on the 800 x 600 screen.
  ASSERT_TRUE(WaitForGeometry("x11 display", 240, 180, 320, 240));
  EXPECT_EQ(window.ChangeCooperationLevel(MGLAbstractWindow::modeFullScreen), 0);
  EXPECT_TRUE(platform::IsWindowFullScreen(window.GetPlatformWindow()));
  EXPECT_TRUE(WaitForGeometry("x11 display", 0, 0, 800, 600));
  EXPECT_EQ(window.ChangeCooperationLevel(MGLAbstractWindow::modeWindow), 0);
  EXPECT_FALSE(platform::IsWindowFullScreen(window.GetPlatformWindow()));
  EXPECT_TRUE(WaitForGeometry("x11 display", 240, 180, 320, 240));
  EXPECT_EQ(window.CloseDisplay(), 0);
  EXPECT_TRUE(m_probe.WaitForWindowGone("x11 display", kWindowTimeoutMs));
}

}  // namespace
