// "SpriteTimer" and "SpriteMouseListener": callbacks driven as the UI
// thread drives them, the pointer records, and bridges released while
// the engine holds or calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "sprite_test_support.h"


namespace ks_sprite_listeners_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSprite;
using sprite_test::RecordingSprite;
using sprite_test::SpriteMachineTest;

using SpriteTimerTest = SpriteMachineTest;
using SpriteMouseListenerTest = SpriteMachineTest;

// Timer classes by what "onTimer" does; each counts its calls in `n`.
constexpr const char16_t* kTimerClasses =
    u"class Once extends SpriteTimer { var n = 0; boolean onTimer(Sprite s, int ms) { n++; return true; } } "
    u"class Always extends SpriteTimer { var n = 0; var ms = 0; "
    u"  boolean onTimer(Sprite s, int t) { n++; ms = t; return false; } } "
    u"class Raising extends SpriteTimer { var n = 0; "
    u"  boolean onTimer(Sprite s, int ms) { n++; throw new Exception(\"x\"); } } "
    u"class NoMethod extends SpriteTimer { var n = 0; } ";

std::u16string WithClasses(const char16_t* text) { return std::u16string(kTimerClasses) + text; }

TEST_F(SpriteTimerTest, ResultsDecideWhetherATimerStays) {
  ASSERT_TRUE(Keep(u"a", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"b", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"timers",
                   WithClasses(u"return [new Once(), new Always(), new Raising(), new SpriteTimer()];").c_str()));
  Run(u"for (var i = 0; i < 4; i++) { a.addTimer(timers[i]); } b.addTimer(timers[0]); b.addTimer(timers[0]);");
  MGLSprite* a = SpriteOf(u"a");
  MGLSprite* b = SpriteOf(u"b");
  EXPECT_EQ(a->GetTimerCount(), 4u);
  EXPECT_EQ(b->GetTimerCount(), 1u);  // added once
  for (int i = 0; i < 3; ++i) {
    a->UpdateFrame(16);
    b->UpdateFrame(16);
  }
  // true: once per sprite, then gone; false, raising and missing: every
  // update, kept.
  EXPECT_EQ(Run(u"return \"\" + timers[0].n + \",\" + timers[1].n + \",\" + timers[1].ms + \",\" + timers[2].n;"),
            u"2,3,16,3");
  EXPECT_EQ(a->GetTimerCount(), 3u);
  EXPECT_EQ(b->GetTimerCount(), 0u);
  EXPECT_EQ(Run(u"return (timers[0] instanceof SpriteTimer) + \",\" + timers[0].getClass().getName();"),
            u"true,Once");
  // The timer is added again after it finished.
  Run(u"a.addTimer(timers[0]);");
  a->UpdateFrame(16);
  EXPECT_EQ(Run(u"return timers[0].n;"), u"3");
}

// Timers that change the timer list from inside "onTimer" (the engine
// runs over a copy and looks each entry up again).
TEST_F(SpriteTimerTest, CallbacksMayChangeTheListTheyRunFrom) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"t", u"class Leave extends SpriteTimer { var n = 0; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; s.removeTimer(this); return false; } } "
                         u"class Again extends SpriteTimer { var n = 0; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; s.removeTimer(this); s.addTimer(this); "
                         u"  return false; } } "
                         u"class Counter extends SpriteTimer { var n = 0; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; return false; } } "
                         u"class Other extends SpriteTimer { var n = 0; var next = null; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; s.removeTimer(next); return false; } } "
                         u"var made = [new Leave(), new Again(), new Other(), new Counter()]; made[2].next = made[3]; "
                         u"for (var i = 0; i < 4; i++) { s.addTimer(made[i]); } return made;"));
  MGLSprite* s = SpriteOf(u"s");
  s->UpdateFrame(10);
  s->UpdateFrame(10);
  // The removed ones ran once (Counter not at all: removed before its
  // turn); the re-added one on every update.
  EXPECT_EQ(Run(u"return \"\" + t[0].n + t[1].n + t[2].n + t[3].n;"), u"1220");
  EXPECT_EQ(s->GetTimerCount(), 2u);
}

