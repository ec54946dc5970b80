// The stereo display methods' pictures: the anaglyph mix, the line and
// column interleave with its screen phase, the stereo-blit surface, and what
// a window shows through them (offscreen and on a private Xvfb).
#include "common/mirelgl/window/mgl_window_display_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_display_method_producer.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "platform/display.h"
#include "platform/process.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_present.h"
#include "platform/x11_probe.h"
#include "support/eventually.h"


namespace mgl_window_display_method_test {
using namespace MirelGL;
using test_support::Eventually;

// Channel values by name, not by place in memory: FillView decides where each byte goes, so one
// Rgb can describe an ARGB view, an ABGR view or an expected mix.
struct Rgb {
  uint8_t r, g, b;
};

// A w x h view of one colour, stored as the format says (ARGB: B, G, R in
// memory; ABGR: R, G, B), alpha 255.
void FillView(MGLImage& image, int32_t w, int32_t h, uint32_t format, Rgb c, uint32_t depth = 32) {
  // An ASSERT here ends only this helper. The calling test runs on with the failure recorded, so a
  // view that could not be made shows up in its later checks too.
  ASSERT_EQ(image.CreateImage(w, h, format, depth, MGLImageObject::bufferOnMemory, 1), 0);
  // Views of other depths are created but not painted. The loop below writes four bytes per pixel,
  // which would run past the rows of a 16- or 24-bit image.
  if (depth != 32) return;
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  // Only the type bits are compared, since the format carries other bits as well.
  const bool bgr = (format & formatTypeMask) == formatBGR;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The row offset is widened to 64 bits before the multiplication and uses the pitch, as a
      // row may be longer than w * 4 bytes.
      uint8_t* p = b.pixels + int64_t(y) * b.info.pitchLine + x * 4;
      // Read back as a little-endian word, {10, 20, 30} gives 0xFF0A141E in ARGB and 0xFF1E140A in
      // ABGR.
      p[0] = bgr ? c.r : c.b;
      p[1] = c.g;
      p[2] = bgr ? c.b : c.r;
      p[3] = 255;
    }
}

// Every pixel's word names its view and place: tag << 16 | y << 8 | x.
void FillTagged(MGLImage& image, int32_t w, int32_t h, uint32_t format, uint32_t tag) {
  // The word is the same for either format; the format only changes how a display method reads it.
  // Tag 0xA1 at x 3, y 2 gives 0x00A10203. x and y have eight bits each, so a view must be no
  // larger than 256 x 256 for its words to stay distinct.
  ASSERT_EQ(image.CreateImage(w, h, format, 32, MGLImageObject::bufferOnMemory, 1), 0);
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(b.pixels + int64_t(y) * b.info.pitchLine)[x] = tag << 16 | uint32_t(y) << 8 | x;
}

// Copies the image row by row without the padding of the pitch, so pixel (x, y) is found at y *
// width + x. A failed lock gives an empty vector rather than an assertion, because the ASSERT
// macros need a function that returns void.
std::vector<uint32_t> Words(MGLImageObject& image) {
  std::vector<uint32_t> out;
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockRead);
  if (!lock.IsLocked()) return out;
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t x = 0; x < b.info.width; ++x)
      out.push_back(reinterpret_cast<const uint32_t*>(b.pixels + int64_t(y) * b.info.pitchLine)[x]);
  return out;
}

// Fills an output with a known word before the call under test. Pixels or bytes that still hold it
// afterwards were not written, which is how the tests tell a refused mix from a finished one.
void Poke(MGLImageObject& image, uint32_t value) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
  ASSERT_TRUE(lock.IsLocked());
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t x = 0; x < b.info.width; ++x)
      reinterpret_cast<uint32_t*>(b.pixels + int64_t(y) * b.info.pitchLine)[x] = value;
}

// ---- Anaglyph ----

