// "ButtonSprite", its style conversions and the "ButtonSprite.Listener"
// bridge, through a real engine button under a parent that records the
// commands the button sends.
#include "kavren/natives/sprite/ks_button_sprite_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sprite_test_support.h"


namespace ks_button_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSpriteButton;

// The parent the button sends its command to.
class CommandParent : public MirelGL::MGLSprite {
 public:
  // Answers true to take the command and only counts it. Relaxed order is enough because the count
  // publishes no other data, and the threaded tests read it after joining the pushing thread.
  bool OnCommand(const char16_t*, uint64_t, uint64_t, int32_t, bool) override {
    commands.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<int> commands{0};
};

class ButtonSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  // The parent has to be a global before the script runs, since that script adds the new button to
  // it. EngineOf then gives the engine button behind "b", so the tests can send it mouse events
  // without going through script.
  void SetUp() override {
    SpriteMachineTest::SetUp();
    KeepSprite(u"parent", &parent);
    ASSERT_TRUE(Keep(u"b", u"var b = new ButtonSprite(); b.setID(\"btn\"); parent.addChild(b); return b;"));
    button = EngineOf<MGLSpriteButton>(u"b");
    ASSERT_NE(button, nullptr);
  }
  // The button is taken out of the parent while both still exist and the machine still runs
  // scripts; the base then releases the globals.
  void TearDown() override {
    Run(u"parent.removeChild(b);");
    SpriteMachineTest::TearDown();
  }
  // A push as a release of a press: the listener, then the command.
  void Push() {
    // Press and release are at the same point, so a push never turns into a drag, even after a
    // script has enabled dragging.
    button->OnLButtonDown(1, 1, 0);
    button->OnLButtonUp(1, 1, 0);
  }

  // The parent is a plain member of the fixture, so it outlives TearDown and the script global
  // that refers to it.
  CommandParent parent;
  // Borrowed from the script object "b" and usable as long as that global is kept.
  MGLSpriteButton* button = nullptr;
};

// The mask values are one bit per status: 71 is 1 + 2 + 4 + 64, the statuses 0, 1, 2 and 6, and
// 255 is all eight. The per-status arrays of a fresh style have eight elements, so index 7 reads
// and index 8 raises.
TEST_F(ButtonSpriteTest, ConstantsAndTheStylePrototype) {
  const ScriptCase cases[] = {
      {u"return \"\" + ButtonSprite.flagNormal4Buttons + \",\" + ButtonSprite.statusInvalid + \",\" + "
       u"ButtonSprite.flagAllStatus + \",\" + ButtonSprite.statusCount + \",\" + ButtonSprite.typeRadio + \",\" + "
       u"ButtonSprite.flagPushDisabled;",
       u"71,-1,255,8,2,128"},
      {u"var s = new ButtonSprite.ButtonStyle(); return \"\" + s.typeButton + s.flagHitRect + s.maskStatus + "
       u"(s.imgMask == null) + (s.imgButton[7] == null) + (s.textStyle[0] == null) + s.rgbaBackColor[3];",
       u"0false0truetruetrue0"},
      {u"var s = new ButtonSprite.ButtonStyle(); s.rgbaBackColor[8] = 1; return 1;", u"!配列の指標が範囲を超えています"},
      {u"return new ButtonSprite() instanceof Sprite;", u"true"},
      {u"return b.getButtonStatus();", u"0"},
  };
  ExpectResults(cases, RowCount(cases));
}

