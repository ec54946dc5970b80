// The window sprite: its parts without a window (updates, paint passes and
// their events, the procedure queue, the lock, the tree walk), and a real
// window under SDL's offscreen driver with time on the stopwatches' global
// clock (frame ticks, painting, mouse input, the cursor auto-hide, capture
// and closing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_present.h"
#include "system/s_date_time.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"


namespace mgl_window_sprite_test {
using namespace MirelGL;

// Tests done first and the time second, so a condition that already holds gives true whatever the
// limit. It polls with 2 ms sleeps on the calling thread, so whatever done shares with the window
// thread must be locked or atomic.
bool WaitUntil(const std::function<bool()>& done, uint32_t limitMs = 5000) {
  const uint64_t start = platform::TickCount64();
  while (!done()) {
    if (platform::TickCount64() - start > limitMs) return false;
    platform::Sleep(2);
  }
  return true;
}

// A zero wait polls without blocking. Results other than 0 read as not signalled, a failed wait
// included.
bool IsSignalled(MSystem::SSignalEvent& event) { return event.Wait(0) == 0; }

// Records the elapsed milliseconds of every frame it sees.
struct ElapsedTimer : MGLSpriteTimer {
  // Guards seen, which the thread delivering the ticks fills while the test thread empties it.
  std::mutex mutex;
  std::vector<uint32_t> seen;
  bool OnTimer(MGLSprite*, uint32_t msecPast) override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(msecPast);
    return false;
  }
  // Swaps the record with a fresh vector under the lock, so a value is handed out once. Calling it
  // and ignoring the result drops the ticks recorded so far.
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> out;
    out.swap(seen);
    return out;
  }
};

// A mouse listener recording what reaches a sprite, in order.
struct MouseLog : MGLSpriteMouseListener {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Rounds to the nearest whole pixel, so a coordinate of 3.9999 and one of 4 both log as 4 and
  // small conversion errors do not upset the string comparisons.
  void Add(const std::string& what, double x, double y) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(what + " " + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)));
  }
  // The comma operator runs Add, which yields nothing, and then gives true as the answer.
  bool OnMouseMove(MGLSprite*, double x, double y, uint64_t) override { return Add("move", x, y), true; }
  bool OnLButtonDown(MGLSprite*, double x, double y, uint64_t) override { return Add("down", x, y), true; }
  bool OnLButtonUp(MGLSprite*, double x, double y, uint64_t) override { return Add("up", x, y), true; }
  // Returns a copy made under the lock, so a test can index it while further events arrive. Unlike
  // ElapsedTimer::Take it leaves the record in place, so sizes can be compared before and after an
  // action.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// A listener is attached as an object that is asked for its interfaces; this one owns a MouseLog
// and hands it out. The log is a member, so pointers to it end with the owner.
class MouseLogOwner : public MSystem::SObject {
 public:
  MouseLog log;
  // A query for the mouse listener interface is answered by the log; other classes go to the base,
  // so the object still answers for its own chain.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (MGLSpriteMouseListener::IsInterfaceClass(rc)) return log.MGLSpriteMouseListener::AsObjectPointer();
    return MSystem::SObject::DynamicCast(rc);
  }
};

// Runs a function as a queued job.
class FunctionJob : public MSystem::SProcedure {
 public:
  // The tests' lambdas capture locals by reference, so the job and those locals must stay alive
  // until the queue has run the job or dropped it.
  explicit FunctionJob(std::function<void()> f) : m_f(std::move(f)) {}
  int32_t Run() override {
    m_f();
    return 0;
  }

 private:
  std::function<void()> m_f;
};

// Reads one pixel without its top byte, so alpha takes no part in the comparisons. The failure
// value 0xDEADBEEF keeps its top byte and so cannot equal a masked colour: a failed lock shows up
// as a mismatch.
uint32_t ImagePixel(MGLImageObject& image, int32_t x, int32_t y) {
  MGLImageInfo info{};
  auto* bytes = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  if (!bytes) return 0xDEADBEEF;
  uint32_t v = 0;
  // The offset is built from the image's own pitches in 64 bits. Copying the bytes avoids reading
  // through a possibly unaligned uint32_t pointer; a pixel must be at least 4 bytes wide.
  std::memcpy(&v, bytes + int64_t(info.pitchLine) * y + int64_t(info.pitchPixel) * x, 4);
  image.UnlockBuffer(MGLImageObject::lockRead);
  return v & 0x00FFFFFFu;
}

// ---- Without a window ----------------------------------------------------------------

