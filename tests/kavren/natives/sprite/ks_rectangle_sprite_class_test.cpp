// "RectangleSprite" and its "RectangleSprite.RectStyle" structure.
#include "kavren/natives/sprite/ks_rectangle_sprite_class.h"

#include <gtest/gtest.h>

#include "sprite_test_support.h"


namespace ks_rectangle_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteRectangle;

// Scripts drive a sprite kept under a global name, and the tests then read the engine object
// behind it to confirm what reached it.
class RectangleSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
};

TEST_F(RectangleSpriteTest, StylesGoInAndOutWhole) {
  ASSERT_TRUE(Keep(u"r", u"return new RectangleSprite();"));
  // The rows share one sprite and build on each other, so their order matters: the third leaves 8,
  // 8 and -1, which the null row expects to find again as "88-1". In the second, 0x7F102030 reads
  // back as decimal 2131763248.
  const ScriptCase cases[] = {
      {u"var s = r.getRectStyle(); return \"\" + s.size.w + \",\" + s.size.h + \",\" + s.color + \",\" + "
       u"(r instanceof Sprite);",
       u"0,0,0,true"},
      {u"r.setRectangleColor(0x7F102030); r.setRectangleSize(100, 50); var s = r.getRectStyle(); "
       u"return \"\" + s.size.w + \",\" + s.size.h + \",\" + s.color;",
       u"100,50,2131763248"},
      {u"var s = new RectangleSprite.RectStyle(); s.size.w = 8; s.size.h = 8; s.color = -1; r.setRectStyle(s); "
       u"var t = r.getRectStyle(); return \"\" + t.size.w + t.size.h + t.color;",
       u"88-1"},
      // A null style, and one of fewer than 12 bytes, change nothing.
      {u"r.setRectStyle(null); var t = r.getRectStyle(); return \"\" + t.size.w + t.size.h + t.color;", u"88-1"},
  };
  ExpectResults(cases, RowCount(cases));
  MGLSpriteRectangle* sprite = EngineOf<MGLSpriteRectangle>(u"r");
  ASSERT_NE(sprite, nullptr);
  // The script's -1 is the same 32 bits as 0xFFFFFFFF, seen here as unsigned.
  EXPECT_EQ(sprite->GetRectStyle().color, 0xFFFFFFFFu);
  // A Size (8 bytes) is no style.
  Run(u"r.setRectangleSize(5, 6);");
  Kavren::KSObject* size = ctx->NewObjectByClassName(u"Size", 1);
  ASSERT_NE(size, nullptr);
  ctx->ReleaseObject(vm->CreateMember(ctx, u"sz", size));
  EXPECT_EQ(Run(u"r.setRectStyle(sz); return 1;").substr(0, 1), u"!");  // refused by the call matching
  // Still the 5 set just before, not the 8 of the earlier style, so the refused call wrote
  // nothing.
  EXPECT_EQ(sprite->GetRectStyle().width, 5);
  Forget(u"sz");
}

TEST_F(RectangleSpriteTest, MethodsCheckTheirReceiver) {
  // A base sprite wrapped under the derived class name: scripts find the methods, but the receiver
  // check must reject the engine object.
  MirelGL::MGLSprite plain;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"fake", Kavren::WrapEngineObject(ctx, &plain, u"RectangleSprite")));
  EXPECT_EQ(Run(u"return fake.getRectStyle();"), u"!this が RectangleSprite ではありません");
  EXPECT_EQ(Run(u"fake.setRectangleSize(1, 1); return 1;"), u"!this が RectangleSprite ではありません");
  // The wrapper refers to a local, so its name is dropped before that local goes out of scope.
  Forget(u"fake");
}

}  // namespace