// In the first case both size and text style are null and the message names the size, which fixes
// the order of the checks. A null image list is no error: the last case still completes with 0.
TEST_F(ButtonSpriteTest, SimpleCreationsCheckTheirArgumentsFirst) {
  const ScriptCase cases[] = {
      // The size is looked at before the style.
      {u"return b.createSimpleButton(null, false, null, null, null, null, null);",
       u"!sizeButton 引数が null です"},
      {u"return b.createSimpleButton(null, false, null, new Size(4, 4), null, null, null);",
       u"!textStyle 引数が null です"},
      {u"return b.createSimpleTextButton(null, new Size(4, 4), null, null);", u"!textStyle 引数が null です"},
      {u"return b.createSimpleTextButton(new TextSprite.TextStyle(), null, null, null);",
       u"!sizeTextExt 引数が null です"},
      {u"return b.createSimpleRectButton(null, null);", u"!sizeRect 引数が null です"},
      // A completed creation answers the integer 0.
      {u"return b.createSimpleTextButton(new TextSprite.TextStyle(), new Size(4, 4), null, null);", u"0"},
      {u"return b.createSimpleImageButton(null);", u"0"},
  };
  // The failure label copies forty units of the text, so a case may not be shorter than that. The
  // image button's line is the limit: 39 characters and the terminator.
  for (const ScriptCase& c : cases) {
    EXPECT_EQ(Run(c.text), c.result) << std::string(c.text, c.text + 40);
  }
  // The raising calls left the button as it was: the last creation's mask.
  EXPECT_EQ(button->GetButtonStyle().maskStatus, MGLSpriteButton::flagNormal4Buttons);
}

// Two colours are given for eight statuses: they land in slots 0 and 1, and slots 2 to 7 are
// filled with 0.
TEST_F(ButtonSpriteTest, RectButtonsTakeTheColoursAsBackColoursPaddedToEight) {
  EXPECT_EQ(Run(u"var c = new int[2]; c[0] = 0xFF0000FF; c[1] = 7; "
                u"return b.createSimpleRectButton(new Size(20, 10), c, ButtonSprite.flagAllStatus);"),
            u"0");
  const MGLSpriteButton::ButtonStyle& style = button->GetButtonStyle();
  EXPECT_EQ(style.maskStatus, 255u);
  // The engine holds the colour unsigned; the script sees the same 32 bits as a signed int,
  // 4278190335 - 4294967296 = -16776961, which is the value expected from the style record below.
  EXPECT_EQ(style.rgbaBackColor[0], 0xFF0000FFu);
  EXPECT_EQ(style.rgbaBackColor[1], 7u);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(style.rgbaBackColor[i], 0u) << i;
  // No text colours: every text parameter is the default.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(style.textStyle[i].decoration.rgbaBody, 0xFFFFFFFFu) << i;
    EXPECT_EQ(style.textStyle[i].font.nSize, 16) << i;
  }
  EXPECT_EQ(button->GetButtonSize().w, 20);
  // The script's view of it: TextStyles in every slot, no images, the
  // colours as the int elements hold them (an int array refuses the
  // unsigned value; it read 0 then).
  EXPECT_EQ(Run(u"var s = b.getButtonStyle(); return \"\" + s.maskStatus + \",\" + s.rgbaBackColor[0] + \",\" + "
                u"s.rgbaBackColor[5] + \",\" + (s.textStyle[7] instanceof TextSprite.TextStyle) + \",\" + "
                u"s.textStyle[3].font.nSize + \",\" + (s.imgButton[0] == null) + \",\" + s.flagHitRect;"),
            u"255,-16776961,0,true,16,true,true");
  // The button keeps its own copy of a status's prohibition text (it kept
  // the binding's holder, freed after the call).
  EXPECT_EQ(Run(u"var s = b.getButtonStyle(); s.textStyle[2].context.strProhibition = \"、。\"; "
                u"s.textStyle[2].font.strFace = \"Mono\"; b.setButtonStyle(s); "
                u"var r = b.getButtonStyle().textStyle[2]; return r.context.strProhibition + r.font.strFace;"),
            u"、。Mono");
}

