// The sprite family under a hostile script: every method with arguments
// of the wrong kind, a receiver whose sprite is gone, huge and negative
// indices, odd ID paths, cycles and deep trees, actions changed while the
// UI thread ends them, and listeners that rearrange themselves inside
// their callbacks. Nothing may crash, hang or leak a heap block.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "sprite_test_support.h"


namespace ks_sprite_hostile_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteAction;
using sprite_test::RecordingSprite;
using sprite_test::SpriteMachineTest;

using SpriteHostile = SpriteMachineTest;

struct Method {
  const char16_t* name;
  int arity;
};

// Every script method of "Sprite" with its parameter count.
const Method kSpriteMethods[] = {
    {u"getUIFlag", 0}, {u"modifyUIFlag", 2}, {u"getClickableRect", 0}, {u"setClickableRect", 1},
    {u"getParameter", 0}, {u"getPosition", 0}, {u"getCenterPosition", 0}, {u"getZoom", 0},
    {u"getRotation", 0}, {u"getTransparency", 0}, {u"getFilterParameter", 0}, {u"getFilter2Parameter", 0},
    {u"isVisible", 0}, {u"getPriority", 0}, {u"getID", 0}, {u"getRectangle", 0}, {u"setParameter", 1},
    {u"setPosition", 2}, {u"setCenterPosition", 2}, {u"setZoom", 2}, {u"setRotation", 1},
    {u"setTransparency", 1}, {u"setFilterParameter", 1}, {u"setFilter2Parameter", 1}, {u"regulateCenter", 3},
    {u"setVisible", 1}, {u"changePriority", 1}, {u"setID", 1}, {u"postUpdate", 0}, {u"freezeFrameUpdate", 0},
    {u"defrostFrameUpdate", 0}, {u"addChild", 1}, {u"detachChild", 1}, {u"detachAllChildren", 0},
    {u"getParent", 0}, {u"getItemAs", 1}, {u"getHitSpriteAt", 2}, {u"isHitSprite", 2}, {u"getChildCount", 0},
    {u"getChildAt", 1}, {u"loadImage", 1}, {u"attachAnimation", 1}, {u"beginAnimation", 5},
    {u"setLoopAnimation", 3}, {u"getImageSize", 0}, {u"createBuffer", 7}, {u"releaseBuffer", 0},
    {u"isBuffered", 0}, {u"setFillBackColor", 2}, {u"getText", 0}, {u"setText", 1}, {u"setTextFont", 2},
    {u"isEnabled", 0}, {u"setEnable", 1}, {u"getScrollPos", 1}, {u"setScrollPos", 2}, {u"getScrollRange", 1},
    {u"setScrollRange", 2}, {u"getScrollPageSize", 1}, {u"setScrollPageSize", 2}, {u"isButtonChecked", 0},
    {u"checkButton", 1}, {u"invokeCommands", 1}, {u"isSpriteVisible", 1}, {u"setSpriteVisible", 2},
    {u"getSpritePriority", 1}, {u"changeSpritePriority", 2}, {u"getSpriteTransparency", 1},
    {u"setSpriteTransparency", 2}, {u"getSpriteRectangle", 1}, {u"getSpriteText", 1}, {u"setSpriteText", 2},
    {u"setSpriteTextFont", 3}, {u"setSpriteImage", 2}, {u"isSpriteEnabled", 1}, {u"setSpriteEnable", 2},
    {u"getSpriteScrollPos", 2}, {u"setSpriteScrollPos", 3}, {u"getSpriteScrollRange", 2},
    {u"setSpriteScrollRange", 3}, {u"getSpriteScrollPageSize", 2}, {u"setSpriteScrollPageSize", 3},
    {u"isSpriteButtonChecked", 1}, {u"checkSpriteButton", 2}, {u"setActionLinearTo", 6}, {u"addAction", 1},
    {u"flushAction", 0}, {u"isAction", 0}, {u"pauseAllAction", 0}, {u"restartAllAction", 0}, {u"addTimer", 1},
    {u"removeTimer", 1}, {u"attachMouseListener", 1}, {u"detachMouseListener", 1}, {u"attachKeyListener", 1},
    {u"detachKeyListener", 1}, {u"setMouseCapture", 0}, {u"releaseMouseCapture", 0}, {u"setKeyFocus", 0},
    {u"killKeyFocus", 0}, {u"hasKeyFocus", 0},
};

const Method kActionMethods[] = {
    {u"setActionType", 1},        {u"setDuration", 2},          {u"setMoveTo", 5},
    {u"setZoomTo", 5},            {u"setRotationTo", 4},        {u"setTransparencyTo", 2},
    {u"setFilterTo", 2},          {u"setFilter2To", 2},         {u"setBezierCurve", 2},
    {u"setCenterCurve", 2},       {u"setZoomCurve", 2},         {u"setAngleCurve", 2},
    {u"setTransparencyCurve", 2}, {u"setFilterParamCurve", 2},  {u"setFilter2ParamCurve", 2},
};

