// Screen capture and input injection on a private Xvfb server: a window of
// one colour made through SDL is captured by rectangle and by window, and
// the injected input reaches it as SDL events. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/mirelglx/extra/mgl_screen_capture.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/ui_probe_window.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "platform/x11_screen.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace MirelGL {
namespace mgl_screen_capture_test {

using platform::UiProbeWindow;
using test_support::Eventually;

constexpr int32_t kScreenW = 320, kScreenH = 240;
constexpr int32_t kWinX = 40, kWinY = 30, kWinW = 64, kWinH = 48;
constexpr uint32_t kColour = 0x3366CC;

// The image's pixels as 0xRRGGBB words, row by row.
std::vector<uint32_t> Pixels(MGLImage* image) {
  std::vector<uint32_t> out;
  MGLImageInfo info;
  auto* p = static_cast<const uint8_t*>(image->LockBuffer(&info, 1, nullptr));
  if (!p) return out;
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x) {
      const uint8_t* q = p + int64_t(y) * info.pitchLine + x * 4;
      out.push_back(uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0]);
    }
  image->UnlockBuffer(1);
  return out;
}

bool AllOf(const std::vector<uint32_t>& pixels, uint32_t rgb, size_t count) {
  if (pixels.size() != count) return false;
  for (uint32_t p : pixels)
    if (p != rgb) return false;
  return true;
}

TEST(ScreenCapture, TargetWindowFieldsAndAnImageWithoutPixels) {
  MGLScreenCapture capture;
  EXPECT_EQ(capture.GetTargetWindow(), 0u);
  EXPECT_FALSE(capture.GetCaptureLayered());
  EXPECT_EQ(capture.Capture(), nullptr);  // no size yet: no pixels to capture into
  capture.SetTargetWindow(77, 1, 2);
  EXPECT_EQ(capture.GetTargetWindow(), 77u);
  EXPECT_FALSE(capture.GetFlag());
  EXPECT_TRUE(capture.GetCaptureLayered());
}

// A session without an X display (Wayland, none at all): nothing is
// captured, and input is traced and dropped, never faked some other way.
TEST(ScreenCapture, WithoutADisplayNothingIsCapturedAndInputIsTraced) {
  const char* had = std::getenv("DISPLAY");
  const std::string saved = had ? had : "";
  unsetenv("DISPLAY");
  std::string traced;
  platform::SetDebugOutputSink([](const char* text, void* to) { *static_cast<std::string*>(to) += text; }, &traced);
  MGLScreenCapture capture;
  capture.SetCaptureSize(4, 4);
  EXPECT_EQ(capture.Capture(), nullptr);
  MGLScreenCapture::SendKey(0x41, false);
  MGLScreenCapture::SendMouseButton(0, 0);
  MGLScreenCapture::MoveMouse(1, 1, false);
  platform::SetDebugOutputSink(nullptr, nullptr);
  if (had) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_NE(traced.find("key 41 down dropped"), std::string::npos) << traced;
  EXPECT_NE(traced.find("mouse code 0 dropped"), std::string::npos) << traced;
  EXPECT_NE(traced.find("mouse move dropped"), std::string::npos) << traced;
}

class ScreenCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(kScreenW, kScreenH, test_support::kWaitTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    m_server.ExportDisplay();
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    ASSERT_TRUE(m_window.Create("capture target", kWinX, kWinY, kWinW, kWinH, kColour));
    ASSERT_NE(m_window.X11Window(), 0u);
  }
  void TearDown() override {
    m_window.Destroy();
    platform::CloseScreenConnection();
    platform::StopUiThread();
  }

  // Waits until the desktop shows the window's colour at its place.
  void WaitForWindowShown() {
    MGLScreenCapture capture;
    capture.SetCapturePosition(kWinX, kWinY);
    capture.SetCaptureSize(kWinW, kWinH);
    ASSERT_TRUE(Eventually("the window on the screen", [&] {
      MGLImage* image = capture.Capture();
      return image && AllOf(Pixels(image), kColour, size_t(kWinW) * kWinH);
    }));
  }

  // Moves the pointer into the window (keys go where the pointer is) and
  // forgets what that brought.
  void PointAtWindow() {
    MGLScreenCapture::MoveMouse(kWinX + 10, kWinY + 10, false);
    ASSERT_TRUE(Eventually("the pointer in the window", [&] {
      for (const auto& e : m_window.Events())
        if (e.kind == UiProbeWindow::Event::motion && e.x == 10 && e.y == 10) return true;
      return false;
    }));
    m_window.ClearEvents();
  }

  std::vector<UiProbeWindow::Event> WaitForEvents(size_t count) {
    std::vector<UiProbeWindow::Event> events;
    EXPECT_TRUE(Eventually(std::to_string(count) + " events", [&] {
      events = m_window.Events();
      return events.size() >= count;
    }));
    platform::Sleep(50);  // nothing more may follow
    return m_window.Events();
  }

  platform::XvfbServer m_server;
  UiProbeWindow m_window;
};

TEST_F(ScreenCaptureX11, CapturesByRectangleAndByWindowExactly) {
  WaitForWindowShown();

  // A rectangle that reaches past the screen's left and top edges: the part
  // outside is 0, the window is where it is.
  MGLScreenCapture desktop;
  desktop.SetCapturePosition(-10, -5);
  desktop.SetCaptureSize(kWinX + kWinW + 10, kWinY + kWinH + 5);
  MGLImage* image = desktop.Capture();
  ASSERT_NE(image, nullptr);
  const auto pixels = Pixels(image);
  const int32_t w = kWinX + kWinW + 10;
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[size_t(5 + kWinY) * w + 10 + kWinX], kColour);
  EXPECT_EQ(pixels[size_t(5 + kWinY + kWinH - 1) * w + 10 + kWinX + kWinW - 1], kColour);
  EXPECT_NE(pixels[size_t(5 + kWinY - 1) * w + 10 + kWinX], kColour);

  MGLScreenCapture byWindow;
  byWindow.SetTargetWindow(m_window.X11Window(), 0, 0);
  byWindow.SetCaptureSize(kWinW, kWinH);
  image = byWindow.Capture();
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(AllOf(Pixels(image), kColour, size_t(kWinW) * kWinH));

  // The same size keeps the image and its pixels; another makes a new one.
  MGLImageBuffer* buffer = image->GetBuffer();
  byWindow.SetCaptureSize(kWinW, kWinH);
  EXPECT_EQ(image->GetBuffer(), buffer);
  EXPECT_TRUE(AllOf(Pixels(image), kColour, size_t(kWinW) * kWinH));
  byWindow.SetCaptureSize(kWinW + 6, kWinH);
  image = byWindow.Capture();
  ASSERT_NE(image, nullptr);
  const auto wider = Pixels(image);
  ASSERT_EQ(wider.size(), size_t(kWinW + 6) * kWinH);
  EXPECT_EQ(wider[kWinW - 1], kColour);
  EXPECT_EQ(wider[kWinW], 0u);  // beyond the window

  // The stream's capture uses the window's size while it lives...
  MGLScreenCapture streamed;
  streamed.SetTargetWindow(m_window.X11Window(), 0, 0);
  MGLStreamCaptureArea area{m_window.X11Window(), 0, 0, 0, 0};
  MGLStreamPicture picture;
  ASSERT_TRUE(mglStreamCapturePicture(streamed, area, picture));
  EXPECT_EQ(picture.width, kWinW);
  EXPECT_EQ(picture.height, kWinH);
  EXPECT_EQ(picture.pixels[0] | picture.pixels[1] << 8 | picture.pixels[2] << 16, kColour);

  // ...and a destroyed window captures nothing; the stream falls back to
  // the whole screen.
  const uint64_t gone = m_window.X11Window();
  m_window.Destroy();
  int32_t w0 = 0, h0 = 0;
  ASSERT_TRUE(Eventually("the window to go", [&] { return !platform::GetCaptureWindowSize(gone, &w0, &h0); }));
  EXPECT_EQ(byWindow.Capture(), nullptr);
  ASSERT_TRUE(mglStreamCapturePicture(streamed, area, picture));
  EXPECT_EQ(area.window, 0u);
  EXPECT_EQ(area.width, kScreenW);
  EXPECT_EQ(picture.width, kScreenW);
  EXPECT_EQ(picture.height, kScreenH);
  EXPECT_EQ(streamed.GetTargetWindow(), 0u);
  EXPECT_TRUE(streamed.GetCaptureLayered());
}