TEST(AnaglyphDisplayMethod, MixesEveryPixelByTheChannelRule) {
  // The rule behind the expected values: red is half the second view's red plus a quarter each of
  // its green and blue, green is the first view's green, and blue is the mean of the two blues.
  struct Case {
    const char* name;
    Rgb first, second;
    uint32_t format;  // of both views
    Rgb expected;
  };
  // Each term is rounded down by itself, so a white second view gives red 127 + 63 + 63 = 253, not
  // 255. With a black first view, blue is 255 / 2 = 127.
  const Case cases[] = {
      {"grey and black", {100, 100, 100}, {0, 0, 0}, formatARGB, {0, 100, 50}},
      {"black and white", {0, 0, 0}, {255, 255, 255}, formatARGB, {253, 0, 127}},
      // red = 80/2 + 60/4 + 20/4, each shifted before the sum.
      {"distinct channels", {200, 100, 40}, {80, 60, 20}, formatARGB, {60, 100, 30}},
      {"distinct channels, BGR views", {200, 100, 40}, {80, 60, 20}, formatABGR, {60, 100, 30}},
      {"odd sums round down", {0, 0, 1}, {3, 3, 2}, formatARGB, {1 + 0 + 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MGLAnaglyphGDIDisplayMethod method;
    // The size creates the output image, and no window is needed for that. Width and height are
    // odd and differ, so swapped or halved dimensions would show.
    method.SetDisplaySize(nullptr, 5, 3);
    MGLImageInfo info{};
    ASSERT_EQ(method.GetImage().GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, formatARGB);
    EXPECT_EQ(info.depth, 32u);
    // The fourth byte of the output is not written.
    Poke(method.GetImage(), 0xAB000000u);
    MGLImage first, second;
    FillView(first, 5, 3, c.format, c.first);
    FillView(second, 5, 3, c.format, c.second);
    ASSERT_TRUE(method.MixViews(&first, &second));
    // The expected word is in ARGB order even for the ABGR case, because the output keeps its own
    // format. Distinct channels give 0xAB3C641E: red 60, green 100, blue 30, and the poked fourth
    // byte.
    const uint32_t want = 0xAB000000u | uint32_t(c.expected.r) << 16 | uint32_t(c.expected.g) << 8 | c.expected.b;
    for (uint32_t word : Words(method.GetImage())) ASSERT_EQ(word, want);
  }
}

TEST(AnaglyphDisplayMethod, ViewsOfAnotherSizeOrDepthLeaveTheOutputAsItWas) {
  struct Case {
    const char* name;
    int32_t w, h;
    uint32_t depth;
  };
  // Each case departs from the 4 x 2, 32-bit output in a single property, so a failure points at
  // the check that let it through.
  const Case cases[] = {{"narrower", 3, 2, 32}, {"taller", 4, 3, 32}, {"24 bits", 4, 2, 24}, {"16 bits", 4, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MGLAnaglyphGDIDisplayMethod method;
    method.SetDisplaySize(nullptr, 4, 2);
    Poke(method.GetImage(), 0x11223344u);
    MGLImage first, second;
    FillView(first, c.w, c.h, c.depth == 32 ? formatARGB : formatRGB, {9, 9, 9}, c.depth);
    FillView(second, 4, 2, formatARGB, {9, 9, 9});
    // The mismatched view is tried in both places, since checking just one argument would pass one
    // of these calls. A null second view is refused as well.
    EXPECT_FALSE(method.MixViews(&first, &second));
    EXPECT_FALSE(method.MixViews(&second, &first));
    EXPECT_FALSE(method.MixViews(&second, nullptr));
    for (uint32_t word : Words(method.GetImage())) ASSERT_EQ(word, 0x11223344u);
  }
  // The same size keeps the output; another size makes it anew; no size
  // (or one the heap refuses) leaves none.
  MGLAnaglyphGDIDisplayMethod method;
  // The marker poked in after this call tells whether the next one, with the same size, kept the
  // image or made a new one.
  method.SetDisplaySize(nullptr, 4, 2);
  Poke(method.GetImage(), 0x55u);
  method.SetDisplaySize(nullptr, 4, 2);
  EXPECT_EQ(Words(method.GetImage())[0], 0x55u);
  method.SetDisplaySize(nullptr, 6, 2);
  EXPECT_EQ(method.GetImage().GetImageSize(), MGLSize(6, 2));
  // With -4 x -4 the product is a positive 16, so a test of the area alone would accept it; each
  // side has to be checked.
  for (auto size : {MGLSize(0, 2), MGLSize(-4, -4), MGLSize(INT32_MAX, INT32_MAX)}) {
    method.SetDisplaySize(nullptr, size.w, size.h);
    EXPECT_EQ(method.GetImage().GetWidth(), 0);
  }
  MGLImage view;
  FillView(view, 4, 2, formatARGB, {1, 2, 3});
  // The last size in the loop left no output, so even a valid pair of views has nowhere to go.
  EXPECT_FALSE(method.MixViews(&view, &view));
  // One image as both views.
  method.SetDisplaySize(nullptr, 4, 2);
  ASSERT_TRUE(method.MixViews(&view, &view));
  // Index 7 is the last pixel of the 4 x 2 output. The fourth byte is masked off because the mix
  // does not write it.
  EXPECT_EQ(Words(method.GetImage())[7] & 0xFFFFFF, 0x000203u);  // red 0 + 0 + 0, green 2, blue 3
  // The pair mixes, but without a window there is nothing to present on, so the answer is false.
  EXPECT_FALSE(method.PresentView(nullptr, &view, &view));
}

// ---- Interleave ----

TEST(InterleavedDisplayMethod, TakesLinesOrColumnsFromTheLeadingAndTrailingViews) {
  // Bit 0 of the mode selects columns instead of lines and bit 1 exchanges the views. The odd
  // widths matter for columns: the last column has no partner and belongs to the same view as
  // column 0.
  struct Case {
    const char* name;
    uint32_t mode;
    int32_t w, h;
    uint32_t format;
  };
  const Case cases[] = {
      {"lines", 0, 4, 5, formatARGB},
      {"columns, odd width", 1, 5, 3, formatARGB},
      {"lines exchanged", 2, 4, 5, formatARGB},
      {"columns exchanged, odd width", 3, 5, 3, formatARGB},
      {"lines of BGR views", 0, 3, 4, formatABGR},
      {"columns of BGR views exchanged", 3, 3, 2, formatABGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MGLInterleavedGDIDisplayMethod method;
    method.SetDisplaySize(nullptr, c.w, c.h);
    EXPECT_EQ(method.SetStereoDisplayMode(nullptr, u"InterleavedView", c.mode), 0);
    EXPECT_EQ(method.GetMode(), c.mode);
    EXPECT_EQ(method.GetPhase(), 0u);  // no window: no screen position
    MGLImage first, second;
    FillTagged(first, c.w, c.h, c.format, 0xA1);
    FillTagged(second, c.w, c.h, c.format, 0xB2);
    ASSERT_TRUE(method.InterleaveViews(&first, &second));
    const std::vector<uint32_t> out = Words(method.GetImage());
    // The size is settled first because the loop below indexes the vector directly.
    ASSERT_EQ(out.size(), size_t(c.w) * size_t(c.h));
    const bool exchange = (c.mode & 2) != 0, columns = (c.mode & 1) != 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        // Odd lines or columns belong to the trailing view. Comparing with exchange acts as an
        // exclusive or: in mode 3, column 0 is not trailing but is exchanged, so it carries tag
        // 0xB2.
        const bool trailing = columns ? (x & 1) : (y & 1);
        const uint32_t tag = (trailing != exchange) ? 0xB2 : 0xA1;
        // For a BGR view the output holds the converted word. At x 2, y 1 in mode 3, 0x00B20102
        // becomes 0x000201B2.
        uint32_t want = tag << 16 | uint32_t(y) << 8 | x;
        // BGR views have their first and third bytes exchanged.
        if (c.format == formatABGR) want = ((want >> 16) & 0xFF) | ((want & 0xFF) << 16) | (want & 0xFF00FF00);
        ASSERT_EQ(out[size_t(y) * c.w + x], want) << "x " << x << " y " << y;
      }
  }
}

TEST(InterleavedDisplayMethod, AnswersOnlyItsOwnIdentifierAndLeavesMismatchedViews) {
  // The identifier is compared exactly, case included. A refused or null name returns -1 and must
  // leave the mode at its starting value of 0.
  MGLInterleavedGDIDisplayMethod method;
  for (const char16_t* other : {u"AnaglyphView", u"NVStereoBLT", u"", u"interleavedview"})
    EXPECT_EQ(method.SetStereoDisplayMode(nullptr, other, 1), -1);
  EXPECT_EQ(method.SetStereoDisplayMode(nullptr, nullptr, 1), -1);
  EXPECT_EQ(method.GetMode(), 0u);
  EXPECT_TRUE(method.IsSupportedStereoDisplayMode(nullptr, u"InterleavedView"));
  EXPECT_FALSE(method.IsSupportedStereoDisplayMode(nullptr, u"AnaglyphView"));
  EXPECT_TRUE(method.IsStereoView());
  // Only the low word is the mode.
  EXPECT_EQ(method.SetStereoDisplayMode(nullptr, u"InterleavedView", 0x700000001ull), 0);
  EXPECT_EQ(method.GetMode(), 1u);

  // View b is one line shorter than the output. Both orders must be refused before a single line
  // is written, or some of the 0x99 words would be gone.
  method.SetDisplaySize(nullptr, 4, 4);
  Poke(method.GetImage(), 0x99u);
  MGLImage a, b;
  FillTagged(a, 4, 4, formatARGB, 1);
  FillTagged(b, 4, 3, formatARGB, 2);
  EXPECT_FALSE(method.InterleaveViews(&a, &b));
  EXPECT_FALSE(method.InterleaveViews(&b, &a));
  for (uint32_t word : Words(method.GetImage())) ASSERT_EQ(word, 0x99u);

  // The plain method and the anaglyph answer for their own names only; the
  // plain one wants one view.
  MGLWindowGDIDisplayMethod plain;
  EXPECT_EQ(plain.SetStereoDisplayMode(nullptr, u"", 5), 0);
  EXPECT_EQ(plain.SetStereoDisplayMode(nullptr, u"AnaglyphView", 0), -1);
  EXPECT_FALSE(plain.IsStereoView());
  EXPECT_TRUE(plain.IsSupportedStereoDisplayMode(nullptr, u""));
  MGLAnaglyphGDIDisplayMethod anaglyph;
  EXPECT_EQ(anaglyph.SetStereoDisplayMode(nullptr, u"AnaglyphView", 5), 0);
  EXPECT_EQ(anaglyph.SetStereoDisplayMode(nullptr, u"InterleavedView", 0), -1);
  EXPECT_FALSE(anaglyph.EnterFullScreen(nullptr, 32, 60, true, nullptr));
}

// ---- Through a window (offscreen) ----

// Counts the whole-window updates the methods ask for.
class CountingWindow : public MGLGenericWindow {
 public:
  // The base class gets an ordinary view producer, so the window behaves as a plain one apart from
  // the count.
  CountingWindow() : MGLGenericWindow(new MGLWindowViewProducer) {}
  // A null rectangle stands for the whole window; updates of a part are passed on uncounted. The
  // call must still reach the base class, or the update the method asked for would be lost.
  int32_t PostUpdate(const MGLImageRect* rect) override {
    if (!rect) ++updates;
    return MGLGenericWindow::PostUpdate(rect);
  }
  std::atomic<int> updates{0};
};

// Gives each test a UI thread of its own with the offscreen driver. Windows are locals of the test
// body, so they are gone before TearDown stops the thread they depend on.
class DisplayMethodWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }

  // Moves the window so that its client origin lies at an even (or odd)
  // screen line; returns the origin.
  static platform::WindowPoint PlaceOrigin(platform::WindowHandle handle, bool oddLine, bool oddColumn) {
    // Works by measuring rather than by asking for a fixed place: it reads the present parity and
    // shifts the window by at most one pixel each way. An origin of (10, 7) with both flags false
    // moves to (10, 8).
    platform::WindowRect outer{};
    platform::WindowPoint origin{0, 0};
    platform::GetWindowRect(handle, &outer);
    platform::ClientToScreen(handle, &origin);
    // Testing the low bit also works left of or above the screen origin, where the remainder of an
    // odd number would be -1.
    const int32_t dx = ((origin.x & 1) != 0) != oddColumn ? 1 : 0;
    const int32_t dy = ((origin.y & 1) != 0) != oddLine ? 1 : 0;
    // The outer rectangle is moved although the client origin is what counts. The frame around the
    // client area keeps its width, so both shift by the same amount.
    platform::MoveWindow(handle, outer.left + dx, outer.top + dy, outer.right - outer.left, outer.bottom - outer.top,
                         false);
    // ClientToScreen converts the point in place, so it must be client (0, 0) again; otherwise the
    // earlier screen position would be converted as a client point.
    origin = {0, 0};
    platform::ClientToScreen(handle, &origin);
    return origin;
  }
};

TEST_F(DisplayMethodWindowTest, ThePhaseFollowsTheClientOriginsScreenLine) {
  CountingWindow window;
  ASSERT_EQ(window.CreateWindow(u"interleave phase", 8, 6, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  MGLInterleavedGDIDisplayMethod method;
  method.SetDisplaySize(&window, 8, 6);
  MGLImage first, second;
  FillTagged(first, 8, 6, formatARGB, 1);
  FillTagged(second, 8, 6, formatARGB, 2);

  // Mode 0 at an even line: line 0 from the first view.
  ASSERT_EQ(PlaceOrigin(handle, false, false).y & 1, 0);
  // The method is not installed in the window, so the test has to pass on the news of a move
  // itself.
  method.OnWindowMoved(&window);
  EXPECT_EQ(method.GetPhase(), 0u);
  ASSERT_TRUE(method.InterleaveViews(&first, &second));
  // Kept whole for the comparison with mode 2 further down. The bits above 16 are the tag, which
  // names the view a pixel came from.
  const std::vector<uint32_t> evenMode0 = Words(method.GetImage());
  EXPECT_EQ(evenMode0[0] >> 16, 1u);

  // One pixel down: line 0 from the second view, and a new frame asked for.
  const int before = window.updates;
  ASSERT_EQ(PlaceOrigin(handle, true, false).y & 1, 1);
  // The phase changes from 0 to 2 here, and only a change may ask for a new frame. The counter was
  // read after the first OnWindowMoved, so an update from that call does not count.
  method.OnWindowMoved(&window);
  EXPECT_EQ(method.GetPhase(), 2u);
  EXPECT_EQ(window.updates, before + 1);
  ASSERT_TRUE(method.InterleaveViews(&first, &second));
  EXPECT_EQ(Words(method.GetImage())[0] >> 16, 2u);
  // Told again at the same place: nothing asked.
  method.OnWindowMoved(&window);
  EXPECT_EQ(window.updates, before + 1);

  // Mode 2 at the odd line gives mode 0's picture at the even one.
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 2), 0);
  // Phase 2 has the same effect as bit 1 of the mode, so here the two cancel out.
  ASSERT_TRUE(method.InterleaveViews(&first, &second));
  EXPECT_EQ(Words(method.GetImage()), evenMode0);

  // Column mode looks at the column's parity instead.
  PlaceOrigin(handle, true, false);
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 1), 0);
  // The line is still odd, yet the phase drops from 2 to 0: changing the mode recomputes it at
  // once, now from the even column.
  EXPECT_EQ(method.GetPhase(), 0u);
  PlaceOrigin(handle, true, true);
  method.OnWindowMoved(&window);
  EXPECT_EQ(method.GetPhase(), 2u);
  EXPECT_EQ(window.CloseWindow(), 0);
  // No window handle: nothing changes.
  method.OnWindowMoved(&window);
  method.OnWindowMoved(nullptr);
  EXPECT_EQ(method.GetPhase(), 2u);
}

