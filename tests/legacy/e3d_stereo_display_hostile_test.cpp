// The stereo displays under hostile input: image sizes no buffer can
// have, descriptors that describe nothing, and scale factors between eye
// and output sizes far apart (1 to 32,768 and back).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/window/e3d_stereo_display_devices.h"
#include "legacy/window/e3d_stereo_display_views.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "tests/legacy/window_test_support.h"
#include "tests/support/cpu_clock.h"

namespace e3d_stereo_display_hostile_test {

class StereoHostileTest : public SpriteTest {};

// A top-down 32-bit host image of one colour.
struct Plain {
  // The descriptor points into the vector, so a Plain must stay where its descriptor is used: a
  // copy would still describe the original's pixels.
  Plain(int32_t w, int32_t h, uint32_t bgr) : pixels(static_cast<size_t>(w) * h, bgr) {
    desc = E3D_VIEW_IMAGE_DESC{};
    desc.flags = E3D_VIEW_IMAGE_MEMORY;
    desc.width = w;
    desc.height = h;
    desc.bitsPerPixel = 32;
    desc.stride = 4 * w;
    desc.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  }
  std::vector<uint32_t> pixels;
  E3D_VIEW_IMAGE_DESC desc;
};

// Of the sizes below, 1 << 20 by 1 << 20 has sides that each fit an int, but at four bytes a pixel
// it needs 2^42 bytes, which wraps to 0 in 32 bits and would pass for a tiny image. INT32_MAX by 1
// overflows as soon as the row is counted in bytes.
struct BadSize {
  int32_t width, height;
};
// Sides no eye buffer can have: empty, negative, and more than a 32-bit
// image size holds.
const BadSize kBadSizes[] = {{0, 0}, {0, 8}, {8, 0}, {-1, 8}, {8, -5}, {INT32_MIN, 1}, {INT32_MAX, 1},
                             {1, INT32_MAX}, {1 << 20, 1 << 20}};

// The same two objects take a bad size and then a good one, so a refusal that left them half
// changed would show in the 4 x 3 calls that follow.
TEST_F(StereoHostileTest, ImageSizesNoBufferCanHaveAreRefused) {
  for (const BadSize& s : kBadSizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    E3DStereoDisplayAnaglyphView anaglyph;
    EXPECT_EQ(anaglyph.SetImageSize(0, 0, s.width, s.height, 0), ZSL_FAILURE);
    E3DStereoDisplayInterleaved interleaved;
    EXPECT_EQ(interleaved.SetImageSize(0, 0, s.width, s.height, 0), ZSL_FAILURE);
    EXPECT_EQ(interleaved.SetDisplayRect(0, 0, s.width, s.height), ZSL_FAILURE);
    // Through the host's record as well, and a good size still works after.
    E3DSDisplayPlugin::I3DImageView* v = anaglyph.GetInterface();
    EXPECT_EQ(v->SetImageSize(v, 0, 0, s.width, s.height, 0), ZSL_FAILURE);
    EXPECT_EQ(v->SetImageSize(v, 0, 0, 4, 3, 0), ZSL_SUCCESS);
    EXPECT_EQ(anaglyph.GetOutput().GetWidth(), 4);
    EXPECT_EQ(interleaved.SetImageSize(0, 0, 4, 3, 0), ZSL_SUCCESS);
    EXPECT_EQ(interleaved.SetDisplayRect(0, 0, 4, 3), ZSL_SUCCESS);
  }
}

TEST_F(StereoHostileTest, EmptySubRectanglesDescribeNoImage) {
  Plain image(8, 6, 0x112233);
  struct Case {
    int32_t x, y, w, h;
  };
  // The rectangles are empty, negative or wholly outside the 8 x 6 image. {8, 0, 4, 6} starts one
  // column past the last, {-5, 0, 5, 6} ends exactly at column 0, and INT32_MAX + 8 overflows if
  // the right edge is added up in 32 bits.
  const Case cases[] = {{0, 0, 0, 6},  {0, 0, 8, 0},  {8, 0, 4, 6},         {0, 6, 8, 1},
                        {2, 2, -1, 3}, {-5, 0, 5, 6}, {INT32_MAX, 0, 8, 6}, {0, 0, INT32_MIN, INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    E3D_VIEW_IMAGE_DESC d = image.desc;
    // The flag is added to the memory flag, so the descriptor stays valid in every other way and
    // the sub-rectangle is the sole ground for refusal.
    d.flags |= E3D_VIEW_IMAGE_SUBRECT;
    d.subX = c.x;
    d.subY = c.y;
    d.subWidth = c.w;
    d.subHeight = c.h;
    ZGL_IMAGE_INFO info;
    EXPECT_FALSE(E3DStereoDisplayInterface::GetViewImageInfo(&info, &d));
  }
}

// Eye 0 of w x 1 whose column `marked` alone is another colour.
struct MarkedRow {
  // The marked column must be in 0 to w - 1, as the index is not checked.
  MarkedRow(int32_t w, int32_t marked) : image(w, 1, 0x000010) {
    image.pixels[static_cast<size_t>(marked)] = 0x000020;
  }
  Plain image;
};

// Both factors reach 2^31, one more than a signed 32-bit integer holds. Kept in such a type they
// would turn negative and the sampling would run the wrong way.
TEST_F(StereoHostileTest, InterleaveShrinksAndGrowsAcrossTheWholeScaleRange) {
  // 65,536 eye columns into 2 output columns: the eye-per-output factor is
  // 2^31 in 16.16, so output column 1 shows eye column 32,768.
  {
    E3DStereoDisplayInterleaved view(true, false);
    ASSERT_EQ(view.SetImageSize(0, 0, 65536, 1, 0), ZSL_SUCCESS);
    ASSERT_EQ(view.SetDisplayRect(0, 0, 2, 2), ZSL_SUCCESS);
    MarkedRow e0(65536, 32768);
    Plain e1(65536, 1, 0x000030);
    const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.image.desc, &e1.desc};
    ASSERT_EQ(view.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
    // Output row 0 is even and shows eye 0: its column 0 samples eye column 0, and its column 1
    // the marked column 32,768. Row 1 is odd and shows eye 1.
    EXPECT_EQ(view.GetOutput().GetPixel(0, 0) & 0xFFFFFF, 0x000010u);
    EXPECT_EQ(view.GetOutput().GetPixel(1, 0) & 0xFFFFFF, 0x000020u);
    EXPECT_EQ(view.GetOutput().GetPixel(1, 1) & 0xFFFFFF, 0x000030u);
  }
  // One eye column into 32,768: the output-per-eye factor is 2^31. An eye
  // pair drawn at row 1 of a 1 x 2 eye fills output rows 2 and 3 across.
  {
    E3DStereoDisplayInterleaved view(true, false);
    ASSERT_EQ(view.SetImageSize(0, 0, 1, 2, 0), ZSL_SUCCESS);
    ASSERT_EQ(view.SetDisplayRect(0, 0, 32768, 4), ZSL_SUCCESS);
    Plain e0(1, 1, 0x000040), e1(1, 1, 0x000050);
    const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.desc, &e1.desc};
    // The images are 1 x 1 and go to eye row 1. Two eye rows fill four output rows, so eye row 1
    // covers output rows 2 and 3; row 2 is even and takes eye 0, row 3 is odd and takes eye 1. Row
    // 1 belongs to eye row 0, which was not drawn, and stays black.
    ASSERT_EQ(view.DrawImages(3, 0, 1, pair, 2), ZSL_SUCCESS);
    for (const int32_t x : {0, 16384, 32767}) {
      SCOPED_TRACE(x);
      EXPECT_EQ(view.GetOutput().GetPixel(x, 2) & 0xFFFFFF, 0x000040u);
      EXPECT_EQ(view.GetOutput().GetPixel(x, 3) & 0xFFFFFF, 0x000050u);
      EXPECT_EQ(view.GetOutput().GetPixel(x, 1) & 0xFFFFFF, 0u);
    }
  }
}

TEST_F(StereoHostileTest, DevicesRefuseCountsAndDescriptorsThatLie) {
  // Every display answers a count outside 1..2 or a null list without
  // reading the list.
  E3DStereoDisplayAnaglyphView anaglyph;
  E3DStereoDisplayInterleaved interleaved;
  E3DStereoDisplayOpenGL opengl;
  // Declared before the two displays that use it, so it is destroyed after them. The opposite
  // order has its own test further down.
  ZGLDrawImage drawImage;
  E3DStereoDisplayDDStereoscopic chain(&drawImage);
  E3DStereoDisplayNVStereoBLT nvidia(&drawImage);
  // These three displays get buffers, so their refusals below are not simply for want of somewhere
  // to draw.
  ASSERT_EQ(anaglyph.SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  ASSERT_EQ(nvidia.SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  ASSERT_EQ(opengl.SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  E3DStereoDisplayInterface* displays[] = {&anaglyph, &interleaved, &opengl, &chain, &nvidia};
  for (E3DStereoDisplayInterface* d : displays) {
    E3DSDisplayPlugin::I3DImageView* v = d->GetInterface();
    for (const int32_t count : {0, -1, INT32_MIN, 1, 2}) {  // with 1 and 2 the list is null
      SCOPED_TRACE(count);
      // The displays are in different states, two of them without any image size, so the check
      // asks for a failure and not for one particular code.
      EXPECT_NE(v->DrawImages(v, 3, 0, 0, nullptr, count), ZSL_SUCCESS);
    }
  }
  // Descriptors with no readable pixels leave the NVIDIA image's eyes alone.
  Plain good(4, 4, 0x00ABCDEF);
  // Each descriptor is a good one with a single field spoiled, so each refusal can be put down to
  // that field.
  E3D_VIEW_IMAGE_DESC lies[3] = {good.desc, good.desc, good.desc};
  lies[0].width = -4;
  lies[1].stride = 0;
  lies[2].bitsPerPixel = 0;
  for (const E3D_VIEW_IMAGE_DESC& lie : lies) {
    const E3D_VIEW_IMAGE_DESC* const one[1] = {&lie};
    EXPECT_EQ(nvidia.DrawImages(0, 0, 0, one, 1), ZSL_ABORTED);
    EXPECT_EQ(anaglyph.DrawImages(0, 0, 0, one, 1), ZSL_ABORTED);
  }
  const ZGL_IMAGE_INFO* stereo = nvidia.GetStereoImage();
  ASSERT_NE(stereo, nullptr);
  // The good colour was never drawn, and a black pixel shows that no refused descriptor reached
  // the stereo image either.
  EXPECT_EQ(PixelAt(stereo, 1, 1) & 0xFFFFFF, 0u);
}

class StereoHostileWindowTest : public OffscreenWindowTest {};

TEST_F(StereoHostileWindowTest, ViewRectanglesThatLieShowNothingOrTheClippedPart) {
  struct Case {
    int32_t x, y, w, h;
  };
  // The cases cover negative sizes, an origin whose far edge overflows 32 bits, a rectangle ending
  // at -1 (INT32_MIN + INT32_MAX), and one reaching from -100,000 to 100,000 around the whole
  // window. Unclipped, that last one would take 160 GB at 32 bits a pixel.
  const Case cases[] = {{0, 0, -5, -5},
                        {0, 0, INT32_MIN, INT32_MIN},
                        {0, 0, 1, INT32_MIN},
                        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                        {-100000, -100000, 200000, 200000}};
  Plain right(8, 6, 0x000080), left(8, 6, 0x008000);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    // Allocated with new because the record's Destroy, called at the end of each pass, deletes the
    // display.
    auto* anaglyph = new E3DStereoDisplayAnaglyphView;
    auto* interleaved = new E3DStereoDisplayInterleaved;
    for (E3DStereoDisplayInterface* d : {static_cast<E3DStereoDisplayInterface*>(anaglyph),
                                         static_cast<E3DStereoDisplayInterface*>(interleaved)}) {
      E3DSDisplayPlugin::I3DImageView* v = d->GetInterface();
      ASSERT_EQ(v->SetWindow(v, m_window), ZSL_SUCCESS);
      ASSERT_EQ(v->SetImageSize(v, 0, 0, 8, 6, 0), ZSL_SUCCESS);
      v->SetViewRect(v, c.x, c.y, c.w, c.h);
      // The results of the three calls below are ignored on purpose: a rectangle may be refused or
      // clipped. What must hold is that they return, and soon; a loop over every pixel of a huge
      // rectangle would exceed the two seconds.
      const uint64_t start = test_support::ProcessCpuMs();
      v->DrawImages(v, 0, 0, 0, pair, 2);
      v->ComposeView(v);
      v->PresentView(v, 0);
      EXPECT_LT(test_support::ProcessCpuMs() - start, 2000u);
      v->Destroy(v);  // entry 0 deletes the display
    }
  }
}

TEST_F(StereoHostileWindowTest, OpenGlAttachedTwiceThrashedAndLeftByItsWindow) {
  E3DStereoDisplayOpenGL display;
  Plain eye(8, 6, 0x00123456);
  const E3D_VIEW_IMAGE_DESC* const one[1] = {&eye.desc};
  for (int round = 0; round < 2; ++round) {  // a second attach after a release
    SCOPED_TRACE(round);
    ASSERT_EQ(display.SetWindow(m_window), ZSL_SUCCESS);
    ASSERT_EQ(display.SetWindow(m_window), ZSL_SUCCESS);  // twice in a row
    // Sizes thrashed, bad ones between: the last good one stays.
    for (const int32_t side : {8, 0, 1, -3, 32, 1 << 20, 8}) display.SetImageSize(0, 0, side, 6, 0);
    // The varying side is the width, with the height fixed at 6. The list ends on 8 so that the
    // buffer matches the 8 x 6 eye drawn next.
    EXPECT_EQ(display.GetEyeBuffer(0).width, 8);
    display.SetDisplayRect(0, 0, 8, 6);
    ASSERT_EQ(display.DrawImages(0, 0, 0, one, 1), ZSL_SUCCESS);
    ASSERT_EQ(display.Present(0), ZSL_SUCCESS);
    EXPECT_EQ(ClientAt(4, 3), 0x123456u);
    EXPECT_EQ(display.ReleaseWindow(), ZSL_SUCCESS);
    // Releasing a display that has no window is a success as well, so callers may release twice.
    EXPECT_EQ(display.ReleaseWindow(), ZSL_SUCCESS);
    EXPECT_EQ(display.Present(0), ZSL_PENDING);
  }
  // The window goes while the display still draws into it: the frame
  // cannot be shown, and presenting says so.
  ASSERT_EQ(display.SetWindow(m_window), ZSL_SUCCESS);
  ASSERT_EQ(display.DrawImages(0, 0, 0, one, 1), ZSL_SUCCESS);
  platform::DestroyWindow(m_window);
  // The handle is cleared along with the window so that nothing later uses a window that is gone.
  m_window = nullptr;
  EXPECT_NE(display.Present(0), ZSL_SUCCESS);
  // Detaching must still work although the window no longer exists.
  EXPECT_EQ(display.ReleaseWindow(), ZSL_SUCCESS);
}

// Each view first presents successfully into the live window. The later failure can then come from
// nothing but the window's end, as neither view was told of it through ReleaseWindow.
TEST_F(StereoHostileWindowTest, SoftwareViewsPresentingIntoAClosedWindowSayThereIsNone) {
  E3DStereoDisplayAnaglyphView anaglyph;
  E3DStereoDisplayInterleaved interleaved;
  Plain right(8, 6, 0x000080), left(8, 6, 0x008000);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&right.desc, &left.desc};
  for (E3DStereoDisplayInterface* d : {static_cast<E3DStereoDisplayInterface*>(&anaglyph),
                                       static_cast<E3DStereoDisplayInterface*>(&interleaved)}) {
    ASSERT_EQ(d->SetWindow(m_window), ZSL_SUCCESS);
    ASSERT_EQ(d->SetImageSize(0, 0, 8, 6, 0), ZSL_SUCCESS);
    ASSERT_EQ(d->SetDisplayRect(0, 0, 8, 6), ZSL_SUCCESS);
    ASSERT_EQ(d->DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
    EXPECT_EQ(d->Present(0), ZSL_SUCCESS);
  }
  platform::DestroyWindow(m_window);
  m_window = nullptr;
  EXPECT_EQ(anaglyph.Present(0), ZSL_PENDING);
  EXPECT_EQ(interleaved.Present(0), ZSL_PENDING);
}

TEST_F(StereoHostileWindowTest, InterleaveParityFollowsEveryWindowOrigin) {
  for (const bool rows : {true, false})
    for (const bool swap : {false, true})
      for (int32_t origin = 0; origin < 4; ++origin)
        for (int32_t inset = 0; inset < 2; ++inset) {
          SCOPED_TRACE(testing::Message() << "rows " << rows << " swap " << swap << " origin " << origin
                                          << " inset " << inset);
          // The window moves along the axis that the lines are counted on, while the other
          // coordinate stays at 5; a view that took its parity from the wrong axis would not
          // follow the origin. The expected values take the client area to begin at the window's
          // own corner.
          ASSERT_TRUE(platform::SetWindowPos(m_window, 0, rows ? 5 : origin, rows ? origin : 5, 0, 0,
                                             platform::SWP_NOZORDER | platform::SWP_NOSIZE));
          E3DStereoDisplayInterleaved view(rows, swap);
          ASSERT_EQ(view.SetWindow(m_window), ZSL_SUCCESS);
          ASSERT_EQ(view.SetImageSize(0, 0, 5, 5, 0), ZSL_SUCCESS);
          // The inset shifts the rectangle inside the window, so parity has to come from the sum
          // of both offsets: origin 1 with inset 1 is even again.
          ASSERT_EQ(view.SetDisplayRect(inset, inset, 5, 5), ZSL_SUCCESS);
          view.OnWindowMessage(m_window, platform::WM_MOVE, 0, 0, 0);
          Plain e0(5, 5, 0x000001), e1(5, 5, 0x000002);
          const E3D_VIEW_IMAGE_DESC* const pair[2] = {&e0.desc, &e1.desc};
          ASSERT_EQ(view.DrawImages(3, 0, 0, pair, 2), ZSL_SUCCESS);
          // Screen line origin + inset + i shows eye 0 when even (eye 1 with swap).
          for (int32_t i = 0; i < 5; ++i) {
            const bool even = ((origin + inset + i) & 1) == 0;
            const uint32_t expected = even != swap ? 1u : 2u;
            // The pixel is taken from the middle of the line, at 2 of 0 to 4.
            const uint32_t got = view.GetOutput().GetPixel(rows ? 2 : i, rows ? i : 2) & 0xFFFFFF;
            EXPECT_EQ(got, expected) << "line " << i;
          }
        }
}

// An empty client area counts as a normal state: attaching, drawing, composing and presenting all
// have to succeed, so a host need not treat a minimised window as an error.
TEST_F(StereoHostileWindowTest, EveryDisplayOnAZeroSizedOrMinimisedWindow) {
  platform::WindowHandle tiny = platform::CreateWindow(0, kClass, "tiny", platform::WS_POPUP, 0, 0, 0, 0, nullptr,
                                                       0, &m_instance, nullptr);
  ASSERT_NE(tiny, nullptr);
  Plain eye(8, 6, 0x00123456);
  const E3D_VIEW_IMAGE_DESC* const pair[2] = {&eye.desc, &eye.desc};
  for (const bool minimised : {false, true}) {
    SCOPED_TRACE(minimised);
    platform::WindowHandle window = minimised ? m_window : tiny;
    // The fixture's window is minimised in the second pass, after the zero-sized one has been
    // tried.
    if (minimised) platform::ShowWindow(window, platform::SW_MINIMIZE);
    E3DStereoDisplayAnaglyphView anaglyph;
    E3DStereoDisplayInterleaved rows(true), columns(false);
    E3DStereoDisplayOpenGL opengl;
    for (E3DStereoDisplayInterface* d : {static_cast<E3DStereoDisplayInterface*>(&anaglyph),
                                         static_cast<E3DStereoDisplayInterface*>(&rows),
                                         static_cast<E3DStereoDisplayInterface*>(&columns),
                                         static_cast<E3DStereoDisplayInterface*>(&opengl)}) {
      E3DSDisplayPlugin::I3DImageView* v = d->GetInterface();
      ASSERT_EQ(v->SetWindow(v, window), ZSL_SUCCESS);
      ASSERT_EQ(v->SetImageSize(v, 0, 0, 8, 6, 0), ZSL_SUCCESS);
      v->SetViewRect(v, 0, 0, 8, 6);
      EXPECT_EQ(v->DrawImages(v, 3, 0, 0, pair, 2), ZSL_SUCCESS);
      v->ComposeView(v);
      EXPECT_EQ(v->PresentView(v, 0), ZSL_SUCCESS);  // nothing visible, nothing wrong
      EXPECT_EQ(v->ReleaseWindow(v), ZSL_SUCCESS);
    }
  }
  // The displays are local to the loop body, so they have released this window and are destroyed
  // before it goes.
  platform::DestroyWindow(tiny);
}

// Everything is on the heap so that the test can choose the order of deletion. Displays and sprite
// register with the draw image, and its destruction has to make them forget it.
TEST_F(StereoHostileWindowTest, ADrawImageDeletedBeforeItsDisplaysAndWindowSprite) {
  auto* drawImage = new ZGLDrawImage;
  auto* anaglyph = new E3DStereoDisplayAnaglyphView(drawImage);
  auto* chain = new E3DStereoDisplayDDStereoscopic(drawImage);
  auto* nvidia = new E3DStereoDisplayNVStereoBLT(drawImage);
  auto* sprite = new EWindowSpriteInterface;
  sprite->SetDrawImage(drawImage);
  ASSERT_EQ(nvidia->SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  // The three displays and the sprite make four registrations.
  EXPECT_EQ(drawImage->GetNotifyCount(), 4u);
  delete drawImage;  // first: the others must not reach it after
  EXPECT_EQ(nvidia->GetStereoImage(), nullptr);
  Plain eye(4, 4, 0x000080);
  const E3D_VIEW_IMAGE_DESC* const one[1] = {&eye.desc};
  EXPECT_EQ(nvidia->DrawImages(0, 0, 0, one, 1), ZSL_PENDING);  // as without a draw image
  EXPECT_EQ(chain->DrawImages(0, 0, 0, one, 1), ZSL_PENDING);
  // The anaglyph view still accepts a size, since it does its work without a draw image.
  EXPECT_EQ(anaglyph->SetImageSize(0, 0, 4, 4, 0), ZSL_SUCCESS);
  ZGLImage image;
  ASSERT_TRUE(image.CreateImage(kRgb, 4, 4, 32, 0));
  EXPECT_EQ(sprite->DrawThroughDrawImage(nullptr, &image), ZSL_FAILURE);
  // Detaching from a draw image that is already deleted must not touch it, nor may the four
  // deletions that follow.
  sprite->SetDrawImage(nullptr);
  delete sprite;
  delete nvidia;
  delete chain;
  delete anaglyph;
}

}  // namespace