TEST(WindowSprite, OwnStateNamesAndTheDirectRoot) {
  MGLWindowSprite ws;
  EXPECT_STREQ(ws.GetScriptBaseName(), "WindowSprite");
  EXPECT_STREQ(ws.GetScriptClassName(), "Quillon4.WindowSprite");
  // The direct root answers class queries as a plain sprite.
  EXPECT_STREQ(ws.GetDirectRoot()->GetClassName(), "MirelGL::MGLSprite");
  EXPECT_EQ(ws.GetDirectRoot()->GetOwningWindow(), ws.AsWindow());
  EXPECT_EQ(MGLWindowSprite::FromWindow(ws.AsWindow()), &ws);
  // The window part answers for its chain and its producer.
  EXPECT_TRUE(ws.IsKindOf(&MGLWindow::m_RuntimeClass));
  EXPECT_TRUE(ws.IsKindOf(&MGLGenericWindow::m_RuntimeClass));
  EXPECT_TRUE(ws.IsKindOf(&MGLQuillon3WindowProducer::m_RuntimeClass));
  EXPECT_EQ(ws.DynamicCast(&MGLWindow::m_RuntimeClass), static_cast<ZSLObject*>(ws.AsWindow()));
  EXPECT_FALSE(ws.IsKindOf(&MGLSpriteRectangle::m_RuntimeClass));

  EXPECT_EQ(ws.SetAutoHideCursor(2000), 2000);
  EXPECT_EQ(ws.SetAutoHideCursor(-1), -1);
  // Starts at 1 so that the 0 expected below must have been written by the call. A new window
  // sprite therefore fills its background, with colour 0.
  uint32_t argb = 1;
  EXPECT_TRUE(ws.GetFillBackColor(&argb));
  EXPECT_EQ(argb, 0u);
  EXPECT_EQ(ws.SetFillBackColor(0xFF123456u, false), 0);
  // The return value is the fill flag, not success: with the fill switched off the stored colour
  // is still delivered.
  EXPECT_FALSE(ws.GetFillBackColor(&argb));
  EXPECT_EQ(argb, 0xFF123456u);
  // No window handle: capture answers 1.
  EXPECT_EQ(ws.SetMouseCapture(), 1);
  EXPECT_EQ(ws.ReleaseMouseCapture(), 1);
  double elapsed = -1;
  EXPECT_FALSE(ws.IsPainting(&elapsed));

  // Made by class name like every sprite.
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::MGLWindowSprite");
  ASSERT_NE(made, nullptr);
  // FromSprite leads from the plain sprite pointer to the window sprite, as FromWindow does above
  // from the window part. The created object belongs to the test, which deletes it.
  MGLWindowSprite* madeSprite = MGLWindowSprite::FromSprite(static_cast<MGLSprite*>(made));
  ASSERT_NE(madeSprite, nullptr);
  delete madeSprite;
}

TEST(WindowSprite, FindWindowSpriteWalksUpConvertingThePoint) {
  MGLWindowSprite ws;
  MGLSprite outer, inner, detached;
  ws.AddChild(&outer);
  outer.AddChild(&inner);
  outer.SetPosition(10, 20);
  inner.SetPosition(1, 2);
  MGLDoublePoint point{3, 4};
  // The point goes up one parent at a time, adding the position of the sprite it leaves: (3,4) in
  // inner is (3+1, 4+2) = (4,6) in outer and (4+10, 6+20) = (14,26) in the window sprite.
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(&inner, &point), &ws);
  EXPECT_DOUBLE_EQ(point.x, 14);
  EXPECT_DOUBLE_EQ(point.y, 26);
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(&inner, nullptr), &ws);
  // The walk begins with the sprite itself, so a window sprite finds itself. A tree with no window
  // sprite above it and a null start both give null, and the point may be null too.
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(&ws, nullptr), &ws);
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(&detached, nullptr), nullptr);
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(nullptr, nullptr), nullptr);
  // The children are locals declared after ws and are destroyed before it, so they leave the tree
  // first.
  ws.RemoveAllChildren();
}

