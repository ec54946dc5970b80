// The edit sprite: style readers and stream form, the line table, layout
// and hit tests on IPAexGothic, scrolling, caret painting, editing, undo,
// search, words and bookmarks.
#include "common/mirelglx/sprite/mglx_sprite_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/window/mgl_clipboard.h"
#include "platform/ui_thread.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mglx_sprite_edit_test {

using Edit = MGLSpriteEdit;
using MSystem::SString;
using test_support::MemoryFile;

// Copies by length and not up to the first zero unit, so a comparison covers the whole string even
// if it holds a zero.
std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter; bytes 10 00 00 00 (hex) give 16. Four readable bytes at p are the caller's duty.
uint32_t WordAt(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Line starts counted the plain way: after CR LF, a lone CR or a LF.
std::vector<uint32_t> CountLines(const std::u16string& t) {
  // Position 0 starts a line without looking at the text, so an empty text has one line and a text
  // ending in a break has an empty last line.
  std::vector<uint32_t> out{0};
  for (size_t i = 0; i < t.size(); ++i) {
    // Stepping onto the LF makes the pair one break: in "a\r\nb" the CR at 1 moves i to 2, and the
    // next start is 3, not 2 and 3.
    if (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
    if (t[i] == u'\r' || t[i] == u'\n') out.push_back(uint32_t(i + 1));
  }
  return out;
}

// An edit with a view of w x h pixels on IPAexGothic 16 px.
class EditTest : public ::testing::Test {
 protected:
  // Tests pick points by this size: x 600 and y 400 lie inside the view, x 700 outside it.
  void SetUp() override { view.CreateImage(640, 480, formatARGB, 32, 0); }
  // The edit keeps using the image, so a caller's own image has to be declared before the edit.
  // The size 16 gives the 16 pixel rows that the expected y values count in.
  void Prepare(Edit& edit, MGLImage* image = nullptr) {
    edit.AttachImage(image ? image : &view, nullptr);
    edit.SetTextFont(u"IPAexGothic", 16);
  }
  MGLImage view;
};

// --- Style readers ----------------------------------------------------------------

Edit::EditStyle ReadStyle(const char16_t* xml, bool old, SString* face, SString* ime) {
  MSystem::SXMLDocument doc;
  EXPECT_EQ(doc.ParseText(xml, nullptr), 0);
  MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"style");
  // EXPECT and not ASSERT, because the fatal form returns without a value and so does not compile
  // in a function that returns a style.
  EXPECT_NE(element, nullptr);
  Edit::EditStyle style;
  *face = u"Default";
  *ime = u"Default";
  // The style holds bare pointers into the two holders. They belong to the caller, because the
  // returned style would otherwise point at strings that end with this function; the next call
  // with the same holders changes what an earlier style points at.
  style.text.font.strFace = face->GetString();
  style.fontIME.strFace = ime->GetString();
  // Both readers start from the same prepared style, so a field that the element does not name
  // shows that reader's own default or the value set above.
  EXPECT_EQ(old ? Edit::ReadEditStyleOld(&style, face, ime, element) : Edit::ReadEditStyle(&style, face, ime, element), 0);
  return style;
}

TEST(EditStyleReaders, CurrentForm) {
  SString face, ime;
  // A missing "edit" element gives flagDefault, while an element without flags, or with an empty
  // list, gives 0. Unknown names are passed over and case counts: the last row has four names but
  // three bits, 0x100000, 0x20000 and 0x100, as "Multi_line" is no match.
  struct Case {
    const char16_t* xml;
    uint32_t flags;
  } const cases[] = {
      {u"<style><edit flags='multi_line line_wrap bogus'/></style>", 0x3},
      {u"<style><edit flags=''/></style>", 0},
      {u"<style><edit/></style>", 0},
      {u"<style/>", Edit::flagDefault},
      {u"<style><edit flags='read_only style_password underbar_caret Multi_line'/></style>", 0x120100},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadStyle(c.xml, false, &face, &ime).nEditFlags, c.flags);

  Edit::EditStyle s = ReadStyle(
      u"<style><font face='IPAexGothic' size='20'/><sel_text color='0x102030'/>"
      u"<edit flags='multi_line' caret_width='3' caret_interval='500' caret_color='0x80FF0000' sel_back_color='0x12345678'/>"
      u"<ime_font face='IPAGothic' size='12'/></style>",
      false, &face, &ime);
  // The flags attribute names multi_line alone; the second bit comes from the presence of the
  // "ime_font" element.
  EXPECT_EQ(s.nEditFlags, Edit::flagMultiLine | Edit::flagUseIMEFont);
  EXPECT_EQ(s.nCaretWidth, 3);
  EXPECT_EQ(s.nCaretBlinkInterval, 500);
  // The colours of the "edit" element keep the alpha they are written with, unlike the selected
  // text colour below, which is given as 0x102030 and comes out opaque.
  EXPECT_EQ(s.rgbaCaretColor, 0x80FF0000u);
  EXPECT_EQ(s.rgbaSelBackColor, 0x12345678u);
  EXPECT_EQ(s.decoSel.rgbaBody, 0xFF102030u);
  EXPECT_EQ(s.text.font.nSize, 20);
  EXPECT_EQ(Str(face), u"IPAexGothic");
  // This compares addresses, not letters: the style has to point into the holder that the reader
  // filled.
  EXPECT_EQ(s.text.font.strFace, face.GetString());
  EXPECT_EQ(s.fontIME.nSize, 12);
  EXPECT_EQ(Str(ime), u"IPAGothic");
  // Caret defaults of a bare "edit" element.
  s = ReadStyle(u"<style><edit/></style>", false, &face, &ime);
  // The reader's width for a bare element is 1, which differs from the 2 of a newly made sprite.
  EXPECT_EQ(s.nCaretWidth, 1);
  EXPECT_EQ(s.nCaretBlinkInterval, 1000);
}

TEST(EditStyleReaders, OlderForm) {
  SString face, ime;
  Edit::EditStyle s = ReadStyle(u"<style/>", true, &face, &ime);
  // The older reader starts from 0x31, the sprite's own 0x33 without the wrap bit 0x2.
  EXPECT_EQ(s.nEditFlags, 0x31u);
  EXPECT_EQ(s.text.context.rectWritable, MGLImageBounds(0, 0, 0x7FFF, 0x7FFF));
  EXPECT_EQ(s.decoSel.nFlags, 0u);
  s = ReadStyle(u"<style><arrange type='single'/></style>", true, &face, &ime);
  // A single line edit loses 0x1 and also 0x10, the bit that accepts returns; 0x20 for tabs stays,
  // so 0x31 becomes 0x20.
  EXPECT_EQ(s.nEditFlags, 0x20u);
  s = ReadStyle(u"<style><arrange type='multiline'/></style>", true, &face, &ime);
  EXPECT_EQ(s.nEditFlags, 0x31u);
  s = ReadStyle(
      u"<style><caret width='4' height='9' interval='300' color='0x00123456'/><edit bottom='19' color='0x00445566'"
      u" sel_color='0x00010203'/></style>",
      true, &face, &ime);
  // The colours in this form are written with a zero alpha byte and come out opaque: 0x00123456
  // becomes 0xFF123456.
  EXPECT_EQ(s.nCaretWidth, 4);
  EXPECT_EQ(s.nCaretBlinkInterval, 300);
  EXPECT_EQ(s.rgbaCaretColor, 0xFF123456u);
  // No selection background is named in this element, so it takes the caret's colour; sel_color
  // goes to the selected text instead.
  EXPECT_EQ(s.rgbaSelBackColor, 0xFF123456u);
  // The attribute gives the last pixel row, counted from 0, and the pitch is a height: 19 gives
  // 20.
  EXPECT_EQ(s.text.context.pitchLine, 20);
  EXPECT_EQ(s.text.decoration.rgbaBody, 0xFF445566u);
  EXPECT_EQ(s.decoSel.rgbaBody, 0xFF010203u);
  s = ReadStyle(u"<style><edit/></style>", true, &face, &ime);
  // Without the attribute the pitch is 16, and not the 1 that a bottom of 0 would give by the same
  // sum.
  EXPECT_EQ(s.text.context.pitchLine, 16);
  EXPECT_EQ(s.nEditFlags & Edit::flagUseIMEFont, 0u);
}

TEST(EditStyleReaders, OptionElement) {
  Edit edit;
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<option deny='return number bogus 8bit_char' accept='tab zz' wordwrap='false' tab='40'"
                          u" auto_indent='true'/>",
                          nullptr),
            0);
  // The command changes the style the sprite already has and does not build a new one, so the
  // expected flags start from the sprite's 0x33.
  edit.InvokeCommand(doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"option"));
  const Edit::EditStyle s = edit.GetEditStyle();
  // Denying return and turning wordwrap off clear 0x10 and 0x2, leaving 0x21. The denied number
  // and 8bit_char and the indent add the other three bits, 0x6061 in all. Accepting tab sets 0x20,
  // which was there already, and the unknown words do nothing.
  EXPECT_EQ(s.nEditFlags, (0x33u & ~0x12u) | 0x2000u | 0x4000u | 0x40u);
  EXPECT_EQ(s.text.context.pitchTab, 40);
  MSystem::SXMLDocument again;
  // This element names one option, so the tab width of 40 from the first command has to outlive
  // it.
  ASSERT_EQ(again.ParseText(u"<option accept='return'/>", nullptr), 0);
  edit.InvokeCommand(again.GetChildTag(MSystem::SXMLDocument::tagElement, u"option"));
  EXPECT_EQ(edit.GetEditStyle().nEditFlags & Edit::flagAcceptReturn, uint32_t(Edit::flagAcceptReturn));
  EXPECT_EQ(edit.GetEditStyle().text.context.pitchTab, 40);
}

