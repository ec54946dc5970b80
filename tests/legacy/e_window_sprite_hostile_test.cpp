// The window sprite used as a hostile program would: a pump abandoned by
// its caller on a window that then closes, a stereo view taken away while
// a paint uses it, an owner deleted from its owned sprite's callback,
// commands flooded from many threads, and re-entrant window-thread calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "legacy/window/e3d_stereo_display_views.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/canvas.h"
#include "platform/window_messages.h"
#include "platform/window_present.h"
#include "support/window_pump.h"
#include "system/s_thread.h"
#include "tests/legacy/window_sprite_test_support.h"
#include "zsl/e_input_filter.h"
#include "tests/support/cpu_clock.h"
#include "tests/support/eventually.h"

namespace e_window_sprite_hostile_test {

uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

class WindowSpriteHostileTest : public StretchWindowSpriteTest {
 protected:
  static void Open(EWindow& window, int32_t w = 64, int32_t h = 48) {  // w, h may be 0
    OpenPopup(window, "hostile", 0, 0, w, h);
  }
  // The colour the window shows at (x, y), read back from its client area.
  static uint32_t ShownAt(EWindow& window, int32_t x, int32_t y) {
    platform::PixelImage shot;
    EXPECT_TRUE(platform::ReadClientPixels(window.GetHandle(), &shot));
    return shot.At(x, y) & 0xFFFFFF;
  }
};

TEST_F(WindowSpriteHostileTest, AnAbandonedPumpOnAClosedWindowLeavesNoBlock) {
  for (const bool drainFirst : {false, true}) {
    SCOPED_TRACE(drainFirst);
    EWindowSpriteInterface sprite;
    EWindow window(&sprite);
    Open(window);
    sprite.WindowProc(&window, platform::WM_NULL, 0, 0);
    ZSLResult r = ZSL_SUCCESS;
    // Nobody pumps the window thread: the worker gives up after 20 ms.
    std::thread([&] { r = sprite.PumpMessages(10, 20); }).join();
    EXPECT_EQ(r, ZSL_TIMEOUT);
    if (drainFirst) test_support::DrainMessages();  // the pump runs late and stops at once
    // The window closes with the posted pump still queued: it never runs.
    window.DestroyWindow();
    test_support::DrainMessages();
  }
}

// An anaglyph view whose begin signals and then takes its time, and whose
// end is recorded.
class SlowView : public E3DStereoDisplayAnaglyphView {
 public:
  ZSLResult Reserved1() override {
    entered = true;
    platform::Sleep(100);
    return ZSL_SUCCESS;
  }
  ZSLResult Reserved2() override {
    ended = true;
    return ZSL_SUCCESS;
  }
  std::atomic<bool> entered{false}, ended{false};
};

TEST_F(WindowSpriteHostileTest, TakingTheStereoViewAwayWaitsForThePaintUsingIt) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 12, 32, 0));
  sprite.Show(true);
  EWindow window(&sprite);
  Open(window);
  SlowView view;
  view.SetWindow(window.GetHandle());
  ASSERT_EQ(view.SetImageSize(0, 0, 16, 12, 0), ZSL_SUCCESS);
  sprite.SetStereoView(view.GetInterface());
  bool endedWhenTaken = false;
  std::thread taker([&] {
    while (!view.entered.load()) platform::Sleep(1);
    sprite.SetStereoView(nullptr);  // after this the host may destroy the view
    endedWhenTaken = view.ended.load();
  });
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  taker.join();
  EXPECT_TRUE(endedWhenTaken);
  window.DestroyWindow();
}

// An owned sprite whose timer callback deletes its owner.
class OwnerKiller : public EWindowSpriteInterface {
 public:
  using EWindowSpriteInterface::EWindowSpriteInterface;
  int32_t OnTimeElapsed(uint32_t ms) override {
    delete victim;
    victim = nullptr;
    return EWindowSpriteInterface::OnTimeElapsed(ms);
  }
  EWindowSpriteInterface* victim = nullptr;
};

