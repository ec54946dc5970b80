// The generic window's message loops, paint and UpdateWindow under SDL's
// offscreen driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "platform/clock.h"
#include "platform/window_cursor.h"
#include "platform/window_present.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"


namespace mgl_generic_window_loop_test {
using namespace MirelGL;

// Counts the frames it is asked to present, and where.
class PaintingWindow : public MGLGenericWindow {
 public:
  // These fields are atomic because the UI thread writes them in RenderAndPresent while the test
  // thread polls them.
  std::atomic<int> rendered{0};
  std::atomic<uint32_t> renderThread{0};
  std::atomic<int> lockCountWhileRendering{-1};
  // Null means the paint presents nothing. A buffer set here must outlive the paints that use it,
  // so the test sets the field back to null before the buffer goes out of scope.
  std::atomic<const MGLImageBuffer*> frame{nullptr};

 protected:
  bool RenderAndPresent() override {
    // The pointer is loaded once into f, so a null stored by the test between the check and the
    // call cannot be dereferenced.
    if (const MGLImageBuffer* f = frame) PresentBuffer(*f, 0, 0, nullptr);
    // Counted after the present: a test that waits for rendered to grow knows that the pixels of
    // that frame have been handed over.
    ++rendered;
    renderThread = platform::CurrentThreadId32();
    lockCountWhileRendering = GetLockCount();
    return true;
  }
};

// Stands in for the program's frame routine. The window paints after an answer of 0 and skips the
// frame after 1; the answer can be switched from the test while the loop runs.
class CountingFrameProcedure : public MGLFrameProcedure {
 public:
  std::atomic<int> idle{0}, busy{0};
  std::atomic<int32_t> answer{0};
  int32_t OnFrame(bool isIdle, uintptr_t) override {
    ++(isIdle ? idle : busy);
    // The pause holds the UI thread for a moment in each call, so a procedure that refuses every
    // frame does not run flat out.
    platform::Sleep(1);
    return answer;
  }
};

// Paints from inside the frame tick: the paint must be skipped.
class PaintingTimer : public MGLTimerInterface {
 public:
  PaintingWindow* window = nullptr;
  std::atomic<int> ticks{0}, paintsSeen{-1}, paintsAfter{-1};
  void OnTimer(MGLAbstractWindow*, uint64_t) override {
    const int before = window->GetPaintCount();
    window->OnPaintMessage();
    // Both counts are stored before ticks is raised, so a test that has seen ticks grow finds them
    // set and no longer -1.
    paintsSeen = before;
    paintsAfter = window->GetPaintCount();
    ++ticks;
  }
};

// Polls every 2 ms and tests the condition before the limit: a condition that holds at once
// returns without sleeping, and one that comes true during the last sleep still counts. The
// condition runs on the calling thread, so what it reads must be safe to read there.
bool WaitUntil(const std::function<bool()>& done, uint32_t limitMs) {
  const uint64_t start = platform::TickCount64();
  while (!done()) {
    if (platform::TickCount64() - start > limitMs) return false;
    platform::Sleep(2);
  }
  return true;
}

class GenericWindowLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(GenericWindowLoopTest, FrameRateLoopPaintsAboutOncePerFrameOnTheUIThread) {
  PaintingWindow window;
  ASSERT_EQ(window.CreateWindow(u"loop", 64, 48, 0, nullptr), 0);
  const uint32_t uiThread = platform::GetWindowThread(window.GetPlatformWindow());
  // Waiting for the second count to reach 2 keeps the start of the window from being the only
  // thing the rate is taken from.
  ASSERT_TRUE(WaitUntil([&] { return window.GetSecondsCounted() >= 2; }, 5000));
  // Paced to 60 per second; a slow sanitized machine may fall short.
  EXPECT_GT(window.GetFrameRate(), 10);
  EXPECT_LE(window.GetFrameRate(), 75);
  EXPECT_EQ(window.renderThread, uiThread);
  EXPECT_EQ(window.lockCountWhileRendering, 1);
  EXPECT_GE(window.GetPaintCount(), window.rendered);
  EXPECT_EQ(window.CloseWindow(), 0);
}

// Paints slower than the frame interval (the first only, or every one):
// the loop goes on painting without any invalidation. It waited for room in
// the interval, which only a paint could make.
TEST_F(GenericWindowLoopTest, PaintsSlowerThanTheIntervalDoNotStopTheFrames) {
  // At 60 frames a second the interval is about 17 ms, so a paint of 40 ms overruns it more than
  // twice.
  class SlowWindow : public PaintingWindow {
   public:
    int slowPaints = 0;

   protected:
    bool RenderAndPresent() override {
      // With slowPaints 1 only the first paint sleeps, as rendered is 0 then. With 1000 all eight
      // awaited paints sleep, about 320 ms together, well inside the limit of 5000 ms.
      if (rendered < slowPaints) platform::Sleep(40);
      return PaintingWindow::RenderAndPresent();
    }
  };
  for (int slowPaints : {1, 1000}) {
    SCOPED_TRACE(slowPaints);
    SlowWindow window;
    // Set before CreateWindow because slowPaints is a plain int that the UI thread reads from its
    // first paint on.
    window.slowPaints = slowPaints;
    ASSERT_EQ(window.CreateWindow(u"slow", 64, 48, 0, nullptr), 0);
    EXPECT_TRUE(WaitUntil([&] { return window.rendered >= 8; }, 5000));
    EXPECT_EQ(window.CloseWindow(), 0);
  }
}

TEST_F(GenericWindowLoopTest, PaintDuringAFrameTickIsSkipped) {
  PaintingWindow window;
  PaintingTimer timer;
  timer.window = &window;
  window.SetTimerInterface(&timer);
  ASSERT_EQ(window.CreateWindow(u"tick", 64, 48, 0, nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return timer.ticks >= 3; }, 3000));
  // The timer is declared after the window and destroyed before it, so the window has to drop it
  // here. It also ends the ticks that rewrite the two counts compared next.
  window.SetTimerInterface(nullptr);
  EXPECT_EQ(timer.paintsAfter, timer.paintsSeen);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowLoopTest, FrameProcedureDrivesThePaintsAndLeavingItReturnsToTheFrameRateLoop) {
  PaintingWindow window;
  ASSERT_EQ(window.CreateWindow(u"procedure", 64, 48, 0, nullptr), 0);
  CountingFrameProcedure procedure;
  procedure.answer = 1;  // not now
  window.SetFrameProcedure(&procedure);
  // Five idle calls show that the loop has gone over to the procedure, so the count of paints
  // taken next belongs to refused frames.
  ASSERT_TRUE(WaitUntil([&] { return procedure.idle >= 5; }, 3000));
  const int rendered = window.rendered;
  platform::Sleep(50);
  // Refused frames paint nothing (a paint under way at the switch may end).
  EXPECT_LE(window.rendered, rendered + 1);
  // A message makes a busy call.
  ASSERT_TRUE(platform::PostToWindow(window.GetPlatformWindow(), platform::WM_USER + 3, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return procedure.busy >= 1; }, 3000));
  procedure.answer = 0;
  const int accepted = window.rendered;
  ASSERT_TRUE(WaitUntil([&] { return window.rendered >= accepted + 5; }, 3000));
  // PostUpdate leaves the frames to the procedure.
  EXPECT_EQ(window.PostUpdate(nullptr), 0);

  window.SetFrameProcedure(nullptr);
  // Sampled after the switch back; the one further call allowed below is a call that was already
  // under way.
  const int idleCalls = procedure.idle;
  const int after = window.rendered;
  ASSERT_TRUE(WaitUntil([&] { return window.rendered >= after + 5; }, 3000));
  EXPECT_LE(procedure.idle, idleCalls + 1);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowLoopTest, UpdateWindowPaintsWithTheCallersHoldsLetGo) {
  PaintingWindow window;
  MGLAbstractWindow::UpdateParameter parameter{};
  // Without a platform window the answer is 1, with or without a parameter. After creation the
  // null parameter gives 0 instead, as the end of this test shows.
  EXPECT_EQ(window.UpdateWindow(nullptr), 1);
  EXPECT_EQ(window.UpdateWindow(&parameter), 1);
  ASSERT_EQ(window.CreateWindow(u"update", 64, 48, 0, nullptr), 0);
  // A frame procedure that never paints by itself: only UpdateWindow does.
  CountingFrameProcedure procedure;
  procedure.answer = 1;
  window.SetFrameProcedure(&procedure);
  ASSERT_TRUE(WaitUntil([&] { return procedure.idle >= 2; }, 3000));
  // Two holds rather than one, so that the count of 2 checked after UpdateWindow proves that the
  // full depth was restored and not just a single hold.
  ASSERT_EQ(window.LockWindow(-1), 0);
  ASSERT_EQ(window.LockWindow(-1), 0);
  const int before = window.rendered;
  EXPECT_EQ(window.UpdateWindow(&parameter), 0);
  EXPECT_GE(window.rendered, before + 1);  // the UI thread took the lock to paint
  EXPECT_EQ(window.GetLockCount(), 2);
  window.UnlockWindow();
  window.UnlockWindow();
  // Nothing to update: no paint.
  const int settled = window.rendered;
  EXPECT_EQ(window.UpdateWindow(nullptr), 0);
  EXPECT_EQ(window.rendered, settled);
  window.SetFrameProcedure(nullptr);
  EXPECT_EQ(window.CloseWindow(), 0);
}

// A 2 x 2 buffer, top line red green, bottom line blue white.
struct TwoByTwo {
  uint8_t bytes[2][8] = {};
  MGLImageBuffer buffer;
  // The caller's picture is the same either way; only the memory order differs. Bottom-up puts the
  // top line in bytes[1], points pixels there and uses a pitch of -8, so that one step down from
  // the top line lands on bytes[0].
  explicit TwoByTwo(bool bottomUp) {
    const uint32_t top[2] = {0xFFFF0000, 0xFF00FF00}, bottom[2] = {0xFF0000FF, 0xFFFFFFFF};
    std::memcpy(bytes[bottomUp ? 1 : 0], top, 8);
    std::memcpy(bytes[bottomUp ? 0 : 1], bottom, 8);
    buffer.info.format = formatARGB;
    buffer.info.depth = 32;
    buffer.info.width = 2;
    buffer.info.height = 2;
    buffer.info.pitchPixel = 4;
    buffer.info.pitchLine = bottomUp ? -8 : 8;
    // The pointer leads into this object's own bytes, so the object must stay in place and alive
    // while a window may present its buffer.
    buffer.pixels = bottomUp ? bytes[1] : bytes[0];  // the top line
  }
};

TEST_F(GenericWindowLoopTest, BuffersArePresentedInTheClientArea) {
  PaintingWindow window;
  TwoByTwo topDown(false), bottomUp(true);
  EXPECT_EQ(window.PresentBuffer(topDown.buffer, 0, 0, nullptr), 1);
  ASSERT_EQ(window.CreateWindow(u"present", 8, 6, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  platform::PixelImage image;

  // Bottom-up at double size, from the caller's thread.
  const MGLSize twice(4, 4);
  ASSERT_EQ(window.PresentBuffer(bottomUp.buffer, 2, 1, &twice), 0);
  ASSERT_TRUE(platform::ReadClientPixels(handle, &image));
  EXPECT_EQ(image.At(2, 1), 0xFFFF0000u);
  EXPECT_EQ(image.At(5, 2), 0xFF00FF00u);
  EXPECT_EQ(image.At(3, 4), 0xFF0000FFu);
  EXPECT_EQ(image.At(5, 4), 0xFFFFFFFFu);

  // The paint of the frame-rate loop presents at own size.
  window.frame = &topDown.buffer;
  const int before = window.rendered;
  // Two paints are awaited because the first may have read the null pointer before frame was set;
  // the second one started after that and presents the buffer.
  ASSERT_TRUE(WaitUntil([&] { return window.rendered >= before + 2; }, 3000));
  window.frame = nullptr;
  ASSERT_TRUE(platform::ReadClientPixels(handle, &image));
  EXPECT_EQ(image.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(image.At(1, 1), 0xFFFFFFFFu);

  // Unreadable: no pixels.
  MGLImageBuffer empty;
  EXPECT_EQ(window.PresentBuffer(empty, 0, 0, nullptr), 1);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(GenericWindowLoopTest, CursorMessageShowsTheWindowsCursorOrTheSizingCursors) {
  PaintingWindow window;
  ASSERT_EQ(window.CreateWindow(u"cursor", 64, 48, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  auto cursorAt = [&](uint32_t hitTest) {
    // The hit test travels in the low word of lParam. The message is sent and not posted, so that
    // it has been handled by the time the cursor is read back.
    platform::SendToWindow(handle, platform::WM_SETCURSOR, 0, intptr_t(hitTest | (0x0200u << 16)));
    return platform::GetStandardCursor();
  };
  // Hidden until shown.
  window.SetCursor(u"IDC_HAND");
  EXPECT_EQ(cursorAt(platform::HTCLIENT), 0u);
  window.ShowCursor(true);
  EXPECT_EQ(cursorAt(platform::HTCLIENT), platform::kCursorHand);
  // A name that is no standard cursor falls back to the arrow.
  window.SetCursor(u"MY_OWN_CURSOR");
  EXPECT_EQ(cursorAt(platform::HTCLIENT), platform::kCursorArrow);
  // A fixed-size window shows the arrow on its edges.
  EXPECT_EQ(cursorAt(platform::HTLEFT), platform::kCursorArrow);

  // Opposite edges share a cursor, and so do diagonally opposite corners. The same table is run
  // with sizing off, where each entry must give the arrow.
  const struct {
    uint32_t hitTest, cursor;
  } sizable[] = {
      {platform::HTTOP, platform::kCursorSizeNS},          {platform::HTBOTTOM, platform::kCursorSizeNS},
      {platform::HTTOPLEFT, platform::kCursorSizeNWSE},    {platform::HTBOTTOMRIGHT, platform::kCursorSizeNWSE},
      {platform::HTTOPRIGHT, platform::kCursorSizeNESW},   {platform::HTBOTTOMLEFT, platform::kCursorSizeNESW},
      {platform::HTLEFT, platform::kCursorSizeWE},         {platform::HTRIGHT, platform::kCursorSizeWE},
      {2 /* caption */, platform::kCursorArrow},
  };
  for (const auto& c : sizable) {
    EXPECT_EQ(MGLGenericWindow::CursorOfHitTest(c.hitTest, true), c.cursor) << c.hitTest;
    EXPECT_EQ(MGLGenericWindow::CursorOfHitTest(c.hitTest, false), platform::kCursorArrow) << c.hitTest;
  }
  // The flag is added to the present ones, so the edge cursor appears through the real message
  // path and not just in the static function tested above.
  window.SetOptionalFlags(window.GetOptionalFlags() | MGLAbstractWindow::flagVariableWindowSize);
  EXPECT_EQ(cursorAt(platform::HTTOPRIGHT), platform::kCursorSizeNESW);
  EXPECT_EQ(window.CloseWindow(), 0);
}

}  // namespace
