// The text edit's input side: code-page characters with lead bytes, keys,
// block indent, mouse selection, composition, clipboard, menu commands and
// the caret blink; on the fixed face (8 / 16 pixels, lines of 16).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "legacy/widget/e_text_edit_sprite.h"
#include "platform/clipboard.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"
#include "tests/legacy/text_edit_test_support.h"
#include "tests/legacy/widget_test_support.h"

namespace e_text_edit_input_test {

// Keys that count as held down. Key() fills the set for one message and empties it again, and
// FakeKeys reads it.
std::set<int32_t> g_down;
// A held key reads as 0x80 in an int16_t, which is positive: the state has to be tested by that
// bit, since a test for a negative value would miss it.
int16_t FakeKeys(int32_t key) { return g_down.count(key) ? int16_t(0x80) : 0; }
// Time in milliseconds, moved only by the tests, so blink phases and drag delays come out the same
// on a slow machine.
uint32_t g_now = 1000;
uint32_t FakeTick() { return g_now; }


// Drives the edit through its message handlers with a fake keyboard and clock. Both sources are
// set through static functions and so belong to the class, not to one edit: a test may make
// several edits, and all of them read the same keys and time.
class TextEditInputTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // The globals outlive a test, so each one starts from no held keys and the same time.
    g_down.clear();
    g_now = 1000;
    ETextEditSprite::SetKeyStateSource(FakeKeys);
    ETextEditSprite::SetTickSource(FakeTick);
  }
  void TearDown() override {
    // The sources would otherwise stay in place for later tests in the same process.
    ETextEditSprite::SetKeyStateSource(nullptr);
    ETextEditSprite::SetTickSource(nullptr);
    WidgetTest::TearDown();
  }
  EditPtr Make(bool multiline, int32_t width, int32_t flags) {
    EditPtr e(new ETextEditSprite);
    const ZGL_EDIT_STYLE style = EditStyle(multiline, width);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(e->CreateEdit(&style), 0);
    e->SetEditFlags(flags);
    return e;
  }
  static bool Send(ETextEditSprite& e, uint32_t message, uintptr_t w, intptr_t l = 0) {
    return e.OnWindowMessage(0, message, w, l);
  }
  static void Type(ETextEditSprite& e, const char* bytes) {
    // Each byte goes as a message of its own, so a double-byte character arrives in two halves.
    // The cast matters where char is signed: 0x82 would otherwise widen to a huge value instead of
    // 130. The loop ends at a NUL, which therefore cannot be typed this way.
    for (const char* p = bytes; *p; ++p) Send(e, platform::WM_CHAR, uint8_t(*p));
  }
  // The held keys last for this one WM_KEYDOWN only, so a modifier cannot leak into the next call.
  // No WM_CHAR follows, so a key that should type a character has to do it in its key handler.
  static bool Key(ETextEditSprite& e, uint32_t key, std::set<int32_t> held = {}) {
    g_down = held;
    const bool handled = Send(e, platform::WM_KEYDOWN, key);
    g_down.clear();
    return handled;
  }
  // Returns a copy, so a later edit does not change a text already taken.
  static std::u16string Text(ETextEditSprite& e) { return e.GetText(); }
};

TEST_F(TextEditInputTest, LeadAndTrailBytesFormOneCharacter) {
  EditPtr e = Make(false, 400, 0);
  // The first half is handled but shows nothing: it waits as the pending lead byte until the next
  // byte completes the pair.
  EXPECT_TRUE(Send(*e, platform::WM_CHAR, 0x82));  // lead byte of あ
  EXPECT_EQ(Text(*e), u"");
  EXPECT_EQ(e->GetPendingLeadByte(), 0x82);
  EXPECT_TRUE(Send(*e, platform::WM_CHAR, 0xA0));
  EXPECT_EQ(Text(*e), u"あ");
  // The literal is split because a hex escape takes every hex digit after it: "\x41c" would be
  // read as one escape. 0x41 alone is the letter A, but after the lead byte 0x83 it is the second
  // half of ア.
  Type(*e, "b\x83\x41" "c");  // b ア c
  EXPECT_EQ(Text(*e), u"あbアc");
  // Without double-byte characters the pair goes and the next byte is typed.
  EditPtr d = Make(false, 400, ZGL_EDIT_DENY_MBCHAR);
  Type(*d, "\x82\xA0x");
  EXPECT_EQ(Text(*d), u"x");
  // WM_IME_CHAR carries the pair in one word.
  EXPECT_TRUE(Send(*e, platform::WM_IME_CHAR, 0x82A2));
  EXPECT_EQ(Text(*e), u"あbアcい");
}

