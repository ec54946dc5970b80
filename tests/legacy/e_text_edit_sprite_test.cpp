// The text edit's model: layout, limits, filters, undo, search, selection
// and the text it gives back; on the fixed face (8 pixels a narrow
// character, 16 a wide one, lines of 16).
#include "legacy/widget/e_text_edit_sprite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/legacy/text_edit_test_support.h"
#include "tests/legacy/widget_test_support.h"
#include "zsl/e_stream_wide_string.h"

namespace e_text_edit_sprite_test {

ZGL_EDIT_STYLE FixedEditStyle(bool multiline, int32_t width, int32_t height = 64) {
  ZGL_EDIT_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.multiline = multiline ? 1 : 0;
  s.width = width;
  s.height = height;
  s.editTop = 0;
  s.editBottom = 15;
  s.caretInterval = 500;
  s.font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(s.font.lfFaceName, "Fixed");
  s.textColour = 0xFFFFFF;
  s.selectedTextColour = 0x000000;
  s.caretColour = 0x3050FF;
  return s;
}

std::u16string Text(ETextEditSprite& e) { return e.GetText(); }

std::vector<std::u16string> Lines(ETextEditSprite& e) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < e.GetLineCount(); ++i) out.push_back(e.GetLine(i)->text);
  return out;
}


class TextEditTest : public WidgetTest {
 protected:
  EditPtr Make(bool multiline, int32_t width, int32_t flags = 0) {
    EditPtr e(new ETextEditSprite);
    const ZGL_EDIT_STYLE style = FixedEditStyle(multiline, width);
    EXPECT_EQ(e->CreateEdit(&style), 0);
    e->SetEditFlags(flags);
    return e;
  }
};

TEST_F(TextEditTest, LinesWrapAtTheBoxAndForbiddenStartsArePulledBack) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      // 80 pixels hold ten narrow characters.
      {u"abcdefghijklmno", {u"abcdefghij", u"klmno"}},
      // The full stop may not begin a line: the i before it goes along.
      {u"abcdefghi。xyz", {u"abcdefgh", u"i。xyz"}},
      // The one before is forbidden too: the break stays before the second.
      {u"abcdefgh、。z", {u"abcdefgh、", u"。z"}},
      {u"abcdefghi、。z", {u"abcdefgh", u"i、。z"}},
      // A line feed ends its line; the paragraph after wraps on its own.
      {u"ab\ncdefghijklm", {u"ab\n", u"cdefghijkl", u"m"}},
      // Wide characters: five to a line.
      {u"あいうえおかき", {u"あいうえお", u"かき"}},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(true, 80, ZGL_EDIT_RETURN);
    e->SetEditText(c.text);
    EXPECT_EQ(Lines(*e), c.lines) << std::string(c.text, c.text + 3).size();
    // Starts follow the lengths.
    int32_t start = 0;
    for (int32_t i = 0; i < e->GetLineCount(); ++i) {
      EXPECT_EQ(e->GetLineStart(i), start);
      start += e->GetLineLength(i);
    }
    EXPECT_EQ(e->GetTextLength(), start);
  }
}

TEST_F(TextEditTest, TypingInTheMiddleRewrapsTheParagraph) {
  EditPtr e = Make(true, 80, ZGL_EDIT_RETURN);
  e->SetEditText(u"abcdefghij\nxyz");
  e->SetSelection(2, 2);
  e->InsertText(u"12");
  EXPECT_EQ(Lines(*e), (std::vector<std::u16string>{u"ab12cdefgh", u"ij\n", u"xyz"}));
  e->SetSelection(2, 4);
  e->Clear();
  // The line feed has no width: it stays on the full line.
  EXPECT_EQ(Lines(*e), (std::vector<std::u16string>{u"abcdefghij\n", u"xyz"}));
  EXPECT_EQ(e->GetLineOf(10), 0);
  EXPECT_EQ(e->GetLineOf(11), 1);
  EXPECT_EQ(e->GetLineOf(e->GetTextLength()), 1);
  // A line emptied by a deletion goes; the caret then stands after the
  // last line feed.
  e->SetEditText(u"ab\ncd");
  e->SetSelection(3, 5);
  e->Clear();
  EXPECT_EQ(Lines(*e), (std::vector<std::u16string>{u"ab\n"}));
  EXPECT_EQ(e->GetLineOf(3), 1);
  e->InsertText(u"z");
  EXPECT_EQ(Lines(*e), (std::vector<std::u16string>{u"ab\n", u"z"}));
  // Everything removed leaves one empty line.
  e->SetSelection(0, -1);
  e->Clear();
  EXPECT_EQ(e->GetLineCount(), 1);
  EXPECT_EQ(e->GetTextLength(), 0);
}

