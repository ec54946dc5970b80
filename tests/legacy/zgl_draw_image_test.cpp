// The presentation surface without DirectDraw: windowed presents read back
// from the client area under SDL's offscreen driver, the full-screen and
// surface paths refusing, and the listener list.
#include "legacy/window/zgl_draw_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui_thread.h"
#include "platform/window_messages.h"
#include "platform/window_present.h"
#include "tests/legacy/e_sprite_test_support.h"

namespace zgl_draw_image_test {

// The same name registers, creates and unregisters the window class; g_instance only lends its
// address as the owning instance, and its value is not read.
const char kClass[] = "DrawImageTestWindow";
int g_instance;

class DrawImageTest : public SpriteTest {
 protected:
  // The UI thread has to run before the window is made, and the class must be registered before
  // CreateWindow names it. A failed ASSERT leaves SetUp at once, but gtest still runs TearDown, so
  // m_window may be null there.
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    platform::WindowClass c;
    c.procedure = &platform::DefaultWindowProcedure;
    c.instance = &g_instance;
    c.className = kClass;
    ASSERT_NE(platform::RegisterWindowClass(c), 0);
    m_window = platform::CreateWindow(0, kClass, "draw image", platform::WS_POPUP, 0, 0, 16, 12, nullptr, 0,
                                      &g_instance, nullptr);
    ASSERT_NE(m_window, nullptr);
    SpriteTest::SetUp();
  }
  void TearDown() override {
    SpriteTest::TearDown();
    if (m_window) platform::DestroyWindow(m_window);
    platform::UnregisterWindowClass(kClass, &g_instance);
    platform::StopUiThread();
  }
  // Reads the whole client area anew for each pixel and drops the top byte, so only the red, green
  // and blue parts are compared.
  uint32_t ClientAt(int x, int y) {
    platform::PixelImage shot;
    EXPECT_TRUE(platform::ReadClientPixels(m_window, &shot));
    return shot.At(x, y) & 0xFFFFFF;
  }
  platform::WindowHandle m_window = nullptr;
};

// A 4 x 3 image, each pixel distinct.
struct Picture {
  Picture() {
    image.CreateImage(kRgb, 4, 3, 32, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) PixelAt(image.GetInfo(), x, y) = Colour(x, y);
  }
  // Runs from 0x101010 at (0,0) to 12 x 0x101010 = 0xC0C0C0 at (3,2). No pixel is black, so an
  // area left blank cannot pass for part of the picture.
  static uint32_t Colour(int x, int y) { return 0x101010u * (y * 4 + x + 1); }
  ZGLImage image;
};

TEST_F(DrawImageTest, PresentShowsTheBufferPlainStretchedAndTurned) {
  Picture picture;
  // The same pixels as a bottom-up record (negative pitch, row 0 the top),
  // the layer's layout of loaded images: its rows are the others reversed.
  ZGL_IMAGE_INFO turned = *picture.image.GetInfo();
  // The start moves to the last row while the pitch is still positive; negating the pitch first
  // would move it in front of the buffer. With 3 rows it goes forward by 2 pitches, and row 0 is
  // then the former row 2.
  turned.pixels += static_cast<ptrdiff_t>(turned.height - 1) * turned.pitch;
  turned.pitch = -turned.pitch;
  ZGLDrawImage draw;
  ASSERT_EQ(draw.Initialize(), 0);
  struct Case {
    const char* what;
    int32_t x, y;
    bool sized;
    ZGL_SIZE size;
  };
  // A negative height mirrors the picture but keeps its top edge: the last case still covers
  // client rows 3 to 5, with image row 0 shown on row 5.
  const Case cases[] = {
      {"own size", 2, 1, false, {0, 0}},
      {"twice the size", 0, 0, true, {8, 6}},
      {"upside down", 3, 3, true, {4, -3}},
  };
  for (const bool bottomUp : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bottomUp ? " bottom-up" : " top-down"));
      const ZGL_IMAGE_INFO* image = bottomUp ? &turned : picture.image.GetInfo();
      ASSERT_EQ(draw.PresentImage(m_window, image, c.x, c.y, c.sized ? &c.size : nullptr, 0, nullptr), 0);
      // Image pixels grow into sx x sy blocks, 2 x 2 for the 8 x 6 case, and the checks below read
      // the top left pixel of each block.
      const int sx = c.sized ? c.size.cx / 4 : 1, sy = c.sized ? std::abs(c.size.cy) / 3 : 1;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          const int shownRow = (c.sized && c.size.cy < 0) ? 2 - y : y;
          EXPECT_EQ(ClientAt(c.x + x * sx, c.y + shownRow * sy), Picture::Colour(x, bottomUp ? 2 - y : y))
              << x << "," << y;
        }
    }
  EXPECT_EQ(draw.PresentImage(m_window, nullptr, 0, 0, nullptr, 0, nullptr), 0);  // nothing to show
  EXPECT_EQ(draw.PresentImage(nullptr, picture.image.GetInfo(), 0, 0, nullptr, 0, nullptr), 1);
}