// EnableUpdate(false) holds back the main tree's updates, while those of the direct root still
// count. Resuming makes up for what was held back with a single update.
TEST(WindowSprite, SuspendedUpdatesAndTheDirectRootsUpdates) {
  MGLWindowSprite ws;
  MGLSprite direct;
  ws.GetDirectRoot()->AddChild(&direct);
  // The steps run in order on one window sprite and depend on each other: the suspension set by
  // the second lasts until the fifth. The added field is the expected growth of the update count.
  struct Step {
    const char* what;
    std::function<void()> act;
    uint32_t added;
  };
  const Step steps[] = {
      {"main change", [&] { ws.PostUpdate(nullptr); }, 1},
      {"suspend", [&] { ws.EnableUpdate(false); }, 0},
      {"main change while suspended", [&] { ws.PostUpdate(nullptr); }, 0},
      {"direct change while suspended", [&] { direct.PostUpdate(nullptr); }, 1},
      {"resume posts one whole-window update", [&] { ws.EnableUpdate(true); }, 1},
      {"main change again", [&] { ws.PostUpdate(nullptr); }, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Comparing the difference keeps the updates of earlier steps, and those made while building
    // the tree, out of the result.
    const uint32_t before = ws.GetWindowUpdateCount();
    step.act();
    EXPECT_EQ(ws.GetWindowUpdateCount() - before, step.added);
  }
  EXPECT_FALSE(ws.IsUpdateSuspended());
  ws.GetDirectRoot()->RemoveAllChildren();
}

// The passes are driven by hand through the paint adapter, with a null window, so the test can
// stand before, inside and after a pass. Both an event added before the pass and one added during
// it are set by OnEndPaint.
TEST(WindowSprite, PaintedEventsEndWithTheirPass) {
  MGLWindowSprite ws;
  MSystem::SSignalEvent during, between;
  ASSERT_EQ(during.Create(0), 0);
  ASSERT_EQ(between.Create(0), 0);
  MGLPaintInterface& paint = ws.GetPaintAdapter();

  ws.AddPaintedEvent(nullptr);  // ignored
  ws.AddPaintedEvent(&between);
  EXPECT_FALSE(IsSignalled(between));
  EXPECT_FALSE(ws.IsPainting(nullptr));
  paint.OnBeginPaint(nullptr);
  // The -1 shows that IsPainting wrote the time since the pass began; zero is allowed because the
  // pass may have begun within the clock's resolution.
  double elapsed = -1;
  EXPECT_TRUE(ws.IsPainting(&elapsed));
  EXPECT_GE(elapsed, 0.0);
  ws.AddPaintedEvent(&during);
  EXPECT_FALSE(IsSignalled(during));
  paint.OnEndPaint(nullptr);
  EXPECT_TRUE(IsSignalled(during));
  EXPECT_TRUE(IsSignalled(between));
  EXPECT_FALSE(ws.IsPainting(nullptr));
  // Signalled once: the next pass signals nothing again.
  during.ResetSignal();
  // The event was reset by hand just before. It would be set again here if the finished pass had
  // left it in the list.
  paint.OnBeginPaint(nullptr);
  paint.OnEndPaint(nullptr);
  EXPECT_FALSE(IsSignalled(during));
}

TEST(WindowSprite, PaintPassFillsThenPaintsTheMainTreeThenTheDirectRoot) {
  MGLWindowSprite ws;
  MGLSpriteRectangle main, overlay;
  main.SetRectangleSize(8, 8);
  main.SetRectangleColor(0xFF0000FFu);
  main.SetPosition(4, 4);
  overlay.SetRectangleSize(4, 4);
  overlay.SetRectangleColor(0xFFFF0000u);
  overlay.SetPosition(6, 6);
  ws.AddChild(&main);
  ws.GetDirectRoot()->AddChild(&overlay);
  ws.SetFillBackColor(0xFF00FF00u, true);

  MGLImage target;
  ASSERT_EQ(target.CreateImage(16, 16, formatRGB, 32, 0), 0);
  MGLStandardRenderContext rc;
  rc.AttachTargetImage(&target, nullptr, nullptr);
  rc.SelectParallaxView(0);
  // The main tree is painted by the adapter and the direct root by the window sprite's own paint
  // interface. The order of the two calls puts the overlay on top; swapped, the pixel at (7,7)
  // would be blue.
  ws.GetPaintAdapter().OnPaint(nullptr, static_cast<MGLPaintContextInterface*>(&rc));
  static_cast<MGLPaintInterface&>(ws).OnPaint(nullptr, static_cast<MGLPaintContextInterface*>(&rc));
  rc.Finish();
  rc.DetachTargetImage();
  // The main rectangle covers 4 to 11 in both directions and the overlay 6 to 9. So (5,5) lies in
  // the first alone, (7,7) in both, and (1,1) and (14,14) in neither.
  EXPECT_EQ(ImagePixel(target, 1, 1), 0x00FF00u);    // fill
  EXPECT_EQ(ImagePixel(target, 5, 5), 0x0000FFu);    // main tree
  EXPECT_EQ(ImagePixel(target, 7, 7), 0xFF0000u);    // direct root over it
  EXPECT_EQ(ImagePixel(target, 14, 14), 0x00FF00u);  // fill

  // Without the fill the main pass leaves the target as it was.
  ws.SetFillBackColor(0xFF00FF00u, false);
  rc.AttachTargetImage(&target, nullptr, nullptr);
  // Grey is a colour that neither the fill nor a rectangle uses, so finding it at (1,1) proves
  // that the pass left the background alone.
  rc.FillClearTarget(0xFF808080u, 0);
  ws.GetPaintAdapter().OnPaint(nullptr, static_cast<MGLPaintContextInterface*>(&rc));
  rc.Finish();
  rc.DetachTargetImage();
  EXPECT_EQ(ImagePixel(target, 1, 1), 0x808080u);
  EXPECT_EQ(ImagePixel(target, 5, 5), 0x0000FFu);
  ws.RemoveAllChildren();
  ws.GetDirectRoot()->RemoveAllChildren();
}

// A frame keeps the window's paint order.
TEST(WindowSprite, RenderStepPaintOrder) {
  // Two of these write to one shared log, which makes the order between the two interfaces
  // visible. A null paint target is logged under another name and so fails the comparison.
  struct Recorder : MGLPaintInterface {
    std::string name;
    std::vector<std::string>* log;
    void OnPaint(MGLAbstractWindow*, ZSLObject* target) override {
      log->push_back(name + (target ? " paint" : " paint-null"));
    }
    void OnBeginPaint(MGLAbstractWindow*) override { log->push_back(name + " begin"); }
    void OnEndPaint(MGLAbstractWindow*) override { log->push_back(name + " end"); }
  };
  std::vector<std::string> log;
  Recorder main, direct;
  main.name = "main";
  direct.name = "direct";
  main.log = direct.log = &log;
  MGLWindow window;
  window.SetPaintInterface(&main);
  window.SetDirectPaintInterface(&direct);
  MGLQuillon3WindowProducer* producer = window.GetQuillon3Producer();
  ASSERT_NE(producer, nullptr);
  // No platform window is created here: the producer is given its sizes by hand before RenderFrame
  // runs a frame directly.
  producer->SetViewSize(&window, 8, 8);
  producer->SetDisplaySize(&window, 16, 8);
  window.GetViewFramework().RenderFrame(&window, 0, 0, nullptr, nullptr);
  // Both begins come before the first paint and both ends after the last, with main ahead of
  // direct in each phase. The ends are not nested in reverse.
  EXPECT_EQ(log, (std::vector<std::string>{"main begin", "direct begin", "main paint", "direct paint", "main end",
                                           "direct end"}));
  window.SetPaintInterface(nullptr);
  window.SetDirectPaintInterface(nullptr);
}

// The blocker occupies the worker until release is set, so the two jobs posted after it are still
// queued when the cancel comes. Without it the cancelled job might already have run.
TEST(WindowSprite, ProcedureQueueStartsOnceAndCancelsQueuedJobs) {
  MGLWindowSprite ws;
  EXPECT_FALSE(ws.IsProcedureQueueStarted());
  MSystem::SSignalEvent release;
  ASSERT_EQ(release.Create(0), 0);
  // A finished job adds 1 and the cancelled one would add 100, so a total of 2 shows that the
  // right two ran.
  std::atomic<int> ran{0};
  std::atomic<uint32_t> firstThread{0}, secondThread{0};
  FunctionJob blocker([&] {
    firstThread = platform::CurrentThreadId32();
    release.Wait(-1);
    ++ran;
  });
  FunctionJob second([&] {
    secondThread = platform::CurrentThreadId32();
    ++ran;
  });
  FunctionJob cancelled([&] { ran += 100; });
  ASSERT_NE(ws.PostProcedure(&blocker, nullptr, false, false), nullptr);
  EXPECT_TRUE(ws.IsProcedureQueueStarted());
  ASSERT_NE(ws.PostProcedure(&second, nullptr, false, false), nullptr);
  auto handle = ws.PostProcedure(&cancelled, nullptr, false, false);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(ws.CancelProcedure(handle));
  // 4 is the answer for a wait that timed out, as in the other waits of these tests; 0 means that
  // the queue finished its jobs in time.
  EXPECT_EQ(ws.WaitForProcedures(20), 4);  // the blocker still runs
  release.SetSignal();
  EXPECT_EQ(ws.WaitForProcedures(5000), 0);
  EXPECT_EQ(ran.load(), 2);
  // One queue, one worker: both jobs ran on the same thread.
  EXPECT_EQ(firstThread.load(), secondThread.load());
  ws.StopProcedureQueue();
  EXPECT_FALSE(ws.IsProcedureQueueStarted());
  ws.StopProcedureQueue();  // stopping a stopped queue does nothing
  // A new post starts it again.
  FunctionJob again([&] { ++ran; });
  ws.PostProcedure(&again, nullptr, false, false);
  EXPECT_EQ(ws.WaitForProcedures(5000), 0);
  EXPECT_EQ(ran.load(), 3);
}

TEST(WindowSprite, ClosingWhileAJobWaitsForTheTreeLockReturns) {
  MGLWindowSprite ws;
  MGLSprite child;
  ws.AddChild(&child);  // shares the window sprite's lock (the global one)
  std::atomic<bool> started{false}, finished{false};
  FunctionJob job([&] {
    started = true;
    child.LockSync(-1);
    finished = true;
    child.UnlockSync();
  });
  // Two nested holds by this thread: the closing has to let go of both before the worker can get
  // the lock, and must bring back the same number.
  ASSERT_EQ(ws.LockSync(-1), 0);
  ASSERT_EQ(ws.LockSync(-1), 0);
  ws.PostProcedure(&job, nullptr, false, false);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  // started is set before the job asks for the lock, so the pause gives it time to get there. It
  // must still be waiting afterwards.
  platform::Sleep(20);
  EXPECT_FALSE(finished);
  ws.CloseWindow();  // stops the queue with the two holds let go
  EXPECT_TRUE(finished);
  // The count is back at 2 when CloseWindow returns, so the caller's two unlocks match its locks
  // as if nothing had been released in between.
  EXPECT_EQ(ws.GetSyncLockCount(), 2);
  ws.UnlockSync();
  ws.UnlockSync();
  EXPECT_EQ(ws.GetSyncLockCount(), 0);
  ws.RemoveAllChildren();
}

TEST(WindowSprite, LockOperationsActOnTheWindowLock) {
  MGLWindowSprite ws;
  MSystem::SSharableMutex mutex;
  ASSERT_EQ(mutex.Create(), 0);
  ws.SetSyncMutex(&mutex);
  EXPECT_EQ(ws.GetSyncLock(), &mutex);
  EXPECT_EQ(ws.GetDirectRoot()->GetSyncLock(), &mutex);
  EXPECT_EQ(ws.GetSyncLockCount(), 0);
  ASSERT_EQ(ws.LockSync(-1), 0);
  // LockSync and LockWindow raise the same counter, which is why both count queries below give 2.
  ASSERT_EQ(ws.LockWindow(-1), 0);  // one lock
  EXPECT_EQ(ws.GetSyncLockCount(), 2);
  EXPECT_EQ(ws.GetLockCount(), 2);
  // Returns the number of holds dropped. RelockSync takes that number, so the pair can open the
  // lock for a while and restore its depth.
  EXPECT_EQ(ws.UnlockSyncAll(), 2);
  EXPECT_EQ(ws.GetSyncLockCount(), 0);
  // Another thread sees the lock free, then held again after RelockSync.
  int32_t other = -1;
  // The lock counts nested holds of its owner, so a try from this thread would succeed even while
  // held. Another thread has to ask, and joining it before other is read makes a plain int enough.
  std::thread([&] {
    other = mutex.Wait(0);
    if (other == 0) mutex.Release();
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ws.RelockSync(2), 0);
  EXPECT_EQ(ws.GetSyncLockCount(), 2);
  std::thread([&] { other = ws.LockSync(0); }).join();
  // The zero wait timed out: the lock is held by the main thread again.
  EXPECT_EQ(other, 4);
  ws.UnlockSync();
  ws.UnlockSync();
  // The mutex is declared after ws and destroyed before it, so ws must be given back the global
  // one first.
  ws.SetSyncMutex(MSystem::g_mutexGlobal);
}

// The clock stands still unless the test moves it, so the elapsed time of a tick is exactly the
// advance made before it.
TEST(WindowSprite, FrameTicksPassTheClampedElapsedTime) {
  MSystem::SStopWatch::SetGlobalClockMode(true);
  {
    MGLWindowSprite ws;
    // The window sprite takes the timer over and the test does not delete it. The raw pointer is
    // usable while ws lives.
    auto* timer = new ElapsedTimer;
    ws.AddOwnedTimer(timer);
    MGLTimerInterface& tick = ws.GetPaintAdapter();
    ws.EnableSpriteTimer(true);  // restarts the frame watch
    struct Case {
      int32_t advance;
      std::vector<uint32_t> seen;
    };
    // A tick with no time passed calls no timer. Longer times are cut at 1000 ms: 5000 gives 1000,
    // while 1000 and 999 pass unchanged. The cut part is dropped, since the case after 5000 sees
    // its own 1000 and nothing more.
    const Case cases[] = {{0, {}}, {16, {16}}, {1, {1}}, {5000, {1000}}, {1000, {1000}}, {999, {999}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.advance);
      MSystem::SStopWatch::AddGlobalClock(c.advance);
      tick.OnTimer(nullptr, 1);
      EXPECT_EQ(timer->Take(), c.seen);
    }
  }
  MSystem::SStopWatch::SetGlobalClockMode(false);
}

// ---- With a window under the offscreen driver ----------------------------------------

class WindowSpriteWindowTest : public ::testing::Test {
 protected:
  // The tree, the fill colour and the timer are in place before the window exists, so its first
  // frame can already show them. The UI thread has to run before CreateWindow. If an assertion
  // fails here gtest skips the test body but still calls TearDown.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    MSystem::SStopWatch::SetGlobalClockMode(true);
    rect.SetRectangleSize(16, 16);
    rect.SetRectangleColor(0xFF0000FFu);
    rect.SetPosition(8, 8);
    rect.AttachMouseListener(&owner);
    ws.AddChild(&rect);
    ws.SetFillBackColor(0xFF00FF00u, true);
    timer = new ElapsedTimer;
    ws.AddOwnedTimer(timer);
    ASSERT_EQ(ws.CreateWindow(u"window sprite", 64, 48, 0, nullptr), 0);
    handle = ws.GetPlatformWindow();
    ASSERT_NE(handle, nullptr);
  }
  // The window is closed first, so that frames stop before the tree and the clock under them
  // change. The UI thread goes last because closing still needs it.
  void TearDown() override {
    ws.CloseWindow();
    ws.RemoveAllChildren();
    MSystem::SStopWatch::SetGlobalClockMode(false);
    platform::StopUiThread();
  }
  // A failed read and a point beyond the client area give a value that no masked colour equals, so
  // a WaitUntil on a colour goes on polling until a frame is there. The coordinates must not be
  // negative.
  uint32_t ClientPixel(int32_t x, int32_t y) {
    platform::PixelImage image;
    if (!platform::ReadClientPixels(handle, &image) || x >= image.width || y >= image.height) return 0xDEADBEEF;
    return image.pixels[size_t(y) * image.width + x] & 0x00FFFFFFu;
  }

  // The order of the members matters: ws is declared after owner and rect and so is destroyed
  // before the sprite and the listener its tree uses.
  MouseLogOwner owner;
  MGLSpriteRectangle rect;
  ElapsedTimer* timer = nullptr;
  MGLWindowSprite ws;
  platform::WindowHandle handle = nullptr;
};

// The window holds two faces of one sprite: the adapters serve the main tree, while the window
// sprite itself is the direct paint and mouse interface. Keys, characters and commands share one
// adapter.
TEST_F(WindowSpriteWindowTest, InterfacesInstalledInTheWindow) {
  EXPECT_EQ(ws.GetPaintInterface(), static_cast<MGLPaintInterface*>(&ws.GetPaintAdapter()));
  EXPECT_EQ(ws.GetDirectPaintInterface(), static_cast<MGLPaintInterface*>(&ws));
  EXPECT_EQ(ws.GetTimerInterface(), static_cast<MGLTimerInterface*>(&ws.GetPaintAdapter()));
  EXPECT_EQ(ws.GetMouseInterface(), static_cast<MGLMouseInterface*>(&ws.GetMouseAdapter()));
  EXPECT_EQ(ws.GetDirectMouseInterface(), static_cast<MGLMouseInterface*>(&ws));
  EXPECT_EQ(ws.GetKeyInterface(), static_cast<MGLKeyInterface*>(&ws.GetKeyAdapter()));
  EXPECT_EQ(ws.GetCharInputInterface(), static_cast<MGLCharInputInterface*>(&ws.GetKeyAdapter()));
  EXPECT_EQ(ws.GetCommandInterface(), static_cast<MGLCommandInterface*>(&ws.GetKeyAdapter()));
  // Switching the sprite timer off takes the interface out of the window, and switching it on puts
  // the same adapter back.
  ws.EnableSpriteTimer(false);
  EXPECT_EQ(ws.GetTimerInterface(), nullptr);
  ws.EnableSpriteTimer(true);
  EXPECT_EQ(ws.GetTimerInterface(), static_cast<MGLTimerInterface*>(&ws.GetPaintAdapter()));
}

TEST_F(WindowSpriteWindowTest, PresentedClientAreaShowsTheTree) {
  // The window thread presents in its own time, so the first colour is polled for. Once it is
  // there, the rest of that frame can be read directly.
  EXPECT_TRUE(WaitUntil([&] { return ClientPixel(12, 12) == 0x0000FFu; }));
  // The rectangle is 16 pixels wide and starts at 8, so 23 is its last column and row.
  EXPECT_EQ(ClientPixel(23, 23), 0x0000FFu);
  EXPECT_EQ(ClientPixel(2, 2), 0x00FF00u);
  EXPECT_EQ(ClientPixel(40, 30), 0x00FF00u);
  // A change shows at a later frame.
  ws.LockSync(-1);
  // Paint passes run under this lock, so the colour cannot change in the middle of one.
  rect.SetRectangleColor(0xFFFF0000u);
  ws.UnlockSync();
  ws.PostUpdate(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return ClientPixel(12, 12) == 0xFF0000u; }));
}

