// The text input dialog in a window (SDL's offscreen driver), driven by
// scripted input as a user gives it.
#include "system/s_message_edit_box_dialog.h"

#include <gtest/gtest.h>

#include "platform/form_paint.h"
#include "tests/system/dialog_support.h"


namespace s_message_edit_box_dialog_test {
using MSystem::MessageEditBox;
using MSystem::SMessageEditBoxDialog;
using MSystem::SString;
using platform::UiKey;
using platform::UiWindowInfo;
using namespace dialog_test;

// The title the dialog takes when the caption is null or empty.
const std::string kDefaultTitle = U8(u8"文字列入力");

// Starts the offscreen UI for each test and stops it afterwards. The box blocks its caller, so it
// runs on a background thread while the test thread finds its window by title, sends input by
// window id and then reads the result.
class MessageEditBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartWindowedUi("offscreen")); }
  void TearDown() override { platform::StopWindowedUi(); }

  // Opens the box on a thread of its own; text is in and out.
  struct Box {
    // Declared before run, so the text is already built when the thread starts to use it.
    SString text;
    Background<int32_t> run;
    Box(const char16_t* initial, const char16_t* message, const char16_t* caption, uint32_t flags)
        : text(initial), run([this, message, caption, flags] { return MessageEditBox(text, message, caption, flags, nullptr); }) {}
  };
  // The result refers into w, or to an empty item if the field is missing. When w is a temporary,
  // use it within the same expression or copy it.
  static const platform::FormItem& Edit(const UiWindowInfo& w) {
    const platform::FormItem* edit = w.Control(SMessageEditBoxDialog::kEditField);
    EXPECT_NE(edit, nullptr);
    static platform::FormItem none;
    return edit ? *edit : none;
  }
  // Polls with a fresh snapshot each time, because the dialog handles sent input on its own
  // thread.
  static ::testing::AssertionResult EditShows(uint32_t id, const std::u16string& text) {
    return Eventually("the edit field to hold the text", [&] { return Edit(Current(id)).text == text; });
  }
};

TEST_F(MessageEditBoxTest, EmptyMessageHidesItsLineAndShortensTheDialog) {
  int withHeight, withEditY;
  {
    Box box(u"", u"名前を入力してください", u"with", 0);
    UiWindowInfo w = WaitWindow("with");
    withHeight = w.height;
    withEditY = Edit(w).rect.y;
    ASSERT_EQ(w.textsUtf8.size(), 1u);
    EXPECT_EQ(w.textsUtf8[0].second, U8(u8"名前を入力してください"));
    platform::SendUiKey(w.id, UiKey::Escape);
    ASSERT_TRUE(box.run.Finish());
  }
  Box box(u"", u"", u"without", 0);
  UiWindowInfo w = WaitWindow("without");
  // The message line's height comes from the template. If it were 20, the dialog without a message
  // would be 20 shorter and its edit field 20 higher.
  const int line = SMessageEditBoxDialog::BuildTemplate(true, 0).controls[2].height;
  EXPECT_GT(line, 0);
  EXPECT_TRUE(w.textsUtf8.empty());  // hidden
  EXPECT_EQ(withHeight - w.height, line);
  EXPECT_EQ(withEditY - Edit(w).rect.y, line);
  EXPECT_EQ(Edit(w).style, 0u);  // the field keeps its plain style
  EXPECT_EQ(w.focusId, SMessageEditBoxDialog::kEditField);
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(box.run.Finish());
}

