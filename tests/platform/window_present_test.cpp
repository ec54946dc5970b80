// Presenting pixels in a client area under SDL's offscreen driver.
#include "platform/window_present.h"

#include <gtest/gtest.h>

#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_messages.h"


namespace window_present_test {
using namespace platform;

// Presents a small pixel store into a window's client area, reads the area back and compares
// single pixels. The fixture's window has an 8 by 6 client area, small enough for the cases to run
// over its edges. Store supplies the same 2 by 2 picture in either line order, so both orders
// share one set of expected colours.
const char kClass[] = "PresentTestWindow";
// Only its address is used, as the owner of the window class; registering and unregistering must
// name the same one.
int g_instance;

class WindowPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    WindowClass c;
    c.procedure = &DefaultWindowProcedure;
    c.instance = &g_instance;
    c.className = kClass;
    ASSERT_NE(RegisterWindowClass(c), 0);
    m_window = CreateWindow(0, kClass, "present", WS_POPUP, 10, 10, 8, 6, nullptr, 0, &g_instance, nullptr);
    ASSERT_NE(m_window, nullptr);
  }
  void TearDown() override {
    // The child goes before its parent. Only one test creates it, so it is usually null.
    if (m_child) DestroyWindow(m_child);
    if (m_window) DestroyWindow(m_window);
    UnregisterWindowClass(kClass, &g_instance);
    StopUiThread();
  }
  WindowHandle m_window = nullptr;
  WindowHandle m_child = nullptr;
};

// A 2 x 2 store, top line red green, bottom line blue white, padded lines.
struct Store {
  // The third word of each line is padding. It shows up as a wrong colour if a line is taken to be
  // two words long.
  uint32_t words[2][3] = {{0xFF0000, 0x00FF00, 0xDEAD}, {0x0000FF, 0xFFFFFF, 0xBEEF}};
  PresentSource Source(bool bottomUp) {
    PresentSource s;
    s.width = 2;
    s.height = 2;
    // Three words of four bytes, although only two pixels are used.
    s.pitch = 12;
    s.bottomUp = bottomUp;
    // Swaps the lines inside the store itself, so a second bottom-up call on the same object would
    // swap them back. The returned source points into this store, which must outlive it.
    if (bottomUp) {
      // Lowest line first in memory.
      std::swap(words[0][0], words[1][0]);
      std::swap(words[0][1], words[1][1]);
    }
    s.pixels = &words[0][0];
    return s;
  }
};

TEST_F(WindowPresentTest, OwnSizeScaledClippedAndBottomUp) {
  struct Case {
    const char* name;
    bool bottomUp;
    int32_t x, y, w, h;
    // Expected pixels at (px, py).
    struct Pixel {
      int px, py;
      uint32_t rgb;
    } pixels[4];
  } cases[] = {
      {"own size", false, 1, 1, 2, 2, {{1, 1, 0xFF0000}, {2, 1, 0x00FF00}, {1, 2, 0x0000FF}, {2, 2, 0xFFFFFF}}},
      {"bottom-up flipped", true, 0, 0, 2, 2, {{0, 0, 0xFF0000}, {1, 0, 0x00FF00}, {0, 1, 0x0000FF}, {1, 1, 0xFFFFFF}}},
      {"double size", false, 0, 0, 4, 4, {{1, 1, 0xFF0000}, {2, 1, 0x00FF00}, {1, 3, 0x0000FF}, {3, 3, 0xFFFFFF}}},
      {"clipped at the corner", false, 7, 5, 4, 4, {{7, 5, 0xFF0000}, {7, 5, 0xFF0000}, {7, 5, 0xFF0000}, {7, 5, 0xFF0000}}},
      {"off the left edge", false, -2, 0, 4, 4, {{0, 0, 0x00FF00}, {1, 3, 0xFFFFFF}, {0, 2, 0xFFFFFF}, {1, 1, 0x00FF00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    ASSERT_TRUE(PresentPixels(m_window, store.Source(c.bottomUp), c.x, c.y, c.w, c.h));
    PixelImage image;
    ASSERT_TRUE(ReadClientPixels(m_window, &image));
    ASSERT_EQ(image.width, 8);
    ASSERT_EQ(image.height, 6);
    // The stored words have a zero top byte, while pixels read back are opaque.
    for (const auto& p : c.pixels) EXPECT_EQ(image.At(p.px, p.py), 0xFF000000u | p.rgb) << p.px << "," << p.py;
  }
}

TEST_F(WindowPresentTest, ChildDrawsAtItsOffsetAndBadSourcesAreRefused) {
  m_child = CreateWindow(0, kClass, "child", WS_CHILD | WS_VISIBLE, 4, 2, 3, 3, m_window, 0, &g_instance, nullptr);
  ASSERT_NE(m_child, nullptr);
  Store store;
  ASSERT_TRUE(PresentPixels(m_child, store.Source(false), 0, 0, 2, 2));
  PixelImage image;
  ASSERT_TRUE(ReadClientPixels(m_window, &image));
  // The child sits at (4, 2), so its pixels (0, 0) and (1, 1) appear in the parent at (4, 2) and
  // (5, 3).
  EXPECT_EQ(image.At(4, 2), 0xFFFF0000u);
  EXPECT_EQ(image.At(5, 3), 0xFFFFFFFFu);
  ASSERT_TRUE(ReadClientPixels(m_child, &image));
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.At(0, 0), 0xFFFF0000u);

  PresentSource bad = store.Source(false);
  // Two pixels need 8 bytes.
  bad.pitch = 4;  // shorter than a line
  EXPECT_FALSE(PresentPixels(m_window, bad, 0, 0, 2, 2));
  bad = store.Source(false);
  bad.pixels = nullptr;
  EXPECT_FALSE(PresentPixels(m_window, bad, 0, 0, 2, 2));
  EXPECT_FALSE(PresentPixels(m_window, store.Source(false), 0, 0, 0, 2));
  EXPECT_FALSE(PresentPixels(nullptr, store.Source(false), 0, 0, 2, 2));
  EXPECT_FALSE(ReadClientPixels(nullptr, &image));
}

}  // namespace