TEST_F(WindowSpriteWindowTest, FrameTicksFollowTheGlobalClock) {
  // Frames without time passing tick nothing.
  platform::Sleep(50);
  // Drops what was recorded while the window was being set up, so the counting below starts empty.
  timer->Take();
  for (int32_t advance : {16, 1, 5000, 1000}) {
    SCOPED_TRACE(advance);
    MSystem::SStopWatch::AddGlobalClock(advance);
    std::vector<uint32_t> seen;
    // The first tick is polled for; the second collection after the pause catches surplus ticks,
    // which would make seen longer than one entry.
    ASSERT_TRUE(WaitUntil([&] {
      for (uint32_t v : timer->Take()) seen.push_back(v);
      return !seen.empty();
    }));
    platform::Sleep(40);  // later frames pass no time
    for (uint32_t v : timer->Take()) seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<uint32_t>{uint32_t(std::min(advance, 1000))}));
  }
}

TEST_F(WindowSpriteWindowTest, MouseEventsReachTheChildInOrder) {
  // Waits for a presented frame, so the window and its tree are in use before input is pushed.
  ASSERT_TRUE(WaitUntil([&] { return ClientPixel(12, 12) == 0x0000FFu; }));
  platform::PushWindowMouseMove(handle, 12, 14);
  platform::PushWindowMouseButton(handle, 1, true, 12, 14);
  platform::PushWindowMouseButton(handle, 1, false, 13, 15);
  ASSERT_TRUE(WaitUntil([&] { return owner.log.Calls().size() >= 3; }));
  const std::vector<std::string> calls = owner.log.Calls();
  // Local coordinates of the child at (8, 8).
  ASSERT_GE(calls.size(), 3u);
  // Client (12,14) less the child's position (8,8) gives (4,6), and the release at (13,15) gives
  // (5,7).
  EXPECT_EQ(calls[0], "move 4,6");
  // Counted from the end, so additional moves between the first one and the button press do not
  // break the test.
  EXPECT_EQ(calls[calls.size() - 2], "down 4,6");
  EXPECT_EQ(calls.back(), "up 5,7");
}

