// RenderableSprite through scripts, its engine sprite driven as the UI
// thread would: the plain sprite without overrides, the four callbacks and
// what the engine makes of their answers, the printed callback exceptions,
// the borrowed render context of "onRender" and its end with the call, the
// owning wrapper's release and a machine in abort.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "kavren/natives/sprite/ks_renderable_sprite_class.h"
#include "kavren/natives/sprite/sprite_test_support.h"
#include "system/s_buffered_file.h"
#include "system/s_memory_file.h"


namespace ks_renderable_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

// A derived class that notes every callback in "log".
#define NOTING_SPRITE                                                                                    \
  u"class Noting extends RenderableSprite { public String log = \"\"; public boolean rect = false; "        \
  u"public Object kept = null; public boolean raise = false; "                                              \
  u"public void loud() { setErrorMode(RenderableSprite.errorStdOut); } "                                   \
  u"public void quiet() { setErrorMode(RenderableSprite.errorIgnore); } "                                  \
  u"public void onTimer(int ms) { log += \"t\" + ms + \";\"; } "                                           \
  u"public boolean getRenderRect(Rect r) { log += \"r;\"; if (!rect) return false; r.x = 10; r.y = 20; "   \
  u"r.w = 30; r.h = 40; return true; } "                                                                    \
  u"public boolean isHitTest(double x, double y) { log += \"h\" + x + \";\"; return x > 5; } "             \
  u"public void onRender(RenderContext rc, int view) { log += \"p\" + view + \";\"; kept = rc; "           \
  u"if (raise) throw new Exception(\"broken\"); } } "

class RenderableSpriteClass : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  // Keeps a Noting sprite in "box.it" (the object itself: a value a
  // script returns is a copy) and answers its engine sprite.
  MirelGL::MGLSprite* KeepNoting() {
    if (!Keep(u"box", u"class Box { public Object it = null; } return new Box();")) return nullptr;
    if (Run(NOTING_SPRITE u"box.it = new Noting(); return 0;") != u"0") return nullptr;
    if (!Keep(u"copy", u"return box.it;")) return nullptr;
    return SpriteOf(u"copy");
  }
  void ForgetNoting() {
    Forget(u"copy");
    Forget(u"box");
  }
  std::u16string Log() { return Run(u"var l = \"\" + box.it.log; box.it.log = \"\"; return l;"); }
};

TEST_F(RenderableSpriteClass, WithoutOverridesItIsAPlainSprite) {
  EXPECT_EQ(Run(u"return \"\" + RenderableSprite.s3dMonoview + RenderableSprite.s3dRightView + "
                u"RenderableSprite.s3dLeftView + RenderableSprite.errorIgnore + RenderableSprite.errorStdOut;"),
            u"-10101");
  ASSERT_TRUE(Keep(u"plain", u"var s = new RenderableSprite(); s.setPosition(3, 4); return s;"));
  MirelGL::MGLSprite* sprite = SpriteOf(u"plain");
  ASSERT_NE(sprite, nullptr);
  MirelGL::MGLSprite reference;
  MirelGL::MGLImageRect a, b;
  EXPECT_EQ(sprite->GetRectangle(&a), reference.GetRectangle(&b));
  EXPECT_FALSE(sprite->IsHitSprite(1, 1));
  sprite->UpdateFrame(16);
  MirelGL::S3DRenderContext paint(0);
  sprite->PaintChildren(&paint, -1);
  EXPECT_EQ(Run(u"return plain instanceof Sprite;"), u"true");
  Forget(u"plain");
}

TEST_F(RenderableSpriteClass, CallbacksAndTheirAnswers) {
  MirelGL::MGLSprite* sprite = KeepNoting();
  ASSERT_NE(sprite, nullptr);
  sprite->UpdateFrame(16);
  EXPECT_EQ(Log(), u"t16;");
  // No rectangle of its own: the script's alone, edges inclusive.
  MirelGL::MGLImageRect rect;
  EXPECT_FALSE(sprite->GetRectangle(&rect));
  Run(u"box.it.rect = true; return 0;");
  ASSERT_TRUE(sprite->GetRectangle(&rect));
  EXPECT_EQ(rect, MirelGL::MGLImageRect(10, 20, 39, 59));
  EXPECT_EQ(Log(), u"r;r;");
  // Joined with the sprite's own rectangle (an attached 4 x 4 image).
  ASSERT_EQ(Run(u"var i = new Image(); i.createImage(4, 4); i.fillImage(0xFFFFFFFF); box.it.attachAnimation(i); return 0;"),
            u"0");
  ASSERT_TRUE(sprite->GetRectangle(&rect));
  EXPECT_EQ(rect, MirelGL::MGLImageRect(0, 0, 39, 59));
  Log();
  // An own hit answers at once; elsewhere the script decides.
  EXPECT_TRUE(sprite->IsHitSprite(1, 1));
  EXPECT_EQ(Log(), u"");
  EXPECT_TRUE(sprite->IsHitSprite(6, 6));
  EXPECT_FALSE(sprite->IsHitSprite(-3, 6));
  EXPECT_EQ(Log(), u"h6.;h-3.;");
  ForgetNoting();
}

