// The edit sprite's user input: keys through OnKeyDown and OnChar, focus
// commands, the wheel, word drags, the context menu's entries and the
// input method's request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite_window_interfaces.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/virtual_keys.h"
#include "system/s_system.h"
#include "common/mirelgl/window/mgl_clipboard.h"

namespace MirelGL {
namespace mglx_sprite_edit_input_test {

using Edit = MGLSpriteEdit;
constexpr uint64_t kShift = Edit::modifierShift;
constexpr uint64_t kCtrl = Edit::modifierCtrl;

// The length is passed explicitly, so the comparison covers the whole text. The local string keeps
// the buffer alive while it is copied.
std::u16string Text(Edit& e) {
  const MSystem::SString t = e.GetText();
  return std::u16string(t.GetString(), t.GetTextLength());
}

class EditInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.CreateImage(640, 480, formatARGB, 32, 0);
    edit.AttachImage(&view, nullptr);
    edit.SetTextFont(u"IPAexGothic", 16);
  }
  // Replaces the whole set of flags, so a test must name each one it needs, including
  // flagMultiLine.
  void Flags(uint32_t flags) {
    Edit::EditStyle style = edit.GetEditStyle();
    style.nEditFlags = flags;
    edit.SetEditStyle(style);
  }
  void Key(uint32_t vk, uint64_t modifiers = 0) { edit.OnKeyDown(vk, modifiers); }
  std::pair<int32_t, int32_t> Sel() {
    int32_t s = 0, e = 0;
    edit.GetSel(&s, &e);
    return {s, e};
  }
  // Declared before the edit so that it outlives the edit attached to it.
  MGLImage view;
  Edit edit;
};

// In "ab\r\ncd" the break takes indices 2 and 3, and c is at 4. The caret keys treat CR LF as one
// step: Back at 4 removes both units and leaves the caret at 2, and Right goes from 2 straight to
// 4.
TEST_F(EditInputTest, CaretKeysOverLineBreaks) {
  edit.SetText(u"ab\r\ncd");
  edit.SetSel(4, 4);
  Key(platform::VK_BACK);
  EXPECT_EQ(Text(edit), u"abcd");
  EXPECT_EQ(edit.GetCursorIndex(), 2);

  edit.SetText(u"ab\r\ncd");
  edit.SetSel(2, 2);
  Key(platform::VK_RIGHT);
  EXPECT_EQ(edit.GetCursorIndex(), 4);
  Key(platform::VK_LEFT);
  EXPECT_EQ(edit.GetCursorIndex(), 2);
  Key(platform::VK_DELETE);
  EXPECT_EQ(Text(edit), u"abcd");

  // Home and End of a line ended by CR LF; the ends of the text stop.
  edit.SetText(u"ab\r\ncd");
  edit.SetSel(1, 1);
  Key(platform::VK_END);
  EXPECT_EQ(edit.GetCursorIndex(), 2);
  Key(platform::VK_HOME);
  EXPECT_EQ(edit.GetCursorIndex(), 0);
  Key(platform::VK_LEFT);
  Key(platform::VK_BACK);
  EXPECT_EQ(edit.GetCursorIndex(), 0);
  EXPECT_EQ(Text(edit), u"ab\r\ncd");
  // The last line has no break, so End goes to the text's length, 6. Right and Delete there change
  // nothing.
  edit.SetSel(5, 5);
  Key(platform::VK_END);
  EXPECT_EQ(edit.GetCursorIndex(), 6);
  Key(platform::VK_RIGHT);
  Key(platform::VK_DELETE);
  EXPECT_EQ(Text(edit), u"ab\r\ncd");
}

TEST_F(EditInputTest, ShiftExtendsFromTheAnchor) {
  edit.SetText(u"abcdefg");
  edit.SetSel(3, 3);
  Key(platform::VK_RIGHT, kShift);
  Key(platform::VK_RIGHT, kShift);
  EXPECT_EQ(Sel(), std::make_pair(3, 5));
  EXPECT_EQ(edit.GetCursorIndex(), 5);
  Key(platform::VK_LEFT, kShift);
  EXPECT_EQ(Sel(), std::make_pair(3, 4));
  // With 3 to 4 selected, a plain Right moves on from the caret at 4 to 5 and drops the selection;
  // it does not stop at the selection's end.
  Key(platform::VK_RIGHT);
  EXPECT_EQ(Sel(), std::make_pair(5, 5));
  // A second code leaves the bindings alone.
  edit.OnKeyDown(platform::VK_RIGHT, 1);
  // The text has seven units, so the caret had room to move to 6.
  EXPECT_EQ(edit.GetCursorIndex(), 5);
}

