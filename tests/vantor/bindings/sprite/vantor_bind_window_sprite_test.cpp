// WindowSprite from scripts, without a display: the repaint request of its
// own overload, the direct root handed out twice and after the window
// sprite is gone, the sprite timer switch and the auto-hide time.
#include <climits>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_window_sprite_test {

using MirelGL::MGLWindowSprite;

// Records the sprite repaint requests that reach the window sprite.
class RecordingWindowSprite : public MGLWindowSprite {
 public:
  void PostSpriteUpdate(const MGLImageRect* rect) override {
    posts++;
    whole = !rect;
    if (rect) last = *rect;
    MGLWindowSprite::PostSpriteUpdate(rect);
  }
  int posts = 0;
  bool whole = false;
  MGLImageRect last;
};

class WindowSpriteScript : public SpriteScript {
 protected:
  void SetUp() override {
    SpriteScript::SetUp();
    m_vm->AddNativeFunction(u"windowSprite", EngineSpriteNative);
  }
  void Script(const std::u16string& text) {
    SpriteScript::Script(u"native Quillon4.WindowSprite windowSprite();\n" + text);
  }
};

TEST_F(WindowSpriteScript, PostUpdateConvertsTheRectangleAndAnswersTrue) {
  struct Case {
    const char16_t* call;
    bool whole;
    MGLImageRect rect;  // inclusive
  };
  const Case cases[] = {
      {u"return w.postUpdate(null) ? 1 : 0;", true, {}},
      {u"int r[4]; r[0] = 10; r[1] = 20; r[2] = 1; r[3] = 1; return w.postUpdate(r) ? 1 : 0;", false, {10, 20, 10, 20}},
      {u"int r[4]; r[0] = -5; r[1] = 7; r[2] = 100; r[3] = 3; return w.postUpdate(r) ? 1 : 0;", false, {-5, 7, 94, 9}},
      {u"int r[4]; r[0] = 0x7FFFFFFF; r[1] = 0; r[2] = 2; r[3] = 1; return w.postUpdate(r) ? 1 : 0;", false,
       {INT32_MAX, 0, INT32_MAX, 0}},
      // A short block is no rectangle.
      {u"int r[2]; r[0] = 1; r[1] = 2; return w.postUpdate(r) ? 1 : 0;", true, {}},
  };
  auto* sprite = Own<RecordingWindowSprite>();
  std::u16string text;
  for (size_t i = 0; i < std::size(cases); ++i)
    text += u"long case" + std::u16string(1, char16_t(u'0' + i)) + u"() { Quillon4.WindowSprite w = windowSprite(); " +
            cases[i].call + u" }\n";
  Script(text);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    sprite->posts = 0;
    const std::u16string name = u"case" + std::u16string(1, char16_t(u'0' + i));
    EXPECT_EQ(Value(name.c_str()), 1) << i;
    ASSERT_EQ(sprite->posts, 1) << i;
    EXPECT_EQ(sprite->whole, c.whole) << i;
    if (c.whole) continue;
    EXPECT_EQ(sprite->last.x, c.rect.x) << i;
    EXPECT_EQ(sprite->last.y, c.rect.y) << i;
    EXPECT_EQ(sprite->last.w, c.rect.w) << i;
    EXPECT_EQ(sprite->last.h, c.rect.h) << i;
  }
}

// Two calls give two script objects over the one direct root; once the
// window sprite is gone they hold nothing.
TEST_F(WindowSpriteScript, TheDirectRootIsSharedAndEndsWithTheWindowSprite) {
  auto* sprite = Own<MGLWindowSprite>();
  Script(
      u"Quillon4.Sprite a; Quillon4.Sprite b;\n"
      u"long take() { Quillon4.WindowSprite w = windowSprite(); a = w.getDirectRoot(); b = w.getDirectRoot();\n"
      u"  a.setID(\"overlay\"); return (a != b ? 1 : 0) + (b.getID() == \"overlay\" ? 10 : 0); }\n"
      u"long after() { a.getID(); return 0; }\n"
      u"long end() { a = null; b = null; return 0; }\n");
  EXPECT_EQ(Value(u"take"), 11);
  EXPECT_EQ(std::u16string(sprite->GetDirectRoot()->GetID().GetString()), u"overlay");
  Drop(sprite);
  EXPECT_EQ(Raised(u"after"), kNull);
  EXPECT_EQ(Value(u"end"), 0);
}

TEST_F(WindowSpriteScript, TimerSwitchAndAutoHideTime) {
  auto* sprite = Own<MGLWindowSprite>();
  Script(
      u"long timer(long on) { windowSprite().enableSpriteTimer(on != 0); return 0; }\n"
      u"long hide(long ms) { windowSprite().setAutoHideCursor(ms); return 0; }\n");
  EXPECT_EQ(sprite->GetTimerInterface(), nullptr);
  const LValue on(typeInt64, uint64_t(1)), off(typeInt64, uint64_t(0));
  EXPECT_FALSE(Run(Global(u"timer"), &on, 1).exception);
  EXPECT_NE(sprite->GetTimerInterface(), nullptr);
  EXPECT_FALSE(Run(Global(u"timer"), &off, 1).exception);
  EXPECT_EQ(sprite->GetTimerInterface(), nullptr);
  // 64-bit values kept as they are; -1 switches the hiding off again.
  for (int64_t ms : {int64_t(5000), int64_t(0), int64_t(1) << 40, int64_t(-1)}) {
    const LValue value(typeInt64, uint64_t(ms));
    EXPECT_FALSE(Run(Global(u"hide"), &value, 1).exception);
    EXPECT_EQ(sprite->GetAutoHideCursor(), ms);
  }
}

// The timer switch reads its boolean as the machine's one byte: the bits
// above it in the word are not the value's.
TEST_F(WindowSpriteScript, TheTimerSwitchReadsItsBooleansByte) {
  m_vm->AddNativeFunction(u"wide", WideBooleanNative);
  auto* sprite = Own<MGLWindowSprite>();
  Script(
      u"native boolean wide(long word);\n"
      u"long timer(long word) { windowSprite().enableSpriteTimer(wide(word)); return 0; }\n");
  const struct {
    uint64_t word;
    bool on;
  } cases[] = {{1, true}, {0, false}, {0x100, false}, {0x101, true}, {0xff00, false}, {0x80, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const LValue word(typeInt64, c.word);
    EXPECT_FALSE(Run(Global(u"timer"), &word, 1).exception);
    EXPECT_EQ(sprite->GetTimerInterface() != nullptr, c.on);
  }
}

// A script-made window sprite is a sprite of its own class, and its
// Sprite methods reach it; releasing it frees it (the fixture counts).
TEST_F(WindowSpriteScript, AScriptMadeWindowSpriteIsASprite) {
  Script(
      u"long make() { Quillon4.WindowSprite w = new Quillon4.WindowSprite(); w.setID(\"win\");\n"
      u"  Quillon4.Sprite c = new Quillon4.Sprite(); w.addChild(c); keep(w);\n"
      u"  return (w.postUpdate(null) ? 1 : 0) + (w.getDirectRoot() != null ? 10 : 0) + w.getChildCount() * 100; }\n");
  EXPECT_EQ(Value(u"make"), 111);
  auto* window = MGLWindowSprite::FromSprite(KeptSprite());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::u16string(window->GetID().GetString()), u"win");
}

}  // namespace
}  // namespace VantorCompilerTest
