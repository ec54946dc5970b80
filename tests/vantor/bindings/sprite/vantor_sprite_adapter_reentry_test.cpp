// Handlers that change what is calling them: a timer removing itself, all
// timers or its sprite inside "onTimer", a listener detaching or replacing
// itself inside its own call, each also letting go of its last script
// reference there; capture and focus on a child that is gone. The fixture checks
// that both heaps return to their starting counts.
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"

namespace VantorCompilerTest {
namespace vantor_sprite_adapter_reentry_test {

class ReentryScript : public SpriteScript {
 protected:
  using SpriteScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

constexpr char16_t kTimers[] =
    u"class Hostile extends Quillon4.SpriteTimer { public long mode;\n"
    u"  public boolean onTimer(Quillon4.Sprite s, uint ms) { calls++;\n"
    u"    if (mode == 0) { s.removeTimer(this); t = null; }\n"
    u"    if (mode == 1) { s.removeAllTimers(); t = null; u = null; }\n"
    u"    if (mode == 2) { Hostile n = new Hostile(); n.mode = 9; s.addTimer(n); u = n; }\n"
    u"    if (mode == 3) { mine = null; t = null; u = null; seen = s; }\n"
    u"    return false; } }\n"
    u"Hostile t; Hostile u; Quillon4.Sprite mine; Quillon4.Sprite seen; long calls;\n"
    u"long make(long mode) { t = new Hostile(); t.mode = mode; u = new Hostile(); u.mode = 9; calls = 0;\n"
    u"  Quillon4.Sprite s = engineSprite(); s.addTimer(t); s.addTimer(u); return 0; }\n"
    u"long makeOwn() { mine = new Quillon4.Sprite(); t = new Hostile(); t.mode = 3; u = new Hostile(); u.mode = 9;\n"
    u"  calls = 0; mine.addTimer(t); mine.addTimer(u); keep(mine); return 0; }\n"
    u"long calls() { return calls; }\n"
    u"long seenIsNull() { return seen == null ? 1 : 0; }\n"
    u"long drop() { t = null; u = null; mine = null; seen = null; return 0; }\n";

TEST_F(ReentryScript, ATimerChangingItsSpriteInsideItsCallIsSafe) {
  struct Case {
    int64_t mode;
    int64_t callsAfterTwo;
    uint32_t listedAfter;
  };
  // 0: removes itself (u still runs both times); 1: removes both before
  // u's turn; 2: adds a new timer and lets the previous one go each time
  // (neither runs in the update that changes them; the gone ones leave
  // the list).
  const Case cases[] = {{0, 3, 1}, {1, 1, 0}, {2, 2, 2}};
  Script(kTimers);
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    Value(u"make", c.mode);
    for (int i = 0; i < 2; ++i) sprite->UpdateFrame(16);
    EXPECT_EQ(Value(u"calls"), c.callsAfterTwo) << c.mode;
    EXPECT_EQ(sprite->GetTimerCount(), c.listedAfter) << c.mode;
    Value(u"drop");
    sprite->UpdateFrame(16);
    Drop(sprite);
  }
}

// The script's sprite is let go inside its own timer: the update stops
// there and the sprite the handler was given no longer resolves.
TEST_F(ReentryScript, ATimerDroppingItsOwnSpriteEndsTheUpdate) {
  Script(kTimers);
  Value(u"makeOwn");
  MGLSprite* sprite = KeptSprite();
  ASSERT_NE(sprite, nullptr);
  Kept().Reset();
  sprite->UpdateFrame(16);
  EXPECT_EQ(Value(u"calls"), 1);
  Value(u"drop");
}

constexpr char16_t kListeners[] =
    u"class Hostile extends Quillon4.SpriteMouseListener { public long mode;\n"
    u"  public boolean onButtonDown(Quillon4.Sprite s, double x, double y, ulong f) { calls++;\n"
    u"    if (mode == 0) { s.detachMouseListener(this); h = null; }\n"
    u"    if (mode == 1) { Hostile n = new Hostile(); n.mode = 9; s.attachMouseListener(n); h = n; }\n"
    u"    if (mode == 2) { s.attachMouseListener(this); s.attachMouseListener(this); }\n"
    u"    return true; } }\n"
    u"Hostile h; long calls;\n"
    u"long make(long mode) { h = new Hostile(); h.mode = mode; calls = 0;\n"
    u"  engineSprite().attachMouseListener(h); return 0; }\n"
    u"long calls() { return calls; }\n"
    u"long drop() { h = null; return 0; }\n";

// Delivered through the sprite's bracket, as the engine delivers.
bool Press(MGLSprite* sprite) {
  MirelGL::MGLSpriteMouseListener* listener = sprite->AcquireMouseListener();
  if (!listener) return false;
  const bool handled = listener->OnButtonDown(sprite, 1, 1, 0);
  listener->ReleaseCall();
  return handled;
}

TEST_F(ReentryScript, AListenerChangingItselfInsideItsCallIsSafe) {
  struct Case {
    int64_t mode;
    bool attachedAfter;
    int64_t callsAfterTwo;
  };
  const Case cases[] = {{0, false, 1}, {1, true, 2}, {2, true, 2}};
  Script(kListeners);
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    Value(u"make", c.mode);
    EXPECT_TRUE(Press(sprite)) << c.mode;
    Press(sprite);
    EXPECT_EQ(Value(u"calls"), c.callsAfterTwo) << c.mode;
    EXPECT_EQ(sprite->GetMouseListener() != nullptr, c.attachedAfter) << c.mode;
    Value(u"drop");
    EXPECT_EQ(sprite->GetMouseListener(), nullptr) << c.mode;
    Drop(sprite);
  }
}

// The captured or focused child is taken out of the tree and let go, or
// hidden: the parent's references clear and the walks skip it.
TEST_F(ReentryScript, CaptureAndFocusOnAGoneChildClear) {
  Script(
      u"Quillon4.Sprite root; Quillon4.Sprite child;\n"
      u"long build() { root = new Quillon4.Sprite(); child = new Quillon4.Sprite(); child.modifyUIFlag(0x20, 0);\n"
      u"  root.addChild(child); child.setMouseCapture(); child.setKeyFocus(); return child.hasKeyFocus() ? 1 : 0; }\n"
      u"long gone() { root.removeChild(child); child = null; long r = root.getMouseCapture() == null ? 1 : 0;\n"
      u"  if (root.moveNextKeyFocus()) r += 10; return r; }\n"
      u"long hidden() { child.setVisible(0); child.setKeyFocus(); child.setMouseCapture(); root.moveNextKeyFocus();\n"
      u"  return 0; }\n"
      u"long end() { root = null; child = null; return 0; }\n");
  EXPECT_EQ(Value(u"build"), 1);
  EXPECT_EQ(Value(u"gone"), 1);
  EXPECT_EQ(Value(u"build"), 1);
  EXPECT_EQ(Value(u"hidden"), 0);
  EXPECT_EQ(Value(u"end"), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