TEST_F(EditInputTest, VerticalMovesKeepTheColumn) {
  // The lines start at 0, 10 and 14. The first and third hold the same letters, so a kept column
  // lands on the same letter in both.
  edit.SetText(u"abcdefgh\r\nab\r\nabcdefgh");
  edit.SetSel(1, 2);
  Key(platform::VK_UP);  // the first row of an unscrolled view
  EXPECT_EQ(Sel(), std::make_pair(2, 2));
  // Right moves the caret to column 6. Down is cut short at 12, the end of "ab", and the next Down
  // reaches 14 + 6 = 20. Had the column 2 from the earlier Up been kept, it would reach 16.
  edit.SetSel(5, 5);
  Key(platform::VK_RIGHT);  // a horizontal move forgets the column Up kept
  Key(platform::VK_DOWN);
  EXPECT_EQ(edit.GetCursorIndex(), 12);  // the short line's end
  Key(platform::VK_DOWN);
  EXPECT_EQ(edit.GetCursorIndex(), 20);  // the first column again
  Key(platform::VK_LEFT);                // forgets it
  // Left went to 19, which is column 5, so the two Ups pass through the short line and end at 5.
  Key(platform::VK_UP);
  Key(platform::VK_UP);
  EXPECT_EQ(edit.GetCursorIndex(), 5);
}

TEST_F(EditInputTest, BlockIndentAndAutoIndent) {
  Flags(Edit::flagMultiLine | Edit::flagAcceptReturn | Edit::flagAcceptTab | Edit::flagMultiLineTab);
  edit.SetText(u"a\r\n\tb\r\nc");
  // An end of -1 selects to the end of the text. Each of the three lines gains one TAB, so the
  // selection grows from 8 units to 11, and Shift+TAB brings it back to 8.
  edit.SetSel(0, -1);
  Key(platform::VK_TAB);
  EXPECT_EQ(Text(edit), u"\ta\r\n\t\tb\r\n\tc");
  EXPECT_EQ(Sel(), std::make_pair(0, 11));
  Key(platform::VK_TAB, kShift);
  EXPECT_EQ(Text(edit), u"a\r\n\tb\r\nc");
  EXPECT_EQ(Sel(), std::make_pair(0, 8));
  // Only the middle line still starts with a TAB; the other two are left as they are.
  Key(platform::VK_TAB, kShift);
  EXPECT_EQ(Text(edit), u"a\r\nb\r\nc");
  // A selection ending at a line start leaves that line out.
  edit.SetSel(0, 3);
  Key(platform::VK_TAB);
  EXPECT_EQ(Text(edit), u"\ta\r\nb\r\nc");
  // Within one line a TAB replaces the selection.
  edit.SetSel(4, 5);
  Key(platform::VK_TAB);
  EXPECT_EQ(Text(edit), u"\ta\r\n\t\r\nc");

  Flags(Edit::flagMultiLine | Edit::flagAcceptReturn | Edit::flagAutoIndent);
  // Position 1 lies inside the indent and 4 at the end of the line. In both cases the new line
  // gets the full indent, a TAB and two spaces, not just the part before the caret. At 1 the two
  // spaces after the caret also move down, ahead of the x.
  for (int32_t at : {1, 4}) {
    edit.SetText(u"\t  x");
    edit.SetSel(at, at);
    Key(platform::VK_RETURN);
    std::u16string want = u"\t  x";
    want.insert(size_t(at), u"\r\n\t  ");
    EXPECT_EQ(Text(edit), want) << at;
  }
}