TEST_F(ButtonSpriteTest, ImagesFollowTheStatusFallBacks) {
  // Seven images told apart by their widths 1..7, one per status; under
  // flagNormal4Buttons the button takes those of statuses 0, 1, 2 and 6.
  ASSERT_TRUE(Keep(u"imgs", u"var a = new Image[7]; for (var i = 0; i < 7; i++) { a[i] = new Image(); "
                            u"a[i].createImage(i + 1, 2); } return a;"));
  // No mask is passed, so the default one decides which of the seven images are taken.
  EXPECT_EQ(Run(u"return b.createSimpleImageButton(imgs);"), u"0");
  const ScriptCase cases[] = {
      {u"return b.newButtonImageReference(ButtonSprite.statusPushedFocus).getImageSize().w;", u"3"},
      {u"return b.newButtonImageReference(ButtonSprite.statusFocus).getImageSize().w;", u"2"},
      {u"return b.newButtonImageReference(ButtonSprite.statusPushDisabled).getImageSize().w;", u"7"},
      {u"return b.newButtonImageReference(0).getImageSize().w;", u"1"},
      // Slots outside the mask hold no image.
      {u"var s = b.getButtonStyle(); return \"\" + s.imgButton[1].getImageSize().w + (s.imgButton[4] == null) + "
       u"(s.imgButton[3] == null) + s.imgButton[6].getImageSize().w;",
       u"2truetrue7"},
  };
  // newButtonImageReference resolves a status without an image of its own, while the style record
  // shows the bare slots. Pushed with focus gives width 3, the image of status 2; focus gives 2,
  // that of status 1; push-disabled gives 7, that of status 6. Slots 3 and 4 stay null in the
  // record.
  ExpectResults(cases, RowCount(cases));
  // A style read back and set again keeps its images.
  EXPECT_EQ(Run(u"var s = b.getButtonStyle(); s.typeButton = ButtonSprite.typeCheck; b.setButtonStyle(s); "
                u"return b.newButtonImageReference(ButtonSprite.statusDisabled).getImageSize().w;"),
            u"7");
  EXPECT_EQ(button->GetButtonStyle().typeButton, MGLSpriteButton::typeCheck);
  Forget(u"imgs");
}

TEST_F(ButtonSpriteTest, SettersReachTheButton) {
  // No distance is given, so the moves below measure the default one.
  Run(u"b.enableDrag(true);");
  // The listener records how often a drag began and at which x, so one script value shows both the
  // threshold and the reported point.
  ASSERT_TRUE(Keep(u"l", u"class D extends ButtonSprite.Listener { var n = 0; var x = 0; "
                         u"boolean onBeginDrag(ButtonSprite s, double dx, double dy) { n++; x = dx; return true; } } "
                         u"return new D();"));
  Run(u"b.attachButtonListener(l);");
  // A move of 7 pixels starts nothing, one of 8 starts the drag once.
  button->OnLButtonDown(3, 3, 0);
  // From x 3 to 10 is 7 pixels, one short of the threshold; the next move to 11 makes 8.
  button->OnMouseMove(10, 3, 0);
  EXPECT_EQ(Run(u"return l.n;"), u"0");
  button->OnMouseMove(11, 3, 0);
  button->OnMouseMove(30, 3, 0);
  // The x reported is the press point 3, not the 11 where the threshold was reached, and the later
  // move to 30 does not begin a second drag. The trailing point is how the script prints a double.
  EXPECT_EQ(Run(u"return \"\" + l.n + \",\" + l.x;"), u"1,3.");
  button->OnLButtonUp(30, 3, 0);

  Run(u"b.setButtonRepeat(true, 300, 50);");
  // Read from the engine side to show that the second argument is the delay before the first
  // repeat and the third the distance between repeats.
  EXPECT_TRUE(button->GetRepeat().enabled);
  EXPECT_EQ(button->GetRepeat().before, 300u);
  EXPECT_EQ(button->GetRepeat().interval, 50u);
}