TEST_F(DisplayMethodWindowTest, TheSameParameterTwiceDoesNothingAndAHighWordRefreshes) {
  CountingWindow window;
  ASSERT_EQ(window.CreateWindow(u"interleave refresh", 8, 6, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  MGLInterleavedGDIDisplayMethod method;
  ASSERT_EQ(PlaceOrigin(handle, false, false).y & 1, 0);
  // The mode is already 0, so it is the high word that makes the method look at the window's
  // position.
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 0x100000000ull), 0);
  EXPECT_EQ(method.GetPhase(), 0u);
  // The method is not told of the move; only a refresh looks again.
  PlaceOrigin(handle, true, false);
  // The origin is now on an odd line, but the mode is unchanged and the high word is 0, so the
  // call succeeds and the old phase stays.
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 0), 0);
  EXPECT_EQ(method.GetPhase(), 0u);
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 0), 0);
  EXPECT_EQ(method.GetPhase(), 0u);
  // The refresh finds the odd line and sets the phase to 2. The high word is a request only and
  // does not become part of the mode.
  EXPECT_EQ(method.SetStereoDisplayMode(&window, u"InterleavedView", 0x100000000ull), 0);
  EXPECT_EQ(method.GetPhase(), 2u);
  EXPECT_EQ(method.GetMode(), 0u);
  // And the whole client area waits for a paint.
  platform::WindowRect update{};
  EXPECT_TRUE(Eventually("an update", [&] {
    platform::InvalidateRect(handle, nullptr, false);
    // The UI thread may paint an invalidated area before it is looked up here, so a paint that has
    // already happened counts as well.
    return platform::GetUpdateRect(handle, &update, false) || window.GetPaintCount() > 0;
  }));
  EXPECT_EQ(window.CloseWindow(), 0);
}