// A window that a compositor keeps off the screen is read whole from its
// pixmap, even the part that lies beyond the screen's edge.
TEST_F(ScreenCaptureX11, RedirectedWindowIsCapturedWholeFromItsPixmap) {
  UiProbeWindow half;
  ASSERT_TRUE(half.Create("half off", kScreenW - 24, 100, kWinW, kWinH, 0x20A040));
  if (!half.RedirectOffscreen()) GTEST_SKIP() << "no Composite extension";
  MGLScreenCapture byWindow;
  byWindow.SetTargetWindow(half.X11Window(), 0, 0);
  byWindow.SetCaptureSize(kWinW, kWinH);
  EXPECT_TRUE(Eventually("the whole window in its pixmap", [&] {
    MGLImage* image = byWindow.Capture();
    return image && AllOf(Pixels(image), 0x20A040, size_t(kWinW) * kWinH);
  }));
  half.Destroy();
}

TEST_F(ScreenCaptureX11, KeysArriveAsSent) {
  WaitForWindowShown();
  PointAtWindow();
  using E = UiProbeWindow::Event;

  // 0x41 alone: one press and one release of A.
  MGLScreenCapture::SendKey(0x41, false);
  MGLScreenCapture::SendKey(0x41, true);
  auto events = WaitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, E::keyDown);
  EXPECT_EQ(events[0].key, "A");
  EXPECT_EQ(events[1].kind, E::keyUp);
  EXPECT_EQ(events[1].key, "A");
  m_window.ClearEvents();

  // Releasing right shift releases shift too (the server passes a release
  // only for a key that is down, so left shift is held first).
  MGLScreenCapture::SendKey(0x10, false);
  MGLScreenCapture::SendKey(0xA1, false);
  MGLScreenCapture::SendKey(0xA1, true);
  events = WaitForEvents(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].kind, E::keyUp);
  EXPECT_EQ(events[2].key, "Right Shift");
  EXPECT_EQ(events[3].kind, E::keyUp);
  EXPECT_EQ(events[3].key, "Left Shift");
}

TEST_F(ScreenCaptureX11, MouseCodesWheelAndMovesArriveInOrder) {
  WaitForWindowShown();
  PointAtWindow();
  using E = UiProbeWindow::Event;

  for (int32_t code = 0; code <= 10; ++code) EXPECT_EQ(MGLScreenCapture::SendMouseButton(code, 256), 0);
  EXPECT_EQ(MGLScreenCapture::SendMouseButton(11, 256), 0);  // nothing
  // Half a notch twice: one notch on the second call.
  MGLScreenCapture::SendMouseButton(6, -128);
  MGLScreenCapture::SendMouseButton(6, -128);
  struct Expected {
    E::Kind kind;
    int32_t x, y;
  } const expected[] = {
      {E::buttonDown, 1, 0}, {E::buttonUp, 1, 0}, {E::buttonDown, 3, 0}, {E::buttonUp, 3, 0},
      {E::buttonDown, 2, 0}, {E::buttonUp, 2, 0}, {E::wheel, 0, 1},      {E::buttonDown, 4, 0},
      {E::buttonUp, 4, 0},   {E::buttonDown, 5, 0}, {E::buttonUp, 5, 0}, {E::wheel, 0, -1},
  };
  auto events = WaitForEvents(std::size(expected));
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].x, expected[i].x);
    EXPECT_EQ(events[i].y, expected[i].y);
  }
  m_window.ClearEvents();

  // Absolute moves land on the pixel asked for; relative ones move by it.
  MGLScreenCapture::MoveMouse(kWinX + 50, kWinY + 40, false);
  MGLScreenCapture::MoveMouse(-3, -2, true);
  MGLScreenCapture::MoveMouse(kWinX + 1, kWinY + 2, false);
  events = WaitForEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, E::motion);
  EXPECT_EQ(events[0].x, 50);
  EXPECT_EQ(events[0].y, 40);
  EXPECT_EQ(events[1].x, 47);
  EXPECT_EQ(events[1].y, 38);
  EXPECT_EQ(events[2].x, 1);
  EXPECT_EQ(events[2].y, 2);
}

