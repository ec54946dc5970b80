// The hardware stereo displays as they stand here: the DirectDraw chain
// refusing, the NVIDIA image assembled in memory but never presented, and
// the OpenGL display falling back to a mono context under Mesa.
#include "legacy/window/e3d_stereo_display_devices.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/legacy/window_test_support.h"

namespace e3d_stereo_display_devices_test {

// Pixels in host memory with a descriptor pointing into them. Bottom-up, the pointer starts at the
// last row in memory and the stride is negative: at 8 x 6 it is byte 160 with stride -32, so
// picture row 5 lands on byte 0. A copied HostImage would still describe the original's bytes.
struct HostImage {
  HostImage(int32_t w, int32_t h, bool bottomUp = false) : width(w), height(h), bytes(size_t(w) * h * 4, 0) {
    desc = E3D_VIEW_IMAGE_DESC{};
    desc.flags = E3D_VIEW_IMAGE_MEMORY;
    desc.width = w;
    desc.height = h;
    desc.bitsPerPixel = 32;
    desc.stride = bottomUp ? -4 * w : 4 * w;
    desc.pixels = bottomUp ? bytes.data() + size_t(h - 1) * 4 * w : bytes.data();
  }
  // Row y as the picture shows it (row 0 the top).
  uint32_t& At(int32_t x, int32_t y) {
    return *reinterpret_cast<uint32_t*>(desc.pixels + static_cast<ptrdiff_t>(y) * desc.stride + 4 * x);
  }
  // Eye, row and column each get a byte, as long as row and column stay below 256. In the 640 x
  // 480 images larger coordinates spill into the next byte, so the tests read those near the
  // top-left corner.
  void FillCode(uint32_t eye) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) At(x, y) = 0xFF000000u | (eye << 16) | (uint32_t(y) << 8) | uint32_t(x);
  }
  int32_t width, height;
  std::vector<uint8_t> bytes;
  E3D_VIEW_IMAGE_DESC desc;
};

// Returns all 32 bits, which the header words need; callers comparing colours mask off the top
// byte.
uint32_t Word(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) {
  return *reinterpret_cast<const uint32_t*>(image->pixels + static_cast<ptrdiff_t>(y) * image->pitch + 4 * x);
}

using StereoDeviceTest = OffscreenWindowTest;

TEST_F(StereoDeviceTest, DirectDrawChainIsRefusedAndCountsAreChecked) {
  ZGLDrawImage draw;
  E3DStereoDisplayDDStereoscopic display(&draw);
  EXPECT_EQ(draw.GetNotifyCount(), 1u);
  EXPECT_EQ(display.IsFullScreenDevice(), 1);
  EXPECT_EQ(display.GetImageKinds(), 37);
  EXPECT_EQ(display.GetPreferredImageKind(), 32);
  EXPECT_EQ(display.SetWindow(m_window), ZSL_FAILURE);
  EXPECT_EQ(display.SetImageSize(0, 0, 64, 48, 0), ZSL_PENDING);
  EXPECT_EQ(display.EnterFullScreen(0, 640, 480, 32, 60), 0);
  EXPECT_EQ(display.LeaveFullScreen(), 0);
  HostImage one(4, 4);
  const E3D_VIEW_IMAGE_DESC* const images[1] = {&one.desc};
  // The count is checked before the surface: 0 and -5 are aborted although no surface exists,
  // while a valid count of 1 gets as far as the missing surface and is pending.
  EXPECT_EQ(display.DrawImages(3, 0, 0, images, 0), ZSL_ABORTED);  // no images[-1]
  EXPECT_EQ(display.DrawImages(3, 0, 0, images, -5), ZSL_ABORTED);
  EXPECT_EQ(display.DrawImages(3, 0, 0, images, 1), ZSL_PENDING);  // no eye surface
  EXPECT_EQ(display.Present(0), ZSL_PENDING);
  // With no draw image at all the answers are the same as with one that has no surface.
  E3DStereoDisplayDDStereoscopic bare;
  EXPECT_EQ(bare.DrawImages(3, 0, 0, images, 1), ZSL_PENDING);
  EXPECT_EQ(bare.Present(0), ZSL_PENDING);
}