TEST_F(SpriteTimerTest, ATimerThatDropsItsLastReferenceInItsCallIsFreedAfterIt) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"keeper", u"class Keeper { var t = null; var calls = 0; } var k = new Keeper(); "
                              u"class Last extends SpriteTimer { var k = null; "
                              u"  boolean onTimer(Sprite s, int ms) { k.calls++; k.t = null; return false; } } "
                              u"k.t = new Last(); k.t.k = k; s.addTimer(k.t); return k;"));
  MGLSprite* s = SpriteOf(u"s");
  ASSERT_EQ(s->GetTimerCount(), 1u);
  s->UpdateFrame(10);  // the call holds the bridge; it goes when the call ends
  EXPECT_EQ(s->GetTimerCount(), 0u);
  s->UpdateFrame(10);
  EXPECT_EQ(Run(u"return keeper.calls;"), u"1");
}

TEST_F(SpriteTimerTest, ReleasedTimersLeaveTheirSpritesAndAStoppedMachineGetsNoCalls) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"t", WithClasses(u"return new Always();").c_str()));
  Run(u"s.addTimer(t);");
  MGLSprite* s = SpriteOf(u"s");
  // The machine's main context aborted (a reset or a stop in progress):
  // callbacks refuse.
  vm->GetMainContext()->Abort();
  s->UpdateFrame(10);
  vm->GetMainContext()->ClearAbort();
  EXPECT_EQ(Run(u"return t.n;"), u"0");
  s->UpdateFrame(10);
  EXPECT_EQ(Run(u"return t.n;"), u"1");
  Forget(u"t");  // the last reference: the timer leaves the sprite first
  EXPECT_EQ(s->GetTimerCount(), 0u);
  s->UpdateFrame(10);
}

// The same for a timer: the UI thread updates while the last reference
// goes on this thread.
TEST_F(SpriteTimerTest, ReleasedWhileTheUIThreadUpdates) {
  constexpr int kUpdates = 10000;
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"t", WithClasses(u"return new Always();").c_str()));
  Run(u"s.addTimer(t);");
  MGLSprite* sprite = SpriteOf(u"s");
  Kavren::KSObject* timer = vm->GetMember(ctx, u"t");
  Forget(u"t");
  std::atomic<int> updated{0};
  std::thread ui([&] {
    for (int i = 0; i < kUpdates; ++i) {
      sprite->UpdateFrame(1);
      updated.fetch_add(1, std::memory_order_release);
    }
  });
  while (updated.load(std::memory_order_acquire) < kUpdates / 10) std::this_thread::yield();
  ctx->ReleaseObject(timer);
  ui.join();
  EXPECT_EQ(sprite->GetTimerCount(), 0u);
}

// Listener classes; each records what it saw in `log`.
constexpr const char16_t* kListenerClasses =
    u"class L extends SpriteMouseListener { var log = \"\"; var block = false; "
    u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log += \"m\" + x; return false; } "
    u"  void onMouseLeave(Sprite s, long f) { log += \"l\"; } "
    u"  boolean onLButtonDown(Sprite s, double x, double y, long f) { "
    u"    log += \"d\" + isLButtonDownAt(findMouseIndexById(getMouseID(f))); return block; } "
    u"  boolean onLButtonUp(Sprite s, double x, double y, long f) { "
    u"    log += \"u\" + isLButtonDownAt(findMouseIndexById(getMouseID(f))); return false; } "
    u"  boolean afterLButtonDown(Sprite s, double x, double y, long f) { log += \"a\"; return true; } "
    u"  boolean onMouseWheel(Sprite s, int d, double x, double y, long f) { log += \"w\" + d; return true; } "
    u"} ";

std::u16string WithListeners(const char16_t* text) { return std::u16string(kListenerClasses) + text; }