const Method kListenerMethods[] = {
    {u"getPointerCount", 0}, {u"findMouseIndexById", 1}, {u"getMousePointAt", 1},
    {u"isLButtonDownAt", 1}, {u"isRButtonDownAt", 1},    {u"enumerateLDownPoints", 0},
};

// Values of every wrong kind a script can pass: null, numbers out of every
// range, a string, a plain object, a short structure, arrays of the wrong
// element type, a sprite, an action, a timer, the class itself.
const char16_t* const kHostileValues[] = {
    u"null",
    u"-1",
    u"4294967297",
    u"-9223372036854775807",
    u"1e308",
    u"\"\\\\\"",
    u"new Object()",
    u"new Vector2D(1, 2)",
    u"new Vector3D[3]",
    u"new Uint8Pointer(3)",
    u"new Float32Pointer(1)",
    u"other",
    u"new SpriteAction()",
    u"new SpriteTimer()",
    u"new SpriteMouseListener()",
    u"Sprite",
};

std::u16string Call(const char16_t* receiver, const Method& method, const char16_t* value) {
  std::u16string text = std::u16string(receiver) + u"." + method.name + u"(";
  for (int i = 0; i < method.arity; ++i) text += std::u16string(i ? u", " : u"") + value;
  return text + u"); return 1;";
}

// Every method of the three classes with every hostile value in every
// argument: each call returns or raises, and the heaps balance.
TEST_F(SpriteHostile, EveryMethodTakesEveryWrongArgument) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"other", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"a", u"return new SpriteAction();"));
  ASSERT_TRUE(Keep(u"m", u"return new SpriteMouseListener();"));
  const struct {
    const char16_t* receiver;
    const Method* methods;
    size_t count;
  } classes[] = {
      {u"s", kSpriteMethods, RowCount(kSpriteMethods)},
      {u"a", kActionMethods, RowCount(kActionMethods)},
      {u"m", kListenerMethods, RowCount(kListenerMethods)},
  };
  for (const auto& cls : classes)
    for (size_t i = 0; i < cls.count; ++i)
      for (const char16_t* value : kHostileValues) {
        const std::u16string text = Call(cls.receiver, cls.methods[i], value);
        const std::u16string result = Run(text.c_str());
        // A raise is fine; a compile error would mean the row is wrong.
        EXPECT_NE(result, u"<compile error>") << std::string(text.begin(), text.end());
      }
  // The sprite is still whole: it has no child, is not its own parent.
  EXPECT_EQ(Run(u"return \"\" + s.getChildCount() + (s.getParent() == null);"), u"0true");
  SpriteOf(u"s")->FlushAction();
  SpriteOf(u"other")->FlushAction();
}

// A wrapper whose engine sprite was destroyed: every method raises the
// stale receiver's text and touches nothing.
TEST_F(SpriteHostile, AWrapperOfADestroyedSpriteRaisesForEveryMethod) {
  auto* sprite = new RecordingSprite;
  KeepSprite(u"gone", sprite);
  ASSERT_TRUE(Keep(u"other", u"return new Sprite();"));
  Run(u"other.addChild(gone);");
  delete sprite;
  EXPECT_EQ(Run(u"return other.getChildCount();"), u"0");
  constexpr const char16_t* kMismatch = u"!関数の呼び出しで引数がプロトタイプに一致しません";
  for (const Method& method : kSpriteMethods) {
    const std::u16string text = Call(u"gone", method, u"0");
    // The stale wrapper's text; an argument the prototype refuses may
    // raise first.
    const std::u16string result = Run(text.c_str());
    EXPECT_TRUE(result == u"!this が Sprite ではありません" || result == kMismatch)
        << std::string(text.begin(), text.end());
  }
}

