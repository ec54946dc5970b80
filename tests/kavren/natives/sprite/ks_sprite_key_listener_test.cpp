// "SpriteKeyListener": callbacks driven as the UI thread drives them, the
// composition forms in both directions, and bridges released or shared
// across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "sprite_test_support.h"


namespace ks_sprite_key_listener_test {
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteKeyListener;
using sprite_test::RecordingSprite;
using sprite_test::SpriteMachineTest;

using SpriteKeyListenerTest = SpriteMachineTest;

// A key-focus child that takes every key, character and focus command.
class FocusChild : public MGLSprite {
 public:
  bool OnKeyDown(uint64_t, uint64_t) override { return ++keys, true; }
  bool OnChar(uint32_t) override { return ++chars, true; }
  bool OnStartComposition(MGLSpriteKeyListener::StartComposition*) override { return ++starts, true; }
  bool ExecuteFocusCommand(const char16_t*, uint64_t, uint64_t) override { return ++commands, true; }
  int keys = 0, chars = 0, starts = 0, commands = 0;
};

TEST_F(SpriteKeyListenerTest, OnlyTheDefinedCallbackTakesItsEvents) {
  RecordingSprite sprite;
  FocusChild focus;
  FocusChild* child = &focus;
  sprite.AddChild(child);
  ASSERT_EQ(child->GetParent(), &sprite);
  ASSERT_EQ(sprite.GetChildCount(), 1u);
  child->ModifyUIFlag(MGLSprite::uiFlagCanFocus, 0);
  child->SetKeyFocus();  // answers the root's 1: no parent above
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { var got = \"\"; "
                   u"  boolean onChar(Sprite s, char c) { got += c + \",\"; return true; } } return new C();"));
  Run(u"s.attachKeyListener(l);");
  EXPECT_TRUE(sprite.OnChar(u'A'));
  EXPECT_TRUE(sprite.OnChar(0x3042));
  EXPECT_EQ(child->chars, 0);
  // The default bodies answer false: the events go on to the focus child.
  EXPECT_TRUE(sprite.OnKeyDown(65, 0));
  EXPECT_TRUE(sprite.OnStartComposition(nullptr));
  EXPECT_TRUE(sprite.OnCommand(u"cmd", 1, 2, 0, false));
  EXPECT_EQ(child->keys, 1);
  EXPECT_EQ(child->starts, 1);
  EXPECT_EQ(child->commands, 1);
  EXPECT_EQ(Run(u"return l.got;"), u"65,12354,");
  // Released while attached: no more calls, the sprite lets it go.
  Forget(u"l");
  EXPECT_EQ(sprite.GetKeyListener(), nullptr);
  EXPECT_TRUE(sprite.OnChar(u'B'));
  EXPECT_EQ(child->chars, 1);
}

