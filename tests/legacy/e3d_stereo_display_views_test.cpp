// The software stereo displays: anaglyph composition by mode, row and
// column interleave by screen parity, resampling, and the host's record.
#include "legacy/window/e3d_stereo_display_views.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/legacy/window_test_support.h"

namespace e3d_stereo_display_views_test {

// Host-side pixels of a descriptor: 32-bit, top-down, blue green red x.
struct HostImage {
  // Rows are packed without padding, so a 24-bit image 4 pixels wide has a stride of 12. As the
  // descriptor points into the vector, a copied HostImage would describe the original's bytes.
  HostImage(int32_t w, int32_t h, uint32_t bpp = 32) : width(w), height(h), bits(bpp) {
    stride = w * static_cast<int32_t>(bpp / 8);
    bytes.assign(static_cast<size_t>(stride) * h, 0);
    desc = E3D_VIEW_IMAGE_DESC{};
    desc.flags = E3D_VIEW_IMAGE_MEMORY;
    desc.width = w;
    desc.height = h;
    desc.bitsPerPixel = bpp;
    desc.stride = stride;
    desc.pixels = bytes.data();
  }
  void Set(int32_t x, int32_t y, uint32_t bgr) {
    // Written byte by byte so that 24 and 32 bits share the code. At 32 bits the fourth byte keeps
    // its 0, which the resampling test depends on.
    uint8_t* p = &bytes[static_cast<size_t>(y) * stride + x * (bits / 8)];
    p[0] = bgr & 0xFF;
    p[1] = (bgr >> 8) & 0xFF;
    p[2] = (bgr >> 16) & 0xFF;
  }
  void Fill(uint32_t bgr) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, bgr);
  }
  // A colour that tells column and row apart.
  static uint32_t Code(int32_t x, int32_t y, uint32_t eye) { return (eye << 16) | ((y & 0xFF) << 8) | (x & 0xFF); }
  // Column and row are cut to 8 bits in the code, so column 300 looks like column 44 and pixels
  // 256 apart cannot be told from each other.
  void FillCode(uint32_t eye) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, Code(x, y, eye));
  }
  int32_t width, height, stride;
  uint32_t bits;
  std::vector<uint8_t> bytes;
  E3D_VIEW_IMAGE_DESC desc;
};

// The top byte is masked off, so comparisons are about colour alone.
uint32_t OutAt(ZGLImage& image, int32_t x, int32_t y) { return image.GetPixel(x, y) & 0xFFFFFF; }

// RGB as 0xRRGGBB from blue, green, red.
constexpr uint32_t Bgr(uint32_t b, uint32_t g, uint32_t r) { return (r << 16) | (g << 8) | b; }

class StereoViewTest : public SpriteTest {};