TEST_F(WindowSpriteWindowTest, CursorHidesAfterTheIdleTimeAndShowsOnMovement) {
  // A move counts once the window thread has taken it.
  const auto taken = [&](int32_t x, int32_t y) {
    return WaitUntil([&] {
      // Compares the position the window itself has stored, which shows that the move was handled
      // and not merely queued.
      const MGLPoint at = ws.GetLastPointer();
      return at.x == x && at.y == y;
    });
  };
  ws.ShowCursor(true);
  platform::PushWindowMouseMove(handle, 30, 30);
  ASSERT_TRUE(taken(30, 30));
  ws.SetAutoHideCursor(2000);
  ASSERT_TRUE(WaitUntil([&] { return ws.IsShowCursor(); }));
  // 1500 is below the limit of 2000, so the cursor must stay. The sleep that follows is real time
  // in which frames can run and test the idle time.
  MSystem::SStopWatch::AddGlobalClock(1500);
  platform::Sleep(60);
  EXPECT_TRUE(ws.IsShowCursor());
  // Movement keeps it: the idle time counts from the last move.
  platform::PushWindowMouseMove(handle, 31, 30);
  ASSERT_TRUE(taken(31, 30));
  // Now 3000 ms have passed since the first move but 1500 since the second, so a count that
  // ignored the second move would hide the cursor here.
  MSystem::SStopWatch::AddGlobalClock(1500);
  platform::Sleep(60);
  EXPECT_TRUE(ws.IsShowCursor());
  // 1500 + 600 = 2100 ms since the last move passes the limit of 2000.
  MSystem::SStopWatch::AddGlobalClock(600);
  EXPECT_TRUE(WaitUntil([&] { return !ws.IsShowCursor(); }));
  platform::PushWindowMouseMove(handle, 33, 31);
  EXPECT_TRUE(WaitUntil([&] { return ws.IsShowCursor(); }));
  // -1: never hidden.
  ws.SetAutoHideCursor(-1);
  MSystem::SStopWatch::AddGlobalClock(100000);
  platform::Sleep(60);
  EXPECT_TRUE(ws.IsShowCursor());
}