TEST_F(MessageEditBoxTest, SeveralLinesTakeEnterAndGrowTheField) {
  int plainHeight;
  {
    Box box(u"", u"m", u"one line", 0);
    UiWindowInfo w = WaitWindow("one line");
    // The height of a one-line field, kept as the measure for the larger field below.
    plainHeight = Edit(w).rect.height;
    platform::SendUiKey(w.id, UiKey::Escape);
    ASSERT_TRUE(box.run.Finish());
  }
  Box box(u"", u"m", u"lines", SMessageEditBoxDialog::kMultiLine);
  UiWindowInfo w = WaitWindow("lines");
  const platform::Rect edit = Edit(w).rect;
  EXPECT_EQ(edit.height, 5 * plainHeight);
  // Buttons 1 (OK) and 2 (cancel) must move down with the taller field, or it would cover them.
  EXPECT_GE(ButtonRect(w, 1).y, edit.Bottom());
  EXPECT_GE(ButtonRect(w, 2).y, edit.Bottom());
  platform::SendUiText(w.id, "first");
  platform::SendUiKey(w.id, UiKey::Enter);
  platform::SendUiText(w.id, "second");
  ASSERT_TRUE(EditShows(w.id, u"first\nsecond"));
  EXPECT_FALSE(box.run.Done());  // Enter did not press OK
  // Enter now makes a new line, so OK has to be clicked.
  ClickAt(w, ButtonRect(w, 1));
  ASSERT_TRUE(box.run.Finish());
  EXPECT_EQ(box.run.Result(), 0);
  EXPECT_TRUE(box.text == u"first\nsecond");
}

TEST_F(MessageEditBoxTest, DigitsOnlyFieldShowsPasswordMarks) {
  Box box(u"", u"PIN", u"pin", SMessageEditBoxDialog::kDigitsOnly | SMessageEditBoxDialog::kPassword);
  UiWindowInfo w = WaitWindow("pin");
  // The letters are dropped as they are typed, so "a1b2" leaves "12".
  platform::SendUiText(w.id, "a1b2");
  ASSERT_TRUE(EditShows(w.id, u"12"));
  platform::FormItem edit = Edit(Current(w.id));
  // Only the shown text is masked; the item itself still holds the digits, and these are what OK
  // returns.
  EXPECT_EQ(platform::EditShownText(edit, nullptr), u"\u25CF\u25CF");
  platform::SendUiKey(w.id, UiKey::Enter);  // OK
  ASSERT_TRUE(box.run.Finish());
  EXPECT_EQ(box.run.Result(), 0);
  EXPECT_TRUE(box.text == u"12");
}

TEST_F(MessageEditBoxTest, LongTextIsReadBackWhole) {
  std::u16string initial;
  // Every third character is a kanji and the others are letters: 語, b, c, 語, e and so on. With the
  // "!" typed below, 301 characters must come back, so a short fixed buffer on the way would show.
  for (int i = 0; i < 300; ++i) initial.push_back(i % 3 ? u'a' + i % 26 : u'語');
  Box box(initial.c_str(), u"m", u"long", 0);
  UiWindowInfo w = WaitWindow("long");
  platform::SendUiText(w.id, "!");
  ASSERT_TRUE(EditShows(w.id, initial + u"!"));
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(box.run.Finish());
  EXPECT_EQ(box.run.Result(), 0);
  EXPECT_EQ(std::u16string(box.text.GetString()), initial + u"!");
}

TEST_F(MessageEditBoxTest, DefaultCaptionAndCancelLeaveTheText) {
  struct Case {
    const char16_t* caption;
    bool closeBox;  // else キャンセル
  };
  // The two rounds pair both captions that lead to the default title with both ways to cancel.
  for (const Case& c : {Case{nullptr, true}, Case{u"", false}}) {
    Box box(u"元のまま", u"m", c.caption, 0);
    UiWindowInfo w = WaitWindow(kDefaultTitle);
    platform::SendUiText(w.id, "typed");
    ASSERT_TRUE(EditShows(w.id, u"元のままtyped"));
    if (c.closeBox)
      platform::SendUiClose(w.id);
    else
      ClickAt(w, ButtonRect(w, 2));
    ASSERT_TRUE(box.run.Finish());
    // A cancelled box returns 1 and leaves the caller's string as it was, although the field
    // already showed the typed text.
    EXPECT_EQ(box.run.Result(), 1);
    EXPECT_TRUE(box.text == u"元のまま");
    // Both rounds use the same title, so without this wait the next one could find the old window.
    ASSERT_TRUE(platform::WaitForUiWindowGone(kDefaultTitle, kTimeoutMs));
  }
}