// The first image of the pair supplies blue and green, the second supplies red. The modes differ
// in how much of the other channels is averaged in.
TEST_F(StereoViewTest, AnaglyphModesComposeTheRowRoutines) {
  HostImage right(1, 1), left(1, 1);
  right.Set(0, 0, Bgr(10, 20, 30));
  left.Set(0, 0, Bgr(100, 50, 200));
  struct Case {
    int32_t mode;
    uint32_t expected;
  };
  // Averages round down at each step. Mode 0 makes red from avg(100, 50) = 75 and avg(75, 200) =
  // 137; mode 2 makes it from avg(100, 200) = 150 and avg(150, 50) = 100, so the order of
  // averaging matters.
  const Case cases[] = {
      {0, Bgr(10, 20, 137)},  // avg(avg(100, 50), 200)
      {1, Bgr(15, 20, 137)},  // avg(10, 20)
      {2, Bgr(20, 20, 100)},  // avg(avg(10, 30), 20); avg(avg(100, 200), 50)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    E3DStereoDisplayAnaglyphView view(nullptr, c.mode);
    ASSERT_EQ(view.SetImageSize(0, 0, 1, 1, 0), ZSL_SUCCESS);
    const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
    // Direct (flag 1) and buffered paths give the same output.
    ASSERT_EQ(view.DrawImages(1, 0, 0, pair, 2), ZSL_SUCCESS);
    EXPECT_EQ(OutAt(view.GetOutput(), 0, 0), c.expected);
    // Cleared so that the result of the direct path cannot pass for that of the buffered one.
    view.GetOutput().FillImage(0);
    ASSERT_EQ(view.DrawImages(0, 0, 0, pair, 2), ZSL_SUCCESS);
    EXPECT_EQ(OutAt(view.GetOutput(), 0, 0), 0u);  // not composed before Flush
    ASSERT_EQ(view.Flush(), ZSL_SUCCESS);
    EXPECT_EQ(OutAt(view.GetOutput(), 0, 0), c.expected);
  }
  E3DStereoDisplayAnaglyphView view(nullptr, 2);
  // A refused mode must leave the current one in force, which is why the view starts at 2 and not
  // at the default.
  for (const int32_t bad : {3, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(view.SetMode(bad), ZSL_INVALID_PARAMETER);
    EXPECT_EQ(view.GetMode(), 2);
  }
  E3DStereoDisplayAnaglyphView outside(nullptr, 7);  // a bad mode at construction is mode 0
  EXPECT_EQ(outside.GetMode(), 0);
}

TEST_F(StereoViewTest, AnaglyphRefusesDifferentDepthsAndBadCounts) {
  E3DStereoDisplayAnaglyphView view;
  HostImage one(4, 3);
  const E3D_VIEW_IMAGE_DESC* const single[1] = {&one.desc};
  // Count and descriptor are both good here, so the answer is about the missing output.
  EXPECT_EQ(view.DrawImages(0, 0, 0, single, 1), ZSL_PENDING);  // no output yet
  ASSERT_EQ(view.SetImageSize(0, 0, 4, 3, 0), ZSL_SUCCESS);
  // A known colour in the output shows whether a refused composition wrote anything.
  view.GetOutput().FillImage(0x123456);
  HostImage deep(4, 3, 24);
  ZGL_IMAGE_INFO a, b;
  ASSERT_TRUE(E3DStereoDisplayInterface::GetViewImageInfo(&a, &one.desc));
  ASSERT_TRUE(E3DStereoDisplayInterface::GetViewImageInfo(&b, &deep.desc));
  // Both images are readable on their own, as the two calls above show; it is the pairing of 32
  // with 24 bits that fails.
  EXPECT_EQ(view.ComposeAnaglyph(view.GetOutput().GetInfo(), &a, &b), ZSL_FAILURE);
  EXPECT_EQ(OutAt(view.GetOutput(), 2, 1), 0x123456u);
  EXPECT_EQ(view.ComposeAnaglyph(nullptr, &a, &a), ZSL_PENDING);
  const E3D_VIEW_IMAGE_DESC* const withNull[2] = {&one.desc, nullptr};
  EXPECT_EQ(view.DrawImages(0, 0, 0, withNull, 2), ZSL_ABORTED);
  E3D_VIEW_IMAGE_DESC unreadable = one.desc;
  unreadable.flags = E3D_VIEW_IMAGE_DC;
  const E3D_VIEW_IMAGE_DESC* const bad[1] = {&unreadable};
  EXPECT_EQ(view.DrawImages(0, 0, 0, bad, 1), ZSL_ABORTED);
  E3DStereoDisplayInterleaved interleaved;
  for (const int32_t count : {0, 3, -1}) {
    EXPECT_EQ(view.DrawImages(1, 0, 0, withNull, count), ZSL_ABORTED);
    EXPECT_EQ(interleaved.DrawImages(1, 0, 0, withNull, count), ZSL_ABORTED);
  }
  EXPECT_EQ(interleaved.DrawImages(0, 0, 0, single, 1), ZSL_PENDING);  // before any display rectangle
}

// On success the image info points straight into the host's memory, so it is good for no longer
// than the host's pixels are.
TEST_F(StereoViewTest, ViewImageInfoReadsMemoryAndSubRectangles) {
  HostImage image(8, 6);
  ZGL_IMAGE_INFO info;
  ASSERT_TRUE(E3DStereoDisplayInterface::GetViewImageInfo(&info, &image.desc));
  EXPECT_EQ(info.size, ZGL_IMAGE_INFO_PLAIN);
  EXPECT_EQ(info.formatFlags, 1u);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.imageBytes, 8 * 4 * 6);
  E3D_VIEW_IMAGE_DESC sub = image.desc;
  sub.flags |= E3D_VIEW_IMAGE_SUBRECT;
  sub.subX = 2;
  sub.subY = 1;
  sub.subWidth = 3;
  sub.subHeight = 4;
  ASSERT_TRUE(E3DStereoDisplayInterface::GetViewImageInfo(&info, &sub));
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 4);
  // The sub-rectangle moves the start by one row of 32 bytes and two pixels of 4, which is 40
  // bytes.
  EXPECT_EQ(info.pixels, image.bytes.data() + 1 * 32 + 2 * 4);
  // Each copy is spoiled in one field. The last is taken from the sub-rectangle descriptor, since
  // subX needs the flag set to mean anything.
  E3D_VIEW_IMAGE_DESC cases[5] = {image.desc, image.desc, image.desc, image.desc, sub};
  cases[0].flags = 0;          // not in memory
  cases[1].pixels = nullptr;   // no pixels
  cases[2].stride = 8;         // rows shorter than the width
  cases[3].bitsPerPixel = 16;  // a depth the routines do not walk
  cases[4].subX = 100;         // outside the image
  for (const E3D_VIEW_IMAGE_DESC& c : cases) EXPECT_FALSE(E3DStereoDisplayInterface::GetViewImageInfo(&info, &c));
}