TEST_F(TextEditTest, LimitsInCharactersAndBytes) {
  struct Case {
    int32_t limit;
    const char16_t* typed;
    const char16_t* kept;
    const char16_t* thenZ;  // after a "z" typed at the start
  };
  const Case cases[] = {
      {10, u"abcdefghijkl", u"abcdefghij", u"abcdefghij"},
      {5, u"abcdefg", u"abcde", u"abcde"},
      {-10, u"あいうえおか", u"あいうえお", u"あいうえお"},
      {-4, u"あいう", u"あい", u"あい"},
      // A double-byte character that would cross the limit is refused; the
      // byte left still takes a single-byte one.
      {-10, u"abcdefghiあ", u"abcdefghi", u"zabcdefghi"},
      {-10, u"abcdefghiあj", u"abcdefghi", u"zabcdefghi"},
      {0, u"abcdefghijkl", u"abcdefghijkl", u"zabcdefghijkl"},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(false, 400);
    e->SetLimit(c.limit);
    e->InsertText(c.typed);
    EXPECT_EQ(Text(*e), c.kept) << c.limit;
    // A full edit takes nothing more, and still collapses the selection.
    e->SetSelection(0, 1);
    e->SetSelection(0, 0);
    e->InsertText(u"z");
    EXPECT_EQ(Text(*e), c.thenZ);
    int32_t a = -1, k = -1;
    e->GetSelection(&a, &k);
    const int32_t after = Text(*e) == c.kept ? 0 : 1;
    EXPECT_EQ(a, after);
    EXPECT_EQ(k, after);
  }
}

TEST_F(TextEditTest, SettingATextKeepsTheLimitParagraphByParagraph) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetLimit(5);
  e->SetEditText(u"abc\ndefg\nhij");
  EXPECT_EQ(Text(*e), u"abc\r\nd");
  e->SetLimit(-7);
  e->SetEditText(u"あ\nいうえ\nお");
  // あ LF (2 + 1 as counted when set) then two of いうえ within the bytes.
  EXPECT_EQ(e->GetLineCount(), 2);
  EXPECT_EQ(e->GetLine(0)->text, u"あ\n");
}

TEST_F(TextEditTest, LineFeedsAndControlCharactersAreFiltered) {
  struct Case {
    bool multiline;
    int32_t flags;
    const char16_t* kept;
  };
  const Case cases[] = {
      {false, 0, u"ab\tc"},
      {true, 0, u"ab\tc"},
      {true, ZGL_EDIT_RETURN, u"a\r\nb\tc"},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(c.multiline, 400, c.flags);
    e->SetEditText(u"a\nb\t\x01\x1f" u"c");
    EXPECT_EQ(Text(*e), c.kept);
    e->SetEditText(u"");
    e->InsertText(u"a\nb\t\x01\x1f" u"c");
    EXPECT_EQ(Text(*e), c.kept);
  }
}

TEST_F(TextEditTest, UndoMergesTypingKeepsItsLimitAndRedoes) {
  EditPtr e = Make(false, 400);
  for (const char16_t* c : {u"a", u"b", u"c"}) e->InsertText(c);
  EXPECT_EQ(e->GetUndoCount(), 1);
  e->SetSelection(0, 0);
  e->InsertText(u"x");
  EXPECT_EQ(e->GetUndoCount(), 2);
  e->Undo();
  EXPECT_EQ(Text(*e), u"abc");
  e->Undo();
  EXPECT_EQ(Text(*e), u"");
  EXPECT_FALSE(e->CanUndo());
  e->Redo();
  EXPECT_EQ(Text(*e), u"abc");
  e->Redo();
  EXPECT_EQ(Text(*e), u"xabc");
  EXPECT_FALSE(e->CanRedo());
  // A replacement undoes to the old text.
  e->SetSelection(1, 3);
  e->InsertText(u"ZZZ");
  EXPECT_EQ(Text(*e), u"xZZZc");
  e->Undo();
  EXPECT_EQ(Text(*e), u"xabc");
  // A new step empties the redo list.
  e->InsertText(u"q");
  EXPECT_FALSE(e->CanRedo());

  // 300 steps that do not join: 256 kept, and the one appended after them.
  EditPtr f = Make(false, 16);
  for (int i = 0; i < 300; ++i) {
    f->SetSelection(0, 0);
    f->InsertText(u"x");
  }
  EXPECT_EQ(f->GetUndoCount(), 257);
  for (int i = 0; i < 257; ++i) f->Undo();
  EXPECT_EQ(f->GetTextLength(), 300 - 257);
}

