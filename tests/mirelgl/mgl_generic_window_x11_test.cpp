// A generic window's full screen and a letterboxed display's exterior frame
// on a real X server (a private Xvfb), seen from a second X client. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "support/eventually.h"
#include "support/window_pump.h"


namespace mgl_generic_window_x11_test {
using namespace MirelGL;
using test_support::Eventually;
using test_support::kWindowTimeoutMs;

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

// The content fills the whole view green.
class GreenContent : public MGLPaintInterface {
 public:
  void OnPaint(MGLAbstractWindow*, ZSLObject* target) override {
    if (auto* context = zsl_cast<S3DRenderContextInterface>(target))
      context->FillRectangle(0, 0, 400, 240, 0xFF00FF00u, 0, 0);
  }
};

TEST_F(GenericWindowX11Test, ALetterboxedDisplayShowsTheExteriorFrameAroundTheView) {
  GreenContent content;
  MGLWindow window;
  window.SetPaintInterface(&content);
  window.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow);
  ASSERT_EQ(window.CreateDisplay(u"letterbox", MGLAbstractWindow::modeWindow, 400, 240, 0, 0), 0);
  EXPECT_EQ(window.SetExteriorBackgroundFrame(MGLAbstractWindow::exteriorFillColor, 0xFFFF0000u, nullptr, nullptr,
                                              nullptr, nullptr, nullptr),
            0);
  // Full screen on 800 x 600: the view is {0, 60, 800, 480}, with borders
  // above and below it.
  EXPECT_EQ(window.ChangeCooperationLevel(MGLAbstractWindow::modeFullScreen), 0);
  ASSERT_TRUE(WaitForGeometry("letterbox", 0, 0, 800, 600));
  platform::X11Probe::Window shown;
  ASSERT_TRUE(m_probe.WaitForWindow("letterbox", kWindowTimeoutMs, &shown));
  auto colour = [&](int x, int y) {
    platform::PixelImage pixels;
    if (!m_probe.Capture(shown, &pixels) || x >= pixels.width || y >= pixels.height) return 0xDEADBEEFu;
    return pixels.At(x, y) & 0xFFFFFFu;
  };
  EXPECT_TRUE(Eventually("the top border red", [&] { return colour(400, 30) == 0xFF0000u; }));
  EXPECT_TRUE(Eventually("the view green", [&] { return colour(400, 300) == 0x00FF00u; }));
  EXPECT_TRUE(Eventually("the bottom border red", [&] { return colour(400, 570) == 0xFF0000u; }));
  // The view is scaled with the paint buffer's bilinear filter, whose
  // truncated weights may bring a flat 255 down to 253.
  auto near = [](uint32_t c, uint32_t expected) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((c >> s) & 0xFF) - int((expected >> s) & 0xFF)) > 2) return false;
    return true;
  };
  EXPECT_EQ(colour(5, 59), 0xFF0000u);
  EXPECT_PRED2(near, colour(5, 60), 0x00FF00u);
  EXPECT_PRED2(near, colour(795, 539), 0x00FF00u);
  EXPECT_EQ(colour(795, 540), 0xFF0000u);
  window.SetPaintInterface(nullptr);
  EXPECT_EQ(window.CloseDisplay(), 0);
}

}  // namespace
