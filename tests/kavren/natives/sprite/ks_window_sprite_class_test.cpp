// "WindowSprite" and "Window": constants and structures, the window
// operations on a recording window sprite, and real windows of SDL's
// offscreen driver for creation, posted Runnables, pacing and the lock.
#include "kavren/natives/sprite/ks_window_sprite_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kavren/ks_thread.h"
#include "platform/ui_thread.h"
#include "sprite_test_support.h"
#include "system/s_procedure.h"
#include "system/s_system.h"


namespace ks_window_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLAbstractWindow;
using MirelGL::MGLWindowSprite;
using sprite_test::RecordingSprite;

// Window, system, files (Runnable) and sprite class groups.
constexpr int32_t kWindowGroups = 0x53;

// A window sprite that records what the bindings hand its window part.
class RecordingWindowSprite : public MGLWindowSprite {
 public:
  void PostSpriteUpdate(const MirelGL::MGLImageRect* rect) override {
    ++posts;
    whole = rect == nullptr;
    if (rect) last = *rect;
    MGLWindowSprite::PostSpriteUpdate(rect);
  }
  int32_t ProcessUserInput(int64_t msecLimit) override {
    limit = msecLimit;
    return 0;
  }
  RealPoint* ScreenPositionFromClient(RealPoint* point) override {
    point->x += 100;
    point->y += 200.5;
    return point;
  }
  int32_t SetStereoDisplayMode(const char16_t* method, uint64_t parameter) override {
    stereo = method;
    stereoParameter = parameter;
    return method[0] == u'A' ? 0 : 1;
  }
  bool IsSupportedStereoDisplayMode(const char16_t* method) override { return method[0] == u'I'; }
  int32_t GetDisplaySize(MirelGL::MGLSize* size) override {
    ++sizeCalls;
    size->w = 640;
    size->h = 480;
    return 0;
  }
  // Held instead of run when deferred, so the test runs it later.
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (!deferred) return MGLWindowSprite::PostUIThread(procedure);
    held = procedure;
    return 0;
  }
  int32_t posts = 0;
  bool whole = false;
  MirelGL::MGLImageRect last;
  int64_t limit = -1;
  std::u16string stereo;
  uint64_t stereoParameter = 0;
  int32_t sizeCalls = 0;
  bool deferred = false;
  MSystem::SProcedure* held = nullptr;
};

class WindowSpriteTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return kWindowGroups; }
  void KeepWindow(const char16_t* name, MGLWindowSprite* ws) { KeepWindow(name, static_cast<MirelGL::MGLSprite*>(ws)); }
  void KeepWindow(const char16_t* name, MirelGL::MGLSprite* sprite) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, Kavren::WrapEngineObject(ctx, sprite, u"WindowSprite")));
  }
};

TEST_F(WindowSpriteTest, ConstantsAreTheWindowsOwnValuesInOrder) {
  // The values scripts know, in declaration order.
  const Kavren::KSNativeConstant expected[] = {
      {u"modeWindow", 0},
      {u"modeNormal", 1},
      {u"modeFullScreen", 3},
      {u"modeExclusive", 7},
      {u"flagUseDblClick", 1},
      {u"flagAllowClose", 2},
      {u"flagBlackBack", 4},
      {u"flagEnableIME", 8},
      {u"flagAllowMinimize", 16},
      {u"flagGrantScreenSave", 32},
      {u"flagGrantMonitorSave", 64},
      {u"flagGrantPowerSuspend", 128},
      {u"flagVariableWindowSize", 256},
      {u"flagAllowMaximize", 512},
      {u"flagChildWindow", 4096},
      {u"flagPopupWindow", 8192},
      {u"flagInvisibleWindow", 16384},
      {u"flagOpenIME", 65536},
      {u"flagDoMinimize", 131072},
      {u"flagDoMaximize", 262144},
      {u"flagDoNormalize", 524288},
      {u"flagLayeredWindow", 1},
      {u"layoutNothing", 0},
      {u"layoutOffsetClient", 1},
      {u"layoutDockingLeft", 2},
      {u"layoutDockingRight", 3},
      {u"layoutDockingUpper", 4},
      {u"layoutDockingUnder", 5},
      {u"layoutDockingMask", 15},
      {u"layoutAlignLeft", 0},
      {u"layoutAlignTop", 0},
      {u"layoutAlignCenter", 16},
      {u"layoutAlignRight", 32},
      {u"layoutAlignBottom", 32},
      {u"layoutAlignAccording", 48},
      {u"layoutAlignMask", 48},
      {u"layoutTypeClient", 0},
      {u"layoutTypeWindow", 64},
      {u"exteriorFillColor", 1},
      {u"exteriorStretch", 2},
      {u"updateVSync", 1},
      {u"updateWaitFrames", 2},
      {u"postNormal", 0},
      {u"postDelay", 1},
      {u"postAsyncNoRender", 2},
  };
  size_t count = 0;
  const Kavren::KSNativeConstant* rows = Kavren::WindowSpriteConstantRows(count);
  ASSERT_EQ(count, RowCount(expected));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::u16string(rows[i].name), expected[i].name) << i;
    EXPECT_EQ(rows[i].value, expected[i].value) << i;
    const std::u16string text = u"return WindowSprite." + std::u16string(expected[i].name) + u";";
    EXPECT_EQ(
        Run(text.c_str()), std::u16string(u"") +
                               [&] {
                                 std::string digits = std::to_string(expected[i].value);
                                 return std::u16string(digits.begin(), digits.end());
                               }())
        << i;
  }
}

