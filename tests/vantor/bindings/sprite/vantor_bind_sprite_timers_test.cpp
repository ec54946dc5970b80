// Timers and mouse listeners made by scripts: what their answers do to the
// sprite's list, what reaches the script, the pointer records the
// listener keeps, which arguments the Sprite methods refuse, and a script
// thread dropping them while another thread delivers. The fixture checks
// that both heaps return to their starting counts.
#include <atomic>
#include <thread>

#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_timers_test {

using MirelGL::MGLSpriteMouseStateListener;

// Adds calls with one argument to the fixture. Declaring Value and Raised here would hide the base
// versions, so both are brought back in by using declarations.
class AdapterScript : public SpriteScript {
 protected:
  using SpriteScript::Raised;
  using SpriteScript::Value;
  // The value of name(argument), the argument of the given type code.
  int64_t Value(const char16_t* name, int64_t argument, int32_t code = typeInt64) {
    // The type code has to match the script parameter: long takes the default, int needs
    // typeInt32. A negative argument is sign-extended into the 64-bit slot.
    const LValue value(code, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. The slot is returned even after a failure.
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::string Raised(const char16_t* name, LObject* object) {
    // The added reference travels with the argument; nothing here gives it back, and the caller's
    // own reference stays the caller's.
    LPtr<LObject>::AddRef(object);
    const LValue value(object);
    return ExceptionText(Run(Global(name), &value, 1));
  }
};

// Counting records each call and returns whatever answer the test set, as a long; Throwing counts
// before it raises, so its calls can still be read; Silent has no handler at all. The globals keep
// the timers alive, since the sprite's list does not, and drop is how a test ends them.
constexpr char16_t kTimers[] =
    u"class Counting extends Quillon4.SpriteTimer { public long calls; public long last; public long answer;\n"
    u"  public Quillon4.Sprite seen;\n"
    u"  public long onTimer(Quillon4.Sprite s, uint ms) { calls++; last = ms; seen = s; return answer; } }\n"
    u"class Throwing extends Quillon4.SpriteTimer { public long calls;\n"
    u"  public boolean onTimer(Quillon4.Sprite s, uint ms) { calls++; Object o = null; o.toString(); return false; } }\n"
    u"class Silent extends Quillon4.SpriteTimer { }\n"
    u"Counting t; Throwing th; Silent si;\n"
    u"long make(long answer) { t = new Counting(); t.answer = answer; th = new Throwing(); si = new Silent(); return 0; }\n"
    u"long addTwice() { Quillon4.Sprite s = engineSprite(); s.addTimer(t); s.addTimer(t); return 0; }\n"
    u"long addOthers() { Quillon4.Sprite s = engineSprite(); s.addTimer(th); s.addTimer(si); return 0; }\n"
    u"long remove() { engineSprite().removeTimer(t); return 0; }\n"
    u"long removeAll() { engineSprite().removeAllTimers(); return 0; }\n"
    u"long calls() { return t.calls; }\n"
    u"long last() { return t.last; }\n"
    u"long thrown() { return th.calls; }\n"
    u"long seenIs(long x) { if (t.seen == null) return 0; double* q = t.seen.getPosition(); return q[0] == x ? 1 : 0; }\n"
    u"long addAny(Quillon4.SpriteTimer any) { engineSprite().addTimer(any); return 0; }\n"
    u"long nullTimer() { engineSprite().removeTimer(null); return 0; }\n"
    u"long drop() { t = null; th = null; si = null; return 0; }\n";

TEST_F(AdapterScript, TheTimersAnswerDecidesWhetherItStaysListed) {
  struct Case {
    int64_t answer;
    int64_t callsAfterThree;
    uint32_t listedAfter;
  };
  // false stays; true and any other integer drop it after one run.
  const Case cases[] = {{0, 3, 1}, {1, 1, 0}, {2, 1, 0}};
  Script(kTimers);
  // Each case gets a new sprite and new timers, so no count carries over.
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    Value(u"make", c.answer);
    EXPECT_EQ(Value(u"addTwice"), 0);
    // The script added the same timer twice. Were it listed twice, an answer of 0 would give six
    // calls after three updates instead of three.
    EXPECT_EQ(sprite->GetTimerCount(), 1u) << "listed once";
    // With answer 1 or 2 the first update empties the list, so the other two find nothing to call.
    for (int i = 0; i < 3; ++i) sprite->UpdateFrame(40);
    EXPECT_EQ(Value(u"calls"), c.callsAfterThree) << c.answer;
    EXPECT_EQ(sprite->GetTimerCount(), c.listedAfter) << c.answer;
    EXPECT_EQ(Value(u"last"), 40);
    // Released while the sprite still exists; for answer 0 the timer is still listed at this
    // point, which covers release of a listed timer.
    Value(u"drop");
    Drop(sprite);
  }
}

TEST_F(AdapterScript, AThrowingOrMissingHandlerRunsOnce) {
  MGLSprite* sprite = Own();
  Script(kTimers);
  Value(u"make", 0);
  Value(u"addOthers");
  EXPECT_EQ(sprite->GetTimerCount(), 2u);
  // One update takes both off the list: the exception from Throwing and the missing handler of
  // Silent each end the timer, although neither gave an answer.
  sprite->UpdateFrame(10);
  EXPECT_EQ(sprite->GetTimerCount(), 0u);
  // A second update is needed to show that the thrower is really gone; its count must stay at 1.
  sprite->UpdateFrame(10);
  EXPECT_EQ(Value(u"thrown"), 1);
  Value(u"drop");
}

// The elapsed time goes unsigned; each sprite calls with itself.
TEST_F(AdapterScript, OneTimerOnTwoSpritesIsCalledByEach) {
  MGLSprite* first = Own();
  // The x position marks the sprite: seenIs compares it to tell which sprite the timer was called
  // with.
  first->SetPosition(1, 0);
  Script(kTimers);
  Value(u"make", 0);
  Value(u"addTwice");
  // Own also makes the new sprite the one engineSprite returns, so the next addTwice lists the
  // timer on the second sprite as well.
  MGLSprite* second = Own();
  second->SetPosition(2, 0);
  Value(u"addTwice");
  // Read as signed 32 bits this time would be -2147483648; the script has to see 2147483648.
  first->UpdateFrame(0x80000000u);
  EXPECT_EQ(Value(u"last"), int64_t(0x80000000u));
  EXPECT_EQ(Value(u"seenIs", 1), 1);
  second->UpdateFrame(5);
  EXPECT_EQ(Value(u"seenIs", 2), 1);
  EXPECT_EQ(Value(u"calls"), 2);
  // Acts on the current engine sprite, the second, so the first keeps its entry until removeAll
  // below.
  Value(u"remove");
  second->UpdateFrame(5);
  EXPECT_EQ(Value(u"calls"), 2) << "removed";
  EXPECT_EQ(second->GetTimerCount(), 0u);
  EXPECT_EQ(first->GetTimerCount(), 1u);
  // Points engineSprite back at the first sprite for removeAll.
  EngineSprite() = first;
  Value(u"removeAll");
  EXPECT_EQ(first->GetTimerCount(), 0u);
  // The script's release deletes the timer; the sprite's update then
  // calls nothing (the sanitizer and the heap counts watch).
  EngineSprite() = second;
  Value(u"addTwice");
  // The timer is still listed on the second sprite when its last script reference goes.
  Value(u"drop");
  second->UpdateFrame(5);
}

// A null timer, or a plain engine timer behind a script object, is no
// Vantor adapter.
TEST_F(AdapterScript, TimerMethodsRefuseOtherArguments) {
  Own();
  Script(kTimers);
  LObject* object = Instance(u"Quillon4.SpriteTimer");
  ASSERT_NE(object, nullptr);
  auto* plain = new MirelGL::MGLSpriteTimer;
  // Puts a plain engine timer behind a script object of the right class, so a check of the script
  // class alone would let it through.
  LNativeObj::SetNativeObject(object, MakeReference(plain));
  EXPECT_EQ(Raised(u"addAny", object), kNull);
  EXPECT_EQ(Raised(u"nullTimer"), kNull);
  EXPECT_EQ(EngineSprite()->GetTimerCount(), 0u);
  // The script object refers to the plain timer, so it goes first. The reference does not own the
  // timer, which is why the test deletes it.
  ReleaseInstances();
  delete plain;
}

// Handling stores the flags and count before it raises for a negative answer, so both can be read
// afterwards. Plain has no handlers and shows the pointer state by itself. Its helpers pack
// results: plainPoint gives x * 100 + y, plainDowns adds 10000 per pressed point, and -1 means
// nothing was found.
constexpr char16_t kListeners[] =
    u"class Plain extends Quillon4.SpriteMouseListener { }\n"
    u"class Handling extends Quillon4.SpriteMouseListener { public long calls; public long answer; public long flags;\n"
    u"  public long onButtonDown(Quillon4.Sprite s, double x, double y, ulong f) { calls++; flags = f;\n"
    u"    if (answer < 0) { Object o = null; o.toString(); } return answer; } }\n"
    u"Plain p; Handling h;\n"
    u"long make(long answer) { p = new Plain(); h = new Handling(); h.answer = answer; return 0; }\n"
    u"long attachPlain() { engineSprite().attachMouseListener(p); return 0; }\n"
    u"long attachHandling() { engineSprite().attachMouseListener(h); return 0; }\n"
    u"long detachPlain() { engineSprite().detachMouseListener(p); return 0; }\n"
    u"long detachHandling() { engineSprite().detachMouseListener(h); return 0; }\n"
    u"long nullListener() { engineSprite().attachMouseListener(null); return 0; }\n"
    u"long calls() { return h.calls; }\n"
    u"long flags() { return h.flags; }\n"
    u"long plainCount() { return p.getPointerCount(); }\n"
    u"long plainDown(int i) { return p.isLButtonDownAt(i) ? 1 : 0; }\n"
    u"long plainRight(int i) { return p.isRButtonDownAt(i) ? 1 : 0; }\n"
    u"long plainIndex(int id) { return p.findMouseIndexById(id); }\n"
    u"long plainPoint(int id) { double q[2]; if (!p.getMousePointAs(id, q)) return -1; return q[0] * 100 + q[1]; }\n"
    u"long plainPointShort() { double q[1]; p.getMousePointAt(0, q); return 0; }\n"
    u"long plainDowns() { double* d = p.enumerateLDownPoints(); if (d == null) return -1;\n"
    u"  return p.getLDownPointsCount() * 10000 + d[0] * 100 + d[1]; }\n"
    u"long drop() { p = null; h = null; return 0; }\n"
    u"long button(long f) { return Quillon4.SpriteMouseListener.getButtonID(f); }\n"
    u"long mouse(long f) { return Quillon4.SpriteMouseListener.getMouseID(f); }\n"
    u"long touch(long f) { return Quillon4.SpriteMouseListener.isFromTouch(f) ? 1 : 0; }\n";

// The adapter the sprite refers to; null when none.
MGLSpriteMouseStateListener* Listener(MGLSprite* sprite) {
  return zsl_cast<MGLSpriteMouseStateListener>(sprite->GetMouseListener());
}

TEST_F(AdapterScript, APlainListenerKeepsThePointerRecords) {
  MGLSprite* sprite = Own();
  Script(kListeners);
  Value(u"make", 0);
  EXPECT_EQ(Value(u"attachPlain"), 0);
  MGLSpriteMouseStateListener* listener = Listener(sprite);
  ASSERT_NE(listener, nullptr);
  // With no left button down the script gets null for the points, which the helper turns into -1.
  EXPECT_EQ(Value(u"plainDowns"), -1);
  EXPECT_EQ(Value(u"plainIndex", 0, typeInt32), -1);
  // No handler: false, and the press still shows.
  EXPECT_FALSE(listener->OnButtonDown(sprite, 3, 4, 0));
  EXPECT_EQ(Value(u"plainDown", 0, typeInt32), 1);
  // One point at (3, 4): 1 * 10000 + 3 * 100 + 4 = 10304.
  EXPECT_EQ(Value(u"plainDowns"), 10000 + 304);
  // Button id 3 moves the record and sets no flag.
  EXPECT_FALSE(listener->OnButtonDown(sprite, 7, 8, 0x30000));
  // The event carried mouse id 0 again, so the existing record moved to (7, 8) and no second one
  // was made.
  EXPECT_EQ(Value(u"plainPoint", 0, typeInt32), 708);
  EXPECT_EQ(Value(u"plainRight", 0, typeInt32), 0);
  // Touch ids 0 and 1 make two records; after 0 leaves, 1 is first.
  EXPECT_FALSE(listener->OnButtonDown(sprite, 1, 2, 0x1000001 | 0x10000));
  EXPECT_EQ(Value(u"plainCount"), 2);
  // This press had button id 1 in bits 16 and up, which is the right button; the touch record sits
  // at index 1.
  EXPECT_EQ(Value(u"plainRight", 1, typeInt32), 1);
  listener->OnMouseLeave(sprite, 0);
  EXPECT_EQ(Value(u"plainCount"), 1);
  // The record with id 1 moved from index 1 to index 0. An index holds only until a record leaves,
  // so code that follows a pointer has to look it up by id.
  EXPECT_EQ(Value(u"plainIndex", 1, typeInt32), 0);
  EXPECT_EQ(Value(u"plainPoint", 1, typeInt32), 102);
  EXPECT_EQ(Value(u"plainPoint", 5, typeInt32), -1);
  // One double is 8 bytes, half of the point that would be written.
  EXPECT_EQ(Raised(u"plainPointShort"), kNull);
  // Deletes the adapter, so the listener pointer above must not be used after this call.
  Value(u"drop");
  EXPECT_EQ(sprite->GetMouseListener(), nullptr) << "the script's release clears the sprite's reference";
}

TEST_F(AdapterScript, AHandlersAnswerAndExceptionReachTheSprite) {
  struct Case {
    int64_t answer;
    bool handled;
  };
  // An integer 2 is true; a throwing handler answers false and is called
  // again at the next event.
  const Case cases[] = {{0, false}, {2, true}, {-1, false}};
  Script(kListeners);
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    Value(u"make", c.answer);
    Value(u"attachHandling");
    MGLSpriteMouseStateListener* listener = Listener(sprite);
    ASSERT_NE(listener, nullptr);
    // The top bit makes the value negative if it is treated as signed on the way; 0x10000 is
    // button id 1.
    const uint64_t flags = 0x8000000000010000ull;
    EXPECT_EQ(listener->OnButtonDown(sprite, 1, 1, flags), c.handled) << c.answer;
    // The second event matters for the answer -1: a timer that throws is dropped, but a listener
    // that throws stays attached, so two calls are counted in all three cases.
    EXPECT_EQ(listener->OnButtonDown(sprite, 1, 1, flags), c.handled) << c.answer;
    EXPECT_EQ(Value(u"calls"), 2);
    EXPECT_EQ(uint64_t(Value(u"flags")), flags) << "flags arrive unsigned";
    Value(u"drop");
    Drop(sprite);
  }
}