TEST_F(ButtonSpriteTest, RepeatsComeAfterTheDelayThenAtTheInterval) {
  // The listener writes R for a repeat and P for the final push, so the string keeps the order as
  // well as the count. It answers false so that the parent gets each push too.
  ASSERT_TRUE(Keep(u"l", u"class R extends ButtonSprite.Listener { var pushes = \"\"; "
                         u"boolean onButtonPushed(ButtonSprite s, boolean r) { pushes += r ? \"R\" : \"P\"; "
                         u"return false; } } var l = new R(); b.attachButtonListener(l); "
                         u"b.setButtonRepeat(true, 300, 50); return l;"));
  // The button stays pressed through all the steps, since repeats belong to a held button; the
  // release comes after the loop.
  button->OnLButtonDown(1, 1, 0);
  const struct {
    uint32_t ms;
    const char16_t* pushes;
  } steps[] = {{299, u""}, {1, u"R"}, {49, u"R"}, {1, u"RR"}, {50, u"RRR"}};
  // The steps add up to 299, 300, 349, 350 and 400 ms. The first repeat falls at 300 exactly and
  // the next ones at 350 and 400, so each limit is tried one millisecond early and then on time,
  // except the last.
  for (const auto& step : steps) {
    button->UpdateFrame(step.ms);
    EXPECT_EQ(Run(u"return l.pushes;"), step.pushes) << step.ms;
  }
  button->OnLButtonUp(1, 1, 0);
  EXPECT_EQ(Run(u"return l.pushes;"), u"RRRP");
  // Every push reached the parent (the listener answered false).
  EXPECT_EQ(parent.commands.load(), 4);
}

// Only an answer of true keeps the push from the parent. A listener that raises counts as having
// answered false, one whose onButtonPushed takes other parameter types is not called at all, and
// one without the method leaves the push to the parent.
TEST_F(ButtonSpriteTest, ListenerAnswersDecideWhetherTheParentHearsThePush) {
  const char16_t* const kClasses =
      u"class Yes extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onButtonPushed(ButtonSprite s, boolean r) { n++; return true; } } "
      u"class Raises extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onButtonPushed(ButtonSprite s, boolean r) { n++; throw new Exception(\"x\"); } } "
      u"class Other extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onButtonPushed(String s, int r) { n++; return true; } } "
      u"class StatusOnly extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onChangedButtonStatus(ButtonSprite s) { n++; return true; } } ";
  // A null calls entry skips the count check: the plain Listener has no n, and the number of
  // status changes in a push is not fixed here.
  struct Case {
    const char16_t* make;
    int commands;  // of one push
    const char16_t* calls;
  } cases[] = {
      {u"return new Yes();", 0, u"1"},
      {u"return new Raises();", 1, u"1"},
      {u"return new Other();", 1, u"0"},
      {u"return new StatusOnly();", 1, nullptr},
      {u"return new ButtonSprite.Listener();", 1, nullptr},
  };
  // Compiles and runs the class texts alone first, so a mistake in them shows up here and not as a
  // failure of some listener case.
  EXPECT_EQ(Run((std::u16string(kClasses) + u"return 0;").c_str()), u"0");
  for (const Case& c : cases) {
    ASSERT_TRUE(Keep(u"l", (std::u16string(kClasses) + c.make).c_str()));
    Run(u"b.attachButtonListener(l);");
    // The parent's count runs on over all cases, so each check takes the difference around its own
    // push.
    const int before = parent.commands.load();
    Push();
    EXPECT_EQ(parent.commands.load() - before, c.commands) << std::string(c.make, c.make + 20);
    if (c.calls) {
      EXPECT_EQ(Run(u"return \"\" + l.n;"), c.calls);
    }
    // What a callback throws must end in the bridge. An exception left in the context would
    // disturb the next script that runs.
    EXPECT_FALSE(ctx->HasException());
    // Detached with null: the parent hears pushes again.
    Run(u"b.attachButtonListener(null);");
    EXPECT_EQ(button->GetButtonListener(), nullptr);
    const int after = parent.commands.load();
    Push();
    EXPECT_EQ(parent.commands.load() - after, 1);
    // Frees the global name for the next case, after the button has already let go of the
    // listener.
    Forget(u"l");
  }
  // The status-only listener saw the status changes of its pushes.
  ASSERT_TRUE(Keep(u"l", (std::u16string(kClasses) + u"return new StatusOnly();").c_str()));
  Run(u"b.attachButtonListener(l);");
  Push();
  // Status changes reach a listener that does not handle pushes. Only "some" is asked for, because
  // how many changes one push makes is not part of the test.
  EXPECT_NE(Run(u"return l.n;"), u"0");
}

