// The clipboard's plain text for the engine, on SDL's offscreen driver,
// and a copy made while a window's UI thread waits for the lock the
// caller holds.
#include "common/mirelgl/window/mgl_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/x11_probe.h"
#include "system/s_procedure.h"
#include "system/s_system.h"
#include "support/eventually.h"

namespace MirelGL {
namespace mgl_clipboard_test {

namespace Clipboard = UI::Clipboard;

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

void ExpectPlaneTextRoundTrips() {
  const char16_t* text = u"日本語😀";
  ASSERT_TRUE(Clipboard::SetPlaneText(text));
  EXPECT_TRUE(Clipboard::HasPlaneText());
  MSystem::SString got;
  ASSERT_TRUE(Clipboard::GetPlaneText(got));
  EXPECT_EQ(got.Compare(text), 0);
  EXPECT_EQ(got.GetTextLength(), 5u);  // the emoji stays one surrogate pair

  for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
    ASSERT_TRUE(Clipboard::SetPlaneText(empty));
    got = u"stale";
    Clipboard::GetPlaneText(got);
    EXPECT_EQ(got.GetTextLength(), 0u);
  }

  // Invalid UTF-8 put there by another program.
  ASSERT_TRUE(platform::SetClipboardUtf8ForTest("\xC3(ok\xF0\x9F"));
  ASSERT_TRUE(Clipboard::GetPlaneText(got));
  EXPECT_EQ(got.Compare(u"\uFFFD(ok\uFFFD\uFFFD"), 0);
}

TEST_F(ClipboardTest, SetHasAndGetPlaneText) { ExpectPlaneTextRoundTrips(); }

TEST(ClipboardX11Test, SetHasAndGetPlaneText) {
  platform::XvfbServer server;
  if (!server.Start(320, 240, 10000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  platform::StopUiThread();
  ASSERT_TRUE(platform::StartUiThread("x11"));
  ExpectPlaneTextRoundTrips();
  platform::StopUiThread();
}

TEST_F(ClipboardTest, AndroidIsThePlatformWord) {
  const uint32_t saved = MSystem::g_infoPlatform.platform;
  EXPECT_FALSE(Clipboard::IsAndroidPlatform());
  MSystem::g_infoPlatform.platform = Clipboard::kAndroidPlatform;
  EXPECT_TRUE(Clipboard::IsAndroidPlatform());
  MSystem::g_infoPlatform.platform = saved;
}

class LockedJob : public MSystem::SProcedure {
 public:
  explicit LockedJob(std::atomic<bool>* ran) : m_ran(ran) {}
  int32_t Run() override {
    *m_ran = true;
    return 0;
  }
  void EndProcedure() override { delete this; }

 private:
  std::atomic<bool>* m_ran;
};

TEST_F(ClipboardTest, CopyHoldingTheGlobalLockWhileAWindowWaitsForIt) {
  MGLGenericWindow window;
  ASSERT_EQ(window.CreateWindow(u"clipboard", 160, 120, 0, nullptr), 0);
  std::atomic<bool> ran{false};
  ASSERT_EQ(window.LockWindow(-1), 0);
  // The window's UI thread runs posted procedures under the window lock:
  // it now waits for the lock this thread holds.
  ASSERT_EQ(window.PostUIThread(new LockedJob(&ran)), 0);
  platform::Sleep(50);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Clipboard::SetPlaneText(u"copied"));
  EXPECT_TRUE(Clipboard::HasPlaneText());
  MSystem::SString got;
  EXPECT_TRUE(Clipboard::GetPlaneText(got));
  EXPECT_EQ(got.Compare(u"copied"), 0);
  window.UnlockWindow();
  test_support::Eventually("the locked job to run", [&] { return ran.load(); });
  EXPECT_TRUE(ran);
  window.CloseWindow();
}

}  // namespace
}  // namespace MirelGL