TEST_F(TextEditTest, SelectionClampsAndSelectsAll) {
  EditPtr e = Make(false, 400);
  e->SetEditText(u"0123456789");
  struct Case {
    int32_t a, c, anchor, caret;
  };
  const Case cases[] = {{0, -1, 0, 10}, {-5, 1000, 0, 10}, {7, 3, 7, 3}, {4, -2, 4, 0}};
  for (const Case& c : cases) {
    e->SetSelection(c.a, c.c);
    int32_t a = -1, k = -1;
    e->GetSelection(&a, &k);
    EXPECT_EQ(a, c.anchor);
    EXPECT_EQ(k, c.caret);
  }
  e->SetSelection(7, 3);
  EWideString s;
  EXPECT_EQ(std::u16string(e->GetSelectedText(&s)->GetString()), u"3456");
}

TEST_F(TextEditTest, EditTextEndsLinesWithCarriageReturnLineFeed) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"a\nb");
  EXPECT_EQ(Text(*e), u"a\r\nb");
  EXPECT_EQ(e->GetLineCount(), 2);
  e->SetText(u"x\n\ny\n");
  EXPECT_EQ(Text(*e), u"x\r\n\r\ny\r\n");
  EXPECT_EQ(e->GetLineOf(e->GetTextLength()), 3);  // after the last line feed
}

TEST_F(TextEditTest, FindTextWithPatternsBothWays) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"ab12cd\nx345y\nab9");
  struct Case {
    const char16_t* pattern;
    int32_t from, direction, start, end;
  };
  const Case cases[] = {
      {u"&ab&", 0, 1, 0, 2},
      {u"&ab&", 1, 1, 13, 15},
      {u"<0-9>*", 0, 1, 2, 4},
      {u"<0-9>*", 5, 1, 8, 11},
      {u"<0-9>*", 16, -1, 15, 16},
      {u"<0-9>*", 13, -1, 8, 11},
      {u"&zz&", 0, 1, -1, -1},
  };
  for (const Case& c : cases) {
    int32_t end = -1;
    EXPECT_EQ(e->FindText(c.pattern, c.from, c.direction, &end, nullptr), c.start) << c.from;
    if (c.start >= 0) {
      EXPECT_EQ(end, c.end) << c.from;
    }
  }
  EStreamWideString stream;
  EXPECT_EQ(e->FindText(u"&x3&", 0, 1, nullptr, &stream), 7);
}

TEST_F(TextEditTest, PositionsFromPointsAndCaretX) {
  EditPtr e = Make(true, 80, ZGL_EDIT_RETURN);
  e->SetEditText(u"abcdefghijklm\nあい");
  struct Case {
    int32_t x, y, position;
  };
  const Case cases[] = {
      {0, 0, 0},    {4, 0, 0},      {5, 0, 0},  {6, 0, 1},  // right of the middle + 1: after it
      {79, 0, 10},  {500, 0, 10},   {0, 16, 10}, {20, 16, 12},
      {500, 16, 13},  // the line feed's own position
      {9, 32, 14},  {500, 32, 16},  {10, 500, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(e->PositionFromPoint(c.x, c.y), c.position) << c.x << "," << c.y;
  EXPECT_EQ(e->GetCaretX(12), 16);
  EXPECT_EQ(e->GetCaretX(15), 16);
}

TEST_F(TextEditTest, ViewsShowTheModelsText) {
  EditPtr model = Make(true, 80, ZGL_EDIT_RETURN);
  EditPtr view = Make(true, 80, ZGL_EDIT_RETURN);
  model->AttachView(view.get());
  view->InsertText(u"hello");
  EXPECT_EQ(Text(*model), u"hello");
  EXPECT_EQ(Text(*view), u"hello");
  int32_t a = 0, c = 0;
  view->GetSelection(&a, &c);
  EXPECT_EQ(c, 5);
  view->Undo();
  EXPECT_EQ(Text(*model), u"");
  // A model cannot become its own view's view.
  view->AttachView(model.get());
  EXPECT_EQ(model->GetModel(), nullptr);
  model->DetachView(view.get());
  EXPECT_EQ(view->GetModel(), nullptr);
  EXPECT_EQ(model->GetViewCount(), 0u);
}

TEST_F(TextEditTest, DrawnCharactersReachTheTextImage) {
  EditPtr e = Make(false, 80);
  e->InsertText(u"W");
  const ZGL_IMAGE_INFO* image = e->GetTextImage();
  ASSERT_NE(image, nullptr);
  int lit = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 8; ++x) lit += (PixelAt(image, x, y) >> 24) != 0 ? 1 : 0;
  EXPECT_GT(lit, 0);
  // A selection paints the highlight behind the character.
  e->SetSelection(0, 1);
  EXPECT_NE(PixelAt(image, 0, 0) & 0xFFFFFF, 0u);
  e->SetSelection(0, 0);
  e->SetEditText(u"");
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(image, x, 8), 0u);
}