// The output rows (or columns) each eye wrote, from the eye code.
std::vector<int> EyeLines(ZGLImage& out, bool rows, uint32_t eye) {
  // Looks at the first pixel of each line and compares its red byte with the eye code. The images
  // must come from FillCode with a code other than 0, or unwritten black lines would count as the
  // eye's.
  std::vector<int> lines;
  const int32_t n = rows ? out.GetHeight() : out.GetWidth();
  for (int32_t i = 0; i < n; ++i)
    if ((OutAt(out, rows ? 0 : i, rows ? i : 0) >> 16) == eye) lines.push_back(i);
  return lines;
}

TEST_F(StereoViewTest, InterleaveParityFollowsTheOriginAndSwap) {
  struct Case {
    bool rows, swap;
    int32_t originY, originX;
    int32_t width, height;
    std::vector<int> eye0, eye1;
  };
  // No window is attached, so parity comes from the rectangle's origin alone. With origin row 1,
  // output row 0 is screen row 1, which is odd and shows eye 1; eye 0 is left with output rows 1
  // and 3.
  const Case cases[] = {
      {true, false, 0, 0, 3, 4, {0, 2}, {1, 3}},
      {true, false, 1, 0, 3, 4, {1, 3}, {0, 2}},  // one row down: the eyes swap lines
      {true, true, 0, 0, 3, 4, {1, 3}, {0, 2}},
      {true, false, 0, 0, 3, 5, {0, 2, 4}, {1, 3}},
      {false, false, 0, 0, 5, 2, {0, 2, 4}, {1, 3}},  // odd width in columns
      {false, false, 0, 1, 5, 2, {1, 3}, {0, 2, 4}},
      {false, false, 7, 0, 5, 2, {0, 2, 4}, {1, 3}},  // columns ignore y
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << c.swap << " origin " << c.originX << "," << c.originY);
    E3DStereoDisplayInterleaved view(c.rows, c.swap);
    ASSERT_EQ(view.SetImageSize(0, 0, c.width, c.height, 0), ZSL_SUCCESS);
    ASSERT_EQ(view.SetDisplayRect(c.originX, c.originY, c.width, c.height), ZSL_SUCCESS);
    HostImage e0(c.width, c.height), e1(c.width, c.height);
    e0.FillCode(1);
    e1.FillCode(2);
    const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.desc, &e1.desc};
    ASSERT_EQ(view.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);  // direct
    EXPECT_EQ(EyeLines(view.GetOutput(), c.rows, 1), c.eye0);
    EXPECT_EQ(EyeLines(view.GetOutput(), c.rows, 2), c.eye1);
    // Wiped between the two paths, so the buffered one has to produce every line again.
    view.GetOutput().FillImage(0);
    ASSERT_EQ(view.DrawImages(0, 0, 0, pair, 2), ZSL_SUCCESS);  // buffered
    ASSERT_EQ(view.Flush(), ZSL_SUCCESS);
    EXPECT_EQ(EyeLines(view.GetOutput(), c.rows, 1), c.eye0);
    EXPECT_EQ(EyeLines(view.GetOutput(), c.rows, 2), c.eye1);
    // Every written pixel is its own eye pixel (1:1 sizes).
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        // The eye is read from the pixel itself; the line checks above have already settled which
        // eye belongs there. What is tested here is that column and row were not shifted.
        const uint32_t eye = OutAt(view.GetOutput(), x, y) >> 16;
        EXPECT_EQ(OutAt(view.GetOutput(), x, y), HostImage::Code(x, y, eye)) << x << "," << y;
      }
  }
}