TEST_F(WindowSpriteWindowTest, PaintedEventsAndThePaintingFlagWithFrames) {
  MSystem::SSignalEvent event;
  ASSERT_EQ(event.Create(0), 0);
  ws.LockSync(-1);
  // Between passes (the passes run under the lock this thread holds).
  EXPECT_FALSE(ws.IsPainting(nullptr));
  // Added while this thread holds the lock, so no pass can end before the check below. Otherwise a
  // quick frame might set the event first.
  ws.AddPaintedEvent(&event);
  EXPECT_FALSE(IsSignalled(event));
  ws.UnlockSync();
  EXPECT_EQ(event.Wait(5000), 0);
}

TEST_F(WindowSpriteWindowTest, CaptureReleasedFromAWorkerGoesThroughTheUIThread) {
  EXPECT_EQ(ws.SetMouseCapture(), 0);
  EXPECT_EQ(platform::GetCaptureWindow(), handle);
  std::atomic<int32_t> result{-1};
  // Starts as true so that the check below fails unless the worker has really stored its own
  // answer.
  std::atomic<bool> onUIThread{true};
  std::thread worker([&] {
    onUIThread = ws.IsUIThread();
    result = ws.ReleaseMouseCapture();
  });
  worker.join();
  EXPECT_FALSE(onUIThread);
  EXPECT_EQ(result.load(), 0);
  // The platform's capture state is polled, since the worker's 0 reports the outcome of its
  // request.
  EXPECT_TRUE(WaitUntil([&] { return platform::GetCaptureWindow() == nullptr; }));
}

