// The text edit used as a hostile user would: code-page bytes that lie,
// characters outside the basic plane, counts at the ends of their range,
// very long texts, floods of keys on a read-only edit and undo past its
// limit with selection moves in between; on the fixed face.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <thread>
#include <string>

#include "legacy/widget/e_text_edit_sprite.h"
#include "platform/clipboard.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"
#include "tests/legacy/text_edit_test_support.h"
#include "tests/legacy/widget_test_support.h"
#include "zsl/e_stream_wide_string.h"
#include "tests/support/cpu_clock.h"

namespace e_text_edit_hostile_test {

std::set<int32_t> g_keys;
int16_t HeldKeys(int32_t key) { return g_keys.count(key) ? int16_t(0x80) : 0; }
uint32_t g_clock = 5000;
uint32_t Clock() { return g_clock; }

// U+20BB7, outside the basic plane: a surrogate pair.
const char16_t kFar[] = u"\U00020BB7";


class TextEditHostileTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    g_keys.clear();
    g_clock = 5000;
    ETextEditSprite::SetKeyStateSource(HeldKeys);
    ETextEditSprite::SetTickSource(Clock);
  }
  void TearDown() override {
    ETextEditSprite::SetKeyStateSource(nullptr);
    ETextEditSprite::SetTickSource(nullptr);
    WidgetTest::TearDown();
  }
  static EditPtr Make(bool multiline, int32_t width, int32_t flags) {
    EditPtr e(new ETextEditSprite);
    const ZGL_EDIT_STYLE style = EditStyle(multiline, width);
    EXPECT_EQ(e->CreateEdit(&style), 0);
    e->SetEditFlags(flags);
    return e;
  }
  static bool Send(ETextEditSprite& e, uint32_t message, uintptr_t w, intptr_t l = 0) {
    return e.OnWindowMessage(0, message, w, l);
  }
  static void Bytes(ETextEditSprite& e, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Send(e, platform::WM_CHAR, b);
  }
  static bool Key(ETextEditSprite& e, uint32_t key, std::set<int32_t> held = {}) {
    g_keys = std::move(held);
    const bool handled = Send(e, platform::WM_KEYDOWN, key);
    g_keys.clear();
    return handled;
  }
  static std::u16string Text(ETextEditSprite& e) { return e.GetText(); }
};

TEST_F(TextEditHostileTest, ALeadByteBeforeAByteThatCannotTrailIsDropped) {
  // After a lead byte, a byte outside the trail range is taken as the
  // byte it is: the same text as that byte typed alone.
  const uint8_t seconds[] = {0x0D, 0x20, 0x3F, 0x7F, 0xFD, 0xFE, 0xFF, 0x09};
  for (uint8_t second : seconds) {
    EditPtr alone = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
    Bytes(*alone, {uint8_t('a'), second});
    EditPtr after = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
    Bytes(*after, {uint8_t('a'), 0x81, second});
    EXPECT_EQ(Text(*after), Text(*alone)) << int(second);
    EXPECT_EQ(after->GetPendingLeadByte(), 0) << int(second);
  }
  // A valid pair still makes one character, and a lead byte then a NUL
  // leaves nothing behind.
  EditPtr e = Make(false, 400, 0);
  Bytes(*e, {0x82, 0xA0, 0x81, 0x00, 'b'});
  EXPECT_EQ(Text(*e), u"あb");
}

TEST_F(TextEditHostileTest, APendingLeadByteDoesNotOutliveTheFocus) {
  EditPtr e = Make(false, 400, 0);
  e->OnSetFocus();
  Bytes(*e, {'x', 0x82});
  e->OnKillFocus();
  e->OnSetFocus();
  // 'y' would end a pair (a full-width letter): it is a 'y' again.
  Bytes(*e, {'y'});
  EXPECT_EQ(Text(*e), u"xy");
  EXPECT_EQ(e->GetPendingLeadByte(), 0);
}

TEST_F(TextEditHostileTest, ImeCharactersOfInvalidPairsInsertNothing) {
  struct Case {
    uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      {0x82A0, u"あ"},   // a pair
      {0x810D, u""},     // a lead byte over a control byte
      {0x8120, u""},     // over a space
      {0x81FF, u""},     // over a byte no pair ends with
      {0x0041, u"A"},    // one byte
      {0xFFFF0041, u"A"},  // bits above the word are not the character's
  };
  for (const Case& c : cases) {
    EditPtr e = Make(false, 400, 0);
    EXPECT_TRUE(Send(*e, platform::WM_IME_CHAR, c.code)) << std::hex << c.code;
    EXPECT_EQ(Text(*e), c.text) << std::hex << c.code;
  }
}

