// RectangleSprite from scripts: a new one is empty, the size round-trips
// through a copy, the colour comes back without sign, and the Sprite
// methods reach it.
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_rectangle_sprite_test {

TEST_F(SpriteScript, RectangleSpritesKeepTheirSizeAndColour) {
  Script(
      u"long fresh() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); int32* s = r.getRectangleSize();\n"
      u"  return r.getRectangleColor() + s[0] * 10 + s[1] * 100; }\n"
      u"long size() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); keep(r); r.setRectangleSize(320, "
      u"240);\n"
      u"  int32* s = r.getRectangleSize(); long n = s[0] * 1000 + s[1]; s[0] = 1; int32* t = r.getRectangleSize();\n"
      u"  return n * 10 + (t[0] == 320 ? 1 : 0); }\n"
      u"long colour() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); r.setRectangleColor(0x80000000);\n"
      u"  return r.getRectangleColor(); }\n"
      u"long negative() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); r.setRectangleSize(-3, 5);\n"
      u"  int32* s = r.getRectangleSize(); return s[0] * 10 + s[1]; }\n"
      u"long asSprite() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); r.setPosition(3, 4); "
      u"r.setID(\"r\");\n"
      u"  Quillon4.Sprite p = new Quillon4.Sprite(); p.addChild(r); Quillon4.Sprite c = p.getChildAt(0);\n"
      u"  double* q = c.getPosition(); return (c.getID() == \"r\" ? 1 : 0) + q[1] * 10; }\n"
      u"long nobody() { Quillon4.RectangleSprite r = null; r.getRectangleColor(); return 0; }\n");
  EXPECT_EQ(Value(u"fresh"), 0);
  EXPECT_EQ(Value(u"size"), 3202401);
  auto* sprite = KeptEngine<MirelGL::MGLSpriteRectangle>();
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->GetRectStyle().width, 320);
  EXPECT_EQ(Value(u"colour"), 2147483648);
  EXPECT_EQ(Value(u"negative"), -25);
  EXPECT_EQ(Value(u"asSprite"), 41);
  EXPECT_EQ(Raised(u"nobody"), kNull);
}

// A child handed out comes back as an object of its own script class.
TEST_F(SpriteScript, HandedOutRectanglesKeepTheirClass) {
  Script(
      u"long child() { Quillon4.Sprite p = new Quillon4.Sprite(); Quillon4.RectangleSprite r = new "
      u"Quillon4.RectangleSprite();\n"
      u"  r.setRectangleColor(7); p.addChild(r); Quillon4.Sprite c = p.getChildAt(0); keep(c); return 0; }\n");
  Value(u"child");
  ASSERT_TRUE(Kept());
  EXPECT_EQ(Kept()->m_class, m_vm->GetClassByPath(u"Quillon4.RectangleSprite"));
}

}  // namespace
}  // namespace VantorCompilerTest