// --- Model and stream form -------------------------------------------------------------

TEST(EditModel, DefaultsAndStyleBlock) {
  Edit edit;
  EXPECT_STREQ(edit.GetScriptClassName(), "Quillon4.EditSprite");
  EXPECT_NE(edit.GetUIFlag() & MGLSprite::uiFlagCanFocus, 0u);
  // The caller owns the object that the lookup by name creates, and the pointer deletes it through
  // the base class.
  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteEdit"));
  EXPECT_NE(zsl_cast<Edit>(made.get()), nullptr);

  uint8_t block[Edit::EditStyle::kStreamSize];
  // The block is the fixed layout used in streams, so the checks read it by byte offset: a field
  // that moves would make written sprites unreadable even if the round trip in one build still
  // works.
  edit.GetEditStyle().Write(block);
  EXPECT_EQ(WordAt(block + 8), 16u);
  EXPECT_EQ(WordAt(block + 136), 0x33u);
  EXPECT_EQ(WordAt(block + 140), 2u);
  EXPECT_EQ(WordAt(block + 144), 1000u);
  EXPECT_EQ(WordAt(block + 148), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(block + 152), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(block + 88 + 4), 0xFFFFFFFFu);   // text colour
  EXPECT_EQ(WordAt(block + 156 + 4), 0xFF000000u);  // selected text colour
  EXPECT_EQ(WordAt(block + 208), 16u);
  for (size_t slot : {12, 84, 212}) EXPECT_EQ(WordAt(block + slot), 0u) << slot;
  // An address comparison: with no set of its own the sprite points at the shared default, not at
  // a copy of it.
  EXPECT_EQ(edit.GetEditStyle().text.context.strProhibition, g_mglDefaultProhibition);
  EXPECT_EQ(edit.GetLineHeight(), 16);
}