// ---- Stereo blit ----

TEST(Nvidia3DVisionDisplayMethod, TheSurfaceHoldsBothViewsAndTheHeaderLine) {
  // The header flag follows bit 1 of the parameter: 0 and 1 give 0, 2 and 3 give 1. The last case
  // has a high word too, which must reach neither GetFlags nor the header.
  struct Case {
    uint64_t parameter;
    uint32_t headerFlags;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{0x100000002ull, 1}}) {
    SCOPED_TRACE(c.parameter);
    MGLNvidia3DVisionDisplayMethod method;
    EXPECT_EQ(method.SetStereoDisplayMode(nullptr, u"NVStereoBLT", c.parameter), 0);
    EXPECT_EQ(method.GetFlags(), uint32_t(c.parameter));
    method.SetDisplaySize(nullptr, 640, 480);
    EXPECT_EQ(method.GetEyeSize(), MGLSize(640, 480));
    // No device: the surface is not made by a write.
    EXPECT_EQ(method.WriteViews(nullptr, nullptr), 1);
    ASSERT_EQ(method.CreateStereoSurface(640, 480), 0);
    // Two eyes of 640 side by side make 1280, and the header takes one line below the 480 of the
    // picture.
    EXPECT_EQ(method.GetStereoSurface().GetImageSize(), MGLSize(1280, 481));
    MGLImage first, second;
    FillView(first, 640, 480, formatARGB, {10, 20, 30});
    FillView(second, 640, 480, formatABGR, {40, 50, 60});  // converted on the way
    ASSERT_EQ(method.WriteViews(&first, &second), 0);
    const std::vector<uint32_t> words = Words(method.GetStereoSurface());
    ASSERT_EQ(words.size(), 1280u * 481u);
    EXPECT_EQ(words[0], 0xFF28323Cu);  // the second view on the left
    EXPECT_EQ(words[639], 0xFF28323Cu);
    EXPECT_EQ(words[640], 0xFF0A141Eu);  // the first on the right
    // The last pixel of the last picture line, just before the header. It shows that the right
    // half is filled to its end and that the header does not overwrite it.
    EXPECT_EQ(words[479 * 1280 + 1279], 0xFF0A141Eu);
    // The header begins at word 480 * 1280 = 614400. Its width covers both eyes, while its height
    // of 480 leaves out the header line itself.
    const uint32_t* header = &words[480 * 1280];
    EXPECT_EQ(std::memcmp(header, "NV3D", 4), 0);
    EXPECT_EQ(header[1], 1280u);
    EXPECT_EQ(header[2], 480u);
    EXPECT_EQ(header[3], 32u);
    EXPECT_EQ(header[4], c.headerFlags);
    // Presenting needs the device: two tries, 1.
    EXPECT_EQ(method.Present(nullptr, &first, &second), 1);
    EXPECT_FALSE(method.PresentView(nullptr, &first, &second));
  }
}

TEST(Nvidia3DVisionDisplayMethod, WithoutTheLibraryNothingIsShownAndOddSizesStayInside) {
  MGLNvidia3DVisionDisplayMethod method;
  // The results below depend on this: with no module there is no device, so creating, resetting
  // and presenting all report 1.
  EXPECT_EQ(MGLNvidia3DVisionDisplayMethod::GetDirect3DModule(), nullptr);
  // Before any display size.
  EXPECT_EQ(method.Present(nullptr, nullptr, nullptr), 1);
  EXPECT_FALSE(method.HasStereoSurface());
  EXPECT_EQ(method.ResetDevice(), 1);
  EXPECT_EQ(method.CreateDevice(nullptr, 800, 600, 0), 1);
  EXPECT_FALSE(method.HasDevice());
  // CreateDevice fills in the parameters before it fails, so they can be checked without a device.
  ASSERT_NE(method.GetPresentParameters(), nullptr);
  const MGLStereoPresentParameters& p = *method.GetPresentParameters();
  EXPECT_EQ(p.backBufferWidth, 800u);
  EXPECT_EQ(p.backBufferHeight, 600u);
  EXPECT_EQ(p.backBufferFormat, 21u);
  EXPECT_EQ(p.backBufferCount, 1u);
  EXPECT_EQ(p.swapEffect, 1u);
  EXPECT_EQ(p.windowed, 0);
  EXPECT_EQ(p.enableAutoDepthStencil, 1);
  EXPECT_EQ(p.autoDepthStencilFormat, 80u);
  EXPECT_EQ(p.presentationInterval, 1u);
  EXPECT_EQ(method.SetStereoDisplayMode(nullptr, u"AnaglyphView", 2), -1);
  EXPECT_EQ(method.GetFlags(), 0u);
  EXPECT_TRUE(method.IsSupportedStereoDisplayMode(nullptr, u"NVStereoBLT"));
  EXPECT_FALSE(method.IsSupportedStereoDisplayMode(nullptr, u"nvstereoblt"));
  EXPECT_FALSE(method.EnterFullScreen(nullptr, 32, 60, false, nullptr));

  // Sizes that are none or too large make no surface.
  for (auto size : {MGLSize(-1, 4), MGLSize(INT32_MAX, 1), MGLSize(1, INT32_MAX), MGLSize(1 << 20, 1 << 20)}) {
    // Doubling the width INT32_MAX and adding a line to the height INT32_MAX both leave the 32-bit
    // range. 2^20 x 2^20 fits, but would need about 8 TiB: 2^21 pixels per line, 2^20 lines, four
    // bytes each.
    EXPECT_EQ(method.CreateStereoSurface(size.w, size.h), 1) << size.w << " x " << size.h;
    EXPECT_FALSE(method.HasStereoSurface());
  }
  // A narrow eye: the header keeps to its line; views larger than an eye
  // stay in their half.
  method.SetDisplaySize(nullptr, 1, 2);
  // An eye of 1 x 2 makes a surface of 2 x 3, six words. Words 0 to 3 are the picture, and the
  // header line has room for only two of its five words.
  ASSERT_EQ(method.CreateStereoSurface(1, 2), 0);
  MGLImage big;
  FillView(big, 9, 9, formatARGB, {255, 255, 255});
  // A missing view is accepted. The 9 x 9 second view is cut to the single left column, and the
  // right column, words 1 and 3, stays 0.
  ASSERT_EQ(method.WriteViews(nullptr, &big), 0);
  const std::vector<uint32_t> words = Words(method.GetStereoSurface());
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(words[4], MGLNvidia3DVisionDisplayMethod::kStereoSignature);
  // The second header word is the width of both eyes, 2 * 1. The height, depth and flags do not
  // fit and are left out.
  EXPECT_EQ(words[5], 2u);
  // A new eye size drops the old surface; detaching releases everything.
  method.SetDisplaySize(nullptr, 2, 2);
  EXPECT_FALSE(method.HasStereoSurface());
  method.DetachWindow(nullptr);
  EXPECT_EQ(method.GetPresentParameters(), nullptr);
}