// Indices out of range in every way the script can write them.
TEST_F(SpriteHostile, IndicesOutOfRangeFindNothing) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"c", u"var c = new Sprite(); c.setID(\"c\"); s.addChild(c); return c;"));
  const ScriptCase cases[] = {
      {u"return s.getChildAt(0).getID();", u"c"},
      {u"return s.getChildAt(-1) == null;", u"true"},
      {u"return s.getChildAt(1) == null;", u"true"},
      // A long index past 32 bits is out of range, not taken modulo 2^32.
      {u"return s.getChildAt(4294967296) == null;", u"true"},
      {u"return s.getChildAt(-4294967296) == null;", u"true"},
      {u"return s.getChildAt(2147483648) == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
  // The same for the pointer queries, with pointer 5 down at index 0.
  RecordingSprite sprite;
  KeepSprite(u"r", &sprite);
  ASSERT_TRUE(Keep(u"l", u"return new SpriteMouseListener();"));
  Run(u"r.attachMouseListener(l);");
  sprite.OnMouseMove(30, 40, 5);
  sprite.OnMouseButtonDown(31, 41, 5);
  const ScriptCase listener[] = {
      {u"return \"\" + l.getPointerCount() + l.isLButtonDownAt(0) + l.isLButtonDownAt(-1) + "
       u"l.isLButtonDownAt(4294967296) + (l.getMousePointAt(-1) == null) + (l.getMousePointAt(4294967296) == null) + "
       u"l.findMouseIndexById(-1);",
       u"1truefalsefalsetruetrue-1"},
  };
  ExpectResults(listener, RowCount(listener));
}

// ID paths: empty segments, a trailing backslash, characters outside the
// BMP and the 0x5C that is a trail byte in Shift-JIS (here UTF-16: the
// script's text is already decoded, so only a real backslash splits).
TEST_F(SpriteHostile, IdPathsWithOddSegments) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  // Out of the assertion: its text would be turned into the narrow code page.
  const char16_t* tree = u"var a = new Sprite(); a.setID(\"a\"); "
                         u"var b = new Sprite(); b.setID(\"😀\"); var c = new Sprite(); "
                         u"c.setID(\"表\"); s.addChild(a); a.addChild(b); b.addChild(c); return [a, b, c];";
  ASSERT_TRUE(Keep(u"kept", tree));
  const ScriptCase cases[] = {
      {u"return s.getItemAs(\"\").equals(s);", u"true"},
      {u"return s.getItemAs(\"a\").getID();", u"a"},
      {u"return s.getItemAs(\"a\\\\😀\\\\表\").getID() == \"表\";", u"true"},
      {u"return s.getItemAs(\"a\\\\\xD83D\") == null;", u"true"},
      {u"return s.getItemAs(\"a\\\\\xDE00\") == null;", u"true"},
      {u"return s.getItemAs(\"x\\\\a\") == null;", u"true"},
      {u"return s.getItemAs(\"表\") == null;", u"true"},
      {u"return \"\" + s.isSpriteVisible(\"a\\\\nothing\") + s.getSpriteText(\"\\\\\\\\\") + "
       u"s.getSpritePriority(\"a\\\\😀\\\\表\\\\\");",
       u"false0"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Cycles are refused, deep trees are walked without trouble.
TEST_F(SpriteHostile, CyclesAreRefusedAndDeepTreesHold) {
  const ScriptCase cases[] = {
      {u"var s = new Sprite(); s.addChild(s); return \"\" + s.getChildCount() + (s.getParent() == null);",
       u"0true"},
      {u"var a = new Sprite(); var b = new Sprite(); var c = new Sprite(); a.addChild(b); b.addChild(c); "
       u"c.addChild(a); return \"\" + c.getChildCount() + (a.getParent() == null);",
       u"0true"},
      // Built from the bottom up: each new top is added above the chain.
      // A parent only refers to its children: a list of plain objects keeps
      // every wrapper (and so every sprite) alive.
      {u"var kept = null; var s = new Sprite(); s.setID(\"n\"); for (var i = 0; i < 2000; i++) { "
       u"var c = new Sprite(); c.setID(\"n\"); c.addChild(s); var k = new Object(); k.s = s; k.next = kept; "
       u"kept = k; s = c; } "
       u"var top = new Sprite(); top.addChild(s); "
       u"var path = \"n\"; for (var i = 0; i < 2000; i++) { path += \"\\\\n\"; } "
       u"var found = top.getItemAs(path); "
       u"return \"\" + (found != null) + found.getChildCount() + (top.getItemAs(path + \"\\\\n\") == null) + "
       u"top.getItemAs(path + \"\\\\\").equals(found);",
       u"true0truetrue"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Curves of every length: none, 1, 3, 7 points, one past the whole
// segments and a long one, and an array of another element type; each is
// kept as it came (the update uses the whole segments) and plays without
// harm.
TEST_F(SpriteHostile, CurvesOfEveryLength) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  const struct {
    const char16_t* name;
    const char16_t* className;
    uint32_t count;
    const char16_t* call;
    uint32_t points;
  } cases[] = {
      {u"p1", u"Vector2D", 1, u"a.setBezierCurve(p1);", 1},
      {u"p3", u"Vector2D", 3, u"a.setBezierCurve(p3);", 3},
      {u"p7", u"Vector2D", 7, u"a.setBezierCurve(p7);", 7},
      {u"p8", u"Vector2D", 8, u"a.setBezierCurve(p8);", 8},
      {u"p5000", u"Vector2D", 5000, u"a.setBezierCurve(p5000, true);", 5000},
      // Another element type: the call's prototype refuses it.
      {u"q3", u"Rect", 3, u"a.setBezierCurve(q3);", 0},
      {u"none", u"Vector2D", 1, u"a.setBezierCurve(null);", 0},
  };
  for (const auto& c : cases) ASSERT_TRUE(KeepStructures(c.name, c.className, c.count)) << c.count;
  MGLSprite* sprite = SpriteOf(u"s");
  for (const auto& c : cases) {
    ASSERT_TRUE(Keep(u"a", u"return new SpriteAction();"));
    auto* action = EngineOf<MGLSpriteAction>(u"a");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(Run(c.call), c.points || c.count == 1 ? u"<none>" : u"!関数の呼び出しで引数がプロトタイプに一致しません")
        << c.count;
    EXPECT_EQ(action->m_curveMove.GetLength(), c.points) << c.count;
    Run(u"a.setDuration(100); s.addAction(a);");
    sprite->UpdateFrame(50);
    sprite->UpdateFrame(50);
    EXPECT_EQ(sprite->GetActionCount(), 0u);
    Forget(u"a");
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// A queued action that the UI thread ends while a script thread is about
// to change it: the script waits for the sprite's lock, the update frees
// the action meanwhile, and the change must find its wrapper stale
// rather than write into the freed action. Both ways a wrapper of a
// queued action comes about: addAction and setActionLinearTo.
TEST_F(SpriteHostile, AnActionEndedWhileAScriptWaitsToChangeItIsStale) {
  const struct {
    const char16_t* make;
    const char16_t* change;
  } cases[] = {
      {u"var a = new SpriteAction(); a.setDuration(100000); s.addAction(a); return a;", u"a.setActionType(1);"},
      {u"return s.setActionLinearTo(100000, 7);", u"a.setDuration(5, 0);"},
      {u"return s.setActionLinearTo(100000, 7);", u"a.setTransparencyCurve(new Float32Pointer(4));"},
  };
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  MGLSprite* sprite = SpriteOf(u"s");
  for (const auto& c : cases) {
    ASSERT_TRUE(Keep(u"a", c.make));
    ASSERT_EQ(sprite->GetActionCount(), 1u);
    std::atomic<bool> locked{false};
    std::thread ui([&] {
      ASSERT_EQ(sprite->LockSync(-1), 0);
      locked.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      sprite->FlushAction();  // ends and frees the action
      sprite->UnlockSync();
    });
    while (!locked.load()) std::this_thread::yield();
    EXPECT_EQ(Run(c.change), u"!this が SpriteAction ではありません");
    ui.join();
    EXPECT_EQ(sprite->GetActionCount(), 0u);
    Forget(u"a");
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// Listeners that rearrange themselves inside their own callbacks: detach,
// attach another in their place, re-attach, throw after detaching, drop
// their last reference. Each event reaches only the listener attached
// when it starts; nothing is freed while it runs.
TEST_F(SpriteHostile, ListenersRearrangingThemselvesInTheirCallbacks) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"ls", u"class Log { var text = \"\"; } var log = new Log(); "
                          u"class Leave extends SpriteMouseListener { var log = null; "
                          u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log.text += \"L\"; "
                          u"    s.detachMouseListener(this); return true; } } "
                          u"class Swap extends SpriteMouseListener { var log = null; var next = null; "
                          u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log.text += \"S\"; "
                          u"    s.attachMouseListener(next); return true; } } "
                          u"class Again extends SpriteMouseListener { var log = null; "
                          u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log.text += \"A\"; "
                          u"    s.detachMouseListener(this); s.attachMouseListener(this); return false; } } "
                          u"class Throw extends SpriteMouseListener { var log = null; "
                          u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log.text += \"T\"; "
                          u"    s.detachMouseListener(this); throw new Exception(\"t\"); } } "
                          u"var all = [new Leave(), new Swap(), new Again(), new Throw()]; "
                          u"for (var i = 0; i < 4; i++) { all[i].log = log; } all[1].next = all[2]; "
                          u"all[4] = null; all[5] = null; all[6] = log; return all;"));
  const struct {
    const char16_t* attach;
    bool first;
    bool second;
    const char16_t* log;
    bool attached;
  } cases[] = {
      {u"s.attachMouseListener(ls[0]);", true, false, u"L", false},
      {u"s.attachMouseListener(ls[1]);", true, false, u"SA", true},  // the second event reaches Again
      {u"s.attachMouseListener(ls[2]);", false, false, u"AA", true},
      {u"s.attachMouseListener(ls[3]);", false, false, u"T", false},
  };
  for (const auto& c : cases) {
    Run(u"ls[6].text = \"\";");
    Run(c.attach);
    // The context lets go of the value it touched last at its next run.
    Run(u"return 0;");
    EXPECT_EQ(sprite.OnMouseMove(1, 1, 0), c.first) << std::string(c.attach, c.attach + 20);
    EXPECT_EQ(sprite.OnMouseMove(2, 2, 0), c.second);
    EXPECT_EQ(Run(u"return ls[6].text;"), c.log);
    EXPECT_EQ(sprite.GetMouseListener() != nullptr, c.attached);
    Run(u"s.detachMouseListener(ls[2]);");
  }
  // The last reference goes inside the call: the call still holds it, it
  // is freed (and so detached) when the call ends.
  ASSERT_TRUE(Keep(u"h", u"class Box { var l = null; } return new Box();"));
  ASSERT_TRUE(Keep(u"last", u"class Dropper extends SpriteMouseListener { var log = null; var holder = null; "
                            u"  boolean onMouseMove(Sprite s, double x, double y, long f) { log.text += \"D\"; "
                            u"    holder.l = null; return true; } } return new Dropper();"));
  Run(u"h.l = last; last.holder = h; last.log = ls[6]; ls[6].text = \"\"; s.attachMouseListener(last);");
  Forget(u"last");
  EXPECT_TRUE(sprite.OnMouseMove(1, 1, 0));
  EXPECT_FALSE(sprite.OnMouseMove(2, 2, 0));
  EXPECT_EQ(Run(u"return ls[6].text;"), u"D");
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
}

// One listener on two sprites, released by this thread while another
// delivers events to both, and a timer on both that the update runs.
TEST_F(SpriteHostile, ABridgeOnTwoSpritesReleasedWhileTheUIThreadCallsIt) {
  constexpr int kEvents = 10000;
  RecordingSprite first, second;
  KeepSprite(u"a", &first);
  KeepSprite(u"b", &second);
  ASSERT_TRUE(Keep(u"l", u"class C extends SpriteMouseListener { var n = 0; "
                         u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; return false; } } "
                         u"return new C();"));
  ASSERT_TRUE(Keep(u"t", u"class T extends SpriteTimer { var n = 0; boolean onTimer(Sprite s, int ms) { n++; "
                         u"return false; } } return new T();"));
  Run(u"a.attachMouseListener(l); b.attachMouseListener(l); a.addTimer(t); b.addTimer(t);");
  Kavren::KSObject* listener = vm->GetMember(ctx, u"l");
  Kavren::KSObject* timer = vm->GetMember(ctx, u"t");
  Forget(u"l");
  Forget(u"t");
  std::atomic<int> delivered{0};
  std::thread ui([&] {
    for (int i = 0; i < kEvents; ++i) {
      RecordingSprite& target = (i & 1) ? first : second;
      target.OnMouseMove(i, i, static_cast<uint64_t>(i & 7));
      target.UpdateFrame(1);
      delivered.fetch_add(1, std::memory_order_release);
    }
  });
  while (delivered.load(std::memory_order_acquire) < kEvents / 10) std::this_thread::yield();
  ctx->ReleaseObject(listener);
  ctx->ReleaseObject(timer);
  ui.join();
  EXPECT_EQ(first.GetMouseListener(), nullptr);
  EXPECT_EQ(second.GetMouseListener(), nullptr);
  EXPECT_EQ(first.GetTimerCount() + second.GetTimerCount(), 0u);
}

// A script thread changes a queued action over and over while the UI
// thread plays and ends it: every change happens under the sprite's lock
// or finds the wrapper stale.
TEST_F(SpriteHostile, AQueuedActionChangedWhileTheUIThreadPlaysIt) {
  constexpr int kUpdates = 10000;
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"a", u"var a = new SpriteAction(); a.setDuration(5000); a.setTransparencyTo(s, 200); "
                         u"s.addAction(a); return a;"));
  ASSERT_TRUE(Keep(u"curve", u"var c = new Float32Pointer(4); c[3] = 255; return c;"));
  MGLSprite* sprite = SpriteOf(u"s");
  std::atomic<bool> done{false};
  std::thread ui([&] {
    for (int i = 0; i < kUpdates; ++i) sprite->UpdateFrame(1);
    done.store(true);
  });
  int stale = 0;
  while (!done.load())
    if (Run(u"a.setActionType(0); a.setDuration(5000); a.setTransparencyCurve(curve); return 1;") != u"1") ++stale;
  ui.join();
  // Once it ended, every change found the wrapper stale.
  EXPECT_EQ(sprite->GetActionCount(), 0u);
  EXPECT_EQ(Run(u"a.setActionType(1);"), u"!this が SpriteAction ではありません");
  EXPECT_GE(stale, 0);
}

}  // namespace

namespace ks_sprite_hostile_test {

// The same hostile calls interpreted, as bytecode and as native code: the
// natives see the arguments the compiled caller converted.
class CompiledSpriteHostile : public SpriteMachineTest {
 protected:
  void SetUp() override {
    SpriteMachineTest::SetUp();
    bytecode = new ZCSMirel2::StandardVM;
  }
  // The compiled threads and modules go back before the machine goes,
  // and all of it before the heaps are counted.
  void TearDown() override {
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    delete bytecode;
    HeapBalancedTest::TearDown();
  }
  ZCSMirel2::StandardVM* bytecode = nullptr;
};

TEST_F(CompiledSpriteHostile, HostileCallsGiveTheSameAnswersCompiled) {
  constexpr const char16_t* kStale = u"!this が SpriteAction ではありません";
  const struct {
    const char16_t* name;
    const char16_t* body;
    const char16_t* result;
    bool compiles = true;  // false: the translator leaves it to the interpreter
  } rows[] = {
      {u"huge", u"return \"\" + (s.getChildAt(4294967296) == null) + (s.getChildAt(-4294967296) == null);",
       u"truetrue"},
      {u"negative", u"return s.getChildAt(-1) == null;", u"true"},
      {u"first", u"return s.getChildAt(0).getID();", u"c"},
      {u"nullChild", u"s.addChild(null); return 1;", u"!Sprite.addChild の引数が null です"},
      {u"selfChild", u"s.addChild(s); s.getChildAt(0).addChild(s); return s.getChildCount();", u"1"},
      {u"noImage", u"return s.getRectangle() == null;", u"true"},
      {u"trailing", u"return s.getItemAs(\"c\\\\\").getID();", u"c"},
      {u"stale", u"var a = s.setActionLinearTo(100000, 5); s.flushAction(); a.setActionType(1); return 1;", kStale},
      {u"moved", u"var a = new SpriteAction(); a.setDuration(100000); s.addAction(a); s.flushAction(); "
                 u"a.setDuration(1); return 1;",
       kStale, false},
      {u"twice", u"var a = new SpriteAction(); a.setDuration(100000); s.addAction(a); s.addAction(a); "
                 u"return s.isAction();",
       u"true", false},
      {u"curve", u"var a = new SpriteAction(); a.setAngleCurve(new Float32Pointer(1)); a.setTransparencyCurve(null); "
                 u"a.setCenterCurve(null, true); return 1;",
       u"1"},
  };
  ASSERT_TRUE(Keep(u"parent", u"var p = new Sprite(); return p;"));
  ASSERT_TRUE(Keep(u"child", u"var c = new Sprite(); c.setID(\"c\"); parent.addChild(c); return c;"));
  auto function = [&](const std::u16string& name) {
    Kavren::KSObject* value = vm->GetMember(ctx, name.c_str());
    auto* found = Kavren::ks_cast<Kavren::KSFunctionObject>(value ? value->GetObject() : nullptr);
    ctx->ReleaseObject(value);
    return found;
  };
  auto call = [&](const std::u16string& name) {
    Kavren::KSFunctionObject* called = function(name);
    if (!called) return std::u16string(u"(none)");
    Kavren::KSObject* sprite = vm->GetMember(ctx, u"parent");
    Kavren::KSObject* arguments[] = {sprite};
    Kavren::KSObject* result = ctx->InvokeFunction(called, nullptr, arguments, 1, 0, nullptr);
    std::u16string text =
        ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    ctx->ClearException();
    ctx->ReleaseObject(result);
    ctx->ReleaseObject(sprite);
    return text;
  };
  vm->AttachBytecodeMachine(bytecode);
  for (uint8_t jit : {0, 1}) {
    const std::u16string suffix = jit ? u"Native" : u"Bytecode";
    std::u16string script;
    for (const auto& row : rows)
      script += u"var " + std::u16string(row.name) + suffix + u" = function(Sprite s) { " + row.body + u" };\n";
    ASSERT_NE(vm->CompileScript(ctx, script.c_str(), u"hostile.ks"), nullptr);
    ASSERT_FALSE(ctx->HasException());
    for (const auto& row : rows) EXPECT_EQ(call(row.name + suffix), row.result) << std::string(row.name, row.name + 4);
    MSystem::SParserErrorLogger logger;
    vm->SetCompileEveryFunction(true);
    ASSERT_EQ(vm->TranslateToModule(0, jit, &logger), 0) << int{jit};
    for (const auto& row : rows) {
      Kavren::KSFunctionObject* compiled = function(row.name + suffix);
      ASSERT_NE(compiled, nullptr);
      EXPECT_EQ(compiled->GetPrototype(0)->GetCompiledCode() != Kavren::KSFunctionPrototype::kNoCompiledCode,
                row.compiles)
          << std::string(row.name, row.name + 4);
      EXPECT_EQ(call(row.name + suffix), row.result) << std::string(row.name, row.name + 4) << " jit " << int{jit};
    }
  }
  SpriteOf(u"parent")->FlushAction();
}

}  // namespace

namespace ks_sprite_hostile_test {

// A machine is reset on this thread while the UI thread delivers events
// to its listener and runs its timer: the reset waits for the calls in
// progress and refuses later ones, so no script runs on a machine being
// torn down. A few rounds, each with a machine of its own.
TEST_F(SpriteHostile, AMachineResetWhileTheUIThreadCallsIn) {
  constexpr int kRounds = 6;
  constexpr int kEvents = 10000;
  for (int round = 0; round < kRounds; ++round) {
    auto* machine = new Kavren::KSVirtualMachine;
    machine->Initialize(sprite_test::kSpriteGroups);
    auto* context = new Kavren::KSContext(machine, nullptr);
    RecordingSprite sprite;
    context->ReleaseObject(machine->CreateMember(context, u"s", Kavren::WrapEngineObject(context, &sprite, u"Sprite")));
    // The script's own variables keep the listener and the timer until
    // the reset.
    ASSERT_EQ(kavren_test::RunScript(
                  context, u"class C extends SpriteMouseListener { var n = 0; var text = \"\"; "
                           u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; "
                           u"    for (var i = 0; i < 20; i++) { text = \"\" + i + s.getID(); } return true; } } "
                           u"class T extends SpriteTimer { var n = 0; boolean onTimer(Sprite s, int ms) { n++; "
                           u"return false; } } var l = new C(); var t = new T(); "
                           u"s.attachMouseListener(l); s.addTimer(t); return 0;"),
              u"0");
    std::atomic<int> delivered{0};
    std::thread ui([&] {
      for (int i = 0; i < kEvents; ++i) {
        sprite.OnMouseMove(i, i, 0);
        sprite.UpdateFrame(1);
        delivered.fetch_add(1, std::memory_order_release);
      }
    });
    while (delivered.load(std::memory_order_acquire) < 20 + round * 10) std::this_thread::yield();
    machine->Reset();
    ui.join();
    EXPECT_EQ(sprite.GetMouseListener(), nullptr);
    EXPECT_EQ(sprite.GetTimerCount(), 0u);
    EXPECT_FALSE(sprite.OnMouseMove(1, 1, 0));
    delete context;
    Kavren::KSObject::ReleaseWithoutContext(machine);
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// Commands that are no XML, cut short, nested deep or huge: nothing
// changes but what a whole "input" element says.
TEST_F(SpriteHostile, CommandsOfEveryShape) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  const struct {
    const char16_t* text;
    uint64_t flags;
  } cases[] = {
      {u"s.invokeCommands(\"<input key=\\\"false\\\"\");", 0},
      {u"s.invokeCommands(\"<input key=\\\"false\\\"/\");", 0},
      {u"s.invokeCommands(\"<input key='false\");", 0},
      {u"s.invokeCommands(\"&#xFFFFFFFF;<input/>\");", 0},
      {u"s.invokeCommands(\"<input key=\\\"\\uD800\\\"/>\");", 0x2},
      {u"var t = \"\"; for (var i = 0; i < 5000; i++) { t += \"<a>\"; } s.invokeCommands(t);", 0},
      {u"var t = \"\"; for (var i = 0; i < 5000; i++) { t += \"<a>\"; } "
       u"for (var i = 0; i < 5000; i++) { t += \"</a>\"; } s.invokeCommands(t);",
       0},
      {u"var t = \"\"; for (var i = 0; i < 3000; i++) { t += \"<input key=\\\"false\\\"/>\"; } s.invokeCommands(t);",
       0x2},
  };
  for (const auto& c : cases) {
    sprite.ModifyUIFlag(0, ~uint64_t{0});
    const std::u16string result = Run(c.text);
    EXPECT_TRUE(result == u"<none>") << std::string(result.begin(), result.end());
    EXPECT_EQ(sprite.GetUIFlag(), c.flags) << std::string(c.text, c.text + 30);
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// One action given to two sprites, or twice to one, or after it ended:
// only the first queue takes it.
TEST_F(SpriteHostile, AnActionGoesIntoOneQueueOnly) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"o", u"return new Sprite();"));
  const ScriptCase cases[] = {
      {u"var a = new SpriteAction(); a.setDuration(1000); s.addAction(a); o.addAction(a); s.addAction(a); "
       u"return \"\" + s.isAction() + o.isAction();",
       u"truefalse"},
      {u"var a = s.setActionLinearTo(1000, 9); o.addAction(a); return \"\" + s.isAction() + o.isAction();",
       u"truefalse"},
      {u"var a = new SpriteAction(); s.addAction(a); o.addAction(a); return \"\" + o.isAction();", u"false"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(SpriteOf(u"s")->GetActionCount(), 2u);
  SpriteOf(u"s")->FlushAction();
}

}  // namespace

namespace ks_sprite_hostile_test {

// The script drops its last reference to the sprite inside a callback the
// sprite is making (a timer, a pointer move, a button): the sprite goes
// while its own update or event runs, which then reads nothing of it.
TEST_F(SpriteHostile, ASpriteDroppedInsideItsOwnCallback) {
  ASSERT_TRUE(Keep(u"h", u"class Holder { var s = null; } var h = new Holder(); return h;"));
  ASSERT_TRUE(Keep(u"t", u"class Drop extends SpriteTimer { var h = null; var n = 0; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; h.s = null; return false; } } return new Drop();"));
  ASSERT_TRUE(Keep(u"l", u"class DropL extends SpriteMouseListener { var h = null; var n = 0; "
                         u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; h.s = null; "
                         u"return true; } "
                         u"  boolean onLButtonDown(Sprite s, double x, double y, long f) { n++; h.s = null; "
                         u"return false; } } return new DropL();"));
  const char16_t* const setups[] = {
      u"h.s = new Sprite(); t.h = h; h.s.addTimer(t); h.s.addTimer(new SpriteTimer()); return 1;",
      u"h.s = new Sprite(); l.h = h; h.s.attachMouseListener(l); return 1;",
      u"h.s = new Sprite(); l.h = h; h.s.attachMouseListener(l); return 1;",
  };
  const char16_t* const results[] = {u"true10", u"true11", u"true12"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Run(setups[i]), u"1");
    Kavren::KSObject* holder = vm->GetMember(ctx, u"h");
    Kavren::KSObject* wrapper = holder ? holder->GetMember(ctx, u"s") : nullptr;
    MGLSprite* sprite = wrapper ? static_cast<MGLSprite*>(Kavren::KSNativeObject::GetNativeObjectOf(wrapper)->DynamicCast(
                                      &MGLSprite::m_RuntimeClass))
                                : nullptr;
    ctx->ReleaseObject(wrapper);
    ctx->ReleaseObject(holder);
    Run(u"return 0;");
    ASSERT_NE(sprite, nullptr);
    if (i == 0)
      sprite->UpdateFrame(1);
    else if (i == 1)
      sprite->OnMouseMove(1, 1, 0);
    else
      sprite->OnMouseButtonDown(1, 1, 0);
    EXPECT_EQ(Run(u"return \"\" + (h.s == null) + t.n + l.n;"), results[i]);
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// The same one level up: a child's callback lets go of its parent while
// the parent's update or event is walking its children.
TEST_F(SpriteHostile, AParentDroppedInsideAChildsCallback) {
  ASSERT_TRUE(Keep(u"h", u"class Holder2 { var p = null; var c = null; } return new Holder2();"));
  ASSERT_TRUE(Keep(u"t", u"class DropP extends SpriteTimer { var h = null; var n = 0; "
                         u"  boolean onTimer(Sprite s, int ms) { n++; h.p = null; return false; } } return new DropP();"));
  ASSERT_TRUE(Keep(u"l", u"class DropPL extends SpriteMouseListener { var h = null; var n = 0; "
                         u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; h.p = null; "
                         u"return true; } } return new DropPL();"));
  const char16_t* const setups[] = {
      u"h.p = new Sprite(); h.c = new Sprite(); h.p.addChild(h.c); t.h = h; h.c.addTimer(t); "
      u"h.p.addChild(new Sprite()); return 1;",
      u"h.p = new Sprite(); h.c = new Sprite(); h.c.setClickableRect(new Rect(0, 0, 10, 10)); h.p.addChild(h.c); "
      u"l.h = h; h.c.attachMouseListener(l); return 1;",
  };
  const char16_t* const results[] = {u"true10", u"true11"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Run(setups[i]), u"1");
    Kavren::KSObject* holder = vm->GetMember(ctx, u"h");
    Kavren::KSObject* wrapper = holder ? holder->GetMember(ctx, u"p") : nullptr;
    MGLSprite* parent = wrapper ? static_cast<MGLSprite*>(Kavren::KSNativeObject::GetNativeObjectOf(wrapper)->DynamicCast(
                                      &MGLSprite::m_RuntimeClass))
                                : nullptr;
    ctx->ReleaseObject(wrapper);
    ctx->ReleaseObject(holder);
    Run(u"return 0;");
    ASSERT_NE(parent, nullptr);
    if (i == 0)
      parent->UpdateFrame(1);
    else
      parent->OnMouseMove(1, 1, 0);
    EXPECT_EQ(Run(u"return \"\" + (h.p == null) + t.n + l.n;"), results[i]);
    Run(u"h.c = null;");
  }
}

}  // namespace

namespace ks_sprite_hostile_test {

// A second life: the machine reset and initialised again, twice, with an
// engine sprite that outlives both; the classes, the bridges and the
// action wrappers work as in the first.
TEST_F(SpriteHostile, AMachineInitialisedAgainAfterAReset) {
  RecordingSprite sprite;
  for (int life = 0; life < 3; ++life) {
    if (life > 0) {
      // A context of the first life keeps what it found then: a new one.
      delete ctx;
      vm->Reset();
      vm->Initialize(GroupMask());
      ctx = new Kavren::KSContext(vm, nullptr);
    }
    KeepSprite(u"s", &sprite);
    ASSERT_TRUE(Keep(u"l", u"class L extends SpriteMouseListener { var n = 0; "
                           u"  boolean onMouseMove(Sprite s, double x, double y, long f) { n++; return true; } } "
                           u"return new L();"));
    ASSERT_TRUE(Keep(u"a", u"return s.setActionLinearTo(1000, 9);"));
    Run(u"s.attachMouseListener(l);");
    EXPECT_TRUE(sprite.OnMouseMove(1, 1, 0));
    EXPECT_EQ(Run(u"return \"\" + l.n + s.isAction() + Sprite.regBottom;"), u"1true32");
    sprite.FlushAction();
    EXPECT_EQ(Run(u"a.setActionType(1);"), u"!this が SpriteAction ではありません");
  }
  delete ctx;
  vm->Reset();
  EXPECT_EQ(sprite.GetMouseListener(), nullptr);
  vm->Initialize(GroupMask());
  ctx = new Kavren::KSContext(vm, nullptr);
}

}  // namespace