TEST_F(StereoViewTest, ColumnsDoubleWidthShowsSourceColumnHalfAsFar) {
  E3DStereoDisplayInterleaved view(false, false);
  ASSERT_EQ(view.SetImageSize(0, 0, 320, 4, 0), ZSL_SUCCESS);
  ASSERT_EQ(view.SetDisplayRect(0, 0, 640, 4), ZSL_SUCCESS);
  // Factors are 16.16 fixed point. Factor 0 is output per eye, 640 / 320 = 2.0 or 0x20000; factor
  // 1 is its inverse, 0.5 or 0x8000.
  EXPECT_EQ(view.GetFactor(0), 0x20000);
  EXPECT_EQ(view.GetFactor(1), 0x8000);
  HostImage e0(320, 4), e1(320, 4);
  e0.FillCode(1);
  e1.FillCode(2);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.desc, &e1.desc};
  ASSERT_EQ(view.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
  // Even output columns show eye 0, whose code is 1: output column 10 must show eye column 5.
  // Codes repeat every 256 columns, so a shift of exactly that much would go unseen.
  for (int32_t k = 0; k < 320; ++k) EXPECT_EQ(OutAt(view.GetOutput(), 2 * k, 1), HostImage::Code(k, 1, 1)) << k;
}

// Nearest sampling with the last column repeated, the reference rule.
uint32_t Reference(const HostImage& src, int64_t sx, int64_t step, int64_t k, int32_t row) {
  // Positions are 16.16 in 64 bits, so large columns do not overflow. With width 5, start 0x8000
  // and step 0x10000, sample 4 is at 4.5 and gives column 4; samples 5 to 8 fall past the end and
  // are held at column 4.
  int64_t col = (sx + k * step) >> 16;
  if (col > src.width - 1) col = src.width - 1;
  const uint8_t* p = &src.bytes[static_cast<size_t>(row) * src.stride + col * (src.bits / 8)];
  return Bgr(p[0], p[1], p[2]);
}