// The stereo image is both eyes side by side plus one extra row for the header: two 640 x 480 eyes
// need 1280 x 481, with the header in row 480.
TEST_F(StereoDeviceTest, NvidiaImageCarriesBothEyesAndTheHeader) {
  ZGLDrawImage draw;
  struct Case {
    bool rect;
    int32_t rw, rh;
    uint32_t flags;
  };
  // The last header word depends on the display rectangle: 1 when it equals the 640 x 480 image, 3
  // when it differs or was not set.
  const Case cases[] = {{true, 640, 480, 1}, {true, 800, 600, 3}, {false, 0, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rw);
    E3DStereoDisplayNVStereoBLT display(&draw);
    ASSERT_EQ(display.SetImageSize(0, 0, 640, 480, 0), ZSL_SUCCESS);
    if (c.rect) display.SetDisplayRect(0, 0, c.rw, c.rh);
    const ZGL_IMAGE_INFO* surface = display.GetStereoImage();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 1280);
    EXPECT_EQ(surface->height, 481);
    HostImage right(640, 480), left(640, 480);
    right.FillCode(1);
    left.FillCode(2);
    const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
    ASSERT_EQ(display.DrawImages(0, 0, 0, pair, 2), ZSL_SUCCESS);
    // The header gives the width of both eyes together but the height of the picture without the
    // header row, 480 and not 481.
    const uint32_t header[5] = {kStereoSignature, 1280, 480, 32, c.flags};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Word(surface, i, 480), header[i]) << i;
    // Colour 0x010705 reads as eye 1, row 7, column 5. The other eye's column 5 sits at 640 + 5 =
    // 645.
    EXPECT_EQ(Word(surface, 5, 7) & 0xFFFFFF, 0x010705u);    // the right eye on the left
    EXPECT_EQ(Word(surface, 645, 7) & 0xFFFFFF, 0x020705u);  // the left eye on the right
    // Nothing to blit to: the failure of a missing device, nothing shown.
    EXPECT_EQ(display.Present(0), ZSL_PENDING);
    EXPECT_EQ(ClientAt(5, 7), 0u);
  }
  E3DStereoDisplayNVStereoBLT display(&draw);
  ASSERT_EQ(display.SetImageSize(0, 0, 8, 4, 0), ZSL_SUCCESS);
  HostImage one(8, 4);
  one.FillCode(3);
  const E3D_VIEW_IMAGE_DESC* const single[1] = {&one.desc};
  ASSERT_EQ(display.DrawImages(0, 0, 0, single, 1), ZSL_SUCCESS);  // both halves
  // With a single image the same pixel shows up at column 2 and at 8 + 2 = 10.
  EXPECT_EQ(Word(display.GetStereoImage(), 2, 1) & 0xFFFFFF, 0x030102u);
  EXPECT_EQ(Word(display.GetStereoImage(), 10, 1) & 0xFFFFFF, 0x030102u);
  HostImage second(8, 4);
  second.desc.flags = 0;  // unreadable
  const E3D_VIEW_IMAGE_DESC* const bad[2] = {&one.desc, &second.desc};
  EXPECT_EQ(display.DrawImages(0, 0, 0, bad, 2), ZSL_ABORTED);
  // The list holds two entries, so a count of 3 has to be refused without reading a third.
  EXPECT_EQ(display.DrawImages(0, 0, 0, bad, 3), ZSL_ABORTED);
  draw.Release();  // the surfaces are lost with the draw image's
  EXPECT_EQ(display.GetStereoImage(), nullptr);
  EXPECT_EQ(display.DrawImages(0, 0, 0, single, 1), ZSL_PENDING);
  // The display keeps its image size across the release: after Initialize the surface is back at 2
  // * 8 = 16 columns with no new SetImageSize.
  EXPECT_EQ(draw.Initialize(), 0);  // and made again at the size given
  ASSERT_NE(display.GetStereoImage(), nullptr);
  EXPECT_EQ(display.GetStereoImage()->width, 16);
  E3DStereoDisplayNVStereoBLT bare;
  EXPECT_EQ(bare.SetImageSize(0, 0, 8, 4, 0), ZSL_PENDING);
  EXPECT_EQ(bare.EnterFullScreen(0, 640, 480, 32, 60), 0);
}

