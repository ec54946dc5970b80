// Widget operations from scripts: a plain sprite's defaults, XML commands
// with their result document, posted commands with the sprite's path, and
// the operations on a descendant by path, a formed sprite's named images
// among them.
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "vantor/vantor_xml_document.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_widget_test {

// Each script function packs its answers into one number, one decimal digit per check, so a wrong
// total shows which check failed.
TEST_F(SpriteScript, APlainSpriteGivesTheDefaultWidgetAnswers) {
  Script(
      u"long defaults() { Quillon4.Sprite s = new Quillon4.Sprite(); long r = s.getText() == \"\" ? 1 : 0;\n"
      u"  s.setText(\"x\"); s.setTextFont(\"Serif\", 20); s.setScrollPos(5, 0); s.setScrollRange(9, 1); "
      u"s.setScrollPageSize(3, 2);\n"
      u"  s.checkButton(1); if (s.getText() == \"\") r += 10; for (int d = 0; d < 3; d++)\n"
      u"    r += (s.getScrollPos(d) + s.getScrollRange(d) + s.getScrollPageSize(d)) * 1000;\n"
      u"  if (!s.isButtonChecked()) r += 100; return r; }\n"
      u"long enable() { Quillon4.Sprite s = new Quillon4.Sprite(); long r = s.isEnabled() ? 1 : 0; s.setEnable(256);\n"
      u"  if (!s.isEnabled()) r += 10; if ((s.getUIFlag() & 1) == 1) r += 100; s.setEnable(1); if (s.isEnabled()) r += "
      u"1000;\n"
      u"  return r; }\n"
      u"long scrollBar() { Quillon4.Sprite s = new Quillon4.Sprite(); s.attachScrollBar(new Quillon4.Sprite(), 2);\n"
      u"  s.detachScrollBar(new Quillon4.Sprite(), 2); return 1; }\n"
      u"long noBar() { Quillon4.Sprite s = new Quillon4.Sprite(); s.attachScrollBar(null, 2); return 0; }\n");
  // 1 for the empty text at first, 10 because setText left it empty, 100 for the unchecked button.
  // A nonzero scroll value for any d from 0 to 2 would show up in the thousands.
  EXPECT_EQ(Value(u"defaults"), 111);
  // setEnable(256) disables the sprite: 256 is 0x100, whose low byte is 0. That adds 10, the flag
  // bit 1 that is then set adds 100, and setEnable(1) enabling it again adds 1000.
  EXPECT_EQ(Value(u"enable"), 1111);
  EXPECT_EQ(Value(u"scrollBar"), 1);
  // A null bar raises the null exception even on a plain sprite, where attaching a real one in
  // scrollBar passes without effect on the result.
  EXPECT_EQ(Raised(u"noBar"), kNull);
}

// A widget sprite answers through its own overrides, its one-argument
// command handler among them.
TEST_F(SpriteScript, AButtonAnswersWithItsWidgetBehaviour) {
  // The returned pointer is not needed here, since the scripts reach the button through
  // engineSprite().
  Own<MirelGL::MGLSpriteButton>();
  Script(
      u"long text() { Quillon4.Sprite b = engineSprite(); b.setText(\"OK\"); return b.getText() == \"OK\" ? 1 : 0; }\n"
      u"long check() { Quillon4.Sprite b = engineSprite(); b.checkButton(256); long r = b.isButtonChecked() ? 1 : 0;\n"
      u"  b.checkButton(1); if (b.isButtonChecked()) r += 10; return r; }\n"
      u"long command() { return engineSprite().invokeCommands(\"<right_click parameter=\\\"5\\\"/>\", null) ? 1 : 0; "
      u"}\n");
  EXPECT_EQ(Value(u"text"), 1);
  // checkButton(256) must leave the button unchecked, as its low byte is 0, so only the second
  // call contributes its 10. A result of 11 would mean the whole word was tested.
  EXPECT_EQ(Value(u"check"), 10);
  EXPECT_EQ(Value(u"command"), 1);
}