TEST_F(StereoViewTest, ResamplingEqualsTheReferenceRowByRow) {
  struct Case {
    int32_t sourceWidth, samples;
    int64_t sx, step;
    uint32_t bits;
  };
  // 640 * 0x10000 / 1920 is cut to 21845, so sample 3 sits at 65535 and still shows column 0,
  // where exact thirds would give column 1. The reference takes the same cut step, so both sides
  // agree. In the last case sample 1 is already at 2^31.
  const Case cases[] = {
      {640, 1920, 0, 640 * 0x10000 / 1920, 32},
      {640, 1920, 0, 640 * 0x10000 / 1920, 24},
      {5, 9, 0x8000, 0x10000, 32},                  // the last samples fall past the width
      {5, 3, 0x10000, 0x20000, 32},                 // every other column: 1, 3, then the last
      {32768, 6, (int64_t{32767} << 16), 0x10000, 32},  // 2^31 in 16.16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << " -> " << c.samples << " bits " << c.bits);
    HostImage src(c.sourceWidth, 3, c.bits);
    src.FillCode(1);
    ZGL_IMAGE_INFO info;
    ASSERT_TRUE(E3DStereoDisplayInterface::GetViewImageInfo(&info, &src.desc));
    // The top bytes start as 0xEE, so the check at the end can tell whether the fourth byte was
    // written or left alone.
    std::vector<uint32_t> out(static_cast<size_t>(c.samples) * 3, 0xEE000000u);
    E3DStereoDisplayInterleaved::ResampleLines(reinterpret_cast<uint8_t*>(out.data()), 4, 4, c.samples * 4, &info,
                                               c.sx, 0, c.step, 0x10000, c.samples, 3);
    for (int32_t row = 0; row < 3; ++row)
      for (int32_t k = 0; k < c.samples; ++k) {
        const uint32_t got = out[static_cast<size_t>(row) * c.samples + k];
        ASSERT_EQ(got & 0xFFFFFF, Reference(src, c.sx, c.step, k, row)) << row << "," << k;
        // 32 to 32 bits copies the fourth byte too (0 here); 24 bits keeps it.
        ASSERT_EQ(got >> 24, c.bits == 32 ? 0u : 0xEEu);
      }
  }
}

class StereoWindowTest : public OffscreenWindowTest {};

// The display is driven as a host would do it, through the record of functions that each take the
// record itself as first argument. FromInterface must lead from that record back to the same
// object.
TEST_F(StereoWindowTest, HostDrivesTheRecordAndPresentShowsTheOutput) {
  auto* display = new E3DStereoDisplayAnaglyphView(nullptr, 0);
  E3DSDisplayPlugin::I3DImageView* v = display->GetInterface();
  EXPECT_EQ(E3DStereoDisplayInterface::FromInterface(v), display);
  EXPECT_EQ(E3DStereoDisplayInterface::FromInterface(nullptr), nullptr);
  EXPECT_EQ(v->IsFullScreenDevice(v), 0);
  EXPECT_EQ(v->GetImageKinds(v), 1);
  EXPECT_EQ(v->GetPreferredImageKind(v), 1);
  EXPECT_EQ(v->PresentView(v, 0), ZSL_PENDING);  // no window
  EXPECT_EQ(v->SetWindow(v, m_window), ZSL_SUCCESS);
  EXPECT_EQ(v->SetImageSize(v, 0, 0, 8, 6, 0), ZSL_SUCCESS);
  EXPECT_EQ(v->BeginView(v), ZSL_SUCCESS);
  // The 8 x 6 view at (4, 2) covers columns 4 to 11 and rows 2 to 7. The checks below read its two
  // opposite corners and the first pixel diagonally outside, (12, 8).
  EXPECT_EQ(v->SetViewRect(v, 4, 2, 8, 6), ZSL_SUCCESS);
  HostImage right(8, 6), left(8, 6);
  right.Fill(Bgr(10, 20, 30));
  left.Fill(Bgr(100, 50, 200));
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
  EXPECT_EQ(v->DrawImages(v, 3, 0, 0, pair, 1), ZSL_SUCCESS);
  // The pair replaces what the single image drew. The refused call after it must leave the picture
  // intact, as the presented pixels still show the pair's colours.
  EXPECT_EQ(v->DrawImages(v, 3, 0, 0, pair, 2), ZSL_SUCCESS);
  EXPECT_EQ(v->DrawImages(v, 3, 0, 0, pair, 0), ZSL_ABORTED);
  EXPECT_EQ(v->ComposeView(v), ZSL_SUCCESS);
  EXPECT_EQ(v->PresentView(v, 0), ZSL_SUCCESS);
  EXPECT_EQ(v->EndView(v), ZSL_SUCCESS);
  EXPECT_EQ(ClientAt(4, 2), Bgr(10, 20, 137));
  EXPECT_EQ(ClientAt(11, 7), Bgr(10, 20, 137));
  EXPECT_EQ(ClientAt(12, 8), 0u);
  EXPECT_EQ(v->ReleaseWindow(v), ZSL_SUCCESS);
  EXPECT_EQ(v->PresentView(v, 0), ZSL_PENDING);
  v->Destroy(v);  // entry 0 deletes: the heap fixture sees it gone

  // The interleaved view has no output before its rectangle: 5.
  auto* rows = new E3DStereoDisplayInterleaved(true, false);
  v = rows->GetInterface();
  EXPECT_EQ(v->SetWindow(v, m_window), ZSL_SUCCESS);
  // A window is attached this time, so the pending answer is about the missing output.
  EXPECT_EQ(v->PresentView(v, 0), ZSL_PENDING);
  v->Destroy(v);
}

