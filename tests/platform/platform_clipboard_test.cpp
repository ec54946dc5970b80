// The clipboard's text through SDL, on the offscreen driver and once on a
// real X server (a private Xvfb; skipped when Xvfb is not installed).
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui_thread.h"
#include "platform/x11_probe.h"

namespace platform_clipboard_test {

void ExpectTextRoundTrips() {
  const std::u16string text = u"日本語😀 and ASCII";
  ASSERT_TRUE(platform::SetClipboardText(text.c_str()));
  EXPECT_TRUE(platform::HasClipboardText());
  std::u16string got = u"stale";
  ASSERT_TRUE(platform::GetClipboardText(&got));
  EXPECT_EQ(got, text);

  // Null and empty: an empty text, read as no text.
  for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
    ASSERT_TRUE(platform::SetClipboardText(empty));
    got = u"stale";
    EXPECT_FALSE(platform::GetClipboardText(&got));
    EXPECT_EQ(got, u"");
    EXPECT_FALSE(platform::HasClipboardText());
  }

  // Invalid UTF-8 from elsewhere and an unpaired surrogate of ours.
  ASSERT_TRUE(platform::SetClipboardUtf8ForTest("a\xFF" "b\xE6\x97"));
  ASSERT_TRUE(platform::GetClipboardText(&got));
  EXPECT_EQ(got, u"a\uFFFDb\uFFFD\uFFFD");
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  ASSERT_TRUE(platform::SetClipboardText(lone));
  ASSERT_TRUE(platform::GetClipboardText(&got));
  EXPECT_EQ(got, u"x\uFFFDy");
  // A length cuts the text.
  ASSERT_TRUE(platform::SetClipboardText(u"abcdef", 3));
  ASSERT_TRUE(platform::GetClipboardText(&got));
  EXPECT_EQ(got, u"abc");
}

TEST(PlatformClipboard, OffscreenTextRoundTrips) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  ExpectTextRoundTrips();
  // On the UI thread the calls run at once.
  bool inner = false;
  ASSERT_TRUE(platform::RunOnUiThread([&] {
    inner = platform::SetClipboardText(u"inside") && platform::HasClipboardText();
  }));
  EXPECT_TRUE(inner);
  platform::StopUiThread();
}

TEST(PlatformClipboard, X11TextRoundTrips) {
  platform::XvfbServer server;
  if (!server.Start(320, 240, 10000)) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  platform::StopUiThread();
  ASSERT_TRUE(platform::StartUiThread("x11"));
  ASSERT_EQ(platform::UiVideoDriver(), "x11");
  ExpectTextRoundTrips();
  platform::StopUiThread();
}

}  // namespace
