// Tests of windows on a real X server: a private Xvfb, the windowed UI on
// it, and a second X client that looks at the windows from outside, as a
// user would. Skipped when Xvfb is not installed. With
// QUILLON_SCREENSHOT_DIR set, captures are also written there as PNG files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/png_image.h"
#include "platform/ui_thread.h"
#include "platform/windowed_ui.h"
#include "platform/x11_probe.h"
#include "tests/support/eventually.h"

namespace test_support {

class XvfbUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(1024, 768, kWaitTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    m_server.ExportDisplay();
    ASSERT_TRUE(platform::UseWindowedUiIfDisplay());
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    ASSERT_TRUE(m_probe.Open(m_server.Display()));
  }
  void TearDown() override { platform::StopWindowedUi(); }

  // The window as the server shows it, once that is what the program last
  // drew (its frame is taken anew at each try: a window drawn again after a
  // change must settle).
  platform::PixelImage Capture(const std::string& titleUtf8, const char* screenshotName,
                               platform::UiWindowInfo* info = nullptr) {
    platform::X11Probe::Window w;
    EXPECT_TRUE(m_probe.WaitForWindow(titleUtf8, kWaitTimeoutMs, &w)) << "no window " << titleUtf8;
    platform::UiWindowInfo own;
    if (!info) info = &own;
    EXPECT_TRUE(platform::WaitForUiWindow(titleUtf8, kWaitTimeoutMs, info))
        << "timed out waiting for the program to draw " << titleUtf8;
    platform::PixelImage drawn, shown;
    EXPECT_TRUE(Eventually("the server to show what was drawn in " + titleUtf8, [&] {
      return platform::CaptureUiWindow(info->id, &drawn) && m_probe.Capture(w, &shown) && Same(drawn, shown);
    }));
    if (const char* dir = std::getenv("QUILLON_SCREENSHOT_DIR"))
      platform::WritePngFile(std::string(dir) + "/" + screenshotName, shown);
    return shown;
  }

  static bool Same(const platform::PixelImage& a, const platform::PixelImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      if ((a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF)) return false;
    return true;
  }

  platform::XvfbServer m_server;
  platform::X11Probe m_probe;
};

}  // namespace test_support
