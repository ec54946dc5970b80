/*
 * Runs dialogs without a real window and checks what they show, return and call back.
 * SampleTemplate supplies the controls, and SampleDialog records its callbacks so that a test can
 * compare them after DoModal returns. The terminal tests point the dialog layer's options at
 * temporary files, run the dialog and search the captured text; the last test puts its own front
 * end in place instead. Options and front end are shared by the whole process, so each test that
 * sets them also sets them back before its streams or objects go away.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/message_box.h"
#include "support/utf8.h"

namespace platform_dialog_test {

// The buttons 1 and 2 are the default and the cancel button. The tests rely on these ids and on
// the text 1001 and the group box 1000, and some add a progress bar 1002.
platform::DialogTemplate SampleTemplate() {
  platform::DialogTemplate t;
  t.caption = "%APP%";
  t.width = 212;
  t.height = 87;
  t.controls = {
      {1, platform::ControlKind::DefaultPushButton, "開始", 66, 66, 50, 14},
      {2, platform::ControlKind::PushButton, "終了", 119, 66, 50, 14},
      {1001, platform::ControlKind::StaticText, "本文", 17, 29, 181, 25},
      {1000, platform::ControlKind::GroupBox, "枠", 7, 14, 198, 46},
  };
  return t;
}

// OnOK only counts and does not end the dialog, so a run goes on until button 2, the end of input
// or EndDialog ends it.
class SampleDialog : public platform::Dialog {
 public:
  SampleDialog() : Dialog(SampleTemplate()) {}
  bool OnInitDialog() override {
    // Replaces the template's caption before the dialog is shown; the first terminal test looks
    // for this text.
    SetCaption("見出し");
    AppendSystemMenuSeparator();
    AppendSystemMenuEntry(16, "版");
    return true;
  }
  void OnOK() override { ++okPressed; }  // stays open, like a failed start
  void OnSysCommand(uint32_t id) override { sysCommands.push_back(id); }
  int okPressed = 0;
  std::vector<uint32_t> sysCommands;
};

// Runs the dialog on prepared input and returns all it printed. With pressDefault the default
// button is pressed without an answer from the input.
std::string RunTerminal(SampleDialog& d, const std::string& input, bool pressDefault, int* result) {
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  fputs(input.c_str(), in);
  // Writing left the position at the end; without the rewind the dialog would meet the end of
  // input at once and cancel.
  rewind(in);
  platform::TerminalDialogOptions options;
  options.input = in;
  options.output = out;
  options.pressDefaultOnce = pressDefault;
  platform::SetTerminalDialogOptions(options);
  *result = d.DoModal();
  // The options name both streams, so they are reset before the streams are closed below.
  platform::SetTerminalDialogOptions({});
  // Besides going back to the start, this is the repositioning C requires between writing a stream
  // and reading it.
  rewind(out);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
  fclose(in);
  fclose(out);
  return text;
}


TEST(PlatformDialog, TerminalShowsTextsAndMapsAnswersToButtonsAndMenu) {
  SampleDialog d;
  int result = 0;
  // Four answers: an empty line presses the default button, "1" presses it by number, "a" picks
  // the menu entry and "2" cancels.
  std::string shown = RunTerminal(d, "\n1\na\n2\n", false, &result);
  EXPECT_EQ(d.okPressed, 2);  // Enter and "1"
  EXPECT_EQ(d.sysCommands, std::vector<uint32_t>{16});
  EXPECT_EQ(result, 2);  // ended by the cancel button
  EXPECT_NE(shown.find(U8(u8"== 見出し ==")), std::string::npos);
  EXPECT_NE(shown.find(U8(u8"[枠]")), std::string::npos);
  // Buttons are listed by number and menu entries by letter; the separator added before the entry
  // uses up no letter.
  EXPECT_NE(shown.find(U8(u8"1) 開始 (Enter)  2) 終了  a) 版")), std::string::npos);
}

// An empty input must end the dialog as button 2 would, not hang or press the default button.
TEST(PlatformDialog, EndOfInputCancels) {
  SampleDialog d;
  int result = 0;
  RunTerminal(d, "", false, &result);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(d.okPressed, 0);
}

TEST(PlatformDialog, PressDefaultOncePressesItThenCancelsAnOpenDialog) {
  SampleDialog d;
  int result = 0;
  // The two "1" answers must stay unread: had they been taken, okPressed would be above 1. OnOK
  // leaves the dialog open, so it is then cancelled with 2.
  RunTerminal(d, "1\n1\n", true, &result);
  EXPECT_EQ(d.okPressed, 1);
  EXPECT_EQ(result, 2);
}

// Texts and controls work on a dialog that was never run. An id that is not in the template gives
// false on setting and an empty text on reading.
TEST(PlatformDialog, ItemTextsAndControls) {
  SampleDialog d;
  EXPECT_TRUE(d.SetItemText(1001, "新しい本文"));
  EXPECT_EQ(d.GetItemText(1001), "新しい本文");
  EXPECT_FALSE(d.SetItemText(4242, "x"));
  EXPECT_EQ(d.GetItemText(4242), "");
  ASSERT_NE(d.FindControl(1000), nullptr);
  EXPECT_EQ(d.FindControl(1000)->kind, platform::ControlKind::GroupBox);
}

// Wide texts keep what Shift-JIS lacks; bars clamp to their range; a
// dialog can be changed and ended from another thread while it runs.
TEST(PlatformDialog, WideTextsProgressAndEndingFromAnotherThread) {
  platform::DialogTemplate t = SampleTemplate();
  // The dialog then reads no answers, which is why the options below name only an output.
  t.terminalWatchesOnly = true;
  t.controls.push_back({1002, platform::ControlKind::ProgressBar, "", 10, 35, 100, 10});
  platform::Dialog d(t);
  // (Texts outside the checks: their stringified form must be Shift-JIS.)
  const std::u16string body = u"한국어 € 本文", caption = u"見出し€";
  EXPECT_TRUE(d.SetItemText(1001, body.c_str()));
  EXPECT_EQ(d.GetItemTextWide(1001), body);
  d.SetCaption(caption.c_str());
  EXPECT_EQ(d.CaptionWide(), caption);
  // The narrow caption has '?' where Shift-JIS lacks the euro sign, while the wide one above kept
  // it.
  EXPECT_EQ(d.Caption(), "見出し?");

  platform::ProgressState p;
  ASSERT_TRUE(d.GetProgress(1002, &p));
  EXPECT_EQ(p.high, 100);  // a new bar's range
  EXPECT_FALSE(d.SetProgressPosition(1001, 5));  // not a bar
  EXPECT_TRUE(d.SetProgressRange(1002, 0, 10));
  // 50 lies above the range 0 to 10: the call succeeds and the position becomes 10.
  EXPECT_TRUE(d.SetProgressPosition(1002, 50));
  ASSERT_TRUE(d.GetProgress(1002, &p));
  EXPECT_EQ(p.position, 10);

  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  platform::TerminalDialogOptions options;
  options.output = out;
  platform::SetTerminalDialogOptions(options);
  int result = 0;
  // The thread writes result, which is read only after the join.
  std::thread modal([&] { result = d.DoModal(); });
  // A watching dialog asks nothing: only EndDialog from here ends it.
  while (ftell(out) <= 0) std::this_thread::yield();  // shown
  // Position 1 in the range 0 to 4 is the 25% looked for below, though the dialog ends right after
  // the change.
  d.SetProgressRange(1002, 0, 4);
  d.SetProgressPosition(1002, 1);
  d.EndDialog(7);
  modal.join();
  platform::SetTerminalDialogOptions({});
  EXPECT_EQ(result, 7);
  std::string text;
  rewind(out);
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  fclose(out);
  EXPECT_NE(text.find("25%"), std::string::npos) << text;  // the state at the end is shown
}

// A watching dialog ended while it was set up (shown and closed at once by
// another thread) still shows its caption and its last state.
TEST(PlatformDialog, WatchingDialogEndedDuringSetUpShowsItsState) {
  // Ends itself inside OnInitDialog, before DoModal has anything to wait for. Position 2 of 4 must
  // still appear as 50%, and the 3 given to EndDialog must still be DoModal's result.
  struct EndsAtOnce : platform::Dialog {
    using Dialog::Dialog;
    bool OnInitDialog() override {
      SetCaption(u"見出し");
      SetProgressRange(1002, 0, 4);
      SetProgressPosition(1002, 2);
      EndDialog(3);
      return true;
    }
  };
  platform::DialogTemplate t = SampleTemplate();
  t.terminalWatchesOnly = true;
  t.controls.push_back({1002, platform::ControlKind::ProgressBar, "", 10, 35, 100, 10});
  EndsAtOnce d(t);
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  platform::TerminalDialogOptions options;
  options.output = out;
  platform::SetTerminalDialogOptions(options);
  EXPECT_EQ(d.DoModal(), 3);
  platform::SetTerminalDialogOptions({});
  std::string text;
  rewind(out);
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  fclose(out);
  EXPECT_NE(text.find("50%"), std::string::npos) << text;
  EXPECT_NE(text.find(U8(u8"== 見出し ==")), std::string::npos) << text;
}

TEST(PlatformDialog, WindowedFrontEndsPlugIn) {
  // DoModal hands the dialog to Run, which plays the user: button 1 reaches OnOK and leaves the
  // dialog open, button 2 ends it with 2.
  struct Scripted : platform::DialogFrontEnd {
    void Run(platform::Dialog& d) override {
      d.OnSysCommand(16);
      d.PressButton(1);
      d.PressButton(2);
    }
  } scripted;
  platform::SetDialogFrontEnd(&scripted);
  SampleDialog d;
  EXPECT_EQ(d.DoModal(), 2);
  // The front end was registered by the address of a local object, so it is taken out before that
  // object goes out of scope.
  platform::SetDialogFrontEnd(nullptr);
  EXPECT_EQ(d.okPressed, 1);
  EXPECT_EQ(d.sysCommands.size(), 1u);
}

}  // namespace platform_dialog_test