TEST_F(WindowSpriteHostileTest, AnOwnerDeletedFromItsOwnedSpritesCallbackLeavesNoLockHeld) {
  auto* owner = new EWindowSpriteInterface;
  OwnerKiller owned(owner);
  ASSERT_EQ(owned.GetTopOwner(), owner);
  owned.victim = owner;
  owned.SetClock(&TestClock);
  EWindow window(&owned);
  Open(window);
  g_now += 20;
  owned.WindowProc(&window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId, 0);
  EXPECT_EQ(owned.victim, nullptr);
  EXPECT_EQ(owned.GetOwnerWindowSprite(), nullptr);
  EXPECT_EQ(owned.GetTopOwner(), &owned);
  ZSLResult other = ZSL_FAILURE;
  std::thread([&] {
    other = owned.Lock(200);
    if (other == ZSL_SUCCESS) owned.Unlock();
  }).join();
  EXPECT_EQ(other, ZSL_SUCCESS);
  window.DestroyWindow();
}

TEST_F(WindowSpriteHostileTest, CommandsFloodedFromManyThreadsWhileTheWindowClosesAllArrive) {
  EWindowSpriteInterface top;
  EWindowSpriteInterface owned(&top);
  top.EnableCommandQueue(true);
  EWindow window(&top);
  Open(window);
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) owned.PostCommandPath(u"a\\b", t, i, i % 3, false);
    });
  window.DestroyWindow();
  int taken = 0;
  std::vector<int> last(kThreads, -1);
  EWndSpriteCmd command;
  while (taken < kThreads * kEach && owned.GetCommand(&command, 2000, true) == ZSL_SUCCESS) {
    ++taken;
    EXPECT_EQ(Wide(command.m_wstrName), u"b");
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(taken, kThreads * kEach);
  EXPECT_EQ(top.GetCommand(&command, 0, true), ZSL_TIMEOUT);
}

intptr_t g_depth = 0;
EWindowSpriteInterface* g_sprite = nullptr;
intptr_t Nested(intptr_t left) {
  ++g_depth;
  if (left > 0) g_sprite->CallOnWindowThread(&Nested, left - 1);
  return 0;
}

TEST_F(WindowSpriteHostileTest, WindowThreadCallsRunAtOnceAndNestWhileTheLockIsHeld) {
  EWindowSpriteInterface sprite;
  EWindow window(&sprite);
  Open(window);
  g_sprite = &sprite;
  g_depth = 0;
  ASSERT_EQ(sprite.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  EXPECT_EQ(sprite.CallOnWindowThread(&Nested, 9), ZSL_SUCCESS);
  EXPECT_EQ(g_depth, 10);
  // Pumping from the window thread itself holding the lock is allowed.
  EXPECT_EQ(sprite.PumpMessages(100, 0), ZSL_SUCCESS);
  EXPECT_EQ(sprite.Unlock(), ZSL_SUCCESS);
  window.DestroyWindow();
  // Without a window: refused, nothing run.
  EXPECT_EQ(sprite.CallOnWindowThread(&Nested, 0), ZSL_FAILURE);
  EXPECT_EQ(sprite.PumpMessages(1, 0), ZSL_FAILURE);
  EXPECT_EQ(g_depth, 10);
  g_sprite = nullptr;
}

TEST_F(WindowSpriteHostileTest, ChangingTheOwnerWhileTheLockIsHeldIsRefused) {
  EWindowSpriteInterface a, b;
  EWindowSpriteInterface c(&b);
  // Held by this thread: the unlock would go to the new top.
  ASSERT_EQ(b.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  EXPECT_EQ(b.SetOwnerWindowSprite(&a), ZSL_FAILURE);
  EXPECT_EQ(c.SetOwnerWindowSprite(&a), ZSL_FAILURE);
  EXPECT_EQ(b.Unlock(), ZSL_SUCCESS);
  // Held by another thread the same.
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    b.Lock(ZSL_INFINITE);
    locked = true;
    while (!release.load()) platform::Sleep(1);
    b.Unlock();
  });
  while (!locked.load()) platform::Sleep(1);
  EXPECT_EQ(c.SetOwnerWindowSprite(&a), ZSL_FAILURE);
  release = true;
  holder.join();
  EXPECT_EQ(c.GetTopOwner(), &b);
  ZSLResult other = ZSL_FAILURE;
  std::thread([&] {
    other = b.Lock(100);
    if (other == ZSL_SUCCESS) b.Unlock();
  }).join();
  EXPECT_EQ(other, ZSL_SUCCESS);
  // Nobody holding it: the change is made.
  EXPECT_EQ(b.SetOwnerWindowSprite(&a), ZSL_SUCCESS);
  EXPECT_EQ(c.GetTopOwner(), &a);
}

TEST_F(WindowSpriteHostileTest, WaitsOnlyAnotherThreadCanEndArePollsOnTheWindowThread) {
  EWindowSpriteInterface sprite;
  EWindow window(&sprite);
  Open(window);
  sprite.WindowProc(&window, platform::WM_NULL, 0, 0);
  ASSERT_TRUE(sprite.IsWindowThread());
  // Only this thread's timer and paint end these waits: they would last
  // their whole time (for ever with ZSL_INFINITE). They are polls here:
  // both end long before either time-out.
  const uint64_t start = platform::TickCount64();
  EXPECT_EQ(sprite.WaitFrame(test_support::kWaitTimeoutMs), ZSL_TIMEOUT);
  EXPECT_EQ(sprite.WaitPainted(test_support::kWaitTimeoutMs), ZSL_TIMEOUT);
  EXPECT_LT(platform::TickCount64() - start, test_support::kWaitTimeoutMs / 2);
  // Painted before: the wait ends at once.
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  EXPECT_EQ(sprite.WaitPainted(3000), ZSL_SUCCESS);
  // Another thread still waits and is served.
  ZSLResult framed = ZSL_FAILURE;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    framed = sprite.WaitFrame(test_support::kWindowTimeoutMs);
    sprite.ReleaseFrame();
    done = true;
  });
  EXPECT_TRUE(test_support::PumpUntil([&] {
    sprite.WindowProc(&window, platform::WM_TIMER, EWindowSpriteInterface::kTimerId, 0);
    return done.load();
  }));
  worker.join();
  EXPECT_EQ(framed, ZSL_SUCCESS);
  window.DestroyWindow();
}

TEST_F(WindowSpriteHostileTest, ASuspendedLockTakenBackKeepsItsTimeOut) {
  EWindowSpriteInterface sprite;
  EWindow window(&sprite);
  Open(window);
  sprite.WindowProc(&window, platform::WM_NULL, 0, 0);
  ASSERT_EQ(sprite.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  sprite.SuspendLock();
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    sprite.Lock(ZSL_INFINITE);
    held = true;
    // Held until the timed lock below returned (a minute at most).
    EXPECT_TRUE(test_support::Eventually("the timed lock to return", [&] { return release.load(); }));
    sprite.Unlock();
  });
  while (!held.load()) platform::Sleep(1);
  // The timed lock gives up after its time: the holder lets go only once
  // it returned, so a lock that waited for the holder would succeed.
  EXPECT_EQ(sprite.Lock(30), ZSL_TIMEOUT);
  release = true;
  holder.join();
  // Taken back as deep as before, and once more.
  ASSERT_EQ(sprite.Lock(ZSL_INFINITE), ZSL_SUCCESS);
  ZSLResult other = ZSL_SUCCESS;
  std::thread([&] { other = sprite.Lock(20); }).join();
  EXPECT_EQ(other, ZSL_TIMEOUT);
  EXPECT_EQ(sprite.Unlock(), ZSL_SUCCESS);
  EXPECT_EQ(sprite.Unlock(), ZSL_SUCCESS);
  std::thread([&] {
    other = sprite.Lock(1000);
    if (other == ZSL_SUCCESS) sprite.Unlock();
  }).join();
  EXPECT_EQ(other, ZSL_SUCCESS);
  window.DestroyWindow();
}

// Every opaque pixel in exactly one rectangle, no clear one in any.
void ExpectRegionCovers(const ZGL_IMAGE_INFO* image, const std::vector<uint8_t>& region, uint32_t threshold) {
  auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, &region[at], 4);
    return v;
  };
  ASSERT_GE(region.size(), 32u);
  const int32_t n = word(8);
  ASSERT_EQ(region.size(), 32u + 16u * static_cast<size_t>(n));
  std::vector<int> hits(static_cast<size_t>(image->width) * image->height, 0);
  for (int32_t i = 0; i < n; ++i) {
    const size_t at = 32 + 16 * static_cast<size_t>(i);
    const int32_t l = word(at), t = word(at + 4), r = word(at + 8), b = word(at + 12);
    ASSERT_TRUE(l >= 0 && t >= 0 && r <= image->width && b <= image->height && l < r && t < b);
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) ++hits[static_cast<size_t>(y) * image->width + x];
  }
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const bool opaque = (PixelAt(image, x, y) >> 24) >= threshold;
      ASSERT_EQ(hits[static_cast<size_t>(y) * image->width + x], opaque ? 1 : 0) << x << "," << y;
    }
}

TEST_F(WindowSpriteHostileTest, RegionsOfRandomAlphaImagesCoverExactlyTheOpaquePixels) {
  struct Case {
    int32_t w, h;
    uint32_t seed;
    int clearIn;  // one pixel in clearIn is clear
  };
  const Case cases[] = {{1, 1, 1, 2}, {1, 17, 2, 2}, {17, 1, 3, 2}, {13, 11, 4, 2}, {31, 9, 5, 5}, {8, 8, 6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
    ZGLImage image;
    ASSERT_TRUE(image.CreateImage(kArgb, c.w, c.h, 32, 0));
    uint32_t state = c.seed;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        state = state * 1103515245u + 12345u;
        PixelAt(image.GetInfo(), x, y) = ((state >> 16) % c.clearIn == 0 ? 0u : 0xFFu) << 24 | 0x123456;
      }
    ExpectRegionCovers(image.GetInfo(), EWindowSpriteInterface::CreateImageRegion(image.GetInfo(), 1), 1);
    image.ReverseLineOrder();  // rows bottom-up in memory
    ExpectRegionCovers(image.GetInfo(), EWindowSpriteInterface::CreateImageRegion(image.GetInfo(), 1), 1);
  }
}

TEST_F(WindowSpriteHostileTest, AHugeFloodOfCommandsQueuesInLinearTime) {
  EWindowSpriteInterface top;
  top.EnableCommandQueue(true);
  constexpr int kCount = 40000;
  const uint64_t start = test_support::ThreadCpuMs();
  for (int i = 0; i < kCount; ++i) top.PostCommandPath(u"flood", i, 0, 5, false);
  top.PostCommandPath(u"urgent", -1, 0, 9, false);
  const uint64_t took = test_support::ThreadCpuMs() - start;
  EWndSpriteCmd command;
  ASSERT_EQ(top.GetCommand(&command, 0, true), ZSL_SUCCESS);
  EXPECT_EQ(command.m_nParam1, -1);  // the higher priority first
  ASSERT_EQ(top.GetCommand(&command, 0, true), ZSL_SUCCESS);
  EXPECT_EQ(command.m_nParam1, 0);  // then first come first
  top.RemoveCommands(false, 0x7FFFFFFF);
  EXPECT_FALSE(top.HasCommand());
  EXPECT_LT(took, 3000u);  // 40,000 scans from the front took seconds
}

TEST_F(WindowSpriteHostileTest, AFilterMovedToAnotherSpriteLeavesTheFirstWithoutIt) {
  EWindowSpriteInterface first, second;
  EWindow one(&first), two(&second);
  Open(one);
  Open(two);
  {
    EInputFilter filter;
    ASSERT_EQ(filter.AttachSpriteInterface(&first), ZSL_SUCCESS);
    ASSERT_EQ(filter.AttachSpriteInterface(&first), ZSL_SUCCESS);  // twice: no change
    EXPECT_EQ(first.GetInputFilter(), &filter);
    ASSERT_EQ(filter.AttachSpriteInterface(&second), ZSL_SUCCESS);
    EXPECT_EQ(second.GetInputFilter(), &filter);
    EXPECT_EQ(filter.GetWindow(), &two);
    // The first no longer names a filter that serves another sprite (and
    // that is about to go).
    EXPECT_EQ(first.GetInputFilter(), nullptr);
  }
  EXPECT_EQ(second.GetInputFilter(), nullptr);
  one.DestroyWindow();
  two.DestroyWindow();
}

TEST_F(WindowSpriteHostileTest, ImagesOfOtherDepthsPaintAsTheirPixels) {
  enum Path { kUnscaled, kOwnSize, kScaled, kLayered };
  for (const uint32_t bits : {24u, 16u}) {
    for (const Path path : {kUnscaled, kOwnSize, kScaled, kLayered}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, path " << path);
      EWindowSpriteInterface sprite;
      ASSERT_TRUE(sprite.CreateImage(kRgb, 20, 10, bits, 0));
      sprite.SetBackground(0xFF204060, true);
      sprite.Show(true);
      sprite.Invalidate(nullptr);
      EWindow window(&sprite);
      Open(window);
      const ZGL_POINT at{3, 2};
      const ZGL_SIZE same{20, 10}, twice{40, 20};
      if (path == kOwnSize) sprite.SetStretch(&at, &same);
      if (path == kScaled) sprite.SetStretch(&at, &twice);
      if (path == kLayered)
        ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
      else
        sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
      platform::PixelImage shot;
      ASSERT_TRUE(platform::ReadClientPixels(window.GetHandle(), &shot));
      const int32_t dx = path == kOwnSize || path == kScaled ? 3 : 0, dy = dx ? 2 : 0;
      const int32_t scale = path == kScaled ? 2 : 1;
      // The background as the image holds it, in 8-bit channels.
      ZGLImage wide;
      ASSERT_TRUE(wide.CreateImage(kRgb, 20, 10, 32, 0));
      ASSERT_EQ(wide.CopyImageFrom(sprite.GetInfo()), 0);
      ASSERT_NE(wide.GetPixel(5, 5) & 0xFFFFFF, 0u);
      // The stretch widens 16-bit channels by its own rule: a few units apart.
      const uint32_t got = shot.At(dx + 5 * scale, dy + 5 * scale), want = wide.GetPixel(5, 5);
      for (const int shift : {0, 8, 16}) {
        const int apart = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
        EXPECT_LE(std::abs(apart), path == kScaled ? 8 : 0) << std::hex << got << " " << want;
      }
      window.DestroyWindow();
    }
  }
}

TEST_F(WindowSpriteHostileTest, ZeroSizedAndMinimisedWindowsTakeEveryPath) {
  for (const bool minimised : {false, true}) {
    SCOPED_TRACE(minimised);
    EWindowSpriteInterface owner;
    ASSERT_TRUE(owner.CreateImage(kRgb, 16, 12, 32, 0));
    owner.Show(true);
    EWindow ownerWindow(&owner);
    Open(ownerWindow, 0, 0);
    EWindowSpriteInterface sprite(&owner);
    ASSERT_TRUE(sprite.CreateImage(kArgb, 16, 12, 32, 0));
    sprite.Show(true);
    EWindow window(&sprite);
    Open(window, 0, 0);
    if (minimised) platform::ShowWindow(window.GetHandle(), platform::SW_MINIMIZE);
    sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
    const ZGL_POINT at{-3, -2};
    const ZGL_SIZE twice{32, 24};
    sprite.SetStretch(&at, &twice);
    sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
    const ZGL_RECT dirty(1, 1, 5, 5);
    sprite.Invalidate(&dirty);
    EXPECT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
    EXPECT_EQ(sprite.SetTransparency(300), ZSL_SUCCESS);
    sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
    EXPECT_EQ(platform::GetWindowOpacity(window.GetHandle()), 0);
    std::vector<platform::WindowRect> shape;
    ASSERT_TRUE(platform::GetWindowShape(window.GetHandle(), &shape));
    ASSERT_EQ(shape.size(), 1u);  // every pixel clear: an empty shape
    EXPECT_EQ(shape[0].right - shape[0].left, 0);
    EXPECT_EQ(sprite.SetLayered(false), ZSL_SUCCESS);
    for (const uint32_t mode : {1u, 2u, 5u | 48u}) sprite.AttachToOwner(mode, 0, 0);
    owner.WindowProc(&ownerWindow, platform::WM_MOVE, 0, 0);
    test_support::DrainMessages();
    ZGL_POINT p{4, 4};
    sprite.ScreenToImage(p);
    sprite.UpdateHover();
    EXPECT_EQ(owner.GetAttachedCount(), 1u);
    sprite.AttachToOwner(0, 0, 0);
    EXPECT_EQ(owner.GetAttachedCount(), 0u);
    platform::WindowRect client{1, 1, 1, 1};
    ASSERT_TRUE(platform::GetClientRect(window.GetHandle(), &client));
    EXPECT_EQ(client.right, 0);  // still nothing to show
    window.DestroyWindow();
    ownerWindow.DestroyWindow();
  }
}

TEST_F(WindowSpriteHostileTest, CommandPathsAcrossThousandsOfLevelsAndNamesOutsideTheBasicPlane) {
  EWindowSpriteInterface sprite;
  sprite.EnableCommandQueue(true);
  constexpr int kLevels = 2000;  // adding each child invalidates every ancestor: kept small
  ESpriteInterface* at = nullptr;
  for (int i = 0; i < kLevels; ++i) {
    auto* level = new ESpriteInterface;
    if (i % 2 == 1) level->SetName(i == kLevels - 1 ? u"\U0001F600/x" : u"\U00010437");  // every other unnamed
    if (at)
      at->AddSprite(0, level);
    else
      sprite.AddSprite(0, level);
    at = level;
  }
  const uint64_t start = test_support::ThreadCpuMs();
  at->PostCommand(at, 1, 2, 0, false);
  const uint64_t took = test_support::ThreadCpuMs() - start;
  EWndSpriteCmd cmd;
  ASSERT_EQ(sprite.GetCommand(&cmd, 0, true), ZSL_SUCCESS);
  // 999 named levels of one surrogate pair each and the sender, joined by 999 '\'.
  EXPECT_EQ(cmd.m_wstrPath.GetLength(), 999u * 2 + 4 + 999);
  EXPECT_EQ(cmd.m_wstrPath.GetAt(0), 0xD801);
  EXPECT_EQ(Wide(cmd.m_wstrName), u"x");  // after the last '/'
  EXPECT_LT(took, 1000u);
}

TEST_F(WindowSpriteHostileTest, MarginTilesOfOnePixelAlongAHugeStretchDrawOnlyWhatShows) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 8, 8, 32, 0));
  sprite.SetBackground(0xFF204060, true);
  sprite.Show(true);
  sprite.Invalidate(nullptr);
  EWindow window(&sprite);
  Open(window);
  ZGLImage dot;
  ASSERT_TRUE(dot.CreateImage(kRgb, 1, 1, 32, 0));
  dot.FillImage(0xFF00AA00);
  EWindowSpriteMargins& m = sprite.GetMargins();
  m.flags = 0;
  m.images[0] = dot.GetInfo();
  // 40 x 40,000 drawn from y -20,000: 40,000 one-pixel tiles down each side,
  // of which the 48 rows of the window show.
  const ZGL_POINT at{10, -20000};
  const ZGL_SIZE tall{40, 40000};
  sprite.SetStretch(&at, &tall);
  const uint64_t start = test_support::ThreadCpuMs();
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  const uint64_t took = test_support::ThreadCpuMs() - start;
  platform::PixelImage shot;
  ASSERT_TRUE(platform::ReadClientPixels(window.GetHandle(), &shot));
  EXPECT_EQ(shot.At(9, 0) & 0xFFFFFF, 0x00AA00u);
  EXPECT_EQ(shot.At(9, 47) & 0xFFFFFF, 0x00AA00u);
  EXPECT_EQ(shot.At(50, 30) & 0xFFFFFF, 0x00AA00u);
  EXPECT_EQ(shot.At(30, 30) & 0xFFFFFF, 0x204060u);
  EXPECT_LT(took, 1500u);
  window.DestroyWindow();
}

// A sprite that deletes itself from its timer callback or its paint, once
// armed.
class SelfDeleting : public EWindowSpriteInterface {
 public:
  using EWindowSpriteInterface::EWindowSpriteInterface;
  int32_t OnTimeElapsed(uint32_t ms) override {
    if (!armed) return EWindowSpriteInterface::OnTimeElapsed(ms);
    delete this;
    return 0;
  }
  void UpdateImage() override {
    if (!armed) return EWindowSpriteInterface::UpdateImage();
    delete this;
  }
  bool armed = false;
};

intptr_t DeleteSprite(intptr_t sprite) {
  delete reinterpret_cast<EWindowSpriteInterface*>(sprite);
  return 0;
}

TEST_F(WindowSpriteHostileTest, ASpriteDeletedFromItsOwnTimerOrPaintLeavesNoLockHeld) {
  enum Path { kTimer, kPaint, kLayeredPaint, kPumped };
  for (const Path path : {kTimer, kPaint, kLayeredPaint, kPumped}) {
    for (const bool owned : {false, true}) {
      SCOPED_TRACE(testing::Message() << "path " << path << " owned " << owned);
      EWindowSpriteInterface top;
      auto* sprite = owned ? new SelfDeleting(&top) : new SelfDeleting;
      ASSERT_TRUE(sprite->CreateImage(kRgb, 8, 8, 32, 0));
      sprite->SetClock(&TestClock);
      EWindow window(sprite);
      Open(window);
      if (path == kLayeredPaint) {
        ASSERT_EQ(sprite->SetLayered(true), ZSL_SUCCESS);
      }
      sprite->armed = path != kPumped;
      g_now += 20;
      if (path == kPumped) {
        // A message the window procedure pumps (WM_USER) runs a procedure
        // that deletes the sprite; nothing queued before it.
        test_support::DrainMessages();
        ASSERT_TRUE(platform::PostToWindow(window.GetHandle(), EWindowSpriteInterface::kCallMessage,
                                           reinterpret_cast<uintptr_t>(&DeleteSprite),
                                           reinterpret_cast<intptr_t>(sprite)));
        sprite->WindowProc(&window, platform::WM_USER, 1000, 0);
      } else {
        sprite->WindowProc(&window, path == kTimer ? platform::WM_TIMER : platform::WM_PAINT,
                           EWindowSpriteInterface::kTimerId, 0);
      }
      EXPECT_EQ(window.GetInterface(), nullptr);
      ZSLResult other = ZSL_FAILURE;
      std::thread([&] {
        other = top.Lock(200);
        if (other == ZSL_SUCCESS) top.Unlock();
      }).join();
      EXPECT_EQ(other, ZSL_SUCCESS);
      window.DestroyWindow();
    }
  }
}

TEST_F(WindowSpriteHostileTest, APaintSuppressedOnceIsMadeWhenTheSuppressionEnds) {
  for (const bool layered : {true, false}) {
    SCOPED_TRACE(layered);
    EWindowSpriteInterface sprite;
    ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 12, 32, 0));
    sprite.SetBackground(0xFF102030, true);
    sprite.Show(true);
    sprite.Invalidate(nullptr);
    EWindow window(&sprite);
    Open(window);
    if (layered) {
      ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
    } else {
      sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
    }
    auto shown = [&] { return ShownAt(window, 4, 4); };
    EXPECT_EQ(shown(), 0x102030u);
    // The paint asked for a change arrives while painting is suppressed
    // (twice over: only the outer end paints).
    sprite.BeginPaintSuppression();
    sprite.BeginPaintSuppression();
    sprite.SetBackground(0xFF405060, true);
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x102030u);
    sprite.EndPaintSuppression();
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x102030u);
    sprite.EndPaintSuppression();
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x405060u);
    // And a later change is painted as ever.
    sprite.SetBackground(0xFF708090, true);
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x708090u);
    window.DestroyWindow();
  }
}

TEST_F(WindowSpriteHostileTest, ALayeredWindowRepaintsAfterItsFirstPaint) {
  EWindowSpriteInterface sprite;
  ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 12, 32, 0));
  sprite.SetBackground(0xFF102030, true);
  sprite.Show(true);
  sprite.Invalidate(nullptr);
  EWindow window(&sprite);
  Open(window);
  ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
  test_support::DrainMessages();  // the window's first paint: nothing left to draw after it
  auto shown = [&] { return ShownAt(window, 4, 4); };
  for (const uint32_t colour : {0x405060u, 0x708090u, 0x0A0B0Cu}) {
    SCOPED_TRACE(colour);
    sprite.SetBackground(0xFF000000u | colour, true);
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();
    EXPECT_EQ(shown(), colour);
  }
  window.DestroyWindow();
}

TEST_F(WindowSpriteHostileTest, InvalidationsSuppressedForAWhileArePaintedAfter) {
  for (const bool layered : {false, true}) {
    SCOPED_TRACE(layered);
    EWindowSpriteInterface sprite;
    ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 12, 32, 0));
    sprite.SetBackground(0xFF102030, true);
    sprite.Show(true);
    sprite.Invalidate(nullptr);
    EWindow window(&sprite);
    Open(window);
    if (layered) {
      ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
    }
    test_support::DrainMessages();
    auto shown = [&] { return ShownAt(window, 4, 4); };
    EXPECT_EQ(shown(), 0x102030u);
    sprite.SetPaintSuppressed(true);
    sprite.SetBackground(0xFF405060, true);
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x102030u);  // not asked for
    sprite.SetPaintSuppressed(false);
    sprite.SetBackground(0xFF708090, true);
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();
    EXPECT_EQ(shown(), 0x708090u);
    window.DestroyWindow();
  }
}

TEST_F(WindowSpriteHostileTest, AFilterOnAnOwnedSpriteHearsKeysOfTheWindowItShares) {
  EWindowSpriteInterface top;
  EWindowSpriteInterface child(&top);  // no window of its own: the top's
  EWindow window(&top);
  Open(window);
  ASSERT_EQ(child.GetWindow(), &window);
  EInputFilter filter;
  using Event = EInputFilter::INPUT_EVENT;
  Event command(EInputFilter::deviceCommand, 0, 0);
  command.command = u"open";
  filter.AddAssignment(Event(EInputFilter::deviceKeyboard, 0, 'C'), command);
  ASSERT_EQ(filter.AttachSpriteInterface(&child), ZSL_SUCCESS);
  // The key as the window gets it: through its own procedure, the top's.
  platform::SendToWindow(window.GetHandle(), platform::WM_KEYDOWN, 'C', 1);
  EWndSpriteCmd cmd;
  ASSERT_EQ(child.GetCommand(&cmd, 0, true), ZSL_SUCCESS);
  EXPECT_EQ(Wide(cmd.m_wstrPath), u"open");
  filter.EndFilter();
  window.DestroyWindow();
}

TEST_F(WindowSpriteHostileTest, WaitPaintedWaitsForTheLayeredPaintAfterAnInvalidation) {
  for (const bool layered : {false, true}) {
    SCOPED_TRACE(layered);
    EWindowSpriteInterface sprite;
    ASSERT_TRUE(sprite.CreateImage(kRgb, 16, 12, 32, 0));
    sprite.Show(true);
    EWindow window(&sprite);
    Open(window);
    if (layered) {
      ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
    }
    sprite.Invalidate(nullptr);
    test_support::DrainMessages();  // painted: the event is set
    sprite.SetBackground(0xFF405060, true);
    sprite.Invalidate(nullptr);
    // The paint asked for has not run: not painted yet (a poll on this thread).
    EXPECT_EQ(sprite.WaitPainted(0), ZSL_TIMEOUT);
    test_support::DrainMessages();
    EXPECT_EQ(sprite.WaitPainted(0), ZSL_SUCCESS);
    window.DestroyWindow();
  }
}

}  // namespace