TEST(Nvidia3DVisionDisplayMethod, TheAdapterIsTheMonitorsPlaceInTheList) {
  using Handle = MGLDisplayMode::MonitorHandle;
  struct Case {
    std::vector<Handle> monitors;
    Handle monitor;
    uint32_t adapter;
  };
  // Adapter 0 means either the first monitor or one that was not found, so handle 7, an empty list
  // and handle 0 all give the same answer as handle 1.
  const Case cases[] = {
      {{1, 2, 3}, 1, 0}, {{1, 2, 3}, 2, 1}, {{1, 2, 3}, 3, 2}, {{1, 2}, 7, 0},  // not listed
      {{}, 1, 0},        {{1, 2}, 0, 0},                                        // no monitor
  };
  for (const Case& c : cases)
    EXPECT_EQ(MGLNvidia3DVisionDisplayMethod::AdapterOfMonitor(c.monitors, c.monitor), c.adapter);
}

// Attaching records the window, its handle and its adapter, and takes the back buffer's size from
// the whole monitor rather than from the 64 x 48 window. All of this holds even though no device
// can be made.
TEST_F(DisplayMethodWindowTest, AttachingFindsTheWindowsMonitor) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  ASSERT_EQ(window.CreateWindow(u"stereo blit", 64, 48, 0, nullptr), 0);
  MGLNvidia3DVisionDisplayMethod method;
  method.AttachWindow(&window);
  EXPECT_EQ(method.GetWindow(), &window);
  EXPECT_EQ(method.GetAttachedHandle(), window.GetWindowHandle());
  EXPECT_EQ(method.GetAdapter(), 0u);  // the first monitor
  platform::WindowRect screen{};
  // The width and height are differences of the edges, since a display's bounds need not start at
  // 0.
  ASSERT_TRUE(platform::GetDisplayBounds(0, &screen));
  ASSERT_NE(method.GetPresentParameters(), nullptr);
  EXPECT_EQ(method.GetPresentParameters()->backBufferWidth, uint32_t(screen.right - screen.left));
  EXPECT_EQ(method.GetPresentParameters()->backBufferHeight, uint32_t(screen.bottom - screen.top));
  EXPECT_FALSE(method.HasDevice());
  method.SetDisplaySize(&window, 64, 48);
  EXPECT_EQ(method.Present(&window, nullptr, nullptr), 1);
  method.DetachWindow(&window);
  EXPECT_EQ(method.GetPresentParameters(), nullptr);
  EXPECT_EQ(window.CloseWindow(), 0);
}

// ---- On a real X server ----