// Starts a server on a display number far above the lowest free ones,
// which the servers of tests running beside this one take, so that no
// other server comes up on the number once this one is ended.
bool StartAboveOthers(platform::XvfbServer& server, int* number) {
  const int base = 300 + int(platform::CurrentProcessId() % 400);
  for (int i = 0; i < 40; ++i)
    if (server.StartOn(base + i * 7, kScreenW, kScreenH, 10000)) {
      *number = base + i * 7;
      return true;
    }
  return false;
}

// A server that goes away under a connection (another program's Xvfb on
// the display number, ended meanwhile) fails the calls on it; the process
// lives on. Xlib's own handler would end it from the calling thread.
TEST(ScreenCapture, AServerThatGoesAwayFailsTheCallsAndTheProcessLivesOn) {
  platform::XvfbServer server;
  int number = 0;
  if (!StartAboveOthers(server, &number)) GTEST_SKIP() << "Xvfb is not available";
  ScopedEnv display("DISPLAY", server.Display());
  std::vector<uint8_t> pixels(size_t(kWinW) * kWinH * 4);
  platform::ScreenPixels target;
  target.pixels = pixels.data();
  target.width = kWinW;
  target.height = kWinH;
  target.stride = kWinW * 4;
  ASSERT_TRUE(platform::CaptureScreenPixels(0, 0, target));
  server.Stop();
  EXPECT_FALSE(platform::CaptureScreenPixels(0, 0, target));
  int32_t w = 0, h = 0;
  EXPECT_FALSE(platform::GetScreenSize(&w, &h));  // the lost connection is not used again
  // A server on the display again is connected anew.
  platform::XvfbServer next;
  int nextNumber = 0;
  ASSERT_TRUE(StartAboveOthers(next, &nextNumber));
  ScopedEnv nextDisplay("DISPLAY", next.Display());
  EXPECT_TRUE(platform::CaptureScreenPixels(0, 0, target));
  // Ended while the connection was idle, and started again on the same
  // number: the first call reaches the new server, not the ended one's
  // connection.
  next.Stop();
  platform::XvfbServer again;
  ASSERT_TRUE(again.StartOn(nextNumber, kScreenW, kScreenH, 10000));
  ScopedEnv againDisplay("DISPLAY", again.Display());
  EXPECT_TRUE(platform::CaptureScreenPixels(0, 0, target));
}

// A stopped test server gives DISPLAY back: the tests after it must not
// reach a server another program starts on the freed number.
TEST(ScreenCapture, AStoppedTestServerGivesTheDisplayBack) {
  ScopedEnv before("DISPLAY", ":4242");
  {
    platform::XvfbServer server;
    if (!server.Start(kScreenW, kScreenH, 10000)) GTEST_SKIP() << "Xvfb is not available";
    server.ExportDisplay();
    EXPECT_EQ(std::string(std::getenv("DISPLAY")), server.Display());
    server.Stop();
    EXPECT_STREQ(std::getenv("DISPLAY"), ":4242");
    // Changed by someone else meanwhile: left alone.
    ASSERT_TRUE(server.Start(kScreenW, kScreenH, 10000));
    server.ExportDisplay();
    setenv("DISPLAY", ":4343", 1);
  }
  EXPECT_STREQ(std::getenv("DISPLAY"), ":4343");
  unsetenv("DISPLAY");
  {
    platform::XvfbServer server;
    ASSERT_TRUE(server.Start(kScreenW, kScreenH, 10000));
    server.ExportDisplay();
  }
  EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
}

}  // namespace
}  // namespace MirelGL
