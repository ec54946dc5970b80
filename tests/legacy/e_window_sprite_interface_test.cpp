// The window sprite on an offscreen window: its window procedure (timer,
// wheel, stretched mouse, paint), the lock and frame pacing across
// threads, the owner chain, and the command queue with zsl's input filter.
#include "legacy/window/e_window_sprite_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "support/window_pump.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "zsl/e_input_filter.h"

namespace e_window_sprite_interface_test {

const char kClass[] = "WindowSpriteTest";
// Only the address of this variable is used, as the module identity. RegisterClass, CreateWindow
// and UnregisterClass have to be given the same address, and the value itself is not read.
int g_module;

// Time in milliseconds as TestClock reports it. The fixture does not reset it, so a test that
// installs the clock sets its own start value first.
uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

// Records what the window procedure hands it.
class Probe : public EWindowSpriteInterface {
 public:
  using EWindowSpriteInterface::EWindowSpriteInterface;
  // Recorded before the base call, which still does the real advance. The entry is the time the
  // sprite was told, after the threshold and the cap, not the raw clock difference.
  int32_t OnTimeElapsed(uint32_t ms) override {
    elapsed.push_back(ms);
    return EWindowSpriteInterface::OnTimeElapsed(ms);
  }
  // Counted apart from elapsed, because a timer message can arrive without an advance.
  bool OnTimerMessage(uint32_t id) override {
    ++timerMessages;
    return EWindowSpriteInterface::OnTimerMessage(id);
  }
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override {
    wheel = delta;
    return EWindowSpriteInterface::OnMouseWheel(keys, delta, x, y);
  }
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override {
    down = ZGL_POINT{x, y};
    return EWindowSpriteInterface::OnLButtonDown(keys, x, y);
  }
  std::vector<uint32_t> elapsed;
  int timerMessages = 0;
  // 32 bits wide, so a delta passed on as an unsigned 16-bit value keeps its size and does not
  // wrap back to a negative number.
  int32_t wheel = 0;
  // Starts at a point that no case expects, so a press that never arrives cannot match by
  // accident.
  ZGL_POINT down{-1, -1};
};

class WindowSpriteTest : public SpriteTest {
 protected:
  // The UI thread and the window class must exist before Open can create a window. An ASSERT that
  // fails here skips the test body, but googletest still runs TearDown.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_NE(EWindow::RegisterClass(0, kClass, &g_module, 0, 0, 0), 0);
    SpriteTest::SetUp();
  }
  // Undoes SetUp in reverse. The tests destroy their windows before this point, so the class is no
  // longer in use when it is unregistered.
  void TearDown() override {
    SpriteTest::TearDown();
    EWindow::UnregisterClass(kClass, &g_module);
    platform::StopUiThread();
  }
  // A window of w x h at (x, y) with the sprite attached.
  static void Open(EWindow& window, EWindowSpriteInterface&, int32_t x = 0, int32_t y = 0, int32_t w = 64,
                   int32_t h = 48) {
    // An ASSERT leaves only Open, not the test that called it. The sprite parameter is unnamed and
    // unused: the link between sprite and window is made by the EWindow constructor in each test.
    ASSERT_EQ(window.CreateWindow(kClass, "sprite", platform::WS_POPUP, 0, x, y, w, h, nullptr, 0, &g_module),
              ZSL_SUCCESS);
    platform::ShowWindow(window.GetHandle(), platform::SW_SHOW);
  }
  // Calls the window procedure directly on the calling thread. The message skips the queue, so its
  // effects can be checked as soon as Send returns, but the platform's own input state never sees
  // it.
  static intptr_t Send(EWindowSpriteInterface& sprite, EWindow& window, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0) {
    return sprite.WindowProc(&window, message, wParam, lParam);
  }
};