TEST_F(SpriteKeyListenerTest, StartCompositionFormsFillTheRecord) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { var mode = 0; var n = 0; "
                   u"  boolean onStartComposition(Sprite s, SpriteKeyListener.StartComposition f) { n++; "
                   u"    if (mode == 2) throw new Exception(\"x\"); "
                   u"    f.nFlags = 0x100000003; f.ptStart.x = 10; f.ptStart.y = 20; "
                   u"    f.rctArea.w = 200; f.rctArea.h = 30; f.fsFontStyle.nSize = 18; "
                   u"    f.fsFontStyle.strFace = \"Gothic\"; if (mode == 1) f.ptStart = null; "
                   u"    return mode == 0; } } return new C();"));
  Run(u"s.attachKeyListener(l);");
  using Start = MGLSpriteKeyListener::StartComposition;
  Start start;
  start.ptStart = {7, 8};
  start.rctArea = {1, 1, 1, 1};
  start.fsFontStyle.nStyles = 2;
  // True: exactly the script's values (flags to 32 bits), no conversion
  // of coordinates; the styles the script left keep the record's.
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  EXPECT_EQ(start.nFlags, 3u);
  EXPECT_EQ(start.ptStart.x, 10);
  EXPECT_EQ(start.ptStart.y, 20);
  EXPECT_EQ(start.rctArea.x, 0);
  EXPECT_EQ(start.rctArea.y, 0);
  EXPECT_EQ(start.rctArea.w, 200);
  EXPECT_EQ(start.rctArea.h, 30);
  EXPECT_EQ(start.fsFontStyle.nSize, 18);
  EXPECT_EQ(start.fsFontStyle.nStyles, 0u);  // the form's own 0
  EXPECT_EQ(std::u16string(start.fsFontStyle.strFace), u"Gothic");
  // Without a start point object: the record keeps the engine's point;
  // the record is filled although the answer is false.
  Run(u"l.mode = 1;");
  Start second;
  second.ptStart = {7, 8};
  EXPECT_FALSE(sprite.OnStartComposition(&second));
  EXPECT_EQ(second.ptStart.x, 7);
  EXPECT_EQ(second.ptStart.y, 8);
  EXPECT_EQ(second.rctArea.w, 200);
  // Raising: untouched and unhandled.
  Run(u"l.mode = 2;");
  Start third;
  third.ptStart = {7, 8};
  third.nFlags = 9;
  EXPECT_FALSE(sprite.OnStartComposition(&third));
  EXPECT_EQ(third.nFlags, 9u);
  EXPECT_EQ(third.ptStart.x, 7);
  EXPECT_EQ(third.fsFontStyle.strFace, nullptr);
  EXPECT_EQ(Run(u"return l.n;"), u"3");
}

// A form whose class lost "nFlags": the flags read as 0.
TEST_F(SpriteKeyListenerTest, AMissingFlagsMemberGivesZero) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { "
                   u"  boolean onStartComposition(Sprite s, SpriteKeyListener.StartComposition f) { "
                   u"    return true; } } return new C();"));
  Run(u"s.attachKeyListener(l);");
  Kavren::KSClass* form = ctx->GetClassByPath(u"SpriteKeyListener.StartComposition");
  ASSERT_NE(form, nullptr);
  ctx->ReleaseObject(form->GetPrototypeObject()->DeleteMember(ctx, u"nFlags"));
  MGLSpriteKeyListener::StartComposition start;
  start.nFlags = 3;
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  EXPECT_EQ(start.nFlags, 0u);
}

TEST_F(SpriteKeyListenerTest, CompositionTextsCommandsAndKeysReachTheScript) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { var log = \"\"; "
                   u"  boolean onCompositionString(Sprite s, SpriteKeyListener.CompositionString c) { "
                   u"    log += c.strComposition + \":\" + c.nStart + \":\" + c.nCount + \":\" + c.nFlags + \";\"; "
                   u"    return true; } "
                   u"  boolean onCommand(Sprite s, String c, long p, long k, int pr, boolean o) { "
                   u"    log += c + \":\" + p + \":\" + k + \":\" + pr + \":\" + o + \";\"; return true; } "
                   u"  boolean onKeyDown(Sprite s, long k, long f) { log += \"d\" + k + \"/\" + f + \";\"; "
                   u"    return true; } "
                   u"  boolean onKeyUp(Sprite s, long k, long f) { log += \"u\" + k + \";\"; return false; } "
                   u"  boolean onEndComposition(Sprite s) { log += \"e;\"; return true; } "
                   u"} return new C();"));
  Run(u"s.attachKeyListener(l);");
  MGLSpriteKeyListener::CompositionString text;
  text.strComposition = u"かな";
  text.nStart = 1;
  text.nCount = 1;
  EXPECT_TRUE(sprite.OnComposition(&text));
  EXPECT_TRUE(sprite.OnCommand(nullptr, 0xFFFFFFFFFFull, 7, -5, true));
  EXPECT_TRUE(sprite.OnKeyDown(27, 0x100000));
  EXPECT_FALSE(sprite.OnKeyUp(27, 0));
  EXPECT_TRUE(sprite.OnEndComposition());
  EXPECT_EQ(Run(u"return l.log;"), u"かな:1:1:0;:1099511627775:7:-5:true;d27/1048576;u27;e;");
}