TEST_F(WindowSpriteTest, NestedClassesAndTheClassChain) {
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(WindowSprite.UpdateParameter);", u"32"},
      {u"var p = new WindowSprite.UpdateParameter(); p.framesPerSec = 60; p.msecFrameError = -3; "
       u"return \"\" + p.flagsUpdate + p.framesPerSec + p.framesPast + p.msecFrameError;",
       u"0600-3"},
      {u"return \"[\" + WindowSprite.Stereo3D.MonoView + \"]\" + WindowSprite.Stereo3D.AnaglyphView + "
       u"WindowSprite.Stereo3D.InterleavedView;",
       u"[]AnaglyphViewInterleavedView"},
      {u"var w = new WindowSprite(); return (w instanceof Sprite) + \",\" + (w instanceof Window);", u"true,true"},
      // No window yet: failures are results.
      {u"var w = new WindowSprite(); return w.closeWindow() + \",\" + w.getRenderDevice();", u"false,null"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(WindowSpriteTest, ArgumentsReachTheWindowPart) {
  RecordingWindowSprite ws;
  KeepWindow(u"w", &ws);
  // Rect {10, 20, 5, 5}: the inclusive corners (10, 20) and (14, 24).
  Run(u"w.postUpdate(new Rect(10, 20, 5, 5));");
  EXPECT_EQ(ws.posts, 1);
  EXPECT_FALSE(ws.whole);
  EXPECT_EQ(ws.last.x, 10);
  EXPECT_EQ(ws.last.y, 20);
  EXPECT_EQ(ws.last.w, 14);
  EXPECT_EQ(ws.last.h, 24);
  Run(u"w.postUpdate();");
  EXPECT_EQ(ws.posts, 2);
  EXPECT_TRUE(ws.whole);
  Run(u"w.postUpdate(null);");
  EXPECT_TRUE(ws.whole);
  EXPECT_EQ(Run(u"return w.processUserInput();"), u"true");
  EXPECT_EQ(ws.limit, 1);
  Run(u"w.processUserInput(25);");
  EXPECT_EQ(ws.limit, 25);
  const ScriptCase cases[] = {
      // The very Vector2D comes back with the converted values.
      {u"var v = new Vector2D(1, 2); var r = w.screenPositionFromClient(v); r.x += 1; "
       u"return \"\" + v.x + \",\" + v.y;",
       u"102.,202.5"},
      {u"return w.screenPositionFromClient(null);", u"<none>"},
      {u"return w.setStereoDisplayMode(WindowSprite.Stereo3D.AnaglyphView, 5) + \",\" + "
       u"w.setStereoDisplayMode(WindowSprite.Stereo3D.NVStereoBLT);",
       u"true,false"},
      {u"return w.isSupportedStereoDisplayMode(\"InterleavedView\") + \",\" + w.isSupportedStereoDisplayMode(\"X\");",
       u"true,false"},
      {u"return w.getDisplaySize(null);", u"false"},
      {u"var s = new Size(1, 1); return w.getDisplaySize(s) + \",\" + s.w + \",\" + s.h;", u"true,640,480"},
      {u"return w.postUIThread(null) + \",\" + w.postRenderingThread(null, 0);", u"false,false"},
      // A post type that would keep the procedure registered is refused.
      {u"class T implements Runnable { void run() {} } return w.postRenderingThread(new T(), 3);", u"false"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(ws.stereo, u"NVStereoBLT");
  EXPECT_EQ(ws.sizeCalls, 1);  // not for the null Size
}

// A receiver that is no window sprite raises, and the lock methods touch
// no lock (no process-wide one either).
TEST_F(WindowSpriteTest, ANonWindowReceiverRaisesAndLocksNothing) {
  RecordingSprite plain;
  KeepWindow(u"x", &plain);
  for (const char16_t* text : {u"x.lock();", u"x.unlock();", u"return x.testLocked();", u"return x.closeWindow();"})
    EXPECT_EQ(Run(text), u"!this が WindowSprite ではありません") << std::string(text, text + 12);
  EXPECT_EQ(plain.GetSyncLockCount(), 0);
  EXPECT_EQ(Run(u"return x.getID();"), u"");  // the Sprite methods still apply
}

// A posted Runnable whose machine stopped before it ran calls nothing and
// frees itself (the heap check of the fixture sees it go).
TEST_F(WindowSpriteTest, APostedRunnableOfAStoppedMachineCallsNothing) {
  RecordingWindowSprite ws;
  ws.deferred = true;
  KeepWindow(u"w", &ws);
  ASSERT_TRUE(Keep(u"r", u"class R implements Runnable { var n = 0; void run() { n++; } } return new R();"));
  EXPECT_EQ(Run(u"return w.postUIThread(r);"), u"true");
  ASSERT_NE(ws.held, nullptr);
  vm->GetMainContext()->Abort();
  ws.held->BeginProcedure();
  ws.held->Run();
  ws.held->EndProcedure();
  vm->GetMainContext()->ClearAbort();
  EXPECT_EQ(Run(u"return r.n;"), u"0");
}

// One that runs after its machine was reset calls nothing either, and the
// machine it held is let go with it.
TEST_F(WindowSpriteTest, APostedRunnableOutlivingItsMachinesResetCallsNothing) {
  RecordingWindowSprite ws;
  ws.deferred = true;
  KeepWindow(u"w", &ws);
  ASSERT_TRUE(Keep(u"r", u"class R implements Runnable { var n = 0; void run() { n++; } } return new R();"));
  EXPECT_EQ(Run(u"return w.postRenderingThread(r, WindowSprite.postDelay) + \",\" + w.postUIThread(r);"),
            u"false,true");  // no window: the rendering post is refused and freed at once
  ASSERT_NE(ws.held, nullptr);
  delete ctx;
  ctx = nullptr;
  vm->Reset();
  ws.held->BeginProcedure();
  ws.held->Run();
  ws.held->EndProcedure();
  ctx = new Kavren::KSContext(vm, nullptr);
}

// The post is the thread classes' procedure: one made before a reset calls
// nothing after the machine was made again (the main context is back, the
// reset count tells them apart), and it frees itself.
TEST_F(WindowSpriteTest, APostedRunnableMadeBeforeAResetAndInitialisationCallsNothing) {
  RecordingWindowSprite ws;
  ws.deferred = true;
  KeepWindow(u"w", &ws);
  ASSERT_TRUE(Keep(u"r", u"class R implements Runnable { var n = 0; void run() { n++; } } return new R();"));
  const int32_t live = Kavren::KSThread::RunnableProcedure::GetLiveCount();
  EXPECT_EQ(Run(u"return w.postUIThread(r);"), u"true");
  auto* procedure = dynamic_cast<Kavren::KSThread::RunnableProcedure*>(ws.held);
  ASSERT_NE(procedure, nullptr);
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), live + 1);
  delete ctx;
  ctx = nullptr;
  vm->Reset();
  vm->Initialize(GroupMask());
  ctx = new Kavren::KSContext(vm, nullptr);
  procedure->BeginProcedure();
  procedure->Run();
  EXPECT_FALSE(procedure->HasCalled());
  procedure->EndProcedure();
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), live);
}

