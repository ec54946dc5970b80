// EditSprite from scripts: selection, range texts, search flags and start,
// line queries, the 64-bit out cells, the line height, scrolling through
// the overloads, read-only editing and the edit style both ways.
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace Vantor::Binding {
// Declared here by hand so that the edit style test can register this binding a second time, under
// a script name whose parameter is a plain Object.
void Quillon4_EditSprite_setEditStyle(LContext& context);
}  // namespace Vantor::Binding

namespace VantorCompilerTest {
namespace vantor_bind_edit_sprite_test {

using MirelGL::MGLSpriteEdit;

// Put in front of each script below, since every Value or Raised call runs one script function
// that makes its own sprite. The setText call gives the length that the selection, search and line
// checks count against.
constexpr char16_t kMake[] =
    u"Quillon4.EditSprite make(String text) { Quillon4.EditSprite e = new Quillon4.EditSprite(); e.setText(text);\n"
    u"  return e; }\n";

TEST_F(SpriteScript, SelectionsAreOrderedAndHeldToTheText) {
  // sel packs its answer as start * 10000 + end * 100 + cursor, so one number checks all three. In
  // cells the out arguments are pairs of uint32 with the upper half set beforehand, which shows
  // how many bytes getSel writes.
  Script(
      std::u16string(kMake) +
      u"long sel(int a, int b) { Quillon4.EditSprite e = make(\"0123456789\"); e.setSel(a, b); long s[1]; long t[1];\n"
      u"  e.getSel(s, t); return s[0] * 10000 + t[0] * 100 + e.getCursorIndex(); }\n"
      u"long reversed() { return sel(5, 2); }\n"
      u"long ends() { return sel(-1, -1); }\n"
      u"long cells() { Quillon4.EditSprite e = make(\"abc\"); e.setSel(1, 2); uint32 s[2]; s[1] = 0xFFFFFFFF; uint32 "
      u"t[2];\n"
      u"  t[1] = 7; e.getSel(s, t); return s[0] * 1000 + s[1] + t[0] * 10 + t[1] * 100000; }\n"
      u"long shortCell() { Quillon4.EditSprite e = make(\"abc\"); int32 s[1]; long t[1]; e.getSel(s, t); return 0; }\n"
      u"long ranges() { Quillon4.EditSprite e = make(\"0123456789\"); long r = e.getRangeText(4, 4) == \"\" ? 1 : 0;\n"
      u"  if (e.getRangeText(6, 2) == \"\") r += 10; if (e.getRangeText(2, 5) == \"234\") r += 100;\n"
      u"  e.setSel(3, 6); if (e.getSelText() == \"345\") r += 1000; return r; }\n");
  // setSel(5, 2) is put in order: start 2, end 5, cursor 5 gives 20000 + 500 + 5.
  EXPECT_EQ(Value(u"reversed"), 20502);
  // -1 stands for the end of the text, so both ends and the cursor are 10, the length of the
  // digits.
  EXPECT_EQ(Value(u"ends"), 101010);
  // Start 1 and end 2 give 1000 + 20. The preset 0xFFFFFFFF and 7 add nothing because getSel
  // writes full 64-bit values and so zeroes the upper halves.
  EXPECT_EQ(Value(u"cells"), 1020);
  // One int32 has four bytes, too few for the 64-bit start, and the binding answers as it does for
  // a null pointer.
  EXPECT_EQ(Raised(u"shortCell"), kNull);
  // One digit for each condition: an empty range, a reversed range that gives an empty text
  // instead of being swapped as setSel does, an end that is exclusive, and the selected text.
  EXPECT_EQ(Value(u"ranges"), 1111);
}

TEST_F(SpriteScript, SearchFlagsAndStarts) {
  // find returns start * 10 + end of the selected match, or -1 for none. Flag 2 ignores case, 4
  // takes whole words only and 1 searches backwards.
  Script(
      std::u16string(kMake) +
      u"long find(String text, String what, int flags) { Quillon4.EditSprite e = make(text); e.setSel(0, 0);\n"
      u"  if (!e.doFindText(what, flags)) return -1; long s[1]; long t[1]; e.getSel(s, t); return s[0] * 10 + t[0]; }\n"
      u"long caseless() { return find(\"xxABCxx\", \"abc\", 2); }\n"
      u"long cased() { return find(\"xxABCxx\", \"abc\", 0); }\n"
      u"long inWord() { return find(\"xabcx\", \"abc\", 4); }\n"
      u"long word() { return find(\"x abc x\", \"abc\", 4); }\n"
      u"long from(int start, int flags) { Quillon4.EditSprite e = make(\"a-a-a\");\n"
      u"  if (!e.doFindTextFrom(start, \"a\", flags)) return -1; return e.getCursorIndex(); }\n"
      u"long forward() { return from(0, 0); }\n"
      u"long backward() { return from(4, 1); }\n"
      u"long negativeForward() { return from(-1, 0); }\n"
      u"long negativeBackward() { return from(-1, 1); }\n"
      u"long empty() { Quillon4.EditSprite e = make(\"abc\"); return e.doFindTextFrom(0, \"\", 0) ? 1 : 0; }\n");
  // The match covers indices 2 to 5, hence 2 * 10 + 5.
  EXPECT_EQ(Value(u"caseless"), 25);
  EXPECT_EQ(Value(u"cased"), -1);
  EXPECT_EQ(Value(u"inWord"), -1);
  EXPECT_EQ(Value(u"word"), 25);
  // The first candidate is start + 1 forwards (caret at the match's end)
  // and start - 1 backwards (caret at its start).
  EXPECT_EQ(Value(u"forward"), 3);
  // From 4 the search begins at 3, passes the dash and finds the letter at 2, where the caret
  // stays.
  EXPECT_EQ(Value(u"backward"), 2);
  // A negative start is past every text.
  EXPECT_EQ(Value(u"negativeForward"), -1);
  // Backwards from past the end, the last letter at index 4 is the first match.
  EXPECT_EQ(Value(u"negativeBackward"), 4);
  // An empty search text counts as not found, not as a match at the start.
  EXPECT_EQ(Value(u"empty"), 0);
}

TEST_F(SpriteScript, LineQueriesAndScrolling) {
  // In scroll, c[1] starts as 9 and must end as 0, because the out value fills both int32 halves;
  // p[0] = 3, p[1] = 1 and c[0] = 1 make up the rest of 3110.
  Script(std::u16string(kMake) +
         u"long lines() { Quillon4.EditSprite e = make(\"ab\\ncd\"); long r = e.getLineCount() * 1000000 + "
         u"e.getLength() * 100000;\n"
         u"  r += e.getLineIndex(1) * 10000 + e.getLineLength(0) * 1000 + e.getLineFromIndex(4) * 100;\n"
         u"  if (e.getLineIndex(-1) == 5) r += 10; if (e.getLineIndex(2) == 5) r += 1;\n"
         u"  if (e.getLineText(1, 1) == \"d\") r += 10000000; if (e.getLineText(0, 9) == \"\") r += 100000000; return "
         u"r; }\n"
         u"long height() { Quillon4.EditSprite e = new Quillon4.EditSprite(); return e.getLineHeight(); }\n"
         u"long scroll() { Quillon4.EditSprite e = make(\"ab\\ncd\\nef\"); e.setScrollPos(3, 1, 1, 0); int32 c[2]; "
         u"c[1] = 9;\n"
         u"  int32* p = (int32*) e.getScrollPos(c); return p[0] * 1000 + p[1] * 100 + c[0] * 10 + c[1]; }\n"
         u"long scrollNull() { Quillon4.EditSprite e = make(\"ab\"); int* none = null; int32* p = (int32*) "
         u"e.getScrollPos(none); return p[1]; }\n"
         u"long spriteScroll() { Quillon4.EditSprite e = make(\"ab\"); return e.getScrollPos(1) + 5; }\n"
         u"long position() { Quillon4.EditSprite e = make(\"ab\"); int32* p = e.getCharPosFromIndex(0); "
         u"e.scrollDeltaVertical(1);\n"
         u"  return p[0] + p[1] + e.getMaxLineWidth() * 0 + 7; }\n");
  EXPECT_EQ(Value(u"lines"), 100000000 + 10000000 + 2000000 + 500000 + 30000 + 3000 + 100 + 11);
  // The line pitch 0 of the default lettering gives the font size.
  EXPECT_EQ(Value(u"height"), 16);
  // The line clamped into the text, the offset in a 64-bit cell.
  EXPECT_EQ(Value(u"scroll"), 3110);
  // A null out pointer is accepted here, unlike the too small cell of getSel; the position is
  // still returned.
  EXPECT_EQ(Value(u"scrollNull"), 0);
  // getScrollPos(int) is the Sprite method: 0 on an edit sprite.
  EXPECT_EQ(Value(u"spriteScroll"), 5);
  // The first character is at 0, 0, so only the 7 remains; it also shows that the scroll and width
  // calls raise nothing.
  EXPECT_EQ(Value(u"position"), 7);
}

TEST_F(SpriteScript, ReadOnlyEditingChangesNothing) {
  // The two runs differ only in the bit 0x100 of nEditFlags. The other flags come along unchanged,
  // so a differing result is due to that bit.
  Script(std::u16string(kMake) +
         u"long edit(int flags) { Quillon4.EditSprite e = make(\"abcd\"); Quillon4.EditSprite.ExitStyle s = "
         u"e.getEditStyle();\n"
         u"  s.nEditFlags = flags; e.setEditStyle(s); e.setSel(1, 3); e.doReplace(\"Z\"); long r = e.getText() == "
         u"\"aZd\" ? 1 : 0;\n"
         u"  if (e.canUndo()) r += 10; e.doClear(); if (e.canCutText()) r += 100; if (e.getLength() == 4) r += 1000; "
         u"return r; }\n"
         u"long writable() { return edit(0x33); }\n"
         u"long readOnly() { return edit(0x133); }\n"
         u"long undo() { Quillon4.EditSprite e = make(\"abcd\"); e.setSel(0, 4); e.doReplace(\"x\"); e.undo();\n"
         u"  long r = e.getText() == \"abcd\" ? 1 : 0; if (e.canRedo()) r += 10; e.redo(); if (e.getText() == \"x\") r "
         u"+= 100; return r; }\n");
  // The replacement happened (1) and can be undone (10); after doClear nothing can be cut and the
  // length is no longer 4.
  EXPECT_EQ(Value(u"writable"), 11);
  // Only the length check holds: neither doReplace nor doClear touched the text, and no undo step
  // was recorded.
  EXPECT_EQ(Value(u"readOnly"), 1000);
  // Undo restores the text and opens a redo, which then brings "x" back: 1 + 10 + 100.
  EXPECT_EQ(Value(u"undo"), 111);
}

TEST_F(SpriteScript, EditStylesGoBothWaysFromTheDefaults) {
  m_vm->AddNativeFunction(u"setLooseStyle", Vantor::Binding::Quillon4_EditSprite_setEditStyle);
  // Font and Lean are ordinary script classes; what matters is that their fields bear the names
  // the binding asks for. roundTrip calls fill once before setEditStyle and once on the structure
  // from getEditStyle.
  Script(
      u"class Font { public int styles; public int size; public String face; }\n"
      u"class Lean { public int nCaretWidth; }\n" +
      std::u16string(kMake) +
      u"long roundTrip() { Quillon4.EditSprite e = new Quillon4.EditSprite(); keep(e);\n"
      u"  Quillon4.EditSprite.ExitStyle s = new Quillon4.EditSprite.ExitStyle(); s.boxAlign = 0x12;\n"
      u"  Font f = new Font(); f.styles = 2; f.size = 21; f.face = \"Serif\"; s.font = f;\n"
      u"  Font g = new Font(); g.styles = 1; g.size = 13; g.face = \"Ime\"; s.fontIME = g; s.prohibition = \"。\";\n"
      u"  s.nEditFlags = 0x10000101; s.nCaretWidth = 3; s.nCaretBlinkInterval = 700; fill(s); e.setEditStyle(s);\n"
      u"  Quillon4.EditSprite.ExitStyle b = e.getEditStyle(); fill(b); long r = b.boxAlign * 1000 + b.nCaretWidth * "
      u"10;\n"
      u"  if (b.nEditFlags == 0x10000101) r += 100; if (b.nCaretBlinkInterval == 700) r += 1; return r; }\n"
      // The binding takes any object and looks its elements up by name.
      u"native void setLooseStyle(Quillon4.EditSprite e, Object style);\n"
      u"long lean() { Quillon4.EditSprite e = new Quillon4.EditSprite(); keep(e); Lean l = new Lean(); l.nCaretWidth = "
      u"5;\n"
      u"  setLooseStyle(e, l); return 0; }\n"
      u"long none() { Quillon4.EditSprite e = new Quillon4.EditSprite(); e.setEditStyle(null); return 0; }\n");
  // Tells the two fill calls apart: the first writes the raw byte members, the second compares
  // what came back.
  int phase = 0;
  Filler() = [&](LObject& style) {
    uint8_t* caret = style.GetPointerAs(u"rgbaCaretColor", 4);
    uint8_t* back = style.GetPointerAs(u"rgbaSelBackColor", 4);
    uint8_t* selection = style.GetPointerAs(u"decoSel", Vantor::Structure::kDecorationBytes);
    // A failure here leaves only the lambda, before phase is raised, so the check of phase after
    // the run fails too.
    ASSERT_TRUE(caret && back && selection);
    if (phase++ == 0) {
      PutWordAt(caret, 0, 0xFF102030);
      PutWordAt(back, 0, 0x80405060);
      // Word 1 of the decoration is used, so a copy of only its first word would be noticed.
      PutWordAt(selection, 1, 0xFF0000FF);
      return;
    }
    EXPECT_EQ(WordAt(caret, 0), 0xFF102030u);
    EXPECT_EQ(WordAt(back, 0), 0x80405060u);
    EXPECT_EQ(WordAt(selection, 1), 0xFF0000FFu);
    LString prohibition;
    style.GetStringAs(prohibition, u"prohibition", u"");
    EXPECT_EQ(prohibition, u"。");
  };
  // boxAlign 18 * 1000, caret width 3 * 10, then 100 for the flags and 1 for the blink interval:
  // 18131.
  EXPECT_EQ(Value(u"roundTrip"), 0x12 * 1000 + 131);
  // Without this, a filler that never ran a second time would skip the comparisons unnoticed.
  EXPECT_EQ(phase, 2);
  // The fonts, kept by the sprite (a new structure has no font objects to
  // write them into).
  auto* edit = KeptEngine<MGLSpriteEdit>();
  ASSERT_NE(edit, nullptr);
  const MGLSpriteEdit::EditStyle kept = edit->GetEditStyle();
  EXPECT_EQ(kept.text.font.nSize, 21);
  EXPECT_EQ(kept.text.font.nStyles, 2u);
  EXPECT_EQ(std::u16string(edit->GetFontFace().GetString()), u"Serif");
  EXPECT_EQ(kept.fontIME.nSize, 13);
  EXPECT_EQ(std::u16string(edit->GetIMEFontFace().GetString()), u"Ime");
  // A structure without nEditFlags gives 0, not the default 0x33; absent
  // colours keep the defaults.
  Value(u"lean");
  // lean has kept a sprite of its own, so the engine pointer must be fetched again; the earlier
  // one belongs to the sprite of roundTrip.
  edit = KeptEngine<MGLSpriteEdit>();
  ASSERT_NE(edit, nullptr);
  const MGLSpriteEdit::EditStyle style = edit->GetEditStyle();
  EXPECT_EQ(style.nEditFlags, 0u);
  EXPECT_EQ(style.nCaretWidth, 5);
  // Compared with a freshly constructed EditStyle, so the check follows the default if it changes.
  EXPECT_EQ(style.rgbaCaretColor, MGLSpriteEdit::EditStyle().rgbaCaretColor);
  EXPECT_EQ(Raised(u"none"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest
