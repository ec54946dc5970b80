// The abstract window: list, listener setters, frame pacing, the default
// button dispatch of the mouse interface and the render-device entries.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "system/mgl_abstract_window.h"

namespace MirelGL {
namespace mgl_abstract_window_test {

class TestWindow : public MGLAbstractWindow {
 public:
  explicit TestWindow(void* handle = nullptr) : m_handle(handle) {}
  void* GetWindowHandle() override { return m_handle; }

 private:
  void* m_handle;
};

TEST(AbstractWindowList, AddTwiceListsOnceAndRemovingUnlistedChangesNothing) {
  int h1 = 0, h2 = 0, h3 = 0;
  TestWindow w1(&h1), w2(&h2), w3(&h3);
  EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(&h1), nullptr);  // never listed
  w1.AddToWindowList();
  w2.AddToWindowList();
  w1.AddToWindowList();
  EXPECT_EQ(MGLAbstractWindow::GetFirstWindow(), &w1);
  EXPECT_EQ(MGLAbstractWindow::GetNextWindow(&w1), &w2);
  EXPECT_EQ(MGLAbstractWindow::GetNextWindow(&w2), nullptr);
  w3.RemoveFromWindowList();
  EXPECT_EQ(MGLAbstractWindow::GetFirstWindow(), &w1);
  EXPECT_EQ(w1.GetNextWindow(), &w2);
  EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(&h2), &w2);
  EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(&h3), nullptr);
  w1.RemoveFromWindowList();
  EXPECT_EQ(MGLAbstractWindow::GetFirstWindow(), &w2);
  EXPECT_EQ(w1.GetNextWindow(), nullptr);
  w2.RemoveFromWindowList();
  EXPECT_EQ(MGLAbstractWindow::GetFirstWindow(), nullptr);
}

TEST(AbstractWindowListeners, SettersReturnThePreviousPointer) {
  TestWindow w;
  MGLMouseInterface m1, m2;
  MGLKeyInterface k1;
  MGLPaintInterface p1;
  MGLCommandInterface c1;
  EXPECT_EQ(w.SetMouseInterface(&m1), nullptr);
  EXPECT_EQ(w.SetMouseInterface(&m2), &m1);
  EXPECT_EQ(w.SetMouseInterface(nullptr), &m2);
  EXPECT_EQ(w.GetMouseInterface(), nullptr);
  EXPECT_EQ(w.SetDirectMouseInterface(&m1), nullptr);
  EXPECT_EQ(w.GetMouseInterface(), nullptr);  // separate fields
  EXPECT_EQ(w.SetKeyInterface(&k1), nullptr);
  EXPECT_EQ(w.SetKeyInterface(nullptr), &k1);
  EXPECT_EQ(w.SetPaintInterface(&p1), nullptr);
  EXPECT_EQ(w.SetDirectPaintInterface(nullptr), nullptr);
  EXPECT_EQ(w.GetPaintInterface(), &p1);
  EXPECT_EQ(w.SetCommandInterface(&c1), nullptr);
  EXPECT_EQ(w.SetCommandInterface(&c1), &c1);
  EXPECT_EQ(w.GetLockCount(), 0);  // every setter let the lock go
}

TEST(AbstractWindowDefaults, HarmlessDefaults) {
  TestWindow w;
  EXPECT_EQ(w.CreateDisplay(u"x", 0, 640, 480, 32, 60), 1);
  EXPECT_EQ(w.ChangeWindowSize(10, 10), 1);
  EXPECT_EQ(w.GetWindowClientRect(nullptr), 1);
  EXPECT_EQ(w.PostUIThread(nullptr), 1);
  EXPECT_EQ(w.GetOptionalFlags(), 0u);
  EXPECT_EQ(w.GetMonitorFrequency(), 0u);
  MGLAbstractWindow::RealPoint p{1.5, 2.5};
  EXPECT_EQ(w.ScreenPositionFromClient(&p), &p);
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(w.LockWindow(-1), 0);
  EXPECT_EQ(w.LockWindow(__FILE__, __LINE__, -1), 0);
  EXPECT_EQ(w.GetLockCount(), 2);
  EXPECT_EQ(w.UnlockAll(), 2);
  EXPECT_EQ(w.GetLockCount(), 0);
  EXPECT_EQ(w.Relock(2), 0);
  EXPECT_EQ(w.GetLockCount(), 2);
  w.UnlockWindow();
  w.UnlockWindow();
  EXPECT_EQ(w.GetLockCount(), 0);
}

// ---- Frame pacing, on a clock the test moves ----

class PacingTest : public ::testing::Test {
 protected:
  static inline uint64_t s_now = 0;
  static inline std::vector<uint32_t> s_sleeps;
  static uint64_t Now() { return s_now; }
  static void Sleep(uint32_t ms) {
    s_sleeps.push_back(ms);
    s_now += ms;
  }
  void SetUp() override {
    s_now = 100000;
    s_sleeps.clear();
    static const MGLAbstractWindow::PacingClock clock = {&Now, &Sleep};
    MGLAbstractWindow::SetPacingClock(&clock);
  }
  void TearDown() override { MGLAbstractWindow::SetPacingClock(nullptr); }

  MGLAbstractWindow::UpdateParameter Record(uint64_t flags, uint32_t fps) {
    MGLAbstractWindow::UpdateParameter p{};
    p.flagsUpdate = flags;
    p.framesPerSec = fps;
    p.framesPast = 1;
    p.msecLastUpdate = static_cast<int64_t>(s_now);
    return p;
  }
};

TEST_F(PacingTest, RecordLayout) {
  EXPECT_EQ(sizeof(MGLAbstractWindow::UpdateParameter), 32u);
  EXPECT_EQ(offsetof(MGLAbstractWindow::UpdateParameter, framesPerSec), 8u);
  EXPECT_EQ(offsetof(MGLAbstractWindow::UpdateParameter, framesPast), 12u);
  EXPECT_EQ(offsetof(MGLAbstractWindow::UpdateParameter, msecLastUpdate), 16u);
  EXPECT_EQ(offsetof(MGLAbstractWindow::UpdateParameter, msecRendering), 24u);
  EXPECT_EQ(offsetof(MGLAbstractWindow::UpdateParameter, msecFrameError), 28u);
}

TEST_F(PacingTest, EarlyFrameSleepsTheRestLessOne) {
  auto p = Record(MGLAbstractWindow::UpdateParameter::updateWaitFrames, 60);
  s_now += 10;
  MGLAbstractWindow::PaceFrame(&p, 4, 0);
  ASSERT_EQ(s_sleeps.size(), 1u);
  EXPECT_EQ(s_sleeps[0], 6u);  // target 17, waited 10, margin 1
  EXPECT_EQ(p.framesPast, 1u);
  EXPECT_EQ(p.msecLastUpdate, static_cast<int64_t>(s_now));
  // error = 0 + 16 - 17 = -1, damped: -1 - (-1 >> 3) = -1 + 1 = 0
  EXPECT_EQ(p.msecFrameError, 0);
  EXPECT_EQ(p.msecRendering, 4u);
}

TEST_F(PacingTest, VSyncSleepsOnlyPart) {
  auto p = Record(MGLAbstractWindow::UpdateParameter::updateWaitFrames |
                      MGLAbstractWindow::UpdateParameter::updateVSync, 60);
  s_now += 5;
  MGLAbstractWindow::PaceFrame(&p, 1, 60);  // wait 12 - 500/60 (8) = 4
  ASSERT_EQ(s_sleeps.size(), 1u);
  EXPECT_EQ(s_sleeps[0], 4u);
  p.msecLastUpdate = static_cast<int64_t>(s_now);
  p.msecFrameError = 0;
  s_sleeps.clear();
  s_now += 5;
  MGLAbstractWindow::PaceFrame(&p, 1, 0);  // unknown rate: halved, 6
  ASSERT_EQ(s_sleeps.size(), 1u);
  EXPECT_EQ(s_sleeps[0], 6u);
}

TEST_F(PacingTest, LateFramesRaiseFramesPastToFourThenComeBack) {
  auto p = Record(MGLAbstractWindow::UpdateParameter::updateWaitFrames, 60);
  s_now += 500;  // very late
  MGLAbstractWindow::PaceFrame(&p, 30, 0);
  EXPECT_TRUE(s_sleeps.empty());
  EXPECT_EQ(p.framesPast, 4u);
  EXPECT_LE(p.msecFrameError, 4000 / 60);
  EXPECT_GE(p.msecFrameError, -(4000 / 60));
  // On time with light rendering: back toward what rendering needs.
  for (int i = 0; i < 20; ++i) {
    s_now += 1;
    MGLAbstractWindow::PaceFrame(&p, 1, 0);
    EXPECT_GE(p.framesPast, 1u);
  }
  EXPECT_EQ(p.framesPast, 1u);
}

TEST_F(PacingTest, RenderingTimeKeepsFramesPast) {
  auto p = Record(MGLAbstractWindow::UpdateParameter::updateWaitFrames, 60);
  p.framesPast = 4;
  p.msecRendering = 40;
  s_now += 1;
  // m = max((60*43+999)/1000, (60*43+999)/1000) = 3
  MGLAbstractWindow::PaceFrame(&p, 40, 0);
  EXPECT_EQ(p.framesPast, 3u);
}

TEST_F(PacingTest, ZeroRateOrNoWaitFlagOnlyStores) {
  for (auto [flags, fps] : {std::pair<uint64_t, uint32_t>{2, 0}, {0, 60}}) {
    auto p = Record(flags, fps);
    p.msecFrameError = 7;
    p.framesPast = 3;
    s_now += 3;
    MGLAbstractWindow::PaceFrame(&p, 9, 0);
    EXPECT_TRUE(s_sleeps.empty());
    EXPECT_EQ(p.msecRendering, 9u);
    EXPECT_EQ(p.msecLastUpdate, static_cast<int64_t>(s_now));
    EXPECT_EQ(p.msecFrameError, 7);
    EXPECT_EQ(p.framesPast, 3u);
  }
}

TEST_F(PacingTest, ClockWrapsInLow32Bits) {
  s_now = 0xFFFFFFF0ull;
  auto p = Record(MGLAbstractWindow::UpdateParameter::updateWaitFrames, 60);
  s_now += 0x20;  // 32 ms later, across the 32-bit wrap: late by 15
  MGLAbstractWindow::PaceFrame(&p, 1, 0);
  EXPECT_TRUE(s_sleeps.empty());
  EXPECT_EQ(p.framesPast, 2u);  // (60*32+900)/1000
}

// ---- Listener interfaces ----

struct RecordingMouse : MGLMouseInterface {
  std::vector<int> calls;
  bool OnLButtonDown(MGLAbstractWindow*, int32_t, int32_t, uint64_t) override { return calls.push_back(1), true; }
  bool OnRButtonDown(MGLAbstractWindow*, int32_t, int32_t, uint64_t) override { return calls.push_back(2), true; }
  bool OnLButtonUp(MGLAbstractWindow*, int32_t, int32_t, uint64_t) override { return calls.push_back(3), true; }
  bool OnRButtonDblClk(MGLAbstractWindow*, int32_t, int32_t, uint64_t) override { return calls.push_back(4), true; }
};

TEST(WindowInterfaces, ButtonDispatchByBits16To23) {
  RecordingMouse m;
  TestWindow w;
  EXPECT_TRUE(m.OnButtonDown(&w, 0, 0, 0));
  EXPECT_TRUE(m.OnButtonDown(&w, 0, 0, 0x10000));
  EXPECT_TRUE(m.OnButtonUp(&w, 0, 0, 0x12));  // bits 0-15 do not count
  EXPECT_TRUE(m.OnButtonDblClk(&w, 0, 0, 0x10000));
  EXPECT_FALSE(m.OnButtonDown(&w, 0, 0, 0x20000));        // middle
  EXPECT_FALSE(m.OnButtonDown(&w, 0, 0, 0x1000000 + 3));  // touch contact
  EXPECT_FALSE(m.OnButtonUp(&w, 0, 0, 0x20000));
  EXPECT_EQ(m.calls, (std::vector<int>{1, 2, 3, 4}));
}

TEST(WindowInterfaces, ClassRecordsAndNameLookup) {
  EXPECT_STREQ(MGLMouseInterface::GetInterfaceClassName(), "MirelGL::MGLMouseInterface");
  EXPECT_STREQ(MGLCharInputInterface::GetInterfaceClassName(), "MirelGL::MGLCharInputInterface");
  EXPECT_TRUE(MGLKeyInterface::IsInterfaceClass(MGLKeyInterface::GetInterfaceClass()));
  EXPECT_FALSE(MGLKeyInterface::IsInterfaceClass(MGLMouseInterface::GetInterfaceClass()));
  MGLKeyInterface k;
  EXPECT_EQ(MGLKeyInterface::FromClassName(&k, MGLKeyInterface::GetInterfaceClassName()), &k);
  EXPECT_EQ(MGLKeyInterface::FromClassName(&k, nullptr), nullptr);
  TestWindow w;
  EXPECT_FALSE(k.OnKeyDown(&w, 0x41, 0));
  MGLCommandInterface c;
  EXPECT_FALSE(c.OnCommand(&w, u"x", 0, 0, 0, 0));
}

// ---- Render-device notification entries ----

struct CountingNotify : S3DRenderDevice::Notify {
  int count = 0;
  int released = 0;
  void OnNotify(S3DRenderDevice*) override { ++count; }
  void OnReleaseDevice(S3DRenderDevice*) override { ++released; }
};

TEST(RenderDeviceNotify, InsertUnlinkAndDestructorUnlinks) {
  CountingNotify a, b;
  a.InsertNext(&b);
  EXPECT_EQ(a.GetNext(), &b);
  EXPECT_EQ(b.GetPrevious(), &a);
  {
    CountingNotify c;
    a.InsertNext(&c);  // a, c, b
    EXPECT_EQ(c.GetNext(), &b);
    EXPECT_EQ(b.GetPrevious(), &c);
  }
  EXPECT_EQ(a.GetNext(), &b);  // c unlinked itself
  EXPECT_EQ(b.GetPrevious(), &a);
  b.Unlink();
  EXPECT_EQ(a.GetNext(), nullptr);
  EXPECT_EQ(b.GetPrevious(), nullptr);
  EXPECT_EQ(b.GetNext(), nullptr);
}

TEST(RenderDeviceNotify, DeviceCallsAndReleasesItsEntries) {
  CountingNotify a, b;
  {
    S3DRenderDevice device;
    device.AddNotify(&a);
    device.AddNotify(&b);
    device.NotifyAll();
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 1);
    {
      CountingNotify gone;
      device.AddNotify(&gone);
    }
    device.NotifyAll();
    EXPECT_EQ(a.count, 2);
  }
  EXPECT_EQ(a.released, 1);
  EXPECT_EQ(b.released, 1);
  EXPECT_EQ(a.GetNext(), nullptr);
}

}  // namespace
}  // namespace MirelGL