TEST_F(MessageEditBoxTest, JapaneseTextByCompositionIsTakenOnOk) {
  Box box(u"", u"名前", u"ime", 0);
  UiWindowInfo w = WaitWindow("ime");
  platform::SendUiComposition(w.id, U8(u8"やまだ"));
  ASSERT_TRUE(Eventually("the composition", [&] { return Edit(Current(w.id)).composition == u"やまだ"; }));
  EXPECT_TRUE(Edit(Current(w.id)).text.empty());  // not taken yet
  // An empty composition ends the pending one; the accepted text then arrives as ordinary input.
  platform::SendUiComposition(w.id, "");
  // The last character lies outside the 16-bit range and takes two UTF-16 units (D842 DFB7), so
  // the field holds four units for three characters.
  platform::SendUiText(w.id, U8(u8"山田𠮷"));
  ASSERT_TRUE(EditShows(w.id, u"山田\U00020BB7"));
  ClickAt(w, ButtonRect(w, 1));
  ASSERT_TRUE(box.run.Finish());
  EXPECT_EQ(box.run.Result(), 0);
  EXPECT_EQ(std::u16string(box.text.GetString()), u"山田\U00020BB7");
}

TEST_F(MessageEditBoxTest, OwnerIsDisabledWhileTheBoxRuns) {
  OwnerWindow owner;
  ASSERT_NE(owner.Handle(), nullptr);
  // The box gets a null owner below, so it has to find this window through the list.
  owner.AddToWindowList();  // the default owner
  SString text;
  Background<int32_t> run([&] { return MessageEditBox(text, u"m", u"owned", 0, nullptr); });
  UiWindowInfo w = WaitWindow("owned");
  // Polled, as the box disables its owner on the background thread. After Finish a single check is
  // enough, because the owner must be enabled again before the call returns.
  EXPECT_TRUE(Eventually("the owner disabled", [&] { return !platform::IsWindowEnabled(owner.Handle()); }));
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 1);
  EXPECT_TRUE(platform::IsWindowEnabled(owner.Handle()));
}

TEST_F(MessageEditBoxTest, SecondDoModalWhileOpenIsRefused) {
  SMessageEditBoxDialog dialog;
  Background<int32_t> run([&] { return dialog.DoModal(u"x", u"m", u"once", 0, nullptr); });
  UiWindowInfo w = WaitWindow("once");
  // The same dialog object is still running on the other thread. This call must return 1 at once,
  // and must not replace the text or the result of the first.
  EXPECT_EQ(dialog.DoModal(u"y", u"m", u"twice", 0, nullptr), 1);
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(dialog.GetResult(), 0);
  EXPECT_TRUE(dialog.GetText() == u"x");
}

}  // namespace

namespace s_message_edit_box_dialog_test {

// Without a display the terminal form asks for the text: "=text" replaces
// it, an empty line presses OK.
TEST(MessageEditBoxTerminalTest, TextAnsweredOnTheTerminal) {
  struct Case {
    const char* input;
    int32_t result;
    const char16_t* text;
  };
  const Case cases[] = {
      {"=\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\n\n", 0, u"新しい"},  // "=新しい", then Enter
      {"", 1, u"old"},                                                 // end of input cancels
  };
  for (const Case& c : cases) {
    // Temporary files stand in for the terminal, so the form reads scripted lines and its output
    // stays out of the test log.
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    ASSERT_TRUE(in && out);
    fputs(c.input, in);
    // The form reads from the current position, which is at the end after the write.
    rewind(in);
    platform::TerminalDialogOptions options;
    options.input = in;
    options.output = out;
    platform::SetTerminalDialogOptions(options);
    SString text(u"old");
    // This test does not use the fixture, so no windowed UI is running and the terminal form
    // answers.
    EXPECT_EQ(MessageEditBox(text, u"入力", u"t", 0, nullptr), c.result);
    EXPECT_EQ(std::u16string(text.GetString()), c.text);
    // Reset before the files are closed, or the shared options would keep pointers to closed
    // streams.
    platform::SetTerminalDialogOptions({});
    fclose(in);
    fclose(out);
  }
}

}  // namespace
