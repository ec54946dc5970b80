// The progress dialog in a window (SDL's offscreen driver) and in the
// terminal form, driven from the test's thread as a working thread would.
#include "system/s_progressive_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/dialog.h"
#include "platform/windowed_ui.h"
#include "tests/support/eventually.h"
#include "tests/support/utf8.h"


namespace s_progressive_dialog_test {
using MSystem::SProgressiveDialog;
using platform::UiWindowInfo;
using test_support::Eventually;

constexpr int kTimeoutMs = 60000;

class ProgressiveDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartWindowedUi("offscreen")); }
  void TearDown() override {
    m_dialog.Close();
    platform::StopWindowedUi();
  }

  static bool Find(const std::string& title, UiWindowInfo* out) {
    for (const UiWindowInfo& w : platform::UiWindows())
      if (w.titleUtf8 == title) {
        *out = w;
        return true;
      }
    return false;
  }
  // Waits until the window shows the bar's range and position.
  static ::testing::AssertionResult ShowsBar(const std::string& title, int32_t high, int32_t position) {
    return Eventually("the bar at " + std::to_string(position) + " of " + std::to_string(high), [&] {
      UiWindowInfo w;
      if (!Find(title, &w) || w.progress.size() != 1) return false;
      const platform::UiProgressInfo& p = w.progress[0];
      return p.id == SProgressiveDialog::kProgressBar && p.low == 0 && p.high == high && p.position == position;
    });
  }

  SProgressiveDialog m_dialog;
};

TEST_F(ProgressiveDialogWindowTest, ShowsTextsAndScaledProgress) {
  EXPECT_EQ(m_dialog.SetStatus(1, 2), 1);  // closed
  m_dialog.SetCaption(u"ダウンロード中");
  m_dialog.SetMessage(u"データを受け取っています");
  m_dialog.Create();
  UiWindowInfo w;
  ASSERT_TRUE(platform::WaitForUiWindow(U8(u8"ダウンロード中"), kTimeoutMs, &w));
  bool shown = false;
  for (const auto& [id, text] : w.textsUtf8)
    if (id == SProgressiveDialog::kMessageText) shown = text == U8(u8"データを受け取っています");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ShowsBar(U8(u8"ダウンロード中"), 100, 0));  // the bar's own range until the first status

  struct Case {
    uint32_t current, total;
    int32_t high, position;
  };
  const Case cases[] = {
      {50, 100, 100, 50},
      {3000000, 6000000, 6000000 >> 8, 3000000 >> 8},  // halved until the total is below 0x8000
      {0, 0, 0, 0},
      {0x7FFF, 0x8000, 0x4000, 0x3FFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_dialog.SetStatus(c.current, c.total), 0);
    EXPECT_TRUE(ShowsBar(U8(u8"ダウンロード中"), c.high, c.position)) << c.current << "/" << c.total;
  }

  // Texts set while open change the window at once and are not stored.
  m_dialog.SetCaption(u"展開中");
  EXPECT_TRUE(platform::WaitForUiWindow(U8(u8"展開中"), kTimeoutMs, nullptr));
  m_dialog.Close();
  EXPECT_TRUE(platform::WaitForUiWindowGone(U8(u8"展開中"), kTimeoutMs));
  EXPECT_EQ(m_dialog.SetStatus(1, 2), 1);
  m_dialog.Create();
  EXPECT_TRUE(platform::WaitForUiWindow(U8(u8"ダウンロード中"), kTimeoutMs, nullptr));
}

TEST_F(ProgressiveDialogWindowTest, CancelOnlySetsTheFlag) {
  m_dialog.SetCaption(u"処理");
  EXPECT_EQ(m_dialog.Create(nullptr), 0);
  EXPECT_EQ(m_dialog.Create(nullptr), 1);  // already open
  UiWindowInfo w;
  ASSERT_TRUE(platform::WaitForUiWindow(U8(u8"処理"), kTimeoutMs, &w));
  EXPECT_FALSE(m_dialog.IsCanceled());
  ASSERT_EQ(w.buttons.size(), 1u);
  const platform::Rect r = w.buttons[0].second;
  platform::SendUiClick(w.id, r.x + r.width / 2, r.y + r.height / 2);
  EXPECT_TRUE(Eventually("the cancelled flag", [&] { return m_dialog.IsCanceled(); }));
  // The dialog stays, and another Create changes nothing.
  EXPECT_TRUE(m_dialog.IsOpen());
  m_dialog.Create();
  EXPECT_TRUE(m_dialog.IsCanceled());
  // The close box cancels the same way.
  platform::SendUiClose(w.id);
  EXPECT_TRUE(m_dialog.IsOpen());

  m_dialog.Close();
  EXPECT_FALSE(m_dialog.IsOpen());
  EXPECT_TRUE(m_dialog.IsCanceled());  // only Create clears it
  m_dialog.Create();
  EXPECT_FALSE(m_dialog.IsCanceled());
}

// Without a display the terminal form prints what changes until Close.
TEST(ProgressiveDialogTerminalTest, PrintsChangesUntilClosed) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  platform::TerminalDialogOptions options;
  options.output = out;
  platform::SetTerminalDialogOptions(options);
  {
    SProgressiveDialog dialog;
    dialog.SetCaption(u"更新");
    dialog.SetMessage(u"準備中");  // may be replaced before it is printed
    EXPECT_EQ(dialog.Create(nullptr), 0);
    dialog.SetStatus(3000000, 6000000);
    dialog.SetMessage(u"完了");
    EXPECT_EQ(dialog.ShowMessage(u"x", u"y", 0), 0);  // the terminal box answers OK at end of input
    dialog.Close();
  }
  platform::SetTerminalDialogOptions({});
  std::string text;
  rewind(out);
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  fclose(out);
  EXPECT_NE(text.find(U8(u8"== 更新 ==")), std::string::npos) << text;
  EXPECT_NE(text.find(U8(u8"完了")), std::string::npos) << text;
  EXPECT_NE(text.find("50%"), std::string::npos) << text;
}

}  // namespace
