// "TextSprite" and "TextSprite.TextStyle": the style conversions both ways
// through a real engine text sprite.
#include "kavren/natives/sprite/ks_text_sprite_class.h"

#include <gtest/gtest.h>

#include <string>

#include "sprite_test_support.h"


namespace ks_text_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteText;

class TextSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
};

TEST_F(TextSpriteTest, AFreshSpriteGivesTheDefaultStyleAndTheConstants) {
  const ScriptCase cases[] = {
      {u"var s = new TextSprite().getTextStyle(); return \"\" + s.boxAlign + \",\" + s.font.nSize + \",\" + "
       u"s.font.strFace + \",\" + s.decoration.rgbaBody + \",\" + (s instanceof TextSprite.TextStyle);",
       u"0,16,Default,4294967295,true"},
      {u"return \"\" + TextSprite.alignBoxLeft + TextSprite.alignBoxRight + TextSprite.alignBoxCenter + \",\" + "
       u"TextSprite.alignBoxTop + TextSprite.alignBoxBottom + TextSprite.alignBoxVCenter + \",\" + "
       u"TextSprite.alignBoxHorzMask + \",\" + TextSprite.alignBoxVertMask;",
       u"012,01632,15,240"},
      // A new style starts from the prototype, with objects of its own.
      {u"var a = new TextSprite.TextStyle(); a.font.nSize = 40; var b = new TextSprite.TextStyle(); "
       u"return \"\" + b.font.nSize + (b.context instanceof LetteringContext) + "
       u"(b.decoration instanceof LetteringDecoration);",
       u"0truetrue"},
      {u"return new TextSprite() instanceof Sprite;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(TextSpriteTest, SetTextStyleReadsOverAFreshParameter) {
  ASSERT_TRUE(Keep(u"ts", u"return new TextSprite();"));
  MGLSpriteText* sprite = EngineOf<MGLSpriteText>(u"ts");
  ASSERT_NE(sprite, nullptr);
  // A previous style with an alignment and a face of its own.
  MGLSpriteText::TextParameter old;
  old.boxAlign = MGLSpriteText::TextParameter::alignBoxCenter | MGLSpriteText::TextParameter::alignBoxBottom;
  old.font.nSize = 20;
  old.font.strFace = u"Old";
  sprite->SetTextParameter(old);

  // Null and absent styles change nothing and raise nothing.
  EXPECT_EQ(Run(u"ts.setTextStyle(null); return 1;"), u"1");
  EXPECT_EQ(sprite->GetTextParameter().boxAlign, 18u);
  EXPECT_EQ(sprite->GetFaceString(), u"Old");

  // A style without "boxAlign" (deleted, as native callers may see it)
  // applies its font and decoration with alignment 0.
  ASSERT_TRUE(Keep(u"st", u"var s = new TextSprite.TextStyle(); s.boxAlign = 2; s.font.nSize = 24; "
                          u"s.font.strFace = \"Mono\"; s.decoration.nFlags = 1; s.decoration.rgbaBody = 0xFF00FF00; "
                          u"return s;"));
  Kavren::KSObject* value = vm->GetMember(ctx, u"st");
  ctx->ReleaseObject(value->GetObject()->DeleteMember(ctx, u"boxAlign"));
  ctx->ReleaseObject(value);
  EXPECT_EQ(Run(u"ts.setTextStyle(st); return 1;"), u"1");
  const MGLSpriteText::TextParameter& now = sprite->GetTextParameter();
  EXPECT_EQ(now.boxAlign, 0u);
  EXPECT_EQ(now.font.nSize, 24);
  EXPECT_EQ(sprite->GetFaceString(), u"Mono");
  EXPECT_EQ(now.decoration.nFlags, 1u);
  EXPECT_EQ(now.decoration.rgbaBody, 0xFF00FF00u);
}

TEST_F(TextSpriteTest, StylesSurviveARoundTrip) {
  ASSERT_TRUE(Keep(u"ts", u"return new TextSprite();"));
  const ScriptCase cases[] = {
      // Negative shadow offsets stay signed, colours come back unsigned.
      {u"var s = ts.getTextStyle(); s.decoration.ptShadow.x = -2; s.decoration.ptShadow.y = 3; "
       u"s.decoration.rgbaShadow = 0xFF000000; s.decoration.rgbaBorder = -1; s.boxAlign = 0x21; "
       u"ts.setTextStyle(s); var t = ts.getTextStyle(); return \"\" + t.decoration.ptShadow.x + \",\" + "
       u"t.decoration.ptShadow.y + \",\" + t.decoration.rgbaShadow + \",\" + t.decoration.rgbaBorder + \",\" + "
       u"t.boxAlign;",
       u"-2,3,4278190080,4294967295,33"},
      // The lettering context and the font travel too.
      {u"var s = ts.getTextStyle(); s.context.pitchLine = 7; s.font.nStyles = 2; ts.setTextStyle(s); "
       u"var t = ts.getTextStyle(); return \"\" + t.context.pitchLine + \",\" + t.font.nStyles;",
       u"7,2"},
      // The engine keeps its own copy of the prohibition text (it kept the
      // caller's holder, freed after the call).
      {u"var s = ts.getTextStyle(); s.context.strProhibition = \"、。\"; ts.setTextStyle(s); "
       u"return ts.getTextStyle().context.strProhibition;",
       u"、。"},
      // A returned style is a copy: changing it changes nothing.
      {u"var s = ts.getTextStyle(); s.font.nSize = 99; return ts.getTextStyle().font.nSize;", u"16"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(TextSpriteTest, MethodsCheckTheirReceiver) {
  // A TextSprite wrapper of a plain engine sprite (the frame wraps what it
  // is given): both methods refuse it and touch nothing.
  MirelGL::MGLSprite plain;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"fake", Kavren::WrapEngineObject(ctx, &plain, u"TextSprite")));
  const ScriptCase cases[] = {
      {u"return fake.getTextStyle();", u"!this が TextSprite ではありません"},
      {u"fake.setTextStyle(new TextSprite.TextStyle()); return 1;", u"!this が TextSprite ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
  Forget(u"fake");
}

}  // namespace