// The prohibition set and the gradation colours of both decorations are
// the sprite's own copies: the caller's (a script's holders, a skin
// element) go after the call. Copies keep copies of their own.
TEST(EditModel, KeepsItsOwnCopiesOfTheProhibitionAndTheGradationColours) {
  Edit edit;
  {
    // The last character takes two UTF-16 units, so a copy cut one unit short would show in the
    // comparison further down.
    std::u16string prohibition(u"、。\U0001F3B4");
    // Twenty colours are more than the sixteen that the sprite keeps, and three are fewer, so both
    // the cut and the plain copy are covered.
    std::vector<uint32_t> body(20), selected(3);
    for (uint32_t i = 0; i < 20; i++) body[i] = 0xFF000000u + i;
    for (uint32_t i = 0; i < 3; i++) selected[i] = 0xAA000000u + i;
    Edit::EditStyle style = edit.GetEditStyle();
    style.text.context.strProhibition = prohibition.c_str();
    style.text.decoration.nFlags = MGLLetterer::Decoration::flagGradation;
    style.text.decoration.pGradation = body.data();
    style.text.decoration.nGradationCount = 20;
    // No gradation flag is set for the selected text here, yet its colours are expected to be
    // kept.
    style.decoSel.pGradation = selected.data();
    style.decoSel.nGradationCount = 3;
    edit.SetEditStyle(style);
    const Edit::EditStyle kept = edit.GetEditStyle();
    EXPECT_NE(kept.text.context.strProhibition, prohibition.c_str());
    EXPECT_NE(kept.text.decoration.pGradation, body.data());
    EXPECT_NE(kept.decoSel.pGradation, selected.data());
    // Overwriting the sources before they go out of scope makes a shared pointer show up as wrong
    // values: it would read 'x' or 0 instead of the kept data.
    prohibition.assign(40, u'x');
    std::fill(body.begin(), body.end(), 0u);
    std::fill(selected.begin(), selected.end(), 0u);
  }
  // The copy is made after the sources have gone, so it can take its data from the sprite alone.
  // The caller owns it.
  std::unique_ptr<MGLObject> copy(edit.Duplicate());
  auto* duplicate = static_cast<Edit*>(copy.get());
  for (Edit* sprite : {&edit, duplicate}) {
    const Edit::EditStyle kept = sprite->GetEditStyle();
    EXPECT_EQ(std::u16string(kept.text.context.strProhibition), u"、。\U0001F3B4");
    ASSERT_NE(kept.text.decoration.pGradation, nullptr);
    // The count is cut along with the data, 20 to 16, so a reader going by the count stays inside
    // the kept colours.
    EXPECT_EQ(kept.text.decoration.nGradationCount, 16u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(kept.text.decoration.pGradation[i], 0xFF000000u + i);
    ASSERT_NE(kept.decoSel.pGradation, nullptr);
    EXPECT_EQ(kept.decoSel.pGradation[2], 0xAA000002u);
  }
  const Edit::EditStyle own = edit.GetEditStyle(), copied = duplicate->GetEditStyle();
  // Both sprites live on with different ends, so a shared buffer would leave one of them with a
  // dangling pointer when the other goes or changes its style.
  EXPECT_NE(copied.text.context.strProhibition, own.text.context.strProhibition);
  EXPECT_NE(copied.text.decoration.pGradation, own.text.decoration.pGradation);
  EXPECT_NE(copied.decoSel.pGradation, own.decoSel.pGradation);
  // The sprite's own style handed back keeps everything; the line laid out
  // with the gradation reads the kept colours.
  edit.SetEditStyle(own);
  // The pointers in this style lead into the very buffers that the call replaces. The colours have
  // to be read before those buffers are changed or freed; the last of the sixteen, 0xFF00000F,
  // shows that they were.
  EXPECT_EQ(edit.GetEditStyle().text.decoration.pGradation[15], 0xFF00000Fu);
  EXPECT_EQ(std::u16string(edit.GetEditStyle().text.context.strProhibition), u"、。\U0001F3B4");
  edit.SetText(u"AB");
}

TEST(EditModel, StreamRoundTripResetsProhibition) {
  static const char16_t kOwnSet[] = u"xyz";
  Edit edit;
  Edit::EditStyle style = edit.GetEditStyle();
  style.nEditFlags = Edit::flagReadOnly | Edit::flagStyleNumber | Edit::flagUseIMEFont;
  style.nCaretWidth = 5;
  style.rgbaSelBackColor = 0x11223344;
  style.text.context.strProhibition = kOwnSet;
  style.text.font.strFace = u"IPAGothic";
  style.text.font.nSize = 24;
  style.fontIME.strFace = u"IPAexGothic";
  edit.SetEditStyle(style);
  // Compared by content, because the sprite holds a copy at another address.
  EXPECT_EQ(std::u16string(edit.GetEditStyle().text.context.strProhibition), kOwnSet);
  edit.SetText(u"one\ntwo");
  edit.SetInputPrompt(u"名前");
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&edit, &out), 0);
  MemoryFile in(out.Contents());
  std::unique_ptr<MGLObject> object(MGLObject::ReadObject(&in));
  auto* back = zsl_cast<Edit>(object.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Str(back->GetText()), u"one\ntwo");
  EXPECT_EQ(Str(back->GetInputPrompt()), u"名前");
  EXPECT_EQ(Str(back->GetFontFace()), u"IPAGothic");
  EXPECT_EQ(Str(back->GetIMEFontFace()), u"IPAexGothic");
  const Edit::EditStyle b = back->GetEditStyle();
  EXPECT_EQ(b.nEditFlags, style.nEditFlags);
  EXPECT_EQ(b.nCaretWidth, 5);
  EXPECT_EQ(b.rgbaSelBackColor, 0x11223344u);
  EXPECT_EQ(b.text.font.nSize, 24);
  // The style read back has to point at the strings of the new sprite. Pointers left from the
  // reading or from the written sprite would fail here, though the letters might still match.
  EXPECT_EQ(b.text.font.strFace, back->GetFontFace().GetString());
  EXPECT_EQ(b.fontIME.strFace, back->GetIMEFontFace().GetString());
  // The prohibition set "xyz" does not travel in the stream, so the sprite that was read has the
  // shared default again.
  EXPECT_EQ(b.text.context.strProhibition, g_mglDefaultProhibition);
  // The line table follows the text on reading too: "one\ntwo" gives two starts without a SetText
  // call.
  EXPECT_EQ(back->GetLineCount(), 2);

  // A string count past the record fails; so does a cut record.
  MemoryFile body;
  // The record is written without WriteObject here, so that ReadData of an existing sprite can be
  // given damaged bytes directly.
  ASSERT_EQ(edit.WriteData(&body), 0);
  std::vector<uint8_t> bytes = body.Contents();
  // The text comes last with two bytes a unit, so three bytes less takes away the final unit and
  // half of the one before.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
  MemoryFile shortIn(cut);
  Edit target;
  EXPECT_EQ(target.ReadData(&shortIn), 1);
  std::vector<uint8_t> forged = bytes;
  // Counted from the end: seven units of two bytes, and before them the four bytes of their count,
  // so 18 bytes back.
  const size_t textCount = bytes.size() - 7 * 2 - 4;  // the last string: "one\ntwo"
  // Guards the sum above: if another field were ever added after the text, this stops the test
  // before it damages the wrong bytes.
  ASSERT_EQ(WordAt(&forged[textCount]), 7u);
  // The highest byte of the count makes it 0x7F000007, far beyond the bytes that follow. The
  // reader has to report failure and not trust the number.
  forged[textCount + 3] = 0x7F;
  MemoryFile forgedIn(forged);
  EXPECT_EQ(target.ReadData(&forgedIn), 1);
}

TEST(EditModel, SetTextEmptiesStacksAndClampsStyle) {
  Edit edit;
  edit.SetText(u"abc");
  // -1 stands for the end of the text, so this puts the caret behind "abc" with nothing selected.
  edit.SetSel(-1, -1);
  edit.DoReplace(u"d");
  EXPECT_TRUE(edit.CanUndo());
  edit.Undo();
  EXPECT_TRUE(edit.CanRedo());
  // Entries on both stacks hold positions in the old text, so they cannot be applied to a new one;
  // setting the text is itself no undoable edit.
  edit.SetText(u"new");
  EXPECT_FALSE(edit.CanUndo());
  EXPECT_FALSE(edit.CanRedo());

  Edit::EditStyle style = edit.GetEditStyle();
  // A size of zero together with a negative pitch leaves no height to take from the style, and the
  // row still has to be at least one pixel high.
  style.text.font.nSize = 0;
  style.text.context.pitchLine = -5;
  style.nCaretWidth = -1;
  style.nCaretBlinkInterval = -7;
  edit.SetEditStyle(style);
  EXPECT_GE(edit.GetLineHeight(), 1);
  // Negative caret values become 0 and do not fall back to the sprite's defaults of 2 and 1000.
  EXPECT_EQ(edit.GetEditStyle().nCaretWidth, 0);
  EXPECT_EQ(edit.GetEditStyle().nCaretBlinkInterval, 0);
}

// --- Line table --------------------------------------------------------------------------