TEST_F(AdapterScript, DetachKeepsAnotherListenerAndWrongArgumentsRaise) {
  MGLSprite* sprite = Own();
  Script(kListeners);
  Value(u"make", 0);
  Value(u"attachHandling");
  MGLSpriteMouseStateListener* attached = Listener(sprite);
  // The plain listener was not attached, so detaching it must leave the sprite's reference as it
  // is.
  Value(u"detachPlain");
  EXPECT_EQ(Listener(sprite), attached);
  EXPECT_EQ(Raised(u"nullListener"), kNull);
  EXPECT_EQ(Listener(sprite), attached);
  Value(u"detachHandling");
  EXPECT_EQ(sprite->GetMouseListener(), nullptr);
  Value(u"drop");
}

// A plain engine listener behind a script object is no Vantor adapter.
TEST_F(AdapterScript, APlainEngineListenerIsRefused) {
  MGLSprite* sprite = Own();
  Script(u"long attach(Quillon4.SpriteMouseListener l) { engineSprite().attachMouseListener(l); return 0; }\n");
  LObject* object = Instance(u"Quillon4.SpriteMouseListener");
  ASSERT_NE(object, nullptr);
  auto* plain = new MGLSpriteMouseStateListener;
  // The class of the script object is right and the engine object behind it is not an adapter, so
  // the refusal has to come from looking at the engine object.
  LNativeObj::SetNativeObject(object, MakeReference(plain));
  EXPECT_EQ(Raised(u"attach", object), kNull);
  EXPECT_EQ(sprite->GetMouseListener(), nullptr);
  // The script object goes before the listener it refers to; the test owns the listener and
  // deletes it itself.
  ReleaseInstances();
  delete plain;
}

