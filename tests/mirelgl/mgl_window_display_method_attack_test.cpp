// Hostile use of the display methods: lying and extreme sizes, views of
// other depths, modes switched from several threads while the window
// presents and resizes, the window closed under the switching threads.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <random>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_display_method_producer.h"
#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_display_method.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "support/eventually.h"
#include "tests/support/heap_balance.h"


namespace mgl_window_display_method_attack_test {
using namespace MirelGL;

void Fill(MGLImage& image, int32_t w, int32_t h, uint32_t format, uint32_t depth, uint32_t word) {
  ASSERT_EQ(image.CreateImage(w, h, format, depth, MGLImageObject::bufferOnMemory, 1), 0);
  if (depth != 32) return;
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(b.pixels + int64_t(y) * b.info.pitchLine)[x] = word;
}

class DisplayMethodAttack : public HeapBalancedTest {};

// Display sizes at the edges: no output, or one of exactly that size; the
// mixes then run on what is there and never past it.
TEST_F(DisplayMethodAttack, ExtremeDisplaySizesLeaveNoOutputOrAnExactOne) {
  struct Case {
    int32_t w, h;
    bool made;
  };
  for (const Case c : {Case{0, 0, false}, Case{-1, 5, false}, Case{5, INT32_MIN, false}, Case{1, 1, true},
                       Case{3, 1, true}, Case{1, 3, true}, Case{INT32_MAX, INT32_MAX, false},
                       Case{INT32_MAX, 1, false}, Case{65536, 65536, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    MGLAnaglyphGDIDisplayMethod anaglyph;
    MGLInterleavedGDIDisplayMethod interleaved;
    MGLNvidia3DVisionDisplayMethod stereo;
    anaglyph.SetDisplaySize(nullptr, c.w, c.h);
    interleaved.SetDisplaySize(nullptr, c.w, c.h);
    stereo.SetDisplaySize(nullptr, c.w, c.h);
    if (c.made) {
      EXPECT_EQ(anaglyph.GetImage().GetImageSize(), MGLSize(c.w, c.h));
      EXPECT_EQ(interleaved.GetImage().GetImageSize(), MGLSize(c.w, c.h));
    } else {
      EXPECT_LE(anaglyph.GetImage().GetWidth(), 0);
      EXPECT_LE(interleaved.GetImage().GetWidth(), 0);
    }
    const int32_t vw = c.made ? c.w : 2, vh = c.made ? c.h : 2;
    MGLImage a, b;
    Fill(a, vw, vh, formatARGB, 32, 0xFF102030);
    Fill(b, vw, vh, formatABGR, 32, 0xFF405060);
    EXPECT_EQ(anaglyph.MixViews(&a, &b), c.made);
    for (uint32_t mode : {0u, 1u, 2u, 3u}) {
      interleaved.SetStereoDisplayMode(nullptr, u"InterleavedView", mode);
      EXPECT_EQ(interleaved.InterleaveViews(&a, &b), c.made);
    }
    EXPECT_FALSE(anaglyph.PresentView(nullptr, &a, &b));
    EXPECT_FALSE(interleaved.PresentView(nullptr, &a, nullptr));
    EXPECT_FALSE(stereo.PresentView(nullptr, &a, &b));
    EXPECT_EQ(stereo.CreateStereoSurface(c.w, c.h), c.made ? 0 : (c.w == 0 || c.h == 0 ? 0 : 1));
    if (c.made) {
      ASSERT_EQ(stereo.WriteViews(&a, &b), 0);
      EXPECT_EQ(stereo.GetStereoSurface().GetImageSize(), MGLSize(2 * c.w, c.h + 1));
    }
  }
}

// Views that lie about what they are: other depths, empty, null, one pixel
// against a larger output. The output stays as it was.
TEST_F(DisplayMethodAttack, ViewsOfOtherDepthsOrSizesNeverTouchTheOutput) {
  MGLAnaglyphGDIDisplayMethod anaglyph;
  MGLInterleavedGDIDisplayMethod interleaved;
  anaglyph.SetDisplaySize(nullptr, 4, 3);
  interleaved.SetDisplaySize(nullptr, 4, 3);
  MGLImage good, other, empty;
  Fill(good, 4, 3, formatARGB, 32, 0xFF808080);
  struct Case {
    int32_t w, h;
    uint32_t format, depth;
  };
  for (const Case c : {Case{4, 3, formatRGB, 16}, Case{4, 3, formatRGB, 24}, Case{4, 3, formatGray, 8},
                       Case{1, 1, formatARGB, 32}, Case{5, 3, formatARGB, 32}, Case{4, 4, formatARGB, 32}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " depth " << c.depth);
    Fill(other, c.w, c.h, c.format, c.depth, 0xFF000000);
    for (MGLImageObject* second : {static_cast<MGLImageObject*>(&other), static_cast<MGLImageObject*>(&empty)}) {
      EXPECT_FALSE(anaglyph.MixViews(&good, second));
      EXPECT_FALSE(anaglyph.MixViews(second, &good));
      EXPECT_FALSE(interleaved.InterleaveViews(&good, second));
      EXPECT_FALSE(interleaved.InterleaveViews(second, &good));
    }
    EXPECT_FALSE(anaglyph.MixViews(nullptr, &good));
    EXPECT_FALSE(interleaved.InterleaveViews(&good, nullptr));
  }
}

// Every pixel's word from the two views as they shift and swap; many
// threads switching modes on one method never mix two modes in a frame.
TEST_F(DisplayMethodAttack, ModesSwitchedFromSeveralThreadsGiveWholeFrames) {
  MGLInterleavedGDIDisplayMethod method;
  method.SetDisplaySize(nullptr, 7, 5);
  MGLImage a, b;
  Fill(a, 7, 5, formatARGB, 32, 0xAAAAAAAA);
  Fill(b, 7, 5, formatARGB, 32, 0xBBBBBBBB);
  std::atomic<bool> stop{false};
  std::vector<std::thread> switchers;
  for (int t = 0; t < 3; ++t)
    switchers.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      while (!stop) method.SetStereoDisplayMode(nullptr, u"InterleavedView", (random() & 3) | uint64_t(random() & 1) << 32);
    });
  const int64_t until = int64_t(platform::TickCount64()) + 300;
  int frames = 0;
  while (int64_t(platform::TickCount64()) < until) {
    ASSERT_TRUE(method.InterleaveViews(&a, &b));
    ++frames;
    MGLImageBuffer out;
    MGLImageBufferLock lock(&method.GetImage(), out, MGLImageObject::lockRead);
    ASSERT_TRUE(lock.IsLocked());
    // A frame is lines or columns: which, from two neighbours.
    const auto at = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(out.pixels + y * out.info.pitchLine)[x]; };
    const bool columns = at(0, 0) != at(1, 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool lead = columns ? (x & 1) == 0 : (y & 1) == 0;
        ASSERT_EQ(at(x, y) == at(0, 0), lead) << x << ", " << y << " frame " << frames;
      }
  }
  stop = true;
  for (auto& t : switchers) t.join();
  EXPECT_GT(frames, 0);
}

// Draws one colour into every view.
class FillContent : public MGLPaintInterface {
 public:
  void OnPaint(MGLAbstractWindow*, ZSLObject* target) override {
    if (auto* context = zsl_cast<S3DRenderContextInterface>(target)) {
      ++paints;
      context->FillRectangle(0, 0, 1000, 1000, 0xFF00FF00u, 0, 0);
    }
  }
  std::atomic<int> paints{0};
};

class DisplayMethodWindowAttack : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  void TearDown() override {
    platform::StopUiThread();
    HeapBalancedTest::TearDown();
  }
};

// Threads switch among every method (and unknown ones) while the window
// draws frames and changes size; then the window closes under them. The
// window ends with its own producer or a wrapper of it, and nothing leaks.
TEST_F(DisplayMethodWindowAttack, ModesSwitchedWhileFramesPresentAndTheWindowResizesAndCloses) {
  static const char16_t* const kMethods[] = {u"", u"AnaglyphView", u"InterleavedView", u"NVStereoBLT", u"Nothing",
                                             nullptr};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FillContent content;
    auto* window = new MGLWindow;
    window->SetPaintInterface(&content);
    ASSERT_EQ(window->CreateWindow(u"switching", 32, 24, 0, nullptr), 0);
    platform::WindowHandle handle = window->GetPlatformWindow();
    MGLWindowViewProducer* own = window->GetViewProducer();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 random(t * 7 + round);
        while (!stop) window->SetStereoDisplayMode(kMethods[random() % 6], random() % 4);
      });
    threads.emplace_back([&] {
      std::mt19937 random(99 + round);
      while (!stop) {
        const int32_t w = 1 + int32_t(random() % 48), h = 1 + int32_t(random() % 40);
        platform::MoveWindow(handle, -int32_t(random() % 5), -int32_t(random() % 5), w, h, true);
      }
    });
    const int paints = content.paints;
    EXPECT_TRUE(test_support::Eventually("frames while switching", [&] { return content.paints > paints + 5; }));
    if (round == 1) { EXPECT_EQ(window->CloseWindow(), 0); }  // closed under the switching threads
    platform::Sleep(50);
    stop = true;
    for (auto& t : threads) t.join();
    MGLWindowViewProducer* now = window->GetViewProducer();
    auto* wrapper = zsl_cast<MGLWindowDisplayMethodProducer>(now);
    EXPECT_TRUE(now == own || (wrapper && wrapper->GetInnerProducer() == own));
    if (round == 0) {
      // Back to plain: the wrapper is gone and frames still come.
      EXPECT_EQ(window->SetStereoDisplayMode(u"", 0), 0);
      EXPECT_EQ(window->GetViewProducer(), own);
      const int later = content.paints;
      EXPECT_TRUE(test_support::Eventually("frames after switching", [&] { return content.paints > later + 2; }));
      EXPECT_EQ(window->CloseWindow(), 0);
    }
    window->SetPaintInterface(nullptr);
    delete window;
  }
}

// Screen positions left of and above the origin, odd and even: the phase
// is the parity of the client origin in the interleaved direction, and a
// move that keeps the parity asks for no update.
TEST_F(DisplayMethodWindowAttack, NegativeWindowPositionsGiveThePhaseOfTheirParity) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  ASSERT_EQ(window.CreateWindow(u"negative phase", 16, 8, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  for (uint32_t mode : {0u, 1u, 2u, 3u}) {
    MGLInterleavedGDIDisplayMethod method;
    ASSERT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", mode | uint64_t(1) << 32), 0);
    for (const int32_t at : {-1, -2, -3, -4, -101, -1000000, 0, 1}) {
      ASSERT_TRUE(platform::MoveWindow(handle, at, at, 16, 8, false));
      method.OnWindowMoved(&window);
      platform::WindowPoint origin{0, 0};
      ASSERT_TRUE(platform::ClientToScreen(handle, &origin));
      const int32_t along = (mode & 1) ? origin.x : origin.y;
      EXPECT_EQ(method.GetPhase(), (along % 2 != 0) ? 2u : 0u) << "mode " << mode << " at " << at << " origin "
                                                               << origin.x << ", " << origin.y;
    }
  }
  EXPECT_EQ(window.CloseWindow(), 0);
  // Closed: moves and modes find no window and change nothing.
  MGLInterleavedGDIDisplayMethod method;
  method.OnWindowMoved(&window);
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 3), 0);
  EXPECT_EQ(method.GetMode(), 3u);
  // A closed window answers with an error or takes the mode; it never
  // crashes and leaves a producer of its own behind.
  const int32_t result = window.SetStereoDisplayMode(u"AnaglyphView", 0);
  EXPECT_TRUE(result == 0 || result == 1) << result;
  EXPECT_NE(window.GetViewProducer(), nullptr);
}

// The stereo blit attached to no window, to one never shown and to one
// closed, detached twice, presented before and after: adapter 0, present 1.
TEST_F(DisplayMethodWindowAttack, TheStereoBlitAttachesToMissingOrClosedWindows) {
  MGLImage a, b;
  Fill(a, 4, 3, formatARGB, 32, 0xFF010203);
  Fill(b, 4, 3, formatRGB, 16, 0);
  MGLGenericWindow window(new MGLWindowViewProducer);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) { ASSERT_EQ(window.CreateWindow(u"stereo attach", 16, 8, 0, nullptr), 0); }
    if (step == 2) { ASSERT_EQ(window.CloseWindow(), 0); }
    MGLNvidia3DVisionDisplayMethod method;
    EXPECT_EQ(method.Present(&window, &a, &b), 1);
    method.AttachWindow(step == 0 ? nullptr : &window);
    if (step != 1) { EXPECT_EQ(method.GetAdapter(), 0u); }
    method.SetDisplaySize(&window, -4, 3);
    EXPECT_EQ(method.Present(&window, &a, &b), 1);
    method.SetDisplaySize(&window, 4, 3);
    EXPECT_EQ(method.Present(&window, nullptr, nullptr), 1);
    ASSERT_EQ(method.CreateStereoSurface(4, 3), 0);
    EXPECT_EQ(method.WriteViews(&b, &a), 0);  // a 16-bit view is converted
    EXPECT_EQ(method.Present(&window, &a, &b), 1);
    method.DetachWindow(&window);
    method.DetachWindow(&window);
    EXPECT_FALSE(method.HasStereoSurface());
  }
}

}  // namespace