// The ones digit holds the call's result and the rest holds the UI flags times 10, so success and
// side effects are checked separately.
TEST_F(SpriteScript, CommandsRunEveryElementAndFillTheResultOnlyOnSuccess) {
  Script(
      u"XMLDocument d;\n"
      u"long start() { d = new XMLDocument(); keep(d); return 0; }\n"
      u"long malformed() { Quillon4.Sprite s = new Quillon4.Sprite(); return s.invokeCommands(\"<basic_flag\", d) ? 1 "
      u": 0; }\n"
      u"long modal() { Quillon4.Sprite s = new Quillon4.Sprite(); long r = s.invokeCommands(\"<basic_flag "
      u"modal_first=\\\"true\\\"/>\", d) ? 1 : 0;\n"
      u"  return r + s.getUIFlag() * 10; }\n"
      u"long mixed() { Quillon4.Sprite s = new Quillon4.Sprite();\n"
      u"  long r = s.invokeCommands(\"<basic_flag modal_end=\\\"true\\\"/><unknown/>\", null) ? 1 : 0; return r + "
      u"s.getUIFlag() * 10; }\n"
      u"long input() { Quillon4.Sprite s = new Quillon4.Sprite(); s.modifyUIFlag(2, 0);\n"
      u"  long r = s.invokeCommands(\"<input key=\\\"true\\\" wheel=\\\"false\\\"/>\", \"not native\") ? 1 : 0; return "
      u"r + s.getUIFlag() * 10; }\n"
      u"long end() { d = null; return 0; }\n");
  Value(u"start");
  // The kept script object is viewed from C++ because the test is about which native object it
  // holds, which a script cannot see.
  auto* holder = dynamic_cast<LNativeObj*>(Kept().Ptr());
  ASSERT_NE(holder, nullptr);
  // Holding a shared_ptr keeps the first document alive, so a later one cannot get the same
  // address and pass for it in the comparisons.
  const std::shared_ptr<Object> before = holder->GetNativeObject();
  // The unclosed tag fails the call, and the next check shows that a failure leaves the holder's
  // document in place.
  EXPECT_EQ(Value(u"malformed"), 0);
  EXPECT_EQ(holder->GetNativeObject(), before);
  // 5121: the call succeeded and the flags are exactly 0x200.
  EXPECT_EQ(Value(u"modal"), 1 + 0x200 * 10);
  // A new document replaced what the object held.
  auto document = std::dynamic_pointer_cast<Vantor::LXMLDocument>(holder->GetNativeObject());
  ASSERT_TRUE(document);
  EXPECT_NE(holder->GetNativeObject(), before);
  // The known element took effect although the call failed.
  EXPECT_EQ(Value(u"mixed"), 0x400 * 10);
  // The flags start as 2 and end as 4 alone, so the command both set and cleared a bit. The string
  // passed as the result target does not make the call fail.
  EXPECT_EQ(Value(u"input"), 1 + 0x4 * 10);
  // Clears the script's global so that it no longer holds the document when the test ends.
  Value(u"end");
}

// Only an XMLDocument receives the result: any other native object (the
// receiver itself, an image, an engine-owned sprite) keeps what it holds.
TEST_F(SpriteScript, CommandResultsGoOnlyToAnXMLDocument) {
  MGLSprite* engine = Own();
  Script(
      u"long self() { Quillon4.Sprite s = new Quillon4.Sprite(); long r = s.invokeCommands(\"<basic_flag "
      u"modal_first=\\\"true\\\"/>\", s) ? 1 : 0;\n"
      u"  return r + s.getUIFlag() * 10; }\n"
      u"long image() { Quillon4.Image i = new Quillon4.Image(); Quillon4.Sprite s = new Quillon4.Sprite();\n"
      u"  long r = s.invokeCommands(\"<input key=\\\"true\\\"/>\", i) ? 1 : 0; return r + i.getFrameCount() * 10; }\n"
      u"long other() { Quillon4.Sprite e = engineSprite(); long r = new Quillon4.Sprite().invokeCommands(\"<input/>\", e) "
      u"? 1 : 0;\n"
      u"  e.setID(\"still\"); return r; }\n");
  // Passing the receiver as the target must not replace its sprite: getUIFlag() still reaches it
  // afterwards and reads 0x200.
  EXPECT_EQ(Value(u"self"), 1 + 0x200 * 10);
  // The image still answers getFrameCount() with 0, so the call's 1 is all that remains.
  EXPECT_EQ(Value(u"image"), 1);
  EXPECT_EQ(Value(u"other"), 1);
  // The ID set after the call arrives at the engine's sprite, so the script object still refers to
  // it.
  EXPECT_EQ(std::u16string(engine->GetID().GetString()), u"still");
}