// The button does not keep its listener alive: dropping the last script reference frees it, and
// the button's pointer becomes null with it. The next push therefore goes to the parent and the
// count moves from 0 to 1.
TEST_F(ButtonSpriteTest, AFreedListenerLeavesItsButtons) {
  ASSERT_TRUE(Keep(u"l", u"class Yes extends ButtonSprite.Listener { "
                         u"boolean onButtonPushed(ButtonSprite s, boolean r) { return true; } } "
                         u"return new Yes();"));
  Run(u"b.attachButtonListener(l);");
  Push();
  EXPECT_EQ(parent.commands.load(), 0);
  Forget(u"l");
  EXPECT_EQ(button->GetButtonListener(), nullptr);
  Push();
  EXPECT_EQ(parent.commands.load(), 1);
}

// The same listener takes the first push and, while the main context is aborted, lets the second
// one through, so the difference comes from the abort alone.
TEST_F(ButtonSpriteTest, AStoppedMachineAnswersFalse) {
  ASSERT_TRUE(Keep(u"l", u"class Yes extends ButtonSprite.Listener { "
                         u"boolean onButtonPushed(ButtonSprite s, boolean r) { return true; } } return new Yes();"));
  Run(u"b.attachButtonListener(l);");
  Push();
  EXPECT_EQ(parent.commands.load(), 0);
  // The listener is not called: the push reaches the parent.
  vm->GetMainContext()->Abort();
  Push();
  // The abort is lifted before the test ends, because TearDown still has to run a script to remove
  // the button.
  vm->GetMainContext()->ClearAbort();
  EXPECT_EQ(parent.commands.load(), 1);
}

// The last reference to the listener goes on this thread while the other one is inside pushes. How
// many pushes each side receives depends on timing, so only the state after the join is checked.
TEST_F(ButtonSpriteTest, ReleasedWhileTheUIThreadPushes) {
  constexpr int kPushes = 10000;
  ASSERT_TRUE(Keep(u"l", u"class C extends ButtonSprite.Listener { var n = 0; "
                         u"boolean onButtonPushed(ButtonSprite s, boolean r) { n++; return true; } } "
                         u"return new C();"));
  Run(u"b.attachButtonListener(l);");
  // The test's reference becomes the last one.
  Kavren::KSObject* listener = vm->GetMember(ctx, u"l");
  Forget(u"l");
  std::atomic<int> pushed{0};
  std::thread ui([&] {
    for (int i = 0; i < kPushes; ++i) {
      Push();
      pushed.fetch_add(1, std::memory_order_release);
    }
  });
  while (pushed.load(std::memory_order_acquire) < kPushes / 10) std::this_thread::yield();
  // By now at least 1000 of the 10000 pushes are done, so the release falls among running pushes
  // and not before the thread has started. It frees the listener, since no other reference is
  // left.
  ctx->ReleaseObject(listener);
  // Joined before the button is looked at, so the checks below have it to themselves.
  ui.join();
  EXPECT_EQ(button->GetButtonListener(), nullptr);
  // After the release every push reached the parent.
  const int before = parent.commands.load();
  Push();
  EXPECT_EQ(parent.commands.load() - before, 1);
}

// A plain sprite is wrapped under the name ButtonSprite, so the script finds the methods, but the
// engine object behind it is no button. Each method has to raise by looking at the object itself
// and not at the wrapper's class.
TEST_F(ButtonSpriteTest, MethodsCheckTheirReceiver) {
  MirelGL::MGLSprite plain;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"fake", Kavren::WrapEngineObject(ctx, &plain, u"ButtonSprite")));
  const char16_t* const texts[] = {
      u"return fake.getButtonStatus();",
      u"fake.enableDrag(true); return 1;",
      u"return fake.createSimpleRectButton(new Size(1, 1), null);",
  };
  for (const char16_t* text : texts) EXPECT_EQ(Run(text), u"!this が ButtonSprite ではありません");
  // The sprite lives on this function's stack, so its wrapper has to go before the function
  // returns.
  Forget(u"fake");
}