TEST_F(WindowSpriteTest, RuntimeClassAnswersForBothSides) {
  EWindowSpriteInterface sprite;
  EXPECT_STREQ(sprite.GetClassName(), "EWindowSpriteInterface");
  EXPECT_TRUE(sprite.IsKindOf(&ESpriteInterface::m_RuntimeClass));
  EXPECT_TRUE(sprite.IsKindOf(&ESpriteServer::m_RuntimeClass));
  EXPECT_TRUE(sprite.IsKindOf(&EWindowInterface::m_RuntimeClass));
  // With several base classes, the EWindowInterface part can lie at another address than the
  // sprite itself. The result is therefore compared with the static_cast pointer, which carries
  // the same adjustment.
  EXPECT_EQ(sprite.DynamicCast(&EWindowInterface::m_RuntimeClass), static_cast<EWindowInterface*>(&sprite));
  EXPECT_EQ(ESpriteInterface::FindWindowSprite(&sprite), &sprite);
}

TEST_F(WindowSpriteTest, TimerAdvancesAfterSixMillisecondsAndAtMostTenSeconds) {
  // Set before the sprite takes the clock, so that the first advance counts from 1000: 1003 and
  // 1005 are too early, and 1006 gives 6.
  g_now = 1000;
  Probe sprite;
  sprite.SetClock(&TestClock);
  EWindow window(&sprite);
  Open(window, sprite);
  struct Step {
    uint32_t advance;
    std::vector<uint32_t> elapsed;  // all heard so far
  };
  const Step steps[] = {
      {3, {}},                 // below 6 ms: no advance
      {2, {}},                 // 5 ms since the last advance
      {1, {6}},                // 6 ms
      {20000, {6, 10000}},     // capped
      {16, {6, 10000, 16}},
  };
  int ticks = 0;
  for (const Step& s : steps) {
    g_now += s.advance;
    Send(sprite, window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId);
    // Compares the whole history, so an extra advance in an early step fails too. After the capped
    // step the next entry is 16, not 10016: the time above ten seconds is dropped, not carried
    // over.
    EXPECT_EQ(sprite.elapsed, s.elapsed) << "after +" << s.advance;
    EXPECT_EQ(sprite.timerMessages, ++ticks);  // the timer message always arrives
  }
  // While held, the 50 ms pass without an advance but still move the last tick. The 5 ms after the
  // release then stay below the threshold. Had the tick not moved, 55 ms would be reported and the
  // size would be 4.
  sprite.HoldTimer();
  g_now += 50;
  Send(sprite, window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId);
  sprite.ReleaseTimer();
  g_now += 5;
  Send(sprite, window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId);
  EXPECT_EQ(sprite.elapsed.size(), 3u);  // a held timer only moved the last tick
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, WheelIsUnsignedAndStretchedMouseIsInImagePixels) {
  Probe sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 100, 50, 32, 0));
  EWindow window(&sprite);
  Open(window, sprite, 0, 0, 240, 140);
  // -120 as an unsigned 16-bit value is 65536 - 120 = 65416. It travels in the high word of wParam
  // and is expected to reach OnMouseWheel without sign extension.
  const uint16_t towardUser = static_cast<uint16_t>(-120);
  platform::WindowPoint screen{5, 5};
  // Wheel messages carry screen coordinates, unlike button messages, so the client point is
  // converted first. Below, the mask on x keeps a negative x from spilling into the y half of
  // lParam.
  platform::ClientToScreen(window.GetHandle(), &screen);
  Send(sprite, window, platform::WM_MOUSEWHEEL, uintptr_t{towardUser} << 16,
       (screen.y << 16) | (screen.x & 0xFFFF));
  EXPECT_EQ(sprite.wheel, 65416);
  // cx and cy are the client position that is sent, ix and iy the image pixel expected in
  // OnLButtonDown.
  struct Case {
    bool stretch;
    int32_t cx, cy, ix, iy;
  };
  const Case cases[] = {
      {false, 30, 20, 30, 20},
      {true, 110, 60, 50, 25},  // (110 - 10) * 100 / 200, (60 - 10) * 50 / 100
      {true, 10, 10, 0, 0},
      {true, 209, 109, 99, 49},
  };
  for (const Case& c : cases) {
    const ZGL_POINT at{10, 10};
    const ZGL_SIZE size{200, 100};
    // Null pointers switch the stretch off, and the client position then passes through unchanged.
    // Otherwise the 100 x 50 image fills 200 x 100 window pixels from (10, 10). The far corner
    // (209, 109) gives 99.5 and 49.5, cut to 99 and 49, the last image pixel.
    sprite.SetStretch(c.stretch ? &at : nullptr, c.stretch ? &size : nullptr);
    Send(sprite, window, platform::WM_LBUTTONDOWN, 0, (c.cy << 16) | c.cx);
    EXPECT_EQ(sprite.down.x, c.ix) << c.cx;
    EXPECT_EQ(sprite.down.y, c.iy) << c.cy;
    ZGL_POINT back{c.ix, c.iy};
    sprite.ImageToWindow(back);
    // At double size two window pixels share one image pixel, so the way back may miss by one: 209
    // becomes 99, and 99 * 2 + 10 is 208.
    EXPECT_LE(std::abs(back.x - c.cx), 1);
  }
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, InvalidateWidensTheRectangleAndPaintSetsThePaintedEvent) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 40, 30, 32, 0));
  sprite.Show(true);
  EWindow window(&sprite);
  Open(window, sprite);
  test_support::DrainMessages();
  struct Case {
    bool stretch;
    ZGL_RECT rect;
    platform::WindowRect expected;
  };
  // Unstretched, the right and bottom edges grow by 2 and the left and top stay. Stretched, the
  // scaled rectangle also grows by 1 to the left and top, so that pixels blended across its edges
  // are repainted.
  const Case cases[] = {
      {false, {4, 5, 10, 12}, {4, 5, 12, 14}},
      {true, {4, 5, 10, 12}, {7, 9, 23, 27}},  // 2x from (0, 0): {8 - 1, 10 - 1, 20 + 3, 24 + 3}
  };
  for (const Case& c : cases) {
    const ZGL_POINT at{0, 0};
    const ZGL_SIZE size{80, 60};
    sprite.SetStretch(c.stretch ? &at : nullptr, c.stretch ? &size : nullptr);
    platform::PaintRecord paint{};
    // Begin and end together validate the window. A region left over from opening it or from the
    // previous case would otherwise be merged into the update rectangle read below.
    platform::BeginPaint(window.GetHandle(), &paint);  // nothing pending
    platform::EndPaint(window.GetHandle(), &paint);
    sprite.UpdateImage();
    ASSERT_TRUE(sprite.Invalidate(&c.rect));
    platform::WindowRect update{};
    ASSERT_TRUE(platform::GetUpdateRect(window.GetHandle(), &update, false));
    EXPECT_EQ(update.left, c.expected.left);
    EXPECT_EQ(update.top, c.expected.top);
    EXPECT_EQ(update.right, c.expected.right);
    EXPECT_EQ(update.bottom, c.expected.bottom);
  }
  // A suppressed paint draws nothing but still tells the waiter.
  EXPECT_EQ(sprite.WaitPainted(0), ZSL_TIMEOUT);
  // The suppression must enclose the paint message: WM_PAINT is handled inside Send, so it is over
  // before EndPaintSuppression runs.
  sprite.BeginPaintSuppression();
  Send(sprite, window, platform::WM_PAINT);
  sprite.EndPaintSuppression();
  EXPECT_EQ(sprite.WaitPainted(0), ZSL_SUCCESS);
  EXPECT_EQ(sprite.WaitPainted(0), ZSL_TIMEOUT);  // reset by the wait
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, TabMovesTheFocusAndShiftTabBack) {
  EWindowSpriteInterface sprite;
  sprite.Show(true);
  ESpriteInterface* controls[3];
  // The loop variable is a reference to the pointer, so each new control is stored in the array.
  // The test does not delete the controls, as they are handed to the sprite by AddSprite.
  for (ESpriteInterface*& c : controls) {
    c = new ESpriteInterface;
    c->SetInterfaceFlags(ESPRITE_FOCUSABLE);
    c->Show(true);
    sprite.AddSprite(0, c);
  }
  EWindow window(&sprite);
  Open(window, sprite);
  test_support::DrainMessages();
  Send(sprite, window, platform::WM_KEYDOWN, platform::VK_TAB);
  ESpriteInterface* first = sprite.GetFocusChild();
  ASSERT_NE(first, nullptr);
  Send(sprite, window, platform::WM_KEYDOWN, platform::VK_TAB);
  ESpriteInterface* second = sprite.GetFocusChild();
  EXPECT_NE(second, first);
  // Shift held, as the window layer sees it from the key messages.
  platform::PostToWindow(window.GetHandle(), platform::WM_KEYDOWN, platform::VK_SHIFT, 0);
  // The posted key has to go through the message loop before IsKeyDown reports it. Send would not
  // do, since it calls the window procedure without passing the platform's queue.
  test_support::DrainMessages();
  ASSERT_TRUE(platform::IsKeyDown(platform::VK_SHIFT));
  // The focus is on the second control here, so one step back must land on the first.
  Send(sprite, window, platform::WM_KEYDOWN, platform::VK_TAB);
  EXPECT_EQ(sprite.GetFocusChild(), first);
  // Releases Shift again, so the key is not left down for whatever runs afterwards.
  platform::PostToWindow(window.GetHandle(), platform::WM_KEYUP, platform::VK_SHIFT, 0);
  test_support::DrainMessages();
  window.DestroyWindow();
}