TEST_F(TextEditInputTest, DenyFlagsRefuseTheirCharacters) {
  struct Case {
    int32_t flags;
    const char16_t* kept;
  };
  const Case cases[] = {
      {0, u"aZ5-あ"},
      {ZGL_EDIT_DENY_ALPHABET, u"5-あ"},
      {ZGL_EDIT_DENY_NUMBER, u"aZ-あ"},
      {ZGL_EDIT_DENY_8BIT, u"あ"},
      {ZGL_EDIT_DENY_MBCHAR, u"aZ5-"},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(false, 400, c.flags);
    // Six bytes make five characters. The '-' is neither letter nor digit, so of these flags only
    // the 8-bit one drops it.
    Type(*e, "aZ5-\x82\xA0");
    EXPECT_EQ(Text(*e), c.kept) << c.flags;
  }
}

TEST_F(TextEditInputTest, ReadOnlyRefusesEditsButCopies) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_TAB | ZGL_EDIT_READ_ONLY);
  // Read-only stops input from the user; the program can still set the text.
  e->SetEditText(u"abc");
  e->SetSelection(0, 2);
  EXPECT_FALSE(Send(*e, platform::WM_CHAR, 'x'));
  EXPECT_FALSE(Send(*e, platform::WM_IME_CHAR, 0x82A0));
  EXPECT_FALSE(e->InsertCompositionResult(u"zz", 4));
  // These keys are reported as handled although nothing changes, unlike Ctrl+V and Ctrl+X below,
  // which return false.
  for (uint32_t key : {platform::VK_BACK, platform::VK_DELETE, platform::VK_TAB}) EXPECT_TRUE(Key(*e, key));
  EXPECT_FALSE(Key(*e, 'V', {int32_t(platform::VK_CONTROL)}));
  EXPECT_FALSE(Key(*e, 'X', {int32_t(platform::VK_CONTROL)}));
  EXPECT_TRUE(Key(*e, 'A', {int32_t(platform::VK_CONTROL)}));
  for (uint32_t id : {ZGL_EDIT_CMD_CLEAR, ZGL_EDIT_CMD_CUT, ZGL_EDIT_CMD_PASTE, ZGL_EDIT_CMD_UNDO})
    EXPECT_FALSE(Send(*e, platform::WM_COMMAND, id));
  EXPECT_EQ(Text(*e), u"abc");
  EXPECT_FALSE(e->CanCut());
  EXPECT_FALSE(e->CanPaste());
  EXPECT_TRUE(e->CanCopy());
  // The menu: only Copy enabled.
  EXPECT_TRUE(e->OnRButtonUp(0, 4, 4));
  const auto& menu = e->GetLastMenu();
  // ASSERT, because the loop below indexes four entries.
  ASSERT_EQ(menu.size(), 4u);
  const uint32_t ids[] = {ZGL_EDIT_CMD_CUT, ZGL_EDIT_CMD_COPY, ZGL_EDIT_CMD_PASTE, ZGL_EDIT_CMD_CLEAR};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(menu[i].id, ids[i]);
    EXPECT_EQ(menu[i].enabled, ids[i] == ZGL_EDIT_CMD_COPY);
  }
}