TEST_F(SpriteScript, PostedCommandsCarryTheSpritesIdentifier) {
  CountingSprite* parent = OwnCounting();
  Script(
      u"Quillon4.Sprite s;\n"
      u"long plain() { s = new Quillon4.Sprite(); engineSprite().addChild(s);\n"
      u"  return s.postCommand(\"go\", 0x100000000, -1, 5, 256) ? 1 : 0; }\n"
      u"long named() { s.setID(\"id\"); return s.postCommand(\"text\", 1, 2, -5, 1) ? 1 : 0; }\n"
      u"long end() { s = null; return 0; }\n");
  EXPECT_EQ(Value(u"plain"), 1);
  ASSERT_EQ(parent->commands.size(), 1u);
  // The child has no ID yet, so the parent receives the bare command without a path.
  EXPECT_EQ(parent->commands[0], u"go");
  // 0x100000000 has only bit 32 set and would arrive as 0 if the parameter were cut to 32 bits.
  EXPECT_EQ(parent->lastParam, uint64_t(1) << 32);
  EXPECT_EQ(parent->lastCode, ~uint64_t(0));
  EXPECT_EQ(parent->lastPriority, 5);
  // Here 256 counts as true, unlike in setEnable or checkButton, where only the low byte decides.
  EXPECT_TRUE(parent->lastOverwritable);
  EXPECT_EQ(Value(u"named"), 1);
  ASSERT_EQ(parent->commands.size(), 2u);
  // With an ID set, the same sprite's command arrives as its ID, a backslash and the command.
  EXPECT_EQ(parent->commands[1], u"id\\text");
  EXPECT_EQ(parent->lastPriority, -5);
  Value(u"end");
}