TEST_F(RenderableSpriteClass, OnRenderGetsTheFrameContextForTheCallOnly) {
  MirelGL::MGLSprite* sprite = KeepNoting();
  ASSERT_NE(sprite, nullptr);
  MirelGL::S3DRenderContext paint(0);
  // Stereo: once per eye; mono: once with -1.
  sprite->PaintChildren(&paint, 0);
  sprite->PaintChildren(&paint, 1);
  sprite->PaintChildren(&paint, -1);
  EXPECT_EQ(Log(), u"p0;p1;p-1;");
  // The wrapper it kept is empty once the call is over.
  EXPECT_EQ(Run(u"return box.it.kept.getParallax();"), u"!RenderContext.getParallax の this が null です");
  EXPECT_EQ(Run(u"box.it.kept = null; return 0;"), u"0");
  ForgetNoting();
}

// A copy of the frame's context (a value a function returns is one), kept
// past the call, reaches no context either, also inside an array.
TEST_F(RenderableSpriteClass, ACopyOfTheFrameContextEndsWithTheCall) {
  ASSERT_TRUE(Keep(u"box", u"class Box { public Object it = null; } return new Box();"));
  ASSERT_EQ(Run(u"class Copying extends RenderableSprite { public Object kept = null; public Object[] other = null; "
                u"Object pass(Object o) { return o; } "
                u"public void onRender(RenderContext rc, int view) { kept = pass(rc); "
                u"other = new Object[1]; other[0] = pass(kept); } } box.it = new Copying(); return 0;"),
            u"0");
  ASSERT_TRUE(Keep(u"copy", u"return box.it;"));
  MirelGL::MGLSprite* sprite = SpriteOf(u"copy");
  ASSERT_NE(sprite, nullptr);
  {
    MirelGL::S3DRenderContext paint(0);
    sprite->PaintChildren(&paint, -1);
  }
  EXPECT_EQ(Run(u"return box.it.kept.getParallax();"), u"!RenderContext.getParallax の this が null です");
  EXPECT_EQ(Run(u"return box.it.other[0].getParallax();"), u"!RenderContext.getParallax の this が null です");
  Run(u"box.it.kept = null; box.it.other = null; return 0;");
  Forget(u"copy");
  Forget(u"box");
}

