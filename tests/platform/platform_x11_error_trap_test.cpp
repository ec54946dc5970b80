// The X error trap outlives the UI thread's video: SDL puts back, when its
// video stops, the handler it found when it started, and then closes its
// connections, whose pending errors reach that handler. A stray wake-up
// event to a destroyed window must not end the program then, nor any error
// on a window that is already gone.
#include <gtest/gtest.h>

#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "platform/x11_screen.h"

namespace platform_x11_error_trap_test {

TEST(PlatformX11ErrorTrap, AStrayWakeAfterTheUiThreadStoppedEndsNothing) {
  platform::XvfbServer server;
  if (!server.Start(320, 240, 10000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  // A client held for the whole test: the server, which resets when its
  // last client leaves and refuses connections meanwhile, never resets
  // under the next round's start.
  platform::X11Probe holder;
  ASSERT_TRUE(holder.Open(server.Display()));
  for (int round = 0; round < 2; ++round) {
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    EXPECT_TRUE(platform::SendStrayX11WakeForTests());
    platform::StopUiThread();
    EXPECT_TRUE(platform::SendStrayX11WakeForTests()) << round;
  }
}

// Errors on a window that is already gone, with the handlers set in the
// order a windowed test sets them: a probe's handler that ignores errors,
// then the UI thread's video (the trap, SDL's handler over it, which hands
// errors back to the trap, and the trap on top again); in the second round
// the UI thread starts first and a new probe comes after. The probe's error
// is ignored as the probe asked, the engine's own call reports it, and an
// error on a connection nobody asked for ends nothing either.
TEST(PlatformX11ErrorTrap, AnErrorOnAGoneWindowEndsNothingWhateverTheHandlersOrder) {
  platform::XvfbServer server;
  if (!server.Start(320, 240, 10000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform::StopUiThread();
    platform::X11Probe probe;
    if (round == 0) {
      ASSERT_TRUE(probe.Open(server.Display()));
    }
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    if (round == 1) {
      ASSERT_TRUE(probe.Open(server.Display()));
    }
    // Any engine call on this thread puts the trap back on top.
    const uint64_t gone = platform::MakeGoneX11WindowForTests();
    ASSERT_NE(gone, 0u);

    platform::X11Probe::Window window;
    window.id = gone;
    window.width = window.height = 1;
    platform::PixelImage image;
    EXPECT_FALSE(probe.Capture(window, &image));
    int32_t x = 0, y = 0, width = 0, height = 0;
    EXPECT_FALSE(platform::GetScreenWindowRect(gone, &x, &y, &width, &height));
    EXPECT_TRUE(platform::AskGoneX11WindowForTests());
    // The trap was found on top by the probe's call: again after the
    // engine's call put it back.
    EXPECT_FALSE(probe.Capture(window, &image));
    platform::StopUiThread();
    EXPECT_TRUE(platform::AskGoneX11WindowForTests());
  }
}

}  // namespace platform_x11_error_trap_test
