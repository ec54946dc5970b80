// A heap-balanced fixture for window sprites on offscreen windows: the
// platform UI thread and one registered EWindow class. Parked stock workers
// of the parallel stretch keep their blocks until released: none are parked
// at either end.
#pragma once
#include <gtest/gtest.h>

#include "legacy/window/e_window_sprite_interface.h"
#include "platform/ui_thread.h"
#include "platform/window_messages.h"
#include "system/s_thread.h"
#include "tests/legacy/e_sprite_test_support.h"

class StretchWindowSpriteTest : public SpriteTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_NE(EWindow::RegisterClass(0, kClass, &s_module, 0, 0, 0), 0);
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::SetUp();
  }
  void TearDown() override {
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::TearDown();
    EWindow::UnregisterClass(kClass, &s_module);
    platform::StopUiThread();
  }
  // A shown popup window of w x h at (x, y); w and h may be 0.
  static void OpenPopup(EWindow& window, const char* title, int32_t x, int32_t y, int32_t w, int32_t h) {
    ASSERT_EQ(window.CreateWindow(kClass, title, platform::WS_POPUP, 0, x, y, w, h, nullptr, 0, &s_module),
              ZSL_SUCCESS);
    platform::ShowWindow(window.GetHandle(), platform::SW_SHOW);
  }

  static constexpr const char* kClass = "StretchWindowSpriteTest";
  static inline int s_module = 0;
};
