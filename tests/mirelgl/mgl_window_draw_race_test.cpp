// Drawing threads against the window thread's resizes: a window whose
// display follows its client size remakes its producer's images on every
// WM_SIZE, while another thread holds the render context and fills the
// display through it. The images drawn into must stay alive until the
// context is given back, and neither side may stall the other for good.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"
#include "common/mirelgl/window/mgl_window.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "support/eventually.h"

namespace mgl_window_draw_race_test {

using namespace MirelGL;
using AW = MGLAbstractWindow;

constexpr int kRounds = 400;
// Long enough for the slowest sanitised run; a stall is far longer.
constexpr uint64_t kLimitMs = 60000;

class WindowDrawRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    window.SetOptionalFlags(AW::flagPopupWindow | AW::flagVariableWindowSize);
    ASSERT_EQ(window.CreateWindow(u"race", 96, 64, 0, nullptr), 0);
    ASSERT_FALSE(window.IsScaledDisplay());
    ASSERT_TRUE(platform::FlushUiEvents());
  }
  void TearDown() override {
    window.CloseWindow();
    platform::StopUiThread();
  }

  // Resizes from this thread (the window's thread gets the WM_SIZE and
  // remakes the images) while a drawing thread fills the display through
  // the render context, taking the window lock first when asked.
  void Race(bool lockFirst) {
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
      while (!stop.load()) {
        if (lockFirst && window.LockWindow(-1) != 0) continue;
        if (S3DRenderContext* context = window.GetRenderContext(~uint64_t{0})) {
          // Slow enough for a resize to land in the middle.
          for (int i = 0; i < 4; ++i) context->FillRectangle(0, 0, 4096, 4096, 0xFF000000u | uint32_t(i * 40), 0, 0);
          window.ReleaseRenderContext(context);
          drawn.fetch_add(1);
        }
        if (lockFirst) window.UnlockWindow();
        // Room for the window's thread between two frames.
        platform::Sleep(drawn.load() % 2);
      }
    });
    const uint64_t start = platform::TickCount64();
    platform::WindowHandle handle = window.GetPlatformWindow();
    // Paced so that sizes keep arriving while the drawer works.
    for (int round = 0; (round < kRounds || drawn.load() < kRounds) && platform::TickCount64() - start < kLimitMs;
         ++round) {
      const int w = 64 + (round % 7) * 37, h = 48 + (round % 5) * 29;
      platform::SetWindowPos(handle, 0, 0, 0, w, h, platform::SWP_NOMOVE | platform::SWP_NOZORDER);
      platform::Sleep(1);
    }
    // The window's thread takes the last size while the drawer goes on.
    const bool settled = test_support::Eventually("the last size", [&] {
      platform::WindowRect client{};
      const MGLSize made = window.GetQuillon3Producer()->GetClientSize();
      return platform::GetClientRect(handle, &client) && made.w == client.right && made.h == client.bottom;
    });
    stop.store(true);
    drawer.join();
    EXPECT_TRUE(settled);
    EXPECT_LT(platform::TickCount64() - start, kLimitMs);
    EXPECT_GT(drawn.load(), 0);
  }

  MGLWindow window;
};

TEST_F(WindowDrawRace, ImagesOutliveADrawerHoldingTheWindowLock) { Race(true); }

TEST_F(WindowDrawRace, ImagesOutliveADrawerThatOnlyGetsTheContext) { Race(false); }

// The window's own thread may draw through the render context too (from a
// listener), with no lock of its own taken first.
TEST_F(WindowDrawRace, TheWindowThreadDrawsThroughTheContextWithoutStalling) {
  struct Draw : MSystem::SProcedure {
    MGLWindow* window;
    std::atomic<bool> done{false};
    bool drew = false;
    int32_t Run() override {
      if (S3DRenderContext* context = window->GetRenderContext(~uint64_t{0})) {
        context->FillRectangle(0, 0, 16, 16, 0xFFFFFFFFu, 0, 0);
        window->ReleaseRenderContext(context);
        drew = true;
      }
      return 0;
    }
    void EndProcedure() override { done.store(true); }
  } draw;
  draw.window = &window;
  ASSERT_EQ(window.PostUIThread(&draw), 0);
  EXPECT_TRUE(test_support::Eventually("the drawing", [&] { return draw.done.load(); }));
  EXPECT_TRUE(draw.drew);
}

// The UI thread holds the window lock while it waits for a drawing thread
// (a listener stopping a player that draws): the drawer's GetRenderContext
// gives up after a short wait instead of waiting for good.
TEST_F(WindowDrawRace, ADrawerGivesUpWhileTheWindowThreadHoldsTheLockAndWaitsForIt) {
  struct Hold : MSystem::SProcedure {
    std::atomic<bool> holding{false}, released{false}, done{false};
    int32_t Run() override {  // runs under the window lock
      holding.store(true);
      test_support::Eventually("the drawer", [&] { return released.load(); }, 20000);
      return 0;
    }
    void EndProcedure() override { done.store(true); }
  } hold;
  ASSERT_EQ(window.PostUIThread(&hold), 0);
  ASSERT_TRUE(test_support::Eventually("the hold", [&] { return hold.holding.load(); }));
  S3DRenderContext* context = reinterpret_cast<S3DRenderContext*>(1);
  uint64_t waited = 0;
  std::thread drawer([&] {
    const uint64_t start = platform::TickCount64();
    context = window.GetRenderContext(~uint64_t{0});
    waited = platform::TickCount64() - start;
    hold.released.store(true);
  });
  drawer.join();
  EXPECT_EQ(context, nullptr);
  EXPECT_GE(waited, 90u);
  EXPECT_LT(waited, 10000u);
  ASSERT_TRUE(test_support::Eventually("the procedure's end", [&] { return hold.done.load(); }));
  // With the lock free again the context is had at once.
  context = window.GetRenderContext(~uint64_t{0});
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(window.GetLockCount(), 1);
  window.ReleaseRenderContext(context);
  EXPECT_EQ(window.GetLockCount(), 0);
}

}  // namespace