TEST_F(EditInputTest, CharactersCommandsAndControlKeys) {
  edit.SetText(u"");
  EXPECT_TRUE(edit.OnChar(u'x'));
  // The control character is reported as handled but adds nothing to the text.
  EXPECT_TRUE(edit.OnChar(0x07));
  // One code point beyond 16 bits is stored as a surrogate pair, so the text is three units long
  // and Ctrl+A selects 0 to 3.
  EXPECT_TRUE(edit.OnChar(0x1F600));
  EXPECT_EQ(Text(edit), u"x\U0001F600");
  Key('A', kCtrl);
  EXPECT_EQ(Sel(), std::make_pair(0, 3));
  EXPECT_EQ(edit.GetCursorIndex(), 3);
  // The check asks only that undo changed something; it does not fix how much typing one step
  // takes back. A single redo must restore it all.
  Key('Z', kCtrl);
  EXPECT_NE(Text(edit), u"x\U0001F600");
  Key('Y', kCtrl);
  EXPECT_EQ(Text(edit), u"x\U0001F600");
  EXPECT_TRUE(edit.ExecuteFocusCommand(u"ID_EDIT_SELECT_ALL", 0, 0));
  EXPECT_TRUE(edit.ExecuteFocusCommand(u"ID_EDIT_CLEAR", 0, 0));
  EXPECT_EQ(Text(edit), u"");
  // Command names must match exactly: lower case or a trailing space is refused, and the text
  // stays cleared until the right name is given.
  EXPECT_FALSE(edit.ExecuteFocusCommand(u"id_edit_undo", 0, 0));
  EXPECT_FALSE(edit.ExecuteFocusCommand(u"ID_EDIT_UNDO ", 0, 0));
  EXPECT_TRUE(edit.ExecuteFocusCommand(u"ID_EDIT_UNDO", 0, 0));
  EXPECT_EQ(Text(edit), u"x\U0001F600");
  EXPECT_STREQ(edit.GetCursorAt(3, 3, 0), "IDC_IBEAM");
}

TEST_F(EditInputTest, WheelScrollsRows) {
  std::u16string text;
  // A hundred lines leave room to scroll both ways from row 10.
  for (int i = 0; i < 100; ++i) text += u"line\r\n";
  edit.SetText(text.c_str());
  // Negative deltas scroll down. The rows are not proportional to the delta: -120 gives one row,
  // but -240 gives three.
  for (auto [delta, rows] : {std::pair{-120, 1}, std::pair{-240, 3}, std::pair{120, -1}}) {
    // Each case starts again from row 10, and the position is read back so that only the
    // difference is compared.
    edit.SetScrollPos(0, 10, 0, 0);
    int32_t x0, l0, o0, x1, l1, o1;
    edit.GetScrollPos(&x0, &l0, &o0);
    EXPECT_TRUE(edit.OnMouseWheel(delta, 5, 5, 0));
    edit.GetScrollPos(&x1, &l1, &o1);
    EXPECT_EQ(l1 - l0, rows) << delta;
  }
}

TEST_F(EditInputTest, DoubleClickAndDragExtendByWords) {
  edit.SetText(u"hello world again more");
  MGLImageRect w, a;
  // Index 7 is in "world" (6 to 11) and 14 in "again" (12 to 17). The double click takes the first
  // word, and dragging to the second extends the selection to that word's end, 17, not to 14.
  ASSERT_TRUE(edit.GetCharRect(&w, 7));
  ASSERT_TRUE(edit.GetCharRect(&a, 14));
  EXPECT_TRUE(edit.OnLButtonDblClk(w.x + 1, w.y + w.h / 2, 0));
  EXPECT_EQ(Sel(), std::make_pair(6, 11));
  EXPECT_TRUE(edit.OnMouseMove(a.x + 1, a.y + a.h / 2, 0));
  EXPECT_EQ(Sel(), std::make_pair(6, 17));
  EXPECT_FALSE(edit.OnLButtonUp(a.x + 1, a.y + a.h / 2, 0));
  EXPECT_FALSE(edit.OnMouseMove(a.x + 1, a.y + a.h / 2, 0));  // no drag: the base

  // A plain press and drag selects from the anchor.
  MGLImageRect h;
  // One pixel inside the character's left edge puts the caret before it, at 1. After a plain press
  // the drag goes by characters, so it ends at 14 in the middle of a word.
  ASSERT_TRUE(edit.GetCharRect(&h, 1));
  EXPECT_TRUE(edit.OnLButtonDown(h.x + 1, h.y + h.h / 2, 0));
  EXPECT_EQ(Sel(), std::make_pair(1, 1));
  edit.OnMouseMove(a.x + 1, a.y + a.h / 2, 0);
  EXPECT_EQ(Sel(), std::make_pair(1, 14));
  edit.OnLButtonUp(0, 0, 0);
}