TEST_F(WindowSpriteWindowTest, ClosingWhileAJobWaitsForTheTreeLockReturns) {
  std::atomic<bool> started{false}, finished{false};
  FunctionJob job([&] {
    started = true;
    rect.LockSync(-1);
    finished = true;
    rect.UnlockSync();
  });
  // The job needs the lock this thread holds, and closing waits for the job. It can return only
  // because CloseWindow lets go of the hold and takes it back, here with a live window thread as
  // well.
  ASSERT_EQ(ws.LockSync(-1), 0);
  ws.PostProcedure(&job, nullptr, false, false);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  EXPECT_EQ(ws.CloseWindow(), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(ws.GetSyncLockCount(), 1);
  ws.UnlockSync();
}

TEST_F(WindowSpriteWindowTest, TheDirectRootSeesTheMouseFirst) {
  MouseLogOwner overlayOwner;
  MGLSpriteRectangle overlay;
  overlay.SetRectangleSize(8, 8);
  overlay.SetRectangleColor(0xFFFF0000u);
  overlay.SetPosition(40, 30);
  overlay.AttachMouseListener(&overlayOwner);
  // The window thread already walks this tree, so the overlay is added under the lock.
  ws.LockSync(-1);
  ws.GetDirectRoot()->AddChild(&overlay);
  ws.UnlockSync();
  // Painted over the main tree's fill.
  EXPECT_TRUE(WaitUntil([&] { return ClientPixel(42, 32) == 0xFF0000u; }));
  platform::PushWindowMouseButton(handle, 1, true, 42, 33);
  platform::PushWindowMouseButton(handle, 1, false, 42, 33);
  ASSERT_TRUE(WaitUntil([&] { return overlayOwner.log.Calls().size() >= 2; }));
  const std::vector<std::string> calls = overlayOwner.log.Calls();
  // The overlay begins at (40,30), so the click at (42,33) reaches it as (2,3).
  EXPECT_EQ(calls[calls.size() - 2], "down 2,3");
  EXPECT_EQ(calls.back(), "up 2,3");
  // rfind with position 0 matches at the start of the string alone. Moves may have reached the
  // main tree's rectangle, but no button press.
  for (const std::string& call : owner.log.Calls()) EXPECT_EQ(call.rfind("down", 0), std::string::npos) << call;
  ws.LockSync(-1);
  // The overlay and its listener are locals that end with this test, before TearDown closes the
  // window, so they must leave the tree while the lock keeps frames out.
  ws.GetDirectRoot()->RemoveAllChildren();
  ws.UnlockSync();
}

TEST_F(WindowSpriteWindowTest, RefreshMousePositionDeliversAMoveAtTheCursor) {
  platform::PushWindowMouseMove(handle, 12, 14);
  ASSERT_TRUE(WaitUntil([&] { return !owner.log.Calls().empty(); }));
  const size_t before = owner.log.Calls().size();
  // The move is delivered before the call returns: the log is read at once, without polling, and
  // has grown by exactly one entry.
  ws.RefreshMousePosition();
  const std::vector<std::string> calls = owner.log.Calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back(), "move 4,6");
}

}  // namespace