TEST(EditLines, TableAndHelpers) {
  Edit edit;
  // The lines are "a\r\n" from 0, "b\r" from 3, "c\n" from 5 and an empty one at 7, which is also
  // the length of the text.
  edit.SetText(u"a\r\nb\rc\n");
  EXPECT_EQ(edit.GetLineStarts(), (std::vector<uint32_t>{0, 3, 5, 7}));
  EXPECT_EQ(edit.GetLineCount(), 4);
  // A line's length counts its break, here one letter and two break units.
  EXPECT_EQ(edit.GetLineLength(0), 3);
  EXPECT_EQ(edit.GetLineLength(3), 0);
  EXPECT_EQ(Str(edit.GetLineText(0, 0)), u"a\r\n");
  // The second argument is an offset into the line, not into the text; beyond the end of the line,
  // as in the next check, the result is empty.
  EXPECT_EQ(Str(edit.GetLineText(0, 1)), u"\r\n");
  EXPECT_EQ(Str(edit.GetLineText(2, 5)), u"");
  // A line number past the table is no failure: it gives 7, the start of the last line.
  EXPECT_EQ(edit.GetLineIndex(9), 7);
  // The LF of a pair, index 2, still belongs to the line it ends, and the end of the text, index
  // 7, to the empty last line.
  for (auto [index, line] : std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {3, 1}, {4, 1}, {6, 2}, {7, 3}})
    EXPECT_EQ(edit.GetLineFromIndex(index), line) << index;
  edit.SetText(u"");
  EXPECT_EQ(edit.GetLineStarts(), (std::vector<uint32_t>{0}));
}

TEST(EditLines, RandomBreakEditsMatchARecount) {
  // Without a view: only the text and its line table, many edits that
  // join and split CR LF pairs.
  Edit edit;
  edit.SetText(u"\r\n\r\rab\n\n\rc");
  // The seed is fixed, and the standard fixes the numbers this generator gives for it, so a
  // failing step comes back on the next run.
  std::mt19937 rng(1063);
  // Four of the six units are breaks, so edits often fall between a CR and a LF. The index modulo
  // 6 leaves out the closing zero.
  const char16_t alphabet[] = u"\r\n\r\nab";
  for (int step = 0; step < 3000; ++step) {
    const int32_t length = edit.GetLength();
    const int32_t a = int32_t(rng() % uint32_t(length + 1));
    // At most three units are replaced, which keeps the edits close to single breaks, where the
    // table changes most.
    const int32_t b = std::min<int32_t>(length, a + int32_t(rng() % 4));
    std::u16string insert;
    for (uint32_t k = rng() % 4; k > 0; --k) insert.push_back(alphabet[rng() % 6]);
    edit.SetSel(a, b);
    if (rng() % 4 == 0)
      edit.DoClear();
    else
      edit.DoReplace(insert.c_str());
    // The table that was updated edit by edit is held against a count from scratch. The hard cases
    // are an insertion between CR and LF, which turns one break into two, and a deletion that
    // brings them together.
    ASSERT_EQ(edit.GetLineStarts(), CountLines(Str(edit.GetText()))) << step;
  }
}

TEST_F(EditTest, RandomReplacementsKeepTablesAndUndoRestores) {
  Edit edit;
  Prepare(edit);
  const std::u16string original = u"first\r\nsecond\rthird\nfourth";
  edit.SetText(original.c_str());
  std::mt19937 rng(63);
  const char16_t alphabet[] = u"ab\r\n x";
  // The step count has to stay below the undo limit of 257 entries: beyond it the oldest entries
  // go, and undoing could no longer lead back to the original text.
  for (int step = 0; step < 120; ++step) {
    const int32_t length = edit.GetLength();
    // The two ends come in no order, so selections made backwards are covered as well.
    const int32_t a = int32_t(rng() % uint32_t(length + 1)), b = int32_t(rng() % uint32_t(length + 1));
    std::u16string insert;
    for (uint32_t k = rng() % 4; k > 0; --k) insert.push_back(alphabet[rng() % 6]);
    edit.SetSel(a, b);
    edit.DoReplace(insert.c_str());
    const std::u16string text = Str(edit.GetText());
    ASSERT_EQ(edit.GetLineStarts(), CountLines(text)) << step;
    // The cache answers as a fresh layout of the same text does.
    if (step % 10 == 0) {
      Edit fresh;
      Prepare(fresh);
      fresh.SetText(text.c_str());
      // The loop includes the index behind the last unit, where the caret can stand, and the
      // return values have to agree there too.
      for (int32_t i = 0; i <= int32_t(text.size()); ++i) {
        MGLImageRect r1, r2;
        ASSERT_EQ(edit.GetCharRect(&r1, i), fresh.GetCharRect(&r2, i)) << step << " " << i;
        EXPECT_EQ(r1, r2) << step << " " << i;
      }
    }
  }
  // Taken before the undo loop, as the text that the redo loop has to arrive at.
  const std::u16string end = Str(edit.GetText());
  while (edit.CanUndo()) edit.Undo();
  EXPECT_EQ(Str(edit.GetText()), original);
  EXPECT_EQ(edit.GetLineStarts(), CountLines(original));
  while (edit.CanRedo()) edit.Redo();
  EXPECT_EQ(Str(edit.GetText()), end);
}

// --- Layout and hit tests ----------------------------------------------------------------

TEST_F(EditTest, HitTestInvertsCharRect) {
  Edit edit;
  Prepare(edit);
  const std::u16string text = u"Hello, world\tTab\r\n日本語のテキスト\rmixed ｱｲｳ ABC\nlast";
  edit.SetText(text.c_str());
  for (int32_t i = 0; i < int32_t(text.size()); ++i) {
    MGLImageRect r;
    ASSERT_TRUE(edit.GetCharRect(&r, i)) << i;
    EXPECT_EQ(r.h, 16);
    // A LF after a CR has no width of its own: the point is the CR's.
    const int32_t expected = r.w == 0 && text[size_t(i)] == u'\n' && i > 0 && text[size_t(i) - 1] == u'\r' ? i - 1 : i;
    // The middle of the cell is asked for because a point on its edge could belong to either
    // neighbour.
    EXPECT_EQ(edit.IndexFromPoint(r.x + r.w / 2, r.y + r.h / 2), expected) << i;
  }
  // Right of a line that ends with a break: before the break.
  MGLImageRect r;
  ASSERT_TRUE(edit.GetCharRect(&r, 0));
  // The first line has twelve units, a tab and "Tab", so its CR is at 16. A click to the right of
  // the text has to stay in front of the break, or the caret would jump to the next line.
  EXPECT_EQ(edit.IndexFromPoint(600, r.y + 3), 16);  // the CR of "\r\n"
  // Below the last line: the text's end.
  EXPECT_EQ(edit.IndexFromPoint(5, 400), int32_t(text.size()));
  EXPECT_GT(edit.GetMaxLineWidth(), 0);
}