// A listener that rearranges itself, or lets go of its button, inside its
// own callback: the push ends, and later pushes see the new arrangement.
TEST_F(ButtonSpriteTest, ListenersRearrangedInsideTheirOwnCallback) {
  // The Swaps listener stores its successor in a field because the button holds no reference: a
  // listener known only to the button would be freed as soon as the callback ends.
  const char16_t* const kClasses =
      u"class Leaves extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onButtonPushed(ButtonSprite s, boolean r) { n++; s.attachButtonListener(null); return true; } } "
      u"class Swaps extends ButtonSprite.Listener { var n = 0; var next = null; "
      u"  boolean onButtonPushed(ButtonSprite s, boolean r) { n++; next = new Leaves(); "
      u"    s.attachButtonListener(next); return true; } } "
      u"class Again extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onButtonPushed(ButtonSprite s, boolean r) { n++; s.attachButtonListener(this); "
      u"    s.setButtonStyle(s.getButtonStyle()); return true; } } "
      u"class Status extends ButtonSprite.Listener { var n = 0; "
      u"  boolean onChangedButtonStatus(ButtonSprite s) { n++; s.attachButtonListener(null); return false; } } ";
  // The second push shows who is attached after the first. Leaves has gone, so the parent gets one
  // command; Swaps has handed over to a Leaves that answers true, so the parent gets none and the
  // first listener's count stays 1; Again is still attached and counts 2. Status detaches at its
  // first status change, so both pushes reach the parent.
  const struct {
    const char16_t* make;
    int firstCommands, secondCommands;
    const char16_t* calls;  // of the first listener
  } cases[] = {
      {u"return new Leaves();", 0, 1, u"1"},
      {u"return new Swaps();", 0, 0, u"1"},
      {u"return new Again();", 0, 0, u"2"},
      {u"return new Status();", 1, 1, u"1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.make, c.make + 18));
    ASSERT_TRUE(Keep(u"l", (std::u16string(kClasses) + c.make).c_str()));
    Run(u"b.attachButtonListener(l);");
    int before = parent.commands.load();
    Push();
    EXPECT_EQ(parent.commands.load() - before, c.firstCommands);
    before = parent.commands.load();
    Push();
    EXPECT_EQ(parent.commands.load() - before, c.secondCommands);
    EXPECT_FALSE(ctx->HasException());
    EXPECT_EQ(Run(u"return l.n;"), c.calls);
    // Detaches whatever the callbacks left attached, which for Swaps is not the listener in "l",
    // before the next case starts.
    Run(u"b.attachButtonListener(null);");
    Forget(u"l");
  }
}

// The script thread attaches, replaces and drops listeners while the UI
// thread pushes; every push ends in the listener or the parent.
TEST_F(ButtonSpriteTest, ListenersReplacedFromAnotherThreadWhileTheUIThreadPushes) {
  const std::u16string kClass =
      u"class C extends ButtonSprite.Listener { var n = 0; "
      u"boolean onButtonPushed(ButtonSprite s, boolean r) { n++; return true; } } ";
  // This listener stays referenced by a global through the whole run, while the ones made in the
  // steps may be freed at any moment during a push.
  ASSERT_TRUE(Keep(u"kept", (kClass + u"return new C();").c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> pushes{0};
  std::thread ui([&] {
    while (!stop.load(std::memory_order_acquire)) {
      Push();
      pushes.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // The steps cover a listener nobody references, a lasting one, one whose variable is cleared
  // after attaching, none at all, and a replacement right after attaching.
  const std::u16string steps[] = {
      kClass + u"b.attachButtonListener(new C()); return 1;",
      u"b.attachButtonListener(kept); return 1;",
      kClass + u"var k = new C(); b.attachButtonListener(k); k = null; return 1;",
      u"b.attachButtonListener(null); return 1;",
      kClass + u"var k = new C(); b.attachButtonListener(k); b.attachButtonListener(kept); return 1;",
  };
  // Each of the five steps runs 80 times. The last round is i = 399, which is step 4, so the loop
  // ends with "kept" attached and it has to be detached before the final check.
  for (int i = 0; i < 400; ++i) EXPECT_EQ(Run(steps[i % 5].c_str()), u"1");
  stop.store(true, std::memory_order_release);
  ui.join();
  // Without a single push from the other thread the loop would have tested nothing but the script
  // side.
  EXPECT_GT(pushes.load(), 0);
  Run(u"b.attachButtonListener(null);");
  Forget(u"kept");
  const int before = parent.commands.load();
  Push();
  EXPECT_EQ(parent.commands.load() - before, 1);
}

// Style records and colour lists that lie: arrays of every length, null
// and wrong elements, colours past the int range, members of other types.
TEST_F(ButtonSpriteTest, StylesAndColourListsOfEveryShape) {
  // A null result means the answer itself is left open: the case has to come back without leaving
  // an exception, and the button has to work afterwards. The cases share one button, so each
  // starts from the style the one before it left.
  const ScriptCase cases[] = {
      {u"return \"\" + b.createSimpleRectButton(new Size(4, 4), new int[0]) + "
       u"b.createSimpleRectButton(new Size(4, 4), new int[20]) + b.createSimpleRectButton(new Size(-4, 0), null);",
       nullptr},
      {u"var c = new int[3]; c[0] = 0xFF112233; c[1] = -1; c[2] = 0x80000000; b.createSimpleRectButton(new Size(4, 4), c); "
       u"var s = b.getButtonStyle(); return \"\" + s.rgbaBackColor.length + \",\" + s.rgbaBackColor[0] + \",\" + "
       u"s.rgbaBackColor[1] + \",\" + s.rgbaBackColor[2] + \",\" + s.rgbaBackColor[3];",
       nullptr},
      // A style whose arrays are short, long, null or hold strangers.
      {u"var s = b.getButtonStyle(); s.rgbaBackColor[7] = -2; "
       u"b.setButtonStyle(s); return \"\" + b.getButtonStyle().rgbaBackColor[7];",
       u"-2"},
      {u"var s = b.getButtonStyle(); s.maskStatus = -1; s.typeButton = 1 << 40; b.setButtonStyle(s); "
       u"return b.newButtonImageReference(-7) == null && b.newButtonImageReference(1 << 30) == null;",
       u"true"},
      {u"var s = new ButtonSprite.ButtonStyle(); b.setButtonStyle(s); b.setButtonStyle(null); "
       u"return b.getButtonStyle() instanceof ButtonSprite.ButtonStyle;",
       u"true"},
      {u"var t = new TextSprite.TextStyle(); t.font = null; t.context = null; t.decoration = 3; "
       u"return \"\" + b.createSimpleTextButton(t, new Size(2, 2), new int[1], new int[9], -1, 99);",
       nullptr},
      {u"return b.createSimpleTextButton(null, new Size(2, 2), null, null);", u"!textStyle 引数が null です"},
      {u"return b.createSimpleButton(new Image[9], true, null, new Int32Array(1), new TextSprite.TextStyle(), "
       u"null, null);",
       nullptr},
      {u"b.setButtonSize(-1, 1 << 31); b.setButtonStatus(-5); b.setButtonStatus(1 << 30); "
       u"b.setButtonRepeat(true, -1, -1); b.enableDrag(true, -9); return b.getButtonStatus() >= -1;",
       u"true"},
  };
  for (const ScriptCase& c : cases) {
    // Run turns an exception into text and clears it, so a case expecting a "!" message still
    // passes the exception check at the end of the loop.
    const std::u16string got = Run(c.text);
    if (c.result) {
      EXPECT_EQ(got, c.result) << std::string(c.text, c.text + 40);
    }
    // Whatever the record, pushes and the button's extent still hold.
    Push();
    MirelGL::MGLImageRect extent;
    // Asks for the extent even after negative sizes and replaced styles, because it is computed
    // from what the case has just stored.
    button->GetRectangle(&extent);
    // Stops at the first exception left behind, since the cases after it would start from a
    // disturbed context.
    ASSERT_FALSE(ctx->HasException());
  }
  // The colours past the int range keep their 32 bits through a round trip.
  EXPECT_EQ(Run(u"var c = new int[1]; c[0] = 0xFF112233; b.createSimpleRectButton(new Size(4, 4), c); "
                u"var s = b.getButtonStyle(); b.setButtonStyle(s); return b.getButtonStyle().rgbaBackColor[0] == c[0];"),
            u"true");
}

}  // namespace