TEST_F(RenderableSpriteClass, CallbackExceptionsArePrintedOnlyWhenAsked) {
  MirelGL::MGLSprite* sprite = KeepNoting();
  ASSERT_NE(sprite, nullptr);
  char memory[4096] = {};
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(memory, sizeof memory);
  MirelGL::cout.AttachFile(&file, false);
  MirelGL::S3DRenderContext paint(0);
  Run(u"box.it.raise = true; box.it.kept = null; return 0;");
  sprite->PaintChildren(&paint, -1);
  MirelGL::cout.Flush();
  const size_t quiet = static_cast<size_t>(file.GetPosition());
  Run(u"box.it.loud(); box.it.kept = null; return 0;");
  sprite->PaintChildren(&paint, -1);
  Run(u"box.it.kept = null; return 0;");
  MirelGL::cout.Flush();
  MirelGL::cout.DetachFile();
  const std::string printed(memory, static_cast<size_t>(file.GetPosition()));
  EXPECT_EQ(quiet, 0u);
  // Two lines: the message, then the source name (none here), the line
  // number and the text of the line that raised.
  EXPECT_EQ(printed.rfind("exception:broken\r\n(1):class Noting", 0), 0u) << printed;
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed.substr(printed.size() - 2), "\r\n");
  size_t breaks = 0;
  for (size_t at = printed.find("\r\n"); at != std::string::npos; at = printed.find("\r\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 2u) << printed;
  // Painting goes on: the callback returned normally both times.
  EXPECT_EQ(Log(), u"p-1;p-1;");
  EXPECT_EQ(Run(u"return 1;"), u"1");
  ForgetNoting();
}

// Update and hit test from two threads share the sprite's one context:
// the call lock lets one callback in at a time (without it the context's
// stacks are corrupted, a use after poison under ASan in most runs).
TEST_F(RenderableSpriteClass, CallbacksFromTwoThreadsShareTheContextInTurn) {
  MirelGL::MGLSprite* sprite = KeepNoting();
  ASSERT_NE(sprite, nullptr);
  constexpr int kCalls = 2000;
  std::thread updates([sprite] {
    for (int i = 0; i < kCalls; ++i) sprite->UpdateFrame(1);
  });
  int hits = 0;
  for (int i = 0; i < kCalls; ++i) hits += sprite->IsHitSprite(6, 6) ? 1 : 0;
  updates.join();
  EXPECT_EQ(hits, kCalls);
  const std::u16string log = Log();
  size_t t = 0, h = 0;
  for (char16_t c : log) {
    t += c == u't';
    h += c == u'h';
  }
  EXPECT_EQ(t, size_t{kCalls});
  EXPECT_EQ(h, size_t{kCalls});
  ForgetNoting();
}

// A callback that disposes its own sprite: the sprite lives until the
// engine operation that called it is over (it was freed under the call
// before), then goes with its owner.
TEST_F(RenderableSpriteClass, ACallbackMayDisposeItsOwnSprite) {
  ASSERT_TRUE(Keep(u"box", u"class Box { public Object it = null; public Object other = null; } return new Box();"));
  ASSERT_EQ(Run(u"class Gone extends RenderableSprite { public int n = 0; "
                u"public void onTimer(int ms) { n++; dispose(); n++; } "
                u"public boolean isHitTest(double x, double y) { dispose(); return true; } } "
                u"box.it = new Gone(); box.other = new Gone(); return 0;"),
            u"0");
  ASSERT_TRUE(Keep(u"copy", u"return box.it;"));
  MirelGL::MGLSprite* sprite = SpriteOf(u"copy");
  ASSERT_NE(sprite, nullptr);
  // A copy shares the ownership: the dispose ends the callbacks, the
  // sprite stays for the copy.
  sprite->UpdateFrame(1);
  EXPECT_EQ(Run(u"return box.it.n;"), u"2");
  Forget(u"copy");
  // The script object the only owner: the sprite goes once the hit test
  // is over.
  ASSERT_TRUE(Keep(u"copy", u"return box.other;"));
  sprite = SpriteOf(u"copy");
  ASSERT_NE(sprite, nullptr);
  Forget(u"copy");
  EXPECT_TRUE(sprite->IsHitSprite(50, 50));
  EXPECT_EQ(Run(u"return box.other.isHitSprite(1, 1);"), u"!this が Sprite ではありません");
  Forget(u"box");
}

// A machine reset while "onRender" runs for good on the painting thread:
// the reset aborts the callback instead of waiting for it for good, and
// the paint returns.
TEST_F(RenderableSpriteClass, AResetEndsAnOnRenderThatNeverReturns) {
  ASSERT_TRUE(Keep(u"box", u"class Box { public Object it = null; } return new Box();"));
  ASSERT_EQ(Run(u"class Spinning extends RenderableSprite { public int n = 0; "
                u"public void onRender(RenderContext rc, int view) { while (true) { n++; } } } "
                u"box.it = new Spinning(); return 0;"),
            u"0");
  ASSERT_TRUE(Keep(u"copy", u"return box.it;"));
  MirelGL::MGLSprite* sprite = SpriteOf(u"copy");
  ASSERT_NE(sprite, nullptr);
  auto painted = std::make_shared<std::atomic<bool>>(false);
  std::thread painter([sprite, painted] {
    MirelGL::S3DRenderContext paint(0);
    sprite->PaintChildren(&paint, -1);
    painted->store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto reset = std::make_shared<std::atomic<bool>>(false);
  Kavren::KSVirtualMachine* machine = vm;
  std::thread resetting([machine, reset] {
    machine->Reset();
    reset->store(true);
  });
  for (int i = 0; i < 500 && !(reset->load() && painted->load()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = reset->load() && painted->load();
  EXPECT_TRUE(ended);
  if (!ended) std::abort();  // both threads wait for good
  resetting.join();
  painter.join();
}

TEST_F(RenderableSpriteClass, OnlyTheOwnersReleaseEndsTheCallbacks) {
  MirelGL::MGLSprite* sprite = KeepNoting();
  ASSERT_NE(sprite, nullptr);
  auto* renderable = static_cast<Kavren::KSRenderableSpriteClass::Sprite*>(sprite);
  // A temporary borrowed wrapper (a parent's getChildAt) released.
  ASSERT_EQ(Run(u"var p = new Sprite(); p.addChild(box.it); var c = p.getChildAt(0); var same = c.equals(box.it); c = null; "
                u"p.detachChild(box.it); return same;"),
            u"true");
  Log();
  sprite->UpdateFrame(5);
  EXPECT_EQ(Log(), u"t5;");
  EXPECT_TRUE(renderable->HasScriptObject());
  // A copy of the owning wrapper (the one a script's return made) going
  // ends nothing either.
  Forget(u"copy");
  sprite->UpdateFrame(6);
  EXPECT_EQ(Log(), u"t6;");
  // A machine in abort is called no more.
  Kavren::KSContext* main = vm->GetMainContext();
  ASSERT_NE(main, nullptr);
  main->Abort();
  sprite->UpdateFrame(7);
  EXPECT_EQ(Log(), u"");
  // The owner's own release ends them and deletes the sprite (the heap
  // balance of the fixture sees it go).
  EXPECT_EQ(Run(u"box.it.dispose(); return 0;"), u"0");
  Forget(u"box");
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef NOTING_SPRITE