// Two UI threads start compositions through one listener: each reads the
// face its own start gave, never the other thread's text half-written.
TEST_F(SpriteKeyListenerTest, TwoThreadsStartCompositionsOnOneListener) {
  constexpr int kStarts = 5000;  // per thread
  RecordingSprite a, b;
  KeepSprite(u"a", &a);
  KeepSprite(u"b", &b);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { "
                   u"  boolean onStartComposition(Sprite s, SpriteKeyListener.StartComposition f) { "
                   u"    f.fsFontStyle.strFace = s.getID(); return true; } } return new C();"));
  Run(u"a.setID(\"FaceOfTheFirstWindow\"); b.setID(\"Second\"); a.attachKeyListener(l); b.attachKeyListener(l);");
  std::atomic<int> wrong{0};
  auto starts = [&](MGLSprite* sprite, const std::u16string& face) {
    for (int i = 0; i < kStarts; ++i) {
      MGLSpriteKeyListener::StartComposition start;
      if (!sprite->OnStartComposition(&start) || !start.fsFontStyle.strFace ||
          std::u16string(start.fsFontStyle.strFace) != face)
        wrong.fetch_add(1);
    }
  };
  std::thread first(starts, &a, u"FaceOfTheFirstWindow");
  std::thread second(starts, &b, u"Second");
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Released on this thread while the UI thread delivers characters: the
// sprite holds the bridge for each call, so it is freed after a call, on
// the thread that ends it, and the sprite lets it go.
TEST_F(SpriteKeyListenerTest, ReleasedWhileTheUIThreadDeliversKeys) {
  constexpr int kEvents = 10000;
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { var n = 0; "
                   u"  boolean onChar(Sprite s, char c) { n++; return true; } } return new C();"));
  Run(u"s.attachKeyListener(l);");
  Kavren::KSObject* listener = vm->GetMember(ctx, u"l");
  Forget(u"l");
  std::atomic<int> delivered{0};
  std::thread ui([&] {
    for (int i = 0; i < kEvents; ++i) {
      sprite.OnChar(u'a' + (i & 7));
      delivered.fetch_add(1, std::memory_order_release);
    }
  });
  while (delivered.load(std::memory_order_acquire) < kEvents / 10) std::this_thread::yield();
  ctx->ReleaseObject(listener);
  ui.join();
  EXPECT_EQ(sprite.GetKeyListener(), nullptr);
}

// A start callback that sets a face and drops the last reference to its
// listener: the bridge is freed as the call ends, and the face the engine
// copies afterwards is still whole (ASan); nothing stays on the heap.
TEST_F(SpriteKeyListenerTest, AStartThatReleasesItsListenerKeepsTheFace) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"h",
                   u"class C extends SpriteKeyListener { var holder; "
                   u"  boolean onStartComposition(Sprite s, SpriteKeyListener.StartComposition f) { "
                   u"    f.fsFontStyle.strFace = \"Gothic Face Long Name\"; holder.l = null; return true; } } "
                   u"function make() { var o = new Object(); var c = new C(); c.holder = o; o.l = c; return o; } "
                   u"return make();"));
  Run(u"s.attachKeyListener(h.l);");
  MGLSpriteKeyListener::StartComposition start;
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  ASSERT_NE(start.fsFontStyle.strFace, nullptr);
  EXPECT_EQ(std::u16string(start.fsFontStyle.strFace), u"Gothic Face Long Name");
  EXPECT_EQ(sprite.GetKeyListener(), nullptr);
}

// A machine that stops takes its listeners' answers with it: false, and
// the event goes on as without a listener.
TEST_F(SpriteKeyListenerTest, AStoppedMachineAnswersFalse) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l",
                   u"class C extends SpriteKeyListener { "
                   u"  boolean onChar(Sprite s, char c) { return true; } } return new C();"));
  Run(u"s.attachKeyListener(l);");
  EXPECT_TRUE(sprite.OnChar(u'a'));
  vm->GetMainContext()->Abort();
  EXPECT_FALSE(sprite.OnChar(u'a'));
  vm->GetMainContext()->ClearAbort();
}

}  // namespace