TEST_F(EditInputTest, ContextMenuEntries) {
  edit.SetText(u"abc");
  MGLWindowMenu::MenuItemDefinition items[Edit::kContextMenuItemCount];
  // The entries are addressed by fixed positions, so reordering the menu means changing these
  // indices.
  edit.GetContextMenuItems(items);
  EXPECT_EQ(std::u16string(items[6].text), u"元に戻す\tCtrl+Z");
  EXPECT_EQ(std::u16string(items[6].command), u"ID_EDIT_UNDO");
  // SetText leaves nothing to undo, so this entry stays disabled until the user's input changes
  // the text.
  EXPECT_EQ(items[6].flags, uint32_t(MGLWindowMenu::itemDisabled));
  EXPECT_EQ(std::u16string(items[4].text), u"全て選択\tCtrl+A");
  EXPECT_EQ(items[4].flags, 0u);
  EXPECT_EQ(items[5].flags, uint32_t(MGLWindowMenu::itemSeparator));
  EXPECT_EQ(items[0].flags, uint32_t(MGLWindowMenu::itemDisabled));  // nothing selected
  edit.SetSel(0, 2);
  // Typing over the selection turns "abc" into "zc", which gives undo a step. It also uses up the
  // selection, so another is made before the entries are fetched again.
  edit.OnChar(u'z');
  edit.SetSel(0, 1);
  edit.GetContextMenuItems(items);
  EXPECT_EQ(items[0].flags, 0u);
  EXPECT_EQ(items[6].flags, 0u);
  // No window sprite above: no menu.
  EXPECT_FALSE(edit.OnRButtonUp(1, 1, 0));
  EXPECT_EQ(edit.GetContextMenu(), nullptr);
}