TEST_F(AdapterScript, TheFlagFieldsReadTheFirstSlot) {
  struct Case {
    int64_t flags, button, mouse, touch;
  };
  // Mouse id is the low 16 bits, button id the 8 bits above them, touch the bit 0x1000000. So
  // 0x1020003 is button 2, mouse 3, from touch. The row with -1 shows that the fields are cut out
  // without sign: 255 and 65535.
  const Case cases[] = {{0x10005, 1, 5, 0}, {0x1020003, 2, 3, 1}, {-1, 0xFF, 0xFFFF, 1}, {0, 0, 0, 0}};
  Script(kListeners);
  for (const Case& c : cases) {
    EXPECT_EQ(Value(u"button", c.flags), c.button) << c.flags;
    EXPECT_EQ(Value(u"mouse", c.flags), c.mouse) << c.flags;
    EXPECT_EQ(Value(u"touch", c.flags), c.touch) << c.flags;
  }
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_bind_sprite_timers_test {

// The timer and the listener are locals and are not detached, so both lose their last script
// reference as round returns, while the sprite still lists them.
constexpr char16_t kRace[] =
    u"class Counting extends Quillon4.SpriteTimer { public long calls;\n"
    u"  public boolean onTimer(Quillon4.Sprite s, uint ms) { calls++; return false; } }\n"
    u"class Handling extends Quillon4.SpriteMouseListener { public long calls;\n"
    u"  public boolean onButtonDown(Quillon4.Sprite s, double x, double y, ulong f) { calls++; return true; } }\n"
    u"long round() { Quillon4.Sprite s = engineSprite(); Counting t = new Counting(); Handling h = new Handling();\n"
    u"  s.addTimer(t); s.attachMouseListener(h); return 0; }\n";

// A script thread makes and drops a listener and a timer round after round
// while another thread delivers presses and updates through the sprite's
// own brackets: every delivery either calls a live script object or finds
// it gone.
TEST_F(AdapterScript, DroppingWhileAnotherThreadDeliversIsSafe) {
  MGLSprite* sprite = Own();
  Script(kRace);
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread deliverer([&] {
    // Runs at least 10000 times and then on until the script rounds have ended, so deliveries do
    // not stop while objects are still being dropped.
    for (int i = 0; i < 10000 || !done.load(); ++i) {
      // The listener may be dropped at any moment by the other thread, so it is used only between
      // the acquire and ReleaseCall. Null means no listener is attached just now.
      if (MirelGL::MGLSpriteMouseListener* listener = sprite->AcquireMouseListener()) {
        listener->OnButtonDown(sprite, 1, 1, 0);
        listener->ReleaseCall();
      }
      sprite->UpdateFrame(1);
      delivered.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) Value(u"round");
  // Set after the last round; setting it earlier would let the deliverer stop while rounds were
  // still running.
  done = true;
  // The thread captures the locals and the sprite by reference, so it has to end before the checks
  // below and before this function returns.
  deliverer.join();
  EXPECT_GE(delivered.load(), 10000);
  sprite->UpdateFrame(1);
  // No round detached its listener; the release alone must have cleared the sprite's reference.
  EXPECT_EQ(sprite->GetMouseListener(), nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_bind_sprite_timers_test {

using MirelGL::MGLSpriteKeyListener;

// The handlers store what they receive in fields, which the small functions below hand back. For
// onStartComposition, mode 1 fills the area and returns true, mode 2 writes to the point but
// returns false. In rctArea the bytes 0, 4, 8 and 12 are the low bytes of four 32-bit fields.
constexpr char16_t kKeys[] =
    u"class Keys extends Quillon4.SpriteKeyListener { public long key; public long flags; public long ch;\n"
    u"  public long answer; public String text; public long mode; public String command; public long param;\n"
    u"  public boolean onKeyDown(Quillon4.Sprite s, long k, ulong f) { key = k; flags = f; return answer != 0; }\n"
    u"  public boolean onChar(Quillon4.Sprite s, uint c) { ch = c; return true; }\n"
    u"  public boolean onStartComposition(Quillon4.Sprite s, Quillon4.InputStartComposition c) {\n"
    u"    if (mode == 1) { uint8* a = c.rctArea; a[0] = 1; a[4] = 2; a[8] = 3; a[12] = 4; return true; }\n"
    u"    if (mode == 2) { uint8* p = c.ptStart; p[0] = 9; return false; } return true; }\n"
    u"  public boolean onCompositionString(Quillon4.Sprite s, Quillon4.InputCompositionString c) {\n"
    u"    text = c.strComposition; return true; }\n"
    u"  public boolean onCommand(Quillon4.Sprite s, String c, long p, long code, int pr, boolean o) {\n"
    u"    command = c; param = p; return true; } }\n"
    u"Keys k;\n"
    u"long make(long mode) { k = new Keys(); k.mode = mode; engineSprite().attachKeyListener(k); return 0; }\n"
    u"long key() { return k.key; }\n"
    u"long flags() { return k.flags; }\n"
    u"long ch() { return k.ch; }\n"
    u"long param() { return k.param; }\n"
    u"long text(String expected) { return k.text == expected ? 1 : 0; }\n"
    u"long command(String expected) { return k.command == expected ? 1 : 0; }\n"
    u"long detach() { engineSprite().detachKeyListener(k); return 0; }\n"
    u"long drop() { k = null; return 0; }\n";

MGLSpriteKeyListener* KeyListener(MGLSprite* sprite) { return sprite->GetKeyListener(); }

TEST_F(AdapterScript, KeyValuesArriveWithTheirSigns) {
  MGLSprite* sprite = Own();
  Script(kKeys);
  Value(u"make", 0);
  MGLSpriteKeyListener* listener = KeyListener(sprite);
  ASSERT_NE(listener, nullptr);
  // The key is unsigned on the engine side and a long in the script, so the cast value comes back
  // as -5. The flags go into a ulong and keep their top bit.
  EXPECT_FALSE(listener->OnKeyDown(sprite, uint64_t(-5), 0x8000000000000001ull));
  EXPECT_EQ(Value(u"key"), -5);
  EXPECT_EQ(uint64_t(Value(u"flags")), 0x8000000000000001ull);
  EXPECT_TRUE(listener->OnChar(sprite, 0x1F600));
  // The character is cut to its low 16 bits on the way: 0x1F600 arrives as 0xF600.
  EXPECT_EQ(Value(u"ch"), 0xF600);
  // No onKeyUp: false.
  EXPECT_FALSE(listener->OnKeyUp(sprite, 1, 0));
  EXPECT_TRUE(listener->OnCommand(sprite, u"go", 7, 0, 1, true));
  EXPECT_EQ(Value(u"param"), 7);
  Value(u"detach");
  EXPECT_EQ(sprite->GetKeyListener(), nullptr);
  Value(u"drop");
}

TEST_F(AdapterScript, ACompositionStartFillsOnlyWhatTheScriptGave) {
  struct Case {
    int64_t mode;
    bool answer;
    uint32_t flags;
  };
  // True: the structure's blocks are always there (declared inline), so
  // point and area are both taken, the font not (null); false: the record
  // untouched.
  const Case cases[] = {
      {1, true, MGLSpriteKeyListener::StartComposition::flagStart | MGLSpriteKeyListener::StartComposition::flagArea},
      {2, false, 0x40}};
  Script(kKeys);
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    Value(u"make", c.mode);
    MGLSpriteKeyListener::StartComposition start;
    // Values the script does not give, so that an untouched record can be told from one that was
    // filled in: the flag 0x40 and the point (5, 6).
    start.nFlags = 0x40;
    start.ptStart = MirelGL::MGLPoint(5, 6);
    EXPECT_EQ(KeyListener(sprite)->OnStartComposition(sprite, &start), c.answer);
    EXPECT_EQ(start.nFlags, c.flags) << c.mode;
    // On true the point comes from the script's block, which mode 1 left at zero. On false the 9
    // that mode 2 wrote stays in the script's block and the record keeps 5.
    EXPECT_EQ(start.ptStart.x, c.answer ? 0 : 5) << c.mode;
    if (c.answer) {
      EXPECT_EQ(start.rctArea.x, 1);
      EXPECT_EQ(start.rctArea.h, 4);
    }
    Value(u"drop");
    Drop(sprite);
  }
}

TEST_F(AdapterScript, ACompositionStringIsClampedToTheText) {
  struct Case {
    int32_t start, count;
    const char16_t* expected;
  };
  // Counted in the six characters of the text: start 3, count 2 is "de"; start 4, count 9 has two
  // characters left and gives "ef". The others try a negative start, a negative count and a start
  // at the very end.
  const Case cases[] = {{3, 2, u"de"}, {4, 9, u"ef"}, {-1, 2, u""}, {1, -1, u""}, {6, 1, u""}};
  MGLSprite* sprite = Own();
  Script(kKeys);
  Value(u"make", 0);
  for (const Case& c : cases) {
    MGLSpriteKeyListener::CompositionString composition;
    composition.strComposition = u"abcdef";
    composition.nStart = c.start;
    composition.nCount = c.count;
    EXPECT_TRUE(KeyListener(sprite)->OnCompositionString(sprite, &composition));
    LPtr<LObject> expected(new LStringObj(m_vm->GetStringClass(), c.expected));
    // The smart pointer keeps its own reference and the argument carries this second one, as in
    // Raised above.
    LPtr<LObject>::AddRef(expected.Ptr());
    const LValue value(expected.Ptr());
    // Run is called directly because the one-argument Value passes integers, not objects.
    const auto run = Run(Global(u"text"), &value, 1);
    EXPECT_EQ(run.value.m_slot, 1u) << c.start << " " << c.count;
  }
  Value(u"drop");
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_bind_sprite_timers_test {

// A reference let go before its end takes the holder and the adapter with
// it; its destructor then touches neither.
TEST_F(AdapterScript, AnAdapterReferenceReleasedEarlyForgetsTheAdapter) {
  auto* timer = new Vantor::LSpriteTimer(m_vm, nullptr);
  auto* holder = new MSystem::SSmartObject(timer);
  // Built by hand without a script object behind the timer, so the reference is the one thing that
  // can release the holder and the adapter.
  auto reference = std::make_shared<Vantor::LAdapterReference>(holder, &timer->Side());
  // After this call the timer and holder pointers above dangle and must not be used.
  reference->ReleaseReference();
  EXPECT_EQ(reference->GetTarget(), nullptr);
  // Runs the destructor on a reference already released; letting go of the holder a second time
  // would be a double delete.
  reference.reset();
}

}  // namespace
}  // namespace VantorCompilerTest
