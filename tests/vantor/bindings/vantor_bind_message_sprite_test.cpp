// MessageSprite from scripts: the style with its ruby font, link
// decorations and view action, the atlas sizes it refuses, the speed
// ratio, plain and tagged text and the geometric queries.
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_native_structures.h"

// A message sprite binding behind a native of the test's own declaration,
// which lets a script give it a receiver of another class.
namespace Vantor::Binding {
// The namespace and signature must stay those of the binding's definition, or the test no longer
// links.
void Quillon4_MessageSprite_getMessageCharacterCount(LContext& context);
}  // namespace Vantor::Binding

namespace VantorCompilerTest {
namespace vantor_bind_message_sprite_test {

using namespace Vantor::Structure;
using MirelGL::MGLSpriteMessage;

// Compared as the whole text, so a change in the wording of the message fails these tests. A
// receiver of another class is expected to raise the same text as a null one.
constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

// Reads captured bytes as int32 in the machine's byte order. The size rounds down, so 16 bytes
// give 4 values and a tail of 1 to 3 bytes is dropped.
std::vector<int32_t> Ints(const std::vector<uint8_t>& bytes) {
  std::vector<int32_t> out(bytes.size() / 4);
  // The copy is skipped when empty because data() may then be null, which memcpy does not allow
  // even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Answers an empty string when nothing is kept, so a script that failed before keep() shows up as
// a text mismatch.
LString KeptText() {
  LString text;
  if (Kept()) Kept()->AsString(text);
  return text;
}

// The filler acts by phase: roundTrip calls fill twice, to write a style (0) and to check the one
// read back (1), and fresh calls it once, to check the defaults (2). The scripts must run in that
// order.
TEST_F(StructureScript, MessageStylesCarryRubyFontLinkDecorationsAndTheViewAction) {
  Script(
      u"class Font { public int styles; public int size; public String face; }\n"
      u"long roundTrip() { Quillon4.MessageSprite m = new Quillon4.MessageSprite(); keep(m);\n"
      u"  Quillon4.MessageSprite.MessageStyle s = new Quillon4.MessageSprite.MessageStyle();\n"
      u"  Font r = new Font(); r.styles = 2; r.size = 9; r.face = \"Ruby\"; s.fontRuby = r;\n"
      u"  fill(s); m.setMessageStyle(s); fill(m.getMessageStyle()); return 0; }\n"
      u"long fresh() { Quillon4.MessageSprite m = new Quillon4.MessageSprite(); fill(m.getMessageStyle()); return 0; }\n"
      u"long nullStyle() { Quillon4.MessageSprite m = new Quillon4.MessageSprite(); m.setMessageStyle(null);"
      u" return 0; }\n");
  int phase = 0;
  // A failed ASSERT leaves only this lambda, before phase++, so the count checked at the end is
  // wrong too.
  Filler() = [&](LObject& style) {
    uint8_t* links = style.GetPointerAs(u"decoLink", kDecoLinkBytes);
    uint8_t* action = style.GetPointerAs(u"viewAction", kViewActionBytes);
    ASSERT_TRUE(links && action);
    if (phase == 0) {
      // Link i gets its own body colour in word 1, the count i in word 9 and i gradation colours
      // from word 11 on. Link 2 gets 0xAA20 and 0xAA21, link 0 none, so mixed-up links or a wrong
      // count show.
      for (size_t i = 0; i < 3; i++) {
        PutWordAt(links + i * kDecorationBytes, 1, uint32_t(0xFF000010u + i));
        PutWordAt(links + i * kDecorationBytes, 9, uint32_t(i));
        for (size_t c = 0; c < i; c++) PutWordAt(links + i * kDecorationBytes, 11 + c, uint32_t(0xAA00 + 16 * i + c));
      }
      const float floats[] = {1.5f, -2.0f, 2.0f, 0.5f, 45.0f};
      PutWordAt(action, 0, 30);
      PutWordAt(action, 1, 200);
      // Byte 8 is word 2, so the five floats fill words 2 to 6: 1.5 is the engine's vMove.x and 45
      // lands in word 6.
      std::memcpy(action + 8, floats, sizeof floats);
      PutWordAt(action, 7, 0x5EED);  // neither read nor written
    } else if (phase == 1) {
      for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(WordAt(links + i * kDecorationBytes, 1), 0xFF000010u + i) << i;
        EXPECT_EQ(WordAt(links + i * kDecorationBytes, 9), i) << i;
        for (size_t c = 0; c < i; c++) EXPECT_EQ(WordAt(links + i * kDecorationBytes, 11 + c), 0xAA00 + 16 * i + c);
      }
      EXPECT_EQ(WordAt(action, 0), 30u);
      EXPECT_EQ(WordAt(action, 1), 200u);
      EXPECT_EQ(FloatAt(action, 6), 45.0f);
      // Zero here, not 0x5EED, shows that the style read back was not simply the one handed in.
      EXPECT_EQ(WordAt(action, 7), 0u);
    } else {
      // The engine's defaults: three link colours, no effect.
      const MGLSpriteMessage::MessageStyle defaults;
      for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(WordAt(links + i * kDecorationBytes, 1), defaults.decoLink[i].rgbaBody) << i;
      EXPECT_EQ(FloatAt(action, 4), 1.0f);
      EXPECT_EQ(WordAt(action, 0), 0u);
    }
    phase++;
  };
  Value(u"roundTrip");
  // Looks at the engine object itself, since a setter and getter that swap the same two fields
  // would still pass the round trip.
  auto* sprite = KeptEngine<MGLSpriteMessage>();
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->GetRubyFontStyle().nSize, 9);
  EXPECT_EQ(sprite->GetRubyFontStyle().nStyles, 2u);
  EXPECT_EQ(std::u16string(sprite->GetRubyFontStyle().strFace), u"Ruby");
  EXPECT_EQ(sprite->GetViewActionStyle().vMove.x, 1.5f);
  EXPECT_EQ(sprite->GetLinkDecoration(2).nGradationCount, 2u);
  // The engine pointer is not used after this, as the kept reference is what holds the sprite for
  // the test.
  Kept().Reset();
  Value(u"fresh");
  EXPECT_EQ(phase, 3);
  EXPECT_EQ(Raised(u"nullStyle"), kNull);
}

TEST_F(StructureScript, CharacterAtlasSidesOutsideOneTo16384AreRefused) {
  // The last three rows need each side checked, not the product: 0x10000 x 0x10000 wraps to 0 in
  // 32 bits, 0x7FFFFFFF x 2 wraps to -2, and two negative sides multiply to a positive area.
  const struct {
    int64_t width, height;
    bool made;
  } cases[] = {
      {16, 8, true},          {16384, 1, true},       {0, 5, false},      {5, -1, false},
      {16385, 1, false},      {1, 16385, false},      {0x10000, 0x10000, false},
      {0x7FFFFFFF, 2, false}, {-0x80000000LL, -1, false},
  };
  std::u16string source;
  for (size_t i = 0; i < std::size(cases); i++)
    source += u"long atlas" + LString(int64_t(i), 0, 10) + u"() { Quillon4.MessageSprite m = new Quillon4.MessageSprite();\n"
              u"  keep(m); m.setCharacterAtlas(" + LString(cases[i].width, 0, 10) + u", " +
              LString(cases[i].height, 0, 10) + u"); return 0; }\n";
  Script(source);
  for (size_t i = 0; i < std::size(cases); i++) {
    Value((u"atlas" + LString(int64_t(i), 0, 10)).c_str());
    auto* sprite = KeptEngine<MGLSpriteMessage>();
    ASSERT_NE(sprite, nullptr);
    const MGLSpriteMessage::CharacterAtlas* atlas = sprite->GetCharacterAtlas();
    // No atlas at all and an atlas of width 0 both count as refused.
    const bool made = atlas && atlas->width > 0;
    EXPECT_EQ(made, cases[i].made) << cases[i].width << " x " << cases[i].height;
    if (made) {
      EXPECT_EQ(int64_t(atlas->width) * atlas->height, cases[i].width * cases[i].height);
    }
    // Cleared for each case, so that a script that keeps nothing cannot be judged by the sprite
    // before it.
    Kept().Reset();
  }
}

TEST_F(StructureScript, MessagesLayOutPlainAndTaggedTextAndAnswerTheirQueries) {
  // A style whose writable rectangle holds the text (the default one is
  // empty).
  Filler() = [](LObject& style) {
    uint8_t* lettering = style.GetPointerAs(u"lettering", kLetteringBytes);
    uint8_t* decoration = style.GetPointerAs(u"decoration", kDecorationBytes);
    ASSERT_TRUE(lettering && decoration);
    const MirelGL::MGLLetteringContext defaults;
    // The defaults go in first, because writing them after words 4 and 5 would undo the rectangle
    // set there.
    Vantor::WriteLettering(lettering, defaults);
    PutWordAt(lettering, 4, 400);
    PutWordAt(lettering, 5, 200);
    Vantor::WriteDecoration(decoration, MirelGL::MGLLetterer::Decoration());
  };
  Script(
      u"Quillon4.MessageSprite made() { Quillon4.MessageSprite m = new Quillon4.MessageSprite();\n"
      u"  Quillon4.MessageSprite.MessageStyle s = new Quillon4.MessageSprite.MessageStyle(); fill(s);\n"
      u"  m.setMessageStyle(s); return m; }\n"
      u"long empty() { Quillon4.MessageSprite m = made(); capture(m.getCircumscribedRect(), 16);\n"
      u"  return m.getMessageCharacterCount() * 10 + (m.isMessagePending() ? 1 : 0); }\n"
      u"long plain() { Quillon4.MessageSprite m = made(); m.addMessageText(\"<b>x</b>\");\n"
      u"  keep(m.getPlainText()); return m.getMessageCharacterCount(); }\n"
      u"long tagged() { Quillon4.MessageSprite m = made();\n"
      u"  m.addMessageXML(\"ab<font body_argb=\\\"FFFF0000\\\">cd</font>e\"); keep(m.getPlainText());\n"
      u"  capture(m.getCircumscribedRect(), 16); return m.getMessageCharacterCount(); }\n"
      u"long pen() { Quillon4.MessageSprite m = made(); m.addMessageText(\"ab\");\n"
      u"  capture(m.getNextMessagePoint(), 8); m.clearMessage(); return m.getMessageCharacterCount(); }\n"
      u"long ratio() { Quillon4.MessageSprite m = new Quillon4.MessageSprite(); keep(m); m.setMessageSpeedRatio(-1);\n"
      u"  m.flushMessage(); m.verticalAlignmentMessage(); m.releaseCharacterAtlas(); return 0; }\n"
      u"long nullText() { Quillon4.MessageSprite m = null; m.getPlainText(); return 0; }\n");
  // The result is count x 10 + pending, so 0 means no characters and nothing waiting.
  EXPECT_EQ(Value(u"empty"), 0);
  EXPECT_EQ(Ints(Captured()), (std::vector<int32_t>{0, 0, 0, 0}));

  // Brackets of plain text are characters.
  EXPECT_EQ(Value(u"plain"), 8);
  // The count of 8 is 3 for the opening tag, 1 for the x and 4 for the closing tag.
  EXPECT_EQ(KeptText(), u"<b>x</b>");
  Kept().Reset();

  // Tags are interpreted: the plain text drops them.
  EXPECT_EQ(Value(u"tagged"), 5);
  EXPECT_EQ(KeptText(), u"abcde");
  const std::vector<int32_t> rect = Ints(Captured());
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_GT(rect[2], 0);
  EXPECT_GT(rect[3], 0);
  Kept().Reset();

  // The pen has moved right of the start; a cleared message is empty.
  EXPECT_EQ(Value(u"pen"), 0);
  // The point was captured before clearMessage, so it is still that of "ab" although the count
  // returned is 0.
  const std::vector<int32_t> point = Ints(Captured());
  ASSERT_EQ(point.size(), 2u);
  EXPECT_GT(point[0], 0);

  // A negative ratio reaches the engine unsigned (above 0xFFFF: instant).
  Value(u"ratio");
  EXPECT_EQ(KeptEngine<MGLSpriteMessage>()->GetSpeedRatio(), 0xFFFFFFFFu);
  Kept().Reset();
  EXPECT_EQ(Raised(u"nullText"), kNull);
}

// The openings take a message sprite and nothing else as the receiver,
// and the style only as a structure.
TEST_F(StructureScript, MessageCallsRefuseOtherReceiversAndStyles) {
  // The script declares this native with an Object parameter, so the compiler lets a sprite of
  // another class through and the binding has to refuse it at run time.
  m_vm->AddNativeFunction(u"characters", Vantor::Binding::Quillon4_MessageSprite_getMessageCharacterCount);
  Script(
      u"native long characters(Object m);\n"
      u"long main() { Quillon4.MessageSprite m = new Quillon4.MessageSprite(); m.addMessageText(\"ab\");\n"
      u"  m.flushMessage(); return characters(m) * 10 + m.getMessageCharacterCount(); }\n"
      u"long nobody() { Quillon4.MessageSprite m = null; return m.getMessageCharacterCount(); }\n"
      u"long plainSprite() { return characters(new Quillon4.Sprite()); }\n"
      u"long editSprite() { return characters(new Quillon4.EditSprite()); }\n"
      u"long noStyle() { Quillon4.MessageSprite m = null; m.setMessageStyle(null); return 0; }\n");
  const int64_t main = Value(u"main");
  // Both routes to the binding must count alike: two characters give 2 x 10 + 2 = 22, and 22 / 10
  // equals 22 % 10. This holds for counts below 10, so the text must stay short.
  EXPECT_EQ(main / 10, main % 10);
  for (const char16_t* call : {u"nobody", u"plainSprite", u"editSprite", u"noStyle"}) {
    SCOPED_TRACE(LString(call).ToMultiByte());
    EXPECT_EQ(Raised(call), kNull);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