// With the thread classes present the posts take a Runnable: an object
// that only has a "run" is refused by the call itself.
TEST_F(WindowSpriteTest, ThePostsDeclareARunnable) {
  RecordingWindowSprite ws;
  KeepWindow(u"w", &ws);
  const std::u16string refused = Run(u"class S { void run() {} } return w.postUIThread(new S());");
  EXPECT_EQ(refused.substr(0, 1), u"!");
  EXPECT_EQ(ws.held, nullptr);
}

// ---- Real windows -------------------------------------------------------------------

class WindowSpriteWindowTest : public WindowSpriteTest {
 protected:
  static inline std::atomic<uint64_t> s_now{0};
  static uint64_t Now() { return s_now.load(); }
  static void Sleep(uint32_t ms) { s_now += ms; }
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    WindowSpriteTest::SetUp();
  }
  void TearDown() override {
    Run(u"w.closeWindow();");
    WindowSpriteTest::TearDown();
    MGLAbstractWindow::SetPacingClock(nullptr);
    platform::StopUiThread();
  }
  // Waits (up to 2 s) until the script expression gives the text.
  bool WaitFor(const char16_t* text, const char16_t* expected) {
    for (int i = 0; i < 2000; ++i) {
      if (Run(text) == expected) return true;
      MSystem::SleepMilliSec(1);
    }
    return false;
  }
};

