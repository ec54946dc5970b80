// RectangleSprite from scripts: a new one is empty, the size round-trips
// through a copy, the colour comes back without sign, and the Sprite
// methods reach it.
#include <string>

#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "system/s_synchronism.h"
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

// Counts the waits on a sprite's sync lock.
class CountingLock : public MSystem::SSharableMutex {
 public:
  int32_t Wait(int64_t timeoutMs) override {
    ++waits;
    return SSharableMutex::Wait(timeoutMs);
  }
  int waits = 0;
};

// Every RectangleSprite method takes the sprite's sync lock once, as a
// tree walk does, and gives it back: a setter never changes the size or
// colour under a walk drawing the sprite on another thread, a getter
// never reads them half written.
TEST_F(SpriteScript, RectangleCallsTakeTheSpritesSyncLock) {
  m_vm->AddNativeFunction(u"engineRectangle", EngineSpriteNative);
  Script(
      u"native Quillon4.RectangleSprite engineRectangle();\n"
      u"long setSize() { engineRectangle().setRectangleSize(5, 6); return 0; }\n"
      u"long getSize() { int32* s = engineRectangle().getRectangleSize(); return s[0] * 10 + s[1]; }\n"
      u"long setColour() { engineRectangle().setRectangleColor(9); return 0; }\n"
      u"long getColour() { return engineRectangle().getRectangleColor(); }\n"
      u"long handOut() { engineRectangle(); return 0; }\n");
  CountingLock lock;
  lock.Create();
  auto* sprite = Own<MirelGL::MGLSpriteRectangle>();
  // Its drawer made now: the first setter's making of it locks as well.
  sprite->SetRectangleColor(0);
  sprite->SetSyncLock(&lock);
  const struct {
    const char16_t* call;
    int64_t value;
  } calls[] = {{u"setSize", 0}, {u"getSize", 56}, {u"setColour", 0}, {u"getColour", 9}};
  // Handing the sprite out takes its lock too: the calls count beyond it.
  const int handOutStart = lock.waits;
  Value(u"handOut");
  const int handOut = lock.waits - handOutStart;
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.call, c.call + std::char_traits<char16_t>::length(c.call)));
    const int before = lock.waits;
    EXPECT_EQ(Value(c.call), c.value);
    EXPECT_EQ(lock.waits, before + handOut + 1) << "the call took the sprite's lock";
    EXPECT_EQ(lock.GetLockCount(), 0) << "and gave it back";
  }
  Drop(sprite);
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