TEST_F(SpriteScript, PathOperationsReachTheNamedDescendant) {
  Script(
      u"Quillon4.Sprite a; Quillon4.Sprite b; Quillon4.TextSprite t;\n"
      u"long build() { a = new Quillon4.Sprite(); b = new Quillon4.Sprite(); t = new Quillon4.TextSprite();\n"
      u"  b.setID(\"b\"); t.setID(\"t\"); a.addChild(b); b.addChild(t); b.changePriority(-3); return 0; }\n"
      u"long reads() { long r = a.isSpriteVisible(\"\") ? 1 : 0; if (a.isSpriteVisible(\"b\\\\t\")) r += 10;\n"
      u"  r += a.getSpritePriority(\"b\") * 100; if (a.getSpritePriority(\"x\") == 0) r += 100000;\n"
      u"  if (a.getSpriteText(\"x\") == \"\") r += 1000000; return r; }\n"
      u"long writes() { a.setSpriteVisible(\"b\\\\t\", 256); long r = t.isVisible() ? 0 : 1; "
      u"a.setSpriteText(\"b\\\\t\", \"hello\");\n"
      u"  if (a.getSpriteText(\"b\\\\t\") == \"hello\") r += 10; a.setSpriteTransparency(\"b\", 0x80000000);\n"
      u"  if (a.getSpriteTransparency(\"b\") == 0x80000000) r += 100; a.setSpriteEnable(\"b\", 0);\n"
      u"  if (!a.isSpriteEnabled(\"b\")) r += 1000; a.changeSpritePriority(\"b\", 7); r += b.getPriority() * 10000;\n"
      u"  a.setSpriteImage(\"b\", \"any\"); return r; }\n"
      u"long rects() { int32 r[4]; r[0] = 9; r[1] = 9; r[2] = 9; r[3] = 9; long n = a.getSpriteRectangle(\"b\", r) ? 1 "
      u": 0;\n"
      u"  if (a.getSpriteTextRectangle(\"zz\", r)) n += 10; return n + r[0] * 100 + r[3] * 1000; }\n"
      u"long rectShort() { int32 r[3]; a.getSpriteRectangle(\"b\", r); return 0; }\n"
      u"long scroll() { a.setSpriteScrollPos(\"b\", 4, 0); a.setSpriteScrollRange(\"b\", 4, 0); "
      u"a.setSpriteScrollPageSize(\"b\", 4, 0);\n"
      u"  a.checkSpriteButton(\"b\", 1); return a.getSpriteScrollPos(\"b\", 0) + a.getSpriteScrollRange(\"b\", 0)\n"
      u"    + a.getSpriteScrollPageSize(\"b\", 0) + (a.isSpriteButtonChecked(\"b\") ? 1 : 0); }\n"
      u"long end() { a = null; b = null; t = null; return 0; }\n");
  // Builds a chain of a, b and t that the later calls share. The order matters: reads expects t
  // visible and b at priority -3, and writes then changes both.
  Value(u"build");
  // 1 for the empty path, which means a itself, 10 for t being visible, -3 * 100 for b's priority,
  // and the two large terms for the unknown path giving 0 and an empty text.
  EXPECT_EQ(Value(u"reads"), 1000000 + 100000 - 300 + 11);
  // 1 as 256 hides t, 10 for the text, 100 for the transparency read back zero-extended, 1000 for
  // b disabled and 7 * 10000 for its new priority. Naming an image on the plain b changes none of
  // this.
  EXPECT_EQ(Value(u"writes"), 71111);
  // Both calls answer false and leave the array alone, so its first and last elements are still 9.
  EXPECT_EQ(Value(u"rects"), 9000 + 900);
  // A block of three integers cannot hold a rectangle and raises, although the same path with four
  // merely answers false.
  EXPECT_EQ(Raised(u"rectShort"), kNull);
  EXPECT_EQ(Value(u"scroll"), 0);
  Value(u"end");
}

// A formed sprite answers a path with an item of its form: the named image
// goes to that item; a plain sprite takes no image by name.
TEST_F(SpriteScript, AFormedSpriteSelectsTheNamedImage) {
  using Form = MirelGL::MGLBasicForm;
  // The test owns the images and deletes them itself at the end.
  std::vector<MirelGL::MGLImage*> images;
  MirelGL::MGLBasicFormParser::ImageSet set;
  for (const char16_t* id : {u"normal", u"pressed"}) {
    auto* image = new MirelGL::MGLImage;
    ASSERT_EQ(image->CreateImage(4, 4, 0x4000001, 32, 0), 0);
    images.push_back(image);
    // Frames are numbered in the order they are added: "normal" is 0 and "pressed" is 1.
    set.AddFrame(id, image, id);
  }
  auto* formed = Own<MirelGL::MGLSpriteFormed>();
  auto* form = new Form;
  form->SetRect(MGLImageRect(0, 0, 20, 20));
  auto* selector = new Form::ImageSelector;
  // The selector is given the address of the local set, so the set has to outlive it.
  selector->SetImageSet(&set);
  form->AddItem(selector, u"sel");
  formed->SetForm(form);
  Script(u"long pick() { engineSprite().setSpriteImage(\"sel\", \"pressed\"); return 0; }\n");
  // Checked before the script runs, so that the later 1 can only come from pick.
  EXPECT_EQ(selector->GetSelectedFrame(), 0);
  Value(u"pick");
  EXPECT_EQ(selector->GetSelectedFrame(), 1);
  // The sprite goes first, while the images its form draws on still exist.
  Drop(formed);
  for (MirelGL::MGLImage* image : images) delete image;
}

}  // namespace
}  // namespace VantorCompilerTest