TEST_F(TextEditTest, FaceNamesAreCutToTheField) {
  EditPtr e = Make(false, 80);
  e->InsertText(u"ab");
  e->SetFontName(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkl");
  EXPECT_EQ(std::strlen(e->GetEditFont().lfFaceName), 31u);
  EXPECT_EQ(Text(*e), u"ab");
}

TEST_F(TextEditTest, CommandOptionsSetFlagsAndLimit) {
  EditPtr e = Make(true, 80);
  EDescription root;
  ASSERT_EQ(ParseDescription(root,
                             "<command><option limit=\"12\" deny=\"number alphabet tab\" accept=\"return tab\" "
                             "auto_indent=\"1\" wordwrap=\"0\"/></command>"),
            ZSL_SUCCESS);
  e->ReadInterfaceDescription(root.GetChild(0, u"command"));
  EXPECT_EQ(e->GetLimit(), 12);
  EXPECT_EQ(e->GetEditFlags(), ZGL_EDIT_RETURN | ZGL_EDIT_TAB | ZGL_EDIT_AUTO_INDENT | ZGL_EDIT_DENY_NUMBER |
                                   ZGL_EDIT_DENY_ALPHABET);
  // Word wrap 0: no wrapping.
  e->SetEditText(u"abcdefghijklmnop");
  EXPECT_EQ(e->GetLineCount(), 1);
}

TEST_F(TextEditTest, ArgumentsAtTheEndsOfTheirRange) {
  EditPtr e = Make(true, 80, ZGL_EDIT_RETURN);
  // Limits at the ends of the int range: INT32_MIN bytes is no overflow.
  for (int32_t limit : {INT32_MIN, INT32_MAX, -1, 1}) {
    e->SetLimit(limit);
    e->SetEditText(u"abc\ndef");
    e->InsertText(u"xyz");
    // The caret is at the start after the text is set.
    const std::u16string kept = limit == -1 || limit == 1 ? u"a" : u"xyzabc\r\ndef";
    EXPECT_EQ(Text(*e), kept) << limit;
  }
  e->SetLimit(0);
  e->SetEditText(u"abc\ndef");
  e->SetSelection(INT32_MIN, INT32_MAX);
  int32_t a = 0, c = 0;
  e->GetSelection(&a, &c);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 7);
  EWideString range;
  EXPECT_EQ(std::u16string(e->GetTextRange(&range, INT32_MAX, INT32_MIN)->GetString()), u"abc\ndef");
  e->SetScrollPosition(INT32_MIN, INT32_MIN);
  e->SetScrollPosition(INT32_MAX, INT32_MAX);
  int32_t scroll[2];
  e->GetScrollPosition(scroll);
  EXPECT_EQ(scroll[1], 2);
  for (int32_t v : {INT32_MIN, -1, 0, INT32_MAX}) {
    EXPECT_GE(e->PositionFromPoint(v, v), 0);
    EXPECT_LE(e->PositionFromPoint(v, v), 7);
    EXPECT_GE(e->PositionInLine(v, v), 0);
    EXPECT_EQ(e->GetLineLength(v == 0 ? -1 : v), 0);
    EXPECT_EQ(e->FindText(u"&zz&", v, v, nullptr, nullptr), -1);
  }
  e->SetTabWidth(-8);
  e->SetWordWrap(1);
  e->SetEditText(u"a\tb\tc");
  EXPECT_EQ(Text(*e), u"a\tb\tc");
  e->SetEditText(nullptr);
  EXPECT_EQ(e->GetTextLength(), 0);
  e->InsertText(nullptr);
  e->Undo();
  e->Redo();
  EXPECT_EQ(e->FindText(nullptr, 0, 1, nullptr, nullptr), -1);
}

}  // namespace e_text_edit_sprite_test