// Every view filled with one colour.
class FillContent : public MGLPaintInterface {
 public:
  explicit FillContent(uint32_t argb) : m_argb(argb) {}
  void OnPaint(MGLAbstractWindow*, ZSLObject* target) override {
    if (auto* context = zsl_cast<S3DRenderContextInterface>(target)) {
      // Counted before the rectangle is drawn, so a higher count means a frame was begun, not that
      // it is on the screen. Tests that need the picture read the pixels as well.
      ++paints;
      // The rectangle is far larger than the 32 x 24 window, so the fill reaches every corner of
      // it.
      context->FillRectangle(0, 0, 1000, 1000, m_argb, 0, 0);
    }
  }
  // Atomic because the tests poll it while another thread may be painting.
  std::atomic<int> paints{0};

 private:
  uint32_t m_argb;
};

class DisplayMethodX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A display number far above those the other tests' servers take.
    const int base = 900 + int(platform::CurrentProcessId() % 300) * 3;
    bool started = false;
    for (int i = 0; i < 30 && !started; ++i) started = m_server.StartOn(base + i * 11, 640, 480, 10000);
    if (!started) GTEST_SKIP() << "Xvfb is not available";
    // The display has to be exported before the UI thread starts, because the x11 driver connects
    // to the display named in the environment at that time.
    m_server.ExportDisplay();
    // A UI thread that is already running would keep the driver it started with, so it is stopped
    // first.
    platform::StopUiThread();
    ASSERT_TRUE(platform::StartUiThread("x11"));
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
  }
  void TearDown() override { platform::StopUiThread(); }

  // A member of the fixture, so it outlives TearDown: the UI thread is stopped while its server
  // still exists.
  platform::XvfbServer m_server;
};

// Two X screens: SDL lists each as a display of its own, both at the
// screen origin, the second wider.
TEST(DisplayMethodTwoScreensX11Test, TheAdapterIsThatOfTheMonitorHoldingTheWindow) {
  platform::XvfbServer server;
  const int base = 1400 + int(platform::CurrentProcessId() % 300) * 3;
  bool started = false;
  for (int i = 0; i < 30 && !started; ++i) started = server.StartTwoScreensOn(base + i * 11, 640, 480, 800, 600, 10000);
  if (!started) GTEST_SKIP() << "Xvfb is not available";
  server.ExportDisplay();
  platform::StopUiThread();
  ASSERT_TRUE(platform::StartUiThread("x11"));
  ASSERT_EQ(platform::DisplayCount(), 2);
  {
    // The inner block destroys the window before the UI thread is stopped at the end of the test.
    MGLGenericWindow window(new MGLWindowViewProducer);
    ASSERT_EQ(window.CreateWindow(u"two screens", 64, 48, 0, nullptr), 0);
    platform::WindowHandle handle = window.GetPlatformWindow();
    struct Case {
      int32_t x, y;
      uint32_t adapter, width, height;
    };
    // Past the first screen's right edge only the second holds it.
    for (const Case c : {Case{700, 100, 1, 800, 600}, Case{20, 20, 0, 640, 480}}) {
      ASSERT_TRUE(platform::MoveWindow(handle, c.x, c.y, 64, 48, false));
      MGLNvidia3DVisionDisplayMethod method;
      method.AttachWindow(&window);
      EXPECT_EQ(method.GetAdapter(), c.adapter) << c.x;
      ASSERT_NE(method.GetPresentParameters(), nullptr);
      EXPECT_EQ(method.GetPresentParameters()->backBufferWidth, c.width);
      EXPECT_EQ(method.GetPresentParameters()->backBufferHeight, c.height);
      method.DetachWindow(&window);
    }
    EXPECT_EQ(window.CloseWindow(), 0);
  }
  // This test has no fixture, so it stops the UI thread itself, while the local server is still
  // alive.
  platform::StopUiThread();
}