TEST_F(EditTest, EmptyTextFinalBreakAndPassword) {
  Edit edit;
  Prepare(edit);
  edit.SetText(u"");
  MGLImageRect r;
  ASSERT_TRUE(edit.GetCharRect(&r, 0));
  // With no character to measure, the rectangle has zero width but a full row height, so a caret
  // can be placed in an empty text.
  EXPECT_EQ(r, MGLImageRect(0, 0, 0, 16));
  ASSERT_TRUE(edit.GetCaretRect(&r));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);

  edit.SetText(u"ab\n");
  edit.SetSel(-1, -1);
  ASSERT_TRUE(edit.GetCaretRect(&r));
  // The caret behind a final break stands at the start of the row below, although no character is
  // laid out there.
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 16);
  // Index 3 is the length of the text and still has a position.
  EXPECT_EQ(edit.GetCharPosFromIndex(3), MGLPoint(0, 16));

  Edit secret, stars;
  Prepare(secret);
  Prepare(stars);
  Edit::EditStyle style = secret.GetEditStyle();
  style.nEditFlags |= Edit::flagStylePassword;
  secret.SetEditStyle(style);
  // The characters differ in width, one of them being Japanese. Matching the rectangles of four
  // stars shows that the layout gives away nothing of the hidden text but its length.
  secret.SetText(u"pW日x");
  stars.SetText(u"****");
  for (int32_t i = 0; i < 4; ++i) {
    MGLImageRect a, b;
    ASSERT_TRUE(secret.GetCharRect(&a, i));
    ASSERT_TRUE(stars.GetCharRect(&b, i));
    EXPECT_EQ(a, b) << i;
  }
}

class CountingEdit : public Edit {
 public:
  // Records where each laid out line starts, so a test can tell which lines an edit touched.
  void OnLayoutLine(uint32_t, const char16_t*, uint32_t lineStart) override { starts.push_back(lineStart); }
  std::vector<uint32_t> starts;
};

TEST_F(EditTest, EditReLaysOnlyTouchedLines) {
  CountingEdit edit;
  Prepare(edit);
  std::u16string text;
  for (int i = 0; i < 20; ++i) text += u"line " + std::u16string(1, char16_t(u'a' + i)) + u"\n";
  edit.SetText(text.c_str());
  EXPECT_GE(edit.starts.size(), 20u);
  const int32_t at = edit.GetLineIndex(10) + 2;
  edit.SetSel(at, at);
  // Cleared after the selection is set, so that just the layouts caused by the replacement are
  // recorded.
  edit.starts.clear();
  edit.DoReplace(u"x");
  ASSERT_FALSE(edit.starts.empty());
  for (uint32_t s : edit.starts) EXPECT_TRUE(s == uint32_t(edit.GetLineIndex(9)) || s == uint32_t(edit.GetLineIndex(10))) << s;
  // The function of a line table change: the next line moved with its image.
  MGLImageRect r;
  ASSERT_TRUE(edit.GetCharRect(&r, edit.GetLineIndex(15)));
  EXPECT_EQ(r.y, 15 * 16);
}

// --- Scrolling -----------------------------------------------------------------------------

class ScrollListener : public MGLSpriteEditListener {
 public:
  void OnScrollChanged(MGLSpriteEdit*) override { ++scrolls; }
  int scrolls = 0;
};

TEST_F(EditTest, RowScrollingInAWrappedLineReturns) {
  MGLImage small;
  // The view is five rows high and narrow enough for the first line to wrap over many rows, so
  // scrolling has to stop inside a line.
  small.CreateImage(200, 80, formatARGB, 32, 0);
  Edit edit;
  Prepare(edit, &small);
  edit.SetText((std::u16string(400, u'a') + u"\nnext").c_str());
  ScrollListener listener;
  edit.SetListener(&listener);
  // At the top there is nothing to scroll to, so the position stays and the listener is not told.
  edit.ScrollDeltaVertical(-1);
  EXPECT_EQ(listener.scrolls, 0);
  for (int32_t n : {1, 3, 7, 10, 13}) {
    // Each distance starts from the top, so an error in one round does not carry into the next.
    edit.SetScrollPos(0, 0, 0, 0);
    int32_t x0, l0, o0;
    edit.GetScrollPos(&x0, &l0, &o0);
    MGLImageRect top0;
    ASSERT_TRUE(edit.GetCharRect(&top0, 0));
    edit.ScrollDeltaVertical(n);
    int32_t x1, l1, o1;
    edit.GetScrollPos(&x1, &l1, &o1);
    if (n >= 7) { EXPECT_GT(o1, 0) << n; }  // moved into the line by characters
    // Even 13 rows down the top row still belongs to the first line: the 400 letters fill more
    // rows than that, and a row counts as a step, not a line.
    EXPECT_EQ(l1, 0) << n;
    edit.ScrollDeltaVertical(-n);
    int32_t x2, l2, o2;
    edit.GetScrollPos(&x2, &l2, &o2);
    EXPECT_EQ(x2, x0);
    EXPECT_EQ(l2, l0) << n;
    EXPECT_EQ(o2, o0) << n;
    MGLImageRect top;
    ASSERT_TRUE(edit.GetCharRect(&top, 0)) << n;
    // The rectangle is checked besides the three numbers, because it shows where the text is
    // drawn, should the scroll state hold more than they tell.
    EXPECT_EQ(top, top0) << n;
  }
  EXPECT_GT(listener.scrolls, 0);
  // The listener is declared after the edit and so is destroyed first; without this the edit would
  // hold a dangling pointer while it is destroyed.
  edit.SetListener(nullptr);
}

TEST_F(EditTest, UnsizedSetTextAndEnsureVisibleReturn) {
  Edit edit;
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"row\n";
  edit.SetText(text.c_str());
  edit.SetSel(-1, -1);
  EXPECT_EQ(edit.GetCursorIndex(), int32_t(text.size()));
  int32_t x, line, offset;
  edit.GetScrollPos(&x, &line, &offset);
  EXPECT_EQ(line, 200);
  // A zero line pitch and font size still give a usable row.
  Edit::EditStyle style = edit.GetEditStyle();
  style.text.context.pitchLine = 0;
  style.text.font.nSize = 0;
  edit.SetEditStyle(style);
  EXPECT_GE(edit.GetLineHeight(), 1);
  // Without a view there is no character under a point, which is told by -1.
  EXPECT_EQ(edit.IndexFromPoint(0, 0), -1);
}

// --- Caret painting ------------------------------------------------------------------------