TEST_F(TextEditInputTest, EnterAndAutoIndent) {
  EditPtr single = Make(false, 400, ZGL_EDIT_RETURN);
  Type(*single, "a\r");
  EXPECT_EQ(Text(*single), u"a");
  // The return key adds no line and no undo step to a single-line edit, even with ZGL_EDIT_RETURN
  // set.
  EXPECT_EQ(single->GetUndoCount(), 1);  // only the a

  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_AUTO_INDENT);
  e->SetEditText(u"  ab");
  e->SetSelection(4, 4);
  Type(*e, "\r");
  EXPECT_EQ(Text(*e), u"  ab\r\n  ");
  // The line break and the copied indent are separate steps, so the first undo takes back just the
  // two spaces and the second the break.
  EXPECT_EQ(e->GetUndoCount(), 2);
  Key(*e, 'Z', {int32_t(platform::VK_CONTROL)});
  EXPECT_EQ(Text(*e), u"  ab\r\n");
  Key(*e, 'Z', {int32_t(platform::VK_CONTROL)});
  EXPECT_EQ(Text(*e), u"  ab");
  Key(*e, 'Y', {int32_t(platform::VK_CONTROL)});
  Key(*e, 'Y', {int32_t(platform::VK_CONTROL)});
  EXPECT_EQ(Text(*e), u"  ab\r\n  ");
}

TEST_F(TextEditInputTest, TabIndentsEachParagraphOfTheSelection) {
  EditPtr e = Make(true, 80, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
  e->SetEditText(u"ab\ncd\nef\ngh");
  // Positions count a line end as one although GetText gives CR LF: the lines start at 0, 3, 6 and
  // 9, so 1 to 7 begins and ends inside a line.
  e->SetSelection(1, 7);  // lines 0 to 2
  EXPECT_TRUE(Key(*e, platform::VK_TAB));
  EXPECT_EQ(Text(*e), u"\tab\r\n\tcd\r\n\tef\r\ngh");
  int32_t a = 0, c = 0;
  e->GetSelection(&a, &c);
  EXPECT_EQ(a, 0);
  // The selection has grown to whole lines: three lines of tab, two letters and line end are 12,
  // the start of "gh". The Shift+Tab below works on this selection.
  EXPECT_EQ(c, 12);
  EXPECT_TRUE(Key(*e, platform::VK_TAB, {int32_t(platform::VK_SHIFT)}));
  EXPECT_EQ(Text(*e), u"ab\r\ncd\r\nef\r\ngh");
  // One undo step each.
  e->Undo();
  EXPECT_EQ(Text(*e), u"\tab\r\n\tcd\r\n\tef\r\ngh");

  // Shift+Tab over three display lines of one paragraph: only its first.
  EditPtr w = Make(true, 80, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
  w->SetEditText(u" abcdefghi jabcdefghi kabcdefghi");
  // 32 characters at ten to a line (80 / 8 pixels) make four display lines.
  ASSERT_EQ(w->GetLineCount(), 4);
  w->SetSelection(0, 25);
  // The second display line also begins with a space, at position 10. Unindenting by display line
  // would remove that one too and join two words.
  Key(*w, platform::VK_TAB, {int32_t(platform::VK_SHIFT)});
  EXPECT_EQ(Text(*w), u"abcdefghi jabcdefghi kabcdefghi");
  // Without a selection over lines the tab is typed.
  w->SetSelection(3, 3);
  Key(*w, platform::VK_TAB);
  EXPECT_EQ(Text(*w).substr(0, 4), u"abc\t");
  // Without the tab flag the key is not handled.
  EditPtr n = Make(true, 80, 0);
  EXPECT_FALSE(Key(*n, platform::VK_TAB));
}

TEST_F(TextEditInputTest, KeysMoveTheCaretAndWords) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"foo  bar(baz)\nline two");
  struct Case {
    int32_t from;
    uint32_t key;
    std::set<int32_t> held;
    int32_t anchor, caret;
  };
  const int32_t ctrl = int32_t(platform::VK_CONTROL), shift = int32_t(platform::VK_SHIFT);
  // The second line starts at 14, so Down from column 3 gives 14 + 3 = 17, and 22 is the end of
  // the text. The anchor follows the caret except where Shift is held.
  const Case cases[] = {
      {0, platform::VK_RIGHT, {ctrl}, 5, 5},  // the word and the spaces after it
      {5, platform::VK_RIGHT, {ctrl}, 8, 8},
      {8, platform::VK_RIGHT, {ctrl}, 9, 9},  // a bracket is a word alone
      {8, platform::VK_LEFT, {ctrl}, 5, 5},
      {5, platform::VK_LEFT, {ctrl}, 0, 0},   // spaces passed over
      {4, platform::VK_RIGHT, {shift}, 4, 5},
      {3, platform::VK_HOME, {}, 0, 0},
      {3, platform::VK_END, {}, 14, 14},
      {3, platform::VK_DOWN, {}, 17, 17},
      {17, platform::VK_UP, {}, 3, 3},
      {2, platform::VK_UP, {}, 0, 0},
      {17, platform::VK_DOWN, {}, 22, 22},  // no line below: as End
      {0, platform::VK_LEFT, {}, 0, 0},
  };
  for (const Case& c : cases) {
    e->SetSelection(c.from, c.from);
    EXPECT_TRUE(Key(*e, c.key, c.held));
    int32_t a = -1, k = -1;
    e->GetSelection(&a, &k);
    EXPECT_EQ(a, c.anchor) << c.from << " key " << c.key;
    EXPECT_EQ(k, c.caret) << c.from << " key " << c.key;
  }
  EXPECT_FALSE(Key(*e, 'Q', {ctrl}));
  EXPECT_FALSE(Key(*e, 0x70));  // F1 is left to the window
  // Backspace and Delete.
  e->SetSelection(3, 3);
  Key(*e, platform::VK_BACK);
  // Backspace took the second 'o' and left the caret at 2, so Delete takes the first of the two
  // spaces.
  Key(*e, platform::VK_DELETE);
  EXPECT_EQ(Text(*e).substr(0, 6), u"fo bar");
}