// A child that records its leave.
class Leaving : public ESpriteInterface {
 public:
  // Accepts every point, so the hover depends on the sprite's mouse handling and not on the
  // child's pixels.
  bool HitTest(int32_t, int32_t) override { return true; }
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override {
    ++leaves;
    ESpriteInterface::OnMouseLeave(keys, x, y);
  }
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override {
    // 63 and 47 are the last column and row of the 64 x 48 image used by the test. The caller's
    // own rectangle is filled and returned.
    out = ZGL_RECT(0, 0, 63, 47);
    return out;
  }
  int leaves = 0;
};

TEST_F(WindowSpriteTest, DisablingDisablesTheWindowAndLeavesTheHoveredChild) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 64, 48, 32, 0));
  sprite.Show(true);
  auto* child = new Leaving;
  child->Show(true);
  sprite.AddSprite(0, child);
  EWindow window(&sprite);
  Open(window, sprite);
  // Gives the child the hover at (10, 10). Without a hovered child, disabling would have nothing
  // to leave, hence the ASSERT that follows.
  Send(sprite, window, platform::WM_MOUSEMOVE, 0, (10 << 16) | 10);
  ASSERT_EQ(sprite.GetHoverChild(), child);
  sprite.SetEnabled(false);
  EXPECT_FALSE(platform::IsWindowEnabled(window.GetHandle()));
  EXPECT_FALSE(sprite.IsEnabled());
  // No mouse message is sent after the move, so this one leave comes from SetEnabled itself.
  EXPECT_EQ(child->leaves, 1);
  sprite.SetEnabled(true);
  EXPECT_TRUE(platform::IsWindowEnabled(window.GetHandle()));
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, SuspendedLockLetsAnotherThreadIn) {
  EWindowSpriteInterface sprite;
  EWindow window(&sprite);
  Open(window, sprite);
  Send(sprite, window, platform::WM_NULL);  // the window thread is this one
  ASSERT_TRUE(sprite.IsWindowThread());
  // Locked twice by the same thread: the lock is recursive and now two levels deep. It takes two
  // calls to Unlock before another thread can enter.
  ASSERT_EQ(sprite.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  ASSERT_EQ(sprite.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  ZSLResult other = ZSL_SUCCESS;
  // Joined at once, so the captured result is written before it is read and no two threads touch
  // it together.
  std::thread([&] { other = sprite.Lock(20); }).join();
  EXPECT_EQ(other, ZSL_TIMEOUT);
  // Gives up both levels in one call. The helper below unlocks again after its success, because
  // ResumeLock has to win the lock back.
  sprite.SuspendLock();
  std::thread([&] {
    other = sprite.Lock(1000);
    if (other == ZSL_SUCCESS) sprite.Unlock();
  }).join();
  EXPECT_EQ(other, ZSL_SUCCESS);
  // Restores the depth of two. If it took only one level, the first Unlock below would already let
  // the next helper in. The depth runs 2, 0, 2, 1, 0 through this test.
  sprite.ResumeLock();
  std::thread([&] { other = sprite.Lock(20); }).join();
  EXPECT_EQ(other, ZSL_TIMEOUT);  // taken twice again
  EXPECT_EQ(sprite.Unlock(), ZSL_SUCCESS);
  std::thread([&] { other = sprite.Lock(20); }).join();
  EXPECT_EQ(other, ZSL_TIMEOUT);
  EXPECT_EQ(sprite.Unlock(), ZSL_SUCCESS);
  std::thread([&] {
    other = sprite.Lock(1000);
    if (other == ZSL_SUCCESS) sprite.Unlock();
  }).join();
  EXPECT_EQ(other, ZSL_SUCCESS);
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, WorkerPacesByFramesAndPostsToTheWindowThread) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 16, 32, 0));
  EWindow window(&sprite);
  Open(window, sprite);
  auto* child = new EImageSprite;
  std::atomic<bool> framed{false};
  // Zero means that the posted call has not run yet; the loop below waits for a real thread id.
  std::atomic<uint32_t> ranOn{0};
  std::thread worker([&] {
    // Waits for a frame, which the timer messages sent by the main thread provide. The worker may
    // not assume that one is ready when it starts.
    if (sprite.WaitFrame(test_support::kWindowTimeoutMs) != ZSL_SUCCESS) return;
    // The child list is shared with the window thread, so the worker changes it under the lock.
    // ReleaseFrame then ends the frame it waited for.
    sprite.Lock(ZSL_INFINITE);
    sprite.AddSprite(0, child);
    sprite.Unlock();
    framed = true;
    sprite.ReleaseFrame();
    sprite.CallOnWindowThread(
        [](intptr_t where) {
          // The argument is the address of ranOn passed as an integer. It lives in the test's
          // stack frame, which stays in place while the loop below waits for this store.
          reinterpret_cast<std::atomic<uint32_t>*>(where)->store(platform::CurrentThreadId32());
          return intptr_t{0};
        },
        reinterpret_cast<intptr_t>(&ranOn));
  });
  // Ticks until the worker took its frame and its call came back.
  ASSERT_TRUE(test_support::PumpUntil([&] {
    // Each round sends a timer tick from this thread, the window's own, while PumpUntil also
    // dispatches queued messages so that the worker's call can run.
    Send(sprite, window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId);
    return framed && ranOn != 0;
  }));
  worker.join();
  EXPECT_EQ(ranOn, platform::CurrentThreadId32());
  EXPECT_EQ(sprite.GetSpriteCount(), 1u);
  // A null function is refused with a failure, not queued.
  EXPECT_EQ(sprite.CallOnWindowThread(nullptr, 0), ZSL_FAILURE);
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, PumpingFromAWorkerNeverWaitsForTheLockItHolds) {
  EWindowSpriteInterface sprite;
  EWindow window(&sprite);
  Open(window, sprite);
  Send(sprite, window, platform::WM_NULL);
  // Each result starts at a value the test does not expect, so a call that never ran cannot pass.
  ZSLResult holding = ZSL_SUCCESS, busy = ZSL_SUCCESS, served = ZSL_FAILURE;
  uint64_t waited = 0;
  // The window thread is busy (this thread does not pump): the worker holding
  // the lock is refused at once, the other returns after its time-out.
  std::thread([&] {
    sprite.Lock(ZSL_INFINITE);
    // Waiting here could deadlock: the window thread may need the very lock this worker holds. The
    // call therefore fails at once and does not use up its 200 ms.
    holding = sprite.PumpMessages(10, 200);
    sprite.Unlock();
    const uint64_t start = platform::TickCount64();
    busy = sprite.PumpMessages(10, 50);
    waited = platform::TickCount64() - start;
  }).join();
  EXPECT_EQ(holding, ZSL_FAILURE);
  EXPECT_EQ(busy, ZSL_TIMEOUT);
  // Ten milliseconds below the time-out of 50, to leave room for a coarse system clock.
  EXPECT_GE(waited, 40u);
  test_support::DrainMessages();  // the cancelled pump runs and frees its state
  std::atomic<bool> done{false};
  std::thread worker([&] {
    served = sprite.PumpMessages(10, test_support::kWindowTimeoutMs);
    done = true;
  });
  // An EXPECT goes on to the join even when it fails. Leaving the test with a joinable std::thread
  // would terminate the process.
  EXPECT_TRUE(test_support::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(served, ZSL_SUCCESS);
  window.DestroyWindow();
}

TEST_F(WindowSpriteTest, OwnerChainsRefuseCyclesAndDepthBeyondSixtyFour) {
  // Held by pointer because the sprites refer to their owners by address; growing the vector moves
  // the pointers but not the sprites.
  std::vector<std::unique_ptr<EWindowSpriteInterface>> chain;
  chain.push_back(std::make_unique<EWindowSpriteInterface>());
  // The first sprite has depth 0, so the loop ends with 65 sprites and the last at depth 64, the
  // deepest one allowed.
  for (int i = 1; i <= EWindowSpriteInterface::kMaxOwnerDepth; ++i)
    chain.push_back(std::make_unique<EWindowSpriteInterface>(chain.back().get()));
  EXPECT_EQ(chain.back()->GetOwnerWindowSprite(), chain[chain.size() - 2].get());
  EXPECT_EQ(chain.back()->GetTopOwner(), chain.front().get());
  // This one would be at depth 65. The constructor cannot return an error, so the sprite is left
  // without an owner, whereas SetOwnerWindowSprite reports the failure.
  EWindowSpriteInterface tooDeep(chain.back().get());
  EXPECT_EQ(tooDeep.GetOwnerWindowSprite(), nullptr);
  EXPECT_EQ(tooDeep.SetOwnerWindowSprite(chain.back().get()), ZSL_FAILURE);
  // A short chain hung below the deep one would be too deep as well.
  EWindowSpriteInterface a, b(&a);
  EXPECT_EQ(a.SetOwnerWindowSprite(chain[63].get()), ZSL_FAILURE);  // b would be 65 deep
  // The check counts what hangs below the moved sprite too: under chain[62], a is at depth 63 and
  // b at 64.
  EXPECT_EQ(a.SetOwnerWindowSprite(chain[62].get()), ZSL_SUCCESS);  // 64
  EXPECT_EQ(a.SetOwnerWindowSprite(chain.front().get()), ZSL_SUCCESS);
  // b is owned by a, and a by the front sprite, so making b the front's owner would close a ring.
  // The refusal leaves the existing links as they were.
  EXPECT_EQ(chain.front()->SetOwnerWindowSprite(&b), ZSL_FAILURE);  // a cycle
  EXPECT_EQ(b.GetTopOwner(), chain.front().get());
  // The lock of every member is the top's.
  ASSERT_EQ(chain.back()->Lock(ZSL_INFINITE), ZSL_SUCCESS);
  ZSLResult other = ZSL_SUCCESS;
  std::thread([&] { other = b.Lock(20); }).join();
  EXPECT_EQ(other, ZSL_TIMEOUT);
  // Locked through the last sprite and released through the first, which works because both use
  // one lock. The thread has to be the same one.
  EXPECT_EQ(chain.front()->Unlock(), ZSL_SUCCESS);
  // An owner going away sets its sprites free.
  chain.front().reset();
  // Only the direct links to the destroyed owner are cut. b keeps its owner a, which is now the
  // top of that short chain.
  EXPECT_EQ(a.GetOwnerWindowSprite(), nullptr);
  EXPECT_EQ(chain[1]->GetOwnerWindowSprite(), nullptr);
  EXPECT_EQ(b.GetTopOwner(), &a);
}

// ---- commands --------------------------------------------------------------

std::vector<std::u16string> Drain(EWindowSpriteInterface& sprite) {
  // Takes out every waiting command and writes each as path, colon and first parameter. The
  // parameter becomes one character, so the tests keep it between 0 and 9.
  std::vector<std::u16string> out;
  EWndSpriteCmd cmd;
  while (sprite.GetCommand(&cmd, 0, true) == ZSL_SUCCESS)
    out.push_back(std::u16string(cmd.m_wstrPath.GetString()) + u":" + char16_t(u'0' + cmd.m_nParam1));
  return out;
}

TEST_F(WindowSpriteTest, CommandsNamedByTheirPathInPriorityOrder) {
  EWindowSpriteInterface sprite;
  sprite.EnableCommandQueue(true);
  auto* dlg = new ESpriteInterface;
  dlg->SetName(u"dlg");
  auto* plain = new ESpriteInterface;  // unnamed: no component
  auto* ok = new ESpriteInterface;
  ok->SetName(u"ok");
  sprite.AddSprite(0, dlg);
  dlg->AddSprite(0, plain);
  plain->AddSprite(0, ok);
  // Posted on the innermost sprite, the command climbs to the sprite whose queue is enabled. The
  // path is built from the names passed on the way, and the unnamed one adds no empty part.
  ok->PostCommand(ok, 1, 2, 0, false);
  EWndSpriteCmd cmd;
  // The false leaves the command in the queue, which is why HasCommand still holds below.
  ASSERT_EQ(sprite.GetCommand(&cmd, 0, false), ZSL_SUCCESS);
  EXPECT_EQ(cmd.m_wstrPath, u"dlg\\ok");
  EXPECT_EQ(cmd.m_wstrName, u"ok");
  EXPECT_EQ(cmd.m_nParam2, 2);
  EXPECT_TRUE(sprite.HasCommand());
  // Empties the queue but keeps it enabled, so the posts below are accepted. The same call with
  // false, further down, also switches the queue off.
  sprite.RemoveCommands(true, 0x7FFFFFFF);
  EXPECT_EQ(sprite.GetCommand(&cmd, 0, true), ZSL_TIMEOUT);

  // Priorities 5, 10, 5 come out 10, 5, 5; a replace takes the twin out.
  sprite.PostCommandPath(u"a", 1, 0, 5, false);
  sprite.PostCommandPath(u"b", 2, 0, 10, false);
  sprite.PostCommandPath(u"c", 3, 0, 5, false);
  // Equal priorities keep the order in which they were posted, so a comes before c.
  EXPECT_EQ(Drain(sprite), (std::vector<std::u16string>{u"b:2", u"a:1", u"c:3"}));
  sprite.PostCommandPath(u"a", 1, 0, 5, false);
  sprite.PostCommandPath(u"b", 2, 0, 10, false);
  // The twin is found by its path alone: a:1 goes although its parameter and priority differ from
  // those of the new command.
  sprite.PostCommandPath(u"a", 4, 0, 20, true);
  EXPECT_EQ(Drain(sprite), (std::vector<std::u16string>{u"a:4", u"b:2"}));
  // Both kinds of slash separate parts, so the name is z. The empty path posted next is still a
  // valid command, with an empty name.
  sprite.PostCommandPath(u"x/y\\z", 0, 0, 0, false);
  sprite.PostCommandPath(u"", 0, 0, 0, false);
  EWndSpriteCmd* taken = nullptr;
  // Taking the object out of the queue passes ownership to the caller, who must delete it.
  // GetCommand fills a local instead and leaves nothing to free.
  ASSERT_EQ(sprite.GetCommandObject(&taken, 0, true), ZSL_SUCCESS);
  EXPECT_EQ(taken->m_wstrName, u"z");
  delete taken;
  ASSERT_EQ(sprite.GetCommand(&cmd, 0, true), ZSL_SUCCESS);
  EXPECT_EQ(cmd.m_wstrName, u"");
  EXPECT_EQ(sprite.GetCommand(&cmd, 0, true), ZSL_TIMEOUT);

  // Disabled, a command travels to the next window sprite above.
  sprite.RemoveCommands(false, 0x7FFFFFFF);
  EXPECT_FALSE(sprite.IsCommandQueueEnabled());
  // Its own queue is never enabled, so the button's command passes through it and arrives in the
  // outer queue with inner as the first part of the path.
  auto* inner = new EWindowSpriteInterface;
  inner->SetName(u"inner");
  sprite.EnableCommandQueue(true);
  sprite.AddSprite(0, inner);
  auto* button = new ESpriteInterface;
  button->SetName(u"go");
  inner->AddSprite(0, button);
  button->PostCommand(button, 7, 0, 0, false);
  EXPECT_EQ(Drain(sprite), (std::vector<std::u16string>{u"inner\\go:7"}));
}

TEST_F(WindowSpriteTest, InputFilterCommandsReachTheTopOwnersQueue) {
  EWindowSpriteInterface top;
  EWindowSpriteInterface child(&top);
  EWindow window(&top);
  Open(window, top);
  // Only top is attached to the window; the child finds it through its owner.
  EXPECT_EQ(child.GetWindow(), &window);
  EInputFilter filter;
  using Event = EInputFilter::INPUT_EVENT;
  auto command = [](int32_t device, const char16_t* text, int32_t priority) {
    Event e(device, 0, 0);
    e.command = text;
    e.priority = priority;
    return e;
  };
  // The key C becomes a command and S a signal, with priorities 2 and 1 that place them between
  // the two commands posted directly below.
  filter.AddAssignment(Event(EInputFilter::deviceKeyboard, 0, 'C'),
                       command(EInputFilter::deviceCommand, u"menu\\open", 2));
  filter.AddAssignment(Event(EInputFilter::deviceKeyboard, 0, 'S'), command(EInputFilter::deviceSignal, u"jump", 1));
  ASSERT_NE(zslGetWindowSpriteInterfaceCalls(), nullptr);
  // Attaching links the filter to the child and to the window that the child reaches through its
  // owner. Key messages handled by the child's window procedure can then be translated.
  ASSERT_EQ(filter.AttachSpriteInterface(&child), ZSL_SUCCESS);
  EXPECT_EQ(child.GetInputFilter(), &filter);
  EXPECT_EQ(filter.GetWindow(), &window);
  // The sprite's window procedure shows the key to the filter.
  Send(child, window, platform::WM_KEYDOWN, 'C', 1);
  filter.ProcessEvent(Event(EInputFilter::deviceKeyboard, 0, 'S'), true);
  filter.ProcessEvent(Event(EInputFilter::deviceKeyboard, 0, 'S'), true);  // a signal replaces its twin
  child.PostCommandPath(u"low", 7, 8, 0, false);
  child.PostCommandPath(u"high", 0, 0, 5, false);
  std::vector<std::u16string> order;
  EWndSpriteCmd cmd;
  while (child.GetCommand(&cmd, 0, true) == ZSL_SUCCESS) order.push_back(cmd.m_wstrPath.GetString());
  // Priorities 5, 2, 1 and 0, whatever the order of posting. The jump signal was raised twice but
  // appears once.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"high", u"menu\\open", u"jump", u"low"}));
  // Cuts both links, to the sprite and to the window, while both still exist; the window is
  // destroyed only afterwards.
  filter.EndFilter();
  EXPECT_EQ(child.GetInputFilter(), nullptr);
  EXPECT_EQ(window.GetFilter(), nullptr);
  window.DestroyWindow();
}

}  // namespace