TEST_F(SpriteMouseListenerTest, ButtonStagesAndWhatStopsThem) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", WithListeners(u"return new L();").c_str()));
  Run(u"s.attachMouseListener(l);");
  // Not blocked: the listener, the sprite's own handler, then the last stage.
  EXPECT_TRUE(sprite.OnMouseButtonDown(1, 2, 3));
  EXPECT_EQ(sprite.ownLButtonDowns, 1);
  EXPECT_FALSE(sprite.OnMouseButtonUp(1, 2, 3));
  EXPECT_EQ(Run(u"var seen = \"\" + l.log; l.log = \"\"; l.block = true; return seen;"), u"dtrueaufalse");
  // Blocked by "onLButtonDown": neither the handler nor "afterLButtonDown".
  EXPECT_TRUE(sprite.OnMouseButtonDown(1, 2, 3));
  EXPECT_EQ(sprite.ownLButtonDowns, 1);
  EXPECT_EQ(Run(u"return l.log;"), u"dtrue");
  // Bit 28: the listener is skipped.
  EXPECT_FALSE(sprite.OnMouseButtonDown(1, 2, 3 | 0x10000000));
  EXPECT_EQ(sprite.ownLButtonDowns, 2);
  EXPECT_TRUE(sprite.OnMouseWheel(-120, 0, 0, 3));
  EXPECT_EQ(Run(u"return l.log;"), u"dtruew-120");
  Forget(u"l");
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
}

// A raising callback: the exception goes with the call's context, the
// event counts as not handled, and the next event calls it again.
TEST_F(SpriteMouseListenerTest, ARaisingCallbackLeavesTheEventUnhandled) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", u"class R extends SpriteMouseListener { var n = 0; "
                         u"  boolean onMouseWheel(Sprite s, int d, double x, double y, long f) { n++; "
                         u"    throw new Exception(\"wheel\"); } } "
                         u"return new R();"));
  Run(u"s.attachMouseListener(l);");
  EXPECT_FALSE(sprite.OnMouseWheel(120, 0, 0, 0));
  EXPECT_FALSE(sprite.OnMouseWheel(120, 0, 0, 0));
  EXPECT_EQ(Run(u"return l.n;"), u"2");
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(SpriteMouseListenerTest, PointerRecordsAndQueries) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", WithListeners(u"return new L();").c_str()));
  Run(u"s.attachMouseListener(l);");
  sprite.OnMouseMove(10, 20, 3);
  sprite.OnMouseMove(30, 40, 5);
  sprite.OnMouseButtonDown(31, 41, 5);
  const ScriptCase cases[] = {
      {u"return l.getPointerCount();", u"2"},
      {u"return \"\" + l.findMouseIndexById(5) + l.findMouseIndexById(9);", u"1-1"},
      {u"var p = l.getMousePointAt(1); return \"\" + p.x + \",\" + p.y;", u"31.,41."},
      {u"return \"\" + (l.getMousePointAt(-1) == null) + (l.getMousePointAt(2) == null);", u"truetrue"},
      {u"return \"\" + l.isLButtonDownAt(0) + l.isLButtonDownAt(1) + l.isLButtonDownAt(7) + l.isRButtonDownAt(1);",
       u"falsetruefalsefalse"},
      {u"var d = l.enumerateLDownPoints(); return \"\" + d.length() + \",\" + d[0].x;", u"1,31."},
      // Pointer 5 with the middle button (field 2).
      {u"return SpriteMouseListener.getMouseID(5 | (2 << 16));", u"5"},
  };
  ExpectResults(cases, RowCount(cases));
  sprite.OnMouseLeave(3);
  EXPECT_EQ(Run(u"return \"\" + l.getPointerCount() + \",\" + l.findMouseIndexById(3);"), u"1,-1");
  sprite.OnMouseButtonUp(31, 41, 5);
  EXPECT_EQ(Run(u"return l.enumerateLDownPoints().length();"), u"0");
  EXPECT_EQ(Run(u"return l.log;"), u"m10.m30.dtruealufalse");
}