TEST_F(DisplayMethodX11Test, ThePresentedMixIsWhatTheClientAreaShows) {
  MGLGenericWindow window(new MGLWindowViewProducer);
  ASSERT_EQ(window.CreateWindow(u"anaglyph present", 16, 8, 0, nullptr), 0);
  MGLAnaglyphGDIDisplayMethod method;
  method.SetDisplaySize(&window, 16, 8);
  MGLImage first, second;
  FillView(first, 16, 8, formatARGB, {0, 0, 0});
  FillView(second, 16, 8, formatABGR, {255, 255, 255});
  // The window is locked around the presentation and unlocked before the pixels are read back.
  ASSERT_TRUE(window.LockWindow(-1) == 0);
  EXPECT_TRUE(method.PresentView(&window, &first, &second));
  window.UnlockWindow();
  platform::PixelImage shown;
  ASSERT_TRUE(platform::ReadClientPixels(window.GetPlatformWindow(), &shown));
  ASSERT_GE(shown.width, 16);
  ASSERT_GE(shown.height, 8);
  // Black and white give red 253, green 0 and blue 127, hence 0xFD007F. Two opposite corners are
  // read to show that the whole 16 x 8 area was drawn.
  EXPECT_EQ(shown.At(0, 0) & 0xFFFFFF, 0xFD007Fu);
  EXPECT_EQ(shown.At(15, 7) & 0xFFFFFF, 0xFD007Fu);
  // One view only: shown as it is.
  FillView(first, 16, 8, formatARGB, {1, 2, 3});
  EXPECT_TRUE(method.PresentView(&window, &first, nullptr));
  ASSERT_TRUE(platform::ReadClientPixels(window.GetPlatformWindow(), &shown));
  EXPECT_EQ(shown.At(3, 3) & 0xFFFFFF, 0x010203u);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(DisplayMethodX11Test, AWindowKeepsPresentingWhileItsModeChanges) {
  FillContent green(0xFF00FF00u);
  MGLWindow window;
  window.SetPaintInterface(&green);
  ASSERT_EQ(window.CreateWindow(u"stereo modes", 32, 24, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  MGLWindowViewProducer* own = window.GetViewProducer();
  // Polls until two pixels, one inside and one in the last corner of the 32 x 24 window, have the
  // colour. The image is declared outside the condition so that a failure can report what was last
  // read.
  auto shows = [&](uint32_t rgb) {
    platform::PixelImage shown;
    return Eventually(
               "the window to show the colour",
               [&] {
                 // The width is tested before any pixel is read, since a read may return a smaller
                 // picture.
                 return platform::ReadClientPixels(handle, &shown) && shown.width >= 32 &&
                        (shown.At(5, 5) & 0xFFFFFF) == rgb && (shown.At(31, 23) & 0xFFFFFF) == rgb;
               },
               5000)
           << std::hex << " shown " << (shown.width > 5 ? shown.At(5, 5) : 0) << " "
           << (shown.width >= 32 ? shown.At(31, 23) : 0);
  };
  EXPECT_TRUE(shows(0x00FF00u));
  EXPECT_EQ(window.SetStereoDisplayMode(u"AnaglyphView", 0), 0);
  auto* wrapper = zsl_cast<MGLWindowDisplayMethodProducer>(window.GetViewProducer());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->GetInnerProducer(), own);
  // The count is taken after the mode was set, and more than two further paints are awaited, so
  // the views read below come from frames of the new mode.
  int paints = green.paints;
  EXPECT_TRUE(Eventually("frames in the anaglyph mode", [&] { return green.paints > paints + 2; }));
  // The mix of the two views the inner producer rendered (BGR images).
  ASSERT_EQ(window.LockWindow(-1), 0);
  // Index 5 * 32 + 5 is pixel (5, 5), the same one that shows looks at. Both images are read under
  // one lock, so they belong together.
  const uint32_t a = Words(wrapper->GetLeftImage())[5 * 32 + 5], b = Words(wrapper->GetRightImage())[5 * 32 + 5];
  window.UnlockWindow();
  // The views are BGR, so red is the low byte here and blue the third. Pure green views would mix
  // to 0x3FFF00, since 255 / 4 = 63, which differs from the plain 0x00FF00 and so proves that the
  // mix is on the screen.
  const uint32_t mix = ((((a >> 16) & 0xFF) + ((b >> 16) & 0xFF)) >> 1) | (a & 0xFF00) |
                       (((b & 0xFF) >> 1) + (((b >> 8) & 0xFF) >> 2) + (((b >> 16) & 0xFF) >> 2)) << 16;
  // Two empty views would mix to 0, and a black window would then pass the next check.
  EXPECT_NE(a | b, 0u) << "nothing rendered";
  EXPECT_TRUE(shows(mix));
  EXPECT_TRUE(Eventually("frames in the anaglyph mode", [&] { return green.paints > paints + 2; }));
  // Interleaved columns: neighbours from the two views, in the order the
  // window's screen column gives.
  EXPECT_EQ(window.SetStereoDisplayMode(u"InterleavedView", 1), 0);
  // Going from one stereo mode to another keeps the same wrapper object; only the method it
  // presents through changes.
  EXPECT_EQ(window.GetViewProducer(), wrapper);
  // Exchanges the first and third bytes and drops the fourth, to match the order in which the
  // window's pixels are read.
  auto rgb = [](uint32_t abgr) { return (abgr & 0xFF) << 16 | (abgr & 0xFF00) | ((abgr >> 16) & 0xFF); };
  EXPECT_TRUE(Eventually("the columns interleaved", [&] {
    platform::PixelImage shown;
    if (!platform::ReadClientPixels(handle, &shown) || shown.width < 32) return false;
    const uint32_t even = shown.At(4, 5) & 0xFFFFFF, odd = shown.At(5, 5) & 0xFFFFFF;
    // Either order is accepted, because the test does not fix the column at which the window
    // manager or server placed the client area.
    return (even == rgb(a) && odd == rgb(b)) || (even == rgb(b) && odd == rgb(a));
  }));
  // Back to the plain mode: the wrapper goes, the producer presents again.
  EXPECT_EQ(window.SetStereoDisplayMode(u"", 0), 0);
  // The producer seen before the first switch is back in place. The wrapper pointer must not be
  // used from here on.
  EXPECT_EQ(window.GetViewProducer(), own);
  paints = green.paints;
  EXPECT_TRUE(Eventually("frames after the change", [&] { return green.paints > paints + 2; }));
  EXPECT_TRUE(shows(0x00FF00u));
  EXPECT_EQ(window.CloseWindow(), 0);
  // The content is declared before the window and so outlives it. Clearing the pointer after the
  // close also leaves the window's destructor with no content to call.
  window.SetPaintInterface(nullptr);
}

}  // namespace