TEST_F(DrawImageTest, StereoPairShowsTheRightImageAndEmptySourceNothing) {
  Picture left, right;
  // The left image is one flat colour that the right one does not contain, so showing the wrong
  // half of the pair fails at the first pixel.
  FillPixels(left.image.GetInfo(), 0x00ABCDEF);
  ZGLDrawImage draw;
  // The part includes its far corner: image pixel (1,1) lands on client (5,5), and (2,2) on (6,6).
  const ZGL_RECT part(1, 1, 2, 2);
  ASSERT_EQ(draw.PresentStereoImages(m_window, left.image.GetInfo(), right.image.GetInfo(), 5, 5, nullptr, &part), 0);
  EXPECT_EQ(ClientAt(5, 5), Picture::Colour(1, 1));
  EXPECT_EQ(ClientAt(6, 6), Picture::Colour(2, 2));
  ASSERT_EQ(draw.PresentStereoImages(m_window, left.image.GetInfo(), right.image.GetInfo(), 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ClientAt(3, 2), Picture::Colour(3, 2));
  const ZGL_RECT outside(10, 10, 12, 12);
  EXPECT_EQ(draw.PresentStereoImages(m_window, left.image.GetInfo(), right.image.GetInfo(), 0, 0, nullptr, &outside),
            0);
  EXPECT_EQ(ClientAt(0, 0), Picture::Colour(0, 0));  // unchanged
}

class Listener : public ZGLDrawImage::INotify {
 public:
  void OnDrawImageLost(ZGLDrawImage*) override { ++lost; }
  void OnDrawImageRestored(ZGLDrawImage*) override { ++restored; }
  int lost = 0, restored = 0;
};

TEST_F(DrawImageTest, FullScreenAndSurfacesAreRefusedListenersHeardOnce) {
  // Both listeners are declared outside the inner block because the destructor of draw still calls
  // those registered.
  Listener a, b;
  {
    ZGLDrawImage draw;
    draw.AddNotify(&a);
    // Adding a listener twice keeps one entry, so the count below is 2 and a hears a single
    // restore.
    draw.AddNotify(&a);
    draw.AddNotify(&b);
    EXPECT_EQ(draw.GetNotifyCount(), 2u);
    EXPECT_EQ(draw.CreateFullScreenSurface(m_window, 640, 480, 32, 0, false), 1);
    EXPECT_EQ(draw.CreateDirect3DDevice(m_window, 640, 480, 0), 1);
    EXPECT_EQ(draw.InitializeDirectDraw(nullptr), 1);
    EXPECT_EQ(draw.CreateOffscreenSurface(8, 8), nullptr);
    EXPECT_EQ(draw.CreateBackSurface(8, 8), 1);
    EXPECT_EQ(draw.Flip(), 1);
    EXPECT_EQ(draw.WaitForVerticalBlank(), 1);
    EXPECT_FALSE(draw.HasStereoDisplayMode());
    EXPECT_EQ(draw.Initialize(), 0);
    EXPECT_EQ(a.restored, 1);
    draw.RemoveNotify(&b);
    draw.Release();
    EXPECT_EQ(a.lost, 1);
    EXPECT_EQ(b.lost, 0);
    EXPECT_EQ(b.restored, 1);
  }
  EXPECT_EQ(a.lost, 2);  // the destructor releases
}

// A listener that leaves (or adds another) from its own notice: every
// listener still registered when the notice goes out hears it once.
class Leaving : public ZGLDrawImage::INotify {
 public:
  void OnDrawImageLost(ZGLDrawImage* draw) override {
    ++lost;
    // Changes the list while the notice is being given out, first taking this entry away and then
    // perhaps adding one at the end.
    draw->RemoveNotify(this);
    if (joiner) draw->AddNotify(joiner);
  }
  void OnDrawImageRestored(ZGLDrawImage* draw) override {
    ++restored;
    draw->RemoveNotify(this);
  }
  ZGLDrawImage::INotify* joiner = nullptr;
  int lost = 0, restored = 0;
};

TEST_F(DrawImageTest, AListenerLeavingFromItsNoticeSkipsNoOther) {
  Listener b, late;
  Leaving a;
  a.joiner = &late;
  ZGLDrawImage draw;
  draw.AddNotify(&a);
  draw.AddNotify(&b);
  draw.Release();
  EXPECT_EQ(a.lost, 1);
  EXPECT_EQ(b.lost, 1);
  EXPECT_EQ(late.lost, 0);  // joined after the notice went out
  EXPECT_EQ(draw.GetNotifyCount(), 2u);
  Leaving c;
  draw.RemoveNotify(&late);
  // The list is now b, c, late. c leaves from the middle during Initialize, and late, which
  // follows it, must still be told.
  draw.AddNotify(&c);
  draw.AddNotify(&late);
  EXPECT_EQ(draw.Initialize(), 0);
  EXPECT_EQ(c.restored, 1);
  EXPECT_EQ(b.restored, 1);
  EXPECT_EQ(late.restored, 1);
  // b and late are removed before draw is destroyed at the end of the test; a and c removed
  // themselves in their notices. That matters for c, which is declared after draw and so dies
  // first.
  draw.RemoveNotify(&b);
  draw.RemoveNotify(&late);
}

}  // namespace