TEST_F(EditTest, CaretFadesWithThePhase) {
  Edit edit;
  Prepare(edit);
  edit.SetText(u"abc");
  // The focus flag is set by hand, as no window is there to give the sprite the focus.
  edit.ModifyUIFlag(MGLSprite::uiFlagKeyFocus, 0);
  MGLImageRect caret;
  ASSERT_TRUE(edit.GetCaretRect(&caret));
  EXPECT_EQ(caret.w, 2);
  // The caret fades out over the first half of the 1000 ms interval and in again over the second.
  // A quarter in, half of 255 is left, 0x7F, and it scales all four channels, so white becomes
  // 0x7F7F7F7F.
  struct Case {
    int32_t phase;
    uint32_t colour;
  } const cases[] = {{0, 0xFFFFFFFF}, {250, 0x7F7F7F7F}, {500, 0}, {750, 0x7F7F7F7F}};
  for (const Case& c : cases) {
    edit.SetBlinkPhase(c.phase);
    test::RecordingPaintContext ctx;
    edit.PaintChildren(&ctx, 0);
    const auto fills = ctx.Of(test::RecordingKinds::kFillRect);
    ASSERT_FALSE(fills.empty());
    // The caret is painted last, over the rest, so it is the last fill. At phase 500 it is still
    // filled, with colour 0.
    EXPECT_EQ(fills.back().argb, c.colour) << c.phase;
    EXPECT_EQ(fills.back().x, caret.x);
    EXPECT_EQ(ctx.Of(test::RecordingKinds::kDraw).size(), 1u);
  }
  edit.UpdateFrame(300);
  // The phase wraps at the blink interval: 750 and 300 make 1050, which leaves 50.
  EXPECT_EQ(edit.GetBlinkPhase(), (750 + 300) % 1000);
  edit.SetSel(1, 1);
  // Moving the caret restarts the phase, so it is fully visible right after a move.
  EXPECT_EQ(edit.GetBlinkPhase(), 0);
  // The selection's background is filled per glyph.
  edit.SetSel(0, 2);
  test::RecordingPaintContext ctx;
  edit.PaintChildren(&ctx, 0);
  // Two selected glyphs and the caret make three fills.
  EXPECT_EQ(ctx.Of(test::RecordingKinds::kFillRect).size(), 3u);
  EXPECT_TRUE(edit.IsHitSprite(10, 10));
  EXPECT_FALSE(edit.IsHitSprite(700, 10));
}

// --- Editing and undo ------------------------------------------------------------------------

void Type(Edit& edit, const char16_t* text) {
  // Replaces unit by unit, as keystrokes would come, so the undo grouping sees separate edits and
  // not one string.
  for (const char16_t* p = text; *p; ++p) {
    const char16_t one[2] = {*p, 0};
    edit.DoReplace(one);
  }
}

TEST(EditUndo, Grouping) {
  Edit edit;
  Type(edit, u"abc");
  // Insertions that each begin where the last one ended are joined into one entry, so three
  // letters go in one undo.
  EXPECT_EQ(edit.GetUndoCount(), 1u);
  edit.Undo();
  EXPECT_EQ(Str(edit.GetText()), u"");
  edit.Redo();
  EXPECT_EQ(Str(edit.GetText()), u"abc");
  EXPECT_EQ(edit.GetUndoCount(), 1u);

  edit.SetText(u"");
  Type(edit, u"ab");
  edit.SetSel(0, 0);
  Type(edit, u"c");
  // After the caret has moved to 0 the next letter no longer continues the run, so it opens a
  // second entry.
  EXPECT_EQ(edit.GetUndoCount(), 2u);
  EXPECT_EQ(Str(edit.GetText()), u"cab");

  // Two deletions are two entries.
  edit.SetSel(3, 2);
  edit.DoClear();
  edit.SetSel(2, 1);
  edit.DoClear();
  // The two deletions touch, at 2 and then at 1, yet they are not joined as insertions are: two
  // entries are added to the two from typing.
  EXPECT_EQ(edit.GetUndoCount(), 4u);
  EXPECT_EQ(Str(edit.GetText()), u"c");
  edit.Undo();
  edit.Undo();
  EXPECT_EQ(Str(edit.GetText()), u"cab");

  // An empty replacement deletes and is undoable; with nothing selected
  // nothing is pushed.
  edit.SetText(u"hello");
  // Replacing [1, 3) with nothing takes out "el" and leaves "hlo".
  edit.SetSel(1, 3);
  edit.DoReplace(u"");
  EXPECT_EQ(Str(edit.GetText()), u"hlo");
  EXPECT_EQ(edit.GetUndoCount(), 1u);
  edit.DoReplace(u"");
  EXPECT_EQ(edit.GetUndoCount(), 1u);
  edit.Undo();
  EXPECT_EQ(Str(edit.GetText()), u"hello");
  int32_t s, e;
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 3);  // the caret after the restored text
  EXPECT_EQ(e, 3);

  edit.SetText(u"");
  // Going back to 0 before each letter keeps the insertions from joining. Of the 300 entries the
  // newest 257 stay.
  for (int i = 0; i < 300; ++i) {
    edit.SetSel(0, 0);
    edit.DoReplace(u"z");
  }
  EXPECT_EQ(edit.GetUndoCount(), 257u);
  // A null entry is ignored and does not push out an old one.
  edit.PushUndoObject(nullptr);
  EXPECT_EQ(edit.GetUndoCount(), 257u);
}

TEST(EditUndo, ReadOnlyIgnoresEditsAndUndo) {
  Edit edit;
  Type(edit, u"abc");
  Edit::EditStyle style = edit.GetEditStyle();
  style.nEditFlags |= Edit::flagReadOnly;
  edit.SetEditStyle(style);
  edit.SetSel(0, 3);
  edit.DoClear();
  edit.DoReplace(u"x");
  edit.DoCut();
  edit.DoPaste();
  edit.Undo();
  edit.Redo();
  EXPECT_EQ(Str(edit.GetText()), u"abc");
  // The entry from before the flag is still on the stack, as the count below shows, but a read
  // only text does not offer it.
  EXPECT_FALSE(edit.CanUndo());
  EXPECT_FALSE(edit.CanCutText());
  EXPECT_FALSE(edit.CanPasteText());
  EXPECT_EQ(edit.GetUndoCount(), 1u);
}

TEST(EditSelection, SetSelAndSurrogates) {
  Edit edit;
  edit.SetText(u"0123456789");
  edit.SetSel(5, 2);
  int32_t s, e;
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 5);
  // The ends are reported in ascending order, while the caret stays where the second argument put
  // it, here at 2.
  EXPECT_EQ(edit.GetCursorIndex(), 2);
  edit.SetSel(0, -1);
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 10);
  EXPECT_EQ(edit.GetCursorIndex(), 10);
  // Positions past the text are drawn back to its length, 10.
  edit.SetSel(20, 30);
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(e, 10);

  // The literal is split because a hex escape takes in every hex digit that follows: joined, the
  // "b" would become part of the second escape.
  edit.SetText(u"a\xD83D\xDE00" u"b");
  EXPECT_EQ(edit.GetLength(), 4);
  edit.SetSel(1, 3);
  EXPECT_EQ(Str(edit.GetSelText()), u"\xD83D\xDE00");
  // A range given backwards is empty here, unlike a selection, whose ends are put in order.
  EXPECT_EQ(Str(edit.GetRangeText(3, 1)), u"");
}

class SelectionListener : public MGLSpriteEditListener {
 public:
  // Reads the selection back from the edit inside the call, so the edit must have stored the new
  // selection before it notifies.
  void OnSelectionChanged(MGLSpriteEdit* edit) override { seen.push_back(Str(edit->GetSelText())); }
  void OnTextChanged(MGLSpriteEdit*) override { ++texts; }
  // Changes the string in place; the mark it appends shows that the change reaches whoever asked
  // for the filtering.
  void OnFilterText(MGLSpriteEdit*, SString& text) override { text += u"!"; }
  std::vector<std::u16string> seen;
  int texts = 0;
};