TEST_F(WindowSpriteWindowTest, WindowsAreTopLevelWithoutAWindowParent) {
  ASSERT_TRUE(Keep(u"w", u"return new WindowSprite();"));
  ASSERT_TRUE(Keep(u"v", u"return new WindowSprite();"));
  // A WindowSprite wrapper of a plain sprite passes the type check and
  // is no window sprite.
  RecordingSprite plain;
  KeepWindow(u"plain", &plain);
  const ScriptCase cases[] = {
      {u"return w.createWindow(\"a\", 64, 48, 0, null);", u"true"},
      {u"return v.createWindow(\"b\", 32, 32, 0, plain);", u"true"},
      {u"var r = new Rect(); return w.getWindowClientRect(r) + \",\" + r.w + \",\" + r.h;", u"true,64,48"},
      {u"return v.closeWindow();", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
  MGLWindowSprite* w = EngineOf<MirelGL::MGLSprite>(u"w") ? MGLWindowSprite::FromSprite(SpriteOf(u"w")) : nullptr;
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->GetPlatformWindow(), nullptr);
}

TEST_F(WindowSpriteWindowTest, APostedRunnableRunsOnceOnTheUIThreadAndItsExceptionIsDropped) {
  ASSERT_TRUE(Keep(u"w", u"var w = new WindowSprite(); w.createWindow(\"r\", 32, 32, 0); return w;"));
  ASSERT_TRUE(Keep(u"r",
                   u"class R implements Runnable { var n = 0; "
                   u"  void run() { n++; throw new Exception(\"dropped\"); } } return new R();"));
  EXPECT_EQ(Run(u"return w.postUIThread(r);"), u"true");
  EXPECT_TRUE(WaitFor(u"return r.n;", u"1"));
  MSystem::SleepMilliSec(20);
  EXPECT_EQ(Run(u"return r.n;"), u"1");
  EXPECT_FALSE(ctx->HasException());
}

// Runnables posted for the rendering thread and on the UI thread of a
// window that is closed, or let go without a close, before the delayed
// ones had a frame: every procedure is freed (the live count), with what
// it held (the fixture's heap counts). (The stock workers of asynchronous
// posts are made as needed and stay: they would unbalance the counts.)
TEST_F(WindowSpriteWindowTest, PostsToAWindowThatGoesBeforeTheyRunAreFreed) {
  ASSERT_TRUE(Keep(u"r", u"class R implements Runnable { var n = 0; void run() { n++; } } return new R();"));
  const int32_t live = Kavren::KSThread::RunnableProcedure::GetLiveCount();
  const ScriptCase cases[] = {
      {u"var v = new WindowSprite(); v.createWindow(\"c\", 32, 32, 0); var ok = 0; "
       u"for (var i = 0; i < 40; i++) { if (v.postRenderingThread(r, WindowSprite.postDelay)) ok++; "
       u"  if (v.postUIThread(r)) ok++; } "
       u"v.closeWindow(); return ok;",
       u"80"},
      {u"var v = new WindowSprite(); v.createWindow(\"d\", 32, 32, 0); var ok = 0; "
       u"for (var i = 0; i < 40; i++) if (v.postRenderingThread(r, WindowSprite.postDelay)) ok++; v = null; return ok;",
       u"40"},
  };
  ExpectResults(cases, RowCount(cases));
  for (int i = 0; i < 2000 && Kavren::KSThread::RunnableProcedure::GetLiveCount() != live; ++i)
    MSystem::SleepMilliSec(1);
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), live);
}