TEST_F(TextEditInputTest, DoubleClickSelectsAWordAndDragsAreThrottled) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"one two three");
  // Column 5 is the 'w'. The word is 4 to 7, without the space after it, which Ctrl+Right would
  // pass over as well.
  EXPECT_TRUE(e->OnLButtonDblClk(0, 8 * 5, 4));  // inside "two"
  int32_t a = 0, c = 0;
  e->GetSelection(&a, &c);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(c, 7);
  // Mode 2 extends the selection by words, mode 1 by characters.
  EXPECT_EQ(e->GetDragMode(), 2);
  e->OnMouseMove(0, 8 * 10, 4);  // into "three": the word's end
  e->GetSelection(&a, &c);
  EXPECT_EQ(c, 13);
  EXPECT_TRUE(e->OnLButtonUp(0, 0, 0));
  EXPECT_EQ(e->GetDragMode(), 0);

  // Character drags: a step that scrolls waits 100 ms for the next.
  EditPtr s = Make(false, 40, 0);
  // The box shows five of the 16 characters, so a drag to its right edge has more to scroll to.
  s->SetEditText(u"abcdefghijklmnop");
  s->OnSetFocus();
  s->SetSelection(0, 0);  // scrolled back to the start
  s->OnLButtonDown(0, 0, 4);
  EXPECT_EQ(s->GetDragMode(), 1);
  s->OnMouseMove(0, 39, 4);  // the end of the box: scrolls
  s->GetSelection(&a, &c);
  const int32_t first = c;
  EXPECT_GT(first, 0);
  s->OnMouseMove(0, 39, 4);  // within 100 ms: nothing
  s->GetSelection(&a, &c);
  EXPECT_EQ(c, first);
  g_now += 100;
  s->OnMouseMove(0, 39, 4);
  s->GetSelection(&a, &c);
  EXPECT_GT(c, first);
  // Held still past the edge, the timer goes on selecting every 100 ms.
  const int32_t held = c;
  // The clock has not moved since the last step, so the timer must wait as well.
  s->OnTimerMessage(1);
  s->GetSelection(&a, &c);
  EXPECT_EQ(c, held);
  g_now += 100;
  s->OnTimerMessage(1);
  s->GetSelection(&a, &c);
  EXPECT_EQ(c, held + 1);
  s->OnLButtonUp(0, 0, 0);
  // The delay has passed again, so only the released button can explain that the caret stays.
  g_now += 100;
  s->OnTimerMessage(1);
  s->GetSelection(&a, &c);
  EXPECT_EQ(c, held + 1);  // the drag is over
}

