// The OpenGL layer of the platform (its constants are checked against GL's
// own header where they are defined): its error texts, and a context made on the UI thread, used on another
// thread and destroyed, under the offscreen driver and under X11.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/gl_api.h"
#include "platform/gl_device.h"
#include "platform/shared_object.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_present.h"
#include "support/software_gl.h"
#include "support/xvfb_ui_test.h"

namespace platform_gl_device_test {

namespace pgl = platform::gl;

TEST(PlatformGlApi, ErrorTextsAsGluWordsThem) {
  const struct {
    pgl::GLenum code;
    const char* text;
  } cases[] = {
      {pgl::INVALID_ENUM, "invalid enumerant"},
      {pgl::INVALID_VALUE, "invalid value"},
      {pgl::INVALID_OPERATION, "invalid operation"},
      {pgl::STACK_OVERFLOW, "stack overflow"},
      {pgl::STACK_UNDERFLOW, "stack underflow"},
      {pgl::OUT_OF_MEMORY, "out of memory"},
      {pgl::INVALID_FRAMEBUFFER_OPERATION, "invalid framebuffer operation"},
  };
  for (const auto& c : cases) EXPECT_STREQ(pgl::ErrorString(c.code), c.text) << c.code;
  EXPECT_EQ(pgl::ErrorString(0x1234), nullptr);
}

// Makes the device current on a thread of its own, clears to a colour and
// reads the corner pixel back; returns its RGBA bytes (0 on any failure).
uint32_t ClearAndReadOnAnotherThread(platform::GlDevice* device) {
  uint32_t pixel = 0;
  std::thread worker([&] {
    if (!device->MakeCurrent()) return;
    auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(pgl::GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(uint32_t)>(pgl::GetProcAddress("glClear"));
    auto finish = reinterpret_cast<void (*)()>(pgl::GetProcAddress("glFinish"));
    auto readPixels = reinterpret_cast<void (*)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*)>(
        pgl::GetProcAddress("glReadPixels"));
    if (clearColor && clear && finish && readPixels) {
      clearColor(1.0f, 0.0f, 1.0f, 1.0f);
      clear(pgl::COLOR_BUFFER_BIT);
      finish();
      uint8_t rgba[4] = {};
      readPixels(0, 0, 1, 1, pgl::RGBA, pgl::UNSIGNED_BYTE, rgba);
      pixel = uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
    }
    device->ReleaseCurrent();
  });
  worker.join();
  return pixel;
}

class PlatformGlDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(PlatformGlDeviceTest, ContextServesAnotherThreadUnderOffscreen) {
  std::string error;
  platform::GlDevice* device = platform::GlDevice::Create(&error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_TRUE(device->IsPreferredProfile());
  EXPECT_EQ(ClearAndReadOnAnotherThread(device), 0xFF00FFFFu);
  // A second turn on a new thread: the context was let go properly.
  EXPECT_EQ(ClearAndReadOnAnotherThread(device), 0xFF00FFFFu);
  platform::GlDevice::Destroy(device);
}

// The GL stack a context loaded stays loaded after the last device and the
// UI thread have gone: a thread that used a context may still be running
// the stack's thread-exit code (before, SDL unloaded it with its last GL
// window and such a thread crashed in unmapped pages).
TEST_F(PlatformGlDeviceTest, TheGlStackStaysLoadedAfterTheLastDevice) {
  std::string error;
  platform::GlDevice* device = platform::GlDevice::Create(&error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(ClearAndReadOnAnotherThread(device), 0xFF00FFFFu);
  platform::GlDevice::Destroy(device);
  platform::StopUiThread();
  for (const char* library : {"libGL.so.1", "libEGL.so.1"})
    EXPECT_TRUE(platform::IsSharedObjectResident(library)) << library;
}

TEST_F(PlatformGlDeviceTest, NoContextWithoutTheUiThread) {
  platform::StopUiThread();
  std::string error;
  EXPECT_EQ(platform::GlDevice::Create(&error), nullptr);
  EXPECT_FALSE(error.empty());
}

int g_windowInstance;

// A window device: stereo asked, mono granted by Mesa; its back buffer
// reaches the window's client area, and it draws for that size.
TEST_F(PlatformGlDeviceTest, WindowDeviceFallsBackToMonoAndPresentsIntoTheWindow) {
  platform::WindowClass c;
  c.procedure = &platform::DefaultWindowProcedure;
  c.instance = &g_windowInstance;
  c.className = "GlWindowDeviceTest";
  ASSERT_NE(platform::RegisterWindowClass(c), 0);
  platform::WindowHandle window = platform::CreateWindow(0, c.className, "gl", platform::WS_POPUP, 0, 0, 40, 30,
                                                         nullptr, 0, &g_windowInstance, nullptr);
  ASSERT_NE(window, nullptr);
  std::string error;
  platform::GlDevice* device = platform::GlDevice::CreateForWindow(window, true, &error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_FALSE(device->IsStereo());  // llvmpipe has no quad buffers
  EXPECT_EQ(device->GetTargetWindow(), window);
  int w = 0, h = 0;
  device->GetDrawableSize(&w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  ASSERT_TRUE(device->MakeCurrent());
  auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(pgl::GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<void (*)(uint32_t)>(pgl::GetProcAddress("glClear"));
  ASSERT_TRUE(clearColor && clear);
  clearColor(1.0f, 0.0f, 1.0f, 1.0f);
  clear(pgl::COLOR_BUFFER_BIT);
  std::vector<uint32_t> back;
  ASSERT_TRUE(device->ReadBackBuffer(&back, &w, &h));
  EXPECT_EQ(back.at(0), 0xFFFF00FFu);
  EXPECT_TRUE(device->PresentToWindow());
  device->ReleaseCurrent();
  platform::PixelImage shot;
  ASSERT_TRUE(platform::ReadClientPixels(window, &shot));
  EXPECT_EQ(shot.At(39, 29), 0xFFFF00FFu);
  platform::GlDevice::Destroy(device);
  platform::DestroyWindow(window);
  EXPECT_EQ(platform::GlDevice::CreateForWindow(window, true, &error), nullptr);  // gone
  EXPECT_EQ(platform::GlDevice::CreateForWindow(nullptr, false), nullptr);
  platform::UnregisterWindowClass(c.className, &g_windowInstance);
}

class PlatformGlDeviceX11Test : public test_support::XvfbUiTest {
 protected:
  void SetUp() override {
    test_support::UseSoftwareGl();
    XvfbUiTest::SetUp();
  }
};

TEST_F(PlatformGlDeviceX11Test, ContextServesAnotherThreadUnderX11) {
  std::string error;
  platform::GlDevice* device = platform::GlDevice::Create(&error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(ClearAndReadOnAnotherThread(device), 0xFF00FFFFu);
  platform::GlDevice::Destroy(device);
}

}  // namespace
