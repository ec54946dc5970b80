// Window from scripts, over a window sprite the test owns (handed out as a
// Quillon4.Window): the Pointer checks before any engine call, the answers
// of a window without a display, postUIThread refused there (its procedure
// ended, which the heap counts show) and, under SDL's offscreen driver, a
// display opened once and functions posted to the UI thread, one posting
// another from there.
#include <atomic>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/ui_thread.h"
#include "support/eventually.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_window_test {

using MirelGL::MGLWindowSprite;

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

MGLWindowSprite*& TestWindow() {
  static MGLWindowSprite* window = nullptr;
  return window;
}
void WindowNative(LContext& context) {
  MirelGL::MGLAbstractWindow* window = TestWindow() ? TestWindow()->AsWindow() : nullptr;
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Window", window);
}

class WindowScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"window", WindowNative);
    TestWindow() = new MGLWindowSprite;
  }
  void TearDown() override {
    delete TestWindow();
    TestWindow() = nullptr;
    StructureScript::TearDown();
  }
  void Script(const std::u16string& text) { StructureScript::Script(u"native Quillon4.Window window();\n" + text); }
  int64_t Post(const char16_t* function) {
    LObject* object = Global(function);
    LPtr<LObject>::AddRef(object);  // the value takes a reference of its own
    const LValue value(object);
    const auto run = Run(Global(u"post"), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

// Every null or short Pointer raises, and nothing reaches the engine.
TEST_F(WindowScript, ShortOrNullRecordsRaise) {
  Script(u"long size4() { int s[1]; window().getDisplaySize(s); return 0; }\n"
         u"long sizeNull() { window().getDisplaySize(null); return 0; }\n"
         u"long init() { int s[1]; window().initWindowPosition(1, 2, s); return 0; }\n"
         u"long normal() { int s[2]; window().getNormalWindowPosition(null, s); return 0; }\n"
         u"long normalSize() { int p[2]; int s[1]; window().getNormalWindowPosition(p, s); return 0; }\n"
         u"long internal() { int r[4]; int d[3]; window().getInternalDisplayPosition(r, d); return 0; }\n"
         u"long cursor() { int p[1]; window().getCursorPosition(p, 0); return 0; }\n"
         u"long postNull() { window().postUIThread(null); return 0; }\n");
  for (const char16_t* name :
       {u"size4", u"sizeNull", u"init", u"normal", u"normalSize", u"internal", u"cursor", u"postNull"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
}

// Without a display: what the engine window answers, passed on; a posted
// function is refused, never run, and its procedure ended.
TEST_F(WindowScript, AWindowWithoutADisplay) {
  Script(u"long ran;\n"
         u"void body() { ran = ran + 1; }\n"
         u"long post(Function f) { return window().postUIThread(f) ? 1 : 0; }\n"
         u"long ran() { return ran; }\n"
         u"long answers() { Quillon4.Window w = window(); long r = 0; int s[2]; s[0] = 7; s[1] = 9;\n"
         u"  if (w.closeDisplay()) r |= 1; if (w.getRenderDevice() != null) r |= 2; if (w.isWindowActive()) r |= 4;\n"
         u"  if (!w.postUpdate(null)) r |= 8; int rect[4]; rect[0] = 0; rect[1] = 0; rect[2] = 4; rect[3] = 4;\n"
         u"  if (!w.postUpdate(rect)) r |= 16; w.setOptionalFlags(0x100000000); if (w.getOptionalFlags() != 0x100000000) r |= 32;\n"
         u"  w.setExteriorBackgroundFrame(1, 0xFF, null, new Quillon4.Image(), null, null, null); return r; }\n");
  EXPECT_EQ(Post(u"body"), 0);
  EXPECT_EQ(Value(u"ran"), 0);
  // Repaint requests fail without a display (8, 16); nothing else answers.
  EXPECT_EQ(Value(u"answers"), 8 | 16);
}

// A window that notes what its three switches were given.
class SwitchWindow : public MirelGL::MGLAbstractWindow {
 public:
  int32_t EnableChangePhysicalMode(bool enable) override { return Note(0, enable); }
  int32_t EnableZBuffer(bool enable) override { return Note(1, enable); }
  int32_t ShowCursor(bool show) override { return Note(2, show); }
  void* GetWindowHandle() override { return nullptr; }
  int32_t Note(int which, bool value) {
    given[which] = value ? 1 : 0;
    return 0;
  }
  int given[3] = {-1, -1, -1};
};

SwitchWindow*& TestSwitchWindow() {
  static SwitchWindow* window = nullptr;
  return window;
}
void SwitchWindowNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Window", TestSwitchWindow());
}
// An engine object of another class handed out as a Window.
MirelGL::MGLImage*& NotAWindow() {
  static MirelGL::MGLImage* image = nullptr;
  return image;
}
void NotAWindowNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Window", NotAWindow());
}

// Each switch reads its boolean as the machine's one byte: the bits above
// it in the word are not the value's (a word of 0x100 is false).
TEST_F(WindowScript, TheSwitchesReadTheirBooleansByte) {
  SwitchWindow window;
  TestSwitchWindow() = &window;
  m_vm->AddNativeFunction(u"switchWindow", SwitchWindowNative);
  m_vm->AddNativeFunction(u"wide", WideBooleanNative);
  Script(u"native Quillon4.Window switchWindow(); native boolean wide(long word);\n"
         u"long physical(long word) { return switchWindow().enableChangePhysicalMode(wide(word)) ? 1 : 0; }\n"
         u"long zbuffer(long word) { return switchWindow().enableZBuffer(wide(word)) ? 1 : 0; }\n"
         u"long cursor(long word) { return switchWindow().showCursor(wide(word)) ? 1 : 0; }\n");
  const struct {
    uint64_t word;
    int on;
  } cases[] = {{1, 1}, {0, 0}, {0x100, 0}, {0x101, 1}, {0xff00, 0}, {0x80, 1}, {0x100000000, 0}};
  const char16_t* switches[] = {u"physical", u"zbuffer", u"cursor"};
  for (const auto& c : cases) {
    for (int which = 0; which < 3; which++) {
      SCOPED_TRACE(testing::Message() << LString(switches[which]).ToMultiByte() << " " << c.word);
      window.given[which] = -1;
      const LValue word(typeInt64, c.word);
      const auto run = Run(Global(switches[which]), &word, 1);
      EXPECT_FALSE(run.exception) << ExceptionText(run);
      EXPECT_EQ(run.value.m_slot, 1u);
      EXPECT_EQ(window.given[which], c.on);
    }
  }
  TestSwitchWindow() = nullptr;
}

// A receiver that is null or of another class raises, through a generated
// opening and through one whose body reads its own arguments, and reaches
// no engine window.
TEST_F(WindowScript, AWrongReceiverRaises) {
  NotAWindow() = new MirelGL::MGLImage;
  m_vm->AddNativeFunction(u"notAWindow", NotAWindowNative);
  Script(u"native Quillon4.Window notAWindow();\n"
         u"long other() { notAWindow().closeDisplay(); return 0; }\n"
         u"long otherSwitch() { notAWindow().showCursor(true); return 0; }\n"
         u"long otherPost() { notAWindow().postUpdate(null); return 0; }\n"
         u"long otherLock() { notAWindow().lock(0); return 0; }\n"
         u"long none() { Quillon4.Window w = null; w.getDisplaySize(null); return 0; }\n"
         u"long noneHand() { Quillon4.Window w = null; w.postUpdate(null); return 0; }\n");
  for (const char16_t* name : {u"other", u"otherSwitch", u"otherPost", u"otherLock", u"none", u"noneHand"})
    EXPECT_EQ(Raised(name), kNull) << LString(name).ToMultiByte();
  delete NotAWindow();
  NotAWindow() = nullptr;
}

// The offscreen display: open once, posted functions run on the UI thread,
// and one posted from there runs before its post returns.
class WindowDisplayScript : public WindowScript {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    WindowScript::SetUp();
  }
  void TearDown() override {
    if (TestWindow()) TestWindow()->CloseDisplay();
    WindowScript::TearDown();
    platform::StopUiThread();
  }
};

TEST_F(WindowDisplayScript, OpensOnceAndRunsPostedFunctionsOnTheUiThread) {
  Script(u"long order;\n"
         u"void inner() { order = order * 10 + 2; }\n"
         u"void outer() { order = order * 10 + 1; if (window().postUIThread(inner)) order = order * 10 + 3; }\n"
         u"long post(Function f) { return window().postUIThread(f) ? 1 : 0; }\n"
         u"long order() { return order; }\n"
         u"long open() { return window().createDisplay(\"script window\", 0, 64, 48, 32, 60) ? 1 : 0; }\n"
         u"long size() { int s[2]; if (!window().getDisplaySize(s)) return -1; return s[0] * 1000 + s[1]; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  EXPECT_EQ(Value(u"open"), 0);
  EXPECT_EQ(Value(u"size"), 64 * 1000 + 48);
  EXPECT_EQ(Post(u"outer"), 1);
  EXPECT_TRUE(test_support::Eventually("the posted functions to run", [this] { return Value(u"order") == 123; }));
}

// A script's own WindowSprite reaches the Window methods through a cast:
// the Window it answers shares the engine window, which opens an offscreen
// display, runs a function posted to its UI thread, locks and closes.
TEST_F(WindowDisplayScript, AScriptsWindowSpriteServesAsItsWindow) {
  Script(u"Quillon4.WindowSprite ws; long ran;\n"
         u"void posted() { ran = ran + 1; }\n"
         u"long made() { ws = new Quillon4.WindowSprite(); Object o = ws; Quillon4.Window w = (Quillon4.Window)o;\n"
         u"  if (w == null) return -1; Quillon4.Sprite s = (Quillon4.Sprite)o; if (s == null) return -2;\n"
         u"  return w.createDisplay(\"sprite window\", 0, 64, 48, 32, 60) ? 1 : 0; }\n"
         u"long size() { int s[2]; Object o = ws; if (!((Quillon4.Window)o).getDisplaySize(s)) return -1;\n"
         u"  return s[0] * 1000 + s[1]; }\n"
         u"long post() { Object o = ws; return ((Quillon4.Window)o).postUIThread(posted) ? 1 : 0; }\n"
         u"long ran() { return ran; }\n"
         u"long locked() { Object o = ws; Quillon4.Window w = (Quillon4.Window)o; if (!w.lock(5000)) return 0;\n"
         u"  return w.unlock() ? 1 : 2; }\n"
         u"long closed() { Object o = ws; Quillon4.Window w = (Quillon4.Window)o; boolean c = w.closeDisplay();\n"
         u"  ws = null; return c ? 1 : 0; }\n"
         // A plain sprite is no window: the cast answers null.
         u"long plain() { Object o = new Quillon4.Sprite(); return (Quillon4.Window)o == null ? 1 : 0; }\n");
  ASSERT_EQ(Value(u"made"), 1);
  EXPECT_EQ(Value(u"size"), 64 * 1000 + 48);
  EXPECT_EQ(Value(u"post"), 1);
  EXPECT_TRUE(test_support::Eventually("the posted function to run", [this] { return Value(u"ran") == 1; }));
  EXPECT_EQ(Value(u"locked"), 1);
  EXPECT_EQ(Value(u"closed"), 1);
  EXPECT_EQ(Value(u"plain"), 1);
}

// Runs of the posted script function, counted by the host.
std::atomic<int64_t>& Ticks() {
  static std::atomic<int64_t> ticks{0};
  return ticks;
}
void TickNative(LContext&) { Ticks()++; }

// A host procedure that notes it ran: the UI thread's queue before it is
// done.
class Marker : public MSystem::SProcedure {
 public:
  explicit Marker(std::atomic<bool>* ran) : m_ran(ran) {}
  int32_t Run() override {
    m_ran->store(true);
    return 0;
  }
  void EndProcedure() override { delete this; }

 private:
  std::atomic<bool>* m_ran;
};

// The machine released while its posted functions wait on the UI thread
// (one may be running): they let their task and function go while the
// machine's classes live, and none runs afterwards; the heaps balance.
TEST_F(WindowDisplayScript, FunctionsPostedByAReleasedMachineNeverRun) {
  m_vm->AddNativeFunction(u"tick", TickNative);
  Script(u"native void tick();\n"
         // Slow enough that most are still queued when the machine goes.
         u"void posted() { long s = 0; for (int i = 0; i < 4000; i++) s = s + i; tick(); }\n"
         u"long open() { return window().createDisplay(\"posting window\", 0, 64, 48, 32, 60) ? 1 : 0; }\n"
         u"long flood() { long n = 0; for (int i = 0; i < 3000; i++) if (window().postUIThread(posted)) n++;\n"
         u"  return n; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  Ticks() = 0;
  ASSERT_EQ(Value(u"flood"), 3000);
  m_functions.clear();  // the fixture's own functions go while their classes live
  m_vm->Release();
  const int64_t ran = Ticks().load();
  std::atomic<bool> drained{false};
  ASSERT_EQ(TestWindow()->AsWindow()->PostUIThread(new Marker(&drained)), 0);
  EXPECT_TRUE(test_support::Eventually("the UI thread's queue to drain", [&] { return drained.load(); }));
  EXPECT_EQ(Ticks().load(), ran);
  EXPECT_LT(ran, 3000);
}

// A native releasing the machine from inside one of its own posted
// functions: the release does not wait for that run (which would never
// end); the machine goes once the run returned, and the rest of the queue
// never runs; the heaps balance.
LVirtualMachine*& Releasing() {
  static LVirtualMachine* machine = nullptr;
  return machine;
}
std::atomic<int64_t>& Released() {
  static std::atomic<int64_t> released{0};
  return released;
}
// Set by the test once it no longer calls into the machine.
std::atomic<bool>& MayRelease() {
  static std::atomic<bool> may{false};
  return may;
}
void ReleaseMachineNative(LContext&) {
  if (!test_support::Eventually("the test to let the machine go", [] { return MayRelease().load(); })) return;
  Releasing()->Release();
  Released()++;
}

TEST_F(WindowDisplayScript, AMachineReleasedFromItsOwnPostedFunctionGoesOnceTheRunReturns) {
  m_vm->AddNativeFunction(u"releaseMachine", ReleaseMachineNative);
  m_vm->AddNativeFunction(u"tick", TickNative);
  Script(u"native void releaseMachine(); native void tick();\n"
         u"void quit() { tick(); releaseMachine(); tick(); }\n"
         u"void later() { tick(); }\n"
         u"long open() { return window().createDisplay(\"quitting window\", 0, 64, 48, 32, 60) ? 1 : 0; }\n"
         u"long post() { long n = 0; if (window().postUIThread(quit)) n++;\n"
         u"  for (int i = 0; i < 100; i++) if (window().postUIThread(later)) n++; return n; }\n");
  ASSERT_EQ(Value(u"open"), 1);
  Ticks() = 0;
  Released() = 0;
  MayRelease() = false;
  Releasing() = m_vm;
  ASSERT_EQ(Value(u"post"), 101);
  m_functions.clear();  // the fixture's own functions go while their classes live
  MayRelease() = true;
  EXPECT_TRUE(test_support::Eventually("the release inside the posted function to return",
                                       [] { return Released().load() == 1; }));
  std::atomic<bool> drained{false};
  ASSERT_EQ(TestWindow()->AsWindow()->PostUIThread(new Marker(&drained)), 0);
  EXPECT_TRUE(test_support::Eventually("the UI thread's queue to drain", [&] { return drained.load(); }));
  // The posted function ran to its end; nothing queued after it ran.
  EXPECT_EQ(Ticks().load(), 2);
  MayRelease() = false;
  Releasing() = nullptr;
}

}  // namespace
}  // namespace VantorCompilerTest