TEST_F(StereoDeviceTest, OpenGlFallsBackToMonoAndDrawsTheLeftEye) {
  E3DStereoDisplayOpenGL display;
  EXPECT_EQ(display.SetWindow(nullptr), ZSL_PENDING);
  ASSERT_EQ(display.SetWindow(m_window), ZSL_SUCCESS);
  EXPECT_FALSE(display.IsStereoContext());  // Mesa refuses quad buffers
  EXPECT_FALSE(display.IsStereoAvailable());
  // A row of 1 << 20 pixels takes just 4 MB at 32 bits, so that size is refused for its long side
  // and not because a byte count overflows. After each refusal there is no eye buffer.
  for (const auto& size : {std::pair{0, 0}, std::pair{1 << 20, 1}, std::pair{4, -1}}) {
    EXPECT_EQ(display.SetImageSize(0, 0, size.first, size.second, 0), ZSL_FAILURE);
    EXPECT_EQ(display.GetEyeBuffer(0).pixels, nullptr);
  }
  ASSERT_EQ(display.SetImageSize(0, 0, 8, 6, 0), ZSL_SUCCESS);
  display.SetDisplayRect(0, 0, 8, 6);  // the eye's size: drawn 1:1
  HostImage right(8, 6, true), left(8, 6, true);
  right.FillCode(1);
  left.FillCode(2);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
  // Direct (packed bottom-up, flags 3) and buffered (top-down) both show
  // the left eye upright in the window's top-left corner.
  HostImage rightDown(8, 6), leftDown(8, 6);
  rightDown.FillCode(1);
  leftDown.FillCode(2);
  const E3D_VIEW_IMAGE_DESC* const pairDown[2] = {&rightDown.desc, &leftDown.desc};
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "buffered");
    // Both passes give flags 3, so what sends the second one through the buffer is the top-down
    // layout of its descriptors.
    ASSERT_EQ(display.DrawImages(3, 0, 0, direct ? pair : pairDown, 2), ZSL_SUCCESS);
    EXPECT_FALSE(display.IsTextureMode());
    if (direct) {
      // The back buffer is read before Present, because its contents are undefined once the
      // buffers have been swapped.
      std::vector<uint32_t> back;
      int w = 0, h = 0;
      ASSERT_TRUE(display.ReadBackBuffer(&back, &w, &h));
      EXPECT_EQ(w, kWidth);
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
          ASSERT_EQ(back[size_t(y) * w + x] & 0xFFFFFF, left.At(x, y) & 0xFFFFFF) << x << "," << y;
      // Column 9, row 7 lies just outside the 8 x 6 eye and must have stayed black.
      EXPECT_EQ(back[size_t(7) * w + 9] & 0xFFFFFF, 0u);
    }
    ASSERT_EQ(display.Present(0), ZSL_SUCCESS);
    EXPECT_EQ(ClientAt(3, 2), left.At(3, 2) & 0xFFFFFF);
    EXPECT_EQ(ClientAt(7, 5), left.At(7, 5) & 0xFFFFFF);
  }
  // Without a display rectangle of the eye's size the eye is a texture
  // stretched over the client area.
  display.SetDisplayRect(0, 0, kWidth, kHeight);
  ASSERT_EQ(display.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
  EXPECT_TRUE(display.IsTextureMode());
  ASSERT_EQ(display.Present(0), ZSL_SUCCESS);
  // The stretched eye reaches the far corner of the client area, where its own last pixel (7, 5)
  // appears.
  EXPECT_EQ(ClientAt(kWidth - 1, kHeight - 1), left.At(7, 5) & 0xFFFFFF);
  EXPECT_EQ(ClientAt(0, 0), left.At(0, 0) & 0xFFFFFF);
  EXPECT_EQ(display.DrawImages(3, 0, 0, pair, 0), ZSL_ABORTED);
  EXPECT_EQ(display.ReleaseWindow(), ZSL_SUCCESS);
  EXPECT_EQ(display.Present(0), ZSL_PENDING);
}

}  // namespace