TEST_F(StereoWindowTest, MovingTheWindowOneRowSwapsTheEyesLines) {
  E3DStereoDisplayInterleaved view(true, false);
  ASSERT_EQ(view.SetWindow(m_window), ZSL_SUCCESS);
  ASSERT_EQ(view.SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  ASSERT_EQ(view.SetDisplayRect(0, 0, 4, 4), ZSL_SUCCESS);
  platform::WindowPoint origin{0, 0};
  ASSERT_TRUE(platform::ClientToScreen(m_window, &origin));
  const bool before = view.GetParity();
  // Parity is true when the client area's top row is an even screen row. The position is read from
  // the window and not assumed, so the test holds wherever the window was created.
  EXPECT_EQ(before, (origin.y & 1) == 0);
  // The client origin is handed back as the window position, so the move is exactly one row
  // provided that the window has no frame or caption.
  ASSERT_TRUE(platform::SetWindowPos(m_window, 0, origin.x, origin.y + 1, 0, 0,
                                     platform::SWP_NOZORDER | platform::SWP_NOSIZE));
  // Parity is worked out again when the move message arrives; a host that does not pass it on
  // would leave the eyes on the wrong lines.
  EXPECT_EQ(view.OnWindowMessage(m_window, platform::WM_MOVE, 0, 0, 0), ZSL_SUCCESS);
  EXPECT_NE(view.GetParity(), before);
  HostImage e0(4, 4), e1(4, 4);
  e0.FillCode(1);
  e1.FillCode(2);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.desc, &e1.desc};
  ASSERT_EQ(view.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
  const std::vector<int> evenFirst{0, 2}, oddFirst{1, 3};
  // If the window began on an even row it is now on an odd one: output row 0 shows eye 1, and eye
  // 0 gets rows 1 and 3.
  EXPECT_EQ(EyeLines(view.GetOutput(), true, 1), before ? oddFirst : evenFirst);
  EXPECT_EQ(view.Present(0), ZSL_SUCCESS);
  // Reads the first line that belongs to eye 0 back from the window, so the swap is checked on the
  // presented picture as well as in the output.
  EXPECT_EQ(ClientAt(0, before ? 1 : 0), HostImage::Code(0, before ? 1 : 0, 1));
}

}  // namespace