TEST_F(TextEditInputTest, CompositionPointFollowsCaretAndFont) {
  struct Case {
    int32_t caretX, line, top, lineHeight, fontHeight;
    bool centred;
    int32_t x, y;
  };
  const Case cases[] = {
      {0, 0, 0, 16, 0, true, 10, 4},     // no font height: the line's top
      {24, 2, 0, 16, 12, true, 34, 38},  // 48 - 2 - 12, centred
      {24, 2, 0, 16, 12, false, 34, 40}, // after a caret move: at the bottom
      {8, 5, 3, 20, 25, true, 18, 41},   // taller font: (20 - 25) / 2 = -2
      {8, 5, 3, 20, -3, false, 18, 44},
  };
  for (const Case& c : cases) {
    // x is 10 + caretX. y is measured up from the line's bottom: 4 + (line - top + 1) *
    // lineHeight, less the margin if centred, less the font height. For the tall font that is 4 +
    // 60 + 2 - 25 = 41; adding the truncated margin to the line's top would give 42. A font height
    // of zero or less gives the line's top.
    const ZGL_POINT p =
        ETextEditSprite::CompositionPoint(10, 4, c.caretX, c.line, c.top, c.lineHeight, c.fontHeight, c.centred);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y) << c.line << " " << c.fontHeight;
  }
}

TEST_F(TextEditInputTest, CompositionResultsNeedAPositiveEvenByteCount) {
  EditPtr e = Make(false, 400, 0);
  struct Case {
    int32_t bytes;
    const char16_t* text;
  };
  const Case cases[] = {{-1, u""}, {0, u""}, {3, u""}, {1, u""}, {4, u"漢字"}, {2, u"漢字漢"}};
  // One edit serves all cases, so the texts add up: four bytes insert both characters, then two
  // bytes insert the first again. A refused count still returns true.
  for (const Case& c : cases) {
    EXPECT_TRUE(e->InsertCompositionResult(u"漢字", c.bytes));
    EXPECT_EQ(Text(*e), c.text) << c.bytes;
  }
  // Start and end of composition hide and show the caret.
  e->OnSetFocus();
  EXPECT_TRUE(e->IsCaretShown());
  // Both messages return false although the edit acts on them.
  EXPECT_FALSE(Send(*e, platform::WM_IME_STARTCOMPOSITION, 0));
  EXPECT_TRUE(e->IsComposing());
  EXPECT_FALSE(e->IsCaretShown());
  EXPECT_FALSE(Send(*e, platform::WM_IME_ENDCOMPOSITION, 0));
  EXPECT_TRUE(e->IsCaretShown());
}

TEST_F(TextEditInputTest, WheelScrollsMultiLineEdits) {
  EditPtr e = Make(true, 80, ZGL_EDIT_RETURN);
  e->SetEditText(u"1\n2\n3\n4\n5\n6\n7\n8");
  // A wheel notch is 120, so -240 is two notches down, and each scrolls one line.
  EXPECT_TRUE(e->OnMouseWheel(0, -240, 0, 0));
  int32_t scroll[2];
  e->GetScrollPosition(scroll);
  EXPECT_EQ(scroll[1], 2);
  EditPtr s = Make(false, 80, 0);
  EXPECT_FALSE(s->OnMouseWheel(0, -240, 0, 0));
}