// A machine on the offscreen driver whose leak check is the executable's
// heap listener alone: it waits for the stock pool at rest and counts its
// workers apart, which the fixture's plain block count cannot (the workers
// of asynchronous posts are made on demand and stay pooled).
class WindowAsyncPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    Kavren::InstallNativeClasses();
    vm = new Kavren::KSVirtualMachine;
    vm->Initialize(kWindowGroups);
    ctx = new Kavren::KSContext(vm, nullptr);
  }
  void TearDown() override {
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    platform::StopUiThread();
  }
  Kavren::KSVirtualMachine* vm = nullptr;
  Kavren::KSContext* ctx = nullptr;
};

// A script thread posts asynchronous Runnables while the window is closed
// on the main thread: the close aborts only jobs still on the running list
// (none freed under it: ASan), and every procedure is freed at last.
TEST_F(WindowAsyncPostTest, AsynchronousPostsWhileAnotherThreadClosesTheWindow) {
  const int32_t live = Kavren::KSThread::RunnableProcedure::GetLiveCount();
  EXPECT_EQ(kavren_test::RunScript(
                ctx, u"class R implements Runnable { var n = 0; void run() { n++; } } "
                     u"class K implements Runnable { var w; var r; function run() { "
                     u"  for (var i = 0; i < 3000; i++) w.postRenderingThread(r, WindowSprite.postAsyncNoRender); } } "
                     u"for (var round = 0; round < 5; round++) { var v = new WindowSprite(); "
                     u"  v.createWindow(\"a\", 32, 32, 0); var k = new K(); k.w = v; k.r = new R(); "
                     u"  var t = new Thread(k); t.start(); Thread.sleep(3); v.closeWindow(); t.join(); } return 1;"),
            u"1");
  for (int i = 0; i < 2000 && Kavren::KSThread::RunnableProcedure::GetLiveCount() != live; ++i)
    MSystem::SleepMilliSec(1);
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), live);
}

TEST_F(WindowSpriteWindowTest, UpdateWindowPacesOnTheClock) {
  static const MGLAbstractWindow::PacingClock clock = {&Now, &Sleep};
  s_now = 100000;
  MGLAbstractWindow::SetPacingClock(&clock);
  ASSERT_TRUE(Keep(u"w", u"var w = new WindowSprite(); w.createWindow(\"p\", 32, 32, 0); return w;"));
  ASSERT_TRUE(Keep(u"p",
                   u"var p = new WindowSprite.UpdateParameter(); p.flagsUpdate = WindowSprite.updateWaitFrames; "
                   u"p.framesPerSec = 60; p.framesPast = 1; p.msecLastUpdate = 100000; return p;"));
  // Very late: four frames at once; then on time, back to one.
  s_now += 500;
  EXPECT_EQ(Run(u"return w.updateWindow(p) + \",\" + p.framesPast;"), u"true,4");
  for (int i = 0; i < 20; ++i) {
    s_now += 1;
    const std::u16string past = Run(u"w.updateWindow(p); return p.framesPast;");
    EXPECT_TRUE(past >= u"1" && past <= u"4") << std::string(past.begin(), past.end());
  }
  EXPECT_EQ(Run(u"return p.framesPast;"), u"1");
  EXPECT_EQ(Run(u"return w.updateWindow();"), u"true");
}

TEST_F(WindowSpriteWindowTest, TheLockCountsOnlyTheCallingThreadsLevels) {
  ASSERT_TRUE(Keep(u"w", u"return new WindowSprite();"));
  MirelGL::MGLSprite* sprite = SpriteOf(u"w");
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(Run(u"w.lock(); w.lock(); var n = w.testLocked(); w.unlock(); w.unlock(); return n + \",\" + "
                u"w.testLocked();"),
            u"2,0");
  std::atomic<int> stage{0};
  std::thread other([&] {
    sprite->LockSync(-1);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    EXPECT_EQ(sprite->GetSyncLockCount(), 1);  // the script's unlock took no level
    sprite->UnlockSync();
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(Run(u"w.unlock(); return w.testLocked();"), u"0");
  stage = 2;
  other.join();
}

}  // namespace