TEST_F(TextEditHostileTest, CompositionCountsThatLieStopAtTheTerminator) {
  struct Case {
    int32_t bytes;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u""}, {INT32_MIN, u""}, {-2, u""}, {INT32_MAX, u""},  // odd
      {INT32_MAX - 1, u"漢字"}, {1 << 30, u"漢字"}, {2, u"漢"}, {4, u"漢字"},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(false, 400, 0);
    // A short text behind a count far beyond it: never read past its end.
    auto owned = std::make_unique<char16_t[]>(3);
    owned[0] = u'漢';
    owned[1] = u'字';
    owned[2] = 0;
    EXPECT_TRUE(e->InsertCompositionResult(owned.get(), c.bytes)) << c.bytes;
    EXPECT_EQ(Text(*e), c.text) << c.bytes;
  }
}

TEST_F(TextEditHostileTest, SurrogatePairsMoveAndDeleteAsOneCharacter) {
  const std::u16string far(kFar);
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText((u"a" + far + u"b").c_str());
  ASSERT_EQ(e->GetTextLength(), 4);
  // Right from 1 steps over both units; Left from 3 comes back to 1.
  e->SetSelection(1, 1);
  Key(*e, platform::VK_RIGHT);
  int32_t a = 0, c = 0;
  e->GetSelection(&a, &c);
  EXPECT_EQ(c, 3);
  Key(*e, platform::VK_LEFT);
  e->GetSelection(&a, &c);
  EXPECT_EQ(c, 1);
  Key(*e, platform::VK_RIGHT, {int32_t(platform::VK_SHIFT)});
  e->GetSelection(&a, &c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(c, 3);
  // Backspace after the pair and Delete before it take it whole.
  e->SetSelection(3, 3);
  Key(*e, platform::VK_BACK);
  EXPECT_EQ(Text(*e), u"ab");
  e->Undo();
  EXPECT_EQ(Text(*e), u"a" + far + u"b");
  e->SetSelection(1, 1);
  Key(*e, platform::VK_DELETE);
  EXPECT_EQ(Text(*e), u"ab");
  // The pair draws (each unit its own cache entry) without harm.
  e->SetEditText((far + far + u"\n" + far).c_str());
  e->RedrawAllLines(true);
  EXPECT_EQ(e->GetTextLength(), 7);
}

TEST_F(TextEditHostileTest, WrappingNeverSplitsASurrogatePair) {
  const std::u16string far(kFar);
  const std::u16string text = u"ab" + far + u"cd" + far + far + u"e" + far + u"\n" + far + far + far;
  for (int32_t width = 16; width <= 96; width += 4) {
    EditPtr e = Make(true, width, ZGL_EDIT_RETURN);
    e->SetEditText(text.c_str());
    std::u16string joined;
    for (int32_t i = 0; i < e->GetLineCount(); ++i) {
      const std::u16string& line = e->GetLine(i)->text;
      ASSERT_FALSE(line.empty()) << width;
      EXPECT_FALSE(line[0] >= 0xDC00 && line[0] <= 0xDFFF) << width << " line " << i;
      joined += line;
    }
    EXPECT_EQ(joined, text) << width;
    // Typing before the pairs wraps them again, still whole.
    e->SetSelection(1, 1);
    e->InsertText(u"xyz");
    for (int32_t i = 0; i < e->GetLineCount(); ++i) {
      const std::u16string& line = e->GetLine(i)->text;
      EXPECT_FALSE(!line.empty() && line[0] >= 0xDC00 && line[0] <= 0xDFFF) << width << " line " << i;
    }
  }
}

TEST_F(TextEditHostileTest, ALimitNeverSplitsASurrogatePair) {
  const std::u16string far(kFar);
  struct Case {
    int32_t limit;
    std::u16string typed, kept;
  };
  const Case cases[] = {
      {2, u"a" + far, u"a"},          // the pair would cross two characters
      {3, u"a" + far, u"a" + far},    // it fits
      {4, far + far + far, far + far},
      {-1, far, u""},                 // two '?' bytes in the code page
      {-3, u"a" + far + u"b", u"a" + far},
  };
  for (const Case& c : cases) {
    EditPtr e = Make(false, 400, 0);
    e->SetLimit(c.limit);
    e->InsertText(c.typed.c_str());
    EXPECT_EQ(Text(*e), c.kept) << c.limit;
    EditPtr s = Make(true, 400, ZGL_EDIT_RETURN);
    s->SetLimit(c.limit);
    s->SetEditText(c.typed.c_str());
    EXPECT_EQ(Text(*s), c.kept) << c.limit;
  }
}

TEST_F(TextEditHostileTest, BlockIndentThatWouldCrossTheLimitChangesNothing) {
  for (const int32_t limit : {10, -12}) {
    EditPtr e = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
    e->SetLimit(limit);
    e->SetEditText(u"ab\ncd\nef");  // 8 characters, 10 bytes (a line end is 2)
    ASSERT_EQ(Text(*e), u"ab\r\ncd\r\nef") << limit;
    e->SetSelection(0, -1);
    EXPECT_TRUE(Key(*e, platform::VK_TAB));
    // Three tabs do not fit: the text stays whole.
    EXPECT_EQ(Text(*e), u"ab\r\ncd\r\nef") << limit;
    // Unindent needs no room.
    e->SetEditText(u"\tab\ncd\n\tef");
    e->SetSelection(0, -1);
    EXPECT_TRUE(Key(*e, platform::VK_TAB, {int32_t(platform::VK_SHIFT)}));
    EXPECT_EQ(Text(*e), u"ab\r\ncd\r\nef") << limit;
  }
  // Where it fits it indents.
  EditPtr f = Make(true, 400, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
  f->SetLimit(11);
  f->SetEditText(u"ab\ncd\nef");
  f->SetSelection(0, -1);
  Key(*f, platform::VK_TAB);
  EXPECT_EQ(Text(*f), u"\tab\r\n\tcd\r\n\tef");
}

TEST_F(TextEditHostileTest, AReadOnlyEditFloodedWithMessagesKeepsItsText) {
  EditPtr e = Make(true, 200, ZGL_EDIT_RETURN | ZGL_EDIT_TAB | ZGL_EDIT_AUTO_INDENT | ZGL_EDIT_READ_ONLY);
  e->SetEditText(u"  fixed\ntext あ");
  e->OnSetFocus();
  const std::u16string before = Text(*e);
  const std::set<int32_t> holds[] = {{},
                                      {int32_t(platform::VK_SHIFT)},
                                      {int32_t(platform::VK_CONTROL)},
                                      {int32_t(platform::VK_SHIFT), int32_t(platform::VK_CONTROL)}};
  for (const auto& held : holds)
    for (uint32_t key = 0; key < 256; ++key) {
      e->SetSelection(int32_t(key % 5), int32_t(key % 11));
      Key(*e, key, held);
    }
  for (uint32_t b = 0; b < 256; ++b) Send(*e, platform::WM_CHAR, b);
  for (uint32_t code : {0x82A0u, 0x41u, 0x810Du}) Send(*e, platform::WM_IME_CHAR, code);
  for (uint32_t id = 0xE100; id < 0xE140; ++id) Send(*e, platform::WM_COMMAND, id);
  EXPECT_FALSE(e->InsertCompositionResult(u"zz", 4));
  Send(*e, platform::WM_IME_STARTCOMPOSITION, 0);
  EXPECT_FALSE(e->IsComposing());
  EXPECT_EQ(Text(*e), before);
  EXPECT_EQ(e->GetUndoCount(), 0);
  EXPECT_EQ(e->GetPendingLeadByte(), 0);
}

TEST_F(TextEditHostileTest, UndoPastItsLimitWithSelectionMovesBetween) {
  EditPtr e = Make(true, 200, ZGL_EDIT_RETURN);
  // Each step types at the other end, so no two join.
  std::u16string expected;
  for (int i = 0; i < 300; ++i) {
    const char16_t c = char16_t(u'a' + i % 26);
    if (i % 2) {
      e->SetSelection(-5, -7);  // reversed and out of range: the start
      expected.insert(expected.begin(), c);
    } else {
      e->SetSelection(INT32_MAX, INT32_MAX);
      expected.push_back(c);
    }
    const char16_t one[2] = {c, 0};
    e->InsertText(one);
    e->SetSelection(INT32_MIN, INT32_MAX);  // a selection change between steps
  }
  EXPECT_EQ(Text(*e), expected);
  EXPECT_EQ(e->GetUndoCount(), 257);
  for (int i = 0; i < 257; ++i) {
    e->SetSelection(i, INT32_MIN);
    e->Undo();
  }
  EXPECT_FALSE(e->CanUndo());
  EXPECT_EQ(e->GetTextLength(), 300 - 257);
  for (int i = 0; i < 257; ++i) {
    e->SetSelection(INT32_MAX, 0);
    e->Redo();
  }
  EXPECT_EQ(Text(*e), expected);
  EXPECT_FALSE(e->CanRedo());
  // Limits at the ends of the range.
  for (const int32_t limit : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
    e->SetUndoLimit(limit);
    e->InsertText(u"q");
    e->SetSelection(0, 0);
    e->InsertText(u"r");
    EXPECT_LE(e->GetUndoCount(), 258) << limit;
    while (e->CanUndo()) e->Undo();
    EXPECT_TRUE(e->CanRedo());
  }
}

TEST_F(TextEditHostileTest, AHundredThousandLinesAndAMillionCharacterLine) {
  std::u16string many;
  for (int i = 0; i < 100000; ++i) many += u"line " + std::u16string(1, char16_t(u'a' + i % 26)) + u"\n";
  many += u"last";
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  const uint64_t t0 = test_support::ThreadCpuMs();
  e->SetEditText(many.c_str());
  ASSERT_EQ(e->GetLineCount(), 100001);
  // Typing in the middle, a search from the end backwards, a page down.
  const int32_t middle = e->GetLineStart(50000);
  e->SetSelection(middle, middle);
  Bytes(*e, {'Z'});
  EXPECT_EQ(e->GetLineLength(50000), 8);
  int32_t end = 0;
  EXPECT_EQ(e->FindText(u"&Z&", e->GetTextLength(), -1, &end, nullptr), middle);
  EXPECT_EQ(end, middle + 1);
  EXPECT_EQ(e->FindText(u"&last&", 0, 1, nullptr, nullptr), e->GetTextLength() - 4);
  e->OnSetFocus();
  for (int i = 0; i < 20; ++i) Key(*e, platform::VK_NEXT);
  e->Undo();
  EXPECT_EQ(e->GetLineLength(50000), 7);
  // One line of a million characters, wrapped and not.
  const std::u16string huge(1000000, u'x');
  for (const bool multiline : {true, false}) {
    EditPtr h = Make(multiline, 400, ZGL_EDIT_RETURN);
    h->SetEditText(huge.c_str());
    EXPECT_EQ(h->GetTextLength(), 1000000);
    h->OnSetFocus();
    h->SetSelection(500000, 500000);
    Bytes(*h, {'y'});
    Key(*h, platform::VK_END);
    Key(*h, platform::VK_HOME, {int32_t(platform::VK_SHIFT)});
    EXPECT_EQ(h->FindText(u"&y&", 0, 1, nullptr, nullptr), 500000);
    EXPECT_EQ(h->GetTextLength(), 1000001);
  }
  // Generous for a sanitized build on two cores; a quadratic step would be
  // far beyond it.
  EXPECT_LT(test_support::ThreadCpuMs() - t0, 60000u);
}

TEST_F(TextEditHostileTest, FindTextWithEmptyHugeAndBrokenPatterns) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"abc\nabc");
  struct Case {
    std::u16string pattern;
    int32_t from, direction;
  };
  const std::u16string huge = u"&" + std::u16string(100000, u'a') + u"&";
  const Case cases[] = {
      {u"", 0, 1},        {u"", 7, -1},      {u"", INT32_MAX, 1}, {u"", INT32_MIN, -1},
      {huge, 0, 1},       {huge, 7, -1},     {u"<", 0, 1},        {u"&", 0, 1},
      {u"((((", 3, -1},   {u"<0-", 0, 1},    {u"*", 0, 1},        {u"&abc&", INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    int32_t end = -7;
    const int32_t at = e->FindText(c.pattern.c_str(), c.from, c.direction, &end, nullptr);
    EXPECT_GE(at, -1) << c.from;
    EXPECT_LE(at, e->GetTextLength()) << c.from;
    if (at >= 0) {
      EXPECT_GE(end, at);
      EXPECT_LE(end, e->GetTextLength());
    }
  }
  EXPECT_EQ(e->FindText(huge.c_str(), 0, 1, nullptr, nullptr), -1);
  int32_t end = 0;
  EXPECT_EQ(e->FindText(u"&abc&", INT32_MIN, INT32_MIN, &end, nullptr), -1);
  EXPECT_EQ(e->FindText(u"&abc&", INT32_MAX, INT32_MIN, &end, nullptr), 4);
}

TEST_F(TextEditHostileTest, SelectionsReversedAndOutOfRange) {
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText(u"0123\n5678");
  struct Case {
    int32_t anchor, caret, wantAnchor, wantCaret;
    const char16_t* selected;
  };
  const Case cases[] = {
      {INT32_MAX, INT32_MIN, 9, 0, u"0123\n5678"}, {INT32_MIN, INT32_MAX, 0, 9, u"0123\n5678"},
      {7, 2, 7, 2, u"23\n56"},                     {0, -1, 0, 9, u"0123\n5678"},
      {3, -1, 3, 0, u"012"},                        {-1, 0, 0, 0, u""},
      {10, 10, 9, 9, u""},
  };
  for (const Case& c : cases) {
    e->SetSelection(c.anchor, c.caret);
    int32_t a = -9, k = -9;
    e->GetSelection(&a, &k);
    EXPECT_EQ(a, c.wantAnchor) << c.anchor << "," << c.caret;
    EXPECT_EQ(k, c.wantCaret) << c.anchor << "," << c.caret;
    EWideString s;
    e->GetSelectedText(&s);
    EXPECT_EQ(std::u16string(s.GetString(), s.GetLength()), c.selected);
  }
  // Replacing a reversed selection and undoing it.
  e->SetSelection(7, 2);
  e->InsertText(u"#");
  EXPECT_EQ(Text(*e), u"01#78");
  e->Undo();
  EXPECT_EQ(Text(*e), u"0123\r\n5678");
}

class TextEditHostileClipboardTest : public TextEditHostileTest {
 protected:
  void SetUp() override {
    TextEditHostileTest::SetUp();
    if (!platform::StartUiThread("offscreen")) GTEST_SKIP() << "no video driver for the clipboard";
  }
};

TEST_F(TextEditHostileClipboardTest, CharactersOutsideTheBasicPlaneBothWays) {
  const std::u16string far(kFar);
  EditPtr e = Make(true, 400, ZGL_EDIT_RETURN);
  e->SetEditText((u"名" + far + u"\nz").c_str());
  e->SetSelection(0, 4);
  e->Copy();
  std::u16string board;
  ASSERT_TRUE(platform::GetClipboardText(&board));
  EXPECT_EQ(board, u"名" + far + u"\n");
  e->SetSelection(-1, -1);
  e->SetSelection(e->GetTextLength(), e->GetTextLength());
  e->Paste();
  EXPECT_EQ(Text(*e), u"名" + far + u"\r\nz名" + far + u"\r\n");
  // UTF-8 from another program: four bytes, and invalid bytes as U+FFFD.
  ASSERT_TRUE(platform::SetClipboardUtf8ForTest("\xF0\xA0\xAE\xB7|\xC3|\xED\xA0\x80"));
  EditPtr f = Make(false, 400, 0);
  f->Paste();
  EXPECT_EQ(Text(*f).substr(0, 3), far + u"|");
  // A paste crossing a limit keeps the pair whole or leaves it out.
  EditPtr g = Make(false, 400, 0);
  g->SetLimit(2);
  ASSERT_TRUE(platform::SetClipboardText((u"a" + far).c_str()));
  g->Paste();
  EXPECT_EQ(Text(*g), u"a");
}

TEST_F(TextEditHostileTest, AViewOrAModelDeletedWhileAttached) {
  // The view goes first: the model edits on without it.
  EditPtr model = Make(true, 200, ZGL_EDIT_RETURN);
  {
    EditPtr view = Make(true, 200, ZGL_EDIT_RETURN);
    EditPtr second = Make(true, 200, ZGL_EDIT_RETURN);
    model->AttachView(view.get());
    model->AttachView(second.get());
    model->AttachView(second.get());  // twice: listed once
    EXPECT_EQ(model->GetViewCount(), 2u);
    model->SetEditText(u"shared");
  }
  EXPECT_EQ(model->GetViewCount(), 0u);
  model->SetSelection(0, -1);
  model->InsertText(u"alone");
  EXPECT_EQ(Text(*model), u"alone");
  // The model goes first: its views keep their own (empty) text and edit
  // it as edits of their own.
  EditPtr orphan = Make(true, 200, ZGL_EDIT_RETURN);
  {
    EditPtr top = Make(true, 200, ZGL_EDIT_RETURN);
    top->AttachView(orphan.get());
    top->SetEditText(u"from the model");
    EXPECT_EQ(orphan->GetModel(), top.get());
  }
  EXPECT_EQ(orphan->GetModel(), nullptr);
  orphan->InsertText(u"own");
  orphan->RedrawAllLines(true);
  EXPECT_EQ(Text(*orphan), u"own");
}

TEST_F(TextEditHostileTest, MadeStyledAndRenamedAgainOverItself) {
  // The heaps balance at the end of the test: nothing of the earlier
  // rounds is left behind.
  EditPtr e = Make(true, 120, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
  for (int round = 0; round < 3; ++round) {
    const ZGL_EDIT_STYLE style = EditStyle(round % 2 == 0, 120 + round * 8);
    ASSERT_EQ(e->CreateEdit(&style), 0);
    e->SetEditFlags(ZGL_EDIT_RETURN);
    e->SetEditText(u"abc\nあいう");
    e->RedrawAllLines(true);
    ASSERT_EQ(e->ApplyEditStyle(&style), 0);
    ASSERT_EQ(e->ApplyEditStyle(&style), 0);
    e->SetFontName(u"Fixed");
    e->SetFontName(u"\U00020BB7 no such face");
    e->RedrawAllLines(true);
    e->InsertText(u"z");
    EXPECT_EQ(e->GetUndoCount(), 1) << round;
  }
  EXPECT_EQ(e->CreateEdit(nullptr), 1);
  EXPECT_EQ(e->ApplyEditStyle(nullptr), 1);
}

TEST_F(TextEditHostileTest, PointerMessagesAtTheEndsOfTheRange) {
  for (const bool multiline : {true, false}) {
    EditPtr e = Make(multiline, 120, ZGL_EDIT_RETURN);
    e->SetEditText(u"first line of text\nsecond\nthird line\n\U00020BB7");
    e->OnSetFocus();
    const int32_t values[] = {INT32_MIN, -1, 0, 7, 40, INT32_MAX};
    for (int32_t x : values)
      for (int32_t y : values) {
        e->OnLButtonDown(0, x, y);
        g_clock += 150;
        e->OnMouseMove(0, y, x);
        e->OnTimerMessage(1);
        e->OnLButtonUp(0, x, y);
        e->OnLButtonDblClk(0, x, y);
        g_clock += 150;
        e->OnMouseMove(0, x, y);
        e->OnLButtonUp(0, x, y);
        e->OnRButtonDown(0, x, y);
        e->OnRButtonUp(0, x, y);
        e->OnMouseWheel(0, x, x, y);
        int32_t a = -1, c = -1;
        e->GetSelection(&a, &c);
        ASSERT_GE(std::min(a, c), 0);
        ASSERT_LE(std::max(a, c), e->GetTextLength());
      }
    e->OnKillFocus();
  }
}

TEST_F(TextEditHostileTest, LayoutSettingsAtTheEndsOfTheRange) {
  const int32_t values[] = {INT32_MIN, -1, 0, 1, 8, INT32_MAX};
  for (int32_t v : values) {
    EditPtr e = Make(true, 120, ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
    e->SetEditText(u"a\tb\tc long enough to wrap twice or more\n\t\tx");
    e->OnSetFocus();
    e->SetTabWidth(v);
    e->SetLeftSpace(v);
    e->SetWordWrap(v);
    e->SetSelection(3, 3);
    e->InsertText(u"\t");
    Key(*e, platform::VK_END);
    Key(*e, platform::VK_DOWN);
    e->RedrawAllLines(true);
    EXPECT_GT(e->GetLineCount(), 0) << v;
    int32_t scroll[2];
    e->GetScrollPosition(scroll);
    e->SetScrollPosition(INT32_MAX, INT32_MAX);
    e->SetScrollPosition(INT32_MIN, INT32_MIN);
    // And from a command description.
    EDescription root;
    const std::string number = std::to_string(v);
    const std::string command = "<command><option limit=\"" + number + "\" tab=\"" + number + "\" left_space=\"" +
                                number + "\" wordwrap=\"" + number + "\"/></command>";
    ASSERT_EQ(ParseDescription(root, command.c_str()), ZSL_SUCCESS);
    e->ReadInterfaceDescription(root.GetChildAt(0));
    e->InsertText(u"more\ttext");
    e->RedrawAllLines(true);
  }
}

TEST_F(TextEditHostileTest, StylesAtTheEndsOfTheRange) {
  const int32_t values[] = {INT32_MIN, -1, 0, 15, INT32_MAX};
  for (int32_t v : values) {
    ZGL_EDIT_STYLE style = EditStyle(v % 2 != 0, 120);
    style.caretWidth = style.caretHeight = v;
    style.editTop = v;
    style.editBottom = v == INT32_MIN ? INT32_MAX : -v;
    // Font heights far out of range are the font layer's to refuse.
    style.font.lfHeight = std::clamp(v, -64, 64);
    style.separateImeFont = 1;
    style.imeFont = style.font;
    style.caretInterval = v;
    EditPtr e(new ETextEditSprite);
    if (e->CreateEdit(&style) != 0) continue;
    e->SetEditFlags(ZGL_EDIT_RETURN | ZGL_EDIT_TAB);
    e->SetTabWidth(INT32_MAX);
    e->SetEditText(u"tabs\t\t\tand text\n\tsecond");
    e->OnSetFocus();
    e->SetSelection(2, 9);
    e->InsertText(u"\t\t");
    e->OnTimerMessage(1);
    g_clock += 1000;
    e->OnTimerMessage(1);
    Send(*e, platform::WM_IME_STARTCOMPOSITION, 0);
    Key(*e, platform::VK_END);
    Send(*e, platform::WM_IME_ENDCOMPOSITION, 0);
    e->RedrawAllLines(true);
    EXPECT_GT(e->GetTextLength(), 0) << v;
    ASSERT_EQ(e->ApplyEditStyle(&style), 0);
  }
}

TEST_F(TextEditHostileTest, ItsOwnTextGivenBackToIt) {
  for (const bool multiline : {true, false}) {
    EditPtr e = Make(multiline, 200, ZGL_EDIT_RETURN);
    e->SetEditText(u"own text\nof the edit");
    const std::u16string first = Text(*e);
    e->SetEditText(e->GetText());
    EXPECT_EQ(Text(*e), first);
    e->SetText(e->GetText());
    EXPECT_EQ(Text(*e), first);
    e->SetSelection(3, 3);
    e->InsertText(e->GetText());
    EXPECT_EQ(e->GetTextLength(), 2 * (multiline ? 20 : 19));  // the CR of CR LF is filtered
    // A view given its model's text, and the model its view's.
    EditPtr view = Make(multiline, 200, ZGL_EDIT_RETURN);
    e->AttachView(view.get());
    view->SetText(e->GetText());
    e->SetText(view->GetText());
    EXPECT_EQ(Text(*view), Text(*e));
  }
}

TEST_F(TextEditHostileTest, TallLinesTimesManyLines) {
  // Lines of 2^20 pixels in a narrow edit: a few thousand lines reach past
  // the int range in pixels.
  ZGL_EDIT_STYLE style = EditStyle(true, 40);
  style.editTop = 0;
  style.editBottom = (1 << 20) - 1;
  EditPtr e(new ETextEditSprite);
  ASSERT_EQ(e->CreateEdit(&style), 0);
  e->SetEditFlags(ZGL_EDIT_RETURN);
  e->SetEditText(std::u16string(12000, u'w').c_str());
  ASSERT_GT(e->GetLineCount(), 2048);
  e->OnSetFocus();
  for (const int32_t p : {0, 11999, 11000, 12000, 1}) {
    e->SetSelection(p, p);
    Key(*e, platform::VK_NEXT);
    Key(*e, platform::VK_UP, {int32_t(platform::VK_CONTROL)});
    Send(*e, platform::WM_IME_STARTCOMPOSITION, 0);
    e->SetScrollPosition(0, e->GetLineCount());
    e->SetScrollPosition(0, 0);
    e->PositionFromPoint(INT32_MAX, INT32_MAX);
    Send(*e, platform::WM_IME_ENDCOMPOSITION, 0);
  }
  const ZGL_POINT at = ETextEditSprite::CompositionPoint(0, 0, 0, 3000, 0, 1 << 20, 16, true);
  EXPECT_GE(at.y, 0);
}

TEST_F(TextEditHostileTest, BackwardSearchesOfPatternsThatMatchEverywhere) {
  EditPtr e = Make(false, 400, 0);
  e->SetEditText(std::u16string(50000, u'x').c_str());
  const uint64_t t0 = test_support::ThreadCpuMs();
  for (const char16_t* pattern : {u"<x>*", u"&x&", u"<x>"}) {
    int32_t end = -1;
    const int32_t at = e->FindText(pattern, e->GetTextLength(), -1, &end, nullptr);
    EXPECT_GE(at, 0) << std::u16string(pattern).size();
    EXPECT_LE(end, e->GetTextLength());
  }
  EXPECT_LT(test_support::ThreadCpuMs() - t0, 20000u);
}

TEST_F(TextEditHostileTest, AnEditNeverCreatedTakesEveryMessage) {
  EditPtr e(new ETextEditSprite);
  e->OnSetFocus();
  Bytes(*e, {'a', 0x82, 0xA0, 13, 'b'});
  for (uint32_t key = 0; key < 64; ++key) Key(*e, key);
  Send(*e, platform::WM_IME_STARTCOMPOSITION, 0);
  EXPECT_TRUE(e->InsertCompositionResult(u"字", 2));
  Send(*e, platform::WM_IME_ENDCOMPOSITION, 0);
  e->OnLButtonDown(0, 1, 1);
  e->OnMouseMove(0, 5, 5);
  e->OnTimerMessage(1);
  e->OnLButtonUp(0, 5, 5);
  e->OnRButtonUp(0, 1, 1);
  e->SetSelection(0, -1);
  e->Undo();
  e->Redo();
  e->RedrawAllLines(true);
  EXPECT_GE(e->FindText(u"&a&", 0, 1, nullptr, nullptr), -1);
  EXPECT_GE(e->GetTextLength(), 0);
}

TEST_F(TextEditHostileTest, PointsNeverFallBetweenTheHalvesOfAPair) {
  const std::u16string far(kFar);
  for (const bool multiline : {true, false}) {
    EditPtr e = Make(multiline, 200, ZGL_EDIT_RETURN);
    e->SetEditText((u"a" + far + far + u"b\n" + far + u"c").c_str());
    // The positions between two halves (a single line has no line feed).
    std::set<int32_t> halves;
    EWideString all;
    e->GetTextRange(&all, 0, e->GetTextLength());
    for (int32_t p = 1; p < int32_t(all.GetLength()); ++p)
      if (all.GetAt(p) >= 0xDC00 && all.GetAt(p) <= 0xDFFF) halves.insert(p);
    ASSERT_EQ(halves.size(), 3u);
    for (int32_t y = 0; y < 32; y += 4)
      for (int32_t x = -4; x < 120; ++x) {
        const int32_t p = e->PositionFromPoint(x, y);
        EXPECT_EQ(halves.count(p), 0u) << x << "," << y << " -> " << p;
      }
    // Up and down keep the caret off the halves too.
    e->OnSetFocus();
    for (int32_t from = 0; from <= e->GetTextLength(); ++from) {
      if (halves.count(from)) continue;
      e->SetSelection(from, from);
      Key(*e, platform::VK_DOWN);
      int32_t a = 0, c = 0;
      e->GetSelection(&a, &c);
      EXPECT_EQ(halves.count(c), 0u) << from;
    }
  }
}

TEST_F(TextEditHostileClipboardTest, TwoThreadsCopyAndPasteAtOnce) {
  // Each thread its own edit; the clipboard is the one thing they share.
  auto work = [](char16_t mark, int* pasted) {
    EditPtr e = Make(false, 400, 0);
    const std::u16string text(8, mark);
    for (int i = 0; i < 40; ++i) {
      e->SetEditText(text.c_str());
      e->SetSelection(0, -1);
      e->Copy();
      e->SetSelection(0, 0);
      e->Paste();
      if (e->GetTextLength() > 8) ++*pasted;
    }
  };
  int a = 0, b = 0;
  std::thread other(work, u'x', &a);
  work(u'y', &b);
  other.join();
  // Every paste took some whole text from one of the two.
  EXPECT_GT(a + b, 0);
}

}  // namespace e_text_edit_hostile_test