TEST_F(TextEditInputTest, CaretBlinksOverTwiceTheInterval) {
  EditPtr e = Make(false, 80, 0);
  e->OnSetFocus();  // the blink starts at 1000
  struct Case {
    uint32_t at;
    int32_t transparency;
  };
  // The caret fades out over 200 ms, stays hidden for 200, fades in over 200 and stays visible for
  // 200. Halfway through a fade, at 1100 and 1500, the value is 128 of 256.
  const Case cases[] = {{1000, 0},   {1100, 128}, {1200, 256}, {1400, 256},
                        {1500, 128}, {1600, 0},   {1700, 0},   {1799, 0}};
  for (const Case& c : cases) {
    g_now = c.at;
    EXPECT_TRUE(e->OnTimerMessage(1));
    EXPECT_EQ(e->GetCaretTransparency(), c.transparency) << c.at;
  }
  // A caret move restarts it visible.
  g_now = 2150;
  // 2150 is 1150 ms after the start, 350 ms into a second round of 800, where the caret is hidden.
  e->OnTimerMessage(1);
  // The text is empty and the caret already at 0: setting the selection restarts the blink even
  // without a real move, and without waiting for a timer.
  e->SetSelection(0, 0);
  EXPECT_EQ(e->GetCaretTransparency(), 0);
}

class TextEditClipboardTest : public TextEditInputTest {
 protected:
  void SetUp() override {
    TextEditInputTest::SetUp();
    // A skip in SetUp keeps the test body from running, so machines without a video driver report
    // a skip and not a failure.
    if (!platform::StartUiThread("offscreen")) GTEST_SKIP() << "no video driver for the clipboard";
  }
};

TEST_F(TextEditClipboardTest, CopyThenPasteRoundTripsAJapaneseLine) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"日本語の行\nnext");
  // Five characters and the line end, which counts as one.
  e->SetSelection(0, 6);
  EXPECT_TRUE(Key(*e, 'C', {int32_t(platform::VK_CONTROL)}));
  std::u16string board;
  ASSERT_TRUE(platform::GetClipboardText(&board));
  // The clipboard text has a bare line feed where GetText gives CR LF.
  EXPECT_EQ(board, u"日本語の行\n");
  EXPECT_TRUE(e->CanPaste());
  e->SetSelection(-1, -1);
  e->SetSelection(e->GetTextLength(), e->GetTextLength());
  EXPECT_TRUE(Key(*e, 'V', {int32_t(platform::VK_CONTROL)}));
  EXPECT_EQ(std::u16string(e->GetText()), u"日本語の行\r\nnext日本語の行\r\n");
  // The menu ids act as the keys.
  e->SetSelection(0, 2);
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_CUT));
  EXPECT_EQ(std::u16string(e->GetText()).substr(0, 3), u"語の行");
  ASSERT_TRUE(platform::GetClipboardText(&board));
  EXPECT_EQ(board, u"日本");
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_UNDO));
  EXPECT_EQ(std::u16string(e->GetText()).substr(0, 3), u"日本語");
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_REDO));
  EXPECT_EQ(std::u16string(e->GetText()).substr(0, 3), u"語の行");
  e->SetSelection(0, 0);
  // Undo and redo left the clipboard alone: it still holds the two characters cut above, and
  // pasting them at the start restores 日本語.
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_PASTE));
  EXPECT_EQ(std::u16string(e->GetText()).substr(0, 3), u"日本語");
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_SELECT_ALL));
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_COPY));
  // Clear deletes the selection, which Copy left in place, without writing to the clipboard; the
  // check below still finds the copied text there.
  EXPECT_TRUE(Send(*e, platform::WM_COMMAND, ZGL_EDIT_CMD_CLEAR));
  EXPECT_EQ(e->GetTextLength(), 0);
  ASSERT_TRUE(platform::GetClipboardText(&board));
  EXPECT_EQ(board.substr(0, 3), u"日本語");
  EXPECT_FALSE(Send(*e, platform::WM_COMMAND, 0xE999));
}

}  // namespace e_text_edit_input_test