TEST(EditSelection, ListenerReadsSelectionAndFiltersFirst) {
  Edit edit;
  SelectionListener listener;
  edit.SetListener(&listener);
  EXPECT_EQ(edit.GetListener(), &listener);
  edit.SetText(u"hello");
  EXPECT_EQ(listener.texts, 1);
  edit.SetSel(1, 4);
  ASSERT_FALSE(listener.seen.empty());
  EXPECT_EQ(listener.seen.back(), u"ell");
  SString text(u"ab\t1");
  edit.FilterInputText(text);
  EXPECT_EQ(Str(text), u"ab\t1!");
  edit.SetListener(nullptr);
}

TEST(EditFilter, Flags) {
  // The bits 0x30 let tabs and line breaks through; without them these go while the space stays.
  // Denying 8 bit characters takes the space and the hyphen too, but not the accepted controls.
  // The number style leaves digits alone, even with 0x30 set.
  struct Case {
    uint32_t flags;
    const char16_t* out;
  } const cases[] = {
      {0x33, u"aZ09 \t\r\n日-"},
      {0x00, u"aZ09 日-"},
      {Edit::flagDenyAlphabet | 0x30, u"09 \t\r\n日-"},
      {Edit::flagDenyNumber, u"aZ 日-"},
      {Edit::flagDeny8BitChar | 0x30, u"\t\r\n日"},
      {Edit::flagDenyMBChar, u"aZ09 -"},
      {Edit::flagStyleNumber | 0x30, u"09"},
  };
  for (const Case& c : cases) {
    Edit edit;
    Edit::EditStyle style = edit.GetEditStyle();
    style.nEditFlags = c.flags;
    edit.SetEditStyle(style);
    SString text(u"aZ09 \t\r\n日-");
    edit.FilterInputText(text);
    EXPECT_EQ(Str(text), c.out) << std::hex << c.flags;
  }
}

TEST(EditSearch, FindAndWords) {
  Edit edit;
  edit.SetText(u"abab");
  edit.SetSel(0, 0);
  // A search starts behind the current position, so the match at 0, where the caret stands, is
  // passed over for the one at 2.
  ASSERT_TRUE(edit.DoFindText(u"ab", 0));
  int32_t s, e;
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(edit.GetCursorIndex(), 4);
  // Nothing follows the match at 2, and the search does not go round to the start of the text.
  EXPECT_FALSE(edit.DoFindText(u"ab", 0));
  ASSERT_TRUE(edit.DoFindTextFrom(4, u"ab", Edit::findBackward));
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 2);
  // After a search backwards the caret is at the start of the match, not at its end as after a
  // search forwards.
  EXPECT_EQ(edit.GetCursorIndex(), 2);
  ASSERT_TRUE(edit.DoFindText(u"AB", Edit::findBackward | Edit::findIgnoreCase));
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 0);
  EXPECT_FALSE(edit.DoFindText(u"AB", Edit::findBackward));
  EXPECT_FALSE(edit.DoFindText(u"", 0));
  EXPECT_FALSE(edit.DoFindText(nullptr, 0));

  edit.SetText(u"cat catalog cat");
  edit.SetSel(0, 0);
  // The "cat" in "catalog" at 4 is followed by a letter, so the first whole word behind 0 is at
  // 12.
  ASSERT_TRUE(edit.DoFindText(u"cat", Edit::findWholeWord));
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 12);
  EXPECT_EQ(e, 15);
  // The caret is at 15 now and the current match at 12 lies before it, so going back from the
  // caret would find it again. The search starts from the start of the selection and gives the
  // match at 0.
  ASSERT_TRUE(edit.DoFindText(u"cat", Edit::findWholeWord | Edit::findBackward));
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 3);
  EXPECT_FALSE(edit.DoFindText(u"cata", Edit::findWholeWord));

  edit.SetText(u"foo.bar");
  // The full stop is a word by itself, [3, 4), and the end of the text gives an empty range and no
  // failure.
  for (auto [index, ws, we] : std::vector<std::tuple<int, int, int>>{{1, 0, 3}, {3, 3, 4}, {5, 4, 7}, {7, 7, 7}}) {
    edit.GetWordRange(&s, &e, index);
    EXPECT_EQ(s, ws) << index;
    EXPECT_EQ(e, we) << index;
  }
}

// The search finds what a direct comparison at every candidate finds: the
// first start after the index forwards, the last before it backwards.
TEST(EditSearch, FindsWhatADirectComparisonFinds) {
  std::mt19937 random(7);
  // Two letters in both cases make matches frequent in short texts, and many near matches differ
  // by case alone.
  const char16_t units[] = {u'a', u'A', u'b', u'B'};
  for (int round = 0; round < 200; ++round) {
    std::u16string text(random() % 12, u'a'), pattern(1 + random() % 3, u'a');
    for (char16_t& c : text) c = units[random() % 4];
    for (char16_t& c : pattern) c = units[random() % 4];
    const int32_t length = int32_t(text.size()), n = int32_t(pattern.size());
    for (uint32_t flags : {0u, uint32_t(Edit::findBackward), uint32_t(Edit::findIgnoreCase),
                           uint32_t(Edit::findBackward | Edit::findIgnoreCase)}) {
      auto same = [&](int32_t at) {
        for (int32_t k = 0; k < n; ++k) {
          char16_t t = text[size_t(at + k)], w = pattern[size_t(k)];
          if (flags & Edit::findIgnoreCase) {
            if (t >= u'a' && t <= u'z') t = char16_t(t - 32);
            if (w >= u'a' && w <= u'z') w = char16_t(w - 32);
          }
          if (t != w) return false;
        }
        return true;
      };
      // One index below and one above the valid range check that the start is drawn back into the
      // text.
      for (int32_t index = -1; index <= length + 1; ++index) {
        const int32_t from = std::clamp(index, 0, length);
        int32_t expected = -1;
        if (flags & Edit::findBackward) {
          // The start of a match has to lie before the index, but its end may reach past it: from
          // 3, a pattern of two units can match at 2 and cover [2, 4).
          for (int32_t at = from - 1; at >= 0 && expected < 0; --at)
            if (at + n <= length && same(at)) expected = at;
        } else {
          // The index itself is no candidate, so a search forwards from 0 or from -1 cannot find a
          // match at 0.
          for (int32_t at = from + 1; at + n <= length && expected < 0; ++at)
            if (same(at)) expected = at;
        }
        Edit edit;
        edit.SetText(text.c_str());
        edit.SetSel(0, 0);
        const bool found = edit.DoFindTextFrom(index, pattern.c_str(), flags);
        // The units are plain ASCII letters, so narrowing them to char for the message loses
        // nothing.
        const std::string where = std::string(text.begin(), text.end()) + " / " +
                                  std::string(pattern.begin(), pattern.end()) + " from " +
                                  std::to_string(index) + " flags " + std::to_string(flags);
        ASSERT_EQ(found, expected >= 0) << where;
        if (!found) continue;
        int32_t s, e;
        edit.GetSel(&s, &e);
        EXPECT_EQ(s, expected) << where;
        EXPECT_EQ(e, expected + n) << where;
      }
    }
  }
}

