// PostUIThread of the graphics layer's windows: at once on the window's own
// thread, posted from others, and for a window that is not open only while
// it is active.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"
#include "tests/system/dialog_support.h"

namespace mgl_post_ui_thread_test {

class Counting : public MSystem::SProcedure {
 public:
  int32_t Run() override {
    thread = platform::CurrentThreadId32();
    ++runs;
    return 0;
  }
  void BeginProcedure() override { ++begins; }
  void EndProcedure() override { ++ends; }
  std::atomic<int> runs{0}, begins{0}, ends{0};
  std::atomic<uint32_t> thread{0};
};

class ClosedWindow : public MirelGL::MGLAbstractWindow {
 public:
  void* GetWindowHandle() override { return nullptr; }
};

TEST(PostUIThreadTest, ClosedWindowRunsOnlyWhileActive) {
  ClosedWindow w;
  Counting p;
  EXPECT_EQ(w.PostUIThread(nullptr), 1);
  EXPECT_EQ(w.PostUIThread(&p), 1);
  EXPECT_EQ(p.runs, 0);
  w.SetActiveFlag(true);
  EXPECT_EQ(w.PostUIThread(&p), 0);
  EXPECT_EQ(p.begins, 1);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.ends, 1);
}

TEST(PostUIThreadTest, OpenWindowRunsOnItsOwnThread) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  {
    dialog_test::OwnerWindow w;
    ASSERT_NE(w.Handle(), nullptr);
    Counting here;
    EXPECT_EQ(w.PostUIThread(&here), 0);  // the caller owns it: at once
    EXPECT_EQ(here.runs, 1);
    EXPECT_EQ(here.thread, platform::CurrentThreadId32());

    Counting posted;
    std::thread other([&] { EXPECT_EQ(w.PostUIThread(&posted), 0); });
    other.join();
    EXPECT_EQ(posted.runs, 0);
    EXPECT_TRUE(test_support::PumpUntil([&] { return posted.ends == 1; }));
    EXPECT_EQ(posted.thread, platform::CurrentThreadId32());
  }
  platform::StopUiThread();
}

}  // namespace