TEST_F(EditInputTest, CompositionRequestAndResult) {
  edit.SetText(u"ab");
  edit.SetSel(1, 1);
  MGLSpriteKeyListener::StartComposition start;
  EXPECT_TRUE(edit.OnStartComposition(&start));
  EXPECT_EQ(start.nFlags, 7u);
  // The area offered to the input method is the whole attached view, while the start point is the
  // caret's position at index 1.
  EXPECT_EQ(start.rctArea.w, 640);
  EXPECT_EQ(start.rctArea.h, 480);
  EXPECT_EQ(start.fsFontStyle.nSize, 16);
  EXPECT_EQ(std::u16string(start.fsFontStyle.strFace), u"IPAexGothic");
  const MGLPoint p = edit.GetCharPosFromIndex(1);
  EXPECT_EQ(start.ptStart.x, p.x);
  Edit::EditStyle style = edit.GetEditStyle();
  // With this flag the request carries fontIME in place of the text font, so the size goes from 16
  // to 30.
  style.nEditFlags |= Edit::flagUseIMEFont;
  style.fontIME.nSize = 30;
  edit.SetEditStyle(style);
  EXPECT_TRUE(edit.OnStartComposition(&start));
  EXPECT_EQ(start.fsFontStyle.nSize, 30);

  MGLSpriteKeyListener::CompositionString result;
  // The second character takes two units. The whole string goes in at the caret, between a and b.
  result.strComposition.SetString(u"あ\U00020B9F");
  EXPECT_TRUE(edit.OnComposition(&result));
  EXPECT_EQ(Text(edit), u"aあ\U00020B9Fb");
  EXPECT_TRUE(edit.OnEndComposition());
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx_sprite_edit_input_test {

// Through the window's key interface into the focused edit sprite, as the
// window delivers keys and UTF-16 units.
TEST(EditInputFromWindow, KeysAndUnitsReachTheFocusedEdit) {
  MGLImage view;
  view.CreateImage(320, 100, formatARGB, 32, 0);
  MGLSprite root;
  MGLSpriteEdit edit;
  edit.AttachImage(&view, nullptr);
  edit.SetTextFont(u"IPAexGothic", 16);
  root.AddChild(&edit);
  // The edit is focused after it joins the root, because the key interface knows only the root and
  // has to reach the edit through it.
  edit.SetKeyFocus();
  MGLSpriteWindowKeyInterface keys(&root);
  edit.SetText(u"cut me");
  edit.SetSel(0, 4);
  // The selection covers "cut " with its space, so only "me" is left.
  EXPECT_TRUE(keys.OnKeyDown(nullptr, 'X', MGLSpriteEdit::modifierCtrl));
  EXPECT_EQ(std::u16string(edit.GetText().GetString()), u"me");
  edit.SetSel(0, -1);
  EXPECT_TRUE(keys.OnChar(nullptr, u'あ'));
  const std::u16string wide = u"\U0001F600";
  // The two halves of the pair arrive in separate calls. Both are reported as handled, and the
  // text ends up with the one whole character.
  EXPECT_TRUE(keys.OnChar(nullptr, wide[0]));
  EXPECT_TRUE(keys.OnChar(nullptr, wide[1]));
  EXPECT_EQ(std::u16string(edit.GetText().GetString()), u"あ\U0001F600");
  // The edit is a local that is destroyed before the root, so it is taken out of the root's
  // children first.
  root.RemoveAllChildren();
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mglx_sprite_edit_input_test {

class TextChanges : public MGLSpriteEditListener {
 public:
  void OnTextChanged(MGLSpriteEdit*) override { ++count; }
  // Atomic because the dialog's thread raises the notices while the test's thread polls the count.
  std::atomic<int> count{0};
};

// On Android a click without a drag opens the platform text dialog (here
// its terminal form, answered by a script) on a stock thread.
TEST(EditInputAndroid, ClickOpensTheTextDialogUnlessReadOnly) {
  const uint32_t saved = MSystem::g_infoPlatform.platform;
  MSystem::g_infoPlatform.platform = UI::Clipboard::kAndroidPlatform;
  // How long the dialog took to answer when it opened: a read-only edit
  // is given several times that to show that none opens.
  uint64_t answeredMs = 0;
  // The editable pass must come first, since it measures the time that the read-only pass waits
  // by.
  for (bool readOnly : {false, true}) {
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    ASSERT_TRUE(in && out);
    fputs("=\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\n\n", in);  // "=新しい", then OK
    // Goes back to the start so that the dialog reads the script just written.
    rewind(in);
    platform::TerminalDialogOptions options;
    options.input = in;
    options.output = out;
    platform::SetTerminalDialogOptions(options);
    {
      MGLImage view;
      view.CreateImage(320, 100, formatARGB, 32, 0);
      MGLSpriteEdit edit;
      edit.AttachImage(&view, nullptr);
      edit.SetTextFont(u"IPAexGothic", 16);
      edit.SetText(u"old");
      if (readOnly) {
        MGLSpriteEdit::EditStyle style = edit.GetEditStyle();
        style.nEditFlags |= MGLSpriteEdit::flagReadOnly;
        edit.SetEditStyle(style);
      }
      TextChanges changes;
      edit.SetListener(&changes);
      MGLImageRect r;
      ASSERT_TRUE(edit.GetCharRect(&r, 1));
      // Press and release at the same point make a click without a drag. The release returns false
      // at once, and the answer comes later from the other thread.
      EXPECT_TRUE(edit.OnLButtonDown(r.x + 1, r.y + 2, 0));
      const uint64_t clicked = platform::TickCount64();
      EXPECT_FALSE(edit.OnLButtonUp(r.x + 1, r.y + 2, 0));
      if (!readOnly) {
        // The dialog's answer raises two change notices, so the loop waits for both, giving up
        // after 5000 short sleeps.
        for (int i = 0; i < 5000 && changes.count.load() < 2; ++i) platform::Sleep(1);
        answeredMs = platform::TickCount64() - clicked;
      } else {
        // An answer that took 30 ms gives a wait of 170 ms; the added 50 keeps the wait useful
        // when the measured time is close to zero.
        platform::Sleep(static_cast<uint32_t>(4 * answeredMs + 50));
      }
      // Without this wait the edit could be destroyed at the end of the block while the job still
      // uses it.
      edit.LockSync(-1);  // the dialog's job has let go of the sprite
      edit.UnlockSync();
      if (!readOnly) {
        EXPECT_EQ(changes.count.load(), 2);
        EXPECT_EQ(std::u16string(edit.GetText().GetString()), u"新しい");
      } else {
        EXPECT_EQ(changes.count.load(), 0);
        EXPECT_EQ(std::u16string(edit.GetText().GetString()), u"old");
      }
      // The listener was declared after the edit and is destroyed first, so the edit must drop its
      // pointer.
      edit.SetListener(nullptr);
    }
    // The options hold both file pointers, so they are reset before the files are closed.
    platform::SetTerminalDialogOptions({});
    fclose(in);
    fclose(out);
  }
  // The platform value is global to the process, so later tests would otherwise run as if on
  // Android.
  MSystem::g_infoPlatform.platform = saved;
}

}  // namespace
}  // namespace MirelGL