// A long pattern of one repeated unit in a long text of that unit: the
// search costs the two lengths, not their product (which took hours).
TEST(EditSearch, LongPatternsCostTheirLengthsOnly) {
  // About a million units against a pattern of 65537: from each start a plain comparison agrees
  // until the pattern's last unit, close to 7 * 10^10 steps in all.
  std::u16string text(1 << 20, u'a');
  const std::u16string pattern = std::u16string(1 << 16, u'a') + u"b";
  Edit edit;
  edit.SetText(text.c_str());
  EXPECT_FALSE(edit.DoFindTextFrom(0, pattern.c_str(), 0));
  EXPECT_FALSE(edit.DoFindTextFrom(int32_t(text.size()), pattern.c_str(), Edit::findBackward | Edit::findIgnoreCase));
  // Now the text ends in the one unit that completes the pattern, and just when case is ignored,
  // so the match is the last possible start, 1048576 - 65537 = 983039.
  text.back() = u'B';
  edit.SetText(text.c_str());
  ASSERT_TRUE(edit.DoFindTextFrom(0, pattern.c_str(), Edit::findIgnoreCase));
  int32_t s, e;
  edit.GetSel(&s, &e);
  EXPECT_EQ(s, int32_t(text.size() - pattern.size()));
  EXPECT_EQ(e, int32_t(text.size()));
}

TEST(EditSearch, CharacterClasses) {
  Edit edit;
  int counts[10] = {};
  for (char16_t c = 0x21; c < 0x7F; ++c)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) ++counts[edit.GetCharClass(c)];
  // The 94 visible ASCII characters without the 62 letters and digits are 32, and 17 + 12 + 3
  // accounts for them, so none falls into another class.
  EXPECT_EQ(counts[2], 17);
  EXPECT_EQ(counts[3], 12);
  EXPECT_EQ(counts[1], 3);
  struct Case {
    char16_t ch;
    int32_t cls;
  } const cases[] = {{u' ', 0}, {0x7F, 2}, {u'a', 1}, {0x3000, 4}, {0xFF10, 9}, {0xFF11, 5}, {0xFF5A, 5},
                     {0x3041, 6}, {0x30F6, 7}, {0x3002, 8}, {0x4E00, 9}};
  for (const Case& c : cases) EXPECT_EQ(edit.GetCharClass(c.ch), c.cls) << std::hex << int(c.ch);
  EXPECT_TRUE(edit.IsProhibitedChar(u'、'));
  EXPECT_FALSE(edit.IsProhibitedChar(u'a'));
}

TEST(EditBookmarks, SortedMovedAndRemoved) {
  Edit edit;
  edit.SetText(u"0123456789\nabc");
  // The edit takes over the bookmarks it is given; these pointers are kept to look at them, and
  // each may be read just as long as its bookmark is in the list.
  auto* b7 = new Edit::Bookmark(7);
  auto* b2 = new Edit::Bookmark(2);
  auto* b4 = new Edit::Bookmark(4);
  auto* b12 = new Edit::Bookmark(12);
  edit.AddBookmark(b7);
  edit.AddBookmark(b2);
  edit.AddBookmark(b12);
  edit.AddBookmark(b4);
  ASSERT_EQ(edit.GetBookmarkCount(), 4);
  // The list is ordered by position in the text and not by the order of adding.
  EXPECT_EQ(edit.GetBookmark(0), b2);
  EXPECT_EQ(edit.GetBookmark(3), b12);
  EXPECT_EQ(edit.GetBookmark(4), nullptr);
  EXPECT_EQ(edit.IndexOfBookmark(b4), 1);
  EXPECT_EQ(edit.FindBookmarkInLine(1), 3);
  // The end of the range is excluded: the bookmark at 7 is not in [5, 7), and the one at 4 lies
  // before it.
  EXPECT_EQ(edit.FindBookmarkInRange(5, 7), -1);
  EXPECT_EQ(edit.FindBookmarkInRange(3, 8), 1);
  // Deleting [3, 6) removes the bookmark at 4 and moves 7 and 12 by 3.
  edit.SetSel(3, 6);
  edit.DoClear();
  ASSERT_EQ(edit.GetBookmarkCount(), 3);
  // A bookmark in front of the deleted range keeps its position, and those behind it go down by
  // its length: 7 to 4 and 12 to 9.
  EXPECT_EQ(b2->index, 2);
  EXPECT_EQ(b7->index, 4);
  EXPECT_EQ(b12->index, 9);
  edit.SetSel(0, 0);
  edit.DoReplace(u"xy");
  // Text inserted in front pushes a bookmark along by its length, 2 + 2 = 4.
  EXPECT_EQ(b2->index, 4);
  edit.RemoveBookmarkAt(0);
  EXPECT_EQ(edit.GetBookmarkCount(), 2);
  edit.RemoveAllBookmarks();
  EXPECT_EQ(edit.GetBookmarkCount(), 0);
}

// --- Clipboard ---------------------------------------------------------------------------------

class EditClipboardTest : public ::testing::Test {
 protected:
  // The clipboard calls need the UI thread. A fatal failure here makes the framework leave out the
  // test body, so the clipboard is not used without it.
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(EditClipboardTest, CopyCutAndFilteredPaste) {
  Edit edit;
  edit.SetText(u"one\r\ntwo");
  edit.SetSel(1, 1);
  ASSERT_TRUE(edit.CanCopyText());
  edit.DoCopy();
  SString got;
  ASSERT_TRUE(UI::Clipboard::GetPlaneText(got));
  // With nothing selected, copying takes the whole line of the caret with its break.
  EXPECT_EQ(Str(got), u"one\r\n");
  EXPECT_TRUE(edit.CanPasteText());

  edit.SetSel(5, 8);
  edit.DoCut();
  EXPECT_EQ(Str(edit.GetText()), u"one\r\n");
  ASSERT_TRUE(UI::Clipboard::GetPlaneText(got));
  // Cutting takes the selected [5, 8) alone, and the undo below brings it back into the text.
  EXPECT_EQ(Str(got), u"two");
  edit.Undo();
  EXPECT_EQ(Str(edit.GetText()), u"one\r\ntwo");

  ASSERT_TRUE(UI::Clipboard::SetPlaneText(u"a1b2"));
  Edit::EditStyle style = edit.GetEditStyle();
  style.nEditFlags |= Edit::flagDenyNumber;
  edit.SetEditStyle(style);
  // Setting the text also empties the undo stack, so the paste that follows is its single entry.
  edit.SetText(u"");
  edit.DoPaste();
  EXPECT_EQ(Str(edit.GetText()), u"ab");
  style.nEditFlags |= Edit::flagStyleNumber;
  edit.SetEditStyle(style);
  edit.SetText(u"");
  edit.DoPaste();
  // The flag that denies digits is still set, but the number style overrides it: of "a1b2" the
  // digits stay.
  EXPECT_EQ(Str(edit.GetText()), u"12");
  edit.Undo();
  // A paste of several characters is undone in one step.
  EXPECT_EQ(Str(edit.GetText()), u"");
}

}  // namespace
}  // namespace MirelGL
