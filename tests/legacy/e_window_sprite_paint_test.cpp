// How the window sprite's image reaches the window (read back from the
// offscreen window): unscaled, the parallel stretch against one draw
// engine, band counts, margins and the stereo view; and the layering:
// image regions, transparency and windows attached to an owner.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/sprite/e_image_sprite.h"
#include "legacy/window/e3d_stereo_display_views.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/window_present.h"
#include "simd/zgl_draw_image.h"
#include "simd/zgl_kernel_context.h"
#include "support/window_pump.h"
#include "system/s_thread.h"
#include "tests/legacy/window_sprite_test_support.h"

namespace e_window_sprite_paint_test {

// Each test paints a window sprite into a popup window, reads the client area back and compares it
// with the sprite's own pixels, a separately computed stretch or expected colours. Build gives the
// sprite a background and a patterned child, Open creates the popup for a window constructed with
// that sprite, and Client takes the picture. Most tests call WindowProc or PaintWindow directly,
// so no message loop is needed before the pixels are read. The layering tests compare region
// rectangles, opacity values and window positions instead. The sprite is declared before its
// window, so it outlives it.
class PaintTest : public StretchWindowSpriteTest {
 protected:
  static void Open(EWindow& window, int32_t x, int32_t y, int32_t w, int32_t h) {
    OpenPopup(window, "paint", x, y, w, h);
  }
  // A failed read is recorded without ending the test, so the caller still gets a picture, which
  // may then hold nothing useful.
  static platform::PixelImage Client(EWindow& window) {
    platform::PixelImage shot;
    EXPECT_TRUE(platform::ReadClientPixels(window.GetHandle(), &shot));
    return shot;
  }
  // A window sprite of w x h with a patterned child covering part of it.
  static void Build(EWindowSpriteInterface& sprite, int32_t w, int32_t h) {
    // A failed ASSERT in this helper returns from Build only; the calling test runs on.
    ASSERT_TRUE(sprite.CreateImage(kRgb, w, h, 32, 0));
    sprite.SetBackground(0xFF204060, true);
    sprite.Show(true);
    auto* child = new EImageSprite;
    ASSERT_TRUE(child->CreateImage(kRgb, w / 2, h / 2, 32, 0));
    FillPattern(child->GetInfo(), 0xFF, 7);
    ZGL_SPRITE_PARAM p;
    // The parameters are read first and written back whole, so the fields other than x and y keep
    // their values.
    child->GetParameters(p);
    // For a 40 x 30 sprite the child is 20 x 15 at (10, 6). It covers x 10 to 29 and y 6 to 20, so
    // the probe (20, 10) used below hits the pattern and the borders show the background.
    p.x = w / 4;
    p.y = h / 5;
    child->SetParameters(p);
    child->Show(true);
    sprite.AddSprite(0, child);
    sprite.Invalidate(nullptr);
  }
};

// Drops the top byte, so that only colours are compared: 0xFF204060 and 0x00204060 both give
// 0x204060.
uint32_t Rgb(uint32_t v) { return v & 0xFFFFFF; }

TEST_F(PaintTest, UnscaledPaintEqualsTheServerImage) {
  EWindowSpriteInterface sprite;
  Build(sprite, 40, 30);
  EWindow window(&sprite);
  Open(window, 0, 0, 64, 48);
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  const platform::PixelImage shot = Client(window);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      ASSERT_EQ(Rgb(shot.At(x, y)), Rgb(sprite.GetPixel(x, y))) << x << "," << y;
  EXPECT_EQ(sprite.WaitPainted(0), ZSL_SUCCESS);
  // Stretching to the image's own size is an unscaled copy at the position.
  const ZGL_POINT at{7, 5};
  const ZGL_SIZE same{40, 30};
  sprite.SetStretch(&at, &same);
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  // With the image at (7, 5), its pixel (20, 10) must show at client position (27, 15).
  EXPECT_EQ(Rgb(Client(window).At(7 + 20, 5 + 10)), Rgb(sprite.GetPixel(20, 10)));
  EXPECT_FALSE(sprite.GetStretchBuffer().GetInfo());  // no software stretch was needed
  window.DestroyWindow();
}

// The stretch of one draw engine over the whole target, as the bands do it.
std::vector<uint32_t> ReferenceStretch(const ZGL_IMAGE_INFO* source, int32_t tw, int32_t th) {
  ZGLImage target;
  target.CreateImage(kRgb, tw, th, 32, 1);
  target.ReverseLineOrder();
  // The scale maps the first pixel to the first and the last to the last. From 40 to 80 wide it is
  // 79 / 39, which takes source x 39 to exactly 79. The divisor is the source side less one, so
  // the source must be at least two pixels wide and high.
  const float m[4] = {static_cast<float>((tw - 1.0) / (source->width - 1.0)), 0, 0,
                      static_cast<float>((th - 1.0) / (source->height - 1.0))};
  ZGL_DRAW_IMAGE_PARAM block{};
  block.flags = 0x88000010;
  block.source = source;
  block.transform = m;
  PaintKernelTable* engine = zglCreatePaintKernel();
  engine->AttachTarget(engine, target.GetInfo(), nullptr, nullptr);
  // PrepareDrawImage answers 0 when the draw may go ahead; any other answer leaves the image
  // undrawn.
  if (engine->PrepareDrawImage(engine, &block) == 0) engine->DrawImage(engine);
  engine->Release(engine);
  // The pixels are copied into a vector because the target image ends with this function.
  return Pixels(target.GetInfo());
}

TEST_F(PaintTest, AMinimisedWindowIsNotPainted) {
  EWindowSpriteInterface sprite;
  Build(sprite, 40, 30);
  EWindow window(&sprite);
  Open(window, 0, 0, 64, 48);
  platform::ShowWindow(window.GetHandle(), platform::SW_MINIMIZE);
  sprite.UpdateImage();
  sprite.PaintWindow(&window, &sprite);
  EXPECT_EQ(Rgb(Client(window).At(20, 10)), 0u);
  platform::ShowWindow(window.GetHandle(), platform::SW_RESTORE);
  // There is no second UpdateImage: the image made while the window was minimised must still be
  // there to paint.
  sprite.PaintWindow(&window, &sprite);
  EXPECT_EQ(Rgb(Client(window).At(20, 10)), Rgb(sprite.GetPixel(20, 10)));
  window.DestroyWindow();
}

TEST_F(PaintTest, ParallelStretchEqualsOneEngineForEveryBandCount) {
  EWindowSpriteInterface sprite;
  Build(sprite, 40, 30);
  EWindow window(&sprite);
  Open(window, 0, 0, 100, 80);
  // ReferenceStretch reads the sprite's composed image directly, so it has to be brought up to
  // date before the first reference is made.
  sprite.UpdateImage();
  struct Case {
    int32_t x, y, w, h;
  };
  // An enlargement, an uneven one and a reduction. The heights 77 and 17 divide by neither 3 nor
  // 8, so the bands cannot all be equally high; 17 rows in 8 bands leave about two rows each.
  // Every rectangle fits the 100 x 80 window, so each probed pixel can be read back.
  const Case cases[] = {{0, 0, 80, 60}, {3, 2, 61, 77}, {10, 5, 23, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::vector<uint32_t> reference = ReferenceStretch(sprite.GetInfo(), c.w, c.h);
    for (const uint32_t bands : {1u, 3u, 8u}) {
      SCOPED_TRACE(bands);
      sprite.SetBandCount(bands);
      const ZGL_POINT at{c.x, c.y};
      const ZGL_SIZE size{c.w, c.h};
      sprite.SetStretch(&at, &size);
      // Clears what the previous band count drew. Those pixels equal the reference too and would
      // hide a band that was not drawn.
      sprite.GetStretchBuffer().FillImage(0);
      sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
      // The whole buffer is compared, top byte included; the window is only sampled below.
      ASSERT_EQ(Pixels(sprite.GetStretchBuffer().GetInfo()), reference);
      const platform::PixelImage shot = Client(window);
      for (int32_t y = 0; y < c.h; y += 7)
        for (int32_t x = 0; x < c.w; x += 5)
          ASSERT_EQ(Rgb(shot.At(c.x + x, c.y + y)), Rgb(reference[size_t(y) * c.w + x])) << x << "," << y;
    }
  }
  // The band count is the processors' unless set, within 1..32.
  EXPECT_EQ(sprite.GetBandCount(), 8u);
  // Zero goes back to the default count. It depends on the machine, so only its range can be
  // checked.
  sprite.SetBandCount(0);
  EXPECT_GE(sprite.GetBandCount(), 1u);
  EXPECT_LE(sprite.GetBandCount(), EWindowSpriteInterface::kMaxDrawEngines);
  window.DestroyWindow();
}

TEST_F(PaintTest, MarginsShowTheMarginImagesAndTheColour) {
  EWindowSpriteInterface sprite;
  Build(sprite, 40, 30);
  EWindow window(&sprite);
  Open(window, 0, 0, 64, 48);
  ZGLImage left, fallback;
  ASSERT_TRUE(left.CreateImage(kRgb, 4, 10, 32, 0));
  left.FillImage(0xFF00AA00);
  ASSERT_TRUE(fallback.CreateImage(kRgb, 5, 6, 32, 0));
  fallback.FillImage(0xFF0000BB);
  // This is a reference into the sprite, so the later change of flags takes effect at the next
  // paint without a setter.
  EWindowSpriteMargins& m = sprite.GetMargins();
  m.flags = 1;
  // The first byte is the lowest of the pixel: 0x11, 0x22, 0x33 read back as 0x332211.
  m.colour[0] = 0x11;
  m.colour[1] = 0x22;
  m.colour[2] = 0x33;
  // Entry 0 serves the sides without an image of their own, here right, top and bottom; entry 1 is
  // the left side. Both images must live until the last paint.
  m.images[0] = fallback.GetInfo();
  m.images[1] = left.GetInfo();
  // The image covers x 10 to 49 and y 8 to 37 of the 64 x 48 window, which leaves margins of 10
  // left, 14 right, 8 above and 10 below.
  const ZGL_POINT at{10, 8};
  const ZGL_SIZE same{40, 30};
  sprite.SetStretch(&at, &same);
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  const platform::PixelImage shot = Client(window);
  struct Probe {
    int32_t x, y;
    uint32_t rgb;
    const char* what;
  };
  // Tiles lie against the image and the colour fills the rest. The left tile is 4 wide and takes x
  // 6 to 9, the right one x 50 to 54, the top one y 2 to 7 and the bottom one y 38 to 43. The left
  // image is 10 high, so three of them cover the 30 drawn rows, and (6, 37) is the outer corner of
  // the last.
  const Probe probes[] = {
      {7, 12, 0x00AA00, "left tile (the left image)"},
      {6, 37, 0x00AA00, "left tiles run down the drawn height"},
      {3, 12, 0x332211, "left fill"},
      {52, 12, 0x0000BB, "right tile (the default image)"},
      {58, 12, 0x332211, "right fill"},
      {20, 4, 0x0000BB, "top tile"},
      {20, 1, 0x332211, "top fill"},
      {20, 40, 0x0000BB, "bottom tile"},
      {20, 46, 0x332211, "bottom fill"},
      {30, 20, Rgb(sprite.GetPixel(20, 12)), "the image"},
  };
  for (const Probe& p : probes) EXPECT_EQ(Rgb(shot.At(p.x, p.y)), p.rgb) << p.what;
  // Scaled tiles take the drawn height (left) or width (top).
  m.flags = 3;
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  const platform::PixelImage scaled = Client(window);
  // Unscaled, x 0 lay in the colour fill, so this pixel shows that the tile has grown.
  EXPECT_EQ(Rgb(scaled.At(0, 12)), 0x00AA00u);  // 30 x 4 / 10 = 12 wide: from x -2
  EXPECT_EQ(Rgb(scaled.At(20, 2)), 0x0000BBu);  // 40 x 6 / 5 = 48 high: reaches y 0
  window.DestroyWindow();
}

TEST_F(PaintTest, AFailingStereoViewStillEndsAndThePaintFollows) {
  EWindowSpriteInterface sprite;
  Build(sprite, 40, 30);
  EWindow window(&sprite);
  Open(window, 0, 0, 64, 48);
  // An anaglyph view without an image size: DrawImages answers 5.
  E3DStereoDisplayAnaglyphView failing;
  failing.SetWindow(window.GetHandle());
  sprite.SetStereoView(failing.GetInterface());
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  EXPECT_EQ(Rgb(Client(window).At(20, 10)), Rgb(sprite.GetPixel(20, 10)));  // painted plainly
  // A working view shows the composed pair instead (one image: both eyes).
  E3DStereoDisplayAnaglyphView view;
  view.SetWindow(window.GetHandle());
  view.SetImageSize(0, 0, 40, 30, 0);
  sprite.SetStereoView(view.GetInterface());
  ZGLImage blank;
  blank.CreateImage(kRgb, 64, 48, 32, 0);
  // Covers the plain paint from before, whose pixels could otherwise satisfy the next check.
  ZGLDrawImage::ShowImage(window.GetHandle(), *blank.GetInfo(), 0, 0, 64, 48);
  sprite.WindowProc(&window, platform::WM_PAINT, 0, 0);
  // Two steps: the window shows the view's output, and that output has the sprite's colour, since
  // both eyes see the same image.
  EXPECT_EQ(Rgb(Client(window).At(20, 10)), Rgb(view.GetOutput().GetPixel(20, 10)));
  EXPECT_EQ(Rgb(view.GetOutput().GetPixel(20, 10)), Rgb(sprite.GetPixel(20, 10)));
  // The stretch destination is the view's rectangle.
  EXPECT_FALSE(view.HasDisplayRect());
  const ZGL_POINT at{2, 3};
  const ZGL_SIZE size{50, 40};
  sprite.SetStretch(&at, &size);
  EXPECT_TRUE(view.HasDisplayRect());
  // The views are declared after the sprite and end before it, so the sprite must let go of the
  // view here.
  sprite.SetStereoView(nullptr);
  window.DestroyWindow();
}

// ---- layering ----------------------------------------------------------------

struct RegionRect {
  // Right and bottom are exclusive: a single pixel at (1, 1) is {1, 1, 2, 2}.
  int32_t l, t, r, b;
  bool operator==(const RegionRect& o) const { return l == o.l && t == o.t && r == o.r && b == o.b; }
};

// Unpacks a region in the Windows RGNDATA layout: a 32-byte header with its own size, type 1 for
// rectangles, the count and the byte size of the rectangles, then 16 bytes for each rectangle. Two
// rectangles make 64 bytes. The bounding box in bytes 16 to 31 is not checked. The region must
// hold at least the header, because the words are read without a length check.
std::vector<RegionRect> Rects(const std::vector<uint8_t>& region) {
  auto word = [&](size_t at) {
    int32_t v;
    // Copied because a byte vector holds no int32_t objects to read through a cast pointer.
    std::memcpy(&v, &region[at], 4);
    return v;
  };
  EXPECT_EQ(word(0), 32);
  EXPECT_EQ(word(4), 1);
  const int32_t n = word(8);
  EXPECT_EQ(word(12), 16 * n);
  EXPECT_EQ(region.size(), 32u + 16u * n);
  std::vector<RegionRect> out;
  for (int32_t i = 0; i < n; ++i) {
    const size_t at = 32 + 16 * size_t(i);
    out.push_back({word(at), word(at + 4), word(at + 8), word(at + 12)});
  }
  return out;
}

// Lets gtest print the rectangles of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& os, const RegionRect& r) {
  return os << "{" << r.l << "," << r.t << "," << r.r << "," << r.b << "}";
}

TEST_F(PaintTest, ImageRegionsMergeEqualRunsDownward) {
  // Rows as text: '#' opaque (alpha 255), '+' alpha 100, '.' clear.
  struct Case {
    const char* what;
    std::vector<const char*> rows;
    // A pixel belongs to the region when its alpha is at least this value: '+' with alpha 100
    // counts at 100 and not at 128.
    uint32_t threshold;
    // Listed by top and then left, the order the result is sorted into. A rectangle grows downward
    // only while the next row has the same run: in "##..", "##..", "###." the first two rows join
    // and the third starts a new one.
    std::vector<RegionRect> expected;
  };
  const Case cases[] = {
      {"one square", {"......", ".##...", ".##...", "......"}, 128, {{1, 1, 3, 3}}},
      {"equal runs then a different one", {"##..", "##..", "###."}, 128, {{0, 0, 2, 2}, {0, 2, 3, 3}}},
      {"two runs a row", {"#.#", "#.#"}, 128, {{0, 0, 1, 2}, {2, 0, 3, 2}}},
      {"threshold", {"#+#", "+++"}, 128, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
      {"threshold met", {"#+#", "+++"}, 100, {{0, 0, 3, 2}}},
      {"a run ends, one starts", {"##..", "..##"}, 128, {{0, 0, 2, 1}, {2, 1, 4, 2}}},
      {"nothing opaque", {"...", "..."}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZGLImage image;
    const int32_t w = static_cast<int32_t>(std::strlen(c.rows[0])), h = static_cast<int32_t>(c.rows.size());
    ASSERT_TRUE(image.CreateImage(kArgb, w, h, 32, 0));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const char ch = c.rows[size_t(y)][x];
        // The alpha goes into the top byte. The colour is the same nonzero value everywhere, clear
        // pixels included, so alpha alone can decide.
        PixelAt(image.GetInfo(), x, y) = (ch == '#' ? 0xFFu : ch == '+' ? 100u : 0u) << 24 | 0x123456;
      }
    std::vector<RegionRect> got = Rects(EWindowSpriteInterface::CreateImageRegion(image.GetInfo(), c.threshold));
    // Sorting keeps the order in which the region lists its rectangles out of the comparison.
    std::sort(got.begin(), got.end(), [](const RegionRect& a, const RegionRect& b) {
      return a.t != b.t ? a.t < b.t : a.l < b.l;
    });
    EXPECT_EQ(got, c.expected);
  }
  // Images of no scanned kind, and 4-bit keyed ones, give the whole rectangle.
  ZGLImage plain, nibble;
  ASSERT_TRUE(plain.CreateImage(kRgb, 5, 3, 32, 0));
  EXPECT_EQ(Rects(EWindowSpriteInterface::CreateImageRegion(plain.GetInfo(), 1)),
            (std::vector<RegionRect>{{0, 0, 5, 3}}));
  ASSERT_TRUE(nibble.CreateImage(1 | ZGL_IMAGE_KEYED, 6, 2, 4, 0));
  EXPECT_EQ(Rects(EWindowSpriteInterface::CreateImageRegion(nibble.GetInfo(), 1)),
            (std::vector<RegionRect>{{0, 0, 6, 2}}));
  // Without an image there is not even a header, so this result must not go through Rects.
  EXPECT_TRUE(EWindowSpriteInterface::CreateImageRegion(nullptr, 1).empty());
}

TEST_F(PaintTest, TransparencyBecomesTheWindowsOpacity) {
  EWindowSpriteInterface sprite;
  Build(sprite, 20, 10);
  EWindow window(&sprite);
  Open(window, 0, 0, 20, 10);
  EXPECT_EQ(sprite.SetTransparency(0), ZSL_FAILURE);  // not layered yet
  ASSERT_EQ(sprite.SetLayered(true), ZSL_SUCCESS);
  EXPECT_TRUE(platform::GetWindowExStyle(window.GetHandle()) & platform::WS_EX_LAYERED);
  struct Case {
    int32_t t;
    uint8_t alpha;
  };
  // Transparency runs against alpha: 0 is opaque, 256 and more is invisible, and negative values
  // count as 0. The range 0 to 256 has one value more than a byte can hold, and 127 and 128 share
  // alpha 128.
  const Case cases[] = {{0, 255}, {127, 128}, {128, 128}, {255, 1}, {256, 0}, {300, 0}, {-5, 255}};
  for (const Case& c : cases) {
    ASSERT_EQ(sprite.SetTransparency(c.t), ZSL_SUCCESS);
    EXPECT_EQ(sprite.GetConstantAlpha(), c.alpha) << c.t;
    EXPECT_EQ(platform::GetWindowOpacity(window.GetHandle()), c.alpha) << c.t;
  }
  // While layered, an invalidation posts one paint, which updates the window.
  test_support::DrainMessages();
  // The queue was emptied first, so the paint counted below can only come from these two calls,
  // which must share it.
  sprite.Invalidate(nullptr);
  sprite.Invalidate(nullptr);
  platform::ThreadMessage message;
  int paints = 0;
  // The last argument takes each message off the queue. Only WM_PAINT is fetched, so other
  // messages are not counted.
  while (platform::PeekMessage(&message, window.GetHandle(), platform::WM_PAINT, platform::WM_PAINT, true)) {
    ++paints;
    platform::DispatchMessage(message);
  }
  EXPECT_EQ(paints, 1);
  ASSERT_EQ(sprite.SetLayered(false), ZSL_SUCCESS);
  EXPECT_FALSE(platform::GetWindowExStyle(window.GetHandle()) & platform::WS_EX_LAYERED);
  EXPECT_EQ(platform::GetWindowOpacity(window.GetHandle()), 255);
  window.DestroyWindow();
}

TEST_F(PaintTest, AnAttachedWindowFollowsItsOwnerInEveryPlacement) {
  EWindowSpriteInterface owner;
  Build(owner, 100, 80);
  EWindow ownerWindow(&owner);
  Open(ownerWindow, 300, 200, 100, 80);
  // The owner is declared first and so outlives the sprite that was given its address.
  EWindowSpriteInterface attached(&owner);
  Build(attached, 40, 20);
  EWindow attachedWindow(&attached);
  Open(attachedWindow, 0, 0, 40, 20);
  struct Case {
    // A side from 1 to 5, combined with an alignment: 16 centres, 32 moves to the end and 48
    // stretches.
    uint32_t mode;
    int32_t x, y;
    platform::WindowRect expected;  // after the owner moved by (+30, +10)
  };
  // After the move the owner covers x 330 to 430 and y 210 to 290. Left of it is 330 - 40 = 290,
  // above it 210 - 20 = 190, and centred below starts at 330 + (100 - 40) / 2 = 360. The stretched
  // case comes last because it changes the attached window's size, and the others count on 40 x
  // 20.
  const Case cases[] = {
      {1, 5, 6, {335, 216, 375, 236}},                  // inside
      {2, 0, 0, {290, 210, 330, 230}},                  // left of
      {3, 0, 0, {430, 210, 470, 230}},                  // right of
      {4, 0, 0, {330, 190, 370, 210}},                  // above
      {5, 0, 0, {330, 290, 370, 310}},                  // below
      {5 | 16, 0, 0, {360, 290, 400, 310}},             // below, centred
      {3 | 32, 0, 0, {430, 270, 470, 290}},             // right of, at the end
      {5 | 48, 0, 0, {330, 290, 430, 340}},             // below, stretched: 100 wide, 20 x 100 / 40 high
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Puts the owner back at its start, so that the move below is a real one in every case.
    // SWP_NOSIZE makes the zero width and height count for nothing.
    platform::SetWindowPos(ownerWindow.GetHandle(), 0, 300, 200, 0, 0,
                           platform::SWP_NOZORDER | platform::SWP_NOSIZE);
    attached.AttachToOwner(c.mode, c.x, c.y);
    // Attaching again replaces the placement and adds no second entry, so the count stays 1
    // through all cases.
    EXPECT_EQ(owner.GetAttachedCount(), 1u);
    platform::SetWindowPos(ownerWindow.GetHandle(), 0, 330, 210, 0, 0,
                           platform::SWP_NOZORDER | platform::SWP_NOSIZE);
    owner.WindowProc(&ownerWindow, platform::WM_MOVE, 0, 0);
    // The attached window may move only once messages are handled, so they are pumped until its
    // corner arrives or the limit ends the test. The size is checked afterwards.
    ASSERT_TRUE(test_support::PumpUntil([&] {
      platform::WindowRect r{};
      platform::GetWindowRect(attachedWindow.GetHandle(), &r);
      return r.left == c.expected.left && r.top == c.expected.top;
    }, 2000));
    platform::WindowRect r{};
    platform::GetWindowRect(attachedWindow.GetHandle(), &r);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  attached.AttachToOwner(0, 0, 0);  // placement 0: off the list, left where it is
  EXPECT_EQ(owner.GetAttachedCount(), 0u);
  // Attached once more, so that the destroyed window has an entry to lose.
  attached.AttachToOwner(1, 0, 0);
  attachedWindow.DestroyWindow();
  owner.NotifyAttachedWindows();  // a destroyed window leaves the list
  EXPECT_EQ(owner.GetAttachedCount(), 0u);
  ownerWindow.DestroyWindow();
}

}  // namespace
