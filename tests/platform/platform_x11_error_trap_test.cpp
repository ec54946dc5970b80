// The X error trap outlives the UI thread's video: SDL puts back, when its
// video stops, the handler it found when it started, and then closes its
// connections, whose pending errors reach that handler. A stray wake-up
// event to a destroyed window must not end the program then.
#include <gtest/gtest.h>

#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "platform/x11_screen.h"

namespace platform_x11_error_trap_test {

TEST(PlatformX11ErrorTrap, AStrayWakeAfterTheUiThreadStoppedEndsNothing) {
  platform::XvfbServer server;
  if (!server.Start(320, 240, 10000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  for (int round = 0; round < 2; ++round) {
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    EXPECT_TRUE(platform::SendStrayX11WakeForTests());
    platform::StopUiThread();
    EXPECT_TRUE(platform::SendStrayX11WakeForTests()) << round;
  }
}

}  // namespace platform_x11_error_trap_test