TEST_F(SpriteMouseListenerTest, QueriesCheckTheirReceiver) {
  Kavren::KSClass* cls = ctx->GetClassByPath(u"SpriteMouseListener");
  ASSERT_NE(cls, nullptr);
  Kavren::KSObject* method = cls->GetMethod(u"getPointerCount");
  ASSERT_NE(method, nullptr);
  ASSERT_TRUE(Keep(u"p", u"return new Point();"));
  Kavren::KSObject* point = vm->GetMember(ctx, u"p");
  for (Kavren::KSObject* self : {static_cast<Kavren::KSObject*>(nullptr), point}) {
    ctx->ReleaseObject(ctx->InvokeFunction(method, self, nullptr, 0, 0, nullptr));
    EXPECT_EQ(kavren_test::PendingMessage(ctx), u"this が SpriteMouseStateListener ではありません");
    ctx->ClearException();
  }
  ctx->ReleaseObject(point);
  ctx->ReleaseObject(method);
}

TEST_F(SpriteMouseListenerTest, OneListenerPerSpriteAndReleasedOnesGetNoCalls) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l1", WithListeners(u"return new L();").c_str()));
  ASSERT_TRUE(Keep(u"l2", WithListeners(u"return new L();").c_str()));
  Run(u"s.attachMouseListener(l1); s.attachMouseListener(l2); s.detachMouseListener(l1);");
  sprite.OnMouseMove(1, 1, 0);
  EXPECT_EQ(Run(u"return l1.log + \",\" + l2.log;"), u",m1.");
  Run(u"s.detachMouseListener(l2);");
  sprite.OnMouseMove(2, 2, 0);
  EXPECT_EQ(Run(u"return l2.log;"), u"m1.");
  // Attached, then released by the script: no entry, no call.
  Run(u"s.attachMouseListener(l1);");
  Forget(u"l1");
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
  EXPECT_FALSE(sprite.OnMouseMove(3, 3, 0));
}

// A machine reset releases its objects: the listeners and timers it held
// leave the sprites that outlive it, which then call nothing.
TEST_F(SpriteMouseListenerTest, AMachineResetTakesItsListenersOffTheSprites) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", WithListeners(u"return new L();").c_str()));
  ASSERT_TRUE(Keep(u"t", WithClasses(u"return new Always();").c_str()));
  Run(u"s.attachMouseListener(l); s.addTimer(t);");
  ASSERT_NE(sprite.GetMouseListener(), nullptr);
  vm->Reset();
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
  EXPECT_EQ(sprite.GetTimerCount(), 0u);
  EXPECT_FALSE(sprite.OnMouseMove(1, 1, 0));
  sprite.UpdateFrame(10);
}

// A script thread releases the last reference while the UI thread
// delivers events to the sprite: every call holds the bridge, the release
// detaches it under the sprite's lock first, so nothing is called on a
// freed listener (the sanitizer pass checks it).
TEST_F(SpriteMouseListenerTest, ReleasedWhileTheUIThreadDeliversEvents) {
  constexpr int kEvents = 10000;
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", u"class C extends SpriteMouseListener { var n = 0; "
                         u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; return false; } } "
                         u"return new C();"));
  Run(u"s.attachMouseListener(l);");
  // The test's reference becomes the last one; the machine's goes first,
  // so no script runs on this thread while the other delivers.
  Kavren::KSObject* listener = vm->GetMember(ctx, u"l");
  Forget(u"l");
  std::atomic<int> delivered{0};
  std::thread ui([&] {
    for (int i = 0; i < kEvents; ++i) {
      sprite.OnMouseMove(i, i, static_cast<uint64_t>(i & 7));
      delivered.fetch_add(1, std::memory_order_release);
    }
  });
  while (delivered.load(std::memory_order_acquire) < kEvents / 10) std::this_thread::yield();
  ctx->ReleaseObject(listener);
  ui.join();
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
}

}  // namespace
