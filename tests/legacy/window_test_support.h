// A heap-balanced fixture with one offscreen window on the platform UI
// thread, and its client area read back.
#pragma once
#include <gtest/gtest.h>

#include "platform/canvas.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_messages.h"
#include "platform/window_present.h"
#include "tests/legacy/e_sprite_test_support.h"

// Puts a popup window up around each test and reads its pixels back. SetUp starts the UI thread,
// registers the class and creates the window before the base SetUp; TearDown undoes this in
// reverse, so the window outlives the base fixture's span.
class OffscreenWindowTest : public SpriteTest {
 protected:
  static constexpr int32_t kWidth = 64, kHeight = 48;
  // The window's procedure; the default one unless a test sets another.
  virtual platform::WindowProcedure Procedure() { return &platform::DefaultWindowProcedure; }

  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    platform::WindowClass c;
    // Called from SetUp, not a constructor, so a derived override is the one registered.
    c.procedure = Procedure();
    c.instance = &m_instance;
    c.className = kClass;
    ASSERT_NE(platform::RegisterWindowClass(c), 0);
    m_window = platform::CreateWindow(0, kClass, "stereo", platform::WS_POPUP, 0, 0, kWidth, kHeight, nullptr, 0,
                                      &m_instance, nullptr);
    ASSERT_NE(m_window, nullptr);
    SpriteTest::SetUp();
  }
  void TearDown() override {
    SpriteTest::TearDown();
    // Still null when an assertion in SetUp failed early, since gtest runs TearDown even then.
    if (m_window) platform::DestroyWindow(m_window);
    platform::UnregisterWindowClass(kClass, &m_instance);
    platform::StopUiThread();
  }
  platform::PixelImage Client() {
    platform::PixelImage shot;
    // ASSERT_TRUE would not compile here, as it needs a void function.
    EXPECT_TRUE(platform::ReadClientPixels(m_window, &shot));
    return shot;
  }
  // Drops the top byte, so 0xFF3050FF compares as 0x3050FF; each call reads the whole client area
  // again.
  uint32_t ClientAt(int x, int y) { return Client().At(x, y) & 0xFFFFFF; }

  static constexpr const char* kClass = "LegacyWindowTestClass";
  int m_instance = 0;
  platform::WindowHandle m_window = nullptr;
};
